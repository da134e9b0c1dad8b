// The view geometry: fitting by mapping and alignment, the bars it needs,
// moving and paging a view, and the control's zoom, wheel and scroll codes.
#include <cmath>
#include <limits>

#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_members.h"
#include "control/view/qelvon_view_rules.h"
#include "control/testing/qelvon_test_env.h"

namespace {

constexpr double kMmPerInch = 25.4;

// A picture of w x h VDC units at one millimetre per unit, on a client of
// cw x ch pixels at 96 dpi with 16-pixel bars.
QelvonViewState geometry(double w, double h, int cw, int ch, int mapping, float rotation = 0) {
    QelvonViewState g;
    g.extent = {w, h, 0, 0};
    g.scale = 1.0;
    g.mapping = mapping;
    g.rotation = rotation;
    g.width = cw;
    g.height = ch;
    g.bar_width = g.bar_height = 16;
    return g;
}

}  // namespace

TEST(QelvonViewState, FitsByMappingWithTheBarsItNeeds) {
    struct Case {
        const char* name;
        double w, h;
        int cw, ch, mapping;
        float rotation;
        double zoom;  // expected
        int valign, vscroll, hscroll;
        QelvonBox view;
        std::int32_t vpos;
    };
    const double px = kMmPerInch / 96;  // millimetres per pixel
    const Case cases[] = {
        // A wide picture in mapping 0: the whole width, centred down, no bar.
        {"fit wide", 200, 50, 1000, 500, 0, 0, 1000 * px / 200, 1, 0, 0, {200, 75, 0, -25}, 0},
        // A tall log in mapping 1: the width less the bar, top aligned, at 0.
        {"width tall",
         100,
         2000,
         400,
         300,
         1,
         0,
         384 * px / 100,
         0,
         1,
         0,
         {100, 2000, 0, 2000 - 300 * 100.0 / 384},
         0},
        // Mapping 2 on a wide picture: the height less the horizontal bar.
        {"height wide",
         2000,
         100,
         400,
         300,
         2,
         0,
         284 * px / 100,
         0,
         0,
         1,
         {400 * 100.0 / 284, 100, 0, 0},
         0},
        // 100 %.
        // 100 % of a picture smaller than the window: top and left aligned.
        {"true size", 100, 100, 400, 400, 3, 0, 1.0, 0, 0, 0, {400 * px, 100, 0, 100 - 400 * px}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QelvonViewState g = geometry(k.w, k.h, k.cw, k.ch, k.mapping, k.rotation);
        g.halign = 0;
        ASSERT_TRUE(qelvon_compute_fit_view(&g));
        EXPECT_NEAR(g.zoom, k.zoom, 1e-12);
        EXPECT_EQ(g.valign, k.valign);
        ASSERT_TRUE(qelvon_apply_view(&g, true, nullptr));
        EXPECT_EQ(g.vscroll, k.vscroll);
        EXPECT_EQ(g.hscroll, k.hscroll);
        EXPECT_NEAR(g.view.x1, k.view.x1, 1e-6);
        EXPECT_NEAR(g.view.y1, k.view.y1, 1e-6);
        EXPECT_NEAR(g.view.x2, k.view.x2, 1e-6);
        EXPECT_NEAR(g.view.y2, k.view.y2, 1e-6);
        EXPECT_EQ(g.vbar.pos, k.vpos);
        EXPECT_EQ(g.percent, 0);
    }
    // The tall log's vertical bar: the picture's height in pixels, a page of
    // the client height.
    QelvonViewState g = geometry(100, 2000, 400, 300, 1);
    qelvon_compute_fit_view(&g);
    qelvon_apply_view(&g, true, nullptr);
    EXPECT_EQ(g.vbar.max, 7680);
    EXPECT_EQ(g.vbar.page, 300);
    EXPECT_EQ(g.hbar, QelvonScrollInfo{});
}

TEST(QelvonViewState, QuarterTurnMirrorsTheVerticalBar) {
    // A wide picture turned 90 degrees and fitted to the width: it runs down
    // the window, and position 0 shows its right edge at the top.
    for (int halign : {0, 2}) {
        QelvonViewState g = geometry(2000, 100, 400, 300, 1, 90);
        g.halign = halign;
        ASSERT_TRUE(qelvon_compute_fit_view(&g));
        ASSERT_TRUE(qelvon_apply_view(&g, true, nullptr));
        EXPECT_EQ(g.vscroll, 1);
        EXPECT_EQ(g.hscroll, 0);
        if (halign == 2) {
            EXPECT_NEAR(g.view.x1, 2000, 1e-9);
            EXPECT_EQ(g.vbar.pos, 0);
        } else {
            EXPECT_NEAR(g.view.x2, 0, 1e-9);
            EXPECT_EQ(g.vbar.pos, g.vbar.max - g.vbar.page);
        }
        // The picture's y fits across the window: the whole of it is shown.
        EXPECT_NEAR(g.view.y2, 0, 1e-9);
        EXPECT_NEAR(g.view.y1, 100, 1e-9);
    }
}

TEST(QelvonViewState, ZeroSizesAndRunawayZoomLeaveTheViewAlone) {
    QelvonViewState g = geometry(100, 100, 400, 300, 0);
    ASSERT_TRUE(qelvon_compute_fit_view(&g));
    ASSERT_TRUE(qelvon_apply_view(&g, true, nullptr));
    const QelvonViewState fitted = g;
    auto same = [&](const QelvonViewState& a) {
        EXPECT_EQ(a.view.x1, fitted.view.x1);
        EXPECT_EQ(a.view.y2, fitted.view.y2);
    };
    QelvonViewState zero = g;
    zero.width = 0;
    EXPECT_FALSE(qelvon_compute_fit_view(&zero));
    EXPECT_FALSE(qelvon_apply_view(&zero, true, nullptr));
    same(zero);
    QelvonViewState flat = g;
    flat.extent = {100, 0, 0, 0};
    EXPECT_FALSE(qelvon_compute_fit_view(&flat));
    EXPECT_EQ(flat.zoom, fitted.zoom);
    EXPECT_FALSE(qelvon_apply_view(&flat, true, nullptr));
    QelvonViewState huge = g;
    huge.zoom = 1e300;  // a view narrower than a double can tell apart
    EXPECT_FALSE(qelvon_apply_view(&huge, false, nullptr));
    same(huge);
    huge.zoom = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(qelvon_apply_view(&huge, false, nullptr));
    // A large zoom that still works: the bar maxima stop at the int range.
    QelvonViewState big = g;
    big.zoom = 1e12;
    ASSERT_TRUE(qelvon_apply_view(&big, false, nullptr));
    EXPECT_EQ(big.hbar.max, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(big.vbar.max, std::numeric_limits<std::int32_t>::max());
    EXPECT_GE(big.hbar.pos, 0);
}

TEST(QelvonViewState, PanTableAtFourRotations) {
    // A view of 100 x 50 VDC on a 200 x 100 client: one pixel is half a unit.
    struct Case {
        float rotation;
        double dx, dy;  // VDC movement for a = 10 right, b = 20 up
    };
    const Case cases[] = {{0, 5, 10}, {90, 20, -2.5}, {180, -5, -10}, {270, -20, 2.5}};
    for (const Case& k : cases) {
        QelvonBox v{100, 50, 0, 0};
        ASSERT_TRUE(qelvon_offset_view(&v, k.rotation, 10, 20, 200, 100));
        EXPECT_DOUBLE_EQ(v.x2, k.dx) << k.rotation;
        EXPECT_DOUBLE_EQ(v.x1, 100 + k.dx) << k.rotation;
        EXPECT_DOUBLE_EQ(v.y2, k.dy) << k.rotation;
    }
    QelvonBox v{100, 50, 0, 0};
    EXPECT_FALSE(qelvon_offset_view(&v, 0, 10, 10, 0, 100));
    EXPECT_EQ(v.x2, 0);
}

TEST(QelvonViewState, PagingStopsAtTheLimits) {
    const QelvonBox extent{100, 100, 0, 0};
    struct Case {
        QelvonBox view;
        float rotation;
        int direction;
        bool edge;
        const char16_t* word;  // null: nothing moves
        QelvonBox after;
    };
    const Case cases[] = {
        {{50, 50, 0, 0}, 0, QELVON_PAGE_LEFT, false, nullptr, {50, 50, 0, 0}},  // at the left limit
        {{50, 50, 0, 0}, 0, QELVON_PAGE_RIGHT, false, u"right", {75, 50, 25, 0}},
        {{50, 50, 0, 0}, 0, QELVON_PAGE_DOWN, false, nullptr, {50, 50, 0, 0}},
        {{50, 50, 0, 0}, 0, QELVON_PAGE_UP, false, u"up", {50, 75, 0, 25}},
        {{50, 50, 0, 0}, 0, QELVON_PAGE_DOWN, true, u"bottom", {50, 50, 0, 0}},
        {{50, 50, 0, 0}, 0, QELVON_PAGE_RIGHT, true, u"rightedge", {100, 50, 50, 0}},
        // At 90 degrees the screen's right is the picture's down.
        {{50, 80, 0, 30}, 90, QELVON_PAGE_RIGHT, false, u"right", {50, 55, 0, 5}},
        {{50, 50, 0, 0}, 90, QELVON_PAGE_RIGHT, false, nullptr, {50, 50, 0, 0}},
        // At 180 the screen's left is the picture's right.
        {{50, 50, 0, 0}, 180, QELVON_PAGE_LEFT, true, u"leftedge", {100, 50, 50, 0}},
    };
    for (const Case& k : cases) {
        QelvonBox v = k.view;
        QelvonRect strip;
        const char16_t* word =
            qelvon_page_view(&v, 0, extent, k.rotation, k.direction, 100, k.edge, 200, 200, &strip);
        if (k.word)
            EXPECT_EQ(std::u16string(word ? word : u"(none)"), k.word);
        else
            EXPECT_EQ(word, nullptr);
        EXPECT_DOUBLE_EQ(v.x1, k.after.x1);
        EXPECT_DOUBLE_EQ(v.y1, k.after.y1);
        EXPECT_DOUBLE_EQ(v.x2, k.after.x2);
        EXPECT_DOUBLE_EQ(v.y2, k.after.y2);
    }
    // The strip of a step: amount + 1 pixels on the side the view moved to.
    QelvonBox v{50, 50, 0, 0};
    QelvonRect strip;
    qelvon_page_view(&v, 0, extent, 0, QELVON_PAGE_RIGHT, 30, false, 200, 100, &strip);
    EXPECT_EQ(strip.left, 169);
    EXPECT_EQ(strip.right, 200);
    // Fractions page between 0 and 1.
    QelvonBox f{1, 0.5, 0.5, 0};
    EXPECT_EQ(qelvon_page_view(&f, 1, extent, 0, QELVON_PAGE_RIGHT, 10, false, 200, 100, nullptr), nullptr);
}

// ---- The control's view operations ----

namespace {

class QelvonViewCtrlTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        c->m_extent = {100, 2000, 0, 0};
        c->m_dScale = 1.0;
        c->m_dpi[0] = c->m_dpi[1] = 96;
        c->m_sizeWindow = {400, 300};
        c->m_nMapping = 1;
    }
    void fit() {
        c->ComputeFitView();
        ASSERT_TRUE(c->ApplyView(true, nullptr));
    }
    com_ptr<CQelvonCtrl> c;
};

}  // namespace

TEST_F(QelvonViewCtrlTest, RotationExchangesWidthAndHeightMappings) {
    fit();
    c->SetRotation(45);
    EXPECT_EQ(c->m_fRotation, 0);
    c->SetRotation(90);
    EXPECT_EQ(c->m_nMapping, 2);
    EXPECT_EQ(c->m_fRotation, 90);
    c->SetRotation(270);  // a half turn keeps the mapping
    EXPECT_EQ(c->m_nMapping, 2);
    c->SetRotation(0);
    EXPECT_EQ(c->m_nMapping, 1);
    EXPECT_TRUE(c->is_dirty());
}

TEST_F(QelvonViewCtrlTest, WheelStopsAtTheEndAndLineStepsFollowThePage) {
    fit();
    ASSERT_EQ(c->m_bVScroll, 1);
    const QelvonScrollInfo bar = c->m_vScrollInfo;
    // Wheel down many times: the position never passes max - page.
    for (int i = 0; i < 400; ++i) c->OnMouseWheel(false, -120);
    EXPECT_EQ(c->m_vScrollInfo.pos, bar.max - bar.page);
    EXPECT_EQ(c->m_nScrollY, bar.max - bar.page);
    EXPECT_NEAR(c->m_view.y2, 0, 0.5);  // the view's bottom at the picture's bottom
    const QelvonBox at_end = c->m_view;
    c->OnMouseWheel(false, -120);
    EXPECT_EQ(c->m_view.y2, at_end.y2);
    // Ctrl+wheel zooms by 1.1 around the centre.
    const double z = c->m_dZoom;
    c->OnMouseWheel(true, 120);
    EXPECT_NEAR(c->m_dZoom, z * 1.1, 1e-12);

    // A page below 50 pixels makes a line step of 0.
    c->m_vScrollInfo = {1000, 40, 100};
    const QelvonBox before = c->m_view;
    c->OnVScroll(1, 0);
    EXPECT_EQ(c->m_view.y1, before.y1);
    EXPECT_EQ(c->m_vScrollInfo.pos, 100);
}

TEST_F(QelvonViewCtrlTest, SmallZoomRectangleIsIgnored) {
    fit();
    const double z = c->m_dZoom;
    c->m_ptDown = {100, 100};
    c->ZoomRect(108, 95);
    EXPECT_EQ(c->m_dZoom, z);
    c->ZoomRect(100, 100);
    EXPECT_EQ(c->m_dZoom, z);
    c->m_ptDown = {100, 100};
    const QelvonSize client = c->ClientRectSize();  // 400 x 300 less the vertical bar
    c->ZoomRect(150, 130);
    EXPECT_NEAR(c->m_dZoom, z / std::max(30.0 / client.cy, 50.0 / client.cx), 1e-9);
    EXPECT_EQ(c->m_ptDown.x, 100);
}

TEST_F(QelvonViewCtrlTest, ZeroClientLeavesTheViewAsItWas) {
    fit();
    const QelvonBox view = c->m_view;
    const double z = c->m_dZoom;
    c->m_sizeWindow = {0, 0};
    c->m_bVScroll = c->m_bHScroll = 0;
    c->ComputeFitView();
    EXPECT_FALSE(c->ApplyView(true, nullptr));
    c->ZoomIn();
    c->OnSize(0, 0);
    EXPECT_EQ(c->m_dZoom, z);
    EXPECT_EQ(c->m_view.y2, view.y2);
}

TEST_F(QelvonViewCtrlTest, BarPositionsFollowTheViewAtEveryRotation) {
    // Zoomed in on a square picture: both bars, pages moved by the codes
    // agree with the positions the view gives, mirrored or not.
    c->m_extent = {1000, 1000, 0, 0};
    c->m_nMapping = 0;
    for (float rotation : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE(rotation);
        c->m_fRotation = rotation;
        c->m_bVScroll = c->m_bHScroll = 0;
        fit();
        c->m_dZoom *= 4;
        ASSERT_TRUE(c->ApplyView(true, nullptr));
        ASSERT_TRUE(c->m_bHScroll && c->m_bVScroll);
        for (int code : {3, 3, 1, 2}) {
            c->OnHScroll(code, 0);
            c->OnVScroll(code, 0);
            const QelvonScrollInfo h = c->m_hScrollInfo, v = c->m_vScrollInfo;
            c->UpdateScrollBars();
            EXPECT_NEAR(c->m_hScrollInfo.pos, h.pos, 3) << code;
            EXPECT_NEAR(c->m_vScrollInfo.pos, v.pos, 3) << code;
        }
    }
}
