// Lines, ellipses, rectangles, polylines and polygons drawn through the
// drawing context: arrowheads, wavy and zig-zag lines, styled pens,
// translucent and alternate fills, hyperlink frames, sizes that draw nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/tests/draw_support.h"

namespace {

const gdi_color kBlue = gdi_rgb(0, 0, 255), kYellow = gdi_rgb(255, 255, 0), kBlack = gdi_rgb(0, 0, 0);

std::unique_ptr<CMarkupRectObj> Line(int shape, float ax, float ay, float bx, float by) {
    auto m = std::make_unique<CMarkupRectObj>();
    m->shape = shape;
    m->x0 = ax;
    m->y0 = ay;
    m->x1 = bx;
    m->y1 = by;
    m->line_width = 5;  // 1 mm: 4 pixels
    return m;
}

std::unique_ptr<CMarkupPolyObj> Poly(std::vector<MarkupPoint> pts) {
    auto m = std::make_unique<CMarkupPolyObj>();
    for (MarkupPoint p : pts) m->AddPoint(p);
    m->line_width = 5;
    return m;
}

// The polylines and polygons a drawing makes, the shape itself first.
std::vector<std::string> Figures(FakeMarkupHost& host, CMarkupObj& m) {
    gdi_dc* dc = RecordingDc();
    std::vector<std::string> out;
    for (const std::string& l : TraceOf([&] { EXPECT_TRUE(m.Draw(host, dc, false)); }))
        if (l.rfind("polyline ", 0) == 0 || l.rfind("polygon ", 0) == 0) out.push_back(l);
    gdi_delete_dc(dc);
    return out;
}

TEST(MarkupDrawLines, ArrowheadsByArrowTypeOnLinesAndPolylines) {
    FakeMarkupHost host;
    UseView(host);
    // Client points: (50, 100) is (200, 400), (100, 150) is (400, 200), (150, 100) is (600, 400).
    const std::string start_v = "(215,395) (200,400) (215,405)", end_v = "(585,405) (600,400) (585,395)";
    struct Case {
        const char* what;
        int vertices;  // 0: a line markup
        int arrow;
        std::vector<std::string> heads;  // "kind count tip" of each arrowhead after the shape
    };
    const std::vector<Case> cases = {
        {"line, type 0 draws none", 0, 0, {}},
        {"line, start filled", 0, 6, {"polygon 3 (200,400)"}},
        {"line, end open V", 0, 2, {"polyline 3 " + end_v}},
        {"line, open V both", 0, 4, {"polyline 3 " + start_v, "polyline 3 " + end_v}},
        {"line, closed both", 0, 9, {"polyline 4 (200,400)", "polyline 4 (600,400)"}},
        {"2 vertices, type 0", 2, 0, {}},
        {"2 vertices, end arrow needs 3", 2, 2, {}},
        {"2 vertices, open V both", 2, 4, {"polyline 3 " + start_v, "polyline 3 " + end_v}},
        {"2 vertices, closed both", 2, 9, {"polyline 4 (200,400)", "polyline 4 (600,400)"}},
        {"3 vertices, type 0", 3, 0, {}},
        {"3 vertices, end open V", 3, 2, {"polyline 3 (600,400)"}},
        {"3 vertices, open V both", 3, 4, {"polyline 3 (200,400)", "polyline 3 (600,400)"}},
        {"3 vertices, closed both", 3, 9, {"polyline 4 (200,400)", "polyline 4 (600,400)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CMarkupObj> m;
        if (c.vertices == 0)
            m = Line(CMarkupRectObj::kArrow, 50, 100, 150, 100);
        else if (c.vertices == 2)
            m = Poly({{50, 100}, {150, 100}});
        else
            m = Poly({{50, 100}, {100, 150}, {150, 100}});
        m->arrow_type = c.arrow;
        const std::vector<std::string> figures = Figures(host, *m);
        ASSERT_EQ(figures.size(), c.heads.size() + 1);
        for (std::size_t i = 0; i < c.heads.size(); ++i) {
            // "kind count tip..." must all be found in the call "kind dcN count points -> answer".
            const std::string& want = c.heads[i];
            const std::string kind = want.substr(0, want.find(' '));
            const std::string rest = want.substr(want.find(' ') + 1);
            const std::string count = rest.substr(0, rest.find(' '));
            const std::string points = rest.substr(rest.find(' ') + 1);
            const std::string& got = figures[i + 1];
            EXPECT_EQ(got.rfind(kind + " ", 0), 0u) << got;
            EXPECT_NE(got.find(" " + count + " ("), std::string::npos) << got;
            EXPECT_NE(got.find(points), std::string::npos) << got;
        }
    }
}

TEST(MarkupDrawLines, WavyAndZigZagLinesLeaveTheStraightPath) {
    FakeMarkupHost host;
    UseView(host);
    for (int type : {5, 6}) {
        SCOPED_TRACE(type);
        Canvas canvas;
        auto m = Line(CMarkupRectObj::kLine, 50, 100, 150, 100);  // y = 400 on the client
        m->line_type = type;
        m->line_color = kBlue;
        gdi_dc* rec = RecordingDc();
        const std::vector<std::string> trace = TraceOf([&] { m->Draw(host, rec, false); });
        gdi_delete_dc(rec);
        if (type == 5) {
            ASSERT_EQ(LinesStarting(trace, "poly_bezier").size(), 1u);
            EXPECT_NE(LinesStarting(trace, "poly_bezier")[0].find(" 76 "), std::string::npos);  // 25 waves
        } else {
            ASSERT_EQ(LinesStarting(trace, "polyline").size(), 1u);
            EXPECT_NE(LinesStarting(trace, "polyline")[0].find(" 101 "),
                      std::string::npos);  // 100 steps of 1 mm
        }
        ASSERT_TRUE(m->Draw(host, canvas.dc, false));
        // Blue pixels well away from the straight line, on both sides.
        EXPECT_GT(canvas.count(kBlue, 200, 380, 600, 396), 0);
        EXPECT_GT(canvas.count(kBlue, 200, 405, 600, 420), 0);
    }
}

TEST(MarkupDrawLines, DashedGeometricPenOfWidthThree) {
    FakeMarkupHost host;
    UseView(host);
    host.geometry.scale = 4.0 / 3.0;  // 1 mm is 0.75 units: 3 pixels
    auto m = Line(CMarkupRectObj::kLine, 50, 100, 150, 100);
    m->line_type = 1;
    m->line_color = kBlue;
    gdi_dc* rec = RecordingDc();
    const std::vector<std::string> trace = TraceOf([&] { m->Draw(host, rec, false); });
    gdi_delete_dc(rec);
    const std::vector<std::string> pens = LinesStarting(trace, "ext_create_pen");
    ASSERT_FALSE(pens.empty());
    // Geometric, dashed, round caps and joins, 3 wide.
    EXPECT_NE(pens[0].find("geometric"), std::string::npos) << pens[0];
    EXPECT_NE(pens[0].find(" dash "), std::string::npos) << pens[0];
    EXPECT_NE(pens[0].find("cap=round join=round w=3 "), std::string::npos) << pens[0];
    Canvas canvas;
    ASSERT_TRUE(m->Draw(host, canvas.dc, false));
    // Dashes of 9 and 3 pixels with round caps close up: the line reads solid, 3 pixels across.
    int across = 0;
    for (int y = 390; y < 410; ++y) across += canvas.at(300, y) == kBlue;
    EXPECT_EQ(across, 3);
}

TEST(MarkupDrawLines, TranslucentFillGivesTheAndOfBothAndPutsTheRasterOperationBack) {
    FakeMarkupHost host;
    UseView(host);
    Canvas canvas;
    auto line = Line(CMarkupRectObj::kLine, 10, 100, 240, 100);
    line->line_color = kBlue;
    line->line_width = 25;  // 5 mm: 20 pixels
    ASSERT_TRUE(line->Draw(host, canvas.dc, false));
    auto rect = Line(CMarkupRectObj::kRectangle, 50, 50, 150, 150);
    rect->fill_flags = kFillOn | kFillTranslucent;
    rect->fill_color = kYellow;
    rect->line_color = kYellow;
    gdi_set_rop2(canvas.dc, GDI_R2_MERGEPEN);
    ASSERT_TRUE(rect->Draw(host, canvas.dc, false));
    EXPECT_EQ(gdi_get_rop2(canvas.dc), GDI_R2_MERGEPEN);
    EXPECT_EQ(canvas.at(400, 400), kBlack);    // yellow AND blue
    EXPECT_EQ(canvas.at(400, 300), kYellow);   // yellow AND white
    EXPECT_EQ(canvas.at(100, 400), kBlue);     // the line outside the rectangle
    EXPECT_EQ(canvas.at(400, 100), kWhitePx);  // outside both
    // An opaque fill hides the line.
    rect->fill_flags = kFillOn;
    ASSERT_TRUE(rect->Draw(host, canvas.dc, false));
    EXPECT_EQ(canvas.at(400, 400), kYellow);
}

TEST(MarkupDrawLines, FilledPolygonByAlternateFill) {
    FakeMarkupHost host;
    UseView(host);
    Canvas canvas;
    // A pentagram around (125, 100): its middle is wound twice, so alternate filling leaves it empty.
    std::vector<MarkupPoint> star;
    for (int i = 0; i < 5; ++i) {
        const double a = kMarkupPi / 2 + i * 4 * kMarkupPi / 5;
        star.push_back(
            {static_cast<float>(125 + 60 * std::cos(a)), static_cast<float>(100 + 60 * std::sin(a))});
    }
    auto m = Poly(star);
    m->closed = 1;
    m->fill_flags = kFillOn;
    m->fill_color = kBlue;
    m->line_color = kBlack;
    ASSERT_TRUE(m->Draw(host, canvas.dc, false));
    EXPECT_EQ(canvas.at(500, 400), kWhitePx);  // the centre
    const gdi_point tip = host.VdcToClient(125, 150);
    EXPECT_EQ(canvas.at(tip.x, tip.y + 12), kBlue);  // inside the top point
}

TEST(MarkupDrawLines, HyperlinkedMarkupsShowOnlyAsARedDottedFrameInMarkupMode) {
    FakeMarkupHost host;
    UseView(host);
    std::vector<std::unique_ptr<CMarkupObj>> markups;
    markups.push_back(Line(CMarkupRectObj::kRectangle, 50, 50, 150, 150));
    markups.push_back(Line(CMarkupRectObj::kEllipse, 50, 50, 150, 150));
    markups.push_back(Poly({{50, 50}, {150, 50}, {150, 150}, {50, 150}}));
    static_cast<CMarkupPolyObj&>(*markups.back()).closed = 1;
    markups.push_back(std::make_unique<CMarkupPictureObj>());
    markups.back()->x0 = markups.back()->y0 = 50;
    markups.back()->x1 = markups.back()->y1 = 150;
    auto measure = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{50, 100});
    measure->x1 = 150;
    measure->line_width = 5;
    markups.push_back(std::move(measure));
    for (auto& m : markups) {
        SCOPED_TRACE(m->GetRuntimeClass()->name);
        m->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
        m->fill_flags = kFillOn;
        m->fill_color = kBlue;
        m->line_color = kBlue;
        for (int mode : {1, 2}) {
            host.mouse_mode = mode;
            Canvas canvas;
            EXPECT_FALSE(m->Draw(host, canvas.dc, false));
            EXPECT_EQ(canvas.count(kWhitePx), kViewW * kViewH);
        }
        host.mouse_mode = 3;
        gdi_dc* printer = RecordingDc(true);
        EXPECT_FALSE(m->Draw(host, printer, false));
        gdi_delete_dc(printer);
        Canvas canvas;
        EXPECT_TRUE(m->Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.count(kBlue), 0);  // no fill, not the line colour
        const int red = canvas.count(kRedPx);
        EXPECT_GT(red, 100);
        // Dotted: along the left edge (x = 200 on the client) red and gaps alternate.
        int gaps = 0;
        for (int y = 260; y < 340; ++y) gaps += canvas.at(200, y) != kRedPx;
        const bool ellipse = m->GetRuntimeClass()->id == MarkupClassId::Rect &&
                             static_cast<CMarkupRectObj&>(*m).shape == CMarkupRectObj::kEllipse;
        if (m->GetRuntimeClass()->id != MarkupClassId::Measurement && !ellipse) {
            EXPECT_GT(gaps, 0);
            EXPECT_LT(gaps, 60);
            // 4 pixels wide.
            int across = 0;
            for (int x = 190; x < 210; ++x)
                across += canvas.at(x, 301) == kRedPx || canvas.at(x, 300) == kRedPx;
            EXPECT_GE(across, 4);
            EXPECT_LE(across, 5);
        }
    }
}

TEST(MarkupDrawLines, SizesThatMakeNoPenOrNoPointDrawNothingAndHitNothing) {
    FakeMarkupHost host;
    UseView(host);
    struct Case {
        const char* what;
        std::int32_t width;
        float far;
    };
    for (const Case c :
         {Case{"no width", 0, 150}, Case{"negative width", -5, 150}, Case{"huge width", 2000000000, 150},
          Case{"far away", 5, 1e30f}, Case{"not a number", 5, std::nanf("")}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CMarkupObj>> markups;
        markups.push_back(Line(CMarkupRectObj::kArrow, 50, 50, c.far, 150));
        markups.push_back(Line(CMarkupRectObj::kEllipse, 50, 50, c.far, 150));
        markups.push_back(Poly({{50, 50}, {c.far, 150}, {50, 150}}));
        auto measure = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{50, 100});
        measure->x1 = c.far;
        markups.push_back(std::move(measure));
        for (auto& m : markups) {
            m->line_width = c.width;
            m->arrow_type = 3;
            Canvas canvas;
            EXPECT_FALSE(m->Draw(host, canvas.dc, false)) << m->GetRuntimeClass()->name;
            EXPECT_EQ(canvas.count(kWhitePx), kViewW * kViewH) << m->GetRuntimeClass()->name;
            EXPECT_FALSE(m->HitTest(host, {200, 200})) << m->GetRuntimeClass()->name;
        }
    }
}

}  // namespace

namespace {

// The characters of a trace: what a drawing handed to the context.
std::size_t TraceSize(const std::vector<std::string>& trace) {
    std::size_t n = 0;
    for (const std::string& l : trace) n += l.size();
    return n;
}

}  // namespace

// A wavy or zig-zag line 3.5 million units long (14 million pixels) costs
// what its visible part costs: the page shows the same pixels as a line that
// ends just beyond it, and the context is handed only the waves that meet
// its clip. A hundred of them draw well within a second.
TEST(MarkupDrawLines, AWaveOfAnyLengthCostsWhatItsVisiblePartCosts) {
    FakeMarkupHost host;
    UseView(host);
    for (int type : {5, 6}) {
        SCOPED_TRACE(type);
        auto shorter = Line(CMarkupRectObj::kLine, 10, 100, 300, 100);
        auto longer = Line(CMarkupRectObj::kLine, 10, 100, 3.5e6f, 100);
        for (auto* m : {shorter.get(), longer.get()}) m->line_type = type, m->line_color = kBlue;
        Canvas a, b;
        ASSERT_TRUE(shorter->Draw(host, a.dc, false));
        ASSERT_TRUE(longer->Draw(host, b.dc, false));
        EXPECT_GT(a.count(kBlue), 1000);
        EXPECT_EQ(a.count(kBlue), b.count(kBlue));
        {
            const auto pa = a.pixels(), pb = b.pixels();
            int diff = 0, first = -1;
            for (std::size_t i = 0; i < pa.size(); ++i)
                if (pa[i] != pb[i]) {
                    if (first < 0) first = static_cast<int>(i);
                    ++diff;
                }
            EXPECT_EQ(diff, 0) << "first at " << first % kViewW << "," << first / kViewW;
        }
        gdi_dc* rec = RecordingDc();
        const std::vector<std::string> trace = TraceOf([&] { longer->Draw(host, rec, false); });
        gdi_delete_dc(rec);
        EXPECT_LT(TraceSize(trace), 20000u);
        // A hundred of them, one above the other.
        Canvas page;
        std::vector<std::unique_ptr<CMarkupRectObj>> many;
        for (int i = 0; i < 100; ++i) {
            many.push_back(Line(CMarkupRectObj::kLine, 0, 2.0f * i, 3.5e6f, 2.0f * i));
            many.back()->line_type = type;
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto& m : many) m->Draw(host, page.dc, false);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    }
}

// Seen from so far that a wave is under two pixels, a wavy line is the
// straight line it waves around.
TEST(MarkupDrawLines, WavesUnderTwoPixelsAreAStraightLine) {
    FakeMarkupHost host;
    UseView(host);
    host.SetView(0, 0, 2.5e6, 2e6);  // 4 pixels every 10,000 units: a wave is 0.0016 pixels
    for (int type : {5, 6}) {
        SCOPED_TRACE(type);
        auto m = Line(CMarkupRectObj::kLine, 0, 1e6f, 3.5e6f, 1e6f);  // y = 400, on beyond the page
        m->line_type = type;
        m->line_color = kBlue;
        m->line_width = 1;
        Canvas canvas;
        ASSERT_TRUE(m->Draw(host, canvas.dc, false));
        EXPECT_EQ(canvas.count(kBlue, 0, 400, kViewW, 401), kViewW);
        EXPECT_EQ(canvas.count(kBlue), canvas.count(kBlue, 0, 399, kViewW, 402));
    }
}
