// Attribute elements (class 5): each element's parameters are decoded,
// checked against the device's capability lists, converted to device units
// where the attribute state keeps device values, and stored in the attribute
// state list. A parameter list that ends too early changes nothing and gives
// -1. The table-building elements live in attribute_tables.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/attribute_colour.h"
#include "interpreter/elements/attribute_tables.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"

namespace {

template <typename Entry>
bool bundle_defined(const dara_bundle_table<Entry>& table, int index) {
    return index >= 1 && index <= table.count && table.undefined && table.undefined[index - 1] == 0;
}

bool is_finite(double v) {
    return std::isfinite(v);
}

// The element's decoders, bound to one record and the encoding
// descriptor. Each answers false when the parameters run out.
struct Params {
    dara_item* it;
    const dara_ds_t& ds;

    bool index(int* out, int count = 1) { return dara_d_i(&it, out, count, ds.idx_prec) != nullptr; }
    bool integer(int* out, int count = 1) { return dara_d_i(&it, out, count, ds.int_prec) != nullptr; }
    bool enumeration(int* out, int count = 1, int context = 0) {
        return dara_d_e(&it, out, count, context) != nullptr;
    }
    bool real(double* out, int count = 1) { return dara_d_r(&it, out, count, ds) != nullptr; }
    bool vdc(double* out, int count = 1) { return dara_d_vdc(&it, out, count, ds) != nullptr; }
    // A colour by the colour selection mode, stored with dara_color_set.
    bool colour(dara_color* target) {
        int c[4] = {0, 0, 0, 0};
        if (ds.color_comps > 4 || !dara_d_co(&it, c, 1, ds)) return false;
        dara_color_set(c, target);
        return true;
    }
};

constexpr int kRefused = DARA_ST_REFUSED;

// Bundle index elements: accepted only for a defined entry of the table.
template <typename Entry>
int bundle_index(Params& p, const dara_bundle_table<Entry>& table, int* target) {
    int v = 0;
    if (!p.index(&v)) return kRefused;
    if (!bundle_defined(table, v)) return kRefused;
    *target = v;
    return 0;
}

// LINE WIDTH and EDGE WIDTH.
int width(Params& p, int mode, float* raw, float* converted) {
    double w = 0;
    if (!(mode == 0 ? p.vdc(&w) : p.real(&w))) return kRefused;
    if (!is_finite(w)) return DARA_ST_BAD_WIDTH;
    *raw = static_cast<float>(w);
    *converted = static_cast<float>(dara_width_to_device(w, mode));
    return 0;
}

// Line and edge caps: the cap through its check, the dash cap 1 to 3.
int cap(Params& p, int (*check)(int), int* cap_out, int* dash_out) {
    int v[2];
    if (!p.index(v, 2)) return kRefused;
    *cap_out = check(v[0]);
    *dash_out = v[1] >= 1 && v[1] <= 3 ? v[1] : 1;
    return 0;
}

int checked_index(Params& p, int (*check)(int), int* target) {
    int v = 0;
    if (!p.index(&v)) return kRefused;
    *target = check(v);
    return 0;
}

// The string coding of a character set table entry, 1 for an entry not in use.
int charset_coding(const dara_attr_state* a, int index) {
    if (index < 1 || index > 8 || a->charsets[index - 1].type == -1) return DARA_CODING_BYTE;
    return a->charsets[index - 1].coding;
}

int text_score_type(Params& p, dara_attr_state* a, int length) {
    long pairs = 0;
    if (p.it && p.it->encoding == DARA_CLEAR_TEXT)
        pairs = p.it->count / 2;
    else
        pairs = static_cast<long>(length) / (p.ds.idx_bytes + 2);
    a->text_scores = {};
    int kept = 0;
    for (long i = 0; i < pairs; i++) {
        int type = 0, indicator = 0;
        if (!p.index(&type) || !p.enumeration(&indicator)) break;
        if (kept < 4) {
            a->text_scores.types[kept] = type;
            a->text_scores.indicators[kept] = indicator;
            kept++;
        }
    }
    a->text_scores.count = kept;
    return 0;
}

int aspect_source_flags(Params& p, dara_attr_state* a, int length) {
    long pairs = 0;
    if (p.it && p.it->encoding == DARA_CLEAR_TEXT)
        pairs = p.it->count / 2;
    else
        pairs = static_cast<long>(length) / 4;
    for (long i = 0; i < pairs; i++) {
        int v[2] = {-1, 0};
        if (!p.enumeration(v, 2)) return kRefused;
        if (v[0] >= 0 && v[0] < DARA_ASF_COUNT) a->asf[v[0]] = v[1];
    }
    return 0;
}

int attribute_slot() {
    return dara_call_slot(DARA_SLOT_ATTRIBUTE_ELEMENT, nullptr, nullptr);
}

}  // namespace

namespace {
int other_attribute(dara_item* item, int id, int length, dara_attr_state* a, cgmState* st);
}  // namespace

int dara_c05(dara_item* item, int id, int length) {
    dara_attr_state* a = dara_cur_attr;
    cgmState* st = dara_cur_state;
    if (id < 1 || id > 51 || id == 36) return attribute_slot();
    if (!a || !st) return DARA_ST_NOT_OPEN;
    if (dara_colour_index_taken(item, id, a, st)) return 0;
    return other_attribute(item, id, length, a, st);
}

namespace {

// Every other attribute element, and the colours the inline path above does
// not take; kept apart so that the colours need no stack frame of its size.
__attribute__((noinline)) int other_attribute(dara_item* item, int id, int length, dara_attr_state* a,
                                              cgmState* st) {
    Params p{item, dara_ds};
    const dara_ds_t& ds = p.ds;
    int v[4];
    double d[4];

    switch (id) {
        case 1:  // LINE BUNDLE INDEX
            return bundle_index(p, st->line_bundles, &a->line_bundle_index);
        case 2:  // LINE TYPE
            return checked_index(p, dara_check_line_type, &a->line_type);
        case 3:  // LINE WIDTH
            return width(p, ds.lw_mode, &a->raw_line_width, &a->line_width);
        case 4:  // LINE COLOUR
            return p.colour(&a->line_colour) ? 0 : kRefused;
        case 5:  // MARKER BUNDLE INDEX
            return bundle_index(p, st->marker_bundles, &a->marker_bundle_index);
        case 6:  // MARKER TYPE
            return checked_index(p, dara_check_marker_type, &a->marker_type);
        case 7: {  // MARKER SIZE
            if (!(ds.ms_mode == 0 ? p.vdc(d) : p.real(d))) return kRefused;
            const float size = static_cast<float>(d[0]);
            a->raw_marker_size = size;
            a->marker_size = static_cast<float>(dara_marker_size_to_device(size, ds.ms_mode));
            return 0;
        }
        case 8:  // MARKER COLOUR
            return p.colour(&a->marker_colour) ? 0 : kRefused;
        case 9:  // TEXT BUNDLE INDEX
            return bundle_index(p, st->text_bundles, &a->text_bundle_index);
        case 10:  // TEXT FONT INDEX
            if (!p.index(v)) return kRefused;
            dara_check_text_font(v[0], &a->text_font, &a->text_precision);
            return 0;
        case 11:  // TEXT PRECISION
            v[0] = a->text_precision;
            if (!p.enumeration(v)) return kRefused;
            a->text_precision = dara_check_text_precision(v[0], a->text_font);
            return 0;
        case 12:  // CHARACTER EXPANSION FACTOR
            if (!p.real(d)) return kRefused;
            if (!is_finite(d[0])) return DARA_ST_BAD_EXPANSION;
            a->char_expansion = static_cast<float>(dara_check_char_expansion(d[0] == 0 ? 1.0 : d[0]));
            return 0;
        case 13:  // CHARACTER SPACING
            if (!p.real(d)) return kRefused;
            if (d[0] >= -1 && d[0] <= 5) {
                a->char_spacing = static_cast<float>(d[0]);
                return 0;
            }
            a->char_spacing = 0;
            return DARA_ST_BAD_TEXT_VALUE;
        case 14:  // TEXT COLOUR
            return p.colour(&a->text_colour) ? 0 : kRefused;
        case 15:  // CHARACTER HEIGHT
            if (!p.vdc(d)) return kRefused;
            if (!(d[0] > 0) || !is_finite(d[0])) return DARA_ST_BAD_TEXT_VALUE;
            a->char_height = static_cast<float>(dara_char_height_value(d[0]));
            return 0;
        case 16: {  // CHARACTER ORIENTATION
            if (!p.vdc(d, 4)) return kRefused;
            const bool zero_up = d[0] == 0 && d[1] == 0, zero_base = d[2] == 0 && d[3] == 0;
            const bool same = d[0] == d[2] && d[1] == d[3];
            if (zero_up || zero_base || same || !is_finite(d[0] + d[1] + d[2] + d[3]))
                return DARA_ST_BAD_VECTOR;
            for (int k = 0; k < 4; k++) a->char_orientation[k] = static_cast<float>(d[k]);
            return 0;
        }
        case 17:  // TEXT PATH
            v[0] = a->text_path;
            if (!p.enumeration(v, 1, DARA_ENUM_TEXT_PATH)) return kRefused;
            a->text_path = v[0];
            return 0;
        case 18:  // TEXT ALIGNMENT
            v[0] = a->text_halign;
            v[1] = a->text_valign;
            if (!p.enumeration(v, 2, DARA_ENUM_TEXT_ALIGN) || !p.real(d, 2)) return kRefused;
            a->text_halign = v[0];
            a->text_valign = v[1];
            a->text_cont_halign = static_cast<float>(d[0]);
            a->text_cont_valign = static_cast<float>(d[1]);
            return 0;
        case 19:  // CHARACTER SET INDEX
            if (!p.index(v)) return kRefused;
            a->charset_index = v[0];
            a->charset_mode = charset_coding(a, v[0]);
            dara_ds.text_coding = a->charset_mode;
            return 0;
        case 20:  // ALTERNATE CHARACTER SET INDEX
            if (!p.index(v)) return kRefused;
            a->alt_charset_index = v[0];
            a->alt_charset_mode = charset_coding(a, v[0]);
            return 0;
        case 21:  // FILL BUNDLE INDEX
            return bundle_index(p, st->fill_bundles, &a->fill_bundle_index);
        case 22:  // INTERIOR STYLE
            v[0] = a->interior_style;
            if (!p.enumeration(v)) return kRefused;
            a->interior_style = dara_valid_interior_style(v[0]);
            return 0;
        case 23:  // FILL COLOUR
            return p.colour(&a->fill_colour) ? 0 : kRefused;
        case 24:  // HATCH INDEX
            return checked_index(p, dara_check_hatch_index, &a->hatch_index);
        case 25:  // PATTERN INDEX: the table position is kept, not the index
            return checked_index(p, dara_pattern_position, &a->pattern_index);
        case 26:  // EDGE BUNDLE INDEX: the fill bundles carry the edge attributes
            return bundle_index(p, st->fill_bundles, &a->edge_bundle_index);
        case 27:  // EDGE TYPE
            return checked_index(p, dara_check_line_type, &a->edge_type);
        case 28:  // EDGE WIDTH
            return width(p, ds.ew_mode, &a->raw_edge_width, &a->edge_width);
        case 29:  // EDGE COLOUR
            return p.colour(&a->edge_colour) ? 0 : kRefused;
        case 30:  // EDGE VISIBILITY
            v[0] = a->edge_visibility;
            if (!p.enumeration(v)) return kRefused;
            a->edge_visibility = v[0];
            return 0;
        case 31:  // FILL REFERENCE POINT
            if (!p.vdc(d, 2)) return kRefused;
            a->fill_reference[0] = static_cast<float>(d[0]);
            a->fill_reference[1] = static_cast<float>(d[1]);
            return 0;
        case 32:
            return dara_c05_pattern_table(item);
        case 33:
            return dara_c05_pattern_size(item);
        case 34:
            return dara_c05_colour_table(item, length);
        case 35:
            return aspect_source_flags(p, a, length);
        case 37:  // LINE CAP
            return cap(p, dara_check_line_cap, &a->line_cap, &a->line_dash_cap);
        case 38:  // LINE JOIN
            return checked_index(p, dara_check_line_join, &a->line_join);
        case 39:  // LINE TYPE CONTINUATION
            return checked_index(p, dara_check_line_continuation, &a->line_continuation);
        case 40:  // LINE TYPE INITIAL OFFSET
            if (!p.real(d)) return kRefused;
            if (!is_finite(d[0])) return DARA_ST_BAD_OFFSET;
            a->line_initial_offset =
                static_cast<int>(std::clamp(std::trunc(d[0]), -2147483648.0, 2147483647.0));
            return 0;
        case 41:  // TEXT SCORE TYPE
            return text_score_type(p, a, length);
        case 42:  // RESTRICTED TEXT TYPE
            return checked_index(p, dara_check_restricted_text_type, &a->restricted_text_type);
        case 43:
            return dara_c05_interpolated_interior(item);
        case 44:  // EDGE CAP
            return cap(p, dara_check_edge_cap, &a->edge_cap, &a->edge_dash_cap);
        case 45:  // EDGE JOIN
            return checked_index(p, dara_check_edge_join, &a->edge_join);
        case 46:  // EDGE TYPE CONTINUATION
            return checked_index(p, dara_check_edge_continuation, &a->edge_continuation);
        case 47:  // EDGE TYPE INITIAL OFFSET
            if (!p.real(d)) return kRefused;
            a->edge_initial_offset = static_cast<float>(d[0]);
            return 0;
        case 48:  // SYMBOL LIBRARY INDEX: the interpreter keeps no symbol library
                  // table, so no index names a defined library.
            if (!p.index(v)) return kRefused;
            return kRefused;
        case 49:  // SYMBOL COLOUR
            return p.colour(&a->symbol_colour) ? 0 : kRefused;
        case 50:  // SYMBOL SIZE
            v[0] = a->symbol_size_mode;
            if (!p.enumeration(v)) return kRefused;
            a->symbol_size_mode = v[0];
            if (!p.vdc(d, 2)) return kRefused;
            if (d[0] == 0 || d[1] == 0) return DARA_ST_BAD_VECTOR;
            a->raw_symbol_height = a->symbol_height = static_cast<float>(d[0]);
            a->raw_symbol_width = a->symbol_width = static_cast<float>(d[1]);
            return 0;
        case 51:  // SYMBOL ORIENTATION
            if (!p.vdc(d, 4)) return kRefused;
            if ((d[0] == 0 && d[1] == 0) || (d[2] == 0 && d[3] == 0)) return DARA_ST_BAD_SYMBOL_VECTOR;
            for (int k = 0; k < 4; k++)
                a->raw_symbol_orientation[k] = a->symbol_orientation[k] = static_cast<float>(d[k]);
            return 0;
        default:
            return attribute_slot();
    }
}

}  // namespace
