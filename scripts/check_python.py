#!/usr/bin/python3
"""pyflakes over the given folders (default: python and tests), as the test
command runs it.  A report on a line that says "# noqa" is left out: the
line says that what pyflakes sees there is meant (an import made for its
side effect, say).  Exit status 1 when any report is left, 2 when pyflakes
is missing."""
import pathlib
import subprocess
import sys


def main(folders):
    try:
        run = subprocess.run(["pyflakes3", *folders], capture_output=True, text=True)
    except FileNotFoundError:
        print("check_python: pyflakes3 not found (python3-pyflakes)", file=sys.stderr)
        return 2
    left = []
    for report in run.stdout.splitlines() + run.stderr.splitlines():
        path, _, rest = report.partition(":")
        number = rest.split(":", 1)[0]
        if number.isdigit():
            lines = pathlib.Path(path).read_text(errors="replace").splitlines()
            if int(number) <= len(lines) and "# noqa" in lines[int(number) - 1]:
                continue
        left.append(report)
    for report in left:
        print(report)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["python", "tests"]))
