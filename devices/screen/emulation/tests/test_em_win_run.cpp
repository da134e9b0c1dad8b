// Metafiles run through the interpreter onto the screen device, which hands
// markers, splines, conic arcs, tilted ellipses and huge arcs to the
// emulation: pixel probes of what lands on the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_em_win_run {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_messages;
// When set, the picture's window fills a page of this many pixels at 96 dpi
// (as the viewer places a picture); otherwise the metafile's own scaling.
int g_fit_w = 0, g_fit_h = 0;
int on_body(pictureInfo* p) {
    if (g_fit_w > 0 && g_fit_h > 0) {
        p->viewport_box = dara_box{0, g_fit_w * 25.4 / 96, 0, g_fit_h * 25.4 / 96};
        p->viewport_unit = DARA_UNIT_MM;
        p->requested_width = g_fit_w;
        p->requested_height = g_fit_h;
        p->requested_unit = DARA_UNIT_DOTS;
    }
    return DARA_CB_DRAW;
}
int on_end_picture(endInfo*) {
    return DARA_CB_FINISH_PAGE;
}
int on_message(int, const char* text) {
    g_messages.push_back(text ? text : "");
    return 0;
}

std::vector<unsigned char> g_input;
bool g_given = false;
void read_whole(const unsigned char** chunk, long* length) {
    *chunk = g_given ? nullptr : g_input.data();
    *length = g_given ? 0 : static_cast<long>(g_input.size());
    g_given = true;
}

// A page of w x h pixels at 96 dpi with a metafile drawn on it.
class Page {
public:
    Page(int w, int h) : w_(w), h_(h) {
        gdi_surface_desc d{w, h, 96, 96, 0, 0};
        dc_ = gdi_create_image_dc(&d);
    }
    ~Page() { gdi_delete_dc(dc_); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void draw(const std::vector<unsigned char>& metafile, bool fit = false) {
        ASSERT_NE(dc_, nullptr);
        g_fit_w = fit ? w_ : 0;
        g_fit_h = fit ? h_ : 0;
        win_host host{};
        host.target = dc_;
        DARaParams params;
        dara_init_params(&params);
        params.device_name = "WIN";
        params.model.win_host = &host;
        params.model.res_horizontal = params.model.res_vertical = 96;
        params.model.horizontal_extent = w_;
        params.model.vertical_extent = h_;
        params.requested_width = w_ / 96.0;
        params.requested_height = h_ / 96.0;
        params.requested_unit = DARA_UNIT_INCHES;
        params.callbacks.beginPictureBody = on_body;
        params.callbacks.endPicture = on_end_picture;
        params.callbacks.message = on_message;
        DARaCtrl* ctrl = dara_init(&params);
        ASSERT_NE(ctrl, nullptr);
        g_input = metafile;
        g_given = false;
        dataSource source = {nullptr, read_whole};
        EXPECT_EQ(dara_interpret(ctrl, &source), 0);
        EXPECT_EQ(dara_fini(ctrl), 0);
        // With LUMBREL_EM_DUMP naming a folder, the page is written there (for
        // looking at a failed probe).
        if (const char* dump = std::getenv("LUMBREL_EM_DUMP"); dump && *dump) {
            static int n = 0;
            gdi_save_png(dc_, (fs::path(dump) / ("page-" + std::to_string(++n) + ".png")).c_str());
        }
    }
    // The pixel at (x, y), top row 0, as 0x00BBGGRR.
    gdi_color at(int x, int y) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc_, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return gdi_rgb(255, 255, 255);
        const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
        return gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // Whether a pixel of the colour lies within `d` pixels of (x, y).
    bool near(int x, int y, gdi_color c, int d = 1) const {
        for (int j = y - d; j <= y + d; j++)
            for (int i = x - d; i <= x + d; i++)
                if (at(i, j) == c) return true;
        return false;
    }
    int height() const { return h_; }
    // Every pixel, row by row.
    std::vector<std::uint32_t> pixels() const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc_, &w, &h, &stride);
        std::vector<std::uint32_t> out;
        for (int y = 0; px && y < h; ++y)
            out.insert(out.end(), px + static_cast<std::ptrdiff_t>(y) * stride,
                       px + static_cast<std::ptrdiff_t>(y) * stride + w);
        return out;
    }

private:
    int w_, h_;
    gdi_dc* dc_ = nullptr;
};

class EmulationOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        ASSERT_EQ(win_init_device(), 0);
        g_messages.clear();
        live_ = Dara_mem_stats().live_blocks;
    }
    void TearDown() override {
        for (const std::string& m : g_messages) ADD_FAILURE() << "message: " << m;
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_);
    }
    std::size_t live_ = 0;
};

std::vector<unsigned char> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

const gdi_color kWhite = gdi_rgb(255, 255, 255), kRed = gdi_rgb(255, 0, 0), kGreen = gdi_rgb(0, 160, 0),
                kBlue = gdi_rgb(0, 0, 255), kBlack = gdi_rgb(0, 0, 0);

// VDC 0..399 x 0..299 on a 400 x 300 page: one VDC unit a pixel, y up.
// Colours: 1 black, 2 red, 3 green, 4 blue.
const char kPicture[] = R"(BEGMF "emulation";
MFVERSION 3;
MFELEMLIST "DRAWINGPLUS";
VDCTYPE REAL;
COLRPREC 255;
COLRINDEXPREC 127;
MAXCOLRINDEX 255;
BEGPIC "curves and markers";
SCALEMODE ABSTRACT;
COLRMODE INDEXED;
LINEWIDTHMODE ABS;
MARKERSIZEMODE ABS;
VDCEXT (0,0) (399,299);
BACKCOLR 255 255 255;
BEGPICBODY;
COLRTABLE 1 0 0 0 255 0 0 0 160 0 0 0 255;
MARKERCOLR 2; MARKERSIZE 15;
MARKERTYPE 1; MARKER (40,260);
MARKERTYPE 2; MARKER (80,260);
MARKERTYPE 3; MARKER (120,260);
MARKERTYPE 4; MARKER (160,260);
MARKERTYPE 5; MARKER (200,260);
LINECOLR 3; LINEWIDTH 12; LINE (260,260) (260,260);
LINECOLR 4; LINEWIDTH 2;
NUB 4 4 (20,20) (20,120) (120,120) (120,20) 0 0 0 0 1 1 1 1 0 1;
NURB 3 3 (140,20) (140,120) (240,120) 0 0 0 1 1 1 0 1 1 0.7071068 1;
HYPERBARC (200,170) (230,170) (200,190) (30,-15) (30,15);
PARABARC (320,160) (280,60) (360,60);
ARCCTR (-29800,150) (30000,-100) (30000,100) 30000;
INTSTYLE SOLID; FILLCOLR 2;
ELLIPSE (330,240) (350,260) (320,250);
ENDPIC;
ENDMF;
)";

TEST_F(EmulationOnScreen, CurvesAndMarkersReachThePage) {
    Page page(400, 300);
    page.draw(bytes(kPicture));
    const auto P = [&](int x, int y) { return page.at(x, 299 - y); };
    const auto Near = [&](int x, int y, gdi_color c, int d = 1) { return page.near(x, 299 - y, c, d); };
    struct Probe {
        const char* what;
        int x, y;
        gdi_color colour;
        int within;  // pixels
    } probes[] = {
        {"dot, its centre", 40, 260, kRed, 0},
        {"dot, beside it", 46, 260, kWhite, 0},
        {"plus, right arm", 85, 260, kRed, 0},
        {"plus, between the arms", 84, 264, kWhite, 0},
        {"asterisk, upper arm", 120, 265, kRed, 0},
        {"asterisk, a diagonal", 123, 263, kRed, 1},
        {"asterisk, between the arms", 125, 260, kWhite, 0},
        {"circle, its rim", 167, 260, kRed, 1},
        {"circle, its empty middle", 160, 260, kWhite, 0},
        {"cross, a diagonal", 203, 264, kRed, 1},
        {"cross, between the arms", 200, 265, kWhite, 0},
        {"round dot of a zero-length wide line, centre", 260, 260, kGreen, 0},
        {"round dot, inside its radius", 262, 257, kGreen, 0},
        {"round dot, left part", 256, 263, kGreen, 0},
        {"round dot, its corner box is empty", 265, 265, kWhite, 0},
        {"round dot, beyond its radius", 268, 260, kWhite, 0},
        {"B-spline, half way", 70, 95, kBlue, 2},
        {"B-spline, control polygon corner not on the curve", 20, 120, kWhite, 0},
        {"rational spline, its quarter circle at 135 degrees", 169, 91, kBlue, 1},
        {"rational spline, inside the quarter circle", 190, 70, kWhite, 0},
        {"hyperbola, its vertex", 230, 170, kBlue, 1},
        {"hyperbola, inside the branch", 222, 170, kWhite, 0},
        {"parabola, half way", 320, 110, kBlue, 2},
        {"parabola, the tangent point is off the curve", 320, 155, kWhite, 0},
        {"arc of radius 30,000, middle", 200, 150, kBlue, 1},
        {"arc of radius 30,000, towards its end", 200, 60, kBlue, 1},
        {"arc of radius 30,000, nothing beyond its end", 200, 42, kWhite, 0},
        {"tilted ellipse, centre", 330, 240, kRed, 0},
        {"tilted ellipse, along its first diameter", 345, 255, kRed, 1},
        {"tilted ellipse, outside it across the other diagonal", 345, 225, kWhite, 0},
    };
    for (const Probe& p : probes) {
        if (p.within == 0) {
            EXPECT_EQ(P(p.x, p.y), p.colour) << p.what;
        } else {
            EXPECT_TRUE(Near(p.x, p.y, p.colour, p.within)) << p.what;
        }
    }
}

// Closed curves far larger than the page, their outlines across it, in a
// figure (where the emulation traces them and the figure gathers their
// points) and alone: a fill, and an edge that is not dashed, reach the page
// without the points that lie far off it, and draw the same pixels as with
// every point.
std::string far_curves(const char* interior, const char* edge) {
    return std::string(R"(BEGMF "far";
MFVERSION 3;
MFELEMLIST "DRAWINGPLUS";
VDCTYPE REAL;
BEGPIC "far curves";
SCALEMODE ABSTRACT;
COLRMODE INDEXED;
EDGEWIDTHMODE ABS;
VDCEXT (0,0) (399,299);
BACKCOLR 255 255 255;
BEGPICBODY;
COLRTABLE 1 0 0 0 255 0 0 0 160 0 0 0 255;
FILLCOLR 2; EDGECOLR 4; HATCHINDEX 4;
)") + interior +
           edge +
           R"(
BEGFIGURE;
CIRCLE (200,-7900) 8000;
ELLIPSE (-9000,150) (-9000,9150) (320,150);
ARCCTRCLOSE (200,20000) (0,-1) (1,-1) 19900 PIE;
ENDFIGURE;
CIRCLE (-5000,5000) 7000;
ELLIPSE (200,-20000) (200,100) (-9000,-20000);
ARCCTRCLOSE (20300,150) (-1,-1) (-1,1) 20000 CHORD;
ENDPIC;
ENDMF;
)";
}

TEST_F(EmulationOnScreen, CurvesFarLargerThanThePageDrawTheSameWithoutTheirFarPoints) {
    struct Case {
        const char* interior;
        const char* edge;
    } cases[] = {
        {"INTSTYLE SOLID;", "EDGEVIS OFF;"},
        {"INTSTYLE SOLID;", "EDGEVIS ON; EDGEWIDTH 9; EDGETYPE 1;"},
        {"INTSTYLE HATCH;", "EDGEVIS ON; EDGEWIDTH 3; EDGETYPE 1;"},
        // Dashed edges: each far run is as long as before, by length and by steps.
        {"INTSTYLE SOLID;", "EDGEVIS ON; EDGEWIDTH 4; EDGETYPE 2;"},
        {"INTSTYLE HATCH;", "EDGEVIS ON; EDGEWIDTH 1; EDGETYPE 4;"},
        {"INTSTYLE EMPTY;", "EDGEVIS ON; EDGEWIDTH 7; EDGETYPE 3; EDGECAP 3 1;"},
        {"INTSTYLE HOLLOW;", "EDGEVIS OFF;"},  // an outline: every point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interior) + " " + c.edge);
        const std::vector<unsigned char> file = bytes(far_curves(c.interior, c.edge));
        Page all(400, 300), kept(400, 300);
        em_test_keep_far_runs = true;
        all.draw(file);
        em_test_keep_far_runs = false;
        kept.draw(file);
        const std::vector<std::uint32_t> a = all.pixels(), b = kept.pixels();
        ASSERT_EQ(a.size(), b.size());
        std::size_t differ = 0, inked = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            differ += a[i] != b[i], inked += (a[i] & 0xFFFFFF) != 0xFFFFFF;
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(inked, 1000u);  // the curves do cross the page
    }
}

// The dots of a line far wider than the page (its segments of no length), each a disc of 8,193
// rows: those rows far off the page are left out, and the page is the same. A fuzzed file of 120
// such dots took 2.8 s at 200 x 200.
TEST_F(EmulationOnScreen, DotsOfAHugeWidthDrawTheSameWithoutTheirFarRows) {
    const std::vector<unsigned char> file = bytes(R"(BEGMF "dots";
MFVERSION 1;
MFELEMLIST "DRAWINGPLUS";
BEGPIC "dots";
VDCEXT (0,0) (300,200);
LINEWIDTHMODE ABS;
BEGPICBODY;
LINEWIDTH 9000;
DISJTLINE (-3990,100) (-3990,100) (150,4250) (150,4250) (3200,-2700) (3200,-2700);
ENDPIC;
ENDMF;
)");
    Page all(300, 200), kept(300, 200);
    em_test_keep_far_runs = true;
    all.draw(file, true);
    em_test_keep_far_runs = false;
    kept.draw(file, true);
    const std::vector<std::uint32_t> a = all.pixels(), b = kept.pixels();
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0, inked = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i], inked += (a[i] & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_EQ(differ, 0u);
    // The discs' edges cross the page: some of it inked, some not.
    EXPECT_GT(inked, 6000u);
    EXPECT_LT(inked, 58000u);
}

// A figure of 31 circles about the page, each of a radius of 140,000 units
// (a file of 900 bytes): it took 27 s and 1 GB to draw, the figure gathering
// 24 million points; with a dashed edge, whose pattern runs along the
// outline, 8 s and 1 GB. The page is red all over (an odd number of circles
// by the figure's even-odd rule), from a few points a circle.
TEST_F(EmulationOnScreen, AFigureOfHugeCirclesStaysSmall) {
    for (const char* edge :
         {"EDGEVIS OFF;", "EDGEVIS ON; EDGEWIDTH 3; EDGETYPE 2;", "EDGEVIS ON; EDGETYPE 5;"}) {
        SCOPED_TRACE(edge);
        std::string text = std::string(R"(BEGMF "huge";
MFVERSION 3;
MFELEMLIST "DRAWINGPLUS";
VDCTYPE REAL;
BEGPIC "huge circles";
SCALEMODE ABSTRACT;
COLRMODE INDEXED;
EDGEWIDTHMODE ABS;
VDCEXT (0,0) (399,299);
BACKCOLR 255 255 255;
BEGPICBODY;
COLRTABLE 1 0 0 0 255 0 0;
INTSTYLE SOLID; FILLCOLR 2; EDGECOLR 1;
)") + edge + "\nBEGFIGURE;\n";
        for (int i = 0; i < 31; ++i) text += "CIRCLE (200,150) 140000;\n";
        text += "ENDFIGURE;\nENDPIC;\nENDMF;\n";
        const std::size_t before = Dara_mem_stats().words_in_use;
        Page page(400, 300);
        page.draw(bytes(text));
        // The tracked blocks' peak: the figure's points and the circles' outlines.
        EXPECT_LT((Dara_mem_stats().peak_words - before) * sizeof(int), std::size_t{24} << 20);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{399, 299}, std::pair{200, 150}})
            EXPECT_EQ(page.at(x, y), kRed) << x << "," << y;
    }
}

// The three asterisks of the second row of the NIST test picture (marker
// type 3), where the reference rendering has them.
TEST_F(EmulationOnScreen, NistPictureShowsItsAsterisks) {
    const fs::path file = fs::path(LUMBREL_CORPUS_DIR) / "nist-via-jcgm" / "allelm01.cgm";
    std::ifstream in(file, std::ios::binary);
    if (!in) GTEST_SKIP() << "no " << file;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Page page(1024, 1024);
    page.draw(data, true);
    g_messages.clear();  // the file's own complaints are not ours
    for (const auto& [x, y] : {std::pair{338, 685}, std::pair{307, 716}, std::pair{276, 757}}) {
        EXPECT_EQ(page.at(x, y), kBlack) << x << "," << y;      // the centre
        EXPECT_EQ(page.at(x, y - 3), kBlack) << x << "," << y;  // the upper arm
        EXPECT_EQ(page.at(x + 6, y), kWhite) << x << "," << y;  // beside it
    }
}

// GNU plotutils' markers 1 to 5 in binary and clear-text metafiles: each
// data point shows its marker in the marker colour.
std::string run_graph(int symbol, bool clear_text, const fs::path& data) {
    const std::string cmd = std::string(clear_text ? "CGM_ENCODING=clear_text " : "") +
                            "graph -T cgm -m 0 -x 0 1 -y 0 1 -S " + std::to_string(symbol) + " 0.05 '" +
                            data.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST_F(EmulationOnScreen, PlotutilsMarkersShow) {
    if (std::system("command -v graph >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU plotutils' graph is not installed";
    TestDir made;
    const fs::path dir = made.path();
    const fs::path data = dir / "points.txt";
    std::ofstream(data) << "0.3 0.6\n0.5 0.35\n0.72 0.7\n";
    for (int symbol = 1; symbol <= 5; symbol++) {
        const std::string text = run_graph(symbol, true, data);
        const std::string binary = run_graph(symbol, false, data);
        ASSERT_FALSE(text.empty());
        ASSERT_FALSE(binary.empty());
        // The marker positions, VDC -8191..8191 both ways on a square page.
        std::vector<std::pair<int, int>> at;
        const std::regex marker(R"(MARKER \((-?\d+), (-?\d+)\))");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator();
             ++it)
            at.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
        ASSERT_EQ(at.size(), 3u) << symbol;
        for (const std::string& file : {text, binary}) {
            Page page(400, 400);
            page.draw(bytes(file), true);
            g_messages.clear();  // plotutils' font properties are not ours
            for (const auto& [vx, vy] : at) {
                const int x = static_cast<int>((vx + 8191) * 400.0 / 16382);
                const int y = 399 - static_cast<int>((vy + 8191) * 400.0 / 16382);
                if (symbol == 4) {  // an outline round an empty middle
                    EXPECT_EQ(page.at(x, y), kWhite) << symbol;
                    int rim = 0;
                    for (int d = 2; d <= 12; d++) rim += page.at(x + d, y) == kBlack;
                    EXPECT_GT(rim, 0) << "circle rim at " << x << "," << y;
                } else {
                    EXPECT_TRUE(page.near(x, y, kBlack, 1)) << "symbol " << symbol << " at " << x << "," << y;
                }
                if (symbol == 2 || symbol == 3) {  // arms that reach out
                    EXPECT_TRUE(page.near(x, y - 3, kBlack, 1)) << "symbol " << symbol;
                }
                EXPECT_EQ(page.at(x + 15, y + 15), kWhite) << "symbol " << symbol << ": a marker, not a blot";
            }
        }
    }
}

}  // namespace

}  // namespace test_em_win_run
