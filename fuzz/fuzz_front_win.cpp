// The front door onto the screen device "WIN", from memory: the input, in
// either encoding, is run as a metafile drawn into a white 200 x 200 pixel
// bitmap at 96 dpi, every picture drawn and finished on a page of its own.
#include <cstddef>
#include <cstdint>

#include "base/dara_mem.h"
#include "devices/screen/win_device.h"
#include "fuzz/fuzz_front_door.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int kPixels = 200;
constexpr int kDpi = 96;

int draw(pictureInfo*) {
    return DARA_CB_DRAW;
}
int finish_page(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    win_init_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int objects = gdi_live_objects();

    const gdi_surface_desc desc{kPixels, kPixels, kDpi, kDpi, 0, 0};
    gdi_dc* bitmap = gdi_create_image_dc(&desc);
    if (!bitmap) return 0;
    win_host host{};
    host.target = bitmap;

    DARaParams params;
    dara_init_params(&params);
    params.device_name = "WIN";
    params.model.win_host = &host;
    params.model.res_horizontal = params.model.res_vertical = kDpi;
    params.model.horizontal_extent = params.model.vertical_extent = kPixels;
    params.requested_width = params.requested_height = kPixels;
    params.requested_unit = DARA_UNIT_DOTS;
    params.callbacks.beginPictureBody = draw;
    params.callbacks.endPicture = finish_page;
    params.callbacks.endMetafile = finish_page;

    fuzz_interpret(&params, data, size, fuzz_chunk_length(data, size));
    gdi_delete_dc(bitmap);
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "front door onto WIN");
    fuzz_expect_same(static_cast<std::size_t>(objects), static_cast<std::size_t>(gdi_live_objects()),
                     "drawing objects", "front door onto WIN");
    return 0;
}
