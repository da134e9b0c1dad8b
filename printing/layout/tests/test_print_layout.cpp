// The print layout: scales by mode, sizes, sheet counts and print rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "printing/layout/print_layout.h"

namespace {

// Checks the layout arithmetic by filling a print_layout_in, running ComputePrintLayout and
// comparing the output with known values. The layout tests start from picture(), which sets one
// millimetre per unit and paper of 8 x 10.5 inches, and then change the fields their case needs.
// The rounding of print_sheet_count is also tested directly.
print_layout_in picture(double w, double h) {
    print_layout_in in;
    in.extent[0] = w;  // the usual orientation: x1, y1 the upper right corner
    in.extent[1] = h;
    in.extent[2] = 0;
    in.extent[3] = 0;
    in.mm_per_vdc = 1.0;
    in.paper_width_in = 8;
    in.paper_height_in = 10.5;
    return in;
}

TEST(PrintLayout, ScalesSizesAndSheetsByMode) {
    struct Case {
        long mode;
        float factor;
        double w, h;
        double sx, sy;
        long across, down;
    };
    const double pw = 8 * 25.4, ph = 10.5 * 25.4;
    // The paper is 203.2 x 266.7 mm. In mode 6 a height of 700 mm needs 2.62 sheets, so 3 down; in
    // mode 9 a width of 406.4 mm is two sheets across. A fitted side divides to 1 up to rounding,
    // which the count's tolerance absorbs.
    const Case cases[] = {
        {3, 1, 100, 50, 1, 1, 1, 1},
        {4, 1, 100, 50, 0.5, 0.5, 1, 1},
        {5, 1, 100, 50, 0.25, 0.25, 1, 1},
        {1, 1, 100, 50, pw / 100, pw / 100, 1, 1},
        {0, 1, 100, 1000, ph / 1000, ph / 1000, 1, 1},  // higher than wide for the paper: fit the height
        {0, 1, 1000, 100, pw / 1000, pw / 1000, 1, 1},
        {6, 1.0f, 400, 700, pw / 400, 1.0, 1, 3},  // the width fills the paper, the height keeps its size
        {8, 2.0f, 100, 50, 2, 2, 1, 1},
        {9, 1, 100, 50, 4.064, 4.0, 2, 1},  // wanted 406.4 x 200 mm
    };
    for (const Case& c : cases) {
        print_layout_in in = picture(c.w, c.h);
        in.mode = c.mode;
        in.factor = c.factor;
        // Set for every case, but only mode 9 reads the wanted size.
        in.wanted_width = 406.4;
        in.wanted_height = 200;
        print_layout_out out;
        ComputePrintLayout(in, &out);
        SCOPED_TRACE(c.mode);
        EXPECT_NEAR(out.x_scale, c.sx, 1e-9);
        EXPECT_NEAR(out.y_scale, c.sy, 1e-9);
        EXPECT_NEAR(out.print_width, c.w * c.sx, 1e-9);
        EXPECT_NEAR(out.print_height, c.h * c.sy, 1e-9);
        EXPECT_NEAR(out.paper_width, pw, 1e-9);
        EXPECT_NEAR(out.paper_height, ph, 1e-9);
        EXPECT_EQ(out.across, c.across);
        EXPECT_EQ(out.down, c.down);
    }
}

TEST(PrintLayout, SheetCountsCutOffBelowOneTenBillionth) {
    EXPECT_EQ(print_sheet_count(2.0, 1.0), 2);
    EXPECT_EQ(print_sheet_count(2.00000000001, 1.0), 2);
    EXPECT_EQ(print_sheet_count(2.001, 1.0), 3);
    // A remainder of 1e-9 lies above the 1e-10 limit and costs a sheet, while the 1e-11 two lines
    // up does not.
    EXPECT_EQ(print_sheet_count(2.0 + 1e-9, 1.0), 3);
    EXPECT_EQ(print_sheet_count(5.0, 0.0), 0);
    EXPECT_EQ(print_sheet_count(0.0, 3.0), 0);
}

TEST(PrintLayout, LandscapeWithTurnedPaperCountsAgainstTheTurnedSheet) {
    // The width is two paper heights, 533.4 mm. Against the unturned width of 203.2 mm it would
    // need 3 sheets, so a count of 2 proves that the turned side is used.
    print_layout_in in = picture(2 * 10.5 * 25.4, 50);
    in.mode = 3;
    in.landscape = true;
    in.turn_paper = true;
    print_layout_out out;
    ComputePrintLayout(in, &out);
    EXPECT_EQ(out.across, 2);
    EXPECT_EQ(out.down, 1);
}

TEST(PrintLayout, PrintRectangleByArea) {
    print_layout_in in = picture(100, 80);
    in.mode = 3;
    // Zoomed out: the view holds more than the picture.
    in.view[0] = 150;
    in.view[1] = 120;
    in.view[2] = -50;
    in.view[3] = -40;
    in.area = 1;
    print_layout_out out;
    ComputePrintLayout(in, &out);
    // Each edge of the view lies outside the picture, so the overlap is the whole extent.
    EXPECT_EQ(out.rect[0], 100);
    EXPECT_EQ(out.rect[1], 80);
    EXPECT_EQ(out.rect[2], 0);
    EXPECT_EQ(out.rect[3], 0);
    // Three print sections 10, 20 and 30 units high.
    in.area = 2;
    in.sections = {{10, 70, 90, 80}, {10, 40, 90, 60}, {10, 0, 90, 30}};
    ComputePrintLayout(in, &out);
    EXPECT_EQ(out.rect[1], 80);
    // The first bottom of 70 less the heights 20 and 30 of the other two sections. The gaps
    // between the sections are not printed, which leaves 80 - 20 = 60 units.
    EXPECT_EQ(out.rect[3], 20);
    EXPECT_NEAR(out.print_height, 60, 1e-9);
    // An area selection wins; none at all: the caller's rectangle.
    in.selections = {{1, 2, 3, 4}};
    ComputePrintLayout(in, &out);
    // The sections are still set here, so this also shows the precedence. Left, bottom, right, top
    // of 1, 2, 3, 4 come out as 3, 4, 1, 2.
    EXPECT_EQ(out.rect[0], 3);
    EXPECT_EQ(out.rect[1], 4);
    EXPECT_EQ(out.rect[2], 1);
    EXPECT_EQ(out.rect[3], 2);
    in.selections.clear();
    in.sections.clear();
    in.rect[0] = 5;
    ComputePrintLayout(in, &out);
    EXPECT_EQ(out.rect[0], 5);
}

TEST(PrintLayout, PictureOfNoSizeDoesNotDivideByZero) {
    print_layout_in in = picture(0, 0);
    // These modes divide by the picture's size. The scale falls back to 1 there, and a printed
    // width of 0 needs no sheets.
    for (long mode : {0L, 1L, 6L, 9L}) {
        in.mode = mode;
        print_layout_out out;
        ComputePrintLayout(in, &out);
        EXPECT_TRUE(std::isfinite(out.x_scale) && std::isfinite(out.y_scale));
        EXPECT_EQ(out.across, 0);
    }
}

}  // namespace
