// Files found by fuzzing the screen device, run through the front door onto
// "WIN" into a small bitmap. The sanitizer build checks that they run without
// undefined behaviour; these tests check what is drawn and that it is quick.
#include <gtest/gtest.h>

#include <chrono>

#include "base/dara_mem.h"
#include "devices/screen/tests/win_file_run.h"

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

}  // namespace

}  // namespace test_win_fuzz_findings
