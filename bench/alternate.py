#!/usr/bin/env python3
"""Times commands side by side: every round runs each command once, in an order that rotates
from round to round, so that a machine slowing down or speeding up during the measurement
weighs on every command alike. Writes the times in hyperfine's JSON layout.

Usage: alternate.py [--shell] RUNS WARMUP OUT.json COMMAND...
"""
import json
import shlex
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    shell = args[:1] == ["--shell"]
    if shell:
        args = args[1:]
    runs, warmup, out, commands = int(args[0]), int(args[1]), args[2], args[3:]
    times = {c: [] for c in commands}
    for r in range(warmup + runs):
        for k in range(len(commands)):
            c = commands[(r + k) % len(commands)]
            start = time.perf_counter()
            p = subprocess.run(c if shell else shlex.split(c), shell=shell,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if p.returncode != 0:
                sys.exit(f"{c}: exit status {p.returncode}")
            if r >= warmup:
                times[c].append(elapsed)
    with open(out, "w") as f:
        json.dump({"results": [{"command": c, "times": times[c]} for c in commands]}, f)


if __name__ == "__main__":
    main()
