#!/usr/bin/env bash
# Builds the BOINC application variant (-DQX_BOINC=ON) and runs its
# standalone tests. Needs Debian's libboinc-app-dev; without it the script
# says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

# Static archives of a BOINC source tree compile with that tree's headers
# (api/, lib/ and its top folder), not with another version's; archives in
# no such tree need QX_BOINC_INCLUDE. Configured only: the archives are
# empty stand-ins.
fake=$(mktemp -d "${TMPDIR:-/tmp}/qx-boinc-tree.XXXXXX")
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/tree/api" "$fake/tree/lib" "$fake/loose"
touch "$fake/tree/api/boinc_api.h" "$fake/tree/lib/app_ipc.h" "$fake/tree/api/libboinc_api.a" \
  "$fake/tree/lib/libboinc.a" "$fake/loose/libboinc_api.a" "$fake/loose/libboinc.a"
cmake -S . -B "$fake/build" -DQX_BOINC=ON -DQX_BENCH=OFF \
  -DQX_BOINC_API="$fake/tree/api/libboinc_api.a" -DQX_BOINC_LIB="$fake/tree/lib/libboinc.a" >/dev/null
include=$(sed -n 's/^QX_BOINC_INCLUDE:[A-Z]*=//p' "$fake/build/CMakeCache.txt")
if [ "$include" != "$fake/tree/api;$fake/tree/lib;$fake/tree" ]; then
  echo "FAIL: archives of a BOINC tree compile with the headers $include"
  exit 1
fi
if cmake -S . -B "$fake/build-loose" -DQX_BOINC=ON -DQX_BENCH=OFF -DQX_BOINC_API="$fake/loose/libboinc_api.a" \
  -DQX_BOINC_LIB="$fake/loose/libboinc.a" >"$fake/loose.log" 2>&1 || ! grep -q QX_BOINC_INCLUDE "$fake/loose.log"; then
  echo "FAIL: archives in no BOINC tree were configured without QX_BOINC_INCLUDE"
  exit 1
fi
echo "ok: the BOINC headers come from the archives' tree"
if [ ! -f /usr/include/boinc/boinc_api.h ]; then
  echo "libboinc-app-dev is not installed: the BOINC build is not tested"
  exit 0
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-boinc -DCMAKE_BUILD_TYPE=Release -DQX_BOINC=ON -DQX_BENCH=OFF >/dev/null
cmake --build build-boinc -j"$jobs" --target quorlex test_boinc
build-boinc/tests/test_boinc
