// Stroke-font text on the screen device: the host's text mode asks for
// stroke fonts, the build's font folder is the font path, and the text laid
// out by the interpreter lands where its alignment puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "devices/screen/emulation/em_stroke.h"
#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

const std::string kFontDir = LUMBREL_FONT_DIR;

bool fonts_built() {
    return std::filesystem::exists(kFontDir + "/hsimpr.fnt");
}

// Every row of the built-in alias table has its file in the build, and it loads.
TEST(StrokeFontsBuilt, EveryBuiltInRowLoads) {
    if (!fonts_built()) GTEST_SKIP() << "the stroke fonts are not built (hershey-fonts-data missing)";
    em_mapfnts_reset();
    ASSERT_EQ(em_mapfnts(nullptr, u"Times-Roman"), 2);
    ASSERT_EQ(em_alias_table_last(), 38);
    for (int row = 1; row <= 38; row++) {
        em_alias_row* r = em_alias_table_row(row);
        const std::string file = kFontDir + "/" + r->file_name;
        ASSERT_EQ(loadfnt(r, file.c_str()), 0) << file;
        EXPECT_EQ(r->font.glyph_count, 96) << file;
        EXPECT_TRUE(r->font.flags & EM_FNT_STROKE_FLAG) << file;
        EXPECT_GT(r->font.cap_height, 0) << file;
        EXPECT_LT(r->font.bottom_line, 0) << file;
        EXPECT_GT(r->font.top_line, r->font.cap_height) << file;
        EXPECT_EQ(r->font.lookup[' '], 0) << file;
    }
    em_mapfnts_reset();
}

class WinStrokeRun : public ManagerTest {
protected:
    static constexpr int W = 400, H = 200;
    void SetUp() override {
        if (!fonts_built()) GTEST_SKIP() << "the stroke fonts are not built (hershey-fonts-data missing)";
        ManagerTest::SetUp();
        ASSERT_EQ(win_init_device(), 0);
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        host.target = dc;
        host.text_mode = 1;  // stroke fonts
        inst = new Instance("WIN");
        inst->model.win_host = &host;
        inst->model.res_horizontal = inst->model.res_vertical = 96;
        inst->model.horizontal_extent = W;
        inst->model.vertical_extent = H;
        inst->ctrl.page_width = W;
        inst->ctrl.page_height = H;
        inst->ctrl.page_unit = DARA_UNIT_DOTS;
        inst->ctrl.font_path = font_path.data();
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
        a = dara_cur_attr;
        a->char_height = 3000;
        a->text_halign = 1;  // left
        a->text_valign = 4;  // base
    }
    void TearDown() override {
        if (!inst) return;
        delete inst;
        gdi_delete_dc(dc);
        em_mapfnts_reset();
        ManagerTest::TearDown();
    }
    int text(int x, int y, const std::string& s) {
        data = CgmParams().i16(x).i16(y).i16(1).str(s).data();
        dara_item item;
        dara_item_init(&item, data.data(), static_cast<long>(data.size()), DARA_BINARY);
        dara_primitive rec = {};
        return dara_text(&inst->ctrl, &item, 4, &rec);
    }
    // Dark pixels at interpreter device coordinates (y up).
    int ink(const std::function<bool(int, int)>& where) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (gdi_red(gdi_get_pixel(dc, x, y)) < 128 && where(x, H - 1 - y)) ++n;
        return n;
    }
    int device_height() {
        double fx, fy;
        dara_vdc_vector(0, a->char_height, &fx, &fy);
        return static_cast<int>(std::hypot(fx, fy));
    }
    // The character height laid along the base line: the square extent on
    // the 400 x 200 page scales x twice as much as y, and the glyphs stretch
    // with it.
    int device_width() {
        double fx, fy;
        dara_vdc_vector(a->char_height, 0, &fx, &fy);
        return static_cast<int>(std::hypot(fx, fy));
    }
    std::string font_path = kFontDir;
    gdi_dc* dc = nullptr;
    win_host host{};
    Instance* inst = nullptr;
    dara_attr_state* a = nullptr;
    std::vector<std::uint8_t> data;
};

TEST_F(WinStrokeRun, HelloStandsInItsCapBox) {
    ASSERT_EQ(text(2000, 16000, "HELLO"), 0);
    const dara_point p = dara_vdc_to_point(2000, 16000);
    const int h = device_height(), w = device_width();
    ASSERT_GT(h, 15);
    // The capitals stand on the base line and reach the cap height; the
    // strokes may stand out by half their width (8% of the height) around.
    const int m = h / 20 + 1;
    const auto inside = [&](int x, int y) {
        return x >= p.x - m && x <= p.x + 6 * w && y >= p.y - m && y <= p.y + h + m;
    };
    const int in = ink(inside);
    const int out = ink([&](int x, int y) { return !inside(x, y); });
    EXPECT_GT(in, 20 * h / 2);
    EXPECT_EQ(out, 0);
    // Ink reaches near the base line and near the cap line.
    EXPECT_GT(ink([&](int, int y) { return y <= p.y + m && y >= p.y - m; }), 0);
    EXPECT_GT(ink([&](int, int y) { return y >= p.y + h - m && y <= p.y + h + m; }), 0);
}

TEST_F(WinStrokeRun, SkewedTextIsSheared) {
    a->char_orientation[0] = 1;  // up leans right at 45 degrees
    a->char_orientation[1] = 1;
    a->char_orientation[2] = 1;
    a->char_orientation[3] = 0;
    ASSERT_EQ(text(2000, 16000, "HHH"), 0);
    const dara_point p = dara_vdc_to_point(2000, 16000);
    const int h = device_height();
    // The left edge of the ink near the top lies right of that near the base.
    int low = W, high = W;
    ink([&](int x, int y) {
        if (y >= p.y && y <= p.y + h / 4) low = std::min(low, x);
        if (y >= p.y + 3 * h / 4 && y <= p.y + h) high = std::min(high, x);
        return false;
    });
    ASSERT_LT(low, W);
    ASSERT_LT(high, W);
    EXPECT_GT(high - low, h / 3);
}

TEST_F(WinStrokeRun, DownwardTextIsStacked) {
    a->text_path = 3;  // down
    a->text_halign = 0;
    a->text_valign = 0;
    ASSERT_EQ(text(16000, 30000, "ABC"), 0);
    int xmin = W, xmax = -1, ymin = H, ymax = -1;
    ink([&](int x, int y) {
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
        return true;
    });
    ASSERT_GE(xmax, xmin);
    const int h = device_height();
    EXPECT_GT(ymax - ymin, 2 * h);  // three glyphs, one above the other
    EXPECT_LT(xmax - xmin, 3 * device_width() / 2);
    // Stacked under the position: the top glyph near the top-aligned point.
    const dara_point p = dara_vdc_to_point(16000, 30000);
    EXPECT_LE(ymax, p.y + 2);
    EXPECT_GT(ymax, p.y - h);
}

}  // namespace
