// Printer information through Qt's print support (CUPS on this system).
#include "platform/gdi/gdi_printer.h"

#include <QPrinterInfo>
#include <QString>

int gdi_printer_driver_name(const char16_t* printer, char16_t* driver, std::size_t capacity) {
    if (driver && capacity) driver[0] = 0;
    if (!printer || !printer[0] || !driver || capacity < 2) return 0;
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromUtf16(printer));
    if (info.isNull()) return 0;
    const QString model = info.makeAndModel();
    if (model.isEmpty()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(model.size()), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        driver[i] = static_cast<char16_t>(model.at(static_cast<qsizetype>(i)).unicode());
    driver[n] = 0;
    return 1;
}

int gdi_default_printer_name(char16_t* name, std::size_t capacity) {
    if (!name || capacity < 2) return 0;
    name[0] = 0;
    const QString text = QPrinterInfo::defaultPrinterName();
    if (text.isEmpty()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(text.size()), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        name[i] = static_cast<char16_t>(text.at(static_cast<qsizetype>(i)).unicode());
    name[n] = 0;
    return 1;
}
