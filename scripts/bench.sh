#!/usr/bin/env bash
# Benchmarks the export on synthetic drafts of 5 MB, 200 MB and 1 GB (made
# once, seeded, under build/bench-data), side by side with cat reading the
# same file, and beside the JSON parser alone with a handler that does
# nothing (parser_ms: the floor under the export). Prints figures; asserts
# nothing. Columns: median wall time of the export, its throughput, its peak
# resident memory; the same three for cat and export/cat; the parser's
# median time and export/parser.
#
#   bash scripts/bench.sh [RUNS] [SIZES_MB...]     defaults: 9 runs, 5 200 1024
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(5 200 1024)

DRAFT2SRT_WINDOWS=0 DRAFT2SRT_BENCH=1 bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exe=$PWD/build/release/draft2srt
floor=$PWD/build/release/bench/parse_floor
data=$PWD/build/bench-data

# Median wall time in microseconds of runs of a command (hyperfine, no shell
# in between, after warm-up runs).
median_us() {
  local csv
  csv=$(mktemp)
  hyperfine -N --warmup 2 --runs "$runs" --export-csv "$csv" -- "$*" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.0f", $4 * 1e6 }' "$csv"
  rm -f "$csv"
}

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-8s %-8s %10s %8s %8s %9s %8s %8s %8s %10s %7s\n' size captions export_ms MB/s peak_MB cat_ms cat_MB/s cat_peak ratio parser_ms ratio
for mb in "${sizes[@]}"; do
  dir=$data/$mb
  if [[ ! -f $dir/draft_content.json ]]; then
    mkdir -p "$dir"
    ./build/release/bench/gen_draft "$mb" "$dir/draft_content.json" 1 >/dev/null
  fi
  cd "$dir"
  bytes=$(stat -c %s draft_content.json)
  cat draft_content.json >/dev/null   # warm the page cache
  "$exe" >/dev/null
  m_exp=$(median_us "$exe")
  m_cat=$(median_us cat draft_content.json)
  m_floor=$(median_us "$floor" draft_content.json)
  rss=$(peak_kb "$exe")
  rss_cat=$(peak_kb cat draft_content.json)
  caps=$(grep -c -- ' --> ' 字幕.srt)
  awk -v mb="$mb" -v caps="$caps" -v b="$bytes" -v te="$m_exp" -v tc="$m_cat" -v tf="$m_floor" \
      -v rss="$rss" -v rssc="$rss_cat" 'BEGIN {
    printf "%-8s %-8s %10.1f %8.0f %8.1f %9.1f %8.0f %8.1f %8.1f %10.1f %7.2f\n", mb "MB", caps, te / 1000,
      b / 1048576 / (te / 1e6), rss / 1024, tc / 1000, b / 1048576 / (tc / 1e6), rssc / 1024, te / tc,
      tf / 1000, te / tf }'
  cd - >/dev/null
done

echo
echo "micro-benchmarks:"
./build/release/bench/micro_bench --benchmark_min_time=0.05
