#!/usr/bin/env bash
# digestbox-check on the lists of the system's other checksum programs (openssl dgst, rhash,
# xxhsum, cksfv, hashdeep), each list made by the program itself over files of sizes about the blocks:
# fresh, every line OK, untold; one file changed, its line alone FAILED; every file changed,
# every line FAILED. Where the program checks its own list in the same words (xxhsum -c), its
# standard output and status are the checker's too. A checksum of a cryptographic digest's
# length (XXH128, 32 hex digits as MD5's) and GOST R 34.11-94 are not tried untold: their
# lists are FAILED with the note that names -a, and OK when -a or the list's name tells.
# Usage: makers_lists_test.sh CHECKER   (DIGESTBOX_TEST_EMULATOR, when set, runs it)
set -euo pipefail
checker=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours() { ${DIGESTBOX_TEST_EMULATOR:-} "$checker" "$@"; }
for tool in openssl rhash xxhsum cksfv hashdeep; do
  [ -x "/usr/bin/$tool" ] || { echo "FAIL: no /usr/bin/$tool" >&2; exit 1; }
done
failures=0
checks=0
fail() {
  failures=$((failures + 1))
  echo "FAIL: $*" >&2
}

mkdir "$work/tree" && cd "$work/tree"
files=()
for size in 0 1 63 64 65 127 128 129 1023 1024 1025 4097 100000; do
  head -c "$size" /dev/urandom > "f$size"
  files+=("f$size")
done
printf 'x' > 'sp ace'
printf 'y' > 0badf00d  # a name of 8 hex digits, as a CRC-32 is
files+=('sp ace' 0badf00d)

# The lines the checker prints for `files`, each with WORD.
lines_of() {
  local f
  for f in "${files[@]}"; do printf '%s: %s\n' "$f" "$1"; done
}
# Changes the first byte of FILE (or makes one of an empty file) and back with restore.
change() { cp -p "$1" "$work/saved"; printf 'Z' | dd of="$1" conv=notrunc status=none; }
restore() { cp -p "$work/saved" "$1"; }
change_all() {
  local f
  mkdir -p "$work/all"
  for f in "${files[@]}"; do cp -p "$f" "$work/all/$f"; printf 'Z' >> "$f"; done
}
restore_all() { local f; for f in "${files[@]}"; do cp -p "$work/all/$f" "$f"; done; }

# expect WHAT WANT_OUT WANT_STATUS ARGS...: the checker's standard output and status.
expect() {
  local what=$1 want_out=$2 want_status=$3 status=0
  shift 3
  checks=$((checks + 1))
  ours "$@" > "$work/out" 2> "$work/err" || status=$?
  if [ "$status" != "$want_status" ] || [ "$(cat "$work/out")" != "$want_out" ]; then
    fail "$what: digestbox-check $* gave status $status (not $want_status)"
    diff <(printf '%s\n' "$want_out") "$work/out" | sed 's/^/  out: /' >&2 || true
    sed 's/^/  err: /' "$work/err" >&2
  fi
}

# check_list WHAT LIST [ARGS...]: the list fresh, with one file changed, with every file changed.
check_list() {
  local what=$1 list=$2
  shift 2
  expect "$what, fresh" "$(lines_of OK)" 0 "$@" "$list"
  [ -s "$work/err" ] && fail "$what, fresh: standard error: $(cat "$work/err")"
  change f129
  local want
  want=$(lines_of OK | sed 's/^f129: OK$/f129: FAILED/')
  expect "$what, one changed" "$want" 1 "$@" "$list"
  restore f129
  change_all
  expect "$what, every one changed" "$(lines_of FAILED)" 1 "$@" "$list"
  restore_all
}

L=$work/lists
mkdir "$L"

# openssl dgst: `HEX *NAME` with -r, `TAG(NAME)= HEX` without; SHAKE at its default lengths
# untold, at any other when tagged.
for a in ripemd160 shake128 shake256; do
  /usr/bin/openssl dgst -r "-$a" "${files[@]}" > "$L/openssl-r-$a"
  check_list "openssl dgst -r -$a" "$L/openssl-r-$a"
  /usr/bin/openssl dgst "-$a" "${files[@]}" > "$L/openssl-$a"
  check_list "openssl dgst -$a" "$L/openssl-$a"
done
/usr/bin/openssl dgst -shake256 -xoflen 20 "${files[@]}" > "$L/openssl-shake256-160"
check_list "openssl dgst -shake256 -xoflen 20" "$L/openssl-shake256-160"

# rhash: tagged (--bsd, MD5's and SHA-1's tags padded) and plain (--simple).
for a in ripemd160 whirlpool tiger gost12-256 gost12-512 gost94 gost94-cryptopro crc32 md5 sha1; do
  /usr/bin/rhash --bsd "--$a" "${files[@]}" > "$L/rhash-bsd-$a"
  check_list "rhash --bsd --$a" "$L/rhash-bsd-$a"
done
grep -q '^MD5   (' "$L/rhash-bsd-md5" || fail "rhash --bsd no longer pads MD5's tag"
for a in ripemd160 whirlpool tiger gost12-256 gost12-512 crc32; do
  /usr/bin/rhash --simple "--$a" "${files[@]}" > "$L/rhash-$a"
  check_list "rhash --simple --$a" "$L/rhash-$a"
done

# xxhsum: XXH32, XXH64 untagged (lengths no cryptographic digest has) and tagged; XXH3 is tagged
# whatever is asked. The same lines as xxhsum -c's, which is compared (its closing count goes to
# standard output, the checker's to standard error, as the system's checkers put it).
for h in 0 1 3; do
  /usr/bin/xxhsum "-H$h" "${files[@]}" > "$L/xxhsum-H$h" 2> /dev/null
  /usr/bin/xxhsum --tag "-H$h" "${files[@]}" > "$L/xxhsum-tag-H$h" 2> /dev/null
  for list in "$L/xxhsum-H$h" "$L/xxhsum-tag-H$h"; do
    check_list "xxhsum -H$h ${list##*/}" "$list"
    change f1
    set +e
    /usr/bin/xxhsum -c "$list" 2> /dev/null | grep -v '^1 computed checksum did NOT match$' > "$work/xxh.out"
    xs=${PIPESTATUS[0]}
    set -e
    expect "beside xxhsum -c ${list##*/}" "$(cat "$work/xxh.out")" "$xs" "$list"
    restore f1
  done
done

# Told only: XXH128 (MD5's length) and GOST R 34.11-94. Untold every line is FAILED, and the note
# names -a; with -a, a tag or the list's name, each is checked.
/usr/bin/xxhsum -H2 "${files[@]}" > "$L/xxh128" 2> /dev/null
/usr/bin/rhash --simple --gost94 "${files[@]}" > "$L/gost94"
for told in "xxh128 $L/xxh128" "gost94 $L/gost94"; do
  set -- $told
  expect "$1 untold" "$(lines_of FAILED)" 1 "$2"
  grep -q 'the list may be of an algorithm not tried untold, to be named with -a' "$work/err" ||
    fail "$1 untold: no note naming -a: $(cat "$work/err")"
  check_list "$1 with -a" "$2" -a "$1"
done
# BLAKE2b at the lengths of checksums alone (b2sum -l 32, -l 64) is not tried untold either: a
# file made to match a CRC-32 would pass its line. Untold FAILED with the note; with -a, OK.
/usr/bin/b2sum -l 32 "${files[@]}" > "$L/b2-32"
expect "b2sum -l 32 untold" "$(lines_of FAILED)" 1 "$L/b2-32"
grep -q 'under CRC-32 or XXH32: the list may be of an algorithm not tried untold' "$work/err" ||
  fail "b2sum -l 32 untold: no note naming -a: $(cat "$work/err")"
check_list "b2sum -l 32 with -a" "$L/b2-32" -a blake2b
cp "$L/xxh128" "$L/XXH128SUMS"
check_list "XXH128SUMS" "$L/XXH128SUMS"
/usr/bin/xxhsum --tag -H2 "${files[@]}" > "$L/xxh128-tag" 2> /dev/null
check_list "xxhsum --tag -H2" "$L/xxh128-tag"

# SFV: `NAME CRC32` under `;` comments, as rhash --sfv and cksfv write it, where 0badf00d's line
# is SFV's too; without the comments, where no line is of another form (0badf00d's would be a
# digest of a file named by its CRC: left out).
/usr/bin/rhash --sfv "${files[@]}" > "$L/rhash.sfv"
/usr/bin/cksfv "${files[@]}" > "$L/cksfv.sfv" 2> /dev/null
for list in rhash.sfv cksfv.sfv; do
  check_list "SFV $list" "$L/$list"
done
# SFV's shape takes no line of another form: in an SFV list the two-space form stays a digest
# line; nowhere does a tagged line of a tag not checked here, a tagged digest of another
# length, or cksum's `CRC SIZE NAME` become a name and a CRC.
{ echo '; comment'; /usr/bin/md5sum f0 0badf00d; } > "$L/sfv-and-md5"
expect "an SFV list's digest lines" "$(printf 'f0: OK\n0badf00d: OK')" 0 "$L/sfv-and-md5"
{ /usr/bin/rhash --bsd --crc32c f1; echo 'MD5 (f1) = 0badf00d'; /usr/bin/cksum 0badf00d;
  echo '12345678 6 f1'; } > "$L/not-sfv"
expect "lines that are not SFV's" "" 1 "$L/not-sfv"
grep -q 'no properly formatted checksum lines found' "$work/err" ||
  fail "lines that are not SFV's: $(cat "$work/err")"
grep -v '^;' "$L/cksfv.sfv" | grep -v '^0badf00d ' > "$L/bare-sfv"
saved_files=("${files[@]}")
files=("${files[@]:0:${#files[@]}-1}")
check_list "SFV without comments" "$L/bare-sfv"
files=("${saved_files[@]}")

# hashdeep manifests: `SIZE,MD5,SHA256,NAME` under its header, and with every column it makes.
# A line is OK only when the size and every digest match: a wrong size, or a wrong digest in a
# later column, is FAILED though the first column matches.
/usr/bin/hashdeep -l "${files[@]}" > "$L/hashdeep"
/usr/bin/hashdeep -c md5,sha1,sha256,tiger,whirlpool -l "${files[@]}" > "$L/hashdeep-all"
# hashdeep lists its files as it meets them, not in the order named.
files_named=("${files[@]}")
mapfile -t files < <(grep -v '^[%#]' "$L/hashdeep" | cut -d, -f4-)
check_list "hashdeep" "$L/hashdeep"
mapfile -t files < <(grep -v '^[%#]' "$L/hashdeep-all" | cut -d, -f7-)
check_list "hashdeep, every column" "$L/hashdeep-all"
sed 's/^129,/130,/' "$L/hashdeep" > "$L/hashdeep-size"
awk -F, -v OFS=, '$1 == 129 { $3 = (substr($3, 1, 1) == "0" ? "1" : "0") substr($3, 2) } { print }' \
  "$L/hashdeep" > "$L/hashdeep-second"
mapfile -t files < <(grep -v '^[%#]' "$L/hashdeep" | cut -d, -f4-)
for list in hashdeep-size hashdeep-second; do
  expect "$list" "$(lines_of OK | sed 's/^f129: OK$/f129: FAILED/')" 1 "$L/$list"
done
/usr/bin/hashdeep -c md5 -l "${files_named[@]}" | sed 's/^129,/130,/' > "$L/hashdeep-md5-size"
mapfile -t files < <(grep -v '^[%#]' "$L/hashdeep-md5-size" | cut -d, -f3-)
expect "hashdeep -c md5, a size changed" "$(lines_of OK | sed 's/^f129: OK$/f129: FAILED/')" 1 \
  "$L/hashdeep-md5-size"
files=("${files_named[@]}")
# A FIFO in a manifest: hashed under every column from its one read, its size counted.
mkfifo pipe
cp f129 "$work/fed"
for size in 129 130; do
  { echo '%%%% HASHDEEP-1.0'; echo '%%%% size,md5,sha256,filename'
    printf '%s,%s,%s,pipe\n' "$size" "$(/usr/bin/md5sum < f129 | cut -c1-32)" \
      "$(/usr/bin/sha256sum < f129 | cut -c1-64)"; } > "$L/hashdeep-fifo"
  cat "$work/fed" > pipe &
  want="pipe: OK" status=0
  [ "$size" = 130 ] && want="pipe: FAILED" status=1
  expect "a FIFO in a manifest, size $size" "$want" "$status" "$L/hashdeep-fifo"
  wait
done
rm pipe

echo "$checks checks, $failures failures"
[ "$failures" -eq 0 ]
