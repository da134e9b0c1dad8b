// The TIFF print into PNM files: true size, the quarter turn, panels and the
// trim, page ranges, refused files, colour correction, the same output from
// the copies libtiff's and ImageMagick's tools make of one image, nothing of
// the image written beside the output, and damage met while the bands are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "printing/rdo/tests/outside_readers.h"
#include "printing/tiffprint/tests/tiff_fixtures.h"
#include "printing/tiffprint/tiffprint.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

using printtest::have;
using printtest::read_file;
using printtest::Rgb;
using tiffprinttest::Layout;
using tiffprinttest::write_tiff;

namespace {

// A PNM file of one or more pages: the pages as RGB.
std::vector<Rgb> read_pages(const std::string& path) {
    std::vector<Rgb> pages;
    std::string data = read_file(path);
    while (!data.empty()) {
        const Rgb page = printtest::parse_pnm(data);
        if (page.width == 0) break;
        pages.push_back(page);
        // The page's size: header and pixels.
        std::size_t pos = 0;
        for (int fields = 0; fields < (data[1] == '4' ? 3 : 4); ++fields) {
            while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
            while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
        }
        ++pos;
        const std::size_t row = data[1] == '6'   ? 3u * page.width
                                : data[1] == '5' ? page.width
                                                 : (page.width + 7u) / 8;
        data.erase(0, std::min(data.size(), pos + row * page.height));
    }
    return pages;
}

hrender_request pnm_request(int resolution, int max_width = 0, int max_length = 0, int quarter_turn = 1) {
    hrender_request r;
    r.format = 8;
    r.colour_type = 4;
    r.res_across = r.res_along = resolution;
    r.max_width = max_width;
    r.max_length = max_length;
    r.quarter_turn = quarter_turn;
    r.gamma[0] = 100;
    return r;
}

unsigned sample(int x, int y, int k) {
    return static_cast<unsigned>((x * 9 + y * 4 + k * 70) & 255);
}

Layout rgb_layout(std::uint32_t w, std::uint32_t h, float resolution) {
    Layout l;
    l.width = w;
    l.length = h;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.resolution = resolution;
    return l;
}

::testing::AssertionResult is_image(const Rgb& got, int w, int h, int turned) {
    const int want_w = turned ? h : w, want_h = turned ? w : h;
    if (got.width != want_w || got.height != want_h)
        return ::testing::AssertionFailure()
               << got.width << "x" << got.height << ", want " << want_w << "x" << want_h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Turned for landscape as the print run turns a metafile: image
            // column x goes to page row x, image row y to page column
            // h - 1 - y (the image's top-left corner at the far side of the
            // page's first row).
            const unsigned char* p = turned ? got.at(h - 1 - y, x) : got.at(x, y);
            for (int k = 0; k < 3; ++k)
                if (p[k] != sample(x, y, k))
                    return ::testing::AssertionFailure()
                           << "image pixel " << x << "," << y << " channel " << k << ": " << int(p[k])
                           << ", want " << sample(x, y, k);
        }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(TiffPrint, TrueSizeAndQuarterTurn) {
    TestDir dir;
    const std::string f = dir.file("a.tif");
    write_tiff(f, rgb_layout(37, 23, 100), sample);
    for (int quarter_turn : {1, 0}) {
        SCOPED_TRACE(quarter_turn);
        const std::string out = dir.file("a.ppm");
        const hrender_request r = pnm_request(100, 0, 0, quarter_turn);
        ASSERT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr), 0);
        const auto pages = read_pages(out);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(is_image(pages[0], 37, 23, quarter_turn == 0));
    }
    // At twice the resolution the page is twice the size.
    const std::string out = dir.file("b.ppm");
    const hrender_request r = pnm_request(200);
    ASSERT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr),
              0);
    const auto pages = read_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 74);
    EXPECT_EQ(pages[0].height, 46);
}

TEST(TiffPrint, ResolutionGuessSetsTheSize) {
    TestDir dir;
    struct Case {
        std::uint32_t width;
        int want_width;  // at 100 dpi
    };
    for (Case c : {Case{2440, 813}, Case{1000, 493}}) {
        Layout l;
        l.width = c.width;
        l.length = 3;
        l.bits = 1;
        const std::string f = dir.file("g.tif");
        write_tiff(f, l, [](int x, int, int) { return static_cast<unsigned>(x & 1); });
        const std::string out = dir.file("g.ppm");
        const hrender_request r = pnm_request(100);
        ASSERT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr), 0);
        const auto pages = read_pages(out);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].width, c.want_width) << c.width;
    }
}

// The width is measured from the first to the last pixel centre: 101 pixels
// at 100 dpi are 1 inch. One device pixel over the maximum is trimmed, two
// make a second panel; a range of the first page ends a whole file.
TEST(TiffPrint, PanelsTrimAndPageRange) {
    TestDir dir;
    const std::string f = dir.file("p.tif");
    write_tiff(f, rgb_layout(101, 7, 100), sample);
    struct Case {
        int max_width, first, last;
        std::size_t pages;
    };
    for (Case c : {Case{99, 1, 9, 1}, Case{98, 1, 9, 2}, Case{98, 1, 1, 1}, Case{98, 2, 2, 1}}) {
        SCOPED_TRACE(std::to_string(c.max_width) + " " + std::to_string(c.first) + "-" +
                     std::to_string(c.last));
        const std::string out = dir.file("p.ppm");
        std::filesystem::remove(out);
        const hrender_request r = pnm_request(100, c.max_width);
        ASSERT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, c.first,
                                  c.last, nullptr),
                  0);
        const auto pages = read_pages(out);
        ASSERT_EQ(pages.size(), c.pages);
        // Every page is whole: the file holds nothing after the last page.
        std::size_t bytes = 0;
        for (const auto& p : pages)
            bytes += 3u * p.width * p.height + std::to_string(p.width).size() +
                     std::to_string(p.height).size() + 9;
        EXPECT_EQ(read_file(out).size(), bytes);
        EXPECT_LE(pages[0].width, c.max_width);
    }
}

TEST(TiffPrint, RefusedAndMissingFilesAnswerOne) {
    TestDir dir;
    Layout planar = rgb_layout(8, 4, 100);
    planar.planar = PLANARCONFIG_SEPARATE;
    Layout grey32;
    grey32.bits = 32;
    const std::string a = dir.file("planar.tif"), b = dir.file("grey32.tif");
    write_tiff(a, planar, sample);
    write_tiff(b, grey32, [](int, int, int) { return 7u; });
    const hrender_request r = pnm_request(100);
    for (const std::string& f : {a, b, dir.file("none.tif")}) {
        const std::string out = dir.file("x.ppm");
        EXPECT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr), 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Pixels the file does not hold end the print with the read failure's own
// status and text, and leave no output.
TEST(TiffPrint, StripPastTheEndIsAReadFailure) {
    TestDir dir;
    const std::string f = dir.file("short.tif"), out = dir.file("x.ppm");
    tiffprinttest::write_strip_past_the_end(f, 64, 64);
    const hrender_request r = pnm_request(100);
    EXPECT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr),
              RDO_READ_FAILED);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_STREQ(rdo_status_text(RDO_READ_FAILED), "the image's pixels could not be read from the file");
}

TEST(TiffPrint, GammaChangesOnlyTheThirdChannel) {
    TestDir dir;
    const std::string f = dir.file("c.tif");
    write_tiff(f, rgb_layout(16, 4, 100), sample);
    hrender_request r = pnm_request(100);
    r.gamma[0] = 100, r.gamma[1] = 100, r.gamma[2] = 50;
    const std::string out = dir.file("c.ppm");
    ASSERT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr),
              0);
    const auto pages = read_pages(out);
    ASSERT_EQ(pages.size(), 1u);
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(pages[0].at(x, y)[0], sample(x, y, 0));
            EXPECT_EQ(pages[0].at(x, y)[1], sample(x, y, 1));
            changed += pages[0].at(x, y)[2] != sample(x, y, 2);
        }
    EXPECT_GT(changed, 0);
}

// Copies made by libtiff's and ImageMagick's tools print the image's pixels,
// and the stripped and tiled copies print the same file.
TEST(TiffPrint, CopiesFromOutsideToolsPrintTheImage) {
    if (!have("tiffcp")) GTEST_SKIP() << "libtiff-tools not installed";
    TestDir dir;
    Layout l = rgb_layout(45, 33, 100);
    const std::string src = dir.file("src.tif");
    write_tiff(src, l, sample);
    Layout bw;
    bw.width = 45, bw.length = 33, bw.bits = 1, bw.resolution = 100;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    const std::string bwsrc = dir.file("bw.tif");
    auto bit = [](int x, int y, int) { return static_cast<unsigned>(((x / 3) + (y / 2)) & 1); };
    write_tiff(bwsrc, bw, bit);
    const hrender_request r = pnm_request(100);
    auto print = [&](const std::string& f) {
        const std::string out = f + ".ppm";
        EXPECT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr), 0)
            << f;
        return read_file(out);
    };
    const std::string plain = print(src);
    for (const char* args : {"-c none", "-c lzw", "-c packbits", "-c lzw -t -w 16 -l 16"}) {
        SCOPED_TRACE(args);
        const std::string copy = dir.file("copy.tif");
        bool ok = false;
        printtest::run(std::string("tiffcp ") + args + " '" + src + "' '" + copy + "'", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(print(copy), plain);
    }
    const std::string bw_plain = print(bwsrc);
    for (const char* args : {"-c g4", "-c g4 -t -w 16 -l 16"}) {
        SCOPED_TRACE(args);
        const std::string copy = dir.file("copy_bw.tif");
        bool ok = false;
        printtest::run(std::string("tiffcp ") + args + " '" + bwsrc + "' '" + copy + "'", &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(print(copy), bw_plain);
    }
    const auto bw_pages = read_pages(bwsrc + ".ppm");
    ASSERT_EQ(bw_pages.size(), 1u);
    EXPECT_EQ(bw_pages[0].at(3, 0)[0], 0);  // a set bit of a min-is-white image is black
    EXPECT_EQ(bw_pages[0].at(0, 0)[0], 255);
    if (!have("convert")) GTEST_SKIP() << "ImageMagick not installed";
    struct Magick {
        const char* args;
        int tolerance;
    };
    for (Magick m : {Magick{"-type Palette", 2}, Magick{"-colorspace CMYK", 2},
                     Magick{"-type TrueColor -depth 16", 0}}) {
        SCOPED_TRACE(m.args);
        const std::string copy = dir.file("magick.tif");
        bool ok = false;
        printtest::run(std::string("convert '") + src + "' " + m.args + " '" + copy + "'", &ok);
        ASSERT_TRUE(ok);
        print(copy);
        const auto pages = read_pages(copy + ".ppm");
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(pages[0].width, 45);
        int worst = 0;
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 45; ++x)
                for (int k = 0; k < 3; ++k)
                    worst =
                        std::max(worst, std::abs(pages[0].at(x, y)[k] - static_cast<int>(sample(x, y, k))));
        EXPECT_LE(worst, m.tolerance + 1);
    }
}

// Compressed strips are decoded from their first row: a bilevel image in
// strips of 3 rows, cut into 2 x 2 panels that start inside strips, prints
// every panel, and every page alone, with the image's pixels for each codec.
TEST(TiffPrint, CompressedStripsPrintEveryPanelAndEveryPage) {
    if (!have("tiffcp")) GTEST_SKIP() << "libtiff-tools not installed";
    TestDir dir;
    Layout bw;
    bw.width = 60, bw.length = 40, bw.bits = 1, bw.resolution = 100;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    auto bit = [](int x, int y, int) { return static_cast<unsigned>(((x / 3) + (y / 2) + (x * y) % 7) & 1); };
    const std::string src = dir.file("bw.tif");
    write_tiff(src, bw, bit);
    // 35 columns across and 25 rows along a page: panels start at column 35 and row 25.
    const hrender_request r = pnm_request(100, 35, 25);
    struct Panel {
        int x0, y0, w, h;
    };
    const Panel panels[4] = {{0, 0, 35, 25}, {35, 0, 25, 25}, {0, 25, 35, 15}, {35, 25, 25, 15}};
    auto same_as_image = [&](const Rgb& page, const Panel& p) -> ::testing::AssertionResult {
        if (page.width != p.w || page.height != p.h)
            return ::testing::AssertionFailure() << page.width << "x" << page.height;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const int want = bit(p.x0 + x, p.y0 + y, 0) ? 0 : 255;
                if (page.at(x, y)[0] != want)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " of the panel";
            }
        return ::testing::AssertionSuccess();
    };
    for (const char* codec : {"g4", "g3", "lzw", "packbits"}) {
        SCOPED_TRACE(codec);
        const std::string copy = dir.file(std::string(codec) + ".tif");
        bool ok = false;
        printtest::run(std::string("tiffcp -r 3 -c ") + codec + " '" + src + "' '" + copy + "'", &ok);
        ASSERT_TRUE(ok);
        const std::string out = dir.file(std::string(codec) + ".ppm");
        ASSERT_EQ(
            tiffprint_print(copy.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 99, nullptr),
            0);
        const auto pages = read_pages(out);
        ASSERT_EQ(pages.size(), 4u);
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_as_image(pages[k], panels[k])) << "page " << k + 1;
        for (int k = 0; k < 4; ++k) {
            const std::string one = dir.file(std::string(codec) + "_one.ppm");
            ASSERT_EQ(tiffprint_print(copy.c_str(), nullptr, one.c_str(), dir.path().c_str(), &r, 1, 1, k + 1,
                                      k + 1, nullptr),
                      0)
                << "page " << k + 1;
            const auto alone = read_pages(one);
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_TRUE(same_as_image(alone[0], panels[k])) << "page " << k + 1 << " alone";
        }
    }
}

// A page range beyond the last page selects nothing: an error with a message,
// and no output.
TEST(TiffPrint, RangeBeyondTheLastPageIsAnError) {
    TestDir dir;
    const std::string f = dir.file("r.tif");
    write_tiff(f, rgb_layout(60, 40, 100), sample);
    std::string said;
    static std::string* g_said;
    g_said = &said;
    log_set_hook([](int, const char* text) {
        *g_said += text;
        return 0;
    });
    const hrender_request r = pnm_request(100, 35, 25);
    const std::string out = dir.file("r.ppm");
    EXPECT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 5, 9, nullptr),
              TIFFPRINT_NO_PAGE);
    log_set_hook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_NE(said.find("Pages 5 to 9 select none of the 4 pages of the print"), std::string::npos) << said;
    // The last page alone still prints.
    EXPECT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 4, 9, nullptr),
              0);
    EXPECT_EQ(read_pages(out).size(), 1u);
}

// A print of more pages than the bound is refused with its count before
// anything is printed; the same image on wider pages prints.
TEST(TiffPrint, PrintOfTooManyPagesIsRefusedWithItsCount) {
    TestDir dir;
    const std::string f = dir.file("wide.tif");
    Layout l;
    l.width = 2001, l.length = 2, l.resolution = 100;
    write_tiff(f, l, [](int x, int, int) { return static_cast<unsigned>(x % 256); });
    std::string said;
    static std::string* g_said;
    g_said = &said;
    log_set_hook([](int, const char* text) {
        *g_said += text;
        return 0;
    });
    const std::string out = dir.file("wide.ppm");
    const hrender_request narrow = pnm_request(100, 1, 0);  // a page of one pixel across: 2,000 pages
    EXPECT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &narrow, 1, 1, 1, 1 << 30,
                              nullptr),
              1);
    log_set_hook(nullptr);
    EXPECT_NE(said.find("The print would take 2000 pages, more than the 1000 a TIFF print may make"),
              std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(out));
    const hrender_request wider = pnm_request(100, 4, 0);  // 500 pages
    EXPECT_EQ(tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &wider, 1, 1, 1, 1 << 30,
                              nullptr),
              0);
    EXPECT_EQ(read_pages(out).size(), 500u);
}

// A turned image cut into panels: the panels follow the turned image on the
// paper, the first holding its near side (the top left of the whole turned
// print) and each page the part of the whole print at its panel's place, for
// every quarter turn.
TEST(TiffPrint, TurnedPanelsFollowTheTurnedImage) {
    TestDir dir;
    const std::string f = dir.file("t.tif");
    const int w = 37, h = 23, across = 15, along = 20;
    write_tiff(f, rgb_layout(w, h, 100), sample);
    for (int quarters = 0; quarters < 4; ++quarters) {
        SCOPED_TRACE(quarters);
        hrender_request whole_r = pnm_request(100);
        whole_r.rotation = static_cast<float>(90 * quarters);
        const std::string whole_out = dir.file("whole.ppm");
        ASSERT_EQ(tiffprint_print(f.c_str(), nullptr, whole_out.c_str(), dir.path().c_str(), &whole_r, 1, 1,
                                  1, 1, nullptr),
                  0);
        const auto whole = read_pages(whole_out);
        ASSERT_EQ(whole.size(), 1u);
        hrender_request r = pnm_request(100, across, along);
        r.rotation = static_cast<float>(90 * quarters);
        const std::string out = dir.file("panels.ppm");
        ASSERT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 99, nullptr),
            0);
        const auto pages = read_pages(out);
        // Panels over the image's columns (inside) and rows (outside).
        const bool turned = quarters % 2 == 1;
        const int step_columns = turned ? along : across, step_rows = turned ? across : along;
        const int column_panels = (w - 1 + step_columns - 1) / step_columns;
        const int row_panels = (h - 1 + step_rows - 1) / step_rows;
        ASSERT_EQ(pages.size(), static_cast<std::size_t>(column_panels * row_panels));
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const int row_panel = static_cast<int>(k) / column_panels,
                      column_panel = static_cast<int>(k) % column_panels;
            const int x0 = (turned ? row_panel : column_panel) * across;
            const int y0 = (turned ? column_panel : row_panel) * along;
            const Rgb& page = pages[k];
            int wrong = 0;
            for (int y = 0; y < page.height; ++y)
                for (int x = 0; x < page.width; ++x) {
                    if (x0 + x >= whole[0].width || y0 + y >= whole[0].height) {
                        ++wrong;
                        continue;
                    }
                    for (int c = 0; c < 3; ++c) wrong += page.at(x, y)[c] != whole[0].at(x0 + x, y0 + y)[c];
                }
            EXPECT_EQ(wrong, 0) << "page " << k + 1 << " of " << page.width << " x " << page.height;
        }
    }
}

// The request's rotation turns the image on the page: a quarter, a half and
// three quarters, and the cleared quarter-turn flag adds a quarter.
TEST(TiffPrint, RotationTurnsTheImage) {
    TestDir dir;
    const std::string f = dir.file("t.tif");
    const int w = 37, h = 23;
    write_tiff(f, rgb_layout(w, h, 100), sample);
    struct Case {
        int rotation, quarter_turn, quarters;
    };
    for (Case c : {Case{0, 1, 0}, Case{90, 1, 1}, Case{180, 1, 2}, Case{270, 1, 3}, Case{0, 0, 3},
                   Case{90, 0, 0}, Case{270, 0, 2}}) {
        SCOPED_TRACE(std::to_string(c.rotation) + " quarter turn flag " + std::to_string(c.quarter_turn));
        hrender_request r = pnm_request(100, 0, 0, c.quarter_turn);
        r.rotation = static_cast<float>(c.rotation);
        const std::string out = dir.file("t.ppm");
        ASSERT_EQ(
            tiffprint_print(f.c_str(), nullptr, out.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr), 0);
        const auto pages = read_pages(out);
        ASSERT_EQ(pages.size(), 1u);
        const Rgb& got = pages[0];
        const bool turned = c.quarters % 2 == 1;
        ASSERT_EQ(got.width, turned ? h : w);
        ASSERT_EQ(got.height, turned ? w : h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Image pixel (x, y) on the page (column, row).
                const int col[4] = {x, y, w - 1 - x, h - 1 - y};
                const int row[4] = {y, w - 1 - x, h - 1 - y, x};
                const unsigned char* p = got.at(col[c.quarters], row[c.quarters]);
                for (int k = 0; k < 3; ++k) wrong += p[k] != sample(x, y, k);
            }
        EXPECT_EQ(wrong, 0);
    }
}

namespace {

// A grey scan of w x h pixels at 100 dpi in Deflate strips of 16 rows.
void write_scan(const std::string& path, std::uint32_t w, std::uint32_t h) {
    Layout l;
    l.width = w, l.length = h, l.resolution = 100;
    l.rows_per_strip = 16, l.compression = COMPRESSION_ADOBE_DEFLATE;
    write_tiff(path, l,
               [](int x, int y, int) { return static_cast<unsigned>((x * 7 + y * 3 + (x ^ y)) & 255); });
}

// Every byte this process has written so far (-1 when the system does not say).
long long bytes_written() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long long v = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "wchar:", 6) == 0) v = std::strtoll(line + 6, nullptr, 10);
    std::fclose(f);
    return v;
}

// The renderer's bands lowered to `bytes` of 32-bit pixels while it lives.
struct BandBudget {
    explicit BandBudget(std::int64_t bytes) { swr_set_band_budget(bytes, 0); }
    ~BandBudget() { swr_set_band_budget(0, 0); }
};

}  // namespace

// A print writes nothing of the image beside its output: the renderer's band
// files stay below one band whatever the image's size (4 bytes a pixel of the
// image were recorded before), at every turn, and the page in bands is the
// page in one band byte for byte.
TEST(TiffPrint, NothingOfTheImageIsWrittenBesideTheOutput) {
    if (bytes_written() < 0) GTEST_SKIP() << "the system does not count the bytes written (/proc/self/io)";
    TestDir dir;
    const std::string f = dir.file("scan.tif");
    write_scan(f, 1200, 900);
    constexpr std::int64_t kBand = 256 << 10;
    for (int quarters = 0; quarters < 4; ++quarters) {
        SCOPED_TRACE(quarters);
        hrender_request r = pnm_request(100);
        r.rotation = static_cast<float>(90 * quarters);
        const std::string whole = dir.file("whole.ppm"), banded = dir.file("banded.ppm");
        ASSERT_EQ(
            tiffprint_print(f.c_str(), nullptr, whole.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1, nullptr),
            0);
        long long beside = 0;
        {
            const BandBudget budget(kBand);
            const long long before = bytes_written();
            ASSERT_EQ(tiffprint_print(f.c_str(), nullptr, banded.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1,
                                      nullptr),
                      0);
            beside = bytes_written() - before - static_cast<long long>(std::filesystem::file_size(banded));
        }
        EXPECT_LT(beside, kBand) << "bytes written beside the output";
        EXPECT_TRUE(read_file(whole) == read_file(banded)) << "the page in bands differs";
    }
}

// A file damaged or cut short inside the image fails its page when a band
// that needs the missing rows is drawn, at every turn: the print answers the
// read failure and leaves no output, though bands before it were written.
TEST(TiffPrint, DamageMetWhileTheBandsAreDrawnFailsThePage) {
    TestDir dir;
    const std::string good = dir.file("good.tif");
    write_scan(good, 300, 400);
    // A Deflate strip in the middle overwritten.
    std::string damaged = read_file(good);
    {
        TIFF* t = TIFFOpen(good.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets), 1);
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
        const std::uint32_t middle = TIFFNumberOfStrips(t) / 2;
        ASSERT_LE(offsets[middle] + counts[middle], damaged.size());
        damaged.replace(offsets[middle], counts[middle], counts[middle], '\xff');
        TIFFClose(t);
    }
    // An uncompressed scan whose directory comes first, cut short in the middle of its strips.
    const std::uint32_t w = 300, h = 400;
    std::string cut = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&cut](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) cut.push_back(static_cast<char>(v >> (8 * i)));
    };
    const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
    const std::uint32_t entries[9][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8},
                                         {259, 3, 1}, {262, 3, 1}, {273, 4, data},
                                         {277, 3, 1}, {278, 4, h}, {279, 4, w * h}};
    put(9, 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(1, 4);
        put(e[2], 4);
    }
    put(0, 4);
    for (std::uint32_t i = 0; i < w * h / 2; ++i) cut.push_back(static_cast<char>(i * 13));
    for (const auto& [name, bytes] :
         {std::pair<const char*, const std::string&>{"damaged", damaged}, {"cut", cut}}) {
        const std::string file = dir.file(std::string(name) + ".tif");
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
        const BandBudget budget(32 << 10);
        for (int quarters = 0; quarters < 4; ++quarters) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(quarters));
            hrender_request r = pnm_request(100);
            r.rotation = static_cast<float>(90 * quarters);
            const std::string page = dir.file("d.ppm");
            EXPECT_EQ(tiffprint_print(file.c_str(), nullptr, page.c_str(), dir.path().c_str(), &r, 1, 1, 1, 1,
                                      nullptr),
                      RDO_READ_FAILED);
            EXPECT_FALSE(std::filesystem::exists(page));
        }
    }
}
