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

import os
import shutil
import subprocess
import tempfile

import datasetbench

ENGINE_USER_SECRET = "bench-engine-pw"
BATCH = 500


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
    return datasetbench.make_sqlite(folder, data)


def check(engine_rows, sqlite_rows):
    if engine_rows != sqlite_rows:
        raise RuntimeError("the two answers differ")


def main():
    options = datasetbench.options()
    build_dir = datasetbench.pick_build_dir(options.build_dir, "hlvsql")
    from cvnserver import CvnServer

    folder = tempfile.mkdtemp(prefix="cvn-bench-hlv.")
    server = None
    try:
        server = CvnServer(folder, datasetbench.server_settings())
        engine = os.path.join(folder, "db", "SQLEngine")
        sqlite_file = make_data(folder, engine, options.rows, os.path.join(build_dir, "hlvsql"))
        datasetbench.compare(server, build_dir, options, "Halvex", "SQL engine", 0,
                             {"DatabaseName": "Bench", "LoginUser": "bench", "LoginPassword": ENGINE_USER_SECRET},
                             sqlite_file, check)
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
