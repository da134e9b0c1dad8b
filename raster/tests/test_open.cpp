#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "raster/tests/raster_fixture.h"

namespace {

using namespace rastertest;

class RasterOpen : public PageTest {};

// The band height under the real budgets, and the rows every band hands over.
TEST_F(RasterOpen, BandsUnderTheBudget) {
    struct Case {
        const char* what;
        int colour_type, raster_model, width, length;
        int rows_per_band, band_count, last_rows;
    };
    const Case cases[] = {
        {"plane page of colour type 0, width 10,000", 0, 1, 10000, 7000, 6736, 2, 264},
        {"32-bit page of width 8,000 and 1,000 rows", 4, 0, 8000, 1000, 1000, 0, 1000},
        {"32-bit page of width 8,000 and 5,000 rows", 4, 0, 8000, 5000, 1040, 5, 840},
        {"plane page of colour type 3, width 10,000", 3, 1, 10000, 2000, 1680, 2, 320},
        {"100,000 rows of width 10,000 in colour type 0", 0, 1, 10000, 100000, 6736, 15, 5696},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture = Capture{};
        capture.results = {1, 0};  // replay the bands here, every band answered 0
        capture.keep_bytes = false;
        modelInfo m = make_model(1, c.colour_type, c.raster_model);
        ASSERT_EQ(open(c.length, c.width, m), 0);
        EXPECT_EQ(swr_page.rows_per_band, c.rows_per_band);
        EXPECT_EQ(swr_page.band_count, c.band_count);
        EXPECT_EQ(swr_page.drawing, c.band_count ? 0 : 1);
        EXPECT_EQ(swr_page.page_open, kSwrPageOpen);
        ASSERT_EQ(close(m), 0);
        const std::size_t bands = c.band_count ? c.band_count : 1;
        ASSERT_EQ(capture.bands.size(), bands);
        for (std::size_t b = 0; b < bands; b++) {
            EXPECT_EQ(capture.bands[b].desc.rows, b + 1 < bands ? c.rows_per_band : c.last_rows) << b;
            EXPECT_EQ(capture.bands[b].desc.band_count, c.band_count);
        }
        EXPECT_EQ(swr_page.page_open, 0);
    }
}

TEST_F(RasterOpen, SettingsOutOfRange) {
    struct Case {
        const char* what;
        int length, width;
        long modelInfo::*word;
        long value;
        int expect;
    };
    const Case cases[] = {
        {"format id 29", 100, 100, &modelInfo::format, 29, -3},
        {"format id -1", 100, 100, &modelInfo::format, -1, -3},
        {"colour type 5", 100, 100, &modelInfo::colour_type, 5, -4},
        {"raster model 2", 100, 100, &modelInfo::raster_model, 2, -4},
        {"x resolution 0", 100, 100, &modelInfo::res_across, 0, -4},
        {"maximum width 0", 100, 100, &modelInfo::max_width, 0, -4},
        {"maximum length 0", 100, 100, &modelInfo::max_length, 0, -4},
        {"negative compression", 100, 100, &modelInfo::compression, -1, -4},
        {"negative page code", 100, 100, &modelInfo::page_code, -1, -4},
        {"width 0", 100, 0, nullptr, 0, -2},
        {"length 0", 0, 100, nullptr, 0, -2},
        {"negative width", 100, -5, nullptr, 0, -2},
    };
    for (const Case& c : cases) {
        modelInfo m = make_model(1, 3, 1);
        if (c.word) m.*c.word = c.value;
        EXPECT_EQ(open(c.length, c.width, m), c.expect) << c.what;
        EXPECT_NE(swr_page.page_open, kSwrPageOpen) << c.what;
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_before) << c.what;
    }
    // Colour type 4 is drawn in 32-bit pixels; on bit planes it is refused.
    modelInfo m = make_model(1, 4, 1);
    EXPECT_EQ(open(100, 100, m), -4);
}

TEST_F(RasterOpen, RowWiderThanTheBudget) {
    swr_set_band_budget(4000, 2000);
    struct Case {
        int colour_type, raster_model, width, expect;
    };
    const Case cases[] = {
        {4, 0, 1000, 0},   // 4,000 bytes a row: one row fits
        {4, 0, 1001, -1},  // 4,004 bytes
        {3, 1, 4000, 0},   // 250 words x 8 bytes = 2,000
        {3, 1, 4016, -1},  // 251 words x 8 bytes
    };
    for (const Case& c : cases) {
        g_log.clear();
        modelInfo m = make_model(1, c.colour_type, c.raster_model);
        EXPECT_EQ(open(20, c.width, m), c.expect) << c.width;
        EXPECT_EQ(logged("A single scan exceeds the available memory", 200), c.expect != 0) << log_text();
        close(m);
    }
}

TEST_F(RasterOpen, MoreThan4096BandsAreCut) {
    rows_per_band_32(4, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(16 * 4096 + 40, 4, m), 0);
    EXPECT_EQ(swr_page.band_count, 4096);
    EXPECT_TRUE(logged("swropen: This plot needs 4099 bands for full length\n", 100)) << log_text();
    EXPECT_TRUE(logged("swropen: System limit is 4096 bands\n", 100));
    EXPECT_TRUE(logged("swropen: Output continuing...\n", 100));
    capture.results = {1, 0};
    EXPECT_EQ(close(m), 0);
    EXPECT_EQ(capture.bands.size(), 4096u);
}

TEST_F(RasterOpen, FewRowsTooWideMakeOneBandOf16Rows) {
    swr_set_band_budget(40 * 4 * 3, 0);  // 3 rows of width 40 fit
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(10, 40, m), 0);
    EXPECT_EQ(swr_page.band_count, 1);
    EXPECT_EQ(swr_page.rows_per_band, 16);
    capture.results = {1, 0};
    EXPECT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 1u);
    EXPECT_EQ(capture.bands[0].desc.rows, 10);  // the page's rows, not the buffer's
}

TEST_F(RasterOpen, SecondOpenDiscardsTheFirst) {
    rows_per_band_32(10, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(100, 10, m), 0);
    record_probe(5, 5, 0x11223300);
    ASSERT_EQ(open(20, 10, m), 0);  // the banded page is dropped, its band files with it
    EXPECT_TRUE(capture.bands.empty());
    EXPECT_EQ(swr_page.band_count, 2);
    capture.results = {1, 0};
    EXPECT_EQ(close(m), 0);
    EXPECT_EQ(capture.bands.size(), 2u);
    EXPECT_TRUE(g_probes.empty());  // nothing of the first page was replayed
}

// Dual mode: the page is drawn as 32-bit pixels of colour type 4 and handed
// over as the planes of the requested colour type.
TEST_F(RasterOpen, DualModeBuffers) {
    swr_set_dual_mode(1);
    modelInfo m = make_model(1, 3, 1);
    const unsigned char bg[4] = {7, 0, 0, 0};
    ASSERT_EQ(open(20, 33, m, bg), 0);
    EXPECT_EQ(swr_page.dual_mode, 1);
    EXPECT_EQ(swr_page.colour_type, 4);
    EXPECT_EQ(swr_page.raster_model, SWR_MODEL_32BIT);
    ASSERT_NE(swr_page.band32, nullptr);
    ASSERT_NE(swr_page.dual_band32, nullptr);
    ASSERT_NE(swr_page.error_rows, nullptr);
    for (int k = 0; k < 4; k++) ASSERT_NE(swr_page.planes[k], nullptr);
    EXPECT_EQ(swr_page.band32[0], 0xFFFFFF07u);
    EXPECT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 1u);
    EXPECT_EQ(capture.bands[0].desc.raster_model, SWR_MODEL_PLANES);
    EXPECT_EQ(capture.bands[0].desc.colour_type, 3);
    EXPECT_EQ(capture.bands[0].desc.words_per_row, 3);
    swr_set_dual_mode(0);
    // Colour type 4 on bit planes is refused rather than run in dual mode.
    ASSERT_EQ(open(20, 33, m), 0);
    EXPECT_EQ(swr_page.dual_mode, 0);
    EXPECT_EQ(close(m), 0);
}

TEST_F(RasterOpen, BandFolderNotWritable) {
    // A folder under a plain file cannot hold files, whoever runs the test.
    std::ofstream(dir.file("plain")) << "x";
    const std::string folder = dir.file("plain") + "/bands";
    rows_per_band_32(10, 16);
    modelInfo m = make_model(1, 4, 0);
    EXPECT_EQ(swr_open(folder.c_str(), 100, 10, &m, nullptr), -1);
    EXPECT_TRUE(logged("Could not create band file--\n", 300)) << log_text();
    EXPECT_NE(swr_page.page_open, kSwrPageOpen);
    EXPECT_EQ(Dara_mem_stats().live_blocks, live_before);
    std::filesystem::remove(dir.file("plain"));
    // A single-band page needs no band files there.
    EXPECT_EQ(swr_open(folder.c_str(), 10, 10, &m, nullptr), 0);
    EXPECT_EQ(close(m), 0);
}

// Every allocation of an open fails in turn: -1 with the messages, nothing
// left allocated, no band file left.
TEST_F(RasterOpen, AllocationFailures) {
    modelInfo m32 = make_model(1, 4, 0);
    modelInfo planes = make_model(1, 3, 1);
    struct Case {
        modelInfo* m;
        int length, dual;
    };
    const Case cases[] = {{&m32, 100, 0}, {&m32, 10, 0}, {&planes, 100, 0}, {&planes, 100, 1}};
    for (const Case& c : cases) {
        swr_set_band_budget(10 * 4 * 16, 2 * 8 * 16);
        swr_set_dual_mode(c.dual);
        int failed = 0;
        for (long skip = 0; skip < 40; skip++) {
            g_log.clear();
            Dara_mem_fail_after(skip, 1);
            int rc = open(c.length, 10, *c.m);
            Dara_mem_fail_after(0, 0);
            if (rc == 0) {
                EXPECT_EQ(close(*c.m), 0);
                break;
            }
            failed++;
            EXPECT_EQ(rc, -1) << skip;
            EXPECT_TRUE(logged("'malloc' failure in 'swr_open'\n", 300) ||
                        logged("malloc failure in 'swr_open_bands'\n", 300) ||
                        logged("Could not create band file--\n", 300))
                << skip << ": " << log_text();
            if (logged("'malloc' failure in 'swr_open'\n")) {
                EXPECT_TRUE(logged("System not initialized.\n", 300));
            }
            EXPECT_EQ(Dara_mem_stats().live_blocks, live_before) << skip;
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << skip;
        }
        EXPECT_GT(failed, 2);
        swr_set_dual_mode(0);
    }
}

}  // namespace
