// The print stamp expansion on a stamp file's bytes: the text is taken up to
// a zero byte in each 1024-byte chunk, as the reader takes it, and expanded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "printing/stamp/print_stamp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kFuzzMaxInput) return -1;
    std::string text;
    for (std::size_t at = 0; at < size; at += 1024) {
        const char* chunk = reinterpret_cast<const char*>(data) + at;
        const std::size_t n = size - at < 1024 ? size - at : 1024;
        text.append(chunk, strnlen(chunk, n));
    }
    print_stamp_context context;
    context.file = u"/maps/a b.cgm";
    context.has_date = (size & 1) != 0;
    context.day = 5;
    context.month = 3;
    context.year = 2024;
    context.user = u"anna";
    context.page = static_cast<int>(size);
    int alignment = -1;
    const std::u16string out = PrintStampExpand(text, context, &alignment);
    if (alignment < 0 || alignment > 2) __builtin_trap();
    if (out.size() > text.size() * 64 + 64) __builtin_trap();
    return 0;
}
