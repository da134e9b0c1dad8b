// Fonts: a logical description realized on an installed face, its metrics
// from the face's own tables, advances, extents and placed outlines.
#include <ft2build.h>
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/fonts/fnt_internal.h"

using fnt_detail::Face;

struct FntFont {
    FntLogFont lf;
    FntFaceInfo info;
    Face* face;
    FntMetrics m;
    double sx, sy;       // pixels per font unit, across and up
    double bold_units;   // emboldening in font units (0: none)
    double bold_pixels;  // what it adds to each advance
    double shear;        // x += shear * y for a slanted stand-in
    double cos_e, sin_e, cos_o, sin_o;
    bool symbol_face;
    // The short text laid out last and its layout (see layout_locked): a text is laid out with
    // one font several times in a row, to be measured, placed and drawn. The module lock guards it.
    mutable std::vector<char16_t> laid_text;
    mutable std::vector<std::uint32_t> laid_glyphs;
    mutable std::vector<double> laid_advances;
    mutable std::vector<std::uint8_t> laid_drawn;
    mutable bool laid = false;
};

namespace {

constexpr std::int64_t kMaxPixels = 1 << 20;  // larger heights and widths are cut to this
constexpr int kDefaultCell = 16;              // the cell height of a height of 0
constexpr double kPi = 3.14159265358979323846;

std::int32_t round32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::lround(v));
}

void angle(std::int32_t tenths, double* c, double* s) {
    int t = static_cast<int>(tenths % 3600);
    if (t < 0) t += 3600;
    // Exact values at the quarter turns keep upright and vertical text on the grid.
    switch (t) {
        case 0:
            *c = 1, *s = 0;
            return;
        case 900:
            *c = 0, *s = 1;
            return;
        case 1800:
            *c = -1, *s = 0;
            return;
        case 2700:
            *c = 0, *s = -1;
            return;
        default:
            break;
    }
    double r = t * kPi / 1800.0;
    *c = std::cos(r);
    *s = std::sin(r);
}

// The glyph for one character, looked up in the face's tables; the caller holds the module lock.
std::uint32_t glyph_lookup_locked(const FntFont* f, char32_t c) {
    FT_Face face = f->face->face;
    auto look = [&](FT_CharMap cm, FT_ULong code) -> std::uint32_t {
        if (!cm || FT_Set_Charmap(face, cm) != 0) return 0;
        return FT_Get_Char_Index(face, code);
    };
    std::uint32_t g = 0;
    if (c >= 0xF000 && c <= 0xF0FF) {
        // Symbol codes: the face's own symbol table, else the same character
        // in its Unicode table, else the standard symbol encoding.
        if ((g = look(f->face->symbol, c)) || (g = look(f->face->symbol, c & 0xFF))) return g;
        if ((g = look(f->face->unicode, c))) return g;
        char16_t u = fnt_symbol_to_unicode(static_cast<std::uint8_t>(c & 0xFF));
        return u ? look(f->face->unicode, u) : 0;
    }
    if ((g = look(f->face->unicode, c))) return g;
    if (f->face->symbol && c <= 0xFF) {
        if ((g = look(f->face->symbol, 0xF000 + c)) || (g = look(f->face->symbol, c))) return g;
    }
    if (!f->face->unicode && !f->face->symbol && face->num_charmaps > 0) return look(face->charmaps[0], c);
    return 0;
}

// The glyph for one character; the face keeps the answers for the first
// characters (they depend on the face and the character alone). The caller
// holds the module lock.
std::uint32_t glyph_locked(const FntFont* f, char32_t c) {
    std::vector<std::uint32_t>& kept = f->face->glyph_of;
    if (c >= fnt_detail::Face::kKeptChars) return glyph_lookup_locked(f, c);
    if (kept.empty()) {
        try {
            kept.assign(fnt_detail::Face::kKeptChars, fnt_detail::Face::kNotLooked);
        } catch (const std::bad_alloc&) {
            return glyph_lookup_locked(f, c);
        }
    }
    std::uint32_t& g = kept[c];
    if (g == fnt_detail::Face::kNotLooked) g = glyph_lookup_locked(f, c);
    return g;
}

// A glyph's advance in font units (unscaled, unhinted); the face keeps them.
double advance_units_locked(const FntFont* f, std::uint32_t glyph) {
    fnt_detail::Face& face = *f->face;
    const auto glyphs = static_cast<std::uint32_t>(std::max<FT_Long>(face.face->num_glyphs, 0));
    if (glyph < glyphs && glyphs <= fnt_detail::Face::kMaxKeptAdvances) {
        if (face.advance_of.empty()) {
            try {
                face.advance_of.assign(glyphs, fnt_detail::Face::kNotLooked);
            } catch (const std::bad_alloc&) {
                face.advance_of.clear();
            }
        }
        if (!face.advance_of.empty() && face.advance_of[glyph] != fnt_detail::Face::kNotLooked)
            return static_cast<double>(static_cast<std::int32_t>(face.advance_of[glyph]));
    }
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) != 0) return 0;
    if (glyph < face.advance_of.size() && adv >= INT32_MIN && adv <= INT32_MAX)
        face.advance_of[glyph] = static_cast<std::uint32_t>(static_cast<std::int32_t>(adv));
    return static_cast<double>(adv);
}

// Glyphs and advances (pixels) of a UTF-16 string, one per unit: the second
// unit of a surrogate pair gets no glyph and no advance.
struct Layout {
    std::vector<std::uint32_t> glyphs;
    std::vector<double> advances;
    std::vector<std::uint8_t> drawn;
};

// Whether `text` is the text the font laid out last (kept by layout_locked).
bool laid_again_locked(const FntFont* f, const char16_t* text, std::size_t count) {
    return count > 0 && f->laid && count == f->laid_text.size() &&
           std::memcmp(text, f->laid_text.data(), count * sizeof(char16_t)) == 0;
}

constexpr std::size_t kLaidKept = 256;  // a longer text is not kept

// The glyphs, advances and drawn marks of `text` into the arrays given (of `count`), and the
// advances in font units into `units` when it is not null; the second unit of a surrogate pair
// gets zeros.
void lay_glyphs_locked(const FntFont* f, const char16_t* text, std::size_t count, std::uint32_t* glyphs,
                       double* advances, std::uint8_t* drawn, double* units = nullptr) {
    // The face's answers kept already are taken here; the others are looked up (and kept), and
    // the tables read again after that (a lookup may make them). They are held in locals: the
    // stores into `drawn` could otherwise reach anything and have them read again every time.
    const std::vector<std::uint32_t>& glyph_of = f->face->glyph_of;
    const std::vector<std::uint32_t>& advance_of = f->face->advance_of;
    constexpr std::uint32_t kNotLooked = fnt_detail::Face::kNotLooked;
    const std::uint32_t* glyph_at = glyph_of.data();
    std::size_t glyph_count = glyph_of.size();
    const std::uint32_t* units_at = advance_of.data();
    std::size_t units_count = advance_of.size();
    const double sx = f->sx, bold = f->bold_pixels;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        const bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        std::uint32_t g = c < glyph_count ? glyph_at[c] : kNotLooked;
        if (g == kNotLooked) {
            g = glyph_locked(f, c);
            glyph_at = glyph_of.data();
            glyph_count = glyph_of.size();
        }
        glyphs[i] = g;
        drawn[i] = 1;
        const std::uint32_t kept = g < units_count ? units_at[g] : kNotLooked;
        double advance;
        if (kept != kNotLooked) {
            advance = static_cast<double>(static_cast<std::int32_t>(kept));
        } else {
            advance = advance_units_locked(f, g);
            units_at = advance_of.data();
            units_count = advance_of.size();
        }
        advances[i] = advance * sx + bold;
        if (units) units[i] = advance;
        if (pair) {
            ++i;
            glyphs[i] = 0;
            advances[i] = 0.0;
            drawn[i] = 0;
            if (units) units[i] = 0.0;
        }
    }
}

// Makes `text` the font's text laid out last, laid out in its kept arrays (their room used
// again); false for a text too long to keep, an empty one, or no memory.
bool lay_kept_locked(const FntFont* f, const char16_t* text, std::size_t count) {
    if (laid_again_locked(f, text, count)) return true;
    if (count == 0 || count > kLaidKept) return false;
    f->laid = false;
    try {
        f->laid_text.assign(text, text + count);
        f->laid_glyphs.resize(count);
        f->laid_advances.resize(count);
        f->laid_drawn.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fnt_detail::Face& face = *f->face;
    if (face.laid && face.laid_text.size() == count &&
        std::memcmp(text, face.laid_text.data(), count * sizeof(char16_t)) == 0) {
        // Laid out with another font of the face: its glyphs, and its advances at this font's size.
        const double sx = f->sx, bold = f->bold_pixels;
        const std::uint8_t* const drawn = face.laid_drawn.data();
        const double* const units = face.laid_units.data();
        double* const advances = f->laid_advances.data();
        std::copy_n(face.laid_glyphs.data(), count, f->laid_glyphs.data());
        std::copy_n(drawn, count, f->laid_drawn.data());
        for (std::size_t i = 0; i < count; ++i) advances[i] = drawn[i] ? units[i] * sx + bold : 0.0;
        f->laid = true;
        return true;
    }
    face.laid = false;
    double* units = nullptr;
    try {
        face.laid_text.assign(text, text + count);
        face.laid_units.resize(count);
        units = face.laid_units.data();
    } catch (const std::bad_alloc&) {
        // laid out without being kept for the face
    }
    lay_glyphs_locked(f, text, count, f->laid_glyphs.data(), f->laid_advances.data(), f->laid_drawn.data(),
                      units);
    f->laid = true;
    if (units) {
        try {
            face.laid_glyphs.assign(f->laid_glyphs.begin(), f->laid_glyphs.end());
            face.laid_drawn.assign(f->laid_drawn.begin(), f->laid_drawn.end());
            face.laid = true;
        } catch (const std::bad_alloc&) {
            // the face keeps nothing
        }
    }
    return true;
}

int layout_locked(const FntFont* f, const char16_t* text, std::size_t count, Layout* out) {
    try {
        if (lay_kept_locked(f, text, count)) {
            out->glyphs = f->laid_glyphs;
            out->advances = f->laid_advances;
            out->drawn = f->laid_drawn;
            return FNT_OK;
        }
        out->glyphs.assign(count, 0);
        out->advances.assign(count, 0.0);
        out->drawn.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return FNT_ERR_NOMEM;
    }
    f->laid = false;
    lay_glyphs_locked(f, text, count, out->glyphs.data(), out->advances.data(), out->drawn.data());
    return FNT_OK;
}

// Realizes the metrics of a font on its face.
void compute_metrics(FntFont* f) {
    FT_Face face = f->face->face;
    const FntLogFont& lf = f->lf;
    double upem = face->units_per_EM;
    TT_OS2* os2 = f->face->os2;
    TT_HoriHeader* hhea = f->face->hhea;
    TT_Postscript* post = f->face->post;
    if (os2 && os2->version == 0xFFFF) os2 = nullptr;

    // The cell: usWinAscent and usWinDescent, else the hhea line, else what
    // the engine knows of the face.
    double asc = 0, desc = 0;
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    } else if (hhea && hhea->Ascender - hhea->Descender > 0) {
        asc = hhea->Ascender;
        desc = std::abs(hhea->Descender);
    } else if (face->ascender - face->descender > 0) {
        asc = face->ascender;
        desc = std::abs(face->descender);
    } else {
        asc = upem * 0.8;
        desc = upem * 0.2;
    }

    std::int64_t h = lf.height;
    if (h == 0) h = kDefaultCell;
    h = std::clamp<std::int64_t>(h, -kMaxPixels, kMaxPixels);
    FntMetrics& m = f->m;
    if (h < 0) {
        f->sy = static_cast<double>(-h) / upem;
        m.ascent = round32(asc * f->sy);
        m.descent = round32(desc * f->sy);
        m.em_height = static_cast<std::int32_t>(-h);
    } else {
        // A cell height: the cell is exactly that high.
        f->sy = static_cast<double>(h) / (asc + desc);
        m.ascent = std::min(round32(asc * f->sy), static_cast<std::int32_t>(h));
        m.descent = static_cast<std::int32_t>(h) - m.ascent;
        m.em_height = round32(upem * f->sy);
    }
    m.height = m.ascent + m.descent;
    m.internal_leading = std::max(0, m.height - m.em_height);

    double avg = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : 0;
    if (avg <= 0) {
        // No average in the tables: that of the lower-case letters and the blank.
        double sum = 0;
        int n = 0;
        for (char32_t c : U" abcdefghijklmnopqrstuvwxyz") {
            if (std::uint32_t g = glyph_locked(f, c)) {
                sum += advance_units_locked(f, g);
                ++n;
            }
        }
        avg = n ? sum / n : upem / 2;
        if (avg <= 0) avg = upem / 2;
    }
    std::int64_t w = std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(lf.width)), kMaxPixels);
    f->sx = w > 0 ? static_cast<double>(w) / avg : f->sy;
    m.ave_char_width = round32(avg * f->sx);
    double max_adv = hhea && hhea->advance_Width_Max > 0 ? hhea->advance_Width_Max : face->max_advance_width;
    m.max_char_width = round32(max_adv * f->sx);
    if (hhea) {
        double line = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
        m.external_leading = round32(std::max(0.0, line - (asc + desc)) * f->sy);
    }

    m.weight = lf.weight > 0 ? std::clamp(lf.weight, 1, 1000) : FNT_FW_NORMAL;
    m.italic = lf.italic ? 1 : 0;
    m.underlined = lf.underline ? 1 : 0;
    m.struck_out = lf.strike_out ? 1 : 0;
    f->symbol_face = f->face->symbol && !f->face->unicode;
    m.char_set = f->symbol_face                       ? FNT_SYMBOL_CHARSET
                 : lf.char_set == FNT_DEFAULT_CHARSET ? FNT_ANSI_CHARSET
                                                      : lf.char_set;
    m.em_square = face->units_per_EM;
    if (os2) {
        m.typo_ascent = round32(os2->sTypoAscender * f->sy);
        m.typo_descent = round32(os2->sTypoDescender * f->sy);
        m.typo_line_gap = round32(os2->sTypoLineGap * f->sy);
        if (os2->version >= 2) {
            m.cap_height = round32(os2->sCapHeight * f->sy);
            m.x_height = round32(os2->sxHeight * f->sy);
        }
    } else {
        m.typo_ascent = round32(face->ascender * f->sy);
        m.typo_descent = round32(face->descender * f->sy);
        m.typo_line_gap = round32((face->height - face->ascender + face->descender) * f->sy);
    }

    // Underline: the post table gives the top of the bar and its thickness.
    double ul_top = 0, ul_size = 0;
    if (post && post->underlineThickness > 0) {
        ul_top = post->underlinePosition;
        ul_size = post->underlineThickness;
    } else if (face->underline_thickness > 0) {
        ul_size = face->underline_thickness;
        ul_top = face->underline_position + ul_size / 2;
    } else {
        ul_size = upem / 20;
        ul_top = -upem / 10;
    }
    double so_top = 0, so_size = 0;
    if (os2 && os2->yStrikeoutSize > 0) {
        so_top = os2->yStrikeoutPosition;
        so_size = os2->yStrikeoutSize;
    } else {
        so_size = ul_size;
        double xh = os2 && os2->version >= 2 && os2->sxHeight > 0 ? os2->sxHeight : upem * 0.5;
        so_top = xh / 2 + so_size / 2;
    }
    m.underline_position = round32(ul_top * f->sy);
    m.underline_thickness = std::max(1, round32(ul_size * f->sy));
    m.strikeout_position = round32(so_top * f->sy);
    m.strikeout_size = std::max(1, round32(so_size * f->sy));

    // Stand-ins for a style the face lacks: bolder outlines and a slant.
    if (f->info.synthetic_bold) {
        f->bold_units = upem / 24.0;
        f->bold_pixels = f->bold_units * f->sx;
    }
    if (f->info.synthetic_italic) f->shear = 0.2;
    m.scale_x = f->sx;
    m.scale_y = f->sy;
}

// Emits one glyph outline through FreeType's decomposition, placed and turned.
struct Emit {
    FntPath* path;
    double ox, oy;         // the glyph origin in device pixels
    double sx, sy, shear;  // font units to pixels, slant
    double co, so;         // orientation
    bool open = false;
    FntPoint cur{0, 0};
    int status = FNT_OK;

    FntPoint map(const FT_Vector* v) const {
        double px = v->x * sx + shear * v->y * sy, py = v->y * sy;
        double rx = px * co - py * so, ry = px * so + py * co;
        return {ox + rx, oy - ry};
    }
    int step(int st) {
        if (st != FNT_OK) status = st;
        return st == FNT_OK ? 0 : 1;
    }
};

int emit_move(const FT_Vector* to, void* user) {
    auto* e = static_cast<Emit*>(user);
    if (e->open && e->step(fnt_detail::path_close(e->path))) return 1;
    e->cur = e->map(to);
    e->open = true;
    return e->step(fnt_detail::path_move(e->path, e->cur));
}

int emit_line(const FT_Vector* to, void* user) {
    auto* e = static_cast<Emit*>(user);
    e->cur = e->map(to);
    return e->step(fnt_detail::path_line(e->path, e->cur));
}

int emit_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* e = static_cast<Emit*>(user);
    FntPoint q = e->map(control), p = e->map(to), c = e->cur;
    FntPoint c1{c.x + 2.0 / 3.0 * (q.x - c.x), c.y + 2.0 / 3.0 * (q.y - c.y)};
    FntPoint c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
    e->cur = p;
    return e->step(fnt_detail::path_cubic(e->path, c1, c2, p));
}

int emit_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* e = static_cast<Emit*>(user);
    e->cur = e->map(to);
    return e->step(fnt_detail::path_cubic(e->path, e->map(c1), e->map(c2), e->cur));
}

// Appends one glyph's outline with its origin at (ox, oy) in device pixels; a
// glyph that cannot be loaded or whose outline is malformed adds nothing.
int glyph_path_locked(const FntFont* font, std::uint32_t glyph, double ox, double oy, FntPath* path,
                      bool turned = true) {
    FT_Face face = font->face->face;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return FNT_OK;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return FNT_OK;
    FT_Outline* outline = &face->glyph->outline;
    if (font->bold_units > 0) {
        FT_Pos str = static_cast<FT_Pos>(std::lround(font->bold_units));
        FT_Outline_EmboldenXY(outline, str, str);
    }
    FT_Outline_Funcs funcs{};
    funcs.move_to = emit_move;
    funcs.line_to = emit_line;
    funcs.conic_to = emit_conic;
    funcs.cubic_to = emit_cubic;
    const double co = turned ? font->cos_o : 1.0, so = turned ? font->sin_o : 0.0;
    Emit e{path, ox, oy, font->sx, font->sy, font->shear, co, so};
    std::size_t ops = path->op_count, pts = path->point_count;
    int rc = FT_Outline_Decompose(outline, &funcs, &e);
    if (rc == 0 && e.status == FNT_OK && e.open) e.status = fnt_detail::path_close(path);
    if (e.status != FNT_OK) {
        fnt_detail::path_truncate(path, ops, pts);
        return e.status;
    }
    // A malformed outline is left out whole.
    if (rc != 0) fnt_detail::path_truncate(path, ops, pts);
    return FNT_OK;
}

// Where the base line of a string starts, relative to the reference point
// (y up), and the string's total advance.
struct Placement {
    double bx, by;  // base line origin, y up
    double width;
};

Placement place(const FntFont* f, double width, unsigned align) {
    double start = 0;
    if ((align & 6) == FNT_TA_CENTER)
        start = -width / 2;
    else if ((align & 6) == FNT_TA_RIGHT)
        start = -width;
    double up = 0;
    if ((align & 24) == FNT_TA_BASELINE)
        up = 0;
    else if ((align & 24) == FNT_TA_BOTTOM)
        up = f->m.descent;
    else
        up = -static_cast<double>(f->m.ascent);
    return {start * f->cos_e - up * f->sin_e, start * f->sin_e + up * f->cos_e, width};
}

// A run's glyphs as laid out: a short text's in the font's kept arrays, read in place (the
// module lock held), a longer one's in `own`; the advances the caller's when given.
struct LaidRun {
    Layout own;
    const std::uint32_t* glyphs = nullptr;
    const double* advances = nullptr;
    const std::uint8_t* drawn = nullptr;
};

// A run's glyphs laid out, the caller's advances (when given) in place of the
// font's, and its placement by the alignment; the module lock is held.
int place_run_locked(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                     unsigned align, LaidRun* run, Placement* pl, double* width) {
    if (lay_kept_locked(font, text, count)) {
        run->glyphs = font->laid_glyphs.data();
        run->advances = font->laid_advances.data();
        run->drawn = font->laid_drawn.data();
    } else {
        int st = layout_locked(font, text, count, &run->own);
        if (st != FNT_OK) return st;
        run->glyphs = run->own.glyphs.data();
        run->advances = run->own.advances.data();
        run->drawn = run->own.drawn.data();
    }
    if (advances) {
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(advances[i])) return FNT_ERR_ARG;
        run->advances = advances;
    }
    *width = 0;
    for (std::size_t i = 0; i < count; ++i) *width += run->advances[i];
    *pl = place(font, *width, align);
    return FNT_OK;
}

// A bar along the base line from 0 to `width`, between `top` and `top -
// size` above it (y up), as one closed contour.
int add_bar(FntPath* path, double x, double y, const FntFont* f, const Placement& pl, double top,
            double size) {
    double c = f->cos_e, s = f->sin_e;
    auto at = [&](double t, double v) -> FntPoint {
        return {x + pl.bx + t * c - v * s, y - (pl.by + t * s + v * c)};
    };
    int st = fnt_detail::path_move(path, at(0, top));
    if (st == FNT_OK) st = fnt_detail::path_line(path, at(pl.width, top));
    if (st == FNT_OK) st = fnt_detail::path_line(path, at(pl.width, top - size));
    if (st == FNT_OK) st = fnt_detail::path_line(path, at(0, top - size));
    if (st == FNT_OK) st = fnt_detail::path_close(path);
    return st;
}

}  // namespace

namespace {

// The fonts released last, kept with their faces for a font made again: a text is measured at one
// size and drawn at another, font after font, each made and released at once. Oldest first; the
// module lock guards them.
constexpr std::size_t kSpareFonts = 2;
FntFont* g_spares[kSpareFonts] = {};
std::size_t g_spare_count = 0;

// The description a font keeps: the face name cut to its array.
FntLogFont kept_logfont(const FntLogFont& lf) {
    FntLogFont k = lf;
    k.face_name[FNT_FACESIZE - 1] = 0;
    return k;
}

// Whether two kept descriptions ask for the same face (name, weight, slant and characters).
bool same_face_request(const FntLogFont& a, const FntLogFont& b) {
    return a.weight == b.weight && a.italic == b.italic && a.char_set == b.char_set &&
           std::memcmp(a.face_name, b.face_name, sizeof a.face_name) == 0;
}

// Whether two kept descriptions ask for the same face at the same sizes and styles (their angles
// aside): what the metrics and advances depend on.
bool same_size_request(const FntLogFont& a, const FntLogFont& b) {
    return a.height == b.height && a.width == b.width && a.underline == b.underline &&
           a.strike_out == b.strike_out && same_face_request(a, b);
}

bool same_logfont(const FntLogFont& a, const FntLogFont& b) {
    return a.escapement == b.escapement && a.orientation == b.orientation && same_size_request(a, b);
}

// The sines and cosines of a font's escapement and orientation (most often the same angle).
void set_angles(FntFont* f) {
    angle(f->lf.escapement, &f->cos_e, &f->sin_e);
    if (f->lf.orientation == f->lf.escapement) {
        f->cos_o = f->cos_e;
        f->sin_o = f->sin_e;
    } else {
        angle(f->lf.orientation, &f->cos_o, &f->sin_o);
    }
}

// Takes spare `i` out of the list.
FntFont* take_spare_locked(std::size_t i) {
    FntFont* f = g_spares[i];
    for (std::size_t j = i; j + 1 < g_spare_count; ++j) g_spares[j] = g_spares[j + 1];
    g_spares[--g_spare_count] = nullptr;
    return f;
}

void free_font_locked(FntFont* f) {
    fnt_detail::face_release_locked(f->face);
    delete f;
}

}  // namespace

namespace fnt_detail {

void drop_spare_fonts_locked() {
    while (g_spare_count) free_font_locked(take_spare_locked(0));
}

}  // namespace fnt_detail

int fnt_create(const FntLogFont* lf, FntFont** out) {
    if (out) *out = nullptr;
    if (!lf || !out) return FNT_ERR_ARG;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    const FntLogFont want = kept_logfont(*lf);
    // A spare made from the same description is that font again; one of the same face keeps its
    // face and is made again for the size and angles asked. Either gives what a font made anew gives.
    for (std::size_t i = g_spare_count; i-- > 0;) {
        if (same_logfont(g_spares[i]->lf, want)) {
            *out = take_spare_locked(i);
            fnt_detail::font_count_locked(1);
            return FNT_OK;
        }
    }
    // The spare released last is left for its own description, asked for again next.
    for (std::size_t i = 0; i + 1 < g_spare_count; ++i) {
        if (same_face_request(g_spares[i]->lf, want)) {
            FntFont* f = take_spare_locked(i);
            // The metrics and the layout kept depend on the sizes and styles, not on the angles:
            // a font that differs in its angles alone keeps them.
            const bool same_size = same_size_request(f->lf, want);
            f->lf = want;
            set_angles(f);
            if (!same_size) {
                f->laid = false;  // laid out at another size
                f->m = FntMetrics{};
                f->bold_units = f->bold_pixels = f->shear = 0;
                compute_metrics(f);
            }
            fnt_detail::font_count_locked(1);
            *out = f;
            return FNT_OK;
        }
    }
    auto* f = new (std::nothrow) FntFont{};
    if (!f) return FNT_ERR_NOMEM;
    f->lf = want;
    int st = fnt_detail::resolve_locked(lf->face_name, lf->weight, lf->italic, lf->char_set, &f->info);
    if (st == FNT_OK) st = fnt_detail::face_acquire_locked(f->info, &f->face);
    if (st == FNT_ERR_NOFACE) {
        // The face found cannot be opened: the configuration's default face.
        st = fnt_detail::resolve_locked(nullptr, lf->weight, lf->italic, lf->char_set, &f->info);
        if (st == FNT_OK) st = fnt_detail::face_acquire_locked(f->info, &f->face);
        f->info.matches_request = 0;
    }
    if (st != FNT_OK) {
        delete f;
        return st;
    }
    set_angles(f);
    compute_metrics(f);
    fnt_detail::font_count_locked(1);
    *out = f;
    return FNT_OK;
}

void fnt_destroy(FntFont** font) {
    if (!font || !*font) return;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    fnt_detail::font_count_locked(-1);
    if (g_spare_count == kSpareFonts) free_font_locked(take_spare_locked(0));  // the oldest makes room
    g_spares[g_spare_count++] = *font;
    *font = nullptr;
}

const FntLogFont* fnt_logfont(const FntFont* font) {
    return font ? &font->lf : nullptr;
}
const FntFaceInfo* fnt_face(const FntFont* font) {
    return font ? &font->info : nullptr;
}

std::size_t fnt_text_face(const FntFont* font, char16_t* name, std::size_t capacity) {
    if (!font || !name || capacity == 0) return 0;
    std::size_t n = 0;
    while (n + 1 < capacity && n + 1 < FNT_FACESIZE && font->info.face_name[n]) {
        name[n] = font->info.face_name[n];
        ++n;
    }
    name[n] = 0;
    return n;
}

int fnt_metrics(const FntFont* font, FntMetrics* out) {
    if (!font || !out) return FNT_ERR_ARG;
    *out = font->m;
    return FNT_OK;
}

std::uint32_t fnt_glyph_index(const FntFont* font, char16_t ch) {
    if (!font) return 0;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return glyph_locked(font, ch);
}

int fnt_char_advances(const FntFont* font, const char16_t* text, std::size_t count, double* advances) {
    if (!font || ((!text || !advances) && count)) return FNT_ERR_ARG;
    Layout lay;
    {
        std::lock_guard<std::mutex> g(fnt_detail::module_lock());
        if (lay_kept_locked(font, text, count)) {
            std::copy(font->laid_advances.begin(), font->laid_advances.end(), advances);
            return FNT_OK;
        }
        int st = layout_locked(font, text, count, &lay);
        if (st != FNT_OK) return st;
    }
    std::copy(lay.advances.begin(), lay.advances.end(), advances);
    return FNT_OK;
}

int fnt_char_widths(const FntFont* font, const char16_t* text, std::size_t count, std::int32_t* widths) {
    if (!font || ((!text || !widths) && count)) return FNT_ERR_ARG;
    std::vector<double> adv;
    try {
        adv.resize(count);
    } catch (const std::bad_alloc&) {
        return FNT_ERR_NOMEM;
    }
    int st = fnt_char_advances(font, text, count, adv.data());
    if (st != FNT_OK) return st;
    // Each width is the step between the rounded running sums, so the widths
    // add up to the rounded total.
    double sum = 0;
    std::int64_t prev = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += adv[i];
        std::int64_t r = round32(sum);
        widths[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            r - prev, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        prev = r;
    }
    return FNT_OK;
}

int fnt_text_extent(const FntFont* font, const char16_t* text, std::size_t count, std::int32_t* cx,
                    std::int32_t* cy) {
    if (!font || (!text && count)) return FNT_ERR_ARG;
    std::vector<double> adv;
    try {
        adv.resize(count);
    } catch (const std::bad_alloc&) {
        return FNT_ERR_NOMEM;
    }
    int st = fnt_char_advances(font, text, count, adv.data());
    if (st != FNT_OK) return st;
    double sum = 0;
    for (double a : adv) sum += a;
    if (cx) *cx = round32(sum);
    if (cy) *cy = font->m.height;
    return FNT_OK;
}

int fnt_font_map_bytes(const FntFont* font, const std::uint8_t* bytes, std::size_t count, char16_t* out) {
    if (!font) return FNT_ERR_ARG;
    return fnt_map_bytes(font->m.char_set, bytes, count, out);
}

int fnt_text_path(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                  double x, double y, unsigned align, FntPath* path) {
    if (!font || !path || (!text && count)) return FNT_ERR_ARG;
    if (!std::isfinite(x) || !std::isfinite(y)) return FNT_ERR_ARG;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    LaidRun lay;
    Placement pl;
    double width = 0;
    int st = place_run_locked(font, text, count, advances, align, &lay, &pl, &width);
    if (st != FNT_OK) return st;

    double s = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double gx = pl.bx + s * font->cos_e, gy = pl.by + s * font->sin_e;
        s += lay.advances[i];
        if (!lay.drawn[i]) continue;
        st = glyph_path_locked(font, lay.glyphs[i], x + gx, y - gy, path);
        if (st != FNT_OK) return st;
    }
    if (width != 0) {
        const FntMetrics& m = font->m;
        if (m.underlined) st = add_bar(path, x, y, font, pl, m.underline_position, m.underline_thickness);
        if (st == FNT_OK && m.struck_out)
            st = add_bar(path, x, y, font, pl, m.strikeout_position, m.strikeout_size);
    }
    return st;
}

int fnt_text_glyphs(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                    double x, double y, unsigned align, FntGlyphPlace* places, std::size_t* placed) {
    if (placed) *placed = 0;
    if (!font || !placed || (!text && count) || (!places && count)) return FNT_ERR_ARG;
    if (!std::isfinite(x) || !std::isfinite(y)) return FNT_ERR_ARG;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    LaidRun lay;
    Placement pl;
    double width = 0;
    int st = place_run_locked(font, text, count, advances, align, &lay, &pl, &width);
    if (st != FNT_OK) return st;
    double s = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double gx = pl.bx + s * font->cos_e, gy = pl.by + s * font->sin_e;
        s += lay.advances[i];
        if (!lay.drawn[i]) continue;
        places[n++] = FntGlyphPlace{lay.glyphs[i], x + gx, y - gy};
    }
    *placed = n;
    return FNT_OK;
}

int fnt_glyph_path(const FntFont* font, std::uint32_t glyph, double x, double y, FntPath* path) {
    if (!font || !path || !std::isfinite(x) || !std::isfinite(y)) return FNT_ERR_ARG;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return glyph_path_locked(font, glyph, x, y, path);
}

int fnt_glyph_path_unturned(const FntFont* font, std::uint32_t glyph, FntPath* path) {
    if (!font || !path) return FNT_ERR_ARG;
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return glyph_path_locked(font, glyph, 0, 0, path, false);
}

int fnt_outline_key(const FntFont* font, FntOutlineKey* key) {
    if (!font || !key) return FNT_ERR_ARG;
    *key = FntOutlineKey{font->face->serial, font->sx,    font->sy,        font->shear,
                         font->cos_o,        font->sin_o, font->bold_units};
    return FNT_OK;
}

int fnt_text_box(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                 double x, double y, unsigned align, FntPoint corners[4]) {
    if (!font || !corners || (!text && count)) return FNT_ERR_ARG;
    double width = 0;
    if (advances) {
        for (std::size_t i = 0; i < count; ++i) width += advances[i];
    } else {
        std::vector<double> adv;
        try {
            adv.resize(count);
        } catch (const std::bad_alloc&) {
            return FNT_ERR_NOMEM;
        }
        int st = fnt_char_advances(font, text, count, adv.data());
        if (st != FNT_OK) return st;
        for (double a : adv) width += a;
    }
    if (!std::isfinite(width) || !std::isfinite(x) || !std::isfinite(y)) return FNT_ERR_ARG;
    Placement pl = place(font, width, align);
    double c = font->cos_e, s = font->sin_e;
    auto at = [&](double t, double v) -> FntPoint {
        return {x + pl.bx + t * c - v * s, y - (pl.by + t * s + v * c)};
    };
    double a = font->m.ascent, d = font->m.descent;
    corners[0] = at(0, a);
    corners[1] = at(width, a);
    corners[2] = at(width, -d);
    corners[3] = at(0, -d);
    return FNT_OK;
}
