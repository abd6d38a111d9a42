#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need
# and this machine lacks.  Does nothing when everything is there.
set -euo pipefail
need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
have cmake      || need+=(cmake)
have ninja      || need+=(ninja-build)
have g++        || need+=(g++)
have clang++    || need+=(clang)
have gfortran   || need+=(gfortran)
have pkg-config || need+=(pkg-config)
have groff      || need+=(groff)
have clang-format || need+=(clang-format)
[ -x /usr/bin/python3 ] || have python3 || need+=(python3)
pkg_ok libgtest-dev       || need+=(libgtest-dev)
pkg_ok libbenchmark-dev   || need+=(libbenchmark-dev)
pkg_ok libclang-rt-14-dev || need+=(libclang-rt-14-dev)
# The Python package (built against Debian's /usr/bin/python3) and its tests.
for p in python3-dev pybind11-dev python3-numpy python3-xarray python3-netcdf4 python3-pytest \
         python3-dask python3-distributed python3-matplotlib; do
  pkg_ok "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
