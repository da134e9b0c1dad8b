// Large blocks about to be written whole: their pages are made at once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "base/huge_pages.h"

namespace {

// Pages of [p, p + bytes) present in memory.
std::size_t resident(void* p, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (::mincore(p, bytes, in.data()) != 0) return 0;
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

TEST(HugePages, ABlockAdvisedHasAllItsPagesBeforeItIsWritten) {
#ifndef MADV_POPULATE_WRITE
    GTEST_SKIP() << "the system's headers have no MADV_POPULATE_WRITE";
#else
    constexpr std::size_t kBytes = std::size_t{6} << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool kernel_has_it = ::madvise(probe, page, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
    ::munmap(probe, page);
    if (!kernel_has_it) GTEST_SKIP() << "this kernel does not take MADV_POPULATE_WRITE (before Linux 5.14)";
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(resident(p, kBytes), 0u);
    advise_huge_pages(p, kBytes);
    EXPECT_EQ(resident(p, kBytes), kBytes / page);
    ::munmap(p, kBytes);
#endif
}

}  // namespace
