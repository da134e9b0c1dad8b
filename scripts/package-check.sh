#!/usr/bin/env bash
# Builds the Debian package and checks it as a user who installs it would:
#   bash scripts/package-check.sh                  sets up, builds build/, then packages and checks
#   bash scripts/package-check.sh --built BUILD    packages and checks a build that is already made
#                                                  (the CTest entry package_check)
# cpack -G DEB makes lumbrel_VERSION_amd64.deb in the build folder, its
# dependencies worked out by dpkg-shlibdeps from the libraries the programs
# link. The check lists the package's files (dpkg-deb -c: the programs, the
# control, the desktop entry, the thumbnailer and its entry, the fonts), shows
# its control fields (dpkg -I), unpacks it into a temporary root with dpkg-deb
# -x and runs the unpacked lumbrelpro --grab, cgmrender and the thumbnailer
# entry's Exec line (scripts/thumbnail-check.sh) on samples/ from there. No LD_LIBRARY_PATH
# is set: the programs link only the system's libraries, and lumbrelpro
# finds the control beside itself in usr/lib/lumbrel through the bin link.
# Exit 0 passed, 1 failed, 77 skipped (dpkg-deb or cpack missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

if [ "${1:-}" = "--built" ]; then
  build=$(realpath "${2:?usage: package-check.sh [--built BUILD_DIR]}")
else
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  # Debug information names the build folder; without this every clone would miss.
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  bash scripts/setup.sh dpkg-dev file  # dpkg-shlibdeps, which works out the dependencies
  options=()
  [ -f build/CMakeCache.txt ] || options=(-DLUMBREL_TESTS=OFF -DLUMBREL_BENCHMARKS=OFF)
  cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
  cmake --build build
  build=$source_dir/build
fi
for tool in dpkg-deb cpack; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package-check: $tool is missing: skipped"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "package-check: FAILED: $*" >&2
  failures=$((failures + 1))
}

# The package, made in a private folder so that parallel runs do not meet.
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "package-check: FAILED: cpack -G DEB" >&2
  exit 1
}
deb=$(find "$work/cpack" -maxdepth 1 -name 'lumbrel_*_amd64.deb' -print -quit)
[ -n "$deb" ] || { echo "package-check: FAILED: no lumbrel_VERSION_amd64.deb made" >&2; exit 1; }
cp "$deb" "$build/"
echo "package-check: $build/$(basename "$deb")"

# Its control fields: the dependencies come from the linked libraries.
dpkg-deb -I "$deb" >"$work/info.txt"
sed -n '/^ [A-Z][A-Za-z-]*:/,$p' "$work/info.txt"
depends=$(sed -n 's/^ Depends: //p' "$work/info.txt")
for lib in libc6 libqt6widgets6 libtiff6 libpng16-16 libcurl4; do
  case ", $depends" in *", $lib "* | *", $lib,"* | *", $lib") ;; *) fail "Depends names no $lib" ;; esac
done

# Its files.
dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' >"$work/files.txt"
for f in ./usr/lib/lumbrel/lumbrelpro ./usr/lib/lumbrel/libqelvondun.so \
  "./usr/bin/lumbrelpro -> ../lib/lumbrel/lumbrelpro" ./usr/bin/cgmrender ./usr/bin/cgmtrace \
  ./usr/bin/cgmelements ./usr/bin/cgmconv ./usr/bin/tiffrender ./usr/bin/qelvonhost ./usr/bin/markupdump \
  ./usr/share/applications/lumbrelpro.desktop ./usr/share/icons/hicolor/scalable/apps/lumbrelpro.svg \
  ./usr/bin/lumbrel-thumbnailer ./usr/share/thumbnailers/lumbrel.thumbnailer; do
  grep -qxF "$f" "$work/files.txt" || fail "the package lacks $f"
done
if [ -f "$build/fonts/hsimpr.fnt" ]; then
  for f in hsimpr.fnt helv.fnt README.md; do
    grep -qxF "./usr/share/lumbrel/fonts/$f" "$work/files.txt" || fail "the package lacks ./usr/share/lumbrel/fonts/$f"
  done
fi

# Unpacked into a temporary root and run from there.
dpkg-deb -x "$deb" "$work/root"
root=$work/root
mkdir -m 0700 "$work/config" "$work/data" "$work/cache" "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
cd "$work"
if "$root/usr/bin/lumbrelpro" --grab "$work/shapes.png" "$source_dir/samples/shapes.cgm" >"$work/run.log" 2>&1 &&
  [ -s "$work/shapes.png" ]; then
  grep -qF "\"$root/usr/lib/lumbrel/libqelvondun.so\"" "$XDG_CONFIG_HOME/lumbrel/registry" ||
    fail "the unpacked lumbrelpro did not register the control beside it"
else
  cat "$work/run.log" >&2
  fail "the unpacked lumbrelpro --grab shapes.png samples/shapes.cgm"
fi
for sample in shapes lines seismic; do
  "$root/usr/bin/cgmrender" --quiet --size 512 -o "$work/$sample-%d.png" "$source_dir/samples/$sample.cgm" >/dev/null &&
    [ -s "$work/$sample-1.png" ] || fail "the unpacked cgmrender on samples/$sample.cgm"
done
# The unpacked thumbnailer entry's Exec line, as a file manager runs it: the entry names
# /usr/bin/lumbrel-thumbnailer, run here from the unpacked root.
for sample in shapes.cgm welllog.tif; do
  bash "$source_dir/scripts/thumbnail-check.sh" "$root/usr" "$source_dir/samples/$sample" 128 "$work/thumbnails" \
    --root "$root" ||
    fail "the unpacked thumbnailer on samples/$sample"
done

if [ "$failures" -ne 0 ]; then
  echo "package-check: $failures check(s) failed" >&2
  exit 1
fi
echo "package-check: passed"
