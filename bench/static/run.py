#!/usr/bin/env python3
"""Static-file benchmark: wrk against our HTTP server twice (the HTTP layer alone, in the release build of the test
fixture, and the full cvnsrvr with its web server component, started from an INI file) and against nginx, all serving
the same folder on loopback with keep-alive connections, for a 1 KiB and a 1 MiB file. Prints requests per second of
each and the ratios to nginx (target: at least 0.8 of nginx on both files).

Usage: bench/static/run.py [--duration SECONDS] [--rounds N] [--connections N] [--threads N] [--no-build]
Each server is measured in alternating rounds; the medians are compared.
Needs wrk and nginx: scripts/install-deps bench.
"""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchutil import build, wrk, wrk_arguments  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(ROOT, "build", "release", "cvn_test_httpserver")
CVNSRVR = os.path.join(ROOT, "build", "release", "cvnsrvr")
FILES = [("1 KiB", "small.bin", 1024), ("1 MiB", "large.bin", 1024 * 1024)]
TARGET = 0.8

NGINX_CONF = """
user root;
worker_processes auto;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 30;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        root {www};
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server on port %d did not come up" % port)


def main():
    parser = wrk_arguments()
    args = parser.parse_args()

    for tool in ("wrk", "nginx"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("%s is missing: run scripts/install-deps bench" % tool)
    build(args)

    work = tempfile.mkdtemp(prefix="cvn-bench-static.")
    os.chmod(work, 0o755)
    www = os.path.join(work, "www")
    os.mkdir(www)
    for _, name, size in FILES:
        with open(os.path.join(www, name), "wb") as f:
            f.write(os.urandom(size))

    ours = full = nginx = None
    try:
        ours = subprocess.Popen([SERVER, www, "--timeout", "30"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        our_port = int(ours.stdout.readline())
        # The full server: its INI file beside the content, both logs off as nginx's access log is.
        ini = os.path.join(work, "cvnsrvr.ini")
        with open(ini, "w") as f:
            f.write("[Server]\nContent Directory=www\nIP Address=127.0.0.1\nTimeout=30\nLogging=0\n"
                    "Request Logging=0\nWarn Default Password=0\n")
        full = subprocess.Popen([CVNSRVR, "-ini=" + ini, "-port=0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        full_port = None
        for line in full.stdout:
            match = re.match(r"Listening on port (\d+)", line)
            if match:
                full_port = int(match.group(1))
            if line.startswith("Press <Enter>"):
                break
        if full_port is None:
            raise RuntimeError("cvnsrvr did not start")
        nginx_port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=work, port=nginx_port, www=www))
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_for_port(nginx_port)

        print("wrk: %d connections, %d threads, %d rounds of %d s, %d CPUs" %
              (args.connections, args.threads, args.rounds, args.duration, os.cpu_count() or 0))
        servers = [("http", our_port), ("cvnsrvr", full_port), ("nginx", nginx_port)]
        results = []
        for label, name, _ in FILES:
            urls = [(server, "http://127.0.0.1:%d/%s" % (port, name)) for server, port in servers]
            # A short warm-up of each, then alternating measured runs (the machine's load drifts; alternating
            # exposes every server to the same drift), of which the median counts.
            for _, url in urls:
                wrk(url, args, 2)
            rates = {server: [] for server, _ in servers}
            for _ in range(args.rounds):
                for server, url in urls:
                    rates[server].append(wrk(url, args, args.duration))
            print("  %s runs: %s" % (label, ", ".join("%s %s" % (server, " ".join("%.0f" % r for r in rates[server]))
                                                       for server, _ in servers)))
            results.append((label, {server: statistics.median(rates[server]) for server, _ in servers}))

        print("%-6s %12s %12s %12s %8s %8s" % ("file", "http req/s", "cvnsrvr", "nginx", "http", "cvnsrvr"))
        ok = True
        for label, median in results:
            ratio = median["http"] / median["nginx"] if median["nginx"] else 0.0
            full_ratio = median["cvnsrvr"] / median["nginx"] if median["nginx"] else 0.0
            ok = ok and ratio >= TARGET and full_ratio >= TARGET
            print("%-6s %12.0f %12.0f %12.0f %8.2f %8.2f" % (label, median["http"], median["cvnsrvr"],
                                                           median["nginx"], ratio, full_ratio))
        print("ratios to nginx; target %.1f: %s" % (TARGET, "met" if ok else "NOT met"))
    finally:
        for process in (ours, full):
            if process is not None:
                try:
                    process.stdin.write("\n")
                    process.stdin.flush()
                    process.wait(timeout=30)
                except Exception:
                    process.kill()
        if nginx is not None:
            nginx.terminate()
            try:
                nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                nginx.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
