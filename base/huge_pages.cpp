// Large pages for large blocks (see huge_pages.h).
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "base/sanitizer.h"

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

namespace {

constexpr std::size_t kHugeBytes = std::size_t{1} << 21;

std::size_t huge_rounded(std::size_t bytes) {
    return (bytes + kHugeBytes - 1) & ~(kHugeBytes - 1);
}

}  // namespace

#if LUMBREL_ADDRESS_SANITIZER
// Under the address sanitizer the block comes from its allocator, which guards
// the bytes around it.
void* huge_block_alloc(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX / 2 - kHugeBytes) return nullptr;
    return std::aligned_alloc(kHugeBytes, huge_rounded(bytes));
}

void huge_block_free(void* p, std::size_t) {
    std::free(p);
}
#else
void* huge_block_alloc(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX / 2 - kHugeBytes) return nullptr;
    const std::size_t length = huge_rounded(bytes);
    // Mapped with a large page's room to spare, the parts before and after
    // the aligned block given back.
    void* map =
        mmap(nullptr, length + kHugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t first = (begin + kHugeBytes - 1) & ~(kHugeBytes - 1);
    if (first > begin) munmap(map, first - begin);
    const std::uintptr_t tail = first + length, end = begin + length + kHugeBytes;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    madvise(reinterpret_cast<void*>(first), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(first);
}

void huge_block_free(void* p, std::size_t bytes) {
    if (p && bytes) munmap(p, huge_rounded(bytes));
}
#endif
