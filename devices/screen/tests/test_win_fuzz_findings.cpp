// Files found by fuzzing the screen device, run through the front door onto
// "WIN" into a small bitmap. The sanitizer build checks that they run without
// undefined behaviour; these tests check what is drawn and that it is quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/tests/win_file_run.h"
#include "interpreter/testing/cgm_builder.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_win_fuzz_findings {

namespace {

constexpr int kSize = 200;

struct Bitmap {
    Bitmap() {
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
    }
    ~Bitmap() { gdi_delete_dc(dc); }
    gdi_dc* dc = nullptr;
};

// A dashed line a million picture widths long with a mitre limit of 10^8:
// only what can reach the bitmap is dashed, so the run is quick and the line
// shows its dashes across the bitmap's middle row.
TEST(WinFuzzFindings, DashedLineWithAHugeMitreLimit) {
    ASSERT_EQ(win_init_device(), 0);
    Bitmap b;
    ASSERT_NE(b.dc, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win_file_run::run(win_file_run::data_file("dash_huge_mitre_limit.cgm"), b.dc, kSize), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    int ink = 0, blank = 0;
    for (int y = kSize / 2 - 3; y <= kSize / 2 + 3; ++y)
        for (int x = 0; x < kSize; ++x) (gdi_get_pixel(b.dc, x, y) != gdi_rgb(255, 255, 255) ? ink : blank)++;
    EXPECT_GT(ink, kSize / 4);
    EXPECT_GT(blank, 0);
}

// A text of several lines whose start lies at the end of the int range: the
// start of each next line saturates instead of overflowing.
TEST(WinFuzzFindings, TextLinesStartingAtTheEndOfTheRange) {
    ASSERT_EQ(win_init_device(), 0);
    Bitmap b;
    ASSERT_NE(b.dc, nullptr);
    win_file_run::run(win_file_run::data_file("text_line_offset_overflow.cgm"), b.dc, kSize);
}

// A text whose scale is 0 over 0 (no height, against a font of reference
// height 0): its font's sizes and the next line's offset are NaN, taken as 0
// instead of being converted to int.
TEST(WinFuzzFindings, TextOfAScaleThatIsNotANumber) {
    ASSERT_EQ(win_init_device(), 0);
    Bitmap b;
    ASSERT_NE(b.dc, nullptr);
    win_file_run::run(win_file_run::data_file("text_height_zero_on_zero.cgm"), b.dc, kSize);
}

// A second BEGIN PICTURE while one is open, after a defaults replacement that
// holds a picture-body element: closing the instance frees everything.
TEST(WinFuzzFindings, BeginPictureTwiceAfterDefaultsFreesAll) {
    ASSERT_EQ(win_init_device(), 0);
    const std::size_t live = Dara_mem_stats().live_blocks;
    {
        Bitmap b;
        ASSERT_NE(b.dc, nullptr);
        win_file_run::run(win_file_run::data_file("begin_picture_twice.cgm"), b.dc, kSize);
    }
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
}

// A cell array of 1,200 x 1,200 direct colours on a parallelogram whose rows each cross the page
// (21 pages long), whose data run out after a row and a half: the page shows the same pixels as
// the same cells given in full, black past the data. Only the first block of the short list is a
// raster of its cells; the others go to the device as one column of black each. A 378-byte file
// of this kind declaring 11,585 x 11,585 cells took 4 s and 536 MB to draw.
TEST(WinFuzzFindings, CellArrayWhoseDataRunOutDrawsAsItsFullList) {
    ASSERT_EQ(win_init_device(), 0);
    const int n = 1200;
    auto metafile = [&](const std::vector<std::uint8_t>& list) {
        CgmParams cells;
        cells.i16(0).i16(1000).i16(1000).i16(0).i16(21000).i16(1000).i16(n).i16(n).i16(8).i16(1).bytes(list);
        return CgmBuilder()
            .begin_metafile()
            .element(1, 1, CgmParams().i16(1))
            .begin_picture()
            .element(2, 2, CgmParams().i16(1))  // direct colour
            .element(2, 6, CgmParams().i16(0).i16(0).i16(1000).i16(1000))
            .begin_picture_body()
            .element(4, 9, cells)
            .end_picture()
            .end_metafile()
            .bytes();
    };
    auto pixels = [&](const std::vector<std::uint8_t>& file) {
        Bitmap b;
        EXPECT_EQ(win_file_run::run(file, b.dc, kSize), 0);
        std::vector<gdi_color> out;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) out.push_back(gdi_get_pixel(b.dc, x, y));
        return out;
    };
    std::vector<std::uint8_t> short_list(std::size_t(n) * 3 * 3 / 2), full(std::size_t(n) * n * 3, 0);
    for (std::size_t i = 0; i < short_list.size(); i++) short_list[i] = full[i] = std::uint8_t(i % 251 + 5);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<gdi_color> drawn = pixels(metafile(short_list));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(drawn, pixels(metafile(full)));
    const auto black = std::count(drawn.begin(), drawn.end(), gdi_rgb(0, 0, 0));
    EXPECT_GT(black, kSize * kSize / 2);
    EXPECT_LT(black, kSize * kSize);
}

}  // namespace

}  // namespace test_win_fuzz_findings
