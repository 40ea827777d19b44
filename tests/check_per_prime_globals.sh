#!/usr/bin/env bash
# The engine reads no mutable global: no object of engine/ (every one found,
# so a kernel added later is checked as soon as it is built) defines mutable
# data or refers to mutable data that another object of the library defines.
# The kernels read everything through the prime_state and the plan it points
# to. The few exceptions are named below, each with its reason; an entry that
# is no longer needed is reported too, so that the list stays short.
# Usage: tests/check_per_prime_globals.sh OBJECT_DIR   (the library's objects,
# e.g. build/CMakeFiles/quorlex_core.dir)
set -euo pipefail
objdir=$1
command -v nm >/dev/null || { echo "nm (binutils) is needed: skipped"; exit 77; }
command -v c++filt >/dev/null || { echo "c++filt (binutils) is needed: skipped"; exit 77; }

# object (engine/NAME.cpp), then the globals it may define or read; after
# the colon, why.
allowed=$(cat <<'EOF'
EOF
)

mapfile -t objects < <(find "$objdir" -name '*.o')
[ ${#objects[@]} -gt 0 ] || { echo "no objects under $objdir"; exit 1; }
mapfile -t engine < <(printf '%s\n' "${objects[@]}" | grep '/engine/[^/]*\.cpp\.o$' | sort)
[ ${#engine[@]} -gt 0 ] || { echo "no object of engine/ under $objdir"; exit 1; }

# The mutable objects an object defines: bss, data, weak and unique ones,
# less the guard variables of function-local statics, the vtables and type
# information the compiler makes (read-only once relocated) and the
# AddressSanitizer's indicators of the globals it sees.
mutable_of() {
  nm --defined-only "$@" 2>/dev/null | awk '$2 ~ /^[BbDdVu]$/ { print $3 }' |
    grep -v '^_ZGV\|^DW\.ref\.\|^_ZTV\|^_ZTI\|^_ZTS\|^__odr_asan' || true
}
data=$(mktemp)
seen=$(mktemp)
trap 'rm -f "$data" "$seen"' EXIT
mutable_of "${objects[@]}" | sort -u >"$data"

# A symbol's plain name: demangled, without the anonymous namespace.
plain() { c++filt | sed 's/(anonymous namespace):://g'; }

is_allowed() {  # object name, symbol
  printf '%s\n' "$allowed" | awk -v o="$1" -v s="$2" '
    { split($0, half, " : "); n = split(half[1], w, " ")
      if (w[1] == o) for (i = 2; i <= n; i++) if (w[i] == s) found = 1 }
    END { exit found ? 0 : 1 }'
}

bad=0
for obj in "${engine[@]}"; do
  name=$(basename "$obj" .cpp.o)
  while read -r s; do
    [ -n "$s" ] || continue
    if is_allowed "$name" "$s"; then echo "$name $s" >>"$seen"; continue; fi
    echo "engine/$name.cpp defines mutable $s"
    bad=1
  done < <(mutable_of "$obj" | plain)
  while read -r s; do
    [ -n "$s" ] || continue
    if is_allowed "$name" "$s"; then echo "$name $s" >>"$seen"; continue; fi
    echo "engine/$name.cpp reads mutable $s"
    bad=1
  done < <(nm -u "$obj" | awk '{ print $2 }' | grep -Fxf "$data" | plain || true)
done

# Every allowed global must still be there.
while read -r entry; do
  [ -n "$entry" ] || continue
  set -- ${entry%% : *}
  name=$1
  shift
  for s in "$@"; do
    grep -qxF "$name $s" "$seen" || { echo "engine/$name.cpp no longer defines or reads $s: take it off the list"; bad=1; }
  done
done <<<"$allowed"

[ "$bad" -eq 0 ] && echo "engine: no mutable global beyond the ${#engine[@]} objects' allowed ones"
exit "$bad"
