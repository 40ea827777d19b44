#!/usr/bin/env bash
# Side-by-side speed of the work tree against an earlier commit: builds the
# commit REV (in a temporary git worktree) and the work tree as release
# programs, then runs both on every workload of bench/workloads.sh in turn,
# each pinned to the same core, and prints per workload the best processor
# time of each and their ratio (REV's time over the work tree's: above 1 means the
# work tree is faster). Ratios from one run are the figures that count:
# absolute times on a shared machine are noise. The two runs' sieve files
# must agree; a difference is reported.
#
# Usage: bench/compare.sh [REV [WORKLOAD ...]]   (REV default 78098ee)
# Environment: QX_REPEAT (timed runs of each program per workload, default
# 3), QX_CPU (the core to pin to, default the last one this shell may use),
# QX_BUILD (the work tree's build folder, default build-bench), QX_JOBS
# (build jobs, default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-78098ee}
shift || true
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
repeat=${QX_REPEAT:-3}
cpu=${QX_CPU:-$(awk '/^Cpus_allowed_list/ { n = split($2, a, /[,-]/); print a[n] }' /proc/self/status)}
# shellcheck source=bench/workloads.sh
. "$root/bench/workloads.sh"

command -v taskset >/dev/null || { echo "compare.sh: taskset (Debian package util-linux) is needed" >&2; exit 1; }
# shellcheck source=bench/two_builds.sh
. "$root/bench/two_builds.sh"
qx_two_builds "$root" "$rev" "$build" "$jobs" compare

selected=("$@")

# timed_run QX DIR OUT ARGS...: runs QX pinned to the core in a copy of DIR's
# input, prints its processor time in seconds (user and system: unlike the
# wall time, it does not count the time another job holds the core) and
# keeps its sieve file as OUT.
timed_run() {
  local qx=$1 dir=$2 out=$3 t
  shift 3
  rm -rf "$dir/run"
  mkdir -p "$dir/run"
  if [ -f "$dir/prep.txt" ]; then cp "$dir/prep.txt" "$dir/run/prep.txt"; fi
  t=$(
    cd "$dir/run"
    TIMEFORMAT='%3U %3S'
    { time taskset -c "$cpu" "$qx" "$@" >run.txt 2>err.txt; } 2>&1
  )
  mv "$dir/run/out.txt" "$out"
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

printf 'pinned to core %s, best of %s runs each, ratio = %s time / work tree time\n' "$cpu" "$repeat" "${sha:0:7}"
printf '%-20s %10s %10s %7s %s\n' workload "${sha:0:7}_s" work_s ratio files
for entry in "${qx_workloads[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  qx_selected "$name" "${selected[@]}" || continue
  dir=$work/$name
  qx_prepare "$old_qx" "$dir" "$entry"
  mapfile -t args < <(qx_timed_args "$entry")
  best_old="" best_new=""
  for ((i = 0; i < repeat; i++)); do
    # alternate which program goes first, so that neither always runs in the
    # other's wake
    if ((i % 2 == 0)); then
      t_old=$(timed_run "$old_qx" "$dir" "$dir/old.txt" "${args[@]}")
      t_new=$(timed_run "$new_qx" "$dir" "$dir/new.txt" "${args[@]}")
    else
      t_new=$(timed_run "$new_qx" "$dir" "$dir/new.txt" "${args[@]}")
      t_old=$(timed_run "$old_qx" "$dir" "$dir/old.txt" "${args[@]}")
    fi
    best_old=$(awk -v a="$t_old" -v b="$best_old" 'BEGIN { print (b == "" || a < b) ? a : b }')
    best_new=$(awk -v a="$t_new" -v b="$best_new" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  same=same
  cmp -s "$dir/old.txt" "$dir/new.txt" || same=DIFFERENT
  awk -v n="$name" -v a="$best_old" -v b="$best_new" -v s="$same" \
      'BEGIN { printf "%-20s %10.3f %10.3f %7.2f %s\n", n, a, b, a / b, s }'
  rm -rf "$dir"
done
