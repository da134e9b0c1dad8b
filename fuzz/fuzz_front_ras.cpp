// The front door onto the raster device "RAS", from memory: the input, in
// either encoding, is run as a metafile drawn on a 300 x 200 pixel page forced
// into bands of 16 rows (the band files in a private folder), every band
// handed to a callback that reads it whole. The input's last byte chooses the
// text (bit 0: TrueType, whose glyphs are recorded as indexed cells; else the
// stroke fonts) and the page (bit 1: bilevel bit planes; else 32-bit colour).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dara_mem.h"
#include "devices/raster/ras_device.h"
#include "fuzz/fuzz_front_door.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "platform/shell/shell_temp.h"
#include "raster/swr_state.h"

namespace {

constexpr int kLength = 300;
constexpr int kWidth = 200;
std::string g_folder;
volatile std::uint32_t g_sink = 0;

int draw(pictureInfo*) {
    return DARA_CB_DRAW;
}
int finish_page(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
// Reads every pixel of the band; the first call of a banded page asks for the replay.
int band(void* context) {
    const auto* ctx = static_cast<const swr_output_ctx*>(context);
    const swr_band_desc* d = ctx->desc;
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;
    std::uint32_t sum = 0;
    if (d->band32)
        for (std::int64_t i = 0; i < std::int64_t(d->rows) * d->page_width; i++) sum += d->band32[i];
    for (const std::uint16_t* plane : d->planes)
        if (plane)
            for (std::int64_t i = 0; i < std::int64_t(d->rows) * d->words_per_row; i++) sum += plane[i];
    g_sink = g_sink + sum;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    shell_private_temp_folder(&g_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::size_t blocks = fuzz_tracked_blocks();
    ras_init_device();
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    const bool truetype = choice & 1, planes = choice & 2;
    swr_set_band_budget(std::int64_t{kWidth} * 4 * 16,
                        planes ? std::int64_t{(kWidth + 15) / 16} * 2 * 16 : 0);

    DARaParams params;
    dara_init_params(&params);
    params.device_name = "RAS";
    params.working_dir = g_folder.c_str();
    params.model.format = 1;
    params.model.res_along = params.model.res_across = 100;
    params.model.max_length = kLength;
    params.model.max_width = kWidth;
    params.model.colour_type = planes ? 0 : 4;
    params.model.raster_model = planes ? 1 : 0;
    params.model.compression = params.model.page_code = 0;
    params.requested_width = kLength;
    params.requested_height = kWidth;
    params.requested_unit = DARA_UNIT_DOTS;
    params.option_word = truetype ? 0 : 1;  // 1: stroke fonts only
    params.callbacks.beginPictureBody = draw;
    params.callbacks.endPicture = finish_page;
    params.callbacks.endMetafile = finish_page;
    params.callbacks.rasterOutput = band;

    fuzz_interpret(&params, data, size, fuzz_chunk_length(data, size));
    swr_set_band_budget(0, 0);
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "front door onto RAS");
    return 0;
}
