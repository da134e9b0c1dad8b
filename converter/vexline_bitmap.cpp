// Bitmaps of the converter: DIB decoding (1 to 32 bits, bit fields, RLE8)
// and pattern brushes written as PATTERN TABLE entries.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "converter/vexline_state.h"

namespace {

constexpr std::uint64_t kMaxPixels = 1ull << 26;  // a decoded bitmap's cap

std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (le16(p + 2) << 16);
}

// A component under `mask` widened to eight bits: shifted down to bit 0 and
// up to fill eight bits, the bits below filled with ones when its lowest bit is 1.
int widen(std::uint32_t value, std::uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
    std::uint32_t v = (value & mask) >> shift;
    if (bits >= 8) return static_cast<int>(v >> (bits - 8));
    const int up = 8 - bits;
    return static_cast<int>((v << up) | ((v & 1) ? ((1u << up) - 1) : 0));
}

}  // namespace

bool vexline_decode_rle8(const std::uint8_t* data, std::uint64_t size, std::uint32_t row_length,
                         std::uint32_t rows, std::vector<std::uint8_t>* out) {
    const std::uint64_t total = static_cast<std::uint64_t>(row_length) * rows;
    if (total > kMaxPixels) return false;
    out->assign(total, 0);
    std::uint64_t x = 0, y = 0, i = 0;
    auto put = [&](std::uint8_t v) {
        if (x < row_length && y < rows) (*out)[y * row_length + x] = v;
        ++x;
    };
    while (i + 1 < size && y < rows) {
        const std::uint8_t n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {
            for (int k = 0; k < n; ++k) put(v);
        } else if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (i + 1 >= size) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            for (int k = 0; k < v && i < size; ++k) put(data[i++]);
            if (v & 1) ++i;
        }
    }
    return true;
}

// The colour of table entry `index` (the last entry past the table); with
// palette-index usage the entry is an index into the selected palette.
static void table_color(const EmfDibRef& dib, std::uint32_t usage, std::uint32_t index, std::uint8_t* rgb) {
    if (dib.color_count == 0 || !dib.colors) {
        rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(index ? 255 : 0);
        return;
    }
    if (index >= dib.color_count) index = dib.color_count - 1;
    if (usage == 1) {
        const std::uint32_t p = le16(dib.colors + 2 * static_cast<std::uint64_t>(index));
        std::uint32_t value = p & 0xFF;
        value = value | (value << 8) | (value << 16);
        const int sel = g_vex.ds.palette;
        if (sel >= 0 && sel < static_cast<int>(g_vex.palettes.size())) {
            const VexPalette& pal = g_vex.palettes[static_cast<std::size_t>(sel)];
            if (pal.used && p < pal.entries.size()) value = pal.entries[p];
        }
        rgb[0] = static_cast<std::uint8_t>(value & 0xFF);
        rgb[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        rgb[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
        return;
    }
    const std::uint8_t* e = dib.colors + 4 * static_cast<std::uint64_t>(index);
    rgb[0] = e[2];
    rgb[1] = e[1];
    rgb[2] = e[0];
}

bool vexline_dib_to_rgb(const EmfDibRef& dib, std::uint32_t usage, std::uint32_t color1, std::uint32_t color0,
                        std::vector<std::uint8_t>* rgb, int* width, int* height) {
    if (!dib.present || dib.width <= 0 || dib.height == 0 || dib.height == INT32_MIN || !dib.bits)
        return false;
    const std::uint64_t w = static_cast<std::uint64_t>(dib.width);
    const std::uint64_t h = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(dib.height)));
    if (w * h > kMaxPixels) return false;
    const int bpp = dib.bit_count;
    std::vector<std::uint8_t> unpacked;
    const std::uint8_t* bits = dib.bits;
    std::uint64_t stride = (w * static_cast<std::uint64_t>(bpp) + 31) / 32 * 4;
    if (dib.compression == 1) {
        if (bpp != 8 || !vexline_decode_rle8(dib.bits, dib.bits_size, static_cast<std::uint32_t>(w),
                                             static_cast<std::uint32_t>(h), &unpacked))
            return false;
        bits = unpacked.data();
        stride = w;
    } else if (dib.compression != 0 && dib.compression != 3) {
        return false;
    } else if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return false;
    } else if (stride * h > dib.bits_size) {
        return false;  // the rows are not all there
    }
    std::uint32_t rmask = 0x7C00, gmask = 0x03E0, bmask = 0x001F;
    if (bpp == 32) rmask = 0xFF0000, gmask = 0xFF00, bmask = 0xFF;
    if (dib.compression == 3) {
        if (dib.color_count < 3 || !dib.colors) return false;
        rmask = le32(dib.colors);
        gmask = le32(dib.colors + 4);
        bmask = le32(dib.colors + 8);
    }
    rgb->assign(w * h * 3, 0);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = bits + y * stride;
        std::uint8_t* out = rgb->data() + y * w * 3;
        for (std::uint64_t x = 0; x < w; ++x, out += 3) {
            switch (bpp) {
                case 1: {
                    const std::uint32_t c = ((row[x / 8] >> (7 - x % 8)) & 1) ? color1 : color0;
                    out[0] = static_cast<std::uint8_t>(c & 0xFF);
                    out[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
                    out[2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
                    break;
                }
                case 4:
                    table_color(dib, usage, (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF, out);
                    break;
                case 8: {
                    std::uint32_t i = row[x];
                    if (dib.colors_used && i >= dib.colors_used) i = dib.colors_used - 1;
                    table_color(dib, usage, i, out);
                    break;
                }
                case 16: {
                    const std::uint32_t v = le16(row + 2 * x);
                    out[0] = static_cast<std::uint8_t>(widen(v, rmask));
                    out[1] = static_cast<std::uint8_t>(widen(v, gmask));
                    out[2] = static_cast<std::uint8_t>(widen(v, bmask));
                    break;
                }
                case 24:
                    out[0] = row[3 * x + 2];
                    out[1] = row[3 * x + 1];
                    out[2] = row[3 * x];
                    break;
                default: {
                    const std::uint8_t* p = row + 4 * x;
                    out[0] = static_cast<std::uint8_t>(p[2] & ((rmask >> 16) & 0xFF));
                    out[1] = static_cast<std::uint8_t>(p[1] & ((gmask >> 8) & 0xFF));
                    out[2] = static_cast<std::uint8_t>(p[0] & (bmask & 0xFF));
                    break;
                }
            }
        }
    }
    *width = static_cast<int>(w);
    *height = dib.height;
    return true;
}

int vexline_pattern_brush(const EmfBrushRecord& brush, cgmlib_context* c) {
    const EmfDibRef& dib = brush.dib;
    std::uint32_t color0 = g_vex.ds.text_color, color1 = g_vex.ds.bk_color;
    if (dib.bit_count == 1 && dib.color_count >= 2 && dib.colors) {
        color0 = dib.colors[2] | (dib.colors[1] << 8) | (dib.colors[0] << 16);
        color1 = dib.colors[6] | (dib.colors[5] << 8) | (dib.colors[4] << 16);
    }
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    if (!vexline_dib_to_rgb(dib, brush.usage, color1, color0, &rgb, &w, &h)) return -1;
    const int ah = std::abs(h);
    g_vex.ds.pattern_w = w;
    g_vex.ds.pattern_h = ah;
    const int s = (w > 128 || ah > 128) ? (std::max(w, ah) + 127) / 128 : 1;
    const int cw = (w + s - 1) / s, ch = (ah + s - 1) / s;
    const bool flip = (h > 0) != (vexline_logical_y_down() == 1);
    VexPattern p;
    p.w = cw;
    p.h = ch;
    p.cells.reserve(static_cast<std::size_t>(cw) * ch * 3);
    for (int r = 0; r < ch; ++r) {
        const int src = flip ? (ch - 1 - r) * s : r * s;
        for (int col = 0; col < cw; ++col) {
            const std::uint8_t* px =
                rgb.data() + (static_cast<std::size_t>(src) * w + static_cast<std::size_t>(col) * s) * 3;
            p.cells.push_back(px[0]);
            p.cells.push_back(px[1]);
            p.cells.push_back(px[2]);
        }
    }
    for (std::size_t i = 0; i < g_vex.patterns.size(); ++i) {
        const VexPattern& q = g_vex.patterns[i];
        if (q.w == p.w && q.h == p.h && q.cells == p.cells) {
            g_vex.ds.pattern_index = static_cast<int>(i + 1);
            return 0;
        }
    }
    if (g_vex.pattern_count >= kVexPatterns) g_vex.pattern_count = 0;
    const int index = ++g_vex.pattern_count;
    vexline_set_color_selection(c, 1);
    pattern_table(c, index, p.w, p.h, p.cells.data());
    if (g_vex.patterns.size() < static_cast<std::size_t>(index))
        g_vex.patterns.resize(static_cast<std::size_t>(index));
    g_vex.patterns[static_cast<std::size_t>(index - 1)] = std::move(p);
    g_vex.ds.pattern_index = index;
    return 0;
}
