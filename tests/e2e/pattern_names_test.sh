#!/usr/bin/env bash
# The man page's recipe for file names holding pattern characters: each of []*?\ escaped with
# a backslash on the way from find to xargs gives every file exactly one line, under its own
# name. Unescaped, [x] would stand for x and back\slash for backslash.
# Usage: pattern_names_test.sh TOOL   (DIGESTBOX_TEST_EMULATOR, when set, runs the tool)
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/tree" && cd "$work/tree"
mkdir sub
names=('a*b' 'q?' '[x]' 'x' 'back\slash' 'backslash' 'sp ace[1]' ']' '-author' 'sub/[y]' 'sub/y' 'sub/*')
for name in "${names[@]}"; do printf '%s\n' "$name" > "$name"; done

# Names that needed escaping are printed cleaned, the others as find gave them.
expected=$(for name in "${names[@]}"; do
  case $name in *[][*?\\]*) printf '%s\n' "$name" ;; *) printf './%s\n' "$name" ;; esac
done | LC_ALL=C sort | while IFS= read -r path; do
  printf '%s  %s\n' "$(openssl dgst -sha256 -r "$path" | cut -d' ' -f1)" "$path"
done)

got=$(find . -type f | sed 's/[][*?\\]/\\&/g' | xargs -d '\n' ${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum 2>"$work/err")
[ "$got" = "$expected" ] || fail "the recipe printed:
$got
expected:
$expected"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
echo "pattern names test passed"
