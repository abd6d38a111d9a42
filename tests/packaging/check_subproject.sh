#!/usr/bin/env bash
# check_subproject.sh SOURCE WORK CC CXX CONSUMERS
# Builds the package inside another project (add_subdirectory): the parent
# links v5d::v5d and gets none of the package's tests or benchmarks.
set -euo pipefail
src=$1 work=$2 cc=$3 cxx=$4 consumers=$5
rm -rf "$work"
cmake --no-warn-unused-cli -S "$consumers/subproject" -B "$work" -G Ninja -DGRIDCUBE_SOURCE_DIR="$src" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DGRIDCUBE_PYTHON=OFF >"$work.log" 2>&1 \
  || { cat "$work.log"; exit 1; }
if grep -E 'gridcube: .* skipped' "$work.log"; then
  echo "the package looked for the tools of its tests inside another project"; exit 1
fi
tests=$(ctest --test-dir "$work" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "the package added $tests tests to the parent project"; exit 1; }
for target in test_compress bench_compress; do
  if ninja -C "$work" -t targets all | grep -q "^$target:"; then
    echo "the package added $target to the parent project"; exit 1
  fi
done
cmake --build "$work" --target parent_consumer >/dev/null
(cd "$work" && ./parent_consumer)
echo "subproject builds without tests or benchmarks"
