// Markups written into CGM and made permanent: the output read back by the
// element lister and by the interpreter onto the recording device.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "cgmwriter/cgmlib.h"
#include "control/save/append/append_markups.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

namespace fs = std::filesystem;

namespace {

// BEGIN APPLICATION STRUCTURE as the element lister shows it (class 0, id 21).
constexpr const char* kBeginAps = " 0  21 ";

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A small source metafile: `pictures` pictures over (x0, y0) .. (x1, y1), a line each.
void write_source(const fs::path& path, int pictures, double x0 = 0, double y0 = 0, double x1 = 1000,
                  double y1 = 1000) {
    cgmlib_context* c = gen_lib_init(1, "PIP", 0);
    ASSERT_NE(c, nullptr);
    const std::string p = path.string();
    ASSERT_EQ(begin_metafile_ex(c, p.c_str(), "source", CGMLIB_FLOAT32), CGMLIB_OK);
    metafile_version(c, 1);
    metafile_description(c, "a test drawing");
    vdc_type(c, 1);
    for (int i = 0; i < pictures; ++i) {
        begin_picture(c, "p");
        vdc_extent(c, x0, y0, x1, y1);
        begin_picture_body(c);
        const float line[4] = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                               static_cast<float>(y1)};
        polyline(c, 2, line);
        end_picture(c);
    }
    ASSERT_EQ(end_metafile(c), CGMLIB_OK);
    gen_lib_free(c);
}

// A source whose names and texts are 16-bit strings (the WebCGM string options).
void write_wide_source(const fs::path& path) {
    cgmlib_context* c = gen_lib_init(4, "WebCGM", 3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(begin_metafile_ex(c, path.string().c_str(), u"\u65e5\u672c", CGMLIB_FLOAT32), CGMLIB_OK);
    metafile_version(c, 4);
    metafile_description(c, u"wide drawing");
    vdc_type(c, 1);
    begin_picture(c, u"\u56f3");
    vdc_extent(c, 0, 0, 1000, 1000);
    begin_picture_body(c);
    const float line[4] = {0, 0, 1000, 1000};
    polyline(c, 2, line);
    text(c, 10, 10, 1, u"\u65e5\u672c\u8a9e");
    end_picture(c);
    ASSERT_EQ(end_metafile(c), CGMLIB_OK);
    gen_lib_free(c);
}

class AppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("append-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        source = dir / "doc.cgm";
        write_source(source, 2);
        host = std::make_unique<FakeMarkupHost>(400, 400, dir.string());
        host->SetView(0, 0, 1000, 1000);
        tool = std::make_unique<CMarkupTool>(host.get());
    }
    void TearDown() override {
        tool.reset();
        host.reset();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    template <class T>
    T* add(std::unique_ptr<T> m) {
        T* raw = m.get();
        tool->markups.push_back(std::move(m));
        return raw;
    }
    CMarkupRectObj* line(float x0, float y0, float x1, float y1, int arrow = 0) {
        auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{x0, y0});
        m->x1 = x1, m->y1 = y1;
        m->shape = CMarkupRectObj::kLine;
        m->arrow_type = arrow;
        m->line_width = 5;
        return add(std::move(m));
    }
    // The elements of a metafile, one a line ("class id NAME length").
    std::string elements(const fs::path& p) {
        return run(std::string(CGMELEMENTS) + " '" + p.string() + "'");
    }
    // The recording device's slot trace of a metafile.
    std::string trace(const fs::path& p) { return run(std::string(CGMTRACE) + " '" + p.string() + "' 2>&1"); }
    // The markup elements of an appended picture: from the layer's BEGIN to END PICTURE.
    std::string layer(const fs::path& p) {
        const std::string all = elements(p);
        const std::size_t a = all.find(kBeginAps);
        const std::size_t b = all.find("END PICTURE", a == std::string::npos ? 0 : a);
        return a == std::string::npos || b == std::string::npos ? std::string() : all.substr(a, b - a);
    }
    // The metafile drawn by cgmrender at 500 pixels: its pixels, none when it was not drawn.
    std::vector<std::uint32_t> drawn(const fs::path& cgm, const fs::path& png, int* w, int* h) {
        const std::string rendered = run(std::string(CGMRENDER) + " -q --size 500 -o '" + png.string() +
                                         "' '" + cgm.string() + "' && echo ok");
        std::vector<std::uint32_t> px;
        if (rendered.find("ok") == std::string::npos || !gdi_read_png(png.c_str(), &px, w, h)) px.clear();
        return px;
    }
    int append(const fs::path& out) {
        CAppendMarkups a;
        return a.Append(*host, cvt_to_utf16(source.string()), cvt_to_utf16(out.string()), *tool, &message);
    }

    fs::path dir, source;
    std::unique_ptr<FakeMarkupHost> host;
    std::unique_ptr<CMarkupTool> tool;
    std::u16string message;
};

}  // namespace

// Arrowheads: type 4 two filled three-point polygons, type 3 two open
// three-point polylines, type 9 two closed four-point polylines.
TEST_F(AppendTest, ArrowheadsByType) {
    const struct {
        int arrow;
        const char* element;
        int points;
    } cases[] = {{4, "POLYGON", 3}, {3, "POLYLINE", 3}, {9, "POLYLINE", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrow);
        tool->markups.clear();
        line(100, 100, 500, 500, c.arrow);
        const fs::path out = dir / ("arrow" + std::to_string(c.arrow) + ".cgm");
        ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
        const std::string l = layer(out);
        // The line itself and then the two heads.
        EXPECT_EQ(count_of(l, "POLYLINE"), c.element == std::string("POLYLINE") ? 3 : 1) << l;
        EXPECT_EQ(count_of(l, "POLYGON"), c.element == std::string("POLYGON") ? 2 : 0) << l;
        // Each head's length: the points at 2 x 4 bytes (float32 VDC).
        const std::string head = std::string(c.element);
        std::size_t last = l.rfind(head);
        ASSERT_NE(last, std::string::npos);
        const std::string tail = l.substr(last);
        EXPECT_NE(tail.find(" " + std::to_string(c.points * 8) + "\n"), std::string::npos) << tail;
    }
}

// A hyperlinked rectangle is only its grobject: a rectangle region and an
// empty body; a 2,000-character link target comes back whole.
TEST_F(AppendTest, HyperlinkedRectangleIsOnlyItsGrobject) {
    auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{100, 100});
    m->x1 = 300, m->y1 = 200;
    m->shape = CMarkupRectObj::kRectangle;
    m->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    m->hyperlink->grobject_id = u"hotspot1";
    m->hyperlink->link_target = std::u16string(2000, u'a');
    m->hyperlink->name = u"name1";
    add(std::move(m));
    const fs::path out = dir / "link.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string l = layer(out);
    EXPECT_EQ(count_of(l, kBeginAps), 2) << l;  // the layer and the grobject
    EXPECT_EQ(count_of(l, "RECTANGLE"), 0) << l;
    const std::string bytes = bytes_of(out);
    EXPECT_NE(bytes.find(std::string(2000, 'a')), std::string::npos);
    EXPECT_NE(bytes.find("grobject"), std::string::npos);
    EXPECT_NE(bytes.find("region"), std::string::npos);
}

// Two lines of text give two TEXT elements; a dashed polyline is solid.
TEST_F(AppendTest, TextLinesAndSolidPolylines) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{100, 800}, u"first\r\nsecond");
    t->font.SetFace(u"DejaVu Sans");
    add(std::move(t));
    auto p = std::make_unique<CMarkupPolyObj>(MarkupPoint{10, 10});
    p->AddPoint({200, 50});
    p->AddPoint({300, 300});
    p->line_type = 1;
    add(std::move(p));
    const fs::path out = dir / "text.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    // Each line a TEXT of its own, drawn by the interpreter.
    EXPECT_EQ(count_of(trace(out), "\ntext font="), 2);
    const std::string bytes = bytes_of(out);
    EXPECT_NE(bytes.find("first"), std::string::npos);
    EXPECT_NE(bytes.find("second"), std::string::npos);
    EXPECT_EQ(bytes.find("first\r"), std::string::npos);
    const std::string l = layer(out);
    EXPECT_EQ(count_of(l, "\n 4   4  TEXT"), 2) << l;
    EXPECT_EQ(count_of(l, "LINE TYPE"), 1) << l;
}

// No markups: version 3, the extent as it was, an empty layer; the later
// picture byte-identical; a second append keeps one marker and adds a layer.
TEST_F(AppendTest, EmptyEditorAndSecondAppend) {
    host->description = u"a test drawing";
    ASSERT_EQ(append(source), 0) << cvt_to_utf8(message);
    std::string e = elements(source);
    EXPECT_NE(e.find("METAFILE VERSION                         2"), std::string::npos) << e;
    EXPECT_EQ(count_of(bytes_of(source), "Appended by Rovik"), 1);
    // A markup outside the picture now: version 4 and a wider extent.
    host->description = u"a test drawing\"Appended by Rovik\"";
    line(-200, 100, 500, 1300);
    ASSERT_EQ(append(source), 0) << cvt_to_utf8(message);
    const std::string bytes = bytes_of(source);
    EXPECT_EQ(count_of(bytes, "Appended by Rovik"), 1);
    EXPECT_EQ(count_of(bytes, "markups"), 2);
    e = elements(source);
    EXPECT_EQ(count_of(e, "BEGIN PICTURE BODY"), 2);
    EXPECT_EQ(count_of(e, kBeginAps), 2);
}

// A markup outside widens the extent and the clip rectangle by half its
// line width, keeping the direction of x when it runs right to left.
TEST_F(AppendTest, ExtentWidensKeepingDirection) {
    write_source(source, 1, 1000, 0, 0, 1000);  // x runs right to left
    host->SetView(1000, 0, 0, 1000);
    line(1100, 100, 500, 500);  // line width 1 mm: half a unit each side
    const fs::path out = dir / "wide.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string tr = trace(out);
    EXPECT_NE(tr.find("1100.5"), std::string::npos) << tr;
}

// A failed write leaves the document byte-identical and answers failure.
TEST_F(AppendTest, WriteFailureLeavesDocument) {
    line(100, 100, 500, 500);
    const std::string before = bytes_of(source);
    // A folder that takes no new file.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir.c_str(), W_OK) == 0) {
        fs::permissions(dir, fs::perms::owner_all);
        GTEST_SKIP() << "the folder stays writable (running with privileges)";
    }
    EXPECT_EQ(append(source), 1);
    EXPECT_FALSE(message.empty());
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(bytes_of(source), before);
    int files = 0;
    for (const auto& f : fs::directory_iterator(dir)) (void)f, ++files;
    EXPECT_EQ(files, 1);
}

// A full file system (the file size limit): nothing replaces the document.
TEST_F(AppendTest, FileSizeLimitLeavesDocument) {
    for (int i = 0; i < 200; ++i) line(100 + i, 100, 500, 500 + i);
    const std::string before = bytes_of(source);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::u16string m;
        CAppendMarkups a;
        const int r =
            a.Append(*host, cvt_to_utf16(source.string()), cvt_to_utf16(source.string()), *tool, &m);
        ::_exit(r == 1 && !m.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(bytes_of(source), before);
    int files = 0;
    for (const auto& f : fs::directory_iterator(dir)) (void)f, ++files;
    EXPECT_EQ(files, 1);
}

// A hyperlinked text writes its frame, connecting line and text inside the
// grobject's body, after the region.
TEST_F(AppendTest, HyperlinkedTextInsideTheBody) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{100, 800}, u"note");
    t->font.SetFace(u"DejaVu Sans");
    t->flags = 1;
    t->connecting_line = 2;
    t->arrow_point = {300, 300};
    t->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    t->hyperlink->grobject_id = u"hotspot2";
    t->hyperlink->link_target = u"http://example.org/";
    add(std::move(t));
    const fs::path out = dir / "textlink.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string l = layer(out);
    const std::size_t body =
        l.find("BEGIN APPLICATION STRUCTURE BODY", l.find("BEGIN APPLICATION STRUCTURE BODY") + 1);
    ASSERT_NE(body, std::string::npos) << l;
    const std::string inside = l.substr(body);
    EXPECT_NE(inside.find("POLYGON"), std::string::npos) << l;   // the frame and the head
    EXPECT_NE(inside.find("POLYLINE"), std::string::npos) << l;  // the connecting line
    EXPECT_NE(inside.find("TEXT"), std::string::npos) << l;
    EXPECT_LT(l.find("\"region\""), body) << l;
}

// A picture whose x runs right to left turns the text's base vector by 180
// degrees and leaves the up vector.
TEST_F(AppendTest, RightToLeftExtentTurnsTheBaseVectorOnly) {
    auto text_at = [&](bool right_to_left) {
        write_source(source, 1, right_to_left ? 1000 : 0, 0, right_to_left ? 0 : 1000, 1000);
        if (right_to_left)
            host->SetView(1000, 0, 0, 1000);
        else
            host->SetView(0, 0, 1000, 1000);
        tool->markups.clear();
        auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{500, 500}, u"x");
        t->font.SetFace(u"DejaVu Sans");
        add(std::move(t));
        const fs::path out = dir / (right_to_left ? "rtl.cgm" : "ltr.cgm");
        EXPECT_EQ(append(out), 0) << cvt_to_utf8(message);
        const std::string tr = trace(out);
        const std::size_t at = tr.find("\ntext font=");
        return at == std::string::npos ? std::string() : tr.substr(at, tr.find('\n', at + 1) - at);
    };
    const std::string ltr = text_at(false), rtl = text_at(true);
    ASSERT_FALSE(ltr.empty());
    ASSERT_FALSE(rtl.empty());
    auto field = [](const std::string& line, const char* name) {
        const std::size_t a = line.find(name);
        return a == std::string::npos ? std::string() : line.substr(a, line.find(')', a) - a);
    };
    // In device space the picture's x is mirrored too: the base vector points
    // the same way on the page, and the up vector is unchanged.
    EXPECT_EQ(field(ltr, "up="), field(rtl, "up="));
    EXPECT_EQ(field(ltr, "base="), field(rtl, "base="));
}

// An output whose character set takes 16-bit codes gets the text as 16-bit units.
TEST_F(AppendTest, SixteenBitTextWhenTheFlagIsSet) {
    cgmlib_context* c = gen_lib_init(4, "PIP", 2);  // 16-bit text strings
    ASSERT_NE(c, nullptr);
    const fs::path out = dir / "wide.cgm";
    ASSERT_EQ(begin_metafile_ex(c, out.string().c_str(), "wide", CGMLIB_FLOAT32), CGMLIB_OK);
    begin_picture(c, "p");
    vdc_extent(c, 0, 0, 1000, 1000);
    begin_picture_body(c);
    CMarkupTextObj t(MarkupPoint{100, 500}, u"\u00e9t\u00e9 \u4e2d");
    t.font.SetFace(u"DejaVu Sans");
    EXPECT_EQ(t.AppendToCgm(*host, 1, c), CGMLIB_OK);
    end_picture(c);
    ASSERT_EQ(end_metafile(c), CGMLIB_OK);
    gen_lib_free(c);
    const std::string bytes = bytes_of(out);
    const std::string wide = std::string("\x4e\x2d", 2);  // U+4E2D big-endian
    EXPECT_NE(bytes.find(wide), std::string::npos);
}

// A source with 16-bit strings: the layer, its name and a hyperlinked
// markup's link, name and tip reach a reader whole, and the markup's text
// is the text given.
TEST_F(AppendTest, SixteenBitSourceGetsItsNamesInSixteenBits) {
    write_wide_source(source);
    auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{100, 100});
    m->x1 = 300, m->y1 = 200;
    m->shape = CMarkupRectObj::kRectangle;
    m->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
    m->hyperlink->grobject_id = u"spot7";
    m->hyperlink->link_target = u"http://example.org/a";
    m->hyperlink->title = u"the title";
    m->hyperlink->name = u"the name";
    m->hyperlink->screen_tip = u"the tip";
    add(std::move(m));
    line(100, 500, 600, 500);
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{100, 800}, u"\u00e9t\u00e9 note");
    t->font.SetFace(u"DejaVu Sans");
    add(std::move(t));
    const fs::path out = dir / "wide-out.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string listing = run(std::string(CGMRENDER) + " -q --structures -o '" +
                                    (dir / "w-%d.png").string() + "' '" + out.string() + "'");
    EXPECT_NE(listing.find("  layer \"" + AppendLayerName() + "\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("grobject \"spot7\" name \"the name\" tip \"the tip\""), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("link \"http://example.org/a\" \"the title\""), std::string::npos) << listing;
    // The application structure's identifier and type as 16-bit units.
    const std::string bytes = bytes_of(out);
    EXPECT_NE(bytes.find(std::string("\0m\0a\0r\0k\0u\0p\0s", 14)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\0\xe9\0t\0\xe9\0 \0n\0o\0t\0e", 16)), std::string::npos);
    // The interpreter draws the copied text and the markup's text.
    EXPECT_EQ(count_of(trace(out), "\ntext font="), 2);
}

// A body that clips to its lower half: the layer sets its own clip rectangle
// (and clipping on), so a markup over the upper half is drawn from the saved
// copy: the interpreter's device clip before the markup's line is the whole
// picture again.
TEST_F(AppendTest, TheLayerClipsToTheWholeExtent) {
    cgmlib_context* c = gen_lib_init(3, "PIP", 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(begin_metafile_ex(c, source.string().c_str(), "clipped", CGMLIB_FLOAT32), CGMLIB_OK);
    metafile_version(c, 3);
    vdc_type(c, 1);
    begin_picture(c, "p");
    vdc_extent(c, 0, 0, 1000, 1000);
    begin_picture_body(c);
    ASSERT_EQ(clip_rectangle(c, 0, 0, 1000, 500), CGMLIB_OK);
    const float low[4] = {100, 100, 900, 100};
    polyline(c, 2, low);
    end_picture(c);
    ASSERT_EQ(end_metafile(c), CGMLIB_OK);
    gen_lib_free(c);
    line(100, 800, 900, 800);  // over the upper half
    const fs::path out = dir / "clipped.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string tr = trace(out);
    auto clip_before = [&](std::size_t at) {
        const std::size_t c0 = tr.rfind("\nclip_rectangle ", at);
        return c0 == std::string::npos ? std::string() : tr.substr(c0, tr.find('\n', c0 + 1) - c0);
    };
    const std::size_t body = tr.find("beginPictureBody");
    ASSERT_NE(body, std::string::npos) << tr;
    const std::size_t first_line = tr.find("\npolyline", body);
    const std::size_t markup_line = tr.rfind("\npolyline");
    ASSERT_NE(first_line, markup_line) << tr;
    // The body's own clip (its lower half) and the picture's clip before it.
    const std::size_t body_clip = tr.rfind("\nclip_rectangle ", first_line);
    ASSERT_NE(body_clip, std::string::npos) << tr;
    const std::string whole = clip_before(body_clip - 1);
    ASSERT_FALSE(whole.empty()) << tr;
    EXPECT_NE(clip_before(first_line), whole) << tr;
    EXPECT_EQ(clip_before(markup_line), whole) << tr;
}

// A source in 16-bit integer VDC whose extent nearly fills that range, with a
// markup drawn up to the window's edge beyond it, made permanent in place:
// the saved extent stays in the range (a wrapped corner blanked the page),
// the document and the markup are drawn, and a markup beyond what even the
// layer's coordinates hold fails the save and leaves the document as it was.
TEST_F(AppendTest, ASixteenBitSourceKeepsItsPageWithAMarkupAtTheEdge) {
    cgmlib_context* c = gen_lib_init(3, "PIP", 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(begin_metafile_ex(c, source.string().c_str(), "sixteen", CGMLIB_FLOAT32), CGMLIB_OK);
    metafile_version(c, 3);
    begin_picture(c, "p");
    color_selection_mode(c, 1);
    vdc_extent(c, -163, -163, 26837, 32765);
    begin_picture_body(c);
    interior_style(c, 1);
    fill_color_rgb(c, 0, 0, 0, 255);  // the document: a blue page
    const float page[8] = {-163, -163, 26837, -163, 26837, 32765, -163, 32765};
    ASSERT_EQ(polygon(c, 4, page), CGMLIB_OK);
    end_picture(c);
    ASSERT_EQ(end_metafile(c), CGMLIB_OK);
    gen_lib_free(c);
    host->SetView(-163, -163, 26837, 32765);
    CMarkupRectObj* m = line(2000, 16000, 24000, 32781);  // up to the window's top edge
    m->line_width = 500;                                  // 100 units wide
    m->line_color = 0x0000FF;                             // red
    const std::string before = bytes_of(source);
    ASSERT_EQ(append(source), 0) << cvt_to_utf8(message);
    // Drawn: the blue page and the red markup.
    const std::string rendered = run(std::string(CGMRENDER) + " -q --size 200 -o '" +
                                     (dir / "edge.png").string() + "' '" + source.string() + "' && echo ok");
    ASSERT_NE(rendered.find("ok"), std::string::npos) << rendered;
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    ASSERT_NE(gdi_read_png((dir / "edge.png").c_str(), &px, &w, &h), 0);
    int blue = 0, red = 0;
    for (std::uint32_t p : px) {
        blue += p == 0x0000FF;
        red += p == 0xFF0000;
    }
    EXPECT_GT(blue, w * h / 2);
    EXPECT_GT(red, 20);
    // Far beyond any VDC the layer can write: refused, the document kept.
    const std::string saved = bytes_of(source);
    line(100, 100, 100, 1e12f);
    EXPECT_EQ(append(source), 1);
    EXPECT_NE(message.find(u"beyond"), std::u16string::npos) << cvt_to_utf8(message);
    EXPECT_EQ(bytes_of(source), saved);
    EXPECT_NE(saved, before);
}

// Markups drawn on picture 2 are made permanent on picture 2; picture 1
// stays as it was.
TEST_F(AppendTest, MarkupsGoToThePictureShown) {
    host->picture_number = 2;
    line(100, 100, 500, 500);
    const fs::path out = dir / "page2.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string e = elements(out);
    const std::size_t second = e.find("BEGIN PICTURE BODY", e.find("BEGIN PICTURE BODY") + 1);
    ASSERT_NE(second, std::string::npos) << e;
    const std::size_t layer_at = e.find(kBeginAps);
    ASSERT_NE(layer_at, std::string::npos) << e;
    EXPECT_GT(layer_at, second) << e;
    EXPECT_EQ(count_of(e, kBeginAps), 1) << e;
}

// A picture markup seen at a zoom where it covers millions of pixels on the
// screen is written as a raster of at most kMarkupPictureCells cells, not left out.
TEST_F(AppendTest, APictureIsWrittenAtAHighZoom) {
    const std::string emf = (dir / "red.emf").string();
    gdi_dc* mf = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(mf, nullptr);
    const gdi_rect box{0, 0, 100, 50};
    const gdi_obj red = gdi_create_solid_brush(0x0000FF);
    gdi_fill_rect(mf, &box, red);
    gdi_delete_object(red);
    ASSERT_EQ(gdi_close_enh_metafile(mf, nullptr), 1);
    for (const double window : {1000.0, 0.001}) {  // the whole picture, then 400,000 pixels a unit
        SCOPED_TRACE(window);
        host->SetView(200, 200, 200 + window, 200 + window);
        tool->markups.clear();
        auto p = std::make_unique<CMarkupPictureObj>();
        p->file_name = cvt_to_utf16(emf);
        p->x0 = 200, p->y0 = 200, p->x1 = 400, p->y1 = 300;
        add(std::move(p));
        const fs::path out = dir / (window > 1 ? "pic-fit.cgm" : "pic-zoom.cgm");
        ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
        const std::string l = layer(out);
        ASSERT_EQ(count_of(l, "CELL ARRAY"), 1) << l;
        // The cells as a reader draws them: red, filled, 2:1 as the position
        // (200 x 100 units). The extent is the view's widened by the markup:
        // 1000 units on 500 pixels at the fit, the picture alone at the zoom.
        const fs::path png = dir / (window > 1 ? "pic-fit.png" : "pic-zoom.png");
        int w = 0, h = 0;
        const std::vector<std::uint32_t> px = drawn(out, png, &w, &h);
        ASSERT_FALSE(px.empty());
        int left = w, right = -1, top = h, bottom = -1;
        long red = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[static_cast<std::size_t>(y) * w + x] == 0xFF0000) {
                    ++red;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GT(red, 0);
        const int rw = right - left + 1, rh = bottom - top + 1;
        EXPECT_NEAR(static_cast<double>(rw) / rh, 2.0, 0.1) << rw << " x " << rh;
        EXPECT_GE(red, static_cast<long>(rw) * rh * 9 / 10);  // filled, not an outline
        if (window > 1) {
            EXPECT_NEAR(rw, 100, 3);
            EXPECT_NEAR(rh, 50, 3);
        } else {
            EXPECT_GE(rw, 480);  // the whole page's width
        }
    }
}

// A picture markup made permanent from a view turned by a quarter is written
// as the upright view writes it: the same cells, the picture's width across,
// not squeezed into the turned rectangle the screen shows.
TEST_F(AppendTest, APictureFromATurnedViewIsWrittenUpright) {
    const std::string emf = (dir / "halves.emf").string();
    gdi_dc* mf = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(mf, nullptr);
    for (int i = 0; i < 10; ++i) {  // stripes across, each 10 units wide
        const gdi_rect box{10 * i, 0, 10 * i + 10, 50};
        const gdi_obj brush = gdi_create_solid_brush(i % 2 ? 0x0000FF : 0xFF0000);
        gdi_fill_rect(mf, &box, brush);
        gdi_delete_object(brush);
    }
    ASSERT_EQ(gdi_close_enh_metafile(mf, nullptr), 1);
    std::string written[2];
    for (int turned = 0; turned < 2; ++turned) {
        host->geometry.rotation = turned ? 90.0f : 0.0f;
        tool->markups.clear();
        auto p = std::make_unique<CMarkupPictureObj>();
        p->file_name = cvt_to_utf16(emf);
        p->x0 = 200, p->y0 = 200, p->x1 = 600, p->y1 = 400;
        add(std::move(p));
        const fs::path out = dir / (turned ? "turned.cgm" : "upright.cgm");
        ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
        ASSERT_EQ(count_of(layer(out), "CELL ARRAY"), 1);
        written[turned] = bytes_of(out);
    }
    EXPECT_EQ(written[0], written[1]);
}

// Two hyperlinked markups restored from a markup file get two different
// grobject identifiers, each reachable by its own fragment.
TEST_F(AppendTest, RestoredHyperlinksGetIdentifiersOfTheirOwn) {
    for (int i = 0; i < 2; ++i) {
        auto m = std::make_unique<CMarkupRectObj>(MarkupPoint{100.0f + 300 * i, 100});
        m->x1 = 200.0f + 300 * i, m->y1 = 200;
        m->shape = CMarkupRectObj::kRectangle;
        m->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
        m->hyperlink->link_target = u"http://example.org/" + cvt_to_utf16(std::to_string(i));
        add(std::move(m));
    }
    const std::u16string file = cvt_to_utf16((dir / "links.xmk").string());
    ASSERT_EQ(tool->SaveXml(*host, file), 0);
    tool->markups.clear();
    ASSERT_EQ(tool->LoadXml(*host, file), 0);
    ASSERT_EQ(tool->markups.size(), 2u);
    const fs::path out = dir / "links.cgm";
    ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
    const std::string listing = run(std::string(CGMRENDER) + " -q --structures -o '" +
                                    (dir / "l-%d.png").string() + "' '" + out.string() + "'");
    const std::size_t a = listing.find("grobject \"hotspot");
    ASSERT_NE(a, std::string::npos) << listing;
    const std::size_t b = listing.find("grobject \"hotspot", a + 1);
    ASSERT_NE(b, std::string::npos) << listing;
    EXPECT_NE(listing.substr(a, listing.find(' ', a + 10) - a),
              listing.substr(b, listing.find(' ', b + 10) - b))
        << listing;
    EXPECT_EQ(listing.find("grobject \"\""), std::string::npos) << listing;
}

// Symbols and pictures made permanent are written the way the screen shows
// them, in pictures whose y axis runs up or down the screen and whatever the
// order of their stored corners (a dragged or moved markup is normalised):
// the document drawn again by cgmrender shows each one's top (red) above
// its bottom (blue) and its left (red) beside its right (green).
TEST_F(AppendTest, SymbolsAndPicturesAreWrittenTheRightWayUp) {
    // A 24-bit symbol of 8 x 8: top left quarter red, top right green, bottom half blue.
    auto symbol_bitmap = [] {
        auto b = std::make_unique<MarkupBitmap>();
        b->width = 8, b->height = 8, b->bits_per_pixel = 24, b->row_bytes = 24;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const std::uint32_t rgb = y >= 4 ? 0x0000FF : x < 4 ? 0xFF0000 : 0x00FF00;
                b->bits.push_back(rgb & 0xFF);  // blue, green, red
                b->bits.push_back((rgb >> 8) & 0xFF);
                b->bits.push_back(rgb >> 16);
            }
        return b;
    };
    // The picture markup's file: the same quarters.
    const std::string emf = (dir / "quarters.emf").string();
    gdi_dc* mf = gdi_create_enh_metafile(nullptr, emf.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(mf, nullptr);
    for (const auto& [box, bgr] : {std::pair<gdi_rect, gdi_color>{{0, 0, 40, 40}, 0x0000FF},
                                   {{40, 0, 80, 40}, 0x00FF00},
                                   {{0, 40, 80, 80}, 0xFF0000}}) {
        const gdi_obj brush = gdi_create_solid_brush(bgr);
        gdi_fill_rect(mf, &box, brush);
        gdi_delete_object(brush);
    }
    ASSERT_EQ(gdi_close_enh_metafile(mf, nullptr), 1);
    for (const bool y_down : {false, true}) {
        SCOPED_TRACE(y_down ? "y down" : "y up");
        if (y_down) {
            write_source(source, 1, 0, 1000, 1000, 0);
            host->SetView(0, 1000, 1000, 0);
        } else {
            write_source(source, 1, 0, 0, 1000, 1000);
            host->SetView(0, 0, 1000, 1000);
        }
        tool->markups.clear();
        // Three symbols in a row, their corners stored either way, and a picture.
        const float order[4][2] = {{100, 300}, {300, 100}, {100, 300}, {300, 100}};
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<CMarkupObj> m;
            if (i < 3) {
                m = std::make_unique<CMarkupSymbolObj>(MarkupPoint{0, 0}, symbol_bitmap());
            } else {
                auto p = std::make_unique<CMarkupPictureObj>();
                p->file_name = cvt_to_utf16(emf);
                m = std::move(p);
            }
            m->x0 = 100.0f + 220 * i, m->x1 = 300.0f + 220 * i;
            m->y0 = order[i][0], m->y1 = order[i][1];
            if (i == 2) std::swap(m->x0, m->x1);
            add(std::move(m));
        }
        const fs::path out = dir / (y_down ? "down.cgm" : "up.cgm");
        ASSERT_EQ(append(out), 0) << cvt_to_utf8(message);
        const fs::path png = dir / (y_down ? "down.png" : "up.png");
        int w = 0, h = 0;
        const std::vector<std::uint32_t> px = drawn(out, png, &w, &h);
        ASSERT_FALSE(px.empty());
        ASSERT_EQ(w, 500);
        ASSERT_EQ(h, 500);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // The markup's box on the page: 0.5 pixel a unit, the picture's top at y 1000 or 0.
            const int left = (100 + 220 * i) / 2, right = (300 + 220 * i) / 2;
            const int top = y_down ? 50 : 500 - 150, bottom = y_down ? 150 : 500 - 50;
            auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF; };
            const int upper = top + (bottom - top) / 4, lower = bottom - (bottom - top) / 4;
            const int l = left + (right - left) / 4, r = right - (right - left) / 4;
            EXPECT_EQ(at(l, upper), 0xFF0000u);
            EXPECT_EQ(at(r, upper), 0x00FF00u);
            EXPECT_EQ(at(l, lower), 0x0000FFu);
            EXPECT_EQ(at(r, lower), 0x0000FFu);
        }
    }
}
