// Text callouts and measurements drawn: the recorded font angles, the
// stretch of the widest line to the box width, the line step, the label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "markups/objects/markup_text.h"
#include "markups/tests/draw_support.h"
#include "platform/gdi/gdi_emf.h"

namespace {

std::unique_ptr<CMarkupTextObj> Text(const std::u16string& s, int size = 36) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{50, 150}, s);
    t->font_size = size;
    t->line_width = 5;
    t->text_color = gdi_rgb(0, 0, 255);
    return t;
}

TEST(MarkupDrawText, EscapementIsRotationPlusViewRotationAndZeroViewWhileRenderingToAFixedSize) {
    struct Case {
        float view;
        int fixed;
        int escapement;
    };
    for (const Case c : {Case{90, 0, 1200}, Case{90, 1, 300}, Case{0, 0, 300}, Case{270, 0, 3000}}) {
        FakeMarkupHost host;
        UseView(host, c.view);
        host.geometry.offscreen = c.fixed;
        auto t = Text(u"Pump");
        t->rotation = 30;
        gdi_dc* dc = RecordingDc();
        const std::vector<std::string> trace = TraceOf([&] { EXPECT_TRUE(t->Draw(host, dc, false)); });
        gdi_delete_dc(dc);
        EXPECT_EQ(t->font.escapement, c.escapement);
        EXPECT_EQ(t->font.orientation, c.escapement);
        EXPECT_EQ(t->font.height, 0);  // put back
        // The font made for the text carries the angle.
        bool found = false;
        for (const std::string& l : LinesStarting(trace, "create_font"))
            found |= l.find(std::to_string(c.escapement)) != std::string::npos;
        EXPECT_TRUE(found);
    }
}

// Within a drawing's scope the texts' frames share their pens and brushes: each text draws
// the pixels it draws alone, whatever frame came before, and the scope gives them back.
TEST(MarkupDrawText, FramesWithinADrawingAreThoseOfEachTextAlone) {
    struct Case {
        int flags, background, width;
        gdi_color line, fill;
    } const cases[] = {
        {1, 0, 5, gdi_rgb(255, 0, 0), gdi_rgb(255, 255, 0)},
        {1, 1, 5, gdi_rgb(255, 0, 0), gdi_rgb(255, 255, 0)},
        {0, 1, 5, gdi_rgb(255, 0, 0), gdi_rgb(255, 255, 0)},
        {1, 1, 1, gdi_rgb(255, 0, 0), gdi_rgb(0, 255, 0)},
        {1, 0, 5, gdi_rgb(0, 0, 255), gdi_rgb(255, 255, 0)},
        {0, 1, 5, gdi_rgb(0, 255, 255), gdi_rgb(0, 255, 255)},
        {1, 1, 9, gdi_rgb(40, 40, 40), gdi_rgb(200, 0, 200)},
        {1, 0, 2, gdi_rgb(0, 128, 0), gdi_rgb(0, 0, 0)},
        {0, 1, 0, gdi_rgb(9, 9, 9), gdi_rgb(90, 0, 9)},
        {1, 1, 5, gdi_rgb(255, 0, 0), gdi_rgb(255, 255, 0)},
    };
    FakeMarkupHost host;
    UseView(host);
    const auto drawn = [&](const Case& c) {
        auto t = Text(u"Framed");
        t->flags = c.flags;
        t->background = c.background;
        t->line_width = c.width;
        t->line_color = c.line;
        t->fill_color = c.fill;
        Canvas canvas;
        EXPECT_TRUE(t->Draw(host, canvas.dc, false));
        return canvas.pixels();
    };
    std::vector<std::vector<std::uint32_t>> alone;
    for (const Case& c : cases) alone.push_back(drawn(c));
    const int objects = gdi_live_objects();
    {
        const MarkupMeasuringFonts scope;
        for (int round = 0; round < 2; ++round)
            for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(drawn(cases[i]), alone[i]) << i;
    }
    EXPECT_EQ(gdi_live_objects(), objects);
}

// A metafile writes a pen or brush when it is first selected and its deletion when it is deleted:
// framed texts drawn into one within a drawing's scope write the very records they write drawn
// without it, each text its own pens and brushes.
TEST(MarkupDrawText, FramesWithinADrawingWriteAMetafileAsEachTextAlone) {
    FakeMarkupHost host;
    UseView(host);
    const auto recorded = [&](bool scoped) {
        std::optional<MarkupMeasuringFonts> scope;
        if (scoped) scope.emplace();
        gdi_dc* emf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
        EXPECT_NE(emf, nullptr);
        for (const int background : {1, 1, 0}) {
            auto t = Text(u"Framed");
            t->flags = 1;
            t->background = background;
            t->line_color = gdi_rgb(255, 0, 0);
            t->fill_color = gdi_rgb(255, 255, 0);
            EXPECT_TRUE(t->Draw(host, emf, false));
        }
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
        return bytes;
    };
    const int objects = gdi_live_objects();
    const std::vector<std::uint8_t> alone = recorded(false);
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(recorded(true), alone);
    EXPECT_EQ(gdi_live_objects(), objects);
}

TEST(MarkupDrawText, TheWidestLineFillsTheBoxWidth) {
    FakeMarkupHost host;
    UseView(host);
    for (int justification : {0, 1, 2}) {
        SCOPED_TRACE(justification);
        Canvas canvas;
        auto t = Text(u"Wide line WWW\r\nshort");
        t->justification = justification;
        t->margin = 3;
        ASSERT_TRUE(t->Draw(host, canvas.dc, false));
        const MarkupExtent e = t->GetTextExtent(host.MmPerUnit(), canvas.dc);
        // The text's pixels span the extent's width (4 pixels a unit) from the margin.
        int left = kViewW, right = -1;
        for (int y = 0; y < kViewH; ++y)
            for (int x = 0; x < kViewW; ++x)
                if (canvas.at(x, y) == gdi_rgb(0, 0, 255)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        const gdi_point a = host.VdcToClient(50 + 3, 150);
        EXPECT_NEAR(left, a.x, 4);
        EXPECT_NEAR(right - left, e.width * 4, 6);
    }
}

TEST(MarkupDrawText, TwoLinesOneLineHeightApart) {
    FakeMarkupHost host;
    UseView(host);
    auto t = Text(u"ab\r\ncd");
    gdi_dc* dc = RecordingDc();
    const std::vector<std::string> trace = TraceOf([&] { EXPECT_TRUE(t->Draw(host, dc, false)); });
    gdi_delete_dc(dc);
    const std::vector<std::string> texts = LinesStarting(trace, "ext_text_out");
    ASSERT_EQ(texts.size(), 2u);
    std::vector<double> dys;
    for (const std::string& l : LinesStarting(trace, "set_world_transform")) {
        double v[6];
        char name[32];
        if (std::sscanf(l.c_str(), "set_world_transform %31s %lf %lf %lf %lf %lf %lf", name, &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5]) == 7 &&
            (v[4] != 0 || v[5] != 0))
            dys.push_back(v[5]);
    }
    ASSERT_EQ(dys.size(), 2u);
    // 36 points are 12.7 mm: 50.8 pixels.
    EXPECT_NEAR(dys[1] - dys[0], 50.8, 1.0);
}

TEST(MarkupDrawText, MeasurementDrawsItsLinesHeadsAndLabel) {
    FakeMarkupHost host;
    UseView(host);
    CMarkupMeasurementObj m(MarkupPoint{50, 100});
    m.x1 = 150;
    m.label_height = 10;
    m.line_width = 5;
    m.arrowheads = 1;
    m.label = u"100.000 mm";
    m.label_color = gdi_rgb(0, 128, 0);
    gdi_dc* dc = RecordingDc();
    const std::vector<std::string> trace = TraceOf([&] { EXPECT_TRUE(m.Draw(host, dc, false)); });
    gdi_delete_dc(dc);
    // Two extension lines, the dimension line, two open V heads, the label centred on top.
    const std::vector<std::string> lines = LinesStarting(trace, "polyline");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[3].find(" 3 "), std::string::npos);
    EXPECT_NE(lines[4].find(" 3 "), std::string::npos);
    ASSERT_EQ(LinesStarting(trace, "ext_text_out").size(), 1u);
    EXPECT_EQ(m.font.escapement, 0);
    UseView(host, 90);
    Canvas canvas;
    EXPECT_TRUE(m.Draw(host, canvas.dc, false));
    EXPECT_EQ(m.font.escapement, 900);
    EXPECT_GT(canvas.count(gdi_rgb(0, 128, 0)), 20);
}

}  // namespace

// A text of a million characters (100,000 lines) draws only the lines that
// can reach the page: the same pixels as its first twenty lines, which
// already run beyond the page's foot.
TEST(MarkupDrawText, OnlyTheLinesThatCanReachThePageAreDrawn) {
    FakeMarkupHost host;
    UseView(host);
    std::u16string twenty, all;
    for (int i = 0; i < 100000; ++i) {
        std::u16string line = u"Line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"ppp\n";
        if (i < 20) twenty += line;
        all += line;
    }
    ASSERT_EQ(all.size(), 1000000u);
    auto few = Text(twenty), many = Text(all);
    Canvas a, b;
    ASSERT_TRUE(few->Draw(host, a.dc, false));
    ASSERT_TRUE(many->Draw(host, b.dc, false));
    EXPECT_GT(a.count(gdi_rgb(0, 0, 255)), 500);
    EXPECT_EQ(a.pixels(), b.pixels());
    gdi_dc* dc = RecordingDc();
    const std::vector<std::string> trace = TraceOf([&] { EXPECT_TRUE(many->Draw(host, dc, false)); });
    gdi_delete_dc(dc);
    EXPECT_LE(LinesStarting(trace, "ext_text_out").size(), 20u);
    EXPECT_LE(LinesStarting(trace, "get_text_extent").size(), 20u);  // the widest line is kept
}

namespace {

// The views of the y-down tests: the picture (0, 0) .. (200, 200) on 800 x
// 800 pixels (4 a unit either way, turned or not), its y axis up or down the
// screen.
struct View {
    bool y_down;
    float rotation;
};
const View kViews[] = {{false, 0}, {true, 0}, {true, 90}, {false, 90}, {true, 270}};

void UseView(FakeMarkupHost& host, const View& v) {
    UseView(host, v.rotation);
    host.geometry.width = 800;
    if (v.y_down)
        host.SetView(0, 200, 200, 0);
    else
        host.SetView(0, 0, 200, 200);
}

// The angle on the screen, counter-clockwise in degrees 0 .. 360, from a to b.
double ScreenAngle(gdi_point a, gdi_point b) {
    double t =
        std::atan2(-(static_cast<double>(b.y) - a.y), static_cast<double>(b.x) - a.x) * 180 / 3.141592654;
    return t < 0 ? t + 360 : t;
}

double AngleApart(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

}  // namespace

// Whichever way the picture's y axis runs and however the view is turned, a
// rotated text runs along its box, a measurement's label along its dimension
// line, and the handles follow the cursor.
TEST(MarkupDrawText, AnglesAndHandlesFollowTheScreenInEveryPicture) {
    for (const View& v : kViews) {
        SCOPED_TRACE(testing::Message() << "y down " << v.y_down << " view " << v.rotation);
        FakeMarkupHost host;
        UseView(host, v);
        // A text turned by 30 degrees: the font's angle is its box's on the screen.
        auto t = Text(u"Pump station");
        t->x0 = 100, t->y0 = 100;
        t->rotation = 30;
        gdi_dc* dc = RecordingDc();
        EXPECT_TRUE(t->Draw(host, dc, false));
        MarkupPoint corners[4];
        t->GetAnchorPoint(host, t->CachedExtent(host, dc), corners, nullptr);
        const gdi_point c0 = host.VdcToClient(corners[0].x, corners[0].y),
                        c1 = host.VdcToClient(corners[1].x, corners[1].y);
        EXPECT_LT(AngleApart(t->font.escapement / 10.0, ScreenAngle(c0, c1)), 1.5);
        // The rotation handle dragged to a point 100 pixels from the anchor at
        // 60 degrees on the screen: the box's side then runs that way.
        const gdi_point anchor = host.VdcToClient(t->x0, t->y0);
        const gdi_point to{anchor.x + 50, anchor.y - 87};
        t->DragHandle(host, nullptr, 5, t->GetHandlePoint(host, 5), to, 0);
        EXPECT_TRUE(t->Draw(host, dc, false));
        t->GetAnchorPoint(host, t->CachedExtent(host, dc), corners, nullptr);
        const gdi_point d0 = host.VdcToClient(corners[0].x, corners[0].y),
                        d1 = host.VdcToClient(corners[1].x, corners[1].y);
        EXPECT_LT(AngleApart(ScreenAngle(d0, d1), 60), 1.5);
        EXPECT_LT(AngleApart(t->font.escapement / 10.0, 60), 1.5);

        // A measurement rising to the right on the screen.
        CMarkupMeasurementObj m(host.ClientToVdc({300, 500}));
        const MarkupPoint end = host.ClientToVdc({600, 300});
        m.x1 = end.x, m.y1 = end.y;
        m.label_height = 10;
        m.line_width = 5;
        m.label = u"100.000 mm";
        EXPECT_TRUE(m.Draw(host, dc, false));
        MarkupPoint dl[2];
        m.GetLabelGeometry(host, nullptr, dl, nullptr);
        EXPECT_LT(AngleApart(m.font.escapement / 10.0, ScreenAngle(host.VdcToClient(dl[0].x, dl[0].y),
                                                                   host.VdcToClient(dl[1].x, dl[1].y))),
                  1.5);
        // Its label handle moved five times by 4 pixels stays under the cursor.
        gdi_point at = m.GetHandlePoint(host, 3);
        const gdi_point start = at;
        for (int i = 1; i <= 5; ++i) {
            const gdi_point next{start.x - 3 * i, start.y - 2 * i};  // up and across the segment
            m.DragHandle(host, nullptr, 3, at, next, 0);
            at = next;
        }
        const gdi_point label = m.GetHandlePoint(host, 3);
        // The label slides along the segment only as the segment's frame
        // says: its distance from the cursor's line across stays small.
        const double ux = 300 / std::hypot(300.0, 200.0), uy = -200 / std::hypot(300.0, 200.0);
        const double across = (label.x - at.x) * -uy + (label.y - at.y) * ux;
        EXPECT_LT(std::fabs(across), 3.0) << label.x << "," << label.y << " cursor " << at.x << "," << at.y;
        gdi_delete_dc(dc);
    }
}
