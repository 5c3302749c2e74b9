#!/usr/bin/env python3
"""Dataset benchmark of the SQL engine back-end: rows per second that cvnsrvr serves as JSON
(GET /databases/<db>/Rows/data) for a 100,000-row table in a database of the embedded SQL engine (engine type 0,
made with hlvsql in the server's engine folder while the server runs) against the same rows in SQLite read through
the SQLite ODBC driver (engine type 2), served by the same server in the same run. Prints the rows per second of
both and their ratio.

Usage: bench/datasets/hlv.py [--rows N] [--rounds N] [--build-dir DIR]
The build directory (default build/release, else build/test) must hold cvnsrvr and hlvsql. The two databases are
read in alternating rounds; the medians are compared.
"""

import argparse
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
ENGINE_USER_SECRET = "bench-engine-pw"
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]
QUERY = 'SELECT "ID", "Name", "Amount", "Active" FROM "Rows" ORDER BY "ID"'
BATCH = 500


def pick_build_dir(wanted):
    for folder in ([wanted] if wanted else [os.path.join(ROOT, "build", "release"), os.path.join(ROOT, "build", "test")]):
        if os.path.exists(os.path.join(folder, "cvnsrvr")) and os.path.exists(os.path.join(folder, "hlvsql")):
            return os.path.abspath(folder)
    sys.exit("no build with cvnsrvr and hlvsql (make build, or --build-dir)")


def hlvsql(binary, config, script):
    result = subprocess.run([binary, "--run", "--config", config, "--user", "Administrator"], input=script.encode(),
                            capture_output=True, timeout=3600)
    if result.returncode != 0:
        raise RuntimeError(result.stdout.decode()[-2000:] + result.stderr.decode()[-2000:])


def make_data(folder, engine, rows, binary):
    data = [(i, "Row %d" % i, i / 100.0, i % 2) for i in range(1, rows + 1)]
    path = os.path.join(folder, "hlvdata")
    os.mkdir(path)
    hlvsql(binary, engine, "CREATE DATABASE Bench PATH '%s';\nCREATE USER \"bench\" PASSWORD '%s';\n"
           "GRANT ALL PRIVILEGES ON DATABASE Bench TO \"bench\";\n" % (path, ENGINE_USER_SECRET))
    lines = ['.database Bench',
             'CREATE TABLE "Rows" ("ID" INTEGER NOT NULL PRIMARY KEY, "Name" VARCHAR(40), "Amount" FLOAT, '
             '"Active" INTEGER)']
    # Multi-row inserts, each one statement.
    for start in range(0, rows, BATCH):
        values = ", ".join("(%d, '%s', %r, %d)" % row for row in data[start:start + BATCH])
        lines.append('INSERT INTO "Rows" VALUES ' + values)
    hlvsql(binary, engine, lines[0] + "\n" + ";\n".join(lines[1:]) + ";\n")
    sqlite_file = os.path.join(folder, "rows.db")
    with sqlite3.connect(sqlite_file) as connection:
        connection.execute('CREATE TABLE "Rows" ("ID" integer PRIMARY KEY, "Name" varchar(40), "Amount" float, '
                           '"Active" integer)')
        connection.executemany('INSERT INTO "Rows" VALUES (?, ?, ?, ?)', data)
    connection.close()
    return sqlite_file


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

    folder = tempfile.mkdtemp(prefix="cvn-bench-hlv.")
    server = None
    try:
        server = CvnServer(folder, {"Database Directory": "db", "Log Directory": "logs", "IP Address": "127.0.0.1",
                                    "Default Administrator Password": PASSWORD})
        engine = os.path.join(folder, "db", "SQLEngine")
        sqlite_file = make_data(folder, engine, options.rows, os.path.join(build_dir, "hlvsql"))
        _, _, headers, _ = server.request("POST", "/authentication?method=authenticate",
                                          json.dumps({"User": "Administrator", "Password": PASSWORD}))
        cookie = session_cookie(headers)

        def admin(method, body):
            status, _, _, data = server.request("POST", "/administration?method=" + method, json.dumps(body),
                                                cookie=cookie)
            if status != 200:
                raise RuntimeError("%s failed: %s" % (method, data.decode()))

        for name, engine_type, properties in (
                ("Halvex", 0, {"DatabaseName": "Bench", "LoginUser": "bench", "LoginPassword": ENGINE_USER_SECRET}),
                ("SQLite", 2, {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER, sqlite_file)})):
            admin("adddatabase", {"Name": name, "Description": "", "EngineType": engine_type,
                                  "Properties": properties})
            admin("adddataset", {"Database": name, "Name": "Rows", "Description": "", "LocalizeDateTimes": False})
            admin("adddatasetcommand", {"Database": name, "DataSet": "Rows", "Name": "Select", "Description": "",
                                        "SQL": QUERY, "Logged": False})
        timings = {"Halvex": [], "SQLite": []}
        answers = {}
        for _ in range(options.rounds):
            for name in timings:
                started = time.perf_counter()
                status, _, _, body = server.request("GET", "/databases/%s/Rows/data" % name, cookie=cookie)
                timings[name].append(time.perf_counter() - started)
                if status != 200:
                    raise RuntimeError("%s: %s" % (name, body[:300]))
                answers[name] = json.loads(body)["Rows"]
        if answers["Halvex"] != answers["SQLite"]:
            raise RuntimeError("the two answers differ")
        hlv_rate = options.rows / statistics.median(timings["Halvex"])
        sqlite_rate = options.rows / statistics.median(timings["SQLite"])
        print("build: %s" % build_dir)
        print("rows: %d, rounds: %d" % (options.rows, options.rounds))
        print("SQL engine (engine 0):  %10.0f rows/s" % hlv_rate)
        print("SQLite ODBC (engine 2): %10.0f rows/s" % sqlite_rate)
        print("SQL engine / SQLite ODBC: %.2f" % (hlv_rate / sqlite_rate))
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
