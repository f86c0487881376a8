#!/usr/bin/env bash
# Checks that the built Windows DLL imports from no DLL but Windows' own: the codecs and the
# C++ runtime are linked in statically, so nothing else has to be shipped beside it.
#   tools/check-dll-imports.sh <KrvStmApi.dll>
set -euo pipefail
dll=${1:?usage: check-dll-imports.sh <dll>}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# Windows' own DLLs the library may use: the system libraries it links and the C runtime.
allowed='^(kernel32|user32|advapi32|shell32|shlwapi|version|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$|^winspool\.drv$'

imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "check-dll-imports: no import table found in $dll" >&2
  exit 1
fi
others=$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)
if [ -n "$others" ]; then
  echo "check-dll-imports: $dll imports DLLs that are not Windows' own:" >&2
  printf '  %s\n' $others >&2
  exit 1
fi
echo "check-dll-imports: $dll imports only" $imports
