// The control's mouse and key input: the left button in zoom and pan mode,
// hover and click over hotspot objects, the wheel, and the key-up table with
// the original's virtual-key codes.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

#include "base/dara_log.h"
#include "control/object/qelvon_members.h"
#include "control/view/qelvon_view_rules.h"
#include "markups/editor/markup_tool.h"

namespace {

// Qt keys as the original's virtual-key codes, with their set-1 scan codes
// and extended-key bit (the key message's flag word).
struct KeyCode {
    int qt;
    std::int32_t vk;
    std::uint8_t scan;
    bool extended;
};

constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, 8, 0x0E, false}, {Qt::Key_Tab, 9, 0x0F, false},
    {Qt::Key_Return, 13, 0x1C, false},   {Qt::Key_Enter, 13, 0x1C, true},
    {Qt::Key_Shift, 16, 0x2A, false},    {Qt::Key_Control, 17, 0x1D, false},
    {Qt::Key_Alt, 18, 0x38, false},      {Qt::Key_Pause, 19, 0x45, false},
    {Qt::Key_CapsLock, 20, 0x3A, false}, {Qt::Key_Escape, 27, 0x01, false},
    {Qt::Key_Space, 32, 0x39, false},    {Qt::Key_PageUp, 33, 0x49, true},
    {Qt::Key_PageDown, 34, 0x51, true},  {Qt::Key_End, 35, 0x4F, true},
    {Qt::Key_Home, 36, 0x47, true},      {Qt::Key_Left, 37, 0x4B, true},
    {Qt::Key_Up, 38, 0x48, true},        {Qt::Key_Right, 39, 0x4D, true},
    {Qt::Key_Down, 40, 0x50, true},      {Qt::Key_Insert, 45, 0x52, true},
    {Qt::Key_Delete, 46, 0x53, true},
};

// Scan codes of the digit and letter keys (set 1), for the flag word.
constexpr std::uint8_t kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The virtual-key code of a Qt key and its flag word; code 0 for a key the
// table does not know.
std::int32_t virtual_key(const QKeyEvent& e, std::uint16_t* flags) {
    std::int32_t vk = 0;
    std::uint8_t scan = 0;
    bool extended = false;
    const int key = e.key();
    for (const KeyCode& k : kKeys)
        if (k.qt == key) {
            vk = k.vk, scan = k.scan, extended = k.extended;
            break;
        }
    if (!vk && key >= Qt::Key_0 && key <= Qt::Key_9) vk = key, scan = kDigitScan[key - Qt::Key_0];
    if (!vk && key >= Qt::Key_A && key <= Qt::Key_Z) vk = key, scan = kLetterScan[key - Qt::Key_A];
    if (!vk && key >= Qt::Key_F1 && key <= Qt::Key_F12)
        vk = 112 + (key - Qt::Key_F1),
        scan = static_cast<std::uint8_t>(key <= Qt::Key_F10 ? 0x3B + (key - Qt::Key_F1)
                                                            : 0x57 + (key - Qt::Key_F11));
    // Bits 16-31 of the message: scan code, extended key, context (Alt
    // held), previous state and transition (both set for a key going up).
    std::uint16_t word = scan;
    if (extended) word |= 1u << 8;
    if (e.modifiers() & Qt::AltModifier) word |= 1u << 13;
    word |= 1u << 14;
    word |= 1u << 15;
    *flags = word;
    return vk;
}

QelvonPoint point_of(const QMouseEvent& e) {
    const QPoint p = e.position().toPoint();
    return {p.x(), p.y()};
}

}  // namespace

// ---- The window's events ----

void QelvonWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!control_) return;
    const QelvonSize client = control_->ClientRectSize();
    control_->OnSize(client.cx, client.cy);
}

void QelvonWindow::mousePressEvent(QMouseEvent* event) {
    if (control_ && event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        control_->OnLButtonDown(point_of(*event));
    }
    QWidget::mousePressEvent(event);
}

void QelvonWindow::mouseMoveEvent(QMouseEvent* event) {
    if (control_) control_->OnMouseMove((event->buttons() & Qt::LeftButton) != 0, point_of(*event));
    QWidget::mouseMoveEvent(event);
}

void QelvonWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (control_ && event->button() == Qt::LeftButton) control_->OnLButtonUp(point_of(*event));
    if (event->button() == Qt::RightButton) RightButtonUp(event);
    QWidget::mouseReleaseEvent(event);
}

void QelvonWindow::wheelEvent(QWheelEvent* event) {
    if (control_)
        control_->OnMouseWheel((event->modifiers() & Qt::ControlModifier) != 0, event->angleDelta().y());
    event->accept();
}

void QelvonWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!control_ || event->isAutoRepeat()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    std::uint16_t flags = 0;
    const std::int32_t vk = virtual_key(*event, &flags);
    if (vk) control_->OnKeyUp(vk, flags, (event->modifiers() & Qt::ControlModifier) != 0);
    QWidget::keyReleaseEvent(event);
}

// ---- The control's handlers ----

void CQelvonCtrl::SetCursorResource(int id) {
    QelvonCursorId which;
    switch (id) {
        case 107:
            which = QELVON_CURSOR_ZOOM;
            break;
        case 109:
            which = QELVON_CURSOR_PAN;
            break;
        case 110:
            which = QELVON_CURSOR_ZOOMBOX;
            break;
        case 166:
            which = QELVON_CURSOR_LINK;
            break;
        default:
            return;
    }
    const QCursor* cursor = qelvon_app().cursor(which);
    m_hCursor = cursor;
    if (m_window) {
        if (cursor)
            m_window->setCursor(*cursor);
        else
            m_window->unsetCursor();
    }
}

void CQelvonCtrl::OnLButtonDown(QelvonPoint p) {
    m_ptPanAnchor = m_ptLast = m_ptDown = p;
    m_bButtonDown = 1;
    m_bBusy = 0;
    MarkupMouse(0, 0, p);
    FireEvent(EVENT_OnLButtonDown, {com_variant::i4(p.x), com_variant::i4(p.y)});
}

namespace {

// The part of a drag step that keeps the bar's position within its range:
// `moved` is the offset already scrolled since the press, `step` the new one.
std::int32_t bar_limited(const QelvonScrollInfo& bar, bool shown, std::int64_t moved, std::int64_t step) {
    if (!shown || bar.max <= 0 || step == 0) return 0;
    const std::int64_t last = std::max<std::int64_t>(0, std::int64_t{bar.max} - bar.page);
    const std::int64_t at = std::clamp<std::int64_t>(bar.pos + moved, 0, last);
    const std::int64_t to = std::clamp<std::int64_t>(at + step, 0, last);
    return static_cast<std::int32_t>(to - at);
}

}  // namespace

void CQelvonCtrl::OnMouseMove(bool left_button, QelvonPoint p) {
    MarkupMouse(1, left_button ? kMarkupKeyLButton : 0, p);
    if (left_button) {
        if (!m_bButtonDown) return;
        if (m_nMouseMode == 2) {
            // Pan step: the contents follow the pointer within the bars' range.
            const std::int64_t moved_x = std::int64_t{m_ptDown.x} - m_ptLast.x;
            const std::int64_t moved_y = std::int64_t{m_ptDown.y} - m_ptLast.y;
            const std::int32_t dx =
                bar_limited(m_hScrollInfo, m_bHScroll, moved_x, std::int64_t{m_ptLast.x} - p.x);
            const std::int32_t dy =
                bar_limited(m_vScrollInfo, m_bVScroll, moved_y, std::int64_t{m_ptLast.y} - p.y);
            if (dx || dy) {
                ScrollContents(-dx, -dy);
                m_bThumbTracking = 1;
            }
            m_ptLast = {m_ptLast.x - dx, m_ptLast.y - dy};
            m_ptPanAnchor = m_ptLast;
            m_bDragging = 1;
        } else if (m_nMouseMode == 1) {
            if (m_ptLast.x != m_ptDown.x || m_ptLast.y != m_ptDown.y) DrawFocusRect(m_ptDown, m_ptLast);
            DrawFocusRect(m_ptDown, p);
            m_ptLast = p;
        }
        FireEvent(EVENT_OnMouseMove, {com_variant::i4(p.x), com_variant::i4(p.y)});
        return;
    }
    if (m_pAppStructures && m_nMouseMode != 3) {
        std::u16string id, name;
        if (HoverObject(p, &id, &name)) {
            SetCursorResource(166);
            FireEvent(EVENT_OnMouseOverObject, {com_variant::string(id), com_variant::string(name)});
            return;
        }
    }
    SetCursorResource(m_nMouseMode == 2 ? 110 : 107);
    PopUpPageBar();
    FireEvent(EVENT_OnMouseMove, {com_variant::i4(p.x), com_variant::i4(p.y)});
}

void CQelvonCtrl::OnLButtonUp(QelvonPoint p) {
    if (!m_bButtonDown) return;
    if (m_nMouseMode == 3) {
        MarkupMouse(2, 0, p);
        return;
    }
    if (m_nMouseMode == 2) {
        const std::int64_t a = std::int64_t{m_ptDown.x} - m_ptPanAnchor.x;
        const std::int64_t b = -(std::int64_t{m_ptDown.y} - m_ptPanAnchor.y);
        PanBy(qelvon_clamp_int(static_cast<double>(a)), qelvon_clamp_int(static_cast<double>(b)));
    } else {
        ZoomRect(p.x, p.y);
    }
    m_bThumbTracking = 0;
    if (!m_bDragging && m_pAppStructures) {
        std::u16string id, name;
        if (ClickAt(p, &id, &name)) FireClickObject(id, name);
    }
    m_bButtonDown = 0;
    m_bDragging = 0;
    FireEvent(EVENT_OnLButtonUp, {com_variant::i4(p.x), com_variant::i4(p.y)});
}

void CQelvonCtrl::OnKeyUp(std::int32_t key, std::uint16_t flags, bool control_down) {
    const QelvonSize client = ClientRectSize();
    bool fire = true;
    switch (key) {
        case 16:  // Shift
            if (m_nMouseMode == 2) {
                SetCursorResource(107);
                m_nMouseMode = 1;
                fire = false;
            } else if (m_nMouseMode != 3) {
                SetCursorResource(110);
                m_nMouseMode = 2;
                fire = false;
            }
            break;
        case 27:  // Escape
            m_nMouseMode = 1;
            break;
        case 33:  // Page Up and Page Down change the picture only inside a browser
        case 34:
            break;
        case 36:  // Home
            m_nPicture = 1;
            Redraw();
            break;
        case 37:
            PageView(QELVON_PAGE_LEFT, static_cast<std::int32_t>(client.cx * 0.8), control_down);
            fire = false;
            break;
        case 38:
            PageView(QELVON_PAGE_UP, static_cast<std::int32_t>(client.cy * 0.8), control_down);
            break;
        case 39:
            PageView(QELVON_PAGE_RIGHT, static_cast<std::int32_t>(client.cx * 0.8), control_down);
            break;
        case 40:
            PageView(QELVON_PAGE_DOWN, static_cast<std::int32_t>(client.cy * 0.8), control_down);
            break;
        case 46:  // Delete: the selected markups
            if (m_nMouseMode == 3 && m_pMarkupTool) DeleteSelectedMarkups();
            break;
        case 'C':  // Ctrl+C, X, V and Z arrive as key messages
        case 'X':
        case 'V':
        case 'Z':
            if (control_down) {
                if (key == 'C') CopySelection();
                if (key == 'X') CutMarkups();
                if (key == 'V') PasteMarkups();
                if (key == 'Z') UndoMarkup();
            }
            break;
        default:
            break;
    }
    if (fire)
        FireEvent(EVENT_OnKeyUp, {com_variant::i2(static_cast<std::int16_t>(key)),
                                  com_variant::i2(static_cast<std::int16_t>(flags))});
}

// ---- The rubber band ----

void CQelvonCtrl::DrawFocusRect(QelvonPoint a, QelvonPoint b) {
    gdi_dc* dc = m_dcWindow.get();
    if (!dc) return;
    TakeKeptPicture();
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    if (left == right && top == bottom) return;
    // A dotted outline XORed with white: drawn twice, the pixels come back.
    const gdi_obj pen = gdi_create_pen(GDI_PS_DOT, 1, 0x00FFFFFF);
    const gdi_obj old_pen = gdi_select_object(dc, pen);
    const int old_rop = gdi_set_rop2(dc, GDI_R2_XORPEN);
    const gdi_point outline[5] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    gdi_polyline(dc, outline, 5);
    gdi_set_rop2(dc, old_rop);
    gdi_select_object(dc, old_pen);
    gdi_delete_object(pen);
    ShowWindowPixels();
}

void CQelvonCtrl::ShowWindowPixels() {
    if (!m_window || !m_dcWindow) return;
    // A paint asked for meanwhile draws what was invalidated and shows all:
    // a repaint of the pixels alone would take its place.
    if (m_drawPending) {
        PaintPendingNow();
        return;
    }
    m_bShowPixelsOnly = 1;
    m_window->repaint();
    m_bShowPixelsOnly = 0;
}

void CQelvonCtrl::PaintPendingNow() {
    // A picture still to be interpreted is left to the queued paint: no
    // drawing run starts inside an input handler.
    if (!m_window || !m_drawPending || m_bInPaint || m_bDirty) return;
    m_window->repaint();
}
