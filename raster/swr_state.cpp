/*
 * Holds the one page record of the process and the routines that put it into known states: start
 * values, per-page tables, the attributes at the start of a band, cleared band buffers. The tables
 * own the dash lengths and pattern tiles hanging from their entries, so the entries are released
 * before the tables. Clearing is shared between swr_band_row_done, which advances rows_done row by
 * row, and swr_clear_band, which can start at a later row; both must write the same cleared
 * values. swr_fill_band_desc copies the record into the form the output callback reads.
 */
#include "raster/swr_state.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/dara_mem.h"
#include "raster/swr_open.h"

swr_page_state swr_page;

namespace {

// Kept outside swr_page, so swr_init_globals leaves a lowered budget in force; only
// swr_set_band_budget changes it.
std::int64_t g_budget_32 = kSwrBudget32;
std::int64_t g_budget_planes = kSwrBudgetPlanes;

constexpr int kPlaneFlags[5] = {SWR_PLANE0, SWR_PLANES123, SWR_PLANES123, SWR_PLANES_ALL, SWR_PLANES123};

// The planes a colour type uses: type 0 plane 0; the others all four.
int planes_of(int colour_type) {
    return colour_type == 0 ? 1 : 4;
}

}  // namespace

// Each budget is set on its own: (4096, 0) sets the 32-bit budget to 4096 bytes and puts the plane
// budget back to kSwrBudgetPlanes. Negative values count as 0.
void swr_set_band_budget(std::int64_t bytes_32bit, std::int64_t bytes_planes) {
    g_budget_32 = bytes_32bit > 0 ? bytes_32bit : kSwrBudget32;
    g_budget_planes = bytes_planes > 0 ? bytes_planes : kSwrBudgetPlanes;
}

std::int64_t swr_band_budget_32() {
    return g_budget_32;
}

std::int64_t swr_band_budget_planes() {
    return g_budget_planes;
}

void swr_init_globals() {
    // A page left open is discarded, not forgotten with its band files and buffers.
    swr_discard_page();
    swr_page_state& s = swr_page;
    s.page_open = 0;
    s.drawing = 0;
    s.band_count = 0;
    s.page_length = s.page_width = s.words_per_row = s.rows_per_band = 0;
    s.band_folder = nullptr;
    s.format = s.x_resolution = s.max_width = s.colour_type = -1;
    s.x_resolution16 = -1;
    s.raster_model = SWR_MODEL_32BIT;
    s.dual_mode = s.dual_mode_wanted = 0;
    s.planes_as_drawn = 0;
    s.dual_colour_type = -1;
    std::memset(s.background, 0, sizeof s.background);
    std::memcpy(s.plane_flags, kPlaneFlags, sizeof s.plane_flags);
    s.band_first_row = s.band_last_row = 0;
    s.clip_first_row = s.clip_last_row = s.clip_first_col = s.clip_last_col = 0;
    s.page_clip_first_row = s.page_clip_last_row = 0;
    s.band_empty = 0;
    s.band32 = nullptr;
    for (auto& p : s.planes) p = nullptr;
    s.plane_bytes = s.band32_bytes = 0;
    s.dual_band32 = nullptr;
    s.error_rows = nullptr;
    s.protect_mask = nullptr;
    s.line_colour = s.fill_colour = s.aux_colour = 0;
    s.line_width = 1;
    s.line_width_m1 = 0;
    s.dash_index = s.dash_highest = 0;
    s.line_cap = s.dash_cap = s.line_join = 0;
    s.miter_limit = 0;
    s.draw_mode = 3;
    s.draw_mode_value = 100;
    s.transparent = 1;
    s.dash_table = nullptr;
    s.pattern_table = nullptr;
    s.pattern_highest = -1;
    for (int i = 0; i < kSwrProtectRegions; i++) {
        s.protect_indicator[i] = 0;
        s.protect_region[i] = gpc_polygon{0, nullptr, nullptr};
    }
    s.protect_combined = gpc_polygon{0, nullptr, nullptr};
    s.band_blank = 1;
    s.band_clear = 0;
    s.rows_done = -1;
    s.data_file = -1;
    s.name_block = nullptr;
    s.band_work = nullptr;
    s.band_work_words = 0;
    s.replay_band = 0;
    s.next_replay_band = 0;
    s.get_dat_band = -1;
    s.write_failed = s.read_failed = 0;
    s.halftone = nullptr;
}

namespace {
// The page state starts out as swr_init_globals leaves it.
const bool g_started = (swr_init_globals(), true);
}  // namespace

void swr_set_dual_mode(int on) {
    swr_page.dual_mode_wanted = on ? 1 : 0;
}

void swr_set_planes_as_drawn(int on) {
    swr_page.planes_as_drawn = on ? 1 : 0;
}

int swr_mem_init() {
    swr_page_state& s = swr_page;
    // Drops tables left from an earlier call, whose blocks would be lost when the pointers are
    // overwritten. The free on failure below covers the case where just one of the two was
    // obtained.
    swr_mem_free();
    s.dash_table = static_cast<swr_dash_style*>(
        Dara_aloc("swr_open.c", __LINE__, sizeof(swr_dash_style) * kSwrDashStyles));
    s.pattern_table =
        static_cast<swr_pattern*>(Dara_aloc("swr_open.c", __LINE__, sizeof(swr_pattern) * kSwrPatterns));
    if (!s.dash_table || !s.pattern_table) {
        swr_mem_free();
        return -1;
    }
    return 0;  // tracked blocks come zero-filled: every entry empty
}

namespace {

// Empties the entries but keeps the tables. Each entry goes back to its empty form, so a second
// release finds nothing to free.
void release_dashes_and_patterns() {
    swr_page_state& s = swr_page;
    if (s.dash_table) {
        for (int i = 0; i < kSwrDashStyles; i++) {
            if (s.dash_table[i].lengths) DARA_FREE(s.dash_table[i].lengths);
            s.dash_table[i].lengths = nullptr;
            s.dash_table[i].count = 0;
        }
    }
    if (s.pattern_table) {
        for (int i = 0; i < kSwrPatterns; i++) {
            if (s.pattern_table[i].tile) DARA_FREE(s.pattern_table[i].tile);
            s.pattern_table[i] = swr_pattern{0, 0, nullptr};
        }
    }
}

}  // namespace

void swr_mem_free() {
    swr_page_state& s = swr_page;
    release_dashes_and_patterns();
    if (s.dash_table) DARA_FREE(s.dash_table);
    if (s.pattern_table) DARA_FREE(s.pattern_table);
    s.dash_table = nullptr;
    s.pattern_table = nullptr;
}

void swr_release_band_attributes() {
    swr_page_state& s = swr_page;
    release_dashes_and_patterns();
    for (int i = 0; i < kSwrProtectRegions; i++) {
        gpc_free_polygon(&s.protect_region[i]);
        s.protect_indicator[i] = 0;
    }
    gpc_free_polygon(&s.protect_combined);
    if (s.protect_mask) DARA_FREE(s.protect_mask);
    s.protect_mask = nullptr;
}

void swr_start_line_attributes() {
    swr_page_state& s = swr_page;
    s.line_cap = 2;
    s.line_join = 2;
    s.miter_limit = 0;
    s.dash_cap = 0;
    s.transparent = 1;
}

void swr_reset_band_attributes() {
    swr_page_state& s = swr_page;
    s.line_width = 1;
    s.line_width_m1 = 0;
    s.line_colour = s.fill_colour = s.dash_index = s.aux_colour = s.dash_highest = 0;
    swr_start_line_attributes();
    s.draw_mode = 3;  // its value stays
    s.pattern_highest = -1;
    s.band_blank = 1;
    swr_release_band_attributes();
}

// Works on the range from `first` up to but not including `rows`, turned into words or bytes and
// cut to the buffer. With page_width 100, rows 50 and first 10, words 1000 to 4999 of a large
// enough 32-bit band are cleared. Dual mode has both kinds of buffer, so both parts run.
void swr_clear_band(std::int64_t rows, std::int64_t first) {
    swr_page_state& s = swr_page;
    first = std::max<std::int64_t>(first, 0);
    if (s.band32) {
        const std::uint32_t cleared = 0xFFFFFF00u | s.background[0];
        std::int64_t n = s.band32_bytes / 4;
        if (rows >= 0 && s.page_width > 0) n = std::min(n, rows * s.page_width);
        const std::int64_t from = std::min(n, first * s.page_width);
        // A first stretch word by word, then copies of it (the copies run in wide stores).
        constexpr std::int64_t kStretch = 4096;
        std::uint32_t* const start = s.band32 + from;
        const std::int64_t count = n - from, stretch = std::min(count, kStretch);
        for (std::int64_t i = 0; i < stretch; i++) start[i] = cleared;
        // For 10000 words the loop above stores 4096, then this one copies 4096 and 1808. Source
        // and target never overlap, since `at` starts at the stretch length and no copy is longer
        // than that.
        for (std::int64_t at = stretch; at < count; at += kStretch)
            std::memcpy(start + at, start, static_cast<std::size_t>(std::min(kStretch, count - at)) * 4);
    }
    if (s.planes[0]) {
        // In dual mode colour_type describes the 32-bit drawing; the planes follow the requested
        // type.
        int ct = s.dual_mode ? s.dual_colour_type : s.colour_type;
        int planes = planes_of(ct);
        std::int64_t bytes = s.plane_bytes;
        if (rows >= 0 && s.words_per_row > 0) bytes = std::min(bytes, rows * s.words_per_row * 2);
        const std::int64_t from = std::min(bytes, first * s.words_per_row * 2);
        // Whole planes lie back to back, so one memset covers them; a part of each plane needs its
        // own memset at that plane's offset. Type 2 clears to ones, the other types to zeros.
        if (from == 0 && bytes == s.plane_bytes) {
            std::memset(s.planes[0], ct == 2 ? 0xFF : 0x00, static_cast<std::size_t>(s.plane_bytes * planes));
        } else if (from < bytes) {
            auto* const base = reinterpret_cast<unsigned char*>(s.planes[0]);
            for (int k = 0; k < planes; k++)
                std::memset(base + k * s.plane_bytes + from, ct == 2 ? 0xFF : 0x00,
                            static_cast<std::size_t>(bytes - from));
        }
        s.band_clear = s.raster_model == SWR_MODEL_PLANES && !s.dual_mode;
    }
}

// Accepts rows strictly in order: with rows_done at 3, only r = 3 is cleared and moves the count
// to 4, while 2 or 5 changes nothing. The negative value outside a hand-off rejects every row.
void swr_band_row_done(std::int64_t r) {
    swr_page_state& s = swr_page;
    if (s.rows_done < 0 || r != s.rows_done || r > s.band_last_row - s.band_first_row) return;
    const std::int64_t stride = static_cast<std::int64_t>(s.words_per_row) * 2;
    // Both buffers are checked before either is touched, so a row that does not fit is neither
    // half cleared nor counted.
    if ((s.band32 && (s.page_width <= 0 || (r + 1) * s.page_width > s.band32_bytes / 4)) ||
        (s.planes[0] && (stride <= 0 || (r + 1) * stride > s.plane_bytes)))
        return;
    if (s.band32) std::fill_n(s.band32 + r * s.page_width, s.page_width, 0xFFFFFF00u | s.background[0]);
    if (s.planes[0]) {
        const int ct = s.dual_mode ? s.dual_colour_type : s.colour_type;
        auto* const row = reinterpret_cast<unsigned char*>(s.planes[0]) + r * stride;
        for (int k = 0; k < planes_of(ct); k++)
            std::memset(row + k * s.plane_bytes, ct == 2 ? 0xFF : 0x00, static_cast<std::size_t>(stride));
    }
    s.rows_done = r + 1;
}

// Swaps the bytes of each 16-bit word on a little-endian machine: the word 0x1234 lies as 34 12
// and goes out as 12 34. There an odd n still reads the whole last word, for n = 5 words[5] as
// well, so `words` must hold n rounded up to even.
void swr_copy_plane_row_in_output_order(unsigned char* out, const unsigned char* words, std::int64_t n) {
    std::int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
#endif
        // The blocks above advance i by 16, so i is even here and i ^ 1 still pairs the two bytes
        // of one word: 16 takes 17, 17 takes 16.
        for (; i < n; i++) out[i] = words[i ^ 1];
    } else {
        std::memcpy(out, words, static_cast<std::size_t>(n));
    }
}

// The descriptor borrows: buffer and folder pointers are copied, not what they point to, so it is
// valid only while the page keeps them. The memset gives the reserved words and 16-bit fillers
// their zeros.
void swr_fill_band_desc(swr_band_desc* d) {
    const swr_page_state& s = swr_page;
    std::memset(d, 0, sizeof *d);
    d->page_length = s.page_length;
    d->page_width = s.page_width;
    d->words_per_row = s.words_per_row;
    d->raster_model = s.dual_mode ? SWR_MODEL_PLANES : s.raster_model;
    d->x_resolution16 = s.x_resolution16;
    d->band32 = s.band32;
    for (int k = 0; k < 4; k++) d->planes[k] = s.planes[k];
    d->words_as_drawn = s.planes_as_drawn && s.planes[0] ? 1 : 0;
    d->colour_type = s.dual_mode ? s.dual_colour_type : s.colour_type;
    d->rows = s.band_last_row - s.band_first_row + 1;
    d->band_count = s.band_count;
    d->x_resolution = s.x_resolution;
    d->max_width = s.max_width;
    std::memcpy(d->background, s.background, 4);
    d->band_folder = s.band_folder;
}
