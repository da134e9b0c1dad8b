// The TIFF print on a file of the input's bytes: the reader alone (tags, then
// bands of at most 512 rows of at most 256 x 1024 pixels, plain and turned,
// with a gamma correction chosen by the input), then the whole print at 10
// dpi into a PNM file for images of at most 8 million pixels, so that a large
// image of few bytes (a 2,800 x 2,800 scan in one compressed strip of 25 KB
// among the seeds) is printed whole, band after band, within the time limit.
// The first byte chooses the turn and whether the renderer's pages are cut
// into bands of 16 rows, whose cells are read from the file as each band is
// drawn.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dara_mem.h"
#include "fuzz/fuzz_support.h"
#include "printing/hrender/hrender.h"
#include "printing/tiffprint/tiffprint.h"
#include "raster/swr_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || size == 0) return 0;
    fuzz_quiet_log();
    const std::string path = fuzz_write_scratch("print.tif", data, size);
    if (path.empty()) return 0;
    tiffprint_desc d{};
    double mm = 0;
    TIFF* tif = tiffprint_open(&d, path.c_str(), 10, &mm);
    if (!tif) return 0;
    const int gamma[3] = {(data[size - 1] & 1) ? 80 : 100, 0, (data[size - 1] & 2) ? 50 : 0};
    int tables[3][256];
    tiffprint_gamma_tables(gamma, tables);
    const long cols = d.width < 256 ? d.width : 256;
    const long rows = d.length < 1024 ? d.length : 1024;
    for (long y = 0; y < rows; y += 512) {
        const long y1 = y + 512 < rows ? y + 512 : rows;
        for (int turn = 0; turn < 2; ++turn) {
            std::uint32_t* band = tiffprint_read_band(tif, &d, 0, y, cols, y1, turn, gamma, tables, 1.5, 0);
            if (band) DARA_FREE(band);
        }
    }
    const bool small = static_cast<std::uint64_t>(d.width) * d.length <= 8'000'000u;
    tiffprint_close(tif, &d);
    if (!small) return 0;
    hrender_request r;
    r.format = 8;
    r.colour_type = (data[0] & 1) ? 4 : 0;
    r.res_across = r.res_along = 10;
    r.max_width = 200;
    r.max_length = 300;
    r.quarter_turn = data[0] & 2;
    r.rotation = static_cast<float>(90 * ((data[0] >> 3) & 3));
    r.gamma[0] = gamma[0], r.gamma[1] = gamma[1], r.gamma[2] = gamma[2];
    const std::string out = fuzz_write_scratch("print.pnm", data, 0);
    if (out.empty()) return 0;
    const std::string folder = out.substr(0, out.rfind('/'));
    const bool banded = data[0] & 4;
    if (banded) swr_set_band_budget(300 * 4 * 16, 0);
    tiffprint_print(path.c_str(), nullptr, out.c_str(), folder.c_str(), &r, 1, 1, 1, 4, nullptr);
    if (banded) swr_set_band_budget(0, 0);
    return 0;
}
