#!/usr/bin/env python3
"""Static-file benchmark of cvnsrvr (release build) against nginx, in one run on loopback, both serving the same folder
with their request logs on and without tcp_nopush:

  - 1 KiB, 64 KiB and 1 MiB files at 1, 64 and 512 keep-alive connections: requests per second and p99 latency;
  - a 64 KiB HTML page asked for with "Accept-Encoding: gzip" (nginx serves the .gz file beside it, gzip_static);
  - new connections per second (every request on a connection of its own, 1 KiB file, 64 clients);
  - peak resident memory of all server processes after the 512-connection runs.

Prints a table with the ratios (cvnsrvr / nginx for throughput, cvnsrvr / nginx for p99 and memory) and the goals:
throughput >= 1.0x and p99 <= 2x nginx at every point, memory at 512 connections <= 2x nginx's. Beside them, each
server's CPU time (user + system, all its processes) per request, the least of the rounds: a busy machine disturbs it
far less than the rates.

With --shared-cores both servers and wrk run on the same set of CPUs (by default all but two of the machine's, at
least one), as on a small host where the clients or a proxy run beside the server; nginx then has
"worker_processes auto". The 64 KiB gzip page is measured at 512 connections too, and the goals of that setup are
throughput >= 0.9x and p99 <= 2x nginx at 512 connections.

Usage: bench/static/run.py [--duration SECONDS] [--rounds N] [--threads N] [--no-build] [--only REGEX] [--best]
                           [--binary PROGRAM] [--shared-cores [CPUS]]
Each point is measured in alternating rounds; the medians (with --best: the best rounds) are compared, and with
more than one round the ratios of the best rounds are printed beside them.
Needs wrk and nginx: scripts/install-deps bench.
"""

import gzip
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
from benchutil import build, cpu_count, pinned, wrk_arguments, wrk_stats  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CVNSRVR = os.path.join(ROOT, "build", "release", "cvnsrvr")
FILES = [("1 KiB", "small.bin", 1024), ("64 KiB", "medium.bin", 64 * 1024), ("1 MiB", "large.bin", 1024 * 1024)]
CONNECTIONS = [1, 64, 512]

NGINX_CONF = """
user root;
worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 4096; }}
http {{
    access_log {dir}/nginx-access.log;
    sendfile on;
    tcp_nopush off;
    keepalive_requests 1000000;
    keepalive_timeout 30;
    gzip_static on;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    types {{ text/html html; }}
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


def process_tree(pid):
    """The pid and the pids of all its descendants."""
    pids = [pid]
    for child in os.listdir("/proc"):
        if child.isdigit():
            try:
                with open("/proc/%s/stat" % child) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    pids += process_tree(int(child))
            except OSError:
                pass
    return pids


def cpu_seconds(pids):
    """User + system time of the processes (a server and its workers), in seconds."""
    total = 0
    for one in pids:
        try:
            with open("/proc/%d/stat" % one) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    """The sum of the peak resident sizes (VmHWM) of a process and its children, in MB."""
    total = 0
    for one in process_tree(pid):
        try:
            with open("/proc/%d/status" % one) as f:
                match = re.search(r"VmHWM:\s+(\d+) kB", f.read())
            total += int(match.group(1)) if match else 0
        except OSError:
            pass
    return total / 1024.0


def main():
    parser = wrk_arguments()
    parser.set_defaults(rounds=1)
    parser.add_argument("--only", default="", help="measure only the points whose label matches this expression")
    parser.add_argument("--best", action="store_true",
                        help="compare the best round of each side (on a machine shared with other work) instead of "
                             "the medians")
    parser.add_argument("--binary", default=CVNSRVR, help="the cvnsrvr program to measure")
    parser.add_argument("--shared-cores", nargs="?", const="", default=None, metavar="CPUS",
                        help="run both servers and wrk on the same CPUs (a taskset list; by default all but two of "
                             "the machine's)")
    args = parser.parse_args()
    shared = args.shared_cores is not None
    if shared:
        if args.server_cpus or args.client_cpus:
            sys.exit("--shared-cores takes the place of --server-cpus and --client-cpus")
        cpus = args.shared_cores or "0-%d" % (max(1, (os.cpu_count() or 1) - 2) - 1)
        args.server_cpus = args.client_cpus = cpus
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
    page = ("<html><body>\n" + "".join("<p>Line %d of a compressible page, much like any other page.</p>\n" % i
                                        for i in range(1000)))[:64 * 1024 - 15] + "</body></html>\n"
    with open(os.path.join(www, "page.html"), "w") as f:
        f.write(page)
    with open(os.path.join(www, "page.html.gz"), "wb") as f:
        f.write(gzip.compress(page.encode(), 6))

    ours = nginx = None
    try:
        ini = os.path.join(work, "cvnsrvr.ini")
        with open(ini, "w") as f:
            f.write("[Server]\nContent Directory=www\nIP Address=127.0.0.1\nTimeout=30\nLogging=1\n"
                    "Request Logging=1\nLog Directory=logs\nWarn Default Password=0\nMax Num Threads=2048\n")
        ours = subprocess.Popen(pinned([args.binary, "-ini=" + ini, "-port=0"], args.server_cpus), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, cwd=work)
        our_port = None
        for line in ours.stdout:
            match = re.match(r"Listening on port (\d+)", line)
            if match:
                our_port = int(match.group(1))
            if line.startswith("Press <Enter>"):
                break
        if our_port is None:
            raise RuntimeError("cvnsrvr did not start")
        nginx_port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            # Sharing its CPUs with the client, nginx runs as it is usually set up: a worker per CPU it may use.
            workers = "auto" if shared else cpu_count(args.server_cpus)
            f.write(NGINX_CONF.format(dir=work, port=nginx_port, www=www, workers=workers))
        nginx = subprocess.Popen(pinned(["/usr/sbin/nginx", "-c", conf, "-p", work], args.server_cpus),
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_for_port(nginx_port)
        servers = [("cvnsrvr", our_port, ours.pid), ("nginx", nginx_port, nginx.pid)]
        print("wrk: %d threads, %d round(s) of %d s, %d CPUs; servers on CPUs %s, wrk on CPUs %s%s; load average %s" %
              (args.threads, args.rounds, args.duration, os.cpu_count() or 0, args.server_cpus or "all",
               args.client_cpus or "all", " (shared)" if shared else "",
               " ".join("%.1f" % x for x in os.getloadavg())))

        def measure(label, path, connections, headers=()):
            if args.only and not re.search(args.only, label):
                return None
            results = {name: [] for name, _, _ in servers}
            cpu = {name: [] for name, _, _ in servers}
            for name, port, _ in servers:  # warm-up
                wrk_stats("http://127.0.0.1:%d%s" % (port, path), 1, connections, args.threads, headers,
                          args.client_cpus)
            for _ in range(args.rounds):
                for name, port, pid in servers:
                    pids = process_tree(pid)
                    before = cpu_seconds(pids)
                    rate, p99, errors = wrk_stats("http://127.0.0.1:%d%s" % (port, path), args.duration,
                                                  connections, args.threads, headers, args.client_cpus)
                    used = cpu_seconds(pids) - before
                    if errors:
                        print("  %s %s: wrk reported %s" % (name, label, errors))
                    results[name].append((rate, p99))
                    if rate > 0:
                        cpu[name].append(used * 1e6 / (rate * args.duration))
            best = {name: (max(r for r, _ in runs), min(p for _, p in runs)) for name, runs in results.items()}
            if args.best:
                row = dict(best)
            else:
                row = {name: (statistics.median(r for r, _ in runs), statistics.median(p for _, p in runs))
                       for name, runs in results.items()}
            # The servers' CPU time per request (user + system), which other work on the machine disturbs far less
            # than the rates: the least of the rounds. Then the best rounds, printed beside the medians.
            for name in row:
                row[name] += (min(cpu[name]) if cpu[name] else 0.0,) + best[name]
            return label, row

        rows = []

        def add(row):
            if row is not None:
                rows.append(row)
                print("  " + format_row(*row), flush=True)

        for label, name, _ in FILES:
            for connections in CONNECTIONS:
                add(measure("%s c=%d" % (label, connections), "/" + name, connections))
        rss = {name: peak_rss_mb(pid) for name, _, pid in servers}
        add(measure("gzip 64 KiB c=64", "/page.html", 64, ["Accept-Encoding: gzip"]))
        add(measure("gzip 64 KiB c=512", "/page.html", 512, ["Accept-Encoding: gzip"]))
        add(measure("new conn/s c=64", "/small.bin", 64, ["Connection: close"]))

        print()
        print("%-18s %11s %11s %7s %10s %10s %7s %8s %8s %6s %7s %7s" % (
            "point", "cvnsrvr/s", "nginx/s", "ratio", "p99 ms", "nginx p99", "p99 x", "us/req", "nginx", "cpu x",
            "best", "bestp99"))
        ok = True
        for label, row in rows:
            print(format_row(label, row))
            ours_rate, ours_p99 = row["cvnsrvr"][:2]
            nginx_rate, nginx_p99 = row["nginx"][:2]
            if not shared:
                ok = ok and ours_rate >= nginx_rate and ours_p99 <= 2 * max(nginx_p99, 0.05)
            elif label.endswith("c=512"):
                ok = ok and ours_rate >= 0.9 * nginx_rate and ours_p99 <= 2 * max(nginx_p99, 0.05)
        ratio = rss["cvnsrvr"] / rss["nginx"] if rss["nginx"] else float("inf")
        print("peak RSS after 512 connections: cvnsrvr %.1f MB, nginx %.1f MB (%.2fx)" %
              (rss["cvnsrvr"], rss["nginx"], ratio))
        ok = ok and ratio <= 2.0
        if shared:
            print("goals on shared CPUs (throughput >= 0.9x and p99 <= 2x at 512 connections, RSS <= 2x): %s" %
                  ("met" if ok else "NOT met"))
        else:
            print("goals (throughput >= 1.0x, p99 <= 2x, RSS <= 2x): %s" % ("met" if ok else "NOT met"))
    finally:
        if ours is not None:
            try:
                ours.stdin.write("\n")
                ours.stdin.flush()
                ours.wait(timeout=30)
            except Exception:
                ours.kill()
        if nginx is not None:
            nginx.terminate()
            try:
                nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                nginx.kill()
        shutil.rmtree(work, ignore_errors=True)


def format_row(label, row):
    def quotient(a, b):
        return a / b if b else 0.0

    ours_rate, ours_p99, ours_cpu, ours_best_rate, ours_best_p99 = row["cvnsrvr"]
    nginx_rate, nginx_p99, nginx_cpu, nginx_best_rate, nginx_best_p99 = row["nginx"]
    return "%-18s %11.0f %11.0f %7.2f %10.2f %10.2f %7.2f %8.1f %8.1f %6.2f %7.2f %7.2f" % (
        label, ours_rate, nginx_rate, quotient(ours_rate, nginx_rate), ours_p99, nginx_p99,
        quotient(ours_p99, nginx_p99), ours_cpu, nginx_cpu, quotient(ours_cpu, nginx_cpu),
        quotient(ours_best_rate, nginx_best_rate), quotient(ours_best_p99, nginx_best_p99))


if __name__ == "__main__":
    main()
