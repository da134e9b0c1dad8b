// PlgBlt: a source box mapped onto a parallelogram of the destination.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"

using namespace gdi_impl;
using gdi_geom::DPoint;

namespace {

// Maps the source box and the three corner points to device units, then draws the box by one of
// three routes. A recording destination is handed a cut-out picture together with the original
// points. A backend that has an image call gets the box at its own resolution with a matrix, if
// that resolution fits. Otherwise each destination pixel is traced back to its nearest source
// pixel and the result is blitted. Source pixels are copied into a separate pixmap before any
// drawing, and the result is 0 on refusal.
int plg_blt(gdi_dc* dest, const gdi_point* points, gdi_dc* src, int sx, int sy, int sw, int sh) {
    if (!valid(dest) || !valid(src) || !points || sw <= 0 || sh <= 0) return 0;
    if (dest->backend == &kRecordingBackend) return 1;
    Pixmap* spm = src->backend->surface(src);
    if (!spm) return 0;
    if (src->memory)
        if (Object* b = find_any(src->st.bitmap)) bitmap_pull(b->bitmap);
    const DPoint s0 = to_device(src, sx, sy);
    const DPoint s1 = to_device(src, double(sx) + sw, double(sy) + sh);
    // A mapping that flips an axis swaps the two corners; the minimum and the absolute difference
    // still give a box with positive size.
    const int cx0 = static_cast<int>(std::min(s0.x, s1.x)), cy0 = static_cast<int>(std::min(s0.y, s1.y));
    // Capped before the cast so a huge extent stays within int; the product cw * ch can still
    // exceed int, hence the double arithmetic below.
    const int cw = static_cast<int>(std::min(std::fabs(s1.x - s0.x), 65536.0));
    const int ch = static_cast<int>(std::min(std::fabs(s1.y - s0.y), 65536.0));
    if (cw <= 0 || ch <= 0) return 0;
    const DPoint a = to_device(dest, points[0].x, points[0].y);
    const DPoint b = to_device(dest, points[1].x, points[1].y);
    const DPoint c = to_device(dest, points[2].x, points[2].y);
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
    // Signed area of the parallelogram: sides (10, 0) and (0, 5) give 50, and a mirrored one is
    // negative, so sizes are compared through fabs.
    const double det = ux * vy - uy * vx;
    if (const Recorder* rec = recorder_of(dest)) {
        // Metafiles get the source box cut out of the source (outside its pixels: black); where a
        // picture of its size would not be kept at its own resolution on the destination's pixels,
        // sampled (the nearest pixel) onto as many pixels as the parallelogram's sides are long, so
        // that a small file cannot make a recording carry a huge picture.
        int w = cw, h = ch;
        if (!own_resolution_fits(double(cw) * ch, std::fabs(det))) {
            // The clamp only ever shrinks: 4000 source columns on a side 100 pixels long become
            // 100, and a side of length zero still keeps one.
            w = static_cast<int>(std::clamp(std::ceil(std::hypot(ux, uy)), 1.0, double(cw)));
            h = static_cast<int>(std::clamp(std::ceil(std::hypot(vx, vy)), 1.0, double(ch)));
        }
        if (double(w) * h > double(1 << 28)) return 0;
        Pixmap cut;
        cut.resize(w, h, 0xFF000000u);
        const auto pick = [](int k, int n, int of) {
            // Takes the source pixel under the centre of cell k: with n = 2 and of = 10, cells 0
            // and 1 pick 2 and 7.
            return n == of ? k : std::min(of - 1, static_cast<int>(std::floor((k + 0.5) * of / n)));
        };
        for (int j = 0; j < h; ++j) {
            const int y = cy0 + pick(j, h, ch);
            if (y < 0 || y >= spm->height) continue;
            for (int i = 0; i < w; ++i) {
                const int x = cx0 + pick(i, w, cw);
                if (x < 0 || x >= spm->width) continue;
                cut.px[static_cast<std::size_t>(j) * w + i] =
                    0xFF000000u | spm->px[static_cast<std::size_t>(y) * spm->width + x];
            }
        }
        BltCall call{BltKind::Plg, 0, 0, 0, 0, &cut, nullptr, nullptr, 0, 0, w, h, GDI_SRCCOPY, 0};
        // These are the caller's logical points, not a, b and c; cut lives only until this block
        // returns.
        call.points = points;
        return rec->blt(dest, call);
    }
    // The inverse mapping below divides by det, so a flat parallelogram stops here.
    if (std::fabs(det) < 1e-9) return 0;
    if (dest->backend->image && own_resolution_fits(double(cw) * ch, std::fabs(det))) {
        // The source box at its own resolution onto the parallelogram (outside the source's
        // pixels: left alone).
        Pixmap cut;
        cut.resize(cw, ch, 0);
        for (int j = 0; j < ch; ++j) {
            const int y = cy0 + j;
            if (y < 0 || y >= spm->height) continue;
            for (int i = 0; i < cw; ++i) {
                const int x = cx0 + i;
                if (x >= 0 && x < spm->width)
                    cut.px[static_cast<std::size_t>(j) * cw + i] =
                        0xFF000000u | spm->px[static_cast<std::size_t>(y) * spm->width + x];
            }
        }
        // Steps per source column, steps per source row, then the origin: ux = 200 with cw = 50
        // moves 4 device pixels a column.
        const double m[6] = {ux / cw, uy / cw, vx / ch, vy / ch, a.x, a.y};
        SectionSync sync(dest);
        return dest->backend->image(dest, cut, m, GDI_SRCCOPY, 255);
    }
    const double xs[4] = {a.x, b.x, c.x, b.x + vx}, ys[4] = {a.y, b.y, c.y, b.y + vy};
    const IRect surf = surface_rect(dest);
    // Clipping is done in double, so far-off corners are cut to the surface before anything
    // becomes an int.
    const double x0 = std::max<double>(std::floor(*std::min_element(xs, xs + 4)), surf.left);
    const double y0 = std::max<double>(std::floor(*std::min_element(ys, ys + 4)), surf.top);
    const double x1 = std::min<double>(std::ceil(*std::max_element(xs, xs + 4)), surf.right);
    const double y1 = std::min<double>(std::ceil(*std::max_element(ys, ys + 4)), surf.bottom);
    if (x1 <= x0 || y1 <= y0) return 1;
    if ((x1 - x0) * (y1 - y0) > double(1 << 28)) return 0;
    Pixmap out;
    out.resize(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), 0);  // alpha 0: left alone
    for (int j = 0; j < out.height; ++j) {
        const double py = y0 + j + 0.5 - a.y;
        for (int i = 0; i < out.width; ++i) {
            // Measured from corner a at the pixel's centre. With sides (10, 0) and (0, 5), offset
            // (3.5, 1.5) gives u = 0.35 and v = 0.3; cw = 20 then picks column 7.
            const double px = x0 + i + 0.5 - a.x;
            // (px, py) = u * (ux, uy) + v * (vx, vy)
            const double u = (px * vy - py * vx) / det, v = (ux * py - uy * px) / det;
            if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
            // Rounding can lift u * cw to cw itself when u is just under 1; the minimum keeps the
            // last column.
            const int si = cx0 + std::min(cw - 1, static_cast<int>(u * cw));
            const int sj = cy0 + std::min(ch - 1, static_cast<int>(v * ch));
            if (si < 0 || sj < 0 || si >= spm->width || sj >= spm->height) continue;
            out.px[static_cast<std::size_t>(j) * out.width + i] =
                0xFF000000u | spm->px[static_cast<std::size_t>(sj) * spm->width + si];
        }
    }
    SectionSync sync(dest);
    return dest->backend->blit(dest, out, static_cast<int>(x0), static_cast<int>(y0), GDI_SRCCOPY);
}

}  // namespace

int gdi_plg_blt(gdi_dc* dest, const gdi_point* points, gdi_dc* src, int sx, int sy, int sw, int sh) {
    GDI_CALL(int, "plg_blt",
             fmt("%s %s %s %d %d %d %d", dc_text(dest).c_str(),
                 points ? points_text(points, 3).c_str() : "null", dc_text(src).c_str(), sx, sy, sw, sh));
    GDI_RET(plg_blt(dest, points, src, sx, sy, sw, sh));
}
