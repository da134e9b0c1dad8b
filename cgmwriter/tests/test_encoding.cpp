// The binary form of elements: golden bytes, partitions, strings and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"

using writer_test::Writer;

namespace {

// Takes ints so that codes such as 0xBF and letters such as 'a' can stand in one list; each is cut
// to its low byte.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<unsigned char>(x));
    return b;
}

Bytes tail(const Bytes& all, std::size_t from) {
    return Bytes(all.begin() + static_cast<long>(from), all.end());
}

TEST(Encoding, GoldenBytes) {
    struct Case {
        const char* what;
        std::function<void(Writer&)> write;
        Bytes expected;  // the bytes the call adds
    };
    // A header word holds the class in 4 bits, the element id in 7 and 31 in the low 5 when a
    // length word follows: 00 BF is class 0, id 5. Data of odd length gets a zero filler that the
    // length word leaves out, so "ab" has length 3 and takes four bytes.
    const Case cases[] = {
        {"END PICTURE",
         [](Writer& w) {
             w.picture();
             EXPECT_EQ(end_picture(w.c), 0);
         },
         hex({0x00, 0xBF, 0x00, 0x00})},
        {"BEGIN PICTURE BODY",
         [](Writer& w) {
             ASSERT_EQ(begin_picture(w.c, "p1"), 0);
             w.so_far();
             EXPECT_EQ(begin_picture_body(w.c), 0);
         },
         hex({0x00, 0x9F, 0x00, 0x00})},
        {"BEGIN METAFILE abc", [](Writer& w) { EXPECT_EQ(begin_metafile(w.c, w.path.c_str(), "abc"), 0); },
         hex({0x00, 0x3F, 0x00, 0x04, 0x03, 'a', 'b', 'c'})},
        {"BEGIN METAFILE ab", [](Writer& w) { EXPECT_EQ(begin_metafile(w.c, w.path.c_str(), "ab"), 0); },
         hex({0x00, 0x3F, 0x00, 0x03, 0x02, 'a', 'b', 0x00})},
        {"metric SCALING MODE under 12/52",
         [](Writer& w) {
             // The wide real form is chosen first because a factor in that form would take eight
             // bytes. With 0.5 as 3F 00 00 00 and the mode as 00 01 the length stays 6.
             EXPECT_EQ(real_precision(w.c, 0, 12, 52), 0);
             EXPECT_EQ(begin_picture(w.c, "p"), 0);
             w.so_far();
             EXPECT_EQ(scaling_mode(w.c, 1, 0.5), 0);
         },
         // The factor is an IEEE single whatever the real precision.
         hex({0x20, 0x3F, 0x00, 0x06, 0x00, 0x01, 0x3F, 0x00, 0x00, 0x00})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Writer w;
        k.write(w);
        const Bytes all = w.so_far();
        // The element under test is the last one written.
        ASSERT_GE(all.size(), k.expected.size());
        EXPECT_EQ(tail(all, all.size() - k.expected.size()), k.expected);
    }
}

// One count byte cannot hold 300, so FF marks the long form and 01 2C carries the count.
TEST(Encoding, LongStringHasThreeCountBytes) {
    Writer w;
    std::string s(300, 'x');
    ASSERT_EQ(metafile_description(w.c, s.c_str()), 0);
    Bytes all = w.so_far();
    // header 10 5F, partition 301 + 2 = 303 (odd: filler)
    Bytes expect_head = {0x10, 0x5F, 0x01, 0x2F, 0xFF, 0x01, 0x2C, 'x'};
    ASSERT_GE(all.size(), 8u + 300);
    // Counts back from the end: 4 bytes of header and length word, 303 of data, 1 filler. That is
    // the 308 asserted above, so the index cannot go below zero.
    const std::size_t at = all.size() - (4 + 303 + 1);
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at) + 8),
              expect_head);
    EXPECT_EQ(all.back(), 0);
}

// 20,000 coordinates of two bytes make 40,000 bytes, more than the 15 bits of a partition length
// can express, so the writer must split them into 32766 and 7234.
TEST(Encoding, TenThousandPointPolylineSpansTwoPartitions) {
    Writer w(4, "None", 0, CGMLIB_INT32);
    w.picture();
    const std::size_t before = w.so_far().size();
    std::vector<std::int32_t> pts(20000);
    // Each coordinate equals its own index, so a value read at a partition's start tells how many
    // came before it.
    for (int i = 0; i < 20000; ++i) pts[i] = i;
    EXPECT_EQ(polyline(w.c, 10000, pts.data()), 0);
    Bytes all = w.so_far();
    ASSERT_EQ(all.size() - before, 2u + 2 + 32766 + 2 + 7234);
    const unsigned char* e = all.data() + before;
    EXPECT_EQ(e[0], 0x40);
    EXPECT_EQ(e[1], 0x3F);
    // The top bit of the length word says another partition follows; the low 15 bits are the
    // length.
    EXPECT_EQ((e[2] << 8) | e[3], 0x8000 | 32766);
    const unsigned char* second = e + 4 + 32766;
    // No second header comes in between. Comparing the whole word also shows that the continuation
    // bit is clear.
    EXPECT_EQ((second[0] << 8) | second[1], 7234);
    // The last point's y opens the second partition: 16,383 coordinates in the first.
    EXPECT_EQ((second[2] << 8) | second[3], 16383);
    int status = 0;
    auto els = writer_test::elements(w.finish(), &status);
    bool found = false;
    for (const auto& el : els)
        if (el.cls == 4 && el.id == 1) {
            found = true;
            EXPECT_EQ(el.length, 40000);
        }
    EXPECT_TRUE(found);
}

TEST(Encoding, SixteenBitOverflowIsTruncatedAndCounted) {
    Writer w(4, "None", 0, CGMLIB_INT32);
    w.picture();
    writer_test::Reports reports;
    const std::size_t before = w.so_far().size();
    const std::int32_t pts[4] = {40000, 0, 1, 1};
    EXPECT_EQ(polyline(w.c, 2, pts), CGMLIB_OVERFLOW);
    EXPECT_TRUE(reports.saw(CGMLIB_OVERFLOW));
    Bytes all = w.so_far();
    // Even this 8-byte element has a length word, so its data starts 4 bytes in. 40000 is 0x9C40,
    // and its low 16 bits are written as they are.
    EXPECT_EQ(all[before + 4], 0x9C);
    EXPECT_EQ(all[before + 5], 0x40);
    // Any element with a value that did not fit reports it; only POLYLINE returns it.
    reports.clear();
    EXPECT_EQ(rectangle(w.c, 70000, 0, 1, 1), 0);
    EXPECT_TRUE(reports.saw(CGMLIB_OVERFLOW));
}

// No path writes a value cut to its width without reporting it: the
// structured data records (regions, PIP escapes, tile parameters), the
// in-place extent rewrite and single-precision reals report 11 as the
// element buffer's writers do.
TEST(Encoding, EveryPathReportsAValueItCannotHold) {
    struct Case {
        const char* what;
        int (*write)(cgmlib_context*);
    };
    const Case cases[] = {
        {"region beyond 16-bit VDC",
         [](cgmlib_context* c) {
             const double region[4] = {10, 10, 40000, 90};
             return webcgm_region(c, 1, 2, region);
         }},
        {"view context beyond 16-bit VDC",
         [](cgmlib_context* c) { return webcgm_viewcontext(c, 0, 0, 1e6, 1); }},
        {"PIP escape index beyond 16 bits", [](cgmlib_context* c) { return pip_colour_blending(c, 70000); }},
        {"PIP trace orientation beyond 16-bit VDC",
         [](cgmlib_context* c) { return pip_trace_orientation(c, 0, 0, 40000, 1); }},
        {"extent rewritten beyond 16-bit VDC",
         [](cgmlib_context* c) { return rewrite_vdc_extent(c, 0, 0, 50000, 100); }},
        {"single-precision real beyond its range",
         [](cgmlib_context* c) {
             vdc_type(c, 1);
             vdc_real_precision(c, 0, 9, 23);
             return rectangle(c, 0, 0, 1e300, 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Writer w(4, "PIP");
        ASSERT_EQ(begin_picture(w.c, "p1"), 0);
        // The rewrite case needs an extent already in the file to write over.
        ASSERT_EQ(vdc_extent(w.c, 0, 0, 100, 100), 0);
        ASSERT_EQ(begin_picture_body(w.c), 0);
        writer_test::Reports reports;
        k.write(w.c);
        EXPECT_TRUE(reports.saw(CGMLIB_OVERFLOW));
        // The next element with values in range reports nothing.
        reports.clear();
        const double fits[4] = {10, 10, 20, 20};
        EXPECT_EQ(webcgm_region(w.c, 1, 2, fits), 0);
        EXPECT_EQ(rectangle(w.c, 1, 1, 2, 2), 0);
        EXPECT_FALSE(reports.saw(CGMLIB_OVERFLOW));
    }
}

// Long point lists are encoded eight values at a time; a group holding a
// value out of range, a NaN or halves must give the bytes of the value by
// value rules: half away from zero, out of range clamped and cut to 16 bits.
TEST(Encoding, SixteenBitPointGroupsMatchTheSingleValues) {
    Writer w;
    w.picture();
    std::vector<double> pts;
    // These stay between -6000.5 and 6003 and include halves such as 3001.5 at i = 3, so the only
    // overflows come from the values planted below.
    for (int i = 0; i < 64; ++i) pts.push_back((i % 7) * 1000.5 - 3000.25 * (i % 3));
    pts[9] = 40000.0;
    pts[20] = std::nan("");
    pts[21] = -0.0;
    pts[22] = -2.5;
    pts[23] = 2.5;
    // -32768.4 rounds to -32768 and fits, while -32768.5 rounds to -32769 and does not. On the
    // upper side 32767.49 fits and 32767.5 does not.
    pts[35] = -32768.4;
    pts[36] = -32768.5;
    pts[37] = 32767.49;
    pts[38] = -1e30;
    pts[59] = 32767.5;
    pts.push_back(7.5);
    pts.push_back(-7.5);  // 33 points: a tail after the groups
    writer_test::Reports reports;
    const std::size_t before = w.so_far().size();
    EXPECT_EQ(polyline(w.c, static_cast<int>(pts.size() / 2), pts.data()), CGMLIB_OVERFLOW);
    const Bytes all = w.so_far();
    ASSERT_EQ(all.size(), before + 4 + 2 * pts.size());
    long overflow = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double v = pts[i];
        std::int64_t r = 0;
        // False only for a NaN, which therefore stays 0 and is not counted as an overflow.
        if (v == v) {
            // Adding half with the value's sign and then truncating rounds halves away from zero:
            // -2.5 becomes -3.0 and is written as -3.
            const double h = v < 0 ? v - 0.5 : v + 0.5;
            // Clamped before the cast because converting a double outside the 64-bit range is
            // undefined. -1e30 becomes INT64_MIN, whose low 16 bits are zero.
            r = h >= 9.2e18 ? INT64_MAX : h <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(h);
        }
        if (r > 32767 || r < -32768) ++overflow;
        EXPECT_EQ(all[before + 4 + 2 * i], static_cast<unsigned char>(r >> 8)) << i;
        EXPECT_EQ(all[before + 5 + 2 * i], static_cast<unsigned char>(r)) << i;
    }
    // These are 40000, -32768.5, -1e30 and 32767.5; the context counts values, not elements.
    EXPECT_EQ(overflow, 4);
    EXPECT_EQ(w.c->overflow_count, overflow);
}

// Colours: indexed at 8 and 16 bits and direct at 8 bits, one out of range
// (reported before the element is written, its low bits written), and a
// repeat answered as redundant with nothing written.
TEST(Encoding, ColourBytesAndOverflow) {
    Writer w;
    ASSERT_EQ(color_index_precision(w.c, 8), 0);
    w.picture();
    writer_test::Reports reports;
    std::size_t at = w.so_far().size();
    EXPECT_EQ(fill_color(w.c, 7, 0, 0, 0, 255), 0);
    Bytes all = w.so_far();
    // One index byte and its filler; the RGB arguments leave nothing in the file while colours are
    // indexed.
    EXPECT_EQ(tail(all, at), hex({0x52, 0xFF, 0x00, 0x01, 0x07, 0x00}));
    EXPECT_FALSE(reports.saw(CGMLIB_OVERFLOW));
    at = all.size();
    EXPECT_EQ(fill_color(w.c, 7, 0, 0, 0, 255), CGMLIB_REDUNDANT);
    EXPECT_EQ(w.so_far().size(), at);
    EXPECT_EQ(line_color(w.c, 300, 0, 0, 0, 255), 0);
    EXPECT_TRUE(reports.saw(CGMLIB_OVERFLOW));
    all = w.so_far();
    EXPECT_EQ(tail(all, at), hex({0x50, 0x9F, 0x00, 0x01, 0x2C, 0x00}));
    EXPECT_EQ(end_picture(w.c), 0);
    reports.clear();
    ASSERT_EQ(begin_picture(w.c, "p2"), 0);
    // Mode 1 selects direct colour, so text_color below writes its three components and not the
    // index.
    ASSERT_EQ(color_selection_mode(w.c, 1), 0);
    ASSERT_EQ(begin_picture_body(w.c), 0);
    at = w.so_far().size();
    EXPECT_EQ(text_color(w.c, 0, 1, 2, 3, 255), 0);
    EXPECT_EQ(tail(w.so_far(), at), hex({0x51, 0xDF, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00}));
    EXPECT_FALSE(reports.saw(CGMLIB_OVERFLOW));
}

// The encoders are run straight into the context's buffer, with no file open, and share one
// context through all the cases.
TEST(Encoding, NumberForms) {
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    ASSERT_EQ(cgmlib_reserve(c, 100), 0);
    struct Case {
        const char* what;
        std::function<void(unsigned char**)> encode;
        Bytes expected;
    };
    const Case cases[] = {
        {"u24",
         [&](unsigned char** p) {
             const std::uint32_t v = 0x123456;
             cgmlib_e_ui(c, &v, p, 1, 24);
         },
         hex({0x12, 0x34, 0x56})},
        {"i16 negative",
         [&](unsigned char** p) {
             const int v = -2;
             cgmlib_e_i(c, &v, p, 1, 16, 1.0);
         },
         hex({0xFF, 0xFE})},
        {"fixed 16/16",
         [&](unsigned char** p) {
             // The whole part is the floor and the fraction is added to it: -1.5 is -2 + 0.5,
             // giving FF FE and 0.5 * 65536 = 80 00.
             const int w[2] = {16, 16};
             const double v = -1.5;
             cgmlib_e_fixed(c, &v, p, 1, w);
         },
         hex({0xFF, 0xFE, 0x80, 0x00})},
        {"fixed 32/32 floor",
         [&](unsigned char** p) {
             const int w[2] = {32, 32};
             const double v = -1.25;
             cgmlib_e_fixed(c, &v, p, 1, w);
         },
         hex({0xFF, 0xFF, 0xFF, 0xFE, 0xC0, 0, 0, 0})},
        {"single",
         [&](unsigned char** p) {
             const int w[2] = {9, 23};
             const double v = 1.0;
             cgmlib_e_float(c, &v, p, 1, w);
         },
         hex({0x3F, 0x80, 0, 0})},
        {"float VDC rounds half away",
         [&](unsigned char** p) {
             c->number_type = CGMLIB_FLOAT64;
             const double v[2] = {2.5, -2.5};
             cgmlib_e_vdc(c, v, p, 2);
         },
         hex({0, 3, 0xFF, 0xFD})},
        {"int VDC scaled truncates",
         [&](unsigned char** p) {
             c->number_type = CGMLIB_INT32;
             // 5 and -5 become 2.5 and -2.5, cut toward zero to 2 and -2, unlike the rounding of
             // float input above.
             c->encoding.vdc_scale = 0.5;
             const std::int32_t v[2] = {5, -5};
             cgmlib_e_vdc(c, v, p, 2);
             // Put back because the context is shared.
             c->encoding.vdc_scale = 1;
         },
         hex({0, 2, 0xFF, 0xFE})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        unsigned char* part = cgmlib_start(c, 0, 0);
        k.encode(&part);
        // part still points at the partition's length word after the encoder has run, and the
        // encoder has added its bytes to that word.
        const int len = (part[0] << 8) | part[1];
        EXPECT_EQ(Bytes(part + 2, part + 2 + len), k.expected);
    }
    // Both pointers are null, so a width of 12 has to be refused before either is used.
    EXPECT_EQ(cgmlib_e_ui(c, nullptr, nullptr, 1, 12), -1);
    gen_lib_free(c);
}

TEST(Encoding, BitCopyAndConversions) {
    const unsigned char src[2] = {0xF0, 0x0F};
    unsigned char dst[2] = {0x00, 0xFF};
    cgmlib_copy_bits(nullptr, src, 2, dst, 6, 6);  // 110000 into bits 6..11
    EXPECT_EQ(dst[0], 0x03);
    EXPECT_EQ(dst[1], 0x0F);
    struct Case {
        const char* in;
        std::u16string out;
    };
    // A two-byte character, a sequence cut short that yields a single replacement character, one
    // that needs a surrogate pair, and a stray continuation byte after which reading goes on.
    const Case cases[] = {{"a\xC3\xA9", u"a\u00E9"},
                          {"\xE2\x82", u"\uFFFD"},
                          {"\xF0\x9F\x98\x80", u"\U0001F600"},
                          {"\x80x", u"\uFFFDx"}};
    for (const Case& k : cases) {
        char16_t* w = cgmlib_utf8_to_utf16(k.in);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::u16string(w), k.out) << k.in;
        std::free(w);
    }
    cgmlib_context* c = gen_lib_init(4, "WebCGM", 3);
    // The length 4 is given because the expected big-endian bytes contain zeros that would end a C
    // string.
    EXPECT_EQ(cgmlib_convert_string(c, u"A\u00E9", 1), std::string("\0A\0\xE9", 4));
    gen_lib_free(c);
}

}  // namespace
