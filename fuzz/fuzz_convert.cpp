// The EMF to CGM converter, from memory: each input is converted into a CGM
// file in the scratch folder, with option bits the input's first byte
// chooses and the profile and version its second; a metafile it wrote must
// be read by the interpreter onto the recording device without an element
// it refuses (other readers would take it no better); the output is removed
// after each input. No file descriptor may stay open and no temporary may
// stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "converter/vexline.h"
#include "fuzz/fuzz_front_door.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/testing/rec_device.h"

namespace {

std::string g_refused;  // the first element the interpreter refused in the converted metafile

int note_refusal(int, const char* text) {
    if (text && g_refused.empty() && std::strstr(text, "error processing")) g_refused = text;
    return 0;
}
// The converted metafile run onto "REC" on a 300 dpi letter page, every picture drawn.
void read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) return;
    g_refused.clear();
    rec_reset();
    DARaParams params;
    fuzz_rec_letter_page(&params);
    fuzz_interpret(&params, bytes.data(), bytes.size(), bytes.size(), note_refusal);
    rec_reset();
    if (!g_refused.empty()) {
        std::fprintf(stderr,
                     "fuzz_convert: the converted metafile has an element the interpreter refuses: %s",
                     g_refused.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    dara_device_table_add(rec_device());
    // The converter's log goes to the scratch folder (closed at the end of
    // every conversion).
    setenv("XDG_DATA_HOME", fuzz_scratch_folder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::string& scratch = fuzz_scratch_folder();
    if (scratch.empty()) return 0;
    const std::size_t blocks = fuzz_tracked_blocks();
    const int descriptor = fuzz_lowest_free_descriptor();

    VexlineOptions options;
    options.output_path = scratch + "/out.cgm";
    options.option_bits = size > 0 ? data[0] : 0;
    options.metric = size > 1 ? data[1] & 1 : 0;
    // The profile (none, PIP, extended PIP, WebCGM) and the version-4 flag
    // decide which private comments are read.
    static const int profiles[4] = {0, 1, 2, 4};
    options.profile = size > 1 ? profiles[(data[1] >> 1) & 3] : 0;
    options.version4 = size > 1 ? (data[1] >> 3) & 1 : 0;
    if (vexline_convert(data, size, options) == 1) read_back(options.output_path);
    std::remove(options.output_path.c_str());

    // Only the log is left in the folder.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch, ec))
        if (e.path().filename() != "vexline.log") {
            std::fprintf(stderr, "fuzz_convert: %s left in the scratch folder\n", e.path().c_str());
            std::abort();
        }
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "converter");
    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()),
                     "as the lowest free file descriptor", "converter");
    return 0;
}
