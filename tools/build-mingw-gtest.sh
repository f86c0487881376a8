#!/usr/bin/env bash
# Cross-builds GoogleTest and GoogleMock for 64-bit Windows (mingw-w64) from the sources of
# Debian's googletest package, and installs them where the wine preset finds them.
#   tools/build-mingw-gtest.sh [install-folder]      (default: build/mingw-gtest)
# Does nothing when that folder already holds a build of the installed sources.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$here/build/mingw-gtest}
source=/usr/src/googletest
version=$(dpkg-query -W -f='${Version}' googletest)
stamp="$prefix/.built-from"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "build-mingw-gtest: GoogleTest $version for Windows into $prefix"
cmake -S "$source" -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work" >/dev/null
rm -rf "$prefix"
cmake --install "$work" >/dev/null
echo "$version" > "$stamp"
