// The per-printer settings of the print dialogs: values in the printer's
// subkey of the viewer's settings key (platform/registry/reg_printer.h), the
// device defaults shared by the dialogs, the advanced option families, and
// the plain record that stands for the printer's device settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The viewer settings the print dialogs read and write (the control keeps
// them; the dialogs take them in and hand them back).
struct print_viewer_settings {
    std::u16string DefaultPrinterName;
    int PrintRIPOption = 0;
    int PrintStamp = 0;
    int PrintCutLines = 0;
    int UserUnits = 0;
    int FontMapOpt2 = 1;
};

// The stand-in for the original's device mode and device names: device,
// driver, port, orientation, paper, copies, collate, colour.
struct print_devmode {
    std::u16string device, driver, port;
    int orientation = 1;  // 1 portrait, 2 landscape
    int paper_code = 0;
    int paper_width = 0, paper_length = 0;  // tenths of a millimetre
    int copies = 1;
    int collate = 0;
    int color = 1;  // 1 monochrome, 2 colour
};

// Reads and writes the values of one printer (the subkey named after it).
class printer_key {
public:
    explicit printer_key(const std::u16string& printer);
    // The stored value or the default; `create` writes a missing value.
    std::uint32_t dword(const char16_t* name, std::uint32_t def, bool create) const;
    int int_value(const char16_t* name, int def, bool create) const {
        return static_cast<int>(dword(name, static_cast<std::uint32_t>(def), create));
    }
    // At most `max_chars` characters.
    std::u16string string(const char16_t* name, const std::u16string& def, std::size_t max_chars,
                          bool create) const;
    float float_bits(const char16_t* name, float def, bool create) const;
    // Whether a value is stored (read without creating).
    bool has(const char16_t* name) const;
    void set_dword(const char16_t* name, std::uint32_t value) const;
    void set_int(const char16_t* name, int value) const {
        set_dword(name, static_cast<std::uint32_t>(value));
    }
    void set_float_bits(const char16_t* name, float value) const;
    // Makes the key when missing, so that strings can be stored.
    void set_string(const char16_t* name, const std::u16string& value) const;
    const std::u16string& subkey() const { return subkey_; }

private:
    std::u16string subkey_;
};

// Device defaults: gamma 250 and ink saturation 1.5 for device indexes 0, 16
// and 24, else 100 and 0; the media width "34.8" for 0, 20, 24 and 25,
// "23.68" for 12, "35.84" for 13, else empty.
int device_default_gamma(int device_index);
float device_default_ink(int device_index);
// Whether a device prints the colours that an ink saturation limits: not the
// black and white ones (9 PostScript 1-bit, 11 Printrex 840 DLG and 843,
// 12 Oyo).
bool device_takes_ink(int device_index);
std::u16string device_default_width(int device_index);

// ---- The ranges of the continuous-print values ----

// The tone values held to their ranges, wherever they are typed or read for
// a print: gammas 1 to 900, lightness 1 to 300, ink saturation 0.0 to 3.0
// (a value that is no number is 0.0). A stored value beyond them would
// print a solid black sheet.
int rip_hold_gamma(int gamma);
int rip_hold_lightness(int lightness);
float rip_hold_ink(float ink);

// The widest roll a continuous print is made for, inches (about 3 m, the
// widest roll plotters).
constexpr double kRipWidestRollInches = 120.0;
// The media width of a continuous print from its text (CustomWidth, inches):
// true with `inches` for a positive number no wider than the widest roll
// whose row of pixels at `dpi` fits a 32-bit count; otherwise false, and
// `why` (may be null) tells the user why it was refused.
bool rip_media_width(const std::u16string& text, double dpi, double* inches, std::u16string* why);
// The same test of a width in inches.
bool rip_roll_width(double inches, double dpi, std::u16string* why);

// ---- The advanced options: one family of device indexes per row ----

struct adv_option {
    const char16_t* value;  // "AdvOpt1" ...
    int label_id;           // the list's (or text box's) control number
    const char16_t* label;
    std::vector<std::u16string> items;  // empty for a text
    int def = 0;
    int max_chars = 0;  // texts: 24 (job name) or 4 (PIN)
    bool hidden = false;
    bool secret = false;  // the PIN: shown masked, never logged
};

struct adv_family {
    std::vector<int> indexes;
    int group_id;
    std::u16string caption;
    std::vector<adv_option> options;
};

// The family of a device index with the lists filled for that index (the
// quality and DPI items depend on it); false for the indexes without one
// (2, 4, 5, 8, 9, 21 and the unknown ones).
bool adv_family_for(int device_index, adv_family* family);
// Whether the first family's "Automatic Cutter" is shown for the index.
bool adv_cutter_shown(int device_index);

// Reads each option of the device's family with its default (created when
// missing): list values as indexes, texts as strings (the values of texts in
// `texts`, by option number).
void adv_load(const printer_key& key, int device_index, std::vector<int>* values,
              std::vector<std::u16string>* texts);
// Writes the family's defaults (empty texts).
void adv_save_defaults(const printer_key& key, int device_index);
