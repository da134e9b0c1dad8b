#!/usr/bin/env bash
# Keeps the layers' arrows pointing down: every #include "..." of a source file
# must name a header of its own folder's library or of a library below it.
#   scripts/check_layers.sh [ROOT]    prints each include that breaks a layer; exit 1 if any
#
# The layers, from the bottom: base/; geometry/ and platform/ (the platform may
# use base/ only); interpreter/ (its reader, parameter files and scan are
# libraries of their own; the manager, attributes, element families,
# primitives and text are one library; the front door sits on top of them);
# devices/; the CGM writer (cgmwriter/) and beside it the metafile converter
# (converter/: platform/emf, platform/shell, and platform/gdi and platform/fonts for its
# reference context); raster/ (the software raster renderer: base/, geometry/ and of the
# interpreter only the front door's records in interpreter/front/dara_front.h), which
# devices/, printing/ and control/ may use; printing/; markups/ (beside the CGM writer, which it may use; it
# reaches the control only through its host contract); control/ (the viewer
# control) at the top, which may use anything below it; host/ (the desktop
# program) beside it, which may use anything below but the control (it reaches
# the control through the component layer). tools/ and bench/ may use anything. A folder's tests/
# may also use the shared test helpers (tests/support/) and, from the
# interpreter up, the interpreter's test instruments (interpreter/testing/).
# Outside the platform's backends, control/, host/, the markup and print dialogs (markups/dialogs/,
# printing/dialogs/)
# and the tests (with their shared helpers), no Qt header is included.
set -uo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root" || exit 2

core="interpreter/manager/ interpreter/attributes/ interpreter/elements/ interpreter/primitives/ interpreter/text/"
interp="interpreter/reader/ interpreter/params/ interpreter/scan/ $core interpreter/front/"

# allowed FILE: sets rule to the include prefixes a file may use (empty: no check).
allowed() {
    case "$1" in
        base/*) rule="base/" ;;
        geometry/*) rule="base/ geometry/" ;;
        platform/*) rule="base/ platform/" ;;
        interpreter/reader/*) rule="base/ interpreter/reader/" ;;
        interpreter/params/*) rule="base/ interpreter/params/ platform/shell/" ;;
        interpreter/scan/*) rule="base/ interpreter/reader/ interpreter/scan/" ;;
        interpreter/front/*) rule="base/ geometry/ interpreter/reader/ $core interpreter/front/" ;;
        interpreter/manager/* | interpreter/attributes/* | interpreter/elements/* | \
            interpreter/primitives/* | interpreter/text/*)
            # The manager's state holds the front door's records.
            rule="base/ interpreter/reader/ $core interpreter/front/dara_front.h" ;;
        interpreter/testing/*) rule="base/ $interp interpreter/testing/ tests/support/" ;;
        # The renderer knows the interpreter only by the front door's records.
        raster/*) rule="base/ geometry/ interpreter/front/dara_front.h raster/" ;;
        devices/*) rule="base/ geometry/ platform/ $interp raster/ devices/" ;;
        cgmwriter/*) rule="base/ geometry/ $interp cgmwriter/" ;;
        converter/*) rule="base/ geometry/ platform/emf/ platform/shell/ platform/gdi/ platform/fonts/ $interp cgmwriter/ converter/" ;;
        printing/*) rule="base/ geometry/ platform/ $interp raster/ devices/ printing/" ;;
        # The markups know the control only through their host contract.
        markups/*) rule="base/ geometry/ platform/ $interp cgmwriter/ markups/" ;;
        control/testing/*) rule="base/ geometry/ platform/ $interp raster/ devices/ cgmwriter/ converter/ printing/ markups/ control/ tests/support/" ;;
        control/*) rule="base/ geometry/ platform/ $interp raster/ devices/ cgmwriter/ converter/ printing/ markups/ control/" ;;
        # The desktop program reaches the control through the component layer only.
        # The control's libraries without Qt (the save helper and copy writers, the TIFF page view
        # with its quarter turns) are not the control and serve the composite window too.
        # The markups' clipboard format is named once, beside their dialog rules.
        host/*) rule="base/ geometry/ platform/ $interp devices/ printing/ cgmwriter/ converter/ control/save/copies/ control/tiffview/ host/ markups/markup_clipboard.h" ;;
        tests/support/*) rule="base/ tests/support/" ;;
        *) rule="" ;;
    esac
}

bad=0
current=""
# One grep over every source; the rule of a file is worked out when its first include comes.
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    num=${rest%%:*}
    text=${rest#*:}
    if [ "$file" != "$current" ]; then
        current=$file
        allowed "$file"
        case "$file" in
            */tests/*)
                [ -n "$rule" ] && rule="$rule tests/support/"
                case "$file" in interpreter/* | devices/* | printing/* | cgmwriter/* | converter/* | control/*) [ -n "$rule" ] && rule="$rule interpreter/testing/" ;; esac
                ;;
        esac
    fi
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        [ -n "$rule" ] || continue
        inc=${BASH_REMATCH[1]}
        ok=0
        for p in $rule; do
            case "$inc" in "$p"*) ok=1; break ;; esac
        done
        # A header beside the file, named without a folder.
        if [ "$ok" != 1 ] && [[ $inc != */* ]] && [ -f "${file%/*}/$inc" ]; then ok=1; fi
        if [ "$ok" != 1 ]; then
            echo "$file:$num: includes \"$inc\", which lies above or outside its layer"
            bad=1
        fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)(/[A-Za-z]+)?\> ]]; then
        [ -n "$rule" ] || continue
        case "$file" in
            platform/* | control/* | host/* | markups/dialogs/* | printing/dialogs/* | */tests/* | tests/support/*) ;;
            *)
                echo "$file:$num: includes the Qt header <${BASH_REMATCH[1]}${BASH_REMATCH[2]}>: Qt lives in the platform's backends"
                bad=1
                ;;
        esac
    fi
done < <(find base geometry platform interpreter raster devices cgmwriter converter printing markups control host tests -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort | xargs -r grep -n -H '#[[:space:]]*include')

if [ "$bad" = 0 ]; then
    echo "layers: every include points down"
fi
exit "$bad"
