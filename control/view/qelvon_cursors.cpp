// The module's eight cursors: six drawn here, "rarrow.cur" and "rotate.cur"
// read from the module folder (a missing or unreadable file: no cursor).
// Cursors are made only while a QGuiApplication runs.
#include <QByteArray>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_app.h"

namespace {

constexpr qint64 kMaxCursorFileBytes = 1 << 20;

bool have_gui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QImage canvas() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void outline_pen(QPainter& p, int width) {
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap));
}

std::unique_ptr<QCursor> drawn(QelvonCursorId id) {
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    int hx = 16, hy = 16;
    switch (id) {
        case QELVON_CURSOR_ZOOM:  // a magnifier
            p.setBrush(Qt::white);
            outline_pen(p, 2);
            p.drawEllipse(QPoint(12, 12), 8, 8);
            p.setPen(QPen(Qt::black, 4));
            p.drawLine(18, 18, 28, 28);
            hx = hy = 12;
            break;
        case QELVON_CURSOR_PAN:  // an open hand: four fingers over a palm
            p.setBrush(Qt::white);
            outline_pen(p, 1);
            for (int i = 0; i < 4; ++i) p.drawRoundedRect(8 + 4 * i, 4 + (i % 3 ? 0 : 3), 4, 14, 2, 2);
            p.drawRoundedRect(8, 14, 16, 12, 4, 4);
            break;
        case QELVON_CURSOR_ZOOMBOX:  // a cross with a small box
            outline_pen(p, 1);
            p.drawLine(16, 2, 16, 30);
            p.drawLine(2, 16, 30, 16);
            p.setBrush(Qt::NoBrush);
            p.drawRect(20, 20, 8, 8);
            break;
        case QELVON_CURSOR_MARKUP:  // a pen whose point is the hot spot
            p.setBrush(Qt::white);
            outline_pen(p, 1);
            p.drawPolygon(
                QPolygon({QPoint(2, 30), QPoint(6, 20), QPoint(24, 2), QPoint(30, 8), QPoint(12, 26)}));
            hx = 2, hy = 30;
            break;
        case QELVON_CURSOR_MEASURE:  // a cross with ticks
            outline_pen(p, 1);
            p.drawLine(16, 0, 16, 31);
            p.drawLine(0, 16, 31, 16);
            for (int t = 4; t < 32; t += 6) p.drawLine(t, 14, t, 18);
            break;
        case QELVON_CURSOR_LINK:  // a pointing finger
            p.setBrush(Qt::white);
            outline_pen(p, 1);
            p.drawRoundedRect(10, 2, 5, 16, 2, 2);
            p.drawRoundedRect(8, 14, 16, 14, 4, 4);
            hx = 12, hy = 2;
            break;
        default:
            return nullptr;
    }
    p.end();
    return std::make_unique<QCursor>(QPixmap::fromImage(image), hx, hy);
}

// A cursor file: checks the header and its one image's place before Qt
// decodes the image; the hot spot comes from the directory entry.
std::unique_ptr<QCursor> from_file(const std::u16string& path) {
    QFile file(QString::fromStdU16String(path));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    if (file.size() > kMaxCursorFileBytes) {
        log_report(1, "cursor file %s is too large", cvt_to_utf8(path).c_str());
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    auto u16 = [&](int at) {
        return static_cast<quint16>(static_cast<quint8>(bytes[at]) | static_cast<quint8>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](int at) {
        return static_cast<quint32>(u16(at)) | static_cast<quint32>(u16(at + 2)) << 16;
    };
    if (bytes.size() < 22 || u16(0) != 0 || u16(2) != 2 || u16(4) < 1) {
        log_report(1, "cursor file %s is not a cursor", cvt_to_utf8(path).c_str());
        return nullptr;
    }
    const quint64 size = u32(14), offset = u32(18);
    if (offset + size > static_cast<quint64>(bytes.size()) || size == 0) {
        log_report(1, "cursor file %s is damaged", cvt_to_utf8(path).c_str());
        return nullptr;
    }
    QImage image = QImage::fromData(bytes, "CUR");
    if (image.isNull()) {
        log_report(1, "cursor file %s cannot be decoded", cvt_to_utf8(path).c_str());
        return nullptr;
    }
    const int hx = std::min<int>(u16(10), image.width() - 1), hy = std::min<int>(u16(12), image.height() - 1);
    return std::make_unique<QCursor>(QPixmap::fromImage(image), hx, hy);
}

}  // namespace

// Here, where the cursor type is whole.
CQelvonApp::CQelvonApp() {
    view_history_.reserve(10);
}

CQelvonApp::~CQelvonApp() {
    release_cursors();
}

void CQelvonApp::load_cursors() {
    release_cursors();
    if (!have_gui()) return;
    for (int id = QELVON_CURSOR_ZOOM; id <= QELVON_CURSOR_LINK; ++id)
        cursors_[id] = drawn(static_cast<QelvonCursorId>(id));
    const std::u16string folder = GetModuleDirectory();
    cursors_[QELVON_CURSOR_RARROW] = from_file(folder + u"/rarrow.cur");
    cursors_[QELVON_CURSOR_ROTATE] = from_file(folder + u"/rotate.cur");
}

void CQelvonApp::release_cursors() {
    // Qt's pixmaps cannot be freed once the GUI is gone: then they are let go.
    for (auto& c : cursors_)
        if (c && !have_gui())
            c.release();
        else
            c.reset();
}

const QCursor* CQelvonApp::cursor(QelvonCursorId id) const {
    return id >= 0 && id < QELVON_CURSOR_COUNT ? cursors_[id].get() : nullptr;
}
