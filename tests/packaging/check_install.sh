#!/usr/bin/env bash
# check_install.sh BUILD WORK CC CXX FC "EXTRA_FLAGS" CONSUMERS
# Installs BUILD into WORK/prefix and builds and runs the consumers against it.
set -euo pipefail
build=$1 work=$2 cc=$3 cxx=$4 fc=$5 extra=$6 consumers=$7
rm -rf "$work"; mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib* | head -n 1)
for f in bin/gridcube bin/hexreal bin/hexint include/v5d.h; do
  [ -e "$prefix/$f" ] || { echo "missing from the installation: $f"; exit 1; }
done
[ -e "$libdir/libv5d.a" ] || [ -e "$libdir/libv5d.so" ] || { echo "no libv5d in $libdir"; exit 1; }
[ -e "$libdir/pkgconfig/v5d.pc" ] || { echo "no v5d.pc"; exit 1; }
[ -e "$libdir/cmake/v5d/v5dConfig.cmake" ] || { echo "no v5dConfig.cmake"; exit 1; }
# No private header is installed.
if ls "$prefix/include" | grep -v '^v5d\.h$' >/dev/null; then
  echo "unexpected files in include/: $(ls "$prefix/include")"; exit 1
fi
export PKG_CONFIG_PATH=$libdir/pkgconfig
cd "$work"

echo "-- C program through pkg-config"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra -c -o c_consumer.o "$consumers/c_pkgconfig/main.c" $(pkg-config --cflags v5d)
if [ -z "$extra" ]; then
  # shellcheck disable=SC2046
  "$cc" -o c_consumer c_consumer.o $(pkg-config --static --libs v5d)
else
  # An instrumented C++ library needs the C++ part of the sanitizer runtime.
  # shellcheck disable=SC2046,SC2086
  "$cxx" $extra -o c_consumer c_consumer.o $(pkg-config --static --libs v5d)
fi
./c_consumer

echo "-- C++ program through find_package(v5d)"
cmake -S "$consumers/cxx_find_package" -B cxx_build -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build cxx_build >/dev/null
./cxx_build/cxx_consumer

echo "-- Fortran program through pkg-config --static"
if [ -z "$extra" ]; then
  # shellcheck disable=SC2046
  "$fc" -o f_consumer "$consumers/fortran_pkgconfig/main.f90" $(pkg-config --static --libs v5d)
else
  # An instrumented library needs the sanitizer runtime of its own compiler:
  # compile with gfortran, link with the C++ compiler.
  "$fc" -c -o f_consumer.o "$consumers/fortran_pkgconfig/main.f90"
  # shellcheck disable=SC2046,SC2086
  "$cxx" $extra -o f_consumer f_consumer.o $(pkg-config --static --libs v5d) -lgfortran
fi
./f_consumer
echo "installation works"
