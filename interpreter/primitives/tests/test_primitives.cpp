// Lines, markers, polygons and the class-4 dispatch on the recording device.
#include <string>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/primitives/tests/prim_fixture.h"

namespace {

// The recorder's text for a line with default attributes. The tests compare it with the trace
// character by character, so a field added, dropped or reordered there has to change here too.
const char* const kLine =
    "w=100 t=1 cap=3/3 join=3 cont=1 off=0 mitre=14 dash=0 scale=0 c=00000000 aux=FFFFFF00 given=1 mode=1 "
    "hl=0 "
    "tr=1 dm=3";

// Returns the expected trace of one polyline call without its newline, so callers add "\n" before
// comparing it with the whole trace.
std::string polyline(const std::string& pts, const char* type = "1") {
    std::string l = std::string("polyline ") + kLine + " " + pts;
    // The replace relies on the first "t=1" being the type field. "cont=1" holds the same three
    // characters further on and would be hit if the fields changed places.
    return l.replace(l.find("t=1"), 3, std::string("t=") + type);
}

TEST_F(PrimTest, PolylineWithoutPointsDrawsNothingAndOnePointOnce) {
    open();
    EXPECT_EQ(send(1, {}), 0);
    EXPECT_EQ(rec_trace_text(), "");
    EXPECT_EQ(send(1, points16({{10, 20}})), 0);
    EXPECT_EQ(rec_trace_text(), polyline("n=1 (10,20)") + "\n");
    // The flag is read after the second send, so this shows that the one-point polyline set it and
    // says nothing about the empty one.
    EXPECT_EQ(st()->drawing_started, 1);
}

// A thousand points become 1001 sent points because the batches share one. The first holds points
// 0 to 511, the second 511 to 999, which is 489. Without the shared point the drawn line would
// have a gap between 511 and 512.
TEST_F(PrimTest, ThousandPointsReachTheDeviceAs512And489) {
    open();
    std::vector<std::pair<int, int>> pts;
    // x grows at each step, so no two neighbours are equal and the dropping of repeated points
    // cannot change the counts.
    for (int i = 0; i < 1000; i++) pts.push_back({i, i % 7});
    EXPECT_EQ(send(1, points16(pts)), 0);
    const auto calls = lines("polyline");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("n=512 (0,0) (1,1)"), std::string::npos) << calls[0];
    // The second batch starts with the last point of the first.
    EXPECT_NE(calls[1].find("n=489 (511,0) (512,1)"), std::string::npos) << calls[1];
}

// Five points become three: the second (1,1) and the middle (5,5) go, while the final (5,5) stays
// although it equals the point before it.
TEST_F(PrimTest, RepeatedPointsAreDroppedButTheLastIsKept) {
    open();
    EXPECT_EQ(send(1, points16({{1, 1}, {1, 1}, {5, 5}, {5, 5}, {5, 5}})), 0);
    EXPECT_EQ(rec_trace_text(), polyline("n=3 (1,1) (5,5) (5,5)") + "\n");
}

TEST_F(PrimTest, TwoEqualPointsMakeADotWithoutHeads) {
    open();
    // Type 8 would give an ordinary line a head at both ends. A line without length has no
    // direction for a head, so the expected trace holds the dot alone.
    attr()->line_type = 8;
    // The dot's size is half the line width in hundredths: width 3 gives 150 here, and the default
    // w=100 gives the size=50 of the disjoint polyline test.
    attr()->line_width = 3;
    EXPECT_EQ(send(1, points16({{40, 50}, {40, 50}})), 0);
    EXPECT_EQ(
        rec_trace_text(),
        "polymarker type=1 size=150 c=00000000 aux=00000000 given=0 mode=0 hl=0 tr=1 dm=3 n=1 (40,50)\n");
}

// One row of the table: a line type with the number of calls it must cause on the path of
// LineTypes. first_polyline is a piece of text looked for in the first polyline call only.
struct TypeCase {
    int type;
    int polylines;  // slot 11 calls
    int vectors;    // slot 23 calls (heads)
    const char* first_polyline;
};

class LineTypes : public PrimTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(LineTypes, DecorationsFollowTheType) {
    const TypeCase& c = GetParam();
    open();
    attr()->line_type = c.type;
    // The path has two segments, 100 and 80 units long, so a decoration made per segment shows up
    // as two polyline calls, and one made per line end as vectors calls.
    EXPECT_EQ(send(1, points16({{0, 0}, {100, 0}, {100, 80}})), 0);
    EXPECT_EQ(count("polyline"), c.polylines) << rec_trace_text();
    EXPECT_EQ(count("vectors"), c.vectors) << rec_trace_text();
    const auto pl = lines("polyline");
    // Guards pl[0]: when no polyline came, the count check above has already failed, and indexing
    // the empty list would crash the run.
    if (!pl.empty()) {
        EXPECT_NE(pl[0].find(c.first_polyline), std::string::npos) << pl[0];
    }
    // Heads are drawn as solid zero-width vectors for each type that has them, whatever the type
    // and width of the line itself.
    for (const std::string& v : lines("vectors")) EXPECT_NE(v.find(" w=0 t=1 "), std::string::npos) << v;
}

// Type 2 reaches the device as t=2, while types 6 to 8 draw a solid body and add their heads
// separately. Types 14 and 15 replace each segment by a shape of its own, hence two polylines for
// the two segments. For type 15 the text shows the start of the first mark, whose corners lie at
// 30 and 40 along the 100-unit segment.
INSTANTIATE_TEST_SUITE_P(
    Table, LineTypes,
    ::testing::Values(TypeCase{1, 1, 0, "t=1 "}, TypeCase{2, 1, 0, "t=2 "},
                      TypeCase{6, 1, 1, "t=1 "},                       // arrow head at the end
                      TypeCase{7, 1, 1, "t=1 "},                       // round head at the end
                      TypeCase{8, 1, 2, "t=1 "},                       // heads at both ends
                      TypeCase{14, 2, 0, "n=17 (0,0)"},                // a wave per segment
                      TypeCase{15, 2, 0, "n=6 (0,0) (30,0) (40,20)"},  // a break mark per segment
                      TypeCase{16, 1, 0, "t=1 cap"},                   // beyond the decorated types: solid
                      TypeCase{99, 1, 0, "t=1 cap"}));

TEST_F(PrimTest, ArrowHeadFillsTheTriangleColumnByColumn) {
    open();
    attr()->line_width = 1;
    dara_point out[240];
    // n goes in as the capacity of out and comes back as the number of points written, so it has
    // to be set again before each call.
    int n = 240;
    EXPECT_EQ(dara_arrow_head(100, 0, 0, 100, 0, out, &n), 0);
    // W = 100: the head is about 17 units long and 7 wide, tip at (100, 0).
    ASSERT_GT(n, 20);
    // The points come in pairs, each pair being one stroke of the fill, so an odd count would
    // leave a stroke without its end.
    EXPECT_EQ(n % 2, 0);
    // The last pair starts at the tip and the first at the back of the head. From x = 84 to x =
    // 100 there are 17 columns, the length named above.
    EXPECT_EQ(out[n - 2].x, 100);
    EXPECT_EQ(out[n - 2].y, 0);
    EXPECT_EQ(out[0].x, 84);
    n = 240;
    // Equal end points give no direction, so the call answers -1 and sets the count to 0. A caller
    // that ignored the status would then draw nothing.
    EXPECT_EQ(dara_arrow_head(100, 5, 5, 5, 5, out, &n), -1);
    EXPECT_EQ(n, 0);
    n = 6;  // the walk stops at the capacity
    EXPECT_EQ(dara_arrow_head(100, 0, 0, 100, 0, out, &n), 0);
    EXPECT_LE(n, 6);
}

TEST_F(PrimTest, CirclePointsAndBreakMark) {
    int x[16], y[16], n = 16;
    // The points run over a quarter of the circle, from (0, r) to (r, 0), and n is capacity on the
    // way in and count on the way out.
    dara_circle_points(3, x, y, &n);
    ASSERT_GE(n, 2);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(y[0], 3);
    EXPECT_EQ(x[n - 1], 3);
    EXPECT_EQ(y[n - 1], 0);
    dara_point out[8];
    int m = 8;
    EXPECT_EQ(dara_break_mark(0, 0, 0, 100, 0, out, &m), 0);
    ASSERT_EQ(m, 6);
    const int expect[6][2] = {{0, 0}, {30, 0}, {40, 20}, {60, -20}, {70, 0}, {100, 0}};
    for (int i = 0; i < 6; i++) EXPECT_TRUE(out[i].x == expect[i][0] && out[i].y == expect[i][1]) << i;
    // The capacity is exactly what a wave takes: 17 points are 16 steps, so over 160 units point 8
    // lies at x = 80 and point 16 at the end.
    m = 17;
    dara_point wave[17];
    EXPECT_EQ(dara_wave_segment(0, 0, 0, 160, 0, wave, &m), 0);
    EXPECT_EQ(m, 17);
    EXPECT_EQ(wave[8].x, 80);
    EXPECT_EQ(wave[16].x, 160);
}

TEST_F(PrimTest, WhiteHairlineInsideAnIsoDrawStructureBodyIsNotDrawn) {
    open();
    std::u16string text = u"Arbortext IsoDraw 7.0";
    // The extra element is for the terminating zero, which the copy below includes, and the factor
    // 2 is the size of a char16_t in bytes.
    attr()->description = static_cast<char16_t*>(DARA_ALOC((text.size() + 1) * 2));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, attr()->description);
    // 0xFFFFFF00 holds red, green and blue in its upper three bytes, each 255, so the line is
    // white.
    attr()->line_colour = {0, 0xFFFFFF00u, 1};
    attr()->line_width = 0;
    st()->aps_state = 2;
    EXPECT_EQ(send(1, points16({{0, 0}, {10, 10}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
    st()->aps_state = 0;  // outside any structure body it is drawn
    EXPECT_EQ(send(1, points16({{0, 0}, {10, 10}})), 0);
    EXPECT_EQ(count("polyline"), 1);
    // Puts the structure state back so that the width is the only difference from the first send,
    // the one that drew nothing.
    st()->aps_state = 2;
    attr()->line_width = 0.5f;  // a wider line is drawn as well
    EXPECT_EQ(send(1, points16({{0, 0}, {10, 10}})), 0);
    EXPECT_EQ(count("polyline"), 2);
}

// Status 100 from the polyline slot turns into 0, while another non-zero status such as 7 is
// handed back as it came.
TEST_F(PrimTest, PolylineStatus100CountsAsSuccess) {
    open();
    rec_answer(DARA_SLOT_POLYLINE, 100);
    EXPECT_EQ(send(1, points16({{0, 0}, {10, 10}})), 0);
    rec_answer(DARA_SLOT_POLYLINE, 7);
    EXPECT_EQ(send(1, points16({{0, 0}, {10, 10}})), 7);
}

TEST_F(PrimTest, BatchesOutsideTheClipBoxAreNotSent) {
    open();
    dara_set_device_clip(0, 0, 100, 100);
    // Starts an empty trace after the clip change, so the comparison sees only what the send
    // causes.
    rec_reset();
    EXPECT_EQ(send(1, points16({{200, 200}, {300, 300}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
    attr()->line_width = 200;  // the line's width reaches into the box
    EXPECT_EQ(send(1, points16({{200, 200}, {300, 300}})), 0);
    EXPECT_EQ(count("polyline"), 1);
}

// Points are taken two by two: (0,0)-(10,0) is a vector, (20,20)-(20,20) has no length and becomes
// a dot, and (30,30) has no partner and is dropped. The dot comes first in the trace because the
// vectors are gathered and sent together afterwards.
TEST_F(PrimTest, DisjointPolylineDrawsPairsAndDotsForEmptySegments) {
    open();
    EXPECT_EQ(send(2, points16({{0, 0}, {10, 0}, {20, 20}, {20, 20}, {30, 30}})), 0);
    EXPECT_EQ(rec_trace_text(),
              "polymarker type=1 size=50 c=00000000 aux=00000000 given=0 mode=0 hl=0 tr=1 dm=3 n=1 (20,20)\n"
              "vectors " +
                  std::string(kLine) + " n=2 (0,0) (10,0)\n");
}

TEST_F(PrimTest, DisjointPolylineIsCulledAgainstTheEffectiveClipArea) {
    open();
    // A clip rectangle that does not hold the segment, with clipping off:
    // the device clip box is the whole device and the segment is drawn.
    st()->vdc_clip[0] = st()->vdc_clip[1] = 0;
    st()->vdc_clip[2] = st()->vdc_clip[3] = 50;
    attr()->clip_indicator = 0;
    // The clip fields are written directly, so the effective clip area has to be worked out again
    // before the send. The reset that follows drops anything this call may trace.
    dara_update_clip(0);
    rec_reset();
    EXPECT_EQ(send(2, points16({{500, 500}, {600, 600}})), 0);
    EXPECT_EQ(count("vectors"), 1);
    // With clipping on it is outside.
    attr()->clip_indicator = 1;
    dara_update_clip(0);
    rec_reset();
    EXPECT_EQ(send(2, points16({{500, 500}, {600, 600}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
}

TEST_F(PrimTest, LocusMarkersAreCulledByPositionAndDrawnWhole) {
    open();
    st()->vdc_clip[0] = st()->vdc_clip[1] = 100;
    st()->vdc_clip[2] = st()->vdc_clip[3] = 200;
    attr()->clip_indicator = 1;
    dara_ds.marker_clip = 0;
    dara_update_clip(0);
    rec_reset();
    // (50,50) lies outside the rectangle and the second (150,150) repeats its neighbour, so two of
    // the four markers remain. The clip is opened to the whole device around the call so that a
    // marker near the edge is not cut, then set back.
    EXPECT_EQ(send(3, points16({{50, 50}, {150, 150}, {150, 150}, {199, 120}})), 0);
    const std::string marker =
        "polymarker type=3 size=1771 c=00000000 aux=FFFFFF00 given=1 mode=1 hl=0 tr=1 dm=3";
    EXPECT_EQ(rec_trace_text(), "clip_rectangle 0 0 2549 3299\n" + marker +
                                    " n=2 (150,150) (199,120)\n"
                                    "clip_rectangle 99 99 201 201\n");
    // A failing slot still gets the clip back.
    rec_reset();
    rec_answer(DARA_SLOT_POLYMARKER, 9);
    EXPECT_EQ(send(3, points16({{150, 150}})), 9);
    EXPECT_EQ(attr()->clip_indicator, 1);
    EXPECT_EQ(rec_trace().back(), "clip_rectangle 99 99 201 201");
    // Shape mode keeps every marker and leaves the clip alone.
    rec_reset();
    rec_answer(DARA_SLOT_POLYMARKER, 0);
    dara_ds.marker_clip = 1;
    EXPECT_EQ(send(3, points16({{50, 50}, {150, 150}})), 0);
    EXPECT_EQ(rec_trace_text(), marker + " n=2 (50,50) (150,150)\n");
}

TEST_F(PrimTest, DotMarkersAreTwoUnitsWide) {
    open();
    attr()->marker_type = 1;
    EXPECT_EQ(send(3, points16({{5, 5}})), 0);
    EXPECT_NE(rec_trace_text().find("type=1 size=200"), std::string::npos);
}

TEST_F(PrimTest, PolygonsThatEncloseNothingBecomeLinesOrDots) {
    open();
    attr()->interior_style = 1;
    // The three points lie on one line, so the polygon has no area and is sent as the zero-width
    // line between its extreme points. Four equal points, below, shrink to a single dot.
    EXPECT_EQ(send(7, points16({{0, 10}, {5, 5}, {10, 0}})), 0);
    EXPECT_EQ(rec_trace_text(),
              "polyline w=0 t=1 cap=0/0 join=0 cont=0 off=0 mitre=0 dash=0 scale=0 c=00000000 "
              "aux=FFFFFF00 given=0 mode=0 hl=0 tr=1 dm=3 n=2 (0,10) (10,0)\n");
    rec_reset();
    EXPECT_EQ(send(7, points16({{4, 4}, {4, 4}, {4, 4}, {4, 4}})), 0);
    EXPECT_EQ(count("polymarker"), 1);
    // Empty interior with invisible edges: nothing at all.
    rec_reset();
    attr()->interior_style = 4;
    dara_attr_touch();  // set here without its element
    EXPECT_EQ(send(7, points16({{0, 10}, {5, 5}, {10, 0}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
}

TEST_F(PrimTest, PolygonIsClosedAndLargeOnesUseABlock) {
    open();
    EXPECT_EQ(send(7, points16({{0, 0}, {10, 0}, {10, 10}})), 0);
    EXPECT_NE(rec_trace_text().find("n=4 (0,0) (10,0) (10,10) (0,0)"), std::string::npos) << rec_trace_text();
    rec_reset();
    std::vector<std::pair<int, int>> pts;
    // The remainder scatters y, so the points do not fall on one line and the polygon is not
    // reduced to a line.
    for (int i = 0; i < 600; i++) pts.push_back({i, (i * i) % 997});
    EXPECT_EQ(send(7, points16(pts)), 0);
    // All 600 points and the closing one arrive in a single call. A fill cannot be split at 512
    // points as a polyline is, since each part would enclose another area.
    EXPECT_NE(rec_trace_text().find("n=601 (0,0)"), std::string::npos);
    rec_answer(DARA_SLOT_FILL_AREA, 100);
    EXPECT_EQ(send(7, points16({{0, 0}, {10, 0}, {10, 10}})), 0);
}

TEST_F(PrimTest, PolygonSetNeedsThreePointsAndPassesEdgeFlags) {
    open();
    CgmParams two;
    // Each vertex is three words: x, y and an edge flag. Two vertices enclose nothing, so the
    // element succeeds without a call.
    two.i16(0).i16(0).i16(1).i16(10).i16(0).i16(1);
    EXPECT_EQ(send(8, two), 0);
    EXPECT_EQ(rec_trace_text(), "");
    CgmParams three = two;
    three.i16(10).i16(10).i16(3);
    rec_answer(DARA_SLOT_POLYGON_SETS, 100);
    EXPECT_EQ(send(8, three), 100);  // this slot's status is passed on unchanged
    auto* rec = static_cast<dara_primitive*>(rec_last_record(DARA_SLOT_POLYGON_SETS));
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec_trace_text().find("n=3 (0,0) (10,0) (10,10)"), std::string::npos);
}

TEST_F(PrimTest, UndefinedIdsAndUnknownGdpsGoToPrimitiveElement) {
    open("CRV");
    EXPECT_EQ(send(30, points16({{1, 1}})), 0);
    EXPECT_EQ(send(10, CgmParams().i16(55).i16(1)), 0);
    EXPECT_EQ(rec_trace_text(), "primitive_element id=30\nprimitive_element id=10\n");
    auto* cursor = static_cast<dara_item*>(rec_last_record(DARA_SLOT_PRIMITIVE_ELEMENT));
    ASSERT_NE(cursor, nullptr);
    // The element has four bytes and the identifier took two, so a device can read the GDP's own
    // data from here.
    EXPECT_EQ(cursor->remaining, 2);  // positioned after the identifier
    // A GDP the device lists reaches its handler.
    EXPECT_EQ(send(10, CgmParams().i16(7).i16(1).i16(2)), 0);
    ASSERT_EQ(curves().calls.back(), "gdp");
    EXPECT_EQ(curves().gdp.id, 7);
    // Six bytes less the two of the identifier leave the two 16-bit parameters.
    EXPECT_EQ(curves().gdp.bytes_left, 4);
    EXPECT_EQ(curves().gdp.clear_text, 0);
    EXPECT_EQ(curves().gdp_request.drawing_mode, 3);
}

TEST_F(PrimTest, CollapsedClipBoxDropsEveryPrimitiveButGdps) {
    open("CRV");
    dara_set_device_clip(50, 50, 50, 80);
    rec_reset();
    // The box is 50 to 50 in x and so has no width. The same three points serve for each id
    // because only the zero status and the empty trace matter.
    for (int id : {1, 2, 3, 7, 8, 11, 12, 26, 30}) EXPECT_EQ(send(id, points16({{1, 1}, {5, 5}, {9, 1}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
    EXPECT_EQ(send(10, CgmParams().i16(55)), 0);
    EXPECT_EQ(rec_trace_text(), "primitive_element id=10\n");
}

TEST_F(PrimTest, SuppressedObjectDrawsNothing) {
    open();
    // Object id 0 stands for a suppressed object: the element is still accepted with status 0, but
    // no slot is called.
    st()->current_object_id = 0;
    EXPECT_EQ(send(1, points16({{1, 1}, {5, 5}})), 0);
    EXPECT_EQ(rec_trace_text(), "");
}

TEST_F(PrimTest, ShortElementDrawsWhatItHolds) {
    open();
    CgmParams p = points16({{1, 1}, {5, 5}});
    p.i16(9);  // half a point
    EXPECT_EQ(send(1, p), 0);
    EXPECT_EQ(rec_trace_text(), polyline("n=2 (1,1) (5,5)") + "\n");
}

}  // namespace
