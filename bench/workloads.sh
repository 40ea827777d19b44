# The named workloads of bench/run.sh and bench/compare.sh, and how each is
# prepared and timed. Sourced by both scripts; not a program of its own.
#
# name | n range | preparation bound | timed prime range | sequences
# A preparation bound sieves the new candidates to it first (not timed) and
# the timed run continues that file; "-" times a new sieve started at the
# timed range's low end instead.
qx_workloads=(
  "base5_wide_n|1 2000000|100000|1000000000 1030000000|1396*5^n-1"
  "fifty_base2|1 100000|100000|1000000000 1003000000|$(for k in $(seq 3 2 101); do printf '%s*2^n+1 ' "$k"; done)"
  "deep_64bit|1 200000|100000|10000000000000 10000005000000|$(for k in 3 5 7 9 11 13 15 17 19 21; do printf '%s*2^n-1 ' "$k"; done)"
  "hundred_k_base2|100000 200000|10000000|1000000000000 1000002000000|$(for k in $(seq 1201 2 1399); do printf '%s*2^n+1 ' "$k"; done)"
  "hundred_k_base2_new|100000 200000|-|1000000000000 1000003000000|$(for k in $(seq 1201 2 1399); do printf '%s*2^n+1 ' "$k"; done)"
  "base5_n2e7|1 20000000|100000|1000000000 1010000000|1396*5^n-1"
  "deep_2e62|1 200000|100000|4611686018427387904 4611686018432387904|$(for k in 3 5 7 9 11 13 15 17 19 21; do printf '%s*2^n-1 ' "$k"; done)"
  "deep_below_2e51|1 200000|100000|2251799808685248 2251799813685247|$(for k in 3 5 7 9 11 13 15 17 19 21; do printf '%s*2^n-1 ' "$k"; done)"
  "deep_above_2e51|1 200000|100000|2251799813685248 2251799818685248|$(for k in 3 5 7 9 11 13 15 17 19 21; do printf '%s*2^n-1 ' "$k"; done)"
  "thousand_k_base2|100000 200000|10000000|1000000000000 1000002000000|$(for k in $(seq 1201 2 3199); do printf '%s*2^n+1 ' "$k"; done)"
  "thousand_k_base2_1e15|100000 200000|10000000|1000000000000000 1000000002000000|$(for k in $(seq 1201 2 3199); do printf '%s*2^n+1 ' "$k"; done)"
  "ten_thousand_k_base2|100000 200000|10000000|1000000000000 1000000500000|$(for k in $(seq 1201 2 21199); do printf '%s*2^n+1 ' "$k"; done)"
  "ten_thousand_k_base2_1e15|100000 200000|10000000|1000000000000000 1000000000500000|$(for k in $(seq 1201 2 21199); do printf '%s*2^n+1 ' "$k"; done)"
  "thousand_k_base5|50000 100000|10000000|1000000000000 1000001000000|$(for k in $(seq 1202 2 3200); do printf '%s*5^n+1 ' "$k"; done)"
  "thousand_k_base10|50000 100000|10000000|1000000000000 1000001000000|$(for k in $(seq 1201 2311); do [ $((k % 10)) -ne 0 ] && printf '%s*10^n+1 ' "$k"; done)"
)

# qx_selected NAME [WORKLOAD ...]: NAME is among the workloads named on the
# command line (every workload when none is named).
qx_selected() {
  local name=$1 w
  shift
  [ $# -eq 0 ] && return 0
  for w in "$@"; do [ "$w" = "$name" ] && return 0; done
  return 1
}

# qx_prepare QX DIR ENTRY: the untimed preparation of a workload in DIR
# (prep.txt), nothing for a new sieve.
qx_prepare() {
  local qx=$1 dir=$2 name nrange prep prange seqs n0 n1
  IFS='|' read -r name nrange prep prange seqs <<<"$3"
  read -r n0 n1 <<<"$nrange"
  mkdir -p "$dir"
  [ "$prep" = "-" ] && return 0
  # A new sieve holds every solution of a block of small primes at once
  # (several GB for 10,000 sequences of 10^5 exponents): many sequences are
  # prepared a thousand at a time, and the files joined (one pmin line).
  local all=($seqs) i
  for ((i = 0; i < ${#all[@]}; i += 1000)); do
    (cd "$dir" && "$qx" -q -n "$n0" -N "$n1" -P "$prep" -o part.txt "${all[@]:i:1000}")
    if ((i == 0)); then mv "$dir/part.txt" "$dir/prep.txt"; else grep -v '^pmin=' "$dir/part.txt" >>"$dir/prep.txt"; fi
  done
  rm -f "$dir/part.txt"
}

# qx_timed_args ENTRY: the arguments of the timed run (output out.txt), one
# a line; -Z keeps the normal priority, so that other jobs do not starve it.
qx_timed_args() {
  local name nrange prep prange seqs n0 n1 p0 p1
  IFS='|' read -r name nrange prep prange seqs <<<"$1"
  read -r n0 n1 <<<"$nrange"
  read -r p0 p1 <<<"$prange"
  if [ "$prep" = "-" ]; then
    # shellcheck disable=SC2086
    printf '%s\n' -Z -v -n "$n0" -N "$n1" -p "$p0" -P "$p1" -o out.txt $seqs
  else
    printf '%s\n' -Z -v -p "$p0" -P "$p1" -o out.txt prep.txt
  fi
}
