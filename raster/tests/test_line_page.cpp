// The line writers on a renderer page: a page of lines drawn at once equals the
// same page recorded and replayed in 16-row bands, byte for byte, in the 32-bit
// and the plane model; drawing modes, gaps, work-list failures and hostile
// sizes.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_display_list.h"
#include "raster/swr_dither.h"
#include "raster/swr_lines.h"
#include "raster/swr_open.h"
#include "raster/swr_records.h"
#include "raster/swr_state.h"

namespace {

struct Page {
    std::vector<std::uint32_t> px;
    std::vector<std::uint16_t> planes[4];
    int bands = 0;
    int width = 0;
    std::uint32_t at(int r, int c) const { return px[static_cast<std::size_t>(r) * width + c]; }
};

Page* g_page = nullptr;
int g_calls = 0;

int collect(void* context) {
    auto* ctx = static_cast<swr_output_ctx*>(context);
    const swr_band_desc& d = *ctx->desc;
    if (d.band_count != 0 && g_calls++ == 0) return DARA_CB_DRAW;
    Page& p = *g_page;
    p.bands++;
    if (d.band32)
        p.px.insert(p.px.end(), d.band32, d.band32 + static_cast<std::size_t>(d.rows) * d.page_width);
    for (int k = 0; k < 4; ++k)
        if (d.planes[k])
            p.planes[k].insert(p.planes[k].end(), d.planes[k],
                               d.planes[k] + static_cast<std::size_t>(d.rows) * d.words_per_row);
    return 0;
}

std::string temp_folder() {
    const char* base = std::getenv("LUMBREL_TEST_TMP");
    std::filesystem::path p = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(p);
    return p.string();
}

Page draw(int colour_type, int raster_model, int rows, int width, bool banded,
          const std::function<void()>& script) {
    Page img;
    img.width = width;
    g_page = &img;
    g_calls = 0;
    if (banded) {
        const std::int64_t wpr = (width + 15) / 16;
        swr_set_band_budget(static_cast<std::int64_t>(width) * 4 * 16,
                            wpr * 2 * (colour_type == 0 ? 1 : 4) * 16);
    }
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.format = 1;
    m.res_across = 300;
    m.res_along = 300;
    m.max_width = 20000;
    m.max_length = 200000;
    m.colour_type = colour_type;
    m.raster_model = raster_model;
    const unsigned char background[4] = {7, 0, 0, 0};
    EXPECT_EQ(swr_open(temp_folder().c_str(), rows, width, &m, background), 0);
    EXPECT_EQ(swr_page.band_count != 0, banded);
    if (raster_model == 1)
        for (int k = 0; k < SWR_DITHER_PATTERNS; ++k) swr_define_pattern(k, 16, 16, swr_dither_pattern(k));
    script();
    callBacks cb{};
    cb.rasterOutput = collect;
    swr_close(&m, &cb, nullptr);
    swr_set_band_budget(0, 0);
    g_page = nullptr;
    return img;
}

std::int32_t rgb(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::int32_t>((r << 24) | (g << 16) | (b << 8));
}

void polyline(std::vector<std::int32_t> rows, std::vector<std::int32_t> cols) {
    swr_draw_polylines(static_cast<std::int32_t>(rows.size()), rows.data(), cols.data());
}

// The dash styles the raster device defines (1, 10, 11, 12) and a user style.
void define_dash_styles() {
    const std::int32_t style1[] = {4, 4};
    const std::int32_t style10[] = {16, 8, 4, 8};
    const std::int32_t style11[] = {4, 8};
    const std::int32_t style12[] = {8, 8, 4, 8, 4, 8};
    const std::int32_t user[] = {7, 3, 1, 3};
    swr_define_dash_style(1, 2, style1);
    swr_define_dash_style(10, 4, style10);
    swr_define_dash_style(11, 2, style11);
    swr_define_dash_style(12, 6, style12);
    swr_define_dash_style(200, 4, user);
}

// A page of every kind of line the raster device sends.
void page_of_lines() {
    define_dash_styles();
    // Width 1, solid: diagonals, steep and shallow lines, straight runs.
    swr_set_line_color(rgb(0, 0, 0));
    for (int i = 0; i < 30; ++i) polyline({3 + i * 7, 190 - i * 5, 100}, {2, 40 + i * 9, 299 - i});
    polyline({5, 5, 195, 195, 5}, {5, 290, 290, 5, 5});
    // Width 1, dashed, styles fitted and not, gaps drawn and transparent.
    int dashes[] = {1, 10, 11, 12, 200};
    for (int i = 0; i < 5; ++i) {
        swr_set_dash(dashes[i]);
        swr_set_aux_color(rgb(0, 200, 0), i % 2);
        swr_set_line_color(rgb(200, 0, i * 40));
        polyline({10 + i * 3, 150 - i * 20, 197, 20}, {20 + i * 11, 37 + i * 30, 250 - i * 7, 280});
    }
    // Widths 2 and 3, solid and dashed, the four caps, dash cap 2.
    for (int i = 0; i < 8; ++i) {
        swr_set_line_width(2 + i % 2);
        swr_set_dash(i < 4 ? 0 : dashes[i % 5]);
        swr_set_line_cap(i % 4, i >= 6 ? 2 : 0);
        swr_set_aux_color(rgb(0, 0, 250), i % 2);
        swr_set_line_color(rgb(10 * i, 100, 50));
        polyline({17 + i * 21, 60 + i * 13, 180 - i * 3}, {33, 140 + i * 5, 60 + i * 25});
    }
    // Wide lines: widths 4 to 12, the three joins, four caps, miter limits.
    swr_set_dash(0);
    for (int i = 0; i < 12; ++i) {
        swr_set_line_width(4 + i % 9);
        swr_set_line_cap(i % 4, 0);
        swr_set_line_join(i % 3, i % 3 == 0 ? 4 + i : 0);
        swr_set_line_color(rgb(250, 20 * i, 0));
        polyline({20 + i * 14, 35 + i * 9, 22 + i * 14, 150, 20 + i * 14},
                 {150 + i * 5, 200, 250 - i * 2, 180 + i, 150 + i * 5});
    }
    // A dashed wide line and a tight loop.
    swr_set_line_width(9);
    swr_set_dash(10);
    polyline({120, 190, 121}, {10, 150, 290});
    swr_set_dash(0);
    swr_set_line_width(10);
    polyline({100, 100, 130, 130, 85}, {30, 80, 80, 60, 60});
}

// The pages hold the same pixels and planes, and the first at least `drawn`
// pixels that are not the background.
void expect_same_pages(const Page& once, const Page& banded, std::size_t drawn) {
    ASSERT_EQ(once.px.size(), banded.px.size());
    std::size_t differ = 0, inked = 0;
    for (std::size_t i = 0; i < once.px.size(); ++i) {
        differ += once.px[i] != banded.px[i];
        inked += once.px[i] != 0xFFFFFF07u;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GE(inked, drawn);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(once.planes[k] == banded.planes[k]) << "plane " << k;
}

// The script's page of 200 x 300 in 13 bands of 16 rows is the page drawn at
// once, in 32-bit colour (with at least `drawn` pixels drawn) and on bit planes.
void expect_banded_page_drawn_at_once(const std::function<void()>& script, std::size_t drawn) {
    struct Mode {
        int colour_type, raster_model;
    };
    for (Mode m : {Mode{4, 0}, Mode{3, 1}, Mode{0, 1}}) {
        SCOPED_TRACE("colour type " + std::to_string(m.colour_type));
        Page once = draw(m.colour_type, m.raster_model, 200, 300, false, script);
        Page banded = draw(m.colour_type, m.raster_model, 200, 300, true, script);
        EXPECT_EQ(banded.bands, 13);
        expect_same_pages(once, banded, m.raster_model == 0 ? drawn : 0);
    }
}

TEST(SwrLinePage, EveryBandStartsWithTheLineAttributesOfThePage) {
    // Butt caps and bevel joins set first on a fresh page: the setters must see
    // the same starting values whether the page is drawn at once or in bands,
    // else the first setting is not recorded and later bands draw round caps.
    auto script = [] {
        swr_set_line_cap(0, 0);
        swr_set_line_join(1, 0);
        swr_set_line_width(9);
        swr_set_line_color(rgb(0, 0, 0));
        polyline({20, 180, 20}, {30, 150, 270});
    };
    Page once = draw(4, 0, 200, 300, false, script);
    Page banded = draw(4, 0, 200, 300, true, script);
    ASSERT_EQ(once.px.size(), banded.px.size());
    EXPECT_TRUE(once.px == banded.px);
}

TEST(SwrLinePage, BandedPageEqualsThePageDrawnAtOnce) {
    expect_banded_page_drawn_at_once(page_of_lines, 10000);
}

// The mitre of a sharp turn reaches the miter length beyond the line's points
// (here eight half widths), into bands that neither the points nor the width
// reach: those bands draw their part of it too. Spikes of widths 4 to 20
// pointing up and down, their tips on and about the band borders, each line
// of few points (made again in each band that draws it).
TEST(SwrLinePage, MitresBeyondTheWidthInBandsGiveThePageDrawnAtOnce) {
    auto script = [] {
        swr_set_line_join(0, 12);
        swr_set_line_color(rgb(0, 0, 0));
        for (int i = 0; i < 9; ++i) {
            swr_set_line_width(4 + 2 * i);
            swr_set_line_cap(i % 4, 0);
            const int tip = 70 + 3 * i, c = 12 + 32 * i;
            polyline({tip + 40, tip, tip + 40}, {c, c + 5, c + 10});
            polyline({tip + 60, tip + 100, tip + 60}, {c + 4, c + 9, c + 14});
        }
    };
    // The tips' mitres do reach far beyond the width: rows above the highest
    // point by more than the widest width are inked.
    Page once = draw(4, 0, 200, 300, false, script);
    std::size_t beyond = 0;
    for (int row = 0; row < 70 - 20; ++row)
        for (int col = 0; col < once.width; ++col) beyond += once.at(row, col) != 0xFFFFFF07u;
    EXPECT_GT(beyond, 20u);
    expect_banded_page_drawn_at_once(script, 1000);
}

// Long wide lines (300 points and more: the first ones made ready once and
// kept, the others made again in each band) that wander off the page and back,
// turn sharply, cross and close on themselves, in every join and cap: each band
// makes only the runs of a line that can reach the page, and the banded page
// is the page drawn at once, whether or not a line is kept in one and not in
// the other, and whether its outline is kept or made band by band.
TEST(SwrLinePage, LongLinesInBandsGiveThePageDrawnAtOnce) {
    auto script = [] {
        std::uint32_t seed = 7;
        auto next = [&seed](int n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
        };
        for (int i = 0; i < 24; ++i) {
            swr_set_line_width(4 + i % 17);
            swr_set_line_cap(i % 4, 0);
            swr_set_line_join(i % 3, i % 3 == 0 ? 3 + i % 5 : 0);
            swr_set_line_color(rgb(20 * (i % 12), 100 + i, 250 - 9 * i));
            std::vector<std::int32_t> r, c;
            // Every other line dense (steps of a pixel or two, drifting), of
            // thousands of points: smoothed, and cleaned of close points.
            const bool dense = i % 2 == 0;
            const int step = dense ? 3 : 41;
            int y = next(200), x = next(300);
            for (int k = 0; k < (dense ? 3000 : 300) + 10 * i; ++k) {
                const int drift = dense ? (k / 200 % 2 ? 1 : -1) * next(2) : 0;
                y = std::clamp(y + next(step) - step / 2, -150, 350);
                x = std::clamp(x + next(step) - step / 2 + drift, -150, 450);
                r.push_back(y);
                c.push_back(x);
            }
            if (i % 4 == 1) {
                r.push_back(r[0]);
                c.push_back(c[0]);
            }
            polyline(r, c);
        }
    };
    Page once = draw(4, 0, 200, 300, false, script);
    // With the outlines of the kept lines kept, and (as when they find no
    // room) made band by band, each band the runs that reach it.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "outlines kept" : "outlines made band by band");
        swr_outline_keep(keep);
        Page banded = draw(4, 0, 200, 300, true, script);
        swr_outline_keep(true);
        EXPECT_EQ(banded.bands, 13);
        expect_same_pages(once, banded, 20000);
    }
}

// Long thin lines (widths 1 to 3, and dashed ones) on a banded page go to each
// band as the runs of their segments that reach it: lines crossing every band,
// many points within one band, points on the band borders (rows 15/16 ...),
// lines off the page and back under a clip rectangle, each cap (projecting,
// triangle, butt, round, every dash end capped or not), dash styles running on
// across the runs (fitted to the whole line, per segment, gaps drawn), XOR
// and a blending mode (each line's union written once), long lines one after
// another in one colour (their runs share a band's record) with a short line,
// a colour change and a setting between them. The banded page is the page
// drawn at once.
void long_thin_lines() {
    define_dash_styles();
    const int dashes[] = {0, 1, 10, 11, 12, 200};
    swr_set_clip_rectangle(3, 2, 190, 290);
    for (int i = 0; i < 24; ++i) {
        const int width = 1 + i % 3;
        swr_set_line_width(width);
        swr_set_dash(dashes[i % 6]);
        swr_set_line_cap(i / 3 % 4, i % 5 == 0 ? 2 : 0);
        swr_set_aux_color(rgb(0, 150, 250), i % 4 == 1 ? 0 : 1);
        swr_set_draw_mode(i % 8 == 7 ? 6 : (i % 8 == 5 ? 17 : 3), 40);
        swr_set_line_color(rgb(30 * (i % 8), 200 - 5 * i, 60 + 7 * i));
        std::vector<std::int32_t> r, c;
        const int kind = i % 4;
        for (int k = 0; k < 600 + 13 * i; ++k) {
            if (kind == 0) {
                // Sweeps down and up the whole page and beyond it.
                r.push_back(100 + static_cast<int>(std::lround(130 * std::sin(k * 0.05 + i))));
                c.push_back(5 + (k * 290) / (600 + 13 * i));
            } else if (kind == 1) {
                // Many points within one band, then down the page.
                r.push_back(k < 400 ? 34 + (k * 7 + i) % 11 : 44 + (k - 400) * 3 % 150);
                c.push_back(10 + (k * 37) % 280);
            } else if (kind == 2) {
                // Points on the band borders.
                r.push_back(16 * (1 + k % 11) - (k / 11 % 2));
                c.push_back(20 + (k * 3) % 260);
            } else {
                // Off the page and back, short steps.
                r.push_back(-40 + (k * 7) % 280);
                c.push_back(150 + static_cast<int>(std::lround(140 * std::cos(k * 0.02))));
            }
        }
        polyline(r, c);
        // The next of the same colour and width follows on (one record a band).
        if (i % 6 == 2) polyline(c, r);
        if (i % 6 == 4) polyline({10, 180}, {5, 290});
    }
}

TEST(SwrLinePage, LongThinLinesInBandsGiveThePageDrawnAtOnce) {
    expect_banded_page_drawn_at_once(long_thin_lines, 20000);
}

// Segments of widths 2 and 3 (and of dashed lines of any width) that reach a
// few bands below the band that draws them first are made there once, whole,
// and their spans of the later bands' rows carried to those bands. With the
// carrying on, off, or stopped partway through the page (its room used up),
// the banded page is the page drawn at once: steep segments of up to 400 rows
// (those past 128 rows made by each band), a clip rectangle whose first and
// last rows fall inside bands, every cap, dashes with their gaps drawn, XOR,
// lines of one pen sharing a band's record (their unions written as one in
// the copy mode).
TEST(SwrLinePage, SegmentsCarriedToLaterBandsGiveThePageDrawnAtOnce) {
    auto script = [] {
        define_dash_styles();
        const int dashes[] = {0, 0, 1, 10, 11, 200};
        swr_set_clip_rectangle(37, 4, 541, 292);
        for (int i = 0; i < 12; ++i) {
            swr_set_line_width(i % 6 == 5 ? 7 : 2 + i % 2);
            swr_set_dash(dashes[i % 6]);
            swr_set_line_cap(i % 4, i % 5 == 0 ? 2 : 0);
            swr_set_aux_color(rgb(0, 150, 250), i % 3 == 1 ? 0 : 1);
            swr_set_draw_mode(i % 4 == 3 ? 6 : 3, 0);
            if (i % 3 != 2) swr_set_line_color(rgb(25 * i, 180 - 9 * i, 40 + 11 * i));
            std::vector<std::int32_t> r, c;
            int row = 20 + 41 * i;
            for (int k = 0; k < 300 + 17 * i; ++k) {
                // Steps of a few rows to hundreds, down and up, past the page.
                const int step = (k * 7 + i) % 13 == 0 ? 400 : 3 + (k * 11 + 5 * i) % 57;
                row += (k / 3 + i) % 2 ? step : -step;
                if (row < -60) row += 500;
                if (row > 660) row -= 500;
                r.push_back(row);
                c.push_back(6 + (k * 283) / (300 + 17 * i) + (k % 3) * 2);
            }
            polyline(r, c);
            // The next line of the same pen shares the band records (in XOR too).
            if (i % 3 == 0) {
                for (auto& v : r) v += 7;
                polyline(r, c);
            }
        }
    };
    Page once = draw(4, 0, 600, 300, false, script);
    for (std::int64_t limit : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{40}, std::int64_t{30000}}) {
        SCOPED_TRACE("carried spans at most " + std::to_string(limit));
        swr_thin_line_carry_limit(limit);
        Page banded = draw(4, 0, 600, 300, true, script);
        const SwrCarriedCount carried = swr_thin_line_carried();
        swr_thin_line_carry_limit(-1);
        EXPECT_EQ(banded.bands, 38);
        expect_same_pages(once, banded, 20000);
        // Carried throughout, never, or some and then stopped; under a limit
        // the page never reaches, the stores' room stays within it (those
        // emptied give back what is over their share).
        if (limit < 0 || limit > 1000) {
            EXPECT_GT(carried.kept_in_all, 1000);
        } else if (limit == 0) {
            EXPECT_EQ(carried.kept_in_all, 0);
        } else {
            EXPECT_GT(carried.kept_in_all, 0);
        }
        EXPECT_EQ(carried.limit_stops, limit > 0 && limit < 1000 ? 1 : 0);
        if (limit > 1000) {
            EXPECT_LE(carried.most_room, limit);
        }
    }
}

// A band of a banded page reads only its share of a long thin line: the
// points its records hand over, for every band together, are a small
// multiple of the line's (each segment reaches a few bands), not the line
// once for each band it crosses.
TEST(SwrLinePage, EachBandReadsItsShareOfALongThinLine) {
    static std::int64_t words = 0;
    words = 0;
    static swr_record_fn whole_row = nullptr, runs_row = nullptr;
    whole_row = swr_set_record_handler(SWR_REC_POLYLINE, [](const swr_record* r) {
        words += r->word_count;
        return whole_row(r);
    });
    runs_row = swr_set_record_handler(SWR_REC_POLYLINE_RUNS, [](const swr_record* r) {
        words += r->word_count;
        return runs_row(r);
    });
    std::vector<std::int32_t> rows, cols;
    for (int k = 0; k < 20000; ++k) {
        rows.push_back(100 + static_cast<int>(std::lround(95 * std::sin(k * 0.02))));
        cols.push_back(k * 299 / 19999);
    }
    for (int width : {1, 3}) {
        words = 0;
        Page p = draw(4, 0, 200, 300, true, [&] {
            swr_set_line_width(width);
            swr_set_line_color(rgb(0, 0, 0));
            polyline(rows, cols);
        });
        EXPECT_EQ(p.bands, 13);
        EXPECT_GT(words, 2 * 20000);
        EXPECT_LT(words, 3 * 2 * 20000) << "width " << width;
    }
    swr_set_record_handler(SWR_REC_POLYLINE, whole_row);
    swr_set_record_handler(SWR_REC_POLYLINE_RUNS, runs_row);
}

TEST(SwrLinePage, WidthOneJointPixelIsToggledTwiceInXorMode) {
    Page p = draw(4, 0, 20, 20, false, [] {
        swr_set_draw_mode(6, 100);
        swr_set_line_color(rgb(255, 0, 0));
        polyline({2, 2, 10}, {2, 10, 10});
    });
    // White XOR red gives cyan; the joint, written by both segments, comes back white.
    EXPECT_EQ(p.at(2, 5), static_cast<std::uint32_t>(rgb(0, 255, 255)));
    EXPECT_EQ(p.at(2, 10), static_cast<std::uint32_t>(rgb(255, 255, 255)));
    EXPECT_EQ(p.at(6, 10), static_cast<std::uint32_t>(rgb(0, 255, 255)));
}

TEST(SwrLinePage, GapsInTheAuxiliaryColourOrUntouched) {
    for (int transparent : {0, 1}) {
        Page p = draw(4, 0, 8, 40, false, [&] {
            const std::int32_t st[] = {4, 4};
            swr_define_dash_style(1, 2, st);
            swr_set_dash(1);
            swr_set_aux_color(rgb(0, 0, 255), transparent);
            swr_set_line_color(rgb(255, 0, 0));
            polyline({3, 3}, {0, 15});
        });
        EXPECT_EQ(p.at(3, 0), static_cast<std::uint32_t>(rgb(255, 0, 0)));
        EXPECT_EQ(p.at(3, 5), transparent ? 0xFFFFFF07u : static_cast<std::uint32_t>(rgb(0, 0, 255)));
        EXPECT_EQ(p.at(3, 9), static_cast<std::uint32_t>(rgb(255, 0, 0)));
    }
}

TEST(SwrLinePage, WideLineDrawsInLineColourAndRestoresTheFill) {
    std::int32_t fill_after = 0;
    Page p = draw(4, 0, 40, 60, false, [&] {
        swr_set_fill_color(rgb(1, 2, 3));
        swr_set_line_width(8);
        swr_set_line_color(rgb(0, 0, 0));
        polyline({20, 20}, {10, 50});
        fill_after = swr_page.fill_colour;
    });
    EXPECT_EQ(fill_after, rgb(1, 2, 3));
    for (int r = 17; r <= 23; ++r) EXPECT_EQ(p.at(r, 30), 0u) << r;
    EXPECT_EQ(p.at(26, 30), 0xFFFFFF07u);
}

TEST(SwrLinePage, WorkListsThatCannotBeHadDrawNothing) {
    static std::vector<std::string> messages;
    messages.clear();
    log_set_hook(+[](int, const char* text) -> int {
        messages.push_back(text);
        return 0;
    });
    // 600 points: the point copies (8 words a point) outgrow the call's own storage.
    std::vector<std::int32_t> rows(600, 20), cols(600);
    for (int i = 0; i < 600; ++i) cols[static_cast<std::size_t>(i)] = 10 + i % 40;
    Page p = draw(4, 0, 40, 60, false, [&] {
        swr_set_line_width(3000);
        swr_set_line_color(rgb(0, 0, 0));
        Dara_mem_fail_after(0, 100);
        polyline(rows, cols);
        Dara_mem_fail_after(0, 0);
    });
    log_set_hook(nullptr);
    bool said = false;
    for (const std::string& m : messages) {
        said |= m.find("Malloc failed in swr_draw_polylines, data not displayed.\n") != std::string::npos;
    }
    EXPECT_TRUE(said);
    for (std::uint32_t v : p.px) EXPECT_EQ(v, 0xFFFFFF07u);
}

// A line of a width no pen has (a damaged record) covers the page along its
// length (flat ends) without taking memory by its width.
TEST(SwrLinePage, AHugeWidthCoversThePageAlongTheLine) {
    const std::size_t peak_before = Dara_mem_stats().peak_words;
    Page p = draw(4, 0, 40, 60, false, [&] {
        swr_set_line_width(20000000);
        swr_set_line_color(rgb(0, 0, 0));
        polyline({20, 20}, {10, 50});
    });
    int wrong = 0;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c) wrong += (p.at(r, c) == 0u) != (c >= 10 && c <= 50);
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(Dara_mem_stats().peak_words, peak_before + (std::size_t{64} << 20) / 4);
}

TEST(SwrLinePage, HostileSizesAreBounded) {
    const auto t0 = std::chrono::steady_clock::now();
    // A width-3 dashed segment across 2 x 10^8 rows of a small banded page.
    Page a = draw(4, 0, 64, 64, true, [] {
        const std::int32_t st[] = {4, 4};
        swr_define_dash_style(1, 2, st);
        swr_set_dash(1);
        swr_set_line_width(3);
        polyline({-100000000, 100000000}, {30, 34});
    });
    EXPECT_EQ(a.bands, 4);
    // A width of 10^7 covers the page.
    Page b = draw(4, 0, 32, 32, false, [] {
        swr_set_line_width(10000000);
        swr_set_line_color(rgb(0, 0, 0));
        polyline({16, 16}, {0, 31});
    });
    EXPECT_EQ(b.at(0, 0), 0u);
    // A 50,000-point smooth curve of width 8.
    std::vector<std::int32_t> rows, cols;
    for (int i = 0; i < 50000; ++i) {
        rows.push_back(100 + static_cast<std::int32_t>(std::lround(60 * std::sin(i * 0.01))));
        cols.push_back(i / 10);
    }
    Page c = draw(4, 0, 200, 5000, true, [&] {
        swr_set_line_cap(0, 0);
        swr_set_line_width(8);
        swr_set_line_color(rgb(0, 0, 0));
        swr_draw_polylines(50000, rows.data(), cols.data());
    });
    EXPECT_EQ(c.at(100, 0), 0u);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 30.0);
}

}  // namespace

namespace {

// Wide polylines of every join and cap: random walks that turn back on
// themselves, dense waves, closed loops, lines partly off the page, widths
// from 4 to far wider than the page.
void wide_lines(int seed) {
    std::uint32_t state = 1234u + static_cast<std::uint32_t>(seed) * 7919u;
    auto next = [&state](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
    };
    const int widths[] = {4, 5, 9, 16, 40, 120, 400, 3000};
    for (int line = 0; line < 6; ++line) {
        swr_set_line_width(widths[next(8)]);
        swr_set_line_cap(next(4), 0);
        const int join = next(3);
        swr_set_line_join(join, join == 0 ? next(12) : 0);
        swr_set_line_color(rgb(static_cast<unsigned>(next(256)), 40, static_cast<unsigned>(next(256))));
        std::vector<std::int32_t> rows, cols;
        const int kind = next(3);
        int r = next(260) - 30, c = next(360) - 30;
        const int n = 3 + next(400);
        for (int i = 0; i < n; ++i) {
            if (kind == 0) {
                r += next(31) - 15, c += next(31) - 15;
            } else if (kind == 1) {
                r = 100 + static_cast<int>(std::lround(70 * std::sin(i * 0.05 + line)));
                c = -20 + i;
            } else {
                r = 100 + static_cast<int>(std::lround(60 * std::cos(i * 0.3))) + next(5);
                c = 150 + static_cast<int>(std::lround(90 * std::sin(i * 0.3)));
            }
            rows.push_back(r);
            cols.push_back(c);
        }
        if (kind == 2) rows.push_back(rows[0]), cols.push_back(cols[0]);  // closed
        polyline(rows, cols);
    }
}

// The pieces, joins, caps and discs of a wide line written as one shape give
// the pixels of the same pieces filled one by one, in every model, drawn at
// once and in bands.
TEST(SwrLinePage, WideOutlineWrittenOnceGivesThePixelsOfItsPieces) {
    struct Mode {
        int colour_type, raster_model;
        bool banded;
    };
    for (int seed = 0; seed < 12; ++seed) {
        for (Mode m : {Mode{4, 0, false}, Mode{4, 0, true}, Mode{3, 1, true}, Mode{0, 1, false}}) {
            auto script = [seed] { wide_lines(seed); };
            Page once = draw(m.colour_type, m.raster_model, 200, 300, m.banded, script);
            swr_outline_union(false);
            Page pieces = draw(m.colour_type, m.raster_model, 200, 300, m.banded, script);
            swr_outline_union(true);
            ASSERT_EQ(once.px.size(), pieces.px.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < once.px.size(); ++i) differ += once.px[i] != pieces.px[i];
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(once.planes[k].size(), pieces.planes[k].size());
                for (std::size_t i = 0; i < once.planes[k].size(); ++i)
                    differ += once.planes[k][i] != pieces.planes[k][i];
            }
            EXPECT_EQ(differ, 0u) << "seed " << seed << " colour type " << m.colour_type
                                  << (m.banded ? " banded" : "");
        }
    }
}

// Dashed lines of many widths and lines of widths 2 and 3 that run back over
// themselves, their gaps not drawn: the union of their dash and segment
// polygons, written once, gives the pixels of the polygons filled one by one,
// in every model, drawn at once and in bands; and in the translucent mode
// each pixel is changed once, however many dashes overlap there.
void thick_dashed_lines(int seed) {
    std::uint32_t state = 977u + static_cast<std::uint32_t>(seed);
    auto next = [&state](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
    };
    const std::int32_t lengths[4] = {9, 4, 2, 4};
    swr_define_dash_style(2, 4, lengths);
    const int widths[] = {2, 3, 6, 11, 40};
    for (int line = 0; line < 5; ++line) {
        swr_set_line_width(widths[next(5)]);
        swr_set_line_cap(next(4), next(3));
        swr_set_dash(line % 3 == 0 ? 0 : 2);
        swr_set_aux_color(rgb(0, 0, 0), 1);
        swr_set_line_color(rgb(static_cast<unsigned>(next(256)), 90, static_cast<unsigned>(next(256))));
        std::vector<std::int32_t> rows, cols;
        for (int i = 0; i < 3 + next(40); ++i) {
            rows.push_back(next(2) ? 20 + next(20) : 160 + next(20));
            cols.push_back(20 + i * 5 + next(4));
        }
        polyline(rows, cols);
    }
}

TEST(SwrLinePage, DashesWrittenOnceGiveThePixelsOfTheirPolygons) {
    struct Mode {
        int colour_type, raster_model;
        bool banded;
    };
    for (int seed = 0; seed < 8; ++seed) {
        for (Mode m : {Mode{4, 0, false}, Mode{4, 0, true}, Mode{3, 1, true}, Mode{0, 1, false}}) {
            auto script = [seed] { thick_dashed_lines(seed); };
            Page once = draw(m.colour_type, m.raster_model, 200, 300, m.banded, script);
            swr_outline_union(false);
            Page pieces = draw(m.colour_type, m.raster_model, 200, 300, m.banded, script);
            swr_outline_union(true);
            ASSERT_EQ(once.px.size(), pieces.px.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < once.px.size(); ++i) differ += once.px[i] != pieces.px[i];
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(once.planes[k].size(), pieces.planes[k].size());
                for (std::size_t i = 0; i < once.planes[k].size(); ++i)
                    differ += once.planes[k][i] != pieces.planes[k][i];
            }
            EXPECT_EQ(differ, 0u) << "seed " << seed << " colour type " << m.colour_type
                                  << (m.banded ? " banded" : "");
        }
    }
    // A translucent zigzag of wide dashes that runs back over itself.
    for (bool dashed : {false, true}) {
        Page p = draw(4, 0, 120, 200, false, [&] {
            swr_set_draw_mode(17, 50);
            swr_set_line_width(dashed ? 24 : 3);
            swr_set_line_cap(3, 2);
            const std::int32_t lengths[2] = {6, 3};
            swr_define_dash_style(2, 2, lengths);
            swr_set_dash(dashed ? 2 : 0);
            swr_set_aux_color(rgb(0, 0, 0), 1);
            swr_set_line_color(rgb(255, 0, 0));
            std::vector<std::int32_t> rows, cols;
            for (int i = 0; i < 40; ++i) {
                rows.push_back(i % 2 ? 20 : 100);
                cols.push_back(60 + i);
            }
            polyline(rows, cols);
        });
        std::size_t covered = 0, wrong = 0;
        for (std::uint32_t v : p.px) {
            if (v == 0xFFFFFF07u) continue;
            ++covered;
            wrong += v != static_cast<std::uint32_t>(rgb(255, 127, 127));
        }
        EXPECT_GT(covered, 1000u) << (dashed ? "dashed" : "width 3");
        EXPECT_EQ(wrong, 0u) << (dashed ? "dashed" : "width 3");
    }
}

// A translucent (mode 17) or XOR (mode 6) wide line changes each pixel it
// covers once, however many of its pieces and discs overlap there.
TEST(SwrLinePage, WideLineInABlendingModeChangesEachPixelOnce) {
    struct Case {
        int mode;
        std::uint32_t expected;
    };
    for (Case k : {Case{17, static_cast<std::uint32_t>(rgb(255, 127, 127))},
                   Case{6, static_cast<std::uint32_t>(rgb(0, 255, 255))}}) {
        for (int join : {0, 1, 2}) {
            Page p = draw(4, 0, 120, 200, false, [&] {
                swr_set_draw_mode(k.mode, 50);
                swr_set_line_width(30);
                swr_set_line_cap(3, 0);
                swr_set_line_join(join, 0);
                swr_set_line_color(rgb(255, 0, 0));
                std::vector<std::int32_t> rows, cols;
                for (int i = 0; i < 60; ++i) {
                    rows.push_back(60 + static_cast<int>(std::lround(30 * std::sin(i * 0.2))));
                    cols.push_back(20 + i * 3);
                }
                polyline(rows, cols);
            });
            std::size_t covered = 0, wrong = 0;
            for (std::uint32_t v : p.px) {
                if (v == 0xFFFFFF07u) continue;
                ++covered;
                wrong += v != k.expected;
            }
            EXPECT_GT(covered, 4000u) << "mode " << k.mode << " join " << join;
            EXPECT_EQ(wrong, 0u) << "mode " << k.mode << " join " << join;
        }
    }
}

}  // namespace

namespace {

// Many wide lines with round joins and caps, each far taller than the page and
// wider than it, on a page of 16-row bands: the rows of their discs are made
// as far as the bands need them, not over the whole height every line could
// bring into a band; every pixel is covered.
TEST(SwrLinePage, WideRoundLinesTallerThanThePageDrawQuickly) {
    const auto t0 = std::chrono::steady_clock::now();
    Page p = draw(4, 0, 64, 64, true, [] {
        swr_set_line_width(1000000);
        swr_set_line_cap(3, 0);
        swr_set_line_join(1, 0);
        swr_set_line_color(rgb(0, 0, 0));
        for (int i = 0; i < 300; ++i) polyline({-400000, 30, 400000}, {10 + i % 40, 30, 50});
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(p.bands, 4);
    std::size_t uncovered = 0;
    for (std::uint32_t v : p.px) uncovered += v != 0u;
    EXPECT_EQ(uncovered, 0u);
    EXPECT_LT(secs, 10.0);
}

}  // namespace

namespace {

double distance_to_segment(double r, double c, double r0, double c0, double r1, double c1) {
    const double dr = r1 - r0, dc = c1 - c0, l2 = dr * dr + dc * dc;
    const double t = l2 > 0 ? std::clamp(((r - r0) * dr + (c - c0) * dc) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(r - (r0 + t * dr), c - (c0 + t * dc));
}

// Wide lines with miter joins, read back from the page: the pixels within the
// half width of the centre line are ink (away from the corners, where a miter
// covers only the outer wedge), ink beyond the half width lies only in the
// miter tips, within the miter length of a corner where the line turns, and
// nothing is drawn beyond the line's box grown by the miter length. Straight
// and almost straight steps, almost reversing and reversing turns, a line that
// runs back and forth along itself and a random walk of short sharp turns.
TEST(SwrLinePage, MiterJoinsStayWithinTheirTips) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> rows, cols;
        int width, limit;
        bool tips;                  // the line turns by more than a few degrees somewhere
        std::int32_t tip_r, tip_c;  // a pixel of a miter tip, or -1
    };
    std::vector<Case> cases = {
        {"straight in two steps", {109, 114, 129}, {612, 610, 604}, 38, 4, false, -1, -1},
        {"straight in two steps, across", {570, 564, 562}, {128, 143, 148}, 38, 4, false, -1, -1},
        {"straight in many steps",
         {125, 140, 150, 170, 175},
         {653, 659, 663, 671, 673},
         38,
         10,
         false,
         -1,
         -1},
        {"almost straight", {200, 450, 700}, {100, 300, 501}, 30, 10, false, -1, -1},
        {"almost reversing (bevelled past the limit)",
         {100, 600, 101},
         {400, 400, 402},
         20,
         10,
         true,
         -1,
         -1},
        {"reversing back and forth",
         {100, 600, 200, 500, 300},
         {300, 300, 300, 300, 300},
         24,
         10,
         true,
         -1,
         -1},
        {"reversing on a diagonal", {100, 400, 150, 350}, {100, 400, 150, 350}, 16, 32767, true, -1, -1},
    };
    // A random walk of 200 points in steps of up to 6 pixels.
    Case walk{"random walk", {}, {}, 24, 4, true, -1, -1};
    std::uint32_t state = 20261214u;
    auto next = [&state](int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int i = 0, r = 400, c = 400; i < 200; ++i) {
        r += next(13) - 6, c += next(13) - 6;
        walk.rows.push_back(r), walk.cols.push_back(c);
    }
    cases.push_back(walk);
    const int kRows = 800, kCols = 900;
    for (const Case& k : cases) {
        Page p = draw(4, 0, kRows, kCols, false, [&] {
            swr_set_line_width(k.width);
            swr_set_line_cap(2, 0);
            swr_set_line_join(0, k.limit);
            swr_set_line_color(rgb(0, 0, 0));
            polyline(k.rows, k.cols);
        });
        ASSERT_EQ(p.px.size(), static_cast<std::size_t>(kRows) * kCols) << k.name;
        const double half = k.width / 2;
        const double miter = half * k.limit;
        const auto [rlo, rhi] = std::minmax_element(k.rows.begin(), k.rows.end());
        const auto [clo, chi] = std::minmax_element(k.cols.begin(), k.cols.end());
        const std::size_t n = k.rows.size();
        std::size_t ink = 0, beyond = 0, stray = 0, missing = 0;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                const bool on = p.at(r, c) != 0xFFFFFF07u;
                ink += on;
                if (r < *rlo - miter - 2 || r > *rhi + miter + 2 || c < *clo - miter - 2 ||
                    c > *chi + miter + 2) {
                    beyond += on;
                    continue;
                }
                double d = 1e300, corner = 1e300, end = 1e300;
                for (std::size_t i = 1; i < n; ++i)
                    d = std::min(
                        d, distance_to_segment(r, c, k.rows[i - 1], k.cols[i - 1], k.rows[i], k.cols[i]));
                for (std::size_t i = 1; i + 1 < n; ++i)
                    corner = std::min(corner, std::hypot(r - k.rows[i], c - k.cols[i]));
                for (std::size_t i : {std::size_t{0}, n - 1})
                    end = std::min(end, std::hypot(r - k.rows[i], c - k.cols[i]));
                // (Butt caps end the line square at its end points.)
                if (!on && d <= half - 1 && std::min(corner, end) > half + 2) ++missing;
                if (on && d > half + 1.5 && (!k.tips || corner > miter + 2)) ++stray;
            }
        }
        EXPECT_GT(ink, 0u) << k.name;
        if (k.tip_r >= 0) {
            EXPECT_NE(p.at(k.tip_r, k.tip_c), 0xFFFFFF07u) << k.name;
        }
        EXPECT_EQ(beyond, 0u) << k.name;
        EXPECT_EQ(stray, 0u) << k.name;
        EXPECT_EQ(missing, 0u) << k.name;
    }
}

}  // namespace
