#!/usr/bin/env bash
# Sets everything up, builds the tool and exports the bundled example draft
# into scratch/example, then shows both files.
set -euo pipefail
cd "$(dirname "$0")/.."

DRAFT2SRT_WINDOWS=0 bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target draft2srt

out=scratch/example
rm -rf "$out"
mkdir -p "$out"
cp examples/draft_content.json "$out/"
(cd "$out" && ../../build/release/draft2srt)

for f in "$out/纯文本.txt" "$out/字幕.srt"; do
  echo "---- $f"
  cat "$f"
done
