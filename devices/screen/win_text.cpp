// Text slots of the screen device: text_extent decides how a text is drawn
// (system fonts, or the TrueType and stroke-font fallbacks for skewed and
// vertical text) and measures it with the nominal font, a font of 100 device
// pixels made for the text's font and angles; text draws it line by line with
// a font scaled from the nominal one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_ttf.h"
#include "devices/screen/win_text.h"
#include "interpreter/manager/dara_man.h"
#include "platform/emf/emf_comment.h"
#include "platform/fonts/fnt_font.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Text state of the open device (one interpreter run at a time). A new open
// is recognised by a device block that has made no nominal font yet.
struct win_text_state {
    const win_state* owner;
    int mode;           // of the current text
    double up_angle;    // degrees, of the current nominal font
    double base_angle;  // degrees
    FntLogFont lf;      // the nominal font's description
    int wide;           // drawn with wide characters
    int ref_height;     // nominal metrics, logical units
    int cell_height;
    int descent;
    int ave_width;
    int advanced;  // escapement and orientation differ
    int restricted_pending;
    int restricted_last;  // restricted text type last written
    float box[18][2];     // the text extent box
    std::u16string name;  // the font name the nominal font was made for
};
win_text_state g_wt;

void sync(const win_state* s) {
    if (g_wt.owner == s && !(s->font == 0 && s->nominal_font_index == -1)) return;
    g_wt = win_text_state{};
    g_wt.owner = s;
    g_wt.mode = WIN_TEXT_UNDECIDED;
}

double angle_deg(const float v[2], double fallback) {
    if (v[0] == 0 && v[1] == 0) return fallback;
    double a = std::atan2(static_cast<double>(v[1]), static_cast<double>(v[0])) * 180.0 / kPi;
    if (a < 0) a += 360.0;
    if (a >= 360.0) a -= 360.0;
    return a;
}

void unit(const float v[2], double fx, double fy, double* x, double* y) {
    const double l = std::hypot(v[0], v[1]);
    if (l > 0) {
        *x = v[0] / l;
        *y = v[1] / l;
    } else {
        *x = fx;
        *y = fy;
    }
}

bool same_face(const char16_t* a, const char16_t* b) {
    auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (; *a && *b; ++a, ++b)
        if (low(*a) != low(*b)) return false;
    return *a == *b;
}

int string_length(const dara_text_record* tr) {
    if (!tr->string || tr->count <= 0) return 0;
    int n = 0;
    while (n < tr->count && tr->string[n]) n++;
    return n;
}

// The characters as the font draws them: wide text as it stands, other text
// as the low byte of each character read in the font's character set.
std::vector<char16_t> font_chars(const char16_t* text, int n) {
    std::vector<char16_t> out(text, text + n);
    if (!g_wt.wide) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        for (int i = 0; i < n; i++)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(text[i] & 0xFF);
        if (n > 0) fnt_map_bytes(g_wt.lf.char_set, bytes.data(), bytes.size(), out.data());
    }
    return out;
}

// Lines of a text: starts and lengths, split at CR (CR LF is one break).
struct line_span {
    int start;
    int length;
};
std::vector<line_span> split_lines(const char16_t* text, int n) {
    std::vector<line_span> lines;
    int start = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] != u'\r') continue;
        lines.push_back({start, i - start});
        if (i + 1 < n && text[i + 1] == u'\n') i++;
        start = i + 1;
    }
    lines.push_back({start, n - start});
    return lines;
}

// Widths of each line with the selected font (logical units).
std::vector<int> line_widths(win_state* s, const char16_t* text, const std::vector<line_span>& lines) {
    std::vector<int> widths;
    for (const line_span& l : lines) {
        gdi_size size{0, 0};
        if (l.length > 0) {
            const std::vector<char16_t> chars = font_chars(text + l.start, l.length);
            gdi_get_text_extent(s->target, chars.data(), l.length, nullptr, &size);
        }
        widths.push_back(size.cx);
    }
    return widths;
}

void fallback_metrics(int h) {
    g_wt.ref_height = static_cast<int>(0.65 * h);
    g_wt.cell_height = static_cast<int>(1.5 * h);
    g_wt.descent = static_cast<int>(0.1 * h);
    g_wt.ave_width = g_wt.cell_height;
}

// Makes and selects the nominal font for the text's font and angles, unless
// the current one was made for them.
void nominal_font(win_state* s, const dara_text_attr* rec, double a, double b) {
    const int index = win_font_index(rec);
    // The character set is part of the font: a new set makes a new font. So
    // is the name: the same index names another font after a FONT LIST.
    const int char_set_now = win_charset(rec->charset_type, rec->charset_designation);
    const int wide_now = rec->charset_type == 4;
    const char16_t* name = win_font_name(rec);
    const std::u16string_view name_now(name ? name : u"");
    if (s->font && index == s->nominal_font_index && a == g_wt.up_angle && b == g_wt.base_angle &&
        char_set_now == g_wt.lf.char_set && wide_now == g_wt.wide && name_now == g_wt.name)
        return;
    s->nominal_font_index = index;
    g_wt.name.assign(name_now);
    g_wt.up_angle = a;
    g_wt.base_angle = b;

    FntLogFont lf{};
    int weight = 0, italic = 0, char_set = FNT_DEFAULT_CHARSET;
    const int wide = win_font_face(rec, lf.face_name, &weight, &italic, &char_set);
    g_wt.wide = wide == 1;
    // 100 device pixels in logical units; never less than one unit.
    const double per_unit = s->sy != 0 ? std::fabs(static_cast<double>(s->sy)) : 1.0;
    const double h = std::min(std::trunc(100.0 / per_unit), 1e6);
    const int height = std::max(1, static_cast<int>(h));
    lf.height = -height;
    const int sign = s->flip ? 1 : -1;
    int orientation = static_cast<int>(std::lround(a)) - 90;
    if (orientation < 0) orientation += 360;
    lf.escapement = static_cast<int>(std::lround(b * 10)) * sign;
    lf.orientation = orientation * 10 * sign;
    lf.weight = weight;
    lf.italic = static_cast<std::uint8_t>(italic);
    lf.char_set = static_cast<std::uint8_t>(char_set);
    g_wt.advanced = lf.escapement / 10 != lf.orientation / 10 && s->nt_family;

    // The nominal font is selected only while it measures; the host's font
    // stays selected in between.
    gdi_obj font = gdi_create_font(&lf);
    gdi_obj previous = font ? gdi_select_object(s->target, font) : 0;
    if (s->font) gdi_delete_object(s->font);
    s->font = font;
    if (previous) {
        char16_t got[WIN_FACESIZE] = {};
        gdi_get_text_face(s->target, static_cast<int>(WIN_FACESIZE), got);
        if (!same_face(got, lf.face_name)) {
            std::memset(lf.face_name, 0, sizeof lf.face_name);
            std::memcpy(lf.face_name, u"Arial", 6 * sizeof(char16_t));
            gdi_select_object(s->target, previous);
            gdi_delete_object(s->font);
            font = gdi_create_font(&lf);
            previous = font ? gdi_select_object(s->target, font) : 0;
            s->font = font;
        }
    }
    g_wt.lf = lf;
    FntMetrics m{};
    const bool measured = previous && gdi_get_text_metrics(s->target, &m);
    if (previous) gdi_select_object(s->target, previous);
    if (measured) {
        if (m.typo_ascent > 0) {
            g_wt.ref_height = m.typo_ascent;
            g_wt.descent = std::abs(m.descent);
        } else {
            g_wt.ref_height = m.ascent - m.descent;
            g_wt.descent = m.descent;
        }
        g_wt.cell_height = m.height;
        g_wt.ave_width = m.ave_char_width;
    } else {
        fallback_metrics(height);
    }
    // The reference height divides every size below.
    if (g_wt.ref_height < 1) g_wt.ref_height = 1;
}

// Fills the extent box of the text with the nominal font.
void gdi_extent_box(win_state* s, const dara_text_attr* rec, const dara_text_record* tr) {
    const int n = string_length(tr);
    const std::vector<line_span> lines = split_lines(tr->string ? tr->string : u"", n);
    int prev_mode = 0;
    if (g_wt.advanced) prev_mode = gdi_set_graphics_mode(s->target, GDI_GM_ADVANCED);
    const gdi_obj previous = s->font ? gdi_select_object(s->target, s->font) : 0;
    const std::vector<int> widths =
        previous ? line_widths(s, tr->string, lines) : std::vector<int>(lines.size());
    if (previous) gdi_select_object(s->target, previous);
    if (g_wt.advanced && prev_mode) gdi_set_graphics_mode(s->target, prev_mode);
    const int widest = *std::max_element(widths.begin(), widths.end());
    const double sc = rec->height / g_wt.ref_height;
    const double w = (static_cast<double>(rec->expansion) + rec->spacing) * widest * sc;
    const double base = g_wt.descent * sc;
    const double rows[5] = {0, base, base + rec->height / 2.0, base + rec->height, g_wt.cell_height * sc};
    const double cols[3] = {0, w / 2, w};
    double ux, uy, bx, by;
    unit(rec->up, 0, 1, &ux, &uy);
    unit(rec->base, 1, 0, &bx, &by);
    for (int k = 0; k < 15; k++) {
        g_wt.box[k][0] = static_cast<float>(rows[k / 3] * ux + cols[k % 3] * bx);
        g_wt.box[k][1] = static_cast<float>(rows[k / 3] * uy + cols[k % 3] * by);
    }
    for (int k = 15; k < 18; k++) g_wt.box[k][0] = g_wt.box[k][1] = 0;
}

void write_comment(win_state* s, std::int32_t code, std::int32_t a, std::int32_t b, std::int32_t c,
                   int count) {
    const std::int32_t words[4] = {code, a, b, c};
    win_comment(s, words, count);
}

std::int32_t trunc32(double v) {
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// A whole number of device units within +-limit (below the int range's ends); 0 for a NaN (a
// text height of 0 against a font of reference height 0).
int within(double v, double limit) {
    return v == v ? static_cast<int>(std::clamp(v, -limit, limit)) : 0;
}

// What a metafile recording keeps beside the drawing: the character height
// and the restricted box of the text.
void metafile_comments(win_state* s, const dara_text_attr* rec, const dara_text_record* tr) {
    if (!win_is_metafile(s)) return;
    const int height = within(std::round(static_cast<double>(rec->height)), 2e9);
    if (height != s->last_char_height) {
        write_comment(s, EMF_COMMENT_CHAR_HEIGHT, height, 0, 0, 2);
        s->last_char_height = height;
    }
    if (tr->final_flag == 0) g_wt.restricted_pending = 1;
    if (!g_wt.restricted_pending && (rec->restricted_type != 0 || g_wt.restricted_last != 0)) {
        write_comment(s, EMF_COMMENT_RESTRICTED_TEXT, trunc32(tr->restricted_width),
                      trunc32(tr->restricted_height), rec->restricted_type < 0 ? 1 : rec->restricted_type, 4);
        g_wt.restricted_last = rec->restricted_type;
    }
    if (tr->final_flag != 0) g_wt.restricted_pending = 0;
}

bool active_score(const dara_text_scores* scores, int type) {
    if (!scores) return false;
    for (int i = 0; i < scores->count && i < 4; i++)
        if (scores->types[i] == type && scores->indicators[i] != 0) return true;
    return false;
}

// Draws the text with system fonts from the start point (device units, not
// flipped); true when the last drawing call succeeded.
bool gdi_draw(win_state* s, const dara_text_attr* rec, const dara_text_record* tr, int x, int y) {
    const int n = string_length(tr);
    const char16_t* text = tr->string;
    const std::vector<line_span> lines = split_lines(text ? text : u"", n);
    const double sc = rec->height / g_wt.ref_height;
    const double theta = (g_wt.up_angle + 180.0) * kPi / 180.0;
    const double step = g_wt.cell_height * sc;
    const int off_x = within(std::round(std::cos(theta) * step), 1e9);
    const int off_y = within(std::round(std::sin(theta) * step), 1e9);

    int prev_mode = 0;
    if (g_wt.advanced) prev_mode = gdi_set_graphics_mode(s->target, GDI_GM_ADVANCED);
    // Each line keeps the width it has with the nominal font, times the
    // expansion and spacing.
    const gdi_obj host_font = s->font ? gdi_select_object(s->target, s->font) : 0;
    const std::vector<int> nominal = host_font ? line_widths(s, text, lines) : std::vector<int>(lines.size());

    FntLogFont lf = g_wt.lf;
    lf.height = within(std::trunc(g_wt.cell_height * sc), 1e9);
    lf.width = std::max(0, within(std::trunc(sc * g_wt.ave_width * rec->expansion), 1e9));
    lf.underline = active_score(rec->scores, 1) ? 1 : 0;
    lf.strike_out = active_score(rec->scores, 3) ? 1 : 0;
    const gdi_obj font = gdi_create_font(&lf);
    const gdi_obj selected = font ? gdi_select_object(s->target, font) : 0;
    const gdi_obj previous = host_font ? host_font : selected;

    bool ok = font && selected;
    for (std::size_t li = 0; ok && li < lines.size(); li++) {
        const line_span& l = lines[li];
        metafile_comments(s, rec, tr);
        if (l.length > 0) {
            gdi_set_text_character_extra(s->target, 0);
            std::vector<char16_t> chars = font_chars(text + l.start, l.length);
            gdi_size measured{0, 0};
            gdi_get_text_extent(s->target, chars.data(), l.length, nullptr, &measured);
            std::vector<int> adv(static_cast<std::size_t>(l.length), 0);
            bool use_adv = gdi_get_char_widths(s->target, chars.data(), l.length, adv.data()) != 0;
            for (int w : adv) use_adv = use_adv && w != 0;
            if (use_adv) {
                const double wanted = (static_cast<double>(rec->expansion) + rec->spacing) * nominal[li] * sc;
                const double extra = (wanted - measured.cx) / l.length;
                double exact = 0;
                long long placed = 0;
                for (int& w : adv) {
                    exact += w + extra;
                    const long long to = std::llround(std::clamp(exact, -1e12, 1e12));
                    w = static_cast<int>(std::clamp<long long>(to - placed, INT32_MIN, INT32_MAX));
                    placed = to;
                }
            }
            std::vector<char> bytes;
            if (rec->path == 1 || rec->path == 2) {
                std::reverse(chars.begin(), chars.end());
                std::reverse(adv.begin(), adv.end());
            }
            const int* dx = use_adv ? adv.data() : nullptr;
            const int fy = win_flip_y(s, y);
            if (g_wt.wide) {
                ok = gdi_ext_text_out(s->target, x, fy, 0, nullptr, chars.data(), l.length, dx) != 0;
            } else {
                const char16_t* from = text + l.start;
                for (int i = 0; i < l.length; i++) bytes.push_back(static_cast<char>(from[i] & 0xFF));
                if (rec->path == 1 || rec->path == 2) std::reverse(bytes.begin(), bytes.end());
                ok = gdi_ext_text_out_a(s->target, x, fy, 0, nullptr, bytes.data(), l.length, dx) != 0;
            }
        }
        // An empty line still takes its place; the start saturates at the
        // ends of the int range.
        x = static_cast<int>(std::clamp<long long>(static_cast<long long>(x) + off_x, INT32_MIN, INT32_MAX));
        y = static_cast<int>(std::clamp<long long>(static_cast<long long>(y) + off_y, INT32_MIN, INT32_MAX));
    }

    if (g_wt.advanced && prev_mode) gdi_set_graphics_mode(s->target, prev_mode);
    if (previous) gdi_select_object(s->target, previous);
    if (font) gdi_delete_object(font);
    return ok;
}

// Draws a glyph's outline (em_ttf_outline_sink) onto a target of paths: the contours filled in the
// text's colour, in a sixteenth of a device unit (a world transform scales them back).
int fill_glyph_outline(void* context, const double* xy, const int* ends, int contours, std::uint32_t colour) {
    auto* s = static_cast<win_state*>(context);
    gdi_dc* dc = s->target;
    std::vector<gdi_point> points;
    std::vector<int> counts;
    int begin = 0;
    for (int c = 0; c < contours; ++c) {
        if (ends[c] - begin >= 3) {
            for (int i = begin; i < ends[c]; ++i) {
                const double y = s->flip ? static_cast<double>(s->height1) - xy[2 * i + 1] : xy[2 * i + 1];
                points.push_back(
                    gdi_point{static_cast<int>(std::lround(std::clamp(xy[2 * i] * 16, -1e9, 1e9))),
                              static_cast<int>(std::lround(std::clamp(y * 16, -1e9, 1e9)))});
            }
            counts.push_back(ends[c] - begin);
        }
        begin = ends[c];
    }
    if (counts.empty()) return 0;
    const int level = gdi_save_dc(dc);
    if (level <= 0) return DARA_ST_DEVICE_IO;
    gdi_xform world{1, 0, 0, 1, 0, 0};
    if (gdi_get_graphics_mode(dc) == GDI_GM_ADVANCED) gdi_get_world_transform(dc, &world);
    const gdi_xform sixteenth{world.m11 / 16, world.m12 / 16, world.m21 / 16,
                              world.m22 / 16, world.dx,       world.dy};
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    gdi_set_world_transform(dc, &sixteenth);
    const gdi_obj brush = gdi_create_solid_brush(win_color(colour));
    const gdi_obj pen = gdi_create_pen(GDI_PS_NULL, 0, 0);
    gdi_select_object(dc, brush);
    gdi_select_object(dc, pen);
    gdi_set_poly_fill_mode(dc, GDI_WINDING);
    const int drawn = gdi_poly_polygon(dc, points.data(), counts.data(), static_cast<int>(counts.size()));
    gdi_restore_dc(dc, level);
    gdi_delete_object(brush);
    gdi_delete_object(pen);
    return drawn ? 0 : DARA_ST_DEVICE_IO;
}

}  // namespace

int win_text_halign(const dara_text_attr* rec, int* row) {
    // Values outside the alignment table count as normal alignment.
    const int v = rec->valign >= 0 && rec->valign <= 6 ? rec->valign : 0;
    int h = rec->halign >= 0 && rec->halign <= 4 ? rec->halign : 0;
    if (row) {
        switch (v) {
            case 1:
                *row = 4;
                break;
            case 2:
                *row = 3;
                break;
            case 3:
                *row = 2;
                break;
            case 0:
            case 4:
                *row = 1;
                break;
            default:
                *row = -1;
                break;
        }
    }
    if (h == 0) h = rec->path == 0 ? 1 : rec->path == 1 ? 3 : 2;
    return h;
}

int win_current_text_mode(const win_state* s) {
    return g_wt.owner == s ? g_wt.mode : WIN_TEXT_UNDECIDED;
}

int win_text_extent(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_text_attr*>(argument);
    auto* tr = static_cast<dara_text_record*>(record);
    if (!s || !rec || !tr) return DARA_ST_REFUSED;
    sync(s);
    std::memset(g_wt.box, 0, sizeof g_wt.box);
    tr->extent_box = g_wt.box;
    g_wt.mode = s->text_mode;
    if (g_wt.mode == WIN_TEXT_GDI) {
        const double a = angle_deg(rec->up, 90), b = angle_deg(rec->base, 0);
        const double d = std::fabs(a - b);
        if (d < 89.5 || (d > 90.5 && d < 269.5) || d > 270.5) g_wt.mode = WIN_TEXT_TRUETYPE;
        if ((rec->path == 2 || rec->path == 3) && string_length(tr) > 1) g_wt.mode = WIN_TEXT_TRUETYPE;
        if (g_wt.mode == WIN_TEXT_GDI) {
            nominal_font(s, rec, a, b);
            gdi_extent_box(s, rec, tr);
            return 0;
        }
    }
    if (g_wt.mode == WIN_TEXT_TRUETYPE) {
        const int status = em_ttf_text_extent(device, argument, record);
        if (status != 0) g_wt.mode = WIN_TEXT_STROKE;
        return status;
    }
    return em_stroke_text_extent(device, argument, record);
}

int win_text(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_text_attr*>(argument);
    auto* tr = static_cast<dara_text_record*>(record);
    if (!s || !rec || !tr) return DARA_ST_REFUSED;
    // Measured again: the box and the mode are this text's even when other
    // pieces of a text were measured after it, or when it was never measured
    // (the page stamp).
    win_text_extent(device, argument, record);
    int mode = g_wt.mode;
    g_wt.mode = WIN_TEXT_UNDECIDED;

    if (mode == WIN_TEXT_GDI) win_set_text_attr(s, rec);
    // The start point: the position less the left point of the row that the
    // vertical alignment names.
    int row = -1;
    const int h = win_text_halign(rec, &row);
    double dx, dy;
    dara_vdc_to_device(tr->x, tr->y, &dx, &dy);
    if (row >= 0) {
        dx -= g_wt.box[3 * row][0];
        dy -= g_wt.box[3 * row][1];
    }
    const int x = dara_round(dx), y = dara_round(dy);
    if (win_has_hook(s)) {
        double px = x, py = y;
        if (h == 2 || h == 3) {
            px -= g_wt.box[h == 2 ? 1 : 2][0];
            py -= g_wt.box[h == 2 ? 1 : 2][1];
        }
        const int corners[4] = {0, 2, 14, 12};
        int pts[8];
        for (int i = 0; i < 4; i++) {
            const float* c = g_wt.box[corners[i]];
            pts[2 * i] = trunc32(px + (i ? c[0] : 0));
            pts[2 * i + 1] = trunc32(py + (i ? c[1] : 0));
        }
        win_report(s, 3, pts, 4);
    }
    if (mode == WIN_TEXT_GDI) {
        if (gdi_draw(s, rec, tr, x, y)) return 0;
        mode = WIN_TEXT_TRUETYPE;
    }

    // The fallbacks report no shapes of their own: the host has the text box.
    decltype(callBacks::geometryHook) hook = nullptr;
    if (s->callbacks) {
        hook = s->callbacks->geometryHook;
        s->callbacks->geometryHook = nullptr;
    }
    int status = -1;
    if (mode == WIN_TEXT_TRUETYPE) {
        // A page of paths keeps the glyphs as their outlines.
        const bool outlines = gdi_get_device_caps(s->target, GDI_CAP_TECHNOLOGY) == GDI_TECH_VECTOR;
        if (outlines) em_ttf_set_outline_sink(fill_glyph_outline, s);
        status = em_ttf_text(device, argument, record);
        if (outlines) em_ttf_set_outline_sink(nullptr, nullptr);
        if (status != 0) mode = WIN_TEXT_STROKE;
    }
    if (mode == WIN_TEXT_STROKE) status = em_stroke(device, argument, record);
    if (s->callbacks) s->callbacks->geometryHook = hook;
    return status;
}
