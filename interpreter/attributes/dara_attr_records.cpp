// Colour resolution and the device attribute records built for every
// drawing slot call from the attribute state, the interpreter state and the
// control record.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_item.h"

namespace {

// Turns the attributes in force into flat records for the device drawing calls. A builder clears
// its record, fills the common header and, where a bundle applies, lets the aspect source flags
// choose between the bundle's value and the individual one; widths become hundredths of a device
// unit and colours are resolved to packed values. All of it reads the current attribute list,
// interpreter state and control record through globals. The fill record is also kept between calls
// and rebuilt only when one of its inputs changes. Some record fields point into the list or
// state, so a record must not outlive them.
std::uint32_t pack(const int rgb[3]) {
    return (static_cast<std::uint32_t>(rgb[0] & 0xFF) << 24) |
           (static_cast<std::uint32_t>(rgb[1] & 0xFF) << 16) |
           (static_cast<std::uint32_t>(rgb[2] & 0xFF) << 8);
}
// Reverses pack; the lowest byte is ignored.
void unpack(std::uint32_t c, int rgb[3]) {
    rgb[0] = static_cast<int>(c >> 24);
    rgb[1] = static_cast<int>((c >> 16) & 0xFF);
    rgb[2] = static_cast<int>((c >> 8) & 0xFF);
}
int grey(const int rgb[3]) {
    // The weights add up to 100 and the 50 rounds to nearest: white stays 255 and pure red gives
    // (7650 + 50) / 100 = 77.
    return (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2] + 50) / 100;
}
int to_int(double v) {
    // Converting NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and
    // large values stop at the int limits.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

template <typename Entry>
const Entry* bundle(const dara_bundle_table<Entry>& table, int index) {
    // Bundle indices start at 1, so entry 0 belongs to index 1. Null covers a bad index, an unset
    // table and an entry marked undefined; callers then use the individual attribute.
    if (index < 1 || index > table.count || !table.entries || !table.undefined || table.undefined[index - 1])
        return nullptr;
    return &table.entries[index - 1];
}

// The specification mode an entry's width or size was given in.
template <typename Entry>
int given_mode(const dara_bundle_table<Entry>& table, const Entry* entry) {
    // The entry's position comes from pointer subtraction, so entry must point into this table's
    // own array. Without recorded modes the answer is 1.
    return table.given_modes ? table.given_modes[entry - table.entries] : 1;
}

// The caller passes the transparency because its source differs: most records take it from the
// attribute list, the cell record takes the transparent cell indicator, and symbols use a fixed 1.
void header(dara_attr_header* h, int transparency) {
    h->highlight = dara_cur_state ? dara_cur_state->segment_highlight : 0;
    h->transparency = transparency;
    h->drawing_mode = dara_cur_attr ? dara_cur_attr->drawing_mode : 3;
}

// Hundredths of a device unit of a line or edge width, with the picture's
// scale and limits.
int width_hundredths(double width) {
    const cgmState* st = dara_cur_state;
    if (!st) return to_int(width * 100);
    // Hundredths keep fractions of a unit in an integer: with a scale of 1, a width of 2.5 gives
    // 250.
    double v = std::trunc(st->line_width_scale * width * 100);
    if (v < st->min_line_width * 100.0) v = st->min_line_width * 100.0;
    // The maximum counts only when it is not below the minimum, so a reversed pair leaves just the
    // lower limit in force.
    if (st->min_line_width <= st->max_line_width && v > st->max_line_width * 100.0)
        v = st->max_line_width * 100.0;
    return to_int(v);
}

double vector_length(double x, double y) {
    double dx, dy;
    dara_vdc_vector(x, y, &dx, &dy);
    return std::hypot(dx, dy);
}

// The dash definition of a line or edge type. Types outside the table of 48
// records have none (solid).
void dash_definition(int type, int width_mode, int* count, const int** dashes, float* scale) {
    *count = 0;
    *dashes = nullptr;
    *scale = 0;
    const cgmState* st = dara_cur_state;
    if (!st) return;
    // Positive types use their own number as the slot, and 0 and below continue from 15: type -1
    // gives slot 16 and -32 gives 47. This matches the numbers dara_check_line_type returns for
    // user definitions.
    const long slot = type >= 1 ? type : 15L - type;
    if (slot < 0 || slot >= 48) return;
    const dara_line_type_record* rec = st->line_types[slot];
    if (!rec) return;
    double length = rec->cycle_scale;
    // Width mode 3 takes the picture scale out before mapping, as dara_width_to_device does for
    // the same mode.
    if (width_mode == 3 && dara_ds.scale_factor > 0) length /= dara_ds.scale_factor;
    *count = std::clamp(rec->count, 0, 64);
    *dashes = rec->elements;
    *scale = rec->total != 0 ? static_cast<float>(vector_length(0, length) / rec->total) : 0.0f;
}

// A vector through the linear part of the transform, then brought to
// lengths of at least 1024 and at most 32767 per component.
void normalise(double x, double y, float out[2]) {
    double dx, dy;
    dara_vdc_vector(x, y, &dx, &dy);
    if (dx != 0 && std::fabs(dx) < 1024) {
        // Both components are multiplied by the same factor, so the direction is kept: (100, 200)
        // becomes (1024, 2048). A component of exactly 0 stays 0 and takes no part in the scaling.
        const double f = 1024 / std::fabs(dx);
        dx *= f, dy *= f;
    }
    if (dy != 0 && std::fabs(dy) < 1024) {
        const double f = 1024 / std::fabs(dy);
        dx *= f, dy *= f;
    }
    // The upper limit comes last and wins over the lower one. From (1, 100) the steps above make
    // (1024, 102400), and this part brings it down to about (328, 32767). copysign keeps the
    // direction of a negative component.
    if (std::fabs(dx) > 32767) {
        dy *= 32767 / std::fabs(dx);
        dx = std::copysign(32767.0, dx);
    }
    if (std::fabs(dy) > 32767) {
        dx *= 32767 / std::fabs(dy);
        dy = std::copysign(32767.0, dy);
    }
    out[0] = static_cast<float>(dx);
    out[1] = static_cast<float>(dy);
}

std::uint32_t lighten(std::uint32_t colour, int width) {
    // The width is in hundredths, so 100 is one full device unit and only thinner lines change.
    if (!dara_cur_state || !dara_cur_state->lighten_thin_lines || width >= 100) return colour;
    const double f = (100 - std::max(width, 0)) / 100.0;
    int rgb[3];
    unpack(colour, rgb);
    // A thinner line moves further towards white: at width 50, f is 0.5 and a black component
    // becomes 127; at width 0 the colour becomes white.
    for (int& c : rgb) c = c + static_cast<int>(f * (255 - c));
    return pack(rgb);
}

// Copies the pattern's colours turned with the picture; null on failure.
std::uint32_t* rotated_copy(const dara_pattern& p, int rotation, int* width, int* height) {
    const std::int64_t cells = static_cast<std::int64_t>(p.width) * p.height;
    // Dividing the limit by 4 keeps the byte count of the copy within a signed 32-bit integer. The
    // product is formed in 64 bits, so it cannot overflow before the test.
    if (!p.colours || p.width < 1 || p.height < 1 || cells > INT32_MAX / 4) return nullptr;
    auto* out = static_cast<std::uint32_t*>(DARA_ALOC(static_cast<std::size_t>(cells) * 4));
    if (!out) return nullptr;
    const int w = p.width, h = p.height;
    const bool turned = rotation == 90 || rotation == 270;
    const int nw = turned ? h : w;
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++) {
            int nc = c, nr = r;
            // The original first row becomes the last column. For a pattern 3 wide and 2 high, the
            // cell at row 0, column 2 goes to row 2, column 1 of a copy 2 wide, which is offset 5.
            if (rotation == 90) nc = h - 1 - r, nr = c;
            if (rotation == 180) nc = w - 1 - c, nr = h - 1 - r;
            if (rotation == 270) nc = r, nr = w - 1 - c;
            out[static_cast<std::int64_t>(nr) * nw + nc] = p.colours[static_cast<std::int64_t>(r) * w + c];
        }
    }
    *width = nw;
    *height = turned ? w : h;
    // The caller owns this block. The size outputs are written only on success, so after a null
    // they still hold what the caller put there.
    return out;
}

int rotation_degrees() {
    if (!dara_cur_state) return 0;
    const float r = dara_cur_state->rotation;
    // Only exact quarter turns count; at any other angle hatches and patterns stay unrotated.
    return r == 90.0f ? 90 : r == 180.0f ? 180 : r == 270.0f ? 270 : 0;
}

}  // namespace

// Works in a fixed order: look up or unpack the colour, apply levels, brightness and darkness,
// then inversion, then reduction to grey or a single tone. Whether the colour is the background is
// decided before any of these steps, on the original components.
std::uint32_t dara_attr_color(int index, std::uint32_t direct, int mode, int kind) {
    const cgmState* st = dara_cur_state;
    int rgb[3];
    bool background = false;
    const int size = st ? st->colour_table_size : 0;
    if (mode == 0) {
        // Without a colour table, index 0 is white and every other index is black.
        if (size <= 0) {
            background = index == 0;
            rgb[0] = rgb[1] = rgb[2] = background ? 255 : 0;
        } else {
            if (index < 0 || index >= size) index = 1;
            // Catches a table with a single entry: the replacement index 1 lies outside it, so
            // entry 0 is used.
            if (index >= size) index = 0;
            std::memcpy(rgb, st->colours[index], sizeof rgb);
            background = index == 0;
        }
    } else {
        unpack(direct, rgb);
    }
    // A direct colour, or another index, with the same components as entry 0 also counts as
    // background, and so escapes the single-tone replacement further down.
    if (!background && size > 0) background = std::equal(rgb, rgb + 3, st->colours[0]);
    if (!st) return pack(rgb);

    int out[3];
    dara_color_levels(st->levels, st->darkness_limit, st->include_black, st->brightness, rgb, out);

    // A forced background does not count as black, whatever its components are, so modes 2 and 4
    // then leave the colours alone.
    const bool black_background =
        !st->background_forced && st->background[0] == 0 && st->background[1] == 0 && st->background[2] == 0;
    switch (st->inversion_mode) {
        case 1:
        case 2:
            // Mode 1 inverts every colour; mode 2 does so only on a black background.
            if (st->inversion_mode == 1 || black_background)
                for (int& c : out) c = 255 - c;
            break;
        case 3:
        case 4:
            if (st->inversion_mode == 3 || black_background) {
                // Both tests are taken before either assignment. Testing black after white had
                // been changed would turn white to black and straight back again.
                const bool white = out[0] == 255 && out[1] == 255 && out[2] == 255;
                const bool black = out[0] == 0 && out[1] == 0 && out[2] == 0;
                if (white) out[0] = out[1] = out[2] = 0;
                if (black) out[0] = out[1] = out[2] = 255;
            }
            break;
        default:
            break;
    }

    const int colour_mode = dara_current_ctrl ? dara_current_ctrl->colour_mode : 0;
    // Mode 1 turns everything grey, while mode 2 does so only for colours that are not foreground.
    if (colour_mode == 1 || (colour_mode == 2 && kind != DARA_COLOUR_FOREGROUND)) {
        out[0] = out[1] = out[2] = grey(out);
    } else if (colour_mode == 2 && !background) {
        // In mode 2 all foreground colours collapse into one tone opposite the background's grey:
        // on white (255) they become 0, black. A foreground colour equal to the background is left
        // alone, so something drawn to erase still matches.
        out[0] = out[1] = out[2] = 255 - grey(st->resolved_background);
    }
    return pack(out);
}

std::uint32_t dara_attr_color_of(const dara_color& c, int kind) {
    return dara_attr_color(c.index, c.packed, c.mode, kind);
}

void dara_attr_line(dara_line_attr* rec) {
    std::memset(rec, 0, sizeof *rec);
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    header(&rec->h, a ? a->transparency : 1);
    // Without an attribute list the record stays zero apart from its header.
    if (!a) return;
    const dara_line_bundle* b = st ? bundle(st->line_bundles, a->line_bundle_index) : nullptr;
    const int* asf = a->asf;
    rec->type = asf[DARA_ASF_LINE_TYPE] && b ? b->type : a->line_type;
    // A bundle keeps the width as it was given, so it is converted here with its recorded mode;
    // the individual line_width is used without conversion.
    const double width = asf[DARA_ASF_LINE_WIDTH] && b
                             ? dara_width_to_device(b->width, given_mode(st->line_bundles, b))
                             : a->line_width;
    rec->width = width_hundredths(width);
    rec->cap = a->line_cap;
    rec->dash_cap = a->line_dash_cap;
    rec->join = a->line_join;
    rec->continuation = a->line_continuation;
    rec->initial_offset = a->line_initial_offset;
    rec->mitre_limit = a->mitre_limit;
    rec->width_mode = st ? st->line_width_mode : 1;
    // type and width_mode have to be in the record before this call, since the dashes depend on
    // both.
    dash_definition(rec->type, rec->width_mode, &rec->dash_count, &rec->dashes, &rec->dash_scale);
    const dara_color& colour = asf[DARA_ASF_LINE_COLOUR] && b ? b->colour : a->line_colour;
    // The fading depends on the final width in hundredths, so the colour is resolved after
    // rec->width.
    rec->colour = lighten(dara_attr_color_of(colour, DARA_COLOUR_FOREGROUND), rec->width);
    rec->aux_colour = dara_attr_color_of(a->aux_colour, DARA_COLOUR_BACKGROUND);
    rec->width_given = a->raw_line_width;
}

// Gives the edge's type, width and colour in the form dara_attr_line_with takes to draw an edge as
// a line. Without an attribute list it gives a solid type, zero width and colour 0.
void dara_attr_edge(int* type, int* width, std::uint32_t* colour) {
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    *type = 1;
    *width = 0;
    *colour = 0;
    if (!a) return;
    // Edge aspects live in the fill bundle table but are selected by their own index, so fill and
    // edge may use different entries.
    const dara_fill_bundle* eb = st ? bundle(st->fill_bundles, a->edge_bundle_index) : nullptr;
    const int* asf = a->asf;
    *type = asf[DARA_ASF_EDGE_TYPE] && eb ? eb->edge_type : a->edge_type;
    *width = width_hundredths(asf[DARA_ASF_EDGE_WIDTH] && eb
                                  ? dara_width_to_device(eb->edge_width, given_mode(st->fill_bundles, eb))
                                  : a->edge_width);
    const dara_color& edge = asf[DARA_ASF_EDGE_COLOUR] && eb ? eb->edge_colour : a->edge_colour;
    *colour = dara_attr_color_of(edge, DARA_COLOUR_FOREGROUND);
}

void dara_attr_line_with(dara_line_attr* rec, int type, int width, std::uint32_t colour) {
    // The full line record comes first because it supplies the cap, join and width mode. The
    // dashes are then worked out again, as those it found belong to the line's own type. The
    // colour goes in as passed, without the fading for thin lines.
    dara_attr_line(rec);
    rec->type = type;
    rec->width = width;
    rec->colour = colour;
    dash_definition(rec->type, rec->width_mode, &rec->dash_count, &rec->dashes, &rec->dash_scale);
}

// Only the edge part of an already built fill record changes. The record's edge_width_mode must be
// set, because the dash scale is computed from it.
void dara_attr_fill_edge(dara_fill_attr* rec, int type, int width, std::uint32_t colour) {
    rec->edge_type = type;
    rec->edge_width = width;
    rec->edge_colour = colour;
    dash_definition(rec->edge_type, rec->edge_width_mode, &rec->edge_dash_count, &rec->edge_dashes,
                    &rec->edge_dash_scale);
}

void dara_attr_vectors(dara_line_attr* rec) {
    dara_attr_line(rec);
}

void dara_attr_marker(dara_marker_attr* rec) {
    std::memset(rec, 0, sizeof *rec);
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    header(&rec->h, a ? a->transparency : 1);
    if (!a) return;
    const dara_marker_bundle* b = st ? bundle(st->marker_bundles, a->marker_bundle_index) : nullptr;
    const int* asf = a->asf;
    rec->type = asf[DARA_ASF_MARKER_TYPE] && b ? b->type : a->marker_type;
    double size = asf[DARA_ASF_MARKER_SIZE] && b
                      ? dara_marker_size_to_device(b->size, given_mode(st->marker_bundles, b))
                      : a->marker_size;
    // Type 1 is drawn at a quarter of the size: a size of 8 at scale 1 gives 200 hundredths, where
    // other types get 800.
    if (rec->type == 1) size /= 4;
    const double scale = st ? st->marker_size_scale : 1.0;
    // At least one hundredth is kept, so a zero, negative or NaN size cannot produce an empty
    // marker.
    rec->size = std::max(to_int(std::trunc(scale * size * 100)), 1);
    const dara_color& colour = asf[DARA_ASF_MARKER_COLOUR] && b ? b->colour : a->marker_colour;
    rec->colour = dara_attr_color_of(colour, DARA_COLOUR_FOREGROUND);
    rec->aux_colour = dara_attr_color_of(a->aux_colour, DARA_COLOUR_BACKGROUND);
    rec->size_given = a->raw_marker_size;
    rec->size_mode = st ? st->marker_size_mode : 1;
}

void dara_attr_symbol(dara_symbol_attr* rec) {
    std::memset(rec, 0, sizeof *rec);
    // The header gets a fixed transparency of 1, not the attribute list's setting.
    header(&rec->h, 1);
    const dara_attr_state* a = dara_cur_attr;
    if (!a) return;
    normalise(a->symbol_orientation[0], a->symbol_orientation[1], rec->up);
    normalise(a->symbol_orientation[2], a->symbol_orientation[3], rec->base);
    rec->height = static_cast<float>(vector_length(0, a->symbol_height));
    // The width is measured along the y direction just like the height, so both scale alike and
    // the symbol keeps its proportions under an uneven mapping.
    rec->width = static_cast<float>(vector_length(0, a->symbol_width));
    rec->colour = dara_attr_color_of(a->symbol_colour, DARA_COLOUR_FOREGROUND);
    rec->given[0] = a->raw_symbol_height;
    rec->given[1] = a->raw_symbol_width;
    // given holds height and width first and then the four orientation numbers, so the copy starts
    // at its third element.
    std::memcpy(rec->given + 2, a->raw_symbol_orientation, sizeof a->raw_symbol_orientation);
}

namespace {

// Builds the fill record; *keepable is false for a pattern fill, whose
// record owns a copy of the pattern's colours.
std::uint32_t build_fill(dara_fill_attr* rec, bool* keepable) {
    // Clearing first matters for early exits and optional parts: the pattern, hatch and dash
    // fields that do not apply stay null or 0.
    std::memset(rec, 0, sizeof *rec);
    *keepable = false;
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    header(&rec->h, a ? a->transparency : 1);
    if (!a) return 0;
    const int* asf = a->asf;
    const dara_fill_bundle* fb = st ? bundle(st->fill_bundles, a->fill_bundle_index) : nullptr;
    const dara_fill_bundle* eb = st ? bundle(st->fill_bundles, a->edge_bundle_index) : nullptr;

    int style = asf[DARA_ASF_INTERIOR_STYLE] && fb ? fb->style : a->interior_style;
    const dara_color& fill = asf[DARA_ASF_FILL_COLOUR] && fb ? fb->fill_colour : a->fill_colour;
    int hatch = asf[DARA_ASF_HATCH_INDEX] && fb ? fb->hatch : a->hatch_index;
    const int position =
        asf[DARA_ASF_PATTERN_INDEX] && fb ? dara_pattern_position(fb->pattern) : a->pattern_index;
    const int rotation = rotation_degrees();
    *keepable = style != 2;
    bool solid_cell = false;
    std::uint32_t cell_colour = 0;

    // On a quarter turn hatch 1 trades places with 2 and 3 with 4, so the lines turn with the
    // picture. A half turn needs no change.
    if (style == 3 && hatch >= 1 && hatch <= 4 && (rotation == 90 || rotation == 270))
        hatch = hatch == 1 ? 2 : hatch == 2 ? 1 : hatch == 3 ? 4 : 3;
    rec->hatch_or_pattern = hatch;

    if (style == 2) {
        const dara_pattern* p = nullptr;
        int index = -1;
        // Each test protects the next: tables present, position inside the table, index in use,
        // colours present, size positive. If one fails, p stays null, index stays -1 and the
        // built-in single cell is used.
        if (st && st->pattern_indices && st->patterns && position >= 0 && position < st->pattern_table_size &&
            st->pattern_indices[position] >= 0 && st->patterns[position].colours &&
            st->patterns[position].width > 0 && st->patterns[position].height > 0) {
            p = &st->patterns[position];
            index = st->pattern_indices[position];
        }
        // A pattern of one cell is the same as a solid fill, so it takes no allocation. The cell's
        // stored colour is used as it is and does not pass through dara_attr_color again.
        if (p && p->width == 1 && p->height == 1) {
            style = 1;
            solid_cell = true;
            cell_colour = p->colours[0];
        } else {
            const dara_point ref = dara_vdc_to_point(a->fill_reference[0], a->fill_reference[1]);
            rec->ref_x = ref.x;
            rec->ref_y = ref.y;
            float pw = std::fabs(std::round(a->pattern_size[0]));
            float ph = std::fabs(std::round(a->pattern_size[1]));
            // Rounding may bring a small size to 0; interior style mode 1 requires at least one
            // unit.
            if (st && st->interior_style_mode == 1) pw = std::max(pw, 1.0f), ph = std::max(ph, 1.0f);
            rec->pattern_size_w = pw;
            rec->pattern_size_h = ph;
            if (p) {
                // The record gets its own turned copy, so its memory belongs to whoever receives
                // the record and not to the pattern table.
                rec->pattern_colours = rotated_copy(*p, rotation, &rec->pattern_width, &rec->pattern_height);
                // A pointer to the state's own flag and not a copy, so a write through it reaches
                // the pattern table.
                rec->pattern_changed = &st->patterns[position].changed;
            } else {
                // The built-in pattern of one cell in colour index 1.
                rec->pattern_colours = static_cast<std::uint32_t*>(DARA_ALOC(4));
                if (rec->pattern_colours) {
                    rec->pattern_colours[0] = dara_attr_color(1, 0, 0, DARA_COLOUR_FOREGROUND);
                    rec->pattern_width = rec->pattern_height = 1;
                }
            }
            if (rec->pattern_colours) {
                rec->hatch_or_pattern = index;
            } else {
                // Without a copy of its own the record falls back to a solid fill.
                style = 1;
                // The pointer is cleared so that a record which is now solid no longer refers to
                // the pattern.
                rec->pattern_changed = nullptr;
                rec->pattern_width = rec->pattern_height = 0;
            }
        }
    }
    rec->interior_style = style;
    rec->fill_colour =
        solid_cell ? cell_colour
                   : dara_attr_color_of(fill, style == 1 ? DARA_COLOUR_BACKGROUND : DARA_COLOUR_FOREGROUND);

    // Only the value 1 shows the edge; the other edge fields are filled either way.
    rec->edge_visible = a->edge_visibility == 1 ? 1 : 0;
    const double edge_width = asf[DARA_ASF_EDGE_WIDTH] && eb
                                  ? dara_width_to_device(eb->edge_width, given_mode(st->fill_bundles, eb))
                                  : a->edge_width;
    rec->edge_width = width_hundredths(edge_width);
    rec->edge_type = asf[DARA_ASF_EDGE_TYPE] && eb ? eb->edge_type : a->edge_type;
    rec->edge_cap = a->edge_cap;
    rec->edge_dash_cap = a->edge_dash_cap;
    rec->edge_join = a->edge_join;
    rec->edge_continuation = a->edge_continuation;
    rec->edge_initial_offset = to_int(a->edge_initial_offset);
    rec->mitre_limit = a->mitre_limit;
    const dara_color& edge = asf[DARA_ASF_EDGE_COLOUR] && eb ? eb->edge_colour : a->edge_colour;
    rec->edge_colour = dara_attr_color_of(edge, DARA_COLOUR_FOREGROUND);
    rec->aux_colour = dara_attr_color_of(a->aux_colour, DARA_COLOUR_BACKGROUND);
    rec->edge_width_mode = st ? st->edge_width_mode : 1;
    dash_definition(rec->edge_type, rec->edge_width_mode, &rec->edge_dash_count, &rec->edge_dashes,
                    &rec->edge_dash_scale);
    rec->edge_width_given = a->raw_edge_width;

    rec->interp.style = a->interp_style;
    std::memcpy(rec->interp.geometry, a->interp_geometry, sizeof a->interp_geometry);
    rec->interp.stage_count = std::clamp(a->interp_stage_count, 0, DARA_MAX_STAGES);
    // Stages and colours are not copied, so the record sees later changes in the list and is valid
    // only as long as the list.
    rec->interp.stages = a->interp_stages;
    rec->interp.colours = a->interp_colours;
    // Style 3 uses three colours whatever its stage count; otherwise two stages need three
    // colours, one more than the stages.
    rec->interp.colour_count = a->interp_style == 3 ? 3 : rec->interp.stage_count + 1;
    rec->interior_style_mode = st ? st->interior_style_mode : 0;
    rec->transparent_cell_indicator = a->transparent_cell_indicator;

    // Negative hatch numbers select the state's own definitions: -1 is slot 0 and -32 is slot 31,
    // as dara_check_hatch_index numbers them.
    if (style == 3 && hatch < 0 && hatch >= -32 && st && st->hatches[-hatch - 1]) {
        const dara_hatch_record* h = st->hatches[-hatch - 1];
        rec->hatch.style = h->style;
        std::memcpy(rec->hatch.direction, h->direction, sizeof h->direction);
        rec->hatch.spacing = static_cast<float>(vector_length(0, h->duty_cycle));
        rec->hatch.lines = std::clamp(h->lines, 0, 16);
        rec->hatch.gaps = h->gaps;
        // Records how many device units one unit of the duty cycle covers, with 0 for a cycle of 0
        // to avoid the division.
        rec->hatch.spacing_per_scale = h->duty_cycle != 0 ? rec->hatch.spacing / h->duty_cycle : 0.0f;
    }
    rec->transparent_cell_colour = dara_attr_color_of(a->transparent_cell_colour, DARA_COLOUR_FOREGROUND);
    return rec->transparent_cell_colour;
}

using KeptFill = dara_kept_fill;
// Another name for the record defined below, the same object that dara_attr_fill_take reads
// inline.
KeptFill& kept_fill = dara_kept_fill_record;

bool same_colour(const dara_color& x, const dara_color& y) {
    // dara_attr_fill_take makes the same three comparisons inline; a field added to dara_color has
    // to go into both.
    return x.index == y.index && x.packed == y.packed && x.mode == y.mode;
}

// The fill colour in force through the kept record's context.
std::uint32_t kept_fill_colour(KeptFill& k, const dara_attr_state* a) {
    const cgmState* st = dara_cur_state;
    const dara_fill_bundle* fb =
        a->asf[DARA_ASF_FILL_COLOUR] && st ? bundle(st->fill_bundles, a->fill_bundle_index) : nullptr;
    // With a bundled colour the individual one has no effect, so a change to it resolves to the
    // same bundle colour again.
    const dara_color& c = fb ? fb->fill_colour : a->fill_colour;
    // The kind follows from the kept record's style, which is fixed until the next rebuild. That
    // is why a cached colour needs only its index as key.
    const int kind = k.rec.interior_style == 1 ? DARA_COLOUR_BACKGROUND : DARA_COLOUR_FOREGROUND;
    // Only indices 0 to 255 have a cache slot; direct colours and other indices are resolved each
    // time.
    if (c.mode != 0 || c.index < 0 || c.index >= 256) return dara_attr_color_of(c, kind);
    const auto i = static_cast<std::size_t>(c.index);
    // A slot is valid only if it carries the current stamp, so a new stamp makes all 256 slots
    // stale without touching them.
    if (k.index_stamp[i] != k.stamp) {
        k.index_colour[i] = dara_attr_color_of(c, kind);
        k.index_stamp[i] = k.stamp;
    }
    return k.index_colour[i];
}

}  // namespace

// The kept fill record holds only while this counter keeps the value stored with it. Code that
// changes an attribute, bundle or table feeding the record must change the counter, or the old
// record is used again. The individual fill colour is the exception, as it is compared by itself.
std::uint64_t dara_attr_changes = 1;
dara_kept_fill dara_kept_fill_record;

// Always builds the record afresh and leaves the kept one alone. For a pattern fill the caller
// receives the allocated colours in rec.
std::uint32_t dara_attr_fill(dara_fill_attr* rec) {
    bool keepable;
    return build_fill(rec, &keepable);
}

std::uint32_t dara_attr_fill_kept(dara_fill_attr* rec) {
    const dara_fill_attr* kept = dara_attr_fill_ref(rec);
    // dara_attr_fill_ref returns rec itself when it built the record there without keeping it, and
    // copying a block onto itself with memcpy is not allowed. The copy shares the kept record's
    // pointers.
    if (kept != rec) std::memcpy(rec, kept, sizeof *rec);
    return rec->transparent_cell_colour;
}

namespace {

// The record built again from its inputs, kept when it may be.
__attribute__((noinline)) const dara_fill_attr* rebuild_fill(dara_fill_attr* rec, const dara_attr_state* a,
                                                             const cgmState* st, const DARaCtrl* ctrl,
                                                             int colour_mode, int highlight) {
    KeptFill& k = kept_fill;
    if (!a) {
        // Without an attribute list there is nothing to keep, so the old record is dropped and the
        // caller gets one with little more than its header.
        k.valid = false;
        dara_attr_fill(rec);
        return rec;
    }
    bool keepable;
    build_fill(rec, &keepable);
    k.valid = keepable;
    // A pattern fill goes back in the caller's own record. Keeping it as well would leave two
    // records pointing at one allocated copy.
    if (!keepable) return rec;
    // These values are exactly what dara_attr_fill_ref and dara_attr_fill_take compare, so a new
    // input must be stored here and tested in both.
    k.changes = dara_attr_changes;
    k.attrs = a;
    k.state = st;
    k.ctrl = ctrl;
    k.colour_mode = colour_mode;
    k.highlight = highlight;
    k.fill = a->fill_colour;
    std::memcpy(&k.rec, rec, sizeof *rec);
    // A new stamp empties the index cache, whose colours were resolved under the previous inputs.
    // When the counter wraps to 0 the slots are cleared and counting restarts at 1, so neither a
    // cleared slot nor an old one can match.
    if (++k.stamp == 0) {
        std::memset(k.index_stamp, 0, sizeof k.index_stamp);
        k.stamp = 1;
    }
    return &k.rec;
}

// The fill colour resolved again for the kept record.
void refill_colour(KeptFill& k, const dara_attr_state* a) {
    k.rec.fill_colour = kept_fill_colour(k, a);
    // Storing the individual colour, even when a bundle supplied the one in use, makes the next
    // comparison succeed.
    k.fill = a->fill_colour;
}

}  // namespace

// Returns either the kept record or scratch, so the caller must supply scratch and use the
// returned pointer. A kept record can change with a later call, because it is updated in place.
const dara_fill_attr* dara_attr_fill_ref(dara_fill_attr* scratch) {
    KeptFill& k = kept_fill;
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    const DARaCtrl* ctrl = dara_current_ctrl;
    const int colour_mode = ctrl ? ctrl->colour_mode : 0;
    const int highlight = st ? st->segment_highlight : 0;
    if (a && k.valid && k.changes == dara_attr_changes && k.attrs == a && k.state == st && k.ctrl == ctrl &&
        k.colour_mode == colour_mode && k.highlight == highlight) {
        // A new fill colour alone does not force a rebuild; just that one field is resolved again,
        // mostly from the index cache.
        if (!same_colour(k.fill, a->fill_colour)) refill_colour(k, a);
        return &k.rec;
    }
    return rebuild_fill(scratch, a, st, ctrl, colour_mode, highlight);
}

void dara_attr_text(dara_text_attr* rec) {
    std::memset(rec, 0, sizeof *rec);
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    header(&rec->h, a ? a->transparency : 1);
    if (!a) return;
    const int* asf = a->asf;
    const dara_text_bundle* b = st ? bundle(st->text_bundles, a->text_bundle_index) : nullptr;
    rec->font = asf[DARA_ASF_TEXT_FONT] && b ? b->font : a->text_font;
    // A bundled precision is checked against the font chosen just above, so the font has to come
    // first.
    rec->precision = asf[DARA_ASF_TEXT_PRECISION] && b ? dara_check_text_precision(b->precision, rec->font)
                                                       : a->text_precision;
    // A negative font uses the name entry of its absolute value, so -3 and 3 share entry 2.
    // Outside the table font_entry stays null.
    const int absolute = rec->font < 0 ? -rec->font : rec->font;
    if (absolute >= 1 && absolute <= DARA_MAX_FONTS) rec->font_entry = a->font_names[absolute - 1];
    rec->font_path = a->font_path;
    rec->expansion = asf[DARA_ASF_CHAR_EXPANSION] && b ? b->expansion : a->char_expansion;
    rec->spacing = asf[DARA_ASF_CHAR_SPACING] && b ? b->spacing : a->char_spacing;
    rec->path = a->text_path;
    rec->halign = a->text_halign;
    rec->valign = a->text_valign;
    normalise(a->char_orientation[0], a->char_orientation[1], rec->up);
    normalise(a->char_orientation[2], a->char_orientation[3], rec->base);
    // The up vector only gives a direction, so it is brought to length char_height before mapping:
    // (0, 5) with a height of 2 becomes (0, 2). A zero vector falls back to straight up.
    double ux = a->char_orientation[0], uy = a->char_orientation[1];
    const double ul = std::hypot(ux, uy);
    if (ul > 0)
        ux = ux / ul * a->char_height, uy = uy / ul * a->char_height;
    else
        ux = 0, uy = a->char_height;
    double height = vector_length(ux, uy);
    // Under a mapping whose two axes scale differently the glyphs stretch
    // with the geometry: the width a character has along its base vector
    // follows the base's scale, its height the up vector's. Scales within 1%
    // of each other (a viewport one pixel shorter on one side) keep the
    // glyphs' own proportions.
    double bx = a->char_orientation[2], by = a->char_orientation[3];
    const double bl = std::hypot(bx, by);
    if (bl > 0 && height > 0) {
        bx = bx / bl * a->char_height, by = by / bl * a->char_height;
        const double width = vector_length(bx, by);
        // If the base direction scales by 2 and the up direction by 1, the stretch is 2 and an
        // expansion of 1 becomes 2.
        const double stretch = width / height;
        if (std::isfinite(stretch) && stretch > 0 && std::fabs(stretch - 1) > 0.01)
            rec->expansion = static_cast<float>(rec->expansion * stretch);
    }
    // The cap comes after the stretch, which needs the uncapped height; capping first would widen
    // the glyphs. Values of 1e-9 or less mean no cap.
    if (st && st->char_height_cap > 1e-9 && st->char_height_cap < height) height = st->char_height_cap;
    rec->height = static_cast<float>(height);
    const dara_color& colour = asf[DARA_ASF_TEXT_COLOUR] && b ? b->colour : a->text_colour;
    rec->colour = dara_attr_color_of(colour, DARA_COLOUR_FOREGROUND);
    rec->aux_colour = dara_attr_color_of(a->aux_colour, DARA_COLOUR_BACKGROUND);
    rec->cont_halign = a->text_cont_halign;
    rec->cont_valign = a->text_cont_valign;
    // The scores are passed by pointer into the attribute list, so the record sees changes made
    // there later.
    rec->scores = &a->text_scores;
    // Type 0 would be taken as a real character set, so both types start at -1 and stay there
    // unless the index lies in 1 to 8.
    rec->charset_type = -1;
    rec->alt_charset_type = -1;
    if (a->charset_index >= 1 && a->charset_index <= 8) {
        rec->charset_type = a->charsets[a->charset_index - 1].type;
        rec->charset_designation = a->charsets[a->charset_index - 1].designation;
    }
    if (a->alt_charset_index >= 1 && a->alt_charset_index <= 8) {
        rec->alt_charset_type = a->charsets[a->alt_charset_index - 1].type;
        rec->alt_charset_designation = a->charsets[a->alt_charset_index - 1].designation;
    }
}

void dara_attr_cell(dara_cell_attr* rec) {
    std::memset(rec, 0, sizeof *rec);
    const dara_attr_state* a = dara_cur_attr;
    // The header's transparency field carries the transparent cell indicator here, and 0 without
    // an attribute list, where other records fall back to 1.
    header(&rec->h, a ? a->transparent_cell_indicator : 0);
    if (!a) return;
    rec->transparent_colour = dara_attr_color_of(a->transparent_cell_colour, DARA_COLOUR_FOREGROUND);
    std::memcpy(rec->scale, a->cell_scale, sizeof rec->scale);
}
