#!/usr/bin/env bash
# check_exports.sh SOURCE WORK CXX CC
# Builds libv5d as a shared library and checks that the only symbols it
# defines for others are the public operations of v5d.h.
set -euo pipefail
src=$1 work=$2 cxx=$3 cc=$4
cmake -S "$src" -B "$work" -G Ninja -DBUILD_SHARED_LIBS=ON -DGRIDCUBE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work" --target v5d >/dev/null
lib=$(find "$work" -name 'libv5d.so*' -type f | head -n 1)
[ -n "$lib" ] || { echo "no shared libv5d built"; exit 1; }
# The public names, as the header declares them.
allowed=$(grep -oE '\b(v5d[A-Za-z]+_?|pressure_to_height|height_to_pressure)[[:space:]]*\(' "$src/src/gridcube/v5d/v5d.h" \
  | tr -d '( \t' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort -u)
bad=$(comm -13 <(echo "$allowed") <(echo "$exported") | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$bad" ]; then
  echo "libv5d.so exports symbols outside its public interface:"; echo "$bad"; exit 1
fi
missing=$(comm -23 <(echo "$allowed") <(echo "$exported") || true)
if [ -n "$missing" ]; then
  echo "libv5d.so does not export:"; echo "$missing"; exit 1
fi
echo "libv5d.so exports exactly its $(echo "$allowed" | wc -l) public operations"
