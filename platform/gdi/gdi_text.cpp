// Fonts and text: the font a context draws with (the selected logical font made
// for the context's device sizes and angles), its face and metrics in logical
// units, extents and advances, and text output handed to the backend or added
// to the path being built.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gdi/gdi_internal.h"

using namespace gdi_impl;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMadeFonts = 8;             // fonts kept per font object
// As a signed 64-bit value it can be negated and turned into a double, so it gives to_pixels both
// ends of its clamp.
constexpr std::int64_t kMaxFontPixels = 1 << 20;  // the fonts module cuts larger sizes to this

// Device pixels per logical unit across and down (positive).
struct Scales {
    // Never zero, infinite or NaN when filled by scales(), so the measuring functions divide by
    // them without a check.
    double sx, sy;
};

// Magnitudes only: the sign of a flipped axis is dropped here and survives only in to_device and
// to_logical. A viewport extent of 600 over a window extent of 300 gives 2, and -600 over 300
// gives 2 as well.
Scales scales(gdi_dc* dc) {
    const DcState& s = dc->st;
    Scales k{std::fabs(double(s.vp_ext.cx) / s.win_ext.cx), std::fabs(double(s.vp_ext.cy) / s.win_ext.cy)};
    // The world transform counts only in advanced mode. The length of each matrix row is its
    // stretch whatever the rotation: a quarter turn with m11 = 0 and m12 = 1 still gives a factor
    // of 1.
    if (s.graphics_mode == GDI_GM_ADVANCED) {
        k.sx *= std::hypot(double(s.world.m11), double(s.world.m12));
        k.sy *= std::hypot(double(s.world.m21), double(s.world.m22));
    }
    // A zero window extent makes the quotient infinite or NaN, and a zero viewport extent makes it
    // 0. The negated comparison also catches NaN, and all of these fall back to one pixel per
    // unit.
    if (!(k.sx > 0) || !std::isfinite(k.sx)) k.sx = 1;
    if (!(k.sy > 0) || !std::isfinite(k.sy)) k.sy = 1;
    return k;
}

// A logical size in device pixels, keeping its sign; a size that is not zero stays at least one pixel.
std::int32_t to_pixels(std::int32_t v, double k) {
    // Zero is passed on as zero and so stays distinct from a small size that rounds to nothing.
    if (v == 0) return 0;
    const double d = std::clamp(std::round(v * k), double(-kMaxFontPixels), double(kMaxFontPixels));
    // With k = 0.02, a height of -12 rounds to zero and comes back as -1, while 12 comes back as
    // 1. With k = 1.5, -12 becomes -18.
    if (d == 0) return v < 0 ? -1 : 1;
    return static_cast<std::int32_t>(d);
}

// Rounds halves away from zero. The clamp must come before the cast, since converting a double
// outside the integer's range is undefined; infinities and NaN give 0.
std::int32_t to_int32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v),
                                                double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// The selected font made for the context's mapping and graphics mode; null when it cannot be made.
const FntFont* device_font(gdi_dc* dc) {
    Object* o = find_any(dc->st.font);
    if (!o || o->type != GDI_OBJ_FONT) return nullptr;
    FontData& fd = o->font;
    const Scales k = scales(dc);
    FntLogFont lf = fd.lf;
    lf.height = to_pixels(lf.height, k.sy);
    lf.width = to_pixels(lf.width, k.sx);
    // Outside advanced mode the glyphs turn with the base line, whatever orientation was asked
    // for. Doing this before the search also lets fonts that differ only in that ignored value
    // share one entry.
    if (dc->st.graphics_mode != GDI_GM_ADVANCED) lf.orientation = lf.escapement;
    for (std::size_t i = 0; i < fd.made.size(); ++i) {
        // Copied rather than referenced, because the erase below shifts the vector's elements
        // before r is pushed again and its font returned.
        const FontData::Realized r = fd.made[i];
        if (r.height == lf.height && r.width == lf.width && r.escapement == lf.escapement &&
            r.orientation == lf.orientation) {
            // A hit moves to the back, which keeps the front entry the one unused for longest.
            fd.made.erase(fd.made.begin() + static_cast<std::ptrdiff_t>(i));
            fd.made.push_back(r);
            return r.font;
        }
    }
    FntFont* f = nullptr;
    // The new font is made before any old one is dropped, so a failure leaves the list as it was.
    if (fnt_create(&lf, &f) != FNT_OK || !f) return nullptr;
    if (fd.made.size() >= kMadeFonts) {
        // The list owns the font, so it is destroyed before its entry is removed; the other way
        // round the handle would be lost.
        fnt_destroy(&fd.made.front().font);
        fd.made.erase(fd.made.begin());
    }
    fd.made.push_back(FontData::Realized{lf.height, lf.width, lf.escapement, lf.orientation, f});
    return f;
}

// Device pixels per logical unit along a base line at `escapement` (tenths of a degree).
double scale_along(const Scales& k, double escapement) {
    const double a = escapement * kPi / 1800.0;
    return std::hypot(std::cos(a) * k.sx, std::sin(a) * k.sy);
}

// Used for the call text, which is formed from arguments not yet checked. A negative n prints
// nothing, and beyond 200 values the rest becomes ",...".
std::string ints_text(const int* v, int n) {
    if (!v) return "null";
    std::string out;
    const int shown = std::min(n, 200);
    for (int i = 0; i < shown; ++i) out += fmt(i ? ",%d" : "%d", v[i]);
    if (n > shown) out += ",...";
    return out;
}

std::string rect_text(const gdi_rect* r) {
    return r ? fmt("(%d,%d,%d,%d)", r->left, r->top, r->right, r->bottom) : std::string("null");
}

// Adds the glyph outlines (device pixels) to the path being built.
int add_to_path(gdi_dc* dc, const FntPath& p) {
    // k walks the points separately from the operations: a move or line uses one point, a cubic
    // three and a close none.
    std::size_t k = 0;
    // Starting at the current end means a close that comes before any glyph point cannot mark a
    // point that was already in the path.
    std::size_t figure_start = dc->path.size();
    for (std::size_t i = 0; i < p.op_count; ++i) {
        switch (p.ops[i]) {
            case FNT_PATH_MOVE:
                figure_start = dc->path.size();
                dc->path.push_back({{p.points[k].x, p.points[k].y}, GDI_PT_MOVETO});
                ++k;
                break;
            case FNT_PATH_LINE:
                dc->path.push_back({{p.points[k].x, p.points[k].y}, GDI_PT_LINETO});
                ++k;
                break;
            case FNT_PATH_CUBIC:
                for (int j = 0; j < 3; ++j, ++k)
                    dc->path.push_back({{p.points[k].x, p.points[k].y}, GDI_PT_BEZIERTO});
                break;
            case FNT_PATH_CLOSE:
                // Closing adds no point; it sets a flag on the figure's last point, whose own type
                // bits stay in place.
                if (dc->path.size() > figure_start) dc->path.back().type |= GDI_PT_CLOSEFIGURE;
                break;
        }
    }
    return 1;
}

// The body of both text outputs; `chars` are the characters (bytes already mapped).
int text_out(gdi_dc* dc, int x, int y, unsigned options, const gdi_rect* rect, const char16_t* chars,
             const std::uint8_t* bytes, std::size_t count, const int* dx) {
    const FntFont* font = device_font(dc);
    if (!font) return 0;
    const FntLogFont* lf = fnt_logfont(font);
    TextRun run;
    const bool update_cp = (dc->st.text_align & GDI_TA_UPDATECP) != 0;
    // In this mode the caller's x and y are ignored and the text starts at the current position.
    if (update_cp) {
        x = dc->st.position.x;
        y = dc->st.position.y;
    }
    run.x = x;
    run.y = y;
    run.options = options;
    run.text = chars;
    run.bytes = bytes;
    run.count = count;
    run.dx = dx;
    run.font = dc->st.font;
    run.device_font = font;
    run.origin = to_device(dc, x, y);
    // Both constants serve as masks covering the horizontal and vertical alignment bits, so the
    // update flag is not passed on here.
    run.align = dc->st.text_align & (GDI_TA_CENTER | GDI_TA_BASELINE);
    if (rect && (options & (GDI_ETO_OPAQUE | GDI_ETO_CLIPPED))) {
        run.has_rect = true;
        run.rect = *rect;
        const gdi_geom::DPoint a = to_device(dc, rect->left, rect->top);
        const gdi_geom::DPoint b = to_device(dc, rect->right, rect->bottom);
        // The mapping can flip an axis, so the corners are sorted again into left, top, right and
        // bottom. The clamp keeps each value within what an int can hold before the cast.
        run.box = IRect{static_cast<int>(std::clamp(std::min(a.x, b.x), -1e9, 1e9)),
                        static_cast<int>(std::clamp(std::min(a.y, b.y), -1e9, 1e9)),
                        static_cast<int>(std::clamp(std::max(a.x, b.x), -1e9, 1e9)),
                        static_cast<int>(std::clamp(std::max(a.y, b.y), -1e9, 1e9))};
    }
    // Advances in device pixels along the base line.
    const double along = scale_along(scales(dc), lf->escapement);
    run.advances.resize(count);
    if (dx) {
        // The caller's advances replace the font's own entirely, and the extra character spacing
        // is not added to them.
        for (std::size_t i = 0; i < count; ++i) run.advances[i] = dx[i] * along;
    } else {
        // The font's advances are already in device pixels, so only the logical extra spacing is
        // scaled by along.
        if (fnt_char_advances(font, chars, count, run.advances.data()) != FNT_OK) return 0;
        if (dc->st.char_extra)
            for (double& a : run.advances) a += dc->st.char_extra * along;
    }
    double total = 0;
    for (double a : run.advances) total += a;

    int ok;
    // While a path is being built the text becomes outlines there. The same advances and origin
    // are used as for drawing, so both place the characters alike.
    if (dc->path_state == 1) {
        FntPath p;
        fnt_path_init(&p);
        ok = fnt_text_path(font, chars, count, run.advances.data(), run.origin.x, run.origin.y, run.align,
                           &p) == FNT_OK
                 ? add_to_path(dc, p)
                 : 0;
        // Runs whether or not the outlines were made, so p is released on either outcome.
        fnt_path_free(&p);
        // A metafile keeps the text record inside its path bracket.
        if (ok && dc->backend->recorder) ok = dc->backend->text(dc, run);
    } else {
        // Must stay in scope until the backend has returned, hence the separate block around the
        // two statements.
        SectionSync sync(dc);
        ok = dc->backend->text(dc, run);
    }
    if (ok && update_cp) {
        const unsigned h = dc->st.text_align & GDI_TA_CENTER;
        // Left-aligned text moves the position to its end, right-aligned text moves it back to its
        // start, and centred text leaves it alone.
        const double step = h == GDI_TA_CENTER ? 0 : h == GDI_TA_RIGHT ? -total : total;
        if (step != 0) {
            const double e = lf->escapement * kPi / 1800.0;
            const gdi_geom::DPoint l =
                to_logical(dc, run.origin.x + step * std::cos(e), run.origin.y - step * std::sin(e));
            dc->st.position = {to_int32(l.x), to_int32(l.y)};
        }
    }
    return ok;
}

// Null text is accepted only with a count of zero. The callers cast or loop on count, so this
// check has to pass first.
bool text_args_ok(gdi_dc* dc, const void* text, int count) {
    return valid(dc) && count >= 0 && count <= GDI_MAX_TEXT && (text || count == 0);
}

}  // namespace

// Returns the number of characters including the terminator. A null name only asks for the size
// needed, and count is then ignored.
int gdi_get_text_face(gdi_dc* dc, int count, char16_t* name) {
    GDI_CALL(int, "get_text_face", fmt("%s %d", dc_text(dc).c_str(), count));
    if (!valid(dc) || (name && count <= 0)) GDI_RET(0);
    const FntFont* font = device_font(dc);
    if (!font) GDI_RET(0);
    char16_t face[FNT_FACESIZE];
    const std::size_t len = fnt_text_face(font, face, FNT_FACESIZE);
    if (!name) GDI_RET(static_cast<int>(len + 1));
    // One place is held back for the terminator: a face of 9 characters with count 5 yields 4
    // characters and a zero, and returns 5.
    const std::size_t n = std::min(len, static_cast<std::size_t>(count) - 1);
    std::copy(face, face + n, name);
    name[n] = 0;
    GDI_RET(static_cast<int>(n + 1));
}

// Measures the device font and divides back to logical units, so values carry the rounding of the
// real pixel size. The caller's structure is written only on success.
int gdi_get_text_metrics(gdi_dc* dc, FntMetrics* metrics) {
    GDI_CALL(int, "get_text_metrics", dc_text(dc));
    if (!valid(dc) || !metrics) GDI_RET(0);
    const FntFont* font = device_font(dc);
    FntMetrics m;
    if (!font || fnt_metrics(font, &m) != FNT_OK) GDI_RET(0);
    const Scales k = scales(dc);
    // Vertical measures use the down scale and widths the across scale, each rounded separately:
    // 15 pixels at a scale of 2 become 8.
    auto down = [&](std::int32_t& v) { v = to_int32(v / k.sy); };
    auto across = [&](std::int32_t& v) { v = to_int32(v / k.sx); };
    for (std::int32_t* v :
         {&m.height, &m.ascent, &m.descent, &m.internal_leading, &m.external_leading, &m.em_height,
          &m.typo_ascent, &m.typo_descent, &m.typo_line_gap, &m.cap_height, &m.x_height,
          &m.underline_position, &m.underline_thickness, &m.strikeout_position, &m.strikeout_size})
        down(*v);
    across(m.ave_char_width);
    across(m.max_char_width);
    // These factors are divided without rounding, since they are fractions rather than sizes.
    m.scale_x /= k.sx;
    m.scale_y /= k.sy;
    *metrics = m;
    GDI_RET(1);
}

// The spacing is in logical units and is read when text is measured or drawn, so it needs no new
// device font. Zero and negative values are valid settings, which is why failure returns the
// smallest int.
int gdi_set_text_character_extra(gdi_dc* dc, int extra) {
    GDI_CALL(int, "set_text_character_extra", fmt("%s %d", dc_text(dc).c_str(), extra));
    if (!valid(dc)) GDI_RET(std::numeric_limits<int>::min());
    const int old = dc->st.char_extra;
    dc->st.char_extra = extra;
    GDI_RET(old);
}

int gdi_get_text_character_extra(gdi_dc* dc) {
    GDI_CALL(int, "get_text_character_extra", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.char_extra : std::numeric_limits<int>::min());
}

// The width is measured along the base line as if unrotated, using the across scale and ignoring
// escapement. An empty string still gets the font's height.
int gdi_get_text_extent(gdi_dc* dc, const char16_t* text, int count, const int* dx, gdi_size* size) {
    GDI_CALL(int, "get_text_extent",
             fmt("%s %s dx=%s", dc_text(dc).c_str(), wide_text(text, count > 0 ? count : 0).c_str(),
                 ints_text(dx, count).c_str()));
    if (!text_args_ok(dc, text, count) || !size) GDI_RET(0);
    const FntFont* font = device_font(dc);
    FntMetrics m;
    if (!font || fnt_metrics(font, &m) != FNT_OK) GDI_RET(0);
    const Scales k = scales(dc);
    double width = 0;
    if (dx) {
        // These are already logical units, so they are neither scaled nor given extra spacing,
        // matching text_out.
        for (int i = 0; i < count; ++i) width += dx[i];
    } else {
        // A short text's advances on the stack.
        constexpr std::size_t kOnStack = 256;
        double kept[kOnStack];
        std::vector<double> more;
        const auto n = static_cast<std::size_t>(count);
        // Only texts longer than 256 characters allocate; adv then points at whichever buffer is
        // in use.
        if (n > kOnStack) more.resize(n);
        double* const adv = n > kOnStack ? more.data() : kept;
        if (fnt_char_advances(font, text, n, adv) != FNT_OK) GDI_RET(0);
        for (std::size_t i = 0; i < n; ++i) width += adv[i];
        // Rounding waits until the end: 45 pixels at a scale of 2 with extra spacing 1 on 4
        // characters give 22.5 + 4 = 26.5, stored as 27.
        width = width / k.sx + double(dc->st.char_extra) * count;
    }
    *size = gdi_size{to_int32(width), to_int32(m.height / k.sy)};
    GDI_RET(1);
}

int gdi_get_char_widths(gdi_dc* dc, const char16_t* text, int count, int* widths) {
    GDI_CALL(int, "get_char_widths",
             fmt("%s %s", dc_text(dc).c_str(), wide_text(text, count > 0 ? count : 0).c_str()));
    // A null widths array is allowed when there is nothing to write; such a call can still
    // succeed.
    if (!text_args_ok(dc, text, count) || (!widths && count)) GDI_RET(0);
    const FntFont* font = device_font(dc);
    if (!font) GDI_RET(0);
    std::vector<double> adv(static_cast<std::size_t>(count));
    if (fnt_char_advances(font, text, adv.size(), adv.data()) != FNT_OK) GDI_RET(0);
    const Scales k = scales(dc);
    // Each width is the step between rounded running sums, so the widths add up to the rounded whole.
    double sum = 0, prev = 0;
    for (int i = 0; i < count; ++i) {
        sum += adv[static_cast<std::size_t>(i)] / k.sx + dc->st.char_extra;
        // Three advances of 2.4 give sums 2.4, 4.8 and 7.2, rounded to 2, 5 and 7, so the widths
        // are 2, 3 and 2. Rounding each alone would give 6 in total instead of 7.
        const double r = std::round(sum);
        widths[i] = to_int32(r - prev);
        prev = r;
    }
    GDI_RET(1);
}

// Returns the count, so an empty text gives 0 and failure needs -1 to be told apart. Each 16-bit
// unit is looked up alone, which means the halves of a surrogate pair are not joined.
int gdi_get_glyph_indices(gdi_dc* dc, const char16_t* text, int count, std::uint16_t* indices) {
    GDI_CALL(int, "get_glyph_indices",
             fmt("%s %s", dc_text(dc).c_str(), wide_text(text, count > 0 ? count : 0).c_str()));
    if (!text_args_ok(dc, text, count) || (!indices && count)) GDI_RET(-1);
    const FntFont* font = device_font(dc);
    if (!font) GDI_RET(-1);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t g = fnt_glyph_index(font, text[i]);
        // Index 0 and anything from the marker upward are all reported as the marker, so a caller
        // has one value to test.
        indices[i] = g == 0 || g >= GDI_GLYPH_MISSING ? GDI_GLYPH_MISSING : static_cast<std::uint16_t>(g);
    }
    GDI_RET(count);
}

// Results stay in device pixels, relative to an origin on the base line. The caller must pass an
// initialised path, whose old contents are cleared; if making the outline fails they are already
// gone.
int gdi_get_glyph_outline(gdi_dc* dc, char16_t ch, FntPath* path, double* advance_x, double* advance_y) {
    GDI_CALL(int, "get_glyph_outline", fmt("%s %u", dc_text(dc).c_str(), unsigned(ch)));
    if (!valid(dc) || !path || !advance_x || !advance_y) GDI_RET(0);
    const FntFont* font = device_font(dc);
    if (!font) GDI_RET(0);
    double advance = 0;
    if (fnt_char_advances(font, &ch, 1, &advance) != FNT_OK) GDI_RET(0);
    fnt_path_clear(path);
    if (fnt_text_path(font, &ch, 1, &advance, 0, 0, FNT_TA_BASELINE, path) != FNT_OK) GDI_RET(0);
    // Flips the outline so y grows upward. The advance below follows the same direction, which is
    // why its sine is not negated: 10 pixels at escapement 900 give about (0, 10).
    for (std::size_t i = 0; i < path->point_count; ++i) path->points[i].y = -path->points[i].y;
    const double a = fnt_logfont(font)->escapement * kPi / 1800.0;
    *advance_x = advance * std::cos(a);
    *advance_y = advance * std::sin(a);
    GDI_RET(1);
}

int gdi_ext_text_out(gdi_dc* dc, int x, int y, unsigned options, const gdi_rect* rect, const char16_t* text,
                     int count, const int* dx) {
    GDI_CALL(
        int, "ext_text_out",
        fmt("%s %d %d opts=%u rect=%s %s dx=%s", dc_text(dc).c_str(), x, y, options, rect_text(rect).c_str(),
            wide_text(text, count > 0 ? count : 0).c_str(), ints_text(dx, count).c_str()));
    if (!text_args_ok(dc, text, count)) GDI_RET(0);
    // The null stands for the byte form, which exists only when text arrives through
    // gdi_ext_text_out_a.
    GDI_RET(text_out(dc, x, y, options, rect, text, nullptr, static_cast<std::size_t>(count), dx));
}

int gdi_ext_text_out_a(gdi_dc* dc, int x, int y, unsigned options, const gdi_rect* rect, const char* text,
                       int count, const int* dx) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    GDI_CALL(
        int, "ext_text_out_a",
        fmt("%s %d %d opts=%u rect=%s %s dx=%s", dc_text(dc).c_str(), x, y, options, rect_text(rect).c_str(),
            bytes_text(bytes, count > 0 ? count : 0).c_str(), ints_text(dx, count).c_str()));
    if (!text_args_ok(dc, text, count)) GDI_RET(0);
    // The font is needed here to map the bytes. text_out looks it up again and finds the same
    // entry, as nothing between changes the sizes or angles.
    const FntFont* font = device_font(dc);
    if (!font) GDI_RET(0);
    // One character per byte, so count and dx apply unchanged after mapping. The buffer lives
    // until text_out has returned, and the original bytes go along with it.
    std::vector<char16_t> chars(static_cast<std::size_t>(count));
    if (fnt_font_map_bytes(font, bytes, chars.size(), chars.data()) != FNT_OK) GDI_RET(0);
    GDI_RET(text_out(dc, x, y, options, rect, chars.data(), bytes, chars.size(), dx));
}
