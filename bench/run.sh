#!/usr/bin/env bash
# Benchmarks of quorlex on a release build. For each named workload (the
# table in bench/workloads.sh): a preparation run sieves the new candidates
# to a bound (not timed), then the timed run continues that sieve file over a
# fixed prime range with -v; a workload without preparation times a new
# sieve started at the range's low end. Printed per workload: primes per second, p per second, the baby and
# giant steps per prime (from the program's "Sieve range is ..." line), the
# time of one giant step (a fixed-factor modular multiplication plus a
# hashtable lookup) measured by qx_microbench in the same session, and the
# peak memory of the timed run (GNU time, when installed).
#
# Usage: bench/run.sh [WORKLOAD ...]   (default: all)
# Environment: QX_BUILD (build folder, default build-bench), QX_JOBS,
# QX_THREADS (sieving threads of the timed runs, default 1; bench/scaling.sh
# compares thread counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
# shellcheck source=bench/workloads.sh
. "$root/bench/workloads.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target quorlex qx_microbench >/dev/null
qx=$build/quorlex
mb=$build/bench/qx_microbench

gnu_time=""
if /usr/bin/time -v true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

selected=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

threads=${QX_THREADS:-1}
printf '%-19s %7s %10s %12s %6s %6s %7s %8s %9s %9s %8s %8s\n' workload threads primes/s p/s baby giant subseqs step_ns model_us real_us seconds peak_MB
for entry in "${qx_workloads[@]}"; do
  IFS='|' read -r name nrange prep prange seqs <<<"$entry"
  qx_selected "$name" "${selected[@]}" || continue
  read -r p0 p1 <<<"$prange"
  dir=$work/$name
  qx_prepare "$qx" "$dir" "$entry"
  mapfile -t args < <(qx_timed_args "$entry")
  args+=(-t "$threads")

  start=$(date +%s.%N)
  if [ -n "$gnu_time" ]; then
    (cd "$dir" && "$gnu_time" -v -o time.txt "$qx" "${args[@]}" >run.txt 2>err.txt)
  else
    (cd "$dir" && "$qx" "${args[@]}" >run.txt 2>err.txt)
  fi
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')

  line=$(grep 'Sieve range is' "$dir/run.txt" | tail -n 1 || true)
  baby=$(sed -n 's/.*using \([0-9]*\) baby steps, \([0-9]*\) giant steps.*/\1/p' <<<"$line")
  giant=$(sed -n 's/.*using \([0-9]*\) baby steps, \([0-9]*\) giant steps.*/\2/p' <<<"$line")
  baby=${baby:-?}
  giant=${giant:-?}
  # "Split %u base %u sequences into %u base %u^%u subsequences."
  subseqs=$(sed -n 's/^Split .* into \([0-9]*\) base .*/\1/p' "$dir/run.txt" | tail -n 1)
  subseqs=${subseqs:-1}
  primes=$("$mb" primes "$p0" "$p1")
  step=$("$mb" step "$p0" "${baby/\?/1000}")
  peak="n/a"
  if [ -n "$gnu_time" ]; then
    peak=$(awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$dir/time.txt")
  fi
  # model: m baby steps plus M giant steps for every subsequence, each at the
  # measured step time (filters that skip subsequences make it an upper bound)
  awk -v n="$name" -v t="$threads" -v pr="$primes" -v p0="$p0" -v p1="$p1" -v s="$secs" -v b="$baby" -v g="$giant" \
      -v q="$subseqs" -v st="$step" -v pk="$peak" \
      'BEGIN { model = (b + g * q) * st / 1000; real = s * 1e6 / pr;
               printf "%-19s %7s %10.0f %12.0f %6s %6s %7s %8s %9.2f %9.2f %8s %8s\n",
                      n, t, pr / s, (p1 - p0) / s, b, g, q, st, model, real, s, pk }'
done
if [ -z "$gnu_time" ]; then
  echo "peak memory: GNU time (/usr/bin/time, Debian package \"time\") is not installed"
fi
