// TEXT, RESTRICTED TEXT and APPEND TEXT: each element becomes a text piece;
// pieces wait in the pending list until an element with its final flag set
// completes the text, and are then placed by their alignment (or fitted to
// the restricted box, or set along the compound text path) and handed to the
// device's text slot one by one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"
#include "interpreter/text/dara_text.h"

namespace {

// The string of a piece whose own string could not be allocated.
char16_t kNoMemory[] = u"EMEMSPAC";

struct text_state {
    dara_text_piece* first;
    dara_text_piece* last;
    double rbox_w;  // restricted box, VDC
    double rbox_h;
    int restricted;
    int reversal;
};
text_state g_text = {};

void free_piece(dara_text_piece* p) {
    if (!p) return;
    if (p->owns_string) DARA_FREE(p->rec.string);
    for (const char16_t*& name : p->held) DARA_FREE(name);
    DARA_FREE(p);
}

// Takes a reference on a name block of the attribute state for the piece;
// answers the name the piece may point at (null for a block that is damaged).
const char16_t* hold_name(dara_text_piece* p, int slot, const char16_t* name) {
    if (!name || Dara_refcount(name) < 1) return name;  // not a block of the allocator's
    if (!Dara_addref(const_cast<char16_t*>(name))) return nullptr;
    p->held[slot] = name;
    return name;
}

// The piece keeps the font name and character set designations it is made
// with until it is drawn, whatever later FONT LIST or CHARACTER SET LIST
// elements do to the lists they come from.
void hold_names(dara_text_piece* p) {
    dara_text_attr& a = p->attr;
    a.font_entry = hold_name(p, 0, a.font_entry);
    a.charset_designation = hold_name(p, 1, a.charset_designation);
    a.alt_charset_designation = hold_name(p, 2, a.alt_charset_designation);
}

void free_pending() {
    dara_text_piece* p = g_text.first;
    while (p) {
        dara_text_piece* next = p->next;
        free_piece(p);
        p = next;
    }
    g_text.first = g_text.last = nullptr;
}

// Removes the control characters of a 7-bit string and applies the shift
// state of SO and SI. The string is filtered in place; answers its length.
int filter_shifts(char16_t* s, int alt_set_flag) {
    char16_t* out = s;
    unsigned shift = 0;
    for (const char16_t* in = s; *in; ++in) {
        const char16_t ch = *in;
        if (ch >= 255) {
            *out++ = ch;
            continue;
        }
        const unsigned c = ch & 0x7Fu;
        if (c == 0 || (c >= 8 && c <= 13) || c >= 32) {
            *out++ = ch < 127 ? static_cast<char16_t>(ch | shift) : ch;
        } else if (c == 14) {
            if (alt_set_flag) shift = 0;
        } else if (c == 15) {
            if (!alt_set_flag) shift = 128;
        }
        // 1 to 7 and 16 to 31 are dropped
    }
    *out = 0;
    return static_cast<int>(out - s);
}

int length_of(const char16_t* s) {
    int n = 0;
    while (s[n]) n++;
    return n;
}

void reverse_string(char16_t* s, int n) {
    std::reverse(s, s + n);
}

// Reads the string of the element into the piece.
void read_string(dara_text_piece* p, dara_item** cursor) {
    long bytes = dara_sulen(*cursor);
    if (bytes < 0) bytes = 0;
    const long chars = dara_char_count(bytes, dara_ds.text_coding);
    char16_t* s = nullptr;
    if (chars < 0x7FFFFFF) s = static_cast<char16_t*>(DARA_ALOC(static_cast<std::size_t>(chars + 1) * 2));
    if (!s) {
        p->rec.string = kNoMemory;
        p->owns_string = 0;
    } else {
        s[0] = 0;
        // A string cut short by the end of the element keeps what was there.
        if (chars > 0) dara_d_s(cursor, s, static_cast<int>(chars), &dara_ds.text_coding);
        p->rec.string = s;
        p->owns_string = 1;
    }
}

bool same_attributes(const dara_text_attr& a, const dara_text_attr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Joins the last piece to the one before it when their attributes agree: the
// earlier piece's string grows by the new characters and the new piece goes.
void join_append(dara_text_piece* prev, dara_text_piece* p) {
    if (!prev || !same_attributes(prev->attr, p->attr)) return;
    const long n1 = length_of(prev->rec.string), n2 = length_of(p->rec.string);
    auto* joined = static_cast<char16_t*>(DARA_ALOC(static_cast<std::size_t>(n1 + n2 + 1) * 2));
    if (!joined) return;  // the pieces stay apart, drawn one after the other
    std::memcpy(joined, prev->rec.string, static_cast<std::size_t>(n1) * 2);
    std::memcpy(joined + n1, p->rec.string, static_cast<std::size_t>(n2) * 2);
    joined[n1 + n2] = 0;
    if (prev->owns_string) DARA_FREE(prev->rec.string);
    prev->rec.string = joined;
    prev->owns_string = 1;
    prev->rec.count = static_cast<int>(n1 + n2);
    prev->next = nullptr;
    g_text.last = prev;
    free_piece(p);
}

bool device_keeps_order() {
    const char* name = dara_cur_wdt ? dara_cur_wdt->name : nullptr;
    return name && (std::strcmp(name, "CSV") == 0 || std::strcmp(name, "EDT") == 0);
}

// Turns a text whose alignment points against its path into the opposite
// path; answers whether the characters are to be reversed.
bool reverse_for_alignment(dara_text_attr& a) {
    if (a.path == 2 && (a.valign == 1 || a.valign == 2)) {
        a.path = 3;
    } else if (a.path == 3 && (a.valign == 4 || a.valign == 5)) {
        a.path = 2;
    } else if (a.path == 1 && a.halign == 1) {
        a.path = 0;
    } else if (a.path == 0 && a.halign == 3) {
        a.path = 1;
    } else {
        return false;
    }
    return true;
}

dara_text_pt add(dara_text_pt a, const float b[2]) {
    return {a.x + b[0], a.y + b[1]};
}
dara_text_pt sub(dara_text_pt a, const float b[2]) {
    return {a.x - b[0], a.y - b[1]};
}
dara_text_pt sub(dara_text_pt a, dara_text_pt b) {
    return {a.x - b.x, a.y - b.y};
}
dara_text_pt add(dara_text_pt a, dara_text_pt b) {
    return {a.x + b.x, a.y + b.y};
}

void set_corner(double out[2], dara_text_pt p) {
    dara_vdc_to_device(p.x, p.y, &out[0], &out[1]);
}

// The four corners of a box meet the clip rectangle (touching counts).
bool overlaps_clip(dara_text_pt bl, dara_text_pt br, dara_text_pt tl, dara_text_pt tr) {
    const cgmState* st = dara_cur_state;
    if (!st) return true;
    const double cx1 = std::min(st->vdc_clip[0], st->vdc_clip[2]),
                 cx2 = std::max(st->vdc_clip[0], st->vdc_clip[2]);
    const double cy1 = std::min(st->vdc_clip[1], st->vdc_clip[3]),
                 cy2 = std::max(st->vdc_clip[1], st->vdc_clip[3]);
    const double x1 = std::min({bl.x, br.x, tl.x, tr.x}), x2 = std::max({bl.x, br.x, tl.x, tr.x});
    const double y1 = std::min({bl.y, br.y, tl.y, tr.y}), y2 = std::max({bl.y, br.y, tl.y, tr.y});
    return x2 >= cx1 && x1 <= cx2 && y2 >= cy1 && y1 <= cy2;
}

bool box_overlaps_clip(const dara_text_pt b[15]) {
    return overlaps_clip(b[0], b[2], b[12], b[14]);
}

void set_position(dara_text_record& r, dara_text_pt s) {
    r.x = static_cast<float>(s.x);
    r.y = static_cast<float>(s.y);
    const dara_point d = dara_vdc_to_point(s.x, s.y);
    r.device_x = d.x;
    r.device_y = d.y;
}

void set_start_end(dara_text_record& r, dara_text_pt start, dara_text_pt end) {
    r.start_x = static_cast<float>(start.x);
    r.start_y = static_cast<float>(start.y);
    r.end_x = static_cast<float>(end.x);
    r.end_y = static_cast<float>(end.y);
}

int draw_single(dara_text_piece* p, const dara_text_pt B[15]) {
    const float(*m)[2] = p->rec.measured;
    const int k = dara_text_piece_anchor(p->attr.path, p->attr.halign, p->attr.valign);
    const dara_text_pt origin = sub({p->rec.x, p->rec.y}, m[k]);
    set_start_end(p->rec, add(origin, m[3]), add(origin, m[5]));
    set_corner(p->rec.text_box[0], add(origin, m[0]));
    set_corner(p->rec.text_box[1], add(origin, m[2]));
    set_corner(p->rec.text_box[2], add(origin, m[14]));
    set_corner(p->rec.text_box[3], add(origin, m[12]));
    if (!box_overlaps_clip(B)) return 0;
    return dara_call_slot(DARA_SLOT_TEXT, &p->attr, &p->rec);
}

int draw_pieces(dara_text_piece* first, dara_text_pt B[15]) {
    if (g_text.restricted) {
        dara_restricted_fit(g_text.rbox_w, g_text.rbox_h, B, first);
        dara_text_box(B, first);
    }
    int k = 3;
    dara_text_anchor(first, &k);
    dara_text_pt s = B[k];
    int status = 0;
    for (dara_text_piece* p = first; p; p = p->next) {
        p->attr.halign = first->attr.halign;
        p->attr.valign = first->attr.valign;
        dara_text_record& r = p->rec;
        const float(*m)[2] = r.measured;
        set_position(r, s);
        const int path = p->attr.path;
        const dara_text_pt base = sub(s, B[k]);
        const dara_text_pt start = add(base, path == 1 ? B[5] : path == 3 ? B[12] : B[3]);
        set_start_end(r, start, add(sub(s, m[k]), m[5]));
        set_corner(r.text_box[0], B[0]);
        set_corner(r.text_box[1], B[2]);
        set_corner(r.text_box[2], B[14]);
        set_corner(r.text_box[3], B[12]);
        if (box_overlaps_clip(B)) status = dara_call_slot(DARA_SLOT_TEXT, &p->attr, &r);
        switch (path) {
            case 1:
                s = sub(s, m[2]);
                break;
            case 2:
                s = add(s, m[12]);
                break;
            case 3:
                s = sub(s, m[12]);
                break;
            default:
                s = add(s, m[2]);
                break;
        }
    }
    return status;
}

// Each character on its own, placed along the compound text path (mode 1),
// and turned to the path's direction (mode 2).
int draw_on_path(dara_text_piece* first, int mode) {
    int status = 0;
    double distance = 0;
    const cgmState* st = dara_cur_state;
    for (dara_text_piece* p = first; p; p = p->next) {
        dara_text_record& r = p->rec;
        char16_t* whole = r.string;
        const int count = r.count;
        const int restricted_type = p->attr.restricted_type;
        p->attr.restricted_type = 0;
        for (int i = 0; i < count && whole[i]; i++) {
            char16_t one[2] = {whole[i], 0};
            r.string = one;
            r.count = 1;
            double dx = 0, dy = 0, angle = 0;
            dara_path_point(distance, &dx, &dy, &angle);
            double x = dx, y = dy;
            if (st) {
                const double* inv = st->inverse;
                x = inv[0] * dx + inv[1] * dy + inv[2];
                y = inv[3] * dx + inv[4] * dy + inv[5];
            }
            if (mode == 2) {
                p->attr.up[0] = static_cast<float>(-32767 * std::sin(angle));
                p->attr.up[1] = static_cast<float>(32767 * std::cos(angle));
                p->attr.base[0] = static_cast<float>(32767 * std::cos(angle));
                p->attr.base[1] = static_cast<float>(32767 * std::sin(angle));
            }
            p->attr.halign = 0;
            p->attr.valign = 0;
            set_position(r, {x, y});
            set_start_end(r, {x, y}, {x, y});
            dara_text_measure(&p->attr, r.measured, &r);
            distance += (static_cast<double>(p->attr.spacing) + p->attr.expansion) * p->attr.height;
            const float(*m)[2] = r.measured;
            const dara_text_pt c = sub({x, y}, m[0]);
            if (overlaps_clip(c, add(c, m[2]), add(c, m[12]), add(c, m[14])))
                status = dara_call_slot(DARA_SLOT_TEXT, &p->attr, &r);
        }
        r.string = whole;
        r.count = count;
        p->attr.restricted_type = restricted_type;
    }
    return status;
}

int draw_pending(dara_text_pt B[15]) {
    dara_text_piece* first = g_text.first;
    const int mode = dara_ds.gtp_mode;
    if (mode == 1 || mode == 2) {
        double x = 0, y = 0, angle = 0;
        if (dara_path_point(0, &x, &y, &angle) == 0) return draw_on_path(first, mode);
    }
    if (!first->next && !g_text.restricted) return draw_single(first, B);
    return draw_pieces(first, B);
}

}  // namespace

int dara_text(DARaCtrl* ctrl, dara_item* item, int id, dara_primitive* rec) {
    (void)ctrl;
    (void)rec;
    if (id < 4 || id > 6) return DARA_ST_REFUSED;
    dara_item* cursor = item;
    const dara_ds_t ds = dara_ds;
    if (id == 5) {
        double delta[2];
        if (!dara_d_vdc(&cursor, delta, 2, ds)) return DARA_ST_REFUSED;
        g_text.rbox_w = delta[0];
        g_text.rbox_h = delta[1];
        if (delta[0] > 0 && delta[1] > 0 && dara_current_restricted_type() != 8) g_text.restricted = 1;
    }
    double point[2] = {0, 0};
    if (id != 6 && !dara_d_vdc(&cursor, point, 2, ds)) return DARA_ST_REFUSED;
    int final_flag = 0;
    if (!dara_d_e(&cursor, &final_flag, 1, 0)) return DARA_ST_REFUSED;

    if (id == 6 && !g_text.first) {
        // Nothing to continue: no text point and no piece to join.
        log_report(100, "APPEND TEXT without a text to continue is ignored\n");
        return 0;
    }

    auto* p = static_cast<dara_text_piece*>(DARA_ALOC(sizeof(dara_text_piece)));
    if (!p) return DARA_ST_NO_MEMORY;
    std::memset(p, 0, sizeof *p);
    dara_text_piece* prev = g_text.last;
    if (prev)
        prev->next = p;
    else
        g_text.first = p;
    g_text.last = p;

    read_string(p, &cursor);
    const dara_attr_state* a = dara_cur_attr;
    if (p->owns_string && a && a->char_coding_announcer == 0) filter_shifts(p->rec.string, a->alt_set_flag);
    p->rec.count = length_of(p->rec.string);
    if (id != 6) set_position(p->rec, {point[0], point[1]});

    dara_attr_text(&p->attr);
    hold_names(p);
    if (g_text.restricted) {
        p->attr.restricted_type = dara_current_restricted_type();
        double vx, vy;
        dara_vdc_vector(g_text.rbox_w, 0, &vx, &vy);
        p->rec.restricted_width = static_cast<float>(std::hypot(vx, vy));
        dara_vdc_vector(0, g_text.rbox_h, &vx, &vy);
        p->rec.restricted_height = static_cast<float>(std::hypot(vx, vy));
    }

    if (id == 6) {
        const dara_text_attr& f = g_text.first->attr;
        p->attr.h = f.h;
        p->attr.path = f.path;
        p->attr.halign = f.halign;
        p->attr.valign = f.valign;
        join_append(prev, p);
        p = g_text.last;  // the previous piece when the two were joined
    } else {
        g_text.reversal = 0;
        if (final_flag != 0 && !device_keeps_order() && reverse_for_alignment(p->attr)) g_text.reversal = 1;
        if (g_text.reversal && p->owns_string) reverse_string(p->rec.string, p->rec.count);
    }

    dara_text_measure(&p->attr, p->rec.measured, &p->rec);
    dara_text_pt B[15];
    dara_text_box(B, g_text.first);
    p->rec.final_flag = static_cast<std::int16_t>(final_flag);

    if (final_flag == 0) return 0;
    const int status = draw_pending(B);
    free_pending();
    g_text.restricted = 0;
    return status;
}

void dara_text_reset() {
    free_pending();
    g_text = {};
}

void dara_text_drop_pending(const char* where) {
    if (!g_text.first) return;
    int n = 0;
    for (const dara_text_piece* p = g_text.first; p; p = p->next) n++;
    if (where) log_report(100, "Incomplete text of %d piece(s) dropped at %s\n", n, where);
    free_pending();
    g_text.restricted = 0;
}

const dara_text_piece* dara_text_pending() {
    return g_text.first;
}
