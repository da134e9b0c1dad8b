// Large blocks about to be written whole: their pages are made at once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "base/sanitizer.h"

namespace {

// Pages of [p, p + bytes) present in memory.
std::size_t resident(void* p, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, so the count is rounded up: 4097 bytes in pages of 4096
    // need (4097 + 4095) / 4096 = 2 entries.
    std::vector<unsigned char> in((bytes + page - 1) / page);
    // A failed mincore gives 0 as well, the same answer as no pages present.
    if (::mincore(p, bytes, in.data()) != 0) return 0;
    std::size_t n = 0;
    // The lowest bit tells whether the page is resident; the other bits are reserved.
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
    // Headers may know the advice while the running kernel does not, so one page is tried first.
    // EINVAL stands for unknown advice; after another error the test still goes on.
    const bool kernel_has_it = ::madvise(probe, page, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
    ::munmap(probe, page);
    if (!kernel_has_it) GTEST_SKIP() << "this kernel does not take MADV_POPULATE_WRITE (before Linux 5.14)";
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    // A fresh anonymous mapping has no pages until it is touched, so the full count further down
    // comes from the advice alone.
    EXPECT_EQ(resident(p, kBytes), 0u);
    advise_huge_pages(p, kBytes);
    EXPECT_EQ(resident(p, kBytes), kBytes / page);
    ::munmap(p, kBytes);
#endif
}

// The kilobytes of large pages the system's memory map shows for the mapping that holds `p`.
long huge_kb_at(const void* p) {
    // Each mapping in smaps starts with a line holding its address range, followed by "Key: value"
    // lines. The first AnonHugePages value after the range around p is the answer; -1 means that
    // none was found or the file could not be read.
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        // A range line has its first space before any ':', as in "7f00-7f10 rw-p 0 00:00", while
        // in a "Size: 4 kB" line the colon comes first.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' '))
            inside = at >= from && at < to;
        long kb = 0;
        if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

// What the system does with large pages advised: "always", "madvise" or "never".
std::string huge_page_mode() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(f, text);
    // The active mode stands in brackets: "always [madvise] never" gives a = 7 and b = 15, so 7
    // characters from position 8. A file that cannot be read gives an empty text.
    const std::size_t a = text.find('['), b = text.find(']');
    return a != std::string::npos && b > a ? text.substr(a + 1, b - a - 1) : std::string();
}

TEST(HugePages, ABlockOfItsOwnIsAlignedAndItsTouchedPartsAreLargePages) {
    constexpr std::size_t kHuge = std::size_t{1} << 21;
    // Below, at and above one 2 MB page; 5 MB is no whole number of them, yet the start must be
    // aligned all the same.
    for (const std::size_t bytes : {std::size_t{1} << 20, std::size_t{2} << 20, std::size_t{5} << 20}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(huge_block_alloc(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u);
#if !LUMBREL_ADDRESS_SANITIZER
        EXPECT_EQ(resident(p, bytes), 0u);  // nothing taken before it is touched
#endif
        // The system hands out pages when they are touched, so the write has to come before the
        // look at the memory map.
        std::memset(p, 0xA5, bytes);
        EXPECT_EQ(p[bytes - 1], 0xA5);
        const std::string mode = huge_page_mode();
        const long kb = huge_kb_at(p);
        if (mode == "never" || kb < 0)
            std::printf("large pages not checked: the system's mode is \"%s\"\n", mode.c_str());
        else if (kb == 0)
            std::printf("the system gave no large page (none free?)\n");
        else  // whole large pages, over the block rounded up to 2 MB
            EXPECT_EQ(static_cast<std::size_t>(kb) * 1024 % kHuge, 0u);
        huge_block_free(p, bytes);
    }
    EXPECT_EQ(huge_block_alloc(0), nullptr);
    // Rounding this size up to 2 MB would overflow; it must give null, not a small block.
    EXPECT_EQ(huge_block_alloc(SIZE_MAX), nullptr);
}

}  // namespace
