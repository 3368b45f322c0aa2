#!/usr/bin/env bash
# What the second read costs where a file system's times cannot show a save
# during the read (FAT, exFAT, FUSE, network drives), and the program reads
# the draft again in full and compares digests before it writes anything.
#
# On an exFAT drive (an image on a loop device, mounted with exfat-fuse, as a
# USB drive is), the export of 200 MB drafts of both shapes by the program as
# built, and by a copy of it built to trust the times there (no digest, no
# second read), taking turns in ROUNDS rounds; and cat of the draft there, for
# what one read costs. Prints the median wall time and the mean CPU time of
# each, and the program's over the copy's. Asserts nothing. Needs root.
#
#   bash scripts/bench_reread.sh [ROUNDS] [SIZE_MB]    defaults: 7 rounds, 200 MB
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
mb=${2:-200}
[[ $(id -u) == 0 ]] || { echo "bench_reread: needs root (losetup, mount)" >&2; exit 1; }

DRAFT2SRT_WINDOWS=0 DRAFT2SRT_BENCH=1 bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exe=$PWD/build/release/draft2srt
data=$PWD/build/bench-data
work=$PWD/build/bench-reread
rm -rf "$work"
mkdir -p "$work"

# The copy that trusts every file system's times: the question an open draft
# is asked answered yes before anything of the file is looked at.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work" --one-top-level=src-tree
python3 - "$work/src-tree/src/file_io_posix.cpp" <<'PY'
import re, sys
p = sys.argv[1]
s = open(p).read()
head = re.search(r"\bbool input_file::times_tell\(\) const \{\n", s)
assert head, "bench_reread: input_file::times_tell() not found in " + p
open(p, "w").write(s[:head.end()] + "    return true;\n" + s[head.end():])
PY
cmake -S "$work/src-tree" -B "$work/trusting" -DCMAKE_BUILD_TYPE=Release -DDRAFT2SRT_TESTS=OFF \
  -DDRAFT2SRT_STATIC_RUNTIME=ON >/dev/null
cmake --build "$work/trusting" --target draft2srt -j2 >"$work/trusting.log" 2>&1 ||
  { tail -n 30 "$work/trusting.log" >&2; echo "bench_reread: the trusting copy does not build" >&2; exit 1; }
trusting=$work/trusting/draft2srt

image=$work/drive.img
truncate -s $((mb * 2 * 3 + 512))M "$image"
mkfs.exfat "$image" >/dev/null
dev=$(losetup -f --show "$image")
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() { umount "$mnt" 2>/dev/null || true; losetup -d "$dev" 2>/dev/null || true; rm -f "$image"; }
trap cleanup EXIT
mount.exfat-fuse "$dev" "$mnt"

for shape in mixed captions; do
  src=$data/$shape-$mb/draft_content.json
  if [[ ! -f $src ]]; then
    mkdir -p "$(dirname "$src")"
    ./build/release/bench/gen_draft "$mb" "$src" 1 "$shape" >/dev/null
  fi
  mkdir -p "$mnt/$shape"
  cp "$src" "$mnt/$shape/draft_content.json"
done

python3 - "$mnt" "$rounds" "$exe" "$trusting" <<'PY'
import os, resource, statistics, subprocess, sys, time
mnt, rounds, exe, trusting = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def run(cmd, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1e3, cpu * 1e3
print(f"{'shape':9} {'program_ms':>10} {'trusting_ms':>11} {'ratio':>6} {'cpu_ms':>8} {'trust_cpu':>9} {'cpu_ratio':>9} {'cat_ms':>7}")
for shape in ("mixed", "captions"):
    cwd = os.path.join(mnt, shape)
    run([exe], cwd)  # warm the page cache and make the outputs once
    res = {"program": [], "trusting": [], "cat": []}
    for _ in range(rounds):
        res["program"].append(run([exe], cwd))
        res["trusting"].append(run([trusting], cwd))
        res["cat"].append(run(["cat", "draft_content.json"], cwd))
    med = {k: statistics.median(w for w, _ in v) for k, v in res.items()}
    cpu = {k: statistics.mean(c for _, c in v) for k, v in res.items()}
    print(f"{shape:9} {med['program']:10.0f} {med['trusting']:11.0f} {med['program'] / med['trusting']:6.2f} "
          f"{cpu['program']:8.0f} {cpu['trusting']:9.0f} {cpu['program'] / cpu['trusting']:9.2f} {med['cat']:7.0f}")
PY
