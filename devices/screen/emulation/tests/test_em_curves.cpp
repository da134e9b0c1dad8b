// Open curves: polybezier (drawn, measured and walked), parabolic and
// hyperbolic arcs, non-uniform and rational B-splines, with hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "devices/screen/emulation/tests/em_capture.h"
#include "interpreter/manager/dara_handlers.h"

using namespace emtest;

namespace {

class Curves : public EmulationTest {
protected:
    void TearDown() override {
        dara_cur_state = saved_state_;
        EmulationTest::TearDown();
    }
    // An interpreter state with the given generalized text path mode.
    void text_path_mode(int mode) {
        state_ = std::make_unique<cgmState>();
        state_->text_path_mode = mode;
        saved_state_ = dara_cur_state;
        dara_cur_state = state_.get();
    }
    std::unique_ptr<cgmState> state_;
    cgmState* saved_state_ = dara_cur_state;
};

double polyline_length(const std::vector<dara_point>& p) {
    double len = 0;
    for (std::size_t i = 1; i < p.size(); i++) len += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return len;
}

const double kArch[] = {0, 0, 0, 100, 100, 100, 100, 0};

dara_prim_bezier arch(int continuity = 2, int curves = 1, const double* points = kArch) {
    dara_prim_bezier b{};
    b.continuity = continuity;
    b.curves = curves;
    b.points = points;
    return b;
}

// (0, 0) (0, 100) (100, 100) (100, 0): x = 300 t^2 - 200 t^3, y = 300 t - 300 t^2.
TEST_F(Curves, BezierArchEndsExactlyOnItsLastControlPoint) {
    dara_line_attr line = solid_line();
    dara_prim_bezier b = arch();
    ASSERT_EQ(em_polybezier(device(), &line, &b), 0);
    ASSERT_EQ(calls().size(), 1u);
    const Call& c = calls()[0];
    EXPECT_EQ(c.slot, DARA_SLOT_POLYLINE);
    EXPECT_EQ(c.device, device());
    EXPECT_EQ(c.line.colour, line.colour);
    const auto& p = c.points;
    ASSERT_GE(p.size(), 20u);
    EXPECT_LE(p.size(), 101u);
    EXPECT_TRUE(p.front().x == 0 && p.front().y == 0);
    EXPECT_TRUE(p.back().x == 100 && p.back().y == 0);
    for (std::size_t i = 1; i < p.size(); i++) {
        EXPECT_FALSE(p[i].x == p[i - 1].x && p[i].y == p[i - 1].y) << "repeated point " << i;
        // On the curve, within rounding.
        double nearest = 1e9;
        for (int k = 0; k <= 10000; k++) {
            const double t = k / 10000.0;
            nearest = std::min(
                nearest, std::hypot(p[i].x - (300 * t * t - 200 * t * t * t), p[i].y - 300 * t * (1 - t)));
        }
        EXPECT_LT(nearest, 0.75) << i;
    }
}

// Measuring (argument 0) gives the length of the integer polyline drawn;
// walking (argument 1) finds the point at a distance along it, and a
// distance beyond its end stores nothing. The interpreter's declaration
// reaches this routine.
TEST_F(Curves, BezierLengthAndPointAtDistance) {
    dara_line_attr line = solid_line();
    dara_prim_bezier b = arch();
    ASSERT_EQ(em_polybezier(device(), &line, &b), 0);
    const double drawn = polyline_length(calls()[0].points);

    double length = -1;
    ASSERT_EQ(em_polybezier(&length, reinterpret_cast<void*>(0), &b), 0);
    EXPECT_DOUBLE_EQ(length, drawn);
    EXPECT_NEAR(length, 200, 5);

    text_path_mode(2);
    double at[3] = {length / 2, -1, -1};
    ASSERT_EQ(em_polybezier(at, reinterpret_cast<void*>(1), &b), 0);
    EXPECT_NEAR(at[0], 50, 1.5);
    EXPECT_NEAR(at[1], 75, 1.5);
    EXPECT_NEAR(at[2], 0, 0.2);  // level at the top of the arch
    double first[3] = {1, -1, -1};
    ASSERT_EQ(em_polybezier(first, reinterpret_cast<void*>(1), &b), 0);
    EXPECT_NEAR(first[2], std::numbers::pi / 2, 0.2);  // rising steeply near the start

    double beyond[3] = {length + 10, -7, -7};
    ASSERT_EQ(em_polybezier(beyond, reinterpret_cast<void*>(1), &b), 0);
    EXPECT_EQ(beyond[0], length + 10);
    EXPECT_EQ(beyond[1], -7);
    EXPECT_EQ(beyond[2], -7);
    EXPECT_EQ(calls().size(), 1u) << "measuring draws nothing";
}

TEST_F(Curves, DiscontinuousBezierIsOnePolylinePerCurve) {
    const double pts[] = {0, 0, 0, 100, 100, 100, 100, 0, 200, 0, 200, 50, 300, 50, 300, 0};
    dara_line_attr line = solid_line();
    dara_prim_bezier b = arch(1, 2, pts);
    ASSERT_EQ(em_polybezier(device(), &line, &b), 0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_TRUE(calls()[1].points.front().x == 200 && calls()[1].points.back().x == 300);
    // A failing slot ends the run with its status.
    calls().clear();
    answers()[DARA_SLOT_POLYLINE] = 304;
    EXPECT_EQ(em_polybezier(device(), &line, &b), 304);
    EXPECT_EQ(calls().size(), 1u);
}

// Straight control polygons thin to their corners.
TEST_F(Curves, CollinearBezierPointsMerge) {
    const double pts[] = {0, 0, 10, 10, 20, 20, 30, 30};
    dara_line_attr line = solid_line();
    dara_prim_bezier b = arch(2, 1, pts);
    ASSERT_EQ(em_polybezier(device(), &line, &b), 0);
    const auto& p = calls()[0].points;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[1].x == 30 && p[1].y == 30);
}

TEST_F(Curves, ParabolicArcIsThirtyOnePoints) {
    dara_line_attr line = solid_line();
    dara_prim_parabola pa{};
    pa.sx = 0, pa.sy = 0, pa.ex = 100, pa.ey = 0, pa.tx = 50, pa.ty = 100;
    pa.track_extent = 1;  // the emulation keeps the caller's extent
    ASSERT_EQ(em_parabolic_arc(device(), &line, &pa), 0);
    ASSERT_EQ(calls().size(), 1u);
    const auto& p = calls()[0].points;
    ASSERT_EQ(p.size(), 31u);
    EXPECT_TRUE(p[0].x == 0 && p[0].y == 0);
    EXPECT_TRUE(p[30].x == 100 && p[30].y == 0);
    EXPECT_TRUE(p[15].x == 50 && p[15].y == 50);
    for (std::size_t i = 1; i < p.size(); i++) {
        EXPECT_GE(p[i].x, p[i - 1].x) << i;
        EXPECT_NEAR(p[i].y, 2.0 * p[i].x * (100 - p[i].x) / 100, 3) << i;
    }
}

struct Hyperbola {
    double svx, svy, evx, evy;
};
dara_prim_hyperbola hyperbola(const Hyperbola& h) {
    dara_prim_hyperbola r{};
    r.cx = 1000, r.cy = 500;
    r.tx = 1100, r.ty = 500;  // u = (100, 0)
    r.jx = 1000, r.jy = 550;  // v = (0, 50)
    r.svx = h.svx, r.svy = h.svy, r.evx = h.evx, r.evy = h.evy;
    return r;
}
// (x / 100)^2 - (y / 50)^2 about the centre.
double on_unit(const dara_point& p) {
    const double X = (p.x - 1000) / 100.0, Y = (p.y - 500) / 50.0;
    return X * X - Y * Y;
}

TEST_F(Curves, HyperbolicArcRunsFromStartToEnd) {
    dara_line_attr line = solid_line();
    for (const Hyperbola& h :
         {Hyperbola{100, -25, 100, 40}, Hyperbola{100, 40, 100, -25}, Hyperbola{100, 10, 100, 45},
          Hyperbola{100, -45, 100, -40}, Hyperbola{100, -45, 100, 45}}) {
        calls().clear();
        dara_prim_hyperbola r = hyperbola(h);
        ASSERT_EQ(em_hyperbolic_arc(device(), &line, &r), 0);
        ASSERT_EQ(calls().size(), 1u);
        const auto& p = calls()[0].points;
        ASSERT_GE(p.size(), 2u);
        EXPECT_LE(p.size(), 250u);
        for (const dara_point& q : p) EXPECT_NEAR(on_unit(q), 1.0, 0.12) << q.x << "," << q.y;
        // The first point on the start vector's line, the last on the end's.
        const auto side = [](const dara_point& q, double vx, double vy) {
            return (q.x - 1000) * vy - (q.y - 500) * vx;
        };
        EXPECT_NEAR(side(p.front(), h.svx, h.svy) / std::hypot(h.svx, h.svy), 0, 2);
        EXPECT_NEAR(side(p.back(), h.evx, h.evy) / std::hypot(h.evx, h.evy), 0, 2);
        for (std::size_t i = 1; i < p.size(); i++)  // no jumps along the way
            EXPECT_LT(std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y), 20) << i;
    }
}

TEST_F(Curves, DegenerateAndNearAsymptoteHyperbolas) {
    dara_line_attr line = solid_line();
    dara_prim_hyperbola r = hyperbola({100, -25, 100, 40});
    r.jx = 1200, r.jy = 500;  // parallel axes
    EXPECT_EQ(em_hyperbolic_arc(device(), &line, &r), EM_ST_DEGENERATE);
    r = hyperbola({100, -50, 100, 40});  // on an asymptote
    EXPECT_EQ(em_hyperbolic_arc(device(), &line, &r), EM_ST_DEGENERATE);
    r = hyperbola({0, -50, 100, 40});  // along the conjugate axis
    EXPECT_EQ(em_hyperbolic_arc(device(), &line, &r), EM_ST_DEGENERATE);
    r = hyperbola({NAN, -50, 100, 40});
    EXPECT_EQ(em_hyperbolic_arc(device(), &line, &r), EM_ST_DEGENERATE);
    EXPECT_TRUE(calls().empty());

    // A hair inside the asymptote: far more than 250 points by the fixed
    // steps, so equal steps of the hyperbolic angle, a few thousand at most.
    r = hyperbola({100, -50 * (1 - 1e-12), 100, 40});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(em_hyperbolic_arc(device(), &line, &r), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_EQ(calls().size(), 1u);
    const auto& p = calls()[0].points;
    EXPECT_LE(p.size(), 4096u);
    // X = 1 / sqrt(1 - m^2), about 707,107: far out along the lower limb.
    EXPECT_NEAR(p.front().x, 1000 + 100 * 707107.0, 10000);
    EXPECT_TRUE(p.back().x == 1166 && p.back().y == 566);
}

// A clamped cubic B-spline over four control points is their Bezier curve.
const double kControl[] = {0, 0, 0, 300, 300, 300, 300, 0};
const double kClamped[] = {0, 0, 0, 0, 1, 1, 1, 1};

TEST_F(Curves, ClampedCubicSplineIsItsBezier) {
    dara_line_attr line = solid_line();
    const double ones[] = {1, 1, 1, 1};
    for (bool rational : {false, true}) {
        calls().clear();
        dara_prim_spline s{};
        s.order = 4, s.count = 4, s.points = kControl, s.knots = kClamped, s.start = 0, s.end = 1;
        s.weights = rational ? ones : nullptr;
        ASSERT_EQ((rational ? em_nurbspline_slot : em_nubspline_slot)(device(), &line, &s), 0);
        ASSERT_EQ(calls().size(), 1u);
        const auto& p = calls()[0].points;
        ASSERT_EQ(p.size(), 41u);  // 10 n + 1
        for (int j = 0; j <= 40; j++) {
            const double t = j / 40.0;
            EXPECT_NEAR(p[j].x, 900 * t * t - 600 * t * t * t, 1.0) << j;
            EXPECT_NEAR(p[j].y, 900 * t - 900 * t * t, 1.0) << j;
        }
        EXPECT_TRUE(p.back().x == 300 && p.back().y == 0) << "the end value lies on the curve";
    }
}

// A rational quadratic with weights 1, sqrt(2) / 2, 1 is a quarter circle.
TEST_F(Curves, RationalSplineQuarterCircle) {
    dara_line_attr line = solid_line();
    const double pts[] = {1000, 0, 1000, 1000, 0, 1000};
    const double knots[] = {0, 0, 0, 1, 1, 1};
    const double w[] = {1, std::sqrt(0.5), 1};
    ASSERT_EQ(em_nurbspline(device(), &line, 3, 3, pts, knots, 0, 1, w), 0);
    const auto& p = calls()[0].points;
    ASSERT_EQ(p.size(), 31u);
    for (const dara_point& q : p) EXPECT_NEAR(std::hypot(q.x, q.y), 1000, 1.5);
}

TEST_F(Curves, HostileSplines) {
    dara_line_attr line = solid_line();
    // Empty ranges draw nothing and return at once.
    EXPECT_EQ(em_nubspline(device(), &line, 4, 4, kControl, kClamped, 0.5, 0.5), 0);
    EXPECT_EQ(em_nubspline(device(), &line, 4, 4, kControl, kClamped, 1, 0), 0);
    EXPECT_EQ(em_nubspline(device(), &line, 4, 4, kControl, kClamped, NAN, 1), 0);
    EXPECT_TRUE(calls().empty());
    // Orders outside the supported range are refused.
    EXPECT_EQ(em_nubspline(device(), &line, 0, 4, kControl, kClamped, 0, 1), DARA_ST_REFUSED);
    EXPECT_EQ(em_nubspline(device(), &line, EM_MAX_SPLINE_ORDER + 1, 4, kControl, kClamped, 0, 1),
              DARA_ST_REFUSED);
    // A point whose weights sum to 0 is left out, not divided by 0.
    const double two[] = {0, 0, 100, 0};
    const double knots2[] = {0, 0, 1, 1};
    const double w[] = {1, -1};
    ASSERT_EQ(em_nurbspline(device(), &line, 2, 2, two, knots2, 0, 1, w), 0);
    EXPECT_EQ(calls().back().points.size(), 20u);
    // Range outside the knots: the samples outside are left out.
    calls().clear();
    ASSERT_EQ(em_nubspline(device(), &line, 4, 4, kControl, kClamped, -1, 2), 0);
    EXPECT_EQ(calls().back().points.size(), 13u);  // t = 0.05 to 0.95

    // 100,000 control points: 1,000,001 samples in one polyline, quickly.
    const int n = 100000, k = 4;
    std::vector<double> pts(2 * n), knots(n + k);
    for (int i = 0; i < n; i++) pts[2 * i] = i, pts[2 * i + 1] = (i % 2) * 50;
    for (int i = 0; i < n + k; i++) knots[i] = i;
    calls().clear();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(em_nubspline(device(), &line, k, n, pts.data(), knots.data(), k - 1, n), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].points.size(), static_cast<std::size_t>(10 * n + 1));
}

}  // namespace

namespace {

// Work blocks that cannot be had: the routines that need one answer 301 and
// draw nothing.
TEST_F(Curves, WithoutWorkBlocksNothingIsDrawn) {
    dara_line_attr line = solid_line();
    dara_line_fill_attr b = line_and_fill();
    dara_prim_circle circle{};
    circle.cx = 500, circle.cy = 500, circle.radius = 100;  // more points than the stack holds
    dara_prim_ellipse ellipse{};
    ellipse.id = 17, ellipse.cx = 0, ellipse.cy = 0, ellipse.d1x = 3000, ellipse.d2y = 2000;
    std::vector<double> bez(2 * 301);
    for (int i = 0; i < 301; i++) bez[2 * i] = 1000 * i, bez[2 * i + 1] = (i % 3) * 1000;
    dara_prim_bezier many = arch(2, 100, bez.data());  // thousands of points
    std::vector<double> pts(2 * 200), knots(204);
    for (int i = 0; i < 200; i++) pts[2 * i] = 10 * i, pts[2 * i + 1] = (i % 2) * 10;
    for (int i = 0; i < 204; i++) knots[i] = i;
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"circle", [&] { return em_circle(device(), &b.fill, &circle); }},
        {"ellipse", [&] { return em_ellipse(device(), &b, &ellipse); }},
        {"polybezier", [&] { return em_polybezier(device(), &line, &many); }},
        {"spline", [&] { return em_nubspline(device(), &line, 4, 200, pts.data(), knots.data(), 3, 200); }},
    };
    for (const auto& [what, run] : cases) {
        em_test_refuse_block = 1;
        EXPECT_EQ(run(), DARA_ST_NO_MEMORY) << what;
        em_test_refuse_block = 0;
        EXPECT_TRUE(calls().empty()) << what;
        EXPECT_EQ(run(), 0) << what << " draws with its block";
        calls().clear();
    }
}

}  // namespace
