// The TIFF print reader on a file of the input's bytes: open and read the
// tags, then read the image in bands of at most 512 rows (at most 256 columns
// and 1024 rows, so no band takes more than 1 MiB), plain and turned, with a
// gamma correction chosen by the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dara_mem.h"
#include "fuzz/fuzz_support.h"
#include "printing/tiffprint/tiffprint.h"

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
    tiffprint_close(tif, &d);
    return 0;
}
