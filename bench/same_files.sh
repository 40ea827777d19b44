#!/usr/bin/env bash
# Whole runs of an earlier commit and of the work tree side by side: builds
# the commit REV (in a temporary git worktree) and the work tree, runs both
# on the same sieves under every vector form this processor has, at -t 1 and
# at the default thread count, and compares every file each run writes (the
# sieve files of every format, the factors file line for line, the
# checkpoint, the logs of algebraic factors; not quorlex.log, whose lines
# carry times). Prints one line a case and exits 1 when any file differs.
#
# Usage: bench/same_files.sh [REV]   (REV default HEAD)
# Environment: QX_BUILD (the work tree's build folder, default build-bench),
# QX_JOBS (build jobs, default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
# shellcheck source=bench/two_builds.sh
. "$root/bench/two_builds.sh"
qx_two_builds "$root" "$rev" "$build" "$jobs" same

forms=(scalar)
grep -qw avx2 /proc/cpuinfo && forms+=(avx2)
grep -qw avx512ifma /proc/cpuinfo && forms+=(avx512ifma)

k_list() { for k in $(seq "$1" 2 "$2"); do printf '%s*2^n%s ' "$k" "$3"; done; }
# name | preparation (arguments of an untimed first run writing prep.txt, or -) | arguments
cases=(
  "base5_formats|-|-n 1 -N 20000 -P 1e7 -f -g -G -w -a 1396*5^n-1"
  "fifty_base2|-|-n 1 -N 100000 -P 3e7 -f $(k_list 3 101 +1)"
  "mixed_algebraic|-|-n 1 -N 5000 -P 2e6 -f 1*2^n+1 4*2^n-1 9*2^n-1 25*2^n+1 27*2^n+1 64*2^n+1 2*2^n-1 49*2^n-1 8*2^n-1"
  "base10_c|-|-n 1 -N 30000 -P 5e6 -f -m 1000 7*10^n+3 7*10^n-3 21*10^n+1 1*10^n-1"
  "new_split|-|-n 100000 -N 200000 -p 1e9 -P 1000200000 -f $(k_list 1201 1399 +1)"
  "mod_filter|-|-n 1 -N 50000 -P 5e7 -f -M 8,1,7 $(k_list 3 21 -1)"
  "deep_64bit|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 1e13 -P 10000003000000 -f -m 1 prep.txt"
  "above_2e51|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 2251799813685248 -P 2251799816685248 -f -m 1 prep.txt"
  "below_2e51|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 2251799810685248 -P 2251799813685247 -f -m 1 prep.txt"
  "sieved_2e62|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 4611686018427387904 -P 4611686018457387904 -f -m 1 prep.txt"
  "sieved_top|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 18446744073679551615 -P 18446744073709551615 -f -m 1 prep.txt"
  "checkpoint_f|-|-n 1 -N 20000 -P 2e7 -C -f -a 1396*5^n-1 -o out.txt"
  "near_2e62|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 4611686018427387904 -P 4611686018428387904 -f -m 1 prep.txt"
  "top_2e64|-n 1 -N 200000 -P 100000 -o prep.txt $(k_list 3 21 -1)|-p 18446744073708551615 -P 18446744073709551615 -f -m 1 prep.txt"
  "gfn_new|-|--gfn 64 -n 2 -N 2000000 -P 3e7 -f -m 1000"
  "gfn_resumed|--gfn 1024 -n 2 -N 100000000 -P 1e8 -o prep.txt|-p 1e8 -P 1e9 -f prep.txt"
  "gfn_above_2e40|--gfn 1024 -n 2 -N 100000000 -P 1e8 -o prep.txt|-p 1099511627776 -P 1100511627776 -f -m 1 prep.txt"
)

# run QX DIR PREP ARGS...: a fresh run folder DIR/run with the preparation's
# file, then QX in it.
run_case() {
  local qx=$1 dir=$2 prep=$3 threads=$4 form=$5
  shift 5
  rm -rf "$dir"
  mkdir -p "$dir"
  [ -f "$work/prep.txt" ] && [ "$prep" != "-" ] && cp "$work/prep.txt" "$dir/prep.txt"
  (cd "$dir" && QX_SIMD_FORM=$form "$qx" -q -Z $threads "$@" >stdout.txt 2>stderr.txt) || echo "exit $?" >>"$dir/stderr.txt"
  rm -f "$dir/quorlex.log" "$dir/stdout.txt"
}

bad=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name prep args <<<"$entry"
  rm -f "$work/prep.txt"
  if [ "$prep" != "-" ]; then
    # shellcheck disable=SC2086  # the arguments are separate words
    (cd "$work" && "$old_qx" -q $prep >/dev/null 2>&1)
  fi
  for form in "${forms[@]}"; do
    for threads in "-t 1" ""; do
      # shellcheck disable=SC2086
      run_case "$old_qx" "$work/old" "$prep" "$threads" "$form" $args
      # shellcheck disable=SC2086
      run_case "$new_qx" "$work/new" "$prep" "$threads" "$form" $args
      verdict=same
      diff -r "$work/old" "$work/new" >/dev/null || { verdict=DIFFERENT; bad=1; diff -r "$work/old" "$work/new" | head -5; }
      printf '%-16s %-10s %-5s %3s files %s\n' "$name" "$form" "${threads:--t all}" "$(ls "$work/new" | wc -l)" "$verdict"
    done
  done
done
exit "$bad"
