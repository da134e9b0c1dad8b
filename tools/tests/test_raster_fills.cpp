// Fills through cgmrender --raster on every colour type: a light grey polygon
// set keeps its grey, and the thin grey line rule still dashes real lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_curves.h"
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

// The clear-text metafile `text` drawn through "RAS" at w by h pixels.
Image draw_text(const TestDir& dir, const std::string& text, int w, int h, int colour_type, int model) {
    const std::string file = dir.file("fill.cgm");
    std::ofstream(file) << text;
    render_options opt;
    opt.raster = true;
    opt.quiet = true;
    opt.width = w;
    opt.height = h;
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

// The picture of `body` (clear text, VDC 0..1000 a side) drawn through "RAS".
Image draw(const TestDir& dir, const std::string& body, int colour_type, int model) {
    return draw_text(
        dir,
        "BEGMF 'f'; MFVERSION 1; BEGPIC 'p'; COLRMODE DIRECT; VDCEXT (0,0) (1000,1000); BEGPICBODY; " + body +
            " ENDPIC; ENDMF;\n",
        200, 200, colour_type, model);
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

// A clear-text picture of 400 by 300 units drawn through "RAS" at a pixel a unit.
Image draw_page(const TestDir& dir, const std::string& body) {
    render_options defaults;
    return draw_text(dir,
                     "BEGMF 'far'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; VDCTYPE REAL; BEGPIC 'p'; "
                     "SCALEMODE ABSTRACT; COLRMODE INDEXED; EDGEWIDTHMODE ABS; VDCEXT (0,0) (399,299); "
                     "BACKCOLR 255 255 255; BEGPICBODY; COLRTABLE 1 0 0 0 255 0 0 0 160 0 0 0 255; " +
                         body + " ENDPIC; ENDMF;\n",
                     400, 300, defaults.colour_type, defaults.raster_model);
}

// The raster device's dashed edges step on once more at every point of the
// outline: a run of points far off the page is given as a path of as many
// steps and points together, so the dashes on the page fall where they did
// with every point kept.
TEST(RasterFills, DashedEdgesOfCurvesFarLargerThanThePageKeepTheirPixels) {
    TestDir dir;
    const std::string curves =
        " BEGFIGURE; CIRCLE (200,-7900) 8000; ELLIPSE (-9000,150) (-9000,9150) (320,150); "
        "ARCCTRCLOSE (200,20000) (0,-1) (1,-1) 19900 PIE; ENDFIGURE; CIRCLE (-5000.5,5000) 7000.25; "
        "CIRCLE (30200,150) 30000; ELLIPSE (200,-20000) (200,100) (-9000,-20000); "
        "ARCCTRCLOSE (20300,150) (-1,-1) (-1,1) 20000 CHORD;";
    for (const char* attributes : {
             "INTSTYLE SOLID; FILLCOLR 2; EDGECOLR 4; EDGEVIS ON; EDGEWIDTH 1; EDGETYPE 2;",
             "INTSTYLE EMPTY; EDGECOLR 4; EDGEVIS ON; EDGEWIDTH 7; EDGETYPE 5; EDGECAP 3 1;",
             "INTSTYLE HATCH; HATCHINDEX 2; FILLCOLR 3; EDGECOLR 4; EDGEVIS ON; EDGEWIDTH 3; EDGETYPE 4;",
         }) {
        SCOPED_TRACE(attributes);
        em_test_keep_far_runs = true;
        const Image all = draw_page(dir, attributes + curves);
        em_test_keep_far_runs = false;
        const Image kept = draw_page(dir, attributes + curves);
        ASSERT_EQ(all.px.size(), 400u * 300u);
        ASSERT_EQ(kept.px.size(), all.px.size());
        std::size_t differ = 0, edge = 0;
        for (std::size_t i = 0; i < all.px.size(); ++i)
            differ += all.px[i] != kept.px[i], edge += (all.px[i] & 0xFFFFFF) == 0x0000FF;
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(edge, 500u);  // the dashed edges do cross the page
    }
}

// A figure of 31 dashed circles of a radius of 140,000 about the page (a
// file of 1 KB) took 11 s and 1.9 GB through "RAS": each circle's far runs
// are a few points now.
TEST(RasterFills, AFigureOfHugeDashedCirclesStaysSmall) {
    TestDir dir;
    std::string body =
        "INTSTYLE SOLID; FILLCOLR 2; EDGECOLR 4; EDGEVIS ON; EDGEWIDTH 3; EDGETYPE 2; BEGFIGURE;";
    for (int i = 0; i < 31; ++i) body += " CIRCLE (200,150) 140000;";
    body += " ENDFIGURE;";
    const std::size_t before = Dara_mem_stats().words_in_use;
    const Image img = draw_page(dir, body);
    EXPECT_LT((Dara_mem_stats().peak_words - before) * sizeof(int), std::size_t{24} << 20);
    ASSERT_EQ(img.px.size(), 400u * 300u);
    for (const std::size_t i : {std::size_t{0}, img.px.size() / 2, img.px.size() - 1})
        EXPECT_EQ(img.px[i] & 0xFFFFFF, 0xFF0000u) << i;  // red all over: an odd count of circles
}

// A diagonal hatch on "RAS" is drawn as lines of one pixel a row: a line
// whose two ends were rounded apart took a step sideways part way along, and
// the steps of neighbouring lines lined up into seams across the area.
TEST(RasterFills, DiagonalHatchLinesRunStraightAcrossTheArea) {
    TestDir dir;
    for (const char* index : {"3", "4", "6"})
        for (const int size : {120, 200, 317, 400}) {
            SCOPED_TRACE(std::string("hatch ") + index + " at " + std::to_string(size) + " pixels");
            const Image img =
                draw_text(dir,
                          "BEGMF 'h'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (1000,1000); BEGPICBODY; "
                          "INTSTYLE HATCH; HATCHINDEX " +
                              std::string(index) +
                              "; RECT (50,50) (950,950); "
                              "ENDPIC; ENDMF;\n",
                          size, size, 0, 1);
            ASSERT_EQ(img.w, size);
            const auto at = [&](int x, int y) {
                return black(img.px[static_cast<std::size_t>(y) * img.w + x]);
            };
            // Inside the square, clear of its sides, every pixel of a line has the
            // line's next pixel on a diagonal beside it.
            const int lo = size / 20 + 3, hi = size - size / 20 - 4;
            int ink = 0, steps = 0;
            for (int y = lo; y < hi; y++)
                for (int x = lo; x < hi; x++)
                    if (at(x, y)) {
                        ink++;
                        steps += !at(x + 1, y + 1) && !at(x + 1, y - 1);
                    }
            EXPECT_GT(ink, (hi - lo) * (hi - lo) / 20);
            EXPECT_EQ(steps, 0);
        }
}

}  // namespace

}  // namespace test_raster_fills
