// Writer of Enhanced Metafiles: records are built in a growing byte buffer,
// one little-endian field at a time, and the header is completed at the end.
#include "platform/emf/emf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// Builds an Enhanced Metafile as a byte vector while following just enough drawing state to know
// where the picture falls. A typical call checks its arguments, makes room with reserve, appends
// one record through record, and then updates the tracked state. Drawing calls also map their
// points to device units, cut the resulting box by the clip and meta region, and merge it into the
// picture's bounds, or into a path's box while a path is open. Creation writes a header with
// placeholder totals, finishing appends the end record and patches them, and from then on new
// records are refused.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
// Caps the dash entries of emf_ext_create_pen, so its largest record is 52 + 4 * 16 = 116 bytes.
constexpr std::uint32_t kMaxUserStyles = 16;

// kFree marks a slot that new_object may hand out again and that the select and delete calls
// reject, so a slot's kind doubles as its in-use flag.
enum ObjectKind : std::uint8_t { kFree = 0, kPen = 1, kBrush = 2, kFont = 3, kPalette = 4 };

// One entry of the handle table. The measures here are copied into DcState when the object is
// selected, so deleting the object or reusing its slot later does not disturb the tracked state.
struct ObjectSlot {
    ObjectKind kind = kFree;
    std::int32_t pen_width = 0;    // logical width of a pen
    std::int32_t font_height = 0;  // logical height of a font
    bool null_pen = false;
};

// The part of the drawing state the writer follows: the mapping (for the
// bounds), the selected pen's width and the selected font's height.
struct DcState {
    // With these defaults one logical unit is one device pixel and both origins coincide, so
    // coordinates drawn before a mapping call reach the bounds unchanged.
    std::uint32_t map_mode = EMF_MM_TEXT;
    EmfPoint window_org{0, 0};
    EmfSize window_ext{1, 1};
    EmfPoint viewport_org{0, 0};
    EmfSize viewport_ext{1, 1};
    EmfXform world{1, 0, 0, 1, 0, 0};
    // In logical units. It is scaled to pixels when something is stroked, so a mapping change
    // after the pen was selected still counts.
    std::int32_t pen_width = 1;
    bool null_pen = false;
    std::int32_t font_height = 12;
    // Kept in logical units and mapped at each use. It is the implied first point of lines and of
    // the "to" forms, and it is saved and restored with the rest of the state.
    EmfPoint current{0, 0};
    // The clip's box and the meta region's box in device units (inclusive),
    // when there is one: what is drawn outside them is not in the picture.
    bool clipped = false, meta = false;
    // The same fields as Box, converted by box_of and area_of. An area is consulted when its flag
    // (`clipped` or `meta`) is set. With the flag set and the area empty, nothing drawn reaches
    // the bounds.
    struct Area {
        bool empty = true;
        double left = 0, top = 0, right = 0, bottom = 0;
    } clip, meta_box;
};

// A bounding box in device units with inclusive edges. While `empty` is true the four coordinates
// mean nothing, so each operation has to test the flag before it trusts them.
struct Box {
    bool empty = true;
    double left = 0, top = 0, right = 0, bottom = 0;
    // The first point sets both edges of each axis; otherwise the initial zeros would pull the
    // origin into the box. Adding (50, 60) and then (40, 70) gives 40..50 by 60..70.
    void add(double x, double y) {
        if (empty) {
            left = right = x;
            top = bottom = y;
            empty = false;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    // An empty box must be skipped here, because its zero coordinates would otherwise be added as
    // the point (0, 0).
    void add(const Box& other) {
        if (other.empty) return;
        add(other.left, other.top);
        add(other.right, other.bottom);
    }
    // Moves all four edges outwards, as half a pen's width does around an outline. An empty box
    // stays empty, since a pen without a figure marks nothing.
    void grow(double by) {
        if (empty) return;
        left -= by;
        top -= by;
        right += by;
        bottom += by;
    }
    // The part inside `other`.
    void cut(const Box& other) {
        // Edges are inclusive, so boxes that merely touch still share something: 0..10 cut by
        // 10..20 leaves 10..10, while 0..10 cut by 11..20 leaves nothing.
        if (empty) return;
        left = std::max(left, other.left);
        top = std::max(top, other.top);
        right = std::min(right, other.right);
        bottom = std::min(bottom, other.bottom);
        // If `other` is empty, its meaningless zeros have already been mixed into the edges above.
        // Resetting the whole box discards them together with the inverted edges of boxes that do
        // not meet.
        if (other.empty || left > right || top > bottom) *this = Box{};
    }
};

Box box_of(const DcState::Area& a) {
    Box b;
    b.empty = a.empty, b.left = a.left, b.top = a.top, b.right = a.right, b.bottom = a.bottom;
    return b;
}

// The inverse of box_of. The initialisation is by position, so it depends on the order in which
// Area declares its members.
DcState::Area area_of(const Box& b) {
    return DcState::Area{b.empty, b.left, b.top, b.right, b.bottom};
}

// The range tests are needed because converting an out-of-range double to an integer is undefined
// in C++. A NaN is the one value unequal to itself and becomes 0. In-range values are cut towards
// zero, 7.9 to 7 and -7.9 to -7, so callers that must not lose coverage apply floor or ceil first.
std::int32_t clamp32(double v) {
    if (!(v == v)) return 0;
    if (v < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Rounds outwards so that the integer rectangle covers the whole box: 10.4..20.2 becomes 10..21.
// An empty box becomes a rectangle whose right and bottom lie one below its left and top, the same
// form the header's placeholders use.
EmfRect to_rect(const Box& b) {
    if (b.empty) return EmfRect{0, 0, -1, -1};
    return EmfRect{clamp32(std::floor(b.left)), clamp32(std::floor(b.top)), clamp32(std::ceil(b.right)),
                   clamp32(std::ceil(b.bottom))};
}

}  // namespace

// The state behind the public handle. Between records the size of `buf` is a multiple of 4, as
// end_record pads each one, and `records` counts the completed records, the header included. Once
// `finished` is set it is not cleared again.
struct EmfWriter {
    std::vector<std::uint8_t> buf;
    std::uint32_t records = 0;
    // A slot's position is the object index written to the file. The table does not shrink: a
    // deleted object leaves a free slot behind, so the other indices stay valid.
    std::vector<ObjectSlot> objects{ObjectSlot{}};  // index 0 is reserved
    // One more than the highest index handed out so far, slot 0 included. Deleting objects does
    // not lower it, because a reader needs a table large enough for the fullest moment of the
    // file.
    std::uint32_t handles_used = 1;
    DcState dc;
    // A stack of complete DcState copies, the newest last. Its size is the current save depth,
    // against which emf_restore_dc resolves its levels.
    std::vector<DcState> saved;
    EmfSize device_px{1024, 768};
    EmfSize device_mm{320, 240};
    bool has_frame = false;
    EmfRect frame{0, 0, -1, -1};
    std::u16string description;
    // Kept as unrounded device coordinates and rounded outwards when it is read, so rounding
    // errors do not pile up from one shape to the next.
    Box bounds;
    bool in_path = false;     // between BeginPath and EndPath
    bool path_ready = false;  // a closed path waits for a stroke, fill or clip
    // Device box of the figures added since BeginPath, without pen width, because the pen that
    // counts is the one selected when the path is stroked.
    Box path_box;
    double path_pen = 0;
    bool finished = false;
};

// Stock objects carry the EMF_STOCK bit and need no slot in the handle table. What remains after
// removing the bit must be a number from 0 to 19, and 9 is refused as it names no stock object.
bool emf_is_stock_object(std::uint32_t index) {
    if (!(index & EMF_STOCK)) return false;
    std::uint32_t n = index & ~EMF_STOCK;
    return n <= 19 && n != 9;
}

// Returns string literals, so the caller must not free them. A code that is not listed gets the
// fallback text and not a null pointer.
const char* emf_status_text(int status) {
    switch (status) {
        case EMF_OK:
            return "no error";
        case EMF_ERR_ARG:
            return "argument out of range";
        case EMF_ERR_IO:
            return "file could not be read or written";
        case EMF_ERR_TRUNCATED:
            return "data ends inside a record";
        case EMF_ERR_RECORD_SIZE:
            return "record size below 8 or not a multiple of 4";
        case EMF_ERR_HEADER:
            return "header record missing or inconsistent";
        case EMF_ERR_FIELD:
            return "record field does not fit its record";
        case EMF_ERR_NO_EOF:
            return "records end without an end-of-file record";
        case EMF_ERR_TYPE:
            return "record is not of the type asked for";
        case EMF_ERR_HANDLE:
            return "object index not in the handle table";
        case EMF_ERR_LIMIT:
            return "size or count beyond the format's limits";
        case EMF_ERR_STATE:
            return "call does not fit the writer's state";
        case EMF_ERR_MEMORY:
            return "out of memory";
        default:
            return "unknown status";
    }
}

namespace {

// ---- field output ---------------------------------------------------------

void put_u8(EmfWriter* w, std::uint8_t v) {
    w->buf.push_back(v);
}
// Shifting, as opposed to copying memory, puts the low byte first whatever the host's byte order:
// 0x1234 is stored as 34 12.
void put_u16(EmfWriter* w, std::uint16_t v) {
    w->buf.push_back(static_cast<std::uint8_t>(v));
    w->buf.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(EmfWriter* w, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w->buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_i32(EmfWriter* w, std::int32_t v) {
    put_u32(w, static_cast<std::uint32_t>(v));
}
void put_i16(EmfWriter* w, std::int16_t v) {
    put_u16(w, static_cast<std::uint16_t>(v));
}
// Copies the float's bit pattern into an integer, which is the permitted way to reinterpret it,
// and then stores that in little-endian order. 1.0f has the bits 0x3F800000 and is written as 00
// 00 80 3F.
void put_f32(EmfWriter* w, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(w, bits);
}
void put_rect(EmfWriter* w, const EmfRect& r) {
    put_i32(w, r.left);
    put_i32(w, r.top);
    put_i32(w, r.right);
    put_i32(w, r.bottom);
}
void put_xform(EmfWriter* w, const EmfXform& x) {
    put_f32(w, x.m11);
    put_f32(w, x.m12);
    put_f32(w, x.m21);
    put_f32(w, x.m22);
    put_f32(w, x.dx);
    put_f32(w, x.dy);
}
void put_bytes(EmfWriter* w, const void* data, std::size_t n) {
    // Returns before `data` is looked at, so a null pointer is acceptable together with a length
    // of zero, as an empty comment passes it.
    if (n == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    w->buf.insert(w->buf.end(), p, p + n);
}
void pad4(EmfWriter* w) {
    while (w->buf.size() % 4) w->buf.push_back(0);
}
// Overwrites four bytes already in the buffer. It allocates nothing and so cannot fail for lack of
// memory, but `at + 3` must lie inside the buffer, as there is no check.
void patch_u32(EmfWriter* w, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w->buf[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void patch_u16(EmfWriter* w, std::size_t at, std::uint16_t v) {
    w->buf[at] = static_cast<std::uint8_t>(v);
    w->buf[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void patch_rect(EmfWriter* w, std::size_t at, const EmfRect& r) {
    patch_u32(w, at, static_cast<std::uint32_t>(r.left));
    patch_u32(w, at + 4, static_cast<std::uint32_t>(r.top));
    patch_u32(w, at + 8, static_cast<std::uint32_t>(r.right));
    patch_u32(w, at + 12, static_cast<std::uint32_t>(r.bottom));
}

// ---- records --------------------------------------------------------------

// Checks that a record of `size` bytes still fits the file and reserves it.
int reserve(EmfWriter* w, std::uint64_t size) {
    // The null test sits here so that short setters can hand their writer straight to a record
    // helper and still return EMF_ERR_ARG. The finished test below it keeps the completed bytes
    // from changing.
    if (!w) return EMF_ERR_ARG;
    if (w->finished) return EMF_ERR_STATE;
    // Testing `size` alone first keeps the sum in the second test from wrapping around in 64 bits,
    // and it bounds the value before it is narrowed to size_t below.
    if (size > kMaxFileSize || w->buf.size() + size + 20 > kMaxFileSize) return EMF_ERR_LIMIT;
    // Grown by at least half what it holds: room made for each record exactly moved the whole
    // file at every record (a copy of 40,000 filled shapes took a minute). Where memory is short
    // for that, the record's own room is still asked for.
    const std::size_t need = w->buf.size() + static_cast<std::size_t>(size);
    // Taken by the second call for the same record: a drawing function reserves its size up front,
    // and record then asks again and finds the room already there.
    if (need <= w->buf.capacity()) return EMF_OK;
    try {
        // With a capacity of 1000 bytes and 1100 needed, 1500 are requested. If 4000 are needed,
        // the request is 4000, since half as much again would not be enough.
        w->buf.reserve(std::max(need, std::min<std::size_t>(w->buf.capacity() + w->buf.capacity() / 2,
                                                            static_cast<std::size_t>(kMaxFileSize))));
    } catch (const std::bad_alloc&) {
        try {
            w->buf.reserve(need);
        } catch (const std::bad_alloc&) {
            return EMF_ERR_MEMORY;
        }
    }
    return EMF_OK;
}

// Writes the type and a zero in place of the size, which end_record fills in. The result is an
// offset and not a pointer, because the buffer may move as it grows.
std::size_t begin_record(EmfWriter* w, std::uint32_t type) {
    std::size_t start = w->buf.size();
    put_u32(w, type);
    put_u32(w, 0);
    return start;
}

int end_record(EmfWriter* w, std::size_t start) {
    // Padding comes before the size is computed, so the stored size includes the padding and the
    // next record starts on a multiple of 4.
    pad4(w);
    patch_u32(w, start + 4, static_cast<std::uint32_t>(w->buf.size() - start));
    ++w->records;
    return EMF_OK;
}

// Runs a record body with the buffer's growth guarded: a failure removes the
// partial record.
template <typename Body>
int record(EmfWriter* w, std::uint32_t type, std::uint64_t size, Body body) {
    // `size` is the complete record: 8 bytes of type and size, the fields and the padding. If it
    // is no less than what the body writes, the body appends into memory already reserved and
    // cannot run out halfway.
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    std::size_t start = w->buf.size();
    try {
        begin_record(w, type);
        body();
        return end_record(w, start);
    } catch (const std::bad_alloc&) {
        // Cuts back to where the record began. Earlier records stay intact, and the record count
        // needs no correction, because end_record raises it as its last step.
        w->buf.resize(start);
        return EMF_ERR_MEMORY;
    }
}

// The 12 bytes are the type, the size and one value. The null and finished checks come from
// reserve, so callers with nothing else to check can simply return this result.
int u32_record(EmfWriter* w, std::uint32_t type, std::uint32_t value) {
    return record(w, type, 12, [&] { put_u32(w, value); });
}
int pair_record(EmfWriter* w, std::uint32_t type, std::int32_t a, std::int32_t b) {
    return record(w, type, 16, [&] {
        put_i32(w, a);
        put_i32(w, b);
    });
}
int empty_record(EmfWriter* w, std::uint32_t type) {
    return record(w, type, 8, [] {});
}

// ---- mapping --------------------------------------------------------------

// The page scale of a fixed mapping mode: logical units per millimetre.
double units_per_mm(std::uint32_t mode) {
    // The inch-based modes divide by 25.4, the millimetres in an inch: 1440 twips to the inch are
    // about 56.7 per millimetre. The result 0 tells page_scale that the mode has no fixed scale
    // and depends on the extents.
    switch (mode) {
        case EMF_MM_LOMETRIC:
            return 10.0;
        case EMF_MM_HIMETRIC:
            return 100.0;
        case EMF_MM_LOENGLISH:
            return 100.0 / 25.4;
        case EMF_MM_HIENGLISH:
            return 1000.0 / 25.4;
        case EMF_MM_TWIPS:
            return 1440.0 / 25.4;
        default:
            return 0;
    }
}

// Page scale and offset in x and y: device = (p - org) * scale + vp_org.
void page_scale(const EmfWriter* w, double* sx, double* sy) {
    const DcState& dc = w->dc;
    // In text mode a unit is a pixel and the extents are ignored, even when they have been set.
    // The origins still apply in to_device.
    if (dc.map_mode == EMF_MM_TEXT) {
        *sx = *sy = 1.0;
        return;
    }
    // For a fixed mode the scale is pixels per millimetre divided by units per millimetre. The
    // default device has 1024 / 320 = 3.2 pixels per millimetre, so EMF_MM_LOMETRIC gives 0.32
    // pixels per unit. The y scale is negated because these modes count upwards while device rows
    // count downwards.
    double upm = units_per_mm(dc.map_mode);
    if (upm > 0) {
        *sx = w->device_px.cx / (w->device_mm.cx * upm);
        *sy = -w->device_px.cy / (w->device_mm.cy * upm);
        return;
    }
    // The remaining modes scale by viewport extent over window extent. The window extent is a
    // divisor, hence the replacement of zero by 1. Extents may be negative, which mirrors that
    // axis.
    double wx = dc.window_ext.cx ? dc.window_ext.cx : 1, wy = dc.window_ext.cy ? dc.window_ext.cy : 1;
    *sx = dc.viewport_ext.cx / wx;
    *sy = dc.viewport_ext.cy / wy;
    // Isotropic mode needs equal scales on both axes, so both take the smaller magnitude and each
    // keeps its own sign: 2 and -0.5 become 0.5 and -0.5.
    if (dc.map_mode == EMF_MM_ISOTROPIC) {
        double m = std::min(std::fabs(*sx), std::fabs(*sy));
        *sx = std::copysign(m, *sx);
        *sy = std::copysign(m, *sy);
    }
}

void to_device(const EmfWriter* w, double x, double y, double* dx, double* dy) {
    const DcState& dc = w->dc;
    const EmfXform& m = dc.world;
    // The world transform comes first, then the page mapping; swapping them would scale the world
    // offsets wrongly. With a window origin of 100, a scale of 0.5 and an identity world, x = 300
    // maps to (300 - 100) * 0.5 = 100 plus the viewport origin.
    double px = m.m11 * x + m.m21 * y + m.dx;
    double py = m.m12 * x + m.m22 * y + m.dy;
    double sx, sy;
    page_scale(w, &sx, &sy);
    *dx = (px - dc.window_org.x) * sx + dc.viewport_org.x;
    *dy = (py - dc.window_org.y) * sy + dc.viewport_org.y;
}

// Device pixels per logical unit, for pen widths and text heights.
double linear_scale(const EmfWriter* w) {
    double sx, sy;
    page_scale(w, &sx, &sy);
    const EmfXform& m = w->dc.world;
    // The determinant is the factor by which areas grow, and its square root is the matching
    // average length. Scales of 2 and 8 give sqrt(16) = 4. For uneven scales this is a compromise,
    // not the exact width in each direction.
    double det = std::fabs((m.m11 * m.m22 - m.m12 * m.m21) * sx * sy);
    return std::sqrt(det);
}

void add_point(const EmfWriter* w, Box* box, double x, double y) {
    double dx, dy;
    to_device(w, x, y, &dx, &dy);
    box->add(dx, dy);
}

void add_logical_rect(const EmfWriter* w, Box* box, const EmfRect& r) {
    // All four corners are needed because the world transform may rotate or shear. Turned by 45
    // degrees, the corners (0, 0) and (10, 10) lie on one vertical line, so on their own they
    // would give a box of no width.
    add_point(w, box, r.left, r.top);
    add_point(w, box, r.right, r.top);
    add_point(w, box, r.left, r.bottom);
    add_point(w, box, r.right, r.bottom);
}

double pen_half_width(const EmfWriter* w) {
    // A null pen adds nothing to the outline. Otherwise the width counts as at least one logical
    // unit, so a pen of width 0 still widens the box. Width 4 at 0.5 pixels per unit gives a half
    // width of 1 pixel.
    if (w->dc.null_pen) return 0;
    return std::max(1, w->dc.pen_width) * linear_scale(w) / 2.0;
}

// Adds a drawn box to the picture's bounds, the part of it the clip and
// the meta region leave.
void add_drawn(EmfWriter* w, Box box) {
    // `box` is a copy, so cutting it leaves the caller's box whole. The clip and meta boxes are
    // already in device units, and a box cut to nothing is ignored by the final add.
    if (w->dc.clipped) box.cut(box_of(w->dc.clip));
    if (w->dc.meta) box.cut(box_of(w->dc.meta_box));
    w->bounds.add(box);
}

// Adds a drawn box to the picture's bounds, or to the open path's box.
EmfRect draw_box(EmfWriter* w, Box box, bool stroked) {
    // While a path is open nothing shows yet, so the box is gathered for the later paint or clip
    // call. The pen is left out and the clip is not applied here; both are settled when the path
    // is painted.
    if (w->in_path) {
        w->path_box.add(box);
        return to_rect(box);
    }
    // Outlines are centred on their geometry, so half the pen lies outside it. Fills, text and
    // bitmaps pass false here.
    if (stroked) box.grow(pen_half_width(w));
    add_drawn(w, box);
    // The rectangle meant for the record's own bounds field. It includes the pen but is not cut by
    // the clip, unlike what went into the picture's bounds.
    return to_rect(box);
}

// ---- objects --------------------------------------------------------------

int new_object(EmfWriter* w, ObjectKind kind) {
    // Finds the lowest free index, starting at 1 because slot 0 is reserved. With 1, 2 and 3 in
    // use and 2 deleted, the next object gets 2 and the one after it 4.
    std::size_t i = 1;
    while (i < w->objects.size() && w->objects[i].kind != kFree) ++i;
    if (i >= kEmfMaxHandles) return EMF_ERR_LIMIT;
    if (i == w->objects.size()) w->objects.push_back(ObjectSlot{});
    // The slot counts as taken from here on, before its record exists. The creating call must
    // therefore set the kind back to kFree if the record cannot be written.
    w->objects[i].kind = kind;
    w->handles_used = std::max<std::uint32_t>(w->handles_used, static_cast<std::uint32_t>(i + 1));
    return static_cast<int>(i);
}

// Bitmap sizes: the BITMAPINFO (header and colour table) and the pixel bytes.
int dib_sizes(const EmfDib* d, std::uint32_t usage, std::uint64_t* bmi_size, std::uint64_t* bits_size) {
    // A negative height is allowed and means rows stored from the top down. The smallest 32-bit
    // value is refused because it has no positive counterpart in that type.
    if (!d || d->width <= 0 || d->height == 0 || d->height == std::numeric_limits<std::int32_t>::min())
        return EMF_ERR_ARG;
    if (usage != EMF_DIB_RGB_COLORS) return EMF_ERR_ARG;
    switch (d->bit_count) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return EMF_ERR_ARG;
    }
    std::uint64_t colors = d->color_count;
    if (colors && !d->colors) return EMF_ERR_ARG;
    // With bit fields the colour table holds three masks, for red, green and blue, so exactly
    // three entries are required, and the depth must be 16 or 32.
    if (d->compression == EMF_BI_BITFIELDS) {
        if ((d->bit_count != 16 && d->bit_count != 32) || colors != 3) return EMF_ERR_ARG;
    } else if (d->bit_count <= 8) {
        // Indexed pixels need a table, and it can have no more entries than the depth can address:
        // at most 2, 16 or 256 for 1, 4 or 8 bits.
        if (colors == 0 || colors > (1u << d->bit_count)) return EMF_ERR_ARG;
    }
    std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(d->height)));
    // Rows are padded to whole 32-bit words. A row of 10 pixels at 24 bits is 240 bits; (240 + 31)
    // / 32 = 8 words, or 32 bytes.
    std::uint64_t stride = (static_cast<std::uint64_t>(d->width) * d->bit_count + 31) / 32 * 4;
    std::uint64_t need;
    if (d->compression == EMF_BI_RGB || d->compression == EMF_BI_BITFIELDS) {
        need = stride * rows;  // below 2^31 * 2^31: no overflow in 64 bits
        // The caller's buffer may be larger than needed; just the computed `need` is stored. A
        // smaller one is refused, since put_dib_bits would read past its end.
        if (d->bits_size < need) return EMF_ERR_ARG;
    } else if ((d->compression == EMF_BI_RLE8 && d->bit_count == 8) ||
               (d->compression == EMF_BI_RLE4 && d->bit_count == 4)) {
        // Run-length data has no size that follows from the dimensions, so the caller's byte count
        // is taken as it is.
        need = d->bits_size;
    } else {
        return EMF_ERR_ARG;
    }
    if (!d->bits && need) return EMF_ERR_ARG;
    if (need > kMaxFileSize) return EMF_ERR_LIMIT;
    *bmi_size = 40 + 4 * colors;
    *bits_size = need;
    return EMF_OK;
}

void put_dib_header(EmfWriter* w, const EmfDib* d, std::uint64_t bits_size) {
    // Writes the 40-byte header and then the colour table, matching the 40 + 4 * colors that
    // dib_sizes reported. It checks nothing itself, so dib_sizes must have accepted the bitmap
    // first.
    put_u32(w, 40);
    put_i32(w, d->width);
    put_i32(w, d->height);
    put_u16(w, 1);
    put_u16(w, d->bit_count);
    put_u32(w, d->compression);
    put_u32(w, static_cast<std::uint32_t>(bits_size));
    put_i32(w, d->x_pels_per_metre);
    put_i32(w, d->y_pels_per_metre);
    // For bit fields the colour count is written as 0, because the three entries that follow are
    // channel masks and not colours.
    put_u32(w, d->compression == EMF_BI_BITFIELDS ? 0 : d->color_count);
    put_u32(w, 0);
    for (std::uint32_t i = 0; i < d->color_count; ++i) put_u32(w, d->colors[i]);
}

void put_dib_bits(EmfWriter* w, const EmfDib* d, std::uint64_t bits_size) {
    put_bytes(w, d->bits, static_cast<std::size_t>(bits_size));
}

// ---- point lists ----------------------------------------------------------

bool fits16(const EmfPoint* p, std::uint64_t n) {
    // A single coordinate outside -32768..32767 is enough to force the 32-bit form for the whole
    // record, as a record has one point size throughout.
    for (std::uint64_t i = 0; i < n; ++i)
        if (p[i].x < -32768 || p[i].x > 32767 || p[i].y < -32768 || p[i].y > 32767) return false;
    return true;
}

// `small` must come from fits16 over the same points; otherwise the casts here would drop the high
// bits of a coordinate.
void put_points(EmfWriter* w, const EmfPoint* p, std::uint32_t n, bool small) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (small) {
            put_i16(w, static_cast<std::int16_t>(p[i].x));
            put_i16(w, static_cast<std::int16_t>(p[i].y));
        } else {
            put_i32(w, p[i].x);
            put_i32(w, p[i].y);
        }
    }
}

// Polyline, polygon, Bézier and their "to" forms: 32-bit type, its 16-bit twin.
int poly_record(EmfWriter* w, std::uint32_t type32, std::uint32_t type16, const EmfPoint* pts,
                std::uint32_t count, bool from_current) {
    if (!w) return EMF_ERR_ARG;
    if (!pts || count == 0) return EMF_ERR_ARG;
    bool small = fits16(pts, count);
    // The fixed part is 8 bytes of record start, 16 of bounds and 4 of count. Five points take 28
    // + 20 = 48 bytes in the short form and 68 in the long one.
    std::uint64_t size = 28 + std::uint64_t{count} * (small ? 4 : 8);
    Box box;
    // The "to" forms draw from the current position, which the record does not contain, so it has
    // to be added to the box separately.
    if (from_current) add_point(w, &box, w->dc.current.x, w->dc.current.y);
    for (std::uint32_t i = 0; i < count; ++i) add_point(w, &box, pts[i].x, pts[i].y);
    // Room is secured before draw_box touches the bounds or the path box. A record that does not
    // fit therefore leaves the tracked picture as it was.
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    EmfRect rb = draw_box(w, box, true);
    st = record(w, small ? type16 : type32, size, [&] {
        put_rect(w, rb);
        put_u32(w, count);
        put_points(w, pts, count, small);
    });
    // The "to" forms leave the current position at their last point; the others do not move it. It
    // changes after success, so it agrees with what a reader of the file will compute.
    if (st == EMF_OK && from_current) w->dc.current = pts[count - 1];
    return st;
}

int poly_poly_record(EmfWriter* w, std::uint32_t type32, std::uint32_t type16, const EmfPoint* pts,
                     const std::uint32_t* counts, std::uint32_t polys, std::uint32_t min_points) {
    if (!w || !pts || !counts || polys == 0) return EMF_ERR_ARG;
    // Summed in 64 bits because the counts are 32-bit each and may exceed that range together. The
    // total is checked before any point is read through it.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        if (counts[i] < min_points) return EMF_ERR_ARG;
        total += counts[i];
    }
    if (total > 0xFFFFFFFFull) return EMF_ERR_LIMIT;
    bool small = fits16(pts, total);
    // 8 bytes of record start, 16 of bounds and two counts make 32. Polygons of 3 and 4 points in
    // the short form take 32 + 4 * 2 + 7 * 4 = 68 bytes.
    std::uint64_t size = 32 + 4ull * polys + total * (small ? 4 : 8);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    Box box;
    for (std::uint64_t i = 0; i < total; ++i) add_point(w, &box, pts[i].x, pts[i].y);
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    EmfRect rb = draw_box(w, box, true);
    return record(w, small ? type16 : type32, size, [&] {
        put_rect(w, rb);
        put_u32(w, polys);
        put_u32(w, static_cast<std::uint32_t>(total));
        // The list of counts precedes the points of all figures, which follow in one run; a reader
        // splits the run by these counts.
        for (std::uint32_t i = 0; i < polys; ++i) put_u32(w, counts[i]);
        put_points(w, pts, static_cast<std::uint32_t>(total), small);
    });
}

// Serves shapes given by a rectangle alone. The record has no bounds field, so the result of
// draw_box is dropped and the call is made for its effect on the tracked bounds.
int box_record(EmfWriter* w, std::uint32_t type, const EmfRect& r) {
    if (!w) return EMF_ERR_ARG;
    int st = reserve(w, 24);
    if (st != EMF_OK) return st;
    Box box;
    add_logical_rect(w, &box, r);
    draw_box(w, box, true);
    return record(w, type, 24, [&] { put_rect(w, r); });
}

// `start` and `end` set the rays that limit the curve and need not lie on it, so they stay out of
// the box. The bounds take the rectangle of the full ellipse, which covers whatever part of it is
// drawn.
int arc_record(EmfWriter* w, std::uint32_t type, const EmfRect& r, EmfPoint start, EmfPoint end) {
    if (!w) return EMF_ERR_ARG;
    int st = reserve(w, 40);
    if (st != EMF_OK) return st;
    Box box;
    add_logical_rect(w, &box, r);
    draw_box(w, box, true);
    return record(w, type, 40, [&] {
        put_rect(w, r);
        put_i32(w, start.x);
        put_i32(w, start.y);
        put_i32(w, end.x);
        put_i32(w, end.y);
    });
}

// Paints the path that EndPath completed and uses it up, so a second paint needs a new path. The
// path's state is cleared after the record succeeds, which lets a call that failed for memory be
// repeated.
int path_paint(EmfWriter* w, std::uint32_t type, bool stroked) {
    if (!w) return EMF_ERR_ARG;
    if (w->finished) return EMF_ERR_STATE;
    if (!w->path_ready) return EMF_ERR_STATE;
    Box box = w->path_box;
    // The pen is applied now and not while the path was built, so the width and mapping in force
    // at the stroke are the ones that count.
    if (stroked) box.grow(pen_half_width(w));
    EmfRect rb = to_rect(box);
    int st = record(w, type, 24, [&] { put_rect(w, rb); });
    if (st != EMF_OK) return st;
    add_drawn(w, box);
    w->path_ready = false;
    w->path_box = Box{};
    return st;
}

// A bitmap record of the BitBlt family: BitBlt (no source size), StretchBlt,
// AlphaBlend and TransparentBlt (with a source size).
int blt_record(EmfWriter* w, std::uint32_t type, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage,
               std::uint32_t rop_or_value, std::uint32_t bk_color, bool with_src_size) {
    if (!w) return EMF_ERR_ARG;
    std::uint64_t bmi = 0, bits = 0;
    if (dib) {
        int st = dib_sizes(dib, usage, &bmi, &bits);
        if (st != EMF_OK) return st;
    } else if (type != EMF_BITBLT) {
        return EMF_ERR_ARG;
    }
    std::uint64_t fixed = with_src_size ? 108 : 100;
    // The fixed part includes the type and size fields; the source extent adds 8 bytes. Pixel data
    // is rounded up to a multiple of 4, so 10 bytes of bits occupy 12, while the record's field
    // still says 10.
    std::uint64_t size = fixed + bmi + ((bits + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    Box box;
    // The far corner is computed in double and clamped, as a 32-bit sum could overflow. Negative
    // extents work too, because Box sorts the edges: x_dest 100 with cx_dest -40 covers 60..100.
    add_logical_rect(w, &box,
                     EmfRect{b.x_dest, b.y_dest, clamp32(double(b.x_dest) + b.cx_dest),
                             clamp32(double(b.y_dest) + b.cy_dest)});
    EmfRect rb = draw_box(w, box, false);
    return record(w, type, size, [&] {
        put_rect(w, rb);
        put_i32(w, b.x_dest);
        put_i32(w, b.y_dest);
        put_i32(w, b.cx_dest);
        put_i32(w, b.cy_dest);
        put_u32(w, rop_or_value);
        put_i32(w, b.x_src);
        put_i32(w, b.y_src);
        put_xform(w, EmfXform{1, 0, 0, 1, 0, 0});
        put_u32(w, bk_color);
        put_u32(w, usage);
        // Offsets count from the start of the record: the bitmap header follows the fixed part and
        // the pixels follow the colour table. Without a bitmap, offsets and sizes are all written
        // as 0.
        put_u32(w, dib ? static_cast<std::uint32_t>(fixed) : 0);
        put_u32(w, static_cast<std::uint32_t>(bmi));
        put_u32(w, dib ? static_cast<std::uint32_t>(fixed + bmi) : 0);
        put_u32(w, static_cast<std::uint32_t>(bits));
        if (with_src_size) {
            put_i32(w, b.cx_src);
            put_i32(w, b.cy_src);
        }
        if (dib) {
            put_dib_header(w, dib, bits);
            put_dib_bits(w, dib, bits);
        }
    });
}

}  // namespace

// ---- writer lifetime ---------------------------------------------------------

EmfWriter* emf_writer_create(const EmfWriterOptions* options) {
    EmfWriter* w = new (std::nothrow) EmfWriter;
    if (!w) return nullptr;
    try {
        if (options) {
            // Each size is taken if both of its parts are positive; otherwise the default stays.
            // Both sizes are used as divisors later, so a zero must not get through.
            if (options->device_pixels.cx > 0 && options->device_pixels.cy > 0)
                w->device_px = options->device_pixels;
            if (options->device_millimetres.cx > 0 && options->device_millimetres.cy > 0)
                w->device_mm = options->device_millimetres;
            w->has_frame = options->has_frame;
            if (w->has_frame) w->frame = options->frame;
            if (options->description && options->description_length) {
                // The description is cut at 65536 units, and a terminator is appended unless the
                // last unit kept is already zero. The length stored in the header includes that
                // terminator.
                std::uint32_t n = std::min<std::uint32_t>(options->description_length, 0x10000);
                w->description.assign(options->description, n);
                if (w->description.back() != u'\0') w->description.push_back(u'\0');
            }
        }
        // The header: its totals are filled in by emf_writer_finish.
        std::size_t start = begin_record(w, EMF_HEADER);
        // The order and widths of these fields fix the offsets that emf_writer_finish patches:
        // bounds at 8, frame at 24, total bytes at 48, record count at 52 and handle count at 56.
        // Inserting or resizing a field here means changing them there.
        put_rect(w, EmfRect{0, 0, -1, -1});  // bounds
        put_rect(w, EmfRect{0, 0, -1, -1});  // frame
        put_u32(w, kEmfSignature);
        put_u32(w, kEmfVersion);
        put_u32(w, 0);  // bytes
        put_u32(w, 0);  // records
        put_u16(w, 0);  // handles
        put_u16(w, 0);  // reserved
        put_u32(w, static_cast<std::uint32_t>(w->description.size()));
        // The fields written here add up to 108 bytes, and the description text follows them
        // directly. Its offset is 0 when there is no text.
        put_u32(w, w->description.empty() ? 0 : kEmfHeaderExt2Size);
        put_u32(w, 0);  // palette entries
        put_i32(w, w->device_px.cx);
        put_i32(w, w->device_px.cy);
        put_i32(w, w->device_mm.cx);
        put_i32(w, w->device_mm.cy);
        put_u32(w, 0);  // pixel format size
        put_u32(w, 0);  // pixel format offset
        put_u32(w, 0);  // no OpenGL records
        put_i32(w, w->device_mm.cx * 1000);
        put_i32(w, w->device_mm.cy * 1000);
        for (char16_t c : w->description) put_u16(w, static_cast<std::uint16_t>(c));
        end_record(w, start);
    } catch (const std::bad_alloc&) {
        delete w;
        return nullptr;
    }
    return w;
}

void emf_writer_destroy(EmfWriter* writer) {
    delete writer;
}

// Calling it again is harmless, because a finished writer returns at once. If the end record
// cannot be written, the writer stays open and the header keeps its placeholders.
int emf_writer_finish(EmfWriter* w) {
    if (!w) return EMF_ERR_ARG;
    if (w->finished) return EMF_OK;
    int st = record(w, EMF_EOF, 20, [&] {
        put_u32(w, 0);   // palette entries
        put_u32(w, 16);  // palette offset
        put_u32(w, 20);  // size of this record, repeated last
    });
    if (st != EMF_OK) return st;
    EmfRect bounds = to_rect(w->bounds);
    EmfRect frame = w->frame;
    if (!w->has_frame) {
        if (w->bounds.empty) {
            frame = EmfRect{0, 0, -1, -1};
        } else {
            // The frame is in hundredths of a millimetre, while the bounds are in pixels. On the
            // default device one pixel is 100 * 320 / 1024 = 31.25 units, so a right edge at pixel
            // 100 becomes 3125. Floor and ceil keep the frame from cutting into the bounds.
            double fx = 100.0 * w->device_mm.cx / w->device_px.cx;
            double fy = 100.0 * w->device_mm.cy / w->device_px.cy;
            frame = EmfRect{clamp32(std::floor(bounds.left * fx)), clamp32(std::floor(bounds.top * fy)),
                            clamp32(std::ceil(bounds.right * fx)), clamp32(std::ceil(bounds.bottom * fy))};
        }
    }
    // Patching has to follow the end record, since the byte total and the record count include it.
    // `finished` is set last, after which reserve refuses further records.
    patch_rect(w, 8, bounds);
    patch_rect(w, 24, frame);
    patch_u32(w, 48, static_cast<std::uint32_t>(w->buf.size()));
    patch_u32(w, 52, w->records);
    patch_u16(w, 56, static_cast<std::uint16_t>(w->handles_used));
    w->finished = true;
    return EMF_OK;
}

const std::uint8_t* emf_writer_data(const EmfWriter* w, std::uint64_t* size) {
    // Data is handed out after finishing, when the totals are in place. The pointer belongs to the
    // writer and stays valid until it is destroyed, because a finished writer's buffer no longer
    // changes.
    if (!w || !w->finished) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = w->buf.size();
    return w->buf.data();
}

// Finishes the file first if that has not been done, so a successful save also closes the writer
// to further records. An existing file at `path` is overwritten.
int emf_writer_save(EmfWriter* w, const char* path) {
    if (!w || !path) return EMF_ERR_ARG;
    int st = emf_writer_finish(w);
    if (st != EMF_OK) return st;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return EMF_ERR_IO;
    bool ok = std::fwrite(w->buf.data(), 1, w->buf.size(), f) == w->buf.size();
    // fclose stands on the left so that it runs even after a failed write. Its result matters
    // because buffered data may reach the disk, and fail, at that point.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? EMF_OK : EMF_ERR_IO;
}

// The header counts from the start, so a fresh writer reports 1; the end record is added by
// finishing.
std::uint32_t emf_writer_record_count(const EmfWriter* w) {
    return w ? w->records : 0;
}
EmfRect emf_writer_bounds(const EmfWriter* w) {
    return w ? to_rect(w->bounds) : EmfRect{0, 0, -1, -1};
}

// ---- mapping -----------------------------------------------------------------

int emf_set_map_mode(EmfWriter* w, std::uint32_t mode) {
    if (!w) return EMF_ERR_ARG;
    if (mode < EMF_MM_TEXT || mode > EMF_MM_ANISOTROPIC) return EMF_ERR_ARG;
    int st = u32_record(w, EMF_SETMAPMODE, mode);
    if (st != EMF_OK) return st;
    // The tracked mode changes after its record has been written. Were it set before a failure,
    // later bounds would follow a mapping that the file does not contain.
    w->dc.map_mode = mode;
    return st;
}

int emf_set_window_org(EmfWriter* w, std::int32_t x, std::int32_t y) {
    int st = pair_record(w, EMF_SETWINDOWORGEX, x, y);
    if (st == EMF_OK) w->dc.window_org = EmfPoint{x, y};
    return st;
}

int emf_set_window_ext(EmfWriter* w, std::int32_t cx, std::int32_t cy) {
    // A zero extent is refused because the window extent divides in page_scale, and a zero
    // viewport would collapse the picture. A null writer skips this test and is turned down by
    // reserve with the same code.
    if (w && (cx == 0 || cy == 0)) return EMF_ERR_ARG;
    int st = pair_record(w, EMF_SETWINDOWEXTEX, cx, cy);
    if (st == EMF_OK) w->dc.window_ext = EmfSize{cx, cy};
    return st;
}

int emf_set_viewport_org(EmfWriter* w, std::int32_t x, std::int32_t y) {
    int st = pair_record(w, EMF_SETVIEWPORTORGEX, x, y);
    if (st == EMF_OK) w->dc.viewport_org = EmfPoint{x, y};
    return st;
}

int emf_set_viewport_ext(EmfWriter* w, std::int32_t cx, std::int32_t cy) {
    if (w && (cx == 0 || cy == 0)) return EMF_ERR_ARG;
    int st = pair_record(w, EMF_SETVIEWPORTEXTEX, cx, cy);
    if (st == EMF_OK) w->dc.viewport_ext = EmfSize{cx, cy};
    return st;
}

namespace {
// a then b: the transform that applies a first.
EmfXform compose(const EmfXform& a, const EmfXform& b) {
    // Points are row vectors, so a point is multiplied by `a` first and by `b` next. Doubling and
    // then moving by 10 gives an offset of 10, so x becomes 2x + 10; moving first and then
    // doubling gives an offset of 20.
    return EmfXform{a.m11 * b.m11 + a.m12 * b.m21,      a.m11 * b.m12 + a.m12 * b.m22,
                    a.m21 * b.m11 + a.m22 * b.m21,      a.m21 * b.m12 + a.m22 * b.m22,
                    a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy};
}
bool xform_ok(const EmfXform& x) {
    float v[6] = {x.m11, x.m12, x.m21, x.m22, x.dx, x.dy};
    for (float f : v)
        if (!std::isfinite(f)) return false;
    // A zero determinant would flatten the plane onto a line or a point and could not be undone,
    // so such a matrix is refused, as are infinite and NaN entries.
    return x.m11 * x.m22 - x.m12 * x.m21 != 0;
}
}  // namespace

int emf_set_world_transform(EmfWriter* w, const EmfXform* xform) {
    if (!w || !xform || !xform_ok(*xform)) return EMF_ERR_ARG;
    int st = record(w, EMF_SETWORLDTRANSFORM, 32, [&] { put_xform(w, *xform); });
    if (st == EMF_OK) w->dc.world = *xform;
    return st;
}

int emf_modify_world_transform(EmfWriter* w, const EmfXform* xform, std::uint32_t mode) {
    if (!w || mode < EMF_MWT_IDENTITY || mode > EMF_MWT_SET) return EMF_ERR_ARG;
    // Resetting to identity needs no matrix, so null is accepted for that mode, and an identity
    // matrix fills the field in the record. The other modes require a valid one.
    EmfXform x = xform ? *xform : EmfXform{1, 0, 0, 1, 0, 0};
    if (mode != EMF_MWT_IDENTITY && (!xform || !xform_ok(x))) return EMF_ERR_ARG;
    int st = record(w, EMF_MODIFYWORLDTRANSFORM, 36, [&] {
        put_xform(w, x);
        put_u32(w, mode);
    });
    if (st != EMF_OK) return st;
    switch (mode) {
        case EMF_MWT_IDENTITY:
            w->dc.world = EmfXform{1, 0, 0, 1, 0, 0};
            break;
        case EMF_MWT_LEFTMULTIPLY:
            // Left multiplication makes `x` act on the coordinates before the existing transform;
            // right multiplication below makes it act afterwards, on what the existing transform
            // produced.
            w->dc.world = compose(x, w->dc.world);
            break;
        case EMF_MWT_RIGHTMULTIPLY:
            w->dc.world = compose(w->dc.world, x);
            break;
        default:
            w->dc.world = x;
            break;
    }
    return st;
}

// ---- objects -------------------------------------------------------------------

int emf_create_pen(EmfWriter* w, std::uint32_t style, std::int32_t width, std::uint32_t color) {
    if (!w) return EMF_ERR_ARG;
    // The low four bits hold the line style, which is why the mask is applied before comparing;
    // the remaining bits of `style` go into the record untouched.
    if ((style & 0xF) > EMF_PS_INSIDEFRAME || width < 0) return EMF_ERR_ARG;
    // Room is reserved before a slot is taken, so a full file does not use up an index. The result
    // is an object index of 1 or more, and callers tell errors apart by their negative sign.
    int st = reserve(w, 28);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kPen);
    if (ih < 0) return ih;
    st = record(w, EMF_CREATEPEN, 28, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_u32(w, style);
        put_i32(w, width);
        put_i32(w, 0);
        put_u32(w, color);
    });
    if (st != EMF_OK) {
        // Gives the slot back, so the failed pen leaves no index in use that the file does not
        // define.
        w->objects[ih].kind = kFree;
        return st;
    }
    w->objects[ih].pen_width = width;
    // Noted for the bounds: a stroke with a null pen must not widen them.
    w->objects[ih].null_pen = (style & 0xF) == EMF_PS_NULL;
    return ih;
}

int emf_ext_create_pen(EmfWriter* w, std::uint32_t style, std::uint32_t width, std::uint32_t brush_style,
                       std::uint32_t color, std::uint32_t hatch, const std::uint32_t* style_entries,
                       std::uint32_t style_count) {
    if (!w) return EMF_ERR_ARG;
    bool user = (style & 0xF) == EMF_PS_USERSTYLE;
    if ((style & 0xF) > EMF_PS_ALTERNATE) return EMF_ERR_ARG;
    // Dash entries and the user style belong together: the style without entries is refused, and
    // so are entries with a different style.
    if (user != (style_count > 0) || style_count > kMaxUserStyles || (style_count && !style_entries))
        return EMF_ERR_ARG;
    if (brush_style != EMF_BS_SOLID && brush_style != EMF_BS_NULL && brush_style != EMF_BS_HATCHED)
        return EMF_ERR_ARG;
    // The width is unsigned in the record but tracked as a signed 32-bit number, so larger values
    // are refused and the cast below cannot turn negative.
    if (width > 0x7FFFFFFF) return EMF_ERR_ARG;
    std::uint64_t size = 52 + 4ull * style_count;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kPen);
    if (ih < 0) return ih;
    st = record(w, EMF_EXTCREATEPEN, size, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_u32(w, 0);  // no bitmap: offset and size of its info and bits
        put_u32(w, 0);
        put_u32(w, 0);
        put_u32(w, 0);
        put_u32(w, style);
        put_u32(w, width);
        put_u32(w, brush_style);
        put_u32(w, color);
        put_u32(w, hatch);
        put_u32(w, style_count);
        for (std::uint32_t i = 0; i < style_count; ++i) put_u32(w, style_entries[i]);
    });
    if (st != EMF_OK) {
        w->objects[ih].kind = kFree;
        return st;
    }
    w->objects[ih].pen_width = static_cast<std::int32_t>(width);
    // A pen is invisible through its line style or through an empty brush, and either one keeps it
    // from widening the bounds.
    w->objects[ih].null_pen = (style & 0xF) == EMF_PS_NULL || brush_style == EMF_BS_NULL;
    return ih;
}

int emf_create_brush(EmfWriter* w, std::uint32_t style, std::uint32_t color, std::uint32_t hatch) {
    if (!w) return EMF_ERR_ARG;
    if (style != EMF_BS_SOLID && style != EMF_BS_NULL && style != EMF_BS_HATCHED) return EMF_ERR_ARG;
    // The hatch number is checked just for hatched brushes; for the other styles it is stored as
    // given.
    if (style == EMF_BS_HATCHED && hatch > EMF_HS_DIAGCROSS) return EMF_ERR_ARG;
    int st = reserve(w, 24);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kBrush);
    if (ih < 0) return ih;
    st = record(w, EMF_CREATEBRUSHINDIRECT, 24, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_u32(w, style);
        put_u32(w, color);
        put_u32(w, hatch);
    });
    if (st != EMF_OK) {
        w->objects[ih].kind = kFree;
        return st;
    }
    return ih;
}

int emf_create_dib_pattern_brush(EmfWriter* w, const EmfDib* dib, std::uint32_t usage) {
    if (!w) return EMF_ERR_ARG;
    std::uint64_t bmi = 0, bits = 0;
    int st = dib_sizes(dib, usage, &bmi, &bits);
    if (st != EMF_OK) return st;
    // The 32 fixed bytes hold the record start, the index, the usage and four offset and size
    // fields. The bitmap header therefore starts at offset 32 and the pixels at 32 + bmi.
    std::uint64_t size = 32 + bmi + ((bits + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    st = reserve(w, size);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kBrush);
    if (ih < 0) return ih;
    st = record(w, EMF_CREATEDIBPATTERNBRUSHPT, size, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_u32(w, usage);
        put_u32(w, 32);
        put_u32(w, static_cast<std::uint32_t>(bmi));
        put_u32(w, static_cast<std::uint32_t>(32 + bmi));
        put_u32(w, static_cast<std::uint32_t>(bits));
        put_dib_header(w, dib, bits);
        put_dib_bits(w, dib, bits);
    });
    if (st != EMF_OK) {
        w->objects[ih].kind = kFree;
        return st;
    }
    return ih;
}

int emf_create_font(EmfWriter* w, const EmfLogFont* f) {
    if (!w || !f) return EMF_ERR_ARG;
    // 8 bytes of record start and 4 of index, then 320 for the font: 28 of measures and flags, 64
    // of face name, 128 of full name, 64 of style, 24 of numbers, 10 of PANOSE and 2 of padding.
    constexpr std::uint64_t size = 12 + 320;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kFont);
    if (ih < 0) return ih;
    st = record(w, EMF_EXTCREATEFONTINDIRECTW, size, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_i32(w, f->height);
        put_i32(w, f->width);
        put_i32(w, f->escapement);
        put_i32(w, f->orientation);
        put_i32(w, f->weight);
        put_u8(w, f->italic);
        put_u8(w, f->underline);
        put_u8(w, f->strike_out);
        put_u8(w, f->char_set);
        put_u8(w, f->out_precision);
        put_u8(w, f->clip_precision);
        put_u8(w, f->quality);
        put_u8(w, f->pitch_and_family);
        bool ended = false;
        for (int i = 0; i < 32; ++i) {  // the face name, always terminated
            // After the first zero unit the rest of the field is filled with zeros, so leftovers
            // behind the caller's terminator do not reach the file. The last unit is forced to
            // zero, which cuts a name without a terminator to 31 units.
            char16_t c = (ended || i == 31) ? u'\0' : f->face_name[i];
            if (c == u'\0') ended = true;
            put_u16(w, static_cast<std::uint16_t>(c));
        }
        // Full name (64 units) repeats the face name; style (32 units) empty.
        ended = false;
        for (int i = 0; i < 64; ++i) {
            // The index test keeps the loop inside the 32-unit source name, although the field
            // being filled has 64 units.
            char16_t c = (ended || i >= 31) ? u'\0' : f->face_name[i];
            if (c == u'\0') ended = true;
            put_u16(w, static_cast<std::uint16_t>(c));
        }
        for (int i = 0; i < 32; ++i) put_u16(w, 0);
        for (int i = 0; i < 6; ++i) put_u32(w, 0);  // version, style size, match, reserved, vendor, culture
        for (int i = 0; i < 10; ++i) put_u8(w, 0);  // PANOSE: any
        put_u16(w, 0);                              // padding
    });
    if (st != EMF_OK) {
        w->objects[ih].kind = kFree;
        return st;
    }
    // The sign is kept here; the text calls take the absolute value when they estimate how much
    // room a run needs.
    w->objects[ih].font_height = f->height;
    return ih;
}

int emf_select_object(EmfWriter* w, std::uint32_t index) {
    if (!w) return EMF_ERR_ARG;
    bool stock = emf_is_stock_object(index);
    // Stock objects are tested first, since their indices lie far outside the table. Any other
    // index must name a slot in use; the lookup is bounded before the slot is read.
    if (!stock && (index == 0 || index >= w->objects.size() || w->objects[index].kind == kFree))
        return EMF_ERR_HANDLE;
    int st = u32_record(w, EMF_SELECTOBJECT, index);
    if (st != EMF_OK) return st;
    // Just pens and fonts change what the writer tracks; selecting a brush writes the record and
    // nothing more. The stock pens listed here count as one unit wide.
    if (stock) {
        if (index == EMF_NULL_PEN) w->dc.null_pen = true;
        if (index == EMF_WHITE_PEN || index == EMF_BLACK_PEN || index == EMF_DC_PEN) {
            w->dc.null_pen = false;
            w->dc.pen_width = 1;
        }
    } else if (w->objects[index].kind == kPen) {
        w->dc.null_pen = w->objects[index].null_pen;
        w->dc.pen_width = w->objects[index].pen_width;
    } else if (w->objects[index].kind == kFont) {
        w->dc.font_height = w->objects[index].font_height;
    }
    return st;
}

int emf_create_palette(EmfWriter* w, const std::uint32_t* entries, std::uint32_t count) {
    // The entry count is stored in 16 bits, hence the limit of 0xFFFF. An empty palette is allowed
    // and needs no entry array.
    if (!w || count > 0xFFFF || (count && !entries)) return EMF_ERR_ARG;
    const std::uint64_t size = 16 + 4ull * count;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    int ih = new_object(w, kPalette);
    if (ih < 0) return ih;
    st = record(w, EMF_CREATEPALETTE, size, [&] {
        put_u32(w, static_cast<std::uint32_t>(ih));
        put_u16(w, 0x300);
        put_u16(w, static_cast<std::uint16_t>(count));
        for (std::uint32_t i = 0; i < count; ++i) put_u32(w, entries[i]);
    });
    if (st != EMF_OK) {
        w->objects[ih].kind = kFree;
        return st;
    }
    return ih;
}

int emf_select_palette(EmfWriter* w, std::uint32_t index) {
    if (!w) return EMF_ERR_ARG;
    // The default palette has no slot in the table, so it passes without a lookup. Other indices
    // must refer to a palette and not just to a used slot.
    if (index != EMF_DEFAULT_PALETTE &&
        (index == 0 || index >= w->objects.size() || w->objects[index].kind != kPalette))
        return EMF_ERR_HANDLE;
    return u32_record(w, EMF_SELECTPALETTE, index);
}

int emf_delete_object(EmfWriter* w, std::uint32_t index) {
    if (!w) return EMF_ERR_ARG;
    if (index == 0 || index >= w->objects.size() || w->objects[index].kind == kFree) return EMF_ERR_HANDLE;
    int st = u32_record(w, EMF_DELETEOBJECT, index);
    // The slot becomes free for the next object created. A pen or font still selected keeps its
    // effect on the bounds, since its measures were copied when it was selected.
    if (st == EMF_OK) w->objects[index] = ObjectSlot{};
    return st;
}

// ---- modes ---------------------------------------------------------------------

int emf_set_bk_mode(EmfWriter* w, std::uint32_t mode) {
    // Checked before the writer is looked at, which is harmless: a null writer yields the same
    // EMF_ERR_ARG further down. The neighbouring mode setters work the same way and track nothing,
    // as these modes do not enter the bounds.
    if (mode != EMF_TRANSPARENT && mode != EMF_OPAQUE) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETBKMODE, mode);
}
int emf_set_bk_color(EmfWriter* w, std::uint32_t color) {
    return u32_record(w, EMF_SETBKCOLOR, color);
}
int emf_set_text_color(EmfWriter* w, std::uint32_t color) {
    return u32_record(w, EMF_SETTEXTCOLOR, color);
}
int emf_set_rop2(EmfWriter* w, std::uint32_t rop2) {
    if (rop2 < 1 || rop2 > 16) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETROP2, rop2);
}
int emf_set_poly_fill_mode(EmfWriter* w, std::uint32_t mode) {
    if (mode != EMF_ALTERNATE && mode != EMF_WINDING) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETPOLYFILLMODE, mode);
}
int emf_set_arc_direction(EmfWriter* w, std::uint32_t direction) {
    if (direction != EMF_AD_COUNTERCLOCKWISE && direction != EMF_AD_CLOCKWISE) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETARCDIRECTION, direction);
}
int emf_set_text_align(EmfWriter* w, std::uint32_t align) {
    return u32_record(w, EMF_SETTEXTALIGN, align);
}
int emf_set_stretch_blt_mode(EmfWriter* w, std::uint32_t mode) {
    if (mode < EMF_STRETCH_ANDSCANS || mode > EMF_STRETCH_HALFTONE) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETSTRETCHBLTMODE, mode);
}
int emf_set_miter_limit(EmfWriter* w, std::uint32_t limit) {
    if (limit < 1) return EMF_ERR_ARG;
    return u32_record(w, EMF_SETMITERLIMIT, limit);
}
int emf_set_brush_org(EmfWriter* w, std::int32_t x, std::int32_t y) {
    return pair_record(w, EMF_SETBRUSHORGEX, x, y);
}

// ---- state ---------------------------------------------------------------------

int emf_save_dc(EmfWriter* w) {
    if (!w) return EMF_ERR_ARG;
    if (w->saved.size() >= 0x7FFFFFFF) return EMF_ERR_LIMIT;
    int st = empty_record(w, EMF_SAVEDC);
    if (st != EMF_OK) return st;
    try {
        // Copies the whole tracked state: mapping, pen, font height, current position, clip and
        // meta region. The object table and an open path are kept outside it and are not affected
        // by a restore.
        w->saved.push_back(w->dc);
    } catch (const std::bad_alloc&) {
        return EMF_ERR_MEMORY;
    }
    return st;
}

int emf_restore_dc(EmfWriter* w, std::int32_t level) {
    if (!w) return EMF_ERR_ARG;
    // A negative level counts back from the newest save and a positive one counts from the oldest.
    // With three saves, -1 restores the third and keeps two, while 1 restores the first and keeps
    // none.
    std::int64_t depth = static_cast<std::int64_t>(w->saved.size());
    std::int64_t keep;  // saved states left after the restore
    if (level < 0)
        keep = depth + level;
    else if (level > 0)
        keep = static_cast<std::int64_t>(level) - 1;
    else
        return EMF_ERR_ARG;
    // Rejects levels that reach below the first save or beyond the last one. An empty stack fails
    // here for either sign.
    if (keep < 0 || keep >= depth) return EMF_ERR_ARG;
    int st = u32_record(w, EMF_RESTOREDC, static_cast<std::uint32_t>(level));
    if (st != EMF_OK) return st;
    // The state is copied before the resize, which destroys the entry it comes from. The restored
    // save and the newer ones are dropped together.
    w->dc = w->saved[static_cast<std::size_t>(keep)];
    w->saved.resize(static_cast<std::size_t>(keep));
    return st;
}

// ---- paths and clipping ----------------------------------------------------------

int emf_begin_path(EmfWriter* w) {
    int st = empty_record(w, EMF_BEGINPATH);
    if (st != EMF_OK) return st;
    // Starting a path discards whatever an earlier one left behind, finished or not, so its box
    // cannot leak into the new one.
    w->in_path = true;
    w->path_ready = false;
    w->path_box = Box{};
    return st;
}
int emf_end_path(EmfWriter* w) {
    // The state test is skipped for a null writer, so that empty_record can report EMF_ERR_ARG for
    // it. On success the box stays, waiting for a paint or clip call.
    if (w && !w->in_path) return EMF_ERR_STATE;
    int st = empty_record(w, EMF_ENDPATH);
    if (st != EMF_OK) return st;
    w->in_path = false;
    w->path_ready = true;
    return st;
}
int emf_close_figure(EmfWriter* w) {
    if (w && !w->in_path) return EMF_ERR_STATE;
    return empty_record(w, EMF_CLOSEFIGURE);
}
// Accepted with or without a path open. Nothing of the dropped path reaches the bounds, since its
// box was kept apart from them.
int emf_abort_path(EmfWriter* w) {
    int st = empty_record(w, EMF_ABORTPATH);
    if (st != EMF_OK) return st;
    w->in_path = false;
    w->path_ready = false;
    w->path_box = Box{};
    return st;
}
int emf_stroke_path(EmfWriter* w) {
    return path_paint(w, EMF_STROKEPATH, true);
}
int emf_fill_path(EmfWriter* w) {
    return path_paint(w, EMF_FILLPATH, false);
}
int emf_stroke_and_fill_path(EmfWriter* w) {
    return path_paint(w, EMF_STROKEANDFILLPATH, true);
}

// Works on a completed path and leaves it ready, because a stroke, fill or clip call is still to
// come. Flattening behaves alike.
int emf_widen_path(EmfWriter* w) {
    if (!w) return EMF_ERR_ARG;
    if (!w->path_ready) return EMF_ERR_STATE;
    return empty_record(w, EMF_WIDENPATH);
}
int emf_flatten_path(EmfWriter* w) {
    if (!w) return EMF_ERR_ARG;
    if (!w->path_ready) return EMF_ERR_STATE;
    return empty_record(w, EMF_FLATTENPATH);
}

// The clip's box after a region of device box `area` is combined with it by
// `mode`: kept no smaller than the clip (the bounds only ever leave out what
// cannot show).
void combine_clip(EmfWriter* w, const Box& area, std::uint32_t mode) {
    DcState& dc = w->dc;
    Box clip = box_of(dc.clip);
    switch (mode) {
        case EMF_RGN_COPY:
            // Copying replaces the clip whatever it was, so the old box does not matter.
            clip = area;
            dc.clipped = true;
            break;
        case EMF_RGN_AND:
            // Without a clip the whole surface is open, and its intersection with the area is the
            // area itself. Cutting the unset box instead would leave nothing.
            if (dc.clipped)
                clip.cut(area);
            else
                clip = area;
            dc.clipped = true;
            break;
        case EMF_RGN_OR:
        case EMF_RGN_XOR:
            // The result of a union or an exclusive-or lies within the box around both parts.
            // `clipped` is not set here: without a clip the surface was already open, and this
            // must not narrow it.
            clip.add(area);
            break;
        default:  // a difference leaves no more than the clip
            break;
    }
    dc.clip = area_of(clip);
}

int emf_select_clip_path(EmfWriter* w, std::uint32_t mode) {
    if (!w || mode < EMF_RGN_AND || mode > EMF_RGN_COPY) return EMF_ERR_ARG;
    if (!w->path_ready) return EMF_ERR_STATE;
    int st = u32_record(w, EMF_SELECTCLIPPATH, mode);
    if (st != EMF_OK) return st;
    // The path's box is in device units already, as its points were mapped when they were added.
    // Selecting the path uses it up, just as painting does.
    combine_clip(w, w->path_box, mode);
    w->path_ready = false;
    w->path_box = Box{};
    return st;
}

int emf_intersect_clip_rect(EmfWriter* w, const EmfRect& box) {
    const int st = record(w, EMF_INTERSECTCLIPRECT, 24, [&] { put_rect(w, box); });
    if (st == EMF_OK) {
        Box area;
        // The rectangle is logical and is mapped with the mapping in force now, so a later mapping
        // change does not move the clip.
        add_logical_rect(w, &area, box);
        combine_clip(w, area, EMF_RGN_AND);
    }
    return st;
}
// The tracked clip is left alone: cutting a hole can only shrink what shows, so the old box still
// covers it.
int emf_exclude_clip_rect(EmfWriter* w, const EmfRect& box) {
    return record(w, EMF_EXCLUDECLIPRECT, 24, [&] { put_rect(w, box); });
}

int emf_offset_clip_rgn(EmfWriter* w, std::int32_t dx, std::int32_t dy) {
    if (!w) return EMF_ERR_ARG;
    const int st = pair_record(w, EMF_OFFSETCLIPRGN, dx, dy);
    if (st == EMF_OK && w->dc.clipped && !w->dc.clip.empty) {
        // Logical units: the offset in device units through the mapping.
        double x0, y0, x1, y1;
        // Maps the origin and the offset and takes the difference, so window, viewport and world
        // offsets cancel out and just the scaling remains. At 0.5 pixels per unit, an offset of 10
        // moves the box by 5.
        to_device(w, 0, 0, &x0, &y0);
        to_device(w, dx, dy, &x1, &y1);
        DcState::Area& c = w->dc.clip;
        c.left += x1 - x0, c.right += x1 - x0;
        c.top += y1 - y0, c.bottom += y1 - y0;
    }
    return st;
}
int emf_set_meta_rgn(EmfWriter* w) {
    if (!w) return EMF_ERR_ARG;
    const int st = empty_record(w, EMF_SETMETARGN);
    if (st == EMF_OK && w->dc.clipped) {
        // The meta region becomes what both leave; the clip starts again.
        Box meta = box_of(w->dc.clip);
        // A second call narrows the earlier meta region and does not replace it. Without a clip
        // there is nothing to move over, and the meta region stays as it is.
        if (w->dc.meta) meta.cut(box_of(w->dc.meta_box));
        w->dc.meta = true;
        w->dc.meta_box = area_of(meta);
        w->dc.clipped = false;
        w->dc.clip = {};
    }
    return st;
}
int emf_scale_extent(EmfWriter* w, bool viewport, std::int32_t x_num, std::int32_t x_denom,
                     std::int32_t y_num, std::int32_t y_denom) {
    if (!w || x_denom == 0 || y_denom == 0) return EMF_ERR_ARG;
    return record(w, viewport ? EMF_SCALEVIEWPORTEXTEX : EMF_SCALEWINDOWEXTEX, 24, [&] {
        put_i32(w, x_num);
        put_i32(w, x_denom);
        put_i32(w, y_num);
        put_i32(w, y_denom);
    });
}
int emf_ext_select_clip_rgn(EmfWriter* w, const EmfRect* boxes, std::uint32_t count, std::uint32_t mode) {
    if (!w || mode < EMF_RGN_AND || mode > EMF_RGN_COPY) return EMF_ERR_ARG;
    // An empty list is meaningful with the copy mode alone, where it removes the clip; such a
    // record has no region data and is 16 bytes long.
    if (count == 0 && mode != EMF_RGN_COPY) return EMF_ERR_ARG;
    if (count && !boxes) return EMF_ERR_ARG;
    std::uint64_t data = count ? 32 + 16ull * count : 0;
    std::uint64_t size = 16 + data;
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    Box all;
    for (std::uint32_t i = 0; i < count; ++i) {
        // `all` becomes the bounds field of the region data and uses the boxes as given. `shown`
        // is what the clip tracks, with the excluded edges taken off: a box 0..10 shows pixels
        // 0..9.
        all.add(boxes[i].left, boxes[i].top);
        all.add(boxes[i].right, boxes[i].bottom);
    }
    // The region's boxes leave out their right and bottom edges.
    Box shown;
    for (std::uint32_t i = 0; i < count; ++i)
        if (boxes[i].right > boxes[i].left && boxes[i].bottom > boxes[i].top) {
            shown.add(boxes[i].left, boxes[i].top);
            shown.add(boxes[i].right - 1.0, boxes[i].bottom - 1.0);
        }
    const int st = record(w, EMF_EXTSELECTCLIPRGN, size, [&] {
        put_u32(w, static_cast<std::uint32_t>(data));
        put_u32(w, mode);
        if (!count) return;
        put_u32(w, 32);  // region header size
        put_u32(w, 1);   // rectangles
        put_u32(w, count);
        // The product fits in 32 bits because `size`, which contains it, was checked against the
        // file limit above.
        put_u32(w, 16 * count);
        put_rect(w, to_rect(all));
        for (std::uint32_t i = 0; i < count; ++i) put_rect(w, boxes[i]);
    });
    if (st != EMF_OK) return st;
    if (count == 0) {  // back to the whole surface
        w->dc.clipped = false;
        w->dc.clip = {};
    } else {
        // The boxes are used as they come, without to_device, because this region is given in
        // device units.
        combine_clip(w, shown, mode);
    }
    return st;
}

// ---- primitives ----------------------------------------------------------------

int emf_move_to(EmfWriter* w, std::int32_t x, std::int32_t y) {
    int st = pair_record(w, EMF_MOVETOEX, x, y);
    // Draws nothing, so the bounds stay as they are; the new position enters them if a later call
    // draws from it.
    if (st == EMF_OK) w->dc.current = EmfPoint{x, y};
    return st;
}

int emf_line_to(EmfWriter* w, std::int32_t x, std::int32_t y) {
    if (!w) return EMF_ERR_ARG;
    // Reserved separately because the box has to be added before pair_record writes the record,
    // and it should not be added if there is no room.
    int st = reserve(w, 16);
    if (st != EMF_OK) return st;
    Box box;
    add_point(w, &box, w->dc.current.x, w->dc.current.y);
    add_point(w, &box, x, y);
    draw_box(w, box, true);
    st = pair_record(w, EMF_LINETO, x, y);
    if (st == EMF_OK) w->dc.current = EmfPoint{x, y};
    return st;
}

int emf_polyline(EmfWriter* w, const EmfPoint* p, std::uint32_t n) {
    if (n < 2) return EMF_ERR_ARG;
    return poly_record(w, EMF_POLYLINE, EMF_POLYLINE16, p, n, false);
}
int emf_polyline_to(EmfWriter* w, const EmfPoint* p, std::uint32_t n) {
    return poly_record(w, EMF_POLYLINETO, EMF_POLYLINETO16, p, n, true);
}
int emf_polygon(EmfWriter* w, const EmfPoint* p, std::uint32_t n) {
    if (n < 2) return EMF_ERR_ARG;
    return poly_record(w, EMF_POLYGON, EMF_POLYGON16, p, n, false);
}
int emf_poly_bezier(EmfWriter* w, const EmfPoint* p, std::uint32_t n) {
    // A curve chain needs one starting point and three more for each segment, so 4, 7, 10 and so
    // on are valid.
    if (n < 4 || (n - 1) % 3) return EMF_ERR_ARG;
    return poly_record(w, EMF_POLYBEZIER, EMF_POLYBEZIER16, p, n, false);
}
int emf_poly_bezier_to(EmfWriter* w, const EmfPoint* p, std::uint32_t n) {
    // The current position serves as the starting point, which leaves three points for each
    // segment: 3, 6, 9 and so on.
    if (n < 3 || n % 3) return EMF_ERR_ARG;
    return poly_record(w, EMF_POLYBEZIERTO, EMF_POLYBEZIERTO16, p, n, true);
}
int emf_poly_polyline(EmfWriter* w, const EmfPoint* p, const std::uint32_t* counts, std::uint32_t polys) {
    return poly_poly_record(w, EMF_POLYPOLYLINE, EMF_POLYPOLYLINE16, p, counts, polys, 2);
}
int emf_poly_polygon(EmfWriter* w, const EmfPoint* p, const std::uint32_t* counts, std::uint32_t polys) {
    return poly_poly_record(w, EMF_POLYPOLYGON, EMF_POLYPOLYGON16, p, counts, polys, 2);
}
int emf_poly_draw(EmfWriter* w, const EmfPoint* pts, const std::uint8_t* types, std::uint32_t count) {
    if (!w || !pts || !types || count == 0) return EMF_ERR_ARG;
    const bool small = fits16(pts, count);
    // A point takes 4 or 8 bytes and its type one more. Three points in the short form need 15
    // bytes, rounded up to 16, so the record has 44.
    const std::uint64_t size = 28 + ((std::uint64_t{count} * (small ? 5 : 9) + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    Box box;
    // The figure may begin with a line from the current position, so that point belongs to the
    // box.
    add_point(w, &box, w->dc.current.x, w->dc.current.y);
    for (std::uint32_t i = 0; i < count; ++i) add_point(w, &box, pts[i].x, pts[i].y);
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    EmfRect rb = draw_box(w, box, true);
    st = record(w, small ? EMF_POLYDRAW16 : EMF_POLYDRAW, size, [&] {
        put_rect(w, rb);
        put_u32(w, count);
        put_points(w, pts, count, small);
        put_bytes(w, types, count);
        // Brings the points and types up to a multiple of 4. It counts from the length of that
        // data alone, which works because the 28 bytes before it are a multiple of 4 themselves.
        for (std::uint64_t i = std::uint64_t{count} * (small ? 5 : 9); i % 4; ++i) put_bytes(w, "", 1);
    });
    if (st == EMF_OK) w->dc.current = pts[count - 1];
    return st;
}
int emf_round_rect(EmfWriter* w, const EmfRect& box, std::int32_t corner_w, std::int32_t corner_h) {
    if (!w) return EMF_ERR_ARG;
    int st = reserve(w, 32);
    if (st != EMF_OK) return st;
    Box b;
    add_logical_rect(w, &b, box);
    // The rounded corners lie inside the rectangle, so the corner sizes have no influence on the
    // box.
    draw_box(w, b, true);
    return record(w, EMF_ROUNDRECT, 32, [&] {
        put_rect(w, box);
        put_i32(w, corner_w);
        put_i32(w, corner_h);
    });
}
int emf_arc_to(EmfWriter* w, const EmfRect& box, EmfPoint start, EmfPoint end) {
    // The current position moves to the arc's end on the ellipse, which the
    // reader of the record works out; the writer keeps the end point given.
    const int st = arc_record(w, EMF_ARCTO, box, start, end);
    if (st == EMF_OK) w->dc.current = end;
    return st;
}
int emf_angle_arc(EmfWriter* w, EmfPoint center, std::uint32_t radius, float start, float sweep) {
    if (!w || radius > 0x7FFFFFFF || !std::isfinite(start) || !std::isfinite(sweep)) return EMF_ERR_ARG;
    int st = reserve(w, 28);
    if (st != EMF_OK) return st;
    Box b;
    // The record also draws a line from the current position to the start of the arc. That start
    // lies on the circle, so this point and the circle's square cover everything.
    add_point(w, &b, w->dc.current.x, w->dc.current.y);
    const double r = radius;
    // The square is computed in double and clamped, since centre plus radius may exceed 32 bits.
    add_logical_rect(
        w, &b,
        EmfRect{clamp32(center.x - r), clamp32(center.y - r), clamp32(center.x + r), clamp32(center.y + r)});
    draw_box(w, b, true);
    st = record(w, EMF_ANGLEARC, 28, [&] {
        put_i32(w, center.x);
        put_i32(w, center.y);
        put_u32(w, radius);
        put_bytes(w, &start, 4);
        put_bytes(w, &sweep, 4);
    });
    if (st == EMF_OK) {
        // Angles are in degrees and run counterclockwise, hence the minus before the sine with y
        // pointing down. Centre (100, 100), radius 50, start 0 and sweep 90 end at (100, 50),
        // which becomes the current position.
        const double a = (static_cast<double>(start) + sweep) * 3.14159265358979323846 / 180.0;
        w->dc.current = EmfPoint{clamp32(center.x + r * std::cos(a)), clamp32(center.y - r * std::sin(a))};
    }
    return st;
}
int emf_region_paint(EmfWriter* w, std::uint32_t type, const EmfRect* boxes, std::uint32_t count,
                     std::uint32_t brush, std::int32_t width, std::int32_t height) {
    if (!w || (type != EMF_FILLRGN && type != EMF_FRAMERGN && type != EMF_PAINTRGN) || count == 0 || !boxes)
        return EMF_ERR_ARG;
    // Fixed bytes before the region data: record start, bounds and data size make 28, a brush
    // index adds 4, and the frame's width and height add another 8.
    const std::uint64_t at = type == EMF_PAINTRGN ? 28 : type == EMF_FILLRGN ? 32 : 40;
    const std::uint64_t data = 32 + 16ull * count, size = at + data;
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    Box all;
    for (std::uint32_t i = 0; i < count; ++i) {
        all.add(boxes[i].left, boxes[i].top);
        all.add(boxes[i].right, boxes[i].bottom);
    }
    add_drawn(w, all);
    return record(w, type, size, [&] {
        put_rect(w, to_rect(all));
        put_u32(w, static_cast<std::uint32_t>(data));
        if (type != EMF_PAINTRGN) put_u32(w, brush);
        if (type == EMF_FRAMERGN) {
            put_i32(w, width);
            put_i32(w, height);
        }
        put_u32(w, 32);  // region header size
        put_u32(w, 1);   // rectangles
        put_u32(w, count);
        put_u32(w, 16 * count);
        put_rect(w, to_rect(all));
        for (std::uint32_t i = 0; i < count; ++i) put_rect(w, boxes[i]);
    });
}
int emf_rectangle(EmfWriter* w, const EmfRect& box) {
    return box_record(w, EMF_RECTANGLE, box);
}
int emf_ellipse(EmfWriter* w, const EmfRect& box) {
    return box_record(w, EMF_ELLIPSE, box);
}
int emf_arc(EmfWriter* w, const EmfRect& box, EmfPoint s, EmfPoint e) {
    return arc_record(w, EMF_ARC, box, s, e);
}
int emf_pie(EmfWriter* w, const EmfRect& box, EmfPoint s, EmfPoint e) {
    return arc_record(w, EMF_PIE, box, s, e);
}
int emf_chord(EmfWriter* w, const EmfRect& box, EmfPoint s, EmfPoint e) {
    return arc_record(w, EMF_CHORD, box, s, e);
}

int emf_set_pixel(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t color) {
    if (!w) return EMF_ERR_ARG;
    int st = reserve(w, 20);
    if (st != EMF_OK) return st;
    Box box;
    add_point(w, &box, x, y);
    // One mapped point makes a box without width or height, which is not the same as an empty box:
    // it still extends the bounds.
    draw_box(w, box, false);
    return record(w, EMF_SETPIXELV, 20, [&] {
        put_i32(w, x);
        put_i32(w, y);
        put_u32(w, color);
    });
}

// ---- text ------------------------------------------------------------------------

namespace {

// EXTTEXTOUTW (16-bit units) or EXTTEXTOUTA (their low bytes).
int ext_text_out(EmfWriter* w, bool wide, std::int32_t x, std::int32_t y, std::uint32_t options,
                 const EmfRect* clip, const char16_t* text, std::uint32_t length, const std::int32_t* dx) {
    if (!w || (length && !text)) return EMF_ERR_ARG;
    // Keeps the offsets and sizes below within 32 bits, even with two advances of 4 bytes for each
    // character.
    if (length > 0x3FFFFFF) return EMF_ERR_LIMIT;
    // With EMF_ETO_PDY each character has two advances, x and then y, so `dx` must hold 2 * length
    // values; without it, `length` values.
    std::uint64_t per = (options & EMF_ETO_PDY) ? 2 : 1;
    std::uint64_t string_bytes = ((wide ? 2ull : 1ull) * length + 3) & ~3ull;
    std::uint64_t off_string = 76;
    std::uint64_t off_dx = off_string + string_bytes;
    std::uint64_t size = off_dx + 4 * per * length;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;

    // Advances: given, or estimated from the font height.
    std::int32_t est =
        std::max<std::int32_t>(1, static_cast<std::int32_t>(std::llabs(w->dc.font_height) / 2));
    // Used for both the box and the record, so the two agree. Estimated advances go to the x
    // entries; the y entries, at odd positions when there are two per character, get 0.
    auto advance = [&](std::uint64_t i) -> std::int32_t { return dx ? dx[i] : (i % per ? 0 : est); };

    // Bounds: the run's box (advances along x, one font height) and the clip.
    Box box;
    double run = 0, rise = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        run += advance(i * per);
        if (per == 2) rise += advance(i * per + 1);
    }
    double h = std::llabs(w->dc.font_height);
    if (length) {
        // The text alignment is not tracked, so the box reaches one font height above and below
        // the reference line at both ends of the run. All the corners are added because the
        // mapping may rotate the text.
        add_point(w, &box, x, y);
        add_point(w, &box, x + run, y + rise);
        add_point(w, &box, x, y + h);
        add_point(w, &box, x, y - h);
        add_point(w, &box, x + run, y + rise + h);
        add_point(w, &box, x + run, y + rise - h);
    }
    if (clip && (options & (EMF_ETO_OPAQUE | EMF_ETO_CLIPPED))) {
        Box cb;
        add_logical_rect(w, &cb, *clip);
        // Clipping trims the text's own box. It has to happen before the opaque rectangle is
        // added, because that rectangle is filled in full even where no text shows.
        if (options & EMF_ETO_CLIPPED) {
            if (!box.empty) {
                box.left = std::max(box.left, cb.left);
                box.top = std::max(box.top, cb.top);
                box.right = std::min(box.right, cb.right);
                box.bottom = std::min(box.bottom, cb.bottom);
                if (box.left > box.right || box.top > box.bottom) box = Box{};
            }
        }
        if (options & EMF_ETO_OPAQUE) box.add(cb);
    }
    EmfRect rb = draw_box(w, box, false);

    double sx, sy;
    page_scale(w, &sx, &sy);
    // Hundredths of a millimetre per logical unit: pixels per unit times 100 * millimetres /
    // pixels of the device. In text mode on the default device this is 31.25.
    float ex = static_cast<float>(std::fabs(sx) * 100.0 * w->device_mm.cx / w->device_px.cx);
    float ey = static_cast<float>(std::fabs(sy) * 100.0 * w->device_mm.cy / w->device_px.cy);
    const EmfXform& m = w->dc.world;
    // A transform other than the identity takes effect in advanced graphics mode, so the record
    // says which mode the text was laid out in.
    bool advanced = !(m.m11 == 1 && m.m12 == 0 && m.m21 == 0 && m.m22 == 1 && m.dx == 0 && m.dy == 0);

    return record(w, wide ? EMF_EXTTEXTOUTW : EMF_EXTTEXTOUTA, size, [&] {
        put_rect(w, rb);
        put_u32(w, advanced ? EMF_GM_ADVANCED : EMF_GM_COMPATIBLE);
        put_f32(w, ex);
        put_f32(w, ey);
        put_i32(w, x);
        put_i32(w, y);
        put_u32(w, length);
        put_u32(w, static_cast<std::uint32_t>(off_string));
        put_u32(w, options);
        put_rect(w, clip ? *clip : EmfRect{0, 0, -1, -1});
        put_u32(w, static_cast<std::uint32_t>(off_dx));
        for (std::uint32_t i = 0; i < length; ++i) {
            if (wide)
                put_u16(w, static_cast<std::uint16_t>(text[i]));
            else {
                const unsigned char b = static_cast<unsigned char>(text[i]);
                put_bytes(w, &b, 1);
            }
        }
        // The advances must begin at off_dx, which was computed from the padded string length.
        // Five 16-bit units take 10 bytes and are padded to 12.
        pad4(w);
        for (std::uint64_t i = 0; i < per * length; ++i) put_i32(w, advance(i));
    });
}

}  // namespace

int emf_ext_text_out_w(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char16_t* text, std::uint32_t length,
                       const std::int32_t* dx) {
    return ext_text_out(w, true, x, y, options, clip, text, length, dx);
}

int emf_ext_text_out_a(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char* text, std::uint32_t length, const std::int32_t* dx) {
    if (!w || (length && !text)) return EMF_ERR_ARG;
    if (length > 0x3FFFFFF) return EMF_ERR_LIMIT;
    std::u16string units(length, u'\0');
    // Going through unsigned char keeps bytes above 127 from being sign-extended. Each byte
    // becomes one unit, and ext_text_out narrows it again, so the original bytes reach the file.
    for (std::uint32_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
    return ext_text_out(w, false, x, y, options, clip, units.data(), length, dx);
}

int emf_small_text_out(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char16_t* text, std::uint32_t length) {
    if (!w || (length && !text)) return EMF_ERR_ARG;
    if (length > 0x3FFFFFF) return EMF_ERR_LIMIT;
    const bool small = (options & EMF_ETO_SMALL_CHARS) != 0;
    // The rectangle takes 16 bytes and is present unless the option says otherwise. Its presence
    // must match the option bit written to the record, or a reader would look for the text in the
    // wrong place.
    const bool has_rect = !(options & EMF_ETO_NO_RECT);
    const std::uint64_t text_bytes = (small ? 1ull : 2ull) * length;
    const std::uint64_t size = 36 + (has_rect ? 16 : 0) + ((text_bytes + 3) & ~3ull);
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    double sx, sy;
    page_scale(w, &sx, &sy);
    const float ex = static_cast<float>(std::fabs(sx) * 100.0 * w->device_mm.cx / w->device_px.cx);
    const float ey = static_cast<float>(std::fabs(sy) * 100.0 * w->device_mm.cy / w->device_px.cy);
    const EmfXform& m = w->dc.world;
    const bool advanced = !(m.m11 == 1 && m.m12 == 0 && m.m21 == 0 && m.m22 == 1 && m.dx == 0 && m.dy == 0);
    Box box;
    const double h = std::llabs(w->dc.font_height);
    // This record carries no advances, so the run is estimated at half the font height for each
    // character, and at least one unit.
    const double run = static_cast<double>(length) * std::max(1.0, h / 2);
    if (length) {
        add_point(w, &box, x, y - h);
        add_point(w, &box, x + run, y + h);
    }
    draw_box(w, box, false);
    return record(w, EMF_SMALLTEXTOUT, size, [&] {
        put_i32(w, x);
        put_i32(w, y);
        put_u32(w, length);
        put_u32(w, options);
        put_u32(w, advanced ? EMF_GM_ADVANCED : EMF_GM_COMPATIBLE);
        put_f32(w, ex);
        put_f32(w, ey);
        // If the options promise a rectangle but none is given, an inverted one is written, so
        // that the text still starts where a reader expects it.
        if (has_rect) put_rect(w, clip ? *clip : EmfRect{0, 0, -1, -1});
        for (std::uint32_t i = 0; i < length; ++i) {
            if (small) {
                const unsigned char b = static_cast<unsigned char>(text[i]);
                put_bytes(w, &b, 1);
            } else {
                put_u16(w, static_cast<std::uint16_t>(text[i]));
            }
        }
        pad4(w);
    });
}

// ---- bitmaps ---------------------------------------------------------------------

int emf_stretch_dibits(EmfWriter* w, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage,
                       std::uint32_t rop) {
    if (!w) return EMF_ERR_ARG;
    std::uint64_t bmi = 0, bits = 0;
    int st = dib_sizes(dib, usage, &bmi, &bits);
    if (st != EMF_OK) return st;
    // The fixed part is 80 bytes: record start, bounds, six destination and source numbers, four
    // offsets and sizes, the usage, the raster operation and the destination extent. The bitmap
    // header therefore begins at offset 80.
    std::uint64_t size = 80 + bmi + ((bits + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    st = reserve(w, size);
    if (st != EMF_OK) return st;
    Box box;
    add_logical_rect(w, &box,
                     EmfRect{b.x_dest, b.y_dest, clamp32(double(b.x_dest) + b.cx_dest),
                             clamp32(double(b.y_dest) + b.cy_dest)});
    EmfRect rb = draw_box(w, box, false);
    return record(w, EMF_STRETCHDIBITS, size, [&] {
        put_rect(w, rb);
        put_i32(w, b.x_dest);
        put_i32(w, b.y_dest);
        put_i32(w, b.x_src);
        put_i32(w, b.y_src);
        put_i32(w, b.cx_src);
        put_i32(w, b.cy_src);
        put_u32(w, 80);
        put_u32(w, static_cast<std::uint32_t>(bmi));
        put_u32(w, static_cast<std::uint32_t>(80 + bmi));
        put_u32(w, static_cast<std::uint32_t>(bits));
        put_u32(w, usage);
        put_u32(w, rop);
        put_i32(w, b.cx_dest);
        put_i32(w, b.cy_dest);
        put_dib_header(w, dib, bits);
        put_dib_bits(w, dib, bits);
    });
}

int emf_bit_blt(EmfWriter* w, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage, std::uint32_t rop,
                std::uint32_t bk_color) {
    // The one member of the family that passes false for the source extent and may have a null
    // `dib`.
    return blt_record(w, EMF_BITBLT, b, dib, usage, rop, bk_color, false);
}
int emf_stretch_blt(EmfWriter* w, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage, std::uint32_t rop,
                    std::uint32_t bk_color) {
    if (!dib) return EMF_ERR_ARG;
    return blt_record(w, EMF_STRETCHBLT, b, dib, usage, rop, bk_color, true);
}
int emf_alpha_blend(EmfWriter* w, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage,
                    std::uint32_t blend_function) {
    // The field that holds the raster operation in the other records carries the blend function
    // here, and the transparent colour in emf_transparent_blt.
    return blt_record(w, EMF_ALPHABLEND, b, dib, usage, blend_function, 0, true);
}
int emf_transparent_blt(EmfWriter* w, const EmfBlt& b, const EmfDib* dib, std::uint32_t usage,
                        std::uint32_t transparent_color) {
    return blt_record(w, EMF_TRANSPARENTBLT, b, dib, usage, transparent_color, 0, true);
}

int emf_plg_blt(EmfWriter* w, const EmfPoint points[3], std::int32_t x_src, std::int32_t y_src,
                std::int32_t cx_src, std::int32_t cy_src, const EmfDib* dib, std::uint32_t usage,
                std::uint32_t bk_color) {
    if (!w || !points || !dib) return EMF_ERR_ARG;
    std::uint64_t bmi = 0, bits = 0;
    int st = dib_sizes(dib, usage, &bmi, &bits);
    if (st != EMF_OK) return st;
    // 8 bytes of record start, 16 of bounds, 24 for three corners, 16 for the source rectangle, 24
    // for the transform, 8 for colour and usage, 16 for the bitmap's offsets and sizes and 28 for
    // the unused mask.
    constexpr std::uint64_t fixed = 140;
    const std::uint64_t size = fixed + bmi + ((bits + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    st = reserve(w, size);
    if (st != EMF_OK) return st;
    // The fourth corner lies opposite the first: points[1] + points[2] - points[0].
    Box box;
    for (int i = 0; i < 3; ++i) add_point(w, &box, points[i].x, points[i].y);
    // Computed in double because the sum of 32-bit coordinates may overflow. With corners (0, 0),
    // (10, 0) and (5, 8) the fourth is (15, 8).
    add_point(w, &box, double(points[1].x) + points[2].x - points[0].x,
              double(points[1].y) + points[2].y - points[0].y);
    EmfRect rb = draw_box(w, box, false);
    return record(w, EMF_PLGBLT, size, [&] {
        put_rect(w, rb);
        for (int i = 0; i < 3; ++i) {
            put_i32(w, points[i].x);
            put_i32(w, points[i].y);
        }
        put_i32(w, x_src);
        put_i32(w, y_src);
        put_i32(w, cx_src);
        put_i32(w, cy_src);
        put_xform(w, EmfXform{1, 0, 0, 1, 0, 0});
        put_u32(w, bk_color);
        put_u32(w, usage);
        put_u32(w, static_cast<std::uint32_t>(fixed));
        put_u32(w, static_cast<std::uint32_t>(bmi));
        put_u32(w, static_cast<std::uint32_t>(fixed + bmi));
        put_u32(w, static_cast<std::uint32_t>(bits));
        // No mask: its position, usage, offsets and sizes are zero.
        for (int i = 0; i < 7; ++i) put_u32(w, 0);
        put_dib_header(w, dib, bits);
        put_dib_bits(w, dib, bits);
    });
}

int emf_set_dibits_to_device(EmfWriter* w, std::int32_t x_dest, std::int32_t y_dest, std::int32_t x_src,
                             std::int32_t y_src, std::int32_t cx_src, std::int32_t cy_src, const EmfDib* dib,
                             std::uint32_t usage) {
    if (!w || !dib) return EMF_ERR_ARG;
    std::uint64_t bmi = 0, bits = 0;
    int st = dib_sizes(dib, usage, &bmi, &bits);
    if (st != EMF_OK) return st;
    constexpr std::uint64_t fixed = 76;
    const std::uint64_t size = fixed + bmi + ((bits + 3) & ~3ull);
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    st = reserve(w, size);
    if (st != EMF_OK) return st;
    Box box;
    // This record has no destination size: the image is placed without stretching, so the source
    // extent also gives the extent at the destination.
    add_logical_rect(
        w, &box, EmfRect{x_dest, y_dest, clamp32(double(x_dest) + cx_src), clamp32(double(y_dest) + cy_src)});
    EmfRect rb = draw_box(w, box, false);
    // The scan count is positive even for a bitmap stored from the top down, whose height is
    // negative. All rows are supplied, starting with scan 0.
    const std::uint32_t rows = static_cast<std::uint32_t>(std::llabs(static_cast<long long>(dib->height)));
    return record(w, EMF_SETDIBITSTODEVICE, size, [&] {
        put_rect(w, rb);
        put_i32(w, x_dest);
        put_i32(w, y_dest);
        put_i32(w, x_src);
        put_i32(w, y_src);
        put_i32(w, cx_src);
        put_i32(w, cy_src);
        put_u32(w, static_cast<std::uint32_t>(fixed));
        put_u32(w, static_cast<std::uint32_t>(bmi));
        put_u32(w, static_cast<std::uint32_t>(fixed + bmi));
        put_u32(w, static_cast<std::uint32_t>(bits));
        put_u32(w, usage);
        put_u32(w, 0);  // first scan line
        put_u32(w, rows);
        put_dib_header(w, dib, bits);
        put_dib_bits(w, dib, bits);
    });
}

int emf_gradient_fill(EmfWriter* w, const EmfGradientVertex* vertices, std::uint32_t vertex_count,
                      const std::uint32_t* indices, std::uint32_t parts, std::uint32_t mode) {
    if (!w || mode > 2 || (vertex_count && !vertices) || (parts && !indices)) return EMF_ERR_ARG;
    // Mode 2 describes triangles with three vertex indices each; the other two modes describe
    // rectangles by two opposite corners.
    const std::uint64_t per = mode == 2 ? 3 : 2;
    for (std::uint64_t i = 0; i < parts * per; ++i)
        if (indices[i] >= vertex_count) return EMF_ERR_ARG;
    const std::uint64_t size = 36 + 16ull * vertex_count + 4 * per * parts;
    if (size > kMaxFileSize) return EMF_ERR_LIMIT;
    int st = reserve(w, size);
    if (st != EMF_OK) return st;
    Box box;
    // The box takes in each vertex, including those that no index refers to.
    for (std::uint32_t i = 0; i < vertex_count; ++i) add_point(w, &box, vertices[i].x, vertices[i].y);
    EmfRect rb = draw_box(w, box, false);
    return record(w, EMF_GRADIENTFILL, size, [&] {
        put_rect(w, rb);
        put_u32(w, vertex_count);
        put_u32(w, parts);
        put_u32(w, mode);
        for (std::uint32_t i = 0; i < vertex_count; ++i) {
            const EmfGradientVertex& v = vertices[i];
            put_i32(w, v.x);
            put_i32(w, v.y);
            put_u16(w, v.red);
            put_u16(w, v.green);
            put_u16(w, v.blue);
            put_u16(w, v.alpha);
        }
        for (std::uint64_t i = 0; i < parts * per; ++i) put_u32(w, indices[i]);
    });
}

// ---- comments ----------------------------------------------------------------------

int emf_comment(EmfWriter* w, const void* data, std::uint32_t size) {
    if (!w || (size && !data)) return EMF_ERR_ARG;
    // The size field stores the true byte count, while the record is padded: 5 bytes of data make
    // a record of 12 + 8 = 20 bytes.
    std::uint64_t rec = 12 + ((std::uint64_t{size} + 3) & ~3ull);
    return record(w, EMF_GDICOMMENT, rec, [&] {
        put_u32(w, size);
        put_bytes(w, data, size);
    });
}

int emf_comment_private(EmfWriter* w, std::uint32_t identifier, const void* data, std::uint32_t size) {
    if (!w || (size && !data)) return EMF_ERR_ARG;
    // The identifier counts as part of the comment's data, so the stored size is `size + 4`, which
    // must not wrap around in 32 bits. With 5 bytes of data, the field says 9 and the record takes
    // 12 + 12 = 24 bytes.
    if (size > 0xFFFFFFFFu - 4) return EMF_ERR_LIMIT;
    std::uint64_t rec = 12 + ((std::uint64_t{size} + 4 + 3) & ~3ull);
    return record(w, EMF_GDICOMMENT, rec, [&] {
        put_u32(w, size + 4);
        put_u32(w, identifier);
        put_bytes(w, data, size);
    });
}
