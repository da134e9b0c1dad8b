// The printer and plotter drivers: jobs built from the input (driver, colour
// type, compression, resolutions, option words, texts, pages and their rows)
// run through the output layer; a job the driver takes must decode, through the
// test decoder, to the rows it was given.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "printing/rdo/tests/rdo_driver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    fuzz_quiet_log();
    const std::string error = rdo_test::run_bytes_job(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "driver output does not decode to its rows: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
