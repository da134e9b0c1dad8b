// Pens, brushes, fonts, bitmaps and regions: the handle table with its reference
// counts, creation, selection and deletion.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

namespace {

struct Table {
    // Recursive because locked functions call each other: make_stock holds the lock while insert
    // takes it again, and release and gdi_delete_object hold it while a lookup may fall through to
    // find_in_table.
    std::recursive_mutex mutex;
    // Each Object lives in its own heap allocation, so a rehash of the map does not move it. The
    // raw pointers kept in the threads' slots depend on this.
    std::unordered_map<gdi_obj, std::unique_ptr<Object>> objects;
    gdi_obj next = 1;
    // Handles of the stock objects, 0 until first asked for; make_stock fills them in under the
    // lock.
    gdi_obj pen = 0, brush = 0, bitmap = 0, font = 0, gray = 0;
};

Table& table() {
    // The fonts module's state is made first, so that it outlives the table: fonts made for font
    // objects still alive at exit (the stock font) are released into it.
    [[maybe_unused]] static const int fonts_first = fnt_live_fonts();
    static Table t;
    return t;
}

// Objects found lately by this thread, each in the slot of its handle's low bits: a drawing
// thread asks for its pen and for the brushes a device keeps (a few hundred, their handles
// mostly consecutive) over and over. Every removal from the table moves the epoch of its
// handle's slot on, which empties that slot in every thread at once; the handle can then only be
// found through the table. Removals of other objects (a device replacing its pen) leave the
// slot alone.
struct Found {
    // The value of the slot's erasure counter read before the lookup. The entry counts only while
    // the counter still has this value.
    std::uint64_t epoch;
    gdi_obj handle;
    Object* object;
};
// The next pattern brush's serial (see BrushData): never 0, never given twice in the process.
std::atomic<std::uint64_t> g_next_pattern_serial{1};

// The mask h & (kFound - 1) picks the slot, hence the power of two. Handles 44 and 300 both fall
// into slot 44 (300 & 255 = 44): they push each other out, and removing one also sends the next
// lookup of the other back to the table.
constexpr gdi_obj kFound = 256;  // a power of two
std::atomic<std::uint64_t> g_erasures[kFound] = {};
thread_local Found t_found[kFound] = {};

std::atomic<std::uint64_t>& erasures_of(gdi_obj h) {
    return g_erasures[h & (kFound - 1)];
}

// Removes an object from the table (with the table's lock held).
void erase(Table& t, std::unordered_map<gdi_obj, std::unique_ptr<Object>>::iterator it) {
    if (it == t.objects.end()) return;
    // The counter moves before the object is freed. A thread that reads the new count and misses
    // its slot must wait for the lock and then finds nothing; an entry stored under the old count
    // no longer matches.
    erasures_of(it->first).fetch_add(1, std::memory_order_acq_rel);
    t.objects.erase(it);
}

// Takes ownership of the object and gives it the next free handle. Numbers run on instead of
// filling gaps, so a handle just deleted is not given out again until the counter has wrapped. 0
// is skipped because the creating functions return it for failure.
gdi_obj insert(std::unique_ptr<Object> o) {
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (t.next == 0) t.next = 1;  // after 2^32 handles: wrap, skipping live ones
    while (t.objects.count(t.next)) ++t.next;
    o->id = t.next++;
    gdi_obj id = o->id;
    t.objects.emplace(id, std::move(o));
    return id;
}

// Makes a stock object on first use and returns the same handle afterwards. The lock is held from
// the test of the slot to its filling, so two threads cannot each make one. The colour matters for
// brushes only; a stock bitmap is a single pixel.
gdi_obj make_stock(gdi_obj& slot, int type, gdi_color color = gdi_rgb(255, 255, 255)) {
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (slot) return slot;
    auto o = std::make_unique<Object>();
    o->type = type;
    o->stock = true;
    if (type == GDI_OBJ_BRUSH) o->brush.color = color;
    if (type == GDI_OBJ_BITMAP) o->bitmap.pm.resize(1, 1, 0);
    slot = insert(std::move(o));
    return slot;
}

// find_any's way through the table, out of line so that the way through the thread's slots
// needs no stack frame.
[[gnu::noinline]] Object* find_in_table(gdi_obj h, std::uint64_t epoch, Found& f) {
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    auto it = t.objects.find(h);
    Object* o = it == t.objects.end() ? nullptr : it->second.get();
    // The epoch stored is the one the caller read before the lock was taken. Reading it afresh
    // here would also work under the lock, but an older value errs only towards another table
    // lookup. A miss is not remembered, so unknown handles take the lock each time.
    if (o) f = Found{epoch, h, o};
    return o;
}

}  // namespace

// Also returns objects that are marked deleted but still referenced, which reference counting
// needs; code acting on a caller's handle goes through find instead.
Object* find_any(gdi_obj h) {
    // The fast path: the objects this thread found last, while no object has left the table
    // since. A drawing thread asks for the same few pens and brushes over and over.
    const std::uint64_t epoch = erasures_of(h).load(std::memory_order_acquire);
    Found& f = t_found[h & (kFound - 1)];
    // The test for a null object is needed: an untouched slot is all zero and would otherwise
    // match handle 0 at epoch 0. With it, handle 0 goes to the table, where it never exists.
    if (f.object && f.handle == h && f.epoch == epoch) return f.object;
    return find_in_table(h, epoch, f);
}

// Hides an object from the moment gdi_delete_object marks it, even while references keep it in the
// table.
Object* find(gdi_obj h) {
    Object* o = find_any(h);
    return o && !o->deleted ? o : nullptr;
}

// Takes no lock for the count itself, as refs is atomic. An unknown handle is ignored, and an
// object already marked deleted can still gain a reference.
void add_ref(gdi_obj h) {
    if (Object* o = find_any(h)) o->refs.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference and finishes a deletion that gdi_delete_object had to put off. The lock
// covers both the count and the removal, so that a deletion running at the same time cannot remove
// the object a second time.
void release(gdi_obj h) {
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    // Found as find_any finds it (this thread's slots first); the table is searched for the
    // entry itself only when the object leaves it.
    Object* o = find_any(h);
    if (!o) return;
    // The count stops at 0, so a release without a matching add_ref does not wrap it or make it
    // negative.
    if (o->refs.load(std::memory_order_relaxed) > 0) o->refs.fetch_sub(1, std::memory_order_relaxed);
    if (o->deleted && o->refs == 0 && !o->stock) {
        // Runs while the object is still in the table; after erase the pointer o is dangling.
        forget_object(h);
        erase(t, t.objects.find(h));
    }
}

gdi_obj stock_pen() {
    return make_stock(table().pen, GDI_OBJ_PEN);
}
gdi_obj stock_brush() {
    return make_stock(table().brush, GDI_OBJ_BRUSH);
}
gdi_obj stock_gray_brush() {
    return make_stock(table().gray, GDI_OBJ_BRUSH, gdi_rgb(128, 128, 128));
}
gdi_obj stock_bitmap() {
    return make_stock(table().bitmap, GDI_OBJ_BITMAP);
}
gdi_obj stock_font() {
    return make_stock(table().font, GDI_OBJ_FONT);  // height 0: the default cell of the default face
}

namespace {

bool palette_depth(int bit_count) {
    return bit_count == 1 || bit_count == 2 || bit_count == 4 || bit_count == 8;
}

// Bytes in one row, rounded up to a multiple of four, or -1 for a width or depth that is not
// supported. Three pixels of 24 bits are 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes of which 9
// hold pixels. The 64-bit product keeps wide rows from overflowing.
std::int64_t row_bytes(int width, int bit_count) {
    if (width <= 0 || (!palette_depth(bit_count) && bit_count != 24 && bit_count != 32)) return -1;
    return (static_cast<std::int64_t>(width) * bit_count + 31) / 32 * 4;
}

// Checks a bitmap header and gives its row size and row count. A negative height means rows stored
// top down; it is widened before the sign is turned, since negating the smallest int would
// overflow. Both outputs are written even when the answer is false, so callers must test the
// result before using them.
bool layout_ok(const gdi_bitmap_info& info, std::int64_t* stride, std::int64_t* rows) {
    *stride = row_bytes(info.width, info.bit_count);
    *rows = info.height < 0 ? -static_cast<std::int64_t>(info.height) : info.height;
    if (*stride < 0 || *rows <= 0) return false;
    // Keep pictures below 2^31 bytes.
    if (*stride * *rows > (std::int64_t{1} << 31)) return false;
    // One-bit pictures need both colours, while the other palette depths accept a shorter table,
    // from 1 entry up to 2^depth, such as 16 for 4 bits.
    if (info.bit_count == 1 && (!info.palette || info.palette_count < 2)) return false;
    if (palette_depth(info.bit_count) &&
        (!info.palette || info.palette_count < 1 || info.palette_count > (1 << info.bit_count)))
        return false;
    return true;
}

// Packs a palette entry as an opaque pixel with red in bits 16 to 23: red 255, green 128, blue 0
// becomes 0xFFFF8000.
std::uint32_t quad_rgb(const gdi_rgbquad& q) {
    return 0xFF000000u | (std::uint32_t{q.red} << 16) | (std::uint32_t{q.green} << 8) | q.blue;
}

}  // namespace

bool dib_layout(const gdi_bitmap_info& info, std::int64_t* stride, std::int64_t* rows) {
    return layout_ok(info, stride, rows);
}

// Keeps only a pointer to the caller's bits, which must outlive the reader. The palette is turned
// into pixels once here; indexes beyond its end map to opaque black, so a short palette is never
// read past its end.
DibReader::DibReader(const gdi_bitmap_info& info, const void* bits, std::int64_t stride, std::int64_t rows)
    : base_(static_cast<const std::uint8_t*>(bits)),
      stride_(stride),
      width_(info.width),
      height_(static_cast<int>(rows)),
      bits_(info.bit_count),
      top_down_(info.height < 0) {
    // Only the depths of a palette read the table.
    if (palette_depth(bits_))
        for (int i = 0; i < 256; ++i)
            lut_[i] = i < info.palette_count ? quad_rgb(info.palette[i]) : 0xFF000000u;
}

// Converts a whole bitmap into out, top row first. Null bits are no error: the picture is then
// opaque black of the right size. When the header is refused, out is left as it was.
bool dib_to_pixmap(const gdi_bitmap_info& info, const void* bits, Pixmap& out) {
    std::int64_t stride, rows;
    if (!layout_ok(info, &stride, &rows)) return false;
    // Keep pictures below 2^28 pixels.
    if (static_cast<std::int64_t>(info.width) * rows > (std::int64_t{1} << 28)) return false;
    out.resize(info.width, static_cast<int>(rows), 0xFF000000u);
    if (!bits) return true;
    const DibReader reader(info, bits, stride, rows);
    for (int r = 0; r < out.height; ++r)
        reader.row(0, r, info.width, out.px.data() + static_cast<std::size_t>(r) * info.width);
    return true;
}

// Refreshes a section's picture from its raw bits, which the program can write directly through
// the pointer from gdi_create_dib_section. It must run before the picture is read, as new_brush
// does for patterns. Pixels not yet pushed are overwritten. Other bitmaps have no raw bits and are
// left alone.
void bitmap_pull(BitmapData& b) {
    if (!b.section) return;
    // The stored height keeps its sign, which tells the row order; the picture's own height is
    // always positive.
    gdi_bitmap_info info{b.pm.width, b.dib_height, b.bit_count, b.palette.data(),
                         static_cast<int>(b.palette.size())};
    dib_to_pixmap(info, b.bits.data(), b.pm);
}

// The way back from bitmap_pull: writes the picture into the raw bits at the section's depth, so
// that the program sees what was drawn.
void bitmap_push(BitmapData& b) {
    if (!b.section) return;
    const int w = b.pm.width, rows = b.pm.height;
    const std::int64_t stride = row_bytes(w, b.bit_count);
    const bool indexed = b.bit_count == 1 || b.bit_count == 4 || b.bit_count == 8;
    // Paletted sections keep the index of the nearest palette colour (the
    // first of equals, so palette colours come back exact); a drawing has
    // few colours, so each is looked up once.
    std::unordered_map<std::uint32_t, std::uint8_t> nearest;
    std::uint32_t last_colour = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    auto index_of = [&](std::uint32_t c) -> std::uint8_t {
        // The top byte is dropped, so pixels differing only there share one lookup.
        c &= 0xFFFFFFu;
        // Runs of one colour are answered here without touching the map.
        if (have_last && c == last_colour) return last_index;
        auto it = nearest.find(c);
        std::uint8_t best = 0;
        if (it != nearest.end()) {
            best = it->second;
        } else {
            const int red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
            long best_d = -1;
            for (std::size_t i = 0; i < b.palette.size(); ++i) {
                const gdi_rgbquad& q = b.palette[i];
                // Squared distance in RGB. With black at index 0 and white at 1, the grey 0x808080
                // is 3 * 128² = 49152 from black and 3 * 127² = 48387 from white, so it becomes
                // index 1.
                const long d = long{q.red - red} * (q.red - red) + long{q.green - green} * (q.green - green) +
                               long{q.blue - blue} * (q.blue - blue);
                if (best_d < 0 || d < best_d) {
                    best_d = d;
                    best = static_cast<std::uint8_t>(i);
                }
            }
            nearest.emplace(c, best);
        }
        last_colour = c;
        last_index = best;
        have_last = true;
        return best;
    };
    for (int r = 0; r < rows; ++r) {
        // Bottom-up sections store the last row first: with 10 rows, picture row 0 goes to stored
        // row 9.
        const int dst_row = b.dib_height < 0 ? r : rows - 1 - r;
        std::uint8_t* d = b.bits.data() + dst_row * stride;
        const std::uint32_t* s = b.pm.px.data() + static_cast<std::size_t>(r) * w;
        if (indexed) {
            // The 4-bit and 1-bit cases below only OR bits in, so the old indexes must be cleared
            // first. This also zeroes the padding at the row's end.
            std::memset(d, 0, static_cast<std::size_t>(stride));
            for (int x = 0; x < w; ++x) {
                const std::uint8_t i = index_of(s[x]);
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 fills the high half
                // of byte 0 and x = 1 the low half; at 1 bit, x = 10 sets 0x80 >> 2 = 0x20 in byte
                // 1.
                if (b.bit_count == 8)
                    d[x] = i;
                else if (b.bit_count == 4)
                    d[x >> 1] |= static_cast<std::uint8_t>((x & 1) ? i : i << 4);
                else if (i)
                    d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
            continue;
        }
        // True-colour pixels are stored blue, green, red. At 32 bits the fourth byte is written as
        // 0, so the picture's top byte is not passed on.
        const int bpp = b.bit_count / 8;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = s[x];
            d[bpp * x] = static_cast<std::uint8_t>(c & 0xFF);
            d[bpp * x + 1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
            d[bpp * x + 2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
            if (bpp == 4) d[bpp * x + 3] = 0;
        }
    }
}

// Tells whether a pixel lies on a hatch line, the pattern repeating every 8 pixels both ways from
// the origin of x and y. The mask also works for negative coordinates: -1 & 7 is 7, so the pattern
// runs on across 0 without a break.
bool hatch_on(int hatch, int x, int y) {
    const int u = x & 7, v = y & 7;
    switch (hatch) {
        case GDI_HS_HORIZONTAL:
            return v == 3;
        case GDI_HS_VERTICAL:
            return u == 4;
        case GDI_HS_FDIAGONAL:
            return u == v;
        case GDI_HS_BDIAGONAL:
            // The sum u + v is at most 14, so only a sum of exactly 7 matches: (0,7), (3,4) and
            // (7,0) lie on the rising line.
            return ((u + v) & 7) == 7;
        case GDI_HS_CROSS:
            return v == 3 || u == 4;
        case GDI_HS_DIAGCROSS:
            return u == v || ((u + v) & 7) == 7;
    }
    return false;
}

}  // namespace gdi_impl

using namespace gdi_impl;

namespace {

const char* kind_name(int kind) {
    return kind == GDI_PEN_GEOMETRIC ? "geometric" : "cosmetic";
}

// Works on a descriptor that has not been checked yet, so it accepts a null array or a bad count
// and stops at GDI_MAX_USER_DASHES entries.
std::string dashes_text(const std::uint32_t* d, int n) {
    std::string out;
    if (!d || n <= 0) return out;
    for (int i = 0; i < n && i < GDI_MAX_USER_DASHES; ++i) out += fmt(i ? ",%u" : "%u", d[i]);
    return out;
}

// Decides which pens gdi_ext_create_pen accepts: first the style against the kind, then the
// measures. Alternate is for cosmetic pens only and user dashes for geometric ones only.
bool pen_desc_ok(const gdi_pen_desc& d) {
    if (d.kind != GDI_PEN_COSMETIC && d.kind != GDI_PEN_GEOMETRIC) return false;
    switch (d.style) {
        case GDI_PS_SOLID:
        case GDI_PS_DASH:
        case GDI_PS_DOT:
        case GDI_PS_DASHDOT:
        case GDI_PS_DASHDOTDOT:
        case GDI_PS_NULL:
            break;
        case GDI_PS_ALTERNATE:
            if (d.kind != GDI_PEN_COSMETIC) return false;
            break;
        case GDI_PS_USERSTYLE: {
            if (d.kind != GDI_PEN_GEOMETRIC) return false;
            if (!d.dashes || d.dash_count < 1 || d.dash_count > GDI_MAX_USER_DASHES) return false;
            // Summed in 64 bits so that large lengths cannot wrap to 0: two dashes of 0x80000000
            // would do so in 32 bits. A total of 0 is refused, as such a pattern has no length to
            // advance along a line; single dashes of 0 are allowed.
            std::uint64_t sum = 0;
            for (int i = 0; i < d.dash_count; ++i) sum += d.dashes[i];
            if (sum == 0) return false;
            break;
        }
        default:
            return false;
    }
    // Cosmetic pens must be exactly 1 wide, and their cap and join are not checked. Geometric pens
    // may have width 0, which gdi_ext_create_pen raises to 1.
    if (d.kind == GDI_PEN_COSMETIC) return d.width == 1;
    if (d.width < 0) return false;
    if (d.cap < GDI_CAP_ROUND || d.cap > GDI_CAP_TRIANGLE) return false;
    if (d.join < GDI_JOIN_ROUND || d.join > GDI_JOIN_MITER) return false;
    return true;
}

const char* style_name(int s) {
    switch (s) {
        case GDI_PS_SOLID:
            return "solid";
        case GDI_PS_DASH:
            return "dash";
        case GDI_PS_DOT:
            return "dot";
        case GDI_PS_DASHDOT:
            return "dashdot";
        case GDI_PS_DASHDOTDOT:
            return "dashdotdot";
        case GDI_PS_NULL:
            return "null";
        case GDI_PS_USERSTYLE:
            return "user";
        case GDI_PS_ALTERNATE:
            return "alternate";
    }
    return "?";
}

const char* cap_name(int c) {
    return c == GDI_CAP_FLAT       ? "flat"
           : c == GDI_CAP_SQUARE   ? "square"
           : c == GDI_CAP_TRIANGLE ? "triangle"
                                   : "round";
}
const char* join_name(int j) {
    return j == GDI_JOIN_MITER ? "miter" : j == GDI_JOIN_BEVEL ? "bevel" : "round";
}

// Common end of the brush functions. A refusal returns 0 before insert, so the half-filled object
// is freed and no handle is used up.
gdi_obj new_brush(const gdi_brush_desc& d) {
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_BRUSH;
    o->brush.style = d.style;
    o->brush.color = d.color;
    o->brush.hatch = d.hatch;
    switch (d.style) {
        case GDI_BS_SOLID:
        case GDI_BS_HOLLOW:
            break;
        case GDI_BS_HATCHED:
            if (d.hatch < GDI_HS_HORIZONTAL || d.hatch > GDI_HS_DIAGCROSS) return 0;
            break;
        case GDI_BS_PATTERN: {
            Object* b = find(d.bitmap);
            if (!b || b->type != GDI_OBJ_BITMAP) return 0;
            // Brings in what the program wrote straight into a section's bits, which the pattern
            // would otherwise miss.
            bitmap_pull(b->bitmap);
            o->brush.pattern = b->bitmap.pm;
            // Each pattern brush gets its own serial, even when two are made from the same bitmap.
            // No reference to the bitmap's handle is taken, so the brush does not keep that object
            // in the table.
            o->brush.pattern_serial = g_next_pattern_serial.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        default:
            return 0;
    }
    return insert(std::move(o));
}

}  // namespace

gdi_obj gdi_ext_create_pen(const gdi_pen_desc* desc) {
    GDI_CALL(gdi_obj, "ext_create_pen",
             desc ? fmt("%s %s cap=%s join=%s w=%d color=%06x dashes=%s", kind_name(desc->kind),
                        style_name(desc->style), cap_name(desc->cap), join_name(desc->join), desc->width,
                        desc->color, dashes_text(desc->dashes, desc->dash_count).c_str())
                  : std::string("null"));
    if (!desc || !pen_desc_ok(*desc)) GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_EXTPEN;
    PenData& p = o->pen;
    p.kind = desc->kind;
    p.style = desc->style;
    p.cap = desc->cap;
    p.join = desc->join;
    p.width = std::max(1, desc->width);
    p.color = desc->color & 0xFFFFFFu;
    p.extended = true;
    // The dashes are copied, so the caller's array is needed only during the call. pen_desc_ok has
    // already vouched for the pointer and the count.
    if (desc->style == GDI_PS_USERSTYLE) p.dashes.assign(desc->dashes, desc->dashes + desc->dash_count);
    GDI_RET(insert(std::move(o)));
}

gdi_obj gdi_create_pen(int style, int width, gdi_color color) {
    GDI_CALL(gdi_obj, "create_pen", fmt("%s w=%d color=%06x", style_name(style), width, color));
    if (style < GDI_PS_SOLID || style > GDI_PS_NULL || width < 0) GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_PEN;
    PenData& p = o->pen;
    p.color = color & 0xFFFFFFu;
    // Widths 0 and 1 both give a cosmetic pen 1 wide that keeps its style. Wider pens are
    // geometric and lose their dashes: a dashed pen of width 3 draws solid, and only the null
    // style is kept.
    if (width <= 1) {
        p.kind = GDI_PEN_COSMETIC;
        p.style = style;
        p.width = 1;
    } else {
        p.kind = GDI_PEN_GEOMETRIC;
        p.style = style == GDI_PS_NULL ? GDI_PS_NULL : GDI_PS_SOLID;
        p.width = width;
    }
    GDI_RET(insert(std::move(o)));
}

gdi_obj gdi_create_brush(const gdi_brush_desc* desc) {
    GDI_CALL(gdi_obj, "create_brush",
             desc ? fmt("style=%d color=%06x hatch=%d bitmap=#%u", desc->style, desc->color, desc->hatch,
                        desc->bitmap)
                  : std::string("null"));
    if (!desc) GDI_RET(gdi_obj{0});
    GDI_RET(new_brush(*desc));
}

gdi_obj gdi_create_solid_brush(gdi_color color) {
    GDI_CALL(gdi_obj, "create_solid_brush", fmt("color=%06x", color));
    GDI_RET(new_brush(gdi_brush_desc{GDI_BS_SOLID, color & 0xFFFFFFu, 0, 0}));
}

gdi_obj gdi_create_hatch_brush(int hatch, gdi_color color) {
    GDI_CALL(gdi_obj, "create_hatch_brush", fmt("hatch=%d color=%06x", hatch, color));
    GDI_RET(new_brush(gdi_brush_desc{GDI_BS_HATCHED, color & 0xFFFFFFu, hatch, 0}));
}

gdi_obj gdi_create_pattern_brush(gdi_obj bitmap) {
    GDI_CALL(gdi_obj, "create_pattern_brush", fmt("bitmap=#%u", bitmap));
    GDI_RET(new_brush(gdi_brush_desc{GDI_BS_PATTERN, 0, 0, bitmap}));
}

gdi_obj gdi_create_hollow_brush() {
    GDI_CALL(gdi_obj, "create_hollow_brush", std::string());
    GDI_RET(new_brush(gdi_brush_desc{GDI_BS_HOLLOW, 0, 0, 0}));
}

gdi_obj gdi_create_font(const FntLogFont* desc) {
    GDI_CALL(gdi_obj, "create_font", desc ? font_desc_text(*desc) : std::string("null"));
    if (!desc) GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_FONT;
    o->font.lf = *desc;  // the face name is read up to its terminator or the end of its array
    GDI_RET(insert(std::move(o)));
}

// Hands out just the two stock brushes; the stock pen, bitmap and font are not offered here, and
// other numbers give 0.
gdi_obj gdi_get_stock_object(int which) {
    GDI_CALL(gdi_obj, "get_stock_object", fmt("%d", which));
    if (which == GDI_WHITE_BRUSH) GDI_RET(stock_brush());
    if (which == GDI_GRAY_BRUSH) GDI_RET(stock_gray_brush());
    GDI_RET(gdi_obj{0});
}

std::int64_t gdi_dib_row_bytes(int width, int bit_count) {
    return row_bytes(width, bit_count);
}

gdi_obj gdi_create_compatible_bitmap(gdi_dc* dc, int width, int height) {
    GDI_CALL(gdi_obj, "create_compatible_bitmap", fmt("%s %dx%d", dc_text(dc).c_str(), width, height));
    if (dc && !valid(dc)) GDI_RET(gdi_obj{0});
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. 16384 x
    // 16384 is exactly 2^28 and is the largest square accepted.
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 28))
        GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_BITMAP;
    o->bitmap.pm.resize(width, height, 0xFF000000u);
    GDI_RET(insert(std::move(o)));
}

// Makes a bitmap from a converted picture. The caller's bits are read only during the call, and
// the object is no section, so bitmap_pull and bitmap_push do nothing for it.
gdi_obj gdi_create_dib(const gdi_bitmap_info* info, const void* bits) {
    GDI_CALL(gdi_obj, "create_dib",
             info ? fmt("%dx%d bpp=%d", info->width, info->height, info->bit_count) : std::string("null"));
    if (!info) GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_BITMAP;
    if (!dib_to_pixmap(*info, bits, o->bitmap.pm)) GDI_RET(gdi_obj{0});
    GDI_RET(insert(std::move(o)));
}

// Makes a bitmap whose raw bits the program shares. The object owns the memory behind *bits, so
// that pointer is good only until the object leaves the table.
gdi_obj gdi_create_dib_section(gdi_dc* dc, const gdi_bitmap_info* info, void** bits) {
    GDI_CALL(gdi_obj, "create_dib_section",
             info ? fmt("%s %dx%d bpp=%d", dc_text(dc).c_str(), info->width, info->height, info->bit_count)
                  : std::string("null"));
    // Cleared before any check, so every refusal leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || !bits || (dc && !valid(dc))) GDI_RET(gdi_obj{0});
    std::int64_t stride, rows;
    if (!layout_ok(*info, &stride, &rows)) GDI_RET(gdi_obj{0});
    // layout_ok also accepts 2 bits per pixel, but bitmap_push cannot pack that depth, so sections
    // refuse it.
    if (info->bit_count != 1 && info->bit_count != 4 && info->bit_count != 8 && info->bit_count != 24 &&
        info->bit_count != 32)
        GDI_RET(gdi_obj{0});
    if (static_cast<std::int64_t>(info->width) * rows > (std::int64_t{1} << 28)) GDI_RET(gdi_obj{0});
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_BITMAP;
    BitmapData& b = o->bitmap;
    b.section = true;
    b.bit_count = info->bit_count;
    b.dib_height = info->height;
    if (info->bit_count <= 8)
        b.palette.assign(info->palette, info->palette + (info->bit_count == 1 ? 2 : info->palette_count));
    // The size is final: the address of this buffer goes to the caller, and a later resize could
    // move it and leave that pointer dangling.
    b.bits.assign(static_cast<std::size_t>(stride * rows), 0);
    b.pm.resize(info->width, static_cast<int>(rows), 0xFF000000u);
    // Makes the picture agree with the zeroed bits; with a palette that means the colour of entry
    // 0, not necessarily black.
    bitmap_pull(b);
    *bits = b.bits.data();
    GDI_RET(insert(std::move(o)));
}

// For a top-down section the height is still positive, as it comes from the picture and not from
// the header.
int gdi_get_bitmap_size(gdi_obj bitmap, gdi_size* size) {
    GDI_CALL(int, "get_bitmap_size", fmt("#%u", bitmap));
    Object* o = find(bitmap);
    if (!o || o->type != GDI_OBJ_BITMAP || !size) GDI_RET(0);
    *size = gdi_size{o->bitmap.pm.width, o->bitmap.pm.height};
    GDI_RET(1);
}

namespace {

int region_kind(const Region& r) {
    if (r.empty()) return GDI_REGION_NULL;
    return r.rect_count() == 1 ? GDI_REGION_SIMPLE : GDI_REGION_COMPLEX;
}

gdi_obj new_region(Region r) {
    auto o = std::make_unique<Object>();
    o->type = GDI_OBJ_REGION;
    o->region = std::move(r);
    return insert(std::move(o));
}

}  // namespace

gdi_obj gdi_create_rect_rgn(int left, int top, int right, int bottom) {
    GDI_CALL(gdi_obj, "create_rect_rgn", fmt("%d %d %d %d", left, top, right, bottom));
    // The corners may come in any order: (10, 10, 2, 5) gives the rectangle from (2, 5) to (10,
    // 10).
    IRect r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    GDI_RET(new_region(Region::from_rect(r)));
}

gdi_obj gdi_create_polygon_rgn(const gdi_point* points, int count, int fill_mode) {
    GDI_CALL(gdi_obj, "create_polygon_rgn",
             fmt("%d mode=%d %s", count, fill_mode, points_text(points, count).c_str()));
    if (!points || count < 0 || (fill_mode != GDI_ALTERNATE && fill_mode != GDI_WINDING)) GDI_RET(gdi_obj{0});
    Shape s;
    gdi_geom::Figure f;
    for (int i = 0; i < count; ++i) f.points.push_back({double(points[i].x), double(points[i].y)});
    f.closed = true;
    s.figures.push_back(std::move(f));
    // The rasterizer is clipped to 2^24 either way, so parts of the polygon outside that square
    // are not in the region.
    const IRect all{-(1 << 24), -(1 << 24), 1 << 24, 1 << 24};
    GDI_RET(new_region(gdi_geom::rasterize(s, fill_mode == GDI_WINDING, all)));
}

bool gdi_polygon_rgn_contains(const gdi_point* points, int count, int fill_mode, int x, int y) {
    GDI_CALL(bool, "polygon_rgn_contains",
             fmt("%d mode=%d %s %d %d", count, fill_mode, points_text(points, count).c_str(), x, y));
    if (!points || count < 0 || (fill_mode != GDI_ALTERNATE && fill_mode != GDI_WINDING)) GDI_RET(false);
    if (!within_region_bounds(x, y)) GDI_RET(false);
    Shape s;
    gdi_geom::Figure f;
    for (int i = 0; i < count; ++i) f.points.push_back({double(points[i].x), double(points[i].y)});
    f.closed = true;
    s.figures.push_back(std::move(f));
    // Rasterizes with a clip of one pixel, so the answer follows the same fill rule as
    // gdi_create_polygon_rgn without building the full region or a table object.
    GDI_RET(gdi_geom::rasterize(s, fill_mode == GDI_WINDING, IRect{x, y, x + 1, y + 1}).contains(x, y));
}

// Stores the result in dest, which must already be a region, and returns its kind. Every error is
// found before dest is changed. A copy ignores b, which may then be an invalid handle.
int gdi_combine_rgn(gdi_obj dest, gdi_obj a, gdi_obj b, int mode) {
    GDI_CALL(int, "combine_rgn", fmt("#%u #%u #%u mode=%d", dest, a, b, mode));
    Object* d = find(dest);
    Object* ra = find(a);
    if (!d || !ra || d->type != GDI_OBJ_REGION || ra->type != GDI_OBJ_REGION) GDI_RET(GDI_REGION_ERROR);
    if (mode == GDI_RGN_COPY) {
        d->region = ra->region;
        GDI_RET(region_kind(d->region));
    }
    Object* rb = find(b);
    if (!rb || rb->type != GDI_OBJ_REGION || mode < GDI_RGN_AND || mode > GDI_RGN_DIFF)
        GDI_RET(GDI_REGION_ERROR);
    // Indexed by mode - 1, so the order here must follow the values of the mode constants; the
    // range check above keeps the index inside.
    static const gdi_geom::Op ops[] = {gdi_geom::Op::And, gdi_geom::Op::Or, gdi_geom::Op::Xor,
                                       gdi_geom::Op::Diff};
    d->region = gdi_geom::combine(ra->region, rb->region, ops[mode - 1]);
    GDI_RET(region_kind(d->region));
}

bool gdi_rgn_contains(gdi_obj region, int x, int y) {
    GDI_CALL(bool, "rgn_contains", fmt("#%u %d %d", region, x, y));
    Object* o = find(region);
    GDI_RET(o && o->type == GDI_OBJ_REGION && o->region.contains(x, y));
}

int gdi_get_rgn_box(gdi_obj region, gdi_rect* box) {
    GDI_CALL(int, "get_rgn_box", fmt("#%u", region));
    Object* o = find(region);
    if (!o || o->type != GDI_OBJ_REGION || !box) GDI_RET(GDI_REGION_ERROR);
    IRect r = o->region.box();
    *box = gdi_rect{r.left, r.top, r.right, r.bottom};
    GDI_RET(region_kind(o->region));
}

gdi_obj gdi_impl::new_region_object(Region r) {
    return new_region(std::move(r));
}

int gdi_impl::region_kind_of(const Region& r) {
    return region_kind(r);
}

// An object that was deleted while still referenced reports 0, since find hides it.
int gdi_object_type(gdi_obj obj) {
    GDI_CALL(int, "object_type", fmt("#%u", obj));
    Object* o = find(obj);
    GDI_RET(o ? o->type : 0);
}

// Counts objects marked deleted but still held by a reference, as they remain in the table; stock
// objects are left out.
int gdi_live_objects() {
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    int n = 0;
    for (auto& [id, o] : t.objects)
        if (!o->stock) ++n;
    return n;
}

int gdi_delete_object(gdi_obj obj) {
    GDI_CALL(int, "delete_object", fmt("#%u", obj));
    Table& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    Object* o = find(obj);
    if (!o) GDI_RET(0);
    // Deleting a stock object reports success and changes nothing, so callers need not tell stock
    // handles from their own.
    if (o->stock) GDI_RET(1);
    // From here on find no longer sees the object, so a second deletion returns 0. If references
    // remain, the last release removes it.
    o->deleted = true;
    if (o->refs == 0) {
        forget_object(obj);
        erase(t, t.objects.find(obj));
    }
    GDI_RET(1);
}

gdi_obj gdi_create_rgn_from_rects(const gdi_rect* rects, int count) {
    GDI_CALL(gdi_obj, "create_rgn_from_rects", fmt("%d", count));
    if (count < 0 || count > GDI_MAX_REGION_RECTS || (count > 0 && !rects)) GDI_RET(gdi_obj{0});
    // Every rectangle a figure of the same turn: their union under the non-zero rule covers
    // exactly their pixels.
    Shape s;
    s.figures.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const gdi_rect& r = rects[i];
        // Sorting the corners gives every figure the same turn. Under the non-zero rule, two
        // overlapping rectangles of opposite turn would count +1 and -1 and leave a hole where
        // they meet.
        const double l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
        const double rr = std::max(r.left, r.right), b = std::max(r.top, r.bottom);
        // Rectangles without width or height cover no pixel. If none is left, or count is 0, the
        // result is still a valid handle, to an empty region.
        if (l == rr || t == b) continue;
        gdi_geom::Figure f;
        f.points = {{l, t}, {rr, t}, {rr, b}, {l, b}};
        f.closed = true;
        s.figures.push_back(std::move(f));
    }
    const IRect all{-(1 << 24), -(1 << 24), 1 << 24, 1 << 24};
    GDI_RET(new_region(gdi_geom::rasterize(s, true, all)));
}

// Meant for two calls: with null rects it returns the number needed, then it fills the array. An
// array too small gives -1 with nothing written, such as room for 2 when the region has 3. Between
// the calls the region must not change, or the count may no longer fit.
int gdi_get_region_rects(gdi_obj region, gdi_rect* rects, int max_count) {
    GDI_CALL(int, "get_region_rects", fmt("#%u %d", region, max_count));
    Object* o = find(region);
    if (!o || o->type != GDI_OBJ_REGION) GDI_RET(-1);
    const std::size_t n = o->region.rect_count();
    if (n > static_cast<std::size_t>(INT32_MAX)) GDI_RET(-1);
    if (!rects) GDI_RET(static_cast<int>(n));
    if (max_count < 0 || static_cast<std::size_t>(max_count) < n) GDI_RET(-1);
    std::size_t i = 0;
    o->region.for_each_rect([&](int l, int t, int r, int b) { rects[i++] = gdi_rect{l, t, r, b}; });
    GDI_RET(static_cast<int>(n));
}
