/*
 * Checks how runs of pixels are drawn into a band in two layouts, one 32-bit word a pixel or four
 * one-bit planes, and how a colour is split into levels. The two band fixtures own the storage and
 * point a swr_span_target into it. A test sets the mode, pattern or mask in that target, draws a
 * run and reads the storage back. The drawing calls answer 0 for a run that fits and -1 for one
 * that leaves the band. Every test builds its own bands, so none depends on another.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "raster/swr_dither.h"
#include "raster/swr_spans.h"

namespace {

// Red goes in the top byte and the low byte stays zero: rgb(1, 2, 3) is 0x01020300.
std::uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return (r << 24) | (g << 16) | (b << 8);
}

// The target holds a raw pointer into px, so a copied Band32 would still draw into the first one's
// pixels. The default fill is white with 07 in the unused low byte, which tells an untouched pixel
// from one painted white.
struct Band32 {
    std::vector<std::uint32_t> px;
    swr_span_target t;
    Band32(int w, int h, std::uint32_t fill = 0xFFFFFF07u) : px(static_cast<std::size_t>(w) * h, fill) {
        t.band32 = px.data();
        t.width = w;
        t.rows = h;
        t.words_per_row = (w + 15) / 16;
        t.raster_model = 0;
        t.colour_type = 4;
    }
};

TEST(Spans32, EveryDrawingModeOnOnePixelPair) {
    // Destination 0x30C0F0 under source 0xA05010, then red over white for mode 17.
    const std::uint32_t d = rgb(0x30, 0xC0, 0xF0), s = rgb(0xA0, 0x50, 0x10) | 0x5A;
    // The source carries 0x5A in its low byte and the destination 0, so the table also shows which
    // modes clear that byte: mode 3 alone keeps it. Mode 16 takes the smaller value of each
    // channel.
    struct Case {
        int mode;
        std::uint32_t want;
    } cases[] = {
        {0, s & ~0xFFu},
        {1, rgb(0x30 & 0xA0, 0xC0 & 0x50, 0xF0 & 0x10)},
        {2, s & ~0xFFu},
        {3, s},  // the colour word as it is
        {4, s & ~0xFFu},
        {5, s & ~0xFFu},
        {6, rgb(0x30 ^ 0xA0, 0xC0 ^ 0x50, 0xF0 ^ 0x10)},
        {7, rgb(0x30 | 0xA0, 0xC0 | 0x50, 0xF0 | 0x10)},
        {8, s & ~0xFFu},
        {9, rgb(0xFF & ~(0x30 ^ 0xA0), 0xFF & ~(0xC0 ^ 0x50), 0xFF & ~(0xF0 ^ 0x10))},
        {10, s & ~0xFFu},
        {11, s & ~0xFFu},
        {12, s & ~0xFFu},
        {13, s & ~0xFFu},
        {14, s & ~0xFFu},
        {15, s & ~0xFFu},
        {16, rgb(0x30, 0x50, 0x10)},
        {17,
         rgb((50 * 0x30 + 50 * 0xA0) / 100, (50 * 0xC0 + 50 * 0x50) / 100, (50 * 0xF0 + 50 * 0x10) / 100)},
    };
    for (const Case& c : cases) {
        Band32 b(2, 1, d);
        b.t.draw_mode = c.mode;
        b.t.draw_value = 50;
        ASSERT_EQ(swr_target_spans_32(b.t, 1, 1, 1, s), 0);
        EXPECT_EQ(b.px[1], c.want) << "mode " << c.mode;
        // The run covers pixel 1 only, so a change in pixel 0 means it started too early.
        EXPECT_EQ(b.px[0], d) << "mode " << c.mode;
    }
    Band32 w(1, 1, 0xFFFFFF00u);
    w.t.draw_mode = 17;
    w.t.draw_value = 50;
    swr_target_spans_32(w.t, 1, 1, 0, rgb(255, 0, 0));
    // Half of 255 is 127.5, and the division drops the fraction.
    EXPECT_EQ(w.px[0], rgb(255, 127, 127));
}

TEST(Spans32, StridesMaskAndBounds) {
    Band32 b(4, 3);
    std::vector<std::uint32_t> mask = {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    b.t.mask32 = mask.data();
    // A run down column 1 of three rows: the masked pixel of row 1 stays.
    ASSERT_EQ(swr_target_spans_32(b.t, 3, 4, 1, rgb(1, 2, 3)), 0);
    EXPECT_EQ(b.px[1], rgb(1, 2, 3));
    EXPECT_EQ(b.px[5], 0xFFFFFF07u);
    EXPECT_EQ(b.px[9], rgb(1, 2, 3));
    // A run leaving the band writes nothing.
    EXPECT_EQ(swr_target_spans_32(b.t, 4, 4, 2, 0), -1);
    // The run would touch pixels 2, 6, 10 and 14 of twelve. Pixel 2 is inside and not masked, so
    // it stays only if the whole run is checked before the first write.
    EXPECT_EQ(b.px[2], 0xFFFFFF07u);
    EXPECT_EQ(swr_target_spans_32(b.t, 1, 1, -1, 0), -1);
}

// The four planes lie one after another in a single vector, and the target points into it, so a
// copy would share the first one's storage.
struct BandPlanes {
    std::vector<std::uint16_t> words;
    swr_span_target t;
    BandPlanes(int w, int h, int colour_type, std::uint16_t fill = 0) {
        const int wpr = (w + 15) / 16;
        words.assign(static_cast<std::size_t>(wpr) * h * 4, fill);
        for (int p = 0; p < 4; ++p) t.planes[p] = words.data() + static_cast<std::size_t>(p) * wpr * h;
        t.width = w;
        t.rows = h;
        t.words_per_row = wpr;
        t.raster_model = 1;
        t.colour_type = colour_type;
    }
    // The leftmost pixel is the highest bit of its word: x = 17 is in word 1, shifted down by 14.
    int bit(int plane, int r, int x) const {
        return (t.planes[plane][r * t.words_per_row + x / 16] >> (15 - x % 16)) & 1;
    }
    // Counts up to the width only, so the padding bits of a row's last word, which the fill sets
    // too, are left out.
    int count(int plane) const {
        int n = 0;
        for (int r = 0; r < t.rows; ++r)
            for (int x = 0; x < t.width; ++x) n += bit(plane, r, x);
        return n;
    }
};

TEST(SpansPlanes, OnePixelChangesOneBitPerWrittenPlaneInEveryMode) {
    // Each mode is given a destination and pattern bit whose result differs from the destination.
    static const std::uint16_t ones[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                           0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    static const std::uint16_t zeros[16] = {};
    for (int type = 0; type <= 3; ++type) {
        for (int mode = 0; mode <= 17; ++mode) {
            // AND clears a set bit with an empty pattern; 9 (not xor) sets a clear bit with an empty
            // pattern; every other mode sets a clear bit with a full pattern.
            const bool and_mode = mode == 1;
            const bool xnor = mode == 9;
            BandPlanes b(40, 3, type, and_mode ? 0xFFFF : 0);
            for (int p = 0; p < 4; ++p) b.t.pattern[p] = (and_mode || xnor) ? zeros : ones;
            b.t.draw_mode = mode;
            ASSERT_EQ(swr_target_spans_planes(b.t, SWR_RUN_ROW, 0, 17, 17, 1), 0);
            const unsigned written = swr_planes_written(type);
            for (int p = 0; p < 4; ++p) {
                const int full = 40 * 3;
                // AND starts from full planes, so its changes are the bits now missing from 120;
                // the other modes start from empty planes.
                const int changed = and_mode ? full - b.count(p) : b.count(p);
                EXPECT_EQ(changed, (written >> p) & 1 ? 1 : 0)
                    << "type " << type << " mode " << mode << " plane " << p;
                if ((written >> p) & 1) {
                    EXPECT_EQ(b.bit(p, 1, 17), and_mode ? 0 : 1);
                }
            }
        }
    }
}

TEST(SpansPlanes, SpansOverWordBordersAndRunsDownAColumn) {
    static const std::uint16_t ones[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                           0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // The pairs cover single bits, a whole word, a run inside a word, one across a border and runs
    // with a whole word in the middle. Both ends are included.
    struct Case {
        int a, b;
    } cases[] = {{0, 0}, {0, 15}, {3, 12}, {15, 16}, {5, 40}, {16, 47}, {47, 47}, {1, 46}};
    for (const Case& c : cases) {
        BandPlanes b(48, 2, 0);
        b.t.pattern[0] = ones;
        ASSERT_EQ(swr_target_spans_planes(b.t, SWR_RUN_ROW, 0, c.a, c.b, 1), 0);
        for (int x = 0; x < 48; ++x) {
            EXPECT_EQ(b.bit(0, 1, x), x >= c.a && x <= c.b ? 1 : 0) << c.a << ".." << c.b << " at " << x;
            EXPECT_EQ(b.bit(0, 0, x), 0);
        }
    }
    // On a page of one word a row, a run down column 3 is told from a span by its direction.
    BandPlanes v(10, 20, 0);
    const std::uint16_t* pat = swr_dither_pattern(127);
    v.t.pattern[0] = pat;
    ASSERT_EQ(swr_target_spans_planes(v.t, SWR_RUN_COLUMN, 18, 2, 0, 3), 0);
    for (int r = 0; r < 20; ++r)
        for (int x = 0; x < 10; ++x) {
            // The pattern row follows the band's row, not the distance from the run's start: row 2
            // uses pattern row 2, and row 18 uses it again.
            const int want = (x == 3 && r >= 2) ? (pat[r % 16] >> (15 - 3)) & 1 : 0;
            EXPECT_EQ(v.bit(0, r, x), want) << r << "," << x;
        }
    // Nineteen rows from row 2 would end at row 20, one past the last.
    EXPECT_EQ(swr_target_spans_planes(v.t, SWR_RUN_COLUMN, 19, 2, 0, 3), -1);
    // Pixel 10 still has a bit in the row's 16-bit word, but the limit is the width of 10.
    EXPECT_EQ(swr_target_spans_planes(v.t, SWR_RUN_ROW, 0, 3, 10, 0), -1);
}

TEST(SpansPlanes, ProtectionMaskKeepsBits) {
    static const std::uint16_t ones[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                           0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    BandPlanes b(32, 1, 0);
    std::vector<std::uint16_t> mask = {0x0F0F, 0xFFFF};
    b.t.mask_planes = mask.data();
    b.t.pattern[0] = ones;
    swr_target_spans_planes(b.t, SWR_RUN_ROW, 0, 0, 20, 0);
    EXPECT_EQ(b.t.planes[0][0], 0x0F0F);
    // Pixels 16 to 20 are the top five bits of the second word, hence 0xF800.
    EXPECT_EQ(b.t.planes[0][1], 0xF800);
}

TEST(ColourSplit, LevelsByColourType) {
    // For type 3, black is 255 less the largest channel and the others are their distance from
    // that channel: 55, 105, 205 gives black 50, then 150, 100 and 0. A highest index of 256
    // leaves levels unscaled, and scaling drops fractions, so 7.97 becomes 7.
    struct Case {
        int type;
        std::uint32_t colour;
        int highest;
        int c, m, y, k;
    } cases[] = {
        {0, rgb(255, 255, 255), 256, 0, 0, 0, 0},
        {0, rgb(0, 0, 0), 256, 0, 0, 0, 255},
        {0, rgb(128, 128, 128), 256, 0, 0, 0, 127},
        {1, rgb(0, 0, 0), 256, 255, 255, 255, 0},
        {1, rgb(10, 20, 30), 256, 245, 235, 225, 0},
        {2, rgb(10, 20, 30), 256, 10, 20, 30, 0},
        {4, rgb(10, 20, 30), 256, 10, 20, 30, 0},
        {3, rgb(0, 0, 0), 256, 0, 0, 0, 255},
        {3, rgb(255, 255, 255), 256, 0, 0, 0, 0},
        {3, rgb(55, 105, 205), 256, 150, 100, 0, 50},
        // Another highest index scales each level: 16 x 255 / 255 and 16 x 127 / 255.
        {0, rgb(0, 0, 0), 16, 0, 0, 0, 16},
        {0, rgb(128, 128, 128), 16, 0, 0, 0, 7},
        {2, rgb(255, 128, 0), 16, 16, 8, 0, 0},
        // An unknown type leaves the levels as they were.
        {7, rgb(1, 2, 3), 256, -5, -6, -7, -8},
    };
    for (const Case& c : cases) {
        // Set afresh for each case to values no split gives, so a level left unwritten shows up.
        int lc = -5, lm = -6, ly = -7, lk = -8;
        swr_rgb_to_cmyk_levels(c.type, c.colour, c.highest, &lc, &lm, &ly, &lk);
        EXPECT_EQ(lc, c.c) << "type " << c.type << " colour " << std::hex << c.colour;
        EXPECT_EQ(lm, c.m) << "type " << c.type << " colour " << std::hex << c.colour;
        EXPECT_EQ(ly, c.y) << "type " << c.type << " colour " << std::hex << c.colour;
        EXPECT_EQ(lk, c.k) << "type " << c.type << " colour " << std::hex << c.colour;
    }
}

}  // namespace
