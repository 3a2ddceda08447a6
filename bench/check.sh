#!/usr/bin/env bash
# Measures checking a list against making it: digestbox-check against digestbox, and against the
# system's sha256sum -c, on lists of files in the page cache, in alternating rounds.
set -euo pipefail
usage="Usage: bench/check.sh [ROUNDS]
Builds digestbox and digestbox-check in Release (build-release/), makes two lists of files in a
scratch folder (40 files of 4 MB; 10,000 files of 100 bytes) and times, ROUNDS times each in
alternating rounds (default 20): making the SHA-256 list with digestbox, checking it with
digestbox-check, and checking it with /usr/bin/sha256sum -c. Prints the fastest time and the
lower quartile of each, and the ratios (above 1: digestbox-check is the faster), with the
processor's name. Goals: checking at least 0.95 of the speed of making the 4 MB list, at least
3 times /usr/bin/sha256sum -c, and the 100-byte list no slower than making it. Installs python3
with apt-get when it is missing (as root)."
rounds=20
case ${1:-} in
  -h | --help) echo "$usage"; exit 0 ;;
  -*) printf 'check.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
  '') ;;
  *[!0-9]* | 0) printf 'check.sh: ROUNDS must be a positive number, got %s\n' "$1" >&2; exit 2 ;;
  *) rounds=$1 ;;
esac
cd "$(dirname "$0")/.."
if ! command -v python3 >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3
fi
build=$PWD/build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target digestbox digestbox-check >/dev/null
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir "$data/big" "$data/small"
python3 - "$data" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(40):
    with open(f"{d}/big/f{i:02d}", "wb") as f: f.write(os.urandom(4 << 20))
for i in range(10000):
    with open(f"{d}/small/f{i:05d}", "wb") as f: f.write(os.urandom(100))
PY
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Checking lists against making them: $cpu, $(nproc) processors, $rounds alternating rounds"
for set in big small; do
  (cd "$data/$set" && "$build/digestbox" sha256sum '*' > ../"$set".sums)
  cd "$data/$set"
  "$build/digestbox-check" -a sha256sum --quiet ../"$set".sums  # every line checks
  python3 "$OLDPWD/bench/alternate.py" --shell "$rounds" 2 "$data/$set.json" \
    "$build/digestbox sha256sum '*'" \
    "$build/digestbox-check -a sha256sum ../$set.sums" \
    "/usr/bin/sha256sum -c ../$set.sums"
  cd "$OLDPWD"
  python3 - "$data/$set.json" "$set" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
def stats(t):
    t = sorted(t)
    return t[0], t[len(t) // 4]
make, check, system = (stats(r["times"]) for r in runs)
what = "40 files of 4 MB" if sys.argv[2] == "big" else "10,000 files of 100 bytes"
print(f"\n{what}: fastest / lower quartile, ms")
for name, s in (("digestbox sha256sum (making)", make), ("digestbox-check", check),
                ("/usr/bin/sha256sum -c", system)):
    print(f"  {name:30} {s[0] * 1000:8.1f} {s[1] * 1000:8.1f}")
print(f"  speed of checking / making:   {make[0] / check[0]:.2f} {make[1] / check[1]:.2f}")
print(f"  digestbox-check / sha256sum -c: {system[0] / check[0]:.2f} {system[1] / check[1]:.2f}")
PY
done
