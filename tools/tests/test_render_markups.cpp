// cgmrender --markups: a markup file with one markup of every class drawn
// over a corpus drawing through the picture's own view, at three rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "geometry/view_coords.h"
#include "interpreter/scan/cgm_scan.h"
#include "markups/archive/markup_list.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"
#include "tools/render_markups.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_render_markups {

namespace {

struct Image {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    gdi_color at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return GDI_INVALID_COLOR;
        const std::uint32_t v = px[static_cast<std::size_t>(y) * w + x];
        return gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    int count(gdi_color c, const gdi_rect& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += at(x, y) == c;
        return n;
    }
};

Image Load(const std::string& path) {
    Image im;
    EXPECT_TRUE(gdi_read_png(path.c_str(), &im.px, &im.w, &im.h)) << path;
    return im;
}

render_page Render(const std::string& cgm, const std::string& out, int rotation, const std::string& markups) {
    render_options opt;
    opt.width = 1000;
    opt.height = 800;
    opt.quiet = true;
    opt.pattern = out;
    opt.rotation = rotation;
    opt.markups = markups;
    opt.font_path = "winfontreg";
    std::vector<render_page> pages;
    std::string error;
    EXPECT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
    EXPECT_EQ(pages.size(), 1u);
    return pages.empty() ? render_page{} : pages[0];
}

// The view of a page as the run drew it.
QelvonViewGeometry ViewOf(const render_page& p, int rotation) {
    QelvonViewGeometry g;
    std::copy(p.window, p.window + 4, g.view);
    std::copy(p.window, p.window + 4, g.extent);
    g.width = p.width;
    g.height = p.height;
    g.client_height = p.height;
    g.rotation = static_cast<float>(rotation);
    return g;
}

// The client box of a picture box, grown by a few pixels.
gdi_rect ClientBox(const QelvonViewGeometry& g, float x0, float y0, float x1, float y1, int grow = 4) {
    const QelvonClientPoint a = VdcToClient(g, x0, y0), b = VdcToClient(g, x1, y1);
    return {std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow, std::max(a.x, b.x) + grow,
            std::max(a.y, b.y) + grow};
}

TEST(RenderMarkups, EveryClassInPlaceOverTheDrawingAtEveryRotation) {
    const std::string corpus = LUMBREL_CORPUS_DIR;
    const std::string cgm = corpus + "/grexchange/techdraw.cgm",
                      emf = corpus + "/emf/libemf2svg/test-041.emf";
    if (!std::filesystem::exists(cgm) || !std::filesystem::exists(emf))
        GTEST_SKIP() << "missing the corpus files " << cgm << " and " << emf;
    TestDir dir;
    const render_page plain = Render(cgm, dir.file("plain-0.png"), 0, "");
    // Picture points at fractions of the drawn window (right, top, left, bottom).
    const double R = plain.window[0], T = plain.window[1], L = plain.window[2], B = plain.window[3];
    auto X = [&](double f) { return static_cast<float>(L + f * (R - L)); };
    auto Y = [&](double f) { return static_cast<float>(B + f * (T - B)); };
    const double unit = std::fabs(R - L) / 1000;  // about a pixel
    struct Placed {
        const char* what;
        gdi_color colour;
        float box[4];
    };
    std::vector<Placed> placed;
    MarkupList list;
    auto add = [&](std::unique_ptr<CMarkupObj> m, const char* what, gdi_color colour) {
        m->line_width = 5;
        placed.push_back({what, colour, {m->x0, m->y0, m->x1, m->y1}});
        list.push_back(std::move(m));
    };
    auto rect = [&](int shape, double fx0, double fy0, double fx1, double fy1, gdi_color c, bool filled) {
        auto m = std::make_unique<CMarkupRectObj>();
        m->shape = shape;
        m->x0 = X(fx0);
        m->y0 = Y(fy0);
        m->x1 = X(fx1);
        m->y1 = Y(fy1);
        m->line_color = c;
        if (filled) m->fill_flags = kFillOn, m->fill_color = c;
        return m;
    };
    add(rect(CMarkupRectObj::kLine, 0.05, 0.95, 0.25, 0.85, gdi_rgb(255, 0, 0), false), "line",
        gdi_rgb(255, 0, 0));
    auto arrow = rect(CMarkupRectObj::kArrow, 0.05, 0.75, 0.25, 0.75, gdi_rgb(0, 160, 0), false);
    arrow->arrow_type = 3;
    add(std::move(arrow), "arrow", gdi_rgb(0, 160, 0));
    add(rect(CMarkupRectObj::kEllipse, 0.05, 0.55, 0.2, 0.65, gdi_rgb(0, 0, 255), false), "ellipse",
        gdi_rgb(0, 0, 255));
    // Over the aircraft's nose: the feature that must stay under it.
    add(rect(CMarkupRectObj::kRectangle, 0.26, 0.28, 0.36, 0.36, gdi_rgb(255, 0, 255), false), "rectangle",
        gdi_rgb(255, 0, 255));
    auto poly = std::make_unique<CMarkupPolyObj>();
    for (auto [fx, fy] : {std::pair{0.75, 0.95}, {0.85, 0.85}, {0.95, 0.95}}) poly->AddPoint({X(fx), Y(fy)});
    poly->line_color = gdi_rgb(255, 128, 0);
    add(std::move(poly), "polyline", gdi_rgb(255, 128, 0));
    auto polygon = std::make_unique<CMarkupPolyObj>();
    for (auto [fx, fy] : {std::pair{0.8, 0.6}, {0.95, 0.6}, {0.9, 0.7}}) polygon->AddPoint({X(fx), Y(fy)});
    polygon->closed = 1;
    polygon->fill_flags = kFillOn;
    polygon->fill_color = polygon->line_color = gdi_rgb(0, 200, 200);
    add(std::move(polygon), "polygon", gdi_rgb(0, 200, 200));
    auto text = std::make_unique<CMarkupTextObj>(MarkupPoint{X(0.05), Y(0.45)}, u"Inspect");
    // About 18 pixels: the run sizes markups by the picture's millimetres per unit.
    double extent[4] = {}, mm = 1;
    int mode = 0;
    cgm_scan_file(cgm.c_str(), 1, extent, nullptr, &mode, &mm, nullptr, nullptr, nullptr, nullptr);
    text->font_size = static_cast<int>(std::lround(std::max(1.0, 50 * unit * mm)));
    text->text_color = gdi_rgb(128, 0, 128);
    text->x1 = X(0.2);
    text->y1 = Y(0.35);
    add(std::move(text), "text", gdi_rgb(128, 0, 128));
    auto measure = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{X(0.6), Y(0.1)});
    measure->x1 = X(0.9);
    measure->line_color = gdi_rgb(128, 64, 0);
    measure->label = u"300 mm";
    add(std::move(measure), "measurement", gdi_rgb(128, 64, 0));
    auto bits = std::make_unique<MarkupBitmap>();
    bits->width = bits->height = 4;
    bits->bits_per_pixel = 24;
    bits->row_bytes = 12;
    for (int i = 0; i < 16; ++i) bits->bits.insert(bits->bits.end(), {0, 255, 255});  // yellow
    if (std::system("convert -version >/dev/null 2>&1") == 0 &&
        std::system(("convert -size 8x8 xc:yellow -type truecolor BMP3:" + dir.file("sym.bmp")).c_str()) ==
            0) {
        // The symbol as ImageMagick made it: 8 x 8 yellow, rows from the bottom in the file.
        std::FILE* f = std::fopen(dir.file("sym.bmp").c_str(), "rb");
        std::vector<std::uint8_t> b(4096);
        const std::size_t n = f ? std::fread(b.data(), 1, b.size(), f) : 0;
        if (f) std::fclose(f);
        if (n >= 54 + 8 * 24) {
            const std::uint32_t off = b[10] | (b[11] << 8);
            bits->width = bits->height = 8;
            bits->row_bytes = 24;
            bits->bits.assign(b.begin() + off, b.begin() + off + 8 * 24);
        }
    } else {
        std::printf("ImageMagick's convert is not installed: the symbol is built here\n");
    }
    auto symbol = std::make_unique<CMarkupSymbolObj>(MarkupPoint{X(0.4), Y(0.9)}, std::move(bits));
    symbol->x1 = X(0.45);
    symbol->y1 = Y(0.97);
    add(std::move(symbol), "symbol", gdi_rgb(255, 255, 0));
    auto picture = std::make_unique<CMarkupPictureObj>();
    picture->x0 = X(0.55);
    picture->y0 = Y(0.4);
    picture->x1 = X(0.7);
    picture->y1 = Y(0.5);
    picture->file_name = cvt_to_utf16(emf);
    add(std::move(picture), "picture", gdi_rgb(255, 255, 255));
    const std::string mrk = dir.file("m.mrk");
    RenderMarkupHost writer;
    WriteMarkupFile(mrk, list, &writer);

    for (int rotation : {0, 90, 180}) {
        SCOPED_TRACE(rotation);
        const std::string r = std::to_string(rotation);
        const render_page page = Render(cgm, dir.file("m-" + r + ".png"), rotation, mrk);
        const render_page bare = Render(cgm, dir.file("p-" + r + ".png"), rotation, "");
        const Image with = Load(page.file), without = Load(bare.file);
        const QelvonViewGeometry g = ViewOf(page, rotation);
        int probed = 0;
        for (const Placed& p : placed) {
            SCOPED_TRACE(p.what);
            const gdi_rect box = ClientBox(g, p.box[0], p.box[1], p.box[2], p.box[3]);
            // A turned view fits the picture otherwise: markups that leave the page are not probed.
            if (box.left < 0 || box.top < 0 || box.right > page.width || box.bottom > page.height) continue;
            ++probed;
            EXPECT_GT(with.count(p.colour, box), 10);
            if (p.colour == gdi_rgb(255, 255, 255)) {
                // The picture: its own white background over the drawing, and its drawing.
                EXPECT_NE(with.count(gdi_rgb(255, 255, 255), box),
                          without.count(gdi_rgb(255, 255, 255), box));
            }
        }
        EXPECT_GE(probed, rotation == 90 ? 3 : 10);
        // The rectangle's frame encloses the same part of the drawing at every rotation.
        const Placed& frame = placed[3];
        const gdi_rect inner = ClientBox(g, frame.box[0], frame.box[1], frame.box[2], frame.box[3], -4);
        const int ink = (inner.right - inner.left) * (inner.bottom - inner.top) -
                        without.count(gdi_rgb(255, 255, 255), inner);
        static int ink_at_0 = -1;
        if (rotation == 0) ink_at_0 = ink;
        EXPECT_GT(ink, 50);
        EXPECT_NEAR(ink, ink_at_0, ink_at_0 * 3 / 10 + 10);  // lines fall on other pixels when turned
        // Drawn over the picture: the drawing outside the markups is left as it was.
        EXPECT_EQ(with.at(page.width - 2, page.height / 2), without.at(page.width - 2, page.height / 2));
    }
}

TEST(RenderMarkups, AMissingOrDamagedMarkupFileIsRefusedWithItsReason) {
    const std::string cgm = std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";
    TestDir dir;
    render_options opt;
    opt.pattern = dir.file("x.png");
    opt.quiet = true;
    opt.markups = dir.file("none.mrk");
    std::string error;
    EXPECT_EQ(render_metafile(cgm.c_str(), opt, nullptr, &error), 1);
    EXPECT_NE(error.find("none.mrk"), std::string::npos) << error;
    std::FILE* f = std::fopen(dir.file("bad.mrk").c_str(), "wb");
    std::fputs("not a markup file", f);
    std::fclose(f);
    opt.markups = dir.file("bad.mrk");
    EXPECT_EQ(render_metafile(cgm.c_str(), opt, nullptr, &error), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
}

// A file within the counts whose figures draw far more than the picture
// holds (100 wavy polylines: their outlines add up to 3,710 diagonals of
// samples/shapes.cgm) is read, then measured on the picture once its extent is
// known and refused there with its reason, as the viewer refuses it: no page
// is written.
TEST(RenderMarkups, MarkupsBeyondWhatThePictureHoldsAreRefused) {
    const std::string cgm = std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";
    const std::string mrk = std::string(LUMBREL_SOURCE_DIR) + "/tools/tests/data/wavy_100.mrk";
    TestDir dir;
    RenderMarkupHost host;
    std::vector<std::unique_ptr<CMarkupObj>> markups;
    std::string error;
    ASSERT_TRUE(render_read_markups(mrk, host, &markups, &error)) << error;
    EXPECT_EQ(markups.size(), 100u);
    render_options opt;
    opt.pattern = dir.file("x.png");
    opt.quiet = true;
    opt.markups = mrk;
    EXPECT_EQ(render_metafile(cgm.c_str(), opt, nullptr, &error), 1);
    EXPECT_NE(error.find("wavy_100.mrk: the outlines of all figures (185499.6 times the picture's diagonal) "
                         "passes the bound of 2000"),
              std::string::npos)
        << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
}

// The markups over a metric picture are sized by its millimetres per unit, as
// the viewer control sizes them: a line 4 mm wide over a picture of 0.1 mm a
// unit, drawn at half a pixel a unit, is 20 pixels wide (not the 2 of 1 mm
// a unit).
TEST(RenderMarkups, AMetricPictureSizesTheMarkupsByItsScale) {
    TestDir dir;
    const std::string cgm = dir.file("metric.cgm");
    std::FILE* f = std::fopen(cgm.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "BEGMF 'm'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS'; BEGPIC 'p'; SCALEMODE METRIC 0.1; "
        "VDCEXT 0 0 2000 1000; BEGPICBODY; ENDPIC; ENDMF;\n",
        f);
    std::fclose(f);
    MarkupList list;
    auto line = std::make_unique<CMarkupRectObj>();
    line->shape = CMarkupRectObj::kLine;
    line->x0 = 200, line->y0 = 500, line->x1 = 1800, line->y1 = 500;
    line->line_width = 20;  // 4 mm, the widest pen the editor draws
    line->line_color = gdi_rgb(255, 0, 0);
    list.push_back(std::move(line));
    const std::string mrk = dir.file("m.mrk");
    RenderMarkupHost writer;
    WriteMarkupFile(mrk, list, &writer);
    render_options opt;
    opt.width = 1000;
    opt.height = 500;
    opt.quiet = true;
    opt.pattern = dir.file("m.png");
    opt.markups = mrk;
    std::vector<render_page> pages;
    std::string error;
    ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
    ASSERT_EQ(pages.size(), 1u);
    const Image page = Load(pages[0].file);
    const int column = page.count(gdi_rgb(255, 0, 0), {500, 0, 501, page.h});
    EXPECT_NEAR(column, 20, 2);
}

}  // namespace

}  // namespace test_render_markups
