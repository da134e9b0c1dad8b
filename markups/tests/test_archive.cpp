// The markup archive: golden files built by an independent byte writer read
// as expected and are written back byte for byte; every class comes back
// field by field from a ".mrk" file; pictures get files of their own; counts
// and strings take their long forms. With LUMBREL_WRITE_MARKUP_SEEDS set to a
// folder the round-trip outputs are written there (the fuzz target's seeds in
// markups/tests/data/).
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/dara_cvt.h"
#include "markups/archive/markup_list.h"
#include "markups/testing/fake_host.h"
#include "markups/tests/markup_test_support.h"
#include "tests/support/tmpdir.h"

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string data_file(const std::string& name) {
    return std::string(LUMBREL_SOURCE_DIR) + "/markups/tests/data/" + name;
}

}  // namespace

// One red arrow from (0, 0) to (10, 5), width 1, arrow type 2.
std::vector<std::uint8_t> GoldenArrow() {
    Bytes b;
    b.u16(1).new_class("CMarkupRectObj").base(0x0000FF, 1, 0, 0, 10, 5, 0, 0, 2, 0).u16(0);
    return b.b;
}

// Two rectangles, the first with a hyperlink; the second names its class by reference.
std::vector<std::uint8_t> GoldenTwoRectangles() {
    Bytes b;
    b.u16(2).new_class("CMarkupRectObj");
    b.u32(0x00FF00).i32(5).f32(1).f32(2).f32(30).f32(40);
    b.new_class("CMarkupHyperlinkObj");
    b.wstr(u"doc.cgm")
        .wstr(u"part7")
        .wstr(u"view_context")
        .wstr(u"Part 7")
        .wstr(u"_blank")
        .wstr(u"link1")
        .wstr(u"Open");
    b.i32(1).i32(2).i32(3).i32(4);
    b.u32(0x00FFFF).u32(3).i32(0).i32(0).u16(3);
    b.u16(0x8001).base(0, 2, -5, -6, 7, 8.5f, 0, 0, 0, 1).u16(2);
    return b.b;
}

TEST(MarkupArchive, GoldenArrowReadsAndWritesBackByteForByte) {
    const std::vector<std::uint8_t> bytes = GoldenArrow();
    ASSERT_EQ(bytes.size(), 66u);
    EXPECT_EQ(bytes, file_bytes(data_file("arrow.mrk")));
    MarkupList list;
    ReadMarkupBytes(bytes.data(), bytes.size(), list, nullptr);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0]->GetRuntimeClass(), FindMarkupClass("CMarkupRectObj"));
    const auto& a = static_cast<const CMarkupRectObj&>(*list[0]);
    EXPECT_EQ(a.shape, CMarkupRectObj::kArrow);
    EXPECT_EQ(a.line_color, 0x0000FFu);
    EXPECT_EQ(a.line_width, 1);
    EXPECT_EQ(a.arrow_type, 2);
    EXPECT_EQ(a.line_type, 0);
    EXPECT_FLOAT_EQ(a.x1, 10);
    EXPECT_FLOAT_EQ(a.y1, 5);
    EXPECT_FALSE(a.hyperlink);
    EXPECT_EQ(WriteMarkupBytes(list, nullptr), bytes);
}

TEST(MarkupArchive, GoldenTwoRectanglesShareTheClassEntry) {
    const std::vector<std::uint8_t> bytes = GoldenTwoRectangles();
    EXPECT_EQ(bytes, file_bytes(data_file("two_rectangles.mrk")));
    MarkupList list;
    ReadMarkupBytes(bytes.data(), bytes.size(), list, nullptr);
    ASSERT_EQ(list.size(), 2u);
    const auto& a = static_cast<const CMarkupRectObj&>(*list[0]);
    const auto& b = static_cast<const CMarkupRectObj&>(*list[1]);
    EXPECT_EQ(a.shape, 3);
    EXPECT_EQ(a.fill_flags, 3u);
    ASSERT_TRUE(a.hyperlink);
    EXPECT_EQ(a.hyperlink->link_target, u"doc.cgm");
    EXPECT_EQ(a.hyperlink->viewer_behaviour, u"_blank");
    EXPECT_EQ(a.hyperlink->screen_tip, u"Open");
    EXPECT_EQ(a.hyperlink->values[3], 4);
    EXPECT_EQ(a.hyperlink->grobject_id, u"");
    EXPECT_EQ(b.shape, 2);
    EXPECT_EQ(b.line_type, 1);
    EXPECT_FLOAT_EQ(b.y1, 8.5f);
    EXPECT_FALSE(b.hyperlink);
    EXPECT_EQ(WriteMarkupBytes(list, nullptr), bytes);
    // Loading appends to what the list holds.
    ReadMarkupBytes(bytes.data(), bytes.size(), list, nullptr);
    EXPECT_EQ(list.size(), 4u);
}

TEST(MarkupArchive, SmallForms) {
    // An empty list is the count word 0 and nothing else.
    MarkupList empty;
    EXPECT_EQ(WriteMarkupBytes(empty, nullptr), (std::vector<std::uint8_t>{0, 0}));
    // A polygon of 0 vertices: the count 0, then the closed flag word.
    MarkupList one;
    auto poly = std::make_unique<CMarkupPolyObj>();
    poly->closed = 1;
    one.push_back(std::move(poly));
    const std::vector<std::uint8_t> b = WriteMarkupBytes(one, nullptr);
    const std::vector<std::uint8_t> tail(b.end() - 6, b.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0}));
    // A null element stays readable as a null.
    Bytes n;
    n.u16(1).u16(0);
    MarkupList nulls;
    ReadMarkupBytes(n.b.data(), n.b.size(), nulls, nullptr);
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_EQ(nulls[0], nullptr);
    // A string in the 8-bit form (no Unicode marker) is read as well.
    Bytes t;
    t.u16(1).new_class("CMarkupMeasurementObj").base(0, 1, 0, 0, 1, 1).i32(0);
    t.raw(std::vector<std::uint8_t>(92, 0)).i32(12).i32(0).f32(0).u8(3).ascii("abc").u32(0);
    MarkupList m;
    ReadMarkupBytes(t.b.data(), t.b.size(), m, nullptr);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(static_cast<CMarkupMeasurementObj&>(*m[0]).label, u"abc");
}

TEST(MarkupArchive, LongCountsAndStrings) {
    // 65,535 elements: the count word 0xFFFF and a uint32.
    MarkupList many;
    for (int i = 0; i < 65535; ++i) many.push_back(std::make_unique<CMarkupObj>());
    const std::vector<std::uint8_t> b = WriteMarkupBytes(many, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 6),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    MarkupList back;
    ReadMarkupBytes(b.data(), b.size(), back, nullptr);
    EXPECT_EQ(back.size(), 65535u);
    // Strings of 300 and 70,000 characters take the word and the uint32 length.
    for (std::size_t len : {254u, 255u, 300u, 65533u, 65534u, 70000u}) {
        MarkupList l;
        auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{1, 2}, std::u16string(len, u'\x263A'));
        l.push_back(std::move(t));
        const std::vector<std::uint8_t> bytes = WriteMarkupBytes(l, nullptr);
        MarkupList r;
        ReadMarkupBytes(bytes.data(), bytes.size(), r, nullptr);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(static_cast<CMarkupTextObj&>(*r[0]).text.size(), len);
        EXPECT_EQ(WriteMarkupBytes(r, nullptr), bytes) << len;
    }
}

// A text's record, field by field: its base, the arrow point, the font record,
// the string and the fields after it, each value its own so that none stands
// in another's place.
TEST(MarkupArchive, GoldenTextWritesEachFieldInItsPlace) {
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{1.5f, -2.25f}, u"ab");
    t->x1 = 30, t->y1 = 40.5f;
    t->line_color = 0x123456, t->line_width = 3, t->fill_color = 0xABCDEF, t->fill_flags = 2;
    t->arrow_type = 4, t->line_type = 1;
    t->arrow_point = {7.75f, -8.5f};
    t->background = 5, t->connection_side = 6;
    t->font.height = -11, t->font.width = 12, t->font.escapement = 13, t->font.orientation = 14;
    t->font.weight = 700, t->font.italic = 1, t->font.char_set = 2, t->font.quality = 3;
    t->font.SetFace(u"Face");
    t->font_index = 9, t->connecting_line = 2, t->text_color = 0x00FF7F, t->flags = 1, t->text_shape = 8;
    t->margin = 2.5f, t->font_size = 27, t->rotation = 123.25f;
    MarkupList l;
    l.push_back(std::move(t));
    Bytes b;
    b.u16(1).new_class("CMarkupTextObj").base(0x123456, 3, 1.5f, -2.25f, 30, 40.5f, 0xABCDEF, 2, 4, 1);
    b.f32(7.75f).f32(-8.5f).i32(0).i32(5).i32(6);
    b.i32(-11).i32(12).i32(13).i32(14).i32(700).u8(1).u8(0).u8(0).u8(2).u8(0).u8(0).u8(3).u8(0);
    for (char16_t c : std::u16string(u"Face") + std::u16string(28, u'\0')) b.u16(c);
    b.i32(9).wstr(u"ab").i32(2).u32(0x00FF7F).i32(1).i32(8).f32(2.5f).i32(27).f32(123.25f);
    EXPECT_EQ(WriteMarkupBytes(l, nullptr), b.b);
}

TEST(MarkupArchive, TextsAndFaceNamesAreWrittenUnitByUnitLittleEndian) {
    // Units that differ one from the next, more than are put together at once.
    std::u16string text;
    for (char16_t i = 0; i < 150; ++i) text += static_cast<char16_t>(0x2601 + i * 0x0102);
    MarkupList l;
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{1, 2}, text);
    t->font.SetFace(u"DejaVu Sans");
    l.push_back(std::move(t));
    const std::vector<std::uint8_t> bytes = WriteMarkupBytes(l, nullptr);
    const auto units_le = [](const char16_t* u, std::size_t n) {
        std::vector<std::uint8_t> b;
        for (std::size_t i = 0; i < n; ++i) {
            b.push_back(static_cast<std::uint8_t>(u[i] & 0xFF));
            b.push_back(static_cast<std::uint8_t>(u[i] >> 8));
        }
        return b;
    };
    // The text after its length byte; the face as its 32 units, the rest zeros.
    std::vector<std::uint8_t> want = {150};
    const std::vector<std::uint8_t> units = units_le(text.data(), text.size());
    want.insert(want.end(), units.begin(), units.end());
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), want.begin(), want.end()), bytes.end());
    char16_t face[32] = u"DejaVu Sans";
    const std::vector<std::uint8_t> f = units_le(face, 32);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), f.begin(), f.end()), bytes.end());
    MarkupList r;
    ReadMarkupBytes(bytes.data(), bytes.size(), r, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(static_cast<CMarkupTextObj&>(*r[0]).text, text);
}

TEST(MarkupArchive, VerticesAreWrittenFloatByFloatLittleEndian) {
    // More vertices than are put together at once, an odd count of whole blocks' worth and a rest.
    for (const int count : {1, 31, 32, 33, 75}) {
        auto p = std::make_unique<CMarkupPolyObj>(MarkupPoint{0.5f, -1.25f});
        for (int i = 0; i < count; ++i)
            p->AddPoint(MarkupPoint{static_cast<float>(i) * 1.5f + 0.125f, -static_cast<float>(i * i) / 7});
        ASSERT_EQ(p->count, count);
        MarkupList l;
        l.push_back(std::move(p));
        const std::vector<std::uint8_t> bytes = WriteMarkupBytes(l, nullptr);
        Bytes want;
        want.i32(count);
        const auto& v = static_cast<CMarkupPolyObj&>(*l[0]).vertices;
        for (int i = 0; i < count; ++i)
            want.f32(v[static_cast<std::size_t>(i)].x).f32(v[static_cast<std::size_t>(i)].y);
        want.u16(0);
        ASSERT_GE(bytes.size(), want.b.size()) << count;
        EXPECT_TRUE(std::equal(want.b.begin(), want.b.end(),
                               bytes.end() - static_cast<std::ptrdiff_t>(want.b.size())))
            << count;
        MarkupList r;
        ReadMarkupBytes(bytes.data(), bytes.size(), r, nullptr);
        ASSERT_EQ(r.size(), 1u);
        const auto& back = static_cast<CMarkupPolyObj&>(*r[0]);
        ASSERT_EQ(back.count, count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(back.vertices[static_cast<std::size_t>(i)].x, v[static_cast<std::size_t>(i)].x);
            EXPECT_EQ(back.vertices[static_cast<std::size_t>(i)].y, v[static_cast<std::size_t>(i)].y);
        }
    }
}

namespace {

std::unique_ptr<CMarkupHyperlinkObj> full_link() {
    auto l = std::make_unique<CMarkupHyperlinkObj>();
    l->link_target = u"https://example.org/a b.cgm";
    l->fragment_object = u"valve 12";
    l->fragment_behaviour = u"view_context";
    l->title = u"Tëst";
    l->viewer_behaviour = u"_self";
    l->name = u"hot";
    l->screen_tip = u"a tip";
    l->values[0] = -1, l->values[1] = 2, l->values[2] = 0x7FFFFFFF, l->values[3] = 9;
    return l;
}

// One markup of every class with every field away from its default.
MarkupList every_class(const std::string& picture) {
    MarkupList list;
    auto base = std::make_unique<CMarkupObj>();
    base->x0 = 1, base->y0 = 2, base->x1 = 3, base->y1 = 4, base->fill_flags = 4 | 1;
    list.push_back(std::move(base));
    auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{-1.5f, 2.25f});
    r->x1 = 100, r->y1 = 1e5f, r->shape = 0, r->arrow_type = 3, r->line_type = 2, r->line_width = 7;
    r->line_color = 0x123456, r->fill_color = 0xABCDEF, r->fill_flags = 2;
    r->hyperlink = full_link();
    list.push_back(std::move(r));
    auto empty = std::make_unique<CMarkupPolyObj>();
    empty->closed = 1;
    list.push_back(std::move(empty));
    auto p = std::make_unique<CMarkupPolyObj>();
    for (int i = 0; i < 13; ++i) p->AddPoint({static_cast<float>(i) * 1.5f, static_cast<float>(i % 3)});
    p->arrow_type = 9;
    list.push_back(std::move(p));
    auto s = std::make_unique<CMarkupSelRectObj>(MarkupPoint{3, 4});
    s->kind = 1, s->clicks = 2, s->x1 = 8;
    list.push_back(std::move(s));
    auto bits = std::make_unique<MarkupBitmap>();
    bits->width = 8, bits->height = 8, bits->row_bytes = 2;
    for (int i = 0; i < 16; ++i) bits->bits.push_back(static_cast<std::uint8_t>(i * 37));
    auto sym = std::make_unique<CMarkupSymbolObj>(MarkupPoint{5, 5}, std::move(bits));
    sym->tiled = 1, sym->transparent = 1, sym->index = 42, sym->x1 = 9;
    sym->hyperlink = full_link();
    list.push_back(std::move(sym));
    list.push_back(std::make_unique<CMarkupSymbolObj>(MarkupPoint{1, 1}, nullptr));  // nothing to describe
    if (!picture.empty()) {
        auto pic = std::make_unique<CMarkupPictureObj>();
        pic->file_name = cvt_to_utf16(picture);
        pic->x1 = 50, pic->y1 = 60;
        list.push_back(std::move(pic));
    }
    auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{10, 20}, u"line one\r\nline two");
    t->justification = 2, t->rotation = 33.5f, t->font_size = 18, t->margin = 0.75f,
    t->arrow_point = {-3, -4};
    t->background = 1, t->connection_side = 3, t->font_index = 2, t->flags = 1, t->text_shape = 8;
    t->text_color = 0xFF00FF, t->connecting_line = 2;
    t->font.height = -13, t->font.width = 4, t->font.escapement = 335, t->font.orientation = 335;
    t->font.weight = 700, t->font.italic = 1, t->font.underline = 1, t->font.strike_out = 1,
    t->font.char_set = 2;
    t->font.out_precision = 3, t->font.clip_precision = 4, t->font.quality = 5,
    t->font.pitch_and_family = 0x22;
    list.push_back(std::move(t));
    auto m = std::make_unique<CMarkupMeasurementObj>(MarkupPoint{0, 0});
    m->x1 = 25.4f, m->arrowheads = 1, m->font_size = 9, m->font_index = 3, m->label_height = -2.5f;
    m->label = u"1.00 inches", m->label_color = 0x0000FF;
    list.push_back(std::move(m));
    return list;
}

}  // namespace

// Every class written to a ".mrk" file and read back; with a picture file
// (corpus, an EMF) the picture markup's bytes go into a new file of the
// temporary folder, without one the bytes written again are the file's.
void every_class_round_trip(const std::string& corpus) {
    TestDir dir;
    FakeMarkupHost host(200, 100, dir.file("temp"));
    std::filesystem::create_directory(dir.file("temp"));
    const bool have_emf = !corpus.empty();
    const MarkupList list = every_class(corpus);
    const std::string path = dir.file("all.mrk");
    WriteMarkupFile(path, list, &host);
    {
        const std::vector<std::uint8_t> written = file_bytes(path);
        WriteMarkupSeed(have_emf ? "all_classes_emf.mrk" : "all_classes.mrk",
                        std::string(written.begin(), written.end()), dir.path());
    }
    MarkupList back;
    ReadMarkupFile(path, back, &host);
    ASSERT_EQ(back.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i]->GetRuntimeClass()->name);
        ExpectSameMarkup(*list[i], *back[i], true);
    }
    // The text's justification is not archived.
    for (const auto& m : back) {
        if (m->GetRuntimeClass()->id == MarkupClassId::Text) {
            EXPECT_EQ(static_cast<CMarkupTextObj&>(*m).justification, 0);
        }
    }
    if (have_emf) {
        // The picture's bytes went into a new file of the temporary folder.
        for (const auto& m : back) {
            if (m->GetRuntimeClass()->id != MarkupClassId::Picture) continue;
            {
                const std::string made = cvt_to_utf8(static_cast<CMarkupPictureObj&>(*m).file_name);
                EXPECT_EQ(std::filesystem::path(made).parent_path(), std::filesystem::path(dir.file("temp")));
                EXPECT_EQ(file_bytes(made), file_bytes(corpus));
                EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            }
        }
    } else {
        // Without a picture the bytes written again are the file's.
        EXPECT_EQ(WriteMarkupBytes(back, &host), file_bytes(path));
    }
}

TEST(MarkupArchive, EveryClassComesBackFieldByField) {
    every_class_round_trip(std::string());
}

TEST(MarkupArchive, EveryClassWithAPictureFileComesBackFieldByField) {
    // The corpus beside the checkout, or where LUMBREL_CORPUS_DIR says.
    std::string corpus = std::string(LUMBREL_CORPUS_DIR) + "/emf/libuemf/test_libuemf_ref.emf";
    if (const char* env = std::getenv("LUMBREL_CORPUS_DIR"); env && !std::filesystem::exists(corpus))
        corpus = std::string(env) + "/emf/libuemf/test_libuemf_ref.emf";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << corpus << " is missing";
    every_class_round_trip(corpus);
}

TEST(MarkupArchive, TwoPicturesInOneReadGetTwoFiles) {
    TestDir dir;
    std::filesystem::create_directory(dir.file("temp"));
    FakeMarkupHost host(200, 100, dir.file("temp"));
    {
        std::ofstream(dir.file("a.emf"), std::ios::binary) << "first picture";
        std::ofstream(dir.file("b.emf"), std::ios::binary) << "second";
    }
    MarkupList list;
    for (const char* name : {"a.emf", "b.emf"}) {
        auto p = std::make_unique<CMarkupPictureObj>();
        p->file_name = cvt_to_utf16(dir.file(name));
        list.push_back(std::move(p));
    }
    const std::vector<std::uint8_t> bytes = WriteMarkupBytes(list, &host);
    WriteMarkupSeed("two_pictures.mrk", std::string(bytes.begin(), bytes.end()), dir.path());
    MarkupList back;
    ReadMarkupBytes(bytes.data(), bytes.size(), back, &host);
    ASSERT_EQ(back.size(), 2u);
    const std::string a = cvt_to_utf8(static_cast<CMarkupPictureObj&>(*back[0]).file_name);
    const std::string b = cvt_to_utf8(static_cast<CMarkupPictureObj&>(*back[1]).file_name);
    EXPECT_NE(a, b);
    EXPECT_EQ(file_bytes(a), file_bytes(dir.file("a.emf")));
    EXPECT_EQ(file_bytes(b), file_bytes(dir.file("b.emf")));
    EXPECT_NE(std::filesystem::path(a).filename().string().find("Clp_"), std::string::npos);
    // The files the records name are left alone.
    EXPECT_EQ(file_bytes(dir.file("b.emf")).size(), 6u);
    // A picture whose file is gone is written empty, the others whole.
    std::filesystem::remove(dir.file("a.emf"));
    const std::vector<std::uint8_t> without = WriteMarkupBytes(list, &host);
    MarkupList empty_one;
    ReadMarkupBytes(without.data(), without.size(), empty_one, &host);
    ASSERT_EQ(empty_one.size(), 2u);
    EXPECT_TRUE(file_bytes(cvt_to_utf8(static_cast<CMarkupPictureObj&>(*empty_one[0]).file_name)).empty());
    EXPECT_EQ(file_bytes(cvt_to_utf8(static_cast<CMarkupPictureObj&>(*empty_one[1]).file_name)),
              file_bytes(dir.file("b.emf")));
    // Without a temporary folder a picture cannot be read back.
    FakeMarkupHost none(200, 100);
    MarkupList lost;
    EXPECT_THROW(ReadMarkupBytes(bytes.data(), bytes.size(), lost, &none), MarkupFileException);
}

// The written seeds name a test's private folder only by its pattern: a seed
// written again is the same file, and no run's random folder is kept.
TEST(MarkupArchive, WrittenSeedsNameNoRunsFolder) {
    for (const char* name : {"all_classes.mrk", "two_pictures.mrk", "all_classes.xmk"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = file_bytes(data_file(name));
        ASSERT_FALSE(bytes.empty());
        // The UTF-16 of the archive read as its low bytes, and the XML's UTF-8.
        std::string narrow;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i + 1] == 0 && bytes[i] != 0) narrow += static_cast<char>(bytes[i++]);
        for (const std::string& text : {narrow, std::string(bytes.begin(), bytes.end())})
            for (std::size_t at = text.find("lumbrel-test-"); at != std::string::npos;
                 at = text.find("lumbrel-test-", at + 1))
                EXPECT_EQ(text.substr(at + 13, 6), "XXXXXX") << text.substr(at, 19);
    }
}
