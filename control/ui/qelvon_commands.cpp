// The control's commands (context menu, toolbars, other code), their update
// rules, the context menu, the window's remaining messages, the markup entry
// points and the commands' dialogs.
#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMouseEvent>

#include <memory>

#include "base/dara_log.h"
#include "control/object/qelvon_config_list.h"
#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_dialogs.h"
#include "control/document/qelvon_structures.h"
#include "control/render/app_structures.h"
#include "control/tiffview/tiff_view.h"
#include "markups/editor/markup_tool.h"
#include "platform/shell/shell_open.h"
#include "platform/ui/ui_message.h"

namespace {

std::string u8s(const std::u16string& s) {
    return QString::fromStdU16String(s).toStdString();
}

ui_menu_item item(const char16_t* text, int command) {
    ui_menu_item i;
    i.text = text;
    i.command = command;
    return i;
}

ui_menu_item separator() {
    ui_menu_item i;
    i.separator = true;
    return i;
}

ui_menu_item submenu(const char16_t* text, std::vector<ui_menu_item> items) {
    ui_menu_item i;
    i.text = text;
    i.submenu = std::move(items);
    return i;
}

bool is_markup_command(int id) {
    switch (id) {
        case 32786:
        case 32787:
        case 32788:
        case 32789:
        case 32790:
        case 32791:
        case 32794:
        case 32795:
        case 32796:
        case 32798:
        case 32807:
        case 32842:
        case 32847:
        case 32848:
        case 32849:
        case 32855:
        case 32861:
        case 32864:
        case 32865:
        case 57635:
        case 57637:
        case 57643:
            return true;
        default:
            return false;
    }
}

// The markup tool of each tool command.
int markup_tool_of(int id) {
    switch (id) {
        case 32786:
            return 0;
        case 32807:
            return 1;
        case 32787:
            return 2;
        case 32788:
            return 3;
        case 32790:
            return 4;
        case 32789:
            return 5;
        case 32847:
            return 6;
        case 32791:
            return 7;
        case 32848:
            return 8;
        case 32849:
            return 9;
        case 32855:
            return 10;
        case 32861:
            return 11;
        case 32864:
            return 13;
        default:
            return -1;
    }
}

}  // namespace

// ---- Menu 177 ----

std::vector<ui_menu_item> qelvon_menu_177() {
    return {
        item(u"Zoom Mode", 32769),
        item(u"Pan Mode", 32770),
        submenu(u"Select", {item(u"Rectagular area to copy", 32848), item(u"Section(s) to print", 32849)}),
        item(u"Print", 32857),
        submenu(u"Zoom", {item(u"In", 32805), item(u"Out", 32806)}),
        submenu(u"Rotation",
                {item(u"0", 32785), item(u"Left 90", 32783), item(u"180", 32784), item(u"Right 90", 32782)}),
        submenu(u"Scaling", {item(u"Scale to fit", 32799), item(u"Scale to 100%", 32800),
                             item(u"Scale to height", 32850), item(u"Scale to width", 32840)}),
        submenu(u"Markup",
                {item(u"Select", 32807), separator(), item(u"Arrow", 32786), item(u"Ellipse", 32788),
                 item(u"Transform to hyperlink", 32842), item(u"Line", 32787), item(u"Measurement", 32864),
                 item(u"Polygon", 32861), item(u"Polyline", 32789), item(u"Rectangle", 32790),
                 item(u"Text", 32791), separator(), item(u"Save Markups", 32795),
                 item(u"Restore Markups", 32796), item(u"Delete all Markups", 32798)}),
        submenu(u"Edit", {item(u"Cut\tCtrl+X", 57635), item(u"Copy\tCtrl+C", 57634),
                          item(u"Paste\tCtrl+V", 57637), item(u"Undo\tCtrl+Z", 57643), item(u"Crop", 32859)}),
        item(u"Open", 57601),
        item(u"Refresh", 32851),
        item(u"Save As", 57604),
        item(u"Select Page", 32834),
        item(u"Plot Submit", 32836),
        separator(),
        item(u"Color Management", 32866),
        item(u"Mono TIFF Enhancement", 32875),
        item(u"Measurement Settings", 32865),
        item(u"Layers", 32867),
        item(u"Show Hotspots", 32801),
        submenu(u"Toolbar", {item(u"Show/Hide", 32771), item(u"Float/Dock", 32858)}),
        item(u"About", 57664),
        item(u"Properties", 32841),
    };
}

// ---- Commands and their update rules ----

bool CQelvonCtrl::HandlesCommand(int id) const {
    if (id >= 32751 && id <= 32766) return true;
    if (is_markup_command(id)) return true;
    switch (id) {
        case 32769:
        case 32770:
        case 32771:
        case 32782:
        case 32783:
        case 32784:
        case 32785:
        case 32799:
        case 32800:
        case 32801:
        case 32805:
        case 32806:
        case 32823:
        case 32834:
        case 32835:
        case 32836:
        case 32840:
        case 32841:
        case 32846:
        case 32850:
        case 32851:
        case 32852:
        case 32854:
        case 32857:
        case 32858:
        case 32859:
        case 32860:
        case 32866:
        case 32867:
        case 32875:
        case 57601:
        case 57604:
        case 57634:
        case 57664:
        case 57670:
            return true;
        default:
            return false;
    }
}

void CQelvonCtrl::CommandState(int id, bool* enabled, bool* checked) const {
    const CQelvonApp& app = qelvon_app();
    *checked = false;
    *enabled = HandlesCommand(id);
    switch (id) {
        case 32769:
            *checked = m_nMouseMode == 1;
            break;
        case 32770:
            *checked = m_nMouseMode == 2;
            break;
        case 32771:
            *checked = app.Toolbar != 0;
            break;
        case 32782:
            *checked = m_fRotation == 270;
            break;
        case 32783:
            *checked = m_fRotation == 90;
            break;
        case 32784:
            *checked = m_fRotation == 180;
            break;
        case 32785:
            *checked = m_fRotation == 0;
            break;
        case 32801:
            *checked = app.ShowHotspots == 1;
            break;
        case 32858:
            *checked = app.ToolbarDocked == 0;
            break;
        case 32860:
            *checked = app.TiffViewMode != 0;
            break;
        case 32875:
            *checked = app.TiffEnhMono == 1;
            break;
        case 32836:  // Plot Submit: always disabled
            *enabled = false;
            break;
        case 57634: {
            std::int32_t count = 0;
            const std::int32_t kind = CountMarkups(&count);
            *enabled = kind >= 0 || count >= 1;
            break;
        }
        default:
            if (is_markup_command(id)) *enabled = MarkupCommandEnabled(id);
            break;
    }
}

bool CQelvonCtrl::OnCommand(int id) {
    CQelvonApp& app = qelvon_app();
    if (id >= 32751 && id <= 32766) {
        OnLinkMenuCommand(id);
        return true;
    }
    if (const int tool = markup_tool_of(id); tool >= 0) {
        SetMarkupTool(tool);
        if (id == 32807 && m_pMarkupTool) m_pMarkupTool->drag_state = kDragBand;
        return true;
    }
    switch (id) {
        case 32771:
            OnShowHideToolbar();
            return true;
        case 32858:
            OnFloatDockToolbar();
            return true;
        case 32769:
        case 32770:
            if (m_nMouseMode == 3) {
                Redraw();
                EndMarkupMode();
            }
            SetCursorResource(id == 32769 ? 107 : 110);
            m_nMouseMode = id == 32769 ? 1 : 2;
            return true;
        case 32782:
            SetRotation(270);
            return true;
        case 32783:
            SetRotation(90);
            return true;
        case 32784:
            SetRotation(180);
            return true;
        case 32785:
            SetRotation(0);
            return true;
        case 32794:
            ChooseMarkupFont();
            return true;
        case 32795:
            OnSaveMarkups();
            return true;
        case 32796:
            EditMarkupFile(0);
            return true;
        case 32798:
            OnDeleteAllMarkups();
            return true;
        case 32799:
            ApplyMapping(0);
            return true;
        case 32800:
            ApplyMapping(3);
            return true;
        case 32840:
            ApplyMapping(1);
            return true;
        case 32850:
            ApplyMapping(2);
            return true;
        case 32801:
            OnShowHotspots();
            return true;
        case 32805:
            ZoomIn();
            return true;
        case 32806:
            ZoomOut();
            return true;
        case 32823:  // Page Setup does nothing
            return true;
        case 32834:
            OnSelectPage();
            return true;
        case 32835:
            CopyToEmfFile();
            return true;
        case 32859:
            CropToSelection();
            return true;
        case 57604:
            SaveAs(true, true, -1);
            return true;
        case 32836:  // Plot Submit
            OnPlotSubmit();
            return true;
        case 32841:
            ShowPictureProperties();
            return true;
        case 32842:
            TransformToHyperlink();
            return true;
        case 32846:
            OnPrintSetup();
            return true;
        case 32857:
            OnPrintDlg(false, 0.0f);
            return true;
        case 32851:
            OnRefresh();
            return true;
        case 32852:
            OnRestoreInitialView();
            return true;
        case 32854:
            shell_open(kQelvonMakerAddress);
            return true;
        case 32860:
            app.TiffViewMode = app.TiffViewMode ? 0 : 1;
            return true;
        case 32865:
            ShowMeasurementSettings();
            return true;
        case 32866:
            ShowColorManagement();
            return true;
        case 32867:
            ShowLayers();
            return true;
        case 32875:
            app.TiffEnhMono = app.TiffEnhMono == 1 ? 0 : 1;
            Redraw();
            return true;
        case 57601:
            OpenFileDialog();
            return true;
        case 57634:
            CopySelection();
            return true;
        case 57635:
            CutMarkups();
            return true;
        case 57637:
            PasteMarkups();
            return true;
        case 57643:
            UndoMarkup();
            return true;
        case 57664:
            ShowAboutBox();
            return true;
        case 57670:
            ShowHelp();
            return true;
        default:
            return false;
    }
}

void CQelvonCtrl::OnRefresh() {
    ForgetViewPictures();
    m_bDirty = 1;
    m_bBusy = 0;
    if (m_window) m_window->update();
}

void CQelvonCtrl::OnShowHotspots() {
    CQelvonApp& app = qelvon_app();
    if (m_pAppStructures && m_pStructureSite) m_pAppStructures->DrawAllObjects(m_pStructureSite);
    app.ShowHotspots = app.ShowHotspots ? 0 : 1;
    Redraw();
}

// ---- The context menu ----

std::vector<ui_menu_item> CQelvonCtrl::ContextMenuItems() const {
    const QelvonConfigList config = qelvon_parse_config_list(m_strConfigMenu);
    std::vector<ui_menu_item> menu = qelvon_menu_177();
    if (config.none) return {};
    if (!m_strConfigMenu.empty()) {
        for (std::int32_t at : config.removals)
            if (at >= 0 && static_cast<std::size_t>(at) < menu.size()) menu.erase(menu.begin() + at);
    } else if (!m_pContainerBrowser && menu.size() > 20) {
        menu.erase(menu.begin() + 20);
    }
    std::erase_if(menu, [&](const ui_menu_item& i) {
        return i.command == 32836 || i.command == 32875 ||
               (m_bTiff && (i.command == 32866 || i.command == 32867));
    });
    // The update pass.
    auto update = [&](auto&& self, std::vector<ui_menu_item>& items) -> void {
        for (ui_menu_item& i : items) {
            if (!i.submenu.empty()) self(self, i.submenu);
            if (i.command) CommandState(i.command, &i.enabled, &i.checked);
        }
    };
    update(update, menu);
    return menu;
}

void CQelvonCtrl::OnRButtonUp(QelvonPoint p) {
    // In markup mode the editor takes the click first when it finishes or leaves a tool.
    if (MarkupMouse(4, 0, p)) return;
    const std::vector<ui_menu_item> menu = ContextMenuItems();
    if (menu.empty()) return;
    QPoint at(p.x, p.y);
    if (m_window) at = m_window->mapToGlobal(at);
    const int command = ui_track_menu(menu, at.x(), at.y());
    if (command) OnCommand(command);
}

// ---- The window's other messages ----

int CQelvonCtrl::OnCreate() {
    qelvon_trace("CQelvonCtrl::OnCreate\n");
    CreateMarkupTool();
    return 0;
}

void CQelvonCtrl::OnLButtonDblClk(QelvonPoint p) {
    MarkupMouse(3, 0, p);
}

void CQelvonCtrl::OnShowWindow(bool, int status) {
    if (status == 1) m_bBusy = 1;  // the parent is closing
}

void QelvonWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is the double click alone.
    if (control_ && event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        control_->OnLButtonDblClk({p.x(), p.y()});
    }
    event->accept();
}

void QelvonWindow::RightButtonUp(QMouseEvent* event) {
    if (!control_) return;
    const QPoint p = event->position().toPoint();
    control_->OnRButtonUp({p.x(), p.y()});
}

// ---- The commands' dialogs ----

int CQelvonCtrl::OpenFileDialog() {
    CQelvonApp& app = qelvon_app();
    ui_open_request request;
    request.caption = u"Open";
    request.folder = app.last_open_folder;
    request.filter =
        u"Files (*.cgm;*.tif;*.tiff)|*.cgm;*.tif;*.tiff|CGM Files (*.cgm)|*.cgm|"
        u"TIFF Files (*.tif;*.tiff)|*.tif;*.tiff||";
    request.filter_index = app.FilterIndex;
    const std::vector<std::u16string> files = ui_open_files(&request);
    if (files.empty() || files[0].empty()) return 0;
    const std::u16string& path = files[0];
    app.FilterIndex = request.filter_index;
    std::size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) slash = path.rfind(u'/');
    app.last_open_folder = slash == std::u16string::npos ? path : path.substr(0, slash);
    VIEWINFO view;
    view.x1 = m_view.x1, view.y1 = m_view.y1, view.x2 = m_view.x2, view.y2 = m_view.y2;
    view.percent = m_bViewPercent;
    view.mapping = m_nMapping;
    view.zoom = m_dZoom;
    view.file_name = m_strFileName;
    view.picture = 0;
    app.RememberView(view);
    if (m_pContainerBrowser) {
        // The hosting browser opens the file in the control's frame.
        log_report(1, "Open: the hosting browser opens \"%s\"\n", u8s(path).c_str());
        return 1;
    }
    // The same questions as when the control goes, before the document closes.
    AskBeforeClosing();
    m_strCroppedFile.clear();
    m_strModifiedFrom.clear();
    com_error_info error;
    if (OpenDocument(path, &error) != COM_S_OK) {
        ui_message_box(error.description.empty() ? u"Unable to open " + path : error.description, u"Open",
                       UI_MB_OK);
        return 0;
    }
    return 1;
}

void CQelvonCtrl::OnSelectPage() {
    QelvonPictureNumberDialog dialog(m_nPicture, m_window);
    if (ui_run_dialog(&dialog) == QDialog::Accepted) {
        std::int32_t n = 0;
        if (qelvon_parse_picture_number(dialog.text(), &n)) {
            m_nPicture = n;
            Redraw();
        } else {
            ui_message_box(u"Please enter an integer.", u"Select picture number", UI_MB_OK);
        }
    }
    if (m_window) m_window->setFocus();
}

QelvonPictureFacts CQelvonCtrl::PictureFacts() const {
    QelvonPictureFacts f;
    f.file_name = m_strFileName;
    f.description = m_pszDescription;
    f.x1 = m_extent.x1, f.y1 = m_extent.y1, f.x2 = m_extent.x2, f.y2 = m_extent.y2;
    f.scale = m_dScale;
    f.tiff = m_bTiff != 0;
    if (m_pTiffView) f.info = m_pTiffView->PageInfo();
    return f;
}

void CQelvonCtrl::ShowPictureProperties() {
    QelvonPropertiesDialog dialog(qelvon_picture_properties_text(PictureFacts()), m_window);
    ui_run_dialog(&dialog);
    if (m_window) m_window->setFocus();
}

int CQelvonCtrl::ShowColorManagement() {
    CQelvonApp& app = qelvon_app();
    QelvonColorDialog dialog(qelvon_color_start(app.ColorConv, app.MediaColor, app.Mono, m_bTiff != 0),
                             m_window);
    if (ui_run_dialog(&dialog) != QDialog::Accepted) return 0;
    const QelvonColorChoice c = dialog.choice();
    app.ColorConv = c.convert;
    app.MediaColor = c.media;
    app.Mono = c.mono;
    if (m_bTiff && m_pTiffView) m_pTiffView->Close();
    Redraw();
    return 1;
}

void CQelvonCtrl::ShowLayers() {
    if (!m_pAppStructures) return;
    QelvonLayersDialog dialog(m_pAppStructures->m_layers, m_pAppStructures->m_layerVis, m_window);
    if (ui_run_dialog(&dialog) != QDialog::Accepted) return;
    qelvon_apply_layer_states(m_pAppStructures->m_layers, dialog.states(), &m_pAppStructures->m_layerVis);
    Redraw();
}

void CQelvonCtrl::ShowAboutBox() {
    QelvonAboutDialog dialog(m_window);
    ui_run_dialog(&dialog);
}

void CQelvonCtrl::ShowHelp() {
    const std::u16string help = qelvon_app().GetModuleDirectory() + u"/Dunmerra Log Viewer.chm";
    if (!QFileInfo(QString::fromStdU16String(help)).isFile()) {
        ui_message_box(u"No help file is installed (" + help + u").", u"Help", UI_MB_OK);
        return;
    }
    shell_open(u8s(help));
}
