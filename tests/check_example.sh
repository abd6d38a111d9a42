#!/usr/bin/env bash
# check_example.sh MAKE_EXAMPLE GRIDCUBE V5D_REPORT WORK
# Generates the example dataset, converts it and reads every grid back.
set -euo pipefail
make_example=$1 gridcube=$2 report=$3 work=$4
rm -rf "$work"; mkdir -p "$work"
"$make_example" "$work" >/dev/null
cd "$work"
"$gridcube" -f example.cmd -o example.v5d >convert.log
# 4 variables of 6 levels on 36 x 72 points, 2 bytes a point, 4 time steps:
# header 10946 + 118 * 4 + 32 * 4, then 4 * 4 grids of 6 * (36 * 72 * 2 + 8) bytes.
expected=$((10946 + 118 * 4 + 32 * 4 + 4 * 4 * 6 * (36 * 72 * 2 + 8)))
size=$(stat -c %s example.v5d)
[ "$size" -eq "$expected" ] || { echo "example.v5d is $size bytes, expected $expected"; exit 1; }
"$report" example.v5d >report.txt
grep -q "^NumVars = 4$" report.txt
grep -q "^NumTimes = 4$" report.txt
[ "$(grep -c '^step ' report.txt)" -eq 16 ] || { echo "not every grid read back"; cat report.txt; exit 1; }
# The wind is missing below 2 km over the high ground, nowhere else.
grep -E '^step 1  U .* missing [1-9]' report.txt >/dev/null
grep -E '^step 1  T .* missing 0 of' report.txt >/dev/null
echo "example converts and reads back"
