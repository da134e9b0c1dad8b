// Large pages for large blocks (see huge_pages.h).
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void advise_huge_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (begin + bytes) & ~(kHuge - 1);
    if (p && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // The block is written whole soon: its pages are made now, in one call,
    // not one fault at a time (each a trap, dear in a virtual machine). A
    // kernel without the advice declines it and the pages fault in as before.
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t from = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (begin + bytes) & ~(kPage - 1);
    if (p && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}
