// The painters of the TIFF page view, the corpus drawn against libtiff's own
// RGBA reading, and tools/tiffrender.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "control/tiffview/tests/tiff_fixtures.h"
#include "control/tiffview/tiff_view.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/shell/shell_memory.h"
#include "tests/support/tmpdir.h"

namespace {

const gdi_color kRed = gdi_rgb(255, 0, 0), kGreen = gdi_rgb(0, 255, 0), kBlue = gdi_rgb(0, 0, 255),
                kWhite = gdi_rgb(255, 255, 255), kGrey = gdi_rgb(128, 128, 128);

// A page of 40 x 30 in four quadrants: red, green / blue, white, as RGB or as
// a 2-bit palette page.
std::string quadrant_page(const TestDir& dir, bool two_bits) {
    TiffFixture f;
    f.width = 40;
    f.height = 30;
    if (two_bits) {
        f.bits = 2;
        f.photometric = PHOTOMETRIC_PALETTE;
        f.map = {65535, 0, 0, 65535, 0, 65535, 0, 65535, 0, 0, 65535, 65535};
        f.value = [](int x, int y, int) { return unsigned((y >= 15) * 2 + (x >= 20)); };
    } else {
        f.samples = 3;
        f.photometric = PHOTOMETRIC_RGB;
        f.value = [](int x, int y, int s) {
            const unsigned q[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            return q[(y >= 15) * 2 + (x >= 20)][s];
        };
    }
    const std::string path = dir.file(two_bits ? "quad2.tif" : "quad24.tif");
    EXPECT_TRUE(write_tiff(path, f));
    return path;
}

// The colours at the middle of the target's four quadrants.
struct Quadrants {
    gdi_color tl, tr, bl, br;
};
Quadrants expected(int rotation) {
    switch (rotation) {
        case 90:  // a quarter turn to the left
            return {kGreen, kWhite, kRed, kBlue};
        case 180:
            return {kWhite, kBlue, kGreen, kRed};
        case 270:
            return {kBlue, kRed, kWhite, kGreen};
        default:
            return {kRed, kGreen, kBlue, kWhite};
    }
}

void expect_quadrants(gdi_dc* dc, int w, int h, int rotation, const std::string& what) {
    const Quadrants q = expected(rotation);
    EXPECT_EQ(gdi_get_pixel(dc, w / 4, h / 4), q.tl) << what;
    EXPECT_EQ(gdi_get_pixel(dc, 3 * w / 4, h / 4), q.tr) << what;
    EXPECT_EQ(gdi_get_pixel(dc, w / 4, 3 * h / 4), q.bl) << what;
    EXPECT_EQ(gdi_get_pixel(dc, 3 * w / 4, 3 * h / 4), q.br) << what;
}

TEST(TiffDraw, EveryPainterTurnsTheQuadrantPage) {
    TestDir dir;
    const double view[4] = {40, 30, 0, 0};
    const gdi_rect box{0, 0, 100, 100};
    for (bool two_bits : {false, true})
        for (bool file_mode : {false, true})
            for (int rotation : {0, 90, 180, 270}) {
                const std::string path = quadrant_page(dir, two_bits);
                double scale = 0;
                CTiffView tv(96, &scale, file_mode);
                ASSERT_EQ(tv.Open(static_cast<float>(rotation), path), 1);
                gdi_surface_desc d{100, 100, 96, 96, 0, 0};
                gdi_dc* dc = gdi_create_image_dc(&d);
                tv.Draw(path, dc, static_cast<float>(rotation), view, box, box, 1, false);
                const std::string what = std::string(two_bits ? "2-bit" : "24-bit") +
                                         (file_mode          ? " region"
                                          : tv.RotatedCopy() ? " turned copy"
                                                             : " straight") +
                                         " at " + std::to_string(rotation);
                // A 2-bit page cannot be turned in memory: the world transform turns it.
                if (!file_mode && rotation % 180) {
                    EXPECT_EQ(tv.RotatedCopy(), !two_bits) << what;
                }
                expect_quadrants(dc, 100, 100, rotation, what);
                gdi_delete_dc(dc);
            }
}

TEST(TiffDraw, MetafileTargetPlaysBackTheSamePicture) {
    TestDir dir;
    // The view reaches 20 pixels beyond the page's right edge.
    const double view[4] = {60, 30, 0, 0};
    for (bool two_bits : {false, true})
        for (int rotation : {0, 90, 180, 270}) {
            const std::string path = quadrant_page(dir, two_bits);
            const bool turned = rotation % 180 != 0;
            const int w = turned ? 60 : 120, h = turned ? 120 : 60;
            const gdi_rect box{0, 0, w, h};
            double scale = 0;
            CTiffView tv(96, &scale, false);
            ASSERT_EQ(tv.Open(static_cast<float>(rotation), path), 1);
            gdi_dc* mf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
            tv.Draw(path, mf, static_cast<float>(rotation), view, box, box, 1, false);
            std::vector<std::uint8_t> bytes;
            ASSERT_EQ(gdi_close_enh_metafile(mf, &bytes), 1);
            gdi_surface_desc d{w, h, 96, 96, 0, 0};
            gdi_dc* played = gdi_create_image_dc(&d);
            gdi_dc* direct = gdi_create_image_dc(&d);
            std::string message;
            ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
            tv.Draw(path, direct, static_cast<float>(rotation), view, box, box, 1, false);
            int differ = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    differ += gdi_get_pixel(played, x, y) != gdi_get_pixel(direct, x, y);
            // Edges may fall a pixel apart; the picture and its band may not.
            EXPECT_LT(differ, (w + h) * 2) << (two_bits ? "2 bits" : "24 bits") << " at " << rotation;
            gdi_delete_dc(played);
            gdi_delete_dc(direct);
        }
}

// A page drawn through a view onto a whole target of w x h, in a context the caller deletes
// (null when the page does not open).
gdi_dc* drawn(const std::string& path, bool file_mode, int rotation, const double view[4], int w, int h) {
    double scale = 0;
    CTiffView tv(96, &scale, file_mode);
    if (tv.Open(static_cast<float>(rotation), path) != 1) return nullptr;
    gdi_surface_desc d{w, h, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const gdi_rect box{0, 0, w, h};
    tv.Draw(path, dc, static_cast<float>(rotation), view, box, box, 1, false);
    return dc;
}

TEST(TiffDraw, BandsWhereTheViewIsWiderThanThePage) {
    TestDir dir;
    // The view reaches 20 pixels left of the page: a grey third on the left, on the right at 180.
    const double view[4] = {40, 30, -20, 0};
    for (bool file_mode : {false, true})
        for (int rotation : {0, 180}) {
            gdi_dc* dc = drawn(quadrant_page(dir, false), file_mode, rotation, view, 60, 30);
            ASSERT_NE(dc, nullptr);
            const int band_x = rotation == 0 ? 5 : 55, page_x = rotation == 0 ? 25 : 35;
            EXPECT_EQ(gdi_get_pixel(dc, band_x, 5), kGrey) << rotation << (file_mode ? " region" : "");
            EXPECT_EQ(gdi_get_pixel(dc, page_x, 5), rotation == 0 ? kRed : kBlue) << rotation;
            gdi_delete_dc(dc);
        }
}

// A view whose edges lie beyond the range of an int (up to the 1e12 a view may
// reach: a view a fifth wider than a page of two billion columns, or zoomed out
// far) places the page by its own edges, with every painter and in file mode.
TEST(TiffDraw, ViewsBeyondTheRangeOfAnIntPlaceThePage) {
    TestDir dir;
    const std::string path = quadrant_page(dir, false);
    auto draw = [&](bool file_mode, int rotation, const double view[4], auto&& check) {
        gdi_dc* dc = drawn(path, file_mode, rotation, view, 60, 30);
        ASSERT_NE(dc, nullptr);
        check(dc);
        gdi_delete_dc(dc);
    };
    // Far views: the page is at most a pixel wide, at an edge or in the middle; the rest is grey.
    const double views[][4] = {{3e9, 30, -20, 0},    {40, 3e9, 0, -3e9}, {1e12, 1e12, -1e12, -1e12},
                               {1e12, 30, -1e12, 0}, {40, 30, 0, -1e12}, {-3e9, 30, 40, 0}};
    for (bool file_mode : {false, true})
        for (int rotation : {0, 90, 180})
            for (const auto& view : views) {
                SCOPED_TRACE(::testing::Message() << rotation << (file_mode ? " region " : " ") << view[0]);
                draw(file_mode, rotation, view, [](gdi_dc* dc) {
                    for (int y : {2, 8, 21, 27})
                        for (int x : {2, 11, 20, 39, 48, 57})
                            EXPECT_EQ(gdi_get_pixel(dc, x, y), kGrey) << x << "," << y;
                });
            }
    // A view from the page's left edge to 3e9 columns: the page is the first column (it was
    // nowhere when the far edge wrapped round to a negative column).
    const double wide[4] = {3e9, 30, 0, 0};
    for (bool file_mode : {false, true})
        draw(file_mode, 0, wide, [](gdi_dc* dc) {
            EXPECT_NE(gdi_get_pixel(dc, 0, 5), kGrey);
            EXPECT_EQ(gdi_get_pixel(dc, 2, 5), kGrey);
        });
}

std::vector<std::string> traced_draw(const std::string& path, const TiffViewSettings& s, bool printer,
                                     bool fast, const double view[4], int w, int h,
                                     bool* file_mode = nullptr) {
    double scale = 0;
    CTiffView tv(96, &scale, s.TiffViewMode == 1, s);
    if (tv.Open(0, path) != 1) return {};
    gdi_surface_desc d{w, h, 96, 96, GDI_OBJ_DC, printer ? 1 : 0};
    gdi_dc* dc = gdi_create_recording_dc(&d);
    const gdi_rect box{0, 0, w, h};
    gdi_trace_clear();
    gdi_trace_enable(true);
    tv.Draw(path, dc, 0, view, box, box, 1, fast);
    gdi_trace_enable(false);
    gdi_delete_dc(dc);
    if (file_mode) *file_mode = tv.FileMode();
    return gdi_trace_lines();
}

bool has(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST(TiffDraw, StretchModesAndPrinterBackground) {
    TestDir dir;
    const std::string path = quadrant_page(dir, false);
    const gdi_obj white = gdi_get_stock_object(GDI_WHITE_BRUSH), grey = gdi_get_stock_object(GDI_GRAY_BRUSH);
    const double wide[4] = {40, 30, -20, 0};
    const std::string w = " #" + std::to_string(white) + " -> 1", g = " #" + std::to_string(grey) + " -> 1";
    // Screen: grey bands, HALFTONE; printer: white bands, BLACKONWHITE; fast: BLACKONWHITE.
    std::vector<std::string> t = traced_draw(path, {}, false, false, wide, 60, 30);
    EXPECT_TRUE(has(t, "set_stretch_blt_mode dc") && has(t, " 4 -> ")) << "HALFTONE";
    EXPECT_TRUE(has(t, "fill_rect") && has(t, g));
    t = traced_draw(path, {}, true, false, wide, 60, 30);
    EXPECT_TRUE(has(t, " 1 -> ")) << "BLACKONWHITE";
    EXPECT_FALSE(has(t, g));
    EXPECT_TRUE(has(t, w));
    t = traced_draw(path, {}, false, true, wide, 60, 30);
    EXPECT_TRUE(has(t, " 1 -> ")) << "fast";
    // More than 64 source rows on one row: COLORONCOLOR.
    TiffFixture tall;
    tall.width = 10;
    tall.height = 1000;
    const std::string tall_path = dir.file("tall.tif");
    ASSERT_TRUE(write_tiff(tall_path, tall));
    const double all[4] = {10, 1000, 0, 0};
    t = traced_draw(tall_path, {}, false, false, all, 10, 10);
    EXPECT_TRUE(has(t, " 3 -> ")) << "COLORONCOLOR";
}

TEST(TiffDraw, LowMemoryGivesFileModeAndEveryOtherRow) {
    TestDir dir;
    TiffFixture big;
    big.width = 4000;
    big.height = 3000;
    big.compression = COMPRESSION_ADOBE_DEFLATE;
    big.value = [](int x, int, int) { return unsigned(x & 0xFF); };
    const std::string path = dir.file("big.tif");
    ASSERT_TRUE(write_tiff(path, big));
    // 40 MiB free: 8 MiB for the page view, too little for the 12 MB page and for the region at step 1.
    shell_set_available_memory(40ll << 20);
    const double all[4] = {4000, 3000, 0, 0};
    bool file_mode = false;
    // A target large enough that the page is not sampled for it.
    const std::vector<std::string> t = traced_draw(path, {}, false, false, all, 1000, 750, &file_mode);
    shell_set_available_memory(-1);
    EXPECT_TRUE(file_mode);
    EXPECT_TRUE(has(t, "4000x-1500 bpp=8")) << "step 2";

    // Not even every 64th row fits: the background; with memory back, the page.
    double scale = 0;
    CTiffView tv(96, &scale, true);
    ASSERT_EQ(tv.Open(0, path), 1);
    gdi_surface_desc d{40, 30, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const gdi_rect box{0, 0, 40, 30};
    shell_set_available_memory((32ll << 20) + 1000);
    tv.Draw(path, dc, 0, all, box, box, 1, false);
    shell_set_available_memory(-1);
    EXPECT_EQ(gdi_get_pixel(dc, 20, 15), kGrey);
    tv.Draw(path, dc, 0, all, box, box, 1, false);
    EXPECT_NE(gdi_get_pixel(dc, 20, 15), kGrey);
    gdi_delete_dc(dc);
}

// A 138-byte file that declares a page of 200,000 x 200,000 one-bit pixels
// in one uncompressed strip of four bytes.
std::string huge_one_bit_page() {
    std::string b("II*\0\x08\0\0\0", 8);
    auto u16 = [&b](unsigned v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const struct {
        unsigned tag, type, value;
    } entries[] = {{256, 4, 200000}, {257, 4, 200000}, {258, 3, 1},      {259, 3, 1}, {262, 3, 0},
                   {273, 4, 134},    {277, 3, 1},      {278, 4, 200000}, {279, 4, 4}, {284, 3, 1}};
    u16(10);
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(1);
        u32(e.value);
    }
    u32(0);
    b.append(4, '\0');
    return b;
}

TEST(TiffDraw, HugeOneBitPageInFileModeCostsWhatTheTargetNeeds) {
    TestDir dir;
    const std::string bytes = huge_one_bit_page();
    ASSERT_EQ(bytes.size(), 138u);
    const std::string path = dir.file("huge.tif");
    std::ofstream(path, std::ios::binary) << bytes;
    shell_set_available_memory(256ll << 20);
    double scale = 0;
    std::vector<std::string> said;
    CTiffView tv(96, &scale, false, {}, [&said](const std::string& t) { said.push_back(t); });
    ASSERT_EQ(tv.Open(0, path), 1);
    EXPECT_TRUE(tv.FileMode());
    gdi_surface_desc d{200, 150, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const double all[4] = {200000, 200000, 0, 0};
    const gdi_rect box{0, 0, 200, 150};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) tv.Draw(path, dc, static_cast<float>(90 * i), all, box, box, 1, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shell_set_available_memory(-1);
    // Four rows and columns of the page a pixel at most: a buffer of about
    // 800 x 600 one-bit pixels, not the whole page at every 32nd row.
    EXPECT_LE(tv.BufferCapacity(), 1 << 20);
    EXPECT_LT(seconds, 3.0);
    // The rows the file does not hold refuse the page, said once: the
    // background, not a white page.
    EXPECT_EQ(gdi_get_pixel(dc, 100, 75), gdi_rgb(128, 128, 128));
    EXPECT_EQ(said, std::vector<std::string>{
                        "Rovik: Tiff page 1: its pixels could not be read (the file is damaged)"});
    gdi_delete_dc(dc);
}

// A page whose strips are compressed, seen in file mode from a row inside a
// strip, equals the same view drawn from memory.
TEST(TiffDraw, FileModeReadsACompressedStripFromItsFirstRow) {
    TestDir dir;
    struct Case {
        int compression, bits, rows_per_strip;
    };
    const Case cases[] = {{COMPRESSION_LZW, 8, 64},           {COMPRESSION_PACKBITS, 8, 64},
                          {COMPRESSION_ADOBE_DEFLATE, 8, 64}, {COMPRESSION_LZW, 8, 16},
                          {COMPRESSION_CCITTFAX4, 1, 64},     {COMPRESSION_CCITTFAX3, 1, 64},
                          {COMPRESSION_NONE, 8, 64}};
    // Page rows 21 to 50 and columns 3 to 62, one to one.
    const double view[4] = {3, 43, 63, 13};
    const gdi_rect box{0, 0, 60, 30};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.compression) + " with " + std::to_string(k.rows_per_strip) +
                     " rows a strip");
        TiffFixture f;
        f.width = 64;
        f.height = 64;
        f.bits = k.bits;
        f.compression = k.compression;
        f.rows_per_strip = k.rows_per_strip;
        f.photometric = k.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        f.value = [&k](int x, int y, int) {
            return k.bits == 1 ? unsigned((x / 3 + y / 5) & 1) : unsigned(40 + 2 * x + y);
        };
        const std::string path = dir.file("strip" + std::to_string(k.compression) + ".tif");
        ASSERT_TRUE(write_tiff(path, f));
        gdi_dc* drawn[2];
        for (bool file_mode : {false, true}) {
            double scale = 0;
            CTiffView tv(96, &scale, file_mode);
            ASSERT_EQ(tv.Open(0, path), 1);
            gdi_surface_desc d{60, 30, 96, 96, 0, 0};
            drawn[file_mode] = gdi_create_image_dc(&d);
            // Twice: the second paint starts where libtiff's reading is already past the view's top.
            for (int i = 0; i < 2; ++i) tv.Draw(path, drawn[file_mode], 0, view, box, box, 1, false);
            EXPECT_EQ(tv.FileMode(), file_mode);
        }
        int differ = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 60; ++x)
                differ += gdi_get_pixel(drawn[0], x, y) != gdi_get_pixel(drawn[1], x, y);
        EXPECT_EQ(differ, 0);
        // The view's top left is page pixel (3, 21).
        EXPECT_EQ(gdi_get_pixel(drawn[1], 0, 0), k.bits == 1 ? gdi_rgb(0, 0, 0) : gdi_rgb(67, 67, 67));
        for (gdi_dc* dc : drawn) gdi_delete_dc(dc);
    }
}

TEST(TiffDraw, ZeroSizedTargetOrViewPaintsNothing) {
    TestDir dir;
    const std::string path = quadrant_page(dir, false);
    const double flat[4] = {40, 30, 40, 0};
    const double all[4] = {40, 30, 0, 0};
    EXPECT_TRUE(traced_draw(path, {}, false, false, flat, 50, 50).empty());
    EXPECT_TRUE(traced_draw(path, {}, false, false, all, 0, 50).empty());
}

TEST(TiffDraw, PageBeyondTheCountPaintsTheBackground) {
    TestDir dir;
    const std::string path = quadrant_page(dir, false);
    double scale = 0;
    CTiffView tv(96, &scale, false);
    ASSERT_EQ(tv.Open(0, path), 1);
    gdi_surface_desc d{20, 20, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const double all[4] = {40, 30, 0, 0};
    const gdi_rect box{0, 0, 20, 20};
    tv.Draw(path, dc, 0, all, box, box, 2, false);
    EXPECT_EQ(gdi_get_pixel(dc, 10, 10), kGrey);
    EXPECT_FALSE(tv.FileMode());
    EXPECT_EQ(tv.LoadImage(path, 0, 0, 0, 0, 1, 0, 2), 1);
    gdi_delete_dc(dc);
}

// ---- the corpus against libtiff's RGBA reading ----

const std::string kCorpus = std::string(LUMBREL_CORPUS_DIR) + "/tiff/libtiff/";

struct Drawn {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    std::vector<std::string> messages;
    bool opened = false;
    bool quantized = false;
};

Drawn draw_file(const std::string& name, const TiffViewSettings& s = {}) {
    Drawn out;
    double scale = 0;
    CTiffView tv(96, &scale, s.TiffViewMode == 1, s,
                 [&out](const std::string& t) { out.messages.push_back(t); });
    const std::string path = kCorpus + name;
    out.opened = tv.Open(0, path) == 1;
    if (!out.opened) return out;
    out.quantized = tv.Quantizer() != nullptr;
    out.w = static_cast<int>(tv.PageInfo().width);
    out.h = static_cast<int>(tv.PageInfo().height);
    gdi_surface_desc d{out.w, out.h, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const double view[4] = {double(out.w), double(out.h), 0, 0};
    const gdi_rect box{0, 0, out.w, out.h};
    tv.Draw(path, dc, 0, view, box, box, 1, false);
    int w, h, stride;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.px.push_back(px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
    gdi_delete_dc(dc);
    return out;
}

// The largest and the mean difference of any channel.
void differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int* largest,
                 double* mean) {
    *largest = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int sh : {0, 8, 16}) {
            const int d = std::abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF));
            *largest = std::max(*largest, d);
            sum += d;
        }
    *mean = a.empty() ? 0 : sum / (3.0 * a.size());
}

class TiffCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kCorpus + "rgb-3c-8b.tiff"))
            GTEST_SKIP() << "no TIFF corpus in " << kCorpus;
    }
};

TEST_F(TiffCorpus, PagesEqualLibtiffsRgbaReading) {
    const struct {
        const char* name;
        int tolerance;
    } files[] = {// 16-bit colour maps are scaled as value x 255 / 65535, libtiff takes their high byte.
                 {"miniswhite-1c-1b.tiff", 0}, {"palette-1c-4b.tiff", 1}, {"palette-1c-8b.tiff", 1},
                 {"quad-lzw-compat.tiff", 0},  {"rgb-3c-8b.tiff", 0},     {"minisblack-1c-16b.tiff", 1}};
    for (const auto& f : files) {
        const Drawn d = draw_file(f.name);
        ASSERT_TRUE(d.opened) << f.name;
        std::vector<std::uint32_t> ref;
        int w, h;
        ASSERT_TRUE(read_rgba(kCorpus + f.name, &ref, &w, &h)) << f.name;
        ASSERT_EQ(d.w, w);
        ASSERT_EQ(d.h, h);
        int largest;
        double mean;
        differences(d.px, ref, &largest, &mean);
        EXPECT_LE(largest, f.tolerance) << f.name << ", mean " << mean;
    }
    // The bilevel scan: black dots on white, 203 pixels per inch guessed.
    const Drawn bw = draw_file("miniswhite-1c-1b.tiff");
    const std::set<std::uint32_t> colours(bw.px.begin(), bw.px.end());
    EXPECT_EQ(colours, (std::set<std::uint32_t>{0x000000u, 0xFFFFFFu}));
    double scale = 0;
    CTiffView tv(96, &scale, true);
    ASSERT_EQ(tv.Open(0, kCorpus + "miniswhite-1c-1b.tiff"), 1);
    EXPECT_TRUE(tv.PageInfo().resolutionGuessed);
    EXPECT_EQ(tv.PageInfo().xResolution, 203.0f);
}

TEST_F(TiffCorpus, SixteenBitAndJpegPages) {
    const Drawn rgb8 = draw_file("rgb-3c-8b.tiff"), rgb16 = draw_file("rgb-3c-16b.tiff");
    int largest;
    double mean;
    differences(rgb16.px, rgb8.px, &largest, &mean);
    EXPECT_LE(largest, 1);
    const Drawn lzw = draw_file("quad-lzw-compat.tiff");
    for (int quantize : {0, 1}) {
        const Drawn jpeg = draw_file("quad-tile.jpg.tiff", TiffViewSettings{0, quantize, 0, 0, 2});
        ASSERT_TRUE(jpeg.opened);
        EXPECT_FALSE(jpeg.quantized);
        differences(jpeg.px, lzw.px, &largest, &mean);
        EXPECT_LT(mean, 6.0) << "quantize " << quantize;
    }
}

TEST_F(TiffCorpus, QuantisedPageHasAtMost256Colours) {
    const Drawn q = draw_file("rgb-3c-8b.tiff", TiffViewSettings{0, 1, 0, 0, 2});
    ASSERT_TRUE(q.quantized);
    const std::set<std::uint32_t> colours(q.px.begin(), q.px.end());
    EXPECT_LE(colours.size(), 256u);
    for (std::uint32_t c : colours)
        for (int sh : {0, 8, 16}) EXPECT_GE((c >> sh) & 0xFF, 7u);
    const Drawn plain = draw_file("rgb-3c-8b.tiff");
    int largest;
    double mean;
    differences(q.px, plain.px, &largest, &mean);
    EXPECT_LT(mean, 12.0);
}

TEST_F(TiffCorpus, RefusedLayoutsSayWhy) {
    // libtiff's own complaints stay inside the view: nothing on the standard error stream.
    testing::internal::CaptureStderr();
    const Drawn alpha = draw_file("minisblack-2c-8b-alpha.tiff");
    const Drawn luv = draw_file("logluv-3c-16b.tiff");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(alpha.opened);
    EXPECT_EQ(alpha.messages,
              std::vector<std::string>{"[265]: Rovik: Tiff PLANARCONFIG_SEPARATE not supported"});
    EXPECT_FALSE(luv.opened);
    EXPECT_EQ(luv.messages, std::vector<std::string>{"Rovik: Tiff compression SGILog (34676) not supported"});
}

// ---- the developer tool ----

TEST(TiffRender, TurnsTheQuadrantPageInMemoryAndFileMode) {
    TestDir dir;
    // 24 bits (turned in memory) and 2 bits (turned by the world transform).
    for (bool two_bits : {false, true})
        for (const char* mode : {"", " --file-mode"})
            for (int rotation : {0, 90, 180, 270}) {
                const std::string page = quadrant_page(dir, two_bits);
                const std::string png = dir.file("out.png");
                // The view reaches 20 pixels beyond the page's right edge: a grey band after the page.
                const std::string cmd = std::string(LUMBREL_TIFFRENDER) + mode + " --rotation " +
                                        std::to_string(rotation) + " --view 60,30,0,0 " + page + " " + png +
                                        " > /dev/null";
                ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
                std::vector<std::uint32_t> px;
                int w = 0, h = 0;
                ASSERT_NE(gdi_read_png(png.c_str(), &px, &w, &h), 0);
                const bool turned = rotation % 180 != 0;
                ASSERT_EQ(w, turned ? 30 : 60);
                ASSERT_EQ(h, turned ? 60 : 30);
                // The page's own quadrants in the first two thirds along the page's x axis.
                auto at = [&](double fx, double fy) {  // page fractions, y down; 0..1 of the view
                    double x = fx, y = fy;
                    switch (rotation) {
                        case 90:
                            x = fy, y = 1 - fx;
                            break;
                        case 180:
                            x = 1 - fx, y = 1 - fy;
                            break;
                        case 270:
                            x = 1 - fy, y = fx;
                            break;
                        default:
                            break;
                    }
                    const int px_x = std::min(w - 1, static_cast<int>(x * w)),
                              px_y = std::min(h - 1, static_cast<int>(y * h));
                    return px[static_cast<std::size_t>(px_y) * w + px_x] & 0xFFFFFFu;
                };
                const std::string what =
                    std::string(two_bits ? "2 bits" : "24 bits") + mode + " at " + std::to_string(rotation);
                EXPECT_EQ(at(1.0 / 6, 0.25), 0xFF0000u) << what;  // red
                EXPECT_EQ(at(0.5, 0.25), 0x00FF00u) << what;      // green
                EXPECT_EQ(at(1.0 / 6, 0.75), 0x0000FFu) << what;  // blue
                EXPECT_EQ(at(0.5, 0.75), 0xFFFFFFu) << what;      // white
                EXPECT_EQ(at(0.9, 0.5), 0x808080u) << what;       // the band
            }
}

}  // namespace
