// The dual-mode halftone: pure colours spread nothing, a flat grey gives its
// density, every colour its own lightness or colour in each colour type (with
// a profile too), no seam at band borders and a banded page equal to the page
// in one band, the same bits on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "raster/swr_colour.h"
#include "raster/swr_halftone.h"
#include "raster/tests/draw_page.h"
#include "raster/tests/icc_writer.h"
#include "tests/support/tmpdir.h"

namespace {

using drawtest::rgb;

struct Dual {
    Dual() { swr_set_dual_mode(1); }
    ~Dual() { swr_init_globals(); }
};

// Fills the pixels of rows r0..r1 and columns c0..c1 (an area takes the
// pixels whose centres, half a pixel down and across from their row and
// column, lie inside it).
void fill_rect(int r0, int c0, int r1, int c1, std::int32_t colour) {
    swr_set_fill_color(colour);
    const std::int32_t rows[5] = {r0, r0, r1 + 1, r1 + 1, r0}, cols[5] = {c0, c1 + 1, c1 + 1, c0, c0};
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

// Pure red, green, blue, cyan, magenta and yellow, sea green and mid grey as
// 40 x 40 squares, two rows of four with 8 white pixels between.
struct Swatch {
    unsigned r, g, b;
};
const Swatch kSwatches[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {0, 255, 255},
                            {255, 0, 255}, {255, 255, 0}, {46, 139, 87}, {128, 128, 128}};
constexpr int kSwatchRows = 104, kSwatchWidth = 200;
int swatch_row(int i) {
    return 8 + (i / 4) * 48;
}
int swatch_col(int i) {
    return 8 + (i % 4) * 48;
}
void draw_swatches() {
    for (int i = 0; i < 8; i++) {
        const Swatch& w = kSwatches[i];
        fill_rect(swatch_row(i), swatch_col(i), swatch_row(i) + 39, swatch_col(i) + 39, rgb(w.r, w.g, w.b));
    }
}

TEST(Halftone, EveryColourBecomesDotsOfItsOwnColour) {
    // Black and white: dots of the colour's lightness (pure red is 70 % ink,
    // pure green 41 %); the colour types: each channel's share.
    for (int ct = 0; ct <= 3; ct++) {
        Dual dual;
        const auto img = drawtest::draw(ct, 1, kSwatchRows, kSwatchWidth, false, draw_swatches);
        for (int i = 0; i < 8; i++) {
            const Swatch& w = kSwatches[i];
            const int grey = static_cast<int>((30 * w.r + 59 * w.g + 11 * w.b + 50) / 100);
            const unsigned want[3] = {ct == 0 ? grey : w.r, ct == 0 ? grey : w.g, ct == 0 ? grey : w.b};
            const auto m = drawtest::mean_colour(img, ct, kSwatchWidth, swatch_row(i) + 2, swatch_row(i) + 37,
                                                 swatch_col(i) + 2, swatch_col(i) + 37);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(m.c[k], want[k] / 255.0, 0.05) << "colour type " << ct << " swatch " << w.r << ","
                                                           << w.g << "," << w.b << " channel " << k;
        }
    }
}

TEST(Halftone, ABandedPageEqualsThePageInOneBand) {
    for (int ct = 0; ct <= 3; ct++) {
        auto page = [ct](bool banded) {
            Dual dual;
            return drawtest::draw(ct, 1, kSwatchRows, kSwatchWidth, banded, [] {
                draw_swatches();
                // A colour over every band border, touching the swatches.
                fill_rect(0, 44, kSwatchRows - 1, 52, rgb(90, 200, 160));
            });
        };
        const auto one = page(false), many = page(true);
        ASSERT_GT(many.bands, 5);
        for (int p = 0; p < 4; p++)
            EXPECT_TRUE(one.planes[p] == many.planes[p]) << "colour type " << ct << " plane " << p;
    }
}

// Colour type 3 with an output profile: the band holds device colours, each
// quantised once; black ink only where all three are off, else the colour inks.
TEST(Halftone, ColourType3WithAProfileGivesTheDeviceColour) {
    TestDir dir;
    // Device value = 15 x the grid index of each Lab coordinate: every colour
    // becomes a mix of mid values.
    const auto bytes = icctest::profile({{"B2A0", icctest::lut16([](int l, int a, int b, int channel) {
                                              return 15 * (channel == 0 ? l : channel == 1 ? a : b);
                                          })}});
    const std::string path = (dir.path() / "out.icc").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (const Swatch& w : {Swatch{200, 60, 30}, Swatch{46, 139, 87}, Swatch{40, 30, 90}}) {
        ASSERT_EQ(swr_load_profile(path.c_str()), 0);
        std::int32_t device = rgb(w.r, w.g, w.b);
        swr_convert_color(&device);
        swr_free_profile();
        const auto d = static_cast<std::uint32_t>(device);
        const unsigned want[3] = {d >> 24, d >> 16 & 0xFF, d >> 8 & 0xFF};

        Dual dual;
        drawtest::PageImage img;
        drawtest::g_image = &img;
        drawtest::g_calls = 0;
        modelInfo m = drawtest::model(3, 1);
        m.output_profile = path.c_str();
        ASSERT_EQ(swr_open(dir.path().c_str(), 64, 64, &m, nullptr), 0);
        ASSERT_TRUE(swr_profile_loaded());
        fill_rect(0, 0, 63, 63, rgb(w.r, w.g, w.b));
        callBacks cb{};
        cb.rasterOutput = drawtest::collect;
        swr_close(&m, &cb, nullptr);
        drawtest::g_image = nullptr;
        const auto mean = drawtest::mean_colour(img, 3, 64, 0, 63, 0, 63);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(mean.c[k], want[k] / 255.0, 0.05)
                << w.r << "," << w.g << "," << w.b << " device " << want[0] << "," << want[1] << ","
                << want[2] << " channel " << k;
    }
}

}  // namespace
