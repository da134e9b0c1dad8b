// Attribute selection of the screen device: line and edge pens, brushes with
// their pattern bitmaps, mix mode, background and text attributes. Every
// object is cached and made again only when one of its inputs changes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dara_mem.h"
#include "devices/screen/win_state.h"
#include "devices/screen/win_text.h"
#include "interpreter/manager/dara_state.h"
#include "platform/emf/emf_comment.h"

namespace {

// Dash patterns (on, off, ...) of the built-in line types 2 to 13, in line widths.
struct TypePattern {
    int count;
    std::uint32_t lengths[6];
};
const TypePattern kTypePatterns[14] = {
    {0, {}},                   // 0
    {0, {}},                   // 1 solid
    {2, {4, 4}},               // 2
    {2, {1, 4}},               // 3
    {4, {4, 4, 1, 4}},         // 4
    {6, {4, 4, 1, 4, 1, 4}},   // 5
    {0, {}},                   // 6 (no pattern: drawn solid)
    {0, {}},                   // 7
    {0, {}},                   // 8
    {2, {8, 8}},               // 9
    {4, {8, 4, 4, 4}},         // 10
    {4, {16, 4, 4, 4}},        // 11
    {2, {8, 4}},               // 12
    {6, {20, 4, 4, 4, 4, 4}},  // 13
};

const int kCosmeticStyles[6] = {0, GDI_PS_SOLID, GDI_PS_DASH, GDI_PS_DOT, GDI_PS_DASHDOT, GDI_PS_DASHDOTDOT};

int gdi_cap(int cap) {
    switch (cap) {
        case 3:
            return GDI_CAP_ROUND;
        case 4:
            return GDI_CAP_SQUARE;
        case 5:
            return GDI_CAP_TRIANGLE;
        default:
            return GDI_CAP_FLAT;
    }
}

int gdi_join(int join) {
    switch (join) {
        case 2:
            return GDI_JOIN_MITER;
        case 3:
            return GDI_JOIN_ROUND;
        default:
            return GDI_JOIN_BEVEL;
    }
}

int device_width(int hundredths) {
    const std::int64_t w = (static_cast<std::int64_t>(hundredths) + 50) / 100;
    return static_cast<int>(std::clamp<std::int64_t>(w, 1, INT32_MAX / 32));
}

// User dash lengths scaled into device units, each at least 1; the count.
int scale_dashes(const int* dashes, int count, float scale, std::uint32_t* out) {
    if (!dashes || count <= 0) return 0;
    count = std::min(count, WIN_MAX_DASHES);
    for (int i = 0; i < count; i++) {
        double v = std::trunc(static_cast<double>(dashes[i]) * scale);
        if (!(v >= 1)) v = 1;
        if (v > 1e9) v = 1e9;
        out[i] = static_cast<std::uint32_t>(v);
    }
    return count;
}

struct PenSpec {
    int type;
    int width;
    int cap;
    int join;
    int dash_count;
    const std::uint32_t* dashes;
    gdi_color color;
};

gdi_obj make_pen(const PenSpec& p) {
    gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, gdi_cap(p.cap), gdi_join(p.join),
                   p.width,           p.color,      nullptr,        0};
    std::uint32_t lengths[6];
    if (p.dash_count > 0) {
        d.style = GDI_PS_USERSTYLE;
        d.dashes = p.dashes;
        d.dash_count = p.dash_count;
    } else if (p.type >= 1 && p.type <= 5 && p.cap == 1 && p.join == 1 && p.width == 1) {
        d.kind = GDI_PEN_COSMETIC;
        d.style = kCosmeticStyles[p.type];
        d.cap = GDI_CAP_ROUND;
        d.join = GDI_JOIN_ROUND;
    } else if (p.type >= 2 && p.type <= 13 && kTypePatterns[p.type].count > 0) {
        const TypePattern& t = kTypePatterns[p.type];
        for (int i = 0; i < t.count; i++)
            lengths[i] = t.lengths[i] * static_cast<std::uint32_t>(p.width > 1 ? p.width : 1);
        d.style = GDI_PS_USERSTYLE;
        d.dashes = lengths;
        d.dash_count = t.count;
    }
    return gdi_ext_create_pen(&d);
}

bool select_pen(win_state* s, gdi_obj pen, int which) {
    if (!gdi_select_object(s->target, pen)) return false;
    s->selected_pen = which;
    return true;
}

// ---- pattern bitmaps ----

std::uint64_t hash_cells(const std::uint32_t* cells, std::int64_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::int64_t i = 0; i < n; i++) {
        h ^= cells[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool driver_quirk(const win_state* s) {
    if (!s->driver_name) return false;
    static const char16_t kQuirk[] = u"1290";
    for (const char16_t* p = s->driver_name; *p; p++) {
        int i = 0;
        while (kQuirk[i] && p[i] == kQuirk[i]) i++;
        if (!kQuirk[i]) return true;
    }
    return false;
}

win_pattern_bitmap* find_pattern(win_state* s, int index) {
    for (int i = 0; i < s->pattern_count; i++)
        if (s->patterns[i].index == index) return &s->patterns[i];
    if (s->pattern_count == s->pattern_capacity) {
        const int cap = s->pattern_capacity ? s->pattern_capacity * 2 : 8;
        auto* grown = static_cast<win_pattern_bitmap*>(
            DARA_RALOC(s->patterns, static_cast<std::size_t>(cap) * sizeof(win_pattern_bitmap)));
        if (!grown) return nullptr;
        s->patterns = grown;
        s->pattern_capacity = cap;
    }
    win_pattern_bitmap* e = &s->patterns[s->pattern_count++];
    *e = win_pattern_bitmap{};
    e->index = index;
    return e;
}

int pattern_side(float cells_size, float scale, bool quirk) {
    double v = std::fabs(std::trunc(static_cast<double>(scale) * cells_size));
    if (!(v == v)) v = 1;
    if (quirk) v = std::trunc(v / 4);
    return static_cast<int>(std::clamp(v, 1.0, static_cast<double>(WIN_PATTERN_MAX_SIDE)));
}

// Makes sure the pattern's bitmap matches the record; 1 when it was (re)built, 0 when the cached one
// serves, -1 on failure.
int pattern_bitmap(win_state* s, dara_fill_attr* rec, gdi_obj* out) {
    const int nx = rec->pattern_width, ny = rec->pattern_height;
    const std::int64_t cells = static_cast<std::int64_t>(nx) * ny;
    const bool quirk = driver_quirk(s);
    const int w = pattern_side(rec->pattern_size_w, s->sx, quirk);
    const int h = pattern_side(rec->pattern_size_h, s->sy, quirk);
    const std::uint64_t hash = hash_cells(rec->pattern_colours, cells);
    const int indicator = rec->transparent_cell_indicator ? 1 : 0;
    const std::uint32_t transparent = indicator ? rec->transparent_cell_colour : 0;
    win_pattern_bitmap* e = find_pattern(s, rec->hatch_or_pattern);
    if (!e) return -1;
    const bool flagged = rec->pattern_changed && *rec->pattern_changed;
    if (e->bitmap && !flagged && e->columns == nx && e->rows == ny && e->cells_hash == hash &&
        e->width == w && e->height == h && e->transparent_indicator == indicator &&
        e->transparent_colour == transparent && e->quirk == (quirk ? 1 : 0)) {
        *out = e->bitmap;
        return 0;
    }
    if (rec->pattern_changed) *rec->pattern_changed = 0;

    const std::int64_t row = gdi_dib_row_bytes(nx, 24);
    if (row <= 0 || row * ny > (static_cast<std::int64_t>(1) << 30)) return -1;
    auto* bits = static_cast<std::uint8_t*>(DARA_ALOC(static_cast<std::size_t>(row * ny)));
    if (!bits) return -1;
    std::memset(bits, 0, static_cast<std::size_t>(row * ny));
    for (int y = 0; y < ny; y++) {
        std::uint8_t* p = bits + row * y;
        for (int x = 0; x < nx; x++, p += 3) {
            const std::uint32_t c = rec->pattern_colours[static_cast<std::int64_t>(y) * nx + x];
            std::uint8_t r = static_cast<std::uint8_t>(c >> 24), g = static_cast<std::uint8_t>(c >> 16),
                         b = static_cast<std::uint8_t>(c >> 8);
            if (indicator && c == transparent) r = g = b = 255;
            p[0] = quirk ? r : b;
            p[1] = g;
            p[2] = quirk ? b : r;
        }
    }
    if (win_is_metafile(s) && indicator) {
        const std::int32_t words[3] = {EMF_COMMENT_TRANSPARENT_CELLS, 1, -1};
        win_comment(s, words, 3);
    }
    const gdi_bitmap_info info{nx, -ny, 24, nullptr, 0};
    gdi_obj bitmap = 0;
    gdi_dc* mem = gdi_create_compatible_dc(s->target);
    if (mem) {
        bitmap = gdi_create_compatible_bitmap(s->target, w, h);
        const gdi_obj old = bitmap ? gdi_select_object(mem, bitmap) : 0;
        if (old) {
            gdi_set_stretch_blt_mode(mem, w < 2 || h < 2 ? GDI_BLACKONWHITE : GDI_COLORONCOLOR);
            const int rows = gdi_stretch_dib_bits(mem, 0, 0, w, h, 0, 0, nx, ny, bits, &info, GDI_SRCCOPY);
            gdi_select_object(mem, old);
            if (!rows) {
                gdi_delete_object(bitmap);
                bitmap = 0;
            }
        } else if (bitmap) {
            gdi_delete_object(bitmap);
            bitmap = 0;
        }
        gdi_delete_dc(mem);
    }
    DARA_FREE(bits);
    if (!bitmap) return -1;
    if (e->bitmap) gdi_delete_object(e->bitmap);
    e->bitmap = bitmap;
    e->columns = nx;
    e->rows = ny;
    e->cells_hash = hash;
    e->width = w;
    e->height = h;
    e->transparent_indicator = indicator;
    e->transparent_colour = transparent;
    e->quirk = quirk ? 1 : 0;
    *out = bitmap;
    return 1;
}

// A pattern of one colour (not the transparent one) is a solid fill.
void pattern_to_solid(dara_fill_attr* rec) {
    const std::int64_t cells = rec->pattern_colours && rec->pattern_width > 0 && rec->pattern_height > 0
                                   ? static_cast<std::int64_t>(rec->pattern_width) * rec->pattern_height
                                   : 0;
    if (cells == 0) {
        rec->interior_style = 1;
        return;
    }
    const std::uint32_t first = rec->pattern_colours[0];
    for (std::int64_t i = 1; i < cells; i++)
        if (rec->pattern_colours[i] != first) return;
    if (rec->transparent_cell_indicator && first == rec->transparent_cell_colour) return;
    rec->interior_style = 1;
    rec->fill_colour = first;
}

gdi_obj make_brush(const win_brush_desc& d) {
    const gdi_brush_desc b{d.style, d.color, d.hatch, d.bitmap};
    return gdi_create_brush(&b);
}

int gdi_hatch(int hatch) {
    switch (hatch) {
        case 2:
            return GDI_HS_VERTICAL;
        case 3:
            return GDI_HS_BDIAGONAL;
        case 4:
            return GDI_HS_FDIAGONAL;
        case 5:
            return GDI_HS_CROSS;
        case 6:
            return GDI_HS_DIAGCROSS;
        default:  // 1, and indices the device does not list
            return GDI_HS_HORIZONTAL;
    }
}

bool same_brush(const win_brush_desc& a, const win_brush_desc& b) {
    return a.style == b.style && a.color == b.color && a.hatch == b.hatch && a.bitmap == b.bitmap;
}

int first_slot(const win_brush_desc& d) {
    std::uint32_t h = d.color * 2654435761u;
    h ^= (static_cast<std::uint32_t>(d.style) * 31u + static_cast<std::uint32_t>(d.hatch)) * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(d.bitmap) * 0x85EBCA6Bu;
    return static_cast<int>((h >> 16) % WIN_BRUSH_SLOTS);
}

// Enters entry k into the first free slot from its hash on.
void place(win_brush_cache* c, int k) {
    int i = first_slot(c->entries[k].desc);
    while (c->slots[i] != 0) i = (i + 1) % WIN_BRUSH_SLOTS;
    c->slots[i] = static_cast<std::int16_t>(k + 1);
}

}  // namespace

gdi_obj win_brush_cache_find(win_brush_cache* c, const win_brush_desc& d) {
    for (int i = first_slot(d);; i = (i + 1) % WIN_BRUSH_SLOTS) {
        const int k = c->slots[i] - 1;
        if (k < 0 || k >= c->count) return 0;
        win_cached_brush& e = c->entries[k];
        if (same_brush(e.desc, d)) {
            e.used = ++c->clock;
            return e.handle;
        }
    }
}

gdi_obj win_brush_cache_add(win_brush_cache* c, const win_brush_desc& d, gdi_obj handle) {
    gdi_obj out = 0;
    if (c->count < WIN_BRUSH_CACHE) {
        c->entries[c->count++] = win_cached_brush{d, handle, ++c->clock};
        place(c, c->count - 1);
        return 0;
    }
    // Full: the brush used longest ago gives its place up (the clock only grows, so that is the
    // one furthest behind it, also across a wrap), and the slots are laid out again.
    int oldest = 0;
    for (int i = 1; i < WIN_BRUSH_CACHE; i++)
        if (c->clock - c->entries[i].used > c->clock - c->entries[oldest].used) oldest = i;
    out = c->entries[oldest].handle;
    c->entries[oldest] = win_cached_brush{d, handle, ++c->clock};
    std::memset(c->slots, 0, sizeof c->slots);
    for (int k = 0; k < c->count; k++) place(c, k);
    return out;
}

bool win_line_dashed(const dara_line_attr* rec) {
    if (rec->dash_count > 1 && rec->dashes) return true;
    return rec->type >= 2 && rec->type <= 13 && kTypePatterns[rec->type].count > 0;
}

int win_set_rop(win_state* s, int drawing_mode) {
    if (drawing_mode != s->drawing_mode) {
        s->drawing_mode = drawing_mode;
        gdi_set_rop2(s->target, drawing_mode == 3   ? GDI_R2_COPYPEN
                                : drawing_mode == 6 ? GDI_R2_XORPEN
                                                    : GDI_R2_MASKPEN);
    }
    return 0;
}

void win_set_fill_mode(win_state* s, int mode) {
    if (mode != s->fill_mode) {
        s->fill_mode = mode;
        gdi_set_poly_fill_mode(s->target, mode);
    }
}

namespace {

// The background mode and colour for the current attributes; `aux`, when given, is their
// auxiliary colour already resolved.
void set_background(win_state* s, const std::uint32_t* aux) {
    const dara_attr_state* a = dara_cur_attr;
    const int mode = !a || a->transparency ? GDI_TRANSPARENT : GDI_OPAQUE;
    if (mode != s->bk_mode) {
        s->bk_mode = mode;
        gdi_set_bk_mode(s->target, mode);
    }
    const gdi_color colour = !a    ? gdi_rgb(255, 255, 255)
                             : aux ? win_color(*aux)
                                   : win_color(dara_attr_color_of(a->aux_colour, DARA_COLOUR_BACKGROUND));
    if (colour != s->bk_colour) {
        s->bk_colour = colour;
        gdi_set_bk_color(s->target, colour);
    }
}

}  // namespace

int win_set_background(win_state* s) {
    set_background(s, nullptr);
    return 0;
}

int win_set_line_attr(win_state* s, dara_line_attr* rec) {
    if (!rec) return 1;
    if (rec->width_mode != s->last_line_width_mode) {
        s->last_line_width_mode = rec->width_mode;
        if (win_is_metafile(s)) {
            const std::int32_t words[2] = {EMF_COMMENT_LINE_WIDTH_MODE, rec->width_mode};
            win_comment(s, words, 2);
        }
    }
    bool changed = false;
    std::uint32_t dashes[WIN_MAX_DASHES];
    int type = rec->type;
    const int count =
        rec->dash_count > 1 ? scale_dashes(rec->dashes, rec->dash_count, rec->dash_scale, dashes) : 0;
    if (count == 0 && (type < 1 || type > 13)) type = 1;
    if (type != s->line_type || count != s->line_dash_count ||
        std::memcmp(dashes, s->line_dashes, sizeof(std::uint32_t) * static_cast<std::size_t>(count)) != 0) {
        s->line_type = type;
        s->line_dash_count = count;
        std::memcpy(s->line_dashes, dashes, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
        changed = true;
    }
    const int width = device_width(rec->width);
    const int cap = rec->cap >= 1 && rec->cap <= 5 ? rec->cap : 1;
    const int join = rec->join >= 1 && rec->join <= 4 ? rec->join : 1;
    if (rec->colour != s->line_colour || width != s->line_width || cap != s->line_cap ||
        join != s->line_join) {
        s->line_colour = rec->colour;
        s->line_width = width;
        s->line_cap = cap;
        s->line_join = join;
        changed = true;
    }
    if (!changed) {
        if (s->selected_pen != 1 && !select_pen(s, s->line_pen, 1)) return 1;
    } else {
        const PenSpec spec{type, width, cap, join, count, s->line_dashes, win_color(rec->colour)};
        const gdi_obj pen = make_pen(spec);
        if (!pen || !select_pen(s, pen, 1)) {
            if (pen) gdi_delete_object(pen);
            s->line_width = -1;  // the next selection tries again
            return 1;
        }
        if (s->line_pen && s->line_pen != s->edge_pen) gdi_delete_object(s->line_pen);
        s->line_pen = pen;
    }
    win_set_background(s);
    win_set_rop(s, rec->h.drawing_mode);
    float limit = rec->mitre_limit;
    if (!(limit == limit)) limit = 1.0f;
    if (limit != s->line_mitre) {
        s->line_mitre = limit;
        gdi_set_miter_limit(s->target, limit > 1.0f ? limit : 1.0f, nullptr);
    }
    return 0;
}

namespace {

int set_fill_attr(win_state* s, dara_fill_attr* rec, bool current);

}  // namespace

int win_set_fill_attr(win_state* s, dara_fill_attr* rec) {
    return set_fill_attr(s, rec, false);
}

int win_set_fill_attr_current(win_state* s, dara_fill_attr* rec) {
    return set_fill_attr(s, rec, true);
}

namespace {

int set_fill_attr(win_state* s, dara_fill_attr* rec, bool current) {
    if (!rec) return 1;
    // The edge pen.
    int visible = rec->edge_visible ? 1 : 0;
    std::uint32_t colour = rec->edge_colour;
    int type = rec->edge_type;
    bool own_dashes = true;
    if (rec->interior_style == 0 && !visible) {
        visible = 1;
        colour = rec->fill_colour;
        type = 1;
        own_dashes = false;
    }
    if (rec->edge_width_mode != s->last_edge_width_mode) {
        s->last_edge_width_mode = rec->edge_width_mode;
        if (visible && win_is_metafile(s)) {
            const std::int32_t words[2] = {EMF_COMMENT_EDGE_WIDTH_MODE, rec->edge_width_mode};
            win_comment(s, words, 2);
        }
    }
    bool changed = false;
    std::uint32_t dashes[WIN_MAX_DASHES];
    const int count = own_dashes && type < 0
                          ? scale_dashes(rec->edge_dashes, rec->edge_dash_count, rec->edge_dash_scale, dashes)
                          : 0;
    if (count == 0 && (type <= 0 || type > 9)) type = 1;
    if (type != s->edge_type || count != s->edge_dash_count ||
        std::memcmp(dashes, s->edge_dashes, sizeof(std::uint32_t) * static_cast<std::size_t>(count)) != 0) {
        s->edge_type = type;
        s->edge_dash_count = count;
        std::memcpy(s->edge_dashes, dashes, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
        changed = true;
    }
    const int width = device_width(rec->edge_width);
    if (visible && (colour != s->edge_colour || width != s->edge_width)) {
        s->edge_colour = colour;
        s->edge_width = width;
        changed = true;
    }
    const int cap = rec->edge_cap >= 1 && rec->edge_cap <= 5 ? rec->edge_cap : 1;
    const int join = rec->edge_join >= 1 && rec->edge_join <= 4 ? rec->edge_join : 1;
    if (cap != s->edge_cap || join != s->edge_join || visible != s->edge_visible) {
        s->edge_cap = cap;
        s->edge_join = join;
        s->edge_visible = visible;
        changed = true;
    }
    if (changed) {
        const gdi_obj pen =
            visible ? make_pen(PenSpec{type, width, cap, join, count, s->edge_dashes, win_color(colour)})
                    : gdi_create_pen(GDI_PS_NULL, 1, 0);
        if (!pen || !select_pen(s, pen, 2)) {
            if (pen) gdi_delete_object(pen);
            s->edge_cap = -1;  // the next selection tries again
            return 1;
        }
        if (s->edge_pen && s->edge_pen != s->line_pen) gdi_delete_object(s->edge_pen);
        s->edge_pen = pen;
    } else if (s->selected_pen != 2 && !select_pen(s, s->edge_pen, 2)) {
        return 1;
    }

    // The brush.
    if (rec->interior_style == 2) pattern_to_solid(rec);
    bool brush_changed = false;
    if (rec->fill_colour != s->brush_fill_colour) {
        s->brush_fill_colour = rec->fill_colour;
        brush_changed = true;
    }
    gdi_obj bitmap = 0;
    if (rec->interior_style == 2) {
        const int built = pattern_bitmap(s, rec, &bitmap);
        if (built < 0) {
            s->brush_style = -1;
            return 1;
        }
        if (built) brush_changed = true;
        if (rec->pattern_size_w != static_cast<float>(s->last_pattern_size[0]) ||
            rec->pattern_size_h != static_cast<float>(s->last_pattern_size[1])) {
            s->last_pattern_size[0] = static_cast<int>(std::clamp(rec->pattern_size_w, -2e9f, 2e9f));
            s->last_pattern_size[1] = static_cast<int>(std::clamp(rec->pattern_size_h, -2e9f, 2e9f));
            const std::int32_t words[3] = {EMF_COMMENT_PATTERN_SIZE, s->last_pattern_size[0],
                                           s->last_pattern_size[1]};
            win_comment(s, words, 3);
        }
        if (rec->hatch_or_pattern != s->brush_pattern) {
            s->brush_pattern = rec->hatch_or_pattern;
            brush_changed = true;
        }
    } else if (rec->interior_style == 3 && rec->hatch_or_pattern != s->brush_hatch) {
        s->brush_hatch = rec->hatch_or_pattern;
        brush_changed = true;
    }
    if (rec->interior_style != s->brush_style) brush_changed = true;
    if (brush_changed) {
        win_brush_desc d{GDI_BS_HOLLOW, 0, 0, 0};
        switch (rec->interior_style) {
            case 1:
                d = {GDI_BS_SOLID, win_color(rec->fill_colour), 0, 0};
                break;
            case 2:
                d = {GDI_BS_PATTERN, 0, 0, bitmap};
                break;
            case 3:
                d = {GDI_BS_HATCHED, win_color(rec->fill_colour), gdi_hatch(rec->hatch_or_pattern), 0};
                break;
            default:
                break;
        }
        const bool keep = d.style != GDI_BS_PATTERN;
        gdi_obj brush = keep ? win_brush_cache_find(&s->brushes, d) : 0;
        const bool made = !brush;
        if (made) brush = make_brush(d);
        if (!brush || !gdi_select_object(s->target, brush)) {
            if (made && brush) gdi_delete_object(brush);
            s->brush_style = -1;
            return 1;
        }
        s->brush_style = rec->interior_style;
        if (s->brush && !s->brush_kept && s->brush != brush) gdi_delete_object(s->brush);
        if (made && keep)
            if (const gdi_obj out = win_brush_cache_add(&s->brushes, d, brush)) gdi_delete_object(out);
        s->brush = brush;
        s->brush_kept = keep;
        s->logbrush = d;
    }
    set_background(s, current ? &rec->aux_colour : nullptr);
    win_set_rop(s, rec->h.drawing_mode);
    return 0;
}

}  // namespace

int win_set_text_attr(win_state* s, dara_text_attr* rec) {
    if (!rec) return 1;
    const int halign = win_text_halign(rec, nullptr);
    unsigned align = halign == 2 ? GDI_TA_CENTER : halign == 3 ? GDI_TA_RIGHT : GDI_TA_LEFT;
    gdi_set_text_align(s->target, align | GDI_TA_BOTTOM);
    int status = 0;
    const gdi_color colour = win_color(rec->colour);
    if (static_cast<long>(colour) != s->text_colour) {
        if (gdi_set_text_color(s->target, colour) == GDI_INVALID_COLOR)
            status = 86;
        else
            s->text_colour = static_cast<long>(colour);
    }
    win_set_background(s);
    win_set_rop(s, rec->h.drawing_mode);
    return status;
}
