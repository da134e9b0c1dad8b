// The converter's fonts and text: fonts created in the reference context, the
// face's index in the default font list, the text attributes, and the text
// records written as TEXT or RESTRICTED TEXT or drawn as glyph outlines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "converter/vexline_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The limit is inclusive: 1,024 characters are taken, 1,025 abandon the conversion. The failure
// messages spell the number out, so they must change with it.
constexpr int kMaxChars = 1024;
// Bytes a text string may take in the writer (one partition, with room to spare).
constexpr std::size_t kMaxStringBytes = 32000;

// The record is named from g_vex.type, so that must hold the type of the record being handled when
// this is called.
void log_skip(const char* why) {
    vexline_note(std::string(emf_record_name(g_vex.type)) + " passed over: " + why);
}

// Reads up to the first zero or the end of the array, so a face name that fills the array without
// a terminator is still taken whole.
std::u16string face_of(const EmfLogFont& lf) {
    std::u16string s;
    for (char16_t ch : lf.face_name) {
        if (!ch) break;
        s.push_back(ch);
    }
    return s;
}

// Clearing the whole array first keeps the tail of a longer old name out of same_font, which
// compares every byte. At most 31 characters are copied, which leaves the last place as the
// terminator.
void set_face(EmfLogFont* lf, const std::u16string& face) {
    std::memset(lf->face_name, 0, sizeof lf->face_name);
    for (std::size_t i = 0; i < face.size() && i < 31; ++i) lf->face_name[i] = face[i];
}

// The 8-bit code page: one byte a character up to U+00FF, '?' beyond.
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t ch : s) out.push_back(ch < 0x100 ? static_cast<char>(ch) : '?');
    return out;
}

// Fields not copied here stay zero from the initialiser. The last place of the face name is forced
// to zero, so a name that fills the source array is cut rather than left unterminated.
FntLogFont fnt_font(const EmfLogFont& lf) {
    FntLogFont f{};
    f.height = lf.height;
    f.width = lf.width;
    f.escapement = lf.escapement;
    f.orientation = lf.orientation;
    f.weight = lf.weight;
    f.italic = lf.italic;
    f.underline = lf.underline;
    f.strike_out = lf.strike_out;
    f.char_set = lf.char_set;
    for (std::size_t i = 0; i < FNT_FACESIZE && i < 32; ++i) f.face_name[i] = lf.face_name[i];
    f.face_name[FNT_FACESIZE - 1] = 0;
    return f;
}

// Compares the same fields that fnt_font copies, so equal fonts lead to the same creation request;
// a field added there belongs here too. Bytes after the face name's terminator count as well, and
// a difference there costs no more than making the font again.
bool same_font(const EmfLogFont& a, const EmfLogFont& b) {
    return a.height == b.height && a.width == b.width && a.escapement == b.escapement &&
           a.orientation == b.orientation && a.weight == b.weight && a.italic == b.italic &&
           a.underline == b.underline && a.strike_out == b.strike_out && a.char_set == b.char_set &&
           std::memcmp(a.face_name, b.face_name, sizeof a.face_name) == 0;
}

// The 191 probe characters: 0x20 to 0x7E, then 0xA0 to 0xFF.
char16_t probe_char(std::size_t i) {
    // Index 94 gives 0x7E, 95 jumps to 0xA0 and 190 gives 0xFF. The fill of the probe table and
    // its reverse lookup both go through this mapping, so the table's order is fixed by it.
    return static_cast<char16_t>(i < 95 ? 0x20 + i : 0xA0 + (i - 95));
}

// Each band reaches 50 to either side of a hundred: 700 falls in 651 to 750 and gives " Bold".
// Normal weight and an unset one (0 or less) add nothing. The leading space lets the word be
// appended straight to a face name.
const char* weight_word(std::int32_t w) {
    if (w <= 0) return "";
    if (w <= 150) return " Thin";
    if (w <= 250) return " UltraLight";
    if (w <= 350) return " Light";
    if (w <= 450) return "";
    if (w <= 550) return " Medium";
    if (w <= 650) return " DemiBold";
    if (w <= 750) return " Bold";
    if (w <= 850) return " UltraBold";
    return " Heavy";
}

// The cast through unsigned char keeps bytes above 0x7F from being sign-extended into 0xFFxx
// characters.
std::u16string widen(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

// Folds A to Z in a copy of the string, not in the word, so the word must be passed in lower case.
bool contains_ci(const std::u16string& s, const char* word) {
    std::u16string low = s;
    for (char16_t& ch : low)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    return low.find(widen(word)) != std::u16string::npos;
}

// NaN becomes 0 and values out of range stop at the limits, because casting either to an integer
// would be undefined. The cast cuts towards zero: 2.9 gives 2, -2.9 gives -2. The lower limit is
// -2147483647, so a result can be negated without overflow.
std::int32_t trunc32(double v) {
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

double vdc_length(std::int32_t dx, std::int32_t dy) {
    double x, y;
    vexline_vector_to_vdc(dx, dy, &x, &y);
    return std::sqrt(x * x + y * y);
}

// The font of the text records: the current logical font with width 0, made
// again only when the logical font changed.
bool select_text_font() {
    VexReference& r = g_vex.ref;
    if (!r.dc) return false;
    EmfLogFont lf = g_vex.ds.font;
    // Width 0 lets the font take its natural proportions. The average width measured from it is
    // then the base against which vexline_apply_text sets the wanted width.
    lf.width = 0;
    if (!r.text_font || !same_font(lf, r.text_lf)) {
        const FntLogFont f = fnt_font(lf);
        const gdi_obj font = gdi_create_font(&f);
        if (!font) return false;
        // The new font is selected before the old one is deleted, since a GDI font must not be
        // deleted while it is selected in a context.
        gdi_select_object(r.dc, font);
        if (r.text_font) gdi_delete_object(r.text_font);
        r.text_font = font;
        r.text_lf = lf;
    } else {
        // Selected again even when unchanged, because vexline_select_font may have put another
        // font into the context since the last text.
        gdi_select_object(r.dc, r.text_font);
    }
    return true;
}

// Text metrics of the font selected in the reference context, or values
// derived from the font height when they cannot be read.
FntMetrics text_metrics() {
    FntMetrics m{};
    if (!g_vex.ref.dc || !gdi_get_text_metrics(g_vex.ref.dc, &m)) {
        m = FntMetrics{};
        // INT32_MIN is caught first because its absolute value does not fit in 32 bits. A height
        // of -100 gives an ascent of 100 and a descent of 20, so vexline_apply_text arrives at a
        // character height of 80 logical units.
        const std::int32_t h = g_vex.ds.font.height == INT32_MIN ? INT32_MAX : std::abs(g_vex.ds.font.height);
        m.ascent = h;
        m.descent = static_cast<std::int32_t>(h * 0.2);
        m.ave_char_width = h;
        m.height = h;
    }
    return m;
}

struct Orientation {
    double base = 0, up = 0;  // angles in VDC (radians)
};

// Gives the directions of the base line and of the characters' up vector, combining the world
// transform's rotation with the font's own angles. With y down, no rotation and an escapement of
// 900, the base is 90 degrees and up is 180.
Orientation text_orientation(int graphics_mode) {
    const VexDrawingState& d = g_vex.ds;
    const bool down = vexline_logical_y_down() == 1;
    double theta = std::atan2(static_cast<double>(d.m12), static_cast<double>(d.m11));
    // A rotation that is positive with y down turns the other way with y up, so its sign is
    // reversed; the escapement's sign below follows the same test.
    if (down) theta = -theta;
    const double e = (d.font.escapement / 10) * kPi / 180.0;
    Orientation o;
    o.base = down ? theta + e : theta - e;
    // The font's separate character orientation counts in graphics mode 2 alone. In mode 1 the
    // characters stand square on the base line, whatever orientation the font states.
    const double up = graphics_mode == 2 ? (d.font.orientation / 10) * kPi / 180.0 + theta : o.base;
    o.up = up + kPi / 2;
    return o;
}

// Sets a solid interior without edges in a colour reference (glyph figures
// and opaque text backgrounds), writing only what changed.
void solid_fill_without_edges(cgmlib_context* c, std::uint32_t colour) {
    // Each cache field must be set together with the element it mirrors. A field that ran ahead of
    // the CGM would make a later handler leave out an element that is needed.
    VexCache& k = g_vex.cache;
    if (k.interior_style != 1) interior_style(c, 1);
    k.interior_style = 1;
    if (k.edge_visibility != 0) edge_visibility(c, 0);
    k.edge_visibility = 0;
    int rr, gg, bb;
    vexline_color_rgb(colour, &rr, &gg, &bb);
    // Packed with red in the low byte, the same layout as the text colour key in
    // vexline_apply_text.
    const std::uint32_t key = static_cast<std::uint32_t>(rr | (gg << 8) | (bb << 16));
    // The selection comes before the colour because in CGM the colour selection mode decides how
    // the colour elements after it are read.
    vexline_set_color_selection(c, 1);
    if (!k.has_fill_color || k.fill_color != key) fill_color_rgb(c, 0, rr, gg, bb);
    k.fill_color = key;
    k.has_fill_color = true;
}

// Writes one glyph's contours (device pixels, y up, from the glyph's origin)
// as a figure of POLYBEZIER elements at the pen point.
void glyph_polygons(double pen_x, double pen_y, const FntPath& path, int scale, cgmlib_context* c) {
    // Outlines made from a font ten times larger are brought back by the division. With a unit of
    // 1, a scale of 10 and the pen at 1000, an outline x of 125 lands at 1012.5 and is stored as
    // 1012.
    const double fx = static_cast<double>(g_vex.unit_x) / scale;
    const double fy = static_cast<double>(g_vex.unit_y) / scale;
    auto place = [&](const FntPoint& p, std::vector<std::int32_t>* out) {
        const double x = std::round(p.x), y = std::round(p.y);
        out->push_back(trunc32(pen_x + x * fx));
        out->push_back(trunc32(pen_y + y * fy));
    };
    std::vector<std::int32_t> pts;
    FntPoint start{0, 0}, last{0, 0};
    bool open = false;
    // All contours of the glyph go into one figure, so an inner contour cuts a hole. As separate
    // figures, the inside of a letter such as "o" would be filled.
    begin_figure(c);
    // Ends the current contour and writes it. If it does not return to its start, a straight edge
    // is added as a cubic with its control points at the thirds: from x 30 back to 0 they lie at
    // 20 and 10. The comparison is of rounded points, as place stores them.
    auto flush = [&]() {
        if (!open) return;
        if (std::round(last.x) != std::round(start.x) || std::round(last.y) != std::round(start.y)) {
            place(FntPoint{last.x + (start.x - last.x) / 3, last.y + (start.y - last.y) / 3}, &pts);
            place(FntPoint{last.x + 2 * (start.x - last.x) / 3, last.y + 2 * (start.y - last.y) / 3}, &pts);
            place(start, &pts);
        }
        const int n = static_cast<int>(pts.size() / 2);
        // A contour holds one start point and three more for each curve, so 4 points are one curve
        // and 13 are four. A lone move has a single point and is dropped. Indicator 2 makes the
        // curves continuous, each starting where the one before ended.
        if (n >= 4) {
            vexline_extend(n, pts.data());
            polybezier(c, 2, (n - 1) / 3, pts.data());
            new_region(c);
        }
        pts.clear();
        open = false;
    };
    // k runs through the points apart from the operations: a move or line takes one, a cubic
    // three, a close none. Each case must use up its points even when it draws nothing, or all
    // later points would shift.
    std::size_t k = 0;
    for (std::size_t i = 0; i < path.op_count; ++i) {
        switch (path.ops[i]) {
            case FNT_PATH_MOVE:
                flush();
                if (k >= path.point_count) break;
                start = last = path.points[k++];
                place(start, &pts);
                open = true;
                break;
            case FNT_PATH_LINE: {
                if (k >= path.point_count) break;
                const FntPoint p = path.points[k++];
                if (!open) break;
                // The figure is made of cubics throughout, so a line is written as one with its
                // control points at a third and two thirds of the way.
                place(FntPoint{last.x + (p.x - last.x) / 3, last.y + (p.y - last.y) / 3}, &pts);
                place(FntPoint{last.x + 2 * (p.x - last.x) / 3, last.y + 2 * (p.y - last.y) / 3}, &pts);
                place(p, &pts);
                last = p;
                break;
            }
            case FNT_PATH_CUBIC:
                if (k + 3 > path.point_count) {
                    // With fewer than three points left, the remainder is given up, so that no
                    // later operation reads it as something else.
                    k = path.point_count;
                    break;
                }
                if (open) {
                    for (int j = 0; j < 3; ++j) place(path.points[k + j], &pts);
                    last = path.points[k + 2];
                }
                k += 3;
                break;
            case FNT_PATH_CLOSE:
                flush();
                break;
        }
    }
    // The last contour may end without a close operation; it is written here.
    flush();
    end_figure(c);
}

// Draws the text as filled glyph outlines from the VDC point; 1 done, 0 when
// an outline cannot be had (nothing more is written then).
int glyph_text(double x, double y, const std::u16string& text, int graphics_mode, cgmlib_context* c) {
    VexReference& r = g_vex.ref;
    if (!r.dc) return 0;
    VexDrawingState& d = g_vex.ds;
    vexline_reference_sync(graphics_mode);
    // Small fonts are outlined ten times larger for finer points.
    EmfLogFont lf = d.font;
    // Device pixels for one logical unit of height, with a zero window extent taken as 1. A font
    // of height 20 at a factor of 1 comes to 20 pixels, below 50, so it is made at height 200 and
    // its outlines are divided by 10 again.
    double sy = std::fabs(static_cast<double>(d.vp_ext_y) / (d.win_ext_y ? d.win_ext_y : 1));
    if (graphics_mode == 2) sy *= std::hypot(static_cast<double>(d.m21), static_cast<double>(d.m22));
    int scale = 1;
    if (std::fabs(static_cast<double>(lf.height)) * sy < 50) {
        scale = 10;
        // Multiplied as a double and clamped, since ten times a large height could overflow 32
        // bits.
        lf.height = trunc32(static_cast<double>(lf.height) * 10);
        lf.width = trunc32(static_cast<double>(lf.width) * 10);
    }
    const FntLogFont f = fnt_font(lf);
    const gdi_obj font = gdi_create_font(&f);
    if (!font) return 0;
    const gdi_obj before = gdi_select_object(r.dc, font);
    FntPath path;
    fnt_path_init(&path);
    bool ok = true;
    bool started = false;
    double pen_x = x, pen_y = y;
    for (char16_t ch : text) {
        double ax = 0, ay = 0;
        if (!gdi_get_glyph_outline(r.dc, ch, &path, &ax, &ay)) {
            ok = false;
            break;
        }
        // The fill attributes wait for the first outline. If that one fails, nothing has been
        // written and the caller can turn to a text element instead.
        if (!started) {
            solid_fill_without_edges(c, d.text_color);
            started = true;
        }
        // A character without an outline, such as a space, writes no figure but still moves the
        // pen by its advance.
        if (path.op_count) glyph_polygons(pen_x, pen_y, path, scale, c);
        pen_x += ax * static_cast<double>(g_vex.unit_x) / scale;
        pen_y += ay * static_cast<double>(g_vex.unit_y) / scale;
    }
    fnt_path_free(&path);
    // The earlier font goes back into the context first, so that the temporary one is no longer
    // selected when it is deleted.
    gdi_select_object(r.dc, before);
    gdi_delete_object(font);
    return ok ? 1 : 0;
}

// Text inside a path bracket: the glyph outlines join the path as closed
// figures in logical units (flattened), as the platform adds them to a path.
int text_into_path(const EmfTextRecord& t, const std::u16string& text) {
    VexDrawingState& d = g_vex.ds;
    VexReference& r = g_vex.ref;
    if (!r.dc || text.empty()) return 1;
    // Too long a text is the one case that abandons the conversion here. Without a context or a
    // font, the text is left out of the path and the conversion goes on.
    if (text.size() > static_cast<std::size_t>(kMaxChars)) {
        g_vex.failure = "a text of more than 1,024 characters";
        return 0;
    }
    const int gm = t.graphics_mode == 2 ? 2 : 1;
    vexline_reference_sync(gm);
    const FntLogFont f = fnt_font(d.font);
    const gdi_obj font = gdi_create_font(&f);
    if (!font) return 1;
    const gdi_obj before = gdi_select_object(r.dc, font);
    // Logical to device pixels and back, with the drawing state's transform and mapping.
    const double wx = d.win_ext_x ? d.win_ext_x : 1, wy = d.win_ext_y ? d.win_ext_y : 1;
    const double vx = d.vp_ext_x ? d.vp_ext_x : 1, vy = d.vp_ext_y ? d.vp_ext_y : 1;
    const bool world = gm == 2;
    const double m11 = world ? d.m11 : 1, m12 = world ? d.m12 : 0, m21 = world ? d.m21 : 0,
                 m22 = world ? d.m22 : 1;
    const double tx = world ? d.dx : 0, ty = world ? d.dy : 0;
    const double det = m11 * m22 - m12 * m21;
    // The world transform comes first, then window to viewport; to_logical undoes the two in the
    // opposite order. With an identity transform, origins of 0, a window extent of 1000 and a
    // viewport extent of 500, a logical x of 200 becomes device 100.
    auto to_device = [&](double x, double y, double* ox, double* oy) {
        const double px = m11 * x + m21 * y + tx, py = m12 * x + m22 * y + ty;
        *ox = (px - d.win_org_x) * vx / wx + d.vp_org_x;
        *oy = (py - d.win_org_y) * vy / wy + d.vp_org_y;
    };
    auto to_logical = [&](double x, double y) {
        const double px = (x - d.vp_org_x) * wx / vx + d.win_org_x,
                     py = (y - d.vp_org_y) * wy / vy + d.win_org_y;
        const double ux = px - tx, uy = py - ty;
        // A singular transform has no inverse. In that case only its offset is taken off, which
        // avoids a division by zero.
        const double lx = det != 0 ? (m22 * ux - m21 * uy) / det : ux;
        const double ly = det != 0 ? (m11 * uy - m12 * ux) / det : uy;
        return EmfPoint{trunc32(std::round(lx)), trunc32(std::round(ly))};
    };
    // Bit 0 of the alignment is TA_UPDATECP: the text starts at the current position and the
    // record's reference point is ignored.
    const bool update_cp = (d.text_align & 1) != 0;
    double pen_x, pen_y;
    to_device(update_cp ? d.cur_x : t.reference.x, update_cp ? d.cur_y : t.reference.y, &pen_x, &pen_y);
    // The base line through the reference point (device pixels, y down).
    FntMetrics m{};
    gdi_select_object(r.dc, font);
    const bool have_metrics = gdi_get_text_metrics(r.dc, &m) != 0;
    const double e = d.font.escapement * kPi / 1800.0;
    // With an escapement of 0 this is (0, -1), as device y grows downwards.
    const double ux = -std::sin(e), uy = -std::cos(e);  // up on the device
    const double ky = std::fabs(vy / wy);
    // Alignment 0 puts the reference point at the top of the cell, so the base line lies one
    // ascent below it; 8 puts it at the bottom, one descent below the base line; 24 is the base
    // line itself and needs no move. An ascent of 80 at a vertical factor of 0.5 moves the pen
    // down 40 pixels.
    if (have_metrics && (d.text_align & 24) == 0) {
        pen_x -= ux * m.ascent * ky;
        pen_y -= uy * m.ascent * ky;
    } else if (have_metrics && (d.text_align & 24) == 8) {
        pen_x += ux * m.descent * ky;
        pen_y += uy * m.descent * ky;
    }
    // The advances: the spacing array's (logical, along the base line) when
    // the record has one, else the glyphs' own.
    const std::size_t per = (t.options & EMF_ETO_PDY) ? 2 : 1;
    const bool spaced = t.dx.size() >= per * text.size();
    const double kx = std::fabs(vx / wx);
    FntPath glyph, flat;
    fnt_path_init(&glyph);
    fnt_path_init(&flat);
    // Right (2) and centred (6) text needs its full run before the first glyph is placed. A run of
    // 120 pixels moves the start back by 120 or by 60.
    if ((d.text_align & 6) == 2 || (d.text_align & 6) == 6) {
        double run_x = 0, run_y = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            double ax = 0, ay = 0;
            if (spaced) {
                ax = t.dx[i * per] * kx * std::cos(e);
                ay = t.dx[i * per] * kx * std::sin(e);
            } else if (!gdi_get_glyph_outline(r.dc, text[i], &glyph, &ax, &ay)) {
                // Without a spacing array, the drawing loop below stops at this same character, so
                // the run covers just the glyphs that are drawn.
                break;
            }
            run_x += ax;
            run_y += ay;
        }
        const double part = (d.text_align & 6) == 6 ? 0.5 : 1.0;
        pen_x -= run_x * part;
        pen_y += run_y * part;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        double ax = 0, ay = 0;
        if (!gdi_get_glyph_outline(r.dc, ch, &glyph, &ax, &ay)) break;
        // The outline call above is still needed for the shape; the record's spacing replaces its
        // advance.
        if (spaced) {
            ax = t.dx[i * per] * kx * std::cos(e);
            ay = t.dx[i * per] * kx * std::sin(e);
        }
        // Flattened because the path stores plain vertices and has no place for curves.
        if (glyph.op_count && fnt_path_flatten(&glyph, 0.25, &flat) == FNT_OK) {
            std::size_t k = 0;
            std::vector<EmfPoint> figure;
            auto close = [&]() {
                // path and path_closed run in parallel, so both are extended together. A contour
                // of fewer than two points is dropped.
                if (figure.size() >= 2) {
                    d.path.push_back(figure);
                    d.path_closed.push_back(true);
                }
                figure.clear();
            };
            for (std::size_t i = 0; i < flat.op_count; ++i) {
                if (flat.ops[i] == FNT_PATH_CLOSE) {
                    close();
                    continue;
                }
                // A move also ends a contour that had no close operation; otherwise two contours
                // would be joined into one.
                if (flat.ops[i] == FNT_PATH_MOVE) close();
                if (k >= flat.point_count) break;
                const FntPoint p = flat.points[k++];
                // The glyph's y runs up and the pen's runs down, hence the subtraction; the
                // advance below is subtracted for the same reason.
                figure.push_back(to_logical(pen_x + p.x, pen_y - p.y));
            }
            close();
        }
        pen_x += ax;
        pen_y -= ay;
    }
    fnt_path_free(&glyph);
    fnt_path_free(&flat);
    gdi_select_object(r.dc, before);
    gdi_delete_object(font);
    return 1;
}

}  // namespace

// ---- the reference context ----

bool vexline_reference_open() {
    // Releases what an earlier opening left, so opening twice does not leak the context or its
    // fonts.
    vexline_reference_close();
    VexReference& r = g_vex.ref;
    // A missing or negative device size becomes 1, so the surface is never empty.
    const int w = std::max(1, g_vex.ds.device_pixels.cx), h = std::max(1, g_vex.ds.device_pixels.cy);
    const gdi_surface_desc desc{w, h, 96, 96, 0, 0};
    r.dc = gdi_create_recording_dc(&desc);
    if (!r.dc) return false;
    const FntLogFont system{};
    // A font made from an all-default description is kept selected as a resting place, so that
    // vexline_reference_close can take the converter's other fonts out of the context.
    r.stock_font = gdi_create_font(&system);
    if (r.stock_font) gdi_select_object(r.dc, r.stock_font);
    return true;
}

// The order matters: the stock font displaces any other, the context goes next, and the fonts are
// deleted once nothing holds them. The reset at the end clears the handles and the probe table, so
// a repeated call finds nothing to release.
void vexline_reference_close() {
    VexReference& r = g_vex.ref;
    if (r.dc) {
        if (r.stock_font) gdi_select_object(r.dc, r.stock_font);
        gdi_delete_dc(r.dc);
    }
    for (gdi_obj o : {r.selected, r.text_font, r.stock_font})
        if (o) gdi_delete_object(o);
    r = VexReference{};
}

void vexline_reference_sync(int graphics_mode) {
    gdi_dc* dc = g_vex.ref.dc;
    if (!dc) return;
    const VexDrawingState& d = g_vex.ds;
    // The mapping mode comes before the extents, because GDI ignores extents set under its fixed
    // modes. A zero extent is replaced by 1, as elsewhere in these handlers.
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, d.win_ext_x ? d.win_ext_x : 1, d.win_ext_y ? d.win_ext_y : 1, nullptr);
    gdi_set_viewport_ext(dc, d.vp_ext_x ? d.vp_ext_x : 1, d.vp_ext_y ? d.vp_ext_y : 1, nullptr);
    gdi_set_window_org(dc, d.win_org_x, d.win_org_y, nullptr);
    gdi_set_viewport_org(dc, d.vp_org_x, d.vp_org_y, nullptr);
    // GDI takes a world transform in advanced mode only, and goes back to compatible mode only
    // while the transform is the identity. So advanced mode and the identity are set first,
    // whichever mode is wanted in the end.
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    const gdi_xform identity{1, 0, 0, 1, 0, 0};
    gdi_set_world_transform(dc, &identity);
    if (graphics_mode == 2) {
        const gdi_xform x{d.m11, d.m12, d.m21, d.m22, d.dx, d.dy};
        gdi_set_world_transform(dc, &x);
    } else {
        gdi_set_graphics_mode(dc, GDI_GM_COMPATIBLE);
    }
}

// ---- fonts ----

int vexline_font_index(std::u16string* face) {
    std::u16string& s = *face;
    // The length is tested before anything is changed, so a name refused here keeps its case.
    if (s.empty() || s.size() > 64) return 0;
    for (char16_t& ch : s)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    static const struct {
        const char* word;
        int index;
    } keywords[] = {{"helvetica", 1},      {"times", 5},
                    {"courier", 9},        {"arial", 1},
                    {"symbol", 13},        {"pipmono", 14},
                    {"ocr", 15},           {"ms linedraw", 14},
                    {"ms sans serif", 14}, {"microsoft sans serif", 14},
                    {"tahoma", 1}};
    // The first keyword found anywhere in the name wins, in table order, so a name holding both
    // "times" and "symbol" is taken as Times.
    for (const auto& k : keywords)
        if (s.find(widen(k.word)) != std::u16string::npos) {
            // The families of four take their italic and bold faces from the
            // words added to the name.
            if (k.index != 1 && k.index != 5 && k.index != 9) return k.index;
            // Italic adds 1 and bold adds 2: "times new roman italic bold" gives 5 + 1 + 2 = 8 and
            // "courier bold" gives 11. The leading space means that the style must be a word
            // following the face name.
            const bool italic = s.find(u" italic") != std::u16string::npos;
            const bool bold = s.find(u" bold") != std::u16string::npos;
            return k.index + (italic ? 1 : 0) + (bold ? 2 : 0);
        }
    std::string name = narrow(s);
    if (name.rfind("nbs", 0) == 0)
        name.erase(0, 3);
    else if (name.rfind("hershey", 0) == 0)
        name.erase(0, 7);
    // Keeps letters and digits alone, so spaces, hyphens and underscores make no difference to the
    // match.
    auto reduce = [](const std::string& in) {
        std::string out;
        for (char ch : in) {
            const unsigned char u = static_cast<unsigned char>(ch);
            if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
                out.push_back(ch);
            else if (u >= 'A' && u <= 'Z')
                out.push_back(static_cast<char>(u - 'A' + 'a'));
        }
        return out;
    };
    name = reduce(name);
    // A name of no letters or digits would agree with every Hershey name.
    if (name.empty()) return -1;
    static const char* const hershey[16] = {
        "HersheySimplex_Roman",      "HersheyDuplex_Roman",       "HersheyComplex_Roman",
        "HersheyCartographic_Greek", "HersheyCartographic_Roman", "HersheyComplex_Cyrillic",
        "HersheyComplex_Greek",      "HersheyComplex_Italic",     "HersheyComplex_Script",
        "HersheyGothic_English",     "HersheyGothic_Italian",     "HersheyGothic_German",
        "HersheySimplex_Greek",      "HersheySimplex_Script",     "HersheyTriplex_Roman",
        "HersheyTriplex_Italic"};
    // Names agree when the shorter is the start of the longer, and the first in the list wins.
    // "Hershey Gothic German" reduces to "gothicgerman" and gives 16 + 11 = 27, while plain
    // "simplex" stops at the first entry and gives 16.
    for (int i = 0; i < 16; ++i) {
        const std::string h = reduce(std::string(hershey[i] + 7));
        const std::size_t n = std::min(h.size(), name.size());
        if (h.compare(0, n, name, 0, n) == 0) return 16 + i;
    }
    return -1;
}

// Stores the description and makes no font; that waits for vexline_select_font. A damaged record
// leaves the table as it was and the conversion goes on, while an index beyond the table abandons
// it.
int vexline_font_record(const EmfRecord& rec) {
    EmfFontRecord f;
    if (emf_get_font(rec, &f) != EMF_OK) {
        log_skip("damaged font");
        return 1;
    }
    if (f.index >= static_cast<std::uint32_t>(kVexObjects)) {
        g_vex.failure = "font object index 4,096 or above";
        return 0;
    }
    VexObject& o = g_vex.objects[f.index];
    // Emptying the entry first removes the pen, brush or pattern data of an object that held this
    // index before.
    o = VexObject{};
    o.type = EMF_EXTCREATEFONTINDIRECTW;
    o.font = f.font;
    return 1;
}

void vexline_select_font(const EmfLogFont& font) {
    VexDrawingState& d = g_vex.ds;
    VexReference& r = g_vex.ref;
    d.font = font;
    d.font.face_name[31] = 0;
    std::u16string face = face_of(d.font);
    // With an empty face name, the new height and style are kept, but the font index, the
    // reference font and the probe table stay those of the font before.
    if (face.empty()) return;
    // A face led by a digit (barcode fonts such as "3 of 9") is drawn as Arial.
    if (face[0] >= u'0' && face[0] <= u'9') {
        face = u"Arial";
        // Written back into the drawing state, so that the reference font and the glyph outlines
        // use Arial too.
        set_face(&d.font, face);
    }
    vexline_reference_sync(d.graphics_mode);
    const FntLogFont f = fnt_font(d.font);
    const gdi_obj made = gdi_create_font(&f);
    if (!made) {
        const std::string line = "Can not create font " + narrow(face);
        vexline_log(line.c_str());
    } else if (r.dc) {
        gdi_select_object(r.dc, made);
        if (r.selected) gdi_delete_object(r.selected);
        r.selected = made;
    } else {
        // Without a context there is nothing to hold the font, so it is released at once.
        gdi_delete_object(made);
    }

    const int bits = g_vex.opts.option_bits;
    if (bits & VEXLINE_OPT_OWN_FONT_NAMES) {
        // The weight goes before the slant: an italic Arial of weight 700 is listed as "Arial Bold
        // Italic".
        std::u16string name = face + widen(weight_word(d.font.weight));
        if (d.font.italic) name += u" Italic";
        d.font_index = vexline_add_font(name);
    } else {
        std::u16string copy = face;
        if (d.font_index < 13) {
            if (d.font.italic) copy += u" Italic";
            if (d.font.weight >= 700) copy += u" Bold";
        }
        int index = vexline_font_index(&copy);
        // An unusable name takes the first font. An unknown one becomes -1, which later selects
        // glyph outlines, if the option allows them, and otherwise the first font too.
        if (index == 0) index = 1;
        if (index == -1) index = (bits & VEXLINE_OPT_FONT_OUTLINES) ? -1 : 1;
        if (d.font.char_set >= 3 && d.font.char_set <= 127) {
            index = (bits & VEXLINE_OPT_FONT_OUTLINES) ? -1 : 1;
        } else if (contains_ci(face, "tahoma") && d.font.width != 0) {
            // Multiplied in 64 bits so a large width cannot overflow; 20 becomes 18. The reduced
            // width reaches the CGM through the expansion factor.
            d.font.width = static_cast<std::int32_t>(static_cast<std::int64_t>(d.font.width) * 9 / 10);
        }
        d.font_index = index;
    }

    // Cleared first, so a failure below cannot leave the previous font's table in use. The table
    // belongs to the font just selected and lets vexline_text_record turn glyph numbers back into
    // characters.
    r.probe_ok = false;
    char16_t chars[191];
    for (std::size_t i = 0; i < 191; ++i) chars[i] = probe_char(i);
    if (r.dc && made && gdi_get_glyph_indices(r.dc, chars, 191, r.probe.data()) == 191)
        r.probe_ok = true;
    else
        vexline_log("Can not GetGlyphIndices");
}

// ---- text attributes ----

int vexline_apply_text(cgmlib_context* c, int graphics_mode) {
    VexCache& k = g_vex.cache;
    const VexDrawingState& d = g_vex.ds;
    const VexCommentValues& cm = g_vex.comment;
    // An outline font that falls back to text is written in the first font.
    const int index = d.font_index >= 1 ? d.font_index : 1;
    if (k.font_index != index) font_index(c, index);
    k.font_index = index;
    character_spacing(c, static_cast<double>(cm.char_spacing));

    // The metrics are those of the font now in the reference context, so select_text_font must
    // have run before this call; vexline_text_record sees to that.
    const FntMetrics m = text_metrics();
    const double w = m.ave_char_width;
    const double dist = static_cast<double>(m.ascent) - m.descent;
    // A wanted width of 12 over a natural average of 10 gives 1.2. A ratio that rounds to 100
    // percent is written as exactly 1. One outside 0.1 to 10 leaves expansion at -1, and the
    // factor already in force stays.
    const double ratio = d.font.width != 0 && w != 0 ? d.font.width / w : 1.0;
    double expansion = -1;
    if (std::round(ratio * 100) == 100)
        expansion = 1.0;
    else if (ratio > 0.1 && ratio < 10)
        expansion = ratio;
    if (expansion > 0 && k.expansion != expansion) character_expansion_factor(c, expansion);
    if (expansion > 0) k.expansion = expansion;

    // A height set by a comment takes precedence. Otherwise it is ascent less descent: 80 and 20
    // give 60 logical units, which are then turned into VDC. A result below 1 is replaced by 200.
    const double h0 = cm.char_height != 0 ? cm.char_height : dist;
    double height = std::trunc(vdc_length(0, trunc32(h0)));
    if (height < 1) height = 200;
    if (k.char_height != height) character_height(c, height);
    k.char_height = height;

    const Orientation o = text_orientation(graphics_mode);
    // The direction vectors are written as integers scaled by 1000: upright horizontal text gives
    // up (0, 1000) and base (1000, 0).
    const int v[4] = {trunc32(std::cos(o.up) * 1000), trunc32(std::sin(o.up) * 1000),
                      trunc32(std::cos(o.base) * 1000), trunc32(std::sin(o.base) * 1000)};
    if (!k.has_orientation || std::memcmp(v, k.orientation, sizeof v) != 0)
        character_orientation(c, v[0], v[1], v[2], v[3]);
    std::memcpy(k.orientation, v, sizeof v);
    k.has_orientation = true;

    int r, g, b;
    vexline_color_rgb(d.text_color, &r, &g, &b);
    const std::uint32_t key = static_cast<std::uint32_t>(r | (g << 8) | (b << 16));
    vexline_set_color_selection(c, 1);
    if (!k.has_text_color || k.text_color != key) text_color_rgb(c, 0, r, g, b);
    k.text_color = key;
    k.has_text_color = true;
    // Background mode 2 is opaque: transparency goes off and the background colour becomes the
    // auxiliary colour. Otherwise the auxiliary colour is left alone, as it has no effect here.
    if (d.bk_mode == 2) {
        vexline_set_transparency(c, 0);
        vexline_set_aux(c, d.bk_color);
    } else {
        vexline_set_transparency(c, 1);
    }

    const int types[2] = {1, 3};
    // Both scores are written for every text, so a 0 ends an underline or strike-out left on by
    // the text before.
    const int on[2] = {d.font.underline ? 1 : 0, d.font.strike_out ? 1 : 0};
    text_score_type(c, 2, types, on);

    const std::uint32_t a = d.text_align;
    // Base line alignment (24) becomes 4, bottom (8) becomes 5 and top 1; centred (6) becomes 2,
    // right (2) becomes 3 and left 1. The horizontal test for 6 must precede a test of bit 2
    // alone, which 6 also contains.
    const int vertical = (a & 24) == 24 ? 4 : (a & 24) == 8 ? 5 : 1;
    const int horizontal = (a & 6) == 6 ? 2 : (a & 6) == 2 ? 3 : 1;
    if (a & 0x100) text_path(c, 0);
    text_alignment(c, horizontal, vertical, 0.0f, 0.0f);
    return 0;
}

// ---- text records ----

int vexline_text_record(const EmfRecord& rec) {
    cgmlib_context* c = g_vex.c;
    VexDrawingState& d = g_vex.ds;
    VexReference& r = g_vex.ref;
    EmfTextRecord t;
    const int st = rec.type == EMF_SMALLTEXTOUT ? emf_get_small_text(rec, &t) : emf_get_text(rec, &t);
    if (st != EMF_OK) {
        log_skip("damaged text");
        return 1;
    }
    if (rec.type == EMF_SMALLTEXTOUT) {
        // Keeps the opaque and glyph index bits. The tests below compare the options for equality,
        // so another bit left in would make them fail.
        t.options &= 0x12;
        t.dx.clear();
    }
    // Taken before the clip and the background, so text in a path bracket writes nothing to the
    // CGM here.
    if (d.in_path) return text_into_path(t, t.text);
    if (vexline_apply_clip(c) == 1) return 1;
    VexCache& k = g_vex.cache;
    // Done before the test for an empty text, because an opaque record without characters still
    // fills its rectangle.
    if (t.options == EMF_ETO_OPAQUE) {
        solid_fill_without_edges(c, d.bk_color);
        std::int32_t p[4] = {t.rect.left, t.rect.top, t.rect.right, t.rect.bottom};
        vexline_to_vdc(p, 2);
        rectangle(c, p[0], p[1], p[2], p[3]);
        vexline_extend(2, p);
    }
    const std::size_t count = t.text.size();
    if (count == 0) return 1;
    if (count > static_cast<std::size_t>(kMaxChars)) {
        g_vex.failure = "a text of more than 1,024 characters";
        return 0;
    }
    std::u16string text = t.text;
    const bool update_cp = (d.text_align & 1) != 0;
    std::int32_t at[2] = {update_cp ? d.cur_x : t.reference.x, update_cp ? d.cur_y : t.reference.y};
    vexline_to_vdc(at, 1);

    const int gm = t.graphics_mode == 2 ? 2 : 1;
    // The mapping is set first, since the metrics and widths read below are in logical units and
    // depend on it.
    vexline_reference_sync(gm);
    select_text_font();

    if (t.options == EMF_ETO_GLYPH_INDEX) {
        int replaced = 0;
        if (r.probe_ok)
            for (char16_t& ch : text)
                for (std::size_t i = 0; i < 191; ++i)
                    if (r.probe[i] != GDI_GLYPH_MISSING && r.probe[i] == ch) {
                        ch = probe_char(i);
                        ++replaced;
                        // Leaving at the first match matters: ch now holds a character code, and
                        // going on could take that code for another glyph number and replace it
                        // again.
                        break;
                    }
        if (replaced == 0) vexline_log("No glyphs converted");
    }

    // Copied before spaces are multiplied below. The outlines move by real glyph advances, so
    // added spaces would push the later characters along.
    const std::u16string glyph_chars = text;
    const FntMetrics m = text_metrics();

    // The advance total: the spacing array's, a value 0 taking the character's own width.
    std::vector<int> widths(count, 0);
    if (!r.dc || !gdi_get_char_widths(r.dc, text.data(), static_cast<int>(count), widths.data()))
        std::fill(widths.begin(), widths.end(), m.ave_char_width);
    const std::size_t per = (t.options & EMF_ETO_PDY) ? 2 : 1;
    std::vector<std::int64_t> spacing;
    double total = 0;
    // A single character has nothing to be spaced from, so it keeps total at 0 and is written
    // without a spacing box. Advances 10, 0, 12 over widths 9, 8, 11 give 10, 8, 12 and a total of
    // 30.
    if (t.dx.size() >= per * count && count >= 2) {
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t v = t.dx[i * per];
            if (v == 0) v = widths[i];
            spacing.push_back(v);
            total += static_cast<double>(v);
        }
    }
    double natural = 0;
    for (int w : widths) natural += w;

    const VexCommentValues& cm = g_vex.comment;
    const bool comment_box = cm.box_w != 0 && cm.box_h != 0;
    double box_w = 0, box_h = 0;
    if (comment_box) {
        box_w = vdc_length(0, cm.box_w);
        box_h = vdc_length(cm.box_h, 0);
    } else {
        if (!spacing.empty() && natural < total) {
            // Spaces wider than their own width become several spaces, in a
            // copy sized for the expansion and kept within the string limit.
            const std::size_t unit = (g_vex.opts.option_bits & VEXLINE_OPT_UTF16_TEXT) ? 2 : 1;
            // The limit is in bytes, so UTF-16 text may have 16,000 characters where 8-bit text
            // may have 32,000.
            const std::size_t limit = kMaxStringBytes / unit;
            std::u16string wide;
            wide.reserve(std::min<std::size_t>(limit, count * 4));
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t repeat = 1;
                // A space 5 wide that is spaced at 17 becomes 17 / 5 = 3 spaces. A surplus of one
                // unit is passed over as rounding.
                if (text[i] == u' ' && widths[i] > 0 && spacing[i] > widths[i] + 1)
                    repeat = static_cast<std::size_t>(spacing[i] / widths[i]);
                // One place is held back for each character still to come, so a very wide space
                // cannot push the end of the text out of the limit.
                const std::size_t room =
                    limit > wide.size() + (count - i - 1) ? limit - wide.size() - (count - i - 1) : 1;
                repeat = std::max<std::size_t>(1, std::min(repeat, room));
                wide.append(repeat, text[i]);
            }
            // From here on the positions in text no longer match widths and spacing, which still
            // follow the record's characters.
            text.swap(wide);
        }
        // Without a spacing array the box holds the text's own width.
        box_w = vdc_length(0, trunc32(total >= 1 ? total : natural));
        box_h = vdc_length(trunc32(m.height), 0);
    }

    // Must come before the text is written: besides setting the attributes, it leaves in the cache
    // the character height that the spacing box uses below.
    vexline_apply_text(c, gm);

    const int bits = g_vex.opts.option_bits;
    bool done = false;
    if ((bits & VEXLINE_OPT_ALL_OUTLINES) || d.font_index == -1) {
        const Orientation o = text_orientation(gm);
        double x = at[0], y = at[1];
        const std::uint32_t a = d.text_align;
        const double asc = vdc_length(0, m.ascent), desc = vdc_length(0, m.descent);
        // glyph_text starts at the left end of the base line and knows no alignment, so the
        // reference point is moved there first: along the up vector for top or bottom, then back
        // along the base line by half the run or all of it.
        if ((a & 24) == 0) {
            x -= std::cos(o.up) * asc;
            y -= std::sin(o.up) * asc;
        } else if ((a & 24) == 8) {
            x += std::cos(o.up) * desc;
            y += std::sin(o.up) * desc;
        }
        const double along = vdc_length(0, trunc32(natural));
        if ((a & 6) == 6) {
            x -= std::cos(o.base) * along / 2;
            y -= std::sin(o.base) * along / 2;
        } else if ((a & 6) == 2) {
            x -= std::cos(o.base) * along;
            y -= std::sin(o.base) * along;
        }
        if (d.bk_mode == 2) {
            // The background of the text's cells (the record's bounds would
            // also cover what the bounds leave for clipping).
            solid_fill_without_edges(c, d.bk_color);
            const double ux = std::cos(o.up), uy = std::sin(o.up), bx = std::cos(o.base),
                         by = std::sin(o.base);
            // The corners go round the cell area from the lower left: one descent below the base
            // line, one ascent above it, and as long as the text's own run. It is written before
            // the glyphs so that they lie on top.
            const std::int32_t p[8] = {trunc32(x - ux * desc),
                                       trunc32(y - uy * desc),
                                       trunc32(x - ux * desc + bx * along),
                                       trunc32(y - uy * desc + by * along),
                                       trunc32(x + ux * asc + bx * along),
                                       trunc32(y + uy * asc + by * along),
                                       trunc32(x + ux * asc),
                                       trunc32(y + uy * asc)};
            polygon(c, 4, p);
            vexline_extend(4, p);
        }
        // If an outline cannot be had, done stays false and the text is written as a text element
        // below.
        done = glyph_text(x, y, glyph_chars, gm, c) == 1;
        select_text_font();
    }
    if (!done) {
        const bool utf16 = (bits & VEXLINE_OPT_UTF16_TEXT) != 0;
        std::string bytes;
        if (!utf16)
            for (char16_t ch : text) {
                // 8-bit text keeps the low byte; the end of the file says how many changed.
                if (ch > 0xFF) ++g_vex.narrowed;
                bytes.push_back(static_cast<char>(ch & 0xFF));
            }
        // Borrows the buffer of text or bytes, so neither may change before the writer calls below
        // are done.
        const void* s = utf16 ? static_cast<const void*>(text.c_str()) : bytes.c_str();
        // A box from a comment or the option gives restricted text with the comment's type, or 3
        // if it has none. Without spacing, plain TEXT will do; the leading :: reaches the writer's
        // function, which the local string of the same name hides. With spacing, the box is as
        // wide as the advances' total, to hold the text to that length.
        if (comment_box || (bits & VEXLINE_OPT_RESTRICTED_TEXT)) {
            restricted_text_type(c, cm.box_type ? cm.box_type : 3);
            restricted_text(c, box_w, box_h, at[0], at[1], 1, s);
        } else if (total < 1) {
            ::text(c, at[0], at[1], 1, s);
        } else {
            restricted_text_type(c, 2);
            restricted_text(c, box_w, k.char_height, at[0], at[1], 1, s);
        }
        vexline_extend(1, at);
    }
    // Moves the current position to the end of the run, in logical units. A run of 100 without
    // escapement adds 100 to x; at 90 degrees with y down it takes 100 from y.
    if (update_cp) {
        const double run = total >= 1 ? total : natural;
        const double e = (d.font.escapement / 10) * kPi / 180.0;
        const double dy = vexline_logical_y_down() ? -std::sin(e) * run : std::sin(e) * run;
        d.cur_x = trunc32(d.cur_x + std::cos(e) * run);
        d.cur_y = trunc32(d.cur_y + dy);
    }
    // Bounds with left beyond right or top beyond bottom mark an empty box and are left out. The
    // others are in device units, hence their own conversion.
    if (t.bounds.left <= t.bounds.right && t.bounds.top <= t.bounds.bottom) {
        std::int32_t p[4] = {t.bounds.left, t.bounds.top, t.bounds.right, t.bounds.bottom};
        vexline_device_to_vdc(2, p);
        vexline_extend(2, p);
    }
    return 1;
}
