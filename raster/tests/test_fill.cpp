#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "raster/swr_fill.h"

namespace {

constexpr std::uint32_t kInk = 0x11223300u;
constexpr std::uint32_t kPaper = 0xFFFFFF07u;

// A 32-bit band of w x h pixels starting at page row `first`; the window is the whole band.
struct Page {
    int w, h, first;
    std::vector<std::uint32_t> px;
    swr_span_target t;
    swr_fill_window win;
    Page(int w_, int h_, int first_ = 0)
        : w(w_), h(h_), first(first_), px(static_cast<std::size_t>(w_) * h_, kPaper) {
        t.band32 = px.data();
        t.width = w;
        t.rows = h;
        t.words_per_row = (w + 15) / 16;
        win.first_row = first;
        win.last_row = first + h - 1;
        win.first_col = 0;
        win.last_col = w - 1;
        win.band_first_row = first;
    }
    int fill(std::vector<std::int32_t> rows, std::vector<std::int32_t> cols, std::vector<std::int32_t> ends,
             bool nonzero = false, bool* touched = nullptr) {
        return swr_target_polygon_fill(t, win, rows.data(), cols.data(), ends.data(),
                                       static_cast<int>(ends.size()), kInk, nonzero, touched);
    }
    // The band as text: '#' for ink, '.' for paper, one line a row.
    std::string art() const {
        std::string s;
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) s += px[static_cast<std::size_t>(r) * w + x] == kInk ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    bool set(int r, int x) const { return px[static_cast<std::size_t>(r) * w + x] == kInk; }
};

std::vector<std::int32_t> one_end(std::size_t n) {
    return {static_cast<std::int32_t>(n - 1)};
}

struct FillCase {
    const char* name;
    std::vector<std::int32_t> rows, cols;
    const char* want;  // 6 x 6 band
};

TEST(Fill, SmallShapesOnABand) {
    const FillCase cases[] = {
        {"rectangle, columns first",
         {1, 3, 3, 1},
         {1, 1, 4, 4},
         "......\n.####.\n.####.\n.####.\n......\n......\n"},
        {"rectangle, rows first, five points",
         {1, 1, 3, 3, 1},
         {1, 4, 4, 1, 1},
         "......\n.####.\n.####.\n.####.\n......\n......\n"},
        {"equal columns: a one-pixel run",
         {0, 4, 4, 0},
         {2, 2, 2, 2},
         "..#...\n..#...\n..#...\n..#...\n..#...\n......\n"},
        {"equal rows: a single row",
         {2, 2, 2, 2},
         {1, 1, 3, 3},
         "......\n......\n.###..\n......\n......\n......\n"},
        {"diamond on integer points fills its lowest and highest rows",
         {0, 2, 4, 2},
         {2, 0, 2, 4},
         "..#...\n.###..\n#####.\n.###..\n..#...\n......\n"},
        {"triangle of three points",
         {0, 4, 4},
         {0, 0, 4},
         "#.....\n##....\n###...\n####..\n#####.\n......\n"},
        {"open contour closed",
         {0, 0, 4, 4, 2},
         {0, 4, 4, 0, 0},
         "#####.\n#####.\n#####.\n#####.\n#####.\n......\n"},
        {"zero-height polygon draws nothing",
         {3, 3, 3, 3, 3},
         {0, 2, 5, 3, 0},
         "......\n......\n......\n......\n......\n......\n"},
        {"shape wholly outside", {10, 12, 14}, {0, 5, 0}, "......\n......\n......\n......\n......\n......\n"},
        {"shape partly left of the page",
         {0, 5, 5, 0},
         {-3, -3, 2, 2},
         "###...\n###...\n###...\n###...\n###...\n###...\n"},
    };
    for (const FillCase& c : cases) {
        Page p(6, 6);
        bool touched = false;
        EXPECT_EQ(p.fill(c.rows, c.cols, one_end(c.rows.size()), false, &touched), 0) << c.name;
        EXPECT_EQ(p.art(), c.want) << c.name;
    }
}

TEST(Fill, RefusedShapes) {
    Page p(6, 6);
    EXPECT_EQ(p.fill({0, 3}, {0, 3}, {1}), -1);
    std::vector<std::int32_t> rows, cols, ends;
    for (int k = 0; k < 51; ++k) {
        rows.insert(rows.end(), {0, 2, 2});
        cols.insert(cols.end(), {0, 0, 2});
        ends.push_back(static_cast<std::int32_t>(rows.size() - 1));
    }
    EXPECT_EQ(p.fill(rows, cols, ends), -1);
    ends.resize(50);
    rows.resize(150);
    cols.resize(150);
    EXPECT_EQ(p.fill(rows, cols, ends), 0);
    EXPECT_EQ(p.fill({0, 2, 2}, {0, 0, 2}, {2, 1}), -1);  // contour ends that do not rise
    EXPECT_EQ(p.fill({0, 2, 2}, {0, 0, 2}, {}), -1);
}

TEST(Fill, OddRowRetriedThenLeftEmptyLaterRowsKeepTheirPlace) {
    // The set's two contours: a square (rows 0..5) and an open two-point contour over rows
    // 2..4 (a set's contours are used as given) that adds one crossing to each of its rows.
    // Row 2 is odd at 2 and even at 1.9 (the segment begins at 1.99): drawn. Rows 3 and 4 are
    // odd at both tries and stay empty; row 5 is scanned at its whole value again.
    Page p(8, 6);
    EXPECT_EQ(p.fill({0, 0, 5, 5, 0, 2, 4}, {1, 5, 5, 1, 1, 7, 7}, {4, 6}), 0);
    EXPECT_EQ(p.art(), ".#####..\n.#####..\n.#####..\n........\n........\n.#####..\n");
}

TEST(Fill, BandBorderCutsAShapeLikeTheWholePage) {
    const std::vector<std::int32_t> rows = {1, 9, 30, 17, 3}, cols = {2, 27, 20, 5, 11};
    Page whole(32, 32);
    ASSERT_EQ(whole.fill(rows, cols, one_end(rows.size())), 0);
    for (int first = 0; first < 32; first += 16) {
        Page band(32, 16, first);
        ASSERT_EQ(band.fill(rows, cols, one_end(rows.size())), 0);
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(band.set(r, x), whole.set(first + r, x)) << first + r << "," << x;
    }
}

TEST(Fill, WorkArraysOfLargeShapesAndTheirFailure) {
    // A 400-point circle takes tracked work arrays; their failure answers -2 and draws nothing.
    std::vector<std::int32_t> rows, cols;
    for (int i = 0; i < 400; ++i) {
        rows.push_back(static_cast<std::int32_t>(std::lround(20 + 15 * std::sin(i * 2 * M_PI / 400))));
        cols.push_back(static_cast<std::int32_t>(std::lround(20 + 15 * std::cos(i * 2 * M_PI / 400))));
    }
    Page p(40, 40);
    const std::size_t before = Dara_mem_stats().live_blocks;
    Dara_mem_fail_after(1, 1);
    EXPECT_EQ(p.fill(rows, cols, one_end(rows.size())), -2);
    Dara_mem_fail_after(0, 0);
    EXPECT_EQ(Dara_mem_stats().live_blocks, before);
    EXPECT_EQ(p.art().find('#'), std::string::npos);
    EXPECT_EQ(p.fill(rows, cols, one_end(rows.size())), 0);
    EXPECT_TRUE(p.set(20, 20));
    EXPECT_TRUE(p.set(5, 20));
    EXPECT_FALSE(p.set(3, 20));
    EXPECT_EQ(Dara_mem_stats().live_blocks, before);
}

TEST(Fill, CrossingsBeyondTheCapacityAreDropped) {
    // Every contour's first crossing counts against the capacity too: 50 contours of 5 points
    // whose first point lies on the scan row would give 100 crossings on row 10 for 256 places,
    // and a comb of many teeth gives more crossings than places.
    std::vector<std::int32_t> rows, cols;
    for (int i = 0; i < 200; ++i) {
        rows.insert(rows.end(), {0, 20});
        cols.insert(cols.end(), {2 * i, 2 * i});
    }
    float xs[8];
    float R[400], X[400];
    for (int i = 0; i < 400; ++i) {
        R[i] = static_cast<float>(rows[i]);
        X[i] = static_cast<float>(cols[i]);
    }
    int count = 0;
    swr_polygon_spans(0, 399, 20.0f, xs, &count, 8, R, X, nullptr);
    EXPECT_EQ(count, 8);
    count = 8;
    swr_polygon_spans(0, 399, 0.0f, xs, &count, 8, R, X, nullptr);  // the first point lies on the row
    EXPECT_EQ(count, 8);
}

TEST(Fill, SortAscendingAndDescendingWithCompanion) {
    float v[] = {3, 1, 2, 1};
    float c[] = {30, 10, 20, 11};
    swr_polygon_sort(v, 4, 0, c);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{11, 10, 20, 30}));  // the last equal wins
    swr_polygon_sort(v, 4, 1, c);
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{3, 2, 1, 1}));
}

// The crossings of row r with the polygon's edges, ascending: a point (r, x) lies inside by the
// even-odd rule when an odd number of them lie right of x.
std::vector<double> row_crossings(const std::vector<double>& R, const std::vector<double>& X, double r) {
    std::vector<double> xs;
    for (std::size_t i = 0, j = R.size() - 1; i < R.size(); j = i++)
        if ((R[i] > r) != (R[j] > r)) xs.push_back((X[j] - X[i]) * (r - R[i]) / (R[j] - R[i]) + X[i]);
    std::sort(xs.begin(), xs.end());
    return xs;
}

// The distance of point (r, x) from the polygon's boundary.
double boundary_distance(const std::vector<double>& R, const std::vector<double>& X, double r, double x) {
    double best = 1e30;
    for (std::size_t i = 0, j = R.size() - 1; i < R.size(); j = i++) {
        const double dr = R[j] - R[i], dx = X[j] - X[i];
        const double len2 = dr * dr + dx * dx;
        double t = len2 > 0 ? ((r - R[i]) * dr + (x - X[i]) * dx) / len2 : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        best = std::min(best, std::hypot(r - (R[i] + t * dr), x - (X[i] + t * dx)));
    }
    return best;
}

TEST(Fill, RandomPolygonsSetEveryPixelWellInsideAndNoneWellOutside) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coord(-5, 68);
    std::uniform_int_distribution<int> kind(0, 2), count(3, 12);
    for (int iter = 0; iter < 2000; ++iter) {
        std::vector<std::int32_t> rows, cols;
        const int k = kind(rng);
        const int n = count(rng);
        if (k == 0) {  // convex: points on an ellipse in order
            const double cr = 30, cx = 30, rr = 5 + coord(rng) % 25, rx = 5 + coord(rng) % 25;
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n;
                rows.push_back(static_cast<std::int32_t>(std::lround(cr + rr * std::sin(a))));
                cols.push_back(static_cast<std::int32_t>(std::lround(cx + rx * std::cos(a))));
            }
        } else if (k == 1) {  // star: alternating radii
            for (int i = 0; i < 2 * n; ++i) {
                const double a = M_PI * i / n, rad = i % 2 ? 8 : 28;
                rows.push_back(static_cast<std::int32_t>(std::lround(32 + rad * std::sin(a))));
                cols.push_back(static_cast<std::int32_t>(std::lround(32 + rad * std::cos(a))));
            }
        } else {  // any points: self-crossing
            for (int i = 0; i < n; ++i) {
                rows.push_back(coord(rng));
                cols.push_back(coord(rng));
            }
        }
        Page p(64, 64);
        ASSERT_EQ(p.fill(rows, cols, one_end(rows.size())), 0);
        std::vector<double> R(rows.begin(), rows.end()), X(cols.begin(), cols.end());
        // A pixel whose state differs from the even-odd inside test must lie within one pixel
        // of the boundary; only those are measured.
        for (int r = 0; r < 64; ++r) {
            const std::vector<double> xs = row_crossings(R, X, r);
            std::size_t left = 0;  // crossings at or left of x
            for (int x = 0; x < 64; ++x) {
                while (left < xs.size() && xs[left] <= x) ++left;
                if (p.set(r, x) == ((xs.size() - left) % 2 == 1)) continue;
                ASSERT_LE(boundary_distance(R, X, r, x), 1.0) << "iteration " << iter << " pixel " << r << ","
                                                              << x << (p.set(r, x) ? " set" : " not set");
            }
        }
    }
}

TEST(Fill, NonZeroRuleFillsTheLoopEvenOddLeavesOpen) {
    // Two nested squares turning the same way, as one set: the ring between them is filled by
    // both rules, the inner square only by the non-zero rule.
    const std::vector<std::int32_t> rows = {0, 0, 9, 9, 0, 3, 3, 6, 6, 3};
    const std::vector<std::int32_t> cols = {0, 9, 9, 0, 0, 3, 6, 6, 3, 3};
    const std::vector<std::int32_t> ends = {4, 9};
    Page eo(10, 10), nz(10, 10);
    ASSERT_EQ(eo.fill(rows, cols, ends, false), 0);
    ASSERT_EQ(nz.fill(rows, cols, ends, true), 0);
    EXPECT_TRUE(eo.set(1, 1));
    EXPECT_FALSE(eo.set(5, 5));
    EXPECT_TRUE(nz.set(1, 1));
    EXPECT_TRUE(nz.set(5, 5));
}

}  // namespace

namespace {

// Large shapes find their crossings through the edge table: the pixels are
// those of the walk of every edge on every row, for wiggly outlines, sets of
// contours, points on whole rows, repeated points and flat edges, under both
// rules, on a band cut from the middle of the shape.
TEST(Fill, EdgeTableGivesThePixelsOfTheWalk) {
    std::mt19937 rng(81);
    std::uniform_int_distribution<int> coord(-10, 210), step(-6, 6), coin(0, 3);
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<std::int32_t> rows, cols, ends;
        const int contours = 1 + iter % 4;
        for (int k = 0; k < contours; ++k) {
            const int n = 20 + coord(rng) % 150;
            int r = coord(rng), c = coord(rng);
            for (int i = 0; i < n; ++i) {
                const int how = coin(rng);
                if (how == 0) {
                    r = coord(rng), c = coord(rng);  // a long edge
                } else if (how == 1) {
                    c += step(rng);  // a flat edge
                } else if (how == 2) {
                    r += step(rng), c += step(rng);
                }  // else the point again
                rows.push_back(r);
                cols.push_back(c);
            }
            if (k > 0 || iter % 2) {  // closed
                rows.push_back(rows[ends.empty() ? 0 : static_cast<std::size_t>(ends.back() + 1)]);
                cols.push_back(cols[ends.empty() ? 0 : static_cast<std::size_t>(ends.back() + 1)]);
            }
            ends.push_back(static_cast<std::int32_t>(rows.size() - 1));
        }
        for (bool nonzero : {false, true}) {
            Page table(200, 90, 60), walk(200, 90, 60);
            swr_fill_edge_table_from(1);
            ASSERT_EQ(table.fill(rows, cols, ends, nonzero), 0);
            swr_fill_edge_table_from(1 << 30);
            ASSERT_EQ(walk.fill(rows, cols, ends, nonzero), 0);
            swr_fill_edge_table_from(0);
            ASSERT_EQ(table.px, walk.px) << "iteration " << iter << (nonzero ? " non-zero" : " even-odd");
        }
    }
}

}  // namespace

namespace {

// Small areas under the centre rule take their crossings edge by edge: the
// pixels are those of the walk of every edge on every row, for convex and
// wiggly outlines, crossing ones, repeated points and flat edges, points far
// off the band, every side the centres may lie toward, on a band cut from the
// middle of the shape, into 32-bit pixels and into bit planes (the planes'
// span writer of the fill against the plane writer's, which an all-open
// protection mask makes the fill take).
TEST(Fill, SmallAreasGiveThePixelsOfTheWalk) {
    std::mt19937 rng(206);
    std::uniform_int_distribution<int> coord(-10, 110), far(-30000000, 30000000), step(-9, 9), coin(0, 5);
    static const std::uint16_t tile[16] = {0xA5C3, 0x5A3C, 0xFFFF, 0x0F0F, 0x1234, 0xFEDC, 0x8001, 0x7FFE,
                                           0xAAAA, 0x5555, 0xF00F, 0x0FF0, 0x3333, 0xCCCC, 0x9999, 0x6666};
    for (int iter = 0; iter < 4000; ++iter) {
        std::vector<std::int32_t> rows, cols;
        const int n = 3 + iter % 30;
        int r = coord(rng), c = coord(rng);
        if (iter % 3 == 0) {
            // Convex: points around an ellipse, in either direction.
            const double cr = coord(rng), cc = coord(rng), ar = 1 + coord(rng) % 60, ac = 1 + coord(rng) % 60;
            const double turn = coord(rng) / 17.0;
            for (int i = 0; i < n; ++i) {
                const double a = (iter % 2 ? 1 : -1) * 2 * M_PI * i / n + turn;
                rows.push_back(static_cast<std::int32_t>(std::lround(cr + ar * std::sin(a))));
                cols.push_back(static_cast<std::int32_t>(std::lround(cc + ac * std::cos(a))));
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const int how = coin(rng);
                if (how == 0) {
                    r = coord(rng), c = coord(rng);
                } else if (how == 1) {
                    c += step(rng);  // a flat edge
                } else if (how == 2) {
                    r = far(rng), c = far(rng);  // far off the band
                } else if (how < 5) {
                    r += step(rng), c += step(rng);
                }  // else the point again
                rows.push_back(r);
                cols.push_back(c);
            }
        }
        if (iter % 4 == 1) {  // closed by its last point
            rows.push_back(rows[0]);
            cols.push_back(cols[0]);
        }
        const std::vector<std::int32_t> ends = one_end(rows.size());
        const std::int32_t sides = iter % 4;
        swr_set_area_sides(sides);
        Page small(100, 50, 30), walk(100, 50, 30);
        small.win.first_col = walk.win.first_col = 3;  // the window narrower than the band
        swr_fill_small_areas(true);
        ASSERT_EQ(swr_target_polygon_fill(small.t, small.win, rows.data(), cols.data(), ends.data(), 1, kInk,
                                          false, nullptr, true),
                  0);
        swr_fill_small_areas(false);
        ASSERT_EQ(swr_target_polygon_fill(walk.t, walk.win, rows.data(), cols.data(), ends.data(), 1, kInk,
                                          false, nullptr, true),
                  0);
        ASSERT_EQ(small.px, walk.px) << "iteration " << iter << ", sides " << sides;
        // Four rows at a time where the processor would take eight (AVX2).
        Page four(100, 50, 30);
        four.win.first_col = 3;
        swr_fill_small_areas(true);
        swr_fill_wide_lanes(false);
        const int four_rc = swr_target_polygon_fill(four.t, four.win, rows.data(), cols.data(), ends.data(),
                                                    1, kInk, false, nullptr, true);
        swr_fill_wide_lanes(true);
        ASSERT_EQ(four_rc, 0);
        ASSERT_EQ(four.px, walk.px) << "iteration " << iter << ", sides " << sides << ", four rows at a time";

        // Bit planes: the fill's own span writer against the plane writer,
        // on rows of 7 words (spans reaching the row's end) and of 19 (spans
        // of more than four words).
        const int width = iter % 2 ? 100 : 300, wpr = (width + 15) / 16;
        std::vector<std::uint16_t> fast(wpr * 50 * 4, 0x00FF), slow(fast), open(wpr * 50, 0xFFFF);
        swr_span_target pt[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<std::uint16_t>& words = k == 0 ? fast : slow;
            pt[k].width = width;
            pt[k].rows = 50;
            pt[k].words_per_row = wpr;
            pt[k].raster_model = 1;
            pt[k].colour_type = iter % 5 == 0 ? 3 : 0;
            for (int p = 0; p < 4; ++p) {
                pt[k].planes[p] = words.data() + p * wpr * 50;
                pt[k].pattern[p] = p == 2 ? nullptr : tile;
            }
        }
        pt[1].mask_planes = open.data();
        swr_fill_window plane_win = small.win;
        plane_win.last_col = width - 1;
        swr_fill_small_areas(true);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(swr_target_polygon_fill(pt[k], plane_win, rows.data(), cols.data(), ends.data(), 1,
                                              kInk, false, nullptr, true),
                      0);
        ASSERT_EQ(fast, slow) << "planes, iteration " << iter;
    }
    swr_fill_small_areas(true);
    swr_set_area_sides(0);
}

// Small areas whose sides reach the far ends of the columns a file may give
// (a crossing whose column is out of the 32-bit range once centred): the
// pixels of the walk, and no column worked out past the range.
TEST(Fill, SmallAreasReachingTheFarthestColumns) {
    constexpr std::int32_t kMax = 2147483647, kMin = -kMax - 1;
    const std::vector<std::vector<std::int32_t>> shapes[] = {
        {{0, 0, 3}, {0, kMax, kMax}},
        {{0, 3, 3, 0}, {kMin, kMin, kMax, kMax}},
        {{1, 4, 2}, {5, kMax, kMin}},
        {{0, 2, 5, 1, 4}, {kMax, 3, kMax, 8, kMin}},
        // Rows whose two crossings both lie past the range, below rows across the window.
        {{0, 0, 8, 8, 4, 4}, {0, kMax, kMax, kMax - 20, kMax - 20, 0}},
        {{0, 0, 8, 8, 4, 4}, {39, kMin, kMin, kMin + 20, kMin + 20, 39}},
    };
    for (const auto& shape : shapes) {
        const std::vector<std::int32_t>& rows = shape[0];
        const std::vector<std::int32_t>& cols = shape[1];
        const std::vector<std::int32_t> ends = one_end(rows.size());
        for (const std::int32_t sides : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "shape of " << rows.size() << " points, sides " << sides);
            swr_set_area_sides(sides);
            Page small(40, 8), walk(40, 8);
            swr_fill_small_areas(true);
            ASSERT_EQ(swr_target_polygon_fill(small.t, small.win, rows.data(), cols.data(), ends.data(), 1,
                                              kInk, false, nullptr, true),
                      0);
            swr_fill_small_areas(false);
            ASSERT_EQ(swr_target_polygon_fill(walk.t, walk.win, rows.data(), cols.data(), ends.data(), 1,
                                              kInk, false, nullptr, true),
                      0);
            EXPECT_EQ(small.art(), walk.art());
        }
    }
    swr_fill_small_areas(true);
    swr_set_area_sides(0);
}

}  // namespace
