#!/usr/bin/env bash
# Is the plan's kernel right? For each cell (a number of sequences k*2^n+1,
# odd k from 1201, 1e5 <= n <= 2e5, prepared to 1e7, and a prime level), runs
# the work tree's program three ways over the same prime range, pinned to one
# core: forced to walk the exponents (QX_KERNEL=walk), forced to search
# (QX_KERNEL=search) and as the plan chooses. Prints the best processor time
# of each, which kernel the plan took (from its -v line) and "ok" when the
# plan's time is within 5% of the faster forced one, "WRONG" otherwise. The
# three runs' sieve files must agree.
#
# Usage: bench/kernel_choice.sh [CELL ...]   (a cell: COUNT@LEVEL, e.g. 10@1e12;
#        every cell of 1, 10, 100, 1000 sequences at 1e12, 1e15 and 2^62 when
#        none is named)
# Environment: QX_REPEAT (timed runs of each way, default 3), QX_CPU (the core,
# default the last one this shell may use), QX_BUILD (build folder, default
# build-bench), QX_JOBS (build jobs, default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_BUILD:-$root/build-bench}
jobs=${QX_JOBS:-4}
repeat=${QX_REPEAT:-3}
cpu=${QX_CPU:-$(awk '/^Cpus_allowed_list/ { n = split($2, a, /[,-]/); print a[n] }' /proc/self/status)}
command -v taskset >/dev/null || { echo "kernel_choice.sh: taskset (Debian package util-linux) is needed" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target quorlex >/dev/null
qx=$build/quorlex
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-kernels-XXXXXX")
trap 'rm -rf "$work"' EXIT

cells=("$@")
if [ ${#cells[@]} -eq 0 ]; then
  for level in 1e12 1e15 2^62; do for count in 1 10 100 1000; do cells+=("$count@$level"); done; done
fi

# The prime range of a level: wide enough for a second or two at 100 sequences.
range_of() {
  case $1 in
    1e12) echo "1000000000000 1000002000000" ;;
    1e15) echo "1000000000000000 1000000002000000" ;;
    2^62) echo "4611686018427387904 4611686018429387904" ;;
    *) echo "kernel_choice.sh: no level $1 (1e12, 1e15 or 2^62)" >&2; exit 2 ;;
  esac
}

# timed QX_KERNEL OUT ARGS...: the processor time of one pinned run.
timed() {
  local kernel=$1 out=$2 t
  shift 2
  t=$(
    cd "$dir"
    TIMEFORMAT='%3U %3S'
    { time QX_KERNEL=$kernel taskset -c "$cpu" "$qx" "$@" -o "$out" >"$out.log" 2>&1; } 2>&1
  )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

printf 'pinned to core %s, best of %s runs each (processor seconds)\n' "$cpu" "$repeat"
printf '%-12s %8s %8s %8s %-7s %s\n' cell walk search plan takes verdict
for cell in "${cells[@]}"; do
  count=${cell%@*}
  level=${cell#*@}
  read -r p0 p1 <<<"$(range_of "$level")"
  dir=$work/$count
  if [ ! -f "$dir/prep.txt" ]; then
    mkdir -p "$dir"
    seqs=()
    for ((k = 1201; ${#seqs[@]} < count; k += 2)); do seqs+=("$k*2^n+1"); done
    (cd "$dir" && "$qx" -q -n 100000 -N 200000 -P 1e7 -o prep.txt "${seqs[@]}")
  fi
  args=(-Z -v -t 1 -p "$p0" -P "$p1" prep.txt)
  best_walk="" best_search="" best_plan=""
  for ((i = 0; i < repeat; i++)); do
    t=$(timed walk walk.txt "${args[@]}")
    best_walk=$(awk -v a="$t" -v b="$best_walk" 'BEGIN { print (b == "" || a < b) ? a : b }')
    t=$(timed search search.txt "${args[@]}")
    best_search=$(awk -v a="$t" -v b="$best_search" 'BEGIN { print (b == "" || a < b) ? a : b }')
    t=$(timed auto plan.txt "${args[@]}")
    best_plan=$(awk -v a="$t" -v b="$best_plan" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  # the plan walks the range when a stage's walk starts at or below its low end
  takes=$(awk -v p0="$p0" '/walks the exponents from p=/ { sub(/.*from p=/, ""); sub(/ .*/, "");
            if ($0 + 0 <= p0 + 0) w = 1 } END { print w ? "walk" : "search" }' "$dir/plan.txt.log")
  verdict=$(awk -v w="$best_walk" -v s="$best_search" -v p="$best_plan" \
                'BEGIN { f = (w < s) ? w : s; print (p <= 1.05 * f) ? "ok" : "WRONG" }')
  if ! cmp -s "$dir/walk.txt" "$dir/search.txt" || ! cmp -s "$dir/walk.txt" "$dir/plan.txt"; then
    verdict="$verdict, FILES DIFFER"
  fi
  printf '%-12s %8.3f %8.3f %8.3f %-7s %s\n' "$cell" "$best_walk" "$best_search" "$best_plan" "$takes" "$verdict"
done
