#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain debug build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the ThreadSanitizer build.
#   tools/test.sh [preset ...]      (default: debug asan tsan; "wine": the Windows build under Wine)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(debug asan tsan)
for preset in "${presets[@]}"; do
  echo "==== $preset: build"
  # The Windows build's codecs and GoogleTest are cross-built first from Debian's sources.
  if [ "$preset" = wine ]; then
    tools/build-mingw-codecs.sh
    tools/build-mingw-gtest.sh
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "==== $preset: tests"
  ctest --preset "$preset"
done
