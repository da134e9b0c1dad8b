// cgmrender --raster against cgmrender on the screen device: every corpus
// metafile, the samples and plots that gnuplot and GNU plotutils write in the
// test give the same picture (within a pixel and 24 per channel; at most 1%
// of pixels and a quarter of any 16 x 16 tile differ), and a page in many
// small bands gives exactly the pixels of the page in one band in every
// colour type and model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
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

bool close_colour(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24)
            return false;
    return true;
}

// Whether pixel (x, y) of `a` has a pixel of close colour in `b` within one pixel.
bool matched(const Image& a, const Image& b, int x, int y) {
    const std::uint32_t c = a.px[static_cast<std::size_t>(y) * a.w + x];
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= b.w || v >= b.h) continue;
            if (close_colour(c, b.px[static_cast<std::size_t>(v) * b.w + u])) return true;
        }
    return false;
}

struct Difference {
    double fraction = 1;
    double worst_tile = 1;
    int worst_x = 0, worst_y = 0;
};

Difference compare(const Image& a, const Image& b) {
    Difference d;
    if (a.w != b.w || a.h != b.h || a.w == 0) return d;
    const int tiles_x = (a.w + 15) / 16, tiles_y = (a.h + 15) / 16;
    std::vector<int> tile(static_cast<std::size_t>(tiles_x) * tiles_y, 0);
    long differ = 0;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++)
            if (!matched(a, b, x, y) || !matched(b, a, x, y)) {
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

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The metafiles of the comparison: the corpus (when it is there), the samples
// and the plots gnuplot and plotutils write (when they are installed).
std::vector<std::string> metafiles(const TestDir& dir) {
    std::vector<std::string> files;
    const std::string corpus = LUMBREL_CORPUS_DIR;
    if (std::filesystem::exists(corpus))
        for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (e.is_regular_file() && ext == ".cgm") files.push_back(e.path().string());
        }
    std::sort(files.begin(), files.end());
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

TEST(RasterRender, DrawsThePictureOfTheScreenDevice) {
    TestDir dir;
    const auto files = metafiles(dir);
    ASSERT_GE(files.size(), 3u);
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

TEST(RasterRender, ManySmallBandsGiveThePixelsOfOneBand) {
    TestDir dir;
    const auto files = metafiles(dir);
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
TEST(RasterRender, HalftonedBandsKeepTheDensity) {
    TestDir dir;
    const auto files = metafiles(dir);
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

}  // namespace
