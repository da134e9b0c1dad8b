// Metafile copies of the picture: the enhanced metafile of the current view
// (or of the copy area) that the clip metafile, the clipboard picture and
// the EMF file command hand on, and the converter profile of a description.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/save/append/append_markups.h"
#include "control/save/copies/raster_plan.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/ui/qelvon_save_dialog.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"
#include "markups/editor/markup_tool.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"

namespace {

// The largest side of a metafile copy in pixels of the reference device.
constexpr double kMaxSide = 16384;

QelvonBox absolute(const QelvonBox& view, int percent, const QelvonBox& extent) {
    if (!percent) return view;
    const double w = extent.x1 - extent.x2, h = extent.y1 - extent.y2;
    return {extent.x2 + w * view.x1, extent.y2 + h * view.y1, extent.x2 + w * view.x2,
            extent.y2 + h * view.y2};
}

}  // namespace

std::vector<QelvonBox> qelvon_selection_rects(CQelvonCtrl* control, int kind) {
    // The markup editor's copy areas (kind 0) and print sections (kind 1),
    // each in the direction of the picture's extent.
    std::vector<QelvonBox> out;
    if (!control->m_pMarkupTool || !control->m_pMarkupHost) return out;
    const QelvonBox& e = control->m_extent;
    for (const CMarkupSelRectObj* r : control->m_pMarkupTool->GetSelRects(*control->m_pMarkupHost, kind)) {
        const double lx = std::min(r->x0, r->x1), hx = std::max(r->x0, r->x1);
        const double ly = std::min(r->y0, r->y1), hy = std::max(r->y0, r->y1);
        QelvonBox b;
        b.x1 = e.x1 >= e.x2 ? hx : lx;
        b.x2 = e.x1 >= e.x2 ? lx : hx;
        b.y1 = e.y1 >= e.y2 ? hy : ly;
        b.y2 = e.y1 >= e.y2 ? ly : hy;
        out.push_back(b);
    }
    return out;
}

int CQelvonCtrl::CheckWebCgmProfile(const std::u16string& description) {
    std::string text = cvt_to_utf8(description);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const std::size_t at = text.find("profileid:");
    if (at == std::string::npos) return 4;
    const std::string value = text.substr(at + 10);
    static const struct {
        const char* word;
        int profile;
    } words[] = {{"ata g", 3}, {"ata i", 5}, {"cals", 6}, {"pip", 1}, {"sae", 7}, {"webcgm", 4}};
    for (const auto& w : words)
        if (value.compare(0, std::strlen(w.word), w.word) == 0) return w.profile;
    return 4;
}

bool CQelvonCtrl::RenderToEmf(const std::string& path, bool include_markups) {
    if (m_strFileName.empty()) return false;
    // The sections: the first copy area, else the print sections one below
    // the other, else the view.
    const std::vector<QelvonBox> areas = qelvon_selection_rects(this, 0);
    const std::vector<QelvonBox> sections =
        areas.empty() ? qelvon_selection_rects(this, 1) : std::vector<QelvonBox>{};
    const QelvonBox view = areas.empty() ? absolute(m_view, m_bViewPercent, m_extent) : areas.front();
    const bool turned = m_fRotation == 90 || m_fRotation == 270;
    // The pixel size of a part of the picture: a TIFF page's own pixels
    // (at most the page), a CGM's true size on the reference screen of 96 dpi.
    auto pixels = [&](const QelvonBox& b, double* w, double* h) {
        const double vw = std::fabs(b.x1 - b.x2), vh = std::fabs(b.y1 - b.y2);
        if (!(vw > 0) || !(vh > 0) || !std::isfinite(vw) || !std::isfinite(vh)) return false;
        if (m_bTiff) {
            const double pw = std::fabs(m_extent.x1 - m_extent.x2), ph = std::fabs(m_extent.y1 - m_extent.y2);
            *w = std::trunc(turned ? vh : std::min(vw, pw)) + 1;
            *h = std::trunc(turned ? vw : std::min(vh, ph)) + 1;
        } else {
            *w = std::max(1.0, std::round((turned ? vh : vw) * m_dScale / 25.4 * 96));
            *h = std::max(1.0, std::round((turned ? vw : vh) * m_dScale / 25.4 * 96));
        }
        return true;
    };
    struct Part {
        QelvonBox view;
        SectionBox box;
    };
    std::vector<Part> parts;
    double w = 0, h = 0;
    if (sections.empty()) {
        if (!pixels(view, &w, &h)) return false;
        parts.push_back({view, {0, 0, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)}});
    } else {
        // Each section keeps the width of the first (its height across the
        // turned page) and takes its own length along the stack.
        if (!pixels(sections.front(), &w, &h)) return false;
        std::vector<std::pair<double, double>> sizes;
        for (const QelvonBox& b : sections) sizes.emplace_back(b.x1 - b.x2, b.y1 - b.y2);
        const std::int64_t across = static_cast<std::int64_t>(turned ? h : w);
        std::int64_t length = 0;
        const std::vector<SectionBox> boxes = print_section_layout(sizes, across, m_fRotation, &length);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].width > 0 && boxes[i].height > 0) parts.push_back({sections[i], boxes[i]});
        if (parts.empty()) return false;
        (turned ? w : h) = static_cast<double>(length);
    }
    // Very large copies are drawn smaller, every part alike.
    const double shrink = std::min(1.0, kMaxSide / std::max(w, h));
    if (shrink < 1) {
        for (Part& p : parts) {
            const std::int64_t x1 = static_cast<std::int64_t>(std::floor((p.box.x + p.box.width) * shrink));
            const std::int64_t y1 = static_cast<std::int64_t>(std::floor((p.box.y + p.box.height) * shrink));
            p.box.x = static_cast<std::int64_t>(std::floor(p.box.x * shrink));
            p.box.y = static_cast<std::int64_t>(std::floor(p.box.y * shrink));
            p.box.width = std::max<std::int64_t>(1, x1 - p.box.x);
            p.box.height = std::max<std::int64_t>(1, y1 - p.box.y);
        }
    }
    // The description: an empty application name, then "scale %f".
    char scale[64];
    std::snprintf(scale, sizeof scale, "scale %f", m_dScale);
    std::u16string description(1, u'\0');
    description += cvt_to_utf16(scale);
    description.append(2, u'\0');
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, path.c_str(), nullptr, description.data(),
                                          static_cast<std::uint32_t>(description.size()));
    if (!emf) {
        ui_message_box(u"[215]: Unable to Create EMF File", u"Info", UI_MB_OK);
        return false;
    }
    // The markups: a CGM document is drawn from a copy with the markups made
    // permanent in it; over a TIFF page they are drawn after the page.
    std::int32_t markups = 0;
    if (include_markups) CountMarkups(&markups);
    const bool with_markups = include_markups && markups > 0 && m_pMarkupTool && m_pMarkupHost;
    if (with_markups) ClearMarkupSelection();
    const std::u16string saved_file = m_strFileName;
    if (with_markups && !m_bTiff) {
        const std::u16string copy = MakeTempFileName(u"tmp", u"cgm");
        CAppendMarkups append;
        if (!copy.empty()) {
            m_tempFiles.push_back(copy);
            if (append.Append(*m_pMarkupHost, m_strFileName, copy, *m_pMarkupTool) == 0) m_strFileName = copy;
        }
    }
    const QelvonBox saved_view = m_view;
    const int saved_percent = m_bViewPercent;
    const QelvonSize saved_page = m_sizePage;
    m_bViewPercent = 0;
    m_bOffscreen = 1;
    int drawn = 0;
    for (const Part& p : parts) {
        m_view = p.view;
        m_sizePage = {static_cast<std::int32_t>(p.box.width), static_cast<std::int32_t>(p.box.height)};
        const gdi_rect box{static_cast<int>(p.box.x), static_cast<int>(p.box.y),
                           static_cast<int>(p.box.x + p.box.width), static_cast<int>(p.box.y + p.box.height)};
        // Each part is clipped to its own place: what the run draws beyond
        // it (the rest of the page around a copy area) is neither shown nor
        // counted in the picture's bounds, which size a pasted copy.
        const int level = gdi_save_dc(emf);
        if (level) {
            if (const gdi_obj rgn = gdi_create_rect_rgn(box.left, box.top, box.right, box.bottom)) {
                gdi_select_clip_rgn(emf, rgn);
                gdi_set_meta_rgn(emf);
                gdi_delete_object(rgn);
            }
        }
        drawn = m_bTiff ? DrawTiff(emf, box, box) : DrawCgm(emf, box, box, false);
        if (drawn >= 0 && with_markups && m_bTiff) DrawMarkups(emf, box.left, box.top, false);
        if (level) gdi_restore_dc(emf, level);
        if (drawn < 0) break;
    }
    m_strFileName = saved_file;
    m_view = saved_view;
    m_bViewPercent = saved_percent;
    m_sizePage = saved_page;
    m_bOffscreen = 0;
    if (drawn < 0) {
        gdi_delete_dc(emf);
        log_report(1, "RenderToEmf: the interpreter is busy");
        return false;
    }
    if (!gdi_close_enh_metafile(emf, nullptr)) {
        ui_message_box(u"[215]: Unable to Create EMF File", u"Info", UI_MB_OK);
        return false;
    }
    if ((!areas.empty() || !sections.empty()) && m_window) m_window->update();
    return true;
}

std::u16string CQelvonCtrl::CopyToEmfFile() {
    if (m_strFileName.empty()) return {};
    std::u16string name = m_strFileName;
    const std::size_t dot = name.rfind(u'.');
    name = (dot == std::u16string::npos ? std::u16string() : name.substr(0, dot)) + u".emf";
    CSaveAsDlg dlg(u"emf", name, u"EMF Files (*.emf)|*.emf|All Files (*.*)|*.*||", 1);
    dlg.m_bWholeFile = 1;  // a plain file dialog: no options
    const bool chosen = qelvon_run_save_dialog(dlg) && !dlg.m_strPathName.empty();
    if (m_window) m_window->setFocus();  // also when the dialog was cancelled
    if (!chosen) return {};
    QelvonWaitCursor wait;
    const std::u16string output = dlg.m_strPathName;
    bool drawn = false, ran = false;
    std::string reason;
    if (!save_through(
            cvt_to_utf8(output),
            [&](const std::string& work) {
                ran = true;
                return drawn = RenderToEmf(work, true);  // says itself when it cannot
            },
            &reason)) {
        if (drawn || !ran)
            ui_message_box(drawn ? u"[319]: Unable to remove:\n\n" + output : u"Unable to save " + output,
                           u"Info", UI_MB_OK);
        return {};
    }
    return output;
}

void CQelvonCtrl::CopyPictureToClipboard() {
    const std::u16string folder = GetTempDirectory();
    if (folder.empty()) return;
    std::string pattern = cvt_to_utf8(folder) + "TmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        log_report(1, "Copy: no temporary file for the picture");
        return;
    }
    ::close(fd);
    const std::string path = name.data();
    QelvonWaitCursor wait;
    if (RenderToEmf(path, true)) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (QClipboard* clip = QGuiApplication::clipboard()) {
            auto* data = new QMimeData;
            data->setData(QStringLiteral("image/x-emf"),
                          QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
            clip->setMimeData(data);
        }
    }
    std::remove(path.c_str());
}
