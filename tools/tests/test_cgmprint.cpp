// cgmprint as a user runs it: image files read back by libpng and Debian's
// readers, PNM pages of a paneled gnuplot plot, and failures told with exit 1.
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printing/rdo/raslib.h"
#include "printing/tiffprint/tests/tiff_fixtures.h"
#include "tests/support/tmpdir.h"

namespace {

const std::string kCorpus = LUMBREL_CORPUS_DIR;

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a command; its exit status and output (both streams).
int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string cgmprint(const std::string& args, std::string* out = nullptr, int* rc = nullptr) {
    std::string text;
    int status = run(std::string(LUMBREL_CGMPRINT) + " " + args, &text);
    if (rc) *rc = status;
    if (out) *out = text;
    return text;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// RGB pixels of a PNG (palette expanded) or a PNM (P4, P5, P6) file.
struct Rgb {
    int w = 0, h = 0;
    std::vector<unsigned char> px;  // w x h x 3
    std::vector<png_color> palette;
    const unsigned char* at(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

bool read_png(const std::string& path, Rgb* img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_colorp pal;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n)) img->palette.assign(pal, pal + n);
    png_set_expand(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    img->w = static_cast<int>(png_get_image_width(png, info));
    img->h = static_cast<int>(png_get_image_height(png, info));
    img->px.assign(static_cast<std::size_t>(img->w) * img->h * 3, 0);
    for (int y = 0; y < img->h; y++)
        png_read_row(png, &img->px[static_cast<std::size_t>(y) * img->w * 3], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

bool read_pnm(const std::string& path, Rgb* img) {
    std::string s = slurp(path);
    std::istringstream in(s);
    std::string magic;
    int maxval = 1;
    in >> magic >> img->w >> img->h;
    if (magic != "P4") in >> maxval;
    in.get();
    if (!in || img->w <= 0 || img->h <= 0) return false;
    std::size_t at = static_cast<std::size_t>(in.tellg());
    img->px.assign(static_cast<std::size_t>(img->w) * img->h * 3, 0);
    for (int y = 0; y < img->h; y++)
        for (int x = 0; x < img->w; x++) {
            unsigned char* p = &img->px[(static_cast<std::size_t>(y) * img->w + x) * 3];
            if (magic == "P4") {
                std::size_t i = at + static_cast<std::size_t>(y) * ((img->w + 7) / 8) + x / 8;
                if (i >= s.size()) return false;
                p[0] = p[1] = p[2] = ((static_cast<unsigned char>(s[i]) >> (7 - x % 8)) & 1) ? 0 : 255;
            } else if (magic == "P5") {
                std::size_t i = at + static_cast<std::size_t>(y) * img->w + x;
                if (i >= s.size()) return false;
                p[0] = p[1] = p[2] = static_cast<unsigned char>(s[i]);
            } else if (magic == "P6") {
                std::size_t i = at + (static_cast<std::size_t>(y) * img->w + x) * 3;
                if (i + 2 >= s.size()) return false;
                p[0] = s[i], p[1] = s[i + 1], p[2] = s[i + 2];
            } else {
                return false;
            }
        }
    return true;
}

// An 8-bit RGB or 1-bit (min-is-white) TIFF read with libtiff, with its
// strip layout and compression.
struct TiffRead {
    Rgb img;
    std::uint32_t rows_per_strip = 0, strips = 0;
    std::uint16_t compression = 0;
};

bool read_tiff(const std::string& path, TiffRead* t) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t->rows_per_strip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t->compression);
    t->strips = TIFFNumberOfStrips(tif);
    const bool rgb = bits == 8 && samples == 3 && photometric == PHOTOMETRIC_RGB;
    const bool bilevel = bits == 1 && samples == 1 && photometric == PHOTOMETRIC_MINISWHITE;
    // 16 and 256 colours: indexes into the colour map (16-bit entries).
    std::uint16_t *map_r = nullptr, *map_g = nullptr, *map_b = nullptr;
    const bool indexed = (bits == 4 || bits == 8) && samples == 1 && photometric == PHOTOMETRIC_PALETTE &&
                         TIFFGetField(tif, TIFFTAG_COLORMAP, &map_r, &map_g, &map_b) == 1;
    bool ok = (rgb || bilevel || indexed) && w > 0 && h > 0;
    if (ok) {
        t->img.w = static_cast<int>(w), t->img.h = static_cast<int>(h);
        t->img.px.assign(static_cast<std::size_t>(w) * h * 3, 0);
        std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (std::uint32_t y = 0; y < h && ok; y++) {
            ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
            for (std::uint32_t x = 0; x < w && ok; x++) {
                unsigned char* p = &t->img.px[(static_cast<std::size_t>(y) * w + x) * 3];
                if (rgb) {
                    p[0] = line[x * 3], p[1] = line[x * 3 + 1], p[2] = line[x * 3 + 2];
                } else if (indexed) {
                    const int k = bits == 8 ? line[x] : (line[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
                    p[0] = static_cast<unsigned char>(map_r[k] >> 8);
                    p[1] = static_cast<unsigned char>(map_g[k] >> 8);
                    p[2] = static_cast<unsigned char>(map_b[k] >> 8);
                } else
                    p[0] = p[1] = p[2] = (line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

// Pixels that differ by more than `tolerance` in any channel.
long differing(const Rgb& a, const Rgb& b, int tolerance = 8) {
    if (a.w != b.w || a.h != b.h) return -1;
    long n = 0;
    for (std::size_t i = 0; i < a.px.size(); i += 3)
        for (int c = 0; c < 3; c++)
            if (std::abs(a.px[i + c] - b.px[i + c]) > tolerance) {
                n++;
                break;
            }
    return n;
}

class CgmPrint : public ::testing::Test {
protected:
    TestDir dir;
    // The corpus's drawing where the corpus is, else a bundled sample: the
    // print paths need a drawing, not that one.
    std::string techdraw = std::filesystem::exists(kCorpus + "/grexchange/techdraw.cgm")
                               ? kCorpus + "/grexchange/techdraw.cgm"
                               : std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";
};

TEST_F(CgmPrint, PngAndPnmOfTheSamePage) {
    if (!std::filesystem::exists(techdraw)) GTEST_SKIP() << "missing " << techdraw;
    int rc;
    std::string out;
    cgmprint(techdraw + " --format png --dpi 100 -o " + dir.file("td.png"), &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    cgmprint(techdraw + " --driver pnm --dpi 100 -o " + dir.file("td.ppm"), &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    Rgb png, pnm;
    ASSERT_TRUE(read_png(dir.file("td.png"), &png));
    ASSERT_TRUE(read_pnm(dir.file("td.ppm"), &pnm));
    EXPECT_EQ(differing(png, pnm, 0), 0);
    long dark = 0;
    for (std::size_t i = 0; i < png.px.size(); i += 3) dark += png.px[i] < 128 ? 1 : 0;
    EXPECT_GT(dark, 100);
    if (have("pngcheck")) {
        EXPECT_EQ(run("pngcheck -v " + dir.file("td.png"), &out), 0) << out;
        EXPECT_NE(out.find("3937x3937 pixels/meter"), std::string::npos) << out;
    }
    if (have("pamfile")) {
        EXPECT_EQ(run("pamfile " + dir.file("td.ppm"), &out), 0) << out;
    }
}

// The print's rows run along the picture's x; the screen's columns do. The
// share of screen pixels with no pixel of the print within one pixel of their
// place that matches them within a small tolerance, in the best of the four
// ways the print can lie on the screen picture.
double best_mismatch(const Rgb& print, const Rgb& screen) {
    if (print.w != screen.h || print.h != screen.w) return 1.0;
    auto close = [](const unsigned char* a, const unsigned char* b) {
        return std::abs(a[0] - b[0]) <= 16 && std::abs(a[1] - b[1]) <= 16 && std::abs(a[2] - b[2]) <= 16;
    };
    double best = 1.0;
    for (int flip = 0; flip < 4; flip++) {
        long bad = 0;
        for (int y = 0; y < screen.h; y++)
            for (int x = 0; x < screen.w; x++) {
                const unsigned char* b = screen.at(x, y);
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; dy++)
                    for (int dx = -1; dx <= 1 && !found; dx++) {
                        int sx = std::clamp(x + dx, 0, screen.w - 1),
                            sy = std::clamp(y + dy, 0, screen.h - 1);
                        int r = flip & 1 ? print.h - 1 - sx : sx;
                        int c = flip & 2 ? sy : print.w - 1 - sy;
                        found = close(print.at(c, r), b);
                    }
                bad += found ? 0 : 1;
            }
        best = std::min(best, static_cast<double>(bad) / (static_cast<double>(screen.w) * screen.h));
    }
    return best;
}

TEST_F(CgmPrint, PrintMatchesTheRasterDevicesScreenPicture) {
    if (!std::filesystem::exists(techdraw)) GTEST_SKIP() << "missing " << techdraw;
    std::string help;
    run(std::string(LUMBREL_CGMRENDER) + " --help", &help);
    if (help.find("--raster") == std::string::npos) GTEST_SKIP() << "cgmrender has no --raster";
    int rc;
    std::string out;
    cgmprint(techdraw + " --format png --dpi 100 -o " + dir.file("td.png"), &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    Rgb print, screen;
    ASSERT_TRUE(read_png(dir.file("td.png"), &print));
    std::string size = std::to_string(print.h) + "x" + std::to_string(print.w);
    ASSERT_EQ(run(std::string(LUMBREL_CGMRENDER) + " --raster --size " + size + " -o " +
                      dir.file("screen-%d.png") + " " + techdraw,
                  &out),
              0)
        << out;
    ASSERT_TRUE(read_png(dir.file("screen-1.png"), &screen)) << out;
    EXPECT_LT(best_mismatch(print, screen), 0.02)
        << print.w << "x" << print.h << " " << screen.w << "x" << screen.h;
}

// A drawing of four coloured rectangles, a wide line and a circle, 300 x 200
// mm at 0.1 mm a VDC unit.
void write_colour_drawing(const std::string& path) {
    std::ofstream(path)
        << "BEGMF 'c'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; "
           "VDCEXT (0,0) (3000,2000); BEGPICBODY; INTSTYLE SOLID; "
           "FILLCOLR 255 0 0; RECT (0,0) (1000,500); FILLCOLR 0 0 255; RECT (1500,1000) (3000,2000); "
           "FILLCOLR 0 160 0; RECT (0,1500) (500,2000); FILLCOLR 200 200 0; "
           "RECT (2000,0) (2500,1200); FILLCOLR 120 40 200; CIRCLE (1200,1200) 300; "
           "LINEWIDTH 20; LINECOLR 10 20 30; LINE (100,100) (2900,1900); ENDPIC; ENDMF;\n";
}

// The TIFF of a print holds many rows in each strip, compressed as asked,
// and libtiff reads back the pixels of the same print through the PNM driver.
TEST_F(CgmPrint, TiffIsThePrintsPictureInStripsOfManyRows) {
    write_colour_drawing(dir.file("c.cgm"));
    struct Case {
        const char* colour;
        int compression;
        std::uint16_t tiff_compression;
    } cases[] = {{"rgb", 1, COMPRESSION_LZW},
                 {"rgb", 2, COMPRESSION_PACKBITS},
                 {"rgb", 0, COMPRESSION_NONE},
                 {"bilevel", 4, COMPRESSION_CCITTFAX4}};
    int rc;
    std::string out;
    for (const char* colour : {"rgb", "bilevel"}) {
        cgmprint(dir.file("c.cgm") + " --driver pnm --colour " + colour + " --dpi 200 -o " +
                     dir.file(std::string(colour) + ".pnm"),
                 &out, &rc);
        ASSERT_EQ(rc, 0) << out;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour) + " " + std::to_string(c.compression));
        const std::string tif = dir.file(std::string(c.colour) + std::to_string(c.compression) + ".tif");
        cgmprint(dir.file("c.cgm") + " --format tiff --colour " + c.colour + " --compression " +
                     std::to_string(c.compression) + " --dpi 200 -o " + tif,
                 &out, &rc);
        ASSERT_EQ(rc, 0) << out;
        TiffRead t;
        ASSERT_TRUE(read_tiff(tif, &t));
        Rgb pnm;
        ASSERT_TRUE(read_pnm(dir.file(std::string(c.colour) + ".pnm"), &pnm));
        EXPECT_EQ(differing(t.img, pnm, 0), 0);
        EXPECT_EQ(t.compression, c.tiff_compression);
        // A colour row is more than 4 KiB: several rows make a strip all the same.
        EXPECT_GT(t.img.w * 3, 4096);
        EXPECT_GE(t.rows_per_strip, 8u);
        EXPECT_LE(t.strips, static_cast<std::uint32_t>(t.img.h / 8 + 1));
        if (have("tiffinfo")) {
            EXPECT_EQ(run("tiffinfo -D " + tif + " >/dev/null", &out), 0) << out;
        }
    }
    // libtiff's own comparison finds only the compression different.
    if (have("tiffcmp")) {
        run("tiffcmp " + dir.file("rgb1.tif") + " " + dir.file("rgb2.tif"), &out);
        EXPECT_EQ(out, "Compression: 5 32773\n");
    }
}

// No file the print writes holds the page: under a limit of 1 MiB a file
// (the shell's `ulimit -f`, which the print's scratch files meet as the image
// does), a page of 45 MB in colour and 1.9 MB bilevel prints to its TIFF.
TEST_F(CgmPrint, NoScratchFileHoldsThePage) {
    write_colour_drawing(dir.file("c.cgm"));
    for (const char* colour : {"rgb", "bilevel"}) {
        SCOPED_TRACE(colour);
        const std::string tif = dir.file(std::string(colour) + ".tif");
        std::string out;
        // 2,048 blocks of 512 bytes.
        const int rc =
            run("ulimit -f 2048 && exec " + std::string(LUMBREL_CGMPRINT) + " " + dir.file("c.cgm") +
                    " --format tiff --compression 1 --dpi 400 --colour " + colour + " -o " + tif,
                &out);
        ASSERT_EQ(rc, 0) << out;
        TiffRead t;
        ASSERT_TRUE(read_tiff(tif, &t)) << out;
        const double page_bytes = static_cast<double>(t.img.w) * t.img.h * (colour[0] == 'r' ? 3 : 1.0 / 8);
        EXPECT_GT(page_bytes, 1.8e6);
        EXPECT_LT(std::filesystem::file_size(tif), 1u << 20);
    }
}

// A page of 16 or 256 colours streams to its file as the bands come (the
// palette made from a first look at the page's bands): under the same limit
// of 1 MiB a file it prints, and its pixels are those of the colour print
// given the palette Wu's quantizer makes from the whole page, as when the
// page was kept in a scratch file until its end.
TEST_F(CgmPrint, PalettePageStreamsWithThePaletteOfTheWholePage) {
    write_colour_drawing(dir.file("c.cgm"));
    const std::string common = " --format tiff --compression 1 --dpi 400 ";
    std::string out;
    int rc;
    cgmprint(dir.file("c.cgm") + common + "--colour rgb -o " + dir.file("rgb.tif"), &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    TiffRead rgb;
    ASSERT_TRUE(read_tiff(dir.file("rgb.tif"), &rgb));
    for (const int colours : {256, 16}) {
        SCOPED_TRACE(colours);
        const std::string tif = dir.file(std::to_string(colours) + ".tif");
        ASSERT_EQ(run("ulimit -f 2048 && exec " + std::string(LUMBREL_CGMPRINT) + " " + dir.file("c.cgm") +
                          common + "--colour " + std::to_string(colours) + " -o " + tif,
                      &out),
                  0)
            << out;
        TiffRead t;
        ASSERT_TRUE(read_tiff(tif, &t)) << out;
        EXPECT_GT(static_cast<double>(t.img.w) * t.img.h * 4, 32.0 * 1024 * 1024) << "a page of one band";
        // The palette of the whole page, and each pixel its entry.
        raslib_wu* q = raslib_wu_new();
        ASSERT_NE(q, nullptr);
        for (int y = 0; y < rgb.img.h; y++) raslib_wu_add(q, rgb.img.at(0, y), rgb.img.w);
        unsigned char palette[768] = {};
        raslib_wu_build(q, colours, palette);
        Rgb want = rgb.img;
        for (std::size_t i = 0; i < want.px.size(); i += 3) {
            const int k = raslib_wu_index(q, want.px[i], want.px[i + 1], want.px[i + 2]);
            for (int c = 0; c < 3; c++) want.px[i + c] = palette[3 * k + c];
        }
        raslib_wu_free(q);
        EXPECT_EQ(differing(t.img, want, 0), 0);
    }
}

// A turned colour page: its TIFF holds the pixels of the same turned print
// through the PNM driver, and it is the unturned page turned. The page is
// laid out anew for each turn, so an edge may fall on the neighbouring pixel:
// every pixel has its colour within two pixels of its place on the unturned
// page (a sliver one pixel thick between an area's edge and a wide line, which
// may lie a pixel apart on a turned page, closes up), and only edge pixels
// (well under 1%) differ in place.
TEST_F(CgmPrint, TurnedColourPageIsThePageTurned) {
    write_colour_drawing(dir.file("c.cgm"));
    int rc;
    std::string out;
    TiffRead turned[4];
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k * 90);
        const std::string name = dir.file("turn" + std::to_string(k));
        const std::string args =
            dir.file("c.cgm") + " --compression 1 --dpi 100 --rotation " + std::to_string(k * 90);
        cgmprint(args + " --format tiff -o " + name + ".tif", &out, &rc);
        ASSERT_EQ(rc, 0) << out;
        cgmprint(args + " --driver pnm -o " + name + ".ppm", &out, &rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(read_tiff(name + ".tif", &turned[k]));
        Rgb pnm;
        ASSERT_TRUE(read_pnm(name + ".ppm", &pnm));
        EXPECT_EQ(differing(turned[k].img, pnm, 0), 0);
    }
    const Rgb& a = turned[0].img;
    for (int k = 1; k < 4; k++) {
        SCOPED_TRACE(k * 90);
        const Rgb& b = turned[k].img;
        ASSERT_EQ(k % 2 ? b.w : b.h, a.h);
        ASSERT_EQ(k % 2 ? b.h : b.w, a.w);
        // Where pixel (x, y) of the unturned page lies on the page turned by q quarters.
        auto place = [&](int q, int x, int y, int* bx, int* by) {
            *bx = q == 0 ? x : q == 1 ? a.h - 1 - y : q == 2 ? a.w - 1 - x : y;
            *by = q == 0 ? y : q == 1 ? x : q == 2 ? a.h - 1 - y : a.w - 1 - x;
        };
        auto same = [](const unsigned char* p, const unsigned char* r) {
            return p[0] == r[0] && p[1] == r[1] && p[2] == r[2];
        };
        long best_moved = -1, best_lost = -1;
        for (int q : {k, (4 - k) % 4}) {
            long moved = 0, lost = 0;
            for (int y = 0; y < a.h; y++)
                for (int x = 0; x < a.w; x++) {
                    int bx, by;
                    place(q, x, y, &bx, &by);
                    if (same(a.at(x, y), b.at(bx, by))) continue;
                    moved++;
                    bool near = false;
                    for (int dy = -2; dy <= 2 && !near; dy++)
                        for (int dx = -2; dx <= 2 && !near; dx++) {
                            const int nx = bx + dx, ny = by + dy;
                            near =
                                nx >= 0 && ny >= 0 && nx < b.w && ny < b.h && same(a.at(x, y), b.at(nx, ny));
                        }
                    lost += near ? 0 : 1;
                }
            if (best_moved < 0 || moved < best_moved) best_moved = moved, best_lost = lost;
        }
        EXPECT_EQ(best_lost, 0);
        EXPECT_LT(best_moved, static_cast<long>(a.w) * a.h / 100);
    }
}

TEST_F(CgmPrint, ImageTypesReadBack) {
    if (!std::filesystem::exists(techdraw)) GTEST_SKIP() << "missing " << techdraw;
    int rc;
    std::string out;
    cgmprint(techdraw + " --format tiff --colour bilevel --compression 2 --dpi 50 -o " + dir.file("td.tif"),
             &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    cgmprint(techdraw + " --format jpeg --dpi 50 -o " + dir.file("td.jpg"), &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    if (have("tiffinfo")) {
        EXPECT_EQ(run("tiffinfo " + dir.file("td.tif"), &out), 0) << out;
        EXPECT_NE(out.find("PackBits"), std::string::npos) << out;
        EXPECT_NE(out.find("min-is-white"), std::string::npos) << out;
        EXPECT_EQ(run("tiff2rgba " + dir.file("td.tif") + " " + dir.file("rgba.tif"), &out), 0) << out;
    }
    if (have("djpeg")) {
        EXPECT_EQ(run("djpeg -outfile " + dir.file("td.ppm") + " " + dir.file("td.jpg"), &out), 0) << out;
    }
}

// A PDF's page image is a compressed binary stream by default (a letter page's picture at 300 dpi
// in well under a megabyte), read back by pdftoppm as the same pixels as the hexadecimal form still asked
// for with --compression 0.
TEST_F(CgmPrint, PdfImageIsCompressedByDefault) {
    const std::string shapes = std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";
    const std::string packed = dir.file("packed.pdf"), hex = dir.file("hex.pdf");
    int rc;
    std::string out;
    cgmprint(shapes + " --format pdf --dpi 300 --page 8.5x11 -o " + packed, &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    cgmprint(shapes + " --format pdf --dpi 300 --page 8.5x11 --compression 0 -o " + hex, &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    const auto packed_size = std::filesystem::file_size(packed), hex_size = std::filesystem::file_size(hex);
    EXPECT_LT(packed_size, 1u << 20);
    EXPECT_GT(hex_size, 30u << 20);  // 2550 x 3300 RGB as hexadecimal digits
    const std::string bytes = slurp(packed);
    EXPECT_NE(bytes.find("/Filter /LZWDecode"), std::string::npos);
    EXPECT_EQ(bytes.find("ASCIIHexDecode"), std::string::npos);
    if (have("qpdf")) {
        EXPECT_EQ(run("qpdf --check " + packed, &out), 0) << out;
    }
    if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    ASSERT_EQ(run("pdftoppm -r 40 -singlefile " + packed + " " + dir.file("packed"), &out), 0) << out;
    ASSERT_EQ(run("pdftoppm -r 40 -singlefile " + hex + " " + dir.file("hex"), &out), 0) << out;
    Rgb a, b;
    ASSERT_TRUE(read_pnm(dir.file("packed.ppm"), &a));
    ASSERT_TRUE(read_pnm(dir.file("hex.ppm"), &b));
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    EXPECT_TRUE(a.px == b.px);
}

// A status of the interpreter is told in the interpreter's words.
TEST_F(CgmPrint, InterpreterStatusHasItsOwnText) {
    // A polyline before the picture body: the interpreter's status 6.
    std::ofstream(dir.file("early.cgm"))
        << "BEGMF 'x'; BEGPIC 'p'; LINE (0,0) (1,1); BEGPICBODY; ENDPIC; ENDMF;\n";
    int rc;
    std::string out;
    cgmprint(dir.file("early.cgm") + " --format pnm --dpi 20 -o " + dir.file("early.pnm"), &out, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("status 6: improper state"), std::string::npos) << out;
    EXPECT_EQ(out.find("unknown status"), std::string::npos) << out;
}

TEST_F(CgmPrint, SixteenColoursOfAFourColourPage) {
    std::ofstream(dir.file("four.cgm"))
        << "BEGMF 'f'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; VDCEXT (0,0) "
           "(254,254); "
           "BEGPICBODY; INTSTYLE SOLID; FILLCOLR 255 0 0; RECT (0,0) (100,100); FILLCOLR 0 0 255; "
           "RECT (150,150) (254,254); FILLCOLR 0 160 0; RECT (0,150) (100,254); ENDPIC; ENDMF;\n";
    int rc;
    std::string out;
    cgmprint(dir.file("four.cgm") + " --format png --colour 16 --dpi 20 -o " + dir.file("four.png"), &out,
             &rc);
    ASSERT_EQ(rc, 0) << out;
    Rgb img;
    ASSERT_TRUE(read_png(dir.file("four.png"), &img));
    ASSERT_EQ(img.palette.size(), 16u);
    for (std::size_t k = 4; k < 16; k++)
        EXPECT_TRUE(img.palette[k].red == 255 && img.palette[k].green == 255 && img.palette[k].blue == 255)
            << k;
}

TEST_F(CgmPrint, LongGnuplotPlotInPanels) {
    if (!have("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    std::string cmd =
        "gnuplot -e \"set terminal cgm; set output '" + dir.file("gnuplot.cgm") + "'; plot sin(x) lw 3\"";
    ASSERT_EQ(run(cmd), 0);
    // gnuplot writes abstract scaling over 32767 x 23660 VDC; its SCALING MODE
    // becomes metric with 2540 / 32767 mm a VDC unit (the factor is a 32-bit
    // floating-point real): the plot is 100 inches along x and 72 across.
    std::string bytes = slurp(dir.file("gnuplot.cgm"));
    const std::string scaling("\x20\x26\x00\x00\x00\x00\x00\x00", 8);
    std::size_t at = bytes.find(scaling);
    ASSERT_NE(at, std::string::npos);
    const float factor = 2540.0f / 32767.0f;
    std::uint32_t word;
    std::memcpy(&word, &factor, 4);
    std::string metric = {'\x00',
                          '\x01',
                          static_cast<char>(word >> 24),
                          static_cast<char>(word >> 16),
                          static_cast<char>(word >> 8),
                          static_cast<char>(word)};
    bytes.replace(at + 2, 6, metric);
    std::ofstream(dir.file("plot.cgm"), std::ios::binary) << bytes;
    int rc;
    std::string out;
    cgmprint(dir.file("plot.cgm") + " --driver pnm --dpi 50 --page 36x0 -o " + dir.file("plot.pnm"), &out,
             &rc);
    ASSERT_EQ(rc, 0) << out;
    std::vector<Rgb> pages(3);
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(read_pnm(dir.file("plot_" + std::to_string(k + 1) + ".pnm"), &pages[k])) << k;
    EXPECT_FALSE(std::filesystem::exists(dir.file("plot_4.pnm")));
    // Across the paper the panels are 1,800 pixels wide and start 1,787 apart:
    // neighbours share a strip of 13 columns. The picture is placed on each
    // panel through its own window, so a polygon edge may round to the next
    // pixel on one side: all but a few edge pixels are identical.
    long same = 0, total = 0, drawn = 0;
    for (int k = 0; k + 1 < 3; k++) {
        ASSERT_EQ(pages[k].w, 1800);
        ASSERT_EQ(pages[k].h, pages[k + 1].h);
        for (int y = 0; y < pages[k].h; y++)
            for (int c = 0; c < 13; c++) {
                const unsigned char* a = pages[k].at(1787 + c, y);
                const unsigned char* b = pages[k + 1].at(c, y);
                same += a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
                drawn += a[0] != 255 || a[1] != 255 || a[2] != 255;
                total++;
            }
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_GE(same, total - total / 1000) << same << " of " << total;
    cgmprint(dir.file("plot.cgm") + " --driver pnm --colour bilevel --dpi 50 --page 36x0 --panels off -o " +
                 dir.file("one.pnm"),
             &out, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("one.pnm")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("one_2.pnm")));
}

TEST_F(CgmPrint, FailuresAreToldWithExitOne) {
    int rc;
    std::string out;
    cgmprint(dir.file("missing.cgm") + " -o " + dir.file("x.png"), &out, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("status"), std::string::npos) << out;
    // The run tells which of its failures ended it, not an output layer's text.
    EXPECT_NE(out.find("the input file cannot be opened for reading"), std::string::npos) << out;
    EXPECT_EQ(out.find("out of memory"), std::string::npos) << out;
    std::ofstream(dir.file("one.cgm")) << "BEGMF 'o'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (100,100); "
                                          "BEGPICBODY; ENDPIC; ENDMF;\n";
    cgmprint(dir.file("one.cgm") + " --picture 3 -o " + dir.file("three.png"), &out, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("the requested picture is not in the file"), std::string::npos) << out;
    // A picture 1 inch along and 655.01 inches across: a JPEG 65,501 pixels wide at 100 dpi.
    std::ofstream(dir.file("wide.cgm")) << "BEGMF 'w'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.01; "
                                           "VDCEXT (0,0) (2540,1663730); BEGPICBODY; "
                                           "ENDPIC; ENDMF;\n";
    cgmprint(dir.file("wide.cgm") + " --format jpeg --dpi 100 --page 700x0 -o " + dir.file("wide.jpg"), &out,
             &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("Image width and/or height exceeds the limits for this image format"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status -16"), std::string::npos) << out;
    // GIF counts its sides in 16 bits (70,000 pixels are too many); BMP its
    // bytes in 31 (65,501 x 11,000 RGB pixels are too many). Each is refused
    // with the message, and no file is left.
    struct Oversized {
        const char* picture;  // the VDC extent at 0.01 mm a unit
        const char* format;
        const char* colour;
    };
    for (Oversized o : {Oversized{"(0,0) (2540,1778000)", "gif", "256"},
                        Oversized{"(0,0) (279400,1663730)", "bmp", "rgb"}}) {
        SCOPED_TRACE(o.format);
        std::ofstream(dir.file("big.cgm"))
            << "BEGMF 'w'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.01; VDCEXT " << o.picture
            << "; BEGPICBODY; ENDPIC; ENDMF;\n";
        const std::string target = dir.file(std::string("big.") + o.format);
        cgmprint(dir.file("big.cgm") + " --format " + o.format + " --colour " + o.colour +
                     " --dpi 100 --page 700x0 -o " + target,
                 &out, &rc);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find("Image width and/or height exceeds the limits for this image format\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("status -16"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    if (std::filesystem::exists("/dev/full") && std::filesystem::exists(techdraw)) {
        cgmprint(techdraw + " --format png --dpi 50 -o /dev/full", &out, &rc);
        EXPECT_EQ(rc, 1) << out;
        cgmprint(techdraw + " --driver pnm --dpi 50 -o /dev/full", &out, &rc);
        EXPECT_EQ(rc, 1) << out;
    }
}

// A TIFF whose strip runs past the end of the file is told as a read
// failure, not as a lack of memory, and leaves no output.
TEST_F(CgmPrint, TiffPixelsMissingFromTheFileAreAReadFailure) {
    int rc;
    std::string out;
    tiffprinttest::write_strip_past_the_end(dir.file("short.tif"), 64, 64);
    cgmprint(dir.file("short.tif") + " --format pnm --dpi 50 -o " + dir.file("short.pnm"), &out, &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("TIFF rows 0 to 63 could not be read"), std::string::npos) << out;
    EXPECT_NE(out.find("status -21: the image's pixels could not be read from the file"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("out of memory"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("short.pnm")));
}

}  // namespace

// Each failure names its cause: a file that is not a metafile, a TIFF
// printed to a full disk, an output folder that is not there.
TEST_F(CgmPrint, FailuresNameTheirCause) {
    std::ofstream(dir.file("notes.txt")) << "hello, this is not a drawing\n";
    std::ofstream(dir.file("one.cgm")) << "BEGMF 'o'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (100,100); "
                                          "BEGPICBODY; ENDPIC; ENDMF;\n";
    // A TIFF of the picture, made by cgmprint.
    const std::string tiff = dir.file("one.tif");
    cgmprint(dir.file("one.cgm") + " --format tiff --dpi 20 -o " + tiff);
    struct Case {
        std::string args, said, not_said;
    };
    std::vector<Case> cases = {
        {dir.file("notes.txt") + " --driver pnm --dpi 20 -o " + dir.file("n.pnm"),
         "the input is not a metafile", "write failed"},
        {dir.file("one.cgm") + " --format png --dpi 20 -o " + dir.file("missing/x.png"),
         "the output's folder " + dir.file("missing") + " does not exist", "unknown"},
    };
    if (std::filesystem::exists("/dev/full") && std::filesystem::exists(tiff))
        cases.push_back(
            {tiff + " --driver pnm --dpi 50 -o /dev/full", "no space left on device", "out of memory"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        int rc;
        std::string out;
        cgmprint(k.args, &out, &rc);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(k.said), std::string::npos) << out;
        EXPECT_EQ(out.find(k.not_said), std::string::npos) << out;
    }
}

// A print to a full disk names the cause once, in the system's words, and
// says nothing else: a plotter's stream and a PNM print of a metafile, and a
// PNM print of a TIFF image.
TEST_F(CgmPrint, FullDiskIsToldOnceInTheSystemsWords) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::ofstream(dir.file("one.cgm")) << "BEGMF 'o'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (100,100); "
                                          "BEGPICBODY; LINE (0,0) (100,100); ENDPIC; ENDMF;\n";
    const std::string tiff = dir.file("one.tif");
    cgmprint(dir.file("one.cgm") + " --format tiff --dpi 20 -o " + tiff);
    ASSERT_TRUE(std::filesystem::exists(tiff));
    for (const std::string& args :
         {dir.file("one.cgm") + " --driver 21 --dpi 300x600 --page 8x0",
          dir.file("one.cgm") + " --driver pnm --dpi 50", tiff + " --driver pnm --dpi 50"}) {
        SCOPED_TRACE(args);
        int rc;
        std::string out;
        cgmprint(args + " -o /dev/full", &out, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, "cgmprint: /dev/full: no space left on device\n");
    }
}

// A page range is for the panels of a TIFF print: a metafile's print
// refuses it rather than printing every panel.
TEST_F(CgmPrint, PageRangeOfAMetafileIsRefused) {
    std::ofstream(dir.file("long.cgm")) << "BEGMF 'l'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; "
                                           "VDCEXT (0,0) (2540,254); BEGPICBODY; ENDPIC; ENDMF;\n";
    int rc;
    std::string out;
    cgmprint(dir.file("long.cgm") + " --driver pnm --dpi 20 --page 1x2 --pages 2-2 -o " + dir.file("l.pnm"),
             &out, &rc);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("--pages selects the panels of a TIFF print only"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("l.pnm")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("l_1.pnm")));
}

// The tone of a print, as the continuous print's properties set it: a gamma
// above 100% lightens a grey, 100% leaves it as it is, and a value out of
// range is a usage error.
TEST_F(CgmPrint, GammaLightensTheGreys) {
    std::ofstream(dir.file("grey.cgm")) << "BEGMF 'g'; MFVERSION 1; BEGPIC 'p'; SCALEMODE METRIC 0.1; "
                                           "COLRMODE DIRECT; VDCEXT (0,0) (254,254); BEGPICBODY; "
                                           "INTSTYLE SOLID; FILLCOLR 128 128 128; RECT (0,0) (254,254); "
                                           "ENDPIC; ENDMF;\n";
    auto grey = [&](const std::string& tone) {
        const std::string out = dir.file("grey.ppm");
        std::filesystem::remove(out);
        std::string text;
        int rc = -1;
        cgmprint(
            dir.file("grey.cgm") + " --format pnm --colour rgb --dpi 50 --page 2x0 " + tone + " -o " + out,
            &text, &rc);
        EXPECT_EQ(rc, 0) << text;
        Rgb img;
        if (!read_pnm(out, &img) || img.w < 20 || img.h < 20) {
            ADD_FAILURE() << "no picture for '" << tone << "'";
            return -1;
        }
        return static_cast<int>(img.at(img.w / 2, img.h / 2)[1]);
    };
    const int plain = grey("");
    EXPECT_NEAR(plain, 128, 8);
    EXPECT_EQ(grey("--gamma 100"), plain);
    EXPECT_GT(grey("--gamma 250,250,250"), plain + 40);
    EXPECT_GT(grey("--lightness 1.5"), plain + 40);
    int rc = 0;
    cgmprint(dir.file("grey.cgm") + " --gamma 0 -o " + dir.file("x.ppm"), nullptr, &rc);
    EXPECT_EQ(rc, 2);
    cgmprint(dir.file("grey.cgm") + " --ink-limit 1.5,white -o " + dir.file("x.ppm"), nullptr, &rc);
    EXPECT_EQ(rc, 2);
}
