#!/usr/bin/env bash
# Fails when a source file includes from a folder of src/ that is not its own or one below it.
# The layers, top first; folders on one line are side by side and do not include each other.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(
  "entry"
  "api"
  "device"
  "imaging definitions"
  "trace"
  "xml platform"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
while IFS= read -r file; do
  own=${file%%/*}
  [ -n "${rank[$own]+set}" ] || { echo "$file: its folder $own has no place in the layers"; status=1; continue; }
  while IFS=: read -r line target; do
    [ "$target" = "$own" ] && continue
    if [ -z "${rank[$target]+set}" ] || [ "${rank[$target]}" -le "${rank[$own]}" ]; then
      echo "$file:$line: includes from $target/, which is not below $own/"
      status=1
    fi
  done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z_]+/' "$file" |
           sed -E 's/^([0-9]+):.*"([A-Za-z_]+)\/$/\1:\2/')
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sed 's|^\./||' | sort)
[ "$status" -eq 0 ] && echo "layers: every include runs down"
exit "$status"
