// TrueType text: the engine and the faces of the font indices, and the two
// slot routines that draw a text as glyph cells and measure it.
//
// Device coordinates run with y up. A glyph is rendered by FreeType with the
// text's base and up vectors as its matrix (so skewed text gets sheared
// glyphs) and handed to the current device's cell_array slot as cells with
// a transparent colour, the complement of the text colour.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_ttf.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/text/dara_text.h"
#include "platform/fonts/fnt_font.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// A face-cache slot.
enum : int { SLOT_UNSEEN = 0, SLOT_NONE = 1, SLOT_OPEN = 2 };
struct face_slot {
    int state;
    FT_Face face;
    std::u16string name;  // the font name it was looked up for
    int charset_type;
};

FT_Library g_engine = nullptr;
face_slot g_slots[EM_TTF_FACE_SLOTS];
float g_box[18][2];  // the extent box of the last measured text

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool same_name(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int saturate(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

FT_Face open_face(const char* path, long index) {
    FT_Face face = nullptr;
    if (!g_engine || FT_New_Face(g_engine, path, index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        return nullptr;
    }
    if (!face->charmap && face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
    return face;
}

// Style words at the end of a font name ("Helvetica-BoldOblique", "Times Bold").
struct style_word {
    const char* word;
    int weight;
    int italic;
};
const style_word kStyleWords[] = {
    {"bold", FNT_FW_BOLD, 0},
    {"italic", 0, 1},
    {"oblique", 0, 1},
    {"bolditalic", FNT_FW_BOLD, 1},
    {"boldoblique", FNT_FW_BOLD, 1},
    {"black", FNT_FW_HEAVY, 0},
    {"heavy", FNT_FW_HEAVY, 0},
    {"semibold", FNT_FW_SEMIBOLD, 0},
    {"demibold", FNT_FW_SEMIBOLD, 0},
    {"demi", FNT_FW_SEMIBOLD, 0},
    {"medium", FNT_FW_MEDIUM, 0},
    {"light", FNT_FW_LIGHT, 0},
    {"regular", 0, 0},
    {"normal", 0, 0},
    {"roman", 0, 0},
    {"book", 0, 0},
};

const style_word* find_style(const std::u16string& word) {
    for (const style_word& s : kStyleWords) {
        const std::size_t n = std::strlen(s.word);
        if (word.size() != n) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; i++) same = lower(word[i]) == static_cast<char16_t>(s.word[i]);
        if (same) return &s;
    }
    return nullptr;
}

// fontconfig's face for a name, when it stands for that name: the name as it
// is, then its family with the style words at its end as weight and slant.
FT_Face installed_face(const std::u16string& key) {
    FntFaceInfo info;
    if (fnt_resolve(key.c_str(), 0, 0, FNT_ANSI_CHARSET, &info) == FNT_OK && info.matches_request)
        return open_face(info.file, info.face_index);
    std::u16string family = key;
    int weight = 0, italic = 0;
    bool styled = false;
    for (;;) {
        const std::size_t cut = family.find_last_of(u" -");
        if (cut == std::u16string::npos || cut == 0) break;
        const style_word* s = find_style(family.substr(cut + 1));
        if (!s) break;
        weight = std::max(weight, s->weight);
        italic |= s->italic;
        styled = true;
        family.resize(cut);
        while (!family.empty() && (family.back() == u' ' || family.back() == u'-')) family.pop_back();
    }
    if (!styled || family.empty()) return nullptr;
    if (fnt_resolve(family.c_str(), weight, italic, FNT_ANSI_CHARSET, &info) == FNT_OK &&
        info.matches_request)
        return open_face(info.file, info.face_index);
    return nullptr;
}

const char* font_path_of(const dara_text_attr* rec) {
    if (rec && rec->font_path) return rec->font_path;
    return dara_cur_attr ? dara_cur_attr->font_path : nullptr;
}

// The face of the text's font index (raised to 1 when below): looked up once
// per metafile for indices with a slot; *temporary is set for a face the
// caller closes (an index without a slot).
FT_Face face_for_text(dara_text_attr* rec, bool* temporary) {
    *temporary = false;
    if (rec->font < 1) rec->font = 1;
    if (!g_engine && em_ttf_init(font_path_of(rec)) != 0) return nullptr;
    const char* path = font_path_of(rec);
    auto look_up = [&]() {
        FT_Face f = em_ttf_find_face(rec->font_entry, path, rec->charset_type);
        return f ? f : em_ttf_find_face(nullptr, path, rec->charset_type);
    };
    if (rec->font >= EM_TTF_FACE_SLOTS) {
        *temporary = true;
        return look_up();
    }
    // A slot keeps its face while the index names the same font (a metafile
    // that never reached its END METAFILE leaves the slots of its own names).
    face_slot& s = g_slots[rec->font];
    const std::u16string name = rec->font_entry ? std::u16string(rec->font_entry) : std::u16string();
    if (s.state != SLOT_UNSEEN && (s.name != name || s.charset_type != rec->charset_type)) {
        if (s.face) FT_Done_Face(s.face);
        s = face_slot{SLOT_UNSEEN, nullptr, {}, 0};
    }
    if (s.state == SLOT_UNSEEN) {
        s.face = look_up();
        s.state = s.face ? SLOT_OPEN : SLOT_NONE;
        s.name = name;
        s.charset_type = rec->charset_type;
    }
    return s.face;
}

// Face metrics with the divisors that are zero or negative in a broken face
// taken as the em square.
struct face_measures {
    double ascender, descender, height;
};
face_measures measures(FT_Face f) {
    const double em = f->units_per_EM > 0 ? f->units_per_EM : 1000.0;
    face_measures m;
    m.ascender = f->ascender > 0 ? f->ascender : em;
    m.descender = std::fabs(static_cast<double>(f->descender));
    m.height = f->height > 0 ? f->height : em;
    return m;
}

// FT_Set_Char_Size at 96 dots per inch for the character height (device
// units) and expansion; false for a size too small or too large to draw.
bool set_size(FT_Face f, const dara_text_attr* rec) {
    const double h64 = std::trunc(static_cast<double>(rec->height) * 64.0);
    const double w64 = std::trunc(h64 * static_cast<double>(rec->expansion));
    if (!(h64 >= 1 && h64 < 1e9) || !(w64 >= 1 && w64 < 1e9)) return false;
    return FT_Set_Char_Size(f, static_cast<FT_F26Dot6>(w64), static_cast<FT_F26Dot6>(h64), 96, 96) == 0;
}

void unit(const float v[2], double fx, double fy, double* x, double* y) {
    const double l = std::hypot(static_cast<double>(v[0]), static_cast<double>(v[1]));
    if (l > 0 && std::isfinite(l)) {
        *x = v[0] / l;
        *y = v[1] / l;
    } else {
        *x = fx;
        *y = fy;
    }
}

FT_UInt glyph_of(FT_Face f, char16_t ch) {
    const std::uint32_t code = em_ttf_cp1252(ch);
    FT_UInt gi = FT_Get_Char_Index(f, code);
    // Symbol faces keep their characters at U+F000 and up.
    if (gi == 0 && code < 0x100 && f->charmap && f->charmap->encoding == FT_ENCODING_MS_SYMBOL)
        gi = FT_Get_Char_Index(f, 0xF000 + code);
    return gi;
}

// Where the text begins on the device: the box that em_ttf_text_extent made
// for it is placed with its alignment point (the one the interpreter aligned
// the text by) on the text position; the text begins at the box's base-left
// point, at its base-right point for text path left and at its top-left
// point for text path down. *ox, *oy receive the box's origin.
void start_point(const dara_text_attr* rec, const dara_text_record* tr, const float (*box)[2], double* x,
                 double* y, double* ox, double* oy) {
    const int k = dara_text_piece_anchor(rec->path, rec->halign, rec->valign);
    dara_vdc_to_device(tr->x, tr->y, ox, oy);
    if (k >= 0 && k < 15) {
        *ox -= box[k][0];
        *oy -= box[k][1];
    }
    const int from = rec->path == 1 ? 5 : rec->path == 3 ? 12 : 3;
    *x = *ox + box[from][0];
    *y = *oy + box[from][1];
}

// The opaque box behind the text: the extent box at its origin, filled in
// the auxiliary colour through the fill_area slot.
int fill_box(const dara_text_attr* rec, const float (*box)[2], double ox, double oy) {
    const int corners[4] = {0, 2, 14, 12};
    dara_point pts[4];
    for (int i = 0; i < 4; i++) {
        pts[i].x = saturate(ox + box[corners[i]][0]);
        pts[i].y = saturate(oy + box[corners[i]][1]);
    }
    dara_fill_attr fill;
    std::memset(&fill, 0, sizeof fill);
    fill.h.transparency = 1;
    fill.h.drawing_mode = rec->h.drawing_mode;
    fill.interior_style = 1;
    fill.edge_visible = 0;
    fill.edge_width = 100;
    fill.edge_type = 1;
    fill.edge_cap = 1;
    fill.edge_join = 1;
    fill.mitre_limit = 10.0f;
    fill.edge_width_mode = 1;
    fill.interior_style_mode = 1;
    fill.fill_colour = dara_cur_attr ? dara_attr_color_of(dara_cur_attr->aux_colour, DARA_COLOUR_FOREGROUND)
                                     : rec->aux_colour;
    fill.edge_colour = fill.aux_colour = fill.fill_colour;
    dara_primitive prim;
    std::memset(&prim, 0, sizeof prim);
    prim.count = 4;
    prim.points = pts;
    return dara_call_slot(DARA_SLOT_FILL_AREA, &fill, &prim);
}

std::uint32_t pack(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 24) | (static_cast<std::uint32_t>(g) << 16) |
           (static_cast<std::uint32_t>(b) << 8);
}

// The cells of a rendered glyph bitmap, row after row from the top.
struct glyph_cells {
    std::uint32_t* cells = nullptr;
    std::size_t capacity = 0;
    ~glyph_cells() { DARA_FREE(cells); }
    bool reserve(std::size_t n) {
        if (n <= capacity) return true;
        DARA_FREE(cells);
        cells = static_cast<std::uint32_t*>(Dara_aloc("em_ttf_text", __LINE__, n * sizeof(std::uint32_t)));
        capacity = cells ? n : 0;
        return cells != nullptr;
    }
};

// The cell colour of each value of the bitmap: a pixel without coverage is
// the transparent colour; black text is grey by coverage, coloured text each
// channel times the coverage; a cell that comes out as the transparent colour
// has its blue channel moved by one. 2 values for a bit bitmap, 256 for a
// grey one (the values above its levels are whole coverage); 0 for another
// pixel mode.
int glyph_palette(const FT_Bitmap& bm, std::uint32_t colour, std::uint32_t key, std::uint32_t palette[256]) {
    const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    if (!mono && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return 0;
    const int count = mono ? 2 : 256;
    const double levels = !mono && bm.num_grays > 1 ? bm.num_grays - 1 : 1;
    const int cr = (colour >> 24) & 0xFF, cg = (colour >> 16) & 0xFF, cb = (colour >> 8) & 0xFF;
    const bool black = (colour & 0xFFFFFF00u) == 0;
    palette[0] = key;
    for (int v = 1; v < count; v++) {
        const double coverage = mono ? 1.0 : std::min(1.0, v / levels);
        std::uint32_t cell;
        if (black) {
            const int g = 255 - static_cast<int>(coverage * 255.0);
            cell = pack(g, g, g);
        } else {
            cell = pack(static_cast<int>(cr * coverage), static_cast<int>(cg * coverage),
                        static_cast<int>(cb * coverage));
        }
        if (cell == key) {
            const int blue = (cell >> 8) & 0xFF;
            cell = (cell & 0xFFFF00FFu) | (static_cast<std::uint32_t>(blue == 0 ? 1 : blue - 1) << 8);
        }
        palette[v] = cell;
    }
    return count;
}

// Fills the cells from the bitmap through its palette.
bool bitmap_to_cells(const FT_Bitmap& bm, const std::uint32_t* palette, std::uint32_t* out) {
    const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    const std::int64_t w = bm.width, rows = bm.rows;
    const std::int64_t need = mono ? (w + 7) / 8 : w;
    const std::int64_t pitch = bm.pitch;
    if (std::llabs(pitch) < need || !bm.buffer) return false;
    for (std::int64_t r = 0; r < rows; r++) {
        const unsigned char* row = bm.buffer + r * pitch;
        std::uint32_t* cells = out + r * w;
        if (mono) {
            for (std::int64_t c = 0; c < w; c++) cells[c] = palette[(row[c / 8] >> (7 - c % 8)) & 1];
        } else {
            for (std::int64_t c = 0; c < w; c++) cells[c] = palette[row[c]];
        }
    }
    return true;
}

// The device's outline sink (em_ttf_set_outline_sink).
em_ttf_outline_sink g_sink = nullptr;
void* g_sink_context = nullptr;
// The device's glyph sink (em_ttf_set_glyph_sink).
em_ttf_glyph_sink g_glyph_sink = nullptr;
void* g_glyph_sink_context = nullptr;

// A glyph's outline as flattened contours in device units.
struct contours {
    double x0, y0;  // the glyph's origin on the device
    std::vector<double> xy;
    std::vector<int> ends;
    double last_x = 0, last_y = 0;  // the pen, in the outline's 26.6 units
    void point(double x, double y) {
        xy.push_back(x0 + x / 64.0);
        xy.push_back(y0 + y / 64.0);
        last_x = x, last_y = y;
    }
    void close() {
        if (!xy.empty() && (ends.empty() || ends.back() < static_cast<int>(xy.size() / 2)))
            ends.push_back(static_cast<int>(xy.size() / 2));
    }
    // A curve of `n` control points after the pen, in steps of about a sixteenth of a unit's
    // reach at most (64 steps at most).
    void curve(const double* px, const double* py, int n) {
        const double ax = last_x, ay = last_y;
        double reach = 0;
        double cx = ax, cy = ay;
        for (int i = 0; i < n; ++i) {
            reach += std::hypot(px[i] - cx, py[i] - cy) / 64.0;
            cx = px[i], cy = py[i];
        }
        const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(reach * 16))), 1, 64);
        for (int k = 1; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps, u = 1 - t;
            if (n == 2) {
                point(u * u * ax + 2 * u * t * px[0] + t * t * px[1],
                      u * u * ay + 2 * u * t * py[0] + t * t * py[1]);
            } else {
                point(u * u * u * ax + 3 * u * u * t * px[0] + 3 * u * t * t * px[1] + t * t * t * px[2],
                      u * u * u * ay + 3 * u * u * t * py[0] + 3 * u * t * t * py[1] + t * t * t * py[2]);
            }
        }
    }
};

int outline_move(const FT_Vector* to, void* user) {
    auto* c = static_cast<contours*>(user);
    c->close();
    c->point(to->x, to->y);
    return 0;
}
int outline_line(const FT_Vector* to, void* user) {
    static_cast<contours*>(user)->point(to->x, to->y);
    return 0;
}
int outline_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    const double px[2] = {double(control->x), double(to->x)}, py[2] = {double(control->y), double(to->y)};
    static_cast<contours*>(user)->curve(px, py, 2);
    return 0;
}
int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    const double px[3] = {double(c1->x), double(c2->x), double(to->x)};
    const double py[3] = {double(c1->y), double(c2->y), double(to->y)};
    static_cast<contours*>(user)->curve(px, py, 3);
    return 0;
}

// The loaded glyph with its origin at (x, y) handed to the outline sink.
int send_outline(FT_GlyphSlot slot, double x, double y, std::uint32_t colour) {
    contours c{x, y, {}, {}};
    const FT_Outline_Funcs funcs{outline_move, outline_line, outline_conic, outline_cubic, 0, 0};
    if (FT_Outline_Decompose(&slot->outline, &funcs, &c) != 0) return 0;
    c.close();
    if (c.ends.empty()) return 0;
    return g_sink(g_sink_context, c.xy.data(), c.ends.data(), static_cast<int>(c.ends.size()), colour);
}

// Glyphs of more cells than this go to the device cut to the clip.
constexpr std::int64_t kCroppedGlyphCells = std::int64_t(1) << 20;

// Draws the loaded glyph with its origin at (x, y) as cells through the
// cell_array slot: the glyph goes to the whole pixel below the point and the
// fraction moves its outline. A glyph outside the clip box (or empty) is
// neither rendered nor sent; a large one partly inside sends the cells around
// the clip. 0, the slot's status, FreeType's status, or 301 for a glyph of
// more than EM_TTF_MAX_GLYPH_CELLS pixels.
int draw_glyph(FT_GlyphSlot slot, double x, double y, FT_Render_Mode mode, const int* clip,
               std::uint32_t colour, dara_cell_attr* cell_attr, glyph_cells* cells) {
    const double fx = std::floor(x), fy = std::floor(y);
    if (!(std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9) || slot->format != FT_GLYPH_FORMAT_OUTLINE) return 0;
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((x - fx) * 64)),
                         static_cast<FT_Pos>(std::lround((y - fy) * 64)));
    FT_BBox cb;
    FT_Outline_Get_CBox(&slot->outline, &cb);
    const std::int64_t gx0 = static_cast<std::int64_t>(fx) + (cb.xMin >> 6);
    const std::int64_t gx1 = static_cast<std::int64_t>(fx) + ((cb.xMax + 63) >> 6);
    const std::int64_t gy0 = static_cast<std::int64_t>(fy) + (cb.yMin >> 6);
    const std::int64_t gy1 = static_cast<std::int64_t>(fy) + ((cb.yMax + 63) >> 6);
    if (gx1 <= gx0 || gy1 <= gy0) return 0;
    if (clip && (gx1 < clip[0] || gx0 > clip[2] || gy1 < clip[1] || gy0 > clip[3])) return 0;
    if (g_sink) return send_outline(slot, fx, fy, colour);
    if ((gx1 - gx0) * (gy1 - gy0) > EM_TTF_MAX_GLYPH_CELLS) {
        log_report(200, "em_ttf_text: a glyph of %lld x %lld pixels is not drawn\n",
                   static_cast<long long>(gx1 - gx0), static_cast<long long>(gy1 - gy0));
        return DARA_ST_NO_MEMORY;
    }
    const FT_Error rendered = FT_Render_Glyph(slot, mode);
    // A blank glyph has nothing to render.
    if (rendered == FT_Err_Invalid_Argument) return 0;
    if (rendered != 0) return rendered;
    FT_Bitmap bm = slot->bitmap;
    std::int64_t n = static_cast<std::int64_t>(bm.width) * bm.rows;
    if (n <= 0 || n > EM_TTF_MAX_GLYPH_CELLS) return 0;
    // A large glyph seen in part (a close view) goes to the device as the
    // cells the clip lets through, with two to spare on each side: a cell is
    // a device pixel at its own place either way, so the same pixels are drawn.
    std::int64_t left = slot->bitmap_left, top = slot->bitmap_top;
    if (clip && n > kCroppedGlyphCells && bm.pitch > 0) {
        const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
        const std::int64_t px = static_cast<std::int64_t>(fx) + left,
                           py = static_cast<std::int64_t>(fy) + top;
        const std::int64_t w = bm.width, h = bm.rows;
        std::int64_t c0 = std::clamp<std::int64_t>(clip[0] - px - 2, 0, w);
        if (mono) c0 &= ~std::int64_t{7};  // whole bytes of a bit row
        const std::int64_t c1 = std::clamp<std::int64_t>(clip[2] - px + 3, c0, w);
        const std::int64_t r0 = std::clamp<std::int64_t>(py - clip[3] - 2, 0, h);
        const std::int64_t r1 = std::clamp<std::int64_t>(py - clip[1] + 3, r0, h);
        if ((c1 - c0) * (r1 - r0) < n) {
            if (c1 == c0 || r1 == r0) return 0;
            bm.buffer += r0 * bm.pitch + (mono ? c0 / 8 : c0);
            bm.width = static_cast<unsigned>(c1 - c0);
            bm.rows = static_cast<unsigned>(r1 - r0);
            left += c0;
            top -= r0;
            n = (c1 - c0) * (r1 - r0);
        }
    }
    dara_prim_cell pc;
    std::memset(&pc, 0, sizeof pc);
    pc.px = saturate(fx + static_cast<double>(left));
    pc.py = saturate(fy + static_cast<double>(top));
    pc.row_x = static_cast<int>(bm.width);
    pc.col_y = -static_cast<int>(bm.rows);
    pc.columns = static_cast<int>(bm.width);
    pc.rows = static_cast<int>(bm.rows);
    if (clip && (pc.px + std::int64_t(pc.columns) <= clip[0] || pc.px > clip[2] || pc.py < clip[1] ||
                 pc.py - std::int64_t(pc.rows) >= clip[3]))
        return 0;
    // The colours of the values, for a glyph the clip lets through.
    std::uint32_t palette[256];
    const int palette_count = glyph_palette(bm, colour, cell_attr->transparent_colour, palette);
    if (palette_count == 0) return 0;
    if (g_glyph_sink) {
        const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
        const std::int64_t need = mono ? (std::int64_t(bm.width) + 7) / 8 : std::int64_t(bm.width);
        if (std::llabs(std::int64_t(bm.pitch)) < need || !bm.buffer) return 0;
        const em_ttf_glyph g{pc.px,    pc.py,        pc.columns, pc.rows,      bm.buffer,
                             bm.pitch, mono ? 1 : 8, palette,    palette_count};
        return g_glyph_sink(g_glyph_sink_context, g, cell_attr);
    }
    if (!cells->reserve(static_cast<std::size_t>(n))) return DARA_ST_NO_MEMORY;
    if (!bitmap_to_cells(bm, palette, cells->cells)) return 0;
    pc.values = cells->cells;
    return dara_call_slot(DARA_SLOT_CELL_ARRAY, cell_attr, &pc);
}

}  // namespace

void em_ttf_set_outline_sink(em_ttf_outline_sink sink, void* context) {
    g_sink = sink;
    g_sink_context = context;
}

void em_ttf_set_glyph_sink(em_ttf_glyph_sink sink, void* context) {
    g_glyph_sink = sink;
    g_glyph_sink_context = context;
}

FT_Library em_ttf_engine() {
    return g_engine;
}

int em_ttf_init(const char* font_path) {
    if (g_engine) em_ttf_release();
    for (face_slot& s : g_slots) s = face_slot{SLOT_UNSEEN, nullptr, {}, 0};
    if (FT_Init_FreeType(&g_engine) != 0) {
        g_engine = nullptr;
        log_report(300, "em_ttf_init: the font engine could not be started\n");
        return EM_TTF_NO_FACE;
    }
    em_ttf_font_list(font_path);
    return 0;
}

void em_ttf_release() {
    for (face_slot& s : g_slots) {
        if (s.face) FT_Done_Face(s.face);
        s = face_slot{SLOT_UNSEEN, nullptr, {}, 0};
    }
    if (g_engine) FT_Done_FreeType(g_engine);
    g_engine = nullptr;
    em_ttf_font_list_clear();
}

std::u16string em_ttf_face_key(const char16_t* name) {
    std::u16string key;
    if (name)
        for (std::size_t i = 0; name[i] && i < 1024; i++) key.push_back(name[i]);
    const std::size_t b = key.find_first_not_of(u' ');
    if (b == std::u16string::npos) return u"arial";
    return key.substr(b, key.find_last_not_of(u' ') - b + 1);
}

int em_ttf_find_entry(const char16_t* font_name, int charset_type) {
    const std::u16string key = em_ttf_face_key(font_name);
    const int n = em_ttf_font_count();
    for (int i = 0; i < n; i++) {
        if (!same_name(em_ttf_font_at(i)->family, key)) continue;
        if (charset_type == 4 && key == u"Arial")
            for (int j = i; j < n; j++)
                if (same_name(em_ttf_font_at(j)->family, u"arial unicode ms")) return j;
        return i;
    }
    return -1;
}

FT_Face em_ttf_find_face(const char16_t* font_name, const char* font_path, int charset_type) {
    if (!g_engine && em_ttf_init(font_path) != 0) return nullptr;
    const int i = em_ttf_find_entry(font_name, charset_type);
    if (i >= 0) {
        const em_ttf_font* e = em_ttf_font_at(i);
        return open_face(e->path.c_str(), e->face_index);
    }
    return installed_face(em_ttf_face_key(font_name));
}

void em_ttf_rotate(double angle, double v[2]) {
    double c, s;
    if (angle == 0) {
        c = 1, s = 0;
    } else if (angle == 90 || angle == -270) {
        c = 0, s = 1;
    } else if (angle == 180 || angle == -180) {
        c = -1, s = 0;
    } else if (angle == 270 || angle == -90) {
        c = 0, s = -1;
    } else {
        c = std::cos(angle * kPi / 180.0);
        s = std::sin(angle * kPi / 180.0);
    }
    const double x = c * v[0] - s * v[1], y = s * v[0] + c * v[1];
    v[0] = x;
    v[1] = y;
}

std::uint32_t em_ttf_cp1252(std::uint32_t code) {
    // 0x80 to 0x9F; 0 where the table assigns nothing.
    static const std::uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (code >= 0x80 && code <= 0x9F) return kHigh[code - 0x80] ? kHigh[code - 0x80] : code;
    if (code == 0xA0) return 0x20;
    return code;
}

int em_ttf_text(void* device, void* argument, void* record) {
    (void)device;
    auto* rec = static_cast<dara_text_attr*>(argument);
    auto* tr = static_cast<dara_text_record*>(record);
    if (!rec || !tr) return DARA_ST_REFUSED;
    bool temporary = false;
    FT_Face face = face_for_text(rec, &temporary);
    if (!face) return EM_TTF_NO_FACE;
    struct closer {
        FT_Face f;
        bool on;
        ~closer() {
            if (on) FT_Done_Face(f);
        }
    } close_after{face, temporary};

    // The text's own box: it places the text and is the opaque background.
    const int measured = em_ttf_text_extent(device, argument, record);
    if (measured == EM_TTF_NO_FACE) return measured;
    const float(*box)[2] = tr->extent_box;
    const face_measures fm = measures(face);
    const double line = fm.height / fm.ascender * rec->height;
    if (!set_size(face, rec)) return 0;
    double x, y, ox, oy;
    start_point(rec, tr, box, &x, &y, &ox, &oy);

    dara_cell_attr cell_attr;
    std::memset(&cell_attr, 0, sizeof cell_attr);
    cell_attr.h.transparency = 1;
    cell_attr.h.drawing_mode = rec->h.drawing_mode;
    cell_attr.transparent_colour = ~rec->colour & 0xFFFFFF00u;

    double bx, by, ux, uy;
    unit(rec->base, 1, 0, &bx, &by);
    unit(rec->up, 0, 1, &ux, &uy);
    FT_Matrix matrix;
    matrix.xx = static_cast<FT_Fixed>(std::trunc(65536.0 * bx));
    matrix.xy = static_cast<FT_Fixed>(std::trunc(65536.0 * ux));
    matrix.yx = static_cast<FT_Fixed>(std::trunc(65536.0 * by));
    matrix.yy = static_cast<FT_Fixed>(std::trunc(65536.0 * uy));
    double base_angle = std::atan2(by, bx);
    if (base_angle < 0) base_angle += 2 * kPi;
    const double base_degrees = base_angle * 180.0 / kPi;

    const int transparency = dara_cur_attr ? dara_cur_attr->transparency : rec->h.transparency;
    if (transparency == 0) fill_box(rec, box, ox, oy);

    const bool halftone = dara_cur_state && dara_cur_state->halftone;
    const bool mono = (rec->colour & 0xFFFFFF00u) != 0 || halftone;
    const FT_Render_Mode mode = mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    const double step = 1.0 + static_cast<double>(rec->spacing);
    const int* clip = dara_cur_state ? dara_cur_state->clip_box : nullptr;
    FT_Set_Transform(face, &matrix, nullptr);

    glyph_cells cells;
    int status = 0;
    for (int i = 0; i < tr->count && tr->string && tr->string[i]; i++) {
        const char16_t ch = tr->string[i];
        if (ch < 0x20) continue;
        status = 0;
        if (rec->path == 3) {
            double v[2] = {0, step * line};
            em_ttf_rotate(base_degrees + 180.0, v);
            x += v[0];
            y += v[1];
        }
        const FT_Error loaded = FT_Load_Glyph(face, glyph_of(face, ch), kLoadFlags);
        if (loaded != 0) {
            status = loaded;
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        const double ax = slot->advance.x / 64.0 * step, ay = slot->advance.y / 64.0 * step;
        if (rec->path == 1) {
            x -= ax;
            y -= ay;
        }
        status = draw_glyph(slot, x, y, mode, clip, rec->colour, &cell_attr, &cells);
        if (rec->path == 0) {
            x += ax;
            y += ay;
        } else if (rec->path == 2) {
            double v[2] = {0, step * line};
            em_ttf_rotate(base_degrees, v);
            x += v[0];
            y += v[1];
        }
    }
    return status;
}

int em_ttf_text_extent(void* device, void* argument, void* record) {
    (void)device;
    auto* rec = static_cast<dara_text_attr*>(argument);
    auto* tr = static_cast<dara_text_record*>(record);
    if (!rec || !tr) return DARA_ST_REFUSED;
    std::memset(g_box, 0, sizeof g_box);
    tr->extent_box = g_box;
    bool temporary = false;
    FT_Face face = face_for_text(rec, &temporary);
    if (!face) return EM_TTF_NO_FACE;
    // The line advance is the one the text is drawn with, so that the cap row
    // lies at the character height and a vertical text's box holds its glyphs.
    const face_measures fm = measures(face);
    const double line = fm.height / fm.ascender * rec->height;
    int status = 0;
    double w = 0, h = 0, widest = 0;
    if (set_size(face, rec)) {
        FT_Set_Transform(face, nullptr, nullptr);
        const double step = 1.0 + static_cast<double>(rec->spacing);
        const bool vertical = rec->path == 2 || rec->path == 3;
        for (int i = 0; i < tr->count && tr->string && tr->string[i]; i++) {
            if (tr->string[i] < 0x20) continue;
            FT_Fixed advance = 0;
            status = FT_Get_Advance(face, glyph_of(face, tr->string[i]), kLoadFlags, &advance);
            if (status != 0) continue;
            const double a = advance / 65536.0;
            widest = std::max(widest, a);
            if (vertical)
                h += step * line;
            else
                w += a * step;
        }
        w = std::fabs(w);
        h = std::fabs(h);
    }
    double rows[5], width;
    if (rec->path == 2 || rec->path == 3) {
        const double descent = fm.descender / fm.height * line;
        const double cap = std::trunc(descent + h);
        rows[0] = 0, rows[1] = descent, rows[2] = std::trunc((cap - descent) / 2 + descent), rows[3] = cap;
        rows[4] = std::trunc(cap + line - fm.ascender / fm.height * line);
        width = widest;
    } else {
        const double top = std::trunc(line);
        const double descent = fm.descender / fm.height * top;
        const double cap = std::trunc(fm.ascender / fm.height * top);
        rows[0] = 0, rows[1] = descent, rows[2] = std::trunc((cap - descent) / 2 + descent), rows[3] = cap;
        rows[4] = top;
        width = w;
    }
    const double cols[3] = {0, std::trunc(width / 2), width};
    double bx, by, ux, uy;
    unit(rec->base, 1, 0, &bx, &by);
    unit(rec->up, 0, 1, &ux, &uy);
    for (int k = 0; k < 15; k++) {
        g_box[k][0] = static_cast<float>(rows[k / 3] * ux + cols[k % 3] * bx);
        g_box[k][1] = static_cast<float>(rows[k / 3] * uy + cols[k % 3] * by);
    }
    if (temporary) FT_Done_Face(face);
    return status;
}
