// Joins and caps drawn alike by the screen device, the raster device "RAS" and
// the vector export (its PDF read back by pdftoppm): a mitre join is mitred
// when its mitre ratio (1 / sin of half the angle between its segments) is at
// most the MITRE LIMIT, else bevelled; a triangle cap (LINE CAP 5) ends in a
// point half the width beyond the line's end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"
#include "tools/render_core.h"

namespace {

enum class Device { kScreen, kRaster, kVector };
const char* name_of(Device d) {
    return d == Device::kScreen ? "screen" : d == Device::kRaster ? "RAS" : "vector PDF";
}

// The first picture of `cgm` drawn on the device at `longer` pixels, as pixels (0x00RRGGBB).
vector_readback::Picture draw(const std::string& cgm, Device device, int longer) {
    TestDir dir;
    std::ofstream(dir.file("in.cgm")) << cgm;
    render_options opt;
    opt.quiet = true;
    opt.longer_side = longer;
    opt.raster = device == Device::kRaster;
    opt.vector = device == Device::kVector ? GDI_VECTOR_PDF : 0;
    opt.pattern = dir.file(device == Device::kVector ? "out-%d.pdf" : "out-%d.png");
    std::vector<render_page> pages;
    std::string error;
    vector_readback::Picture p;
    EXPECT_EQ(render_metafile(dir.file("in.cgm").c_str(), opt, &pages, &error), 0) << error;
    if (pages.empty()) return p;
    std::string png = pages[0].file;
    if (device == Device::kVector) {
        png = dir.file("back.png");
        EXPECT_TRUE(
            vector_readback::read_back(pages[0].file, "pdf", 1, pages[0].width, pages[0].height, png));
    }
    EXPECT_TRUE(gdi_read_png(png.c_str(), &p.px, &p.width, &p.height)) << png;
    return p;
}

// How many of the 3 x 3 pixels around (x, y) are inked.
int ink_around(const vector_readback::Picture& p, double x, double y) {
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    int n = 0;
    for (int v = cy - 1; v <= cy + 1; ++v)
        for (int u = cx - 1; u <= cx + 1; ++u)
            if (u >= 0 && v >= 0 && u < p.width && v < p.height &&
                vector_readback::inked(p.px[static_cast<std::size_t>(v) * p.width + u]))
                ++n;
    return n;
}

bool devices_missing(std::string* why) {
    if (!vector_readback::have("pdftoppm")) {
        *why = "pdftoppm (poppler-utils) is not installed: the vector export is not read back";
        return true;
    }
    return false;
}

// Two pixels a VDC unit.
constexpr double kScale = 2;
constexpr int kHeight = 480;  // VDC
double px_x(double x) {
    return x * kScale;
}
double px_y(double y) {
    return (kHeight - y) * kScale;
}

TEST(LineEnds, MitreLimitIsOneRuleOnEveryDevice) {
    std::string why;
    if (devices_missing(&why)) GTEST_SKIP() << why;
    // Joins of lines 16 units (32 pixels) wide pointing up: arms of (dx, dy)
    // from the apex down each side, whose mitre ratio is hypot(dx, dy) / dx.
    struct Arm {
        int dx, dy;
    };
    const Arm arms[] = {{31, 26}, {20, 35}, {13, 38}, {9, 39}, {7, 41}, {5, 40}};  // 1.30 to 8.06
    const double limits[] = {1.5, 2.5, 3.7, 10};
    std::string cgm =
        "BEGMF 'mitres'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; BEGPIC 'p'; COLRMODE DIRECT; "
        "LINEWIDTHMODE ABS; VDCEXT 0,0 600,480; BEGPICBODY; LINECOLR 0 0 0; LINEWIDTH 16; LINEJOIN 2;\n";
    struct Join {
        double apex_x, apex_y, ratio, limit;
    };
    std::vector<Join> joins;
    for (int r = 0; r < 4; ++r) {
        char line[96];
        std::snprintf(line, sizeof line, "MITRELIMIT %g;\n", limits[r]);
        cgm += line;
        for (int c = 0; c < 6; ++c) {
            const int x = 50 + 100 * c, y = 60 + 115 * r;
            std::snprintf(line, sizeof line, "LINE %d,%d %d,%d %d,%d;\n", x - arms[c].dx, y - arms[c].dy, x,
                          y, x + arms[c].dx, y - arms[c].dy);
            cgm += line;
            joins.push_back(
                {double(x), double(y), std::hypot(arms[c].dx, arms[c].dy) / arms[c].dx, limits[r]});
        }
    }
    cgm += "ENDPIC; ENDMF;\n";
    for (Device d : {Device::kScreen, Device::kRaster, Device::kVector}) {
        SCOPED_TRACE(name_of(d));
        const vector_readback::Picture p = draw(cgm, d, 1200);
        ASSERT_EQ(p.width, 1200);
        for (const Join& j : joins) {
            // Up from the apex, halfway between the bevel's edge (half the
            // width / ratio) and the mitre's tip (half the width x ratio).
            const double hw = 8 * kScale, reach = (hw / j.ratio + hw * j.ratio) / 2;
            const int ink = ink_around(p, px_x(j.apex_x), px_y(j.apex_y) - reach);
            const bool mitred = j.ratio <= j.limit;
            EXPECT_EQ(ink, mitred ? 9 : 0) << "ratio " << j.ratio << " under the limit " << j.limit << " is "
                                           << (mitred ? "mitred" : "bevelled");
        }
    }
}

TEST(LineEnds, TriangleCapsEndInAPointOnEveryDevice) {
    std::string why;
    if (devices_missing(&why)) GTEST_SKIP() << why;
    // Upright lines 16 units (32 pixels) wide, caps 2 (butt), 3 (round), 4
    // (projecting) and 5 (triangle), with dash caps 1 (unspecified) and 3 (match).
    struct Case {
        int cap, dash_cap, type;
    };
    const Case cases[] = {{2, 3, 1}, {3, 3, 1}, {4, 3, 1}, {5, 1, 1}, {5, 3, 1}};
    std::string cgm =
        "BEGMF 'caps'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; BEGPIC 'p'; COLRMODE DIRECT; "
        "LINEWIDTHMODE ABS; VDCEXT 0,0 600,480; BEGPICBODY; LINECOLR 0 0 0; LINEWIDTH 16;\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        char line[128];
        const int x = 50 + 90 * static_cast<int>(i);
        std::snprintf(line, sizeof line, "LINECAP %d,%d; LINETYPE %d; LINE %d,100 %d,380;\n", cases[i].cap,
                      cases[i].dash_cap, cases[i].type, x, x);
        cgm += line;
    }
    cgm += "ENDPIC; ENDMF;\n";
    for (Device d : {Device::kScreen, Device::kRaster, Device::kVector}) {
        SCOPED_TRACE(name_of(d));
        const vector_readback::Picture p = draw(cgm, d, 1200);
        ASSERT_EQ(p.width, 1200);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE("cap " + std::to_string(c.cap) + " type " + std::to_string(c.type));
            const double hw = 8 * kScale, x = px_x(50 + 90 * static_cast<double>(i)), top = px_y(380);
            // Past the end on the axis half the half width; beside it 0.7 of the
            // half width (a round cap's, outside a triangle's); a quarter past its reach.
            const int axis = ink_around(p, x, top - hw / 2), side = ink_around(p, x + 0.7 * hw, top - hw / 2),
                      beyond = ink_around(p, x, top - 1.25 * hw);
            EXPECT_EQ(axis, c.cap == 2 ? 0 : 9);
            EXPECT_EQ(side, c.cap == 3 || c.cap == 4 ? 9 : 0);
            EXPECT_EQ(beyond, 0);
        }
    }
}

}  // namespace
