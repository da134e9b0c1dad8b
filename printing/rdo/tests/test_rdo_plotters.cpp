// The OYO, CalComp, Printrex and Versatec drivers: rows decoded back to their
// pages, headers and option commands, and a 40-inch roll at 600 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "printing/rdo/tests/rdo_driver_harness.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_rdo_plotters {

using namespace rdo_test;

namespace {

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
bool has(const Bytes& b, std::initializer_list<std::uint8_t> part) {
    return std::search(b.begin(), b.end(), part.begin(), part.end()) != b.end();
}

std::vector<Row> all_planes(const std::vector<Page>& pages, const std::vector<int>& order) {
    std::vector<Row> want;
    for (const Page& p : pages) {
        auto rows = expected_planes(p, order);
        want.insert(want.end(), rows.begin(), rows.end());
    }
    return want;
}

TEST(RdoOyo, RowsDecodeToTheirPages) {
    struct Case {
        long format, model, dpi, comp;
        int width;
    } cases[] = {{7, 0, 200, 1, 203},      {7, 600, 200, 1, 203}, {7, 605, 400, 0, 203},
                 {15, 6000, 300, 1, 1000}, {7, 0, 200, 1, 9600},  {7, 0, 200, 1, 24000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " width " << c.width);
        DriverRun run;
        run.model = make_model(c.format, 0, 1, c.comp, c.dpi, c.dpi);
        run.model.quality = c.model;
        std::vector<Page> pages;
        for (unsigned k = 0; k < 2; ++k) pages.push_back(make_page(run.model, c.width, 20, k + 7));
        run_driver(run, pages);
        ASSERT_EQ(run.status, 0) << run.failed_call;
        const Decoded d = decode_oyo(run.bytes, c.width);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(compare_rows(d.rows, all_planes(pages, {0})), "");
        EXPECT_EQ(d.count_events('B'), 4u);  // two bands a page
        const bool setup = c.model >= 600;
        EXPECT_EQ(has(run.bytes, {0x9B, 0x3E, 0x00, 0x00}), setup);
    }
}

TEST(RdoOyo, PageSetUpAndEnd) {
    struct Case {
        long format, model, dpi;
        std::uint8_t q1, q2, r;
    } cases[] = {{7, 600, 200, 0x05, 0x05, 0},
                 {7, 603, 400, 0x00, 0x02, 1},
                 {7, 699, 200, 0x0F, 0x0F, 0},
                 {15, 6000, 600, 0x00, 0xFF, 1},
                 {15, 6001, 300, 0x00, 0x00, 0}};
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(c.format, 0, 1, 0, c.dpi, c.dpi);
        run.model.quality = c.model;
        run_driver(run, {make_page(run.model, 16, 1, 1)});
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.model.quality, c.format == 15 ? 6000 : c.model);
        if (c.format == 7) {
            EXPECT_TRUE(has(run.bytes, {0x9B, 0x53, 0x00, 0x02, c.q1, c.q2})) << c.model;
            EXPECT_TRUE(has(run.bytes, {0x9B, 0x46, 0x00, 0x02, 0x00, c.r})) << c.model;
        }
        const Bytes end = {0xBA, 0x64, 0xBA, 0x50, 0x9B, 0x59, 0x00,
                           0x02, 0x09, 0x60, 0x9B, 0x55, 0x00, 0x00};
        EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), run.bytes.rbegin()));
    }
    DriverRun refused;
    refused.model = make_model(7, 0, 1, 0, 300, 300);
    refused.model.quality = 600;
    run_driver(refused, {});
    EXPECT_EQ(refused.status, -2);
    EXPECT_TRUE(refused.said("Resolution 300 not valid for OYO model 600\n"));
}

TEST(RdoCcrf, RowsDecodeToTheirPages) {
    for (long ct : {0L, 3L}) {
        for (long comp : {0L, 1L}) {
            SCOPED_TRACE(testing::Message() << "colour type " << ct << " compression " << comp);
            DriverRun run;
            run.model = make_model(6, ct, 1, comp, 200, 200);
            run.model.quality = 3;
            std::vector<Page> pages;
            for (unsigned k = 0; k < 2; ++k) pages.push_back(make_page(run.model, 333, 40, k + 2));
            run_driver(run, pages);
            ASSERT_EQ(run.status, 0) << run.failed_call;
            const Decoded d = decode_ccrf(run.bytes, 333, ct == 3 ? 4 : 1, comp == 1);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(compare_rows(d.rows, all_planes(pages, ct == 3 ? std::vector<int>{0, 1, 2, 3}
                                                                     : std::vector<int>{0})),
                      "");
            EXPECT_EQ(d.count_events('H'), 2u);
            EXPECT_EQ(d.count_events('P'), 2u);
            const std::vector<std::string> lines = {"&&&&CALCOMP DEVICE CONTROL",
                                                    "CCRF()",
                                                    "JOB_NAME(TVR Raster)",
                                                    "USER_NAME(Tavrin)",
                                                    "RESOLUTION(200)",
                                                    "RAST_MODE(QUALITY)",
                                                    "^^^^END OF FILE"};
            ASSERT_GE(d.lines.size(), lines.size());
            EXPECT_TRUE(std::equal(lines.begin(), lines.end(), d.lines.begin()));
            EXPECT_TRUE(d.has_command("width=42"));
            EXPECT_TRUE(d.has_command(ct == 3 ? "record 5 15" : "record 5 8"));
        }
    }
}

TEST(RdoCcrf, LongNamesAreCutWithWarnings) {
    DriverRun run;
    run.model = make_model(6, 0, 1, 1, 200, 200);
    run.job_name = u"a-very-long-job-name\")";
    run.user_name = u"geoscientist-of-the-year";
    run_driver(run, {make_page(run.model, 16, 1, 1)});
    ASSERT_EQ(run.status, 0);
    const std::string s = text_of(run.bytes);
    EXPECT_NE(s.find("JOB_NAME(a-very-long-job-)\n"), std::string::npos);
    EXPECT_NE(s.find("USER_NAME(geoscientist-of-)\n"), std::string::npos);
    EXPECT_TRUE(run.said("CDCL limits the job name to 16 characters.\n"));
    EXPECT_TRUE(run.said("The specified username will be truncated.\n"));
}

TEST(RdoPrintrex, MonoAndColourRows) {
    for (long dpi : {200L, 300L}) {
        DriverRun run;
        run.model = make_model(4, 0, 1, 0, dpi, dpi);
        const Page p = make_page(run.model, 1203, 30, 3);
        run_driver(run, {p});
        ASSERT_EQ(run.status, 0);
        const Decoded d = decode_printrex(run.bytes, 1203, dpi < 300 ? 216 : 320);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(compare_rows(d.rows, expected_planes(p, {0})), "");
    }
    DriverRun colour;
    colour.model = make_model(4, 4, 0, 0, 200, 200);
    const Page p = make_page(colour.model, 2490, 20, 4);
    run_driver(colour, {p});
    ASSERT_EQ(colour.status, 0);
    const Decoded d = decode_printrex(colour.bytes, 2490, 0);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.rows.size(), 20u);
    EXPECT_EQ(d.count_events('B'), 2u);
    for (int y = 0; y < 20; ++y) {
        ASSERT_EQ(d.rows[y].tags, (std::vector<int>{'Y', 'M', 'C'}));
        for (int x = 0; x < 2490; x += 7) {
            const std::uint32_t px = p.pixels[static_cast<std::size_t>(y) * 2490 + x];
            ASSERT_EQ(d.rows[y].parts[0][x], 255 - ((px >> 8) & 0xFF));
            ASSERT_EQ(d.rows[y].parts[1][x], 255 - ((px >> 16) & 0xFF));
            ASSERT_EQ(d.rows[y].parts[2][x], 255 - (px >> 24));
        }
    }
}

TEST(RdoPrintrex, OptionsAndTheColourRecordWidth) {
    DriverRun run;
    run.model = make_model(4, 0, 1, 0, 200, 200);
    rdo_set_option_for_test(run.model, 0, 2);
    rdo_set_option_for_test(run.model, 4, 2);
    rdo_set_option_for_test(run.model, 5, 1);
    rdo_set_option_for_test(run.model, 6, 2);
    run_driver(run, {make_page(run.model, 16, 1, 1)});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(Bytes(run.bytes.begin(), run.bytes.begin() + 9),
              (Bytes{0x1B, 0x2A, 0x1B, 0x4E, 0x02, 0x1B, 0x4A, 200, 0x00}));
    EXPECT_EQ(run.bytes.back(), 0x0C);
    // A colour row wider than the record is refused before anything is written.
    DriverRun wide;
    wide.model = make_model(4, 4, 0, 0, 600, 600);
    run_driver(wide, {make_page(wide.model, 24000, 2, 1)});
    EXPECT_EQ(wide.status, -2);
    EXPECT_EQ(wide.failed_call, 0);
    EXPECT_TRUE(wide.said("Raster width 24000 is too wide for Printrex color (2490 pixels at most)!\n"));
    EXPECT_TRUE(wide.bytes.empty());
    // A 40-inch roll in mono prints.
    DriverRun roll;
    roll.model = make_model(4, 0, 1, 0, 600, 600);
    const Page p = make_page(roll.model, 24000, 8, 2);
    run_driver(roll, {p});
    ASSERT_EQ(roll.status, 0);
    const Decoded d = decode_printrex(roll.bytes, 24000, 320);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(compare_rows(d.rows, expected_planes(p, {0})), "");
}

TEST(RdoVtec, RowsDecodeToTheirPages) {
    for (long ct : {0L, 3L}) {
        for (int width : {203, 24000}) {
            SCOPED_TRACE(testing::Message() << "colour type " << ct << " width " << width);
            DriverRun run;
            run.model = make_model(2, ct, 1, 0, 600, 600);
            run.model.max_width = 24000;
            std::vector<Page> pages;
            for (unsigned k = 0; k < 2; ++k) pages.push_back(make_page(run.model, width, 10, k + 5));
            run_driver(run, pages);
            ASSERT_EQ(run.status, 0) << run.failed_call;
            const Decoded d = decode_vtec(run.bytes, width);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(compare_rows(d.rows, all_planes(pages, ct == 3 ? std::vector<int>{0, 1, 2, 3}
                                                                     : std::vector<int>{0})),
                      "");
            EXPECT_TRUE(
                d.has_command("page 10 " + std::to_string(width) + " 600 24000 " + (ct == 3 ? "4" : "1")));
        }
    }
    DriverRun refused;
    refused.model = make_model(2, 4, 0, 0, 600, 600);
    run_driver(refused, {});
    EXPECT_TRUE(refused.said("Illegal color type for VTEC (4)\n"));
}

}  // namespace

}  // namespace test_rdo_plotters
