#!/usr/bin/env bash
# The thumbnailer's CPU time against gdk-pixbuf-thumbnailer's, side by side in
# one run of hyperfine (bench/README.md, "Thumbnails"):
#   bash bench/thumbnail-cost.sh BUILD_DIR CORPUS_DIR [SIZE] [RUNS]
# For every metafile of the corpus, cgmrender draws its first picture at 1024
# pixels into a PNG; then hyperfine runs, one file after another, the
# thumbnailer on the metafile and gdk-pixbuf-thumbnailer on that PNG, both at
# SIZE (default 256, a file manager's large thumbnail). Prints each program's
# median over the files of its mean CPU time per run (user and system), and
# their ratio. With BEFORE=PROGRAM in the environment, an older build's
# thumbnailer runs beside them as a third command. Exit 0, 77 when hyperfine
# or gdk-pixbuf-thumbnailer is missing.
set -euo pipefail
build=$(realpath "${1:?usage: thumbnail-cost.sh BUILD_DIR CORPUS_DIR [SIZE] [RUNS]}")
corpus=$(realpath "${2:?usage: thumbnail-cost.sh BUILD_DIR CORPUS_DIR [SIZE] [RUNS]}")
size=${3:-256} runs=${4:-5}
for tool in hyperfine gdk-pixbuf-thumbnailer; do
  command -v "$tool" >/dev/null 2>&1 || { echo "thumbnail-cost: $tool is missing: skipped"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-thumbnail-cost-XXXXXX")
trap 'rm -rf "$work"' EXIT
thumbnailer=$build/tools/lumbrel-thumbnailer
n=0
while IFS= read -r -d '' cgm; do
  n=$((n + 1))
  "$build/tools/cgmrender" --quiet --size 1024 -o "$work/$n-%d.png" "$cgm" >/dev/null 2>&1 || true
  [ -s "$work/$n-1.png" ] || { echo "thumbnail-cost: cgmrender drew no picture of $cgm: left out"; continue; }
  before=()
  [ -z "${BEFORE:-}" ] || before=("$BEFORE -s $size $cgm $work/b.png")
  hyperfine -N -w 1 -r "$runs" --export-json "$work/$n.json" \
    "$thumbnailer -s $size $cgm $work/t.png" \
    "gdk-pixbuf-thumbnailer -s $size $work/$n-1.png $work/g.png" "${before[@]}" >/dev/null
done < <(find "$corpus" -type f -iname '*.cgm' -print0 | sort -z)
/usr/bin/python3 - "$work" <<'PY'
import glob, json, statistics, sys
ours, peer, before = [], [], []
for f in glob.glob(sys.argv[1] + "/*.json"):
    r = json.load(open(f))["results"]
    ours.append(r[0]["user"] + r[0]["system"])
    peer.append(r[1]["user"] + r[1]["system"])
    if len(r) > 2:
        before.append(r[2]["user"] + r[2]["system"])
a, b = statistics.median(ours), statistics.median(peer)
print(f"files: {len(ours)}")
print(f"lumbrel-thumbnailer: median CPU {a * 1000:.1f} ms per thumbnail "
      f"(range {min(ours) * 1000:.1f} to {max(ours) * 1000:.1f} ms)")
print(f"gdk-pixbuf-thumbnailer on the 1024-pixel PNG: median CPU {b * 1000:.1f} ms "
      f"(range {min(peer) * 1000:.1f} to {max(peer) * 1000:.1f} ms)")
print(f"ratio: {a / b:.2f}")
if before:
    c = statistics.median(before)
    print(f"the older build's thumbnailer: median CPU {c * 1000:.1f} ms (ratio to gdk-pixbuf-thumbnailer {c / b:.2f})")
PY
