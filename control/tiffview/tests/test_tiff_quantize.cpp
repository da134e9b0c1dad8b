// The median-cut quantiser and the quarter turn of bitmaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "control/tiffview/tests/tiff_fixtures.h"
#include "control/tiffview/tiff_quantize.h"
#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"

namespace {

// A page of RGB rows held in memory, read through QuantizeRows.
CQuantize::RowReader rows_of(const std::vector<std::uint8_t>& rgb, int width, int height, int good_rows) {
    // The lambda holds `rgb` by reference, so the vector must outlive the reader. `good_rows` sets
    // where reading starts to fail, which lets a test imitate a page whose data stops early.
    return [&rgb, width, height, good_rows](int row, std::uint8_t* out) {
        if (row >= good_rows || row >= height) return false;
        std::memcpy(out, rgb.data() + static_cast<std::size_t>(row) * width * 3,
                    static_cast<std::size_t>(width) * 3);
        return true;
    };
}

TEST(Quantize, OneCellPageMakesOneEntry) {
    // Every pixel in the cell (12, 5, 30) of 5 bits per channel.
    const int w = 6, h = 4;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < w * h; ++i) {
        // The low three bits vary, but 96 to 103 all give 12 when divided by 8, 40 to 42 give 5
        // and 240 to 244 give 30, so the quantiser sees a single cell.
        rgb.push_back(static_cast<std::uint8_t>(96 + i % 8));
        rgb.push_back(static_cast<std::uint8_t>(40 + i % 3));
        rgb.push_back(static_cast<std::uint8_t>(240 + i % 5));
    }
    CQuantize q(w, h);
    ASSERT_EQ(q.QuantizeRows(rows_of(rgb, w, h, h)), 0);
    // An entry is the top of its cell, with the three dropped bits set: 12 * 8 + 7 = 103 for red.
    EXPECT_EQ(q.m_red[0], 12 * 8 + 7);
    EXPECT_EQ(q.m_green[0], 5 * 8 + 7);
    EXPECT_EQ(q.m_blue[0], 30 * 8 + 7);
    // Unused entries hold 7, 7, 7, which is the top of cell 0, and not 0.
    for (int i = 1; i < 256; ++i) ASSERT_TRUE(q.m_red[i] == 7 && q.m_green[i] == 7 && q.m_blue[i] == 7) << i;
    // Filled with 99 so that an index MapRow failed to write could not pass for entry 0.
    std::vector<std::uint8_t> idx(w, 99);
    q.MapRow(rgb.data(), idx.data());
    for (int x = 0; x < w; ++x) EXPECT_EQ(idx[x], 0);
    // A colour that was not on the page maps to 255; in place works.
    std::uint8_t other[3] = {0, 0, 0};
    q.MapRow(other, other, 1);
    EXPECT_EQ(other[0], 255);
}

TEST(Quantize, ManyColoursGiveAtMost256WithinSevenTo255) {
    const int w = 64, h = 64;
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The page has 64 x 64 = 4096 different colours in 32 x 32 = 1024 cells, four times
            // what the palette holds, so cells have to be merged.
            rgb.push_back(static_cast<std::uint8_t>(x * 4));
            rgb.push_back(static_cast<std::uint8_t>(y * 4));
            rgb.push_back(static_cast<std::uint8_t>((x ^ y) * 4));
        }
    CQuantize q(w, h);
    ASSERT_EQ(q.QuantizeRows(rows_of(rgb, w, h, h)), 0);
    for (int i = 0; i < 256; ++i) {
        for (int c : {q.m_red[i], q.m_green[i], q.m_blue[i]}) {
            // The bounds follow from the tops of the cells: 0 * 8 + 7 = 7 for the lowest and 31 *
            // 8 + 7 = 255 for the highest.
            EXPECT_GE(c, 7);
            EXPECT_LE(c, 255);
        }
    }
    // Every pixel maps to a near colour.
    std::vector<std::uint8_t> idx(w);
    double err = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * w * 3;
        q.MapRow(row, idx.data());
        for (int x = 0; x < w; ++x)
            err += std::abs(q.m_red[idx[x]] - row[3 * x]) + std::abs(q.m_green[idx[x]] - row[3 * x + 1]) +
                   std::abs(q.m_blue[idx[x]] - row[3 * x + 2]);
    }
    // The limit is on the mean error of one channel, over 64 * 64 * 3 = 12288 values, so single
    // pixels may be further off.
    EXPECT_LT(err / (w * h * 3), 12.0);
}

TEST(Quantize, PageCutBeforeThreeQuartersFails) {
    const int w = 4, h = 8;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 100);
    // Every seventh byte differs so that the page holds more than one colour.
    for (std::size_t i = 0; i < rgb.size(); i += 7) rgb[i] = 200;
    // Rows 0 to 5 of 8: 6 is not below 0.75 x 8, so the run goes on; 5 rows fail it.
    CQuantize ok(w, h), cut(w, h);
    EXPECT_EQ(ok.QuantizeRows(rows_of(rgb, w, h, 6)), 0);
    EXPECT_EQ(cut.QuantizeRows(rows_of(rgb, w, h, 5)), 1);
    // The same through libtiff on files whose strips end early.
    TestDir dir;
    // 24 rows are exactly 0.75 x 32 and still pass; 23 are the first count below it.
    for (const auto& [keep_rows, answer] : {std::pair{24, 0}, std::pair{23, 1}}) {
        TiffFixture f;
        f.width = 32;
        f.height = 32;
        f.samples = 3;
        f.photometric = PHOTOMETRIC_RGB;
        f.cut_from = keep_rows;
        const std::string path = dir.file("cut" + std::to_string(keep_rows) + ".tif");
        ASSERT_TRUE(write_tiff(path, f));
        // Reading the missing rows makes libtiff report errors, which would clutter the test's
        // output. The handler is global to the process, not tied to one file.
        TIFFSetErrorHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        CQuantize q(32, 32);
        EXPECT_EQ(q.Quantize(t), answer) << keep_rows;
        TIFFClose(t);
    }
}

TEST(RotateDibBy90, RowBytesAndPaddingMakeTheDrawingContextsRow) {
    // The byte count is bpp * width / 8 rounded down, and a begun byte goes to the padding. One
    // pixel of 1 bit gives 0 bytes and 4 of padding; 33 pixels give 4 and 4, since 33 bits need a
    // row of 8 bytes.
    const struct {
        int bpp, width, bytes, padding;
    } cases[] = {{1, 1, 0, 4},  {1, 33, 4, 4},  {4, 3, 1, 3},   {8, 4, 4, 0}, {8, 5, 5, 3},
                 {24, 3, 9, 3}, {24, 4, 12, 0}, {32, 7, 28, 0}, {16, 3, 6, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(DibRowBytes(c.bpp, c.width), c.bytes) << c.bpp << " x " << c.width;
        EXPECT_EQ(DibRowPadding(c.bpp, c.width), c.padding) << c.bpp << " x " << c.width;
        if (c.bpp != 16) {  // the drawing context's bitmaps take no 16-bit rows
            EXPECT_EQ(DibRowBytes(c.bpp, c.width) + DibRowPadding(c.bpp, c.width),
                      gdi_dib_row_bytes(c.width, c.bpp));
        }
    }
    // A negative width is answered with -1 by both functions, not with a negative size.
    EXPECT_EQ(DibRowBytes(8, -1), -1);
    EXPECT_EQ(DibRowPadding(8, -1), -1);
}

}  // namespace
