// Thin lines of a round pen made straight into rows: the pixels of the filled
// outline but where its round parts' chords leave the circle, whatever the
// order the rows come in; and through the drawing context the same pixels
// painted at once, kept by a span memo, or by the painting threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_region.h"
#include "platform/gdi/tests/sweep_distance.h"

namespace round_pen_tests {

using gdi_geom::DPoint;
using gdi_geom::Figure;
using gdi_geom::IRect;
using gdi_geom::Region;
using gdi_geom::Shape;
using gdi_geom::StrokeStyle;
using gdi_test::distance_to_segment;

using Pixels = std::set<std::pair<int, int>>;

double distance_to(const Figure& f, DPoint p) {
    double d = 1e300;
    const std::size_t m = f.points.size();
    for (std::size_t i = 0; i + 1 < m + (f.closed ? 1 : 0); ++i)
        d = std::min(d, distance_to_segment(p, f.points[i], f.points[(i + 1) % m]));
    return d;
}

Pixels outline_pixels(const Shape& lines, double width, const IRect& bounds) {
    StrokeStyle style;
    style.width = width;
    Shape outline;
    EXPECT_TRUE(gdi_geom::stroke_outline(lines, style, outline));
    Pixels out;
    gdi_geom::rasterize_rows(
        outline, true, bounds,
        [](void* c, int y, const int* spans, std::size_t n) {
            for (std::size_t i = 0; i + 1 < n; i += 2)
                for (int x = spans[i]; x < spans[i + 1]; ++x) static_cast<Pixels*>(c)->insert({x, y});
        },
        &out);
    return out;
}

// The pixels round_pen_rows hands on, through span_rows (or row, one span a row).
Pixels round_pen_pixels(const Shape& lines, double width, const IRect& bounds, bool by_rows = false) {
    Pixels out;
    const auto one = [](void* c, int y, const int* spans, std::size_t n) {
        EXPECT_EQ(n, 2u);
        for (int x = spans[0]; x < spans[1]; ++x) static_cast<Pixels*>(c)->insert({x, y});
    };
    const auto many = [](void* c, const int* ys, const int(*spans)[2], int n) {
        for (int k = 0; k < n; ++k)
            for (int x = spans[k][0]; x < spans[k][1]; ++x) static_cast<Pixels*>(c)->insert({x, ys[k]});
    };
    EXPECT_TRUE(gdi_geom::round_pen_rows(lines, width, bounds, one, by_rows ? nullptr : +many, &out));
    return out;
}

}  // namespace round_pen_tests

using namespace round_pen_tests;

// Random thin lines, open and closed, on whole, half and any points: the
// pixels within half the width of the line (the sweep of a disc along it, ties
// aside); and those of the outline but on the boundary, where the outline's
// chords cut inside the circle (a pixel one way has and the other not lies
// within a few hundredths of a pixel of half the width from the line).
TEST(RoundPenRows, TheDiscsSweepAndTheOutlinesPixelsButOnItsChords) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(10, 110), step(-12, 12), any_width(0.5, 8);
    const IRect bounds{0, 0, 120, 120};
    std::size_t differ = 0, drawn = 0;
    for (int round = 0; round < 150; ++round) {
        Figure f;
        f.closed = round % 4 == 0;
        const int n = 2 + round % 9;
        const int grid = round % 3;  // whole points, half points, any
        auto snap = [grid](double v) {
            return grid == 0 ? std::round(v) : grid == 1 ? std::round(v * 2) / 2 : v;
        };
        DPoint p{snap(coord(rng)), snap(coord(rng))};
        for (int i = 0; i < n; ++i) {
            f.points.push_back(p);
            p = {snap(std::clamp(p.x + step(rng), 5.0, 115.0)),
                 snap(std::clamp(p.y + step(rng), 5.0, 115.0))};
        }
        const bool back = round % 5 == 1;  // turned right back at its last corner
        if (back) f.points.push_back(f.points[f.points.size() - 2]);
        Shape lines;
        lines.figures.push_back(f);
        const double width = round % 2 ? std::round(any_width(rng)) : any_width(rng);
        const double r = width / 2;
        const Pixels got = round_pen_pixels(lines, width, bounds, round % 7 == 3);
        for (int y = bounds.top; y < bounds.bottom; ++y)
            for (int x = bounds.left; x < bounds.right; ++x) {
                const double d = distance_to(f, {double(x), double(y)});
                if (std::abs(d - r) < 1e-9) continue;  // on the boundary
                ASSERT_EQ(got.count({x, y}) == 1, d < r) << "round " << round << " pixel " << x << "," << y;
            }
        const Pixels want = outline_pixels(lines, width, bounds);
        drawn += want.size();
        std::vector<std::pair<int, int>> odd;
        std::set_symmetric_difference(want.begin(), want.end(), got.begin(), got.end(),
                                      std::back_inserter(odd));
        for (const auto& [x, y] : odd) {
            const double d = distance_to(f, {double(x), double(y)});
            ASSERT_LT(std::abs(d - r), 0.03)
                << "round " << round << " width " << width << " pixel " << x << "," << y
                << (got.count({x, y}) ? " only here" : " only in the outline");
        }
        differ += odd.size();
    }
    EXPECT_LT(differ * 200, drawn) << differ << " of " << drawn;
}

// Lines along the rows and columns on whole and half points, whose sides pass
// through pixels: exactly the outline's pixels (a side's pixels inside when
// the inside lies right of it or below it), clipped to the bounds.
TEST(RoundPenRows, SidesThroughPixelsFollowTheScanConversion) {
    for (double width : {1.0, 2.0, 3.0, 4.0, 5.0, 8.0})
        for (double offset : {0.0, 0.5}) {
            Shape lines;
            lines.figures.push_back(Figure{{{10 + offset, 10 + offset},
                                            {40 + offset, 10 + offset},
                                            {40 + offset, 30 + offset},
                                            {10 + offset, 30 + offset}},
                                           true});
            lines.figures.push_back(Figure{{{60 + offset, 5}, {60 + offset, 45}}, false});
            lines.figures.push_back(Figure{{{5, 50 + offset}, {70, 50 + offset}}, false});
            for (const IRect& bounds : {IRect{0, 0, 80, 60}, IRect{12, 8, 61, 49}}) {
                const Pixels want = outline_pixels(lines, width, bounds);
                // Only the rectangle's corners and the lines' caps are round.
                Pixels got = round_pen_pixels(lines, width, bounds);
                for (const auto& [x, y] : got) {
                    ASSERT_TRUE(x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom);
                }
                Pixels want_sides, got_sides;
                auto on_side = [&](int x, int y) {
                    const bool corner_x =
                        std::min(std::abs(x - 10 - offset), std::abs(x - 40 - offset)) < width;
                    const bool corner_y =
                        std::min(std::abs(y - 10 - offset), std::abs(y - 30 - offset)) < width;
                    const bool cap = y < 5 + width || y > 45 - width || x < 5 + width || x > 70 - width;
                    return !(corner_x && corner_y && x < 50 && y < 45) && !cap;
                };
                for (const auto& p : want)
                    if (on_side(p.first, p.second)) want_sides.insert(p);
                for (const auto& p : got)
                    if (on_side(p.first, p.second)) got_sides.insert(p);
                EXPECT_EQ(got_sides, want_sides) << "width " << width << " offset " << offset;
            }
        }
}

TEST(RoundPenRows, LeavesToTheOutlineWhatItDoesNotTake) {
    const IRect bounds{0, 0, 100, 100};
    auto none = [](void*, int, const int*, std::size_t) { ADD_FAILURE() << "a row was handed on"; };
    const Shape line{{Figure{{{10, 10}, {50, 20}}, false}}};
    EXPECT_FALSE(gdi_geom::round_pen_rows(line, 8.5, bounds, none, nullptr, nullptr));  // too wide
    EXPECT_FALSE(gdi_geom::round_pen_rows(line, 0, bounds, none, nullptr, nullptr));
    EXPECT_FALSE(gdi_geom::round_pen_rows(line, std::nan(""), bounds, none, nullptr, nullptr));
    const Shape dot{{Figure{{{10, 10}, {10, 10}}, false}, Figure{{{5, 5}, {9, 9}}, false}}};
    EXPECT_FALSE(gdi_geom::round_pen_rows(dot, 3, bounds, none, nullptr, nullptr));
    const Shape one{{Figure{{{10, 10}}, false}}};
    EXPECT_FALSE(gdi_geom::round_pen_rows(one, 3, bounds, none, nullptr, nullptr));
    const Shape far{{Figure{{{10, 10}, {1e12, 20}}, false}}};
    EXPECT_FALSE(gdi_geom::round_pen_rows(far, 3, bounds, none, nullptr, nullptr));
    const Shape not_finite{{Figure{{{10, 10}, {std::nan(""), 20}}, false}}};
    EXPECT_FALSE(gdi_geom::round_pen_rows(not_finite, 3, bounds, none, nullptr, nullptr));
    // Pieces crossing more rows in all than the bound: a tall zigzag of many turns.
    Shape zigzag{{Figure{}}};
    for (int i = 0; i < 600; ++i) zigzag.figures[0].points.push_back({10.0 + i, i % 2 ? 1990.0 : 10.0});
    EXPECT_FALSE(gdi_geom::round_pen_rows(zigzag, 3, IRect{0, 0, 700, 2000}, none, nullptr, nullptr));
    EXPECT_TRUE(gdi_geom::round_pen_rows(
        zigzag, 3, IRect{0, 0, 700, 100}, [](void*, int, const int*, std::size_t) {}, nullptr, nullptr));
    // A side within a hair of level: the level side's pixels.
    const Shape near_level{{Figure{{{10, 20}, {50, 20 + 4e-310}}, false}}};
    const Shape level{{Figure{{{10, 20}, {50, 20}}, false}}};
    EXPECT_EQ(round_pen_pixels(near_level, 4, bounds), round_pen_pixels(level, 4, bounds));
    // Empty figures (a kept list of dashes has them past its dashes) change nothing.
    const Shape with_empty{{Figure{{{10, 10}, {50, 20}}, false}, Figure{}, Figure{{}, true}}};
    EXPECT_EQ(round_pen_pixels(with_empty, 3, bounds), round_pen_pixels(line, 3, bounds));
}

// Through the drawing context: a polyline of a round pen 3 pixels wide drawn
// at once, kept by a span memo (after a drawing in another mix) and drawn
// again from it, and, long enough for the painting threads, painted by them:
// the same pixels each way; in the XOR mix the same pixels changed; and those
// of its outline but on the boundary.
TEST(RoundPenRows, ThePixelsAreTheSameAtOnceKeptAndPaintedByTheThreads) {
    const gdi_surface_desc d{300, 200, 96, 96, 0, 0};
    std::vector<gdi_point> pts;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> step(-3, 3);
    gdi_point p{20, 100};
    for (int i = 0; i < 3000; ++i) {  // enough work for the painting threads
        pts.push_back(p);
        p.x = std::clamp(p.x + 1 + (i % 3 == 0), 10, 290);
        p.y = std::clamp(p.y + step(rng), 10, 190);
        if (p.x >= 290) p.x = 20;
    }
    // The page after the line drawn in `rop` on white; with a memo, the line drawn in `first`
    // before (the page made white again between).
    const auto draw = [&](bool round_rows, int threads, bool memo_on, int rop = GDI_R2_COPYPEN,
                          int first = GDI_R2_COPYPEN) {
        gdi_impl::set_round_pen_rows(round_rows);
        gdi_impl::set_paint_threads(threads);
        gdi_dc* dc = gdi_create_image_dc(&d);
        gdi_span_memo* memo = memo_on ? gdi_create_span_memo(std::size_t{1} << 24) : nullptr;
        gdi_set_span_memo(dc, memo);
        const gdi_rect all{0, 0, 300, 200};
        const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 3, gdi_rgb(40, 90, 200));
        std::vector<std::uint32_t> px;
        for (int pass = memo_on ? 0 : 1; pass < 2; ++pass) {
            gdi_span_memo_next_drawing(memo);
            gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
            const gdi_obj old = gdi_select_object(dc, pen);
            gdi_set_rop2(dc, pass == 0 ? first : rop);
            gdi_polyline(dc, pts.data(), static_cast<int>(pts.size()));
            gdi_set_rop2(dc, GDI_R2_COPYPEN);
            gdi_select_object(dc, old);
        }
        if (memo) {
            EXPECT_EQ(gdi_span_memo_hits(memo), 1u);
        }
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* bits = gdi_dc_pixels(dc, &w, &h, &stride);
        px.assign(bits, bits + static_cast<std::size_t>(h) * stride);
        gdi_set_span_memo(dc, nullptr);
        gdi_delete_span_memo(memo);
        gdi_delete_object(pen);
        gdi_delete_dc(dc);
        return px;
    };
    const std::vector<std::uint32_t> at_once = draw(true, 0, false);
    EXPECT_EQ(draw(true, 3, false), at_once) << "painted by the threads";
    EXPECT_EQ(draw(true, 0, true), at_once) << "kept by a span memo";
    EXPECT_EQ(draw(true, 0, true, GDI_R2_COPYPEN, GDI_R2_XORPEN), at_once) << "kept in the XOR mix";
    const std::vector<std::uint32_t> xored = draw(true, 0, false, GDI_R2_XORPEN);
    const std::vector<std::uint32_t> outline = draw(false, 0, false);
    gdi_impl::set_round_pen_rows(true);
    gdi_impl::set_paint_threads(-1);
    Figure line;
    for (const gdi_point& q : pts) line.points.push_back({double(q.x), double(q.y)});
    std::size_t differ = 0, set = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 300 + x;
            const bool inked = at_once[i] != 0xFFFFFFFFu;
            set += inked;
            ASSERT_EQ(xored[i] != 0xFFFFFFFFu, inked) << "XOR " << x << "," << y;
            if (at_once[i] == outline[i]) continue;
            ++differ;
            EXPECT_LT(std::abs(distance_to(line, {double(x), double(y)}) - 1.5), 0.03) << x << "," << y;
        }
    EXPECT_GT(set, 1000u);
    EXPECT_LT(differ * 200, set);
}
