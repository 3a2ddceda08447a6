#!/usr/bin/env bash
# A missing library stops the configure step with a message that names the package to install.
# Usage: configure_messages_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if PKG_CONFIG_LIBDIR=$work/none cmake -S "$src" -B "$work/a" >"$work/log" 2>&1; then
  fail "configured without libgcrypt"
fi
tr -s ' \n' ' ' <"$work/log" | grep -q 'libgcrypt not found .* install the libgcrypt20-dev and pkg-config packages' ||
  fail "no clear message without libgcrypt: $(cat "$work/log")"

if cmake -S "$src" -B "$work/d" -DDIGESTBOX_BLAKE3_SOURCE_DIR="$work/none" >"$work/log" 2>&1; then
  fail "configured without the BLAKE3 library's sources"
fi
tr -s ' \n' ' ' <"$work/log" | grep -q "BLAKE3 C library's sources not found .* install the librust-blake3-dev package" ||
  fail "no clear message without the BLAKE3 library's sources: $(cat "$work/log")"

if cmake -S "$src" -B "$work/b" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/log" 2>&1; then
  fail "configured the tests without GoogleTest"
fi
tr -s ' \n' ' ' <"$work/log" | grep -q 'GoogleTest not found.* install the libgtest-dev package' ||
  fail "no clear message without GoogleTest: $(cat "$work/log")"
# Without the tests, GoogleTest is not needed.
cmake -S "$src" -B "$work/c" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBUILD_TESTING=OFF >"$work/log" 2>&1 ||
  fail "the tool alone needs GoogleTest: $(cat "$work/log")"
echo "configure messages test passed"
