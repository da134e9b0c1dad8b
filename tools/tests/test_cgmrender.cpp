// The render tool's run: the bundled sample against its golden picture,
// plots written by gnuplot and GNU plotutils probed where their axes and
// curves must be, file names, options and hostile input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"

namespace {

// Renders metafiles through the render tool's own functions, reads the PNG files back and checks
// pixels, page lists, statuses and listings. Most picture tests take one path: render() gives the
// file names, load() turns one into an Image, and near(), count() or differ() look at places given
// as fractions of the page, so a probe does not depend on the pixel size. Fractions run downwards
// from the top, while the metafiles' own y grows upwards, so expected heights are flipped. What
// depends on gnuplot, graph, the stroke fonts or the corpus is skipped where they are absent.
struct Image {
    std::vector<std::uint32_t> px;  // 0x00RRGGBB
    int w = 0;
    int h = 0;
    // Off the picture the answer has its top byte set, which no 0x00RRGGBB pixel has, so a probe
    // may run over an edge without reading outside px.
    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
        return px[static_cast<std::size_t>(y) * w + x];
    }
};

// EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a function
// that returns a value. The test goes on after a failed read, so callers check the size or the
// pixels next.
Image load(const std::string& file) {
    Image img;
    EXPECT_NE(gdi_read_png(file.c_str(), &img.px, &img.w, &img.h), 0) << file;
    return img;
}

// The channels come back as signed int so that two of them can be subtracted and given to
// std::abs; unsigned values would wrap round.
int red(std::uint32_t c) {
    return (c >> 16) & 0xFF;
}
int green(std::uint32_t c) {
    return (c >> 8) & 0xFF;
}
int blue(std::uint32_t c) {
    return c & 0xFF;
}
using Colour = std::function<bool(std::uint32_t)>;
// The first bound turns away values with the top byte set, such as the off-page answer of
// Image::at. The limits leave room for slight blending only: 0xC85050 (200, 80, 80) counts as red,
// while red half mixed with white, 0xFF8080, does not.
const Colour kRed = [](std::uint32_t c) {
    return c <= 0xFFFFFF && red(c) > 180 && green(c) < 90 && blue(c) < 90;
};
const Colour kBlue = [](std::uint32_t c) {
    return c <= 0xFFFFFF && blue(c) > 180 && red(c) < 90 && green(c) < 90;
};
// All three channels must be below 90, so 0x595959 is dark and 0x5A5A5A is not. Nothing can be
// both dark and red or blue, since those need a channel above 180.
const Colour kDark = [](std::uint32_t c) {
    return c <= 0xFFFFFF && red(c) < 90 && green(c) < 90 && blue(c) < 90;
};

// Whether a pixel of the colour lies within `r` pixels of the point given as fractions of the page.
bool near(const Image& img, double fx, double fy, const Colour& colour, int r = 3) {
    // The search covers a square, not a circle: 0.2 of a 600 pixel width is column 120, and r = 3
    // looks at columns 117 to 123. With r = 0 only the one pixel counts.
    const int cx = static_cast<int>(fx * img.w), cy = static_cast<int>(fy * img.h);
    for (int y = cy - r; y <= cy + r; y++)
        for (int x = cx - r; x <= cx + r; x++)
            if (colour(img.at(x, y))) return true;
    return false;
}

bool have(const char* program) {
    // The name goes into the shell command unquoted, so it must be a plain program name. The
    // shell's status is 0 only when it finds the program.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void write_text(const std::string& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program or the renderer opens it.
    std::ofstream(file, std::ios::binary) << text;
}

// Renders one file; the pictures' PNG files in order.
std::vector<std::string> render(const std::string& input, const TestDir& dir, const char* size,
                                int expect_status = 0, int text_mode = 0) {
    render_options opt;
    opt.quiet = true;
    opt.text_mode = text_mode;
    // The two name patterns let a test render one plot in both text modes into the same folder
    // without the second run replacing the first. Two runs in the same mode do share names.
    opt.pattern = dir.file(text_mode ? "stroke-%d.png" : "page-%d.png");
    EXPECT_TRUE(render_parse_size(size, &opt));
    std::vector<render_page> pages;
    std::string error;
    // A wrong status is recorded but the names are still returned, so callers check the number of
    // files before they use files[0].
    EXPECT_EQ(render_metafile(input.c_str(), opt, &pages, &error), expect_status) << error;
    std::vector<std::string> files;
    for (const render_page& p : pages) {
        EXPECT_TRUE(p.written) << p.file;
        files.push_back(p.file);
    }
    return files;
}

const std::string kSource = LUMBREL_SOURCE_DIR;

TEST(RenderTool, BundledSampleMatchesItsGoldenPicture) {
    TestDir dir;
    const auto files = render(kSource + "/samples/shapes.cgm", dir, "400");
    ASSERT_EQ(files.size(), 1u);
    const std::string golden = kSource + "/tools/tests/data/shapes-400.png";
    // LUMBREL_UPDATE_GOLDEN=1 writes the picture as the new golden one.
    if (std::getenv("LUMBREL_UPDATE_GOLDEN"))
        std::filesystem::copy_file(files[0], golden, std::filesystem::copy_options::overwrite_existing);
    // After an update the golden file is a copy of files[0], so the comparison is bound to hold.
    // Any value of the variable starts an update, even 0, because only its presence is tested.
    const Image got = load(files[0]), want = load(golden);
    // The sizes must agree before the loop, which uses an index of got.px on want.px as well.
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    EXPECT_EQ(got.w, 400);
    EXPECT_EQ(got.h, 250);
    // A pixel differs when a channel is off by more than 48; at most 0.5% may differ.
    long differ = 0;
    for (std::size_t i = 0; i < got.px.size(); i++) {
        const std::uint32_t a = got.px[i], b = want.px[i];
        if (std::abs(red(a) - red(b)) > 48 || std::abs(green(a) - green(b)) > 48 ||
            std::abs(blue(a) - blue(b)) > 48)
            differ++;
    }
    // The 400x250 picture has 100,000 pixels, so up to 500 may differ.
    EXPECT_LE(differ, static_cast<long>(got.px.size() / 200)) << differ << " pixels differ";
}

TEST(RenderTool, SamplePlacesItsShapesTheRightWayUp) {
    TestDir dir;
    // 800x500 has the proportions of the 1600x1000 drawing, so the page fills the picture without
    // margins and one pixel is two units.
    const auto files = render(kSource + "/samples/shapes.cgm", dir, "800x500");
    ASSERT_EQ(files.size(), 1u);
    const Image img = load(files[0]);
    // VDC (0,0)-(1600,1000) fills the page; y grows upwards.
    auto f = [](double x, double y) { return std::pair<double, double>{x / 1600, 1 - y / 1000}; };
    const auto solid = f(300, 920);  // the red solid line at the top left
    EXPECT_TRUE(near(img, solid.first, solid.second, kRed));
    // Eight units are four pixels here, so a radius of 1 is enough and also holds the frame to its
    // place.
    const auto frame = f(20, 500);  // the black frame, 8 units wide
    EXPECT_TRUE(near(img, frame.first, frame.second, kDark, 1));
    // The inner point must be red at its exact pixel, (650, 400). The outer one lies 100 units
    // above the clip edge, and its radius of 2 pixels reaches only 4 units, so the permitted part
    // of the triangle cannot answer for it.
    const auto clipped_in = f(1300, 200), clipped_out = f(1330, 400);  // the triangle clipped at y 300
    EXPECT_TRUE(near(img, clipped_in.first, clipped_in.second, kRed, 0));
    EXPECT_FALSE(near(img, clipped_out.first, clipped_out.second, kRed, 2));
    const auto hole = f(910, 260);  // the hole of the polygon set is white
    EXPECT_EQ(img.at(static_cast<int>(hole.first * img.w), static_cast<int>(hole.second * img.h)), 0xFFFFFFu);
}

TEST(RenderTool, GnuplotAxesAndCurvesLandWhereThePlotPutsThem) {
    if (!have("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    TestDir dir;
    const std::string plot = dir.file("plot.cgm");
    // Fixed margins and ranges make the expected places computable: a data value v lies at 0.2 +
    // 0.06 * v of the page, so 5 is at 0.5 and 2.5 at 0.35. Without key and tics there are no
    // other dark marks near the frame.
    write_text(dir.file("plot.gp"),
               "set terminal cgm color solid\n"
               "set output '" +
                   plot +
                   "'\n"
                   "unset key\nunset xtics\nunset ytics\n"
                   "set xrange [0:10]\nset yrange [0:10]\n"
                   "set lmargin at screen 0.2\nset rmargin at screen 0.8\n"
                   "set bmargin at screen 0.2\nset tmargin at screen 0.8\n"
                   "plot 5 lw 3 lc rgb '#ff0000', x lw 3 lc rgb '#0000ff'\n");
    ASSERT_EQ(std::system(("gnuplot '" + dir.file("plot.gp") + "'").c_str()), 0);
    const auto files = render(plot, dir, "600");
    ASSERT_EQ(files.size(), 1u);
    const Image img = load(files[0]);
    // The border: 0.2 to 0.8 of the page on both axes (gnuplot's own rounding puts the right
    // side at 0.796).
    for (double t : {0.3, 0.5, 0.7}) {
        EXPECT_TRUE(near(img, 0.2, t, kDark)) << t;
        EXPECT_TRUE(near(img, 0.796, t, kDark)) << t;
        EXPECT_TRUE(near(img, t, 0.2, kDark)) << t;
        EXPECT_TRUE(near(img, t, 0.8, kDark)) << t;
    }
    // The checks that expect nothing matter as much as the others: a page that was dark all over
    // would pass every frame probe above.
    EXPECT_FALSE(near(img, 0.1, 0.5, kDark));
    // y = 5 across the middle in red.
    for (double x : {0.25, 0.4, 0.6, 0.75}) EXPECT_TRUE(near(img, x, 0.5, kRed)) << x;
    EXPECT_FALSE(near(img, 0.3, 0.4, kRed));
    // y = x rising from the lower left to the upper right in blue.
    EXPECT_TRUE(near(img, 0.35, 0.65, kBlue));
    // The data point (7.5, 7.5) is at 0.65 across and, counted from the top, at 0.35 down.
    EXPECT_TRUE(near(img, 0.65, 0.35, kBlue));
    // These two points are the mirror images of the ones above; an upside-down picture would have
    // its blue line here.
    EXPECT_FALSE(near(img, 0.35, 0.35, kBlue));
    EXPECT_FALSE(near(img, 0.65, 0.65, kBlue));
}

// graph puts its frame at 0.2 to 0.8 of a square page.
void check_graph_plot(const std::string& plot, const TestDir& dir) {
    // A failed ASSERT leaves only this function, not the test that called it. Both calls write the
    // same page name, which is fine because each picture is loaded and checked before the next is
    // rendered.
    const auto files = render(plot, dir, "500");
    ASSERT_EQ(files.size(), 1u);
    const Image img = load(files[0]);
    EXPECT_EQ(img.w, 500);
    EXPECT_EQ(img.h, 500);
    for (double t : {0.3, 0.45, 0.7}) {
        EXPECT_TRUE(near(img, 0.2, t, kDark)) << t;
        EXPECT_TRUE(near(img, t, 0.8, kDark)) << t;
    }
    EXPECT_FALSE(near(img, 0.1, 0.5, kDark));
    // y = 5 in red (-m 1), y = x in blue (-m 3), both wide lines.
    for (double x : {0.3, 0.6, 0.75}) EXPECT_TRUE(near(img, x, 0.5, kRed)) << x;
    EXPECT_FALSE(near(img, 0.3, 0.4, kRed));
    EXPECT_TRUE(near(img, 0.35, 0.65, kBlue));
    EXPECT_TRUE(near(img, 0.65, 0.35, kBlue));
    EXPECT_FALSE(near(img, 0.35, 0.35, kBlue));
}

TEST(RenderTool, PlotutilsGraphInBothEncodings) {
    if (!have("graph")) GTEST_SKIP() << "GNU plotutils is not installed";
    TestDir dir;
    write_text(dir.file("flat"), "0 5\n10 5\n");
    write_text(dir.file("rising"), "0 0\n10 10\n");
    // The string ends inside an open quote: each command below adds its own output name and the
    // closing quote.
    const std::string args = " -T cgm -C -W 0.01 -x 0 10 -y 0 10 -m 1 '" + dir.file("flat") + "' -m 3 '" +
                             dir.file("rising") + "' > '";
    const std::string binary = dir.file("binary.cgm"), text = dir.file("text.cgm");
    ASSERT_EQ(std::system(("graph" + args + binary + "'").c_str()), 0);
    // The variable is set for this one command only, so the run above keeps the encoding of the
    // test's own environment.
    ASSERT_EQ(std::system(("CGM_ENCODING=clear_text graph" + args + text + "'").c_str()), 0);
    {
        std::ifstream in(text);
        std::string first;
        std::getline(in, first);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It proves that the second file really is clear text, so the two checks
        // below cover two encodings.
        EXPECT_EQ(first.rfind("BEGMF", 0), 0u) << first;
    }
    SCOPED_TRACE("binary");
    check_graph_plot(binary, dir);
    SCOPED_TRACE("clear text");
    check_graph_plot(text, dir);
}

TEST(RenderTool, FileNamesFollowThePattern) {
    // A %d takes the number. Without one, page 1 keeps the name as it is and later pages get "-2"
    // and so on before the extension. A dot in a folder name, or one that begins the file name,
    // does not start an extension.
    struct Case {
        const char* pattern;
        long number;
        const char* name;
    } cases[] = {
        {"out-%d.png", 3, "out-3.png"},
        {"a/b%d", 12, "a/b12"},
        {"pic.png", 1, "pic.png"},
        {"pic.png", 2, "pic-2.png"},
        {"dir.x/pic", 2, "dir.x/pic-2"},
        {".png", 2, ".png-2"},
        {"pic", 4, "pic-4"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_file_name(c.pattern, c.number), c.name) << c.pattern;
}

TEST(RenderTool, SizeAndPageOptions) {
    render_options o;
    EXPECT_TRUE(render_parse_size("640x480", &o));
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_TRUE(render_parse_size("300", &o));
    // The same options object is used again on purpose: a single number has to clear the width of
    // 640 that the call before it left.
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.longer_side, 300);
    EXPECT_TRUE(render_parse_page("210x297mm", &o));
    // Page sizes are held in inches, so 210 mm becomes about 8.27.
    EXPECT_NEAR(o.page_width, 210 / 25.4, 1e-9);
    EXPECT_TRUE(render_parse_page("8.5x11", &o));
    EXPECT_DOUBLE_EQ(o.page_height, 11);
    for (const char* bad : {"", "x", "0x10", "10x", "-5x5", "99999x10", "12q", "10x10x"}) {
        render_options r;
        EXPECT_FALSE(render_parse_size(bad, &r)) << bad;
    }
    // Unlike a pixel size, a page needs both sides. "nan" and "inf" are in the list because the
    // standard number parsers accept them as numbers.
    for (const char* bad : {"", "8.5", "0x11", "8.5x11cm", "nanx1", "infx1", "1x-1"}) {
        render_options r;
        EXPECT_FALSE(render_parse_page(bad, &r)) << bad;
    }
}

TEST(RenderTool, TextModeAndFontPath) {
    render_options o;
    EXPECT_TRUE(render_parse_text_mode("truetype", &o));
    EXPECT_EQ(o.text_mode, 2);
    EXPECT_TRUE(render_parse_text_mode("gdi", &o));
    EXPECT_EQ(o.text_mode, 0);
    // The names are matched exactly: other capitals, a short form or a trailing blank are refused.
    for (const char* bad : {"", "TrueType", "tt", "gdi "})
        EXPECT_FALSE(render_parse_text_mode(bad, &o)) << bad;

    // TrueType text builds its font list from the font path and keeps it in the cache folder.
    TestDir dir, cache;
    // The cache folder has to be moved before rendering, so that the font list looked for below
    // comes from this run and not from the user's own cache.
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    // The drawing is 400x100 units and is rendered at 400x100 pixels, so one unit is one pixel and
    // the letters are 40 pixels high.
    write_text(dir.file("t.cgm"),
               "BEGMF 't'; MFVERSION 3; BEGPIC 'p'; VDCEXT (0,0) (400,100); BEGPICBODY; CHARHEIGHT 40; "
               "TEXT (10,30) final 'Depth'; ENDPIC; ENDMF;");
    render_options opt;
    opt.quiet = true;
    opt.pattern = dir.file("tt-%d.png");
    ASSERT_TRUE(render_parse_size("400x100", &opt));
    ASSERT_TRUE(render_parse_text_mode("truetype", &opt));
    // The folder holds only t.cgm at this point and no font, yet the word still has to appear.
    opt.font_path = dir.path().string();
    std::vector<render_page> pages;
    std::string error;
    ASSERT_EQ(render_metafile(dir.file("t.cgm").c_str(), opt, &pages, &error), 0) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(cache.file("tavrin_font_cache.ini")));
    const Image img = load(pages[0].file);
    // Looking at the low byte alone is enough for dark text on a white page. The 300 pixels asked
    // for are under 1% of the 40,000, so this tells a drawn word from a blank page and says
    // nothing of its shape.
    int dark = 0;
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) dark += (img.at(x, y) & 0xFF) < 100 ? 1 : 0;
    EXPECT_GT(dark, 300);
}

TEST(RenderTool, PageFromItsSizeAndResolution) {
    TestDir dir;
    render_options opt;
    opt.quiet = true;
    opt.pattern = dir.file("p%d.png");
    ASSERT_TRUE(render_parse_page("2x1", &opt));
    // 2x1 inches at 50 dots an inch give 100x50 pixels.
    opt.dpi = 50;
    std::vector<render_page> pages;
    std::string error;
    ASSERT_EQ(render_metafile((kSource + "/samples/shapes.cgm").c_str(), opt, &pages, &error), 0) << error;
    ASSERT_EQ(pages.size(), 1u);
    const Image img = load(pages[0].file);
    EXPECT_EQ(img.w, 100);
    EXPECT_EQ(img.h, 50);
    opt.dpi = 9600;  // 19,200 pixels wide: refused before anything is drawn
    EXPECT_EQ(render_metafile((kSource + "/samples/shapes.cgm").c_str(), opt, &pages, &error), 1);
    // The vector still held the page of the run before, so this also shows that a refused run
    // empties it.
    EXPECT_TRUE(pages.empty());
}

// gnuplot writes the plots of one output as metafiles joined end to end: the
// tool writes one page for each.
TEST(RenderTool, GnuplotMultiPageOutputGivesAPageAPlot) {
    if (!have("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    TestDir dir;
    const std::string plot = dir.file("pages.cgm");
    ASSERT_EQ(std::system(("gnuplot -e \"set terminal cgm; set output '" + plot +
                           "'; plot sin(x); plot cos(x) with points; plot x*x\" 2>/dev/null")
                              .c_str()),
              0);
    render_options opt;
    opt.quiet = true;
    opt.pattern = dir.file("page-%d.png");
    std::vector<render_page> pages;
    std::string error;
    ASSERT_EQ(render_metafile(plot.c_str(), opt, &pages, &error), 0) << error;
    ASSERT_EQ(pages.size(), 3u);
    std::vector<Image> images;
    for (int n = 1; n <= 3; n++) {
        // Pages are numbered from 1 and the vector from 0. The number is also the one in the file
        // name.
        EXPECT_EQ(pages[n - 1].number, n);
        EXPECT_TRUE(pages[n - 1].written);
        images.push_back(load(dir.file("page-" + std::to_string(n) + ".png")));
    }
    // Neighbours must differ, which rules out one plot being written again under the next page's
    // name.
    EXPECT_NE(images[0].px, images[1].px);
    EXPECT_NE(images[1].px, images[2].px);
}

TEST(RenderTool, BadInputEndsWithAReasonNotACrash) {
    TestDir dir;
    render_options opt;
    opt.quiet = true;
    opt.pattern = dir.file("bad-%d.png");
    std::vector<render_page> pages;
    std::string error;
    EXPECT_EQ(render_metafile(dir.file("absent.cgm").c_str(), opt, &pages, &error), 1);
    EXPECT_NE(error.find("cannot open"), std::string::npos);

    // A well-formed metafile without a picture counts as a failure, not as a success with no
    // pages.
    write_text(dir.file("empty.cgm"), "BEGMF 'nothing'; ENDMF;\n");
    EXPECT_EQ(render_metafile(dir.file("empty.cgm").c_str(), opt, &pages, &error), 1);
    EXPECT_TRUE(pages.empty());

    // The sample cut in the middle of its picture, and bytes that are no metafile.
    std::ifstream in(kSource + "/samples/shapes.cgm", std::ios::binary);
    // The extra parentheses keep the compiler from reading this line as the declaration of a
    // function.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_text(dir.file("cut.cgm"), whole.substr(0, whole.size() / 2));
    // The status is left unchecked here and for the junk below: either answer will do, as long as
    // the call returns.
    render_metafile(dir.file("cut.cgm").c_str(), opt, &pages, &error);
    // The length is given because the first byte is zero; taken as a C string the text would be
    // empty.
    write_text(dir.file("junk.cgm"), std::string("\x00\x3f\xff\xff\x12\x34junk", 10));
    render_metafile(dir.file("junk.cgm").c_str(), opt, &pages, &error);

    opt.pattern = dir.file("no/such/folder/x-%d.png");
    EXPECT_EQ(render_metafile((kSource + "/samples/shapes.cgm").c_str(), opt, &pages, &error), 1);
    // A page that was drawn but could not be saved stays in the list with written false, so the
    // length of the list alone does not tell how many files exist.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0].written);
}

}  // namespace

namespace {

// Pixels of the colour in the box given as fractions of the page.
int count(const Image& img, double x0, double y0, double x1, double y1, const Colour& colour) {
    int n = 0;
    // The right and lower edges are left out, so boxes that share an edge do not count a pixel
    // twice.
    for (int y = static_cast<int>(y0 * img.h); y < static_cast<int>(y1 * img.h); y++)
        for (int x = static_cast<int>(x0 * img.w); x < static_cast<int>(x1 * img.w); x++)
            n += colour(img.at(x, y));
    return n;
}
// The box is measured on a, and b is read through at(), so a smaller b counts as different instead
// of being read outside its pixels. The comparison is exact, without the tolerance of the golden
// picture test.
int differ(const Image& a, const Image& b, double x0, double y0, double x1, double y1) {
    int n = 0;
    for (int y = static_cast<int>(y0 * a.h); y < static_cast<int>(y1 * a.h); y++)
        for (int x = static_cast<int>(x0 * a.w); x < static_cast<int>(x1 * a.w); x++)
            n += a.at(x, y) != b.at(x, y);
    return n;
}
// One font file stands for the whole set.
bool stroke_fonts_built() {
    return std::filesystem::exists(std::string(LUMBREL_FONT_DIR) + "/hsimpr.fnt");
}

// The host's stroke text mode: every label is drawn, in the stroke fonts of
// the build's font folder (not the system fonts), where the system fonts put it.
TEST(RenderTool, StrokeTextDrawsTheLabels) {
    if (!stroke_fonts_built()) GTEST_SKIP() << "the stroke fonts are not built (hershey-fonts-data missing)";
    TestDir dir;
    // The box is left, top, right and bottom, in the order count() and differ() take them; colour
    // is the one the title is drawn in.
    struct Plot {
        std::string file;
        double box[4];  // the title's region
        Colour colour;
    };
    // The bundled sample is always in the list, so the test has a plot to check even without
    // gnuplot and graph.
    std::vector<Plot> plots = {{kSource + "/samples/lines.cgm", {0.1, 0.02, 0.8, 0.1}, kBlue}};
    if (have("gnuplot")) {
        const std::string plot = dir.file("gp.cgm");
        write_text(dir.file("gp.gp"), "set terminal cgm\nset output '" + plot +
                                          "'\nset title 'Well log'\nset xlabel 'depth'\nplot x\n");
        EXPECT_EQ(std::system(("gnuplot '" + dir.file("gp.gp") + "'").c_str()), 0);
        plots.push_back({plot, {0.3, 0.0, 0.7, 0.1}, kDark});
    }
    if (have("graph")) {
        write_text(dir.file("xy"), "0 0\n1 1\n");
        const std::string plot = dir.file("pu.cgm");
        EXPECT_EQ(std::system(("CGM_ENCODING=clear_text graph -T cgm -L 'Well log' '" + dir.file("xy") +
                               "' > '" + plot + "'")
                                  .c_str()),
                  0);
        plots.push_back({plot, {0.3, 0.08, 0.7, 0.18}, kDark});
    }
    for (const Plot& p : plots) {
        SCOPED_TRACE(p.file);
        const auto gdi = render(p.file, dir, "600");
        const auto stroke = render(p.file, dir, "600", 0, 1);
        ASSERT_EQ(gdi.size(), stroke.size());
        ASSERT_FALSE(stroke.empty());
        // Both pictures are read before the next plot is rendered, which reuses the same file
        // names.
        const Image a = load(gdi[0]), b = load(stroke[0]);
        const double* r = p.box;
        // The two checks belong together: the first shows that a title is there, the second that
        // its letters are not those of the other text mode. Either could pass alone with the title
        // missing or the mode ignored.
        EXPECT_GT(count(b, r[0], r[1], r[2], r[3], p.colour), 50);
        EXPECT_GT(differ(a, b, r[0], r[1], r[2], r[3]), 50);
    }
}

}  // namespace

namespace {

// The structures listing of a corpus file; empty when the corpus is absent.
std::string structures_of(const std::string& file, bool hotspots, const TestDir& dir,
                          std::vector<render_page>* pages) {
    render_options opt;
    opt.quiet = true;
    opt.structures = true;
    opt.hotspots = hotspots;
    opt.pattern = dir.file("s-%d.png");
    const std::string listing = dir.file("listing.txt");
    opt.report = std::fopen(listing.c_str(), "w");
    std::string error;
    EXPECT_EQ(render_metafile(file.c_str(), opt, pages, &error), 0) << error;
    // The report is opened and closed here. It must be closed before the listing is read, since
    // buffered text may not have reached the file until then.
    std::fclose(opt.report);
    std::ifstream in(listing);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(RenderTool, ListsAndOutlinesTheHotspotsOfRealIllustrations) {
    const std::string corpus = LUMBREL_CORPUS_DIR;
    if (!std::filesystem::exists(corpus + "/s1000d-bike"))
        GTEST_SKIP() << "missing the corpus folder " << corpus << "/s1000d-bike";
    TestDir dir;
    std::vector<render_page> pages;
    const std::string bike = structures_of(
        corpus + "/s1000d-bike/ICN-S1000DBIKE-AAA-DA00000-0-U8025-00504-A-04-1.CGM", true, dir, &pages);
    EXPECT_NE(bike.find("layer \"Standard layer\""), std::string::npos) << bike;
    for (int i = 1; i <= 5; i++) {
        const std::string head =
            "grobject \"hot00" + std::to_string(i) + "\" name \"" + std::to_string(i) + "\"\n";
        const auto at = bike.find(head);
        ASSERT_NE(at, std::string::npos) << head;
        // The 13 characters are the four blanks, "shape 3:" and one more blank, so the region has
        // to stand on the line right after its heading.
        EXPECT_EQ(bike.compare(at + head.size(), 13, "    shape 3: "), 0) << head;
    }
    const auto autoid = bike.find("grobject \"AUTOID_2404\"");
    ASSERT_NE(autoid, std::string::npos);
    // Adding 10 steps past the word grobject, its blank and the quote. The next shape after this
    // object is the one of hot005, so no shape stands between the two headings.
    EXPECT_EQ(bike.find("shape", autoid + 10),
              bike.find("shape", bike.find("hot005")));  // no region of its own
    // The red outlines: hot001's box drawn on the page.
    ASSERT_EQ(pages.size(), 1u);
    const Image page = load(pages[0].file);
    const auto at = bike.find("hot001");
    int x = 0, y = 0;
    // The text "shape 3: " is 9 characters long, so reading starts at the first coordinate. The
    // pair is used as a pixel of the page as it stands, and that very pixel must be red.
    ASSERT_EQ(std::sscanf(bike.c_str() + bike.find("shape 3: ", at) + 9, "%d,%d", &x, &y), 2);
    EXPECT_TRUE(kRed(page.at(x, y))) << x << "," << y;

    const std::string columns = structures_of(corpus + "/grexchange/col_disassembly.cgm", false, dir, &pages);
    // Deeper indents also end in two blanks, so objects at every depth are counted, each once.
    EXPECT_EQ(count_of(columns, "  grobject "), 21);
    for (const char* id : {"DETI_A", "DETI_B", "DETI_C"}) {
        const auto found = columns.find(std::string("grobject \"") + id + "\"");
        ASSERT_NE(found, std::string::npos) << id;
        // Five past the line's end is the newline and four blanks, so the view context must open
        // the very next line, one level in.
        EXPECT_EQ(columns.find("viewcontext", found), columns.find('\n', found) + 5) << id;
    }
    const std::string layers = structures_of(
        corpus + "/s1000d-bike/ICN-S1000DBIKE-AAA-DA24000-0-C0419-12345-A-04-1.CGM", false, dir, &pages);
    EXPECT_EQ(count_of(layers, "  layer "), 3);
}

}  // namespace
