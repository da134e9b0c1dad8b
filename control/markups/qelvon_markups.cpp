// The control's markup wiring: the editor made and deleted, the mouse in
// markup mode, the markups drawn over the picture, the markup commands and
// their rules, the markup files and the undo history of the view.
#include <QGuiApplication>

#include <memory>

#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"
#include "control/markups/qelvon_markup_host.h"
#include "markups/dialogs/markup_qt_dialogs.h"
#include "markups/editor/markup_layer.h"
#include "markups/editor/markup_tool.h"
#include "markups/editor/undo_manager.h"
#include "markups/markup_clipboard.h"
#include "markups/markup_dialogs.h"
#include "platform/ui/ui_message.h"

namespace {

// The module's markup defaults go to the editor before a call and come back after it.
class SettingsScope {
public:
    explicit SettingsScope(QelvonMarkupHost* host) : host_(host) {
        if (host_) host_->PullSettings();
    }
    ~SettingsScope() {
        if (host_) host_->PushSettings();
    }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    QelvonMarkupHost* host_;
};

bool is_sel_rect(const CMarkupObj* m, int kind) {
    const auto* r = dynamic_cast<const CMarkupSelRectObj*>(m);
    return r && (kind < 0 || r->kind == kind);
}

}  // namespace

// ---- The editor ----

bool CQelvonCtrl::CreateMarkupTool() {
    if (m_pMarkupTool) return true;
    if (!m_pMarkupHost) m_pMarkupHost = new QelvonMarkupHost(this);
    m_pMarkupTool = new CMarkupTool(m_pMarkupHost);
    m_pMarkupTool->markup_page = std::max(1, m_nPicture);
    return true;
}

void CQelvonCtrl::DeleteMarkupTool() {
    if (!m_pMarkupTool) return;
    // The editor frees its markups while the history they may be named in is there.
    delete std::exchange(m_pMarkupTool, nullptr);
    delete std::exchange(m_pMarkupLayer, nullptr);
    if (m_pMarkupHost) m_pMarkupHost->DropHotspots();
    // The markups were saved or let go on the user's word: no copy is kept.
    DropMarkupRecovery();
    // The history keeps no markup records of a deleted editor.
    if (m_pUndo) m_pUndo->DropMarkupRecords();
    if (m_nMouseMode == 3) m_nMouseMode = 1;
}

void CQelvonCtrl::DrawMarkups(gdi_dc* dc, int dx, int dy, bool selection_rects) {
    if (!m_pMarkupTool || !m_pMarkupHost || !dc ||
        (m_pMarkupTool->markups.empty() && !(selection_rects && m_pMarkupTool->GestureUnderWay())))
        return;
    SettingsScope scope(m_pMarkupHost);
    // Over the finished picture in plain client pixels.
    const int level = gdi_save_dc(dc);
    gdi_select_clip_rgn(dc, 0);
    gdi_set_map_mode(dc, GDI_MM_TEXT);
    gdi_set_window_org(dc, 0, 0, nullptr);
    gdi_set_viewport_org(dc, dx, dy, nullptr);
    if (gdi_get_graphics_mode(dc) == GDI_GM_ADVANCED) {
        const gdi_xform identity{1, 0, 0, 1, 0, 0};
        gdi_set_world_transform(dc, &identity);
        gdi_set_graphics_mode(dc, GDI_GM_COMPATIBLE);
    }
    gdi_set_rop2(dc, GDI_R2_COPYPEN);
    if (selection_rects && dx == 0 && dy == 0 && dc == m_dcWindow.get()) {
        // The window's drawing: the list drawn over the same picture before is copied back.
        if (!m_pMarkupLayer) m_pMarkupLayer = new MarkupLayer;
        m_pMarkupLayer->Draw(*m_pMarkupTool, *m_pMarkupHost, dc);
    } else {
        m_pMarkupTool->Draw(*m_pMarkupHost, dc, selection_rects);
    }
    if (level) gdi_restore_dc(dc, level);
}

bool CQelvonCtrl::MarkupMouse(int what, unsigned flags, QelvonPoint p) {
    if (m_nMouseMode != 3 || !m_pMarkupTool) return false;
    SettingsScope scope(m_pMarkupHost);
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) flags |= 4;
    const gdi_point at{p.x, p.y};
    switch (what) {
        case 0:
            m_pMarkupTool->OnLButtonDown(*m_pMarkupHost, flags | kMarkupKeyLButton, at);
            return true;
        case 1:
            m_pMarkupTool->OnMouseMove(*m_pMarkupHost, flags, at);
            return true;
        case 2:
            m_pMarkupTool->OnLButtonUp(*m_pMarkupHost, flags, at);
            return true;
        case 3:
            m_pMarkupTool->OnLButtonDblClk(*m_pMarkupHost, flags | kMarkupKeyLButton, at);
            return true;
        case 4:
            return m_pMarkupTool->OnRButtonDown(*m_pMarkupHost, flags, at) != 0;
        default:
            return false;
    }
}

// ---- Tools ----

void CQelvonCtrl::SetMarkupTool(int tool) {
    if (tool < 0 || tool > 13) return;
    if (!m_pMarkupTool) {
        if (m_bConfigMarkups) return;
        if (!CreateMarkupTool()) return;
    }
    SettingsScope scope(m_pMarkupHost);
    CMarkupTool& editor = *m_pMarkupTool;
    MarkupHost& host = *m_pMarkupHost;
    // The gesture under way ends with its tool (a polyline is kept, a copy
    // area or print section with one corner goes, with its undo record).
    editor.EndGesture(host);
    if (tool == 8) {
        std::vector<CMarkupSelRectObj*> rects = editor.GetSelRects(host, 0);
        if (rects.empty()) rects = editor.GetSelRects(host, 1);
        if (!rects.empty()) {
            // Every area goes in one undo step: select them, record, take them off.
            editor.ClearSelection(host);
            for (CMarkupSelRectObj* r : rects) editor.selection.push_back(r);
            editor.RecordSelectionUndo(host, 2);
            for (CMarkupSelRectObj* r : rects) {
                editor.Deselect(r);
                editor.RemoveMarkup(host, r);
            }
            InvalidateMarkups();
        }
    } else if (tool == 9) {
        std::vector<CMarkupSelRectObj*> rects = editor.GetSelRects(host, 0);
        if (!rects.empty()) {
            editor.ClearSelection(host);
            editor.selection.push_back(rects.front());
            editor.RecordSelectionUndo(host, 2);
            editor.Deselect(rects.front());
            editor.RemoveMarkup(host, rects.front());
            InvalidateMarkups();
        }
    }
    if (tool == 8 && m_window) m_window->setCursor(Qt::CrossCursor);
    MarkupToolMode = tool;
    if (tool != 6) m_nMouseMode = 3;
    switch (tool) {
        case 1:
            InvalidateMarkups();
            break;
        case 6:
            if (!CSymbolsDlg::Open(m_pMarkupHost, m_window))
                ui_message_box(u"[214]: Error creating Dialog", u"Info", UI_MB_OK);
            break;
        case 7:
            editor.NewText(host);
            break;
        case 10:
            editor.NewTextStamp(host);
            break;
        case 12:
            editor.NewFormationTop(host);
            break;
        default:
            break;
    }
}

int CQelvonCtrl::BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, int tiled, int index,
                                   int transparent) {
    if (!CreateMarkupTool()) return 0;
    SettingsScope scope(m_pMarkupHost);
    const int r =
        m_pMarkupTool->BeginSymbolPlacement(*m_pMarkupHost, std::move(bitmap), tiled, index, transparent);
    m_nMouseMode = 3;
    return r;
}

void CQelvonCtrl::CloseSymbolsPalette() {
    // The palette of the process goes; a later symbol tool opens it again.
    if (CSymbolsDlg::Instance()) CSymbolsDlg::ClosePalette();
}

void CQelvonCtrl::EndMarkupMode() {
    if (m_nMouseMode != 3 || !m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->EndTool(*m_pMarkupHost);
}

// ---- Counting ----

std::int32_t CQelvonCtrl::CountMarkups(std::int32_t* count) const {
    *count = 0;
    if (!m_pMarkupTool) return -1;
    std::int32_t areas = 0, sections = 0, all = 0;
    for (const auto& m : m_pMarkupTool->markups) {
        if (!m) continue;
        ++all;
        if (is_sel_rect(m.get(), 0)) ++areas;
        if (is_sel_rect(m.get(), 1)) ++sections;
    }
    if (areas > 0) {
        *count = all - 1;
        return 0;
    }
    if (sections > 0) {
        *count = all - sections;
        return sections;
    }
    *count = all;
    return -1;
}

// ---- Markup files ----

bool CQelvonCtrl::EditMarkupFile(int action) {
    if (m_bConfigMarkups) return true;  // markup files are not the control's to edit
    if (action < 0) {
        if (!m_pMarkupTool) return true;
        DeleteAllMarkups();
        m_pMarkupTool->modified = 0;
        InvalidateMarkups();
        return true;
    }
    if (action == 3) {
        // The markups of the page shown, from beside the document, without
        // the dialog (as the open restores them).
        if (!AskAboutChangedMarkups()) return false;
        RestoreMarkupsBeside();
        InvalidateMarkups();
        return true;
    }
    if (action > 0) {
        if (!m_pMarkupTool || m_pMarkupTool->markups.empty()) return true;  // nothing to save
        // 2: beside the document without the dialog, as the control's own
        // close does; a folder that takes no file: in the private folder.
        if (action == 2) return !SaveMarkupsBeside().empty() || !KeepMarkupsPrivately().empty();
        SettingsScope scope(m_pMarkupHost);
        return !m_pMarkupTool->SaveMarkups(*m_pMarkupHost, m_strFileName, true).empty();
    }
    // Changed markups are let go only on the user's word.
    if (!AskAboutChangedMarkups()) return false;
    if (!CreateMarkupTool()) return false;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->markup_page = std::max(1, m_nPicture);
    if (m_pMarkupTool->RestoreMarkups(*m_pMarkupHost, m_strFileName, true) != 0) return false;
    InvalidateMarkups();
    return true;
}

void CQelvonCtrl::OnSaveMarkups() {
    std::int32_t count = 0;
    CountMarkups(&count);
    if (!m_pMarkupTool || count <= 0) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->SaveMarkups(*m_pMarkupHost, m_strFileName, true);
}

void CQelvonCtrl::OnDeleteAllMarkups() {
    EditMarkupFile(-1);
}

void CQelvonCtrl::DeleteAllMarkups() {
    if (!m_pMarkupTool || m_pMarkupTool->markups.empty()) return;
    // One undo group of its own.
    if (m_pUndo) m_pUndo->CheckPoint();
    TakeOffAllMarkups();
    if (m_pUndo) m_pUndo->CloseGroup();
    InvalidateMarkups();
}

void CQelvonCtrl::TakeOffAllMarkups() {
    if (!m_pMarkupTool) return;
    CMarkupTool& editor = *m_pMarkupTool;
    if (editor.markups.empty()) return;
    SettingsScope scope(m_pMarkupHost);
    // Every markup recorded as deleted at its place, then taken off the list
    // (the records hold them, so Undo brings them back).
    editor.ClearSelection(*m_pMarkupHost);
    for (const auto& m : editor.markups)
        if (m) editor.selection.push_back(m.get());
    // Recorded in the open group (no new group: the crop's view record stays with them).
    CUndoManager* history = m_pUndo;
    const std::vector<CMarkupObj*> all = editor.selection;
    for (CMarkupObj* m : all)
        if (history) history->AddRecord(CUndoObj::kDeleted, editor.IndexOf(m), m);
    for (CMarkupObj* m : all) {
        editor.Deselect(m);
        std::unique_ptr<CMarkupObj> gone = editor.RemoveMarkup(*m_pMarkupHost, m);
    }
    editor.selection.clear();
    editor.current = nullptr;
    editor.modified = 0;
}

// ---- Editing commands ----

void CQelvonCtrl::CopySelection() {
    if (!m_pMarkupTool) return;
    std::int32_t count = 0;
    if (CountMarkups(&count) >= 0) {
        CopyPictureToClipboard();
        return;
    }
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->Copy(*m_pMarkupHost);
}

void CQelvonCtrl::CutMarkups() {
    if (!m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->Cut(*m_pMarkupHost);
}

void CQelvonCtrl::PasteMarkups() {
    if (!m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->Paste(*m_pMarkupHost);
}

void CQelvonCtrl::UndoMarkup() {
    if (!m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->Undo(*m_pMarkupHost);
    InvalidateMarkups();
}

void CQelvonCtrl::TransformToHyperlink() {
    if (!m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->NewHyperlink(*m_pMarkupHost);
}

int CQelvonCtrl::ShowMeasurementSettings() {
    QelvonMarkupSettings& s = qelvon_app().MarkupSettings;
    MarkupMeasurementValues v;
    v.arrowheads = s.measure_arrows;
    v.first_value = s.calibration_picture;
    v.second_value = s.calibration_real;
    v.first_unit = std::u16string(s.picture_unit, std::char_traits<char16_t>::length(s.picture_unit) < 8
                                                      ? std::char_traits<char16_t>::length(s.picture_unit)
                                                      : 8);
    v.second_unit = std::u16string(s.label_unit, std::char_traits<char16_t>::length(s.label_unit) < 8
                                                     ? std::char_traits<char16_t>::length(s.label_unit)
                                                     : 8);
    v.show_angle = s.measure_show_angle;
    v.precision = s.measure_decimals;
    MarkupQtDialogs dialogs(m_window);
    if (!dialogs.MeasurementSettings(v)) return 0;
    s.measure_arrows = v.arrowheads;
    s.calibration_picture = v.first_value;
    s.calibration_real = v.second_value;
    auto put = [](const std::u16string& from, char16_t(&to)[8]) {
        std::fill(std::begin(to), std::end(to), u'\0');
        std::copy_n(from.begin(), std::min<std::size_t>(from.size(), 7), to);
    };
    put(v.first_unit, s.picture_unit);
    put(v.second_unit, s.label_unit);
    s.measure_show_angle = v.show_angle;
    s.measure_decimals = v.precision;
    m_dMeasureScale = v.factor;
    return 1;
}

// ---- The undo history of the view ----

void CQelvonCtrl::RecordViewChange(const std::u16string& file_name, std::int32_t picture) {
    if (!m_pUndo) return;
    m_pUndo->CheckPoint();
    auto view = std::make_unique<MarkupViewRecord>();
    view->window[0] = m_view.x1;
    view->window[1] = m_view.y1;
    view->window[2] = m_view.x2;
    view->window[3] = m_view.y2;
    view->window_mode = m_bViewPercent;
    view->mapping = m_nMapping;
    view->zoom = m_dZoom;
    view->file_name = file_name;
    view->picture = picture;
    m_pUndo->AddRecord(CUndoObj::kView, 0, nullptr, std::move(view));
}

// ---- Update rules ----

bool CQelvonCtrl::MarkupCommandEnabled(int id) const {
    switch (id) {
        case 57635: {
            std::int32_t count = 0;
            return CountMarkups(&count) >= 0 || count >= 1;
        }
        case 57637:
            if (!m_pMarkupTool) return true;
            return MarkupQtClipboardHas(kMarkupClipboardMime) ||
                   MarkupQtClipboardHas(kMarkupEmfMimeTypes[0]) ||
                   MarkupQtClipboardHas(kMarkupEmfMimeTypes[1]);
        default:
            return true;
    }
}

void CQelvonCtrl::ChooseMarkupFont() {
    if (!CreateMarkupTool()) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->ChooseTextFont(*m_pMarkupHost);
}

void CQelvonCtrl::DeleteSelectedMarkups() {
    if (!m_pMarkupTool) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->DeleteSelection(*m_pMarkupHost);
}

std::u16string CQelvonCtrl::SaveMarkupsBeside() {
    // With no document there is nothing to save beside (the name would be ".xmk" in the
    // current folder).
    if (!m_pMarkupTool || m_strFileName.empty()) return {};
    SettingsScope scope(m_pMarkupHost);
    return m_pMarkupTool->SaveMarkups(*m_pMarkupHost, m_strFileName, false);
}

void CQelvonCtrl::ClearMarkupSelection() {
    if (!m_pMarkupTool || m_pMarkupTool->selection.empty()) return;
    m_pMarkupTool->ClearSelection(*m_pMarkupHost);
}

void CQelvonCtrl::RestoreMarkupsBeside() {
    if (!CreateMarkupTool() || m_strFileName.empty()) return;
    SettingsScope scope(m_pMarkupHost);
    // The markups restored, and those drawn from now on, belong to the page shown.
    m_pMarkupTool->markup_page = std::max(1, m_nPicture);
    m_pMarkupTool->RestoreMarkups(*m_pMarkupHost, m_strFileName, false);
    OfferKeptMarkups();
}

bool CQelvonCtrl::MarkupsChanged() const {
    std::int32_t count = 0;
    CountMarkups(&count);
    return m_pMarkupTool && count > 0 && m_pMarkupTool->modified != 0;
}

bool CQelvonCtrl::AskAboutChangedMarkups() {
    if (!MarkupsChanged()) return true;
    const int answer =
        ui_message_box(u"[204]: Would you like to save your markups?", u"Save Markups", UI_MB_YESNOCANCEL);
    if (answer == UI_IDCANCEL) return false;
    if (answer != UI_IDYES) return true;
    SettingsScope scope(m_pMarkupHost);
    return !m_pMarkupTool->SaveMarkups(*m_pMarkupHost, m_strFileName, true).empty();
}

bool CQelvonCtrl::HasMarkupsToDraw() const {
    return m_pMarkupTool && (!m_pMarkupTool->markups.empty() || m_pMarkupTool->GestureUnderWay());
}

void CQelvonCtrl::MarkupHotspotsReset() {
    if (m_pMarkupHost) m_pMarkupHost->ForgetHotspots();
}

void CQelvonCtrl::MarkupHotspotsMake() {
    if (!m_pMarkupTool || !m_pMarkupHost) return;
    SettingsScope scope(m_pMarkupHost);
    m_pMarkupTool->MakeAllHotspots(*m_pMarkupHost);
}

void CQelvonCtrl::SaveMarkupsToFile(bool save, const std::u16string& path) {
    if (!m_pMarkupTool || path.empty()) return;
    SettingsScope scope(m_pMarkupHost);
    if (save) {
        m_pMarkupTool->SaveXml(*m_pMarkupHost, path);
    } else if (m_pMarkupTool->LoadXml(*m_pMarkupHost, path) == 0) {
        InvalidateMarkups();
    }
}

void CQelvonCtrl::InvalidateMarkups() {
    // The kept picture is shown again with the markups drawn over it.
    m_windowHoldsPicture = false;
    if (m_window) {
        m_drawPending = true;
        m_window->update();
    }
}
