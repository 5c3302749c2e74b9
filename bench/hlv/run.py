#!/usr/bin/env python3
"""SQL engine benchmark, this engine against SQLite over the same data in one run (cvn_bench_hlv from a release build
drives both). Both sides must report the same checks (rows read or changed). Prints the best time of each side in
milliseconds and the ratio SQLite time / our time (1.0 and above: at least SQLite's speed).

Two suites:
- kernels (--count rows, 100,000 by default): a bulk insert (one transaction, prepared INSERT with ?), 10,000 point
  selects by key, 100 range scans of 1,000 keys, a join of every row with a 100-row table, a grouped aggregate, 2,000
  point selects that prepare, run and free their statement each time (prepare-nocache, then prepare-cache with the
  database's statement cache on; SQLite prepares and finalizes each time in both) and a join of every row with the
  one row of the same key in a copy of the table (join-unique). SQLite: journal_mode DELETE, synchronous FULL.
- workload (--workload-count rows, 50,000 by default, and 4x as many): an ordinary workload (hlvworkload.cpp) whose
  every case does work that grows with the rows; printed with each engine's growth from 1x to 4x rows (a case
  whose cost is linear takes ~4x). SQLite: file database, journal_mode WAL, synchronous FULL, prepared statements.
  The commits case is timed by the wall clock always (its cost is the disk's syncs).

With --cpu each case is timed by the process's CPU time (user + system) instead of the wall clock: on a loaded
machine the wall clock mostly measures the wait for a core. Waits for the disk (fsync) are then counted on neither
side. With --user only the user CPU time counts: the engines' own work without the kernel's, whose clearing of memory
touched for the first time varies by several times between runs on a virtual machine whose host takes freed memory
back. A run that passes --timeout seconds is stopped: the cases it did not finish print as "-".

Usage: bench/hlv/run.py [--suite kernels|workload|all] [--count N] [--workload-count N] [--rounds N] [--no-build]
                        [--cpu | --user] [--timeout S]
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
WORKLOAD = ["insert", "insert-indexed", "group-by", "scan-range", "like", "order-by", "create-index", "index-range",
            "update-range", "update-key", "subquery", "subquery-index", "subquery-count", "subquery-exists",
            "subquery-sum", "subquery-in", "subquery-two-columns", "subquery-text-max", "subquery-distinct",
            "subquery-text-min", "subquery-avg", "join-unindexed", "in-subquery", "not-in-subquery", "group-by-text",
            "distinct-text", "exists-unindexed", "join-two-columns", "join-expression", "join-text", "join-range",
            "count-distinct", "in-literals", "join3", "commits", "commits-cpu", "delete-half"]


def best_times(suite, count, rounds, timeout):
    """{engine: {case: milliseconds}} the best of the rounds; exits when the engines' checks differ."""
    best = {"hlv": {}, "sqlite": {}}
    checks = {"hlv": {}, "sqlite": {}}
    for _ in range(rounds):
        for engine in ("hlv", "sqlite"):
            program_engine = engine if suite == "kernels" else engine + "-workload"
            for case, (milliseconds, check) in kernel_times(PROGRAM, [program_engine, count], "hlvbench-",
                                                            timeout).items():
                checks[engine][case] = check
                previous = best[engine].get(case)
                best[engine][case] = milliseconds if previous is None else min(previous, milliseconds)
    for case in checks["hlv"]:
        if case in checks["sqlite"] and checks["hlv"][case] != checks["sqlite"][case]:
            sys.exit("%s at %d rows: this engine counted %s, SQLite %s" % (case, count, checks["hlv"][case],
                                                                           checks["sqlite"][case]))
    return best


def cell(value, form):
    return form % value if value is not None else "%*s" % (len(form % 0), "-")


def ratio(ours, theirs):
    return theirs / ours if ours and theirs is not None else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--suite", choices=["kernels", "workload", "all"], default="all")
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--workload-count", type=int, default=50000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds a run may take")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--cpu", action="store_true", help="time by CPU time instead of the wall clock")
    parser.add_argument("--user", action="store_true", help="time by user CPU time alone")
    args = parser.parse_args()
    if args.user:
        os.environ["CVN_BENCH_CPU"] = "user"
    elif args.cpu:
        os.environ["CVN_BENCH_CPU"] = "1"
    if not args.no_build:
        subprocess.run(["make", "-C", ROOT, "build"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(PROGRAM):
        sys.exit("cvn_bench_hlv was not built: install SQLite's library with scripts/install-deps bench")
    clock = "user CPU time" if args.user else "CPU time" if args.cpu else "wall clock"

    if args.suite in ("kernels", "all"):
        best = best_times("kernels", args.count, args.rounds, args.timeout)
        print("kernels: %d rows, best of %d round(s), %s" % (args.count, args.rounds, clock))
        print("%-16s %12s %12s %8s" % ("kernel", "hlv ms", "SQLite ms", "ratio"))
        for kernel in KERNELS:
            ours, theirs = best["hlv"].get(kernel), best["sqlite"].get(kernel)
            print("%-16s %12s %12s %8s" % (kernel, cell(ours, "%12.1f"), cell(theirs, "%12.1f"),
                                           cell(ratio(ours, theirs), "%8.2f")))

    if args.suite in ("workload", "all"):
        small = best_times("workload", args.workload_count, args.rounds, args.timeout)
        large = best_times("workload", args.workload_count * 4, args.rounds, args.timeout)
        print("workload: %d and %d rows, best of %d round(s), %s (commits: wall clock)" %
              (args.workload_count, args.workload_count * 4, args.rounds, clock))
        print("%-16s %10s %10s %7s %10s %10s %7s %8s %8s" % ("case", "hlv ms", "SQLite ms", "ratio", "hlv 4x",
                                                              "SQLite 4x", "ratio", "growth", "SQLite"))
        for case in WORKLOAD:
            ours, theirs = small["hlv"].get(case), small["sqlite"].get(case)
            ours4, theirs4 = large["hlv"].get(case), large["sqlite"].get(case)
            print("%-16s %10s %10s %7s %10s %10s %7s %8s %8s" % (
                case, cell(ours, "%10.2f"), cell(theirs, "%10.2f"), cell(ratio(ours, theirs), "%7.3f"),
                cell(ours4, "%10.2f"), cell(theirs4, "%10.2f"), cell(ratio(ours4, theirs4), "%7.3f"),
                cell(ratio(ours, ours4), "%8.1f"), cell(ratio(theirs, theirs4), "%8.1f")))


if __name__ == "__main__":
    main()
