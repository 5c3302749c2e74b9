#!/usr/bin/env python3
"""Server-module benchmark: wrk against one cvnsrvr (release build) that serves the echo test module and a static file
of exactly the size of the module's answer, in the same run on loopback with keep-alive connections. Prints requests
per second of both and the ratio module / static file.

Every module request goes through a session (one module call per session at a time), so the requests use a pool of
sessions: each wrk thread walks through sessions of its own, many more than it has connections.

Also prints the server's CPU time per request of each (user + system time of the process over the requests of a
round), which a busy machine disturbs far less than the rates. --perf FILE records a call-graph profile of the server
(perf record, DWARF call graphs) during one more module round.

Usage: bench/module/run.py [--duration SECONDS] [--rounds N] [--connections N] [--threads N] [--sessions N]
                           [--no-build] [--binary PROGRAM] [--perf FILE]
Needs wrk: scripts/install-deps bench.
"""

import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchutil import build, pinned, wrk, wrk_arguments  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(ROOT, "build", "release")
CVNSRVR = os.path.join(RELEASE, "cvnsrvr")
MODULE = os.path.join(RELEASE, "libcvn_test_echomodule.so")
PASSWORD = "bench-admin-secret"
TARGET = "/modules/echo/bench?x=1"

# Each thread sends its requests with the cookies of its own slice of the sessions, in turn.
WRK_SCRIPT = """
local sessions = {%s}
local counter = 1
local threads = {}
function setup(thread)
   thread:set("id", #threads)
   table.insert(threads, thread)
end
function init(args)
   counter = 1
end
function request()
   local per = math.floor(#sessions / %d)
   local index = id * per + (counter %% per) + 1
   counter = counter + 1
   return wrk.format("GET", nil, {["Cookie"] = "CVNSessionID=" .. sessions[index]})
end
"""


def request(port, method, path, body=None, cookie=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {}
    if cookie:
        headers["Cookie"] = "CVNSessionID=" + cookie
    if body is not None:
        headers["Content-Type"] = "application/json"
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read()
    cookie_header = response.getheader("Set-Cookie") or ""
    connection.close()
    match = re.search(r"CVNSessionID=([^;]*)", cookie_header)
    return response.status, data, match.group(1) if match else None


def login(port):
    status, body, cookie = request(port, "POST", "/authentication?method=authenticate",
                                   json.dumps({"User": "Administrator", "Password": PASSWORD}))
    if status != 200 or not cookie:
        raise RuntimeError("login failed: %d %r" % (status, body))
    return cookie


def cpu_seconds(pid):
    """User + system CPU time of a process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measured(pid, url, args, lua):
    """(requests per second, server CPU microseconds per request) of one round."""
    before = cpu_seconds(pid)
    rate = wrk(url, args, args.duration, lua)
    used = cpu_seconds(pid) - before
    return rate, used * 1e6 / (rate * args.duration) if rate else 0.0


def main():
    parser = wrk_arguments()
    parser.add_argument("--sessions", type=int, default=512)
    parser.add_argument("--binary", default=CVNSRVR, help="the cvnsrvr program to measure")
    parser.add_argument("--perf", default="", help="record a perf profile of one more module round into this file")
    args = parser.parse_args()

    if not shutil.which("wrk"):
        sys.exit("wrk is missing: run scripts/install-deps bench")
    build(args)

    work = tempfile.mkdtemp(prefix="cvn-bench-module.")
    os.makedirs(os.path.join(work, "www"))
    os.makedirs(os.path.join(work, "modules"))
    shutil.copy(MODULE, os.path.join(work, "modules", "echo.so"))
    server = None
    try:
        ini = os.path.join(work, "cvnsrvr.ini")
        with open(ini, "w") as f:
            f.write("[Server]\nContent Directory=www\nModule Directory=modules\nDatabase Directory=db\n"
                    "IP Address=127.0.0.1\nTimeout=30\nLogging=0\nRequest Logging=0\nWarn Default Password=0\n"
                    "Default Administrator Password=%s\n" % PASSWORD)
        server = subprocess.Popen(pinned([args.binary, "-ini=" + ini, "-port=0"], args.server_cpus), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        port = None
        for line in server.stdout:
            match = re.match(r"Listening on port (\d+)", line)
            if match:
                port = int(match.group(1))
            if line.startswith("Press <Enter>"):
                break
        if port is None:
            raise RuntimeError("cvnsrvr did not start")

        admin = login(port)
        status, body, _ = request(port, "POST", "/administration?method=installmodule",
                                  json.dumps({"Name": "echo", "FileName": "/Modules/echo.so"}), admin)
        if status != 200:
            raise RuntimeError("installmodule failed: %d %r" % (status, body))
        per_thread = max(1, args.sessions // args.threads)
        sessions = [login(port) for _ in range(per_thread * args.threads)]

        # The static file: the bytes of one module answer (later answers differ only in a few digits: the counters and
        # request IDs they report).
        status, answer, _ = request(port, "GET", TARGET, cookie=sessions[0])
        if status != 200:
            raise RuntimeError("module request failed: %d %r" % (status, answer))
        with open(os.path.join(work, "www", "echo.json"), "wb") as f:
            f.write(answer)
        script = os.path.join(work, "sessions.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT % (",".join('"%s"' % s for s in sessions), args.threads))

        urls = [("module", "http://127.0.0.1:%d%s" % (port, TARGET), script),
                ("static", "http://127.0.0.1:%d/echo.json" % port, None)]
        print("wrk: %d connections, %d threads, %d sessions, %d rounds of %d s, %d CPUs, answer %d bytes; "
              "server on CPUs %s, wrk on CPUs %s; load average %s" %
              (args.connections, args.threads, len(sessions), args.rounds, args.duration, os.cpu_count() or 0,
               len(answer), args.server_cpus or "all", args.client_cpus or "all",
               " ".join("%.1f" % x for x in os.getloadavg())))
        for _, url, lua in urls:
            wrk(url, args, 2, lua)
        rates = {name: [] for name, _, _ in urls}
        costs = {name: [] for name, _, _ in urls}
        for _ in range(args.rounds):
            for name, url, lua in urls:
                rate, cost = measured(server.pid, url, args, lua)
                rates[name].append(rate)
                costs[name].append(cost)
        print("  runs: %s" % ", ".join("%s %s" % (name, " ".join("%.0f" % r for r in rates[name]))
                                       for name, _, _ in urls))
        module = statistics.median(rates["module"])
        static = statistics.median(rates["static"])
        module_cost = statistics.median(costs["module"])
        static_cost = statistics.median(costs["static"])
        print("%12s %12s %8s %14s %14s %10s" % ("module req/s", "static req/s", "ratio", "module us/req",
                                                 "static us/req", "cpu ratio"))
        print("%12.0f %12.0f %8.2f %14.1f %14.1f %10.2f" %
              (module, static, module / static if static else 0.0, module_cost, static_cost,
               static_cost / module_cost if module_cost else 0.0))
        if args.perf:
            recorder = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", "400", "-o", args.perf,
                                         "-p", str(server.pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wrk(urls[0][1], args, args.duration, urls[0][2])
            recorder.send_signal(2)
            recorder.wait(timeout=60)
    finally:
        if server is not None:
            try:
                server.stdin.write("\n")
                server.stdin.flush()
                server.wait(timeout=30)
            except Exception:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
