#!/usr/bin/env bash
# Time per prime at two depths on the same sieve file: k*2^n+1 for the odd k
# from 1201 (1, 10 and 100 of them), 1e5 <= n <= 2e5, sieved to 1e7 first
# (not timed), then continued over about a million primes from 1e15 (the
# 64-bit stage) and from 2^62 (the Montgomery stage). Each timed run is
# pinned to one core; its processor time (user and system, start-up
# included) over the primes of its range is the time per prime. Printed per
# program and sequence count: the two times per prime and their ratio
# (2^62 over 1e15).
#
# Usage: bench/depths.sh [QX ...]   (default: build-bench/quorlex, made if missing)
# Environment: QX_CPU (the core, default the last one this shell may use),
# QX_SEQS (the sequence counts, default "1 10 100").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpu=${QX_CPU:-$(awk '/^Cpus_allowed_list/ { n = split($2, a, /[,-]/); print a[n] }' /proc/self/status)}
counts=${QX_SEQS:-1 10 100}
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  build=$root/build-bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j"${QX_JOBS:-4}" --target quorlex qx_microbench >/dev/null
  programs=("$build/quorlex")
fi
mb=$root/build-bench/bench/qx_microbench

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-depths-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The two ranges of about a million primes each.
lo1=1000000000000000 hi1=1000000034500000
lo2=4611686018427387904 hi2=4611686018470387904
# primes LO HI: their number (qx_microbench, else the logarithmic estimate)
primes() {
  if [ -x "$mb" ]; then
    "$mb" primes "$1" "$2" | awk '{ print $NF }'
  else
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) / log(a) }'
  fi
}
n1=$(primes $lo1 $hi1)
n2=$(primes $lo2 $hi2)

# cpu_time QX DIR ARGS...: the processor time in seconds of one pinned run.
cpu_time() {
  local qx=$1 dir=$2 t
  shift 2
  t=$(
    cd "$dir"
    TIMEFORMAT='%3U %3S'
    { time taskset -c "$cpu" "$qx" "$@" >run.txt 2>err.txt; } 2>&1
  )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

printf 'pinned to core %s; %s primes from 1e15, %s from 2^62\n' "$cpu" "$n1" "$n2"
printf '%-40s %5s %10s %10s %7s\n' program seqs us_1e15 us_2e62 ratio
for count in $counts; do
  dir=$work/s$count
  mkdir -p "$dir"
  mapfile -t seqs < <(for ((i = 0; i < count; i++)); do printf '%s*2^n+1\n' $((1201 + 2 * i)); done)
  (cd "$dir" && "${programs[0]}" -q -n 100000 -N 200000 -P 10000000 -o prep.txt "${seqs[@]}")
  for qx in "${programs[@]}"; do
    t1=$(cpu_time "$qx" "$dir" -Z -q -p $lo1 -P $hi1 -o out1.txt prep.txt)
    t2=$(cpu_time "$qx" "$dir" -Z -q -p $lo2 -P $hi2 -o out2.txt prep.txt)
    awk -v q="$qx" -v c="$count" -v a="$t1" -v b="$t2" -v n1="$n1" -v n2="$n2" 'BEGIN {
      u1 = a * 1e6 / n1; u2 = b * 1e6 / n2
      printf "%-40s %5d %10.2f %10.2f %7.2f\n", q, c, u1, u2, u2 / u1 }'
  done
done
