// Closed shapes and arcs: rectangle, circle, ellipses of any tilt and
// circular arcs of any radius, as the points they hand to the slots.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "devices/screen/emulation/tests/em_capture.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/testing/rec_device.h"

using namespace emtest;

namespace {

class Shapes : public EmulationTest {};

double distance(const dara_point& p, double cx, double cy) {
    return std::hypot(p.x - cx, p.y - cy);
}

TEST_F(Shapes, RectangleIsFiveCornersThroughFillArea) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_rect r{};
    r.x1 = 10, r.y1 = 20, r.x2 = 30, r.y2 = 5;
    ASSERT_EQ(em_rectangle(device(), &b.fill, &r), 0);
    ASSERT_EQ(calls().size(), 1u);
    const Call& c = calls()[0];
    EXPECT_EQ(c.slot, DARA_SLOT_FILL_AREA);
    EXPECT_EQ(c.device, device());
    EXPECT_EQ(c.fill.fill_colour, 0x44556600u);
    const std::vector<dara_point> want = {{10, 20}, {30, 20}, {30, 5}, {10, 5}, {10, 20}};
    ASSERT_EQ(c.points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++)
        EXPECT_TRUE(c.points[i].x == want[i].x && c.points[i].y == want[i].y);
}

// The recording device's trace of a circle of radius 3 about (100, 100):
// the offsets (3.5, 0), (2.5, 1), (2.5, 2) and (1.5, 3), (0.5, 3), (-0.5, 4)
// mirrored into 24 points.
TEST_F(Shapes, CircleOfRadiusThreeOnTheRecordingDevice) {
    rec_reset();
    dara_cur_slots = const_cast<dara_slot_fn*>(rec_device()->slots);
    dara_line_fill_attr b = line_and_fill();
    dara_prim_circle c{};
    c.cx = 100, c.cy = 100, c.radius = 3;
    ASSERT_EQ(em_circle(device(), &b.fill, &c), 0);
    ASSERT_EQ(rec_trace().size(), 1u);
    const std::string& line = rec_trace()[0];
    EXPECT_EQ(line.rfind("fill_area ", 0), 0u) << line;
    EXPECT_NE(
        line.find("n=24 (104,100) (103,101) (103,102) (102,103) (101,103) (100,104) (101,104) (100,103)"),
        std::string::npos)
        << line;
}

// The work block holds the whole outline at every radius (ten points per
// unit of radius were too few below about 1.5 units).
TEST_F(Shapes, CircleOutlineFitsAtEveryRadius) {
    dara_line_fill_attr b = line_and_fill();
    for (double r : {0.0, 0.2, 0.5, 1.0, 1.2, 1.4, 2.0, 10.0, 250.5, 1000.0}) {
        calls().clear();
        dara_prim_circle c{};
        c.cx = 500, c.cy = -40, c.radius = r;
        ASSERT_EQ(em_circle(device(), &b.fill, &c), 0) << r;
        ASSERT_EQ(calls().size(), 1u) << r;
        const auto& pts = calls()[0].points;
        EXPECT_EQ(pts.size() % 4, 0u) << r;
        EXPECT_GE(pts.size(), 4u) << r;
        for (const dara_point& p : pts) EXPECT_LE(std::fabs(distance(p, 500, -40) - r), 1.5) << r;
    }
}

TEST_F(Shapes, HugeAndHostileCircles) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_circle c{};
    c.cx = 0, c.cy = 0, c.radius = 1e9;  // a regular polygon, coordinates within the int range
    ASSERT_EQ(em_circle(device(), &b.fill, &c), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].points[0].x, 1000000000);
    calls().clear();
    for (double r : {-1.0, double(NAN), double(INFINITY)}) {
        c.radius = r;
        EXPECT_EQ(em_circle(device(), &b.fill, &c), DARA_ST_REFUSED);
    }
    EXPECT_TRUE(calls().empty());
}

// The extent of a tracked record goes to the slot and comes back widened.
TEST_F(Shapes, TrackedExtentComesBack) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_circle c{};
    c.track_extent = 1;
    c.xmin = 10, c.ymin = 20, c.xmax = 30, c.ymax = 40;
    c.cx = 20, c.cy = 30, c.radius = 5;
    ASSERT_EQ(em_circle(device(), &b.fill, &c), 0);
    EXPECT_EQ(calls()[0].track_extent, 1);
    EXPECT_EQ(c.xmin, 9);
    EXPECT_EQ(c.ymax, 41);
}

dara_prim_ellipse tilted(int id, unsigned char close) {
    dara_prim_ellipse e{};
    e.id = id;
    e.close = close;
    e.cx = 200, e.cy = 100;
    e.d1x = 200 + 60, e.d1y = 100 + 60;  // u = (60, 60)
    e.d2x = 200 - 20, e.d2y = 100 + 20;  // v = (-20, 20)
    e.svx = 60, e.svy = 60;              // along u: angle 0
    e.evx = -20, e.evy = 20;             // along v: angle pi / 2
    return e;
}

// Every point lies on the tilted ellipse: in the frame of u and v it is on
// the unit circle.
void expect_on_ellipse(const std::vector<dara_point>& pts, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i++) {
        const double x = pts[i].x - 200.0, y = pts[i].y - 100.0;
        // [u v]^-1 with u = (60, 60), v = (-20, 20): det = 2400.
        const double a = (20 * x + 20 * y) / 2400, b = (-60 * x + 60 * y) / 2400;
        EXPECT_NEAR(a * a + b * b, 1.0, 0.05) << i;
    }
}

TEST_F(Shapes, TiltedEllipseAndItsArcs) {
    dara_line_fill_attr b = line_and_fill();
    struct Case {
        int id;
        unsigned char close;
        int slot;
        bool centre_last;
    } cases[] = {
        {17, 0, DARA_SLOT_FILL_AREA, false},  // a whole ellipse has no radius line to its centre
        {18, 0, DARA_SLOT_POLYLINE, false},
        {19, 0, DARA_SLOT_FILL_AREA, true},   // pie
        {19, 1, DARA_SLOT_FILL_AREA, false},  // chord
    };
    for (const Case& k : cases) {
        calls().clear();
        dara_prim_ellipse e = tilted(k.id, k.close);
        ASSERT_EQ(em_ellipse(device(), &b, &e), 0) << k.id;
        ASSERT_EQ(calls().size(), 1u);
        const Call& c = calls()[0];
        EXPECT_EQ(c.slot, k.slot) << k.id;
        if (k.slot == DARA_SLOT_POLYLINE) {
            EXPECT_EQ(c.line.colour, 0x11223300u);
        } else {
            EXPECT_EQ(c.fill.fill_colour, 0x44556600u);
        }
        const auto& p = c.points;
        // L = sqrt(2 x 60^2 + 2 x 20^2) = 89.4; n = trunc(sqrt(L) x sweep).
        const std::size_t n = k.id == 17 ? 59 : 14;
        ASSERT_EQ(p.size(), n + 1 + (k.centre_last ? 1 : 0)) << k.id;
        expect_on_ellipse(p, 0, n + 1);
        EXPECT_TRUE(p[0].x == 260 && p[0].y == 160);
        if (k.id != 17) {
            EXPECT_TRUE(p[n].x == 180 && p[n].y == 120);
        }
        if (k.centre_last) {
            EXPECT_TRUE(p.back().x == 200 && p.back().y == 100);
        }
    }
}

TEST_F(Shapes, SingularEllipseStaysBounded) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_ellipse e = tilted(18, 0);
    e.d2x = e.d1x, e.d2y = e.d1y;  // u = v: no inverse
    EXPECT_EQ(em_ellipse(device(), &b, &e), 0);
    e.d1x = 1e300, e.d2y = -1e300;  // an overflowing size is refused
    EXPECT_EQ(em_ellipse(device(), &b, &e), DARA_ST_REFUSED);
}

// An ellipse far larger than any device is a polygon of at most 65,536
// points a turn, as a large circle is; ellipses up to some 10^8 units across
// keep their sqrt(size) points.
TEST_F(Shapes, HugeEllipsesHaveBoundedPoints) {
    dara_line_fill_attr b = line_and_fill();
    struct Case {
        double size;
        int id;
        std::size_t most;
    } cases[] = {
        {1e6, 17, 0},           // 8,886 points: as before
        {1e12, 17, 65536 + 1},  // 8.9 million points before
        {1e12, 18, 16384 + 1},  // a quarter turn
        {2e9, 19, 16384 + 2},   // a pie: the centre too
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        calls().clear();
        dara_prim_ellipse e{};
        e.id = k.id;
        e.d1x = k.size, e.d2y = k.size;
        e.svx = 1, e.evy = 1;
        ASSERT_EQ(em_ellipse(device(), &b, &e), 0);
        ASSERT_EQ(calls().size(), 1u);
        const std::size_t n = calls()[0].points.size();
        if (k.most == 0) {
            // trunc(sqrt(L) x 2 pi) chords, L = sqrt(2) x 10^6.
            EXPECT_EQ(n,
                      static_cast<std::size_t>(std::sqrt(std::sqrt(2.0) * 1e6) * 2 * std::numbers::pi) + 1);
        } else {
            EXPECT_LE(n, k.most);
            EXPECT_GE(n, k.most - 4);
        }
    }
}

dara_prim_arc arc_of(double r, double a0, double a1, unsigned char clockwise, unsigned char close) {
    dara_prim_arc a{};
    a.id = 15;
    a.cx = 0, a.cy = 0, a.radius = r;
    a.sx = r * std::cos(a0), a.sy = r * std::sin(a0);
    a.ex = r * std::cos(a1), a.ey = r * std::sin(a1);
    a.clockwise = clockwise;
    a.close = close;
    return a;
}

// A full turn of radius 1,000 needs 4,004 steps of 2 pi / 4,004; halved three
// times it is 500 steps of eight times that.
TEST_F(Shapes, ArcOfRadiusThousandIsHalvedToFiveHundredSteps) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_arc a = arc_of(1000, 0, 0, 0, 0);  // start = end: a full circle
    ASSERT_EQ(em_arcs(device(), &b, &a), 0);
    ASSERT_EQ(calls().size(), 1u);
    const auto& p = calls()[0].points;
    EXPECT_EQ(calls()[0].slot, DARA_SLOT_POLYLINE);
    EXPECT_GT(p.size(), 400u);  // thinning drops only points that share a coordinate
    EXPECT_LE(p.size(), 501u);
    EXPECT_TRUE(p.front().x == 1000 && p.front().y == 0);
    EXPECT_TRUE(p.back().x == 1000 && p.back().y == 0);
    // Every point between the ends lies a whole number of steps of
    // 8 x 2 pi / 4,004 round.
    const double step = 8 * 2 * std::numbers::pi / 4004;
    for (std::size_t i = 1; i + 1 < p.size(); i++) {
        double a = std::atan2(p[i].y, p[i].x);
        if (a < 0) a += 2 * std::numbers::pi;
        EXPECT_NEAR(a / step, std::round(a / step), 0.06) << i;  // rounding moves a point 0.7 / 1,000 rad
    }
    for (std::size_t i = 1; i + 1 < p.size(); i++) {
        EXPECT_NE(p[i].x, p[i - 1].x) << i;
        EXPECT_NE(p[i].y, p[i - 1].y) << i;
    }
}

TEST_F(Shapes, ArcDirectionPieAndChord) {
    dara_line_fill_attr b = line_and_fill();
    const double pi = std::numbers::pi;
    struct Case {
        unsigned char clockwise, close;
        int slot;
        double mid_angle;  // where the arc passes half way
    } cases[] = {
        {0, 0, DARA_SLOT_POLYLINE, pi / 4},       // 0 to pi / 2, increasing
        {1, 0, DARA_SLOT_POLYLINE, -3 * pi / 4},  // decreasing: the long way round
        {0, 1, DARA_SLOT_FILL_AREA, pi / 4},      // pie: centre, then the first point
        {0, 2, DARA_SLOT_FILL_AREA, pi / 4},      // chord: the first point
    };
    for (const Case& k : cases) {
        calls().clear();
        dara_prim_arc a = arc_of(100, 0, pi / 2, k.clockwise, k.close);
        ASSERT_EQ(em_arcs(device(), &b, &a), 0);
        ASSERT_EQ(calls().size(), 1u);
        const Call& c = calls()[0];
        EXPECT_EQ(c.slot, k.slot);
        auto p = c.points;
        if (k.close == 1) {
            EXPECT_TRUE(p[p.size() - 2].x == 0 && p[p.size() - 2].y == 0);
            p.resize(p.size() - 2);
        } else if (k.close == 2) {
            p.pop_back();
        }
        EXPECT_TRUE(c.points.back().x == c.points.front().x || k.close == 0);
        EXPECT_TRUE(p.front().x == 100 && p.front().y == 0);
        EXPECT_TRUE(p.back().x == 0 && p.back().y == 100);
        for (const dara_point& q : p) EXPECT_NEAR(distance(q, 0, 0), 100, 1.0);
        const dara_point m = p[p.size() / 2];
        EXPECT_NEAR(m.x, 100 * std::cos(k.mid_angle), 8);
        EXPECT_NEAR(m.y, 100 * std::sin(k.mid_angle), 8);
    }
}

// An arc far larger than any page still takes at most 501 points.
TEST_F(Shapes, HugeRadiusArc) {
    dara_line_fill_attr b = line_and_fill();
    dara_prim_arc a{};
    a.cx = 0, a.cy = -1e7, a.radius = 1e7;
    a.sx = -3000, a.sy = std::sqrt(1e14 - 9e6) - 1e7;
    a.ex = 3000, a.ey = a.sy;
    a.clockwise = 1;
    ASSERT_EQ(em_arcs(device(), &b, &a), 0);
    ASSERT_EQ(calls().size(), 1u);
    const auto& p = calls()[0].points;
    EXPECT_LE(p.size(), 501u);
    EXPECT_TRUE(p.front().x == -3000 && p.back().x == 3000);
    for (const dara_point& q : p) EXPECT_NEAR(q.y, 0, 1.0);
    for (double r : {-5.0, double(NAN)}) {
        a.radius = r;
        EXPECT_EQ(em_arcs(device(), &b, &a), DARA_ST_REFUSED);
    }
}

}  // namespace
