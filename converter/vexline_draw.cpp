// The converter's drawing records: mapping, transforms, objects, clipping,
// and the records that draw lines, curves and shapes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "converter/vexline_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Records the reason for a failure and returns 0, so that a caller can write "return fail(...)".
// In this code 0 ends the conversion of a record as a failure, while a record that is merely
// skipped goes through log_skip and still returns 1.
int fail(const char* why) {
    g_vex.failure = why;
    return 0;
}

void log_skip(const char* why) {
    std::string line = std::string(emf_record_name(g_vex.type)) + " passed over: " + why;
    vexline_log(line.c_str());
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Tells whether a writer status lets the conversion go on: the redundant and profile statuses
// count as success beside plain OK. CGMLIB_OVERFLOW is not among them, so callers that accept it
// test for it separately.
bool good(int status) {
    return status == CGMLIB_OK || status == CGMLIB_REDUNDANT || status == CGMLIB_PROFILE;
}

// The colour blending mode of a binary raster operation, written when it
// differs from the written one.
void write_rop2_blending(cgmlib_context* c, int rop2) {
    // Mode 1 is what remains for raster operations not listed below, so an unknown or out-of-range
    // rop2 also ends up there.
    int mode = 1;
    if (rop2 == 2 || rop2 == 10 || rop2 == 12 || rop2 == 14 || rop2 == 15)
        mode = 2;
    else if (rop2 == 7)
        mode = 4;
    else if (rop2 == 9)
        mode = 3;
    // The mode is state of the written file and not part of the saved drawing state, so it is
    // compared with the cache. RESTOREDC calls this function again because the restored rop2 may
    // differ from the one last written.
    if (mode == g_vex.cache.blending) return;
    pip_colour_blending(c, mode);
    g_vex.cache.blending = mode;
}

// ---- colours, extents and vectors ----

// Red in the low byte; a value with high byte 1 is an index into the
// selected palette (only below its count; else the value's own bytes).
void vex_color(std::uint32_t value, int* r, int* g, int* b) {
    if ((value >> 24) == 1 && g_vex.ds.palette >= 0 &&
        g_vex.ds.palette < static_cast<int>(g_vex.palettes.size())) {
        const VexPalette& p = g_vex.palettes[static_cast<std::size_t>(g_vex.ds.palette)];
        // Only the low byte of an index value is used. With 0x01000005 and a selected palette of
        // 16 entries, entry 5 replaces the value; with 4 entries the value stays and gives red 5,
        // green 0, blue 0.
        const std::uint32_t i = value & 0xFF;
        if (p.used && i < p.entries.size()) value = p.entries[i];
    }
    *r = static_cast<int>(value & 0xFF);
    *g = static_cast<int>((value >> 8) & 0xFF);
    *b = static_cast<int>((value >> 16) & 0xFF);
}

// Resolves a colour through the palette and packs it again with the high byte zero. The caches
// compare these keys, so a palette index and a direct value of the same colour count as equal and
// the colour is not written twice.
std::uint32_t rgb_key(std::uint32_t value) {
    int r, g, b;
    vex_color(value, &r, &g, &b);
    return static_cast<std::uint32_t>(r | (g << 8) | (b << 16));
}

// Grows the box of everything drawn so far by points already in VDC. Each point is first clamped
// to the clip rectangle, or to the whole VDC extent when no clip rectangle is in force or the clip
// is a protection region; points outside therefore count at the border. apply_clip must have run
// first, as it sets the rectangle used here.
void add_extent(int count, const std::int32_t* p) {
    const VexBox& lim = (g_vex.protection == 0 && g_vex.clip_on) ? g_vex.clip_rect : g_vex.extent;
    for (int i = 0; i < count; ++i) {
        const double x = std::clamp(static_cast<double>(p[2 * i]), lim.x1, lim.x2);
        const double y = std::clamp(static_cast<double>(p[2 * i + 1]), lim.y1, lim.y2);
        // The first point replaces the box and does not merge with it, since the initial contents
        // of the box are not a drawn area.
        if (!g_vex.drawn_any) {
            g_vex.drawn = VexBox{x, y, x, y};
            g_vex.drawn_any = true;
        } else {
            g_vex.drawn.x1 = std::min(g_vex.drawn.x1, x);
            g_vex.drawn.y1 = std::min(g_vex.drawn.y1, y);
            g_vex.drawn.x2 = std::max(g_vex.drawn.x2, x);
            g_vex.drawn.y2 = std::max(g_vex.drawn.y2, y);
        }
    }
}

// Logical points extend the drawn extent.
void add_extent_points(const std::vector<EmfPoint>& pts) {
    // The upper bound keeps twice the number of points within an int.
    if (pts.empty() || pts.size() > 0x3FFFFFFF) return;
    std::vector<std::int32_t> p;
    p.reserve(pts.size() * 2);
    for (const EmfPoint& q : pts) p.insert(p.end(), {q.x, q.y});
    vexline_to_vdc(p.data(), static_cast<int>(pts.size()));
    add_extent(static_cast<int>(pts.size()), p.data());
}

// Maps a direction or a length, not a position: the vector and the origin go through the same
// mapping and are subtracted, which cancels every translation. With a scale of 2 and an offset of
// 100, (5, 0) maps to 110 and the origin to 100, giving 10. The subtraction is done in double so
// that two far apart coordinates cannot overflow.
void vector_to_vdc(std::int32_t dx, std::int32_t dy, double* ox, double* oy) {
    std::int32_t p[4] = {dx, dy, 0, 0};
    vexline_to_vdc(p, 2);
    *ox = static_cast<double>(p[0]) - p[2];
    *oy = static_cast<double>(p[1]) - p[3];
}

// ---- line types ----

// The bytes LINE AND EDGE TYPE DEFINITION takes with `count` dash
// elements in the writer's encoding of the picture descriptor: the index,
// the cycle length (a width), the number of elements and the elements, and
// the element's head.
std::int64_t line_type_definition_bytes(std::size_t count) {
    const cgmlib_encoding& e = g_vex.c->encoding;
    const std::int64_t width =
        e.line_width_mode == 0 ? e.vdc_bytes : (e.real_widths[0] + e.real_widths[1]) / 8;
    // The element list is preceded by its own count, hence count + 1 integers. With a 2-byte
    // index, a 4-byte width, 2-byte integers and 4 dashes this is 2 + 4 + 10 = 16 bytes.
    const std::int64_t params =
        e.index_bytes + width + static_cast<std::int64_t>(count + 1) * e.integer_bytes;
    // The binary encoding has a 2-byte head for up to 30 parameter bytes and a 4-byte head above
    // that, and pads parameters to an even length. 16 parameter bytes take 18 in all, 31 take 4 +
    // 31 + 1 = 36.
    return (params <= 30 ? 2 : 4) + params + (params & 1);
}

// A new line type table entry; 0 when the table is full or its definition
// would not fit the descriptor reserve.
int define_line_type(const std::vector<std::uint32_t>& entries) {
    if (g_vex.line_types.size() >= static_cast<std::size_t>(kVexLineTypes)) return 0;
    if (entries.size() > 16000) return 0;
    const std::int64_t bytes = line_type_definition_bytes(entries.size());
    // The total of all definitions must stay below 4,096 bytes. The check comes before anything is
    // stored, so a refused style leaves both the table and the byte count as they were.
    if (g_vex.line_type_bytes + bytes >= 4096) return 0;
    VexLineType lt;
    lt.entries = entries;
    std::uint64_t sum = 0;
    for (std::uint32_t e : entries) sum += e;
    // The dash lengths are summed in 64 bits and capped, because the mapping below takes a signed
    // 32-bit coordinate.
    if (sum > 0x7FFFFFFF) sum = 0x7FFFFFFF;
    double vx, vy;
    vector_to_vdc(static_cast<std::int32_t>(sum), 0, &vx, &vy);
    // The length of one full dash cycle in VDC, under the mapping in force when the style is first
    // met. A later use of the same dash list finds this entry again and does not compute the cycle
    // anew.
    lt.cycle = std::trunc(std::sqrt(vx * vx + vy * vy));
    g_vex.line_types.push_back(std::move(lt));
    g_vex.line_type_bytes += bytes;
    // The size after the insertion is the entry's number counted from 1, which leaves 0 free to
    // mean that nothing was defined.
    return static_cast<int>(g_vex.line_types.size());
}

// The CGM line type of the current pen; 0 for a null pen.
int pen_line_type() {
    const VexDrawingState& d = g_vex.ds;
    if (d.pen_style == 5) return 0;
    switch (d.pen_style & 0xF) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 4;
        case 4:
            return 5;
        case 5:
            return 0;
        case 7:
            // A user style needs at least two lengths, a dash and a gap; with fewer the pen is
            // drawn solid.
            if (d.pen_entries.size() > 1) {
                for (std::size_t n = 0; n < g_vex.line_types.size(); ++n)
                    if (g_vex.line_types[n].entries == d.pen_entries) return -static_cast<int>(n + 1);
                const int n = define_line_type(d.pen_entries);
                if (n == 0) {
                    // The note is written once for a drawing. After that, every new style falls
                    // back to solid without a message, while styles already in the table are still
                    // found by the loop above.
                    if (!g_vex.line_types_full_logged)
                        vexline_note("the user line types fill the descriptor reserve (" +
                                     std::to_string(g_vex.line_types.size()) +
                                     " defined): further user styles are drawn solid");
                    g_vex.line_types_full_logged = true;
                    return 1;
                }
                return -n;
            }
            return 1;
        default:
            return 1;
    }
}

// The pen's width in VDC; while a width specification mode set by comment is
// not 0 the width is written as it stands.
double pen_width_vdc(bool edge = false) {
    const VexDrawingState& d = g_vex.ds;
    std::uint32_t w = d.pen_width;
    // An extended pen (kind 95) without the geometric bit 0x10000 is cosmetic, and its width
    // counts as one unit whatever the record holds.
    if (d.pen_kind == 95 && !(d.pen_style & 0x10000)) w = 1;
    if (w > 0x7FFFFFFF) w = 0x7FFFFFFF;
    // Lines and edges have separate width modes, which is why the caller says which one it is
    // about to write.
    if ((edge ? g_vex.comment.edge_width_mode : g_vex.comment.line_width_mode) != 0)
        return static_cast<double>(w);
    double vx, vy;
    vector_to_vdc(static_cast<std::int32_t>(w), 0, &vx, &vy);
    // The floor of 1 keeps a pen of width 0, such as the stock pens, visible. A width of 3 under a
    // scale of 0.1 would give 0.3 and becomes 1 as well.
    return std::max(1.0, std::sqrt(vx * vx + vy * vy));
}

void set_transparency(cgmlib_context* c, int on) {
    if (g_vex.cache.transparency == on) return;
    transparency(c, on);
    g_vex.cache.transparency = on;
}

// Sets the colour that shows in the gaps of dashes and hatches while transparency is off. The
// direct colour selection has to be in force before an RGB colour is written, so it is requested
// first.
void set_aux(cgmlib_context* c, std::uint32_t color) {
    const std::uint32_t k = rgb_key(color);
    if (g_vex.cache.has_aux && g_vex.cache.aux_color == k) return;
    vexline_set_color_selection(c, 1);
    auxiliary_color_rgb(c, 0, static_cast<int>(k & 0xFF), static_cast<int>((k >> 8) & 0xFF),
                        static_cast<int>((k >> 16) & 0xFF));
    g_vex.cache.aux_color = k;
    g_vex.cache.has_aux = true;
}

// Translates the pen's style bits into CGM cap and join numbers. The bits 0xF00 hold the cap and
// 0xF000 the join: style 0x11200 has cap bits 0x200, giving 2 (butt), and join bits 0x1000, giving
// 4 (bevel). Zero bits mean round, 3, in both.
void cap_join(int* cap, int* join) {
    const std::uint32_t s = g_vex.ds.pen_style;
    const std::uint32_t e = s & 0xF00;
    *cap = e == 0 ? 3 : e == 0x100 ? 4 : e == 0x400 ? 5 : 2;
    const std::uint32_t j = s & 0xF000;
    *join = j == 0 ? 3 : j == 0x1000 ? 4 : 2;
}

// Writes the line attributes of the current pen that differ from those last written. It must run
// before each polyline, curve or open arc, since the writer keeps its state between records and
// the pen may have been changed, borrowed or restored in the meantime.
void apply_line(cgmlib_context* c) {
    VexCache& k = g_vex.cache;
    const VexDrawingState& d = g_vex.ds;
    const std::uint32_t col = rgb_key(d.pen_color);
    if (!k.has_line_color || k.line_color != col) {
        vexline_set_color_selection(c, 1);
        line_color_rgb(c, 0, static_cast<int>(col & 0xFF), static_cast<int>((col >> 8) & 0xFF),
                       static_cast<int>((col >> 16) & 0xFF));
        k.line_color = col;
        k.has_line_color = true;
    }
    const int type = pen_line_type();
    // A null pen writes no type, yet the cache then holds 0. The next visible pen therefore
    // differs from the cache and writes its type.
    if (type != 0 && k.line_type != type) line_type(c, type);
    k.line_type = type;
    // Extended pens always leave their dash gaps open. For simple pens the gaps follow the
    // background mode below, and a solid simple pen touches neither transparency nor the auxiliary
    // colour because it has no gaps.
    if (d.pen_kind == 95) {
        int cap, join;
        cap_join(&cap, &join);
        if (k.line_cap != cap) line_cap(c, cap, 3);
        if (k.line_join != join) line_join(c, join);
        k.line_cap = cap;
        k.line_join = join;
        set_transparency(c, 1);
    } else if (type != 1 && type != 0) {
        if (d.bk_mode == 1) {
            set_transparency(c, 1);
        } else {
            set_transparency(c, 0);
            set_aux(c, d.bk_color);
        }
    }
    const double w = pen_width_vdc();
    if (k.line_width != w) line_width(c, w);
    k.line_width = w;
}

// Writes the interior and the edge attributes for closed shapes, each only when it differs from
// the cache. The brush gives the interior and the pen gives the edge, so shapes drawn as one
// element get their outline from here and not from apply_line.
void apply_fill(cgmlib_context* c) {
    VexCache& k = g_vex.cache;
    const VexDrawingState& d = g_vex.ds;
    int style = 0;
    if (d.brush_kind == 94 && d.pattern_index > 0) {
        style = 2;
        if (k.pattern_index != d.pattern_index) pattern_index(c, d.pattern_index);
        k.pattern_index = d.pattern_index;
        // A scale that is not finite is ignored, as it would otherwise spoil both pattern
        // dimensions.
        const double scale = std::isfinite(g_vex.opts.pattern_scale) ? g_vex.opts.pattern_scale : 1.0;
        double pw = std::round(d.pattern_w * static_cast<double>(g_vex.unit_x) * scale);
        double ph = std::round(d.pattern_h * static_cast<double>(g_vex.unit_y) * scale);
        // A pattern size given by comment replaces the computed one and is not scaled. One
        // non-zero value is enough for both to be taken, and signs are dropped.
        if (g_vex.comment.pattern_w != 0 || g_vex.comment.pattern_h != 0) {
            pw = std::round(std::fabs(g_vex.comment.pattern_w));
            ph = std::round(std::fabs(g_vex.comment.pattern_h));
        }
        // The four numbers are the height vector (0, ph) followed by the width vector (pw, 0), so
        // the pattern cell stays parallel to the axes.
        if (k.pattern_size[0] != pw || k.pattern_size[1] != ph) pattern_size(c, 0, ph, pw, 0);
        k.pattern_size[0] = pw;
        k.pattern_size[1] = ph;
        // The brush origin is logical and is mapped at each fill. A changed mapping thus moves the
        // reference point even when the origin itself is the same.
        std::int32_t ref[2] = {d.brush_org_x, d.brush_org_y};
        vexline_to_vdc(ref, 1);
        if (k.fill_ref[0] != ref[0] || k.fill_ref[1] != ref[1]) fill_reference_point(c, ref[0], ref[1]);
        k.fill_ref[0] = ref[0];
        k.fill_ref[1] = ref[1];
    } else {
        switch (d.brush_style) {
            case 0:
                style = 1;
                break;
            case 1:
                // A null brush becomes the empty interior, 4. Hollow, 0, would not do, as a hollow
                // interior has its boundary drawn.
                style = 4;
                break;
            case 2: {
                style = 3;
                // Both sides number the hatches from horizontal, but the two diagonals are in a
                // different order: brush hatch 2 falls from left to right and is CGM 4, brush
                // hatch 3 rises and is CGM 3. Numbers of 6 and above become horizontal.
                static const int hatch[6] = {1, 2, 4, 3, 5, 6};
                const int h = d.brush_hatch < 6 ? hatch[d.brush_hatch] : 1;
                if (k.hatch_index != h) hatch_index(c, h);
                k.hatch_index = h;
                // With an opaque background the space between hatch lines is painted in the
                // background colour, which needs transparency off and the auxiliary colour set.
                // Otherwise whatever lies beneath shows through.
                if (d.bk_mode == 2) {
                    set_transparency(c, 0);
                    set_aux(c, d.bk_color);
                } else {
                    set_transparency(c, 1);
                }
                break;
            }
            default:
                style = 0;
                break;
        }
    }
    if (k.interior_style != style) interior_style(c, style);
    k.interior_style = style;
    const std::uint32_t ec = rgb_key(d.pen_color), fc = rgb_key(d.brush_color);
    vexline_set_color_selection(c, 1);
    if (!k.has_edge_color || k.edge_color != ec)
        edge_color_rgb(c, 0, static_cast<int>(ec & 0xFF), static_cast<int>((ec >> 8) & 0xFF),
                       static_cast<int>((ec >> 16) & 0xFF));
    k.edge_color = ec;
    k.has_edge_color = true;
    if (!k.has_fill_color || k.fill_color != fc)
        fill_color_rgb(c, 0, static_cast<int>(fc & 0xFF), static_cast<int>((fc >> 8) & 0xFF),
                       static_cast<int>((fc >> 16) & 0xFF));
    k.fill_color = fc;
    k.has_fill_color = true;
    const int type = pen_line_type();
    const int vis = type == 0 ? 0 : 1;
    // When the pen is null only the visibility is written. Type, cap, join and width keep their
    // cached values, so the next visible pen writes exactly those that differ from what the file
    // holds.
    if (k.edge_visibility != vis) edge_visibility(c, vis);
    k.edge_visibility = vis;
    if (vis) {
        if (k.edge_type != type) edge_type(c, type);
        k.edge_type = type;
        if (d.pen_kind == 95) {
            int cap, join;
            cap_join(&cap, &join);
            // Cap 5 is used for lines only; an edge gets the butt cap, 2, in its place.
            if (cap == 5) cap = 2;
            if (k.edge_cap != cap) edge_cap(c, cap, 3);
            if (k.edge_join != join) edge_join(c, join);
            k.edge_cap = cap;
            k.edge_join = join;
        }
        const double w = pen_width_vdc(true);
        if (k.edge_width != w) edge_width(c, w);
        k.edge_width = w;
    }
}

// ---- clip ----

VexBox ordered(double x1, double y1, double x2, double y2) {
    return VexBox{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Writes the common part to out even when it is empty, so out has meaning only when the result is
// true. Boxes that merely touch share no area and give false: 0 to 5 and 5 to 9 meet in 5 to 5.
bool intersect(const VexBox& a, const VexBox& b, VexBox* out) {
    out->x1 = std::max(a.x1, b.x1);
    out->y1 = std::max(a.y1, b.y1);
    out->x2 = std::min(a.x2, b.x2);
    out->y2 = std::min(a.y2, b.y2);
    return out->x1 < out->x2 && out->y1 < out->y2;
}

// a minus b as up to four disjoint boxes.
void subtract(const VexBox& a, const VexBox& b, std::vector<VexBox>* out) {
    VexBox i;
    // Without overlap all of a is kept. Callers depend on this when they cut a list of boxes by
    // one other box.
    if (!intersect(a, b, &i)) {
        out->push_back(a);
        return;
    }
    // The two strips above and below take the full width of a, and the two at the sides only the
    // height of the overlap, so none share area. Taking 3 to 7 on both axes out of 0 to 10 leaves
    // 0-10 by 0-3, 0-10 by 7-10, 0-3 by 3-7 and 7-10 by 3-7.
    if (a.y1 < i.y1) out->push_back(VexBox{a.x1, a.y1, a.x2, i.y1});
    if (i.y2 < a.y2) out->push_back(VexBox{a.x1, i.y2, a.x2, a.y2});
    if (a.x1 < i.x1) out->push_back(VexBox{a.x1, i.y1, i.x1, i.y2});
    if (i.x2 < a.x2) out->push_back(VexBox{i.x2, i.y1, a.x2, i.y2});
}

// Joins boxes of the same left and right where one's top meets the other's bottom.
void merge_rects(std::vector<VexBox>* boxes) {
    std::vector<VexBox>& v = *boxes;
    // The order puts boxes of the same left and right next to each other from low to high y, so
    // one pass that looks only at the last output box finds each join. Boxes 0-10 by 0-5 and 0-10
    // by 5-8 become 0-10 by 0-8.
    std::sort(v.begin(), v.end(), [](const VexBox& a, const VexBox& b) {
        return a.x1 != b.x1 ? a.x1 < b.x1 : a.x2 != b.x2 ? a.x2 < b.x2 : a.y1 < b.y1;
    });
    std::vector<VexBox> out;
    for (const VexBox& b : v) {
        if (!out.empty() && out.back().x1 == b.x1 && out.back().x2 == b.x2 && out.back().y2 == b.y1)
            out.back().y2 = b.y2;
        else
            out.push_back(b);
    }
    v.swap(out);
}

// ---- the clip as polygons ----
//
// The clip is an area in VDC: the even-odd fill of its contours. Paths,
// regions and rectangles are combined with it through the polygon clipper
// (intersection, union, exclusive or, difference), so round, rotated and
// text-shaped clips keep their shape.

// A polygon record of the clipper, released with the record.
struct GpcPolygon {
    gpc_polygon p{0, nullptr, nullptr};
    GpcPolygon() = default;
    // Copying is forbidden because two records would hold the same contour memory and both
    // destructors would release it.
    GpcPolygon(const GpcPolygon&) = delete;
    GpcPolygon& operator=(const GpcPolygon&) = delete;
    ~GpcPolygon() { gpc_free_polygon(&p); }
};

// Adds contours to a clipper polygon. Contours of fewer than 3 points enclose nothing and are left
// out, as are those above 16,777,216 points. On an error the contours added so far stay in out,
// and the owning record releases them.
int to_gpc(const VexContours& in, gpc_polygon* out) {
    for (const auto& contour : in) {
        if (contour.size() < 3 || contour.size() > (1u << 24)) continue;
        gpc_vertex_list l{static_cast<int>(contour.size()), const_cast<gpc_vertex*>(contour.data())};
        const int st = gpc_add_contour(out, &l, 0);
        if (st != GPC_OK) return st;
    }
    return GPC_OK;
}

// Copies the clipper's result into vectors of our own, so the result can be released as soon as
// this returns. Contours without area or without vertices are dropped, and an empty result is a
// valid, empty clip.
VexContours from_gpc(const gpc_polygon& p) {
    VexContours out;
    for (int i = 0; i < p.num_contours; ++i) {
        const gpc_vertex_list& l = p.contour[i];
        if (l.num_vertices >= 3 && l.vertex) out.emplace_back(l.vertex, l.vertex + l.num_vertices);
    }
    return out;
}

std::vector<gpc_vertex> box_contour(const VexBox& b) {
    return {{b.x1, b.y1}, {b.x2, b.y1}, {b.x2, b.y2}, {b.x1, b.y2}};
}

// Twice the signed area of a contour.
double signed_area(const std::vector<gpc_vertex>& c) {
    double a = 0;
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) a += c[j].x * c[i].y - c[i].x * c[j].y;
    return a;
}

// Combines the clip with `with` (contours in VDC, even-odd): mode 1
// intersection, 2 union, 3 exclusive or, 4 the clip minus `with`, any
// other `with` alone. No clip counts as the VDC extent. 1, or 0 when memory
// runs out (g_vex.failure set; the clip is kept).
int clip_combine(const VexContours& with, std::uint32_t mode) {
    VexDrawingState& d = g_vex.ds;
    // Set before the outcome is known, so the next apply_clip writes the clip again even when it
    // is kept.
    d.clip_changed = 1;
    GpcPolygon cur, add, out;
    const bool alone = mode < 1 || mode > 4;
    int st = GPC_OK;
    // A clip that is not set stands for the whole extent here; otherwise intersecting with a first
    // rectangle would start from nothing and give an empty clip. When `with` is taken alone, the
    // current clip is not even converted.
    if (!alone) st = d.clip_set ? to_gpc(d.clip, &cur.p) : to_gpc({box_contour(g_vex.extent)}, &cur.p);
    if (st == GPC_OK) st = to_gpc(with, &add.p);
    static const gpc_op ops[5] = {GPC_UNION, GPC_INT, GPC_UNION, GPC_XOR, GPC_DIFF};
    // `with` alone is its union with nothing: its contours made simple.
    if (st == GPC_OK) st = gpc_polygon_clip(ops[alone ? 0 : mode], &cur.p, &add.p, &out.p);
    // Running out of memory ends the conversion, whereas a contour set the clipper rejects costs
    // only this one change of the clip.
    if (st == GPC_ERR_NOMEM) return fail("out of memory for the clip");
    if (st != GPC_OK) {
        log_skip("a clip the polygon clipper refuses: the clip is kept");
        return 1;
    }
    // The clip is now set even if the result has no contours. An empty set clip means that nothing
    // is drawn, while an unset clip means that nothing is cut off.
    d.clip_set = 1;
    d.clip = from_gpc(out.p);
    return 1;
}

// The area of a path's figures (VDC contours): with the winding fill mode,
// figures that all turn the same way are joined as their union; otherwise
// (and with the alternate mode) their even-odd fill.
int path_area(VexContours* figs) {
    // One figure, or the alternate fill mode, needs no work, as the clip is read as even-odd
    // anyway. Two overlapping circles that turn the same way show the difference: even-odd would
    // cut out their common part, while winding keeps it.
    if (g_vex.ds.poly_fill_mode != 2 || figs->size() < 2) return 1;
    bool pos = false, neg = false;
    for (const auto& f : *figs) {
        const double a = signed_area(f);
        pos = pos || a > 0;
        neg = neg || a < 0;
    }
    // Figures that turn both ways, such as a ring with its hole drawn backwards, keep the even-odd
    // reading, which leaves the hole open.
    if (pos && neg) return 1;
    GpcPolygon acc;
    for (const auto& f : *figs) {
        GpcPolygon one;
        int st = to_gpc({f}, &one.p);
        if (st == GPC_OK) st = gpc_polygon_clip(GPC_UNION, &acc.p, &one.p, &acc.p);
        if (st == GPC_ERR_NOMEM) return fail("out of memory for the clip");
        if (st != GPC_OK) return 1;
    }
    *figs = from_gpc(acc.p);
    return 1;
}

// The clip's box when it is one axis-parallel rectangle.
bool one_box(const VexContours& clip, VexBox* b) {
    if (clip.size() != 1 || clip[0].size() != 4) return false;
    const auto& c = clip[0];
    VexBox r{c[0].x, c[0].y, c[0].x, c[0].y};
    for (const gpc_vertex& v : c) {
        r.x1 = std::min(r.x1, v.x);
        r.y1 = std::min(r.y1, v.y);
        r.x2 = std::max(r.x2, v.x);
        r.y2 = std::max(r.y2, v.y);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const gpc_vertex& v = c[i];
        const gpc_vertex& w = c[(i + 1) % 4];
        if ((v.x != r.x1 && v.x != r.x2) || (v.y != r.y1 && v.y != r.y2)) return false;
        if (v.x != w.x && v.y != w.y) return false;  // a diagonal edge
    }
    *b = r;
    return true;
}

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3, so mirrored shapes stay symmetrical. The
// clamp comes before the cast because converting a double outside the int range is undefined.
std::int32_t vdc_round(double v) {
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return static_cast<std::int32_t>(std::clamp(r, -2147483647.0, 2147483647.0));
}

// Writes the clip when it changed; 1 when nothing is to be drawn. A clip of
// one axis-parallel rectangle is the CLIP RECTANGLE; any other is protection
// region 1 of one POLYGON a contour, drawn in.
int apply_clip(cgmlib_context* c) {
    VexDrawingState& d = g_vex.ds;
    // While the clip is unchanged the earlier answer stands, including the answer that nothing is
    // visible. Whatever changes the clip must therefore set clip_changed, or the file keeps the
    // old one.
    if (!d.clip_changed) return g_vex.clip_result;
    d.clip_changed = 0;
    g_vex.clip_result = 0;
    // With no clip both mechanisms are switched off, the rectangle and the protection region, but
    // only where they were on.
    if (!d.clip_set) {
        if (g_vex.clip_on) clip_indicator(c, 0);
        g_vex.clip_on = 0;
        if (g_vex.protection) protection_region_indicator(c, 1, 1);
        g_vex.protection = 0;
        return 0;
    }
    VexBox b;
    if (d.clip.empty() || one_box(d.clip, &b)) {
        // An empty clip is written as an empty rectangle, and the result 1 below stops the callers
        // from drawing anything at all.
        if (d.clip.empty()) b = VexBox{};
        clip_indicator(c, 1);
        clip_rectangle(c, b.x1, b.y1, b.x2, b.y2);
        g_vex.clip_on = 1;
        g_vex.clip_rect = b;
        // Only one of the two mechanisms is in force at a time. Leaving the region on would clip
        // the drawing by the old shape as well as by the new rectangle.
        if (g_vex.protection) protection_region_indicator(c, 1, 1);
        g_vex.protection = 0;
        if (b.x1 >= b.x2 || b.y1 >= b.y2) g_vex.clip_result = 1;
        return g_vex.clip_result;
    }
    clip_indicator(c, 0);
    g_vex.clip_on = 0;
    begin_protection_region(c, 1);
    std::vector<std::int32_t> pts;
    for (const auto& contour : d.clip) {
        pts.clear();
        for (const gpc_vertex& v : contour) pts.insert(pts.end(), {vdc_round(v.x), vdc_round(v.y)});
        polygon(c, static_cast<int>(contour.size()), pts.data());
    }
    end_protection_region(c);
    // Indicator 2 makes the region a clip that lets drawing through inside it; indicator 1, used
    // above, switches it off.
    protection_region_indicator(c, 1, 2);
    g_vex.protection = 1;
    return 0;
}

// ---- primitives ----

bool null_pen() {
    return g_vex.ds.pen_style == 5;
}
// The kind is tested too, since a pattern brush (94) paints whatever its style number says.
bool null_brush() {
    return g_vex.ds.brush_style == 1 && g_vex.ds.brush_kind != 94;
}

// Copies count points from position first into x, y pairs, the form that the mapping and the
// writer take. The caller makes sure that the range lies within pts.
std::vector<std::int32_t> flat(const std::vector<EmfPoint>& pts, std::size_t first, std::size_t count) {
    std::vector<std::int32_t> v(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        v[2 * i] = pts[first + i].x;
        v[2 * i + 1] = pts[first + i].y;
    }
    return v;
}

// POLYLINE (kind 2) or POLYBEZIER (kind 4) of logical points; 0 on writer failure.
int write_run(cgmlib_context* c, std::vector<std::int32_t> p, int kind) {
    const int n = static_cast<int>(p.size() / 2);
    vexline_to_vdc(p.data(), n);
    apply_line(c);
    int st;
    if (kind == 4)
        st = polybezier(c, 2, (n - 1) / 3, p.data());
    else
        st = polyline(c, n, p.data());
    add_extent(n, p.data());
    return good(st) || st == CGMLIB_OVERFLOW ? 1 : 0;
}

// Writes a rectangle with the attributes already in force, so the caller runs apply_fill first.
// The return value is a writer status, unlike the 1 or 0 of most functions here.
int write_rect(cgmlib_context* c, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    if (null_brush() && null_pen()) return CGMLIB_OK;
    const VexDrawingState& d = g_vex.ds;
    const double deg = std::atan2(static_cast<double>(d.m12), static_cast<double>(d.m11)) * 180.0 / kPi;
    const long rot = std::lround(deg);
    // Two corners describe a rectangle only while its sides stay parallel to the axes. The angle
    // comes from the first row of the world transform, rounded to whole degrees: at 90 the
    // two-corner form still holds, at 30 the four corners are written as a polygon.
    if (rot % 90 != 0) {
        std::int32_t p[8] = {l, t, r, t, r, b, l, b};
        vexline_to_vdc(p, 4);
        add_extent(4, p);
        return polygon(c, 4, p);
    }
    std::int32_t p[4] = {l, t, r, b};
    vexline_to_vdc(p, 2);
    add_extent(2, p);
    return rectangle(c, p[0], p[1], p[2], p[3]);
}

void box_centre(const EmfRect& bx, std::int32_t* cx, std::int32_t* cy) {
    const std::int64_t w = std::llabs(static_cast<std::int64_t>(bx.right) - bx.left);
    const std::int64_t h = std::llabs(static_cast<std::int64_t>(bx.bottom) - bx.top);
    *cx = static_cast<std::int32_t>(bx.left + (w + 1) / 2);
    *cy = static_cast<std::int32_t>(std::max(bx.top, bx.bottom) - (h + 1) / 2 + 1);
}

// Draws an arc given by its box and two radial points. The box becomes a centre and two end points
// of conjugate diameters, and the radial points become vectors from that centre. close is 0 for an
// open arc, drawn with the pen, 1 for a pie and 2 for a chord, both filled. The attributes are
// applied here, not by the caller.
int write_arc(cgmlib_context* c, const EmfBoxRecord& a, int close) {
    std::int32_t cx, cy;
    box_centre(a.box, &cx, &cy);
    std::int32_t p[6] = {cx, cy, a.box.left, cy, cx, a.box.top};
    int direction = 1;
    if (close == 0)
        direction = vexline_logical_y_down() ? g_vex.ds.arc_direction : 3 - g_vex.ds.arc_direction;
    if (direction != 2) {
        // An elliptical arc runs from the first diameter end towards the second, so exchanging the
        // two ends reverses its direction.
        std::swap(p[2], p[4]);
        std::swap(p[3], p[5]);
    }
    vexline_to_vdc(p, 3);
    std::int32_t q[4] = {a.start.x, a.start.y, a.end.x, a.end.y};
    vexline_to_vdc(q, 2);
    // The vectors are differences of two mapped points, so they need no separate mapping; the
    // subtraction is done in double to stay clear of int overflow.
    double sx = static_cast<double>(q[0]) - p[0], sy = static_cast<double>(q[1]) - p[1];
    double ex = static_cast<double>(q[2]) - p[0], ey = static_cast<double>(q[3]) - p[1];
    // A radial point on the centre gives no direction: the device takes the angle of no length,
    // 0, the point to the right of the centre. (A vector of no length is no element a reader takes.)
    if (sx == 0 && sy == 0) sx = 1;
    if (ex == 0 && ey == 0) ex = 1;
    int st;
    if (close == 0) {
        apply_line(c);
        st = elliptcal_arc(c, p, sx, sy, ex, ey);
    } else {
        apply_fill(c);
        st = elliptcal_arc_close(c, p, sx, sy, ex, ey, close == 1 ? 0 : 1);
    }
    // The drawn extent grows by the whole box, which may be more than the visible part of the arc.
    std::int32_t corners[4] = {a.box.left, a.box.top, a.box.right, a.box.bottom};
    vexline_to_vdc(corners, 2);
    add_extent(2, corners);
    return st;
}

// A coordinate moved by d, held within the int range (a damaged record's box
// can lie at its ends).
std::int32_t moved_by(std::int32_t a, std::int32_t d) {
    // The sum is formed in 64 bits before it is clamped; in 32 bits the addition itself could
    // overflow.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + d, INT32_MIN, INT32_MAX));
}

// EMR_RECTANGLE's box: its right and bottom edges one unit further out, as
// the device draws it.
int write_box(cgmlib_context* c, const EmfRect& box) {
    // Further out depends on the order of the edges: a box from 0 to 10 gets right edge 11, and
    // one given from 10 to 0 gets right edge -1.
    const std::int32_t r = moved_by(box.right, box.left < box.right ? 1 : -1);
    const std::int32_t bt = moved_by(box.bottom, box.top < box.bottom ? 1 : -1);
    return write_rect(c, box.left, box.top, r, bt);
}

int write_roundrect(cgmlib_context* c, const EmfBoxRecord& rr) {
    const std::int32_t l = rr.box.left, t = rr.box.top, r = rr.box.right, b = rr.box.bottom;
    const std::int32_t g = rr.corner.cx / 2, v = rr.corner.cy / 2;
    // The sign of o follows the y axis, so that moving the top by -o leads into the box: with y
    // downward, a corner height of 20 gives v = 10, o = -10, and the arc centre lies at top + 10.
    const std::int32_t o = vexline_logical_y_down() ? -v : v;
    // Corners of no width or no height (or too small for a VDC unit) make no arc: an ELLIPTICAL
    // ARC of a vector of no length is no element a reader takes. The device draws the rectangle.
    double gx, gy, ox, oy;
    vector_to_vdc(g, 0, &gx, &gy);
    vector_to_vdc(0, o, &ox, &oy);
    if ((gx == 0 && gy == 0) || (ox == 0 && oy == 0)) {
        apply_fill(c);
        return write_box(c, rr.box);
    }
    struct Arc {
        std::int32_t pts[6];
        std::int32_t s[2], e[2];
    };
    // Each entry holds a centre, two diameter ends and the start and end vectors. The arcs go
    // round the box from the top left corner over the top right and bottom right to the bottom
    // left, so each one ends on the side where the next begins.
    const Arc arcs[4] = {
        {{moved_by(l, g), moved_by(t, -o), l, moved_by(t, -o), moved_by(l, g), t}, {-g, 0}, {0, o}},
        {{moved_by(r, -g), moved_by(t, -o), moved_by(r, -g), t, r, moved_by(t, -o)}, {0, o}, {g, 0}},
        {{moved_by(r, -g), moved_by(b, o), r, moved_by(b, o), moved_by(r, -g), b}, {g, 0}, {0, -o}},
        {{moved_by(l, g), moved_by(b, o), moved_by(l, g), b, l, moved_by(b, o)}, {0, -o}, {-g, 0}},
    };
    apply_fill(c);
    apply_line(c);
    int st = begin_figure(c);
    for (const Arc& a : arcs) {
        std::int32_t p[6];
        std::memcpy(p, a.pts, sizeof p);
        vexline_to_vdc(p, 3);
        double sx, sy, ex, ey;
        vector_to_vdc(a.s[0], a.s[1], &sx, &sy);
        vector_to_vdc(a.e[0], a.e[1], &ex, &ey);
        elliptcal_arc(c, p, sx, sy, ex, ey);
        // Adds the straight side from the end of this arc to the start of the next. After the
        // fourth arc it leads back to the first and closes the outline.
        connecting_edge(c);
    }
    const int st2 = end_figure(c);
    std::int32_t corners[4] = {l, t, r, b};
    vexline_to_vdc(corners, 2);
    add_extent(2, corners);
    return good(st) ? st2 : st;
}

// ---- objects ----

void select_stock(std::uint32_t n) {
    VexDrawingState& d = g_vex.ds;
    auto brush = [&](std::uint32_t color) {
        // A stock brush sets the kind back to 39. If 94 stayed from an earlier pattern brush,
        // apply_fill would go on painting the pattern.
        d.brush_style = 0;
        d.brush_color = color;
        d.brush_kind = 39;
    };
    auto pen = [&](std::uint32_t color) {
        d.pen_kind = 38;
        d.pen_style = 0;
        d.pen_width = 0;
        d.pen_color = color;
        // The dash list is cleared with each change to a simple pen, so that a list left by an
        // earlier extended pen cannot be taken up again.
        d.pen_entries.clear();
    };
    switch (n) {
        case 1:
            brush(0xBFBFBF);
            break;
        case 2:
            brush(0x7F7F7F);
            break;
        case 3:
            brush(0x3F3F3F);
            break;
        case 4:
            brush(0x000000);
            break;
        case 5:
            d.brush_style = 1;
            // The kind matters here as well: null_brush() takes a brush of kind 94 as visible
            // whatever its style.
            d.brush_kind = 39;
            break;
        case 6:
            pen(0xFFFFFF);
            break;
        case 7:
            pen(0x000000);
            break;
        case 8:
            d.pen_kind = 38;
            d.pen_style = 5;
            d.pen_entries.clear();
            break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 16:
            vexline_select_font(EmfLogFont{});  // a stock font: all zeros
            break;
        case 15:
            d.palette = -1;
            break;  // the default palette: none
        case 17:
            break;
        case 18:
            brush(0xFFFFFF);
            break;
        case 19:
            pen(0x000000);
            break;
        default:
            brush(0xFFFFFF);
            break;  // 0 white brush, 9, 20 and above
    }
}

// Copies the object's values into the drawing state and keeps no link to the table. Deleting or
// replacing the object later leaves the selected pen or brush as it is. An empty slot changes
// nothing.
int select_object(std::uint32_t index) {
    // The top bit marks a stock object, and the remaining bits are its number: 0x80000007 is stock
    // object 7, the black pen.
    if (index & 0x80000000u) {
        select_stock(index & 0x7FFFFFFFu);
        return 1;
    }
    if (index >= static_cast<std::uint32_t>(kVexObjects)) {
        log_skip("object index 4,096 or above");
        return 1;
    }
    const VexObject& o = g_vex.objects[index];
    VexDrawingState& d = g_vex.ds;
    switch (o.type) {
        case EMF_CREATEPEN:
            d.pen_kind = 38;
            d.pen_style = o.pen.style;
            d.pen_color = o.pen.color;
            d.pen_width = o.pen.width;
            d.pen_entries.clear();
            break;
        case EMF_EXTCREATEPEN:
            d.pen_kind = 95;
            d.pen_style = o.pen.style;
            d.pen_color = o.pen.color;
            d.pen_width = o.pen.width;
            if (o.pen.style_entries.size() > 1)
                d.pen_entries = o.pen.style_entries;
            else
                d.pen_entries.clear();
            break;
        case EMF_EXTCREATEFONTINDIRECTW:
            vexline_select_font(o.font);
            break;
        case EMF_CREATEBRUSHINDIRECT:
            d.brush_kind = 39;
            d.brush_style = o.brush.style;
            d.brush_color = o.brush.color;
            d.brush_hatch = o.brush.hatch;
            break;
        case EMF_CREATEMONOBRUSH:
        case EMF_CREATEDIBPATTERNBRUSHPT: {
            // The record as the reader checked it, decoded again from our copy.
            EmfRecord copy;
            copy.type = o.type;
            copy.size = static_cast<std::uint32_t>(o.record.size());
            copy.data = o.record.data();
            copy.index = 1;
            EmfBrushRecord brush;
            // Decoding comes before any change of the brush fields below, so when it fails the
            // previously selected brush stays in use. A nonzero result of vexline_pattern_brush
            // counts as failure.
            if (emf_get_brush(copy, &brush) != EMF_OK || vexline_pattern_brush(brush, g_vex.c) != 0) {
                log_skip("a pattern brush whose bitmap cannot be decoded");
                break;
            }
            d.brush_kind = 94;
            d.brush_style = 5;
            break;
        }
        default:
            break;
    }
    return 1;
}

// ---- mapping ----

void set_map_mode(std::uint32_t mode) {
    VexDrawingState& d = g_vex.ds;
    if (mode < 1 || mode > 8) {
        log_skip("mapping mode outside 1-8");
        return;
    }
    // Setting the mode already in force must not reset the extents that SETWINDOWEXTEX or
    // SETVIEWPORTEXTEX gave since then.
    if (static_cast<int>(mode) == d.map_mode) return;
    d.map_mode = static_cast<int>(mode);
    if (mode == 1) {
        d.win_ext_x = d.win_ext_y = d.vp_ext_x = d.vp_ext_y = 1;
    } else if (mode == 7 || mode == 8) {
        d.win_ext_x = d.vp_ext_x = d.device_pixels.cx;
        d.win_ext_y = d.device_pixels.cy;
        d.vp_ext_y = -d.device_pixels.cy;
        if (!d.win_ext_x) d.win_ext_x = d.vp_ext_x = 1;
        if (!d.win_ext_y) d.win_ext_y = 1, d.vp_ext_y = -1;
    } else {
        // Logical units per millimetre for modes 2 to 6: tenths and hundredths of a millimetre,
        // hundredths and thousandths of an inch, and 1/1440 inch. A device 320 mm wide has a
        // window extent of 320 * 10 = 3200 in mode 2.
        static const double k[7] = {0, 0, 10, 100, 3.93701, 39.3701, 56.6929};
        d.vp_ext_x = d.device_pixels.cx;
        d.vp_ext_y = -d.device_pixels.cy;
        // The header's millimetre size comes from the file: the product saturates.
        const auto extent = [](double v) {
            // The last test, v == v, is false only for a value that is not a number, which then
            // becomes 1. The range checks stand before the cast since casting a value out of range
            // is undefined.
            v = std::floor(v);
            return v >= 2147483647.0    ? INT32_MAX
                   : v <= -2147483648.0 ? INT32_MIN
                   : v == v             ? static_cast<std::int32_t>(v)
                                        : 1;
        };
        d.win_ext_x = extent(d.device_mm.cx * k[mode]);
        d.win_ext_y = extent(d.device_mm.cy * k[mode]);
        if (!d.win_ext_x) d.win_ext_x = 1;
        if (!d.win_ext_y) d.win_ext_y = 1;
    }
}

// The result applies a first and b second, as points are row vectors. Moving by (10, 0) and then
// scaling by 2 gives dx = 20; in the other order dx stays 10.
void xform_multiply(const EmfXform& a, const EmfXform& b, EmfXform* out) {
    // Built in a local copy, because MODIFYWORLDTRANSFORM passes the current transform both as an
    // input and as the output.
    EmfXform r;
    r.m11 = a.m11 * b.m11 + a.m12 * b.m21;
    r.m12 = a.m11 * b.m12 + a.m12 * b.m22;
    r.m21 = a.m21 * b.m11 + a.m22 * b.m21;
    r.m22 = a.m21 * b.m12 + a.m22 * b.m22;
    r.dx = a.dx * b.m11 + a.dy * b.m21 + b.dx;
    r.dy = a.dx * b.m12 + a.dy * b.m22 + b.dy;
    *out = r;
}

// ---- palettes: no accessor in the reader yet, read field by field here ----

int create_palette(const EmfRecord& rec) {
    EmfPaletteRecord pr;
    if (emf_get_palette(rec, &pr) != EMF_OK) {
        log_skip("palette entries past the record");
        return 1;
    }
    if (pr.index >= static_cast<std::uint32_t>(kVexPalettes)) {
        log_skip("palette number 256 or above");
        return 1;
    }
    VexPalette& p = g_vex.palettes[pr.index];
    p.used = 1;
    p.entries = std::move(pr.entries);
    // The high byte of an entry holds flags and is no part of the colour.
    for (std::uint32_t& e : p.entries) e &= 0xFFFFFF;
    return 1;
}

// ---- paths: the figures collected between BEGINPATH and ENDPATH ----

void path_new_figure(std::int32_t x, std::int32_t y) {
    VexDrawingState& d = g_vex.ds;
    if (!d.path.empty() && d.path.back().size() == 1) d.path.back().clear();
    if (d.path.empty() || !d.path.back().empty()) {
        d.path.emplace_back();
        d.path_closed.push_back(false);
    }
    d.path.back().push_back(EmfPoint{x, y});
}

// The figure that the next segment extends (a new one after CLOSEFIGURE).
std::vector<EmfPoint>& path_figure() {
    VexDrawingState& d = g_vex.ds;
    if (d.path.empty() || d.path_closed.back() || d.path.back().empty()) path_new_figure(d.cur_x, d.cur_y);
    return d.path.back();
}

// Adds 16 points for one cubic curve. The start point is not added, since it is already the last
// point of the figure. All points come in by value: callers pass the last element of out, which
// push_back may move. Halfway, control values 0, 0, 8, 8 give (0 + 0 + 24 + 8) / 8 = 4.
void flatten_bezier(std::vector<EmfPoint>* out, EmfPoint p0, EmfPoint p1, EmfPoint p2, EmfPoint p3) {
    for (int i = 1; i <= 16; ++i) {
        const double t = i / 16.0, u = 1 - t;
        const double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
        const double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
        out->push_back(
            EmfPoint{static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))});
    }
}

void path_add_closed(const std::vector<EmfPoint>& pts) {
    VexDrawingState& d = g_vex.ds;
    d.path.push_back(pts);
    d.path_closed.push_back(true);
}

// POLYDRAW's points into the path's figures from the current position:
// moves start figures, lines extend them, Bezier points (three at a time)
// are flattened, and bit 0 closes the figure. False (nothing added) for a
// point type that is none of these or a Bezier run cut short.
bool path_poly_draw(const EmfPolyDraw& pd) {
    VexDrawingState& d = g_vex.ds;
    const std::size_t n = pd.points.size();
    // The whole list is checked before the first point is used, which is what keeps the path
    // untouched when the record turns out to be damaged.
    for (std::size_t i = 0; i < n; ++i) {
        // Bits 1 and 2 hold the kind: 2 is a line, 4 a Bezier point and 6 a move. Type 3 is thus a
        // line that also closes its figure.
        const int kind = pd.types[i] & 6;
        if ((pd.types[i] & ~7) || kind == 0) return false;
        if (kind == 4) {
            if (i + 2 >= n || (pd.types[i + 1] & 6) != 4 || (pd.types[i + 2] & 6) != 4) return false;
            i += 2;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const EmfPoint p = pd.points[i];
        const int kind = pd.types[i] & 6;
        std::uint8_t flags = pd.types[i];
        if (kind == 6) {
            path_new_figure(p.x, p.y);
        } else if (kind == 2) {
            path_figure().push_back(p);
        } else {
            std::vector<EmfPoint>& fig = path_figure();
            flatten_bezier(&fig, fig.back(), p, pd.points[i + 1], pd.points[i + 2]);
            // Of the three points of a curve only the last can close the figure, so its flags
            // replace those of the first.
            flags = pd.types[i + 2];
            i += 2;
        }
        d.cur_x = pd.points[i].x;
        d.cur_y = pd.points[i].y;
        if ((flags & 1) && kind != 6) d.path_closed.back() = true;
    }
    return true;
}

// Adds a drawing record inside a path bracket; false for other records.
bool path_record(const EmfRecord& rec) {
    VexDrawingState& d = g_vex.ds;
    const std::uint32_t t = rec.type;
    switch (t) {
        case EMF_MOVETOEX: {
            EmfPoint p;
            if (emf_get_point(rec, &p) != EMF_OK) return true;
            d.cur_x = p.x;
            d.cur_y = p.y;
            path_new_figure(p.x, p.y);
            return true;
        }
        case EMF_LINETO: {
            EmfPoint p;
            if (emf_get_point(rec, &p) != EMF_OK) return true;
            path_figure().push_back(p);
            d.cur_x = p.x;
            d.cur_y = p.y;
            return true;
        }
        case EMF_POLYLINETO:
        case EMF_POLYLINETO16:
        case EMF_POLYBEZIERTO:
        case EMF_POLYBEZIERTO16:
        case EMF_POLYLINE:
        case EMF_POLYLINE16:
        case EMF_POLYGON:
        case EMF_POLYGON16:
        case EMF_POLYBEZIER:
        case EMF_POLYBEZIER16: {
            EmfPoly poly;
            if (emf_get_poly(rec, &poly) != EMF_OK || poly.points.empty()) return true;
            const bool to = t == EMF_POLYLINETO || t == EMF_POLYLINETO16 || t == EMF_POLYBEZIERTO ||
                            t == EMF_POLYBEZIERTO16;
            const bool bezier = t == EMF_POLYBEZIER || t == EMF_POLYBEZIER16 || t == EMF_POLYBEZIERTO ||
                                t == EMF_POLYBEZIERTO16;
            std::vector<EmfPoint> pts = poly.points;
            // Records that do not continue from the current position open a figure at their first
            // point. That point is then removed from the list, so both forms go on with the points
            // that follow a start.
            if (!to) {
                path_new_figure(pts[0].x, pts[0].y);
                pts.erase(pts.begin());
            }
            std::vector<EmfPoint>& fig = path_figure();
            if (bezier) {
                // Curves are taken three points at a time from the figure's last point; one or two
                // points left over at the end are ignored.
                for (std::size_t i = 0; i + 2 < pts.size(); i += 3)
                    flatten_bezier(&fig, fig.back(), pts[i], pts[i + 1], pts[i + 2]);
            } else {
                fig.insert(fig.end(), pts.begin(), pts.end());
            }
            if (t == EMF_POLYGON || t == EMF_POLYGON16) d.path_closed.back() = true;
            d.cur_x = fig.back().x;
            d.cur_y = fig.back().y;
            return true;
        }
        case EMF_POLYDRAW:
        case EMF_POLYDRAW16: {
            EmfPolyDraw pd;
            if (emf_get_poly_draw(rec, &pd) != EMF_OK || !path_poly_draw(pd))
                log_skip("damaged points or point types");
            return true;
        }
        case EMF_POLYPOLYLINE:
        case EMF_POLYPOLYLINE16:
        case EMF_POLYPOLYGON:
        case EMF_POLYPOLYGON16: {
            EmfPolyPoly pp;
            if (emf_get_poly_poly(rec, &pp) != EMF_OK) return true;
            std::size_t at = 0;
            for (std::uint32_t cnt : pp.counts) {
                // `at` never passes the end of the points, so the subtraction cannot wrap. A count
                // larger than what is left ends the record, and the figures before it are kept.
                if (cnt > pp.points.size() - at) break;
                if (cnt > 0) {
                    d.path.emplace_back(pp.points.begin() + static_cast<long>(at),
                                        pp.points.begin() + static_cast<long>(at + cnt));
                    d.path_closed.push_back(t == EMF_POLYPOLYGON || t == EMF_POLYPOLYGON16);
                }
                at += cnt;
            }
            return true;
        }
        case EMF_RECTANGLE:
        case EMF_ELLIPSE: {
            EmfBoxRecord b;
            if (emf_get_box(rec, &b) != EMF_OK) return true;
            const EmfRect r = b.box;
            if (t == EMF_RECTANGLE) {
                path_add_closed({{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}});
            } else {
                std::vector<EmfPoint> pts;
                const double cx = (r.left + static_cast<double>(r.right)) / 2,
                             cy = (r.top + static_cast<double>(r.bottom)) / 2;
                const double rx = (r.right - static_cast<double>(r.left)) / 2,
                             ry = (r.bottom - static_cast<double>(r.top)) / 2;
                // The ellipse becomes 64 points, one every 5.625 degrees. The last one does not
                // repeat the first because the figure is marked closed.
                for (int i = 0; i < 64; ++i) {
                    const double a = 2 * kPi * i / 64;
                    pts.push_back(EmfPoint{static_cast<std::int32_t>(std::lround(cx + rx * std::cos(a))),
                                           static_cast<std::int32_t>(std::lround(cy + ry * std::sin(a)))});
                }
                path_add_closed(pts);
            }
            return true;
        }
        case EMF_ANGLEARC: {
            // A line to the arc's start, then the arc (flattened); outside a
            // path the record draws nothing.
            EmfAngleArc arc;
            if (emf_get_angle_arc(rec, &arc) != EMF_OK) return true;
            const double cx = arc.center.x, cy = arc.center.y, r = arc.radius;
            float start = arc.start, sweep = arc.sweep;
            // Angles that are not finite or a radius above 100,000,000 are ignored, as their
            // points could not be rounded into the int range.
            if (!std::isfinite(start) || !std::isfinite(sweep) || r > 1e8) return true;
            sweep = std::clamp(sweep, -3600.0f, 3600.0f);
            std::vector<EmfPoint>& fig = path_figure();
            // About one step for every 5 degrees and at least 2: a sweep of 90 degrees gives 90 /
            // 5 + 1 = 19 steps, thus 20 points. The limit of 3600 degrees above bounds this at 721
            // steps.
            const int steps = std::max(2, static_cast<int>(std::fabs(sweep) / 5) + 1);
            // Step 0 is the start of the arc itself. As the figure already ends at the current
            // position, adding it makes the connecting line. The sine is subtracted so that angles
            // run anticlockwise while y points down.
            for (int i = 0; i <= steps; ++i) {
                const double a = (start + sweep * i / steps) * kPi / 180.0;
                fig.push_back(EmfPoint{static_cast<std::int32_t>(std::lround(cx + r * std::cos(a))),
                                       static_cast<std::int32_t>(std::lround(cy - r * std::sin(a)))});
            }
            d.cur_x = fig.back().x;
            d.cur_y = fig.back().y;
            return true;
        }
        case EMF_CLOSEFIGURE:
            if (!d.path.empty()) d.path_closed.back() = true;
            return true;
        default:
            return false;
    }
}

// ---- regions: FILLRGN, FRAMERGN, PAINTRGN ----

std::vector<VexBox> region_boxes(const std::vector<EmfRect>& rects) {
    std::vector<VexBox> boxes;
    for (const EmfRect& r : rects) {
        std::int32_t p[4] = {r.left, r.top, r.right, r.bottom};
        vexline_device_to_vdc(2, p);
        const VexBox b = ordered(p[0], p[1], p[2], p[3]);
        if (b.x1 < b.x2 && b.y1 < b.y2) boxes.push_back(b);
    }
    // Disjoint: each box loses what the earlier ones cover.
    std::vector<VexBox> out;
    for (const VexBox& b : boxes) {
        // A box is cut by each box already accepted, and what remains may fall into several
        // pieces. Without this, overlaps would be painted twice, and in the even-odd clip they
        // would become holes.
        std::vector<VexBox> shards{b};
        for (const VexBox& o : out) {
            std::vector<VexBox> next;
            for (const VexBox& p : shards) subtract(p, o, &next);
            shards.swap(next);
        }
        out.insert(out.end(), shards.begin(), shards.end());
    }
    merge_rects(&out);
    return out;
}

// The region's frame: the part of the region within (w, h) of its outside.
std::vector<VexBox> frame_boxes(const std::vector<VexBox>& region, double w, double h) {
    if (region.empty()) return {};
    VexBox all = region[0];
    for (const VexBox& b : region) {
        all.x1 = std::min(all.x1, b.x1);
        all.y1 = std::min(all.y1, b.y1);
        all.x2 = std::max(all.x2, b.x2);
        all.y2 = std::max(all.y2, b.y2);
    }
    // The outside is a rectangle slightly larger than the frame width around the region, minus the
    // region itself. Farther parts need not be looked at, because they lie more than (w, h) away.
    std::vector<VexBox> outside{VexBox{all.x1 - w - 1, all.y1 - h - 1, all.x2 + w + 1, all.y2 + h + 1}};
    for (const VexBox& b : region) {
        std::vector<VexBox> next;
        for (const VexBox& o : outside) subtract(o, b, &next);
        outside.swap(next);
    }
    std::vector<VexBox> frame;
    for (const VexBox& r : region) {
        std::vector<VexBox> shards;
        for (const VexBox& o : outside) {
            VexBox i;
            // Growing an outside box by (w, h) and cutting it with the region gives the part of
            // the region near that box. For a region 0 to 100 square and a frame of 5, the box
            // above it reaches down to y = 5 and gives the strip 0-100 by 0-5.
            if (intersect(r, VexBox{o.x1 - w, o.y1 - h, o.x2 + w, o.y2 + h}, &i)) shards.push_back(i);
        }
        // Disjoint shards.
        std::vector<VexBox> out;
        // The strips of neighbouring sides overlap at the corners, so each loses what the earlier
        // ones cover. In the same example the left strip shrinks from 0-100 to 5-95 in height.
        for (const VexBox& b : shards) {
            std::vector<VexBox> part{b};
            for (const VexBox& o : out) {
                std::vector<VexBox> next;
                for (const VexBox& p : part) subtract(p, o, &next);
                part.swap(next);
            }
            out.insert(out.end(), part.begin(), part.end());
        }
        frame.insert(frame.end(), out.begin(), out.end());
    }
    return frame;
}

// Selects the brush of object `index` (or a stock brush) into the drawing state.
bool region_brush(std::uint32_t index) {
    if (index & 0x80000000u) {
        select_stock(index & 0x7FFFFFFFu);
        return true;
    }
    if (index >= static_cast<std::uint32_t>(kVexObjects)) return false;
    const VexObject& o = g_vex.objects[index];
    // Only brushes may be selected here; the index of a pen or font is refused before it can
    // change the drawing state.
    if (o.type == EMF_CREATEBRUSHINDIRECT || o.type == EMF_CREATEMONOBRUSH ||
        o.type == EMF_CREATEDIBPATTERNBRUSHPT) {
        select_object(index);
        return true;
    }
    return false;
}

// Paints a region as separate rectangles without edges. The brush named in the record is borrowed:
// the drawing state is copied, changed for the painting and put back at the end. PAINTRGN names no
// brush and uses the current one.
int paint_region(const EmfRecord& rec) {
    cgmlib_context* c = g_vex.c;
    VexDrawingState& d = g_vex.ds;
    const std::uint32_t t = rec.type;
    EmfRegionPaint rg;
    if (emf_get_region_paint(rec, &rg) != EMF_OK) {
        log_skip("damaged region data");
        return 1;
    }
    if (apply_clip(c)) return 1;
    const VexDrawingState saved = d;
    if (t != EMF_PAINTRGN && !region_brush(rg.brush)) {
        log_skip("no such brush");
        return 1;
    }
    std::vector<VexBox> boxes = region_boxes(rg.boxes);
    if (t == EMF_FRAMERGN) {
        const std::int32_t fw = rg.width, fh = rg.height;
        // Frame sizes are held to 0 through 1,048,576 before mapping. They are mapped as a point
        // beside the origin, and only the differences count.
        std::int32_t v[4] = {0, 0, std::clamp(fw, 0, 1 << 20), std::clamp(fh, 0, 1 << 20)};
        vexline_to_vdc(v, 2);
        boxes = frame_boxes(boxes, std::fabs(static_cast<double>(v[2]) - v[0]),
                            std::fabs(static_cast<double>(v[3]) - v[1]));
    }
    // With a null pen apply_fill switches the edges off. Otherwise the joints between the
    // rectangles of one region would show as lines.
    d.pen_style = 5;
    d.pen_kind = 38;
    apply_fill(c);
    int st = CGMLIB_OK;
    for (const VexBox& b : boxes) {
        // A failed rectangle does not stop the loop: the rest are still written, the state is
        // restored, and only then is the failure reported.
        const int s = rectangle(c, b.x1, b.y1, b.x2, b.y2);
        if (!good(s) && s != CGMLIB_OVERFLOW) st = s;
        const std::int32_t p[4] = {static_cast<std::int32_t>(b.x1), static_cast<std::int32_t>(b.y1),
                                   static_cast<std::int32_t>(b.x2), static_cast<std::int32_t>(b.y2)};
        add_extent(2, p);
    }
    const int clip_changed = d.clip_changed;
    d = saved;
    d.clip_changed = clip_changed;
    return good(st) ? 1 : fail("the writer failed");
}

// FILLPATH, STROKEANDFILLPATH and STROKEPATH: the path's figures drawn.
int draw_path(cgmlib_context* c, std::uint32_t t) {
    VexDrawingState& d = g_vex.ds;
    std::vector<std::vector<std::int32_t>> figs;
    for (std::size_t i = 0; i < d.path.size(); ++i) {
        const auto& f = d.path[i];
        if (f.size() < 2 || f.size() > 0x3FFFFFFF) continue;
        std::vector<std::int32_t> p = flat(f, 0, f.size());
        // A polyline does not close by itself, so a closed figure gets its first point once more
        // at the end. A widened path needs this too, as it is written as polylines even when it is
        // filled. Polygons close on their own.
        if ((t == EMF_STROKEPATH || d.path_widened) && d.path_closed[i]) {
            p.push_back(p[0]);
            p.push_back(p[1]);
        }
        vexline_to_vdc(p.data(), static_cast<int>(p.size() / 2));
        figs.push_back(std::move(p));
    }
    // The path is used up by this call, also when nothing gets drawn, so it is cleared before the
    // first return below.
    d.path.clear();
    d.path_closed.clear();
    const bool widened = d.path_widened;
    d.path_widened = false;
    if (figs.empty() || apply_clip(c)) return 1;
    if (widened && t != EMF_STROKEPATH) {
        // A widened path is the area of its stroke: filled, it is the stroke
        // in the brush's colour.
        if (null_brush() || null_pen()) return 1;
        const std::uint32_t saved_style = d.pen_style, saved_color = d.pen_color;
        // Clearing the low four bits makes the pen solid and keeps its cap, join and geometric
        // bits: 0x11201 becomes 0x11200. Style and colour are put back after the lines are
        // written.
        d.pen_style = (d.pen_style & ~0xFu);
        d.pen_color = d.brush_color;
        apply_line(c);
        int st = CGMLIB_OK;
        for (const auto& p : figs) {
            const int s = polyline(c, static_cast<int>(p.size() / 2), p.data());
            if (!good(s) && s != CGMLIB_OVERFLOW) st = s;
            add_extent(static_cast<int>(p.size() / 2), p.data());
        }
        d.pen_style = saved_style;
        d.pen_color = saved_color;
        return good(st) ? 1 : fail("the writer failed");
    }
    if (widened) log_skip("a widened path is stroked along its middle");
    if (t == EMF_STROKEPATH) {
        if (null_pen()) return 1;
        apply_line(c);
        for (const auto& p : figs) polyline(c, static_cast<int>(p.size() / 2), p.data());
        return 1;
    }
    const std::uint32_t saved_style = d.pen_style;
    // A null pen makes apply_fill hide the edges, so FILLPATH gets no outline. The real style is
    // restored at the end.
    if (t == EMF_FILLPATH) d.pen_style = 5;
    apply_fill(c);
    if (t == EMF_STROKEANDFILLPATH) apply_line(c);
    // Several figures are joined into one closed figure, so that an inner one cuts a hole and is
    // not painted over the outer one.
    const bool figure = figs.size() > 1;
    if (figure) begin_figure(c);
    int st = CGMLIB_OK;
    for (const auto& p : figs)
        if (p.size() >= 6) {
            const int s = polygon(c, static_cast<int>(p.size() / 2), p.data());
            if (!good(s) && s != CGMLIB_OVERFLOW) st = s;
            add_extent(static_cast<int>(p.size() / 2), p.data());
        }
    if (figure) end_figure(c);
    d.pen_style = saved_style;
    return good(st) ? 1 : fail("the writer failed");
}

// SELECTCLIPPATH: the path's figures (each closed, in VDC) combined with the
// clip by the record's mode; an empty path keeps the clip (log line).
int clip_path(std::uint32_t mode) {
    VexDrawingState& d = g_vex.ds;
    VexContours figs;
    for (const auto& f : d.path) {
        if (f.size() < 3 || f.size() > (1u << 24)) continue;
        std::vector<std::int32_t> p = flat(f, 0, f.size());
        vexline_to_vdc(p.data(), static_cast<int>(f.size()));
        std::vector<gpc_vertex> contour(f.size());
        for (std::size_t i = 0; i < f.size(); ++i)
            contour[i] = {static_cast<double>(p[2 * i]), static_cast<double>(p[2 * i + 1])};
        figs.push_back(std::move(contour));
    }
    d.path.clear();
    d.path_closed.clear();
    d.path_widened = false;
    if (figs.empty()) {
        log_skip("an empty clip path: the clip is kept");
        return 1;
    }
    // The figures are first brought to an even-odd form that respects the fill mode, because
    // clip_combine reads each contour set as even-odd.
    if (!path_area(&figs)) return 0;
    return clip_combine(figs, mode);
}

}  // namespace

void vexline_color_rgb(std::uint32_t value, int* r, int* g, int* b) {
    vex_color(value, r, g, b);
}
void vexline_extend(int count, const std::int32_t* points) {
    add_extent(count, points);
}
void vexline_vector_to_vdc(std::int32_t dx, std::int32_t dy, double* ox, double* oy) {
    vector_to_vdc(dx, dy, ox, oy);
}
int vexline_apply_clip(cgmlib_context* c) {
    return apply_clip(c);
}
int vexline_write_rect(cgmlib_context* c, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return good(write_rect(c, l, t, r, b)) ? 1 : 0;
}
bool vexline_null_brush() {
    return null_brush();
}
bool vexline_null_pen() {
    return null_pen();
}
void vexline_apply_fill(cgmlib_context* c) {
    apply_fill(c);
}
void vexline_apply_line(cgmlib_context* c) {
    apply_line(c);
}
void vexline_set_transparency(cgmlib_context* c, int on) {
    set_transparency(c, on);
}
void vexline_set_aux(cgmlib_context* c, std::uint32_t color) {
    set_aux(c, color);
}
// Widths are never negative, so -1 differs from each one and the next apply_line or apply_fill
// writes the width again. This is needed when the meaning of the number changes but the number
// itself may not.
void vexline_forget_width(bool edge) {
    (edge ? g_vex.cache.edge_width : g_vex.cache.line_width) = -1;
}

// The cache must mirror what a reader of the file assumes before any attribute is written. The
// values below are taken as in force already: butt caps, bevel joins, transparency on and black
// for lines, edges and fills. A first black line therefore writes no colour. A wrong value here
// would suppress an element that is needed.
void vexline_reset_cache() {
    g_vex.cache = VexCache{};
    VexCache& k = g_vex.cache;
    k.selection = 1;
    k.line_cap = 2;
    k.line_join = 4;
    k.transparency = 1;
    k.has_line_color = k.has_edge_color = k.has_fill_color = true;
    k.line_color = k.edge_color = k.fill_color = 0;
}

// Handles one record: reads it, changes the drawing state in g_vex.ds or writes elements through
// the helpers above. A result of 0 means failure, with the reason in g_vex.failure where this code
// sets it. Damaged, unknown or refused records return 1 so that the rest of the drawing is still
// converted. Checks against the object, palette and saved state limits come before the tables are
// touched.
int vexline_draw_record(const EmfRecord& rec) {
    cgmlib_context* c = g_vex.c;
    VexDrawingState& d = g_vex.ds;
    const std::uint32_t t = rec.type;
    // Each direct drawing record asks this first. It also brings the clip in the file up to date,
    // so it must run before any output, and it must come after changes to the current position,
    // which are due even when nothing is visible.
    auto drawing_allowed = [&]() {
        if (d.in_path) return false;
        return apply_clip(c) == 0;
    };
    // Inside a path bracket shapes are collected and not drawn. Records that path_record does not
    // take, such as pen or mapping changes, go on to the switch.
    if (d.in_path && path_record(rec)) return 1;
    switch (t) {
        case EMF_POLYBEZIER:
        case EMF_POLYBEZIER16:
        case EMF_POLYGON:
        case EMF_POLYGON16:
        case EMF_POLYLINE:
        case EMF_POLYLINE16:
        case EMF_POLYBEZIERTO:
        case EMF_POLYBEZIERTO16:
        case EMF_POLYLINETO:
        case EMF_POLYLINETO16: {
            EmfPoly poly;
            if (emf_get_poly(rec, &poly) != EMF_OK) {
                log_skip("damaged point list");
                return 1;
            }
            const bool to = t == EMF_POLYBEZIERTO || t == EMF_POLYBEZIERTO16 || t == EMF_POLYLINETO ||
                            t == EMF_POLYLINETO16;
            if (to) {
                if (poly.points.empty()) return 1;
                // The current position becomes the first point, so the continuing forms can be
                // drawn like the others. The position then moves to the last point before the
                // visibility test.
                poly.points.insert(poly.points.begin(), EmfPoint{d.cur_x, d.cur_y});
                d.cur_x = poly.points.back().x;
                d.cur_y = poly.points.back().y;
            }
            if (!drawing_allowed()) return 1;
            const std::size_t n = poly.points.size();
            if (n > 0x3FFFFFFF) return 1;
            if (t == EMF_POLYGON || t == EMF_POLYGON16) {
                if (n < 3 || (null_brush() && null_pen())) return 1;
                std::vector<std::int32_t> p = flat(poly.points, 0, n);
                vexline_to_vdc(p.data(), static_cast<int>(n));
                apply_fill(c);
                polygon(c, static_cast<int>(n), p.data());
                add_extent(static_cast<int>(n), p.data());
                return 1;
            }
            const bool bezier = t == EMF_POLYBEZIER || t == EMF_POLYBEZIER16 || t == EMF_POLYBEZIERTO ||
                                t == EMF_POLYBEZIERTO16;
            // One curve takes four points and one line two; shorter lists draw nothing.
            if (bezier ? n < 4 : n < 2) return 1;
            if (!bezier && null_pen()) return 1;
            if (!write_run(c, flat(poly.points, 0, n), bezier ? 4 : 2)) return fail("the writer failed");
            return 1;
        }
        case EMF_POLYPOLYLINE:
        case EMF_POLYPOLYLINE16:
        case EMF_POLYPOLYGON:
        case EMF_POLYPOLYGON16: {
            EmfPolyPoly pp;
            if (emf_get_poly_poly(rec, &pp) != EMF_OK) {
                log_skip("damaged point lists");
                return 1;
            }
            if (!drawing_allowed()) return 1;
            const bool gon = t == EMF_POLYPOLYGON || t == EMF_POLYPOLYGON16;
            if (gon && null_brush() && null_pen()) return 1;
            if (!gon && null_pen()) return 1;
            if (gon) {
                // Attributes are written before the figure opens, so only polygons stand between
                // begin_figure and end_figure. With two or more polygons the figure makes them one
                // area, in which inner polygons cut holes.
                apply_fill(c);
                apply_line(c);
            }
            const bool figure = gon && pp.counts.size() >= 2;
            if (figure) begin_figure(c);
            std::size_t at = 0;
            for (std::uint32_t cnt : pp.counts) {
                if (cnt > pp.points.size() - at) break;
                if (gon) {
                    if (cnt >= 3) {
                        std::vector<std::int32_t> p = flat(pp.points, at, cnt);
                        vexline_to_vdc(p.data(), static_cast<int>(cnt));
                        const int st = polygon(c, static_cast<int>(cnt), p.data());
                        add_extent(static_cast<int>(cnt), p.data());
                        if (!good(st) && st != CGMLIB_OVERFLOW) {
                            // The figure is closed before the failure is reported, so begin and
                            // end stay paired.
                            if (figure) end_figure(c);
                            return fail("the writer failed");
                        }
                    }
                } else if (cnt >= 1) {
                    if (!write_run(c, flat(pp.points, at, cnt), 2)) return fail("the writer failed");
                }
                at += cnt;
            }
            if (figure) end_figure(c);
            return 1;
        }
        case EMF_SETWINDOWEXTEX:
        case EMF_SETVIEWPORTEXTEX: {
            EmfPoint p;
            if (emf_get_point(rec, &p) != EMF_OK) return 1;
            // Modes 2 to 6 have fixed units, and their extents come from set_map_mode alone.
            if (d.map_mode >= 2 && d.map_mode <= 6) return 1;
            if (p.x == 0 || p.y == 0) {
                log_skip("a zero extent");
                return 1;
            }
            if (t == EMF_SETWINDOWEXTEX) {
                d.win_ext_x = p.x;
                d.win_ext_y = p.y;
                // In mode 1 both extents are kept equal, so whichever one is set, the scale
                // remains 1.
                if (d.map_mode == 1) d.vp_ext_x = p.x, d.vp_ext_y = p.y;
            } else {
                d.vp_ext_x = p.x;
                d.vp_ext_y = p.y;
                if (d.map_mode == 1) d.vp_ext_x = d.win_ext_x, d.vp_ext_y = d.win_ext_y;
            }
            return 1;
        }
        case EMF_SETWINDOWORGEX:
        case EMF_SETVIEWPORTORGEX:
        case EMF_SETBRUSHORGEX:
        case EMF_MOVETOEX: {
            EmfPoint p;
            if (emf_get_point(rec, &p) != EMF_OK) return 1;
            if (t == EMF_SETWINDOWORGEX)
                d.win_org_x = p.x, d.win_org_y = p.y;
            else if (t == EMF_SETVIEWPORTORGEX)
                d.vp_org_x = p.x, d.vp_org_y = p.y;
            else if (t == EMF_SETBRUSHORGEX)
                d.brush_org_x = p.x, d.brush_org_y = p.y;
            else
                d.cur_x = p.x, d.cur_y = p.y;
            return 1;
        }
        case EMF_SCALEVIEWPORTEXTEX:
        case EMF_SCALEWINDOWEXTEX: {
            EmfScaleExtent sc;
            if (emf_get_scale_extent(rec, &sc) != EMF_OK) return 1;
            const std::int32_t xn = sc.x_num, xd = sc.x_denom, yn = sc.y_num, yd = sc.y_denom;
            if (xd == 0 || yd == 0) {
                log_skip("a zero denominator");
                return 1;
            }
            std::int32_t* ex = t == EMF_SCALEVIEWPORTEXTEX ? &d.vp_ext_x : &d.win_ext_x;
            std::int32_t* ey = t == EMF_SCALEVIEWPORTEXTEX ? &d.vp_ext_y : &d.win_ext_y;
            // The product is formed in 64 bits, and the division truncates toward zero: an extent
            // of 1000 scaled by 3/4 gives 750, and 1 scaled by 1/2 gives 0 and is refused below.
            const std::int64_t nx = static_cast<std::int64_t>(*ex) * xn / xd,
                               ny = static_cast<std::int64_t>(*ey) * yn / yd;
            // Both results are checked before either is stored, so a refused record cannot change
            // one axis alone.
            if (nx == 0 || ny == 0 || nx > INT32_MAX || nx < -INT32_MAX || ny > INT32_MAX ||
                ny < -INT32_MAX) {
                log_skip("the scaled extent is zero or too large");
                return 1;
            }
            *ex = static_cast<std::int32_t>(nx);
            *ey = static_cast<std::int32_t>(ny);
            return 1;
        }
        case EMF_SETPIXELV: {
            // Eight bytes of record head and three 32-bit values make 20 bytes. The fields are
            // read directly here, so the size has to be checked first.
            if (rec.size < 20) return 1;
            if (!drawing_allowed()) return 1;
            const std::int32_t x = static_cast<std::int32_t>(le32(rec.data + 8)),
                               y = static_cast<std::int32_t>(le32(rec.data + 12));
            const std::uint32_t color = le32(rec.data + 16);
            const std::uint32_t saved_color = d.pen_color, saved_style = d.pen_style;
            d.pen_color = color;
            if (d.pen_style == 5) d.pen_style = 0;
            // A pixel is written as a line from a point to itself. The pen borrows the pixel's
            // colour for this, and a null pen becomes solid for the moment, since a pixel does not
            // depend on the pen being visible.
            const int ok = write_run(c, {x, y, x, y}, 2);
            d.pen_color = saved_color;
            d.pen_style = saved_style;
            return ok ? 1 : fail("the writer failed");
        }
        case EMF_SETMAPMODE: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) == EMF_OK) set_map_mode(v);
            return 1;
        }
        case EMF_SETBKMODE: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) == EMF_OK && (v == 1 || v == 2)) d.bk_mode = static_cast<int>(v);
            return 1;
        }
        case EMF_SETROP2: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            d.rop2 = static_cast<int>(v);
            write_rop2_blending(c, d.rop2);
            return 1;
        }
        case EMF_SETTEXTALIGN:
        case EMF_SETTEXTCOLOR:
        case EMF_SETBKCOLOR:
        case EMF_SETARCDIRECTION: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            if (t == EMF_SETTEXTALIGN)
                d.text_align = v;
            else if (t == EMF_SETTEXTCOLOR)
                d.text_color = v;
            else if (t == EMF_SETBKCOLOR)
                d.bk_color = v;
            else if (v == 1 || v == 2)
                d.arc_direction = static_cast<int>(v);
            return 1;
        }
        case EMF_SETMITERLIMIT: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            float f;
            std::memcpy(&f, &v, sizeof f);
            // The field is found both as a float and as an integer. 0x41200000 reads as 10.0 and
            // is taken as a float; the integer 10 read as a float is almost zero, so its integer
            // value is used. Limits below 1 are raised to 1.
            double limit =
                (std::isfinite(f) && f >= 0.000001f) ? f : static_cast<double>(static_cast<std::int32_t>(v));
            if (limit < 1.0) limit = 1.0;
            mitre_limit(c, limit);
            return 1;
        }
        case EMF_SAVEDC:
            if (g_vex.saved.size() >= static_cast<std::size_t>(kVexSavedStates)) {
                log_skip("more than 512 saved states");
                return 1;
            }
            // The whole drawing state is copied, with its clip, path and selected objects. The
            // writer cache and the object table are not part of it.
            g_vex.saved.push_back(d);
            return 1;
        case EMF_RESTOREDC: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            const std::int32_t n = static_cast<std::int32_t>(v);
            const std::int64_t depth = static_cast<std::int64_t>(g_vex.saved.size());
            std::int64_t pick;
            if (n < 0) {
                // A negative number counts back from the newest state: with 3 states saved, -1
                // picks index 2 and -2 picks index 1.
                pick = depth + n;
                if (pick < 0) {
                    log_skip("no such saved state");
                    return 1;
                }
            } else {
                pick = n;
                if (pick >= depth) {
                    log_skip("no such saved state");
                    return 1;
                }
            }
            d = g_vex.saved[static_cast<std::size_t>(pick)];
            // For a relative restore, the state used and all newer ones are dropped. The copy is
            // made first, as this removes its source.
            if (n < 0) g_vex.saved.resize(static_cast<std::size_t>(pick));
            // The file still has the clip of the state just left, so the restored one has to be
            // written before the next drawing. Pens and brushes need no such step, because their
            // caches are compared at each use.
            d.clip_changed = 1;
            d.meta_region = 0;
            write_rop2_blending(c, d.rop2);
            return 1;
        }
        case EMF_SETWORLDTRANSFORM:
        case EMF_MODIFYWORLDTRANSFORM: {
            EmfXform x;
            std::uint32_t mode = 0;
            if (emf_get_xform(rec, &x, &mode) != EMF_OK) return 1;
            // One infinite or undefined number would spread to every later point, also through
            // later multiplications, so the transform in force is kept.
            if (!std::isfinite(x.m11) || !std::isfinite(x.m12) || !std::isfinite(x.m21) ||
                !std::isfinite(x.m22) || !std::isfinite(x.dx) || !std::isfinite(x.dy)) {
                log_skip("a transform that is not finite");
                return 1;
            }
            EmfXform cur{d.m11, d.m12, d.m21, d.m22, d.dx, d.dy};
            d.graphics_mode = 2;
            if (t == EMF_SETWORLDTRANSFORM)
                cur = x;
            else if (mode == 1)
                cur = EmfXform{1, 0, 0, 1, 0, 0};
            else if (mode == 2)
                xform_multiply(x, cur, &cur);
            else if (mode == 3)
                xform_multiply(cur, x, &cur);
            else if (mode == 4)
                cur = x;
            d.m11 = cur.m11, d.m12 = cur.m12, d.m21 = cur.m21, d.m22 = cur.m22, d.dx = cur.dx, d.dy = cur.dy;
            return 1;
        }
        case EMF_SELECTOBJECT: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            return select_object(v);
        }
        case EMF_CREATEPEN:
        case EMF_EXTCREATEPEN: {
            EmfPenRecord pen;
            if (emf_get_pen(rec, &pen) != EMF_OK) {
                log_skip("damaged pen");
                return 1;
            }
            if (pen.index >= static_cast<std::uint32_t>(kVexObjects)) {
                log_skip("object index 4,096 or above");
                return 1;
            }
            VexObject& o = g_vex.objects[pen.index];
            // The slot is reset first, so nothing of an earlier object with the same number
            // remains, whatever its kind.
            o = VexObject{};
            o.type = t;
            o.pen = pen;
            o.pen.dib = EmfDibRef{};
            return 1;
        }
        case EMF_CREATEBRUSHINDIRECT:
        case EMF_CREATEMONOBRUSH:
        case EMF_CREATEDIBPATTERNBRUSHPT: {
            EmfBrushRecord brush;
            if (emf_get_brush(rec, &brush) != EMF_OK) {
                log_skip("damaged brush");
                return 1;
            }
            if (brush.index >= static_cast<std::uint32_t>(kVexObjects)) {
                log_skip("object index 4,096 or above");
                return 1;
            }
            VexObject& o = g_vex.objects[brush.index];
            o = VexObject{};
            o.type = t;
            o.brush = brush;
            o.brush.dib = EmfDibRef{};
            // A pattern brush keeps a full copy of its record, from which select_object decodes
            // the bitmap each time the brush is selected. A plain brush needs only the fields
            // copied above.
            if (t != EMF_CREATEBRUSHINDIRECT) o.record.assign(rec.data, rec.data + rec.size);
            return 1;
        }
        case EMF_DELETEOBJECT: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) != EMF_OK) return 1;
            if (v >= static_cast<std::uint32_t>(kVexObjects)) {
                log_skip("object index 4,096 or above");
                return 1;
            }
            g_vex.objects[v] = VexObject{};
            return 1;
        }
        case EMF_ELLIPSE:
        case EMF_RECTANGLE:
        case EMF_ROUNDRECT:
        case EMF_ARC:
        case EMF_CHORD:
        case EMF_PIE:
        case EMF_ARCTO: {
            EmfBoxRecord b;
            if (emf_get_box(rec, &b) != EMF_OK) {
                log_skip("damaged box");
                return 1;
            }
            if (!drawing_allowed()) return 1;
            int st = CGMLIB_OK;
            if (t == EMF_RECTANGLE) {
                if (null_brush() && null_pen()) return 1;
                apply_fill(c);
                st = write_box(c, b.box);
                if (!good(st) && st != CGMLIB_OVERFLOW) return fail("the writer failed");
            } else if (t == EMF_ELLIPSE) {
                if (null_brush() && null_pen()) return 1;
                std::int32_t cx, cy;
                box_centre(b.box, &cx, &cy);
                // The centre, the middle of the left side and the middle of the top give the
                // ellipse as two conjugate radii. These survive rotation and shear, so the mapped
                // points still describe the right ellipse.
                std::int32_t p[6] = {cx, cy, b.box.left, cy, cx, b.box.top};
                vexline_to_vdc(p, 3);
                apply_fill(c);
                ellipse(c, p);
                std::int32_t corners[4] = {b.box.left, b.box.top, b.box.right, b.box.bottom};
                vexline_to_vdc(corners, 2);
                add_extent(2, corners);
            } else if (t == EMF_ROUNDRECT) {
                if (null_brush() && null_pen()) return 1;
                write_roundrect(c, b);
            } else if (t == EMF_ARCTO) {
                if (b.start.x != d.cur_x || b.start.y != d.cur_y) {
                    if (!null_pen() && !write_run(c, {d.cur_x, d.cur_y, b.start.x, b.start.y}, 2))
                        return fail("the writer failed");
                }
                if (!null_pen()) write_arc(c, b, 0);
                d.cur_x = b.end.x;
                d.cur_y = b.end.y;
            } else {
                // The code write_arc expects: open arc 0, pie 1, chord 2. An open arc has no
                // interior, so a null pen alone makes it invisible, while the closed forms also
                // need a null brush.
                const int close = t == EMF_ARC ? 0 : t == EMF_PIE ? 1 : 2;
                if (close == 0 && null_pen()) return 1;
                if (close != 0 && null_brush() && null_pen()) return 1;
                write_arc(c, b, close);
            }
            return 1;
        }
        case EMF_LINETO: {
            EmfPoint p;
            if (emf_get_point(rec, &p) != EMF_OK) return 1;
            // The old position is taken before it is overwritten. The new one is stored even when
            // the clip or a null pen keeps the line from being drawn.
            const EmfPoint from{d.cur_x, d.cur_y};
            d.cur_x = p.x;
            d.cur_y = p.y;
            if (!drawing_allowed() || null_pen()) return 1;
            if (!write_run(c, {from.x, from.y, p.x, p.y}, 2)) return fail("the writer failed");
            return 1;
        }
        case EMF_SELECTPALETTE: {
            std::uint32_t v;
            if (rec.size < 12) return 1;
            v = le32(rec.data + 8);
            if (v & 0x80000000u) {
                // -1 fails the range test in vex_color, so colour values are then used with their
                // own bytes.
                d.palette = -1;  // a stock palette means none
                return 1;
            }
            v &= 0xFFFFFF;
            if (v >= static_cast<std::uint32_t>(kVexPalettes)) {
                log_skip("palette number 256 or above");
                return 1;
            }
            d.palette = static_cast<int>(v);
            return 1;
        }
        case EMF_CREATEPALETTE:
            return create_palette(rec);
        case EMF_INTERSECTCLIPRECT:
        case EMF_EXCLUDECLIPRECT: {
            EmfRect r;
            if (emf_get_rect(rec, &r) != EMF_OK) return 1;
            std::int32_t p[4] = {r.left, r.top, r.right, r.bottom};
            vexline_to_vdc(p, 2);
            const VexBox b = ordered(p[0], p[1], p[2], p[3]);
            // Mode 1 keeps what lies inside the rectangle, mode 4 what lies outside it.
            return clip_combine({box_contour(b)}, t == EMF_INTERSECTCLIPRECT ? 1 : 4);
        }
        case EMF_EXTSELECTCLIPRGN: {
            EmfRegionRecord rg;
            if (emf_get_clip_region(rec, &rg) != EMF_OK) {
                log_skip("damaged region");
                return 1;
            }
            d.clip_changed = 1;
            if (rg.boxes.empty()) {
                // An empty region with the copy mode, 5, removes the clip altogether. With another
                // mode an empty region leaves the clip as it is.
                if (rg.mode == 5) {
                    d.clip_set = 0;
                    d.clip.clear();
                }
                return 1;
            }
            // The region's rectangles, made disjoint: their even-odd fill is their union.
            VexContours boxes;
            for (const VexBox& b : region_boxes(rg.boxes)) boxes.push_back(box_contour(b));
            // The record's mode numbers are those of clip_combine, so they are passed on as they
            // stand; copy, 5, falls under `with` alone.
            return clip_combine(boxes, rg.mode);
        }
        case EMF_OFFSETCLIPRGN: {
            // The clip moves by the logical offset.
            EmfPoint off;
            if (emf_get_point(rec, &off) != EMF_OK) return 1;
            double vx, vy;
            // The offset is mapped as a vector, so the origin of the mapping does not enter into
            // it. The stored contours are in VDC and can be moved directly.
            vector_to_vdc(off.x, off.y, &vx, &vy);
            for (auto& contour : d.clip)
                for (gpc_vertex& v : contour) {
                    v.x += vx;
                    v.y += vy;
                }
            d.clip_changed = 1;
            return 1;
        }
        case EMF_SETMETARGN:
            d.meta_region = 1;
            d.clip_changed = 1;
            return 1;
        case EMF_BEGINPATH:
            d.in_path = 1;
            d.path.clear();
            d.path_closed.clear();
            d.path_widened = false;
            // The path begins at the current position, so a line that follows at once has its
            // start. If a move comes first, path_new_figure uses this one-point figure again.
            path_new_figure(d.cur_x, d.cur_y);
            return 1;
        case EMF_ENDPATH:
            d.in_path = 0;
            return 1;
        case EMF_ABORTPATH:
            d.in_path = 0;
            d.path.clear();
            d.path_closed.clear();
            d.path_widened = false;
            return 1;
        case EMF_FILLPATH:
        case EMF_STROKEANDFILLPATH:
        case EMF_STROKEPATH:
            d.in_path = 0;
            return draw_path(c, t);
        case EMF_SELECTCLIPPATH: {
            // 5 is the mode that replaces the clip by the path.
            std::uint32_t v = 5;
            emf_get_value(rec, &v);
            d.in_path = 0;
            return clip_path(v);
        }
        case EMF_SETPOLYFILLMODE: {
            std::uint32_t v;
            if (emf_get_value(rec, &v) == EMF_OK && (v == 1 || v == 2))
                d.poly_fill_mode = static_cast<int>(v);
            return 1;
        }
        case EMF_CLOSEFIGURE:
        // Curves are flattened as they are collected, so FLATTENPATH has nothing left to do.
        // CLOSEFIGURE gets here only when no path is open.
        case EMF_FLATTENPATH:
            return 1;
        case EMF_ANGLEARC:
            return 1;  // outside a path: nothing is drawn
        case EMF_POLYDRAW:
        case EMF_POLYDRAW16: {
            // Outside a path: the figures are stroked with the pen.
            EmfPolyDraw pd;
            if (emf_get_poly_draw(rec, &pd) != EMF_OK) {
                log_skip("damaged points or point types");
                return 1;
            }
            std::vector<std::vector<EmfPoint>> path;
            std::vector<bool> closed;
            // A finished path may still wait for its FILLPATH or STROKEPATH. It is set aside, so
            // that path_poly_draw and draw_path can use the path fields for this record, and it is
            // put back below along with its widened mark.
            std::swap(path, d.path);
            std::swap(closed, d.path_closed);
            const bool widened = d.path_widened;
            d.path_widened = false;
            int ok = 1;
            if (path_poly_draw(pd)) {
                // This has to come before draw_path, which clears the figures.
                for (const auto& f : d.path) add_extent_points(f);
                ok = draw_path(c, EMF_STROKEPATH);
            } else {
                log_skip("damaged points or point types");
            }
            d.path = std::move(path);
            d.path_closed = std::move(closed);
            d.path_widened = widened;
            return ok;
        }
        case EMF_WIDENPATH:
            d.in_path = 0;
            // Widening only marks the path. draw_path acts on the mark later: it fills a widened
            // path by drawing its lines in the brush's colour.
            if (!d.path.empty()) d.path_widened = true;
            return 1;
        case EMF_FILLRGN:
        case EMF_FRAMERGN:
        case EMF_PAINTRGN:
            return paint_region(rec);
        case EMF_BITBLT:
        case EMF_STRETCHBLT:
        case EMF_MASKBLT:
        case EMF_PLGBLT:
        case EMF_SETDIBITSTODEVICE:
        case EMF_STRETCHDIBITS:
        case EMF_ALPHABLEND:
        case EMF_TRANSPARENTBLT:
        case EMF_GRADIENTFILL:
            // Bitmaps cannot become part of a path, so they are ignored while one is being
            // collected.
            if (d.in_path) return 1;
            return vexline_bitmap_record(rec);
        case EMF_EXTTEXTOUTA:
        case EMF_EXTTEXTOUTW:
        case EMF_SMALLTEXTOUT:
            return vexline_text_record(rec);
        case EMF_EXTCREATEFONTINDIRECTW:
            return vexline_font_record(rec);
        case EMF_GDICOMMENT:
            vexline_comment_record(rec);
            return 1;
        default:
            return 1;  // the ignored records
    }
}
