#!/usr/bin/env python3
"""ISAM engine benchmark: keyed work through the cursor API against Berkeley DB's B-tree and a SQLite rowid table in
the same run (cvn_bench_osprax from a release build drives all three). The ISAM engine runs twice, its tables opened
shared (as applications open them) and exclusively. Cases: inserts with sequential and with random keys, point
seeks, range scans of 100 keys, a full scan, updates in place and deletes, all in transactions of BATCH changes, then
SINGLES inserts, updates and deletes each committed on its own (wall time). Every commit is synced on every side (the
ISAM engine journals and syncs; Berkeley DB syncs its log at commit; SQLite runs WAL with synchronous=FULL); an
exclusive ISAM table outside a transaction writes its changes only when it is flushed or closed, so its autocommit
figures are not like for like.

Prints the best time of each side in milliseconds and the ratios peer time / ISAM time (1.0 and above: at least as
fast as the peer). All sides must report the same record counts.

With --cache-mb N every engine gets N megabytes of cache (the ISAM engine half for index pages, half for records);
without it the ISAM engine keeps its own cache sizes and the peers get 64 MB.

With --program PATH the cases run from another build of cvn_bench_osprax (to compare two versions of the engine
in one sitting).

Usage: bench/osprax/run.py [--count N] [--batch N] [--singles N] [--rounds N] [--cache-mb N] [--program PATH]
                           [--no-build]
       (--count 1000000 for the large run)
Needs Berkeley DB and SQLite (libdb5.3-dev, libsqlite3-dev): scripts/install-deps bench.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchutil import kernel_times  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(ROOT, "build", "release", "cvn_bench_osprax")
ENGINES = ["shared", "exclusive", "bdb", "sqlite"]
CASES = ["insert_seq", "insert_rand", "seek", "range", "scan", "filter", "update", "delete",
         "auto_insert", "auto_update", "auto_delete"]
# The filtered scan passes one key in FILTER_STEP (FilterStep in ospraxbench.cpp).
FILTER_STEP = 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--singles", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cache-mb", type=int, default=0)
    parser.add_argument("--program", default=PROGRAM)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build and args.program == PROGRAM:
        subprocess.run(["make", "-C", ROOT, "build"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(args.program):
        sys.exit("cvn_bench_osprax was not built: install Berkeley DB and SQLite with scripts/install-deps bench")

    best = {engine: {} for engine in ENGINES}
    for _ in range(args.rounds):
        for engine in ENGINES:
            times = kernel_times(args.program, [engine, args.count, args.batch, args.singles, args.cache_mb],
                                 "ospraxbench-")
            for case, (milliseconds, check) in times.items():
                expected = args.singles if case.startswith("auto_") else args.count
                if case == "filter":
                    expected = args.count // FILTER_STEP
                if check != expected:
                    sys.exit("%s %s reported %d records of %d" % (engine, case, check, expected))
                previous = best[engine].get(case)
                best[engine][case] = milliseconds if previous is None else min(previous, milliseconds)

    cache = "%d MB cache each" % args.cache_mb if args.cache_mb > 0 else "own caches, peers 64 MB"
    print("%d records, transactions of %d, %d single changes, %s, best of %d round(s)"
          % (args.count, args.batch, args.singles, cache, args.rounds))
    print("ratio = peer ms / ISAM ms (>= 1: the ISAM engine is faster)")
    print("%-12s %10s %10s %10s %10s %8s %8s %8s %8s" % ("case", "shared", "exclusive", "BDB", "SQLite",
                                                          "BDB/sh", "BDB/ex", "SQL/sh", "SQL/ex"))

    def ratio(peer, ours):
        return peer / ours if ours > 0 else 0.0

    for case in CASES:
        shared, exclusive = best["shared"][case], best["exclusive"][case]
        bdb, sqlite = best["bdb"][case], best["sqlite"][case]
        print("%-12s %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f %8.2f"
              % (case, shared, exclusive, bdb, sqlite, ratio(bdb, shared), ratio(bdb, exclusive),
                 ratio(sqlite, shared), ratio(sqlite, exclusive)))


if __name__ == "__main__":
    main()
