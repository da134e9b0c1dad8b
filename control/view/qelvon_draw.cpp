// Painting the control: OnDraw chooses between interpreting the picture
// again, drawing the TIFF page and copying the kept picture of the last full
// redraw; DrawCgm and DrawTiff draw into any context for a bounds rectangle.
// The window keeps a raster context as large as its client area: a paint
// runs OnDraw on it and copies the invalid part to the screen.
// The device record names a member "slots": read it before Qt's macros.
#include "devices/screen/emulation/em_pip.h"
#include "devices/screen/win_device.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_lock.h"
#include "control/object/qelvon_members.h"
#include "control/document/qelvon_structures.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"

namespace {

bool operator==(const gdi_rect& a, const gdi_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void fill_white(gdi_dc* dc, const gdi_rect& r) {
    if (r.right > r.left && r.bottom > r.top)
        gdi_bit_blt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, 0, 0, GDI_WHITENESS);
}

// The view window made absolute (right, top, left, bottom).
QelvonBox absolute_view(const QelvonBox& view, int percent, const QelvonBox& extent) {
    if (!percent) return view;
    const double w = extent.x1 - extent.x2, h = extent.y1 - extent.y2;
    return {extent.x2 + w * view.x1, extent.y2 + h * view.y1, extent.x2 + w * view.x2,
            extent.y2 + h * view.y2};
}

// A view of no width or height, or one that is not finite, draws nothing.
bool usable(const QelvonBox& b) {
    const double w = b.x1 - b.x2, h = b.y1 - b.y2;
    return std::isfinite(w) && std::isfinite(h) && w != 0 && h != 0;
}

// Invalidates the window once this thread no longer holds the interpreter
// lock (a paint that found it busy ran nothing). The retry timer is a child
// of the window, so it goes with the window: a pending single shot of its
// own would outlive the window and, once the host unloaded this library,
// call into code that is no longer there.
void repaint_when_free(QelvonWindow* w) {
    if (!w) return;
    auto* t = w->findChild<QTimer*>(QStringLiteral("repaint_when_free"), Qt::FindDirectChildrenOnly);
    if (!t) {
        t = new QTimer(w);
        t->setObjectName(QStringLiteral("repaint_when_free"));
        t->setSingleShot(true);
        t->setInterval(20);
        QObject::connect(t, &QTimer::timeout, w, [w, t] {
            if (qelvon_interpreter_lock().held_by_this_thread())
                t->start();
            else
                w->update();
        });
    }
    if (!t->isActive()) t->start();
}

}  // namespace

// ---- The window's paint ----

void QelvonWindow::paintEvent(QPaintEvent* event) {
    const QRect r = event->rect();
    // A paint that arrives while the drawing run delivers pending events
    // comes again once the run is over.
    if (control_ && control_->m_bInPaint) {
        update(r);
        return;
    }
    gdi_dc* dc =
        control_ ? control_->PaintWindow({r.left(), r.top(), r.right() + 1, r.bottom() + 1}) : nullptr;
    QPainter painter(this);
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* pixels = dc ? gdi_dc_pixels(dc, &w, &h, &stride) : nullptr;
    if (!pixels) {
        painter.fillRect(r, Qt::white);
        return;
    }
    const QImage image(reinterpret_cast<const uchar*>(pixels), w, h, static_cast<qsizetype>(stride) * 4,
                       QImage::Format_RGB32);
    // The corner between the two scroll bars lies outside the context.
    const QRect inside = r.intersected(image.rect());
    if (inside != r) painter.fillRect(r, Qt::white);
    if (!inside.isEmpty()) painter.drawImage(inside, image, inside);
}

gdi_dc* CQelvonCtrl::PaintWindow(const gdi_rect& invalid) {
    if (!m_window) return nullptr;
    // The client rectangle: the window less the scroll bars it shows.
    const QelvonSize client = ClientRectSize();
    const int w = client.cx, h = client.cy;
    if (w <= 0 || h <= 0) return nullptr;  // a window of no size paints nothing
    int cw = 0, ch = 0, stride = 0;
    if (!m_dcWindow || !gdi_dc_pixels(m_dcWindow.get(), &cw, &ch, &stride) || cw != w || ch != h) {
        const gdi_surface_desc desc{w, h, m_dpi[0], m_dpi[1], 0, 0};
        m_bDirty = 1;  // the kept picture is of another size
        TakeKeptPicture();
        m_dcWindow.reset(gdi_create_image_dc(&desc));
        m_windowHoldsPicture = false;
        // The hover, the tip and the outlines draw on the window's pixels.
        if (m_pStructureSite) m_pStructureSite->set_surface(m_dcWindow.get());
        if (!m_dcWindow) return nullptr;
    }
    // Drawing on the pixels themselves (rubber band, hover) shows them as they are.
    // A paint under the scroll bars only has nothing of the picture to draw.
    const bool outside = invalid.left >= w || invalid.top >= h || invalid.right <= invalid.left ||
                         invalid.bottom <= invalid.top;
    if (!m_bShowPixelsOnly && !outside) {
        m_drawPending = false;
        m_bInPaint = 1;
        OnDraw(m_dcWindow.get(), {0, 0, w, h}, invalid);
        m_bInPaint = 0;
    }
    return m_dcWindow.get();
}

void CQelvonCtrl::Redraw() {
    if (m_viewChangeDepth > 0)
        KeepViewPicture();
    else
        ForgetViewPictures();
    m_bDirty = 1;
    if (m_window) {
        m_drawPending = true;
        m_window->update();
    }
}

// ---- The zoom's first picture ----

CQelvonCtrl::QelvonPreviewAnchor CQelvonCtrl::PreviewAnchor() const {
    QelvonPreviewAnchor a;
    const QelvonSize client = ClientRectSize();
    int w = 0, h = 0, stride = 0;
    // The window's pixels show a picture of the CGM's current view (a TIFF
    // page draws fast enough; a drag of the thumb shows white).
    if (!m_window || !m_dcWindow || m_bTiff || m_strFileName.empty() || m_bThumbTracking || m_bInPaint ||
        !gdi_dc_pixels(m_dcWindow.get(), &w, &h, &stride) || w != client.cx || h != client.cy || w <= 0 ||
        h <= 0 || m_nPicture <= 0 || m_lastWholeDrawMs < m_previewAfterMs)
        return a;
    ClientToVdc(&a.x0, &a.y0, 0, 0);
    ClientToVdc(&a.x1, &a.y1, w, h);
    a.usable = std::isfinite(a.x0) && std::isfinite(a.y0) && std::isfinite(a.x1) && std::isfinite(a.y1);
    return a;
}

bool CQelvonCtrl::ShowScaledPreview(const QelvonPreviewAnchor& before, bool keep_before) {
    if (!before.usable || !m_window || !m_dcWindow || m_bInPaint ||
        qelvon_interpreter_lock().held_by_this_thread())
        return false;
    // The old pixels, and the client as the new view has it (scroll bars
    // may have come or gone with the zoom).
    int w = 0, h = 0, stride = 0;
    if (!gdi_dc_pixels(m_dcWindow.get(), &w, &h, &stride)) return false;
    const QelvonSize client = ClientRectSize();
    const int cw = client.cx, ch = client.cy;
    if (cw <= 0 || ch <= 0) return false;
    // Where the old client's corners lie in the new view.
    QelvonPoint a{}, b{};
    VdcToClient(&a, before.x0, before.y0);
    VdcToClient(&b, before.x1, before.y1);
    const std::int64_t dw = std::int64_t{b.x} - a.x, dh = std::int64_t{b.y} - a.y;
    // A stretch beyond 64 times either way shows nothing worth seeing.
    if (dw <= 0 || dh <= 0 || dw > std::int64_t{w} * 64 || dh > std::int64_t{h} * 64 || dw * 64 < w ||
        dh * 64 < h)
        return false;
    int sw = 0, sh = 0, ss = 0;
    if (!m_dcScroll || !gdi_dc_pixels(m_dcScroll.get(), &sw, &sh, &ss) || sw != cw || sh != ch) {
        const gdi_surface_desc desc{cw, ch, m_dpi[0], m_dpi[1], 0, 0};
        m_dcScroll.reset(gdi_create_image_dc(&desc));
        if (!m_dcScroll) return false;
    }
    // The kept picture is of the old view: kept as such, and of no use
    // from now on (the Redraw that follows marks it so).
    if (keep_before)
        KeepViewPicture();
    else
        m_keptRun.reset();
    // A view shown before is shown sharp at once.
    if (QelvonRunInputs next; WindowRunInputs(&next) && m_viewPictures.find(next)) return false;
    m_keptInWindow = false;
    m_windowHoldsPicture = false;
    gdi_dc* spare = m_dcScroll.get();
    // White around the stretched pixels (a zoom out), in bands.
    const std::int64_t l = std::clamp<std::int64_t>(a.x, 0, cw), t = std::clamp<std::int64_t>(a.y, 0, ch);
    const std::int64_t r = std::clamp<std::int64_t>(a.x + dw, 0, cw),
                       btm = std::clamp<std::int64_t>(a.y + dh, 0, ch);
    if (const gdi_obj white = gdi_get_stock_object(GDI_WHITE_BRUSH)) {
        const gdi_rect bands[4] = {{0, 0, cw, static_cast<int>(t)},
                                   {0, static_cast<int>(btm), cw, ch},
                                   {0, static_cast<int>(t), static_cast<int>(l), static_cast<int>(btm)},
                                   {static_cast<int>(r), static_cast<int>(t), cw, static_cast<int>(btm)}};
        for (const gdi_rect& band : bands)
            if (band.right > band.left && band.bottom > band.top) gdi_fill_rect(spare, &band, white);
    }
    const int previous = gdi_set_stretch_blt_mode(spare, GDI_COLORONCOLOR);
    gdi_stretch_blt(spare, a.x, a.y, static_cast<int>(dw), static_cast<int>(dh), m_dcWindow.get(), 0, 0, w, h,
                    GDI_SRCCOPY);
    gdi_set_stretch_blt_mode(spare, previous);
    std::swap(m_dcWindow, m_dcScroll);
    // The hover, the tip and the outlines draw on the new pixels.
    if (m_pStructureSite) m_pStructureSite->set_surface(m_dcWindow.get());
    // The client area alone: the scroll bars are painted with the sharp
    // drawing.
    m_bShowPixelsOnly = 1;
    m_window->repaint(0, 0, cw, ch);
    m_bShowPixelsOnly = 0;
    return true;
}

// The wait is a timer child of the window, so it goes with the window (see
// repaint_when_free); starting it again while it runs puts its end off.
void CQelvonCtrl::RedrawWhenWheelRests() {
    if (!m_window) return;
    QelvonWindow* w = m_window;
    auto* t = w->findChild<QTimer*>(QStringLiteral("wheel_settle"), Qt::FindDirectChildrenOnly);
    if (!t) {
        t = new QTimer(w);
        t->setObjectName(QStringLiteral("wheel_settle"));
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, w, [w] { w->update(); });
    }
    m_bDirty = 1;
    // A turn that goes on and on is drawn sharp at least every
    // m_wheelLongestMs: the wait is not put off past that from its first notch.
    const auto now = std::chrono::steady_clock::now();
    if (!t->isActive()) {
        m_wheelTurnStart = now;
    } else if (std::chrono::duration<double, std::milli>(now - m_wheelTurnStart).count() +
                   std::max(0, m_wheelSettleMs) >
               m_wheelLongestMs) {
        return;  // the wait under way ends the turn's part
    }
    t->start(std::max(0, m_wheelSettleMs));
}

// ---- OnDraw ----

void CQelvonCtrl::OnDraw(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid) {
    qelvon_trace("CQelvonCtrl::OnDraw\n");
    if (m_bBusy || m_strFileName.empty()) return;
    if (m_pBrowser && (invalid.right <= invalid.left || invalid.bottom <= invalid.top)) return;
    FireEvent(EVENT_OnBeginDraw, {});
    const bool on_window = dc == m_dcWindow.get();
    if (!m_bTiff && m_bThumbTracking) {
        // Interpreted again when the thumb is let go.
        if (on_window) TakeKeptPicture();
        fill_white(dc, invalid);
        if (on_window) m_windowHoldsPicture = false;
        FireEvent(EVENT_OnEndDraw, {});
        return;
    }
    {
        QelvonWaitCursor wait;
        bool refreshed = false;  // the picture was drawn or copied onto `dc` now
        bool kept_now = false;
        // A paint asked for beyond the bounds (under the scroll bars too)
        // draws what lies within them: the whole picture when it covers them.
        gdi_rect area{std::max(invalid.left, bounds.left), std::max(invalid.top, bounds.top),
                      std::min(invalid.right, bounds.right), std::min(invalid.bottom, bounds.bottom)};
        if (m_bDirty && on_window && !m_bTiff && m_layoutFollowsView && !(area == bounds)) {
            area = bounds;
            // Shown whole too, not only where the paint was asked for.
            InvalidateRect({bounds.left, bounds.top, bounds.right, bounds.bottom});
        }
        if (m_bDirty) {
            const bool full = area == bounds && !(m_bTiff && qelvon_app().TiffViewMode == 0);
            if (on_window) TakeKeptPicture();  // dirty: given up
            m_keptRun.reset();
            if (m_pAppStructures) m_pAppStructures->Reset(m_pStructureSite);
            MarkupHotspotsReset();
            gdi_select_clip_rgn(dc, 0);
            const auto started = std::chrono::steady_clock::now();
            m_drawnFromViewPicture = false;
            const int drawn = m_bTiff ? DrawTiff(dc, bounds, area) : DrawCgm(dc, bounds, area);
            // A copy of a view shown before says nothing of how long a drawing takes.
            if (full && on_window && !m_drawnFromViewPicture)
                m_lastWholeDrawMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                        .count();
            refreshed = drawn >= 0;
            MarkupHotspotsMake();
            // Only a picture drawn whole is kept: a run that drew nothing
            // (a picture number beyond the count steps back at each paint)
            // or ended early is not.
            if (full && drawn == 1 && !m_bBusy) {
                // The kept picture serves later paints only when it covers
                // the whole client area.
                const QelvonSize client = ClientRectSize();
                const bool whole = m_window ? bounds == gdi_rect{0, 0, client.cx, client.cy} : false;
                if (on_window && whole) {
                    // The window's pixels are the kept picture until
                    // something draws over them: copied out only then.
                    m_keptInWindow = true;
                    kept_now = true;
                    m_bDirty = 0;
                    if (!m_bTiff) m_keptRun = m_drawnRun;
                } else {
                    SaveScreenBitmap(dc, bounds);
                    kept_now = m_bmpScreen != nullptr;
                    if (m_bmpScreen && whole) m_bDirty = 0;
                }
            }
        }
        // The kept picture, unless `dc` holds it already: the context it
        // was taken from just now, or the window's pixels that still hold
        // it (with the hover and the outlines drawn since).
        gdi_dc* kept = m_keptInWindow ? m_dcWindow.get() : m_bmpScreen.get();
        if (!m_bDirty && kept && !kept_now && !(on_window && m_windowHoldsPicture)) {
            gdi_bit_blt(dc, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                        kept, 0, 0, GDI_SRCCOPY);
            refreshed = true;
        }
        // Over a picture put on the window now: the hovered object
        // highlighted again (unless the picture has it highlighted already)
        // and, with ShowHotspots, every object outlined.
        // The markups over the picture (the kept picture stays without them).
        if (refreshed && HasMarkupsToDraw()) {
            if (on_window) TakeKeptPicture();
            DrawMarkups(dc);
        }
        if (on_window && refreshed) {
            if (m_pAppStructures && m_pAppStructures->m_pHover && !m_pAppStructures->m_pHover->highlighted)
                m_pAppStructures->DrawObject(m_pAppStructures->m_pHover, m_pStructureSite, true);
            if (m_pAppStructures && qelvon_app().ShowHotspots)
                m_pAppStructures->DrawAllObjects(m_pStructureSite);
            m_windowHoldsPicture = !m_bDirty;
        }
    }
    FireEvent(EVENT_OnEndDraw, {});
}

// ---- DrawCgm, DrawTiff ----

int CQelvonCtrl::DrawCgm(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid, bool window) {
    if (m_nPicture <= 0) {
        fill_white(dc, invalid);
        m_pszPictureName.clear();
        return 0;
    }
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    const QelvonBox view = absolute_view(m_view, m_bViewPercent, m_extent);
    if (width <= 0 || height <= 0 || !usable(view)) {
        // Nothing to place the picture in, or no view to show.
        fill_white(dc, invalid);
        return 0;
    }
    win_host host{};
    RenderParams params{};
    std::u16string wanted;
    FillRunParams(dc, window, &host, &params, &wanted);
    const int size[2] = {width + 1, height + 1};
    // A whole drawing of the window: kept for a later return to this view,
    // and copied from there when it was kept before.
    m_drawnRun.reset();
    m_drawnFromViewPicture = false;
    QelvonRunInputs inputs;
    const QelvonSize client = m_window ? ClientRectSize() : QelvonSize{};
    const bool keepable =
        window && m_window && dc == m_dcWindow.get() && bounds == gdi_rect{0, 0, client.cx, client.cy} &&
        invalid.left <= 0 && invalid.top <= 0 && invalid.right >= width && invalid.bottom >= height &&
        qelvon_run_inputs(&inputs, m_viewGeneration, m_strFileName, size, m_dpi, params, host);
    if (keepable) {
        if (const QelvonViewPictures::Picture* seen = m_viewPictures.find(inputs)) {
            if (gdi_bit_blt(dc, 0, 0, width, height, seen->pixels.get(), 0, 0, GDI_SRCCOPY)) {
                const QelvonRunOutputs& out = seen->outputs;
                m_runExtent = {out.extent[0], out.extent[1], out.extent[2], out.extent[3]};
                m_runWindow = {out.window[0], out.window[1], out.window[2], out.window[3]};
                m_nPictures = static_cast<std::int32_t>(out.pictures);
                m_layoutFollowsView = out.layout_follows_view;
                m_pszPictureName = out.picture_name;
                m_drawnRun.emplace(inputs, out);
                m_drawnFromViewPicture = true;
                return 1;
            }
        }
    }
    double run_extent[4] = {}, run_window[4] = {};
    long pictures = m_nPictures;
    params.extent_out = run_extent;
    params.window_out = run_window;
    params.picture_count_out = &pictures;

    gdi_point old{};
    gdi_set_viewport_org(dc, bounds.left, bounds.top, &old);
    const int level = gdi_save_dc(dc);
    // A paint of part of the window (the strip a scroll uncovers, say)
    // draws that part only: the meta region cuts the run's drawing to it
    // exactly, and the device, told of the part as its host clip (a pixel
    // wider, in the run's logical units), leaves out lines and fills away
    // from it.
    const gdi_rect part{std::max(invalid.left, bounds.left), std::max(invalid.top, bounds.top),
                        std::min(invalid.right, bounds.right), std::min(invalid.bottom, bounds.bottom)};
    gdi_point part_corners[4]{};
    const int part_lengths[1] = {4};
    win_host_clip part_clip{1, part_corners, part_lengths, 1};
    if (window && level > 0 && part.right > part.left && part.bottom > part.top && !(part == bounds)) {
        if (const gdi_obj rgn = gdi_create_rect_rgn(part.left, part.top, part.right, part.bottom)) {
            gdi_select_clip_rgn(dc, rgn);
            gdi_set_meta_rgn(dc);
            gdi_delete_object(rgn);
            const int l = part.left - bounds.left - 1, t = part.top - bounds.top - 1;
            const int r = part.right - bounds.left + 1, b = part.bottom - bounds.top + 1;
            part_corners[0] = {l, t};
            part_corners[1] = {r, t};
            part_corners[2] = {r, b};
            part_corners[3] = {l, b};
            host.host_clip = &part_clip;
        }
    }
    const long layouts = em_pip_view_layouts;
    const int result = qelvon_render_run(this, window, size, m_dpi, &params);
    if (window) {
        const bool follows = em_pip_view_layouts != layouts;
        m_layoutFollowsView = part == bounds ? follows : m_layoutFollowsView || follows;
    }
    gdi_restore_dc(dc, level > 0 ? -1 : 0);
    gdi_set_viewport_org(dc, old.x, old.y, nullptr);
    if (result == RENDER_BUSY) {
        // A paint reached during a run of this thread: draw again once the
        // run has returned.
        if (window) repaint_when_free(m_window);
        return -1;
    }
    m_runExtent = {run_extent[0], run_extent[1], run_extent[2], run_extent[3]};
    m_runWindow = {run_window[0], run_window[1], run_window[2], run_window[3]};
    m_nPictures = static_cast<std::int32_t>(pictures);
    if (window && m_pAppStructures && m_objectSel.kind != QELVON_OBJSEL_NONE)
        m_pAppStructures->HighlightObject(m_pStructureSite, m_objectSel.kind, m_objectSel.id,
                                          m_objectSel.behaviour);
    if (result == RENDER_ENDED_EARLY) m_bBusy = 1;
    if (params.picture_drawn) {
        if (!wanted.empty())
            m_pszPictureName = wanted;
        else if (params.picture_name)
            m_pszPictureName = params.picture_name;
    } else if (m_nPicture > 1) {
        --m_nPicture;
    }
    if (wanted.empty()) std::free(const_cast<char16_t*>(params.picture_name));
    // A picture with hotspots, layers or a view context found is drawn
    // anew each time: its store is filled by the run.
    const CAppStructures* store = m_pAppStructures;
    if (keepable && result == RENDER_OK && params.picture_drawn &&
        (!store || (store->m_objects.empty() && store->m_layers.empty() && !store->m_bFound))) {
        QelvonRunOutputs out;
        out.extent = {m_runExtent.x1, m_runExtent.y1, m_runExtent.x2, m_runExtent.y2};
        out.window = {m_runWindow.x1, m_runWindow.y1, m_runWindow.x2, m_runWindow.y2};
        out.pictures = pictures;
        out.layout_follows_view = m_layoutFollowsView;
        out.picture_name = m_pszPictureName;
        m_drawnRun.emplace(std::move(inputs), std::move(out));
    }
    return params.picture_drawn ? 1 : 0;
}

void CQelvonCtrl::FillRunParams(gdi_dc* dc, bool window, win_host* host, RenderParams* params,
                                std::u16string* wanted) {
    const CQelvonApp& app = qelvon_app();
    host->target = dc;
    host->reference = dc;
    host->flags = app.screen_flags;
    host->text_mode = app.screen_text_mode;
    host->interactive = window ? 1 : 0;

    params->fit_mode = RENDER_FIT_WINDOW;
    params->h_align = m_nHAlign;
    params->v_align = m_nVAlign;
    // A picture asked for by name is matched against `wanted`; otherwise the
    // run hands back the drawn picture's name in memory of its own.
    params->picture_number = qelvon_selected_picture(m_pictureSel, m_nPicture, wanted);
    if (!wanted->empty()) params->picture_name = wanted->c_str();
    params->rotation = m_fRotation;
    params->window_right = static_cast<float>(m_view.x1);
    params->window_top = static_cast<float>(m_view.y1);
    params->window_left = static_cast<float>(m_view.x2);
    params->window_bottom = static_cast<float>(m_view.y2);
    params->relative = m_bViewPercent;
    params->host = host;
    params->background = 1;
    qelvon_take_colour_settings(params);
    params->zoom = 1.0;
}

bool CQelvonCtrl::WindowRunInputs(QelvonRunInputs* out) {
    if (!m_window || !m_dcWindow || m_bTiff || m_nPicture <= 0) return false;
    const QelvonSize client = ClientRectSize();
    if (client.cx <= 0 || client.cy <= 0) return false;
    win_host host{};
    RenderParams params{};
    std::u16string wanted;
    FillRunParams(m_dcWindow.get(), true, &host, &params, &wanted);
    const int size[2] = {client.cx + 1, client.cy + 1};
    return qelvon_run_inputs(out, m_viewGeneration, m_strFileName, size, m_dpi, params, host);
}

// ---- Pictures of views shown before ----

void CQelvonCtrl::KeepViewPicture() {
    if (!m_keptRun) return;
    auto run = std::move(*m_keptRun);
    m_keptRun.reset();
    gdi_dc* kept = m_keptInWindow ? m_dcWindow.get() : m_bmpScreen.get();
    int w = 0, h = 0, stride = 0;
    // Only a picture that still shows its view whole, at the size it was
    // drawn at (the scroll bars may have come or gone since), and one that
    // took a frame or more to draw: a faster one is drawn again about as
    // soon as it is copied.
    if (m_bDirty || !kept || run.first.generation != m_viewGeneration ||
        m_lastWholeDrawMs < m_previewAfterMs || !gdi_dc_pixels(kept, &w, &h, &stride) ||
        run.first.page[0] != w + 1 || run.first.page[1] != h + 1)
        return;
    m_viewPictures.keep(run.first, run.second, kept, w, h);
}

void CQelvonCtrl::ForgetViewPictures() {
    ++m_viewGeneration;
    m_viewPictures.forget();
    m_keptRun.reset();
}

int CQelvonCtrl::DrawTiff(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid) {
    if (!m_pTiffView || bounds.right <= bounds.left || bounds.bottom <= bounds.top ||
        !usable(absolute_view(m_view, m_bViewPercent, m_extent))) {
        fill_white(dc, invalid);
        return 0;
    }
    const int pages = m_pTiffView->PageCount();
    if (pages > 0 && m_nPicture > pages) m_nPicture = 1;
    // The view in fractions made absolute.
    if (m_bViewPercent) {
        m_view = absolute_view(m_view, 1, m_extent);
        m_bViewPercent = 0;
    }
    const double view[4] = {m_view.x1, m_view.y1, m_view.x2, m_view.y2};
    const bool fast = qelvon_app().TiffScrollingOpt != 0 && m_bThumbTracking != 0;
    m_pTiffView->Draw(cvt_to_utf8(m_strFileName), dc, m_fRotation, view, bounds, invalid, m_nPicture, fast);
    m_nPictures = m_pTiffView->PageCount();
    return 1;
}

void CQelvonCtrl::TakeKeptPicture() {
    if (!m_keptInWindow) return;
    m_keptInWindow = false;
    // A picture of a view that has changed since is of no use, nor kept
    // as a view shown before: m_bmpScreen does not hold it.
    if (m_bDirty) {
        m_keptRun.reset();
        return;
    }
    int w = 0, h = 0, stride = 0;
    if (m_dcWindow && gdi_dc_pixels(m_dcWindow.get(), &w, &h, &stride))
        SaveScreenBitmap(m_dcWindow.get(), {0, 0, w, h});
    else
        m_bmpScreen.reset();
    // Without a copy the next paint interprets the picture again.
    if (!m_bmpScreen) {
        m_bDirty = 1;
        m_keptRun.reset();
    }
}

void CQelvonCtrl::SaveScreenBitmap(gdi_dc* dc, const gdi_rect& bounds) {
    m_keptInWindow = false;
    const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    // The previous kept picture's pixels are reused when they have the size.
    QelvonDcPtr kept = std::move(m_bmpScreen);
    int kw = 0, kh = 0, stride = 0;
    if (kept && (!gdi_dc_pixels(kept.get(), &kw, &kh, &stride) || kw != w || kh != h)) kept.reset();
    if (w <= 0 || h <= 0) return;
    const gdi_surface_desc desc{
        w, h, gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSX), gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY), 0, 0};
    if (!kept) kept.reset(gdi_create_image_dc(&desc));
    if (!kept || !gdi_bit_blt(kept.get(), 0, 0, w, h, dc, bounds.left, bounds.top, GDI_SRCCOPY)) return;
    m_bmpScreen = std::move(kept);
}

QelvonDcPtr CQelvonCtrl::UpdateNavigator(int height) {
    const double ew = std::fabs(m_extent.x1 - m_extent.x2), eh = std::fabs(m_extent.y1 - m_extent.y2);
    if (m_strFileName.empty() || height <= 0 || !(ew > 0) || !(eh > 0) || !std::isfinite(ew / eh))
        return nullptr;
    const double wide = ew / eh * height;
    if (!(wide >= 1) || wide > 16384) return nullptr;
    const int width = static_cast<int>(wide);
    const gdi_surface_desc desc{width, height, m_dpi[0], m_dpi[1], 0, 0};
    QelvonDcPtr thumb(gdi_create_image_dc(&desc));
    if (!thumb) return nullptr;
    const QelvonBox view = m_view;
    const int percent = m_bViewPercent;
    m_view = m_extent;
    m_bViewPercent = 0;
    const gdi_rect box{0, 0, width, height};
    if (m_bTiff)
        DrawTiff(thumb.get(), box, box);
    else
        DrawCgm(thumb.get(), box, box, false);
    m_view = view;
    m_bViewPercent = percent;
    return thumb;
}
