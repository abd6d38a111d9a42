#!/usr/bin/env bash
# Builds the package and converts the bundled example dataset:
#   build/gcc/example/example.v5d
# then describes the file with gridcube-info, with the statistics of every grid.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/gcc -j "$(nproc)"
out=build/gcc/example
rm -rf "$out"; mkdir -p "$out"
build/gcc/examples/make_example "$out"
(cd "$out" && ../tools/gridcube -f example.cmd -o example.v5d > convert.log)
echo "converted: $out/example.v5d ($(stat -c %s "$out/example.v5d") bytes; converter output in $out/convert.log)"
build/gcc/tools/gridcube-info --stats "$out/example.v5d"
