#!/usr/bin/env bash
# Sets up the machine, builds everything and renders the bundled samples to PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys on paths relative to the checkout, so clones in other folders share it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
# Every picture of each sample becomes build/render/<sample>-<picture>.png.
out=build/render
mkdir -p "$out"
for sample in samples/shapes.cgm samples/lines.cgm samples/seismic.cgm; do
  name=$(basename "$sample" .cgm)
  ./build/tools/cgmrender --quiet --size 1024 -o "$out/$name-%d.png" "$sample"
done
echo "The pictures are in $out/ (build/tools/cgmtrace FILE prints the device calls of a metafile)."
