// The front door onto the recording device "REC", from memory: the input, in
// either encoding, is run as a metafile on a 300 dpi letter page, every picture
// drawn and finished on a page of its own, as cgmtrace runs a file.
#include <cstddef>
#include <cstdint>

#include "base/dara_mem.h"
#include "fuzz/fuzz_front_door.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/testing/rec_device.h"

namespace {

int end_metafile(endInfo*) {
    return 0;
}
int structure(apsInfo*, void*) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Dara_mem_init();
    fuzz_quiet_log();
    dara_device_table_add(rec_device());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    const std::size_t blocks = fuzz_tracked_blocks();
    rec_reset();
    rec_wdt_reset();

    DARaParams params;
    fuzz_rec_letter_page(&params);
    params.callbacks.endMetafile = end_metafile;
    params.callbacks.structureNotify = structure;

    fuzz_interpret(&params, data, size, fuzz_chunk_length(data, size));
    rec_reset();
    fuzz_expect_same(blocks, fuzz_tracked_blocks(), "tracked blocks", "front door onto REC");
    return 0;
}
