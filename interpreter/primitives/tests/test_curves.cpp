// Curve primitives on the capturing device "CRV": records, directions,
// closure and the fallbacks of degenerate input.
#include <cmath>
#include <initializer_list>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/primitives/tests/prim_fixture.h"

namespace {

// Packs the values as 32-bit floats in list order. It returns the parameter block by value, so a
// caller can chain a trailing closure with .i16().
CgmParams reals(std::initializer_list<double> v) {
    CgmParams p;
    for (double x : v) p.float32(x);
    return p;
}

class CurveTest : public PrimTest {
protected:
    // Each test calls this before its first send, because the curve elements here carry their
    // coordinates as reals.
    void open_curves() {
        open("CRV");
        real_vdc();
    }
    // A live reference to the list of slots reached. It grows over a whole test, so a later send
    // that is refused or skipped shows up as an unchanged list.
    const std::vector<std::string>& calls() { return curves().calls; }
};

// A rectangle's corners are rounded half away from zero, as a polygon's points are.
TEST_F(CurveTest, RectangleCornersAreRoundedAsPolygonPoints) {
    open_curves();
    // Adds 0.9 to x, which shows that rounding follows the transform: 10.5 becomes 11.4 and then
    // 11, while rounding first would end at 12. The y of -3.5 is the exact tie and must go to -4,
    // not -3.
    set_transform(1, 0, 0.9, 0, 1, 0);
    EXPECT_EQ(send(11, reals({10.5, 20.7, -5.4, -3.5})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"rectangle"});
    const auto& r = curves().rect;
    EXPECT_EQ(r.x1, 11);
    EXPECT_EQ(r.y1, 21);
    EXPECT_EQ(r.x2, -5);
    EXPECT_EQ(r.y2, -4);
}

TEST_F(CurveTest, CircleOfSubUnitRadiusIsADot) {
    open_curves();
    // Gives the fill a colour of its own, so the trace proves that the dot is drawn in the fill
    // colour. The dot sits at the rounded centre: (100.4, 50.5) becomes (100, 51).
    attr()->fill_colour = {0, 0x11223300u, 1};
    EXPECT_EQ(send(12, reals({100.4, 50.5, 0.6})), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(rec_trace_text().find("polymarker type=1 size=100 c=11223300"), std::string::npos)
        << rec_trace_text();
    EXPECT_NE(rec_trace_text().find("n=1 (100,51)"), std::string::npos);
}

TEST_F(CurveTest, RoundCircleReachesTheCircleSlot) {
    open_curves();
    // The coefficients run x' = ax + by + c, y' = dx + ey + f. The centre (10, 20) goes to (-40 +
    // 500, 20 + 100) = (460, 120) and the radius 5 to 10. A turn with uniform scale keeps the
    // circle round, so the circle slot still serves.
    set_transform(0, -2, 500, 2, 0, 100);  // turned by 90 degrees, scaled by 2
    EXPECT_EQ(send(12, reals({10, 20, 5})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"circle"});
    EXPECT_DOUBLE_EQ(curves().circle.cx, 460);
    EXPECT_DOUBLE_EQ(curves().circle.cy, 120);
    EXPECT_DOUBLE_EQ(curves().circle.radius, 10);
}

TEST_F(CurveTest, CircleUnderAnAnisotropicTransformIsItsEllipse) {
    open_curves();
    set_transform(2, 0, 0, 0, 1, 0);
    EXPECT_EQ(send(12, reals({100, 100, 10})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"ellipse"});
    const auto& e = curves().ellipse;
    // The record carries the ellipse's element number 17, although element 12 was sent. d1 and d2
    // are absolute end points of the two radii, not offsets from the centre: (100 + 10) * 2 = 220
    // in x and 100 + 10 = 110 in y.
    EXPECT_EQ(e.id, 17);
    EXPECT_DOUBLE_EQ(e.cx, 200);
    EXPECT_DOUBLE_EQ(e.d1x, 220);  // x scaled by 2
    EXPECT_DOUBLE_EQ(e.d1y, 100);
    EXPECT_DOUBLE_EQ(e.d2x, 200);
    EXPECT_DOUBLE_EQ(e.d2y, 110);  // y kept
    EXPECT_EQ(e.close, 0);
}

TEST_F(CurveTest, ThreePointArcFindsItsCentreAndDirection) {
    open_curves();
    // The point (100, 0) lies 100 units from all three points, so it is the centre.
    EXPECT_EQ(send(13, reals({0, 0, 100, 100, 200, 0})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"circular_arc_3pt"});
    const auto& a = curves().arc;
    EXPECT_EQ(a.id, 13);
    EXPECT_NEAR(a.cx, 100, 1e-9);
    EXPECT_NEAR(a.cy, 0, 1e-9);
    EXPECT_NEAR(a.radius, 100, 1e-9);
    EXPECT_DOUBLE_EQ(a.sx, 0);
    EXPECT_DOUBLE_EQ(a.ex, 200);
    EXPECT_EQ(a.clockwise, 1);  // over the top from left to right
    EXPECT_EQ(a.close, 0);
    // The other way round, closed as a chord.
    EXPECT_EQ(send(14, reals({200, 0, 100, 100, 0, 0}).i16(1)), 0);
    EXPECT_EQ(curves().arc.clockwise, 0);
    EXPECT_EQ(curves().arc.close, 2);
}

TEST_F(CurveTest, CollinearOrTinyThreePointArcsFallBack) {
    open_curves();
    EXPECT_EQ(send(13, reals({0, 0, 100, 0, 200, 0})), 0);  // collinear: a dot at P1
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(rec_trace_text().find("polymarker type=1 size=50 c=00000000"), std::string::npos);
    EXPECT_NE(rec_trace_text().find("n=1 (0,0)"), std::string::npos);
    // Clears the trace, so the dot of the collinear arc cannot satisfy the next search.
    rec_reset();
    // These points do have a circle, centre (11, 10) and radius 1. It is the small extent that
    // selects the polyline, not the geometry.
    EXPECT_EQ(send(13, reals({10, 10, 11, 11, 12, 10})), 0);  // within 4 units: a polyline
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(rec_trace_text().find("n=3 (10,10) (11,11) (12,10)"), std::string::npos) << rec_trace_text();
}

TEST_F(CurveTest, CentreArcRunsFromStartToEndAngle) {
    open_curves();
    // The parameters are centre, start vector, end vector and radius. The vectors give directions
    // only: (1, 0) and (0, -1) with radius 50 put the ends at (150, 100) and (100, 50), a sweep of
    // three quarters of a turn. Element 20 takes the same data but runs clockwise.
    EXPECT_EQ(send(15, reals({100, 100, 1, 0, 0, -1, 50})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"circular_arc_3pt"});
    // A copy, since the next send overwrites the recorded arc.
    auto a = curves().arc;
    EXPECT_NEAR(a.sx, 150, 1e-9);
    EXPECT_NEAR(a.sy, 100, 1e-9);
    EXPECT_NEAR(a.ex, 100, 1e-9);  // at 3 pi / 2
    EXPECT_NEAR(a.ey, 50, 1e-9);
    EXPECT_EQ(a.clockwise, 0);
    EXPECT_EQ(send(20, reals({100, 100, 1, 0, 0, -1, 50})), 0);
    EXPECT_EQ(curves().arc.clockwise, 1);
    EXPECT_EQ(curves().arc.id, 20);
    // A mirrored picture turns both.
    set_transform(1, 0, 0, 0, -1, 1000);
    EXPECT_EQ(send(16, reals({100, 100, 1, 0, 0, -1, 50}).i16(0)), 0);
    EXPECT_EQ(curves().arc.clockwise, 1);
    EXPECT_EQ(curves().arc.close, 1);
    EXPECT_EQ(send(20, reals({100, 100, 1, 0, 0, -1, 50})), 0);
    EXPECT_EQ(curves().arc.clockwise, 0);
}

TEST_F(CurveTest, ArcUnderAnAnisotropicTransformIsAnEllipticalArc) {
    open_curves();
    set_transform(2, 0, 0, 0, 1, 0);
    // Element 16 becomes the closed elliptical arc 19, and the open element 20 below becomes 18.
    // The centre maps to (200, 100), and the radius 10 becomes 20 along x and 10 along y.
    EXPECT_EQ(send(16, reals({100, 100, 1, 0, 0, 1, 10}).i16(1)), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"ellipse"});
    const auto& e = curves().ellipse;
    EXPECT_EQ(e.id, 19);
    EXPECT_EQ(e.close, 1);  // chord
    EXPECT_DOUBLE_EQ(e.d1x - e.cx, 20);
    EXPECT_DOUBLE_EQ(e.d2y - e.cy, 10);
    EXPECT_NEAR(e.svx, 20, 1e-9);  // start point - centre
    EXPECT_NEAR(e.evy, 10, 1e-9);
    // Reversed: the second diameter points the other way.
    EXPECT_EQ(send(20, reals({100, 100, 1, 0, 0, 1, 10})), 0);
    EXPECT_EQ(curves().ellipse.id, 18);
    // The record has no direction flag here. The sweep runs from the first diameter towards the
    // second, so negating the second offset from 10 to -10 reverses it.
    EXPECT_DOUBLE_EQ(curves().ellipse.d2y - curves().ellipse.cy, -10);
}

TEST_F(CurveTest, IsotropyTestSurvivesATransformWithoutAYSum) {
    open_curves();
    // The columns (1, 1) and (1, -1) are perpendicular and both of length sqrt(2), so circles stay
    // circles and the radius 10 grows to 10 * sqrt(2). An isotropy test resting on d + e would see
    // zero here.
    set_transform(1, 1, 0, 1, -1, 500);  // d + e = 0, still a similarity
    EXPECT_EQ(send(15, reals({100, 100, 1, 0, 0, 1, 10})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"circular_arc_3pt"});
    EXPECT_NEAR(curves().arc.radius, 10 * std::sqrt(2.0), 1e-9);
}

TEST_F(CurveTest, EllipticalArcVectorsAreScaledAndZeroVectorsRefused) {
    open_curves();
    // Each vector is scaled until its larger component reaches 32767 in magnitude: (2, 1) becomes
    // (32767, 16383.5), and (-1, -4) gets -32767 in y. A zero vector has no direction to scale, so
    // either one being zero yields -1 before the slot is reached.
    EXPECT_EQ(send(18, reals({100, 100, 150, 100, 100, 130, 2, 1, -1, -4})), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"ellipse"});
    const auto& e = curves().ellipse;
    EXPECT_DOUBLE_EQ(e.svx, 32767);
    EXPECT_DOUBLE_EQ(e.svy, 16383.5);
    EXPECT_DOUBLE_EQ(e.evy, -32767);
    EXPECT_EQ(send(18, reals({100, 100, 150, 100, 100, 130, 0, 0, -1, -4})), -1);
    EXPECT_EQ(send(19, reals({100, 100, 150, 100, 100, 130, 1, 0, 0, 0}).i16(1)), -1);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(CurveTest, FlatEllipseIsADot) {
    open_curves();
    attr()->fill_colour = {0, 0x00FF0000u, 1};
    // Both radii, (0, 50) and (0, -40), lie on the line x = 100, so the ellipse encloses no area.
    // It falls back to the same fill-coloured dot as a tiny circle.
    EXPECT_EQ(send(17, reals({100, 100, 100, 150, 100, 60})), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(rec_trace_text().find("polymarker type=1 size=100 c=00FF0000"), std::string::npos);
}

TEST_F(CurveTest, ConicArcsCarryRoundedPoints) {
    open_curves();
    // Only the points are rounded. The direction vectors pass through as given, so the end
    // vector's y stays -1 instead of being scaled up as for an elliptical arc.
    EXPECT_EQ(send(22, reals({10.4, 10.6, 20, 10, 10, 15, 1, 1, 1, -1})), 0);
    EXPECT_EQ(send(23, reals({0.5, -0.5, 10, 0, 0, 10})), 0);
    ASSERT_EQ(calls(), (std::vector<std::string>{"hyperbolic_arc", "parabolic_arc"}));
    EXPECT_DOUBLE_EQ(curves().hyperbola.cx, 10);
    EXPECT_DOUBLE_EQ(curves().hyperbola.cy, 11);
    EXPECT_DOUBLE_EQ(curves().hyperbola.evy, -1);
    EXPECT_DOUBLE_EQ(curves().parabola.tx, 1);
    EXPECT_DOUBLE_EQ(curves().parabola.ty, -1);
}

// Writes order, count, points, n + order knots, the parameter range and, if rational, n weights of
// 1. The knots are 0, 1, 2 and so on, so the range from order - 1 to n is where the spline is
// fully defined: order 3 with 6 points has knots 0 to 8 and runs from 2 to 6.
CgmParams spline(int order, int n, double x0, bool rational) {
    CgmParams p;
    p.i16(order).i16(n);
    for (int i = 0; i < n; i++) p.float32(x0 + i).float32(i % 2);
    for (int i = 0; i < n + order; i++) p.fixed32(i);
    p.fixed32(order - 1).fixed32(n);
    if (rational)
        for (int i = 0; i < n; i++) p.fixed32(1);
    return p;
}

TEST_F(CurveTest, SplinesCheckOrderAndCount) {
    open_curves();
    // Order 5 is refused although there are points enough for it; orders 3 and 4 pass. A count of
    // zero is refused as well, and neither reaches a slot.
    EXPECT_EQ(send(24, spline(5, 6, 10, false)), -1);
    EXPECT_EQ(send(24, spline(3, 0, 10, false)), -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(send(24, spline(3, 6, 10, false)), 0);
    ASSERT_EQ(calls(), std::vector<std::string>{"nubspline"});
    EXPECT_EQ(curves().spline.order, 3);
    EXPECT_EQ(curves().spline.count, 6);
    // The points are stored flat as x, y pairs, so index 2 is the x of the second point, 10 + 1.
    // Likewise index 598 below is the x of the last of 300 points, 10 + 299.
    EXPECT_EQ(curves().spline_points[2], 11);
    EXPECT_EQ(curves().knots.back(), 8);
    EXPECT_EQ(curves().spline.end, 6);
    // 300 control points with weights live in blocks of their own.
    EXPECT_EQ(send(25, spline(4, 300, 10, true)), 0);
    EXPECT_EQ(calls().back(), "nurbspline");
    EXPECT_EQ(curves().weights.size(), 300u);
    EXPECT_EQ(curves().spline_points[598], 309);
}

TEST_F(CurveTest, CurvesOutsideTheViewportAreSkipped) {
    open_curves();
    // All x values start at 40000, beyond the viewport. Skipping counts as success, so only the
    // empty call list tells it from a drawn curve.
    EXPECT_EQ(send(24, spline(3, 6, 40000, false)), 0);
    EXPECT_TRUE(calls().empty());
    // Inside a figure every curve is passed on.
    attr()->figure_redirect = 1;
    EXPECT_EQ(send(24, spline(3, 6, 40000, false)), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"nubspline"});
}

TEST_F(CurveTest, PolybezierCountsCurvesByContinuity) {
    open_curves();
    CgmParams six;
    six.i16(1);
    // Continuity 1 uses four points for each curve, so six points make one curve and leave two
    // over. Leftover points set the status to -1, but the slot's own answer then overwrites it.
    for (int i = 0; i < 6; i++) six.float32(10 * i).float32(5);
    EXPECT_EQ(send(26, six), 0);  // one curve; the slot's status replaces the -1
    ASSERT_EQ(calls(), std::vector<std::string>{"polybezier"});
    EXPECT_EQ(curves().bezier.curves, 1);
    EXPECT_EQ(curves().bezier.continuity, 1);
    CgmParams far;
    far.i16(1);
    for (int i = 0; i < 6; i++) far.float32(40000).float32(40000 + i);
    EXPECT_EQ(send(26, far), -1);  // outside the viewport: the leftover points decide
    CgmParams seven;
    seven.i16(2);
    // With continuity 2 each curve after the first shares its start point and needs three more, so
    // seven points make 4 + 3, two curves, with none left over.
    for (int i = 0; i < 7; i++) seven.float32(10 * i).float32(i);
    EXPECT_EQ(send(26, seven), 0);
    EXPECT_EQ(curves().bezier.curves, 2);
    EXPECT_EQ(curves().bezier_points.size(), 14u);
    EXPECT_EQ(send(26, CgmParams().i16(3).float32(1).float32(1)), -1);
}

TEST_F(CurveTest, PolysymbolBatchesOf512) {
    open_curves();
    CgmParams p;
    p.i16(4);
    // A thousand symbols exceed one batch, so the slot is called twice, and the last batch carries
    // the remaining 1000 - 512 = 488.
    for (int i = 0; i < 1000; i++) p.float32(i).float32(i % 3);
    EXPECT_EQ(send(27, p), 0);
    EXPECT_EQ(curves().symbol_counts, (std::vector<int>{512, 488}));
}

TEST_F(CurveTest, Status100FromACurveSlotIsSuccess) {
    open_curves();
    // Makes the capturing slots answer 100. The handlers must turn that into 0, while another
    // status, such as the 5 below, is handed back unchanged.
    curves().answer = 100;
    EXPECT_EQ(send(11, reals({0, 0, 10, 10})), 0);
    EXPECT_EQ(send(12, reals({50, 50, 10})), 0);
    EXPECT_EQ(send(13, reals({0, 0, 100, 100, 200, 0})), 0);
    EXPECT_EQ(send(17, reals({100, 100, 150, 100, 100, 130})), 0);
    EXPECT_EQ(send(22, reals({10, 10, 20, 10, 10, 15, 1, 1, 1, -1})), 0);
    EXPECT_EQ(send(23, reals({0, 0, 10, 0, 0, 10})), 0);
    EXPECT_EQ(send(24, spline(3, 6, 10, false)), 0);
    set_transform(2, 0, 0, 0, 1, 0);
    EXPECT_EQ(send(12, reals({50, 50, 10})), 0);  // the ellipse slot of an anisotropic circle
    // Eight sends, eight slot calls: each 0 above came from a slot's answer and not from a skipped
    // curve or a fallback.
    EXPECT_EQ(calls().size(), 8u);
    curves().answer = 5;
    EXPECT_EQ(send(12, reals({50, 50, 10})), 5);
}

// The compound text path measures its curves with the emulation's polybezier,
// which every program that links the interpreter gets: the arch (0, 0)
// (0, 100) (100, 100) (100, 0) is about 200 units long, and the point half
// way along it lies at its top.
TEST(CompoundTextPathMeasure, IsTheEmulationsPolybezier) {
    const double arch[] = {0, 0, 0, 100, 100, 100, 100, 0};
    dara_prim_bezier b{};
    b.continuity = 2;
    b.curves = 1;
    b.points = arch;
    double length = -1;
    // The second argument is a small number passed as a pointer, not an address. With 0 the call
    // writes the curve's total length to the first argument.
    ASSERT_EQ(em_polybezier(&length, reinterpret_cast<void*>(0), &b), 0);
    EXPECT_NEAR(length, 200, 5);
    // With 1 the first element is read as a distance along the curve, and the point found there is
    // written back over it as x, then y. By symmetry half the length falls at t = 1/2, where x =
    // (3 * 100 + 100) / 8 = 50 and y = (300 + 300) / 8 = 75.
    double at[3] = {length / 2, -1, -1};
    ASSERT_EQ(em_polybezier(at, reinterpret_cast<void*>(1), &b), 0);
    EXPECT_NEAR(at[0], 50, 1.5);
    EXPECT_NEAR(at[1], 75, 1.5);
}

}  // namespace
