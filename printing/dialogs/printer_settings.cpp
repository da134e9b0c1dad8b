// Per-printer settings, device defaults and advanced option families.
#include "printing/dialogs/printer_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dara_cvt.h"
#include "platform/registry/reg_printer.h"

// Reads and writes one printer's settings in the current user's registry, under a subkey derived
// from the printer name, and supplies the tables and checks that go with them. Typed access goes
// through printer_key; the free functions give defaults by device index, clamp gamma, lightness
// and ink, and check roll widths. adv_family_for describes a device's advanced options, and
// adv_load and adv_save_defaults walk that description against a printer_key. The device index is
// passed separately from the key, so callers must keep the two matched.
printer_key::printer_key(const std::u16string& printer) : subkey_(reg_printer_subkey(printer.c_str())) {}

// The status of the read is dropped and v starts as def, so a caller cannot tell a stored value
// from the default; has() answers that question.
std::uint32_t printer_key::dword(const char16_t* name, std::uint32_t def, bool create) const {
    std::uint32_t v = def;
    reg_get_dword(REG_ROOT_CURRENT_USER, subkey_.c_str(), name, &v, def, create ? 1 : 0);
    return v;
}

// The size is passed in bytes and includes the terminator: max_chars 24 gives 25 units, 50 bytes.
// The result ends at the first zero.
std::u16string printer_key::string(const char16_t* name, const std::u16string& def, std::size_t max_chars,
                                   bool create) const {
    std::vector<char16_t> buf(max_chars + 1, 0);
    reg_get_string(REG_ROOT_CURRENT_USER, subkey_.c_str(), name, buf.data(), buf.size() * sizeof(char16_t),
                   def.c_str(), create ? 1 : 0);
    // The string below is built by scanning for a zero, so one must be there even if the read
    // filled the whole buffer.
    buf.back() = 0;
    return std::u16string(buf.data());
}

// The float travels as its 32-bit pattern in a dword, without rounding: 1.5f is 0x3FC00000. Values
// must therefore be written with set_float_bits; a plain integer 1 would read back as a number
// next to zero.
float printer_key::float_bits(const char16_t* name, float def, bool create) const {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &def, 4);
    bits = dword(name, bits, create);
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Judges by the returned status, not the value, so a stored 0 still counts as present. The create
// flag is 0 because a probe should not bring the value into being.
bool printer_key::has(const char16_t* name) const {
    std::uint32_t v = 0;
    return reg_get_dword(REG_ROOT_CURRENT_USER, subkey_.c_str(), name, &v, 0, 0) == 0;
}

void printer_key::set_dword(const char16_t* name, std::uint32_t value) const {
    reg_set_dword(REG_ROOT_CURRENT_USER, subkey_.c_str(), name, value);
}

void printer_key::set_float_bits(const char16_t* name, float value) const {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    set_dword(name, bits);
}

void printer_key::set_string(const char16_t* name, const std::u16string& value) const {
    // reg_set_string does not make a missing key: it is made first.
    const char16_t* base = reg_base_key();
    // Without a base key no path can be put together, so making the key is skipped and the write
    // below is still tried.
    if (base && base[0]) {
        RegKey key;
        key.open(REG_ROOT_CURRENT_USER, std::u16string(base) + u"\\" + subkey_, true);
    }
    reg_set_string(REG_ROOT_CURRENT_USER, subkey_.c_str(), name, value.c_str());
}

int device_default_gamma(int i) {
    return (i == 0 || i == 16 || i == 24) ? 250 : 100;
}
// The same three indexes that get the higher gamma start at 1.5, half of what rip_hold_ink allows;
// any other index, known or not, gets 0.
float device_default_ink(int i) {
    return (i == 0 || i == 16 || i == 24) ? 1.5f : 0.0f;
}
bool device_takes_ink(int i) {
    return i != 9 && i != 11 && i != 12;
}
// The width is text in inches, in the form rip_media_width parses. An index without a default
// gives an empty string, which rip_media_width refuses, so a width has to be entered first.
std::u16string device_default_width(int i) {
    if (i == 0 || i == 20 || i == 24 || i == 25) return u"34.8";
    if (i == 12) return u"23.68";
    if (i == 13) return u"35.84";
    return {};
}

// Out-of-range values move to the nearest end: 0 becomes 1 and 1000 becomes 900.
int rip_hold_gamma(int gamma) {
    return std::clamp(gamma, 1, 900);
}

int rip_hold_lightness(int lightness) {
    return std::clamp(lightness, 1, 300);
}

float rip_hold_ink(float ink) {
    // The negated comparison is deliberate: NaN fails every comparison, so "ink < 0" would let it
    // through.
    if (!(ink >= 0.0f)) return 0.0f;  // negative or no number
    return std::min(ink, 3.0f);
}

// Answers true when the width is usable and then leaves *why alone; why may be null. A dpi of 0 or
// less skips the resolution check.
bool rip_roll_width(double inches, double dpi, std::u16string* why) {
    std::u16string problem;
    // Written as a negation so that NaN is refused here along with zero and negative widths.
    if (!(inches > 0)) {
        problem = u"The media width must be more than 0 inches.";
    } else if (inches > kRipWidestRollInches) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "The media width %g in is wider than any roll (at most %g in).",
                      inches, kRipWidestRollInches);
        problem = cvt_to_utf16(buf);
    } else if (dpi > 0 && inches * dpi >= 2147483647.0) {
        // The width in dots has to stay below the largest 32-bit signed integer. An ordinary 34.8
        // in at 600 dpi is only 20880 dots.
        problem = u"The media width is too wide for the printer's resolution.";
    }
    if (problem.empty()) return true;
    if (why) *why = problem + u" Enter the roll's width in Properties.";
    return false;
}

// The whole text must be one number, with blanks allowed around it: "34.8 " gives 34.8, "34.8 in"
// is refused. *inches is written only on success.
bool rip_media_width(const std::u16string& text, double dpi, double* inches, std::u16string* why) {
    const std::string s = cvt_to_utf8(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Text of blanks only passes this test, since the loop has moved end on, but its value is 0
    // and rip_roll_width refuses it. The same call stops "nan" and "inf", which strtod accepts.
    if (s.empty() || end == s.c_str() || (end && *end)) {
        if (why)
            *why = u"The media width \"" + text +
                   u"\" is not a number of inches. Enter the roll's width in Properties.";
        return false;
    }
    if (!rip_roll_width(v, dpi, why)) return false;
    if (inches) *inches = v;
    return true;
}

// A subset of the first family in adv_family_for: indexes 1 and 3 belong to that family but have
// the cutter option hidden.
bool adv_cutter_shown(int i) {
    return i == 0 || i == 12 || i == 13 || i == 20 || i == 24 || i == 25;
}

// Answers false and leaves *f alone for an index without a family, such as 2 or 9. An option's
// default is a position in its item list, and adv_save_defaults stores it as such, so reordering
// items changes what stored numbers mean.
bool adv_family_for(int i, adv_family* f) {
    if (!f) return false;
    auto in = [i](std::initializer_list<int> l) { return std::find(l.begin(), l.end(), i) != l.end(); };
    if (in({0, 1, 3, 12, 13, 20, 24, 25})) {
        std::u16string caption = u"HP DesignJet";
        if (i == 24 || i == 25) caption = u"Canon";
        if (i == 12) caption = u"OYO";
        if (i == 13) caption = u"OYO 6000";
        std::vector<std::u16string> quality;
        // Only 12 and 13 list speeds, with "default" first, which is why their default position is
        // 0 while the others start at 1, "Normal (final)".
        if (i == 12)
            quality = {u"default",   u"0.125 ips", u"0.250 ips", u"0.375 ips", u"0.500 ips", u"0.750 ips",
                       u"1.000 ips", u"1.250 ips", u"1.500 ips", u"1.750 ips", u"2.000 ips", u"maximum ips"};
        else if (i == 13)
            quality = {u"default", u".5 ips", u"1. ips", u"1.5 ips", u"fastest"};
        else
            quality = {u"Fast (draft)", u"Normal (final)", u"Best (enhanced)"};
        std::vector<std::u16string> dpi = i == 12 ? std::vector<std::u16string>{u"200 dpi", u"400 dpi"}
                                                  : std::vector<std::u16string>{u"300 dpi", u"600 dpi"};
        *f = {{0, 1, 3, 12, 13, 20, 24, 25},
              369,
              caption,
              {{u"AdvOpt1", 371, u"Automatic Cutter", {u"Enable", u"Disable"}, 0, 0, !adv_cutter_shown(i)},
               {u"AdvOpt2", 373, u"Quality", quality, (i == 12 || i == 13) ? 0 : 1},
               {u"AdvOpt3", 676, u"DPI", dpi, 0}}};
        return true;
    }
    // Value names repeat across families: AdvOpt1 is the cutter for index 0 but banner mode here.
    // A stored number only makes sense together with the device index.
    if (in({6, 7})) {
        *f = {{6, 7}, 677, u"Banner Mode", {{u"AdvOpt1", 355, u"Banner Mode", {u"Off", u"On"}, 0}}};
        return true;
    }
    if (in({10, 11, 26})) {
        const std::vector<std::u16string> job = {u"No Form Feed", u"Feed 1\"", u"Form Feed"};
        *f = {{10, 11, 26},
              624,
              u"Printrex 820/840",
              {{u"AdvOpt1",
                626,
                u"Print Speed",
                {u"No Change", u"1/4 Speed", u"1/2 Speed", u"3/4 Speed", u"Full Speed"},
                4},
               {u"AdvOpt2", 628, u"Media Type", {u"Paper", u"Film"}, 0},
               {u"AdvOpt3", 630, u"Media Sensitivity", {u"Low", u"Normal", u"High"}, 1},
               {u"AdvOpt4", 632, u"Form Feed Type", {u"Feed to Form Marker", u"Top of Form"}, 1},
               {u"AdvOpt5",
                633,
                u"Form Feed Interpretation",
                {u"No Change", u"Carriage Return", u"Vertical Tab", u"Ignore FormFeed"},
                0},
               {u"AdvOpt6", 635, u"Start of Job Control", job, 0},
               {u"AdvOpt7", 637, u"End of Job Control", job, 0}}};
        return true;
    }
    // "On" comes first here, so the default 1 means Off, the reverse of the banner mode list.
    if (in({14, 15})) {
        *f = {{14, 15},
              364,
              u"Epson Stylus Color 3000/1520/800",
              {{u"AdvOpt1", 366, u"High Speed", {u"On", u"Off"}, 1},
               {u"AdvOpt2", 368, u"Microweave", {u"On", u"Off"}, 1},
               {u"AdvOpt3",
                375,
                u"Print Quality (DPI)",
                {u"Economy - 180 dpi", u"Normal - 360 dpi", u"Fine - 720 dpi"},
                1}}};
        return true;
    }
    // Microweave has its own list here, with Off at 0, so its numbers do not carry over from
    // indexes 14 and 15.
    if (i == 16) {
        *f = {{16},
              674,
              u"Epson Stylus Pro",
              {{u"AdvOpt1",
                673,
                u"Paper Type",
                {u"Plain Paper", u"DoubleWeight Matte Paper", u"Glossy Paper - Photo Weight",
                 u"Premium Glossy Photo Paper", u"Premium Semigloss Photo Paper",
                 u"Watercolor Paper - Radiant White", u"Glossy Film", u"Synthetic Paper",
                 u"Adhesive Synthetic Paper"},
                0},
               {u"AdvOpt2",
                665,
                u"Print Quality",
                {u"Economy - 180 dpi", u"Normal - 360 dpi", u"Fine - 720 dpi"},
                1},
               {u"AdvOpt3",
                667,
                u"Microweave",
                {u"Off", u"Simple Microweave", u"Full-overlap(FOL)", u"Auto "},
                2},
               {u"AdvOpt4",
                669,
                u"Unidirectional",
                {u"Off (Bi-Directional)", u"On (Uni-Directional)", u"Auto"},
                0},
               {u"AdvOpt5",
                671,
                u"Dot Size",
                {u"Auto", u"Normal Dot (Single)", u"Normal Dot x 2 (Double)"},
                2}}};
        return true;
    }
    if (i == 17) {
        *f = {{17},
              344,
              u"Isys Thermal",
              {{u"AdvOpt1",
                346,
                u"Print Contrast",
                {u"C1 Lightest", u"C2", u"C3", u"C4", u"C5", u"C6", u"C7", u"C8 Darkest"},
                1},
               {u"AdvOpt2", 354, u"Print Speed", {u"1.0 ips", u"2.0 ips", u"3.0 ips", u"4.0 ips"}, 1},
               {u"AdvOpt3",
                357,
                u"Print Media Type",
                {u"Light Paper", u"Heavy Paper", u"Light Film", u"Heavy Film"},
                1},
               {u"AdvOpt4", 359, u"Formfeed", {u"F2", u"F4", u"F8", u"tF"}, 1},
               {u"AdvOpt5", 363, u"End of Job Formfeed", {u"Enable", u"Disable"}, 1}}};
        return true;
    }
    // An empty item list marks a free text option; the number after the default is its length
    // limit, 24 for the job name and 4 for the PIN.
    if (in({18, 23})) {
        *f = {{18, 23},
              639,
              u"iSys ColorLED Pro",
              {{u"AdvOpt1", 641, u"Quality", {u"300 DPI", u"600 DPI"}, 0},
               {u"AdvOpt2", 644, u"JobName", {}, 0, 24},
               {u"AdvOpt3", 646, u"Job Type", {u"Normal", u"Proof and Print", u"Secure"}, 0},
               {u"AdvOpt4", 648, u"PIN", {}, 0, 4, false, true},
               {u"AdvOpt5", 650, u"Save to HDD", {u"No", u"Yes"}, 0},
               {u"AdvOpt6", 652, u"Enable Cut", {u"No", u"Yes"}, 1}}};
        return true;
    }
    if (i == 19) {
        *f = {{19},
              731,
              u"iSys iTerra Lite",
              {{u"AdvOpt1",
                733,
                u"Print Quality",
                {u"Fast Draft @ 300dpi", u"Fast Normal @ 300dpi", u"Normal @ 600dpi"},
                0}}};
        return true;
    }
    // Three of these options set the flag that hides the cutter elsewhere. adv_load and
    // adv_save_defaults do not look at it, so hidden options are still read and written.
    if (i == 22) {
        *f = {{22},
              762,
              u"NeuraLog Color Laser",
              {{u"AdvOpt1", 764, u"Resolution (dot per inch)", {u"300 DPI", u"600 DPI"}, 0},
               {u"AdvOpt2", 766, u"JobName", {}, 0, 24, true},
               {u"AdvOpt3", 768, u"Job Type", {u"Normal", u"Proof and Print", u"Secure"}, 0, 0, true},
               {u"AdvOpt4", 780, u"PIN", {}, 0, 4, true, true}}};
        return true;
    }
    return false;
}

// Both lists run parallel to the family's options, and either pointer may be null. Text options
// put -1 in values, and choices put an empty string in texts: index 22 gives values of the form n,
// -1, n, -1. Without a family both lists end up empty.
void adv_load(const printer_key& key, int device_index, std::vector<int>* values,
              std::vector<std::u16string>* texts) {
    adv_family f;
    if (values) values->clear();
    if (texts) texts->clear();
    if (!adv_family_for(device_index, &f)) return;
    for (const adv_option& o : f.options) {
        if (o.items.empty()) {
            std::u16string text = key.string(o.value, u"", static_cast<std::size_t>(o.max_chars), true);
            if (texts) texts->push_back(std::move(text));
            if (values) values->push_back(-1);
        } else {
            // The stored number is passed on without a check against the item count, so code that
            // indexes the items with it must check the range.
            const int value = key.int_value(o.value, o.def, true);
            if (values) values->push_back(value);
            if (texts) texts->push_back({});
        }
    }
}

// Writes only the options of this index's family: index 19 resets AdvOpt1 and leaves any
// higher-numbered values as they were. Without a family nothing is written.
void adv_save_defaults(const printer_key& key, int device_index) {
    adv_family f;
    if (!adv_family_for(device_index, &f)) return;
    for (const adv_option& o : f.options) {
        if (o.items.empty())
            key.set_string(o.value, u"");
        else
            key.set_int(o.value, o.def);
    }
}
