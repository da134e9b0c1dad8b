/*
 * Builds binary metafile elements in memory and checks them twice: against bytes worked out by
 * hand, and by reading them back. A test opens an element with dara_e_begin, appends parameters
 * with the other dara_e_ calls, and reads them in the same order through one dara_item that the
 * decoders move along. Widths and number formats come from a dara_ds_t, the global dara_ds or a
 * changed copy, and both directions must use the same settings. The last test puts an encoded
 * element into a small metafile and sends it through get_cgm_item.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/reader_support.h"

using namespace reader_test;

namespace {

class EncodeTest : public ::testing::Test {
protected:
    // dara_ds is global and outlives a test, so it returns to its defaults on both sides of each
    // one; a precision left over from another test would change how the same bytes decode.
    void SetUp() override { dara_reset_ds(); }
    void TearDown() override {
        dara_e_free(&buf);
        dara_reset_ds();
    }
    Bytes bytes() const { return Bytes(buf.data, buf.data + buf.length); }
    // The returned item points into buf.data, so buf must stay untouched while the item is in use.
    // Comparing the total with buf.length catches partition words that disagree with the bytes
    // written.
    dara_item* decode(int* cls = nullptr, int* id = nullptr, long* len = nullptr) {
        long total;
        int c, i;
        long l;
        dara_item* it = dara_decode_header(buf.data, buf.length, &total, &c, &i, &l);
        EXPECT_EQ(total, buf.length);
        if (cls) *cls = c;
        if (id) *id = i;
        if (len) *len = l;
        return it;
    }
    dara_ebuf buf{};
};

TEST_F(EncodeTest, HeaderAndIntegerBytes) {
    // Class 5, id 3 packs to 5 x 4096 + 3 x 32 + 31 = 0x507F, where 31 in the low five bits
    // announces the long form. The next two bytes are the partition length, still 0; buf.part
    // holds their offset, 2, and the length there grows as parameters are added.
    ASSERT_EQ(dara_e_begin(&buf, 5, 3), 0);
    EXPECT_EQ(bytes(), (Bytes{0x50, 0x7F, 0x00, 0x00}));
    EXPECT_EQ(buf.part, 2);
    const int v[2] = {1, -2};
    ASSERT_EQ(dara_e_i(v, &buf, 2, 16), 0);
    EXPECT_EQ(bytes(), (Bytes{0x50, 0x7F, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xFE}));
    const unsigned u[1] = {0x123456};
    ASSERT_EQ(dara_e_ui(u, &buf, 1, 24), 0);
    EXPECT_EQ(bytes(), (Bytes{0x50, 0x7F, 0x00, 0x07, 0x00, 0x01, 0xFF, 0xFE, 0x12, 0x34, 0x56}));
    EXPECT_EQ(dara_e_ui(u, &buf, 1, 12), DARA_ENC_UNSUPPORTED);
    EXPECT_EQ(dara_e_begin(&buf, 16, 1), DARA_ENC_UNSUPPORTED);
    EXPECT_EQ(dara_e_begin(&buf, 1, 64), DARA_ENC_UNSUPPORTED);
}

TEST_F(EncodeTest, StringAndRealBytes) {
    ASSERT_EQ(dara_e_begin(&buf, 1, 2), 0);
    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(dara_e_s(abc, &buf, 3), 0);
    EXPECT_EQ(bytes(), (Bytes{0x10, 0x5F, 0x00, 0x04, 3, 'a', 'b', 'c'}));
    ASSERT_EQ(dara_e_s(abc, &buf, 2), 0);
    EXPECT_EQ(buf.length, 11);
    EXPECT_EQ(buf.data[3], 7);
    EXPECT_EQ(buf.data[11], 0);  // the pad behind an even string, not counted

    const double x = 1.5;
    const int fixed[2] = {16, 16}, single[2] = {9, 23};
    // dara_e_begin starts the buffer over, so the same buf can hold one element after another.
    // Below, 1.5 becomes 0x00018000 in 16.16 fixed point and 0x3FC00000 as a single-precision
    // float.
    ASSERT_EQ(dara_e_begin(&buf, 5, 3), 0);
    ASSERT_EQ(dara_e_r_fixed(&x, &buf, 1, fixed), 0);
    ASSERT_EQ(dara_e_r_float(&x, &buf, 1, single), 0);
    EXPECT_EQ(bytes(), (Bytes{0x50, 0x7F, 0x00, 0x08, 0x00, 0x01, 0x80, 0x00, 0x3F, 0xC0, 0x00, 0x00}));
    EXPECT_EQ(dara_e_r_fixed(&x, &buf, 1, single), DARA_ENC_UNSUPPORTED);
}

TEST_F(EncodeTest, LongStringLayout) {
    ASSERT_EQ(dara_e_begin(&buf, 7, 1), 0);
    // The string is too long for one partition. The first takes 1 marker byte, 2 piece header
    // bytes and 32,763 characters, 32,766 in all; the other 40,000 - 32,763 = 7,237 characters go
    // into the second.
    Bytes text = pattern(40000, 9);
    ASSERT_EQ(dara_e_s(text.data(), &buf, 40000), 0);
    // Header, partition word (closed), marker, piece header (continued), 32,763
    // bytes; partition word, piece header (last), 7,237 bytes.
    EXPECT_EQ(buf.data[2], 0x80 | (32766 >> 8));
    EXPECT_EQ(buf.data[3], 32766 & 0xFF);
    EXPECT_EQ(buf.data[4], 255);
    EXPECT_EQ((buf.data[5] << 8) | buf.data[6], 0x8000 | 32763);
    long second = 4 + 32766;
    EXPECT_EQ((buf.data[second] << 8) | buf.data[second + 1], 2 + 7237);
    EXPECT_EQ((buf.data[second + 2] << 8) | buf.data[second + 3], 7237);
    EXPECT_EQ(buf.length, second + 2 + 2 + 7237);

    dara_item* it = decode();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(dara_sulen(it), 40000);
    int raw = DARA_CODING_RAW;
    // Raw coding hands the bytes back packed two to a char16_t, so 20,000 units carry all 40,000
    // bytes.
    std::vector<char16_t> out(20001);
    ASSERT_EQ(dara_d_s(&it, out.data(), 20000, &raw), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<unsigned char*>(out.data()) + 40000),
              text);
}

// Every parameter type, at every precision, read back through the header
// decoder and the parameter decoders; enough values to cross partitions.
TEST_F(EncodeTest, RoundTripTable) {
    struct Prec {
        int form, whole, frac;
    };
    const Prec reals[] = {{0, 9, 23}, {0, 12, 52}, {1, 16, 16}, {1, 32, 32}};
    // Each sample is exact in all four formats, so results can be compared with plain equality:
    // 0.0078125 is 1/128, and -32767.75 stays just inside the 16.16 limit of -32768.
    const double samples[] = {0.0, 1.5, -1.5, -0.25, 1234.5625, -32767.75, 0.0078125};
    // At 9,000 values even a 32-bit format needs 36,000 bytes, more than one partition holds, so a
    // partition break falls among the values.
    for (int n : {1, 3, 9000}) {
        for (const Prec& p : reals) {
            SCOPED_TRACE(testing::Message()
                         << n << " values, real " << p.form << " " << p.whole << "/" << p.frac);
            dara_ds_t ds = dara_ds;
            ds.real_form = p.form;
            ds.real_whole = p.whole;
            ds.real_frac = p.frac;
            ds.vdc_type = 1;
            ds.vdc_real_form = p.form;
            ds.vdc_real_whole = p.whole;
            ds.vdc_real_frac = p.frac;
            // The real and VDC formats above are equal, which keeps the samples exact whichever of
            // them a size mode selects.
            ds.ms_mode = 1;
            ds.ew_mode = 0;
            std::vector<double> v(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = samples[i % 7];
            ASSERT_EQ(dara_e_begin(&buf, 4, 1), 0);
            ASSERT_EQ(dara_e_r(v.data(), &buf, n, ds), 0);
            ASSERT_EQ(dara_e_vdc(v.data(), &buf, n, ds), 0);
            ASSERT_EQ(dara_e_ms(v.data(), &buf, n, ds), 0);
            ASSERT_EQ(dara_e_ew(v.data(), &buf, n, ds), 0);
            int cls, id;
            dara_item* it = decode(&cls, &id);
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(cls, 4);
            EXPECT_EQ(id, 1);
            std::vector<double> back(static_cast<std::size_t>(n));
            // The decoders share one item, so they must run in the order in which the values were
            // encoded.
            ASSERT_NE(dara_d_r(&it, back.data(), n, ds), nullptr);
            EXPECT_EQ(back, v);
            ASSERT_NE(dara_d_vdc(&it, back.data(), n, ds), nullptr);
            EXPECT_EQ(back, v);
            ASSERT_NE(dara_d_ms(&it, back.data(), n, ds), nullptr);
            EXPECT_EQ(back, v);
            ASSERT_NE(dara_d_ew(&it, back.data(), n, ds), nullptr);
            EXPECT_EQ(back, v);
            EXPECT_EQ(dara_d_r(&it, back.data(), 1, ds), nullptr);  // nothing more
        }
        for (int bits : {8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << n << " values, " << bits << " bits");
            dara_ds_t ds = dara_ds;
            ds.vdc_type = 0;
            ds.vdc_int_prec = bits;
            ds.color_mode = 1;
            ds.col_prec = bits;
            ds.cix_prec = bits;
            // The largest value of the width, 127 for 8 bits; the data then runs 127, -126, 125
            // and so on, close to both limits. The 32-bit limit is spelled out because 1L << 31
            // does not fit a 32-bit long.
            long top = bits == 32 ? 2147483647L : (1L << (bits - 1)) - 1;
            std::vector<int> iv(static_cast<std::size_t>(n));
            std::vector<double> dv(static_cast<std::size_t>(n));
            std::vector<unsigned> colours(static_cast<std::size_t>(n) * 3);
            for (int i = 0; i < n; ++i) {
                iv[static_cast<std::size_t>(i)] = static_cast<int>((i % 2 ? -1 : 1) * (top - i % 100));
                dv[static_cast<std::size_t>(i)] = iv[static_cast<std::size_t>(i)];
            }
            for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<unsigned>(i % 200);
            ASSERT_EQ(dara_e_begin(&buf, 5, 23), 0);
            ASSERT_EQ(dara_e_i(iv.data(), &buf, n, bits), 0);
            ASSERT_EQ(dara_e_vdc(dv.data(), &buf, n, ds), 0);
            ASSERT_EQ(dara_e_co(colours.data(), &buf, n, ds), 0);
            dara_item* it = decode();
            ASSERT_NE(it, nullptr);
            std::vector<int> ib(static_cast<std::size_t>(n));
            ASSERT_NE(dara_d_i(&it, ib.data(), n, bits), nullptr);
            EXPECT_EQ(ib, iv);
            std::vector<double> db(static_cast<std::size_t>(n));
            ASSERT_NE(dara_d_vdc(&it, db.data(), n, ds), nullptr);
            EXPECT_EQ(db, dv);
            std::vector<int> cb(colours.size());
            ASSERT_NE(dara_d_co(&it, cb.data(), n, ds), nullptr);
            for (std::size_t i = 0; i < colours.size(); ++i)
                ASSERT_EQ(static_cast<unsigned>(cb[i]), colours[i]);
        }
    }
}

TEST_F(EncodeTest, StringsRoundTripAcrossPartitions) {
    // 254 is the longest string with a one-byte count, since 255 in that place is the long-form
    // marker. From 32,764 on, the marker and piece header push a string past one partition: 1 + 2
    // + 32,764 = 32,767, over the 32,766 used.
    const std::size_t lengths[] = {0, 1, 2, 254, 255, 32764, 40000, 70000};
    ASSERT_EQ(dara_e_begin(&buf, 1, 2), 0);
    const int marker = 77;
    for (std::size_t len : lengths) {
        Bytes s = pattern(len, static_cast<unsigned>(len));
        // The comparison further down reads the result up to its first zero, so the text is turned
        // into letters; a zero byte would cut it short.
        for (unsigned char& b : s) b = static_cast<unsigned char>('A' + b % 26);
        ASSERT_EQ(dara_e_s(s.data(), &buf, static_cast<long>(len)), 0);
        // The integer behind each string shows that the string decoder stops exactly at the end of
        // its string.
        ASSERT_EQ(dara_e_i(&marker, &buf, 1, 16), 0);
    }
    dara_item* it = decode();
    ASSERT_NE(it, nullptr);
    for (std::size_t len : lengths) {
        SCOPED_TRACE(len);
        Bytes s = pattern(len, static_cast<unsigned>(len));
        for (unsigned char& b : s) b = static_cast<unsigned char>('A' + b % 26);
        EXPECT_EQ(dara_sulen(it), static_cast<long>(len));
        std::vector<char16_t> out(len + 1);
        int coding = DARA_CODING_BYTE;
        ASSERT_EQ(dara_d_s(&it, out.data(), static_cast<int>(len), &coding), 0);
        EXPECT_EQ(std::u16string(out.data()), std::u16string(s.begin(), s.end()));
        int m = 0;
        ASSERT_NE(dara_d_i(&it, &m, 1, 16), nullptr);
        EXPECT_EQ(m, marker);
    }
    int rest;
    EXPECT_EQ(dara_d_i(&it, &rest, 1, 16), nullptr);
}

TEST_F(EncodeTest, FixedRealsSaturate) {
    const int x16[2] = {16, 16}, x32[2] = {32, 32};
    const double big[] = {1e12, -1e12};
    ASSERT_EQ(dara_e_begin(&buf, 5, 3), 0);
    // Values out of range are held at the limits and do not wrap. The 16.16 top is 32767 +
    // 65535/65536, about 0.000015 below 32768, hence the tolerance; the 32.32 top comes back as a
    // whole number.
    ASSERT_EQ(dara_e_r_fixed(big, &buf, 2, x16), 0);
    ASSERT_EQ(dara_e_r_fixed(big, &buf, 2, x32), 0);
    dara_item* it = decode();
    double v[2];
    ASSERT_NE(dara_d_r_fixed(&it, v, 2, x16), nullptr);
    EXPECT_NEAR(v[0], 32768.0, 1e-4);
    EXPECT_EQ(v[1], -32768.0);
    ASSERT_NE(dara_d_r_fixed(&it, v, 2, x32), nullptr);
    EXPECT_EQ(v[0], 2147483647.0);
    EXPECT_EQ(v[1], -2147483648.0);
}

}  // namespace

namespace {

// An element made by the encoder and written into a metafile (padded to an
// even length) reads back through the element reader, from a source that
// hands out any chunk size, with the values that were encoded.
TEST_F(EncodeTest, EncodedElementsReadBackThroughTheReader) {
    const int ints[] = {1, -2, 32767, -32768};
    const double reals[] = {1.5, -0.25, 1234.5};
    Bytes big(70001);  // an odd long string: three partitions, the last one odd
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>('a' + i % 26);
    ASSERT_EQ(dara_e_begin(&buf, 4, 4), 0);
    ASSERT_EQ(dara_e_i(ints, &buf, 4, 16), 0);
    ASSERT_EQ(dara_e_r(reals, &buf, 3, dara_ds), 0);
    ASSERT_EQ(dara_e_s(big.data(), &buf, static_cast<long>(big.size())), 0);
    ASSERT_EQ(dara_e_i(ints, &buf, 1, 8), 0);
    Bytes element = bytes();
    // buf.length leaves out the pad, but a header in a metafile starts at an even offset, so an
    // odd element needs one more byte before END METAFILE can follow.
    if (element.size() & 1) element.push_back(0);
    Bytes file = concat({short_element(0, 1, {}), element, short_element(0, 2, {})});
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(65536)}) {
        SCOPED_TRACE(chunk);
        dara_source_state src = fresh_source(file, chunk);
        int cls, id;
        long len;
        dara_item* it = nullptr;
        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &it), 0);
        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &it), 0);
        EXPECT_EQ(cls, 4);
        EXPECT_EQ(id, 4);
        int ib[4] = {};
        ASSERT_NE(dara_d_i(&it, ib, 4, 16), nullptr);
        EXPECT_TRUE(std::equal(ib, ib + 4, ints));
        double rb[3] = {};
        ASSERT_NE(dara_d_r(&it, rb, 3, dara_ds), nullptr);
        EXPECT_TRUE(std::equal(rb, rb + 3, reals));
        std::vector<char16_t> s(big.size() + 1);
        int coding = DARA_CODING_BYTE;
        ASSERT_EQ(dara_d_s(&it, s.data(), static_cast<int>(big.size()), &coding), 0);
        EXPECT_EQ(std::u16string(s.data()), std::u16string(big.begin(), big.end()));
        int last = 0;
        ASSERT_NE(dara_d_i(&it, &last, 1, 8), nullptr);
        EXPECT_EQ(last, 1);
        ASSERT_EQ(get_cgm_item(&src, &cls, &id, &len, &it), 0);
        EXPECT_EQ(cls, 0);
        EXPECT_EQ(id, 2);
    }
    release_reader();
}

}  // namespace
