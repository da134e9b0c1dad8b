#include "base/tiff_compression.h"

namespace {

struct Compression {
    unsigned number;
    const char* name;
    bool decoded;
};

constexpr Compression kCompressions[] = {
    {1, "none", true},
    {2, "CCITT modified Huffman", true},
    {3, "CCITT Group 3 fax", true},
    {4, "CCITT Group 4 fax", true},
    {5, "LZW", true},
    {6, "OJPEG", false},
    {7, "JPEG", true},
    {8, "Deflate", true},
    {9, "JBIG (T.85)", false},
    {10, "JBIG (T.43)", false},
    {32766, "NeXT", false},
    {32771, "CCITT RLEW", false},
    {32773, "PackBits", true},
    {32809, "ThunderScan", false},
    {32895, "IT8CTPAD", false},
    {32896, "IT8LW", false},
    {32897, "IT8MP", false},
    {32898, "IT8BL", false},
    {32908, "PixarFilm", false},
    {32909, "PixarLog", false},
    {32946, "Deflate", true},
    {32947, "DCS", false},
    {34661, "JBIG", false},
    {34676, "SGILog", false},
    {34677, "SGILog24", false},
    {34712, "JPEG 2000", false},
    {34887, "LERC", false},
    {34925, "LZMA", false},
    {50000, "ZSTD", false},
    {50001, "WebP", false},
    {50002, "JPEG XL", false},
};

const Compression* find(unsigned number) {
    for (const Compression& c : kCompressions)
        if (c.number == number) return &c;
    return nullptr;
}

}  // namespace

bool tiff_compression_decoded(unsigned compression) {
    const Compression* c = find(compression);
    return c && c->decoded;
}

std::string tiff_compression_name(unsigned compression) {
    const Compression* c = find(compression);
    const std::string number = std::to_string(compression);
    return c ? std::string(c->name) + " (" + number + ")" : "compression " + number;
}
