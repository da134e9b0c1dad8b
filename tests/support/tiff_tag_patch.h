// Sets the value of a SHORT tag of the first page of a little-endian classic
// TIFF file in place (the tag must be there with one value): a file libtiff
// wrote, given a compression number libtiff cannot write (old-style JPEG) or
// that a reader must refuse by its tags alone.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

inline bool tiff_patch_short_tag(const std::string& path, std::uint16_t tag, std::uint16_t value) {
    std::string b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                          static_cast<unsigned char>(b[at + 1]) << 8);
    };
    if (b.size() < 8 || b.compare(0, 4, std::string("II*\0", 4)) != 0) return false;
    const std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
    if (ifd + 2 > b.size()) return false;
    const std::size_t count = u16(ifd);
    for (std::size_t i = 0; i < count && ifd + 2 + 12 * i + 12 <= b.size(); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag || u16(e + 2) != 3) continue;
        b[e + 8] = static_cast<char>(value & 0xFF);
        b[e + 9] = static_cast<char>(value >> 8);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
        return static_cast<bool>(out);
    }
    return false;
}
