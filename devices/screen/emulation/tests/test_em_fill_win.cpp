// Clear-text pictures run through the interpreter onto the screen device "WIN",
// which hands user hatches and interpolated interiors to the fill-area
// emulation: pixel probes of the drawn page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int W = 200, H = 200;  // VDC 0..199 on 200 x 200 pixels: one unit a pixel, y up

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

class EmFillWin : public ::testing::Test {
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

    // Runs the body elements in a picture of VDC 0..200 on a white page.
    void draw(const std::string& body) {
        g_input =
            "BEGMF 'fills'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; VDCTYPE INTEGER; COLRPREC 255;"
            "BEGPIC 'p'; SCALEMODE ABSTRACT; COLRMODE INDEXED; INTSTYLEMODE ABSTRACT;"
            "VDCEXT (0,0) (199,199); BACKCOLR 255 255 255; BEGPICBODY; " +
            body + " ENDPIC; ENDMF;";
        g_given = false;
        win_host host{};
        host.target = dc;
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
    void clear() {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) gdi_set_pixel(dc, x, y, gdi_rgb(255, 255, 255));
    }
    // The pixel at VDC (x, y).
    gdi_color at(int x, int y) const { return gdi_get_pixel(dc, x, H - 1 - y); }
    bool red(int x, int y) const {
        const gdi_color c = at(x, y);
        return gdi_red(c) > 200 && gdi_green(c) < 60 && gdi_blue(c) < 60;
    }
    // Starts of the red lines met along a row or a column (ink closer than
    // four pixels counts as one line).
    std::vector<int> starts(bool row, int fixed, int from, int to) const {
        std::vector<int> out;
        int last = -100;
        for (int i = from; i <= to; i++) {
            if (!(row ? red(i, fixed) : red(fixed, i))) continue;
            if (i - last > 4) out.push_back(i);
            last = i;
        }
        return out;
    }
    static void expect_spacing(const std::vector<int>& s, double spacing) {
        ASSERT_GE(s.size(), 3u);
        for (std::size_t i = 1; i < s.size(); i++) EXPECT_NEAR(s[i] - s[i - 1], spacing, 1.5) << i;
    }
    static void expect_colour(gdi_color c, int r, int g, int b, int tolerance) {
        EXPECT_NEAR(gdi_red(c), r, tolerance);
        EXPECT_NEAR(gdi_green(c), g, tolerance);
        EXPECT_NEAR(gdi_blue(c), b, tolerance);
    }
    gdi_dc* dc = nullptr;
};

const char kSquare[] = " POLYGON (20,20) (180,20) (180,180) (20,180);";

TEST_F(EmFillWin, UserHatchAngleAndPeriod) {
    struct Case {
        const char* direction;
        double along_row, along_column;  // spacing of the lines met (0: none met)
    } cases[] = {
        {"1 0 0 1", 0, 20},          // horizontal lines, 20 apart
        {"0 1 1 0", 20, 0},          // vertical
        {"1 1 -1 1", 28.28, 28.28},  // rising diagonal, 20 apart across
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        clear();
        draw(std::string("HATCHSTYLEDEF -1 PARALLEL ") + c.direction +
             " 20 1 20 1; INTSTYLE HATCH; HATCHINDEX -1; FILLCOLR 2; TRANSPARENCY ON;" + kSquare);
        // Along a direction that meets no line, at most the one it lies on.
        const std::vector<int> row = starts(true, 101, 25, 175), column = starts(false, 101, 25, 175);
        if (c.along_row > 0) {
            expect_spacing(row, c.along_row);
        } else {
            EXPECT_LE(row.size(), 1u);
        }
        if (c.along_column > 0) {
            expect_spacing(column, c.along_column);
        } else {
            EXPECT_LE(column.size(), 1u);
        }
        EXPECT_FALSE(red(10, 10));  // outside the square
        if (c.along_row > 0 && c.along_column > 0) {
            // A rising line: each ink pixel continues up and to the right.
            int kept = 0, ink = 0;
            for (int x = 40; x < 150; x++)
                if (red(x, 80)) ink++, kept += red(x + 10, 90) ? 1 : 0;
            EXPECT_GT(ink, 0);
            EXPECT_EQ(kept, ink);
        }
    }
}

TEST_F(EmFillWin, CrossHatchAndTheGapsInTheAuxiliaryColour) {
    draw(
        "HATCHSTYLEDEF -1 CROSSHATCH 1 0 0 1 20 1 20 1; INTSTYLE HATCH; HATCHINDEX -1; FILLCOLR 2;"
        "AUXCOLR 3; TRANSPARENCY OFF;" +
        std::string(kSquare));
    expect_spacing(starts(true, 105, 25, 175), 20);   // the vertical lines
    expect_spacing(starts(false, 105, 25, 175), 20);  // the horizontal lines
    expect_colour(at(105, 105), 0, 255, 0, 0);        // between the lines: the auxiliary colour
    expect_colour(at(10, 10), 255, 255, 255, 0);      // outside
    // The same hatch with a polygon set, its visible edges in the edge colour.
    clear();
    draw(
        "HATCHSTYLEDEF -1 PARALLEL 1 0 0 1 20 1 20 1; INTSTYLE HATCH; HATCHINDEX -1; FILLCOLR 2;"
        "EDGEVIS ON; EDGECOLR 4; POLYGONSET (20,20) VIS (100,20) VIS (100,100) VIS (20,100) CLOSEVIS"
        " (120,120) VIS (180,120) VIS (150,180) CLOSEINVIS;");
    expect_spacing(starts(false, 60, 25, 95), 20);
    expect_colour(at(60, 20), 0, 0, 255, 0);  // a visible edge
    EXPECT_FALSE(red(10, 60));
    EXPECT_TRUE(red(150, 140) || red(150, 141) || red(150, 139));  // the second polygon is hatched
}

TEST_F(EmFillWin, GradientsThreePixelsPerStyle) {
    struct Probe {
        int x, y, r, g, b;
    };
    struct Case {
        const char* elements;
        std::vector<Probe> probes;
    } cases[] = {
        {"FILLREFPT (50,100); INTERPINT 1 100 0 1 1 2 4;",
         {{30, 100, 255, 0, 0}, {100, 100, 127, 0, 127}, {170, 100, 0, 0, 255}}},
        {"FILLREFPT (100,100); INTERPINT 2 60 0 0 60 1 1 2 4;",
         {{100, 100, 255, 0, 0}, {130, 100, 127, 0, 127}, {100, 170, 0, 0, 255}}},
        {"FILLREFPT (20,20); INTERPINT 3 160 0 0 160 0 2 3 4;",
         {{21, 21, 255, 0, 0}, {176, 22, 0, 255, 0}, {22, 176, 0, 0, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        clear();
        draw(std::string("INTSTYLE INTERP; ") + c.elements + " POLYGON (20,20) (180,20) (180,180) (20,180);");
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
            expect_colour(at(p.x, p.y), p.r, p.g, p.b, 12);
        }
    }
}

TEST_F(EmFillWin, TransparentPatternCellsLeaveTheBackground) {
    draw(
        "INTSTYLE SOLID; FILLCOLR 7; POLYGON (0,0) (199,0) (199,199) (0,199);"
        "TRANSPCELLCOLR ON 3; INTSTYLE PAT; PATTABLE 1 2 2 255 2 3 3 2; PATINDEX 1;"
        "PATSIZE (0,40) (40,0); FILLREFPT (0,0);" +
        std::string(kSquare));
    int red_cells = 0, yellow_cells = 0, other = 0;
    for (int y = 30; y < 170; y += 20)
        for (int x = 30; x < 170; x += 20) {
            const gdi_color c = at(x + 10, y + 10);
            if (gdi_red(c) > 200 && gdi_green(c) < 60) {
                red_cells++;
            } else if (gdi_red(c) > 200 && gdi_green(c) > 200 && gdi_blue(c) < 60) {
                yellow_cells++;
            } else {
                other++;
            }
        }
    EXPECT_GT(red_cells, 5);
    EXPECT_GT(yellow_cells, 5);  // the green cells are left out
    EXPECT_EQ(other, 0);
}

}  // namespace
