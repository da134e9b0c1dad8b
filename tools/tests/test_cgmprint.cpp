// cgmprint as a user runs it: image files read back by libpng and Debian's
// readers, PNM pages of a paneled gnuplot plot, and failures told with exit 1.
#include <png.h>
#include <sys/wait.h>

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

}  // namespace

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
