// The painters of the TIFF page view: the straight painter (the buffer as it
// stands, or its turned copy), the turning painter (a quarter turn through the
// world transform) and the region painter (file mode: the visible part of the
// page read at each paint).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/dara_log.h"
#include "control/tiffview/tiff_view.h"

namespace {

constexpr int kMaxStep = 64;
// Page rows (and columns) read and blended for one destination pixel, at most,
// in file mode.
constexpr int kSamples = 4;

struct SourceBox {
    int x0, x1, r0, r1;  // columns and rows (top-down) of the buffer
};

// The view window in columns and rows of the buffer, before it is cut to the
// buffer: it may reach far past a page whose width or height is near the limit
// of an int (a view a fifth wider than a page of 2 billion columns).
struct ViewBox {
    std::int64_t x0, x1, r0, r1;
};

// A view coordinate as a whole column or row, toward zero; beyond 2^40 either
// way it stands at 2^40 on its side (not a number: at -2^40), far past any page.
std::int64_t box_edge(double v) {
    constexpr double kFar = 1099511627776.0;
    if (!(v > -kFar)) return -static_cast<std::int64_t>(kFar);
    if (!(v < kFar)) return static_cast<std::int64_t>(kFar);
    return static_cast<std::int64_t>(v);
}

int quarter_turns(float rotation) {
    int r = static_cast<int>(std::lround(rotation)) % 360;
    if (r < 0) r += 360;
    return r / 90;
}

// The part of a target of tw x th that the source covers, the rest being
// background bands; the source is cut to the image of bw x bh. Answers false
// when nothing of the image is seen.
struct Placement {
    int left = 0, top = 0, right = 0, bottom = 0;  // the image's destination
};
bool place(ViewBox s, int bw, int bh, int tw, int th, bool mirrored, SourceBox* cut, Placement* p) {
    const double sw = static_cast<double>(s.x1 - s.x0), sh = static_cast<double>(s.r1 - s.r0);
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return false;
    // A band wider than the target leaves nothing of the image, as the target's width does.
    const auto band = [](double part, int target) {
        return static_cast<int>(std::min(part * target, static_cast<double>(target)));
    };
    int nl = 0, nr = 0, nt = 0, nb = 0;
    if (s.x0 < 0) {
        nl = band(static_cast<double>(-s.x0) / sw, tw);
        s.x0 = 0;
    }
    if (s.x1 > bw) {
        nr = band(static_cast<double>(s.x1 - bw) / sw, tw);
        s.x1 = bw;
    }
    if (s.r0 < 0) {
        nt = band(static_cast<double>(-s.r0) / sh, th);
        s.r0 = 0;
    }
    if (s.r1 > bh) {
        nb = band(static_cast<double>(s.r1 - bh) / sh, th);
        s.r1 = bh;
    }
    if (mirrored) {
        std::swap(nl, nr);
        std::swap(nt, nb);
    }
    p->left = nl;
    p->top = nt;
    p->right = tw - nr;
    p->bottom = th - nb;
    if (!(s.x1 > s.x0 && s.r1 > s.r0 && p->right > p->left && p->bottom > p->top)) return false;
    // Within the buffer now: whole ints.
    *cut = {static_cast<int>(s.x0), static_cast<int>(s.x1), static_cast<int>(s.r0), static_cast<int>(s.r1)};
    return true;
}

void fill(gdi_dc* dc, int l, int t, int r, int b, gdi_obj brush) {
    if (r <= l || b <= t) return;
    const gdi_rect box{l, t, r, b};
    gdi_fill_rect(dc, &box, brush);
}

}  // namespace

std::vector<gdi_rgbquad> CTiffView::DrawPalette() const {
    std::vector<gdi_rgbquad> q;
    q.reserve(m_loadPalette.size());
    for (std::uint32_t c : m_loadPalette)
        q.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                     static_cast<std::uint8_t>(c), 0});
    return q;
}

void CTiffView::PaintBackground(gdi_dc* dc, const gdi_rect& target, bool printer) {
    gdi_fill_rect(dc, &target, gdi_get_stock_object(printer ? GDI_WHITE_BRUSH : GDI_GRAY_BRUSH));
}

void CTiffView::Draw(const std::string& path, gdi_dc* dc, float rotation, const double view[4],
                     const gdi_rect& target, const gdi_rect& clip, int page, bool fast) {
    if (!dc || !view) return;
    const int tw = target.right - target.left, th = target.bottom - target.top;
    if (tw <= 0 || th <= 0) return;
    if (!(std::fabs(view[0] - view[2]) > 0) || !(std::fabs(view[1] - view[3]) > 0)) return;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(view[i]) || std::fabs(view[i]) > 1e12) return;
    if (!path.empty() && m_path.empty()) m_path = path;
    const bool printer = gdi_get_device_caps(dc, GDI_CAP_TECHNOLOGY) == GDI_TECH_RASPRINTER;
    const int saved = gdi_save_dc(dc);
    const bool clipped = clip.left != target.left || clip.top != target.top || clip.right != target.right ||
                         clip.bottom != target.bottom;
    if (clipped) {
        const gdi_obj r = gdi_create_rect_rgn(clip.left, clip.top, clip.right, clip.bottom);
        gdi_select_clip_rgn(dc, r);
        gdi_delete_object(r);
    }
    auto refuse = [&](const char* why) {
        // The background, and once per page a line in the log.
        if (m_nLoggedPage != page)
            log_report(100, "Tiff page %d of %s not shown: %s\n", page, m_path.c_str(), why);
        m_nLoggedPage = page;
        m_nReportedPage = page;
        PaintBackground(dc, target, printer);
        gdi_restore_dc(dc, saved);
    };
    if (page < 1 || (m_info.pageCount > 0 && page > m_info.pageCount) || page == m_nReportedPage) {
        refuse("no such page, or a page that cannot be shown");
        return;
    }
    const int turns = quarter_turns(rotation);
    if (!m_bFileMode) {
        const bool turned_copy_wanted = turns % 2 == 1;
        const bool stale = m_bImageLoaded && (m_nLoadedTurn % 2 == 1) != turned_copy_wanted;
        if (!m_bImageLoaded || page != m_nCurPage || stale) {
            Close();
            if (LoadImage(m_path, 0, 0, 0, 0, 1, rotation, page) != 0) {
                if (!m_bNoMemory) {
                    refuse("the page could not be loaded");
                    return;
                }
                m_bFileMode = true;
            } else {
                m_bImageLoaded = true;
            }
        }
    }
    if (!m_bFileMode) {
        gdi_set_viewport_org(dc, target.left, target.top, nullptr);
        if (turns % 2 == 0 || m_bRotated)
            PaintStraight(dc, rotation, view, target, printer, fast);
        else
            PaintTurning(dc, rotation, view, target, printer, fast);
        gdi_restore_dc(dc, saved);
        return;
    }
    if (page != m_nCurPage || !m_tif) {
        if (!m_tif) {
            Close();
            if (LoadImage(m_path, 0, 0, 1, 1, 1, 0, page) != 0) {
                refuse("the page could not be read");
                return;
            }
        } else if (!ReadDirectory(m_tif, page, &m_info)) {
            m_nCurPage = 0;
            refuse("the page could not be read");
            return;
        }
        m_nCurPage = page;
    }
    PaintRegion(dc, rotation, view, target, printer, page);
    gdi_restore_dc(dc, saved);
}

namespace {

// The stretching mode of a paint: BLACKONWHITE keeps thin black lines, HALFTONE
// averages; COLORONCOLOR when more than 64 source rows fall on one row.
void stretch_mode(gdi_dc* dc, bool black_on_white, int source_rows, int dest_rows, bool allow_colour) {
    gdi_set_stretch_blt_mode(dc, black_on_white ? GDI_BLACKONWHITE : GDI_HALFTONE);
    if (allow_colour && dest_rows != 0 && std::abs(source_rows / dest_rows) > kMaxStep)
        gdi_set_stretch_blt_mode(dc, GDI_COLORONCOLOR);
}

}  // namespace

// The view window as a box of buffer columns and rows.
static ViewBox view_box(const double view[4], int page_w, int page_h, bool rotated_copy) {
    const double xmin = std::min(view[0], view[2]), xmax = std::max(view[0], view[2]);
    const double ymin = std::min(view[1], view[3]), ymax = std::max(view[1], view[3]);
    ViewBox s;
    if (!rotated_copy) {
        s.x0 = box_edge(xmin);
        s.x1 = box_edge(xmax);
        s.r0 = box_edge(page_h - ymax);
        s.r1 = box_edge(page_h - ymin);
    } else {
        // The copy's columns are the page's rows; its rows, counted upward, the page's columns.
        s.x0 = box_edge(page_h - ymax);
        s.x1 = box_edge(page_h - ymin);
        s.r0 = box_edge(page_w - xmax);
        s.r1 = box_edge(page_w - xmin);
    }
    return s;
}

void CTiffView::PaintStraight(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target,
                              bool printer, bool fast) {
    const int turns = quarter_turns(rotation);
    const int tw = target.right - target.left, th = target.bottom - target.top;
    const ViewBox v =
        view_box(view, static_cast<int>(m_info.width), static_cast<int>(m_info.height), m_bRotated);
    SourceBox s{};
    const bool mirrored = turns == 2 || turns == 3;
    const gdi_obj bg = gdi_get_stock_object(printer ? GDI_WHITE_BRUSH : GDI_GRAY_BRUSH);
    Placement p;
    if (!place(v, m_nBufferWidth, m_nRows, tw, th, mirrored, &s, &p)) {
        fill(dc, 0, 0, tw, th, bg);
        return;
    }
    fill(dc, 0, 0, p.left, th, bg);
    fill(dc, p.right, 0, tw, th, bg);
    fill(dc, 0, 0, tw, p.top, bg);
    fill(dc, 0, p.bottom, tw, th, bg);
    fill(dc, p.left, p.top, p.right, p.bottom, gdi_get_stock_object(GDI_WHITE_BRUSH));
    const int dw = p.right - p.left, dh = p.bottom - p.top;
    stretch_mode(dc, printer || fast || m_settings.TiffEnhMono, s.r1 - s.r0, dh, true);
    const std::vector<gdi_rgbquad> pal = DrawPalette();
    const int band = s.r1 - s.r0;
    const gdi_bitmap_info info{m_nBufferWidth, -band, m_nBitsPerPixel, pal.empty() ? nullptr : pal.data(),
                               static_cast<int>(pal.size())};
    const std::int64_t stride = (std::int64_t{m_nRowBytes} + 3) / 4 * 4;
    const std::uint8_t* bits = m_pImage + s.r0 * stride;
    if (mirrored)
        gdi_stretch_dib_bits(dc, p.left, p.top, dw, dh, s.x1, band, -(s.x1 - s.x0), -band, bits, &info,
                             GDI_SRCCOPY);
    else
        gdi_stretch_dib_bits(dc, p.left, p.top, dw, dh, s.x0, 0, s.x1 - s.x0, band, bits, &info, GDI_SRCCOPY);
}

void CTiffView::PaintTurning(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target,
                             bool printer, bool fast) {
    const int turns = quarter_turns(rotation);
    const int tw = target.right - target.left, th = target.bottom - target.top;
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    // A turn by (360 - rotation) degrees: a quarter turn to the left for 90.
    const float sine = turns == 1 ? -1.0f : 1.0f;
    const gdi_xform xf{0, sine, -sine, 0, turns == 3 ? float(tw) : 0.0f, turns == 1 ? float(th) : 0.0f};
    gdi_set_world_transform(dc, &xf);
    // The target with its axes exchanged; the picture is not mirrored, so the
    // bands stay on the sides of the source they stand for.
    const int lw = th, lh = tw;
    const ViewBox v = view_box(view, static_cast<int>(m_info.width), static_cast<int>(m_info.height), false);
    SourceBox s{};
    const gdi_obj bg = gdi_get_stock_object(printer ? GDI_WHITE_BRUSH : GDI_GRAY_BRUSH);
    Placement p;
    if (!place(v, m_nBufferWidth, m_nRows, lw, lh, false, &s, &p)) {
        fill(dc, 0, 0, lw, lh, bg);
    } else {
        fill(dc, 0, 0, p.left, lh, bg);
        fill(dc, p.right, 0, lw, lh, bg);
        fill(dc, 0, 0, lw, p.top, bg);
        fill(dc, 0, p.bottom, lw, lh, bg);
        fill(dc, p.left, p.top, p.right, p.bottom, gdi_get_stock_object(GDI_WHITE_BRUSH));
        const int band = s.r1 - s.r0;
        stretch_mode(dc, printer || fast || m_settings.TiffEnhMono, band, p.bottom - p.top, true);
        const std::vector<gdi_rgbquad> pal = DrawPalette();
        const gdi_bitmap_info info{m_nBufferWidth, -band, m_nBitsPerPixel, pal.empty() ? nullptr : pal.data(),
                                   static_cast<int>(pal.size())};
        const std::int64_t stride = (std::int64_t{m_nRowBytes} + 3) / 4 * 4;
        gdi_stretch_dib_bits(dc, p.left, p.top, p.right - p.left, p.bottom - p.top, s.x0, 0, s.x1 - s.x0,
                             band, m_pImage + s.r0 * stride, &info, GDI_SRCCOPY);
    }
    const gdi_xform identity{1, 0, 0, 1, 0, 0};
    gdi_set_world_transform(dc, &identity);
    gdi_set_graphics_mode(dc, GDI_GM_COMPATIBLE);
}

void CTiffView::PaintRegion(gdi_dc* dc, float rotation, const double view[4], const gdi_rect& target,
                            bool printer, int page) {
    const int turns = quarter_turns(rotation);
    const bool turned = turns % 2 == 1, mirrored = turns >= 2;
    const int tw = target.right - target.left, th = target.bottom - target.top;
    // Destination space before the turn.
    const int uw = turned ? th : tw, uh = turned ? tw : th;
    const ViewBox v = view_box(view, static_cast<int>(m_info.width), static_cast<int>(m_info.height), false);
    SourceBox s{};
    const gdi_obj bg = gdi_get_stock_object(printer ? GDI_WHITE_BRUSH : GDI_GRAY_BRUSH);
    Placement p;
    if (!place(v, static_cast<int>(m_info.width), static_cast<int>(m_info.height), uw, uh, mirrored, &s,
               &p)) {
        PaintBackground(dc, target, printer);
        return;
    }
    const int dw = p.right - p.left, dh = p.bottom - p.top;
    // The work follows the destination, not the page: at most kSamples rows
    // and columns of the page are read and blended for one destination pixel;
    // a larger reduction takes every step-th row and column. While memory is
    // short the row step doubles, up to step kMaxStep.
    const int col_step = std::max(1, (s.x1 - s.x0) / (kSamples * dw));
    int step = std::max(1, (s.r1 - s.r0) / (kSamples * dh));
    int failed = LoadRegion(s.x0, s.r0, s.x1, s.r1, step, 0, page, col_step);
    while (failed && m_bNoMemory && step < kMaxStep) {
        step *= 2;
        failed = LoadRegion(s.x0, s.r0, s.x1, s.r1, step, 0, page, col_step);
    }
    m_bImageLoaded = false;  // the buffer holds a region, not the page
    if (failed) {
        // A smaller region may fit later: the page is tried again at the next paint.
        if (m_nLoggedPage != page)
            log_report(100, "Tiff page %d of %s: the visible region could not be read even at step %d\n",
                       page, m_path.c_str(), step);
        m_nLoggedPage = page;
        PaintBackground(dc, target, printer);
        return;
    }
    // The image's place on the device, and the background around it.
    gdi_rect img;
    if (!turned)
        img = {target.left + p.left, target.top + p.top, target.left + p.right, target.top + p.bottom};
    else  // a quarter turn to the left: (u, v) -> (v, th - u)
        img = {target.left + p.top, target.top + th - p.right, target.left + p.bottom,
               target.top + th - p.left};
    const gdi_obj all = gdi_create_rect_rgn(target.left, target.top, target.right, target.bottom);
    const gdi_obj pic = gdi_create_rect_rgn(img.left, img.top, img.right, img.bottom);
    const gdi_obj rest = gdi_create_rect_rgn(0, 0, 0, 0);
    if (gdi_combine_rgn(rest, all, pic, GDI_RGN_DIFF) != GDI_REGION_NULL) gdi_fill_rgn(dc, rest, bg);
    for (gdi_obj o : {all, pic, rest}) gdi_delete_object(o);

    const bool black_on_white = printer || m_settings.TiffEnhMono;
    const std::vector<gdi_rgbquad> pal = DrawPalette();
    const int rows = m_nRows, cols = m_nBufferWidth;
    const gdi_bitmap_info info{cols, -rows, m_nBitsPerPixel, pal.empty() ? nullptr : pal.data(),
                               static_cast<int>(pal.size())};
    const int sx = mirrored ? cols : 0, sw = mirrored ? -cols : cols;
    const int sy = mirrored ? rows : 0, sh = mirrored ? -rows : rows;
    if (!turned) {
        gdi_set_stretch_blt_mode(dc, black_on_white ? GDI_BLACKONWHITE : GDI_HALFTONE);
        gdi_stretch_dib_bits(dc, img.left, img.top, dw, dh, sx, sy, sw, sh, m_pImage, &info, GDI_SRCCOPY);
        return;
    }
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    if (!mem) return;
    const gdi_obj bm = gdi_create_compatible_bitmap(dc, dw, dh);
    const gdi_obj old = bm ? gdi_select_object(mem, bm) : 0;
    if (bm && old) {
        gdi_set_stretch_blt_mode(mem, black_on_white ? GDI_BLACKONWHITE : GDI_HALFTONE);
        gdi_stretch_dib_bits(mem, 0, 0, dw, dh, sx, sy, sw, sh, m_pImage, &info, GDI_SRCCOPY);
        // The bitmap's top left goes to the image's bottom left: a quarter turn to the left.
        const gdi_point corners[3] = {
            {img.left, img.bottom}, {img.left, img.bottom - dw}, {img.left + dh, img.bottom}};
        gdi_plg_blt(dc, corners, mem, 0, 0, dw, dh);
        gdi_select_object(mem, old);
    }
    gdi_delete_dc(mem);
    if (bm) gdi_delete_object(bm);
}
