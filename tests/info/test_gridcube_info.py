#!/usr/bin/python3
"""Tests of gridcube-info on files of every projection, vertical system and
compression mode, comp5d files, files cut short, headers that claim more than
the file holds, and the fuzz corpus of the reader; and the bundled example
reader on malformed grid sizes.

  test_gridcube_info.py --info PATH --make PATH --gridcube PATH --corpus DIR
                        --report PATH [--sanitized] [unittest arguments]

The expected values come from the generator's manifest, from formulas that
the generator also uses, from Python's own calendar, and from files built
byte by byte here; --values is checked against the converter by feeding it
back.
"""
import argparse
import datetime
import json
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

# The positions of grid points as pyproj gives them (tests/python).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
try:
    import proj_oracle
except ImportError:  # no pyproj
    proj_oracle = None

ARGS = None
FILES = None      # directory of the generated files
MANIFEST = None   # what the generator wrote, by file name


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def value(t, var, r, c, k):
    """The generator's grid values (make_info_files.cpp)."""
    if var == 0 and (r + c + k + t) % 7 == 3:
        return f32(1.0e30)
    return f32(100.0 * var + 10.0 * t + r + 0.5 * c - 0.25 * k + 1.0 / 3.0)


def limit_memory():
    # Without the sanitizers, an address-space limit catches an allocation
    # of what a header claims rather than what the file holds.
    if not ARGS.sanitized:
        resource.setrlimit(resource.RLIMIT_AS, (48 << 20, 48 << 20))


def run(args, cwd=None, program=None):
    env = dict(os.environ, LC_ALL="C")
    # Under the sanitizers an allocation above 16 MB ends the run.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=16:allocator_may_return_null=0"
    p = subprocess.run([program or ARGS.info] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       preexec_fn=limit_memory, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def info_json(*args):
    status, out, err = run(["--json"] + list(args))
    return status, json.loads(out), err


def path(name):
    return os.path.join(FILES, name)


# ---- v5d files built byte by byte ------------------------------------------

def v5d_bytes(numtimes, nr, nc, nl, mode, names=(b"A",), units=None, minval=None, maxval=None,
              grids=b"", projection=0, proj=(1, 1, 1, 1), vertical=0, vert=(0, 1),
              times=None, dates=None):
    out = bytearray(struct.pack(">ii", 0x5635440A, 0))

    def item(tag, payload):
        out.extend(struct.pack(">ii", tag, len(payload)) + payload)

    item(1000, b"4.3".ljust(10, b"\0"))
    item(1001, struct.pack(">i", numtimes))
    item(1002, struct.pack(">i", len(names)))
    for i, n in enumerate(names):
        item(1003, struct.pack(">i", i) + n.ljust(10, b"\0")[:10])
        if units:
            item(1015, struct.pack(">i", i) + units[i].ljust(20, b"\0")[:20])
    for t in range(min(numtimes, 400)):
        item(1010, struct.pack(">ii", t, times[t] if times else 10000 * (t % 24)))
        item(1011, struct.pack(">ii", t, dates[t] if dates else 2000001 + t // 24))
    item(1004, struct.pack(">i", nr))
    item(1005, struct.pack(">i", nc))
    for i in range(len(names)):
        item(1007, struct.pack(">ii", i, nl))
        if minval is not None:
            item(1012, struct.pack(">if", i, minval[i]))
            item(1013, struct.pack(">if", i, maxval[i]))
    item(1014, struct.pack(">i", mode))
    item(2000, struct.pack(">i", vertical))
    item(2100, struct.pack(">i", len(vert)) + struct.pack(">%df" % len(vert), *vert))
    item(3000, struct.pack(">i", projection))
    item(3100, struct.pack(">i", len(proj)) + struct.pack(">%df" % len(proj), *proj))
    item(9999, b"")
    return bytes(out) + grids


def write(name, data):
    full = os.path.join(FILES, name)
    with open(full, "wb") as f:
        f.write(data)
    return full


PROJECTION_KEYS = {
    0: ["north_boundary", "west_boundary", "row_increment", "column_increment"],
    1: ["north_boundary", "west_boundary", "row_increment", "column_increment"],
    2: ["standard_latitude_1", "standard_latitude_2", "pole_row", "pole_column",
        "central_longitude", "column_increment"],
    3: ["centre_latitude", "centre_longitude", "centre_row", "centre_column", "column_spacing"],
    4: ["latitude_0_0", "longitude_0_0", "row_increment", "column_increment",
        "centre_latitude", "centre_longitude", "rotation"],
    5: ["centre_latitude", "centre_longitude", "row_increment", "column_increment"],
}
PROJECTION_NAMES = {0: "generic linear", 1: "cylindrical equidistant", 2: "Lambert conformal",
                    3: "stereographic", 4: "rotated equidistant", 5: "Mercator"}


def corpus_files():
    return [os.path.join(d, n) for d in ARGS.corpus for n in sorted(os.listdir(d))]


def v5d_entries():
    return [m for m in MANIFEST.values() if m["format"] == "v5d"]


def written_values(m, t, var):
    """The values of one grid, lowest level first, row by row."""
    return [[[value(t, var, r, c, k) for c in range(m["columns"])] for r in range(m["rows"])]
            for k in range(m["levels"][var])]


class Describe(unittest.TestCase):
    def test_every_projection_and_vertical_system(self):
        seen_p, seen_v = set(), set()
        for m in v5d_entries():
            with self.subTest(file=m["file"]):
                status, doc, err = info_json(path(m["file"]))
                self.assertEqual((status, err), (0, ""))
                f = doc["files"][0]
                self.assertEqual((f["ok"], f["format"], f["version"]), (True, "v5d", "4.3"))
                self.assertEqual((f["rows"], f["columns"], f["bytes_per_point"]),
                                 (m["rows"], m["columns"], m["mode"]))
                self.assertEqual((f["messages"], f["problems"]), ([], []))
                p = f["projection"]
                seen_p.add(p["number"])
                self.assertEqual((p["number"], p["name"]),
                                 (m["projection"], PROJECTION_NAMES[m["projection"]]))
                self.assertEqual(list(p["arguments"]), PROJECTION_KEYS[m["projection"]])
                for key, given in zip(PROJECTION_KEYS[m["projection"]], m["proj_args"]):
                    self.assertEqual(f32(p["arguments"][key]["value"]), f32(given), key)
                v = f["vertical"]
                seen_v.add(v["number"])
                self.assertEqual(v["number"], m["vertical"])
                top = max(l + n for l, n in zip(m["lowlev"], m["levels"]))
                self.assertEqual([lv["level"] for lv in v["levels"]], list(range(1, top + 1)))
                for k, lv in enumerate(v["levels"]):
                    a = m["vert_args"]
                    if m["vertical"] in (0, 1):
                        self.assertAlmostEqual(lv["height"], a[0] + k * a[1], places=5)
                        self.assertEqual(lv["height_unit"], "km" if m["vertical"] == 1 else "")
                    elif m["vertical"] == 2:
                        self.assertEqual(f32(lv["height"]), f32(a[k]))
                    else:
                        # Pressures given in mb come back through the heights,
                        # as written (500, not 500.00003).
                        self.assertEqual(lv["pressure_mb"], a[k])
                        self.assertAlmostEqual(lv["height"], -7.2 * math.log(a[k] / 1012.5),
                                               places=5)
                    self.assertEqual("pressure_mb" in lv, m["vertical"] == 3)
                for var, fv in enumerate(f["variables"]):
                    self.assertEqual((fv["number"], fv["name"], fv["units"], fv["levels"],
                                      fv["lowest_level"]),
                                     (var + 1, m["names"][var], m["units"][var], m["levels"][var],
                                      m["lowlev"][var] + 1))
                    vals = [x for t in range(m["times_written"])
                            for lev in written_values(m, t, var) for row in lev for x in row
                            if x < 1e30]
                    self.assertEqual((f32(fv["header_min"]), f32(fv["header_max"])), (min(vals), max(vals)))
                for t, ft in enumerate(f["time_steps"]):
                    ds, ts = m["datestamps"][t], m["timestamps"][t]
                    year = ds // 1000
                    year = year if year >= 1900 else (1900 + year if year >= 50 else 2000 + year)
                    when = (datetime.datetime(year, 1, 1) + datetime.timedelta(
                        days=ds % 1000 - 1, hours=ts // 10000, minutes=ts // 100 % 100,
                        seconds=ts % 100))
                    self.assertEqual((ft["step"], ft["datestamp"], ft["timestamp"]), (t + 1, ds, ts))
                    self.assertEqual((ft["date"], ft["time"], ft["weekday"]),
                                     (when.strftime("%Y-%m-%d"), when.strftime("%H:%M:%S"),
                                      when.strftime("%A")))
        self.assertEqual(seen_p, set(range(6)))
        self.assertEqual(seen_v, set(range(4)))

    def test_text_names_every_argument(self):
        labels = {2: ["standard latitude 1", "standard latitude 2", "pole row", "pole column",
                      "central longitude", "column increment"],
                  4: ["latitude of grid point (0,0)", "longitude of grid point (0,0)",
                      "row increment", "column increment", "centre latitude",
                      "centre longitude", "rotation"]}
        for m in v5d_entries():
            with self.subTest(file=m["file"]):
                status, out, err = run([path(m["file"])])
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(path(m["file"]) + ":\n"))
                self.assertIn("projection:  %d, %s\n" % (m["projection"],
                                                        PROJECTION_NAMES[m["projection"]]), out)
                for label, given in zip(labels.get(m["projection"], []), m["proj_args"]):
                    self.assertRegex(out, r"\n    %s +%s( degrees| km)?\n" %
                                     (re.escape(label), re.escape("%g" % f32(given))))
                if m["vertical"] == 3:
                    self.assertRegex(out, r"\n +1  0\.08944214 km +1000 mb\n")
                    self.assertRegex(out, r"\n +3  5\.0801015 km +500 mb\n")
                self.assertIn("2028-02-29  23:59:59  Tuesday", out)
                self.assertNotIn(" \n", out)

    def test_several_files_and_failures(self):
        a = path("proj0_vert0.v5d")
        status, out, err = run([a, path("no-such.v5d"), FILES, "/dev/null", a])
        self.assertEqual(status, 1)
        self.assertEqual(err, "gridcube-info: %s: No such file or directory\n"
                              "gridcube-info: %s: Is a directory\n"
                              "gridcube-info: /dev/null: not a regular file\n"
                              % (path("no-such.v5d"), FILES))
        self.assertEqual(out.count(a + ":\n"), 2)
        self.assertEqual(out.count("\n\n"), 1)
        status, out, err = run([path("no-such.v5d"), a])
        self.assertEqual((status, out.startswith(a + ":\n")), (1, True))
        status, doc, err = info_json(a, path("no-such.v5d"))
        self.assertEqual(status, 1)
        self.assertEqual([f["ok"] for f in doc["files"]], [True, False])
        self.assertEqual(doc["files"][1]["error"], "No such file or directory")


class Stats(unittest.TestCase):
    def test_match_the_values_written(self):
        for m in v5d_entries():
            with self.subTest(file=m["file"]):
                status, doc, err = info_json("--stats", path(m["file"]))
                self.assertEqual((status, err), (0, ""))
                stats = doc["files"][0]["stats"]
                self.assertEqual(len(stats), 3 * 2)
                for s in stats:
                    t, var = s["step"] - 1, s["variable"] - 1
                    if t >= m["times_written"]:
                        self.assertEqual(s["status"], "absent")
                        continue
                    vals = [x for lev in written_values(m, t, var) for row in lev for x in row]
                    good = [x for x in vals if x < 1e30]
                    self.assertEqual((s["status"], s["points"], s["missing"]),
                                     ("ok", len(vals), len(vals) - len(good)))
                    # Packing to 1 or 2 bytes keeps each value within one step
                    # of the per-level code range.
                    tol = {1: 30.0 / 254, 2: 30.0 / 65534, 4: 0}[m["mode"]]
                    self.assertLessEqual(abs(f32(s["min"]) - min(good)), tol)
                    self.assertLessEqual(abs(f32(s["max"]) - max(good)), tol)
                    self.assertLessEqual(abs(s["mean"] - sum(good) / len(good)), tol + 1e-9)
                self.assertEqual(doc["files"][0]["grid_records"],
                                 {"expected": 6, "present": 2 * m["times_written"]})

    def test_agree_with_the_values_of_every_level(self):
        for m in v5d_entries():
            if m["times_written"] < 3:
                continue
            with self.subTest(file=m["file"]):
                _, doc, _ = info_json("--stats", path(m["file"]))
                for s in doc["files"][0]["stats"]:
                    vals = []
                    for k in range(m["levels"][s["variable"] - 1]):
                        status, out, err = run(["--values", str(s["variable"]), str(s["step"]),
                                                str(k + 1), path(m["file"])])
                        self.assertEqual((status, err), (0, ""))
                        vals += [f32(float(x)) for x in out.split()]
                    good = [x for x in vals if x < 1e30]
                    self.assertEqual((f32(s["min"]), f32(s["max"]), s["missing"]),
                                     (min(good), max(good), len(vals) - len(good)))
                    # The mean of 1- and 2-byte codes comes from the sum of the
                    # codes, without rounding each value to single precision.
                    mean = sum(good) / len(good)
                    self.assertLessEqual(abs(s["mean"] - mean), 1e-7 * abs(mean))

    def test_comp5d_files(self):
        for name, magic in (("comp80.comp5d", "0x80808080"), ("comp81.comp5d", "0x80808081"),
                            ("comp82.comp5d", "0x80808082"), ("comp83.comp5d", "0x80808083")):
            with self.subTest(file=name):
                status, doc, err = info_json("--stats", path(name))
                self.assertEqual((status, err), (0, ""))
                f = doc["files"][0]
                self.assertEqual((f["format"], f["comp5d_magic"], f["version"]),
                                 ("comp5d", magic, None))
                self.assertEqual(f["projection"]["number"], 1)
                first_form = magic in ("0x80808080", "0x80808081")
                for i, s in enumerate(f["stats"]):
                    # The generator's codes: -100.. in steps of 7, 127 at every
                    # fifth point; first form: scale 2, bias 10 + grid number,
                    # second form: scales 4, 8 and biases 0, 2 per level.
                    vals = []
                    for p in range(24):
                        code = 127 if p % 5 == 4 else (p * 7 + i * 13) % 200 - 100
                        if code == 127:
                            continue
                        k = p // 12
                        scale, bias = (2.0, 10.0 + i) if first_form else ((4.0, 8.0)[k], (0.0, 2.0)[k])
                        vals.append((code - bias) / scale)
                    self.assertEqual((s["status"], s["points"], s["missing"]), ("ok", 24, 4))
                    self.assertAlmostEqual(s["min"], min(vals), places=4)
                    self.assertAlmostEqual(s["max"], max(vals), places=4)
                    self.assertAlmostEqual(s["mean"], sum(vals) / len(vals), places=4)
                status, out, err = run([path(name)])
                self.assertIn("format:      comp5d (version 3.3 or older), magic %s\n" % magic, out)


class Values(unittest.TestCase):
    def test_exact_for_floats(self):
        m = MANIFEST["proj2_vert2.v5d"]
        for var in range(2):
            for t in range(3):
                for k in range(m["levels"][var]):
                    status, out, err = run(["--values", m["names"][var], str(t + 1), str(k + 1),
                                            path(m["file"])])
                    self.assertEqual((status, err), (0, ""))
                    want = written_values(m, t, var)[k]
                    rows = [[f32(float(x)) for x in line.split(" ")] for line in out.split("\n")[:-1]]
                    self.assertEqual(rows, [[f32(1e30) if x >= 1e30 else x for x in row] for row in want])
        status, out, _ = run(["--values", "T", "1", "1", path(m["file"])])
        self.assertIn(" 1e+30 ", out.replace("\n", " "))

    def test_fed_to_the_converter_give_the_same_grids(self):
        for name in ("proj0_vert0.v5d", "proj1_vert1.v5d", "proj2_vert2.v5d"):
            m = MANIFEST[name]
            with self.subTest(file=name), tempfile.TemporaryDirectory() as work:
                cmd = ["$HEADER", "numtimes: 3", "numvars: 2", "rows: %d" % m["rows"],
                       "columns: %d" % m["columns"], "compress: 4", "projection: 0",
                       "north_latitude: 50", "west_longitude: 10", "latitude_spacing: 1",
                       "longitude_spacing: 1", "vertical: 0", "bottom_height: 0",
                       "height_spacing: 1", "$ENDHEADER"]
                texts = {}
                for t in range(3):
                    for var in range(2):
                        cmd += ["$DATA", "time: %d" % (t + 1), "var: %d" % (var + 1),
                                "name: %s" % m["names"][var], "levels: %d" % m["levels"][var],
                                "timestamp: %d" % m["timestamps"][t],
                                "datestamp: %d" % m["datestamps"][t]]
                        for k in range(m["levels"][var]):
                            status, out, err = run(["--values", str(var + 1), str(t + 1),
                                                    str(k + 1), path(name)])
                            self.assertEqual((status, err), (0, ""))
                            level_file = "l_%d_%d_%d.txt" % (t, var, k)
                            with open(os.path.join(work, level_file), "w") as f:
                                f.write(out)
                            texts[(t, var, k)] = out
                            cmd.append("file: " + level_file)
                        cmd.append("$ENDDATA")
                with open(os.path.join(work, "back.cmd"), "w") as f:
                    f.write("\n".join(cmd) + "\n")
                status, _, err = run(["-f", "back.cmd", "-o", "back.v5d"], cwd=work,
                                     program=ARGS.gridcube)
                self.assertEqual((status, err), (0, ""))
                for (t, var, k), text in texts.items():
                    status, out, err = run(["--values", str(var + 1), str(t + 1), str(k + 1),
                                            os.path.join(work, "back.v5d")])
                    self.assertEqual((status, out, err), (0, text, ""))

    def test_choices_outside_the_file(self):
        f = path("ends_early.v5d")
        cases = [
            (["QV", "1", "2"], 0, None),
            (["2", "1", "2"], 0, None),
            (["X", "1", "1"], 1, "no variable named X"),
            (["3", "1", "1"], 1, "no variable 3 (variables 1 to 2)"),
            (["T", "4", "1"], 1, "no time step 4 (time steps 1 to 3)"),
            (["QV", "1", "3"], 1, "no level 3 (variable 2 has levels 1 to 2)"),
            (["T", "3", "1"], 1, "the grid of time step 3, variable 1 lies beyond the end of the file"),
        ]
        for choice, want_status, reason in cases:
            with self.subTest(choice=choice):
                status, out, err = run(["--values"] + choice + [f])
                self.assertEqual(status, want_status)
                if reason:
                    self.assertEqual((out, err), ("", "gridcube-info: %s: %s\n" % (f, reason)))
        _, by_name, _ = run(["--values", "QV", "2", "1", f])
        _, by_number, _ = run(["--values", "2", "2", "1", f])
        self.assertEqual(by_name, by_number)
        self.assertEqual(len(by_name.split("\n")), 5 + 1)


class Usage(unittest.TestCase):
    def test_usage_errors(self):
        f = path("proj0_vert0.v5d")
        for args in ([], ["--bogus", f], ["--values", "T", "1"], ["--values", "T", "0", "1", f],
                     ["--values", "T", "x", "1", f], ["--values", "T", "1", "1", f, f],
                     ["--values", "T", "1", "1", "--json", f], ["-x", f]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("gridcube-info: "), err)
                self.assertTrue(err.endswith("Try 'gridcube-info --help' for more information.\n"))

    def test_help_and_version(self):
        status, out, err = run(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage: gridcube-info "))
        status, out, err = run(["--version"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^gridcube-info \(gridcube\) \d+\.\d+\.\d+\n$")


class Streams(unittest.TestCase):
    """FIFOs among the files, closed standard streams, a file-size limit on
    standard output."""

    def test_fifo_is_refused_without_waiting_for_a_writer(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            a = path("proj0_vert0.v5d")
            status, out, err = run([fifo, a])
            self.assertEqual(status, 1)
            self.assertEqual(err, "gridcube-info: %s: not a regular file\n" % fifo)
            self.assertTrue(out.startswith(a + ":\n"), out)

    def closed_run(self, fds, args):
        def child():
            limit_memory()
            for fd in fds:
                os.close(fd)
        p = subprocess.run([ARGS.info] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=child, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def test_closed_streams_are_not_the_inspected_file(self):
        # The file would open on the closed descriptor, and the description
        # (or the error) be written to it.
        a = path("proj0_vert0.v5d")
        self.assertEqual(self.closed_run([1], [a]), (0, b"", b""))
        self.assertEqual(self.closed_run([1, 2], [a, path("no-such.v5d")]), (1, b"", b""))
        status, out, err = self.closed_run([0], [a])
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(a.encode() + b":\n"))

    def test_file_size_limit_on_standard_output(self):
        # SIGXFSZ left at its default action: the program ignores it and
        # reports the failed write.
        a = path("proj0_vert0.v5d")
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "out.txt"), "wb") as out:
                def child():
                    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
                p = subprocess.run([ARGS.info, a], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.PIPE, preexec_fn=child, timeout=60)
            self.assertEqual((p.returncode, p.stderr), (1, b"gridcube-info: write error on standard output\n"))
            self.assertEqual(os.path.getsize(os.path.join(tmp, "out.txt")), 100)

class Corners(unittest.TestCase):
    @unittest.skipIf(proj_oracle is None, "needs pyproj (python3-pyproj)")
    def test_corners_lie_where_pyproj_puts_them(self):
        for m in v5d_entries():
            with self.subTest(file=m["file"]):
                status, doc, err = info_json(path(m["file"]))
                self.assertEqual((status, err), (0, ""))
                corners = doc["files"][0]["projection"]["corners"]
                if m["projection"] == 0:
                    self.assertEqual(corners, [])
                    continue
                last_r, last_c = m["rows"] - 1, m["columns"] - 1
                self.assertEqual([(c["row"], c["column"]) for c in corners],
                                 [(0, 0), (0, last_c), (last_r, 0), (last_r, last_c)])
                lat, lon = proj_oracle.positions(m["projection"], m["proj_args"], m["rows"], m["columns"],
                                                 [c["row"] for c in corners], [c["column"] for c in corners])
                for c, want_lat, want_lon in zip(corners, lat, lon):
                    self.assertAlmostEqual(c["latitude"], want_lat, places=8)
                    self.assertAlmostEqual(float(proj_oracle.lon_difference(c["longitude"], want_lon)), 0, places=8)
                    self.assertTrue(-180 <= c["longitude"] < 180)
                # The text gives the same places to four decimals.
                status, out, err = run([path(m["file"])])
                for c in corners:
                    text = "%.4f %s, %.4f %s" % (abs(c["latitude"]), "S" if c["latitude"] < 0 else "N",
                                                 abs(c["longitude"]), "W" if c["longitude"] < 0 else "E")
                    label = "corner row %d, column %d" % (c["row"], c["column"])
                    self.assertIn("\n    %-30s %s\n" % (label, text), out)

    def test_a_corner_off_the_earth(self):
        # A tangent cone at 25N whose apex lies inside the grid: the corners
        # above it fall in the gap of the cone, the ones below it are placed.
        f = write("apex.v5d", v5d_bytes(1, 5, 4, 1, 1, projection=2, proj=(25, 25, 2, 1.5, 95, 100)))
        status, doc, err = info_json(f)
        self.assertEqual((status, err), (0, ""))
        corners = doc["files"][0]["projection"]["corners"]
        self.assertEqual([c["latitude"] is None for c in corners], [True, True, False, False])
        self.assertEqual([c["longitude"] is None for c in corners], [True, True, False, False])
        status, out, err = run([f])
        self.assertIn("\n    corner row 0, column 0         not on the Earth\n", out)
        self.assertRegex(out, r"\n    corner row 4, column 3         [0-9.]+ N, [0-9.]+ W\n")
        # No place for a generic grid.
        f = write("generic.v5d", v5d_bytes(1, 5, 4, 1, 1, projection=0))
        status, doc, err = info_json(f)
        self.assertEqual(doc["files"][0]["projection"]["corners"], [])
        self.assertNotIn("corner", run([f])[1])

class Malformed(unittest.TestCase):
    def test_files_cut_short(self):
        whole = open(path("proj2_vert2.v5d"), "rb").read()
        _, doc, _ = info_json(path("proj2_vert2.v5d"))
        first = doc["files"][0]["header_bytes"]
        grid0 = 8 * 3 + 5 * 4 * 3 * 4   # levels x (8 + rows x columns x 4)
        for cut, status_wanted, grids in (
                (0, 1, None), (7, 1, None), (100, 1, None), (first, 0, ["absent"] * 6),
                (first + grid0 + 10, 0, ["ok", "cut short"] + ["absent"] * 4),
                (len(whole) - 1, 0, ["ok"] * 5 + ["cut short"])):
            with self.subTest(cut=cut):
                f = write("cut.v5d", whole[:cut])
                status, out, err = run(["--stats", f])
                self.assertEqual(status, status_wanted, err)
                if grids is None:
                    self.assertEqual(out, "")
                    lines = err.splitlines()
                    self.assertEqual(lines[-1],
                                     "gridcube-info: %s: not a readable v5d or comp5d file" % f)
                    self.assertTrue(all(l.startswith(f + ": ") for l in lines[:-1]), err)
                    self.assertGreater(len(lines), 1)
                    continue
                self.assertEqual(err, "")
                status, doc, _ = info_json("--stats", f)
                self.assertEqual([s["status"] for s in doc["files"][0]["stats"]], grids)

    def test_claims_beyond_the_file(self):
        # 30 grids of 400 x 400 x 100 floats (64 MB each) in a file that holds
        # the header only; 1000 time steps claimed in another.
        big = write("big.v5d", v5d_bytes(30, 400, 400, 100, 4))
        status, doc, err = info_json("--stats", big)
        self.assertEqual(status, 0, err)
        self.assertEqual({s["status"] for s in doc["files"][0]["stats"]}, {"absent"})
        grid = struct.pack(">4f", 1, 1, 0.5, 0.5) + struct.pack(">8B", *range(8))
        many = write("many.v5d", v5d_bytes(1000, 2, 2, 2, 1, grids=grid))
        status, doc, err = info_json("--stats", many)
        f = doc["files"][0]
        self.assertEqual((status, f["numtimes"], len(f["time_steps"]), len(f["stats"])),
                         (0, 1000, 400, 400))
        self.assertIn("400", f["problems"][0])
        self.assertIn("Too many timesteps: 1000", " ".join(f["messages"]))
        self.assertEqual([s["status"] for s in f["stats"][:2]], ["ok", "absent"])
        self.assertEqual((f["stats"][0]["min"], f["stats"][0]["max"]), (0.5, 7.5))
        self.assertTrue(all(l.startswith(many + ": ") for l in err.splitlines()), err)

    def test_json_strings_and_numbers_that_are_not_finite(self):
        name = b'a"\\\x01\xff\xc3\xa9'
        nan, inf = float("nan"), float("inf")
        grid = struct.pack(">2f", 1, 0) + struct.pack(
            ">4f", nan, inf, -inf, 1.0)
        f = write("odd \"name\".v5d", v5d_bytes(1, 2, 2, 1, 4, names=[name], units=[b"\xb0C\n"],
                                                minval=[nan], maxval=[nan], grids=grid))
        status, out, err = run(["--json", "--stats", f])
        self.assertNotRegex(out, r"\b(NaN|Infinity|nan|inf)\b")
        doc = json.loads(out)
        fv = doc["files"][0]["variables"][0]
        self.assertEqual(doc["files"][0]["path"], f)
        self.assertEqual((fv["name"], fv["units"]), ('a"\\\x01\u00ff\u00e9', "\u00b0C\n"))
        self.assertEqual((fv["header_min"], fv["header_max"]), (None, None))
        s = doc["files"][0]["stats"][0]
        self.assertEqual((s["missing"], s["min"], s["max"], s["mean"]), (2, None, 1.0, None))
        status, out, err = run(["--stats", f])
        self.assertIn("a\"\\x5c\\x01", out)
        self.assertRegex(out, r"\n +1 +\S+ +\S+ +1 +a\S+ +4 +2 +-inf +-inf +1\n")

    def test_codes_with_unusual_scales(self):
        # The statistics of 1- and 2-byte codes are taken from the codes where
        # that gives what expansion gives, and from the expanded values where
        # it does not (values of 1e30 and more, NaN scales).
        nan = float("nan")
        cases = [
            # mode, ga, gb, codes, (missing, min, max)
            (2, -2.0, 100.0, ">4H", (0, 1, 65535, 10), (1, 80.0, 100.0)),
            (2, 0.0, 7.0, ">4H", (3, 3, 3, 65535), (1, 7.0, 7.0)),
            (1, 0.5, -1.0, ">4B", (255, 255, 255, 255), (4, None, None)),
            (1, 1e29, 0.0, ">4B", (0, 5, 20, 255), (2, f32(1e29 * 1e-6), f32(5e29))),
            (1, 1.0, nan, ">4B", (0, 1, 2, 3), (4, None, None)),
        ]
        for mode, ga, gb, fmt, codes, (missing, lo, hi) in cases:
            with self.subTest(mode=mode, ga=ga, gb=gb, codes=codes):
                grid = struct.pack(">2f", ga, gb) + struct.pack(fmt, *codes)
                f = write("scales.v5d", v5d_bytes(1, 2, 2, 1, mode, grids=grid))
                status, doc, err = info_json("--stats", f)
                self.assertEqual(status, 0, err)
                st = doc["files"][0]["stats"][0]
                self.assertEqual((st["missing"], st["min"] and f32(st["min"]), st["max"] and f32(st["max"])),
                                 (missing, lo, hi))
                _, out, _ = run(["--values", "1", "1", "1", f])
                vals = [f32(float(x)) for x in out.split()]
                good = [x for x in vals if x < 1e30]
                self.assertEqual(len(vals) - len(good), missing)
                if good:
                    self.assertEqual((min(good), max(good)), (lo, hi))
                    self.assertAlmostEqual(st["mean"] / (sum(good) / len(good)), 1.0, places=6)

    def test_fuzz_corpus(self):
        files = corpus_files()
        self.assertTrue(files)
        for f in files:
            with self.subTest(file=f):
                status, out, err = run(["--stats", f])
                self.assertIn(status, (0, 1), err[-2000:])
                for line in err.splitlines():
                    self.assertTrue(line.startswith(f + ": ") or
                                    line.startswith("gridcube-info: " + f + ": "), line)
                status, out, err = run(["--json", "--stats", f])
                self.assertIn(status, (0, 1), err[-2000:])
                doc = json.loads(out)
                self.assertEqual(len(doc["files"]), 1)


class ExampleReader(unittest.TestCase):
    """The bundled example reader keeps its sizes within the library's limits."""

    def test_bad_grid_sizes(self):
        for nr, nc, nl in ((-2, 3, 1), (3, -2, 2), (2, 2, -1), (401, 2, 1), (2, 2, 101)):
            with self.subTest(shape=(nr, nc, nl)):
                f = write("shape.v5d", v5d_bytes(2, nr, nc, nl, 1))
                status, out, err = run([f], program=ARGS.report)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.count("bad grid size: %d x %d x %d" % (nr, nc, nl)), 2)

    def test_fuzz_corpus(self):
        for f in corpus_files():
            with self.subTest(file=f):
                status, _, err = run([f], program=ARGS.report)
                self.assertIn(status, (0, 1), err[-2000:])


def main():
    global ARGS, FILES, MANIFEST
    ap = argparse.ArgumentParser()
    ap.add_argument("--info", required=True)
    ap.add_argument("--make", required=True)
    ap.add_argument("--gridcube", required=True)
    ap.add_argument("--corpus", action="append", required=True,
                    help="a folder of reader inputs (seeds, crash reproducers)")
    ap.add_argument("--report", required=True)
    ap.add_argument("--sanitized", action="store_true")
    ARGS, rest = ap.parse_known_args()
    FILES = tempfile.mkdtemp(prefix="gridcube-info-test-")
    try:
        p = subprocess.run([ARGS.make, FILES], stdout=subprocess.PIPE, check=True)
        MANIFEST = {m["file"]: m for m in json.loads(p.stdout)}
        prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=1)
        return 0 if prog.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(FILES)


if __name__ == "__main__":
    sys.exit(main())
