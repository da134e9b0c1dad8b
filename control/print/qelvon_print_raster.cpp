// Continuous raster printing from the control: the raster device request
// completed by printer model and format, the temporary copy with the markups,
// the raster print run (CGM or TIFF) into a printer data stream, and the
// stream sent raw to the printer's queue or saved where the user says for a
// printer on the file port. Also the page code of the printer's paper and the
// raw spooling.
#include "control/print/qelvon_print_raster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/install_paths.h"
#include "base/output_file.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/object/qelvon_ctrl.h"
#include "control/save/append/append_markups.h"
#include "control/save/copies/copy_names.h"
#include "control/save/qelvon_copies.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "platform/com/com_control.h"
#include "platform/gdi/gdi_print_dc.h"
#include "platform/registry/reg_printer.h"
#include "platform/spool/spool.h"
#include "platform/ui/ui_message.h"
#include "printing/dialogs/print_dialogs.h"
#include "printing/dialogs/printer_settings.h"
#include "printing/rdo/rdo.h"
#include "printing/tiffprint/tiffprint.h"

namespace {

// ---- The paper table ----

struct PaperRow {
    int code;
    const char16_t* name;
};
// In the order it is searched: the first row that matches wins.
constexpr PaperRow kPaperTable[] = {
    {0, u"Undefined"},
    {1, u"US-Executive"},
    {2, u"Letter"},
    {3, u"Legal"},
    {4, u"US-EDP"},
    {5, u"European EDP"},
    {6, u"Tabloid"},
    {6, u"11x17"},
    {7, u"US Government Letter"},
    {8, u"US Government Legal"},
    {9, u"Folio"},
    {10, u"Foolscap"},
    {11, u"Tabloid"},
    {12, u"C Size"},
    {13, u"D Size"},
    {14, u"E Size"},
    {15, u"Mini"},
    {20, u"A10"},
    {21, u"A9"},
    {22, u"A8"},
    {23, u"A7"},
    {24, u"A6"},
    {25, u"A5"},
    {26, u"A4"},
    {27, u"A3"},
    {28, u"A2"},
    {29, u"A1"},
    {30, u"A0"},
    {31, u"2A0"},
    {32, u"4A0"},
    {40, u"JIS B10"},
    {41, u"JIS B9"},
    {42, u"JIS B8"},
    {43, u"JIS B7"},
    {44, u"JIS B6"},
    {45, u"JIS B5"},
    {46, u"JIS B4"},
    {47, u"JIS B3"},
    {48, u"JIS B2"},
    {49, u"JIS B1"},
    {50, u"JIS B0"},
    {60, u"ISO B10"},
    {61, u"ISO B9"},
    {62, u"ISO B8"},
    {63, u"ISO B7"},
    {64, u"ISO B6"},
    {65, u"ISO B5"},
    {66, u"ISO B4"},
    {67, u"ISO B3"},
    {68, u"ISO B2"},
    {69, u"ISO B1"},
    {70, u"ISO B0"},
};
static_assert(sizeof kPaperTable / sizeof kPaperTable[0] == 52);

// ---- Seams ----

std::function<bool(const QelvonContinuousRun&, int*)>& run_hook() {
    static std::function<bool(const QelvonContinuousRun&, int*)> hook;
    return hook;
}
long long g_write_limit = -1;
bool g_copy_only = false;

// The last message of the raster print run (its messages are otherwise dropped).
std::string g_run_message;
int keep_run_message(int level, const char* text) {
    if (level >= 100 && text) {
        g_run_message = text;
        while (!g_run_message.empty() && (g_run_message.back() == '\n' || g_run_message.back() == '\r'))
            g_run_message.pop_back();
    }
    return 0;
}

// A file made empty and exclusively (0600) under a numbered name of the
// document in the temporary folder; empty when none can be made.
std::u16string make_numbered_temp(const std::u16string& folder, const std::u16string& document,
                                  const std::u16string& extension) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool all_taken = false;
        const std::u16string name = MakeTileFileName(document, extension, folder, &all_taken);
        if (all_taken) return {};
        const std::u16string path = folder + name;
        const int fd = ::open(cvt_to_utf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

void remove_file(const std::u16string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(cvt_to_utf8(path)), ec);
}

std::u16string system_text(int error) {
    return cvt_to_utf16(std::strerror(error));
}

}  // namespace

int qelvon_paper_table_code(const std::u16string& paper) {
    for (const PaperRow& row : kPaperTable) {
        const std::u16string_view name(row.name);
        if (name.find(paper) != std::u16string_view::npos ||
            std::u16string_view(paper).find(name) != std::u16string_view::npos)
            return row.code;
    }
    return 0;
}

void qelvon_set_continuous_run_hook(std::function<bool(const QelvonContinuousRun&, int*)> hook) {
    run_hook() = std::move(hook);
}
void qelvon_set_copy_write_limit(long long bytes) {
    g_write_limit = bytes;
}
void qelvon_set_copy_instead_of_move(bool on) {
    g_copy_only = on;
}

bool qelvon_copy_file_blocks(const std::string& from, const std::string& to, std::string* reason) {
    constexpr std::size_t kBlock = 4 * 1024 * 1024;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    output_note made;
    const int out = output_open(to.c_str(), O_WRONLY | O_TRUNC, 0400, &made);
    if (out < 0) {
        if (reason) *reason = std::strerror(errno);
        ::close(in);
        return false;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlock]);
    bool ok = buffer != nullptr;
    int error = ok ? 0 : ENOMEM;
    long long written = 0;
    while (ok) {
        const ssize_t n = ::read(in, buffer.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            std::size_t chunk = static_cast<std::size_t>(n) - done;
            if (g_write_limit >= 0 && written + static_cast<long long>(chunk) > g_write_limit)
                chunk = static_cast<std::size_t>(std::max(0LL, g_write_limit - written));
            const ssize_t w = chunk ? ::write(out, buffer.get() + done, chunk) : 0;
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A short write: the disk is full or the file cannot grow.
                error = w < 0 ? errno : ENOSPC;
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
            written += w;
        }
    }
    if (::close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    ::close(in);
    if (!ok) {
        // No partial file is left where the user expects the whole stream
        // (a file made here; a device or a link named as the output stays).
        output_remove_made(&made, to.c_str());
        if (reason) *reason = std::strerror(error);
    }
    return ok;
}

void CQelvonCtrl::OnPlotSubmit() {
    if (m_strFileName.empty() || m_bBusy) return;
    CPlotInterface plot;
    plot.SubmitPlot(m_strFileName);
}

int CQelvonCtrl::PrintForHost(bool setup, float rotation) {
    m_bStampMissingTold = false;
    com_ptr<com_print_ticket> ticket;
    if (!m_site || com_failed(m_site->query_service(SID_com_print_ticket, IID_com_print_ticket,
                                                    reinterpret_cast<void**>(ticket.put()))))
        ticket.reset();
    if (!ticket) return setup ? OnPrintDlg(true, rotation) : PrintToPrinter(rotation, nullptr);
    // The ticket's printer serves this print only: the control's printer
    // setting is the same afterwards.
    CQelvonApp& app = qelvon_app();
    const std::u16string printer = ticket->printer().substr(0, 1024);
    const std::u16string kept_printer = app.DefaultPrinterName;
    const std::uint16_t kept_copies = m_nCopies;
    const int copies = std::clamp(ticket->copies(), 0, 9999);
    if (!printer.empty()) app.DefaultPrinterName = printer;
    if (copies > 0) m_nCopies = static_cast<std::uint16_t>(copies);
    int result = 1;
    if (setup) {
        result = OnPrintDlg(true, rotation);
    } else {
        gdi_dc* dc = nullptr;
        const int width = ticket->paper_width(), length = ticket->paper_length();
        if (copies > 0 || (width > 0 && length > 0)) {
            gdi_printer_setup s;
            s.orientation = m_devMode.orientation;
            if (width > 0 && length > 0) {
                s.paper_width = width;
                s.paper_length = length;
            }
            s.copies = copies > 0 ? copies : 1;
            dc = gdi_create_printer_dc(app.DefaultPrinterName.c_str(), &s);
        }
        // Without a context of its own the print makes the printer's.
        result = PrintToPrinter(rotation, dc);
    }
    if (!printer.empty()) app.DefaultPrinterName = kept_printer;
    m_nCopies = kept_copies;
    return result;
}

int CQelvonCtrl::LookupPaperCode(const std::u16string& printer) {
    spool_printer info;
    if (spool_printer_info(cvt_to_utf8(printer), &info) != SPOOL_OK) return 0;
    const int code = qelvon_app().paper_code;
    for (const spool_paper& paper : info.papers)
        if (paper.code == code) return qelvon_paper_table_code(cvt_to_utf16(paper.name));
    return 0;
}

int CQelvonCtrl::SendRawFileToPrinter(const std::u16string& printer, const std::u16string& file,
                                      const std::u16string& document, std::uint16_t copies) {
    const std::string path = cvt_to_utf8(file);
    const std::string queue = cvt_to_utf8(printer);
    // The job's name: the document's file name without its folder.
    std::u16string title = document;
    if (const std::size_t slash = title.find_last_of(u"/\\"); slash != std::u16string::npos)
        title = title.substr(slash + 1);
    const std::string job_title = cvt_to_utf8(title);

    // A transfer buffer of 1 MiB, halved while it cannot be had.
    std::size_t size = 1024 * 1024;
    std::unique_ptr<char[]> buffer;
    while (size >= 1024 && !(buffer.reset(new (std::nothrow) char[size]), buffer)) size /= 2;

    int error = 0;
    std::u16string text;
    auto record = [&](int code, const std::u16string& what) {
        if (error == 0) {
            error = code;
            text = what;
        }
    };
    if (!buffer) {
        record(ENOMEM, system_text(ENOMEM));
    } else {
        spool_printer info;
        std::string reason;
        const int found = spool_printer_info(queue, &info, &reason);
        if (found != SPOOL_OK) {
            record(found, cvt_to_utf16(reason.empty() ? queue + ": no such printer" : reason));
        } else {
            for (unsigned copy = 0; copy < copies; ++copy) {
                spool_job* job = nullptr;
                const int started = spool_job_start(queue, job_title, &job, &reason);
                if (started != SPOOL_OK || !job) {
                    record(started ? started : SPOOL_ERR_JOB, cvt_to_utf16(reason));
                    continue;
                }
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                bool cancel = false;
                if (fd < 0) {
                    record(errno, system_text(errno));
                    cancel = true;
                } else {
                    for (;;) {
                        const ssize_t n = ::read(fd, buffer.get(), size);
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0) {
                            record(errno, system_text(errno));
                            cancel = true;
                            break;
                        }
                        if (n == 0) break;
                        const int sent =
                            spool_job_write(job, buffer.get(), static_cast<std::size_t>(n), &reason);
                        if (sent != SPOOL_OK) {
                            record(sent, cvt_to_utf16(reason));
                            cancel = true;
                            break;
                        }
                    }
                    ::close(fd);
                }
                // A copy whose data did not all go is cancelled, not printed half.
                const int finished = spool_job_finish(job, cancel, nullptr, &reason);
                if (finished != SPOOL_OK) record(finished, cvt_to_utf16(reason));
            }
        }
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) record(errno, system_text(errno));
    if (error != 0) {
        log_report(1, "SendRawFileToPrinter: %s: %s\n", queue.c_str(), cvt_to_utf8(text).c_str());
        ui_message_box(text, u"Info", UI_MB_OK);
    }
    return error;
}

int CQelvonCtrl::PrintContinuous() {
    QelvonWaitCursor wait;
    CQelvonApp& app = qelvon_app();
    const std::u16string printer = app.DefaultPrinterName;
    reg_set_base_key(app.registry_key().c_str());
    const printer_key key(printer);
    hrender_request& request = m_printRequest;
    const int format = request.format;
    // The one-time values of the secure-print drivers (job name, PIN, hold)
    // are cleared on every way out, whether the print got far or not.
    struct OneTimeValues {
        const printer_key& key;
        bool clear;
        ~OneTimeValues() {
            if (!clear) return;
            key.set_string(u"AdvOpt2", u"");
            key.set_string(u"AdvOpt4", u"");
            key.set_dword(u"AdvOpt3", 0);
        }
    } one_time{key, format == 11 || format == 25 || format == 26};

    // 1. The selection state and the markups.
    std::int32_t markups = 0;
    const std::int32_t selection = CountMarkups(&markups);

    // 2. The temporary names: the input copy and the output.
    const std::u16string temp = GetTempDirectory();
    if (temp.empty()) {
        ui_message_box(u"No temporary folder can be made for the print", u"Print Error", UI_MB_OK);
        return 1;
    }

    // 3. The option words from the printer's settings.
    int options[10];
    for (int i = 1; i <= 9; ++i) {
        const std::u16string name = u"AdvOpt" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        options[i] = key.int_value(name.c_str(), -1, false);
    }

    // 4-5. The printer must be known to the print system.
    spool_printer info;
    std::string unreachable;
    const int found = printer.empty() ? SPOOL_ERR_NO_PRINTER
                                      : spool_printer_info(cvt_to_utf8(printer), &info, &unreachable);
    if (found == SPOOL_ERR_UNAVAILABLE || found == SPOOL_ERR_CANCELLED) {
        // The print system cannot be asked: the printer stays chosen.
        ui_message_box(u"Unable to print on " + printer.substr(0, 900) + u": " + cvt_to_utf16(unreachable),
                       u"", UI_MB_OK);
        return 1;
    }
    if (found != SPOOL_OK) {
        const std::u16string name = printer.substr(0, 900);
        const std::u16string message =
            u"Unable to access " + name + u"\nExit program and select a new Default Printer";
        ui_message_box(message, u"", UI_MB_OK);
        app.DefaultPrinterName.clear();
        return 1;
    }

    // 6. Resolutions and options by printer model and format.
    int res_x = static_cast<int>(app.printer_dpi_x), res_y = static_cast<int>(app.printer_dpi_y);
    unsigned spool_copies = m_nCopies;
    const int model = m_nPrintModelIndex;
    if (model == 6 || model == 7) {
        if (options[1] != 1) options[1] = LookupPaperCode(printer);
        res_x = std::min(res_x, 600);
        res_y = std::min(res_y, 600);
    }
    request.option_job_name.clear();
    request.option_pin.clear();
    auto job_texts = [&] {
        // Option words 2 and 4 are the job name and the PIN texts.
        options[2] = options[4] = -1;
        request.option_job_name = key.string(u"AdvOpt2", u"", 50, false);
        request.option_pin = key.string(u"AdvOpt4", u"", 10, false);
    };
    if (format == 0 || format == 13 || format == 14) {
        res_x = res_y = options[3] == 1 ? 600 : 300;
    } else if (format == 11 || format == 26) {
        job_texts();
        options[9] = m_nCopies;
        spool_copies = 1;
        res_x = res_y = options[1] == 1 ? 600 : 300;
    } else if (format == 21) {
        res_x = res_y = options[1] != 0 ? 600 : 300;
    } else if (format == 12) {
        options[6] = 2;
        res_x = res_y = options[2] == 0 ? 180 : options[2] == 2 ? 720 : 360;
    } else if (format == 25) {
        job_texts();
        res_x = res_y = options[1] == 1 ? 600 : 300;
    } else if ((format == 7 || format == 15) && options[3] != -1) {
        if (model == 13)
            res_x = res_y = options[3] == 0 ? 300 : 600;
        else
            res_x = res_y = options[3] == 0 ? 200 : 400;
    }
    for (int i = 0; i < 32; ++i) request.options[i] = -1;
    for (int i = 1; i <= 9; ++i) request.options[i - 1] = options[i];
    request.res_across = res_x;
    request.res_along = res_y;

    // 7. The sheet in raster pixels; a width that is no roll's is not printed.
    std::u16string refused;
    if (!rip_roll_width(app.paper_width, res_x, &refused) || !(app.paper_height * res_y < 2147483647.0)) {
        ui_message_box(refused.empty() ? u"The page is too long for the printer's resolution." : refused,
                       u"Print Error", UI_MB_OK);
        return 1;
    }
    request.max_length = static_cast<std::int32_t>(res_y * app.paper_height);
    request.max_width = static_cast<std::int32_t>(res_x * app.paper_width);

    // 8. The colour type.
    if (!m_nPrintColour) {
        request.colour_type = 0;
    } else {
        switch (format) {
            case 3:
            case 13:
            case 21:
            case 24:
                request.colour_type = 4;
                break;
            case 4: {
                request.colour_type = 4;
                const std::u16string& profile = app.colour_profile;
                if (profile.size() < 3 || profile.compare(profile.size() - 3, 3, u"icc") != 0) {
                    ui_message_box(u"Color profile missing in ...spool\\drivers\\color for this device",
                                   u"Print Error", UI_MB_OK);
                    return 1;
                }
                break;
            }
            case 7:
                request.colour_type = 0;
                break;
            case 9:
            case 11:
            case 12:
            case 20:
            case 25:
            case 26:
                request.colour_type = 3;
                break;
            default:
                request.colour_type = 2;
                break;
        }
    }
    request.colour_flag = m_nPrintColour;
    request.quarter_turn = m_nPrintPortrait;
    request.text_mode = app.FontMapOpt2 == 1 ? 1 : 2;
    request.colour_mode = app.Mono;
    request.background_mode = app.MediaColor;
    request.picture = m_nPicture;
    request.rotation = m_fRotation;

    // 9. The layout: the scales and the print rectangle.
    long across = 0, down = 0;
    double x_scale = 1, y_scale = 1, rect[4] = {},
           fallback[4] = {m_extent.x1, m_extent.y1, m_extent.x2, m_extent.y2};
    const int landscape = m_nPrintPortrait == 0 ? 1 : 0;
    ComputePrintLayout(m_nPrintArea, m_nPrintScale, m_fPrintFactor, landscape != 0, true, fallback, &across,
                       &down, &x_scale, &y_scale, rect, &m_dPrintWidth, &m_dPrintHeight, &m_dPaperWidth,
                       &m_dPaperHeight);

    // 10. The run's paths.
    QelvonContinuousRun run;
    run.tiff = m_bTiff != 0;
    run.work_dir = cvt_to_utf8(temp);
    const std::u16string module = app.GetModuleDirectory();
    run.font_path = cvt_to_utf8(module);
    if (const std::string stroke = dara_stroke_font_folder(run.font_path); !stroke.empty())
        run.font_path += ";" + stroke;
    run.profile = cvt_to_utf8(app.colour_profile);
    run.mm_per_vdc = m_dScale;
    run.landscape = landscape;
    run.x_scale = x_scale;
    run.y_scale = y_scale;

    const std::u16string output = make_numbered_temp(temp, m_strFileName, u"ras");
    if (output.empty()) {
        ui_message_box(u"No temporary file can be made for the print", u"Print Error", UI_MB_OK);
        return 1;
    }
    run.output = cvt_to_utf8(output);
    std::u16string input_copy;  // deleted at the end
    struct Cleanup {
        std::u16string& copy;
        ~Cleanup() { remove_file(copy); }
    } cleanup{input_copy};

    std::u16string input = m_strFileName;
    int status = 0;
    if (m_bTiff) {
        // 11. A TIFF page with its markups, or a part of it, goes through a copy.
        if (selection >= 0 || markups > 0 || m_nPrintArea == 1) {
            input_copy = make_numbered_temp(temp, m_strFileName, u"tif");
            if (input_copy.empty()) {
                remove_file(output);
                ui_message_box(u"No temporary file can be made for the print", u"Print Error", UI_MB_OK);
                return 1;
            }
            ClearMarkupSelection();
            CCopyToRaster copy;
            if (copy.Render(this, true, m_nPrintArea == 0, cvt_to_utf8(input_copy), 2, -1, -1, m_pMarkupTool,
                            markups, false)) {
                remove_file(output);
                ui_message_box(u"The page cannot be prepared for the print", u"Print Error", UI_MB_OK);
                return 1;
            }
            input = input_copy;
        }
    } else {
        // 12. A CGM with markups goes through a copy with them made permanent.
        if (markups > 0 && m_pMarkupTool && m_pMarkupHost) {
            input_copy = make_numbered_temp(temp, m_strFileName, u"cgm");
            std::u16string message;
            if (input_copy.empty() || CAppendMarkups().Append(*m_pMarkupHost, m_strFileName, input_copy,
                                                              *m_pMarkupTool, &message) != 0) {
                remove_file(output);
                ui_message_box(message.empty() ? u"The markups cannot be prepared for the print" : message,
                               u"Print Error", UI_MB_OK);
                return 1;
            }
            input = input_copy;
        }
        // A box's (x1, y1) is the picture's upper right corner in the usual
        // orientation and (x2, y2) its lower left; a print area holds right,
        // top, left, bottom in that order and runs from its (x1, y1), the lower
        // left, to its (x2, y2): the window then runs as the picture's extent
        // does, and the print stands upright.
        auto add = [&run](const QelvonBox& b) {
            run.areas.push_back(hrender_area{.x2 = b.x1, .y2 = b.y1, .x1 = b.x2, .y1 = b.y2});
        };
        if (m_nPrintArea == 1) {
            add({rect[0], rect[1], rect[2], rect[3]});
        } else if (m_nPrintArea == 2) {
            std::vector<QelvonBox> boxes = qelvon_selection_rects(this, 0);
            if (boxes.empty()) boxes = qelvon_selection_rects(this, 1);
            for (const QelvonBox& b : boxes) add(b);
        }
        if (run.areas.empty()) add(m_extent);
    }
    run.input = cvt_to_utf8(input);
    run.request = request;

    g_run_message.clear();
    bool handled = false;
    if (run_hook()) handled = run_hook()(run, &status);
    if (!handled) {
        if (run.tiff) {
            // Every panel of the image: a TIFF wider or longer than the roll
            // goes on in panels after the first (the run stops at its last).
            status = tiffprint_print(run.input.c_str(), nullptr, run.output.c_str(), run.work_dir.c_str(),
                                     &request, y_scale, x_scale, 1, std::numeric_limits<int>::max(),
                                     run.profile.empty() ? nullptr : run.profile.c_str());
        } else {
            status = hrender_print_files(
                run.input.c_str(), run.output.c_str(), run.work_dir.c_str(), run.font_path.c_str(), m_dScale,
                &request, landscape, y_scale, x_scale, run.areas.data(), static_cast<int>(run.areas.size()),
                nullptr, run.profile.empty() ? nullptr : run.profile.c_str(), keep_run_message);
        }
    }
    // 13. The stamp text goes with the request's next clearing.
    request.stamp_text.clear();

    if (status != 0) {
        // A failed run sends nothing: a partial stream would waste the roll.
        remove_file(output);
        std::u16string text = u"The print could not be made";
        // A failure the system gave its reason for (a full disk) is told in its words alone.
        const std::string why = rdo_status_is_the_systems(status) ? std::string(rdo_status_text(status))
                                : !g_run_message.empty()          ? g_run_message
                                : run.tiff && status == 1 ? std::string("the TIFF file cannot be printed")
                                                          : std::string(rdo_status_text(status));
        if (!why.empty()) text += u": " + cvt_to_utf16(why);
        log_report(1, "PrintContinuous: status %d: %s\n", status, why.c_str());
        ui_message_box(text, u"Print Error", UI_MB_OK);
        return 1;
    }

    if (m_bPrintPortIsFile) {
        // 15. The file port: the stream is saved where the user says.
        ui_save_request save;
        save.default_extension = u"out";
        std::u16string folder = m_strFileName;
        if (const std::size_t slash = folder.find_last_of(u"/\\"); slash != std::u16string::npos)
            folder = folder.substr(0, slash + 1);
        else
            folder.clear();
        save.file_name = folder + MakeTileFileName(m_strFileName, u"out", folder);
        save.filter = u"All Files (*.*)|*.*||";
        save.overwrite_prompt = true;
        const std::u16string chosen = ui_save_file(&save);
        if (!chosen.empty()) {
            const std::string from = run.output, to = cvt_to_utf8(chosen);
            std::error_code ec;
            const auto size = std::filesystem::file_size(from, ec);
            bool moved = false;
            if (!g_copy_only && !ec && size < (1ULL << 31)) {
                std::filesystem::rename(from, to, ec);
                moved = !ec;
                if (ec && ec != std::errc::cross_device_link) {
                    ui_message_box(cvt_to_utf16(ec.message()), u"", UI_MB_OK);
                    moved = true;  // nothing more to try
                }
            }
            if (!moved) {
                std::string reason;
                if (!qelvon_copy_file_blocks(from, to, &reason))
                    ui_message_box(cvt_to_utf16(reason), u"", UI_MB_OK);
            }
        }
        remove_file(output);
    } else {
        // 16. Otherwise the stream goes raw to the printer; a job that was
        // not sent is a print that failed (its message is shown).
        if (SendRawFileToPrinter(printer, output, m_strFileName, static_cast<std::uint16_t>(spool_copies)) !=
            0)
            return 1;
    }
    // 17. The input copy goes with `cleanup`.
    return 0;
}
