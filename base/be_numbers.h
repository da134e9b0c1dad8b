// Big-endian number bytes of the CGM binary encoding, shared by the element
// encoder of the interpreter and the CGM writer: integers of 1 to 8 bytes,
// IEEE single and double reals and the fixed-point reals 16/16 and 32/32.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Stores the low `bytes` bytes of v, most significant first.
inline void be_store(unsigned char* out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

// A double to a 32-bit integer: truncated toward zero, saturating, NaN as 0.
inline std::int32_t be_saturate32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// IEEE single: a finite value beyond the float range becomes an infinity.
inline std::uint32_t be_single_bits(double v) {
    float f;
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        f = v < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    else
        f = static_cast<float>(v);
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline std::uint64_t be_double_bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Fixed 16/16: value x 65,536 truncated, saturating.
inline std::uint32_t be_fixed16_bits(double v) {
    return static_cast<std::uint32_t>(be_saturate32(v * 65536.0));
}

// Fixed 32/32: the whole part is floor(value), so the fraction is never
// negative and negative values read back as written; the fraction is
// (value - whole) x 2^32 with floor.
inline void be_fixed32_parts(double v, std::uint32_t* whole_out, std::uint32_t* fraction_out) {
    double whole = std::floor(v);
    std::int32_t w = be_saturate32(whole);
    double fraction = (static_cast<double>(w) == whole) ? (v - whole) * 4294967296.0 : 0.0;
    *whole_out = static_cast<std::uint32_t>(w);
    *fraction_out = fraction >= 4294967295.0 ? 0xFFFFFFFFu
                    : fraction > 0.0         ? static_cast<std::uint32_t>(fraction)
                                             : 0u;
}
