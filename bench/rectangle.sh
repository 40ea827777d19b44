#!/usr/bin/env bash
# The cost of a rectangle of k sieved with --factors-only, against the walk
# of a sieve of 100 listed sequences over the same exponents. Two cases,
# k*2^n+1 for the odd k of a range:
#   a: k 5 .. 9999 (4998 k), 1 <= n <= 6000000
#   b: k 5 .. 999999 (499998 k), 1 <= n <= 1000000
# each against k*2^n+1 for the odd k 5 .. 203 over the same n, a new sieve
# started with -p at the range's low end. Every run is pinned to one core
# with one sieving thread. A run's time per prime is its user time over the
# range less that of the same run over 100 numbers from the same start
# (start-up, the listed sieve's table and its file), divided by the primes
# of the range; the best of QX_REPEAT runs. The system time is left out: it
# goes to the listed sieve's table of 10^8 terms and more and its file,
# the same for both widths, and moves by seconds on a busy machine.
# Printed per case: the time per prime of each, their ratio (rectangle over
# listed) and the peak memory of each over the range (GNU time, "Maximum
# resident set size").
#
# Usage: bench/rectangle.sh [CASE ...]   (a, b; default both)
# Environment: QX_BUILD (build folder, default build-bench), QX_JOBS (build
# jobs, default 4), QX_REPEAT (runs of each, default 2), QX_CPU (the core,
# default the last one this shell may use), QX_P0 (the range's low end,
# default 1e15), QX_WIDTH (its width, default 5000000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
repeat=${QX_REPEAT:-2}
cpu=${QX_CPU:-$(awk '/^Cpus_allowed_list/ { n = split($2, a, /[,-]/); print a[n] }' /proc/self/status)}
p0=${QX_P0:-1000000000000000}
width=${QX_WIDTH:-5000000}
p1=$((p0 + width))

command -v taskset >/dev/null || { echo "rectangle.sh: taskset (Debian package util-linux) is needed" >&2; exit 1; }
/usr/bin/time -v true >/dev/null 2>&1 || { echo "rectangle.sh: GNU time (/usr/bin/time, Debian package \"time\") is needed" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target quorlex qx_microbench >/dev/null
qx=$build/quorlex
mb=$build/bench/qx_microbench

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-rect-XXXXXX")
trap 'rm -rf "$work"' EXIT

# name | n range | k range of the rectangle
cases=(
  "a|1 6000000|5 9999"
  "b|1 1000000|5 999999"
)
listed=$(for k in $(seq 5 2 203); do printf '%s*2^n+1 ' "$k"; done)

# timed TOP ARGS...: runs the program pinned in a new folder, with -p p0 and
# -P TOP, and prints its user time in seconds and its peak memory in MB.
timed() {
  local top=$1 dir
  shift
  dir=$(mktemp -d "$work/run-XXXXXX")
  (cd "$dir" && /usr/bin/time -v -o time.txt taskset -c "$cpu" "$qx" -q -Z -t 1 -p "$p0" -P "$top" "$@" >run.txt 2>err.txt)
  awk -F: '/User time/ { u = $2 } /Maximum resident set size/ { m = $2 }
           END { printf "%.3f %.1f\n", u, m / 1024 }' "$dir/time.txt"
  rm -rf "$dir"
}

# best ARGS...: the least user time over the range and over 100 numbers
# of QX_REPEAT runs each, and the peak memory over the range.
best() {
  local i t m t0 bt="" bm="" b0=""
  for ((i = 0; i < repeat; i++)); do
    read -r t m < <(timed "$p1" "$@")
    read -r t0 _ < <(timed "$((p0 + 100))" "$@")
    bt=$(awk -v a="$bt" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    b0=$(awk -v a="$b0" -v b="$t0" 'BEGIN { print (a == "" || b < a) ? b : a }')
    bm=$(awk -v a="$bm" -v b="$m" 'BEGIN { print (a == "" || b > a) ? b : a }')
  done
  echo "$bt $b0 $bm"
}

primes=$("$mb" primes "$p0" "$p1")
printf 'pinned to core %s, -t 1, best of %s runs, %s <= p <= %s (%s primes)\n' "$cpu" "$repeat" "$p0" "$p1" "$primes"
printf '%-4s %-14s %-14s %12s %12s %7s %10s %10s\n' case k n rect_us listed_us ratio rect_MB listed_MB
for entry in "${cases[@]}"; do
  IFS='|' read -r name nrange krange <<<"$entry"
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  read -r n0 n1 <<<"$nrange"
  read -r k0 k1 <<<"$krange"
  read -r rt r0 rm < <(best --factors-only -k "$k0" -K "$k1" -n "$n0" -N "$n1" 'k*2^n+1')
  # shellcheck disable=SC2086
  read -r lt l0 lm < <(best -n "$n0" -N "$n1" -o out.txt $listed)
  awk -v c="$name" -v k="$k0..$k1" -v n="$n0..$n1" -v pr="$primes" -v rt="$rt" -v r0="$r0" -v lt="$lt" -v l0="$l0" \
      -v rm="$rm" -v lm="$lm" \
      'BEGIN { r = (rt - r0) * 1e6 / pr; l = (lt - l0) * 1e6 / pr;
               printf "%-4s %-14s %-14s %12.2f %12.2f %7.2f %10s %10s\n", c, k, n, r, l, r / l, rm, lm }'
done
