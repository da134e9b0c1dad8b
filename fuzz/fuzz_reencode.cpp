// cgmconv reencode's run on the input as a binary metafile (or several joined
// end to end), written into the scratch folder with the profile the input's
// size chooses. What it wrote whole must be read and written again whole, to
// the same bytes: the writer's own output is a metafile its re-encoding
// takes. No file descriptor may stay open and no temporary may stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "fuzz/fuzz_support.h"
#include "tools/cgm_reencode.h"

namespace {

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    if (fuzz_scratch_folder().empty()) {
        std::fprintf(stderr, "fuzz_reencode: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::string& scratch = fuzz_scratch_folder();
    const std::string once = scratch + "/once.cgm", twice = scratch + "/twice.cgm";
    const int descriptor = fuzz_lowest_free_descriptor();
    static const char* const profiles[] = {"None", "WebCGM", "ATA", "PIP"};
    const char* profile = profiles[size % 4];

    const bool ok = cgm_reencode(std::vector<unsigned char>(data, data + size), "input", once.c_str(),
                                 profile, nullptr, nullptr);
    if (ok) {
        const std::vector<unsigned char> first = file_bytes(once);
        if (!cgm_reencode(first, "once", twice.c_str(), profile, nullptr, nullptr)) {
            std::fprintf(stderr,
                         "fuzz_reencode: the re-encoded metafile (%zu bytes) is refused when re-encoded\n",
                         first.size());
            std::abort();
        }
        if (file_bytes(twice) != first) {
            std::fprintf(stderr, "fuzz_reencode: re-encoding the re-encoded metafile changed its bytes\n");
            std::abort();
        }
    }
    std::remove(once.c_str());
    std::remove(twice.c_str());
    if (const std::size_t left = fuzz_files_in_scratch()) {
        std::fprintf(stderr, "fuzz_reencode: %zu files left in the scratch folder\n", left);
        std::abort();
    }
    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "as the lowest free file descriptor", "re-encoding");
    return 0;
}
