#!/usr/bin/env bash
# check_install.sh BUILD WORK CC CXX FC "EXTRA_FLAGS" CONSUMERS
# (FC empty: no gfortran, the Fortran consumers are left out)
# Installs BUILD into WORK/prefix and builds and runs the consumers against
# it by every documented route: pkg-config with and without --static from C
# and Fortran, find_package(v5d) from projects whose only language is C, C++
# or Fortran, and a C program with functions of its own named like the
# library's internal ones.  A static installation is linked by the plain
# compiler drivers, without the C++ runtime; a shared one must carry its
# versioned SONAME, and its consumers find it at run time through
# LD_LIBRARY_PATH.
set -euo pipefail
build=$1 work=$2 cc=$3 cxx=$4 fc=$5 extra=$6 consumers=$7
rm -rf "$work"; mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib* | head -n 1)
for f in bin/gridcube bin/gridcube-info bin/hexreal bin/hexint include/v5d.h; do
  [ -e "$prefix/$f" ] || { echo "missing from the installation: $f"; exit 1; }
done
[ -e "$libdir/pkgconfig/v5d.pc" ] || { echo "no v5d.pc"; exit 1; }
[ -e "$libdir/cmake/v5d/v5dConfig.cmake" ] || { echo "no v5dConfig.cmake"; exit 1; }
# No private header is installed.
if ls "$prefix/include" | grep -v '^v5d\.h$' >/dev/null; then
  echo "unexpected files in include/: $(ls "$prefix/include")"; exit 1
fi
if [ -e "$libdir/libv5d.so" ]; then
  kind=shared
  soname=$(readelf -d "$libdir/libv5d.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  case $soname in
    libv5d.so.[0-9]*) ;;
    *) echo "libv5d.so has no versioned SONAME (SONAME '$soname')"; exit 1 ;;
  esac
  [ -e "$libdir/$soname" ] || { echo "no $soname in $libdir"; exit 1; }
  if readelf -d "$libdir/libv5d.so" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)' >/dev/null; then
    echo "libv5d.so needs the C++ runtime:"; readelf -d "$libdir/libv5d.so" | grep NEEDED; exit 1
  fi
  export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
elif [ -e "$libdir/libv5d.a" ]; then
  kind=static
else
  echo "no libv5d in $libdir"; exit 1
fi
echo "-- $kind library"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cd "$work"

# A consumer built against the shared library must load it by its SONAME.
check_needs_soname() {
  [ "$kind" = shared ] || return 0
  readelf -d "$1" | grep -F "[$soname]" >/dev/null || { echo "$1 does not need $soname"; exit 1; }
}

# An instrumented library needs the sanitizer runtime of its own compiler, so
# with extra flags every program is linked by the C compiler with them
# (gfortran compiles the Fortran programs, and its runtime is added).
# shellcheck disable=SC2086
link_fortran() {
  local out=$1 src=$2; shift 2
  if [ -z "$extra" ]; then
    "$fc" -o "$out" "$src" "$@"
  else
    "$fc" -c -o "$out.o" "$src"
    "$cc" $extra -o "$out" "$out.o" "$@" -lgfortran
  fi
}

for static in "" --static; do
  # shellcheck disable=SC2046,SC2086
  flags=$(pkg-config $static --libs v5d)
  echo "-- C program through pkg-config $static --libs ($flags)"
  # shellcheck disable=SC2046,SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror $extra -o "c_consumer$static" "$consumers/c_pkgconfig/main.c" \
    $(pkg-config --cflags v5d) $flags
  check_needs_soname "c_consumer$static"
  "./c_consumer$static"

  [ -n "$fc" ] || { echo "-- Fortran programs left out: no gfortran"; continue; }
  echo "-- Fortran program through pkg-config $static --libs"
  # shellcheck disable=SC2086
  link_fortran "f_consumer$static" "$consumers/fortran_pkgconfig/main.f90" $flags
  check_needs_soname "f_consumer$static"
  "./f_consumer$static"
done

echo "-- C program with its own flip4, read_int4, write_block and grid_position"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $extra -o own_names "$consumers/own_names/main.c" \
  $(pkg-config --cflags --libs v5d)
./own_names

for project in c_find_package cxx_find_package fortran_find_package; do
  echo "-- $project: find_package(v5d)"
  if [ $project = fortran_find_package ] && [ -z "$fc" ]; then
    echo "   (left out: no gfortran)"
    continue
  fi
  if [ -n "$extra" ] && [ $project = fortran_find_package ]; then
    # gfortran links this one; the sanitizer runtime is clang's.
    echo "   (skipped with an instrumented library: its runtime is not gfortran's)"
    continue
  fi
  cmake --no-warn-unused-cli -S "$consumers/$project" -B "${project}_build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_Fortran_COMPILER="$fc" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
  cmake --build "${project}_build" >/dev/null
  program=$(find "${project}_build" -maxdepth 1 -type f -perm -u+x | head -n 1)
  check_needs_soname "$program"
  "$program"
done
echo "installation works"
