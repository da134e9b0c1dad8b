#!/usr/bin/env bash
# Runs an installed thumbnailer entry as a file manager does and checks the
# thumbnail (install-check.sh and package-check.sh use it):
#   scripts/thumbnail-check.sh PREFIX INPUT SIZE WORK_DIR [--refused]
# PREFIX holds bin/ and share/thumbnailers/lumbrel.thumbnailer. The entry's
# TryExec must name a program in PREFIX/bin; its Exec line is split into
# words, %s, %i, %u and %o are replaced and the program is found on PATH
# (PREFIX/bin first), in WORK_DIR. The PNG must have SIZE pixels on its
# longer side and ink clearly darker than the white ground (ImageMagick, when
# installed). With --refused the run must end with a non-zero status and
# leave no output. Exit 0 passed, 1 failed.
set -euo pipefail
prefix=${1:?usage: thumbnail-check.sh PREFIX INPUT SIZE WORK_DIR [--refused]}
input=${2:?} size=${3:?} work=${4:?} refused=${5:-}
entry=$prefix/share/thumbnailers/lumbrel.thumbnailer
fail() {
  echo "thumbnail-check: FAILED: $*" >&2
  exit 1
}
[ -f "$entry" ] || fail "no $entry"
tryexec=$(sed -n 's/^TryExec=//p' "$entry")
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$tryexec" ] && [ -x "$prefix/bin/$tryexec" ] || fail "TryExec '$tryexec' is not in $prefix/bin"
grep -qx 'MimeType=image/cgm;' "$entry" || fail "the entry names no image/cgm"

mkdir -p "$work"
out=$work/thumbnail.png
rm -f "$out"
uri="file://$(printf '%s' "$input" | sed 's/%/%25/g; s/ /%20/g')"
words=()
read -r -a parts <<<"$exec_line"
for part in "${parts[@]}"; do
  part=${part//%s/$size}
  part=${part//%i/$input}
  part=${part//%u/$uri}
  part=${part//%o/$out}
  words+=("$part")
done
status=0
(cd "$work" && PATH="$prefix/bin:$PATH" "${words[@]}") >"$work/thumbnail.log" 2>&1 || status=$?
if [ "$refused" = "--refused" ]; then
  [ "$status" -ne 0 ] || fail "$input was drawn, not refused"
  [ ! -e "$out" ] || fail "a refused $input left $out"
  [ -z "$(find "$work" -name '.thumbnail.png.*')" ] || fail "a refused $input left a work file"
  exit 0
fi
[ "$status" -eq 0 ] || { cat "$work/thumbnail.log" >&2; fail "status $status for $input"; }
[ -s "$out" ] || fail "no thumbnail of $input"
# The size from the PNG header: width and height, big-endian, from byte 16.
read -r w h < <(od -An -tu1 -j16 -N8 "$out" |
  awk '{print ($1 * 16777216 + $2 * 65536 + $3 * 256 + $4), ($5 * 16777216 + $6 * 65536 + $7 * 256 + $8)}')
longer=$((w > h ? w : h))
[ "$longer" -eq "$size" ] || fail "the thumbnail of $input is ${w}x${h}, not $size on its longer side"
if command -v convert >/dev/null 2>&1; then
  darkest=$(convert "$out" -colorspace Gray -format '%[fx:int(minima*255)]' info:)
  [ "$darkest" -lt 200 ] || fail "the thumbnail of $input has no ink (darkest grey $darkest)"
else
  echo "thumbnail-check: ImageMagick missing: the ink of $input is not checked"
fi
