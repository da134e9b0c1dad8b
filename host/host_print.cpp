// Print Main Window (command 32847): the frame's client area is grabbed to
// an image, the print dialog chooses the printer, and one page named "Print
// Main Window" carries the image stretched into the fit rectangle.
#include "host/host_print.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "host/host_frame.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"

host_rect host_print_fit_rect(int width, int height, int page_width, int page_height) {
    host_rect r;
    if (width <= 0 || height <= 0 || page_width <= 0 || page_height <= 0) return r;
    const double fx = static_cast<double>(width) / page_width;
    const double fy = static_cast<double>(height) / page_height;
    if (fx > fy) {
        // The full width; the height scaled alike, centred vertically.
        const int half = static_cast<int>(height / fx / 2.0);
        r.left = 0, r.right = page_width;
        r.top = page_height / 2 - half, r.bottom = page_height / 2 + half;
    } else {
        const int half = static_cast<int>(width / fy / 2.0);
        r.top = 0, r.bottom = page_height;
        r.left = page_width / 2 - half, r.right = page_width / 2 + half;
    }
    return r;
}

namespace {

// The wait cursor while the page is made.
struct wait_cursor {
    wait_cursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~wait_cursor() { QApplication::restoreOverrideCursor(); }
    wait_cursor(const wait_cursor&) = delete;
    wait_cursor& operator=(const wait_cursor&) = delete;
};

}  // namespace

void CMainFrame::OnPrintMainWindow() {
    // The client area: the frame below its menu bar (toolbar, file windows
    // and status bar), as the screen shows it.
    QRect client = rect();
    if (QWidget* menu = menuWidget(); menu && menu->isVisible()) client.setTop(menu->geometry().bottom() + 1);
    if (client.width() <= 0 || client.height() <= 0) return;
    const QImage image = grab(client).toImage();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;

    // Qt's print dialog and printer wait on the print server without a
    // bound: a server that never answers is told and no dialog opens.
    if (std::string why; spool_server_silent(&why)) {
        ui_message_box(u"The print dialog was not opened: " + cvt_to_utf16(why));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    if (!ui_print_dialog(&printer, {})) return;
    const host_rect r = host_print_fit_rect(image.width(), image.height(), printer.width(), printer.height());
    if (r.right <= r.left || r.bottom <= r.top) return;

    wait_cursor wait;
    printer.setDocName(QStringLiteral("Print Main Window"));
    QPainter painter;
    if (!painter.begin(&printer)) {
        log_report(1, "lumbrelpro: Print Main Window: the printer cannot start the document\n");
        return;
    }
    painter.drawImage(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), image);
    painter.end();
}
