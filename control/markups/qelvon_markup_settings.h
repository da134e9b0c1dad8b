// The markup defaults the control keeps in the value "MarkupSettings": a
// stored record of exactly 416 bytes, little-endian, read and written field
// by field.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kMarkupSettingsSize = 416;

// The platform's 92-byte font record.
struct QelvonLogFont {
    std::int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    std::uint8_t italic = 0, underline = 0, strike_out = 0, char_set = 0, out_precision = 0,
                 clip_precision = 0, quality = 0, pitch_and_family = 0;
    char16_t face[32] = {};
};

struct QelvonMarkupSettings {
    std::uint32_t fill_flags;              //   0: bit 0 filled, bit 1 translucent
    std::uint32_t fill_color;              //   4: COLORREF 0x00BBGGRR
    QelvonLogFont text_font;               //   8
    std::int32_t text_size;                // 100: points
    std::uint32_t line_color;              // 104
    std::int32_t line_width;               // 108
    std::int32_t line_type;                // 112
    std::int32_t arrow_type;               // 116
    std::uint32_t text_color;              // 120
    std::int32_t text_connector;           // 124: 0 none, 1 line only, 2 arrow
    std::int32_t text_outline;             // 128
    std::int32_t text_shape;               // 132: 0 rectangle, 1 circle
    std::int32_t text_background;          // 136
    std::uint32_t text_background_color;   // 140
    float text_rotation;                   // 144: degrees
    std::int32_t text_extra;               // 148
    std::int32_t stamp_background;         // 152
    std::uint32_t stamp_background_color;  // 156
    std::uint32_t stamp_text_color;        // 160
    std::int32_t stamp_outline;            // 164
    QelvonLogFont stamp_font;              // 168
    std::int32_t word_260;                 // 260: kept as stored
    double calibration_picture;            // 264: length on the picture
    double calibration_real;               // 272: the real length it stands for
    char16_t picture_unit[8];              // 280
    char16_t label_unit[8];                // 296
    std::int32_t measure_arrows;           // 312
    QelvonLogFont measure_font;            // 316
    std::int32_t measure_show_angle;       // 408: kept by the defaults
    std::int32_t measure_decimals;         // 412: 0 to 10
};

// Puts every default in place; `word_260` and `measure_show_angle` are left
// as they are unless `all` is set (the record as the module is loaded).
void qelvon_markup_defaults(QelvonMarkupSettings* s, bool all);
void qelvon_markup_write(const QelvonMarkupSettings& s, std::uint8_t out[kMarkupSettingsSize]);
void qelvon_markup_read(const std::uint8_t in[kMarkupSettingsSize], QelvonMarkupSettings* s);
// Makes a stored record safe to use: widths, sizes, heights, rotation and
// decimals into range, underline and strike-out off, face and unit names
// terminated, calibration lengths positive and finite.
void qelvon_markup_repair(QelvonMarkupSettings* s);
