// The bare walker: the bound the interpreter is measured against. It steps
// over the command headers of a binary metafile held in memory (short and
// long form, partitions, pad bytes) and sums the 16-bit values of the point
// lists of the primitives; nothing else is looked at.
#pragma once

#include <cstddef>
#include <cstdint>

struct WalkResult {
    std::uint64_t sum;  // the 16-bit point values added up (wrapping)
    long elements;
    bool complete;  // false when the data end inside an element
};

// The element spans of a binary metafile: `visit(offset, size, cls, id)` for
// every element (size with headers and pad byte). Stops at a cut element.
template <typename Visit>
bool bench_for_each_element(const std::uint8_t* data, std::size_t size, Visit visit) {
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t start = pos;
        const int cls = data[pos] >> 4;
        const int id = ((data[pos] & 0x0F) << 3) | (data[pos + 1] >> 5);
        std::size_t len = data[pos + 1] & 0x1F;
        pos += 2;
        if (len == 31) {
            bool more = true;
            std::size_t total = 0;
            while (more) {
                if (pos + 2 > size) return false;
                len = (static_cast<std::size_t>(data[pos] & 0x7F) << 8) | data[pos + 1];
                more = (data[pos] & 0x80) != 0;
                pos += 2 + len;
                total += len;
            }
            pos += total & 1;  // the pad byte follows the whole parameter list
        } else {
            pos += len + (len & 1);
        }
        if (pos > size) return false;
        visit(start, pos - start, cls, id);
    }
    return pos == size;
}

inline WalkResult bench_walk(const std::uint8_t* data, std::size_t size) {
    WalkResult r{0, 0, true};
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const unsigned h = (static_cast<unsigned>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        // POLYLINE, DISJOINT POLYLINE, POLYMARKER and POLYGON carry point lists.
        const unsigned ci = h >> 5;
        const bool points =
            ci == ((4u << 7) | 1) || ci == ((4u << 7) | 2) || ci == ((4u << 7) | 3) || ci == ((4u << 7) | 7);
        std::size_t len = h & 0x1F;
        std::size_t total = 0;
        bool more = false;
        if (len == 31) {
            if (pos + 2 > size) return r.complete = false, r;
            len = (static_cast<std::size_t>(data[pos] & 0x7F) << 8) | data[pos + 1];
            more = (data[pos] & 0x80) != 0;
            pos += 2;
        }
        for (;;) {
            if (len > size - pos) return r.complete = false, r;
            if (points) {
                const std::uint8_t* p = data + pos;
                std::uint64_t s = 0;
                for (std::size_t k = 0; k + 1 < len; k += 2)
                    s += (static_cast<unsigned>(p[k]) << 8) | p[k + 1];
                r.sum += s;
            }
            pos += len;
            total += len;
            if (!more) break;
            if (pos + 2 > size) return r.complete = false, r;
            len = (static_cast<std::size_t>(data[pos] & 0x7F) << 8) | data[pos + 1];
            more = (data[pos] & 0x80) != 0;
            pos += 2;
        }
        pos += total & 1;
        ++r.elements;
    }
    return r;
}
