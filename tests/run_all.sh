#!/usr/bin/env bash
# Builds the release program and its tests, runs them under ctest, then does
# the same for the sanitizer build (AddressSanitizer and UBSan), and runs the
# threaded whole-run tests and the library's sieves at once on two threads
# on a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON -DQX_BENCH=OFF >/dev/null
cmake --build build-san -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-san --output-on-failure -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON -DQX_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target quorlex test_threads test_api
# A data race ends the program with status 66, which the tests see.
QX_TSAN=1 TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R '^Threads\.|^Api\.SievesOneAfterAnotherAndAtOnce'
