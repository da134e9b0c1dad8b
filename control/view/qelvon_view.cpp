// The control's conversions between VDC and client pixels.
#include <QApplication>
#include <QWidget>

#include "control/object/qelvon_ctrl.h"
#include "geometry/view_coords.h"

namespace {

// The client size of the control's window, or of the thread's main window
// when the control has none.
QSize client_size(const CQelvonCtrl& c) {
    if (c.m_window) {
        // The client rectangle: the window less the scroll bars it shows.
        const QelvonSize client = c.ClientRectSize();
        return QSize(client.cx, client.cy);
    }
    if (QWidget* main = QApplication::activeWindow()) return main->size();
    return QSize(c.m_sizeWindow.cx, c.m_sizeWindow.cy);
}

}  // namespace

QelvonViewGeometry CQelvonCtrl::ViewGeometry() const {
    QelvonViewGeometry g;
    g.view[0] = m_view.x1;
    g.view[1] = m_view.y1;
    g.view[2] = m_view.x2;
    g.view[3] = m_view.y2;
    g.percent = m_bViewPercent;
    g.extent[0] = m_extent.x1;
    g.extent[1] = m_extent.y1;
    g.extent[2] = m_extent.x2;
    g.extent[3] = m_extent.y2;
    const QSize client = client_size(*this);
    g.width = m_bOffscreen ? m_sizePage.cx : client.width();
    g.height = m_bOffscreen ? m_sizePage.cy : client.height();
    g.client_height = client.height();
    g.rotation = m_fRotation;
    g.offscreen = m_bOffscreen;
    g.scale = m_dScale;
    return g;
}

void CQelvonCtrl::VdcToClient(QelvonPoint* out, float x, float y) const {
    const QelvonClientPoint p = ::VdcToClient(ViewGeometry(), x, y);
    out->x = p.x;
    out->y = p.y;
}

void CQelvonCtrl::ClientToVdc(float* x, float* y, int cx, int cy) const {
    QelvonViewGeometry g = ViewGeometry();
    // Only the window's own view is turned back.
    g.width = client_size(*this).width();
    g.height = g.client_height;
    ::ClientToVdc(g, cx, cy, x, y);
}

int CQelvonCtrl::MmLengthToPixels(float millimetres) const {
    return ::MmLengthToPixels(ViewGeometry(), millimetres);
}

void CQelvonCtrl::DevicePointToClient(int* cx, int* cy, int x, int y) const {
    ::DevicePointToClient(ViewGeometry(), x, y, cx, cy);
}

void CQelvonCtrl::RotatePoints(float cx, float cy, float degrees, float* points, int count) {
    ::RotatePoints(cx, cy, degrees, points, count);
}
