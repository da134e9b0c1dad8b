// The navigator: a modeless window with a thumbnail of the whole picture and
// a red rectangle around the part the control shows; dragging the rectangle
// pans the control.
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "control/ui/qelvon_bars.h"
#include "control/object/qelvon_ctrl.h"
#include "control/view/qelvon_view_rules.h"
#include "platform/ui/ui_message.h"

namespace {

// Non-finite input gives 0, and the rest is held within ±1e9 before the cast, because converting a
// double outside int's range is undefined. An extent of zero width, for example, makes the
// caller's scale infinite.
int truncate(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

}  // namespace

// Both boxes are {x1, y1, x2, y2}, with index 1 the right and top edge and index 2 the left and
// bottom. With w=200, h=100, e={100,50,0,0} and v={75,40,25,10} both scales are 2, which gives
// left 50, right 150, top 20 and bottom 80; y is turned over because VDC grows upward.
QelvonRect qelvon_navigator_view_rect(int w, int h, const double e[4], const double v[4]) {
    QelvonRect r;
    const double sx = w / (e[0] - e[2]), sy = h / (e[1] - e[3]);
    r.left = truncate(sx * (v[2] - e[2]));
    r.right = truncate(sx * (v[0] - e[2]));
    r.top = truncate(sy * (e[1] - v[1]));
    r.bottom = truncate(sy * (e[1] - v[3]));
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

bool qelvon_navigator_hit(const QelvonRect& view, int left, int x, int y) {
    QelvonRect r{view.left + left, view.top, view.right + left, view.bottom};
    const int w = r.right - r.left, h = r.bottom - r.top;
    // A rectangle narrower than 5 pixels grows by the shortfall on both sides, so a 2-pixel one
    // becomes 8 wide and can still be grabbed.
    if (w < 5) r.left -= 5 - w, r.right += 5 - w;
    if (h < 5) r.top -= 5 - h, r.bottom += 5 - h;
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Scales a drag on the thumbnail up to client pixels in PanBy's signs, where positive y moves the
// view up. With a picture 1000 by 500 on a thumbnail 200 by 100, a drag of (10, 10) gives px=50
// and py=-50. When the result is false, px and py are left unwritten.
bool qelvon_navigator_pan(int dx, int dy, double picture_w, double picture_h, int thumb_w, int thumb_h,
                          std::int32_t* px, std::int32_t* py) {
    if (std::abs(dx) <= 2 && std::abs(dy) <= 2) return false;
    if (thumb_w <= 0 || thumb_h <= 0) return false;
    *px = truncate(picture_w / thumb_w * dx);
    *py = -truncate(picture_h / thumb_h * dy);
    return true;
}

// ---- The window ----

CNavigatorDlg::CNavigatorDlg(CQelvonCtrl* control, QWidget* parent) : QDialog(parent), control_(control) {
    setObjectName(QStringLiteral("Navigator"));
    setWindowTitle(QStringLiteral("Navigator"));
    setModal(false);
    // Without tracking, Qt sends no moves while no button is held, and the open-hand cursor would
    // not follow the pointer.
    setMouseTracking(true);
    // Each move or resize restarts this timer, so the thumbnail is rendered once, 250 ms after the
    // last of them.
    settle_.setSingleShot(true);
    settle_.setInterval(250);
    connect(&settle_, &QTimer::timeout, this, [this] {
        const QRect g = frameGeometry();
        // Built from left plus width because QRect::right() is one pixel less; right and bottom
        // here are exclusive.
        window_ = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        Render();
    });
}

// The comparison spares a newer navigator. ShowNavigator clears the pointer before it deletes, so
// this then changes nothing.
CNavigatorDlg::~CNavigatorDlg() {
    if (control_ && control_->m_pNavigator == this) control_->m_pNavigator = nullptr;
}

void CNavigatorDlg::SetThumbnail(QImage image) {
    // view_ is measured in thumbnail pixels, so a new image means a new rectangle.
    thumbnail_ = std::move(image);
    UpdateViewRect();
}

void CNavigatorDlg::Render() {
    if (!control_) return;
    QelvonDcPtr dc = control_->UpdateNavigator(height());
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* pixels = dc ? gdi_dc_pixels(dc.get(), &w, &h, &stride) : nullptr;
    if (!pixels) {
        SetThumbnail(QImage());
        return;
    }
    // The QImage constructor merely borrows the buffer of a local context, hence the copy. The
    // stride counts 32-bit pixels, hence the factor 4.
    SetThumbnail(QImage(reinterpret_cast<const uchar*>(pixels), w, h, static_cast<qsizetype>(stride) * 4,
                        QImage::Format_RGB32)
                     .copy());
}

void CNavigatorDlg::UpdateViewRect() {
    if (!control_) return;
    const QelvonBox& e = control_->m_extent;
    const QelvonBox& v = control_->m_view;
    const double extent[4] = {e.x1, e.y1, e.x2, e.y2};
    const QelvonBox view = qelvon_view_in_vdc(v, control_->m_bViewPercent, e);
    const double box[4] = {view.x1, view.y1, view.x2, view.y2};
    view_ = qelvon_navigator_view_rect(thumbnail_.width(), thumbnail_.height(), extent, box);
    update();
}

QRect CNavigatorDlg::ThumbnailRect() const {
    const int w = thumbnail_.width(), h = thumbnail_.height();
    return QRect(width() / 2 - w / 2, height() / 2 - h / 2, w, h);
}

bool CNavigatorDlg::HitTest(int x, int y) const {
    return qelvon_navigator_hit(view_, ThumbnailRect().left(), x, y);
}

void CNavigatorDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect t = ThumbnailRect();
    if (!thumbnail_.isNull()) p.drawImage(t.topLeft(), thumbnail_);
    QelvonRect r{view_.left + t.left(), view_.top, view_.right + t.left(), view_.bottom};
    // A very small view is widened by a pixel on each side so that its outline stays visible.
    if (r.right - r.left < 3) --r.left, ++r.right;
    if (r.bottom - r.top < 3) --r.top, ++r.bottom;
    p.setPen(QPen(Qt::red, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
}

void CNavigatorDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !control_ || dragging_) return;
    start_ = last_ = event->position().toPoint();
    // A press outside the rectangle starts no drag, so the matching release does nothing.
    if (HitTest(start_.x(), start_.y())) dragging_ = true;
}

void CNavigatorDlg::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (!dragging_) {
        setCursor(HitTest(p.x(), p.y()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return;
    }
    const int dx = p.x() - last_.x(), dy = p.y() - last_.y();
    // Only the drawn rectangle moves here; the control is panned once, on release.
    view_.left += dx, view_.right += dx, view_.top += dy, view_.bottom += dy;
    last_ = p;
    update();
}

void CNavigatorDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !control_ || !dragging_) return;
    dragging_ = false;
    const QPoint p = event->position().toPoint();
    QelvonPoint a, b;
    const QelvonBox& e = control_->m_extent;
    control_->VdcToClient(&a, static_cast<float>(e.x1), static_cast<float>(e.y1));
    control_->VdcToClient(&b, static_cast<float>(e.x2), static_cast<float>(e.y2));
    const QRect t = ThumbnailRect();
    std::int32_t px = 0, py = 0;
    // The pan uses the whole way from start_, and the picture's on-screen size comes from its two
    // converted extent corners. The differences are absolute because the corners' order depends on
    // axis direction and rotation.
    if (qelvon_navigator_pan(p.x() - start_.x(), p.y() - start_.y(), std::abs(double(a.x) - b.x),
                             std::abs(double(a.y) - b.y), t.width(), t.height(), &px, &py))
        control_->PanBy(px, py);
}

void CNavigatorDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    settle_.start();
}

void CNavigatorDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    settle_.start();
}

void CNavigatorDlg::reject() {
    // The window lives on until deleteLater takes effect. Clearing both pointers first lets
    // ShowNavigator build a new one, and makes a settle timer that still fires return from Render
    // at once.
    thumbnail_ = QImage();
    if (control_ && control_->m_pNavigator == this) control_->m_pNavigator = nullptr;
    control_ = nullptr;
    QDialog::reject();
    deleteLater();
}

// ---- The control's side ----

void CQelvonCtrl::ShowNavigator() {
    // Works as a toggle: a second call closes the open navigator.
    if (m_pNavigator) {
        m_pNavigator->hide();
        delete std::exchange(m_pNavigator, nullptr);
        return;
    }
    if (!m_window) {
        ui_message_box(u"[214]: Error creating Dialog", u"Info", UI_MB_OK);
        return;
    }
    const QRect r(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    // The width follows the control's aspect ratio at a height of 150: 800 by 600 gives 200, then
    // 16 is added for the dialog.
    const int thumb = r.height() > 0 ? static_cast<int>(double(r.width()) / r.height() * 150) : 150;
    const int frame = m_window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    auto* dlg = new CNavigatorDlg(this, m_window);
    dlg->setGeometry(r.left() + 5, r.top() + 5, std::clamp(thumb + 16, 40, 4000), 2 * frame + 150);
    dlg->show();
    m_pNavigator = dlg;
    dlg->Render();
}
