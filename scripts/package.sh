#!/usr/bin/env bash
# Installs what is missing, builds the terminal for installing (Release, the user's files in the user's
# folders) and packs it as a Debian package: build-package/tellux_<version>_<architecture>.deb.
# Install it with: sudo apt install ./build-package/tellux_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTELLUX_INSTALLED=ON \
  -DTELLUX_BUILD_TESTS=OFF -DTELLUX_BUILD_BENCH=OFF
# The deb target runs cpack -G DEB on the built program.
cmake --build build-package -j"$(nproc)" --target deb
ls -1 build-package/tellux_*.deb
