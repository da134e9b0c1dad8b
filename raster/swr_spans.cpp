#include "raster/swr_spans.h"

namespace {

inline std::uint32_t pack(unsigned r, unsigned g, unsigned b) {
    return ((r & 0xFFu) << 24) | ((g & 0xFFu) << 16) | ((b & 0xFFu) << 8);
}

// The new pixel of drawing mode `mode` for source `s` over destination `d`.
inline std::uint32_t blend32(int mode, int value, std::uint32_t d, std::uint32_t s) {
    const unsigned dr = d >> 24, dg = (d >> 16) & 0xFF, db = (d >> 8) & 0xFF;
    const unsigned sr = s >> 24, sg = (s >> 16) & 0xFF, sb = (s >> 8) & 0xFF;
    switch (mode) {
        case 1:
            return pack(dr & sr, dg & sg, db & sb);
        case 6:
            return pack(dr ^ sr, dg ^ sg, db ^ sb);
        case 7:
            return pack(dr | sr, dg | sg, db | sb);
        case 9:
            return pack(~(dr ^ sr), ~(dg ^ sg), ~(db ^ sb));
        case 16:
            return pack(dr < sr ? dr : sr, dg < sg ? dg : sg, db < sb ? db : sb);
        case 17: {
            // Any percentage is taken; the arithmetic is 64-bit and the result
            // keeps its low 8 bits.
            const std::int64_t p = value;
            auto mix = [p](unsigned dc, unsigned sc) {
                return static_cast<unsigned>(((100 - p) * dc + p * sc) / 100) & 0xFFu;
            };
            return pack(mix(dr, sr), mix(dg, sg), mix(db, sb));
        }
        default:
            return s & 0xFFFFFF00u;
    }
}

// The new bits of drawing mode `mode` for pattern bits `p` over bits `w`.
inline unsigned blend_bits(int mode, unsigned w, unsigned p) {
    switch (mode) {
        case 1:
            return w & p;
        case 6:
            return w ^ p;
        case 7:
        case 16:
            return w | p;
        case 9:
            return ~(w ^ p);
        default:
            return p;
    }
}

}  // namespace

unsigned swr_planes_written(int colour_type) {
    switch (colour_type) {
        case 0:
            return 0x1;
        case 1:
        case 2:
        case 4:
            return 0xE;
        case 3:
            return 0xF;
        default:
            return 0;
    }
}

void swr_rgb_to_cmyk_levels(int colour_type, std::uint32_t colour, int highest, int* c, int* m, int* y,
                            int* k) {
    const int r = static_cast<int>(colour >> 24), g = static_cast<int>((colour >> 16) & 0xFF),
              b = static_cast<int>((colour >> 8) & 0xFF);
    int lc = *c, lm = *m, ly = *y, lk = *k;
    switch (colour_type) {
        case 0:
            lc = lm = ly = 0;
            lk = 255 - (30 * r + 59 * g + 11 * b + 50) / 100;
            break;
        case 1:
            lc = 255 - r;
            lm = 255 - g;
            ly = 255 - b;
            lk = 0;
            break;
        case 2:
        case 4:
            lc = r;
            lm = g;
            ly = b;
            lk = 0;
            break;
        case 3: {
            const int ic = 255 - r, im = 255 - g, iy = 255 - b;
            lk = ic < im ? ic : im;
            if (iy < lk) lk = iy;
            lc = ic - lk;
            lm = im - lk;
            ly = iy - lk;
            break;
        }
        default:
            return;  // the levels stay as they were
    }
    if (highest != 256) {
        auto scale = [highest](int v) { return static_cast<int>(static_cast<double>(highest) * v / 255.0); };
        lc = scale(lc);
        lm = scale(lm);
        ly = scale(ly);
        lk = scale(lk);
    }
    *c = lc;
    *m = lm;
    *y = ly;
    *k = lk;
}

int swr_target_spans_32(const swr_span_target& t, std::int64_t count, std::int64_t stride,
                        std::int64_t offset, std::uint32_t colour) {
    if (!t.band32 || count <= 0) return count == 0 ? 0 : -1;
    const std::int64_t size = static_cast<std::int64_t>(t.width) * t.rows;
    const std::int64_t last = offset + (count - 1) * stride;
    if (stride < 1 || offset < 0 || last < offset || last >= size) return -1;
    std::uint32_t* p = t.band32 + offset;
    const std::uint32_t* mk = t.mask32 ? t.mask32 + offset : nullptr;
    const int mode = t.draw_mode;
    const bool plain = mode == 0 || mode == 2 || mode == 3 || mode == 4 || mode == 5 || mode == 8 ||
                       (mode >= 10 && mode <= 15);
    if (plain) {
        // Mode 3 stores the colour word as it is; the modes drawn like it clear
        // the low byte that marks untouched pixels, as every other mode does.
        const std::uint32_t v = mode == 3 ? colour : (colour & 0xFFFFFF00u);
        if (!mk) {
            if (stride == 1) {
                for (std::int64_t i = 0; i < count; ++i) p[i] = v;
            } else {
                for (std::int64_t i = 0; i < count; ++i) p[i * stride] = v;
            }
        } else {
            for (std::int64_t i = 0; i < count; ++i)
                if (mk[i * stride]) p[i * stride] = v;
        }
        return 0;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = i * stride;
        if (mk && !mk[at]) continue;
        p[at] = blend32(mode, t.draw_value, p[at], colour);
    }
    return 0;
}

int swr_target_spans_planes(const swr_span_target& t, swr_run_dir dir, std::int64_t count, int a, int b,
                            int c) {
    const unsigned written = swr_planes_written(t.colour_type);
    const std::int64_t wpr = t.words_per_row;
    const int mode = t.draw_mode;
    if (dir == SWR_RUN_ROW) {
        if (a > b) return -1;
        if (a < 0 || b >= t.width || c < 0 || c >= t.rows) return -1;
        const std::int64_t row = static_cast<std::int64_t>(c) * wpr;
        const int w0 = a / 16, w1 = b / 16;
        const unsigned first_mask = 0xFFFFu >> (a % 16);
        const unsigned last_mask = (0xFFFF8000u >> (b % 16)) & 0xFFFFu;
        for (int plane = 0; plane < 4; ++plane) {
            if (!(written & (1u << plane)) || !t.planes[plane]) continue;
            const unsigned pat = t.pattern[plane] ? t.pattern[plane][c % 16] : 0u;
            std::uint16_t* words = t.planes[plane] + row;
            const std::uint16_t* mk = t.mask_planes ? t.mask_planes + row : nullptr;
            for (int w = w0; w <= w1; ++w) {
                unsigned m = 0xFFFFu;
                if (w == w0) m &= first_mask;
                if (w == w1) m &= last_mask;
                if (mk) m &= mk[w];
                const unsigned old = words[w];
                const unsigned nw = blend_bits(mode, old, pat);
                words[w] = static_cast<std::uint16_t>((old & ~m) | (nw & m));
            }
        }
        return 0;
    }
    if (count <= 0) return count == 0 ? 0 : -1;
    if (c < 0 || c >= t.width || a < 0 || static_cast<std::int64_t>(a) + count > t.rows) return -1;
    const unsigned bit = 0x8000u >> (c % 16);
    for (int plane = 0; plane < 4; ++plane) {
        if (!(written & (1u << plane)) || !t.planes[plane]) continue;
        std::uint16_t* word = t.planes[plane] + static_cast<std::int64_t>(a) * wpr + c / 16;
        const std::uint16_t* mk =
            t.mask_planes ? t.mask_planes + static_cast<std::int64_t>(a) * wpr + c / 16 : nullptr;
        int prow = a % 16;
        for (std::int64_t i = 0; i < count; ++i) {
            unsigned m = bit;
            if (mk) m &= mk[i * wpr];
            if (m) {
                const unsigned pat = t.pattern[plane] ? t.pattern[plane][prow] : 0u;
                const unsigned old = word[i * wpr];
                const unsigned nw = blend_bits(mode, old, pat);
                word[i * wpr] = static_cast<std::uint16_t>((old & ~m) | (nw & m));
            }
            prow = (prow + 1) & 15;
        }
    }
    return 0;
}
