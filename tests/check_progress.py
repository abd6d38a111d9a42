#!/usr/bin/env python3
"""The converter's progress line on a terminal, through a pseudo-terminal.

  check_progress.py --program PATH

Runs conversions of many small datasets with standard error (and in one run
standard output as well) on a pseudo-terminal, and checks that
  - everything written besides the progress line is what the same run
    writes without a terminal, in the same order, and the file is the same;
  - every drawing of the line starts by erasing the one before, the line is
    erased before any other output (a library message, the ERROR line) and
    at the end, so that the terminal holds exactly the other output;
  - the line tells datasets done of all, MB read, MB/s and the time left,
    and is drawn no more than ten times a second.
Prints "N passed, N failed".
"""
import argparse
import os
import pty
import re
import subprocess
import sys
import tempfile
import time

ERASE = b"\r\x1b[K"
LINE = re.compile(rb"^gridcube: (\d+)/(\d+) datasets, \d+\.\d MB read, \d+\.\d MB/s, (\d+:\d\d|--:--) left$")


def write_dataset(d, datasets, fault):
    """A command file of `datasets` datasets of 40 x 40 x 3 levels; fault:
    None, "refused" (one dataset with a time index beyond numtimes) or
    "missing" (a level file of the last dataset missing)."""
    numtimes = datasets
    level = ("\n".join(" ".join("%.4f" % ((r * 40 + c) * 0.37) for c in range(40)) for r in range(40))
             + "\n").encode()
    with open(os.path.join(d, "l.txt"), "wb") as f:
        f.write(level)
    cmd = ["$HEADER", "numtimes: %d" % numtimes, "numvars: 1", "rows: 40", "columns: 40",
           "latitude_spacing: 1", "longitude_spacing: 1", "height_spacing: 1", "$ENDHEADER"]
    for t in range(1, datasets + 1):
        cmd += ["$DATA", "time: %d" % t, "var: 1", "name: T", "levels: 3", "timestamp: %d" % ((t // 60) * 10000 + (t % 60) * 100)]
        names = ["l.txt", "l.txt", "l.txt"]
        if fault == "missing" and t == datasets:
            names[2] = "absent.txt"
        cmd += ["file: " + n for n in names]
        cmd.append("$ENDDATA")
    if fault == "refused":
        cmd += ["$DATA", "time: %d" % (numtimes + 1), "var: 1", "name: T", "levels: 3",
                "file: l.txt", "file: l.txt", "file: l.txt", "$ENDDATA"]
        cmd += ["$DATA", "time: 1", "var: 1", "name: T", "levels: 3",
                "file: l.txt", "file: l.txt", "file: l.txt", "$ENDDATA"]
    with open(os.path.join(d, "cmd"), "w") as f:
        f.write("\n".join(cmd) + "\n")


def run_plain(program, d):
    p = subprocess.run([program, "-f", "cmd", "-o", "plain.v5d"], cwd=d, stdin=subprocess.DEVNULL,
                       capture_output=True)
    with open(os.path.join(d, "plain.v5d"), "rb") as f:
        return p.returncode, p.stdout, p.stderr, f.read()


def run_on_terminal(program, d, stdout_too):
    """Standard error (and standard output with stdout_too) on a pty."""
    master, slave = pty.openpty()
    start = time.monotonic()
    p = subprocess.Popen([program, "-f", "cmd", "-o", "tty.v5d"], cwd=d, stdin=subprocess.DEVNULL,
                         stdout=slave if stdout_too else subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        seen += chunk
    out = b"" if stdout_too else p.stdout.read()
    status = p.wait()
    elapsed = time.monotonic() - start
    os.close(master)
    with open(os.path.join(d, "tty.v5d"), "rb") as f:
        return status, out, seen, f.read(), elapsed


def check(program, datasets, fault, stdout_too):
    problems = []
    with tempfile.TemporaryDirectory(prefix="gridcube-progress-") as d:
        write_dataset(d, datasets, fault)
        status0, out0, err0, file0 = run_plain(program, d)
        status, out, seen, data, elapsed = run_on_terminal(program, d, stdout_too)
    if status != status0:
        problems.append("status %d on a terminal, %d without" % (status, status0))
    if data != file0:
        problems.append("the file differs on a terminal")
    # The terminal turns each line feed into a carriage return and a line feed.
    seen = seen.replace(b"\r\n", b"\n")
    pieces = seen.split(ERASE)
    # Before the first erasing: what comes before loading (the echo lines).
    if b"datasets," in pieces[0]:
        problems.append("a progress line drawn without erasing first: %r" % pieces[0][-80:])
    draws = 0
    other = pieces[0]
    for i, piece in enumerate(pieces[1:], 1):
        m = re.match(rb"^(gridcube: [^\n]*? left)(.*)$", piece, re.S)
        if m:
            draws += 1
            if not LINE.match(m.group(1)):
                problems.append("a progress line of an unknown form: %r" % m.group(1))
            elif int(LINE.match(m.group(1)).group(2)) != datasets + (2 if fault == "refused" else 0):
                problems.append("the line counts %s datasets" % LINE.match(m.group(1)).group(2))
            if m.group(2):
                problems.append("output after the progress line without erasing it: %r" % m.group(2)[:60])
        else:
            other += piece
    if draws == 0:
        problems.append("no progress line was drawn")
    if re.match(rb"^gridcube: .* left$", pieces[-1]):
        problems.append("the progress line was left on the terminal at the end")
    expected = (out0 + err0) if stdout_too else err0
    if other != expected:
        problems.append("the terminal shows %r besides the line, expected %r" % (other[-200:], expected[-200:]))
    if not stdout_too and out != out0:
        problems.append("standard output differs: %r vs %r" % (out[-120:], out0[-120:]))
    if draws > 10 * elapsed + 2:
        problems.append("%d drawings in %.2f s: more than ten a second" % (draws, elapsed))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    a = ap.parse_args()
    passed = failed = 0
    for datasets, fault, stdout_too in ((400, None, False), (400, None, True), (300, "refused", True),
                                        (300, "missing", False), (300, "missing", True), (1, None, False)):
        label = "%d datasets, %s, standard output %s" % (datasets, fault or "no fault",
                                                          "on the terminal too" if stdout_too else "a pipe")
        problems = check(a.program, datasets, fault, stdout_too)
        if problems:
            failed += 1
            print("FAIL %s\n  %s" % (label, "\n  ".join(problems)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
