#!/usr/bin/env bash
# Builds the input reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from every source but the entry point, and runs
# it for a short while on the seed corpus. Any crash, sanitizer report or
# hang fails. Exit status 77 means clang cannot build a fuzzer here (skipped).
#   run_fuzz.sh [OUTPUT_DIR [SECONDS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${1:-$src/build-fuzz}
secs=${2:-25}
cxx=${CXX_FUZZ:-clang++}

command -v "$cxx" >/dev/null 2>&1 || { echo "no $cxx: fuzzing skipped"; exit 77; }
mkdir -p "$out/obj"
out=$(cd "$out" && pwd)  # the run below starts in it
probe="$out/probe.cpp"
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "$cxx cannot build a libFuzzer target: fuzzing skipped"
  exit 77
fi

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
       -frounding-math -ffp-contract=off -fconstexpr-steps=100000000 -Wno-unused-command-line-argument
       -I"$src/source" -I"$src/include"
       -DQX_VERSION=\"fuzz\")
rm -f "$out"/obj/*.o
jobs=$(nproc 2>/dev/null || echo 2)
running=0
for f in "$src"/source/*/*.cpp; do
  case "$(basename "$f")" in quorlex.cpp | program_new.cpp | option_docs_main.cpp) continue ;; esac
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "$out/obj/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_reader.cpp" "$out"/obj/*.o -lz -o "$out/fuzz_reader"

work="$out/corpus"
rm -rf "$work"
mkdir -p "$work"
cd "$out"
"$out/fuzz_reader" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/" "$work" "$here/corpus"
