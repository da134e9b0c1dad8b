// What the markups' drawing code shares: objects selected into a context and
// put back (and deleted) when the drawing ends, the pens of the three passes,
// and small client-pixel helpers. Internal to markups/objects.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "markups/objects/markup_obj.h"

// Selects objects into a context and, when it goes, selects the previous ones
// back and deletes its own.
class MarkupDcObjects {
public:
    explicit MarkupDcObjects(gdi_dc* dc) : dc_(dc) {}
    ~MarkupDcObjects() { Release(); }
    MarkupDcObjects(const MarkupDcObjects&) = delete;
    MarkupDcObjects& operator=(const MarkupDcObjects&) = delete;

    // Selects a new object (deleted later); false, and the object deleted,
    // when it is null or cannot be selected.
    bool Select(gdi_obj obj) { return Select(obj, true); }
    // Select for an object kept by others when `owned` is false: it is selected and put
    // back, not deleted.
    bool Select(gdi_obj obj, bool owned) {
        if (!obj) return false;
        const gdi_obj old = gdi_select_object(dc_, obj);
        if (!old) {
            if (owned) gdi_delete_object(obj);
            return false;
        }
        const std::pair<gdi_obj, gdi_obj> held{old, owned ? obj : 0};
        if (count_ < kHeld)
            held_[count_++] = held;
        else
            more_.push_back(held);
        return true;
    }
    void Release() {
        for (auto it = more_.rbegin(); it != more_.rend(); ++it) Put(*it);
        more_.clear();
        while (count_ > 0) Put(held_[--count_]);
    }

private:
    void Put(const std::pair<gdi_obj, gdi_obj>& held) {
        gdi_select_object(dc_, held.first);
        if (held.second) gdi_delete_object(held.second);
    }

    gdi_dc* dc_;
    // The object put back, and the one to delete: the first few in place, any others after.
    static constexpr std::size_t kHeld = 4;
    std::pair<gdi_obj, gdi_obj> held_[kHeld];
    std::size_t count_ = 0;
    std::vector<std::pair<gdi_obj, gdi_obj>> more_;
};

// A cosmetic dotted pen (1 pixel) or, wider, the platform's simple pen of that width.
inline gdi_obj MarkupDottedPen(int width, gdi_color color) {
    return gdi_create_pen(GDI_PS_DOT, width <= 1 ? 1 : width, color);
}
// A geometric pen of a style with round caps and joins.
inline gdi_obj MarkupGeometricPen(int style, int width, gdi_color color) {
    const gdi_pen_desc d{GDI_PEN_GEOMETRIC, style, GDI_CAP_ROUND, GDI_JOIN_ROUND, width, color, nullptr, 0};
    return gdi_ext_create_pen(&d);
}
// The frame of a hyperlinked markup in markup mode: red, dotted, 4 pixels.
inline gdi_obj MarkupLinkPen() {
    return MarkupGeometricPen(GDI_PS_DOT, 4, gdi_rgb(255, 0, 0));
}
// Whether a hyperlinked markup shows its frame on this context: markup mode and no printer.
inline bool MarkupLinkShown(MarkupHost& host, gdi_dc* dc) {
    return host.MouseMode() == 3 && !MarkupIsPrinter(dc);
}
// A tolerance or margin in pixels kept within the int range.
inline int MarkupPixels(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
}
// p lies in r grown by `grow` on every side (right and bottom edges excluded).
inline bool MarkupInGrown(const gdi_rect& r, std::int64_t grow, gdi_point p) {
    return p.x >= r.left - grow && p.x < r.right + grow && p.y >= r.top - grow && p.y < r.bottom + grow;
}

// The box of the context's client pixels that drawing can reach: its clip
// box, or the host's client rectangle when the context answers none.
gdi_rect MarkupClipBox(MarkupHost& host, gdi_dc* dc);
// The fractions [*from, *to] of the segment a -> b that lie in the box grown
// by `grow` pixels on every side; false when no part of it does.
bool MarkupSegmentInBox(double ax, double ay, double bx, double by, const gdi_rect& box, double grow,
                        double* from, double* to);
