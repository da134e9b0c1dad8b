// Printer model identification: which printer language a printer speaks,
// as a raster device index (the device family the dialogs show options for,
// stored per printer as PLindex) and an rdo format id (the raster driver).
// The printer's driver name (its make and model) is matched against the
// printer model table; where nothing matches and continuous printing is
// wanted, the user picks the language from the raster device table.
#pragma once

#include <string>
#include <vector>

struct raster_device_row {
    const char16_t* name;
    int index;
};
// The raster device table, 28 rows in the order of the language list (index 11 twice).
extern const raster_device_row kRasterDeviceTable[28];

struct printer_model_row {
    const char* fragment;  // "" rows take part only in the lookup by index
    int format_id;
    int index;
};
// The printer model table, 29 rows tried in order.
extern const printer_model_row kPrinterModelTable[29];

// The format id of the first row with the device index; -1 when no row has it.
int printer_model_format_for_index(int index);

// Letters and digits only, lower-cased.
std::string printer_model_normalise(const std::string& text);

// The language choice: the message kinds of the language dialog.
enum { PRINTER_LANGUAGE_UNKNOWN = 1, PRINTER_LANGUAGE_OVERRIDE = 2 };

// What the lookup asks of its surroundings.
class printer_model_backend {
public:
    virtual ~printer_model_backend() = default;
    // The printer's driver name (UTF-8); false when the printer is unknown or tells none.
    virtual bool driver_name(const std::u16string& printer, std::string* driver);
    // The language dialog with the message of `kind` and `*index` preselected
    // (-1: none); true on OK with *index the chosen device index.
    virtual bool select_language(int kind, int* index) = 0;
    // Repaints the dialog and its owner after the language dialog.
    virtual void repaint() {}
};

// The format id of the printer, or -1. A known stored index gives its first
// row's format id without a lookup; otherwise the driver name, normalised,
// is searched for each row's normalised fragment in table order. No match:
// with `continuous` the language dialog decides (cancel gives -1), without
// it -1. `device_index` is in and out (-1 when not identified).
int LookupPrinterModel(const std::u16string& printer, int* device_index, bool continuous,
                       printer_model_backend& backend);

// The language dialog's logic (CSelPntrLang without widgets).
class SelPntrLangLogic {
public:
    SelPntrLangLogic(int kind, int device_index) : kind_(kind), device_index_(device_index) {}
    static const char16_t* caption() { return u"Select Printer  Language"; }
    std::u16string message() const;
    // The names of the list, in table order.
    static std::vector<std::u16string> names();
    // The row preselected: the last one with the device index, -1 for none.
    int initial_row() const;
    // OK is enabled exactly when a row is chosen.
    static bool ok_enabled(int row) { return row >= 0 && row < 28; }
    // The device index of a chosen row, -1 for none.
    static int index_of_row(int row) { return ok_enabled(row) ? kRasterDeviceTable[row].index : -1; }

private:
    int kind_;
    int device_index_;
};
