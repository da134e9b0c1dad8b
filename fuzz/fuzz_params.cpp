// The print parameter file reader, on the input written to a file in the
// scratch folder: the file is read into a parameter set, which is released.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "interpreter/params/param_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    if (fuzz_scratch_folder().empty()) {
        std::fprintf(stderr, "fuzz_params: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const int descriptor = fuzz_lowest_free_descriptor();
    const std::string path = fuzz_write_scratch("plan.cgmp", data, size);
    if (path.empty()) std::abort();  // the scratch folder went away

    PrintParamSet set;
    param_file_init_record(&set.base);
    set.pictures = nullptr;
    set.count = 0;
    param_file_read(path.c_str(), &set);
    param_file_release_pictures(&set);
    param_file_release_record(&set.base);

    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "as the lowest free file descriptor", "parameter file reader");
    return 0;
}
