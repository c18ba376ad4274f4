#!/usr/bin/env bash
# Installs the Debian 12 packages the terminal needs to build, run and test.
# Idempotent: asks apt-get only for what is missing, so it is quick when all is present.
# Usage: scripts/setup.sh [fuzz]
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev
  libturbojpeg0-dev libminiupnpc-dev libnatpmp-dev libssl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-x
  xvfb xauth x11-utils libx11-dev openbox xdotool
  pulseaudio
  dpkg-dev file desktop-file-utils openssl
  libbenchmark-dev ncompress
  pulseaudio pulseaudio-utils gstreamer1.0-tools
  fonts-play fonts-dejavu-core
  nftables miniupnpd
)

# "fuzz" adds the compiler the fuzz targets need.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
