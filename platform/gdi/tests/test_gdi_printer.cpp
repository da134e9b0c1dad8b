// The printer driver-name lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/gdi_printer.h"

namespace {

TEST(GdiPrinter, NoNameOrUnknownPrinterGivesNoDriverName) {
    char16_t buffer[256] = {u'x'};
    EXPECT_EQ(gdi_printer_driver_name(nullptr, buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = u'x';
    EXPECT_EQ(gdi_printer_driver_name(u"", buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(gdi_printer_driver_name(u"no printer of this name 7f3a", buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(gdi_printer_driver_name(u"x", nullptr, 256), 0);
}

// Runs against a real printer only when one is named in LUMBREL_TEST_PRINTER.
TEST(GdiPrinter, NamedPrinterReportsItsModel) {
    const char* name = std::getenv("LUMBREL_TEST_PRINTER");
    if (!name || !*name) GTEST_SKIP() << "no printer named in LUMBREL_TEST_PRINTER";
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    char16_t buffer[8];
    ASSERT_EQ(gdi_printer_driver_name(wide.c_str(), buffer, 8), 1);
    EXPECT_LE(std::char_traits<char16_t>::length(buffer), 7u);
}

}  // namespace

namespace {

TEST(GdiPrinter, DefaultPrinterNameIsTerminatedWithinCapacity) {
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    int found = gdi_default_printer_name(buffer, 4);
    EXPECT_LE(std::char_traits<char16_t>::length(buffer), 3u);
    if (!found) {
        EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(gdi_default_printer_name(nullptr, 4), 0);
    EXPECT_EQ(gdi_default_printer_name(buffer, 1), 0);
}

}  // namespace
