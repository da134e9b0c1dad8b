// Tiled metafiles made from the corpus TIFFs, rendered by the render tool's
// run and compared with the TIFF as libtiff decodes it: colour tiles as PNG
// (one row filter per tile), JPEG, uncompressed and run-length cells, and
// the 1-bit image as CCITT fax tiles from tiffcp (or libtiff's own encoder).
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/testing/cgm_builder.h"
#include "interpreter/testing/tile_codecs.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"
#include "tools/render_core.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_tile_render {

namespace {

const std::string kTiffs = std::string(LUMBREL_CORPUS_DIR) + "/tiff/libtiff/";

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;  // 0x00RRGGBB, top row first
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

// The TIFF as libtiff decodes it.
Picture read_tiff(const std::string& file) {
    Picture p;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return p;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> abgr(std::size_t(w) * h);
    if (TIFFReadRGBAImageOriented(t, w, h, abgr.data(), ORIENTATION_TOPLEFT, 0)) {
        p.w = static_cast<int>(w), p.h = static_cast<int>(h);
        for (std::uint32_t v : abgr) p.px.push_back(TIFFGetR(v) << 16 | TIFFGetG(v) << 8 | TIFFGetB(v));
    }
    TIFFClose(t);
    return p;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A version-4 metafile of one picture whose VDC extent is the image, in the given colour mode.
CgmBuilder picture_head(int w, int h, int colour_mode) {
    CgmBuilder b;
    b.begin_metafile("tiles");
    b.element(1, 1, CgmParams().i16(4));  // METAFILE VERSION
    b.begin_picture("tiles");
    b.element(2, 2, CgmParams().i16(colour_mode));             // COLOUR SELECTION MODE
    b.element(2, 6, CgmParams().i16(0).i16(0).i16(w).i16(h));  // VDC EXTENT
    b.begin_picture_body();
    return b;
}

// Renders the metafile at kScale pixels a VDC unit (a cell), so that no cell
// is shrunk into another.
Picture render(const CgmBuilder& b, const TestDir& dir, int w, int h) {
    const std::string file = dir.file("tiles.cgm");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()),
               static_cast<std::streamsize>(b.bytes().size()));
    render_options opt;
    opt.quiet = true;
    opt.pattern = dir.file("page-%d.png");
    opt.width = w, opt.height = h;
    std::vector<render_page> pages;
    std::string error;
    Picture p;
    EXPECT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
    if (pages.size() != 1) return p;
    EXPECT_NE(gdi_read_png(pages[0].file.c_str(), &p.px, &p.w, &p.h), 0);
    return p;
}

constexpr int kScale = 3;

// Cells whose rendered pixels (the centre pixel of each cell's kScale x kScale
// square) differ from the image's pixels by more than `tolerance` in a channel.
long differing(const Picture& got, const Picture& image, int tolerance) {
    if (got.w != image.w * kScale || got.h != image.h * kScale) return -1;
    long n = 0;
    for (int y = 0; y < image.h; y++)
        for (int x = 0; x < image.w; x++) {
            const std::uint32_t a = got.at(x * kScale + kScale / 2, y * kScale + kScale / 2),
                                b = image.at(x, y);
            for (int s : {16, 8, 0})
                if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > tolerance) {
                    n++;
                    break;
                }
        }
    return n;
}

constexpr int kCells = 100;  // cells per tile side

// The RGB cells of tile (i, j), zero beyond the image.
Bytes tile_rgb(const Picture& img, int i, int j) {
    Bytes out(kCells * kCells * 3, 0);
    for (int y = 0; y < kCells; y++)
        for (int x = 0; x < kCells; x++) {
            const int ix = i * kCells + x, iy = j * kCells + y;
            if (ix >= img.w || iy >= img.h) continue;
            const std::uint32_t c = img.at(ix, iy);
            std::uint8_t* p = &out[(y * kCells + x) * 3];
            p[0] = c >> 16 & 0xFF, p[1] = c >> 8 & 0xFF, p[2] = c & 0xFF;
        }
    return out;
}

// Run-length cells: per run a 16-bit count (two 8-bit pieces) and the three components.
Bytes runs_of(const Bytes& rgb) {
    Bytes out;
    const std::size_t cells = rgb.size() / 3;
    for (std::size_t i = 0; i < cells;) {
        std::size_t n = 1;
        while (i + n < cells && n < 32767 && std::equal(&rgb[i * 3], &rgb[i * 3 + 3], &rgb[(i + n) * 3])) n++;
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), &rgb[i * 3], &rgb[i * 3 + 3]);
        i += n;
    }
    return out;
}

TEST(TileRender, ColourTilesMatchTheTiff) {
    const Picture tiff = read_tiff(kTiffs + "rgb-3c-8b.tiff");
    if (tiff.w == 0) GTEST_SKIP() << "missing the corpus file " << kTiffs << "rgb-3c-8b.tiff";
    ASSERT_EQ(tiff.w, 157);
    ASSERT_EQ(tiff.h, 151);
    const int png_filters[4] = {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    struct Case {
        const char* name;
        int type;
        int tolerance;
        std::function<CgmParams(const Bytes&, int)> tile;  // cells, tile number
    } cases[] = {
        {"PNG", 9, 0,
         [&](const Bytes& rgb, int n) {
             const PngTile t =
                 tile_png_split(tile_png(kCells, kCells, PNG_COLOR_TYPE_RGB, 8, rgb, png_filters[n]));
             return colour_tile(9, 0, 0, t.record, t.cells);
         }},
        {"JPEG", 7, 48,
         [](const Bytes& rgb, int) { return colour_tile(7, 0, 0, {}, tile_jpeg(kCells, kCells, rgb)); }},
        {"uncompressed", 5, 0, [](const Bytes& rgb, int) { return colour_tile(5, 0, 8, {}, rgb); }},
        {"run-length", 6, 0,
         [](const Bytes& rgb, int) {
             CgmParams record;
             record.i16(6).i16(1).i16(16);  // the run count precision
             return colour_tile(6, 0, 8, record.data(), runs_of(rgb));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        CgmBuilder b = picture_head(tiff.w, tiff.h, 1);
        // From the top left corner along +x, lines downwards (270 degrees from the path).
        b.element(0, 19, tile_array(0, tiff.h, 0, 1, 2, 2, kCells, kCells, 1, 1, 0, 0, tiff.w, tiff.h));
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 2; i++) b.element(4, 29, c.tile(tile_rgb(tiff, i, j), j * 2 + i));
        b.element(0, 20);
        b.end_picture().end_metafile();
        const Picture got = render(b, dir, tiff.w * kScale, tiff.h * kScale);
        const long n = differing(got, tiff, c.tolerance);
        if (c.type != 7) {
            EXPECT_EQ(n, 0) << n << " cells differ";
        } else {
            // Lossy: at most 0.5% of the cells off by more than 48 levels, a fifth by more than 16 (chroma is
            // subsampled).
            EXPECT_GE(n, 0);
            EXPECT_LE(n, static_cast<long>(tiff.px.size() / 200)) << n << " cells differ";
            const long m = differing(got, tiff, 16);
            EXPECT_LE(m, static_cast<long>(tiff.px.size() / 5)) << m << " cells differ";
        }
    }
}

TEST(TileRender, FaxTilesEqualTheTiffBitForBit) {
    const std::string source = kTiffs + "miniswhite-1c-1b.tiff";
    const Picture tiff = read_tiff(source);
    if (tiff.w == 0) GTEST_SKIP() << "missing the corpus file " << source;
    const bool tiffcp = have("tiffcp");
    if (!tiffcp)
        std::fprintf(stderr, "tiffcp is missing (libtiff-tools): libtiff's own encoder makes the strips\n");
    // The image's bits, 1 for black (min-is-white), for the fallback encoder.
    const int row_bytes = (tiff.w + 7) / 8;
    Bytes bits(std::size_t(row_bytes) * tiff.h, 0);
    for (int y = 0; y < tiff.h; y++)
        for (int x = 0; x < tiff.w; x++)
            if (tiff.at(x, y) == 0) bits[y * row_bytes + x / 8] |= 0x80 >> (x % 8);
    struct Case {
        int type;
        const char* option;
        int compression;
        std::uint32_t t4;
    } cases[] = {{2, "g4", COMPRESSION_CCITTFAX4, 0},
                 {3, "g3:1d:fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
                 {4, "g3:2d:fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TestDir dir;
        Bytes strip;
        if (tiffcp) {
            const std::string out = dir.file("fax.tif");
            const std::string command = "tiffcp -c " + std::string(c.option) + " -r " +
                                        std::to_string(tiff.h) + " '" + source + "' '" + out + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            TIFF* t = TIFFOpen(out.c_str(), "r");
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(TIFFNumberOfStrips(t), 1u);
            strip.resize(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
            ASSERT_EQ(TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
                      static_cast<tmsize_t>(strip.size()));
            TIFFClose(t);
        } else {
            strip = tile_fax(tiff.w, tiff.h, bits, c.compression, c.t4, dir.file("fax.tif"));
        }
        ASSERT_FALSE(strip.empty());
        CgmBuilder b = picture_head(tiff.w, tiff.h, 0);
        b.element(0, 19, tile_array(0, tiff.h, 0, 1, 1, 1, tiff.w, tiff.h, 1, 1, 0, 0, tiff.w, tiff.h));
        b.element(4, 28, bitonal_tile(c.type, 0, 0, 1, {}, strip));  // white background, black foreground
        b.element(0, 20);
        b.end_picture().end_metafile();
        const Picture got = render(b, dir, tiff.w * kScale, tiff.h * kScale);
        EXPECT_EQ(differing(got, tiff, 0), 0);
    }
}

// A tile array written to PDF and SVG, read back by pdftoppm and rsvg-convert: readers smooth each
// tile's edges, and where two tiles met the page showed through (a light grid across a tiled scan,
// at every scale where the tiles' edges fall between pixels). Each tile now covers its edges with
// the last row and column of the tiles above it and before it.
TEST(TileRender, TilesOnVectorPagesMeetWithoutASeam) {
    // A page of 97 pixels for 36 cells, read back zoomed in to 512: the tiles' edges fall between pixels.
    constexpr int kSide = 12, kTiles = 3, kPage = 97, kRead = 512;
    constexpr std::uint8_t kDark = 40;
    CgmBuilder b = picture_head(kSide * kTiles, kSide * kTiles, 1);
    b.element(0, 19,
              tile_array(0, kSide * kTiles, 0, 1, kTiles, kTiles, kSide, kSide, 1, 1, 0, 0, kSide * kTiles,
                         kSide * kTiles));
    // Two near shades, so that no tile is of one colour (a fill).
    Bytes cells;
    for (int i = 0; i < kSide * kSide * 3; i++)
        cells.push_back(static_cast<std::uint8_t>(kDark + i / 3 % 2 * 4));
    for (int t = 0; t < kTiles * kTiles; t++) b.element(4, 29, colour_tile(5, 0, 8, {}, cells));
    b.element(0, 20);
    b.end_picture().end_metafile();
    TestDir dir;
    const std::string file = dir.file("tiles.cgm");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()),
               static_cast<std::streamsize>(b.bytes().size()));
    for (const auto& [ext, kind] : {std::pair{"pdf", GDI_VECTOR_PDF}, std::pair{"svg", GDI_VECTOR_SVG}}) {
        SCOPED_TRACE(ext);
        const char* reader = vector_readback::reader_of(ext);
        if (!vector_readback::have(reader)) {
            std::fprintf(stderr, "%s is not installed: the %s page is not read back\n", reader, ext);
            continue;
        }
        render_options opt;
        opt.quiet = true;
        opt.vector = kind;
        opt.width = opt.height = kPage;
        opt.pattern = dir.file(std::string("tiles.") + ext);
        std::vector<render_page> pages;
        std::string error;
        ASSERT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
        ASSERT_EQ(pages.size(), 1u);
        const std::string back = dir.file("back.png");
        ASSERT_TRUE(vector_readback::read_back(pages[0].file, ext, 1, kRead, kRead, back));
        Picture got;
        ASSERT_NE(gdi_read_png(back.c_str(), &got.px, &got.w, &got.h), 0);
        ASSERT_EQ(got.w, kRead);
        ASSERT_EQ(got.h, kRead);
        // Inside the picture's own edges (two page pixels in from the page's) every pixel is the
        // tiles' colour.
        constexpr int kIn = 2 * kRead / kPage + 1;
        int light = 0;
        for (int y = kIn; y < kRead - kIn; y++)
            for (int x = kIn; x < kRead - kIn; x++)
                for (int s : {16, 8, 0})
                    if (std::abs(int(got.at(x, y) >> s & 0xFF) - kDark) > 12) {
                        light++;
                        break;
                    }
        EXPECT_EQ(light, 0);
    }
}

}  // namespace

}  // namespace test_tile_render
