#!/usr/bin/env bash
# Checks that built Windows DLLs import from no DLL but Windows' own: the codecs and the C++
# runtime are linked in statically, so nothing else has to be shipped beside them. Also checks
# that none exports a C++ symbol: a DLL's exports are its C entry points only.
#   tools/check-dll-imports.sh <dll>...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: check-dll-imports.sh <dll>..." >&2; exit 2; }
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# Windows' own DLLs the library may use: the system libraries it links and the C runtime.
allowed='^(kernel32|user32|advapi32|shell32|shlwapi|version|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$|^winspool\.drv$'

status=0
for dll in "$@"; do
  dump=$("$objdump" -p "$dll")
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  if [ -z "$imports" ]; then
    echo "check-dll-imports: no import table found in $dll" >&2
    status=1
    continue
  fi
  others=$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)
  if [ -n "$others" ]; then
    echo "check-dll-imports: $dll imports DLLs that are not Windows' own:" >&2
    printf '  %s\n' $others >&2
    status=1
  fi
  cxx=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && NF == 0 { t = 0 } t { print $NF }' |
        grep '^_Z' || true)
  if [ -n "$cxx" ]; then
    echo "check-dll-imports: $dll exports C++ symbols:" >&2
    printf '  %s\n' $cxx | head -n 10 >&2
    status=1
  fi
  [ $status -ne 0 ] || echo "check-dll-imports: $dll imports only" $imports
done
exit $status
