// The viewer control object: one per hosting window. It holds the state
// every part of the control shares, answers its members by DISPID over the
// member table, fires its events, loads and saves its persistent properties
// and asks before it loses unsaved work at teardown.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/object/qelvon_app.h"
#include "control/view/qelvon_dc.h"
#include "control/document/qelvon_fragment.h"
#include "control/view/qelvon_view_pictures.h"
#include "platform/com/com_control.h"
#include "platform/com/com_dispatch.h"
#include "printing/dialogs/printer_settings.h"
#include "printing/hrender/hrender.h"

class CAppStructures;
class CMarkupTool;
class MarkupLayer;
class CUndoManager;
class QelvonMarkupHost;
struct MarkupBitmap;
class CNavigatorDlg;
class CPageNumberEdit;
class QLabel;
class QTimer;
class QToolBar;
class CQelvonCtrl;
class CTiffView;
class QelvonStructureSite;
struct QelvonViewGeometry;

// The control's window: a child of the host's window.
class QelvonWindow final : public QWidget {
public:
    QelvonWindow(CQelvonCtrl* control, QWidget* parent);
    ~QelvonWindow() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Size and input (qelvon_input.cpp).
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Double click and the context menu (qelvon_commands.cpp).
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void RightButtonUp(QMouseEvent* event);
    // Focus and leave (qelvon_toolbar.cpp).
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Follows the host window's size while it fills the host's client area.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQelvonCtrl* control_;
};

struct QelvonPoint {
    std::int32_t x = 0, y = 0;
};
struct QelvonSize {
    std::int32_t cx = 0, cy = 0;
};
struct QelvonBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// One scroll bar as the control counts it: range 0 to `max`, `page` pixels
// seen, `pos` the first of them (at most max - page).
struct QelvonScrollInfo {
    std::int32_t max = 0, page = 0, pos = 0;
    bool operator==(const QelvonScrollInfo&) const = default;
};
struct QelvonViewState;
struct QelvonViewGeometry;
struct QelvonPictureFacts;
struct ui_menu_item;

// Loads the document a property load names (`LoadFile`): answers true and
// sets `m_strFileName` on success, else false with a failure text.
using QelvonFileLoader = bool (*)(CQelvonCtrl* control, const std::u16string& path, std::u16string* failure);
// Test seam: null puts the control's own loader back.
void qelvon_set_file_loader(QelvonFileLoader loader);

class CQelvonCtrl final : public com_dispatch_impl,
                          public com_event_source,
                          public com_control,
                          public com_property_notify_source,
                          private com_refcount {
public:
    CQelvonCtrl();
    ~CQelvonCtrl();

    // Answers a new control with one reference (the factory's create).
    static com_unknown* CreateObject();

    // com_unknown
    com_result query_interface(const com_guid& iid, void** out) override;
    std::uint32_t add_ref() override { return add_ref_impl(); }
    // The last reference given up while a run of this control is on the
    // stack takes effect once the run has returned.
    std::uint32_t release() override;

    // A command that would close, replace or destroy the document while a
    // drawing run of this control is on the stack (reached from a modal box
    // shown during the run, or from a host's event sink) is called once the
    // run has returned, the control kept alive until then: answers true when
    // `action` was deferred so, false when no run is under way (the caller
    // goes on at once).
    bool DeferWhileRunning(std::function<void()> action);
    // The control's drawing runs on the application's thread now on the stack.
    int m_nRunDepth = 0;

    // com_dispatch
    const com_member_table& members() const override;

    // com_event_source
    com_result advise(com_dispatch* sink, std::uint32_t* cookie) override;
    com_result unadvise(std::uint32_t cookie) override;

    // com_property_notify_source
    com_result advise_property_notify(com_property_notify_sink* sink, std::uint32_t* cookie) override;
    com_result unadvise_property_notify(std::uint32_t cookie) override;

    // com_control
    com_result set_client_site(com_client_site* site) override;
    com_result init_new() override;
    com_result load(com_property_bag* bag) override;
    com_result save(com_property_bag* bag, bool clear_dirty) override;
    com_result activate(std::uintptr_t parent, const com_rect& rect) override;
    com_result set_rect(const com_rect& rect) override;
    std::uintptr_t window() override;
    com_result close() override;
    bool is_dirty() override { return m_bModified; }
    std::int32_t ready_state() override { return m_lReadyState; }
    std::uint32_t misc_status() override;
    std::uint32_t control_flags() override;
    std::vector<com_guid> property_pages() override;

    // Operations of the control object.
    void OnResetState();
    void OnSetClientSite();
    void OnDestroy();
    void SetStatusText(const std::u16string& text);
    std::int32_t SetPictureNumber(std::int32_t picture);
    void FireClickObject(const std::u16string& id, const std::u16string& name);
    void FireEvent(std::int32_t dispid, com_args args);
    // The browser's events (the sink's dispatch map).
    void OnBrowserEvent(std::int32_t dispid, const com_args& args);
    // Document loading (qelvon_load.cpp): 0 the document is open, 1 it is
    // not (with a text to show in *error when there is one).
    int LoadFile(const std::u16string& name, std::u16string* error);
    // Closes the document: its description, font names, TIFF view and
    // temporary files go; the path stays until the next load.
    void CloseDocument();
    // The CGM branch of LoadFile: parameter file and scan. `extent` is x1
    // (right), y1 (top), x2 (left), y2 (bottom).
    int CheckCgmFile(double extent[4], std::int32_t* metric, double* mm_per_vdc, std::u16string* error);
    // A TIFF document's page `m_nPicture` read, when the view shows another:
    // the extent becomes its size and the whole page is shown.
    void ShowTiffPage();
    // The put of CgmPath and FileName: close, load, and on success redraw.
    com_result OpenDocument(const std::u16string& name, com_error_info* error);

    // Drawing (qelvon_draw.cpp). Rectangles are in the context's pixels.
    void OnDraw(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid);
    // Draw the current picture or page so that the view fills `bounds`;
    // `window` for the control's own window (hotspots are collected and Esc
    // counts), false for thumbnails and copies. Answer 1 when a picture was
    // drawn, 0 when none was (white), -1 when the interpreter was busy on
    // this thread (nothing done; the window is painted again later).
    int DrawCgm(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid, bool window = true);
    // The host block and the params of DrawCgm's run into `dc`; `wanted`
    // holds the name of a picture asked for by name (params point into it).
    void FillRunParams(gdi_dc* dc, bool window, win_host* host, RenderParams* params, std::u16string* wanted);
    int DrawTiff(gdi_dc* dc, const gdi_rect& bounds, const gdi_rect& invalid);
    void SaveScreenBitmap(gdi_dc* dc, const gdi_rect& bounds);
    // A picture drawn whole onto the window is kept by sharing the window's
    // pixels; this copies it out of them (into m_bmpScreen) while the view
    // is unchanged, and gives it up otherwise. Called before anything draws
    // over the window's pixels.
    void TakeKeptPicture();
    // The whole document drawn into a thumbnail `height` pixels high (null
    // without a document or an extent of no size).
    QelvonDcPtr UpdateNavigator(int height);
    // The window's paint: OnDraw on the window's raster context for the
    // invalid rectangle; answers the context to copy from (null: nothing).
    gdi_dc* PaintWindow(const gdi_rect& invalid);
    // Redraw: the picture is interpreted again at the next paint. Outside a
    // change of view it forgets the pictures of views shown before.
    void Redraw();
    // Pictures of views shown before: a whole drawing of the window is kept
    // with its run's inputs when the view changes, and a paint whose run
    // would have the same inputs copies it. Only commands that change the
    // view alone hold a ViewChangeScope; any other Redraw, a Refresh and a
    // new document forget them.
    class ViewChangeScope {
    public:
        explicit ViewChangeScope(CQelvonCtrl* c) : c_(c) { ++c_->m_viewChangeDepth; }
        ~ViewChangeScope() { --c_->m_viewChangeDepth; }
        ViewChangeScope(const ViewChangeScope&) = delete;
        ViewChangeScope& operator=(const ViewChangeScope&) = delete;

    private:
        CQelvonCtrl* c_;
    };
    // The kept picture, when it is a whole drawing of the view about to be
    // left, goes to the pictures of views shown before.
    void KeepViewPicture();
    void ForgetViewPictures();
    // The inputs the window's drawing run of the current view would have
    // (false: such a run is not kept).
    bool WindowRunInputs(QelvonRunInputs* out);
    QelvonViewPictures m_viewPictures;
    std::optional<std::pair<QelvonRunInputs, QelvonRunOutputs>> m_keptRun, m_drawnRun;
    std::uint64_t m_viewGeneration = 0;
    int m_viewChangeDepth = 0;
    bool m_drawnFromViewPicture = false;
    // The first picture of a zoom: the window's pixels of the view before a
    // change of scale, stretched to where the new view shows them and put
    // on the screen at once, until the sharp drawing of the paint that
    // follows replaces them. PreviewAnchor notes the view before the change
    // (where the client's corners lie in VDC); ShowScaledPreview, called
    // after it and before Redraw, shows the stretched pixels (true when it
    // did).
    struct QelvonPreviewAnchor {
        bool usable = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    QelvonPreviewAnchor PreviewAnchor() const;
    // `keep_before` false: the view before is not kept as a view shown
    // before (a notch of the wheel, whose scales 1.1 and 0.9 seldom lead
    // back to it).
    bool ShowScaledPreview(const QelvonPreviewAnchor& before, bool keep_before = true);
    // A turn of the wheel with Ctrl: each notch shows the stretched picture
    // at once, and the sharp drawing waits until the wheel has rested this
    // long (milliseconds), so that a turn of several notches draws the
    // picture once instead of at every notch. RedrawWhenWheelRests starts
    // the wait again, but never past m_wheelLongestMs from the first notch
    // of the wait, so that a long turn is drawn sharp every so often.
    void RedrawWhenWheelRests();
    int m_wheelSettleMs = 120;
    int m_wheelLongestMs = 500;
    std::chrono::steady_clock::time_point m_wheelTurnStart{};
    // Only a view whose last whole drawing took at least this long (in
    // milliseconds of the clock) gets the first picture: a faster drawing
    // is on the screen within a frame anyway.
    double m_previewAfterMs = 16;
    double m_lastWholeDrawMs = 0;
    // The last drawing of the picture laid something out over the part in
    // view (a seismic section's interpolated density background): a part of
    // the window drawn alone would not join the pixels beside it, so the
    // picture is drawn whole instead.
    bool m_layoutFollowsView = false;
    // Save As (qelvon_save.cpp): the path written, or empty when nothing was
    // (cancelled or failed; the document and its state stay as they were).
    std::u16string SaveAs(bool prompt, bool markperm, std::int32_t types);
    // The view (or the copy area) as an LZW TIFF at the document's own
    // resolution, where the file dialog says: the path, or empty.
    std::u16string CopyViewToTiff();
    // Metafile copies (qelvon_metafile_copy.cpp): the view or the copy area
    // as an enhanced metafile at `path` (description "scale %f"); false with
    // message 215 when it cannot be made.
    bool RenderToEmf(const std::string& path, bool include_markups);
    // Command "Copy picture data to EMF": the file written, or empty.
    std::u16string CopyToEmfFile();
    // The picture as the clipboard's EMF ("image/x-emf").
    void CopyPictureToClipboard();
    // CopyTo (qelvon_copy_members.cpp): 21 the clip metafile (its path), 22
    // a TIFF of the view where the dialog says (its path), else the
    // clipboard (empty). Edit's copy: the selected area to the clipboard.
    std::u16string CopyTo(std::int32_t destination);
    void CopySelectionToClipboard();
    // The crop (qelvon_crop.cpp): the copy area becomes the document. 1 when
    // it did, 0 when not (with a message).
    int CropToSelection();
    // The converter profile a metafile description names (4 when none).
    static int CheckWebCgmProfile(const std::u16string& description);
    // The toolbar window is shown or hidden (the browser's window state).
    void ShowToolbarWindow(bool show);

    // View fitting, zoom, pan, paging and scrolling (qelvon_view_ctrl.cpp).
    void ComputeFitView();
    // False when the view could not be applied (zero sizes): nothing changed.
    bool ApplyView(bool place, const double* centre);
    void UpdateScrollBars();
    // The client area with the shown scroll bars added back.
    void GetClientSize(std::int32_t* cw, std::int32_t* ch) const;
    // The client rectangle's size (without the shown bars).
    QelvonSize ClientRectSize() const;
    void ApplyMapping(std::int32_t mapping);
    // The view of a document just opened: a view-context object's box, else
    // the picture fitted to the window, else the whole picture.
    void FitOpenedView();
    void OnRestoreInitialView();
    void SetRotation(float degrees);
    void ZoomIn();
    void ZoomOut();
    void ZoomRect(std::int32_t x, std::int32_t y);
    void OnMouseWheel(bool control, std::int32_t delta);
    void PanBy(std::int32_t dx, std::int32_t dy);
    void PageView(int direction, std::int32_t amount, bool to_edge);
    void ScrollViewBy(std::int32_t dx, std::int32_t dy);
    // Scroll-bar codes 0-8 (line, page, thumb position and track, ends, end scroll).
    void OnHScroll(int code, std::int32_t track);
    void OnVScroll(int code, std::int32_t track);
    void OnScroll(bool vertical, int code, std::int32_t track);
    void OnSize(std::int32_t cx, std::int32_t cy);
    // A bar's numbers, shown through the window's scroll bar.
    void SetScrollBar(bool vertical, const QelvonScrollInfo& info, bool redraw);
    // The view before a change, for the undo history.
    void RecordViewChange(const std::u16string& file_name, std::int32_t picture);
    // The client point in VDC.
    void ClientPointToVdc(std::int32_t x, std::int32_t y, double* vx, double* vy) const;
    // Moves the window's contents by (dx, dy) pixels.
    void ScrollContents(std::int32_t dx, std::int32_t dy);
    void InvalidateRect(const QelvonRect& rect);
    // The view state as the geometry rules take it, and back.
    QelvonViewState ViewState() const;
    void TakeViewState(const QelvonViewState& g, bool redraw_bars);
    // Zooms by a factor around the client centre; false when the zoom would
    // make an empty or infinite view (nothing changed).
    bool ZoomBy(double factor);

    // Mouse and keys (qelvon_input.cpp).
    void OnLButtonDown(QelvonPoint p);
    void OnMouseMove(bool left_button, QelvonPoint p);
    void OnLButtonUp(QelvonPoint p);
    // `flags` is the key message's high word (scan code, extended key,
    // previous state, transition).
    void OnKeyUp(std::int32_t key, std::uint16_t flags, bool control_down);
    void OnLinkMenuCommand(std::int32_t id);
    // The hotspot object under a client point (hover, with its highlight
    // and tip) or clicked there (its link followed): its id and name.
    bool HoverObject(QelvonPoint p, std::u16string* id, std::u16string* name);
    bool ClickAt(QelvonPoint p, std::u16string* id, std::u16string* name);
    // The store's objects (qelvon_hotspots.cpp).
    std::int32_t NumberObjects() const;
    std::u16string ObjectIdAt(std::int32_t position) const;
    std::u16string ObjectNameById(const std::u16string& id) const;
    bool HighlightObject(const std::u16string& id);
    void ClearAllHighlight();
    // A VDC point in client pixels.
    QelvonPoint VdcPointToClient(float x, float y) const;
    void SetCursorResource(int id);
    // The zoom drag's dotted rectangle, drawn and erased with XOR.
    void DrawFocusRect(QelvonPoint a, QelvonPoint b);
    // Shows the window's pixels as they are now, without a paint's drawing.
    void ShowWindowPixels();
    // Paints at once what was invalidated for drawing, unless the picture
    // must be interpreted again (its paint is queued).
    void PaintPendingNow();

    // Commands, their update rules, the context menu, the window's other
    // messages, the markup entry points and the commands' dialogs
    // (qelvon_commands.cpp). OnCommand answers false for a command it does
    // not handle.
    bool OnCommand(int id);
    bool HandlesCommand(int id) const;
    void CommandState(int id, bool* enabled, bool* checked) const;
    std::vector<ui_menu_item> ContextMenuItems() const;
    void OnRButtonUp(QelvonPoint p);
    int OnCreate();
    void OnLButtonDblClk(QelvonPoint p);
    void OnShowWindow(bool show, int status);
    void OnRefresh();
    void OnShowHotspots();
    void SetMarkupTool(int tool);
    int BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, int tiled, int index, int transparent);
    // The markup editor (qelvon_markups.cpp): made when there is none (false
    // when it cannot be), deleted with the document.
    bool CreateMarkupTool();
    void DeleteMarkupTool();
    // The editor's markups over a drawing of the view on `dc` (the window's
    // pixels or a copy's page), with the selection's handles.
    // `dx`, `dy` place the view's client origin on `dc` (a band of a copy);
    // copy-area and print-section rectangles and the markup being drawn only
    // with `selection_rects` (the window's drawing).
    void DrawMarkups(gdi_dc* dc, int dx = 0, int dy = 0, bool selection_rects = true);
    bool HasMarkupsToDraw() const;
    // The window painted again from the kept picture, with the markups.
    void InvalidateMarkups();
    // The hotspot store was emptied for a new drawing; the hyperlinked
    // markups join it again after the drawing.
    void MarkupHotspotsReset();
    void MarkupHotspotsMake();
    // The mouse in markup mode (qelvon_markups.cpp): true when the editor took it.
    bool MarkupMouse(int what, unsigned flags, QelvonPoint p);
    // Delete all markups: each taken off the list with a deleted-record, in
    // one undo group.
    void DeleteAllMarkups();
    // The crop's part: every markup off the list with a deleted-record in
    // the open undo group; the modified flag cleared.
    void TakeOffAllMarkups();
    // The update rule of a markup command (Cut as Copy, Paste by the clipboard).
    bool MarkupCommandEnabled(int id) const;
    // The default text font of new text markups (the editor made when there is none).
    void ChooseMarkupFont();
    // Edit's delete: the selected markups, with undo.
    void DeleteSelectedMarkups();
    // The markups saved into the document's markup file without asking.
    std::u16string SaveMarkupsBeside();  // the path written, empty when none
    // No handles in copies: the editor's selection emptied.
    void ClearMarkupSelection();
    // The newest markup file of the page shown restored (the editor made when there is none).
    void RestoreMarkupsBeside();
    // Whether there are markups changed since they were restored or saved
    // (every edit counts: drawing, moves, resizes, deletions, attributes, texts).
    bool MarkupsChanged() const;
    // Copies of the markups in the control's private folder
    // (qelvon_markup_keep.cpp). A change arms a timer: a few seconds later
    // the changed markups are written (atomically) to this process's
    // recovery copy for the document and page, or the copy is removed when
    // nothing is left unsaved; the copy goes when the editor does.
    void NoteMarkupChange();
    void KeepMarkupRecovery();
    void DropMarkupRecovery();
    // A close that cannot ask and cannot save beside the document keeps the
    // markups in the private folder: the path, empty when that failed too.
    std::u16string KeepMarkupsPrivately();
    // At the open: markups a killed process left in its recovery copy, and
    // markups kept in the private folder, are offered back, naming where
    // they are.
    void OfferKeptMarkups();
    // The private folder's name of the document's copy of a kind ("Kept",
    // or "Recovery" with the process id); empty without a document.
    std::u16string KeptMarkupsPath(const std::u16string& kind, long pid) const;
    // Before changed markups are let go: "[204]" asks; Yes saves them through
    // the dialog. False on Cancel or when that save did not happen.
    bool AskAboutChangedMarkups();
    // Writes the markups to an XML markup file (save) or appends those of one.
    void SaveMarkupsToFile(bool save, const std::u16string& path);
    void CloseSymbolsPalette();
    void EndMarkupMode();
    // The selection kind (-1: no selection rectangle) and the markup count.
    std::int32_t CountMarkups(std::int32_t* count) const;
    // -1 deletes the markups, 0 restores them (dialog), 1 saves them
    // (dialog), 2 saves them beside the document without the dialog, 3
    // restores those of the page shown without the dialog (a restore over
    // changed markups asks first); true
    // when done (or nothing to do), false when cancelled or failed.
    bool EditMarkupFile(int action);
    void OnSaveMarkups();
    void OnDeleteAllMarkups();
    void CopySelection();
    void CutMarkups();
    void PasteMarkups();
    void UndoMarkup();
    void TransformToHyperlink();
    int OpenFileDialog();
    void OnSelectPage();
    QelvonPictureFacts PictureFacts() const;
    void ShowPictureProperties();
    int ShowMeasurementSettings();
    int ShowColorManagement();
    void ShowLayers();
    void ShowAboutBox();
    void ShowHelp();
    // Plot Submit: the document handed to an installed plotting program.
    void OnPlotSubmit();
    // PrintAt's print with what the host's site asks of it (its print
    // ticket: a printer for this print only, copies, a paper size): the print
    // dialog with `setup`, else the print through the printer. 0 sent, 1
    // cancelled or not sent.
    int PrintForHost(bool setup, float rotation);
    // The questions before unsaved work goes (teardown and Open).
    void AskBeforeClosing();
    // The bars (qelvon_toolbar.cpp): the view toolbar, docked or floating,
    // and the page bar; -1 when a toolbar window cannot be made.
    int CreateToolbar();
    void ShowToolbarFrame();
    void HideToolbarFrame();
    void OnShowHideToolbar();
    void OnFloatDockToolbar();
    // A toolbar's command; false for one that waits for markups or printing.
    bool OnBarCommand(int id);
    // Copy, Paste and Undo on the toolbar (docked, or floating for this
    // control) take the enabled state of the Edit menu's entries; run when
    // the event loop goes idle, after each action.
    void UpdateToolbarButtons();
    void UpdatePageControls();
    void GoToPicture(std::int32_t n);
    void OnGoToPage();
    void OnNextPicture();
    void OnPrevPicture();
    // A mouse move over no hotspot: the page bar of a multi-page TIFF.
    void PopUpPageBar();
    void OnMouseLeave(QPoint global);
    void OnKillFocus(QWidget* next);
    void OnSetFocus();
    // Teardown: the floating window goes to another user or with the last.
    void ReleaseToolbars();
    // The navigator (qelvon_navigator.cpp): opens it, or closes it when open.
    void ShowNavigator();

    // Members of the automation interface (qelvon_automation.cpp): answers
    // the call, or false for a member it does not answer.
    bool AutomationMember(const com_member& member, bool put, com_args& args, com_variant* result,
                          com_error_info* error, com_result* status);
    std::u16string GetViewport() const;
    void SetViewport(const std::u16string& text);
    std::int32_t DeletePicture(std::int32_t n);
    void ResetDefaults();
    std::int32_t ScrollTo(std::int32_t flag, std::int32_t pos);
    void Zoom(const std::u16string& updown);
    void Page(const std::u16string& dir);
    // A new temporary file in the control's temporary folder, created empty
    // and exclusively; empty when none can be made.
    std::u16string MakeTempFileName(const std::u16string& base, const std::u16string& extension);

    // Printing (qelvon_print*.cpp). The layout of a print: the print
    // rectangle by area (0 the extent, 1 the part in the window, other: the
    // editor's area selection, else its print sections stacked under the
    // first, else `rect`), the scales of the mode, the printed and paper sizes
    // in millimetres and the sheets across and down. `printWidth` and
    // `printHeight` carry the wanted size in for mode 9.
    void ComputePrintLayout(long area, long mode, float factor, bool landscape, bool turnPaper,
                            const double rect[4], long* pagesAcross, long* pagesDown, double* xScale,
                            double* yScale, double printRect[4], double* printWidth, double* printHeight,
                            double* paperWidth, double* paperHeight);
    // Takes the settings of the printer `DefaultPrinterName` into m_devMode:
    // 1, or 0 when the printer is unknown (m_devMode unchanged).
    int SavePrinterSettings();
    // The print system is asked only when a print needs it: once, the
    // system's default printer when none is chosen and, with `settings`,
    // that printer's settings (SavePrinterSettings) with its paper as the
    // default paper; what it could not answer is asked again by the next print.
    void FindPrinter(bool settings);
    // Hands m_devMode's orientation to the printer for the prints of this
    // process: 1, or 0 when the printer is unknown.
    int RestorePrinterOrientation();
    // Command 32846: the printer set-up dialog; on OK the module's paper size.
    void OnPrintSetup();
    // The print dialog and the print: 0 sent, 1 cancelled or not started.
    int OnPrintDlg(bool setup, float rotation);
    // The current picture on `printer` (owned from here on, deleted at the
    // end), or when null on a context made for `DefaultPrinterName`.
    int PrintToPrinter(float rotation, gdi_dc* printer);
    // Chosen pages of a multi-page TIFF through the reduced print dialog.
    int PrintDocument(long pages);
    // The continuous raster branch of the print dialog (its last step): 0
    // when the stream was sent or saved (or the save cancelled), 1 when it
    // stopped before.
    int PrintContinuous();
    // The page code of the printer's current paper; 0 when not found.
    int LookupPaperCode(const std::u16string& printer);
    // Sends `file` to `printer` as a raw job named `document`, `copies`
    // times, and deletes it: 0, or the system error code.
    int SendRawFileToPrinter(const std::u16string& printer, const std::u16string& file,
                             const std::u16string& document, std::uint16_t copies);
    // The stamp text of a sheet with its alignment code (0 left, 1 centre, 2
    // right); empty when the stamp file cannot be read (message 321 shown,
    // once a print: m_bStampMissingTold) or expands to nothing.
    std::u16string ExpandPrintStamp(long* alignment, long page);
    // The stamp under the pixel row `bottom` of a printer context: one line
    // per baseline, the first 0.2 inch under `bottom`.
    void DrawPrintStamp(gdi_dc* dc, long bottom, long page);
    // The pixel rows of a printer context that the stamp takes under the
    // printed area (0 without a stamp text).
    long PrintStampHeight(gdi_dc* dc);
    // The sheets of a print through the printer (a document started on `dc`).
    void PrintCgmPanels(gdi_dc* dc, long pagesAcross, long pagesDown, double panelWidth, double panelHeight,
                        long pageWidth, long pageHeight, const double printRect[4]);
    void PrintTiffPanels(gdi_dc* dc, long pagesAcross, long pagesDown, double panelWidth, double panelHeight,
                         long pageWidth, long pageHeight, const double printRect[4]);
    // `sections` are left, bottom, right, top in VDC.
    void PrintCgmSections(gdi_dc* dc, const std::vector<std::array<float, 4>>& sections, long pagesAcross,
                          long pagesDown, double panelWidth, double panelHeight, long pageWidth,
                          long pageHeight);
    void PrintTiffSections(gdi_dc* dc, const std::vector<std::array<float, 4>>& sections, long pagesAcross,
                           long pagesDown, double panelWidth, double panelHeight, long pageWidth,
                           long pageHeight);

    // The shared state, in declaration order (see the README for who fills
    // what).
    CNavigatorDlg* m_pNavigator = nullptr;
    int m_bPageBarShown = 0;
    int m_bCreated = 0;
    com_dispatch* m_pBrowserSink = nullptr;  // owned; the sink on the browser's events
    std::uint32_t m_browserCookie = 0;
    std::int32_t m_nPictures = 0;
    int m_bVScroll = 0, m_bHScroll = 0;
    int m_bTiff = 0;
    std::u16string m_szPageUrl;
    com_variant m_varFragment;
    com_ptr<com_browser> m_pContainerBrowser;
    com_ptr<com_browser> m_pBrowser;
    QelvonDcPtr m_bmpScreen;  // the kept picture
    // The kept picture is the window's pixels themselves (not copied out).
    bool m_keptInWindow = false;
    int m_bDirty = 1;
    int m_bThumbTracking = 0;
    std::int32_t m_nPicture = 1;
    QelvonPoint m_ptDown, m_ptLast;
    std::u16string m_strModifiedFrom;
    double m_dMeasureScale = 1.0;
    std::int32_t m_nPrintScale = 6;
    // The print state: kept between prints (qelvon_print*.cpp).
    int m_bFormFeed = 0;
    std::uint16_t m_nCopies = 1;
    print_devmode m_devMode;  // the chosen printer's settings
    bool m_bPrinterFound = false;          // FindPrinter has the default printer (or there is none)
    bool m_bPrinterSettingsFound = false;  // FindPrinter took its settings
    float m_fPrintFactor = 1.0f;
    std::u16string m_strPrintFactor;
    std::int32_t m_nPrintArea = 0;
    double m_dPrintWidth = 0, m_dPrintHeight = 0;  // millimetres
    double m_dPaperWidth = 0, m_dPaperHeight = 0;  // millimetres
    // What the print dialog handed over for the continuous branch: the raster
    // device request (cleared before each dialog, its options all -1), the
    // printer model index recognised, whether the printer's port is a file,
    // and the dialog's colour and portrait choices.
    hrender_request m_printRequest;
    int m_nPrintModelIndex = -1;
    int m_bPrintPortIsFile = 0;
    int m_nPrintColour = 0;
    int m_nPrintPortrait = 0;
    // Set when the printer refused a sheet of the print under way (its
    // remaining sheets are left out).
    int m_bPrintFailed = 0;
    // Message 321 (no stamp file) was shown for the print under way; each
    // print starts with it cleared.
    bool m_bStampMissingTold = false;
    std::int32_t m_nScrollX = 0, m_nScrollY = 0;
    QelvonPoint m_ptPanAnchor;
    std::vector<std::u16string> m_tempFiles;
    std::u16string m_strCroppedFile;
    double m_dZoom = 0;
    const void* m_hCursor = nullptr;
    QelvonSize m_sizePage;
    QelvonSize m_sizeWindow;
    CTiffView* m_pTiffView = nullptr;  // owned: the page view of a TIFF document
    std::u16string m_strConfigMenu;
    std::u16string m_strConfigToolbar;
    int m_bViewPercent = 1;
    QelvonBox m_view{1, 1, 0, 0};
    int m_bFitting = 0;
    std::u16string m_pszDescription;
    std::vector<std::u16string> m_apszFontNames;  // at most 256
    PictureSelector m_pictureSel;
    ObjectSelector m_objectSel;
    std::int32_t m_nLastScrollPos = 0;
    std::int32_t m_dpi[2] = {96, 96};
    double m_dScale = 1.0;
    QelvonBox m_extent;
    float m_objectRect[4] = {};
    int m_bConfigMarkups = 0;
    // The timer of the recovery copy (a child of the window, gone with it)
    // and the copy last written.
    QPointer<QTimer> m_recoveryTimer;
    std::u16string m_strRecoveryFile;
    std::int32_t m_nMapping = 0;
    std::int32_t m_nVAlign = 1;
    std::int32_t m_nHAlign = 1;
    int m_bButtonDown = 0;
    std::u16string m_pszPictureName;
    int m_bDragging = 0;
    std::u16string m_strFileName;
    int m_bOffscreen = 0;
    QelvonBox m_runExtent, m_runWindow;
    CMarkupTool* m_pMarkupTool = nullptr;        // owned: the markup editor
    QelvonMarkupHost* m_pMarkupHost = nullptr;   // owned: what the editor sees of this control
    MarkupLayer* m_pMarkupLayer = nullptr;       // owned: the markups as the window last showed them
    CAppStructures* m_pAppStructures = nullptr;  // owned: the hotspot store
    std::int32_t m_nMouseMode = 1;
    int m_bBusy = 0;
    float m_fRotation = 0;
    CUndoManager* m_pUndo = nullptr;  // owned: the undo history of the markups and the view

    // Set while the window shows its pixels without drawing them, and while
    // a paint draws them.
    int m_bShowPixelsOnly = 0;
    int m_bInPaint = 0;
    // Set when a part of the window was invalidated for drawing and no paint
    // has drawn it yet: showing the pixels alone would swallow it.
    bool m_drawPending = false;
    // The scroll's copy of the window's pixels, kept between scrolls.
    QelvonDcPtr m_dcScroll;
    // The scroll bars' numbers (what the window's bars show).
    QelvonScrollInfo m_hScrollInfo, m_vScrollInfo;

    // The bars: children of the window, gone with it.
    QPointer<QToolBar> m_wndToolBar, m_wndPageBar;
    QPointer<CPageNumberEdit> m_wndPageEdit;
    QPointer<QLabel> m_wndPageLabel;

    // The platform's part: ready state, modified flag, window and site.
    std::int32_t m_lReadyState = COM_READYSTATE_UNINITIALIZED;
    bool m_bModified = false;
    QPointer<QelvonWindow> m_window;
    com_ptr<com_client_site> m_site;

    // The last request of the browser's window state: 1 show, 0 hide, -1 none.
    int m_toolbarWindowShown = -1;
    // The window's pixels, as large as its client area, and whether they
    // hold the current picture with its overlays (hover, outlines), so that
    // a paint of the unchanged view only shows them again.
    QelvonDcPtr m_dcWindow;
    bool m_windowHoldsPicture = false;

    // What the hotspot store needs of this control (owned).
    QelvonStructureSite* m_pStructureSite = nullptr;

    // Conversions between VDC and client pixels for the current view
    // (qelvon_view.cpp).
    QelvonViewGeometry ViewGeometry() const;
    void VdcToClient(QelvonPoint* out, float x, float y) const;
    void ClientToVdc(float* x, float* y, int cx, int cy) const;
    int MmLengthToPixels(float millimetres) const;
    void DevicePointToClient(int* cx, int* cy, int x, int y) const;
    static void RotatePoints(float cx, float cy, float degrees, float* points, int count);

protected:
    com_result call_member(const com_member& member, bool put, com_args& args, com_variant* result,
                           com_error_info* error) override;

private:
    // The run that finds a fragment's view-context object (qelvon_load.cpp).
    void FindViewContext();
    void Destroy();
    // The persistent properties, in their order, loading or saving.
    com_result DoPropExchange(com_property_bag* bag, bool loading);
    void AskSaveAs(const std::u16string& text, const std::u16string& caption, std::int32_t types);

    com_connections connections_;
    com_property_notifications notifications_;
};

// Test seam: teardown appends its steps ("crop", "modified", "document",
// "history") in the order they run; null stops it.
void qelvon_set_teardown_trace(std::vector<std::string>* trace);

// Deletes the per-printer print settings of `printer` (the subkey of the
// settings key named after it); nothing for an empty name.
void qelvon_delete_printer_settings(const std::u16string& printer);

// The control's answer for VersionInfo.
std::u16string qelvon_version_info();

// Menu 177 as it stands in the resources, before removals and updates.
std::vector<ui_menu_item> qelvon_menu_177();
