#!/usr/bin/python3
"""Writes the seed corpus of fuzz_fortran (fuzz/corpus/fortran/) in the input
format that fuzz_fortran.cpp describes: one call after the other, each an
operation byte and the bytes of its arguments."""
import os
import sys

CREATE, SIMPLE, LOWLEV, UNITS, WRITE, MCFILE, CLOSE, UPDATE, TIMES, RAW, TRUNC, READ = range(12)
A, B, R, BLANK, NODIR, CNAME, LONG, JUNK = range(8)     # file names
EDGE = 224                                              # first edge byte


def count(n):  return n - 1          # 1..4
def size(n):   return n - 2          # 2..9
def levels(n): return n - 1          # 1..4
def index(n):  return n              # 0..5
def real(x):   return int((x + 5) * 2)  # -5..14.5 in halves


def create(name=A, nt=count(2), nv=count(2), nr=size(3), nc=size(4), nl=(levels(2),),
           names=(0,), stamps=(0,), compress=0, projection=0, proj=(0,), vertical=0, vert=(0,)):
    per_var = len(nl) > 1
    return bytes([CREATE, name, nt, nv, nr, nc, 1 if per_var else 0,
                  nl[0] if not per_var else 0, *(nl if per_var else ()), *names, *stamps,
                  compress, projection + 1, *proj, vertical + 1, *vert])


def simple(name=A, nt=count(1), nv=count(1), nr=size(4), nc=size(5), nl=levels(3), names=(0,),
           stamps=(0,), mask=0, reals=()):
    return bytes([SIMPLE, name, nt, nv, nr, nc, nl, *names, *stamps, mask, *reals])


def write(t, v, values=(real(1.5),), ramp=1):
    return bytes([WRITE, index(t), index(v), len(values) - 1, *values, ramp])


SEEDS = {
    # create, units, lowest levels, two grids, McIDAS numbers, close, read back
    'create_write_close_read': create() + bytes([UNITS, index(1), 0, LOWLEV, 0])
        + write(1, 1, (real(1), real(-2.5), real(3)), 1) + write(2, 2, (real(0), EDGE + 2), 0)
        + bytes([MCFILE, index(1), index(2), index(3), EDGE + 7, CLOSE, READ, A]),
    # the short form, then update: one more time step and a grid for it
    'simple_update_more_times': simple() + write(1, 1) + bytes([CLOSE, UPDATE, A, TIMES, 1, 0])
        + write(2, 1, (real(7),), 1) + bytes([CLOSE, READ, A]),
    # compression 2 and 4, vertical 3 and 2, projections 2 to 5, per-variable levels
    'modes_projections_verticals': create(compress=1, projection=2, vertical=3, nl=(levels(3), levels(1)))
        + write(1, 1) + write(1, 2) + bytes([CLOSE])
        + create(name=B, compress=2, projection=3, vertical=2) + write(2, 2, (EDGE + 5, real(2)), 1)
        + bytes([CLOSE]) + create(projection=4) + write(1, 1) + bytes([CLOSE])
        + create(projection=5, vertical=1) + write(1, 2) + bytes([CLOSE]),
    # every check of v5dcreate_ in turn
    'create_argument_faults': create(nt=EDGE + 0) + create(nv=EDGE + 1) + create(nv=EDGE + 4)
        + create(nr=EDGE + 1) + create(nc=EDGE + 0) + create(nl=(levels(2), EDGE + 0))
        + create(names=(132, 1)) + create(stamps=(1, 0, 1, EDGE + 0)) + create(compress=6)
        + create(projection=6) + create(projection=1, proj=(1, 1, EDGE + 2))
        + create(projection=2, proj=(1, 5, EDGE + 2)) + create(vertical=4)
        + create(vertical=0, vert=(1, 1, EDGE + 2)) + create(vertical=2, vert=(1, 1, EDGE + 2)),
    # refused by validation: the record stays current, grids and close still go
    'validation_refusals': create(nr=EDGE + 6) + write(1, 1) + bytes([CLOSE])
        + create(nt=EDGE + 6) + bytes([CLOSE]) + create(stamps=(1, 1, 1, index(0)))
        + bytes([CLOSE]) + create(projection=0, proj=(1, 2, EDGE + 0)) + bytes([CLOSE])
        + create(name=NODIR) + bytes([CLOSE]) + create(name=BLANK) + bytes([CLOSE]),
    # low levels beyond MAXLEVELS, long units, bad indices
    'settings_faults': create() + bytes([LOWLEV, 1, 0, EDGE + 3, UNITS, index(0), 2, UNITS, EDGE + 6, 3,
                                          UNITS, index(2), 2, MCFILE, index(0), index(1), 0, 0,
                                          MCFILE, index(1), EDGE + 4, 0, 0])
        + write(0, 1) + write(1, 3) + write(EDGE + 2, 1) + bytes([CLOSE]),
    # everything before any create
    'no_current_dataset': write(1, 1) + bytes([LOWLEV, 0, UNITS, 1, 0, MCFILE, 1, 1, 1, 1, CLOSE,
                                               TIMES, 0, 0, UPDATE, B, CLOSE]),
    # update of files that are no v5d file, cut short, or empty
    'update_bad_files': bytes([RAW, 4]) + b'\x80\x80\x80\x80' * 8 + bytes([UPDATE, R, CLOSE])
        + create() + write(1, 1) + bytes([CLOSE, TRUNC, A, 100, UPDATE, A]) + write(1, 1)
        + bytes([CLOSE, TRUNC, A, 0, UPDATE, A, CLOSE, READ, A]),
    # v5dupdatetimes_ faults and the MAXTIMES edge
    'update_times_faults': simple() + bytes([CLOSE, UPDATE, A, TIMES, EDGE + 0, 0, TIMES, EDGE + 4, 0,
                                             TIMES, 2, 1, 2, 0, EDGE + 0, TIMES, EDGE + 3, 0, CLOSE]),
    # names: C string, 99 characters, junk after a blank; unusual variable names
    'names': simple(name=CNAME, names=(129, 0)) + bytes([CLOSE]) + simple(name=LONG, names=(130, 0))
        + bytes([CLOSE]) + simple(name=JUNK, nv=count(3), names=(133, 2)) + bytes([CLOSE]),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'fortran')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
