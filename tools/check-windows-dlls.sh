#!/usr/bin/env bash
# Checks files of the Windows build: each imports only DLLs that Windows ships (none of the
# compiler's runtime DLLs, which are all named lib*.dll), and exports no C++ symbol (a DLL's
# exports are its C entry points only).
#   tools/check-windows-dlls.sh FILE...      (OBJDUMP names the objdump to use)
set -euo pipefail
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
status=0
for file in "$@"; do
  dump=$("$objdump" -p "$file")
  runtime=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -i '^lib' || true)
  if [ -n "$runtime" ]; then
    echo "check-windows-dlls: $file needs $(echo $runtime), which Windows does not ship" >&2
    status=1
  fi
  cxx=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && NF == 0 { t = 0 } t { print $NF }' |
        grep '^_Z' || true)
  if [ -n "$cxx" ]; then
    echo "check-windows-dlls: $file exports C++ symbols: $(echo $cxx | cut -c1-200)" >&2
    status=1
  fi
done
[ $status -ne 0 ] || echo "check-windows-dlls: $# files import only system DLLs and export no C++ symbol"
exit $status
