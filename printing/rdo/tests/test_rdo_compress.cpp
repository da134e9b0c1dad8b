// The row compressors: the byte vectors of their definitions, and a round trip
// of every compressor through the test decoder on random and worst-case rows.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/tests/rdo_test_decoder.h"

using rdo_test::Bytes;

namespace {

using Encoder = int (*)(std::uint8_t*, const std::uint8_t*, int);

Bytes encode(Encoder f, const Bytes& in, std::size_t cap) {
    Bytes out(cap + 16, 0xEE);
    const int n = f(out.data(), in.data(), static_cast<int>(in.size()));
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<std::size_t>(n), cap);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

Bytes repeat(std::size_t n, std::uint8_t b) {
    return Bytes(n, b);
}

struct Vector {
    const char* name;
    Encoder f;
    Bytes in;
    Bytes out;
};

TEST(RdoCompress, ByteVectors) {
    const Vector vectors[] = {
        {"method 1 run and single", rdo_rle_bytes, {0x41, 0x41, 0x42}, {0x01, 0x41, 0x00, 0x42}},
        {"method 1 one byte", rdo_rle_bytes, {0x7}, {0x00, 0x07}},
        {"method 1 300 equal", rdo_rle_bytes, repeat(300, 9), {0xFF, 9, 0x2B, 9}},
        {"method 2 zeros", rdo_packbits_pcl, {0, 0, 0}, {}},
        {"method 2 repeat", rdo_packbits_pcl, {1, 1, 1}, {0xFE, 1}},
        {"method 2 literal", rdo_packbits_pcl, {1, 2, 3}, {0x02, 1, 2, 3}},
        {"method 2 pairs stay literal", rdo_packbits_pcl, {1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
        {"epson repeat then literal", rdo_packbits_epson, {0, 0, 0, 1, 2}, {0xFE, 0, 0x01, 1, 2}},
        {"epson 200 equal", rdo_packbits_epson, repeat(200, 5), {0x81, 5, 0xB9, 5}},
        {"epson 129 equal", rdo_packbits_epson, repeat(129, 5), {0x81, 5, 0x00, 5}},
        {"epson one byte", rdo_packbits_epson, {3}, {0x00, 3}},
        {"epson nothing", rdo_packbits_epson, {}, {}},
        {"calcomp", rdo_ccrf_encode_row, {0, 0, 0, 1, 2}, {0x03, 0x00, 0x82, 0x01, 0x02}},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(encode(v.f, v.in, 4 * v.in.size() + 8), v.out);
    }
}

// Method 2: a literal run that reaches 128 bytes with its last byte followed
// by two equal to it gives that byte back to the repeat run that follows.
TEST(RdoCompress, PackbitsLiteralOf128GivesItsLastToTheRepeat) {
    Bytes in;
    for (int k = 1; k <= 128; ++k) in.push_back(static_cast<std::uint8_t>(k));  // the last is 0x80
    in.push_back(0x80);
    in.push_back(0x80);
    in.push_back(0x05);
    Bytes want{0x7E};
    want.insert(want.end(), in.begin(), in.begin() + 127);
    want.insert(want.end(), {0xFE, 0x80, 0x00, 0x05});
    EXPECT_EQ(encode(rdo_packbits_pcl, in, rdo_packbits_pcl_max(in.size())), want);
    // Decoded, the row is the input.
    Bytes back;
    ASSERT_TRUE(rdo_test::unpack_packbits(want.data(), want.size(), back, in.size()));
    EXPECT_EQ(back, in);
}

TEST(RdoCompress, DeltaRow) {
    Bytes prev(100, 7), row(100, 7), out(100);
    EXPECT_EQ(rdo_delta_row(row.data(), prev.data(), out.data(), 100), 0);
    row[40] = 0x55;
    ASSERT_EQ(rdo_delta_row(row.data(), prev.data(), out.data(), 100), 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x1F, 0x09, 0x55}));
    // A row that differs everywhere does not get shorter.
    for (auto& b : row) b = 1;
    EXPECT_EQ(rdo_delta_row(row.data(), prev.data(), out.data(), 100), -100);
}

TEST(RdoCompress, ColourRuns) {
    Bytes out(64);
    // Compression 0: 8, colour, then 0 and colour for each further pixel.
    const std::uint32_t two[2] = {0xFF000000u, 0x00FF0100u};
    ASSERT_EQ(rdo_rle_color(out.data(), two, 2, 0, 4), 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{8, 0x7F, 0x80, 0x00, 0, 0x00, 0x7F, 0x80}));
    // Compression 1: a run of three (two repeats) first, then one single pixel;
    // blue differing in its lowest bit only belongs to the run.
    const std::uint32_t four[4] = {0x10203000u, 0x10203100u, 0x10203000u, 0x01020300u};
    ASSERT_EQ(rdo_rle_color(out.data(), four, 4, 1, 4), 8);
    EXPECT_EQ(out[0], 0x89);
    EXPECT_EQ(out[4], 0x00);
    // Eleven repeats: 0x8F and one extension byte 3.
    std::vector<std::uint32_t> twelve(12, 0x80808000u);
    ASSERT_EQ(rdo_rle_color(out.data(), twelve.data(), 12, 1, 4), 5);
    EXPECT_EQ(out[0], 0x8F);
    EXPECT_EQ(out[4], 3);
    EXPECT_EQ(rdo_rle_color(out.data(), twelve.data(), 12, 2, 4), 0);
}

TEST(RdoCompress, OyoVectors) {
    Bytes out(kRdoOyoRowBuffer);
    const Bytes row = {0x05, 0x05, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    int n = rdo_oyo_encode_row(out.data(), kRdoOyoRowBuffer, row.data(), 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n),
              (Bytes{0xBA, 0x04, 0x02, 0x00, 0x05, 0xBA, 0x03, 0x04, 0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B}));
    const Bytes lone = {0xBA};
    n = rdo_oyo_encode_row(out.data(), kRdoOyoRowBuffer, lone.data(), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), (Bytes{0xBA, 0x01, 0xBA, 0xBA}));
    // A row of all different bytes wider than the buffer does not fit.
    Bytes wide(3000);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    EXPECT_EQ(rdo_oyo_encode_row(out.data(), kRdoOyoRowBuffer, wide.data(), 3000), -1);
}

TEST(RdoCompress, VersatecVector) {
    const std::uint16_t row[5] = {0, 0, 5, 7, 0};
    std::uint16_t out[8];
    ASSERT_EQ(rdo_vtec_encode_row(out, row, 5), 5);
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 5),
              (std::vector<std::uint16_t>{0xFFFE, 2, 5, 7, 0xFFFF}));
}

// Rows that stress each coder: random bytes, short repeats that defeat the
// runs, long runs, alternating pairs.
std::vector<Bytes> test_rows() {
    std::mt19937 rng(61);
    std::vector<Bytes> rows;
    for (std::size_t n : {1u, 2u, 3u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 4097u, 30000u}) {
        Bytes r(n);
        for (auto& b : r) b = static_cast<std::uint8_t>(rng());
        rows.push_back(r);
        for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(i % 3 == 2 ? 1 : 0xBA);
        rows.push_back(r);  // a a b: the worst case of the run coders
        for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>((i / 2) % 2);
        rows.push_back(r);
        for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(rng() % 4 ? 0 : rng());
        rows.push_back(r);
        rows.push_back(Bytes(n, 0));
        rows.push_back(Bytes(n, 0xBA));
    }
    return rows;
}

TEST(RdoCompress, RoundTrips) {
    for (const Bytes& row : test_rows()) {
        const std::size_t n = row.size();
        SCOPED_TRACE(n);
        Bytes back;
        Bytes enc = encode(rdo_rle_bytes, row, rdo_rle_bytes_max(n));
        ASSERT_TRUE(rdo_test::unpack_rle_bytes(enc.data(), enc.size(), back, n));
        EXPECT_EQ(back, row);
        enc = encode(rdo_packbits_pcl, row, rdo_packbits_pcl_max(n));
        ASSERT_TRUE(rdo_test::unpack_packbits(enc.data(), enc.size(), back, n));
        EXPECT_EQ(back, row);
        enc = encode(rdo_packbits_epson, row, rdo_packbits_epson_max(n));
        ASSERT_TRUE(rdo_test::unpack_packbits(enc.data(), enc.size(), back, n));
        EXPECT_EQ(back, row);
        enc = encode(rdo_ccrf_encode_row, row, rdo_ccrf_encode_max(n));
        std::size_t used = 0;
        ASSERT_TRUE(rdo_test::unpack_ccrf(enc.data(), enc.size(), back, n, used));
        EXPECT_EQ(used, enc.size());
        EXPECT_EQ(back, row);
        // Delta row against a changed copy of itself.
        Bytes prev = row;
        for (std::size_t i = 0; i < n; i += 37) prev[i] ^= 0x5A;
        Bytes out(n), seed = prev;
        const int d = rdo_delta_row(row.data(), prev.data(), out.data(), static_cast<int>(n));
        if (d >= 0) {
            ASSERT_TRUE(rdo_test::apply_delta_row(out.data(), static_cast<std::size_t>(d), seed));
            EXPECT_EQ(seed, row);
        } else {
            EXPECT_EQ(d, -static_cast<int>(n));
        }
        // OYO: fits the buffer or answers -1.
        Bytes oyo(kRdoOyoRowBuffer);
        const int o = rdo_oyo_encode_row(oyo.data(), kRdoOyoRowBuffer, row.data(), static_cast<int>(n));
        if (o >= 0) {
            back.clear();
            ASSERT_TRUE(rdo_test::unpack_oyo(oyo.data(), static_cast<std::size_t>(o), back, n));
            EXPECT_EQ(back, row);
        }
        // Versatec words and colour runs of the same bytes.
        std::vector<std::uint16_t> words(n / 2), vt(rdo_vtec_encode_max(n / 2)), wback;
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
        const int v = rdo_vtec_encode_row(vt.data(), words.data(), static_cast<int>(words.size()));
        ASSERT_LE(static_cast<std::size_t>(v), vt.size());
        ASSERT_TRUE(rdo_test::unpack_vtec(vt.data(), static_cast<std::size_t>(v), wback, words.size()));
        EXPECT_EQ(wback, words);
        std::vector<std::uint32_t> px(n / 3);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = std::uint32_t{row[3 * i]} << 24 | std::uint32_t{row[3 * i + 1]} << 16 |
                    std::uint32_t{row[3 * i + 2]} << 8;
        for (int c = 0; c < 2; ++c) {
            Bytes runs(rdo_rle_color_max(px.size()));
            const int r = rdo_rle_color(runs.data(), px.data(), static_cast<int>(px.size()), c, 4);
            ASSERT_LE(static_cast<std::size_t>(r), runs.size());
            ASSERT_TRUE(
                rdo_test::unpack_colour_runs(runs.data(), static_cast<std::size_t>(r), back, px.size()));
            for (std::size_t i = 0; i < px.size(); ++i) {
                ASSERT_EQ(back[3 * i], row[3 * i]);
                ASSERT_EQ(back[3 * i + 1], row[3 * i + 1]);
                ASSERT_EQ(back[3 * i + 2], row[3 * i + 2] & 0xFE);
            }
        }
    }
}

// libtiff's PackBits of one row: the row written as a one-row strip of an 8-bit
// grey image, read back raw.
Bytes libtiff_packbits(const Bytes& row, const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(row.size()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    Bytes copy = row;
    const bool written = TIFFWriteScanline(t, copy.data(), 0, 0) == 1;
    TIFFClose(t);
    if (!written) return {};
    t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
    const tmsize_t got = TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(t);
    raw.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return raw;
}

// TIFF's PackBits gives libtiff's bytes exactly (a TIFF made with it equals one
// libtiff encoded), over the rows of every coder and runs of every length
// around the counts' limits, literals of 126 to 129 bytes before repeats of two.
TEST(RdoCompress, TiffPackbitsIsLibtiffsEncoding) {
    std::vector<Bytes> rows = test_rows();
    std::mt19937 rng(29);
    const int lengths[] = {1, 1, 1, 2, 2, 2, 3, 4, 7, 8, 9, 126, 127, 128, 129, 130, 255, 256, 257, 1000};
    for (int k = 0; k < 400; ++k) {
        Bytes r;
        const std::size_t want = 1 + rng() % (k < 200 ? 300 : 5000);
        while (r.size() < want) {
            const int n = lengths[rng() % std::size(lengths)];
            const auto b = static_cast<std::uint8_t>(k % 2 ? rng() % 3 : rng());
            r.insert(r.end(), static_cast<std::size_t>(n), b);
        }
        rows.push_back(r);
    }
    for (int lit = 120; lit <= 130; ++lit) {  // a literal, a pair, a single byte, again
        Bytes r;
        for (int rep = 0; rep < 3; ++rep) {
            for (int i = 0; i < lit; ++i) r.push_back(static_cast<std::uint8_t>(i % 2 ? 7 : 9));
            r.insert(r.end(), {4, 4, 5, 6, 6, 1});
        }
        rows.push_back(r);
    }
    // Pairs and single bytes by turns, which grow: each row within the room the writer gives it.
    const std::vector<std::vector<std::uint8_t>> periods = {{1, 1, 2, 2, 3}, {1, 1, 2}, {1, 2, 2}, {1, 1, 2, 3, 3}};
    for (const auto& period : periods)
        for (std::size_t n : {3u, 5u, 6u, 84u, 255u, 1000u, 4096u}) {
            Bytes r;
            for (std::size_t i = 0; i < n; ++i) r.push_back(period[i % period.size()]);
            rows.push_back(r);
        }
    const std::string path = testing::TempDir() + "/packbits_row.tif";
    for (const Bytes& row : rows) {
        SCOPED_TRACE(row.size());
        const Bytes ours = encode(rdo_packbits_tiff, row, rdo_packbits_tiff_max(row.size()));
        ASSERT_EQ(ours, libtiff_packbits(row, path));
        Bytes back;
        ASSERT_TRUE(rdo_test::unpack_packbits(ours.data(), ours.size(), back, row.size()));
        EXPECT_EQ(back, row);
    }
    std::remove(path.c_str());
}

}  // namespace
