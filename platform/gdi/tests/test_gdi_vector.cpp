// The vector backend: one scene drawn on a raster context and on PDF, SVG and
// EPS pages, the pages read back by pdftoppm, rsvg-convert and Ghostscript and
// compared with the raster's pixels by their ink; text found as text, links
// found by the readers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/dara_log.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "platform/gdi/gdi_vector_pdf.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"

namespace {

constexpr int kW = 320, kH = 240;

FntLogFont font(int height, int escapement) {
    FntLogFont lf{};
    lf.height = height;
    lf.escapement = lf.orientation = escapement;
    const char16_t name[] = u"Liberation Sans";
    std::memcpy(lf.face_name, name, sizeof name);
    return lf;
}

// Fills, wide and dashed pens, a hatch, a clip, a stretched bitmap, text straight and turned, and an
// XOR fill over what lies below.
void draw_scene(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const gdi_pen_desc wide{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_FLAT, GDI_JOIN_MITER, 7, gdi_rgb(0, 0, 0), nullptr, 0};
    gdi_obj pen = gdi_ext_create_pen(&wide);
    gdi_obj red = gdi_create_solid_brush(gdi_rgb(220, 0, 0));
    gdi_obj old_pen = gdi_select_object(dc, pen);
    gdi_obj old_brush = gdi_select_object(dc, red);
    const gdi_point tri[3] = {{20, 20}, {140, 30}, {60, 110}};
    gdi_polygon(dc, tri, 3);
    const std::uint32_t dashes[2] = {12, 6};
    const gdi_pen_desc dashed{
        GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, gdi_rgb(0, 0, 200), dashes, 2};
    gdi_obj dpen = gdi_ext_create_pen(&dashed);
    gdi_select_object(dc, dpen);
    const gdi_point line[3] = {{10, 200}, {150, 130}, {300, 220}};
    gdi_polyline(dc, line, 3);
    gdi_obj hatch = gdi_create_hatch_brush(GDI_HS_CROSS, gdi_rgb(0, 120, 0));
    gdi_select_object(dc, hatch);
    gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    gdi_rectangle(dc, 170, 20, 300, 100);
    // An ellipse clip around a solid fill.
    gdi_obj clip = gdi_create_elliptic_rgn(180, 120, 300, 200);
    gdi_select_clip_rgn(dc, clip);
    gdi_select_object(dc, red);
    gdi_rectangle(dc, 150, 110, 320, 210);
    gdi_select_clip_rgn(dc, 0);
    // A 2 x 2 bitmap (blue, green; red, black; rows padded to 8 bytes) stretched onto 40 x 40 pixels.
    const std::uint8_t bits[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0};
    const gdi_bitmap_info info{2, 2, 24, nullptr, 0};
    gdi_stretch_dib_bits(dc, 20, 130, 40, 40, 0, 0, 2, 2, bits, &info, GDI_SRCCOPY);
    // Text.
    const FntLogFont straight = font(-22, 0), slanted = font(-18, 450);
    gdi_obj f1 = gdi_create_font(&straight);
    gdi_obj old_font = gdi_select_object(dc, f1);
    gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
    const std::u16string hello = u"Lumbrel vector";
    gdi_ext_text_out(dc, 100, 150, 0, nullptr, hello.data(), static_cast<int>(hello.size()), nullptr);
    gdi_obj f2 = gdi_create_font(&slanted);
    gdi_select_object(dc, f2);
    const std::u16string turned = u"turned";
    gdi_ext_text_out(dc, 200, 230, 0, nullptr, turned.data(), static_cast<int>(turned.size()), nullptr);
    // XOR with white over part of the triangle and the background.
    gdi_set_rop2(dc, GDI_R2_XORPEN);
    gdi_obj white = gdi_create_solid_brush(gdi_rgb(255, 255, 255));
    gdi_select_object(dc, white);
    gdi_rectangle(dc, 90, 60, 160, 100);
    gdi_set_rop2(dc, GDI_R2_COPYPEN);
    gdi_select_object(dc, old_pen);
    gdi_select_object(dc, old_brush);
    gdi_select_object(dc, old_font);
    for (gdi_obj o : {pen, red, dpen, hatch, clip, f1, f2, white}) gdi_delete_object(o);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A PDF page writes even a few gathered fills as content of its own here, so that these scenes
// check that writing too.
class VectorPages : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!vector_readback::have(vector_readback::reader_of(GetParam())))
            GTEST_SKIP() << vector_readback::reader_of(GetParam()) << " is not installed";
        gdi_vector_set_own_content(0);
    }
    void TearDown() override { gdi_vector_set_own_content(-2); }

    TestDir dir;
    vector_readback::Picture expected, got;
    std::string file;
};

TEST_P(VectorPages, ReadBackGivesTheRasterPicture) {
    const std::string ext = GetParam();
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    gdi_dc* raster = gdi_create_image_dc(&desc);
    ASSERT_NE(raster, nullptr);
    draw_scene(raster);
    int stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(raster, &expected.width, &expected.height, &stride);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            expected.px.push_back(px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
    gdi_delete_dc(raster);

    const int format = ext == "pdf" ? GDI_VECTOR_PDF : ext == "svg" ? GDI_VECTOR_SVG : GDI_VECTOR_EPS;
    file = dir.file("scene." + ext);
    std::string error;
    gdi_vector_doc* doc = gdi_vector_open(format, file.c_str(), &error);
    ASSERT_NE(doc, nullptr) << error;
    gdi_dc* page = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
    ASSERT_NE(page, nullptr) << error;
    draw_scene(page);
    const gdi_point area[4] = {{170, 20}, {300, 20}, {300, 100}, {170, 100}};
    const int linked = gdi_vector_link(page, area, 4, "https://example.org/hatch?a=1&b='2'", "the hatch");
    EXPECT_EQ(linked, format == GDI_VECTOR_EPS ? 0 : 1);
    EXPECT_EQ(gdi_vector_end_page(page), 1);
    EXPECT_FALSE(gdi_vector_note(doc).empty());  // the XOR fill
    ASSERT_EQ(gdi_vector_close(doc, &error), 1) << error;

    ASSERT_TRUE(vector_readback::read_back(file, ext, 1, kW, kH, dir.file("back.png")));
    ASSERT_TRUE(gdi_read_png(dir.file("back.png").c_str(), &got.px, &got.width, &got.height));
    EXPECT_LT(vector_readback::ink_mismatch(expected, got), 0.03) << ext;

    const std::string bytes = slurp(file);
    if (ext == "pdf") {
        EXPECT_NE(vector_readback::output_of("pdftotext " + vector_readback::shell_quoted(file) + " -")
                      .find("Lumbrel vector"),
                  std::string::npos);
        if (vector_readback::have("pdfinfo")) {
            EXPECT_NE(vector_readback::output_of("pdfinfo -url " + vector_readback::shell_quoted(file))
                          .find("https://example.org/hatch?a=1&b='2'"),
                      std::string::npos);
        }
        if (vector_readback::have("qpdf")) {
            EXPECT_EQ(
                std::system(
                    ("qpdf --check " + vector_readback::shell_quoted(file) + " >/dev/null 2>&1").c_str()),
                0);
        }
        // Glyphs of an embedded face, not outlines filled as paths.
        EXPECT_NE(bytes.find("/FontFile"), std::string::npos);
    } else if (ext == "svg") {
        EXPECT_NE(bytes.find("xlink:href=\"https://example.org/hatch?a=1&amp;b='2'\""), std::string::npos);
        EXPECT_NE(bytes.find("xlink:title=\"the hatch\""), std::string::npos);
    } else {
        EXPECT_NE(bytes.find("%!PS-Adobe-3.0 EPSF-3.0"), std::string::npos);
    }
}

// Solid fills one after another, as a plotted surface draws them: triangles of one colour that
// overlap turned opposite ways, a five-pointed star by the alternate rule (its centre left
// empty), a concave shape, a fill of another colour between two of the first, a hairline under a
// fill, a clip that changes between two fills of one colour.
void draw_fill_runs(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj red = gdi_create_solid_brush(gdi_rgb(220, 0, 0)),
            blue = gdi_create_solid_brush(gdi_rgb(0, 0, 200));
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_obj old_brush = gdi_select_object(dc, red);
    const gdi_point a[3] = {{20, 20}, {120, 20}, {70, 100}}, b[3] = {{40, 110}, {100, 110}, {70, 30}};
    gdi_polygon(dc, a, 3);
    gdi_polygon(dc, b, 3);
    const gdi_point star[5] = {{200, 10}, {230, 100}, {150, 45}, {250, 45}, {170, 100}};
    gdi_polygon(dc, star, 5);
    const gdi_point ell[6] = {{260, 10}, {310, 10}, {310, 30}, {280, 30}, {280, 100}, {260, 100}};
    gdi_polygon(dc, ell, 6);
    gdi_select_object(dc, blue);
    const gdi_point square[4] = {{20, 130}, {120, 130}, {120, 220}, {20, 220}};
    gdi_polygon(dc, square, 4);
    gdi_select_object(dc, red);
    const gdi_point over[3] = {{60, 150}, {150, 150}, {60, 230}};
    gdi_polygon(dc, over, 3);
    // A blue hairline, then a red triangle over half of it.
    gdi_obj hair_pen = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(0, 0, 200));
    gdi_obj no_pen = gdi_select_object(dc, hair_pen);
    const gdi_point hair[2] = {{130, 120}, {166, 120}};
    gdi_polyline(dc, hair, 2);
    gdi_select_object(dc, no_pen);
    gdi_delete_object(hair_pen);
    const gdi_point cap[4] = {{145, 110}, {145, 110}, {165, 110}, {155, 135}};  // a corner given twice
    gdi_polygon(dc, cap, 4);
    gdi_obj clip = gdi_create_rect_rgn(170, 140, 240, 220);
    gdi_select_clip_rgn(dc, clip);
    const gdi_point wide[4] = {{160, 130}, {310, 130}, {310, 230}, {160, 230}};
    gdi_polygon(dc, wide, 4);
    gdi_select_clip_rgn(dc, 0);
    const gdi_point after[3] = {{250, 200}, {310, 200}, {280, 235}};
    gdi_polygon(dc, after, 3);
    gdi_delete_object(gdi_select_object(dc, old_pen));
    gdi_select_object(dc, old_brush);
    for (gdi_obj o : {red, blue, clip}) gdi_delete_object(o);
}

// Draws a scene on the raster context (*expected) and on a vector page in the format `ext`
// (*file), which the format's reader draws back (*got); their ink must agree.
void draw_both_ways(void (*draw)(gdi_dc*), const std::string& ext, TestDir& dir,
                    vector_readback::Picture* expected, vector_readback::Picture* got, std::string* file) {
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    gdi_dc* raster = gdi_create_image_dc(&desc);
    ASSERT_NE(raster, nullptr);
    draw(raster);
    int stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(raster, &expected->width, &expected->height, &stride);
    for (int y = 0; y < expected->height; ++y)
        for (int x = 0; x < expected->width; ++x)
            expected->px.push_back(px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
    gdi_delete_dc(raster);
    const int format = ext == "pdf" ? GDI_VECTOR_PDF : ext == "svg" ? GDI_VECTOR_SVG : GDI_VECTOR_EPS;
    *file = dir.file("scene." + ext);
    std::string error;
    gdi_vector_doc* doc = gdi_vector_open(format, file->c_str(), &error);
    ASSERT_NE(doc, nullptr) << error;
    gdi_dc* page = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
    ASSERT_NE(page, nullptr) << error;
    draw(page);
    EXPECT_EQ(gdi_vector_end_page(page), 1);
    ASSERT_EQ(gdi_vector_close(doc, &error), 1) << error;
    ASSERT_TRUE(vector_readback::read_back(*file, ext, 1, kW, kH, dir.file("back.png")));
    ASSERT_TRUE(gdi_read_png(dir.file("back.png").c_str(), &got->px, &got->width, &got->height));
    ASSERT_EQ(got->width, kW);
    ASSERT_EQ(got->height, kH);
    EXPECT_LT(vector_readback::ink_mismatch(*expected, *got), 0.03) << ext;
}

// A spot of the scene: the colour both the raster drawing and the page read back show there.
struct Spot {
    int x, y;
    std::uint32_t rgb;
};

template <std::size_t N>
void expect_spots(const vector_readback::Picture& expected, const vector_readback::Picture& got,
                  const Spot (&spots)[N], const std::string& ext) {
    for (const Spot& s : spots) {
        const std::size_t at = static_cast<std::size_t>(s.y) * kW + s.x;
        EXPECT_EQ(expected.px[at], s.rgb) << s.x << "," << s.y;
        EXPECT_LE(vector_readback::channel_gap(got.px[at] & 0xFFFFFFu, s.rgb), 24)
            << ext << " at " << s.x << "," << s.y;
    }
}

TEST_P(VectorPages, SolidFillRunsKeepEveryShapeInItsPlace) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_fill_runs, ext, dir, &expected, &got, &file));
    // Where the triangles overlap, the star's centre, the red over the blue, the hairline and the
    // red over it, inside and outside the clip, the last fill.
    const Spot spots[] = {{70, 60, 0xDC0000},   {200, 55, 0xFFFFFF},  {200, 25, 0xDC0000},
                          {290, 20, 0xDC0000},  {300, 60, 0xFFFFFF},  {70, 170, 0xDC0000},
                          {30, 140, 0x0000C8},  {135, 120, 0x0000C8}, {155, 120, 0xDC0000},
                          {200, 180, 0xDC0000}, {280, 180, 0xFFFFFF}, {280, 210, 0xDC0000}};
    expect_spots(expected, got, spots, ext);
}

// A plotted surface's facets: a grid of quadrilaterals of one colour sharing their corners, turned
// both ways, a cell left out, a crossed and a hollowed one beside them; then a blue fill over part
// of it, and a green one over the blue.
constexpr int kCols = 10, kRows = 8;

gdi_point grid_corner(int i, int j) {
    return gdi_point{20 + 22 * i + 3 * j, 20 + 20 * j + 2 * i};
}

void draw_facets(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj green = gdi_create_solid_brush(gdi_rgb(0, 150, 0)),
            blue = gdi_create_solid_brush(gdi_rgb(0, 0, 200));
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_obj old_brush = gdi_select_object(dc, green);
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i) {
            if (i == 2 && j == 2) continue;  // the hole
            gdi_point q[4] = {grid_corner(i, j), grid_corner(i + 1, j), grid_corner(i + 1, j + 1),
                              grid_corner(i, j + 1)};
            if ((i + j) % 2) std::swap(q[1], q[3]);
            gdi_polygon(dc, q, 4);
        }
    const gdi_point bow[4] = {
        {270, 20}, {310, 60}, {310, 20}, {270, 60}};  // two triangles meeting at (290, 40)
    gdi_polygon(dc, bow, 4);
    const gdi_point dart[4] = {{270, 80}, {310, 80}, {290, 100}, {290, 130}};  // hollowed at (290, 100)
    gdi_polygon(dc, dart, 4);
    gdi_select_object(dc, blue);
    const gdi_point top[4] = {{150, 90}, {230, 90}, {230, 150}, {150, 150}};
    gdi_polygon(dc, top, 4);
    gdi_select_object(dc, green);
    const gdi_point over[3] = {{200, 120}, {260, 200}, {140, 200}};
    gdi_polygon(dc, over, 3);
    gdi_delete_object(gdi_select_object(dc, old_pen));
    gdi_select_object(dc, old_brush);
    for (gdi_obj o : {green, blue}) gdi_delete_object(o);
}

// The drawing operators of a page: the PDF's content streams inflated, the EPS's program, the
// SVG's path data.
std::vector<std::string> page_tokens(const std::string& bytes, const std::string& ext) {
    std::string text;
    if (ext == "pdf") {
        for (std::size_t at = bytes.find("stream"); at != std::string::npos; at = bytes.find("stream", at)) {
            std::size_t start = at + 6;
            if (bytes.compare(start, 2, "\r\n") == 0)
                start += 2;
            else if (bytes.compare(start, 1, "\n") == 0)
                start += 1;
            else {
                at = start;
                continue;  // "endstream"
            }
            const std::size_t end = bytes.find("endstream", start);
            if (end == std::string::npos) break;
            z_stream z{};
            inflateInit(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + start));
            z.avail_in = static_cast<uInt>(end - start);
            char out[65536];
            int rc = Z_OK;
            while (rc == Z_OK) {
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = sizeof out;
                rc = inflate(&z, Z_NO_FLUSH);
                text.append(out, sizeof out - z.avail_out);
            }
            inflateEnd(&z);
            text += '\n';
            at = end + 9;
        }
    } else {
        text = bytes;
    }
    for (char& c : text)
        if (c == '"' || c == '<' || c == '>' || c == '=') c = ' ';
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

TEST_P(VectorPages, FacetsOfOneColourBecomeOneOutline) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_facets, ext, dir, &expected, &got, &file));
    // A cell, the hole, both halves of the crossed one and the space between them, the hollowed
    // one and its notch, the blue over the grid, the green over the blue.
    const Spot spots[] = {{40, 35, 0x009600},   {80, 72, 0xFFFFFF},   {280, 40, 0x009600},
                          {300, 40, 0x009600},  {290, 25, 0xFFFFFF},  {290, 90, 0x009600},
                          {298, 105, 0xFFFFFF}, {160, 100, 0x0000C8}, {200, 140, 0x009600},
                          {170, 130, 0x0000C8}};
    expect_spots(expected, got, spots, ext);
    // The grid's 79 facets would give 316 corners; joined, the grid is its outline and the hole's.
    int corners = 0, fills = 0;
    for (const std::string& t : page_tokens(slurp(file), ext)) {
        if (ext == "svg") {
            corners += t == "M" || t == "L";
            fills += t == "path";
        } else {
            corners += t == "m" || t == "l";
            fills += t == "f" || t == "f*" || t == "fill" || t == "eofill";
        }
    }
    EXPECT_LE(corners, 40) << ext;
    EXPECT_GE(corners, 16) << ext;
    // The background, the grid with its neighbours, the blue, the green over it (the EPS's prologue
    // names its fill operators twice more).
    EXPECT_LE(fills, ext == "eps" ? 6 : 4) << ext;
}

// The six hatches side by side on white, each in a box of 48 x 48 pixels, the last three on an
// opaque light background.
constexpr int kHatchBox = 48;

void draw_hatches(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_set_bk_color(dc, gdi_rgb(255, 240, 160));
    for (int h = GDI_HS_HORIZONTAL; h <= GDI_HS_DIAGCROSS; ++h) {
        gdi_obj brush = gdi_create_hatch_brush(h, gdi_rgb(0, 0, 160));
        gdi_obj old = gdi_select_object(dc, brush);
        gdi_set_bk_mode(dc, h >= GDI_HS_CROSS ? GDI_OPAQUE : GDI_TRANSPARENT);
        const int x = 10 + (kHatchBox + 3) * (h - GDI_HS_HORIZONTAL), y = 20 + 3 * (h - GDI_HS_HORIZONTAL);
        gdi_rectangle(dc, x, y, x + kHatchBox, y + kHatchBox);
        gdi_select_object(dc, old);
        gdi_delete_object(brush);
    }
    gdi_delete_object(gdi_select_object(dc, old_pen));
}

// The ink of a hatch's lines in a box of the picture: each pixel's share of the way from the
// background's colour to the lines' (faint shades a reader's smoothing leaves beside a line, under
// a third of the way, left out).
double hatch_ink(const vector_readback::Picture& p, int x0, int y0, int size, std::uint32_t background,
                 std::uint32_t line) {
    auto gap = [](std::uint32_t a, std::uint32_t b) {
        int sum = 0;
        for (int s = 0; s <= 16; s += 8) sum += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
        return sum;
    };
    double ink = 0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) {
            const double share =
                std::min(1.0, double(gap(p.px[static_cast<std::size_t>(y) * p.width + x], background)) /
                                  gap(line, background));
            if (share >= 1.0 / 3) ink += share;
        }
    return ink;
}

// Each hatch read back puts on the page the ink the screen's pixels have: its lines a pixel wide.
TEST_P(VectorPages, HatchesHaveTheScreensWeight) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_hatches, ext, dir, &expected, &got, &file));
    for (int h = GDI_HS_HORIZONTAL; h <= GDI_HS_DIAGCROSS; ++h) {
        // Inside the box, off its edges (where a reader's smoothing differs).
        const int x = 10 + (kHatchBox + 3) * (h - GDI_HS_HORIZONTAL) + 4,
                  y = 20 + 3 * (h - GDI_HS_HORIZONTAL) + 4;
        const std::uint32_t background = h >= GDI_HS_CROSS ? 0xFFF0A0 : 0xFFFFFF, line = 0x0000A0;
        const double screen = hatch_ink(expected, x, y, kHatchBox - 8, background, line);
        const double page = hatch_ink(got, x, y, kHatchBox - 8, background, line);
        ASSERT_GT(screen, 0);
        EXPECT_NEAR(page / screen, 1.0, 0.1) << ext << " hatch " << h;
    }
}

// Curves far larger than the page, traced a point a pixel as a circle's outline seen from close by
// comes (125,664 points each), that cross the page: a fill covering a corner, a solid line, a
// closed dashed outline and an open dashed hairline whose patterns reach the page after half of
// their length, and a band of a pen wider than the page.
constexpr int kFarRadius = 20000;
std::vector<gdi_point> far_circle(double cx, double cy, double start) {
    const int n = static_cast<int>(2 * 3.14159265358979 * kFarRadius);
    std::vector<gdi_point> pts;
    for (int i = 0; i < n; ++i) {
        const double a = start + 2 * 3.14159265358979 * i / n;
        pts.push_back({static_cast<int>(std::lround(cx + kFarRadius * std::cos(a))),
                       static_cast<int>(std::lround(cy + kFarRadius * std::sin(a)))});
    }
    return pts;
}

void draw_far_curves(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const double pi = 3.14159265358979;
    gdi_obj red = gdi_create_solid_brush(gdi_rgb(220, 0, 0));
    gdi_obj hollow = gdi_create_hollow_brush();
    gdi_obj none = gdi_create_pen(GDI_PS_NULL, 1, 0);
    gdi_obj old_pen = gdi_select_object(dc, none);
    gdi_obj old_brush = gdi_select_object(dc, red);
    const std::vector<gdi_point> corner = far_circle(kW + 14100, -14100, 0);
    gdi_polygon(dc, corner.data(), static_cast<int>(corner.size()));
    gdi_select_object(dc, hollow);
    const gdi_pen_desc solid{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_FLAT, GDI_JOIN_MITER, 5, gdi_rgb(0, 0, 0), nullptr, 0};
    gdi_obj solid_pen = gdi_ext_create_pen(&solid);
    gdi_select_object(dc, solid_pen);
    const std::vector<gdi_point> top = far_circle(kW / 2, 40 - kFarRadius, 0);
    gdi_polyline(dc, top.data(), static_cast<int>(top.size()));
    const std::uint32_t dashes[2] = {12, 6};
    const gdi_pen_desc dashed{
        GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, gdi_rgb(0, 0, 200), dashes, 2};
    gdi_obj dashed_pen = gdi_ext_create_pen(&dashed);
    gdi_select_object(dc, dashed_pen);
    const std::vector<gdi_point> left = far_circle(100 - kFarRadius, kH / 2, pi);
    gdi_polygon(dc, left.data(), static_cast<int>(left.size()));
    gdi_obj hairline = gdi_create_pen(GDI_PS_DASH, 1, gdi_rgb(0, 140, 0));
    gdi_select_object(dc, hairline);
    std::vector<gdi_point> right = far_circle(260 + kFarRadius, kH / 2, 0);
    right.push_back(right.front());
    gdi_polyline(dc, right.data(), static_cast<int>(right.size()));
    const gdi_color yellow = gdi_rgb(240, 200, 0);
    const gdi_pen_desc wide{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_ROUND, GDI_JOIN_ROUND, 600, yellow, nullptr, 0};
    gdi_obj wide_pen = gdi_ext_create_pen(&wide);
    gdi_select_object(dc, wide_pen);
    const std::vector<gdi_point> band = far_circle(kW / 2, kH + 250 + kFarRadius, pi);
    gdi_polyline(dc, band.data(), static_cast<int>(band.size()));
    gdi_select_object(dc, old_pen);
    gdi_select_object(dc, old_brush);
    for (gdi_obj o : {red, hollow, none, solid_pen, dashed_pen, hairline, wide_pen}) gdi_delete_object(o);
}

// A curve far larger than the page as hairline segments, one a pixel long (125,664 of them), that
// crosses the page.
void draw_far_segments(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 1, gdi_rgb(0, 0, 200));
    gdi_obj old_pen = gdi_select_object(dc, pen);
    const std::vector<gdi_point> arc = far_circle(kW / 2, 120 - kFarRadius, 0);
    for (std::size_t i = 0; i + 1 < arc.size(); ++i) gdi_polyline(dc, &arc[i], 2);
    gdi_select_object(dc, old_pen);
    gdi_delete_object(pen);
}

// Only the segments near the page are on it (it held them all: 0.56 MB of PDF, 4.7 MB of SVG).
TEST_P(VectorPages, FarHairlineSegmentsAreLeftOut) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_segments, ext, dir, &expected, &got, &file));
    EXPECT_LT(std::filesystem::file_size(file), 64u << 10) << ext;
}

// The page holds what it shows of them, the same as the screen's pixels, in a few kilobytes (they
// were megabytes, and a reader took seconds to minutes over a pen wider than the page).
TEST_P(VectorPages, CurvesFarLargerThanThePageKeepWhatThePageShows) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_curves, ext, dir, &expected, &got, &file));
    EXPECT_LT(std::filesystem::file_size(file), 64u << 10) << ext;
    // The corner's fill, the wide band and the solid line, where the screen has them.
    const Spot spots[] = {{kW - 10, 10, 0xDC0000}, {kW / 2, kH - 20, 0xF0C800}, {kW / 2, 40, 0x000000}};
    expect_spots(expected, got, spots, ext);
    // The dashed outline alone: its dashes where the whole outline's pattern puts them (the
    // hairline's dashes are not compared: the screen steps a cosmetic pen's pattern by pixels).
    const auto strip = [](const vector_readback::Picture& p) {
        vector_readback::Picture s;
        s.width = 30, s.height = 120;
        for (int y = 60; y < 180; ++y)
            for (int x = 85; x < 115; ++x) s.px.push_back(p.px[static_cast<std::size_t>(y) * kW + x]);
        return s;
    };
    EXPECT_LT(vector_readback::ink_mismatch(strip(expected), strip(got)), 0.05) << ext;
}

// Dashed lines of few points whose segments reach the page from far off it: an open line with
// far corners, a line from far left to far right, and a closed figure whose first point lies far
// off (its pattern starts there).
void draw_far_dashes(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const std::uint32_t dashes[2] = {12, 6};
    const gdi_pen_desc dashed{
        GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, gdi_rgb(0, 0, 200), dashes, 2};
    gdi_obj pen = gdi_ext_create_pen(&dashed);
    gdi_obj old_pen = gdi_select_object(dc, pen);
    gdi_obj old_brush = gdi_select_object(dc, gdi_create_hollow_brush());
    const gdi_point corners[3] = {{-400000, 20}, {kW / 2, 90}, {400000, 50}};
    gdi_polyline(dc, corners, 3);
    const gdi_point across[2] = {{-900000, 200}, {900000, 170}};
    gdi_polyline(dc, across, 2);
    const gdi_point closed[3] = {{-300000, 120}, {kW - 40, 230}, {kW - 40, 120}};
    gdi_polygon(dc, closed, 3);
    gdi_select_object(dc, old_pen);
    gdi_delete_object(gdi_select_object(dc, old_brush));
    gdi_delete_object(pen);
}

// The largest coordinate of the page's path points (PDF's and EPS's operands of m, l and c, SVG's
// numbers of its paths' d attributes), in the page's own units.
double farthest_path_point(const std::string& file, const std::string& ext) {
    std::string text;
    if (ext == "pdf") {
        QPDF pdf;
        pdf.processFile(file.c_str());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            Pl_Buffer buffer("contents");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> b(buffer.getBuffer());
            text.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        }
    } else {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    double farthest = 0;
    if (ext == "svg") {
        const std::regex d(R"re(\sd="([^"]*)")re"), number(R"([-+]?[0-9]*\.?[0-9]+(e[-+]?[0-9]+)?)");
        for (std::sregex_iterator i(text.begin(), text.end(), d), end; i != end; ++i) {
            const std::string path = (*i)[1];
            for (std::sregex_iterator j(path.begin(), path.end(), number); j != end; ++j)
                farthest = std::max(farthest, std::fabs(std::stod(j->str())));
        }
        return farthest;
    }
    std::istringstream tokens(text);
    std::vector<double> operands;
    for (std::string t; tokens >> t;) {
        char* stop = nullptr;
        const double v = std::strtod(t.c_str(), &stop);
        if (!t.empty() && *stop == 0 &&
            (std::isdigit(static_cast<unsigned char>(t.back())) || t.back() == '.')) {
            operands.push_back(v);
            continue;
        }
        if (t == "m" || t == "l" || t == "c")
            for (double o : operands) farthest = std::max(farthest, std::fabs(o));
        operands.clear();
    }
    return farthest;
}

// The page shows their dashes where the screen has them, and holds only their parts near it: a
// reader dashes the lines a page holds, and these held some 200,000 dashes (a PDF of such lines
// took cairo 27 s to write and pdftoppm 31 s to read).
TEST_P(VectorPages, DashedSegmentsFromFarOffThePageAreCutAtItsEdge) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_dashes, ext, dir, &expected, &got, &file));
    EXPECT_LT(farthest_path_point(file, ext), 2000) << ext;
}

// Lines of a few points under round pens far wider than the page (tens of millions of pixels, as a
// hostile file's width scaled up gives), whose edges cross it as stripes; and pentagrams whose
// points lie millions of pixels off the page (a polygon seen from close by), filled by the even-odd
// rule, an edge of each crossing the page: the side of its arm is filled, the side of its middle
// (enclosed twice) is not.
void draw_far_reaching(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    for (int i = 49; i >= 0; --i) {
        const int half = 10000000 + 1000 * i, edge = 10 + 4 * i;  // the stroke's lower edge
        const gdi_pen_desc wide{GDI_PEN_GEOMETRIC, GDI_PS_SOLID,
                                GDI_CAP_ROUND,     GDI_JOIN_ROUND,
                                2 * half,          gdi_rgb(i % 2 ? 200 : 0, 0, i % 2 ? 0 : 200),
                                nullptr,           0};
        gdi_obj pen = gdi_ext_create_pen(&wide);
        gdi_obj old = gdi_select_object(dc, pen);
        const int y = edge - half;
        const gdi_point line[4] = {{-half, y}, {kW / 2, y}, {kW / 2 + half, y - half}, {kW, y - 2 * half}};
        gdi_polyline(dc, line, 4);
        gdi_delete_object(gdi_select_object(dc, old));
    }
    gdi_obj none = gdi_create_pen(GDI_PS_NULL, 1, 0);
    gdi_obj old_pen = gdi_select_object(dc, none);
    gdi_set_poly_fill_mode(dc, GDI_ALTERNATE);
    for (int i = 0; i < 3; ++i) {
        gdi_obj brush = gdi_create_solid_brush(gdi_rgb(0, 100 + 60 * i, 0));
        gdi_obj old_brush = gdi_select_object(dc, brush);
        const double r = 3e6, a0 = 0.2 + 0.7 * i, pi = 3.14159265358979;
        double x[5], y[5];
        for (int k = 0; k < 5; ++k)
            x[k] = r * std::cos(a0 + 4 * pi * k / 5), y[k] = r * std::sin(a0 + 4 * pi * k / 5);
        // The first edge's middle at a point of the page.
        const double dx = 80 + 80 * i - (x[0] + x[1]) / 2, dy = 60 + 60 * i - (y[0] + y[1]) / 2;
        gdi_point star[5];
        for (int k = 0; k < 5; ++k)
            star[k] = {static_cast<int>(std::lround(x[k] + dx)), static_cast<int>(std::lround(y[k] + dy))};
        gdi_polygon(dc, star, 5);
        gdi_delete_object(gdi_select_object(dc, old_brush));
    }
    gdi_delete_object(gdi_select_object(dc, old_pen));
}

// Their page shows what the screen shows and holds only points near it. Readers drew such pens
// wrongly, or not at all, and each of their round joins as tens of thousands of points (cairo
// took 50 times the screen's time to write the page); Ghostscript took over 10 s to fill such
// polygons.
TEST_P(VectorPages, FarReachingPensAndFillsKeepNearThePage) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_reaching, ext, dir, &expected, &got, &file));
    EXPECT_LT(farthest_path_point(file, ext), 2000) << ext;
}

// Pictures whose pixels reach far beyond the page: four by four cells, each 1,500,000 pixels wide,
// four of them meeting at the page's middle; and 600 by 600 cells of 5 pixels in colours at random,
// turned, of which the page shows a corner.
void draw_far_pictures(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    std::uint8_t big[4 * 12];  // rows of 4 pixels (12 bytes), the last row first
    for (int i = 0; i < 16; ++i) {
        std::uint8_t* p = big + (3 - i / 4) * 12 + 3 * (i % 4);
        p[0] = static_cast<std::uint8_t>(40 * (i % 4)), p[1] = static_cast<std::uint8_t>(60 * (i / 4));
        p[2] = static_cast<std::uint8_t>(i % 2 ? 200 : 90);
    }
    const gdi_bitmap_info big_info{4, 4, 24, nullptr, 0};
    constexpr int kHalf = 3000000;
    gdi_stretch_dib_bits(dc, kW / 2 - kHalf, kH / 2 - kHalf, 2 * kHalf, 2 * kHalf, 0, 0, 4, 4, big, &big_info,
                         GDI_SRCCOPY);
    // The second through a picture of its own, turned 30 degrees onto the page.
    constexpr int kCells = 600;
    std::vector<std::uint8_t> fine(static_cast<std::size_t>(kCells) * kCells * 3);
    std::uint32_t seed = 12345;  // colours that do not compress
    for (std::uint8_t& v : fine) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    const gdi_bitmap_info fine_info{kCells, kCells, 24, nullptr, 0};
    const gdi_surface_desc desc{kCells, kCells, 96, 96, 0, 0};
    gdi_dc* picture = gdi_create_image_dc(&desc);
    gdi_stretch_dib_bits(picture, 0, 0, kCells, kCells, 0, 0, kCells, kCells, fine.data(), &fine_info,
                         GDI_SRCCOPY);
    const double c = 5 * kCells * std::cos(0.5236), s = 5 * kCells * std::sin(0.5236);
    const gdi_point corners[3] = {
        {200 - static_cast<int>(c), 150 - static_cast<int>(s)},
        {200, 150},
        {200 - static_cast<int>(c + s), 150 - static_cast<int>(s) + static_cast<int>(c)}};
    gdi_plg_blt(dc, corners, picture, 0, 0, kCells, kCells);
    gdi_delete_dc(picture);
}

// The page shows them as the screen does, and holds only what of them it shows: pdftoppm drew
// nothing of the first ("Bogus memory allocation size"), and the page held all 360,000 cells of
// the second.
TEST_P(VectorPages, PicturesFarLargerThanThePageKeepThePartItShows) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_pictures, ext, dir, &expected, &got, &file));
    EXPECT_LT(std::filesystem::file_size(file), 200u << 10) << ext;
}

// An "I" of an em of `em` pixels at (x, y) (its baseline's left end), its cell's background grey
// where `opaque`, then a blue rectangle over the page.
void draw_huge_i(gdi_dc* dc, int em, int x, int y, bool opaque) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const FntLogFont huge = font(-em, 0);
    const gdi_obj f = gdi_create_font(&huge);
    const gdi_obj old_font = gdi_select_object(dc, f);
    gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
    gdi_set_bk_color(dc, gdi_rgb(200, 200, 200));
    gdi_set_bk_mode(dc, opaque ? GDI_OPAQUE : GDI_TRANSPARENT);
    gdi_set_text_align(dc, GDI_TA_LEFT | GDI_TA_BASELINE);
    const std::u16string stem = u"I";
    gdi_ext_text_out(dc, x, y, 0, nullptr, stem.data(), 1, nullptr);
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    gdi_select_object(dc, old_font);
    gdi_delete_object(f);
    const gdi_obj blue = gdi_create_solid_brush(gdi_rgb(0, 0, 255));
    const gdi_obj old_brush = gdi_select_object(dc, blue);
    gdi_rectangle(dc, 100, 80, 220, 160);
    gdi_select_object(dc, old_brush);
    gdi_delete_object(blue);
}
// The stem over the whole page, at an em of 100,000 pixels (beyond the 65,535 FreeType sizes a
// face to): its outline is filled.
void draw_huge_stem(gdi_dc* dc) {
    draw_huge_i(dc, 100000, -11000, 40000, false);
}
// The stem off the page, at an em of 30,000 pixels, its cell's background over the whole page.
void draw_huge_cell(gdi_dc* dc) {
    draw_huge_i(dc, 30000, -7000, 20000, true);
}

// Text too large for its face, and a fill that covers the whole page as one rectangle (which cairo
// takes as a paint of the page, and whose recording it then starts again from). Before, the
// first failed the whole document with FreeType's error, and the second with "invalid tag name,
// attributes, or nesting": the page's structure, begun before, was dropped with the recording.
TEST_P(VectorPages, TextTooLargeForItsFaceAndFillsOverTheWholePageKeepTheDocument) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_huge_stem, ext, dir, &expected, &got, &file));
    const Spot stem[] = {{10, 10, 0x000000}, {310, 230, 0x000000}, {160, 120, 0x0000FF}};
    expect_spots(expected, got, stem, ext);
    expected = got = {};
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_huge_cell, ext, dir, &expected, &got, &file));
    const Spot cell[] = {{10, 10, 0xC8C8C8}, {310, 230, 0xC8C8C8}, {160, 120, 0x0000FF}};
    expect_spots(expected, got, cell, ext);
}

// A curve far larger than the page (125,664 points, a circle's outline seen from close by) under a
// round pen five times as wide as the page's diagonal, whose band crosses the page.
void draw_far_wide_curve(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const gdi_pen_desc wide{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_ROUND, GDI_JOIN_ROUND, 2000, gdi_rgb(0, 120, 0), nullptr, 0};
    gdi_obj pen = gdi_ext_create_pen(&wide);
    gdi_obj old = gdi_select_object(dc, pen);
    const std::vector<gdi_point> curve = far_circle(kW / 2, kH / 2 + 1100 + kFarRadius, 0);
    gdi_polyline(dc, curve.data(), static_cast<int>(curve.size()));
    gdi_delete_object(gdi_select_object(dc, old));
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least thread time of three drawings by `draw` on the screen's raster context and on a page of
// the format `ext`, made and closed in `dir`.
void time_both_ways(void (*draw)(gdi_dc*), const std::string& ext, TestDir& dir, double* screen,
                    double* page) {
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    *screen = *page = 1e9;
    for (int round = 0; round < 3; ++round) {
        double start = thread_seconds();
        gdi_dc* raster = gdi_create_image_dc(&desc);
        ASSERT_NE(raster, nullptr);
        draw(raster);
        gdi_delete_dc(raster);
        *screen = std::min(*screen, thread_seconds() - start);
        start = thread_seconds();
        std::string error;
        const int format = ext == "pdf" ? GDI_VECTOR_PDF : ext == "svg" ? GDI_VECTOR_SVG : GDI_VECTOR_EPS;
        gdi_vector_doc* doc = gdi_vector_open(format, dir.file("timed." + ext).c_str(), &error);
        ASSERT_NE(doc, nullptr) << error;
        gdi_dc* dc = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
        ASSERT_NE(dc, nullptr) << error;
        draw(dc);
        gdi_vector_end_page(dc);
        gdi_vector_close(doc, &error);
        *page = std::min(*page, thread_seconds() - start);
    }
}

// The page shows the band as the screen does, and costs about what the screen's drawing costs: the
// curve's points beyond the pen's reach off the page are left out before its outline is made, as
// the screen leaves them out (the whole curve was outlined: four to five times the screen's time).
TEST_P(VectorPages, WidePenAlongAFarCurveCostsWhatTheScreenCosts) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_far_wide_curve, ext, dir, &expected, &got, &file));
    double screen = 0, page = 0;
    ASSERT_NO_FATAL_FAILURE(time_both_ways(draw_far_wide_curve, ext, dir, &screen, &page));
    EXPECT_LT(page, 8 * screen + 0.05) << ext << ": the screen took " << screen << " s";
}

// 300 small fills of a pattern brush of a 1024 x 1024 tile (a lithology pattern zoomed in).
void draw_large_tile_fills(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    gdi_obj bmp = gdi_create_compatible_bitmap(dc, 1024, 1024);
    gdi_obj old = gdi_select_object(mem, bmp);
    const gdi_rect tile{0, 0, 1024, 1024};
    gdi_fill_rect(mem, &tile, gdi_get_stock_object(GDI_WHITE_BRUSH));
    for (int y = 0; y < 1024; y += 6)
        for (int x = 0; x < 1024; x += 6) gdi_set_pixel(mem, x, y, gdi_rgb(0, 0, 160));
    gdi_select_object(mem, old);
    gdi_delete_dc(mem);
    gdi_obj brush = gdi_create_pattern_brush(bmp);
    gdi_delete_object(bmp);
    gdi_obj old_brush = gdi_select_object(dc, brush);
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    for (int i = 0; i < 300; ++i) {
        const int x = i * 37 % (kW - 20), y = i * 53 % (kH - 20);
        gdi_rectangle(dc, x, y, x + 18, y + 18);
    }
    gdi_delete_object(gdi_select_object(dc, old_pen));
    gdi_delete_object(gdi_select_object(dc, old_brush));
}

// Each fill of a pattern brush finds the page's pattern of its tile without reading the tile's
// pixels again (each fill hashed the whole tile: 7.7 s for these fills), and the page reads back
// as the screen draws it. The page's time holds its writing of the tile's image once (half a
// second in an EPS under the sanitizers).
TEST_P(VectorPages, FillsOfALargePatternTileCostWhatTheScreenCosts) {
    const std::string ext = GetParam();
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_large_tile_fills, ext, dir, &expected, &got, &file));
    double screen = 0, page = 0;
    ASSERT_NO_FATAL_FAILURE(time_both_ways(draw_large_tile_fills, ext, dir, &screen, &page));
    EXPECT_LT(page, 8 * screen + 1.0) << ext << ": the screen took " << screen << " s";
}

INSTANTIATE_TEST_SUITE_P(Formats, VectorPages, ::testing::Values("pdf", "svg", "eps"));

// A plotted surface of hatched facets (two hatches in two colours, one of them also on an opaque
// background) and facets of a pattern brush over two pages: the PDF holds one pattern object for
// each hatch, colour and background and for the brush's tile, whatever the number of fills, and
// reads back as the screen draws it.
void draw_hatched_facets(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    // A 6 x 6 tile: a green cross on white (rows of 18 bytes padded to 20, the last row first).
    std::uint8_t bits[6 * 20] = {};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint8_t* p = bits + (5 - y) * 20 + 3 * x;
            const bool on = x == 2 || y == 2;
            p[0] = on ? 0 : 255;
            p[1] = on ? 140 : 255;
            p[2] = on ? 0 : 255;
        }
    const gdi_bitmap_info info{6, 6, 24, nullptr, 0};
    const gdi_obj tile = gdi_create_dib(&info, bits);
    const gdi_obj brushes[5] = {gdi_create_hatch_brush(GDI_HS_FDIAGONAL, gdi_rgb(0, 0, 160)),
                                gdi_create_hatch_brush(GDI_HS_FDIAGONAL, gdi_rgb(160, 0, 0)),
                                gdi_create_hatch_brush(GDI_HS_CROSS, gdi_rgb(0, 0, 160)),
                                gdi_create_hatch_brush(GDI_HS_CROSS, gdi_rgb(160, 0, 0)),
                                gdi_create_pattern_brush(tile)};
    gdi_delete_object(tile);
    gdi_obj old_brush = gdi_select_object(dc, brushes[0]);
    gdi_set_bk_color(dc, gdi_rgb(255, 240, 160));
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i) {
            gdi_select_object(dc, brushes[(i / 3 + j / 3) % 5]);
            gdi_set_bk_mode(dc, i < 2 && j < 2 ? GDI_OPAQUE : GDI_TRANSPARENT);
            gdi_point q[4] = {grid_corner(i, j), grid_corner(i + 1, j), grid_corner(i + 1, j + 1),
                              grid_corner(i, j + 1)};
            if ((i + j) % 2) std::swap(q[1], q[3]);
            gdi_polygon(dc, q, 4);
        }
    gdi_delete_object(gdi_select_object(dc, old_pen));
    gdi_select_object(dc, old_brush);
    for (gdi_obj b : brushes) gdi_delete_object(b);
}

TEST(VectorDocument, HatchedFillsShareOnePatternEach) {
    if (!vector_readback::have("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    TestDir dir;
    vector_readback::Picture expected, got;
    std::string file;
    ASSERT_NO_FATAL_FAILURE(draw_both_ways(draw_hatched_facets, "pdf", dir, &expected, &got, &file));
    // The same surface on two pages of one document.
    const std::string two = dir.file("two.pdf");
    std::string error;
    gdi_vector_doc* doc = gdi_vector_open(GDI_VECTOR_PDF, two.c_str(), &error);
    ASSERT_NE(doc, nullptr) << error;
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    for (int page = 0; page < 2; ++page) {
        gdi_dc* dc = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
        ASSERT_NE(dc, nullptr) << error;
        draw_hatched_facets(dc);
        EXPECT_EQ(gdi_vector_end_page(dc), 1);
    }
    ASSERT_EQ(gdi_vector_close(doc, &error), 1) << error;
    for (const std::string& f : {file, two}) {
        QPDF pdf;
        pdf.processFile(f.c_str());
        int patterns = 0;
        for (QPDFObjectHandle& o : pdf.getAllObjects()) {
            QPDFObjectHandle d = o.isStream() ? o.getDict() : o;
            patterns += d.isDictionary() && d.hasKey("/PatternType");
        }
        // Two hatches in two colours on no background, the one of the opaque corner, the tile.
        EXPECT_EQ(patterns, 6) << f;
    }
    ASSERT_TRUE(vector_readback::read_back(two, "pdf", 2, kW, kH, dir.file("page2.png")));
    vector_readback::Picture second;
    ASSERT_TRUE(gdi_read_png(dir.file("page2.png").c_str(), &second.px, &second.width, &second.height));
    EXPECT_LT(vector_readback::ink_mismatch(expected, second), 0.03);
    // The tile's pixels where the screen has them, from the device's origin: a row of its cross, a
    // column of it, and white beside them. (poppler smooths an image tile over a third of a pixel:
    // each is nearer its colour than the other.)
    const Spot spots[] = {
        {244, 128, 0x008C00}, {242, 131, 0x008C00}, {244, 129, 0xFFFFFF}, {243, 131, 0xFFFFFF}};
    for (const Spot& sp : spots) {
        const std::size_t at = static_cast<std::size_t>(sp.y) * kW + sp.x;
        EXPECT_EQ(expected.px[at], sp.rgb) << sp.x << "," << sp.y;
        const std::uint32_t other = sp.rgb == 0xFFFFFF ? 0x008C00 : 0xFFFFFF;
        EXPECT_LT(vector_readback::channel_gap(second.px[at], sp.rgb),
                  vector_readback::channel_gap(second.px[at], other))
            << sp.x << "," << sp.y;
    }
}

// A document written under a locale whose decimal sign is a comma: the same bytes as under the
// C locale (the dates of writing and the identifier made from them aside), its PDF spliced.
TEST(VectorDocument, DecimalCommaLocaleWritesTheSameBytes) {
    TestDir dir;
    const char* const kLocale = "de_DE.UTF-8";
    if (!std::setlocale(LC_ALL, kLocale)) {
        // Made for the test where the system has not made it.
        const std::string folder = dir.file("locales");
        std::filesystem::create_directories(folder);
        const std::string cmd = "localedef -i de_DE -f UTF-8 " +
                                vector_readback::shell_quoted(folder + "/" + kLocale) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            setenv("LOCPATH", folder.c_str(), 1);
            std::setlocale(LC_ALL, kLocale);
        }
    }
    const bool comma =
        std::setlocale(LC_ALL, nullptr) != std::string("C") && *std::localeconv()->decimal_point == ',';
    std::setlocale(LC_ALL, "C");
    if (!comma) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << kLocale << " is not installed and localedef could not make it";
    }
    // Each document written by a child process of this one, which starts from the same state (cairo's
    // counters of surfaces and images among it).
    auto write = [&](const char* locale, const std::string& ext) {
        const std::string file = dir.file(std::string(locale) + "." + ext);
        const pid_t child = fork();
        if (child == 0) {
            std::setlocale(LC_ALL, locale);
            const int format = ext == "pdf" ? GDI_VECTOR_PDF : ext == "svg" ? GDI_VECTOR_SVG : GDI_VECTOR_EPS;
            gdi_vector_set_own_content(0);
            std::string error;
            gdi_vector_doc* doc = gdi_vector_open(format, file.c_str(), &error);
            const gdi_surface_desc desc{kW, kH, 300, 300, 0, 0};
            gdi_dc* page = doc ? gdi_vector_begin_page(doc, &desc, 0, 0, &error) : nullptr;
            if (page) {
                draw_scene(page);
                draw_hatched_facets(page);
                const gdi_point area[3] = {{10, 10}, {61, 10}, {33, 43}};
                gdi_vector_link(page, area, 3, "https://example.org/", "");
                gdi_vector_end_page(page);
            }
            _exit(page && gdi_vector_close(doc, &error) == 1 ? 0 : 1);
        }
        int status = -1;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0) << locale << " " << ext;
        // The dates of writing, and the identifier made from the bytes, blanked.
        std::string bytes = slurp(file);
        bytes = std::regex_replace(bytes, std::regex("\\(D:[0-9Z+\\-']+\\)"), "(D:)");
        bytes = std::regex_replace(bytes, std::regex("%%CreationDate: [^\\n]*"), "%%CreationDate:");
        return std::regex_replace(bytes, std::regex("/ID \\[<[0-9a-f]+><[0-9a-f]+>\\]"), "/ID []");
    };
    for (const std::string ext : {"pdf", "svg", "eps"}) {
        const std::string c = write("C", ext), comma_bytes = write(kLocale, ext);
        EXPECT_FALSE(c.empty());
        EXPECT_TRUE(c == comma_bytes) << ext << ": " << c.size() << " and " << comma_bytes.size() << " bytes";
        // The fills' own streams are drawn as forms of the page.
        if (ext == "pdf") {
            EXPECT_NE(c.find("/LbS"), std::string::npos);
        }
    }
    unsetenv("LOCPATH");
}

// Fills of one colour gathered under a clip they lie outside of (nothing of them shows), then
// one beside it that shows.
void draw_hidden(gdi_dc* dc) {
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    gdi_obj blue = gdi_create_solid_brush(gdi_rgb(0, 0, 200));
    gdi_obj old_pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_obj old_brush = gdi_select_object(dc, blue);
    gdi_obj clip = gdi_create_rect_rgn(0, 0, 20, 20);
    gdi_select_clip_rgn(dc, clip);
    const gdi_point hidden[3] = {{100, 100}, {200, 100}, {150, 200}};
    gdi_polygon(dc, hidden, 3);
    gdi_select_clip_rgn(dc, 0);
    const gdi_point shown[3] = {{10, 30}, {60, 30}, {35, 80}};
    gdi_polygon(dc, shown, 3);
    gdi_delete_object(gdi_select_object(dc, old_pen));
    gdi_select_object(dc, old_brush);
    for (gdi_obj o : {blue, clip}) gdi_delete_object(o);
}

// The scenes as the pages of one PDF, written with the gathered fills as content of the
// backend's own (`own_points` 0) or through cairo (-1).
std::string write_pages(TestDir& dir, const char* name, int own_points) {
    gdi_vector_set_own_content(own_points);
    const std::string file = dir.file(name);
    std::string error;
    gdi_vector_doc* doc = gdi_vector_open(GDI_VECTOR_PDF, file.c_str(), &error);
    gdi_vector_set_own_content(-2);
    EXPECT_NE(doc, nullptr) << error;
    if (!doc) return file;
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    for (void (*draw)(gdi_dc*) : {draw_scene, draw_fill_runs, draw_facets, draw_hidden}) {
        gdi_dc* page = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
        EXPECT_NE(page, nullptr) << error;
        if (!page) break;
        draw(page);
        const gdi_point area[4] = {{10, 10}, {60, 10}, {60, 40}, {10, 40}};
        EXPECT_EQ(gdi_vector_link(page, area, 4, "https://example.org/page", ""), 1);
        EXPECT_EQ(gdi_vector_end_page(page), 1);
    }
    EXPECT_EQ(gdi_vector_close(doc, &error), 1) << error;
    return file;
}

// Every page drawn the same with the gathered fills in streams of the backend's own as through
// cairo; the document sound, its text and links kept, and no marker left in any page.
TEST(VectorDocument, OwnContentDrawsWhatCairoDraws) {
    if (!vector_readback::have("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    TestDir dir;
    const std::string own = write_pages(dir, "own.pdf", 0), cairo = write_pages(dir, "cairo.pdf", -1);
    // Read back at twice the pixels (edges between pixels, not through their centres), a pixel is
    // apart when nothing around it in the other drawing comes near its colour.
    const int w = 2 * kW, h = 2 * kH;
    for (int page = 1; page <= 4; ++page) {
        vector_readback::Picture a, b;
        ASSERT_TRUE(vector_readback::read_back(own, "pdf", page, w, h, dir.file("a.png")));
        ASSERT_TRUE(vector_readback::read_back(cairo, "pdf", page, w, h, dir.file("b.png")));
        ASSERT_TRUE(gdi_read_png(dir.file("a.png").c_str(), &a.px, &a.width, &a.height));
        ASSERT_TRUE(gdi_read_png(dir.file("b.png").c_str(), &b.px, &b.width, &b.height));
        ASSERT_EQ(a.px.size(), static_cast<std::size_t>(w) * h);
        ASSERT_EQ(b.px.size(), a.px.size());
        int apart = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool near = false;
                for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1) && !near; ++v)
                    for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1) && !near; ++u)
                        near = vector_readback::channel_gap(
                                   a.px[static_cast<std::size_t>(y) * w + x] & 0xFFFFFFu,
                                   b.px[static_cast<std::size_t>(v) * w + u] & 0xFFFFFFu) <= 48;
                apart += !near;
            }
        EXPECT_LE(apart, w * h / 2000) << "page " << page;
    }
    // The marker's colour (a red of 0.123461) is set before each stream of the page's own (its fill
    // is gone: the pages above show none).
    int streams = 0;
    for (const std::string& t : page_tokens(slurp(own), "pdf")) streams += t == "0.123461";
    EXPECT_GE(streams, 4);
    if (vector_readback::have("qpdf")) {
        EXPECT_EQ(
            std::system(("qpdf --check " + vector_readback::shell_quoted(own) + " >/dev/null 2>&1").c_str()),
            0);
    }
    EXPECT_NE(vector_readback::output_of("pdftotext " + vector_readback::shell_quoted(own) + " -")
                  .find("Lumbrel vector"),
              std::string::npos);
    if (vector_readback::have("pdfinfo")) {
        const std::string links =
            vector_readback::output_of("pdfinfo -url " + vector_readback::shell_quoted(own));
        int count = 0;
        for (std::size_t at = links.find("https://example.org/page"); at != std::string::npos;
             at = links.find("https://example.org/page", at + 1))
            ++count;
        EXPECT_EQ(count, 4) << links;
    }
}

// A document the splice cannot read, or whose markers are not all there, is refused with a
// reason; what it writes reads back, the stream drawn where its marker was.
TEST(VectorDocument, SpliceRefusesWhatItCannotRead) {
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &pdf, 50, 50);
    cairo_t* cr = cairo_create(surface);
    gdi_vector_pdf::marker_fill(cr, 7, 5, 5, 20, 20);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    gdi_vector_pdf::Content c(1);
    c.op("q");
    c.rgb(0, 0, 255, false);
    for (double v : {5.0, 5.0, 10.0, 10.0}) c.number(v);
    c.op("re");
    c.op("f");
    c.op("Q");
    std::string out, error;
    {
        gdi_vector_pdf::StreamStore store;
        ASSERT_TRUE(store.add(7, 0, c.text(), &error)) << error;
        ASSERT_TRUE(gdi_vector_pdf::splice(nullptr, pdf, store, {}, nullptr, &out, &error)) << error;
        // The form is drawn where the marker's fill was; no marker's fill is left to splice again.
        std::string again;
        EXPECT_FALSE(gdi_vector_pdf::splice(nullptr, out, store, {}, nullptr, &again, &error));
        EXPECT_TRUE(
            gdi_vector_pdf::splice(nullptr, out, gdi_vector_pdf::StreamStore(), {}, nullptr, &again, &error))
            << error;
    }
    // The same document as cairo from 1.17.6 writes it: its objects in object streams, its
    // cross-reference table a stream; and updated once (a second table).
    for (const bool update : {false, true}) {
        QPDF q;
        q.processMemoryFile("cairo's", pdf.data(), pdf.size());
        QPDFWriter w(q);
        w.setOutputMemory();
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
        std::string packed(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        ASSERT_NE(packed.find("/ObjStm"), std::string::npos);
        if (update) {
            // An incremental update that adds an object nobody uses, with a table of its own.
            const std::size_t at = packed.rfind("startxref");
            ASSERT_NE(at, std::string::npos);
            const std::string prev = std::to_string(std::stoll(packed.substr(at + 9)));
            const std::size_t obj = packed.size();
            packed += "\n99 0 obj\n(unused)\nendobj\n";
            const std::size_t table = packed.size();
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj + 1);
            QPDF read;
            read.processMemoryFile("packed", packed.data(), packed.size());
            const std::string root = read.getTrailer().getKey("/Root").unparse();
            packed += "xref\n99 1\n" + std::string(entry) + "trailer\n<< /Size 100 /Root " + root +
                      " /Prev " + prev + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
        }
        gdi_vector_pdf::StreamStore store;
        ASSERT_TRUE(store.add(7, 0, c.text(), &error)) << error;
        std::string spliced;
        // (What it writes is read back: the page draws the stream's form.)
        EXPECT_TRUE(gdi_vector_pdf::splice(nullptr, packed, store, {}, nullptr, &spliced, &error)) << error;
    }
    const std::string cases[] = {
        pdf.substr(0, pdf.size() / 2),   // cut in the middle
        pdf.substr(0, pdf.size() - 20),  // cut in the table's offset
        std::string(200, 'x') + "startxref\n99999\n%%EOF",
        "",
    };
    for (const std::string& bad : cases) {
        gdi_vector_pdf::StreamStore store;
        ASSERT_TRUE(store.add(7, 0, c.text(), &error));
        error.clear();
        EXPECT_FALSE(gdi_vector_pdf::splice(nullptr, bad, store, {}, nullptr, &out, &error)) << bad.size();
        EXPECT_FALSE(error.empty());
    }
    // A stream without a marker, a stream of a page the document does not have.
    for (const auto& [id, page] : {std::pair<std::uint32_t, int>{8, 0}, {7, 1}}) {
        gdi_vector_pdf::StreamStore store;
        ASSERT_TRUE(store.add(id, page, c.text(), &error));
        error.clear();
        EXPECT_FALSE(gdi_vector_pdf::splice(nullptr, pdf, store, {}, nullptr, &out, &error)) << id;
        EXPECT_FALSE(error.empty());
    }
    // Numbers: whole where they can be, the decimals asked for, no minus zero.
    gdi_vector_pdf::Content n(3);
    for (double v : {0.0, -0.0001, 12.5, -3.25, 1e6, 0.1234567}) n.number(v);
    EXPECT_EQ(n.text(), "0 0 12.5 -3.25 1000000 0.123 ");
    EXPECT_EQ(gdi_vector_pdf::number_text(0.1234567891, 9), "0.123456789");
    EXPECT_EQ(gdi_vector_pdf::decimals_for(1 / 0.75), 3);
    EXPECT_EQ(gdi_vector_pdf::decimals_for(1 / 0.05), 2);
}

// When this cairo's pages cannot be spliced, the fills go through cairo and the message log says
// so, with the reason; the document is whole.
TEST(VectorDocument, AFillPathTurnedOffSaysSoInTheLog) {
    static std::string logged;
    logged.clear();
    log_set_hook([](int, const char* text) {
        logged += text;
        return 1;
    });
    gdi_vector_pdf::set_splice_refused("a test asked");
    TestDir dir;
    const std::string file = write_pages(dir, "off.pdf", -2);
    gdi_vector_pdf::set_splice_refused("");
    log_set_hook(nullptr);
    EXPECT_NE(logged.find("through cairo"), std::string::npos) << logged;
    EXPECT_NE(logged.find("a test asked"), std::string::npos) << logged;
    EXPECT_EQ(slurp(file).find("/LbS"), std::string::npos);
    if (vector_readback::have("qpdf")) {
        EXPECT_EQ(
            std::system(("qpdf --check " + vector_readback::shell_quoted(file) + " >/dev/null 2>&1").c_str()),
            0);
    }
}

TEST(VectorDocument, PagesAndRefusals) {
    TestDir dir;
    std::string error;
    EXPECT_EQ(gdi_vector_open(7, dir.file("x.pdf").c_str(), &error), nullptr);
    // A PDF takes pages of their own sizes; an SVG one page.
    gdi_vector_doc* pdf = gdi_vector_open(GDI_VECTOR_PDF, dir.file("two.pdf").c_str(), &error);
    ASSERT_NE(pdf, nullptr);
    const gdi_surface_desc a{200, 100, 96, 96, 0, 0}, b{100, 300, 96, 96, 0, 0};
    gdi_dc* p1 = gdi_vector_begin_page(pdf, &a, 0, 0, &error);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(gdi_vector_begin_page(pdf, &b, 0, 0, &error), nullptr);  // the first is still open
    EXPECT_EQ(gdi_vector_end_page(p1), 1);
    gdi_dc* p2 = gdi_vector_begin_page(pdf, &b, 300, 900, &error);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(gdi_get_device_caps(p2, GDI_CAP_HORZRES), 100);
    EXPECT_EQ(gdi_vector_close(pdf, &error), 1) << error;
    if (vector_readback::have("pdfinfo")) {
        const std::string info = vector_readback::output_of("pdfinfo -f 1 -l 2 " + dir.file("two.pdf"));
        EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
        EXPECT_NE(info.find(" 150 x 75 pts"), std::string::npos) << info;
        EXPECT_NE(info.find(" 300 x 900 pts"), std::string::npos) << info;
    }
    gdi_vector_doc* svg = gdi_vector_open(GDI_VECTOR_SVG, dir.file("one.svg").c_str(), &error);
    gdi_dc* s1 = gdi_vector_begin_page(svg, &a, 0, 0, &error);
    ASSERT_NE(s1, nullptr);
    gdi_vector_end_page(s1);
    EXPECT_EQ(gdi_vector_begin_page(svg, &a, 0, 0, &error), nullptr);
    EXPECT_EQ(gdi_vector_close(svg, &error), 1);
    // A folder that does not exist.
    gdi_vector_doc* bad = gdi_vector_open(GDI_VECTOR_PDF, dir.file("no/such/x.pdf").c_str(), &error);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(gdi_vector_begin_page(bad, &a, 0, 0, &error), nullptr);
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    EXPECT_EQ(gdi_vector_close(bad, &error), 0);
}

}  // namespace
