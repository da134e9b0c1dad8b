#include "raster/swr_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

icc_table* g_profile = nullptr;  // the open page's grid, a tracked block

// The lut16 ("mft2") layout the reader takes: 3 inputs, 3 outputs, a grid of
// 17 points a side. The input and output curves (2 to 4096 entries a channel)
// are passed over: the grid follows the input curves.
constexpr std::int64_t kLutHeader = 52;
constexpr std::int64_t kGridBytes = std::int64_t(kIccGridEntries) * 2;
constexpr std::uint32_t kMinCurve = 2, kMaxCurve = 4096;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t be16(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 8) | p[1];
}

// The grid of the tag when the tag is a lut16 of the layout above lying
// wholly within the file; null otherwise.
const unsigned char* lut16_grid(const unsigned char* data, std::int64_t size, std::uint32_t offset,
                                std::uint32_t length) {
    if (std::int64_t(offset) + kLutHeader > size || length < kLutHeader) return nullptr;
    const unsigned char* t = data + offset;
    if (std::memcmp(t, "mft2", 4) != 0) return nullptr;
    if (t[8] != 3 || t[9] != 3 || t[10] != kIccGridPoints) return nullptr;
    const std::uint32_t in = be16(t + 48), out = be16(t + 50);
    if (in < kMinCurve || in > kMaxCurve || out < kMinCurve || out > kMaxCurve) return nullptr;
    const std::int64_t bytes = kLutHeader + 3 * 2 * std::int64_t(in) + kGridBytes + 3 * 2 * std::int64_t(out);
    if (std::int64_t(offset) + bytes > size || length < bytes) return nullptr;
    return t + kLutHeader + 3 * 2 * std::int64_t(in);
}

float cube_root(float t) {
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}

int clamp_byte(float v) {
    if (!(v > 0.0f)) return 0;  // NaN included
    if (v >= 255.0f) return 255;
    return static_cast<int>(v);
}

}  // namespace

int icc_read_profile_bytes(const unsigned char* data, std::int64_t size, int choice, icc_table* table) {
    if (!data || !table || size < 132) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    const std::int64_t count = be32(data + 128);
    if (count < 0 || 132 + count * 12 > size) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    // The first "B2A0" and, after it, a "B2A2".
    std::int64_t b2a0 = -1, b2a2 = -1;
    for (std::int64_t i = 0; i < count; i++) {
        const unsigned char* e = data + 132 + i * 12;
        if (b2a0 < 0 && std::memcmp(e, "B2A0", 4) == 0)
            b2a0 = i;
        else if (b2a0 >= 0 && b2a2 < 0 && std::memcmp(e, "B2A2", 4) == 0)
            b2a2 = i;
    }
    const std::int64_t entry = choice == 1 ? b2a2 : b2a0;
    if (entry < 0) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    const unsigned char* e = data + 132 + entry * 12;
    const unsigned char* grid = lut16_grid(data, size, be32(e + 4), be32(e + 8));
    if (!grid) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    // Big-endian 16-bit entries, 0xFFFF standing for the device value 255.
    for (int i = 0; i < kIccGridEntries; i++)
        table->grid[i] = static_cast<float>(be16(grid + 2 * i)) / 257.0f;
    return 0;
}

int icc_read_profile(const char* path, int choice, icc_table* table) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fputs("ERROR: Couldn't open ICC48.icc\n", stderr);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got == 0) break;
        // A profile larger than 64 MiB is not one of ours.
        if (data.size() + got > (std::size_t(64) << 20)) {
            failed = true;
            break;
        }
        try {
            data.insert(data.end(), chunk, chunk + got);
        } catch (...) {
            std::fputs("ERROR: Memory error", stderr);
            std::fclose(f);
            return 1;
        }
    }
    if (std::ferror(f)) failed = true;
    std::fclose(f);
    if (failed) {
        std::fputs("ERROR: Reading error\n", stderr);
        return 1;
    }
    return icc_read_profile_bytes(data.data(), static_cast<std::int64_t>(data.size()), choice, table);
}

void icc_srgb_to_xyz(int r, int g, int b, float* xyz) {
    float c[3] = {r / 255.0f, g / 255.0f, b / 255.0f};
    for (float& v : c) {
        v = v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
        v *= 100.0f;
    }
    xyz[0] = 0.436129f * c[0] + 0.385371f * c[1] + 0.143083f * c[2];
    xyz[1] = 0.222605f * c[0] + 0.717416f * c[1] + 0.060696f * c[2];
    xyz[2] = 0.013926f * c[0] + 0.097134f * c[1] + 0.713943f * c[2];
}

void icc_xyz_to_lab(float x, float y, float z, float* lab) {
    const float fx = cube_root(x / 96.422f), fy = cube_root(y / 100.0f), fz = cube_root(z / 82.521f);
    lab[0] = std::min(116.0f * fy - 16.0f, 100.0f);
    lab[1] = std::min(500.0f * (fx - fy), 128.0f);
    lab[2] = std::min(200.0f * (fy - fz), 128.0f);
}

void icc_lab_bytes(const float* lab, int* l_byte, int* a_byte, int* b_byte) {
    // Clamped, not wrapped: a of 128 or more stays at the far end of the grid.
    *l_byte = clamp_byte(lab[0] * 255.0f / 100.0f);
    *a_byte = clamp_byte(lab[1] + 128.0f);
    *b_byte = clamp_byte(lab[2] + 128.0f);
}

void icc_lab_to_device(const icc_table* table, int l_byte, int a_byte, int b_byte, int* out1, int* out2,
                       int* out3) {
    const int v[3] = {std::clamp(l_byte, 0, 255), std::clamp(a_byte, 0, 255), std::clamp(b_byte, 0, 255)};
    int cell[3];
    float frac[3];
    for (int k = 0; k < 3; k++) {
        cell[k] = v[k] >> 4;
        frac[k] = static_cast<float>(v[k] % 16) / 16.0f;
    }
    float out[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; corner++) {
        const int dl = corner >> 2 & 1, da = corner >> 1 & 1, db = corner & 1;
        const float w =
            (dl ? frac[0] : 1 - frac[0]) * (da ? frac[1] : 1 - frac[1]) * (db ? frac[2] : 1 - frac[2]);
        if (w == 0.0f) continue;
        const int index = ((cell[0] + dl) * kIccGridPoints + cell[1] + da) * kIccGridPoints + cell[2] + db;
        for (int c = 0; c < 3; c++) out[c] += w * table->grid[index * 3 + c];
    }
    *out1 = clamp_byte(out[0]);
    *out2 = clamp_byte(out[1]);
    *out3 = clamp_byte(out[2]);
}

void swr_rgb_to_device(int r, int g, int b, int* out1, int* out2, int* out3) {
    if (!g_profile) {
        *out1 = r, *out2 = g, *out3 = b;
        return;
    }
    float xyz[3], lab[3];
    icc_srgb_to_xyz(r, g, b, xyz);
    icc_xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    int lb, ab, bb;
    icc_lab_bytes(lab, &lb, &ab, &bb);
    icc_lab_to_device(g_profile, lb, ab, bb, out1, out2, out3);
}

void swr_convert_color(std::int32_t* colour) {
    if (!g_profile || !colour) return;
    const std::uint32_t c = static_cast<std::uint32_t>(*colour);
    if (c >= 0xFFFFFF00u) return;
    int o1, o2, o3;
    swr_rgb_to_device(c >> 24, c >> 16 & 0xFF, c >> 8 & 0xFF, &o1, &o2, &o3);
    *colour =
        static_cast<std::int32_t>(std::uint32_t(o1) << 24 | std::uint32_t(o2) << 16 | std::uint32_t(o3) << 8);
}

bool swr_profile_loaded() {
    return g_profile != nullptr;
}

void swr_free_profile() {
    if (g_profile) DARA_FREE(g_profile);
    g_profile = nullptr;
}

int swr_load_profile(const char* path) {
    swr_free_profile();
    if (!path || !path[0]) return 0;
    auto* table = static_cast<icc_table*>(Dara_aloc("swr_load_profile.c", __LINE__, sizeof(icc_table)));
    if (!table) {
        std::fputs("ERROR: Memory error", stderr);
        return 1;
    }
    if (icc_read_profile(path, 0, table) != 0) {
        DARA_FREE(table);
        return 1;
    }
    g_profile = table;
    // The open page's colours start as black through the profile.
    if (swr_page.page_open == kSwrPageOpen) {
        std::int32_t black = 0;
        swr_convert_color(&black);
        swr_page.line_colour = swr_page.fill_colour = swr_page.aux_colour = black;
    }
    return 0;
}
