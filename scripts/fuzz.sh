#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and fuzzes each for the given time. The
# working corpus lives in build/fuzz/corpus-TARGET, seeded from fuzz/corpus.
# Crashes are written to build/fuzz/crash-TARGET-*.
#
#   bash scripts/fuzz.sh SECONDS [draft|caption|time ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(draft caption time)

DRAFT2SRT_WINDOWS=0 DRAFT2SRT_FUZZ=1 bash scripts/setup.sh
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DBOOST_JSON_NO_LIB -DBOOST_CONTAINER_NO_LIB -Isrc -Ifuzz)
lib=(src/boost_json.cpp src/caption.cpp src/cue_time.cpp src/draft_file.cpp src/export_run.cpp src/file_io.cpp
     src/utf8.cpp)

for t in "${targets[@]}"; do
  echo "==== build fuzz_$t"
  clang++-14 "${flags[@]}" "fuzz/fuzz_$t.cpp" "${lib[@]}" -o "$out/fuzz_$t"
done

for t in "${targets[@]}"; do
  corpus=$out/corpus-$t
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  echo "==== fuzz_$t for ${seconds}s"
  "$out/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$out/crash-$t-" -print_final_stats=1 "$corpus" 2>&1 | tail -20
done
