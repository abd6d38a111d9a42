#!/usr/bin/env bash
# check_symbols.sh SOURCE WORK CC CXX LIBRARY
# Checks that the global symbols of the library are exactly the operations
# that v5d.h declares, and that it needs no C++ runtime: LIBRARY (the
# build's own, static or shared) and, built here from SOURCE in WORK, the
# static library of an unoptimised build and the shared library of a release
# build.  A shared library must
# also have the SONAME libv5d.so.N and need neither libstdc++ nor libgcc_s.
set -euo pipefail
src=$1 work=$2 cc=$3 cxx=$4 own=$5

# The public names, as the header declares them.
allowed=$(grep -oE '\b(v5d[A-Za-z]+_?|pressure_to_height|height_to_pressure)[[:space:]]*\(' \
  "$src/lib/include/v5d.h" | tr -d '( \t' | sort -u)
[ "$(echo "$allowed" | wc -l)" -ge 40 ] || { echo "too few public names found in v5d.h"; exit 1; }

# Names that the C++ runtime defines: operator new and delete, the
# exception machinery, the personality routine, the standard library.
cxx_runtime='^(_Zn[wa]|_Zd[la]|_ZSt|_ZNSt|_ZNKSt|_ZTV[N]?[0-9]*__cxxabiv1|__cxa_|__gxx_personality|_Unwind_)'
# The C library's own: registering and running destructors.
libc_cxa='^__cxa_(finalize|atexit|thread_atexit_impl)$'
# Sanitizer runtimes are linked by the program, whatever its language.
sanitizer='^(__asan_|__ubsan_|__sanitizer_|__sancov_|__odr_asan)'

failed=0
check() {
  local lib=$1 defined undefined bad missing
  case $lib in
    *.a)
      defined=$(nm -g --defined-only "$lib" | awk 'NF == 3 {print $3}' | sort -u)
      undefined=$(nm -u "$lib" | awk 'NF == 2 {print $2}' | sort -u)
      # A section group keyed by a name made local would let the linker
      # drop the library's copy for a program's.
      if readelf -g "$lib" | grep -q COMDAT; then
        echo "$lib: section groups left:"; readelf -g "$lib" | grep COMDAT; failed=1
      fi ;;
    *)
      defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' \
        | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
      undefined=$(nm -D -u "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
      local soname
      soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      if ! [[ $soname =~ ^libv5d\.so\.[0-9]+$ ]]; then
        echo "$lib: SONAME '$soname' is not libv5d.so.N"; failed=1
      fi
      if readelf -d "$lib" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)' >/dev/null; then
        echo "$lib needs the C++ runtime:"; readelf -d "$lib" | grep NEEDED; failed=1
      fi ;;
  esac
  bad=$(comm -13 <(echo "$allowed") <(echo "$defined") | grep -v -E "$sanitizer" || true)
  if [ -n "$bad" ]; then
    echo "$lib: global symbols outside the public interface:"; echo "$bad"; failed=1
  fi
  missing=$(comm -23 <(echo "$allowed") <(echo "$defined") || true)
  if [ -n "$missing" ]; then
    echo "$lib: public operations missing:"; echo "$missing"; failed=1
  fi
  bad=$(echo "$undefined" | grep -E "$cxx_runtime" | grep -v -E "$libc_cxa" || true)
  if [ -n "$bad" ]; then
    echo "$lib: needs the C++ runtime:"; echo "$bad"; failed=1
  fi
  [ $failed -ne 0 ] || echo "$lib: exactly the $(echo "$allowed" | wc -l) public operations, no C++ runtime"
}

check "$own"
# The static library unoptimised, where no template of the standard library
# is inlined away; the shared one as released.
for kind in static shared; do
  shared=OFF type=Debug
  [ $kind = shared ] && shared=ON type=Release
  cmake -S "$src" -B "$work/$kind" -G Ninja -DBUILD_SHARED_LIBS=$shared -DGRIDCUBE_TESTS=OFF \
    -DGRIDCUBE_BENCH=OFF -DGRIDCUBE_PYTHON=OFF \
    -DCMAKE_BUILD_TYPE=$type -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
  cmake --build "$work/$kind" --target v5d >/dev/null
  lib=$(find "$work/$kind" -name 'libv5d.a' -o -name 'libv5d.so.*.*' -type f | head -n 1)
  [ -n "$lib" ] || { echo "no $kind libv5d built"; exit 1; }
  check "$lib"
done
exit $failed
