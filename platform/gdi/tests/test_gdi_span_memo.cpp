// The span memo of a raster context: a wide line drawn again exactly as in
// the drawing before is painted from its kept spans, and any change of what
// decides its pixels draws it afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

struct Stroke {
    std::vector<gdi_point> points{{20, 30}, {90, 60}, {60, 140}, {150, 120}, {170, 40}};
    int style = GDI_PS_SOLID, cap = GDI_CAP_ROUND, join = GDI_JOIN_ROUND, width = 7;
    gdi_color color = gdi_rgb(200, 30, 30);
    int rop = GDI_R2_COPYPEN;
    float miter = 10;
    gdi_rect clip{0, 0, 0, 0};  // none when empty
};

// The stroke drawn over a grey page (a XOR shows any pixel painted twice).
void draw(gdi_dc* dc, const Stroke& s) {
    const gdi_rect all{0, 0, 200, 160};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_GRAY_BRUSH));
    const gdi_pen_desc d{GDI_PEN_GEOMETRIC, s.style, s.cap, s.join, s.width, s.color, nullptr, 0};
    const gdi_obj pen = gdi_ext_create_pen(&d);
    const gdi_obj old = gdi_select_object(dc, pen);
    gdi_set_rop2(dc, s.rop);
    gdi_set_miter_limit(dc, s.miter, nullptr);
    gdi_obj clip = 0;
    if (s.clip.right > s.clip.left)
        clip = gdi_create_rect_rgn(s.clip.left, s.clip.top, s.clip.right, s.clip.bottom);
    gdi_select_clip_rgn(dc, clip);
    gdi_polyline(dc, s.points.data(), static_cast<int>(s.points.size()));
    gdi_select_clip_rgn(dc, 0);
    if (clip) gdi_delete_object(clip);
    gdi_select_object(dc, old);
    gdi_delete_object(pen);
}

std::vector<std::uint32_t> pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
    return out;
}

}  // namespace

TEST(GdiSpanMemo, ALineDrawnAgainTheSameIsPaintedFromItsSpansAndAnyChangeAfresh) {
    const gdi_surface_desc desc{200, 160, 96, 96, 0, 0};
    const struct {
        const char* change;
        std::function<void(Stroke&)> make;
        bool kept;                  // painted from the spans of the drawing before
        int join = GDI_JOIN_ROUND;  // of both drawings
    } cases[] = {
        {"none", [](Stroke&) {}, true},
        {"the colour", [](Stroke& s) { s.color = gdi_rgb(0, 0, 255); }, true},
        {"the mix (XOR)", [](Stroke& s) { s.rop = GDI_R2_XORPEN; }, true},
        {"a point moved by a pixel", [](Stroke& s) { s.points[2].x += 1; }, false},
        {"a point more",
         [](Stroke& s) {
             s.points.push_back({190, 150});
         },
         false},
        {"the width", [](Stroke& s) { s.width = 8; }, false},
        {"the caps", [](Stroke& s) { s.cap = GDI_CAP_SQUARE; }, false},
        {"the joins", [](Stroke& s) { s.join = GDI_JOIN_MITER; }, false},
        {"the mitre limit of mitred joins", [](Stroke& s) { s.miter = 1.5f; }, false, GDI_JOIN_MITER},
        {"dashes", [](Stroke& s) { s.style = GDI_PS_DASH; }, false},
        {"a clip",
         [](Stroke& s) {
             s.clip = {40, 20, 160, 100};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Stroke base, changed;
        base.join = changed.join = c.join;
        c.make(changed);
        gdi_dc* fresh = gdi_create_image_dc(&desc);
        gdi_dc* dc = gdi_create_image_dc(&desc);
        gdi_span_memo* memo = gdi_create_span_memo(1 << 20);
        gdi_set_span_memo(dc, memo);
        draw(dc, base);
        EXPECT_EQ(gdi_span_memo_hits(memo), 0u);
        gdi_span_memo_next_drawing(memo);
        draw(dc, changed);
        EXPECT_EQ(gdi_span_memo_hits(memo), c.kept ? 1u : 0u);
        draw(fresh, changed);
        const std::vector<std::uint32_t> a = pixels(dc), b = pixels(fresh);
        std::size_t differ = 0, inked = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            differ += a[i] != b[i];
            inked += b[i] != 0x808080u;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(inked, 500u);
        gdi_set_span_memo(dc, nullptr);
        gdi_delete_span_memo(memo);
        gdi_delete_dc(dc);
        gdi_delete_dc(fresh);
    }
}

// Lines not met in a drawing are given back when the next one starts; a memo
// too small for a line keeps nothing of it and draws it whole.
TEST(GdiSpanMemo, KeepsOnlyTheDrawingBeforeWithinItsBytes) {
    const gdi_surface_desc desc{200, 160, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    gdi_span_memo* memo = gdi_create_span_memo(1 << 20);
    gdi_set_span_memo(dc, memo);
    Stroke a, b;
    b.points[0].y += 5;
    draw(dc, a);
    gdi_span_memo_next_drawing(memo);
    draw(dc, b);  // a is not met
    gdi_span_memo_next_drawing(memo);
    draw(dc, a);  // given back: drawn afresh
    EXPECT_EQ(gdi_span_memo_hits(memo), 0u);
    gdi_span_memo_next_drawing(memo);
    draw(dc, a);
    EXPECT_EQ(gdi_span_memo_hits(memo), 1u);
    gdi_set_span_memo(dc, nullptr);
    gdi_delete_span_memo(memo);

    gdi_span_memo* tiny = gdi_create_span_memo(64);
    gdi_set_span_memo(dc, tiny);
    draw(dc, a);
    gdi_span_memo_next_drawing(tiny);
    draw(dc, a);
    EXPECT_EQ(gdi_span_memo_hits(tiny), 0u);
    const std::vector<std::uint32_t> kept = pixels(dc);
    gdi_set_span_memo(dc, nullptr);
    gdi_delete_span_memo(tiny);
    draw(dc, a);
    EXPECT_EQ(pixels(dc), kept);
    gdi_delete_dc(dc);
}
