// Printer model identification.
#include "printing/model/printer_model.h"

#include <cctype>

#include "base/dara_cvt.h"
#include "platform/spool/spool.h"

// Resolves a printer to a raster format id and a device index. LookupPrinterModel tries the
// caller's stored index first, then searches the normalised driver name for the fragments of the
// model table, and for continuous printing finally lets the backend ask the user. The device index
// joins the two tables: this one turns a list row into an index, the model table turns that index
// into a format id. SelPntrLangLogic supplies the text, names and preselected row of the language
// list.
const raster_device_row kRasterDeviceTable[28] = {
    {u"Canon ImagePROGRAF", 24},
    {u"Canon ImagePROGRAF Undithered", 25},
    {u"Epson Color Stylus 800", 14},
    {u"Epson Color Stylus 1520, 3000", 15},
    {u"Epson Color Stylus Pro 4000/7X00/9X00/10X00", 16},
    {u"HP DesignJet", 0},
    {u"HP DesignJet 500", 1},
    {u"HP DesignJet 650", 2},
    {u"HP DesignJet 800", 3},
    {u"HP DesignJet Undithered", 20},
    {u"HP DeskJet", 6},
    {u"HP LaserJet", 7},
    {u"ISys IJ1800", 21},
    {u"ISys Iterra Lite Thermal Inkjet", 19},
    {u"ISys TL1290", 23},
    {u"ISys Thermal", 17},
    {u"ISys Pro Color LED", 18},
    {u"NeuraLog Laser Color", 22},
    {u"NovaJet II / III / InkJet", 5},
    {u"Oce", 4},
    {u"Oyo", 12},
    {u"Oyo 6000", 13},
    {u"PostScript", 8},
    {u"PostScript 1-bit Monochrome", 9},
    {u"Printrex 820 DL", 10},
    {u"Printrex 840 DLG", 11},
    {u"Printrex 843", 11},
    {u"Printrex 920", 26},
};

// Order decides, as the first fragment found wins: "HP Designjet" is contained in the names of the
// 500 and 800 models, so those rows serve only the lookup by index. Each index in the raster
// device table needs a row here, or choosing it in the dialog would give -1.
const printer_model_row kPrinterModelTable[29] = {
    {"HP Designjet", 0, 0},
    {"Epson Stylus Color 800", 20, 14},
    {"Epson Stylus Color 1520", 9, 15},
    {"Epson Stylus Color 3000", 9, 15},
    {"Printrex 820 DL", 4, 10},
    {"Printrex 840 DLG", 4, 11},
    {"Isys v8.5e", 10, 17},
    {"Isys I terra 8.5", 11, 18},
    {"1290", 26, 23},
    {"Isys Iterra Lite", 21, 19},
    {"iSys iTerra IJ1800", 24, 21},
    {"Epson Stylus Pro", 12, 16},
    {"HP DesignJet 500", 13, 1},
    {"HP DesignJet 800", 13, 3},
    {"NeuraLaserColor", 25, 22},
    {"Canon iPF825", 0, 24},
    {"", 14, 2},
    {"", 16, 4},
    {"", 1, 5},
    {"", 17, 6},
    {"", 18, 7},
    {"", 3, 8},
    {"", 19, 9},
    {"", 7, 12},
    {"", 15, 13},
    {"", 22, 20},
    {"", 22, 25},
    {"Printrex 843", 4, 11},
    {"Printrex 920", 4, 26},
};

int printer_model_format_for_index(int index) {
    if (index < 0) return -1;
    for (const printer_model_row& row : kPrinterModelTable)
        if (row.index == index) return row.format_id;
    return -1;
}

std::string printer_model_normalise(const std::string& text) {
    std::string out;
    // The unsigned type keeps bytes of 0x80 and above from reaching isalnum as negative values,
    // which is undefined. The range test then drops them, so non-ASCII letters vanish whatever the
    // locale.
    for (unsigned char c : text)
        if (c < 0x80 && std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

// The output is cleared first, so a failure after that leaves it empty. The name is cut to 512
// bytes, and an empty make and model counts as a failure.
bool printer_model_backend::driver_name(const std::u16string& printer, std::string* driver) {
    if (!driver) return false;
    driver->clear();
    if (printer.empty()) return false;
    spool_printer info;
    if (spool_printer_info(cvt_to_utf8(printer), &info) != SPOOL_OK) return false;
    *driver = info.make_and_model.substr(0, 512);
    return !driver->empty();
}

int LookupPrinterModel(const std::u16string& printer, int* device_index, bool continuous,
                       printer_model_backend& backend) {
    int unused = -1;
    // With a null device_index the reference binds to the local -1, so the code below can read and
    // write it without further checks.
    int& index = device_index ? *device_index : unused;
    if (index != -1) {
        const int format = printer_model_format_for_index(index);
        if (format != -1) return format;
    }
    std::string driver;
    // Ends here even with continuous set: the dialog is only for a name that matches no row.
    if (!backend.driver_name(printer, &driver)) {
        index = -1;
        return -1;
    }
    const std::string name = printer_model_normalise(driver);
    for (const printer_model_row& row : kPrinterModelTable) {
        const std::string fragment = printer_model_normalise(row.fragment);
        // An empty fragment would be found in every name, so the first such row would match any
        // printer.
        if (fragment.empty()) continue;
        if (name.find(fragment) != std::string::npos) {
            index = row.index;
            return row.format_id;
        }
    }
    if (!continuous) {
        index = -1;
        return -1;
    }
    int chosen = -1;
    const bool ok = backend.select_language(PRINTER_LANGUAGE_UNKNOWN, &chosen);
    // Runs after a cancelled dialog too.
    backend.repaint();
    const int format = ok ? printer_model_format_for_index(chosen) : -1;
    // The index is kept only if it has a format, so index and result are either both valid or both
    // -1.
    index = format == -1 ? -1 : chosen;
    return format;
}

// Every kind other than PRINTER_LANGUAGE_UNKNOWN gets the override text.
std::u16string SelPntrLangLogic::message() const {
    if (kind_ == PRINTER_LANGUAGE_UNKNOWN)
        return u"The selected printer's native language can not be determined via software.  Please select a "
               u"printer language below.  Be very careful, selecting the wrong printer language could result "
               u"in "
               u"many pages of garbage output using up all your printer resources.  If you do not see a "
               u"printer "
               u"language that this printer supports, you CAN NOT use \"Tavrin Continuous Printing\". To "
               u"exit "
               u"without selecting a printer language, click the \"Cancel\" button.";
    return u"You are attempting to override the printer language for the selected printer.  Be very careful, "
           u"selecting the wrong printer language could result in many pages of garbage output using up all "
           u"your "
           u"printer resources.";
}

std::vector<std::u16string> SelPntrLangLogic::names() {
    std::vector<std::u16string> out;
    // The position in this list is the row number that index_of_row maps back, so the table order
    // must be kept.
    for (const raster_device_row& row : kRasterDeviceTable) out.emplace_back(row.name);
    return out;
}

int SelPntrLangLogic::initial_row() const {
    int found = -1;
    // Runs to the end without a break so that the last match wins: index 11 is in rows 25 and 26
    // and gives 26.
    for (int i = 0; i < 28; ++i)
        if (kRasterDeviceTable[i].index == device_index_) found = i;
    return found;
}
