/*
 * Converts the markup settings between a struct and a fixed byte record, and supplies defaults and
 * corrections for the struct. Writer and Reader each walk one pointer through the record, so the
 * sequence of calls in qelvon_markup_write and qelvon_markup_read is itself the layout, and the
 * two must stay in step. Reading takes the bytes as they come; bringing values into range is left
 * to qelvon_markup_repair, which works on the struct afterwards. The defaults leave the text
 * font's height at 0, and repair derives it from the text size.
 */
#include "control/markups/qelvon_markup_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The cursor carries no end, so the buffer must have room for everything the calls write.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : p_(out) {}
    void u32(std::uint32_t v) {
        // Shifting puts the lowest byte first whatever the byte order of the machine: 0x00FFFFFF
        // goes out as FF FF FF 00.
        for (int i = 0; i < 4; ++i) *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) {
        std::uint32_t bits;
        // The bit pattern is copied; a cast would convert the value instead, turning 1.5f into 1.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) *p_++ = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    void u8(std::uint8_t v) { *p_++ = v; }
    // Writes exactly n units and does not stop at a zero, because the fields that follow need
    // fixed offsets.
    void wide(const char16_t* text, int n) {
        for (int i = 0; i < n; ++i) {
            *p_++ = static_cast<std::uint8_t>(text[i]);
            *p_++ = static_cast<std::uint8_t>(text[i] >> 8);
        }
    }
    // Five 4-byte words, eight single bytes and 32 two-byte units make 20 + 8 + 64 = 92 bytes,
    // however short the face name is.
    void font(const QelvonLogFont& f) {
        i32(f.height), i32(f.width), i32(f.escapement), i32(f.orientation), i32(f.weight);
        u8(f.italic), u8(f.underline), u8(f.strike_out), u8(f.char_set), u8(f.out_precision),
            u8(f.clip_precision), u8(f.quality), u8(f.pitch_and_family);
        wide(f.face, 32);
    }

private:
    std::uint8_t* p_;
};

class Reader {
public:
    explicit Reader(const std::uint8_t* in) : p_(in) {}
    std::uint32_t u32() {
        std::uint32_t v = 0;
        // The byte is widened before the shift, since 0x80 or more shifted by 24 would not fit a
        // signed int.
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(*p_++) << (8 * i);
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() {
        std::uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double f64() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(*p_++) << (8 * i);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::uint8_t u8() { return *p_++; }
    void wide(char16_t* text, int n) {
        for (int i = 0; i < n; ++i, p_ += 2) text[i] = static_cast<char16_t>(p_[0] | (p_[1] << 8));
    }
    void font(QelvonLogFont* f) {
        // The comma operator runs left to right, so each call takes the next word; as arguments of
        // one function call their order would be open.
        f->height = i32(), f->width = i32(), f->escapement = i32(), f->orientation = i32(), f->weight = i32();
        f->italic = u8(), f->underline = u8(), f->strike_out = u8(), f->char_set = u8(),
        f->out_precision = u8();
        f->clip_precision = u8(), f->quality = u8(), f->pitch_and_family = u8();
        wide(f->face, 32);
    }

private:
    const std::uint8_t* p_;
};

// Clears the whole font first, so a height or weight has to be set after this call. Copying stops
// at 31 units, which leaves face[31] as the terminator.
void set_face(QelvonLogFont* f, const char16_t* face) {
    *f = QelvonLogFont{};
    for (int i = 0; face[i] && i < 31; ++i) f->face[i] = face[i];
}

void set_unit(char16_t* unit, const char16_t* text) {
    // The 16 bytes are the field's 8 units; at most 7 are filled below, so the last one stays
    // zero.
    std::memset(unit, 0, 16);
    for (int i = 0; text[i] && i < 7; ++i) unit[i] = text[i];
}

}  // namespace

void qelvon_markup_defaults(QelvonMarkupSettings* s, bool all) {
    // With `all` set nothing is read from the struct, so it may be uninitialised; otherwise these
    // two fields must already hold values.
    const std::int32_t word_260 = all ? 0 : s->word_260;
    const std::int32_t show_angle = all ? 0 : s->measure_show_angle;
    s->fill_flags = 3;
    // Red is the low byte of a COLORREF, so this is red plus green, yellow, and 0x000000FF is
    // plain red.
    s->fill_color = 0x0000FFFF;
    set_face(&s->text_font, u"Arial");
    s->text_size = 12;
    s->line_color = 0x000000FF;
    s->line_width = 1;
    s->line_type = 0;
    s->arrow_type = 0;
    s->text_color = 0x000000FF;
    s->text_connector = 0;
    s->text_outline = 1;
    s->text_shape = 0;
    s->text_background = 0;
    s->text_background_color = 0x0000FFFF;
    s->text_rotation = 0.0f;
    s->text_extra = 0;
    s->stamp_background = 0;
    s->stamp_background_color = 0x00FFFFFF;
    s->stamp_text_color = 0;
    s->stamp_outline = 1;
    set_face(&s->stamp_font, u"Arial");
    // Must follow set_face, which resets the height to 0.
    s->stamp_font.height = 16;
    s->word_260 = word_260;
    s->calibration_picture = 1.0;
    s->calibration_real = 1.0;
    set_unit(s->picture_unit, u"mm");
    set_unit(s->label_unit, u"mm");
    s->measure_arrows = 1;
    set_face(&s->measure_font, u"Arial");
    s->measure_show_angle = show_angle;
    s->measure_decimals = 3;
}

void qelvon_markup_write(const QelvonMarkupSettings& s, std::uint8_t out[kMarkupSettingsSize]) {
    Writer w(out);
    // The font starts at 4 + 4 = 8 and ends at 100, where text_size follows. A field added,
    // dropped or moved here shifts everything after it.
    w.u32(s.fill_flags), w.u32(s.fill_color), w.font(s.text_font), w.i32(s.text_size), w.u32(s.line_color);
    w.i32(s.line_width), w.i32(s.line_type), w.i32(s.arrow_type), w.u32(s.text_color),
        w.i32(s.text_connector);
    w.i32(s.text_outline), w.i32(s.text_shape), w.i32(s.text_background), w.u32(s.text_background_color);
    w.f32(s.text_rotation), w.i32(s.text_extra), w.i32(s.stamp_background), w.u32(s.stamp_background_color);
    w.u32(s.stamp_text_color), w.i32(s.stamp_outline), w.font(s.stamp_font), w.i32(s.word_260);
    w.f64(s.calibration_picture), w.f64(s.calibration_real), w.wide(s.picture_unit, 8),
        w.wide(s.label_unit, 8);
    // These start at 312: the font covers 316 to 407, and the last two words end the record at
    // 416.
    w.i32(s.measure_arrows), w.font(s.measure_font), w.i32(s.measure_show_angle), w.i32(s.measure_decimals);
}

void qelvon_markup_read(const std::uint8_t in[kMarkupSettingsSize], QelvonMarkupSettings* s) {
    Reader r(in);
    // Takes the fields in the order qelvon_markup_write puts them out, and stores them unchecked.
    s->fill_flags = r.u32(), s->fill_color = r.u32();
    r.font(&s->text_font);
    s->text_size = r.i32(), s->line_color = r.u32(), s->line_width = r.i32(), s->line_type = r.i32();
    s->arrow_type = r.i32(), s->text_color = r.u32(), s->text_connector = r.i32(), s->text_outline = r.i32();
    s->text_shape = r.i32(), s->text_background = r.i32(), s->text_background_color = r.u32();
    s->text_rotation = r.f32(), s->text_extra = r.i32(), s->stamp_background = r.i32();
    s->stamp_background_color = r.u32(), s->stamp_text_color = r.u32(), s->stamp_outline = r.i32();
    r.font(&s->stamp_font);
    s->word_260 = r.i32();
    s->calibration_picture = r.f64(), s->calibration_real = r.f64();
    r.wide(s->picture_unit, 8);
    r.wide(s->label_unit, 8);
    s->measure_arrows = r.i32();
    r.font(&s->measure_font);
    s->measure_show_angle = r.i32(), s->measure_decimals = r.i32();
}

// Values that pass their test are kept, so a second run changes nothing more.
void qelvon_markup_repair(QelvonMarkupSettings* s) {
    if (s->line_width < 1) s->line_width = 1;
    // The size is settled before the height below, which is computed from it.
    if (s->text_size < 1) s->text_size = 12;
    // Points become pixels at 96 per inch: 12 gives 16, and 10 gives 13.33, rounded to 13.
    // Negative heights are replaced too, while a positive one stays even if it disagrees with the
    // size.
    if (s->text_font.height < 1)
        s->text_font.height = static_cast<std::int32_t>(
            std::min(std::lround(static_cast<double>(s->text_size) * 96.0 / 72.0), 0x7FFFFFFFL));
    if (s->text_font.width < 0) s->text_font.width = 0;
    if (s->text_font.escapement < 0) s->text_font.escapement = 0;
    if (s->text_font.orientation < 0) s->text_font.orientation = 0;
    s->text_font.underline = 0;
    s->text_font.strike_out = 0;
    // The range test is negated so that NaN, which fails every comparison, also ends at 0. Exactly
    // 360 is kept.
    if (!(s->text_rotation >= 0.0f && s->text_rotation <= 360.0f)) s->text_rotation = 0.0f;
    if (s->measure_decimals < 0) s->measure_decimals = 0;
    if (s->measure_decimals > 10) s->measure_decimals = 10;
    // Names are used as terminated texts; lengths are divided by.
    s->text_font.face[31] = 0;
    // A name filling all 32 units loses its last one; shorter names are unchanged.
    s->stamp_font.face[31] = 0;
    s->measure_font.face[31] = 0;
    s->picture_unit[7] = 0;
    s->label_unit[7] = 0;
    // The comparison turns away NaN, zero and negatives, but infinity would pass it, hence
    // isfinite. Each length is corrected by itself, so a bad one becomes 1.0 while the other keeps
    // its value.
    if (!(std::isfinite(s->calibration_picture) && s->calibration_picture > 0)) s->calibration_picture = 1.0;
    if (!(std::isfinite(s->calibration_real) && s->calibration_real > 0)) s->calibration_real = 1.0;
}
