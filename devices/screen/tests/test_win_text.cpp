// Text on the screen device: metafile font names, character sets, the text
// extent box of a known font, the text mode decision, and labels drawn into a
// raster context checked by pixel probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "devices/screen/tests/win_fixture.h"
#include "devices/screen/win_text.h"
#include "interpreter/manager/dara_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

using namespace wintest;

// ---- font names ----

struct NameCase {
    const char16_t* name;
    const char16_t* face;
    int weight;
    int italic;
};

class WinFontName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WinFontName, Parses) {
    const NameCase& c = GetParam();
    char16_t face[WIN_FACESIZE];
    int weight = -1, italic = -1;
    ASSERT_EQ(win_parse_font_name(c.name, face, &weight, &italic), 0);
    EXPECT_EQ(std::u16string(face), std::u16string(c.face));
    EXPECT_EQ(weight, c.weight);
    EXPECT_EQ(italic, c.italic);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinFontName,
    ::testing::Values(NameCase{u"Helvetica-BoldOblique", u"Arial", 700, 1},
                      NameCase{u"Helvetica", u"Arial", 0, 0},
                      NameCase{u"Times-Roman", u"Times New Roman", 0, 0},
                      NameCase{u"Times-BoldItalic", u"Times New Roman", 700, 1},
                      NameCase{u"Courier", u"Courier New", 0, 0},
                      NameCase{u"Courier-Oblique", u"Courier New", 0, 1},
                      NameCase{u"NBS HERSHEY:SIMPLEX_ROMAN", u"Hershey Simplex Roman", 0, 0},
                      NameCase{u"Hershey:Cartographic_Greek", u"cartographic greek", 0, 0},
                      NameCase{u"Foo Sans_Light", u"foo sans", 300, 0},
                      NameCase{u"Foo-ExtraBold", u"foo", 800, 0}, NameCase{u"Foo SemiBold", u"foo", 600, 0},
                      NameCase{u"Foo UltraBold Italic", u"foo", 800, 1}, NameCase{u"bold", u"bold", 0, 0},
                      NameCase{u"Italic", u"italic", 0, 0}, NameCase{u"Vendor:Symbol", u"Symbol", 0, 0},
                      NameCase{u"PIP Mono Sans Serif", u"Ocr B", 0, 0}, NameCase{u"", u"", 0, 0}));

struct CharsetCase {
    int type;
    const char16_t* designation;
    int char_set;
};

TEST(WinCharset, Table) {
    const CharsetCase cases[] = {{0, u"B", 0}, {0, u"/0", 161},    {0, u"/S", 2},   {0, u"*", 2},
                                 {0, u"&", 2}, {0, u"/1", 204},    {1, u"A", 0},    {1, u"B", 1},
                                 {0, u"A", 1}, {4, u"\x1b%/I", 1}, {0, nullptr, 1}, {-1, u"B", 1}};
    for (const CharsetCase& c : cases)
        EXPECT_EQ(win_charset(c.type, c.designation), c.char_set) << c.type << " " << (c.designation ? 1 : 0);
}

TEST(WinCharset, CompleteCodeDrawsWideCharacters) {
    dara_text_attr a{};
    a.font = 1;
    a.font_entry = u"Times-Bold";
    a.charset_type = 4;
    a.charset_designation = u"\x1b%/I";
    char16_t face[WIN_FACESIZE];
    int weight, italic, set;
    EXPECT_EQ(win_font_face(&a, face, &weight, &italic, &set), 1);
    EXPECT_EQ(std::u16string(face), u"Times New Roman");
    EXPECT_EQ(weight, 700);
    a.charset_type = 0;
    a.charset_designation = u"/0";
    a.font_entry = nullptr;
    EXPECT_EQ(win_font_face(&a, face, &weight, &italic, &set), 0);
    EXPECT_EQ(std::u16string(face), u"Arial");
    EXPECT_EQ(set, 161);
}

// ---- text records ----

dara_text_attr text_attr(float height, std::uint32_t colour = kBlackPacked) {
    dara_text_attr a{};
    a.h.transparency = 1;
    a.h.drawing_mode = 3;
    a.font = 1;
    a.font_entry = u"Helvetica";
    a.expansion = 1;
    a.up[0] = 0, a.up[1] = 1024;
    a.base[0] = 1024, a.base[1] = 0;
    a.height = height;
    a.colour = colour;
    a.aux_colour = 0xFFFFFF00u;
    a.charset_type = -1;
    return a;
}

struct TextRecord {
    std::u16string text;
    dara_text_record r{};
    TextRecord(const std::u16string& s, float x, float y) : text(s) {
        r.string = text.data();
        r.count = static_cast<int>(text.size());
        r.x = x;
        r.y = y;
        r.final_flag = 1;
    }
};

class WinTextRaster : public ::testing::Test {
protected:
    static constexpr int W = 400, H = 200;
    void SetUp() override {
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        base = gdi_live_objects();
        ASSERT_EQ(dev.open(dc, W, H), 0);
        hook_calls().clear();
    }
    void TearDown() override {
        dev.close();
        EXPECT_EQ(gdi_live_objects(), base);
        gdi_delete_dc(dc);
    }
    // Dark pixels, in the interpreter's coordinates (y up).
    int ink(const std::function<bool(int, int)>& where) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const gdi_color c = gdi_get_pixel(dc, x, y);
                if (gdi_red(c) < 128 && where(x, H - 1 - y)) ++n;
            }
        return n;
    }
    int draw(dara_text_attr& a, TextRecord& t) {
        const int st = win_text_extent(dev.s, &a, &t.r);
        if (st != 0) return st;
        return win_text(dev.s, &a, &t.r);
    }
    gdi_dc* dc = nullptr;
    int base = 0;
    Device dev;
};

// Liberation Sans stands in for "Arial": its em of 100 pixels has a
// typographic ascent of 73, a descent of 21 and a cell of 112 pixels, and
// "Hello" is 228 pixels wide.
TEST_F(WinTextRaster, ExtentBoxOfAKnownFont) {
    dara_text_attr a = text_attr(73);
    TextRecord t(u"Hello", 0, 0);
    ASSERT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    ASSERT_NE(t.r.extent_box, nullptr);
    const float(*b)[2] = t.r.extent_box;
    EXPECT_EQ(win_current_text_mode(dev.s), WIN_TEXT_GDI);
    const float want_y[5] = {0, 21, 21 + 36.5f, 21 + 73, 112};
    for (int row = 0; row < 5; row++) {
        EXPECT_NEAR(b[3 * row][0], 0, 1e-3) << row;
        EXPECT_NEAR(b[3 * row][1], want_y[row], 1e-3) << row;
        EXPECT_NEAR(b[3 * row + 1][0], 114, 1.01) << row;
        EXPECT_NEAR(b[3 * row + 2][0], 228, 1.01) << row;
        EXPECT_NEAR(b[3 * row + 2][1], want_y[row], 1e-3) << row;
    }
    for (int k = 15; k < 18; k++) EXPECT_EQ(b[k][0], 0);
    // Spacing 0.5 makes it half as wide again; twice the height doubles all.
    const float w = b[2][0];
    a.spacing = 0.5f;
    ASSERT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    EXPECT_NEAR(t.r.extent_box[2][0], 1.5f * w, 1e-3);
    a.spacing = 0;
    a.height = 146;
    ASSERT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    EXPECT_NEAR(t.r.extent_box[2][0], 2 * w, 1e-3);
    EXPECT_NEAR(t.r.extent_box[14][1], 224, 1e-3);
}

TEST_F(WinTextRaster, RotatedBoxFollowsTheVectors) {
    dara_text_attr a = text_attr(73);
    a.up[0] = -1024, a.up[1] = 0;  // base line up the page
    a.base[0] = 0, a.base[1] = 1024;
    TextRecord t(u"Hello", 0, 0);
    ASSERT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    EXPECT_EQ(win_current_text_mode(dev.s), WIN_TEXT_GDI);
    EXPECT_NEAR(t.r.extent_box[14][0], -112, 1e-3);
    EXPECT_NEAR(t.r.extent_box[14][1], 228, 1.01);
}

TEST_F(WinTextRaster, SkewedAndVerticalTextGoToTheFallbacks) {
    TestDir cache;  // the TrueType text's font list is kept there
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    dara_text_attr a = text_attr(40);
    a.up[0] = 1024, a.up[1] = 1024;  // 45 degrees from the base
    TextRecord t(u"AB", 100, 100);
    t.r.start_x = 100, t.r.start_y = 100;
    EXPECT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    EXPECT_EQ(win_current_text_mode(dev.s), WIN_TEXT_TRUETYPE);
    // The TrueType text draws through the interpreter's current slot table and device.
    dara_slot_fn slots[DARA_SLOT_COUNT];
    std::copy(std::begin(win_device_descriptor.slots), std::end(win_device_descriptor.slots), slots);
    cgmState state{};
    state.device_handle = dev.s;
    state.transform[0] = state.transform[4] = 1;
    state.alpha = 1;
    state.clip_box[2] = W - 1, state.clip_box[3] = H - 1;
    dara_slot_fn* const saved_slots = dara_cur_slots;
    cgmState* const saved_state = dara_cur_state;
    dara_cur_slots = slots;
    dara_cur_state = &state;
    EXPECT_EQ(win_text(dev.s, &a, &t.r), 0);
    dara_cur_slots = saved_slots;
    dara_cur_state = saved_state;
    EXPECT_GT(ink([](int, int) { return true; }), 0);
    // The host hears of the text once, and gets its hook back.
    EXPECT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(dev.s->callbacks->geometryHook, &record_hook);

    dara_text_attr v = text_attr(40);
    v.path = 2;
    EXPECT_EQ(win_text_extent(dev.s, &v, &t.r), 0);
    EXPECT_EQ(win_current_text_mode(dev.s), WIN_TEXT_TRUETYPE);
    TextRecord one(u"A", 100, 100);
    EXPECT_EQ(win_text_extent(dev.s, &v, &one.r), 0);
    EXPECT_EQ(win_current_text_mode(dev.s), WIN_TEXT_GDI);
}

TEST_F(WinTextRaster, LabelInkStaysInItsBox) {
    // Height 40 at (50, 100), left and base aligned: the capitals stand on
    // y = 100 and reach about 38 pixels up; "HHHH" is about 4 x 0.72 em wide.
    dara_text_attr a = text_attr(40);
    a.halign = 1;
    a.valign = 4;
    TextRecord t(u"HHHH", 50, 100);
    ASSERT_EQ(draw(a, t), 0);
    const double w = t.r.extent_box[2][0];
    EXPECT_NEAR(w, 4 * 1479 / 2048.0 * 100 * 40 / 73, 2);
    const int inside = ink([&](int x, int y) { return x >= 49 && x <= 50 + w + 1 && y >= 99 && y <= 140; });
    const int outside =
        ink([&](int x, int y) { return !(x >= 49 && x <= 50 + w + 1 && y >= 99 && y <= 140); });
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
    // The vertical strokes of the first H start at the left edge.
    EXPECT_GT(ink([](int x, int y) { return x >= 50 && x <= 56 && y >= 101 && y <= 135; }), 50);
    // The geometry hook gets the box: bottom-left, bottom-right, top-right, top-left.
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 3);
    const std::vector<int>& p = hook_calls()[0].points;
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0], 50);
    EXPECT_NEAR(p[1], 100 - 21 * 40 / 73.0, 1);
    EXPECT_NEAR(p[2], 50 + w, 1);
    EXPECT_NEAR(p[5], p[1] + 112 * 40 / 73.0, 1);
    EXPECT_EQ(p[6], 50);
}

TEST_F(WinTextRaster, CentredAndRotatedLabels) {
    dara_text_attr a = text_attr(40);
    a.halign = 2;
    a.valign = 3;
    TextRecord t(u"HH", 200, 100);
    ASSERT_EQ(draw(a, t), 0);
    const double half = t.r.extent_box[1][0];
    // Centred on x = 200, the half line on y = 100.
    EXPECT_EQ(ink([&](int x, int) { return x < 200 - half - 1 || x > 200 + half + 1; }), 0);
    EXPECT_GT(ink([](int x, int) { return x < 200; }), 50);
    EXPECT_GT(ink([](int x, int) { return x > 200; }), 50);
    EXPECT_EQ(ink([](int, int y) { return y < 78 || y > 122; }), 0);

    gdi_color white = gdi_rgb(255, 255, 255);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) gdi_set_pixel(dc, x, y, white);
    // Up vector to the left: the text reads upwards, its glyphs left of x = 300.
    dara_text_attr r = text_attr(40);
    r.up[0] = -1024, r.up[1] = 0;
    r.base[0] = 0, r.base[1] = 1024;
    r.halign = 1;
    r.valign = 4;
    TextRecord u(u"HHH", 300, 20);
    ASSERT_EQ(draw(r, u), 0);
    const double len = u.r.extent_box[2][1];
    EXPECT_EQ(ink([&](int x, int y) { return !(x >= 259 && x <= 301 && y >= 19 && y <= 20 + len + 1); }), 0);
    EXPECT_GT(ink([](int x, int) { return x < 300; }), 150);
}

// Alignment values outside the table are drawn as normal alignment: the ink and
// the box the host hears of are those of the normal text.
TEST_F(WinTextRaster, AlignmentOutsideTheTableIsNormal) {
    struct Case {
        int path, h, v;
    };
    const Case cases[] = {{0, 7, 9}, {0, -1, -2}, {1, 5, 7}, {1, 0, 100}};
    for (const Case& c : cases) {
        auto ink_box = [&](int h, int v) {
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) gdi_set_pixel(dc, x, y, gdi_rgb(255, 255, 255));
            hook_calls().clear();
            dara_text_attr a = text_attr(40);
            a.path = c.path;
            a.halign = h;
            a.valign = v;
            TextRecord t(u"HHH", 200, 100);
            EXPECT_EQ(draw(a, t), 0);
            int x0 = W, x1 = -1, y0 = H, y1 = -1;
            ink([&](int x, int y) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                return true;
            });
            std::vector<int> box = {x0, x1, y0, y1};
            if (!hook_calls().empty())
                box.insert(box.end(), hook_calls()[0].points.begin(), hook_calls()[0].points.end());
            return box;
        };
        const std::vector<int> normal = ink_box(0, 0), odd = ink_box(c.h, c.v);
        EXPECT_GT(normal[1], normal[0]);
        EXPECT_EQ(odd, normal) << c.path << " " << c.h << " " << c.v;
    }
}

TEST_F(WinTextRaster, LinesSplitAtCarriageReturns) {
    dara_text_attr a = text_attr(20);
    a.halign = 1;
    a.valign = 4;
    // CR, CR LF, and an empty line (two breaks in a row) that still takes its place.
    TextRecord t(u"HH\rHH\r\n\rHH", 20, 150);
    ASSERT_EQ(draw(a, t), 0);
    const double step = 112 * 20 / 73.0;
    auto band = [&](int line) {
        const double base = 150 - line * step;
        return ink([&](int, int y) { return y >= base - 1 && y <= base + 20; });
    };
    EXPECT_GT(band(0), 40);
    EXPECT_GT(band(1), 40);
    EXPECT_EQ(ink([&](int, int y) { return y >= 150 - 2 * step + 1 && y <= 150 - 2 * step + 15; }), 0);
    EXPECT_GT(band(3), 40);
    // The box is as wide as the widest line, not the whole string.
    EXPECT_NEAR(t.r.extent_box[2][0], 2 * 1479 / 2048.0 * 100 * 20 / 73, 1.5);
}

TEST_F(WinTextRaster, FineMappingKeepsTheNominalFontUsable) {
    // 1000 device pixels per logical unit: the nominal font is one unit high.
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 1, 1, nullptr);
    gdi_set_viewport_ext(dc, 1000, 1000, nullptr);
    Device fine;
    ASSERT_EQ(fine.open(dc, W, H), 0);
    dara_text_attr a = text_attr(40);
    TextRecord t(u"Hello", 0, 0);
    ASSERT_EQ(win_text_extent(fine.s, &a, &t.r), 0);
    for (int k = 0; k < 15; k++) {
        EXPECT_TRUE(std::isfinite(t.r.extent_box[k][0])) << k;
        EXPECT_TRUE(std::isfinite(t.r.extent_box[k][1])) << k;
    }
    fine.close();
    gdi_set_map_mode(dc, GDI_MM_TEXT);
}

// ---- metafile records ----

class WinTextMetafile : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{200, 100, 96, 96, GDI_OBJ_ENHMETADC, 0};
        dc = gdi_create_recording_dc(&d);
        ASSERT_EQ(dev.open(dc, 200, 100), 0);
        gdi_trace_clear();
        gdi_trace_enable(true);
    }
    void TearDown() override {
        gdi_trace_enable(false);
        gdi_trace_clear();
        dev.close();
        gdi_delete_dc(dc);
    }
    gdi_dc* dc = nullptr;
    Device dev;
};

TEST_F(WinTextMetafile, HeightAndRestrictedBoxComments) {
    dara_text_attr a = text_attr(30);
    a.restricted_type = 2;
    TextRecord t(u"AB", 10, 10);
    t.r.restricted_width = 80.7f;
    t.r.restricted_height = 25.2f;
    ASSERT_EQ(win_text_extent(dev.s, &a, &t.r), 0);
    ASSERT_EQ(win_text(dev.s, &a, &t.r), 0);
    ASSERT_EQ(win_text(dev.s, &a, &t.r), 0);  // same height: no second height record
    const std::vector<std::string> comments = calls_named("comment");
    const std::string dc_id = "comment dc" + std::to_string(gdi_dc_id(dc));
    // -2995 with the height 30; -2994 with the box 80 x 25 and the type, for each text.
    const std::vector<std::string> want = {dc_id + " 8 4df4ffff1e000000",
                                           dc_id + " 16 4ef4ffff500000001900000002000000",
                                           dc_id + " 16 4ef4ffff500000001900000002000000"};
    EXPECT_EQ(comments, want);
    EXPECT_EQ(calls_named("ext_text_out_a").size(), 2u);
    // A piece that does not complete its text holds the box back until the
    // text is complete.
    gdi_trace_clear();
    t.r.final_flag = 0;
    ASSERT_EQ(win_text(dev.s, &a, &t.r), 0);
    EXPECT_TRUE(calls_named("comment").empty());
}

}  // namespace

namespace {

using namespace wintest;

class WinTextRecording : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{200, 100, 96, 96, GDI_OBJ_DC, 0};
        dc = gdi_create_recording_dc(&d);
        ASSERT_EQ(dev.open(dc, 200, 100), 0);
        gdi_trace_clear();
        gdi_trace_enable(true);
    }
    void TearDown() override {
        gdi_script_clear();
        gdi_trace_enable(false);
        gdi_trace_clear();
        dev.close();
        gdi_delete_dc(dc);
    }
    gdi_dc* dc = nullptr;
    Device dev;
};

TEST_F(WinTextRecording, PathLeftReversesAndCompleteCodeDrawsWide) {
    dara_text_attr a = text_attr(30);
    a.path = 1;
    TextRecord t(u"ABC", 100, 50);
    ASSERT_EQ(win_text(dev.s, &a, &t.r), 0);
    const std::vector<std::string> narrow = calls_named("ext_text_out_a");
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_NE(narrow[0].find("\"CBA\""), std::string::npos) << narrow[0];

    dara_text_attr w = text_attr(30);
    w.charset_type = 4;
    w.scores = nullptr;
    dara_text_scores scores{2, {1, 3}, {1, 0}};
    w.scores = &scores;
    TextRecord u(u"\u0394x", 100, 50);
    gdi_trace_clear();
    ASSERT_EQ(win_text(dev.s, &w, &u.r), 0);
    ASSERT_EQ(calls_named("ext_text_out").size(), 1u);
    EXPECT_TRUE(calls_named("ext_text_out_a").empty());
    // The underline score is on, the strike-out score off.
    bool underlined = false;
    for (const std::string& l : calls_named("create_font"))
        underlined |= l.find("underline=1 strike=0") != std::string::npos;
    EXPECT_TRUE(underlined);
}

TEST_F(WinTextRecording, FailedDrawingFallsBackWithoutTheHook) {
    TestDir cache;  // the TrueType fallback builds its font list there
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    gdi_script_answer("ext_text_out_a", 1, 0);
    hook_calls().clear();
    dara_text_attr a = text_attr(30);
    TextRecord t(u"AB", 100, 50);
    EXPECT_EQ(win_text(dev.s, &a, &t.r), 310);  // and no stroke font on an empty font path
    // The host got the text box before the drawing failed.
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(dev.s->callbacks->geometryHook, &record_hook);
}

}  // namespace
