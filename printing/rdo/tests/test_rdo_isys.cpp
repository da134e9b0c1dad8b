// The HP DesignJet 500/800, ISys IJ1800, Lite, Thermal, TL1290, ColorLED and
// NeuraLog drivers: rows decoded back to their pages, headers, page breaks and
// the secure-print job line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "printing/rdo/tests/rdo_driver_harness.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_rdo_isys {

using namespace rdo_test;

namespace {

// Keeps zero bytes, which the tests below rely on when they look for binary commands and long runs
// of zeros.
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
// The size is tested first because the subtraction is unsigned: for a string shorter than the
// ending it would wrap round to a huge position.
bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
// Matches may overlap, as the search moves on by one character only. The part must not be empty,
// or every position would count.
std::size_t count_of(const std::string& s, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// Pages that repeat rows: every row of a band equal, so the repeat rules show.
Page flat_page(const modelInfo& m, int width, int length, std::uint32_t colour) {
    // Only the pixels are overwritten; any planes stay as make_page filled them. The helper
    // therefore suits models of colour type 4, whose rows are made from pixels.
    Page p = make_page(m, width, length, 1);
    std::fill(p.pixels.begin(), p.pixels.end(), colour);
    return p;
}

TEST(RdoPcl3gui, RowsDecodeToTheirPages) {
    struct Case {
        long format, ct, comp, dpi, quality;
    } cases[] = {{13, 4, 1, 300, 0}, {13, 4, 0, 300, 802}, {13, 0, 1, 300, 500}, {24, 4, 1, 300, 0},
                 {24, 4, 0, 300, 0}, {21, 4, 1, 300, 0},   {21, 4, 0, 600, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " colour type " << c.ct << " compression " << c.comp);
        DriverRun run;
        run.model = make_model(c.format, c.ct, 0, c.comp, c.dpi, c.dpi);
        run.model.quality = c.quality;
        // The maximum width is set to the page's own width, the same 203 pixels that the decoder
        // is given.
        run.model.max_width = 203;
        std::vector<Page> pages;
        for (unsigned k = 0; k < 3; ++k) pages.push_back(make_page(run.model, 203, 40, k + 11));
        run_driver(run, pages);
        ASSERT_EQ(run.status, 0) << run.failed_call;
        const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 203);
        ASSERT_TRUE(d.ok) << d.error;
        std::vector<Row> want;
        for (const Page& p : pages) {
            // The last argument is true for colour type 0, so grey pages are expected as colour
            // rows too, since these formats are decoded as colour runs for both types.
            auto rows = expected_rgb(p, true, c.ct == 0);
            want.insert(want.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(compare_rows(d.rows, want), "");
    }
}

TEST(RdoPcl3gui, DesignJetQualityAndConfigureBlock) {
    // The model number goes in through the quality field, and its last digit picks the command:
    // 502 and 2 give *o0M, 503 gives *o1M, 501 gives *o-1M, and 500 and 0 give none. Option word 1
    // goes before it: 803 with word 1 = 0 gives *o-1M, not the *o1M of a final 3.
    struct Case {
        long model;
        std::int32_t w1;
        const char* quality;  // null: no quality command
    } cases[] = {{502, -1, "*o0M"}, {503, -1, "*o1M"}, {501, -1, "*o-1M"}, {500, -1, nullptr},
                 {2, -1, "*o0M"},   {800, 2, "*o1M"},  {0, -1, nullptr},   {803, 0, "*o-1M"}};
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(13, 4, 0, 1, 300, 600);  // 300 across, 600 along
        run.model.quality = c.model;
        rdo_set_option_for_test(run.model, 1, c.w1);
        run_driver(run, {make_page(run.model, 30, 4, 1)});
        ASSERT_EQ(run.status, 0);
        const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 30);
        ASSERT_TRUE(d.ok) << d.error;
        // Looks for any quality command whatever its value, so the null cases prove that none was
        // sent. Calling back() is allowed because the prefix test before it has already ruled out
        // an empty string.
        const bool any = std::any_of(d.commands.begin(), d.commands.end(), [](const std::string& s) {
            return s.rfind("*o", 0) == 0 && s.back() == 'M';
        });
        if (c.quality) {
            EXPECT_TRUE(d.has_command(c.quality)) << c.model;
        } else {
            EXPECT_FALSE(any) << c.model;
        }
        // The two resolutions differ so that a swap would show. In the 12 data bytes they stand
        // high byte first, the one along the feed before the one across: 02 58 is 600 and 01 2C is
        // 300.
        EXPECT_NE(text_of(run.bytes).find(
                      std::string("\x1B*g12W\x06\x1F\x00\x01\x02\x58\x01\x2C\x0A\x01\x20\x01", 18)),
                  std::string::npos);
    }
    // A page of identical rows: the first row of each band encoded, the others ESC*b0W.
    DriverRun run;
    run.model = make_model(13, 4, 0, 1, 300, 300);
    run_driver(run, {flat_page(run.model, 50, 32, 0x33445500u)});
    ASSERT_EQ(run.status, 0);
    const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 50);
    ASSERT_TRUE(d.ok) << d.error;
    // 32 rows in two bands: one full row for each band, 30 repeats.
    EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), "*b0W"), 30);
    const std::string s = text_of(run.bytes);
    EXPECT_EQ(s.rfind("\x1B%-12345X@PJL JOB NAME=\"TVR Raster\"\r\n@PJL SET STRINGCODESET = UTF8\r\n"
                      "@PJL SET JOBNAME = \"TVR Raster\"\r\n@PJL SET RENDERMODE = COLOR\r\n",
                      0),
              0u);
    // The closing line is 28 characters long, counting its quotes and the final CR LF.
    EXPECT_EQ(s.substr(s.size() - 28), "@PJL EOJ NAME=\"TVR Raster\"\r\n");
}

TEST(RdoIsys, Ij1800HeaderAndRows) {
    DriverRun run;
    run.model = make_model(24, 4, 0, 1, 300, 300);
    // The rows are all alike, so a driver that used repeats would have every chance to send them
    // here; that gives the check for *b0W below its meaning. At 300 rows an inch, 10,800 rows are
    // 36 inches.
    run_driver(run, {flat_page(run.model, 8, 10800, 0x10203000u)});  // 36 inches
    ASSERT_EQ(run.status, 0);
    const std::string s = text_of(run.bytes);
    EXPECT_NE(s.find("@PJL SET PAPERLENGTH = 26202 \n"), std::string::npos);
    EXPECT_NE(s.find("paxMoveTillOops 100000 4 0\x1B%-12345X\r\n\r\n\x1B*o5WE\xED"), std::string::npos);
    // The header must hold at least 131,072 zero bytes in a row, directly followed by the reset
    // and the job line.
    EXPECT_NE(s.find(std::string(131072, '\0') + "\x1B"
                                                 "E\x1B%-12345X@PJL JOB NAME = Tavrin \n"),
              std::string::npos);
    EXPECT_NE(s.find("\x1B*o-1M\x1B&u300D\x1B*g12W"), std::string::npos);
    const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 8);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rows.size(), 10800u);
    EXPECT_FALSE(d.has_command("*b0W"));  // IJ1800 never sends repeats
    EXPECT_NE(s.find("\x1B%-12345X@PJL EOJ NAME=\"TVR Raster\"\n@PJL ENTER LANGUAGE=TCLWARE\r\npaxMove 65119 "
                     "4 0 -1 \n"),
              std::string::npos);
}

TEST(RdoIsys, LitePrintModesAndPageBreaks) {
    // At 600 dpi qualities 1 and 2 both give *o0M, while 300 dpi with quality 0 gives *o-2M.
    struct Case {
        long dpi, quality;
        const char* mode;
    } cases[] = {{600, 2, "*o0M"}, {300, 0, "*o-2M"}, {600, 1, "*o0M"}};
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(21, 4, 0, 1, c.dpi, c.dpi);
        run.model.quality = c.quality;
        run_driver(run, {make_page(run.model, 16, 2, 1)});
        ASSERT_EQ(run.status, 0);
        const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 16);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.has_command(c.mode)) << c.dpi << " " << c.quality;
    }
    // 300 dpi along (150 across): a break every 3,300 rows, eleven inches
    // along the feed; repeats except the first row after a break.
    DriverRun run;
    // The resolutions differ to show which one sets the sheet length: eleven inches at 300 along
    // are 3,300 rows, while the 150 across would give 1,650.
    run.model = make_model(21, 4, 0, 1, 150, 300);
    // Bands of 1,000 rows put the breaks at 3,300 and 6,600 inside a band, so the driver has to
    // split a band between two sheets.
    run.band_rows = 1000;
    run_driver(run, {flat_page(run.model, 8, 6700, 0x80402000u)});
    ASSERT_EQ(run.status, 0);
    const Decoded d = decode_pcl(run.bytes, PclRows::ColourRuns, 8);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rows.size(), 6700u);
    EXPECT_EQ(d.count_events('F'), 3u);  // two breaks and the page end
    ASSERT_EQ(d.count_events('C'), 3u);
    // The second value of a C event is the number of rows decoded up to it, so the list shows
    // where each sheet ended.
    std::vector<std::size_t> ends;
    for (const auto& e : d.events)
        if (e.first == 'C') ends.push_back(e.second);
    // The extra parentheses are needed because the macro would otherwise take the commas in the
    // braces for separate arguments.
    EXPECT_EQ(ends, (std::vector<std::size_t>{3300, 6600, 6700}));
    // Encoded rows: the first of each band (7) and the first after each break (2).
    EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), "*b0W"), 6700 - 7 - 2);

    // Each panel (page) starts its eleven inches anew: two panels of 4,000
    // rows break at 3,300 rows into each, not where the first left off.
    DriverRun panels;
    panels.model = make_model(21, 4, 0, 1, 150, 300);
    panels.band_rows = 1000;
    run_driver(panels,
               {flat_page(panels.model, 8, 4000, 0x80402000u), flat_page(panels.model, 8, 4000, 0x204080u)});
    ASSERT_EQ(panels.status, 0);
    const Decoded two = decode_pcl(panels.bytes, PclRows::ColourRuns, 8);
    ASSERT_TRUE(two.ok) << two.error;
    EXPECT_EQ(two.rows.size(), 8000u);
    // The second panel starts after 4,000 rows, so its break is due at 4,000 + 3,300 = 7,300. A
    // count carried over from the 700 rows left on the first panel's last sheet would put it at
    // 6,600.
    std::vector<std::size_t> sheet_ends;
    for (const auto& e : two.events)
        if (e.first == 'C') sheet_ends.push_back(e.second);
    EXPECT_EQ(sheet_ends, (std::vector<std::size_t>{3300, 4000, 7300, 8000}));
}

TEST(RdoIsys, ThermalHeaderAndRows) {
    // The third case gives option words out of range and must produce the same ten bytes as the
    // first, where nothing is set.
    struct Case {
        std::int32_t w0, w3, w4;
        Bytes head;
    } cases[] = {{-1, -1, -1, {0x99, 0, 0, 0, 0, 0, 0, 0x71, 0, 0x0A}},
                 {2, 4, 1, {0x99, 0x13, 0, 0, 0, 0, 0x65, 0x71, 0, 0x0A}},
                 {9, -5, 0, {0x99, 0, 0, 0, 0, 0, 0, 0x71, 0, 0x0A}}};
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(10, 0, 1, 0, 203, 203);
        rdo_set_option_for_test(run.model, 0, c.w0);
        rdo_set_option_for_test(run.model, 3, c.w3);
        rdo_set_option_for_test(run.model, 4, c.w4);
        const Page p = make_page(run.model, 1728, 5, 2);
        run_driver(run, {p});
        ASSERT_EQ(run.status, 0);
        // The first ten bytes are the header, compared as a whole, so a change in any of them
        // fails the test.
        EXPECT_EQ(Bytes(run.bytes.begin(), run.bytes.begin() + 10), c.head);
        // A 1,728-pixel row is its 216 bytes exactly.
        EXPECT_EQ(run.bytes.size(), 10 + 5 * (6 + 216) + (c.w4 == 1 ? 2u : 1u));
        const Decoded d = decode_thermal(run.bytes, 1728);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(compare_rows(d.rows, expected_planes(p, {0})), "");
    }
    DriverRun narrow;
    narrow.model = make_model(10, 0, 1, 0, 203, 203);
    // 203 pixels need only 26 bytes, far fewer than the 216 of the full width above, so short rows
    // are tested as well.
    const Page p = make_page(narrow.model, 203, 3, 2);
    run_driver(narrow, {p});
    const Decoded d = decode_thermal(narrow.bytes, 203);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(compare_rows(d.rows, expected_planes(p, {0})), "");
}

// Grey rows: the K plane and three blank plane rows.
std::vector<Row> led_rows(const Page& p, long ct) {
    // Colour pages have all four planes already, with plane 0 first, so nothing needs adding.
    if (ct == 3) return expected_planes(p, {0, 1, 2, 3});
    auto rows = expected_planes(p, {0});
    // The blank rows are as long as the rows of plane 0. An empty page has no first row to
    // measure, so it gets length 0 instead of reading past the end.
    const Bytes blank(p.planes[0].empty() ? 0 : p.planes[0][0].size(), 0);
    for (Row& r : rows)
        for (int k = 1; k < 4; ++k) r.parts.push_back(blank), r.tags.push_back(k);
    return rows;
}

TEST(RdoLed, RowsDecodeToTheirPages) {
    for (long format : {26L, 11L, 25L}) {
        for (long ct : {0L, 3L}) {
            for (long dpi : {300L, 600L}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << format << " colour type " << ct << " dpi " << dpi);
                DriverRun run;
                // Compression 0 is asked for on purpose: these drivers change it to 1 themselves,
                // as the check after the run shows.
                run.model = make_model(format, ct, 1, 0, dpi, dpi);
                std::vector<Page> pages;
                // 2,603 pixels are 325 full bytes and 3 pixels in one more.
                for (unsigned k = 0; k < 2; ++k) pages.push_back(make_page(run.model, 2603, 30, k + 3));
                run_driver(run, pages);
                ASSERT_EQ(run.status, 0) << run.failed_call;
                EXPECT_EQ(run.model.compression, 1);
                const Decoded d = decode_pcl(run.bytes, PclRows::Planes, 2603);
                ASSERT_TRUE(d.ok) << d.error;
                std::vector<Row> want;
                for (const Page& p : pages) {
                    auto rows = led_rows(p, ct);
                    want.insert(want.end(), rows.begin(), rows.end());
                }
                EXPECT_EQ(compare_rows(d.rows, want), "");
            }
        }
    }
}

TEST(RdoLed, OwnPageBreaks) {
    // At 300 dpi the page lengths are 8.5 inches for format 26 (2,550 rows), 11 inches for format
    // 11 (3,300) and 10.24 inches for format 25 (3,072).
    struct Case {
        long format;
        std::size_t rows;  // per page at 300 dpi
        std::string page_start;
    } cases[] = {{26, 2550, "\x1B&l102A\x1B&l0E\x1B&a0R\x1B*p0Y"},
                 {11, 3300, "\x1B&l102A\x1B&l0E\x1B&a0R\x1B*p0Y"},
                 {25, 3072, "\f\x1B*b0M\r\x1B*v1N"}};
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(c.format, 0, 1, 0, 300, 300);
        // None of the three page lengths is a multiple of 700, so each first break comes in the
        // middle of a band: 2,550 is three bands and 450 rows.
        run.band_rows = 700;
        // Two full pages and ten rows more force exactly two breaks.
        const Page p = make_page(run.model, 16, static_cast<int>(2 * c.rows + 10), 1);
        run_driver(run, {p});
        ASSERT_EQ(run.status, 0);
        // For format 25 the text begins with a form feed, which is sent between pages and not
        // before the first, so it occurs twice. The other two formats also send theirs at the
        // start of the page and reach three.
        const std::string s = text_of(run.bytes);
        // The layer's page start, then one for each break.
        EXPECT_EQ(count_of(s, c.page_start), c.format == 25 ? 2u : 3u) << c.format;
        const Decoded d = decode_pcl(run.bytes, PclRows::Planes, 16);
        ASSERT_TRUE(d.ok) << d.error;
        if (c.format == 25) {
            std::vector<std::size_t> feeds;
            for (const auto& e : d.events)
                if (e.first == 'F') feeds.push_back(e.second);
            // The feeds come after 3,072, 6,144 and 6,154 rows: the two breaks, then the end of
            // the page.
            EXPECT_EQ(feeds, (std::vector<std::size_t>{c.rows, 2 * c.rows, 2 * c.rows + 10}));
        }
    }
}

TEST(RdoLed, SecureJobLine) {
    // A PIN that is empty, too short or holds a quote is replaced by the default one, and with
    // both empty the PASSWORD field is left out. Option word 2 = 2 turns OKIPROOF into OKISECURE.
    // PERMANENT is ON for word 4 = 1, and ONCE where word 2 or word 8 is 2 and word 4 is unset.
    struct Case {
        std::u16string pin, default_pin;
        std::int32_t w2, w4, w8;
        std::string line;
    } cases[] = {
        {u"1234", u"7193", -1, -1, -1, "@PJL OKIPROOF PASSWORD=1234 PERMANENT=OFF\n"},
        {u"1289", u"7193", 2, -1, -1, "@PJL OKISECURE PASSWORD=7193 PERMANENT=ONCE\n"},
        {u"", u"7193", 2, 1, -1, "@PJL OKISECURE PASSWORD=7193 PERMANENT=ON\n"},
        {u"123", u"7193", -1, -1, 2, "@PJL OKIPROOF PASSWORD=7193 PERMANENT=ONCE\n"},
        {u"", u"5566", -1, -1, -1, "@PJL OKIPROOF PASSWORD=5566 PERMANENT=OFF\n"},
        {u"12\"4", u"7193", -1, -1, -1, "@PJL OKIPROOF PASSWORD=7193 PERMANENT=OFF\n"},
        {u"", u"", -1, -1, -1, "@PJL OKIPROOF PERMANENT=OFF\n"},
    };
    for (long format : {26L, 11L}) {
        for (const Case& c : cases) {
            DriverRun run;
            run.model = make_model(format, 3, 1, 0, 300, 300);
            run.option_pin = c.pin;
            run.option_default_pin = c.default_pin;
            rdo_set_option_for_test(run.model, 2, c.w2);
            rdo_set_option_for_test(run.model, 4, c.w4);
            rdo_set_option_for_test(run.model, 8, c.w8);
            run_driver(run, {});
            ASSERT_EQ(run.status, 0);
            const std::string s = text_of(run.bytes);
            // Format 11 puts a bare @PJL line before the job line and format 26 does not; the rest
            // of the text is the same for both.
            const std::string head = format == 26 ? "\x1B%-12345X" : "\x1B%-12345X@PJL\r\n";
            EXPECT_EQ(s.rfind(head + c.line + "@PJL JOB NAME = \"TavrinRIP\"\n", 0), 0u) << c.line;
            // The default PIN goes to the printer, but it must not appear in anything the driver
            // reports.
            for (const std::string& m : run.messages) EXPECT_EQ(m.find("7193"), std::string::npos);
        }
    }
    DriverRun named;
    named.model = make_model(11, 3, 1, 0, 300, 300);
    // The name is cut to its first 24 characters, which end with the t of "twenty".
    named.option_job_name = u"A job name longer than twenty-four characters";
    run_driver(named, {});
    EXPECT_NE(text_of(named.bytes).find("@PJL JOB NAME = \"A job name longer than t\"\n"), std::string::npos);
}

TEST(RdoLed, HeadersByDriver) {
    DriverRun tl;
    tl.model = make_model(26, 3, 1, 0, 600, 600);
    // Header and trailer are both written even when there are no pages.
    run_driver(tl, {});
    std::string s = text_of(tl.bytes);
    EXPECT_NE(s.find("@PJL SET OKIXDIMENSIONINCH=12.900000\n@PJL SET OKIYDIMENSIONINCH=8.5\n"
                     "@PJL SET OKIXDIMENSIONDPI=7740\n"),
              std::string::npos);
    // The row width follows from the sheet: 12.9 inches at 600 dpi are the 7,740 pixels announced
    // here as well as in the PJL line above.
    EXPECT_NE(s.find("@PJL ENTER LANGUAGE=PCL\x1B"
                     "E\x1B*r0F\x1B&n5WdFold\x1B"
                     "E\x1B&l0L\x1B&l0O\x1B*r0B"
                     "\x1B*t600R\x1B*r-4U\x1B*r7740S\x1B*r0A"),
              std::string::npos);
    EXPECT_TRUE(ends_with(s, "\x1B*rbC\x1B*r0B\x1B%-12345X"));
    DriverRun led;
    led.model = make_model(11, 0, 1, 0, 300, 300);
    rdo_set_option_for_test(led.model, 5, 1);
    // Word 8 comes out as the number of copies in the PJL header.
    rdo_set_option_for_test(led.model, 8, 3);
    run_driver(led, {});
    s = text_of(led.bytes);
    EXPECT_NE(s.find("@PJL SET OKIPAGECUT=ON\n"), std::string::npos);
    EXPECT_NE(s.find("@PJL SET RESOLUTION=300\n@PJL SET BITSPERPIXEL=1\n@PJL SET COPIES=3\n"),
              std::string::npos);
    EXPECT_NE(s.find("\x1B*r2550S\x1B*r0A"), std::string::npos);
    DriverRun neura;
    neura.model = make_model(25, 3, 1, 0, 600, 600);
    // The maximum width is larger than the 4,000-pixel pages, so the stream shows which of the two
    // the driver announces. It must be 4800 on both pages.
    neura.model.max_width = 4800;
    run_driver(neura, {make_page(neura.model, 4000, 2, 1), make_page(neura.model, 4000, 2, 1)});
    ASSERT_EQ(neura.status, 0);
    s = text_of(neura.bytes);
    EXPECT_NE(s.find("@PJL SET JOBNAME = \"TVR Raster\"\n@PJL LJOBINFO USERID = \""), std::string::npos);
    EXPECT_NE(s.find("@PJL SET RESOLUTION=600\n"), std::string::npos);
    EXPECT_NE(s.find("CO\"Lexmark Enhanced GL/2\"\x1B%0A\x1B*t300R"), std::string::npos);
    EXPECT_NE(s.find(std::string("\x1B*o3W\x06\x04\x00\x1B*r4800S\x1B*r1A", 20)), std::string::npos);
    // The second page announces the maximum width as the first does.
    EXPECT_NE(s.find("\x1B*l184O\x1B*r4800S\x1B*r1A"), std::string::npos);
    EXPECT_EQ(count_of(s, "*r4800S"), 2u);
    EXPECT_TRUE(ends_with(s,
                          "\f\x1B"
                          "E\x1B%-12345X@PJL LPORTROTATE\n\x1B%-12345X"));
    DriverRun refused;
    refused.model = make_model(25, 4, 0, 0, 600, 600);
    run_driver(refused, {});
    EXPECT_EQ(refused.status, -2);
    EXPECT_TRUE(refused.said("Illegal Color Type for NeuraLog Laser Color: 4\n"));
}

}  // namespace

}  // namespace test_rdo_isys
