// The HP RTL, RTL650 and PCL drivers: their rows decoded back to the pages they
// were given, their headers and page set-up, and a 40-inch roll at 600 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "printing/rdo/tests/rdo_driver_harness.h"

using namespace rdo_test;

namespace {

// Zero bytes are kept, so the searches below work on the whole binary stream.
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Colour types 1 and 2 leave out plane 0 and send three planes; any type not named here gets all
// four, with plane 0 first. Type 4 has pixels instead of planes, so callers must take expected_rgb
// for it.
std::vector<int> pcl_plane_order(long ct) {
    if (ct == 0) return {0};
    if (ct == 1 || ct == 2) return {1, 2, 3};
    return {0, 1, 2, 3};
}

// The kind tells the decoder how the rows are laid out, which it is not left to find out from the
// stream.
struct RoundTrip {
    long format, ct, rm, comp;
    PclRows kind;
};

TEST(RdoHp, RowsDecodeToTheirPages) {
    // Colour type 4 goes with raster model 0, the plane types with raster model 1. For format 1
    // the layout of type 4 also depends on the compression: 0 and 1 send colour runs, 2 sends
    // 24-bit pixels.
    const RoundTrip cases[] = {
        {0, 0, 1, 0, PclRows::Planes},  {0, 0, 1, 1, PclRows::Planes},     {0, 1, 1, 2, PclRows::Planes},
        {0, 3, 1, 2, PclRows::Planes},  {0, 4, 0, 0, PclRows::Rgb24},      {0, 4, 0, 1, PclRows::Rgb24},
        {0, 4, 0, 2, PclRows::Rgb24},   {22, 4, 0, 3, PclRows::Rgb24},     {14, 2, 1, 2, PclRows::Planes},
        {14, 0, 1, 2, PclRows::Planes}, {1, 0, 1, 0, PclRows::Planes},     {1, 2, 1, 1, PclRows::Planes},
        {1, 3, 1, 2, PclRows::Planes},  {1, 4, 0, 0, PclRows::ColourRuns}, {1, 4, 0, 1, PclRows::ColourRuns},
        {1, 4, 0, 2, PclRows::Rgb24},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " colour type " << c.ct << " compression " << c.comp);
        DriverRun run;
        run.model = make_model(c.format, c.ct, c.rm, c.comp, 100, 100);
        if (c.format == 14) run.model.quality = 650;
        // Three pages (a plot cut into three panels), bands of 16 rows.
        std::vector<Page> pages;
        // With bands of 16 rows a page of 45 gives 16, 16 and 13, so a short last band is covered.
        // The width of 203 leaves 3 pixels in the last byte of a plane row.
        for (unsigned k = 0; k < 3; ++k) pages.push_back(make_page(run.model, 203, 45, k + 1));
        run_driver(run, pages);
        ASSERT_EQ(run.status, 0) << run.failed_call;
        const Decoded d = decode_pcl(run.bytes, c.kind, 203);
        ASSERT_TRUE(d.ok) << d.error;
        std::vector<Row> want;
        for (const Page& p : pages) {
            const auto rows = c.ct == 4 ? expected_rgb(p, c.kind == PclRows::ColourRuns, false)
                                        : expected_planes(p, pcl_plane_order(c.ct));
            want.insert(want.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(compare_rows(d.rows, want), "");
        // One A and one C event for each page: the three panels must not be run together into one
        // raster.
        EXPECT_EQ(d.count_events('A'), 3u);
        EXPECT_EQ(d.count_events('C'), 3u);
    }
}

TEST(RdoHp, RepeatedColourRowsAreSentAsEscB0W) {
    DriverRun run;
    run.model = make_model(1, 4, 0, 1, 100, 100);
    Page p = make_page(run.model, 64, 32, 3);
    // Every pixel gets the same colour, so each row equals the one before it and may be sent as a
    // repeat.
    std::fill(p.pixels.begin(), p.pixels.end(), 0x11223300u);
    run.band_rows = 16;
    run_driver(run, {p});
    ASSERT_EQ(run.status, 0);
    const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 64);
    ASSERT_TRUE(d.ok) << d.error;
    // Two bands of 16 rows make 32 rows; the first of each is sent in full, which leaves 32 - 2 =
    // 30 repeats.
    EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), "*b0W"),
              30);  // all but the first of each band
    EXPECT_EQ(compare_rows(d.rows, expected_rgb(p, true, false)), "");
}

// The strings in present must occur somewhere in the stream and those in absent nowhere in it.
// Option words of -1 stand for options left unset.
struct HeaderCase {
    const char* name;
    long format, ct, rm, comp, quality, page_code;
    std::int32_t w0, w1;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(RdoHp, HeadersAndPageSetUp) {
    // Option words win over the model's own fields: word 1 = 2 gives QL100 although the quality is
    // 1, and word 0 = 27 gives A3 although the page code is 2. A page code can carry flags: 26 +
    // 256 drops the PJL paper line, and 26 + 512 drops the ESC&l page size command. Option words
    // out of range send nothing.
    const HeaderCase cases[] = {
        {"RTL option word 1 = 2", 0, 0, 1, 2, 1, -1, -1, 2, {"QL100;", "\x1B*r0U", "\x1B*r1A"}, {"QL0;"}},
        {"RTL quality 0", 0, 0, 1, 2, 0, -1, -1, -1, {"INBP5,1;PS"}, {"QL"}},
        {"RTL quality 2, EC1", 0, 1, 1, 2, 2, -1, 1, -1, {"QL51;EC1;", "\x1B*r-3U"}, {}},
        {"RTL option words out of range", 0, 3, 1, 2, 0, -1, 2, 3, {"\x1B*r-4U"}, {"EC", "QL"}},
        {"RTL colour",
         0,
         4,
         0,
         3,
         3,
         -1,
         0,
         -1,
         {"QL100;EC;", "\x1B*v6W\x00\x03\x03\x08\x08\x08", "\x1B*r3A", "\x1B*r20T", "\x1B*t144V"},
         {}},
        {"PCL A4", 1, 0, 1, 2, 0, 26, -1, -1, {"@PJL SET PAPER=A4\r\n", "\x1B&l26A"}, {}},
        {"PCL A4 without PJL paper", 1, 0, 1, 2, 0, 26 + 256, -1, -1, {"\x1B&l26A"}, {"SET PAPER"}},
        {"PCL A4 without page size",
         1,
         0,
         1,
         2,
         0,
         26 + 512,
         -1,
         -1,
         {"@PJL SET PAPER=A4\r\n"},
         {"\x1B&l26A"}},
        {"PCL option word 0", 1, 0, 1, 2, 0, 2, 27, -1, {"@PJL SET PAPER=A3\r\n", "\x1B&l27A"}, {"Letter"}},
        {"PCL no code",
         1,
         0,
         1,
         2,
         0,
         0,
         -1,
         -1,
         {"@PJL ENTER LANGUAGE=PCL\r\n", "\x1B*b2M"},
         {"PAPER", "&l0A"}},
        {"RTL650",
         14,
         2,
         1,
         2,
         650,
         -1,
         -1,
         -1,
         {"\x1B"
          "E\x1B"
          "E\x1B%-12345X\x1B%0BBP5,1INPS",
          "\x1B*v6W\x00\x00\x03\x08\x08\x08", "\x1B*b2M"},
         {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.model = make_model(c.format, c.ct, c.rm, c.comp, 100, 100);
        run.model.quality = c.quality;
        run.model.page_code = c.page_code;
        // Both words are set for each case, -1 included, and before the run, since the header is
        // made from them.
        rdo_set_option_for_test(run.model, 0, c.w0);
        rdo_set_option_for_test(run.model, 1, c.w1);
        run_driver(run, {make_page(run.model, 100, 20, 1)});
        ASSERT_EQ(run.status, 0);
        const std::string s = text_of(run.bytes);
        for (const std::string& t : c.present) EXPECT_NE(s.find(t), std::string::npos) << t;
        for (const std::string& t : c.absent) EXPECT_EQ(s.find(t), std::string::npos) << t;
    }
}

TEST(RdoHp, JobLinesAndPlotSize) {
    DriverRun run;
    run.model = make_model(0, 0, 1, 2, 200, 100);  // 200 across, 100 along
    // The quotes and the control character must be gone from the JOB line, as a quote inside the
    // name would end the PJL string early.
    run.job_name = u"well \"7\"\x01log";
    // HP-GL/2 counts 1,016 units to the inch. The 400 pixels across, taken at 100 to the inch, are
    // 4 inches or 4,064 units, and the second PS value is 4065. At the 200 dpi across they would
    // be half that.
    run_driver(run, {make_page(run.model, 400, 50, 2)});
    ASSERT_EQ(run.status, 0);
    const std::string s = text_of(run.bytes);
    EXPECT_EQ(s.rfind("\x1B"
                      "E\x1B%-12345X@PJL JOB NAME=\"well 7log\"\r\n@PJL SET RESOLUTION=100\r\n"
                      "@PJL ENTER LANGUAGE=HPGL2\r\n",
                      0),
              0u);
    // Both sides by the resolution along, at which the raster is drawn.
    EXPECT_NE(s.find("PS2541,4065;"), std::string::npos);
    EXPECT_NE(s.find("\x1B*t100R"), std::string::npos);
    // The closing line carries the name TVR Raster even though this run was given a job name of
    // its own.
    const std::string end = "\x1B%-12345X@PJL EOJ NAME=\"TVR Raster\"\r\n";
    EXPECT_EQ(s.substr(s.size() - end.size()), end);
}

TEST(RdoHp, Rtl650CorrectsCompression) {
    DriverRun run;
    run.model = make_model(14, 0, 1, 1, 100, 100);
    run.model.quality = 0;
    run_driver(run, {make_page(run.model, 60, 10, 1)});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.said("Compression mode 1 not valid for RTL650!  Changed to 2.\n"));
    // Format 14 itself sets the model number 650 before the driver sees it.
    EXPECT_EQ(run.model.quality, 650);
    // The correction is written back to the model, and the rows must really be coded by the new
    // method, which the decoding below confirms.
    EXPECT_EQ(run.model.compression, 2);
    const Decoded d = decode_pcl(run.bytes, PclRows::Planes, 60);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rows.size(), 10u);
}

TEST(RdoHp, VerifyRefusals) {
    struct Case {
        long format, ct, rm, comp, quality;
        const char* message;
    } cases[] = {
        {0, 5, 1, 0, 0, "Illegal color type for RTL (5)\n"},
        {0, 4, 1, 0, 0, "Illegal raster model type (1) for color type (4) RTL\n"},
        {0, 0, 1, 3, 0, "Compression mode 3 not valid for RTL!\n"},
        {0, 0, 1, 0, 4, "Output quality mode 4 not valid for RTL!\n"},
        {14, 0, 0, 2, 650, "Illegal raster model type for RTL650 (0)\n"},
        {14, 1, 1, 2, 650, "Illegal color type for RTL650 (1)\n"},
        {1, 0, 1, 3, 0, "Compression mode 3 not valid for PCL!\n"},
        {1, 0, 0, 0, 0, "Illegal raster model type (0) for PCL color (0)\n"},
    };
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(c.format, c.ct, c.rm, c.comp, 100, 100);
        run.model.quality = c.quality;
        // The page is built from a plain grey model, not from run.model, so that make_page is
        // never handed the illegal values under test.
        run_driver(run, {make_page(make_model(c.format, 0, 1, 0, 100, 100), 16, 2, 1)});
        EXPECT_EQ(run.status, -2) << c.message;
        EXPECT_TRUE(run.said(c.message)) << c.message;
    }
    DriverRun bad_code;
    bad_code.model = make_model(1, 0, 1, 2, 100, 100);
    // Code 16 is refused outright, unlike code 0, which the header test accepts as no paper size
    // at all.
    bad_code.model.page_code = 16;
    run_driver(bad_code, {});
    EXPECT_EQ(bad_code.status, -2);
    EXPECT_TRUE(bad_code.said("16 is an illegal PCL page code!\n"));
}

// A 40-inch roll at 600 dpi: 24,000-pixel rows, the worst case of method 1
// (no two neighbours equal) on every plane row.
TEST(RdoHp, FortyInchRollAt600Dpi) {
    for (long format : {0L, 1L}) {
        for (long comp : {1L, 2L}) {
            DriverRun run;
            run.model = make_model(format, 3, 1, comp, 600, 600);
            Page p;
            p.width = 24000;
            p.length = 6;
            for (int k = 0; k < 4; ++k) {
                // A row of 24,000 pixels is 3,000 bytes. Each byte is 5 more than the one before
                // it, modulo 256, so no two neighbours match. Method 1 sends a count with every
                // run, so such a row doubles to 6,000 bytes.
                p.planes[k].assign(6, Bytes(3000));
                for (int y = 0; y < 6; ++y)
                    for (int i = 0; i < 3000; ++i)
                        p.planes[k][y][i] = static_cast<std::uint8_t>(i * 5 + y + k);
            }
            // Six rows in bands of three, so the long rows also cross a band boundary.
            run.band_rows = 3;
            run_driver(run, {p});
            ASSERT_EQ(run.status, 0);
            const Decoded d = decode_pcl(run.bytes, PclRows::Planes, 24000);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(compare_rows(d.rows, expected_planes(p, {0, 1, 2, 3})), "");
        }
    }
    DriverRun colour;
    colour.model = make_model(0, 4, 0, 1, 600, 600);
    // At three bytes a pixel this row is 72,000 bytes before coding, more than a 16-bit count can
    // hold.
    Page p = make_page(colour.model, 24000, 4, 9);
    run_driver(colour, {p});
    ASSERT_EQ(colour.status, 0);
    const Decoded d = decode_pcl(colour.bytes, PclRows::Rgb24, 24000);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(compare_rows(d.rows, expected_rgb(p, false, false)), "");
}

}  // namespace
