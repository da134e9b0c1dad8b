// The editor's drawing modes: creation and defaults, the Shift constraints,
// the clamp into the extent, polylines and polygons, copy areas and print
// sections, measurements, placements, and the editor's own drawing (handles,
// print-section bars, the formation-top box, the rubber line).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "markups/editor/markup_layer.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/tests/editor_script.h"

using EditorDraw = EditorFixture;

namespace {

gdi_point client(MarkupHost& h, float x, float y) {
    return h.VdcToClient(x, y);
}

gdi_color pixel(gdi_dc* dc, int x, int y) {
    return gdi_get_pixel(dc, x, y) & 0xFFFFFF;
}

// The window drawn through a kept layer, and a whole drawing of the same list to hold it to.
struct WindowAndWhole {
    explicit WindowAndWhole(const gdi_surface_desc& desc)
        : window(gdi_create_image_dc(&desc)), whole(gdi_create_image_dc(&desc)) {}
    ~WindowAndWhole() {
        gdi_delete_dc(window);
        gdi_delete_dc(whole);
    }
    // The pixels where the two differ, and those of the whole drawing that are not white.
    std::size_t Differ(std::size_t* inked = nullptr) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* a = gdi_dc_pixels(window, &w, &h, &stride);
        const std::uint32_t* b = gdi_dc_pixels(whole, nullptr, nullptr, nullptr);
        std::size_t differ = 0, ink = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
            differ += ((a[i] ^ b[i]) & 0xFFFFFFu) != 0;
            ink += (b[i] & 0xFFFFFFu) != 0xFFFFFFu;
        }
        if (inked) *inked = ink;
        return differ;
    }
    MarkupLayer layer;
    gdi_dc* const window;
    gdi_dc* const whole;
};

}  // namespace

TEST(EditorConstrain, ShiftRulesPerMode) {
    const gdi_point press{100, 100};
    const struct {
        int mode;
        gdi_point in, out;
    } cases[] = {
        {kToolLine, {108, 110}, {108, 110}},       // within 10 pixels on both axes: left alone
        {kToolLine, {111, 105}, {111, 100}},       // horizontal
        {kToolLine, {105, 130}, {100, 130}},       // vertical
        {kToolLine, {130, 130}, {100, 130}},       // a tie is vertical
        {kToolArrow, {70, 95}, {70, 100}},         //
        {kToolMeasurement, {95, 60}, {100, 60}},   //
        {kToolRectangle, {150, 120}, {150, 150}},  // square, keeping the offset's sign
        {kToolRectangle, {130, 40}, {160, 40}},    //
        {kToolEllipse, {100, 150}, {50, 150}},     // an offset of 0 counts as negative
        {kToolEllipse, {60, 100}, {60, 60}},       //
        {kToolEllipse, {105, 95}, {105, 95}},      // the dead zone
        {kToolPolyline, {104, 102}, {104, 100}},   // polylines: no dead zone
        {kToolPolygon, {102, 102}, {100, 102}},    //
    };
    for (const auto& c : cases) {
        const gdi_point p = MarkupConstrain(c.mode, press, c.in);
        EXPECT_EQ(p.x, c.out.x) << c.mode << " " << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.y, c.out.y) << c.mode << " " << c.in.x << "," << c.in.y;
    }
}

TEST_F(EditorDraw, DragCreatesEachShapeWithTheDefaultsAndSelectsIt) {
    host.settings.line_color = gdi_rgb(0, 0, 255);
    host.settings.line_width = 3;
    host.settings.line_type = 2;
    host.settings.fill_flags = kFillOn;
    host.settings.fill_color = gdi_rgb(0, 255, 0);
    const struct {
        int mode, shape, arrow, line_type;
        std::uint32_t fill;
    } cases[] = {{kToolArrow, CMarkupRectObj::kArrow, 2, 2, 0},
                 {kToolLine, CMarkupRectObj::kLine, 0, 2, 0},
                 {kToolEllipse, CMarkupRectObj::kEllipse, 0, 0, kFillOn},
                 {kToolRectangle, CMarkupRectObj::kRectangle, 0, 0, kFillOn}};
    for (const auto& c : cases) {
        MarkupToolMode = c.mode;
        Run(Drag({{200, 300}, {250, 320}, {400, 380}}));
        ASSERT_FALSE(tool->markups.empty());
        auto* r = dynamic_cast<CMarkupRectObj*>(tool->markups.back().get());
        ASSERT_NE(r, nullptr) << c.mode;
        EXPECT_EQ(r->shape, c.shape);
        EXPECT_EQ(r->arrow_type, c.arrow);
        EXPECT_EQ(r->line_type, c.line_type);
        EXPECT_EQ(r->line_color, gdi_rgb(0, 0, 255));
        EXPECT_EQ(r->line_width, 3);
        EXPECT_EQ(r->fill_flags, c.fill);
        const gdi_point a = client(host, r->x0, r->y0), b = client(host, r->x1, r->y1);
        if (c.shape == CMarkupRectObj::kArrow || c.shape == CMarkupRectObj::kLine) {
            EXPECT_EQ(a.x, 200);
            EXPECT_EQ(a.y, 300);
            EXPECT_EQ(b.x, 400);
            EXPECT_EQ(b.y, 380);
        } else {  // normalised by value: y0 is the lower edge in a y-up picture
            EXPECT_EQ(a.x, 200);
            EXPECT_EQ(a.y, 380);
            EXPECT_EQ(b.x, 400);
            EXPECT_EQ(b.y, 300);
        }
        EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{r}));
        EXPECT_EQ(MarkupToolMode, kToolSelect);
        EXPECT_EQ(tool->Current(), nullptr);
        EXPECT_EQ(NewestGroup(), 1);
    }
    EXPECT_EQ(tool->markups.size(), 4u);
    EXPECT_EQ(tool->modified, 1);
}

TEST_F(EditorDraw, ShiftDragsOfALineAndASquare) {
    MarkupToolMode = kToolLine;
    Run(Drag({{100, 100}, {107, 109}}, S));
    CMarkupObj* small = tool->markups.back().get();
    EXPECT_EQ(client(host, small->x1, small->y1).x, 107);  // within the zone: as the mouse
    EXPECT_EQ(client(host, small->x1, small->y1).y, 109);
    MarkupToolMode = kToolLine;
    Run(Drag({{100, 100}, {140, 160}}, S));
    CMarkupObj* line = tool->markups.back().get();
    EXPECT_EQ(client(host, line->x1, line->y1).x, 100);  // vertical
    EXPECT_EQ(client(host, line->x1, line->y1).y, 160);
    MarkupToolMode = kToolRectangle;
    Run(Drag({{100, 100}, {160, 130}}, S));
    const gdi_rect r = tool->markups.back()->ClientRect(host);
    EXPECT_EQ(r.right - r.left, 60);
    EXPECT_EQ(r.bottom - r.top, 60);
}

TEST_F(EditorDraw, EllipseBeyondTheExtentIsClampedOnAxesRunningTheUsualWay) {
    // Usual axes: (0, 0) .. (1000, 800), y up.
    MarkupToolMode = kToolEllipse;
    Run(Drag({{900, 100}, {1100, -50}}));
    CMarkupObj* e = tool->markups.back().get();
    EXPECT_FLOAT_EQ(e->x0, 900);
    EXPECT_FLOAT_EQ(e->x1, 1000);
    EXPECT_FLOAT_EQ(e->y0, 700);
    EXPECT_FLOAT_EQ(e->y1, 800);

    // Both axes reversed: the extent runs from (1000, 800) to (0, 0); left as drawn.
    FakeMarkupHost h(1000, 800);
    h.SetView(1000, 800, 0, 0);
    CMarkupTool t(&h);
    MarkupToolMode = kToolEllipse;
    RunScript(t, h, Drag({{900, 100}, {1100, -50}}));
    CMarkupObj* r = t.markups.back().get();
    const MarkupPoint a = h.ClientToVdc({900, 100}), b = h.ClientToVdc({1100, -50});
    EXPECT_FLOAT_EQ(r->x0, std::min(a.x, b.x));
    EXPECT_FLOAT_EQ(r->x1, std::max(a.x, b.x));
    EXPECT_FLOAT_EQ(r->y0, std::min(a.y, b.y));
    EXPECT_FLOAT_EQ(r->y1, std::max(a.y, b.y));
    EXPECT_LT(r->x0, 0);  // sticks out of the extent
}

TEST_F(EditorDraw, PolylineByClicksFreehandAndTheirEnds) {
    // Clicks, finished by a double click.
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 100, 100},
         {Ev::Up, 100, 100},
         {Ev::Move, 200, 100},
         {Ev::Down, 200, 100},
         {Ev::Up, 200, 100},
         {Ev::Move, 200, 200},
         {Ev::Down, 200, 200},
         {Ev::Up, 200, 200},
         {Ev::DblClk, 200, 200},
         {Ev::Up, 200, 200}});
    ASSERT_EQ(tool->markups.size(), 1u);
    auto* p = dynamic_cast<CMarkupPolyObj*>(tool->markups[0].get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 3);
    EXPECT_EQ(p->closed, 0);
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{p}));
    EXPECT_EQ(MarkupToolMode, kToolSelect);

    // Freehand while held, finished by the right button.
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 300, 300},
         {Ev::Move, 310, 300, L},
         {Ev::Move, 320, 305, L},
         {Ev::Move, 330, 310, L},
         {Ev::Up, 330, 310}});
    EXPECT_EQ(tool->markups.size(), 1u);  // not finished by the release
    EXPECT_EQ(Run({{Ev::Right, 330, 310}}), 1);
    ASSERT_EQ(tool->markups.size(), 2u);
    EXPECT_EQ(static_cast<CMarkupPolyObj*>(tool->markups[1].get())->count, 4);

    // A Shift segment is horizontal or vertical from the press point.
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 500, 500}, {Ev::Up, 500, 500}, {Ev::Move, 540, 507, S}, {Ev::Right, 540, 507}});
    auto* s = static_cast<CMarkupPolyObj*>(tool->markups.back().get());
    ASSERT_EQ(s->count, 2);
    EXPECT_EQ(client(host, s->vertices[1].x, s->vertices[1].y).y, 500);
    EXPECT_EQ(host.client_dcs, 0);
}

TEST_F(EditorDraw, PolygonEndsByTheRightButtonNotByADoubleClick) {
    host.settings.line_type = 3;
    MarkupToolMode = kToolPolygon;
    Run({{Ev::Down, 100, 100},
         {Ev::Up, 100, 100},
         {Ev::Move, 200, 100},
         {Ev::Down, 200, 100},
         {Ev::Up, 200, 100},
         {Ev::Move, 150, 200},
         {Ev::DblClk, 150, 200},
         {Ev::Up, 150, 200}});
    EXPECT_TRUE(tool->markups.empty());
    EXPECT_EQ(MarkupToolMode, kToolPolygon);
    EXPECT_EQ(Run({{Ev::Right, 150, 200}}), 1);
    ASSERT_EQ(tool->markups.size(), 1u);
    auto* p = static_cast<CMarkupPolyObj*>(tool->markups[0].get());
    EXPECT_EQ(p->closed, 1);
    EXPECT_EQ(p->count, 3);
    EXPECT_EQ(p->line_type, 0);  // the constructor's
    EXPECT_EQ(MarkupToolMode, kToolSelect);
}

TEST_F(EditorDraw, EndToolKeepsAPolylineAndAPolygonWithASide) {
    const struct {
        int mode, clicks;
        std::size_t kept;
    } cases[] = {{kToolPolyline, 1, 0},
                 {kToolPolyline, 2, 1},
                 {kToolPolyline, 3, 1},
                 {kToolPolygon, 1, 0},
                 {kToolPolygon, 2, 1}};
    for (const auto& c : cases) {
        FakeMarkupHost h(1000, 800);
        CMarkupTool t(&h);
        MarkupToolMode = c.mode;
        for (int i = 0; i < c.clicks; ++i)
            RunScript(
                t, h,
                {{Ev::Move, 100 + 50 * i, 100}, {Ev::Down, 100 + 50 * i, 100}, {Ev::Up, 100 + 50 * i, 100}});
        t.EndTool(h);
        EXPECT_EQ(t.markups.size(), c.kept) << c.mode << " " << c.clicks;
        EXPECT_TRUE(t.selection.empty());
        EXPECT_EQ(t.Current(), nullptr);
        EXPECT_EQ(MarkupToolMode, kToolSelect);
    }
}

TEST_F(EditorDraw, RubberLineIsDottedXorAndRedForABlackLine) {
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 100, 400}, {Ev::Up, 100, 400}, {Ev::Move, 300, 400}});
    gdi_dc* dc = host.WindowContext();
    int changed = 0, cyan = 0;
    for (int x = 110; x < 290; ++x) {
        const gdi_color c = pixel(dc, x, 400);
        if (c != 0xFFFFFF) ++changed;
        if (c == (0xFFFFFF ^ gdi_rgb(255, 0, 0))) ++cyan;  // red XOR white
    }
    EXPECT_GT(changed, 40);   // dotted: some pixels drawn
    EXPECT_LT(changed, 160);  // and some gaps
    EXPECT_EQ(cyan, changed);
    Run({{Ev::Move, 300, 500}});  // the old line is erased
    for (int x = 110; x < 290; ++x) EXPECT_EQ(pixel(dc, x, 400), 0xFFFFFFu) << x;
    tool->EndTool(host);
}

TEST_F(EditorDraw, CopyAreaNeedsTwoClicks) {
    MarkupToolMode = kToolCopyArea;
    Run(Drag({{100, 100}, {200, 200}, {300, 300}}));
    ASSERT_EQ(tool->markups.size(), 1u);
    auto* r = static_cast<CMarkupSelRectObj*>(tool->markups[0].get());
    EXPECT_EQ(r->x0, r->x1);  // the drag set only the first corner
    EXPECT_EQ(r->y0, r->y1);
    EXPECT_EQ(MarkupToolMode, kToolCopyArea);
    EXPECT_EQ(host.cursor, MarkupCursor::Cross);
    Run(Click(300, 350));
    EXPECT_EQ(client(host, r->x0, r->y1).x, 100);
    EXPECT_EQ(client(host, r->x0, r->y1).y, 100);
    EXPECT_EQ(client(host, r->x1, r->y0).x, 300);
    EXPECT_EQ(client(host, r->x1, r->y0).y, 350);
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{r}));
    EXPECT_EQ(MarkupToolMode, kToolSelect);
    EXPECT_EQ(tool->markups.size(), 1u);
}

TEST_F(EditorDraw, PrintSectionsStayInTheModeAndNeverOverlap) {
    MarkupToolMode = kToolPrintSection;
    const int bands[][2] = {{100, 300}, {200, 400}, {50, 150}, {20, 700}};
    for (const auto& b : bands) {
        Run(Click(500, b[0]));
        Run(Click(500, b[1]));
        EXPECT_EQ(MarkupToolMode, kToolPrintSection);
        EXPECT_EQ(tool->Current(), nullptr);
    }
    ASSERT_EQ(tool->markups.size(), 4u);
    for (const auto& m : tool->markups) {
        EXPECT_FLOAT_EQ(m->x0, 0);  // the picture's full width
        EXPECT_FLOAT_EQ(m->x1, 1000);
        EXPECT_LE(m->y0, m->y1);
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) {
            const CMarkupObj &a = *tool->markups[i], &b = *tool->markups[j];
            EXPECT_TRUE(a.y1 <= b.y0 || b.y1 <= a.y0) << i << " " << j;
        }
}

TEST_F(EditorDraw, MeasurementLabelAndStatusText) {
    host.SetView(-500, -400, 500, 400);
    host.settings.precision = 2;
    host.settings.show_angle = 1;
    host.settings.text_size = 14;
    host.settings.text_color = gdi_rgb(1, 2, 3);
    MarkupToolMode = kToolMeasurement;
    const gdi_point a = client(host, 0, 0), b = client(host, 3, 4);
    Run({{Ev::Down, a.x, a.y}, {Ev::Move, b.x, b.y, L}});
    EXPECT_EQ(host.cursor, MarkupCursor::Cross);
    EXPECT_EQ(host.status, u"Distance = 5.00 mm, Angle =53.130102");
    Run({{Ev::Up, b.x, b.y}});
    auto* m = dynamic_cast<CMarkupMeasurementObj*>(tool->markups.back().get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->label, u"5.00 mm");
    EXPECT_FLOAT_EQ(m->label_height, 5);
    EXPECT_EQ(m->font_size, 14);
    EXPECT_EQ(m->label_color, gdi_rgb(1, 2, 3));
    host.settings.show_angle = 0;
    MarkupToolMode = kToolMeasurement;
    Run(Drag({{a.x, a.y}, {b.x, b.y}}));
    EXPECT_EQ(host.status, u"Distance = 5.00 mm");
}

TEST_F(EditorDraw, SymbolPlacementCentresAnEightMillimetreSquare) {
    auto bits = std::make_unique<MarkupBitmap>();
    tool->BeginSymbolPlacement(host, std::move(bits), 1, 7, 1);
    EXPECT_EQ(MarkupToolMode, kToolSymbol);
    ASSERT_NE(tool->pending, nullptr);
    Run(Drag({{400, 300}, {420, 330}}));
    ASSERT_EQ(tool->markups.size(), 1u);
    auto* s = dynamic_cast<CMarkupSymbolObj*>(tool->markups[0].get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tool->pending, nullptr);
    EXPECT_EQ(s->tiled, 1);
    EXPECT_EQ(s->index, 7);
    EXPECT_EQ(s->transparent, 1);
    const int size = host.MmLengthToPixels(8);
    EXPECT_EQ(client(host, s->x0, s->y0).x, 420 - size / 2);
    EXPECT_EQ(client(host, s->x0, s->y0).y, 330 + size / 2);
    EXPECT_EQ(client(host, s->x1, s->y1).x, 420 - size / 2 + size);
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{s}));
}

TEST_F(EditorDraw, TextPlacementCentresTheBoxAboveTheArrowPoint) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{0, 0}, u"Hello");
    CMarkupTextObj* text = t.get();
    tool->pending = std::move(t);
    MarkupToolMode = kToolText;
    Run(Drag({{400, 300}, {500, 350}}));
    ASSERT_EQ(tool->markups.size(), 1u);
    const MarkupExtent e = text->MeasureOnClient(host);
    ASSERT_GT(e.width, 0);
    const MarkupPoint p = host.ClientToVdc({500, 350});
    EXPECT_NEAR((text->x0 + text->x1) / 2, p.x, 1e-3);
    EXPECT_FLOAT_EQ(text->y1, p.y);
    EXPECT_NEAR(text->y0 - text->y1, e.height + 2 * text->margin, 1e-3);
    // The arrow point stays where the press put it.
    EXPECT_NEAR(text->arrow_point.y, host.ClientToVdc({400, 300}).y - (e.height + 2 * text->margin), 1e-3);
}

TEST_F(EditorDraw, FormationTopGroupMovesToThePressHeight) {
    // Line, name, MD and TVD texts with their group bits, as the dialog leaves them.
    const std::uint32_t bits[] = {kGroupMember | kGroupFirst, kGroupMember, kGroupMember,
                                  kGroupMember | kGroupLast};
    AddRect({0, 700}, {10, 700});  // not of the group
    std::vector<CMarkupObj*> group;
    for (int i = 0; i < 4; ++i) {
        auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{100.0f + 50 * i, 100});
        m->x1 = m->x0 + 40;
        m->y1 = 120;
        m->fill_flags = bits[i];
        group.push_back(tool->AddMarkup(host, std::move(m)));
    }
    AddRect({0, 100}, {10, 100});
    tool->pending_group = group[0];
    MarkupToolMode = kToolFormationTop;
    Run(Click(600, 400));  // VDC y 400
    for (CMarkupObj* m : group) {
        EXPECT_FLOAT_EQ(m->y0, 400);
        EXPECT_EQ(m->fill_flags & (kGroupMember | kGroupFirst | kGroupLast), 0u);
    }
    EXPECT_FLOAT_EQ(tool->markups[0]->y0, 100);  // others stay
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{group[0]}));
    EXPECT_EQ(MarkupToolMode, kToolSelect);
    EXPECT_EQ(tool->pending_group, nullptr);
}

TEST_F(EditorDraw, HandlesBarsAndTheGroupBoxAreDrawn) {
    const gdi_surface_desc desc{1000, 800, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    CMarkupObj* r = AddRect({100, 100}, {300, 200});
    auto sec = std::make_unique<CMarkupSelRectObj>(MarkupPoint{0, 300});
    sec->kind = CMarkupSelRectObj::kPrintSection;
    sec->x1 = 1000;
    sec->y1 = 400;
    CMarkupObj* section = tool->AddMarkup(host, std::move(sec));
    tool->Select(host, r);
    tool->Select(host, section);
    tool->Draw(host, dc, true);
    for (int n = 1; n <= 4; ++n) {
        const gdi_point p = r->GetHandlePoint(host, n);
        EXPECT_EQ(pixel(dc, p.x - 4, p.y - 4), 0u) << n;         // the square's black frame
        EXPECT_EQ(pixel(dc, p.x - 2, p.y - 2), 0xFFFFFFu) << n;  // over white
    }
    for (int n = 1; n <= 2; ++n) {
        const gdi_point p = section->GetHandlePoint(host, n);
        EXPECT_EQ(pixel(dc, p.x + 10, p.y), gdi_rgb(255, 0, 0)) << n;  // a horizontal red bar
        EXPECT_EQ(pixel(dc, p.x, p.y + 10), 0xFFFFFFu) << n;
    }
    // Without selection rectangles: no bar.
    gdi_dc* plain = gdi_create_image_dc(&desc);
    tool->Draw(host, plain, false);
    const gdi_point p = section->GetHandlePoint(host, 1);
    EXPECT_EQ(pixel(plain, p.x + 10, p.y), 0xFFFFFFu);
    gdi_delete_dc(plain);

    // A selected member of a formation top: four corner squares around the group.
    tool->ClearSelection(host);
    std::vector<CMarkupObj*> group;
    const std::uint32_t bits[] = {kGroupMember | kGroupFirst, kGroupMember, kGroupMember | kGroupLast};
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{500.0f + 100 * i, 600.0f - 20 * i});
        m->x1 = m->x0 + 50;
        m->y1 = m->y0 + 10;
        m->fill_flags = bits[i];
        group.push_back(tool->AddMarkup(host, std::move(m)));
    }
    tool->Select(host, group[1]);
    gdi_dc* g = gdi_create_image_dc(&desc);
    tool->Draw(host, g, false);
    const gdi_point tl = client(host, 500, 610), br = client(host, 750, 560);
    for (gdi_point c : {tl, br, gdi_point{tl.x, br.y}, gdi_point{br.x, tl.y}})
        EXPECT_EQ(pixel(g, c.x - 4, c.y - 4), 0u) << c.x << "," << c.y;
    const gdi_point own = group[1]->GetHandlePoint(host, 1);  // no handles of its own
    EXPECT_EQ(pixel(g, own.x - 4, own.y - 4), 0xFFFFFFu);
    gdi_delete_dc(g);
    gdi_delete_dc(dc);
}

// The tool mode is the process's: another control (or the menu) may change it
// in the middle of a gesture. The next press ends the gesture under way (a
// polyline is kept as it was drawn), and nothing of the old markup is taken
// for the new tool's.
TEST_F(EditorDraw, AModeChangedInTheMiddleOfAPolylineEndsIt) {
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 100, 100},
         {Ev::Up, 100, 100},
         {Ev::Move, 200, 150},
         {Ev::Down, 200, 150},
         {Ev::Up, 200, 150}});
    MarkupToolMode = kToolCopyArea;
    Run(Click(600, 600));
    ASSERT_EQ(tool->markups.size(), 2u);
    auto* poly = dynamic_cast<CMarkupPolyObj*>(tool->markups[0].get());
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->count, 2);
    EXPECT_EQ(client(host, poly->vertices[0].x, poly->vertices[0].y).x, 100);
    EXPECT_EQ(client(host, poly->vertices[1].x, poly->vertices[1].y).y, 150);
    auto* area = dynamic_cast<CMarkupSelRectObj*>(tool->markups[1].get());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->clicks, 1);
    // The polyline's handles are where its vertices are.
    tool->EndGesture(host);
    tool->Select(host, poly);
    EXPECT_EQ(poly->GetHandleCount(), 2);
    const gdi_point h = poly->GetHandlePoint(host, 2);
    EXPECT_EQ(h.x, 200);
    EXPECT_EQ(h.y, 150);
    tool->Draw(host, host.WindowContext(), true);
}

// A repaint in the middle of a polyline (an undo repaints the window) draws
// the polyline under way and its rubber line again: the next click adds a
// side to what the window shows, and no side vanishes.
TEST_F(EditorDraw, AnUndoInTheMiddleOfAPolylineKeepsItsOutline) {
    MarkupToolMode = kToolRectangle;
    Run(Drag({{600, 100}, {700, 200}}));
    ASSERT_EQ(tool->markups.size(), 1u);
    MarkupToolMode = kToolPolyline;
    Run({{Ev::Down, 100, 400},
         {Ev::Up, 100, 400},
         {Ev::Move, 300, 400},
         {Ev::Down, 300, 400},
         {Ev::Up, 300, 400},
         {Ev::Move, 300, 600}});
    gdi_dc* window = host.WindowContext();
    // The pixels changed along a row or a column of the window.
    const auto changed = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += pixel(window, x, y) != 0xFFFFFF;
        return n;
    };
    ASSERT_GT(changed(110, 400, 290, 400), 40);  // the first side
    ASSERT_GT(changed(300, 410, 300, 590), 40);  // the rubber line
    // Ctrl+Z: the rectangle goes, and the window is painted again.
    tool->Undo(host);
    EXPECT_TRUE(tool->markups.empty());
    const gdi_rect all{0, 0, 1000, 800};
    gdi_fill_rect(window, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    tool->Draw(host, window, true);
    EXPECT_GT(changed(110, 400, 290, 400), 40);
    EXPECT_GT(changed(300, 410, 300, 590), 40);
    EXPECT_EQ(changed(590, 90, 710, 210), 0);  // the rectangle is gone
    Run({{Ev::Down, 300, 600}, {Ev::Up, 300, 600}, {Ev::Move, 500, 600}});
    EXPECT_GT(changed(110, 400, 290, 400), 40);
    EXPECT_GT(changed(300, 410, 300, 590), 40);
    // A repaint of the window and prints or copies: the markup under way is
    // the window's alone.
    const gdi_surface_desc desc{1000, 800, 96, 96, 0, 0};
    gdi_dc* page = gdi_create_image_dc(&desc);
    ASSERT_NE(page, nullptr);
    tool->Draw(host, page, false);
    int drawn = 0;
    for (int y = 0; y < 800; y += 2)
        for (int x = 0; x < 1000; x += 2) drawn += pixel(page, x, y) != 0xFFFFFF;
    gdi_delete_dc(page);
    EXPECT_EQ(drawn, 0);
    tool->EndTool(host);
    ASSERT_EQ(tool->markups.size(), 1u);
    EXPECT_EQ(static_cast<CMarkupPolyObj*>(tool->markups[0].get())->count, 3);
}

// Ending a gesture (a tool change, the right button, leaving the tool) drops a
// copy area or print section that has only its first corner, and the history
// keeps no record of it: the next Undo undoes what came before.
TEST_F(EditorDraw, ACopyAreaOrPrintSectionWithOneCornerGoesWithItsTool) {
    const struct {
        int mode;
        int end;  // 0 EndGesture (a tool change), 1 the right button, 2 EndTool
    } cases[] = {{kToolCopyArea, 0},
                 {kToolPrintSection, 0},
                 {kToolCopyArea, 1},
                 {kToolPrintSection, 1},
                 {kToolCopyArea, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.end);
        FakeMarkupHost h(1000, 800);
        auto t = std::make_unique<CMarkupTool>(&h);
        MarkupToolMode = kToolRectangle;
        RunScript(*t, h, Drag({{100, 100}, {200, 200}}));
        ASSERT_EQ(t->markups.size(), 1u);
        MarkupToolMode = c.mode;
        RunScript(*t, h, Click(300, 300));
        ASSERT_EQ(t->markups.size(), 2u);
        if (c.end == 0)
            t->EndGesture(h);
        else if (c.end == 1)
            RunScript(*t, h, {{Ev::Right, 300, 300}});
        else
            t->EndTool(h);
        EXPECT_EQ(t->markups.size(), 1u);
        EXPECT_TRUE(t->GetSelRects(h, CMarkupSelRectObj::kCopyArea).empty());
        EXPECT_TRUE(t->GetSelRects(h, CMarkupSelRectObj::kPrintSection).empty());
        EXPECT_EQ(t->Current(), nullptr);
        t->Undo(h);  // the rectangle goes
        EXPECT_TRUE(t->markups.empty());
        // A new area starts afresh.
        MarkupToolMode = kToolCopyArea;
        RunScript(*t, h, Click(400, 400));
        RunScript(*t, h, Click(500, 500));
        ASSERT_EQ(t->markups.size(), 1u);
        EXPECT_EQ(static_cast<CMarkupSelRectObj*>(t->markups[0].get())->clicks, 2);
        t.reset();
    }
}

// The window's drawing kept (MarkupLayer): a repaint over the same picture
// with the same view and markups copies the kept pixels and draws only the
// handles and the gesture over them; any change draws the list again. After
// every action the pixels are those of a whole drawing over the same picture.
TEST_F(EditorDraw, TheKeptDrawingIsTheWholeDrawing) {
    MarkupToolMode = kToolSelect;
    const gdi_surface_desc desc{1000, 800, 96, 96, 0, 0};
    int picture_at = 100;  // a grey band of the picture under the markups
    const auto picture = [&](gdi_dc* dc) {
        const gdi_rect all{0, 0, 1000, 800}, band{picture_at, 0, picture_at + 150, 800};
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        gdi_fill_rect(dc, &band, gdi_get_stock_object(GDI_GRAY_BRUSH));
    };
    CMarkupObj* box = AddRect({150, 150}, {400, 300});
    box->fill_flags = kFillOn | kFillTranslucent;
    box->fill_color = gdi_rgb(0, 200, 0);
    CMarkupTextObj* label = nullptr;
    for (int i = 0; i < 12; ++i) {
        auto t = std::make_unique<CMarkupTextObj>(host.ClientToVdc({200 + 40 * i, 250 + 25 * i}),
                                                  u"Formation top " + std::u16string(1, u'A' + i));
        t->rotation = 31.0f * static_cast<float>(i);
        t->font_size = 20;
        t->flags = 1;
        label = static_cast<CMarkupTextObj*>(tool->AddMarkup(host, std::move(t)));
    }
    tool->ClearSelection(host);
    WindowAndWhole drawn(desc);
    gdi_dc* const window = drawn.window;
    const gdi_point inside_box = client(host, box->x0, box->y0);
    const struct {
        const char* action;
        std::function<void()> act;
        bool kept;
    } steps[] = {
        {"first drawing", [] {}, false},
        {"a refresh", [] {}, true},
        {"a click that selects", [&] { Run(Click(inside_box.x + 20, inside_box.y - 10)); }, true},
        {"a drag of the selection",
         [&] {
             Run(Drag({{inside_box.x + 20, inside_box.y - 10}, {inside_box.x + 60, inside_box.y + 30}}));
         },
         false},
        {"a refresh", [] {}, true},
        {"a text's colour", [&] { label->text_color = gdi_rgb(200, 0, 0); }, false},
        {"the picture under them", [&] { picture_at = 500; }, false},
        {"the view", [&] { host.SetView(-100, -50, 900, 750); }, false},
        {"the newest markup removed", [&] { tool->markups.pop_back(); }, false},
        {"a refresh", [] {}, true},
        {"a click beside every markup", [&] { Run(Click(990, 790)); }, true},
        {"a polyline under way",
         [&] {
             MarkupToolMode = kToolPolyline;
             Run({{Ev::Down, 100, 600}, {Ev::Up, 100, 600}, {Ev::Move, 300, 650}});
         },
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        step.act();
        picture(window);
        EXPECT_EQ(drawn.layer.Draw(*tool, host, window), step.kept);
        picture(drawn.whole);
        tool->Draw(host, drawn.whole, true);
        EXPECT_EQ(drawn.Differ(), 0u);
    }
    EXPECT_TRUE(tool->GestureUnderWay());
    tool->EndTool(host);
    MarkupToolMode = kToolSelect;
}

// The list drawn again after each change through the kept spans of the lines
// of the drawing before and the symbols' kept images: the window shows a
// whole drawing's pixels after an edit, its undo, a pen's width, a symbol's
// bitmap, a zoom, a turn and a pan, and the lines the change left alone come
// from their kept spans (not while the view moves drawing after drawing).
TEST_F(EditorDraw, TheKeptSpansFollowEveryChangeOfTheList) {
    MarkupToolMode = kToolSelect;
    const gdi_surface_desc desc{1000, 800, 96, 96, 0, 0};
    const auto white = [](gdi_dc* dc) {
        const gdi_rect all{0, 0, 1000, 800};
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    };
    CMarkupObj* box = AddRect({150, 150}, {400, 300});
    box->line_width = 20;  // 4 mm: a pen 4 pixels wide
    box->fill_color = gdi_rgb(0, 200, 0);
    CMarkupObj* ring = AddRect({500, 200}, {700, 450}, CMarkupRectObj::kEllipse);
    ring->line_width = 15;
    ring->fill_flags = kFillOn | kFillTranslucent;
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_unique<CMarkupPolyObj>();
        for (int k = 0; k < 30; ++k)
            p->AddPoint(host.ClientToVdc({100 + 25 * k, 500 + 40 * i + (k % 3) * 9 - 9 * (k % 2)}));
        p->line_width = 5 + 5 * i;
        p->arrow_type = 4;
        host.undo->CheckPoint();
        tool->AddMarkup(host, std::move(p));
    }
    // Symbols whose image shows which way it is turned: red left, blue right, a black top row.
    std::vector<CMarkupSymbolObj*> symbols;
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_unique<MarkupBitmap>();
        b->width = 16, b->height = 8, b->bits_per_pixel = 24, b->row_bytes = 48;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c) {
                const bool top = r == 7;  // bottom-up rows
                b->bits.insert(b->bits.end(), {std::uint8_t(top     ? 0
                                                            : c < 8 ? 0
                                                                    : 255),
                                               0,
                                               std::uint8_t(top     ? 0
                                                            : c < 8 ? 255
                                                                    : 0)});
            }
        const MarkupPoint at = host.ClientToVdc({780 + 60 * i, 120});
        auto sym = std::make_unique<CMarkupSymbolObj>(at, std::move(b));
        sym->x1 = at.x + 48;
        sym->y1 = at.y - 24 - 40 * i;
        sym->transparent = i == 1;
        sym->tiled = i == 2;
        host.undo->CheckPoint();
        symbols.push_back(static_cast<CMarkupSymbolObj*>(tool->AddMarkup(host, std::move(sym))));
    }
    tool->ClearSelection(host);
    WindowAndWhole drawn(desc);
    MarkupLayer& layer = drawn.layer;
    const gdi_point at_box = client(host, box->x0, box->y0);
    const struct {
        const char* action;
        std::function<void()> act;
        bool from_kept;  // lines of the drawing before are painted from their spans
    } steps[] = {
        {"first drawing", [] {}, false},
        // The first drawing kept nothing: the drag's drawing keeps the spans.
        {"a drag of the box",
         [&] {
             Run(Click(at_box.x + 20, at_box.y - 10));
             Run(Drag({{at_box.x + 20, at_box.y - 10}, {at_box.x + 57, at_box.y + 31}}));
         },
         false},
        {"the drag undone", [&] { tool->Undo(host); }, true},
        {"the ring's pen", [&] { ring->line_width = 25; }, true},
        {"a symbol's bitmap", [&] { std::fill_n(symbols[0]->bitmap->bits.begin() + 48, 24, 0); }, true},
        {"a zoom", [&] { host.SetView(-100, -50, 900, 750); }, false},
        {"a turn", [&] { host.geometry.rotation = 90; }, false},
        {"the kept drawing given back", [&] { layer.Forget(); }, false},
        {"a turn back", [&] { host.geometry.rotation = 0; }, false},
        {"a pan by a pixel", [&] { host.SetView(-99, -50, 901, 750); }, false},
        {"a refresh: the kept pixels", [] {}, false},
        // The drawings of a moving view kept nothing: the first edit after them keeps the spans.
        {"an edit after the pan", [&] { ring->line_width = 20; }, false},
        {"the box's colour", [&] { box->line_color = gdi_rgb(0, 0, 250); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        step.act();
        const std::size_t before = layer.LinesFromKeptSpans();
        white(drawn.window);
        layer.Draw(*tool, host, drawn.window);
        EXPECT_EQ(layer.LinesFromKeptSpans() > before, step.from_kept);
        // The whole drawing makes the symbols' images afresh (and keeps them for the next step's).
        for (CMarkupSymbolObj* sym : symbols) sym->drawn_image.reset();
        white(drawn.whole);
        tool->Draw(host, drawn.whole, true);
        std::size_t inked = 0;
        EXPECT_EQ(drawn.Differ(&inked), 0u);
        EXPECT_GT(inked, 20000u);
    }
}
