#!/usr/bin/env bash
# Installs what is missing, builds the terminal (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTELLUX_BUILD_TESTS=OFF -DTELLUX_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target tellux
exec build/tellux "$@"
