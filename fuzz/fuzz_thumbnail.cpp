// The thumbnailer's own path in process (tools/thumbnail_core): the input
// written to a file in the scratch folder, drawn at a size the first byte
// chooses (8, 32, 64 or 128 pixels) into an output that the last byte makes
// either absent or an empty file a caller made; the page set-up at that
// size, the first-picture stop, the TIFF choice by the first bytes and the
// PNG writer into the output in place. A thumbnail must be a PNG whose longer
// side is the size; a refusal must leave no output it made and the caller's
// file empty; no tracked block, file descriptor or file may stay behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "fuzz/fuzz_support.h"
#include "platform/gdi/gdi.h"
#include "tools/thumbnail_core.h"

namespace {

std::string g_output;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fuzz_thumbnail: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    if (fuzz_scratch_folder().empty()) {
        std::fprintf(stderr, "fuzz_thumbnail: no scratch folder in the private temporary folder\n");
        std::exit(1);
    }
    g_output = fuzz_scratch_folder() + "/thumbnail.png";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || size == 0) return -1;
    const int descriptor = fuzz_lowest_free_descriptor();
    const std::size_t blocks = fuzz_tracked_blocks();
    const std::string input = fuzz_write_scratch("input.cgm", data, size);
    if (input.empty()) std::abort();  // the scratch folder went away
    const std::size_t files = fuzz_files_in_scratch();
    static const int kSizes[] = {8, 32, 64, 128};
    const int side = kSizes[data[0] & 3];
    const bool made_by_caller = data[size - 1] & 1;
    std::remove(g_output.c_str());
    if (made_by_caller) {
        const int fd = open(g_output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        close(fd);
    }
    std::string why;
    const int status = thumbnail_file(input, g_output, side, &why);
    struct stat st {};
    const bool there = stat(g_output.c_str(), &st) == 0;
    if (status == 0) {
        std::vector<std::uint32_t> pixels;
        int w = 0, h = 0;
        if (!there || !gdi_read_png(g_output.c_str(), &pixels, &w, &h)) finding("a thumbnail that is no PNG");
        if (std::max(w, h) != side) finding("a thumbnail not of the size asked");
    } else if (status == 1) {
        if (made_by_caller ? !there || st.st_size != 0 : there) finding("a refusal changed the output");
    } else {
        finding("a status other than 0 and 1");
    }
    std::remove(g_output.c_str());
    if (fuzz_files_in_scratch() != files) finding("a file stayed behind");
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "the thumbnail");
    fuzz_expect_same(static_cast<std::size_t>(descriptor),
                     static_cast<std::size_t>(fuzz_lowest_free_descriptor()), "the lowest free descriptor",
                     "the thumbnail");
    return 0;
}
