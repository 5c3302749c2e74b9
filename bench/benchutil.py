"""What the wrk benchmarks share: their common arguments and one wrk run that returns requests per second."""

import argparse
import os
import re
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def wrk_arguments(description=None):
    """An argument parser with the options every wrk benchmark takes."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--no-build", action="store_true")
    # On a shared machine the servers and the load generator are pinned to CPUs of their own (taskset lists such as
    # "0-3"); empty: not pinned.
    parser.add_argument("--server-cpus", default="")
    parser.add_argument("--client-cpus", default="")
    return parser


def pinned(command, cpus):
    """The command run on the CPUs listed (taskset form), or as it is when none are."""
    return ["taskset", "-c", cpus] + command if cpus else command


def cpu_count(cpus):
    """How many CPUs a taskset list names (all of the machine's when it is empty)."""
    if not cpus:
        return os.cpu_count() or 1
    count = 0
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


def wrk(url, args, duration, script=None):
    """Requests per second that wrk measured against url (keep-alive connections, args.threads and
    args.connections); errors wrk reports are printed."""
    command = ["wrk", "-t", str(args.threads), "-c", str(args.connections), "-d", "%ds" % duration, "--latency"]
    if script:
        command += ["-s", script]
    command = pinned(command, getattr(args, "client_cpus", ""))
    out = subprocess.run(command + [url], capture_output=True, text=True, timeout=duration + 60).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if not match:
        raise RuntimeError("wrk printed no rate:\n" + out)
    if errors:
        print("  wrk reported: " + errors.group(0))
    return float(match.group(1))


def wrk_stats(url, duration, connections, threads, headers=(), cpus=""):
    """One wrk run (on the CPUs listed, if any): (requests per second, p99 latency in milliseconds, error text or
    None)."""
    command = ["wrk", "-t", str(max(1, min(threads, connections))), "-c", str(connections), "-d", "%ds" % duration,
               "--latency"]
    for header in headers:
        command += ["-H", header]
    command = pinned(command, cpus)
    out = subprocess.run(command + [url], capture_output=True, text=True, timeout=duration + 60).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if not match:
        raise RuntimeError("wrk printed no rate:\n" + out)
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\b", out, re.M)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    latency = float(p99.group(1)) * scale[p99.group(2)] if p99 else float("nan")
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    return float(match.group(1)), latency, errors.group(0) if errors else None


def build(args):
    """The optimised build, unless --no-build was given."""
    if not args.no_build:
        subprocess.run(["make", "-C", ROOT, "build"], check=True, stdout=subprocess.DEVNULL)


def kernel_times(program, arguments, prefix, timeout=None):
    """{kernel: (milliseconds, check)} of one run of an engine bench program in a fresh directory. The program
    takes the directory as its second argument (after the engine) and prints "name kernel milliseconds check"
    lines. With a timeout (seconds) a run that takes longer is stopped and the kernels it finished are returned."""
    with tempfile.TemporaryDirectory(prefix=prefix) as directory:
        command = [program, arguments[0], directory] + [str(a) for a in arguments[1:]]
        try:
            output = subprocess.run(command, check=True, capture_output=True, text=True, timeout=timeout).stdout
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout.decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
    results = {}
    for line in output.splitlines():
        _, kernel, milliseconds, check = line.split()
        results[kernel] = (float(milliseconds), int(check))
    return results
