#!/usr/bin/env bash
# Sets every candidate of every algorithm side by side on this processor: for one stream the
# hash library's, OpenSSL's and each kernel of ours; for lanes each lane kernel at its most
# lanes. What the table in src/hash/choice.cc chooses from, in one run on one processor.
set -euo pipefail
usage="Usage: bench/kernels.sh [--rounds N]
Builds the benchmarks in Release (build-bench/) and runs every candidate in memory on one
processor (taskset -c 0), N rounds (default 15) in random order, 8192-byte writes. Prints, per
algorithm, each candidate's fastest run and lower quartile (of the times) in GB/s and against
OpenSSL's, with the processor's name and maker: a row of the table measured. Installs
libbenchmark-dev and libssl-dev with apt-get when they are missing (as root)."
rounds=15
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --rounds)
      [ $# -ge 2 ] || { echo "kernels.sh: --rounds needs a number" >&2; exit 2; }
      case $2 in *[!0-9]* | '' | 0) echo "kernels.sh: --rounds must be a positive number" >&2; exit 2 ;; esac
      rounds=$2
      shift ;;
    *) printf 'kernels.sh: unknown argument %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
missing=()
command -v python3 >/dev/null || missing+=(python3)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
[ -e /usr/include/openssl/evp.h ] || missing+=(libssl-dev)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
build=$PWD/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIGESTBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target digestbox_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c 0 "$build/bench/digestbox_bench" \
  --benchmark_filter='BM_(StreamKernel|LaneKernel|LibraryIn8192ByteWrites|OpenSslIn8192ByteWrites)' \
  --benchmark_min_time=0.1 --benchmark_repetitions="$rounds" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null >"$out"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
vendor=$(grep -m1 'vendor_id' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
family=$(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
model=$(grep -m1 '^model' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
python3 - "$out" "$cpu ($vendor, family $family, model $model)" "$rounds" <<'PY'
import collections, datetime, json, re, sys
out, cpu, rounds = sys.argv[1], sys.argv[2], sys.argv[3]
applets = ["md5sum", "sha1sum", "sha256sum", "sha384sum", "sha512sum",
           "sha3sum224", "sha3sum256", "sha3sum384", "sha3sum512"]
# Our kernels are benchmarked at one size of each family; they stand for the family's applet.
family = {"Md5": "md5sum", "Sha1": "sha1sum", "Sha256": "sha256sum", "Sha512": "sha512sum",
          "Sha3": "sha3sum256"}
speeds = collections.defaultdict(list)
skipped = set()
for b in json.load(open(out))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"]
    m = re.match(r"BM_(Library|OpenSsl)In8192ByteWrites/(\d+)", name)
    if m:
        key = (applets[int(m.group(2))], "one stream", m.group(1).replace("OpenSsl", "OpenSSL"))
    else:
        m = re.match(r"BM_(Stream|Lane)Kernel<(\w+), Kernel::k(\w+), \d+>(?:/(\d+))?", name)
        if not m:
            continue
        road = "one stream" if m.group(1) == "Stream" else f"{m.group(4)} lanes"
        key = (family[m.group(2)], road, m.group(3))
    if b.get("error_occurred"):
        skipped.add(key)
    elif "bytes_per_second" in b:
        speeds[key].append(b["bytes_per_second"] / 1e9)
print(f"Every candidate in memory, 8192-byte writes, one processor; {cpu}; "
      f"{datetime.date.today().isoformat()}; {rounds} rounds in random order: fastest run and "
      "lower quartile (of the times: a quarter of the runs were faster) in GB/s, and against "
      "OpenSSL's one stream (the same two).\n")
print("| applet | road | candidate | GB/s | against OpenSSL |")
print("|---|---|---|---|---|")
def stats(v):
    v = sorted(v)
    return v[-1], v[len(v) - 1 - len(v) // 4]
for a in applets:
    openssl = speeds.get((a, "one stream", "OpenSSL"))
    for key in sorted((k for k in set(speeds) | skipped if k[0] == a),
                      key=lambda k: (k[1] != "one stream", int(k[1].split()[0]) if k[1][0].isdigit() else 0, k[2])):
        if key in skipped:
            print(f"| `{a}` | {key[1]} | {key[2]} | cannot run here | |")
            continue
        s = stats(speeds[key])
        against = f"{s[0] / stats(openssl)[0]:.2f}, {s[1] / stats(openssl)[1]:.2f}" if openssl else ""
        print(f"| `{a}` | {key[1]} | {key[2]} | {s[0]:.2f}, {s[1]:.2f} | {against} |")
PY
