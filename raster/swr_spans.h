// Span writers of the current band: runs of pixels written into a band of
// 32-bit pixels (swr_fill_spans_32) or of bit planes (swr_fill_spans_planes)
// under the drawing mode and the protection mask, and the split of an RGB
// colour into the four plane levels that select the dither patterns of the
// plane writer (swr_rgb_to_cmyk).
//
// Each writer has two forms: one on an explicit swr_span_target (the polygon
// fill uses it, and so does the rebuild of the protection mask, which draws
// into the mask as if it were a band), and one on the band of the open page.
#pragma once

#include <cstdint>
#include <cstring>

// Which way a run of the plane writer goes. A page at most 16 pixels wide has
// one word per plane row, so the stride cannot tell a run down a column from
// a span along a row: the caller says which it means.
enum swr_run_dir { SWR_RUN_ROW = 0, SWR_RUN_COLUMN = 1 };

// What a writer draws into. The band holds `rows` rows of `width` pixels:
// 32-bit pixels 0xRRGGBBxx (red in the top byte) in `band32`, or in the plane
// model `words_per_row` 16-bit words a plane row in the planes 0 to 3 that the
// colour type writes (plane 0: K, 1: C or R, 2: M or G, 3: Y or B).
struct swr_span_target {
    std::uint32_t* band32 = nullptr;
    std::uint16_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t words_per_row = 0;
    int colour_type = 0;   // 0 to 4
    int raster_model = 0;  // 0: 32-bit pixels, 1: bit planes
    int draw_mode = 3;     // 0 to 17
    int draw_value = 100;  // the percentage of mode 17
    // The protection mask, or null: one word a pixel (32-bit model) or one bit
    // a pixel laid out like a plane (plane model); non-zero = may be drawn.
    const std::uint32_t* mask32 = nullptr;
    const std::uint16_t* mask_planes = nullptr;
    // The pattern tile (16 rows) of each plane, or null for an empty pattern.
    const std::uint16_t* pattern[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Stores `count` copies of `value` from p on: sixteen bytes at a time, then
// the rest word by word.
inline void swr_fill_words(std::uint32_t* p, std::int64_t count, std::uint32_t value) {
    std::uint32_t four[4] = {value, value, value, value};
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(p + i, four, sizeof four);
    for (; i < count; ++i) p[i] = value;
}

// The planes a colour type writes, as bits 0 to 3 (type 0: plane 0; types 1,
// 2 and 4: planes 1 to 3; type 3: all four); 0 for an unknown type.
unsigned swr_planes_written(int colour_type);

// Splits 0xRRGGBBxx into the plane levels of the colour type (see the table in
// swr_spans.cpp). `highest` is the highest pattern index defined: with any
// value but 256 each level v becomes highest * v / 255, truncated.
void swr_rgb_to_cmyk_levels(int colour_type, std::uint32_t colour, int highest, int* c, int* m, int* y,
                            int* k);

// Writes `count` pixels of a 32-bit band, the first at word `offset`, each next
// one `stride` words further. Returns 0, or -1 (nothing written) when the run
// leaves the band or the target has no 32-bit band.
int swr_target_spans_32(const swr_span_target& t, std::int64_t count, std::int64_t stride,
                        std::int64_t offset, std::uint32_t colour);

// Plane writer. SWR_RUN_ROW: the span from column a to column b (inclusive,
// a <= b) of band row c. SWR_RUN_COLUMN: `count` pixels down column c from
// band row a. Returns 0, or -1 (nothing written) when the run leaves the band.
int swr_target_spans_planes(const swr_span_target& t, swr_run_dir dir, std::int64_t count, int a, int b,
                            int c);

// Words first_word .. first_word + words - 1 of band row c of each plane the
// colour type writes: the bits of mask[w] (16 pixels, the first in the most
// significant bit) take the same bits of pattern[plane][w] under the drawing
// mode and the protection mask, as runs over those pixels would. Nothing is
// written when the words leave the band.
void swr_target_row_planes(const swr_span_target& t, int c, int first_word, int words,
                           const std::uint16_t* mask, const std::uint16_t* const pattern[4]);

// ---- On the band of the open page ----

// The page's colour split: the levels for the page's highest pattern index.
void swr_rgb_to_cmyk(int colour_type, std::uint32_t colour, int* c, int* m, int* y, int* k);

// Selects the patterns of the four plane levels (the pattern table's entries
// K, C, M and Y) for the next calls of swr_fill_spans_planes.
void swr_select_patterns(int c, int m, int y, int k);

// The writers on the current band; -1 when no page is open or the run leaves
// the band. The plane writer places the run by a, b, c and the direction
// alone; its stride and offset are those of the 32-bit writer's calling
// convention and are not needed.
int swr_fill_spans_32(std::int64_t count, std::int64_t stride, std::int64_t offset, std::uint32_t colour);
int swr_fill_spans_planes(std::int64_t count, std::int64_t stride, std::int64_t offset, int a, int b, int c,
                          swr_run_dir dir);
