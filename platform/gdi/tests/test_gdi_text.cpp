// Fonts and text of the drawing-context facade: face, metrics and extents in
// logical units under two mappings, rendered labels checked by pixel probes
// (alignment, opaque background, rotation, clip, character sets), the current
// position, paths, the trace line and the life of a selected font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/dara_mem.h"
#include "base/tests/failing_new.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_gdi_text {

namespace {

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kBlack = gdi_rgb(0, 0, 0);
const gdi_color kRed = gdi_rgb(255, 0, 0);
const gdi_color kBlue = gdi_rgb(0, 0, 255);
const gdi_color kGreen = gdi_rgb(0, 255, 0);

// Liberation Sans Regular: 2048 units per em, usWinAscent 1854, usWinDescent 434, xAvgCharWidth 1187,
// sTypoAscender 1491, cap height 1409.
bool liberation_sans() {
    static const bool ok = [] {
        FntFaceInfo info;
        return fnt_resolve(u"Arial", 0, 0, FNT_ANSI_CHARSET, &info) == FNT_OK &&
               std::u16string(info.family) == u"Liberation Sans";
    }();
    return ok;
}

#define REQUIRE_LIBERATION() \
    if (!liberation_sans()) GTEST_SKIP() << "Liberation Sans is not installed"

FntLogFont logfont(const char16_t* face, int height, int escapement = 0, int char_set = FNT_ANSI_CHARSET) {
    FntLogFont lf;
    std::memset(&lf, 0, sizeof lf);
    lf.height = height;
    lf.escapement = escapement;
    lf.orientation = escapement;
    lf.char_set = static_cast<std::uint8_t>(char_set);
    for (std::size_t i = 0; face[i] && i + 1 < FNT_FACESIZE; ++i) lf.face_name[i] = face[i];
    return lf;
}

// The advances of a string by the fonts module itself, for a font of the same device size.
double module_width(const FntLogFont& lf, const std::u16string& s) {
    FntFont* f = nullptr;
    EXPECT_EQ(fnt_create(&lf, &f), FNT_OK);
    std::vector<double> adv(s.size());
    EXPECT_EQ(fnt_char_advances(f, s.data(), s.size(), adv.data()), FNT_OK);
    fnt_destroy(&f);
    double w = 0;
    for (double a : adv) w += a;
    return w;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);  // inclusive
    int count = 0;
};

// The box of the pixels of one colour.
Box ink_box(gdi_dc* dc, gdi_color color) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    Box b;
    const std::uint32_t want = (gdi_red(color) << 16) | (gdi_green(color) << 8) | gdi_blue(color);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((px[y * stride + x] & 0xFFFFFFu) == want) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
    return b;
}

std::vector<std::uint32_t> pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    return std::vector<std::uint32_t>(px, px + static_cast<std::size_t>(h) * stride);
}

class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = gdi_live_objects();
        dc = make(200, 200);
        ASSERT_NE(dc, nullptr);
    }
    void TearDown() override {
        gdi_delete_dc(dc);
        EXPECT_EQ(gdi_live_objects(), base);
    }
    static gdi_dc* make(int w, int h) {
        gdi_surface_desc d{w, h, 96, 96, 0, 0};
        gdi_dc* c = gdi_create_image_dc(&d);
        gdi_set_bk_mode(c, GDI_TRANSPARENT);
        return c;
    }
    // Selects a new font into `c` and deletes its handle at once: it lives while selected.
    static void use_font(gdi_dc* c, const FntLogFont& lf) {
        const gdi_obj f = gdi_create_font(&lf);
        ASSERT_NE(f, 0u);
        ASSERT_NE(gdi_select_object(c, f), 0u);
        gdi_delete_object(f);
    }
    static int extent(gdi_dc* c, const char16_t* s) {
        gdi_size sz{};
        EXPECT_EQ(gdi_get_text_extent(c, s, static_cast<int>(std::u16string(s).size()), nullptr, &sz), 1);
        return sz.cx;
    }
    gdi_dc* dc = nullptr;
    int base = 0;
};

TEST_F(TextTest, FaceMetricsAndExtentInPixels) {
    REQUIRE_LIBERATION();
    const FntLogFont lf = logfont(u"Arial", -100);
    use_font(dc, lf);
    char16_t face[32];
    EXPECT_EQ(gdi_get_text_face(dc, 32, face), 6);
    EXPECT_EQ(std::u16string(face), u"Arial");
    EXPECT_EQ(gdi_get_text_face(dc, 0, nullptr), 6);
    EXPECT_EQ(gdi_get_text_face(dc, 3, face), 3);  // cut to fit, terminated
    EXPECT_EQ(std::u16string(face), u"Ar");

    FntMetrics m{};
    ASSERT_EQ(gdi_get_text_metrics(dc, &m), 1);
    EXPECT_EQ(m.ascent, 91);  // 1854 / 20.48
    EXPECT_EQ(m.descent, 21);
    EXPECT_EQ(m.height, 112);
    EXPECT_EQ(m.internal_leading, 12);
    EXPECT_EQ(m.ave_char_width, 58);
    EXPECT_EQ(m.typo_ascent, 73);
    EXPECT_EQ(m.weight, 400);

    const std::u16string s = u"Hello, World";
    const int n = static_cast<int>(s.size());
    gdi_size sz{};
    ASSERT_EQ(gdi_get_text_extent(dc, s.data(), n, nullptr, &sz), 1);
    EXPECT_EQ(sz.cx, static_cast<int>(std::lround(module_width(lf, s))));
    EXPECT_EQ(sz.cy, 112);
    std::vector<int> w(s.size());
    ASSERT_EQ(gdi_get_char_widths(dc, s.data(), n, w.data()), 1);
    int sum = 0;
    for (int v : w) sum += v;
    EXPECT_EQ(sum, sz.cx);
    // Explicit advances decide the width; the character extra adds to the font's own.
    ASSERT_EQ(gdi_get_text_extent(dc, s.data(), n, std::vector<int>(s.size(), 7).data(), &sz), 1);
    EXPECT_EQ(sz.cx, 7 * n);
    EXPECT_EQ(gdi_set_text_character_extra(dc, 3), 0);
    EXPECT_EQ(extent(dc, s.c_str()), sum + 3 * n);
    std::vector<int> w3(s.size());
    ASSERT_EQ(gdi_get_char_widths(dc, s.data(), n, w3.data()), 1);
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(w3[i], w[i] + 3);
}

TEST_F(TextTest, MetricsAndExtentInAnisotropicMapping) {
    REQUIRE_LIBERATION();
    // One logical unit is 0.1 pixel across and 0.2 pixel down (y up): the height of -500 units is an
    // em of 100 pixels.
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 1000, 1000, nullptr);
    gdi_set_viewport_ext(dc, 100, -200, nullptr);
    use_font(dc, logfont(u"Helvetica", -500));
    FntMetrics m{};
    ASSERT_EQ(gdi_get_text_metrics(dc, &m), 1);
    EXPECT_EQ(m.height, 560);  // 112 pixels
    EXPECT_EQ(m.ascent, 455);
    EXPECT_EQ(m.descent, 105);
    EXPECT_EQ(m.ave_char_width, 580);  // 58 pixels
    EXPECT_EQ(m.em_height, 500);
    const std::u16string s = u"Hello";
    const double px = module_width(logfont(u"Helvetica", -100), s);
    gdi_size sz{};
    ASSERT_EQ(gdi_get_text_extent(dc, s.data(), 5, nullptr, &sz), 1);
    EXPECT_NEAR(sz.cx, px * 10, 1.0);
    EXPECT_EQ(sz.cy, 560);
    char16_t face[32];
    ASSERT_GT(gdi_get_text_face(dc, 32, face), 0);
    EXPECT_EQ(std::u16string(face), u"Helvetica");
}

// A label "HH" drawn with a 40-pixel em (cap height 27.5, ascent 36.2 pixels) at each alignment: its
// ink lies in the expected box and nowhere else.
TEST_F(TextTest, LabelInkStaysInItsBox) {
    REQUIRE_LIBERATION();
    struct Case {
        unsigned align;
        int x, y;
        int left, top, right, bottom;  // where the ink must lie (inclusive, a pixel of slack)
    };
    // "HH": advance w, cap top at baseline - 27.5; the H's side bearings keep ink inside [x, x + w).
    use_font(dc, logfont(u"Arial", -40));
    const int w = extent(dc, u"HH");
    ASSERT_GT(w, 40);
    const Case cases[] = {
        {GDI_TA_LEFT | GDI_TA_TOP, 20, 10, 20, 10 + 36 - 28, 20 + w, 10 + 37},
        {GDI_TA_RIGHT | GDI_TA_BASELINE, 180, 60, 180 - w, 60 - 28, 180, 60},
        {GDI_TA_CENTER | GDI_TA_BOTTOM, 100, 150, 100 - w / 2 - 1, 150 - 9 - 28, 100 + w / 2 + 1, 150 - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        gdi_dc* d = make(200, 200);
        use_font(d, logfont(u"Arial", -40));
        gdi_set_text_align(d, c.align);
        gdi_set_text_color(d, kRed);
        ASSERT_EQ(gdi_ext_text_out(d, c.x, c.y, 0, nullptr, u"HH", 2, nullptr), 1);
        const Box b = ink_box(d, kRed);
        ASSERT_GT(b.count, 100);
        EXPECT_GE(b.left, c.left - 1);
        EXPECT_LE(b.right, c.right + 1);
        EXPECT_GE(b.top, c.top - 1);
        EXPECT_LE(b.bottom, c.bottom + 1);
        // The H's full height is inked: the box is the cap height tall.
        EXPECT_NEAR(b.bottom - b.top + 1, 27.5, 1.5);
        // Only red and white: no antialiasing, nothing else drawn.
        EXPECT_EQ(ink_box(d, kWhite).count + b.count, 200 * 200);
        gdi_delete_dc(d);
    }
}

TEST_F(TextTest, OpaqueBackgroundBoxAndOptionRectangle) {
    REQUIRE_LIBERATION();
    use_font(dc, logfont(u"Arial", -40));
    const int w = extent(dc, u"HH");
    gdi_set_bk_mode(dc, GDI_OPAQUE);
    gdi_set_bk_color(dc, kBlue);
    gdi_set_text_color(dc, kRed);
    ASSERT_EQ(gdi_ext_text_out(dc, 20, 10, 0, nullptr, u"HH", 2, nullptr), 1);
    // The cell box: 46 pixels tall (37 + 9 rounded from 36.2 and 8.5), w across.
    FntMetrics m{};
    gdi_get_text_metrics(dc, &m);
    const Box blue = ink_box(dc, kBlue), red = ink_box(dc, kRed);
    EXPECT_EQ(blue.left, 20);
    EXPECT_EQ(blue.top, 10);
    EXPECT_EQ(blue.right, 20 + w - 1);
    EXPECT_NEAR(blue.bottom, 10 + m.height - 1, 1);
    EXPECT_EQ(blue.count + red.count, (blue.right - blue.left + 1) * (blue.bottom - blue.top + 1));
    EXPECT_GT(red.count, 100);

    // ETO_OPAQUE fills the rectangle; ETO_CLIPPED keeps the text inside it.
    gdi_dc* d = make(200, 100);
    use_font(d, logfont(u"Arial", -40));
    gdi_set_bk_color(d, kGreen);
    gdi_set_text_color(d, kRed);
    const gdi_rect r{10, 5, 50, 60};
    ASSERT_EQ(gdi_ext_text_out(d, 20, 10, GDI_ETO_OPAQUE | GDI_ETO_CLIPPED, &r, u"HHHH", 4, nullptr), 1);
    const Box g = ink_box(d, kGreen), t = ink_box(d, kRed);
    EXPECT_EQ(g.left, 10);
    EXPECT_EQ(g.top, 5);
    EXPECT_EQ(g.right, 49);
    EXPECT_EQ(g.bottom, 59);
    EXPECT_GT(t.count, 50);
    EXPECT_LE(t.right, 49);
    EXPECT_EQ(g.count + t.count, 40 * 55);
    gdi_delete_dc(d);
}

TEST_F(TextTest, TextReachesTheBitsOfASelectedSection) {
    REQUIRE_LIBERATION();
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    ASSERT_NE(mem, nullptr);
    const gdi_bitmap_info info{40, -30, 24, nullptr, 0};  // top-down
    void* bits = nullptr;
    const gdi_obj bmp = gdi_create_dib_section(mem, &info, &bits);
    ASSERT_NE(bmp, 0u);
    std::memset(bits, 0xFF, 40 * 3 * 30);
    const gdi_obj old = gdi_select_object(mem, bmp);
    use_font(mem, logfont(u"Arial", -24));
    gdi_set_bk_mode(mem, GDI_TRANSPARENT);
    ASSERT_EQ(gdi_ext_text_out(mem, 2, 2, 0, nullptr, u"H", 1, nullptr), 1);
    int dark = 0;
    const auto* b = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; i < 40 * 3 * 30; ++i) dark += b[i] == 0;
    EXPECT_GT(dark, 3 * 30);
    gdi_select_object(mem, old);
    gdi_delete_object(bmp);
    gdi_delete_dc(mem);
}

TEST_F(TextTest, ClipRegionLimitsText) {
    REQUIRE_LIBERATION();
    use_font(dc, logfont(u"Arial", -40));
    gdi_set_text_color(dc, kBlack);
    const gdi_obj clip = gdi_create_rect_rgn(0, 0, 35, 200);
    gdi_select_clip_rgn(dc, clip);
    gdi_delete_object(clip);
    ASSERT_EQ(gdi_ext_text_out(dc, 20, 10, 0, nullptr, u"HHHH", 4, nullptr), 1);
    const Box b = ink_box(dc, kBlack);
    EXPECT_GT(b.count, 20);
    EXPECT_LE(b.right, 34);
}

TEST_F(TextTest, RotatedTextRunsUpwards) {
    REQUIRE_LIBERATION();
    // 90 degrees: the base line runs up the screen, the glyphs' tops face left.
    use_font(dc, logfont(u"Arial", -40, 900));
    gdi_set_text_align(dc, GDI_TA_LEFT | GDI_TA_BASELINE);
    gdi_set_text_color(dc, kBlack);
    FntMetrics m{};
    gdi_get_text_metrics(dc, &m);
    gdi_size sz{};
    ASSERT_EQ(gdi_get_text_extent(dc, u"HHH", 3, nullptr, &sz), 1);
    ASSERT_EQ(gdi_ext_text_out(dc, 100, 180, 0, nullptr, u"HHH", 3, nullptr), 1);
    const Box b = ink_box(dc, kBlack);
    ASSERT_GT(b.count, 100);
    EXPECT_LE(b.right, 101);
    EXPECT_NEAR(b.right - b.left + 1, 27.5, 1.5);  // the cap height, across
    EXPECT_LE(b.bottom, 181);
    EXPECT_GE(b.top, 180 - sz.cx - 1);
    EXPECT_GT(b.bottom - b.top, 2 * (b.right - b.left));
}

TEST_F(TextTest, ByteStringsReadByTheFontCharacterSet) {
    REQUIRE_LIBERATION();
    struct Case {
        int char_set;
        char byte;
        char16_t wide;
    };
    const Case cases[] = {
        {FNT_ANSI_CHARSET, '\x80', u'\u20AC'},     // euro sign in 1252
        {FNT_GREEK_CHARSET, '\xC1', u'\u0391'},    // capital alpha in 1253
        {FNT_RUSSIAN_CHARSET, '\xC0', u'\u0410'},  // capital A in 1251
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.char_set);
        gdi_dc* a = make(80, 60);
        gdi_dc* w = make(80, 60);
        use_font(a, logfont(u"Arial", -40, 0, c.char_set));
        use_font(w, logfont(u"Arial", -40, 0, c.char_set));
        const int dx[1] = {30};
        ASSERT_EQ(gdi_ext_text_out_a(a, 10, 5, 0, nullptr, &c.byte, 1, dx), 1);
        ASSERT_EQ(gdi_ext_text_out(w, 10, 5, 0, nullptr, &c.wide, 1, dx), 1);
        EXPECT_GT(ink_box(a, kBlack).count, 50);
        EXPECT_EQ(pixels(a), pixels(w));
        gdi_delete_dc(a);
        gdi_delete_dc(w);
    }
    // A byte the code page leaves unassigned is not drawn as the euro.
    gdi_dc* a = make(80, 60);
    gdi_dc* w = make(80, 60);
    use_font(a, logfont(u"Arial", -40));
    use_font(w, logfont(u"Arial", -40));
    gdi_ext_text_out_a(a, 10, 5, 0, nullptr, "\x81", 1, nullptr);
    gdi_ext_text_out(w, 10, 5, 0, nullptr, u"\u20AC", 1, nullptr);
    EXPECT_NE(pixels(a), pixels(w));
    gdi_delete_dc(a);
    gdi_delete_dc(w);
}

TEST_F(TextTest, ExplicitAdvancesPlaceEachCharacter) {
    REQUIRE_LIBERATION();
    use_font(dc, logfont(u"Arial", -20));
    gdi_set_text_color(dc, kBlack);
    // "II" with 100 pixels between them: two narrow stems far apart.
    const int dx[2] = {100, 10};
    ASSERT_EQ(gdi_ext_text_out(dc, 20, 10, 0, nullptr, u"II", 2, dx), 1);
    const Box b = ink_box(dc, kBlack);
    EXPECT_GE(b.left, 20);
    EXPECT_LE(b.left, 24);
    EXPECT_GE(b.right, 120);
    EXPECT_LE(b.right, 126);
    int mid = 0;
    for (int x = 30; x < 115; ++x)
        for (int y = 0; y < 200; ++y) mid += gdi_get_pixel(dc, x, y) == kBlack;
    EXPECT_EQ(mid, 0);
}

TEST_F(TextTest, UpdateCurrentPositionByAlignment) {
    REQUIRE_LIBERATION();
    use_font(dc, logfont(u"Arial", -20));
    const int w = extent(dc, u"Hi");
    struct Case {
        unsigned align;
        int moved;
    };
    for (const Case& c : {Case{GDI_TA_LEFT, w}, Case{GDI_TA_RIGHT, -w}, Case{GDI_TA_CENTER, 0}}) {
        gdi_move_to(dc, 50, 60, nullptr);
        gdi_set_text_align(dc, c.align | GDI_TA_UPDATECP);
        // The point given is not used: the text starts at the current position.
        ASSERT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"Hi", 2, nullptr), 1);
        gdi_point old{};
        gdi_move_to(dc, 0, 0, &old);
        EXPECT_EQ(old.x, 50 + c.moved) << c.align;
        EXPECT_EQ(old.y, 60);
    }
    // Explicit advances move it by their sum.
    gdi_move_to(dc, 50, 60, nullptr);
    gdi_set_text_align(dc, GDI_TA_UPDATECP);
    const int dx[2] = {11, 12};
    gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"Hi", 2, dx);
    gdi_point old{};
    gdi_move_to(dc, 0, 0, &old);
    EXPECT_EQ(old.x, 73);
}

TEST_F(TextTest, TextInsidePathBracketBecomesOutlines) {
    REQUIRE_LIBERATION();
    use_font(dc, logfont(u"Arial", -40));
    gdi_set_text_color(dc, kBlack);
    ASSERT_EQ(gdi_begin_path(dc), 1);
    ASSERT_EQ(gdi_ext_text_out(dc, 20, 10, 0, nullptr, u"O", 1, nullptr), 1);
    ASSERT_EQ(gdi_end_path(dc), 1);
    EXPECT_EQ(ink_box(dc, kBlack).count, 0);
    const int n = gdi_get_path(dc, nullptr, nullptr, 0);
    ASSERT_GT(n, 8);
    std::vector<gdi_point> pts(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> types(static_cast<std::size_t>(n));
    ASSERT_EQ(gdi_get_path(dc, pts.data(), types.data(), n), n);
    // "O" has two contours, each closed.
    EXPECT_EQ(std::count(types.begin(), types.end(), GDI_PT_MOVETO), 2);
    EXPECT_EQ(
        std::count_if(types.begin(), types.end(), [](std::uint8_t t) { return t & GDI_PT_CLOSEFIGURE; }), 2);
    ASSERT_EQ(gdi_fill_path(dc), 1);  // the default brush is white; the fill succeeds
}

TEST_F(TextTest, SelectedFontOutlivesItsDeletion) {
    REQUIRE_LIBERATION();
    const int before = gdi_live_objects();
    const FntLogFont lf = logfont(u"Arial", -30);
    const gdi_obj f = gdi_create_font(&lf);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(gdi_object_type(f), GDI_OBJ_FONT);
    const gdi_obj stock = gdi_select_object(dc, f);
    ASSERT_NE(stock, 0u);
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_FONT), f);
    ASSERT_EQ(gdi_save_dc(dc), 1);  // the saved state holds it too
    EXPECT_EQ(gdi_delete_object(f), 1);
    EXPECT_EQ(gdi_object_type(f), 0);           // the handle is gone ...
    EXPECT_EQ(gdi_select_object(dc, f), 0u);    // ... and no longer selects
    EXPECT_EQ(gdi_live_objects(), before + 1);  // ... but the font lives while selected
    gdi_set_text_color(dc, kBlack);
    ASSERT_EQ(gdi_ext_text_out(dc, 10, 10, 0, nullptr, u"H", 1, nullptr), 1);
    FntMetrics m{};
    ASSERT_EQ(gdi_get_text_metrics(dc, &m), 1);
    EXPECT_EQ(m.em_height, 30);
    // Selecting the stock font back leaves it held by the saved state; restoring lets go of it.
    EXPECT_EQ(gdi_select_object(dc, stock), f);
    EXPECT_EQ(gdi_live_objects(), before + 1);
    ASSERT_EQ(gdi_restore_dc(dc, -1), 1);
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_FONT), f);
    EXPECT_EQ(gdi_select_object(dc, stock), f);
    EXPECT_EQ(gdi_live_objects(), before);
    // The stock font draws with the default face.
    EXPECT_EQ(gdi_ext_text_out(dc, 10, 50, 0, nullptr, u"H", 1, nullptr), 1);
    ASSERT_EQ(gdi_get_text_metrics(dc, &m), 1);
    EXPECT_EQ(m.height, 16);
}

// Extreme positions, sizes, advances and mappings finish without harm; the surface stays whole.
TEST_F(TextTest, ExtremeValuesAreHarmless) {
    struct Case {
        int height, escapement, x, y, dx;
    };
    const Case cases[] = {
        {-2147483647 - 1, 0, 10, 10, 0},      {2147483647, 450, 0, 0, 0},
        {-40, 0, 2147483647, -2147483647, 0}, {-40, 3600 * 5, 100, 100, 0},
        {-40, -900, 100, 100, 2147483647},    {-40, 0, 100, 100, -2147483647},
    };
    for (const Case& c : cases) {
        gdi_dc* d = make(64, 64);
        use_font(d, logfont(u"Arial", c.height, c.escapement));
        const int dx[3] = {c.dx, c.dx, c.dx};
        gdi_set_bk_mode(d, GDI_OPAQUE);
        const gdi_rect r{-2147483647, -2147483647, 2147483647, 2147483647};
        const char16_t text[3] = {u'W', 0xD83D, 0xDE00};  // a surrogate pair too
        gdi_ext_text_out(d, c.x, c.y, GDI_ETO_CLIPPED, &r, text, 3, c.dx ? dx : nullptr);
        gdi_size sz{};
        gdi_get_text_extent(d, u"WWW", 3, c.dx ? dx : nullptr, &sz);
        gdi_delete_dc(d);
    }
    // A mapping that makes one logical unit a million pixels.
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 1, 1, nullptr);
    gdi_set_viewport_ext(dc, 1000000, 1000000, nullptr);
    use_font(dc, logfont(u"Arial", -2000));
    FntMetrics m{};
    EXPECT_EQ(gdi_get_text_metrics(dc, &m), 1);
    EXPECT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"M", 1, nullptr), 1);
}

TEST_F(TextTest, RecordingContextTracesOneLine) {
    gdi_surface_desc d{100, 100, 96, 96, 0, 0};
    gdi_dc* rec = gdi_create_recording_dc(&d);
    ASSERT_NE(rec, nullptr);
    gdi_trace_clear();
    gdi_trace_enable(true);
    const int dx[2] = {5, 6};
    const gdi_rect r{1, 2, 3, 4};
    EXPECT_EQ(gdi_ext_text_out(rec, 7, 8, GDI_ETO_OPAQUE, &r, u"A\u20AC", 2, dx), 1);
    EXPECT_EQ(gdi_ext_text_out_a(rec, 7, 8, 0, nullptr, "a\x80", 2, nullptr), 1);
    gdi_trace_enable(false);
    const auto lines = gdi_trace_lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string id = "dc" + std::to_string(gdi_dc_id(rec));
    EXPECT_EQ(lines[0], "ext_text_out " + id + " 7 8 opts=2 rect=(1,2,3,4) \"A\\u20AC\" dx=5,6 -> 1");
    EXPECT_EQ(lines[1], "ext_text_out_a " + id + " 7 8 opts=0 rect=null \"a\\x80\" dx=null -> 1");
    gdi_trace_clear();
    gdi_delete_dc(rec);
}

TEST_F(TextTest, RefusedArguments) {
    const FntLogFont lf = logfont(u"Arial", -20);
    EXPECT_EQ(gdi_create_font(nullptr), 0u);
    EXPECT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, nullptr, 3, nullptr), 0);
    EXPECT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"x", -1, nullptr), 0);
    EXPECT_EQ(gdi_ext_text_out(nullptr, 0, 0, 0, nullptr, u"x", 1, nullptr), 0);
    EXPECT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"x", GDI_MAX_TEXT + 1, nullptr), 0);
    EXPECT_EQ(gdi_get_text_extent(dc, u"x", 1, nullptr, nullptr), 0);
    EXPECT_EQ(gdi_get_text_metrics(dc, nullptr), 0);
    EXPECT_EQ(gdi_get_text_face(dc, 0, reinterpret_cast<char16_t*>(1)), 0);
    // An empty string draws nothing and succeeds.
    EXPECT_EQ(gdi_ext_text_out(dc, 0, 0, 0, nullptr, u"", 0, nullptr), 1);
    EXPECT_EQ(ink_box(dc, kWhite).count, 200 * 200);
    // A face name filling the whole array is read up to its end.
    FntLogFont full = lf;
    for (char16_t& c : full.face_name) c = u'A';
    const gdi_obj f = gdi_create_font(&full);
    ASSERT_NE(f, 0u);
    gdi_select_object(dc, f);
    gdi_delete_object(f);
    EXPECT_GT(gdi_get_text_face(dc, 0, nullptr), 0);
}

}  // namespace

// The raster backend paints glyphs from masks kept per font outline, glyph and
// the origin's fraction of a pixel; the pixels must be those of the run's
// whole outline filled at once, whether the masks are made, found again, or
// used at other whole-pixel positions, turned, stretched and clipped. Glyphs
// turned by other than a quarter are drawn from their own flattened outlines
// turned: the same glyphs in the same places, the rim of their strokes apart
// (a pixel whose centre lies within a tenth of a pixel of the outline).
TEST(TextGlyphMasks, SamePixelsAsTheWholeOutline) {
    REQUIRE_LIBERATION();
    struct Case {
        const char16_t* face;
        int height, escapement, orientation;
        double scale_x, turn;  // world transform: stretch across, then a turn in degrees
        bool opaque, underline, rect_clip;
        bool turned;  // glyphs turned by other than a quarter (on a surface clip of one rectangle)
    };
    const Case cases[] = {
        {u"Arial", -13, 0, 0, 1.0, 0, false, false, false, false},
        {u"Arial", -17, 300, 300, 1.0, 0, false, false, false, true},
        {u"Times New Roman", -24, 1200, 1200, 1.0, 0, true, false, false, true},
        {u"Courier New", -11, 0, 0, 1.37, 33.3, false, false, true, false},  // a turned clip: the outline
        {u"Arial", -9, 2700, 0, 0.81, 0, false, false, false, false},
        {u"Arial", -15, 0, 0, 1.0, 0, false, true, false, false},  // underlined: through the outline
        {u"Arial", -40, 450, 450, 1.0, 0, false, false, true, true},
        {u"Arial", -90, 3300, 3300, 1.0, 0, false, false, false, true},  // glyphs cut by every side
    };
    const char16_t* text = u"Inspect valve, fig. 4 (W_{ijk}) @ 1.25 m";
    const int n = static_cast<int>(std::u16string(text).size());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << " escapement " << c.escapement);
        std::vector<std::uint32_t> want, got;
        for (int masks = 0; masks < 2; ++masks) {
            gdi_impl::set_glyph_masks_enabled(masks == 1);
            gdi_impl::clear_glyph_masks();
            gdi_surface_desc d{300, 240, 96, 96, 0, 0};
            gdi_dc* dc = gdi_create_image_dc(&d);
            gdi_set_bk_mode(dc, c.opaque ? GDI_OPAQUE : GDI_TRANSPARENT);
            gdi_set_bk_color(dc, kGreen);
            gdi_set_text_color(dc, kBlack);
            FntLogFont lf = logfont(c.face, c.height, c.escapement);
            lf.orientation = c.orientation;
            lf.underline = c.underline ? 1 : 0;
            const gdi_obj f = gdi_create_font(&lf);
            gdi_select_object(dc, f);
            gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
            // Three places a step of a fraction of a pixel apart, the last partly off the surface,
            // and the first again: made, then found at other whole pixels and at the same; then a
            // line that starts off the surface on the left and runs across it.
            const double ox[5] = {20.25, 47.6, 230.3, 20.25, -170.45},
                         oy[5] = {60.5, 131.13, 225.7, 60.5, 98.3};
            for (int k = 0; k < 5; ++k) {
                const double a = c.turn * 3.14159265358979 / 180;
                const gdi_xform xf{static_cast<float>(c.scale_x * std::cos(a)),
                                   static_cast<float>(std::sin(a)),
                                   static_cast<float>(-c.scale_x * std::sin(a)),
                                   static_cast<float>(std::cos(a)),
                                   static_cast<float>(ox[k]),
                                   static_cast<float>(oy[k])};
                gdi_set_world_transform(dc, &xf);
                const gdi_rect clip{-5, -3, 180, 20};
                ASSERT_EQ(gdi_ext_text_out(dc, 0, 0, c.rect_clip ? GDI_ETO_CLIPPED : 0u,
                                           c.rect_clip ? &clip : nullptr, text, n, nullptr),
                          1);
            }
            (masks ? got : want) = pixels(dc);
            gdi_delete_dc(dc);
            gdi_delete_object(f);
        }
        gdi_impl::set_glyph_masks_enabled(true);
        ASSERT_EQ(got.size(), want.size());
        std::size_t differ = 0, inside = 0, ink = 0;
        const std::size_t w = 300;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ink += (want[i] & 0xFFFFFFu) == 0;
            if (want[i] == got[i]) continue;
            ++differ;
            // A pixel off the rim: its four neighbours the same as it in the whole outline's pixels.
            const std::size_t x = i % w;
            const bool rim = (x > 0 && want[i - 1] != want[i]) || (x + 1 < w && want[i + 1] != want[i]) ||
                             (i >= w && want[i - w] != want[i]) ||
                             (i + w < want.size() && want[i + w] != want[i]);
            inside += !rim;
        }
        EXPECT_GT(ink, 200u);
        if (c.turned) {
            EXPECT_EQ(inside, 0u);
            EXPECT_LE(differ, ink / 30) << "ink " << ink;
        } else {
            EXPECT_EQ(differ, 0u);
        }
    }
}

// A text turned by other than a quarter draws the same pixels the first time
// (from its glyphs' outlines) and when drawn again (from the masks made then),
// and again under a clip the part of them inside it.
TEST(TextGlyphMasks, ATurnedTextDrawsTheSameAgain) {
    REQUIRE_LIBERATION();
    const char16_t* text = u"Formation top 2215 m, gamma ray 85 API";
    const int n = static_cast<int>(std::u16string(text).size());
    for (const int angle : {150, 1370, 2290, 3555}) {
        SCOPED_TRACE(::testing::Message() << "escapement " << angle);
        gdi_impl::clear_glyph_masks();
        std::vector<std::uint32_t> drawn[4];
        const gdi_rect clip{110, 110, 210, 210};  // the start of the text, whatever its angle
        for (auto& pixels_of : drawn) {
            gdi_surface_desc d{320, 320, 96, 96, 0, 0};
            gdi_dc* dc = gdi_create_image_dc(&d);
            if (&pixels_of == &drawn[3]) {
                const gdi_obj r = gdi_create_rect_rgn(clip.left, clip.top, clip.right, clip.bottom);
                gdi_select_clip_rgn(dc, r);
                gdi_delete_object(r);
            }
            gdi_set_bk_mode(dc, GDI_TRANSPARENT);
            gdi_set_text_color(dc, kBlack);
            FntLogFont lf = logfont(u"Arial", -19, angle);
            lf.orientation = angle;
            const gdi_obj f = gdi_create_font(&lf);
            gdi_select_object(dc, f);
            ASSERT_EQ(gdi_ext_text_out(dc, 160, 160, 0, nullptr, text, n, nullptr), 1);
            pixels_of = pixels(dc);
            gdi_delete_dc(dc);
            gdi_delete_object(f);
        }
        std::size_t ink = 0;
        for (std::uint32_t v : drawn[0]) ink += (v & 0xFFFFFFu) == 0;
        EXPECT_GT(ink, 300u);
        EXPECT_TRUE(drawn[0] == drawn[1]);
        EXPECT_TRUE(drawn[0] == drawn[2]);
        std::size_t wrong = 0, inked = 0;
        for (std::size_t i = 0; i < drawn[3].size(); ++i) {
            const int x = static_cast<int>(i % 320), y = static_cast<int>(i / 320);
            const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
            wrong += drawn[3][i] != (inside ? drawn[0][i] : 0xFFFFFFFFu);
            inked += inside && (drawn[0][i] & 0xFFFFFFu) == 0;
        }
        EXPECT_GT(inked, 50u);
        EXPECT_LT(inked, ink);
        EXPECT_EQ(wrong, 0u);
    }
}

// The masks and outlines kept for turned texts hold none of the tracked
// allocator's blocks once a drawing is done: the interpreter's memory count and
// the fuzz targets' check of it come back to where they were.
TEST(TextGlyphMasks, ATurnedTextLeavesNoTrackedBlocks) {
    REQUIRE_LIBERATION();
    gdi_impl::clear_glyph_masks();
    const std::size_t before = Dara_mem_stats().live_blocks;
    for (const int angle : {0, 450, 1370}) {  // unturned, then two turned fonts
        SCOPED_TRACE(::testing::Message() << "escapement " << angle);
        gdi_surface_desc d{200, 200, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        FntLogFont lf = logfont(u"Arial", -19, angle);
        lf.orientation = angle;
        const gdi_obj f = gdi_create_font(&lf);
        gdi_select_object(dc, f);
        for (int again = 0; again < 2; ++again)  // from the outlines, then from the masks
            ASSERT_EQ(gdi_ext_text_out(dc, 100, 100, 0, nullptr, u"Gamma ray", 9, nullptr), 1);
        gdi_delete_dc(dc);
        gdi_delete_object(f);
        EXPECT_EQ(Dara_mem_stats().live_blocks, before);
    }
}

// An image context puts off the painting of turned texts met for the first
// time and of solid thin lines, and paints what it holds in bands of rows on
// several threads: the pixels are those of painting each at once, whatever the
// number of threads. Turned texts of many sizes and colours, each in a frame
// of another colour, overlapping; fills between them and a clip in the middle
// of the drawing (both paint at once, after what was put off); the first
// texts drawn again (their masks kept: painted at once); more glyphs than a
// queue holds before it is painted; the number of threads changed halfway, as
// the machine's load changes it (none from then on: what was put off is
// painted before the next text).
TEST(TextGlyphMasks, PaintingPutOffGivesThePixelsOfPaintingAtOnce) {
    REQUIRE_LIBERATION();
    constexpr int kTexts = 2000;  // about 50,000 glyphs, most of them on the surface
    using HeldHelpers = gdi_impl::HeldPaintHelpers;
    // With `held`, `live` gets the helper threads alive (none run) when the drawing ends.
    const auto draw = [](int threads, int later, HeldHelpers* held = nullptr, int* live = nullptr) {
        gdi_impl::set_paint_threads(threads);
        gdi_impl::clear_glyph_masks();
        gdi_surface_desc d{640, 480, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        gdi_set_bk_mode(dc, GDI_TRANSPARENT);
        const gdi_obj hollow = gdi_create_hollow_brush();
        const gdi_obj old_brush = gdi_select_object(dc, hollow);
        std::uint32_t seed = 12345;
        const auto next = [&seed](int n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
        };
        const char16_t* words[3] = {u"Formation top 2215 m, gamma ray 85 API", u"Inspect valve 12",
                                    u"W_{ijk} @ 1.25 m"};
        for (int i = 0; i < kTexts; ++i) {
            if (i == kTexts * 3 / 4) {
                const gdi_obj r = gdi_create_rect_rgn(40, 30, 600, 420);
                gdi_select_clip_rgn(dc, r);
                gdi_delete_object(r);
            }
            if (i > kTexts * 2 / 3 && i % 97 == 50) {
                const gdi_rect box{next(600) - 20, next(440) - 20, next(600) + 60, next(440) + 60};
                const gdi_obj b = gdi_create_solid_brush(gdi_rgb(next(256), 200, next(256)));
                gdi_fill_rect(dc, &box, b);
                gdi_delete_object(b);
            }
            const int x = next(700) - 30, y = next(540) - 30;
            const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(next(256), 0, next(256)));
            const gdi_obj old_pen = gdi_select_object(dc, pen);
            const gdi_point frame[4] = {{x, y},
                                        {x + next(300), y + next(200) - 100},
                                        {x + next(200), y + 150},
                                        {x - 40, y + next(90)}};
            gdi_polygon(dc, frame, 4);
            gdi_select_object(dc, old_pen);
            gdi_delete_object(pen);
            // The first ten texts again at the end: their masks are kept by then.
            const int k = i < kTexts - 10 ? i : i - (kTexts - 10);
            FntLogFont lf = logfont(u"Arial", -(12 + (k * 7) % 30), (k * 1237) % 3600);
            lf.orientation = lf.escapement;
            const gdi_obj f = gdi_create_font(&lf);
            const gdi_obj old_font = gdi_select_object(dc, f);
            gdi_set_text_color(dc, gdi_rgb((k * 40) % 256, (k * 90) % 256, 0));
            const std::u16string text = std::u16string(words[k % 3]) + u" " + words[(k + 1) % 3];
            if (i == kTexts / 2) gdi_impl::set_paint_threads(later);  // between a frame and its text
            gdi_ext_text_out(dc, i < kTexts - 10 ? x : 100 + k * 40, i < kTexts - 10 ? y : 200 + k * 10, 0,
                             nullptr, text.data(), static_cast<int>(text.size()), nullptr);
            gdi_select_object(dc, old_font);
            gdi_delete_object(f);
        }
        gdi_select_object(dc, old_brush);
        gdi_delete_object(hollow);
        std::vector<std::uint32_t> px = pixels(dc);
        if (live) *live = gdi_impl::live_paint_helpers();
        if (held) held->release();  // the context's deletion joins its helpers
        gdi_delete_dc(dc);
        return px;
    };
    const std::vector<std::uint32_t> at_once = draw(0, 0);
    std::size_t ink = 0;
    for (std::uint32_t v : at_once) ink += (v & 0xFFFFFFu) != 0xFFFFFFu;
    EXPECT_GT(ink, at_once.size() / 4);
    // Bands of a batch: one a thread, a few, and as many as rows of 16 allow.
    for (const auto& [threads, later, bands] : {std::tuple{1, 1, 8},
                                                {2, 2, 8},
                                                {4, 4, 8},
                                                {7, 7, 8},
                                                {4, 0, 8},
                                                {0, 4, 8},
                                                {4, 1, 8},
                                                {4, 4, 1},
                                                {3, 3, 64},
                                                {2, 7, 3}}) {
        SCOPED_TRACE(::testing::Message()
                     << threads << " threads, then " << later << ", " << bands << " bands a thread");
        gdi_impl::set_paint_bands_per_thread(bands);
        const std::vector<std::uint32_t> put_off = draw(threads, later);
        ASSERT_EQ(put_off.size(), at_once.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < at_once.size(); ++i) differ += put_off[i] != at_once[i];
        EXPECT_EQ(differ, 0u);
    }
    gdi_impl::set_paint_bands_per_thread(0);
    // Helpers the scheduler has not run yet are not waited for: the drawing
    // thread paints their bands and ends every batch alone (else this hangs);
    // no more helpers are started while a few are unfinished (the drawing
    // makes many batches); the context's deletion ends the helpers.
    int live = -1;
    std::vector<std::uint32_t> alone;
    {
        HeldHelpers held;
        alone = draw(4, 4, &held, &live);
    }
    EXPECT_GT(live, 0);
    EXPECT_LE(live, 8);
    EXPECT_EQ(gdi_impl::live_paint_helpers(), 0);
    ASSERT_EQ(alone.size(), at_once.size());
    EXPECT_TRUE(alone == at_once);
    gdi_impl::set_paint_threads(-1);
}

// An allocation that fails while a turned text's masks are made (the text
// may then lack glyphs) leaves nothing behind for the next turned text
// scanned on the thread: drawn clipped into another context, it gets the
// pixels it gets alone, and none outside its clip.
TEST(TextGlyphMasks, ATextAfterMasksRanOutOfMemoryGetsItsOwnPixels) {
    REQUIRE_LIBERATION();
    gdi_impl::set_paint_threads(0);
    const char16_t* text = u"Wg@%&8 jQ#m";
    const int n = static_cast<int>(std::u16string(text).size());
    const auto turned = [&](gdi_dc* dc, int height, int escapement, int x, int y) {
        FntLogFont lf = logfont(u"Arial", height, escapement);
        lf.orientation = lf.escapement;
        const gdi_obj f = gdi_create_font(&lf);
        const gdi_obj old_font = gdi_select_object(dc, f);
        gdi_ext_text_out(dc, x, y, 0, nullptr, text, n, nullptr);
        gdi_select_object(dc, old_font);
        gdi_delete_object(f);
    };
    const gdi_surface_desc d{320, 300, 96, 96, 0, 0};
    const auto clipped = [&] {
        gdi_dc* dc = gdi_create_image_dc(&d);
        gdi_set_bk_mode(dc, GDI_TRANSPARENT);
        const gdi_obj r = gdi_create_rect_rgn(150, 60, 175, 220);
        gdi_select_clip_rgn(dc, r);
        gdi_delete_object(r);
        turned(dc, -31, 3300, 60, 100);
        std::vector<std::uint32_t> px = pixels(dc);
        gdi_delete_dc(dc);
        return px;
    };
    gdi_impl::clear_glyph_masks();
    const std::vector<std::uint32_t> alone = clipped();
    std::size_t ink = 0;
    for (std::uint32_t v : alone) ink += v != 0xFFFFFFFFu;
    ASSERT_GT(ink, 100u);
    int failed = 0;
    for (long after = 0; after < 600; after += 3) {
        SCOPED_TRACE(::testing::Message() << "an allocation failed after " << after);
        gdi_impl::clear_glyph_masks();
        gdi_dc* dc = gdi_create_image_dc(&d);
        gdi_set_bk_mode(dc, GDI_TRANSPARENT);
        turned(dc, -37, 1333, 20, 200);  // from its outlines
        try {
            set_new_fails_after(after);
            turned(dc, -37, 1333, 20, 200);  // again: its masks are made
        } catch (const std::bad_alloc&) {
        }
        failed += set_new_fails_after(-1) < 0 ? 1 : 0;
        gdi_delete_dc(dc);
        ASSERT_TRUE(clipped() == alone);
    }
    EXPECT_GT(failed, 20);
}

// A turned glyph's points are turned four at a time (where the processor has
// AVX2) or two at a time, and a small glyph's crossings go straight into
// fixed lists per row: the pixels are those of the plain scan conversion
// (points one at a time, the general lists), for glyphs of many sizes
// (the largest past the small way's rows), angles and fractions of a pixel,
// whole, cut by the surface's sides and by a clip, the first time (from their
// outlines, painted at once or put off) and drawn again (from masks).
TEST(TextGlyphMasks, SmallGlyphsGetThePixelsOfTheGeneralScan) {
    REQUIRE_LIBERATION();
    const auto draw = [](bool small, int threads, bool by_four) {
        gdi_impl::set_small_glyph_scan(small);
        gdi_impl::set_glyph_turn_by_four(by_four);
        gdi_impl::set_paint_threads(threads);
        gdi_impl::clear_glyph_masks();
        gdi_surface_desc d{400, 300, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        gdi_set_bk_mode(dc, GDI_TRANSPARENT);
        const char16_t* faces[3] = {u"Arial", u"Times New Roman", u"Courier New"};
        const char16_t* text = u"Wg@%&8 jQ#m";
        const int n = static_cast<int>(std::u16string(text).size());
        for (int i = 0; i < 240; ++i) {
            if (i == 160) {
                const gdi_obj r = gdi_create_rect_rgn(57, 41, 333, 259);
                gdi_select_clip_rgn(dc, r);
                gdi_delete_object(r);
            }
            const int k = i % 200;  // the first forty again at the end
            FntLogFont lf = logfont(faces[k % 3], -(5 + (k * 13) % 80), 7 + (k * 1237) % 3593);
            lf.orientation = lf.escapement;
            lf.weight = k % 4 == 0 ? 700 : 400;
            const gdi_obj f = gdi_create_font(&lf);
            const gdi_obj old_font = gdi_select_object(dc, f);
            gdi_set_text_color(dc, gdi_rgb((k * 40) % 256, (k * 90) % 256, 0));
            gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
            // Origins a fraction of a pixel apart, some partly off the surface.
            const gdi_xform xf{1,
                               0,
                               0,
                               1,
                               static_cast<float>((k * 37) % 460 - 30 + 0.13 * (k % 7)),
                               static_cast<float>((k * 53) % 360 - 30 + 0.29 * (k % 5))};
            gdi_set_world_transform(dc, &xf);
            gdi_ext_text_out(dc, 0, 0, 0, nullptr, text, n, nullptr);
            gdi_select_object(dc, old_font);
            gdi_delete_object(f);
        }
        std::vector<std::uint32_t> px = pixels(dc);
        gdi_delete_dc(dc);
        return px;
    };
    for (const auto& [threads, by_four] : {std::pair{0, true}, {3, true}, {0, false}}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, four points at a time: " << by_four);
        const std::vector<std::uint32_t> general = draw(false, threads, by_four);
        const std::vector<std::uint32_t> small = draw(true, threads, by_four);
        std::size_t ink = 0, differ = 0;
        for (std::size_t i = 0; i < general.size(); ++i) {
            ink += general[i] != 0xFFFFFFFFu;
            differ += small[i] != general[i];
        }
        EXPECT_GT(ink, general.size() / 8);
        EXPECT_EQ(differ, 0u);
    }
    gdi_impl::set_small_glyph_scan(true);
    gdi_impl::set_glyph_turn_by_four(true);
    gdi_impl::set_paint_threads(-1);
}

}  // namespace test_gdi_text
