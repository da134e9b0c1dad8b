// The crop: the copy area becomes a new document of its own. A CGM picture
// is drawn into an enhanced metafile and converted into a new CGM; a TIFF
// page is copied into an LZW TIFF at the page's own resolution. The work
// file is created exclusively in the temporary folder and closes with the
// document; a crop that fails removes it and keeps the document and view.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/save/copies/raster_output.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"
#include "converter/vexline.h"
#include "markups/editor/undo_manager.h"
#include "platform/ui/ui_message.h"

namespace {

// "<temporary folder>Tmp<seconds>_<unique>.<extension>", created empty.
std::string make_work_file(const std::u16string& folder, const char* extension) {
    if (folder.empty()) return {};
    const std::string suffix = std::string(".") + extension;
    std::string pattern = cvt_to_utf8(folder) + "Tmp" +
                          std::to_string(static_cast<std::uint64_t>(std::time(nullptr)) % 4294967295u) +
                          "_XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    return name.data();
}

}  // namespace

int CQelvonCtrl::CropToSelection() {
    if (m_strFileName.empty()) return 0;
    if (qelvon_selection_rects(this, 0).empty() && qelvon_selection_rects(this, 1).empty()) {
        ui_message_box(u"[222]: Select an area to crop", u"Info", UI_MB_OK);
        return 0;
    }
    // The view before the crop (and the document and picture) for Undo.
    RecordViewChange(m_strFileName, m_nPicture);
    std::int32_t markups = 0;
    CountMarkups(&markups);
    bool keep_markups = false;
    if (markups > 0) {
        const int answer = ui_message_box(
            u"[223]: Would you like to make your markups permanent?  Otherwise they will be discarded.",
            u"Append Markups", UI_MB_YESNOCANCEL);
        if (answer == UI_IDCANCEL) return 0;
        keep_markups = answer == UI_IDYES;
    }
    ClearMarkupSelection();
    const std::string work = make_work_file(GetTempDirectory(), m_bTiff ? "tif" : "cgm");
    if (work.empty()) {
        ui_message_box(u"Crop failed: no temporary file can be made", u"Info", UI_MB_OK);
        return 0;
    }
    const float rotation = m_fRotation;
    m_fRotation = 0;
    std::string reason;
    bool ok;
    if (m_bTiff) {
        if (rotation != 0 && m_pTiffView) m_pTiffView->Close();
        CCopyToRaster copy;
        ok = !copy.Render(this, true, false, work, kCopyTiff, -1, kCompressLzw,
                          keep_markups ? m_pMarkupTool : nullptr, keep_markups ? markups : 0, false);
        if (m_pTiffView) m_pTiffView->Close();
        if (!ok) reason = "the page could not be copied";
    } else {
        QelvonWaitCursor wait;
        const std::string emf = work + ".emf";
        ok = RenderToEmf(emf, keep_markups);
        if (ok) {
            VexlineOptions options;
            options.output_path = work;
            options.option_bits = VEXLINE_OPT_FONT_OUTLINES;
            options.metric = 0;
            options.profile = CheckWebCgmProfile(m_pszDescription);
            options.version4 = 1;
            options.background = 0xFFFFFF;
            options.pattern_scale = 3.0f;
            options.screen_resolution = 0;
            ok = vexline_convert_file(emf.c_str(), options) != 0;
            if (!ok) reason = vexline_last_failure().message;
        } else {
            reason = "the picture could not be drawn";
        }
        std::remove(emf.c_str());
    }
    m_fRotation = rotation;
    if (!ok) {
        std::remove(work.c_str());
        ui_message_box(u"Crop failed: " + cvt_to_utf16(reason), u"Info", UI_MB_OK);
        return 0;
    }
    // The markups go with the old document: each taken off with a
    // deleted-record in the crop's undo group.
    TakeOffAllMarkups();
    // The work file becomes the document; a load that fails puts the old one back.
    const std::u16string previous = m_strFileName;
    const QelvonBox view = m_view;
    const int percent = m_bViewPercent;
    const std::int32_t picture = m_nPicture;
    m_bBusy = 1;
    std::u16string error;
    const int loaded = LoadFile(cvt_to_utf16(work), &error);
    m_bBusy = 0;
    if (loaded != 0) {
        std::remove(work.c_str());
        ui_message_box(u"Crop failed: " + error, u"Info", UI_MB_OK);
        std::u16string again;
        if (m_pMarkupTool && m_pUndo && m_pUndo->GroupCount() + (m_pUndo->OpenGroupSize() > 0) > 0) {
            // Undo puts the view, the document and the markups back.
            UndoMarkup();
        } else if (LoadFile(previous, &again) == 0) {
            m_view = view;
            m_bViewPercent = percent;
            m_nPicture = picture;
        }
        Redraw();
        return 0;
    }
    m_tempFiles.push_back(m_strFileName);
    if (m_strCroppedFile.empty()) m_strCroppedFile = m_strFileName;
    Redraw();
    return 1;
}
