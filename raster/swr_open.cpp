/*
 * Sets up the single page held in the global swr_page from a model record, and takes it down
 * again. swr_open drops a page left open, takes the settings through swr_check_settings, decides
 * between one whole-page buffer and bands, then allocates, opens the band files, clears and loads
 * the output profile. page_open is set only near the end, so a failure before that must release by
 * itself what was already allocated. swr_close hands the page over first and releases it
 * afterwards, because both steps work on the same state.
 */
#include "raster/swr_open.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/huge_pages.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_bdmgr.h"
#include "raster/swr_colour.h"
#include "raster/swr_fill.h"
#include "raster/swr_halftone.h"
#include "raster/swr_lines.h"

namespace {

// A word of the model record as the renderer reads it, or LONG_MIN when it
// does not fit 32 bits (refused by the check).
long fit32(long v) {
    return v < INT32_MIN || v > INT32_MAX ? LONG_MIN : v;
}

// Releases everything the page owns; the state keeps no dangling pointer.
void release_page() {
    // Each pointer is nulled once freed, so this may run on a half-built page and may run twice
    // without a double free.
    swr_page_state& s = swr_page;
    if (s.data_file >= 0 || swr_bdmgr_is_open() || s.name_block) swr_close_bands();
    swr_mem_band_work(-1);
    if (s.band_folder) DARA_FREE(s.band_folder);
    s.band_folder = nullptr;
    if (s.band32) DARA_FREE(s.band32);
    s.band32 = nullptr;
    // The planes are slices of one block that starts at planes[0]; freeing another entry would
    // pass a pointer into the middle of it.
    if (s.planes[0]) DARA_FREE(s.planes[0]);
    for (auto& p : s.planes) p = nullptr;
    if (s.dual_band32) DARA_FREE(s.dual_band32);
    s.dual_band32 = nullptr;
    if (s.error_rows) DARA_FREE(s.error_rows);
    s.error_rows = nullptr;
    s.band32_bytes = s.plane_bytes = 0;
    swr_release_band_attributes();
    swr_outline_forget();
    swr_line_work_release();
    swr_thin_line_release();
    swr_mem_free();
}

// swr_discard_page does nothing until page_open is set, so a failed allocation in swr_open has to
// release the partial page here.
int malloc_failure() {
    release_page();
    log_report(300, "'malloc' failure in 'swr_open'\n");
    log_report(300, "System not initialized.\n");
    return -1;
}

}  // namespace

// The accessors do not check ranges. With a 64-bit long, the LONG_MIN from fit32 narrows to 0,
// which looks like a valid setting, so swr_check_settings tests the raw words before it calls
// them.
std::int32_t swr_model_format(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->format));
}
std::int32_t swr_model_x_resolution(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->res_across));  // word 1
}
std::int32_t swr_model_max_width(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->max_width));  // word 3
}
std::int32_t swr_model_max_length(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->max_length));  // word 4
}
std::int32_t swr_model_colour_type(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->colour_type));
}
std::int32_t swr_model_raster_model(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->raster_model));
}
std::int32_t swr_model_compression(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->compression));
}
std::int32_t swr_model_page_code(const modelInfo* m) {
    return static_cast<std::int32_t>(fit32(m->page_code));
}

int swr_check_settings(const modelInfo* m) {
    if (!m) return -4;
    if (m->format < 0 || m->format > 28) return -3;
    const long words[] = {m->res_across, m->max_width, m->max_length};
    for (long w : words)
        if (w < 1 || w > INT32_MAX) return -4;
    if (m->colour_type < 0 || m->colour_type > 4 || m->raster_model < 0 || m->raster_model > 1) return -4;
    if (m->compression < 0 || m->compression > INT32_MAX || m->page_code < 0 || m->page_code > INT32_MAX)
        return -4;
    // Colour type 4 is drawn in 32-bit pixels only: on bit planes it has no planes to hand over.
    if (m->colour_type == 4 && m->raster_model == SWR_MODEL_PLANES) return -4;
    // The state is written only after every test has passed, so a refused model leaves the earlier
    // settings in place. The maximum length, compression and page code are checked but not stored.
    swr_page_state& s = swr_page;
    s.format = swr_model_format(m);
    s.x_resolution = swr_model_x_resolution(m);
    s.max_width = swr_model_max_width(m);
    s.colour_type = swr_model_colour_type(m);
    s.raster_model = swr_model_raster_model(m);
    return 0;
}

// The open test makes this harmless at the start of every swr_open, including the first one.
void swr_discard_page() {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen) return;
    swr_reset_band_attributes();
    release_page();
    s.page_open = 0;
    s.drawing = 0;
}

int swr_open(const char* band_folder, std::int32_t page_length, std::int32_t page_width,
             const modelInfo* model, const unsigned char background[4]) {
    swr_page_state& s = swr_page;
    // This comes before the checks, so the old page is gone even when the new one is then refused.
    swr_discard_page();
    // No hand-off is under way (one whose taker never returned is over).
    s.rows_done = -1;
    int rc = swr_check_settings(model);
    if (rc != 0) return rc;
    if (page_length < 1 || page_width < 1) return -2;
    swr_start_line_attributes();

    // Dual mode: bit planes drawn as 32-bit pixels of colour type 4, halftoned at each hand-off.
    if (s.dual_mode_wanted && s.colour_type != 4 && s.raster_model == SWR_MODEL_PLANES) {
        // dual_mode_wanted is the request, dual_mode the decision for this page. Overwriting the
        // two settings does not carry over to the next page, since swr_check_settings takes them
        // afresh from the model; dual_colour_type keeps the caller's type.
        s.dual_mode = 1;
        s.dual_colour_type = s.colour_type;
        s.colour_type = 4;
        s.raster_model = SWR_MODEL_32BIT;
    } else {
        s.dual_mode = 0;
        s.dual_colour_type = -1;
    }

    // The sizes are worked out in 64 bits because width * 4 can pass the 32-bit range: 600,000,000
    // pixels take 2,400,000,000 bytes.
    const std::int64_t width = page_width, length = page_length;
    const std::int64_t words_per_row = (width + 15) / 16;
    std::int64_t row_bytes, budget;
    if (s.raster_model == SWR_MODEL_32BIT) {
        row_bytes = width * 4;
        budget = swr_band_budget_32();
    } else {
        // Each plane row is padded to whole 16-bit words: 100 pixels take 7 words or 14 bytes, so
        // four planes take 56 bytes a row.
        row_bytes = words_per_row * 2 * (s.colour_type == 0 ? 1 : 4);
        budget = swr_band_budget_planes();
    }
    // Past this test at least one row fits, so rows below starts at 1 or more.
    if (row_bytes > budget) {
        log_report(200, "A single scan exceeds the available memory %ld\n", static_cast<long>(budget));
        return -1;
    }
    std::int64_t rows = budget / row_bytes;
    std::int64_t bands = 0;
    if (rows < length) {
        // Band heights are multiples of 16, with 16 as the minimum even when the budget holds
        // fewer rows. If 1000 rows fit and the page has 5000, a band gets 992 rows and the page
        // (5000 + 991) / 992 = 6 bands.
        rows = std::max<std::int64_t>(16, rows / 16 * 16);
        bands = (length + rows - 1) / rows;
        if (bands > kSwrMaxBands) {
            log_report(100, "swropen: This plot needs %ld bands for full length\n", static_cast<long>(bands));
            log_report(100, "swropen: System limit is %ld bands\n", static_cast<long>(kSwrMaxBands));
            log_report(100, "swropen: Output continuing...\n");
            bands = kSwrMaxBands;
        }
        s.drawing = 0;
    } else {
        // bands stays 0 when the whole page fits in one buffer; swr_close reads band_count 0 as
        // that case.
        rows = length;
        s.drawing = 1;
    }

    s.band_count = static_cast<std::int16_t>(bands);
    s.page_width = page_width;
    s.page_length = page_length;
    s.words_per_row = static_cast<std::int32_t>(words_per_row);
    s.rows_per_band = static_cast<std::int32_t>(rows);
    s.x_resolution16 = static_cast<std::int16_t>(s.x_resolution);
    s.band_first_row = 0;
    // The minimum matters when the 16-row floor exceeds the page: with room for 5 rows and a
    // length of 10, the band has 16 rows but its last row is 9. Row and column limits here are
    // inclusive.
    s.band_last_row = static_cast<std::int32_t>(std::min(rows, length) - 1);
    s.clip_first_row = 0;
    s.clip_last_row = s.band_last_row;
    s.clip_first_col = 0;
    s.clip_last_col = page_width - 1;
    s.page_clip_first_row = 0;
    s.page_clip_last_row = page_length - 1;
    s.band_empty = 0;
    s.get_dat_band = -1;
    s.next_replay_band = 0;
    s.replay_band = 0;
    s.write_failed = s.read_failed = 0;
    swr_release_band_attributes();

    s.band_folder = Dara_strdup("swr_open.c", __LINE__, band_folder ? band_folder : "");
    if (!s.band_folder) return malloc_failure();
    if (swr_mem_init() != 0) return malloc_failure();

    // Band buffers.
    if (s.raster_model == SWR_MODEL_32BIT) {
        s.band32 = static_cast<std::uint32_t*>(
            Dara_aloc_image("swr_open.c", __LINE__, rows, width, 32, 32, 1, &s.band32_bytes));
        if (!s.band32) return malloc_failure();
    }
    if (s.dual_mode) {
        s.dual_band32 = static_cast<std::uint32_t*>(
            Dara_aloc_image("swr_open.c", __LINE__, rows, width, 32, 32, 1, nullptr));
        if (!s.dual_band32) return malloc_failure();
        s.error_rows = static_cast<unsigned char*>(
            Dara_aloc("swr_open.c", __LINE__, static_cast<std::size_t>(width * kSwrCarryBytes)));
        if (!s.error_rows) return malloc_failure();
    }
    if (s.dual_mode || s.raster_model == SWR_MODEL_PLANES) {
        // Dual mode needs four planes whatever the original colour type, as they receive the
        // halftoned pixels.
        int count = s.dual_mode || s.colour_type != 0 ? 4 : 1;
        auto* block = static_cast<std::uint16_t*>(
            Dara_aloc_image("swr_open.c", __LINE__, rows, width, 1, 16, count, &s.plane_bytes));
        if (!block) return malloc_failure();
        // plane_bytes is the size of one plane and block counts 16-bit words, hence the halving:
        // planes of 1000 bytes start 500 words apart.
        for (int k = 0; k < count; k++) s.planes[k] = block + k * (s.plane_bytes / 2);
    }

    // Large pages for the band buffers: each 4 KB page's first touch costs a
    // fault, and the bands are cleared and drawn over whole.
    if (s.band32) advise_huge_pages(s.band32, static_cast<std::size_t>(s.band32_bytes));
    // band32_bytes serves here too, since both buffers were requested with the same rows, width
    // and depth.
    if (s.dual_band32) advise_huge_pages(s.dual_band32, static_cast<std::size_t>(s.band32_bytes));
    if (s.planes[0])
        advise_huge_pages(s.planes[0], static_cast<std::size_t>(s.plane_bytes) *
                                           (s.dual_mode || s.colour_type != 0 ? 4 : 1));
    // No band files are opened for a page held in one buffer.
    if (bands > 0 && swr_open_bands(s.band_folder) != 0) {
        release_page();
        return -1;
    }

    std::memcpy(s.background, background ? background : reinterpret_cast<const unsigned char*>("\0\0\0\0"),
                4);
    // The buffers come zeroed (Dara_aloc): bit planes that clear to zero need
    // no clearing (nor a first touch of every page before the drawing).
    const int clear_type = s.dual_mode ? s.dual_colour_type : s.colour_type;
    // A 32-bit buffer, which dual mode also has, is cleared on every open; plain bit planes are
    // cleared only for colour type 2.
    if (s.band32 || (s.planes[0] && clear_type == 2)) swr_clear_band();
    s.band_clear = s.planes[0] && s.raster_model == SWR_MODEL_PLANES && !s.dual_mode;
    if (s.error_rows) std::memset(s.error_rows, 0, static_cast<std::size_t>(width * kSwrCarryBytes));
    s.band_blank = 1;
    // From here on swr_discard_page and swr_close treat the page as theirs to release, so the
    // profile failure below must reset this mark before returning.
    s.page_open = kSwrPageOpen;
    // The jitter of the halftone starts afresh on every page.
    swr_random_seed(1);
    swr_set_area_sides(0);  // areas leave the centres on their far rows and columns until told
    s.halftone = s.dual_mode ? swr_halftone : nullptr;
    // A profile that cannot be used fails the page, unless the caller chose to
    // go on without conversion then.
    if (swr_load_profile(model->output_profile) != 0) {
        if (!swr_profile_optional()) {
            std::fputs("ERROR: the page is not drawn: its output profile cannot be used\n", stderr);
            s.page_open = 0;
            release_page();
            return -1;
        }
        std::fputs("ERROR: the page is drawn without colour conversion\n", stderr);
    }
    return 0;
}

int swr_close(modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen) return 0;
    int result;
    if (s.band_count != 0) {
        // The hand-off runs while page_open is still set and the buffers still exist; its result
        // is kept until the release is done.
        result = swr_close_banded(model, callbacks, user_data);
    } else {
        s.replay_band = 0;
        result = swr_end_page(model, callbacks, user_data);
    }
    s.page_open = 0;
    s.drawing = 0;
    s.band_blank = 1;
    // Line and drawing settings go back to their starting values, so those chosen for this page do
    // not reach the next one.
    s.line_width = 1;
    s.line_width_m1 = 0;
    s.dash_highest = 0;
    s.pattern_highest = -1;
    swr_start_line_attributes();
    s.draw_mode = 3;
    s.line_colour = s.fill_colour = s.aux_colour = s.dash_index = 0;
    release_page();
    swr_free_profile();
    return result;
}
