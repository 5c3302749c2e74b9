#!/usr/bin/env python3
"""Dataset benchmark of the ISAM back-end: rows per second that cvnsrvr serves as JSON (GET /databases/<db>/Rows/data)
for a 100,000-row table in an ISAM database (engine type 1, made by the engine's own SQL: an IMPORT TABLE of a CSV
file) against the same rows in SQLite read through the SQLite ODBC driver (engine type 2), served by the same server in
the same run. Prints the rows per second of both and their ratio.

Usage: bench/datasets/isam.py [--rows N] [--rounds N] [--build-dir DIR]
The build directory (default build/release, else build/test) must hold cvnsrvr and cvn_test_ospraxsql. The two
databases are read in alternating rounds; the medians are compared.
"""

import argparse
import csv
import glob
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PASSWORD = "bench-admin-secret"
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]
QUERY = 'SELECT "ID", "Name", "Amount", "Active" FROM "Rows" ORDER BY "ID"'


def pick_build_dir(wanted):
    for folder in ([wanted] if wanted else [os.path.join(ROOT, "build", "release"), os.path.join(ROOT, "build", "test")]):
        if os.path.exists(os.path.join(folder, "cvnsrvr")) and os.path.exists(os.path.join(folder, "cvn_test_ospraxsql")):
            return os.path.abspath(folder)
    sys.exit("no build with cvnsrvr and cvn_test_ospraxsql (make build, or --build-dir)")


def make_data(folder, rows, runner):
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
    subprocess.run([runner, isam, script], check=True, capture_output=True)
    sqlite_file = os.path.join(folder, "rows.db")
    with sqlite3.connect(sqlite_file) as connection:
        connection.execute('CREATE TABLE "Rows" ("ID" integer PRIMARY KEY, "Name" varchar(40), "Amount" float, '
                           '"Active" integer)')
        connection.executemany('INSERT INTO "Rows" VALUES (?, ?, ?, ?)', data)
    connection.close()
    return isam, sqlite_file


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build-dir")
    options = parser.parse_args()
    build_dir = pick_build_dir(options.build_dir)
    os.environ["CVN_BUILD_DIR"] = build_dir
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from cvnserver import CvnServer, session_cookie

    folder = tempfile.mkdtemp(prefix="cvn-bench-isam.")
    server = None
    try:
        isam, sqlite_file = make_data(folder, options.rows, os.path.join(build_dir, "cvn_test_ospraxsql"))
        server = CvnServer(folder, {"Database Directory": "db", "Log Directory": "logs", "IP Address": "127.0.0.1",
                                    "Default Administrator Password": PASSWORD})
        _, _, headers, _ = server.request("POST", "/authentication?method=authenticate",
                                          json.dumps({"User": "Administrator", "Password": PASSWORD}))
        cookie = session_cookie(headers)

        def admin(method, body):
            status, _, _, data = server.request("POST", "/administration?method=" + method, json.dumps(body),
                                                cookie=cookie)
            if status != 200:
                raise RuntimeError("%s failed: %s" % (method, data.decode()))

        for name, engine, properties in (
                ("ISAM", 1, {"DatabaseName": isam}),
                ("SQLite", 2, {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER, sqlite_file)})):
            admin("adddatabase", {"Name": name, "Description": "", "EngineType": engine, "Properties": properties})
            admin("adddataset", {"Database": name, "Name": "Rows", "Description": "", "LocalizeDateTimes": False})
            admin("adddatasetcommand", {"Database": name, "DataSet": "Rows", "Name": "Select", "Description": "",
                                        "SQL": QUERY, "Logged": False})
        timings = {"ISAM": [], "SQLite": []}
        answers = {}
        for _ in range(options.rounds):
            for name in timings:
                started = time.perf_counter()
                status, _, _, body = server.request("GET", "/databases/%s/Rows/data" % name, cookie=cookie)
                timings[name].append(time.perf_counter() - started)
                if status != 200:
                    raise RuntimeError("%s: %s" % (name, body[:300]))
                answers[name] = json.loads(body)["Rows"]
        if len(answers["ISAM"]) != options.rows or [r["ID"] for r in answers["ISAM"][:3]] != [1, 2, 3]:
            raise RuntimeError("the ISAM answer is not the table's rows")
        isam_rate = options.rows / statistics.median(timings["ISAM"])
        sqlite_rate = options.rows / statistics.median(timings["SQLite"])
        print("build: %s" % build_dir)
        print("rows: %d, rounds: %d" % (options.rows, options.rounds))
        print("ISAM (engine 1):        %10.0f rows/s" % isam_rate)
        print("SQLite ODBC (engine 2): %10.0f rows/s" % sqlite_rate)
        print("ISAM / SQLite ODBC: %.2f" % (isam_rate / sqlite_rate))
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
