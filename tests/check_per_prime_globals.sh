#!/usr/bin/env bash
# The per-prime path reads no mutable global: the objects of the per-prime
# set-up and the kernels neither define mutable data nor refer to any that
# another object of the library defines. Everything they read comes through
# the prime_state and the plan it points to.
# Usage: tests/check_per_prime_globals.sh OBJECT_DIR   (the library's objects,
# e.g. build/CMakeFiles/quorlex_core.dir)
set -euo pipefail
objdir=$1
command -v nm >/dev/null || { echo "nm (binutils) is needed: skipped"; exit 77; }
mapfile -t objects < <(find "$objdir" -name '*.o')
[ ${#objects[@]} -gt 0 ] || { echo "no objects under $objdir"; exit 1; }

# Every mutable object the library defines: bss, data, weak and unique ones,
# less the guard variables of function-local statics.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
nm --defined-only "${objects[@]}" 2>/dev/null | awk '$2 ~ /^[BbDdVu]$/ { print $3 }' | grep -v '^_ZGV\|^DW\.ref\.' | sort -u >"$data"

bad=0
for name in setup kernels small montgomery unsplit_order; do
  obj=$(printf '%s\n' "${objects[@]}" | grep "/engine/$name\.cpp\.o$" || true)
  if [ -z "$obj" ]; then
    echo "engine/$name.cpp: no object"
    bad=1
    continue
  fi
  own=$(nm --defined-only "$obj" | awk '$2 ~ /^[BbDdVu]$/ { print $3 }' | grep -v '^_ZGV\|^DW\.ref\.' || true)
  used=$(nm -u "$obj" | awk '{ print $2 }' | grep -Fxf "$data" || true)
  for s in $own; do echo "engine/$name.cpp defines mutable $(echo "$s" | c++filt)"; bad=1; done
  for s in $used; do echo "engine/$name.cpp reads mutable $(echo "$s" | c++filt)"; bad=1; done
done
[ "$bad" -eq 0 ] && echo "per-prime path: no mutable global"
exit "$bad"
