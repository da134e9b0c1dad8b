// The sheets of a print through a printer context: panels of the print
// rectangle and stacked print sections, for CGM documents (a drawing run
// per panel or band, under the interpreter lock) and TIFF documents (the
// page view), the markups over each, and the print stamp under them.
// The device header first: Qt's keywords would clash with its names.
#include "devices/screen/win_device.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"
#include "control/document/qelvon_structures.h"
#include "control/render/render_run.h"
#include "control/tiffview/tiff_view.h"
#include "platform/fonts/fnt_font.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_print_dc.h"
#include "platform/ui/ui_message.h"
#include "printing/stamp/print_stamp.h"

namespace {

// Rounded half away from zero.
long round_half(double v) {
    return static_cast<long>(std::lround(v));
}

// The largest stamp file read.
constexpr std::size_t kStampFileMax = 64 * 1024;

// Reads a whole file of at most kStampFileMax bytes; false when it cannot be
// opened or is no regular file.
bool read_small_file(const std::string& path, std::string* text) {
    std::FILE* f = print_stamp_open(path);
    if (!f) return false;
    text->clear();
    char block[4096];
    std::size_t n = 0;
    while (text->size() < kStampFileMax && (n = std::fread(block, 1, sizeof block, f)) > 0)
        text->append(block, std::min(n, kStampFileMax - text->size()));
    std::fclose(f);
    // The text ends at a zero byte.
    if (const std::size_t z = text->find('\0'); z != std::string::npos) text->resize(z);
    return true;
}

// The common part of a CGM sheet's run parameters.
RenderParams print_params(const CQelvonCtrl& ctrl, win_host* host) {
    RenderParams params{};
    params.fit_mode = RENDER_FIT_WINDOW;
    params.h_align = 0;
    params.v_align = 0;
    params.picture_number = ctrl.m_nPicture;
    params.rotation = 0;
    params.relative = ctrl.m_bViewPercent;
    params.host = host;
    params.background = 1;
    qelvon_take_colour_settings(&params);
    params.zoom = 1.0;
    return params;
}

void set_window(RenderParams* params, const QelvonBox& view) {
    params->window_right = static_cast<float>(view.x1);
    params->window_top = static_cast<float>(view.y1);
    params->window_left = static_cast<float>(view.x2);
    params->window_bottom = static_cast<float>(view.y2);
}

void select_clip(gdi_dc* dc, int left, int top, int right, int bottom) {
    if (const gdi_obj rgn = gdi_create_rect_rgn(left, top, right, bottom)) {
        gdi_select_clip_rgn(dc, rgn);
        gdi_delete_object(rgn);
    }
}

}  // namespace

// ---- The stamp ----

namespace {

// The stamp file that applies: the copy the print dialog edits (the
// per-user settings folder) first, then the one beside the control; false
// when neither can be read.
bool read_stamp_file(const CQelvonApp& app, std::string* text) {
    const bool continuous = app.PrintRIPOption != 0;
    std::string path;
    if (print_stamp_path(continuous, &path) == PRINT_STAMP_OK && read_small_file(path, text)) return true;
    return read_small_file(
        cvt_to_utf8(app.GetModuleDirectory()) + "/" + (continuous ? kRipStampFile : kPrintStampFile), text);
}

// The lines of an expanded stamp: the text cut at its line feeds; the empty
// part after a last line feed is no line.
std::vector<std::u16string> stamp_lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(u'\n', start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The stamp's font for a printer context: "Arial" of 10 points.
gdi_obj stamp_font(gdi_dc* dc) {
    const int ly = gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY);
    FntLogFont lf{};
    lf.height = -static_cast<std::int32_t>(std::lround(10.0 * ly / 72.0));
    const std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), lf.face_name);
    return gdi_create_font(&lf);
}

// The distance of two baselines of the stamp, its font selected: the cell
// and the font's leading; 12 points when the font tells nothing.
long stamp_line_pitch(gdi_dc* dc) {
    FntMetrics m{};
    if (gdi_get_text_metrics(dc, &m) && m.height > 0) return m.height + std::max(0, m.external_leading);
    return std::lround(12.0 * gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY) / 72.0);
}

// The rows under the printed area down to the first line's baseline.
long stamp_first_baseline(gdi_dc* dc) {
    return static_cast<long>(gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY) * 0.2);
}

// The share of the sheet's printable height the stamp may take at most.
constexpr double kStampShareMax = 0.5;

int text_width(gdi_dc* dc, const std::u16string& text, std::size_t count) {
    gdi_size size{};
    if (count == 0 || !gdi_get_text_extent(dc, text.data(), static_cast<int>(count), nullptr, &size))
        return 0;
    return size.cx;
}

// The stamp's lines as the sheet prints them, its font selected: each line
// of the text wrapped at the printable width (after the last blank that
// fits, else after the last character that fits), and no more lines than
// the stamp's share of the sheet holds; when lines are left out, the last
// line kept says how many.
std::vector<std::u16string> stamp_sheet_lines(gdi_dc* dc, const std::u16string& text) {
    const int width = std::max(1, gdi_get_device_caps(dc, GDI_CAP_HORZRES));
    const long rows = gdi_get_device_caps(dc, GDI_CAP_VERTRES);
    const long pitch = std::max(1L, stamp_line_pitch(dc));
    const long room = static_cast<long>(rows * kStampShareMax) - stamp_first_baseline(dc);
    const std::size_t most = room < 0 ? 0 : static_cast<std::size_t>(room / pitch + 1);
    const std::vector<std::u16string> given = stamp_lines(text);
    std::vector<std::u16string> lines;
    std::vector<std::size_t> origin;  // the line of the text each printed line comes from
    for (std::size_t i = 0; i < given.size() && lines.size() <= most; ++i) {
        std::u16string rest = given[i];
        do {
            std::size_t fit = rest.size();
            if (text_width(dc, rest, rest.size()) > width) {
                // The longest start that fits: a character is at least a pixel wide.
                std::size_t lo = 1, hi = std::min(rest.size(), static_cast<std::size_t>(width));
                while (lo < hi) {
                    const std::size_t mid = (lo + hi + 1) / 2;
                    if (text_width(dc, rest, mid) <= width)
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                fit = lo;
                const std::size_t blank = rest.find_last_of(u' ', fit - 1);
                if (blank != std::u16string::npos && blank > 0) fit = blank + 1;
            }
            lines.push_back(rest.substr(0, fit));
            origin.push_back(i);
            rest.erase(0, fit);
        } while (!rest.empty() && lines.size() <= most);
    }
    if (lines.size() > most) {
        // The last line kept names the lines of the text it and the rest would print.
        lines.resize(most);
        if (!lines.empty()) {
            const std::size_t left_out = given.size() - origin[most - 1];
            lines.back() =
                u"(" + cvt_to_utf16(std::to_string(left_out)) + u" more lines of the stamp not printed)";
        }
    }
    return lines;
}

}  // namespace

std::u16string CQelvonCtrl::ExpandPrintStamp(long* alignment, long page) {
    const CQelvonApp& app = qelvon_app();
    if (alignment) *alignment = 0;
    std::string text;
    if (!read_stamp_file(app, &text)) {
        // Told once a print, naming the file this print reads.
        if (!m_bStampMissingTold)
            ui_message_box(u"[321]: Unable to find " +
                               cvt_to_utf16(app.PrintRIPOption != 0 ? kRipStampFile : kPrintStampFile),
                           u"Info");
        m_bStampMissingTold = true;
        return {};
    }
    print_stamp_context context;
    print_stamp_now(&context);
    context.file = m_strFileName;
    context.page = static_cast<int>(page);
    int align = 0;
    std::u16string expanded = PrintStampExpand(text, context, &align);
    if (alignment) *alignment = align;
    return expanded;
}

long CQelvonCtrl::PrintStampHeight(gdi_dc* dc) {
    std::string text;
    if (!dc || !read_stamp_file(qelvon_app(), &text)) return 0;
    print_stamp_context context;
    context.file = m_strFileName;
    context.page = 1;
    int align = 0;
    const std::u16string expanded = PrintStampExpand(text, context, &align);
    const gdi_obj font = stamp_font(dc);
    const gdi_obj old_font = font ? gdi_select_object(dc, font) : 0;
    const std::size_t count = stamp_sheet_lines(dc, expanded).size();
    const long pitch = stamp_line_pitch(dc);
    if (font) {
        gdi_select_object(dc, old_font);
        gdi_delete_object(font);
    }
    if (count == 0) return 0;
    return stamp_first_baseline(dc) + static_cast<long>(count - 1) * pitch;
}

void CQelvonCtrl::DrawPrintStamp(gdi_dc* dc, long bottom, long page) {
    long alignment = 0;
    const std::u16string text = ExpandPrintStamp(&alignment, page);
    if (text.empty()) return;
    gdi_select_clip_rgn(dc, 0);
    const int page_width = gdi_get_device_caps(dc, GDI_CAP_HORZRES);
    const unsigned old_align = gdi_set_text_align(dc, GDI_TA_BOTTOM);
    const gdi_color old_colour = gdi_set_text_color(dc, 0);
    const gdi_obj font = stamp_font(dc);
    const gdi_obj old_font = font ? gdi_select_object(dc, font) : 0;
    // Each line on a baseline of its own, the first 0.2 inch under `bottom`
    // and each further one a line lower. The first line is at the left; the
    // others take the file's alignment.
    const long pitch = stamp_line_pitch(dc);
    long y = bottom + stamp_first_baseline(dc);
    int x = 0;
    for (const std::u16string& line : stamp_sheet_lines(dc, text)) {
        if (!line.empty())
            gdi_ext_text_out(dc, x, static_cast<int>(y), 0, nullptr, line.data(),
                             static_cast<int>(line.size()), nullptr);
        y += pitch;
        if (alignment == 1) {
            x = page_width / 2;
            gdi_set_text_align(dc, GDI_TA_CENTER | GDI_TA_BOTTOM);
        } else if (alignment == 2) {
            x = page_width;
            gdi_set_text_align(dc, GDI_TA_RIGHT | GDI_TA_BOTTOM);
        } else {
            x = 0;
            gdi_set_text_align(dc, GDI_TA_LEFT | GDI_TA_BOTTOM);
        }
    }
    if (font) {
        gdi_select_object(dc, old_font);
        gdi_delete_object(font);
    }
    gdi_set_text_align(dc, old_align);
    gdi_set_text_color(dc, old_colour);
}

// ---- Panels ----

void CQelvonCtrl::PrintCgmPanels(gdi_dc* dc, long pagesAcross, long pagesDown, double panelWidth,
                                 double panelHeight, long pageWidth, long pageHeight,
                                 const double printRect[4]) {
    const CQelvonApp& app = qelvon_app();
    win_host host{};
    host.target = dc;
    host.reference = dc;
    host.flags = app.screen_flags;
    host.text_mode = app.screen_text_mode;
    host.interactive = 0;
    host.printer_name = m_devMode.device.c_str();
    host.printer_driver = m_devMode.driver.c_str();
    const int level = gdi_save_dc(dc);
    double dx = panelWidth, dy = panelHeight;
    if (m_extent.y2 > m_extent.y1) dy = -dy;
    if (m_extent.x2 > m_extent.x1) dx = -dx;
    m_view.y1 = printRect[1];
    m_view.y2 = std::max(printRect[3], printRect[1] - dy);
    if (dy < 0) m_view.y2 = std::min(printRect[3], printRect[1] - dy);
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, static_cast<int>(pageWidth), static_cast<int>(pageHeight), nullptr);
    gdi_set_viewport_ext(dc, static_cast<int>(pageWidth), static_cast<int>(pageHeight), nullptr);
    gdi_set_window_org(dc, 0, 0, nullptr);
    const int dpi[2] = {gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSX),
                        gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY)};
    for (long row = 0; row < pagesDown && !m_bPrintFailed; ++row) {
        m_view.x2 = printRect[2];
        m_view.x1 =
            dx > 0 ? std::min(printRect[0], printRect[2] + dx) : std::max(printRect[0], printRect[2] + dx);
        const long w = round_half((m_view.x1 - m_view.x2) / dx * static_cast<double>(pageWidth));
        const long h = round_half((m_view.y1 - m_view.y2) / dy * static_cast<double>(pageHeight));
        gdi_point corners[4] = {{0, 0},
                                {static_cast<std::int32_t>(w), 0},
                                {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)},
                                {0, static_cast<std::int32_t>(h)}};
        const int lengths[1] = {4};
        win_host_clip clip{1, corners, lengths, 1};
        host.host_clip = &clip;
        for (long column = 0; column < pagesAcross && !m_bPrintFailed; ++column) {
            if (gdi_start_page(dc) <= 0) {
                m_bPrintFailed = 1;
                break;
            }
            if (w > 0 && h > 0) {
                RenderParams params = print_params(*this, &host);
                set_window(&params, m_view);
                const int size[2] = {static_cast<int>(w), static_cast<int>(h)};
                qelvon_render_run(this, false, size, dpi, &params);
                std::free(const_cast<char16_t*>(params.picture_name));
            }
            select_clip(dc, 0, 0, static_cast<int>(w), static_cast<int>(h));
            m_sizePage = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            DrawMarkups(dc, 0, 0, false);
            if (app.PrintStamp) DrawPrintStamp(dc, h, 1);
            if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
            m_view.x1 += dx;
            m_view.x2 += dx;
        }
        host.host_clip = nullptr;
        m_view.y1 -= dy;
        m_view.y2 -= dy;
    }
    if (level > 0) gdi_restore_dc(dc, level);
}

void CQelvonCtrl::PrintTiffPanels(gdi_dc* dc, long pagesAcross, long pagesDown, double panelWidth,
                                  double panelHeight, long pageWidth, long pageHeight,
                                  const double printRect[4]) {
    const CQelvonApp& app = qelvon_app();
    const double dx = panelWidth, dy = panelHeight;
    m_view.y1 = static_cast<float>(printRect[1]);
    m_view.y2 = std::max(printRect[3], printRect[1] - dy);
    const std::string path = cvt_to_utf8(m_strFileName);
    for (long row = 0; row < pagesDown && !m_bPrintFailed; ++row) {
        m_view.x2 = printRect[2];
        m_view.x1 = std::min(printRect[0], printRect[2] + dx);
        const double vw = m_view.x1 - m_view.x2, vh = m_view.y1 - m_view.y2;
        const long w =
            vw < panelWidth ? round_half(vw / panelWidth * static_cast<double>(pageWidth)) : pageWidth;
        const long h =
            vh < panelHeight ? round_half(vh / panelHeight * static_cast<double>(pageHeight)) : pageHeight;
        for (long column = 0; column < pagesAcross && !m_bPrintFailed; ++column) {
            if (gdi_start_page(dc) <= 0) {
                m_bPrintFailed = 1;
                break;
            }
            const gdi_rect target{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            if (m_pTiffView && w > 0 && h > 0) {
                const double view[4] = {m_view.x1, m_view.y1, m_view.x2, m_view.y2};
                m_pTiffView->Draw(path, dc, 0.0f, view, target, target, m_nPicture, false);
            }
            select_clip(dc, 0, 0, static_cast<int>(w), static_cast<int>(h));
            m_sizePage = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            DrawMarkups(dc, 0, 0, false);
            if (app.PrintStamp) DrawPrintStamp(dc, h, m_nPicture);
            if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
            m_view.x1 += dx;
            m_view.x2 += dx;
        }
        m_view.y1 -= dy;
        m_view.y2 -= dy;
    }
}

// ---- Sections ----

void CQelvonCtrl::PrintCgmSections(gdi_dc* dc, const std::vector<std::array<float, 4>>& sections,
                                   long pagesAcross, long /*pagesDown*/, double panelWidth,
                                   double panelHeight, long pageWidth, long pageHeight) {
    const CQelvonApp& app = qelvon_app();
    win_host host{};
    host.target = dc;
    host.reference = dc;
    host.flags = app.screen_flags;
    host.text_mode = app.screen_text_mode;
    host.interactive = 0;
    host.printer_name = m_devMode.device.c_str();
    host.printer_driver = m_devMode.driver.c_str();
    const int dpi[2] = {gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSX),
                        gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY)};
    std::vector<double> printed(sections.size(), 0.0);
    const bool up = m_extent.y1 > m_extent.y2;
    for (long i = 0; i < pagesAcross && !m_bPrintFailed; ++i) {
        double used = 0;
        long y = 0;
        long last_h = 0;
        std::fill(printed.begin(), printed.end(), 0.0);
        if (gdi_start_page(dc) <= 0) {
            m_bPrintFailed = 1;
            break;
        }
        bool open = true;
        for (std::size_t s = 0; s < sections.size() && !m_bPrintFailed;) {
            const float left = sections[s][0], bottom = sections[s][1], top = sections[s][3];
            if (y >= pageHeight) {
                ++s;
                continue;
            }
            if (!open) {
                if (gdi_start_page(dc) <= 0) {
                    m_bPrintFailed = 1;
                    break;
                }
                open = true;
            }
            m_view.x2 = left + static_cast<double>(i) * panelWidth;
            m_view.x1 = m_view.x2 + panelWidth;
            if (up) {
                m_view.y1 = top - printed[s];
                m_view.y2 = bottom;
            } else {
                m_view.y1 = bottom + printed[s];
                m_view.y2 = top;
            }
            const double room = panelHeight - used;
            if (std::fabs(m_view.y1 - m_view.y2) > room) m_view.y2 = up ? m_view.y1 - room : m_view.y1 + room;
            const double band = std::fabs(m_view.y1 - m_view.y2);
            used += band;
            printed[s] += band;
            const double bw = std::fabs(m_view.x1 - m_view.x2);
            const long w =
                bw < panelWidth ? round_half(bw / panelWidth * static_cast<double>(pageWidth)) : pageWidth;
            const long h = band < panelHeight
                               ? round_half(band / panelHeight * static_cast<double>(pageHeight))
                               : pageHeight;
            m_sizePage = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            gdi_set_viewport_org(dc, 0, static_cast<int>(y), nullptr);
            m_runWindow = m_view;
            if (w > 0 && h > 0) {
                RenderParams params = print_params(*this, &host);
                set_window(&params, m_view);
                const int size[2] = {static_cast<int>(w), static_cast<int>(h)};
                qelvon_render_run(this, false, size, dpi, &params);
                std::free(const_cast<char16_t*>(params.picture_name));
            }
            select_clip(dc, 0, static_cast<int>(y), static_cast<int>(w), static_cast<int>(y + h));
            gdi_set_viewport_org(dc, 0, static_cast<int>(y), nullptr);
            DrawMarkups(dc, 0, static_cast<int>(y), false);
            y += h;
            last_h = h;
            // The sheet is full when the height used reaches the panel's, or
            // when its rows are all taken: a band that ends a hair under the
            // panel's height (the sections' floats) can fill the rows while
            // the height used, truncated, stays under the panel's, and
            // the sections after it would then find no row left.
            if (static_cast<long>(used) >= static_cast<long>(panelHeight) || y >= pageHeight) {
                if (app.PrintStamp) DrawPrintStamp(dc, h, 1);
                gdi_set_viewport_org(dc, 0, 0, nullptr);
                if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
                used = 0;
                y = 0;
                open = false;
            }
            if (std::fabs(top - bottom) <= static_cast<float>(printed[s])) ++s;
        }
        if (open && used > 0 && !m_bPrintFailed) {
            if (app.PrintStamp) DrawPrintStamp(dc, last_h, 1);
            gdi_set_viewport_org(dc, 0, 0, nullptr);
            if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
        } else if (open && !m_bPrintFailed) {
            // A sheet begun after a full one but given no band: ended empty.
            gdi_set_viewport_org(dc, 0, 0, nullptr);
            if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
        }
        gdi_set_viewport_org(dc, 0, 0, nullptr);
    }
}

void CQelvonCtrl::PrintTiffSections(gdi_dc* dc, const std::vector<std::array<float, 4>>& sections,
                                    long pagesAcross, long /*pagesDown*/, double panelWidth,
                                    double panelHeight, long pageWidth, long pageHeight) {
    const CQelvonApp& app = qelvon_app();
    const std::string path = cvt_to_utf8(m_strFileName);
    std::vector<double> printed(sections.size(), 0.0);
    for (long i = 0; i < pagesAcross && !m_bPrintFailed; ++i) {
        double used = 0;
        long y = 0, band_bottom = 0;
        std::fill(printed.begin(), printed.end(), 0.0);
        if (gdi_start_page(dc) <= 0) {
            m_bPrintFailed = 1;
            break;
        }
        bool open = true;
        for (std::size_t s = 0; s < sections.size() && !m_bPrintFailed;) {
            const float left = sections[s][0], bottom = sections[s][1], top = sections[s][3];
            if (!open) {
                if (gdi_start_page(dc) <= 0) {
                    m_bPrintFailed = 1;
                    break;
                }
                open = true;
            }
            m_view.x2 = left + static_cast<double>(i) * panelWidth;
            m_view.x1 = m_view.x2 + panelWidth;
            m_view.y1 = top - printed[s];
            m_view.y2 = bottom;
            const double room = panelHeight - used;
            if (std::fabs(m_view.y1 - m_view.y2) > room) m_view.y2 = m_view.y1 - room;
            const double band = std::fabs(m_view.y1 - m_view.y2);
            used += band;
            printed[s] += band;
            band_bottom = y + static_cast<long>(band / panelHeight * static_cast<double>(pageHeight));
            const gdi_rect target{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(pageWidth),
                                  static_cast<std::int32_t>(band_bottom)};
            select_clip(dc, target.left, target.top, target.right, target.bottom);
            if (m_pTiffView && band_bottom > y) {
                const double view[4] = {m_view.x1, m_view.y1, m_view.x2, m_view.y2};
                m_pTiffView->Draw(path, dc, 0.0f, view, target, target, m_nPicture, false);
            }
            m_sizePage = {static_cast<std::int32_t>(pageWidth), static_cast<std::int32_t>(band_bottom - y)};
            DrawMarkups(dc, 0, static_cast<int>(y), false);
            y = band_bottom;
            if (static_cast<long>(used) >= static_cast<long>(panelHeight)) {
                if (app.PrintStamp) DrawPrintStamp(dc, band_bottom, m_nPicture);
                if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
                used = 0;
                y = 0;
                open = false;
            }
            if (std::fabs(top - bottom) <= static_cast<float>(printed[s])) ++s;
        }
        if (open && !m_bPrintFailed) {
            if (used > 0 && app.PrintStamp) DrawPrintStamp(dc, band_bottom, m_nPicture);
            if (gdi_end_page(dc) <= 0) m_bPrintFailed = 1;
        }
    }
}
