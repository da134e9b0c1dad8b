// The automation members' copies: CopyTo (the clip metafile for the desktop
// program's composite window, a TIFF of the view, or the clipboard) and
// Edit's copy of the selected area.
#include <cstdio>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"

std::u16string CQelvonCtrl::CopyTo(std::int32_t destination) {
    if (destination == 21) {
        // The clip metafile: the desktop program reads it and deletes it.
        const std::u16string name = MakeTempFileName(u"Clp", u"emf");
        if (name.empty()) return {};
        if (RenderToEmf(cvt_to_utf8(name), true)) return name;
        std::remove(cvt_to_utf8(name).c_str());
        return {};
    }
    if (destination == 22) return CopyViewToTiff();
    CopySelectionToClipboard();
    return {};
}

void CQelvonCtrl::CopySelectionToClipboard() {
    // The selected area as a picture, else the selected markups.
    if (!qelvon_selection_rects(this, 0).empty())
        CopyPictureToClipboard();
    else if (m_pMarkupTool)
        CopySelection();
    else
        log_report(1, "Copy: nothing is selected");
}
