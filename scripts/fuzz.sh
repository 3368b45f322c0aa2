#!/usr/bin/env bash
# Builds the libFuzzer targets through the fuzz preset (clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer on) and fuzzes each for the
# given time. The working corpus lives in build/fuzz/corpus-TARGET, seeded
# from fuzz/corpus. Crashes are written to build/fuzz/crash-TARGET-*.
#
#   bash scripts/fuzz.sh SECONDS [draft|caption|time|json ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(draft caption time json)

DRAFT2SRT_WINDOWS=0 DRAFT2SRT_FUZZ=1 bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2 --target "${targets[@]/#/fuzz_}"
out=build/fuzz

for t in "${targets[@]}"; do
  corpus=$out/corpus-$t
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  echo "==== fuzz_$t for ${seconds}s"
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$out/crash-$t-" -print_final_stats=1 "$corpus" 2>&1 | tail -20
done
