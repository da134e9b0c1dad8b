// A zeroed byte buffer for a decoder to write into. A large one comes from
// the system as untouched zero pages, so a row or tile that a damaged file
// declares huge costs nothing until something is written into it (a vector's
// fill would write every byte first).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class ZeroedBytes {
public:
    // Null data() when n is not positive, when it is more than the machine's
    // physical memory (a buffer that could never be filled without halting
    // the machine; the system would refuse most such requests anyway) or
    // when the memory cannot be had.
    explicit ZeroedBytes(std::int64_t n)
        : p_(n > 0 && fits(n) ? static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(n), 1))
                              : nullptr) {}
    ~ZeroedBytes() { std::free(p_); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    unsigned char* data() const { return p_; }

private:
    static bool fits(std::int64_t n) {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0) return static_cast<std::uint64_t>(n) <= SIZE_MAX;
        return n / page <= pages;
    }

    unsigned char* p_;
};
