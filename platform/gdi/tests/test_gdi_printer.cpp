// The printer driver-name lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/gdi_printer.h"
#include "tests/support/private_cupsd.h"

namespace {

TEST(GdiPrinter, NoNameOrUnknownPrinterGivesNoDriverName) {
    char16_t buffer[256] = {u'x'};
    EXPECT_EQ(gdi_printer_driver_name(nullptr, buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    // Set again because the call before left a zero here, which would let the next check pass even
    // if the empty name wrote nothing.
    buffer[0] = u'x';
    EXPECT_EQ(gdi_printer_driver_name(u"", buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(gdi_printer_driver_name(u"no printer of this name 7f3a", buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(gdi_printer_driver_name(u"x", nullptr, 256), 0);
}

// The spooler's printers, on a print server of the test's own.
TEST(GdiPrinter, NamedPrinterReportsItsModelAndTheDefaultItsName) {
    PrivateCupsd server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ASSERT_TRUE(server.add_queue("plotter_c", "file:/dev/null", "Canon iPF605"));
    ASSERT_TRUE(server.set_default("plotter_c"));
    char16_t buffer[64];
    ASSERT_EQ(gdi_printer_driver_name(u"plotter_c", buffer, 64), 1);
    EXPECT_EQ(std::u16string(buffer), u"Canon iPF605");
    // Eight units hold seven characters and the terminator, so the twelve-character model is cut
    // to "Canon i", and the call still returns 1.
    char16_t small[8];
    ASSERT_EQ(gdi_printer_driver_name(u"plotter_c", small, 8), 1);
    EXPECT_EQ(std::u16string(small), u"Canon i");
    // The buffer still holds the longer model name, so a missing terminator would show as
    // "plotter_c605".
    ASSERT_EQ(gdi_default_printer_name(buffer, 64), 1);
    EXPECT_EQ(std::u16string(buffer), u"plotter_c");
}

}  // namespace

namespace {

// No print server is set up here, so both outcomes are accepted: a name of at most three
// characters, or 0 with an empty string.
TEST(GdiPrinter, DefaultPrinterNameIsTerminatedWithinCapacity) {
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    int found = gdi_default_printer_name(buffer, 4);
    EXPECT_LE(std::char_traits<char16_t>::length(buffer), 3u);
    if (!found) {
        EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(gdi_default_printer_name(nullptr, 4), 0);
    // One unit has room for the terminator alone, so the result is 0 even where a default printer
    // exists.
    EXPECT_EQ(gdi_default_printer_name(buffer, 1), 0);
}

}  // namespace
