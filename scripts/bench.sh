#!/usr/bin/env bash
# Benchmarks the export on synthetic drafts of two shapes (see bench/README.md):
#   mixed     mostly members the export ignores, one caption per 20 kB;
#   captions  caption-dense: ~650 text materials and as many segments per MB;
# at 5 MB, 200 MB and 1 GB each (made once, seeded, under build/bench-data).
# Beside the export it times cat reading the same file, Boost.JSON's parser
# alone with a handler that does nothing (bench/parse_floor: the export's
# rules for a draft and its chunk size), and the export's own JSON reader
# skipping every value (parse_floor --reader: what checking the document
# costs), all in three rounds of RUNS/3 runs each. Prints figures; asserts
# nothing. Columns: median wall time of the export and its throughput; the medians of cat, of the parser alone and of
# the reader alone; export/cat, export/parser and export/reader; the export's
# CPU time and its ratio to the parser's; the export's peak resident memory,
# the size of its two outputs, and 8 MB + 1.2 x the outputs (the memory the
# export should stay within).
#
#   bash scripts/bench.sh [RUNS] [SIZES_MB...]     defaults: 9 runs, 5 200 1024
#   SHAPES="captions" bash scripts/bench.sh ...     one shape only
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
rounds=3  # runs are spread over this many rounds
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(5 200 1024)
read -r -a shapes <<<"${SHAPES:-mixed captions}"

DRAFT2SRT_WINDOWS=0 DRAFT2SRT_BENCH=1 bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exe=$PWD/build/release/draft2srt
floor=$PWD/build/release/bench/parse_floor
data=$PWD/build/bench-data

# The commands are timed in rounds, each round running every command a few
# times (hyperfine, no shell in between, after a warm-up run), so that a slow
# spell of the shared machine falls on all of them alike rather than on one.
# time_runs FILE K CMD... appends "wall_us cpu_us" for each of K runs of CMD
# to FILE (the CPU time, user + system, is the mean of those K runs).
time_runs() {
  local out=$1 k=$2 json
  shift 2
  json=$(mktemp)
  hyperfine -N --warmup 1 --runs "$k" --export-json "$json" -- "$*" >/dev/null 2>&1
  python3 - "$json" >>"$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
for t in r["times"]:
    print(round(t * 1e6), round((r["user"] + r["system"]) * 1e6))
PY
  rm -f "$json"
}

# Median wall time and mean CPU time in microseconds of the runs in FILE. On
# a shared machine the CPU time is the steadier figure; the wall time of the
# export includes waiting for the disk to flush the outputs.
summary_us() {
  sort -n "$1" | awk '{ w[NR] = $1; c += $2 } END {
    m = NR % 2 ? w[(NR + 1) / 2] : (w[NR / 2] + w[NR / 2 + 1]) / 2
    printf "%.0f %.0f\n", m, c / NR }'
}

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-9s %-6s %-8s %10s %7s %8s %10s %10s %6s %8s %8s %8s %8s %8s %7s %9s\n' shape size captions export_ms MB/s \
  cat_ms parser_ms reader_ms /cat /parser /reader cpu_ms cpu/par peak_MB out_MB limit_MB
for shape in "${shapes[@]}"; do
  for mb in "${sizes[@]}"; do
    dir=$data/$shape-$mb
    if [[ ! -f $dir/draft_content.json ]]; then
      mkdir -p "$dir"
      ./build/release/bench/gen_draft "$mb" "$dir/draft_content.json" 1 "$shape" >/dev/null
    fi
    cd "$dir"
    bytes=$(stat -c %s draft_content.json)
    cat draft_content.json >/dev/null   # warm the page cache
    "$exe" >/dev/null
    t=$(mktemp -d)
    per_round=$(((runs + rounds - 1) / rounds))
    for ((r = 0; r < rounds; ++r)); do
      time_runs "$t/exp" "$per_round" "$exe"
      time_runs "$t/cat" "$per_round" cat draft_content.json
      time_runs "$t/floor" "$per_round" "$floor" draft_content.json
      time_runs "$t/reader" "$per_round" "$floor" --reader draft_content.json
    done
    read -r m_exp c_exp < <(summary_us "$t/exp")
    read -r m_cat c_cat < <(summary_us "$t/cat")
    read -r m_floor c_floor < <(summary_us "$t/floor")
    read -r m_reader c_reader < <(summary_us "$t/reader")
    rm -rf "$t"
    rss=$(peak_kb "$exe")
    caps=$(grep -c -- ' --> ' 字幕.srt || true)
    outs=$(($(stat -c %s 字幕.srt) + $(stat -c %s 纯文本.txt)))
    awk -v shape="$shape" -v mb="$mb" -v caps="$caps" -v b="$bytes" -v te="$m_exp" -v tc="$m_cat" \
        -v tf="$m_floor" -v tr="$m_reader" -v ce="$c_exp" -v cf="$c_floor" -v rss="$rss" -v outs="$outs" 'BEGIN {
      printf "%-9s %-6s %-8s %10.1f %7.0f %8.1f %10.1f %10.1f %6.1f %8.2f %8.2f %8.1f %8.2f %8.1f %7.1f %9.1f\n",
        shape, mb "MB", caps, te / 1000, b / 1048576 / (te / 1e6), tc / 1000, tf / 1000, tr / 1000, te / tc,
        te / tf, te / tr, ce / 1000, ce / cf, rss / 1024, outs / 1048576, 8 + 1.2 * outs / 1048576 }'
    cd - >/dev/null
  done
done

echo
echo "micro-benchmarks:"
./build/release/bench/micro_bench --benchmark_min_time=0.05
