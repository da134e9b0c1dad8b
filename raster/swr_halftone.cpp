#include "raster/swr_halftone.h"

#include <algorithm>
#include <cstring>

#include "raster/swr_colour.h"
#include "raster/swr_state.h"

namespace {

std::uint32_t g_seed = 1;

constexpr float kJitter = 1.0f / 64.0f;

// One pixel's colour as three channels.
struct rgb {
    int c[3];
};

rgb split(std::uint32_t p) {
    return rgb{
        {static_cast<int>(p >> 24), static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF)}};
}

bool pure(std::uint32_t p) {
    for (int shift = 24; shift >= 8; shift -= 8) {
        const std::uint32_t v = p >> shift & 0xFF;
        if (v != 0 && v != 255) return false;
    }
    return true;
}

// Adds weight x error of each channel to a pixel that is not pure.
void receive(std::uint32_t* p, const float weight[3], const int error[3]) {
    if (pure(*p)) return;
    rgb v = split(*p);
    std::uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        int n = static_cast<int>(static_cast<float>(v.c[k]) + weight[k] * static_cast<float>(error[k]));
        n = std::clamp(n, 0, 255);
        out |= static_cast<std::uint32_t>(n) << (24 - 8 * k);
    }
    *p = out;
}

// The jitter of two bits: 01 adds a step, 10 takes one off.
float jitter(int bits) {
    bits &= 3;
    return bits == 1 ? kJitter : (bits == 2 ? -kJitter : 0.0f);
}

inline void set_bit(std::uint16_t* plane, std::int64_t row_words, std::int64_t row, std::int64_t col) {
    plane[row * row_words + col / 16] |= static_cast<std::uint16_t>(0x8000u >> (col % 16));
}
inline void clear_bit(std::uint16_t* plane, std::int64_t row_words, std::int64_t row, std::int64_t col) {
    plane[row * row_words + col / 16] &= static_cast<std::uint16_t>(~(0x8000u >> (col % 16)));
}

}  // namespace

void swr_random_seed(std::uint32_t seed) {
    g_seed = seed;
}

int swr_random() {
    g_seed = g_seed * 1103515245u + 12345u;
    return static_cast<int>(g_seed >> 16 & 0x7FFF);
}

namespace {

// The diffusion weights of one pixel from its two draws: 1/16, 3/16 and 5/16
// of each channel jittered, 7/16 fixed. w[channel][0..3] = 1, 3, 5, 7 sixteenths.
void pixel_weights(int r1, int r2, float w[3][4]) {
    static const float kBase[4] = {1.0f / 16, 3.0f / 16, 5.0f / 16, 7.0f / 16};
    const int bits[3][3] = {{r1, r1 >> 2, r1 >> 4}, {r1 >> 8, r1 >> 10, r2}, {r2 >> 4, r2 >> 6, r2 >> 8}};
    for (int k = 0; k < 3; k++) {
        for (int j = 0; j < 3; j++) w[k][j] = kBase[j] + jitter(bits[k][j]);
        w[k][3] = kBase[3];
    }
}

// The shares of column x's error that go to the row below: 3/16 behind, 5/16
// below, 1/16 ahead, in that order, `step` being the scan direction of x's row.
void spread_below(std::uint32_t* below, std::int64_t width, std::int64_t x, std::int64_t step,
                  const float w[3][4], const int error[3]) {
    const std::int64_t ahead = x + step, behind = x - step;
    const float w3[3] = {w[0][1], w[1][1], w[2][1]};
    const float w5[3] = {w[0][2], w[1][2], w[2][2]};
    const float w1[3] = {w[0][0], w[1][0], w[2][0]};
    if (behind >= 0 && behind < width) receive(&below[behind], w3, error);
    receive(&below[x], w5, error);
    if (ahead >= 0 && ahead < width) receive(&below[ahead], w1, error);
}

// What the band's last row leaves for the next band, a column at a time.
struct carried {
    std::int32_t colour;    // the pixel before diffusion
    std::int32_t error[3];  // R, G and B errors
    std::int32_t draws[2];  // the pixel's two draws, which fix its weights
    std::int32_t unused[2];
};
static_assert(sizeof(carried) == kSwrCarryBytes);

}  // namespace

int swr_halftone() {
    swr_page_state& s = swr_page;
    if (!s.dual_mode || !s.band32 || !s.dual_band32 || !s.planes[0] || !s.error_rows) return -1;
    const std::int64_t width = s.page_width;
    const std::int64_t rows = static_cast<std::int64_t>(s.band_last_row) - s.band_first_row + 1;
    if (width < 1 || rows < 1 || rows * width * 4 > s.band32_bytes) return -1;
    const std::int64_t row_words = s.words_per_row;
    const int ct = s.dual_colour_type;
    const bool profile = swr_profile_loaded();
    std::uint32_t* px = s.dual_band32;
    std::memcpy(px, s.band32, static_cast<std::size_t>(rows * width * 4));
    auto* carry = reinterpret_cast<carried*>(s.error_rows);
    // Rows run left to right on even page rows and right to left on odd ones,
    // whatever band they fall in.
    const std::int64_t first_row = s.band_first_row;
    auto leftward_row = [first_row](std::int64_t y) { return ((first_row + y) & 1) != 0; };

    // Black and white: every pixel is diffused as its grey, so that a colour
    // that is pure in RGB (red, green) still spreads its grey's error and
    // becomes dots of its own lightness; black and white themselves stay pure.
    if (ct == 0) {
        for (std::int64_t i = 0; i < rows * width; i++) {
            const rgb v = split(px[i]);
            const auto grey =
                static_cast<std::uint32_t>((30 * v.c[0] + 59 * v.c[1] + 11 * v.c[2] + 50) / 100);
            px[i] = grey << 24 | grey << 16 | grey << 8;
        }
    }

    // The previous band's last row spreads its errors into this band's first
    // row exactly as it would have in one band: the same weights, the same
    // order along that row, so a banded page equals the page drawn at once.
    if (s.replay_band != 0) {
        const bool leftward = leftward_row(-1);
        const std::int64_t step = leftward ? -1 : 1;
        for (std::int64_t i = 0; i < width; i++) {
            const std::int64_t x = leftward ? width - 1 - i : i;
            const carried& c = carry[x];
            if (!c.error[0] && !c.error[1] && !c.error[2]) continue;
            float w[3][4];
            pixel_weights(c.draws[0], c.draws[1], w);
            spread_below(px, width, x, step, w, c.error);
        }
        std::memset(carry, 0, static_cast<std::size_t>(width * kSwrCarryBytes));
    }

    for (std::int64_t y = 0; y < rows; y++) {
        const bool leftward = leftward_row(y);
        const std::int64_t step = leftward ? -1 : 1;
        const bool last_row = y == rows - 1;
        for (std::int64_t i = 0; i < width; i++) {
            const std::int64_t x = leftward ? width - 1 - i : i;
            float w[3][4];
            const int r1 = swr_random(), r2 = swr_random();
            pixel_weights(r1, r2, w);

            std::uint32_t& p = px[y * width + x];
            const std::uint32_t before = p;
            const rgb v = split(p);
            int result[3], error[3];
            bool any_error = false;
            for (int k = 0; k < 3; k++) {
                if (v.c[k] == 0 || v.c[k] == 255) {
                    result[k] = v.c[k];
                    error[k] = 0;
                } else {
                    result[k] = v.c[k] >= 128 ? 255 : 0;
                    error[k] = v.c[k] - result[k];
                    any_error = true;
                }
            }

            // The pixel's plane bits.
            switch (ct) {
                case 0:
                    if (result[0] == 0) set_bit(s.planes[0], row_words, y, x);
                    break;
                case 1:
                    for (int k = 0; k < 3; k++)
                        if (result[k] != 255) set_bit(s.planes[k + 1], row_words, y, x);
                    break;
                case 2:
                    for (int k = 0; k < 3; k++)
                        if (result[k] == 0) clear_bit(s.planes[k + 1], row_words, y, x);
                    break;
                case 3:
                    if (!profile) {
                        for (int k = 0; k < 3; k++)
                            if (result[k] == 0) set_bit(s.planes[k + 1], row_words, y, x);
                    } else if (result[0] == 0 && result[1] == 0 && result[2] == 0) {
                        // The band already holds device values (every colour went
                        // through the profile when it was set): full black is K.
                        set_bit(s.planes[0], row_words, y, x);
                    } else {
                        for (int k = 0; k < 3; k++)
                            if (result[k] == 0) set_bit(s.planes[k + 1], row_words, y, x);
                    }
                    break;
                default:
                    break;
            }

            if (last_row) {
                carried& c = carry[x];
                c.colour = static_cast<std::int32_t>(before);
                for (int k = 0; k < 3; k++) c.error[k] = error[k];
                c.draws[0] = r1;
                c.draws[1] = r2;
            }
            if (!any_error) continue;
            const std::int64_t ahead = x + step;
            const float w7[3] = {w[0][3], w[1][3], w[2][3]};
            if (ahead >= 0 && ahead < width) receive(&px[y * width + ahead], w7, error);
            if (!last_row) spread_below(&px[(y + 1) * width], width, x, step, w, error);
        }
    }
    return 0;
}
