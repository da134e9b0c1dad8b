// A page of the renderer for the drawing tests: opened on a model, drawn by a
// script, closed, and every band the output callback received gathered into
// one image of the page (32-bit pixels or the planes, as handed over).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_display_list.h"
#include "raster/swr_dither.h"
#include "raster/swr_open.h"
#include "raster/swr_state.h"

namespace drawtest {

inline modelInfo model(int colour_type, int raster_model) {
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.format = 1;
    m.res_across = 300;
    m.res_along = 300;
    m.max_width = 20000;
    m.max_length = 200000;
    m.colour_type = colour_type;
    m.raster_model = raster_model;
    return m;
}

// The page as handed over: every band's rows one after the other.
struct PageImage {
    std::vector<std::uint32_t> px;         // 32-bit model
    std::vector<std::uint16_t> planes[4];  // plane model, output byte order
    int bands = 0;                         // hand-offs
    std::vector<int> rows;                 // rows of each hand-off
};

inline PageImage* g_image = nullptr;
inline int g_calls = 0;

inline int collect(void* context) {
    auto* ctx = static_cast<swr_output_ctx*>(context);
    const swr_band_desc& d = *ctx->desc;
    // The first call of a banded page comes before its replay: ask for the replay.
    if (d.band_count != 0 && g_calls++ == 0) return DARA_CB_DRAW;
    PageImage& img = *g_image;
    img.bands++;
    img.rows.push_back(d.rows);
    if (d.band32)
        img.px.insert(img.px.end(), d.band32, d.band32 + static_cast<std::size_t>(d.rows) * d.page_width);
    for (int p = 0; p < 4; ++p)
        if (d.planes[p])
            img.planes[p].insert(img.planes[p].end(), d.planes[p],
                                 d.planes[p] + static_cast<std::size_t>(d.rows) * d.words_per_row);
    return 0;
}

inline std::string temp_folder() {
    const char* base = std::getenv("LUMBREL_TEST_TMP");
    std::filesystem::path p = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(p);
    return p.string();
}

// Opens a page of `rows` x `width` (in 16-row bands when `banded`), runs the
// script, closes it and answers the page as handed over.
inline PageImage draw(int colour_type, int raster_model, int rows, int width, bool banded,
                      const std::function<void()>& script) {
    PageImage img;
    g_image = &img;
    g_calls = 0;
    if (banded) {
        const std::int64_t wpr = (width + 15) / 16;
        swr_set_band_budget(static_cast<std::int64_t>(width) * 4 * 16,
                            wpr * 2 * (colour_type == 0 ? 1 : 4) * 16);
    }
    modelInfo m = model(colour_type, raster_model);
    const unsigned char background[4] = {7, 0, 0, 0};
    EXPECT_EQ(swr_open(temp_folder().c_str(), rows, width, &m, background), 0);
    EXPECT_EQ(swr_page.band_count != 0, banded);
    script();
    callBacks cb{};
    cb.rasterOutput = collect;
    swr_close(&m, &cb, nullptr);
    swr_set_band_budget(0, 0);
    g_image = nullptr;
    return img;
}

// The 257 grey patterns, as the raster device defines them at page open.
inline void define_dither_patterns() {
    for (int k = 0; k < SWR_DITHER_PATTERNS; ++k) swr_define_pattern(k, 16, 16, swr_dither_pattern(k));
}

// Bit c of row r of a plane as handed over (output byte order).
inline bool plane_bit(const std::vector<std::uint16_t>& plane, int words_per_row, int r, int c) {
    const auto* b = reinterpret_cast<const unsigned char*>(plane.data()) +
                    static_cast<std::size_t>(r) * words_per_row * 2;
    return (b[c / 8] >> (7 - c % 8)) & 1;
}

// The mean colour (0..1 a channel) of rows r0..r1 and columns c0..c1 of a
// plane page, each pixel shown as a printer puts the colour type's inks:
// type 0 black on plane 0; type 1 and 3 a channel off where its plane is set
// (type 3: black wherever plane 0 is set); type 2 a channel on where it is set.
struct Mean {
    double c[3] = {0, 0, 0};
};
inline Mean mean_colour(const PageImage& img, int colour_type, int width, int r0, int r1, int c0, int c1) {
    const int wpr = (width + 15) / 16;
    Mean m;
    long n = 0;
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            double px[3] = {1, 1, 1};
            if (colour_type == 0 || colour_type == 3) {
                if (plane_bit(img.planes[0], wpr, r, c)) px[0] = px[1] = px[2] = 0;
            }
            if (colour_type != 0 && px[0] + px[1] + px[2] > 0)
                for (int k = 0; k < 3; k++) {
                    const bool set = plane_bit(img.planes[k + 1], wpr, r, c);
                    px[k] = colour_type == 2 ? (set ? 1 : 0) : (set ? 0 : 1);
                }
            for (int k = 0; k < 3; k++) m.c[k] += px[k];
            n++;
        }
    for (double& v : m.c) v /= static_cast<double>(n);
    return m;
}

inline std::int32_t rgb(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::int32_t>((r << 24) | (g << 16) | (b << 8));
}

}  // namespace drawtest
