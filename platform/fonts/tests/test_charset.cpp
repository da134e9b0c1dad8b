/*
 * Checks how bytes become UTF-16 units under a character set, which code page stands for a set,
 * and how the standard symbol encoding reads a byte. No font is made, so the expected values do
 * not depend on a face. The tests share no state; two of them loop over tables of cases, to which
 * a new byte can be added as one more row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/fonts/fnt_font.h"

namespace {

TEST(FontCharset, CodePageTable) {
    struct Case {
        int set;
        std::uint8_t byte;
        char16_t want;
    };
    const Case cases[] = {
        {FNT_ANSI_CHARSET, 0x41, u'A'},         {FNT_ANSI_CHARSET, 0x80, 0x20AC},
        {FNT_DEFAULT_CHARSET, 0x80, 0x20AC},    {FNT_ANSI_CHARSET, 0x9F, 0x0178},
        {FNT_ANSI_CHARSET, 0xE9, 0x00E9},       {FNT_ANSI_CHARSET, 0x81, 0x0081},  // unassigned C1 stays
        {FNT_GREEK_CHARSET, 0xC1, 0x0391},      {FNT_GREEK_CHARSET, 0xE1, 0x03B1},
        {FNT_GREEK_CHARSET, 0xAA, 0xFFFD},  // unassigned above the C1 range
        {FNT_GREEK_CHARSET, 0x41, u'A'},        {FNT_RUSSIAN_CHARSET, 0xC0, 0x0410},
        {FNT_RUSSIAN_CHARSET, 0xFF, 0x044F},    {FNT_RUSSIAN_CHARSET, 0x88, 0x20AC},
        {FNT_RUSSIAN_CHARSET, 0xA8, 0x0401},    {FNT_EASTEUROPE_CHARSET, 0xA3, 0x0141},
        {FNT_EASTEUROPE_CHARSET, 0x8A, 0x0160}, {FNT_EASTEUROPE_CHARSET, 0xF8, 0x0159},
        {FNT_SYMBOL_CHARSET, 0x61, 0xF061},     {FNT_SYMBOL_CHARSET, 0x00, 0xF000},
        {FNT_TURKISH_CHARSET, 0x80, 0x20AC},  // no table of its own: Western
    };
    // Each row goes through the single-byte call and the bulk call, which must agree. The trace
    // names the row, since all rows fail at the same source lines; int() keeps the byte from
    // printing as a character.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " byte " << int(c.byte));
        EXPECT_EQ(fnt_charset_char(c.set, c.byte), c.want);
        // No row expects 0, so a call that writes nothing fails the comparison.
        char16_t out = 0;
        ASSERT_EQ(fnt_map_bytes(c.set, &c.byte, 1, &out), FNT_OK);
        EXPECT_EQ(out, c.want);
    }
}

TEST(FontCharset, CodePages) {
    EXPECT_EQ(fnt_charset_code_page(FNT_ANSI_CHARSET), 1252);
    EXPECT_EQ(fnt_charset_code_page(FNT_DEFAULT_CHARSET), 1252);
    EXPECT_EQ(fnt_charset_code_page(FNT_GREEK_CHARSET), 1253);
    EXPECT_EQ(fnt_charset_code_page(FNT_RUSSIAN_CHARSET), 1251);
    EXPECT_EQ(fnt_charset_code_page(FNT_EASTEUROPE_CHARSET), 1250);
    EXPECT_EQ(fnt_charset_code_page(FNT_SYMBOL_CHARSET), 0);
}

TEST(FontCharset, SymbolEncoding) {
    struct Case {
        std::uint8_t byte;
        char16_t want;
    };
    // The last three rows have no character and expect 0, unlike fnt_charset_char, which answers a
    // code for every byte.
    const Case cases[] = {{0x41, 0x0391}, {0x61, 0x03B1}, {0x70, 0x03C0}, {0x53, 0x03A3}, {0x57, 0x03A9},
                          {0xB0, 0x00B0}, {0xA5, 0x221E}, {0xD6, 0x221A}, {0xF2, 0x222B}, {0x31, u'1'},
                          {0x20, u' '},   {0x10, 0},      {0x80, 0},      {0xFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(fnt_symbol_to_unicode(c.byte), c.want) << int(c.byte);
}

TEST(FontCharset, MapBytesArguments) {
    char16_t out[4] = {};
    // Null pointers are accepted only because the count is 0; the next call, with a count of 2,
    // must refuse them.
    EXPECT_EQ(fnt_map_bytes(FNT_ANSI_CHARSET, nullptr, 0, nullptr), FNT_OK);
    EXPECT_EQ(fnt_map_bytes(FNT_ANSI_CHARSET, nullptr, 2, out), FNT_ERR_ARG);
    // 0x80 tells the sets apart: U+0402 here, but U+20AC in the ANSI set.
    const std::uint8_t bytes[] = {0x48, 0x80, 0xC0};
    ASSERT_EQ(fnt_map_bytes(FNT_RUSSIAN_CHARSET, bytes, 3, out), FNT_OK);
    EXPECT_EQ(std::u16string(out, 3), std::u16string(u"H\u0402\u0410"));
}

}  // namespace
