// The TIFF page view on a file of the input's bytes: open (with the quantiser
// on when the input's last byte is odd), then paint the page in memory mode at
// a quarter turn chosen by the input, and in file mode, into a 64 x 48 bitmap.
// The available memory is answered as 256 MiB, or as 1 GiB when the first
// byte's third bit is set: a page declared large then takes memory mode too,
// into a buffer of up to that size (granted zeroed: it costs only the rows
// the file holds).
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/tiffview/tiff_view.h"
#include "fuzz/fuzz_support.h"
#include "platform/gdi/gdi.h"
#include "platform/shell/shell_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || size == 0) return 0;
    fuzz_quiet_log();
    shell_set_available_memory((data[0] & 4) ? (1ll << 30) : (256ll << 20));
    const std::string path = fuzz_write_scratch("page.tif", data, size);
    if (path.empty()) return 0;
    const float rotation = static_cast<float>(90 * (data[0] & 3));
    for (bool file_mode : {false, true}) {
        TiffViewSettings s;
        s.TiffQuantize = data[size - 1] & 1;
        s.ColorConv = (data[size - 1] & 2) ? 1 : 2;
        double scale = 0;
        CTiffView tv(96, &scale, file_mode, s, [](const std::string&) {});
        if (!tv.Open(rotation, path)) return 0;
        gdi_surface_desc d{64, 48, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        const TiffPageInfo& info = tv.PageInfo();
        const double view[4] = {double(info.width) * 1.2, double(info.height), -double(info.width) * 0.1, 0};
        const gdi_rect box{0, 0, 64, 48};
        for (int page = 1; page <= 2; ++page) tv.Draw(path, dc, rotation, view, box, box, page, false);
        gdi_delete_dc(dc);
    }
    return 0;
}
