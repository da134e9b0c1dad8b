// Our reader of Enhanced Metafiles. A reader walks the records of a file or a
// memory buffer; every record it hands out has been checked: its size is a
// multiple of 4, at least 8 and inside the data, and the counts, offsets and
// sizes inside the records this reader knows fit the record. A damaged file
// stops the walk with a negative status (emf_format.h) and a message naming
// the record; nothing is read past a record's end.
//
// Typed accessors decode one record into plain values. They check again, so
// they are also safe on records that did not come from a reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emf/emf_format.h"

// One record: its bytes stay owned by the reader (or the caller's buffer).
struct EmfRecord {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint64_t offset = 0;            // from the start of the file
    std::uint64_t index = 0;             // 0 for the header
    const std::uint8_t* data = nullptr;  // the whole record, size bytes
};

struct EmfHeader {
    EmfRect bounds{};  // device units
    EmfRect frame{};   // 0.01 mm
    std::uint32_t signature = 0, version = 0, bytes = 0, records = 0;
    std::uint16_t handles = 0;
    std::uint32_t palette_entries = 0;
    EmfSize device_pixels{};
    EmfSize device_millimetres{};
    bool has_extension1 = false;  // pixel format and OpenGL fields present
    std::uint32_t pixel_format_size = 0, pixel_format_offset = 0, opengl = 0;
    bool has_extension2 = false;  // micrometre size present
    EmfSize device_micrometres{};
    std::u16string description;
};

struct EmfReader {
    std::vector<std::uint8_t> owned;  // the file's bytes when the reader loaded it
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;  // bytes the walk may use (the header's byte count)
    std::uint64_t pos = 0;
    std::uint64_t next_index = 0;
    bool done = false;
    EmfHeader header;
    int status = EMF_OK;
    std::string message;
    // After a negative status: the damaged record's bytes when its type and
    // size are sound and only its contents are not (0 otherwise), so that
    // emf_reader_pass_over can step past it.
    std::uint32_t damaged_size = 0;
    std::uint32_t damaged_type = 0;
};

// Opens a file or a caller's buffer (which must outlive the reader) and checks
// the header record. Answers EMF_OK or a negative status with reader->message.
int emf_reader_open_file(EmfReader* reader, const char* path);
int emf_reader_open_memory(EmfReader* reader, const void* data, std::uint64_t size);
// The next record (the header first): 1 with *record filled, 0 after the
// end-of-file record, or a negative status (the same again on later calls).
int emf_reader_next(EmfReader* reader, EmfRecord* record);
void emf_reader_close(EmfReader* reader);
// After a record whose contents failed the checks but whose type and size
// are sound (damaged_size not 0): steps past it, clears the status and
// answers 1, so that the next call reads the record after it; 0 (nothing
// changed) for any other status.
int emf_reader_pass_over(EmfReader* reader);
// Walks every record to the end; answers the record count or a negative status.
std::int64_t emf_reader_walk(EmfReader* reader);
// The name of a record type ("EMR_POLYLINE16"), or "EMR_UNKNOWN".
const char* emf_record_name(std::uint32_t type);

// ---- typed accessors: EMF_OK, EMF_ERR_TYPE or EMF_ERR_FIELD ----

int emf_get_header(const EmfRecord& rec, EmfHeader* out);

// POLYBEZIER, POLYGON, POLYLINE, POLYBEZIERTO, POLYLINETO and their 16-bit twins.
struct EmfPoly {
    EmfRect bounds{};
    std::vector<EmfPoint> points;
};
int emf_get_poly(const EmfRecord& rec, EmfPoly* out);

// POLYDRAW and POLYDRAW16: points and one point type a point (EMF_PT_*:
// bits 1 and 2 move, line or Bezier; bit 0 closes the figure).
struct EmfPolyDraw {
    EmfRect bounds{};
    std::vector<EmfPoint> points;
    std::vector<std::uint8_t> types;
};
int emf_get_poly_draw(const EmfRecord& rec, EmfPolyDraw* out);

// POLYPOLYLINE, POLYPOLYGON and their 16-bit twins.
struct EmfPolyPoly {
    EmfRect bounds{};
    std::vector<std::uint32_t> counts;
    std::vector<EmfPoint> points;
};
int emf_get_poly_poly(const EmfRecord& rec, EmfPolyPoly* out);

// RECTANGLE, ELLIPSE (box), ROUNDRECT (box, corner), ARC, CHORD, PIE, ARCTO
// (box, start, end).
struct EmfBoxRecord {
    EmfRect box{};
    EmfSize corner{};
    EmfPoint start{}, end{};
};
int emf_get_box(const EmfRecord& rec, EmfBoxRecord* out);

// Records of one point or size: MOVETOEX, LINETO, SETWINDOWORGEX,
// SETWINDOWEXTEX, SETVIEWPORTORGEX, SETVIEWPORTEXTEX, SETBRUSHORGEX and
// OFFSETCLIPRGN (the offset, logical).
int emf_get_point(const EmfRecord& rec, EmfPoint* out);
// ANGLEARC: centre, radius and the two angles in degrees.
struct EmfAngleArc {
    EmfPoint center{};
    std::uint32_t radius = 0;
    float start = 0, sweep = 0;
};
int emf_get_angle_arc(const EmfRecord& rec, EmfAngleArc* out);
// SCALEVIEWPORTEXTEX and SCALEWINDOWEXTEX: extent x num / denom (a
// denominator may be 0: the caller decides).
struct EmfScaleExtent {
    std::int32_t x_num = 1, x_denom = 1, y_num = 1, y_denom = 1;
};
int emf_get_scale_extent(const EmfRecord& rec, EmfScaleExtent* out);
// CREATEPALETTE: the object index and the entries (red in the low byte,
// the flags byte in the high byte).
struct EmfPaletteRecord {
    std::uint32_t index = 0;
    std::uint16_t version = 0;
    std::vector<std::uint32_t> entries;
};
int emf_get_palette(const EmfRecord& rec, EmfPaletteRecord* out);
// FILLRGN (brush), FRAMERGN (brush, frame width and height) and PAINTRGN:
// the region's boxes in device units.
struct EmfRegionPaint {
    EmfRect bounds{};
    std::uint32_t brush = 0;
    std::int32_t width = 0, height = 0;
    EmfRect region_bounds{};
    std::vector<EmfRect> boxes;
};
int emf_get_region_paint(const EmfRecord& rec, EmfRegionPaint* out);

// Records of one 32-bit value: the modes, colours, SELECTOBJECT, DELETEOBJECT,
// RESTOREDC (a signed level), SELECTCLIPPATH, SETMITERLIMIT, SETICMMODE,
// SETLAYOUT, SETMAPPERFLAGS.
int emf_get_value(const EmfRecord& rec, std::uint32_t* out);
// Records of one box: INTERSECTCLIPRECT, EXCLUDECLIPRECT (logical clip) and
// FILLPATH, STROKEPATH, STROKEANDFILLPATH (device bounds).
int emf_get_rect(const EmfRecord& rec, EmfRect* out);
// SETWORLDTRANSFORM (mode 0) and MODIFYWORLDTRANSFORM.
int emf_get_xform(const EmfRecord& rec, EmfXform* out, std::uint32_t* mode);

// A bitmap inside a record, checked: its info and bits lie inside the record
// after the fixed fields, the colour table fits the info, and uncompressed
// bits hold every row.
struct EmfDibRef {
    bool present = false;
    std::uint32_t header_size = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t planes = 0, bit_count = 0;
    std::uint32_t compression = 0, size_image = 0;
    std::int32_t x_pels_per_metre = 0, y_pels_per_metre = 0;
    std::uint32_t colors_used = 0;
    // Colour entries (or the three masks) after the header. A table may hold
    // fewer entries than the depth allows: pixel values must be checked
    // against this count.
    std::uint32_t color_count = 0;
    const std::uint8_t* colors = nullptr;
    std::uint64_t stride = 0;  // bytes per row of an uncompressed bitmap
    const std::uint8_t* bits = nullptr;
    std::uint32_t bits_size = 0;
};

// CREATEPEN and EXTCREATEPEN.
struct EmfPenRecord {
    std::uint32_t index = 0;
    std::uint32_t style = 0;
    std::uint32_t width = 0;
    std::uint32_t brush_style = 0;
    std::uint32_t color = 0;
    std::uint32_t hatch = 0;
    std::vector<std::uint32_t> style_entries;
    EmfDibRef dib;
};
int emf_get_pen(const EmfRecord& rec, EmfPenRecord* out);

// CREATEBRUSHINDIRECT, CREATEMONOBRUSH and CREATEDIBPATTERNBRUSHPT.
struct EmfBrushRecord {
    std::uint32_t index = 0;
    std::uint32_t style = 0;
    std::uint32_t color = 0;
    std::uint32_t hatch = 0;
    std::uint32_t usage = 0;
    EmfDibRef dib;
};
int emf_get_brush(const EmfRecord& rec, EmfBrushRecord* out);

// EXTCREATEFONTINDIRECTW.
struct EmfFontRecord {
    std::uint32_t index = 0;
    EmfLogFont font{};
    std::u16string full_name;  // when the record holds one
    std::u16string style;
};
int emf_get_font(const EmfRecord& rec, EmfFontRecord* out);

// EXTTEXTOUTW and EXTTEXTOUTA (text widened unit by unit).
struct EmfTextRecord {
    EmfRect bounds{};
    std::uint32_t graphics_mode = 0;
    float ex_scale = 0, ey_scale = 0;
    EmfPoint reference{};
    std::uint32_t options = 0;
    EmfRect rect{};
    std::u16string text;
    std::vector<std::int32_t> dx;  // one per character, or two with EMF_ETO_PDY; may be empty
};
int emf_get_text(const EmfRecord& rec, EmfTextRecord* out);

// SMALLTEXTOUT as a text record without advances: the clip rectangle follows
// the fixed fields unless EMF_ETO_NO_RECT is set, then the characters, 8-bit
// (widened as unsigned bytes) with EMF_ETO_SMALL_CHARS, else 16-bit. The
// bounds are not in the record ({0, 0, -1, -1}).
int emf_get_small_text(const EmfRecord& rec, EmfTextRecord* out);

// BITBLT, STRETCHBLT, MASKBLT, ALPHABLEND, TRANSPARENTBLT, STRETCHDIBITS
// and SETDIBITSTODEVICE. `value` holds the raster operation, the blend
// function or the transparent colour (0 for SETDIBITSTODEVICE); the source
// size of BITBLT and MASKBLT is the destination size, SETDIBITSTODEVICE's
// destination size the source size. MASKBLT's mask bitmap is not decoded.
struct EmfBltRecord {
    EmfRect bounds{};
    std::int32_t x_dest = 0, y_dest = 0, cx_dest = 0, cy_dest = 0;
    std::int32_t x_src = 0, y_src = 0, cx_src = 0, cy_src = 0;
    std::uint32_t value = 0;
    EmfXform xform_src{1, 0, 0, 1, 0, 0};
    std::uint32_t bk_color = 0;
    std::uint32_t usage = 0;
    EmfDibRef dib;
};
int emf_get_blt(const EmfRecord& rec, EmfBltRecord* out);

// PLGBLT: the source box mapped onto the parallelogram of points[0] (the
// box's top left), points[1] (its top right) and points[2] (its bottom left),
// with an optional monochrome mask placed at (x_mask, y_mask) of the source.
struct EmfPlgBltRecord {
    EmfRect bounds{};
    EmfPoint points[3]{};
    std::int32_t x_src = 0, y_src = 0, cx_src = 0, cy_src = 0;
    EmfXform xform_src{1, 0, 0, 1, 0, 0};
    std::uint32_t bk_color = 0;
    std::uint32_t usage = 0;
    EmfDibRef dib;
    std::int32_t x_mask = 0, y_mask = 0;
    std::uint32_t mask_usage = 0;
    EmfDibRef mask;
};
int emf_get_plg_blt(const EmfRecord& rec, EmfPlgBltRecord* out);

// GRADIENTFILL: vertices (16-bit colour components) and, by mode (0
// horizontal rectangles, 1 vertical, 2 triangles), two or three vertex
// indices a part; every index is checked against the vertex count.
struct EmfGradientRecord {
    EmfRect bounds{};
    std::uint32_t mode = 0;
    std::vector<EmfGradientVertex> vertices;
    std::vector<std::uint32_t> indices;  // 2 or 3 a part
};
int emf_get_gradient(const EmfRecord& rec, EmfGradientRecord* out);

// EXTSELECTCLIPRGN (no boxes: the default clip, for EMF_RGN_COPY).
struct EmfRegionRecord {
    std::uint32_t mode = 0;
    EmfRect bounds{};
    std::vector<EmfRect> boxes;
};
int emf_get_clip_region(const EmfRecord& rec, EmfRegionRecord* out);

// GDICOMMENT: the payload and, when it holds 4 bytes or more, its identifier.
struct EmfCommentRecord {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t identifier = 0;
};
int emf_get_comment(const EmfRecord& rec, EmfCommentRecord* out);

// EOF: the palette it may carry.
struct EmfEofRecord {
    std::uint32_t palette_entries = 0;
    std::uint32_t palette_offset = 0;
    std::uint32_t size_last = 0;
};
int emf_get_eof(const EmfRecord& rec, EmfEofRecord* out);

// Checks a record's inner layout as the walk does (EMF_OK for unknown types).
int emf_check_record(const EmfRecord& rec, std::string* why);
