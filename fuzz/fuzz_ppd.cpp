// The colour profile line of a printer's PPD, from any text the print server hands over.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/spool/spool.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput || size == 0) return -1;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    if (!f) return 0;
    const std::string profile = spool_ppd_colour_profile(f);
    std::fclose(f);
    if (profile.size() >= size) __builtin_trap();
    if (profile.find('"') != std::string::npos) __builtin_trap();
    return 0;
}
