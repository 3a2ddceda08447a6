#!/usr/bin/env bash
# A long list whose files are not in the page cache, with a FIFO and a device among them, made
# and checked: the lines are those of the system's md5sum, one file at a time, in list order;
# every file is read through one open, in pieces of one size (8192 bytes, or a lane's piece,
# 16 KiB), to its end and no further; the FIFO
# and the device are read in their turn, and nothing past the FIFO is opened before it is done
# (on two processors and on one). The files are dropped from
# the page cache before each run (posix_fadvise DONTNEED through dd, so no root is needed), so
# that the prefetch threads start; where they do not (a file system that keeps its files in
# memory), the test says so and is skipped.
# Usage: cold_list_test.sh TOOL CHECKER
set -euo pipefail
tool=$(realpath "$1")
checker=$(realpath "$2")
work=$(mktemp -d)
writer=
trap '[ -z "$writer" ] || kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
command -v strace >/dev/null || skip "no strace"
command -v python3 >/dev/null || fail "no python3"
[ -z "${DIGESTBOX_TEST_EMULATOR:-}" ] || skip "under an emulator"

cd "$work"
mkdir tree
# Files of unequal sizes, large ones held in flight (lanes), in a few folders; the FIFO and the
# device sit in the middle of the list.
for k in $(seq 0 399); do
  dir=tree/d$((k % 5))
  mkdir -p "$dir"
  size=$(( (k * 7919) % 90000 ))
  [ $((k % 97)) -ne 0 ] || size=$((3 * 1048576 + k))
  # The first folder's files are all small: on one processor they are done one at a time, up to
  # the FIFO after them.
  [ "$dir" != tree/d0 ] || size=$((size % 30000))
  head -c "$size" /dev/urandom > "$dir/$(printf 'f%03d' "$k")"
done
mkfifo tree/d0/m-fifo
find tree -type f | sort > regular
{ head -n 200 regular; echo tree/d0/m-fifo; echo /dev/null; tail -n +201 regular; } > paths
fifo_bytes='what the writer wrote'
# The lines in the order digestbox lists them, unsigned byte order.
LC_ALL=C sort paths | while IFS= read -r p; do
  case $p in
    tree/d0/m-fifo) printf '%s  %s\n' "$(printf '%s' "$fifo_bytes" | md5sum | cut -d' ' -f1)" "$p" ;;
    *) printf '%s  %s\n' "$(md5sum < "$p" | cut -d' ' -f1)" "$p" ;;
  esac
done > expected
drop() { while IFS= read -r f; do dd if="$f" iflag=nocache count=0 status=none; done < regular; }

# Runs "$@" under strace with the files dropped and a writer for the FIFO; checks the reads.
run_cold() {
  local name=$1
  shift
  drop
  # The writer comes late, so that whatever is opened past the FIFO meanwhile shows.
  (sleep 0.5 && printf '%s' "$fifo_bytes" > tree/d0/m-fifo) &
  writer=$!
  rm -f "$name".trace.*
  # LeakSanitizer cannot run under ptrace: a sanitized build checks for leaks in other tests.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -ff -qq -ttt -o "$name.trace" -e trace=openat,read,close,fadvise64 "$@" > "$name.out" ||
    fail "$name: status $?"
  wait "$writer" || fail "$name: the FIFO's writer failed"
  writer=
  python3 - "$name.trace" paths <<'PY' || fail "$name: the reads"
import collections, glob, os, re, sys
trace, paths = sys.argv[1], sys.argv[2]
# The list in the order the tool takes it (sorted, as it lists and as the made list stands).
listed = sorted(l.rstrip("\n") for l in open(paths))
place = {p: k for k, p in enumerate(listed)}
fifo = place["tree/d0/m-fifo"]
sizes = {p: os.stat(p).st_size for p in listed if os.path.isfile(p)}
reads = collections.Counter()    # opens of each listed path by the workers that read it
opens = []                       # (time, path) of every open of a listed path but O_PATH's
fifo_done = None                 # when the FIFO's descriptor was closed
problems = []
asked = 0
# One file per thread: a file is opened and read by one thread (its worker).
for name in glob.glob(trace + ".*"):
    fds = {}      # fd -> [path, bytes read]
    located = {}  # O_PATH descriptors of the prefetch threads -> path
    for raw in open(name):
        when, call = raw.split(" ", 1)
        when = float(when)
        if call.startswith("fadvise64(") and "POSIX_FADV_WILLNEED" in call:
            asked += 1
        m = re.match(r'openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\)\s+= (\d+)', call)
        if m:
            path, flags, fd = m.group(1), m.group(2), int(m.group(3))
            if path in place and "O_PATH" in flags:
                located[fd] = path
            elif path in place:
                opens.append((when, path))
                fds[fd] = [path, 0, False, None]
            elif path.startswith("/proc/self/fd/") and int(path[14:]) in located:
                opens.append((when, located[int(path[14:])]))
            continue
        m = re.match(r'read\((\d+), .*, (\d+)\)\s+= (-?\d+)', call)
        if m and int(m.group(1)) in fds:
            entry = fds[int(m.group(1))]
            # 8192 bytes, or a lane's piece (16 KiB): one size for
            # all the reads of a file.
            size = int(m.group(2))
            if size not in (8192, 16384) or entry[3] not in (None, size):
                problems.append(f"{entry[0]}: a read of {size} bytes")
            entry[3] = size
            entry[1] += max(0, int(m.group(3)))
            entry[2] = True
            continue
        m = re.match(r'close\((\d+)\)', call)
        if m and int(m.group(1)) in fds:
            path, total, read, _ = fds.pop(int(m.group(1)))
            if not read:
                continue  # opened and let go unread (its turn is later)
            reads[path] += 1
            if path == listed[fifo]:
                fifo_done = when
            if path in sizes and total != sizes[path]:
                problems.append(f"{path}: {total} bytes read of {sizes[path]}")
        if m:
            located.pop(int(m.group(1)), None)
for p in listed:
    if reads[p] != 1:
        problems.append(f"{p}: read through {reads[p]} opens")
if fifo_done is None:
    problems.append("the FIFO was not read to its end")
else:
    for when, path in opens:
        if place[path] > fifo and when < fifo_done:
            problems.append(f"{path}: opened before the FIFO before it was done")
for p in problems[:20]:
    print(p, file=sys.stderr)
if problems:
    sys.exit(1)
print(asked)
PY
}

# Making the list: the README's recipe over the paths, and checking it.
mapfile -t patterns < <(sed 's/[][*?\\]/\\&/g' paths)
run_cold make "$tool" md5sum "${patterns[@]}" > asked_make
diff expected make.out > /dev/null || { diff expected make.out | head; fail "made lines differ"; }
# On one processor: one file at a time up to the first large one, then one worker with lanes.
if command -v taskset > /dev/null; then
  run_cold make1 taskset -c 0 "$tool" md5sum "${patterns[@]}" > asked_make1
  diff expected make1.out > /dev/null || { diff expected make1.out | head; fail "lines made on one processor differ"; }
fi
run_cold check "$checker" make.out > asked_check
grep -q ': FAILED' check.out && fail "checked lines: $(grep FAILED check.out | head -3)"
[ "$(grep -c ': OK$' check.out)" -eq "$(wc -l < paths)" ] || fail "not every line OK: $(head -3 check.out)"
if [ "$(tail -n1 asked_make)" -eq 0 ] && [ "$(tail -n1 asked_check)" -eq 0 ]; then
  skip "the files did not come from a disk here: nothing was prefetched"
fi
echo "prefetched: $(tail -n1 asked_make) files making, $(tail -n1 asked_check) checking"
