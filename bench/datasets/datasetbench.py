"""What the engine dataset benchmarks (hlv.py, isam.py) share: the build folder, the SQLite copy of the rows, and
one server run that adds an engine's database and a SQLite ODBC database, reads both in alternating rounds and prints
the medians' rows per second and their ratio."""

import argparse
import glob
import json
import os
import sqlite3
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PASSWORD = "bench-admin-secret"
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]
QUERY = 'SELECT "ID", "Name", "Amount", "Active" FROM "Rows" ORDER BY "ID"'


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build-dir")
    return parser.parse_args()


def pick_build_dir(wanted, tool):
    """The build folder (wanted, else build/release, else build/test) that holds cvnsrvr and the engine's tool; the
    server helpers of tests/e2e are imported for it."""
    for folder in ([wanted] if wanted else [os.path.join(ROOT, "build", "release"), os.path.join(ROOT, "build", "test")]):
        if os.path.exists(os.path.join(folder, "cvnsrvr")) and os.path.exists(os.path.join(folder, tool)):
            os.environ["CVN_BUILD_DIR"] = os.path.abspath(folder)
            sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
            return os.path.abspath(folder)
    sys.exit("no build with cvnsrvr and %s (make build, or --build-dir)" % tool)


def server_settings():
    return {"Database Directory": "db", "Log Directory": "logs", "IP Address": "127.0.0.1",
            "Default Administrator Password": PASSWORD}


def make_sqlite(folder, data):
    sqlite_file = os.path.join(folder, "rows.db")
    with sqlite3.connect(sqlite_file) as connection:
        connection.execute('CREATE TABLE "Rows" ("ID" integer PRIMARY KEY, "Name" varchar(40), "Amount" float, '
                           '"Active" integer)')
        connection.executemany('INSERT INTO "Rows" VALUES (?, ?, ?, ?)', data)
    connection.close()
    return sqlite_file


def compare(server, build_dir, options, name, label, engine_type, properties, sqlite_file, check):
    """Adds database `name` (engine_type, properties) and "SQLite" over sqlite_file, reads both options.rounds times
    in alternating order, hands the engine's and SQLite's rows to check(engine_rows, sqlite_rows), prints the rates."""
    from cvnserver import session_cookie
    _, _, headers, _ = server.request("POST", "/authentication?method=authenticate",
                                      json.dumps({"User": "Administrator", "Password": PASSWORD}))
    cookie = session_cookie(headers)

    def admin(method, body):
        status, _, _, data = server.request("POST", "/administration?method=" + method, json.dumps(body),
                                            cookie=cookie)
        if status != 200:
            raise RuntimeError("%s failed: %s" % (method, data.decode()))

    for database, engine, settings in (
            (name, engine_type, properties),
            ("SQLite", 2, {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER, sqlite_file)})):
        admin("adddatabase", {"Name": database, "Description": "", "EngineType": engine, "Properties": settings})
        admin("adddataset", {"Database": database, "Name": "Rows", "Description": "", "LocalizeDateTimes": False})
        admin("adddatasetcommand", {"Database": database, "DataSet": "Rows", "Name": "Select", "Description": "",
                                    "SQL": QUERY, "Logged": False})
    timings = {name: [], "SQLite": []}
    answers = {}
    for _ in range(options.rounds):
        for database in timings:
            started = time.perf_counter()
            status, _, _, body = server.request("GET", "/databases/%s/Rows/data" % database, cookie=cookie)
            timings[database].append(time.perf_counter() - started)
            if status != 200:
                raise RuntimeError("%s: %s" % (database, body[:300]))
            answers[database] = json.loads(body)["Rows"]
    check(answers[name], answers["SQLite"])
    engine_rate = options.rows / statistics.median(timings[name])
    sqlite_rate = options.rows / statistics.median(timings["SQLite"])
    print("build: %s" % build_dir)
    print("rows: %d, rounds: %d" % (options.rows, options.rounds))
    print("%-23s %10.0f rows/s" % ("%s (engine %d):" % (label, engine_type), engine_rate))
    print("SQLite ODBC (engine 2): %10.0f rows/s" % sqlite_rate)
    print("%s / SQLite ODBC: %.2f" % (label, engine_rate / sqlite_rate))
