#!/usr/bin/env python3
"""SQL engine benchmark: a bulk insert of COUNT rows (one transaction, prepared INSERT with ?), 10,000 point selects
by key, 100 range scans of 1,000 keys, a join of every row with a 100-row table, a grouped aggregate and 2,000
point selects that prepare, run and free their statement each time (prepare-nocache, then prepare-cache with the
database's statement cache on; SQLite prepares and finalizes each time in both) and a join of every row with the
one row of the same key in a copy of the table (join-unique), on this
engine and on SQLite (journal_mode DELETE, synchronous FULL, as this engine syncs its commits) over the same data in
one run (cvn_bench_hlv from a release build drives both). Prints the best time of each side in milliseconds and the
ratio SQLite time / our time (1.0 and above: at least SQLite's speed). Both sides must report the same row counts.

With --cpu each kernel is timed by the process's CPU time (user + system) instead of the wall clock: on a loaded
machine the wall clock mostly measures the wait for a core. Waits for the disk (fsync) are then counted on neither
side.

Usage: bench/hlv/run.py [--count N] [--rounds N] [--no-build] [--cpu]
Needs SQLite's C library (libsqlite3-dev): scripts/install-deps bench.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchutil import kernel_times  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(ROOT, "build", "release", "cvn_bench_hlv")
KERNELS = ["insert", "point", "range", "join", "aggregate", "prepare-nocache", "prepare-cache", "join-unique"]


def run(engine, count):
    """{kernel: (milliseconds, check)} of one run in a fresh directory."""
    return kernel_times(PROGRAM, [engine, count], "hlvbench-")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--cpu", action="store_true", help="time by CPU time instead of the wall clock")
    args = parser.parse_args()
    if args.cpu:
        os.environ["CVN_BENCH_CPU"] = "1"
    if not args.no_build:
        subprocess.run(["make", "-C", ROOT, "build"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(PROGRAM):
        sys.exit("cvn_bench_hlv was not built: install SQLite's library with scripts/install-deps bench")

    best = {"hlv": {}, "sqlite": {}}
    checks = {"hlv": {}, "sqlite": {}}
    for _ in range(args.rounds):
        for engine in ("hlv", "sqlite"):
            for kernel, (milliseconds, check) in run(engine, args.count).items():
                checks[engine][kernel] = check
                previous = best[engine].get(kernel)
                best[engine][kernel] = milliseconds if previous is None else min(previous, milliseconds)
    for kernel in KERNELS:
        if checks["hlv"].get(kernel) != checks["sqlite"].get(kernel):
            sys.exit("%s: this engine counted %s rows, SQLite %s" % (kernel, checks["hlv"].get(kernel),
                                                                    checks["sqlite"].get(kernel)))

    print("%d rows, best of %d round(s), %s" % (args.count, args.rounds, "CPU time" if args.cpu else "wall clock"))
    print("%-10s %12s %12s %8s" % ("kernel", "hlv ms", "SQLite ms", "ratio"))
    for kernel in KERNELS:
        ours = best["hlv"][kernel]
        theirs = best["sqlite"][kernel]
        print("%-10s %12.1f %12.1f %8.2f" % (kernel, ours, theirs, theirs / ours if ours > 0 else 0.0))


if __name__ == "__main__":
    main()
