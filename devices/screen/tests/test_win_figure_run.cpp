// Figures, compound lines and protection regions drawn on "WIN": clear-text
// metafiles through the front door onto a 200-pixel bitmap, probed by pixel.
// The picture's VDC extent is 0..100 both ways, so VDC (x, y) lands near
// pixel (2x, 199 - 2y).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/screen/tests/win_file_run.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int S = 200;

class WinFigureRun : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{S, S, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
    }
    void TearDown() override { gdi_delete_dc(dc); }
    // Runs the picture body elements inside a picture of VDC extent 0..100.
    void draw(const std::string& body) {
        const std::string text =
            "BEGMF 'figures'; MFVERSION 1; COLRMODE DIRECT; BEGPIC 'p'; COLRMODE DIRECT; "
            "VDCEXT 0,0 100,100; BEGPICBODY; " +
            body + " ENDPIC; ENDMF;";
        ASSERT_EQ(win_file_run::run(std::vector<unsigned char>(text.begin(), text.end()), dc, S), 0);
    }
    // The colour at VDC (x, y) as 'w' white, 'r', 'g', 'b', 'k' black or '?'.
    char at(double x, double y) {
        const gdi_color c = gdi_get_pixel(dc, static_cast<int>(2 * x), S - 1 - static_cast<int>(2 * y));
        const unsigned r = gdi_red(c), g = gdi_green(c), b = gdi_blue(c);
        if (r > 200 && g > 200 && b > 200) return 'w';
        if (r < 60 && g < 60 && b < 60) return 'k';
        if (r > 200 && g < 60 && b < 60) return 'r';
        if (g > 200 && r < 60 && b < 60) return 'g';
        if (b > 200 && r < 60 && g < 60) return 'b';
        return '?';
    }
    // The colour found anywhere within 2 VDC units of (x, y), by preference
    // the given one.
    bool near(double x, double y, char colour) {
        for (double dx = -2; dx <= 2; dx += 0.5)
            for (double dy = -2; dy <= 2; dy += 0.5)
                if (at(x + dx, y + dy) == colour) return true;
        return false;
    }
    gdi_dc* dc = nullptr;
};

const char* kFill = "INTSTYLE SOLID; FILLCOLR 0 0 255; EDGEVIS ON; EDGEWIDTH 2; EDGECOLR 255 0 0; ";

TEST_F(WinFigureRun, LineArcAndBezierFillAsOneAreaWithRunsOfEdgeColour) {
    draw(std::string(kFill) +
         "BEGFIGURE; LINE 10,10 90,10 90,40; ARCCTR 50,40 40,0 -40,0 40; EDGECOLR 0 255 0; "
         "POLYBEZIER 2 10,40 10,30 10,20 10,10; ENDFIGURE;");
    for (auto [x, y] : std::vector<std::pair<double, double>>{{50, 30}, {50, 70}, {20, 15}, {85, 45}})
        EXPECT_EQ(at(x, y), 'b') << x << "," << y;
    EXPECT_TRUE(near(50, 10, 'r'));  // the line's edge
    EXPECT_TRUE(near(50, 80, 'r'));  // the arc's edge
    EXPECT_TRUE(near(10, 25, 'g'));  // the Bezier's edge in the changed colour
    EXPECT_EQ(at(50, 90), 'w');
    EXPECT_EQ(at(95, 50), 'w');
}

TEST_F(WinFigureRun, FigureWithAHole) {
    draw(std::string(kFill) +
         "EDGEVIS OFF; BEGFIGURE; POLYGON 10,10 90,10 90,90 10,90; NEWREGION; POLYGON 40,40 60,40 60,60 "
         "40,60; "
         "ENDFIGURE;");
    EXPECT_EQ(at(20, 20), 'b');
    EXPECT_EQ(at(50, 50), 'w');
    EXPECT_EQ(at(80, 70), 'b');
    // END PICTURE ends a figure left open.
    draw("INTSTYLE SOLID; FILLCOLR 0 0 255; BEGFIGURE; POLYGON 10,10 90,10 90,90;");
    EXPECT_EQ(at(70, 30), 'b');
}

TEST_F(WinFigureRun, CompoundLineIsOneJoinedOutline) {
    draw(
        "LINECOLR 255 0 0; LINEWIDTH 2; BEGCOMPOLINE; LINE 10,10 40,10; LINE 60,10 80,10; "
        "ARCCTR 80,20 0,-10 0,10 10; POLYBEZIER 2 70,40 60,60 40,60 20,40; ENDCOMPOLINE;");
    EXPECT_TRUE(near(50, 10, 'r'));     // the join between the two lines
    EXPECT_TRUE(near(90, 20, 'r'));     // the arc
    EXPECT_TRUE(near(75, 35, 'r'));     // the join from the arc's end to the curve
    EXPECT_TRUE(near(48.75, 55, 'r'));  // the curve
    EXPECT_EQ(at(50, 35), 'w');
}

TEST_F(WinFigureRun, ClipAndShieldRegions) {
    const std::string region = "BEGPROTREGION 32; POLYGON 20,20 80,20 80,80 20,80; ENDPROTREGION; ";
    const std::string fill = "INTSTYLE SOLID; FILLCOLR 0 0 255; POLYGON 5,5 95,5 95,95 5,95; ";
    draw(region + "PROTREGION 32 2; " + fill);
    EXPECT_EQ(at(50, 50), 'b');
    EXPECT_EQ(at(10, 10), 'w');
    EXPECT_EQ(at(90, 50), 'w');
    draw(region + "PROTREGION 32 3; " + fill);
    EXPECT_EQ(at(50, 50), 'w');
    EXPECT_EQ(at(10, 10), 'b');
    EXPECT_EQ(at(90, 50), 'b');
    // The region is not drawn while it is gathered.
    draw("INTSTYLE SOLID; FILLCOLR 0 0 255; " + region);
    EXPECT_EQ(at(50, 50), 'w');
}

}  // namespace
