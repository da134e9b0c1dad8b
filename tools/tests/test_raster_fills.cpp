// Fills through cgmrender --raster on every colour type: a light grey polygon
// set keeps its grey, and the thin grey line rule still dashes real lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_raster_fills {

namespace {

struct Image {
    std::vector<std::uint32_t> px;  // 0x00RRGGBB
    int w = 0;
    int h = 0;
};

bool black(std::uint32_t p) {
    return (p & 0xFFFFFF) == 0;
}

// The picture of `body` (clear text, VDC 0..1000 a side) drawn through "RAS".
Image draw(const TestDir& dir, const std::string& body, int colour_type, int model) {
    const std::string file = dir.file("fill.cgm");
    std::ofstream(file) << "BEGMF 'f'; MFVERSION 1; BEGPIC 'p'; COLRMODE DIRECT; VDCEXT (0,0) (1000,1000); "
                           "BEGPICBODY; "
                        << body << " ENDPIC; ENDMF;\n";
    render_options opt;
    opt.raster = true;
    opt.quiet = true;
    opt.width = opt.height = 200;
    opt.colour_type = colour_type;
    opt.raster_model = model;
    opt.pattern = dir.file("fill-%d.png");
    std::vector<render_page> pages;
    std::string error;
    EXPECT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
    Image img;
    if (pages.size() == 1) {
        EXPECT_NE(gdi_read_png(pages[0].file.c_str(), &img.px, &img.w, &img.h), 0);
    }
    return img;
}

TEST(RasterFills, LightGreyPolygonSetsKeepTheirGreyOnEveryColourType) {
    TestDir dir;
    const std::string set =
        "INTSTYLE SOLID; EDGEVIS OFF; FILLCOLR 220 220 220; "
        "POLYGONSET 100,100 VIS 900,100 VIS 900,900 VIS 100,900 CLOSEVIS 400,400 INVIS 600,400 INVIS "
        "600,600 INVIS 400,600 CLOSEINVIS;";
    for (int ct = 0; ct <= 3; ct++)
        for (int model : {0, 1}) {
            SCOPED_TRACE("colour type " + std::to_string(ct) + " model " + std::to_string(model));
            const Image img = draw(dir, set, ct, model);
            ASSERT_EQ(img.w, 200);
            ASSERT_EQ(img.h, 200);
            // The rows of the ring: none is black, and little of the ring is.
            long dark = 0, ring = 0;
            for (int y = 30; y < 170; y++) {
                int row_dark = 0, row = 0;
                for (int x = 30; x < 170; x++) {
                    if (x > 75 && x < 125 && y > 75 && y < 125) continue;  // the hole and its edges
                    row++;
                    row_dark += black(img.px[static_cast<std::size_t>(y) * img.w + x]);
                }
                EXPECT_LT(row_dark, row / 2) << "row " << y;
                dark += row_dark;
                ring += row;
            }
            EXPECT_LT(static_cast<double>(dark) / ring, 0.25);
            // The hole stays white.
            EXPECT_EQ(img.px[100 * img.w + 100] & 0xFFFFFF, 0xFFFFFFu);
        }
}

// A thin light grey line is still drawn as black dashes off colour type 4.
TEST(RasterFills, ThinGreyLinesStayDashed) {
    TestDir dir;
    for (int ct = 0; ct <= 3; ct++) {
        SCOPED_TRACE("colour type " + std::to_string(ct));
        const Image img = draw(dir, "LINECOLR 64 64 64; LINE (100,500) (900,500);", ct, 1);
        ASSERT_EQ(img.h, 200);
        int on = 0, total = 0;
        for (int x = 30; x < 170; x++) {
            bool any = false;
            for (int y = 97; y <= 103; y++) any |= black(img.px[static_cast<std::size_t>(y) * img.w + x]);
            on += any;
            total++;
        }
        // Dashes {3, 1}: three of every four pixels.
        EXPECT_GT(on, total / 2);
        EXPECT_LT(on, total);
    }
}

}  // namespace

}  // namespace test_raster_fills
