#!/usr/bin/env bash
# Measures digestbox against the system's digest tools, openssl dgst and a bare read-and-hash
# loop, side by side in one run, and prints the results, or with --write-docs writes them to
# docs/performance.md with a chart of them in docs/performance.svg.
set -euo pipefail
usage="Usage: bench/compare.sh [--quick | --write-docs] [RUNS]
Builds digestbox in Release (build-release/), makes its own test data and measures digestbox
against the system's digest tools, openssl dgst and a bare read-and-hash loop, RUNS times
per command (default 5). For each algorithm it sets digestbox's throughput on a file in the
page cache beside each of theirs and beside the in-memory limit (the hash alone over 64 MiB in
memory, written in 8192-byte pieces), and draws them in a chart with gnuplot. Prints the
results as Markdown and leaves the chart in build-release/performance.svg.
  --write-docs  writes them to docs/performance.md and docs/performance.svg instead.
  --quick       a trial in about a minute once built: a 64 MiB file instead of 1 GiB, RUNS
                2 by default, and only the per-algorithm table, the in-memory figures and the
                chart (no standard input, start-up, small files or peak memory). Its figures
                are too rough for the docs: it refuses --write-docs.
Installs python3, libbenchmark-dev, libssl-dev (OpenSSL's hashes beside ours in memory)
and gnuplot-nox, and without --quick hyperfine and valgrind, with apt-get when they are
missing (as root)."
write_docs=false
quick=false
runs=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --write-docs) write_docs=true ;;
    --quick) quick=true ;;
    -*) printf 'compare.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *[!0-9]* | 0) printf 'compare.sh: RUNS must be a positive number, got %s\n' "$1" >&2; exit 2 ;;
    *) runs=$1 ;;
  esac
  shift
done
if $quick && $write_docs; then
  echo "compare.sh: --quick figures never go into the docs: give --quick or --write-docs" >&2
  exit 2
fi
if $quick; then
  runs=${runs:-2}
  size=$((64 << 20))
else
  runs=${runs:-5}
  size=$((1 << 30))
fi
cd "$(dirname "$0")/.."
root=$PWD

packages=(python3 libbenchmark-dev libssl-dev gnuplot-nox)
$quick || packages+=(hyperfine valgrind)
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg"
  fi
done

build=$root/build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIGESTBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
tool=$build/digestbox
floor=$build/bench/digestbox_floor

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c "$size" /dev/urandom >"$data/big"
cat "$data/big" >/dev/null  # into the page cache
if ! $quick; then
  mkdir "$data/small" "$data/wide"
  python3 - "$data" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(10000):
    with open(f"{d}/small/f{i:05d}", "wb") as f:
        f.write(os.urandom(100))
for i in range(100000):
    open(f"{d}/wide/e{i:06d}", "wb").close()
PY
  printf abc >"$data/abc"
  head -c $((256 << 20)) "$data/big" >"$data/random-256m"
  head -c $((188 << 20)) "$data/big" | base64 -w 76 >"$data/text-256m"  # 254 MiB of text
fi

json=$data/json
mkdir "$json"
# measure NAME CMD... : runs the commands in alternating rounds; records every time of each.
measure() {
  local name=$1
  shift
  python3 bench/alternate.py "$runs" 1 "$json/$name.json" "$@"
}

# The applets and their algorithms (as openssl and the floor name them: kSha3_224 is sha3-224),
# read from the applet table itself.
table=src/hash/applets.h
mapfile -t applets < <(sed -n 's/^ *{"\([a-z0-9]*\)", *Algorithm::k[A-Za-z0-9_]*,.*/\1/p' "$table")
mapfile -t gcrypt < <(sed -n 's/^ *{"[a-z0-9]*", *Algorithm::k\([A-Za-z0-9_]*\),.*/\1/p' "$table" | tr 'A-Z_' 'a-z-')
[ "${#applets[@]}" -eq 9 ] && [ "${#gcrypt[@]}" -eq 9 ] || { echo "could not read the applet table" >&2; exit 1; }
export DIGESTBOX_APPLETS="${applets[*]}"
for i in "${!applets[@]}"; do
  a=${applets[$i]}
  cmds=("$tool $a $data/big" "$floor ${gcrypt[$i]} $data/big" "openssl dgst -${gcrypt[$i]} $data/big")
  [ -x "/usr/bin/$a" ] && cmds+=("/usr/bin/$a $data/big")
  if command -v rhash >/dev/null; then cmds+=("rhash --${gcrypt[$i]} $data/big"); fi
  measure "big-$a" "${cmds[@]}"
done

# The in-memory limit of each algorithm: the hash alone (the library's, or our own) over 64 MiB
# in memory, written in 8192-byte pieces; and our MD5, SHA-384 and SHA-512 beside the library's
# and OpenSSL's, over 1 MiB.
"$build/bench/digestbox_bench" --benchmark_filter='In8192ByteWrites/[034]$|StreamedInMemory/' \
  --benchmark_repetitions="$runs" --benchmark_format=json \
  >"$json/memory.json" 2>/dev/null
# OpenSSL's own figure for a hot 8192-byte buffer (bytes per second of CPU time), where its speed
# command takes -evp and -bytes.
for alg in "${gcrypt[@]}"; do
  rate=$(openssl speed -mr -evp "$alg" -bytes 8192 -seconds 1 2>/dev/null |
    sed -n 's/^+F:[0-9]*:[^:]*:\([0-9.]*\)$/\1/p') || rate=
  echo "$alg ${rate:-?}"
done >"$json/openssl-speed"
cpu=$(lscpu | sed -n '0,/^Model name: */s///p')

if ! $quick; then
  # Standard input, redirected from a file and piped from cat, beside the file road and the
  # system tool reading the same redirected file.
  for kind in random text; do
    f=$data/$kind-256m
    for a in "${applets[@]}"; do
      cmds=("$tool $a $f" "$tool $a <$f" "cat $f | $tool $a")
      [ -x "/usr/bin/$a" ] && cmds+=("/usr/bin/$a <$f")
      python3 bench/alternate.py --shell "$runs" 1 "$json/stdin-$kind-$a.json" "${cmds[@]}"
    done
  done

  # Start-up runs last a few milliseconds, too short to time from Python: hyperfine times them.
  hyperfine -N -w 5 -r $((runs * 20)) -i --input "$data/abc" --export-json "$json/startup.json" \
    "$tool sha256sum" "/usr/bin/sha256sum" >/dev/null 2>&1 ||
    hyperfine -w 5 -r $((runs * 20)) --export-json "$json/startup.json" \
      "$tool sha256sum <$data/abc" "/usr/bin/sha256sum <$data/abc" >/dev/null 2>&1
  # Through the shell, which expands small/* for the system tool as it would for a user.
  (cd "$data" && python3 "$root/bench/alternate.py" --shell $((runs * 4)) 2 "$json/small.json" \
    "$tool sha256sum 'small/*'" "/usr/bin/sha256sum small/*")
  (cd "$data" && python3 "$root/bench/alternate.py" --shell $((runs * 4)) 2 "$json/wide.json" \
    "$tool sha256sum 'wide/*z'" "find wide -maxdepth 1 -name '*z'")

  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$data/abc" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'; }
  ours_ir=$(count "$tool" sha256sum)
  sys_ir=$(count /usr/bin/sha256sum)
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  # The kernel's peak-memory figure moves by up to 128 KiB from run to run (its per-CPU counters
  # are folded in batches), so each side is run several times, alternately, and the medians kept.
  median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
  : >"$data/rss-ours"
  : >"$data/rss-sys"
  for _ in $(seq "$runs"); do
    peak "$tool" sha256sum "$data/big" >>"$data/rss-ours"
    peak /usr/bin/sha256sum "$data/big" >>"$data/rss-sys"
  done
  ours_rss=$(median <"$data/rss-ours")
  sys_rss=$(median <"$data/rss-sys")
  pipe_rss=$(head -c $((4 << 30)) /dev/zero | /usr/bin/time -f %M "$tool" sha256sum 2>&1 >/dev/null | tail -1)
else
  ours_ir='' sys_ir='' ours_rss='' sys_rss='' pipe_rss=''
fi

if $write_docs; then chart=docs/performance.svg; else chart=$build/performance.svg; fi
python3 - "$json" "$ours_ir" "$sys_ir" "$ours_rss" "$sys_rss" "$pipe_rss" "$runs" "$(nproc)" "$cpu" \
  "$quick" "$size" "$data/chart" "$chart.new" "${gcrypt[@]}" >"$data/performance.md" <<'PY'
import json, os, sys, statistics, platform, datetime, subprocess
d, ours_ir, sys_ir, ours_rss, sys_rss, pipe_rss, runs, cpus, cpu, quick, size, work, svg = sys.argv[1:14]
algs = sys.argv[14:]
quick, size, today = quick == "true", int(size), datetime.date.today()
size_text = f"{size >> 30} GiB" if size >= 1 << 30 else f"{size >> 20} MiB"
def med(name):
    res = json.load(open(os.path.join(d, name + ".json")))["results"]
    return [(r["command"], statistics.median(r["times"])) for r in res]
# The fastest run of each command: on a shared machine the slower runs measure the neighbours.
def fastest(name):
    res = json.load(open(os.path.join(d, name + ".json")))["results"]
    return [(r["command"], min(r["times"])) for r in res]
def label(cmd):
    w = cmd.split()
    if "digestbox_floor" in w[0]: return "floor (8192-byte read loop)"
    if w[0].endswith("/digestbox"): return "digestbox"
    if w[0] == "openssl": return "openssl dgst"
    return " ".join(x for x in w[:2] if not x.startswith("/tmp")).replace("/usr/bin/", "")
# Google Benchmark's figures by run name: the fastest of the repetitions.
bench = {}
for b in json.load(open(os.path.join(d, "memory.json")))["benchmarks"]:
    if b.get("error_occurred") or b.get("run_type", "iteration") != "iteration": continue
    bench[b["run_name"]] = max(bench.get(b["run_name"], 0), b["bytes_per_second"])
speed = {}
for line in open(os.path.join(d, "openssl-speed")):
    alg, rate = line.split()
    if rate != "?": speed[alg] = float(rate)
mb = lambda bytes_per_s: bytes_per_s / 1e6
def cell(other, ours, goal=None, above=False):
    # The other's throughput, and our ratio to it (above 1, we are faster), marked when it misses
    # its goal: at least `goal`, or more than it when `above`.
    if not other:
        return "none"
    ratio = ours / other
    missed = goal is not None and (ratio <= goal if above else ratio < goal)
    return f"{other:.0f} ({ratio:.2f}{', below goal' if missed else ''})"
out = []
out.append("# Performance\n")
if quick:
    out.append(f"A quick trial of `bench/compare.sh` on {today}, on {cpu}, {cpus} cores, "
               f"{platform.machine()}: a {size_text} file, the fastest of {runs} runs per command, the "
               "commands run in alternating rounds. Too rough for the docs: digestbox tries its "
               "first 32 MiB of a large file each of two ways, so a file this small is all trial; "
               "standard input, start-up, small files and peak memory were left out.\n")
else:
    out.append(f"Measured by `bench/compare.sh` on {today}, on {cpu}, {cpus} cores, "
               f"{platform.machine()}: the fastest of {runs} runs per command for the {size_text} file, "
               f"medians of {runs} for standard input and of {int(runs) * 4} for the directories, the "
               "commands run in alternating rounds.\n")
out.append(f"## {size_text} file in the page cache, on {cpu}\n")
out.append(f"Throughput in MB/s (10^6 bytes a second): the file's size over the fastest wall time of "
           f"{runs} runs. In brackets, digestbox's ratio to each: the other's time over ours, so above 1 "
           "digestbox is the faster. The in-memory limit is the hash alone, as digestbox runs it (our own "
           "kernels for MD5, and for SHA-384/512 where AVX-512 runs; the library's otherwise), over 64 MiB of random bytes in memory written to it in 8192-byte pieces "
           "(`BM_StreamedInMemory` in `bench/hot_functions.cc`, the fastest of "
           f"{runs}); the ratio to it is our throughput over its. `openssl speed -evp ALG -bytes 8192` "
           "hashes one 8192-byte buffer that stays in the cache, over CPU time: OpenSSL's hot-buffer "
           "figure, not a reachable one for a file.\n")
out.append("| applet | digestbox MB/s | floor (8192-byte read loop) (goal >= 0.95) | openssl dgst "
           "(goal >= 1) | system tool (goal > 1) | in-memory limit | "
           "openssl speed, hot 8192 bytes | others |")
out.append("|---|---|---|---|---|---|---|---|")
apps = os.environ["DIGESTBOX_APPLETS"].split()
chart = []
for a, alg in zip(apps, algs):
    m = {label(c): size / 1e6 / t for c, t in fastest("big-" + a)}
    db, fl, ossl = m.pop("digestbox"), m.pop("floor (8192-byte read loop)"), m.pop("openssl dgst")
    st = m.pop(a, None)
    limit = bench.get(f"BM_StreamedInMemory/{apps.index(a)}")
    limit = mb(limit) if limit else None
    hot = mb(speed[alg]) if alg in speed else None
    others = ", ".join(f"{k} {v:.0f} ({db / v:.2f})" for k, v in m.items()) or "none installed"
    out.append(f"| {a} | {db:.0f} | {cell(fl, db, 0.95)} | {cell(ossl, db, 1)} | "
               f"{cell(st, db, 1, above=True)} | "
               f"{cell(limit, db)} | {cell(hot, db)} | {others} |")
    chart.append([a, db, fl, ossl, st, limit])
out.append("")
title = f"{size_text} file in the page cache, {cpu}, {today}"
out.append(f"![Throughput per algorithm, {title}: digestbox, the floor, openssl dgst and the system "
           "tool, the in-memory limit marked](performance.svg)\n")

# The chart, drawn by gnuplot from the figures above: a group of bars per algorithm, the
# in-memory limit a black line across its group.
with open(work + ".dat", "w") as f:
    for row in chart:
        f.write(" ".join(r if isinstance(r, str) else f"{r:.1f}" if r else "?" for r in row) + "\n")
quote = lambda s: '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
with open(work + ".gp", "w") as f:
    f.write(f"""set terminal svg size 960,540 fixed font "sans,12" background "white"
set output {quote(svg)}
set title {quote("Throughput of digestbox and its peers, " + title)} noenhanced
set ylabel "MB/s (10^6 bytes a second)" noenhanced
set datafile missing "?"
set style fill solid 0.85 border rgb "#404040"
set xrange [-0.6:{len(chart) - 0.4}]
set yrange [0:*]
set grid ytics
set key outside bottom center horizontal noenhanced
set xtics noenhanced nomirror
plot {quote(work + ".dat")} using 0:(NaN):xtic(1) notitle, \\
  '' using ($0-0.3):2:(0.19) with boxes lc rgb "#1f77b4" title "digestbox", \\
  '' using ($0-0.1):3:(0.19) with boxes lc rgb "#9ecae1" title "floor (8192-byte read loop)", \\
  '' using ($0+0.1):4:(0.19) with boxes lc rgb "#ff7f0e" title "openssl dgst", \\
  '' using ($0+0.3):5:(0.19) with boxes lc rgb "#2ca02c" title "system tool", \\
  '' using ($0-0.45):6:(0.9):(0) with vectors nohead lw 3 lc rgb "black" title "in-memory limit (hash alone)"
""")
subprocess.run(["gnuplot", work + ".gp"], check=True)
# The SVG's own title names the processor and the date too.
with open(svg) as f:
    text = f.read()
esc = title.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
text = text.replace("<title>Gnuplot</title>", f"<title>Throughput of digestbox and its peers, {esc}</title>", 1)
with open(svg, "w") as f:
    f.write(text)

own = bench.get("BM_HasherIn8192ByteWrites/0")
lib = bench.get("BM_LibraryIn8192ByteWrites/0")
out.append("## MD5 in memory\n")
out.append(f"- 1 MiB in 8192-byte writes, the fastest of {runs}: our MD5 {own/1e6:.0f} MB/s, libgcrypt's "
           f"{lib/1e6:.0f} MB/s: ratio {own/lib:.2f} (goal >= 1.1).\n")
out.append("## SHA-384 and SHA-512 in memory\n")
for i, a in ((3, "sha384sum"), (4, "sha512sum")):
    own = bench.get(f"BM_HasherIn8192ByteWrites/{i}")
    lib = bench.get(f"BM_LibraryIn8192ByteWrites/{i}")
    ossl = bench.get(f"BM_OpenSslIn8192ByteWrites/{i}")
    line = (f"- {a}, 1 MiB in 8192-byte writes, the fastest of {runs}: digestbox's hasher "
            f"{own/1e6:.0f} MB/s, libgcrypt's {lib/1e6:.0f} MB/s (ratio {own/lib:.2f})")
    line += (f", OpenSSL's {ossl/1e6:.0f} MB/s (ratio {own/ossl:.2f}, goal >= 1)." if ossl
             else "; OpenSSL's not measured (no libssl-dev).")
    out.append(line)
out.append("")
if quick:
    print("\n".join(out))
    sys.exit(0)
out.append("## Standard input, 256 MiB\n")
out.append("Throughput ratios: the file road's time over the standard-input road's (goals: at least 0.9 "
           "redirected, 0.8 through `cat |`); the system tool reads the same redirected file (goal: "
           "digestbox faster).\n")
out.append("| applet | data | file s | `< file` s (ratio) | `cat \\|` s (ratio) | system `< file` s (ratio) |")
out.append("|---|---|---|---|---|---|")
for a in apps:
    for kind in ("random", "text"):
        r = med(f"stdin-{kind}-{a}")
        fl, rd, ct = r[0][1], r[1][1], r[2][1]
        sys_cell = f"{r[3][1]:.3f} ({r[3][1]/rd:.2f}x)" if len(r) > 3 else "none"
        out.append(f"| {a} | {kind} | {fl:.3f} | {rd:.3f} ({fl/rd:.2f}) | {ct:.3f} ({fl/ct:.2f}) | {sys_cell} |")
out.append("")
s = med("startup")
out.append("## Start-up\n")
out.append(f"- Instructions for `printf abc | sha256sum` (callgrind): digestbox {int(ours_ir):,}, "
           f"/usr/bin/sha256sum {int(sys_ir):,}: ratio {int(ours_ir)/int(sys_ir):.3f} (goal <= 0.6).")
out.append(f"- Wall time, median: digestbox {s[0][1]*1000:.2f} ms, /usr/bin/sha256sum {s[1][1]*1000:.2f} ms: "
           f"ratio {s[0][1]/s[1][1]:.2f} (goal <= 1).\n")
sm = med("small")
out.append("## Many small files\n")
out.append(f"- 10,000 files of 100 bytes: `digestbox sha256sum 'small/*'` {sm[0][1]*1000:.1f} ms, "
           f"`/usr/bin/sha256sum small/*` {sm[1][1]*1000:.1f} ms: ratio {sm[0][1]/sm[1][1]:.2f} (goal <= 0.6).")
w = med("wide")
out.append(f"- `'wide/*z'` over 100,000 entries matching none: {w[0][1]*1000:.1f} ms, "
           f"`find wide -maxdepth 1 -name '*z'` {w[1][1]*1000:.1f} ms: ratio {w[0][1]/w[1][1]:.2f} (goal <= 1.5).\n")
out.append("## Peak memory\n")
out.append(f"- 1 GiB file, median of {runs} runs each: digestbox {ours_rss} KiB, /usr/bin/sha256sum {sys_rss} KiB "
           f"(goal: no more{'; not met' if int(ours_rss) > int(sys_rss) else ''}).")
out.append(f"- 4 GiB piped on standard input: digestbox {pipe_rss} KiB (goal: under 8192 KiB).\n")
out.append("## Where the limits are\n")
out.append("- The floor reads 8192 bytes and hashes them, alternately, on one thread. digestbox reads a file "
           "larger than 1 MiB, digested on its own, on a second thread, still 8192 bytes at a time, "
           "while the first hashes, where a trial of 32 MiB each way at the first such file shows it "
           "faster (in a long list each worker reads and hashes its own file): "
           "it passes the floor most where reading is a large share of the time (SHA-1, SHA-256) and "
           "least where hashing is nearly all of it (SHA-3), where the rows are within this machine's "
           "noise (a standard deviation of 5-10% over runs of several seconds).")
out.append("- MD5 is serial: its 64 steps form one chain, and no second thread can shorten it. Our kernel "
           "keeps each step's path from the previous result to 4 or 5 operations (288 a block), which "
           "is where it runs; the second thread only takes the reading off that chain. The AVX-512 "
           "kernels reported for some Intel processors ran at half speed in a prototype on AMD EPYC, so "
           "none is used. The file road adds the reading, which the second thread hides only in part: "
           "against the system md5sum on a cached 1 GiB file, separate runs on AMD EPYC have given "
           "1.00 to 1.15 by their medians or fastest runs.")
out.append("- Standard input is hashed in the pieces it is read in (256 KiB, from a pipe grown to 1 MiB): "
           "only the white space after "
           "a piece's last other character is classified. A redirected regular file is read on the "
           "calling thread, with no reader thread.")
out.append("- Many small files: each path costs open, fstat, one read, close and the one write of its "
           "digest line (each line is its own write by design); a long list is digested by one worker per "
           "usable processor, which halves the wall time on two cores. Whether an entry may be read ahead of its "
           "turn comes from the directory listing that found it, or the lstat of a plain path, so it "
           "costs no system call of its own; only a symbolic link is looked at once more, with stat.")
print("\n".join(out))
PY
if $write_docs; then
  # The notes written by hand after the marker, figures of other machines and sessions, stay.
  marker='<!-- Notes below are kept when compare.sh rewrites this page. -->'
  { cat "$data/performance.md"; echo; sed -n "/^$marker\$/,\$p" docs/performance.md; } >"$data/page.md"
  grep -qxF "$marker" "$data/page.md" || printf '
%s
' "$marker" >>"$data/page.md"
  cp "$data/page.md" docs/performance.md
  mv "$chart.new" "$chart"
  echo "wrote docs/performance.md and $chart"
else
  mv "$chart.new" "$chart"
  cat "$data/performance.md"
  echo "chart: $chart" >&2
fi
