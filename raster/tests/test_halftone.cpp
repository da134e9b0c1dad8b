// The dual-mode halftone: pure colours spread nothing, a flat grey gives its
// density, no seam at band borders, the same bits on every run.
#include <gtest/gtest.h>

#include <cmath>

#include "raster/swr_halftone.h"
#include "raster/tests/draw_page.h"

namespace {

using drawtest::rgb;

struct Dual {
    Dual() { swr_set_dual_mode(1); }
    ~Dual() { swr_init_globals(); }
};

void fill_rect(int r0, int c0, int r1, int c1, std::int32_t colour) {
    swr_set_fill_color(colour);
    const std::int32_t rows[5] = {r0, r0, r1, r1, r0}, cols[5] = {c0, c1, c1, c0, c0};
    swr_draw_polygon(5, rows, cols);
}

// Bit c of row r of a plane as handed over (output byte order).
bool bit(const std::vector<std::uint16_t>& plane, int words_per_row, int r, int c) {
    const auto* b = reinterpret_cast<const unsigned char*>(plane.data()) +
                    static_cast<std::size_t>(r) * words_per_row * 2;
    return (b[c / 8] >> (7 - c % 8)) & 1;
}

double density(const std::vector<std::uint16_t>& plane, int words_per_row, int r0, int r1, int width) {
    long set = 0;
    for (int r = r0; r < r1; r++)
        for (int c = 0; c < width; c++) set += bit(plane, words_per_row, r, c);
    return static_cast<double>(set) / (static_cast<double>(r1 - r0) * width);
}

TEST(Halftone, PureColoursSpreadNothing) {
    // Black on the left half, white on the right: each colour type's bits exactly there.
    struct Case {
        int colour_type;
        int plane;
        bool set_on_black;
        bool set_on_white;
    };
    const Case cases[] = {{0, 0, true, false}, {1, 1, true, false}, {1, 3, true, false},
                          {2, 2, false, true}, {3, 1, true, false}, {3, 0, false, false}};
    for (const Case& c : cases) {
        Dual dual;
        const int rows = 40, width = 64;
        auto img = drawtest::draw(c.colour_type, 1, rows, width, false, [] {
            fill_rect(0, 0, 39, 31, rgb(0, 0, 0));
            fill_rect(0, 32, 39, 63, rgb(255, 255, 255));
        });
        ASSERT_FALSE(img.planes[c.plane].empty()) << c.colour_type;
        for (int r = 0; r < rows; r++)
            for (int col = 0; col < width; col++)
                ASSERT_EQ(bit(img.planes[c.plane], 4, r, col), col < 32 ? c.set_on_black : c.set_on_white)
                    << "type " << c.colour_type << " plane " << c.plane << " at " << r << "," << col;
    }
}

TEST(Halftone, FlatGreyGivesItsDensity) {
    for (int grey : {128, 64, 192}) {
        Dual dual;
        auto img = drawtest::draw(0, 1, 128, 128, false,
                                  [grey] { fill_rect(0, 0, 127, 127, rgb(grey, grey, grey)); });
        const double d = density(img.planes[0], 8, 0, 128, 128);
        EXPECT_NEAR(d, 1.0 - grey / 255.0, 0.02) << "grey " << grey;
    }
}

TEST(Halftone, NoSeamAtBandBordersAndTheSameBitsEveryRun) {
    const int rows = 160, width = 256;
    auto page = [&] {
        Dual dual;
        return drawtest::draw(0, 1, rows, width, true,
                              [&] { fill_rect(0, 0, rows - 1, width - 1, rgb(100, 100, 100)); });
    };
    const auto a = page();
    ASSERT_GT(a.bands, 5);
    const int wpr = (width + 15) / 16;
    const double whole = density(a.planes[0], wpr, 0, rows, width);
    EXPECT_NEAR(whole, 1.0 - 100 / 255.0, 0.02);
    int border = 0;
    for (std::size_t b = 0; b + 1 < a.rows.size(); b++) {
        border += a.rows[b];
        const double above = density(a.planes[0], wpr, border - 2, border, width);
        const double below = density(a.planes[0], wpr, border, border + 2, width);
        EXPECT_NEAR(above, below, 0.03) << "band border at row " << border;
    }
    const auto b = page();
    EXPECT_EQ(a.planes[0], b.planes[0]) << "two runs differ";
    // Draws of the C library's generator in between change nothing.
    std::srand(12345);
    for (int i = 0; i < 7; i++) (void)std::rand();
    const auto c = page();
    EXPECT_EQ(a.planes[0], c.planes[0]);
}

TEST(Halftone, CarriedErrorsKeepTheDensityAcrossBands) {
    // Colour type 1: three channels halftoned each by itself, banded and not.
    auto page = [](bool banded) {
        Dual dual;
        return drawtest::draw(1, 1, 96, 96, banded, [] { fill_rect(0, 0, 95, 95, rgb(60, 128, 200)); });
    };
    const auto one = page(false), many = page(true);
    for (int p = 1; p <= 3; p++)
        EXPECT_NEAR(density(one.planes[p], 6, 0, 96, 96), density(many.planes[p], 6, 0, 96, 96), 0.02) << p;
}

}  // namespace
