// The PostScript driver's encoders: run-length rows, ASCII85 and ASCIIHex
// lines, and the Flate stream, checked against their definitions and by
// decoding them back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "printing/rdo/rdo_ps_encode.h"

namespace {

// Checks the PostScript row encoders by collecting their output in memory. encode takes the ASCII
// writer through init, put and finish with a string as its sink, and runlength wraps the
// run-length encoder. Small inputs are compared with bytes written out by hand, larger ones go
// back through run_decode and a85_decode, which share no code with the encoders. The Flate test
// chains the compressor into the same ASCII writer and lets zlib undo it.
int to_string_sink(void* data, const unsigned char* bytes, std::size_t n) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes), n);
    return 0;
}

std::string encode(int hex, const std::vector<unsigned char>& bytes) {
    std::string out;
    rdo_ps_ascii a;
    rdo_ps_ascii_init(&a, hex, to_string_sink, &out);
    EXPECT_EQ(rdo_ps_ascii_put(&a, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(rdo_ps_ascii_finish(&a), 0);
    return out;
}

// The buffer starts at the worst-case bound because the encoder is not told its size; the inner
// call fills it before resize trims it to the length returned.
std::vector<unsigned char> runlength(const std::vector<unsigned char>& in) {
    std::vector<unsigned char> out(rdo_ps_runlength_bound(in.size()));
    out.resize(rdo_ps_runlength(in.data(), in.size(), out.data()));
    return out;
}

// RunLengthDecode as the PostScript definition gives it.
std::vector<unsigned char> run_decode(const std::vector<unsigned char>& in) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < in.size();) {
        const int n = in[i++];
        if (n == 128) break;
        // A length byte below 128 copies that many bytes plus one, so 0x00 copies a single byte.
        // Above 128 the next byte is repeated 257 - n times: 0xFE gives 3 copies and 0x81 gives
        // 128.
        if (n < 128) {
            out.insert(out.end(), in.begin() + i, in.begin() + i + n + 1);
            i += n + 1;
        } else {
            out.insert(out.end(), 257 - n, in[i++]);
        }
    }
    return out;
}

// ASCII85Decode of the text up to "~>".
std::vector<unsigned char> a85_decode(const std::string& text) {
    std::vector<unsigned char> out;
    std::uint32_t v = 0;
    int k = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '~') break;
        if (c == '\n') continue;
        if (c == 'z') {
            out.insert(out.end(), 4, 0);
            continue;
        }
        v = v * 85 + static_cast<std::uint32_t>(c - '!');
        if (++k == 5) {
            for (int s = 3; s >= 0; --s) out.push_back(static_cast<unsigned char>(v >> (8 * s)));
            v = 0;
            k = 0;
        }
    }
    // A last group of k characters carries k - 1 bytes. Filling up with the highest digit, 84,
    // keeps the top bytes right: for "!!!" k is 3, v becomes 84 * 85 + 84 = 7224, and its top two
    // bytes are the two zeros that went in.
    if (k > 0) {
        const int got = k - 1;
        for (int i = k; i < 5; ++i) v = v * 85 + 84;
        for (int s = 3; s >= 4 - got; --s) out.push_back(static_cast<unsigned char>(v >> (8 * s)));
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

}  // namespace

TEST(PsRunLength, RunsAndLiterals) {
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
    };
    const std::vector<Case> cases = {
        {{1, 2, 2, 2, 3}, {0x00, 0x01, 0xFE, 0x02, 0x00, 0x03}},
        {{7, 7}, {0xFF, 7}},
        {std::vector<unsigned char>(130, 9), {0x81, 9, 0xFF, 9}},  // 128 then 2
        {{5}, {0x00, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(runlength(c.in), c.out);
    // A literal longer than 127 bytes is cut at 127.
    std::vector<unsigned char> ramp(300);
    // Neighbouring values differ, even where the byte wraps from 255 to 0, so there are no runs.
    // The first literal takes a length byte and 127 data bytes, which puts the second length byte
    // at index 128.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i);
    const auto enc = runlength(ramp);
    EXPECT_EQ(enc[0], 126);
    EXPECT_EQ(enc[128], 126);
    EXPECT_EQ(run_decode(enc), ramp);
}

// The worst case: a one-byte literal before every two-byte run.
TEST(PsRunLength, WorstCaseFitsTheBound) {
    std::vector<unsigned char> row;
    for (int i = 0; i < 300; ++i)
        row.insert(row.end(), {static_cast<unsigned char>(2 * i), static_cast<unsigned char>(2 * i + 1),
                               static_cast<unsigned char>(2 * i + 1)});
    const auto enc = runlength(row);
    // Three input bytes a, b, b become 00 a FF b, four bytes, so the 900-byte row grows to 1200.
    EXPECT_EQ(enc.size(), 4u * 300);
    EXPECT_LE(enc.size(), rdo_ps_runlength_bound(row.size()));
    EXPECT_EQ(run_decode(enc), row);
}

TEST(PsRunLength, DecodesBackOnMixedRows) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<unsigned char> row;
        while (row.size() < 2000) {
            const unsigned char v = static_cast<unsigned char>(rng() % 4);
            // Odd rounds add 1 to 3 equal bytes at a time, even ones up to 300, past the 128 that
            // a single code can repeat.
            row.insert(row.end(), 1 + rng() % (round % 2 ? 3 : 300), v);
        }
        EXPECT_EQ(run_decode(runlength(row)), row);
    }
}

TEST(PsAscii, HexRunLengthRowEndsWithEndOfData) {
    // 80 is the run-length end-of-data byte (128) in hex; finish writes it on a line of its own
    // before the closing >.
    EXPECT_EQ(encode(1, runlength({1, 2, 2, 2, 3})), "0001FE020003\n80>\n");
}

TEST(PsAscii, Ascii85GroupsZeroGroupAndPartialGroup) {
    EXPECT_EQ(encode(0, {0, 0, 0, 0}), "z\n~>\n");
    EXPECT_EQ(encode(0, {0, 0}), "!!!\n~>\n");
    EXPECT_EQ(encode(0, {}), "~>\n");
    EXPECT_EQ(a85_decode(encode(0, {'M', 'a', 'n', ' ', 'i'})),
              (std::vector<unsigned char>{'M', 'a', 'n', ' ', 'i'}));
}

TEST(PsAscii, ExactlyEightyCharactersMakeOneLine) {
    // 40 bytes of hex and 16 groups of ASCII85: 80 characters each.
    std::vector<unsigned char> hex_bytes(40, 0xAB), a85_bytes(64, 0x11);
    // Exactly two lines are allowed: a writer that broke the full line and then ended it again
    // would leave an empty line between.
    for (int hex : {1, 0}) {
        const auto ls = lines(encode(hex, hex ? hex_bytes : a85_bytes));
        ASSERT_EQ(ls.size(), 2u);
        EXPECT_EQ(ls[0].size(), 80u);
        EXPECT_EQ(ls[1], hex ? "80>" : "~>");
    }
}

// A mix of "z" and five-character groups never makes a line longer than 80
// characters, and the data decode back.
TEST(PsAscii, MixedGroupsNeverOverrunTheLine) {
    std::mt19937 rng(3);
    std::vector<unsigned char> data;
    for (int g = 0; g < 2000; ++g) {
        const bool zero = rng() % 3 == 0;
        for (int i = 0; i < 4; ++i) data.push_back(zero ? 0 : static_cast<unsigned char>(1 + rng() % 255));
    }
    data.push_back(7);
    const std::string text = encode(0, data);
    const auto ls = lines(text);
    for (const auto& l : ls) EXPECT_LE(l.size(), 80u);
    EXPECT_EQ(ls.back(), "~>");
    EXPECT_EQ(a85_decode(text), data);
}

TEST(PsFlate, StreamInflatesToTheBands) {
    std::vector<unsigned char> band(3 * 500 * 40);
    for (std::size_t i = 0; i < band.size(); ++i) band[i] = static_cast<unsigned char>((i / 7) % 251);
    std::string text;
    rdo_ps_ascii a;
    rdo_ps_ascii_init(&a, 1, to_string_sink, &text);
    rdo_ps_flate f;
    ASSERT_EQ(rdo_ps_flate_begin(&f, band.size()), 0);
    EXPECT_EQ(f.out_size, 32 + static_cast<std::size_t>(1.001 * band.size()));
    for (int b = 0; b < 3; ++b) ASSERT_EQ(rdo_ps_flate_put(&f, band.data(), band.size(), &a), 0);
    // The compressor still sends its tail through the ASCII writer here, so it has to finish
    // before the writer does.
    ASSERT_EQ(rdo_ps_flate_finish(&f, &a), 0);
    EXPECT_EQ(f.stream, nullptr);
    ASSERT_EQ(rdo_ps_ascii_finish(&a), 0);
    std::vector<unsigned char> z;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n') continue;
        // All three characters are compared because 80 can also be a data byte. In hex mode finish
        // adds this mark to Flate data too.
        if (text[i] == '8' && text.compare(i, 3, "80>") == 0) break;
        z.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
    }
    // The ten spare bytes let a slightly overlong stream show up as a wrong n instead of a buffer
    // error.
    std::vector<unsigned char> out(band.size() * 3 + 10);
    uLongf n = out.size();
    ASSERT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    ASSERT_EQ(n, band.size() * 3);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(std::equal(band.begin(), band.end(), out.begin() + b * band.size()));
}
