// The control's view: fitting, zoom, pan, paging, scrolling and rotation on
// the control's state, with the events they fire and the scroll bars that
// show them. The rules themselves are in qelvon_view.cpp.
#include <QApplication>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "base/dara_log.h"
#include "control/object/qelvon_members.h"
#include "control/document/qelvon_structures.h"
#include "control/view/qelvon_view_rules.h"
#include "control/tiffview/tiff_view.h"
#include "geometry/view_coords.h"

namespace {

// Scroll-bar codes of the original's bars.
enum : int {
    // The values matter: OnScroll handles the four stepping codes together by testing code <=
    // SB_PAGEDOWN.
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

// Indexed by the `vertical` flag. The names are also how find_bar recognises a bar made earlier,
// so creation and lookup must use the same ones.
const char* const kBarName[2] = {"QelvonHScroll", "QelvonVScroll"};

// The system's scroll-bar width and height: the style's bar extent.
std::int32_t bar_extent() {
    // Qt's style needs an application object; without one a fixed extent is used, so sizes can
    // still be computed.
    if (QApplication::instance() && QApplication::style())
        return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return 16;
}

// Returns null when there is no window or the bar has not been created yet; SetScrollBar creates
// it on first use.
QScrollBar* find_bar(QWidget* window, bool vertical) {
    return window
               ? window->findChild<QScrollBar*>(QLatin1String(kBarName[vertical]), Qt::FindDirectChildrenOnly)
               : nullptr;
}

// Maps a Qt bar action to the original's scroll code.
int action_code(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return SB_LINEUP;
        case QAbstractSlider::SliderSingleStepAdd:
            return SB_LINEDOWN;
        case QAbstractSlider::SliderPageStepSub:
            return SB_PAGEUP;
        case QAbstractSlider::SliderPageStepAdd:
            return SB_PAGEDOWN;
        case QAbstractSlider::SliderToMinimum:
            return SB_TOP;
        case QAbstractSlider::SliderToMaximum:
            return SB_BOTTOM;
        case QAbstractSlider::SliderMove:
            return SB_THUMBTRACK;
        default:
            return -1;
    }
}

}  // namespace

// ---- State in and out ----

QelvonSize CQelvonCtrl::ClientRectSize() const {
    // Without a window, the size it would have (m_sizeWindow) stands for it.
    const std::int32_t bar = bar_extent();
    // The vertical bar takes from the width and the horizontal one from the height. A 500 by 400
    // window with a 16-pixel vertical bar has a client area of 484 by 400; a window smaller than
    // its bar gives 0, not a negative size.
    const std::int32_t w = m_window ? m_window->width() : m_sizeWindow.cx;
    const std::int32_t h = m_window ? m_window->height() : m_sizeWindow.cy;
    return {std::max(0, w - (m_bVScroll ? bar : 0)), std::max(0, h - (m_bHScroll ? bar : 0))};
}

void CQelvonCtrl::GetClientSize(std::int32_t* cw, std::int32_t* ch) const {
    // Adds the shown bars back, so the result does not depend on which are visible: 484 plus 16 is
    // 500 again. In a window narrower than the bar the result is the bar's extent, because
    // ClientRectSize stopped at 0.
    const QelvonSize client = ClientRectSize();
    const std::int32_t bar = bar_extent();
    *cw = client.cx + (m_bVScroll ? bar : 0);
    *ch = client.cy + (m_bHScroll ? bar : 0);
}

// Copies the state the view rules work on. They change the copy, so a rule that fails leaves the
// control as it was until a caller takes the results back.
QelvonViewState CQelvonCtrl::ViewState() const {
    QelvonViewState g;
    g.extent = m_extent;
    g.scale = m_dScale;
    g.dpi[0] = m_dpi[0];
    g.dpi[1] = m_dpi[1];
    g.mapping = m_nMapping;
    g.halign = m_nHAlign;
    g.valign = m_nVAlign;
    g.rotation = m_fRotation;
    // The size with the bars counted in, since the rules decide themselves whether bars are shown
    // and get the bar extent separately.
    GetClientSize(&g.width, &g.height);
    g.bar_width = g.bar_height = bar_extent();
    g.zoom = m_dZoom;
    g.view = m_view;
    g.percent = m_bViewPercent;
    g.vscroll = m_bVScroll;
    g.hscroll = m_bHScroll;
    g.scroll_x = m_nScrollX;
    g.scroll_y = m_nScrollY;
    g.hbar = m_hScrollInfo;
    g.vbar = m_vScrollInfo;
    return g;
}

void CQelvonCtrl::TakeViewState(const QelvonViewState& g, bool redraw_bars) {
    // The bar flags must be stored before SetScrollBar runs: it reads both to decide visibility
    // and to shorten each bar beside the other.
    m_dZoom = g.zoom;
    m_nVAlign = g.valign;
    m_view = g.view;
    m_bViewPercent = g.percent;
    m_bVScroll = g.vscroll;
    m_bHScroll = g.hscroll;
    m_nScrollX = g.scroll_x;
    m_nScrollY = g.scroll_y;
    SetScrollBar(false, g.hbar, redraw_bars);
    SetScrollBar(true, g.vbar, redraw_bars);
}

// ---- The scroll bars ----

void CQelvonCtrl::SetScrollBar(bool vertical, const QelvonScrollInfo& info, bool redraw) {
    (vertical ? m_vScrollInfo : m_hScrollInfo) = info;
    // The numbers are already stored at this point, so scrolling state stays correct for a control
    // without a window.
    if (!m_window) return;
    QScrollBar* bar = find_bar(m_window, vertical);
    if (!bar) {
        // The window is the parent and owns the bar; the object name set next lets later calls
        // find it instead of making a second one.
        bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, m_window);
        bar->setObjectName(QLatin1String(kBarName[vertical]));
        bar->setFocusPolicy(Qt::NoFocus);
        // Opaque: the window under a bar is not painted when the bar is.
        bar->setAutoFillBackground(true);
        bar->hide();
        // Qt emits actionTriggered with the slider position already moved but the value not yet
        // changed, so the handler gets the requested position.
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this, bar, vertical](int action) {
            const int code = action_code(action);
            if (code < 0) return;
            if (vertical)
                OnVScroll(code, bar->sliderPosition());
            else
                OnHScroll(code, bar->sliderPosition());
            // Puts the slider where the handler settled, which may differ from Qt's own step,
            // before Qt takes the position over as the value.
            bar->setSliderPosition((vertical ? m_vScrollInfo : m_hScrollInfo).pos);
        });
        // A release is reported as two codes: the first completes the move from the last tracked
        // position, the second stores and redraws the bar.
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [this, bar, vertical] {
            const int track = bar->sliderPosition();
            if (vertical) {
                OnVScroll(SB_THUMBPOSITION, track);
                OnVScroll(SB_ENDSCROLL, track);
            } else {
                OnHScroll(SB_THUMBPOSITION, track);
                OnHScroll(SB_ENDSCROLL, track);
            }
        });
    }
    const bool shown = vertical ? m_bVScroll : m_bHScroll;
    {
        // Keeps the bar from emitting signals while its range and value are set from the control's
        // own state.
        const QSignalBlocker block(bar);
        // Qt's maximum is the last position itself, so the page is taken off: max 1000 with page
        // 300 gives 0 to 700. When everything fits, the range is 0 to 0.
        bar->setRange(0, std::max(0, info.max - info.page));
        bar->setPageStep(std::max(1, info.page));
        bar->setSingleStep(std::max(1, info.page / 50));
        bar->setValue(info.pos);
    }
    const std::int32_t extent = bar_extent();
    // Where both bars are shown, each stops short of the other and the corner between them stays
    // free.
    const int w = m_window->width(), h = m_window->height();
    if (vertical)
        bar->setGeometry(w - extent, 0, extent, std::max(0, h - (m_bHScroll ? extent : 0)));
    else
        bar->setGeometry(0, h - extent, std::max(0, w - (m_bVScroll ? extent : 0)), extent);
    bar->setVisible(shown);
    if (redraw) bar->update();
}

// ---- Fitting ----

void CQelvonCtrl::ComputeFitView() {
    // Takes over just the zoom and vertical alignment. The view box does not move until ApplyView
    // runs, so callers pair the two.
    QelvonViewState g = ViewState();
    if (!qelvon_compute_fit_view(&g)) return;
    m_dZoom = g.zoom;
    m_nVAlign = g.valign;
}

bool CQelvonCtrl::ApplyView(bool place, const double* centre) {
    // While this flag is set OnSize returns at once, so size events caused by placing the bars
    // cannot start a second fit inside this one.
    m_bFitting = 1;
    QelvonViewState g = ViewState();
    const bool applied = qelvon_apply_view(&g, place, centre);
    // On failure nothing is taken over, and callers that changed m_dZoom beforehand must put it
    // back themselves.
    if (applied) {
        TakeViewState(g, true);
        m_bBusy = 0;
    }
    m_bFitting = 0;
    return applied;
}

void CQelvonCtrl::UpdateScrollBars() {
    m_bFitting = 1;
    QelvonViewState g = ViewState();
    const QelvonSize client = ClientRectSize();
    // Measured against the client area without the bars. Bar numbers are taken from the result,
    // but not the view or the visibility flags.
    qelvon_update_scroll_bars(&g, client.cx, client.cy);
    SetScrollBar(false, g.hbar, true);
    SetScrollBar(true, g.vbar, true);
    // The positions the bars now show are those the next scroll starts from.
    m_nScrollX = g.hbar.pos;
    m_nScrollY = g.vbar.pos;
    m_bFitting = 0;
}

void CQelvonCtrl::FitOpenedView() {
    if ((m_objectSel.behaviour & QELVON_BEHAVIOUR_VIEW_CONTEXT) && !m_bViewPercent) {
        // The view is the object's box that the find run found.
        UpdateScrollBars();
        return;
    }
    std::int32_t cw = 0, ch = 0;
    GetClientSize(&cw, &ch);
    if (cw > 0 && ch > 0) {
        ComputeFitView();
        if (ApplyView(true, nullptr)) return;
    }
    // No window size (or no extent) yet: the whole picture.
    m_view = {1, 1, 0, 0};
    // In this mode the box is given as fractions of the extent, so 1,1 to 0,0 covers it all
    // without knowing its size.
    m_bViewPercent = 1;
}

void CQelvonCtrl::ApplyMapping(std::int32_t mapping) {
    const ViewChangeScope view_only(this);
    // Stored first, because ComputeFitView and ApplyView read the mapping through ViewState.
    m_nMapping = mapping;
    ComputeFitView();
    ApplyView(true, nullptr);
    m_bBusy = 0;
    Redraw();
    m_bModified = true;
}

void CQelvonCtrl::OnRestoreInitialView() {
    const ViewChangeScope view_only(this);
    // Fits again with the current mapping and rotation, which are kept; unlike ApplyMapping it
    // does not mark the control modified.
    ComputeFitView();
    ApplyView(true, nullptr);
    EndMarkupMode();
    m_bBusy = 0;
    Redraw();
}

void CQelvonCtrl::SetRotation(float degrees) {
    // Angles that are no quarter turn are ignored before any state changes.
    if (qelvon_quarter_turns(degrees) < 0) return;
    const ViewChangeScope view_only(this);
    const int from = std::max(0, qelvon_quarter_turns(m_fRotation));
    // Adding 4 keeps the remainder from going negative: from three quarter turns to none is (0 - 3
    // + 4) % 4 = 1.
    const int turn = (qelvon_quarter_turns(degrees) - from + 4) % 4;
    // An odd number of quarter turns exchanges the picture's width and height, so mappings 1 and 2
    // change places; other mappings stay.
    if (turn % 2 == 1) {
        if (m_nMapping == 1)
            m_nMapping = 2;
        else if (m_nMapping == 2)
            m_nMapping = 1;
    }
    // A TIFF page held in memory is read again, turned.
    if (turn != 0 && m_bTiff && m_pTiffView && !m_pTiffView->FileMode()) m_pTiffView->Close();
    m_fRotation = degrees;
    ComputeFitView();
    ApplyView(false, nullptr);
    m_bBusy = 0;
    Redraw();
    m_bModified = true;
}

// ---- Zoom ----

void CQelvonCtrl::ClientPointToVdc(std::int32_t x, std::int32_t y, double* vx, double* vy) const {
    float fx = 0, fy = 0;
    ClientToVdc(&fx, &fy, x, y);
    *vx = fx;
    *vy = fy;
}

bool CQelvonCtrl::ZoomBy(double factor) {
    const QelvonSize client = ClientRectSize();
    // A zoom needs a client area to centre on. The factor is applied to a local value first, so an
    // overflow to infinity or a fall to zero is refused with m_dZoom untouched.
    if (client.cx <= 0 || client.cy <= 0) return false;
    const double old = m_dZoom;
    const double zoom = old * factor;
    if (!std::isfinite(zoom) || zoom <= 0) return false;
    double centre[2];
    // Read before ApplyView replaces m_view; afterwards the same pixel would name another point of
    // the picture.
    ClientPointToVdc(client.cx / 2, client.cy / 2, &centre[0], &centre[1]);
    m_dZoom = zoom;
    if (!ApplyView(false, centre)) {
        m_dZoom = old;
        return false;
    }
    return true;
}

void CQelvonCtrl::ZoomIn() {
    const ViewChangeScope view_only(this);
    RecordViewChange(u"", 0);
    // The anchor describes the view before the zoom, which ShowScaledPreview needs to place the
    // old pixels, so it must be taken before ZoomBy. If ZoomBy fails, neither event nor redraw
    // follows.
    const QelvonPreviewAnchor before = PreviewAnchor();
    if (!ZoomBy(2.0)) return;
    FireEvent(EVENT_OnUserZoom, {com_variant::string(u"up")});
    ShowScaledPreview(before);
    Redraw();
}

void CQelvonCtrl::ZoomOut() {
    const ViewChangeScope view_only(this);
    RecordViewChange(u"", 0);
    const QelvonPreviewAnchor before = PreviewAnchor();
    // Halving undoes a ZoomIn exactly, since both factors are powers of two.
    if (!ZoomBy(0.5)) return;
    FireEvent(EVENT_OnUserZoom, {com_variant::string(u"down")});
    ShowScaledPreview(before);
    Redraw();
}

void CQelvonCtrl::ZoomRect(std::int32_t x, std::int32_t y) {
    // Also reached by a plain click in zoom mode. Then both corners are the same point,
    // DrawFocusRect draws nothing, and m_bDragging stays clear so that OnLButtonUp goes on to look
    // for a clicked object.
    if (x == m_ptDown.x && y == m_ptDown.y) {
        DrawFocusRect(m_ptDown, m_ptLast);  // a drag that came back: its band goes
        m_ptLast = m_ptDown;
        return;
    }
    const std::int64_t w = std::abs(std::int64_t{x} - m_ptDown.x), h = std::abs(std::int64_t{y} - m_ptDown.y);
    // Both sides must be under 10 pixels to count as a click: a band of 30 by 4 still zooms.
    if (w < 10 && h < 10) {
        DrawFocusRect(m_ptDown, m_ptLast);  // erases the rubber band as it was drawn
        m_ptLast = m_ptDown;
        return;
    }
    const QelvonSize client = ClientRectSize();
    if (client.cx <= 0 || client.cy <= 0) return;
    DrawFocusRect(m_ptDown, m_ptLast);
    m_ptLast = m_ptDown;
    // Tells OnLButtonUp that this was a drag, so no object is clicked at its end.
    m_bDragging = 1;
    const QelvonPoint a{std::min(m_ptDown.x, x), std::min(m_ptDown.y, y)};
    const QelvonPoint b{std::max(m_ptDown.x, x), std::max(m_ptDown.y, y)};
    m_ptDown = a;
    const ViewChangeScope view_only(this);
    RecordViewChange(u"", 0);
    // The larger share decides, so the whole band fits. A band of 200 by 300 in a client area of
    // 800 by 600 gives max(0.5, 0.25) = 0.5, and the zoom doubles. It cannot be zero, as at least
    // one side is 10 or more.
    const double ratio = std::max(static_cast<double>(h) / client.cy, static_cast<double>(w) / client.cx);
    double centre[2];
    ClientPointToVdc(static_cast<std::int32_t>((std::int64_t{a.x} + b.x) / 2),
                     static_cast<std::int32_t>((std::int64_t{a.y} + b.y) / 2), &centre[0], &centre[1]);
    const double old = m_dZoom;
    const QelvonPreviewAnchor before = PreviewAnchor();
    m_dZoom = old / ratio;
    // A zoom that cannot be applied is rolled back, with no event and no redraw.
    if (!std::isfinite(m_dZoom) || m_dZoom <= 0 || !ApplyView(false, centre)) {
        m_dZoom = old;
        return;
    }
    FireEvent(EVENT_OnUserZoom, {com_variant::string(u"rect")});
    ShowScaledPreview(before);
    Redraw();
}

void CQelvonCtrl::OnMouseWheel(bool control, std::int32_t delta) {
    if (control) {
        const ViewChangeScope view_only(this);
        const QelvonPreviewAnchor before = PreviewAnchor();
        // When a scaled preview is up, the full drawing waits until the wheel rests; if the zoom
        // or the preview fails, the picture is redrawn at once.
        if (ZoomBy(delta < 0 ? 0.9 : 1.1) && ShowScaledPreview(before, false)) {
            // The hand may turn on: the sharp drawing once the wheel rests.
            RedrawWhenWheelRests();
            return;
        }
        Redraw();
        return;
    }
    if (!m_bVScroll || m_vScrollInfo.max <= 0) return;
    const QelvonScrollInfo& bar = m_vScrollInfo;
    // A tenth of a page per wheel event. Turning up gives a positive step and lowers the bar's
    // position.
    std::int64_t step = bar.page / 10;
    if (delta < 0) step = -step;
    const std::int64_t last = std::max<std::int64_t>(0, std::int64_t{bar.max} - bar.page);
    const std::int64_t pos = std::clamp<std::int64_t>(std::int64_t{bar.pos} - step, 0, last);
    // The step actually possible after clamping. With page 500 and position 30, the step of 50
    // ends at 0 and becomes 30, so view and bar move by the same amount.
    step = bar.pos - pos;
    m_nScrollY = static_cast<std::int32_t>(pos);
    ScrollViewBy(0, static_cast<std::int32_t>(step));
    FireEvent(EVENT_OnUserScroll, {com_variant::i4(2 * m_bThumbTracking + 1), com_variant::i4(m_nScrollY)});
    SetScrollBar(true, {bar.max, bar.page, m_nScrollY}, true);
}

// ---- Pan, page and scroll ----

void CQelvonCtrl::PanBy(std::int32_t dx, std::int32_t dy) {
    // Positive dx moves the view right, positive dy moves it up. After a drag in pan mode the
    // pixels have already followed the pointer; here m_view catches up by the whole distance in
    // one step.
    const ViewChangeScope view_only(this);
    KeepViewPicture();
    const QelvonSize client = ClientRectSize();
    qelvon_offset_view(&m_view, m_fRotation, dx, dy, client.cx, client.cy);
    SetCursorResource(109);
    m_bBusy = 0;
    // Set before Redraw, so the next paint interprets the picture for the new view instead of
    // reusing the old drawing.
    m_bDirty = 1;
    UpdateScrollBars();
    FireEvent(EVENT_OnUserPan, {});
    Redraw();
}

void CQelvonCtrl::ScrollViewBy(std::int32_t dx, std::int32_t dy) {
    KeepViewPicture();
    // Small steps, such as single lines, are not recorded as view changes; a step of more than 25
    // pixels on either axis is.
    if (std::abs(std::int64_t{dx}) > 25 || std::abs(std::int64_t{dy}) > 25) RecordViewChange(u"", 0);
    if (dx || dy) {
        FireEvent(EVENT_OnPreScroll, {com_variant::i4(dx), com_variant::i4(dy)});
        m_keptInWindow = false;  // of the view that moves now: no copy needed
        // The contents move against the view: left when it goes right, down when it goes up. The
        // negation goes through double because the lowest 32-bit value has no positive
        // counterpart.
        ScrollContents(qelvon_clamp_int(-static_cast<double>(dx)), dy);
    }
    // The client rectangle as it is now (the size at the last resize may
    // count bars that have since come or gone).
    const QelvonSize client = ClientRectSize();
    qelvon_offset_view(&m_view, m_fRotation, dx, dy, client.cx, client.cy);
    m_bDirty = 1;
    m_bBusy = 0;
    // A zero step still leaves the picture marked for drawing, but uncovers nothing to invalidate.
    if (!dx && !dy) return;
    // While the thumb is dragged, a step of up to 24 pixels along one axis returns without
    // invalidating a strip here. OnScroll sets the tracking flag after its first tracked scroll,
    // so that one normally still invalidates.
    const bool single_small = (dx == 0 || dy == 0) && std::abs(std::int64_t{dx} + dy) <= 24;
    if (m_bThumbTracking && single_small) return;
    auto clamp = [](std::int64_t v, std::int32_t hi) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, hi));
    };
    // The uncovered strip lies on the side the view moved toward: dx=30 in an 800-pixel client
    // area invalidates x from 770 to 800. A step larger than the client area is clamped to all of
    // it.
    if (dx > 0) InvalidateRect({clamp(std::int64_t{client.cx} - dx, client.cx), 0, client.cx, client.cy});
    if (dx < 0) InvalidateRect({0, 0, clamp(-std::int64_t{dx}, client.cx), client.cy});
    if (dy > 0) InvalidateRect({0, 0, client.cx, clamp(dy, client.cy)});
    if (dy < 0) InvalidateRect({0, clamp(std::int64_t{client.cy} + dy, client.cy), client.cx, client.cy});
}

void CQelvonCtrl::PageView(int direction, std::int32_t amount, bool to_edge) {
    KeepViewPicture();
    if (std::abs(std::int64_t{amount}) > 25) RecordViewChange(u"", 0);
    const QelvonSize client = ClientRectSize();
    QelvonRect strip;
    const char16_t* word = qelvon_page_view(&m_view, m_bViewPercent, m_extent, m_fRotation, direction, amount,
                                            to_edge, client.cx, client.cy, &strip);
    // A null word means the view did not move; `strip` is used only past this point.
    if (!word) return;
    FireEvent(EVENT_OnUserPage, {com_variant::string(word)});
    m_bDirty = 1;
    m_bBusy = 0;
    // The bars follow the view.
    UpdateScrollBars();
    const std::int64_t n = std::abs(std::int64_t{amount});
    // With a jump to the edge or a step as large as the client area, no old pixels are reused and
    // everything is drawn again.
    const bool whole = to_edge || n >= (direction < 2 ? client.cx : client.cy);
    if (whole) {
        InvalidateRect({0, 0, client.cx, client.cy});
        return;
    }
    // The old contents move with the view; the strip it uncovers is drawn.
    m_keptInWindow = false;  // of the view that moves now: no copy needed
    // Smaller than the client size here, so it fits 32 bits. Paging left by 80 percent of 1000
    // pixels shifts the contents 800 to the right and leaves the strip to be drawn.
    const std::int32_t a = static_cast<std::int32_t>(n);
    if (direction == QELVON_PAGE_LEFT) ScrollContents(a, 0);
    if (direction == QELVON_PAGE_RIGHT) ScrollContents(-a, 0);
    if (direction == QELVON_PAGE_UP) ScrollContents(0, a);
    if (direction == QELVON_PAGE_DOWN) ScrollContents(0, -a);
    InvalidateRect(strip);
}

void CQelvonCtrl::OnHScroll(int code, std::int32_t track) {
    OnScroll(false, code, track);
}

void CQelvonCtrl::OnVScroll(int code, std::int32_t track) {
    OnScroll(true, code, track);
}

// One bar's scroll codes. A step of the bar's position moves the view the
// other way on the vertical bar (a line or page up moves it up, a positive
// screen step), the same way on the horizontal one.
void CQelvonCtrl::OnScroll(bool vertical, int code, std::int32_t track) {
    // A working copy. PageView rewrites the stored bar through UpdateScrollBars, and the position
    // chosen here is written back over it at the end.
    QelvonScrollInfo bar = vertical ? m_vScrollInfo : m_hScrollInfo;
    const std::int64_t last = std::int64_t{bar.max} - bar.page;
    const int to_start = vertical ? QELVON_PAGE_UP : QELVON_PAGE_LEFT;
    const int to_end = vertical ? QELVON_PAGE_DOWN : QELVON_PAGE_RIGHT;
    // Scrolls the view by a change of the bar's position.
    const auto scroll_by = [&](double moved) {
        // The sign is turned for the vertical bar: moving it 40 down gives d=-40, which moves the
        // view down.
        const std::int32_t d = qelvon_clamp_int(vertical ? -moved : moved);
        vertical ? ScrollViewBy(0, d) : ScrollViewBy(d, 0);
    };
    const auto at_start = [&] {
        // The ends go through PageView's jump to the edge, not through a difference of bar
        // positions. The amount of 0 also keeps the jump from being recorded as a view change.
        PageView(to_start, 0, true);
        bar.pos = 0;
    };
    const auto at_end = [&] {
        PageView(to_end, 0, true);
        bar.pos = static_cast<std::int32_t>(std::max<std::int64_t>(0, last));
    };
    std::int64_t step = 0;
    switch (code) {
        case SB_LINEUP:
            step = -(bar.page / 50);
            break;
        case SB_LINEDOWN:
            step = bar.page / 50;
            break;
        case SB_PAGEUP:
            step = -std::int64_t{bar.page};
            break;
        case SB_PAGEDOWN:
            step = bar.page;
            break;
        case SB_THUMBPOSITION:
            // Cleared first, so the final scroll invalidates its strip even when it is small.
            m_bThumbTracking = 0;
            if (track <= 0) {
                at_start();
            } else if (track > last) {
                at_end();
            } else {
                // The view already stands at the last tracked position, so only the rest is
                // scrolled: tracked to 120 and released at 120 gives a step of 0.
                scroll_by(static_cast<double>(track) - m_nLastScrollPos);
                bar.pos = track;
            }
            break;
        case SB_THUMBTRACK:
            // Remembered for the release. From position 100 to 120 the view scrolls 20, and the
            // stored position makes the next track start from 120.
            m_nLastScrollPos = track;
            scroll_by(static_cast<double>(track) - bar.pos);
            m_bThumbTracking = 1;
            bar.pos = track;
            break;
        case SB_TOP:
            at_start();
            break;
        case SB_BOTTOM:
            at_end();
            break;
        case SB_ENDSCROLL:
            // Ends the gesture: stores and redraws the bar, and fires no event because the scroll
            // itself has been reported.
            SetScrollBar(vertical, bar, true);
            (vertical ? m_nScrollY : m_nScrollX) = bar.pos;
            return;
        default:
            return;
    }
    // Steps that would pass an end jump to it instead. At position 30 with page 500, a page up
    // would reach -470 and goes to the start.
    if (code <= SB_PAGEDOWN) {
        if (bar.pos + step < 0) {
            at_start();
        } else if (bar.pos + step > last) {
            at_end();
        } else {
            scroll_by(static_cast<double>(step));
            bar.pos = static_cast<std::int32_t>(bar.pos + step);
        }
    }
    // The first value is 0 for the horizontal bar and 1 for the vertical, plus 2 while the thumb
    // is being tracked.
    FireEvent(EVENT_OnUserScroll,
              {com_variant::i4(2 * m_bThumbTracking + (vertical ? 1 : 0)), com_variant::i4(bar.pos)});
    (vertical ? m_nScrollY : m_nScrollX) = bar.pos;
    SetScrollBar(vertical, bar, false);
}

// ---- Size ----

void CQelvonCtrl::OnSize(std::int32_t cx, std::int32_t cy) {
    // Ignores size events raised while the view code is placing its own bars, and sizes with no
    // area.
    if (m_bFitting || cx <= 0 || cy <= 0) return;
    if (!m_bCreated) {
        m_bCreated = 1;
        CreateToolbar();
    }
    // m_sizeWindow still holds the previous size. Zero means this is the first one and the picture
    // is fitted; later sizes keep the zoom and the middle of the view.
    if (m_sizeWindow.cx == 0 && m_sizeWindow.cy == 0) {
        ComputeFitView();
        ApplyView(true, nullptr);
    } else {
        const QelvonBox v = qelvon_view_in_vdc(m_view, m_bViewPercent, m_extent);
        // The middle of the view in VDC: x1=100 and x2=20 give 60.
        const double centre[2] = {v.x2 + (v.x1 - v.x2) / 2, v.y2 + (v.y1 - v.y2) / 2};
        ApplyView(false, centre);
    }
    // Bars placed for the new size.
    SetScrollBar(false, m_hScrollInfo, true);
    SetScrollBar(true, m_vScrollInfo, true);
    m_sizeWindow = {cx, cy};
    Redraw();
}

// ---- Helpers ----

void CQelvonCtrl::InvalidateRect(const QelvonRect& r) {
    // Empty strips are dropped. The flag tells ShowWindowPixels that a real drawing is due, so it
    // does not merely show the existing pixels in its place.
    if (m_window && r.right > r.left && r.bottom > r.top) {
        m_drawPending = true;
        m_window->update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
}

void CQelvonCtrl::ScrollContents(std::int32_t dx, std::int32_t dy) {
    if (!m_window) return;
    const QelvonSize client = ClientRectSize();
    if (client.cx <= 0 || client.cy <= 0) return;
    // A picture kept in the window's pixels is copied out before they move.
    TakeKeptPicture();
    // A move beyond the window leaves nothing of it: all of it is uncovered.
    dx = std::clamp(dx, -client.cx, client.cx);
    dy = std::clamp(dy, -client.cy, client.cy);
    // The window's pixels move with it. The part that stays in view is
    // copied to its new place in a spare context of the window's size, which
    // then becomes the window's (the old one is the spare for the next
    // scroll); what it uncovers is drawn by the paint that follows.
    int w = 0, h = 0, stride = 0;
    // Size of the part that stays in view; when a step covers the whole client area it is zero and
    // no pixels are copied.
    const int kw = client.cx - std::abs(dx), kh = client.cy - std::abs(dy);
    if (m_dcWindow && gdi_dc_pixels(m_dcWindow.get(), &w, &h, &stride) && kw > 0 && kh > 0) {
        int sw = 0, sh = 0, ss = 0;
        // The spare is kept between scrolls and made anew only when its size no longer matches the
        // window's context.
        if (!m_dcScroll || !gdi_dc_pixels(m_dcScroll.get(), &sw, &sh, &ss) || sw != w || sh != h) {
            const gdi_surface_desc desc{w, h, m_dpi[0], m_dpi[1], 0, 0};
            m_dcScroll.reset(gdi_create_image_dc(&desc));
        }
        if (m_dcScroll) {
            // Source corner of the kept part: dx=-30 copies from x=30 to 0, dx=30 from 0 to 30.
            // Copying between two contexts also avoids an overlap of source and target.
            const int sx = std::max(0, -dx), sy = std::max(0, -dy);
            gdi_bit_blt(m_dcScroll.get(), sx + dx, sy + dy, kw, kh, m_dcWindow.get(), sx, sy, GDI_SRCCOPY);
            // After the swap the uncovered strip holds whatever the spare had, until a paint draws
            // it. Code that keeps the raw context pointer must be given the new one, as the
            // structure site is next.
            std::swap(m_dcWindow, m_dcScroll);
            // The hover, the tip and the outlines draw on the new pixels.
            if (m_pStructureSite) m_pStructureSite->set_surface(m_dcWindow.get());
        }
    }
    // Given a rectangle, Qt moves the pixels inside it but not the child widgets, so the scroll
    // bars stay in place.
    m_window->scroll(dx, dy, QRect(0, 0, client.cx, client.cy));
}
