// The TIFF print run's reader: tags, resolution, colour maps, correction and
// bands of 32-bit pixels.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/tiff_compression.h"
#include "base/zeroed_bytes.h"
#include "printing/rdo/rdo.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/tiffprint/tiffprint.h"

namespace {

int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

std::uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return r << 24 | g << 16 | b << 8;
}

// The effective bits of a sample as the band reader sees it: 16 becomes 8.
int sample_bits(const tiffprint_desc* d) {
    return d->bits == 16 ? 8 : d->bits;
}

}  // namespace

// The decoded tiles of one tile row, by their first column.
struct tiffprint_kept_tiles {
    struct Tile {
        long x;
        std::unique_ptr<unsigned char, void (*)(void*)> bytes;
    };
    long top = -1;  // the tile row's first image row, -1 when none is kept
    std::vector<Tile> tiles;

    // Tiles are kept from left to right: found by halving.
    const unsigned char* find(long ty, long tx) const {
        if (ty != top) return nullptr;
        const auto it =
            std::lower_bound(tiles.begin(), tiles.end(), tx, [](const Tile& t, long x) { return t.x < x; });
        return it != tiles.end() && it->x == tx ? it->bytes.get() : nullptr;
    }
    // A zeroed place of n bytes (a size the band's tile buffer could have)
    // for the tile at (tx, ty), forgetting any other tile row; null when it
    // cannot be had. Its pages are the system's zero pages until the decoder
    // writes them, as a ZeroedBytes's are.
    unsigned char* make(long ty, long tx, std::size_t n) {
        if (ty != top) clear();
        if (!tiles.empty() && tiles.back().x >= tx) return nullptr;
        try {
            tiles.reserve(tiles.size() + 1);
        } catch (...) {
            return nullptr;
        }
        auto* p = static_cast<unsigned char*>(std::calloc(n, 1));
        if (!p) return nullptr;
        tiles.push_back({tx, {p, std::free}});
        top = ty;
        return p;
    }
    void clear() {
        tiles.clear();
        tiles.shrink_to_fit();
        top = -1;
    }
};

// The rows of the pages across a stretch of rows, kept while the first page
// decodes them: per page its columns of each row, packed (PackBits, the
// zeros that end a row left out), one after the other.
struct tiffprint_row_store {
    struct Slice {
        long x0, x1;
        std::size_t first_byte, bytes;  // the row's bytes that hold the columns
        long first_col;                 // the column x0 within those bytes
        std::vector<unsigned char> data;
        std::vector<std::size_t> ends;  // row y0 + i ends at ends[i]
    };
    long y0 = 0, y1 = 0;
    std::vector<Slice> slices;
    std::int64_t held = 0;
    bool given_up = false;
    std::vector<unsigned char> packed;  // one slice of one row, packed

    void clear() {
        slices.clear();
        slices.shrink_to_fit();
        held = 0;
        given_up = false;
    }
    // The slice that holds the columns [x0, x1).
    Slice* find(long x0, long x1) {
        for (Slice& s : slices)
            if (s.x0 <= x0 && x1 <= s.x1) return &s;
        return nullptr;
    }
    // Keeps row y (its bytes as decoded) for every slice; the rows come in
    // order from y0, the store is given up past its bound.
    void keep(long y, const unsigned char* row) {
        if (given_up || slices.empty() || y < y0 || y >= y1) return;
        for (Slice& s : slices) {
            if (static_cast<long>(s.ends.size()) != y - y0) continue;
            try {
                packed.resize(rdo_packbits_pcl_max(s.bytes));
                const int n = rdo_packbits_pcl(packed.data(), row + s.first_byte, static_cast<int>(s.bytes));
                held += n + static_cast<std::int64_t>(sizeof(std::size_t));
                if (held > kTiffPrintStoreBytes) {
                    give_up();
                    return;
                }
                s.data.insert(s.data.end(), packed.begin(), packed.begin() + n);
                s.ends.push_back(s.data.size());
            } catch (...) {
                give_up();
                return;
            }
        }
    }
    void give_up() {
        clear();
        given_up = true;
    }
    // Row y of slice s unpacked into out (s->bytes bytes): false when the
    // row is not kept or its bytes do not unpack to the row.
    static bool take(const Slice* s, long y0, long y, unsigned char* out) {
        const std::size_t i = static_cast<std::size_t>(y - y0);
        if (y < y0 || i >= s->ends.size()) return false;
        std::size_t at = i == 0 ? 0 : s->ends[i - 1];
        const std::size_t end = s->ends[i];
        std::size_t o = 0;
        while (at < end) {
            const int c = static_cast<signed char>(s->data[at++]);
            if (c < 0) {
                const std::size_t n = static_cast<std::size_t>(1 - c);
                if (at >= end || n > s->bytes - o) return false;
                std::memset(out + o, s->data[at++], n);
                o += n;
            } else {
                const std::size_t n = static_cast<std::size_t>(c) + 1;
                if (n > end - at || n > s->bytes - o) return false;
                std::memcpy(out + o, s->data.data() + at, n);
                at += n;
                o += n;
            }
        }
        std::memset(out + o, 0, s->bytes - o);
        return true;
    }
};

int tiffprint_keep_rows(tiffprint_desc* d, long y0, long y1,
                        const std::vector<std::pair<long, long>>& slices) {
    if (!d) return -1;
    if (d->row_store) d->row_store->clear();
    if (slices.empty() || d->tiled || y1 <= y0) return 0;
    if (!d->row_store) d->row_store = new (std::nothrow) tiffprint_row_store;
    tiffprint_row_store* store = d->row_store;
    if (!store) return -1;
    store->y0 = y0;
    store->y1 = y1;
    const std::int64_t bpp = static_cast<std::int64_t>(d->bits) * d->samples;  // bits a pixel as stored
    try {
        for (const auto& [x0, x1] : slices) {
            if (x0 < 0 || x1 <= x0 || x1 > static_cast<long>(d->width)) continue;
            tiffprint_row_store::Slice s{};
            s.x0 = x0;
            s.x1 = x1;
            s.first_byte = static_cast<std::size_t>(x0 * bpp / 8);
            s.bytes = static_cast<std::size_t>((x1 * bpp + 7) / 8) - s.first_byte;
            s.first_col = static_cast<long>((x0 * bpp - static_cast<std::int64_t>(s.first_byte) * 8) / bpp);
            store->slices.push_back(std::move(s));
        }
    } catch (...) {
        store->clear();
        return -1;
    }
    return 0;
}

int tiffprint_guess_dpi(long n) {
    switch (n) {
        case 675:
            return 75;
        case 720:
        case 1260:
            return 90;
        case 1020:
            return 120;
        case 1350:
        case 1376:
            return 150;
        case 1440:
            return 180;
        case 2112:
            return 200;
        case 2440:
        case 2496:
        case 2811:
        case 4200:
        case 10440:
        case 10830:
            return 300;
        case 2976:
        case 4896:
            return 360;
        default:
            return 203;
    }
}

int tiffprint_colormap_depth(int count, const std::uint16_t* red, const std::uint16_t* green,
                             const std::uint16_t* blue) {
    for (int i = 0; i < count; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) return 16;
    return 8;
}

int tiffprint_read_tags(TIFF* tif, tiffprint_desc* d, int resolution_across, double* mm_per_pixel) {
    std::uint32_t w = 0, l = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, unit = RESUNIT_INCH, planar = PLANARCONFIG_CONTIG;
    float xr = 0, yr = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    // JPEG-compressed YCbCr: libtiff's JPEG codec hands the pixels over as RGB.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (has_photometric && photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1)
        photometric = PHOTOMETRIC_RGB;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    d->width = w;
    d->length = l;
    d->bits = std::max<std::uint16_t>(bits, 1);
    d->samples = std::max<std::uint16_t>(samples, 1);
    d->photometric = photometric;
    d->resolution_unit = unit;
    d->x_resolution = xr;
    d->y_resolution = yr;
    d->tiled = TIFFIsTiled(tif) ? 1 : 0;
    if (d->tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &d->tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &d->tile_length);
    }
    std::uint32_t subfile = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) d->page = (subfile & FILETYPE_PAGE) ? 1 : 0;

    // Layouts the band reader takes; every other one is refused by name.
    if (!tiff_compression_decoded(compression)) {
        log_report(300, "TIFF compressed with %s cannot be printed\n",
                   tiff_compression_name(compression).c_str());
        return -1;
    }
    if (planar != PLANARCONFIG_CONTIG) {
        log_report(300, "TIFF with separate planes (planar configuration %u) cannot be printed\n", planar);
        return -1;
    }
    if (w == 0 || l == 0) {
        log_report(300, "TIFF without image width or length cannot be printed\n");
        return -1;
    }
    if (d->tiled && (d->tile_width == 0 || d->tile_length == 0)) {
        log_report(300, "TIFF tiles of %u x %u pixels cannot be printed\n", d->tile_width, d->tile_length);
        return -1;
    }
    const int b = d->bits;
    const bool grey =
        has_photometric && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    const bool palette = has_photometric && photometric == PHOTOMETRIC_PALETTE;
    bool ok = false;
    if (d->samples == 1 && grey) ok = b == 1 || b == 2 || b == 4 || b == 8 || b == 16;
    if (d->samples == 1 && palette) ok = b == 1 || b == 2 || b == 4 || b == 8;
    if (d->samples == 3 && photometric == PHOTOMETRIC_RGB) ok = b == 8 || b == 16;
    if (d->samples == 4 && (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_SEPARATED))
        ok = b == 8 || b == 16;
    if (!ok) {
        log_report(
            300, "TIFF with %u bits per sample, %u samples per pixel and photometric %u cannot be printed\n",
            d->bits, d->samples, photometric);
        return -1;
    }

    // A row (or tile) the print would hold for decoding: within the bound.
    const std::int64_t scanline = TIFFScanlineSize64(tif);
    const std::int64_t held = d->tiled ? static_cast<std::int64_t>(TIFFTileSize64(tif)) : scanline;
    if (scanline <= 0 || held <= 0 || held > kTiffPrintRowBytes) {
        log_report(300,
                   "TIFF %s of %lld bytes (%u x %u pixels) cannot be printed: the print holds at most %lld\n",
                   d->tiled ? "tiles" : "rows", static_cast<long long>(held), w, l,
                   static_cast<long long>(kTiffPrintRowBytes));
        return -1;
    }

    // Resolution: a value below 1 or above 600 is replaced by the guess.
    const int guess = tiffprint_guess_dpi(static_cast<long>(scanline * 8 / d->bits / d->samples));
    if (d->x_resolution < 1 || d->x_resolution > 600) {
        d->x_resolution = static_cast<float>(guess);
        d->resolution_guessed = 1;
    }
    if (d->y_resolution < 1 || d->y_resolution > 600) {
        d->y_resolution = static_cast<float>(guess);
        d->resolution_guessed = 1;
    }
    if (unit == RESUNIT_NONE)
        *mm_per_pixel = 25.4 / (resolution_across > 0 ? resolution_across : 1);
    else if (unit == RESUNIT_CENTIMETER)
        *mm_per_pixel = 10.0 / d->x_resolution;
    else
        *mm_per_pixel = 25.4 / d->x_resolution;

    // Colour maps.
    const int entries = 1 << sample_bits(d);
    if (grey) {
        d->colour_map = static_cast<std::uint32_t*>(DARA_ALOC(sizeof(std::uint32_t) * entries));
        if (!d->colour_map) return -1;
        d->colour_map_entries = entries;
        for (int i = 0; i < entries; ++i) {
            const unsigned level = static_cast<unsigned>(i * 255 / (entries - 1));
            const unsigned g = photometric == PHOTOMETRIC_MINISWHITE ? 255 - level : level;
            d->colour_map[i] = rgb(g, g, g);
        }
    } else if (palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &bl) != 1 || !r || !g || !bl) {
            log_report(300, "TIFF palette image without a ColorMap cannot be printed\n");
            return -1;
        }
        d->colour_map = static_cast<std::uint32_t*>(DARA_ALOC(sizeof(std::uint32_t) * entries));
        if (!d->colour_map) return -1;
        d->colour_map_entries = entries;
        const bool wide = tiffprint_colormap_depth(entries, r, g, bl) == 16;
        for (int i = 0; i < entries; ++i) {
            const auto scale = [&](std::uint16_t v) {
                return wide ? static_cast<unsigned>(v * 255u / 65535u) : v;
            };
            d->colour_map[i] = rgb(scale(r[i]), scale(g[i]), scale(bl[i]));
        }
    }
    return 0;
}

TIFF* tiffprint_open(tiffprint_desc* d, const char* path, int resolution_across, double* mm_per_pixel) {
    std::memset(d, 0, sizeof *d);
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    // Not mapped: the print reads the file while its bands are drawn, and a
    // file cut short meanwhile must fail a read, not fault on a mapped page.
    TIFF* tif = TIFFOpenExt(path, "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return nullptr;
    if (tiffprint_read_tags(tif, d, resolution_across, mm_per_pixel) != 0) {
        tiffprint_close(tif, d);
        return nullptr;
    }
    if (d->tiled) d->kept_tiles = new (std::nothrow) tiffprint_kept_tiles;
    return tif;
}

void tiffprint_close(TIFF* tif, tiffprint_desc* d) {
    if (tif) TIFFClose(tif);
    if (d && d->colour_map) DARA_FREE(d->colour_map);
    if (d) d->colour_map_entries = 0;
    if (d) {
        delete d->kept_tiles;
        d->kept_tiles = nullptr;
        delete d->row_store;
        d->row_store = nullptr;
    }
}

bool tiffprint_gamma_neutral(const int gamma[3]) {
    return gamma[0] == 100 && (gamma[1] == 0 || gamma[1] == 100) && (gamma[2] == 0 || gamma[2] == 100);
}

namespace {
void fill_table(int percent, int table[256]) {
    const double g = percent / 100.0;
    int p = 0;
    for (int j = 0; j < 256; ++j) {
        int c = static_cast<int>(std::pow(j / 255.0, g) * 255.0 + 0.5);
        if (c > 255) c = 255;
        for (; p <= c; ++p) table[p] = j;
    }
    for (; p < 256; ++p) table[p] = 255;
}
}  // namespace

void tiffprint_gamma_tables(const int gamma[3], int tables[3][256]) {
    fill_table(gamma[0], tables[0]);
    for (int k = 1; k < 3; ++k) {
        if (gamma[k] == 0)
            std::memcpy(tables[k], tables[0], sizeof tables[0]);
        else
            fill_table(gamma[k], tables[k]);
    }
}

std::uint32_t tiffprint_adjust_pixel(std::uint32_t pixel, const int tables[3][256], double ink_limit,
                                     int include_black, double lightness) {
    double c[3] = {static_cast<double>(tables[0][pixel >> 24]),
                   static_cast<double>(tables[1][(pixel >> 16) & 255]),
                   static_cast<double>(tables[2][(pixel >> 8) & 255])};
    if (lightness > 0 && lightness != 1)
        for (double& v : c) v = std::min(255.0, std::round(v * lightness));
    if (ink_limit != 0) {
        const double u = 3 - c[0] / 255 - c[1] / 255 - c[2] / 255;
        if (ink_limit < u && u < (include_black ? 3.1 : 3.0))
            for (double& v : c) v = std::round(255 - (255 - v) * ink_limit / u);
    }
    return rgb(static_cast<unsigned>(c[0]), static_cast<unsigned>(c[1]), static_cast<unsigned>(c[2]));
}

void tiffprint_expand_rows(const unsigned char* samples, int bits, long first, long count,
                           const std::uint32_t* map, int entries, std::uint32_t* out) {
    if (bits < 1 || bits > 8 || !map || entries < 1) return;
    const unsigned mask = (1u << bits) - 1;
    for (long i = 0; i < count; ++i) {
        const long bit = (first + i) * bits;
        const unsigned v = (samples[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
        out[i] = map[std::min<long>(v, entries - 1)];
    }
}

std::uint32_t* tiffprint_read_band(TIFF* tif, const tiffprint_desc* d, long x0, long y0, long x1, long y1,
                                   int turn, const int gamma[3], const int tables[3][256], double lightness,
                                   int include_black, int* failure) {
    int no_failure = 0;
    int& why = failure ? *failure : no_failure;
    why = RDO_READ_FAILED;
    if (!tif || !d || x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > static_cast<long>(d->width) ||
        y1 > static_cast<long>(d->length))
        return nullptr;
    const std::int64_t cols = x1 - x0, rows = y1 - y0;
    if (cols > (INT64_MAX / 4) / rows) return nullptr;
    const std::int64_t bytes = cols * rows * 4;
    if (static_cast<std::uint64_t>(bytes) > SIZE_MAX) return nullptr;
    const int spp = d->samples, bps = d->bits;
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0) return nullptr;
    why = RDO_NO_MEMORY;
    auto* band = static_cast<std::uint32_t*>(DARA_ALOC(static_cast<std::size_t>(bytes)));
    if (!band) return nullptr;

    // One image row of the rectangle as pixels.
    std::vector<std::uint32_t> line;
    std::vector<unsigned char> narrow;  // 16-bit samples brought to 8
    try {
        line.resize(static_cast<std::size_t>(cols));
    } catch (...) {
        DARA_FREE(band);
        return nullptr;
    }
    const bool correct = !tiffprint_gamma_neutral(gamma);
    auto convert = [&](const unsigned char* src, long first_col, long n, std::uint32_t* out) {
        // src holds whole pixels from column first_col on (in the source's units).
        if (bps == 16) {
            const std::size_t k = static_cast<std::size_t>(n) * spp;
            narrow.resize(k);
            const auto* s16 =
                reinterpret_cast<const std::uint16_t*>(src) + static_cast<std::size_t>(first_col) * spp;
            for (std::size_t i = 0; i < k; ++i) narrow[i] = static_cast<unsigned char>(s16[i] / 257);
            src = narrow.data();
            first_col = 0;
        }
        if (spp == 1) {
            tiffprint_expand_rows(src, sample_bits(d), first_col, n, d->colour_map, d->colour_map_entries,
                                  out);
            return;
        }
        const unsigned char* p = src + static_cast<std::size_t>(first_col) * spp;
        for (long i = 0; i < n; ++i, p += spp) {
            if (spp == 3 || d->photometric == PHOTOMETRIC_RGB) {
                out[i] = rgb(p[0], p[1], p[2]);
            } else {
                const unsigned k = p[3];
                out[i] = rgb((255 - p[0]) * (255 - k) / 255, (255 - p[1]) * (255 - k) / 255,
                             (255 - p[2]) * (255 - k) / 255);
            }
        }
    };
    // Where pixel (c, r) of the rectangle goes in the band, turned by so many
    // quarter turns.
    const int quarters = ((turn % 4) + 4) % 4;
    auto at = [&](long r, long c) -> std::uint32_t& {
        switch (quarters) {
            case 1:
                return band[(cols - 1 - c) * rows + r];
            case 2:
                return band[(rows - 1 - r) * cols + (cols - 1 - c)];
            case 3:
                return band[c * rows + (rows - 1 - r)];
            default:
                return band[r * cols + c];
        }
    };
    // Places one rectangle row (corrected in place first): the turn is
    // chosen once a row, each pixel then goes to its place by a step.
    auto place = [&](long r, std::uint32_t* px) {
        if (correct)
            for (long c = 0; c < cols; ++c)
                px[c] = tiffprint_adjust_pixel(px[c], tables, 0, include_black, lightness);
        std::int64_t to = &at(r, 0) - band;
        const std::int64_t step = quarters == 1 ? -rows : quarters == 2 ? -1 : quarters == 3 ? rows : 1;
        for (long c = 0; c < cols; ++c, to += step) band[to] = px[c];
    };

    bool ok = true;
    if (!d->tiled) {
        // Rows are decoded forward, one at a time, libtiff keeping its place
        // in the strip between calls: a band that follows the last one goes
        // on where it ended, so each strip is decoded once for the bands it
        // serves, and only a band that goes back (a panel beside the last
        // one) decodes the strip of its first row again from that strip's
        // first row. (Most codecs cannot skip rows: the rows before are read
        // to advance.) Nothing larger than a row is decoded at once, however
        // long the strip.
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        const long per_strip = static_cast<long>(
            std::clamp<std::int64_t>(rows_per_strip, 1, static_cast<std::int64_t>(d->length)));
        const ZeroedBytes row(scanline);
        ok = row.data() != nullptr;
        if (ok) why = RDO_READ_FAILED;
        auto read_row = [&](long y) {
            const long first = y / per_strip * per_strip;
            long next = static_cast<long>(TIFFCurrentRow(tif));  // the row libtiff decodes next
            if (next > y || next < first) next = first;
            for (; next < y; ++next)
                if (TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(next), 0) < 0) return false;
            return TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        };
        // Rows kept for this rectangle's columns come from memory; rows
        // decoded here are kept for the pages across that follow.
        tiffprint_row_store* store = d->row_store;
        const tiffprint_row_store::Slice* mine = store ? store->find(x0, x1) : nullptr;
        std::vector<unsigned char> unpacked;
        if (mine) {
            try {
                unpacked.resize(mine->bytes);
            } catch (...) {
                mine = nullptr;
            }
        }
        for (long y = y0; ok && y < y1; ++y) {
            if (mine && tiffprint_row_store::take(mine, store->y0, y, unpacked.data())) {
                convert(unpacked.data(), mine->first_col + (x0 - mine->x0), cols, line.data());
                place(y - y0, line.data());
                continue;
            }
            if (!read_row(y)) {
                ok = false;
                break;
            }
            if (store) store->keep(y, row.data());
            convert(row.data(), x0, cols, line.data());
            place(y - y0, line.data());
        }
    } else {
        const tmsize_t tile_bytes = TIFFTileSize(tif);
        const tmsize_t tile_row = TIFFTileRowSize(tif);
        const ZeroedBytes tile(tile_bytes > 0 && tile_row > 0 ? tile_bytes : 0);
        ok = tile.data() != nullptr;
        if (ok || tile_bytes <= 0 || tile_row <= 0) why = RDO_READ_FAILED;
        const long tw = d->tile_width, tl = d->tile_length;
        // The tiles of a tile row that goes on below the band are kept for
        // the next band, so a tile longer than a band is decoded once.
        tiffprint_kept_tiles* kept = d->kept_tiles;
        if (kept && kept->top != y0 / tl * tl) kept->clear();
        std::vector<std::uint32_t> part;
        for (long ty = y0 / tl * tl; ok && ty < y1; ty += tl)
            for (long tx = x0 / tw * tw; ok && tx < x1; tx += tw) {
                const unsigned char* pixels = kept ? kept->find(ty, tx) : nullptr;
                if (!pixels) {
                    // A tile the next band needs is decoded straight into its kept place.
                    unsigned char* into = kept && ty + tl > y1 && y1 < static_cast<long>(d->length)
                                              ? kept->make(ty, tx, static_cast<std::size_t>(tile_bytes))
                                              : nullptr;
                    if (!into) into = tile.data();
                    if (TIFFReadTile(tif, into, static_cast<std::uint32_t>(tx),
                                     static_cast<std::uint32_t>(ty), 0, 0) < 0) {
                        ok = false;
                        break;
                    }
                    pixels = into;
                }
                const long cx0 = std::max(tx, x0), cx1 = std::min(tx + tw, x1);
                const long cy0 = std::max(ty, y0), cy1 = std::min(ty + tl, y1);
                part.resize(static_cast<std::size_t>(cx1 - cx0));
                for (long y = cy0; y < cy1; ++y) {
                    convert(pixels + static_cast<std::size_t>(y - ty) * tile_row, cx0 - tx, cx1 - cx0,
                            part.data());
                    for (long c = cx0; c < cx1; ++c) {
                        std::uint32_t v = part[static_cast<std::size_t>(c - cx0)];
                        if (correct) v = tiffprint_adjust_pixel(v, tables, 0, include_black, lightness);
                        at(y - y0, c - x0) = v;
                    }
                }
            }
    }
    if (!ok) {
        // A tile whose read failed is not kept.
        if (d->kept_tiles) d->kept_tiles->clear();
        DARA_FREE(band);
        return nullptr;
    }
    return band;
}
