#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and runs the installed
# programs from there, as a user who installed them would:
#   scripts/install-check.sh BUILD_DIR SOURCE_DIR
# Checks the layout (the program and the control side by side in
# lib/lumbrel, the bin/lumbrelpro link, the tools, the desktop entry and its
# icon, the thumbnailer and its entry, the stroke fonts when the build made them), that nothing is written
# outside the prefix, the desktop entry with desktop-file-validate (skipped
# when desktop-file-utils is missing), then opens samples/shapes.cgm with the
# installed lumbrelpro (offscreen, private XDG folders), draws the samples
# with the installed tools, and draws stroke text with the installed fonts
# through the installed cgmrender and control. The tree is moved once before
# the programs run, so nothing may lean on the folder it was installed to;
# the stroke fonts are taken away once, so nothing may lean on the build
# tree's. The thumbnailer's entry names the installed program by its
# absolute path; it runs from the prefix where it was installed, before the
# move. Exit 0 passed, 1 failed.
set -euo pipefail
build=$(realpath "${1:?usage: install-check.sh BUILD_DIR SOURCE_DIR}")
source=$(realpath "${2:?usage: install-check.sh BUILD_DIR SOURCE_DIR}")

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "install-check: FAILED: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  echo "install-check: FAILED: cmake --install" >&2
  exit 1
}
# Every file installed lies under the prefix.
installed=0
while read -r path; do
  installed=$((installed + 1))
  case "$path" in "$work/first/"*) ;; *) fail "installed outside the prefix: $path" ;; esac
done < <(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log")
[ "$installed" -gt 0 ] || fail "cmake --install installed nothing"

# The installed thumbnailer entry's Exec line, as a file manager runs it, on the samples; a file
# cut short is refused without output. The entry names the program where it was installed (a
# thumbnail service's PATH need not hold the prefix), so this runs before the tree is moved.
for sample in shapes.cgm lines.cgm seismic.cgm welllog.tif; do
  bash "$source/scripts/thumbnail-check.sh" "$work/first" "$source/samples/$sample" 256 "$work/thumbnails" ||
    fail "the installed thumbnailer on $sample"
done
head -c 20000 "$source/samples/seismic.cgm" >"$work/cut short.cgm"
bash "$source/scripts/thumbnail-check.sh" "$work/first" "$work/cut short.cgm" 128 "$work/thumbnails" --refused ||
  fail "the installed thumbnailer on a file cut short"

# The tree moved: the programs must find their files from where they lie now.
mv "$work/first" "$work/prefix"
prefix=$work/prefix

for f in lib/lumbrel/lumbrelpro lib/lumbrel/libqelvondun.so bin/cgmrender bin/cgmtrace bin/cgmelements \
  bin/cgmconv bin/tiffrender bin/qelvonhost bin/markupdump share/applications/lumbrelpro.desktop \
  share/icons/hicolor/scalable/apps/lumbrelpro.svg bin/lumbrel-thumbnailer share/thumbnailers/lumbrel.thumbnailer; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ "$(readlink "$prefix/bin/lumbrelpro")" = "../lib/lumbrel/lumbrelpro" ] || fail "bin/lumbrelpro is not the link to ../lib/lumbrel/lumbrelpro"
if [ -f "$build/fonts/hsimpr.fnt" ]; then
  for f in hsimpr.fnt helv.fnt README.md; do
    [ -f "$prefix/share/lumbrel/fonts/$f" ] || fail "missing share/lumbrel/fonts/$f"
  done
else
  echo "install-check: the build made no stroke fonts (hershey-fonts-data missing): not checked"
fi

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/lumbrelpro.desktop" || fail "desktop-file-validate"
else
  echo "install-check: desktop-file-validate missing (package desktop-file-utils): the entry is not validated"
fi

# The installed desktop program, as from a menu: its own settings and
# registration in private XDG folders, offscreen.
mkdir -m 0700 "$work/config" "$work/data" "$work/cache" "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
cd "$work"
if "$prefix/bin/lumbrelpro" --grab "$work/shapes.png" "$source/samples/shapes.cgm" >"$work/lumbrelpro.log" 2>&1 &&
  [ -s "$work/shapes.png" ]; then
  # The control was registered from beside the installed program.
  grep -qF "\"$prefix/lib/lumbrel/libqelvondun.so\"" "$XDG_CONFIG_HOME/lumbrel/registry" ||
    fail "the control is not registered from $prefix/lib/lumbrel"
  # The installed test host finds the control by its ProgID.
  "$prefix/bin/qelvonhost" --list >"$work/list.txt" 2>&1 || fail "qelvonhost --list"
  grep -qF "$prefix/lib/lumbrel/libqelvondun.so" "$work/list.txt" || fail "qelvonhost does not list the installed control"
else
  cat "$work/lumbrelpro.log" >&2
  fail "the installed lumbrelpro --grab shapes.png samples/shapes.cgm"
fi

# The installed tools on the samples.
for sample in shapes lines seismic; do
  "$prefix/bin/cgmrender" --quiet --size 512 -o "$work/$sample-%d.png" "$source/samples/$sample.cgm" >/dev/null ||
    fail "cgmrender $sample.cgm"
  [ -s "$work/$sample-1.png" ] || fail "cgmrender made no $sample-1.png"
done
"$prefix/bin/cgmelements" "$source/samples/lines.cgm" >/dev/null || fail "cgmelements"
"$prefix/bin/tiffrender" --size 200x500 "$source/samples/welllog.tif" "$work/welllog.png" >/dev/null ||
  fail "tiffrender welllog.tif"
"$prefix/bin/markupdump" "$source/markups/tests/data/arrow.mrk" >/dev/null || fail "markupdump arrow.mrk"

# The stroke fonts of the installed tree: the title of lines.cgm in stroke
# text, drawn by the installed cgmrender and by the installed control (text
# mode 1 through qelvonhost), is there with share/lumbrel/fonts and gone
# without it, whatever the build tree holds.
stroke_pictures() {  # $1: a name for this round's pictures
  "$prefix/bin/cgmrender" --quiet --size 512 --text stroke -o "$work/$1-render-%d.png" \
    "$source/samples/lines.cgm" >/dev/null 2>&1 || true
  "$prefix/bin/qelvonhost" --progid "Tavrin Viewer Control for Dunmerra" --size 500x400 --set 'Option(3)=1' \
    --set "FileName=$source/samples/lines.cgm" --grab "$work/$1-control.png" >/dev/null 2>&1 || true
}
if [ -d "$prefix/share/lumbrel/fonts" ]; then
  stroke_pictures with
  mv "$prefix/share/lumbrel/fonts" "$prefix/share/lumbrel/fonts-away"
  stroke_pictures without
  mv "$prefix/share/lumbrel/fonts-away" "$prefix/share/lumbrel/fonts"
  for picture in render-1 control; do
    [ -s "$work/with-$picture.png" ] && [ -s "$work/without-$picture.png" ] || fail "no stroke-text picture ($picture)"
    if cmp -s "$work/with-$picture.png" "$work/without-$picture.png"; then
      fail "the stroke fonts in share/lumbrel/fonts make no difference to the $picture picture"
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "install-check: $failures check(s) failed" >&2
  exit 1
fi
echo "install-check: the install tree works from $prefix (moved after installing)"
