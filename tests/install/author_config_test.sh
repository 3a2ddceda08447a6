#!/usr/bin/env bash
# The author values are checked when the project is configured, and any bytes come through.
# Usage: author_config_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

configure() { cmake -S "$src" -B "$work/b" -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1; }

rm -rf "$work/b"
if configure -DDIGESTBOX_AUTHOR_CONTACT=12ab; then fail "a contact number with letters was accepted"; fi
grep -q 'DIGESTBOX_AUTHOR_CONTACT must be a run of decimal digits' "$work/log" || fail "no clear message: $(cat "$work/log")"
rm -rf "$work/b"
if configure "-DDIGESTBOX_AUTHOR_EMAIL=a
b"; then fail "a line break was accepted"; fi
grep -q 'DIGESTBOX_AUTHOR_EMAIL must not hold a line break' "$work/log" || fail "no clear message"

rm -rf "$work/b"
url='https://x.example/"quoted"\back%s?a=1;b=2'
configure "-DDIGESTBOX_AUTHOR_URL=$url" -DDIGESTBOX_AUTHOR_CONTACT=0123 "-DDIGESTBOX_AUTHOR_EMAIL=名字@例子.example"
cmake --build "$work/b" --target digestbox -j2 >"$work/log" 2>&1 || fail "build failed: $(tail "$work/log")"
out=$("$work/b/digestbox" -author)
expected="welcome to our website $url
----------------------------------------
腾讯扣扣：0123
电子邮箱：名字@例子.example
----------------------------------------"
[ "$out" = "$expected" ] || fail "author block was: $out"
echo "author config test passed"
