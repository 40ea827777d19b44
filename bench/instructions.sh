#!/usr/bin/env bash
# Instructions side by side: builds the commit REV and the work tree as
# compare.sh does, runs both on every workload of bench/workloads.sh under
# valgrind's callgrind (one sieving thread, the AVX2 form, which valgrind
# runs; AVX-512 it does not), all runs at once, and prints per workload the
# instructions of each and their ratio (REV's over the work tree's: above 1
# means the work tree runs fewer). Unlike processor time, the counts repeat
# exactly whatever else the machine is doing, so small differences show.
# A whole run takes about two minutes on 16 cores, more on fewer.
#
# Usage: bench/instructions.sh [REV [WORKLOAD ...]]   (REV default HEAD)
# Environment: QX_BUILD (default build-bench), QX_JOBS (build jobs, default 4),
# QX_SIMD_FORM (default avx2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
shift || true
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
form=${QX_SIMD_FORM:-avx2}
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is needed" >&2; exit 1; }
# shellcheck source=bench/workloads.sh
. "$root/bench/workloads.sh"
# shellcheck source=bench/two_builds.sh
. "$root/bench/two_builds.sh"
qx_two_builds "$root" "$rev" "$build" "$jobs" instructions

selected=("$@")
names=()
for entry in "${qx_workloads[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  qx_selected "$name" "${selected[@]}" || continue
  names+=("$name")
  qx_prepare "$old_qx" "$work/$name" "$entry"
  mapfile -t args < <(qx_timed_args "$entry")
  for side in old new; do
    qx=$old_qx
    [ "$side" = new ] && qx=$new_qx
    dir=$work/$name/$side
    mkdir -p "$dir"
    if [ -f "$work/$name/prep.txt" ]; then cp "$work/$name/prep.txt" "$dir/"; fi
    (cd "$dir" && QX_SIMD_FORM=$form valgrind --tool=callgrind --callgrind-out-file=cg.out \
       "$qx" -t 1 "${args[@]}" >run.txt 2>vg.txt) &
  done
done
wait

count() { awk '/Collected :/ { print $4 }' "$1"; }
printf 'form %s, one thread, ratio = %s instructions / work tree instructions\n' "$form" "${sha:0:7}"
printf '%-20s %16s %16s %7s %s\n' workload "${sha:0:7}" work ratio files
for name in "${names[@]}"; do
  a=$(count "$work/$name/old/vg.txt")
  b=$(count "$work/$name/new/vg.txt")
  same=same
  cmp -s "$work/$name/old/out.txt" "$work/$name/new/out.txt" || same=DIFFERENT
  awk -v n="$name" -v a="$a" -v b="$b" -v s="$same" 'BEGIN { printf "%-20s %16s %16s %7.4f %s\n", n, a, b, a / b, s }'
done
