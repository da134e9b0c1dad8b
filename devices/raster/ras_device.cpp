// The "RAS" descriptor: capability record, GDP and escape id lists, the slot
// table, and ras_init_device, which puts it into the interpreter's raster
// entry of the device table.
#include "devices/raster/ras_device.h"
#include "base/noop_ok.h"
#include "base/noop_unsupported.h"
#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_fill.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_man.h"
#include "raster/swr_display_list.h"
#include "raster/swr_state.h"

namespace {

// The capability record: the screen device's entries and values, with RAS's
// own nominal line width and nominal marker size, in tables of its own.
const int kLineTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The length is not derived from the array: a type added here also needs marker_type_count in
// make_wdt raised from 8.
const int kMarkerTypes[] = {1, 2, 3, 4, 5, -6, -7, -8};
// Style 5 is absent from the list. Of the others, ras_fill_area draws 1 itself, lays a solid
// ground under an opaque 3, and leaves the remaining ones to em_fill_area.
const int kInteriorStyles[] = {0, 1, 2, 3, 4, 6};
const int kHatchStyles[] = {1, 2, 3, 4, 5, 6};

const dara_line_bundle kLineBundles[5] = {{1, 1.0f, {1, 0, 0}},
                                          {2, 1.0f, {1, 0, 0}},
                                          {3, 1.0f, {1, 0, 0}},
                                          {4, 1.0f, {1, 0, 0}},
                                          {5, 1.0f, {1, 0, 0}}};
const dara_marker_bundle kMarkerBundles[5] = {{1, 1.0f, {1, 0, 0}},
                                              {2, 1.0f, {1, 0, 0}},
                                              {3, 1.0f, {1, 0, 0}},
                                              {4, 1.0f, {1, 0, 0}},
                                              {5, 1.0f, {1, 0, 0}}};
const dara_text_bundle kTextBundles[2] = {{1, 2, 1.0f, 0, {1, 0, 0}}, {1, 2, 0.7f, 0, {1, 0, 0}}};
const dara_fill_bundle kFillBundles[5] = {{3, {1, 0, 0}, 1, 1, 1, 1.0f, {1, 0, 0}},
                                          {3, {1, 0, 0}, 2, 1, 2, 1.0f, {1, 0, 0}},
                                          {3, {1, 0, 0}, 3, 1, 3, 1.0f, {1, 0, 0}},
                                          {3, {1, 0, 0}, 4, 1, 4, 1.0f, {1, 0, 0}},
                                          {3, {1, 0, 0}, 5, 1, 5, 1.0f, {1, 0, 0}}};

// Filled at compile time and kept in static storage, because the capability record stores only a
// pointer to pairs.
struct FontTable {
    dara_font_precision pairs[30];
    constexpr FontTable() : pairs{} {
        pairs[0] = {1, 2};
        pairs[1] = {2, 0};
        pairs[2] = {3, 0};
        // The first number is always the index plus one, so this runs from {4, 2} at i = 3 to {30,
        // 2} at i = 29. Together with the three entries above, 1 to 30 each occur once.
        for (int i = 3; i < 30; i++) pairs[i] = {i + 1, 2};
    }
};
constexpr FontTable kFonts;

// Square cell grids in which cell (i, j) lies at i * side + j. kPatterns points into them, so they
// have to live as long as the descriptor does.
struct Patterns {
    std::uint32_t diagonal[100];
    std::uint32_t cross[121];
    constexpr Patterns() : diagonal{}, cross{} {
        // One coloured cell per row, at indices 0, 11, 22 and so on up to 99; the cells between
        // keep the 0 of the initialiser.
        for (int i = 0; i < 10; i++) diagonal[i * 10 + i] = 0x00FF0000u;
        for (int i = 0; i < 11; i++) {
            cross[i * 11 + i] = 0x00FF0000u;
            // The two diagonals meet in the middle, at i = 5 and index 60. This store comes
            // second, so the shared cell ends as 0x0000FF00; swapping the two lines would change
            // it.
            cross[i * 11 + (10 - i)] = 0x0000FF00u;
        }
    }
};
constexpr Patterns kPatternCells;
const dara_pattern_def kPatterns[2] = {{10, 10, kPatternCells.diagonal, 0}, {11, 11, kPatternCells.cross, 0}};

const unsigned char kColours[8][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},
                                      {0, 0, 255},     {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
const int kWord94[] = {1, 2, 3};
const int kList3[] = {3};
const int kList0[] = {0};
const int kList03[] = {0, 3};
// Keeps a length beside its list, because the lists of kWord95 differ in length and a plain
// pointer does not carry one.
struct CountedList {
    int count;
    const int* list;
};
// Each count is written by hand and has to match its list: one value in kList3 and in kList0, two
// in kList03.
const CountedList kWord95[3] = {{1, kList3}, {1, kList0}, {2, kList03}};

// Starts from an all-zero record, so a field not assigned here stays 0 or null. The pointers lead
// to the constant tables above, which outlive the returned copy. The counts are literals: one
// larger than its table would let a reader run past the end.
dara_wdt make_wdt() {
    dara_wdt w = {};
    w.name = "RAS";
    w.category = 2;
    // Going through float is part of the value: the double holds 0.336 rounded to single
    // precision, which differs slightly from the double literal 0.336.
    w.surface_width_m = static_cast<double>(0.336f);
    w.surface_height_m = static_cast<double>(0.275f);
    w.surface_width_units = 1024;
    w.surface_height_units = 1024;
    w.word18 = 1;
    w.transform_flag = 1;
    w.line_type_count = 15;
    w.line_types = kLineTypes;
    // A nominal line of 0.001411 m: one point (1/72 inch, 0.3528 mm) at four
    // device pixels of a 288 dpi reference, the thinnest pen a plotter draws well.
    w.nominal_line_width = 0.001411;
    w.line_bundle_count = 5;
    w.line_bundles = kLineBundles;
    w.marker_type_count = 8;
    w.marker_types = kMarkerTypes;
    // The nominal marker size: 15 mm on the paper.
    w.nominal_marker_size = 0.015;
    w.marker_bundle_count = 5;
    w.marker_bundles = kMarkerBundles;
    w.font_precision_count = 30;
    w.font_precisions = kFonts.pairs;
    w.nominal_char_height = 0.0054;
    w.min_char_height = 0.0027;
    w.max_char_height = 0.0275;
    w.nominal_expansion = 1.0;
    w.min_expansion = 0.05;
    w.max_expansion = 20.0;
    w.text_bundle_count = 2;
    w.text_bundles = kTextBundles;
    w.interior_style_count = 6;
    w.interior_styles = kInteriorStyles;
    w.hatch_style_count = 6;
    w.hatch_styles = kHatchStyles;
    w.fill_bundle_count = 5;
    w.fill_bundles = kFillBundles;
    w.word85 = 1;
    w.pattern_count = 2;
    w.patterns = kPatterns;
    w.word88 = 32768;
    w.colour_count = 8;
    w.colours = kColours;
    w.word94 = kWord94;
    w.word95 = kWord95;
    // The table sizes are separate from the counts above: 20 line bundles here against the 5 that
    // kLineBundles supplies.
    w.line_bundle_table_size = 20;
    w.marker_bundle_table_size = 20;
    w.text_bundle_table_size = 20;
    w.fill_bundle_table_size = 20;
    w.pattern_table_size = 32767;
    w.colour_table_size = 32768;
    // Iterating by reference covers the whole array whatever its length, so this needs no change
    // if the field grows.
    for (int& word : w.segment_policy) word = 1;
    w.word110 = 61024;
    w.word111 = 2247;
    // The constant does not fit a signed int, hence the cast; with 32-bit two's complement it
    // becomes -262145.
    w.word112 = static_cast<int>(0xFFFBFFFFu);
    w.word113 = 4;
    w.word114 = 7;
    w.edge_cap_count = 15;
    return w;
}
const dara_wdt kWdt = make_wdt();

// Pairs an id with the function that serves it. Like the other id lists in the descriptor, it
// begins with id 0 bound to noop_unsupported.
const dara_id_entry kGdpNegative[] = {
    {0, noop_unsupported}, {-4, em_pip_gdp4}, {-5, em_oldpipt}, {-3000, em_pip_trace}};
const dara_id_entry kGdpPositive[] = {{0, noop_unsupported}};

// A fixed array with a running count. The constructor fills 60 of the 64 entries, so four more ids
// fit before the array has to grow.
struct EscapeTable {
    dara_id_entry entries[64];
    int count = 0;
    constexpr void add(int id, dara_slot_fn fn) { entries[count++] = {id, fn}; }
    // Counts downwards with both ends included, because the ids are negative: (-1, -14) adds
    // fourteen entries. With from below to, nothing is added.
    constexpr void add_range(int from, int to, dara_slot_fn fn) {
        for (int id = from; id >= to; id--) add(id, fn);
    }
    constexpr EscapeTable() : entries{} {
        add(0, noop_unsupported);
        // Of the ids bound to ras_escape in this table, only -11, -22 and -109 do anything there;
        // the rest are accepted and return 0.
        add_range(-1, -14, ras_escape);
        add(-15, dara_builtin_escape);
        add_range(-16, -23, ras_escape);
        add(-109, ras_escape);
        add_range(-100, -106, dara_builtin_escape);
        add(-2999, dara_builtin_escape);
        add(-20134, dara_builtin_escape);
        // The em_pip_escapes ids have gaps, such as -3004 to -3009, so they are added as separate
        // ranges and not as one.
        add_range(-3000, -3003, em_pip_escapes);
        add(-3010, em_pip_escapes);
        add_range(-3020, -3028, em_pip_escapes);
        add_range(-3030, -3037, em_pip_escapes);
        add_range(-3040, -3041, em_pip_escapes);
        add_range(-3050, -3051, em_pip_escapes);
    }
};
const EscapeTable kEscapeNegative;
const dara_id_entry kEscapePositive[] = {
    {0, noop_unsupported}, {12, dara_builtin_escape}, {22, dara_builtin_escape}};
// Id -3001 also stands in kEscapeNegative, bound to em_pip_escapes; the two lists are independent,
// and here it maps to noop_ok.
const dara_id_entry kExtra1[] = {{0, noop_unsupported}, {-3001, noop_ok}};
const dara_id_entry kExtra2[] = {{0, noop_unsupported}};

// Takes the count from the array type, so a list passed through here cannot disagree with its
// length. kEscapeNegative is not passed through it, since its array is larger than its used part.
template <int N>
constexpr dara_id_list list_of(const dara_id_entry (&entries)[N]) {
    return dara_id_list{N, entries};
}

}  // namespace

// Initialised by position: the slot number in each remark is the index, so an entry removed or
// inserted in the middle moves every later function to a wrong slot. ras_escape serves slot 17 as
// well as the escape list, and tells the two apart by the null record.
const dara_device_desc ras_device_descriptor = {
    "RAS",
    &kWdt,
    list_of(kGdpNegative),
    list_of(kGdpPositive),
    dara_id_list{kEscapeNegative.count, kEscapeNegative.entries},
    list_of(kEscapePositive),
    {
        noop_unsupported,       // 0 delimiter_element
        noop_unsupported,       // 1 metafile_descriptor_element
        noop_unsupported,       // 2 picture_descriptor_element
        noop_unsupported,       // 3 control_element
        noop_unsupported,       // 4 primitive_element
        noop_unsupported,       // 5 attribute_element
        noop_unsupported,       // 6 escape_element
        noop_unsupported,       // 7 external_element
        noop_unsupported,       // 8
        noop_unsupported,       // 9
        noop_unsupported,       // 10 segment_function
        ras_polyline,           // 11
        em_polymarker,          // 12
        ras_text,               // 13
        ras_fill_area,          // 14
        ras_cell_array,         // 15
        ras_clip_rectangle,     // 16
        ras_escape,             // 17 clear
        ras_open,               // 18
        ras_close,              // 19
        noop_ok,                // 20 after_open
        ras_background,         // 21
        noop_ok,                // 22 end_picture
        ras_vectors,            // 23
        em_polygon_set,         // 24
        noop_unsupported,       // 25 other_element
        ras_trace,              // 26
        noop_unsupported,       // 27 polysymbol
        em_nubspline_slot,      // 28
        em_nurbspline_slot,     // 29
        em_polybezier,          // 30
        em_rectangle,           // 31
        em_circle,              // 32
        em_arcs,                // 33 3 point
        em_arcs,                // 34 3 point close
        em_arcs,                // 35 centre
        em_arcs,                // 36 centre close
        em_ellipse,             // 37
        em_ellipse,             // 38 elliptical arc
        em_ellipse,             // 39 elliptical arc close
        em_arcs,                // 40 circular_arc_centre_reversed
        em_hyperbolic_arc,      // 41
        em_parabolic_arc,       // 42
        ras_text_extent,        // 43
        ras_protection_region,  // 44
    },
    list_of(kExtra1),
    list_of(kExtra2),
    DARA_EDGE_PATTERN_STEPS_AND_SEGMENTS,
};

// The assignment copies the descriptor's own fields; the pointers in the copy still lead to the
// constant tables of this file.
void ras_init_device() {
    swr_init_globals();
    swr_mem_chk_wva_reset();
    dara_raster_descriptor = ras_device_descriptor;
}
