#!/usr/bin/env bash
# Builds the package three times and runs the tests:
#   build/gcc     GCC, Release, warnings as errors: every test
#   build/asan    Clang with AddressSanitizer and UndefinedBehaviorSanitizer,
#                 warnings as errors, halting on the first report: every test
#   build/shared  GCC with a shared libv5d: the packaging tests alone
# Before the builds, every C and C++ file is checked against .clang-format,
# the Python files with pyflakes, and the branch's commit messages.
# Fails on any layout difference, build error, warning or test failure.  JOBS=N sets the number
# of parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

echo "== Code layout (.clang-format)"
scripts/format.sh --check

echo "== Python checks (pyflakes over python/ and tests/)"
/usr/bin/python3 scripts/check_python.py python tests

echo "== Commit messages (subjects of at most 72 characters, with a body)"
scripts/check_commits.sh

echo "== GCC build"
cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_Fortran_COMPILER=gfortran \
  -DGRIDCUBE_WERROR=ON -DGRIDCUBE_BENCH=ON -DGRIDCUBE_REQUIRE_TEST_TOOLS=ON
cmake --build build/gcc -j "$jobs"
ctest --test-dir build/gcc --output-on-failure -j "$jobs"

echo "== Clang build with AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_Fortran_COMPILER=gfortran \
  -DGRIDCUBE_WERROR=ON -DGRIDCUBE_SANITIZE=ON -DGRIDCUBE_BENCH=OFF -DGRIDCUBE_REQUIRE_TEST_TOOLS=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== GCC build with a shared library: the packaging tests"
unset ASAN_OPTIONS UBSAN_OPTIONS
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DGRIDCUBE_WERROR=ON \
  -DGRIDCUBE_TESTS=OFF -DGRIDCUBE_PACKAGING_TESTS=ON -DGRIDCUBE_BENCH=OFF -DGRIDCUBE_REQUIRE_TEST_TOOLS=ON
cmake --build build/shared -j "$jobs"
ctest --test-dir build/shared --output-on-failure -j "$jobs" -R '^packaging\.'
echo "== all tests passed in all three builds"
