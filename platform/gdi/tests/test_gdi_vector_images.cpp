// Pictures on vector pages: a bitmap stretched, mirrored or laid onto a
// parallelogram is embedded at its own resolution, each of its pixels a flat
// cell (no smoothing), and read back where the raster context draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"

namespace vector_images_test {

constexpr int kW = 320, kH = 240;   // the page's pixels
constexpr int kBw = 128, kBh = 85;  // the picture's

// The picture's quarters red, green, blue and yellow (from the top left, clockwise), 24-bit rows
// from the top.
std::vector<unsigned char> quarters() {
    std::vector<unsigned char> bits(static_cast<std::size_t>(gdi_dib_row_bytes(kBw, 24)) * kBh, 0);
    const std::size_t row = static_cast<std::size_t>(gdi_dib_row_bytes(kBw, 24));
    for (int y = 0; y < kBh; ++y)
        for (int x = 0; x < kBw; ++x) {
            const bool right = x >= kBw / 2, bottom = y >= kBh / 2;
            const unsigned rgb = !bottom ? (right ? 0x00FF00u : 0xFF0000u) : (right ? 0x0000FFu : 0xFFFF00u);
            unsigned char* p = &bits[y * row + x * 3];
            p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = rgb >> 16;  // blue, green, red
        }
    return bits;
}

// The picture three ways: shrunk into a box, mirrored into another, and onto a parallelogram.
void draw_pictures(gdi_dc* dc) {
    const std::vector<unsigned char> bits = quarters();
    const gdi_bitmap_info info{kBw, -kBh, 24, nullptr, 0};
    gdi_stretch_dib_bits(dc, 10, 10, 76, 50, 0, 0, kBw, kBh, bits.data(), &info, GDI_SRCCOPY);
    gdi_stretch_dib_bits(dc, 300, 20, -150, 100, 0, 0, kBw, kBh, bits.data(), &info, GDI_SRCCOPY);
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    void* section = nullptr;
    const gdi_obj bitmap = gdi_create_dib_section(mem, &info, &section);
    ASSERT_NE(section, nullptr);
    std::copy(bits.begin(), bits.end(), static_cast<unsigned char*>(section));
    const gdi_obj old = gdi_select_object(mem, bitmap);
    const gdi_point plg[3] = {{40, 140}, {200, 160}, {20, 230}};
    EXPECT_NE(gdi_plg_blt(dc, plg, mem, 0, 0, kBw, kBh), 0);
    gdi_select_object(mem, old);
    gdi_delete_object(bitmap);
    gdi_delete_dc(mem);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A memory context holding a dark picture of nx x ny cells.
struct DarkCells {
    gdi_dc* mem;
    gdi_obj bitmap = 0, old = 0;
    void* section = nullptr;
    DarkCells(gdi_dc* dc, int nx, int ny) : mem(gdi_create_compatible_dc(dc)) {
        const gdi_bitmap_info info{nx, -ny, 24, nullptr, 0};
        bitmap = gdi_create_dib_section(mem, &info, &section);
        if (!section) return;
        std::fill_n(static_cast<unsigned char*>(section), gdi_dib_row_bytes(nx, 24) * ny, 0x28);
        old = gdi_select_object(mem, bitmap);
    }
    ~DarkCells() {
        if (old) gdi_select_object(mem, old);
        if (bitmap) gdi_delete_object(bitmap);
        gdi_delete_dc(mem);
    }
    DarkCells(const DarkCells&) = delete;
    DarkCells& operator=(const DarkCells&) = delete;
};

// Where a picture of cells goes: the first cell's corner, the rows' and the columns' sides, and
// whether a line is drawn between its parts.
struct Place {
    gdi_point p, u, v;
    bool line;
};

// A red line 12 pixels wide through the points.
void red_line(gdi_dc* dc, const gdi_point* points, int count) {
    const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 12, gdi_rgb(255, 0, 0));
    const gdi_obj was = gdi_select_object(dc, pen);
    gdi_polyline(dc, points, count);
    gdi_select_object(dc, was);
    gdi_delete_object(pen);
}

// A dark picture of 60 x 40 cells drawn in blocks of 8 rows, as a large cell array is: each block
// onto a parallelogram of its own, whose corners are the cells' corners in whole device pixels, so
// that each block's top edge is the last block's bottom edge. Once turned, and once skewed with a
// wide red line drawn along the second block's last rows before the third block is drawn.
void draw_blocks(gdi_dc* dc) {
    constexpr int kNx = 60, kNy = 40, kRows = 8;
    const DarkCells cells(dc, kNx, kNy);
    ASSERT_NE(cells.section, nullptr);
    for (const Place& at :
         {Place{{20, 60}, {110, -40}, {30, 150}, false}, Place{{180, 25}, {120, 10}, {-20, 190}, true}}) {
        const auto corner = [&at](double c, double r) {
            return gdi_point{static_cast<int>(at.p.x + c * at.u.x / kNx + r * at.v.x / kNy),
                             static_cast<int>(at.p.y + c * at.u.y / kNx + r * at.v.y / kNy)};
        };
        for (int r0 = 0; r0 < kNy; r0 += kRows) {
            if (at.line && r0 == 2 * kRows) {
                const gdi_point ends[2] = {corner(4, r0 - 1.5), corner(kNx - 4, r0 - 1.5)};
                red_line(dc, ends, 2);
            }
            const gdi_point plg[3] = {corner(0, r0), corner(kNx, r0), corner(0, r0 + kRows)};
            EXPECT_NE(gdi_plg_blt(dc, plg, cells.mem, 0, r0, kNx, kRows), 0);
        }
    }
}

// A dark picture of 12 x 9 cells in tiles of 4 x 3, as a tile array draws it: a row of tiles from
// the left, then the row below, so that a tile's left neighbour is the picture before it and the
// one above it was painted three pictures earlier. Each tile onto a parallelogram of its own,
// whose corners are whole device pixels (the tiles' sides are), once turned, and once skewed with
// a wide red line drawn along the last tile's left and top edges before it is drawn.
void draw_tiles(gdi_dc* dc) {
    constexpr int kNx = 12, kNy = 9, kTw = 4, kTh = 3;
    const DarkCells cells(dc, kNx, kNy);
    ASSERT_NE(cells.section, nullptr);
    for (const Place& at :
         {Place{{15, 55}, {114, -45}, {30, 141}, false}, Place{{185, 30}, {114, 15}, {-24, 186}, true}}) {
        const auto corner = [&at](double c, double r) {
            return gdi_point{static_cast<int>(std::lround(at.p.x + c * at.u.x / kNx + r * at.v.x / kNy)),
                             static_cast<int>(std::lround(at.p.y + c * at.u.y / kNx + r * at.v.y / kNy))};
        };
        for (int r0 = 0; r0 < kNy; r0 += kTh)
            for (int c0 = 0; c0 < kNx; c0 += kTw) {
                if (at.line && r0 + kTh == kNy && c0 + kTw == kNx) {
                    const gdi_point ends[3] = {corner(c0, r0 + kTh), corner(c0, r0), corner(c0 + kTw, r0)};
                    red_line(dc, ends, 3);
                }
                const gdi_point plg[3] = {corner(c0, r0), corner(c0 + kTw, r0), corner(c0, r0 + kTh)};
                EXPECT_NE(gdi_plg_blt(dc, plg, cells.mem, c0, r0, kTw, kTh), 0);
            }
    }
}

// A dark picture, a grey one over its lower half, then a dark one continuing the first below it:
// the last row of the first is under the grey one now, and the third must not paint it again.
void draw_overlapping(gdi_dc* dc) {
    constexpr int kNx = 10, kNy = 10;
    const gdi_bitmap_info info{kNx, -kNy, 24, nullptr, 0};
    std::vector<unsigned char> dark(static_cast<std::size_t>(gdi_dib_row_bytes(kNx, 24)) * kNy, 0x28);
    std::vector<unsigned char> grey(dark.size(), 0xB0);
    gdi_stretch_dib_bits(dc, 20, 20, 100, 60, 0, 0, kNx, kNy, dark.data(), &info, GDI_SRCCOPY);
    gdi_stretch_dib_bits(dc, 40, 50, 100, 60, 0, 0, kNx, kNy, grey.data(), &info, GDI_SRCCOPY);
    gdi_stretch_dib_bits(dc, 20, 80, 100, 60, 0, 0, kNx, kNy, dark.data(), &info, GDI_SRCCOPY);
}

// The pixels `draw` gives on a raster page and, read back, on a vector page of the format `ext`
// (written to `file`): how many were compared, where the raster's are the same two pixels around
// (readers blend the colours of the pixels a page pixel spans at the edges), and how many of those
// are more than `gap` apart in a channel.
struct Comparison {
    int compared = 0, apart = 0;
};
Comparison against_raster(const std::string& ext, void (*draw)(gdi_dc*), int gap, const TestDir& dir,
                          const std::string& file) {
    Comparison out;
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    vector_readback::Picture expected, got;
    gdi_dc* raster = gdi_create_image_dc(&desc);
    EXPECT_NE(raster, nullptr);
    if (!raster) return out;
    const gdi_rect all{0, 0, kW, kH};
    gdi_fill_rect(raster, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    draw(raster);
    // The raster's pixels as its PNG file holds them.
    EXPECT_NE(gdi_save_png(raster, dir.file("raster.png").c_str()), 0);
    gdi_delete_dc(raster);
    EXPECT_TRUE(
        gdi_read_png(dir.file("raster.png").c_str(), &expected.px, &expected.width, &expected.height));
    for (std::uint32_t& p : expected.px) p &= 0xFFFFFFu;

    const int format = ext == "pdf" ? GDI_VECTOR_PDF : ext == "svg" ? GDI_VECTOR_SVG : GDI_VECTOR_EPS;
    std::string error;
    gdi_vector_doc* doc = gdi_vector_open(format, file.c_str(), &error);
    EXPECT_NE(doc, nullptr) << error;
    if (!doc) return out;
    gdi_dc* page = gdi_vector_begin_page(doc, &desc, 0, 0, &error);
    EXPECT_NE(page, nullptr) << error;
    if (page) {
        gdi_fill_rect(page, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        draw(page);
        EXPECT_EQ(gdi_vector_end_page(page), 1);
    }
    EXPECT_EQ(gdi_vector_close(doc, &error), 1) << error;

    EXPECT_TRUE(vector_readback::read_back(file, ext, 1, kW, kH, dir.file("back.png")));
    EXPECT_TRUE(gdi_read_png(dir.file("back.png").c_str(), &got.px, &got.width, &got.height));
    EXPECT_EQ(got.px.size(), expected.px.size());
    if (got.px.size() != expected.px.size()) return out;
    for (int y = 2; y + 2 < kH; ++y)
        for (int x = 2; x + 2 < kW; ++x) {
            const std::uint32_t e = expected.px[static_cast<std::size_t>(y) * kW + x];
            bool flat = true;
            for (int v = y - 2; v <= y + 2 && flat; ++v)
                for (int u = x - 2; u <= x + 2 && flat; ++u)
                    flat = expected.px[static_cast<std::size_t>(v) * kW + u] == e;
            if (!flat) continue;
            ++out.compared;
            out.apart += vector_readback::channel_gap(
                             got.px[static_cast<std::size_t>(y) * kW + x] & 0xFFFFFFu, e) > gap;
        }
    return out;
}

class VectorImages : public ::testing::TestWithParam<const char*> {};

TEST_P(VectorImages, KeepTheirOwnPixels) {
    const std::string ext = GetParam();
    if (!vector_readback::have(vector_readback::reader_of(ext)))
        GTEST_SKIP() << vector_readback::reader_of(ext) << " is not installed";
    TestDir dir;
    const std::string file = dir.file("pictures." + ext);
    const Comparison c = against_raster(ext, draw_pictures, 48, dir, file);
    EXPECT_GT(c.compared, kW * kH / 2);
    EXPECT_LE(c.apart, c.compared / 1000) << ext;

    // Each picture embedded with its own 128 x 85 pixels, not the page's.
    const std::string bytes = file_text(file);
    if (ext == "pdf") {
        if (!vector_readback::have("pdfimages")) return;
        const std::string list =
            vector_readback::output_of("pdfimages -list " + vector_readback::shell_quoted(file));
        std::istringstream lines(list);
        int images = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string page_no, num, type, width, height, color, comp, bpc, enc, interp;
            if (!(f >> page_no >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp) ||
                type != "image")
                continue;
            ++images;
            EXPECT_EQ(width + "x" + height, "128x85") << list;
            EXPECT_EQ(interp, "no") << list;
        }
        EXPECT_EQ(images, 3) << list;
    } else if (ext == "svg") {
        int images = 0;
        for (std::size_t at = bytes.find("<image"); at != std::string::npos;
             at = bytes.find("<image", at + 1)) {
            ++images;
            const std::string tag = bytes.substr(at, bytes.find('>', at) - at);
            EXPECT_NE(tag.find("width=\"128\""), std::string::npos) << tag.substr(0, 200);
            EXPECT_NE(tag.find("height=\"85\""), std::string::npos) << tag.substr(0, 200);
            EXPECT_NE(tag.find("image-rendering=\"optimizeSpeed\""), std::string::npos) << tag.substr(0, 200);
        }
        EXPECT_GE(images, 1);
    } else {
        EXPECT_NE(bytes.find("/Width 128"), std::string::npos);
        EXPECT_NE(bytes.find("/Height 85"), std::string::npos);
        EXPECT_EQ(bytes.find("/Interpolate true"), std::string::npos);
    }
}

// Readers smooth a picture's edges: the blocks of a turned or skewed cell array and the tiles of
// a tile array, each a picture of its own, showed the page through where they meet (a hairline
// of up to half the contrast across the picture in pdftoppm and rsvg-convert). Each block or tile
// covers its edges with the row and column of the pictures above it and before it, so none
// shows; a line drawn between two of them, or a picture over one, stays whole.
TEST_P(VectorImages, BlocksAndTilesOfOnePictureMeetWithoutASeam) {
    const std::string ext = GetParam();
    if (!vector_readback::have(vector_readback::reader_of(ext)))
        GTEST_SKIP() << vector_readback::reader_of(ext) << " is not installed";
    TestDir dir;
    struct Case {
        const char* name;
        void (*draw)(gdi_dc*);
    };
    for (const auto& [name, draw] :
         {Case{"blocks", draw_blocks}, Case{"tiles", draw_tiles}, Case{"overlapping", draw_overlapping}}) {
        const Comparison c = against_raster(ext, draw, 12, dir, dir.file(std::string(name) + "." + ext));
        EXPECT_GT(c.compared, kW * kH / 2) << name;
        EXPECT_LE(c.apart, c.compared / 1000) << ext << " " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VectorImages, ::testing::Values("pdf", "svg", "eps"));

}  // namespace vector_images_test
