// What every host gives alike: the axis signs, the effective rotation, the
// font record's helpers and the narrowing conversions.
#include "markups/markup_host.h"

#include <algorithm>
#include <cstring>

#include "base/dara_cvt.h"

// Keeps a face name in a fixed array: it is cut to 31 units and padded with zeros, so a terminator
// stays and equal names compare equal byte for byte. The axis signs and the rotation are read from
// the host's virtual getters at each call; nothing is cached.
void MarkupLogFont::SetFace(std::u16string_view name) {
    std::fill(std::begin(face), std::end(face), u'\0');
    const std::size_t n = std::min<std::size_t>(name.size(), 31);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), face);
}

std::u16string MarkupLogFont::Face() const {
    std::size_t n = 0;
    while (n < 32 && face[n]) ++n;
    return std::u16string(face, n);
}

FntLogFont MarkupLogFont::ToFnt() const {
    FntLogFont f{};
    f.height = height;
    f.width = width;
    f.escapement = escapement;
    f.orientation = orientation;
    f.weight = weight;
    f.italic = italic;
    f.underline = underline;
    f.strike_out = strike_out;
    f.char_set = char_set;
    static_assert(sizeof(f.face_name) / sizeof(f.face_name[0]) == 32);
    std::memcpy(f.face_name, face, sizeof(face));
    f.face_name[31] = 0;
    return f;
}

int MarkupHost::SignX() const {
    double e[4];
    Extent(e);
    // Extent gives the second corner first. {100, 0, 0, 50} gives SignX +1 and SignY -1; equal
    // corners count as +1 in both.
    return e[0] >= e[2] ? 1 : -1;
}

int MarkupHost::SignY() const {
    double e[4];
    Extent(e);
    return e[1] < e[3] ? -1 : 1;
}

float MarkupHost::EffectiveRotation() const {
    return FixedOutput() ? 0.0f : ViewRotation();
}

std::string NarrowLowBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

std::string NarrowForCgm(std::u16string_view text) {
    // One character from 256 up turns the whole text to UTF-8: U+00E9 is the byte E9 alone, but C3
    // A9 beside U+0394.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 256; }))
        return NarrowLowBytes(text);
    return cvt_to_utf8(text);
}
