// The page layout as functions over records: panel counts, the abstract size,
// fractions, rotations, stamp lines, and the picture body callback on a job
// and a picture record made in the test.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/dara_log.h"
#include "printing/hrender/hrender_job.h"

namespace {

std::vector<std::string> g_said;
int capture(int, const char* t) {
    g_said.emplace_back(t);
    return 0;
}
bool said(const std::string& text) {
    for (const auto& m : g_said)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

TEST(Layout, PanelCounts) {
    struct Case {
        double size, max, overlap;
        int want;
    } cases[] = {
        {30000, 10800, 75, 3},                         // 100 inches at 300 dpi on 36 inches
        {30000, 0, 75, 1},                             // no length limit
        {10800, 10800, 75, 1},                         // exactly fits
        {10801, 10800, 75, 2}, {5000, 1800, 12.5, 3},  // 100 inches at 50 dpi on 36 inches
    };
    for (const Case& c : cases) EXPECT_EQ(hrender_panel_count(c.size, c.max, c.overlap), c.want) << c.size;
}

TEST(Layout, RotationsAbstractSizeAndFractions) {
    EXPECT_EQ(hrender_rotation_sum(270, 90), 0);
    EXPECT_EQ(hrender_rotation_sum(180, 270), 90);
    EXPECT_EQ(hrender_rotation_sum(-90, 0), 270);
    double w, h;
    // 36 inches across at 300 dpi, no length limit, a window twice as wide as high.
    hrender_abstract_viewport(2.0, 306783378, 10800, &w, &h);
    EXPECT_EQ(w, 21600);
    EXPECT_EQ(h, 10800);
    hrender_abstract_viewport(2.0, 3000, 10800, &w, &h);
    EXPECT_EQ(w, 3000);
    EXPECT_EQ(h, 1500);
    dara_box f = hrender_fraction_window({0.25, 0.75, 0, 1}, {0, 1000, 0, 500});
    EXPECT_EQ(f.x1, 250);
    EXPECT_EQ(f.x2, 750);
    EXPECT_EQ(f.y1, 0);
    EXPECT_EQ(f.y2, 500);
}

TEST(Layout, StampLines) {
    EXPECT_EQ(hrender_panel_line(0, 1, 0, 1, 1), u"Panel 1 of 1");
    EXPECT_EQ(hrender_panel_line(1, 3, 0, 2, 1), u"Panel X=2 of 3  Y=1 of 2");
    EXPECT_EQ(hrender_panel_line(0, 3, 0, 1, 0), u"Single-Panel X=1 of 3  Y=1 of 1");
    std::tm t{};
    t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 126, t.tm_hour = 7, t.tm_min = 9;
    EXPECT_EQ(hrender_stamp_header("/data/logs/well.cgm", t),
              u"Filename: well.cgm\nDate: 05-Mar-2026  07:09\n");
    EXPECT_EQ(hrender_stamp_header("c:\\x\\a.cgm", t).substr(0, 15), u"Filename: a.cgm");
}

// A job with one area record and a picture record as the interpreter offers it.
struct LayoutCase {
    hrender_job job;
    PrintParamRecord area{};
    PrintParamRecord* areas[1] = {&area};
    modelInfo model{};
    pictureInfo pi{};

    LayoutCase(double res, long max_width_in, long max_length_in) {
        param_file_init_record(&area);
        param_file_init_record(&job.tmpl);
        area.picture_number = 1;
        job.areas = areas;
        job.area_count = 1;
        std::memset(&model, 0, sizeof model);
        model.res_along = model.res_across = static_cast<long>(res);
        model.max_width = static_cast<long>(max_width_in * res);
        model.max_length = static_cast<long>(max_length_in * res);
        pi.user_data = &job;
        pi.model = &model;
        pi.picture_number = 1;
    }
};

TEST(Layout, PicturesBelowAndAboveTheRequestedOne) {
    LayoutCase c(300, 36, 0);
    c.area.picture_number = 2;
    c.pi.picture_number = 1;
    EXPECT_EQ(hrender_begin_picture_body(&c.pi), 2);
    c.pi.picture_number = 3;
    EXPECT_EQ(hrender_begin_picture_body(&c.pi), 4);
    c.job.area_index = 1;
    c.pi.picture_number = 2;
    EXPECT_EQ(hrender_begin_picture_body(&c.pi), 4);
}

TEST(Layout, NoSizeGetsTheAbstractViewport) {
    g_said.clear();
    log_set_hook(&capture);
    LayoutCase c(300, 36, 0);
    c.pi.window_box = {0, 2000, 0, 1000};
    EXPECT_EQ(hrender_begin_picture_body(&c.pi), 1);
    log_set_hook(nullptr);
    EXPECT_TRUE(said("Abstract CGM's size being forced to 21600 x 10800\n"));
    EXPECT_TRUE(said("Number of Panels along Y-direction 1\n"));
    EXPECT_TRUE(said("Number of Panels along X-direction 1\n"));
    EXPECT_EQ(c.job.x_count, 1);
    EXPECT_EQ(c.pi.requested_width, 21600);
    EXPECT_EQ(c.pi.requested_height, 10800);
    EXPECT_EQ(c.pi.requested_unit, DARA_UNIT_DOTS);
    EXPECT_EQ(c.pi.window_box.x2, 2000);
    EXPECT_EQ(c.pi.window_box.y2, 1000);
}

TEST(Layout, AbstractSizeKeepsItsAspectInInchesAtAnyResolutionAndTurn) {
    // A window twice as wide as high on a page 4 inches across at 300 dpi and
    // 6 inches along at 600 dpi: unturned it fills the length (6 x 3 in), a
    // quarter turn lays its x across (4 in) and its y along (2 in).
    struct Case {
        float rotation;
        double along_px, across_px;
    } cases[] = {{0, 6 * 600, 3 * 300}, {90, 2 * 600, 4 * 300}, {270, 2 * 600, 4 * 300}};
    for (const Case& k : cases) {
        LayoutCase c(300, 4, 0);
        c.model.res_along = 600;
        c.model.max_length = 6 * 600;
        c.area.rotation = k.rotation;
        c.pi.window_box = {0, 2000, 0, 1000};
        ASSERT_EQ(hrender_begin_picture_body(&c.pi), 1);
        EXPECT_EQ(c.pi.requested_width, k.along_px) << k.rotation;
        EXPECT_EQ(c.pi.requested_height, k.across_px) << k.rotation;
    }
}

TEST(Layout, LongPlotIsCutIntoOverlappingPanels) {
    // 100 inches along the feed, 10 inches across, on a roll 36 inches long
    // per panel at 50 dpi.
    LayoutCase c(50, 20, 36);
    c.area.viewport_x2 = 100, c.area.viewport_y2 = 10, c.area.viewport_unit = PARAM_UNIT_INCHES;
    c.pi.window_box = {0, 1000, 0, 100};
    c.pi.requested_width = 100, c.pi.requested_height = 10, c.pi.requested_unit = DARA_UNIT_INCHES;
    c.pi.viewport_box = {0, 100, 0, 10};
    c.pi.viewport_unit = DARA_UNIT_INCHES;
    ASSERT_EQ(hrender_begin_picture_body(&c.pi), 1);
    EXPECT_EQ(c.job.x_count, 3);
    EXPECT_EQ(c.job.y_count, 1);
    EXPECT_EQ(c.pi.requested_width, 1800);  // a full panel
    EXPECT_EQ(c.pi.requested_height, 500);
    EXPECT_NEAR(c.pi.window_box.x2, 360, 1e-9);
    // The second panel starts 0.25 inch (here 13 whole pixels) before the first one ends.
    c.job.x_index = 1;
    c.model.max_length = 1800;
    ASSERT_EQ(hrender_begin_picture_body(&c.pi), 1);
    EXPECT_NEAR(c.pi.window_box.x1, 357.4, 1e-9);
    EXPECT_NEAR(c.pi.viewport_box.x1, 0, 1e-9);
    // The last panel takes what is left: 5000 - 2 x 1787 pixels.
    c.job.x_index = 2;
    ASSERT_EQ(hrender_begin_picture_body(&c.pi), 1);
    EXPECT_EQ(c.pi.requested_width, 5000 - 2 * 1787);
    EXPECT_NEAR(c.pi.window_box.x2, 1000, 1e-9);
}

}  // namespace
