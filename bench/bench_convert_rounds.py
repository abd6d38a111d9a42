#!/usr/bin/python3
"""The converter on one CPU against the converter on 8, in interleaved rounds.

Each round runs the conversion once pinned to one CPU and once pinned to a
set of CPUs (for every program given, one after the other), so that a change
in the machine's load touches both alike; the figures are the medians of the
rounds and the speed-up is the ratio of the medians.  Every run is timed from
its start to its end (posix_spawn to waitpid), the output removed before it.
The output bytes (a SHA-256 of them, read a megabyte at a time, so that
the check allocates little between runs), standard output and standard
error of every run are compared with those of the first program's first
one-CPU run.

    bench_convert_rounds.py --command-file F [--rounds 15] [--one 0]
        [--many 0-7] PROGRAM [PROGRAM...]

A second program (an older build, say) is measured in the same rounds as the
first, so that the two can be compared at the same load.
"""

import argparse
import hashlib
import os
import statistics
import sys
import tempfile
import time


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def run(program, command_file, out, cpus, work):
    """One conversion pinned to cpus: (seconds, output digest, stdout, stderr)."""
    if os.path.exists(out):
        os.unlink(out)
    paths = [os.path.join(work, n) for n in ("stdout", "stderr")]
    fds = [os.open(p, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) for p in paths]
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(program, [program, "-f", command_file, "-o", out], os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, fds[0], 1),
                                           (os.POSIX_SPAWN_DUP2, fds[1], 2)])
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.sched_setaffinity(0, before)
        for fd in fds:
            os.close(fd)
    if status != 0:
        sys.exit("bench_convert_rounds: %s ended with status %d" % (program, status))
    streams = []
    for p in paths:
        with open(p, "rb") as f:
            streams.append(f.read())
    digest = hashlib.sha256()
    with open(out, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return seconds, digest.digest(), streams[0], streams[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--command-file", required=True)
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--one", default="0", help="the CPU of the one-CPU runs")
    ap.add_argument("--many", default="0-7", help="the CPUs of the many-CPU runs")
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    one, many = cpu_list(args.one), cpu_list(args.many)
    times = {(p, n): [] for p in args.programs for n in ("one", "many")}
    reference = None
    with tempfile.TemporaryDirectory(prefix="gcrounds.") as work:
        out = os.path.join(work, "out.v5d")
        for _ in range(args.rounds):
            for p in args.programs:
                for label, cpus in (("one", one), ("many", many)):
                    seconds, data, so, se = run(p, args.command_file, out, cpus, work)
                    if reference is None:
                        reference = (data, so, se)
                    elif (data, so, se) != reference:
                        sys.exit("bench_convert_rounds: %s on %s CPUs gave other bytes or streams" % (p, label))
                    times[(p, label)].append(seconds)
    print("%d rounds, 1 CPU = {%s}, %d CPUs = {%s}; output and streams identical in every run" %
          (args.rounds, args.one, len(many), args.many))
    print("%-40s %10s %10s %8s %10s" % ("program", "1 CPU ms", "N CPUs ms", "speedup", "N CPUs min"))
    for p in args.programs:
        a = statistics.median(times[(p, "one")])
        b = statistics.median(times[(p, "many")])
        print("%-40s %10.1f %10.1f %8.2f %10.1f" % (p[-40:], a * 1e3, b * 1e3, a / b, min(times[(p, "many")]) * 1e3))


if __name__ == "__main__":
    main()
