// Printer model identification over a fake printer backend, and the
// language dialog's logic.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "printing/model/printer_model.h"

namespace {

// Tests the printer lookup with the spooler and the language dialog replaced by a fake. Driver
// names come from a map, the dialog's answer is preset, and counters record how often the dialog
// and the repaint were asked for. The lookup tests compare the format id, the index passed in and
// out and the number of dialogs; the others check the tables and SelPntrLangLogic without a
// backend.
class FakePrinters : public printer_model_backend {
public:
    std::map<std::u16string, std::string> drivers;
    int language_dialogs = 0, repaints = 0;
    bool answer_ok = false;
    int answer = -1;
    // The preselection starts at -2 because -1 is a real value, meaning no row, and must differ
    // from a dialog never shown.
    int last_kind = 0, last_preselect = -2;
    bool driver_name(const std::u16string& printer, std::string* driver) override {
        auto it = drivers.find(printer);
        if (it == drivers.end()) return false;
        *driver = it->second;
        return true;
    }
    bool select_language(int kind, int* index) override {
        ++language_dialogs;
        last_kind = kind;
        last_preselect = *index;
        // On cancel the caller's index stays untouched.
        if (answer_ok) *index = answer;
        return answer_ok;
    }
    void repaint() override { ++repaints; }
};

TEST(PrinterModel, TablesHaveTheirRowsAndEveryIndexAFormat) {
    EXPECT_EQ(kRasterDeviceTable[26].index, 11);
    EXPECT_EQ(kRasterDeviceTable[25].index, 11);
    // Position i holds the format expected for device index i, so 16 expects 12. The indexes run
    // from 0 to 26 without a gap, and 27 is the first that no row has.
    const int formats[27] = {0,  13, 14, 13, 16, 1,  17, 18, 3,  19, 4, 4,  7, 15,
                             20, 9,  12, 10, 11, 21, 22, 24, 25, 26, 0, 22, 4};
    for (int i = 0; i < 27; ++i) EXPECT_EQ(printer_model_format_for_index(i), formats[i]) << i;
    EXPECT_EQ(printer_model_format_for_index(27), -1);
    EXPECT_EQ(printer_model_normalise("iSys iTerra-IJ1800 (v2)"), "isysiterraij1800v2");
}

TEST(PrinterModel, LookupTable) {
    struct Case {
        std::string driver;  // empty: the printer tells none
        int index_in;
        bool continuous;
        int format, index_out, dialogs;
    };
    // Fragments match anywhere in the name: "ISys TL1290 PCL" becomes isystl1290pcl, which
    // contains 1290. "Canon iPF605" contains no fragment, so it stands for the unknown model.
    const Case cases[] = {
        {"HP DesignJet 800PS", -1, true, 0, 0, 0},  // "HP Designjet" comes first
        {"ISys TL1290 PCL", -1, true, 26, 23, 0},
        {"Canon iPF825", -1, true, 0, 24, 0},
        {"Epson Stylus Pro 7600", -1, true, 12, 16, 0},
        {"Canon iPF605", -1, false, -1, -1, 0},
        {"Canon iPF605", 11, true, 4, 11, 0},       // a stored index that a row has: no lookup
        {"HP DesignJet 800PS", 27, true, 0, 0, 0},  // an index no row has: looked up
        {"", -1, true, -1, -1, 0},                  // no driver name: no dialog
    };
    for (const Case& c : cases) {
        FakePrinters fake;
        // A printer left out of the map makes driver_name answer false.
        if (!c.driver.empty()) fake.drivers[u"p"] = c.driver;
        // A copy, because the lookup writes its result back into the index.
        int index = c.index_in;
        EXPECT_EQ(LookupPrinterModel(u"p", &index, c.continuous, fake), c.format) << c.driver;
        EXPECT_EQ(index, c.index_out) << c.driver;
        EXPECT_EQ(fake.language_dialogs, c.dialogs) << c.driver;
    }
}

TEST(PrinterModel, UnknownModelWithContinuousPrintingAsksForTheLanguage) {
    FakePrinters fake;
    fake.drivers[u"plotter_c"] = "Canon iPF605";
    int index = -1;
    // answer_ok is still false here. The index stays -1, so the second call below searches by name
    // again and reaches the dialog once more.
    EXPECT_EQ(LookupPrinterModel(u"plotter_c", &index, true, fake), -1);  // cancelled
    EXPECT_EQ(index, -1);
    EXPECT_EQ(fake.language_dialogs, 1);
    EXPECT_EQ(fake.last_kind, PRINTER_LANGUAGE_UNKNOWN);
    EXPECT_EQ(fake.last_preselect, -1);
    EXPECT_EQ(fake.repaints, 1);
    fake.answer_ok = true;
    fake.answer = 16;
    // The chosen index 16 belongs to the "Epson Stylus Pro" row, whose format id is 12.
    EXPECT_EQ(LookupPrinterModel(u"plotter_c", &index, true, fake), 12);
    EXPECT_EQ(index, 16);
    EXPECT_EQ(fake.repaints, 2);
}

TEST(PrinterModel, LanguageDialogLogic) {
    SelPntrLangLogic unknown(PRINTER_LANGUAGE_UNKNOWN, -1);
    EXPECT_EQ(unknown.initial_row(), -1);
    EXPECT_NE(unknown.message().find(u"can not be determined"), std::u16string::npos);
    EXPECT_FALSE(SelPntrLangLogic::ok_enabled(-1));
    EXPECT_TRUE(SelPntrLangLogic::ok_enabled(0));
    SelPntrLangLogic printrex(PRINTER_LANGUAGE_OVERRIDE, 11);
    EXPECT_EQ(printrex.initial_row(), 26);  // the last row with index 11: "Printrex 843"
    EXPECT_EQ(SelPntrLangLogic::names()[26], u"Printrex 843");
    EXPECT_EQ(SelPntrLangLogic::names().size(), 28u);
    // Row and index are different numbers: the last row, 27, carries index 26.
    EXPECT_EQ(SelPntrLangLogic::index_of_row(27), 26);
    EXPECT_NE(printrex.message().find(u"override"), std::u16string::npos);
    EXPECT_EQ(std::u16string(SelPntrLangLogic::caption()), u"Select Printer  Language");
}

}  // namespace
