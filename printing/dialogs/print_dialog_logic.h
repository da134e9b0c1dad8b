// The print dialog's logic without widgets (CMyPrintDialog's members and
// handlers): per-printer values with their defaults, printer model
// identification, the page metrics, the layout preview (sizes, panels and the
// picture to show), the size boxes, the custom scale, the enable rules, OK,
// and the raster device request built from the results. The Qt dialog
// (print_dialog.h) shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spool/spool.h"
#include "printing/dialogs/printer_settings.h"
#include "printing/hrender/hrender.h"
#include "printing/layout/print_layout.h"
#include "printing/model/printer_model.h"

// The module-wide page metrics the dialog refreshes from the printer.
struct print_page_metrics {
    int paper_code = 0;
    int paper_width = 0, paper_length = 0;  // tenths of a millimetre
    double page_width_in = 0, page_length_in = 0;
    double x_dpi = 0, y_dpi = 0;
};

// What the dialog asks of the printers (the spooler; tests use a fake).
class print_printer_backend : public printer_model_backend {
public:
    virtual int printer_names(std::vector<std::string>* names);
    virtual int printer_info(const std::u16string& printer, spool_printer* info);
    // The print system's text for the last printer_info that failed.
    std::string last_error;
    // No language dialog here (the Qt print dialog shows one): not chosen.
    bool select_language(int, int*) override { return false; }
};

// The picture the layout is computed for (the control's extent, view,
// markup selections and millimetres per VDC unit).
struct print_picture {
    double extent[4] = {0, 0, 0, 0};
    double view[4] = {0, 0, 0, 0};
    std::vector<print_sel_rect> selections, sections;
    double mm_per_vdc = 1.0;
};

// The enable and check states of the dialog's own controls after a refresh.
struct print_dialog_enables {
    bool properties_1025 = true, collate_1041 = true, collate_cleared = false;
    bool stamp_728 = true, edit_734 = true;
    bool form_feed_377 = true, cut_lines_381 = false, rip_properties_319 = false;
    bool custom_172 = false;
    bool window_158 = false, selected_159 = false;
};

// One entry of the scale list.
struct print_scale_choice {
    int string_id;
    const char16_t* text;
    long mode;
};
extern const print_scale_choice kPrintScaleChoices[7];
constexpr const char16_t* kUserInputEntry = u"User Input";

// The messages of the dialog.
constexpr const char16_t* kMsgScaleRange = u"[273]: Scale Factor must be between %s and %s";  // string 269
constexpr const char16_t* kMsgPositiveSize =
    u"The width and the height must be positive values greater than 0.";

// The results of the continuous-print properties dialog.
struct rip_values {
    int gamma = 100, gamma1 = 100, gamma2 = 100;
    int colour = 1, lightness = 100;
    float ink = 0.0f;
    int include_black = 0, dither = 0, cutline = 0, label = 0;
    std::u16string label_text;
    int device_index = -1;
    std::u16string port;
    int use_own_fonts = 0;
    int paper_size = 1;
    std::u16string width_text;
};

class CMyPrintDialogLogic {
public:
    CMyPrintDialogLogic(print_printer_backend& backend, print_viewer_settings& settings,
                        print_picture picture);

    // ---- Members (the control presets the first group before Init) ----
    int area_choices_enabled = 0;
    int print_stamp = 0;
    int device_index = -1;
    int format_id = -1;
    std::u16string printer_name;
    float custom_factor = 1.0f;
    long scale_mode = -1;
    double width = 0, height = 0;            // millimetres
    double page_width = 0, page_length = 0;  // millimetres
    double aspect = 1;
    int document_is_tiff = 0;
    int colour = 0;
    int portrait = 0;
    int units = 0;  // 1 inches, 0 millimetres
    int lightness = 100;
    float ink_saturation = 0.0f;
    int include_black = 0;
    int gamma = 100, gamma1 = 100, gamma2 = 100;
    int diffused_dither = 0;
    int label = 0;
    int initialised = 0;
    int use_own_fonts = 0;
    std::u16string width_text;
    std::u16string label_text;
    std::u16string custom_scale_text;
    int area = -1;
    int continuous = 0;
    int form_feed_at_end = 0;
    int cut_lines = 0;
    std::u16string panels_across_text, size_across_text, panels_down_text, size_down_text;
    int maintain_aspect = 1;
    int copies = 1;
    int collate = 0;
    // The scale list: its entries (7, or 8 with "User Input") and selection.
    std::vector<std::u16string> scale_entries;
    int scale_index = 0;
    std::u16string scale_label = u"Custom";  // label 174
    std::u16string stamp_check_text = u"Print stamp ";
    print_dialog_enables enables;
    int preview_id = 744;      // the picture shown (744, 745, 748, 749, 746, 747, 720 or 718)
    int preview_bitmap = 438;  // its bitmap
    print_devmode devmode;
    int port_is_file = 0;
    print_page_metrics metrics;
    print_layout_out layout;

    // The printers to list and the one preselected (DefaultPrinterName when listed).
    std::vector<std::u16string> printers() const;
    // The device settings of a printer (CreatePrinterDevHandles): 1, or 0
    // when the printer is unknown or the print system cannot be asked;
    // `status` (may be null) receives the spooler's status.
    int CreatePrinterDevHandles(const std::u16string& printer, print_devmode* devmode, int* port_is_file,
                                int* status = nullptr);
    // The printer the dialog's list shows (the dialog's current device).
    const std::u16string& current_device() const { return devmode.device; }
    // The list's selection changed: the device settings of the new printer,
    // then the refresh (OnTimer's work).
    void select_printer(const std::u16string& printer);

    // The control's presets from the viewer settings before the dialog runs:
    // cut lines, units and print stamp; continuous printing off; portrait
    // from the printer's "Portrait" value (created as 0 when missing).
    void preset_from_settings();
    void OnInitDialog();
    void UpdatePrinterSettings(bool orientation_from_dialog);
    void UpdatePanels();
    // A keystroke in a size box: false when the text is refused (the dialog
    // beeps and puts back its last text).
    bool OnChangeSize(bool across, const std::u16string& text);
    void OnKillFocusSize(const std::u16string& across_text, const std::u16string& down_text);
    void OnScale(int entry);
    void OnKillFocusCustomScale(const std::u16string& text);
    // Reads the custom scale text: true when valid; out of range: message
    // 269, the text "100%" and the factor left as it was.
    bool ValidateCustomScale();
    void OnEnableContinuousPrint(bool on);
    void OnPortrait();
    void OnLandscape();
    void OnInches();
    void OnMillimeters();
    void OnArea(int new_area);
    void OnFormFeedAtEnd() { form_feed_at_end = !form_feed_at_end; }
    void OnCutLines() { cut_lines = !cut_lines; }
    void OnPrintStamp();
    // "Edit": false when the editor could not be started (the message is shown).
    bool OnEditStamp();
    // The values handed to the properties dialog, and taking its OK results.
    rip_values properties_in() const;
    void properties_ok(const rip_values& v);
    // OK: false (message 441) when the width or height is not above 0, and
    // for a continuous print when its media width is refused (width_problem).
    bool OnOK();
    // Why the media width text (CustomWidth) was refused; empty when it was
    // taken or is empty. The page width then stays the driver's.
    std::u16string width_problem;

    // Whether a size box text is a plain decimal number (digits, at most one point, digits).
    static bool size_text_ok(const std::u16string& text);
    // The scale factor of a custom scale text; false when out of range (or no number).
    static bool parse_custom_scale(const std::u16string& text, float* factor, bool* ratio);

    // The raster device request from the results (continuous printing), and
    // the driver's default PIN ("DefaultPIN", "7193" when not stored).
    void BuildRequest(hrender_request* request, std::u16string* default_pin, const std::u16string& stamp_text,
                      int page_code) const;

    printer_key key() const { return printer_key(settings_.DefaultPrinterName); }

private:
    // The width text as the page width when it is a roll's; else width_problem says why.
    void take_media_width();
    // The printer model identification. The language question is asked at
    // most once in a dialog: a printer it left unidentified goes on with
    // continuous printing off, whatever the stored setting says.
    int identify_printer();
    void read_rip_values();
    void apply_enables();
    void size_texts();
    void show_preview(long across, long down);
    long count(double length, double sheet) const { return print_sheet_count(length, sheet); }
    double unit() const { return units ? 25.4 : 1.0; }

    print_printer_backend& backend_;
    print_viewer_settings& settings_;
    std::u16string unidentified_printer_;  // the printer whose language question was not answered
    print_picture picture_;
};
