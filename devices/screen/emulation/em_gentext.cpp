// Stroke-font text layout and glyph interpretation: one line of text laid
// out on the alignment grid, each glyph's stroke words turned into contours
// and the contours sent through the current slot table - as polylines for a
// stroke font, as polygon sets for an outline font.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_stroke.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"

namespace {

constexpr int kFigureMinimum = 2048;  // points, at the first contour end of a figure
constexpr int kBufferStep = 256;      // floats: the glyph point buffer grows 128 points at a time
// Each level halves the curve, so one curve yields at most 2^6 = 64 line pieces.
constexpr int kCurveDepth = 6;

// The state of one line of text, shared by the helpers below through the single instance g.
// em_gentext sets it anew for each line, so two lines cannot be in progress at once; the buffers
// and the measuring switch carry over.
struct em_text_state {
    double m[4];  // glyph units to device offsets: (m0 gx + m1 gy, m2 gx + m3 gy)
    double pen_x, pen_y;
    double expansion, spacing;
    void* device;
    int status;   // of the last slot call made for the line
    bool called;  // a slot call was made for the line
    int stroke_width;
    em_alias_row* font;
    int count, path, halign, valign;
    dara_text_attr* attr;
    bool stroke;
    bool measuring;
    // glyph point buffer: device offsets of the contour being collected
    float* buf;
    int buf_count;  // floats
    int buf_capacity;
    // Set when the buffer could not grow. Further points are refused and the contour is discarded
    // until output_figure clears the flag.
    bool buf_failed;
    // figure arrays of an outline font
    dara_point* fig;
    int* fig_flags;
    int fig_count;
    int fig_capacity;
    // Set when the figure arrays could not grow; the rest of the figure is skipped and nothing of
    // it is drawn.
    bool fig_dropped;
    // Five rows of three columns from bottom left to top right, as device offsets, then three
    // entries kept at zero. Index 3 * row + column picks a point.
    float grid[18][2];
    double advance_x, advance_y;
};

em_text_state g = {};

void matrix(double gx, double gy, double* x, double* y) {
    *x = g.m[0] * gx + g.m[1] * gy;
    *y = g.m[2] * gx + g.m[3] * gy;
}

// A missing slot is refused without setting called, so a line that reaches no slot and has no
// memory failure ends with status 0.
int call_slot(int slot, void* argument, void* record) {
    if (!dara_cur_slots || !dara_cur_slots[slot]) return DARA_ST_REFUSED;
    void* handle = dara_cur_state ? dara_cur_state->device_handle : g.device;
    g.called = true;
    return dara_cur_slots[slot](handle, argument, record);
}

// The limits are tested before the cast because converting NaN or a value out of range to int is
// undefined.
int trunc_int(double v) {
    if (!(v == v)) return 0;
    if (v >= INT_MAX) return INT_MAX;
    if (v <= INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Zero capacity makes the next contour of an outline font allocate again. The point count is left
// alone; output_figure resets it.
void free_figure() {
    DARA_FREE(g.fig);
    DARA_FREE(g.fig_flags);
    g.fig_capacity = 0;
}

// Sends the buffered points of a stroke font's contour as one polyline.
void stroke_contour() {
    // Two floats make a point, and a single point gives no line to draw.
    const int n = g.buf_count / 2;
    if (n < 2) return;
    auto* pts = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * static_cast<std::size_t>(n)));
    if (!pts) {
        g.status = DARA_ST_NO_MEMORY, g.called = true;
        return;
    }
    // The buffer holds offsets from the glyph origin, so the pen is added here, before rounding;
    // rounding the two apart could shift a point by a pixel.
    for (int i = 0; i < n; i++)
        pts[i] = {dara_round(g.buf[2 * i] + g.pen_x), dara_round(g.buf[2 * i + 1] + g.pen_y)};
    dara_line_attr l;
    dara_attr_line(&l);
    l.h = g.attr->h;
    l.width = g.stroke_width;
    l.type = 1;
    l.dash_count = 0;
    l.dashes = nullptr;
    l.colour = g.attr->colour;
    dara_primitive p = {};
    p.count = n;
    p.points = pts;
    g.status = call_slot(DARA_SLOT_POLYLINE, &l, &p);
    DARA_FREE(pts);
}

// Ends the contour being collected: a stroke font draws it at once, an
// outline font adds it to the figure arrays (grown when it needs room).
void end_contour() {
    // After a failed growth the buffer holds only part of the contour, so it is thrown away rather
    // than drawn cut short.
    if (g.buf_count == 0 || g.buf_failed) {
        g.buf_count = 0;
        return;
    }
    if (g.stroke) {
        stroke_contour();
        g.buf_count = 0;
        return;
    }
    const int n = g.buf_count / 2;
    g.buf_count = 0;
    if (g.fig_dropped) return;
    // Counted in 64 bits so that the sum cannot overflow, with one point to spare.
    const std::int64_t need = std::int64_t{g.fig_count} + n + 1;
    if (need > g.fig_capacity) {
        // A first contour of 10 points needs 11 but gets 2049, so small figures allocate once.
        // Beyond that the arrays grow to just what is needed.
        const std::int64_t room = std::max<std::int64_t>(need, kFigureMinimum + 1);
        if (room > INT_MAX / static_cast<std::int64_t>(sizeof(dara_point))) {
            g.fig_dropped = true;
            g.status = DARA_ST_NO_MEMORY, g.called = true;
            return;
        }
        const auto bytes = static_cast<std::size_t>(room);
        auto* pts = static_cast<dara_point*>(g.fig ? DARA_RALOC(g.fig, sizeof(dara_point) * bytes)
                                                   : DARA_ALOC(sizeof(dara_point) * bytes));
        if (!pts) {
            g.status = DARA_ST_NO_MEMORY, g.called = true;
            g.fig_dropped = true;
            free_figure();
            return;
        }
        // Stored before the flags are grown, so that if that fails free_figure releases the new
        // block and not the old pointer.
        g.fig = pts;
        auto* flags = static_cast<int*>(g.fig_flags ? DARA_RALOC(g.fig_flags, sizeof(int) * bytes)
                                                    : DARA_ALOC(sizeof(int) * bytes));
        if (!flags) {
            g.fig_dropped = true;
            free_figure();
            return;
        }
        g.fig_flags = flags;
        g.fig_capacity = static_cast<int>(room);
    }
    for (int i = 0; i < n; i++) {
        g.fig[g.fig_count + i] = {dara_round(g.buf[2 * i] + g.pen_x), dara_round(g.buf[2 * i + 1] + g.pen_y)};
        g.fig_flags[g.fig_count + i] = 0;
    }
    g.fig_count += n;
    // The 2 marks the last point of a contour and keeps it apart from the next one in the same
    // set. Here n is at least 1, because points are stored in pairs of floats and an empty buffer
    // returned above.
    g.fig_flags[g.fig_count - 1] = 2;
}

// Outputs the figure: an outline font's contours as one polygon set.
void output_figure() {
    // The open contour must be closed first, or its points would be missing from the set. For a
    // stroke font this call already does the drawing.
    end_contour();
    if (!g.stroke && g.fig_count > 0 && !g.fig_dropped && g.fig) {
        dara_fill_attr f;
        dara_attr_fill(&f);
        DARA_FREE(f.pattern_colours);
        f.h = g.attr->h;
        f.interior_style = 1;
        f.edge_visible = 1;
        f.fill_colour = g.attr->colour;
        f.edge_colour = g.attr->colour;
        f.pattern_width = f.pattern_height = 0;
        f.pattern_changed = nullptr;
        f.ref_x = f.ref_y = 0;
        f.pattern_size_w = f.pattern_size_h = 0;
        dara_primitive p = {};
        p.count = g.fig_count;
        p.points = g.fig;
        p.edge_flags = g.fig_flags;
        g.status = call_slot(DARA_SLOT_POLYGON_SETS, &f, &p);
    }
    // Counts and failure flags are reset along with the arrays, so running out of memory in one
    // figure does not stop the next.
    free_figure();
    g.buf_count = 0;
    g.buf_failed = false;
    g.fig_count = 0;
    g.fig_dropped = false;
}

// Works in hundredths of a device unit. A piece is emitted as a line once its ends are less than
// one unit apart in |dx| + |dy|, or the depth is used up: ends at (0, 0) and (60, 30) give 90, so
// no split. Only the end point is saved, as the start is already in the buffer.
void flatten(const double p[8], int depth) {
    const double dx = std::trunc(p[6] - p[0]), dy = std::trunc(p[7] - p[1]);
    if (depth == 0 || std::fabs(dx) + std::fabs(dy) < 100) {
        savexy(static_cast<float>(p[6] / 100), static_cast<float>(p[7] / 100));
        return;
    }
    double a[8], b[8];
    // Splits the curve at its middle by repeated averaging. Both halves share mid, and a must be
    // flattened before b to keep the points in drawing order.
    for (int k = 0; k < 2; k++) {
        const double p01 = (p[k] + p[2 + k]) / 2, p12 = (p[2 + k] + p[4 + k]) / 2,
                     p23 = (p[4 + k] + p[6 + k]) / 2;
        const double p012 = (p01 + p12) / 2, p123 = (p12 + p23) / 2, mid = (p012 + p123) / 2;
        a[k] = p[k], a[2 + k] = p01, a[4 + k] = p012, a[6 + k] = mid;
        b[k] = mid, b[2 + k] = p123, b[4 + k] = p23, b[6 + k] = p[6 + k];
    }
    flatten(a, depth - 1);
    flatten(b, depth - 1);
}

// The glyph of an 8-bit code: its first record, else the other case when
// the font has no letter of this case, else glyph 0.
int glyph_of(const em_font& f, unsigned char c) {
    // A negative lookup entry means that the font has no such glyph. The final 0 is returned even
    // for a font without glyphs, so callers must check glyph_count before using it.
    int i = f.lookup[c];
    if (i >= 0) return i;
    if (c >= 'a' && c <= 'z' && !f.has_lower) i = f.lookup[c - 'a' + 'A'];
    if (c >= 'A' && c <= 'Z' && !f.has_upper) i = f.lookup[c - 'A' + 'a'];
    return i >= 0 ? i : 0;
}

struct vec {
    double x, y;
};

// Applies no shift, so it is right for offsets but not for positions. Without a current state the
// offset comes back unchanged.
vec to_vdc(double x, double y) {
    const cgmState* st = dara_cur_state;
    if (!st) return {x, y};
    const double* inv = st->inverse;
    return {inv[0] * x + inv[1] * y, inv[3] * x + inv[4] * y};
}

// Lays the line out at P: the alignment grid, the line advance and P', the
// VDC position of the first glyph origin.
vec layout(const std::string& text, vec P) {
    const em_font& f = g.font->font;
    const double bl = f.bottom_line, cap = f.cap_height, top = f.top_line;
    const int n = static_cast<int>(text.size());
    double s, rows[5];
    if (g.path == 0) {
        s = 0;
        for (int i = 0; i < n; i++) {
            const double a =
                f.glyph_count ? f.glyphs[glyph_of(f, static_cast<unsigned char>(text[i]))].advance : 0;
            // Spacing goes between glyphs and not after the last: three advances of 10 with
            // spacing 0.2 give 12 + 12 + 10 = 34.
            s += i + 1 < n ? a * (1 + g.spacing) : a;
        }
        rows[0] = 0, rows[1] = -bl, rows[2] = cap * 0.5 - bl, rows[3] = cap - bl, rows[4] = top - bl;
    } else {
        s = f.cell_right - f.cell_left;
        const double p = f.pitch_top - f.pitch_bottom;
        // The height of a column: n pitches, n - 1 gaps and the part of the top glyph above its
        // pitch. Row 2 then lies midway between the half lines of the top and the bottom glyph.
        const double T = p * n + p * (n - 1) * g.spacing + (top - f.pitch_top);
        rows[0] = 0, rows[1] = -bl;
        rows[2] = ((T - (top - cap * 0.5)) + (cap * 0.5 - bl)) * 0.5;
        rows[3] = T - (top - cap), rows[4] = T;
    }
    const double cols[3] = {0, s * 0.5, s};
    vec v[15];
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 3; c++) {
            double x, y;
            matrix(cols[c], rows[r], &x, &y);
            g.grid[3 * r + c][0] = static_cast<float>(x);
            g.grid[3 * r + c][1] = static_cast<float>(y);
            v[3 * r + c] = to_vdc(x, y);
        }
    for (int k = 15; k < 18; k++) g.grid[k][0] = g.grid[k][1] = 0;
    static const int kRow[7] = {1, 4, 3, 2, 1, 0, 0};  // by vertical alignment (normal already resolved)
    static const int kCol[5] = {0, 0, 1, 2, 2};        // by horizontal alignment
    const int row = kRow[g.valign], col = kCol[g.halign];
    vec ref = v[3 * row + col];
    const vec top_right = v[14];
    // Continuous alignment takes a fraction of the top right offset and replaces one coordinate of
    // the reference point; the table entries for these cases just keep the index in range.
    if (g.halign == 4) ref.x = g.attr->cont_halign * top_right.x;
    if (g.valign == 6) ref.y = g.attr->cont_valign * top_right.y;
    // Along a row the pen starts at the left of the base line; in a column it starts at the
    // centre, where em_gentext keeps it.
    const vec start = g.path == 0 ? v[3] : v[4];
    // The offset from the bottom left to the top left corner, that is, the height of the laid-out
    // text in VDC.
    g.advance_x = v[12].x - v[0].x;
    g.advance_y = v[12].y - v[0].y;
    // Shifts the layout so that its reference point falls on P.
    return {P.x + start.x - ref.x, P.y + start.y - ref.y};
}

// True only when both corners lie beyond the same side of the clip box, so a box that merely
// crosses a side still counts as visible.
bool outside_clip(double x0, double y0, double x1, double y1) {
    const cgmState* st = dara_cur_state;
    if (!st) return false;
    const int* c = st->clip_box;
    return (x0 < c[0] && x1 < c[0]) || (x0 > c[2] && x1 > c[2]) || (y0 < c[1] && y1 < c[1]) ||
           (y0 > c[3] && y1 > c[3]);
}

void fill_box() {
    // Goes round the outline of the grid: bottom left, bottom right, top right, top left.
    static const int kCorners[4] = {0, 2, 14, 12};
    dara_point pts[4];
    for (int i = 0; i < 4; i++) {
        const float* q = g.grid[kCorners[i]];
        pts[i] = {trunc_int(g.pen_x + q[0] - g.grid[3][0]), trunc_int(g.pen_y + q[1] - g.grid[3][1])};
    }
    dara_fill_attr f;
    std::memset(&f, 0, sizeof f);
    f.h = g.attr->h;
    f.interior_style = 1;
    f.fill_colour = g.attr->aux_colour;
    f.edge_visible = 0;
    dara_primitive p = {};
    p.count = 4;
    p.points = pts;
    g.status = call_slot(DARA_SLOT_FILL_AREA, &f, &p);
}

}  // namespace

// The buffers are freed before the state is overwritten, since the assignment would lose their
// pointers.
int em_gentext_init() {
    em_gentext_free_buffer();
    free_figure();
    g = em_text_state{};
    g.m[0] = g.m[3] = 1;
    g.expansion = 1;
    g.spacing = 0;
    g.stroke_width = 100;
    return 0;
}

void em_gentext_free_buffer() {
    DARA_FREE(g.buf);
    g.buf_count = g.buf_capacity = 0;
    g.buf_failed = false;
}

// While on, em_gentext stops after the layout and draws nothing; the grid and the line advance can
// then be read. It stays on until switched off or until em_gentext_init.
void em_gentext_set_measuring(bool on) {
    g.measuring = on;
}

// Returns the live array, which the next layout overwrites, so a caller that needs the values for
// longer must copy them.
float (*em_gentext_grid())[2] {
    return g.grid;
}

// Given in VDC, unlike the grid, which holds device offsets; both belong to the last line laid
// out.
void em_gentext_line_advance(double* x, double* y) {
    *x = g.advance_x;
    *y = g.advance_y;
}

// Adds a device offset to the current contour and returns 1 when it could not be stored. Capacity
// is kept between contours, so later glyphs seldom allocate.
int savexy(float x, float y) {
    if (g.buf_failed) return 1;
    if (g.buf_count + 2 > g.buf_capacity) {
        const int capacity = g.buf_capacity + kBufferStep;
        const auto bytes = sizeof(float) * static_cast<std::size_t>(capacity);
        auto* grown = static_cast<float*>(g.buf ? DARA_RALOC(g.buf, bytes) : DARA_ALOC(bytes));
        if (!grown) {
            log_report(100, g.buf ? "savexy: realloc failed\n" : "savexy: alloc failed\n");
            g.buf_failed = true;
            return 1;
        }
        g.buf = grown;
        g.buf_capacity = capacity;
    }
    g.buf[g.buf_count++] = x;
    g.buf[g.buf_count++] = y;
    return 0;
}

// Walks the stroke words of one glyph, each an operation followed by its operands. A bad index or
// a font without words draws nothing and returns 0; an unknown operation returns 1 after what was
// collected has been drawn.
int genLetter(int index) {
    if (!g.font) return 0;
    const em_font& f = g.font->font;
    if (index < 0 || index >= f.glyph_count || !f.words) return 0;
    int w = f.glyphs[index].first_word;
    // A glyph has no length of its own and ends where the next record begins, so the records must
    // be in the order of their words.
    const int end = index + 1 < f.glyph_count ? f.glyphs[index + 1].first_word : f.word_count;
    double cx = 0, cy = 0;  // current point, device offsets
    while (w < end) {
        const int op = f.words[w++];
        const int operands = op == EM_OP_CURVE                                          ? 6
                             : op == EM_OP_MOVE || op == EM_OP_LINE || op == EM_OP_DRAW ? 2
                                                                                        : -1;
        if (operands < 0) {
            log_report(100, "genLetter: error for letter = %d\n", f.glyphs[index].code);
            output_figure();
            return 1;
        }
        if (end - w < operands) break;  // a glyph cut short ends there
        const short* o = f.words + w;
        w += operands;
        double x, y;
        if (op == EM_OP_CURVE) {
            double p[8];
            p[0] = cx * 100, p[1] = cy * 100;
            // The start point is the current point; the three operand pairs are glyph coordinates,
            // not steps from it. The last pair stays in x and y and becomes the new current point.
            for (int k = 0; k < 3; k++) {
                matrix(o[2 * k], o[2 * k + 1], &x, &y);
                p[2 + 2 * k] = x * 100, p[3 + 2 * k] = y * 100;
            }
            flatten(p, kCurveDepth);
            cx = x, cy = y;
            continue;
        }
        matrix(o[0], o[1], &x, &y);
        // A move begins a new figure, a line operation begins a new contour of the same figure,
        // and a draw extends the contour. The old part is closed before the point is saved,
        // because the point belongs to the new one.
        if (op == EM_OP_MOVE) output_figure();
        if (op == EM_OP_LINE) end_contour();
        savexy(static_cast<float>(x), static_cast<float>(y));
        cx = x, cy = y;
    }
    output_figure();
    return 0;
}

// Sets the line's state, builds the matrix, lays the text out and then draws glyph by glyph. The
// result is the status of the last slot call or memory failure, or 0 when there was neither.
int em_gentext(dara_text_attr* attr, dara_text_record* rec, int stroke_width, em_alias_row* row,
               void* device) {
    if (!attr || !rec || !row) return DARA_ST_REFUSED;
    g.attr = attr;
    g.font = row;
    g.device = device;
    g.status = 0;
    g.called = false;
    const em_font& f = row->font;
    int n = rec->string ? std::max(rec->count, 0) : 0;
    g.expansion = attr->expansion;
    g.spacing = attr->spacing;
    g.path = attr->path >= 0 && attr->path <= 3 ? attr->path : 0;
    g.halign = attr->halign >= 0 && attr->halign <= 4 ? attr->halign : 0;
    g.valign = attr->valign >= 0 && attr->valign <= 6 ? attr->valign : 0;
    // Normal alignment depends on the path, so it is resolved before paths 1 and 3 are rewritten
    // below: path 1 gets 3, path 0 gets 1 and the two column paths get 2.
    if (g.halign == 0) g.halign = g.path == 0 ? 1 : g.path == 1 ? 3 : 2;
    if (g.valign == 0) g.valign = g.path == 3 ? 1 : 4;
    std::string text;
    text.reserve(static_cast<std::size_t>(n));
    // The text ends at a zero code even when the count is larger, and codes above 255 become a
    // question mark because the glyph lookup takes 8 bits.
    for (int i = 0; i < n && rec->string[i]; i++)
        text.push_back(rec->string[i] > 255 ? '?' : static_cast<char>(rec->string[i]));
    // Reversing the text leaves layout and the drawing loop with two directions: "ABC" on path 1
    // is drawn as "CBA" on path 0.
    if (g.path == 1 || g.path == 3) {
        std::reverse(text.begin(), text.end());
        g.path = g.path == 1 ? 0 : 2;
    }
    n = static_cast<int>(text.size());
    g.count = n;
    g.stroke = (f.flags & EM_FNT_STROKE_FLAG) != 0;

    double ux = attr->up[0], uy = attr->up[1], bx = attr->base[0], by = attr->base[1];
    const double ul = std::hypot(ux, uy), bl = std::hypot(bx, by);
    // A zero or infinite vector cannot be scaled to length 1, so the upright default takes its
    // place.
    if (ul > 0 && std::isfinite(ul)) {
        ux /= ul, uy /= ul;
    } else {
        ux = 0, uy = 1;
    }
    if (bl > 0 && std::isfinite(bl)) {
        bx /= bl, by /= bl;
    } else {
        bx = 1, by = 0;
    }
    // A font without a cap height is scaled by its cell height.
    double cap = f.cap_height > 0 ? f.cap_height : f.top_line - f.bottom_line;
    if (cap <= 0) cap = 1;
    const double h = std::isfinite(attr->height) ? attr->height : 0;
    const double sx = h * g.expansion / cap, sy = h / cap;
    // The columns are the base vector scaled for width and the up vector scaled for height. With
    // height 14, cap height 700 and expansion 1, both scales are 0.02, so 350 glyph units become
    // 7.
    g.m[0] = sx * bx, g.m[1] = sy * ux, g.m[2] = sx * by, g.m[3] = sy * uy;

    g.pen_x = g.pen_y = 0;
    const vec start = layout(text, {rec->x, rec->y});
    // Measuring leaves once the grid and the advance are filled in, before any slot is called.
    if (g.measuring) return 0;
    dara_vdc_to_device(start.x, start.y, &g.pen_x, &g.pen_y);
    g.stroke_width = stroke_width;
    // The background goes first so that the glyphs are drawn over it.
    if (attr->h.transparency == 0) fill_box();
    // Placed after the box, so an empty font still shows its background, and before the loop,
    // which would index an empty glyph table.
    if (f.glyph_count == 0) return g.called ? g.status : 0;
    const double dp = (1 + g.spacing) * (f.pitch_top - f.pitch_bottom);
    for (int i = 0; i < n; i++) {
        const int gi = glyph_of(f, static_cast<unsigned char>(text[i]));
        const double a = f.glyphs[gi].advance;
        double x0 = g.pen_x, y0 = g.pen_y;
        if (g.path == 2) {
            // Each glyph centred on the column; the pen stays on it.
            double hx, hy;
            matrix(a * 0.5, 0, &hx, &hy);
            x0 -= hx, y0 -= hy;
        }
        const double da = a * (1 + g.spacing);
        double ex, ey;
        matrix(da, dp, &ex, &ey);
        // The contour code adds g.pen to each point, so the pen is moved to the glyph's origin
        // while it is drawn. The step is then taken from the saved position, and a clipped glyph
        // still moves the pen on.
        const double save_x = g.pen_x, save_y = g.pen_y;
        if (!outside_clip(x0, y0, x0 + ex, y0 + ey)) {
            g.pen_x = x0, g.pen_y = y0;
            genLetter(gi);
        }
        double mx, my;
        // A column advances along the up vector by the same step for each glyph, from the bottom
        // upwards, which is why path 3 was reversed. A row advances by the glyph's own width plus
        // spacing.
        if (g.path == 2) {
            matrix(0, dp, &mx, &my);
        } else {
            matrix(da, 0, &mx, &my);
        }
        g.pen_x = save_x + mx;
        g.pen_y = save_y + my;
    }
    return g.called ? g.status : 0;
}
