#!/usr/bin/env bash
# digestbox-check beside the system's md5sum -c ... sha512sum -c, sha224sum -c, b2sum -c and
# cksum -c, on the same lists (plain,
# escaped, --tag, binary marks, CRLF, comments and blank lines, malformed lines first and last,
# missing and changed files, several lists at once) under each option: standard output and the
# status must be the same byte for byte, and standard error too once the program's name is
# replaced, but for the differences kept on purpose:
#  - "-w" names no algorithm in "N: improperly formatted checksum line": the checker may meet a
#    malformed line before the line that chooses its algorithm. The system's type word is
#    dropped before comparing.
#  - A list that is a directory: the system says "read error", the checker the system's reason
#    ("Is a directory"); only the output and status are compared there.
#  - "-w" on a tag of an algorithm the checker does not check adds which: "...: MD4 is not
#    supported". That end is dropped before comparing.
#  - Without -w the checker still warns of the first line of a tag it does not check, as -w
#    would; where the system warned of no line, that one line is dropped before comparing.
#  - An untagged digest of a length that only BLAKE2b makes (the "short" list's 0011) is
#    malformed to the checker unless -a names BLAKE2b, as to every system tool but b2sum: b2sum's
#    "short" list is compared with -a b2sum.
#  - -a: the system's tool knows its algorithm; the checker is told none, and finds it from each
#    line's tag, or its length, or, where several algorithms share a length, from the files.
# Kept apart and not compared here (the e2e tests cover the checker's side): a usage error is
# status 2 here and 1 there; a name "-" is a file here, standard input there; a NUL byte in a
# name makes the line malformed here, while the system checks the name cut at the NUL.
# Usage: check_against_system_test.sh CHECKER   (DIGESTBOX_TEST_EMULATOR, when set, runs it)
set -euo pipefail
checker=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours() { ${DIGESTBOX_TEST_EMULATOR:-} "$checker" "$@"; }
failures=0
compared=0

mkdir "$work/tree" && cd "$work/tree"
names=(plain 'sp ace' 'back\slash' $'line\nfeed' $'cr\rname' 'star*name' '-lead' $'\xc3\xbc' ' lead')
for name in "${names[@]}"; do printf '%s\n' "$name" > "./$name"; done
mkdir folder

# compare WHAT SYSTEM_TOOL ARGS... : runs `SYSTEM_TOOL -c ARGS` and the checker on ARGS (with
# "$extra" before them) in the tree, each with standard input from "$input" (or none), and
# compares what they give.
compare() {
  local what=$1 tool=$2
  shift 2
  local ss os
  set +e
  "/usr/bin/$tool" -c "$@" < "${input:-/dev/null}" > "$work/sys.out" 2> "$work/sys.err"
  ss=$?
  # shellcheck disable=SC2086
  ours $extra "$@" < "${input:-/dev/null}" > "$work/our.out" 2> "$work/our.err"
  os=$?
  set -e
  sed -e "s|^/usr/bin/$tool: |digestbox-check: |" \
      -e 's/improperly formatted [A-Za-z0-9-]* checksum line$/improperly formatted checksum line/' \
      "$work/sys.err" > "$work/sys.err.named"
  grep -q ': improperly formatted checksum line$' "$work/sys.err.named" ||
    sed -i -e '0,/: improperly formatted checksum line: .* is not supported$/{//d}' "$work/our.err"
  sed -i -e "s/ checksum line: .* is not supported\$/ checksum line/" "$work/our.err"
  compared=$((compared + 1))
  if [ "$ss" != "$os" ] || ! cmp -s "$work/sys.out" "$work/our.out" ||
     { [ "${compare_err:-yes}" = yes ] && ! cmp -s "$work/sys.err.named" "$work/our.err"; }; then
    failures=$((failures + 1))
    {
      echo "FAIL: $what: $tool -c $* (status $ss) vs digestbox-check $extra $* (status $os)"
      diff <(cat -A "$work/sys.out") <(cat -A "$work/our.out") | sed 's/^/  out: /' || true
      diff <(cat -A "$work/sys.err.named") <(cat -A "$work/our.err") | sed 's/^/  err: /' || true
    } >&2
  fi
}

options=('' --quiet --status --strict --ignore-missing -w '--strict --quiet' '--ignore-missing --status'
         '--status -w' '-w --quiet')
plain=(plain 'sp ace' 'star*name' '-lead' $'\xc3\xbc' ' lead')
extra=
for tool in md5sum sha1sum sha224sum sha256sum sha384sum sha512sum b2sum; do
  [ -x "/usr/bin/$tool" ] || { echo "FAIL: no /usr/bin/$tool" >&2; exit 1; }
  sums() { "/usr/bin/$tool" "$@"; }
  L=$work/lists/$tool
  mkdir -p "$L"
  sums -- "${plain[@]}" > "$L/plain"
  sums -- "${names[@]}" > "$L/escaped"
  sums -b -- "${names[@]}" > "$L/binary"
  sed 's/$/\r/' "$L/escaped" > "$L/crlf"
  { echo '# a comment'; echo; cat "$L/plain"; printf '\r\n'; } > "$L/comments"
  { echo 'junk first'; cat "$L/escaped"; echo 'junk last'; } > "$L/malformed"
  { printf 'x%.0s' {1..40}; echo '  plain'; cat "$L/plain"; echo '0011  plain'; } > "$L/short"
  { cat "$L/plain"; sums - < /dev/null | sed 's/-$/gone/'; } > "$L/missing"
  sums - < /dev/null | sed 's/-$/gone/' > "$L/only-missing"
  awk 'NR == 1 { $0 = (substr($0, 1, 1) == "0" ? "1" : "0") substr($0, 2) } { print }' \
    "$L/plain" > "$L/changed"
  { sums - < /dev/null | sed 's/-$/folder/'; cat "$L/plain"; } > "$L/folder-entry"
  : > "$L/empty"
  echo 'nothing here' > "$L/junk"
  printf '%s\n' "$(head -c 20 /dev/zero | tr '\0' 'a')" > "$L/short-only"
  for list in plain escaped binary crlf comments malformed short missing only-missing changed \
              folder-entry empty junk short-only; do
    extra=
    [ "$tool/$list" = b2sum/short ] && extra="-a b2sum"
    for opt in "${options[@]}"; do
      # shellcheck disable=SC2086
      compare "$list" "$tool" $opt "$L/$list"
    done
  done
  extra=
  sums --tag -- "${names[@]}" > "$L/tag"
  { echo 'junk'; cat "$L/tag"; sed '1s/^[A-Z0-9]*/MD4/' "$L/tag" | head -1; } > "$L/tag-malformed"
  for list in tag tag-malformed; do
    for opt in "${options[@]}"; do
      # shellcheck disable=SC2086
      compare "$list" "$tool" $opt "$L/$list"
    done
  done
  # Several lists, one missing; and a list that is a folder (its message differs: see above).
  compare "several lists" "$tool" "$L/plain" "$L/nothing" "$L/changed" "$L/escaped"
  compare "several lists, --quiet" "$tool" --quiet "$L/missing" "$L/junk" "$L/plain"
  compare_err=no compare "a folder as the list" "$tool" "$L/plain" "$work/tree/folder"
  input=$L/missing compare "standard input" "$tool" -
done

# cksum's tagged lines of several algorithms in one list, as cksum -c checks every line.
L=$work/lists/cksum
mkdir -p "$L"
for a in md5 sha1 sha224 sha256 sha384 sha512 blake2b sm3; do
  /usr/bin/cksum -a "$a" -- "${names[@]}"
done > "$L/mixed"
awk 'NR == 2 { c = substr($0, length($0)); $0 = substr($0, 1, length($0) - 1) (c == "0" ? "1" : "0") }
     { print }' "$L/mixed" > "$L/mixed-changed"
{ echo 'BLAKE3 (plain) = 00ff'; cat "$L/mixed"; } > "$L/mixed-unknown"
for list in mixed mixed-changed mixed-unknown; do
  for opt in "${options[@]}"; do
    # shellcheck disable=SC2086
    compare "$list" cksum $opt "$L/$list"
  done
done

echo "$compared comparisons, $failures differences"
[ "$failures" -eq 0 ]
