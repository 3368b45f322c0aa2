#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite:
#  - the Windows program, cross-built with MinGW-w64 and packed as the ZIP a
#    user downloads;
#  - the debug build's tests, with the end-to-end cases also run against the
#    Windows program under Wine;
#  - the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C.UTF-8  # the ZIP holds a file with a Chinese name

bash scripts/setup.sh
jobs=$(nproc)

# The code keeps the pinned style: clang-format 14 by name, as other versions
# format differently.
echo "==== format"
mapfile -t sources < <(find src tests fuzz bench -name '*.cpp' -o -name '*.hpp' | sort)
clang-format-14 --dry-run --Werror "${sources[@]}"

echo "==== windows-release"
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$jobs"
exe=$root/build/windows-release/draft2srt.exe
(cd build/windows-release && cpack -G ZIP >/dev/null)
zip=$(ls build/windows-release/draft2srt-*-win64.zip)
# What a user unpacks: the program and the users' guide, nothing for developers.
listing=$(cmake -E tar tf "$zip" | sort)
want=$(printf '%s\n' draft2srt.exe 使用说明.txt | sort)
[[ $listing == "$want" ]] || { printf '%s holds\n%s\ninstead of\n%s\n' "$zip" "$listing" "$want"; exit 1; }
# The program ships without its symbol table and debug sections, which
# would double its size and tell a user nothing.
sections=$(x86_64-w64-mingw32-objdump -h "$exe") symbols=$(x86_64-w64-mingw32-objdump -t "$exe")
if grep -q ' \.debug_' <<<"$sections" || ! grep -q 'no symbols' <<<"$symbols"; then
  echo "$exe is not stripped"; exit 1
fi
echo "packed $zip"

# A private Wine prefix, made once, and one Wine server kept running for all
# the tests (each start would otherwise cost seconds).
export WINEPREFIX=$root/build/wineprefix LC_ALL=C.UTF-8 WINEDEBUG=-all
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w  # let the server that wineboot started finish
fi
wineserver -p || true  # fails only when a server for the prefix already runs
trap 'wineserver -k 2>/dev/null || true' EXIT

for preset in debug asan; do
  echo "==== $preset"
  if [[ $preset == debug ]]; then
    cmake --preset "$preset" -DDRAFT2SRT_WINDOWS_EXE="$exe" >/dev/null
  else
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
