// The raster print run: the input, in either encoding, is printed at 10 dpi
// through the raster device "RAS" into a PNM file in the scratch folder (a
// page of at most 20 x 20 inches, first panel only); the run must give back
// every tracked block and leave no descriptor open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "printing/hrender/hrender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return 0;
    fuzz_quiet_log();
    const std::string in = fuzz_write_scratch("print.cgm", data, size);
    if (in.empty()) return 0;
    const std::string out = fuzz_scratch_folder() + "/print.pnm";
    hrender_request q;
    q.format = 8;
    q.colour_type = 4;
    q.res_across = q.res_along = 10;
    q.max_width = q.max_length = 200;
    hrender_options options;
    options.paneling = 0;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int fd = fuzz_lowest_free_descriptor();
    hrender_print_files(in.c_str(), out.c_str(), fuzz_scratch_folder().c_str(), "", 0.1, &q, 1, 1, 1, nullptr,
                        0, nullptr, nullptr, fuzz_drop_message, &options);
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "the print run");
    fuzz_expect_same(static_cast<std::size_t>(fd), static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "the lowest free descriptor", "the print run");
    return 0;
}
