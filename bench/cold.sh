#!/usr/bin/env bash
# Measures checking a long list whose files are not in the page cache: the package manager's own
# MD5 lists, read from the disk again before every run, beside making the same list, reading the
# files alone with 16 readers and with one, and md5sum -c.
set -euo pipefail
usage="Usage: bench/cold.sh [--rounds N] [--files N] [--build DIR] [BEFORE]
Times, in alternating rounds (N, default 5), on the list of every file the package manager
installed (cat /var/lib/dpkg/info/*.md5sums, paths from /), each run after
'sync; echo 3 > /proc/sys/vm/drop_caches' so that no listed file is in the page cache:
digestbox-check --quiet on every processor and under taskset -c 0; making the list with
digestbox md5sum over the same paths (the README's recipe with sed and xargs), on every
processor and under taskset -c 0; reading the files alone with 16 cat processes at once and
with one; md5sum -c --quiet; and, when BEFORE (an earlier build folder holding digestbox and
digestbox-check) is given, its checking and its making. Only the command is timed, not the
dropping. Prints a Markdown table (fastest run and lower quartile in seconds, and the pace
against 16 readers) with the processor's name, and draws build-bench/cold.svg with gnuplot.
  --files N    only the first N listed files (for a quick try)
  --build DIR  time the digestbox and digestbox-check already built in DIR; without it, this
               tree is built in Release into build-bench/
Needs root (to drop the page cache): skipped otherwise. Installs python3 and gnuplot-nox with
apt-get when they are missing."
rounds=5
files=
build=
before=
number() {
  [ $# -ge 2 ] || { echo "cold.sh: $1 needs a number" >&2; exit 2; }
  case $2 in *[!0-9]* | '' | 0) echo "cold.sh: $1 must be a positive number" >&2; exit 2 ;; esac
}
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --rounds) number "$@"; rounds=$2; shift ;;
    --files) number "$@"; files=$2; shift ;;
    --build)
      [ $# -ge 2 ] || { echo "cold.sh: --build needs a folder" >&2; exit 2; }
      build=$(realpath "$2")
      shift ;;
    -*) printf 'cold.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *) [ -z "$before" ] || { echo "$usage" >&2; exit 2; }; before=$(realpath "$1") ;;
  esac
  shift
done
for dir in ${build:+"$build"} ${before:+"$before"}; do
  for exe in digestbox digestbox-check; do
    [ -x "$dir/$exe" ] || { echo "cold.sh: $dir/$exe is not an executable" >&2; exit 2; }
  done
done
if [ "$(id -u)" -ne 0 ] || ! [ -w /proc/sys/vm/drop_caches ] ||
  ! (echo 1 > /proc/sys/vm/drop_caches) 2>/dev/null; then
  echo "cold.sh: skipped, nothing measured: the benchmark needs root to drop the page cache" \
    "(writing to /proc/sys/vm/drop_caches)"
  exit 0
fi
shopt -s nullglob
md5lists=(/var/lib/dpkg/info/*.md5sums)
shopt -u nullglob
if [ ${#md5lists[@]} -eq 0 ]; then
  echo "cold.sh: no /var/lib/dpkg/info/*.md5sums: the list is the package manager's MD5 lists" \
    "of a Debian system, and there are none here" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
missing=()
command -v python3 >/dev/null || missing+=(python3)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p build-bench
svg=$PWD/build-bench/cold.svg
if [ -z "$build" ]; then
  build=$PWD/build-bench
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target digestbox digestbox-check >/dev/null
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
list=$data/list
paths=$data/paths
if [ -n "$files" ]; then
  awk -v n="$files" 'NR > n { exit } { print }' "${md5lists[@]}" > "$list"
else
  cat "${md5lists[@]}" > "$list"
fi
[ -s "$list" ] || { echo "cold.sh: the package manager's MD5 lists are empty" >&2; exit 1; }
# The name follows the 32 hex digits and two spaces.
sed 's/^[0-9a-fA-F]*  //' "$list" > "$paths"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')

# Counts, bytes, and a sample of the regular files for checking the made lines: every file
# whose name holds a pattern character, and some hundreds spread over the list.
counts=$(cd / && python3 - "$paths" "$data/sample" <<'PY'
import os, sys
paths = open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read().split("\n")[:-1]
regular = [p for p in paths if os.path.isfile(p)]
total = sum(os.stat(p).st_size for p in regular)
unique = sorted(set(regular))
step = max(1, len(unique) // 500)
sample = sorted(set(unique[::step]) | {p for p in unique if any(c in p for c in "[]*?\\")})
with open(sys.argv[2], "w", encoding="utf-8", errors="surrogateescape") as f:
    f.writelines(p + "\n" for p in sample)
print(len(paths), len(paths) - len(regular), total)
PY
)
read -r lines absent bytes <<< "$counts"
[ "$bytes" -gt 0 ] || { echo "cold.sh: no listed file is a regular file" >&2; exit 1; }

# Once, with the files in the page cache or not: every checker prints md5sum -c's lines, and
# every digestbox makes md5sum's lines.
escape='s/[][*?\\]/\\&/g'
# A checker's status: 0, or 1 when listed files changed or are gone; anything else stops here.
checked() {
  local status=0
  (cd / && "$@" --quiet "$list" > "$data/check.out" 2>/dev/null) || status=$?
  [ $status -le 1 ] || { echo "cold.sh: $* --quiet LIST ended with status $status" >&2; exit 1; }
}
checked md5sum -c
mv "$data/check.out" "$data/md5sum.out"
# md5sum -z: its names unescaped, as digestbox prints them (a name may hold a backslash).
(cd / && LC_ALL=C xargs -d '\n' md5sum -z < "$data/sample" | tr '\0' '\n' | LC_ALL=C sort > "$data/sample.md5sum")
for dir in "$build" ${before:+"$before"}; do
  checked "$dir/digestbox-check"
  if ! cmp -s "$data/md5sum.out" "$data/check.out"; then
    echo "cold.sh: $dir/digestbox-check --quiet prints other lines than md5sum -c --quiet:" >&2
    diff "$data/md5sum.out" "$data/check.out" | head -20 >&2
    exit 1
  fi
  (cd / && sed "$escape" "$data/sample" | xargs -d '\n' "$dir/digestbox" md5sum |
    LC_ALL=C sort > "$data/sample.digestbox")
  if ! cmp -s "$data/sample.md5sum" "$data/sample.digestbox"; then
    echo "cold.sh: $dir/digestbox md5sum makes other lines than md5sum:" >&2
    diff "$data/sample.md5sum" "$data/sample.digestbox" | head -20 >&2
    exit 1
  fi
done
echo "Checked: digestbox-check --quiet prints md5sum -c --quiet's $(wc -l < "$data/md5sum.out")" \
  "lines; digestbox md5sum makes md5sum's lines for $(wc -l < "$data/sample") sampled files." >&2

python3 - "$rounds" "$data" "$build" "$before" "$cpu" "$lines" "$absent" "$bytes" "$svg" <<'PY'
import datetime, json, os, shlex, subprocess, sys, time
rounds, data, build, before, cpu = int(sys.argv[1]), *sys.argv[2:6]
lines, absent, size, svg = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8]), sys.argv[9]
q = shlex.quote
listed, paths = q(f"{data}/list"), q(f"{data}/paths")
escape = q(r"s/[][*?\\]/\\&/g")
# 64 names a cat, unless fewer files leave fewer than 16 batches: then as many as give 16.
per_cat = max(1, min(64, lines // 16))
def check(d):
    return f"{q(d + '/digestbox-check')} --quiet {listed} > /dev/null"
def make(d):
    return f"sed {escape} {paths} | xargs -d '\\n' {q(d + '/digestbox')} md5sum > /dev/null"
def one(c):
    return f"taskset -c 0 bash -c {q(c)}"
# (label, colour, command, exit statuses taken as a run: 1 or 123 when listed files changed)
commands = [
    ("digestbox-check, 2 processors", 0x1f77b4, check(build), {0, 1}),
    ("digestbox-check, 1 processor", 0x9ecae1, one(check(build)), {0, 1}),
    ("making, 2 processors", 0x2ca02c, make(build), {0, 123}),
    ("making, 1 processor", 0xa1d99b, one(make(build)), {0, 123}),
    ("16 readers", 0x404040, f"xargs -d '\\n' -P 16 -n {per_cat} cat < {paths} > /dev/null", {0, 123}),
    ("1 reader", 0xa0a0a0, f"xargs -d '\\n' cat < {paths} > /dev/null", {0, 123}),
    ("md5sum -c", 0xff7f0e, f"md5sum -c --quiet {listed} > /dev/null", {0, 1}),
]
if before:
    commands += [
        ("BEFORE digestbox-check, 2 processors", 0xc6dbef, check(before), {0, 1}),
        ("BEFORE making, 2 processors", 0xe5f5e0, make(before), {0, 123}),
    ]
def drop():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")
# Every round runs each command once, in an order that rotates from round to round, each
# after dropping the page cache; only the command is timed.
times = {c[2]: [] for c in commands}
for r in range(rounds):
    for k in range(len(commands)):
        label, _, c, ok = commands[(r + k) % len(commands)]
        drop()
        start = time.perf_counter()
        p = subprocess.run(["bash", "-c", c], cwd="/", stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if p.returncode not in ok:
            sys.exit(f"cold.sh: {c}: exit status {p.returncode}")
        times[c].append(elapsed)
    print(f"round {r + 1} of {rounds} done", file=sys.stderr)
with open(f"{data}/times.json", "w") as f:
    json.dump({"results": [{"command": c[2], "times": times[c[2]]} for c in commands]}, f)
def stats(t):
    t = sorted(t)
    return t[0], t[len(t) // 4]
s = {c[2]: stats(times[c[2]]) for c in commands}
readers = s[commands[4][2]]
today = datetime.date.today().isoformat()
print(f"Files not in the page cache, {cpu}, {today}, {rounds} alternating rounds; the list: "
      f"{lines} lines of /var/lib/dpkg/info/*.md5sums, {size} bytes ({size / 1e6:.1f} MB) in "
      f"its regular files; {absent} lines name no regular file (missing or not a regular "
      f"file: FAILED for every checker). 16 readers: xargs -P 16 -n {per_cat} cat.\n")
print("| command | fastest, s | lower quartile, s | pace against 16 readers (fastest, lower quartile) |")
print("|---|---|---|---|")
for label, _, c, _ in commands:
    f, l = s[c]
    print(f"| {label} | {f:.3f} | {l:.3f} | {readers[0] / f:.2f}, {readers[1] / l:.2f} |")
print("\nCommands, run from / after 'sync; echo 3 > /proc/sys/vm/drop_caches' (LIST: the "
      "list, PATHS: its names, one a line):")
for label, _, c, _ in commands:
    print(f"- {label}: `{c.replace(listed, 'LIST').replace(paths, 'PATHS')}`")
with open(f"{data}/chart.dat", "w") as f:
    for label, colour, c, _ in commands:
        f.write(f"\"{label}\" {size / 1e6 / s[c][0]:.2f} {colour}\n")
with open(f"{data}/chart.gp", "w") as f:
    f.write(f"""set terminal svg size 960,540 fixed font "sans,12" background "white"
set output "{svg}"
set title "Checking a list of files not in the page cache, {lines} files, {size / 1e6:.0f} MB, {cpu}, {today}" noenhanced
set xlabel "MB/s (10^6 listed bytes a second, fastest run)" noenhanced
set style fill solid 0.85 border rgb "#404040"
set yrange [{len(commands) - 0.4}:-0.6]
set xrange [0:*]
set grid xtics
set ytics noenhanced nomirror
set offsets 0, graph 0.08, 0, 0
plot "{data}/chart.dat" using (0.5*$2):0:(0.5*$2):(0.35):3:yticlabels(1) with boxxyerror lc rgb variable notitle, \\
  '' using 2:0:(sprintf(" %.0f", $2)) with labels left notitle
""")
subprocess.run(["gnuplot", f"{data}/chart.gp"], check=True)
print(f"\nChart: {svg}")
PY
