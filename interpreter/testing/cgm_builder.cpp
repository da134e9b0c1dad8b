/*
 * Builds binary CGM test data in two layers. The parameter calls append bytes to one growing list
 * and return the object, so they chain in stream order; the multi-byte numbers reduce to single
 * bytes, high byte first, except the host-order one. The element calls pass that list to a static
 * encoder, which adds header and padding, and append the result to the output. Nothing checks
 * element order, so a test can also write malformed sequences.
 */
#include "interpreter/testing/cgm_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CgmParams& CgmParams::u8(unsigned v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}
CgmParams& CgmParams::u16(unsigned v) {
    return u8(v >> 8).u8(v & 0xFF);
}
CgmParams& CgmParams::i16(int v) {
    return u16(static_cast<unsigned>(v) & 0xFFFF);
}
CgmParams& CgmParams::u32(std::uint32_t v) {
    return u16(v >> 16).u16(v & 0xFFFF);
}
CgmParams& CgmParams::i32(std::int32_t v) {
    return u32(static_cast<std::uint32_t>(v));
}
// Floor, not truncation, keeps the fraction non-negative: -1.25 becomes whole -2 (FFFE) and
// fraction 0.75 (C000).
CgmParams& CgmParams::fixed32(double v) {
    const double whole = std::floor(v);
    i16(static_cast<int>(whole));
    return u16(static_cast<unsigned>((v - whole) * 65536.0) & 0xFFFF);
}
CgmParams& CgmParams::float32(double v) {
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
}
CgmParams& CgmParams::float64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u32(static_cast<std::uint32_t>(bits >> 32)).u32(static_cast<std::uint32_t>(bits));
}
CgmParams& CgmParams::str(const std::string& s) {
    if (s.size() < 255) {
        u8(static_cast<unsigned>(s.size()));
    } else {
        // The count stops at 0x7FFF so the top bit of the length word stays clear, and the copy
        // below uses the same limit. A 300-byte string starts FF 01 2C.
        u8(255).u16(static_cast<unsigned>(std::min<std::size_t>(s.size(), 0x7FFF)));
    }
    data_.insert(data_.end(), s.begin(),
                 s.begin() + static_cast<long>(std::min<std::size_t>(s.size(), 0x7FFF)));
    return *this;
}
CgmParams& CgmParams::native_i32(std::int32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    data_.insert(data_.end(), b, b + 4);
    return *this;
}
CgmParams& CgmParams::bytes(const std::vector<std::uint8_t>& b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

std::vector<std::uint8_t> CgmBuilder::encode(int cls, int id, const std::vector<std::uint8_t>& params,
                                             std::size_t partition) {
    std::vector<std::uint8_t> out;
    auto word = [&](unsigned w) {
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    };
    // Class takes the top 4 bits, id the next 7, and the low 5 hold the length, where 31 marks the
    // long form.
    const unsigned head = (static_cast<unsigned>(cls & 0xF) << 12) | (static_cast<unsigned>(id & 0x7F) << 5);
    if (params.size() <= 30) {
        word(head | static_cast<unsigned>(params.size()));
        out.insert(out.end(), params.begin(), params.end());
    } else {
        // Even partitions mean only the last can be odd, so one pad byte at the end suffices.
        // 32766 is the largest even size below the 0x8000 continuation flag. With 40 bytes and
        // partition 17, the size becomes 16 and the length words are 8010, 8010, 0008.
        partition = std::clamp<std::size_t>(partition & ~std::size_t{1}, 2, 32766);
        word(head | 31);
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(partition, params.size() - at);
            const bool more = at + n < params.size();
            word((more ? 0x8000u : 0u) | static_cast<unsigned>(n));
            out.insert(out.end(), params.begin() + static_cast<long>(at),
                       params.begin() + static_cast<long>(at + n));
            at += n;
        } while (at < params.size());
    }
    if (params.size() % 2) out.push_back(0);
    return out;
}

CgmBuilder& CgmBuilder::element(int cls, int id, const CgmParams& params, std::size_t partition) {
    return raw(encode(cls, id, params.data(), partition));
}
CgmBuilder& CgmBuilder::raw(const std::vector<std::uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}
CgmBuilder& CgmBuilder::begin_metafile(const std::string& name) {
    return element(0, 1, CgmParams().str(name));
}
CgmBuilder& CgmBuilder::end_metafile() {
    return element(0, 2);
}
CgmBuilder& CgmBuilder::begin_picture(const std::string& name) {
    return element(0, 3, CgmParams().str(name));
}
CgmBuilder& CgmBuilder::begin_picture_body() {
    return element(0, 4);
}
CgmBuilder& CgmBuilder::end_picture() {
    return element(0, 5);
}
