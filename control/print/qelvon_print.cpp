// Printing from the control through the desktop's printers: the print
// layout, the printer's settings kept in the control, printer set-up, the
// print dialog and the prints through a printer context, and the pages of a
// multi-page TIFF.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_dialogs.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_print_dc.h"
#include "platform/gdi/gdi_printer.h"
#include "platform/registry/reg_printer.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"
#include "printing/dialogs/print_dialog_logic.h"
#include "printing/dialogs/print_dialogs.h"
#include "printing/layout/print_layout.h"

namespace {

// The orientation handed to a printer's driver for the prints of this
// process (RestorePrinterOrientation), by printer name.
std::map<std::u16string, int>& driver_orientations() {
    // Built on first use and shared by every control in the process, so an orientation turned for
    // one print has to be put back or the next print through current_printer_dc would start from
    // it.
    static std::map<std::u16string, int> orientations;
    return orientations;
}

// An empty name is refused before the spooler is asked. False does not tell an unknown printer
// from a print system that gave no answer, so callers that need the difference must ask another
// way.
bool printer_info(const std::u16string& name, spool_printer* info) {
    return !name.empty() && spool_printer_info(cvt_to_utf8(name), info) == SPOOL_OK;
}

// A printer context with the printer's current settings (its paper, and
// the orientation its driver was last given in this process).
gdi_dc* current_printer_dc(const std::u16string& name) {
    gdi_printer_setup setup;
    // A printer with no entry keeps the orientation that gdi_printer_setup starts with.
    if (auto it = driver_orientations().find(name); it != driver_orientations().end())
        setup.orientation = it->second;
    return gdi_create_printer_dc(name.c_str(), &setup);
}

// What a user is told when no printer context could be made for `name`:
// the printer and the print system's reason.
// Why the system's default printer could not be had, when the print system was not reached.
std::string& default_printer_problem() {
    // Shared between FindPrinter, which clears it before each search and fills it when the print
    // system was not reached, and no_printer_dc_text, which shows it.
    static std::string problem;
    return problem;
}

std::u16string no_printer_dc_text(const std::u16string& name) {
    // With no name there was no printer to open, so the reason comes from the search for a
    // default. With the reason "timed out" the text ends in "no printer is chosen (timed out)";
    // without one the brackets are left off.
    if (name.empty()) {
        const std::string& why = default_printer_problem();
        return u"Unable to create printer dc: no printer is chosen" +
               (why.empty() ? std::u16string() : u" (" + cvt_to_utf16(why) + u")");
    }
    // The reason is asked for without a context because none was made, so this text should be
    // built straight after the failed attempt.
    std::string why = gdi_printer_dc_failure();
    if (why.empty()) why = "the printer cannot be opened";
    return u"Unable to create printer dc for \"" + name + u"\": " + cvt_to_utf16(why);
}

// Qt's print dialogs and printers ask the print server through Qt, whose
// waits have no bound: a server that takes connections and never answers is
// found through the spooler first (within its time limit), told, and no
// dialog opens. True when the dialog may open.
bool print_server_answers() {
    std::string why;
    // The spooler call answers true for a silent server, hence the turned sense. OnPrintSetup and
    // PrintDocument ask this before they build a QPrinter.
    if (!spool_server_silent(&why)) return true;
    ui_message_box(u"The print dialog was not opened: " + cvt_to_utf16(why));
    return false;
}

// What a user is told when the print system did not take the sheets: its
// words; where the printer takes raw streams only, the way it prints.
std::u16string not_sent_text(gdi_dc* printer) {
    // The words come from the context itself, so callers build this text before they delete the
    // context.
    const std::string why = gdi_printer_error(printer);
    std::u16string text = u"The print was not sent" + (why.empty() ? u"" : u": " + cvt_to_utf16(why));
    if (gdi_printer_status(printer) == SPOOL_ERR_FORMAT)
        text +=
            u". This printer takes the continuous print only (Continuous Printing (RIP) in the print dialog)";
    return text;
}

// A printer context with the settings the print dialog chose.
gdi_dc* chosen_printer_dc(const std::u16string& name, const print_devmode& dm) {
    gdi_printer_setup setup;
    setup.orientation = dm.orientation;
    setup.paper_width = dm.paper_width;
    setup.paper_length = dm.paper_length;
    // A count of zero or less from the dialog still asks for one copy.
    setup.copies = std::max(1, dm.copies);
    setup.color = dm.color;
    return gdi_create_printer_dc(name.c_str(), &setup);
}

// The raster device request as it stands before the print dialog: zero,
// its option block all -1.
void clear_request(hrender_request* r) {
    *r = hrender_request{};
    // Set on top of the fresh object, so these members are zero whatever initial values the type
    // gives them; members not named here keep the type's own.
    r->max_length = r->max_width = r->res_across = r->res_along = r->format = r->colour_type = 0;
    r->text_mode = 0;
    r->colour_flag = r->quarter_turn = r->halftone = 0;
    r->lightness = r->ink_limit = 0.0f;
    r->include_black = r->border = r->stamp = r->maker_text = 0;
    r->default_pin.clear();
    r->model_number = 0;
    r->image_type = r->colour_space = r->image_compression = 0;
}

// Replaces the first %s only and returns a pattern without one unchanged. As this is plain text
// replacement, a percent sign in a printer's name has no effect.
std::u16string format_name(const std::u16string& pattern, const std::u16string& name) {
    std::u16string text = pattern;
    if (const std::size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, name);
    return text;
}

// What a user is told when the print system cannot be asked about the
// chosen printer, which stays chosen.
std::u16string print_system_down_text(const std::u16string& printer, const std::string& why) {
    return u"Unable to print on " + printer + u": " +
           cvt_to_utf16(why.empty() ? "the print system cannot be reached" : why);
}

constexpr const char16_t* kUnableToAccess =
    u"Unable to access %s\nExit program and select a new Default Printer";

// The view made absolute, for layouts and page routines.
QelvonBox absolute(const QelvonBox& view, int percent, const QelvonBox& extent) {
    // When percent is set, the view's corners are fractions of the extent, from 0 to 1 for the
    // whole of it, not numbers up to 100. Otherwise the view is already absolute and comes back as
    // it is, so a second call after m_bViewPercent is cleared changes nothing.
    if (!percent) return view;
    const double w = extent.x1 - extent.x2, h = extent.y1 - extent.y2;
    // Corner 2 is the origin and corner 1 the far end. With an extent from x2 = 0 to x1 = 200, a
    // view of x2 = 0.25 and x1 = 0.75 becomes 50 to 150.
    return {extent.x2 + w * view.x1, extent.y2 + h * view.y1, extent.x2 + w * view.x2,
            extent.y2 + h * view.y2};
}

// The print sections (kind 1) as left, bottom, right, top.
std::vector<std::array<float, 4>> print_sections(CQelvonCtrl* ctrl) {
    std::vector<std::array<float, 4>> out;
    for (const QelvonBox& b : qelvon_selection_rects(ctrl, 1)) {
        // The two corners may come in any order, so they are sorted to keep left below right and
        // bottom below top.
        out.push_back({static_cast<float>(std::min(b.x1, b.x2)), static_cast<float>(std::min(b.y1, b.y2)),
                       static_cast<float>(std::max(b.x1, b.x2)), static_cast<float>(std::max(b.y1, b.y2))});
    }
    return out;
}

// Gives the same sorted rectangles in the layout's own type. The callers use kind 0 for selections
// and kind 1 for print sections.
std::vector<print_sel_rect> sel_rects(CQelvonCtrl* ctrl, int kind) {
    std::vector<print_sel_rect> out;
    for (const QelvonBox& b : qelvon_selection_rects(ctrl, kind))
        out.push_back(
            {std::min(b.x1, b.x2), std::min(b.y1, b.y2), std::max(b.x1, b.x2), std::max(b.y1, b.y2)});
    return out;
}

}  // namespace

// ---- Layout ----

void CQelvonCtrl::ComputePrintLayout(long area, long mode, float factor, bool landscape, bool turnPaper,
                                     const double rect[4], long* pagesAcross, long* pagesDown, double* xScale,
                                     double* yScale, double printRect[4], double* printWidth,
                                     double* printHeight, double* paperWidth, double* paperHeight) {
    // Gathers the control's state and the arguments into one input, runs the free function of the
    // same name and copies the results out. The paper size comes from the application object, so a
    // caller must set paper_width and paper_height for its printer first. Each output pointer may
    // be null.
    const CQelvonApp& app = qelvon_app();
    print_layout_in in;
    in.area = area;
    in.mode = mode;
    in.factor = factor;
    in.landscape = landscape;
    in.turn_paper = turnPaper;
    const QelvonBox view = absolute(m_view, m_bViewPercent, m_extent);
    const double extent[4] = {m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2};
    const double v[4] = {view.x1, view.y1, view.x2, view.y2};
    std::copy_n(extent, 4, in.extent);
    std::copy_n(v, 4, in.view);
    // Areas 0 and 1 do not use marked rectangles. For other areas the selections come first, and
    // the print sections are handed over only when there is no selection.
    if (area != 0 && area != 1 && m_pMarkupTool) {
        in.selections = sel_rects(this, 0);
        if (in.selections.empty()) in.sections = sel_rects(this, 1);
    }
    if (rect) std::copy_n(rect, 4, in.rect);
    in.mm_per_vdc = m_dScale;
    in.paper_width_in = app.paper_width;
    in.paper_height_in = app.paper_height;
    // printWidth and printHeight work both ways: the values found there go in as the wanted size,
    // and the computed size replaces them below. A caller with no wish passes zeros, as
    // PrintDocument does.
    if (printWidth) in.wanted_width = *printWidth;
    if (printHeight) in.wanted_height = *printHeight;
    print_layout_out out;
    ::ComputePrintLayout(in, &out);
    // A rectangle of no width or height still makes one sheet.
    if (out.across < 1) out.across = 1;
    // The callers run their panel routines with these counts, so a zero would print nothing.
    if (out.down < 1) out.down = 1;
    if (pagesAcross) *pagesAcross = out.across;
    if (pagesDown) *pagesDown = out.down;
    if (xScale) *xScale = out.x_scale;
    if (yScale) *yScale = out.y_scale;
    if (printRect) std::copy_n(out.rect, 4, printRect);
    if (printWidth) *printWidth = out.print_width;
    if (printHeight) *printHeight = out.print_height;
    if (paperWidth) *paperWidth = out.paper_width;
    if (paperHeight) *paperHeight = out.paper_height;
}

// ---- Printer settings ----

int CQelvonCtrl::SavePrinterSettings() {
    // Reads the default printer's present state into m_devMode. When the name is empty or the
    // spooler gives no details it returns 0 and leaves m_devMode as it was.
    const std::u16string& name = qelvon_app().DefaultPrinterName;
    spool_printer info;
    if (!printer_info(name, &info)) return 0;
    print_devmode dm;
    dm.device = name;
    dm.driver = cvt_to_utf16(info.make_and_model);
    dm.port = cvt_to_utf16(info.device_uri);
    const auto it = driver_orientations().find(name);
    // 1 is portrait and 2 landscape. An orientation set earlier in this process by
    // RestorePrinterOrientation wins over portrait.
    dm.orientation = it != driver_orientations().end() ? it->second : 1;
    // The spooler's index may point at no paper; the sizes then keep their initial values, and
    // FindPrinter tests them before use.
    if (info.default_paper >= 0 && info.default_paper < static_cast<int>(info.papers.size())) {
        const spool_paper& p = info.papers[static_cast<std::size_t>(info.default_paper)];
        dm.paper_code = p.code;
        dm.paper_width = p.width;
        dm.paper_length = p.length;
    }
    dm.copies = 1;
    // 2 stands for colour and 1 for black and white; OnPrintDlg presets its colour choice from
    // this.
    dm.color = info.color ? 2 : 1;
    m_devMode = dm;
    return 1;
}

// Works in two stages, each with its own flag. The first finds a printer name if none is set; the
// second, run only when settings is true, loads that printer's settings and paper size. The second
// stage's flag is set only after SavePrinterSettings succeeds, so a failed attempt is tried again
// at the next call.
void CQelvonCtrl::FindPrinter(bool settings) {
    CQelvonApp& app = qelvon_app();
    // What the print system could not answer is asked again by the next print.
    if (!m_bPrinterFound) {
        // Drops the reason of an earlier search, so that a later message does not quote it.
        default_printer_problem().clear();
        m_bPrinterFound = true;
        if (app.DefaultPrinterName.empty()) {
            std::string name, why;
            const int found = spool_default_printer(&name, &why);
            if (found == SPOOL_OK) {
                // Keeps at most 255 UTF-16 units of the name.
                app.DefaultPrinterName = cvt_to_utf16(name).substr(0, 255);
            } else if (found == SPOOL_ERR_UNAVAILABLE || found == SPOOL_ERR_CANCELLED) {
                // Only an unreachable or cancelled print system clears the flag again. Any other
                // answer without a name counts as final, and the spooler is not asked at each
                // print.
                default_printer_problem() = why;
                m_bPrinterFound = false;
            }
        }
    }
    if (!settings || m_bPrinterSettingsFound || app.DefaultPrinterName.empty()) return;
    if (!SavePrinterSettings()) return;
    m_bPrinterSettingsFound = true;
    if (m_devMode.paper_width > 0 && m_devMode.paper_length > 0) {
        // The settings hold tenths of a millimetre and the application holds inches: 2100 by 2970
        // becomes about 8.27 by 11.69.
        app.paper_width = m_devMode.paper_width / 254.0;
        app.paper_height = m_devMode.paper_length / 254.0;
    }
}

// Records m_devMode.orientation as the one the printer's driver now has. current_printer_dc and
// SavePrinterSettings read it back, so a turn must be recorded here before a context is made.
// Returns 0 and records nothing when the spooler gives no details of the printer.
int CQelvonCtrl::RestorePrinterOrientation() {
    const std::u16string& name = qelvon_app().DefaultPrinterName;
    spool_printer info;
    if (!printer_info(name, &info)) return 0;
    driver_orientations()[name] = m_devMode.orientation;
    return 1;
}

// Shows the system's print dialog and takes the printable size of the chosen printer into the
// application's paper size, which later layouts start from. A silent server, a cancelled dialog or
// a context that cannot be made leaves that size alone.
void CQelvonCtrl::OnPrintSetup() {
    CQelvonApp& app = qelvon_app();
    if (!print_server_answers()) return;
    FindPrinter(false);
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!app.DefaultPrinterName.empty())
        printer->setPrinterName(QString::fromStdU16String(app.DefaultPrinterName));
    if (!ui_print_dialog(printer.get(), ui_print_request{})) return;
    // release() hands the QPrinter to the new context, so it must not be used here any more; until
    // this point the unique_ptr frees it on the early return.
    gdi_dc* dc = gdi_create_printer_dc_from(printer.release());
    if (!dc) return;
    const int lx = gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSX),
              ly = gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY);
    // Guards the divisions: a context that reports no resolution leaves the former size. Otherwise
    // 4800 pixels at 600 per inch give 8 inches.
    if (lx > 0 && ly > 0) {
        app.paper_width = static_cast<double>(gdi_get_device_caps(dc, GDI_CAP_HORZRES)) / lx;
        app.paper_height = static_cast<double>(gdi_get_device_caps(dc, GDI_CAP_VERTRES)) / ly;
    }
    gdi_delete_dc(dc);
}

// ---- The print dialog ----

int CQelvonCtrl::OnPrintDlg(bool /*setup*/, float /*rotation*/) {
    // Fills the dialog's logic from the control and the application, runs it, copies the choices
    // back and starts the print. A TIFF of several pages takes the separate way through
    // PrintDocument. Returns 1 when the printer cannot be used or the dialog is cancelled,
    // otherwise the result of the print.
    CQelvonApp& app = qelvon_app();
    m_bStampMissingTold = false;
    if (app.EnableLogging) log_report_text(0, "CQelvonCtrl::OnPrintDlg\n");
    if (m_bTiff && m_pTiffView && m_pTiffView->PageCount() > 1)
        return PrintDocument(m_pTiffView->PageCount());
    // Called with true because m_devMode.color presets the dialog's colour choice below.
    FindPrinter(true);
    clear_request(&m_printRequest);
    // The dialogs keep each printer's values under this control's settings
    // key: the first dialog of a process finds and stores them as every later
    // one does, whatever key was set before.
    reg_set_base_key(app.registry_key().c_str());
    m_nPrintArea = 0;
    bool selection = false;
    if (m_pMarkupTool) {
        // Area 2 is preset, and the area choices are enabled, only when there is a markup tool and
        // the count call succeeds.
        std::int32_t count = 0;
        if (CountMarkups(&count) >= 0) {
            selection = true;
            m_nPrintArea = 2;
        }
    }
    // The dialog works on this copy. The application's values are replaced only after the dialog
    // is accepted, so a cancelled dialog leaves them unchanged.
    print_viewer_settings settings;
    settings.DefaultPrinterName = app.DefaultPrinterName;
    settings.PrintRIPOption = app.PrintRIPOption;
    settings.PrintStamp = app.PrintStamp;
    settings.PrintCutLines = app.PrintCutLines;
    settings.UserUnits = app.UserUnits;
    settings.FontMapOpt2 = app.FontMapOpt2;
    print_picture picture;
    const QelvonBox view = absolute(m_view, m_bViewPercent, m_extent);
    const double extent[4] = {m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2};
    const double v[4] = {view.x1, view.y1, view.x2, view.y2};
    std::copy_n(extent, 4, picture.extent);
    std::copy_n(v, 4, picture.view);
    picture.selections = sel_rects(this, 0);
    picture.sections = sel_rects(this, 1);
    picture.mm_per_vdc = m_dScale;
    print_printer_backend backend;
    CMyPrintDialog dialog(backend, settings, picture, m_window);
    CMyPrintDialogLogic& logic = dialog.logic();
    logic.area_choices_enabled = selection ? 1 : 0;
    logic.area = m_nPrintArea;
    logic.scale_mode = m_nPrintScale;
    logic.custom_scale_text = m_strPrintFactor;
    logic.custom_factor = m_fPrintFactor;
    logic.form_feed_at_end = m_bFormFeed;
    logic.width = m_dPrintWidth;
    logic.height = m_dPrintHeight;
    logic.colour = m_devMode.color == 2 ? 1 : 0;
    logic.document_is_tiff = m_bTiff ? 1 : 0;
    logic.diffused_dither = 0;
    // Comes before the orientation is taken from logic.portrait further down, since this call sets
    // it.
    logic.preset_from_settings();  // cut lines, units, stamp, continuous off, "Portrait"
    int port_is_file = 0;
    int found = SPOOL_OK;
    if (!logic.CreatePrinterDevHandles(app.DefaultPrinterName, &logic.devmode, &port_is_file, &found)) {
        // A print system that cannot be asked is no reason to forget the
        // printer: only a printer it does not know is given up.
        if (found == SPOOL_ERR_UNAVAILABLE || found == SPOOL_ERR_CANCELLED) {
            ui_message_box(print_system_down_text(app.DefaultPrinterName, backend.last_error));
            return 1;
        }
        ui_message_box(format_name(kUnableToAccess, app.DefaultPrinterName));
        // Only a printer that the print system answered for, but could not provide, loses its
        // place as the default.
        app.DefaultPrinterName.clear();
        return 1;
    }
    m_bPrintPortIsFile = port_is_file;
    logic.port_is_file = port_is_file;
    m_devMode.orientation = logic.portrait ? 1 : 2;
    // The control's own copy count replaces the one that the printer's settings brought, and goes
    // to the dialog both as a field and in its devmode.
    m_devMode.copies = static_cast<int>(m_nCopies);
    logic.copies = m_nCopies;
    logic.devmode.orientation = m_devMode.orientation;
    logic.devmode.copies = m_devMode.copies;
    if (app.host_path().find(u"iexplore") != std::u16string::npos) {
        QelvonWaitCursor wait;
        CMessage notice(m_window, u"Preparing to print\n");
        notice.show();
        // Drawn now, because the loop below only sleeps and handles no events for 3.5 seconds, so
        // drawing left for later would not appear.
        notice.repaint();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 3500) QThread::msleep(50);
    }
    dialog.init();
    // From here on the dialog was accepted; the lines that follow copy its choices to the control
    // and the application, and the print reads them there.
    if (dialog.DoModal() != 1) return 1;
    app.DefaultPrinterName = settings.DefaultPrinterName;
    m_devMode = logic.devmode;
    // The port of the printer chosen in the dialog, which need not be the one
    // it opened with: a stream for a printer on the file port is saved, never
    // sent to a queue that throws it away.
    m_bPrintPortIsFile = logic.port_is_file;
    // The limits are applied before the value is narrowed to 16 bits: 70000 becomes 9999, where
    // the narrowing alone would give 4464.
    m_nCopies = static_cast<std::uint16_t>(std::clamp(logic.copies, 1, 9999));
    m_nPrintArea = logic.area;
    m_nPrintScale = static_cast<std::int32_t>(logic.scale_mode);
    m_strPrintFactor = logic.custom_scale_text;
    m_fPrintFactor = logic.custom_factor;
    m_bFormFeed = logic.form_feed_at_end;
    app.PrintRIPOption = settings.PrintRIPOption;
    app.PrintStamp = settings.PrintStamp;
    app.PrintCutLines = settings.PrintCutLines;
    app.UserUnits = settings.UserUnits;
    app.FontMapOpt2 = settings.FontMapOpt2;
    m_dPrintWidth = logic.width;
    m_dPrintHeight = logic.height;
    m_dPaperWidth = logic.page_width;
    m_dPaperHeight = logic.page_length;
    // A dialog that could not measure the page leaves the paper size found earlier in place.
    if (logic.metrics.page_width_in > 0 && logic.metrics.page_length_in > 0) {
        app.paper_width = logic.metrics.page_width_in;
        app.paper_height = logic.metrics.page_length_in;
    }
    app.printer_dpi_x = logic.metrics.x_dpi;
    app.printer_dpi_y = logic.metrics.y_dpi;
    app.paper_code = static_cast<std::uint16_t>(logic.metrics.paper_code);
    // Stays empty when no stamp is wanted, and goes into the request like that.
    std::u16string stamp;
    if (app.PrintStamp) {
        long alignment = 0;
        stamp = ExpandPrintStamp(&alignment, 1);
    }
    // Runs after the stamp and the paper code are settled, as it takes both into the request.
    logic.BuildRequest(&m_printRequest, &m_printRequest.default_pin, stamp, app.paper_code);
    m_nPrintModelIndex = logic.device_index;
    m_nPrintColour = logic.colour;
    m_nPrintPortrait = logic.portrait;
    // The printer's colour profile: empty when it has none or cannot be asked.
    app.colour_profile.clear();
    {
        std::string profile;
        if (spool_printer_colour_profile(cvt_to_utf8(app.DefaultPrinterName), &profile) == SPOOL_OK)
            app.colour_profile = cvt_to_utf16(profile);
    }
    QelvonWaitCursor wait;
    // Continuous printing needs its option switched on, and a TIFF must be on its first picture; a
    // TIFF at picture 2 goes to sheets even with the option on. The rotation is 0 because the
    // chosen orientation is already in m_devMode and in the context.
    if (app.PrintRIPOption == 0 || (m_bTiff && m_nPicture > 1))
        return PrintToPrinter(0.0f, chosen_printer_dc(app.DefaultPrinterName, m_devMode));
    return PrintContinuous();
}

// ---- Prints through a printer context ----

int CQelvonCtrl::PrintToPrinter(float rotation, gdi_dc* printer) {
    // Prints the current picture as sheets in one print job and returns 0 when the print system
    // took it, else 1. It takes over the context passed in and deletes it on each way out. View,
    // TIFF mode and offscreen state are changed for the print and set back at the end.
    CQelvonApp& app = qelvon_app();
    FindPrinter(false);
    const double saved_paper[2] = {app.paper_width, app.paper_height};
    const int saved_orientation = m_devMode.orientation;
    // Only exactly 90 and 270 count as a quarter turn; any other angle prints with the orientation
    // as it stands.
    const bool turn = rotation == 90.0f || rotation == 270.0f;
    bool turned = false;
    // saved_orientation was read before this call, because SavePrinterSettings replaces the whole
    // of m_devMode. The turned orientation is recorded before a context is made below, as
    // current_printer_dc reads it from there.
    if (turn && SavePrinterSettings()) {
        m_devMode.orientation = m_devMode.orientation == 2 ? 1 : 2;
        RestorePrinterOrientation();
        turned = true;
    }
    // Every return from here on must call this, or the printer would stay turned for later prints.
    // The paper size goes back only after a quarter turn; otherwise the size measured from this
    // printer stays in the application.
    auto put_back = [&] {
        if (turned) {
            m_devMode.orientation = saved_orientation;
            RestorePrinterOrientation();
        }
        if (turn) {
            app.paper_width = saved_paper[0];
            app.paper_height = saved_paper[1];
        }
    };
    // Covers callers that pass no context and also a chosen context that could not be made, which
    // arrives here as null.
    if (!printer) printer = current_printer_dc(app.DefaultPrinterName);
    if (!printer) {
        ui_message_box(no_printer_dc_text(app.DefaultPrinterName));
        put_back();
        return 1;
    }
    const int horz = gdi_get_device_caps(printer, GDI_CAP_HORZRES),
              vert = gdi_get_device_caps(printer, GDI_CAP_VERTRES);
    // At least 1, because both values are divisors below.
    const int lx = std::max(1, gdi_get_device_caps(printer, GDI_CAP_LOGPIXELSX));
    const int ly = std::max(1, gdi_get_device_caps(printer, GDI_CAP_LOGPIXELSY));
    // The printable area in inches, measured on this printer, replaces the former size before the
    // layout reads it.
    app.paper_width = static_cast<double>(horz) / lx;
    app.paper_height = static_cast<double>(vert) / ly;
    QelvonWaitCursor wait;
    if (gdi_start_doc(printer, m_strFileName.c_str()) <= 0) {
        // Read before the context is deleted, since the reason belongs to it.
        const std::string why = gdi_printer_error(printer);
        ui_message_box(u"The print could not be started" + (why.empty() ? u"" : u": " + cvt_to_utf16(why)));
        gdi_delete_dc(printer);
        put_back();
        return 1;
    }
    ClearMarkupSelection();
    const QelvonBox saved_view = m_view;
    const int saved_percent = m_bViewPercent;
    // The layout and the panel routines work on an absolute view for the whole print. With the
    // flag cleared, absolute() returns the view unchanged, so it is not scaled a second time.
    m_view = absolute(m_view, m_bViewPercent, m_extent);
    m_bViewPercent = 0;
    m_sizePage = {horz, vert};
    m_bOffscreen = 1;
    m_bPrintFailed = 0;
    // The stamp's lines under the printed area: the panels are laid out in
    // the rows left, at the print's own scale (more sheets where needed).
    if (app.PrintStamp) {
        // The rows for the stamp are taken off before the layout is computed. With 6600 rows at
        // 600 per inch and a stamp of 200, 6400 rows or about 10.67 inches are left. At least one
        // row always remains.
        m_sizePage.cy =
            std::max<std::int32_t>(1, m_sizePage.cy - static_cast<std::int32_t>(PrintStampHeight(printer)));
        app.paper_height = static_cast<double>(m_sizePage.cy) / ly;
    }
    bool saved_mode = false;
    if (m_bTiff && m_pTiffView) {
        // The view is closed before its mode is switched, here and again at the end, so that
        // nothing opened in one mode is carried into the other.
        m_pTiffView->Close();
        saved_mode = m_pTiffView->FileMode();
        m_pTiffView->SetFileMode(true);
    }
    long across = 1, down = 1;
    double sx = 1, sy = 1, rect[4] = {};
    const double extent[4] = {m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2};
    // Must follow the paper size set above, stamp rows included. m_dPrintWidth and m_dPrintHeight
    // go in as the wanted size and come back as the computed one.
    ComputePrintLayout(m_nPrintArea, m_nPrintScale, m_fPrintFactor, m_devMode.orientation == 2, false, extent,
                       &across, &down, &sx, &sy, rect, &m_dPrintWidth, &m_dPrintHeight, &m_dPaperWidth,
                       &m_dPaperHeight);
    // A scale of 0 would divide by zero in the panel sizes, so 1 stands in for it; sx and sy are
    // treated the same way.
    const double scale = m_dScale != 0 ? m_dScale : 1.0;
    // The part of the drawing one sheet covers, in drawing units: inches to millimetres, then
    // divided by millimetres per unit and by the print scale. For 8 inches, 0.5 mm per unit and a
    // scale of 2 this is 203.2 / 0.5 / 2 = 203.2 units.
    const double panel_w = app.paper_width * 25.4 / scale / (sx != 0 ? sx : 1.0);
    const double panel_h = app.paper_height * 25.4 / scale / (sy != 0 ? sy : 1.0);
    // Back to the full printable height, now that the layout and panel_h have used the height
    // without the stamp.
    app.paper_height = static_cast<double>(vert) / ly;
    const std::vector<std::array<float, 4>> sections =
        m_pMarkupTool ? print_sections(this) : std::vector<std::array<float, 4>>{};
    // Print sections are used only for area 2 and when some exist; an empty list falls through to
    // the ordinary panels.
    if (m_nPrintArea == 2 && !sections.empty()) {
        if (m_bTiff)
            PrintTiffSections(printer, sections, across, down, panel_w, panel_h, m_sizePage.cx,
                              m_sizePage.cy);
        else
            PrintCgmSections(printer, sections, across, down, panel_w, panel_h, m_sizePage.cx, m_sizePage.cy);
    } else if (m_bTiff) {
        PrintTiffPanels(printer, across, down, panel_w, panel_h, m_sizePage.cx, m_sizePage.cy, rect);
    } else {
        PrintCgmPanels(printer, across, down, panel_w, panel_h, m_sizePage.cx, m_sizePage.cy, rect);
    }
    // The form feed is an empty sheet at the end. If the printer does not take it, the whole print
    // counts as failed and is aborted below.
    if (m_bFormFeed && !m_bPrintFailed) {
        if (gdi_start_page(printer) <= 0 || gdi_end_page(printer) <= 0) m_bPrintFailed = 1;
    }
    int result = 0;
    if (m_bPrintFailed) {
        // After a refused sheet the job is aborted, not ended, so that gdi_end_doc does not hand
        // over a partial print.
        gdi_abort_doc(printer);
        ui_message_box(u"The printer did not take a sheet; the print was cancelled");
        result = 1;
    } else if (gdi_end_doc(printer) <= 0) {
        // The text is built while the context still exists, because the error and status are read
        // from it.
        ui_message_box(not_sent_text(printer));
        result = 1;
    }
    put_back();
    m_view = saved_view;
    m_bViewPercent = saved_percent;
    // Computed again from the view as it was before the print, since the panels worked with
    // another one.
    m_runWindow = absolute(saved_view, saved_percent, m_extent);
    m_bOffscreen = 0;
    gdi_delete_dc(printer);
    if (m_bTiff && m_pTiffView) {
        m_pTiffView->Close();
        m_pTiffView->SetFileMode(saved_mode);
    }
    return result;
}

// Prints a range of TIFF pages as one job, each page with its own layout. The TIFF's pages are
// laid out whole, so the area and scale chosen in OnPrintDlg have no part here. Returns 1 when
// cancelled or failed, 0 when the print system took the job.
int CQelvonCtrl::PrintDocument(long pages) {
    CQelvonApp& app = qelvon_app();
    if (!print_server_answers()) return 1;
    FindPrinter(false);
    // The default name is set only when Qt knows such a printer; otherwise the dialog opens on the
    // printer QPrinter starts with.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The dialog opens on DefaultPrinterName; the system's default printer is left alone.
    if (!app.DefaultPrinterName.empty() &&
        !QPrinterInfo::printerInfo(QString::fromStdU16String(app.DefaultPrinterName)).isNull())
        printer->setPrinterName(QString::fromStdU16String(app.DefaultPrinterName));
    CMinimalPrintDlg dialog;
    dialog.print_stamp = app.PrintStamp;
    dialog.page_count = static_cast<int>(std::max(1L, pages));
    if (dialog.DoModal(printer.get()) != 1) return 1;
    // The name is read now because the QPrinter is given away below, and the message for a failed
    // context still needs it.
    const std::u16string chosen = printer->printerName().toStdU16String();
    if (!chosen.empty() && chosen != app.DefaultPrinterName) app.DefaultPrinterName = chosen;
    app.PrintStamp = dialog.print_stamp;
    long first = 1, last = pages;
    // A range is limited to the pages there are, and a last page of 0 means up to the end. With 5
    // pages, 2 to 0 prints 2 to 5, and 9 to 12 prints page 5 alone. Taking first as the lower
    // limit keeps last from falling below it.
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = std::clamp<long>(printer->fromPage(), 1, pages);
        last = std::clamp<long>(printer->toPage() > 0 ? printer->toPage() : pages, first, pages);
    }
    if (m_pTiffView) m_pTiffView->Close();
    // The continuous option is off and m_nPicture moves while the pages are printed. Each return
    // after this must set the option back, which the two error exits below do themselves.
    const std::int32_t saved_rip = app.PrintRIPOption, saved_picture = m_nPicture;
    app.PrintRIPOption = 0;
    gdi_dc* dc = gdi_create_printer_dc_from(printer.release());
    if (!dc) {
        app.PrintRIPOption = saved_rip;
        ui_message_box(no_printer_dc_text(chosen));
        return 1;
    }
    QelvonWaitCursor wait;
    if (gdi_start_doc(dc, m_strFileName.c_str()) <= 0) {
        app.PrintRIPOption = saved_rip;
        const std::string why = gdi_printer_error(dc);
        ui_message_box(u"The print could not be started" + (why.empty() ? u"" : u": " + cvt_to_utf16(why)));
        gdi_delete_dc(dc);
        return 1;
    }
    ClearMarkupSelection();
    m_bOffscreen = 1;
    m_bPrintFailed = 0;
    const int horz = gdi_get_device_caps(dc, GDI_CAP_HORZRES);
    // The stamp's lines under the printed area: the pages are laid out in the
    // rows left, at their own scale.
    const int vert = std::max(1, gdi_get_device_caps(dc, GDI_CAP_VERTRES) -
                                     (app.PrintStamp ? static_cast<int>(PrintStampHeight(dc)) : 0));
    // Saved because the layout reads the paper size from the application; unlike a straight print
    // in PrintToPrinter, this print always puts the former size back.
    const double saved_paper[2] = {app.paper_width, app.paper_height};
    app.paper_width = static_cast<double>(horz) / std::max(1, gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSX));
    app.paper_height = static_cast<double>(vert) / std::max(1, gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY));
    const std::string path = cvt_to_utf8(m_strFileName);
    // Ends at the first sheet the printer refuses, since the job is then aborted as a whole.
    for (long page = first; page <= last && !m_bPrintFailed; ++page) {
        m_nPicture = static_cast<std::int32_t>(page);
        TiffPageInfo info;
        // A page whose directory cannot be read is skipped. This happens before the view and
        // extent are replaced, so there is nothing to set back.
        if (!m_pTiffView || !m_pTiffView->ReadDirectory(nullptr, static_cast<int>(page), &info)) continue;
        const QelvonBox saved_view = m_view, saved_extent = m_extent;
        const int saved_percent = m_bViewPercent;
        // The page's own pixel size becomes the extent, with corner 2 at the origin, and the view
        // shows all of it: a page of 2480 by 3508 runs from 0, 0 to 2480, 3508.
        m_extent = {static_cast<double>(info.width), static_cast<double>(info.height), 0, 0};
        m_view = m_extent;
        m_bViewPercent = 0;
        long across = 1, down = 1;
        double sx = 1, sy = 1, rect[4] = {}, pw = 0, ph = 0, paw = 0, pah = 0;
        const double extent[4] = {m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2};
        // The results go into locals that start at 0, so no print size is asked for and the
        // control's own print and paper sizes stay untouched.
        ComputePrintLayout(0, 0, 1.0f, false, true, extent, &across, &down, &sx, &sy, rect, &pw, &ph, &paw,
                           &pah);
        const double scale = m_dScale != 0 ? m_dScale : 1.0;
        // The same sum as in PrintToPrinter, done for each page because the scale depends on that
        // page's extent.
        const double panel_w = app.paper_width * 25.4 / scale / (sx != 0 ? sx : 1.0);
        const double panel_h = app.paper_height * 25.4 / scale / (sy != 0 ? sy : 1.0);
        m_sizePage = {horz, vert};
        PrintTiffPanels(dc, across, down, panel_w, panel_h, horz, vert, rect);
        // Set back inside the loop, so the next page and the code after the loop find the
        // control's own view.
        m_view = saved_view;
        m_extent = saved_extent;
        m_bViewPercent = saved_percent;
    }
    m_nPicture = saved_picture;
    app.PrintRIPOption = saved_rip;
    app.paper_width = saved_paper[0];
    app.paper_height = saved_paper[1];
    int result = 0;
    // Reached with the control's picture, option and paper size already set back, so a failed
    // print leaves them as a good one does.
    if (m_bPrintFailed) {
        gdi_abort_doc(dc);
        ui_message_box(u"The printer did not take a sheet; the print was cancelled");
        result = 1;
    } else if (gdi_end_doc(dc) <= 0) {
        ui_message_box(not_sent_text(dc));
        result = 1;
    }
    gdi_delete_dc(dc);
    m_bOffscreen = 0;
    return result;
}
