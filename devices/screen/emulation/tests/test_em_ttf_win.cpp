// Clear-text pictures run through the interpreter onto the screen device
// "WIN", whose skewed and vertical text (and, in the TrueType text mode, all
// text) goes to the TrueType text: pixel probes of the drawn page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_ttf.h"
#include "devices/screen/win_device.h"
#include "devices/screen/win_text.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

constexpr int W = 400, H = 400;  // VDC 0..399 on 400 x 400 pixels: one unit a pixel, y up

std::vector<std::string> g_messages;
std::string g_input;
bool g_given = false;

void read_whole(const unsigned char** chunk, long* length) {
    *chunk = g_given ? nullptr : reinterpret_cast<const unsigned char*>(g_input.data());
    *length = g_given ? 0 : static_cast<long>(g_input.size());
    g_given = true;
}
int on_message(int, const char* text) {
    g_messages.push_back(text ? text : "");
    return 0;
}

class EmTtfWin : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        ASSERT_EQ(win_init_device(), 0);
        g_messages.clear();
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
    }
    void TearDown() override { gdi_delete_dc(dc); }

    // Runs the body elements in a picture of VDC 0..399 on a white page, with
    // "Helvetica" as font 1.
    void draw(const std::string& body, int text_mode = WIN_TEXT_GDI) {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) gdi_set_pixel(dc, x, y, gdi_rgb(255, 255, 255));
        g_input =
            "BEGMF 'text'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; VDCTYPE INTEGER; COLRPREC 255;"
            "FONTLIST 'Helvetica'; BEGPIC 'p'; SCALEMODE ABSTRACT; COLRMODE INDEXED;"
            "VDCEXT (0,0) (399,399); BACKCOLR 255 255 255; BEGPICBODY; TEXTFONTINDEX 1; " +
            body + " ENDPIC; ENDMF;";
        g_given = false;
        win_host host{};
        host.target = dc;
        host.text_mode = text_mode;
        DARaParams params;
        dara_init_params(&params);
        params.device_name = "WIN";
        params.model.win_host = &host;
        params.model.res_horizontal = params.model.res_vertical = 96;
        params.model.horizontal_extent = W;
        params.model.vertical_extent = H;
        params.requested_width = W / 96.0;
        params.requested_height = H / 96.0;
        params.requested_unit = DARA_UNIT_INCHES;
        params.callbacks.message = on_message;
        DARaCtrl* ctrl = dara_init(&params);
        ASSERT_NE(ctrl, nullptr);
        dataSource source = {nullptr, read_whole};
        EXPECT_EQ(dara_interpret(ctrl, &source), 0);
        EXPECT_EQ(dara_fini(ctrl), 0);
        for (const std::string& m : g_messages) ADD_FAILURE() << "message: " << m;
    }
    // The pixel at VDC (x, y).
    gdi_color at(int x, int y) const { return gdi_get_pixel(dc, x, H - 1 - y); }
    bool dark(int x, int y) const { return gdi_red(at(x, y)) < 128; }
    bool red(int x, int y) const {
        const gdi_color c = at(x, y);
        return gdi_red(c) > 200 && gdi_green(c) < 60 && gdi_blue(c) < 60;
    }
    // Rows (VDC y) with dark pixels between x0 and x1, grouped into runs.
    std::vector<std::pair<int, int>> ink_rows(int x0, int x1) const {
        std::vector<std::pair<int, int>> runs;
        for (int y = 0; y < H; y++) {
            bool ink = false;
            for (int x = x0; x <= x1 && !ink; x++) ink = dark(x, y);
            if (!ink) continue;
            if (!runs.empty() && runs.back().second == y - 1)
                runs.back().second = y;
            else
                runs.push_back({y, y});
        }
        return runs;
    }
    // The mean x of the dark pixels of a row, -1 when it has none.
    double mean_x(int y) const {
        double sum = 0, n = 0;
        for (int x = 0; x < W; x++)
            if (dark(x, y)) sum += x, n++;
        return n ? sum / n : -1;
    }
    int ink(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) n += dark(x, y) ? 1 : 0;
        return n;
    }

    TestDir cache;
    ScopedEnv cache_home{"XDG_CACHE_HOME", cache.path().string()};
    gdi_dc* dc = nullptr;
};

TEST_F(EmTtfWin, SkewedTextHasShearedGlyphs) {
    // Up vector leaning 45 degrees forward over a horizontal base: "l" stems lean right.
    draw("CHARHEIGHT 60; CHARORI 1 1 1 0; TEXTALIGN LEFT BASE 0 0; TEXT (100,100) final 'l';");
    const auto rows = ink_rows(0, W - 1);
    ASSERT_EQ(rows.size(), 1u);
    const int bottom = rows[0].first + 2, top = rows[0].second - 2;
    EXPECT_NEAR(rows[0].first, 100, 3);  // standing on the base line
    ASSERT_GT(top - bottom, 30);
    // Each row's ink moves right by as much as the row rises.
    EXPECT_NEAR(mean_x(top) - mean_x(bottom), top - bottom, 3);
    EXPECT_NEAR(mean_x(bottom), 110, 4);      // the left bearing and half the stem right of the text point
    EXPECT_TRUE(em_ttf_engine() == nullptr);  // released at END METAFILE
}

TEST_F(EmTtfWin, TextPathDownStacksTheCharacters) {
    for (int mode : {WIN_TEXT_GDI, WIN_TEXT_TRUETYPE}) {
        SCOPED_TRACE(mode);
        draw("CHARHEIGHT 30; TEXTPATH DOWN; TEXTALIGN LEFT TOP 0 0; TEXT (200,350) final 'ABC';", mode);
        // Three letters one under the other (rows from the bottom: "C", "B", "A"),
        // each about the character height tall.
        const auto rows = ink_rows(180, 240);
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& r : rows) EXPECT_NEAR(r.second - r.first, 28, 4);
        EXPECT_NEAR(rows[1].first - rows[0].first, 38, 3);  // the line advance: height / ascender x 30
        EXPECT_NEAR(rows[2].first - rows[1].first, 38, 3);
        EXPECT_LE(rows[2].second, 350);
        EXPECT_GE(rows[2].second, 335);  // the top of "A" just below the text point
        EXPECT_EQ(ink(0, 0, 179, H - 1) + ink(241, 0, W - 1, H - 1), 0);
    }
}

TEST_F(EmTtfWin, TrueTypeModeColoursAndOpaqueBox) {
    draw("COLRTABLE 2 255 0 0; TEXTCOLR 2; CHARHEIGHT 40; TEXT (50,300) final 'HH';", WIN_TEXT_TRUETYPE);
    int reds = 0, others = 0;
    for (int y = 290; y < 350; y++)
        for (int x = 40; x < 140; x++) {
            if (red(x, y))
                reds++;
            else if (at(x, y) != gdi_rgb(255, 255, 255))
                others++;
        }
    EXPECT_GT(reds, 300);
    EXPECT_EQ(others, 0);  // monochrome: no blended edge pixels

    // Transparency off: the box behind the text in the auxiliary colour, from the base line's start.
    draw("COLRTABLE 3 0 0 255; AUXCOLR 3; TRANSPARENCY OFF; CHARHEIGHT 40; TEXT (50,300) final 'HH';",
         WIN_TEXT_TRUETYPE);
    const gdi_color blue = gdi_rgb(0, 0, 255);
    EXPECT_EQ(at(52, 295), blue);  // below the base line, inside the box
    EXPECT_EQ(at(52, 338), blue);  // above the cap height, inside the box
    EXPECT_NE(at(45, 310), blue);  // left of the box
    EXPECT_TRUE(dark(53, 320));    // the first stem of the first "H"
}

}  // namespace
