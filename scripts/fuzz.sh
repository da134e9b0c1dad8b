#!/usr/bin/env bash
# Runs one libFuzzer target for a while.
#   scripts/fuzz.sh                          lists the targets
#   scripts/fuzz.sh TARGET SECONDS [ARGS...] builds build-fuzz/ (clang, -DLUMBREL_FUZZ=ON), seeds
#                                            build-fuzz/corpus/TARGET/ and fuzzes for SECONDS;
#                                            ARGS go to libFuzzer as they stand (-fork=4,
#                                            -ignore_crashes=1, -jobs=..., -runs=..., more
#                                            corpus folders, which are read but never written)
# Findings (crash-, leak-, timeout-, oom- files) go to build-fuzz/findings/TARGET/.
# The seeds: ../shared/corpus beside the checkout (LUMBREL_CORPUS_DIR overrides it; skipped when
# absent), samples/ and fuzz/seeds/, by type: CGM files for the CGM targets, EMF files for the EMF
# target, TIFF files for the TIFF target, parameter files for the parameter target, the markup
# files of markups/tests/data/ (golden, round-trip and hostile): ".mrk" for the markup archive target,
# ".xmk" for the markup XML target; the font and configuration files of fuzz/seeds/config/ for the
# configuration target.
# UBSAN_OPTIONS=suppressions=FILE sets known undefined-behaviour findings aside.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

targets=(front_rec front_win front_ras icc emf scan params convert render append tiff tiffprint tiffcopy markup_archive markup_xml print rdo_drivers stamp ppd vector)
targets+=(thumbnail config reencode)
describe() {
    case "$1" in
        front_rec) echo "the front door onto the recording device \"REC\", from memory, binary or clear text" ;;
        front_win) echo "the front door onto the screen device \"WIN\", drawing into a 200 x 200 bitmap" ;;
        front_ras) echo "the front door onto the raster device \"RAS\", a 300 x 200 page forced into 16-row bands" ;;
        icc) echo "the ICC output profile reader (B2A0 and B2A2 lut16 grids)" ;;
        emf) echo "the EMF reader (every record through the typed accessors) and the EMF player" ;;
        scan) echo "the metafile scan and the picture deletion" ;;
        params) echo "the print parameter file reader" ;;
        convert) echo "the EMF to CGM converter, from memory" ;;
        render) echo "the viewer's drawing run with the hotspot store: outlines, hover, clicks" ;;
        append) echo "the CGM writer's append mode: the source read, the picture appended to, the rest copied" ;;
        tiff) echo "the TIFF page view: open, then paint in memory and file mode" ;;
        tiffprint) echo "the TIFF print reader: tags, colour maps and bands of 512 rows, plain and turned" ;;
        tiffcopy) echo "the TIFF document copies: the page-by-page Save As copy and the CGM copy of pages 1 and 2" ;;
        markup_archive) echo "the markup archive reader against the fake markup host, written back and read again" ;;
        markup_xml) echo "the markup XML reader (a \".xmk\" file) against the fake markup host, written back and read again" ;;
        rdo_drivers) echo "the printer and plotter drivers: jobs from the bytes, their output decoded back to the rows" ;;
        print) echo "the raster print run through \"RAS\" at 10 dpi into a PNM file" ;;
        stamp) echo "the print stamp expansion on a stamp file's bytes" ;;
        vector) echo "cgmrender's vector pages (PDF, SVG, EPS) with the hotspots' links, each PDF read back by qpdf" ;;
        ppd) echo "the colour profile line of a printer's PPD" ;;
        thumbnail) echo "the thumbnailer's path in process: a metafile or TIFF file drawn at 8 to 128 pixels into its PNG" ;;
        config) echo "the font and configuration files: stroke font, alias table, substitutions, font cache, colour remap, line patterns" ;;
        reencode) echo "cgmconv reencode: a binary metafile written again through the CGM writer, and its output once more" ;;
    esac
}
usage() {
    echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer arguments...]"
    echo "targets:"
    for t in "${targets[@]}"; do printf '  %-10s %s\n' "$t" "$(describe "$t")"; done
}

if [ $# -lt 2 ]; then
    usage
    [ $# -eq 0 ] && exit 0 || exit 2
fi
target=${1#fuzz_}
seconds=$2
shift 2
if [ -z "$(describe "$target")" ] || ! [[ $seconds =~ ^[0-9]+$ ]]; then
    usage >&2
    exit 2
fi

# ---- build ----
bash scripts/setup.sh clang libclang-rt-14-dev libqpdf-dev
build=build-fuzz
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBREL_FUZZ=ON -DLUMBREL_TESTS=OFF \
        -DLUMBREL_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target "fuzz_$target"
binary="$root/$build/fuzz/fuzz_$target"

# ---- seeds ----
corpus_dir=${LUMBREL_CORPUS_DIR:-"$root/../shared/corpus"}
work="$root/$build/corpus/$target"
findings="$root/$build/findings/$target"
mkdir -p "$work" "$findings"

# Copies each file named on standard input into the working corpus under its content's hash, so a
# seed met twice is kept once.
add_seeds() {
    local f sum n=0
    while IFS= read -r -d '' f; do
        sum=$(sha1sum "$f" | cut -d' ' -f1)
        [ -e "$work/$sum" ] || { cp "$f" "$work/$sum"; n=$((n + 1)); }
    done
    echo "$n"
}
find_type() {  # FOLDER NAME-PATTERN...: the files below FOLDER whose names match, NUL-separated
    local dir=$1
    shift
    [ -d "$dir" ] || return 0
    local args=()
    for p in "$@"; do args+=(-o -iname "$p"); done
    find "$dir" -type f \( "${args[@]:1}" \) -print0
}
case "$target" in
    front_rec | front_win | front_ras | scan | render | append | print | vector | reencode)
        added=$({ find_type "$corpus_dir" '*.cgm'; find_type samples '*.cgm'; find_type fuzz/seeds/cgm '*'; } | add_seeds)
        dict=fuzz/cgm.dict
        [ "$target" = vector ] && dict=fuzz/vector.dict
        max_len=262144
        ;;
    emf | convert)
        added=$({ find_type "$corpus_dir" '*.emf'; find_type fuzz/seeds/emf '*'; } | add_seeds)
        dict=
        max_len=262144
        ;;
    tiff | tiffprint | tiffcopy)
        added=$({ find_type "$corpus_dir" '*.tif' '*.tiff'; find_type fuzz/seeds/tiff '*'; } | add_seeds)
        dict=
        max_len=262144
        ;;
    thumbnail)
        added=$({ find_type "$corpus_dir" '*.cgm' '*.tif' '*.tiff'; find_type samples '*.cgm' '*.tif';
            find_type fuzz/seeds/cgm '*'; find_type fuzz/seeds/tiff '*'; } | add_seeds)
        dict=fuzz/cgm.dict
        max_len=262144
        ;;
    markup_archive)
        added=$(find_type markups/tests/data '*.mrk' | add_seeds)
        dict=
        max_len=65536
        ;;
    markup_xml)
        added=$(find_type markups/tests/data '*.xmk' | add_seeds)
        dict=fuzz/markup_xml.dict
        max_len=65536
        ;;
    stamp)
        added=$(find_type fuzz/seeds/stamp '*' | add_seeds)
        dict=
        max_len=8192
        ;;
    ppd)
        added=$({ find_type fuzz/seeds/ppd '*'; find_type /usr/share/ppd '*.ppd'; } | add_seeds)
        dict=
        max_len=65536
        ;;
    icc)
        added=$({ find_type fuzz/seeds/icc '*'; find_type /usr/share/color/icc '*.icc' '*.icm'; } | add_seeds)
        dict=
        max_len=131072
        # The reader says on standard error why it refused a profile, as it does in a print run:
        # thousands of lines a minute here. libFuzzer's own output and the sanitizers' reports
        # still come through.
        quiet_stderr=1
        ;;
    rdo_drivers)
        added=$(find_type fuzz/seeds/rdo_drivers '*' | add_seeds)
        dict=
        max_len=4096
        ;;
    config)
        added=$(find_type fuzz/seeds/config '*' | add_seeds)
        dict=
        max_len=65536
        ;;
    params)
        added=$(find_type fuzz/seeds/params '*' | add_seeds)
        dict=fuzz/params.dict
        max_len=16384
        ;;
esac
[ -d "$corpus_dir" ] || echo "fuzz.sh: no corpus at $corpus_dir; seeding from the repository alone"
echo "fuzz.sh: $target: $(find "$work" -type f | wc -l) inputs in $work ($added new seeds)"

# ---- run ----
# From inside the findings folder, so that the files libFuzzer writes beside it (fork mode's logs)
# stay there.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=25 -print_final_stats=1
    -artifact_prefix="$findings/")
[ -n "$dict" ] && args+=(-dict="$root/$dict")
[ -n "${quiet_stderr:-}" ] && args+=(-close_fd_mask=2)
status=0
# The working corpus first: libFuzzer writes the inputs it finds into the first corpus folder, and
# folders among ARGS are only read.
(cd "$findings" && "$binary" "${args[@]}" "$work" "$@") || status=$?

echo "fuzz.sh: $target ran for up to $seconds s (libFuzzer exit $status)"
found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort)
if [ -n "$found" ]; then
    echo "fuzz.sh: findings in $findings:"
    echo "$found" | sed 's/^/  /'
else
    echo "fuzz.sh: no findings (they would go to $findings)"
fi
exit "$status"
