// The fixture of the page tests: a private band folder, the log hook, the
// probe record type and the capturing callback; at the end no page is open,
// the band folder is empty and no tracked block is left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "base/dara_mem.h"
#include "raster/tests/raster_support.h"
#include "tests/support/tmpdir.h"

namespace rastertest {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        swr_init_globals();
        g_log.clear();
        g_probes.clear();
        log_set_hook(&log_capture);
        old_probe = swr_set_record_handler(kProbe, &probe_handler);
        g_capture = &capture;
        callbacks.rasterOutput = &capture_output;
        live_before = Dara_mem_stats().live_blocks;
    }
    void TearDown() override {
        modelInfo m = make_model(0, 4, 0);
        swr_close(&m, nullptr, nullptr);
        swr_set_band_budget(0, 0);
        swr_set_record_handler(kProbe, old_probe);
        g_capture = nullptr;
        log_set_hook(nullptr);
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_before) << "tracked blocks left";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "band files left";
    }
    // Rows per band of a 32-bit page of the given width: the budget of exactly that many rows.
    static void rows_per_band_32(int width, int rows) {
        swr_set_band_budget(std::int64_t{width} * 4 * rows, 0);
    }
    int open(int length, int width, modelInfo& m, const unsigned char* background = nullptr) {
        return swr_open(dir.path().c_str(), length, width, &m, background);
    }
    int close(modelInfo& m) {
        capture.callbacks = &callbacks;
        capture.model = &m;
        return swr_close(&m, &callbacks, &user);
    }

    TestDir dir;
    Capture capture;
    callBacks callbacks{};
    int user = 0;
    std::size_t live_before = 0;
    swr_record_fn old_probe = nullptr;
};

}  // namespace rastertest
