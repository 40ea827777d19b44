#!/usr/bin/env bash
# The include graph of source/: every #include "dir/name.h" stays within the
# layers its file may call (source/README.md), only the library's layer api
# includes its public header <quorlex/...>, and no module (a name.h with its
# name.cpp) reaches itself again through the includes of others.
# Usage: tests/check_layers.sh [SOURCE_DIR]   (default: source/ beside tests/)
# Prints every offending include or circle and exits 1 if there is one.
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/source"}

# The layers each layer may include, its own first.
declare -A may=(
  [base]="base"
  [arith]="arith simd base"
  [simd]="simd base"
  [sieve]="sieve arith simd base"
  [engine]="engine sieve arith simd base"
  [io]="io sieve arith simd base"
  [run]="run io engine sieve arith simd base"
  [app]="app run io engine sieve arith simd base"
  [api]="api run io engine sieve arith simd base"
)
# Headers of another layer that a layer may include beyond those (none
# now: the program and the library are clients of the run beside each other).
declare -A may_also=()

bad=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
cd "$src"
for file in */*.h */*.cpp; do
  layer=${file%%/*}
  if [ -z "${may[$layer]+set}" ]; then
    echo "$file: folder $layer is no layer"
    bad=1
    continue
  fi
  from=${file%.*}
  echo "$from $from" >>"$edges"
  while IFS= read -r inc; do
    to_layer=${inc%%/*}
    # a name without a folder is a system library's header (the BOINC API)
    [ "$inc" = "$to_layer" ] && continue
    if [ ! -f "$inc" ]; then
      echo "$file: includes \"$inc\", which is not a header of source/"
      bad=1
      continue
    fi
    case " ${may[$layer]} ${may_also[$layer]-} " in
      *" $to_layer "* | *" $inc "*) ;;
      *) echo "$file: $layer includes \"$inc\" of the higher or side layer $to_layer"; bad=1 ;;
    esac
    to=${inc%.*}
    [ "$to" != "$from" ] && echo "$from $to" >>"$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  # The public header (include/quorlex/) is the library's: no layer below
  # it implements the API or calls it.
  if [ "$layer" != api ] && grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]quorlex/' "$file"; then
    echo "$file: $layer includes the public header of the library (api)"
    bad=1
  fi
done

# tsort names the modules of every circle on standard error.
if ! loops=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "circle of includes among modules:"
  echo "$loops" | sed 's/^tsort: [^:]*: input contains a loop:/ --/; s/^tsort: /  /'
  bad=1
fi
[ "$bad" -eq 0 ] && echo "include graph: layers respected, no circle"
exit "$bad"
