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
         python3-dask python3-distributed python3-matplotlib python3-bottleneck python3-pyflakes \
         python3-venv python3-pip python3-setuptools python3-wheel; do
  pkg_ok "$p" || need+=("$p")
done
# Map projections and GRIB input: pyproj as the oracle of positions, cfgrib with
# ecCodes (and its samples) for GRIB files, cdo, ncdump and nccopy as readers of
# the netCDF files the package writes.
for p in python3-pyproj python3-cfgrib libeccodes-data libeccodes-tools cdo netcdf-bin; do
  pkg_ok "$p" || need+=("$p")
done
# ecCodes' own Python module writes the command line's GRIB test files.
for p in python3-eccodes; do
  pkg_ok "$p" || need+=("$p")
done
# The ParaView reader plugin and its tests: Debian's ParaView, its CMake
# configuration and everything that configuration asks for, and a virtual X
# server for pvbatch.
for p in paraview paraview-dev python3-paraview xvfb xauth \
         qtbase5-dev qttools5-dev libqt5svg5-dev libqt5x11extras5-dev libqt5opengl5-dev \
         libqt5xmlpatterns5-dev qtmultimedia5-dev libutfcpp-dev \
         libboost-dev libexpat1-dev libeigen3-dev libavcodec-dev libavformat-dev libswscale-dev \
         libavutil-dev libswresample-dev libfreetype-dev libgdal-dev libgl2ps-dev libglew-dev \
         libhdf5-dev libjpeg-dev liblz4-dev liblzma-dev libxml2-dev mpi-default-dev libnetcdf-dev \
         libgl-dev libglu1-mesa-dev libpng-dev libtheora-dev libogg-dev libtiff-dev libx11-dev \
         libxt-dev zlib1g-dev libdouble-conversion-dev python3-mpi4py; do
  pkg_ok "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
