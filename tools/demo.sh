#!/usr/bin/env bash
# Installs what is needed, builds the library with the stand-ins of its three outside
# libraries, and runs the demonstration program against the simulated printers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target krv_demo
# The program-files folder the stand-ins are staged in, and the trace stand-in's file.
export ProgramFiles="$PWD/build/debug/programfiles"
export TRACEWELL_FILE="$PWD/build/debug/krv_demo_trace.log"
rm -f "$TRACEWELL_FILE"
mkdir -p "$ProgramFiles/Spooler"
build/debug/bin/krv_demo
