#!/usr/bin/env bash
# Installs the Debian packages that building and running the programs need;
# with --tests first, also those the tests and benchmarks need (scripts/test.sh);
# any further arguments are packages to install as well (scripts/fuzz.sh asks
# for clang). Safe to run again.
set -euo pipefail

# Building and running lumbrelpro, the control and the tools (scripts/run.sh).
packages=(
  g++ cmake ninja-build ccache pkg-config lld  # lld: the faster linker the build uses where it is
  zlib1g-dev libpng-dev libjpeg-dev libtiff-dev libgif-dev
  libfreetype-dev libfontconfig-dev qt6-base-dev libxcb1-dev
  libcurl4-openssl-dev libcups2-dev
  libcairo2-dev  # the vector backend: PDF, SVG and EPS pages
  libqpdf-dev  # the vector backend: its own PDF content streams put into cairo's document
  fonts-liberation2 hershey-fonts-data  # text faces; the stroke fonts are made from the Hershey sets
)

# The tests and benchmarks (scripts/test.sh).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  plotutils gnuplot-nox libtiff-tools poppler-utils  # writers of real input files
  netpbm pngcheck libjpeg-turbo-progs  # readers of the printed image files
  emf2svg librsvg2-bin
  imagemagick
  ghostscript qpdf giflib-tools  # readers of the PostScript, PDF, EPS and GIF output; the raster benchmark's peer
  dpkg-dev file desktop-file-utils  # the install and package checks
  strace  # the files the thumbnailer opens
  hyperfine  # whole-process timings in bench/README.md
  liblcms2-utils  # transicc: the colour tests' reference for sRGB to Lab
  cups-daemon cups-client cups  # a private cupsd in the print tests
  # The thumbnailer through the thumbnail services (tools/tests/thumbnail_clients.py): Thunar's
  # tumbler on a private session bus, GNOME's thumbnail factory and its sandbox, the system's
  # Python bindings that drive them, and the MIME database that names image/cgm.
  tumbler dbus python3-gi gir1.2-gdkpixbuf-2.0 gir1.2-gnomedesktop-4.0 bubblewrap shared-mime-info
)

if [ "${1:-}" = "--tests" ]; then
  shift
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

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
