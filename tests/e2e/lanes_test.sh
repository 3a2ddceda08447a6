#!/usr/bin/env bash
# A long list of files of unequal sizes, large ones hashed side by side in lanes where the
# processor has a lane kernel, gives the lines of the system's own tool (Python's hashlib where
# there is none, as for SHA-3) for every applet of the applet table: on every processor, and on
# one processor alone (where lanes are what runs several files at once).
# Usage: lanes_test.sh TOOL   (DIGESTBOX_TEST_EMULATOR, when set, runs the tool)
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
digestbox() { ${DIGESTBOX_TEST_EMULATOR:-} "$tool" "$@"; }
one_processor() { taskset -c 0 ${DIGESTBOX_TEST_EMULATOR:-} "$tool" "$@"; }
command -v taskset >/dev/null || fail "no taskset (util-linux)"
command -v python3 >/dev/null || fail "no python3"
# The names and algorithms (kSha3_224 is hashlib's sha3_224) from the applet table.
table=$(dirname "$0")/../../src/hash/applets.h
mapfile -t applets < <(sed -n 's/^ *{"\([a-z0-9]*\)", *Algorithm::k[A-Za-z0-9_]*,.*/\1/p' "$table")
mapfile -t algorithms < <(sed -n 's/^ *{"[a-z0-9]*", *Algorithm::k\([A-Za-z0-9_]*\),.*/\1/p' "$table" | tr 'A-Z' 'a-z')
[ "${#applets[@]}" -gt 0 ] && [ "${#applets[@]}" -eq "${#algorithms[@]}" ] || fail "could not read the applet table $table"

mkdir "$work/tree" && cd "$work/tree"
sizes=(0 1 8191 8192 8193 32767 32768 32769 65536 65537 1048576 1048577)
for k in $(seq 0 59); do
  size=${sizes[k]:-$((30000 + RANDOM * 9))}
  head -c "$size" /dev/urandom > "$(printf 'f%03d' "$k")"
done
mkdir f100-folder

for i in "${!applets[@]}"; do
  applet=${applets[$i]}
  if [ -x "/usr/bin/$applet" ]; then
    LC_ALL=C "/usr/bin/$applet" f0* > "$work/expected"
  else
    python3 - "${algorithms[$i]}" f0* > "$work/expected" <<'PY'
import hashlib, sys
for name in sys.argv[2:]:
    with open(name, "rb") as f:
        print(f"{hashlib.new(sys.argv[1], f.read()).hexdigest()}  {name}")
PY
  fi
  digestbox "$applet" '*' > "$work/all" || fail "$applet on every processor: status $?"
  cmp -s "$work/expected" "$work/all" || fail "$applet on every processor: $(diff "$work/expected" "$work/all" | head)"
  one_processor "$applet" '*' > "$work/one" || fail "$applet on one processor: status $?"
  cmp -s "$work/expected" "$work/one" || fail "$applet on one processor: $(diff "$work/expected" "$work/one" | head)"
done
echo "lanes: every line as the system's tools give it, for ${#applets[@]} applets"
