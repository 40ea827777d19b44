#!/usr/bin/env bash
# Thread scaling of quorlex on the workloads of bench/workloads.sh: each is
# prepared once, then timed with -t T for every T of the list, its timed
# prime range widened T times (so that every run sieves for about as long),
# its threads confined to processors 0..T-1. Printed per workload and T: the
# primes per second of wall time and the ratio to one thread. With
# QX_COMPARE=1 the files written are also compared with those of one thread
# over the same range (which takes much longer).
#
# Usage: bench/scaling.sh [WORKLOAD ...]    (default: all)
# Environment: QX_BUILD (default build-bench), QX_THREAD_COUNTS (default
# "1 2 4 8 14"), QX_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
counts=${QX_THREAD_COUNTS:-1 2 4 8 14}
# shellcheck source=bench/workloads.sh
. "$root/bench/workloads.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target quorlex qx_microbench >/dev/null
qx=$build/quorlex
mb=$build/bench/qx_microbench
cpus=$(nproc)

selected=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-scaling-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '%-19s %7s %12s %8s %9s %s\n' workload threads primes/s speedup seconds files
for entry in "${qx_workloads[@]}"; do
  IFS='|' read -r name nrange prep prange seqs <<<"$entry"
  qx_selected "$name" "${selected[@]}" || continue
  read -r p0 p1 <<<"$prange"
  dir=$work/$name
  qx_prepare "$qx" "$dir" "$entry"
  mapfile -t args < <(qx_timed_args "$entry")
  base_rate=""
  for t in $counts; do
    [ "$t" -le "$cpus" ] || continue
    hi=$((p0 + (p1 - p0) * t))
    # the timed arguments with the widened range and the thread count
    run_args=()
    for ((i = 0; i < ${#args[@]}; i++)); do
      if [ "${args[i]}" = "-P" ]; then run_args+=(-P "$hi"); i=$((i + 1)); else run_args+=("${args[i]}"); fi
    done
    run_args+=(-q -t "$t")
    start=$(date +%s.%N)
    (cd "$dir" && taskset -c "0-$((t - 1))" "$qx" "${run_args[@]}" >run.txt 2>err.txt)
    end=$(date +%s.%N)
    mv "$dir/out.txt" "$dir/out.$t.txt"
    same="-"
    if [ "$t" != 1 ] && [ "${QX_COMPARE:-0}" = 1 ]; then
      # one thread over the same range, for the comparison of the files
      ref_args=("${run_args[@]}")
      ref_args[${#ref_args[@]}-1]=1
      (cd "$dir" && "$qx" "${ref_args[@]}" >/dev/null 2>&1)
      cmp -s "$dir/out.txt" "$dir/out.$t.txt" && same=same || same=DIFFER
    fi
    primes=$("$mb" primes "$p0" "$hi")
    awk -v n="$name" -v t="$t" -v pr="$primes" -v a="$start" -v b="$end" -v r="$base_rate" -v f="$same" \
        'BEGIN { s = b - a; rate = pr / s; sp = r == "" ? 1 : rate / r;
                 printf "%-19s %7d %12.0f %8.2f %9.3f %s\n", n, t, rate, sp, s, f }'
    [ -n "$base_rate" ] || base_rate=$(awk -v pr="$primes" -v a="$start" -v b="$end" 'BEGIN { print pr / (b - a) }')
  done
done
