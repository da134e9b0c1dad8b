/*
 * Exercises the decoders that turn the parameter bytes of an element, binary or clear text, into
 * C++ values. A test typically wraps its bytes in a record, passes the address of the record's
 * pointer to a decoder, and compares the output with a table row. Because the decoders advance
 * that one record, the tests also check what is left of it, and successive calls read successive
 * values. Number formats reach a decoder as arguments, as a descriptor passed along, or through
 * the global dara_ds, so the fixture restores the global state around each test.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/testing/reader_support.h"

using namespace reader_test;

namespace {

// A parameter list in memory and a record reading it.
struct Params {
    // The record is set up over this buffer, so it must live as long as the item and must not be
    // resized after construction. A copied Params would still have its ptr aimed at the source's
    // item.
    Bytes data;
    dara_item item{};
    dara_item* ptr = &item;
    Params(const Bytes& bytes, int encoding) : data(bytes) {
        data.push_back(0);  // clear text ends in a NUL, as the reader leaves it
        // The NUL has to be appended before data.data() is taken, since push_back may move the
        // buffer. The length passed is that of the original bytes, so the NUL lies just past the
        // record and is not counted in remaining.
        dara_item_init(&item, data.data(), static_cast<long>(bytes.size()), encoding);
    }
    explicit Params(const std::string& text, long count = 0)
        : Params(Bytes(text.begin(), text.end()), DARA_CLEAR_TEXT) {
        // Set here because the delegated constructor has already initialised the item. In clear
        // text the count is the number of parameters still to be read, and it drops by one for
        // each value taken.
        item.count = count;
    }
};

// Needs a NUL-terminated string and stops at the first NUL, so it cannot compare several strings
// stored one after another.
std::u16string text_of(const char16_t* s) {
    return std::u16string(s);
}

// The descriptor dara_ds and the colour remap table are global, and several tests change them.
// Both are put back before and after each test, so no result depends on the order of tests. The
// cleanup afterwards also matters because a remap table registered by a test can be a local array
// of that test's body.
class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dara_reset_ds();
        dara_set_color_remap(nullptr, 0);
    }
    void TearDown() override {
        dara_reset_ds();
        dara_set_color_remap(nullptr, 0);
    }
};

// --- integers --------------------------------------------------------------------

TEST_F(DecodeTest, BinaryIntegers) {
    struct Case {
        Bytes bytes;
        int bits;
        bool is_signed;
        int value;
    };
    // Binary integers come most significant byte first, in two's complement when signed. FF FE is
    // 65534 unsigned and 65534 - 65536 = -2 signed; in 24 bits FF FF FE is 16777214, and minus
    // 16777216 that is -2 again.
    const Case cases[] = {
        {{0xFF, 0xFE}, 16, true, -2},
        {{0xFF, 0xFE}, 16, false, 65534},
        {{0xFF, 0xFF, 0xFE}, 24, true, -2},
        {{0xFF, 0xFF, 0xFE}, 24, false, 16777214},
        {{0x80}, 8, true, -128},
        {{0x80}, 8, false, 128},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 32, true, 2147483647},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 32, false, -1},  // 0xFFFFFFFF in an int
    };
    for (const Case& c : cases) {
        Params p(c.bytes, DARA_BINARY);
        // A start value that no row expects, so an output left untouched cannot pass.
        int v = 12345;
        int* r = c.is_signed ? dara_d_i(&p.ptr, &v, 1, c.bits) : dara_d_ui(&p.ptr, &v, 1, c.bits);
        // Success is reported by returning the output pointer itself, failure by null.
        ASSERT_EQ(r, &v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p.item.remaining, 0);
    }
    Params p(Bytes{1, 2}, DARA_BINARY);
    int v;
    EXPECT_EQ(dara_d_i(&p.ptr, &v, 1, 12), nullptr);  // unsupported width: nothing read
    EXPECT_EQ(p.item.remaining, 2);
}

TEST_F(DecodeTest, ShortBinaryDataFailsWithZeroedOutput) {
    // Three 16-bit values need 6 bytes and there are 5. Although 00 01 and 00 02 are complete, the
    // failed read clears all three outputs and uses up the record, so a caller never sees a partly
    // filled array.
    Params p(Bytes{0, 1, 0, 2, 0}, DARA_BINARY);
    int v[3] = {7, 7, 7};
    EXPECT_EQ(dara_d_i(&p.ptr, v, 3, 16), nullptr);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(p.item.remaining, 0);
    EXPECT_EQ(dara_d_i(&p.ptr, v, 1, 16), nullptr);  // exhausted

    Params q(Bytes{0x3F, 0xC0, 0}, DARA_BINARY);
    double d = 5;
    // The pair gives the bits of the whole part and of the fraction: 9 + 23 = 32 bits, so the real
    // needs 4 bytes and the record above has 3.
    const int single[2] = {9, 23};
    EXPECT_EQ(dara_d_r_float(&q.ptr, &d, 1, single), nullptr);
    EXPECT_EQ(d, 0.0);
}

// The inline run takes bytes only while both the partition and the limit hold
// them; a record without a limit, or with its limit short, gives nothing.
TEST_F(DecodeTest, InlineRunStopsAtThePartitionAndTheLimit) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    struct Case {
        long remaining;
        long limit;  // bytes from the cursor to the end, -1 for a record without one
        long need;
        bool taken;
    };
    const Case cases[] = {{4, 4, 4, true},   {4, 4, 2, true},  {4, 3, 4, false}, {3, 4, 4, false},
                          {4, -1, 1, false}, {0, 0, 1, false}, {4, 0, 1, false}};
    for (const Case& c : cases) {
        // A limit of -1 in the table becomes a null limit pointer; otherwise the limit is an
        // offset from the start of the array, where the cursor also starts.
        dara_item item{bytes, c.remaining, 0, DARA_BINARY, 0, c.limit < 0 ? nullptr : bytes + c.limit};
        dara_item* ptr = &item;
        const unsigned char* got = dara_decode_fast::run(&ptr, c.need);
        EXPECT_EQ(got != nullptr, c.taken) << c.remaining << " " << c.limit << " " << c.need;
        // A refused run must leave both the cursor and the remaining count as they were, so that
        // the same bytes can still be read another way.
        EXPECT_EQ(item.cursor, c.taken ? bytes + c.need : bytes);
        EXPECT_EQ(item.remaining, c.taken ? c.remaining - c.need : c.remaining);
    }
    // Four bytes are present and within the limit, yet the run is refused: it serves binary
    // records only.
    dara_item text{bytes, 4, 0, DARA_CLEAR_TEXT, 0, bytes + 4};
    dara_item* ptr = &text;
    EXPECT_EQ(dara_decode_fast::run(&ptr, 1), nullptr);
}

TEST_F(DecodeTest, ValuesStraddlePartitions) {
    // Partitions of 3 and 3 bytes: the second 16-bit value is split.
    Bytes element = long_element(4, 1, {{0x00, 0x01, 0xFF}, {0xFE, 0x00, 0x05}});
    long total, len;
    int cls, id;
    dara_item* it =
        dara_decode_header(element.data(), static_cast<long>(element.size()), &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    // The length covers the data of both partitions, 3 + 3 bytes, without the partition headers
    // between them.
    EXPECT_EQ(len, 6);
    int v[3];
    // The second value takes FF from the end of the first partition and FE from the start of the
    // next, giving -2; the third then starts at the right byte, 00 05.
    ASSERT_NE(dara_d_i(&it, v, 3, 16), nullptr);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 5);
    EXPECT_EQ(dara_d_i(&it, v, 1, 16), nullptr);

    // A partition header that claims more than the element holds is clipped.
    Bytes lying = {0x80, 0x3F, 0x80, 0x02, 0x00, 0x01, 0x7F, 0xFF, 0x00};
    // The first partition holds 00 01 and announces another; the second claims 0x7FFF bytes but a
    // single one follows. The second value therefore has half its bytes, the read fails, and w[1]
    // goes from 9 to 0.
    it = dara_decode_header(lying.data(), static_cast<long>(lying.size()), &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    int w[2] = {9, 9};
    EXPECT_EQ(dara_d_i(&it, w, 2, 16), nullptr);
    EXPECT_EQ(w[1], 0);
}

TEST_F(DecodeTest, ClearTextIntegers) {
    struct Case {
        const char* text;
        bool is_signed;
        int value;
        const char* message;  // a warning that must be logged, or ""
    };
    // A digit too large for its base is replaced by the highest one allowed, so 2#1012 is read as
    // binary 1011 = 11. Base 17 gives way to 16, so 10 becomes 1 * 16 + 0 = 16, and base 1 becomes
    // 2. An unsigned read of -5 drops the sign, values beyond an int stop at its nearest end, and
    // 12ab ends at the first character that is no digit.
    const Case cases[] = {
        {"16#FF", true, 255, ""},
        {"2#1012", true, 11, "Digit value 2 exceeds allowable values for base 2"},
        {"17#10", true, 16, "Base value \"17\" for based integer \"17#10\" is invalid"},
        {"1#1", true, 1, "Shifting base to \"2\""},
        {"-5", true, -5, ""},
        {"-5", false, 5, ""},
        {"  (12, ", true, 12, ""},
        {"8#777", false, 511, ""},
        {"16#ffff", true, 65535, ""},
        {"99999999999", true, 2147483647, ""},
        {"-99999999999", true, -2147483647 - 1, ""},
        {"12ab", true, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One capture for each row, so a warning logged for an earlier row cannot satisfy this
        // one.
        LogCapture log;
        Params p(std::string(c.text), 1);
        int v = 0;
        // The width of 16 does not bound clear text: the signed read of 16#ffff gives 65535, and
        // larger values are held only to the range of an int.
        ASSERT_NE(c.is_signed ? dara_d_i(&p.ptr, &v, 1, 16) : dara_d_ui(&p.ptr, &v, 1, 16), nullptr);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p.item.count, 0);
        if (*c.message) {
            EXPECT_TRUE(log.saw(c.message));
        }
    }
    Params p(std::string("1 2 3;"), 3);
    int v[4] = {9, 9, 9, 9};
    ASSERT_NE(dara_d_i(&p.ptr, v, 2, 16), nullptr);
    // Reading 2 also consumes the blank after it, so the cursor stands on the 3.
    EXPECT_EQ(p.item.remaining, 2);  // "3;" left behind the cursor
    EXPECT_EQ(p.item.count, 1);
    // Two values are asked for with a count of 1. The call is refused as a whole and clears the
    // two outputs it was asked to fill, rather than delivering the 3.
    EXPECT_EQ(dara_d_i(&p.ptr, v, 2, 16), nullptr);  // only one value left
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
}

// --- reals -------------------------------------------------------------------------

TEST_F(DecodeTest, BinaryReals) {
    struct Case {
        Bytes bytes;
        int form;  // 0 floating, 1 fixed
        int whole, frac;
        double value;
    };
    // In the floating rows 3F C0 00 00 has exponent 127 and fraction one half, so it is 1.5;
    // infinity comes through as HUGE_VAL, while a NaN is replaced by 1.0. A fixed real is a signed
    // whole part plus an unsigned fraction: FF FE 80 00 is -2 + 32768/65536 = -1.5, and the last
    // row is -2 + 0.75 = -1.25. Negating the fraction along with the whole part would break both.
    const Case cases[] = {
        {{0x3F, 0xC0, 0x00, 0x00}, 0, 9, 23, 1.5},
        {{0xC0, 0x20, 0x00, 0x00}, 0, 9, 23, -2.5},
        {{0x7F, 0x80, 0x00, 0x00}, 0, 9, 23, HUGE_VAL},
        {{0x7F, 0xC0, 0x00, 0x00}, 0, 9, 23, 1.0},
        {{0x00, 0x00, 0x00, 0x01}, 0, 9, 23, std::ldexp(1.0, -149)},
        {{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, 0, 12, 52, 1.5},
        {{0x00, 0x01, 0x80, 0x00}, 1, 16, 16, 1.5},
        {{0xFF, 0xFE, 0x80, 0x00}, 1, 16, 16, -1.5},
        {{0x00, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00, 0x00}, 1, 32, 32, 2.25},
        {{0xFF, 0xFF, 0xFF, 0xFE, 0xC0, 0x00, 0x00, 0x00}, 1, 32, 32, -1.25},
    };
    for (const Case& c : cases) {
        Params p(c.bytes, DARA_BINARY);
        // A copy of the descriptor carries the row's format into the call, so the global one keeps
        // its defaults.
        dara_ds_t ds = dara_ds;
        ds.real_form = c.form;
        ds.real_whole = c.whole;
        ds.real_frac = c.frac;
        double v = 0;
        ASSERT_EQ(dara_d_r(&p.ptr, &v, 1, ds), &v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p.item.remaining, 0);
    }
    Params p(Bytes{0, 0, 0, 0}, DARA_BINARY);
    double v;
    // 10 + 22 also makes 32 bits, but the pair is not a supported layout. Unlike a read that runs
    // out of data, this refusal leaves all 4 bytes in the record.
    const int odd[2] = {10, 22};
    EXPECT_EQ(dara_d_r_float(&p.ptr, &v, 1, odd), nullptr);
    EXPECT_EQ(p.item.remaining, 4);
}

TEST_F(DecodeTest, ScalingMode) {
    // The binary factor is a 32-bit float even with 64-bit floating reals.
    dara_ds.real_form = 0;
    // A 64-bit factor would need 8 bytes after the mode, and the first row has only 4, so that row
    // succeeds only if these settings are ignored for the factor.
    dara_ds.real_whole = 12;
    dara_ds.real_frac = 52;
    // A binary row is a 16-bit mode followed by the factor: 00 01 is metric and 3F 00 00 00 is
    // 0.5. When the factor cannot be used or the mode is not metric, the result is mode 0 with
    // factor 1.0, and the call still returns true.
    struct Case {
        Bytes binary;
        const char* text;  // clear text instead, with its parameter count
        long count;
        int mode;
        double factor;
    } cases[] = {
        {{0, 1, 0x3F, 0, 0, 0}, nullptr, 0, 1, 0.5},
        {{0, 1, 0, 0, 0, 0}, nullptr, 0, 0, 1.0},        // a factor of 0
        {{0, 1, 0x7F, 0x80, 0, 0}, nullptr, 0, 0, 1.0},  // infinite
        {{0, 1, 0x3F}, nullptr, 0, 0, 1.0},              // cut short
        {{0, 2, 0x3F, 0, 0, 0}, nullptr, 0, 0, 1.0},     // not metric
        {{}, "METRIC 0.25", 2, 1, 0.25},
        {{}, "ABSTRACT", 1, 0, 1.0},
    };
    for (const Case& c : cases) {
        Params p = c.text ? Params(std::string(c.text), c.count) : Params(c.binary, DARA_BINARY);
        // Points ptr at the item of this very object. Had the conditional above gone through a
        // copy or a move, ptr would still hold the address of the temporary's item.
        p.ptr = &p.item;
        int mode = -1;
        double factor = -1;
        EXPECT_TRUE(dara_d_scaling(&p.ptr, &mode, &factor));
        EXPECT_EQ(mode, c.mode) << (c.text ? c.text : "binary") << " " << c.factor;
        EXPECT_EQ(factor, c.factor) << (c.text ? c.text : "binary") << " " << c.factor;
    }
    // With no data at all the call returns false and leaves both outputs alone, unlike the rows
    // above, where something was present and the abstract defaults are written.
    Params empty(Bytes{}, DARA_BINARY);
    int mode = 7;
    double factor = 7;
    EXPECT_FALSE(dara_d_scaling(&empty.ptr, &mode, &factor));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(factor, 7.0);
}

TEST_F(DecodeTest, ClearTextReals) {
    struct Case {
        const char* text;
        double value;
    };
    // Results too large for a double stop at DBL_MAX with the sign kept instead of becoming
    // infinite, and results too small become 0. An opening parenthesis before the number and a
    // comma after it are passed over.
    const Case cases[] = {{"1.5E3", 1500.0},    {"-2.5e-1", -0.25},     {"+4", 4.0},
                          {".5", 0.5},          {"(3.25,", 3.25},       {"1E2000000000", DBL_MAX},
                          {"-1e999", -DBL_MAX}, {"1e-2000000000", 0.0}, {"7", 7.0},
                          {"0.0", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Params p(std::string(c.text), 1);
        double v = 99;
        // The time limit guards against stepping through the exponent one power at a time:
        // 1E2000000000 would take two billion rounds.
        auto start = std::chrono::steady_clock::now();
        ASSERT_NE(dara_d_r_fixed(&p.ptr, &v, 1, nullptr), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_EQ(v, c.value);
    }
    // Malformed numbers fail with the output cleared to 0.0 and a message. A sign in the middle,
    // as in 5-3, is reported with the same text as a misplaced point.
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {{"1.5E", "Scaled Real Number has no exponent value!"},
                       {"1E2.5", "Real number encoded with decimal point in the wrong place!"},
                       {"1.2.3", "Real number encoded with decimal point in the wrong place!"},
                       {"5-3", "Real number encoded with decimal point in the wrong place!"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        LogCapture log;
        Params p(std::string(b.text), 1);
        double v = 99;
        EXPECT_EQ(dara_d_r_float(&p.ptr, &v, 1, nullptr), nullptr);
        EXPECT_EQ(v, 0.0);
        EXPECT_TRUE(log.saw(b.message));
    }
}

// Plain reals (sign, digits, one point) at and beyond what is read in one
// pass: 15 and 16 significant digits, 22 and 23 digits after the point, 40
// and 41 characters, leading zeros, a NUL or the text's end after them; each
// gives the C library's value of the same text.
TEST_F(DecodeTest, ClearTextPlainRealsAgreeWithTheLibrary) {
    // A whole number of up to 15 digits and a power of ten up to 10^22 are both exact in a double,
    // so dividing one by the other rounds just once, as a correct conversion must. Past those
    // bounds a second rounding can creep in. 9007199254740993 is 2^53 + 1, exactly halfway between
    // two doubles, and shows up careless rounding.
    const char* texts[] = {"123456789012345",
                           "1234567890123456",
                           "-0.1234567890123456789012",
                           "0.00000000000000000000001",
                           "0.0000000000000000000001",
                           "-0",
                           "-.5",
                           "000000000000000000000000000000000000001.5",
                           "0000000000000000000000000000000000000001.5",
                           "9007199254740993",
                           "0.1",
                           "2.675",
                           "-999999999999999.9",
                           "00000000000000000000123456789012345",
                           "00000000000000000001234567890123456",
                           "0000000.000000123456789012345",
                           "1234567.89012345",
                           "1234567.890123456",
                           "12345678901234567890123",
                           "5.",
                           "-00.00"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // Each number is read twice, once with another value after it and once running up to the
        // end of the text, because the two end in different ways.
        for (const std::string& text : {std::string(t) + " 7", std::string(t)}) {
            Params p(text, 2);
            double v[2] = {99, 99};
            // The variant with the 7 is two characters longer than t, which tells the two apart.
            const bool two = text.size() > std::strlen(t);
            ASSERT_NE(dara_d_r_fixed(&p.ptr, v, two ? 2 : 1, nullptr), nullptr);
            const double expected = std::strtod(t, nullptr);
            EXPECT_EQ(v[0], expected);
            // -0.0 compares equal to 0.0, so only the sign bit shows that the minus of -0 and
            // -00.00 was kept.
            EXPECT_EQ(std::signbit(v[0]), std::signbit(expected));
            if (two) {
                // A correct second value shows that the first read stopped at the right character.
                EXPECT_EQ(v[1], 7.0);
            }
        }
    }
}

TEST_F(DecodeTest, VdcByTypeAndPrecision) {
    struct Case {
        Bytes bytes;
        int type, int_prec, real_form, whole, frac;
        double value;
    };
    // Type 0 is decoded as an integer of int_prec bits and type 1 as a real of the given form; the
    // fields of the other kind have no effect. The last row is -1 + 0.5 = -0.5. Note that 7F 80 00
    // 00 gives 2^128 here, where dara_d_r gives HUGE_VAL for the same bytes.
    const Case cases[] = {
        {{0xFF, 0xFE}, 0, 16, 1, 16, 16, -2.0},
        {{0xFF, 0xFF, 0xFE}, 0, 24, 1, 16, 16, -2.0},
        {{0x80, 0, 0, 0}, 0, 32, 1, 16, 16, -2147483648.0},
        {{0x7F}, 0, 8, 1, 16, 16, 127.0},
        {{0x3F, 0xC0, 0, 0}, 1, 16, 0, 9, 23, 1.5},
        {{0x7F, 0x80, 0, 0}, 1, 16, 0, 9, 23, std::ldexp(1.0, 128)},  // exponent 255 as any other
        {{0xC0, 0x04, 0, 0, 0, 0, 0, 0}, 1, 16, 0, 12, 52, -2.5},
        {{0x00, 0x01, 0x80, 0x00}, 1, 16, 1, 16, 16, 1.5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}, 1, 16, 1, 32, 32, -0.5},
    };
    for (const Case& c : cases) {
        Params p(c.bytes, DARA_BINARY);
        dara_ds_t ds = dara_ds;
        ds.vdc_type = c.type;
        ds.vdc_int_prec = c.int_prec;
        ds.vdc_real_form = c.real_form;
        ds.vdc_real_whole = c.whole;
        ds.vdc_real_frac = c.frac;
        double v = 0;
        ASSERT_EQ(dara_d_vdc(&p.ptr, &v, 1, ds), &v);
        EXPECT_EQ(v, c.value);
    }
    Params ct(std::string("(10, -20.5)"), 2);
    double pt[2];
    ASSERT_NE(dara_d_vdc(&ct.ptr, pt, 2, dara_ds), nullptr);
    EXPECT_EQ(pt[0], 10.0);
    EXPECT_EQ(pt[1], -20.5);
}

TEST_F(DecodeTest, WidthsFollowTheirSpecificationModes) {
    // Absolute: VDC (integer 16); scaled: real (fixed 16/16).
    Bytes data = {0x00, 0x07, 0x00, 0x02, 0x40, 0x00};
    dara_ds_t ds = dara_ds;
    ds.lw_mode = 0;
    ds.ms_mode = 1;
    // Both widths come from one record, so the line width must take exactly its 2 bytes, 00 07,
    // for the marker size to start at 00 02 40 00, which is 2 + 16384/65536 = 2.25.
    Params p(data, DARA_BINARY);
    double lw, ms;
    ASSERT_NE(dara_d_lw(&p.ptr, &lw, 1, ds), nullptr);
    ASSERT_NE(dara_d_ms(&p.ptr, &ms, 1, ds), nullptr);
    EXPECT_EQ(lw, 7.0);
    EXPECT_EQ(ms, 2.25);
    ds.ew_mode = 3;
    Params q(Bytes{0x00, 0x03, 0x00, 0x00}, DARA_BINARY);
    double ew;
    ASSERT_NE(dara_d_ew(&q.ptr, &ew, 1, ds), nullptr);
    EXPECT_EQ(ew, 3.0);
}

// --- enumerations --------------------------------------------------------------------

TEST_F(DecodeTest, Enumerations) {
    struct Case {
        const char* text;
        int context;
        int value;
    };
    // Words match without regard to case, but their value depends on the context: mm is 3 in
    // general and 1 for a viewport mode, and left is 0, 1 or 1 for no context, text path and text
    // alignment. A new word must therefore be checked against each context that shares it.
    const Case cases[] = {
        {"scaled", 0, 1},
        {"Scaled", 0, 1},
        {"MM", 0, 3},
        {"mm", DARA_ENUM_VIEWPORT_MODE, 1},
        {"LEFT", 0, 0},
        {"left", DARA_ENUM_TEXT_PATH, 1},
        {"right", DARA_ENUM_TEXT_PATH, 0},
        {"LEFT", DARA_ENUM_TEXT_ALIGN, 1},
        {"RIGHT", DARA_ENUM_TEXT_ALIGN, 3},
        {"bottom", DARA_ENUM_TEXT_ALIGN, 5},
        {"90", 0, 1},
        {"90", DARA_ENUM_TILE_DIRECTION, 0},
        {"locusthenshape", 0, 2},
        {"nonsense", 0, -77},  // unknown: output unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Params p(std::string(" ") + c.text + " 5", 2);
        // Lies outside the values in the table, so it shows whether an unknown word wrote
        // anything. Such a word still succeeds and still uses up one parameter.
        int v = -77;
        ASSERT_NE(dara_d_e(&p.ptr, &v, 1, c.context), nullptr);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p.item.count, 1);
        EXPECT_EQ(*p.item.cursor, ' ');  // stops on the character that ended the word
    }
    // A binary enumeration is a signed 16-bit integer, so FF FF is -1; no words or context table
    // are involved.
    Params b(Bytes{0xFF, 0xFF}, DARA_BINARY);
    int v;
    ASSERT_NE(dara_d_e(&b.ptr, &v, 1, 0), nullptr);
    EXPECT_EQ(v, -1);
    Params two(std::string("ctr half"), 2);
    int al[2];
    ASSERT_NE(dara_d_e(&two.ptr, al, 2, 0), nullptr);
    EXPECT_EQ(al[0], 1);
    EXPECT_EQ(al[1], 3);
    EXPECT_EQ(two.item.remaining, 0);
}

// --- colours -------------------------------------------------------------------------

TEST_F(DecodeTest, ColoursByMode) {
    dara_ds_t ds = dara_ds;
    // In the default indexed mode a colour is one index of 8 bits, so a single byte and a single
    // output element are enough.
    Params idx(Bytes{0x05}, DARA_BINARY);
    int c[4] = {0, 0, 0, 0};
    ASSERT_NE(dara_d_co(&idx.ptr, c, 1, ds), nullptr);
    EXPECT_EQ(c[0], 5);
    // In direct mode one colour is color_comps components of col_prec bits: 3 * 16 bits here takes
    // 6 bytes. The count passed to the decoder stays 1, so the output array must have room for all
    // the components.
    ds.color_mode = 1;
    ds.col_prec = 16;
    Params dir(Bytes{0x00, 0x01, 0xFF, 0xFF, 0x80, 0x00}, DARA_BINARY);
    ASSERT_NE(dara_d_co(&dir.ptr, c, 1, ds), nullptr);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 65535);
    EXPECT_EQ(c[2], 32768);
    ds.color_comps = 4;
    ds.col_prec = 8;
    Params cmyk(Bytes{1, 2, 3, 4}, DARA_BINARY);
    ASSERT_NE(dara_d_co(&cmyk.ptr, c, 1, ds), nullptr);
    EXPECT_EQ(c[3], 4);
    // Neither indexed nor direct, so there is no way to size the colour and the read is refused.
    ds.color_mode = 2;
    Params bad(Bytes{1}, DARA_BINARY);
    EXPECT_EQ(dara_d_co(&bad.ptr, c, 1, ds), nullptr);
}

TEST_F(DecodeTest, DirectColoursAreRemapped) {
    // Each entry maps the first colour to the second. Entries have four components, and the last
    // is 0 when colours have three.
    const dara_remap_entry table[] = {{{1, 2, 3, 0}, {10, 20, 30, 0}}};
    dara_set_color_remap(table, 1);
    LogCapture log;
    Params p(Bytes{1, 2, 3, 4, 5, 6}, DARA_BINARY);
    int c[6];
    ASSERT_NE(dara_d_cd(&p.ptr, c, 2, 8, 3), nullptr);
    EXPECT_EQ(c[0], 10);
    EXPECT_EQ(c[1], 20);
    EXPECT_EQ(c[2], 30);
    // The second colour has no entry, so it passes through unchanged and a message is logged.
    EXPECT_EQ(c[3], 4);
    EXPECT_TRUE(log.saw("Missing remap value for color(4,5,6)"));
}

TEST_F(DecodeTest, ColourValueExtent) {
    struct Case {
        float black[3], white[3];
        int in[3];
        int out[3];
    };
    // Each component is scaled on its own as (in - black) * 255 / (white - black), cut to a whole
    // number and held to 0..255: 500 gives 127.5 and so 127, and 300 against a white of 255 gives
    // 255. With white at 0 for all three components the range is taken as 255, so 20 above a black
    // of 10 gives 10.
    const Case cases[] = {
        {{0, 0, 0}, {1000, 1000, 1000}, {500, 1000, 0}, {127, 255, 0}},
        {{0, 0, 0}, {255, 255, 255}, {12, 300, 255}, {12, 255, 255}},
        {{100, 100, 100}, {200, 200, 200}, {50, 150, 250}, {0, 127, 255}},  // below black: 0
        {{10, 10, 10}, {0, 0, 0}, {10, 20, 5}, {0, 10, 0}},                 // no white: range 255
        {{0, 0, 0}, {0, 100, 100}, {5, 50, 100}, {255, 127, 255}},  // empty range: above black is white
        {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 32768}, {255, 0, 127}},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 3; ++k) {
            // dara_color_extent takes its limits from the global descriptor, so they are set
            // there; the fixture restores them.
            dara_ds.cve_black[k] = c.black[k];
            dara_ds.cve_white[k] = c.white[k];
        }
        int out[3];
        dara_color_extent(c.in, out);
        EXPECT_EQ(out[0], c.out[0]);
        EXPECT_EQ(out[1], c.out[1]);
        EXPECT_EQ(out[2], c.out[2]);
    }
}

// --- strings -------------------------------------------------------------------------

TEST_F(DecodeTest, ClearTextStrings) {
    struct Case {
        const char* text;
        const char16_t* value;
        int status;
    };
    // A quote doubled inside its own kind stands for one, and the other kind of quote or a
    // semicolon is plain text. A missing closing quote gives status -3, yet the text up to the end
    // is still delivered; with no quote at all the result is -3 and an empty string.
    const Case cases[] = {
        {"'it''s' x", u"it's", 0},        {" final \"a;b\"", u"a;b", 0},          {"''", u"", 0},
        {"\"say 'hi'\"", u"say 'hi'", 0}, {"'unterminated", u"unterminated", -3}, {"no string", u"", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Params p(std::string(c.text), 1);
        // Measuring must not move the record, since the read below has to find the same string
        // from its start.
        long len = dara_sulen(&p.item);
        EXPECT_EQ(len, static_cast<long>(std::u16string(c.value).size()));
        char16_t out[64];
        int coding = DARA_CODING_UNKNOWN;
        // The capacity leaves out the terminating NUL, so it is one less than the size of the
        // array.
        EXPECT_EQ(dara_d_s(&p.ptr, out, 63, &coding), c.status);
        EXPECT_EQ(text_of(out), c.value);
    }
    Params p(std::string("'abcdef'"), 1);
    char16_t small[4];
    // Text beyond the capacity is dropped without an error, but the whole string is consumed, so
    // the next read does not start in the middle of it.
    EXPECT_EQ(dara_d_s(&p.ptr, small, 3, nullptr), 0);
    EXPECT_EQ(text_of(small), u"abc");
    EXPECT_EQ(p.item.remaining, 0);
}

TEST_F(DecodeTest, BinaryStringCodings) {
    struct Case {
        Bytes bytes;
        const char16_t* value;
        int coding_after;
    };
    const Case cases[] = {
        {{3, 'a', 'b', 'c'}, u"abc", DARA_CODING_BYTE},
        {{6, 0x1B, 0x25, 0x2F, 0x49, 0xC3, 0xA9}, u"\u00e9", DARA_CODING_UTF8},
        {{8, 0x1B, 0x25, 0x2F, 0x49, 0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600", DARA_CODING_UTF8},
        {{8, 0x1B, 0x25, 0x2F, 0x4C, 0x00, 0x41, 0x30, 0x42}, u"A\u3042", DARA_CODING_UTF16BE},
        {{3, 0x1B, 0x25, 0x2F}, u"\x1b%/", DARA_CODING_BYTE},  // too short for the escape
        {{0}, u"", DARA_CODING_BYTE},
    };
    for (const Case& c : cases) {
        Params p(c.bytes, DARA_BINARY);
        char16_t out[32];
        int coding = DARA_CODING_UNKNOWN;
        EXPECT_EQ(dara_d_s(&p.ptr, out, 31, &coding), 0);
        EXPECT_EQ(text_of(out), c.value);
        EXPECT_EQ(coding, c.coding_after);
        EXPECT_EQ(p.item.remaining, 0);
    }
    // The decision is kept for later strings.
    int coding = DARA_CODING_UTF8;
    // No escape here: C3 A9 becomes one character only because coding already says UTF-8. As
    // single bytes it would give two.
    Params later(Bytes{2, 0xC3, 0xA9}, DARA_BINARY);
    char16_t out[8];
    EXPECT_EQ(dara_d_s(&later.ptr, out, 7, &coding), 0);
    EXPECT_EQ(text_of(out), u"\u00e9");
    int bad = 5;
    EXPECT_EQ(dara_d_s(&later.ptr, out, 7, &bad), -2);
    EXPECT_EQ(dara_d_s(nullptr, out, 7, &coding), -1);
}

TEST_F(DecodeTest, Utf8RefusesForbiddenForms) {
    struct Case {
        Bytes utf8;
        const char16_t* value;
    };
    // A forbidden or truncated sequence is replaced as a whole by one U+FFFD, so decoding resumes
    // at the x or y after it. A stray continuation byte is dropped without a replacement. F4 8F BF
    // BF is the highest code point allowed and comes out as a surrogate pair.
    const Case cases[] = {
        {{0xF8, 0x88, 0x80, 0x80, 0x80, 'x'}, u"\ufffdx"},        // 5-byte form
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 'y'}, u"\ufffdy"},  // 6-byte form
        {{0xF4, 0x90, 0x80, 0x80}, u"\ufffd"},                    // above U+10FFFF
        {{0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
        {{0xE2, 0x82}, u"\ufffd"},  // cut short
        {{0x80, 'a'}, u"a"},        // stray continuation byte
    };
    for (const Case& c : cases) {
        // Builds the short form, one length byte and the data; it suits these rows because a
        // length byte of 255 would announce the long form.
        Bytes s = {static_cast<unsigned char>(c.utf8.size())};
        s.insert(s.end(), c.utf8.begin(), c.utf8.end());
        Params p(s, DARA_BINARY);
        char16_t out[16];
        int coding = DARA_CODING_UTF8;
        dara_d_s(&p.ptr, out, 15, &coding);
        EXPECT_EQ(text_of(out), c.value);
    }
}

TEST_F(DecodeTest, LongBinaryStringAcrossElementPartitions) {
    // Long form string: 255, piece of 300 bytes (continued), piece of 5 bytes;
    // the element itself is split in two partitions in the middle of the first piece.
    Bytes text = pattern(305, 3);
    // Folding the pattern into a to z keeps each byte a single ASCII character, so the expected
    // text can be built by widening the bytes one by one.
    for (unsigned char& b : text) b = static_cast<unsigned char>('a' + b % 26);
    // After the 255 each piece has a 16-bit length whose top bit says that another follows: 0x812C
    // is that bit plus 0x12C = 300. The final piece has 0x0005.
    Bytes params = {255, 0x81, 0x2C};
    params.insert(params.end(), text.begin(), text.begin() + 300);
    params.push_back(0x00);
    params.push_back(0x05);
    params.insert(params.end(), text.begin() + 300, text.end());
    // The cut at 100 falls after 3 prefix bytes and 97 characters, so the reader has to cross a
    // partition inside a piece and later a piece inside a partition.
    Bytes element = long_element(
        1, 2, {Bytes(params.begin(), params.begin() + 100), Bytes(params.begin() + 100, params.end())});
    long total, len;
    int cls, id;
    dara_item* it =
        dara_decode_header(element.data(), static_cast<long>(element.size()), &total, &cls, &id, &len);
    ASSERT_NE(it, nullptr);
    // Adds up both pieces, 300 + 5, across the partition boundary and leaves the record where it
    // was.
    EXPECT_EQ(dara_sulen(it), 305);
    std::vector<char16_t> out(400);
    int coding = DARA_CODING_UNKNOWN;
    ASSERT_EQ(dara_d_s(&it, out.data(), 399, &coding), 0);
    std::u16string want(text.begin(), text.end());
    EXPECT_EQ(text_of(out.data()), want);
    EXPECT_EQ(it->remaining, 0);
    EXPECT_EQ(it->more, 0);
}

TEST_F(DecodeTest, StringLengthBeyondTheDataIsRefused) {
    Params p(Bytes{200, 'a', 'b'}, DARA_BINARY);
    // The length byte promises 200 but two bytes follow, and the measured length is held to what
    // is there.
    EXPECT_EQ(dara_sulen(&p.item), 2);
    char16_t out[300];
    int coding = DARA_CODING_UNKNOWN;
    // The shortfall is reported as -3, though the characters present are delivered and terminated.
    EXPECT_EQ(dara_d_s(&p.ptr, out, 299, &coding), -3);
    EXPECT_EQ(text_of(out), u"ab");
    EXPECT_EQ(p.item.remaining, 0);
    Params q(Bytes{255, 0x7F, 0xFF, 'x'}, DARA_BINARY);
    EXPECT_EQ(dara_d_s(&q.ptr, out, 299, &coding), -3);
    // Turns bytes into a count of characters: two bytes each in UTF-16, while UTF-8 counts one for
    // each byte, the most that 10 bytes can hold.
    EXPECT_EQ(dara_char_count(10, DARA_CODING_UTF16BE), 5);
    EXPECT_EQ(dara_char_count(10, DARA_CODING_UTF8), 10);
}

TEST_F(DecodeTest, RawStringCopy) {
    Params p(Bytes{3, 'a', 'b', 'c'}, DARA_BINARY);
    char16_t out[4];
    // Filled with a nonzero pattern, so the zero bytes expected after the text must have been
    // written by the call.
    std::memset(out, 0xEE, sizeof out);
    int coding = DARA_CODING_RAW;
    EXPECT_EQ(dara_d_s(&p.ptr, out, 3, &coding), 0);
    // Raw coding copies bytes without widening them to 16 bits, so abc fills 3 bytes of the array,
    // followed by zeros; other codings would put a zero byte beside each letter.
    EXPECT_EQ(std::memcmp(out, "abc\0\0", 5), 0);
}

// --- hexadecimal ----------------------------------------------------------------------

TEST_F(DecodeTest, HexStopsAtCapacity) {
    // Characters that are not hex digits are skipped, even between the two digits of a byte, so
    // the digits 0aFf123 give 0A FF 12 and a last 3 padded to 30.
    Params p(std::string("0a Ff 1-2 z 3"), 1);
    unsigned char out[8] = {};
    EXPECT_EQ(dara_d_hex(&p.ptr, out, 8), 4);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x12);
    EXPECT_EQ(out[3], 0x30);  // a final unpaired digit
    Params q(std::string("010203040506"), 1);
    unsigned char two[2] = {};
    // Stops after the four digits that fill two bytes instead of consuming the rest, which lets a
    // caller read long data in blocks.
    EXPECT_EQ(dara_d_hex(&q.ptr, two, 2), 2);
    EXPECT_EQ(two[1], 0x02);
    EXPECT_EQ(dara_d_hex(&q.ptr, two, 2), 2);  // the rest is still there
    EXPECT_EQ(two[0], 0x03);
}

// --- structured data records --------------------------------------------------------

TEST_F(DecodeTest, BinarySdrMembers) {
    // type 6 (integer, 16 bits) x 3; type 12 (real, fixed 16/16) x 1;
    // type 14 (fixed string) x 2; type 3 (direct colour) x 1.
    Bytes sdr = {0, 6,  0, 3, 0, 1,   0xFF, 0xFF, 0,   7,  //
                 0, 12, 0, 1, 0, 1,   0x80, 0,             //
                 0, 14, 0, 2, 2, 'h', 'i',  1,    '!',     //
                 0, 3,  0, 1, 9, 8,   7};
    Params p(sdr, DARA_BINARY);
    int type;
    // Room for two of the three integers. The call returns the number stored, not the number in
    // the record, and must still pass over 00 07 or the next type would be read from it.
    int max = 2;
    int ints[2];
    void* out = ints;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I32, &type), 2);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -1);  // the third value is stepped over

    // With a maximum of 0 and a null pointer the decoder allocates the block itself, and the
    // caller has to release it with DARA_FREE.
    max = 0;
    void* block = nullptr;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &block, DARA_REP_F64, &type), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(type, 12);
    EXPECT_EQ(static_cast<double*>(block)[0], 1.5);
    DARA_FREE(block);

    char16_t strings[16];
    max = 16;
    out = strings;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I32, &type), 2);
    EXPECT_EQ(type, 14);
    // The strings lie back to back, each with its own NUL, so the comparison goes by length: 2 + 1
    // and 1 + 1 make 5 units.
    EXPECT_EQ(std::u16string(strings, 5), (std::u16string{u'h', u'i', 0, u'!', 0}));

    // For colours the maximum counts whole colours, so 1 fills three integers.
    max = 1;
    int rgb[3];
    out = rgb;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I32, &type), 1);
    EXPECT_EQ(rgb[2], 7);
    EXPECT_EQ(p.item.remaining, 0);
}

TEST_F(DecodeTest, SdrNamesAndBitStreams) {
    // Names at the name precision, then a bit stream's octets, then an integer:
    // each member leaves the cursor at the next one.
    struct Case {
        int name_bits;
        Bytes names;  // two names: 7 and -2
    } const cases[] = {{8, {7, 0xFE}},
                       {16, {0, 7, 0xFF, 0xFE}},
                       {24, {0, 0, 7, 0xFF, 0xFF, 0xFE}},
                       {32, {0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFE}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_bits);
        // The member reader takes no descriptor argument, so the name width has to be set in the
        // global one.
        dara_ds.name_prec = c.name_bits;
        Bytes sdr = {0, 4, 0, 2};
        sdr.insert(sdr.end(), c.names.begin(), c.names.end());
        // The octets of the bit stream come out unsigned, so 80 is 128. The integer after them
        // checks that exactly 3 bytes were taken.
        sdr.insert(sdr.end(), {0, 20, 0, 3, 0x01, 0x80, 0xFF, 0, 6, 0, 1, 0x12, 0x34});
        Params p(sdr, DARA_BINARY);
        struct Want {
            int type;
            std::vector<int> values;
        } const wants[] = {{4, {7, -2}}, {20, {1, 128, 255}}, {6, {0x1234}}};
        // The members must be read in record order: a name read at the wrong width would shift the
        // type and count of those that follow.
        for (const Want& want : wants) {
            int type = 0, max = 4, out[4] = {};
            void* target = out;
            EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &target, DARA_REP_I32, &type),
                      static_cast<int>(want.values.size()));
            EXPECT_EQ(type, want.type);
            EXPECT_EQ(std::vector<int>(out, out + want.values.size()), want.values);
        }
        EXPECT_EQ(p.item.remaining, 0);
    }
}

TEST_F(DecodeTest, SdrCountBeyondTheDataIsRefused) {
    // The count claims 0x7FFF integers, or 65534 bytes, and 2 are present. The call must give up
    // before allocating, so out stays null, and the record is emptied.
    Params p(Bytes{0, 6, 0x7F, 0xFF, 0, 1}, DARA_BINARY);
    int max = 0, type;
    void* out = nullptr;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I32, &type), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p.item.remaining, 0);
    Params q(Bytes{0, 30, 0, 1, 0, 1}, DARA_BINARY);  // unknown type
    EXPECT_EQ(dara_d_sdr_member(&q.ptr, &max, &out, DARA_REP_I32, &type), 0);
    // The type is reported even when it is unknown, so a caller can tell which one was refused.
    EXPECT_EQ(type, 30);
}

TEST_F(DecodeTest, ClearTextSdrMembers) {
    // Two members in one record, then a string member between doubled quotes.
    Params p(std::string("1 ' 11 1 5 12 2 1.5 -2.5' 2 ' 13 1 ''he said \"x\"'' 6 1 4'"), 4);
    int first;
    ASSERT_NE(dara_d_i(&p.ptr, &first, 1, 16), nullptr);
    int type, max = 1;
    int idx;
    void* out = &idx;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I32, &type), 1);
    EXPECT_EQ(type, 11);
    EXPECT_EQ(idx, 5);
    float reals[2];
    max = 2;
    out = reals;
    // Continues inside the same quoted record after the 5, so the position must survive between
    // calls.
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_F32, &type), 2);
    EXPECT_EQ(type, 12);
    EXPECT_EQ(reals[0], 1.5f);
    EXPECT_EQ(reals[1], -2.5f);

    int second;
    // Once the last member of the first record is read, the closing quote is behind the cursor and
    // the next parameter can be read in the ordinary way.
    ASSERT_NE(dara_d_i(&p.ptr, &second, 1, 16), nullptr);
    EXPECT_EQ(second, 2);
    max = 0;
    void* text = nullptr;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &text, DARA_REP_I32, &type), 1);
    EXPECT_EQ(type, 13);
    ASSERT_NE(text, nullptr);
    // Inside a quoted record a string member is itself enclosed in doubled single quotes, and the
    // double quotes within it are plain text.
    EXPECT_EQ(text_of(static_cast<char16_t*>(text)), u"he said \"x\"");
    DARA_FREE(text);
    short i16;
    max = 1;
    out = &i16;
    EXPECT_EQ(dara_d_sdr_member(&p.ptr, &max, &out, DARA_REP_I16, &type), 1);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(i16, 4);
}

// --- helpers ---------------------------------------------------------------------------

TEST_F(DecodeTest, ArithmeticHelpers) {
    EXPECT_EQ(dara_ipow(2, 10), 1024);
    EXPECT_EQ(dara_ipow(-3, 3), -27);
    EXPECT_EQ(dara_ipow(5, 0), 1);
    // Results beyond 64 bits stop at INT64_MAX instead of wrapping round.
    EXPECT_EQ(dara_ipow(10, 40), INT64_MAX);
    EXPECT_EQ(dara_ipow(1, 2000000000), 1);
    EXPECT_EQ(dara_pow10(3, 0), 1000.0);
    // The second argument is a sign flag: with 1 the exponent counts as negative, so 2 means
    // 10^-2.
    EXPECT_DOUBLE_EQ(dara_pow10(2, 1), 0.01);
    EXPECT_TRUE(std::isinf(dara_pow10(2000000000, 0)));
    LogCapture log;
    // An invalid digit becomes base - 1, so 9 in base 8 gives 7.
    EXPECT_EQ(dara_digit_check(8, 9), 7);
    EXPECT_TRUE(log.saw("Digit value 9 exceeds allowable values for base 8!\n    Substituting value 7."));
    EXPECT_EQ(dara_digit_check(16, 15), 15);
}

TEST_F(DecodeTest, ResetDescriptor) {
    // These two are changed first so that the checks on them prove that the reset writes the
    // defaults, not merely that they were there from SetUp.
    dara_ds.int_prec = 32;
    dara_ds.cve_white[1] = 7;
    dara_reset_ds();
    EXPECT_EQ(dara_ds.cix_prec, 8);
    EXPECT_EQ(dara_ds.int_prec, 16);
    EXPECT_EQ(dara_ds.real_form, 1);
    EXPECT_EQ(dara_ds.scaling_mode, 1);
    EXPECT_EQ(dara_ds.lw_mode, 1);
    // Follows from the default fixed format of 16 + 16 bits, which is 4 bytes.
    EXPECT_EQ(dara_ds.real_bytes, 4);
    EXPECT_EQ(dara_ds.cve_white[1], 255.0f);
    EXPECT_EQ(dara_ds.str_coding, -1);
    EXPECT_EQ(dara_ds.color_comps, 3);
}

TEST_F(DecodeTest, NoRecord) {
    int v = 3;
    dara_item* none = nullptr;
    // Both ways of having no record are refused: a pointer to a null record here and a null
    // pointer below.
    EXPECT_EQ(dara_d_i(&none, &v, 1, 16), nullptr);
    EXPECT_EQ(dara_d_i(nullptr, &v, 1, 16), nullptr);
    LogCapture log;
    // -1 keeps a missing record apart from an empty string, whose length is 0.
    EXPECT_EQ(dara_sulen(nullptr), -1);
    EXPECT_TRUE(log.saw("dara_sulen: dara_ds is NULL."));
}

}  // namespace
