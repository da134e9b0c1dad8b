// The continuous-print properties and advanced options.
#include "printing/dialogs/rip_properties_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/dara_cvt.h"

namespace {

std::u16string text_long(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", v);
    return cvt_to_utf16(buf);
}

// "%f" gives six decimals, so 1.5 becomes "1.500000". OnKillFocusInkSaturation compares box texts
// character by character, so the format matters there.
std::u16string text_float(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return cvt_to_utf16(buf);
}

// Reads the leading number and ignores what follows it. An empty text or "abc" gives 0, which
// set_gamma then raises to 1.
int whole_number(const std::u16string& text) {
    const std::string s = cvt_to_utf8(text);
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

double decimal(const std::u16string& text) {
    const std::string s = cvt_to_utf8(text);
    return std::strtod(s.c_str(), nullptr);
}

int clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(hi, v));
}

}  // namespace

CRipPropertiesLogic::CRipPropertiesLogic(const rip_values& in, const std::vector<spool_paper>& papers,
                                         int lock_in)
    : v(in), lock(lock_in) {
    for (std::size_t i = 0; i < papers.size(); ++i) {
        // The driver's last paper is left out when it is the custom size.
        if (i + 1 == papers.size() && papers[i].name.find("Custom") != std::string::npos) break;
        // The three lists grow together, so one row number finds the name, the code and the size
        // of the same paper.
        media_names.push_back(cvt_to_utf16(papers[i].name));
        media_codes.push_back(papers[i].code);
        media_sizes.emplace_back(papers[i].width, papers[i].length);
    }
}

// A scroll bar and its text box lead to the same value. The pointer goes into `v`; null marks a
// control that is neither.
int* CRipPropertiesLogic::value_of(int c) {
    switch (c) {
        case 340:
        case 341:
            return &v.gamma;
        case 345:
        case 349:
            return &v.gamma1;
        case 347:
        case 351:
            return &v.gamma2;
        case 339:
        case 342:
            return &v.lightness;
        default:
            return nullptr;
    }
}

// Must know the same controls as value_of: set_gamma follows both pointers without a null check.
std::u16string* CRipPropertiesLogic::text_of(int c) {
    switch (c) {
        case 340:
        case 341:
            return &gamma_text;
        case 345:
        case 349:
            return &green_text;
        case 347:
        case 351:
            return &blue_text;
        case 339:
        case 342:
            return &lightness_text;
        default:
            return nullptr;
    }
}

// The stored label choice survives switching the cut line off, so it counts again once the cut
// line is back on.
void CRipPropertiesLogic::rules() {
    label_enabled = v.cutline != 0;
    label_text_enabled = v.cutline && v.label;
}

void CRipPropertiesLogic::OnInitDialog() {
    if (v.device_index == 11) {
        v.colour = 0;
        colour_enabled = false;
    }
    // Values are held before their texts are made, so the boxes show what will be used: an ink
    // saturation of 5.0 appears as "3.000000".
    v.ink = rip_hold_ink(v.ink);
    ink_text = text_float(v.ink);
    v.lightness = rip_hold_lightness(v.lightness);
    lightness_text = text_long(v.lightness);
    for (int c : {341, 349, 351}) {
        int* g = value_of(c);
        *g = clamp(*g, 1, 900);
        *text_of(c) = text_long(*g);
    }
    // Row 0 stays selected when no paper has the stored code, while v.paper_size keeps that code.
    // Among equal codes the first row wins.
    media_selection = 0;
    for (std::size_t i = 0; i < media_codes.size(); ++i)
        if (media_codes[i] == v.paper_size) {
            media_selection = static_cast<int>(i);
            break;
        }
    rules();
}

// Sliders, text boxes, the lock and a device change all end here. The held value is written back
// as text, so a typed "1000" turns into "900". `c` must be a control that value_of knows.
void CRipPropertiesLogic::set_gamma(int c, int value, bool follow_lock) {
    const bool is_lightness = c == 339 || c == 342;
    value = clamp(value, 1, is_lightness ? 300 : 900);
    *value_of(c) = value;
    *text_of(c) = text_long(value);
    if (follow_lock && lock && !is_lightness)
        for (int other : {341, 349, 351}) {
            *value_of(other) = value;
            *text_of(other) = text_long(value);
        }
}

void CRipPropertiesLogic::OnHScroll(int bar, scroll_code code, int position) {
    int* value = value_of(bar);
    // The text boxes have values too, but only the four scroll bars may scroll.
    if (!value || !(bar == 340 || bar == 345 || bar == 347 || bar == 339)) return;
    const int top = bar == 339 ? 300 : 900;
    int n = *value;
    switch (code) {
        case LINE_LEFT:
            n -= 1;
            break;
        case LINE_RIGHT:
            n += 1;
            break;
        case PAGE_LEFT:
            n -= 10;
            break;
        case PAGE_RIGHT:
            n += 10;
            break;
        case THUMB:
            n = position;
            break;
        case LEFT_END:
            n = 1;
            break;
        case RIGHT_END:
            n = top;
            break;
    }
    // A step from either end gives 0 or one above `top`; set_gamma brings it back into range.
    set_gamma(bar, n, true);
}

void CRipPropertiesLogic::OnChangeText(int box, const std::u16string& text) {
    if (!value_of(box)) return;
    set_gamma(box, whole_number(text), true);
}

void CRipPropertiesLogic::OnLock(bool on) {
    lock = on ? 1 : 0;
    if (!lock) return;
    // Adding 0.5 before the cast rounds to the nearest whole number: 100, 101 and 101 have the
    // mean 100.67, which gives 101.
    const int mean = static_cast<int>((v.gamma + v.gamma1 + v.gamma2) / 3.0 + 0.5);
    for (int c : {341, 349, 351}) set_gamma(c, mean, false);
}

void CRipPropertiesLogic::OnCutline(bool on) {
    v.cutline = on ? 1 : 0;
    rules();
}

void CRipPropertiesLogic::OnLabel(bool on) {
    v.label = on ? 1 : 0;
    rules();
}

void CRipPropertiesLogic::OnSelChangeWidth(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= media_codes.size()) return;
    media_selection = row;
    v.paper_size = media_codes[static_cast<std::size_t>(row)];
    // A listed paper replaces a typed width. Left in place, the old text would still be checked by
    // width_refused and stored by OnOK.
    v.width_text.clear();
}

// Leaving the box unchanged is no choice, so OnAdvancedResult may still put in a new device's
// default. The number itself is read from the text only later, by OnOK or the spin arrows.
void CRipPropertiesLogic::OnKillFocusInkSaturation(const std::u16string& text) {
    if (text != ink_text) ink_chosen_ = true;
    ink_text = text;
}

// Starts from the box's text, not from v.ink, so a typed number counts at once. For 1.5 the step
// is 0.1, giving 1.6 upwards; for 0.05 it is 0.001, giving 0.049 downwards. 2.95 upwards would be
// 3.05 and stops at 3.0.
void CRipPropertiesLogic::OnDeltaPosInkSaturation(int delta) {
    const double value = decimal(ink_text);
    // A tenth of the value's decade; the decade of 0 (or less) has no
    // logarithm: 0.1.
    const double step = value > 0 ? std::pow(10.0, std::floor(std::log10(value)) - 1.0) : 0.1;
    double n = delta < 0 ? value + step : value - step;
    n = std::max(0.0, std::min(3.0, n));
    v.ink = static_cast<float>(n);
    ink_text = text_float(n);
    ink_chosen_ = true;
}

void CRipPropertiesLogic::OnReset() {
    v.colour = 1;
    v.dither = v.cutline = v.label = 0;
    v.label_text.clear();
    const int g = device_default_gamma(v.device_index);
    v.ink = device_default_ink(v.device_index);
    // The devices with a default gamma of 250 are the ones with a default ink saturation of 1.5,
    // so the gamma decides the text.
    ink_text = g == 250 ? u"1.5" : u"0.0";
    // The default is no longer the user's own value, so the next device change may replace it.
    ink_chosen_ = false;
    for (int c : {341, 349, 351}) {
        *value_of(c) = g;
        *text_of(c) = text_long(g);
    }
    lock = 1;
    v.lightness = 100;
    lightness_text = u"100";
    v.include_black = 0;
    rules();
}

void CRipPropertiesLogic::OnAdvancedResult(int index) {
    if (index != v.device_index) {
        if (!ink_chosen_ || !device_takes_ink(index)) {
            v.ink = device_default_ink(index);
            ink_text = text_float(v.ink);
            ink_chosen_ = false;
        }
        const int g = device_default_gamma(index);
        // The loop sets all three gammas itself, so the lock need not be followed.
        for (int c : {341, 349, 351}) set_gamma(c, g, false);
    }
    // Set last, since the test above needs the previous device.
    v.device_index = index;
}

std::u16string CRipPropertiesLogic::width_refused() const {
    std::u16string why;
    if (v.width_text.empty() || rip_media_width(v.width_text, 0, nullptr, &why)) return {};
    return why;
}

std::u16string CRipPropertiesLogic::OnOK(const printer_key& key) {
    key.set_string(u"CustomWidth", v.width_text);
    const double typed = decimal(ink_text);
    v.ink = rip_hold_ink(static_cast<float>(typed));
    key.set_float_bits(u"InkSat", v.ink);
    std::u16string note;
    // Both sides are compared as floats; against the double, a plain 0.1 would count as changed.
    // "nan" is held to 0.0 and differs from it, so it is reported.
    if (v.ink != static_cast<float>(typed)) {
        // Built before ink_text is replaced, so that it quotes what the user typed.
        note = u"Ink Saturation " + ink_text + u" is outside 0.0 to 3.0: " + text_float(v.ink) + u" is used.";
        ink_text = text_float(v.ink);
    }
    return note;
}

void CAdvRipProperitiesLogic::OnInitDialog() {
    has_family = adv_family_for(device_index, &family);
    adv_load(key_, device_index, &values, &texts);
}

void CAdvRipProperitiesLogic::OnOK() {
    if (!has_family) return;
    for (std::size_t i = 0; i < family.options.size() && i < values.size(); ++i) {
        const adv_option& o = family.options[i];
        // An option without items is a text, kept in `texts`; its entry in `values` is not stored.
        if (o.items.empty())
            key_.set_string(o.value, texts[i].substr(0, static_cast<std::size_t>(o.max_chars)));
        else
            key_.set_int(o.value, values[i]);
    }
}

// The families share the names "AdvOpt1" and so on, so the new defaults must be written before
// OnInitDialog reads them back. Otherwise the old device's choices would be taken for the new
// one's.
void CAdvRipProperitiesLogic::change_language(int index) {
    device_index = index;
    adv_save_defaults(key_, index);
    OnInitDialog();
    key_.set_int(u"PLindex", index);
}
