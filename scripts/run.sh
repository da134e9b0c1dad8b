#!/usr/bin/env bash
# Sets up the machine, builds what it runs (lumbrelpro, the control, cgmrender,
# cgmtrace and the stroke fonts; no tests or benchmarks), renders the bundled samples to PNG
# files and opens samples/shapes.cgm in the desktop program lumbrelpro (on a
# display; without one its window is saved as a picture).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys on paths relative to the checkout, so clones in other folders share it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug information names the build folder; without this every clone would miss.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
bash scripts/setup.sh
# A fresh build folder is configured without the tests and benchmarks (scripts/test.sh
# turns them on); either way only the targets run here are built.
options=()
[ -f build/CMakeCache.txt ] || options=(-DLUMBREL_TESTS=OFF -DLUMBREL_BENCHMARKS=OFF)
cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
cmake --build build --target lumbrelpro qelvondun cgmrender cgmtrace stroke_fonts
# Every picture of each sample becomes build/render/<sample>-<picture>.png.
out=build/render
mkdir -p "$out"
for sample in samples/shapes.cgm samples/lines.cgm samples/seismic.cgm; do
  name=$(basename "$sample" .cgm)
  ./build/tools/cgmrender --quiet --size 1024 -o "$out/$name-%d.png" "$sample"
done
echo "The pictures are in $out/ (build/tools/cgmtrace FILE prints the device calls of a metafile)."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening samples/shapes.cgm in lumbrelpro."
  exec ./build/bin/lumbrelpro samples/shapes.cgm
fi
# No display: the program's main window, offscreen, after its first drawing.
for sample in samples/shapes.cgm samples/lines.cgm; do
  name=$(basename "$sample" .cgm)
  QT_QPA_PLATFORM=offscreen ./build/bin/lumbrelpro --grab "$out/lumbrelpro-$name.png" "$sample" 2>/dev/null
done
echo "lumbrelpro's window is in $out/lumbrelpro-shapes.png and $out/lumbrelpro-lines.png;"
echo "to see the program live, run build/bin/lumbrelpro samples/shapes.cgm on a display."
