/*
 * Draws small pages through the raster calls and checks the pixels, log lines and page state they
 * leave. Each page comes from draw, which takes colour type, model, height, width and a banded
 * flag, runs a callback of drawing calls and hands back a PageImage of 32-bit pixels or 16-bit
 * planes. On a banded page the calls are recorded and replayed for each band of 16 rows, so
 * several tests run one script both ways and expect equal images. Page state is read inside the
 * callback, while the page is still open. Log checks share one global pointer, so only one
 * LogCapture may live at a time. The last test needs no page and works on the shared work arrays
 * and the memory counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "draw_page.h"
#include "raster/swr_cell.h"
#include "raster/swr_fill.h"
#include "raster/swr_spans.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_display_list {

namespace {

using drawtest::draw;
using drawtest::PageImage;
using drawtest::rgb;

// Points at the lines of the LogCapture now alive, null when there is none. The hook is a plain
// function with no state of its own, so it finds its destination here.
std::vector<std::string>* g_log = nullptr;

// Stores the level in decimal, one space, then the text, so a message of level 100 starts with
// "100 ". Tests rely on that prefix to check the level.
int keep_log(int level, const char* text) {
    if (g_log) g_log->push_back(std::to_string(level) + " " + text);
    return 0;
}

// Collects log lines for the life of the object. The global holds the address of this object's own
// vector, so the object must stay in place. A second capture inside its scope would take over the
// lines and, on ending, remove the hook for both.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The destination is set before the hook goes in, and the destructor removes the hook
        // before clearing the pointer, so the hook is installed only while the pointer is valid.
        g_log = &lines;
        log_set_hook(keep_log);
    }
    ~LogCapture() {
        log_set_hook(nullptr);
        g_log = nullptr;
    }
    // Counts lines that contain the text, not occurrences: a line holding it twice adds one.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

// Fills the pixels of rows r0..r1 and columns c0..c1: an area takes the
// pixels whose centres (half a pixel down and across from their row and
// column) lie inside it, so the polygon runs to row r1 + 1 and column c1 + 1.
void rect(std::int32_t r0, std::int32_t c0, std::int32_t r1, std::int32_t c1) {
    // The corners run round the rectangle: rect(2, 3, 5, 20) gives rows 2, 6, 6, 2 and columns 3,
    // 3, 21, 21, which fills 4 rows of 18 pixels.
    const std::int32_t rows[4] = {r0, r1 + 1, r1 + 1, r0}, cols[4] = {c0, c0, c1 + 1, c1 + 1};
    swr_draw_polygon(4, rows, cols);
}

// Rows and columns pair by index and the count comes from rows alone, so cols must be at least as
// long.
void poly(std::vector<std::int32_t> rows, std::vector<std::int32_t> cols) {
    swr_draw_polygon(static_cast<std::int32_t>(rows.size()), rows.data(), cols.data());
}

// One script of every primitive and attribute the display list carries.
void mixed_script(int width) {
    drawtest::define_dither_patterns();
    // The row numbers in this script assume a page of 100 rows, while the columns scale with the
    // width. The narrowest page used is 12 wide, where w is 11.
    const std::int32_t w = width - 1;
    swr_set_fill_color(rgb(200, 30, 90));
    poly({2, 60, 35}, {1, w / 3, w});
    poly({5, 95, 95, 50, 5}, {w, w - 4, 0, w / 2, 3});  // crosses several band borders
    // Each rectangle is 7 rows high and starts 5 rows below the last, so neighbours share 2 rows
    // and the mode has earlier ink to work on: mode 0 takes rows 3 to 9, mode 1 rows 8 to 14, mode
    // 17 rows 88 to 94. At width 12 the right edge stays at column 5 or beyond and the left edge
    // at 4 or less, so no rectangle is empty.
    for (int mode = 0; mode <= 17; ++mode) {
        swr_set_draw_mode(mode, 10 + 5 * mode);
        swr_set_fill_color(rgb(17 * mode, 255 - 9 * mode, 60 + mode));
        rect(3 + 5 * mode, mode % 5, 9 + 5 * mode, w - mode % 7);
    }
    swr_set_draw_mode(3, 100);
    // A clip rectangle, then the whole page again.
    swr_set_clip_rectangle(10, 3, 70, w - 3);
    swr_set_fill_color(rgb(0, 0, 0));
    // The triangle spans the whole height, so the clip has to cut it at rows 10 and 70, both
    // inside a band and not on a border.
    poly({0, 99, 99}, {0, 0, w});
    swr_set_clip_rectangle(0, 0, 99, w);
    // A polygon set with a hole.
    {
        // Two closed contours share the arrays, each repeating its first point. The ends are
        // indices of last points: 0 to 4 is the outer ring, 5 to 9 the hole.
        const std::int32_t rows[10] = {40, 40, 90, 90, 40, 50, 50, 80, 80, 50};
        const std::int32_t cols[10] = {0, w, w, 0, 0, 4, w - 4, w - 4, 4, 4};
        const std::int32_t ends[2] = {4, 9};
        swr_set_fill_color(rgb(90, 200, 250));
        swr_polygon_fill(rows, cols, ends, 2);
    }
    // Protection: a clip region and a shield inside it, a drop and a rebuild.
    {
        const std::int32_t sizes[1] = {4};
        const std::int32_t clip[8] = {20, 0, 20, w - 2, 85, w - 2, 85, 0};
        const std::int32_t shield[8] = {30, 5, 30, 12, 60, 12, 60, 5};
        // The first argument picks the action: 2 sets a clip region, 3 a shield, 1 removes. The
        // second is the region's index. Vertices are row, column pairs, and sizes holds the vertex
        // count of each contour.
        swr_set_protection_region(2, 0, 1, sizes, clip);
        swr_set_protection_region(3, 1, 1, sizes, shield);
        swr_set_fill_color(rgb(255, 255, 0));
        rect(0, 0, 99, w);
        // Index -1 drops the mask but not the regions behind it, so the next fill is unprotected.
        // Removing region 0 afterwards rebuilds the mask from the shield that is left.
        swr_set_protection_region(1, -1, 0, nullptr, nullptr);  // the mask goes
        swr_set_fill_color(rgb(128, 128, 128));
        rect(90, 0, 99, w / 2);
        swr_set_protection_region(1, 0, 0, nullptr, nullptr);  // clip region off: the shield stays
        swr_set_fill_color(rgb(0, 128, 255));
        rect(25, 0, 65, w);
        swr_set_protection_region(1, 1, 0, nullptr, nullptr);
    }
    // A user pattern.
    {
        const std::uint16_t rows2[2] = {0x8000, 0x4000};
        swr_define_pattern(5, 2, 2, rows2);
    }
    // Traces in the four orientations, one colour a sample and two colours.
    {
        const std::int32_t amp[8] = {0, 3, 6, -4, -7, 2, 5, -1};
        // A colour of -1 leaves its sample undrawn, so samples 2 and 7 make gaps in the traces
        // coloured by sample.
        const std::int32_t colours[8] = {rgb(255, 0, 0), rgb(0, 255, 0),   -1,           rgb(0, 0, 255),
                                         rgb(9, 9, 9),   rgb(200, 100, 0), rgb(1, 2, 3), -1};
        for (int o = 0; o < 4; ++o) {
            const bool along_rows = o == 0 || o == 2;
            // Orientations 0 and 2 run down the rows, where a spacing of 4.5 stretches 8 samples
            // over about 32 rows and so across band borders. Orientations 1 and 3 run across the
            // columns at 0.7, which packs samples closer than a pixel. The two-colour rule applies
            // from orientation 2 on.
            swr_draw_trace(0, 150, rgb(0, 0, 0), o >= 2, along_rows ? 10 + 20 * o : 12 + 20 * o,
                           along_rows ? w / 2 : 2, o % 2 ? 0.7f : 4.5f, o, 7, -7, 8, amp, colours);
        }
    }
    // Cell arrays: 32-bit cells, and indexed cells of a pixel each as a glyph's
    // (its columns running back, the transparent index 0 round soft edges),
    // across band borders.
    {
        std::uint32_t cells[12];
        for (int i = 0; i < 12; i++) cells[i] = static_cast<std::uint32_t>(rgb(20 * i, 255 - 20 * i, 128));
        swr_draw_cell_array(30, 1, 45, w - 2, 3, 4, 1, static_cast<std::int32_t>(cells[5]), 0, 0, 0, cells);
        const std::uint32_t palette[4] = {0xFFFFFF00u, static_cast<std::uint32_t>(rgb(0, 0, 0)),
                                          static_cast<std::uint32_t>(rgb(96, 96, 96)),
                                          static_cast<std::uint32_t>(rgb(200, 40, 40))};
        constexpr int kRows = 40, kCells = 11, kRowBytes = 12;
        // A row of 11 cells takes 12 bytes, so the last byte is padding and rows must be stepped
        // by kRowBytes, not kCells.
        unsigned char glyph[kRows * kRowBytes] = {};
        // Row 0 becomes 0 0 0 1 2 3 1 0 0 0 2, and the runs of zeros move one cell left with each
        // further row. The indices stay within the 4 palette entries.
        for (int r = 0; r < kRows; r++)
            for (int k = 0; k < kCells; k++)
                glyph[r * kRowBytes + k] =
                    static_cast<unsigned char>((r + k) % 7 < 3 ? 0 : 1 + (r * 3 + k) % 3);
        swr_set_draw_mode(6, 100);
        // The 40 rows from row 12 cross the borders at 16, 32 and 48. On the page 12 wide the 11
        // cells run from column 10 back to column 0.
        swr_draw_cell_indexed(12, w - 1, kRows, -kCells, kCells, kRows, 1,
                              static_cast<std::int32_t>(palette[0]), palette, 4, glyph);
        swr_set_draw_mode(3, 100);
    }
    // Attributes of the line writers and lines themselves are recorded and replayed too.
    const std::int32_t lengths[3] = {4, 2, 1};
    // The style must be defined before it is selected: choosing an index without a style leaves
    // the page's dash as it was.
    swr_define_dash_style(7, 3, lengths);
    swr_set_dash(7);
    swr_set_line_cap(1, 2);
    swr_set_line_join(0, 10);
    swr_set_aux_color(rgb(1, 1, 1), 0);
    swr_set_line_width(3);
    swr_set_line_color(rgb(5, 6, 7));
    const std::int32_t lr[3] = {1, 50, 98}, lc[3] = {1, w, 3};
    swr_draw_polylines(3, lr, lc);
    swr_set_dash(0);
    swr_set_fill_color(rgb(10, 250, 10));
    swr_set_draw_mode(7, 100);
    // This fill lies wholly in the short last band, rows 96 to 99, so the colour and mode set just
    // before must reach a band that few other shapes touch.
    poly({97, 99, 99}, {0, 0, w});
}

// Tells whether anything differs from a cleared page. 0xFFFFFF07 is the cleared 32-bit pixel.
// Plane words of all zeros or all ones count as blank, so a plane filled solid is not taken for
// ink.
bool any_ink(const PageImage& img) {
    for (std::uint32_t p : img.px)
        if (p != 0xFFFFFF07u) return true;
    for (const auto& plane : img.planes)
        for (std::uint16_t v : plane)
            if (v != 0 && v != 0xFFFF) return true;
    return false;
}

TEST(DisplayList, BandedPageEqualsTheSamePageInOneBand) {
    struct Case {
        int colour_type, model;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};
    // In 16-bit plane words, 40 pixels are two and a half and 12 are less than one, so both widths
    // have rows that end inside a word.
    for (int width : {40, 12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("colour type " + std::to_string(c.colour_type) + " model " +
                         std::to_string(c.model) + " width " + std::to_string(width));
            const PageImage one =
                draw(c.colour_type, c.model, 100, width, false, [&] { mixed_script(width); });
            const PageImage banded =
                draw(c.colour_type, c.model, 100, width, true, [&] { mixed_script(width); });
            // 100 rows make six bands of 16 and one of 4. Without these checks, and the one for
            // ink, the comparison would also pass for a page that was not split or for two blank
            // pages.
            ASSERT_EQ(one.bands, 1);
            ASSERT_EQ(banded.bands, 7);
            EXPECT_EQ(banded.rows.back(), 4);
            EXPECT_TRUE(any_ink(one));
            EXPECT_EQ(one.px, banded.px);
            for (int p = 0; p < 4; ++p) EXPECT_EQ(one.planes[p], banded.planes[p]) << "plane " << p;
        }
    }
}

// A fill of the page's cleared value is passed over while the band holds
// nothing else: whatever any primitive drew before it must still be covered.
TEST(DisplayList, AFillOverEverythingGivesThePageOfThatFillAlone) {
    const std::int32_t w = 39;
    const auto whole_page = [&](std::int32_t colour) {
        swr_set_fill_color(colour);
        rect(0, 0, 99, w);
    };
    // Each entry draws black with one primitive. A primitive that left its band looking empty
    // would let the closing white fill be passed over, and its ink would show in the result.
    const std::pair<const char*, std::function<void()>> inks[] = {
        {"polygon",
         [&] {
             poly({5, 95, 95}, {1, 3, w});
         }},
        {"thin line",
         [&] {
             const std::int32_t r[3] = {1, 50, 98}, c[3] = {1, w, 3};
             swr_draw_polylines(3, r, c);
         }},
        {"wide line",
         [&] {
             swr_set_line_width(5);
             const std::int32_t r[2] = {2, 97}, c[2] = {w - 2, 2};
             swr_draw_polylines(2, r, c);
         }},
        {"trace",
         [&] {
             const std::int32_t amp[4] = {0, 6, -5, 3};
             const std::int32_t colours[4] = {rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)};
             swr_draw_trace(0, 150, rgb(0, 0, 0), false, 30, w / 2, 4.5f, 0, 7, -7, 4, amp, colours);
         }},
        {"cells",
         [&] {
             std::uint32_t cells[4];
             for (std::uint32_t& c : cells) c = static_cast<std::uint32_t>(rgb(0, 0, 0));
             swr_draw_cell_array(30, 1, 45, w - 2, 2, 2, 1, -1, 0, 0, 0, cells);
         }},
        {"indexed cells",
         [&] {
             const std::uint32_t palette[2] = {0xFFFFFF00u, static_cast<std::uint32_t>(rgb(0, 0, 0))};
             unsigned char glyph[8 * 4];
             // Index 1 throughout means no cell uses the transparent entry, so all 32 are black.
             for (unsigned char& g : glyph) g = 1;
             swr_draw_cell_indexed(12, 3, 8, 4, 4, 8, 1, static_cast<std::int32_t>(palette[0]), palette, 2,
                                   glyph);
         }},
    };
    for (int ct : {0, 1, 2, 3}) {
        for (bool banded : {false, true}) {
            const PageImage alone = draw(ct, 1, 100, w + 1, banded, [&] {
                drawtest::define_dither_patterns();
                whole_page(rgb(255, 255, 255));
            });
            for (const auto& [what, ink] : inks) {
                SCOPED_TRACE(std::string(what) + ", colour type " + std::to_string(ct) +
                             (banded ? ", banded" : ", one band"));
                const PageImage over = draw(ct, 1, 100, w + 1, banded, [&] {
                    drawtest::define_dither_patterns();
                    whole_page(rgb(255, 255, 255));  // over nothing: nothing changes
                    swr_set_line_color(rgb(0, 0, 0));
                    swr_set_fill_color(rgb(0, 0, 0));
                    ink();
                    whole_page(rgb(255, 255, 255));
                });
                // The ink by itself, without either white fill. It must differ from the white page
                // in some plane, or the equality checked below would hold for a primitive that
                // draws nothing.
                const PageImage inked = draw(ct, 1, 100, w + 1, banded, [&] {
                    drawtest::define_dither_patterns();
                    swr_set_line_color(rgb(0, 0, 0));
                    swr_set_fill_color(rgb(0, 0, 0));
                    ink();
                });
                bool leaves_ink = false;  // the primitive draws something of its own
                for (int p = 0; p < 4; ++p) {
                    leaves_ink = leaves_ink || inked.planes[p] != alone.planes[p];
                    EXPECT_EQ(over.planes[p], alone.planes[p]) << "plane " << p;
                }
                EXPECT_TRUE(leaves_ink);
            }
        }
    }
}

// ---- Setters ----------------------------------------------------------------------

std::int64_t data_written() {
    // Read before and after a call, this shows whether the call added to the display list.
    return swr_recorded_bytes();
}

TEST(DisplayList, SettersKeepTheirRulesAndRecordOnlyRealChanges) {
    LogCapture log;
    draw(4, 0, 100, 10, true, [&] {
        struct Step {
            const char* what;
            std::function<void()> call;
            bool records;
        };
        const std::int32_t lengths[2] = {3, 1};
        const std::uint16_t pattern[2] = {0x8000, 0x4000};
        // The steps run in order and lean on one another: a "same" or "again" entry needs the one
        // before it, and the values checked after the loop result from the whole run. A repeated
        // or rejected setting must add no bytes. Setting the line width or the colours is expected
        // to add nothing by itself.
        const Step steps[] = {
            {"dash style", [&] { swr_define_dash_style(4, 2, lengths); }, true},
            {"same dash style", [&] { swr_define_dash_style(4, 2, lengths); }, false},
            {"dash 4", [] { EXPECT_EQ(swr_set_dash(4), 4); }, true},
            {"dash 4 again", [] { swr_set_dash(4); }, false},
            {"dash 5 undefined", [] { EXPECT_EQ(swr_set_dash(5), 5); }, false},
            {"dash 300", [] { EXPECT_EQ(swr_set_dash(300), -1); }, false},
            {"dash -2", [] { EXPECT_EQ(swr_set_dash(-2), -1); }, false},
            {"cap", [] { swr_set_line_cap(1, 1); }, true},
            {"same cap", [] { swr_set_line_cap(1, 1); }, false},
            {"cap 4", [] { swr_set_line_cap(4, 1); }, false},
            {"join", [] { swr_set_line_join(1, 7); }, true},
            {"same join", [] { swr_set_line_join(1, 7); }, false},
            {"join 3", [] { swr_set_line_join(3, 7); }, false},
            {"mode 17", [] { swr_set_draw_mode(17, 40); }, true},
            {"mode 17 other value", [] { swr_set_draw_mode(17, 90); }, false},
            {"aux", [] { swr_set_aux_color(5, 0); }, true},
            {"same aux", [] { swr_set_aux_color(5, 0); }, false},
            {"line width", [] { swr_set_line_width(0); }, false},
            {"colours", [] { swr_set_fill_color(7), swr_set_line_color(8); }, false},
            {"clip", [] { swr_set_clip_rectangle(0, 0, 5, 5); }, true},
            {"pattern", [&] { swr_define_pattern(3, 2, 2, pattern); }, true},
            {"pattern -1", [&] { swr_define_pattern(-1, 2, 2, pattern); }, false},
            {"pattern 257", [&] { swr_define_pattern(257, 2, 2, pattern); }, false},
            {"empty dash style", [] { swr_define_dash_style(9, 0, nullptr); }, false},
            {"dash style of a zero length",
             [] {
                 // One zero among the lengths is enough for the style to be refused and logged, as
                 // the empty style is. Together they make the two messages counted below.
                 const std::int32_t bad[2] = {2, 0};
                 swr_define_dash_style(9, 2, bad);
             },
             false},
        };
        for (const Step& s : steps) {
            const std::int64_t before = data_written();
            s.call();
            EXPECT_EQ(data_written() > before, s.records) << s.what;
        }
        // The value is 40 and not 90 because a call with the mode already in force leaves the
        // value alone. Width 0 was raised to 1, and dash 4 outlived the undefined 5 and both
        // out-of-range indices.
        EXPECT_EQ(swr_page.draw_mode_value, 40);
        EXPECT_EQ(swr_page.line_width, 1);
        EXPECT_EQ(swr_page.dash_index, 4);
    });
    EXPECT_EQ(log.count("Out of range line cap style value->ignored"), 1);
    EXPECT_EQ(log.count("Out of range line join"), 1);
    // The two are 300 and -2, which return -1. The undefined 5 returns its own number and logs no
    // such message.
    EXPECT_EQ(log.count("swr_set_dash: out of range"), 2);
    EXPECT_EQ(log.count("swr_define_pattern: out of range index = -1"), 1);
    EXPECT_EQ(log.count("swr_define_pattern: out of range index = 257"), 1);
    EXPECT_EQ(log.count("swr_define_dash_style"), 2);
    // A search from position 0 backwards can match only at the start, so this checks that each
    // message has level 100.
    for (const auto& l : log.lines) EXPECT_EQ(l.rfind("100 ", 0), 0u) << l;
}

TEST(DisplayList, SettersWhileDrawing) {
    draw(4, 0, 20, 10, false, [] {
        swr_set_line_width(0);
        EXPECT_EQ(swr_page.line_width, 1);
        // This field is kept one below the width in force: a request for 0 gives width 1 and 0
        // here, a request for 5 gives 4.
        EXPECT_EQ(swr_page.line_width_m1, 0);
        swr_set_line_width(5);
        EXPECT_EQ(swr_page.line_width_m1, 4);
        // The return value is the index asked for although no style 5 exists. Only dash_index
        // shows that the selection did not take place.
        EXPECT_EQ(swr_set_dash(5), 5);
        EXPECT_EQ(swr_page.dash_index, 0);
        // Modes end at 17, so 18 is ignored and the mode stays at 3, which the page started with.
        swr_set_draw_mode(18, 20);
        EXPECT_EQ(swr_page.draw_mode, 3);
        swr_set_draw_mode(17, 20);
        swr_set_draw_mode(17, 70);
        EXPECT_EQ(swr_page.draw_mode_value, 20);
        swr_set_line_join(2, 3.7);
        EXPECT_EQ(swr_page.miter_limit, 3.7f);  // not cut to a whole number
        // A 2 x 2 pattern, one pixel a row, shifted: even rows 0xAAAA, odd rows 0x5555.
        const std::uint16_t two[2] = {0x8000, 0x4000};
        // The arguments are index, rows, bits a row, then the rows with their bits at the top of
        // each word. The two bits 10 of 0x8000 repeat eight times to 0xAAAA, and 01 of 0x4000 to
        // 0x5555.
        ASSERT_EQ(swr_define_pattern(9, 2, 2, two), 0);
        for (int r = 0; r < 16; ++r)
            EXPECT_EQ(swr_page.pattern_table[9].tile[r], r % 2 ? 0x5555 : 0xAAAA) << r;
        // 4 and 8 bits widen and repeat every 4 and 8 rows; rows beyond 16 are not read.
        const std::uint16_t four[4] = {0x9000, 0x1000, 0, 0xF000};
        ASSERT_EQ(swr_define_pattern(10, 4, 4, four), 0);
        EXPECT_EQ(swr_page.pattern_table[10].tile[0], 0x9999);
        // Tile row 13 is pattern row 13 % 4 = 1, whose top four bits, 0001, repeat to 0x1111. Row
        // 15 takes pattern row 3 in the same way.
        EXPECT_EQ(swr_page.pattern_table[10].tile[13], 0x1111);
        EXPECT_EQ(swr_page.pattern_table[10].tile[15], 0xFFFF);
        const std::uint16_t sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // The call claims 40 rows but the array holds 16, so a reader that went by the claim would
        // run past its end.
        ASSERT_EQ(swr_define_pattern(11, 40, 16, sixteen), 0);
        EXPECT_EQ(swr_page.pattern_table[11].tile[15], 16);
        EXPECT_EQ(swr_page.pattern_highest, 11);
        // A pattern of fewer rows than its period leaves the missing rows empty.
        ASSERT_EQ(swr_define_pattern(12, 1, 8, four), 0);
        // One row of 8 bits: 0x90 is doubled to 0x9090. Row 1 is empty although four[1] holds
        // 0x1000, which shows that the array is not read beyond the rows claimed.
        EXPECT_EQ(swr_page.pattern_table[12].tile[0], 0x9090);
        EXPECT_EQ(swr_page.pattern_table[12].tile[1], 0);
    });
}

// ---- Fills through the page ---------------------------------------------------------

TEST(DisplayList, PlaneFillsByColourType) {
    // Colour type 3: black over a colour sets plane 0 and clears planes 1 to 3 under the span.
    PageImage img = draw(3, 1, 16, 32, false, [] {
        drawtest::define_dither_patterns();
        swr_set_fill_color(rgb(30, 90, 200));
        rect(0, 0, 15, 31);
        swr_set_fill_color(rgb(0, 0, 0));
        rect(2, 3, 5, 20);
    });
    for (int r = 2; r <= 5; ++r) {
        // Output byte order: the first byte of a row holds its leftmost 8 pixels.
        auto bit = [&](int p, int x) {
            // 32 pixels are two words a row, hence r * 2. Reading bytes keeps the host's word
            // order out of it: pixel 10 is in byte 1, shifted right by 5.
            const auto* bytes = reinterpret_cast<const unsigned char*>(img.planes[p].data() + r * 2);
            return (bytes[x / 8] >> (7 - x % 8)) & 1;
        };
        for (int x = 3; x <= 20; ++x) {
            EXPECT_EQ(bit(0, x), 1);
            for (int p = 1; p < 4; ++p) EXPECT_EQ(bit(p, x), 0) << p << " " << r << "," << x;
        }
    }
    // Colour type 0: 50 % grey writes pattern 127.
    img = draw(0, 1, 32, 16, false, [] {
        drawtest::define_dither_patterns();
        swr_set_fill_color(rgb(128, 128, 128));
        rect(0, 0, 31, 15);
    });
    const std::uint16_t* p127 = swr_dither_pattern(127);
    for (int r = 0; r < 32; ++r) {
        const std::uint16_t v = img.planes[0][r];
        // Swapping the bytes turns the stored output order, as a little-endian host loads it, into
        // a word with the leftmost pixel in the top bit, which is how the pattern holds it. The
        // pattern repeats every 16 rows, so page row 20 is compared with pattern row 4.
        EXPECT_EQ(static_cast<std::uint16_t>((v >> 8) | (v << 8)), p127[r % 16]) << r;
    }
}

TEST(DisplayList, ColourType3DarkColoursKeepTheirHue) {
    // Black's dots hide whatever lies under them: the colour inks take the
    // paper black leaves, so each fill's mean colour is its own.
    struct Case {
        unsigned r, g, b;
    } cases[] = {{46, 139, 87}, {148, 0, 211}, {128, 128, 128}, {90, 40, 20}, {0, 255, 255}};
    for (const Case& c : cases) {
        const PageImage img = draw(3, 1, 32, 32, false, [&c] {
            drawtest::define_dither_patterns();
            swr_set_fill_color(rgb(c.r, c.g, c.b));
            rect(0, 0, 31, 31);
        });
        const auto m = drawtest::mean_colour(img, 3, 32, 0, 31, 0, 31);
        const unsigned want[3] = {c.r, c.g, c.b};
        // The tolerance is just under 8 steps of 255: 46 / 255 is about 0.180, so means from 0.150
        // to 0.210 pass.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(m.c[k], want[k] / 255.0, 0.03) << c.r << "," << c.g << "," << c.b << " channel " << k;
    }
}

// ---- Protection regions ---------------------------------------------------------------

// Rows first..last of a 32-bit page as text ('#' ink), all rows by default.
std::string art32(const PageImage& img, int width, std::uint32_t ink, int first = 0, int last = -1) {
    // Each row adds width characters and a newline, so on a page 10 wide row r, column x is at r *
    // 11 + x. The height is worked out from the pixel count, so width must be the page's own. A
    // last row beyond the page is cut to it.
    std::string s;
    const int rows = static_cast<int>(img.px.size()) / width;
    if (last < 0) last = rows - 1;
    for (int r = first; r <= last && r < rows; ++r) {
        for (int x = 0; x < width; ++x)
            s += img.px[static_cast<std::size_t>(r) * width + x] == ink ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(DisplayList, ProtectionShieldWinsOverClipAndTheMaskComesBack) {
    // Regions across the border of rows 15 and 16 (a band border on the banded page).
    const std::int32_t sizes[1] = {4};
    // Region corners name pixels that belong to the region, unlike the far edges of a filled
    // polygon. Paint may fall on rows 14 to 17, columns 1 to 6; the shield then takes columns 3 to
    // 6 out of rows 15 and 16, leaving columns 1 and 2.
    const std::int32_t clip[8] = {14, 1, 14, 6, 17, 6, 17, 1};
    const std::int32_t shield[8] = {15, 3, 15, 8, 16, 8, 16, 3};
    const std::uint32_t ink = static_cast<std::uint32_t>(rgb(1, 2, 3));
    for (bool banded : {false, true}) {
        PageImage img = draw(4, 0, 40, 10, banded, [&] {
            swr_set_protection_region(2, 0, 1, sizes, clip);
            swr_set_protection_region(3, 1, 1, sizes, shield);
            swr_set_fill_color(rgb(1, 2, 3));
            rect(0, 0, 39, 9);
        });
        EXPECT_EQ(art32(img, 10, ink, 13, 18),
                  "..........\n"
                  ".######...\n"
                  ".##.......\n"
                  ".##.......\n"
                  ".######...\n"
                  "..........\n")
            << (banded ? "banded" : "one band");
        // The first ink is at row 14, column 1, so nothing was painted above the clip region.
        EXPECT_EQ(art32(img, 10, ink).find('#'), 14u * 11 + 1);
    }
    // A negative region with indicator 1 drops the mask; the next rebuild restores it.
    PageImage img = draw(4, 0, 6, 10, false, [&] {
        const std::int32_t clip0[8] = {1, 1, 1, 6, 4, 6, 4, 1};
        const std::int32_t shield0[8] = {2, 3, 2, 8, 3, 8, 3, 3};
        swr_set_protection_region(2, 0, 1, sizes, clip0);
        EXPECT_NE(swr_page.protect_mask, nullptr);
        // Clip region 0 is still held after this. Row 0 lies outside it and is painted in full
        // while there is no mask. Setting the shield later rebuilds the mask from both regions, so
        // the second fill is cut again and row 5 stays blank.
        swr_set_protection_region(1, -1, 0, nullptr, nullptr);
        EXPECT_EQ(swr_page.protect_mask, nullptr);
        swr_set_fill_color(rgb(1, 2, 3));
        rect(0, 0, 0, 9);
        EXPECT_EQ(swr_set_protection_region(3, -1, 0, nullptr, nullptr), -1);  // ignored
        EXPECT_EQ(swr_set_protection_region(3, 32, 1, sizes, shield0), -1);    // ignored
        swr_set_protection_region(3, 1, 1, sizes, shield0);
        rect(1, 0, 5, 9);
    });
    EXPECT_EQ(art32(img, 10, ink),
              "##########\n"
              ".######...\n"
              ".##.......\n"
              ".##.......\n"
              ".######...\n"
              "..........\n");
}

TEST(DisplayList, ProtectionMaskOnPlanesPerBand) {
    // A clip region across the border of two 16-row bands.
    const std::int32_t sizes[1] = {4};
    const std::int32_t clip[8] = {10, 2, 10, 5, 20, 5, 20, 2};
    for (bool banded : {false, true}) {
        PageImage img = draw(0, 1, 32, 16, banded, [&] {
            drawtest::define_dither_patterns();
            swr_set_protection_region(2, 3, 1, sizes, clip);
            swr_set_fill_color(rgb(0, 0, 0));
            rect(0, 0, 31, 15);
        });
        for (int r = 0; r < 32; ++r) {
            const std::uint16_t v = img.planes[0][r];
            // Columns 2 to 5 counted from the top bit are 0011 1100 0000 0000, or 0x3C00. Rows 10
            // to 20 lie on both sides of the border at 16, so each band must apply its own part of
            // the region.
            const std::uint16_t want = (r >= 10 && r <= 20) ? 0x3C00 : 0;
            EXPECT_EQ(static_cast<std::uint16_t>((v >> 8) | (v << 8)), want)
                << "row " << r << " banded " << banded;
        }
    }
}

TEST(DisplayList, DamagedProtectionRecordIsReportedAndPassedOver) {
    LogCapture log;
    const std::uint32_t ink = static_cast<std::uint32_t>(rgb(1, 2, 3));
    PageImage img = draw(4, 0, 20, 4, true, [&] {
        // Contour sizes that claim more vertices than the record holds.
        const std::int32_t bad[7] = {2, 0, 1, 9, 0, 0, 1};
        // The record goes straight into the list for bands 0 to the last, as 7 values of 4 bytes,
        // without passing through the setter. The 20 rows make two bands.
        swr_sav_dat(0, swr_page.band_count - 1, SWR_REC_PROTECT, 7, 4, bad);
        swr_set_fill_color(rgb(1, 2, 3));
        rect(0, 0, 19, 3);
    });
    EXPECT_EQ(log.count("swr_output_bands: data bust"), 2);  // once a band
    // The fill was recorded after the damaged record, so replay must carry on with the next record
    // in both bands.
    for (std::uint32_t p : img.px) EXPECT_EQ(p, ink);
}

// ---- Traces --------------------------------------------------------------------------

TEST(DisplayList, TraceRunsFromTheBaseline) {
    const std::uint32_t ink = static_cast<std::uint32_t>(rgb(9, 9, 9));
    const std::int32_t c = rgb(9, 9, 9);
    // Orientation 0: samples down the rows from row 1, amplitudes across the columns from column 4.
    {
        // Sample 0 paints row 1 from column 4 to 6 and sample 1 paints row 2 back to column 1: the
        // baseline pixel counts, so amplitude 2 covers 3 pixels. Amplitude 0 draws nothing, not
        // even that pixel, and colour -1 drops sample 3.
        const std::int32_t amp[4] = {2, -3, 0, 4};
        const std::int32_t colours[4] = {c, c, c, -1};
        PageImage img = draw(4, 0, 6, 10, false,
                             [&] { swr_draw_trace(0, 100, 0, 0, 1, 4, 1.0f, 0, 4, -3, 4, amp, colours); });
        EXPECT_EQ(art32(img, 10, ink),
                  "..........\n"
                  "....###...\n"
                  ".####.....\n"
                  "..........\n"
                  "..........\n"
                  "..........\n");
    }
    // All colours -1: nothing.
    {
        const std::int32_t amp[3] = {2, 3, 4};
        const std::int32_t none[3] = {-1, -1, -1};
        PageImage img = draw(4, 0, 6, 10, false, [&] {
            swr_draw_trace(0, 100, 0, 0, 0, 0, 1.0f, 0, 4, 2, 3, amp, none);
            swr_draw_trace(0, 100, 0, 1, 0, 0, 1.0f, 1, 4, 2, 3, amp, none);
        });
        EXPECT_EQ(art32(img, 10, ink).find('#'), std::string::npos);
    }
    // Spacing 2: the amplitudes between samples are interpolated; spacing 0.5: every other sample.
    {
        // The samples fall on rows 0, 2 and 4. Rows 1 and 3 lie halfway between 0 and 4 and get
        // amplitude 2, three pixels.
        const std::int32_t amp[3] = {0, 4, 0};
        const std::int32_t colours[3] = {c, c, c};
        PageImage img = draw(4, 0, 6, 10, false,
                             [&] { swr_draw_trace(0, 100, 0, 0, 0, 0, 2.0f, 0, 4, 0, 3, amp, colours); });
        EXPECT_EQ(art32(img, 10, ink),
                  "..........\n"
                  "###.......\n"
                  "#####.....\n"
                  "###.......\n"
                  "..........\n"
                  "..........\n");
        // Rows 0 to 2 take samples 0, 2 and 4 with amplitudes 1, 2 and 3. Row 3 would need sample
        // 6 and gets sample 5 instead, whose amplitude 7 covers eight pixels.
        const std::int32_t many[6] = {1, 5, 2, 6, 3, 7};
        const std::int32_t colours6[6] = {c, c, c, c, c, c};
        img = draw(4, 0, 6, 10, false,
                   [&] { swr_draw_trace(0, 100, 0, 0, 0, 0, 0.5f, 0, 7, 1, 6, many, colours6); });
        // Position 3 lies past the last sample (0.5 x 5 + 0.5 rounds up to 3): the last sample.
        EXPECT_EQ(art32(img, 10, ink),
                  "##........\n"
                  "###.......\n"
                  "####......\n"
                  "########..\n"
                  "..........\n"
                  "..........\n");
    }
}

TEST(DisplayList, TraceTwoColourRuleByOrientation) {
    const std::int32_t first = rgb(200, 0, 0), second = rgb(0, 0, 200);
    const std::int32_t amp[2] = {2, -2};
    const std::int32_t colours[2] = {first, second};
    // The colour of the positive sample and of the negative one, per orientation.
    struct Case {
        int orientation;
        // With the two-colour flag the first two entries of the colour array go by the sign of the
        // amplitude, and the pair swaps for orientations 1 and 2.
        std::int32_t positive, negative;
    } cases[] = {{0, first, second}, {1, second, first}, {2, second, first}, {3, first, second}};
    for (const Case& k : cases) {
        const bool along_rows = k.orientation == 0 || k.orientation == 2;
        PageImage img = draw(4, 0, 10, 10, false, [&] {
            swr_draw_trace(0, 100, 0, 1, along_rows ? 0 : 5, along_rows ? 5 : 0, 1.0f, k.orientation, 2, -2,
                           2, amp, colours);
        });
        // Sample 0 (+2) lies at position 0 of the sample axis, sample 1 (-2) at position 1.
        const std::size_t pos = along_rows ? 0 * 10 + 7 : 7 * 10 + 0;
        // The baseline is at 5, so the tips lie at 7 and 3, clear of the pixels where both traces
        // start. Orientation 0 has the negative tip in row 1, column 3, and orientation 1 in row
        // 3, column 1.
        const std::size_t neg = along_rows ? 1 * 10 + 3 : 3 * 10 + 1;
        EXPECT_EQ(img.px[pos], static_cast<std::uint32_t>(k.positive)) << "orientation " << k.orientation;
        EXPECT_EQ(img.px[neg], static_cast<std::uint32_t>(k.negative)) << "orientation " << k.orientation;
    }
}

TEST(DisplayList, TraceOfUnusableSpacingIsNotDrawn) {
    LogCapture log;
    const std::int32_t amp[2] = {3, 3};
    const std::int32_t colours[2] = {rgb(1, 1, 1), rgb(1, 1, 1)};
    PageImage img = draw(4, 0, 6, 10, false, [&] {
        EXPECT_EQ(swr_draw_trace(0, 100, 0, 0, 0, 0, 0.0f, 0, 3, 3, 2, amp, colours), -1);
        EXPECT_EQ(swr_draw_trace(0, 100, 0, 0, 0, 0, -1.0f, 0, 3, 3, 2, amp, colours), -1);
        // Infinity is greater than zero and NaN compares false with any number, so a test for
        // spacing <= 0 would let both through.
        EXPECT_EQ(swr_draw_trace(0, 100, 0, 0, 0, 0, std::numeric_limits<float>::infinity(), 0, 3, 3, 2, amp,
                                 colours),
                  -1);
        EXPECT_EQ(swr_draw_trace(0, 100, 0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 3, 3, 2, amp,
                                 colours),
                  -1);
    });
    EXPECT_EQ(log.count("swr_draw_trace: sample spacing"), 4);
    for (const auto& l : log.lines) EXPECT_EQ(l.rfind("100 ", 0), 0u) << l;
    for (std::uint32_t p : img.px) EXPECT_EQ(p, 0xFFFFFF07u);
}

// ---- Work point arrays ----------------------------------------------------------------

TEST(DisplayList, WorkPointArraysGrowInStepsOf250) {
    // Growth goes to the next multiple of 250 above the request, even when the request is a
    // multiple itself: 10 gives 250, 251 gives 500, 5000 gives 5250. A request that already fits,
    // such as 250 here, changes nothing.
    ASSERT_EQ(swr_mem_chk_wva(10), 0);
    EXPECT_EQ(swr_wva_capacity, 250);
    ASSERT_EQ(swr_mem_chk_wva(250), 0);
    EXPECT_EQ(swr_wva_capacity, 250);
    // The last element of the old size, in the third array, shows that growing keeps the contents.
    swr_wva[2][249] = 7;
    ASSERT_EQ(swr_mem_chk_wva(251), 0);
    EXPECT_EQ(swr_wva_capacity, 500);
    EXPECT_EQ(swr_wva[2][249], 7);
    // A negative count frees the arrays. This comes before live is read, so live counts the blocks
    // without them and serves for both comparisons below.
    swr_mem_chk_wva(-1);
    EXPECT_EQ(swr_wva_capacity, 0);
    EXPECT_EQ(swr_wva[0], nullptr);
    // The second of the three arrays cannot be had: the first is given back.
    const std::size_t live = Dara_mem_stats().live_blocks;
    // Lets one allocation through and fails the next. The call with two zeros turns this off
    // again, and must come before the request that is expected to succeed.
    Dara_mem_fail_after(1, 1);
    EXPECT_EQ(swr_mem_chk_wva(5000), -1);
    Dara_mem_fail_after(0, 0);
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
    EXPECT_EQ(swr_wva_capacity, 0);
    ASSERT_EQ(swr_mem_chk_wva(5000), 0);
    EXPECT_EQ(swr_wva_capacity, 5250);
    swr_mem_chk_wva_reset();
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
}

}  // namespace

}  // namespace test_display_list
