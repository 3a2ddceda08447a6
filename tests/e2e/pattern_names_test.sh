#!/usr/bin/env bash
# The man page's recipe for file names holding pattern characters: each of []*?\ escaped with
# a backslash on the way from find to xargs gives every file exactly one line, under its own
# name. Unescaped, [x] would stand for x and back\slash for backslash. README's uses of it: from
# a folder named in place of ".", it walks that tree alone, where '**' stays within one folder
# level like '*'; and /dev/stdin as a path digests standard input untrimmed.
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

got=$(find . -type f | sed 's/[][*?\\]/\\&/g' | xargs -d '\n' -s 1000000 ${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum 2>"$work/err")
[ "$got" = "$expected" ] || fail "the recipe printed:
$got
expected:
$expected"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"

# From the folder above, naming sub/ in place of ".": sub's tree alone, deeper levels included.
mkdir sub/deep && printf 'deep\n' > sub/deep/z
cd "$work"
digest_lines() { while IFS= read -r path; do
  printf '%s  %s\n' "$(openssl dgst -sha256 -r "$path" | cut -d' ' -f1)" "$path"; done; }
expected=$(printf '%s\n' 'tree/sub/*' 'tree/sub/[y]' tree/sub/deep/z tree/sub/y | digest_lines)
got=$(find tree/sub -type f | sed 's/[][*?\\]/\\&/g' | xargs -d '\n' -s 1000000 ${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum)
[ "$got" = "$expected" ] || fail "the recipe from tree/sub printed:
$got
expected:
$expected"

# '**' is '*': the files of that one level, none below it.
for pattern in 'tree/sub/**' 'tree/sub/*'; do
  got=$(${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum "$pattern")
  expected=$(printf '%s\n' 'tree/sub/*' 'tree/sub/[y]' tree/sub/y | digest_lines)
  [ "$got" = "$expected" ] || fail "$pattern printed:
$got
expected:
$expected"
done

# /dev/stdin is standard input as a file: untrimmed, unlike the road without arguments.
printf ' abc\n' > "$work/padded"
want="$(openssl dgst -sha256 -r "$work/padded" | cut -d' ' -f1)  /dev/stdin"
got=$(${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum /dev/stdin < "$work/padded")
[ "$got" = "$want" ] || fail "/dev/stdin redirected from a file printed '$got'"
got=$(cat "$work/padded" | ${DIGESTBOX_TEST_EMULATOR:-} "$tool" sha256sum /dev/stdin)
[ "$got" = "$want" ] || fail "/dev/stdin from a pipe printed '$got'"
echo "pattern names test passed"
