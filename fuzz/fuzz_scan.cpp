// The metafile scan and the picture deletion, on the input written to a file
// in the scratch folder: the scan looks for picture 1, 2 or 3 (the input's
// size modulo 3 chooses) and reads the descriptor's texts; the deletion
// writes a copy without that picture into the scratch folder; the picture
// places are walked, and each place found must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/dara_mem.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/scan/cgm_scan.h"

namespace {

std::string g_copy;  // the deletion's destination

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    if (fuzz_scratch_folder().empty()) {
        std::fprintf(stderr, "fuzz_scan: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    g_copy = fuzz_scratch_folder() + "/copy.cgm";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int descriptor = fuzz_lowest_free_descriptor();
    const std::string input = fuzz_write_scratch("input.cgm", data, size);
    if (input.empty()) std::abort();  // the scratch folder went away
    const int picture = 1 + static_cast<int>(size % 3);

    double extent[4];
    int found = 0, mode = 0, font_count = 0, encoding = 0;
    double mm = 0;
    char16_t* description = nullptr;
    char16_t* fonts[CGM_SCAN_MAX_FONTS] = {};
    cgm_scan_file(input.c_str(), picture, extent, &found, &mode, &mm, &description, fonts, &font_count,
                  &encoding);
    std::free(description);
    for (char16_t* font : fonts) std::free(font);

    cgm_scan_delete_picture(input.c_str(), g_copy.c_str(), picture);

    cgm_picture_places places;
    cgm_scan_picture_places(input.c_str(), &places);
    long long last = 0;
    for (const cgm_picture_place& p : places.pictures) {
        if (p.begin < places.header_end || p.begin < last || p.begin >= static_cast<long long>(size) ||
            p.header_begin < 0 || p.header_end < p.header_begin || p.begin < p.header_end)
            std::abort();  // a place outside the input or out of order
        last = p.begin;
    }

    fuzz_quiet_log();
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "metafile scan and deletion");
    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "as the lowest free file descriptor", "metafile scan and deletion");
    return 0;
}
