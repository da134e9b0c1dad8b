// The line kernels on their own: clipping, the width-1 walks and their dash
// state, circles, thick segments and wide outlines, each against a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/dara_mem.h"
#include "raster/swr_lines.h"

namespace {

using i64 = std::int64_t;
using Pixel = std::pair<i64, i64>;

SwrLineWindow page_window(i64 rows, i64 cols) {
    return {0, rows - 1, 0, cols - 1};
}

std::vector<SwrLineWindow> bands_of(const SwrLineWindow& page, i64 band_rows) {
    std::vector<SwrLineWindow> out;
    for (i64 r = page.first_row; r <= page.last_row; r += band_rows)
        out.push_back({r, std::min(page.last_row, r + band_rows - 1), page.first_col, page.last_col});
    return out;
}

std::vector<Pixel> solid_pixels(const SwrLineWindow& w, i64 r0, i64 c0, i64 r1, i64 c1) {
    std::vector<Pixel> px;
    swr_walk_solid_segment(w, r0, c0, r1, c1, [&](i64 r, i64 c) { px.push_back({r, c}); });
    return px;
}

// ---- Clipping ----

TEST(SwrClipLine, InsideCutOutsideAndLargeCoordinates) {
    const SwrLineWindow w{0, 15, 0, 99};
    struct Case {
        i64 r0, c0, r1, c1;
        int result;
        i64 er0, ec0, er1, ec1;
    };
    const Case cases[] = {
        {2, 3, 10, 50, -1, 2, 3, 10, 50},                   // inside
        {-10, 0, -1, 99, 1, 0, 0, 0, 0},                    // above
        {20, 5, 40, 90, 1, 0, 0, 0, 0},                     // below
        {0, -10, 15, -1, 1, 0, 0, 0, 0},                    // left
        {-5, 10, 20, 10, 0, 0, 10, 15, 10},                 // vertical through
        {8, -20, 8, 200, 0, 8, 0, 8, 99},                   // horizontal through
        {20, 10, -5, 10, 0, 15, 10, 0, 10},                 // direction kept
        {-300000000, 50, 300000000, 50, 0, 0, 50, 15, 50},  // page rows of 3e8
        // A long diagonal whose products exceed 32 bits: the cut lands on the line.
        {-300000000, -300000000, 300000000, 300000000, 0, 0, 0, 15, 15},
    };
    for (const Case& k : cases) {
        i64 r0 = k.r0, c0 = k.c0, r1 = k.r1, c1 = k.c1;
        int got = swr_clip_line_window(w, &r0, &c0, &r1, &c1);
        ASSERT_EQ(got, k.result) << k.r0 << "," << k.c0 << " " << k.r1 << "," << k.c1;
        if (got == 0) {
            EXPECT_EQ(std::make_tuple(r0, c0, r1, c1), std::make_tuple(k.er0, k.ec0, k.er1, k.ec1));
        }
    }
}

// ---- Width 1 solid ----

TEST(SwrSolidWalk, PropertiesOverRandomSegments) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coord(-40, 140);
    const SwrLineWindow page{-100, 300, -100, 300};
    for (int iter = 0; iter < 2000; ++iter) {
        const i64 r0 = coord(rng), c0 = coord(rng), r1 = coord(rng), c1 = coord(rng);
        std::vector<Pixel> px = solid_pixels(page, r0, c0, r1, c1);
        const bool row_major = std::llabs(r1 - r0) >= std::llabs(c1 - c0);
        const i64 major = row_major ? std::llabs(r1 - r0) : std::llabs(c1 - c0);
        std::set<Pixel> set(px.begin(), px.end());
        ASSERT_EQ(set.size(), px.size()) << "a pixel written twice";
        ASSERT_EQ(static_cast<i64>(px.size()), major + 1);
        ASSERT_TRUE(set.count({r0, c0}) && set.count({r1, c1}));
        std::map<i64, i64> by_major;
        for (auto [r, c] : set) by_major[row_major ? r : c] = row_major ? c : r;
        ASSERT_EQ(static_cast<i64>(by_major.size()), major + 1) << "one pixel per major step";
        i64 prev = 0;
        bool have = false;
        for (auto [a, b] : by_major) {
            if (have) {
                ASSERT_LE(std::llabs(b - prev), 1) << "8-connected";
            }
            prev = b;
            have = true;
        }
        // Within half a pixel of the exact line.
        for (auto [a, b] : by_major) {
            if (major == 0) break;
            const double t = double(a - (row_major ? std::min(r0, r1) : std::min(c0, c1))) / major;
            const double b0 = row_major ? (r0 <= r1 ? c0 : c1) : (c0 <= c1 ? r0 : r1);
            const double b1 = row_major ? (r0 <= r1 ? c1 : c0) : (c0 <= c1 ? r1 : r0);
            ASSERT_LE(std::fabs(b0 + t * (b1 - b0) - b), 0.5 + 1e-9);
        }
        std::vector<Pixel> back = solid_pixels(page, r1, c1, r0, c0);
        ASSERT_EQ(set, std::set<Pixel>(back.begin(), back.end())) << "either direction";
        // The same pixels through 16-row bands, with a clip box inside the page.
        const SwrLineWindow clip{-3, 130, 7, 120};
        std::set<Pixel> whole;
        for (auto p : px)
            if (p.first >= clip.first_row && p.first <= clip.last_row && p.second >= clip.first_col &&
                p.second <= clip.last_col)
                whole.insert(p);
        std::set<Pixel> banded;
        for (const SwrLineWindow& b : bands_of(clip, 16)) {
            for (auto p : solid_pixels(b, r0, c0, r1, c1)) {
                ASSERT_TRUE(banded.insert(p).second);
            }
        }
        ASSERT_EQ(whole, banded) << r0 << "," << c0 << " -> " << r1 << "," << c1;
    }
}

TEST(SwrSolidWalk, SmallKnownLines) {
    const SwrLineWindow page = page_window(20, 20);
    EXPECT_EQ(solid_pixels(page, 3, 3, 3, 3), std::vector<Pixel>({{3, 3}}));
    std::vector<Pixel> px = solid_pixels(page, 0, 0, 2, 8);
    std::set<Pixel> s(px.begin(), px.end());
    EXPECT_EQ(s, std::set<Pixel>({{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}}));
}

TEST(SwrSolidWalk, LongLineCostsOnlyWhatMeetsTheWindow) {
    const SwrLineWindow band{1000000, 1000015, 0, 4999};
    std::vector<Pixel> px = solid_pixels(band, -300000000, 0, 300000000, 4999);
    EXPECT_EQ(px.size(), 16u);
    for (auto [r, c] : px) EXPECT_TRUE(r >= band.first_row && r <= band.last_row);
}

// ---- Width 1 dashed ----

std::map<Pixel, int> dashed_pixels(const SwrLineWindow& w, SwrDash dash, i64 r0, i64 c0, i64 r1, i64 c1,
                                   SwrDash* end_state = nullptr) {
    std::map<Pixel, int> px;
    swr_walk_dashed_segment(w, &dash, r0, c0, r1, c1, [&](i64 r, i64 c, int on) { px[{r, c}] = on; });
    if (end_state) *end_state = dash;
    return px;
}

TEST(SwrDashedWalk, BandsGiveTheSameDashPixelsAndState) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coord(-30, 200);
    const int styles[][4] = {{4, 4, 0, 0}, {16, 8, 4, 8}, {1, 4, 0, 0}, {3, 1, 1, 5}};
    const SwrLineWindow page{0, 180, 0, 180};
    for (int iter = 0; iter < 2000; ++iter) {
        const int* st = styles[iter % 4];
        SwrDash dash;
        ASSERT_TRUE(swr_dash_setup(&dash, st, st[2] ? 4 : 2, 1));
        swr_dash_set_stretch(&dash, 7 + iter % 5, 9);
        swr_dash_advance(&dash, iter % 17);
        const i64 r0 = coord(rng), c0 = coord(rng), r1 = coord(rng), c1 = coord(rng);
        SwrDash end_whole, end_band;
        std::map<Pixel, int> whole = dashed_pixels(page, dash, r0, c0, r1, c1, &end_whole);
        std::map<Pixel, int> banded;
        for (const SwrLineWindow& b : bands_of(page, 16)) {
            auto part = dashed_pixels(b, dash, r0, c0, r1, c1, &end_band);
            ASSERT_EQ(end_band.index, end_whole.index);
            ASSERT_EQ(end_band.remaining, end_whole.remaining);
            banded.insert(part.begin(), part.end());
        }
        ASSERT_EQ(whole, banded) << r0 << "," << c0 << " -> " << r1 << "," << c1;
    }
}

TEST(SwrDashedWalk, StepsOfFourOnFourOff) {
    const int st[] = {4, 4};
    SwrDash dash;
    ASSERT_TRUE(swr_dash_setup(&dash, st, 2, 1));
    auto px = dashed_pixels(page_window(1, 20), dash, 0, 0, 0, 19);
    std::string pattern;
    for (int c = 0; c < 20; ++c) pattern += px.at({0, c}) ? '#' : '.';
    EXPECT_EQ(pattern, "####....####....####");
}

TEST(SwrDashedWalk, SegmentOutsideTheWindowAdvancesTheDash) {
    const int st[] = {5, 3};
    SwrDash a, b;
    ASSERT_TRUE(swr_dash_setup(&a, st, 2, 1));
    b = a;
    dashed_pixels(page_window(10, 10), a, 0, 0, 0, 9, &a);  // drawn
    std::map<Pixel, int> none = dashed_pixels({100, 110, 0, 9}, b, 0, 0, 0, 9, &b);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.remaining, b.remaining);
}

// ---- Dash set-up of a polyline ----

TEST(SwrDashSetup, FittingAndSolidCases) {
    const int style10[] = {16, 8, 4, 8};
    SwrDash d;
    ASSERT_TRUE(swr_dash_for_polyline(&d, 10, style10, 4, 1, 100));
    EXPECT_EQ(d.period >> kSwrDashFrac, 36);
    EXPECT_EQ(d.stretch, (i64(88) << kSwrDashFrac) / 100);
    // Shorter than its first dash: solid.
    EXPECT_FALSE(swr_dash_for_polyline(&d, 10, style10, 4, 1, 15));
    EXPECT_TRUE(d.solid);
    // Lengths adding up to 0: solid, never stepping for ever.
    const int zero[] = {0, 0};
    EXPECT_FALSE(swr_dash_for_polyline(&d, 7, zero, 2, 1, 1000));
    // The dash scale of a wide line: (width - 1) / 5.
    const int st[] = {4, 4};
    ASSERT_TRUE(swr_dash_for_polyline(&d, 1, st, 2, 16, 1000));
    EXPECT_EQ(d.period >> kSwrDashFrac, 24);
    EXPECT_EQ(d.stretch, i64(1) << kSwrDashFrac);
    // Style 11 is fitted per segment: 40 steps with {4, 8}: E = 36, k = 3, (4 + 36) / 40.
    const int style11[] = {4, 8};
    ASSERT_TRUE(swr_dash_for_polyline(&d, 11, style11, 2, 1, 1000));
    swr_dash_fit_segment(&d, 40);
    EXPECT_EQ(d.stretch, i64(1) << kSwrDashFrac);
    swr_dash_fit_segment(&d, 50);  // E = 46, k = 4: (4 + 48) / 50
    EXPECT_EQ(d.stretch, (i64(52) << kSwrDashFrac) / 50);
}

TEST(SwrThinPolyline, DashRunsOnAcrossSegmentsAndGapsFollowTheTransparencyFlag) {
    const int st[] = {3, 2};
    SwrLineStyle style;
    style.width = 1;
    const i64 rows[] = {0, 0, 6};
    const i64 cols[] = {0, 5, 5};
    std::map<Pixel, std::vector<int>> px;
    auto sink = [&](i64 r, i64 c, int on) { px[{r, c}].push_back(on); };
    style.transparent = 0;
    swr_thin_polyline(page_window(10, 10), style, 1, st, 2, 3, rows, cols, sink, nullptr);
    // 6 steps then 7, the dash running on through the joint pixel, which both
    // segments write.
    std::string first, second;
    for (int c = 0; c <= 5; ++c) first += px[{0, c}].front() ? '#' : '.';
    EXPECT_EQ(first, "###..#");
    EXPECT_EQ((px[{0, 5}]), std::vector<int>({1, 1}));
    for (int r = 1; r <= 6; ++r) second += px[{r, 5}].front() ? '#' : '.';
    EXPECT_EQ(second, "#..###");
    // With the transparency flag 1 the gaps are left alone.
    px.clear();
    style.transparent = 1;
    swr_thin_polyline(page_window(10, 10), style, 1, st, 2, 3, rows, cols, sink, nullptr);
    std::size_t written = 0;
    for (auto& [p, v] : px) {
        for (int on : v) {
            EXPECT_EQ(on, 1);
            ++written;
        }
    }
    EXPECT_EQ(written, 9u);
}

// ---- Circles ----

TEST(SwrCircle, PointsAreClosedMirroredAndBounded) {
    for (i64 radius : {i64{0}, i64{1}, i64{2}, i64{5}, i64{40}, i64{1000}, i64{65536}, i64{65537},
                       i64{5000000}, i64{3000000000}}) {
        std::vector<i64> rows(1024), cols(1024);
        int n = 1024;
        swr_circle_points(10, -20, radius, &n, rows.data(), cols.data());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 1024);
        EXPECT_EQ((n + 3) % 4, 0) << "4q - 3 points";
        EXPECT_EQ(rows[0], rows[n - 1]);
        EXPECT_EQ(cols[0], cols[n - 1]);
        for (int i = 0; i < n; ++i) {
            const double d = std::hypot(double(rows[i] - 10), double(cols[i] + 20));
            EXPECT_LE(std::fabs(d - double(radius)), 1.0) << radius;
        }
    }
    std::vector<i64> rows(1024), cols(1024);
    int n = 1024;
    swr_circle_points(0, 0, 1, &n, rows.data(), cols.data());
    const std::vector<Pixel> expect = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    ASSERT_EQ(n, 5);
    for (int i = 0; i < n; ++i) EXPECT_EQ(Pixel(rows[i], cols[i]), expect[i]);
}

TEST(SwrExtendSegment, MovesBothEndsOutward) {
    double a, b, c, d;
    swr_extend_segment(0, 0, 0, 10, 2, &a, &b, &c, &d);
    EXPECT_EQ(std::make_tuple(a, b, c, d), std::make_tuple(0.0, -2.0, 0.0, 12.0));
    swr_extend_segment(3, 3, 3, 3, 2, &a, &b, &c, &d);
    EXPECT_EQ(std::make_tuple(a, b, c, d), std::make_tuple(3.0, 3.0, 3.0, 3.0));
}

// ---- Point-in-polygon (non-zero winding) over the polygons of a sink ----

struct Coverage {
    std::vector<SwrPolygon> polys;
    SwrPolygonSink sink() {
        return [this](const SwrPolygon& p) { polys.push_back(p); };
    }
    static int winding(const SwrPolygon& p, double r, double c) {
        int w = 0;
        const std::size_t n = p.rows.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double r0 = p.rows[i], c0 = p.cols[i];
            const double r1 = p.rows[(i + 1) % n], c1 = p.cols[(i + 1) % n];
            if ((r0 <= r) != (r1 <= r)) {
                const double x = c0 + (r - r0) * (c1 - c0) / (r1 - r0);
                if (x > c) w += r1 > r0 ? 1 : -1;
            }
        }
        return w;
    }
    bool covers(double r, double c) const {
        for (const SwrPolygon& p : polys)
            if (winding(p, r, c) != 0) return true;
        return false;
    }
};

double distance_to_polyline(const std::vector<i64>& R, const std::vector<i64>& C, double r, double c) {
    double best = 1e300;
    for (std::size_t i = 1; i < R.size(); ++i) {
        const double ar = R[i - 1], ac = C[i - 1], br = R[i], bc = C[i];
        const double dr = br - ar, dc = bc - ac, len2 = dr * dr + dc * dc;
        double t = len2 > 0 ? ((r - ar) * dr + (c - ac) * dc) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(ar + t * dr - r, ac + t * dc - c));
    }
    return best;
}

// ---- Thick segments ----

TEST(SwrThickSegment, SolidIsOnePolygonWithCapsOnlyAtTheEnds) {
    SwrLineStyle style;
    style.width = 3;
    style.cap = 0;
    Coverage cov;
    const i64 rows[] = {10, 10, 20};
    const i64 cols[] = {10, 30, 30};
    swr_thin_polyline(page_window(50, 50), style, 0, nullptr, 0, 3, rows, cols, nullptr, cov.sink());
    ASSERT_EQ(cov.polys.size(), 2u);
    // Projecting start (column 10 - 1: with its own pixel the end covers the
    // side distance, (3 - 1) / 2, and more), butt at the joint.
    EXPECT_EQ(*std::min_element(cov.polys[0].cols.begin(), cov.polys[0].cols.end()), 9);
    EXPECT_EQ(*std::max_element(cov.polys[0].cols.begin(), cov.polys[0].cols.end()), 30);
    EXPECT_EQ(*std::max_element(cov.polys[1].rows.begin(), cov.polys[1].rows.end()), 21);
    EXPECT_EQ(*std::min_element(cov.polys[1].rows.begin(), cov.polys[1].rows.end()), 10);
    // With dash cap 2 every segment end is capped.
    style.dash_cap = 2;
    cov.polys.clear();
    swr_thin_polyline(page_window(50, 50), style, 0, nullptr, 0, 3, rows, cols, nullptr, cov.sink());
    EXPECT_EQ(*std::max_element(cov.polys[0].cols.begin(), cov.polys[0].cols.end()), 31);
}

TEST(SwrThickSegment, FourCapsAtWidthThree) {
    struct Case {
        int cap;
        i64 min_col, max_col;
        std::size_t points;
    };
    // Horizontal line from column 10 to 20 on row 5, width 3: sides and caps
    // one pixel from the centre line.
    const Case cases[] = {{0, 9, 21, 5}, {1, 9, 21, 7}, {2, 10, 20, 5}, {3, 9, 21, 0}};
    for (const Case& k : cases) {
        SwrLineStyle style;
        style.width = 3;
        style.cap = k.cap;
        Coverage cov;
        swr_thick_segment(page_window(20, 40), style, nullptr, 5, 10, 5, 20, true, true, cov.sink());
        ASSERT_EQ(cov.polys.size(), 1u);
        const SwrPolygon& p = cov.polys[0];
        EXPECT_EQ(*std::min_element(p.cols.begin(), p.cols.end()), k.min_col) << k.cap;
        EXPECT_EQ(*std::max_element(p.cols.begin(), p.cols.end()), k.max_col) << k.cap;
        if (k.points) {
            EXPECT_EQ(p.rows.size(), k.points) << k.cap;
        }
        EXPECT_TRUE(cov.covers(5, 15));
    }
}

// Width 2: the centre line half a pixel up and left, sides and round caps
// half a pixel from it: two rows, one column beyond the left end.
TEST(SwrThickSegment, RoundCapsOfWidthTwoCoverTwoRows) {
    SwrLineStyle style;
    style.width = 2;
    style.cap = 3;
    Coverage cov;
    swr_thick_segment(page_window(20, 40), style, nullptr, 5, 10, 5, 20, true, true, cov.sink());
    ASSERT_EQ(cov.polys.size(), 1u);
    const SwrPolygon& p = cov.polys[0];
    EXPECT_EQ(*std::min_element(p.cols.begin(), p.cols.end()), 9);
    EXPECT_EQ(*std::max_element(p.cols.begin(), p.cols.end()), 20);
    EXPECT_EQ(*std::min_element(p.rows.begin(), p.rows.end()), 4);
    EXPECT_EQ(*std::max_element(p.rows.begin(), p.rows.end()), 5);
}

using PolyKey = std::tuple<std::vector<i64>, std::vector<i64>, int>;

TEST(SwrThickSegment, DashPolygonsInBandsAreThoseOfTheWholePage) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-20, 120);
    const SwrLineWindow page{0, 99, 0, 99};
    const int st[] = {6, 3, 2, 3};
    for (int iter = 0; iter < 300; ++iter) {
        SwrLineStyle style;
        style.width = 2 + iter % 5;
        style.cap = iter % 4;
        style.dash_cap = (iter / 4) % 3;
        style.transparent = iter % 2;
        SwrDash dash;
        ASSERT_TRUE(swr_dash_setup(&dash, st, 4, 1));
        swr_dash_advance(&dash, iter);
        const i64 r0 = coord(rng), c0 = coord(rng), r1 = coord(rng), c1 = coord(rng);
        std::set<PolyKey> whole;
        SwrDash dw = dash;
        swr_thick_segment(page, style, &dw, r0, c0, r1, c1, true, true, [&](const SwrPolygon& p) {
            whole.insert({p.rows, p.cols, p.aux});
        });
        for (const SwrLineWindow& b : bands_of(page, 16)) {
            SwrDash db = dash;
            std::set<PolyKey> part;
            swr_thick_segment(b, style, &db, r0, c0, r1, c1, true, true, [&](const SwrPolygon& p) {
                part.insert({p.rows, p.cols, p.aux});
            });
            ASSERT_EQ(db.remaining, dw.remaining);
            ASSERT_EQ(db.index, dw.index);
            // Every band polygon is one of the page's; every page polygon that
            // reaches the band is drawn in it.
            for (const PolyKey& k : part) {
                ASSERT_TRUE(whole.count(k));
            }
            for (const PolyKey& k : whole) {
                const auto& rows = std::get<0>(k);
                const i64 lo = *std::min_element(rows.begin(), rows.end());
                const i64 hi = *std::max_element(rows.begin(), rows.end());
                if (hi >= b.first_row && lo <= b.last_row) {
                    ASSERT_TRUE(part.count(k));
                }
            }
        }
    }
}

TEST(SwrThickSegment, HostileLongDashedSegmentIsBounded) {
    SwrLineStyle style;
    style.width = 3;
    const int st[] = {4, 4};
    SwrDash dash;
    ASSERT_TRUE(swr_dash_setup(&dash, st, 2, 1));
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t polys = 0;
    swr_thick_segment({0, 15, 0, 99}, style, &dash, -100000000, 50, 100000000, 60, true, true,
                      [&](const SwrPolygon&) { ++polys; });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(polys, 8u);
    EXPECT_GE(polys, 2u);
    EXPECT_LT(secs, 1.0);
    // A dash style of zero length draws solid: one polygon.
    const int zero[] = {0, 0};
    SwrDash z;
    EXPECT_FALSE(swr_dash_setup(&z, zero, 2, 1));
    polys = 0;
    swr_thick_segment({0, 15, 0, 99}, style, &z, -100000000, 50, 100000000, 60, true, true,
                      [&](const SwrPolygon&) { ++polys; });
    EXPECT_EQ(polys, 1u);
}

// ---- Wide outlines ----

TEST(SwrSegmentIntersection, Codes) {
    struct Case {
        double a[4], b[4];
        int code;
    };
    const Case cases[] = {
        {{0, 0, 0, 10}, {1, 0, 1, 10}, 0},   // parallel
        {{0, 0, 0, 1}, {5, 5, 6, 5}, 1},     // lines cross outside both
        {{0, 0, 0, 10}, {2, 5, 1, 5}, 2},    // on the first only
        {{2, 5, 1, 5}, {0, 0, 0, 10}, 3},    // on the second only
        {{-1, 5, 1, 5}, {0, 0, 0, 10}, 4},   // inside both
        {{0, 0, 0, 10}, {0, 10, 5, 10}, 5},  // end of both
        {{0, 5, 3, 5}, {0, 0, 0, 10}, 6},    // end of the first, inside the second
        {{0, 0, 0, 10}, {0, 5, 3, 5}, 7},    // end of the second, inside the first
    };
    for (const Case& k : cases) {
        double xr = -1, xc = -1;
        EXPECT_EQ(swr_segment_intersection(k.a[0], k.a[1], k.a[2], k.a[3], k.b[0], k.b[1], k.b[2], k.b[3],
                                           &xr, &xc),
                  k.code);
    }
}

TEST(SwrOutline, DegenerateInputs) {
    SwrLineStyle style;
    style.width = 8;
    Coverage cov;
    const i64 same[] = {5, 5};
    EXPECT_EQ(swr_outline_polyline(2, same, same, 4, style, cov.sink()), 0);
    EXPECT_TRUE(cov.polys.empty());
    // Three points within a pixel of each other clean to one: a disc of radius 4.
    const i64 rows[] = {20, 20, 21};
    const i64 cols[] = {20, 21, 21};
    // The final point is kept when it differs, so use two near points and a
    // repeated first one.
    const i64 rows1[] = {20, 20, 20};
    const i64 cols1[] = {20, 21, 20};
    swr_outline_polyline(3, rows1, cols1, 4, style, cov.sink());
    ASSERT_EQ(cov.polys.size(), 1u);
    EXPECT_TRUE(cov.covers(20, 23.5));
    EXPECT_FALSE(cov.covers(20, 25));
    cov.polys.clear();
    swr_outline_polyline(3, rows, cols, 4, style, cov.sink());
    EXPECT_FALSE(cov.polys.empty());
}

TEST(SwrOutline, RightAngleGivesTwoPiecesAndAJoin) {
    SwrLineStyle style;
    style.width = 8;
    style.join = 2;
    Coverage cov;
    const i64 rows[] = {10, 10, 40};
    const i64 cols[] = {10, 40, 40};
    swr_outline_polyline(3, rows, cols, 4, style, cov.sink());
    ASSERT_EQ(cov.polys.size(), 3u);  // two pieces, one bevel
    EXPECT_TRUE(cov.covers(7, 43) == false);
    EXPECT_TRUE(cov.covers(9, 42));  // the bevel fills the outer corner
}

// A miter within its limit reaches its tip; past its limit the join is
// bevelled (the screen's join), not a spike cut at the limit.
TEST(SwrOutline, MiterPastItsLimitIsBevelled) {
    SwrLineStyle style;
    style.width = 8;
    style.join = 0;
    style.miter_limit = 10;
    auto reach = [&](const i64* rows, const i64* cols) {
        Coverage cov;
        swr_outline_polyline(3, rows, cols, 4, style, cov.sink());
        i64 max_col = 0;
        for (const SwrPolygon& p : cov.polys)
            for (i64 c : p.cols) max_col = std::max(max_col, c);
        return max_col;
    };
    // A very sharp turn at (100, 300): out along the row and back at a slight
    // angle. Its miter would lie 40 pixels (half width x limit) and more
    // beyond the vertex.
    const i64 sharp_rows[] = {100, 100, 102}, sharp_cols[] = {100, 300, 100};
    EXPECT_LE(reach(sharp_rows, sharp_cols), 305);
    // A right angle: the miter tip at the side distance beyond the vertex both
    // ways (width 8: the centre line at 299.5, the side 3.5 from it).
    const i64 right_rows[] = {100, 100, 200}, right_cols[] = {100, 300, 300};
    EXPECT_EQ(reach(right_rows, right_cols), 303);
    Coverage cov;
    swr_outline_polyline(3, right_rows, right_cols, 4, style, cov.sink());
    EXPECT_TRUE(cov.covers(96.5, 302.5));  // the miter's corner
}

TEST(SwrOutline, CapsClosedLinesAndLoops) {
    const i64 rows[] = {50, 50};
    const i64 cols[] = {50, 100};
    for (int cap : {0, 1, 2, 3}) {
        SwrLineStyle style;
        style.width = 10;
        style.cap = cap;
        Coverage cov;
        swr_outline_polyline(2, rows, cols, 5, style, cov.sink());
        EXPECT_EQ(cov.covers(50, 103), cap == 0 || cap == 1 || cap == 3) << cap;
        EXPECT_EQ(cov.covers(53.5, 103), cap == 0 || cap == 3) << cap;  // triangle tip is narrow
        EXPECT_FALSE(cov.covers(50, 106)) << cap;
    }
    // A closed square joins at its closing point.
    SwrLineStyle style;
    style.width = 8;
    style.join = 0;
    Coverage cov;
    const i64 sr[] = {10, 10, 50, 50, 10};
    const i64 sc[] = {10, 50, 50, 10, 10};
    swr_outline_polyline(5, sr, sc, 4, style, cov.sink());
    EXPECT_TRUE(cov.covers(7, 7));     // the miter at the closing corner
    EXPECT_FALSE(cov.covers(30, 30));  // the inside stays empty
    // A tight loop is filled where the outline overlaps itself.
    Coverage loop;
    const i64 lr[] = {20, 20, 26, 26, 14};
    const i64 lc[] = {10, 30, 30, 24, 24};
    swr_outline_polyline(5, lr, lc, 4, style, loop.sink());
    for (double r = 19.5; r <= 26.5; r += 1)
        for (double c = 23.5; c <= 30.5; c += 1) {
            EXPECT_TRUE(loop.covers(r, c)) << r << "," << c;
        }
}

TEST(SwrOutline, CoverageOfRandomPolylines) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(20, 100);
    for (int iter = 0; iter < 40; ++iter) {
        SwrLineStyle style;
        style.width = 4 + iter % 9;
        style.join = iter % 3;
        style.cap = 2;
        style.miter_limit = 4;
        std::vector<i64> R, C;
        for (int i = 0; i < 2 + iter % 5; ++i) R.push_back(coord(rng)), C.push_back(coord(rng));
        Coverage cov;
        const int half = style.width / 2;
        swr_outline_polyline(static_cast<int>(R.size()), R.data(), C.data(), half, style, cov.sink());
        for (double r = 0.5; r < 120; r += 1) {
            for (double c = 0.5; c < 120; c += 1) {
                // Away from the ends, where butt caps cut the round distance.
                // Bevel and miter joins fill only the outer wedge of a turn:
                // the round distance is checked away from their vertices.
                bool near_vertex = false;
                for (std::size_t i = 0; i < R.size(); ++i) {
                    const bool end = i == 0 || i + 1 == R.size();
                    if ((end || style.join != 1) && std::hypot(r - R[i], c - C[i]) < half + 2)
                        near_vertex = true;
                }
                if (near_vertex) continue;
                // The sides lie (width - 1) / 2 from a centre line that an
                // even width moves by half a pixel in both directions, their
                // points rounded to whole pixels.
                const double d = distance_to_polyline(R, C, r, c);
                if (d <= (style.width - 1) / 2.0 - 1.5) {
                    ASSERT_TRUE(cov.covers(r, c)) << iter << " " << r << "," << c;
                }
                if (d > half + 1.5 && style.join != 0) {
                    ASSERT_FALSE(cov.covers(r, c)) << iter << " " << r << "," << c;
                }
            }
        }
    }
}

TEST(SwrOutline, SelfCrossingsGiveWellFormedPieces) {
    // A zigzag that crosses its first leg several times.
    const i64 rows[] = {10, 10, 40, 40, 5, 5, 30, 30, 12};
    const i64 cols[] = {10, 100, 100, 20, 20, 80, 80, 50, 50};
    SwrLineStyle style;
    style.width = 6;
    Coverage cov;
    EXPECT_EQ(swr_outline_polyline(9, rows, cols, 3, style, cov.sink()), 0);
    for (const SwrPolygon& p : cov.polys) EXPECT_GE(p.rows.size(), 3u);
    std::vector<i64> R(rows, rows + 9), C(cols, cols + 9);
    for (double r = 0.5; r < 110; r += 1) {
        for (double c = 0.5; c < 110; c += 1) {
            const bool near_end =
                std::hypot(r - R.front(), c - C.front()) < 5 || std::hypot(r - R.back(), c - C.back()) < 5;
            // Within a pixel of the centre line (a bevelled corner of width
            // 6 reaches 1.77 pixels from its centre line's corner, moved by
            // up to 0.71).
            if (!near_end && distance_to_polyline(R, C, r, c) <= 1.0) {
                ASSERT_TRUE(cov.covers(r, c)) << r << "," << c;
            }
        }
    }
}

TEST(SwrOutline, LongSmoothCurveIsFast) {
    std::vector<i64> R, C;
    for (int i = 0; i < 50000; ++i) {
        R.push_back(1000 + static_cast<i64>(std::lround(300 * std::sin(i * 0.002))));
        C.push_back(i * 3);
    }
    SwrLineStyle style;
    style.width = 8;
    std::size_t polys = 0;
    const auto t0 = std::chrono::steady_clock::now();
    swr_outline_polyline(50000, R.data(), C.data(), 4, style, [&](const SwrPolygon&) { ++polys; });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(polys, 1u);
    EXPECT_LT(secs, 5.0);
}

}  // namespace

namespace {

TEST(SwrOutline, CutListThatCannotGrowStopsTheOutline) {
    // A zigzag of 1,500 sharp turns: the first cuts outgrow their fixed area.
    std::vector<i64> R, C;
    for (int i = 0; i < 1502; ++i) {
        R.push_back(i % 2 ? 40 : 10);
        C.push_back(10 + i);
    }
    SwrLineStyle style;
    style.width = 6;
    std::size_t polys = 0;
    Dara_mem_fail_after(0, 1000);
    const int r = swr_outline_polyline(static_cast<int>(R.size()), R.data(), C.data(), 3, style,
                                       [&](const SwrPolygon&) { ++polys; });
    Dara_mem_fail_after(0, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(polys, 0u);
    // With memory the same line is drawn whole: a piece per leg and a join per turn.
    polys = 0;
    EXPECT_EQ(swr_outline_polyline(static_cast<int>(R.size()), R.data(), C.data(), 3, style,
                                   [&](const SwrPolygon&) { ++polys; }),
              0);
    EXPECT_GE(polys, 1501u);
}

}  // namespace
