/*
 * Stands in for a real output device: one function template fills the whole slot table, and a call
 * to a slot stores its two raw pointers, appends a text line to the trace and returns the status
 * set for that slot. The rec_format functions build the attribute and point parts of these lines
 * and can also be called directly. Trace, answers, last pointers and capability record are plain
 * globals without locking, shared by whatever runs in the process. A test should therefore call
 * rec_reset before it starts, and rec_wdt_reset as well if an earlier one edited the capability
 * record, since neither does the other's work.
 */
#include "interpreter/testing/rec_device.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

std::vector<std::string> g_trace;
// Static storage starts at zero, so a slot answers 0 even before the first rec_reset.
int g_answers[DARA_SLOT_COUNT];
// The pointers are kept as passed, with no copy of what they point to. Once the caller's record
// has gone out of scope, they must not be followed.
void* g_last_arg[DARA_SLOT_COUNT];
void* g_last_rec[DARA_SLOT_COUNT];
// Its address alone serves as the device handle; the value plays no part.
int g_handle_token;

const int kLineTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const int kMarkerTypes[] = {1, 2, 3, 4, 5, -6, -7, -8};
const int kInteriorStyles[] = {0, 1, 2, 3, 4, 6};
const int kHatchStyles[] = {1, 2, 3, 4, 5, 6};
const dara_font_precision kFonts[] = {{1, 2}, {2, 0}, {3, 0}};
// The position is the colour index: 0 is white, 1 black, 2 red, and so on up to 7, yellow.
const unsigned char kColours[8][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},
                                      {0, 0, 255},     {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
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
// Pattern 1: 2 columns by 3 rows numbered 1 to 6; pattern 2: one red cell.
const std::uint32_t kPattern1[6] = {0x01000000, 0x02000000, 0x03000000, 0x04000000, 0x05000000, 0x06000000};
// The top byte holds the first colour component, hence FF for red here and 01 to 06 as cell
// numbers in pattern 1. rec_format_fill prints just that byte.
const std::uint32_t kPattern2[1] = {0xFF000000};
const dara_pattern_def kPatterns[2] = {{2, 3, kPattern1, 0}, {1, 1, kPattern2, 0}};

// Returns the record by value, but its table pointers lead to the constant arrays above, so copies
// share those arrays.
dara_wdt default_wdt() {
    dara_wdt w = {};
    w.name = "REC";
    w.category = 2;
    w.surface_width_m = 0.2159;
    w.surface_height_m = 0.2794;
    w.coordinate_kind = 0;
    w.transform_flag = 1;
    // This count and those below are literals, not taken from the arrays. Whoever shortens or
    // extends an array must change its count too, or readers run past the end or miss entries.
    w.line_type_count = 15;
    w.line_types = kLineTypes;
    w.line_bundle_count = 5;
    w.line_bundles = kLineBundles;
    w.marker_type_count = 8;
    w.marker_types = kMarkerTypes;
    w.marker_bundle_count = 5;
    w.marker_bundles = kMarkerBundles;
    w.font_precision_count = 3;
    w.font_precisions = kFonts;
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
    w.pattern_count = 2;
    w.patterns = kPatterns;
    w.colour_count = 8;
    w.colours = kColours;
    // The table sizes exceed the predefined counts (20 against 5 or 2 bundles, 16 against 2
    // patterns, 256 against 8 colours), which leaves indices without a predefined entry.
    w.line_bundle_table_size = w.marker_bundle_table_size = 20;
    w.text_bundle_table_size = w.fill_bundle_table_size = 20;
    w.pattern_table_size = 16;
    w.colour_table_size = 256;
    for (int& word : w.segment_policy) word = 1;
    return w;
}

dara_wdt g_wdt = default_wdt();

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // A single call yields at most 511 characters and cuts off the rest. Longer summaries are
    // therefore joined from several calls.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

std::string header(const dara_attr_header& h) {
    return fmt(" hl=%d tr=%d dm=%d", h.highlight, h.transparency, h.drawing_mode);
}

// The element slots carry a small integer in the pointer itself, so it is converted back and not
// dereferenced.
long id_of(void* argument) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(argument));
}

std::string summary(int slot, void* arg, void* rec) {
    // The cast is made for all slots, though the record is a primitive for some of them only.
    // Nothing reads through it until points() is called, so call that just in cases whose record
    // really is one.
    auto* prim = static_cast<dara_primitive*>(rec);
    auto points = [&] { return prim ? " " + rec_format_points(*prim) : std::string(); };
    switch (slot) {
        case DARA_SLOT_DELIMITER_ELEMENT:
        case DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT:
        case DARA_SLOT_PICTURE_DESCRIPTOR_ELEMENT:
        case DARA_SLOT_CONTROL_ELEMENT:
        case DARA_SLOT_PRIMITIVE_ELEMENT:
        case DARA_SLOT_ATTRIBUTE_ELEMENT:
        case DARA_SLOT_ESCAPE_ELEMENT:
        case DARA_SLOT_EXTERNAL_ELEMENT:
            return fmt(" id=%ld", id_of(arg));
        case DARA_SLOT_SEGMENT_FUNCTION:
        case DARA_SLOT_OTHER_ELEMENT: {
            auto** data = static_cast<unsigned char**>(rec);
            // Both levels are tested: a null record and a record holding a null pointer each print
            // "null". The data itself is not shown, as its length is unknown here.
            return fmt(" arg=%ld data=%s", id_of(arg), data && *data ? "set" : "null");
        }
        case DARA_SLOT_POLYLINE:
        case DARA_SLOT_VECTORS:
            return arg ? " " + rec_format_line(*static_cast<dara_line_attr*>(arg)) + points() : points();
        case DARA_SLOT_POLYMARKER:
            return arg ? " " + rec_format_marker(*static_cast<dara_marker_attr*>(arg)) + points() : points();
        case DARA_SLOT_TEXT:
        case DARA_SLOT_TEXT_EXTENT:
            // The text slots show the attributes alone; their record leaves no mark in the line.
            return arg ? " " + rec_format_text(*static_cast<dara_text_attr*>(arg)) : "";
        case DARA_SLOT_FILL_AREA:
        case DARA_SLOT_POLYGON_SETS:
            return arg ? " " + rec_format_fill(*static_cast<dara_fill_attr*>(arg)) + points() : points();
        case DARA_SLOT_CELL_ARRAY:
            return arg ? " " + rec_format_cell(*static_cast<dara_cell_attr*>(arg)) : "";
        case DARA_SLOT_POLYSYMBOL:
            return arg ? " " + rec_format_symbol(*static_cast<dara_symbol_attr*>(arg)) + points() : points();
        case DARA_SLOT_CLIP_RECTANGLE: {
            auto* c = static_cast<dara_clip_record*>(rec);
            if (!c) return "";
            return fmt(" %d %d %d %d", c->xmin, c->ymin, c->xmax, c->ymax) +
                   (c->caller ? fmt(" refresh=%d", c->caller) : "");
        }
        case DARA_SLOT_OPEN: {
            auto* r = static_cast<dara_open_request*>(rec);
            if (!r) return "";
            return fmt(" page=%gx%g unit=%d option=%ld dir=%s", r->page_width, r->page_height, r->size_unit,
                       r->option_word, r->working_dir ? r->working_dir : "-");
        }
        case DARA_SLOT_AFTER_OPEN:
            // Here the argument points to an int, unlike the element slots, where the pointer is
            // the number.
            return arg ? fmt(" arg=%d", *static_cast<int*>(arg)) : " arg=null";
        case DARA_SLOT_BACKGROUND: {
            auto* b = static_cast<dara_background_arg*>(arg);
            return b ? fmt(" colour=%08X mode=%d", b->colour, b->drawing_mode) : "";
        }
        default:
            return "";
    }
}

// A slot function is not told its own number, so the number is compiled in: each N gives a
// separate function with its own entries in the arrays.
template <int N>
int rec_slot(void* device, void* argument, void* record) {
    (void)device;
    g_last_arg[N] = argument;
    g_last_rec[N] = record;
    // The text is made during the call, while argument and record are still valid, so the trace
    // can be read at any later time.
    g_trace.push_back(dara_slot_name(N) + summary(N, argument, record));
    // The handle is given out only when the open is to succeed. After rec_answer(DARA_SLOT_OPEN,
    // 5) the request's handle stays as the caller left it.
    if (N == DARA_SLOT_OPEN && record && g_answers[N] == 0)
        static_cast<dara_open_request*>(record)->handle = &g_handle_token;
    return g_answers[N];
}

// The sequence 0, 1, 2 ... expands in order, so the function at position N of the table is
// rec_slot<N>. The other members are set by position and must follow the declaration order of
// dara_device_desc.
template <int... N>
constexpr dara_device_desc make_desc(std::integer_sequence<int, N...>) {
    return {"REC", &g_wdt, {}, {}, {}, {}, {&rec_slot<N>...}, {}, {}, DARA_EDGE_PATTERN_WHOLE};
}

const dara_device_desc g_desc = make_desc(std::make_integer_sequence<int, DARA_SLOT_COUNT>{});

}  // namespace

const dara_device_desc* rec_device() {
    return &g_desc;
}
dara_wdt* rec_wdt() {
    return &g_wdt;
}
// Assigns in place, so the descriptor and pointers obtained earlier from rec_wdt() stay valid and
// see the defaults again.
void rec_wdt_reset() {
    g_wdt = default_wdt();
}

// Forgets the last pointers too, but leaves the capability record as it is.
void rec_reset() {
    g_trace.clear();
    for (int i = 0; i < DARA_SLOT_COUNT; i++) {
        g_answers[i] = 0;
        g_last_arg[i] = g_last_rec[i] = nullptr;
    }
}

// The status holds for all later calls of the slot until it is changed or rec_reset sets it to 0.
// A slot number out of range is ignored.
void rec_answer(int slot, int status) {
    if (slot >= 0 && slot < DARA_SLOT_COUNT) g_answers[slot] = status;
}

// This is the live trace, not a copy: further slot calls append to it and may invalidate
// iterators, and rec_reset empties it.
const std::vector<std::string>& rec_trace() {
    return g_trace;
}

std::string rec_trace_text() {
    std::string out;
    for (const std::string& line : g_trace) out += line + "\n";
    return out;
}

// Null can mean a slot out of range, one not called since the reset, or one called with null; the
// trace tells the last two apart.
void* rec_last_argument(int slot) {
    return slot >= 0 && slot < DARA_SLOT_COUNT ? g_last_arg[slot] : nullptr;
}
void* rec_last_record(int slot) {
    return slot >= 0 && slot < DARA_SLOT_COUNT ? g_last_rec[slot] : nullptr;
}
void* rec_handle() {
    return &g_handle_token;
}

std::string rec_format_line(const dara_line_attr& a) {
    return fmt("w=%d t=%d cap=%d/%d join=%d cont=%d off=%d mitre=%g dash=%d scale=%g c=%08X aux=%08X "
               "given=%g mode=%d",
               a.width, a.type, a.cap, a.dash_cap, a.join, a.continuation, a.initial_offset, a.mitre_limit,
               a.dash_count, a.dash_scale, a.colour, a.aux_colour, a.width_given, a.width_mode) +
           header(a.h);
}

std::string rec_format_marker(const dara_marker_attr& a) {
    return fmt("type=%d size=%d c=%08X aux=%08X given=%g mode=%d", a.type, a.size, a.colour, a.aux_colour,
               a.size_given, a.size_mode) +
           header(a.h);
}

std::string rec_format_fill(const dara_fill_attr& a) {
    std::string s = fmt("style=%d hp=%d fc=%08X edge=%d ew=%d et=%d ecap=%d/%d ejoin=%d ec=%08X aux=%08X",
                        a.interior_style, a.hatch_or_pattern, a.fill_colour, a.edge_visible, a.edge_width,
                        a.edge_type, a.edge_cap, a.edge_dash_cap, a.edge_join, a.edge_colour, a.aux_colour);
    if (a.pattern_colours) {
        s += fmt(" pat=%dx%d", a.pattern_width, a.pattern_height);
        const int n = a.pattern_width * a.pattern_height;
        // Prints at most 16 cells, top byte only, with a colon before the first and commas after
        // it. Cells like kPattern1 give " pat=2x3:1,2,3,4,5,6".
        for (int i = 0; i < n && i < 16; i++) s += fmt("%c%X", i ? ',' : ':', a.pattern_colours[i] >> 24);
        s += fmt(" ref=(%d,%d) psize=%gx%g", a.ref_x, a.ref_y, a.pattern_size_w, a.pattern_size_h);
    }
    return s + header(a.h);
}

std::string rec_format_text(const dara_text_attr& a) {
    return fmt("font=%d prec=%d exp=%g sp=%g path=%d align=%d/%d up=(%g,%g) base=(%g,%g) h=%g c=%08X", a.font,
               a.precision, a.expansion, a.spacing, a.path, a.halign, a.valign, a.up[0], a.up[1], a.base[0],
               a.base[1], a.height, a.colour) +
           header(a.h);
}

std::string rec_format_symbol(const dara_symbol_attr& a) {
    return fmt("up=(%g,%g) base=(%g,%g) h=%g w=%g c=%08X", a.up[0], a.up[1], a.base[0], a.base[1], a.height,
               a.width, a.colour) +
           header(a.h);
}

std::string rec_format_cell(const dara_cell_attr& a) {
    return fmt("tc=%08X bitonal=%d c0=%08X c1=%08X", a.transparent_colour, a.bitonal, a.colour0, a.colour1) +
           header(a.h);
}

// The count is printed in full but at most 8 points follow: 10 points give "n=10", eight pairs and
// " ...". With a null point array no pairs are printed.
std::string rec_format_points(const dara_primitive& p) {
    std::string s = fmt("n=%d", p.count);
    for (int i = 0; p.points && i < p.count && i < 8; i++) s += fmt(" (%d,%d)", p.points[i].x, p.points[i].y);
    if (p.count > 8) s += " ...";
    return s;
}
