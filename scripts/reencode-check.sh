#!/usr/bin/env bash
# Writes binary metafiles again through the CGM writer (cgmconv reencode) and
# checks that each copy draws as its source: the same recording-device trace
# (cgmtrace) and the same pictures (cgmrender).
#   scripts/reencode-check.sh BUILD_DIR [CORPUS_DIR]
# Inputs: the bundled binary sample samples/seismic.cgm, the binary metafiles
# of the corpus (skipped when it is absent), and what gnuplot (set terminal cgm) and plotutils (graph -T cgm) write when they
# are installed. Exit 0 when every copy matches, 1 otherwise.
set -uo pipefail
build=${1:?build folder}
corpus=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
inputs=("$(dirname "$0")/../samples/seismic.cgm")
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
    while IFS= read -r f; do inputs+=("$f"); done < <(find "$corpus" -iname '*.cgm' | sort)
else
    echo "no corpus folder ${corpus:-(none given)}: its files are skipped"
fi
if command -v gnuplot >/dev/null; then
    gnuplot -e "set terminal cgm; set output '$tmp/gnuplot-2d.cgm'; plot sin(x) title 'sin', cos(x) with points; \
        set output '$tmp/gnuplot-3d.cgm'; set isosamples 30; splot x*y with pm3d" 2>/dev/null &&
        inputs+=("$tmp/gnuplot-2d.cgm" "$tmp/gnuplot-3d.cgm")
else
    echo "gnuplot is not installed: its files are skipped"
fi
if command -v graph >/dev/null; then
    seq 0 0.5 200 | awk '{print $1, sin($1/10)*$1}' | graph -T cgm -L "a title" -X "x" >"$tmp/graph.cgm" 2>/dev/null &&
        inputs+=("$tmp/graph.cgm")
else
    echo "plotutils is not installed: its files are skipped"
fi
bad=0
for f in "${inputs[@]}"; do
    name=$(basename "$f")
    out="$tmp/re-$name"
    if ! "$build/tools/cgmconv" reencode "$f" "$out" >"$tmp/conv.txt"; then
        echo "FAIL $name: cgmconv refused"; bad=1; continue
    fi
    "$build/tools/cgmtrace" "$f" >"$tmp/a.txt" 2>&1
    "$build/tools/cgmtrace" "$out" >"$tmp/b.txt" 2>&1
    if ! cmp -s "$tmp/a.txt" "$tmp/b.txt"; then
        echo "FAIL $name: the traces differ"; diff "$tmp/a.txt" "$tmp/b.txt" | head -5; bad=1; continue
    fi
    mkdir -p "$tmp/pa" "$tmp/pb"
    rm -f "$tmp"/pa/* "$tmp"/pb/*
    "$build/tools/cgmrender" -q --size 300 -o "$tmp/pa/p-%d.png" "$f" >/dev/null 2>&1
    "$build/tools/cgmrender" -q --size 300 -o "$tmp/pb/p-%d.png" "$out" >/dev/null 2>&1
    # The same device calls render the same pixels: the PNG files are equal.
    if [ -z "$(ls "$tmp/pa")" ]; then
        echo "FAIL $name: nothing rendered"; bad=1; continue
    fi
    if ! diff -rq "$tmp/pa" "$tmp/pb" >/dev/null; then
        echo "FAIL $name: the pictures differ"; bad=1; continue
    fi
    echo "ok $name: $(cat "$tmp/conv.txt")"
done
exit "$bad"
