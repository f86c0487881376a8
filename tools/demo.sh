#!/usr/bin/env bash
# Installs what is needed, builds the library with the stand-ins of its three outside
# libraries, and runs the demonstration program against the simulated printer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target krv_demo
build/debug/bin/krv_demo
