// The EMF player: walks the records of an enhanced metafile with platform/emf's
// checked reader and makes the matching calls on a drawing context, so that a
// picture recorded by the metafile backend (or written by another program)
// can be drawn by any backend.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/emf/emf_dib.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/gdi/gdi_internal.h"

using namespace gdi_impl;

namespace {

constexpr EmfXform kIdentity{1, 0, 0, 1, 0, 0};

// Assembles the value lowest byte first, so the result depends neither on the host's byte order
// nor on p's alignment. It checks no length: callers compare the record's size with the last byte
// they will read.
std::uint32_t rd32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A bitmap of a record as 32-bit rows (blue, green, red, unused) in the
// record's row order, through the shared decoder (RLE8 too; an index past
// the colour table takes its last entry). Other compressions are not drawn.
bool decode_dib(const EmfDibRef& d, std::uint32_t usage, std::vector<std::uint8_t>* out,
                gdi_bitmap_info* info) {
    EmfDibRows rows;
    // A nonzero result means the bitmap could not be opened; the outputs are then still untouched.
    if (emf_dib_open(d, usage, EmfDibOptions{}, &rows)) return false;
    std::vector<std::uint8_t> rgb(rows.width * 3);
    out->assign(static_cast<std::size_t>(rows.width * rows.height * 4), 0);
    for (std::uint64_t r = 0; r < rows.height; ++r) {
        // Rows go out as the record stores them, without a flip; the sign of d.height, passed on
        // in info, tells the context which way up they are.
        emf_dib_row(rows, r, 0, rows.width, rgb.data());
        std::uint8_t* o = out->data() + r * rows.width * 4;
        for (std::uint64_t x = 0; x < rows.width; ++x) {
            // The decoder gives red, green, blue and the context takes blue, green, red, so the
            // outer two change places. The fourth byte keeps the 0 that assign() put there.
            o[4 * x] = rgb[3 * x + 2];
            o[4 * x + 1] = rgb[3 * x + 1];
            o[4 * x + 2] = rgb[3 * x];
        }
    }
    *info = gdi_bitmap_info{d.width, d.height, 32, nullptr, 0};
    return true;
}

// The part of a bitmap record's bitmap its source box (sx, sy, sw, sh) takes, as 32-bit top-down
// rows, and the box's corner in that part: a small record may declare a bitmap of millions of
// pixels and show a few of them. The box's rows count from the top (a bitmap selected into a
// context), or, for StretchDIBits (`dib_rows`), from the bottom row of a bottom-up bitmap. A box
// that misses the bitmap takes its first pixel (none of it is drawn, as none of the whole bitmap
// would be).
bool decode_dib_box(const EmfDibRef& d, std::uint32_t usage, bool dib_rows, std::int64_t sx, std::int64_t sy,
                    std::int64_t sw, std::int64_t sh, std::vector<std::uint8_t>* out, gdi_bitmap_info* info,
                    int* box_x, int* box_y) {
    EmfDibRows rows;
    if (emf_dib_open(d, usage, EmfDibOptions{}, &rows)) return false;
    const auto w = static_cast<std::int64_t>(rows.width), h = static_cast<std::int64_t>(rows.height);
    const bool bottom_up = d.height > 0;
    // With h = 100, sy = 10 and sh = 20, a bottom-up bitmap gives top = 70: rows 70 to 89 from the
    // top are rows 10 to 29 from the bottom.
    const std::int64_t top = dib_rows && bottom_up ? h - sy - sh : sy;  // the box's first row from the top
    // A negative width or height mirrors the picture and makes the box run backwards from its
    // corner, so both ends are ordered before the cut. With sx = 50 and sw = -20 the columns are
    // 30 to 49, and the corner handed back is 50 - 30 = 20, from which the box still runs
    // backwards over the whole part.
    std::int64_t c0 = std::max<std::int64_t>(0, std::min(sx, sx + sw)),
                 c1 = std::min<std::int64_t>(w, std::max(sx, sx + sw));
    std::int64_t t0 = std::max<std::int64_t>(0, std::min(top, top + sh)),
                 t1 = std::min<std::int64_t>(h, std::max(top, top + sh));
    // The one-pixel part keeps the sizes below above zero. The corner is then counted from (0, 0)
    // of the bitmap, so a box that lay outside the bitmap also lies outside this pixel.
    if (c0 >= c1 || t0 >= t1) c0 = t0 = 0, c1 = t1 = 1;
    // A corner the context's whole numbers cannot hold (a box of StretchDIBits counted from far
    // below the bitmap): the whole bitmap, as the record stands.
    if (top - t0 < INT_MIN || top - t0 > INT_MAX || sx - c0 < INT_MIN || sx - c0 > INT_MAX) return false;
    // Only the part is allocated and decoded, so the cost follows the visible box and not the size
    // the record declares.
    const std::int64_t cw = c1 - c0, ch = t1 - t0;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(cw) * 3);
    out->assign(static_cast<std::size_t>(cw * ch * 4), 0);
    for (std::int64_t k = 0; k < ch; ++k) {
        // Turns a row counted from the top into the row's place in the record. In a bottom-up
        // bitmap of 100 rows, row 70 from the top is stored row 29. The part is therefore always
        // top-down, which its negative height in info states.
        const std::int64_t stored = bottom_up ? h - 1 - (t0 + k) : t0 + k;
        emf_dib_row(rows, static_cast<std::uint64_t>(stored), static_cast<std::uint64_t>(c0),
                    static_cast<std::uint64_t>(cw), rgb.data());
        std::uint8_t* o = out->data() + k * cw * 4;
        for (std::int64_t x = 0; x < cw; ++x) {
            o[4 * x] = rgb[3 * x + 2];
            o[4 * x + 1] = rgb[3 * x + 1];
            o[4 * x + 2] = rgb[3 * x];
        }
    }
    *info = gdi_bitmap_info{static_cast<int>(cw), -static_cast<int>(ch), 32, nullptr, 0};
    *box_x = static_cast<int>(sx - c0);
    *box_y = static_cast<int>(top - t0);
    return true;
}

// A memory context holding the part of a blit record's bitmap its source box (x, y, cx, cy, rows
// from the top) takes, placed where that part lies in the whole bitmap (by the context's viewport
// origin); `mem` is null when the bitmap cannot be decoded.
class BoxSource {
public:
    // Gets the part from decode_dib_box and shifts the context so that callers can go on using the
    // record's own source coordinates. For a box at x = 500 whose part starts at column 500,
    // part_x is 0 and the viewport origin becomes -500, so logical 500 lands on pixel 0 of the
    // part.
    BoxSource(gdi_dc* like, const EmfDibRef& d, std::uint32_t usage, int x, int y, int cx, int cy) {
        std::vector<std::uint8_t> bits;
        gdi_bitmap_info info{};
        int part_x = 0, part_y = 0;
        if (!decode_dib_box(d, usage, false, x, y, cx, cy, &bits, &info, &part_x, &part_y)) {
            // Second try with the whole bitmap, for a box whose corner the part could not express.
            // The assignment below then makes the viewport origin (0, 0), because nothing was cut
            // off.
            if (!decode_dib(d, usage, &bits, &info)) return;
            part_x = x, part_y = y;
        }
        bitmap_ = gdi_create_dib(&info, bits.data());
        if (!bitmap_) return;
        gdi_dc* dc = gdi_create_compatible_dc(like);
        // The context is published in mem only when all three steps worked. On a failure it is
        // deleted here, while the bitmap stays in bitmap_ for the destructor.
        if (dc && gdi_select_object(dc, bitmap_) && gdi_set_viewport_org(dc, part_x - x, part_y - y, nullptr))
            mem = dc;
        else if (dc)
            gdi_delete_dc(dc);
    }
    ~BoxSource() {
        // The context goes first, since the bitmap is still selected into it.
        if (mem) gdi_delete_dc(mem);
        if (bitmap_) gdi_delete_object(bitmap_);
    }
    // A copy would delete the same context and bitmap a second time.
    BoxSource(const BoxSource&) = delete;
    BoxSource& operator=(const BoxSource&) = delete;
    // Null after any failure; callers test it and draw nothing in that case.
    gdi_dc* mem = nullptr;

private:
    gdi_obj bitmap_ = 0;
};

// Makes a bitmap object of the whole decoded bitmap, or 0 when it cannot be decoded. The caller
// owns the handle and deletes it.
gdi_obj dib_object(const EmfDibRef& d, std::uint32_t usage) {
    std::vector<std::uint8_t> bits;
    gdi_bitmap_info info{};
    if (!decode_dib(d, usage, &bits, &info)) return 0;
    return gdi_create_dib(&info, bits.data());
}

// Points are row vectors, so the order of the arguments matters. With a scaling by 2 and b a shift
// by 10, x = 3 goes to 6 and then 16 (m11 = 2, dx = 10); with the two exchanged, dx is 20 and the
// same point goes to 26.
EmfXform compose(const EmfXform& a, const EmfXform& b) {  // a, then b
    return EmfXform{a.m11 * b.m11 + a.m12 * b.m21,      a.m11 * b.m12 + a.m12 * b.m22,
                    a.m21 * b.m11 + a.m22 * b.m21,      a.m21 * b.m12 + a.m22 * b.m22,
                    a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

// Converting a double outside the range of the integer type is undefined in C++, and a large scale
// can take a region's edge that far. The limits are plus and minus 2 to the power 30.
std::int32_t clamp_int(double v) {
    return static_cast<std::int32_t>(std::clamp(v, -1073741824.0, 1073741824.0));
}

// Compares exactly, without a tolerance: a transform that is merely close to the identity is still
// set as a real transform.
bool same(const EmfXform& a, const EmfXform& b) {
    return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx &&
           a.dy == b.dy;
}

// Plays one picture on a context it does not own. The order of calls is place() if wanted,
// begin(), play() for each record, then end(); begin() applies the placement, so place() must come
// before it. Without a placement, mapping records go straight to dc_. With one, they go to
// shadow_, and apply_placement() folds the shadow's state and the placement into the world
// transform of dc_. Drawing records pass their logical coordinates to dc_ in both cases.
class Player {
public:
    explicit Player(gdi_dc* dc) : dc_(dc) {}
    ~Player() {
        // Runs after end() has given the context its former objects back, so the handles deleted
        // here are no longer selected. An entry of 0 marks an object that could not be made;
        // stock_ holds no such entries.
        for (auto& [index, obj] : objects_)
            if (obj) gdi_delete_object(obj);
        for (auto& [index, obj] : stock_) gdi_delete_object(obj);
        if (shadow_) gdi_delete_dc(shadow_);
    }

    // Stretches the picture's bounds onto `to` (device pixels of the context):
    // the picture's mapping records then go to a shadow context of the same
    // device, and the context draws through one world transform (the
    // picture's world, its mapping, then the placement).
    // With `turns` quarter turns (counter-clockwise on the device) the
    // picture is stretched onto the box turned back, then turned into `to`.
    bool place(const EmfHeader& header, const gdi_rect& to, int turns) {
        const EmfRect& bounds = header.bounds;
        // The bounds include their last pixel: left 0 and right 99 make a width of 100. Doubles
        // keep the subtraction from overflowing for extreme coordinates.
        const double bw = static_cast<double>(bounds.right) - bounds.left + 1,
                     bh = static_cast<double>(bounds.bottom) - bounds.top + 1;
        // Empty bounds, with right one less than left, give a width of 0, by which the scales
        // below would divide.
        if (!(bw > 0) || !(bh > 0)) return false;
        const double tw = static_cast<double>(to.right) - to.left,
                     th = static_cast<double>(to.bottom) - to.top;
        // The C++ remainder keeps the sign, so -1 % 4 is -1; adding 4 and reducing again gives 3,
        // and any number of turns ends in 0 to 3.
        const int q = ((turns % 4) + 4) % 4;
        quarters_ = q;
        if (q == 0) {
            // Bounds from 100 to 299 (200 wide) placed on 0 to 400 give sx_ = 2 and ox_ = -200: x
            // = 100 goes to 0, and the outer edge at 300 goes to 400.
            sx_ = tw / bw;
            sy_ = th / bh;
            ox_ = to.left - bounds.left * sx_;
            oy_ = to.top - bounds.top * sy_;
        } else {
            // The unturned box from (0, 0), then the turn about it onto `to`.
            sx_ = (q == 2 ? tw : th) / bw;
            // After one or three quarter turns the picture's width runs along the height of the
            // target and its height along the width, so the two target sizes change places. A half
            // turn keeps them.
            sy_ = (q == 2 ? th : tw) / bh;
            // The target's position is left out here because the offsets of turn_ add it after the
            // turn.
            ox_ = -bounds.left * sx_;
            oy_ = -bounds.top * sy_;
            // Each row is m11, m12, m21, m22 for that number of turns. For one turn, x' = y +
            // to.left and y' = -x + to.bottom: the picture's top left corner goes to the bottom
            // left of the target and its top edge runs up the left side. Row 0 is not used here,
            // since without a turn turn_ keeps its identity defaults.
            static constexpr int kTurn[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
            turn_ = {kTurn[q][0],
                     kTurn[q][1],
                     kTurn[q][2],
                     kTurn[q][3],
                     q == 1 ? to.left : to.right,
                     q == 3 ? to.top : to.bottom};
        }
        // The shadow is the picture's reference device, whose pixels the bounds count (fixed
        // mapping modes follow its resolution); a header without one: a screen of 96 dpi.
        gdi_surface_desc d{1024, 768, 96, 96, 0, 0};
        const EmfSize px = header.device_pixels, mm = header.device_millimetres;
        // Both sizes must be usable before they replace the defaults: the millimetres are divisors
        // below, and a partly filled header would give a meaningless resolution.
        if (px.cx > 0 && px.cy > 0 && mm.cx > 0 && mm.cy > 0 && px.cx < 1000000 && px.cy < 1000000) {
            d.width = px.cx;
            d.height = px.cy;
            // Pixels per inch from the two sizes: 1920 pixels over 508 mm give 1920 * 25.4 / 508 =
            // 96. The clamp keeps odd headers from giving 0 or a huge value.
            d.dpi_x = std::clamp(static_cast<int>(std::lround(px.cx * 25.4 / mm.cx)), 1, 100000);
            d.dpi_y = std::clamp(static_cast<int>(std::lround(px.cy * 25.4 / mm.cy)), 1, 100000);
        }
        // Nothing is drawn on this context; it takes mapping records, saves and restores, and
        // apply_placement() reads its state. The destructor deletes it.
        shadow_ = gdi_create_recording_dc(&d);
        return shadow_ != nullptr;
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Saves the context's state and starts from the defaults of a new context.
    bool begin() {
        // The level serves twice: end() restores to it, and the records' absolute restore levels
        // are counted from it.
        base_ = gdi_save_dc(dc_);
        if (!base_) return false;
        gdi_select_clip_rgn(dc_, 0);
        // The transform is made the identity before the mode changes, because GDI refuses to leave
        // the advanced mode while another world transform is set.
        if (gdi_get_graphics_mode(dc_) == GDI_GM_ADVANCED) {
            const gdi_xform id{1, 0, 0, 1, 0, 0};
            gdi_set_world_transform(dc_, &id);
            gdi_set_graphics_mode(dc_, GDI_GM_COMPATIBLE);
        }
        // The mapping is reset as well, so that a caller's scale or origin does not leak into the
        // picture.
        gdi_set_map_mode(dc_, GDI_MM_TEXT);
        gdi_set_window_org(dc_, 0, 0, nullptr);
        gdi_set_viewport_org(dc_, 0, 0, nullptr);
        gdi_select_object(dc_, stock_pen());
        gdi_select_object(dc_, stock_brush());
        gdi_select_object(dc_, stock_font());
        gdi_set_rop2(dc_, GDI_R2_COPYPEN);
        gdi_set_bk_mode(dc_, GDI_OPAQUE);
        gdi_set_bk_color(dc_, gdi_rgb(255, 255, 255));
        gdi_set_text_color(dc_, 0);
        gdi_set_text_align(dc_, 0);
        gdi_set_poly_fill_mode(dc_, GDI_ALTERNATE);
        gdi_set_arc_direction(dc_, GDI_AD_COUNTERCLOCKWISE);
        gdi_set_miter_limit(dc_, 10.0f, nullptr);
        gdi_set_stretch_blt_mode(dc_, GDI_BLACKONWHITE);
        gdi_move_to(dc_, 0, 0, nullptr);
        gdi_abort_path(dc_);
        // Comes after the resets, which it partly overrides. It is needed here because a picture
        // without any mapping record would otherwise be drawn unplaced.
        if (shadow_) apply_placement();
        return true;
    }
    // Drops a path the records left open, then goes back to the player's own save level. That also
    // discards saves the records made and did not restore. Call it only after begin() has
    // succeeded.
    void end() {
        gdi_abort_path(dc_);
        gdi_restore_dc(dc_, base_);
    }

    void play(const EmfRecord& r);

private:
    gdi_dc* dc_;
    gdi_dc* shadow_ = nullptr;                  // the picture's mapping when it is placed
    // Without a placement these defaults change nothing, so clip_region() can apply them in both
    // cases.
    double sx_ = 1, sy_ = 1, ox_ = 0, oy_ = 0;  // picture device -> context device (before the turn)
    // A quarter turn of the placed picture: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
    struct Turn {
        // The factors are only -1, 0 or 1, so a turn moves whole coordinates to whole coordinates
        // and needs no rounding.
        int m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
        double x(double px, double py) const { return m11 * px + m21 * py + dx; }
        double y(double px, double py) const { return m12 * px + m22 * py + dy; }
    } turn_;
    int quarters_ = 0;  // the quarter turns of the placed picture, 0 .. 3
    // An angle of the picture (tenths of a degree) as the turned picture shows it.
    std::int32_t turned(std::int32_t angle) const {
        if (quarters_ == 0) return angle;
        // Each counter-clockwise quarter adds 900 tenths of a degree: 2700 turned once is 3600,
        // which wraps to 0. A negative angle may stay negative, as -1800 turned once gives -900,
        // the same direction as 2700.
        return static_cast<std::int32_t>((std::int64_t{angle} % 3600 + 900 * quarters_) % 3600);
    }
    int base_ = 0;   // the player's own save level
    // Restore records are checked against this count, so a picture cannot restore past the level
    // begin() saved and undo the caller's state.
    int saves_ = 0;  // saves made by the records
    // The picture's own world transform without mapping or placement, kept for records that
    // multiply it. It changes only when the context has accepted the new transform.
    EmfXform world_ = kIdentity;
    std::unordered_map<std::uint32_t, gdi_obj> objects_;  // EMF index -> facade object (0: not drawn)
    // Stock objects made on first use, keyed by the full stock index; the destructor deletes them.
    std::unordered_map<std::uint32_t, gdi_obj> stock_;

    // The context for mapping records: the shadow when the picture is placed.
    gdi_dc* map_dc() const { return shadow_ ? shadow_ : dc_; }
    // The shadow's world and mapping, then the placement, as the context's world transform.
    void apply_placement() {
        // In the compatible mode there is no world transform, so the identity stands in for it.
        gdi_xform w{1, 0, 0, 1, 0, 0};
        if (gdi_get_graphics_mode(shadow_) == GDI_GM_ADVANCED) gdi_get_world_transform(shadow_, &w);
        gdi_size we{1, 1}, ve{1, 1};
        gdi_point wo{0, 0}, vo{0, 0};
        gdi_get_window_ext(shadow_, &we);
        gdi_get_viewport_ext(shadow_, &ve);
        gdi_get_window_org(shadow_, &wo);
        gdi_get_viewport_org(shadow_, &vo);
        // Page to picture device: x * kx + cx; then the placement.
        const double kx = we.cx ? static_cast<double>(ve.cx) / we.cx : 1.0,
                     ky = we.cy ? static_cast<double>(ve.cy) / we.cy : 1.0;
        // With a window extent of 1000, a viewport extent of 500, a window origin of 200 and a
        // viewport origin of 10, kx is 0.5 and cx is 10 - 100 = -90, so x = 200 lands on 10.
        const double cx = vo.x - wo.x * kx, cy = vo.y - wo.y * ky;
        // Folds the placement into the same scale and shift. Continuing with sx_ = 2 and ox_ = 5:
        // ax = 1 and bx = -90 * 2 + 5 = -175, so x = 200 lands on 25, which is 10 * 2 + 5.
        const double ax = kx * sx_, ay = ky * sy_, bx = cx * sx_ + ox_, by = cy * sy_ + oy_;
        // The world, the mapping and the placement, then the turn.
        const double m11 = w.m11 * ax, m12 = w.m12 * ay, m21 = w.m21 * ax, m22 = w.m22 * ay,
                     dx = w.dx * ax + bx, dy = w.dy * ay + by;
        const Turn& t = turn_;
        // The turn is applied last, on the right of the product, because it works on the box that
        // has already been stretched. The arithmetic stays in double until this point, where the
        // context's float matrix is filled.
        const gdi_xform total{static_cast<float>(m11 * t.m11 + m12 * t.m21),
                              static_cast<float>(m11 * t.m12 + m12 * t.m22),
                              static_cast<float>(m21 * t.m11 + m22 * t.m21),
                              static_cast<float>(m21 * t.m12 + m22 * t.m22),
                              static_cast<float>(t.x(dx, dy)),
                              static_cast<float>(t.y(dx, dy))};
        // The mapping is already part of the matrix, so the context's own mapping must be neutral
        // or it would be applied a second time. The advanced mode is set before the transform
        // because GDI accepts a world transform in that mode only.
        gdi_set_map_mode(dc_, GDI_MM_TEXT);
        gdi_set_window_org(dc_, 0, 0, nullptr);
        gdi_set_viewport_org(dc_, 0, 0, nullptr);
        gdi_set_graphics_mode(dc_, GDI_GM_ADVANCED);
        gdi_set_world_transform(dc_, &total);
    }

    // Makes x the picture's world transform: on the shadow when the picture is placed, otherwise
    // on the context itself. When the context refuses x, world_ keeps its former value, so later
    // multiplications start from what is really in force.
    void set_world(const EmfXform& x) {
        if (shadow_) {
            const gdi_xform g{x.m11, x.m12, x.m21, x.m22, x.dx, x.dy};
            // The shadow stays in the advanced mode even for the identity; apply_placement() then
            // simply reads an identity back.
            gdi_set_graphics_mode(shadow_, GDI_GM_ADVANCED);
            if (gdi_set_world_transform(shadow_, &g)) world_ = x;
            apply_placement();
            return;
        }
        // The identity goes back to the compatible mode that begin() starts in, because GDI's
        // rules for things such as text and arcs differ between the modes. The transform is
        // cleared before the mode is changed, as in begin().
        if (same(x, kIdentity)) {
            if (gdi_get_graphics_mode(dc_) == GDI_GM_ADVANCED) {
                const gdi_xform id{1, 0, 0, 1, 0, 0};
                gdi_set_world_transform(dc_, &id);
                gdi_set_graphics_mode(dc_, GDI_GM_COMPATIBLE);
            }
            world_ = x;
            return;
        }
        gdi_set_graphics_mode(dc_, GDI_GM_ADVANCED);
        const gdi_xform g{x.m11, x.m12, x.m21, x.m22, x.dx, x.dy};
        if (gdi_set_world_transform(dc_, &g)) world_ = x;
    }
    // Brings world_ back in line after a restore record. Saved states hold the transform in the
    // context, not in world_, so without this a later multiply record would build on the transform
    // from before the restore.
    void reread_world() {
        gdi_xform g{1, 0, 0, 1, 0, 0};
        if (shadow_) apply_placement();
        if (gdi_get_graphics_mode(map_dc()) == GDI_GM_ADVANCED) gdi_get_world_transform(map_dc(), &g);
        world_ = EmfXform{g.m11, g.m12, g.m21, g.m22, g.dx, g.dy};
    }

    // Takes ownership of obj and frees what the index held before, since pictures reuse indices.
    // An obj of 0 is stored too, so that a failed creation does not leave the previous object
    // reachable under the index.
    void put_object(std::uint32_t index, gdi_obj obj) {
        auto it = objects_.find(index);
        if (it != objects_.end() && it->second) gdi_delete_object(it->second);
        objects_[index] = obj;
    }
    gdi_obj stock(std::uint32_t index);
    void create_pen(const EmfRecord& r);
    void create_brush(const EmfRecord& r);
    void clip_region(const EmfRecord& r);
    void clip_rect(const EmfRecord& r, int mode);
    void poly(const EmfRecord& r);
    void poly_draw(const EmfRecord& r);
    void angle_arc(const EmfRecord& r);
    void scale_extent(const EmfRecord& r);
    void poly_poly(const EmfRecord& r);
    void box(const EmfRecord& r);
    void blt(const EmfRecord& r);
    void plg_blt(const EmfRecord& r);
    void text(const EmfRecord& r);
};

// Gives the facade object for a stock index, made once and kept in stock_. Callers must not delete
// it. The DC brush and DC pen stand in their default colours, white and black.
gdi_obj Player::stock(std::uint32_t index) {
    auto it = stock_.find(index);
    if (it != stock_.end()) return it->second;
    gdi_obj o = 0;
    switch (index) {
        case EMF_WHITE_BRUSH:
        case EMF_DC_BRUSH:
            o = gdi_create_solid_brush(gdi_rgb(255, 255, 255));
            break;
        case EMF_LTGRAY_BRUSH:
            o = gdi_create_solid_brush(gdi_rgb(192, 192, 192));
            break;
        case EMF_GRAY_BRUSH:
            o = gdi_create_solid_brush(gdi_rgb(128, 128, 128));
            break;
        case EMF_DKGRAY_BRUSH:
            o = gdi_create_solid_brush(gdi_rgb(64, 64, 64));
            break;
        case EMF_BLACK_BRUSH:
            o = gdi_create_solid_brush(0);
            break;
        case EMF_NULL_BRUSH:
            o = gdi_create_hollow_brush();
            break;
        case EMF_WHITE_PEN:
            // In GDI a width of 0 is a line of one pixel whatever the mapping.
            o = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(255, 255, 255));
            break;
        case EMF_BLACK_PEN:
        case EMF_DC_PEN:
            o = gdi_create_pen(GDI_PS_SOLID, 0, 0);
            break;
        case EMF_NULL_PEN:
            o = gdi_create_pen(GDI_PS_NULL, 0, 0);
            break;
        case EMF_OEM_FIXED_FONT:
        case EMF_ANSI_FIXED_FONT:
        case EMF_ANSI_VAR_FONT:
        case EMF_SYSTEM_FONT:
        case EMF_DEVICE_DEFAULT_FONT:
        case EMF_SYSTEM_FIXED_FONT:
        case EMF_DEFAULT_GUI_FONT:
            // Returns past the store below, because the destructor deletes every handle kept in
            // stock_.
            return stock_font();  // the facade's own default font, never deleted
        default:                  // the palette
            return 0;
    }
    // A failed creation is not remembered, so the next request tries again.
    if (o) stock_[index] = o;
    return o;
}

void Player::create_pen(const EmfRecord& r) {
    EmfPenRecord p;
    if (emf_get_pen(r, &p) != EMF_OK) return;
    // The low four bits of the style hold the dash pattern; caps, joins and the kind of pen sit in
    // the bits above.
    const int dash = static_cast<int>(p.style & 0xF);
    gdi_obj o = 0;
    if (r.type == EMF_CREATEPEN) {
        // Dash styles past the null pen become solid. The width is unsigned in the record and is
        // capped, since a larger value would turn negative as an int. The mask keeps the colour's
        // three bytes and drops the top one.
        o = gdi_create_pen(dash <= GDI_PS_NULL ? dash : GDI_PS_SOLID,
                           static_cast<int>(std::min<std::uint32_t>(p.width, INT_MAX)), p.color & 0xFFFFFFu);
    } else {
        gdi_pen_desc d{};
        d.kind = (p.style & EMF_PS_GEOMETRIC) ? GDI_PEN_GEOMETRIC : GDI_PEN_COSMETIC;
        // A pen whose brush is null draws nothing, whatever its dash pattern says.
        d.style = p.brush_style == EMF_BS_NULL ? GDI_PS_NULL : dash;
        // Cap and join are four bits each: a style with 0x1200 in these places gives cap 2 and
        // join 1.
        d.cap = static_cast<int>((p.style >> 8) & 0xF);
        if (d.cap > GDI_CAP_FLAT) d.cap = GDI_CAP_ROUND;  // the format's caps end at flat
        d.join = static_cast<int>((p.style >> 12) & 0xF);
        // A cosmetic pen is always one pixel wide here, whatever width the record gives.
        d.width =
            d.kind == GDI_PEN_COSMETIC ? 1 : static_cast<int>(std::min<std::uint32_t>(p.width, INT_MAX));
        d.color = p.color & 0xFFFFFFu;
        // Points into p, which lives until both creation calls below are done.
        d.dashes = p.style_entries.empty() ? nullptr : p.style_entries.data();
        d.dash_count = static_cast<int>(p.style_entries.size());
        o = gdi_ext_create_pen(&d);
        if (!o) {  // a combination the facade does not draw: a solid pen of the same width
            d.style = d.style == GDI_PS_NULL ? GDI_PS_NULL : GDI_PS_SOLID;
            d.dashes = nullptr;
            d.dash_count = 0;
            if (d.cap > GDI_CAP_FLAT) d.cap = GDI_CAP_ROUND;
            // A join out of range is left for the first call to judge and replaced only for this
            // second try.
            if (d.join > GDI_JOIN_MITER) d.join = GDI_JOIN_ROUND;
            o = gdi_ext_create_pen(&d);
        }
    }
    // Reached even when both tries failed: the index then holds 0, and selecting it leaves the
    // current pen in place.
    put_object(p.index, o);
}

void Player::create_brush(const EmfRecord& r) {
    EmfBrushRecord b;
    if (emf_get_brush(r, &b) != EMF_OK) return;
    gdi_obj o = 0;
    if (r.type == EMF_CREATEBRUSHINDIRECT) {
        switch (b.style) {
            case EMF_BS_NULL:
                o = gdi_create_hollow_brush();
                break;
            case EMF_BS_HATCHED:
                // The cap keeps the conversion to int from turning negative. If the facade makes
                // no brush for the hatch, the case falls through and the area is filled with the
                // plain colour.
                o = gdi_create_hatch_brush(static_cast<int>(std::min<std::uint32_t>(b.hatch, 255)),
                                           b.color & 0xFFFFFFu);
                if (o) break;
                [[fallthrough]];
            default:
                o = gdi_create_solid_brush(b.color & 0xFFFFFFu);
                break;
        }
    } else if (gdi_obj bitmap = dib_object(b.dib, b.usage)) {
        // The brush does not need the bitmap once it is made, as in GDI, so the bitmap is deleted
        // at once.
        o = gdi_create_pattern_brush(bitmap);
        gdi_delete_object(bitmap);
    }
    // A pattern that could not be decoded is stored as 0, so selecting it later leaves the current
    // brush unchanged.
    put_object(b.index, o);
}

void Player::clip_region(const EmfRecord& r) {
    EmfRegionRecord g;
    if (emf_get_clip_region(r, &g) != EMF_OK) return;
    if (g.boxes.empty()) {
        // A copy of no region removes the clipping. The other modes have nothing to combine
        // without boxes and are passed over.
        if (g.mode == EMF_RGN_COPY) gdi_ext_select_clip_rgn(dc_, 0, GDI_RGN_COPY);
        return;
    }
    // Starts empty and collects the union of the boxes, so the record's mode is applied once to
    // the whole region and not box by box.
    gdi_obj all = gdi_create_rect_rgn(0, 0, 0, 0);
    for (const EmfRect& b : g.boxes) {
        // Device units of the picture: placed and turned with it.
        const auto px = [&](std::int32_t x) { return std::floor(x * sx_ + ox_ + 0.5); };
        // Edges are rounded, not sizes, so boxes that touch still touch after scaling. At a scale
        // of 1.25 an edge at 10 becomes 12.5 and rounds to 13 for both neighbours, leaving no gap.
        const auto py = [&](std::int32_t y) { return std::floor(y * sy_ + oy_ + 0.5); };
        const double l = px(b.left), t = py(b.top), r = px(b.right), btm = py(b.bottom);
        // Clip regions are in device units, which the world transform does not reach, so the turn
        // is applied by hand. It may swap the corners, hence the minimum and maximum below.
        const double x0 = turn_.x(l, t), y0 = turn_.y(l, t), x1 = turn_.x(r, btm), y1 = turn_.y(r, btm);
        gdi_obj one = gdi_create_rect_rgn(clamp_int(std::min(x0, x1)), clamp_int(std::min(y0, y1)),
                                          clamp_int(std::max(x0, x1)), clamp_int(std::max(y0, y1)));
        gdi_combine_rgn(all, all, one, GDI_RGN_OR);
        gdi_delete_object(one);
    }
    gdi_ext_select_clip_rgn(dc_, all, static_cast<int>(g.mode));
    gdi_delete_object(all);
}

void Player::clip_rect(const EmfRecord& r, int mode) {
    // The box is four 32-bit values after the 8 bytes of type and size, so 24 bytes are needed
    // before the raw reads below.
    if (r.size < 24) return;
    gdi_point p[2] = {
        {static_cast<std::int32_t>(rd32(r.data + 8)), static_cast<std::int32_t>(rd32(r.data + 12))},
        {static_cast<std::int32_t>(rd32(r.data + 16)), static_cast<std::int32_t>(rd32(r.data + 20))}};
    // The record gives logical units and a region takes device units. The conversion goes through
    // dc_, whose transform already contains the placement, so nothing is scaled by hand as in
    // clip_region().
    gdi_lp_to_dp(dc_, p, 2);
    gdi_obj rgn = gdi_create_rect_rgn(p[0].x, p[0].y, p[1].x, p[1].y);
    gdi_ext_select_clip_rgn(dc_, rgn, mode);
    gdi_delete_object(rgn);
}

// Copies field by field, because the reader and the drawing context have separate point types.
std::vector<gdi_point> to_points(const std::vector<EmfPoint>& pts) {
    std::vector<gdi_point> out(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) out[i] = gdi_point{pts[i].x, pts[i].y};
    return out;
}

void Player::poly(const EmfRecord& r) {
    EmfPoly p;
    // Half of INT_MAX leaves room for the point that the Bezier case adds in front, so n + 1
    // cannot overflow.
    if (emf_get_poly(r, &p) != EMF_OK || p.points.empty() || p.points.size() > INT_MAX / 2) return;
    std::vector<gdi_point> pts = to_points(p.points);
    const int n = static_cast<int>(pts.size());
    switch (r.type) {
        case EMF_POLYLINE:
        case EMF_POLYLINE16:
            gdi_polyline(dc_, pts.data(), n);
            break;
        case EMF_POLYGON:
        case EMF_POLYGON16:
            gdi_polygon(dc_, pts.data(), n);
            break;
        case EMF_POLYBEZIER:
        case EMF_POLYBEZIER16:
            gdi_poly_bezier(dc_, pts.data(), n);
            break;
        case EMF_POLYLINETO:
        case EMF_POLYLINETO16:
            // Each segment moves the current position, so the next record continues from the last
            // point.
            for (const gdi_point& q : pts) gdi_line_to(dc_, q.x, q.y);
            break;
        case EMF_POLYBEZIERTO:
        case EMF_POLYBEZIERTO16: {
            // From the current position; the facade starts a new figure for the curves.
            gdi_point at{};
            // The move is made only to learn the current position, which comes back in `at`. It
            // leaves the position at (0, 0), so both ways out below must set it again.
            gdi_move_to(dc_, 0, 0, &at);
            // A curve needs its start point as well: a record with 3 points becomes 4, which is
            // one full Bezier curve.
            pts.insert(pts.begin(), at);
            if (!gdi_poly_bezier(dc_, pts.data(), n + 1)) {
                // The curve was refused, so the position goes back to where the record found it.
                gdi_move_to(dc_, at.x, at.y, nullptr);
                break;
            }
            // The drawing position must end on the last point, where a following line or curve
            // record starts.
            gdi_move_to(dc_, pts.back().x, pts.back().y, nullptr);
            break;
        }
    }
}

// PolyDraw from the current position (the facade checks the point types and
// refuses the whole record for a type of no kind or a Bezier run cut short).
void Player::poly_draw(const EmfRecord& r) {
    EmfPolyDraw p;
    // The facade gets one count for both arrays, so a record with fewer types than points would
    // have it read past the end of the types.
    if (emf_get_poly_draw(r, &p) != EMF_OK || p.points.empty() || p.points.size() > INT_MAX / 2 ||
        p.types.size() != p.points.size())
        return;
    const std::vector<gdi_point> pts = to_points(p.points);
    gdi_poly_draw(dc_, pts.data(), p.types.data(), static_cast<int>(pts.size()));
}

void Player::angle_arc(const EmfRecord& r) {
    EmfAngleArc a;
    if (emf_get_angle_arc(r, &a) != EMF_OK) return;
    gdi_angle_arc(dc_, a.center.x, a.center.y, a.radius, a.start, a.sweep);
}

void Player::scale_extent(const EmfRecord& r) {
    EmfScaleExtent e;
    if (emf_get_scale_extent(r, &e) != EMF_OK) return;
    // A zero denominator is refused by the facade: the record is passed over.
    if (r.type == EMF_SCALEWINDOWEXTEX)
        gdi_scale_window_ext(map_dc(), e.x_num, e.x_denom, e.y_num, e.y_denom, nullptr);
    else
        gdi_scale_viewport_ext(map_dc(), e.x_num, e.x_denom, e.y_num, e.y_denom, nullptr);
    // Done here because the list at the end of play() does not include the scaling records.
    if (shadow_) apply_placement();
}

void Player::poly_poly(const EmfRecord& r) {
    EmfPolyPoly p;
    // The number of figures is later passed as an int, so a larger count is refused here.
    if (emf_get_poly_poly(r, &p) != EMF_OK || p.counts.empty() || p.counts.size() > INT_MAX) return;
    const std::vector<gdi_point> pts = to_points(p.points);
    if (r.type == EMF_POLYPOLYLINE || r.type == EMF_POLYPOLYLINE16) {
        gdi_poly_polyline(dc_, pts.data(), p.counts.data(), static_cast<int>(p.counts.size()));
        return;
    }
    std::vector<int> counts;
    for (std::uint32_t c : p.counts) {
        // The polygon call takes signed counts while the record's are unsigned. One count that
        // does not fit drops the whole record.
        if (c > INT_MAX) return;
        counts.push_back(static_cast<int>(c));
    }
    gdi_poly_polygon(dc_, pts.data(), counts.data(), static_cast<int>(counts.size()));
}

// One reader call serves all seven shapes. The corner size is used for the rounded rectangle only,
// and the start and end points only for the arc, pie and chord kinds.
void Player::box(const EmfRecord& r) {
    EmfBoxRecord b;
    if (emf_get_box(r, &b) != EMF_OK) return;
    const EmfRect& x = b.box;
    switch (r.type) {
        case EMF_RECTANGLE:
            gdi_rectangle(dc_, x.left, x.top, x.right, x.bottom);
            break;
        case EMF_ROUNDRECT:
            gdi_round_rect(dc_, x.left, x.top, x.right, x.bottom, b.corner.cx, b.corner.cy);
            break;
        case EMF_ARCTO:
            gdi_arc_to(dc_, x.left, x.top, x.right, x.bottom, b.start.x, b.start.y, b.end.x, b.end.y);
            break;
        case EMF_ELLIPSE:
            gdi_ellipse(dc_, x.left, x.top, x.right, x.bottom);
            break;
        case EMF_ARC:
            gdi_arc(dc_, x.left, x.top, x.right, x.bottom, b.start.x, b.start.y, b.end.x, b.end.y);
            break;
        case EMF_PIE:
            gdi_pie(dc_, x.left, x.top, x.right, x.bottom, b.start.x, b.start.y, b.end.x, b.end.y);
            break;
        case EMF_CHORD:
            gdi_chord(dc_, x.left, x.top, x.right, x.bottom, b.start.x, b.start.y, b.end.x, b.end.y);
            break;
    }
}

// Draws the bitmap records in one of three ways: StretchDIBits from decoded rows, an operation
// without a source straight on the context, and the others through a BoxSource. A bitmap that
// cannot be decoded draws nothing.
void Player::blt(const EmfRecord& r) {
    EmfBltRecord b;
    if (emf_get_blt(r, &b) != EMF_OK) return;
    if (r.type == EMF_STRETCHDIBITS) {
        std::vector<std::uint8_t> bits;
        gdi_bitmap_info info{};
        // Start as the record's own corner and are replaced only when decode_dib_box succeeds. If
        // it fails, the whole bitmap is decoded and these values still fit it.
        int sx = b.x_src, sy = b.y_src;
        if (!decode_dib_box(b.dib, b.usage, true, b.x_src, b.y_src, b.cx_src, b.cy_src, &bits, &info, &sx,
                            &sy) &&
            !decode_dib(b.dib, b.usage, &bits, &info))
            return;
        gdi_stretch_dib_bits(dc_, b.x_dest, b.y_dest, b.cx_dest, b.cy_dest, sx, sy, b.cx_src, b.cy_src,
                             bits.data(), &info, b.value);
        return;
    }
    if (!b.dib.present) {  // a raster operation without a source
        if (b.value == EMF_PATCOPY) {
            // The brush over the box: a polygon covers exactly its pixels.
            const std::int64_t x1 = std::int64_t{b.x_dest} + b.cx_dest,
                               y1 = std::int64_t{b.y_dest} + b.cy_dest;
            // The far corner is summed in 64 bits: 2000000000 + 1000000000 does not fit an int,
            // and such a box is not drawn.
            if (x1 < INT_MIN || x1 > INT_MAX || y1 < INT_MIN || y1 > INT_MAX) return;
            const gdi_point box[4] = {{b.x_dest, b.y_dest},
                                      {static_cast<std::int32_t>(x1), b.y_dest},
                                      {static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)},
                                      {b.x_dest, static_cast<std::int32_t>(y1)}};
            // The null pen keeps an outline from being added around the filled box. The picture's
            // pen is put back afterwards; 0 means that the selection failed and nothing has to be
            // undone.
            const gdi_obj pen = gdi_select_object(dc_, stock(EMF_NULL_PEN));
            gdi_polygon(dc_, box, 4);
            if (pen) gdi_select_object(dc_, pen);
            return;
        }
        gdi_bit_blt(dc_, b.x_dest, b.y_dest, b.cx_dest, b.cy_dest, nullptr, 0, 0, b.value);
        return;
    }
    // Lives to the end of the function, so the memory context outlasts the call that reads from
    // it. The source coordinates below are the record's own, because BoxSource has already shifted
    // its context to suit them.
    const BoxSource source(dc_, b.dib, b.usage, b.x_src, b.y_src, b.cx_src, b.cy_src);
    if (gdi_dc* mem = source.mem) {
        switch (r.type) {
            case EMF_BITBLT:
            case EMF_STRETCHBLT:
                gdi_stretch_blt(dc_, b.x_dest, b.y_dest, b.cx_dest, b.cy_dest, mem, b.x_src, b.y_src,
                                b.cx_src, b.cy_src, b.value);
                break;
            case EMF_TRANSPARENTBLT:
                // For this record the value is the transparent colour, not a raster operation; its
                // top byte is dropped.
                gdi_transparent_blt(dc_, b.x_dest, b.y_dest, b.cx_dest, b.cy_dest, mem, b.x_src, b.y_src,
                                    b.cx_src, b.cy_src, b.value & 0xFFFFFFu);
                break;
            case EMF_ALPHABLEND: {
                // The value packs operation, flags, constant alpha and alpha format, lowest byte
                // first. A value of 0x01800000 gives operation 0, flags 0 and alpha 128; its
                // format byte of 1 is replaced by 0.
                const gdi_blend_function f{static_cast<std::uint8_t>(b.value),
                                           static_cast<std::uint8_t>(b.value >> 8),
                                           static_cast<std::uint8_t>(b.value >> 16), 0};
                // A per-pixel alpha format is drawn with the constant alpha alone.
                gdi_alpha_blend(dc_, b.x_dest, b.y_dest, b.cx_dest, b.cy_dest, mem, b.x_src, b.y_src,
                                b.cx_src, b.cy_src, f);
                break;
            }
        }
    }
}

// The source box onto the parallelogram; a mask is not applied (the facade's PlgBlt has none).
void Player::plg_blt(const EmfRecord& r) {
    EmfPlgBltRecord b;
    if (emf_get_plg_blt(r, &b) != EMF_OK) return;
    const BoxSource source(dc_, b.dib, b.usage, b.x_src, b.y_src, b.cx_src, b.cy_src);
    if (source.mem) {
        // As in GDI's PlgBlt, three corners (upper left, upper right, lower left) fix the
        // parallelogram, and the fourth follows from them.
        const gdi_point pts[3] = {
            {b.points[0].x, b.points[0].y}, {b.points[1].x, b.points[1].y}, {b.points[2].x, b.points[2].y}};
        gdi_plg_blt(dc_, pts, source.mem, b.x_src, b.y_src, b.cx_src, b.cy_src);
    }
}

void Player::text(const EmfRecord& r) {
    EmfTextRecord t;
    // The limit also makes the conversion of the length to int exact.
    if (emf_get_text(r, &t) != EMF_OK || t.text.size() > static_cast<std::size_t>(GDI_MAX_TEXT)) return;
    const int n = static_cast<int>(t.text.size());
    std::vector<int> dx;
    // With this option each character has a horizontal and a vertical step. For two characters,
    // the steps 7, 0, 9, 0 give advances of 7 and 9; the vertical steps are not used.
    const std::size_t per = (t.options & EMF_ETO_PDY) ? 2 : 1;
    // An array too short for the text is ignored as a whole. A null pointer is then passed, and
    // the font's own advances apply.
    if (t.dx.size() >= per * t.text.size())
        for (std::size_t i = 0; i < t.text.size(); ++i) dx.push_back(t.dx[i * per]);
    const gdi_rect rect{t.rect.left, t.rect.top, t.rect.right, t.rect.bottom};
    // Other option bits are not passed on, and the rectangle goes along only when one of these two
    // uses it. An empty text still reaches the call, so that an opaque record can fill its
    // rectangle.
    const unsigned options = t.options & (GDI_ETO_OPAQUE | GDI_ETO_CLIPPED);
    gdi_ext_text_out(dc_, t.reference.x, t.reference.y, options, options ? &rect : nullptr, t.text.data(), n,
                     dx.empty() ? nullptr : dx.data());
}

// Carries out one record. A record that cannot be read, or whose type is not listed, is skipped
// and the playing goes on; only the reader's own failure ends the picture.
void Player::play(const EmfRecord& r) {
    std::uint32_t v = 0;
    EmfPoint pt{};
    // These two read the record into v or pt and tell whether that worked, so each case below acts
    // on a good value or does nothing.
    auto value = [&]() { return emf_get_value(r, &v) == EMF_OK; };
    auto point = [&]() { return emf_get_point(r, &pt) == EMF_OK; };
    switch (r.type) {
        // ---- mapping ----
        case EMF_SETMAPMODE:
            if (value()) gdi_set_map_mode(map_dc(), static_cast<int>(v));
            break;
        case EMF_SETWINDOWEXTEX:
            if (point()) gdi_set_window_ext(map_dc(), pt.x, pt.y, nullptr);
            break;
        case EMF_SETWINDOWORGEX:
            if (point()) gdi_set_window_org(map_dc(), pt.x, pt.y, nullptr);
            break;
        case EMF_SETVIEWPORTEXTEX:
            if (point()) gdi_set_viewport_ext(map_dc(), pt.x, pt.y, nullptr);
            break;
        case EMF_SETVIEWPORTORGEX:
            if (point()) gdi_set_viewport_org(map_dc(), pt.x, pt.y, nullptr);
            break;
        case EMF_SETWORLDTRANSFORM:
        case EMF_MODIFYWORLDTRANSFORM: {
            EmfXform x{};
            std::uint32_t mode = 0;
            if (emf_get_xform(r, &x, &mode) != EMF_OK) break;
            // A left multiplication applies the record's transform before the current world, a
            // right one after it. An unknown mode leaves the world as it is.
            if (r.type == EMF_SETWORLDTRANSFORM || mode == EMF_MWT_SET)
                set_world(x);
            else if (mode == EMF_MWT_IDENTITY)
                set_world(kIdentity);
            else if (mode == EMF_MWT_LEFTMULTIPLY)
                set_world(compose(x, world_));
            else if (mode == EMF_MWT_RIGHTMULTIPLY)
                set_world(compose(world_, x));
            break;
        }
        // ---- objects ----
        case EMF_CREATEPEN:
        case EMF_EXTCREATEPEN:
            create_pen(r);
            break;
        case EMF_CREATEBRUSHINDIRECT:
        case EMF_CREATEDIBPATTERNBRUSHPT:
        case EMF_CREATEMONOBRUSH:
            create_brush(r);
            break;
        case EMF_EXTCREATEFONTINDIRECTW: {
            EmfFontRecord f;
            if (emf_get_font(r, &f) != EMF_OK) break;
            FntLogFont lf{};
            lf.height = f.font.height;
            lf.width = f.font.width;
            // A placed picture's quarter turns turn its texts with it: the
            // world transform moves their reference points, the angles turn
            // their base lines and glyphs.
            lf.escapement = turned(f.font.escapement);
            lf.orientation = turned(f.font.orientation);
            lf.weight = f.font.weight;
            lf.italic = f.font.italic;
            lf.underline = f.font.underline;
            lf.strike_out = f.font.strike_out;
            lf.char_set = f.font.char_set;
            // Bounded by both arrays, the record's 32 units and the facade's own size. The line
            // after it ends the name even when every unit was in use.
            for (std::size_t i = 0; i < FNT_FACESIZE && i < 32; ++i) lf.face_name[i] = f.font.face_name[i];
            lf.face_name[FNT_FACESIZE - 1] = u'\0';
            put_object(f.index, gdi_create_font(&lf));
            break;
        }
        case EMF_SELECTOBJECT:
            if (value()) {
                gdi_obj o = 0;
                // The stock flag separates built-in objects from the picture's own indices, which
                // share this one field.
                if (v & EMF_STOCK) {
                    o = stock(v);
                } else {
                    auto it = objects_.find(v);
                    if (it != objects_.end()) o = it->second;
                }
                // An unknown index, the palette or an object that could not be made gives 0, and
                // the current object stays selected.
                if (o) gdi_select_object(dc_, o);
            }
            break;
        case EMF_DELETEOBJECT:
            if (value()) {
                // Stock objects are not in this table, so a record that deletes one changes
                // nothing.
                auto it = objects_.find(v);
                if (it != objects_.end()) {
                    if (it->second) gdi_delete_object(it->second);
                    objects_.erase(it);
                }
            }
            break;
        // ---- modes ----
        case EMF_SETBKMODE:
            if (value()) gdi_set_bk_mode(dc_, static_cast<int>(v));
            break;
        case EMF_SETBKCOLOR:
            if (value()) gdi_set_bk_color(dc_, v & 0xFFFFFFu);
            break;
        case EMF_SETTEXTCOLOR:
            if (value()) gdi_set_text_color(dc_, v & 0xFFFFFFu);
            break;
        case EMF_SETTEXTALIGN:
            if (value()) gdi_set_text_align(dc_, v);
            break;
        case EMF_SETROP2:
            if (value()) gdi_set_rop2(dc_, static_cast<int>(v));
            break;
        case EMF_SETPOLYFILLMODE:
            if (value()) gdi_set_poly_fill_mode(dc_, static_cast<int>(v));
            break;
        case EMF_SETARCDIRECTION:
            if (value()) gdi_set_arc_direction(dc_, static_cast<int>(v));
            break;
        case EMF_SETSTRETCHBLTMODE:
            if (value()) gdi_set_stretch_blt_mode(dc_, static_cast<int>(v));
            break;
        case EMF_SETMITERLIMIT:
            if (value()) {
                // Written as a whole number; some writers store the bits of a float.
                float limit = static_cast<float>(v);
                // A limit of 10 written as a number is 0x0000000A, while the bits of 10.0f are
                // 0x41200000. Values above 0xFFFF are therefore read as float bits.
                if (v > 0xFFFF) std::memcpy(&limit, &v, sizeof limit);
                // Bits that are not a number fail both comparisons, so they are dropped together
                // with limits out of range.
                if (limit >= 1.0f && limit < 1e6f) gdi_set_miter_limit(dc_, limit, nullptr);
            }
            break;
        // ---- state ----
        case EMF_SAVEDC:
            // Counts successful saves only and saves the shadow in step, so one restore level
            // means the same moment in both contexts.
            if (gdi_save_dc(dc_)) {
                ++saves_;
                if (shadow_) gdi_save_dc(shadow_);
            }
            break;
        case EMF_RESTOREDC:
            if (value()) {
                const std::int32_t level = static_cast<std::int32_t>(v);
                // A negative level counts back from the newest save: -2 with 3 saves leaves 1. The
                // negation is done in 64 bits because the smallest 32-bit value has no positive
                // counterpart. A level beyond the records' own saves is ignored.
                if (level < 0 && -static_cast<std::int64_t>(level) <= saves_) {
                    if (gdi_restore_dc(dc_, level)) {
                        saves_ += level;
                        if (shadow_) gdi_restore_dc(shadow_, level);
                    }
                } else if (level > 0 && level <= saves_) {
                    // The record counts its saves from 1, while the context also holds base_ and
                    // what lies below it. With base_ = 3, the picture's level 1 is the context's
                    // level 4. The shadow has no save of the player's own and takes the level
                    // unchanged.
                    if (gdi_restore_dc(dc_, base_ + level)) {
                        // Restoring a level also uses it up: going back to level 2 of 5 leaves 1
                        // save.
                        saves_ = level - 1;
                        if (shadow_) gdi_restore_dc(shadow_, level);
                    }
                }
                // Also runs when the restore was refused; it then reads back the values already in
                // force.
                reread_world();
            }
            break;
        // ---- paths and clipping ----
        case EMF_BEGINPATH:
            gdi_begin_path(dc_);
            break;
        case EMF_ENDPATH:
            gdi_end_path(dc_);
            break;
        case EMF_CLOSEFIGURE:
            gdi_close_figure(dc_);
            break;
        case EMF_ABORTPATH:
            gdi_abort_path(dc_);
            break;
        case EMF_FLATTENPATH:
            gdi_flatten_path(dc_);
            break;
        case EMF_STROKEPATH:
            gdi_stroke_path(dc_);
            break;
        case EMF_FILLPATH:
            gdi_fill_path(dc_);
            break;
        case EMF_STROKEANDFILLPATH:
            gdi_stroke_and_fill_path(dc_);
            break;
        case EMF_SELECTCLIPPATH:
            if (value()) gdi_select_clip_path(dc_, static_cast<int>(v));
            break;
        case EMF_EXTSELECTCLIPRGN:
            clip_region(r);
            break;
        case EMF_INTERSECTCLIPRECT:
            // Both box records share one reader and differ only in how the box is combined: this
            // one keeps what lies inside it, the next one cuts it out.
            clip_rect(r, GDI_RGN_AND);
            break;
        case EMF_EXCLUDECLIPRECT:
            clip_rect(r, GDI_RGN_DIFF);
            break;
        case EMF_OFFSETCLIPRGN:
            if (point()) gdi_offset_clip_rgn(dc_, pt.x, pt.y);
            break;
        case EMF_SETMETARGN:
            gdi_set_meta_rgn(dc_);
            break;
        case EMF_SCALEVIEWPORTEXTEX:
        case EMF_SCALEWINDOWEXTEX:
            scale_extent(r);
            break;
        case EMF_ANGLEARC:
            angle_arc(r);
            break;
        // ---- primitives ----
        case EMF_MOVETOEX:
            if (point()) gdi_move_to(dc_, pt.x, pt.y, nullptr);
            break;
        case EMF_LINETO:
            if (point()) gdi_line_to(dc_, pt.x, pt.y);
            break;
        case EMF_POLYLINE:
        case EMF_POLYLINE16:
        case EMF_POLYGON:
        case EMF_POLYGON16:
        case EMF_POLYBEZIER:
        case EMF_POLYBEZIER16:
        case EMF_POLYLINETO:
        case EMF_POLYLINETO16:
        case EMF_POLYBEZIERTO:
        case EMF_POLYBEZIERTO16:
            poly(r);
            break;
        case EMF_POLYDRAW:
        case EMF_POLYDRAW16:
            poly_draw(r);
            break;
        case EMF_POLYPOLYLINE:
        case EMF_POLYPOLYLINE16:
        case EMF_POLYPOLYGON:
        case EMF_POLYPOLYGON16:
            poly_poly(r);
            break;
        case EMF_RECTANGLE:
        case EMF_ROUNDRECT:
        case EMF_ARCTO:
        case EMF_ELLIPSE:
        case EMF_ARC:
        case EMF_PIE:
        case EMF_CHORD:
            box(r);
            break;
        case EMF_SETPIXELV:
            // Type and size, two coordinates and a colour make 20 bytes, which must be there
            // before the raw reads.
            if (r.size >= 20)
                gdi_set_pixel(dc_, static_cast<std::int32_t>(rd32(r.data + 8)),
                              static_cast<std::int32_t>(rd32(r.data + 12)), rd32(r.data + 16) & 0xFFFFFFu);
            break;
        // ---- bitmaps ----
        case EMF_BITBLT:
        case EMF_STRETCHBLT:
        case EMF_TRANSPARENTBLT:
        case EMF_ALPHABLEND:
        case EMF_STRETCHDIBITS:
            blt(r);
            break;
        case EMF_PLGBLT:
            plg_blt(r);
            break;
        case EMF_EXTTEXTOUTW:
        case EMF_EXTTEXTOUTA:
            text(r);
            break;
        // Comment records carry nothing to draw.
        default:
            break;
    }
    // These records changed only the shadow, so the context's transform has to be rebuilt before
    // the next drawing record. World, scaling and restore records do this in their own code.
    if (shadow_) {
        switch (r.type) {
            case EMF_SETMAPMODE:
            case EMF_SETWINDOWEXTEX:
            case EMF_SETWINDOWORGEX:
            case EMF_SETVIEWPORTEXTEX:
            case EMF_SETVIEWPORTORGEX:
                apply_placement();
                break;
            default:
                break;
        }
    }
}

// Runs the whole sequence on an open reader and returns 1, or 0 with the reason in message when
// one is given. The reader stays open for the caller to close. A null placement leaves out the
// shadow, and the picture plays in its own device units.
int play(gdi_dc* dc, EmfReader* reader, std::string* message, const gdi_rect* placement, int turns) {
    Player player(dc);
    if (placement && !player.place(reader->header, *placement, turns)) {
        if (message) *message = "the picture has no bounds to place";
        return 0;
    }
    if (!player.begin()) {
        if (message) *message = "the context's state could not be saved";
        return 0;
    }
    // The loop below reads on while the reader returns 1. A negative result is an error, and any
    // other ends the picture normally.
    EmfRecord rec;
    int st;
    while ((st = emf_reader_next(reader, &rec)) == 1) player.play(rec);
    // Comes before the error check, so the caller's state is also restored after a broken record.
    // What was drawn up to that record stays.
    player.end();
    if (st < 0) {
        if (message) *message = reader->message;
        return 0;
    }
    // A message left from an earlier call does not outlast a success.
    if (message) message->clear();
    return 1;
}

}  // namespace

int gdi_play_enh_metafile(gdi_dc* dc, const void* data, std::uint64_t size, std::string* message,
                          const gdi_rect* placement, int turns) {
    GDI_CALL(int, "play_enh_metafile",
             fmt("%s %llu", dc_text(dc).c_str(), static_cast<unsigned long long>(size)));
    // These two refusals return 0 without touching message.
    if (!valid(dc) || !data) GDI_RET(0);
    EmfReader reader;
    if (emf_reader_open_memory(&reader, data, size) != EMF_OK) {
        // The text belongs to the reader, so it is copied before the reader is closed. The reader
        // is closed even though opening it failed.
        if (message) *message = reader.message;
        emf_reader_close(&reader);
        GDI_RET(0);
    }
    const int ok = play(dc, &reader, message, placement, turns);
    emf_reader_close(&reader);
    GDI_RET(ok);
}

// Differs from the memory version only in how the reader is opened; playing, messages and results
// are the same.
int gdi_play_enh_metafile_file(gdi_dc* dc, const char* path, std::string* message, const gdi_rect* placement,
                               int turns) {
    GDI_CALL(int, "play_enh_metafile_file", fmt("%s %s", dc_text(dc).c_str(), path ? path : "null"));
    if (!valid(dc) || !path) GDI_RET(0);
    EmfReader reader;
    if (emf_reader_open_file(&reader, path) != EMF_OK) {
        if (message) *message = reader.message;
        emf_reader_close(&reader);
        GDI_RET(0);
    }
    // The result is kept so that the reader can be closed before returning, whether or not the
    // picture played to its end.
    const int ok = play(dc, &reader, message, placement, turns);
    emf_reader_close(&reader);
    GDI_RET(ok);
}
