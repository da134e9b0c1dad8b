// cgmrender's vector output: every sample (and every corpus metafile, where
// the corpus is beside the checkout) written as PDF, SVG and EPS, read back by
// pdftoppm, rsvg-convert and Ghostscript at the page's pixels and compared
// with the PNG of the same run by their ink; the PDF checked by qpdf, its text
// found by pdftotext; a picture's object links found in the PDF and the SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/testing/cgm_builder.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_vector.h"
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

// Every picture of the file as PNG and in each vector format; each page read back against its PNG.
void check_file(const std::string& path) {
    SCOPED_TRACE(path);
    TestDir dir;
    render_options opt;
    opt.quiet = true;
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

// A metafile whose object, over the left half of the picture, links to `link`.
std::string linked_metafile(const TestDir& dir, const std::string& link) {
    CgmBuilder b;
    b.begin_metafile("m");
    b.begin_picture("p1");
    b.begin_picture_body();
    b.element(0, 21, CgmParams().str("obj").str("grobject").i16(1));
    auto attr = [&](const std::string& type, const CgmParams& record) {
        b.element(9, 1,
                  CgmParams().str(type).u8(static_cast<unsigned>(record.data().size())).bytes(record.data()));
    };
    attr("region", CgmParams().i16(6).i16(1).i16(1).i16(16).i16(4).i16(0).i16(0).i16(16000).i16(32767));
    attr("name", CgmParams().i16(14).i16(1).str("Object"));
    attr("linkuri", CgmParams().i16(13).i16(2).str(link).str("Next"));
    b.element(0, 22);
    b.element(4, 1, CgmParams().i16(100).i16(100).i16(16000).i16(30000));
    b.element(0, 23);
    b.end_picture();
    b.end_metafile();
    const std::string path = dir.file("linked.cgm");
    const std::vector<std::uint8_t>& bytes = b.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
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
    if (!vector_readback::have("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    opt.vector = GDI_VECTOR_PDF;
    opt.pattern = dir.file("linked.pdf");
    ASSERT_EQ(render_metafile(cgm.c_str(), opt, &pages, &error), 0) << error;
    const std::string urls = vector_readback::output_of("pdfinfo -url " + shell_quoted(opt.pattern));
    EXPECT_NE(urls.find(link), std::string::npos) << urls;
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
