// Printer information through the spooler (platform/spool, CUPS), so that
// every part of the system agrees on printer names.
#include "platform/gdi/gdi_printer.h"

#include <algorithm>
#include <string>

#include "base/dara_cvt.h"
#include "platform/spool/spool.h"

namespace {

// Answers printer queries by asking the spooler in UTF-8 and copying its reply to the caller's
// buffer as UTF-16. Both queries turn away capacities below 2 before this helper runs, so capacity
// - 1 cannot wrap.
void copy_out(const std::string& utf8, char16_t* out, std::size_t capacity) {
    const std::u16string text = cvt_to_utf16(utf8);
    // With capacity 4, a six-unit name keeps three units and the terminator.
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
}

}  // namespace

int gdi_printer_driver_name(const char16_t* printer, char16_t* driver, std::size_t capacity) {
    // Emptied before the checks, so every later failure leaves a terminated string.
    if (driver && capacity) driver[0] = 0;
    if (!printer || !printer[0] || !driver || capacity < 2) return 0;
    spool_printer info;
    if (spool_printer_info(cvt_to_utf8(printer), &info) != SPOOL_OK || info.make_and_model.empty()) return 0;
    copy_out(info.make_and_model, driver, capacity);
    return 1;
}

int gdi_default_printer_name(char16_t* name, std::size_t capacity) {
    if (!name || capacity < 2) return 0;
    name[0] = 0;
    std::string def;
    // Success with an empty name counts as no default.
    if (spool_default_printer(&def) != SPOOL_OK || def.empty()) return 0;
    copy_out(def, name, capacity);
    return 1;
}
