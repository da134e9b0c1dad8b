// Markups written into a binary CGM as ordinary primitives, element by
// element through the CGM writer's open context, so that every CGM reader
// shows them. A hyperlinked markup becomes a WebCGM graphical object.
//
// Points are float32 picture units (the caller sets the writer's number type);
// widths are line width / 5 / millimetres per picture unit; colours go out in
// the direct forms, scaled by the writer's colour value extent.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "cgmwriter/cgmlib.h"
#include "geometry/view_coords.h"
#include "markups/markup_host.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

namespace {

// Turns markups into calls on an open CGM writer: attributes first, because they hold for the
// primitives after them, then the primitive. A hyperlink replaces the drawing of rectangles,
// polylines and measurements with a graphical object that has a region and an empty body; symbols
// and texts are drawn inside their object, pictures after theirs is closed. Colours go through
// rgb_of, widths through width_of, and rasters through BitmapToRgb into a cell array. Text heights
// are measured on the host's client context, so a text or measurement reports failure when none
// can be had.
constexpr double kPi = 3.141592654;

void rgb_of(cgmlib_context* w, std::uint32_t colour, int* r, int* g, int* b) {
    // Red is the low byte and blue the third: 0xFF8000 gives red 0, green 128/255 and blue 1,
    // which the writer scales to its own extent.
    get_color_value_extent(w, static_cast<float>(colour & 0xFF) / 255.0f,
                           static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                           static_cast<float>((colour >> 16) & 0xFF) / 255.0f, r, g, b);
}

int line_colour(cgmlib_context* w, std::uint32_t colour) {
    int r = 0, g = 0, b = 0;
    rgb_of(w, colour, &r, &g, &b);
    return line_color_rgb(w, 0, r, g, b);
}

int edge_colour(cgmlib_context* w, std::uint32_t colour) {
    int r = 0, g = 0, b = 0;
    rgb_of(w, colour, &r, &g, &b);
    return edge_color_rgb(w, 0, r, g, b);
}

int fill_colour(cgmlib_context* w, std::uint32_t colour) {
    int r = 0, g = 0, b = 0;
    rgb_of(w, colour, &r, &g, &b);
    return fill_color_rgb(w, 0, r, g, b);
}

int text_colour(cgmlib_context* w, std::uint32_t colour) {
    int r = 0, g = 0, b = 0;
    rgb_of(w, colour, &r, &g, &b);
    return text_color_rgb(w, 0, r, g, b);
}

// The line width in picture units.
double width_of(MarkupHost& host, const CMarkupObj& m) {
    const double mm = host.MmPerUnit();
    // A line width of 5 is one millimetre; at 0.5 mm per unit it becomes 2 units. A scale of zero
    // or less counts as 1, which avoids the division by zero.
    return m.line_width / 5.0 / (mm > 0 ? mm : 1.0);
}

int count_of(const std::vector<float>& xy) {
    // Two floats make a point, so an odd last float is dropped. The cap keeps the count within an
    // int.
    return static_cast<int>(std::min<std::size_t>(xy.size() / 2, 1u << 28));
}

// The arrowheads of an arrow type on the segment (x0, y0) to (x1, y1): edge
// attributes first, then each head as a POLYGON (style 2) or a POLYLINE.
int write_arrowheads(cgmlib_context* w, const CMarkupObj& m, double width, float x0, float y0, float x1,
                     float y1) {
    // End value 1 puts a head on the second point, 2 on the first and 3 on both. With 0 nothing is
    // written, not even the edge attributes.
    const int ends = CMarkupObj::GetArrowEnds(m.arrow_type);
    const int style = CMarkupObj::GetArrowFill(m.arrow_type);
    if (ends == 0) return 0;
    edge_visibility(w, 1);
    edge_colour(w, m.line_color);
    edge_type(w, 1);
    edge_width(w, width);
    if (style == 2) {
        fill_colour(w, m.line_color);
        interior_style(w, 1);
    }
    int status = 0;
    auto head = [&](float fx, float fy, float tx, float ty) {
        // The head points from the first pair towards the second. An empty result is skipped and
        // leaves the status of the head before it.
        const std::vector<float> h = CMarkupObj::MakeArrowhead(style, fx, fy, tx, ty, width);
        if (h.empty()) return;
        status = style == 2 ? polygon(w, count_of(h), h.data()) : polyline(w, count_of(h), h.data());
    };
    if (ends == 1 || ends == 3) head(x1, y1, x0, y0);
    if (ends == 2 || ends == 3) head(x0, y0, x1, y1);
    return status;
}

// A filled three-point head with its tip at (tx, ty), coming from (fx, fy).
int filled_head(cgmlib_context* w, float fx, float fy, float tx, float ty, double width) {
    const std::vector<float> h = CMarkupObj::MakeArrowhead(2, fx, fy, tx, ty, width);
    if (h.empty()) return 0;
    // Only the first three points are used, so a longer outline from MakeArrowhead still gives a
    // plain triangle.
    return polygon(w, std::min(3, count_of(h)), h.data());
}

// The orientation of text: the base direction turned 180 degrees when the
// extent runs right to left, the up direction when it runs top to bottom.
void write_orientation(MarkupHost& host, cgmlib_context* w, double base_degrees, double up_degrees) {
    // Base 0 and up 90 on a picture with both axes reversed become 180 and 270, so the text still
    // reads left to right and upright on the screen. The writer takes the up vector before the
    // base vector.
    double b = base_degrees, u = up_degrees;
    if (host.SignX() < 0) b += 180;
    if (host.SignY() < 0) u += 180;
    const double br = b * kPi / 180, ur = u * kPi / 180;
    character_orientation(w, 1000 * std::cos(ur), 1000 * std::sin(ur), 1000 * std::cos(br),
                          1000 * std::sin(br));
}

// Ascent less descent of a font of `height` made on the host's client context;
// false when no font or context can be had.
bool font_span(MarkupHost& host, MarkupLogFont font, int height, double* span) {
    // From here every path must reach ReleaseClientDC. The font arrives by value, so the height
    // set below does not touch the markup's own record.
    gdi_dc* dc = host.GetClientDC();
    if (!dc) return false;
    font.height = height;
    const FntLogFont lf = font.ToFnt();
    const gdi_obj f = gdi_create_font(&lf);
    bool ok = false;
    if (f) {
        const gdi_obj old = gdi_select_object(dc, f);
        FntMetrics metrics{};
        if (old && gdi_get_text_metrics(dc, &metrics)) {
            *span = static_cast<double>(metrics.ascent) - metrics.descent;
            ok = true;
        }
        // The old font goes back first, since a font must not be deleted while a context still has
        // it selected.
        if (old) gdi_select_object(dc, old);
        gdi_delete_object(f);
    }
    host.ReleaseClientDC(dc);
    return ok;
}

// A line of TEXT in the form the writer takes its texts in at this point of
// the output (the caller's flag says the same for a character set it found).
int write_text(cgmlib_context* w, double x, double y, std::u16string_view line) {
    // The string object must outlive the call, because get() points into its buffer.
    const CgmWriterString s(w, CgmWriterString::kText, line);
    return text(w, x, y, 1, s.get());
}

void put_rgb(std::uint8_t* out, std::uint32_t colour) {
    out[0] = static_cast<std::uint8_t>(colour & 0xFF);
    out[1] = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
}

}  // namespace

// ---- shared parts ----

CgmWriterString::CgmWriterString(const cgmlib_context* writer, Kind kind, std::u16string_view text) {
    // Names and texts follow separate flags, so one writer can take names as single bytes and
    // texts as UTF-16. Without a writer the narrow form is used.
    wide_ = writer && (kind == kName ? writer->names_utf16_active : writer->text_utf16_active);
    if (wide_)
        wide_text_ = text;
    else
        narrow_ = kind == kName ? NarrowLowBytes(text) : NarrowForCgm(text);
}

// Narrow output passes these bytes on unchanged, whereas the UTF-16 overload converts by kind.
// Only a writer in UTF-16 mode makes a conversion necessary here.
CgmWriterString::CgmWriterString(const cgmlib_context* writer, Kind kind, std::string_view bytes) {
    wide_ = writer && (kind == kName ? writer->names_utf16_active : writer->text_utf16_active);
    if (wide_)
        wide_text_ = cvt_to_utf16(std::string(bytes));
    else
        narrow_ = bytes;
}

// The pointer is untyped because it leads to either char or char16_t data; the writer has to read
// it by the same flag that was tested at construction. It is valid only while this object lives.
const void* CgmWriterString::get() const {
    return wide_ ? static_cast<const void*>(wide_text_.c_str()) : narrow_.c_str();
}

// Leaves the structure open after its link, name and tip attributes: the caller adds a region if
// it has one, then opens the body and ends the structure. Without a hyperlink it writes nothing
// and returns 0, so callers test the hyperlink themselves before closing anything. The status is
// that of the opening call alone.
int CMarkupObj::BeginGrobject(cgmlib_context* w, bool only_nonempty) const {
    if (!hyperlink) return 0;
    const CMarkupHyperlinkObj& l = *hyperlink;
    // Each temporary string lives until the end of the full expression, so the pointers passed
    // from it hold for the whole writer call.
    auto name = [w](const std::u16string& s) { return CgmWriterString(w, CgmWriterString::kName, s); };
    const int status = begin_application_structure(w, name(l.grobject_id).get(), name(u"grobject").get(), 0);
    if (!only_nonempty || !l.link_target.empty())
        webcgm_link(w, name(l.link_target).get(), name(l.title).get(), name(l.viewer_behaviour).get());
    if (!only_nonempty || !l.name.empty()) webcgm_name(w, name(l.name).get());
    if (!only_nonempty || !l.screen_tip.empty()) webcgm_tip(w, name(l.screen_tip).get());
    return status;
}

std::vector<std::uint8_t> CMarkupObj::BitmapToRgb(const MarkupBitmap& b, std::uint32_t foreground,
                                                  std::uint32_t background) {
    const int bpp = b.bits_per_pixel;
    if (b.width <= 0 || b.height <= 0 || b.row_bytes <= 0) return {};
    const std::int64_t w = b.width, h = b.height;
    // A row must hold its pixels, rounded up to whole bytes: 10 pixels at 1 bit need 2 bytes. The
    // buffer must hold all the rows. 64-bit arithmetic keeps large sizes from overflowing before
    // the comparison.
    if ((w * bpp + 7) / 8 > b.row_bytes ||
        std::int64_t{b.row_bytes} * h > static_cast<std::int64_t>(b.bits.size()))
        return {};
    // At the limit of 2^26 pixels the result already takes 201,326,592 bytes; anything larger
    // gives an empty vector, which callers treat as failure.
    if (w * h > (std::int64_t{1} << 26)) return {};
    std::vector<std::uint8_t> out;
    if (bpp == 4 || bpp == 8) {
        // Through the palette the drawing uses (the 16 standard colours, a grey ramp).
        MarkupDib dib;
        if (!MarkupBitmapToDib(b, &dib)) return {};
        out.resize(static_cast<std::size_t>(w * h * 3));
        for (std::int64_t y = 0; y < h; ++y) {
            const std::uint8_t* row = dib.bits.data() + y * dib.row_bytes;
            for (std::int64_t x = 0; x < w; ++x) {
                // At 4 bits the left pixel of a pair is the high half of the byte: 0xA3 gives
                // index 10 at x = 0 and 3 at x = 1.
                const int i = bpp == 8 ? row[x] : (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
                // An index past the end of the palette takes an empty entry instead of reading
                // beyond the table.
                const gdi_rgbquad q =
                    static_cast<std::size_t>(i) < dib.palette.size() ? dib.palette[i] : gdi_rgbquad{};
                std::uint8_t* o = out.data() + (y * w + x) * 3;
                o[0] = q.red, o[1] = q.green, o[2] = q.blue;
            }
        }
        return out;
    }
    if (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32) return {};
    out.resize(static_cast<std::size_t>(w * h * 3));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = b.bits.data() + y * b.row_bytes;
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t* o = out.data() + (y * w + x) * 3;
            switch (bpp) {
                case 1:
                    // The highest bit is the leftmost pixel: in 0x80 only x = 0 has the foreground
                    // colour.
                    put_rgb(o, (row[x / 8] >> (7 - x % 8)) & 1 ? foreground : background);
                    break;
                case 16: {
                    // The low byte comes first, with 5 bits of red, 6 of green and 5 of blue. The
                    // parts are multiplied, not stretched, so 0xFFFF becomes 248, 252, 248.
                    const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                    o[0] = static_cast<std::uint8_t>((v >> 11) * 8);
                    o[1] = static_cast<std::uint8_t>(((v >> 5) & 63) * 4);
                    o[2] = static_cast<std::uint8_t>((v & 31) * 8);
                    break;
                }
                default: {
                    // Pixels are stored blue, green, red and go out red first. At 32 bits the step
                    // is 4 and the fourth byte is ignored.
                    const std::uint8_t* p = row + x * (bpp / 8);
                    o[0] = p[2], o[1] = p[1], o[2] = p[0];
                    break;
                }
            }
        }
    }
    return out;
}

int CMarkupObj::WriteBitmapCells(MarkupHost& host, const MarkupBitmap& bitmap, cgmlib_context* w) const {
    // Set bits of a 1-bit bitmap become white and clear bits black. An unusable bitmap returns 1
    // with nothing written, a value the picture markup translates for its caller.
    const std::vector<std::uint8_t> rgb = BitmapToRgb(bitmap, 0xFFFFFF, 0);
    if (rgb.empty()) return 1;
    // P the first cell's corner (top left on the screen), Q the last
    // cell's (bottom right), R the first row's last cell (top right).
    const float left = host.SignX() > 0 ? std::min(x0, x1) : std::max(x0, x1);
    // Minimum and maximum make the result independent of which corner was set first: x0 = 30 and
    // x1 = 10 give left 10 and right 30 on an axis running to the right, and the reverse on one
    // running to the left.
    const float right = host.SignX() > 0 ? std::max(x0, x1) : std::min(x0, x1);
    const float top = host.SignY() > 0 ? std::max(y0, y1) : std::min(y0, y1);
    const float bottom = host.SignY() > 0 ? std::min(y0, y1) : std::max(y0, y1);
    const float corners[6] = {left, top, right, bottom, right, top};
    return cell_array(w, corners, bitmap.width, bitmap.height, 8, 0, rgb.data());
}

int CMarkupObj::AppendToCgm(MarkupHost&, int, cgmlib_context*) {
    return 0;
}

// ---- lines, ellipses and rectangles ----

int CMarkupRectObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Centre, then the end of the vertical and of the horizontal radius: a box from (0, 0) to (10,
    // 4) gives (5, 2), (5, 4), (10, 2). The region and the drawn ellipse share these points.
    const float ellipse_points[6] = {cx, cy, cx, std::max(y0, y1), std::max(x0, x1), cy};
    if (hyperlink) {
        const int status = BeginGrobject(w, false);
        if (shape == kEllipse) {
            // The region kind is 1 for a rectangle, 2 for an ellipse and 3 for a polygon; the next
            // argument counts points, not floats.
            webcgm_region(w, 2, 3, ellipse_points);
        } else {
            const float r[4] = {x0, y0, x1, y1};
            webcgm_region(w, 1, 2, r);
        }
        begin_application_structure_body(w);
        end_application_structure(w);
        return status;
    }
    // The member line_width hides the writer's function of that name, so the calls below need the
    // leading ::, as does line_type.
    const double width = width_of(host, *this);
    if (fill_flags & kFillOn) {
        fill_colour(w, fill_color);
        interior_style(w, 1);
    } else {
        // Style 4 is the empty interior: only the edge shows and the picture stays visible inside
        // the shape.
        interior_style(w, 4);
    }
    pip_colour_blending(w, (fill_flags & kFillTranslucent) ? 3 : 1);
    ::line_width(w, width);
    line_cap(w, 3, 3);
    line_join(w, 3);
    edge_join(w, 2);
    switch (shape) {
        case kEllipse:
            edge_colour(w, line_color);
            edge_width(w, width);
            edge_visibility(w, 1);
            return ellipse(w, ellipse_points);
        case kRectangle:
            edge_colour(w, line_color);
            edge_width(w, width);
            edge_visibility(w, 1);
            return rectangle(w, x0, y0, x1, y1);
        case kArrow:
        case kLine: {
            line_colour(w, line_color);
            int status = 0;
            // Types 5 and 6 are built as curves or zigzags and drawn solid. The others are passed
            // on plus one, because CGM numbers line types from 1: markup type 0 becomes 1, solid.
            if (line_type == 5) {
                ::line_type(w, 1);
                const std::vector<float> p = MakeWavyLine(host, x0, y0, x1, y1);
                // Joined segments share their end points, so two segments take 7 points and 7 / 3
                // gives 2.
                const int segments = count_of(p) / 3;
                if (segments > 0) status = polybezier(w, 2, segments, p.data());
            } else if (line_type == 6) {
                ::line_type(w, 1);
                const std::vector<float> p = MakeZigZagLine(host, x0, y0, x1, y1);
                if (count_of(p) >= 2) status = polyline(w, count_of(p), p.data());
            } else {
                ::line_type(w, line_type + 1);
                const float p[4] = {x0, y0, x1, y1};
                status = polyline(w, 2, p);
            }
            if (arrow_type != 0) {
                const int s = write_arrowheads(w, *this, width, x0, y0, x1, y1);
                // An arrow type without ends makes write_arrowheads return 0 with nothing written;
                // taking that value would hide the status of the line itself.
                if (CMarkupObj::GetArrowEnds(arrow_type) != 0) status = s;
            }
            return status;
        }
        default:
            return 0;
    }
}

// ---- polylines and polygons ----

int CMarkupPolyObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    // The clamp keeps a count outside the array from reading past the vertices; a negative one
    // becomes 0.
    const int n = std::clamp(count, 0, capacity());
    std::vector<float> xy;
    xy.reserve(static_cast<std::size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        xy.push_back(vertices[i].x);
        xy.push_back(vertices[i].y);
    }
    // Unlike the rectangle's, this object carries only those link, name and tip attributes that
    // have a value. Without vertices it gets no region.
    if (hyperlink) {
        const int status = BeginGrobject(w, true);
        if (n > 0) webcgm_region(w, 3, n, xy.data());
        begin_application_structure_body(w);
        end_application_structure(w);
        return status;
    }
    const double width = width_of(host, *this);
    int status = 0;
    // A polygon closes itself and its outline is an edge, so this branch sets edge attributes
    // where the other sets line attributes.
    if (fill_flags & kFillOn) {
        pip_colour_blending(w, (fill_flags & kFillTranslucent) ? 3 : 1);
        edge_visibility(w, 1);
        edge_cap(w, 3, 3);
        edge_join(w, 3);
        edge_colour(w, line_color);
        edge_type(w, 1);
        edge_width(w, width);
        fill_colour(w, fill_color);
        interior_style(w, 1);
        if (n > 0) status = polygon(w, n, xy.data());
    } else {
        // Lines are solid whatever the markup's line type; a closed markup
        // without fill gets its closing edge, as the screen draws it.
        if (closed && n > 2) {
            // Three vertices become four points. The count n stays 3, so the arrowheads below
            // still use the real last vertex.
            xy.push_back(xy[0]);
            xy.push_back(xy[1]);
        }
        line_cap(w, 3, 3);
        line_join(w, 3);
        line_colour(w, line_color);
        ::line_type(w, 1);
        ::line_width(w, width);
        if (n > 0) status = polyline(w, count_of(xy), xy.data());
    }
    // A head takes its direction from the neighbouring vertex, so a single vertex cannot have one.
    if (arrow_type != 0 && n >= 2) {
        const int ends = GetArrowEnds(arrow_type);
        const int style = GetArrowFill(arrow_type);
        if (ends != 0) {
            edge_visibility(w, 1);
            edge_colour(w, line_color);
            edge_type(w, 1);
            edge_width(w, width);
            if (style == 2) {
                fill_colour(w, line_color);
                interior_style(w, 1);
            }
            auto head = [&](MarkupPoint from, MarkupPoint tip) {
                const std::vector<float> h = MakeArrowhead(style, from.x, from.y, tip.x, tip.y, width);
                if (!h.empty())
                    status =
                        style == 2 ? polygon(w, count_of(h), h.data()) : polyline(w, count_of(h), h.data());
            };
            // Here value 1 means the first vertex, aimed away from the second, and value 2 the
            // last, aimed away from the one before it.
            if (ends == 1 || ends == 3) head(vertices[1], vertices[0]);
            if (ends == 2 || ends == 3) head(vertices[n - 2], vertices[n - 1]);
        }
    }
    return status;
}

// ---- symbols and pictures ----

int CMarkupSymbolObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    int status = 0;
    if (hyperlink) {
        // The body stays open over the drawing below, so the cells or pattern belong to the
        // object, and the structure is ended only after them.
        status = BeginGrobject(w, false);
        begin_application_structure_body(w);
    }
    // White is the colour left out of a transparent symbol, so for a 1-bit bitmap only the clear
    // bits show. The other branch switches this off explicitly, since the setting of an earlier
    // symbol would otherwise still hold.
    if (transparent)
        transparent_cell_color_rgb(w, 1, 0, 255, 255, 255);
    else
        transparent_cell_color_rgb(w, 0, 0, 0, 0, 0);
    if (tiled && index >= 0) {
        // One tile is a square as wide as the markup: a rectangle 20 wide and 50 high shows two
        // and a half tiles. The pattern number is the index plus one, so index 0 uses pattern 1.
        const double size = std::fabs(static_cast<double>(x1) - x0);
        edge_visibility(w, 0);
        pattern_index(w, index + 1);
        pattern_size(w, 0, size, size, 0);
        interior_style(w, 2);
        const int s = rectangle(w, x0, y0, x1, y1);
        if (!hyperlink) status = s;
    } else if (bitmap) {
        // A tiled symbol without a pattern index of its own is written as cells.
        WriteBitmapCells(host, *bitmap, w);
    }
    if (hyperlink) end_application_structure(w);
    return status;
}

namespace {

// Pixels of a picture markup's raster in the CGM: its size on the screen,
// held to kMarkupPictureCells (the screen size at a high zoom would be far
// larger; the cells are drawn over the markup's position whatever their number).
bool picture_raster_size(MarkupHost& host, const CMarkupObj& m, int* width, int* height) {
    const double ux = std::fabs(static_cast<double>(m.x1) - m.x0),
                 uy = std::fabs(static_cast<double>(m.y1) - m.y0);
    if (!std::isfinite(ux) || !std::isfinite(uy)) return false;
    // The screen size of the whole from that of a part: the view is linear,
    // and a part is measured within the client reach.
    const double mx = (static_cast<double>(m.x0) + m.x1) / 2, my = (static_cast<double>(m.y0) + m.y1) / 2;
    double w = 0, h = 0;
    bool measured = false;
    // Each try measures a part around the centre 16 times smaller than the last and multiplies the
    // result back: 100 pixels at k = 16 stand for 1600. This lets a markup that reaches far beyond
    // the client range still be sized.
    for (double k = 1; k <= 1e12 && !measured; k *= 16) {
        gdi_point a, b;
        const double dx = (m.x1 - mx) / k, dy = (m.y1 - my) / k;
        if (MarkupToClient(host, static_cast<float>(mx - dx), static_cast<float>(my - dy), &a) &&
            MarkupToClient(host, static_cast<float>(mx + dx), static_cast<float>(my + dy), &b)) {
            w = std::fabs(static_cast<double>(b.x) - a.x) * k;
            h = std::fabs(static_cast<double>(b.y) - a.y) * k;
            measured = true;
        }
    }
    if (!measured) {
        // Not on any screen: the proportions of the position at the cap.
        w = ux, h = uy;
        if (w <= 0 || h <= 0) return false;
        const double up = std::sqrt(static_cast<double>(kMarkupPictureCells) / (w * h));
        w *= up, h *= up;
    }
    if (w * h > static_cast<double>(kMarkupPictureCells)) {
        // The square root spreads the reduction over both sides: at four times the cap each side
        // is halved, and the proportions stay.
        const double down = std::sqrt(static_cast<double>(kMarkupPictureCells) / (w * h));
        w *= down, h *= down;
    }
    // The cells show the picture unturned: a view turned by a quarter
    // shows its width across the screen's height.
    long turn = std::lround(std::fmod(static_cast<double>(host.EffectiveRotation()), 360.0));
    // fmod keeps the sign of its first argument, so -90 arrives here negative and becomes 270,
    // which the swap test recognises.
    if (turn < 0) turn += 360;
    if (turn == 90 || turn == 270) std::swap(w, h);
    w = std::min(w, 32768.0), h = std::min(h, 32768.0);
    *width = static_cast<int>(std::max(1.0, std::floor(w)));
    *height = static_cast<int>(std::max(1.0, std::floor(h)));
    // The test uses the unrounded sides: 0.7 pixel is accepted and drawn as 1, while 0.4 means
    // there is no area to show.
    return w >= 0.5 && h >= 0.5;
}

}  // namespace

int CMarkupPictureObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    int status = 0;
    if (hyperlink) {
        // The object is complete before any pixel is made; it only marks the area, and the cells
        // follow outside it.
        status = BeginGrobject(w, false);
        const float r[4] = {x0, y0, x1, y1};
        webcgm_region(w, 1, 2, r);
        begin_application_structure_body(w);
        end_application_structure(w);
    }
    // The picture at its size on the screen (at most kMarkupPictureCells), as cells.
    int pw = 0, ph = 0;
    if (!picture_raster_size(host, *this, &pw, &ph)) return status;  // no area: nothing to show
    const gdi_surface_desc desc{pw, ph, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    if (!dc) return CGMLIB_NO_MEMORY;
    gdi_rect all{0, 0, pw, ph};
    // What the metafile does not paint stays white. When the file cannot be read, the whole area
    // goes out white.
    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    std::vector<std::uint8_t> bytes;
    if (MarkupReadWholePicture(file_name, &bytes)) {
        std::string message;
        gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message, &all);
    }
    int w_px = 0, h_px = 0, stride = 0;
    const std::uint32_t* pixels = gdi_dc_pixels(dc, &w_px, &h_px, &stride);
    int cells = CGMLIB_NO_MEMORY;
    // Without pixels of exactly the requested size the result stays CGMLIB_NO_MEMORY, set just
    // above.
    if (pixels && w_px == pw && h_px == ph) {
        MarkupBitmap bm;
        bm.width = w_px, bm.height = h_px, bm.bits_per_pixel = 32, bm.row_bytes = w_px * 4;
        bm.bits.resize(static_cast<std::size_t>(bm.row_bytes) * h_px);
        for (int y = 0; y < h_px; ++y)
            for (int x = 0; x < w_px; ++x) {
                // The stride counts 32-bit pixels, not bytes, and may exceed the width, so rows
                // are repacked tightly. The low byte goes first because BitmapToRgb expects blue
                // there.
                const std::uint32_t v = pixels[static_cast<std::size_t>(y) * stride + x];
                std::uint8_t* o = bm.bits.data() + (static_cast<std::size_t>(y) * w_px + x) * 4;
                o[0] = v & 0xFF, o[1] = (v >> 8) & 0xFF, o[2] = (v >> 16) & 0xFF, o[3] = 0;
            }
        cells = WriteBitmapCells(host, bm, w);
    }
    // The pixels belong to the context, so it may go only after they have been copied.
    gdi_delete_dc(dc);
    // A picture whose cells could not be written fails the caller's output.
    if (cells != CGMLIB_OK && cells != CGMLIB_PROFILE) return cells == 1 ? CGMLIB_NO_MEMORY : cells;
    return status;
}

// ---- texts and measurements ----

int CMarkupTextObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    const double width = width_of(host, *this);
    // Measured once and passed on, so the text's start, its box and the connecting line agree on
    // one size.
    const MarkupExtent extent = MeasureOnClient(host);
    MarkupPoint corners[4];
    const MarkupPoint start = GetAnchorPoint(host, extent, corners, nullptr);
    float radius = 0;
    const MarkupPoint centre = GetTextBox(host, &radius);
    const float box[8] = {corners[0].x, corners[0].y, corners[1].x, corners[1].y,
                          corners[2].x, corners[2].y, corners[3].x, corners[3].y};
    int status = 0;
    if (hyperlink) {
        status = BeginGrobject(w, false);
        if (text_shape) {
            const float r[6] = {centre.x, centre.y, centre.x, centre.y + radius, centre.x + radius, centre.y};
            webcgm_region(w, 2, 3, r);
        } else {
            webcgm_region(w, 3, 4, box);
        }
        // The body stays open while frame, line and text are written, so each return after this
        // point has to end the structure.
        begin_application_structure_body(w);
    }
    // Frame and background.
    const bool frame = (flags & 1) != 0;
    if (frame || background) {
        pip_colour_blending(w, 1);
        if (frame) {
            edge_join(w, 2);
            edge_colour(w, line_color);
            edge_width(w, width);
        }
        // A background without a frame must switch the edge off, or the edge settings of an
        // earlier markup would outline it.
        edge_visibility(w, frame ? 1 : 0);
        if (background) {
            interior_style(w, 1);
            fill_colour(w, fill_color);
        } else {
            interior_style(w, 4);
        }
        status = text_shape ? circle(w, centre.x, centre.y, radius) : polygon(w, 4, box);
    }
    // Connecting line and its head.
    if (connecting_line != 0) {
        const MarkupPoint from = GetConnectionPoint(host, extent);
        line_cap(w, 5, 2);
        line_colour(w, line_color);
        ::line_type(w, 1);
        ::line_width(w, width);
        const float l[4] = {from.x, from.y, arrow_point.x, arrow_point.y};
        status = polyline(w, 2, l);
        if (connecting_line == 2) {
            // Asks for the outline style but writes the first three points as a filled polygon.
            const std::vector<float> h =
                MakeArrowhead(1, from.x, from.y, arrow_point.x, arrow_point.y, width);
            edge_join(w, 2);
            edge_visibility(w, 1);
            fill_colour(w, line_color);
            interior_style(w, 1);
            if (!h.empty()) status = polygon(w, std::min(3, count_of(h)), h.data());
        }
    }
    // The text.
    write_orientation(host, w, rotation, rotation + 90.0);
    const double mm = host.MmPerUnit() > 0 ? host.MmPerUnit() : 1.0;
    // Points to picture units: 12 points at 1 mm per unit are 4.233. The font is measured at
    // height 1000, so a span of 900 gives a character height of 3.81.
    const double s = font_size / 72.0 * 25.4 / mm;
    double span = 0;
    if (!font_span(host, font, 1000, &span)) {
        if (hyperlink) end_application_structure(w);
        return 1;
    }
    character_height(w, span / 1000.0 * s);
    text_colour(w, text_color);
    ::font_index(w, font_index);
    text_alignment(w, justification == 0 ? 1 : justification == 1 ? 2 : 3, 1, 0, 0);
    transparency(w, 1);
    double base = rotation;
    if (host.SignX() < 0) base += 180;
    // The distance from one line to the next, turned with the text and subtracted after each line.
    // At base 0 it is (0, s), so each line lowers y by the font size.
    float step[2] = {0, static_cast<float>(s)};
    RotatePoints(0, 0, static_cast<float>(-base), step, 1);
    double x = start.x, y = start.y;
    std::size_t from = 0;
    // An empty line writes nothing but still advances the position. In "a\r\nb" the carriage
    // return is dropped and "b" starts at index 3. A line longer than 1024 characters is cut
    // there.
    while (from <= text.size()) {
        std::size_t lf = text.find(u'\n', from);
        const std::size_t end = lf == std::u16string::npos ? text.size() : lf;
        std::size_t stop = end;
        if (lf != std::u16string::npos && stop > from && text[stop - 1] == u'\r') --stop;
        std::u16string_view line(text.data() + from, std::min<std::size_t>(stop - from, 1024));
        if (!line.empty()) status = write_text(w, x, y, line);
        x -= step[0];
        y -= step[1];
        if (lf == std::u16string::npos) break;
        from = lf + 1;
    }
    if (hyperlink) end_application_structure(w);
    return status;
}

int CMarkupMeasurementObj::AppendToCgm(MarkupHost& host, int, cgmlib_context* w) {
    if (!w) return CGMLIB_PARAMETER;
    MarkupPoint label_line[2], dimension[2], label_point;
    GetLabelGeometry(host, label_line, dimension, &label_point);
    if (hyperlink) {
        const int status = BeginGrobject(w, false);
        // The measured points follow in reverse order, second before first, so the outline runs
        // round the area without crossing itself.
        const float r[8] = {
            label_line[0].x, label_line[0].y, label_line[1].x, label_line[1].y, x1, y1, x0, y0};
        webcgm_region(w, 3, 4, r);
        begin_application_structure_body(w);
        end_application_structure(w);
        return status;
    }
    const double width = width_of(host, *this);
    ::line_width(w, width);
    line_cap(w, 3, 3);
    line_join(w, 3);
    edge_join(w, 2);
    line_colour(w, line_color);
    ::line_type(w, 1);
    // Two lines lead from the measured points to the label line; the third is the dimension line
    // between them.
    const float a[4] = {x0, y0, label_line[0].x, label_line[0].y};
    const float b[4] = {x1, y1, label_line[1].x, label_line[1].y};
    const float d[4] = {dimension[0].x, dimension[0].y, dimension[1].x, dimension[1].y};
    int status = polyline(w, 2, a);
    status = polyline(w, 2, b);
    status = polyline(w, 2, d);
    if (arrowheads) {
        edge_visibility(w, 1);
        edge_colour(w, line_color);
        edge_type(w, 1);
        edge_width(w, width);
        fill_colour(w, line_color);
        interior_style(w, 1);
        // Each head comes from the opposite end of the dimension line, so both point outwards.
        status = filled_head(w, dimension[1].x, dimension[1].y, dimension[0].x, dimension[0].y, width);
        status = filled_head(w, dimension[0].x, dimension[0].y, dimension[1].x, dimension[1].y, width);
    }
    // The escapement is in tenths of a degree: 450 gives a base of 45 and an up direction of 135.
    const double base = font.escapement / 10.0;
    write_orientation(host, w, base, base + 90.0);
    double span = 0;
    if (!font_span(host, font, font_size * 100, &span)) return 1;
    const double mm = host.MmPerUnit() > 0 ? host.MmPerUnit() : 1.0;
    // The font was measured at 100 times its size, so the size is already in the span: 10 points
    // with a span of 900 are 9 points, or 3.175 at 1 mm per unit.
    character_height(w, span / 100.0 / 72.0 * 25.4 / mm);
    text_colour(w, label_color);
    text_alignment(w, 2, 1, 0, 0);
    ::font_index(w, font_index);
    if (!label.empty()) status = write_text(w, label_point.x, label_point.y, label);
    return status;
}
