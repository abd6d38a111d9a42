#!/usr/bin/env python3
"""The converter gives the same results on one CPU and on many.

The converter reads level files on as many threads as the CPUs it may run
on.  This check runs the same conversions under `taskset` on one CPU and on
several and compares everything a user can see, byte for byte: standard
output, standard error, the exit status and every file left in the working
directory.

  check_threads.py --program PATH cases CASEFILE...
      every gridcube case of the case tables (their files, arguments and
      limits), whatever the tables expect; --sanitized skips the cases
      with an address-space or descriptor limit
  check_threads.py --program PATH stress [--runs N] [--seed S]
      command files of many small datasets with one fault placed at random
      (a missing level file, a scan error, a short chain of files, a refused
      dataset, a failing write, a directory) or none, sometimes under a low
      descriptor limit; level files that no run may open are FIFOs, which
      hang a run that opens them (caught by the timeout), also behind a
      fault that ends the run
  check_threads.py --program PATH modes
      grids of more than 64 K points a level (packed level by level on
      several threads) in compress modes 1, 2 and 4, with missing values,
      NaN, -0, constant and empty levels; whole, with a refused dataset
      between, and cut short by a file-size limit at several places

Prints "N passed, N failed" and fails when any run differed.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_cases import content_bytes, limiter, sanitizer_skips  # noqa: E402


def cpu_sets():
    cpus = sorted(os.sched_getaffinity(0))
    many = cpus[:8]
    return [str(cpus[0])], ",".join(str(c) for c in many) if len(many) > 1 else None


def tree(root):
    """Every file under root: relative path -> bytes (FIFOs as a marker)."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            rel = os.path.relpath(full, root)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    out[rel] = f.read()
            else:
                out[rel] = b"<not a regular file>"
    return out


def run_once(program, cpus, files, fifos, args, limits, timeout, dirs=(), read_fifos=(), closed=()):
    """Runs in a fresh directory; gives (status, stdout, stderr, files) or a failure text."""
    with tempfile.TemporaryDirectory(prefix="gridcube-threads-") as tmp:
        for d in dirs:
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        for path, data in files.items():
            full = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        for path in list(fifos) + list(read_fifos):
            os.mkfifo(os.path.join(tmp, path))
        readers = [os.open(os.path.join(tmp, p), os.O_RDONLY | os.O_NONBLOCK) for p in read_fifos]
        env = dict(os.environ, LC_ALL="C")
        try:
            p = subprocess.run(["taskset", "-c", cpus, program] + args, cwd=tmp,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, timeout=timeout,
                               preexec_fn=limiter(limits or {}, closed))
        except subprocess.TimeoutExpired:
            return "timed out on CPUs %s (a FIFO opened?)" % cpus
        finally:
            for fd in readers:
                os.close(fd)
        return (p.returncode, p.stdout, p.stderr, tree(tmp))


def compare(label, program, files, fifos, args, limits=None, timeout=60, dirs=(), read_fifos=(), closed=()):
    one, many = cpu_sets()
    if many is None:
        return []
    a = run_once(program, one[0], files, fifos, args, limits, timeout, dirs, read_fifos, closed)
    b = run_once(program, many, files, fifos, args, limits, timeout, dirs, read_fifos, closed)
    problems = [r for r in (a, b) if isinstance(r, str)]
    if problems:
        return ["%s: %s" % (label, p) for p in problems]
    out = []
    for name, x, y in zip(("status", "stdout", "stderr", "files"), a, b):
        if x != y:
            if name == "files":
                for path in sorted(set(x) | set(y)):
                    if x.get(path) != y.get(path):
                        out.append("%s: file %s differs (%s vs %s bytes)" %
                                   (label, path, len(x.get(path, b"")), len(y.get(path, b""))))
            else:
                out.append("%s: %s differs:\n  one CPU: %r\n  several: %r" % (label, name, x, y))
    return out


class Tally:
    """The runs of a mode: each run's problems printed, the runs counted."""

    def __init__(self):
        self.passed = self.failed = 0

    def add(self, problems):
        if problems:
            self.failed += 1
            print("FAIL " + "\n  ".join(problems))
        else:
            self.passed += 1

    def counts(self):
        return self.passed, self.failed


def cases_mode(program, casefiles, sanitized):
    tally = Tally()
    for cf in casefiles:
        with open(cf, encoding="utf-8") as f:
            cases = json.load(f)
        for case in cases:
            if case["program"] != "gridcube":
                continue
            if sanitized and sanitizer_skips(case):
                continue
            files = {p: content_bytes(c) for p, c in case.get("files", {}).items()}
            tally.add(compare(case["name"], program, files, case.get("fifos", []), case.get("args", []),
                              case.get("limits"), timeout=case.get("timeout", 60), dirs=case.get("dirs", []),
                              read_fifos=case.get("read_fifos", []), closed=case.get("closed", [])))
    return tally.counts()


# ---- stress ------------------------------------------------------------------

FAULTS = ["none", "missing file", "scan error", "short chain", "refused time",
          "var out of range", "extra files", "write fails", "directory"]
# Faults that end the run: a FIFO after them is never opened by one thread.
ENDING = ("missing file", "scan error", "directory")


def level_text(rows, cols, rnd):
    return " ".join("%.6g" % (rnd.uniform(-50, 300)) for _ in range(rows * cols)) + "\n"


def stress_scenario(rnd, sanitized=False):
    """One command file with its level files, FIFO traps, directories, arguments
    and limits."""
    rows, cols = rnd.randint(2, 30), rnd.randint(2, 30)
    numvars, numtimes = rnd.randint(1, 4), rnd.randint(3, 40)
    levels = [rnd.randint(1, 4) for _ in range(numvars)]
    fault = rnd.choice(FAULTS)
    n = numvars * numtimes
    where = rnd.choice([0, n // 2, n - 1, rnd.randrange(n)])
    # often a second fault further on, which must never be the one reported
    later = rnd.randrange(where + 1, n) if where + 1 < n and rnd.random() < 0.5 else -1
    files, fifos, dirs, listed = {}, [], [], []
    fault_level = 0
    cmd = ["$HEADER", "numtimes: %d" % numtimes, "numvars: %d" % numvars,
           "rows: %d" % rows, "columns: %d" % cols, "compress: %d" % rnd.choice([1, 2, 4]),
           "latitude_spacing: 0.5", "longitude_spacing: 0.5", "height_spacing: 1", "$ENDHEADER"]
    i = 0
    for t in range(1, numtimes + 1):
        for v in range(1, numvars + 1):
            nl = levels[v - 1]
            here = fault if i == where else "none"
            time, var = t, v
            names = []
            for k in range(nl):
                name = "d%d_l%d.txt" % (i, k)
                files[name] = level_text(rows, cols, rnd).encode()
                names.append(name)
            declared = nl
            if i == later:
                files[names[0]] = b"1 2 x"
            if here == "missing file":
                fault_level = rnd.randrange(nl)
                del files[names[fault_level]]
            elif here == "directory":
                fault_level = rnd.randrange(nl)
                del files[names[fault_level]]
                dirs.append(names[fault_level])
            elif here == "scan error":
                k = fault_level = rnd.randrange(nl)
                nums = files[names[k]].split()
                cut = rnd.randrange(len(nums))
                files[names[k]] = b" ".join(nums[:cut] + [b"x,"] + nums[cut + 1:])
            elif here == "short chain" and t > 1 and nl > 1:
                # a later dataset of the variable with fewer files than its first
                for name in names[nl - 1:]:
                    del files[name]
                names = names[:nl - 1]
                declared = nl - 1
            elif here == "refused time":
                time = numtimes + 1 + rnd.randrange(3)
            elif here == "var out of range":
                var = numvars + 1
                for name in names:
                    del files[name]
                    fifos.append(name)
            elif here == "extra files" and t > 1:
                # more files than the variable's first dataset declared
                for j in range(2):
                    name = "d%d_x%d.txt" % (i, j)
                    fifos.append(name)
                    names.append(name)
                declared = len(names)
            cmd += ["$DATA", "time: %d" % time, "var: %d" % var, "name: V%d" % var,
                    "levels: %d" % declared, "timestamp: %d" % (t * 100)]
            cmd += ["file: " + name for name in names]
            cmd.append("$ENDDATA")
            listed.append(names[:nl])
            i += 1
    # A FIFO that only a run going on past the fault would open: in a later
    # dataset, or above the faulty level of the same one.
    fifo_after = False
    if fault in ENDING and rnd.random() < 0.6:
        spots = [(j, k) for j in range(where + 1, n) for k in range(len(listed[j]))]
        spots += [(where, k) for k in range(fault_level + 1, len(listed[where]))]
        if spots:
            # mostly close behind the fault, where the threads read ahead
            j, k = rnd.choice(spots[:4] if rnd.random() < 0.7 else spots)
            if listed[j][k] in files:
                del files[listed[j][k]]
                fifos.append(listed[j][k])
                fifo_after = True
    files["cmd"] = ("\n".join(cmd) + "\n").encode()
    limits = None
    if fault == "write fails":
        # somewhere in the grid area of a file of about this size
        grid = rows * cols * max(levels) * 4 + 8 * max(levels)
        limits = {"fsize": 11200 + rnd.randrange(grid * n)}
    # Few descriptors: a worker that cannot open a level file must not change
    # the outcome.
    if not sanitized and rnd.random() < 0.2:
        limits = dict(limits or {}, nofile=rnd.choice([4, 5, 6]))
    label = fault + (" and a scan error at dataset %d" % later if later >= 0 else "")
    if fifo_after:
        label += ", a FIFO after it"
    if limits and "nofile" in limits:
        label += ", %d descriptors" % limits["nofile"]
    return label, where, files, fifos, dirs, ["-f", "cmd", "-o", "out.v5d"], limits


def stress_mode(program, runs, seed, sanitized):
    rnd = random.Random(seed)
    tally = Tally()
    for r in range(runs):
        fault, where, files, fifos, dirs, args, limits = stress_scenario(rnd, sanitized)
        label = "stress run %d (seed %d): %s at dataset %d" % (r, seed, fault, where)
        tally.add(compare(label, program, files, fifos, args, limits, timeout=30, dirs=dirs))
    return tally.counts()


def modes_level(rnd, kind, n):
    if kind == "constant":
        return ("%.6g " % rnd.uniform(-5, 5)) * n
    if kind == "missing":
        return "1e30 " * n
    vals = ["%.6g" % rnd.uniform(-40, 320) for _ in range(n)]
    for _ in range(n // 500):
        vals[rnd.randrange(n)] = rnd.choice(["1e30", "3e35", "nan", "-0", "0", "-nan"])
    return " ".join(vals)


def modes_scenario(rnd, mode, refused):
    """Two variables of 3 and 2 levels, three time steps, 257 x 257 points."""
    rows = cols = 257
    files = {}
    cmd = ["$HEADER", "numtimes: 3", "numvars: 2", "rows: %d" % rows, "columns: %d" % cols,
           "compress: %d" % mode, "latitude_spacing: 0.5", "longitude_spacing: 0.5",
           "height_spacing: 1", "$ENDHEADER"]
    kinds = ["values", "constant", "missing"]
    for t in range(1, 4):
        for v, nl in ((1, 3), (2, 2)):
            names = []
            for k in range(nl):
                name = "t%d_v%d_l%d.txt" % (t, v, k)
                kind = "values" if (t + k) % 2 or v == 1 and t == 1 else kinds[(t * 3 + v + k) % 3]
                files[name] = (modes_level(rnd, kind, rows * cols) + "\n").encode()
                names.append(name)
            time = 7 if refused and t == 2 and v == 1 else t
            cmd += ["$DATA", "time: %d" % time, "var: %d" % v, "name: V%d" % v,
                    "levels: %d" % nl, "timestamp: %d" % (t * 100)]
            cmd += ["file: " + name for name in names] + ["$ENDDATA"]
    files["cmd"] = ("\n".join(cmd) + "\n").encode()
    return files, ["-f", "cmd", "-o", "out.v5d"]


def modes_mode(program):
    rnd = random.Random(13)
    tally = Tally()
    for mode in (1, 2, 4):
        for refused in (False, True):
            files, args = modes_scenario(rnd, mode, refused)
            limits = [None]
            if not refused:
                grid = 257 * 257 * 3 * mode
                limits += [{"fsize": 11000 + grid * f // 4} for f in (1, 6, 13)]
            for lim in limits:
                label = "compress %d%s%s" % (mode, ", a refused dataset" if refused else "",
                                             ", file size limit %d" % lim["fsize"] if lim else "")
                tally.add(compare(label, program, files, [], args, lim))
    return tally.counts()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--sanitized", action="store_true",
                    help="the program runs under sanitizers: skip address-space limits")
    sub = ap.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("cases")
    c.add_argument("casefiles", nargs="+")
    s = sub.add_parser("stress")
    s.add_argument("--runs", type=int, default=60)
    s.add_argument("--seed", type=int, default=None)
    sub.add_parser("modes")
    a = ap.parse_args()
    if cpu_sets()[1] is None:
        print("0 passed, 0 failed, 1 skipped (one CPU only)")
        return 0
    if a.mode == "cases":
        passed, failed = cases_mode(a.program, a.casefiles, a.sanitized)
    elif a.mode == "modes":
        passed, failed = modes_mode(a.program)
    else:
        seed = a.seed if a.seed is not None else random.randrange(1 << 30)
        passed, failed = stress_mode(a.program, a.runs, seed, a.sanitized)
        if failed:
            print("seed %d" % seed)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
