#!/usr/bin/env bash
# Formats every C and C++ file of the package with clang-format and the
# .clang-format at the top.  With --check nothing changes: the files that
# would change are named and the result is 1.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -E '^(lib|tools|tests|fuzz|bench|examples|python)/')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
