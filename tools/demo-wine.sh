#!/usr/bin/env bash
# The demonstration program on Windows: builds the Windows DLL, the stand-ins and the demo, and
# runs the demo under Wine in a new prefix of its own, with the port-manager and trace
# stand-ins staged in that prefix's program-files folder first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build-mingw-codecs.sh
tools/build-mingw-gtest.sh
cmake --preset wine >/dev/null
cmake --build --preset wine --target krv_demo krv_stage_standins
prefix=$PWD/build/wine/demo-prefix
trap 'tools/wine.sh stop "$prefix"' EXIT
tools/wine.sh start "$prefix"
# The trace stand-in's file, as a path of the prefix's own drive.
export TRACEWELL_FILE='C:\krv_demo_trace.log'
tools/wine.sh run "$prefix" build/wine/bin/krv_stage_standins.exe
tools/wine.sh run "$prefix" build/wine/bin/krv_demo.exe
