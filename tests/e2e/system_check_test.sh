#!/usr/bin/env bash
# README's recipe for checking files later: a list made by digestbox is read by the system's own
# `md5sum -c`, `sha256sum -c` and the rest, names with spaces, tabs, backslashes and pattern
# characters included, and a changed file fails the check. A name holding a line feed or ending
# in a carriage return does not survive the trip, as README says.
# Usage: system_check_test.sh TOOL   (DIGESTBOX_TEST_EMULATOR, when set, runs the tool)
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
digestbox() { ${DIGESTBOX_TEST_EMULATOR:-} "$tool" "$@"; }

mkdir "$work/tree" && cd "$work/tree"
mkdir sub
names=(plain 'sp ace' $'tab\tx' 'back\slash' '\lead' ' lead' 'x[1].txt' 'a*b' 'sub/q?' '-c' '--')
for name in "${names[@]}"; do printf '%s\n' "$name" > "$name"; done

for applet in md5sum sha1sum sha256sum sha384sum sha512sum; do
  [ -x "/usr/bin/$applet" ] || fail "no /usr/bin/$applet"
  digestbox "$applet" '*' 'sub/*' > "$work/SUMS"
  [ "$(grep -c '' "$work/SUMS")" -eq "${#names[@]}" ] || fail "$applet list: $(cat "$work/SUMS")"
  "/usr/bin/$applet" -c --strict "$work/SUMS" > "$work/out" 2>&1 || fail "$applet -c: $(cat "$work/out")"
  [ "$(grep -c ': OK$' "$work/out")" -eq "${#names[@]}" ] || fail "$applet -c: $(cat "$work/out")"
done

# A changed file fails the check, under its own name.
printf 'changed\n' > 'back\slash'
if /usr/bin/sha512sum -c "$work/SUMS" > "$work/out" 2>/dev/null; then fail "a changed file passed the check"; fi
[ "$(grep -v ': OK$' "$work/out")" = 'back\slash: FAILED' ] || fail "sha512sum -c: $(cat "$work/out")"

# The limits: a line feed splits the line, and sha256sum -c drops a carriage return at the end.
for name in $'line\nfeed' $'carriage\r'; do
  mkdir "$work/limit" && printf x > "$work/limit/$name"
  (cd "$work/limit" && digestbox sha256sum '*' > "$work/SUMS")
  if (cd "$work/limit" && /usr/bin/sha256sum -c "$work/SUMS" > /dev/null 2>&1); then
    fail "$(printf %q "$name") passed the check: README's limits need rewriting"
  fi
  rm -r "$work/limit"
done
echo "system check test passed"
