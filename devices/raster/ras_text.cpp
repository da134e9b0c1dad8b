// Text of "RAS": TrueType glyphs through the emulation (their bitmaps drawn
// as indexed cell arrays, an opaque box as a fill), the stroke fonts when the
// text mode asks for them or when TrueType fails.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "devices/screen/emulation/em_stroke.h"
#include "devices/screen/emulation/em_ttf.h"
#include "interpreter/attributes/dara_attr.h"
#include "raster/swr_cell.h"

namespace {

// Eight rows of eight bytes turned in place: row i, byte j becomes row j, byte i
// (bytes in memory order, on a machine that stores the low byte first).
void turn_8x8(std::uint64_t a[8]) {
    auto swap = [](std::uint64_t& x, std::uint64_t& y, int shift, std::uint64_t keep) {
        const std::uint64_t t = ((x >> shift) ^ y) & keep;
        y ^= t;
        x ^= t << shift;
    };
    for (int i = 0; i < 8; i += 2) swap(a[i], a[i + 1], 8, 0x00FF00FF00FF00FFull);
    for (int i : {0, 1, 4, 5}) swap(a[i], a[i + 2], 16, 0x0000FFFF0000FFFFull);
    for (int i = 0; i < 4; i++) swap(a[i], a[i + 4], 32, 0x00000000FFFFFFFFull);
}

// Byte (r, c) of `rows` rows of `columns` bytes (`pitch` apart) to out[c * out_pitch + r].
void turn_bytes(const unsigned char* in, std::int64_t pitch, std::int64_t rows, std::int64_t columns,
                unsigned char* out, std::int64_t out_pitch) {
    std::int64_t r0 = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; r0 + 8 <= rows; r0 += 8) {
            std::int64_t c0 = 0;
            for (; c0 + 8 <= columns; c0 += 8) {
                std::uint64_t a[8];
                for (int i = 0; i < 8; i++) std::memcpy(&a[i], in + (r0 + i) * pitch + c0, 8);
                turn_8x8(a);
                for (int j = 0; j < 8; j++) std::memcpy(out + (c0 + j) * out_pitch + r0, &a[j], 8);
            }
            for (std::int64_t r = r0; r < r0 + 8; r++)
                for (std::int64_t c = c0; c < columns; c++) out[c * out_pitch + r] = in[r * pitch + c];
        }
    }
    for (std::int64_t r = r0; r < rows; r++)
        for (std::int64_t c = 0; c < columns; c++) out[c * out_pitch + r] = in[r * pitch + c];
}

// Glyphs of at most this many pixels keep only the colours of the values they hold.
constexpr std::int64_t kSmallGlyphPixels = 8192;

// A glyph's bitmap as the renderer's indexed cells, a byte a pixel: the cell
// array its cells would make (rows along the interpreter's x, which runs along
// the page), turned as the cell array slot turns it, so that each of the
// renderer's rows holds a column of the glyph.
int draw_glyph(void* device, const em_ttf_glyph& g, dara_cell_attr* a) {
    auto* s = static_cast<ras_state*>(device);
    if (!s || !a) return DARA_ST_REFUSED;
    ras_set_draw_mode(s, a->h.drawing_mode, ras_mode_value());
    if (g.columns < 1 || g.rows < 1 || !g.values || g.palette_count < 1) return 0;
    const std::int64_t per_row = g.rows, cell_rows = g.columns;
    const std::int64_t row_bytes = swr_cell_index_row_bytes(per_row);
    if (row_bytes > (INT64_C(1) << 34) / cell_rows) return DARA_ST_NO_MEMORY;
    const auto bytes = static_cast<std::size_t>(row_bytes * cell_rows);
    auto* cells = static_cast<unsigned char*>(Dara_raloc("ras_text.c", __LINE__, nullptr, bytes));
    if (!cells) return DARA_ST_NO_MEMORY;
    // The turn below writes every cell: only the rows' padding is cleared.
    if (row_bytes > per_row)
        for (std::int64_t r = 0; r < cell_rows; r++)
            std::memset(cells + r * row_bytes + per_row, 0, static_cast<std::size_t>(row_bytes - per_row));
    // The glyph's values a byte each, then turned.
    const unsigned char* values = g.values;
    std::int64_t pitch = g.pitch;
    unsigned char* expanded = nullptr;
    if (g.bits == 1) {
        pitch = g.columns;
        expanded = static_cast<unsigned char*>(
            Dara_raloc("ras_text.c", __LINE__, nullptr, static_cast<std::size_t>(g.columns * g.rows)));
        if (!expanded) {
            DARA_FREE(cells);
            return DARA_ST_NO_MEMORY;
        }
        for (std::int64_t r = 0; r < g.rows; r++)
            for (std::int64_t c = 0; c < g.columns; c++)
                expanded[r * pitch + c] =
                    static_cast<unsigned char>(g.values[r * g.pitch + c / 8] >> (7 - c % 8) & 1);
        values = expanded;
    }
    turn_bytes(values, pitch, g.rows, g.columns, cells, row_bytes);
    DARA_FREE(expanded);
    // A small glyph keeps the colours of the values it holds only, in the order of the
    // values (0, no coverage, first): it records and resolves a few colours, not 256. A
    // large one keeps them all, which costs less than looking over its values again.
    const std::uint32_t* colours = g.palette;
    int count = g.palette_count;
    std::uint32_t held_colours[256];
    if (std::int64_t(g.columns) * g.rows <= kSmallGlyphPixels && g.palette_count > 2) {
        bool held[256] = {};
        held[0] = true;
        for (std::size_t i = 0; i < bytes; i++) held[cells[i]] = true;
        unsigned char index[256] = {};
        count = 0;
        for (int v = 0; v < 256 && v < g.palette_count; v++)
            if (held[v]) {
                index[v] = static_cast<unsigned char>(count);
                held_colours[count++] = g.palette[v];
            }
        for (std::size_t i = 0; i < bytes; i++) cells[i] = index[cells[i]];
        colours = held_colours;
    }
    swr_draw_cell_indexed(g.px, g.py, g.columns, -g.rows, static_cast<std::int32_t>(per_row),
                          static_cast<std::int32_t>(cell_rows), a->h.transparency,
                          static_cast<std::int32_t>(a->transparent_colour), colours, count, cells);
    DARA_FREE(cells);
    return 0;
}

// The TrueType text with the glyphs drawn by draw_glyph.
int truetype_text(void* device, void* argument, void* record) {
    em_ttf_set_glyph_sink(draw_glyph, device);
    const int status = em_ttf_text(device, argument, record);
    em_ttf_set_glyph_sink(nullptr, nullptr);
    return status;
}

using text_fn = int (*)(void*, void*, void*);

int text_with_fallback(void* device, void* argument, void* record, text_fn truetype, text_fn stroke) {
    auto* s = static_cast<ras_state*>(device);
    if (!s) return DARA_ST_REFUSED;
    if (s->text_mode == 1) return stroke(device, argument, record);
    if (truetype(device, argument, record) == 0) return 0;
    s->font_failures++;
    if (s->font_failures <= kRasFontWarnings)
        log_report(100, "Error accessing OpenType fonts, defaulting to ISO Latin fonts.\n");
    if (s->font_failures == kRasFontWarnings)
        log_report(100, "The above message appears 10 times, it will not be displayed again.\n");
    return stroke(device, argument, record);
}

}  // namespace

int ras_text(void* device, void* argument, void* record) {
    return text_with_fallback(device, argument, record, truetype_text, em_stroke);
}

int ras_text_extent(void* device, void* argument, void* record) {
    return text_with_fallback(device, argument, record, em_ttf_text_extent, em_stroke_text_extent);
}
