// cgmrender's vector output: every sample (and every corpus metafile, where
// the corpus is beside the checkout) written as PDF, SVG and EPS, read back by
// pdftoppm, rsvg-convert and Ghostscript at the page's pixels and compared
// with the PNG of the same run by their ink; the PDF checked by qpdf, its text
// found by pdftotext; a picture's object links found in the PDF and the SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/testing/cgm_builder.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
#include "tests/support/pdf_links.h"
#include "tests/support/tmpdir.h"
#include "tests/support/vector_readback.h"
#include "tools/render_core.h"

namespace fs = std::filesystem;
using vector_readback::shell_quoted;

namespace {

struct Format {
    const char* ext;
    int kind;
};
const Format kFormats[] = {{"pdf", GDI_VECTOR_PDF}, {"svg", GDI_VECTOR_SVG}, {"eps", GDI_VECTOR_EPS}};

std::vector<std::string> inputs() {
    std::vector<std::string> files;
    for (const char* s : {"shapes.cgm", "lines.cgm", "seismic.cgm"})
        files.push_back(std::string(LUMBREL_SOURCE_DIR) + "/samples/" + s);
    return files;
}

std::vector<std::string> corpus_inputs() {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path root = LUMBREL_CORPUS_DIR;
    if (!fs::is_directory(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (it->is_regular_file() && ext == ".cgm") files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool readers_missing(std::string* which) {
    for (const Format& f : kFormats)
        if (!vector_readback::have(vector_readback::reader_of(f.ext))) {
            *which = vector_readback::reader_of(f.ext);
            return true;
        }
    return false;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every picture of the file as PNG and in each vector format, in the text mode; each page read
// back against its PNG, and shown to `look` when it is given.
void check_file(const std::string& path, int text_mode = 0,
                const std::function<void(const Format&, const std::string& file)>& look = {}) {
    SCOPED_TRACE(path);
    TestDir dir;
    render_options opt;
    opt.quiet = true;
    opt.text_mode = text_mode;
    opt.longer_side = 640;
    opt.pattern = dir.file("png-%d.png");
    std::vector<render_page> pngs;
    std::string error;
    ASSERT_EQ(render_metafile(path.c_str(), opt, &pngs, &error), 0) << error;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.ext);
        render_options v = opt;
        v.vector = f.kind;
        v.pattern = dir.file(std::string("out-%d.") + f.ext);
        std::vector<render_page> pages;
        ASSERT_EQ(render_metafile(path.c_str(), v, &pages, &error), 0) << error;
        ASSERT_EQ(pages.size(), pngs.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            ASSERT_TRUE(pages[i].written);
            vector_readback::Picture expected, got;
            ASSERT_TRUE(gdi_read_png(pngs[i].file.c_str(), &expected.px, &expected.width, &expected.height));
            const int page = f.kind == GDI_VECTOR_PDF ? static_cast<int>(i) + 1 : 1;
            const std::string back = dir.file("back.png");
            ASSERT_TRUE(
                vector_readback::read_back(pages[i].file, f.ext, page, pngs[i].width, pngs[i].height, back));
            ASSERT_TRUE(gdi_read_png(back.c_str(), &got.px, &got.width, &got.height));
            EXPECT_LT(vector_readback::ink_mismatch(expected, got), 0.05) << "picture " << pages[i].number;
            if (look) look(f, pages[i].file);
        }
        if (f.kind == GDI_VECTOR_PDF && vector_readback::have("qpdf") && !pages.empty()) {
            EXPECT_EQ(
                std::system(("qpdf --check " + shell_quoted(pages[0].file) + " >/dev/null 2>&1").c_str()), 0);
        }
    }
}

TEST(VectorRender, SamplesReadBackAsTheirPngs) {
    std::string missing;
    if (readers_missing(&missing)) GTEST_SKIP() << missing << " is not installed";
    for (const std::string& f : inputs()) check_file(f);
}

TEST(VectorRender, CorpusReadsBackAsItsPngs) {
    std::string missing;
    if (readers_missing(&missing)) GTEST_SKIP() << missing << " is not installed";
    const std::vector<std::string> files = corpus_inputs();
    if (files.empty()) GTEST_SKIP() << "no corpus metafiles under " << LUMBREL_CORPUS_DIR;
    for (const std::string& f : files) check_file(f);
}

TEST(VectorRender, PdfHoldsEveryPictureWithItsTextAsText) {
    if (!vector_readback::have("pdftotext") || !vector_readback::have("pdfinfo"))
        GTEST_SKIP() << "poppler-utils is not installed";
    TestDir dir;
    render_options opt;
    opt.quiet = true;
    opt.vector = GDI_VECTOR_PDF;
    opt.pattern = dir.file("lines.pdf");
    std::vector<render_page> pages;
    std::string error;
    const std::string lines = std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm";
    ASSERT_EQ(render_metafile(lines.c_str(), opt, &pages, &error), 0) << error;
    const std::string text = vector_readback::output_of("pdftotext " + shell_quoted(opt.pattern) + " -");
    EXPECT_NE(text.find("Two diagonals in a frame"), std::string::npos) << text;
    EXPECT_NE(text.find("A triangle and a hatched square"), std::string::npos) << text;
    // One page per picture, in one file.
    ASSERT_GT(pages.size(), 1u);
    const std::string info = vector_readback::output_of("pdfinfo " + shell_quoted(opt.pattern));
    EXPECT_NE(info.find("Pages:           " + std::to_string(pages.size()) + "\n"), std::string::npos)
        << info;
    for (const render_page& p : pages) EXPECT_EQ(p.file, opt.pattern);
}

// A metafile whose object, over the left half of the picture, links to `link`, and whose second
// object, a triangle in the right half, links to the next picture; `metric`: its VDC are
// hundredths of a millimetre.
std::string linked_metafile(const TestDir& dir, const std::string& link, bool metric = false) {
    CgmBuilder b;
    b.begin_metafile("m");
    b.begin_picture("p1");
    if (metric) b.element(2, 1, CgmParams().i16(1).float32(0.01));  // the factor: a floating point real
    b.begin_picture_body();
    auto attr = [&](const std::string& type, const CgmParams& record) {
        b.element(9, 1,
                  CgmParams().str(type).u8(static_cast<unsigned>(record.data().size())).bytes(record.data()));
    };
    b.element(0, 21, CgmParams().str("obj").str("grobject").i16(1));
    attr("region", CgmParams().i16(6).i16(1).i16(1).i16(16).i16(4).i16(0).i16(0).i16(16000).i16(32767));
    attr("name", CgmParams().i16(14).i16(1).str("Object"));
    attr("linkuri", CgmParams().i16(13).i16(2).str(link).str("Next"));
    b.element(0, 22);
    b.element(4, 1, CgmParams().i16(100).i16(100).i16(16000).i16(30000));
    b.element(0, 23);
    b.element(0, 21, CgmParams().str("tri").str("grobject").i16(1));
    attr("region", CgmParams()
                       .i16(6)
                       .i16(1)
                       .i16(3)
                       .i16(16)
                       .i16(6)
                       .i16(20000)
                       .i16(2000)
                       .i16(32000)
                       .i16(2000)
                       .i16(20000)
                       .i16(30000));
    attr("linkuri", CgmParams().i16(13).i16(2).str("#p2").str("Triangle"));
    b.element(0, 22);
    b.element(4, 1, CgmParams().i16(20000).i16(2000).i16(32000).i16(2000));
    b.element(0, 23);
    b.end_picture();
    b.end_metafile();
    const std::string path = dir.file("linked.cgm");
    const std::vector<std::uint8_t>& bytes = b.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The hotspots' shapes (device pixels) of the structures report, in the order of their objects.
std::vector<std::vector<gdi_point>> reported_shapes(const std::string& report) {
    std::vector<std::vector<gdi_point>> shapes;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("shape ");
        if (at == std::string::npos || line.find(':') == std::string::npos) continue;
        std::istringstream points(line.substr(line.find(':') + 1));
        std::vector<gdi_point> shape;
        for (std::string pair; points >> pair;) {
            gdi_point p{};
            if (std::sscanf(pair.c_str(), "%d,%d", &p.x, &p.y) == 2) shape.push_back(p);
        }
        shapes.push_back(shape);
    }
    return shapes;
}

TEST(VectorRender, ObjectLinksBecomePageLinks) {
    TestDir dir;
    const std::string link = "https://example.org/part?id=7";
    const std::string cgm = linked_metafile(dir, link);
    std::string error;
    std::vector<render_page> pages;
    render_options opt;
    opt.quiet = true;
    opt.vector = GDI_VECTOR_SVG;
    opt.pattern = dir.file("linked.svg");
    ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
    std::ifstream in(opt.pattern);
    std::stringstream svg;
    svg << in.rdbuf();
    EXPECT_NE(svg.str().find("<a xlink:href=\"" + link + "\" xlink:title=\"Next\">"), std::string::npos);
    if (!vector_readback::have("pdfinfo") || !vector_readback::have("qpdf"))
        GTEST_SKIP() << "poppler-utils or qpdf is not installed";
    // Each link where its hotspot is, to a point, at three resolutions and on a picture of a
    // metric size; a click inside the triangle is on its link, one beside it is not.
    struct Case {
        int dpi;
        bool metric;
    };
    for (const Case c : {Case{72, false}, Case{96, false}, Case{300, false}, Case{96, true}}) {
        SCOPED_TRACE(c.dpi);
        SCOPED_TRACE(c.metric);
        const std::string file = linked_metafile(dir, link, c.metric);
        opt.vector = GDI_VECTOR_PDF;
        opt.dpi = c.dpi;
        opt.pattern = dir.file("linked.pdf");
        opt.structures = true;
        FILE* report = std::tmpfile();
        ASSERT_NE(report, nullptr);
        opt.report = report;
        pages.clear();
        ASSERT_EQ(render_metafile(file.c_str(), opt, &pages, &error), 0) << error;
        std::string listed(static_cast<std::size_t>(std::ftell(report)), '\0');
        std::rewind(report);
        listed.resize(std::fread(listed.data(), 1, listed.size(), report));
        std::fclose(report);
        ASSERT_EQ(pages.size(), 1u);
        const std::vector<std::vector<gdi_point>> shapes = reported_shapes(listed);
        ASSERT_EQ(shapes.size(), 2u) << listed;
        ASSERT_EQ(shapes[0].size(), 2u) << listed;
        ASSERT_EQ(shapes[1].size(), 3u) << listed;
        double width_pt = 0, height_pt = 0;
        const std::string info = vector_readback::output_of("pdfinfo " + shell_quoted(opt.pattern));
        const std::size_t size_at = info.find("Page size:");
        ASSERT_NE(size_at, std::string::npos) << info;
        ASSERT_EQ(std::sscanf(info.c_str() + size_at, "Page size: %lf x %lf", &width_pt, &height_pt), 2);
        // The page: the pixels at the resolution, or the picture's 327.67 mm.
        EXPECT_NEAR(width_pt, c.metric ? 327.67 / 25.4 * 72 : pages[0].width * 72.0 / c.dpi, 0.5);
        const double kx = width_pt / pages[0].width, ky = height_pt / pages[0].height;
        auto px = [&](double x) { return x * kx; };
        auto py = [&](double y) { return height_pt - y * ky; };
        const std::vector<pdf_links::Link> links = pdf_links::read(opt.pattern);
        ASSERT_EQ(links.size(), 2u);
        for (const pdf_links::Link& l : links) {
            if (l.uri == link) {
                const gdi_point a = shapes[0][0], b = shapes[0][1];
                EXPECT_NEAR(l.rect[0], px(std::min(a.x, b.x)), 1);
                EXPECT_NEAR(l.rect[2], px(std::max(a.x, b.x) + 1), 1);
                EXPECT_NEAR(l.rect[1], py(std::max(a.y, b.y) + 1), 1);
                EXPECT_NEAR(l.rect[3], py(std::min(a.y, b.y)), 1);
            } else {
                EXPECT_EQ(l.uri, "#p2");
                const std::vector<gdi_point>& t = shapes[1];
                // Inside: near the corner where the two straight sides meet, and the centre.
                const double cx = (t[0].x + t[1].x + t[2].x) / 3.0, cy = (t[0].y + t[1].y + t[2].y) / 3.0;
                EXPECT_TRUE(pdf_links::contains(l, px(cx), py(cy)));
                EXPECT_TRUE(pdf_links::contains(l, px(0.9 * t[0].x + 0.05 * (t[1].x + t[2].x)),
                                                py(0.9 * t[0].y + 0.05 * (t[1].y + t[2].y))));
                // Beyond the slanted side, inside the triangle's box: off the link.
                EXPECT_FALSE(pdf_links::contains(l, px(-0.1 * t[0].x + 0.55 * (t[1].x + t[2].x)),
                                                 py(-0.1 * t[0].y + 0.55 * (t[1].y + t[2].y))));
            }
        }
    }
}

// Addresses a drawing should not hand a reader are left out, the others written as one escaped
// address: the PDF passes qpdf's check as written and lists only them, the SVG has no script.
TEST(VectorRender, HostileLinkTextsStayAddresses) {
    TestDir dir;
    struct Case {
        const char* link;
        const char* kept;  // empty: none
    };
    const Case cases[] = {
        {"https://example.org/a) /S /JavaScript /JS (app.alert(1)",
         "https://example.org/a%29%20/S%20/JavaScript%20/JS%20%28app.alert%281%29"},
        {"https://example.org/a)b(c\\d", "https://example.org/a%29b%28c%5Cd"},
        {"javascript:alert(1)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string cgm = linked_metafile(dir, c.link);
        std::string error;
        std::vector<render_page> pages;
        render_options opt;
        opt.quiet = true;
        opt.vector = GDI_VECTOR_SVG;
        opt.pattern = dir.file("hostile.svg");
        ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
        const std::string svg = file_bytes(opt.pattern);
        EXPECT_EQ(svg.find("javascript:"), std::string::npos);
        if (*c.kept) {
            EXPECT_NE(svg.find(std::string("xlink:href=\"") + c.kept + "\""), std::string::npos);
        }
        if (!vector_readback::have("pdfinfo") || !vector_readback::have("qpdf")) continue;
        opt.vector = GDI_VECTOR_PDF;
        opt.pattern = dir.file("hostile.pdf");
        ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
        const std::string check =
            vector_readback::output_of("qpdf --check " + shell_quoted(opt.pattern) + " 2>&1; echo exit $?");
        EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
        EXPECT_NE(check.find("exit 0"), std::string::npos) << check;
        const std::string urls = vector_readback::output_of("pdfinfo -url " + shell_quoted(opt.pattern));
        // The triangle's link to the next picture, and the hostile one escaped or not at all.
        EXPECT_NE(urls.find("#p2"), std::string::npos) << urls;
        if (*c.kept) {
            EXPECT_NE(urls.find(c.kept), std::string::npos) << urls;
        }
        int lines = 0;
        for (char ch : urls) lines += ch == '\n';
        EXPECT_EQ(lines, *c.kept ? 3 : 2) << urls;
    }
}

// A cell array of 128 x 85 cells is embedded as a picture of 128 x 85 pixels in every format,
// whatever size the page draws it at.
TEST(VectorRender, CellArraysKeepTheirOwnCells) {
    TestDir dir;
    CgmBuilder b;
    b.begin_metafile("m");
    b.begin_picture("p1");
    b.begin_picture_body();
    CgmParams cells;
    cells.i16(1000).i16(9500).i16(13800).i16(1000).i16(13800).i16(9500).i16(128).i16(85).i16(8).i16(1);
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 85; ++y)
        for (int x = 0; x < 128; ++x) rows.push_back(static_cast<std::uint8_t>(1 + (x / 8 + y / 8) % 7));
    cells.bytes(rows);
    b.element(4, 9, cells);
    b.end_picture();
    b.end_metafile();
    const std::string cgm = dir.file("cells.cgm");
    std::ofstream(cgm, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()),
               static_cast<std::streamsize>(b.bytes().size()));
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.ext);
        render_options opt;
        opt.quiet = true;
        opt.vector = f.kind;
        opt.pattern = dir.file(std::string("cells.") + f.ext);
        std::vector<render_page> pages;
        std::string error;
        ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
        const std::string bytes = file_bytes(opt.pattern);
        if (f.kind == GDI_VECTOR_PDF) {
            if (!vector_readback::have("pdfimages")) continue;
            const std::string list =
                vector_readback::output_of("pdfimages -list " + shell_quoted(opt.pattern));
            EXPECT_NE(list.find(" image     128    85 "), std::string::npos) << list;
        } else if (f.kind == GDI_VECTOR_SVG) {
            EXPECT_NE(bytes.find("width=\"128\" height=\"85\""), std::string::npos);
        } else {
            EXPECT_NE(bytes.find("/Width 128"), std::string::npos);
            EXPECT_NE(bytes.find("/Height 85"), std::string::npos);
        }
    }
}

// Text in every text mode stays vectors: the TrueType mode's glyphs (and the skewed text the
// system mode draws through it) are filled outlines, not pictures, and draw what the PNG of the
// same mode shows.
TEST(VectorRender, TrueTypeTextStaysOutlines) {
    std::string missing;
    if (readers_missing(&missing)) GTEST_SKIP() << missing << " is not installed";
    const std::string lines = std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm";
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        check_file(lines, mode, [](const Format& f, const std::string& file) {
            const std::string bytes = file_bytes(file);
            if (f.kind == GDI_VECTOR_SVG) {
                // No picture but a hatch's 8 x 8 tile.
                for (std::size_t at = bytes.find("<image"); at != std::string::npos;
                     at = bytes.find("<image", at + 1)) {
                    const std::string tag = bytes.substr(at, bytes.find('>', at) - at);
                    EXPECT_NE(tag.find("width=\"8\" height=\"8\""), std::string::npos) << tag.substr(0, 100);
                }
            } else if (f.kind == GDI_VECTOR_EPS) {
                EXPECT_EQ(bytes.find("/ImageType"), std::string::npos) << file;
            } else if (vector_readback::have("pdfimages")) {
                const std::string list = vector_readback::output_of("pdfimages -list " + shell_quoted(file));
                EXPECT_EQ(list.find(" image "), std::string::npos) << list;
            }
        });
    }
}

TEST(VectorRender, UnwritableFileFailsWithItsReason) {
    TestDir dir;
    render_options opt;
    opt.quiet = true;
    opt.vector = GDI_VECTOR_PDF;
    opt.pattern = dir.file("missing/folder/out.pdf");
    std::vector<render_page> pages;
    std::string error;
    const std::string shapes = std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";
    EXPECT_EQ(render_metafile(shapes.c_str(), opt, &pages, &error), 1);
    for (const render_page& p : pages) EXPECT_FALSE(p.written);
}

}  // namespace
