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

inline std::int32_t rgb(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::int32_t>((r << 24) | (g << 16) | (b << 8));
}

}  // namespace drawtest
