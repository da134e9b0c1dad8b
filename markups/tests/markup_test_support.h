// Shared by the markup tests: an independent little-endian byte writer for
// archive fixtures, and a field-by-field comparison of markups.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

// Writes `bytes` as the fuzz seed `name` into the folder LUMBREL_WRITE_MARKUP_SEEDS
// names, when it is set. A test's private folder named in the bytes (a picture's
// file) is written with its random part as "XXXXXX": the same length, so the
// archive's counted strings stay whole, and a seed written again is the same file.
inline void WriteMarkupSeed(const std::string& name, std::string bytes, const std::filesystem::path& dir) {
    // Callers run this unconditionally, so without the variable it must return before touching
    // anything; an ordinary test run leaves no files behind.
    const char* seeds = std::getenv("LUMBREL_WRITE_MARKUP_SEEDS");
    if (!seeds) return;
    const std::string folder = dir.string();
    // The last six characters are taken as the random part. A shorter path would make size() - 6
    // wrap round and replace() throw, so such a path leaves the bytes as they are.
    if (folder.size() >= 6) {
        std::string stable = folder;
        stable.replace(stable.size() - 6, 6, "XXXXXX");
        // The search resumes behind the text just put in, so a replacement is never scanned again
        // and the loop ends even when `from` and `to` are equal.
        auto replace_all = [&bytes](const std::string& from, const std::string& to) {
            for (std::size_t at = bytes.find(from); at != std::string::npos;
                 at = bytes.find(from, at + to.size()))
                bytes.replace(at, from.size(), to);
        };
        // As written in UTF-8 (the XML form) and in UTF-16, little-endian (the archive).
        auto utf16 = [](const std::string& s) {
            // A zero high byte after each char gives UTF-16 for ASCII only, so the folder's path
            // has to be ASCII to be found in an archive.
            std::string out;
            for (char c : s) out += c, out += '\0';
            return out;
        };
        replace_all(folder, stable);
        replace_all(utf16(folder), utf16(stable));
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement. It does
    // not create the folder, and a failed open goes unreported.
    std::ofstream(std::string(seeds) + "/" + name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each call appends to `b` and returns the object, so a record reads as one chain in file order.
// Bytes are split off by shifts, which keeps the output little-endian on any machine.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Low word first, and low byte first within it: 0x123456 becomes 56 34 12 00.
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    // The float's bit pattern is copied, not its value converted: 1.0f is 0x3F800000 and is
    // written 00 00 80 3F.
    Bytes& f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    // Writes neither a length nor a terminator; the caller puts the length in front, as in
    // u8(3).ascii("abc").
    Bytes& ascii(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        return *this;
    }
    // A new class entry: the tag, schema 0, the name's length and the name.
    Bytes& new_class(const std::string& name) {
        // "CMarkupRectObj" has 14 characters, so its entry is FF FF 00 00 0E 00 and the name, 20
        // bytes in all.
        return u16(0xFFFF).u16(0).u16(static_cast<unsigned>(name.size())).ascii(name);
    }
    // A short string in the Unicode form.
    Bytes& wstr(const std::u16string& s) {
        // The length counts UTF-16 units, not bytes, and must stay below 255, since longer strings
        // use another length form. u"ab" gives FF FE FF 02 61 00 62 00.
        u8(0xFF).u16(0xFFFE).u8(static_cast<unsigned>(s.size()));
        for (char16_t c : s) u16(c);
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // The base record of a markup without hyperlink.
    Bytes& base(std::uint32_t line_color, std::int32_t width, float x0, float y0, float x1, float y1,
                std::uint32_t fill_color = 0, std::uint32_t fill_flags = 0, std::int32_t arrow = 0,
                std::int32_t line_type = 0) {
        // The zero word stands where the hyperlink object would be, as a null reference. A record
        // with a link has to be spelled out field by field instead, with the link in this place.
        // This form is 42 bytes long.
        u32(line_color).i32(width).f32(x0).f32(y0).f32(x1).f32(y1).u16(0);
        return u32(fill_color).u32(fill_flags).i32(arrow).i32(line_type);
    }
};

// Once the assertion holds, both pointers are null or neither is, so testing `a` alone is enough.
// `grobject_id` is not compared.
inline void ExpectSameHyperlink(const CMarkupHyperlinkObj* a, const CMarkupHyperlinkObj* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->link_target, b->link_target);
    EXPECT_EQ(a->fragment_object, b->fragment_object);
    EXPECT_EQ(a->fragment_behaviour, b->fragment_behaviour);
    EXPECT_EQ(a->title, b->title);
    EXPECT_EQ(a->viewer_behaviour, b->viewer_behaviour);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->screen_tip, b->screen_tip);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a->values[i], b->values[i]);
}

// Every archived field; `archived` leaves out what the archive does not keep
// (text justification, a picture's file name).
inline void ExpectSameMarkup(const CMarkupObj& a, const CMarkupObj& b, bool archived) {
    // The casts below rely on this: a mismatch leaves the function before `b` is read as the wrong
    // class. It returns from this helper only, and the calling test goes on.
    ASSERT_EQ(a.GetRuntimeClass(), b.GetRuntimeClass());
    EXPECT_EQ(a.arrow_type, b.arrow_type);
    EXPECT_EQ(a.line_type, b.line_type);
    // Coordinates are compared exactly, without a tolerance, because a round trip has to keep
    // every bit of a float.
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(a.line_width, b.line_width);
    EXPECT_EQ(a.line_color, b.line_color);
    EXPECT_EQ(a.fill_flags, b.fill_flags);
    EXPECT_EQ(a.fill_color, b.fill_color);
    ExpectSameHyperlink(a.hyperlink.get(), b.hyperlink.get());
    switch (a.GetRuntimeClass()->id) {
        case MarkupClassId::Rect:
            EXPECT_EQ(static_cast<const CMarkupRectObj&>(a).shape,
                      static_cast<const CMarkupRectObj&>(b).shape);
            break;
        case MarkupClassId::Poly: {
            const auto &p = static_cast<const CMarkupPolyObj&>(a), &q = static_cast<const CMarkupPolyObj&>(b);
            EXPECT_EQ(p.closed, q.closed);
            // Must stop here on a difference, or the loop would index past the end of the shorter
            // polygon.
            ASSERT_EQ(p.count, q.count);
            for (int i = 0; i < p.count; ++i) {
                EXPECT_EQ(p.vertices[i].x, q.vertices[i].x);
                EXPECT_EQ(p.vertices[i].y, q.vertices[i].y);
            }
            break;
        }
        case MarkupClassId::SelRect: {
            const auto &p = static_cast<const CMarkupSelRectObj&>(a),
                       &q = static_cast<const CMarkupSelRectObj&>(b);
            EXPECT_EQ(p.kind, q.kind);
            EXPECT_EQ(p.clicks, q.clicks);
            break;
        }
        case MarkupClassId::Symbol: {
            const auto &p = static_cast<const CMarkupSymbolObj&>(a),
                       &q = static_cast<const CMarkupSymbolObj&>(b);
            EXPECT_EQ(p.tiled, q.tiled);
            EXPECT_EQ(p.transparent, q.transparent);
            EXPECT_EQ(p.index, q.index);
            // Both or neither may have a bitmap; a symbol without one is valid, and the
            // dereference below needs both.
            ASSERT_EQ(p.bitmap == nullptr, q.bitmap == nullptr);
            if (p.bitmap) {
                // Compares the bitmaps' contents; the two markups own separate objects, so their
                // pointers differ.
                EXPECT_TRUE(*p.bitmap == *q.bitmap);
            }
            break;
        }
        case MarkupClassId::Picture:
            // Reading an archive stores the picture in a new file, so the names differ by design;
            // the round-trip test compares the files' bytes itself.
            if (!archived) {
                EXPECT_EQ(static_cast<const CMarkupPictureObj&>(a).file_name,
                          static_cast<const CMarkupPictureObj&>(b).file_name);
            }
            break;
        case MarkupClassId::Text: {
            const auto &p = static_cast<const CMarkupTextObj&>(a), &q = static_cast<const CMarkupTextObj&>(b);
            // A justification of 2 comes back from the archive as 0, so it can only be compared
            // for other forms.
            if (!archived) {
                EXPECT_EQ(p.justification, q.justification);
            }
            EXPECT_EQ(p.rotation, q.rotation);
            EXPECT_EQ(p.font_size, q.font_size);
            EXPECT_EQ(p.margin, q.margin);
            EXPECT_EQ(p.arrow_point.x, q.arrow_point.x);
            EXPECT_EQ(p.arrow_point.y, q.arrow_point.y);
            EXPECT_EQ(p.background, q.background);
            EXPECT_EQ(p.connection_side, q.connection_side);
            EXPECT_TRUE(p.font == q.font);
            EXPECT_EQ(p.font_index, q.font_index);
            EXPECT_EQ(p.flags, q.flags);
            EXPECT_EQ(p.text_shape, q.text_shape);
            EXPECT_EQ(p.text, q.text);
            EXPECT_EQ(p.text_color, q.text_color);
            EXPECT_EQ(p.connecting_line, q.connecting_line);
            break;
        }
        case MarkupClassId::Measurement: {
            const auto &p = static_cast<const CMarkupMeasurementObj&>(a),
                       &q = static_cast<const CMarkupMeasurementObj&>(b);
            EXPECT_EQ(p.arrowheads, q.arrowheads);
            EXPECT_TRUE(p.font == q.font);
            EXPECT_EQ(p.font_size, q.font_size);
            EXPECT_EQ(p.font_index, q.font_index);
            EXPECT_EQ(p.label_height, q.label_height);
            EXPECT_EQ(p.label, q.label);
            EXPECT_EQ(p.label_color, q.label_color);
            break;
        }
        default:
            // Classes without a case, such as the plain base markup, are compared by the shared
            // fields alone. A new class with fields of its own needs a case here, or differences
            // in them pass unnoticed.
            break;
    }
}
