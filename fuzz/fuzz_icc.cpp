// The ICC output profile reader, from memory: the B2A0 and B2A2 grids, or the
// matrix and curves or grey curve, read (or refused) and, when read, a few
// colours taken through them.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "raster/swr_colour.h"

namespace {
icc_table g_table;
volatile int g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    for (int choice = 0; choice < 2; choice++) {
        if (icc_read_profile_bytes(data, static_cast<std::int64_t>(size), choice, &g_table) != 0) continue;
        for (int v = 0; v < 256; v += 51) {
            int a, b, c;
            if (g_table.kind == ICC_TABLE) {
                icc_lab_to_device(&g_table, v, 255 - v, v / 2, &a, &b, &c);
            } else {
                const float xyz[3] = {v * 0.4f, v * 0.39f, 100.0f - v * 0.3f};
                icc_xyz_to_device(&g_table, xyz, &a, &b, &c);
            }
            g_sink = g_sink + a + b + c;
        }
    }
    return 0;
}
