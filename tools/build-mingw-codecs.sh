#!/usr/bin/env bash
# Builds the image codecs of the Windows DLL: libjpeg-turbo and libtiff from Debian's own
# source packages of the release suite (bookworm), fetched with apt-get source, which checks
# them against the signed archive, and cross-built as static libraries with mingw-w64. The
# mingw preset links them into KrvStmApi.dll, so that it needs no DLL of theirs.
#
#   tools/build-mingw-codecs.sh            (output in build/mingw-codecs/; KRV_MINGW_CODECS overrides)
#
# The output is kept with a stamp naming the source packages it was built from; a run that
# finds the same packages already built does nothing. tools/install-deps.sh adds the source
# entry and the tools this needs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${KRV_MINGW_CODECS:-$here/build/mingw-codecs}
prefix=$out/prefix
stamp=$prefix/built-from
toolchain=$here/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)
packages=(libjpeg-turbo/bookworm tiff/bookworm)

# The source packages apt would fetch, by the names of their .dsc files.
if ! uris=$(apt-get source --print-uris -qq "${packages[@]}" 2>&1); then
  echo "build-mingw-codecs: apt cannot find the source packages (run tools/install-deps.sh first):" >&2
  echo "$uris" >&2
  exit 1
fi
wanted=$(printf '%s\n' "$uris" | awk '$2 ~ /\.dsc$/ { print $2 }' | sort | tr '\n' ' ')
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libtiff.a" ]; then
  echo "build-mingw-codecs: $wanted already built in $prefix"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out/src" "$prefix"
cd "$out/src"
echo "build-mingw-codecs: fetching ${packages[*]}"
apt-get source -qq "${packages[@]}" > "$out/fetch.log" 2>&1 || { cat "$out/fetch.log" >&2; exit 1; }
jpeg_src=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
tiff_src=$(find . -maxdepth 1 -type d -name 'tiff-*' | head -n 1)
[ -n "$jpeg_src" ] && [ -n "$tiff_src" ] || { echo "build-mingw-codecs: unpacked sources not found" >&2; exit 1; }

build() { # name source-dir cmake-options...
  local name=$1 src=$2
  shift 2
  echo "build-mingw-codecs: building $name"
  if ! { cmake -S "$src" -B "$out/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
         cmake --build "$out/build-$name" -j "$jobs" &&
         cmake --install "$out/build-$name"; } > "$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log" >&2
    exit 1
  fi
}

# The 6b interface (library version 62) with its SIMD code, as Debian builds it; static only.
build libjpeg "$jpeg_src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON

# libtiff with its built-in codecs and JPEG through the libjpeg above; no other library.
build libtiff "$tiff_src" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
  -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
  -Dzstd=OFF -Dwebp=OFF -Djpeg12=OFF -Djpeg=ON \
  -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a"

printf '%s' "$wanted" > "$stamp"
echo "build-mingw-codecs: built $wanted in $prefix"
