// The outline of wide lines, filled by the non-zero rule: with round caps and
// joins it must cover the pixels within half the width of the line (the sweep
// of a disc along it), away from a thin band along the boundary where the
// chords of the round parts lie; caps and corners of the other kinds are
// checked on a right angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "base/tests/failing_new.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_region.h"
#include "platform/gdi/tests/sweep_distance.h"

namespace {

using gdi_geom::DPoint;
using gdi_geom::Figure;
using gdi_geom::IRect;
using gdi_geom::Region;
using gdi_geom::Shape;
using gdi_geom::StrokeCap;
using gdi_geom::StrokeJoin;
using gdi_geom::StrokeStyle;
using gdi_test::distance_to_segment;

Region stroke(const Shape& lines, const StrokeStyle& style) {
    Shape outline;
    EXPECT_TRUE(gdi_geom::stroke_outline(lines, style, outline));
    return gdi_geom::rasterize(outline, true, IRect{-50, -50, 250, 250});
}

Shape polyline(std::initializer_list<DPoint> pts, bool closed = false) {
    Shape s;
    s.figures.push_back(Figure{pts, closed});
    return s;
}

}  // namespace

TEST(GdiStroke, RoundCapsAndJoinsCoverTheDiscSweep) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0, 150), width(1, 14);
    for (int round = 0; round < 60; ++round) {
        Shape lines;
        Figure f;
        f.closed = round % 3 == 0;
        const int n = 2 + round % 7;
        for (int i = 0; i < n; ++i)
            f.points.push_back({std::round(coord(rng) * 2) / 2, std::round(coord(rng) * 2) / 2});
        if (round % 5 == 1) f.points.push_back(f.points[1]);  // turned right back
        lines.figures.push_back(f);
        StrokeStyle style;
        style.width = width(rng);
        const Region got = stroke(lines, style);
        const double r = style.width / 2;
        const std::size_t m = f.points.size();
        for (int y = -20; y < 180; ++y)
            for (int x = -20; x < 180; ++x) {
                double d = 1e9;
                for (std::size_t i = 0; i + 1 < m + (f.closed ? 1 : 0); ++i)
                    d = std::min(
                        d, distance_to_segment({double(x), double(y)}, f.points[i], f.points[(i + 1) % m]));
                if (std::abs(d - r) < 0.05) continue;  // on the boundary
                ASSERT_EQ(got.contains(x, y), d < r) << "round " << round << " pixel " << x << "," << y;
            }
    }
}

// Lines turned right back: at their last corner (one of 11 points), at an inner corner, and
// going back over themselves to their start (a loop of two sides); and lines turned back within a
// hair of that. The end at the turn is rounded on both sides of the line: the outline covers
// every pixel within half the width of the line, but on the boundary, and none further off, at
// widths on both sides of the thin round pens' bound; and so does a polyline of a round pen on an
// image context drawn through its outline (every pen there without the thin pens' rows, the wide
// ones with them too), for the lines of whole points.
TEST(GdiStroke, ALineTurnedRightBackIsRoundAtTheTurn) {
    // An open figure of the points x0, y0, x1, y1, ...
    const auto open = [](std::initializer_list<double> xy) {
        Figure f;
        for (auto c = xy.begin(); c + 1 < xy.end(); c += 2) f.points.push_back({c[0], c[1]});
        return f;
    };
    const double hair = std::nextafter(31.0, 0.0), past = std::nextafter(58.0, 100.0);
    const std::vector<Figure> lines = {
        open({112, 66, 65, 36, 104, 115, 49, 46, 72, 41, 58, 96, 59, 50, 93, 62, 69, 42, 111, 95, 69, 42}),
        open({49, 57, 27, 56, 114, 38, 78, 61, 86, 101, 58, 87, 39, 90, 54, 65, 44, 81, 68, 30, 44, 81}),
        open({93, 54, 101, 67, 31, 55, 88, 75, 31, 55, 16, 90}),
        open({87, 52, 26, 19, 90, 32, 33, 29, 90, 32, 91, 22}),
        open({58, 99, 113, 76, 58, 99}),
        open({45, 31, 55, 66, 45, 31}),
        open({10, 10, 30, 10, 10, 10}),
        // Turned back within a unit in the last place of right back.
        open({93, 54, 101, 67, 31, 55, 88, 75, hair, 55, 16, 90}),
        open({58, 99, 113, 76, past, 99}),
    };
    struct RowsBack {  // the thin pens' rows on again, whichever way the test ends
        ~RowsBack() { gdi_impl::set_round_pen_rows(true); }
    } rows_back;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const Figure& f = lines[k];
        // Each pixel of `inked` is within half the width of the line and each pixel within it
        // is inked, but those within a twentieth of a pixel of the boundary.
        const auto check = [&](const auto& inked, double width, const char* how) {
            const double r = width / 2;
            for (int y = 0; y < 130; ++y)
                for (int x = 0; x < 130; ++x) {
                    double d = 1e9;
                    for (std::size_t i = 0; i + 1 < f.points.size(); ++i)
                        d = std::min(
                            d, distance_to_segment({double(x), double(y)}, f.points[i], f.points[i + 1]));
                    if (std::abs(d - r) < 0.05) continue;  // on the boundary
                    ASSERT_EQ(inked(x, y), d < r)
                        << how << ": line " << k << " width " << width << " pixel " << x << "," << y;
                }
        };
        for (double width : {3.33, 5.5, 9.5, 12.0}) {
            StrokeStyle style;
            style.width = width;
            const Region got = stroke(Shape{{f}}, style);
            check([&](int x, int y) { return got.contains(x, y); }, width, "outline");
        }
        std::vector<gdi_point> pts;
        for (const DPoint& p : f.points)
            if (p.x == std::round(p.x) && p.y == std::round(p.y)) pts.push_back({int(p.x), int(p.y)});
        if (pts.size() < f.points.size()) continue;
        for (int width : {3, 5, 9, 12})
            for (bool rows : {false, true}) {
                if (rows && width <= gdi_geom::kRoundPenMaxWidth) continue;  // drawn by rows, not outlines
                gdi_impl::set_round_pen_rows(rows);
                const gdi_surface_desc desc{130, 130, 96, 96, 0, 0};
                gdi_dc* dc = gdi_create_image_dc(&desc);
                const gdi_rect all{0, 0, 130, 130};
                gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, width, gdi_rgb(0, 0, 0));
                const gdi_obj old = gdi_select_object(dc, pen);
                EXPECT_TRUE(gdi_polyline(dc, pts.data(), int(pts.size())));
                gdi_select_object(dc, old);
                int w = 0, h = 0, stride = 0;
                const std::uint32_t* bits = gdi_dc_pixels(dc, &w, &h, &stride);
                const std::vector<std::uint32_t> px(bits, bits + std::size_t(h) * stride);
                gdi_delete_object(pen);
                gdi_delete_dc(dc);
                check([&](int x, int y) { return px[std::size_t(y) * stride + x] != 0xFFFFFFFFu; }, width,
                      "polyline");
            }
    }
}

// A short line whose round parts take more points than the stroker's spare
// room (4,096 points; the outline is then written on in its kept list): a
// zigzag of 70 points turning right back at every corner, with a pen 150
// pixels wide, covers the sweep of its disc as any other line.
TEST(GdiStroke, AShortLineOfManyRoundPartsOutgrowsTheSpareRoom) {
    Figure f;
    for (int i = 0; i < 70; ++i) f.points.push_back({i % 2 ? 140.0 : 60.0, 100.0 + 0.25 * i});
    StrokeStyle style;
    style.width = 150;
    Shape outline;
    ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{f}}, style, outline));
    std::size_t points = 0;
    for (const Figure& g : outline.figures) points += g.points.size();
    EXPECT_GT(points, 4096u);
    const Region got = gdi_geom::rasterize(outline, true, IRect{-50, -50, 250, 250});
    const double r = style.width / 2;
    for (int y = 0; y < 210; ++y)
        for (int x = -20; x < 220; ++x) {
            double d = 1e9;
            for (std::size_t i = 0; i + 1 < f.points.size(); ++i)
                d = std::min(d, distance_to_segment({double(x), double(y)}, f.points[i], f.points[i + 1]));
            if (std::abs(d - r) < 0.05) continue;  // on the boundary
            ASSERT_EQ(got.contains(x, y), d < r) << "pixel " << x << "," << y;
        }
}

// An allocation that fails while an outline is made (written in the
// stroker's spare room or in its list) is thrown to the caller, and the
// next outline is whole.
TEST(GdiStroke, AnOutlineOutOfMemoryThrowsAndTheNextIsWhole) {
    Figure f;
    for (int i = 0; i < 30; ++i) f.points.push_back({10.0 + 7 * i, i % 2 ? 40.0 : 60.0});
    StrokeStyle style;
    style.width = 9;
    const auto points = [](const Shape& s) {
        std::vector<DPoint> all;
        for (const Figure& g : s.figures) all.insert(all.end(), g.points.begin(), g.points.end());
        return all;
    };
    Shape whole;
    ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{f}}, style, whole));
    const std::vector<DPoint> want = points(whole);
    int failed = 0;
    for (long after = 0; after < 12; ++after) {
        SCOPED_TRACE(::testing::Message() << "an allocation failed after " << after);
        const Shape line{{f}};
        Shape outline;
        try {
            set_new_fails_after(after);
            gdi_geom::stroke_outline(line, style, outline);
        } catch (const std::bad_alloc&) {
        }
        failed += set_new_fails_after(-1) < 0 ? 1 : 0;
        Shape again;
        ASSERT_TRUE(gdi_geom::stroke_outline(line, style, again));
        const std::vector<DPoint> got = points(again);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                               [](const DPoint& a, const DPoint& b) { return a.x == b.x && a.y == b.y; }));
    }
    EXPECT_GT(failed, 0);
}

TEST(GdiStroke, CapsAndCornersOfARightAngle) {
    const Shape l = polyline({{10, 10}, {50, 10}, {50, 40}});
    StrokeStyle style;
    style.width = 6;
    style.cap = StrokeCap::Flat;
    style.join = StrokeJoin::Miter;
    style.miter_reach = 5;
    Region r = stroke(l, style);
    EXPECT_TRUE(r.contains(10, 7));
    EXPECT_FALSE(r.contains(9, 10));  // flat: nothing before the start
    EXPECT_TRUE(r.contains(52, 8));   // the mitre's corner
    EXPECT_FALSE(r.contains(50, 41));
    style.join = StrokeJoin::Bevel;
    r = stroke(l, style);
    EXPECT_FALSE(r.contains(52, 8));  // cut off by the bevel
    EXPECT_TRUE(r.contains(51, 9));
    style.join = StrokeJoin::Miter;
    style.miter_reach = 1;  // the mitre reaches 4.24 from its corner: too far
    r = stroke(l, style);
    EXPECT_FALSE(r.contains(52, 8));
    style.cap = StrokeCap::Square;
    r = stroke(l, style);
    EXPECT_TRUE(r.contains(8, 10));  // half the width before the start
    EXPECT_FALSE(r.contains(6, 10));
    EXPECT_TRUE(r.contains(50, 42));
    EXPECT_FALSE(r.contains(50, 44));
}

TEST(GdiStroke, ALoopLeavesItsInsideEmpty) {
    StrokeStyle style;
    style.width = 4;
    style.join = StrokeJoin::Miter;
    style.miter_reach = 5;
    const Region r = stroke(polyline({{10, 10}, {60, 10}, {60, 60}, {10, 60}}, true), style);
    EXPECT_TRUE(r.contains(8, 8));
    EXPECT_TRUE(r.contains(35, 11));
    EXPECT_FALSE(r.contains(35, 35));
    EXPECT_FALSE(r.contains(35, 13));
}

TEST(GdiStroke, ADotIsLeftToTheGeneralStroker) {
    Shape out;
    EXPECT_FALSE(gdi_geom::stroke_outline(polyline({{5, 5}, {5, 5}}), StrokeStyle{}, out));
    EXPECT_TRUE(gdi_geom::stroke_outline(polyline({{5, 5}}), StrokeStyle{}, out));
    EXPECT_TRUE(out.empty());
}

// The box the stroker gives holds every point of its outline: pen widths from
// a hair to a wide pen, every join and cap, sharp corners under a long mitre,
// turns right back, closed figures, and coordinates from tiny to huge.
TEST(GdiStroke, TheStrokersBoxHoldsEveryOutlinePoint) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    const StrokeJoin joins[] = {StrokeJoin::Miter, StrokeJoin::Bevel, StrokeJoin::Round};
    const StrokeCap caps[] = {StrokeCap::Flat, StrokeCap::Square, StrokeCap::Round};
    int checked = 0;
    for (double width : {0.01, 1.0, 3.0, 17.5, 400.0})
        for (double scale : {1e-3, 1.0, 300.0, 1e7, 1e15})
            for (StrokeJoin join : joins)
                for (StrokeCap cap : caps)
                    for (double reach : {0.5, 1.0, 5.0, 50.0})
                        for (bool closed : {false, true}) {
                            StrokeStyle style;
                            style.width = width;
                            style.join = join;
                            style.cap = cap;
                            style.miter_reach = reach;
                            Shape lines;
                            Figure f;
                            f.closed = closed;
                            for (int i = 0; i < 12; ++i)
                                f.points.push_back({unit(rng) * scale, unit(rng) * scale});
                            // A sharp corner and a turn right back.
                            f.points.push_back({f.points.back().x + scale, f.points.back().y + scale * 1e-3});
                            f.points.push_back({f.points.back().x - scale, f.points.back().y});
                            lines.figures.push_back(f);
                            Shape out;
                            gdi_geom::DBox box;
                            ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, out, box));
                            for (const Figure& o : out.figures)
                                for (const DPoint& p : o.points) {
                                    ASSERT_TRUE(p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 &&
                                                p.y <= box.y1)
                                        << "width " << width << " scale " << scale << " point " << p.x << ", "
                                        << p.y;
                                    ++checked;
                                }
                        }
    EXPECT_GT(checked, 10000);
    // No points: an empty box.
    Shape none;
    gdi_geom::DBox box;
    EXPECT_TRUE(gdi_geom::stroke_outline(Shape{}, StrokeStyle{}, none, box));
    EXPECT_GT(box.x0, box.x1);
}

// The way back along a figure takes the lengths of the way out: the outline of
// the figure reversed has the very same points, from another start (a loop's
// two sides trade places), whatever the caps and joins.
TEST(GdiStroke, AFigureReversedHasTheSameOutline) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(0, 200);
    const StrokeJoin joins[] = {StrokeJoin::Miter, StrokeJoin::Bevel, StrokeJoin::Round};
    const StrokeCap caps[] = {StrokeCap::Flat, StrokeCap::Square, StrokeCap::Round};
    for (StrokeJoin join : joins)
        for (StrokeCap cap : caps)
            for (bool closed : {false, true}) {
                SCOPED_TRACE(testing::Message() << "join " << static_cast<int>(join) << ", cap "
                                                << static_cast<int>(cap) << (closed ? ", closed" : ", open"));
                StrokeStyle style;
                style.width = 6.5;
                style.join = join;
                style.cap = cap;
                style.miter_reach = 2;
                Figure f;
                f.closed = closed;
                for (int i = 0; i < 40; ++i) {
                    f.points.push_back({coord(rng), coord(rng)});
                    if (i % 5 == 0) f.points.push_back(f.points.back());  // a repeated point
                    if (i % 7 == 0)                                       // a repeated step
                        f.points.push_back({f.points.back().x + 1, f.points.back().y - 1});
                }
                Figure r = f;
                std::reverse(r.points.begin(), r.points.end());
                Shape ahead, back;
                ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{f}}, style, ahead));
                ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{r}}, style, back));
                ASSERT_EQ(ahead.figures.size(), back.figures.size());
                auto same_points = [](const std::vector<DPoint>& a, const std::vector<DPoint>& b,
                                      std::size_t from) {
                    for (std::size_t i = 0; i < a.size(); ++i) {
                        const DPoint p = a[(from + i) % a.size()], q = b[i];
                        if (p.x != q.x || p.y != q.y) return false;
                    }
                    return true;
                };
                // An outline ends on the point it starts from: that point is taken once.
                auto rotation_of = [&](std::vector<DPoint> a, std::vector<DPoint> b) {
                    for (std::vector<DPoint>* v : {&a, &b})
                        if (v->size() > 1 && v->front().x == v->back().x && v->front().y == v->back().y)
                            v->pop_back();
                    if (a.size() != b.size()) return false;
                    for (std::size_t from = 0; from < a.size(); ++from)
                        if (same_points(a, b, from)) return true;
                    return false;
                };
                if (closed) {
                    // The side along the points is the reversed figure's side back along them.
                    ASSERT_EQ(ahead.figures.size(), 2u);
                    EXPECT_TRUE(rotation_of(ahead.figures[0].points, back.figures[1].points));
                    EXPECT_TRUE(rotation_of(ahead.figures[1].points, back.figures[0].points));
                } else {
                    ASSERT_EQ(ahead.figures.size(), 1u);
                    EXPECT_TRUE(rotation_of(ahead.figures[0].points, back.figures[0].points));
                }
            }
}

// The mitre's check without hypot answers as hypot does, at the limit and a
// few units of the last place either side of it, over many magnitudes.
TEST(GdiStroke, LengthWithinAnswersAsHypot) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    int checked = 0;
    for (double scale : {1e-300, 1e-150, 1e-5, 1.0, 3.0, 1e7, 1e150, 1e300})
        for (int i = 0; i < 2000; ++i) {
            const double a = unit(rng) * scale, b = i % 3 ? unit(rng) * scale : 0.0;
            const double h = std::hypot(a, b);
            double limit = h;
            for (int k = 0; k < 4; ++k) limit = std::nextafter(limit, 0.0);
            for (int k = 0; k < 9; ++k, limit = std::nextafter(limit, inf)) {
                for (double l : {limit, limit * (1 + 2e-9), limit * (1 - 2e-9), -limit}) {
                    ASSERT_EQ(gdi_geom::length_within(a, b, l), h <= l) << a << ", " << b << " within " << l;
                    ++checked;
                }
            }
        }
    EXPECT_GT(checked, 500000);
    for (double v : {inf, -inf, nan})
        for (double l : {0.0, 1.0, inf, nan}) {
            EXPECT_EQ(gdi_geom::length_within(v, 1.0, l), std::hypot(v, 1.0) <= l);
            EXPECT_EQ(gdi_geom::length_within(1.0, 2.0, l), std::hypot(1.0, 2.0) <= l);
        }
}

// A pen 2,000 pixels wide with round joins on a line of 20,000 points that
// turns right back at every one: a thousand chords to each half turn would
// be forty million outline points. The round parts are bounded to about a
// million points (chords then within two pixels of the circle on this pen),
// and the outline still covers what lies within the pen's reach.
// A huge pen seen through a small box: its round parts that stay clear of
// the box get few points, and the box's pixels are those of the outline drawn
// in full.
TEST(GdiStroke, RoundPartsClearOfTheBoxSeenAreFewAndChangeNoPixel) {
    Shape lines;
    Figure f;
    // A zigzag 10^4 above the box: the round join of its corner at (60, -9940) reaches down to
    // y = 60, into the box's top rows, along the circle.
    for (int i = 0; i <= 100; ++i) f.points.push_back({-29940.0 + 600 * i, -10040.0 + (i % 2 ? -100 : 100)});
    lines.figures.push_back(f);
    const IRect box{0, 50, 120, 140};
    StrokeStyle style;
    style.width = 20000;
    Shape whole, seen;
    ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, whole));
    style.seen = true;
    style.keep = gdi_geom::DBox{box.left - 2.0, box.top - 2.0, box.right + 2.0, box.bottom + 2.0};
    ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, seen));
    std::size_t all = 0, few = 0;
    for (const Figure& g : whole.figures) all += g.points.size();
    for (const Figure& g : seen.figures) few += g.points.size();
    EXPECT_LT(few, all / 10);
    const Region want = gdi_geom::rasterize(whole, true, box), got = gdi_geom::rasterize(seen, true, box);
    int covered = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            ASSERT_EQ(got.contains(x, y), want.contains(x, y)) << x << "," << y;
            covered += want.contains(x, y);
        }
    EXPECT_GT(covered, 0);
    EXPECT_LT(covered, (box.right - box.left) * (box.bottom - box.top));
}

TEST(GdiStroke, RoundPartsOfAHugePenOnManyCornersAreBounded) {
    Shape lines;
    Figure f;
    for (int i = 0; i < 20000; ++i) f.points.push_back({i % 2 ? 10.0 : 0.0, 0.0});
    lines.figures.push_back(f);
    StrokeStyle style;
    style.width = 2000;
    Shape outline;
    ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, outline));
    std::size_t points = 0;
    for (const Figure& g : outline.figures) points += g.points.size();
    EXPECT_LT(points, 1300000u);
    // Where the pen's edge passes, right of the line's end.
    const Region got = gdi_geom::rasterize(outline, true, IRect{950, -40, 1050, 40});
    for (int y = -40; y < 40; ++y)
        for (int x = 950; x < 1050; ++x) {
            const double d = distance_to_segment({double(x), double(y)}, {0, 0}, {10, 0});
            if (std::abs(d - 1000) < 2.0) continue;  // on the boundary, within the chords' reach
            ASSERT_EQ(got.contains(x, y), d < 1000) << x << "," << y;
        }
}

// A shape of 2,048 points or more keeps the start angles of its round parts
// by their normals, and the offsets of its round joins by the normals of the
// sides they join (from one outline to the next of the same pen): its outline
// is point for point the one each of its figures gets alone, stroked without
// them, and so are its pixels. The walks
// repeat a few hundred steps of whole pixels (angles and joins found again; a
// step and its mirror image have normals of the same x or the same y; a step
// taken back turns right back) among steps of any direction (more normals and
// pairs than the tables have slots: slots written over).
TEST(GdiStroke, KeptStartAnglesOfALongLineGiveTheOutlineOfItsPiecesAlone) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> whole(-6, 6), pick(0, 4);
    std::uniform_real_distribution<double> any(-4, 4);
    for (double width : {1.0, 2.0, 7.0}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Shape lines;
        for (int figure = 0; figure < 5; ++figure) {
            Figure f;
            f.closed = figure == 4;
            DPoint at{100, 100};
            for (int i = 0; i < 600; ++i) {
                f.points.push_back(at);
                const int kind = pick(rng);
                if (kind == 0)  // a step of any direction
                    at = {at.x + any(rng), at.y + any(rng)};
                else if (kind == 1)  // three across, any rise
                    at = {at.x + 3, at.y + any(rng)};
                else if (kind == 2 && i > 0)  // back where the last step came from
                    at = f.points[f.points.size() - 2];
                else
                    at = {at.x + whole(rng), at.y + whole(rng)};
                at = {std::clamp(at.x, 0.0, 200.0), std::clamp(at.y, 0.0, 200.0)};
            }
            lines.figures.push_back(f);
        }
        StrokeStyle style;
        style.width = width;
        Shape kept;
        ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, kept));
        Shape pieces;
        for (const Figure& f : lines.figures) {
            ASSERT_LT(f.points.size(), 2048u);
            Shape alone;
            ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{f}}, style, alone));
            for (Figure& g : alone.figures) pieces.figures.push_back(std::move(g));
        }
        // Stroked again, with the tables the first outline left (those of
        // the last width's pen, then this one's).
        Shape again;
        ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, again));
        for (const Shape* outline : {&kept, &again}) {
            ASSERT_EQ(outline->figures.size(), pieces.figures.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < outline->figures.size(); ++k) {
                const std::vector<DPoint>& a = outline->figures[k].points;
                const std::vector<DPoint>& b = pieces.figures[k].points;
                ASSERT_EQ(a.size(), b.size()) << "figure " << k;
                for (std::size_t i = 0; i < a.size(); ++i) differ += a[i].x != b[i].x || a[i].y != b[i].y;
            }
            EXPECT_EQ(differ, 0u);
        }
        const IRect box{-10, -10, 210, 210};
        const Region want = gdi_geom::rasterize(pieces, true, box),
                     got = gdi_geom::rasterize(kept, true, box);
        std::size_t pixels = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                ASSERT_EQ(got.contains(x, y), want.contains(x, y)) << x << "," << y;
                pixels += want.contains(x, y);
            }
        EXPECT_GT(pixels, 1000u);
    }
}

// The joins kept from one outline to the next are those of the same pen: a
// line of as many corners as make the round parts' angle step wider (40,000
// corners of a pen 1,000 pixels wide), then a shape of fewer corners with the
// same steps and pen, whose outline is point for point the one its figures
// get alone, stroked without kept joins.
TEST(GdiStroke, JoinsKeptFromAnotherOutlineAreThoseOfItsAngleStep) {
    // A wave: steps 100 pixels long turning by half a radian one way, then the other.
    auto wave = [](std::size_t points, double y) {
        Figure f;
        for (std::size_t i = 0; i < points; ++i)
            f.points.push_back({100.0 * static_cast<double>(i), y + (i % 2 ? 40.0 : 0.0)});
        return f;
    };
    StrokeStyle style;
    style.width = 1000;
    Shape many, few;
    many.figures.push_back(wave(40000, 0));
    for (int k = 0; k < 4; ++k) few.figures.push_back(wave(600, 3000.0 * k));
    Shape outline;
    ASSERT_TRUE(gdi_geom::stroke_outline(many, style, outline));
    std::size_t many_points = 0;
    for (const Figure& f : outline.figures) many_points += f.points.size();
    ASSERT_TRUE(gdi_geom::stroke_outline(few, style, outline));
    std::size_t points = 0, differ = 0;
    ASSERT_EQ(outline.figures.size(), few.figures.size());
    for (std::size_t k = 0; k < few.figures.size(); ++k) {
        Shape alone;
        ASSERT_TRUE(gdi_geom::stroke_outline(Shape{{few.figures[k]}}, style, alone));
        ASSERT_EQ(alone.figures.size(), 1u);
        const std::vector<DPoint>& a = outline.figures[k].points;
        const std::vector<DPoint>& b = alone.figures[0].points;
        ASSERT_EQ(a.size(), b.size()) << "figure " << k;
        for (std::size_t i = 0; i < a.size(); ++i) differ += a[i].x != b[i].x || a[i].y != b[i].y;
        points += a.size();
    }
    EXPECT_EQ(differ, 0u);
    // The round parts of the long line have fewer points a corner.
    EXPECT_LT(static_cast<double>(many_points) / 40000, static_cast<double>(points) / 2400 * 0.8);
}
