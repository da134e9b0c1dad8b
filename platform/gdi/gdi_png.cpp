// PNG files of a raster context's pixels, written through libpng straight
// from the context's 32-bit words. A page of at most 256 colours (most
// drawings) is written with a palette, in as few bits a pixel as its colours
// need: a third or less of the bytes to compress, the same pixels.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/output_file.h"
#include "platform/gdi/gdi_internal.h"

namespace {

// zlib level, strategy and row filters of each compression choice. The fast
// one leaves the rows unfiltered and lets zlib look only for runs: a drawing's
// page is mostly long runs of one colour, so the file stays small for a
// fraction of the time.
struct PngChoice {
    int level;
    int strategy;
    int filters;
};

PngChoice choice_of(int compression) {
    if (compression == GDI_PNG_FAST) return PngChoice{1, Z_RLE, PNG_FILTER_NONE};
    return PngChoice{6, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS};
}

// The page's colours when there are at most 256 of them, each with its index
// (open addressing over 1024 slots, never more than a quarter full).
class Palette {
public:
    bool collect(const std::uint32_t* px, int w, int h, int stride) {
        const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(std::uint32_t);
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* row = px + static_cast<std::size_t>(y) * stride;
            if (y > 0 && std::memcmp(row, row - stride, row_bytes) == 0) continue;  // no new colour
            std::uint32_t last = ~0u;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = row[x] & 0xFFFFFFu;
                if (c == last) continue;
                last = c;
                if (index_of(c) < 0) {
                    if (colours_.size() == 256) return false;
                    slot(c) = Entry{c, static_cast<int>(colours_.size())};
                    colours_.push_back(c);
                }
            }
        }
        return true;
    }
    int size() const { return static_cast<int>(colours_.size()); }
    std::uint32_t colour(int i) const { return colours_[static_cast<std::size_t>(i)]; }
    int index_of(std::uint32_t c) {
        const Entry& e = slot(c);
        return e.index >= 0 && e.colour == c ? e.index : -1;
    }
    // Bits a pixel: 1, 2, 4 or 8.
    int depth() const { return size() <= 2 ? 1 : size() <= 4 ? 2 : size() <= 16 ? 4 : 8; }

private:
    struct Entry {
        std::uint32_t colour = 0;
        int index = -1;
    };
    static constexpr std::size_t kSlots = 1024;
    Entry& slot(std::uint32_t c) {
        std::size_t i = ((c * 2654435761u) >> 22) & (kSlots - 1);
        while (table_[i].index >= 0 && table_[i].colour != c) i = (i + 1) & (kSlots - 1);
        return table_[i];
    }
    Entry table_[kSlots];
    std::vector<std::uint32_t> colours_;
};

// Packs one row of the page into palette indices of `depth` bits, leftmost
// pixel in the high bits.
void pack_row(const std::uint32_t* row, int w, Palette& pal, int depth, std::uint8_t* out) {
    const int per_byte = 8 / depth;
    std::uint32_t last = ~0u;
    int index = 0;
    std::uint8_t acc = 0;
    int filled = 0;
    for (int x = 0; x < w; ++x) {
        const std::uint32_t c = row[x] & 0xFFFFFFu;
        if (c != last) {
            last = c;
            index = pal.index_of(c);
        }
        acc = static_cast<std::uint8_t>((acc << depth) | index);
        if (++filled == per_byte) {
            *out++ = acc;
            acc = 0;
            filled = 0;
        }
    }
    if (filled) *out = static_cast<std::uint8_t>(acc << (depth * (per_byte - filled)));
}

// Writes the file; `pal` is null for 24-bit RGB, `packed` room for one
// packed row. libpng's error exit jumps back here over every frame in
// between, so nothing inside owns memory of its own.
bool write_rows(std::FILE* f, const std::uint32_t* px, int w, int h, int stride, PngChoice c, Palette* pal,
                std::uint8_t* packed) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, c.level);
    png_set_compression_strategy(png, c.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, pal ? PNG_FILTER_NONE : c.filters);
    const auto pw = static_cast<png_uint_32>(w), ph = static_cast<png_uint_32>(h);
    if (pal) {
        png_color colours[256];
        for (int i = 0; i < pal->size(); ++i) {
            const std::uint32_t v = pal->colour(i);
            colours[i] = png_color{static_cast<png_byte>(v >> 16), static_cast<png_byte>(v >> 8),
                                   static_cast<png_byte>(v)};
        }
        png_set_IHDR(png, info, pw, ph, pal->depth(), PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours, pal->size());
    } else {
        png_set_IHDR(png, info, pw, ph, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png, info);
    if (!pal) {
        // A word 0xXXRRGGBB lies in memory as B, G, R, X: libpng swaps to RGB
        // and drops the fourth byte.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(std::uint32_t);
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = px + static_cast<std::size_t>(y) * stride;
        if (pal) {
            // A row like the one above it packs the same (pages are mostly such rows).
            if (y == 0 || std::memcmp(row, row - stride, row_bytes) != 0)
                pack_row(row, w, *pal, pal->depth(), packed);
            png_write_row(png, packed);
        } else {
            png_write_row(png, reinterpret_cast<png_const_bytep>(row));
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int gdi_save_png(gdi_dc* dc, const char* path, int compression) {
    GDI_CALL(int, "save_png",
             ::gdi_impl::fmt("%s %s", ::gdi_impl::dc_text(dc).c_str(), path ? path : "null"));
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = path ? gdi_dc_pixels(dc, &w, &h, &stride) : nullptr;
    if (!px || w <= 0 || h <= 0 || stride < w) GDI_RET(0);
    auto palette = std::make_unique<Palette>();
    const bool indexed = palette->collect(px, w, h, stride);
    std::vector<std::uint8_t> packed(indexed ? static_cast<std::size_t>(w) : 0);
    // A failed write removes only a file made here: a device or a link
    // given as the output stays.
    output_note note;
    std::FILE* f = output_fopen(path, &note);
    if (!f) GDI_RET(0);
    const bool written = write_rows(f, px, w, h, stride, choice_of(compression),
                                    indexed ? palette.get() : nullptr, packed.data());
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) output_remove_made(&note, path);
    GDI_RET(written && closed ? 1 : 0);
}
