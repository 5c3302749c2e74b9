#!/usr/bin/env python3
"""Dataset benchmark: rows per second that cvnsrvr serves as JSON (GET /databases/Bench/Rows/data) for a
100,000-row PostgreSQL table read through the PostgreSQL ODBC driver, against psql's own JSON output of the same
query (json_agg) from the same server in the same run. Prints the rows per second of both, their ratio and the
server's peak resident memory (--rows 1000000 for the large case).

Usage: bench/datasets/run.py [--rows N] [--rounds N] [--no-build] [--declare-fetch]
The release build of cvnsrvr (make build) is used; a PostgreSQL server is started in a temporary folder on a Unix
socket and removed at the end. The two are measured in alternating rounds; the medians are compared.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(ROOT, "build", "release")
# CVN_BENCH_BUILD_DIR measures the cvnsrvr of another build folder (a before/after comparison without rebuilding).
os.environ["CVN_BUILD_DIR"] = os.environ.get("CVN_BENCH_BUILD_DIR", RELEASE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from cvnserver import CvnServer, session_cookie  # noqa: E402
from pgserver import PostgresServer  # noqa: E402

COLUMNS = '"ID", "Name", "Amount", "Created", "Active"'
QUERY = 'SELECT %s FROM "Rows" ORDER BY "ID"' % COLUMNS
PASSWORD = "bench-admin-secret"


def build():
    subprocess.run(["make", "-C", ROOT, "build"], check=True)


def admin(server, cookie, method, body):
    status, _, _, data = server.request("POST", "/administration?method=" + method, json.dumps(body), cookie=cookie)
    if status != 200:
        raise RuntimeError("%s failed: %s" % (method, data.decode()))


def resident_mb(pid, field):
    """A memory figure of /proc/<pid>/status (VmRSS now, VmHWM the peak) in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_seconds(pid):
    """User + system CPU time of a process so far, in seconds (a busy machine disturbs it far less than wall time)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed(action):
    started = time.perf_counter()
    result = action()
    return time.perf_counter() - started, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--declare-fetch", action="store_true",
                        help="let the PostgreSQL driver fetch in blocks too (UseDeclareFetch); by default it reads "
                             "the whole result into its own memory before the server sees the first row")
    options = parser.parse_args()
    if not options.no_build:
        build()

    work = tempfile.mkdtemp(prefix="cvn-bench-datasets.")
    postgres = PostgresServer()
    server = None
    try:
        postgres.psql(
            'CREATE TABLE "Rows" ("ID" integer PRIMARY KEY, "Name" varchar(40) NOT NULL, "Amount" numeric(12,2), '
            '"Created" timestamp, "Active" boolean); '
            'INSERT INTO "Rows" SELECT i, \'Customer \' || i, i * 1.25, '
            'timestamp \'2024-01-01 00:00:00\' + i * interval \'1 minute\', i %% 3 = 0 '
            'FROM generate_series(1, %d) AS i; ANALYZE "Rows"' % options.rows)

        # The one keep-alive connection waits while psql runs and the answers are parsed: far longer than the
        # default idle time-out for a million rows.
        server = CvnServer(work, {"Database Directory": "db", "Logging": 0, "Request Logging": 0,
                                  "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
                                  "Max Database Write Delay": 3600, "Timeout": 600})
        status, _, headers, body = server.request(
            "POST", "/authentication?method=authenticate", json.dumps({"User": "Administrator", "Password": PASSWORD}))
        if status != 200:
            raise RuntimeError("login failed: %s" % body.decode())
        cookie = session_cookie(headers)
        connection_string = postgres.connection_string()
        if options.declare_fetch:
            connection_string += ";UseDeclareFetch=1;Fetch=1024"
        admin(server, cookie, "adddatabase", {"Name": "Bench", "Description": "", "EngineType": 2,
                                              "Properties": {"ConnectionString": connection_string}})
        admin(server, cookie, "adddataset", {"Database": "Bench", "Name": "Rows", "Description": "",
                                             "LocalizeDateTimes": False})
        admin(server, cookie, "adddatasetcommand", {"Database": "Bench", "DataSet": "Rows", "Name": "Select",
                                                    "Description": "", "SQL": QUERY, "Logged": False})

        connection = server.connection(timeout=600)

        def fetch_cvnsrvr():
            status, _, _, data = server.request("GET", "/databases/Bench/Rows/data", cookie=cookie,
                                                connection=connection)
            if status != 200:
                raise RuntimeError("rows request failed: %s" % data[:500].decode(errors="replace"))
            return data

        psql = postgres.psql_command() + ["-c", "SELECT json_agg(t) FROM (%s) AS t" % QUERY]

        def fetch_psql():
            result = subprocess.run(psql, capture_output=True, check=True)
            return result.stdout

        # Both answers hold every row once (checked outside the timing), and each side is warmed up once. The
        # server's peak resident memory is read before and after its first answer: the difference is what serving
        # the rows took.
        before = resident_mb(server.process.pid, "VmHWM")
        served = json.loads(fetch_cvnsrvr())["Rows"]
        peak = resident_mb(server.process.pid, "VmHWM")
        reference = json.loads(fetch_psql())
        if len(served) != options.rows or len(reference) != options.rows:
            raise RuntimeError("row counts differ: cvnsrvr %d, psql %d" % (len(served), len(reference)))
        if served[-1]["Name"] != reference[-1]["Name"]:
            raise RuntimeError("the last rows differ: %r / %r" % (served[-1], reference[-1]))

        cvn_times, psql_times, cvn_cpu = [], [], []
        sizes = {}
        for _ in range(options.rounds):
            cpu = cpu_seconds(server.process.pid)
            seconds, data = timed(fetch_cvnsrvr)
            cvn_cpu.append(cpu_seconds(server.process.pid) - cpu)
            cvn_times.append(seconds)
            sizes["cvnsrvr"] = len(data)
            seconds, data = timed(fetch_psql)
            psql_times.append(seconds)
            sizes["psql"] = len(data)
        connection.close()

        cvn_rate = options.rows / statistics.median(cvn_times)
        psql_rate = options.rows / statistics.median(psql_times)
        print("%d rows, %d rounds (medians)" % (options.rows, options.rounds))
        print("  cvnsrvr GET .../data : %10.0f rows/s  (%.3f s, %.1f MB of JSON)" %
              (cvn_rate, statistics.median(cvn_times), sizes["cvnsrvr"] / 1e6))
        print("  psql json_agg        : %10.0f rows/s  (%.3f s, %.1f MB of JSON)" %
              (psql_rate, statistics.median(psql_times), sizes["psql"] / 1e6))
        print("  ratio cvnsrvr / psql : %.2f" % (cvn_rate / psql_rate))
        print("  cvnsrvr CPU          : %.3f s (%.2f us per row)" %
              (statistics.median(cvn_cpu), statistics.median(cvn_cpu) * 1e6 / options.rows))
        print("  cvnsrvr peak RSS     : %.1f MB (%.1f MB before the first answer, +%.1f MB for %.1f MB of JSON)" %
              (peak, before, peak - before, sizes["cvnsrvr"] / 1e6))
    finally:
        if server is not None:
            server.stop()
        postgres.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
