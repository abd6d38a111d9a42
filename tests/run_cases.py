#!/usr/bin/env python3
"""Table-driven runner for the package's programs.

A case file is a JSON array of cases.  Each case is an object:

  name      unique name of the case (printed when it fails)
  program   name of a program given with --program NAME=PATH
  args      list of arguments (default: none)
  files     {relative path: content} made in a fresh temporary directory
  dirs      [relative path, ...] directories made there as well
  fifos     [relative path, ...] FIFOs made there as well (nothing writes to
            them: a run that opens one for reading hangs until its timeout)
  read_fifos  [relative path, ...] FIFOs made there and held open for reading
            (nothing read) while the program runs, so that it can open them
            for writing
  closed    [descriptor, ...] of 0, 1 and 2: closed when the program starts
            (its stream then expected empty)
  stdout    expected standard output, exactly (default: empty); null = not checked
  stderr    expected standard error, exactly (default: empty); null = not checked
  status    expected exit status (default 0); a negative number -N means
            "killed by signal N" (for example -6 for an abort)
  env       {NAME: VALUE} added to the environment; "{program:NAME}" in a
            value stands for the path given with --program NAME=PATH (for
            example a library to preload); a case with env is skipped with
            --sanitized, whose runtime must be loaded first
  limits    {"fsize": BYTES, "as": BYTES, "nofile": N} resource limits of
            the program (RLIMIT_FSIZE with SIGXFSZ ignored, so that a write
            beyond the limit fails with EFBIG, or with "fsize_signal": true
            left at its default action, which the program must ignore
            itself; RLIMIT_AS; RLIMIT_NOFILE); a
            case with an "as" or "nofile" limit is skipped with --sanitized,
            whose runtime needs the address space and descriptors of its own
  timeout   seconds the run may take (default 120)
  outputs   {relative path: expectation} checked after the run, where an
            expectation is one of
              {"absent": true}
              {"size": N}
              {"content": CONTENT}          the whole file, exactly
              {"prefix": CONTENT}           the file starts with these bytes
              {"at": OFFSET, "bytes": CONTENT}  these bytes at this offset

CONTENT (file contents, expected streams, expected bytes) is either a string
(encoded as UTF-8) or a list of pieces that are joined, each piece being a
string, {"hex": "56 35 44 0a"} for raw bytes, or
{"repeat": CONTENT, "count": N} for N copies.

The program runs with the temporary directory as its working directory,
standard input from /dev/null and LC_ALL=C.  A failing case prints its name
and a diff of what differed; the run fails when any case failed.
"""
import argparse
import difflib
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile


def content_bytes(content):
    if isinstance(content, str):
        return content.encode("utf-8")
    if isinstance(content, list):
        return b"".join(content_bytes(p) for p in content)
    if isinstance(content, dict):
        if "hex" in content:
            return bytes.fromhex(content["hex"].replace(" ", "").replace("\n", ""))
        if "repeat" in content:
            return content_bytes(content["repeat"]) * int(content["count"])
    raise ValueError("bad content: %r" % (content,))


def show(data):
    """Lines of a byte string for a readable diff: escapes made visible."""
    text = data.decode("latin-1")
    lines = text.split("\n")
    out = [repr(l)[1:-1] + ("\\n" if i < len(lines) - 1 else "") for i, l in enumerate(lines)]
    if out and out[-1] == "":
        out.pop()
    return out


def diff(label, expected, actual):
    d = difflib.unified_diff(show(expected), show(actual), "expected " + label,
                             "actual " + label, lineterm="", n=2)
    return "\n".join(d)


def hexdiff(label, expected, actual, base=0):
    for i in range(max(len(expected), len(actual))):
        e = expected[i] if i < len(expected) else None
        a = actual[i] if i < len(actual) else None
        if e != a:
            lo = max(0, i - 4)
            return ("%s: first difference at offset %d\n  expected %s\n  actual   %s" %
                    (label, base + i, expected[lo:i + 12].hex(" "), actual[lo:i + 12].hex(" ")))
    return ""


def limiter(limits, closed=()):
    """The preexec function that sets a case's limits in the child and closes
    the descriptors it names."""
    def apply():
        if "fsize" in limits:
            signal.signal(signal.SIGXFSZ,
                          signal.SIG_DFL if limits.get("fsize_signal") else signal.SIG_IGN)
            n = int(limits["fsize"])
            resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))
        if "as" in limits:
            n = int(limits["as"])
            resource.setrlimit(resource.RLIMIT_AS, (n, n))
        if "nofile" in limits:
            n = int(limits["nofile"])
            resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
        for fd in closed:
            os.close(fd)
    return apply


def sanitizer_skips(case):
    """Limits that a sanitizer's runtime cannot run under."""
    limits = case.get("limits", {})
    return "as" in limits or "nofile" in limits


def run_case(case, programs):
    problems = []
    name = case["name"]
    prog = case["program"]
    if prog not in programs:
        return ["unknown program %r" % prog]
    with tempfile.TemporaryDirectory(prefix="gridcube-case-") as tmp:
        for d in case.get("dirs", []):
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        for path in case.get("fifos", []) + case.get("read_fifos", []):
            os.mkfifo(os.path.join(tmp, path))
        readers = [os.open(os.path.join(tmp, p), os.O_RDONLY | os.O_NONBLOCK)
                   for p in case.get("read_fifos", [])]
        for path, content in case.get("files", {}).items():
            full = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content_bytes(content))
        env = dict(os.environ)
        env["LC_ALL"] = "C"
        for k, v in case.get("env", {}).items():
            for name, path in programs.items():
                v = v.replace("{program:%s}" % name, path)
            env[k] = v
        try:
            p = subprocess.run([programs[prog]] + case.get("args", []), cwd=tmp,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env,
                               preexec_fn=limiter(case.get("limits", {}), case.get("closed", [])),
                               timeout=case.get("timeout", 120))
        except subprocess.TimeoutExpired:
            return ["timed out"]
        finally:
            for fd in readers:
                os.close(fd)
        want_status = case.get("status", 0)
        if p.returncode != want_status:
            problems.append("exit status %d, expected %d" % (p.returncode, want_status))
        for label, actual in (("stdout", p.stdout), ("stderr", p.stderr)):
            content = case.get(label, "")
            if content is None:
                continue
            expected = content_bytes(content)
            if expected != actual:
                problems.append(diff(label, expected, actual) or
                                "%s differs (%r vs %r)" % (label, expected, actual))
        for path, want in case.get("outputs", {}).items():
            full = os.path.join(tmp, path)
            exists = os.path.isfile(full)
            if want.get("absent"):
                if exists:
                    problems.append("%s exists but should not" % path)
                continue
            if not exists:
                problems.append("%s was not written" % path)
                continue
            with open(full, "rb") as f:
                data = f.read()
            if "size" in want and len(data) != want["size"]:
                problems.append("%s is %d bytes, expected %d" % (path, len(data), want["size"]))
            if "content" in want:
                exp = content_bytes(want["content"])
                if exp != data:
                    problems.append(hexdiff(path, exp, data) or "%s differs" % path)
            if "prefix" in want:
                exp = content_bytes(want["prefix"])
                if data[:len(exp)] != exp:
                    problems.append(hexdiff(path, exp, data[:len(exp)]) or "%s prefix differs" % path)
            if "at" in want:
                off = int(want["at"])
                exp = content_bytes(want["bytes"])
                got = data[off:off + len(exp)]
                if got != exp:
                    problems.append(hexdiff(path, exp, got, off) or "%s differs at %d" % (path, off))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", action="append", default=[], help="NAME=PATH")
    ap.add_argument("--only", help="run only the case of this name")
    ap.add_argument("--sanitized", action="store_true",
                    help="the programs run under sanitizers: skip address-space limits")
    ap.add_argument("casefiles", nargs="+")
    a = ap.parse_args()
    programs = dict(p.split("=", 1) for p in a.program)
    passed = failed = skipped = 0
    for cf in a.casefiles:
        with open(cf, encoding="utf-8") as f:
            cases = json.load(f)
        names = set()
        for case in cases:
            if case["name"] in names:
                print("duplicate case name %r in %s" % (case["name"], cf))
                failed += 1
            names.add(case["name"])
            if a.only and case["name"] != a.only:
                continue
            if a.sanitized and (sanitizer_skips(case) or "env" in case):
                skipped += 1
                continue
            problems = run_case(case, programs)
            if problems:
                failed += 1
                print("FAIL %s (%s)" % (case["name"], os.path.basename(cf)))
                for pr in problems:
                    print("  " + pr.replace("\n", "\n  "))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
