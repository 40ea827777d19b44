#!/usr/bin/env bash
# Below app/ (the program) no code ends the process or hooks its end: a failure throws
# (error(), base/util.h) and the program decides how the run ends. Lists
# every call of exit, _exit, _Exit, quick_exit, abort, std::terminate,
# atexit, at_quick_exit or on_exit in base, arith, simd, sieve, engine, io,
# run and api (comments left out) and exits 1 if there is one.
# Usage: tests/check_no_exit.sh [SOURCE_DIR]   (default: source/ beside tests/)
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/source"}
cd "$src"
calls='(^|[^A-Za-z0-9_])(exit|_exit|_Exit|quick_exit|abort|terminate|atexit|at_quick_exit|on_exit)[[:space:]]*\('
found=$(for file in base/* arith/* simd/* sieve/* engine/* io/* run/* api/*; do
  sed 's://.*$::' "$file" | grep -nE "$calls" | sed "s|^|$file:|" || true
done)
if [ -n "$found" ]; then
  echo "a lower layer ends the process or hooks its end:"
  echo "$found"
  exit 1
fi
echo "no exit, abort or exit hook below app"
