// The editor in select mode: handles, rotation renumbering, Shift, the rubber
// band, moves as one undo group, hover cursors, the right button and the
// double click; and the per-editor drag state of two editors.
#include <gtest/gtest.h>

#include "markups/tests/editor_script.h"

namespace {

// Whether every pixel of the window context is white.
bool all_white(FakeMarkupHost& host) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(host.WindowContext(), &w, &h, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF) != 0xFFFFFF) return false;
    return true;
}

}  // namespace

using EditorSelect = EditorFixture;

TEST_F(EditorSelect, HandleBeatsTheBodyItLiesOn) {
    CMarkupObj* r = AddRect({100, 100}, {300, 300});
    tool->Select(host, r);
    const float x1 = r->x1, y0 = r->y0;
    // Just inside the body, inside handle 4 (the client top-left corner).
    const gdi_point h = r->GetHandlePoint(host, 4);
    ASSERT_TRUE(r->HitTest(host, {h.x + 2, h.y + 2}));
    host.undo->CloseGroup();
    const std::size_t groups = host.undo->GroupSizes().size();
    Run({{Ev::Down, h.x + 2, h.y + 2}});
    EXPECT_EQ(tool->active_handle, 4);
    EXPECT_EQ(tool->Current(), r);
    Run({{Ev::Move, h.x + 22, h.y + 32, L}, {Ev::Up, h.x + 22, h.y + 32}});
    // The corner moved; the opposite corner did not.
    EXPECT_EQ(host.VdcToClient(r->x0, r->y1).x, 122);
    EXPECT_EQ(host.VdcToClient(r->x0, r->y1).y, 132);
    EXPECT_EQ(r->x1, x1);
    EXPECT_EQ(r->y0, y0);
    EXPECT_EQ(tool->drag_state, kDragIdle);
    EXPECT_EQ(tool->Current(), nullptr);
    EXPECT_EQ(NewestGroup(), 1);  // the handle drag is one changed-record
    EXPECT_EQ(host.undo->GroupSizes().size(), groups + 1);
    tool->Undo(host);
    EXPECT_EQ(host.VdcToClient(r->x0, r->y1).x, 100);
    EXPECT_EQ(host.VdcToClient(r->x0, r->y1).y, 100);
}

TEST_F(EditorSelect, CornerHandlesAreRenumberedByTheViewRotation) {
    const struct {
        float rotation;
        int expected;
    } cases[] = {{0, 1}, {90, 4}, {180, 3}, {270, 2}};
    for (const auto& c : cases) {
        FakeMarkupHost h(1000, 800);
        h.geometry.rotation = c.rotation;
        CMarkupTool t(&h);
        auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{300, 300});
        r->x1 = 500;
        r->y1 = 450;
        r->shape = CMarkupRectObj::kRectangle;
        CMarkupObj* m = t.AddMarkup(h, std::move(r));
        t.Select(h, m);
        const gdi_point p = m->GetHandlePoint(h, 1);  // the screen's handle 1
        RunScript(t, h, {{Ev::Down, p.x, p.y}});
        EXPECT_EQ(t.active_handle, c.expected) << c.rotation;
        RunScript(t, h, {{Ev::Up, p.x, p.y}});
    }
}

TEST_F(EditorSelect, ShiftAddsToTheSelectionAndAPlainClickReplacesIt) {
    CMarkupObj* a = AddRect({100, 100}, {200, 200});
    CMarkupObj* b = AddRect({300, 100}, {400, 200});
    CMarkupObj* c = AddRect({500, 100}, {600, 200});
    Run(Click(150, 150));
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{a}));
    EXPECT_EQ(host.cursor, MarkupCursor::Selected);
    Run(Click(350, 150, S));
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{a, b}));
    Run(Click(550, 150));
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{c}));
    Run(Click(800, 700));  // nothing there: the selection goes
    EXPECT_TRUE(tool->selection.empty());
}

TEST_F(EditorSelect, RubberBandSelectsWhatLiesWhollyInsideAndIsErased) {
    CMarkupObj* inside = AddRect({100, 100}, {509, 409});
    AddRect({100, 100}, {510, 200});  // its right corner on the band's right edge
    AddRect({100, 409}, {200, 410});  // its lower corner on the band's bottom edge
    CMarkupObj* small = AddRect({20, 20}, {30, 30});
    Run({{Ev::Down, 10, 10}, {Ev::Move, 300, 300, L}});
    EXPECT_EQ(tool->drag_state, kDragBand);
    EXPECT_FALSE(all_white(host));  // the focus rectangle is on the window
    Run({{Ev::Move, 510, 410, L}, {Ev::Up, 510, 410}});
    EXPECT_EQ(tool->selection, (std::vector<CMarkupObj*>{inside, small}));
    EXPECT_TRUE(all_white(host));  // erased by drawing it again
    EXPECT_EQ(host.client_dcs, 0);
}

TEST_F(EditorSelect, MovingThreeSelectedMarkupsIsOneUndoGroup) {
    std::vector<CMarkupObj*> ms = {AddRect({100, 100}, {150, 150}), AddRect({200, 100}, {250, 150}),
                                   AddRect({300, 100}, {350, 150})};
    Run(Drag({{50, 50}, {400, 400}}));
    ASSERT_EQ(tool->selection.size(), 3u);
    host.undo->CloseGroup();
    const std::size_t groups = host.undo->GroupSizes().size();
    Run(Drag({{120, 120}, {130, 125}, {150, 140}, {170, 160}}));
    for (int i = 0; i < 3; ++i) {
        const gdi_point p = host.VdcToClient(ms[i]->x0, ms[i]->y0);
        EXPECT_EQ(p.x, 100 + 100 * i + 50) << i;
        EXPECT_EQ(p.y, 150 + 40) << i;
    }
    EXPECT_EQ(NewestGroup(), 3);
    EXPECT_EQ(host.undo->GroupSizes().size(), groups + 1);
    EXPECT_EQ(tool->modified, 1);
    tool->Undo(host);
    for (int i = 0; i < 3; ++i) {
        const gdi_point p = host.VdcToClient(ms[i]->x0, ms[i]->y0);
        EXPECT_EQ(p.x, 100 + 100 * i) << i;
        EXPECT_EQ(p.y, 150) << i;
    }
}

TEST_F(EditorSelect, HoverCursors) {
    CMarkupObj* r = AddRect({100, 100}, {300, 300});
    Run({{Ev::Move, 200, 200}});
    EXPECT_EQ(host.cursor, MarkupCursor::FileArrow);  // not selected: the arrow
    tool->Select(host, r);
    const gdi_point h2 = r->GetHandlePoint(host, 2);
    Run({{Ev::Move, h2.x, h2.y}});
    EXPECT_EQ(host.cursor, r->GetHandleCursor(2));
    EXPECT_EQ(tool->active_handle, 2);
    Run({{Ev::Move, 200, 210}});
    EXPECT_EQ(host.cursor, MarkupCursor::SizeAll);
    EXPECT_EQ(tool->active_handle, 0);
    Run({{Ev::Move, 600, 600}});
    EXPECT_EQ(host.cursor, MarkupCursor::FileArrow);
}

TEST_F(EditorSelect, RightButtonAndDoubleClick) {
    CMarkupObj* a = AddRect({100, 100}, {200, 200});
    EXPECT_EQ(Run({{Ev::Right, 150, 150}}), 0);  // select mode: the control's menu
    MarkupToolMode = kToolLine;
    EXPECT_EQ(Run({{Ev::Right, 150, 150}}), 1);
    EXPECT_EQ(MarkupToolMode, kToolSelect);
    std::vector<CMarkupObj*> edited;
    tool->edit_markup = [&](MarkupHost&, CMarkupObj* m) { edited.push_back(m); };
    Run({{Ev::DblClk, 150, 150}});
    EXPECT_TRUE(edited.empty());  // nothing selected
    Run(Click(150, 150));
    Run({{Ev::DblClk, 150, 150}, {Ev::Up, 150, 150}});
    EXPECT_EQ(edited, (std::vector<CMarkupObj*>{a}));
}

TEST_F(EditorSelect, TwoEditorsKeepTheirOwnDrags) {
    FakeMarkupHost other_host(1000, 800);
    CMarkupTool other(&other_host);
    CMarkupObj* a = AddRect({100, 100}, {200, 200});
    Run({{Ev::Down, 150, 150}, {Ev::Move, 160, 150, L}});
    // The other control starts a rubber band meanwhile.
    RunScript(other, other_host, {{Ev::Down, 600, 600}, {Ev::Move, 700, 700, L}});
    Run({{Ev::Move, 170, 150, L}, {Ev::Up, 170, 150}});
    EXPECT_EQ(host.VdcToClient(a->x0, a->y0).x, 120);  // moved by 20 from its own press
    EXPECT_EQ(host.VdcToClient(a->x0, a->y0).y, 200);
    RunScript(other, other_host, {{Ev::Up, 700, 700}});
    EXPECT_EQ(other.press_point.x, 600);
    EXPECT_TRUE(other.selection.empty());
}

TEST_F(EditorSelect, CursorsPerMode) {
    const struct {
        int mode;
        MarkupCursor press, move;
    } cases[] = {
        {kToolSelect, MarkupCursor::FileArrow, MarkupCursor::FileArrow},
        {kToolLine, MarkupCursor::Drawing, MarkupCursor::Drawing},
        {kToolRectangle, MarkupCursor::Drawing, MarkupCursor::Drawing},
        {kToolPolyline, MarkupCursor::Drawing, MarkupCursor::Drawing},
        {kToolCopyArea, MarkupCursor::Cross, MarkupCursor::Cross},
        {kToolPrintSection, MarkupCursor::Drawing, MarkupCursor::Drawing},
        {kToolMeasurement, MarkupCursor::Drawing, MarkupCursor::Cross},
    };
    for (const auto& c : cases) {
        FakeMarkupHost h(1000, 800);
        CMarkupTool t(&h);
        MarkupToolMode = c.mode;
        RunScript(t, h, {{Ev::Down, 500, 500}});
        EXPECT_EQ(h.cursor, c.press) << c.mode;
        RunScript(t, h, {{Ev::Move, 520, 530, L}});
        EXPECT_EQ(h.cursor, c.move) << c.mode;
        t.EndTool(h);
    }
}

TEST_F(EditorSelect, MovesAndHandleDragsRefreshTheHotspotShape) {
    CMarkupObj* r = AddRect({100, 100}, {200, 200});
    r->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    auto spot = std::make_unique<MarkupHotspot>();
    spot->shapes.push_back({1, {{100, 100}, {200, 200}}});
    r->hyperlink->hotspot = host.AppendHotspot(std::move(spot));
    Run(Click(150, 150));
    Run(Drag({{150, 150}, {170, 180}}));
    int kind = 0;
    const std::vector<gdi_point> expected = r->GetHotspotPoints(host, &kind);
    ASSERT_EQ(host.hotspots.size(), 1u);
    const MarkupHotspotShape& shape = host.hotspots[0]->shapes[0];
    ASSERT_EQ(shape.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shape.points[i].x, expected[i].x);
        EXPECT_EQ(shape.points[i].y, expected[i].y);
    }
    EXPECT_EQ(shape.points[0].x, 120);
    // Undo of its addition takes the hotspot out of the store too.
    host.undo->CheckPoint();
    while (!tool->markups.empty() && host.undo->GroupCount() > 0) tool->Undo(host);
    EXPECT_TRUE(tool->markups.empty());
    EXPECT_TRUE(host.hotspots.empty());
}

// The screen's bottom-right handle of an untiled symbol follows the cursor
// down from the first step, the top-left corner staying and the aspect kept,
// whichever way the picture's y axis runs and however the view is turned:
// for a symbol just placed by the tool and for one whose corners came from a
// file (or the clipboard) in any order.
TEST_F(EditorSelect, SymbolHandleDragsGrowTheSymbolInEveryPicture) {
    for (const bool y_down : {false, true})
        for (const float rotation : {0.0f, 90.0f, 180.0f, 270.0f})
            for (const int order : {-1, 0, 1, 2, 3}) {  // -1: placed by the tool; else the corners swapped
                SCOPED_TRACE(testing::Message()
                             << "y down " << y_down << " view " << rotation << " order " << order);
                FakeMarkupHost h(1000, 1000);
                // 8 pixels a unit, 1 mm a unit, in every turn: the placed symbol is 64 pixels square.
                if (y_down)
                    h.SetView(0, 125, 125, 0);
                else
                    h.SetView(0, 0, 125, 125);
                h.geometry.rotation = rotation;
                CMarkupTool t(&h);
                auto bits = std::make_unique<MarkupBitmap>();
                bits->width = bits->height = 1;
                bits->bits_per_pixel = 24;
                bits->row_bytes = 4;
                bits->bits = {0, 0, 0, 0};
                CMarkupObj* m = nullptr;
                if (order < 0) {
                    t.BeginSymbolPlacement(h, std::move(bits), 0, 1, 0);
                    RunScript(t, h, {{Ev::Down, 500, 400}, {Ev::Up, 500, 400}});
                    ASSERT_EQ(t.markups.size(), 1u);
                    m = t.markups[0].get();
                    MarkupToolMode = kToolSelect;
                } else {
                    const MarkupPoint a = h.ClientToVdc({468, 368}), b = h.ClientToVdc({532, 432});
                    auto s = std::make_unique<CMarkupSymbolObj>(a, std::move(bits));
                    s->x1 = b.x, s->y1 = b.y;
                    s->NormalizeRect();
                    if (order & 1) std::swap(s->x0, s->x1);
                    if (order & 2) std::swap(s->y0, s->y1);
                    m = t.AddMarkup(h, std::move(s));
                }
                t.ClearSelection(h);
                t.Select(h, m);
                const gdi_rect r0 = m->ClientRect(h);
                ASSERT_NEAR(r0.right - r0.left, 64, 1);
                ASSERT_NEAR(r0.bottom - r0.top, 64, 1);
                const gdi_point p = m->GetHandlePoint(h, 2);  // the screen's bottom-right
                RunScript(t, h, {{Ev::Down, p.x, p.y}});
                for (int step = 1; step <= 10; ++step) {
                    const int y = p.y + 3 * step;
                    RunScript(t, h, {{Ev::Move, p.x, y, L}});
                    const gdi_rect r = m->ClientRect(h);
                    EXPECT_NEAR(r.left, r0.left, 1) << "step " << step;
                    EXPECT_NEAR(r.top, r0.top, 1) << "step " << step;
                    EXPECT_NEAR(r.bottom, y, 1) << "step " << step;
                    EXPECT_NEAR(r.right - r.left, r.bottom - r.top, 1) << "step " << step;
                }
                RunScript(t, h, {{Ev::Up, p.x, p.y + 30}});
                const gdi_rect r = m->ClientRect(h);
                EXPECT_NEAR(r.right, r0.left + 64 + 30, 1);
                EXPECT_NEAR(r.bottom, r0.top + 64 + 30, 1);
            }
}
