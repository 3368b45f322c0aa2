#!/usr/bin/env bash
# The Windows program says what it is in Explorer's Properties: its version
# resource names the product and the file and carries the project version.
set -euo pipefail
exe=$1 version=$2
windres=${WINDRES:-x86_64-w64-mingw32-windres}
rc=$("$windres" -i "$exe" -O rc)
IFS=. read -r major minor patch <<<"$version"
bad=0
want() {
  if grep -qF -- "$1" <<<"$rc"; then echo "ok: $1"; else echo "missing: $1"; bad=1; fi
}
want "FILEVERSION $major, $minor, $patch, 0"
want "PRODUCTVERSION $major, $minor, $patch, 0"
want 'VALUE "FileDescription", "draft2srt: '
want 'VALUE "ProductName", "draft2srt"'
want "VALUE \"FileVersion\", \"$version\""
want "VALUE \"ProductVersion\", \"$version\""
want 'VALUE "OriginalFilename", "draft2srt.exe"'
exit $bad
