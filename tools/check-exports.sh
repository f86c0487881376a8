#!/usr/bin/env bash
# Checks the export table of the built Windows DLL against src/entry/KrvStmApi.def: every
# export named there (not commented out) is exported under its name and ordinal, and the DLL
# exports nothing else. Also checks that the file lists each of the 108 exports once with a
# distinct ordinal, commented out or not.
#   tools/check-exports.sh <KrvStmApi.dll> [<KrvStmApi.def>]
set -euo pipefail
dll=${1:?usage: check-exports.sh <dll> [def]}
def=${2:-$(dirname "$0")/../src/entry/KrvStmApi.def}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# name ordinal, from the .def: active lines and, separately, all lines
active=$({ grep -E '^[[:space:]]+Bi[A-Za-z]+[[:space:]]+@[0-9]+' "$def" || true; } | awk '{sub("@","",$2); print $1, $2}' | sort)
all=$({ grep -E '^;?[[:space:]]+Bi[A-Za-z]+[[:space:]]+@[0-9]+' "$def" || true; } | sed 's/^;//' | awk '{sub("@","",$2); print $1, $2}' | sort)

count=$(printf '%s\n' "$all" | grep -c . || true)
names=$(printf '%s\n' "$all" | awk '{print $1}' | sort -u | grep -c . || true)
ordinals=$(printf '%s\n' "$all" | awk '{print $2}' | sort -u | grep -c . || true)
if [ "$count" != 108 ] || [ "$names" != 108 ] || [ "$ordinals" != 108 ]; then
  echo "check-exports: $def must list 108 exports with distinct names and ordinals (has $count, $names names, $ordinals ordinals)" >&2
  exit 1
fi

# name ordinal, from the DLL: the ordinal table gives each name's index into the address
# table, whose base turns the index into the ordinal.
dump=$("$objdump" -p "$dll")
base=$(printf '%s\n' "$dump" | sed -n 's/.*Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' | head -n1)
exported=$(printf '%s\n' "$dump" | awk -v base="${base:-0}" '
  /\[Ordinal\/Name Pointer\] Table/ { inTable = 1; next }
  inTable && NF == 0 { inTable = 0 }
  inTable { idx = $0; sub(/^[^[]*\[ */, "", idx); sub(/\].*/, "", idx); print $NF, idx + base }' | sort)

if [ "$exported" != "$active" ]; then
  echo "check-exports: the export table of $dll differs from $def" >&2
  diff <(printf '%s\n' "$active") <(printf '%s\n' "$exported") | sed 's/^/  /' >&2 || true
  exit 1
fi
echo "check-exports: $(printf '%s\n' "$active" | grep -c . || true) exports match $def"
