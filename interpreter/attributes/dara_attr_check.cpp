// Value checks against the device's lists and the width, size and colour
// conversions shared by the attribute elements and the attribute records.
#include "interpreter/attributes/dara_attr_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_item.h"

namespace {

// Replaces attribute values the current device does not list with a fallback, and converts widths,
// marker sizes and colours into the form the device records use. Most checks fetch the capability
// table here: the current state's table wins over the global one, and with neither the value
// passes on without a list check. The width and marker conversions read the table of the current
// state only. Nothing here changes the shared state; results go back through the return value or
// the caller's pointers.
const dara_wdt* wdt() {
    if (dara_cur_state && dara_cur_state->wdt) return dara_cur_state->wdt;
    return dara_cur_wdt;
}

// The common rule: an empty list accepts every value; a negative count, or a
// value the list does not hold, gives the fallback.
int check_list(int count, const int* list, int value, int fallback) {
    // Count 0 is tested before the pointer, so an empty list with a null pointer still accepts the
    // value.
    if (count == 0) return value;
    if (count < 0 || !list) return fallback;
    for (int i = 0; i < count; i++)
        if (list[i] == value) return value;
    return fallback;
}

// Lengths have no direction, so v is mapped once along x and once along y and the two results are
// averaged. If x scales by 2 and y by 4, a length of 3 gives (6 + 12) / 2 = 9.
double mean_mapped_length(double v) {
    double ax, ay, bx, by;
    dara_vdc_vector(v, 0, &ax, &ay);
    dara_vdc_vector(0, v, &bx, &by);
    return (std::hypot(ax, ay) + std::hypot(bx, by)) / 2;
}

double quantise(double v, double minimum, double maximum, int steps) {
    // Zero steps mean a continuous range. Equal limits give a step of 0, which also leaves v alone
    // instead of dividing by it. With limits 0 and 10 and 5 steps, q is 2 and 5.2 becomes 6.
    if (steps == 0) return v;
    const double q = (maximum - minimum) / steps;
    return q != 0 ? q * std::trunc((v - minimum) / q + 0.5) : v;
}

}  // namespace

void dara_color_set(const int* decoded, dara_color* record) {
    if (!decoded || !record) return;
    const int mode = dara_ds.color_mode;
    if (mode == 0) {
        int index = decoded[0];
        const int size = dara_cur_state ? dara_cur_state->colour_table_size : 0;
        // Index 1 replaces an index outside the colour table. Without a state there is no table
        // size to compare with, so only negative indices are replaced.
        if (index < 0 || (dara_cur_state && index >= size)) index = 1;
        record->index = index;
    } else {
        int rgb[3];
        dara_color_extent(decoded, rgb);
        // Red sits in the top byte and the lowest byte stays 0, the layout pack and unpack use in
        // the attribute records. The components are not masked here, so dara_color_extent has to
        // deliver them within 0 to 255.
        record->packed = (static_cast<std::uint32_t>(rgb[0]) << 24) |
                         (static_cast<std::uint32_t>(rgb[1]) << 16) |
                         (static_cast<std::uint32_t>(rgb[2]) << 8);
    }
    record->mode = mode;
}

void dara_color_levels(const int (*levels)[256], float darkness, int include_black, float brightness,
                       const int in[3], int out[3]) {
    // The inputs index tables of 256 entries, so they are clamped before the lookup.
    const int r = std::clamp(in[0], 0, 255), g = std::clamp(in[1], 0, 255), b = std::clamp(in[2], 0, 255);
    if (levels) {
        out[0] = std::clamp(levels[0][r], 0, 255);
        out[1] = std::clamp(levels[1][g], 0, 255);
        out[2] = std::clamp(levels[2][b], 0, 255);
    } else {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
    // A brightness of 0 or less counts as not set, and 1 would change nothing. At 1.5, 100 becomes
    // 150 and 200 stops at 255.
    if (brightness > 0 && brightness != 1.0f)
        for (int c = 0; c < 3; c++) out[c] = std::clamp(static_cast<int>(out[c] * brightness), 0, 255);
    if (darkness != 0) {
        // d measures how far the colour is from white: 0 for white, 3 for black. A colour beyond
        // the limit is pulled towards white until its distance equals the limit. Pure black has d
        // = 3.0 and passes the test only with the larger bound that include_black selects. With a
        // limit of 1.5, black then gets k = 0.5 and becomes 127 in each component.
        const double d = 3.0 - out[0] / 255.0 - out[1] / 255.0 - out[2] / 255.0;
        const double top = include_black ? 3.1 : 3.0;
        if (darkness < d && d < top) {
            const double k = darkness / d;
            for (int c = 0; c < 3; c++) out[c] = static_cast<int>(std::trunc(255 - (255 - out[c]) * k));
        }
    }
}

int dara_check_line_type(int type) {
    const dara_wdt* w = wdt();
    if (!w || w->line_type_count == 0) return type;
    // Negative types are looked up among the state's own definitions and renumbered by position. A
    // type found at i = 2 becomes -3, which dash_definition turns into slot 15 + 3 = 18, the same
    // record as 16 + 2 here. A type that is absent or has no record becomes 1.
    if (type < 0) {
        const cgmState* st = dara_cur_state;
        if (!st) return 1;
        // The limit of 32 keeps 16 + i below the 48 slots that dash_definition accepts.
        const int n = std::clamp(st->line_type_def_count, 0, 32);
        for (int i = 0; i < n; i++)
            if (st->line_type_defs[i] == type) return st->line_types[16 + i] ? -(i + 1) : 1;
        return 1;
    }
    return check_list(w->line_type_count, w->line_types, type, 1);
}

int dara_check_hatch_index(int index) {
    const dara_wdt* w = wdt();
    if (!w || w->hatch_style_count == 0) return index;
    // Works like the negative line types: a definition found at i = 2 returns -3, and build_fill
    // reads it back as hatches[3 - 1].
    if (index < 0) {
        const cgmState* st = dara_cur_state;
        if (!st) return 1;
        const int n = std::clamp(st->hatch_def_count, 0, 32);
        for (int i = 0; i < n; i++)
            if (st->hatch_defs[i] == index) return st->hatches[i] ? -(i + 1) : 1;
        return 1;
    }
    return check_list(w->hatch_style_count, w->hatch_styles, index, 1);
}

int dara_check_marker_type(int type) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->marker_type_count, w->marker_types, type, 1) : type;
}
int dara_check_line_cap(int cap) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->line_cap_count, w->line_caps, cap, 1) : cap;
}
int dara_check_edge_cap(int cap) {
    const dara_wdt* w = wdt();
    // Presence is a field of its own here, so a list that is present but empty forces cap 1,
    // whereas check_list would accept any value for a count of 0.
    if (!w || w->edge_cap_presence == 0) return cap;
    if (w->edge_cap_count <= 0 || !w->edge_caps) return 1;
    for (int i = 0; i < w->edge_cap_count; i++)
        if (w->edge_caps[i] == cap) return cap;
    return 1;
}
int dara_check_line_join(int join) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->line_join_count, w->line_joins, join, 1) : join;
}
int dara_check_edge_join(int join) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->edge_join_count, w->edge_joins, join, 1) : join;
}
int dara_check_line_continuation(int value) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->line_continuation_count, w->line_continuations, value, 1) : value;
}
int dara_check_edge_continuation(int value) {
    const dara_wdt* w = wdt();
    return w ? check_list(w->edge_continuation_count, w->edge_continuations, value, 1) : value;
}
int dara_check_restricted_text_type(int type) {
    // The range 1 to 8 is enforced first, so it holds even without a device table.
    if (type < 1 || type > 8) type = 1;
    const dara_wdt* w = wdt();
    return w ? check_list(w->restricted_text_type_count, w->restricted_text_types, type, 1) : type;
}
int dara_valid_interior_style(int style) {
    const dara_wdt* w = wdt();
    // Both sides of the comparison are narrowed to 16 bits, and the narrowed value is what the
    // caller gets: 65537 becomes 1.
    const int value = static_cast<std::int16_t>(style);
    if (!w || w->interior_style_count == 0) return value;
    if (w->interior_style_count < 0 || !w->interior_styles) return 0;
    for (int i = 0; i < w->interior_style_count; i++)
        if (static_cast<std::int16_t>(w->interior_styles[i]) == value) return value;
    return 0;
}

double dara_width_to_device(double width, int mode) {
    const cgmState* st = dara_cur_state;
    if (!st) return width;
    switch (mode) {
        case 1: {
            double r = st->scaled_size_reference;
            // A negative reference selects the shorter side of the viewport. The width counts in
            // thousandths of the reference, so 5 with a reference of 2000 gives 10; a reference of
            // 0 leaves the width as it is.
            if (r < 0) r = std::min(st->viewport[2] - st->viewport[0], st->viewport[3] - st->viewport[1]);
            if (r != 0) width = width * r / 1000;
            break;
        }
        case 2:
            width *= st->device_width;
            break;
        case 3: {
            const double scale = dara_ds.scale_factor;
            if (scale > 0) width /= scale;
            width = mean_mapped_length(width);
            break;
        }
        case 0:
            width = mean_mapped_length(width);
            break;
        default:
            break;
    }
    const dara_wdt* w = st->wdt;
    // Returning here also keeps the division by device_height below from meeting a zero.
    if (!w || st->device_height <= 0) return width;
    double s = st->device_height_tenths / st->device_height;
    if (st->device_height_tenths > 0 && st->device_height / st->device_height_tenths * 254 > 250)
        s *= 2;
    else
        s /= 2;
    if (w->min_line_width != 0) width = std::max(width, w->min_line_width * s);
    if (w->max_line_width != 0) width = std::min(width, w->max_line_width * s);
    return quantise(width, w->min_line_width, w->max_line_width, w->line_width_count);
}

double dara_marker_size_to_device(double size, int not_absolute) {
    const cgmState* st = dara_cur_state;
    if (!st) return std::max(size, 8.0);
    double s = st->device_height_tenths > 0 ? st->device_height / (st->device_height_tenths / 10) * 1.5 : 8.0;
    s = std::max(s, 8.0);
    if (not_absolute == 0) size = mean_mapped_length(size);
    const dara_wdt* w = st->wdt;
    if (w) {
        if (w->min_marker_size != 0) size = std::max(size, w->min_marker_size * s);
        if (w->max_marker_size != 0) size = std::min(size, w->max_marker_size * s);
        size = quantise(size, w->min_marker_size, w->max_marker_size, w->marker_size_count);
    }
    // The floor of 8 is applied again last, because the device maximum or the stepping may have
    // gone below it.
    return std::max(size, 8.0);
}

double dara_check_char_expansion(double factor) {
    const dara_wdt* w = wdt();
    if (!w || w->expansion_count < 0) return factor;
    // std::clamp needs ordered limits, so a reversed pair skips the range check. A count of 0
    // applies the range only, and 1 or more also steps the value.
    if (w->min_expansion <= w->max_expansion) factor = std::clamp(factor, w->min_expansion, w->max_expansion);
    if (w->expansion_count >= 1)
        factor = quantise(factor, w->min_expansion, w->max_expansion, w->expansion_count);
    return factor;
}

double dara_char_height_value(double height) {
    return height;
}

void dara_check_text_font(int font, int* font_out, int* precision_out) {
    // Without an attribute list the count is 0, so only font -1 is kept.
    const int count = dara_cur_attr ? dara_cur_attr->font_count : 0;
    if (font_out) *font_out = font == -1 || (font >= 1 && font <= count) ? font : 1;
    if (precision_out) *precision_out = 2;
}

int dara_check_text_precision(int precision, int font) {
    const dara_wdt* w = wdt();
    if (!w || w->font_precision_count <= 0 || !w->font_precisions) return precision;
    const int p = static_cast<std::int16_t>(precision);
    // A listed font lowers the request to the precision it supports but never raises it. A font
    // missing from the list gets the first entry's precision, whatever was asked for.
    for (int i = 0; i < w->font_precision_count; i++)
        if (w->font_precisions[i].font == font) return std::min(w->font_precisions[i].precision, p);
    return w->font_precisions[0].precision;
}

int dara_pattern_position(int index) {
    const cgmState* st = dara_cur_state;
    // Position 0 is both the first entry and the answer for an unknown index, so callers cannot
    // tell the two apart.
    if (index < 0 || !st || !st->pattern_indices) return 0;
    for (int i = 0; i < st->pattern_table_size; i++)
        if (st->pattern_indices[i] == index) return i;
    return 0;
}
