// Raster images on the screen device's 300 dpi letter page: a 4,000 x 3,000
// colour image as one CELL ARRAY and in 256 x 256 PNG tiles, and a 300 dpi
// A4 bilevel scan (2,480 x 3,508) in 512 x 512 CCITT Group 4 tiles. The
// metafiles are written in memory when the benchmark starts.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_front.h"
#include "bench/bench_pipeline.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A binary metafile written element by element (16-bit integers, VDC and
// indexes; long-form headers in partitions of at most 32,766 bytes).
class Writer {
public:
    // High byte first. Parameters gather in cur_ until element() writes them out behind a header,
    // since the header needs their total size. Bits above the low 16 are dropped, so values must
    // fit.
    Writer& i16(int v) {
        cur_.push_back(static_cast<std::uint8_t>(v >> 8));
        cur_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Writer& u8(unsigned v) {
        cur_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The signed whole part goes first, then the fraction as an unsigned 16-bit value: 1.0 gives
    // 0x0001 0x0000, and -0.5 gives 0xFFFF 0x8000, that is -1 + 0.5.
    Writer& fixed(double v) {  // 16.16 fixed point
        const auto whole = static_cast<std::int32_t>(v * 65536.0);
        i16(whole >> 16);
        return i16(whole & 0xFFFF);
    }
    Writer& bytes(const Bytes& b) {
        cur_.insert(cur_.end(), b.begin(), b.end());
        return *this;
    }
    // The length takes a single byte, so this suits short strings; 256 characters would be
    // announced as 0.
    Writer& str(const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        cur_.insert(cur_.end(), s.begin(), s.end());
        return *this;
    }
    // Ends the element of class `cls` and id `id` whose parameters were just added.
    Writer& element(int cls, int id) {
        // Class in the top four bits, id in the next seven, length in the low five. BEGIN METAFILE
        // with "raster" has 7 parameter bytes, so its header is 1 << 5 | 7 = 0x0027.
        const unsigned head = static_cast<unsigned>(cls << 12 | id << 5);
        // A length field of 31 marks the long form, which leaves 30 as the largest short length.
        if (cur_.size() <= 30) {
            put16(head | static_cast<unsigned>(cur_.size()));
            out_.insert(out_.end(), cur_.begin(), cur_.end());
            if (cur_.size() & 1) out_.push_back(0);
        } else {
            put16(head | 31);
            std::size_t at = 0;
            do {
                const std::size_t n = std::min<std::size_t>(32766, cur_.size() - at);
                // The top bit says that another partition follows; the lower 15 hold the size. The
                // 36,000,020 bytes of the cell array take 1,099 partitions, the last one of 22,952
                // bytes.
                put16(static_cast<unsigned>(n) | (at + n < cur_.size() ? 0x8000u : 0));
                out_.insert(out_.end(), cur_.begin() + at, cur_.begin() + at + n);
                at += n;
            } while (at < cur_.size());
            // Elements start on even offsets. The pad byte is not counted in the length, and as
            // full partitions are even, it can be needed just after the last one.
            if (cur_.size() & 1) out_.push_back(0);
        }
        cur_.clear();
        return *this;
    }
    const Bytes& data() const { return out_; }

private:
    void put16(unsigned v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes cur_, out_;
};

// Leaves the picture body open, so the caller adds its image elements and then calls tail(). The
// extent runs from (0,0) to (w,h) with y upwards, which is why the images below are anchored at y
// = h.
Writer head(int w, int h, int colour_mode) {
    Writer m;
    m.str("raster").element(0, 1);                // BEGIN METAFILE
    m.i16(4).element(1, 1);                       // METAFILE VERSION
    m.str("p").element(0, 3);                     // BEGIN PICTURE
    m.i16(colour_mode).element(2, 2);             // COLOUR SELECTION MODE
    m.i16(0).i16(0).i16(w).i16(h).element(2, 6);  // VDC EXTENT
    m.element(0, 4);                              // BEGIN PICTURE BODY
    return m;
}
void tail(Writer& m) {
    m.element(0, 5).element(0, 2);  // END PICTURE, END METAFILE
}

constexpr int kWidth = 4000, kHeight = 3000, kTile = 256;

// A smooth colour image with some texture, as a photograph compresses.
void pixel(int x, int y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
    p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
    // Blocks of 8 x 8 pixels share one value, which gives the two smooth gradients some hard
    // edges.
    p[2] = static_cast<std::uint8_t>(((x / 8) ^ (y / 8)) & 0xFF);
}

void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// There is nothing to flush in a vector, but a function is still passed: given null, libpng would
// use its default, which treats the io pointer as a FILE.
void png_no_flush(png_structp) {}

Bytes encode_png(const Bytes& rgb, int w, int h) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the caller then gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t(y) * w * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// TILE parameters of a PNG: the chunks before the image data as structured
// data members, the rest as the cells.
void png_tile(Writer& m, const Bytes& png) {
    Bytes record, cells;
    // Skips the 8-byte PNG signature, which is not copied into the tile.
    std::size_t at = 8;
    bool image = false;
    while (at + 12 <= png.size()) {
        // A chunk is its data plus 12 bytes: length, type and CRC, 4 each. IHDR has 13 data bytes,
        // so whole is 25.
        const std::size_t whole = 12 + be32(&png[at]);
        // The flag stays set after the first IDAT, so later chunks, IEND included, also go to the
        // cells.
        if (!image && std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) image = true;
        Bytes& to = image ? cells : record;
        if (!image) {
            record.push_back(0), record.push_back(18);
            record.push_back(static_cast<std::uint8_t>(whole >> 8)),
                record.push_back(static_cast<std::uint8_t>(whole));
        }
        to.insert(to.end(), png.begin() + at, png.begin() + at + whole);
        // Keeps the next member on an even offset. For IHDR the record becomes 4 + 25 + 1 = 30
        // bytes; its size is written below in one byte, so it must stay under 256.
        if (!image && (whole & 1)) record.push_back(0);
        at += whole;
    }
    m.i16(9).i16(0).i16(0).u8(static_cast<unsigned>(record.size())).bytes(record).bytes(cells).element(4, 29);
}

Bytes cell_array_file() {
    Writer m = head(kWidth, kHeight, 1);
    // P is the top left corner, Q the bottom right and R the top right. Rows therefore run left to
    // right from the top down, matching the order in which pixel() fills the cells.
    m.i16(0).i16(kHeight).i16(kWidth).i16(0).i16(kWidth).i16(kHeight);  // P, Q, R
    m.i16(kWidth).i16(kHeight).i16(8).i16(1);                           // nx, ny, precision, packed
    Bytes cells(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) pixel(x, y, &cells[(std::size_t(y) * kWidth + x) * 3]);
    m.bytes(cells).element(4, 9);
    tail(m);
    return m.data();
}

Bytes png_tiles_file() {
    // Rounds up: 16 across and 12 down, 192 tiles covering 4,096 x 3,072 cells.
    const int across = (kWidth + kTile - 1) / kTile, down = (kHeight + kTile - 1) / kTile;
    Writer m = head(kWidth, kHeight, 1);
    m.i16(0).i16(kHeight).i16(0).i16(1).i16(across).i16(down).i16(kTile).i16(kTile);
    // The last pair is the true image size, which is smaller than the area the padded tiles cover.
    m.fixed(1).fixed(1).i16(0).i16(0).i16(kWidth).i16(kHeight).element(0, 19);
    // One buffer serves all tiles, so cells beyond the image must be set to black below; otherwise
    // the previous tile's pixels would show there.
    Bytes rgb(std::size_t(kTile) * kTile * 3);
    for (int j = 0; j < down; j++)
        for (int i = 0; i < across; i++) {
            for (int y = 0; y < kTile; y++)
                for (int x = 0; x < kTile; x++) {
                    std::uint8_t* p = &rgb[(std::size_t(y) * kTile + x) * 3];
                    const int ix = i * kTile + x, iy = j * kTile + y;
                    if (ix < kWidth && iy < kHeight)
                        pixel(ix, iy, p);
                    else
                        p[0] = p[1] = p[2] = 0;
                }
            png_tile(m, encode_png(rgb, kTile, kTile));
        }
    m.element(0, 20);
    tail(m);
    return m.data();
}

// A 300 dpi A4 page of text-like strokes, in 512 x 512 Group 4 tiles.
Bytes fax_tiles_file() {
    constexpr int w = 2480, h = 3508, tile = 512;
    // Gives 5 x 7 = 35 tiles, covering 2,560 x 3,584 cells.
    const int across = (w + tile - 1) / tile, down = (h + tile - 1) / tile;
    // The fixed seed draws the same page in each run, which keeps timings comparable.
    std::mt19937 random(7);
    std::vector<std::uint8_t> page(std::size_t(w) * h, 0);
    for (int line = 150; line + 40 < h - 150; line += 60)
        for (int x = 150; x < w - 150; x += 14 + static_cast<int>(random() % 10)) {
            const int sw = 2 + random() % 8, sh = 10 + random() % 30;
            for (int y = line; y < line + sh; y++)
                for (int k = x; k < std::min(w, x + sw); k++) page[std::size_t(y) * w + k] = 1;
        }
    Writer m = head(w, h, 0);
    m.i16(0).i16(h).i16(0).i16(1).i16(across).i16(down).i16(tile).i16(tile);
    m.fixed(1).fixed(1).i16(0).i16(0).i16(w).i16(h).element(0, 19);
    std::string scratch = (std::filesystem::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
    // mkstemp replaces the X's in scratch with the name of the file it made. The descriptor is
    // closed because libtiff opens the file by name.
    const int fd = mkstemp(scratch.data());
    if (fd < 0) return {};
    close(fd);
    std::vector<std::uint8_t> row(tile / 8);
    for (int j = 0; j < down; j++)
        for (int i = 0; i < across; i++) {
            TIFF* t = TIFFOpen(scratch.c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, tile);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, tile);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            // One strip holds the whole tile, so strip 0 read back below is the complete Group 4
            // data.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, tile);
            for (int y = 0; y < tile; y++) {
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < tile; x++) {
                    const int ix = i * tile + x, iy = j * tile + y;
                    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Cells
                    // outside the page stay 0, which is white under MINISWHITE.
                    if (ix < w && iy < h && page[std::size_t(iy) * w + ix]) row[x / 8] |= 0x80 >> (x % 8);
                }
                TIFFWriteScanline(t, row.data(), y, 0);
            }
            // Closing writes out the strip and the directory, so it must come before the file is
            // reopened.
            TIFFClose(t);
            t = TIFFOpen(scratch.c_str(), "r");
            Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
            // The raw read returns the compressed bytes undecoded, ready to be used as the tile's
            // cells.
            TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
            TIFFClose(t);
            m.i16(2).i16(0).u8(0).u8(1).u8(0).bytes(strip).element(4, 28);
        }
    std::filesystem::remove(scratch);
    m.element(0, 20);
    tail(m);
    return m.data();
}

void draw(benchmark::State& state, const Bytes& file) {
    ScreenPage* page = bench_screen_page_open();
    // The input is empty when fax_tiles_file() could not create its scratch file.
    if (!page || file.empty()) {
        state.SkipWithError("no page context or no input");
        return;
    }
    FrontResult r{};
    long pages = 0;
    for (auto _ : state) {
        bench_memory_source(file.data(), file.size(), 1 << 16);
        dataSource source = bench_data_source();
        r = bench_front_screen(page, &source);
        pages += r.pages;
    }
    bench_screen_page_close(page);
    // The status checked is that of the last iteration, while pages adds up over all of them.
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_RasterCellArray(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count. The
    // static builds the file on the first call, outside the timed loop, and reuses it afterwards.
    static const Bytes file = cell_array_file();
    state.SetLabel("4000 x 3000, one CELL ARRAY");
    draw(state, file);
}
void BM_RasterPngTiles(benchmark::State& state) {
    static const Bytes file = png_tiles_file();
    state.SetLabel("4000 x 3000, 256 x 256 PNG tiles");
    draw(state, file);
}
void BM_RasterFaxTiles(benchmark::State& state) {
    static const Bytes file = fax_tiles_file();
    state.SetLabel("A4 at 300 dpi, 512 x 512 G4 tiles");
    draw(state, file);
}

}  // namespace

BENCHMARK(BM_RasterCellArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterPngTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterFaxTiles)->Unit(benchmark::kMillisecond);
