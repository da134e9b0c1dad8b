// The print dialog's logic.
#include "printing/dialogs/print_dialog_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/dara_cvt.h"
#include "platform/ui/ui_message.h"
#include "printing/stamp/print_stamp.h"

// Holds the state behind a print dialog and turns it into a page layout and then a render request.
// Handlers for scale, orientation, units and area change a field, store it under the printer's key
// where it is kept per printer, and call UpdatePrinterSettings. That call reads stored values
// back, measures the page, runs ComputePrintLayout and refreshes texts and enables, so storing
// must come before updating. OnOK does a last update, and BuildRequest reads the fields it leaves.
// In this table the position is what is stored as PrintScale, so reordering rows changes the
// meaning of stored choices.
const print_scale_choice kPrintScaleChoices[7] = {
    {244, u"Fit to Height and Width", 0},
    {245, u"Fit to Width, Proportional vertical scale", 1},
    {246, u"Fit to Width, Variable vertical scale (logs)", 6},
    {247, u"1:1 (100%)", 3},
    {248, u"1:2 (50%)", 4},
    {249, u"1:4 (25%)", 5},
    {242, u"Custom", 8},
};

namespace {

// The format must take exactly one double. snprintf cuts a longer result to 63 characters instead
// of running past the buffer.
std::u16string format_number(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return cvt_to_utf16(buf);
}

std::u16string format_long(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", v);
    return cvt_to_utf16(buf);
}

// Reads the leading number and ignores what follows it. Empty text, or text that starts with no
// number such as a lone point, gives 0.
double number_of(const std::u16string& text) {
    const std::string s = cvt_to_utf8(text);
    return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
}

std::u16string replace_two(std::u16string text, const std::u16string& a, const std::u16string& b) {
    std::size_t p = text.find(u"%s");
    if (p != std::u16string::npos) {
        text.replace(p, 2, a);
        // The second search starts after the inserted text, so a "%s" inside the first value is
        // not taken for the second mark.
        p = text.find(u"%s", p + a.size());
        if (p != std::u16string::npos) text.replace(p, 2, b);
    }
    return text;
}

// The printable page of a printer's paper: width and length in tenths of a
// millimetre (margins taken off).
void printable_area(const spool_printer& info, const print_devmode& dm, int* w, int* l) {
    // The paper is looked for in order: the one with the devmode's code, then the printer's
    // default, then the bare size in the devmode, which has no margins to take off. With 50 off
    // each side, a 2100 wide paper leaves 2000.
    const spool_paper* paper = nullptr;
    for (const spool_paper& p : info.papers)
        if (p.code == dm.paper_code) {
            paper = &p;
            break;
        }
    // The index is tested for a negative value before the cast, because -1 turned into an unsigned
    // number would be huge.
    if (!paper && info.default_paper >= 0 &&
        static_cast<std::size_t>(info.default_paper) < info.papers.size())
        paper = &info.papers[static_cast<std::size_t>(info.default_paper)];
    if (paper) {
        *w = std::max(1, paper->width - paper->left - paper->right);
        *l = std::max(1, paper->length - paper->top - paper->bottom);
    } else if (dm.paper_width > 0 && dm.paper_length > 0) {
        *w = dm.paper_width;
        *l = dm.paper_length;
    } else {
        // A printer that tells no papers (a raw queue): A4.
        *w = 2100;
        *l = 2970;
    }
}

}  // namespace

int print_printer_backend::printer_names(std::vector<std::string>* names) {
    return spool_printer_names(names);
}
int print_printer_backend::printer_info(const std::u16string& printer, spool_printer* info) {
    // Cleared first so that last_error speaks only for the latest query.
    last_error.clear();
    return spool_printer_info(cvt_to_utf8(printer), info, &last_error);
}

// Works from the picture alone and asks no printer: a nominal page of 8.0 by 10.5 inches lets
// ComputePrintLayout give width, height and aspect their first values before a printer is chosen.
CMyPrintDialogLogic::CMyPrintDialogLogic(print_printer_backend& backend, print_viewer_settings& settings,
                                         print_picture picture)
    : backend_(backend), settings_(settings), picture_(std::move(picture)) {
    // A first width and height: the page fitted.
    print_layout_in in;
    in.area = 0;
    in.mode = -1;
    std::copy_n(picture_.extent, 4, in.extent);
    std::copy_n(picture_.view, 4, in.view);
    in.mm_per_vdc = picture_.mm_per_vdc;
    in.paper_width_in = 8.0;
    in.paper_height_in = 10.5;
    print_layout_out out;
    ComputePrintLayout(in, &out);
    width = out.print_width;
    height = out.print_height;
    // OnChangeSize uses this ratio to keep the two sides in step. A print 200 wide and 100 high
    // gives 2.0; a height of 0 gives 1.0 instead of a division by zero.
    aspect = height != 0 ? width / height : 1.0;
}

std::vector<std::u16string> CMyPrintDialogLogic::printers() const {
    std::vector<std::string> names;
    backend_.printer_names(&names);
    std::vector<std::u16string> out;
    for (const std::string& n : names) out.push_back(cvt_to_utf16(n));
    return out;
}

// Fills a fresh devmode from what the backend tells about the printer and returns 1, or returns 0
// with dm and file untouched. The status pointer may be null; it holds SPOOL_ERR_NO_PRINTER for a
// null argument or an empty name, otherwise the backend's own code.
int CMyPrintDialogLogic::CreatePrinterDevHandles(const std::u16string& printer, print_devmode* dm, int* file,
                                                 int* status) {
    if (status) *status = SPOOL_ERR_NO_PRINTER;
    if (!dm || !file) return 0;
    spool_printer info;
    if (printer.empty()) return 0;
    const int found = backend_.printer_info(printer, &info);
    if (status) *status = found;
    // Nothing is written before this point, so a caller that passes its live devmode, as
    // OnInitDialog does, keeps it when the printer does not answer.
    if (found != SPOOL_OK) return 0;
    *dm = print_devmode{};
    dm->device = printer;
    dm->driver = cvt_to_utf16(info.make_and_model);
    dm->port = cvt_to_utf16(info.device_uri);
    // 2 stands for a colour printer and 1 for any other; UpdatePrinterSettings tests for 2.
    dm->color = info.color ? 2 : 1;
    if (info.default_paper >= 0 && static_cast<std::size_t>(info.default_paper) < info.papers.size()) {
        const spool_paper& p = info.papers[static_cast<std::size_t>(info.default_paper)];
        dm->paper_code = p.code;
        dm->paper_width = p.width;
        dm->paper_length = p.length;
    }
    *file = spool_port_is_file(info.device_uri) ? -1 : 0;
    return 1;
}

// Switches to another printer while keeping the orientation and the number of copies. Choosing the
// current device again, or one that cannot be queried, changes nothing.
void CMyPrintDialogLogic::select_printer(const std::u16string& printer) {
    if (printer == devmode.device) return;
    print_devmode dm;
    int file = 0;
    if (!CreatePrinterDevHandles(printer, &dm, &file)) return;
    // Copied before devmode is replaced. UpdatePrinterSettings(false) below derives portrait from
    // this orientation, so without the copy the user's choice would be lost.
    dm.orientation = devmode.orientation;
    dm.copies = devmode.copies;
    devmode = dm;
    port_is_file = file;
    // The printer changed: its settings are those of the new printer.
    printer_name = printer;
    settings_.DefaultPrinterName = printer;
    // UpdatePrinterSettings loads the new printer's own index, but it returns early when the
    // printer does not answer; the reset keeps the old printer's index from surviving that case.
    device_index = -1;
    UpdatePrinterSettings(false);
    // The orientation chosen goes with the print to this printer: it is
    // stored as this printer's.
    key().set_int(u"Portrait", portrait);
}

void CMyPrintDialogLogic::read_rip_values() {
    const printer_key k = key();
    // The tone values held to their ranges: a stored value beyond them
    // would print a solid black sheet.
    gamma = rip_hold_gamma(k.int_value(u"Gamma", device_default_gamma(device_index), true));
    // gamma has to be read first, since it is the fallback for both of these values.
    gamma1 = rip_hold_gamma(k.int_value(u"Gamma1", gamma, true));
    gamma2 = rip_hold_gamma(k.int_value(u"Gamma2", gamma, true));
    // The current member is the fallback here. UpdatePrinterSettings sets colour from the printer
    // just before calling, so a printer with no stored choice follows its own ability.
    colour = k.int_value(u"Color", colour, true);
    units = k.int_value(u"UserUnits", units, true);
    ink_saturation = rip_hold_ink(k.float_bits(u"InkSat", device_default_ink(device_index), true));
    include_black = k.int_value(u"IncBlk", 0, true);
    lightness = rip_hold_lightness(k.int_value(u"Lightness", 100, true));
    diffused_dither = k.int_value(u"Dfused", 0, true);
    label = k.int_value(u"Label", 0, true);
    label_text = k.string(u"LabelString", u"", 259, true);
}

void CMyPrintDialogLogic::preset_from_settings() {
    cut_lines = settings_.PrintCutLines;
    units = settings_.UserUnits;
    print_stamp = settings_.PrintStamp;
    continuous = 0;
    portrait = key().int_value(u"Portrait", 0, true);
    // 1 is portrait and 2 is landscape. The two fields must agree, because a later
    // UpdatePrinterSettings(false) overwrites portrait from the devmode.
    devmode.orientation = portrait ? 1 : 2;
}

// Settles the printer first, then the scale, then the printer's model, because the model decides
// the default width and the tone defaults that are read after it. A devmode that already names a
// device is kept.
void CMyPrintDialogLogic::OnInitDialog() {
    // The printer the list shows: DefaultPrinterName when it is known, else
    // the system's default, else the first.
    if (devmode.device.empty()) {
        std::vector<std::u16string> names = printers();
        std::u16string pick;
        if (!settings_.DefaultPrinterName.empty() &&
            std::find(names.begin(), names.end(), settings_.DefaultPrinterName) != names.end())
            pick = settings_.DefaultPrinterName;
        if (pick.empty()) {
            std::string def;
            if (spool_default_printer(&def) == SPOOL_OK) pick = cvt_to_utf16(def);
        }
        if (pick.empty() && !names.empty()) pick = names.front();
        // CreatePrinterDevHandles resets the whole devmode, so the orientation set earlier is
        // saved here and put back on success.
        const int orientation = devmode.orientation;
        if (!pick.empty() && CreatePrinterDevHandles(pick, &devmode, &port_is_file))
            devmode.orientation = orientation;
    }
    if (printer_name.empty()) {
        if (settings_.DefaultPrinterName.empty()) settings_.DefaultPrinterName = current_device();
        printer_name = settings_.DefaultPrinterName;
    }
    const printer_key k = key();
    units = k.int_value(u"UserUnits", units, false);
    scale_entries.clear();
    for (const print_scale_choice& c : kPrintScaleChoices) scale_entries.emplace_back(c.text);
    // Finds the list position of the current mode, to be used when the printer has no stored
    // position. Mode 6 gives position 2, for example, and a mode that is not in the table gives 0.
    int preset = 0;
    for (int i = 0; i < 7; ++i)
        if (kPrintScaleChoices[i].mode == scale_mode) preset = i;
    scale_index = k.int_value(u"PrintScale", preset, false);
    // The value comes from storage and indexes the table next, so anything outside 0 to 6 falls
    // back to the first entry.
    if (scale_index < 0 || scale_index > 6) scale_index = 0;
    scale_mode = kPrintScaleChoices[scale_index].mode;
    custom_scale_text = k.string(u"CustomScale", custom_scale_text, 129, false);
    if (custom_scale_text.empty()) custom_scale_text = u"100%";
    if (scale_mode == 8) {
        ValidateCustomScale();
        scale_label = u"Custom";
    } else if (scale_mode == 6) {
        scale_label = u"Vertical Scale";
        ValidateCustomScale();
    }
    printer_name = current_device();
    continuous = k.int_value(u"Orvelenabled", 1, false);
    if (!unidentified_printer_.empty() && printer_name == unidentified_printer_) continuous = 0;
    device_index = k.int_value(u"PLindex", device_index, false);
    // May change both device_index and continuous, so the default width, the stamp text and the
    // tone values are taken only afterwards.
    format_id = identify_printer();
    width_text = key().string(u"CustomWidth", device_default_width(device_index), 259, true);
    stamp_check_text = continuous ? u"RIP Stamp" : u"Print Stamp";
    read_rip_values();
    use_own_fonts = settings_.FontMapOpt2 != 2 ? 1 : 0;
    UpdatePrinterSettings(false);
    initialised = 1;
}

// Looks up the model of printer_name, stores the device index found and returns the format, or -1
// for an unknown model. An unknown model turns continuous printing off, in the field and in the
// key.
int CMyPrintDialogLogic::identify_printer() {
    const bool asked = !printer_name.empty() && printer_name == unidentified_printer_;
    if (asked) continuous = 0;
    const int format = LookupPrinterModel(printer_name, &device_index, continuous != 0, backend_);
    key().set_int(u"PLindex", device_index);
    if (format == -1) {
        // Remembers the name only when continuous was on. Later calls for the same printer then
        // make the lookup with continuous already off. There is one slot, so another unidentified
        // printer replaces the name.
        if (continuous) unidentified_printer_ = printer_name;
        continuous = 0;
        key().set_int(u"Orvelenabled", 0);
    }
    return format;
}

// Derives the enable flags from continuous, scale_mode, document_is_tiff and area_choices_enabled,
// so it has to run again after a change to one of them.
void CMyPrintDialogLogic::apply_enables() {
    enables.properties_1025 = !continuous;
    enables.collate_1041 = !continuous;
    enables.collate_cleared = continuous != 0;
    // The collate choice itself is dropped, not just its box, so it does not come back when
    // continuous is turned off.
    if (continuous) collate = 0;
    enables.stamp_728 = enables.edit_734 = !(continuous && document_is_tiff);
    enables.form_feed_377 = !continuous;
    enables.cut_lines_381 = continuous && !document_is_tiff;
    enables.rip_properties_319 = continuous != 0;
    enables.custom_172 = scale_mode == 6 || scale_mode == 8;
    enables.window_158 = enables.selected_159 = area_choices_enabled != 0;
}

// Recomputes everything that depends on the printer, page, scale and orientation. Pass true when
// portrait has just been changed by the user, so that it is written to the devmode; with false the
// devmode wins and portrait follows it.
void CMyPrintDialogLogic::UpdatePrinterSettings(bool orientation_from_dialog) {
    metrics.paper_code = devmode.paper_code;
    metrics.paper_width = devmode.paper_width;
    metrics.paper_length = devmode.paper_length;
    if (orientation_from_dialog)
        devmode.orientation = portrait ? 1 : 2;
    else
        portrait = devmode.orientation == 1 ? 1 : 0;
    spool_printer info;
    // Without an answer from the printer the earlier layout, sizes and texts stay as they were;
    // only the paper metrics and the orientation have been brought up to date.
    if (current_device().empty() || backend_.printer_info(current_device(), &info) != SPOOL_OK) return;
    int w = 0, l = 0;
    printable_area(info, devmode, &w, &l);
    const double x_dpi = info.x_resolution > 0 ? info.x_resolution : 300.0;
    // A printer that tells one resolution uses it on both axes; one that tells none counts as 300
    // by 300.
    const double y_dpi = info.y_resolution > 0 ? info.y_resolution : x_dpi;
    // The printable area in inches as the printer lays the page (landscape
    // turns it); each side is counted in inches, whatever the resolution of
    // the axis it lies on.
    double in_w = w / 254.0, in_l = l / 254.0;
    // There are 254 tenths of a millimetre to an inch, so a 2100 by 2970 area is about 8.27 by
    // 11.69 inches, and 11.69 by 8.27 in landscape.
    if (devmode.orientation == 2) std::swap(in_w, in_l);
    const printer_key k = key();
    // Read back from the key, so a change made only to the continuous field is lost here;
    // OnEnableContinuousPrint stores it first for that reason.
    continuous = k.int_value(u"Orvelenabled", 1, false);
    if (!unidentified_printer_.empty() && printer_name == unidentified_printer_) continuous = 0;
    // The printer (another one after a switch) is identified before its page
    // is measured: its device decides the page length and width shown.
    if (printer_name.empty()) {
        if (settings_.DefaultPrinterName.empty()) settings_.DefaultPrinterName = current_device();
        printer_name = settings_.DefaultPrinterName;
    }
    device_index = k.int_value(u"PLindex", -1, false);
    format_id = identify_printer();
    if (continuous) {
        // Devices 6 and 7 keep the length of the sheet unless AdvOpt1 is 1. Other continuous
        // prints get 3600 inches, which is 300 feet, so the length hardly ever splits them.
        const bool banner_only =
            (device_index == 6 || device_index == 7) && k.int_value(u"AdvOpt1", -1, false) != 1;
        if (!banner_only) in_l = 3600.0;
        width_text = k.string(u"CustomWidth", device_default_width(device_index), 511, false);
    }
    metrics.page_width_in = in_w;
    metrics.page_length_in = in_l;
    metrics.x_dpi = x_dpi;
    metrics.y_dpi = y_dpi;
    // Cleared on each pass so that OnOK sees only a problem with the present width. The page width
    // must already be in metrics, because take_media_width overwrites it only when the text is
    // accepted.
    width_problem.clear();
    if (continuous && !width_text.empty()) take_media_width();
    // Also settles an orientation that was neither 1 nor 2: portrait became 0 for it above, so it
    // ends as 2.
    devmode.orientation = portrait ? 1 : 2;

    print_layout_in in;
    in.area = area;
    in.mode = scale_mode;
    in.factor = custom_factor;
    in.landscape = !portrait;
    in.turn_paper = continuous != 0;
    std::copy_n(picture_.extent, 4, in.extent);
    std::copy_n(picture_.view, 4, in.view);
    in.selections = picture_.selections;
    in.sections = picture_.sections;
    std::copy_n(picture_.extent, 4, in.rect);
    in.mm_per_vdc = picture_.mm_per_vdc;
    in.paper_width_in = metrics.page_width_in;
    in.paper_height_in = metrics.page_length_in;
    // width and height go in as the wanted size and come back as the size the layout settled on,
    // so each pass starts from the result of the one before.
    in.wanted_width = width;
    in.wanted_height = height;
    ComputePrintLayout(in, &layout);
    width = layout.print_width;
    height = layout.print_height;
    page_width = layout.paper_width;
    page_length = layout.paper_height;

    apply_enables();
    custom_scale_text = k.string(u"CustomScale", u"100", 255, false);
    if (custom_scale_text.empty()) custom_scale_text = u"100%";
    if (continuous) {
        const int colour_printer = devmode.color == 2 ? 1 : 0;
        // Must precede read_rip_values, which uses colour as the fallback for the stored choice.
        colour = colour_printer;
        read_rip_values();
        devmode.paper_code = metrics.paper_code = k.int_value(u"PaperSize", devmode.paper_code, true);
        if (!width_text.empty()) take_media_width();
        adv_load(k, device_index, nullptr, nullptr);
    }
    // The stamp box names the stamp that prints: a printer that is not
    // identified prints on sheets, whatever was ticked.
    stamp_check_text = continuous ? u"RIP Stamp" : u"Print Stamp";
    size_texts();
}

// Multiplies each side of the layout's rectangle by the millimetres per drawing unit and by its
// scale, then divides by the display unit. A side of 1000 at 0.254 mm and scale 0.5 is 127 mm
// before that division. In landscape the two sides, and their panel counts, change boxes.
void CMyPrintDialogLogic::size_texts() {
    const double u = unit();
    const double f = picture_.mm_per_vdc;
    const double ow = layout.x_scale * std::fabs(layout.rect[2] - layout.rect[0]) * f / u;
    const double oh = std::fabs(layout.rect[3] - layout.rect[1]) * f * layout.y_scale / u;
    if (portrait) {
        size_across_text = format_number("%.3f", ow);
        size_down_text = format_number("%.3f", oh);
        panels_across_text = format_long(layout.across);
        panels_down_text = format_long(layout.down);
        show_preview(layout.across, layout.down);
    } else {
        size_across_text = format_number("%.3f", oh);
        size_down_text = format_number("%.3f", ow);
        panels_across_text = format_long(layout.down);
        panels_down_text = format_long(layout.across);
        show_preview(layout.down, layout.across);
    }
}

void CMyPrintDialogLogic::show_preview(long across, long down) {
    // (across >= 2, down >= 2) -> portrait and landscape pictures.
    static const int ids[2][2][2] = {{{744, 745}, {746, 747}}, {{748, 749}, {720, 718}}};
    static const int bitmaps[2][2][2] = {{{438, 434}, {439, 435}}, {{440, 436}, {437, 433}}};
    // Two or more panels in a direction select the second row of that index. In portrait, 3 across
    // and 1 down gives indexes 1, 0, 0: preview 748 with bitmap 440. Both tables must keep the
    // same layout.
    const int a = across >= 2, d = down >= 2, l = portrait ? 0 : 1;
    preview_id = ids[a][d][l];
    preview_bitmap = bitmaps[a][d][l];
}

// Recounts the panels from the typed size against the last measured page, without a new layout, so
// it can run on every keystroke.
void CMyPrintDialogLogic::UpdatePanels() {
    double n_len = width, n_sheet = page_width, m_len = height, m_sheet = page_length;
    // Only a continuous landscape print swaps the page sides: the width is then counted along
    // page_length and the height across page_width.
    if (continuous && !portrait) {
        n_sheet = page_length;
        m_sheet = page_width;
    }
    const long n = count(n_len, n_sheet), m = count(m_len, m_sheet);
    // The across box shows the width in portrait, the height in landscape.
    const long across = portrait ? n : m, down = portrait ? m : n;
    panels_across_text = format_long(across);
    panels_down_text = format_long(down);
    show_preview(across, down);
}

// Accepts up to 255 digits with at most one point; signs, spaces and exponents are refused. Empty
// text passes and reads as 0, which lets the user clear the box while typing.
bool CMyPrintDialogLogic::size_text_ok(const std::u16string& text) {
    if (text.size() > 255) return false;
    bool point = false;
    for (char16_t c : text) {
        if (c == u'.') {
            if (point) return false;
            point = true;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// Handles typing in either size box. The scale moves to the extra list entry, position 7 with mode
// 9, even when the text is then refused; that choice is not stored as PrintScale.
bool CMyPrintDialogLogic::OnChangeSize(bool across, const std::u16string& text) {
    if (scale_entries.size() == 7) scale_entries.emplace_back(kUserInputEntry);
    scale_index = 7;
    scale_mode = 9;
    enables.custom_172 = false;
    if (!size_text_ok(text)) return false;
    if (across)
        size_across_text = text;
    else
        size_down_text = text;
    const double value = number_of(text) * (units ? 25.4 : 1.0);
    // Which dimension the box shows: across is the width in portrait.
    const bool edits_width = across == (portrait != 0);
    if (edits_width)
        width = value;
    else
        height = value;
    // Keeps the ratio by working out the other side and rewriting its box. With an aspect of 2,
    // portrait and inches, typing 10 across makes the width 254 mm and the height 127 mm.
    if (maintain_aspect) {
        std::u16string& other = across ? size_down_text : size_across_text;
        if (edits_width) {
            height = aspect != 0 ? value / aspect : 0.0;
            other = format_number("%.3f", height / unit());
        } else {
            width = value * aspect;
            other = format_number("%.3f", width / unit());
        }
    } else if (height != 0) {
        aspect = width / height;
    }
    UpdatePanels();
    return true;
}

void CMyPrintDialogLogic::OnKillFocusSize(const std::u16string& across_text,
                                          const std::u16string& down_text) {
    // Only in mode 9 do the boxes decide the size. In the other modes they show a rounded result
    // of the scale, and reading them back would replace the exact value.
    if (scale_mode == 9) {
        const double a = number_of(across_text.substr(0, 63)) * (units ? 25.4 : 1.0);
        const double d = number_of(down_text.substr(0, 63)) * (units ? 25.4 : 1.0);
        width = portrait ? a : d;
        height = portrait ? d : a;
    }
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnScale(int entry) {
    // Entry 7 is the typed size itself, so picking it changes nothing. The test also keeps the
    // table index within 0 to 6.
    if (entry == 7 || entry < 0 || entry > 7) return;
    if (scale_entries.size() > 7) scale_entries.resize(7);
    scale_index = entry;
    key().set_int(u"PrintScale", entry);
    scale_mode = kPrintScaleChoices[entry].mode;
    if (scale_mode == 8) {
        ValidateCustomScale();
        // Stored after the check, so a refused text goes in as 100%. The update below reads the
        // text back from the key.
        key().set_string(u"CustomScale", custom_scale_text);
        scale_label = u"Custom";
    } else if (scale_mode == 6) {
        scale_label = u"Vertical Scale";
        ValidateCustomScale();
    } else {
        scale_label = u"Custom";  // the box is off for the other modes
    }
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnKillFocusCustomScale(const std::u16string& text) {
    custom_scale_text = text.substr(0, 1023);
    key().set_string(u"CustomScale", custom_scale_text);
    ValidateCustomScale();
    UpdatePrinterSettings(false);
}

// Reads "50%", "50" and "1:2" alike as a factor of 0.5. A closing percent sign, or no colon, makes
// it a percentage. ratio is set even when the text is refused, while factor is written only on
// success.
bool CMyPrintDialogLogic::parse_custom_scale(const std::u16string& text, float* factor, bool* ratio) {
    const std::string s = cvt_to_utf8(text);
    const bool percentage = (!s.empty() && s.back() == '%') || s.find(':') == std::string::npos;
    if (ratio) *ratio = !percentage;
    if (percentage) {
        float v = 0;
        // No number read: out of range.
        if (std::sscanf(s.c_str(), " %f", &v) != 1) return false;
        // Written as a negated range so that a NaN, for which every comparison is false, is
        // refused too. The limits are in percent, so the factor runs from 0.000001 to 10.
        if (!(v >= 0.0001f && v <= 1000.0f)) return false;
        if (factor) *factor = v / 100.0f;
        return true;
    }
    float a = 0, b = 0;
    // A ratio without its second number, or with 0 there, is out of range.
    if (std::sscanf(s.c_str(), " %f:%f", &a, &b) != 2 || b == 0.0f) return false;
    const float v = a / b;
    // The upper limit is higher than for percentages: "50:1" passes as 50, while 5000% is refused.
    if (!(v >= 0.000001f && v <= 100.0f)) return false;
    if (factor) *factor = v;
    return true;
}

bool CMyPrintDialogLogic::ValidateCustomScale() {
    float f = custom_factor;
    bool ratio = false;
    if (parse_custom_scale(custom_scale_text, &f, &ratio)) {
        custom_factor = f;
        return true;
    }
    custom_scale_text = u"100%";
    // The message quotes the limits in the form the user typed, ratio or percentage, as the parser
    // reported it.
    ui_message_box(ratio ? replace_two(kMsgScaleRange, u".000001", u"100")
                         : replace_two(kMsgScaleRange, u".0001%", u"1000%"));
    return false;
}

// The tick does not hold for a printer remembered in unidentified_printer_: when the printer
// answers, UpdatePrinterSettings turns continuous off again.
void CMyPrintDialogLogic::OnEnableContinuousPrint(bool on) {
    continuous = on ? 1 : 0;
    key().set_int(u"Orvelenabled", continuous);
    apply_enables();
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnPortrait() {
    portrait = 1;
    key().set_int(u"Portrait", 1);
    // True makes the new value win; with false, portrait would be overwritten from the old
    // orientation.
    UpdatePrinterSettings(true);
}

void CMyPrintDialogLogic::OnLandscape() {
    portrait = 0;
    key().set_int(u"Portrait", 0);
    UpdatePrinterSettings(true);
}

// Typed sizes are held in millimetres whatever the unit, so nothing is converted here. The key is
// set before the update because a continuous print reads UserUnits back.
void CMyPrintDialogLogic::OnInches() {
    units = 1;
    key().set_int(u"UserUnits", 1);
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnMillimeters() {
    units = 0;
    key().set_int(u"UserUnits", 0);
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnArea(int new_area) {
    area = new_area;
    UpdatePrinterSettings(false);
}

void CMyPrintDialogLogic::OnPrintStamp() {
    print_stamp = !print_stamp;
    print_stamp_create_defaults();
}

bool CMyPrintDialogLogic::OnEditStamp() {
    std::string error;
    if (print_stamp_edit(continuous != 0, &error) == PRINT_STAMP_OK) return true;
    ui_message_box(u"The stamp file cannot be opened in an editor: " + cvt_to_utf16(error), u"Info");
    return false;
}

rip_values CMyPrintDialogLogic::properties_in() const {
    rip_values v;
    v.gamma = gamma;
    v.gamma1 = gamma1;
    v.gamma2 = gamma2;
    v.colour = colour;
    v.lightness = lightness;
    v.ink = ink_saturation;
    v.include_black = include_black;
    v.dither = diffused_dither;
    v.cutline = cut_lines;
    v.label = label;
    v.label_text = label_text;
    v.device_index = device_index;
    v.port = devmode.port;
    v.use_own_fonts = use_own_fonts;
    v.paper_size = key().int_value(u"PaperSize", 1, false);
    v.width_text = width_text;
    return v;
}

// Takes back the values that properties_in handed to the properties dialog. Each tone value goes
// to both the field and the key, since the update at the end reloads the tone values from the key
// for a continuous print.
void CMyPrintDialogLogic::properties_ok(const rip_values& in) {
    rip_values v = in;
    const printer_key k = key();
    if (v.device_index != device_index) {
        device_index = v.device_index;
        // The lookup receives a pointer to device_index and may change it, so the index is stored
        // only afterwards.
        format_id = LookupPrinterModel(printer_name, &device_index, continuous != 0, backend_);
        k.set_int(u"PLindex", device_index);
        // The properties dialog has settled the ink saturation for the new
        // device: its default, or what the user typed when the device takes it.
    }
    k.set_int(u"Gamma", gamma = v.gamma);
    k.set_int(u"Gamma1", gamma1 = v.gamma1);
    k.set_int(u"Gamma2", gamma2 = v.gamma2);
    k.set_int(u"Color", colour = v.colour);
    k.set_int(u"Lightness", lightness = v.lightness);
    k.set_float_bits(u"InkSat", ink_saturation = v.ink);
    k.set_int(u"IncBlk", include_black = v.include_black);
    k.set_int(u"Dfused", diffused_dither = v.dither);
    k.set_int(u"Label", label = v.label);
    k.set_string(u"LabelString", label_text = v.label_text);
    k.set_int(u"PaperSize", v.paper_size);
    metrics.paper_code = devmode.paper_code = v.paper_size;
    width_text = v.width_text;
    use_own_fonts = v.use_own_fonts;
    settings_.FontMapOpt2 = use_own_fonts ? 1 : 2;
    UpdatePrinterSettings(false);
}

// Replaces the measured page width with the one in width_text, checked at 600 dpi or the printer's
// own resolution if that is higher. A refused text leaves the measured width in place.
void CMyPrintDialogLogic::take_media_width() {
    double inches = 0;
    if (rip_media_width(width_text, std::max(metrics.x_dpi, 600.0), &inches, &width_problem))
        metrics.page_width_in = inches;
}

bool CMyPrintDialogLogic::OnOK() {
    // The negated tests refuse zero, negative sizes and NaN.
    if (!(width > 0) || !(height > 0)) {
        ui_message_box(kMsgPositiveSize);
        return false;
    }
    // Brings metrics, layout and width_problem up to date before the width is judged. The shared
    // settings are written only after both checks, so a refused print leaves them alone.
    UpdatePrinterSettings(false);
    // A continuous print on a media width that cannot be a roll's is not made.
    if (continuous && !width_problem.empty()) {
        ui_message_box(width_problem);
        return false;
    }
    // The results the control keeps.
    settings_.DefaultPrinterName = current_device().empty() ? settings_.DefaultPrinterName : current_device();
    settings_.PrintRIPOption = continuous;
    settings_.PrintStamp = print_stamp;
    settings_.PrintCutLines = cut_lines;
    settings_.UserUnits = units;
    settings_.FontMapOpt2 = use_own_fonts ? 1 : 2;
    return true;
}

// Fills the request from the fields left by the last UpdatePrinterSettings, so it belongs after
// OnOK. A null request does nothing, and default_pin may be null.
void CMyPrintDialogLogic::BuildRequest(hrender_request* r, std::u16string* default_pin,
                                       const std::u16string& stamp_text, int page_code) const {
    if (!r) return;
    const printer_key k = key();
    // Adds a single digit to the name, so n must be 1 to 9. An option that is not stored reads as
    // -1.
    auto opt = [&k](int n) {
        const std::u16string name = u"AdvOpt" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        return k.int_value(name.c_str(), -1, false);
    };
    const int f = format_id;
    // The printer's own resolution stands unless a branch below replaces it. The format is tested
    // first; devices 6 and 7 are only capped at 600 when no format branch has applied.
    int across = static_cast<int>(metrics.x_dpi), along = static_cast<int>(metrics.y_dpi);
    if (f == 0 || f == 13 || f == 14) {
        across = along = opt(3) == 1 ? 600 : 300;
    } else if (f == 11 || f == 26) {
        across = along = opt(1) == 1 ? 600 : 300;
    } else if (f == 21) {
        // Unlike the branches that ask for exactly 1, an unset option, -1, gives 600 here.
        across = along = opt(1) != 0 ? 600 : 300;
    } else if (f == 12) {
        const int q = opt(2);
        // 0 gives 180 and 2 gives 720; anything else, unset included, gives 360.
        across = along = q == 0 ? 180 : q == 2 ? 720 : 360;
    } else if (f == 25) {
        across = along = opt(1) == 1 ? 600 : 300;
    } else if ((f == 7 || f == 15) && k.has(u"AdvOpt3")) {
        const int v = opt(3);
        if (device_index == 13)
            across = along = v != 0 ? 600 : 300;
        else
            across = along = v != 0 ? 400 : 200;
    } else if (device_index == 6 || device_index == 7) {
        across = std::min(across, 600);
        along = std::min(along, 600);
    }
    r->res_across = across;
    r->res_along = along;
    // Inches become dots with the fraction dropped: 3600 inches at 300 dpi is 1,080,000.
    r->max_length = static_cast<std::int32_t>(along * metrics.page_length_in);
    r->max_width = static_cast<std::int32_t>(across * metrics.page_width_in);
    r->format = f;
    // With colour off the type is 0 for all formats. With colour on the format decides, and format
    // 7 still gets 0.
    if (!colour) {
        r->colour_type = 0;
    } else {
        switch (f) {
            case 3:
            case 4:
            case 13:
            case 21:
            case 24:
                r->colour_type = 4;
                break;
            case 7:
                r->colour_type = 0;
                break;
            case 9:
            case 11:
            case 12:
            case 20:
            case 25:
            case 26:
                r->colour_type = 3;
                break;
            default:
                r->colour_type = 2;
                break;
        }
    }
    r->text_mode = use_own_fonts ? 1 : 2;
    r->gamma[0] = gamma;
    r->gamma[1] = gamma1;
    r->gamma[2] = gamma2;
    r->colour_flag = colour;
    r->quarter_turn = portrait;
    r->halftone = diffused_dither;
    r->lightness = static_cast<float>(lightness) / 100.0f;
    r->ink_limit = ink_saturation;
    r->include_black = include_black;
    r->border = cut_lines;
    r->stamp = print_stamp;
    r->stamp_text = print_stamp ? stamp_text : std::u16string();
    // All 32 words start as -1, then AdvOpt1 to AdvOpt9 fill words 0 to 8, each one place below
    // its name's digit. The special cases below overwrite some of these words, so they must come
    // after.
    for (int i = 0; i < 32; ++i) r->options[i] = -1;
    for (int i = 0; i < 9; ++i) r->options[i] = opt(i + 1);
    r->option_job_name.clear();
    r->option_pin.clear();
    if (f == 11 || f == 25 || f == 26) {
        // Words 1 and 3 are the job name and PIN texts.
        r->options[1] = r->options[3] = -1;
        r->option_job_name = k.string(u"AdvOpt2", u"", 24, false);
        r->option_pin = k.string(u"AdvOpt4", u"", 4, false);
        // For formats 11 and 26 the number of copies takes the place of AdvOpt9.
        if (f != 25) r->options[8] = copies;
    }
    if (f == 12) r->options[5] = 2;
    // The same test that made UpdatePrinterSettings keep the sheet length: such a print carries
    // the page code in word 0 in place of AdvOpt1.
    if ((device_index == 6 || device_index == 7) && opt(1) != 1) r->options[0] = page_code;
    if (default_pin) *default_pin = k.string(u"DefaultPIN", u"7193", 16, false);
}
