// Reader of Enhanced Metafiles: a checked walk over the records and typed
// decoding of the records a converter and a player use. All arithmetic on
// counts and offsets from the file is done in 64 bits.
#include "platform/emf/emf_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Little-endian fields at a checked offset; a field outside the record reads
// as 0 (the accessors check the sizes first, this is the last guard).
std::uint32_t rd32(const EmfRecord& r, std::uint64_t off) {
    if (off + 4 > r.size) return 0;
    const std::uint8_t* p = r.data + off;
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::int32_t rdi32(const EmfRecord& r, std::uint64_t off) {
    return static_cast<std::int32_t>(rd32(r, off));
}
std::uint16_t rd16(const EmfRecord& r, std::uint64_t off) {
    if (off + 2 > r.size) return 0;
    return static_cast<std::uint16_t>(r.data[off] | (r.data[off + 1] << 8));
}
std::int16_t rdi16(const EmfRecord& r, std::uint64_t off) {
    return static_cast<std::int16_t>(rd16(r, off));
}
std::uint8_t rd8(const EmfRecord& r, std::uint64_t off) {
    return off < r.size ? r.data[off] : 0;
}
float rdf(const EmfRecord& r, std::uint64_t off) {
    std::uint32_t bits = rd32(r, off);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
EmfRect rdrect(const EmfRecord& r, std::uint64_t off) {
    return EmfRect{rdi32(r, off), rdi32(r, off + 4), rdi32(r, off + 8), rdi32(r, off + 12)};
}
EmfXform rdxform(const EmfRecord& r, std::uint64_t off) {
    return EmfXform{rdf(r, off),      rdf(r, off + 4),  rdf(r, off + 8),
                    rdf(r, off + 12), rdf(r, off + 16), rdf(r, off + 20)};
}

bool valid(const EmfRecord& r) {
    return r.data && r.size >= 8 && r.size % 4 == 0;
}

// The detail of the last failed check, for the reader's message.
thread_local char g_why[200];

int field_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int field_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_why, sizeof g_why, format, ap);
    va_end(ap);
    return EMF_ERR_FIELD;
}

int need(const EmfRecord& r, std::uint64_t bytes, const char* what) {
    if (bytes > r.size)
        return field_error("%s: %llu bytes needed, the record holds %u", what,
                           static_cast<unsigned long long>(bytes), r.size);
    return EMF_OK;
}

int type_error() {
    std::snprintf(g_why, sizeof g_why, "record type does not match the accessor");
    return EMF_ERR_TYPE;
}

// A range [off, off + len) inside the record and past its fixed fields.
int range(const EmfRecord& r, std::uint64_t fixed, std::uint64_t off, std::uint64_t len, const char* what) {
    if (len == 0) return EMF_OK;
    if (off < fixed || off + len > r.size)
        return field_error("%s at %llu, %llu bytes, lies outside the record (%u bytes, fixed part %llu)",
                           what, static_cast<unsigned long long>(off), static_cast<unsigned long long>(len),
                           r.size, static_cast<unsigned long long>(fixed));
    return EMF_OK;
}

// A bitmap described by (offset, size) pairs of its info and its bits.
int dib_ref(const EmfRecord& r, std::uint64_t fixed, std::uint32_t off_bmi, std::uint32_t cb_bmi,
            std::uint32_t off_bits, std::uint32_t cb_bits, std::uint32_t usage, EmfDibRef* out) {
    *out = EmfDibRef{};
    int st = range(r, fixed, off_bmi, cb_bmi, "bitmap info");
    if (st != EMF_OK) return st;
    st = range(r, fixed, off_bits, cb_bits, "bitmap bits");
    if (st != EMF_OK) return st;
    if (cb_bmi == 0) return EMF_OK;  // no bitmap
    if (cb_bmi < 12) return field_error("bitmap info of %u bytes is too small", cb_bmi);
    EmfDibRef d;
    d.present = true;
    d.header_size = rd32(r, off_bmi);
    std::uint64_t entry = usage == EMF_DIB_PAL_COLORS ? 2 : 4;
    if (d.header_size == 12) {  // the old core header
        d.width = rd16(r, off_bmi + 4);
        d.height = rdi16(r, off_bmi + 6);
        d.planes = rd16(r, off_bmi + 8);
        d.bit_count = rd16(r, off_bmi + 10);
        if (usage != EMF_DIB_PAL_COLORS) entry = 3;
    } else if (d.header_size >= 40 && d.header_size <= cb_bmi) {
        d.width = rdi32(r, off_bmi + 4);
        d.height = rdi32(r, off_bmi + 8);
        d.planes = rd16(r, off_bmi + 12);
        d.bit_count = rd16(r, off_bmi + 14);
        d.compression = rd32(r, off_bmi + 16);
        d.size_image = rd32(r, off_bmi + 20);
        d.x_pels_per_metre = rdi32(r, off_bmi + 24);
        d.y_pels_per_metre = rdi32(r, off_bmi + 28);
        d.colors_used = rd32(r, off_bmi + 32);
    } else {
        return field_error("bitmap header size %u does not fit its %u bytes", d.header_size, cb_bmi);
    }
    switch (d.bit_count) {
        case 0:
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return field_error("bitmap of %u bits per pixel", d.bit_count);
    }
    std::uint64_t colors;
    if (d.compression == EMF_BI_BITFIELDS && d.header_size == 40) {
        colors = 3;
        entry = 4;
    } else if (d.bit_count >= 1 && d.bit_count <= 8) {
        // Without a count the table may be shorter than the depth allows
        // (writers leave out unused entries): take what the info holds.
        std::uint64_t full = 1u << d.bit_count;
        std::uint64_t room = (cb_bmi - d.header_size) / entry;
        colors = d.colors_used ? std::min<std::uint64_t>(d.colors_used, full) : std::min(full, room);
    } else {
        colors = d.colors_used;
    }
    std::uint64_t table = std::uint64_t{d.header_size} + colors * entry;
    if (table > cb_bmi)
        return field_error("bitmap colour table of %llu entries does not fit %u bytes of info",
                           static_cast<unsigned long long>(colors), cb_bmi);
    d.color_count = static_cast<std::uint32_t>(colors);
    d.colors = colors ? r.data + off_bmi + d.header_size : nullptr;
    d.bits = cb_bits ? r.data + off_bits : nullptr;
    d.bits_size = cb_bits;
    bool plain = d.compression == EMF_BI_RGB || d.compression == EMF_BI_BITFIELDS;
    if (plain) {
        if (d.width <= 0 || d.height == 0 || d.bit_count == 0)
            return field_error("bitmap of %d x %d pixels at %u bits", d.width, d.height, d.bit_count);
        std::uint64_t rows = d.height < 0
                                 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(d.height))
                                 : static_cast<std::uint64_t>(d.height);
        d.stride = (static_cast<std::uint64_t>(d.width) * d.bit_count + 31) / 32 * 4;
        std::uint64_t bytes = d.stride * rows;
        if (bytes > cb_bits)
            return field_error("bitmap of %d x %d pixels at %u bits needs %llu bytes, the record holds %u",
                               d.width, d.height, d.bit_count, static_cast<unsigned long long>(bytes),
                               cb_bits);
    }
    *out = d;
    return EMF_OK;
}

// Region data (a RGNDATA of boxes) of `size` bytes at `off`.
int region(const EmfRecord& r, std::uint64_t off, std::uint64_t size, EmfRect* bounds,
           std::vector<EmfRect>* boxes) {
    if (size == 0) return EMF_OK;
    if (off + size > r.size)
        return field_error("region data of %llu bytes runs past the record (%u bytes)",
                           static_cast<unsigned long long>(size), r.size);
    if (size < 32)
        return field_error("region data of %llu bytes has no header", static_cast<unsigned long long>(size));
    std::uint32_t header = rd32(r, off);
    std::uint32_t count = rd32(r, off + 8);
    if (header < 32 || header > size) return field_error("region header size %u", header);
    if (header + 16ull * count > size)
        return field_error("region of %u boxes needs %llu bytes, it holds %llu", count,
                           static_cast<unsigned long long>(header + 16ull * count),
                           static_cast<unsigned long long>(size));
    if (bounds) *bounds = rdrect(r, off + 16);
    if (boxes) {
        boxes->clear();
        boxes->reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) boxes->push_back(rdrect(r, off + header + 16ull * i));
    }
    return EMF_OK;
}

bool is_poly(std::uint32_t t) {
    return (t >= EMF_POLYBEZIER && t <= EMF_POLYLINETO) || (t >= EMF_POLYBEZIER16 && t <= EMF_POLYLINETO16);
}
bool is_poly_poly(std::uint32_t t) {
    return t == EMF_POLYPOLYLINE || t == EMF_POLYPOLYGON || t == EMF_POLYPOLYLINE16 || t == EMF_POLYPOLYGON16;
}

// Text inside an EMRTEXT at `at`; one byte or two per character.
int emr_text(const EmfRecord& r, std::uint64_t at, bool wide, EmfTextRecord* out) {
    int st = need(r, at + 24, "text header");
    if (st != EMF_OK) return st;
    out->reference = EmfPoint{rdi32(r, at), rdi32(r, at + 4)};
    std::uint32_t chars = rd32(r, at + 8);
    std::uint32_t off_string = rd32(r, at + 12);
    out->options = rd32(r, at + 16);
    std::uint64_t next = at + 20;
    out->rect = EmfRect{0, 0, -1, -1};
    if (!(out->options & EMF_ETO_NO_RECT)) {
        st = need(r, next + 20, "text rectangle");
        if (st != EMF_OK) return st;
        out->rect = rdrect(r, next);
        next += 16;
    }
    std::uint32_t off_dx = rd32(r, next);
    std::uint64_t fixed = next + 4;
    std::uint64_t unit = wide ? 2 : 1;
    st = range(r, 8, off_string, chars * unit, "text string");
    if (st != EMF_OK) return st;
    (void)fixed;
    std::uint64_t per = (out->options & EMF_ETO_PDY) ? 2 : 1;
    if (off_dx && chars) {
        st = range(r, 8, off_dx, 4 * per * chars, "text advances");
        if (st != EMF_OK) return st;
    }
    out->text.clear();
    out->dx.clear();
    out->text.reserve(chars);
    for (std::uint64_t i = 0; i < chars; ++i)
        out->text.push_back(wide ? static_cast<char16_t>(rd16(r, off_string + 2 * i))
                                 : static_cast<char16_t>(rd8(r, off_string + i)));
    if (off_dx && chars) {
        out->dx.reserve(per * chars);
        for (std::uint64_t i = 0; i < per * chars; ++i) out->dx.push_back(rdi32(r, off_dx + 4 * i));
    }
    return EMF_OK;
}

const char* const kNames[] = {
    "EMR_UNKNOWN",
    "EMR_HEADER",
    "EMR_POLYBEZIER",
    "EMR_POLYGON",
    "EMR_POLYLINE",
    "EMR_POLYBEZIERTO",
    "EMR_POLYLINETO",
    "EMR_POLYPOLYLINE",
    "EMR_POLYPOLYGON",
    "EMR_SETWINDOWEXTEX",
    "EMR_SETWINDOWORGEX",
    "EMR_SETVIEWPORTEXTEX",
    "EMR_SETVIEWPORTORGEX",
    "EMR_SETBRUSHORGEX",
    "EMR_EOF",
    "EMR_SETPIXELV",
    "EMR_SETMAPPERFLAGS",
    "EMR_SETMAPMODE",
    "EMR_SETBKMODE",
    "EMR_SETPOLYFILLMODE",
    "EMR_SETROP2",
    "EMR_SETSTRETCHBLTMODE",
    "EMR_SETTEXTALIGN",
    "EMR_SETCOLORADJUSTMENT",
    "EMR_SETTEXTCOLOR",
    "EMR_SETBKCOLOR",
    "EMR_OFFSETCLIPRGN",
    "EMR_MOVETOEX",
    "EMR_SETMETARGN",
    "EMR_EXCLUDECLIPRECT",
    "EMR_INTERSECTCLIPRECT",
    "EMR_SCALEVIEWPORTEXTEX",
    "EMR_SCALEWINDOWEXTEX",
    "EMR_SAVEDC",
    "EMR_RESTOREDC",
    "EMR_SETWORLDTRANSFORM",
    "EMR_MODIFYWORLDTRANSFORM",
    "EMR_SELECTOBJECT",
    "EMR_CREATEPEN",
    "EMR_CREATEBRUSHINDIRECT",
    "EMR_DELETEOBJECT",
    "EMR_ANGLEARC",
    "EMR_ELLIPSE",
    "EMR_RECTANGLE",
    "EMR_ROUNDRECT",
    "EMR_ARC",
    "EMR_CHORD",
    "EMR_PIE",
    "EMR_SELECTPALETTE",
    "EMR_CREATEPALETTE",
    "EMR_SETPALETTEENTRIES",
    "EMR_RESIZEPALETTE",
    "EMR_REALIZEPALETTE",
    "EMR_EXTFLOODFILL",
    "EMR_LINETO",
    "EMR_ARCTO",
    "EMR_POLYDRAW",
    "EMR_SETARCDIRECTION",
    "EMR_SETMITERLIMIT",
    "EMR_BEGINPATH",
    "EMR_ENDPATH",
    "EMR_CLOSEFIGURE",
    "EMR_FILLPATH",
    "EMR_STROKEANDFILLPATH",
    "EMR_STROKEPATH",
    "EMR_FLATTENPATH",
    "EMR_WIDENPATH",
    "EMR_SELECTCLIPPATH",
    "EMR_ABORTPATH",
    "EMR_UNKNOWN",
    "EMR_COMMENT",
    "EMR_FILLRGN",
    "EMR_FRAMERGN",
    "EMR_INVERTRGN",
    "EMR_PAINTRGN",
    "EMR_EXTSELECTCLIPRGN",
    "EMR_BITBLT",
    "EMR_STRETCHBLT",
    "EMR_MASKBLT",
    "EMR_PLGBLT",
    "EMR_SETDIBITSTODEVICE",
    "EMR_STRETCHDIBITS",
    "EMR_EXTCREATEFONTINDIRECTW",
    "EMR_EXTTEXTOUTA",
    "EMR_EXTTEXTOUTW",
    "EMR_POLYBEZIER16",
    "EMR_POLYGON16",
    "EMR_POLYLINE16",
    "EMR_POLYBEZIERTO16",
    "EMR_POLYLINETO16",
    "EMR_POLYPOLYLINE16",
    "EMR_POLYPOLYGON16",
    "EMR_POLYDRAW16",
    "EMR_CREATEMONOBRUSH",
    "EMR_CREATEDIBPATTERNBRUSHPT",
    "EMR_EXTCREATEPEN",
    "EMR_POLYTEXTOUTA",
    "EMR_POLYTEXTOUTW",
    "EMR_SETICMMODE",
    "EMR_CREATECOLORSPACE",
    "EMR_SETCOLORSPACE",
    "EMR_DELETECOLORSPACE",
    "EMR_GLSRECORD",
    "EMR_GLSBOUNDEDRECORD",
    "EMR_PIXELFORMAT",
    "EMR_DRAWESCAPE",
    "EMR_EXTESCAPE",
    "EMR_UNKNOWN",
    "EMR_SMALLTEXTOUT",
    "EMR_FORCEUFIMAPPING",
    "EMR_NAMEDESCAPE",
    "EMR_COLORCORRECTPALETTE",
    "EMR_SETICMPROFILEA",
    "EMR_SETICMPROFILEW",
    "EMR_ALPHABLEND",
    "EMR_SETLAYOUT",
    "EMR_TRANSPARENTBLT",
    "EMR_UNKNOWN",
    "EMR_GRADIENTFILL",
    "EMR_SETLINKEDUFIS",
    "EMR_SETTEXTJUSTIFICATION",
    "EMR_COLORMATCHTOTARGETW",
    "EMR_CREATECOLORSPACEW",
};
static_assert(sizeof kNames / sizeof kNames[0] == kEmfLastRecordType + 1);

}  // namespace

const char* emf_record_name(std::uint32_t type) {
    return type <= kEmfLastRecordType ? kNames[type] : kNames[0];
}

// ---- typed accessors ---------------------------------------------------------------

int emf_get_header(const EmfRecord& r, EmfHeader* out) {
    if (!valid(r) || r.type != EMF_HEADER) return type_error();
    EmfHeader h;
    int st = need(r, kEmfHeaderBaseSize, "header");
    if (st != EMF_OK) return st;
    h.bounds = rdrect(r, 8);
    h.frame = rdrect(r, 24);
    h.signature = rd32(r, 40);
    h.version = rd32(r, 44);
    h.bytes = rd32(r, 48);
    h.records = rd32(r, 52);
    h.handles = rd16(r, 56);
    std::uint32_t n_desc = rd32(r, 60);
    std::uint32_t off_desc = rd32(r, 64);
    h.palette_entries = rd32(r, 68);
    h.device_pixels = EmfSize{rdi32(r, 72), rdi32(r, 76)};
    h.device_millimetres = EmfSize{rdi32(r, 80), rdi32(r, 84)};
    if (h.signature != kEmfSignature) return field_error("signature 0x%08X is not \" EMF\"", h.signature);
    if (n_desc && off_desc) {
        st = range(r, kEmfHeaderBaseSize, off_desc, 2ull * n_desc, "description");
        if (st != EMF_OK) return st;
    }
    std::uint64_t first_data = (n_desc && off_desc) ? off_desc : r.size;
    if (r.size >= kEmfHeaderExt1Size && first_data >= kEmfHeaderExt1Size) {
        h.has_extension1 = true;
        h.pixel_format_size = rd32(r, 88);
        h.pixel_format_offset = rd32(r, 92);
        h.opengl = rd32(r, 96);
        if (h.pixel_format_size && h.pixel_format_offset) {
            st = range(r, kEmfHeaderExt1Size, h.pixel_format_offset, h.pixel_format_size, "pixel format");
            if (st != EMF_OK) return st;
            if (h.pixel_format_offset < first_data) first_data = h.pixel_format_offset;
        }
        if (r.size >= kEmfHeaderExt2Size && first_data >= kEmfHeaderExt2Size) {
            h.has_extension2 = true;
            h.device_micrometres = EmfSize{rdi32(r, 100), rdi32(r, 104)};
        }
    }
    if (n_desc && off_desc) {
        h.description.reserve(n_desc);
        for (std::uint64_t i = 0; i < n_desc; ++i)
            h.description.push_back(static_cast<char16_t>(rd16(r, off_desc + 2 * i)));
    }
    *out = std::move(h);
    return EMF_OK;
}

int emf_get_poly(const EmfRecord& r, EmfPoly* out) {
    if (!valid(r) || !is_poly(r.type)) return type_error();
    int st = need(r, 28, "polyline");
    if (st != EMF_OK) return st;
    std::uint32_t count = rd32(r, 24);
    bool small = r.type >= EMF_POLYBEZIER16;
    std::uint64_t unit = small ? 4 : 8;
    if (28 + unit * count > r.size)
        return field_error("%u points need %llu bytes, the record holds %u", count,
                           static_cast<unsigned long long>(28 + unit * count), r.size);
    out->bounds = rdrect(r, 8);
    out->points.clear();
    out->points.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = 28 + unit * i;
        out->points.push_back(small ? EmfPoint{rdi16(r, at), rdi16(r, at + 2)}
                                    : EmfPoint{rdi32(r, at), rdi32(r, at + 4)});
    }
    return EMF_OK;
}

int emf_get_poly_poly(const EmfRecord& r, EmfPolyPoly* out) {
    if (!valid(r) || !is_poly_poly(r.type)) return type_error();
    int st = need(r, 32, "polypolyline");
    if (st != EMF_OK) return st;
    std::uint32_t polys = rd32(r, 24);
    std::uint32_t count = rd32(r, 28);
    bool small = r.type >= EMF_POLYPOLYLINE16;
    std::uint64_t unit = small ? 4 : 8;
    std::uint64_t points_at = 32 + 4ull * polys;
    if (points_at + unit * count > r.size)
        return field_error("%u figures of %u points need %llu bytes, the record holds %u", polys, count,
                           static_cast<unsigned long long>(points_at + unit * count), r.size);
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < polys; ++i) sum += rd32(r, 32 + 4 * i);
    if (sum != count)
        return field_error("figure sizes add up to %llu points, the record says %u",
                           static_cast<unsigned long long>(sum), count);
    out->bounds = rdrect(r, 8);
    out->counts.assign(polys, 0);
    for (std::uint64_t i = 0; i < polys; ++i) out->counts[i] = rd32(r, 32 + 4 * i);
    out->points.clear();
    out->points.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = points_at + unit * i;
        out->points.push_back(small ? EmfPoint{rdi16(r, at), rdi16(r, at + 2)}
                                    : EmfPoint{rdi32(r, at), rdi32(r, at + 4)});
    }
    return EMF_OK;
}

int emf_get_box(const EmfRecord& r, EmfBoxRecord* out) {
    if (!valid(r)) return type_error();
    std::uint64_t size;
    switch (r.type) {
        case EMF_RECTANGLE:
        case EMF_ELLIPSE:
            size = 24;
            break;
        case EMF_ROUNDRECT:
            size = 32;
            break;
        case EMF_ARC:
        case EMF_CHORD:
        case EMF_PIE:
        case EMF_ARCTO:
            size = 40;
            break;
        default:
            return type_error();
    }
    int st = need(r, size, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    *out = EmfBoxRecord{};
    out->box = rdrect(r, 8);
    if (r.type == EMF_ROUNDRECT) out->corner = EmfSize{rdi32(r, 24), rdi32(r, 28)};
    if (size == 40) {
        out->start = EmfPoint{rdi32(r, 24), rdi32(r, 28)};
        out->end = EmfPoint{rdi32(r, 32), rdi32(r, 36)};
    }
    return EMF_OK;
}

int emf_get_point(const EmfRecord& r, EmfPoint* out) {
    if (!valid(r)) return type_error();
    switch (r.type) {
        case EMF_MOVETOEX:
        case EMF_LINETO:
        case EMF_SETWINDOWORGEX:
        case EMF_SETWINDOWEXTEX:
        case EMF_SETVIEWPORTORGEX:
        case EMF_SETVIEWPORTEXTEX:
        case EMF_SETBRUSHORGEX:
        case EMF_OFFSETCLIPRGN:
            break;
        default:
            return type_error();
    }
    int st = need(r, 16, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    *out = EmfPoint{rdi32(r, 8), rdi32(r, 12)};
    return EMF_OK;
}

int emf_get_angle_arc(const EmfRecord& r, EmfAngleArc* out) {
    if (!valid(r) || r.type != EMF_ANGLEARC) return type_error();
    int st = need(r, 28, "angle arc");
    if (st != EMF_OK) return st;
    EmfAngleArc a;
    a.center = EmfPoint{rdi32(r, 8), rdi32(r, 12)};
    a.radius = rd32(r, 16);
    a.start = rdf(r, 20);
    a.sweep = rdf(r, 24);
    *out = a;
    return EMF_OK;
}

int emf_get_scale_extent(const EmfRecord& r, EmfScaleExtent* out) {
    if (!valid(r) || (r.type != EMF_SCALEVIEWPORTEXTEX && r.type != EMF_SCALEWINDOWEXTEX))
        return type_error();
    int st = need(r, 24, "extent scale");
    if (st != EMF_OK) return st;
    *out = EmfScaleExtent{rdi32(r, 8), rdi32(r, 12), rdi32(r, 16), rdi32(r, 20)};
    return EMF_OK;
}

int emf_get_palette(const EmfRecord& r, EmfPaletteRecord* out) {
    if (!valid(r) || r.type != EMF_CREATEPALETTE) return type_error();
    int st = need(r, 16, "palette");
    if (st != EMF_OK) return st;
    EmfPaletteRecord p;
    p.index = rd32(r, 8);
    p.version = rd16(r, 12);
    const std::uint64_t n = rd16(r, 14);
    st = need(r, 16 + 4 * n, "palette entries");
    if (st != EMF_OK) return st;
    p.entries.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) p.entries[i] = rd32(r, 16 + 4 * i);
    *out = std::move(p);
    return EMF_OK;
}

int emf_get_region_paint(const EmfRecord& r, EmfRegionPaint* out) {
    if (!valid(r) || (r.type != EMF_FILLRGN && r.type != EMF_FRAMERGN && r.type != EMF_PAINTRGN))
        return type_error();
    const std::uint64_t at = r.type == EMF_PAINTRGN ? 28 : r.type == EMF_FILLRGN ? 32 : 40;
    int st = need(r, at, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    EmfRegionPaint g;
    g.bounds = rdrect(r, 8);
    if (r.type != EMF_PAINTRGN) g.brush = rd32(r, 28);
    if (r.type == EMF_FRAMERGN) {
        g.width = rdi32(r, 32);
        g.height = rdi32(r, 36);
    }
    const std::uint32_t cb = rd32(r, 24);
    if (cb == 0) return field_error("%s without region data", emf_record_name(r.type));
    g.region_bounds = EmfRect{0, 0, -1, -1};
    st = region(r, at, cb, &g.region_bounds, &g.boxes);
    if (st != EMF_OK) return st;
    *out = std::move(g);
    return EMF_OK;
}

int emf_get_value(const EmfRecord& r, std::uint32_t* out) {
    if (!valid(r)) return type_error();
    switch (r.type) {
        case EMF_SETMAPMODE:
        case EMF_SETBKMODE:
        case EMF_SETPOLYFILLMODE:
        case EMF_SETROP2:
        case EMF_SETSTRETCHBLTMODE:
        case EMF_SETTEXTALIGN:
        case EMF_SETTEXTCOLOR:
        case EMF_SETBKCOLOR:
        case EMF_RESTOREDC:
        case EMF_SELECTOBJECT:
        case EMF_DELETEOBJECT:
        case EMF_SETARCDIRECTION:
        case EMF_SETMITERLIMIT:
        case EMF_SELECTCLIPPATH:
        case EMF_SETICMMODE:
        case EMF_SETLAYOUT:
        case EMF_SETMAPPERFLAGS:
        case EMF_SELECTPALETTE:
            break;
        default:
            return type_error();
    }
    int st = need(r, 12, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    *out = rd32(r, 8);
    return EMF_OK;
}

int emf_get_rect(const EmfRecord& r, EmfRect* out) {
    if (!valid(r)) return type_error();
    switch (r.type) {
        case EMF_INTERSECTCLIPRECT:
        case EMF_EXCLUDECLIPRECT:
        case EMF_FILLPATH:
        case EMF_STROKEPATH:
        case EMF_STROKEANDFILLPATH:
            break;
        default:
            return type_error();
    }
    int st = need(r, 24, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    *out = rdrect(r, 8);
    return EMF_OK;
}

int emf_get_xform(const EmfRecord& r, EmfXform* out, std::uint32_t* mode) {
    if (!valid(r) || (r.type != EMF_SETWORLDTRANSFORM && r.type != EMF_MODIFYWORLDTRANSFORM))
        return type_error();
    int st = need(r, r.type == EMF_SETWORLDTRANSFORM ? 32 : 36, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    *out = rdxform(r, 8);
    if (mode) *mode = r.type == EMF_SETWORLDTRANSFORM ? 0 : rd32(r, 32);
    return EMF_OK;
}

int emf_get_pen(const EmfRecord& r, EmfPenRecord* out) {
    if (!valid(r) || (r.type != EMF_CREATEPEN && r.type != EMF_EXTCREATEPEN)) return type_error();
    EmfPenRecord p;
    if (r.type == EMF_CREATEPEN) {
        int st = need(r, 28, "pen");
        if (st != EMF_OK) return st;
        p.index = rd32(r, 8);
        p.style = rd32(r, 12);
        p.width = rd32(r, 16);
        p.color = rd32(r, 24);
        p.brush_style = (p.style & 0xF) == EMF_PS_NULL ? EMF_BS_NULL : EMF_BS_SOLID;
        *out = std::move(p);
        return EMF_OK;
    }
    int st = need(r, 52, "extended pen");
    if (st != EMF_OK) return st;
    p.index = rd32(r, 8);
    std::uint32_t off_bmi = rd32(r, 12), cb_bmi = rd32(r, 16), off_bits = rd32(r, 20), cb_bits = rd32(r, 24);
    p.style = rd32(r, 28);
    p.width = rd32(r, 32);
    p.brush_style = rd32(r, 36);
    p.color = rd32(r, 40);
    p.hatch = rd32(r, 44);
    std::uint32_t entries = rd32(r, 48);
    if (52 + 4ull * entries > r.size)
        return field_error("%u dash entries need %llu bytes, the record holds %u", entries,
                           static_cast<unsigned long long>(52 + 4ull * entries), r.size);
    p.style_entries.reserve(entries);
    for (std::uint64_t i = 0; i < entries; ++i) p.style_entries.push_back(rd32(r, 52 + 4 * i));
    std::uint32_t usage = p.brush_style == EMF_BS_DIBPATTERNPT ? p.color : EMF_DIB_RGB_COLORS;
    st = dib_ref(r, 52, off_bmi, cb_bmi, off_bits, cb_bits, usage, &p.dib);
    if (st != EMF_OK) return st;
    *out = std::move(p);
    return EMF_OK;
}

int emf_get_brush(const EmfRecord& r, EmfBrushRecord* out) {
    if (!valid(r)) return type_error();
    EmfBrushRecord b;
    if (r.type == EMF_CREATEBRUSHINDIRECT) {
        int st = need(r, 24, "brush");
        if (st != EMF_OK) return st;
        b.index = rd32(r, 8);
        b.style = rd32(r, 12);
        b.color = rd32(r, 16);
        b.hatch = rd32(r, 20);
        *out = std::move(b);
        return EMF_OK;
    }
    if (r.type != EMF_CREATEMONOBRUSH && r.type != EMF_CREATEDIBPATTERNBRUSHPT) return type_error();
    int st = need(r, 32, "pattern brush");
    if (st != EMF_OK) return st;
    b.index = rd32(r, 8);
    b.usage = rd32(r, 12);
    b.style = r.type == EMF_CREATEMONOBRUSH ? EMF_BS_PATTERN : EMF_BS_DIBPATTERNPT;
    st = dib_ref(r, 32, rd32(r, 16), rd32(r, 20), rd32(r, 24), rd32(r, 28), b.usage, &b.dib);
    if (st != EMF_OK) return st;
    if (!b.dib.present) return field_error("pattern brush without a bitmap");
    *out = std::move(b);
    return EMF_OK;
}

int emf_get_font(const EmfRecord& r, EmfFontRecord* out) {
    if (!valid(r) || r.type != EMF_EXTCREATEFONTINDIRECTW) return type_error();
    int st = need(r, 12 + 92, "font");
    if (st != EMF_OK) return st;
    EmfFontRecord f;
    f.index = rd32(r, 8);
    EmfLogFont& lf = f.font;
    lf.height = rdi32(r, 12);
    lf.width = rdi32(r, 16);
    lf.escapement = rdi32(r, 20);
    lf.orientation = rdi32(r, 24);
    lf.weight = rdi32(r, 28);
    lf.italic = rd8(r, 32);
    lf.underline = rd8(r, 33);
    lf.strike_out = rd8(r, 34);
    lf.char_set = rd8(r, 35);
    lf.out_precision = rd8(r, 36);
    lf.clip_precision = rd8(r, 37);
    lf.quality = rd8(r, 38);
    lf.pitch_and_family = rd8(r, 39);
    for (int i = 0; i < 32; ++i) lf.face_name[i] = static_cast<char16_t>(rd16(r, 40 + 2 * i));
    lf.face_name[31] = u'\0';
    auto text = [&](std::uint64_t at, int units) {
        std::u16string s;
        for (int i = 0; i < units; ++i) {
            char16_t c = static_cast<char16_t>(rd16(r, at + 2 * i));
            if (c == u'\0') break;
            s.push_back(c);
        }
        return s;
    };
    if (r.size >= 104 + 128 + 64) {
        f.full_name = text(104, 64);
        f.style = text(104 + 128, 32);
    }
    *out = std::move(f);
    return EMF_OK;
}

int emf_get_text(const EmfRecord& r, EmfTextRecord* out) {
    if (!valid(r) || (r.type != EMF_EXTTEXTOUTW && r.type != EMF_EXTTEXTOUTA)) return type_error();
    int st = need(r, 36 + 24, "text output");
    if (st != EMF_OK) return st;
    EmfTextRecord t;
    t.bounds = rdrect(r, 8);
    t.graphics_mode = rd32(r, 24);
    t.ex_scale = rdf(r, 28);
    t.ey_scale = rdf(r, 32);
    st = emr_text(r, 36, r.type == EMF_EXTTEXTOUTW, &t);
    if (st != EMF_OK) return st;
    *out = std::move(t);
    return EMF_OK;
}

int emf_get_small_text(const EmfRecord& r, EmfTextRecord* out) {
    if (!valid(r) || r.type != EMF_SMALLTEXTOUT) return type_error();
    int st = need(r, 36, "small text");
    if (st != EMF_OK) return st;
    EmfTextRecord t;
    t.bounds = EmfRect{0, 0, -1, -1};
    t.reference = EmfPoint{rdi32(r, 8), rdi32(r, 12)};
    const std::uint64_t chars = rd32(r, 16);
    t.options = rd32(r, 20);
    t.graphics_mode = rd32(r, 24);
    t.ex_scale = rdf(r, 28);
    t.ey_scale = rdf(r, 32);
    t.rect = EmfRect{0, 0, -1, -1};
    std::uint64_t at = 36;
    if (!(t.options & EMF_ETO_NO_RECT)) {
        st = need(r, at + 16, "small text rectangle");
        if (st != EMF_OK) return st;
        t.rect = rdrect(r, at);
        at += 16;
    }
    const bool narrow = (t.options & EMF_ETO_SMALL_CHARS) != 0;
    st = need(r, at + chars * (narrow ? 1 : 2), "small text characters");
    if (st != EMF_OK) return st;
    t.text.reserve(chars);
    for (std::uint64_t i = 0; i < chars; ++i)
        t.text.push_back(narrow ? static_cast<char16_t>(rd8(r, at + i))
                                : static_cast<char16_t>(rd16(r, at + 2 * i)));
    *out = std::move(t);
    return EMF_OK;
}

int emf_get_blt(const EmfRecord& r, EmfBltRecord* out) {
    if (!valid(r)) return type_error();
    EmfBltRecord b;
    b.bounds = rdrect(r, 8);
    if (r.type == EMF_STRETCHDIBITS) {
        int st = need(r, 80, "stretched bitmap");
        if (st != EMF_OK) return st;
        b.bounds = rdrect(r, 8);
        b.x_dest = rdi32(r, 24);
        b.y_dest = rdi32(r, 28);
        b.x_src = rdi32(r, 32);
        b.y_src = rdi32(r, 36);
        b.cx_src = rdi32(r, 40);
        b.cy_src = rdi32(r, 44);
        b.usage = rd32(r, 64);
        b.value = rd32(r, 68);
        b.cx_dest = rdi32(r, 72);
        b.cy_dest = rdi32(r, 76);
        st = dib_ref(r, 80, rd32(r, 48), rd32(r, 52), rd32(r, 56), rd32(r, 60), b.usage, &b.dib);
        if (st != EMF_OK) return st;
        if (!b.dib.present) return field_error("stretched bitmap without bitmap info");
        *out = std::move(b);
        return EMF_OK;
    }
    if (r.type == EMF_SETDIBITSTODEVICE) {
        int st = need(r, 76, "bitmap to device");
        if (st != EMF_OK) return st;
        b.x_dest = rdi32(r, 24);
        b.y_dest = rdi32(r, 28);
        b.x_src = rdi32(r, 32);
        b.y_src = rdi32(r, 36);
        b.cx_src = b.cx_dest = rdi32(r, 40);
        b.cy_src = b.cy_dest = rdi32(r, 44);
        b.usage = rd32(r, 64);
        st = dib_ref(r, 76, rd32(r, 48), rd32(r, 52), rd32(r, 56), rd32(r, 60), b.usage, &b.dib);
        if (st != EMF_OK) return st;
        if (!b.dib.present) return field_error("bitmap to device without bitmap info");
        *out = std::move(b);
        return EMF_OK;
    }
    bool src_size;
    std::uint64_t fixed = 100;
    switch (r.type) {
        case EMF_BITBLT:
            src_size = false;
            break;
        case EMF_MASKBLT:
            src_size = false;
            fixed = 128;
            break;
        case EMF_STRETCHBLT:
        case EMF_ALPHABLEND:
        case EMF_TRANSPARENTBLT:
            src_size = true;
            break;
        default:
            return type_error();
    }
    if (src_size) fixed = 108;
    int st = need(r, fixed, emf_record_name(r.type));
    if (st != EMF_OK) return st;
    b.x_dest = rdi32(r, 24);
    b.y_dest = rdi32(r, 28);
    b.cx_dest = rdi32(r, 32);
    b.cy_dest = rdi32(r, 36);
    b.value = rd32(r, 40);
    b.x_src = rdi32(r, 44);
    b.y_src = rdi32(r, 48);
    b.xform_src = rdxform(r, 52);
    b.bk_color = rd32(r, 76);
    b.usage = rd32(r, 80);
    b.cx_src = src_size ? rdi32(r, 100) : b.cx_dest;
    b.cy_src = src_size ? rdi32(r, 104) : b.cy_dest;
    st = dib_ref(r, fixed, rd32(r, 84), rd32(r, 88), rd32(r, 92), rd32(r, 96), b.usage, &b.dib);
    if (st != EMF_OK) return st;
    if (src_size && !b.dib.present) return field_error("%s without a source bitmap", emf_record_name(r.type));
    *out = std::move(b);
    return EMF_OK;
}

int emf_get_plg_blt(const EmfRecord& r, EmfPlgBltRecord* out) {
    if (!valid(r) || r.type != EMF_PLGBLT) return type_error();
    constexpr std::uint64_t fixed = 140;
    int st = need(r, fixed, "parallelogram blit");
    if (st != EMF_OK) return st;
    EmfPlgBltRecord b;
    b.bounds = rdrect(r, 8);
    for (int i = 0; i < 3; ++i) b.points[i] = EmfPoint{rdi32(r, 24 + 8 * i), rdi32(r, 28 + 8 * i)};
    b.x_src = rdi32(r, 48);
    b.y_src = rdi32(r, 52);
    b.cx_src = rdi32(r, 56);
    b.cy_src = rdi32(r, 60);
    b.xform_src = rdxform(r, 64);
    b.bk_color = rd32(r, 88);
    b.usage = rd32(r, 92);
    st = dib_ref(r, fixed, rd32(r, 96), rd32(r, 100), rd32(r, 104), rd32(r, 108), b.usage, &b.dib);
    if (st != EMF_OK) return st;
    if (!b.dib.present) return field_error("parallelogram blit without a source bitmap");
    b.x_mask = rdi32(r, 112);
    b.y_mask = rdi32(r, 116);
    b.mask_usage = rd32(r, 120);
    st = dib_ref(r, fixed, rd32(r, 124), rd32(r, 128), rd32(r, 132), rd32(r, 136), b.mask_usage, &b.mask);
    if (st != EMF_OK) return st;
    *out = std::move(b);
    return EMF_OK;
}

int emf_get_poly_draw(const EmfRecord& r, EmfPolyDraw* out) {
    if (!valid(r) || (r.type != EMF_POLYDRAW && r.type != EMF_POLYDRAW16)) return type_error();
    int st = need(r, 28, "point list");
    if (st != EMF_OK) return st;
    const bool wide = r.type == EMF_POLYDRAW;
    const std::uint64_t n = rd32(r, 24), each = wide ? 8 : 4;
    st = need(r, 28 + n * (each + 1), "points and their kinds");
    if (st != EMF_OK) return st;
    EmfPolyDraw p;
    p.bounds = rdrect(r, 8);
    p.points.resize(n);
    p.types.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = 28 + i * each;
        p.points[i] =
            wide ? EmfPoint{rdi32(r, at), rdi32(r, at + 4)} : EmfPoint{rdi16(r, at), rdi16(r, at + 2)};
        p.types[i] = rd8(r, 28 + n * each + i);
    }
    *out = std::move(p);
    return EMF_OK;
}

int emf_get_gradient(const EmfRecord& r, EmfGradientRecord* out) {
    if (!valid(r) || r.type != EMF_GRADIENTFILL) return type_error();
    int st = need(r, 36, "gradient fill");
    if (st != EMF_OK) return st;
    EmfGradientRecord g;
    g.bounds = rdrect(r, 8);
    const std::uint64_t vertices = rd32(r, 24), parts = rd32(r, 28);
    g.mode = rd32(r, 32);
    if (g.mode > 2) return field_error("gradient mode %u", g.mode);
    const std::uint64_t per = g.mode == 2 ? 3 : 2;
    st = need(r, 36 + 16 * vertices + parts * per * 4, "gradient vertices");
    if (st != EMF_OK) return st;
    g.vertices.resize(vertices);
    for (std::uint64_t i = 0; i < vertices; ++i) {
        const std::uint64_t at = 36 + 16 * i;
        EmfGradientVertex& v = g.vertices[i];
        v.x = rdi32(r, at);
        v.y = rdi32(r, at + 4);
        v.red = rd16(r, at + 8);
        v.green = rd16(r, at + 10);
        v.blue = rd16(r, at + 12);
        v.alpha = rd16(r, at + 14);
    }
    g.indices.resize(parts * per);
    for (std::uint64_t i = 0; i < parts * per; ++i) {
        g.indices[i] = rd32(r, 36 + 16 * vertices + 4 * i);
        if (g.indices[i] >= vertices)
            return field_error("gradient vertex index %u of %llu vertices", g.indices[i],
                               static_cast<unsigned long long>(vertices));
    }
    *out = std::move(g);
    return EMF_OK;
}

int emf_get_clip_region(const EmfRecord& r, EmfRegionRecord* out) {
    if (!valid(r) || r.type != EMF_EXTSELECTCLIPRGN) return type_error();
    int st = need(r, 16, "clip region");
    if (st != EMF_OK) return st;
    EmfRegionRecord g;
    std::uint32_t data = rd32(r, 8);
    g.mode = rd32(r, 12);
    g.bounds = EmfRect{0, 0, -1, -1};
    st = region(r, 16, data, &g.bounds, &g.boxes);
    if (st != EMF_OK) return st;
    *out = std::move(g);
    return EMF_OK;
}

int emf_get_comment(const EmfRecord& r, EmfCommentRecord* out) {
    if (!valid(r) || r.type != EMF_GDICOMMENT) return type_error();
    int st = need(r, 12, "comment");
    if (st != EMF_OK) return st;
    std::uint32_t n = rd32(r, 8);
    if (12ull + n > r.size)
        return field_error("comment of %u bytes runs past the record (%u bytes)", n, r.size);
    out->data = r.data + 12;
    out->size = n;
    out->identifier = n >= 4 ? rd32(r, 12) : 0;
    return EMF_OK;
}

int emf_get_eof(const EmfRecord& r, EmfEofRecord* out) {
    if (!valid(r) || r.type != EMF_EOF) return type_error();
    int st = need(r, 20, "end of file");
    if (st != EMF_OK) return st;
    EmfEofRecord e;
    e.palette_entries = rd32(r, 8);
    e.palette_offset = rd32(r, 12);
    e.size_last = rd32(r, r.size - 4);
    if (e.palette_entries) {
        st = range(r, 16, e.palette_offset, 4ull * e.palette_entries, "palette");
        if (st != EMF_OK) return st;
    }
    *out = e;
    return EMF_OK;
}

// ---- structural check of every record ------------------------------------------------

namespace {

int check_min(const EmfRecord& r, std::uint64_t size) {
    return need(r, size, emf_record_name(r.type));
}

// Records of a bitmap family that have no accessor: ranges only.
int check_ranges(const EmfRecord& r, std::uint64_t fixed, std::initializer_list<std::uint64_t> pairs) {
    int st = check_min(r, fixed);
    if (st != EMF_OK) return st;
    for (std::uint64_t at : pairs) {
        st = range(r, fixed, rd32(r, at), rd32(r, at + 4), "bitmap data");
        if (st != EMF_OK) return st;
    }
    return EMF_OK;
}

int check_structure(const EmfRecord& r) {
    switch (r.type) {
        case EMF_HEADER: {
            EmfHeader h;
            return emf_get_header(r, &h);
        }
        case EMF_POLYBEZIER:
        case EMF_POLYGON:
        case EMF_POLYLINE:
        case EMF_POLYBEZIERTO:
        case EMF_POLYLINETO:
        case EMF_POLYBEZIER16:
        case EMF_POLYGON16:
        case EMF_POLYLINE16:
        case EMF_POLYBEZIERTO16:
        case EMF_POLYLINETO16: {
            EmfPoly p;
            return emf_get_poly(r, &p);
        }
        case EMF_POLYPOLYLINE:
        case EMF_POLYPOLYGON:
        case EMF_POLYPOLYLINE16:
        case EMF_POLYPOLYGON16: {
            EmfPolyPoly p;
            return emf_get_poly_poly(r, &p);
        }
        case EMF_SETWINDOWEXTEX:
        case EMF_SETWINDOWORGEX:
        case EMF_SETVIEWPORTEXTEX:
        case EMF_SETVIEWPORTORGEX:
        case EMF_SETBRUSHORGEX:
        case EMF_MOVETOEX:
        case EMF_LINETO:
        case EMF_OFFSETCLIPRGN:
            return check_min(r, 16);
        case EMF_EOF: {
            EmfEofRecord e;
            return emf_get_eof(r, &e);
        }
        case EMF_SETPIXELV:
            return check_min(r, 20);
        case EMF_SETMAPPERFLAGS:
        case EMF_SETMAPMODE:
        case EMF_SETBKMODE:
        case EMF_SETPOLYFILLMODE:
        case EMF_SETROP2:
        case EMF_SETSTRETCHBLTMODE:
        case EMF_SETTEXTALIGN:
        case EMF_SETTEXTCOLOR:
        case EMF_SETBKCOLOR:
        case EMF_RESTOREDC:
        case EMF_SELECTOBJECT:
        case EMF_DELETEOBJECT:
        case EMF_SELECTPALETTE:
        case EMF_SETARCDIRECTION:
        case EMF_SETMITERLIMIT:
        case EMF_SELECTCLIPPATH:
        case EMF_SETICMMODE:
        case EMF_SETLAYOUT:
        case EMF_SETCOLORSPACE:
        case EMF_DELETECOLORSPACE:
            return check_min(r, 12);
        case EMF_SETCOLORADJUSTMENT:
            return check_min(r, 32);
        case EMF_EXCLUDECLIPRECT:
        case EMF_INTERSECTCLIPRECT:
        case EMF_FILLPATH:
        case EMF_STROKEPATH:
        case EMF_STROKEANDFILLPATH:
        case EMF_SCALEVIEWPORTEXTEX:
        case EMF_SCALEWINDOWEXTEX:
            return check_min(r, 24);
        case EMF_SETWORLDTRANSFORM:
            return check_min(r, 32);
        case EMF_MODIFYWORLDTRANSFORM:
            return check_min(r, 36);
        case EMF_CREATEPEN:
        case EMF_EXTCREATEPEN: {
            EmfPenRecord p;
            return emf_get_pen(r, &p);
        }
        case EMF_CREATEBRUSHINDIRECT:
        case EMF_CREATEMONOBRUSH:
        case EMF_CREATEDIBPATTERNBRUSHPT: {
            EmfBrushRecord b;
            return emf_get_brush(r, &b);
        }
        case EMF_ANGLEARC:
            return check_min(r, 28);
        case EMF_ELLIPSE:
        case EMF_RECTANGLE:
        case EMF_ROUNDRECT:
        case EMF_ARC:
        case EMF_CHORD:
        case EMF_PIE:
        case EMF_ARCTO: {
            EmfBoxRecord b;
            return emf_get_box(r, &b);
        }
        case EMF_CREATEPALETTE: {
            int st = check_min(r, 16);
            if (st != EMF_OK) return st;
            std::uint64_t n = rd16(r, 14);
            return need(r, 16 + 4 * n, "palette entries");
        }
        case EMF_SETPALETTEENTRIES: {
            int st = check_min(r, 20);
            if (st != EMF_OK) return st;
            return need(r, 20 + 4ull * rd32(r, 16), "palette entries");
        }
        case EMF_RESIZEPALETTE:
            return check_min(r, 16);
        case EMF_EXTFLOODFILL:
            return check_min(r, 24);
        case EMF_POLYDRAW:
        case EMF_POLYDRAW16: {
            int st = check_min(r, 28);
            if (st != EMF_OK) return st;
            std::uint64_t n = rd32(r, 24);
            return need(r, 28 + n * (r.type == EMF_POLYDRAW ? 9 : 5), "points and their kinds");
        }
        case EMF_GDICOMMENT: {
            EmfCommentRecord c;
            return emf_get_comment(r, &c);
        }
        case EMF_FILLRGN:
        case EMF_FRAMERGN:
        case EMF_INVERTRGN:
        case EMF_PAINTRGN: {
            std::uint64_t fixed = r.type == EMF_FILLRGN ? 32 : r.type == EMF_FRAMERGN ? 40 : 28;
            int st = check_min(r, fixed);
            if (st != EMF_OK) return st;
            return region(r, fixed, rd32(r, 24), nullptr, nullptr);
        }
        case EMF_EXTSELECTCLIPRGN: {
            EmfRegionRecord g;
            return emf_get_clip_region(r, &g);
        }
        case EMF_BITBLT:
        case EMF_STRETCHBLT:
        case EMF_STRETCHDIBITS:
        case EMF_ALPHABLEND:
        case EMF_TRANSPARENTBLT: {
            EmfBltRecord b;
            return emf_get_blt(r, &b);
        }
        case EMF_MASKBLT: {
            int st = check_ranges(r, 128, {84, 92, 112, 120});
            if (st != EMF_OK) return st;
            EmfBltRecord b;
            return emf_get_blt(r, &b);
        }
        case EMF_PLGBLT: {
            EmfPlgBltRecord b;
            return emf_get_plg_blt(r, &b);
        }
        case EMF_SETDIBITSTODEVICE:
            return check_ranges(r, 76, {48, 56});
        case EMF_EXTCREATEFONTINDIRECTW: {
            EmfFontRecord f;
            return emf_get_font(r, &f);
        }
        case EMF_EXTTEXTOUTA:
        case EMF_EXTTEXTOUTW: {
            EmfTextRecord t;
            return emf_get_text(r, &t);
        }
        case EMF_POLYTEXTOUTA:
        case EMF_POLYTEXTOUTW: {
            int st = check_min(r, 40);
            if (st != EMF_OK) return st;
            std::uint64_t n = rd32(r, 36);
            st = need(r, 40 + 40 * n, "text runs");
            if (st != EMF_OK) return st;
            for (std::uint64_t i = 0; i < n; ++i) {
                EmfTextRecord t;
                st = emr_text(r, 40 + 40 * i, r.type == EMF_POLYTEXTOUTW, &t);
                if (st != EMF_OK) return st;
            }
            return EMF_OK;
        }
        case EMF_SMALLTEXTOUT: {
            EmfTextRecord t;
            return emf_get_small_text(r, &t);
        }
        case EMF_GRADIENTFILL: {
            int st = check_min(r, 36);
            if (st != EMF_OK) return st;
            std::uint64_t vertices = rd32(r, 24), parts = rd32(r, 28), mode = rd32(r, 32);
            return need(r, 36 + 16 * vertices + parts * (mode == 2 ? 12 : 8), "gradient vertices");
        }
        default:
            return EMF_OK;  // other records: framing only
    }
}

// Object indices of creation, selection and deletion records against the
// header's handle count.
int check_handles(const EmfRecord& r, std::uint32_t handles) {
    std::uint32_t ih;
    switch (r.type) {
        case EMF_CREATEPEN:
        case EMF_EXTCREATEPEN:
        case EMF_CREATEBRUSHINDIRECT:
        case EMF_CREATEMONOBRUSH:
        case EMF_CREATEDIBPATTERNBRUSHPT:
        case EMF_EXTCREATEFONTINDIRECTW:
        case EMF_CREATEPALETTE:
            ih = rd32(r, 8);
            if (ih == 0 || ih >= handles)
                return field_error("object index %u outside the handle table of %u", ih, handles);
            return EMF_OK;
        case EMF_SELECTOBJECT:
        case EMF_DELETEOBJECT:
            ih = rd32(r, 8);
            if (ih & EMF_STOCK) return EMF_OK;
            if (ih == 0 || ih >= handles)
                return field_error("object index %u outside the handle table of %u", ih, handles);
            return EMF_OK;
        default:
            return EMF_OK;
    }
}

void set_error(EmfReader* rd, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void set_error(EmfReader* rd, int status, const char* format, ...) {
    char text[400];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    rd->status = status;
    rd->message = text;
    rd->damaged_size = 0;
    rd->damaged_type = 0;
}

int open_checked(EmfReader* rd) {
    rd->pos = 0;
    rd->next_index = 0;
    rd->done = false;
    rd->status = EMF_OK;
    rd->message.clear();
    rd->damaged_size = 0;
    rd->damaged_type = 0;
    rd->header = EmfHeader{};
    if (rd->size < 8) {
        set_error(rd, EMF_ERR_HEADER, "not an EMF file: %llu bytes",
                  static_cast<unsigned long long>(rd->size));
        return rd->status;
    }
    EmfRecord h;
    h.data = rd->data;
    h.type = rd32(EmfRecord{0, 8, 0, 0, rd->data}, 0);
    h.size = rd32(EmfRecord{0, 8, 0, 0, rd->data}, 4);
    if (h.type != EMF_HEADER) {
        set_error(rd, EMF_ERR_HEADER, "not an EMF file: first record has type %u", h.type);
        return rd->status;
    }
    if (h.size < kEmfHeaderBaseSize || h.size % 4 || h.size > rd->size) {
        set_error(rd, EMF_ERR_HEADER, "header record size %u is not usable (file of %llu bytes)", h.size,
                  static_cast<unsigned long long>(rd->size));
        return rd->status;
    }
    g_why[0] = '\0';
    int st = emf_get_header(h, &rd->header);
    if (st != EMF_OK) {
        set_error(rd, EMF_ERR_HEADER, "header record: %s", g_why);
        return rd->status;
    }
    if (rd->header.bytes < h.size || rd->header.bytes % 4) {
        set_error(rd, EMF_ERR_HEADER, "header gives the file size as %u bytes", rd->header.bytes);
        return rd->status;
    }
    if (rd->header.bytes > rd->size) {
        set_error(rd, EMF_ERR_TRUNCATED, "file holds %llu bytes, its header says %u",
                  static_cast<unsigned long long>(rd->size), rd->header.bytes);
        return rd->status;
    }
    rd->size = rd->header.bytes;
    return EMF_OK;
}

}  // namespace

int emf_check_record(const EmfRecord& r, std::string* why) {
    if (!valid(r)) {
        if (why) *why = "record size below 8 or not a multiple of 4";
        return EMF_ERR_RECORD_SIZE;
    }
    g_why[0] = '\0';
    int st = check_structure(r);
    if (st != EMF_OK && why) *why = g_why;
    return st;
}

// ---- the walk ------------------------------------------------------------------------

int emf_reader_open_memory(EmfReader* rd, const void* data, std::uint64_t size) {
    if (!rd) return EMF_ERR_ARG;
    rd->owned.clear();
    rd->data = static_cast<const std::uint8_t*>(data);
    rd->size = data ? size : 0;
    return open_checked(rd);
}

int emf_reader_open_file(EmfReader* rd, const char* path) {
    if (!rd) return EMF_ERR_ARG;
    rd->owned.clear();
    rd->data = nullptr;
    rd->size = 0;
    rd->done = true;
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        set_error(rd, EMF_ERR_IO, "cannot open \"%s\"", path ? path : "");
        return rd->status;
    }
    bool ok = true;
    try {
        std::uint8_t block[65536];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
            if (rd->owned.size() + n > 0xFFFFFFFFull) {  // beyond any EMF's byte count
                ok = false;
                break;
            }
            rd->owned.insert(rd->owned.end(), block, block + n);
        }
        if (std::ferror(f)) ok = false;
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        set_error(rd, EMF_ERR_MEMORY, "no memory for \"%s\"", path);
        return rd->status;
    }
    std::fclose(f);
    if (!ok) {
        set_error(rd, EMF_ERR_IO, "cannot read \"%s\"", path);
        return rd->status;
    }
    rd->data = rd->owned.data();
    rd->size = rd->owned.size();
    return open_checked(rd);
}

int emf_reader_next(EmfReader* rd, EmfRecord* out) {
    if (!rd || !out) return EMF_ERR_ARG;
    if (rd->status != EMF_OK) return rd->status;
    if (rd->done || !rd->data) return 0;
    std::uint64_t at = rd->pos;
    std::uint64_t index = rd->next_index;
    if (at + 8 > rd->size) {
        if (at == rd->size)
            set_error(rd, EMF_ERR_NO_EOF, "records end at byte %llu without an end-of-file record",
                      static_cast<unsigned long long>(at));
        else
            set_error(rd, EMF_ERR_TRUNCATED, "record %llu at offset %llu: data ends inside its type and size",
                      static_cast<unsigned long long>(index), static_cast<unsigned long long>(at));
        return rd->status;
    }
    EmfRecord r;
    r.data = rd->data + at;
    r.type = rd32(EmfRecord{0, 8, 0, 0, r.data}, 0);
    r.size = rd32(EmfRecord{0, 8, 0, 0, r.data}, 4);
    r.offset = at;
    r.index = index;
    if (r.size < 8 || r.size % 4) {
        set_error(rd, EMF_ERR_RECORD_SIZE, "record %llu (%s) at offset %llu: size %u is %s",
                  static_cast<unsigned long long>(index), emf_record_name(r.type),
                  static_cast<unsigned long long>(at), r.size,
                  r.size < 8 ? "below 8" : "not a multiple of 4");
        return rd->status;
    }
    if (at + r.size > rd->size) {
        set_error(rd, EMF_ERR_TRUNCATED, "record %llu (%s) at offset %llu: %u bytes run past the end (%llu)",
                  static_cast<unsigned long long>(index), emf_record_name(r.type),
                  static_cast<unsigned long long>(at), r.size, static_cast<unsigned long long>(rd->size));
        return rd->status;
    }
    if (r.type == EMF_HEADER && index != 0) {
        set_error(rd, EMF_ERR_FIELD, "record %llu at offset %llu: a second header record",
                  static_cast<unsigned long long>(index), static_cast<unsigned long long>(at));
        return rd->status;
    }
    if (index != 0) {
        g_why[0] = '\0';
        int st = check_structure(r);
        if (st == EMF_OK) st = check_handles(r, rd->header.handles);
        if (st != EMF_OK) {
            set_error(rd, st, "record %llu (%s) at offset %llu: %s", static_cast<unsigned long long>(index),
                      emf_record_name(r.type), static_cast<unsigned long long>(at), g_why);
            if (r.type != EMF_EOF) {
                rd->damaged_size = r.size;
                rd->damaged_type = r.type;
            }
            return rd->status;
        }
    }
    rd->pos = at + r.size;
    rd->next_index = index + 1;
    if (r.type == EMF_EOF) rd->done = true;
    *out = r;
    return 1;
}

std::int64_t emf_reader_walk(EmfReader* rd) {
    EmfRecord r;
    std::int64_t n = 0;
    int st;
    while ((st = emf_reader_next(rd, &r)) == 1) ++n;
    return st < 0 ? st : n;
}

int emf_reader_pass_over(EmfReader* rd) {
    if (!rd || rd->status == EMF_OK || rd->damaged_size == 0 || !rd->data) return 0;
    if (rd->damaged_size > rd->size - rd->pos) return 0;
    rd->pos += rd->damaged_size;
    rd->next_index += 1;
    rd->status = EMF_OK;
    rd->message.clear();
    rd->damaged_size = 0;
    rd->damaged_type = 0;
    return 1;
}

void emf_reader_close(EmfReader* rd) {
    if (!rd) return;
    rd->owned.clear();
    rd->owned.shrink_to_fit();
    rd->data = nullptr;
    rd->size = 0;
    rd->pos = 0;
    rd->done = true;
}
