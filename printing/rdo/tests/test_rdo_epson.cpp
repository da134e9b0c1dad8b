// The Epson ESC/P2 and Stylus Pro drivers: rows decoded back to their pages,
// headers, option rules, and their PackBits rows read by libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>

#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/tests/rdo_driver_harness.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_rdo_epson {

using namespace rdo_test;

namespace {

// The string is built from the byte range, so zero bytes inside the printer stream are kept and
// later searches reach past them.
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The search restarts one character after the start of the last match, so overlapping matches
// count too: "aa" occurs twice in "aaa". The part must not be empty, as an empty string matches at
// every position.
std::size_t count_of(const std::string& s, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// The order lists plane indexes in the sequence in which they are sent, so {3, 2, 1, 0} expects
// plane 0 last within each row.
std::vector<Row> with_order(const Page& p, std::vector<int> order) {
    return expected_planes(p, order);
}

TEST(RdoEpson, RowsDecodeToTheirPages) {
    struct Case {
        // The plane order depends on the format as well as the colour type: for colour type 3,
        // formats 9 and 20 send 3, 2, 1, 0, while format 12 sends 3, 1, 2, 0. Colour type 0 has
        // plane 0 alone.
        long format, ct, comp;
        std::vector<int> order;
    } cases[] = {{9, 0, 0, {0}},  {9, 0, 1, {0}},           {9, 3, 1, {3, 2, 1, 0}}, {20, 3, 0, {3, 2, 1, 0}},
                 {12, 0, 1, {0}}, {12, 3, 0, {3, 1, 2, 0}}, {12, 3, 1, {3, 1, 2, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " colour type " << c.ct << " compression " << c.comp);
        DriverRun run;
        run.model = make_model(c.format, c.ct, 1, c.comp, 180, 180);
        std::vector<Page> pages;
        // A width of 203 is not a whole number of bytes: 25 bytes hold 200 pixels and a 26th holds
        // the last 3, so a partly used byte is tested too.
        for (unsigned k = 0; k < 3; ++k) pages.push_back(make_page(run.model, 203, 40, k + 4));
        run_driver(run, pages);
        ASSERT_EQ(run.status, 0) << run.failed_call;
        const Decoded d = decode_escp2(run.bytes, 203);
        ASSERT_TRUE(d.ok) << d.error;
        // The decoder returns one list of rows for the whole stream, so the expected rows of the
        // three pages are joined in page order before the two are compared.
        std::vector<Row> want;
        for (const Page& p : pages) {
            auto rows = with_order(p, c.order);
            want.insert(want.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(compare_rows(d.rows, want), "");
        for (const Row& r : d.rows) {
            std::vector<int> tags;
            // Grey rows carry the tag 0, except on format 12, which names even its single plane by
            // its entry in kColourBytes. Colour rows carry one entry per plane, in sending order.
            for (int plane : c.order) tags.push_back(c.ct == 0 && c.format != 12 ? 0 : kColourBytes[plane]);
            ASSERT_EQ(r.tags, tags);
        }
        if (c.format == 12) {
            // Every page is a job: three pages, four headers and four trailers.
            EXPECT_EQ(count_of(text_of(run.bytes), "C:\\colortest.cgm"), 4u);
            // The length of 8 has to be given because the text holds zero bytes; without it the
            // string would end after "LD" and match those two letters anywhere.
            EXPECT_EQ(count_of(text_of(run.bytes), std::string("LD\x00\x00\x1B\x00\x00\x00", 8)), 4u);
        } else {
            EXPECT_EQ(d.count_events('F'), 3u);
        }
    }
}

// Format 20 sets the printer up again after five inches of rows and goes on
// with the rest of the band.
TEST(RdoEpson, Format20SendsTheWholeBandAfterItsReset) {
    DriverRun run;
    run.model = make_model(20, 0, 1, 1, 180, 180);
    // The band is larger than the page, so all 1,000 rows come in a single band. At 180 rows an
    // inch, five inches are 900 rows: the new set-up falls inside the band, and 100 rows must
    // still follow it.
    run.band_rows = 2000;
    const Page p = make_page(run.model, 40, 1000, 3);
    run_driver(run, {p});
    ASSERT_EQ(run.status, 0);
    const Decoded d = decode_escp2(run.bytes, 40);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(compare_rows(d.rows, with_order(p, {0})), "");
    const std::string s = text_of(run.bytes);
    EXPECT_EQ(count_of(s, std::string("\x1B(c\x04\x00\x00\x00\x78\x0E", 9)), 1u);
    EXPECT_EQ(d.rows.size(), 1000u);
}

TEST(RdoEpson, EscP2HeaderOptions) {
    struct Case {
        // Option word 0 comes out inverted in the ESC U byte: 0 gives 1, and 1 gives 0. Option
        // word 1 = 1 gives ESC ( i with the count 01 00, low byte first, and one data byte of 0.
        // With word 0 at -1 no ESC U is sent, and the grey case sends no ESC ( i although word 1
        // is set.
        long ct;
        std::int32_t w0, w1;
        std::string present, absent;
    } cases[] = {
        {3, -1, -1, "", std::string("\x1BU", 2)},
        {3, 0, 1, std::string("\x1BU\x01\x1B(i\x01\x00\x00", 9), ""},
        {0, 1, 0, std::string("\x1BU\x00\x1B(C", 6), "\x1B(i"},
    };
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(9, c.ct, 1, 0, 360, 360);
        // The options must be in the model before the run, as the header is written from them
        // while it runs.
        rdo_set_option_for_test(run.model, 0, c.w0);
        rdo_set_option_for_test(run.model, 1, c.w1);
        run_driver(run, {make_page(run.model, 16, 2, 1)});
        ASSERT_EQ(run.status, 0);
        const std::string s = text_of(run.bytes);
        EXPECT_EQ(
            s.rfind(std::string("\x1B@\x1B@\x1B\x00\x00\x00\x1B(G\x01\x00\x01\x1B(U\x01\x00\x0A", 18), 0),
            0u);
        if (!c.present.empty()) {
            EXPECT_NE(s.find(c.present), std::string::npos);
        }
        // An empty string here means there is nothing to check. It must be skipped, since find
        // reports an empty string at position 0 and the expectation would then fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(s.find(c.absent), std::string::npos);
        }
    }
    // Verify: option word 1 = 5 is dropped, option word 0 kept.
    DriverRun run;
    run.model = make_model(9, 3, 1, 0, 360, 360);
    rdo_set_option_for_test(run.model, 0, 1);
    rdo_set_option_for_test(run.model, 1, 5);
    // Verify runs even without pages and writes its corrections back into run.model, which is
    // where the option words are read from afterwards.
    run_driver(run, {});
    EXPECT_EQ(rdo_option_of(run.model, 0), 1);
    EXPECT_EQ(rdo_option_of(run.model, 1), -1);
}

TEST(RdoEpson, StylusProOptionsAndMedia) {
    DriverRun run;
    run.model = make_model(12, 3, 1, 1, 720, 720);
    rdo_set_option_for_test(run.model, 4, 2);
    // The same run is used twice without setting word 4 again, so the second call starts from what
    // the first one left: 2 becomes 3, then 4. A test that needs a fixed value here must set the
    // word before each run.
    run_driver(run, {});
    EXPECT_EQ(rdo_option_of(run.model, 4), 3);
    run_driver(run, {});
    EXPECT_EQ(rdo_option_of(run.model, 4), 4);  // each verify adds one
    EXPECT_EQ(rdo_option_of(run.model, 0), 0);
    EXPECT_EQ(rdo_option_of(run.model, 2), 1);  // above 360 dpi
    EXPECT_EQ(rdo_option_of(run.model, 5), 2);
    // Media row 3 of the six-byte table.
    DriverRun media;
    media.model = make_model(12, 0, 1, 0, 360, 360);
    rdo_set_option_for_test(media.model, 0, 3);
    run_driver(media, {});
    std::string s = text_of(media.bytes);
    // Each of these commands is two letters, a two-byte count with the low byte first, then that
    // many bytes: SN 03 00 is followed by 00 01 04, and PH 02 00 by 00 02.
    EXPECT_NE(s.find(std::string("SN\x03\x00\x00\x01\x04", 7)), std::string::npos);
    EXPECT_NE(s.find(std::string("SN\x03\x00\x00\x04\xC8", 7)), std::string::npos);
    EXPECT_NE(s.find(std::string("PH\x02\x00\x00\x02", 6)), std::string::npos);
    EXPECT_EQ(s.find("\x1B(i"), std::string::npos);
    // Out of the table: row 0 with a warning.
    DriverRun beyond;
    beyond.model = make_model(12, 0, 1, 0, 360, 360);
    rdo_set_option_for_test(beyond.model, 0, 40);
    run_driver(beyond, {});
    // An unknown media type only warns: the status stays 0 and the stream is still written.
    EXPECT_EQ(beyond.status, 0);
    EXPECT_TRUE(beyond.said("Media type 40 not valid for Epson Stylus Pro!"));
    s = text_of(beyond.bytes);
    // The last byte tells the rows apart: C8 for row 3 above, 6D for row 0.
    EXPECT_NE(s.find(std::string("SN\x03\x00\x00\x04\x6D", 7)), std::string::npos);
    // Option word 5 = 0, row 8 of its three-byte table.
    DriverRun plain;
    plain.model = make_model(12, 0, 1, 0, 360, 360);
    // Word 5 picks the table and word 0 the row in it, so a media number has a meaning only
    // together with word 5.
    rdo_set_option_for_test(plain.model, 5, 0);
    rdo_set_option_for_test(plain.model, 0, 8);
    run_driver(plain, {});
    s = text_of(plain.bytes);
    EXPECT_NE(s.find(std::string("SN\x03\x00\x00\x04\x68", 7)), std::string::npos);
    EXPECT_NE(s.find(std::string("SN\x03\x00\x00\x05\x1A", 7)), std::string::npos);
}

TEST(RdoEpson, VerifyRefusals) {
    // Each case breaks one rule and keeps the other values acceptable, so the message shows which
    // check refused it. For example 300 dpi is refused for format 9, while the tests above run it
    // at 180 and 360.
    struct Case {
        long format, ct, comp, quality, dpi;
        const char* message;
    } cases[] = {
        {9, 4, 0, 0, 360, "Illegal Color Type for Epson: 4\n"},
        {9, 0, 2, 0, 360, "Compression mode 2 not valid for Epson Esc/P2!\n"},
        {12, 0, 2, 0, 360, "Compression mode 2 not valid for Epson Stylus Pro!\n"},
        {12, 0, 0, 4, 360, "Output quality mode 4 not valid for Epson Stylus Pro!\n"},
        {9, 0, 0, 0, 300, "Output DPI 300 not valid for Epson Esc/P2!\n"},
    };
    for (const Case& c : cases) {
        DriverRun run;
        run.model = make_model(c.format, c.ct, 1, c.comp, c.dpi, c.dpi);
        run.model.quality = c.quality;
        run_driver(run, {});
        EXPECT_EQ(run.status, -2) << c.message;
        EXPECT_TRUE(run.said(c.message)) << c.message;
    }
}

// The PackBits rows of the Epson and ISys drivers as they are sent, wrapped in
// a TIFF with compression 32773, read by libtiff.
TEST(RdoEpson, DriversPackBitsRowsReadByLibtiff) {
    struct Case {
        long format, ct, dpi;
    } cases[] = {{9, 3, 360}, {12, 0, 720}, {26, 3, 300}, {11, 0, 300}, {25, 3, 600}};
    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const bool epson = c.format == 9 || c.format == 12;
        DriverRun run;
        run.model = make_model(c.format, c.ct, 1, 1, c.dpi, c.dpi);
        // A row of 2,401 pixels fills 300 bytes and one bit more, so it must decode to 301 bytes.
        const int width = 2401;
        const Page page = make_page(run.model, width, 6, 3);
        run_driver(run, {page});
        ASSERT_EQ(run.status, 0);
        // The harness supplies both the decoded rows and the coded payloads behind them. libtiff
        // then decodes the same payloads by itself, which would show a mistake that driver and
        // harness have in common.
        const Decoded d =
            epson ? decode_escp2(run.bytes, width) : decode_pcl(run.bytes, PclRows::Planes, width);
        ASSERT_TRUE(d.ok) << d.error;
        // The plane rows in stream order; the LED drivers' blank rows for grey
        // are fixed bytes for a wider row, left out.
        const bool skip_blank = !epson && c.ct == 0;
        // Each plane becomes a row of its own. A grey row of the LED drivers has four payloads,
        // and only the first is kept: six rows give 24 payloads, of which indexes 0, 4 and so on
        // up to 20 remain.
        std::vector<Bytes> rows, coded;
        for (const Row& r : d.rows)
            for (std::size_t k = 0; k < r.parts.size(); ++k)
                if (!(skip_blank && k > 0)) rows.push_back(r.parts[k]);
        for (std::size_t i = 0; i < d.payloads.size(); ++i)
            if (!(skip_blank && i % 4 != 0)) coded.push_back(d.payloads[i]);
        // From here the two lists are matched by index, so they must be equally long.
        ASSERT_EQ(coded.size(), rows.size());
        const std::string path = dir.file("rows" + std::to_string(c.format) + ".tif");
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<int>(rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        // With one row to a strip, strip number and row number are the same, and each payload can
        // be stored as a strip of its own.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        for (std::size_t y = 0; y < coded.size(); ++y) {
            const tmsize_t n = static_cast<tmsize_t>(coded[y].size());
            // The raw call stores the bytes as they are, without libtiff's own encoder, and
            // returns the number written.
            ASSERT_EQ(TIFFWriteRawStrip(t, static_cast<std::uint32_t>(y), coded[y].data(), n), n);
        }
        // Closing writes the directory, which has to be in the file before it is opened for
        // reading.
        TIFFClose(t);
        t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        Bytes row(static_cast<std::size_t>(TIFFScanlineSize(t)));
        for (std::size_t y = 0; y < rows.size(); ++y) {
            ASSERT_EQ(TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y)), 1);
            ASSERT_EQ(row, rows[y]) << y;
        }
        TIFFClose(t);
    }
}

// The PackBits rows of a 40-inch roll, wrapped in a TIFF with compression 32773, read by libtiff.
TEST(RdoEpson, PackBitsRowsReadByLibtiff) {
    TestDir dir;
    const std::string path = dir.file("rows.tif");
    const int width = 24000;  // a 40-inch row at 600 dpi
    const int n = width / 8;
    const modelInfo model = make_model(9, 0, 1, 1, 600, 600);
    const Page page = make_page(model, width, 12, 5);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    // The buffer is sized once for the longest result that n = 3,000 bytes can give, then used
    // again for each row; only the first len bytes belong to the current one.
    Bytes out(rdo_packbits_epson_max(n));
    for (int y = 0; y < page.length; ++y) {
        const int len = rdo_packbits_epson(out.data(), page.planes[0][y].data(), n);
        ASSERT_EQ(TIFFWriteRawStrip(t, y, out.data(), len), len);
    }
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    Bytes row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (int y = 0; y < page.length; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y)), 1);
        EXPECT_EQ(row, page.planes[0][y]) << y;
    }
    TIFFClose(t);
}

}  // namespace

}  // namespace test_rdo_epson
