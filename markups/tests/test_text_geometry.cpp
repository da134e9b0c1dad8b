// Text and measurement geometry through the host's measuring context (the
// tests' Liberation fonts stand in for "Arial"): extents, boxes, handles,
// rotation and connection sides; measurement labels, Shift and label sides.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"

namespace {

MarkupExtent extent_of(FakeMarkupHost& h, const std::u16string& text, int size = 12) {
    CMarkupTextObj t({0, 0}, text);
    t.font_size = size;
    return t.MeasureOnClient(h);
}

}  // namespace

TEST(MarkupText, ExtentCountsLinesAndScalesWithSizeAndUnits) {
    FakeMarkupHost h(200, 100);
    const MarkupExtent one = extent_of(h, u"ab");
    ASSERT_GT(one.width, 0);
    ASSERT_GT(one.height, 0);
    // 12 points is 4.23 mm; a line of "Arial" is a little taller.
    EXPECT_GT(one.height, 4.0);
    EXPECT_LT(one.height, 6.0);
    const MarkupExtent two = extent_of(h, u"ab\r\ncd");
    EXPECT_NEAR(two.height, 2 * one.height, 1e-9);
    EXPECT_NEAR(extent_of(h, u"ab\r\n").height, 2 * one.height, 1e-9);
    const MarkupExtent big = extent_of(h, u"ab", 24);
    EXPECT_NEAR(big.width, 2 * one.width, 1e-9);
    h.geometry.scale = 2;  // 2 mm a unit: half the units
    EXPECT_NEAR(extent_of(h, u"ab").width, one.width / 2, 1e-9);
    // No non-empty line: no height.
    EXPECT_EQ(extent_of(h, u"").height, 0);
    EXPECT_EQ(extent_of(h, u"\r\n").width, 0);
}

TEST(MarkupText, LeftJustifiedTextInARightToLeftPictureStartsAtTheMargin) {
    FakeMarkupHost h(200, 100);
    h.SetView(200, 0, 0, 100);  // x runs to the left: the extent's second corner lies left of the first
    ASSERT_EQ(h.SignX(), -1);
    CMarkupTextObj t({150, 50}, u"Note");
    t.margin = 2;
    const MarkupExtent e = t.MeasureOnClient(h);
    MarkupPoint c[4], handle;
    const MarkupPoint left = t.GetAnchorPoint(h, e, c, &handle);
    EXPECT_FLOAT_EQ(left.x, 148);
    EXPECT_FLOAT_EQ(left.y, 48);
    EXPECT_NEAR(c[1].x, 150 - (e.width + 4), 1e-4);
    EXPECT_NEAR(handle.x, 150 - (e.width / 2 + 2), 1e-4);
    // On screen the text starts inside the box, right of the anchor.
    EXPECT_GT(h.VdcToClient(left.x, left.y).x, h.VdcToClient(150, 50).x);
    t.justification = 1;
    EXPECT_NEAR(t.GetAnchorPoint(h, e, c, nullptr).x, 150 - (2 + e.width / 2), 1e-4);
    t.justification = 2;
    EXPECT_NEAR(t.GetAnchorPoint(h, e, c, nullptr).x, 150 - (2 + e.width), 1e-4);
}

TEST(MarkupText, BoxConnectionPointAndRotation) {
    FakeMarkupHost h(200, 100);
    CMarkupTextObj t({10, 90}, u"Label");
    t.margin = 1;
    const MarkupExtent e = t.MeasureOnClient(h);
    t.connection_side = CMarkupTextObj::kSideRight;
    MarkupPoint p = t.GetConnectionPoint(h, e);
    EXPECT_NEAR(p.x, 10 + e.width + 2, 1e-4);
    EXPECT_NEAR(p.y, 90 - (e.height + 2) / 2, 1e-4);
    t.connection_side = CMarkupTextObj::kSideBottom;
    p = t.GetConnectionPoint(h, e);
    EXPECT_NEAR(p.y, 90 - (e.height + 2), 1e-4);
    float r = 0;
    const MarkupPoint centre = t.GetTextBox(h, &r);
    EXPECT_NEAR(centre.x, 10 + (e.width + 2) / 2, 1e-4);
    EXPECT_NEAR(r, std::max(e.width, e.height) / 2 + 1, 1e-4);
    // Turned by 90 degrees about the anchor, the box's x side runs up.
    t.rotation = 90;
    MarkupPoint c[4];
    t.GetAnchorPoint(h, e, c, nullptr);
    EXPECT_NEAR(c[1].x, 10, 1e-3);
    EXPECT_NEAR(c[1].y, 90 + e.width + 2, 1e-3);
    // Circle: the connection point lies on the circle towards the arrow point.
    t.rotation = 0;
    t.text_shape = 1;
    t.arrow_point = {centre.x + 100, centre.y};
    p = t.GetConnectionPoint(h, e);
    EXPECT_NEAR(p.x, centre.x + r, 1e-3);
    EXPECT_NEAR(p.y, centre.y, 1e-3);
}

TEST(MarkupText, RotationHandleAngles) {
    FakeMarkupHost h(200, 100);
    CMarkupTextObj t({100, 50}, u"Turn");
    const struct {
        float view;
        int dx, dy;  // target from the anchor, client pixels
        float want;
    } cases[] = {{0, -30, 0, 180}, {0, 0, 30, 270},  {0, 30, 0, 0},    {0, 20, -20, 45},
                 {0, 20, 20, 315}, {90, -30, 0, 90}, {90, 0, 30, 180}, {270, 30, 0, 90}};
    for (const auto& c : cases) {
        h.geometry.rotation = c.view;
        t.rotation = 7;
        const gdi_point a = h.VdcToClient(100, 50);
        t.DragHandle(h, nullptr, 5, a, {a.x + c.dx, a.y + c.dy}, 0);
        EXPECT_NEAR(t.rotation, c.want, 1e-3) << c.view << " " << c.dx << "," << c.dy;
    }
    // A target on the anchor changes nothing.
    h.geometry.rotation = 0;
    t.rotation = 7;
    t.DragHandle(h, nullptr, 5, {0, 0}, h.VdcToClient(100, 50), 0);
    EXPECT_FLOAT_EQ(t.rotation, 7);
    EXPECT_EQ(t.GetHandleCursor(5), MarkupCursor::Rotate);
    EXPECT_EQ(t.GetHandleCursor(6), MarkupCursor::SizeAll);
}

TEST(MarkupText, ConnectionSideBySector) {
    FakeMarkupHost h(200, 100);
    CMarkupTextObj t({80, 60}, u"Side");
    t.x1 = 120, t.y1 = 40, t.connecting_line = 1;  // client rectangle 80,40 .. 120,60; middle 100,50
    EXPECT_EQ(t.GetHandleCount(), 6);
    const struct {
        int x, y, escapement, side;
    } cases[] = {{150, 50, 0, 1}, {100, 10, 0, 2},   {50, 50, 0, 3},   {100, 90, 0, 0},
                 {150, 45, 0, 1}, {150, 50, 900, 0}, {100, 10, 900, 1}};
    for (const auto& c : cases) {
        t.font.escapement = c.escapement;
        t.DragHandle(h, nullptr, 6, {0, 0}, {c.x, c.y}, 0);
        EXPECT_EQ(t.connection_side, c.side) << c.x << "," << c.y << " esc " << c.escapement;
        EXPECT_FLOAT_EQ(t.arrow_point.x, static_cast<float>(c.x));
        EXPECT_FLOAT_EQ(t.arrow_point.y, static_cast<float>(100 - c.y));
    }
    // Without a connecting line handle 6 changes nothing; a move then leaves the arrow point.
    t.connecting_line = 0;
    EXPECT_EQ(t.GetHandleCount(), 5);
    t.DragHandle(h, nullptr, 6, {0, 0}, {10, 10}, 0);
    EXPECT_FLOAT_EQ(t.arrow_point.x, 100);
    t.MoveBy(h, nullptr, 5, 5);
    EXPECT_FLOAT_EQ(t.arrow_point.x, 100);
    EXPECT_FLOAT_EQ(t.x0, 85);
    t.connecting_line = 2;
    t.MoveBy(h, nullptr, 5, 5);
    EXPECT_FLOAT_EQ(t.arrow_point.x, 105);
}

TEST(MarkupText, BoundsAndHotspot) {
    FakeMarkupHost h(200, 100);
    CMarkupTextObj t({20, 80}, u"Box");
    t.margin = 1;
    const MarkupExtent e = t.MeasureOnClient(h);
    t.x1 = static_cast<float>(20 + e.width), t.y1 = static_cast<float>(80 - e.height);
    const gdi_rect r = t.GetBoundingRect(h);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 20);
    EXPECT_NEAR(r.right, 20 + e.width + 2, 1);
    int kind = 0;
    EXPECT_EQ(t.GetHotspotPoints(h, &kind).size(), 2u);
    EXPECT_EQ(kind, 1);
    t.connecting_line = 1;
    t.arrow_point = {150, 10};
    const gdi_rect with = t.GetBoundingRect(h);
    EXPECT_GE(with.right, 151);
    EXPECT_GE(with.bottom, 91);
    EXPECT_EQ(h.client_dcs, 0);  // every measuring context was given back
}

TEST(MarkupMeasurement, LabelAndStatusText) {
    FakeMarkupHost h(2000, 1000);
    h.SetView(0, 0, 200, 100);  // 10 pixels a unit, 1 mm a unit
    h.measurement_factor = 1 / 25.4;
    h.settings.precision = 2;
    const char16_t unit[] = u"inches";
    std::copy(unit, unit + 7, h.settings.second_unit);
    CMarkupMeasurementObj m({10, 50});
    m.DragHandle(h, nullptr, 2, {100, 500}, {354, 500}, 0);
    EXPECT_EQ(m.label, u"1.00 inches");
    EXPECT_EQ(h.status, u"Distance = 1.00 inches");
    h.settings.show_angle = 1;
    m.DragHandle(h, nullptr, 2, {354, 500}, {354, 246}, 0);  // 25.4 up as well: 45 degrees
    EXPECT_EQ(m.label, u"1.41 inches");
    EXPECT_EQ(h.status, u"Distance = 1.41 inches, Angle =45.000000");
    // Coinciding ends measure 0.
    CMarkupMeasurementObj z({1, 1});
    z.UpdateLabel(h);
    EXPECT_EQ(z.label, u"0.00 inches");
}

TEST(MarkupMeasurement, ShiftKeepsTheDragHorizontal) {
    FakeMarkupHost h(200, 100);
    CMarkupMeasurementObj m({0, 3});
    m.x1 = 50, m.y1 = 0;
    m.DragHandle(h, nullptr, 2, {50, 100}, {60, 95}, kMarkupKeyShift);
    EXPECT_FLOAT_EQ(m.x1, 60);
    EXPECT_FLOAT_EQ(m.y1, 0);
    EXPECT_FLOAT_EQ(m.y0, 0);  // the start takes the end's y
    // Without Shift the end follows the cursor.
    m.DragHandle(h, nullptr, 2, {60, 100}, {60, 95}, 0);
    EXPECT_FLOAT_EQ(m.y1, 5);
    // Mostly vertical: Shift keeps it vertical.
    CMarkupMeasurementObj v({3, 0});
    v.x1 = 0, v.y1 = 50;
    v.DragHandle(h, nullptr, 1, {3, 100}, {9, 90}, kMarkupKeyShift);
    EXPECT_FLOAT_EQ(v.x0, 0);
    EXPECT_FLOAT_EQ(v.y0, 10);
}

TEST(MarkupMeasurement, LabelSidesAndLabelDrag) {
    FakeMarkupHost h(200, 100);
    CMarkupMeasurementObj m({0, 0});
    m.x1 = 100, m.y1 = 0;
    const struct { float height, label_y, dim_y; } cases[] = {{5, 5, 4.5f}, {-5, -5, -4.5f}, {0, 0, -0.5f}};
    for (const auto& c : cases) {
        m.label_height = c.height;
        MarkupPoint ll[2], dl[2], lp;
        m.GetLabelGeometry(h, ll, dl, &lp);
        EXPECT_NEAR(ll[0].y, c.label_y, 1e-5);
        EXPECT_NEAR(ll[1].x, 100, 1e-4);
        EXPECT_NEAR(dl[0].y, c.dim_y, 1e-5);
        EXPECT_NEAR(lp.x, 50, 1e-4);
        EXPECT_NEAR(lp.y, c.dim_y, 1e-5);
    }
    // A vertical segment: the label lies to its left for a positive height.
    CMarkupMeasurementObj v({0, 0});
    v.x1 = 0, v.y1 = 50, v.label_height = 5;
    MarkupPoint ll[2];
    v.GetLabelGeometry(h, ll, nullptr, nullptr);
    EXPECT_NEAR(ll[0].x, -5, 1e-4);
    EXPECT_NEAR(ll[1].y, 50, 1e-4);
    // Handle 3 puts the dimension line under the cursor.
    m.label_height = 0;
    m.DragHandle(h, nullptr, 3, {50, 100}, h.VdcToClient(50, 10), 0);
    EXPECT_NEAR(m.label_height, 10.5, 1e-4);
    MarkupPoint dl[2];
    m.GetLabelGeometry(h, nullptr, dl, nullptr);
    EXPECT_NEAR(dl[0].y, 10, 1e-4);
    EXPECT_EQ(m.GetHandleCount(), 3);
    EXPECT_TRUE(m.IsOpenShape());
    const gdi_point lp = m.GetHandlePoint(h, 3);
    EXPECT_EQ(lp.x, 50);
    EXPECT_EQ(lp.y, 90);
}

// Within a drawing's scope the texts of a face share one measuring font and
// measure as alone; the fonts are given back when the last scope ends.
TEST(MarkupText, TextsMeasuredWithinADrawingShareAFontAndMeasureAsAlone) {
    FakeMarkupHost h(200, 100);
    struct Case {
        std::u16string text, face;
        int size;
    } const cases[] = {{u"ab", u"Arial", 12},
                       {u"ab\r\ncd", u"Arial", 30},
                       {u"wide text", u"Courier New", 9},
                       {u"x", u"Times New Roman", 40},
                       {u"ab", u"Courier New", 12}};
    std::vector<MarkupExtent> alone;
    for (const Case& c : cases) {
        CMarkupTextObj t({0, 0}, c.text);
        t.font.SetFace(c.face);
        t.font_size = c.size;
        alone.push_back(t.MeasureOnClient(h));
    }
    const int objects = gdi_live_objects();
    {
        const MarkupMeasuringFonts outer;
        for (int round = 0; round < 2; ++round) {
            const MarkupMeasuringFonts inner;  // scopes nest
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                CMarkupTextObj t({0, 0}, cases[i].text);
                t.font.SetFace(cases[i].face);
                t.font_size = cases[i].size;
                const MarkupExtent e = t.MeasureOnClient(h);
                EXPECT_EQ(e.width, alone[i].width) << i;
                EXPECT_EQ(e.height, alone[i].height) << i;
            }
            EXPECT_EQ(gdi_live_objects(), objects + 3);  // one font a face, kept across the rounds
        }
    }
    EXPECT_EQ(gdi_live_objects(), objects);
}
