#!/usr/bin/env bash
# Measures long lists: 40 files of 4 MB in the page cache, every applet, this build against an
# earlier one, on one processor and on two, beside reading the same files alone.
set -euo pipefail
usage="Usage: bench/lists.sh [--rounds N] BEFORE
Builds digestbox in Release (build-bench/, with the benchmarks) and times, in alternating
rounds (N, default 10), for each of the nine applets on a list of 40 files of 4 MB in the page
cache: BEFORE (an earlier digestbox executable) and this build under taskset -c 0, and both on
every processor; and reading the files alone in 8192-byte pieces (bench/read_only.cc) under
taskset -c 0. Prints a Markdown table (fastest run and lower quartile in ms, the ratios, and
the share of this build's time that reading alone takes) with the processor's name, and draws
build-bench/lists.svg with gnuplot. Installs python3, libbenchmark-dev and gnuplot-nox with
apt-get when they are missing (as root)."
rounds=10
before=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --rounds)
      [ $# -ge 2 ] || { echo "lists.sh: --rounds needs a number" >&2; exit 2; }
      case $2 in *[!0-9]* | '' | 0) echo "lists.sh: --rounds must be a positive number" >&2; exit 2 ;; esac
      rounds=$2
      shift ;;
    -*) printf 'lists.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *) [ -z "$before" ] || { echo "$usage" >&2; exit 2; }; before=$(realpath "$1") ;;
  esac
  shift
done
[ -n "$before" ] || { echo "$usage" >&2; exit 2; }
[ -x "$before" ] || { echo "lists.sh: $before is not an executable" >&2; exit 2; }
cd "$(dirname "$0")/.."
missing=()
command -v python3 >/dev/null || missing+=(python3)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
build=$PWD/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIGESTBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target digestbox digestbox_read_only >/dev/null
after=$build/digestbox
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
for i in $(seq -w 0 39); do head -c 4000000 /dev/urandom > "$data/f$i"; done
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
cd "$data"
applets=(md5sum sha1sum sha256sum sha384sum sha512sum sha3sum224 sha3sum256 sha3sum384 sha3sum512)
for applet in "${applets[@]}"; do
  "$after" "$applet" '*' | cmp -s - <("$before" "$applet" '*') || { echo "lists.sh: $applet lines differ" >&2; exit 1; }
  python3 "$OLDPWD/bench/alternate.py" --shell "$rounds" 1 "$data/$applet.json" \
    "taskset -c 0 $before $applet '*' >/dev/null" "taskset -c 0 $after $applet '*' >/dev/null" \
    "$before $applet '*' >/dev/null" "$after $applet '*' >/dev/null" >/dev/null
done
python3 "$OLDPWD/bench/alternate.py" --shell "$rounds" 1 "$data/read.json" \
  "taskset -c 0 $build/bench/digestbox_read_only f*" >/dev/null
cd "$OLDPWD"
python3 - "$data" "$cpu" "$rounds" "$build/lists.svg" "${applets[@]}" <<'PY'
import datetime, json, subprocess, sys
data, cpu, rounds, svg, applets = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
def stats(times):
    t = sorted(times)
    return t[0] * 1000, t[len(t) // 4] * 1000
read = stats(json.load(open(f"{data}/read.json"))["results"][0]["times"])
today = datetime.date.today().isoformat()
print(f"40 files of 4 MB in the page cache, {cpu}, {today}, {rounds} alternating rounds: fastest "
      "run and lower quartile, ms; reading the files alone in 8192-byte pieces on one processor: "
      f"{read[0]:.1f}, {read[1]:.1f}.\n")
print("| applet | before, 1 processor | after, 1 processor | after / before | before, every processor | after, every processor "
      "| after / before | every processor / 1 (after) | reading alone / after (1 processor) |")
print("|---|---|---|---|---|---|---|---|---|")
chart = []
for a in applets:
    r = [stats(x["times"]) for x in json.load(open(f"{data}/{a}.json"))["results"]]
    b1, a1, b2, a2 = r
    f = lambda s: f"{s[0]:.1f}, {s[1]:.1f}"
    q = lambda x, y: f"{x[0] / y[0]:.2f}, {x[1] / y[1]:.2f}"
    print(f"| `{a}` | {f(b1)} | {f(a1)} | {q(b1, a1)} | {f(b2)} | {f(a2)} | {q(b2, a2)} | "
          f"{q(a1, a2)} | {read[0] / a1[0]:.2f}, {read[1] / a1[1]:.2f} |")
    mbs = lambda s: 160.0 / (s[0] / 1000)  # 40 x 4 MB, fastest run
    chart.append((a, mbs(b1), mbs(a1), mbs(b2), mbs(a2)))
with open(f"{data}/chart.dat", "w") as f:
    for row in chart:
        f.write(row[0] + " " + " ".join(f"{v:.1f}" for v in row[1:]) + "\n")
title = f"40 files of 4 MB, {cpu}, {today}"
with open(f"{data}/chart.gp", "w") as f:
    f.write(f"""set terminal svg size 960,540 fixed font "sans,12" background "white"
set output "{svg}"
set title "Long lists before and after lanes, {title}" noenhanced
set ylabel "MB/s (10^6 bytes a second, fastest run)" noenhanced
set style fill solid 0.85 border rgb "#404040"
set xrange [-0.6:{len(chart) - 0.4}]
set yrange [0:*]
set grid ytics
set key outside bottom center horizontal noenhanced
set xtics noenhanced nomirror
plot "{data}/chart.dat" using 0:(NaN):xtic(1) notitle, \\
  '' using ($0-0.3):2:(0.19) with boxes lc rgb "#c6dbef" title "before, 1 processor", \\
  '' using ($0-0.1):3:(0.19) with boxes lc rgb "#1f77b4" title "after, 1 processor", \\
  '' using ($0+0.1):4:(0.19) with boxes lc rgb "#fdd0a2" title "before, every processor", \\
  '' using ($0+0.3):5:(0.19) with boxes lc rgb "#ff7f0e" title "after, every processor", \\
  {160.0 / (read[0] / 1000):.1f} with lines lw 2 lc rgb "black" title "reading alone, 1 processor"
""")
subprocess.run(["gnuplot", f"{data}/chart.gp"], check=True)
print(f"\nChart: {svg}")
PY
