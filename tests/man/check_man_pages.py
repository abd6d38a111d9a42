#!/usr/bin/python3
"""Checks the man pages against the programs and the library they describe.

  check_man_pages.py render PAGE
      groff -man -ww -z PAGE gives no warning.
  check_man_pages.py content --man DIR --header v5d.h --info PATH --gridcube PATH
                     --cc PATH [--cflag FLAG]... --include DIR --library PATH
      every operation of v5d.h is in v5d(3); every option of gridcube-info
      --help is in gridcube-info(1); the command-file example of gridcube(1)
      converts; the C example of v5d(3) compiles, links and runs.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def fail(message):
    print(message)
    sys.exit(1)


def render(page):
    p = subprocess.run(["groff", "-man", "-ww", "-z", page], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0 or p.stderr or p.stdout:
        fail("groff on %s:\n%s%s" % (page, p.stdout, p.stderr))


def plain(roff):
    """The text of roff source, escapes of this package's pages undone."""
    return (roff.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
            .replace("\\(dq", '"').replace("\\(aq", "'"))


def blocks(roff, section):
    """The .nf ... .fi blocks of a section, as plain text."""
    m = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(section), roff, re.M | re.S)
    if not m:
        fail("no section %s" % section)
    return [plain(b) for b in re.findall(r"^\.nf\n(.*?)^\.fi\n", m.group(1), re.M | re.S)]


def check_operations(header, v5d_page):
    text = plain(open(v5d_page).read())
    names = re.findall(r"^V5D_API[^(]*?\b(\w+)\(", open(header).read(), re.M)
    if len(names) < 40:
        fail("only %d operations found in %s" % (len(names), header))
    missing = [n for n in names if re.search(r"\b%s\b" % re.escape(n.rstrip("_")), text) is None]
    if missing:
        fail("v5d(3) does not name: %s" % ", ".join(missing))


def check_options(info, info_page):
    text = plain(open(info_page).read())
    usage = subprocess.run([info, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
    options = sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", usage)))
    if "--values" not in options:
        fail("no options found in gridcube-info --help")
    missing = [o for o in options if re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), text) is None]
    if missing:
        fail("gridcube-info(1) does not name: %s" % ", ".join(missing))


def check_command_file(gridcube, info, gridcube_page):
    examples = [b for b in blocks(open(gridcube_page).read(), "COMMAND FILE") if "$HEADER" in b]
    if len(examples) != 1:
        fail("gridcube(1) has no command-file example")
    cmd = examples[0]
    rows = int(re.search(r"^rows: (\d+)$", cmd, re.M).group(1))
    cols = int(re.search(r"^columns: (\d+)$", cmd, re.M).group(1))
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "example.cmd"), "w") as f:
            f.write(cmd)
        for i, name in enumerate(re.findall(r"^file: (\S+)$", cmd, re.M)):
            with open(os.path.join(work, name), "w") as f:
                for r in range(rows):
                    f.write(" ".join(str(i + r + 0.5 * c) for c in range(cols)) + "\n")
        p = subprocess.run([gridcube, "-f", "example.cmd", "-o", "example.v5d"], cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0 or p.stderr:
            fail("the example of gridcube(1) does not convert:\n" + p.stdout + p.stderr)
        p = subprocess.run([info, os.path.join(work, "example.v5d")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        numvars = re.search(r"^numvars: (\d+)$", cmd, re.M).group(1)
        numtimes = re.search(r"^numtimes: (\d+)$", cmd, re.M).group(1)
        if (p.returncode != 0 or p.stderr or "variables:   %s\n" % numvars not in p.stdout
                or "time steps:  %s\n" % numtimes not in p.stdout):
            fail("the converted example reads back wrong:\n" + p.stdout + p.stderr)


def check_c_example(cc, cflags, include, library, v5d_page):
    programs = [b for b in blocks(open(v5d_page).read(), "EXAMPLE") if "int main" in b]
    if len(programs) != 1:
        fail("v5d(3) has no example program")
    reading = [b for b in blocks(open(v5d_page).read(), "EXAMPLE") if "v5dOpenFile" in b]
    source = programs[0]
    if reading:  # the reading example runs after the program's own writing
        body = "\n    ".join(reading[0].splitlines())
        source = source.replace("    return v5dClose() ? 0 : 1;\n}",
                                "    if (!v5dClose()) return 1;\n    {\n    %s\n    }\n"
                                "    return 0;\n}" % body)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "example.c"), "w") as f:
            f.write(source)
        libdir = os.path.dirname(os.path.abspath(library))
        p = subprocess.run([cc] + cflags + ["-std=c99", "-Wall", "-Wextra", "-Werror", "-I",
                            os.path.abspath(include), "example.c", os.path.abspath(library), "-Wl,-rpath," + libdir, "-lm", "-o", "example"],
                           cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode != 0:
            fail("the example of v5d(3) does not build:\n%s\n%s" % (p.stdout, source))
        p = subprocess.run(["./example"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if p.returncode != 0 or "NumVars = 1" not in p.stdout:
            fail("the example of v5d(3) fails:\n" + p.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["render", "content"])
    ap.add_argument("page", nargs="?")
    for name in ("man", "header", "info", "gridcube", "cc", "include", "library"):
        ap.add_argument("--" + name)
    ap.add_argument("--cflag", action="append", default=[],
                    help="a flag of the build for the example (the sanitizers)")
    a = ap.parse_args()
    if a.what == "render":
        render(a.page)
    else:
        check_operations(a.header, os.path.join(a.man, "v5d.3"))
        check_options(a.info, os.path.join(a.man, "gridcube-info.1"))
        check_command_file(a.gridcube, a.info, os.path.join(a.man, "gridcube.1"))
        check_c_example(a.cc, a.cflag, a.include, a.library, os.path.join(a.man, "v5d.3"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
