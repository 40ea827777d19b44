#!/usr/bin/env bash
# Builds the BOINC application variant (-DQX_BOINC=ON) and runs its
# standalone tests. Needs Debian's libboinc-app-dev; without it the script
# says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f /usr/include/boinc/boinc_api.h ]; then
  echo "libboinc-app-dev is not installed: the BOINC build is not tested"
  exit 0
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-boinc -DCMAKE_BUILD_TYPE=Release -DQX_BOINC=ON -DQX_BENCH=OFF >/dev/null
cmake --build build-boinc -j"$jobs" --target quorlex test_boinc
build-boinc/tests/test_boinc
