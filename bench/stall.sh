#!/usr/bin/env bash
# Measures how long a line of a list waits once the line before it is out, when a long file ends
# the list: 40 files of 40 kB to 8 MB, then a sparse file of 4 GiB. The printing worker must
# not sit inside one file's hashing while lines before it wait.
set -euo pipefail
usage="Usage: bench/stall.sh [--runs N] [--applet NAME] TOOL [BEFORE]
Runs TOOL (a digestbox executable), and BEFORE when given, N times each (default 20), in
alternating order, over 40 files of 40 kB to 8 MB and a sparse file of 4 GiB after them, on
every processor, and prints for each the longest wait of a line for the line before it (the
first line's wait counted from the start) among the lines before the large file: the largest
over the runs, and how many runs went past 50 ms. APPLET defaults to md5sum."
runs=20
applet=md5sum
tools=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --runs)
      case ${2:-} in *[!0-9]* | '' | 0) echo "stall.sh: --runs needs a positive number" >&2; exit 2 ;; esac
      runs=$2
      shift ;;
    --applet) applet=${2:?}; shift ;;
    -*) printf 'stall.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *) [ -x "$1" ] || { echo "stall.sh: $1 is not an executable" >&2; exit 2; }; tools+=("$(realpath "$1")") ;;
  esac
  shift
done
if [ ${#tools[@]} -lt 1 ] || [ ${#tools[@]} -gt 2 ]; then echo "$usage" >&2; exit 2; fi
command -v python3 >/dev/null || { echo "stall.sh: needs python3" >&2; exit 2; }
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 - "$data" <<'PY'
import os, random, sys
random.seed(7)
for k in range(40):
    with open(os.path.join(sys.argv[1], "f%02d" % k), "wb") as f:
        f.write(os.urandom(random.randint(40_000, 8_000_000)))
with open(os.path.join(sys.argv[1], "z-large"), "wb") as f:
    f.truncate(4 << 30)
PY
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
python3 - "$data" "$runs" "$applet" "$cpu" "${tools[@]}" <<'PY'
import subprocess, sys, time
data, runs, applet, cpu, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
waits = {t: [] for t in tools}
for r in range(runs):
    for k in range(len(tools)):
        tool = tools[(r + k) % len(tools)]
        start = time.monotonic()
        p = subprocess.Popen([tool, applet, data + "/*"], stdout=subprocess.PIPE)
        last, longest, lines = start, 0.0, 0
        for line in p.stdout:
            now = time.monotonic()
            lines += 1
            if lines <= 40:
                longest = max(longest, now - last)
            last = now
        if p.wait() != 0 or lines != 41:
            sys.exit(f"stall.sh: {tool}: status {p.returncode}, {lines} lines")
        waits[tool].append(longest)
print(f"{cpu}, {runs} alternating runs, {applet}, 40 files of 40 kB to 8 MB and a sparse 4 GiB file:")
print("| tool | longest wait of a line, ms (largest over the runs) | median of the runs' longest, ms | runs past 50 ms |")
print("|---|---|---|---|")
for t in tools:
    w = sorted(waits[t])
    print(f"| `{t}` | {w[-1] * 1000:.1f} | {w[len(w) // 2] * 1000:.1f} | {sum(x > 0.05 for x in w)} of {len(w)} |")
PY
