// Hit tests of every class on a 1000 x 800 view at every view rotation: the
// points are picture features turned into client pixels by the view.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/tests/draw_support.h"

namespace {

gdi_point At(FakeMarkupHost& h, float x, float y) {
    return h.VdcToClient(x, y);
}
gdi_point Moved(gdi_point p, int dx, int dy) {
    return {p.x + dx, p.y + dy};
}

template <typename T>
std::unique_ptr<T> Boxed(float ax, float ay, float bx, float by) {
    auto m = std::make_unique<T>();
    m->x0 = ax;
    m->y0 = ay;
    m->x1 = bx;
    m->y1 = by;
    m->line_width = 5;  // 1 mm, 4 pixels
    return m;
}

struct Probe {
    const char* what;
    std::function<std::unique_ptr<CMarkupObj>()> make;
    std::function<gdi_point(FakeMarkupHost&)> point;
    bool hit;
};

std::unique_ptr<CMarkupObj> Rect(int shape, bool filled, float ax = 50, float ay = 50, float bx = 150,
                                 float by = 150) {
    auto m = Boxed<CMarkupRectObj>(ax, ay, bx, by);
    m->shape = shape;
    if (filled) m->fill_flags = kFillOn;
    return m;
}

std::unique_ptr<CMarkupObj> Polyline(bool closed, bool filled) {
    auto m = std::make_unique<CMarkupPolyObj>();
    for (MarkupPoint p : {MarkupPoint{50, 50}, MarkupPoint{150, 50}, MarkupPoint{150, 150}}) m->AddPoint(p);
    m->line_width = 5;
    m->closed = closed;
    if (filled) m->fill_flags = kFillOn;
    return m;
}

std::unique_ptr<CMarkupObj> Callout(int shape) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{60, 120}, u"Valve");
    t->font_size = 36;
    t->margin = 2;
    t->text_shape = shape;
    t->line_width = 5;
    t->connecting_line = 2;
    t->arrow_point = {200, 40};
    return t;
}

TEST(MarkupHitTest, EveryClassAtEveryViewRotation) {
    const std::vector<Probe> probes = {
        // A line whose ends coincide: only the arrowhead region of an arrow hits.
        {"arrow with coinciding ends, in its start head",
         [] {
             auto m = Rect(0, false, 100, 100, 100, 100);
             m->arrow_type = 3;
             return m;
         },
         [](FakeMarkupHost& h) {
             // The head points along client +x from the tip whatever the rotation.
             return Moved(At(h, 100, 100), 3, 0);
         },
         true},
        {"line with coinciding ends",
         [] {
             auto m = Rect(1, false, 100, 100, 100, 100);
             m->arrow_type = 3;
             return m;
         },
         [](FakeMarkupHost& h) { return Moved(At(h, 100, 100), 3, 0); }, false},
        {"line, near its middle", [] { return Rect(1, false, 50, 50, 150, 150); },
         [](FakeMarkupHost& h) { return Moved(At(h, 100, 100), 2, -1); }, true},
        {"line, beside it", [] { return Rect(1, false, 50, 50, 150, 150); },
         [](FakeMarkupHost& h) { return At(h, 105, 95); }, false},
        {"unfilled ellipse, on its outline", [] { return Rect(2, false); },
         [](FakeMarkupHost& h) { return Moved(At(h, 50, 100), 1, 0); }, true},
        {"unfilled ellipse, inside", [] { return Rect(2, false); },
         [](FakeMarkupHost& h) { return At(h, 100, 100); }, false},
        {"filled ellipse, inside", [] { return Rect(2, true); },
         [](FakeMarkupHost& h) { return At(h, 100, 100); }, true},
        {"filled ellipse, in its box corner", [] { return Rect(2, true); },
         [](FakeMarkupHost& h) { return At(h, 55, 55); }, false},
        {"unfilled rectangle, near an edge", [] { return Rect(3, false); },
         [](FakeMarkupHost& h) { return At(h, 100, 150.5f); }, true},
        {"unfilled rectangle, near another edge", [] { return Rect(3, false); },
         [](FakeMarkupHost& h) { return At(h, 149.5f, 80); }, true},
        {"unfilled rectangle, inside", [] { return Rect(3, false); },
         [](FakeMarkupHost& h) { return At(h, 100, 100); }, false},
        {"filled rectangle, inside", [] { return Rect(3, true); },
         [](FakeMarkupHost& h) { return At(h, 100, 100); }, true},
        {"polyline, near a segment", [] { return Polyline(false, false); },
         [](FakeMarkupHost& h) { return At(h, 150.5f, 100); }, true},
        {"polyline, away from its segments", [] { return Polyline(false, false); },
         [](FakeMarkupHost& h) { return At(h, 130, 80); }, false},
        {"unfilled polygon, on its closing edge", [] { return Polyline(true, false); },
         [](FakeMarkupHost& h) { return At(h, 100, 100); }, false},
        {"filled polygon, inside", [] { return Polyline(true, true); },
         [](FakeMarkupHost& h) { return At(h, 130, 80); }, true},
        {"text box, inside", [] { return Callout(0); }, [](FakeMarkupHost& h) { return At(h, 63, 117); },
         true},
        {"text circle, inside the circle beyond the box", [] { return Callout(1); },
         [](FakeMarkupHost& h) {
             // Left of the centre, just beyond the larger half side: outside the box and the
             // drawn circle, inside the circle of half the box diagonal.
             auto t = Callout(1);
             float r = 0;
             const MarkupPoint c = static_cast<CMarkupTextObj&>(*t).GetTextBox(h, &r);
             return At(h, c.x - r - 0.5f, c.y);
         },
         true},
        {"text circle, beyond the circle", [] { return Callout(1); },
         [](FakeMarkupHost& h) {
             auto t = Callout(1);
             float r = 0;
             const MarkupPoint c = static_cast<CMarkupTextObj&>(*t).GetTextBox(h, &r);
             return At(h, c.x, c.y + 2 * r);
         },
         false},
        {"text, on the connecting line", [] { return Callout(0); },
         [](FakeMarkupHost& h) { return At(h, 199, 41); }, true},
        {"text, beyond the connecting line's end", [] { return Callout(0); },
         [](FakeMarkupHost& h) { return At(h, 215, 30); }, false},
        {"measurement, on the dimension line",
         [] {
             auto m = Boxed<CMarkupMeasurementObj>(50, 100, 150, 100);
             m->label_height = 10;
             return std::unique_ptr<CMarkupObj>(std::move(m));
         },
         [](FakeMarkupHost& h) { return At(h, 100, 109.5f); }, true},
        {"measurement, between the lines",
         [] {
             auto m = Boxed<CMarkupMeasurementObj>(50, 100, 150, 100);
             m->label_height = 10;
             return std::unique_ptr<CMarkupObj>(std::move(m));
         },
         [](FakeMarkupHost& h) { return At(h, 100, 104); }, false},
        {"symbol, just outside its rectangle",
         [] { return std::unique_ptr<CMarkupObj>(Boxed<CMarkupSymbolObj>(50, 50, 100, 100)); },
         [](FakeMarkupHost& h) { return At(h, 49.5f, 75); }, true},
        {"symbol, well outside",
         [] { return std::unique_ptr<CMarkupObj>(Boxed<CMarkupSymbolObj>(50, 50, 100, 100)); },
         [](FakeMarkupHost& h) { return At(h, 45, 75); }, false},
        {"picture, inside",
         [] { return std::unique_ptr<CMarkupObj>(Boxed<CMarkupPictureObj>(50, 50, 100, 100)); },
         [](FakeMarkupHost& h) { return At(h, 75, 75); }, true},
        {"picture, outside",
         [] { return std::unique_ptr<CMarkupObj>(Boxed<CMarkupPictureObj>(50, 50, 100, 100)); },
         [](FakeMarkupHost& h) { return At(h, 101, 75); }, false},
    };
    for (float rotation : {0.0f, 90.0f, 180.0f, 270.0f}) {
        FakeMarkupHost host;
        UseView(host, rotation);
        for (const Probe& p : probes) {
            SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(static_cast<int>(rotation)));
            auto m = p.make();
            EXPECT_EQ(m->HitTest(host, p.point(host)), p.hit);
        }
        EXPECT_EQ(host.client_dcs, 0);
    }
}

}  // namespace

// A line of the widest width a file can give (2^31 - 1 fifths of a
// millimetre), seen from far enough that its pen is 43 pixels wide, is hit
// 20 pixels from its middle: twice its width is counted without overflowing.
TEST(MarkupHitTest, TheWidestLineIsHitWithinItsPen) {
    FakeMarkupHost h(1000, 800);
    h.SetView(0, 0, 1e10, 8e9);  // 10 million units a pixel, 1 mm a unit
    CMarkupRectObj line;
    line.shape = CMarkupRectObj::kLine;
    line.x0 = 0, line.y0 = 4e9f, line.x1 = 1e10f, line.y1 = 4e9f;  // y = 400 on the client
    line.line_width = INT32_MAX;
    ASSERT_EQ(line.PenPixels(h), 43);
    EXPECT_TRUE(line.HitTest(h, {500, 420}));
    EXPECT_FALSE(line.HitTest(h, {500, 600}));
}
