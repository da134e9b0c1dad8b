#!/usr/bin/env bash
# Runs an installed thumbnailer entry as a file manager does and checks the
# thumbnail (install-check.sh and package-check.sh use it):
#   scripts/thumbnail-check.sh PREFIX INPUT SIZE WORK_DIR [--refused] [--root ROOT]
# PREFIX holds bin/ and share/thumbnailers/lumbrel.thumbnailer. The entry's
# TryExec and the first word of its Exec line must name the installed
# program by its absolute path, PREFIX/bin/lumbrel-thumbnailer; with --root,
# PREFIX is a tree unpacked under ROOT (a package) and the entry names the
# path the program has once installed (ROOT taken off). The Exec line is
# split into words, %s, %i, %u and %o are replaced and the program runs by
# that path (under ROOT), with a PATH that does not hold it, in WORK_DIR. The
# PNG must have SIZE pixels on its longer side and ink clearly darker than
# the white ground (ImageMagick, when installed). With --refused the run must
# end with a non-zero status and leave no output. Exit 0 passed, 1 failed.
set -euo pipefail
usage="usage: thumbnail-check.sh PREFIX INPUT SIZE WORK_DIR [--refused] [--root ROOT]"
prefix=${1:?$usage}
input=${2:?$usage} size=${3:?$usage} work=${4:?$usage}
shift 4
refused= root=
while [ $# -gt 0 ]; do
  case "$1" in
    --refused) refused=--refused ;;
    --root) root=${2:?$usage}; shift ;;
    *) echo "$usage" >&2; exit 1 ;;
  esac
  shift
done
entry=$prefix/share/thumbnailers/lumbrel.thumbnailer
fail() {
  echo "thumbnail-check: FAILED: $*" >&2
  exit 1
}
[ -f "$entry" ] || fail "no $entry"
tryexec=$(sed -n 's/^TryExec=//p' "$entry")
exec_line=$(sed -n 's/^Exec=//p' "$entry")
installed=${prefix#"$root"}/bin/lumbrel-thumbnailer
[ "$tryexec" = "$installed" ] || fail "TryExec '$tryexec' is not $installed"
[ -x "$root$tryexec" ] || fail "TryExec '$tryexec' names no program in $prefix/bin"
grep -qx 'MimeType=image/cgm;' "$entry" || fail "the entry names no image/cgm"
# The program: the first word, quoted when it holds blanks.
if [ "${exec_line:0:1}" = '"' ]; then
  program=${exec_line:1}
  program=${program%%\"*}
  rest=${exec_line#\"$program\"}
else
  program=${exec_line%% *}
  rest=${exec_line#"$program"}
fi
[ "$program" = "$installed" ] || fail "Exec runs '$program', not $installed"

mkdir -p "$work"
out=$work/thumbnail.png
rm -f "$out"
uri="file://$(printf '%s' "$input" | sed 's/%/%25/g; s/ /%20/g')"
words=("$root$program")
read -r -a parts <<<"$rest"
for part in "${parts[@]}"; do
  part=${part//%s/$size}
  part=${part//%i/$input}
  part=${part//%u/$uri}
  part=${part//%o/$out}
  words+=("$part")
done
status=0
# A thumbnail service's PATH need not hold the prefix.
(cd "$work" && PATH=/usr/bin:/bin "${words[@]}") >"$work/thumbnail.log" 2>&1 || status=$?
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
