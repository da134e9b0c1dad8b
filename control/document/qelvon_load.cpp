// Document loading: a name (a local path, a file:// or a web address, with a
// fragment from a followed link) becomes the open document, a TIFF or a CGM
// told apart by its first bytes; the CGM's parameter file and descriptor are
// read through the scan; a view-context fragment runs the interpreter once to
// find its object. Also the close of a document and the put that opens one.
// The device record names a member "slots": read it before Qt's macros.
#include "devices/screen/win_device.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"
#include "control/view/qelvon_dc.h"
#include "control/document/qelvon_download.h"
#include "control/document/qelvon_load.h"
#include "control/object/qelvon_lock.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/document/qelvon_structures.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"
#include "interpreter/params/param_file.h"
#include "interpreter/scan/cgm_scan.h"
#include "platform/ui/ui_message.h"

namespace {

constexpr std::size_t kTraceBytes = 2048;
constexpr std::size_t kFragmentSource = 1023;
// The automation error of a name that does not open.
constexpr com_result kBadFileName = static_cast<com_result>(0x800A0034);

std::string u8(const std::u16string& text) {
    return cvt_to_utf8(text);
}

std::u16string lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

bool is_file(const std::u16string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(std::filesystem::path(u8(name)), ec);
}

void remove_file(const std::u16string& name) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(u8(name)), ec);
}

std::u16string download_failure(const std::u16string& name) {
    return u"[275]: Unable to download:\n\n" + name;
}

// The parameter records of a CheckCgmFile, freed on every way out.
struct ParamSet {
    PrintParamSet set{};
    ParamSet() {
        param_file_init_record(&set.base);
        set.pictures = nullptr;
        set.count = 0;
    }
    ~ParamSet() {
        param_file_release_pictures(&set);
        param_file_release_record(&set.base);
    }
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;
};

}  // namespace

int qelvon_extension_kind(const std::u16string& name) {
    const std::size_t dot = name.rfind(u'.');
    const std::u16string ext = lower(dot != std::u16string::npos ? name.substr(dot + 1)
                                     : name.size() > 3           ? name.substr(name.size() - 3)
                                                                 : name);
    return ext == u"tif" || ext == u"tiff" ? 1 : 0;
}

int qelvon_first_bytes_kind(const std::u16string& path) {
    std::FILE* f = std::fopen(u8(path).c_str(), "rb");
    if (!f) return -1;
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < 4) return -1;
    const bool intel = head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x2A && head[3] == 0x00;
    const bool motorola = head[0] == 0x4D && head[1] == 0x4D && head[2] == 0x00 && head[3] == 0x2A;
    return intel || motorola ? 1 : 0;
}

int CQelvonCtrl::LoadFile(const std::u16string& name_in, std::u16string* error) {
    {
        std::string line = "CQelvonCtrl LoadFile " + u8(name_in);
        if (line.size() > kTraceBytes - 2) line.resize(kTraceBytes - 2);
        qelvon_trace((line + "\n").c_str());
    }
    std::u16string name = name_in;
    const int kind_by_name = qelvon_extension_kind(name.empty() ? m_strFileName : name);
    std::u16string fragment;
    bool have_fragment = false;
    std::u16string downloaded;

    if (!name.empty()) {
        // Inside a web browser the name may be relative to the page, and the
        // browser may hand a fragment over.
        if (m_pBrowser) {
            if (name.compare(0, 11, u"about:blank") == 0) name.erase(0, 11);
            // A leading '/' is an absolute path of this system.
            const bool absolute =
                name.compare(0, 1, u"/") == 0 || name.compare(0, 2, u"\\\\") == 0 ||
                name.substr(0, 10).find(u"://") != std::u16string::npos ||
                (name.size() >= 3 && name[1] == u':' && (name[2] == u'\\' || name[2] == u'/'));
            if (!absolute && m_pContainerBrowser) {
                m_szPageUrl = m_pContainerBrowser->page_address().substr(0, 1023);
                const std::size_t slash = m_szPageUrl.rfind(u'/');
                if (slash != std::u16string::npos) name = m_szPageUrl.substr(0, slash + 1) + name;
            }
        }
        if (m_varFragment.type() == VT_BSTR && !m_varFragment.as_string().empty()) {
            const std::size_t hash = name.find(u'#');
            if (hash != std::u16string::npos) {
                fragment = name.substr(hash + 1);
                have_fragment = true;
                name.erase(hash);
            }
        }
        // A local file, a file:// address or a web address; anything else
        // fails at once, without the network.
        std::u16string local;
        if (is_file(name)) {
            m_strFileName = name;
        } else if (qelvon_file_address_path(name, &local)) {
            if (!is_file(local)) {
                if (error) *error = download_failure(name);
                return 1;
            }
            m_strFileName = local;
        } else if (qelvon_is_web_address(name)) {
            std::string path, reason;
            bool ok = false;
            {
                QelvonWaitCursor wait;
                const CQelvonApp& app = qelvon_app();
                QelvonDownloadRequest request;
                request.max_bytes = std::int64_t{app.DownloadMaxSize} * 1024;
                request.time_limit_ms = std::int64_t{app.DownloadTimeLimit} * 1000;
                // Escape in the control's window ends the transfer, as it ends a drawing run.
                request.cancelled = [this] { return qelvon_escape_probe(this) != 0; };
                ok = qelvon_download(u8(name), u8(GetTempDirectory()), request, &path, &reason);
            }
            if (!ok) {
                log_report(1, "download of %s failed: %s", u8(name).c_str(), reason.c_str());
                if (error) *error = download_failure(name);
                return 1;
            }
            downloaded = cvt_to_utf16(path);
            m_tempFiles.push_back(downloaded);
            m_strFileName = downloaded;
        } else {
            if (error) *error = download_failure(name);
            return 1;
        }
    }
    // A later failure lets go of the downloaded file as well.
    auto fail = [&](const std::u16string& text) {
        if (error) *error = text;
        if (!downloaded.empty()) {
            remove_file(downloaded);
            std::erase(m_tempFiles, downloaded);
        }
        return 1;
    };
    if (have_fragment) ParseFragment(fragment, &m_pictureSel, &m_objectSel);

    // The fragment of a followed link (or of the browser's property).
    std::u16string source = m_varFragment.type() == VT_BSTR && !m_varFragment.as_string().empty()
                                ? m_varFragment.as_string().substr(0, kFragmentSource)
                                : qelvon_app().g_strPendingLink;
    const std::size_t hash = source.find(u'#');
    const std::size_t last_dot = source.rfind(u'.');
    if (hash != std::u16string::npos && (last_dot == std::u16string::npos || hash > last_dot))
        ParseFragment(source.substr(hash + 1), &m_pictureSel, &m_objectSel);
    qelvon_app().g_strPendingLink.clear();
    if (m_pStructureSite)
        m_pStructureSite->set_object_selector(m_objectSel.kind, m_objectSel.id, m_objectSel.behaviour);

    if (m_strFileName.empty()) return fail(u"");

    // Four bytes decide; fewer (or a file that does not open) leave it to
    // the extension.
    const int by_bytes = qelvon_first_bytes_kind(m_strFileName);
    m_bTiff = by_bytes >= 0 ? by_bytes : kind_by_name;

    if (m_bTiff) {
        delete std::exchange(m_pTiffView, nullptr);
        CQelvonApp& app = qelvon_app();
        TiffViewSettings settings;
        settings.TiffViewMode = app.TiffViewMode;
        settings.TiffQuantize = app.TiffQuantize;
        settings.TiffScrollingOpt = app.TiffScrollingOpt;
        settings.TiffEnhMono = app.TiffEnhMono;
        settings.ColorConv = app.ColorConv;
        auto view =
            std::make_unique<CTiffView>(m_dpi[0], &m_dScale, app.TiffViewMode != 0, settings,
                                        [](const std::string& text) { ui_message_box(cvt_to_utf16(text)); });
        int opened = 0;
        {
            QelvonWaitCursor wait;
            opened = view->Open(m_fRotation, u8(m_strFileName));
        }
        if (!opened) return fail(u"Unable to open Tiff file");
        m_pTiffView = view.release();
        m_extent = {static_cast<double>(m_pTiffView->PageInfo().width),
                    static_cast<double>(m_pTiffView->PageInfo().height), 0, 0};
        return 0;
    }

    double extent[4] = {};
    std::int32_t metric = 0;
    double scale = m_dScale;
    if (CheckCgmFile(extent, &metric, &scale, error) != 0) return fail(error ? *error : u"");
    m_extent = {extent[0], extent[1], extent[2], extent[3]};
    m_dScale = scale;
    for (float& v : m_objectRect) v = 0;
    if (m_objectSel.kind != QELVON_OBJSEL_NONE && (m_objectSel.behaviour & QELVON_BEHAVIOUR_VIEW_CONTEXT))
        FindViewContext();
    return 0;
}

int CQelvonCtrl::CheckCgmFile(double extent[4], std::int32_t* metric, double* mm_per_vdc,
                              std::u16string* error) {
    const std::string path = u8(m_strFileName);
    ParamSet params;
    std::string param_path;
    bool window = false;
    double left = 0, right = 0, bottom = 0, top = 0;
    int relative = 0;
    double viewport_mm = 0;  // the viewport's width in millimetres; 0 unknown
    int picture = 1;
    if (param_file_cgm_path(path.c_str(), &param_path) == 0) {
        if (param_file_read(param_path.c_str(), &params.set) != PARAM_OK)
            ui_message_box(u"[217]: Error reading CGMp file - continuing", u"Info", UI_MB_OK);
        if (params.set.count > 0 && params.set.pictures && params.set.pictures[0]) {
            const PrintParamRecord& r = *params.set.pictures[0];
            left = r.window_x1, right = r.window_x2, bottom = r.window_y1, top = r.window_y2;
            relative = r.window_unit == PARAM_WINDOW_FRACTION;
            window = left != 0 || right != 0 || bottom != 0 || top != 0;
            const double width = r.viewport_x2 - r.viewport_x1;
            if (r.viewport_unit == PARAM_UNIT_INCHES)
                viewport_mm = width * 25.4;
            else if (r.viewport_unit == PARAM_UNIT_MILLIMETRES)
                viewport_mm = width;
            if (r.picture_number > 0) picture = r.picture_number;
        }
    }

    double scanned[4] = {};
    int found = 0, scaling = 0, encoding = 0, font_count = 0;
    double scan_scale = 1.0;
    char16_t* description = nullptr;
    char16_t* fonts[CGM_SCAN_MAX_FONTS] = {};
    const int r = cgm_scan_file(path.c_str(), picture, scanned, &found, &scaling, &scan_scale, &description,
                                fonts, &font_count, &encoding);
    m_pszDescription = description ? std::u16string(description) : std::u16string();
    std::free(description);
    m_apszFontNames.clear();
    for (int i = 0; i < font_count && i < CGM_SCAN_MAX_FONTS; ++i) {
        m_apszFontNames.push_back(fonts[i] ? std::u16string(fonts[i]) : std::u16string());
        std::free(fonts[i]);
    }
    if (r != 0) {
        m_pszDescription.clear();
        m_apszFontNames.clear();
        char text[64];
        std::snprintf(text, sizeof text, "[218]: Invalid CGM file, error=%d", r);
        if (error) *error = cvt_to_utf16(text) + u"\n" + m_strFileName;
        return 1;
    }
    // The scan's extent is the VDC EXTENT's first (left, bottom) and second
    // (right, top) corner.
    const double x0 = scanned[0], y0 = scanned[1], x1 = scanned[2], y1 = scanned[3];
    *metric = scaling;
    *mm_per_vdc = scan_scale;
    if (window) {
        if (relative) {
            const double l = x0 + left * (x1 - x0), rr = x0 + right * (x1 - x0);
            const double b = y0 + bottom * (y1 - y0), t = y0 + top * (y1 - y0);
            left = l, right = rr, bottom = b, top = t;
        }
        *metric = 1;
        // A window or viewport of no width keeps the scan's scale.
        if (right - left != 0 && viewport_mm != 0 && std::isfinite(viewport_mm / (right - left)))
            *mm_per_vdc = std::fabs(viewport_mm / (right - left));
        extent[0] = right, extent[1] = top, extent[2] = left, extent[3] = bottom;
    } else {
        extent[0] = x1, extent[1] = y1, extent[2] = x0, extent[3] = y0;
    }
    return 0;
}

void CQelvonCtrl::CloseDocument() {
    DeleteMarkupTool();
    m_pszDescription.clear();
    m_apszFontNames.clear();
    delete std::exchange(m_pTiffView, nullptr);
    for (const std::u16string& file : m_tempFiles) remove_file(file);
    m_tempFiles.clear();
    m_strCroppedFile.clear();
    m_strModifiedFrom.clear();
    m_nPictures = 0;
    m_bTiff = 0;
}

void CQelvonCtrl::ShowTiffPage() {
    if (!m_pTiffView) return;
    // A number beyond the last page shows page 1 (the paint takes the number
    // back to 1), in page 1's own extent.
    const std::int32_t pages = m_pTiffView->PageCount();
    const std::int32_t page = pages > 0 && m_nPicture > pages ? 1 : m_nPicture;
    if (page < 1 || page > pages || page == m_pTiffView->CurrentPage()) return;
    TiffPageInfo info;
    if (!m_pTiffView->ReadDirectory(nullptr, page, &info)) return;
    m_extent = {static_cast<double>(info.width), static_cast<double>(info.height), 0, 0};
    // The page fitted to the window (whole until the window has a size).
    m_bViewPercent = 1;
    FitOpenedView();
}

com_result CQelvonCtrl::OpenDocument(const std::u16string& name, com_error_info* error) {
    // The document a run draws is replaced once the run has returned; a
    // failure then goes to the log.
    if (DeferWhileRunning([this, name] {
            com_error_info later;
            if (com_failed(OpenDocument(name, &later)))
                log_report(1, "%s: %s", u8(name).c_str(), u8(later.description).c_str());
        }))
        return COM_S_OK;
    if (!m_strFileName.empty()) CloseDocument();
    m_strFileName = name;
    m_bBusy = 1;
    // A view-context fragment's find run sets the view in VDC.
    m_bViewPercent = 1;
    std::u16string failure;
    if (LoadFile(name, &failure) != 0) {
        // The previous document is closed: its picture goes from the window.
        m_bmpScreen.reset();
        m_keptInWindow = false;
        m_windowHoldsPicture = false;
        if (m_dcWindow) {
            int w = 0, h = 0, stride = 0;
            if (gdi_dc_pixels(m_dcWindow.get(), &w, &h, &stride))
                gdi_bit_blt(m_dcWindow.get(), 0, 0, w, h, nullptr, 0, 0, GDI_WHITENESS);
        }
        if (m_window) m_window->update();
        error->status = kBadFileName;
        error->source = u"Qelvon";
        error->description = failure;
        return kBadFileName;
    }
    if (qelvon_app().automatic_markup_files) RestoreMarkupsBeside();
    FitOpenedView();
    m_bBusy = 0;
    ForgetViewPictures();
    m_bDirty = 1;
    if (m_window) m_window->update();
    m_bModified = true;
    return COM_S_OK;
}

void CQelvonCtrl::FindViewContext() {
    if (!m_pAppStructures) return;
    m_pAppStructures->Reset(m_pStructureSite);
    if (m_pMarkupHost) m_pMarkupHost->ForgetHotspots();
    // The control's own client size (at least one pixel each way), whatever
    // window the host has. The screen device needs a context even for a run that draws nothing:
    // one that records nothing and has no pixels.
    const int size[2] = {std::max(1, m_window ? m_window->width() : m_sizeWindow.cx),
                         std::max(1, m_window ? m_window->height() : m_sizeWindow.cy)};
    const gdi_surface_desc desc{size[0], size[1], 96, 96, 0, 0};
    QelvonDcPtr nothing(gdi_create_recording_dc(&desc));
    win_host host{};
    host.target = nothing.get();
    RenderParams params{};
    params.fit_mode = m_nMapping;
    params.h_align = m_nHAlign;
    params.v_align = m_nVAlign;
    // As in a drawing run: the run's own copy of the name comes back only
    // when no name was asked for.
    std::u16string wanted;
    params.picture_number = qelvon_selected_picture(m_pictureSel, 1, &wanted);
    if (!wanted.empty()) params.picture_name = wanted.c_str();
    params.rotation = m_fRotation;
    params.window_right = static_cast<float>(m_view.x1);
    params.window_top = static_cast<float>(m_view.y1);
    params.window_left = static_cast<float>(m_view.x2);
    params.window_bottom = static_cast<float>(m_view.y2);
    params.relative = m_bViewPercent;
    params.host = &host;
    params.background = 1;
    qelvon_take_colour_settings(&params);
    params.zoom = 1.0;
    params.no_draw = 1;
    double run_extent[4] = {};
    params.extent_out = run_extent;
    const int dpi[2] = {96, 96};
    int result = 0;
    {
        QelvonWaitCursor wait;
        result = qelvon_render_find_run(this, size, dpi, &params);
    }
    if (result == RENDER_BUSY)
        log_report(1, "the interpreter is busy: the view-context object of \"%s\" is not looked for",
                   u8(m_strFileName).c_str());
    if (wanted.empty()) std::free(const_cast<char16_t*>(params.picture_name));
    const float* box = m_pAppStructures->m_foundBox;  // left, bottom, right, top
    if (!m_pAppStructures->m_bFound || box[2] == box[0] || box[3] == box[1]) return;
    for (int i = 0; i < 4; ++i) m_objectRect[i] = box[i];
    // The store gives the box in the picture's direction.
    m_view = {box[2], box[3], box[0], box[1]};
    m_extent = m_view;
    m_bViewPercent = 0;
}
