// Polymarkers: the five shapes as segments of the vectors slot, their scale
// and width, batching, dots of any size and the failure rules.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "devices/screen/emulation/tests/em_capture.h"

using namespace emtest;

namespace {

class Markers : public EmulationTest {};

dara_marker_attr marker(int type, int size) {
    dara_marker_attr m{};
    m.h.highlight = 1;
    m.h.transparency = 1;
    m.h.drawing_mode = 3;
    m.type = type;
    m.size = size;
    m.colour = 0xAA000000u;
    m.aux_colour = 0x00FF0000u;
    return m;
}

std::vector<dara_point> positions(int n) {
    std::vector<dara_point> p;
    for (int i = 0; i < n; i++) p.push_back({100 * i, 50});
    return p;
}

int draw(dara_marker_attr m, std::vector<dara_point> at) {
    dara_primitive rec{};
    rec.count = static_cast<int>(at.size());
    rec.points = at.data();
    return em_polymarker(device(), &m, &rec);
}

TEST_F(Markers, TypesOutsideOneToFiveAreRefused) {
    for (int type : {0, 6, -1}) EXPECT_EQ(draw(marker(type, 1000), positions(2)), DARA_ST_REFUSED) << type;
    EXPECT_TRUE(calls().empty());
}

// Size 1,300 gives the plus S = 13 / (0.5 x (12 + 14)) x 100 = 100: arms of
// 6 and 7 units, width 100; 256 / (2 x 4) - 1 = 31 markers a call.
TEST_F(Markers, PlusOfSizeThirteenHundred) {
    ASSERT_EQ(draw(marker(2, 1300), positions(40)), 0);
    const auto v = of(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].points.size(), 31u * 4);
    EXPECT_EQ(v[1].points.size(), 9u * 4);
    const dara_line_attr& l = v[0].line;
    EXPECT_EQ(l.width, 100);
    EXPECT_EQ(l.type, 1);
    EXPECT_EQ(l.mitre_limit, 1.0f);
    EXPECT_EQ(l.colour, 0xAA000000u);
    EXPECT_EQ(l.aux_colour, 0u);
    EXPECT_EQ(l.h.highlight, 1);
    EXPECT_EQ(l.h.drawing_mode, 3);
    const std::vector<std::pair<int, int>> want = {{-6, 50}, {6, 50}, {0, 57}, {0, 43}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[0].points[i].x, want[i].first);
        EXPECT_EQ(v[0].points[i].y, want[i].second);
    }
    EXPECT_EQ(v[1].points[0].x, 3100 - 6) << "the second call starts with marker 32";
}

// Asterisk (mean extent 12) and cross (11): each scaled by size / extent.
TEST_F(Markers, AsteriskAndCrossScale) {
    struct Case {
        int type, size, points, width;
        dara_point first, second;
    } cases[] = {
        {3, 1200, 6, 100, {0, 57}, {0, 43}},   // S = 100
        {3, 2400, 6, 200, {0, 64}, {0, 36}},   // S = 200
        {5, 1100, 4, 100, {-5, 56}, {5, 44}},  // S = 100
        {5, 550, 4, 50, {-2, 53}, {2, 47}},    // S = 50: truncated
    };
    for (const Case& k : cases) {
        calls().clear();
        ASSERT_EQ(draw(marker(k.type, k.size), positions(1)), 0);
        const auto v = of(DARA_SLOT_VECTORS);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(static_cast<int>(v[0].points.size()), k.points);
        EXPECT_EQ(v[0].line.width, k.width);
        EXPECT_TRUE(v[0].points[0].x == k.first.x && v[0].points[0].y == k.first.y)
            << k.type << " " << k.size;
        EXPECT_TRUE(v[0].points[1].x == k.second.x && v[0].points[1].y == k.second.y)
            << k.type << " " << k.size;
    }
}

// The rows of a dot: every span horizontal, symmetric about the centre,
// inside the radius, one per row from the top to the bottom.
void expect_disc(const std::vector<dara_point>& p, int cx, int cy, int r) {
    ASSERT_EQ(p.size() % 2, 0u);
    std::set<int> rows;
    for (std::size_t i = 0; i < p.size(); i += 2) {
        EXPECT_EQ(p[i].y, p[i + 1].y);
        EXPECT_EQ(p[i].x + p[i + 1].x, 2 * cx);
        EXPECT_LE(std::hypot(p[i + 1].x - cx, p[i].y - cy), r + 0.75);
        rows.insert(p[i].y);
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(2 * r + 1));
    EXPECT_EQ(*rows.begin(), cy - r);
    EXPECT_EQ(*rows.rbegin(), cy + r);
}

TEST_F(Markers, DotOfSizeThousandIsADiscOfRadiusTen) {
    ASSERT_EQ(draw(marker(1, 1000), positions(1)), 0);
    const auto v = of(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].line.width, 100);
    expect_disc(v[0].points, 0, 50, 10);
}

// A dot whose spans pass 256 points goes in several calls, whole (not a
// one-unit speck).
TEST_F(Markers, LargeDotTakesSeveralCalls) {
    ASSERT_EQ(draw(marker(1, 8000), {{500, 400}}), 0);
    const auto v = of(DARA_SLOT_VECTORS);
    ASSERT_GT(v.size(), 1u);
    std::vector<dara_point> all;
    for (const Call& c : v) {
        EXPECT_LE(c.points.size(), 256u);
        EXPECT_EQ(c.points.size() % 2, 0u);
        all.insert(all.end(), c.points.begin(), c.points.end());
    }
    expect_disc(all, 500, 400, 80);
}

// A dot as large as a marker may be (8,193 rows) on a small device: the rows that lie beyond one
// side of its clip limits (widened by the pen's reach) are left out, the others go as they were;
// where the extent is tracked, all of them go.
TEST_F(Markers, DotRowsFarOffTheDeviceAreLeftOut) {
    cgmState state{};
    state.clip_limits[0] = 0, state.clip_limits[1] = 0, state.clip_limits[2] = 199,
    state.clip_limits[3] = 149;
    cgmState* const saved = dara_cur_state;
    dara_cur_state = &state;
    const auto segments = [&](bool keep_all, int track) {
        calls().clear();
        em_test_keep_far_runs = keep_all;
        std::vector<dara_point> at = {{150, 100}};
        dara_primitive rec{};
        rec.count = 1;
        rec.points = at.data();
        rec.track_extent = track;
        dara_marker_attr m = marker(1, 2000000);
        EXPECT_EQ(em_polymarker(device(), &m, &rec), 0);
        em_test_keep_far_runs = false;
        std::vector<dara_point> all;
        for (const Call& c : of(DARA_SLOT_VECTORS)) all.insert(all.end(), c.points.begin(), c.points.end());
        return all;
    };
    const std::vector<dara_point> whole = segments(true, 0), kept = segments(false, 0);
    dara_cur_state = saved;
    ASSERT_EQ(whole.size(), 2u * 8193);
    expect_disc(whole, 150, 100, 4096);
    // The device's limits widened by the reach (1 unit, and a margin of 8).
    const auto near = [](const dara_point& p, const dara_point& q) {
        const auto side = [](const dara_point& a) {
            return (a.x < -10 ? 1 : 0) | (a.x > 209 ? 2 : 0) | (a.y < -10 ? 4 : 0) | (a.y > 159 ? 8 : 0);
        };
        return (side(p) & side(q)) == 0;
    };
    std::vector<dara_point> want;
    for (std::size_t i = 0; i + 1 < whole.size(); i += 2)
        if (near(whole[i], whole[i + 1])) want.insert(want.end(), {whole[i], whole[i + 1]});
    ASSERT_EQ(kept.size(), want.size());
    EXPECT_EQ(kept.size(), 2u * 170);  // rows -10 to 159
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].x, want[i].x) << i;
        EXPECT_EQ(kept[i].y, want[i].y) << i;
    }
    dara_cur_state = &state;
    EXPECT_EQ(segments(false, 1).size(), whole.size());
    dara_cur_state = saved;
}

TEST_F(Markers, DotSpansOfTheRoutineItself) {
    dara_point out[64];
    int n = -1;
    EXPECT_EQ(em_polymarker_dot(64, 3, 10, 20, out, &n), 0);
    expect_disc(std::vector<dara_point>(out, out + n), 10, 20, 3);
    EXPECT_EQ(em_polymarker_dot(6, 3, 10, 20, out, &n), -3);  // the maximum is reached
    EXPECT_EQ(n, 6);
    EXPECT_EQ(em_polymarker_dot(64, 0, 10, 20, out, &n), 0);  // radius 0: a single point
    EXPECT_EQ(n, 2);
    EXPECT_LE(n, em_polymarker_dot_points(0));
    EXPECT_EQ(em_polymarker_dot(64, 2147483647, 0, 0, out, &n), -2);  // no work arrays for that
    EXPECT_EQ(n, 0);
}

// Size 1,000: radius 5; the outline points joined in order and round, the
// unit steps that go on the same way merged into one segment.
TEST_F(Markers, CircleOfSizeThousand) {
    ASSERT_EQ(draw(marker(4, 1000), positions(3)), 0);
    const auto v = of(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 1u) << "few enough segments for the three in one call";
    ASSERT_EQ(v[0].points.size() % 3, 0u);
    const std::size_t k = v[0].points.size() / 3;
    const std::vector<dara_point> p(v[0].points.begin(), v[0].points.begin() + static_cast<long>(k));
    ASSERT_GE(p.size(), 16u);
    EXPECT_EQ(v[0].line.width, 100);
    for (std::size_t i = 0; i < p.size(); i += 2) {
        EXPECT_NEAR(std::hypot(p[i].x, p[i].y - 50), 5, 0.75);
        const int dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
        EXPECT_TRUE(dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) << "a run of equal steps at " << i;
        const dara_point& next = p[(i + 2) % p.size()];
        EXPECT_TRUE(p[i + 1].x == next.x && p[i + 1].y == next.y) << "the outline is unbroken at " << i;
    }
    EXPECT_EQ(v[0].points[2 * k].x, p[0].x + 200);
}

// A failing call ends the markers with its status; the tracked extent comes
// back widened.
TEST_F(Markers, StatusAndExtent) {
    answers()[DARA_SLOT_VECTORS] = 304;
    EXPECT_EQ(draw(marker(2, 1300), positions(100)), 304);
    EXPECT_EQ(of(DARA_SLOT_VECTORS).size(), 1u);
    answers()[DARA_SLOT_VECTORS] = 0;

    dara_marker_attr m = marker(3, 1200);
    std::vector<dara_point> at = positions(2);
    dara_primitive rec{};
    rec.track_extent = 1;
    rec.xmin = 0, rec.ymin = 0, rec.xmax = 10, rec.ymax = 10;
    rec.count = 2;
    rec.points = at.data();
    ASSERT_EQ(em_polymarker(device(), &m, &rec), 0);
    EXPECT_EQ(rec.xmin, -1);
    EXPECT_EQ(rec.xmax, 11);
    // Markers at the edge of the int range do not wrap round.
    calls().clear();
    ASSERT_EQ(draw(marker(2, 1300), {{2147483647, -2147483647 - 1}}), 0);
    EXPECT_EQ(of(DARA_SLOT_VECTORS)[0].points[1].x, 2147483647);
    EXPECT_EQ(of(DARA_SLOT_VECTORS)[0].points[3].y, -2147483647 - 1);
}

}  // namespace

namespace {

// Without its work block a circle marker is the 24-gon, scaled to the size;
// a dot a single zero-length segment.
TEST_F(Markers, FallbacksWithoutWorkBlocks) {
    em_test_refuse_block = 1;
    ASSERT_EQ(draw(marker(4, 1000), positions(1)), 0);
    em_test_refuse_block = 0;
    auto v = of(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].points.size(), 48u);  // 24 segments
    EXPECT_EQ(v[0].line.width, 25);      // S = 1,000 / 40
    // (-4, 20) and (4, 20) at S = 25: (-1, 5) and (1, 5) about (0, 50).
    EXPECT_TRUE(v[0].points[0].x == -1 && v[0].points[0].y == 55);
    EXPECT_TRUE(v[0].points[1].x == 1 && v[0].points[1].y == 55);
    EXPECT_TRUE(v[0].points[47].x == -1 && v[0].points[47].y == 55) << "closed";

    calls().clear();
    em_test_refuse_block = 1;
    ASSERT_EQ(draw(marker(1, 100000), {{7, 9}, {70, 90}}), 0);  // radius 1,000: its spans need a block
    em_test_refuse_block = 0;
    v = of(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].points.size(), 4u);
    EXPECT_TRUE(v[0].points[0].x == 7 && v[0].points[1].x == 7 && v[0].points[1].y == 9);
    EXPECT_TRUE(v[0].points[2].x == 70 && v[0].points[3].y == 90);
    EXPECT_EQ(v[0].line.width, 100);
}

}  // namespace
