// The continuous-print properties (CRipProperties) and advanced options
// (CAdvRipProperities) without widgets: sliders and texts of gamma and
// lightness with the lock, ink saturation and its spin step, the media width
// list, Reset, and the advanced options of the device family with the
// printer language change. The Qt dialogs (print_dialog.h) show them.
#pragma once

#include <string>
#include <vector>

#include "printing/dialogs/print_dialog_logic.h"

class CRipPropertiesLogic {
public:
    // The values handed in by the print dialog; the media list from the
    // printer's papers.
    CRipPropertiesLogic(const rip_values& in, const std::vector<spool_paper>& papers, int lock);

    rip_values v;
    int lock = 1;
    bool colour_enabled = true;  // "Color" (disabled for device index 11)
    std::u16string gamma_text, green_text, blue_text, lightness_text, ink_text;
    std::vector<std::u16string> media_names;
    std::vector<int> media_codes;
    std::vector<std::pair<int, int>> media_sizes;  // tenths of a millimetre
    int media_selection = 0;
    bool label_enabled = false, label_text_enabled = false;

    void OnInitDialog();
    // Scroll bars 340, 345, 347 (gammas) and 339 (lightness): Qt-free codes.
    enum scroll_code { LINE_LEFT, LINE_RIGHT, PAGE_LEFT, PAGE_RIGHT, THUMB, LEFT_END, RIGHT_END };
    void OnHScroll(int bar, scroll_code code, int position);
    // Text changes of 341, 349, 351 (gammas) and 342 (lightness).
    void OnChangeText(int box, const std::u16string& text);
    void OnLock(bool on);
    void OnCutline(bool on);
    void OnLabel(bool on);
    void OnSelChangeWidth(int row);
    void OnEditChangeWidth(const std::u16string& text) { v.width_text = text; }
    // The box's text taken: a text other than the one shown is the user's own.
    void OnKillFocusInkSaturation(const std::u16string& text);
    // The spin arrows: a negative delta (the up arrow) adds a tenth of the
    // value's decade, any other subtracts it; 0.1 for a value of 0.
    void OnDeltaPosInkSaturation(int delta);
    void OnReset();
    // The advanced dialog came back with `index`: another device takes its
    // default gammas, and its default ink saturation unless the user typed
    // or stepped one that the device takes.
    void OnAdvancedResult(int index);
    // Why the media width typed is refused (rip_media_width); empty when it
    // is a roll's or empty (a listed paper). OK is refused with it.
    std::u16string width_refused() const;
    // OK: stores CustomWidth and InkSat for the printer. An ink saturation
    // typed outside 0.0 to 3.0 is held to it: the answer says so (empty when
    // the typed value was taken).
    std::u16string OnOK(const printer_key& key);

    int* value_of(int control);
    std::u16string* text_of(int control);

private:
    void set_gamma(int control, int value, bool follow_lock);
    void rules();
    bool ink_chosen_ = false;  // the user typed or stepped the ink saturation
};

class CAdvRipProperitiesLogic {
public:
    CAdvRipProperitiesLogic(const printer_key& key, int index) : device_index(index), key_(key) {}
    int device_index;
    adv_family family;
    bool has_family = false;
    std::vector<int> values;            // one per option (-1 for texts)
    std::vector<std::u16string> texts;  // one per option (empty for lists)

    // FillControls and LoadSettings.
    void OnInitDialog();
    // Stores the selections and texts (cut to 24 and 4 characters).
    void OnOK();
    // "Change Printer Language": PLindex read (created as -1 when missing);
    // `choose` runs the language dialog with the override message and that
    // index preselected (true on OK with the chosen index). A different
    // index writes the new family's defaults at once and shows them.
    template <class Choose>
    void OnChangePrinterLanguage(Choose choose) {
        int stored = key_.int_value(u"PLindex", -1, true);
        int chosen = stored;
        if (choose(PRINTER_LANGUAGE_OVERRIDE, &chosen) && chosen != stored) change_language(chosen);
    }
    void change_language(int index);

private:
    printer_key key_;
};
