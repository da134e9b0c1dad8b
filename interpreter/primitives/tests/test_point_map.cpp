// The runs of points (16-bit VDC, doubles) through PointMap against the
// point-by-point rounding, on edge values and transforms in and out of the
// int range.
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interpreter/primitives/dara_prim_util.h"

namespace {

using dara_prim_detail::Box;
using dara_prim_detail::PointMap;

struct Case {
    const char* name;
    bool kept;
    double t[6];
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    {"kept", true, {}},
    {"identity", false, {1, 0, 0, 0, 1, 0}},
    {"halves", false, {0.5, 0, 0, 0, 0.5, 0}},
    {"halves turned over, offsets of a half", false, {-0.5, 0, 0.5, 0, -1.5, -0.5}},
    {"a letter page", false, {0.0779, 0, 12.3, 0, -0.0779, 3300}},
    {"negative zeros", false, {1, -0.0, -0.0, -0.0, -1, -0.0}},
    {"a quarter turn", false, {0, 0.25, 100, -0.25, 0, 2000.5}},
    {"sheared", false, {0.3, 0.7, -0.5, -1.1, 0.2, 0.5}},
    {"near the reach of the quick steps", false, {30000.5, 0, 0.5, 0, -30000.5, -0.5}},
    {"beyond the int range", false, {1e6, 0, 0.5, 0, -1e6, 0}},
    {"partly beyond", false, {70000, 3, 0.5, -2, 65536, 0.5}},
    {"not a number", false, {kNaN, 0, 0, 0, 1, 0}},
    {"infinite", false, {1, 0, kInf, 0, 1, 0}},
};

// Edge values, each point repeated 1, 2, 3 or 5 times, so that groups of
// four repeat, differ and mix.
std::vector<std::int16_t> edge_points() {
    const int e[] = {-32768, -32767, -3, -2, -1, 0, 1, 2, 3, 32766, 32767};
    std::vector<std::int16_t> xy;
    const int repeats[] = {1, 2, 3, 5};
    int r = 0;
    for (int x : e)
        for (int y : e) {
            const int times = repeats[r++ % 4];
            for (int t = 0; t < times; t++) {
                xy.push_back(static_cast<std::int16_t>(x));
                xy.push_back(static_cast<std::int16_t>(y));
            }
        }
    return xy;
}

// Points start to start + k - 1 of `xy` after the point before them, by a
// run's quick rounding `run(start, k, out, box)` against the point-by-point
// rounding: the same points with repeats of the one before dropped, and the
// same box.
template <typename Coord, typename Run>
void expect_run(const PointMap& map, const std::vector<Coord>& xy, int start, int k, const Run& run) {
    const dara_point before = map.round(xy[2 * start - 2], xy[2 * start - 1]);
    std::vector<dara_point> want;
    Box want_box;
    want_box.add(before.x, before.y);
    dara_point last = before;
    for (int i = start; i < start + k; i++) {
        const dara_point p = map.round(xy[2 * i], xy[2 * i + 1]);
        if (p.x == last.x && p.y == last.y) continue;
        want.push_back(p);
        want_box.add(p.x, p.y);
        last = p;
    }
    std::vector<dara_point> out(static_cast<std::size_t>(k) + 1);
    out[0] = before;
    Box box;
    box.add(before.x, before.y);
    const int n = run(start, k, out.data() + 1, &box);
    ASSERT_EQ(n, static_cast<int>(want.size())) << "start " << start << ", " << k << " points";
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(out[i + 1].x, want[i].x) << "start " << start << ", point " << i;
        ASSERT_EQ(out[i + 1].y, want[i].y) << "start " << start << ", point " << i;
    }
    ASSERT_EQ(box.x0, want_box.x0);
    ASSERT_EQ(box.y0, want_box.y0);
    ASSERT_EQ(box.x1, want_box.x1);
    ASSERT_EQ(box.y1, want_box.y1);
}

// The values as 16-bit VDC stand in a record: big-endian, two bytes each.
std::vector<unsigned char> big_endian(const std::vector<std::int16_t>& values) {
    std::vector<unsigned char> raw;
    for (std::int16_t v : values) {
        const auto u = static_cast<std::uint16_t>(v);
        raw.push_back(static_cast<unsigned char>(u >> 8));
        raw.push_back(static_cast<unsigned char>(u));
    }
    return raw;
}

TEST(PointMapShort, RunsGiveThePointByPointRoundingWithoutRepeats) {
    const std::vector<std::int16_t> xy = edge_points();
    const int total = static_cast<int>(xy.size() / 2);
    const std::vector<unsigned char> raw = big_endian(xy);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PointMap map(c.kept ? nullptr : c.t);
        // Runs of 0 to 9 points after each of the first starts, and the whole.
        std::vector<std::pair<int, int>> runs = {{1, total - 1}};
        for (int start = 1; start <= 12; start++)
            for (int k = 0; k <= 9; k++) runs.push_back({start, k});
        // The steps this processor takes, then each narrower one.
        for (const auto& [start, k] : runs)
            expect_run(map, xy, start, k, [&](int i, int m, dara_point* out, Box* box) {
                return map.round_short(raw.data() + 4 * i, m, out, box);
            });
        for (int lanes = PointMap::short_lanes() / 2; lanes >= 1; lanes /= 2) {
            SCOPED_TRACE(lanes);
            for (const auto& [start, k] : runs)
                expect_run(map, xy, start, k, [&](int i, int m, dara_point* out, Box* box) {
                    return map.round_short_in(lanes, raw.data() + 4 * i, m, out, box);
                });
        }
    }
}

// Every four points of the edge values as the points of a figure: the first
// point always, each other unless it repeats the one before, and their box.
TEST(PointMapShort, FourPointsGiveThePointByPointRoundingWithoutRepeats) {
    const std::vector<std::int16_t> xy = edge_points();
    const int total = static_cast<int>(xy.size() / 2);
    const std::vector<unsigned char> raw = big_endian(xy);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PointMap map(c.kept ? nullptr : c.t);
        for (int start = 0; start + 4 <= total; start++) {
            std::vector<dara_point> want;
            Box want_box;
            for (int i = start; i < start + 4; i++) {
                const dara_point p = map.round(xy[2 * i], xy[2 * i + 1]);
                if (!want.empty() && p.x == want.back().x && p.y == want.back().y) continue;
                want.push_back(p);
                want_box.add(p.x, p.y);
            }
            dara_point out[4];
            Box box;
            const int n = map.round_four(raw.data() + 4 * start, out, &box);
            ASSERT_EQ(n, static_cast<int>(want.size())) << "start " << start;
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(out[i].x, want[i].x) << "start " << start << ", point " << i;
                ASSERT_EQ(out[i].y, want[i].y) << "start " << start << ", point " << i;
            }
            ASSERT_TRUE(box.set);
            ASSERT_EQ(box.x0, want_box.x0);
            ASSERT_EQ(box.y0, want_box.y0);
            ASSERT_EQ(box.x1, want_box.x1);
            ASSERT_EQ(box.y1, want_box.y1);
        }
    }
}

// Runs of decoded points (halves either side of whole numbers, zeros of
// either sign, values near and beyond the int range, infinities and NaNs)
// against the point-by-point rounding.
TEST(PointMapDoubles, RunsGiveThePointByPointRoundingWithoutRepeats) {
    const double e[] = {-1e12, -2147483648.5, -1e9, -2.5, -1.5, -0.5,         -0.0, 0.0,  0.49999999999999994,
                        0.5,   1.5,           2.5,  7,    1e9,  2147483647.5, 1e12, kInf, -kInf,
                        kNaN};
    std::vector<double> xy;
    const int repeats[] = {1, 2, 3};
    int r = 0;
    for (double x : e)
        for (double y : e) {
            const int times = repeats[r++ % 3];
            for (int t = 0; t < times; t++) {
                xy.push_back(x);
                xy.push_back(y);
            }
        }
    const int total = static_cast<int>(xy.size() / 2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PointMap map(c.kept ? nullptr : c.t);
        std::vector<std::pair<int, int>> runs = {{1, total - 1}};
        for (int start = 1; start <= 40; start++)
            for (int k = 0; k <= 5; k++) runs.push_back({start, k});
        for (const auto& [start, k] : runs)
            expect_run(map, xy, start, k, [&](int i, int m, dara_point* out, Box* box) {
                return map.round_doubles(xy.data() + 2 * i, m, out, box);
            });
    }
}

}  // namespace
