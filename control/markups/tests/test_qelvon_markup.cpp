/*
 * Checks the markup settings record from two sides: the bytes the writer produces, and the values
 * the defaults and repair leave in the struct. The byte tests look at fixed offsets with small
 * decoders of their own, or send a patterned record through read and write. The repair tests start
 * from fresh defaults, spoil a few fields and look at the result. Each test builds its own
 * settings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "control/markups/qelvon_markup_settings.h"

namespace {

// Decodes without the Reader under test, so a mistake there cannot hide one in the writer. The top
// byte is cast because 0x80 or more shifted by 24 does not fit an int; the lower three always fit.
std::uint32_t u32_at(const std::uint8_t* b, int at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Rebuilds the 64 bits lowest byte first, then copies them into a double, so the check holds on a
// machine of either byte order.
double f64_at(const std::uint8_t* b, int at) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Passing true also sets word_260 and measure_show_angle to 0, so the tests start from a fully
// known record.
QelvonMarkupSettings defaults() {
    QelvonMarkupSettings s{};
    qelvon_markup_defaults(&s, true);
    return s;
}

}  // namespace

TEST(QelvonMarkup, DefaultsAtTheirOffsets) {
    std::uint8_t b[kMarkupSettingsSize];
    // A field the writer skipped would show up as EE bytes instead of passing by chance as a zero.
    std::memset(b, 0xEE, sizeof b);
    qelvon_markup_write(defaults(), b);
    EXPECT_EQ(u32_at(b, 0), 3u);
    EXPECT_EQ(u32_at(b, 4), 0x0000FFFFu);
    // The text font starts at 8, and its face follows 20 bytes of words and 8 single bytes, so the
    // name begins at 36.
    EXPECT_EQ(b[8 + 28], 'A');
    // Units take two bytes, so 8 bytes further on is the fifth letter of "Arial".
    EXPECT_EQ(b[8 + 28 + 8], 'l');
    EXPECT_EQ(u32_at(b, 100), 12u);
    EXPECT_EQ(u32_at(b, 104), 0x000000FFu);
    EXPECT_EQ(u32_at(b, 108), 1u);
    EXPECT_EQ(u32_at(b, 128), 1u);
    EXPECT_EQ(u32_at(b, 140), 0x0000FFFFu);
    EXPECT_EQ(u32_at(b, 156), 0x00FFFFFFu);
    EXPECT_EQ(u32_at(b, 164), 1u);
    // The stamp font's height is its first word, and 16 shows that it was set after the font was
    // cleared.
    EXPECT_EQ(u32_at(b, 168), 16u);
    // 168 + 28, the same step from font to face as above; the measure font's face is at 316 + 28 =
    // 344.
    EXPECT_EQ(b[196], 'A');
    EXPECT_EQ(u32_at(b, 260), 0u);
    EXPECT_EQ(f64_at(b, 264), 1.0);
    EXPECT_EQ(f64_at(b, 272), 1.0);
    EXPECT_EQ(b[280], 'm');
    EXPECT_EQ(b[282], 'm');
    // Low byte of the third unit: the zero that ends "mm".
    EXPECT_EQ(b[284], 0);
    EXPECT_EQ(b[296], 'm');
    EXPECT_EQ(u32_at(b, 312), 1u);
    EXPECT_EQ(b[344], 'A');
    EXPECT_EQ(u32_at(b, 408), 0u);
    EXPECT_EQ(u32_at(b, 412), 3u);
}

TEST(QelvonMarkup, EveryByteRoundTrips) {
    std::uint8_t in[kMarkupSettingsSize], out[kMarkupSettingsSize];
    // Neighbouring bytes differ by 7 modulo 256, for example 3, 10, 17, so a byte lost or swapped
    // on one side only shows up. A swap made alike in read and write would still pass here; the
    // offsets test is what pins the positions.
    for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Keep the floats ordinary numbers so that their bits come back as they are.
    std::memset(in + 144, 0, 4);
    // Both calibration doubles, 8 bytes each from 264.
    std::memset(in + 264, 0, 16);
    QelvonMarkupSettings s{};
    // Repair is left out on purpose of the comparison: it would clear flags and terminators, and
    // the bytes would no longer match.
    qelvon_markup_read(in, &s);
    qelvon_markup_write(s, out);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
}

// Both words are given values other than the 0 that a full reset stores, so the test fails if the
// call with false overwrites them.
TEST(QelvonMarkup, DefaultsKeepTwoStoredWords) {
    QelvonMarkupSettings s = defaults();
    s.word_260 = 5;
    s.measure_show_angle = 1;
    qelvon_markup_defaults(&s, false);
    EXPECT_EQ(s.word_260, 5);
    EXPECT_EQ(s.measure_show_angle, 1);
}

// Each row pairs a change to good defaults with the condition that must hold after repair. The
// lambdas capture nothing, which lets them convert to plain function pointers.
TEST(QelvonMarkup, RepairTable) {
    struct Case {
        const char* what;
        void (*damage)(QelvonMarkupSettings&);
        bool (*check)(const QelvonMarkupSettings&);
    };
    // Rows marked "kept" guard the other direction: a value inside the range, such as rotation 360
    // at its edge, must come through unchanged.
    const Case cases[] = {
        {"width 0 -> 1", [](QelvonMarkupSettings& s) { s.line_width = 0; },
         [](const QelvonMarkupSettings& s) { return s.line_width == 1; }},
        {"size 0 -> 12, height 0 -> 16",
         [](QelvonMarkupSettings& s) { s.text_size = 0, s.text_font.height = 0; },
         [](const QelvonMarkupSettings& s) { return s.text_size == 12 && s.text_font.height == 16; }},
        {"size 10 -> height 13", [](QelvonMarkupSettings& s) { s.text_size = 10, s.text_font.height = 0; },
         [](const QelvonMarkupSettings& s) { return s.text_font.height == 13; }},
        {"rotation 400 -> 0", [](QelvonMarkupSettings& s) { s.text_rotation = 400; },
         [](const QelvonMarkupSettings& s) { return s.text_rotation == 0; }},
        {"rotation -1 -> 0", [](QelvonMarkupSettings& s) { s.text_rotation = -1; },
         [](const QelvonMarkupSettings& s) { return s.text_rotation == 0; }},
        {"rotation NaN -> 0", [](QelvonMarkupSettings& s) { s.text_rotation = std::nanf(""); },
         [](const QelvonMarkupSettings& s) { return s.text_rotation == 0; }},
        {"rotation 360 kept", [](QelvonMarkupSettings& s) { s.text_rotation = 360; },
         [](const QelvonMarkupSettings& s) { return s.text_rotation == 360; }},
        {"decimals -1 -> 0", [](QelvonMarkupSettings& s) { s.measure_decimals = -1; },
         [](const QelvonMarkupSettings& s) { return s.measure_decimals == 0; }},
        {"decimals 11 -> 10", [](QelvonMarkupSettings& s) { s.measure_decimals = 11; },
         [](const QelvonMarkupSettings& s) { return s.measure_decimals == 10; }},
        {"negative font words -> 0",
         [](QelvonMarkupSettings& s) {
             // Three different values, all below zero, the only range repair corrects in these
             // fields.
             s.text_font.width = -1, s.text_font.escapement = -2, s.text_font.orientation = -3;
         },
         [](const QelvonMarkupSettings& s) {
             return s.text_font.width == 0 && s.text_font.escapement == 0 && s.text_font.orientation == 0;
         }},
        {"underline and strike-out off",
         [](QelvonMarkupSettings& s) { s.text_font.underline = 1, s.text_font.strike_out = 1; },
         [](const QelvonMarkupSettings& s) {
             return s.text_font.underline == 0 && s.text_font.strike_out == 0;
         }},
        {"face names terminated",
         [](QelvonMarkupSettings& s) {
             // Fills all 32 units, so no terminator is left in any of the three fonts.
             for (auto* f : {&s.text_font, &s.stamp_font, &s.measure_font})
                 for (auto& c : f->face) c = u'X';
         },
         [](const QelvonMarkupSettings& s) {
             // The X still at index 30 shows that only the last unit is given up.
             return s.text_font.face[31] == 0 && s.stamp_font.face[31] == 0 && s.measure_font.face[31] == 0 &&
                    s.text_font.face[30] == u'X';
         }},
        {"unit names terminated",
         [](QelvonMarkupSettings& s) {
             // The same for the 8-unit names, where index 6 must survive.
             for (auto& c : s.picture_unit) c = u'u';
             for (auto& c : s.label_unit) c = u'v';
         },
         [](const QelvonMarkupSettings& s) {
             return s.picture_unit[7] == 0 && s.label_unit[7] == 0 && s.picture_unit[6] == u'u';
         }},
        {"calibration 0 and -2 -> 1",
         [](QelvonMarkupSettings& s) { s.calibration_picture = 0, s.calibration_real = -2; },
         [](const QelvonMarkupSettings& s) {
             return s.calibration_picture == 1.0 && s.calibration_real == 1.0;
         }},
        {"calibration NaN and infinity -> 1",
         [](QelvonMarkupSettings& s) {
             // The two values fail for different reasons: NaN is not greater than 0, while
             // infinity is, and only the finiteness test stops it.
             s.calibration_picture = std::nan(""),
             s.calibration_real = std::numeric_limits<double>::infinity();
         },
         [](const QelvonMarkupSettings& s) {
             return s.calibration_picture == 1.0 && s.calibration_real == 1.0;
         }},
        {"calibration 2.5 kept", [](QelvonMarkupSettings& s) { s.calibration_real = 2.5; },
         [](const QelvonMarkupSettings& s) { return s.calibration_real == 2.5; }},
        {"huge size, height in range",
         [](QelvonMarkupSettings& s) { s.text_size = 0x7FFFFFFF, s.text_font.height = 0; },
         [](const QelvonMarkupSettings& s) { return s.text_font.height == 0x7FFFFFFF; }},
    };
    for (const auto& c : cases) {
        // Fresh defaults for each row, so damage from one cannot reach the next.
        QelvonMarkupSettings s = defaults();
        c.damage(s);
        qelvon_markup_repair(&s);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the label
        // tells which one failed.
        EXPECT_TRUE(c.check(s)) << c.what;
    }
    // Repair changes nothing of the defaults but the text font's height,
    // which they leave 0: it becomes the default size in pixels.
    QelvonMarkupSettings a = defaults(), b = defaults();
    qelvon_markup_repair(&b);
    // 12 points * 96 / 72 = 16 pixels.
    EXPECT_EQ(b.text_font.height, 16);
    // Puts the one expected difference into the unrepaired copy, so that anything else repair
    // touched makes the records differ.
    a.text_font.height = 16;
    std::uint8_t x[kMarkupSettingsSize], y[kMarkupSettingsSize];
    // The writer covers every field, so one memcmp of the two records compares the whole settings.
    qelvon_markup_write(a, x);
    qelvon_markup_write(b, y);
    EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
}
