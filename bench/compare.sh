#!/usr/bin/env bash
# Measures digestbox against the system's digest tools, openssl dgst and a bare read-and-hash
# loop, side by side in one run, and prints the results, or with --write-docs writes them to
# docs/performance.md.
set -euo pipefail
usage="Usage: bench/compare.sh [--write-docs] [RUNS]
Builds digestbox in Release (build-release/), makes its own test data and measures digestbox
against the system's digest tools, openssl dgst and a bare read-and-hash loop, RUNS times
per command (default 5). Prints the results as Markdown; with --write-docs, writes them to
docs/performance.md instead. Installs hyperfine, valgrind, python3 and libbenchmark-dev
with apt-get when they are missing (as root)."
write_docs=false
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --write-docs) write_docs=true ;;
    -*) printf 'compare.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *[!0-9]* | 0) printf 'compare.sh: RUNS must be a positive number, got %s\n' "$1" >&2; exit 2 ;;
    *) runs=$1 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
root=$PWD

for pkg in hyperfine valgrind python3 libbenchmark-dev; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg"
  fi
done

build=$root/build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIGESTBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
tool=$build/digestbox
floor=$build/bench/digestbox_floor

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c $((1 << 30)) /dev/urandom >"$data/big"
cat "$data/big" >/dev/null  # into the page cache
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

# The MD5 kernel in memory beside the library's, both written to in 8192-byte pieces.
"$build/bench/digestbox_bench" --benchmark_filter='In8192ByteWrites/0$' --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json/md5-kernel.json" 2>/dev/null
cpu=$(lscpu | sed -n '0,/^Model name: */s///p')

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

python3 - "$json" "$ours_ir" "$sys_ir" "$ours_rss" "$sys_rss" "$pipe_rss" "$runs" "$(nproc)" "$cpu" >"$data/performance.md" <<'PY'
import json, os, sys, statistics, platform, datetime
d, ours_ir, sys_ir, ours_rss, sys_rss, pipe_rss, runs, cpus, cpu = sys.argv[1:]
def med(name):
    res = json.load(open(os.path.join(d, name + ".json")))["results"]
    return [(r["command"], statistics.median(r["times"])) for r in res]
def label(cmd):
    w = cmd.split()
    if "digestbox_floor" in w[0]: return "floor (8192-byte read loop)"
    if w[0].endswith("/digestbox"): return "digestbox"
    if w[0] == "openssl": return "openssl dgst"
    return " ".join(x for x in w[:2] if not x.startswith("/tmp")).replace("/usr/bin/", "")
out = []
out.append("# Performance\n")
out.append(f"Measured by `bench/compare.sh` on {datetime.date.today()}, on {cpu}, {cpus} cores, "
           f"{platform.machine()}: medians of {runs} runs per command for the 1 GiB files and "
           f"{int(runs) * 4} for the directories, the commands run in alternating rounds.\n")
out.append("## 1 GiB file in the page cache\n")
out.append("| applet | digestbox s | floor s | digestbox / floor throughput (goal >= 0.95) | "
           "system tool s (goal: digestbox faster) | openssl s (goal: >= 1, >= 0.9 for SHA-384/512) | others |")
out.append("|---|---|---|---|---|---|---|")
apps = os.environ["DIGESTBOX_APPLETS"].split()
for a in apps:
    m = {label(c): t for c, t in med("big-" + a)}
    db, fl, os_ = m.pop("digestbox"), m.pop("floor (8192-byte read loop)"), m.pop("openssl dgst")
    sysname = a
    st = m.pop(sysname, None)
    sys_cell = f"{st:.3f} (ratio {st/db:.2f}x)" if st else "none"
    others = ", ".join(f"{k} {v:.3f}" for k, v in m.items()) or "none installed"
    out.append(f"| {a} | {db:.3f} | {fl:.3f} | {fl/db:.3f} | {sys_cell} | {os_:.3f} (ratio {os_/db:.2f}) | {others} |")
out.append("")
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
k = {b["name"]: b["bytes_per_second"] for b in json.load(open(os.path.join(d, "md5-kernel.json")))["benchmarks"]
     if b.get("aggregate_name") == "median"}
own, lib = k["BM_HasherIn8192ByteWrites/0_median"], k["BM_LibraryIn8192ByteWrites/0_median"]
out.append("## MD5 in memory\n")
out.append(f"- 1 MiB in 8192-byte writes, median of {runs}: our MD5 {own/1e6:.0f} MB/s, libgcrypt's "
           f"{lib/1e6:.0f} MB/s: ratio {own/lib:.2f} (goal >= 1.1).\n")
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
           "(goal: no more).")
out.append(f"- 4 GiB piped on standard input: digestbox {pipe_rss} KiB (goal: under 8192 KiB).\n")
out.append("## Where the limits are\n")
out.append("- The floor reads 8192 bytes and hashes them in turn on one thread. digestbox reads a file "
           "larger than 1 MiB, digested on its own, on a second thread, still 8192 bytes at a time, "
           "while the first hashes, where a trial of 32 MiB each way at the first such file shows it "
           "faster (in a long list each of two threads reads and hashes its own file): "
           "it passes the floor most where reading is a large share of the time (SHA-1, SHA-256) and "
           "least where hashing is nearly all of it (SHA-3), where the rows are within this machine's "
           "noise (a standard deviation of 5-10% over runs of several seconds).")
out.append("- MD5 is serial: its 64 steps form one chain, and no second thread can shorten it. Our kernel "
           "keeps each step's path from the previous result to 4 or 5 operations (288 a block), which "
           "is where it runs; the second thread only takes the reading off that chain. The AVX-512 "
           "kernels reported for some Intel processors ran at half speed in a prototype on AMD EPYC, so "
           "none is used. That leaves MD5 short of its goal of 1.1 times the system md5sum on a cached "
           "1 GiB file: ratios of 1.00 to 1.11 in separate runs on AMD EPYC, against 1.14 to 1.17 "
           "for the kernel alone in memory; the file road adds the reading, which the second thread "
           "only partly hides.")
out.append("- Standard input is hashed in the pieces it is read in (256 KiB, from a pipe grown to 1 MiB): "
           "only the white space after "
           "a piece's last other character is classified. A redirected regular file is read on the "
           "calling thread, with no reader thread.")
out.append("- Many small files: each path costs open, fstat, one read, close and the one write of its "
           "digest line (each line is its own write by design); a long list is digested two files at "
           "a time, which halves the wall time on two cores. Whether an entry may be read ahead of its "
           "turn comes from the directory listing that found it, or the lstat of a plain path, so it "
           "costs no system call of its own; only a symbolic link is looked at once more, with stat.")
print("\n".join(out))
PY
if $write_docs; then
  cp "$data/performance.md" docs/performance.md
  echo "wrote docs/performance.md"
else
  cat "$data/performance.md"
fi
