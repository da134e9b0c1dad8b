// A small ICC profile writer for the colour tests and the fuzz seeds: a
// profile whose B2A0 (and B2A2) tags are lut16 tables with a grid made by a
// function of the grid point. Entries are big-endian 16-bit values, an 8-bit
// device value v written as 257 v (0xFFFF for 255) as in any ICC profile;
// the curves are identity curves of the length the shape gives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace icctest {

using grid_fn = std::function<int(int l, int a, int b, int channel)>;

struct lut_shape {
    int inputs = 3, outputs = 3, grid = 17, in_entries = 256, out_entries = 256;
    const char* type = "mft2";
};

inline void put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
    v[at] = static_cast<unsigned char>(x >> 24);
    v[at + 1] = static_cast<unsigned char>(x >> 16);
    v[at + 2] = static_cast<unsigned char>(x >> 8);
    v[at + 3] = static_cast<unsigned char>(x);
}
inline void put16(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
    v[at] = static_cast<unsigned char>(x >> 8);
    v[at + 1] = static_cast<unsigned char>(x);
}

using grid_fn16 = std::function<std::uint32_t(int l, int a, int b, int channel)>;

// One lut16 tag's bytes (the layout as `shape` says; the grid as 17 points of
// 16-bit entries).
inline std::vector<unsigned char> lut16_words(const grid_fn16& f, const lut_shape& shape = {}) {
    const std::size_t in = static_cast<std::size_t>(shape.in_entries),
                      out = static_cast<std::size_t>(shape.out_entries);
    const std::size_t grid_bytes = 17 * 17 * 17 * 3 * 2;
    std::vector<unsigned char> t(52 + 3 * in * 2 + grid_bytes + 3 * out * 2, 0);
    for (int i = 0; i < 4; i++) t[i] = static_cast<unsigned char>(shape.type[i]);
    t[8] = static_cast<unsigned char>(shape.inputs);
    t[9] = static_cast<unsigned char>(shape.outputs);
    t[10] = static_cast<unsigned char>(shape.grid);
    // The identity matrix (s15Fixed16).
    for (int k = 0; k < 3; k++) put32(t, 12 + 4 * (4 * k), 0x10000);
    put16(t, 48, static_cast<std::uint32_t>(shape.in_entries));
    put16(t, 50, static_cast<std::uint32_t>(shape.out_entries));
    std::size_t at = 52;
    const auto curves = [&](std::size_t n) {
        for (int c = 0; c < 3; c++)
            for (std::size_t i = 0; i < n; i++, at += 2)
                put16(t, at, n < 2 ? 0 : static_cast<std::uint32_t>(i * 65535 / (n - 1)));
    };
    curves(in);
    for (int l = 0; l < 17; l++)
        for (int a = 0; a < 17; a++)
            for (int b = 0; b < 17; b++)
                for (int c = 0; c < 3; c++, at += 2) put16(t, at, f(l, a, b, c) & 0xFFFF);
    curves(out);
    return t;
}

// The same with 8-bit device values.
inline std::vector<unsigned char> lut16(const grid_fn& f, const lut_shape& shape = {}) {
    return lut16_words(
        [&](int l, int a, int b, int c) { return static_cast<std::uint32_t>(f(l, a, b, c)) * 257; }, shape);
}

// A profile of the tags given, in order: {signature, data}.
inline std::vector<unsigned char> profile(
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& tags) {
    std::size_t size = 132 + tags.size() * 12;
    std::vector<unsigned char> p(size, 0);
    put32(p, 128, static_cast<std::uint32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); i++) {
        const std::size_t offset = p.size();
        p.insert(p.end(), tags[i].second.begin(), tags[i].second.end());
        for (int k = 0; k < 4; k++) p[132 + i * 12 + k] = static_cast<unsigned char>(tags[i].first[k]);
        put32(p, 132 + i * 12 + 4, static_cast<std::uint32_t>(offset));
        put32(p, 132 + i * 12 + 8, static_cast<std::uint32_t>(tags[i].second.size()));
    }
    put32(p, 0, static_cast<std::uint32_t>(p.size()));
    return p;
}

// A profile with a whole header (class, colour space, connection space,
// version, "acsp", the D50 illuminant), as LittleCMS reads it, and its tags,
// each starting on a 4-byte boundary.
inline std::vector<unsigned char> full_profile(
    const char* cls, const char* space, const char* pcs,
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& tags) {
    std::vector<std::pair<std::string, std::vector<unsigned char>>> padded = tags;
    for (auto& t : padded) t.second.resize((t.second.size() + 3) / 4 * 4, 0);
    std::vector<unsigned char> p = profile(padded);
    put32(p, 8, 0x02100000u);
    for (int i = 0; i < 4; i++) {
        p[12 + i] = static_cast<unsigned char>(cls[i]);
        p[16 + i] = static_cast<unsigned char>(space[i]);
        p[20 + i] = static_cast<unsigned char>(pcs[i]);
        p[36 + i] = static_cast<unsigned char>("acsp"[i]);
    }
    put32(p, 68, 0x0000F6D6u);  // D50: 0.9642, 1.0, 0.8249
    put32(p, 72, 0x00010000u);
    put32(p, 76, 0x0000D32Du);
    return p;
}

inline std::uint32_t s15(double v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536 + (v < 0 ? -0.5 : 0.5)));
}

// An "XYZ " tag.
inline std::vector<unsigned char> xyz_tag(double x, double y, double z) {
    std::vector<unsigned char> t(20, 0);
    for (int i = 0; i < 4; i++) t[i] = static_cast<unsigned char>("XYZ "[i]);
    put32(t, 8, s15(x));
    put32(t, 12, s15(y));
    put32(t, 16, s15(z));
    return t;
}

// A "curv" tag: one entry is a gamma (u8Fixed8), more a table over 0..1.
inline std::vector<unsigned char> curv_tag(const std::vector<double>& entries, bool gamma) {
    std::vector<unsigned char> t(12 + 2 * entries.size(), 0);
    for (int i = 0; i < 4; i++) t[i] = static_cast<unsigned char>("curv"[i]);
    put32(t, 8, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); i++)
        put16(t, 12 + 2 * i,
              static_cast<std::uint32_t>(gamma ? entries[i] * 256 + 0.5 : entries[i] * 65535 + 0.5));
    return t;
}

// A "para" tag of the function and its parameters.
inline std::vector<unsigned char> para_tag(int function, const std::vector<double>& params) {
    std::vector<unsigned char> t(12 + 4 * params.size(), 0);
    for (int i = 0; i < 4; i++) t[i] = static_cast<unsigned char>("para"[i]);
    put16(t, 8, static_cast<std::uint32_t>(function));
    for (std::size_t i = 0; i < params.size(); i++) put32(t, 12 + 4 * i, s15(params[i]));
    return t;
}

}  // namespace icctest
