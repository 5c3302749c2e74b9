#!/usr/bin/env python3
"""Dataset benchmark of the ISAM back-end: rows per second that cvnsrvr serves as JSON (GET /databases/<db>/Rows/data)
for a 100,000-row table in an ISAM database (engine type 1, made by the engine's own SQL: an IMPORT TABLE of a CSV
file) against the same rows in SQLite read through the SQLite ODBC driver (engine type 2), served by the same server in
the same run. Prints the rows per second of both and their ratio.

Usage: bench/datasets/isam.py [--rows N] [--rounds N] [--build-dir DIR]
The build directory (default build/release, else build/test) must hold cvnsrvr and ospsql. The two databases are
read in alternating rounds; the medians are compared.
"""

import csv
import os
import shutil
import subprocess
import tempfile

import datasetbench


def make_data(folder, rows, ospsql):
    data = [(i, "Row %d" % i, "%d.%02d" % (i // 100, i % 100), i % 2) for i in range(1, rows + 1)]
    isam = os.path.join(folder, "isam")
    os.mkdir(isam)
    with open(os.path.join(isam, "rows.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["ID", "Name", "Amount", "Active"])
        writer.writerows(data)
    script = os.path.join(folder, "make.sql")
    with open(script, "w") as f:
        f.write('CREATE TABLE "Rows" ("ID" INTEGER, "Name" VARCHAR(40), "Amount" FLOAT, "Active" INTEGER, '
                'PRIMARY KEY ("ID"));\nSTART TRANSACTION;\nIMPORT TABLE "Rows" FROM "rows.csv" WITH HEADERS;\nCOMMIT;\n')
    # One transaction: the rows reach the disk once, at the commit.
    subprocess.run([ospsql, "--database", isam, script], check=True, capture_output=True)
    return isam, datasetbench.make_sqlite(folder, data)


def main():
    options = datasetbench.options()
    build_dir = datasetbench.pick_build_dir(options.build_dir, "ospsql")
    from cvnserver import CvnServer

    folder = tempfile.mkdtemp(prefix="cvn-bench-isam.")
    server = None
    try:
        isam, sqlite_file = make_data(folder, options.rows, os.path.join(build_dir, "ospsql"))
        server = CvnServer(folder, datasetbench.server_settings())

        def check(engine_rows, sqlite_rows):
            if len(engine_rows) != options.rows or [r["ID"] for r in engine_rows[:3]] != [1, 2, 3]:
                raise RuntimeError("the ISAM answer is not the table's rows")

        datasetbench.compare(server, build_dir, options, "ISAM", "ISAM", 1, {"DatabaseName": isam}, sqlite_file, check)
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
