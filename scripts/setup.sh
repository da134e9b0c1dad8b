#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any further
# packages named as arguments (scripts/fuzz.sh asks for clang). Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg-dev libtiff-dev libgif-dev
  libfreetype-dev libfontconfig-dev qt6-base-dev libxcb1-dev
  fonts-liberation2 hershey-fonts-data
  plotutils gnuplot-nox libtiff-tools poppler-utils
  emf2svg librsvg2-bin
  libcurl4-openssl-dev imagemagick
  dpkg-dev file desktop-file-utils
  hyperfine  # whole-process timings in bench/README.md
  ghostscript  # the raster benchmark's peer (bench/)
  liblcms2-utils  # transicc: the colour tests' reference for sRGB to Lab
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: run as root or install sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
