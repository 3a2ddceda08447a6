#!/usr/bin/env bash
# Measures what telling the algorithm by trial costs digestbox-check: an untagged list checked
# untold against the same list with -a, in alternating rounds, on files in the page cache.
set -euo pipefail
usage="Usage: bench/trial.sh [--huge] [--only=big|small|huge|changed|tags] [ROUNDS] [BEFORE]
Builds digestbox and digestbox-check in Release (build-release/), makes lists in a scratch
folder (40 files of 4 MB; 10,000 files of 100 bytes; with --huge also 4 files of 1 GiB, one
changed file of 1 GiB, and 20,000 small files) and times, ROUNDS times each in alternating
rounds (default 20):
  - an untagged SHA-256 list checked untold (trial, the most used candidate first) and with
    -a sha256, and with BEFORE -a sha256sum when an earlier digestbox-check is named;
  - an untagged SHA3-256 list (a later candidate) untold and with -a sha3-256;
  - a BLAKE2b list (b2sum's) by /usr/bin/b2sum -c, untold and with -a b2sum;
  - with --huge, a SHA-256 list of one changed 1 GiB file (changed): by sha256sum -c, untold
    under a neutral name, named SHA256SUMS, with -a sha256, and untold by BEFORE, on every
    processor and on two (taskset -c 0,1), ROUNDS/4 rounds (at least 3);
  - with --huge, 20,000 lines alternating MD5 and SHA-256 tags (tags): by cksum -c, by
    digestbox-check, by BEFORE, and the same files under one tag.
Prints the fastest time and the lower quartile of each, and the ratios of speed against the
first of its group (above 1: faster), with the processor's name. Goals: trial at least 0.97 of
-a on SHA-256 lists; a BLAKE2b list at least 2 times b2sum -c on two processors; the changed
file untold at least 1/1.5 of sha256sum -c's speed, named at least 0.9 of -a's; the alternating
tags at least cksum -c's speed.
Installs python3 with apt-get when it is missing (as root)."
rounds=20 huge=0 before= only=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --huge) huge=1 ;;
    --only=*) only=${1#--only=} ;;
    -*) printf 'trial.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *[!0-9]*) before=$(realpath "$1") ;;
    0) printf 'trial.sh: ROUNDS must be a positive number\n' >&2; exit 2 ;;
    *) rounds=$1 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
root=$PWD
if ! command -v python3 >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3
fi
build=$PWD/build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target digestbox digestbox-check >/dev/null
check=$build/digestbox-check
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
sets="big small"
mkdir "$data/big" "$data/small"
python3 - "$data" "$huge" <<'PY'
import os, sys
d, huge = sys.argv[1], sys.argv[2] == "1"
for i in range(40):
    with open(f"{d}/big/f{i:02d}", "wb") as f: f.write(os.urandom(4 << 20))
for i in range(10000):
    with open(f"{d}/small/f{i:05d}", "wb") as f: f.write(os.urandom(100))
if huge:
    os.mkdir(f"{d}/huge")
    block = os.urandom(1 << 20)
    for i in range(4):
        with open(f"{d}/huge/f{i}", "wb") as f:
            for k in range(1024): f.write(block[k:] + block[:k])
    os.mkdir(f"{d}/changed")
    os.link(f"{d}/huge/f0", f"{d}/changed/f0")
    os.mkdir(f"{d}/tags")
    for i in range(20000):
        with open(f"{d}/tags/f{i:05d}", "w") as f: f.write(f"{i}\n")
PY
[ "$huge" = 1 ] && sets="$sets huge changed tags"
[ -n "$only" ] && sets=$only
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Trial against -a: $cpu, $(nproc) processors, $rounds alternating rounds"
# measure NAME COMMAND...: times the commands in the current folder and prints them against the
# first.
measure() {
  local name=$1
  shift
  python3 "$root/bench/alternate.py" --shell "$rounds" 2 "$data/run.json" "$@"
  python3 - "$data/run.json" "$name" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
def stats(t):
    t = sorted(t)
    return t[0], t[len(t) // 4]
first = stats(runs[0]["times"])
print(f"\n{sys.argv[2]}: fastest / lower quartile, ms; speed against the first")
for r in runs:
    s = stats(r["times"])
    print(f"  {r['command'][-60:]:60} {s[0] * 1000:8.1f} {s[1] * 1000:8.1f}"
          f"  {first[0] / s[0]:5.2f} {first[1] / s[1]:5.2f}")
PY
}
for set in $sets; do
  cd "$data/$set"
  case $set in
    changed)
      # The listed digest of the file with its first digit changed: the file matches no line.
      sha256sum f0 | awk '{ print (substr($0, 1, 1) == "0" ? "1" : "0") substr($0, 2) }' > ../changed.list
      cp ../changed.list ../SHA256SUMS
      few=$(( rounds / 4 > 3 ? rounds / 4 : 3 ))
      for cpus in all 0,1; do
        run=; [ "$cpus" = all ] || run="taskset -c $cpus "
        cmds=("${run}sha256sum -c ../changed.list || true" "${run}$check ../changed.list || true"
              "${run}$check ../SHA256SUMS || true" "${run}$check -a sha256 ../changed.list || true")
        [ -n "$before" ] && cmds+=("${run}$before ../changed.list || true")
        rounds_all=$rounds rounds=$few
        measure "changed 1 GiB file, processors $cpus: sha256sum -c against untold, named, -a" \
          "${cmds[@]}"
        rounds=$rounds_all
      done
      continue ;;
    tags)
      python3 - <<'PY'
import hashlib, os
names = sorted(os.listdir("."))
with open("../tags.list", "w") as mixed, open("../tags.one", "w") as one:
    for k, n in enumerate(names):
        b = open(n, "rb").read()
        mixed.write(f"MD5 ({n}) = {hashlib.md5(b).hexdigest()}\n" if k % 2 else
                    f"SHA256 ({n}) = {hashlib.sha256(b).hexdigest()}\n")
        one.write(f"SHA256 ({n}) = {hashlib.sha256(b).hexdigest()}\n")
PY
      cmds=("cksum -c --quiet ../tags.list" "$check --quiet ../tags.list" "$check --quiet ../tags.one")
      [ -n "$before" ] && cmds+=("$before --quiet ../tags.list")
      measure "20,000 lines of alternating tags: cksum -c against digestbox-check" "${cmds[@]}"
      continue ;;
  esac
  "$build/digestbox" sha256sum '*' > ../"$set".sha256
  "$build/digestbox" sha3sum256 '*' > ../"$set".sha3
  /usr/bin/b2sum -- * > ../"$set".b2
  for list in sha256 sha3 b2; do "$check" --quiet ../"$set.$list"; done  # every line checks
  cmds=("$check -a sha256 ../$set.sha256" "$check ../$set.sha256")
  [ -n "$before" ] && cmds+=("$before -a sha256sum ../$set.sha256")
  measure "$set: SHA-256, -a against untold" "${cmds[@]}"
  measure "$set: SHA3-256, -a against untold" "$check -a sha3-256 ../$set.sha3" "$check ../$set.sha3"
  measure "$set: BLAKE2b, b2sum -c against untold and -a b2sum" "/usr/bin/b2sum -c ../$set.b2" \
    "$check ../$set.b2" "$check -a b2sum ../$set.b2"
done
