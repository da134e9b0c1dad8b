// A little-endian TIFF whose pages declare rows of four billion one-bit
// pixels (500 MB a row) and hold none of their pixels: a reader must refuse
// it without first filling a buffer of a whole row. Also the peak memory of
// the process, to see that it did not.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>

inline std::string huge_row_tiff(int pages, std::uint32_t width = 4194504000u, bool rgb = false) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const Entry entries[] = {
        {256, 4, 1, width},         {257, 4, 1, 200000}, {258, 3, 1, rgb ? 8u : 1u}, {259, 3, 1, 1},
        {262, 3, 1, rgb ? 2u : 0u}, {273, 4, 1, 0},      {277, 3, 1, rgb ? 3u : 1u}, {278, 4, 1, 262423},
        {279, 4, 1, 1048580}};
    const std::uint16_t n = sizeof entries / sizeof entries[0];
    const std::uint32_t ifd_bytes = 2 + 12 * n + 4;
    const std::uint32_t end = 8 + ifd_bytes * static_cast<std::uint32_t>(pages);  // strips would start here
    std::string bytes("II*\0\x08\0\0\0", 8);
    auto put = [&](const void* p, std::size_t k) { bytes.append(static_cast<const char*>(p), k); };
    for (int page = 0; page < pages; ++page) {
        put(&n, 2);
        for (Entry e : entries) {
            if (e.tag == 273) e.value = end;
            put(&e.tag, 2);
            put(&e.type, 2);
            put(&e.count, 4);
            put(&e.value, 4);
        }
        const std::uint32_t next = page + 1 < pages ? static_cast<std::uint32_t>(bytes.size()) + 4 : 0;
        put(&next, 4);
    }
    return bytes;
}

// The process's peak resident memory so far, in kilobytes.
inline long peak_kilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
