// Damaged and hostile markup archives: each gives an archive exception with
// a reason, never a crash, a hang or an allocation beyond the data's size.
// Set LUMBREL_WRITE_MARKUP_SEEDS to a folder to have every case written there
// as a file (the fuzz target's seeds in markups/tests/data/hostile/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "markups/archive/markup_list.h"
#include "markups/testing/fake_host.h"
#include "markups/tests/markup_test_support.h"
#include "tests/support/tmpdir.h"

std::vector<std::uint8_t> GoldenArrow();
std::vector<std::uint8_t> GoldenTwoRectangles();

namespace {

using Cause = MarkupArchiveException::Cause;

// The base record's fields before the hyperlink field.
Bytes& head(Bytes& b) {
    return b.u32(0).i32(1).f32(0).f32(0).f32(1).f32(1);
}
// The base record's fields after it.
Bytes& tail(Bytes& b) {
    return b.u32(0).u32(0).i32(0).i32(0);
}

Bytes one(const std::string& cls) {
    Bytes b;
    b.u16(1).new_class(cls);
    return b;
}

Bytes rect_with_link_tag(unsigned tag) {
    Bytes b = one("CMarkupRectObj");
    head(b).u16(tag);
    tail(b).u16(1);
    return b;
}

Bytes poly_with_count(std::int32_t n) {
    Bytes b = one("CMarkupPolyObj");
    head(b).u16(0);
    tail(b).i32(n).f32(1).f32(2).u16(0);
    return b;
}

Bytes symbol(std::int32_t w, std::int32_t h, std::int32_t row, unsigned planes, unsigned bpp,
             std::size_t bits) {
    Bytes b = one("CMarkupSymbolObj");
    head(b).u16(0);
    tail(b).i32(0).i32(0).i32(0).i32(0).i32(w).i32(h).i32(row).u16(planes).u16(bpp).u32(0);
    b.raw(std::vector<std::uint8_t>(bits, 0xAA));
    return b;
}

Bytes picture(std::int32_t length, std::size_t have) {
    Bytes b = one("CMarkupPictureObj");
    head(b).u16(0);
    tail(b).wstr(u"x.emf").i32(length);
    b.raw(std::vector<std::uint8_t>(have, 1));
    return b;
}

struct Case {
    const char* name;
    Bytes bytes;
    std::optional<Cause> cause;  // nothing: the archive is sound and reads
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"unknown_class", one("CMarkupFooObj"), Cause::BadClass});
    {
        Bytes b;
        b.u16(1).u16(0xFFFF).u16(1).u16(14).ascii("CMarkupRectObj");
        c.push_back({"schema_1", b, Cause::BadSchema});
    }
    {
        Bytes b;
        b.u16(1).u16(0xFFFF).u16(0).u16(64).ascii(std::string(64, 'A'));
        c.push_back({"class_name_64", b, Cause::BadClass});
        Bytes d;
        d.u16(1).u16(0xFFFF).u16(0).u16(63).ascii(std::string(10, 'A'));
        c.push_back({"class_name_cut", d, Cause::EndOfFile});
    }
    c.push_back({"link_back_reference", rect_with_link_tag(2), Cause::BadIndex});
    c.push_back({"link_null", rect_with_link_tag(0), std::nullopt});
    c.push_back({"link_class_of_a_markup", rect_with_link_tag(0x8001), Cause::BadClass});
    c.push_back({"link_class_missing", rect_with_link_tag(0x8007), Cause::BadIndex});
    {
        Bytes b = one("CMarkupHyperlinkObj");
        for (int i = 0; i < 7; ++i) b.wstr(u"");
        b.i32(0).i32(0).i32(0).i32(0);
        c.push_back({"hyperlink_in_the_list", b, Cause::BadClass});
        Bytes d = one("CMarkupRectObj");
        head(d).new_class("CMarkupHyperlinkObj");
        for (int i = 0; i < 7; ++i) d.wstr(u"a");
        d.i32(0).i32(0);  // one 8-byte block of the two
        c.push_back({"hyperlink_blocks_cut", d, Cause::EndOfFile});
    }
    {
        // Two list elements, the second a back-reference to the first object.
        Bytes b;
        b.u16(2).new_class("CMarkupObj");
        head(b).u16(0);
        tail(b).u16(2);
        c.push_back({"list_back_reference", b, Cause::BadIndex});
        // The second a class reference to the first object's entry.
        Bytes d;
        d.u16(2).new_class("CMarkupObj");
        head(d).u16(0);
        tail(d).u16(0x8002);
        c.push_back({"class_reference_to_an_object", d, Cause::BadIndex});
        // The big class tag: 0x7FFF and 0x80000001 names the first class.
        Bytes e;
        e.u16(2).new_class("CMarkupObj");
        head(e).u16(0);
        tail(e).u16(0x7FFF).u32(0x80000001u);
        head(e).u16(0);
        tail(e);
        c.push_back({"big_class_tag", e, std::nullopt});
        Bytes f;
        f.u16(1).u16(0x7FFF).u32(0x80000005u);
        c.push_back({"big_class_tag_missing", f, Cause::BadIndex});
    }
    {
        Bytes b = one("CMarkupTextObj");
        head(b).u16(0);
        tail(b).f32(0).f32(0).i32(0).i32(0).i32(0).raw(std::vector<std::uint8_t>(92, 0)).i32(0);
        b.u8(0xFF).u16(0xFFFE).u8(200).u16('a').u16('b');
        c.push_back({"string_beyond_the_data", b, Cause::EndOfFile});
        Bytes d = one("CMarkupMeasurementObj");
        head(d).u16(0);
        tail(d).i32(0).raw(std::vector<std::uint8_t>(92, 0)).i32(12).i32(0).f32(0);
        d.u8(0xFF).u16(0xFFFE).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFFu);
        c.push_back({"string_length_4g", d, Cause::EndOfFile});
    }
    c.push_back({"vertex_count_minus_1", poly_with_count(-1), Cause::Generic});
    c.push_back({"vertex_count_2_29", poly_with_count(0x20000000), Cause::Generic});
    c.push_back({"vertex_count_beyond_the_data", poly_with_count(1000), Cause::EndOfFile});
    c.push_back({"symbol_bpp_3", symbol(8, 8, 4, 1, 3, 32), Cause::Generic});
    c.push_back({"symbol_row_too_small", symbol(8, 8, 4, 1, 8, 32), Cause::Generic});
    c.push_back({"symbol_row_beyond_4_bytes_a_pixel", symbol(8, 8, 40, 1, 8, 320), Cause::Generic});
    c.push_back({"symbol_planes_2", symbol(8, 8, 8, 2, 8, 64), Cause::Generic});
    c.push_back({"symbol_width_0", symbol(0, 8, 8, 1, 8, 64), Cause::Generic});
    c.push_back({"symbol_height_40000", symbol(8, 40000, 8, 1, 8, 64), Cause::Generic});
    c.push_back({"symbol_bits_beyond_the_data", symbol(32768, 32768, 131072, 1, 32, 64), Cause::EndOfFile});
    c.push_back({"symbol_1bit_8x8", symbol(8, 8, 2, 1, 1, 16), std::nullopt});
    {
        Bytes b = one("CMarkupSymbolObj");
        head(b).u16(0);
        tail(b).i32(0).i32(0).i32(0).i32(0).i32(8).i32(8);  // 12 of the header's 24 bytes
        c.push_back({"symbol_header_cut", b, Cause::EndOfFile});
    }
    c.push_back({"picture_length_beyond_the_data", picture(1000, 10), Cause::EndOfFile});
    c.push_back({"picture_length_negative", picture(-5, 10), Cause::Generic});
    {
        Bytes b;
        b.u16(0xFFFF).u32(0xFFFFFFFFu).u16(0);
        c.push_back({"count_beyond_the_data", b, Cause::EndOfFile});
    }
    return c;
}

std::optional<Cause> read_cause(const std::vector<std::uint8_t>& bytes, MarkupHost* host,
                                std::string* reason) {
    MarkupList list;
    try {
        ReadMarkupBytes(bytes.data(), bytes.size(), list, host);
    } catch (const MarkupArchiveException& e) {
        *reason = e.what();
        return e.cause();
    }
    return std::nullopt;
}

}  // namespace

TEST(MarkupHostile, EachCaseGivesItsReason) {
    TestDir dir;
    FakeMarkupHost host(200, 100, dir.path().string());
    const char* seeds = std::getenv("LUMBREL_WRITE_MARKUP_SEEDS");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        if (seeds) {
            std::ofstream(std::string(seeds) + "/" + c.name + ".mrk", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.b.data()),
                       static_cast<std::streamsize>(c.bytes.b.size()));
        }
        std::string reason;
        const std::optional<Cause> got = read_cause(c.bytes.b, &host, &reason);
        ASSERT_EQ(got.has_value(), c.cause.has_value()) << reason;
        if (got) {
            EXPECT_EQ(*got, *c.cause) << reason;
            EXPECT_FALSE(reason.empty());
        }
    }
}

TEST(MarkupHostile, EveryCutOfTheGoldenFilesIsRefused) {
    for (const std::vector<std::uint8_t>& whole : {GoldenArrow(), GoldenTwoRectangles()}) {
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const std::vector<std::uint8_t> cut(whole.begin(),
                                                whole.begin() + static_cast<std::ptrdiff_t>(n));
            std::string reason;
            const std::optional<Cause> got = read_cause(cut, nullptr, &reason);
            ASSERT_TRUE(got.has_value()) << "cut at " << n;
            EXPECT_EQ(*got, Cause::EndOfFile) << "cut at " << n << ": " << reason;
        }
    }
}

TEST(MarkupHostile, TheWrongDirectionIsRefused) {
    std::vector<std::uint8_t> out;
    MarkupMemorySink sink(&out);
    MarkupArchive storing(&sink, nullptr);
    EXPECT_THROW(storing.ReadU16(), MarkupArchiveException);
    const std::uint8_t data[2] = {0, 0};
    MarkupMemorySource source(data, 2);
    MarkupArchive loading(&source, nullptr);
    EXPECT_THROW(loading.WriteU16(1), MarkupArchiveException);
    try {
        loading.WriteObject(nullptr);
    } catch (const MarkupArchiveException& e) {
        EXPECT_EQ(e.cause(), Cause::WrongMode);
    }
    // A file that is not there is a file exception.
    MarkupList list;
    EXPECT_THROW(ReadMarkupFile("/nonexistent/folder/x.mrk", list, nullptr), MarkupFileException);
}
