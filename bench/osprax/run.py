#!/usr/bin/env python3
"""ISAM engine benchmark: keyed inserts (in transactions), seeks by key (in another random order), a scan in key
order, and a filtered scan in key order that one row in 1000 passes (the ISAM engine reads the view of an active
filter; Berkeley DB tests every key), over a table of COUNT records with an integer primary key, against Berkeley DB's
B-tree on the same keys in the same run (cvn_bench_osprax from a release build drives both). Prints the best time of
each side in milliseconds and the speed ratio Berkeley DB time / ISAM time (1.0 and above: at least as fast as
Berkeley DB). Both sides must report the same record counts.

With --cache-mb N both engines get N megabytes of cache (the ISAM engine half for index pages, half for records);
without it the ISAM engine keeps its default cache limits and Berkeley DB gets 64 MB.

Usage: bench/osprax/run.py [--count N] [--batch N] [--rounds N] [--cache-mb N] [--no-build]
Needs Berkeley DB (libdb5.3-dev): scripts/install-deps bench.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchutil import kernel_times  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(ROOT, "build", "release", "cvn_bench_osprax")
KERNELS = ["insert", "seek", "scan", "filter"]
# The rows the filtered scan passes: one in FILTER_STEP.
FILTER_STEP = 1000


def run(engine, count, batch, cache_mb):
    """{kernel: (milliseconds, check)} of one run in a fresh directory."""
    return kernel_times(PROGRAM, [engine, count, batch, cache_mb], "ospraxbench-")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cache-mb", type=int, default=0)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["make", "-C", ROOT, "build"], check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(PROGRAM):
        sys.exit("cvn_bench_osprax was not built: install Berkeley DB with scripts/install-deps bench")

    best = {"osprax": {}, "bdb": {}}
    for _ in range(args.rounds):
        for engine in ("osprax", "bdb"):
            for kernel, (milliseconds, check) in run(engine, args.count, args.batch, args.cache_mb).items():
                expected = args.count // FILTER_STEP if kernel == "filter" else args.count
                if check != expected:
                    sys.exit("%s %s reported %d records of %d" % (engine, kernel, check, expected))
                previous = best[engine].get(kernel)
                best[engine][kernel] = milliseconds if previous is None else min(previous, milliseconds)

    cache = "%d MB cache each" % args.cache_mb if args.cache_mb > 0 else "default caches"
    print("%d records, transactions of %d, %s, best of %d round(s)" % (args.count, args.batch, cache, args.rounds))
    print("%-8s %12s %12s %8s" % ("kernel", "ISAM ms", "BDB ms", "ratio"))
    for kernel in KERNELS:
        ours = best["osprax"][kernel]
        theirs = best["bdb"][kernel]
        print("%-8s %12.1f %12.1f %8.2f" % (kernel, ours, theirs, theirs / ours if ours > 0 else 0.0))


if __name__ == "__main__":
    main()
