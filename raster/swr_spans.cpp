/*
 * Writes runs of pixels into a raster held either as 32-bit pixels or as up to four one-bit planes
 * in 16-bit words, combining source and destination by the drawing mode and skipping what the
 * protection mask closes. The first half works on the target it is handed; the second builds that
 * target from the open page. On planes a colour is first turned into ink levels, which are
 * remembered as selected patterns and become tiles when swr_band_target() runs, so patterns must
 * be selected before the fill. On 32-bit pixels the colour comes with the call.
 */
#include "raster/swr_spans.h"

namespace {

// The low byte is left zero, as drawn pixels need. The masks matter for mode 9, where the
// complement sets bits far above the low eight.
inline std::uint32_t pack(unsigned r, unsigned g, unsigned b) {
    return ((r & 0xFFu) << 24) | ((g & 0xFFu) << 16) | ((b & 0xFFu) << 8);
}

// The new pixel of drawing mode `mode` for source `s` over destination `d`.
inline std::uint32_t blend32(int mode, int value, std::uint32_t d, std::uint32_t s) {
    const unsigned dr = d >> 24, dg = (d >> 16) & 0xFF, db = (d >> 8) & 0xFF;
    const unsigned sr = s >> 24, sg = (s >> 16) & 0xFF, sb = (s >> 8) & 0xFF;
    switch (mode) {
        case 1:
            return pack(dr & sr, dg & sg, db & sb);
        case 6:
            return pack(dr ^ sr, dg ^ sg, db ^ sb);
        case 7:
            return pack(dr | sr, dg | sg, db | sb);
        case 9:
            return pack(~(dr ^ sr), ~(dg ^ sg), ~(db ^ sb));
        case 16:
            return pack(dr < sr ? dr : sr, dg < sg ? dg : sg, db < sb ? db : sb);
        case 17: {
            // Any percentage is taken; the arithmetic is 64-bit and the result
            // keeps its low 8 bits.
            const std::int64_t p = value;
            // At 25 percent, a source of 100 over 200 gives (75 * 200 + 25 * 100) / 100 = 175.
            auto mix = [p](unsigned dc, unsigned sc) {
                return static_cast<unsigned>(((100 - p) * dc + p * sc) / 100) & 0xFFu;
            };
            return pack(mix(dr, sr), mix(dg, sg), mix(db, sb));
        }
        default:
            return s & 0xFFFFFF00u;
    }
}

// The new bits of drawing mode `mode` for pattern bits `p` over bits `w`.
inline unsigned blend_bits(int mode, unsigned w, unsigned p) {
    // Mode 16, the smaller component on 32-bit pixels, becomes the union of dots here, the same as
    // mode 7. Mode 17 has no mixing on single bits and stores the pattern. The complement in mode
    // 9 sets bits above the low 16, which the callers' masks remove.
    switch (mode) {
        case 1:
            return w & p;
        case 6:
            return w ^ p;
        case 7:
        case 16:
            return w | p;
        case 9:
            return ~(w ^ p);
        default:
            return p;
    }
}

}  // namespace

// Bit p stands for plane p in the order K, C, M, Y: 0x1 is black alone, 0xE the three colours, 0xF
// all four. An unknown colour type writes no plane.
unsigned swr_planes_written(int colour_type) {
    switch (colour_type) {
        case 0:
            return 0x1;
        case 1:
        case 2:
        case 4:
            return 0xE;
        case 3:
            return 0xF;
        default:
            return 0;
    }
}

void swr_rgb_to_cmyk_levels(int colour_type, std::uint32_t colour, int highest, int* c, int* m, int* y,
                            int* k) {
    const int r = static_cast<int>(colour >> 24), g = static_cast<int>((colour >> 16) & 0xFF),
              b = static_cast<int>((colour >> 8) & 0xFF);
    int lc = *c, lm = *m, ly = *y, lk = *k;
    switch (colour_type) {
        case 0:
            lc = lm = ly = 0;
            // The weights add up to 100 and the 50 rounds to nearest. White gives 255 and so no
            // black; pure red gives (7650 + 50) / 100 = 77 and a black level of 178.
            lk = 255 - (30 * r + 59 * g + 11 * b + 50) / 100;
            break;
        case 1:
            lc = 255 - r;
            lm = 255 - g;
            ly = 255 - b;
            lk = 0;
            break;
        case 2:
        case 4:
            // For these types the three colour bytes already are the ink levels and are taken
            // without inversion.
            lc = r;
            lm = g;
            ly = b;
            lk = 0;
            break;
        case 3: {
            // The part common to all three inks moves to black. Components 200, 100, 50 invert to
            // 55, 155, 205; black takes 55 and leaves 0, 100 and 150.
            const int ic = 255 - r, im = 255 - g, iy = 255 - b;
            lk = ic < im ? ic : im;
            if (iy < lk) lk = iy;
            lc = ic - lk;
            lm = im - lk;
            ly = iy - lk;
            break;
        }
        default:
            return;  // the levels stay as they were
    }
    // A highest level of 256 leaves the levels at 0..255. Otherwise 255 maps to the highest level
    // and fractions are cut: with 64, a level of 128 becomes 32.
    if (highest != 256) {
        auto scale = [highest](int v) { return static_cast<int>(static_cast<double>(highest) * v / 255.0); };
        lc = scale(lc);
        lm = scale(lm);
        ly = scale(ly);
        lk = scale(lk);
    }
    *c = lc;
    *m = lm;
    *y = ly;
    *k = lk;
}

// Offset and stride count pixels, not bytes, so a stride of 1 runs along a row and a stride of the
// target's width runs down a column. The answer is 0 when done and -1 when refused; a count of 0
// succeeds even without a band.
int swr_target_spans_32(const swr_span_target& t, std::int64_t count, std::int64_t stride,
                        std::int64_t offset, std::uint32_t colour) {
    if (!t.band32 || count <= 0) return count == 0 ? 0 : -1;
    const std::int64_t size = static_cast<std::int64_t>(t.width) * t.rows;
    const std::int64_t last = offset + (count - 1) * stride;
    // With a stride of at least 1 the last pixel is the furthest, so checking it against the size
    // covers the whole run before anything is written.
    if (stride < 1 || offset < 0 || last < offset || last >= size) return -1;
    std::uint32_t* p = t.band32 + offset;
    const std::uint32_t* mk = t.mask32 ? t.mask32 + offset : nullptr;
    const int mode = t.draw_mode;
    // These modes ignore the old pixel, so they can store one prepared word without reading the
    // destination. A mode outside this list that blend32 does not know still stores the colour
    // there, with its low byte cleared.
    const bool plain = mode == 0 || mode == 2 || mode == 3 || mode == 4 || mode == 5 || mode == 8 ||
                       (mode >= 10 && mode <= 15);
    if (plain) {
        // Mode 3 stores the colour word as it is; the modes drawn like it clear
        // the low byte that marks untouched pixels, as every other mode does.
        const std::uint32_t v = mode == 3 ? colour : (colour & 0xFFFFFF00u);
        if (!mk) {
            if (stride == 1) {
                swr_fill_words(p, count, v);
            } else {
                for (std::int64_t i = 0; i < count; ++i) p[i * stride] = v;
            }
        } else {
            // A zero mask word protects its pixel; any other value lets it be written.
            for (std::int64_t i = 0; i < count; ++i)
                if (mk[i * stride]) p[i * stride] = v;
        }
        return 0;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = i * stride;
        if (mk && !mk[at]) continue;
        p[at] = blend32(mode, t.draw_value, p[at], colour);
    }
    return 0;
}

// For a row run a..b are inclusive columns on row c, and count is not used. For a column run a is
// the first of count rows in column c, and b is not used. Rows are counted from the start of the
// target.
int swr_target_spans_planes(const swr_span_target& t, swr_run_dir dir, std::int64_t count, int a, int b,
                            int c) {
    const unsigned written = swr_planes_written(t.colour_type);
    const std::int64_t wpr = t.words_per_row;
    const int mode = t.draw_mode;
    if (dir == SWR_RUN_ROW) {
        if (a > b) return -1;
        if (a < 0 || b >= t.width || c < 0 || c >= t.rows) return -1;
        const std::int64_t row = static_cast<std::int64_t>(c) * wpr;
        const int w0 = a / 16, w1 = b / 16;
        // The leftmost pixel is a word's highest bit. Columns 3..20 touch words 0 and 1 with masks
        // 0x1FFF and 0xF800. When both ends share a word the two masks are intersected: columns
        // 3..5 give 0x1C00.
        const unsigned first_mask = 0xFFFFu >> (a % 16);
        const unsigned last_mask = (0xFFFF8000u >> (b % 16)) & 0xFFFFu;
        for (int plane = 0; plane < 4; ++plane) {
            if (!(written & (1u << plane)) || !t.planes[plane]) continue;
            // Tiles repeat every 16 rows. A plane without a tile uses zero bits, so a storing mode
            // clears the run there instead of leaving it as it was.
            const unsigned pat = t.pattern[plane] ? t.pattern[plane][c % 16] : 0u;
            std::uint16_t* words = t.planes[plane] + row;
            const std::uint16_t* mk = t.mask_planes ? t.mask_planes + row : nullptr;
            for (int w = w0; w <= w1; ++w) {
                unsigned m = 0xFFFFu;
                if (w == w0) m &= first_mask;
                if (w == w1) m &= last_mask;
                if (mk) m &= mk[w];
                const unsigned old = words[w];
                const unsigned nw = blend_bits(mode, old, pat);
                // Bits outside the mask are put back from the old word, which protects
                // neighbouring pixels whatever the mode computed for them.
                words[w] = static_cast<std::uint16_t>((old & ~m) | (nw & m));
            }
        }
        return 0;
    }
    if (count <= 0) return count == 0 ? 0 : -1;
    if (c < 0 || c >= t.width || a < 0 || static_cast<std::int64_t>(a) + count > t.rows) return -1;
    // A column keeps the same bit in every row, so only the word moves, by words_per_row each
    // time.
    const unsigned bit = 0x8000u >> (c % 16);
    for (int plane = 0; plane < 4; ++plane) {
        if (!(written & (1u << plane)) || !t.planes[plane]) continue;
        std::uint16_t* word = t.planes[plane] + static_cast<std::int64_t>(a) * wpr + c / 16;
        const std::uint16_t* mk =
            t.mask_planes ? t.mask_planes + static_cast<std::int64_t>(a) * wpr + c / 16 : nullptr;
        // The tile row advances even where the mask blocks the pixel, so the pattern stays in step
        // below a protected stretch.
        int prow = a % 16;
        for (std::int64_t i = 0; i < count; ++i) {
            unsigned m = bit;
            if (mk) m &= mk[i * wpr];
            if (m) {
                const unsigned pat = t.pattern[plane] ? t.pattern[plane][prow] : 0u;
                const unsigned old = word[i * wpr];
                const unsigned nw = blend_bits(mode, old, pat);
                word[i * wpr] = static_cast<std::uint16_t>((old & ~m) | (nw & m));
            }
            prow = (prow + 1) & 15;
        }
    }
    return 0;
}

// Writes whole words of row c through one mask shared by all planes. Both the mask and each
// pattern row are indexed from 0 at first_word, not from the start of the row. The caller supplies
// a pattern row of at least `words` words for each plane that gets written.
void swr_target_row_planes(const swr_span_target& t, int c, int first_word, int words,
                           const std::uint16_t* mask, const std::uint16_t* const pattern[4]) {
    // Comparing with the remaining width by subtraction avoids a sum of first_word and words that
    // could overflow.
    if (c < 0 || c >= t.rows || first_word < 0 || words < 1 || words > t.words_per_row - first_word) return;
    const std::int64_t at = static_cast<std::int64_t>(c) * t.words_per_row + first_word;
    const std::uint16_t* mk = t.mask_planes ? t.mask_planes + at : nullptr;
    const unsigned written = swr_planes_written(t.colour_type);
    const int mode = t.draw_mode;
    for (int plane = 0; plane < 4; ++plane) {
        if (!(written & (1u << plane)) || !t.planes[plane]) continue;
        std::uint16_t* row = t.planes[plane] + at;
        const std::uint16_t* pat = pattern[plane];
        for (int w = 0; w < words; ++w) {
            unsigned m = mask[w];
            if (mk) m &= mk[w];
            if (!m) continue;
            const unsigned old = row[w];
            const unsigned nw = blend_bits(mode, old, pat[w]);
            row[w] = static_cast<std::uint16_t>((old & ~m) | (nw & m));
        }
    }
}

// ---- On the band of the open page ----------------------------------------------

#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

// The pattern table entries selected for planes 0 to 3 (K, C, M, Y).
int g_selected[4] = {0, 0, 0, 0};

// Colour type 3's colour planes under black: the tiles of the last target.
std::uint16_t g_under_black[3][16];

// Null for a missing table or an index outside it. swr_target_spans_planes then takes zero bits
// for that plane.
const std::uint16_t* table_tile(const swr_page_state& s, int index) {
    if (!s.pattern_table || index < 0 || index >= kSwrPatterns) return nullptr;
    return s.pattern_table[index].tile;
}

}  // namespace

bool swr_page_is_open() {
    return swr_page.page_open == kSwrPageOpen;
}

// An open page whose drawing field is 0 is recording; a nonzero value means that the page is open
// but not recording.
bool swr_page_recording() {
    return swr_page_is_open() && swr_page.drawing == 0;
}

void swr_rgb_to_cmyk(int colour_type, std::uint32_t colour, int* c, int* m, int* y, int* k) {
    swr_rgb_to_cmyk_levels(colour_type, colour, swr_page.pattern_highest, c, m, y, k);
}

// The arguments come as c, m, y, k but are stored in plane order, black first. The selection is
// global and stays in force for later targets until the next call.
void swr_select_patterns(int c, int m, int y, int k) {
    g_selected[0] = k;
    g_selected[1] = c;
    g_selected[2] = m;
    g_selected[3] = y;
}

void swr_select_colour_patterns(std::uint32_t colour) {
    int c = 0, m = 0, y = 0, k = 0;
    swr_rgb_to_cmyk(swr_page.colour_type, colour, &c, &m, &y, &k);
    swr_select_patterns(c, m, y, k);
}

// Takes a snapshot of the page's band, mode and selected tiles. For colour type 3 the tiles may
// point into g_under_black, which the next call can overwrite, so a target should be used up
// before another one is taken.
swr_span_target swr_band_target() {
    swr_page_state& s = swr_page;
    s.band_clear = 0;  // the taker may write
    swr_span_target t;
    t.width = s.page_width;
    t.words_per_row = s.words_per_row;
    t.colour_type = s.colour_type;
    t.raster_model = s.raster_model;
    t.draw_mode = s.draw_mode;
    t.draw_value = s.draw_mode_value;
    std::int64_t rows = static_cast<std::int64_t>(s.band_last_row) - s.band_first_row + 1;
    if (s.raster_model == SWR_MODEL_32BIT) {
        t.band32 = s.band32;
        // The row count is cut to what the buffer holds, because the span routines trust it as
        // their bound. A band of 100 rows of 50 pixels needs 20,000 bytes; with 10,000 it gets 50
        // rows.
        if (s.page_width > 0 && rows * s.page_width * 4 > s.band32_bytes)
            rows = s.band32_bytes / 4 / s.page_width;
        t.mask32 = static_cast<const std::uint32_t*>(s.protect_mask);
    } else {
        for (int p = 0; p < 4; ++p) t.planes[p] = s.planes[p];
        if (s.words_per_row > 0 && rows * s.words_per_row * 2 > s.plane_bytes)
            rows = s.plane_bytes / 2 / s.words_per_row;
        t.mask_planes = static_cast<const std::uint16_t*>(s.protect_mask);
        for (int p = 0; p < 4; ++p) t.pattern[p] = table_tile(s, g_selected[p]);
        // Colour type 3: black covers the dots of its level's pattern. The
        // grey patterns grow by adding dots, so a colour plane of level c takes
        // the dots that the pattern of level K + c adds to K's: its ink falls
        // where black leaves the paper, and a dark colour keeps its hue.
        const int k = g_selected[0];
        if (s.colour_type == 3 && k > 0 && t.pattern[0]) {
            // With black at 10 and a colour at 5, the plane gets the dots of entry 15 that entry
            // 10 lacks. A level of 0, or a sum beyond the table, leaves the plane the tile already
            // chosen for it.
            for (int p = 1; p < 4; ++p) {
                const int level = g_selected[p];
                const std::uint16_t* upper = level > 0 ? table_tile(s, k + level) : nullptr;
                if (!upper) continue;
                for (int r = 0; r < 16; ++r)
                    g_under_black[p - 1][r] = static_cast<std::uint16_t>(upper[r] & ~t.pattern[0][r]);
                t.pattern[p] = g_under_black[p - 1];
            }
        }
    }
    t.rows = rows > 0 ? static_cast<std::int32_t>(rows) : 0;
    return t;
}

swr_fill_window swr_band_window() {
    const swr_page_state& s = swr_page;
    swr_fill_window w;
    w.first_row = s.clip_first_row;
    w.last_row = s.clip_last_row;
    w.first_col = s.clip_first_col;
    w.last_col = s.clip_last_col;
    w.band_first_row = s.band_first_row;
    // An empty band is expressed as a last row before the first, so the window holds no rows at
    // all.
    if (s.band_empty) w.last_row = w.first_row - 1;
    return w;
}

// The blank flag falls only after a successful write of at least one pixel; a refused or empty run
// leaves the band marked as it was.
int swr_fill_spans_32(std::int64_t count, std::int64_t stride, std::int64_t offset, std::uint32_t colour) {
    if (!swr_page_is_open()) return -1;
    const int r = swr_target_spans_32(swr_band_target(), count, stride, offset, colour);
    if (r == 0 && count > 0) swr_page.band_blank = 0;
    return r;
}

// The two unnamed parameters have no effect: on planes the run is placed by a, b, c and the
// direction alone. The ink comes from the patterns selected beforehand, since no colour is passed.
int swr_fill_spans_planes(std::int64_t count, std::int64_t, std::int64_t, int a, int b, int c,
                          swr_run_dir dir) {
    if (!swr_page_is_open()) return -1;
    const int r = swr_target_spans_planes(swr_band_target(), dir, count, a, b, c);
    if (r == 0) swr_page.band_blank = 0;
    return r;
}
