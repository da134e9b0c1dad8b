// COLOUR TABLE, PATTERN TABLE, PATTERN SIZE and INTERPOLATED INTERIOR: the
// attribute elements that fill tables of the interpreter state or of the
// attribute state list.
#include "interpreter/elements/attribute_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"

namespace {

// The first component goes to the top byte and the lowest byte stays 0: {255, 128, 0} gives
// 0xFF800000.
std::uint32_t pack(const int rgb[3]) {
    return (static_cast<std::uint32_t>(rgb[0] & 0xFF) << 24) |
           (static_cast<std::uint32_t>(rgb[1] & 0xFF) << 16) |
           (static_cast<std::uint32_t>(rgb[2] & 0xFF) << 8);
}

// The colour of a colour table entry; an index outside the table falls back
// to entry 1 as every other colour lookup does.
void table_colour(const cgmState* st, long index, int rgb[3]) {
    const int size = st->colour_table_size;
    if (index < 0 || index >= size) index = 1;
    // Reached with index 1 when the table has fewer than two entries; black is given then, and
    // also when there is no table.
    if (index >= size || !st->colours) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    std::memcpy(rgb, st->colours[index], sizeof(int[3]));
}

// Reads `bits` bits at a time from a byte string, most significant first.
struct BitReader {
    // The caller must supply enough bytes for all the bits it takes, as take checks no bounds. The
    // position carries over from call to call, so values may straddle bytes.
    const std::vector<unsigned char>& bytes;
    std::int64_t bit = 0;
    std::uint32_t take(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; i++, bit++) {
            const unsigned char b = bytes[static_cast<std::size_t>(bit >> 3)];
            // Bit 0 is the top bit of a byte: taking 4 bits at a time from 0xA7 gives 10, then 7.
            v = (v << 1) | ((b >> (7 - (bit & 7))) & 1u);
        }
        return v;
    }
};

// Reads `count` bytes of the element into `out`; false when the element is
// shorter.
bool read_bytes(dara_item* item, std::int64_t count, std::vector<unsigned char>* out) {
    // The decoder delivers one int per value, so the bytes pass through a fixed chunk of 1024 ints
    // instead of a second buffer of full size. On failure the contents of `out` are not to be
    // used.
    out->resize(static_cast<std::size_t>(count));
    int chunk[1024];
    dara_item* it = item;
    for (std::int64_t done = 0; done < count;) {
        const int n = static_cast<int>(std::min<std::int64_t>(count - done, 1024));
        if (!dara_d_ui(&it, chunk, n, 8)) return false;
        for (int i = 0; i < n; i++)
            (*out)[static_cast<std::size_t>(done + i)] = static_cast<unsigned char>(chunk[i]);
        done += n;
    }
    return true;
}

}  // namespace

// Entries are stored one at a time as they are decoded, so those set before an early stop stay
// changed, unlike a pattern, which is stored whole or not at all.
int dara_c05_colour_table(dara_item* item, int length) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    const dara_ds_t ds = dara_ds;
    dara_item* it = item;
    long colours = 0;
    // The number of colours is what remains after the start index. In clear text 13 parameters
    // give (13 - 1) / 3 = 4; in binary 13 bytes with a 1-byte index and 3-byte colours also give
    // 4.
    if (item && item->encoding == DARA_CLEAR_TEXT)
        colours = (item->count - 1) / 3;
    else if (ds.dc_bytes > 0)
        colours = (static_cast<long>(length) - ds.cix_bytes) / ds.dc_bytes;
    unsigned start = 0;
    if (!dara_d_ui(&it, reinterpret_cast<int*>(&start), 1, ds.cix_prec)) return DARA_ST_REFUSED;

    const DARaCtrl* ctrl = dara_current_ctrl;
    const bool before_body = ctrl && ctrl->global && ctrl->global->picture_state == DARA_PS_PICTURE;
    for (long k = 0; k < colours; k++) {
        // Computed in 64 bits so that a start index near the top of the unsigned range cannot wrap
        // round to a low entry.
        const std::int64_t index = static_cast<std::int64_t>(start) + k;
        if (index >= st->colour_table_size) return DARA_ST_COLOUR_TABLE_END;
        int c[3];
        // Data that run out here end the list quietly: the entries already read are kept and the
        // status is 0.
        if (!dara_d_cd(&it, c, 1, ds.col_prec, 3)) return 0;
        int rgb[3];
        // Only entries 0 and 1 can be forced. The element's colour has been read all the same,
        // which keeps the following entries in step.
        if (index <= 1 && st->forced_colour_flag[index]) {
            // A forced entry keeps the caller's colour, already 0 to 255:
            // taken as it is, it does not lose a level through the colour
            // value extent and back.
            for (int k = 0; k < 3; k++) rgb[k] = std::clamp(st->forced_colour[index][k], 0, 255);
        } else {
            dara_color_extent(c, rgb);
        }
        std::memcpy(st->colours[index], rgb, sizeof rgb);
        if (st->colour_undefined) st->colour_undefined[index] = 0;
        st->max_colour_index = std::max(st->max_colour_index, static_cast<int>(index));
        // Entry 0 also sets the picture background, but only in the state DARA_PS_PICTURE and when
        // the background is not forced.
        if (index == 0 && before_body && !st->background_forced)
            std::memcpy(st->background, rgb, sizeof st->background);
    }
    return 0;
}

int dara_c05_pattern_table(dara_item* item) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    const dara_ds_t ds = dara_ds;
    dara_item* it = item;
    int index = 0;
    if (!dara_d_i(&it, &index, 1, ds.idx_prec)) return DARA_ST_REFUSED;
    // Negative values in pattern_indices mark free slots, so a negative index could not be told
    // from an empty one.
    if (index < 0) return DARA_ST_BAD_PATTERN_INDEX;

    // A slot that already holds this index is reused before a free one is looked for; otherwise a
    // redefinition would leave two entries for the same index.
    int position = -1;
    for (int i = 0; st->pattern_indices && i < st->pattern_table_size; i++)
        if (st->pattern_indices[i] == index) {
            position = i;
            break;
        }
    for (int i = 0; position < 0 && st->pattern_indices && i < st->pattern_table_size; i++)
        if (st->pattern_indices[i] < 0) position = i;
    if (position < 0 || !st->patterns) return DARA_ST_PATTERN_TABLE_FULL;

    int head[3];
    if (!dara_d_i(&it, head, 3, ds.int_prec)) return DARA_ST_REFUSED;
    const int nx = head[0], ny = head[1];
    // 0 or less selects the precision of the encoding, resolved below; a width not listed, such as
    // 3, becomes 8.
    int precision = std::max(head[2], 0);
    if (precision != 0 && precision != 1 && precision != 2 && precision != 4 && precision != 8 &&
        precision != 16 && precision != 24 && precision != 32)
        precision = 8;
    if (nx < 1 || ny < 1) return DARA_ST_BAD_PATTERN_SIZE;
    // The product is taken in 64 bits because two large ints could overflow; the limit then bounds
    // the buffers allocated below.
    const std::int64_t cells = static_cast<std::int64_t>(nx) * ny;
    if (cells > DARA_MAX_PATTERN_CELLS) return DARA_ST_BAD_PATTERN_SIZE;

    const bool direct = ds.color_mode == 1;
    if (precision == 0) precision = direct ? ds.col_prec : ds.cix_prec;
    // The encoding's own precision has not been through the list above, and a value must fit the
    // 32 bits that BitReader returns.
    if (precision < 1 || precision > 32) return DARA_ST_REFUSED;
    const int per_cell = direct ? 3 : 1;

    // Every cell's values are read before the table is touched: a pattern
    // whose data are shorter than its cells is refused.
    std::vector<std::uint32_t> values(static_cast<std::size_t>(cells * per_cell));
    // In clear text each value is a parameter of its own, so the precision plays no part.
    if (it && it->encoding == DARA_CLEAR_TEXT) {
        std::vector<int> text(values.size());
        if (!dara_d_ui(&it, text.data(), static_cast<int>(text.size()), 32)) return DARA_ST_REFUSED;
        for (std::size_t i = 0; i < text.size(); i++) values[i] = static_cast<std::uint32_t>(text[i]);
    } else {
        // Cells follow each other without padding between rows; only the total is rounded up to
        // bytes. A 3 by 3 indexed pattern at 4 bits takes 36 bits, read as 5 bytes.
        const std::int64_t bits = cells * per_cell * precision;
        std::vector<unsigned char> bytes;
        if (!read_bytes(it, (bits + 7) / 8, &bytes)) return DARA_ST_REFUSED;
        BitReader reader{bytes};
        for (std::uint32_t& v : values) v = reader.take(precision);
    }

    // Allocated before the slot changes, so running out of memory leaves the old pattern in place.
    auto* colours = static_cast<std::uint32_t*>(DARA_ALOC(static_cast<std::size_t>(cells) * 4));
    if (!colours) return DARA_ST_NO_MEMORY;
    for (std::int64_t c = 0; c < cells; c++) {
        int rgb[3];
        // Values are capped at 0x7FFFFFFF in both branches so that a 32-bit value does not turn
        // negative when converted to int.
        if (direct) {
            int in[3];
            for (int k = 0; k < 3; k++)
                in[k] = static_cast<int>(
                    std::min<std::uint32_t>(values[static_cast<std::size_t>(c * 3 + k)], 0x7FFFFFFF));
            dara_color_extent(in, rgb);
        } else {
            table_colour(
                st,
                static_cast<long>(std::min<std::uint32_t>(values[static_cast<std::size_t>(c)], 0x7FFFFFFF)),
                rgb);
        }
        int out[3];
        // The stored cells are final colours, not indices: a colour table entry changed later does
        // not alter a pattern already defined.
        dara_color_levels(st->levels, st->darkness_limit, st->include_black, st->brightness, rgb, out);
        colours[c] = pack(out);
    }
    dara_pattern& p = st->patterns[position];
    // The slot owns its cell array: the old one is released here and the new one passes to it.
    DARA_FREE(p.colours);
    p.width = nx;
    p.height = ny;
    p.colours = colours;
    p.changed = 1;
    st->pattern_indices[position] = index;
    return 0;
}

int dara_c05_pattern_size(dara_item* item) {
    dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    if (!a || !st) return DARA_ST_NOT_OPEN;
    const dara_ds_t ds = dara_ds;
    const int mode = ds.is_mode;
    if (mode != 0 && mode != 1) return 0;  // no values to read: the size stays
    dara_item* it = item;
    double v[4];
    if (!(mode == 0 ? dara_d_vdc(&it, v, 4, ds) : dara_d_r(&it, v, 4, ds))) return DARA_ST_REFUSED;
    for (int k = 0; k < 4; k++) a->raw_pattern_size[k] = static_cast<float>(v[k]);
    // Height vector (v[0], v[1]), width vector (v[2], v[3]).
    const double hy = v[1], wx = v[2];
    // In this case the width and height are stored as read. Otherwise they go through the
    // transform with no offset added: with t[0] = 2, t[4] = -2 and t[1] = t[3] = 0, a width of 10
    // and a height of 5 give (20, -10).
    if (a->metafile_version > 1 && mode != 0) {
        a->pattern_size[0] = static_cast<float>(wx);
        a->pattern_size[1] = static_cast<float>(hy);
    } else {
        const double* t = st->transform;
        a->pattern_size[0] = static_cast<float>(t[0] * wx + t[1] * hy);
        a->pattern_size[1] = static_cast<float>(t[3] * wx + t[4] * hy);
    }
    return 0;
}

// All parameters are decoded into locals first and the attribute state is written only at the end,
// so a list that ends early changes nothing.
int dara_c05_interpolated_interior(dara_item* item) {
    dara_attr_state* a = dara_cur_attr;
    if (!a) return DARA_ST_NOT_OPEN;
    const dara_ds_t ds = dara_ds;
    dara_item* it = item;
    int style = 0;
    if (!dara_d_i(&it, &style, 1, ds.idx_prec)) return DARA_ST_REFUSED;

    // Starts from the current geometry, which therefore stays when the size mode is neither 0 nor
    // 1 and no values are read.
    double geometry[4] = {a->interp_geometry[0], a->interp_geometry[1], a->interp_geometry[2],
                          a->interp_geometry[3]};
    // Style 1 carries two geometry values, other styles four.
    const int reference = style == 1 ? 2 : 4;
    if (ds.is_mode == 0 || ds.is_mode == 1) {
        double g[4];
        if (!(ds.is_mode == 0 ? dara_d_vdc(&it, g, reference, ds) : dara_d_r(&it, g, reference, ds)))
            return DARA_ST_REFUSED;
        std::copy(g, g + reference, geometry);
    }

    int stages = 0;
    if (!dara_d_i(&it, &stages, 1, ds.int_prec)) return DARA_ST_REFUSED;
    // A negative number of stages reads no designators and one colour.
    stages = std::clamp(stages, 0, DARA_MAX_STAGES);
    std::vector<double> designators(static_cast<std::size_t>(stages));
    if (stages > 0 && !dara_d_r(&it, designators.data(), stages, ds)) return DARA_ST_REFUSED;

    // Style 3 has three colours whatever the stages; otherwise there is one more colour than
    // stages, so 2 stages need 3.
    const int colour_count = style == 3 ? 3 : stages + 1;
    // The number of ints per decoded colour, which is also the stride when the colours are stored
    // below.
    const int per = ds.color_mode == 1 ? std::max(ds.color_comps, 3) : 1;
    std::vector<int> decoded(static_cast<std::size_t>(colour_count * per));
    if (!dara_d_co(&it, decoded.data(), colour_count, ds)) return DARA_ST_REFUSED;

    a->interp_style = style;
    for (int k = 0; k < reference; k++) a->interp_geometry[k] = static_cast<float>(geometry[k]);
    // Style 3 keeps no stages, though any designators present were read to reach the colours.
    if (style == 3) {
        a->interp_stage_count = 0;
    } else {
        a->interp_stage_count = stages;
        std::copy(designators.begin(), designators.end(), a->interp_stages);
    }
    for (int k = 0; k < colour_count; k++)
        dara_color_set(decoded.data() + static_cast<std::ptrdiff_t>(k) * per, &a->interp_colours[k]);
    return 0;
}
