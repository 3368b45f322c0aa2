#!/usr/bin/env bash
# The Windows program must run on its own: it may import only DLLs that
# every Windows installation has.
set -euo pipefail
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
allowed='^(kernel32|msvcrt|user32|advapi32|shell32|ntdll|ws2_32|bcrypt|ole32)\.dll$'
dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }')
[[ -n $dlls ]] || { echo "no imports found in $exe"; exit 1; }
bad=0
for d in $dlls; do
  if [[ $d =~ $allowed ]]; then echo "ok: $d"; else echo "not a system DLL: $d"; bad=1; fi
done
exit $bad
