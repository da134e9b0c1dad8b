// cgmrender --raster against cgmrender on the screen device: every corpus
// metafile (where the corpus is beside the checkout), the samples and plots that gnuplot and GNU plotutils
// write in the test give the same picture (within a pixel and 24 per channel; at most 1% of pixels and a
// quarter of any 16 x 16 tile differ); the bit planes of colour types 0 to 3, patterned and halftoned, give
// it as their dots average out; a page in many small bands gives exactly the pixels of the page in one band
// in every colour type and model; pure colours keep their lightness and hue on the bit planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "raster/swr_bands.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"

namespace {

const std::string kSource = LUMBREL_SOURCE_DIR;

struct Image {
    std::vector<std::uint32_t> px;  // 0x00RRGGBB
    int w = 0;
    int h = 0;
};

Image load(const std::string& file) {
    Image img;
    EXPECT_NE(gdi_read_png(file.c_str(), &img.px, &img.w, &img.h), 0) << file;
    return img;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool close_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
            tolerance)
            return false;
    return true;
}

// Whether pixel (x, y) of `a` has a pixel of close colour in `b` within one pixel.
bool matched(const Image& a, const Image& b, int x, int y, int tolerance) {
    const std::uint32_t c = a.px[static_cast<std::size_t>(y) * a.w + x];
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= b.w || v >= b.h) continue;
            if (close_colour(c, b.px[static_cast<std::size_t>(v) * b.w + u], tolerance)) return true;
        }
    return false;
}

struct Difference {
    double fraction = 1;
    double worst_tile = 1;
    int worst_x = 0, worst_y = 0;
};

Difference compare(const Image& a, const Image& b, int tolerance = 24) {
    Difference d;
    if (a.w != b.w || a.h != b.h || a.w == 0) return d;
    const int tiles_x = (a.w + 15) / 16, tiles_y = (a.h + 15) / 16;
    std::vector<int> tile(static_cast<std::size_t>(tiles_x) * tiles_y, 0);
    long differ = 0;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++)
            if (!matched(a, b, x, y, tolerance) || !matched(b, a, x, y, tolerance)) {
                differ++;
                tile[static_cast<std::size_t>(y / 16) * tiles_x + x / 16]++;
            }
    d.fraction = static_cast<double>(differ) / (static_cast<double>(a.w) * a.h);
    d.worst_tile = 0;
    for (int ty = 0; ty < tiles_y; ty++)
        for (int tx = 0; tx < tiles_x; tx++) {
            const int w = std::min(16, a.w - tx * 16), h = std::min(16, a.h - ty * 16);
            const double f = static_cast<double>(tile[static_cast<std::size_t>(ty) * tiles_x + tx]) / (w * h);
            if (f > d.worst_tile) {
                d.worst_tile = f;
                d.worst_x = tx * 16;
                d.worst_y = ty * 16;
            }
        }
    return d;
}

// The picture as the dots of a bit-plane page average out: each pixel the
// mean of the 8 x 8 pixels around it (a whole period of the grey patterns),
// in grey for colour type 0 (the ink follows the lightness).
Image smoothed(const Image& a, int colour_type) {
    Image out;
    out.w = a.w;
    out.h = a.h;
    out.px.resize(a.px.size());
    const std::size_t stride = static_cast<std::size_t>(a.w) + 1;
    std::vector<long> sum[3];
    for (auto& v : sum) v.assign(stride * (static_cast<std::size_t>(a.h) + 1), 0);
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const std::uint32_t p = a.px[static_cast<std::size_t>(y) * a.w + x];
            long c[3] = {static_cast<long>(p >> 16 & 0xFF), static_cast<long>(p >> 8 & 0xFF),
                         static_cast<long>(p & 0xFF)};
            if (colour_type == 0) c[0] = c[1] = c[2] = (30 * c[0] + 59 * c[1] + 11 * c[2] + 50) / 100;
            const std::size_t at = (static_cast<std::size_t>(y) + 1) * stride + x + 1;
            for (int k = 0; k < 3; k++)
                sum[k][at] = c[k] + sum[k][at - 1] + sum[k][at - stride] - sum[k][at - stride - 1];
        }
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const int x0 = std::max(0, x - 3), x1 = std::min(a.w, x + 5);
            const int y0 = std::max(0, y - 3), y1 = std::min(a.h, y + 5);
            std::uint32_t p = 0;
            for (int k = 0; k < 3; k++) {
                const long total = sum[k][static_cast<std::size_t>(y1) * stride + x1] -
                                   sum[k][static_cast<std::size_t>(y0) * stride + x1] -
                                   sum[k][static_cast<std::size_t>(y1) * stride + x0] +
                                   sum[k][static_cast<std::size_t>(y0) * stride + x0];
                const long mean = total / (static_cast<long>(x1 - x0) * (y1 - y0));
                p |= static_cast<std::uint32_t>(mean) << (16 - 8 * k);
            }
            out.px[static_cast<std::size_t>(y) * a.w + x] = p;
        }
    return out;
}

// The picture without its outermost `margin` pixels.
Image inner(const Image& a, int margin) {
    Image out;
    out.w = std::max(0, a.w - 2 * margin);
    out.h = std::max(0, a.h - 2 * margin);
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++)
            out.px.push_back(a.px[static_cast<std::size_t>(y + margin) * a.w + x + margin]);
    return out;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The metafiles of the comparison come in two sets: the samples and the plots
// gnuplot and plotutils write (when they are installed), which every clone has,
// and the corpus beside the checkout, which the corpus cases skip without.
enum class Inputs { kInTree, kCorpus };

std::string corpus_dir() {
    return LUMBREL_CORPUS_DIR;
}

std::vector<std::string> metafiles(const TestDir& dir, Inputs inputs) {
    std::vector<std::string> files;
    if (inputs == Inputs::kCorpus) {
        const std::string corpus = corpus_dir();
        if (std::filesystem::exists(corpus))
            for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
                std::string ext = e.path().extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (e.is_regular_file() && ext == ".cgm") files.push_back(e.path().string());
            }
        std::sort(files.begin(), files.end());
        return files;
    }
    for (const char* s : {"lines.cgm", "shapes.cgm", "seismic.cgm"})
        files.push_back(kSource + "/samples/" + s);
    if (have("gnuplot")) {
        const std::string plot = dir.file("gnuplot.cgm");
        write_text(dir.file("plot.gp"),
                   "set terminal cgm color solid\nset output '" + plot +
                       "'\nset title 'Porosity'\nset xlabel 'depth (m)'\nset grid\n"
                       "set style fill solid 0.5\nplot [0:10] sin(x)*x with filledcurves y1=0, "
                       "cos(x)*5 with linespoints lw 3, x/2 with lines dt 2\n"
                       "set pm3d\nset view 60,30\nsplot [-2:2][-2:2] x*x-y*y with pm3d\n");
        if (std::system(("gnuplot '" + dir.file("plot.gp") + "' 2>/dev/null").c_str()) == 0)
            files.push_back(plot);
    }
    if (have("graph")) {
        write_text(dir.file("xy"), "0 0\n1 2\n2 1\n3 3\n4 0.5\n");
        const std::string plot = dir.file("plotutils.cgm");
        const std::string cmd = "graph -T cgm -C -m 2 -S 3 -L 'Gamma ray' -X 'depth' '" + dir.file("xy") +
                                "' > '" + plot + "' 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) files.push_back(plot);
    }
    return files;
}

// Each comparison runs on the in-tree inputs and, where it is there, on the corpus.
class RasterRenderFiles : public ::testing::TestWithParam<Inputs> {
protected:
    void SetUp() override {
        if (GetParam() == Inputs::kCorpus && !std::filesystem::exists(corpus_dir()))
            GTEST_SKIP() << corpus_dir() << " is missing: the comparison over the corpus is skipped";
    }
};

std::vector<render_page> render(const std::string& file, const TestDir& dir, const std::string& tag,
                                render_options opt) {
    opt.quiet = true;
    opt.text_mode = 2;  // TrueType
    opt.pattern = dir.file(tag + "-%d.png");
    std::vector<render_page> pages;
    std::string error;
    EXPECT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << file << ": " << error;
    return pages;
}

TEST_P(RasterRenderFiles, DrawsThePictureOfTheScreenDevice) {
    TestDir dir;
    const auto files = metafiles(dir, GetParam());
    ASSERT_GE(files.size(), GetParam() == Inputs::kInTree ? 3u : 1u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        render_options screen, raster;
        raster.raster = true;
        const auto a = render(file, dir, "screen", screen);
        const auto b = render(file, dir, "raster", raster);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); i++) {
            const Image x = load(a[i].file), y = load(b[i].file);
            ASSERT_EQ(x.w, y.w);
            ASSERT_EQ(x.h, y.h);
            const Difference d = compare(x, y);
            // The one known difference: a hatch's lines are placed from each
            // device's own origin (the raster device's is another corner of
            // the turned page), so a page-wide hatch of one-pixel lines a few
            // pixels apart may fall between the screen's lines everywhere.
            const bool page_wide_hatch = file == kSource + "/samples/lines.cgm" && a[i].number == 2;
            EXPECT_LE(d.fraction, page_wide_hatch ? 0.03 : 0.01) << "picture " << a[i].number;
            EXPECT_LE(d.worst_tile, page_wide_hatch ? 0.4 : 0.25)
                << "picture " << a[i].number << " tile at " << d.worst_x << "," << d.worst_y;
            std::printf("%s #%ld: %.4f differ, worst tile %.3f at %d,%d\n", file.c_str(), a[i].number,
                        d.fraction, d.worst_tile, d.worst_x, d.worst_y);
        }
    }
}

// The bit planes of colour types 0 to 3, patterned and halftoned: the
// picture of the screen device as the dots average out over 8 x 8 pixels.
TEST_P(RasterRenderFiles, BitPlanesDrawThePictureOfTheScreenDevice) {
    TestDir dir;
    const auto files = metafiles(dir, GetParam());
    ASSERT_GE(files.size(), GetParam() == Inputs::kInTree ? 3u : 1u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        render_options screen;
        screen.longer_side = 512;
        const auto a = render(file, dir, "screen", screen);
        for (int ct = 0; ct <= 3; ct++)
            for (bool halftone : {false, true}) {
                render_options raster = screen;
                raster.raster = true;
                raster.colour_type = ct;
                raster.raster_model = 1;
                raster.halftone = halftone;
                const auto b = render(file, dir, "raster", raster);
                ASSERT_EQ(a.size(), b.size());
                for (std::size_t i = 0; i < a.size(); i++) {
                    // A page-edge frame may lie a pixel further in on one
                    // device, which the mean over 8 pixels turns into a
                    // difference of a whole grey step: the outermost 8
                    // pixels are left out.
                    const Image x = inner(smoothed(load(a[i].file), ct), 8),
                                y = inner(smoothed(load(b[i].file), ct), 8);
                    ASSERT_EQ(x.w, y.w);
                    ASSERT_EQ(x.h, y.h);
                    const Difference d = compare(x, y, 56);
                    std::printf("%s #%ld colour type %d%s: %.4f differ, worst tile %.3f at %d,%d\n",
                                file.c_str(), a[i].number, ct, halftone ? " halftoned" : "", d.fraction,
                                d.worst_tile, d.worst_x, d.worst_y);
                    EXPECT_LE(d.fraction, 0.01) << "colour type " << ct << (halftone ? " halftoned" : "")
                                                << " picture " << a[i].number;
                    // Known: the short white strokes over the red face of
                    // this drawing are a pixel wider on the raster device
                    // (colour type 4 as well), which the mean makes a
                    // paler area.
                    const bool wide_strokes = file.ends_with("grexchange/tool.cgm");
                    EXPECT_LE(d.worst_tile, wide_strokes ? 0.9 : 0.5)
                        << "colour type " << ct << (halftone ? " halftoned" : "") << " picture "
                        << a[i].number << " tile at " << d.worst_x << "," << d.worst_y;
                }
            }
    }
}

TEST_P(RasterRenderFiles, ManySmallBandsGiveThePixelsOfOneBand) {
    TestDir dir;
    const auto files = metafiles(dir, GetParam());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int ct = 0; ct <= 4; ct++)
            for (int model : {0, 1}) {
                if (ct == 4 && model == 1) continue;
                render_options opt;
                opt.raster = true;
                opt.longer_side = 320;
                opt.colour_type = ct;
                opt.raster_model = model;
                const auto one = render(file, dir, "one", opt);
                // At 320 pixels a budget of 8 KiB gives bands of 16 to 32 rows in
                // 32-bit colour and in planes of colour types 1 to 3, and a few
                // bands of plane 0 alone (65,536 bytes does the same at 1,024).
                opt.band_budget = 8192;
                const auto many = render(file, dir, "many", opt);
                ASSERT_EQ(one.size(), many.size());
                for (std::size_t i = 0; i < one.size(); i++) {
                    const Image x = load(one[i].file), y = load(many[i].file);
                    EXPECT_TRUE(x.px == y.px)
                        << "colour type " << ct << " model " << model << " picture " << one[i].number;
                }
            }
    }
}

// Dual mode: the error carried from band to band keeps the page's density.
TEST_P(RasterRenderFiles, HalftonedBandsKeepTheDensity) {
    TestDir dir;
    const auto files = metafiles(dir, GetParam());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int ct = 0; ct <= 3; ct++) {
            render_options opt;
            opt.raster = true;
            opt.longer_side = 320;
            opt.colour_type = ct;
            opt.raster_model = 1;
            opt.halftone = true;
            const auto one = render(file, dir, "one", opt);
            opt.band_budget = 8192;
            const auto many = render(file, dir, "many", opt);
            ASSERT_EQ(one.size(), many.size());
            for (std::size_t i = 0; i < one.size(); i++) {
                const Image x = load(one[i].file), y = load(many[i].file);
                ASSERT_EQ(x.px.size(), y.px.size());
                // Ink of each channel over blocks of 40 x 40 pixels.
                for (int by = 0; by + 40 <= x.h; by += 40)
                    for (int bx = 0; bx + 40 <= x.w; bx += 40)
                        for (int shift = 0; shift <= 16; shift += 8) {
                            long ink_x = 0, ink_y = 0;
                            for (int yy = by; yy < by + 40; yy++)
                                for (int xx = bx; xx < bx + 40; xx++) {
                                    const std::size_t at = static_cast<std::size_t>(yy) * x.w + xx;
                                    ink_x += ((x.px[at] >> shift) & 0xFF) == 0;
                                    ink_y += ((y.px[at] >> shift) & 0xFF) == 0;
                                }
                            EXPECT_NEAR(ink_x / 1600.0, ink_y / 1600.0, 0.05)
                                << "colour type " << ct << " block " << bx << "," << by;
                        }
            }
        }
    }
}

// Line joins and widths at one VDC unit a pixel, the raster device against
// the screen: each join of joins.cgm (unspecified, bevel, mitre, round, and
// at a near reversal) is drawn as the screen draws it, and each line of
// widths.cgm (1 to 20 units, across and along) covers as many pixels as on
// the screen, within a pixel of where the screen puts it.
struct Run {
    int first, length;
};
// The dark runs along a column (vertical) or a row of the picture.
std::vector<Run> dark_runs(const Image& a, int at, bool along_column) {
    std::vector<Run> runs;
    const int n = along_column ? a.h : a.w;
    for (int i = 0; i < n;) {
        auto dark = [&](int k) {
            const std::uint32_t p = along_column ? a.px[static_cast<std::size_t>(k) * a.w + at]
                                                 : a.px[static_cast<std::size_t>(at) * a.w + k];
            return (p & 0xFF) < 128;
        };
        if (!dark(i)) {
            i++;
            continue;
        }
        const int first = i;
        while (i < n && dark(i)) i++;
        runs.push_back({first, i - first});
    }
    return runs;
}

TEST(RasterRender, JoinsAndWidthsAreThoseOfTheScreen) {
    TestDir dir;
    struct Case {
        const char* file;
        int size;
    };
    for (const Case& c : {Case{"joins.cgm", 1200}, Case{"widths.cgm", 1000}}) {
        SCOPED_TRACE(c.file);
        const std::string file = kSource + "/tools/tests/data/" + c.file;
        render_options screen, raster;
        screen.longer_side = c.size;
        raster = screen;
        raster.raster = true;
        const auto a = render(file, dir, "screen", screen);
        const auto b = render(file, dir, "raster", raster);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        const Image x = load(a[0].file), y = load(b[0].file);
        ASSERT_EQ(x.w, y.w);
        ASSERT_EQ(x.h, y.h);
        if (std::string(c.file) == "joins.cgm") {
            // The five columns of joins (VDC y 400 to 950 is picture rows 50
            // to 600): the pixels that differ by more than a pixel's shift.
            for (int column = 0; column < 5; column++) {
                const int x0 = 40 + 230 * column, x1 = x0 + 190;
                int differ = 0;
                for (int yy = 50; yy < 600; yy++)
                    for (int xx = x0; xx < x1; xx++)
                        if (!matched(x, y, xx, yy, 24) || !matched(y, x, xx, yy, 24)) differ++;
                EXPECT_LE(differ, 40) << "join column " << column + 1;
            }
            continue;
        }
        // Horizontal lines across picture column 500, vertical ones along row 800.
        for (bool along_column : {true, false}) {
            const auto want = dark_runs(x, along_column ? 500 : 800, along_column);
            const auto got = dark_runs(y, along_column ? 500 : 800, along_column);
            ASSERT_EQ(want.size(), 13u);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); i++) {
                EXPECT_EQ(got[i].length, want[i].length)
                    << (along_column ? "horizontal" : "vertical") << " line " << i << " at " << want[i].first;
                EXPECT_NEAR(got[i].first, want[i].first, 1) << "line " << i;
            }
        }
    }
}

// Filled areas, the raster device against the screen: an area covers the
// pixels whose centres lie inside it, its points rounded as every point is,
// so each rectangle covers the pixels the screen covers, the same in place and
// size (a rectangle of 25 x 25 units 25 x 25 pixels at a unit a pixel, not 26
// x 26), and a POLYGON through a rectangle's four corners covers exactly the
// rectangle's pixels on both devices, at every scale and with the VDC extent's
// y running up or down; each other polygon covers its pixels within a pixel of
// the screen's and about as many of them.
TEST(RasterRender, FilledAreasCoverThePixelsOfTheScreen) {
    TestDir dir;
    struct Shape {
        double x0, y0, x1, y1;  // a rectangle's corners, or a polygon's VDC box
        const char* polygon;    // a polygon's points; none for a rectangle
    };
    const Shape shapes[] = {
        {100, 100, 125, 125, nullptr},
        {200, 100, 201, 101, nullptr},
        {300, 100, 310, 103, nullptr},
        {400, 100, 440, 107, nullptr},
        {100.5, 300.5, 125.5, 325.5, nullptr},
        {100, 500, 160, 560, nullptr},  // 59.94 device units a side at 1000 pixels
        {100, 0, 160, 60, nullptr},     // on the picture's edge
        {700, 700, 777, 777, nullptr},
        {830, 810.7, 893.3, 870.2, nullptr},
        {400, 300, 430, 330, "400,300 430,300 415,330"},
        {580, 300, 620, 340, "600,300 620,320 600,340 580,320"},
        {300, 500, 380, 590, "300,500 380,520 320,590"},
        {600, 500, 700, 600, "600,500 700,500 700,600 650,540 600,600"},
    };
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    // For each direction of the VDC extent's y, a picture of the shapes and
    // one of the rectangles drawn as POLYGONs through their corners.
    std::string cgm = "BEGMF 'areas'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS';\n";
    for (const char* extent : {"0,0 1000,1000", "0,1000 1000,0"})
        for (bool as_polygons : {false, true}) {
            cgm += std::string("BEGPIC 'p'; COLRMODE DIRECT; VDCEXT ") + extent +
                   "; BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0;\n";
            for (const Shape& s : shapes) {
                const std::string x0 = number(s.x0), y0 = number(s.y0), x1 = number(s.x1), y1 = number(s.y1);
                if (s.polygon)
                    cgm += std::string("POLYGON ") + s.polygon + ";\n";
                else if (as_polygons)
                    cgm += "POLYGON " + x0 + "," + y0 + " " + x1 + "," + y0 + " " + x1 + "," + y1 + " " + x0 +
                           "," + y1 + ";\n";
                else
                    cgm += "RECT " + x0 + "," + y0 + " " + x1 + "," + y1 + ";\n";
            }
            cgm += "ENDPIC;\n";
        }
    cgm += "ENDMF;\n";
    write_text(dir.file("areas.cgm"), cgm);
    // At one unit a pixel and at other scales (where the corners fall between
    // pixels): each rectangle covers exactly the screen's pixels, in place and
    // size, and so does the POLYGON through its corners.
    for (int size : {1000, 777, 640, 333}) {
        SCOPED_TRACE("size " + std::to_string(size));
        render_options screen, raster;
        screen.longer_side = size;
        raster = screen;
        raster.raster = true;
        const auto a = render(dir.file("areas.cgm"), dir, "screen", screen);
        const auto b = render(dir.file("areas.cgm"), dir, "raster", raster);
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        for (int page = 0; page < 4; page += 2) {
            const bool y_down = page == 2;
            SCOPED_TRACE(y_down ? "VDC y down" : "VDC y up");
            const Image x = load(a[page].file), y = load(b[page].file);
            const Image xp = load(a[page + 1].file), yp = load(b[page + 1].file);
            ASSERT_EQ(x.w, size);
            for (const Image* img : {&y, &xp, &yp}) {
                ASSERT_EQ(img->w, x.w);
                ASSERT_EQ(img->h, x.h);
            }
            const double k = size / 1000.0;
            struct Ink {
                int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
            };
            // The pixels of a shape's box (picture rows down) and 4 pixels around it.
            struct Box {
                int r0, r1, c0, c1;
            };
            auto box_of = [&](const Shape& s) {
                const double top = y_down ? s.y0 * k : x.h - s.y1 * k,
                             bottom = y_down ? s.y1 * k : x.h - s.y0 * k;
                return Box{std::max(0, static_cast<int>(top) - 4),
                           std::min(x.h - 1, static_cast<int>(bottom) + 4),
                           std::max(0, static_cast<int>(s.x0 * k) - 4),
                           std::min(x.w - 1, static_cast<int>(s.x1 * k) + 4)};
            };
            auto dark = [](const Image& img, int row, int col) {
                return (img.px[static_cast<std::size_t>(row) * img.w + col] & 0xFF) < 128;
            };
            auto ink = [&](const Image& img, const Shape& s) {
                Ink n;
                const Box bx = box_of(s);
                for (int row = bx.r0; row <= bx.r1; row++)
                    for (int col = bx.c0; col <= bx.c1; col++) {
                        if (!dark(img, row, col)) continue;
                        n.count++;
                        n.left = std::min(n.left, col), n.right = std::max(n.right, col);
                        n.top = std::min(n.top, row), n.bottom = std::max(n.bottom, row);
                    }
                return n;
            };
            for (const Shape& s : shapes) {
                SCOPED_TRACE(s.polygon ? std::string("POLYGON ") + s.polygon
                                       : "RECT " + number(s.x0) + "," + number(s.y0) + " " + number(s.x1) +
                                             "," + number(s.y1));
                const Ink want = ink(x, s), got = ink(y, s);
                if (!s.polygon) {  // (a rectangle of a unit may cover no pixel below one a unit)
                    EXPECT_EQ(got.count, want.count);
                    EXPECT_EQ(got.left, want.left);
                    EXPECT_EQ(got.top, want.top);
                    EXPECT_EQ(got.right, want.right);
                    EXPECT_EQ(got.bottom, want.bottom);
                    // The POLYGON through its corners: the same pixels on each
                    // device (one whose corners meet covers no area and is drawn
                    // as a line or dot instead).
                    if (want.count == 0) continue;
                    const Box bx = box_of(s);
                    int differ[2] = {0, 0};
                    for (int row = bx.r0; row <= bx.r1; row++)
                        for (int col = bx.c0; col <= bx.c1; col++) {
                            differ[0] += dark(x, row, col) != dark(xp, row, col);
                            differ[1] += dark(y, row, col) != dark(yp, row, col);
                        }
                    const Ink screen_polygon = ink(xp, s);
                    EXPECT_EQ(differ[0], 0)
                        << "screen: rectangle " << want.right - want.left + 1 << " x "
                        << want.bottom - want.top + 1 << " at " << want.left << "," << want.top
                        << ", polygon " << screen_polygon.right - screen_polygon.left + 1 << " x "
                        << screen_polygon.bottom - screen_polygon.top + 1 << " at " << screen_polygon.left
                        << "," << screen_polygon.top;
                    EXPECT_EQ(differ[1], 0) << "RAS";
                    continue;
                }
                if (size != 1000) continue;  // polygons: at a unit a pixel
                ASSERT_GT(want.count, 0);
                EXPECT_NEAR(got.count, want.count, want.count / 20 + 2);
                EXPECT_NEAR(got.left, want.left, 1);
                EXPECT_NEAR(got.top, want.top, 1);
                EXPECT_NEAR(got.right, want.right, 1);
                EXPECT_NEAR(got.bottom, want.bottom, 1);
                const Box bx = box_of(s);
                for (int row = bx.r0; row <= bx.r1; row++)
                    for (int col = bx.c0; col <= bx.c1; col++)
                        ASSERT_TRUE(matched(x, y, col, row, 24) && matched(y, x, col, row, 24))
                            << col << "," << row;
            }
        }
    }
}

// Lines of every width 1 to 20, every join (1 to 4) and cap (1 to 5), solid
// and dashed, drawn in bands of 16 rows give exactly the pixels of the page
// drawn in one band. Each line is a spiral of 1,500 points with
// spikes (sharp turns that cut it into pieces), so that it is kept made ready from band to band; the clip
// rectangle leaves out the page's edges, so that the page in one band makes only what reaches the clip and
// the banded page what reaches each band: pieces are made in runs that end at other points.
TEST(RasterRender, EveryLineKindInBandsOfSixteenRowsIsTheLineInOneBand) {
    TestDir dir;
    // The colour and width modes are set in each picture's descriptor: the
    // lines are black, widths in pixels.
    std::string cgm = "BEGMF 'lines'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS';\n";
    const std::string modes = "COLRMODE DIRECT; LINEWIDTHMODE ABS; VDCEXT 0,0 800,600; BEGPICBODY;";
    for (int width = 1; width <= 20; width++) {
        cgm += "BEGPIC 'w" + std::to_string(width) + "'; " + modes +
               " CLIPRECT 150,130 650,470; CLIP ON; LINECOLR 0 0 0; LINEWIDTH " + std::to_string(width) +
               ";\n";
        int cell = 0;
        for (int join = 1; join <= 4; join++)
            for (int cap = 1; cap <= 5; cap++)
                for (int type : {1, 2}) {
                    // Cells of 100 x 120 units, 8 across and 5 down, the spirals reaching past them.
                    const double cx = 50 + 100 * (cell % 8), cy = 60 + 120 * (cell / 8);
                    cell++;
                    cgm += "LINEJOIN " + std::to_string(join) + "; LINECAP " + std::to_string(cap) +
                           ",3; LINETYPE " + std::to_string(type) + "; LINE";
                    for (int i = 0; i < 1500; i++) {
                        const double t = i * 0.014, r = 62 - i * 0.034 + (i % 83 == 40 ? 14 : 0);
                        cgm += " " + std::to_string(static_cast<int>(std::lround(cx + r * std::cos(t)))) +
                               "," + std::to_string(static_cast<int>(std::lround(cy + r * std::sin(t))));
                    }
                    cgm += ";\n";
                }
        cgm += "ENDPIC;\n";
    }
    // Long thin lines that each band takes only its share of: widths 1 to 3 in
    // every line type (dashes running on across the bands), square, triangle
    // and round caps, waves sweeping the whole page (and past it) hundreds of
    // times, a line that stays on a band's rows for hundreds of points, and
    // one stepping on the two rows either side of each place where bands meet.
    cgm += "BEGPIC 'long'; " + modes + " LINECOLR 0 0 0;\n";
    for (int k = 0; k < 15; k++) {
        const int width = 1 + k % 3, type = 1 + k % 5;
        cgm += "LINEWIDTH " + std::to_string(width) + "; LINETYPE " + std::to_string(type) + "; LINECAP " +
               std::to_string(3 + k % 3) + ",3; LINE";
        for (int i = 0; i < 2500; i++) {
            int x = 5 + (i * 790) / 2499, y = 0;
            if (k % 3 == 0)
                y = 300 + static_cast<int>(std::lround(330 * std::sin(i * 0.05 + k)));
            else if (k % 3 == 1)
                y = i < 1200 ? 100 + k + (i * 7) % 12
                             : 300 + static_cast<int>(std::lround(250 * std::cos(i * 0.03)));
            else
                y = 600 - 16 * (1 + (i / 4) % 36) + i % 4 - 2;
            cgm += " " + std::to_string(x) + "," + std::to_string(y);
        }
        cgm += ";\n";
    }
    cgm += "ENDPIC;\n";
    cgm += "ENDMF;\n";
    const std::string file = dir.file("lines.cgm");
    write_text(file, cgm);
    render_options opt;
    opt.raster = true;
    opt.longer_side = 800;
    const auto one = render(file, dir, "one", opt);
    opt.band_budget = 800 * 4 * 16;  // bands of 16 rows of 32-bit pixels
    const auto many = render(file, dir, "many", opt);
    ASSERT_EQ(one.size(), 21u);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); i++) {
        const Image x = load(one[i].file), y = load(many[i].file);
        ASSERT_EQ(x.px.size(), y.px.size());
        long differ = 0, ink = 0;
        int first = -1;
        for (std::size_t k = 0; k < x.px.size(); k++) {
            ink += (x.px[k] & 0xFF) < 128;
            if (x.px[k] != y.px[k]) {
                if (first < 0) first = static_cast<int>(k);
                differ++;
            }
        }
        EXPECT_GT(ink, 10000) << "picture " << i + 1;
        EXPECT_EQ(differ, 0) << "width " << i + 1 << ": first at " << (first < 0 ? 0 : first % x.w) << ","
                             << (first < 0 ? 0 : first / x.w);
    }
}

// A picture the drawing run does not draw (its extent has no height) leaves
// no file, on the screen and on "RAS"; the next picture is drawn.
TEST(RasterRender, APictureTheRunSkipsLeavesNoFile) {
    TestDir dir;
    const std::string file = dir.file("flat.cgm");
    write_text(file,
               "BEGMF 'flat'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS'; COLRMODE DIRECT;\n"
               "BEGPIC 'flat'; VDCEXT 0,0 100,0; BEGPICBODY; LINECOLR 0 0 0; LINE 0,0 100,0; ENDPIC;\n"
               "BEGPIC 'whole'; VDCEXT 0,0 100,100; BEGPICBODY; LINECOLR 0 0 0; LINE 0,0 100,100; ENDPIC;\n"
               "ENDMF;\n");
    for (bool raster : {false, true}) {
        SCOPED_TRACE(raster ? "RAS" : "screen");
        render_options opt;
        opt.raster = raster;
        opt.longer_side = 100;
        opt.quiet = true;
        opt.pattern = dir.file(std::string(raster ? "ras" : "win") + "-%d.png");
        std::vector<render_page> pages;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("picture 1 is not drawn"), std::string::npos) << said;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].number, 2);
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(raster ? "ras" : "win") + "-1.png")));
        EXPECT_TRUE(std::filesystem::exists(pages[0].file));
    }
}

// A banded page with a primitive too large for a band record is not written:
// no all-white picture is left behind, and the run fails. (The record limit
// is lowered for the test: a polyline of 300 points takes 2,408 bytes.)
TEST(RasterRender, APageThatCannotBeDrawnWholeLeavesNoPicture) {
    TestDir dir;
    std::string cgm =
        "BEGMF \"big\"; MFVERSION 1; MFELEMLIST \"DRAWINGPLUS\"; BEGPIC \"p\"; COLRMODE DIRECT;"
        " VDCEXT 0,0 1000,1000; BEGPICBODY; LINECOLR 0 0 0; LINE";
    for (int i = 0; i < 300; i++)
        cgm += " " + std::to_string(i * 3) + "," + std::to_string(i % 2 ? 900 : 100);
    cgm += "; ENDPIC; ENDMF;\n";
    const std::string file = dir.file("big.cgm");
    write_text(file, cgm);
    render_options opt;
    opt.raster = true;
    opt.longer_side = 320;
    opt.band_budget = 8192;
    opt.quiet = true;
    opt.pattern = dir.file("big-%d.png");
    swr_set_record_limit(2048);
    std::vector<render_page> pages;
    std::string error;
    const int status = render_metafile(file.c_str(), opt, &pages, &error);
    swr_set_record_limit(0);
    EXPECT_NE(status, 0);
    // The page's failure is the reason; the interpreter's close that fails
    // after it is not named.
    EXPECT_EQ(error.find("did not close"), std::string::npos) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0].written);
    EXPECT_FALSE(std::filesystem::exists(pages[0].file)) << pages[0].file;
    // Within the limit the page is drawn.
    pages.clear();
    EXPECT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(pages[0].file));
}

// Pure red, green, blue, cyan, magenta and yellow fills, sea green and mid
// grey, and a green and a yellow line: on the bit planes of colour types 0 to
// 3, drawn at once and halftoned, each keeps its lightness (type 0: the ink
// share) or its colour (types 1 to 3: the mean colour) as colour type 4 draws
// it, and a page in many bands is the page in one band.
const char* const kPureColours = R"(BEGMF "pure colours";
MFVERSION 1;
MFELEMLIST "DRAWINGPLUS";
BEGPIC "p";
COLRMODE DIRECT;
LINEWIDTHMODE ABS;
VDCEXT 0,0 1200,800;
BEGPICBODY;
INTSTYLE SOLID;
LINEWIDTH 6;
FILLCOLR 255 0 0; RECT 50,450 250,750;
FILLCOLR 0 255 0; RECT 300,450 500,750;
FILLCOLR 0 0 255; RECT 550,450 750,750;
FILLCOLR 0 255 255; RECT 800,450 1000,750;
FILLCOLR 255 0 255; RECT 50,100 250,400;
FILLCOLR 255 255 0; RECT 300,100 500,400;
FILLCOLR 46 139 87; RECT 550,100 750,400;
FILLCOLR 128 128 128; RECT 800,100 1000,400;
LINECOLR 0 255 0; LINE 1050,100 1050,750;
LINECOLR 255 255 0; LINE 1120,100 1120,750;
ENDPIC;
ENDMF;
)";

TEST(RasterRender, PureColoursKeepTheirLightnessAndHueInEveryColourType) {
    TestDir dir;
    const std::string file = dir.file("pure-colours.cgm");
    write_text(file, kPureColours);
    render_options opt;
    opt.raster = true;
    opt.longer_side = 600;
    const auto ref_pages = render(file, dir, "ref", opt);
    ASSERT_EQ(ref_pages.size(), 1u);
    const Image ref = load(ref_pages[0].file);
    ASSERT_EQ(ref.w, 600);

    // The regions, found in colour type 4's picture: the fills (left of VDC x
    // 1025) by their pixels whose neighbours have their colour too, the lines
    // by every pixel of their colour.
    struct Region {
        std::uint32_t colour;  // 0xRRGGBB
        bool line;
        std::vector<std::size_t> at;
    };
    std::vector<Region> regions;
    for (std::uint32_t c :
         {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x00FFFFu, 0xFF00FFu, 0xFFFF00u, 0x2E8B57u, 0x808080u})
        regions.push_back({c, false, {}});
    regions.push_back({0x00FF00u, true, {}});
    regions.push_back({0xFFFF00u, true, {}});
    const int fills_end = ref.w * 1025 / 1200;
    auto ref_at = [&](int x, int y) { return ref.px[static_cast<std::size_t>(y) * ref.w + x] & 0xFFFFFFu; };
    for (Region& r : regions)
        for (int y = 1; y + 1 < ref.h; y++)
            for (int x = 1; x + 1 < ref.w; x++) {
                if (ref_at(x, y) != r.colour || (x < fills_end) == r.line) continue;
                bool inside = true;
                for (int dy = -1; dy <= 1 && !r.line; dy++)
                    for (int dx = -1; dx <= 1; dx++) inside = inside && ref_at(x + dx, y + dy) == r.colour;
                if (inside) r.at.push_back(static_cast<std::size_t>(y) * ref.w + x);
            }
    for (const Region& r : regions) ASSERT_GT(r.at.size(), r.line ? 200u : 5000u) << std::hex << r.colour;

    for (int ct = 0; ct <= 3; ct++)
        for (bool halftone : {false, true}) {
            SCOPED_TRACE("colour type " + std::to_string(ct) + (halftone ? " halftoned" : ""));
            opt.colour_type = ct;
            opt.raster_model = 1;
            opt.halftone = halftone;
            opt.band_budget = 0;
            const auto one_pages = render(file, dir, "one", opt);
            // 8 KiB: bands of 16 rows for the colour planes and the halftone,
            // of 96 rows for plane 0 alone.
            opt.band_budget = 8192;
            const auto many_pages = render(file, dir, "many", opt);
            ASSERT_EQ(one_pages.size(), 1u);
            ASSERT_EQ(many_pages.size(), 1u);
            const Image one = load(one_pages[0].file), many = load(many_pages[0].file);
            ASSERT_EQ(one.w, ref.w);
            ASSERT_EQ(one.h, ref.h);
            EXPECT_TRUE(one.px == many.px) << "the banded page differs from the page in one band";

            for (const Region& r : regions) {
                double mean[3] = {0, 0, 0};
                long ink = 0;
                for (std::size_t at : r.at) {
                    const std::uint32_t p = one.px[at];
                    ink += (p & 0xFFFFFFu) == 0;
                    for (int k = 0; k < 3; k++) mean[k] += ((p >> (16 - 8 * k)) & 0xFF) / 255.0;
                }
                const double n = static_cast<double>(r.at.size());
                const int cr = r.colour >> 16, cg = (r.colour >> 8) & 0xFF, cb = r.colour & 0xFF;
                std::printf("colour type %d%s %06x%s: ink %.3f, mean %.3f %.3f %.3f\n", ct,
                            halftone ? " halftoned" : "", r.colour, r.line ? " line" : "", ink / n,
                            mean[0] / n, mean[1] / n, mean[2] / n);
                if (ct == 0) {
                    const double lightness = (30 * cr + 59 * cg + 11 * cb + 50) / 100 / 255.0;
                    EXPECT_NEAR(ink / n, 1 - lightness, 0.1)
                        << std::hex << r.colour << (r.line ? " line" : "");
                } else {
                    const int want[3] = {cr, cg, cb};
                    for (int k = 0; k < 3; k++)
                        EXPECT_NEAR(mean[k] / n, want[k] / 255.0, 0.1)
                            << std::hex << r.colour << (r.line ? " line" : "") << " channel " << k;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RasterRenderFiles, ::testing::Values(Inputs::kInTree, Inputs::kCorpus),
                         [](const ::testing::TestParamInfo<Inputs>& info) {
                             return std::string(info.param == Inputs::kInTree ? "InTree" : "Corpus");
                         });

}  // namespace
