// Every printer and plotter driver: one page and a plot cut into three panels
// decode back to their rows; jobs built from random bytes (the fuzz target's
// body) never overrun and decode back whenever the driver takes them.
#include <gtest/gtest.h>

#include <random>

#include "printing/rdo/tests/rdo_driver_harness.h"

using namespace rdo_test;

namespace {

// Runs a table of driver settings through the shared harness and checks what comes out. Each table
// row becomes a DriverRun whose model is set first, because the pages are made from that model;
// run_driver then leaves the status and bytes the checks read. The last test bypasses the table
// and hands raw bytes to run_bytes_job, which answers with an error text, empty on success.
struct Job {
    const char* name;
    long format, ct, rm, comp, across, along, quality;
};

constexpr Job kJobs[] = {
    {"rtl", 0, 3, 1, 2, 100, 100, 0},
    {"rtl colour", 22, 4, 0, 3, 100, 100, 0},
    {"rtl650", 14, 2, 1, 2, 100, 100, 650},
    {"pcl", 1, 0, 1, 2, 100, 100, 0},
    {"rtlx00", 13, 4, 0, 1, 300, 300, 0},
    {"ij1800", 24, 4, 0, 1, 300, 300, 0},
    {"lite", 21, 4, 0, 1, 300, 300, 0},
    {"thermal", 10, 0, 1, 0, 203, 203, 0},
    {"tl1290", 26, 3, 1, 0, 300, 300, 0},
    {"colorled", 11, 0, 1, 0, 300, 300, 0},
    {"neuralog", 25, 3, 1, 0, 300, 300, 0},
    {"escp2", 9, 3, 1, 1, 180, 180, 0},
    {"escp2 800", 20, 0, 1, 1, 360, 360, 0},
    {"stylus", 12, 3, 1, 1, 360, 360, 0},
    {"oyo", 7, 0, 1, 1, 200, 200, 600},
    {"oyo 6000", 15, 0, 1, 1, 300, 300, 0},
    {"calcomp", 6, 3, 1, 1, 100, 100, 2},
    {"printrex", 4, 0, 1, 0, 300, 300, 0},
    {"printrex colour", 4, 4, 0, 0, 100, 100, 0},
    {"versatec", 2, 3, 1, 0, 100, 100, 0},
};

TEST(RdoAllDrivers, OnePageAndThreePanelsDecode) {
    for (const Job& j : kJobs) {
        for (int panels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << j.name << ", " << panels << " page(s)");
            DriverRun run;
            run.model = make_model(j.format, j.ct, j.rm, j.comp, j.across, j.along);
            run.model.quality = j.quality;
            // Matches the page width below; 517 is 64 * 8 + 5, so a row at one bit per pixel ends
            // inside a byte.
            run.model.max_width = 517;
            std::vector<Page> pages;
            for (int k = 0; k < panels; ++k)
                pages.push_back(make_page(run.model, 517, 37, static_cast<unsigned>(k + 1)));
            run_driver(run, pages);
            // A failed call ends the whole test here, since its bytes are not worth decoding; a
            // decoding mismatch below lets the remaining jobs run.
            ASSERT_EQ(run.status, 0) << "call " << run.failed_call;
            EXPECT_EQ(round_trip_error(run, pages), "");
        }
    }
}

// A band of no rows writes nothing.
TEST(RdoAllDrivers, EmptyBandsWriteNothing) {
    for (const Job& j : kJobs) {
        SCOPED_TRACE(j.name);
        Bytes plain, with_empty;
        for (bool empty : {false, true}) {
            DriverRun run;
            run.model = make_model(j.format, j.ct, j.rm, j.comp, j.across, j.along);
            run.model.quality = j.quality;
            run.empty_bands = empty;
            // The page of 0 rows is passed in both runs, so empty_bands is the only difference
            // between them.
            run_driver(run, {make_page(run.model, 40, 3, 1), make_page(run.model, 40, 0, 2)});
            ASSERT_EQ(run.status, 0);
            (empty ? with_empty : plain) = run.bytes;
        }
        EXPECT_EQ(plain, with_empty);
    }
}

TEST(RdoAllDrivers, RandomJobsDecodeOrAreRefused) {
    // The fixed seed gives the same jobs on each run, so the job number in a failure is enough to
    // repeat it.
    std::mt19937 rng(6161);
    int taken = 0;
    for (int i = 0; i < 400; ++i) {
        // Sizes run from 40 to 439 bytes.
        std::vector<std::uint8_t> bytes(40 + rng() % 400);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        bool accepted = false;
        ASSERT_EQ(run_bytes_job(bytes.data(), bytes.size(), &accepted), "") << "job " << i;
        taken += accepted;
    }
    // Without this floor the test would also pass if every job were refused; at least 201 of the
    // 400 must be accepted.
    EXPECT_GT(taken, 200);  // the drivers took a fair share of the jobs
}

}  // namespace
