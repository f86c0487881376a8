#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks, the fuzz targets and the Windows
# cross build need, from Debian's packages. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev libjpeg-dev libtiff-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  dpkg-dev nasm
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Wine runs the Windows build's test programs and demo (tools/wine.sh); its 64-bit part alone,
# without the desktop packages it recommends.
wine=""
installed wine64 || wine=wine64

# Debian's source packages of the image codecs the Windows DLL links (tools/build-mingw-codecs.sh)
# come from a source entry for the release suite.
codec_sources=/etc/apt/sources.list.d/krvstm-debian-src.sources
added_sources=""
if [ ! -f "$codec_sources" ]; then
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$codec_sources" > /dev/null
  added_sources=1
fi

# One update of the package lists serves all of it.
if [ ${#missing[@]} -gt 0 ] || [ -n "$wine" ] || [ -n "$added_sources" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
if [ -n "$wine" ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$wine"
fi
