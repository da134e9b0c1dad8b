// The XML form of every markup class: round trips, the written lines,
// the reader's rules and hostile files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "base/dara_cvt.h"
#include "markups/testing/fake_host.h"
#include "markups/tests/markup_test_support.h"
#include "markups/xml/markup_xml.h"
#include "markups/xml/xml_file.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_markup_xml {

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so a comparison
// with "" does not prove that the file exists.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the contents of an existing file. The stream is a temporary that closes at the end of
// the statement, so the bytes are on disk before the caller goes on to read or convert the file.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Fills the six strings that make up a written Hyperlink line. The title holds double quotes so
// that their doubling is exercised wherever a test uses this link.
std::unique_ptr<CMarkupHyperlinkObj> link() {
    auto l = std::make_unique<CMarkupHyperlinkObj>();
    l->link_target = u"http://example.org/log.cgm", l->fragment_behaviour = u"_replace";
    l->title = u"the \"log\"", l->viewer_behaviour = u"_self", l->name = u"Link 1", l->screen_tip = u"tip";
    return l;
}

// One markup of every class with an XML form, values that six digits keep,
// and a print section that has none.
MarkupList every_class(const std::string& picture) {
    // The order is part of the contract with the tests, which pick markups by index: here the text
    // is 5 and the measurement 6. The print section at 1 is not written, so everything after it
    // comes back one place lower, the picture as 3 and the measurement as 5. A markup inserted or
    // moved here shifts those indexes and the expected lines of the golden test.
    MarkupList list;
    auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{1.5f, 2.25f});
    r->x1 = 10, r->y1 = -4, r->shape = CMarkupRectObj::kEllipse, r->line_color = 0x0000FF, r->line_width = 3;
    r->fill_flags = 3, r->fill_color = 0x00FF00, r->arrow_type = 2, r->line_type = 1;
    r->hyperlink = link();
    list.push_back(std::move(r));
    auto s = std::make_unique<CMarkupSelRectObj>(MarkupPoint{0, 0});
    s->kind = CMarkupSelRectObj::kPrintSection;
    list.push_back(std::move(s));
    // The constructor's point is not one of the vertices: the two AddPoint calls alone give npts
    // 2, and the written box spans just them, from -3.125,0.5 to 10,7.
    auto p = std::make_unique<CMarkupPolyObj>(MarkupPoint{0, 0});
    p->AddPoint({10, 0.5f});
    p->AddPoint({-3.125f, 7});
    p->closed = 1, p->fill_flags = 1, p->fill_color = 0xABCDEF;
    list.push_back(std::move(p));
    auto bm = std::make_unique<MarkupBitmap>();
    // Three pixels of 8 bits need 3 bytes and a row takes 4, so each row ends in a padding byte.
    // Two rows make the 8 bytes below. FE, FF and 80 have the top bit set, which would show up a
    // sign extension in the hex digits.
    bm->width = 3, bm->height = 2, bm->row_bytes = 4, bm->bits_per_pixel = 8;
    bm->bits = {1, 2, 3, 0, 0xFE, 0xFF, 0x80, 0};
    auto y = std::make_unique<CMarkupSymbolObj>(MarkupPoint{5, 5}, std::move(bm));
    y->x1 = 13, y->y1 = 13, y->transparent = 1, y->tiled = 1, y->index = 7;
    list.push_back(std::move(y));
    auto q = std::make_unique<CMarkupPictureObj>();
    // The writer embeds the contents of this file as hex digits, so the caller must have created
    // it before the list is written.
    q->x1 = 20, q->y1 = 30, q->file_name = cvt_to_utf16(picture);
    list.push_back(std::move(q));
    // One string covers three conversions: the quotes are doubled, the line feed gains a carriage
    // return of its own (the file holds CR CR LF), and U+0394, which does not fit in one byte, is
    // written as the UTF-8 bytes CE 94.
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{3, 4}, u"Top \"A\"\r\nsecond line \u0394");
    t->justification = 2, t->rotation = 30, t->font_size = 14, t->margin = 0.75f;
    t->arrow_point = {-1, -2}, t->background = 1, t->connection_side = 2, t->font_index = 4, t->flags = 1;
    t->text_shape = 1, t->text_color = 0x123456, t->connecting_line = 2;
    t->font.SetFace(u"DejaVu Sans"), t->font.weight = 700, t->font.italic = 1;
    t->hyperlink = link();
    list.push_back(std::move(t));
    auto m = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{0, 0});
    // 25.4 has no exact binary form, yet its six-digit text reads back as the same float; the
    // other fractions in this list are exact in binary.
    m->x1 = 25.4f, m->arrowheads = 1, m->font_size = 9, m->font_index = 3, m->label_height = 2.5f;
    m->label = u"1.00 inches", m->label_color = 0x0000FF, m->font.SetFace(u"Arial"), m->font.weight = 400;
    list.push_back(std::move(m));
    return list;
}

// The fields the XML form does not keep, as a reader gets them.
void expect_xml_equal(const CMarkupObj& a, const CMarkupObj& b) {
    // Names the class in each failure message, since the callers compare whole lists in a loop.
    SCOPED_TRACE(a.GetRuntimeClass()->name);
    ExpectSameMarkup(a, b, true);  // the picture's file is a new one
    if (a.GetRuntimeClass()->id == MarkupClassId::Text) {
        EXPECT_EQ(static_cast<const CMarkupTextObj&>(a).justification,
                  static_cast<const CMarkupTextObj&>(b).justification);
    }
}

// Members are built in the order they are declared: the temporary folder's path needs dir, and the
// host needs that path. Moving host above temp would hand it a string not yet built. The folder
// itself is made in the constructor body, before a test can read a picture into it.
struct Fixture {
    TestDir dir;
    std::string temp = dir.file("temp");
    FakeMarkupHost host{200, 100, temp};
    Fixture() { std::filesystem::create_directory(temp); }
    // Counts the direct entries of the host's temporary folder; a default-made directory iterator
    // is the end of the range.
    std::size_t temp_files() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temp), {}));
    }
};

}  // namespace

TEST(MarkupXml, EveryClassComesBack) {
    Fixture f;
    const std::string picture = f.dir.file("pasted.emf");
    // The length is given because the literal holds a zero byte, at which a plain conversion would
    // stop after 10 characters. The 14 bytes are the 13 written out and the literal's own closing
    // zero, so zeros both inside and at the end must survive the hex form.
    write_bytes(picture, std::string("EMF bytes \0\x01\xff", 14));
    const MarkupList list = every_class(picture);
    const std::string path = f.dir.file("well.xmk");
    WriteMarkupXmlFile(cvt_to_utf16(path), list, &f.host);
    WriteMarkupSeed("all_classes.xmk", read_bytes(path), f.dir.path());
    MarkupList back;
    ASSERT_EQ(ReadMarkupXmlFile(cvt_to_utf16(path), back, &f.host), 0);
    // The print section has no XML form; the markups after it come back.
    ASSERT_EQ(back.size(), list.size() - 1);
    // Counts in the read list only and stays put when the print section is skipped, so list[2],
    // the polygon, is paired with back[1].
    std::size_t j = 0;
    for (const auto& m : list) {
        if (m->GetRuntimeClass()->id == MarkupClassId::SelRect) continue;
        expect_xml_equal(*m, *back[j++]);
    }
    // Not kept: the fragment object name and the four integers of a hyperlink.
    const auto& pic = static_cast<const CMarkupPictureObj&>(*back[3]);
    // The markup read does not point at the original picture: its bytes were unpacked into a new
    // file directly inside the host's temporary folder, and that file must match the original byte
    // for byte.
    EXPECT_EQ(std::filesystem::path(cvt_to_utf8(pic.file_name)).parent_path(), std::filesystem::path(f.temp));
    EXPECT_EQ(read_bytes(cvt_to_utf8(pic.file_name)), read_bytes(picture));
    EXPECT_EQ(static_cast<const CMarkupMeasurementObj&>(*back[5]).label_height, 2.5f);
}

// Texts of characters below 256 are written one byte a character, but where those bytes are
// also UTF-8 ("\u00d8\u00bd", a diameter and a half, is D8 BD, the UTF-8 of U+063D) the reader took
// them for UTF-8: a note "\u00d8\u00bd\" NPT" came back as "\u063d\" NPT" after a save.
TEST(MarkupXml, TextsComeBackAsTyped) {
    Fixture f;
    // The first two are valid UTF-8 when written one byte a character (C3 A9 is also the UTF-8 of
    // U+00E9). The third is not, since E9 and D8 are each followed by a space, so it can keep the
    // one-byte form. The last has a character above 255 and cannot be written that way at all.
    const std::u16string typed[] = {u"\u00d8\u00bd\" NPT", u"caf\u00c3\u00a9", u"caf\u00e9 \u00d8 25",
                                    u"\u0394 \u00d8\u00bd"};
    MarkupList list;
    for (const std::u16string& s : typed) {
        auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{3, 4}, s);
        // The same string goes through the face name, the text, the screen tip and the
        // measurement's label, so each of these attributes has to choose its encoding correctly.
        // Eight characters stay well below the 31 that a face name keeps.
        t->font.SetFace(s.substr(0, 8));
        t->hyperlink = link();
        t->hyperlink->screen_tip = s;
        list.push_back(std::move(t));
        auto m = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{0, 0});
        m->x1 = 25.4f, m->label = s;
        list.push_back(std::move(m));
    }
    const std::string path = f.dir.file("typed.xmk");
    WriteMarkupXmlFile(cvt_to_utf16(path), list, &f.host);
    MarkupList back;
    ASSERT_EQ(ReadMarkupXmlFile(cvt_to_utf16(path), back, &f.host), 0);
    ASSERT_EQ(back.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) expect_xml_equal(*list[i], *back[i]);
    // Plain Latin-1 stays one byte a character, as readers of the 8-bit form expect.
    EXPECT_NE(read_bytes(path).find("caf\xe9 \xd8 25"), std::string::npos);
}

TEST(MarkupXml, LinesHoldTheAttributesInByteOrder) {
    Fixture f;
    const std::string picture = f.dir.file("p.emf");
    write_bytes(picture, "AB");
    const std::string path = f.dir.file("golden.xmk");
    WriteMarkupXmlFile(cvt_to_utf16(path), every_class(picture), &f.host);
    // The rectangle and the text carry equal hyperlinks, so the same line is expected inside both
    // elements.
    const std::string link_line =
        "<Hyperlink linkbehavior=\"_replace\" linkname=\"http://example.org/log.cgm\" linktitle=\"the "
        "\"\"log\"\"\" "
        "name=\"Link 1\" screentip=\"tip\" viewerbehavior=\"_self\"/>\r\n";
    // An element with a hyperlink has a closing line of its own, while one without ends in "/>".
    // Colours are decimal, so 0x00FF00 reads 65280. The polygon follows the rectangle directly
    // because the print section between them leaves no line.
    const std::string expected =
        "<markups>\r\n"
        "<Rect atype=\"2\" fcolor=\"65280\" fill=\"3\" lcolor=\"255\" ltype=\"1\" lwidth=\"3\" "
        "pos=\"1.5,2.25,10,-4\" "
        "shape=\"2\">\r\n" +
        link_line +
        "</Rect>\r\n"
        "<Poly atype=\"0\" fcolor=\"11259375\" fill=\"1\" lcolor=\"0\" ltype=\"0\" lwidth=\"1\" npts=\"2\" "
        "pos=\"-3.125,0.5,10,7\" pts=\"10,0.5,-3.125,7\" shape=\"1\"/>\r\n"
        "<Symbol atype=\"0\" bits=\"01020300feff8000\" bpp=\"8\" fcolor=\"0\" fill=\"0\" height=\"2\" "
        "index=\"7\" "
        "lcolor=\"0\" ltype=\"0\" lwidth=\"1\" pos=\"5,5,13,13\" tiled=\"1\" transparent=\"1\" width=\"3\" "
        "widthbytes=\"4\"/>\r\n"
        "<Picture atype=\"0\" bits=\"4142\" fcolor=\"0\" filename=\"" +
        picture +
        "\" fill=\"0\" lcolor=\"0\" len=\"2\" ltype=\"0\" lwidth=\"1\" pos=\"0,0,20,30\"/>\r\n"
        "<Text arrowpt=\"-1,-2\" atype=\"0\" bgfill=\"1\" color=\"1193046\" connline=\"2\" connpt=\"2\" "
        "fcolor=\"65535\" fill=\"0\" flags=\"1\" fontix=\"4\" fontname=\"DejaVu Sans\" fontpts=\"14\" "
        "italic=\"1\" "
        "justify=\"2\" lcolor=\"0\" ltype=\"0\" lwidth=\"1\" margin=\"0.75\" pos=\"3,4,3,4\" rotation=\"30\" "
        "shape=\"1\" str=\"Top \"\"A\"\"\r\r\nsecond line \xce\x94\" weight=\"700\">\r\n" +
        link_line +
        "</Text>\r\n"
        "<Measurement arrowhds=\"1\" atype=\"0\" color=\"255\" fcolor=\"0\" fill=\"0\" fontix=\"3\" "
        "fontname=\"Arial\" fontpts=\"9\" height=\"2.5\" italic=\"0\" lcolor=\"0\" ltype=\"0\" lwidth=\"1\" "
        "pos=\"0,0,25.4,0\" str=\"1.00 inches\" weight=\"400\"/>\r\n"
        "</markups>\r\n";
    const std::string got = read_bytes(path);
    // Line by line, so that a difference names its element.
    std::istringstream a(got), b(expected);
    // getline splits at the line feed and leaves the carriage return in the string, so the CR LF
    // endings are compared too. The text element spans two of these lines because its str value
    // holds a line break.
    std::string la, lb;
    while (std::getline(b, lb)) {
        ASSERT_TRUE(std::getline(a, la)) << "missing: " << lb;
        EXPECT_EQ(la, lb);
    }
    // The loop above is driven by the expected lines, so surplus output can only be noticed here.
    EXPECT_FALSE(std::getline(a, la)) << "extra: " << la;
}

TEST(MarkupXml, PythonsXmlParserReadsAWrittenFile) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with xml.etree is not installed";
    Fixture f;
    const std::string picture = f.dir.file("p.emf");
    write_bytes(picture, "AB");
    MarkupList list = every_class(picture);
    // Texts without "<", "&" or a double quote (a doubled quote is no XML).
    static_cast<CMarkupTextObj&>(*list[5]).text = u"Top A\r\nsecond line \u0394";
    // Both hyperlinks start with the quoted title from link(), whose doubled quotes an XML parser
    // would reject.
    list[0]->hyperlink->title = list[5]->hyperlink->title = u"the log";
    const std::string path = f.dir.file("py.xmk");
    WriteMarkupXmlFile(cvt_to_utf16(path), list, &f.host);
    const std::string script = f.dir.file("check.py");
    // Latin-1 gives every byte a character, so decoding cannot fail on the mixed bytes of the
    // file. The U+0394 of the text arrives as two characters, which does no harm because the
    // script checks tags and two attributes, not the text.
    write_bytes(script,
                "import sys, xml.etree.ElementTree as ET\n"
                "data = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
                "root = ET.fromstring(data)\n"
                "assert root.tag == 'markups', root.tag\n"
                "tags = [c.tag for c in root]\n"
                "assert tags == ['Rect', 'Poly', 'Symbol', 'Picture', 'Text', 'Measurement'], tags\n"
                "assert root[0][0].get('linktitle') is not None\n"
                "assert root[5].get('height') == '2.5'\n");
    // A failed assert in the script ends Python with a nonzero status, and its message on stderr
    // names the cause.
    EXPECT_EQ(std::system(("python3 '" + script + "' '" + path + "'").c_str()), 0);
}

TEST(MarkupXml, ReaderRules) {
    // Each case is read in two ways, and status and check must hold for both. The status is 0 for
    // a markup file, even one with skipped elements, and 1 for anything else, which leaves the
    // list empty.
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::function<void(const MarkupList&)> check;
    };
    const Case cases[] = {
        {"an unknown element between two rectangles is skipped",
         "<markups>\r\n<Rect shape=\"1\"/>\r\n<Circle shape=\"2\"/>\r\n<Rect shape=\"3\"/>\r\n</markups>\r\n",
         0,
         [](const MarkupList& l) {
             // An ASSERT inside a lambda leaves only the lambda. It guards the indexing below it,
             // and the caller still goes on to the second way of reading.
             ASSERT_EQ(l.size(), 2u);
             EXPECT_EQ(static_cast<CMarkupRectObj&>(*l[0]).shape, 1);
             EXPECT_EQ(static_cast<CMarkupRectObj&>(*l[1]).shape, 3);
         }},
        {"a declaration first: not a markup file",
         "<?xml version=\"1.0\"?>\r\n<markups>\r\n<Rect/>\r\n</markups>\r\n", 1,
         [](const MarkupList& l) { EXPECT_TRUE(l.empty()); }},
        {"another first element: not a markup file", "<Markups><Rect/></Markups>", 1,
         [](const MarkupList& l) { EXPECT_TRUE(l.empty()); }},
        {"no element at all", "just text", 1, [](const MarkupList& l) { EXPECT_TRUE(l.empty()); }},
        {"the hyperlink is the next child, whatever its name",
         "<markups><Rect><Anything linkname=\"x.cgm\"/></Rect></markups>", 0,
         [](const MarkupList& l) {
             ASSERT_EQ(l.size(), 1u);
             ASSERT_TRUE(l[0]->hyperlink);
             EXPECT_EQ(l[0]->hyperlink->link_target, u"x.cgm");
         }},
        {"missing attributes read 0; unread fields keep their defaults", "<markups><Text/></markups>", 0,
         [](const MarkupList& l) {
             ASSERT_EQ(l.size(), 1u);
             const auto& t = static_cast<const CMarkupTextObj&>(*l[0]);
             EXPECT_EQ(t.font_size, 0);
             // A line width that was never set is written as 1, so the 0 here comes from the
             // missing attribute and not from the constructor. The font height has no attribute,
             // so nothing overwrites its default.
             EXPECT_EQ(t.line_width, 0);
             EXPECT_EQ(t.font.height, CMarkupTextObj().font.height);
         }},
        {"a face name keeps 31 characters",
         "<markups><Text fontname=\"" + std::string(40, 'F') + "\"/></markups>", 0,
         [](const MarkupList& l) {
             // at() throws on an empty list, which gtest reports as a failure, where [] would be
             // undefined.
             EXPECT_EQ(static_cast<const CMarkupTextObj&>(*l.at(0)).font.Face(), std::u16string(31, u'F'));
         }},
        {"a file cut inside its last element: \"markups\" never closes, not a markup file",
         "<markups><Rect shape=\"1\"/><Rect shape=\"2\"><Link linkname=\"a\"/></Rect><Rect shape=\"3\"", 1,
         [](const MarkupList& l) { EXPECT_TRUE(l.empty()); }},
        {"a markup with a child among others",
         "<markups><Rect shape=\"1\"/><Rect shape=\"2\"><Link linkname=\"a\"/></Rect><Rect/></markups>", 0,
         [](const MarkupList& l) {
             ASSERT_EQ(l.size(), 3u);
             EXPECT_EQ(static_cast<CMarkupRectObj&>(*l[1]).shape, 2);
             ASSERT_TRUE(l[1]->hyperlink);
             EXPECT_EQ(l[1]->hyperlink->link_target, u"a");
             // The link of the second rectangle must not carry over to the next markup.
             EXPECT_FALSE(l[2]->hyperlink);
         }},
        {"the elements after \"markups\" are not read",
         "<markups><Rect shape=\"1\"/></markups><markups><Rect shape=\"2\"/></markups>", 0,
         [](const MarkupList& l) {
             ASSERT_EQ(l.size(), 1u);
             EXPECT_EQ(static_cast<CMarkupRectObj&>(*l[0]).shape, 1);
         }},
        {"a symbol without sizes has no bitmap", "<markups><Symbol index=\"3\"/></markups>", 0,
         [](const MarkupList& l) {
             ASSERT_EQ(l.size(), 1u);
             EXPECT_FALSE(static_cast<const CMarkupSymbolObj&>(*l[0]).bitmap);
         }},
        {"hex of either case",
         "<markups><Symbol width=\"1\" height=\"1\" widthbytes=\"2\" bpp=\"1\" bits=\"aBFf\"/></markups>", 0,
         [](const MarkupList& l) {
             const auto& s = static_cast<const CMarkupSymbolObj&>(*l.at(0));
             ASSERT_TRUE(s.bitmap);
             // One row of 2 bytes needs four digits, and "aBFf" pairs up as AB and FF.
             EXPECT_EQ(s.bitmap->bits, (std::vector<std::uint8_t>{0xAB, 0xFF}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets folders of its own, so no file from one case can affect the next.
        Fixture f;
        const std::string path = f.dir.file("in.xmk");
        write_bytes(path, c.bytes);
        MarkupList list;
        // EXPECT rather than ASSERT, so that a wrong status still lets the check show what was
        // read.
        EXPECT_EQ(ReadMarkupXmlFile(cvt_to_utf16(path), list, &f.host), c.status);
        c.check(list);
        // The file read as a whole tree first gives the same markups.
        XMLParser parser(cvt_to_utf16(path));
        // The tree has to be read before Root is asked for it, and the parser stays in scope while
        // ReadMarkupXml walks the tree.
        parser.ReadFile();
        MarkupList whole;
        EXPECT_EQ(ReadMarkupXml(parser.Root(), whole, &f.host), c.status);
        c.check(whole);
    }
}

TEST(MarkupXml, HostileFilesNeitherWriteOutsideNorTakeBadSizes) {
    Fixture f;
    const std::string victim = f.dir.file("victim");
    // The known contents are compared again after each case, so a write through any of the names
    // below, the symbolic link included, would be seen.
    write_bytes(victim, "precious");
    const std::string link_to_victim = f.dir.file("link");
    std::filesystem::create_symlink(victim, link_to_victim);
    struct Case {
        const char* what;
        std::string element;
        std::size_t markups;  // read
    };
    const std::string base = "<markups>\r\n";
    // The sizes must agree with the data. Two symbol rows of 4 bytes need 16 hex digits, so 15 are
    // refused; 30 pixels of 8 bits need 30 bytes a row, not 2; three points need six numbers, so
    // five are refused. The file name of a picture does not decide whether it is read: those with
    // an odd name and sound bits count as 1.
    const Case cases[] = {
        {"a picture named ../../victim", "<Picture filename=\"../../victim\" len=\"2\" bits=\"4142\"/>", 1},
        {"a picture named by an absolute path",
         "<Picture filename=\"" + victim + "\" len=\"2\" bits=\"4142\"/>", 1},
        {"a picture named by a link",
         "<Picture filename=\"" + link_to_victim + "\" len=\"2\" bits=\"4142\"/>", 1},
        {"a picture without bytes", "<Picture filename=\"" + victim + "\" len=\"0\"/>", 1},
        {"a picture's bits one digit short", "<Picture len=\"2\" bits=\"414\"/>", 0},
        {"a picture's bits not hex", "<Picture len=\"2\" bits=\"41zz\"/>", 0},
        {"a picture longer than its bits", "<Picture len=\"2000000000\" bits=\"4142\"/>", 0},
        {"symbol bits whole",
         "<Symbol width=\"3\" height=\"2\" widthbytes=\"4\" bpp=\"8\" bits=\"0102030000000000\"/>", 1},
        {"symbol bits one digit short",
         "<Symbol width=\"3\" height=\"2\" widthbytes=\"4\" bpp=\"8\" bits=\"010203000000000\"/>", 0},
        {"symbol of 3 bits a pixel",
         "<Symbol width=\"3\" height=\"2\" widthbytes=\"4\" bpp=\"3\" bits=\"0102030000000000\"/>", 0},
        {"symbol rows too short",
         "<Symbol width=\"30\" height=\"1\" widthbytes=\"2\" bpp=\"8\" bits=\"0102\"/>", 0},
        {"symbol 40000 rows", "<Symbol width=\"1\" height=\"40000\" widthbytes=\"2\" bpp=\"1\" bits=\"00\"/>",
         0},
        {"npts huge", "<Poly npts=\"2000000000\" pts=\"1,2\"/>", 0},
        {"npts negative", "<Poly npts=\"-1\" pts=\"\"/>", 0},
        {"pts short", "<Poly npts=\"3\" pts=\"1,2,3,4,5\"/>", 0},
        {"pts whole", "<Poly npts=\"3\" pts=\"1,2,3,4,5,6\"/>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = f.dir.file("sub/in.xmk");
        // Succeeds without an error when the folder is already there, as it is from the second
        // case on.
        std::filesystem::create_directories(f.dir.file("sub"));
        write_bytes(path, base + c.element + "\r\n</markups>\r\n");
        // Setting this variable to an existing folder also saves each case there as a file named
        // after its description, so "npts huge" becomes npts_huge.xmk. Descriptions must therefore
        // stay distinct after the replacement, or one file overwrites another.
        if (const char* seeds = std::getenv("LUMBREL_WRITE_MARKUP_SEEDS")) {
            std::string name = c.what;
            for (char& ch : name)
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            std::filesystem::copy_file(path, std::string(seeds) + "/" + name + ".xmk",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        // The cases share one fixture and earlier pictures may still lie in the folder, so only
        // the difference from this count means anything.
        const std::size_t before = f.temp_files();
        MarkupList list;
        // An element with bad sizes is dropped by itself; the file still counts as a markup file
        // and the status stays 0.
        EXPECT_EQ(ReadMarkupXmlFile(cvt_to_utf16(path), list, &f.host), 0);
        EXPECT_EQ(list.size(), c.markups);
        EXPECT_EQ(read_bytes(victim), "precious");
        for (const auto& m : list)
            if (m->GetRuntimeClass()->id == MarkupClassId::Picture) {
                const std::string made = cvt_to_utf8(static_cast<CMarkupPictureObj&>(*m).file_name);
                EXPECT_EQ(std::filesystem::path(made).parent_path(), std::filesystem::path(f.temp));
                // The digits 4142 are the bytes "AB". The picture of length 0 gets an empty file,
                // and the count below tells that apart from no file, which read_bytes would also
                // give as "".
                EXPECT_EQ(read_bytes(made), c.element.find("len=\"0\"") == std::string::npos ? "AB" : "");
                EXPECT_EQ(f.temp_files(), before + 1);
            }
        // Of the polygon cases only "pts whole" yields a markup, so the numbers below are its own:
        // three points, room for exactly three, and the sixth number as the last y.
        if (list.size() == 1 && list[0]->GetRuntimeClass()->id == MarkupClassId::Poly) {
            const auto& p = static_cast<const CMarkupPolyObj&>(*list[0]);
            EXPECT_EQ(p.count, 3);
            EXPECT_EQ(p.capacity(), 3);
            EXPECT_EQ(p.vertices[2].y, 6);
        }
    }
    // Both the folder of the input file and the temporary folder lie one level below the test
    // folder, so "../../victim" taken relative to either would land beside the test folder.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path().parent_path() / "victim"));
}

TEST(MarkupXml, APictureWithoutATemporaryFolderIsSkipped) {
    TestDir dir;
    // Fixture is not used here because it always gives the host a temporary folder; the empty path
    // stands for having none.
    FakeMarkupHost host(200, 100, "");
    const std::string path = dir.file("in.xmk");
    // The picture's length and bits agree, so the missing folder is the only reason to drop it.
    // The rectangle after it shows that reading goes on.
    write_bytes(path, "<markups><Picture len=\"1\" bits=\"00\"/><Rect/></markups>");
    MarkupList list;
    EXPECT_EQ(ReadMarkupXmlFile(cvt_to_utf16(path), list, &host), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetRuntimeClass()->id, MarkupClassId::Rect);
}

}  // namespace test_markup_xml
