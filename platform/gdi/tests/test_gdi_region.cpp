// Scan conversion against a pixel-by-pixel reference: a pixel is inside when
// the crossings of its row's centre line at or left of its centre wind (or
// count) to "inside". Shapes with few edges and with many (the outline of a
// long wide line has thousands) are ordered differently inside the scan
// conversion; both must give the reference's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_region.h"

namespace {

using gdi_geom::DPoint;
using gdi_geom::Figure;
using gdi_geom::IRect;
using gdi_geom::Shape;

// Calls f(x, way) where each edge of the shape's figures (each taken as
// closed) crosses row py's centre line, its way 1 going down, -1 going up.
template <typename F>
void for_each_crossing(const Shape& shape, int py, F&& f) {
    for (const Figure& fig : shape.figures) {
        const std::size_t n = fig.points.size();
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            DPoint p = fig.points[i], q = fig.points[(i + 1) % n];
            if (p.y == q.y) continue;
            int dir = 1;
            if (p.y > q.y) std::swap(p, q), dir = -1;
            if (p.y <= py && py < q.y) f(p.x + (py - p.y) * (q.x - p.x) / (q.y - p.y), dir);
        }
    }
}

bool reference_inside(const Shape& shape, bool winding, int px, int py) {
    int wind = 0;
    for_each_crossing(shape, py, [&](double x, int dir) {
        if (x <= px) wind += winding ? dir : 1;
    });
    return winding ? wind != 0 : (wind & 1) != 0;
}

Shape random_shape(std::mt19937& rng, int figures, int points, bool half_steps) {
    std::uniform_int_distribution<int> coord(-20, 140);
    Shape s;
    for (int f = 0; f < figures; ++f) {
        Figure fig;
        fig.closed = true;
        for (int k = 0; k < points; ++k) {
            double x = coord(rng), y = coord(rng);
            if (half_steps) x += 0.5 * (k % 2), y += 0.25 * (k % 3);
            fig.points.push_back({x, y});
        }
        s.figures.push_back(fig);
    }
    return s;
}

// The pixels of the bounds where the region and the reference disagree.
int wrong_pixels(const gdi_geom::Region& r, const Shape& shape, bool winding, const IRect& bounds) {
    int wrong = 0;
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x)
            if (r.contains(x, y) != reference_inside(shape, winding, x, y)) ++wrong;
    return wrong;
}

TEST(GdiRegion, ScanConversionMatchesThePixelReference) {
    std::mt19937 rng(12345);
    const IRect bounds{0, 0, 120, 110};
    const struct {
        int figures, points;
    } sizes[] = {{1, 3}, {1, 5}, {2, 12}, {1, 64}, {1, 65}, {3, 40}, {1, 400}, {5, 300}};
    for (const auto& size : sizes) {
        for (int round = 0; round < 4; ++round) {
            const Shape shape = random_shape(rng, size.figures, size.points, round % 2 == 1);
            for (bool winding : {false, true}) {
                SCOPED_TRACE(testing::Message() << size.figures << " x " << size.points << " points, round "
                                                << round << (winding ? ", winding" : ", alternate"));
                const gdi_geom::Region r = gdi_geom::rasterize(shape, winding, bounds);
                EXPECT_EQ(wrong_pixels(r, shape, winding, bounds), 0);
            }
        }
    }
}

// The rows rasterize_rows reports, as a set of pixels, checked to be sorted,
// disjoint and within the bounds.
struct Rows {
    std::vector<std::pair<int, int>> pixels;
    int last_y = -1000000000;
    bool ordered = true;
    IRect bounds;
};

void collect_row(void* context, int y, const int* spans, std::size_t count) {
    Rows& r = *static_cast<Rows*>(context);
    if (y <= r.last_y || y < r.bounds.top || y >= r.bounds.bottom || count % 2 != 0 || count == 0)
        r.ordered = false;
    r.last_y = y;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        if (spans[i] >= spans[i + 1] || spans[i] < r.bounds.left || spans[i + 1] > r.bounds.right ||
            (i > 0 && spans[i] <= spans[i - 1]))
            r.ordered = false;
        for (int x = spans[i]; x < spans[i + 1]; ++x) r.pixels.emplace_back(x, y);
    }
}

int wrong_rows(const Shape& shape, bool winding, const IRect& bounds) {
    Rows rows;
    rows.bounds = bounds;
    gdi_geom::rasterize_rows(shape, winding, bounds, &collect_row, &rows);
    if (!rows.ordered) return -1;
    std::vector<char> got(static_cast<std::size_t>(bounds.right - bounds.left) * (bounds.bottom - bounds.top),
                          0);
    for (const auto& [x, y] : rows.pixels)
        got[static_cast<std::size_t>(y - bounds.top) * (bounds.right - bounds.left) + (x - bounds.left)] = 1;
    int wrong = 0;
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x)
            if ((got[static_cast<std::size_t>(y - bounds.top) * (bounds.right - bounds.left) +
                     (x - bounds.left)] != 0) != reference_inside(shape, winding, x, y))
                ++wrong;
    return wrong;
}

Shape figure(std::initializer_list<DPoint> points) {
    Shape s;
    s.figures.push_back(Figure{std::vector<DPoint>(points), true});
    return s;
}

// Small figures (a surface plot's quadrilaterals, markers) take shorter ways
// through the scan conversion, convex and monotone ones shortest: each must
// give the reference's pixels, degenerate, huge and clipped ones included.
TEST(GdiRegion, SmallFiguresRowByRowMatchThePixelReference) {
    const IRect bounds{0, 0, 40, 36};
    const double big = 1e9;
    const Shape table[] = {
        figure({{2, 2}, {12, 2}, {12, 9}, {2, 9}}),                      // upright box
        figure({{3.5, 1.25}, {17.2, 4.5}, {14.9, 15.75}, {1.1, 11.5}}),  // skewed quadrilateral
        figure({{5, 1}, {20, 18}, {2, 9}}),                              // triangle
        figure({{5, 1}, {9, 1}, {12, 6}, {12, 10}, {8, 14}, {4, 10}}),  // convex with horizontal and vertical
                                                                        // edges
        figure({{2, 2}, {10, 2}, {10, 2}, {10, 8}, {2, 8}}),            // a repeated point
        figure({{2, 2}, {20, 20}, {20, 2}, {2, 20}}),                   // bow tie: crossing edges
        figure({{2, 2}, {10, 12}, {18, 2}, {18, 20}, {2, 20}}),         // concave: a notch from above
        figure({{2, 2}, {18, 2}, {10, 12}, {18, 20}, {2, 20}}),  // concave from the side, still monotone
        figure(
            {{2, 2}, {30, 2}, {30, 30}, {2, 30}, {2, 10}, {20, 10}, {20, 20}, {8, 20}}),  // a spiral's turn
        figure({{2, 2}, {10, 2}, {18, 2}}),                                               // all on one row
        figure({{5, 5}, {5, 5}, {5, 5}}),                                                 // one point
        figure({{5, 2}, {5, 20}, {5, 11}}),                                               // on one column
        figure({{0.5, 0.5}, {0.5, 0.5000001}, {20.5, 0.5000001}}),  // thinner than a row
        figure(
            {{-big, -big}, {big, -big / 3}, {big / 2, big}, {-big, big / 7}}),  // huge, covering the bounds
        figure({{-5, 10}, {60, -8}, {70, 50}, {-20, 45}}),  // cut by every side of the bounds
        figure({{-30, -30}, {-10, -30}, {-10, -5}}),        // wholly outside
        figure({{2, 2}, {12, 2}, {12, 9}, {2, 9}, {2, 2}, {12, 2}, {12, 9}, {2, 9}}),  // wound twice
        figure({{1, 1}, {25, 3}, {3, 25}, {25, 25}, {2, 4}, {30, 12}, {12, 33}}),  // a star of crossing edges
    };
    int index = 0;
    for (const Shape& shape : table) {
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message() << "shape " << index << (winding ? ", winding" : ", alternate"));
            EXPECT_EQ(wrong_rows(shape, winding, bounds), 0);
        }
        ++index;
    }
    // Many random quadrilaterals and small polygons, at whole, half and odd coordinates.
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> coord(-8, 48);
    for (int round = 0; round < 400; ++round) {
        Shape s;
        Figure f;
        f.closed = true;
        const int n = 3 + round % 14;
        for (int k = 0; k < n; ++k) {
            double x = coord(rng), y = coord(rng);
            if (round % 3 == 0) x = std::round(x), y = std::round(y);
            if (round % 3 == 1) x = std::round(2 * x) / 2, y = std::round(2 * y) / 2;
            f.points.push_back({x, y});
        }
        s.figures.push_back(f);
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "random round " << round << (winding ? ", winding" : ", alternate"));
            EXPECT_EQ(wrong_rows(s, winding, bounds), 0);
        }
    }
}

// The outlines of thin wide lines and frames: most rows cross them at four
// places, longer rows at a run of places rising along the side drawn forwards
// and a run falling along the side drawn back. Frames whose hole goes the
// other way or the same way, two boxes meeting at one column, in one figure
// and in two, and the outline of a long zigzag line all give the reference's
// pixels by either rule.
TEST(GdiRegion, ThinOutlinesOfFourCrossingsAndOfRunsMatchThePixelReference) {
    auto shape = [](std::initializer_list<std::initializer_list<DPoint>> figures) {
        Shape s;
        for (const auto& points : figures) s.figures.push_back(Figure{std::vector<DPoint>(points), true});
        return s;
    };
    std::vector<Shape> shapes = {
        shape({{{2, 2}, {40, 2}, {40, 30}, {2, 30}}, {{6, 6}, {6, 26}, {36, 26}, {36, 6}}}),  // a frame
        shape({{{2, 2}, {40, 2}, {40, 30}, {2, 30}},
               {{6, 6}, {36, 6}, {36, 26}, {6, 26}}}),  // hole the same way
        shape({{{3.5, 1.2}, {44.3, 9.7}, {37.1, 34.6}, {1.2, 25.3}},
               {{7.4, 6.1}, {9.3, 23.2}, {34.8, 29.1}, {38.6, 11.4}}}),  // turned, inside going back
        shape(
            {{{2, 2}, {12, 2}, {12, 20}, {2, 20}}, {{12, 4}, {22, 4}, {22, 18}, {12, 18}}}),  // boxes meeting
        shape(
            {{{2, 2}, {12, 2}, {12, 20}, {2, 20}}, {{22, 4}, {12, 4}, {12, 18}, {22, 18}}}),  // the other way
        shape(
            {{{2, 2}, {12, 2}, {12, 20}, {22, 20}, {22, 4}, {12.5, 4}, {12.5, 24}, {2, 24}}}),  // one figure
        shape({{{2, 2}, {30, 2}, {30, 30}, {2, 30}, {2, 2}, {30, 2}, {30, 30}, {2, 30}}}),      // wound twice
    };
    // A zigzag line's outline: the side drawn forwards, then the side back.
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> jitter(-7, 7);
    for (double width : {1.5, 3.0, 6.0}) {
        std::vector<DPoint> line;
        for (double x = 1; x < 60; x += 2.5 + jitter(rng) / 4) line.push_back({x, 20 + jitter(rng)});
        Figure f;
        f.closed = true;
        for (const DPoint& p : line) f.points.push_back({p.x, p.y - width / 2});
        for (auto it = line.rbegin(); it != line.rend(); ++it) f.points.push_back({it->x, it->y + width / 2});
        Shape s;
        s.figures.push_back(f);
        shapes.push_back(s);
    }
    const IRect bounds{0, 0, 64, 40};
    int index = 0;
    for (const Shape& s : shapes) {
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message() << "shape " << index << (winding ? ", winding" : ", alternate"));
            EXPECT_EQ(wrong_pixels(gdi_geom::rasterize(s, winding, bounds), s, winding, bounds), 0);
            EXPECT_EQ(wrong_rows(s, winding, bounds), 0);
        }
        ++index;
    }
}

// Edges crossing one another by the thousand on every row (a hostile outline)
// are sorted without a quadratic number of steps, to the same pixels.
TEST(GdiRegion, ManyCrossingEdgesMatchThePixelReference) {
    Shape s;
    Figure f;
    f.closed = true;
    for (int k = 0; k < 3000; ++k) f.points.push_back({k % 2 ? 0.0 : 100.0, k * 0.02 + (k % 7) * 0.3});
    s.figures.push_back(f);
    const IRect bounds{0, 0, 100, 64};
    for (bool winding : {false, true}) {
        const gdi_geom::Region r = gdi_geom::rasterize(s, winding, bounds);
        EXPECT_EQ(wrong_pixels(r, s, winding, bounds), 0);
        EXPECT_EQ(wrong_rows(s, winding, bounds), 0);
    }
}

// The outline of a wide line that walks back and forth over itself (a
// hundred and more crossings a row, in no order) is counted column by column:
// whole and fractional points, the bounds cutting the walk on every side, and
// a row spread too wide for the count (two far apart walks) give the
// reference's pixels (each row's crossings listed once, for speed).
TEST(GdiRegion, RowsOfManyCrossingsCountedByColumnMatchThePixelReference) {
    std::mt19937 rng(707);
    std::uniform_int_distribution<int> step(-3, 3);
    std::uniform_real_distribution<double> fraction(0, 1);
    for (int round = 0; round < 4; ++round) {
        Shape walk;
        for (int w = 0; w < (round == 3 ? 2 : 1); ++w) {
            std::vector<DPoint> line;
            DPoint p{60.0 + 900 * w, 50};
            for (int k = 0; k < 1500; ++k) {
                p = {p.x + step(rng), p.y + step(rng)};
                line.push_back(round == 1 ? DPoint{p.x + fraction(rng), p.y + fraction(rng)} : p);
            }
            gdi_geom::StrokeStyle style;
            style.width = round == 2 ? 7 : 3;
            Shape lines, outline;
            lines.figures.push_back(Figure{line, false});
            ASSERT_TRUE(gdi_geom::stroke_outline(lines, style, outline));
            for (Figure& f : outline.figures) walk.figures.push_back(std::move(f));
        }
        const IRect bounds = round == 2 ? IRect{20, 10, 100, 90} : IRect{-40, -60, 1100, 160};
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (winding ? ", winding" : ", alternate"));
            Rows rows;
            rows.bounds = bounds;
            gdi_geom::rasterize_rows(walk, winding, bounds, &collect_row, &rows);
            ASSERT_TRUE(rows.ordered);
            std::sort(rows.pixels.begin(), rows.pixels.end(), [](auto a, auto b) {
                return a.second != b.second ? a.second < b.second : a.first < b.first;
            });
            std::size_t at = 0;
            int wrong = 0, inside = 0;
            for (int y = bounds.top; y < bounds.bottom; ++y) {
                std::vector<std::pair<double, int>> crossings;  // the row's, listed once
                for_each_crossing(walk, y, [&](double cx, int dir) { crossings.emplace_back(cx, dir); });
                for (int x = bounds.left; x < bounds.right; ++x) {
                    int wind = 0;
                    for (const auto& [cx, dir] : crossings)
                        if (cx <= x) wind += winding ? dir : 1;
                    const bool want = winding ? wind != 0 : (wind & 1) != 0;
                    const bool got = at < rows.pixels.size() && rows.pixels[at] == std::make_pair(x, y);
                    if (got) ++at;
                    if (got != want) ++wrong;
                    inside += want;
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(inside, 1000);
        }
    }
}

// Long runs of edges going the same way are walked together: runs broken by
// short edges that turn back within one row's interval (or land on a row's
// centre), at whole, half and finer coordinates, give the reference's pixels.
TEST(GdiRegion, RunsOfEdgesWithShortTurnsMatchThePixelReference) {
    std::mt19937 rng(4242);
    const double steps[] = {1.0, 0.5, 0.25, 0.1, 0.7};
    const IRect bounds{0, 0, 90, 90};
    for (double step : steps) {
        std::uniform_real_distribution<double> back(0, step);
        std::uniform_int_distribution<int> turn(0, 5);
        Shape s;
        for (int fig = 0; fig < 3; ++fig) {
            Figure f;
            f.closed = true;
            double x = 10 + 20 * fig, y = 2;
            int dir = 1;
            for (int k = 0; k < 600; ++k) {
                if (y > 85) dir = -1;
                if (y < 3) dir = 1;
                x += (k % 3) - 1 + 0.3 * fig;
                if (x < 0 || x > 90) x = 45;
                // Now and then a short step back, sometimes onto a whole row.
                double dy = turn(rng) == 0 ? -dir * back(rng) : dir * step;
                if (turn(rng) == 0) dy = std::round(y + dy) - y;
                y += dy;
                f.points.push_back({x, y});
            }
            s.figures.push_back(f);
        }
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message() << "step " << step << (winding ? ", winding" : ", alternate"));
            const gdi_geom::Region r = gdi_geom::rasterize(s, winding, bounds);
            EXPECT_EQ(wrong_pixels(r, s, winding, bounds), 0);
            EXPECT_EQ(wrong_rows(s, winding, bounds), 0);
        }
    }
}

// Shapes with more rows, or more crossings in all, than the scan conversion
// lists at once are walked row by row along runs of edges instead: a tall
// zigzag with short turns back and one of long edges crossing each other on
// every row give the reference's pixels.
TEST(GdiRegion, ShapesOfManyRowsOrCrossingsMatchThePixelReference) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> across(0, 24), back(0, 0.8);
    Shape tall;
    Figure f;
    f.closed = true;
    for (double y = 1; y < 16990; y += 170) {
        f.points.push_back({across(rng), y});
        f.points.push_back({across(rng), y - back(rng)});
    }
    f.points.push_back({0, 16995});
    tall.figures.push_back(f);
    Shape crossed;
    f.points.clear();
    for (int k = 0; k < 160; ++k) f.points.push_back({k * 0.5, k % 2 ? 1190.5 : 0.25 * (k % 5)});
    crossed.figures.push_back(f);
    const struct {
        const Shape& shape;
        IRect bounds;
    } table[] = {{tall, IRect{0, 0, 24, 17000}}, {crossed, IRect{0, 0, 80, 1200}}};
    for (const auto& t : table) {
        for (bool winding : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << t.bounds.bottom << " rows" << (winding ? ", winding" : ", alternate"));
            EXPECT_EQ(wrong_rows(t.shape, winding, t.bounds), 0);
        }
    }
}

// The crossings are counted over the bounds' rows, or, in bounds of more rows
// than are counted so, over the points' rows within them: the same rows
// either way; a point that is not finite leaves a shape without rows.
TEST(GdiRegion, RowsInBoundsOfManyRowsAreTheRowsInTightBounds) {
    std::mt19937 rng(41);
    for (int k = 0; k < 6; ++k) {
        const Shape s = random_shape(rng, 1 + k % 3, 30 + 20 * k, k % 2 == 1);
        for (bool winding : {false, true}) {
            Rows tight, tall;
            tight.bounds = IRect{-30, -30, 150, 150};
            tall.bounds = IRect{-30, -20000, 150, 20000};
            gdi_geom::rasterize_rows(s, winding, tight.bounds, &collect_row, &tight);
            gdi_geom::rasterize_rows(s, winding, tall.bounds, &collect_row, &tall);
            EXPECT_TRUE(tight.ordered && tall.ordered);
            EXPECT_FALSE(tight.pixels.empty());
            EXPECT_EQ(tight.pixels, tall.pixels);
            EXPECT_EQ(wrong_rows(s, winding, tight.bounds), 0);
            Shape broken = s;
            broken.figures.back().points[7].y = std::numeric_limits<double>::infinity();
            for (const IRect& b : {tight.bounds, tall.bounds}) {
                Rows none;
                none.bounds = b;
                gdi_geom::rasterize_rows(broken, winding, b, &collect_row, &none);
                EXPECT_TRUE(none.pixels.empty());
            }
        }
    }
}

// A shape of too many crossings to count by row, whose last edges reach rows
// the others do not, goes to the walk along its edges with the same pixels,
// and leaves the rows it counted as it found them: a tall shape after it in
// the same bounds gets its own pixels.
TEST(GdiRegion, AShapeOfTooManyCrossingsLeavesTheRowsItCounted) {
    const IRect bounds{-30, -30, 150, 1100};
    Shape crossed;
    crossed.figures.emplace_back();
    // The edge that closes the figure, taken first, and 306 more cross 426 rows
    // each: 130,782 crossings; the next edge, down to row 999, passes 131,072.
    for (int k = 0; k < 307; ++k) crossed.figures[0].points.push_back({k * 0.4, k % 2 ? 400.5 : -25.0});
    crossed.figures[0].points.push_back({140, 1000});
    crossed.figures[0].points.push_back({140, 400.5});
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> x(-20, 140), y(-20, 1099);
    Shape tall;
    tall.figures.emplace_back();
    for (int k = 0; k < 40; ++k) tall.figures[0].points.push_back({x(rng), y(rng)});
    for (bool winding : {false, true}) {
        EXPECT_EQ(wrong_rows(crossed, winding, bounds), 0);
        EXPECT_EQ(wrong_rows(tall, winding, bounds), 0);
    }
}

}  // namespace
