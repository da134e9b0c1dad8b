// The markup editor of one viewer control: it owns the markup list and the
// selection, turns the mouse gestures the control forwards into new, moved,
// resized and selected markups, draws the markups with the selection's
// handles, and records every change in the control's undo history.
//
// Points are client pixels; key flags are those of mouse messages (bit 0 the
// left button held, bit 2 Shift). Feedback (outlines, rubber lines, the
// rubber band) is drawn in XOR on the host's client context, so that drawing
// it twice erases it; whatever was touched is invalidated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "markups/archive/markup_list.h"
#include "markups/editor/undo_manager.h"
#include "markups/files/markup_files.h"
#include "markups/markup_host.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"

// The tool modes.
enum : std::int32_t {
    kToolArrow = 0,
    kToolSelect = 1,
    kToolLine = 2,
    kToolEllipse = 3,
    kToolRectangle = 4,
    kToolPolyline = 5,
    kToolSymbol = 6,
    kToolText = 7,
    kToolCopyArea = 8,
    kToolPrintSection = 9,
    kToolStamp = 10,
    kToolPolygon = 11,
    kToolFormationTop = 12,
    kToolMeasurement = 13,
};

// The tool mode, one for the process: the hosts' toolbars read it, and a
// mode chosen in one control is the mode of the others. Each editor sets it
// to select (1) when it is made.
extern std::int32_t MarkupToolMode;

// Key flag of mouse messages: the left button is held.
constexpr unsigned kMarkupKeyLButton = 1;

// Drag states.
enum : std::int32_t { kDragIdle = 1, kDragMove = 2, kDragHandle = 3, kDragBand = 4 };

// Formation-top group bits in a markup's fill flags.
enum : std::uint32_t { kGroupMember = 4, kGroupFirst = 8, kGroupLast = 16 };

// Picture files of the markups older than this (a week) are stale when an
// editor starts.
constexpr long kStalePictureSeconds = 7L * 24 * 3600;

class CMarkupTool {
public:
    // An editor for the control `host`, whose undo history it records into;
    // without a host the list operations that take none leave the history alone.
    explicit CMarkupTool(MarkupHost* host = nullptr);
    static std::unique_ptr<CMarkupTool> CreateObject();
    CMarkupTool(const CMarkupTool&) = delete;
    CMarkupTool& operator=(const CMarkupTool&) = delete;
    // DeleteAll, then frees the lists. The control destroys its editor while
    // its undo history is still there.
    virtual ~CMarkupTool();

    // ---- mouse ----
    void OnLButtonDown(MarkupHost& ctrl, unsigned flags, gdi_point point);
    void OnMouseMove(MarkupHost& ctrl, unsigned flags, gdi_point point);
    void OnLButtonUp(MarkupHost& ctrl, unsigned flags, gdi_point point);
    void OnLButtonDblClk(MarkupHost& ctrl, unsigned flags, gdi_point point);
    // The right button's release: 1 when the editor used the click, 0 in
    // select mode (the control then shows its own menu).
    int OnRButtonDown(MarkupHost& ctrl, unsigned flags, gdi_point point);
    // Leaves the current tool: a polyline or polygon under way is kept.
    void EndTool(MarkupHost& ctrl);
    // Ends the gesture under way, as leaving or changing the tool does: a
    // polyline or polygon under way is kept when it has a side, a copy area
    // or print section after its first click leaves the list and the history,
    // anything else under way is dropped. The tool mode stays as it is.
    void EndGesture(MarkupHost& ctrl);
    // A symbol chosen in the palette waits, centred in the client area, for the next press.
    int BeginSymbolPlacement(MarkupHost& ctrl, std::unique_ptr<MarkupBitmap> bitmap, int tiled, int index,
                             int transparent);

    // ---- drawing ----
    // Every markup, oldest first (selection rectangles left out unless asked),
    // then the handles of the selected ones over them all. The window's drawing
    // (with the selection rectangles) ends with the markup being drawn, in XOR
    // as the gesture shows it, so that a repaint in the middle of a gesture (an
    // undo, a scroll) keeps it and the gesture's next step finds it there.
    // Draw is DrawList followed by DrawOverList: the window keeps what DrawList
    // draws (see MarkupLayer) and draws only the rest again when nothing else changed.
    virtual void Draw(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects);
    void DrawList(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects);
    void DrawOverList(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects);
    // Whether a markup is being drawn and not yet in the list.
    bool GestureUnderWay() const { return creating_ && current == creating_.get(); }
    void DrawHandles(MarkupHost& ctrl, gdi_dc* dc, CMarkupObj* markup);

    // ---- selection and list ----
    void Select(MarkupHost& ctrl, CMarkupObj* markup);
    CMarkupObj* Deselect(CMarkupObj* markup);
    void ClearSelection(MarkupHost& ctrl);
    // Selects every markup whose two corners lie in the client rectangle
    // (right and bottom edges excluded).
    void SelectInRect(MarkupHost& ctrl, const gdi_rect& rect);
    // Appends the markup to the list and records it as added; answers it.
    // A markup that would take the list past what a markup file holds is
    // refused with a message and answered null (it lives on until the next
    // refusal, so the caller's pointer to it stays valid; it is never
    // selected). Copy areas and print sections are not refused.
    CMarkupObj* AddMarkup(MarkupHost& ctrl, std::unique_ptr<CMarkupObj> markup);
    // Whether the list with `more` added stays within what a markup file
    // holds; when not, a message begins with `refused` and gives the reason.
    bool MayAdd(MarkupHost& ctrl, const std::vector<const CMarkupObj*>& more, const std::u16string& refused);
    // Takes the markup off the list and the selection (its hotspot leaves the
    // store). A deleted-record of the history that names it takes it; else the
    // caller gets it. Null when it was not in the list or a record took it.
    std::unique_ptr<CMarkupObj> RemoveMarkup(MarkupHost& ctrl, CMarkupObj* markup);
    // Frees every markup and empties both lists; the history forgets its
    // markup records (view records stay).
    void DeleteAll();
    // Closes the undo group and records every selected markup in the list:
    // deleted with its position for kind 2, changed otherwise.
    void RecordSelectionUndo(MarkupHost& ctrl, int kind);
    // The selection rectangles of a kind (0 copy areas, 1 print sections):
    // for copy areas the selected ones when any is selected, else all of the
    // kind in the list; top of the picture first. Empty when there is none.
    std::vector<CMarkupSelRectObj*> GetSelRects(MarkupHost& ctrl, int kind);
    // Cuts a print section so that it overlaps no other print section.
    void ClipPrintSection(CMarkupObj* section);

    // ---- markup files (markup_tool_files.cpp, the work in markups/files) ----
    // Writes the list as a markup XML file: 0 (the modified flag cleared), or
    // 1 when it could not be written (message 239; an old file stays).
    int SaveXml(MarkupHost& ctrl, const std::u16string& path);
    // Appends the markups of a markup XML file: 0, or 1 when its first
    // element is not "markups" or it cannot be read (message 241, nothing appended).
    int LoadXml(MarkupHost& ctrl, const std::u16string& path);
    // Saves the list beside the document (named by the file-name options
    // and the markup subfolder, or as the dialog says): the path written,
    // empty when nothing was written.
    std::u16string SaveMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog);
    // Restores the document's newest markup file (or the one the dialog
    // gives) in place of the list: 0 finished, also with nothing to restore;
    // 1 cancelled or refused, the list then as it was.
    int RestoreMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog);
    // Restores the markups of a copy kept for the document elsewhere (they
    // count as changed): 0, or 1 when refused (the list as it was).
    int RestoreMarkupFile(MarkupHost& ctrl, const std::u16string& path);

    // ---- CGM output (markup_tool_cgm.cpp) ----
    // Every markup of the list, in list order, into the open picture body of
    // the writer (`text16`: the output's character set takes 16-bit text);
    // the number of markups that could not be written (0 when all were).
    int AppendAllToCgm(MarkupHost& ctrl, int text16, cgmlib_context* writer);
    // Hyperlinks without a grobject identifier (files and the clipboard do
    // not keep it) get a fresh one each, "hotspot" and the next number of
    // the hyperlink counter, as a new hyperlink does, none used twice.
    void GiveHyperlinkIds();

    // ---- undo ----
    // Undoes the newest group of the control's history.
    void Undo(MarkupHost& ctrl);

    // ---- clipboard and editing commands (markup_commands.cpp) ----
    // Puts the selection on the clipboard in its archive form under the
    // markups' clipboard type; 0 when nothing is selected or it failed.
    int Copy(MarkupHost& ctrl);
    void Cut(MarkupHost& ctrl);
    // Records the selection as deleted and takes it off the list.
    void DeleteSelection(MarkupHost& ctrl);
    // The clipboard's markups, moved to the copy anchor (or 20 pixels from
    // the client corner) plus an offset growing by 5 mm a paste, added and
    // selected; without them an enhanced metafile as a picture markup.
    void Paste(MarkupHost& ctrl);
    void PasteEnhMetaFile(MarkupHost& ctrl);
    // A text or stamp from its dialog becomes the pending markup: 1, or 0
    // when cancelled or empty.
    int NewText(MarkupHost& ctrl);
    int NewTextStamp(MarkupHost& ctrl);
    // The text and stamp dialogs on a text markup (and the defaults): 1 on OK.
    int EditText(MarkupHost& ctrl, CMarkupTextObj* text);
    int EditTextStamp(MarkupHost& ctrl, CMarkupTextObj* text);
    // The formation top from its dialog: a red line across the picture and
    // three texts, one group pending at the client centre's height.
    bool NewFormationTop(MarkupHost& ctrl);
    // The double click's editing: the markup recorded as changed, then the
    // dialog of its kind (hyperlink, text, symbol, line or line and fill).
    void EditMarkup(MarkupHost& ctrl, CMarkupObj* markup);
    void EditLineAttributes(MarkupHost& ctrl, CMarkupObj* markup);
    void EditLineFillAttributes(MarkupHost& ctrl, CMarkupObj* markup);
    void EditSymbolAttributes(MarkupHost& ctrl, CMarkupObj* markup);
    // The font dialog on the default text font and colour.
    void ChooseTextFont(MarkupHost& ctrl);
    // A hyperlink for the first selected markup (replacing one it had, whose
    // hotspot leaves the store), and the dialog on an existing one.
    void NewHyperlink(MarkupHost& ctrl);
    void EditHyperlink(MarkupHost& ctrl, CMarkupHyperlinkObj* link);
    // The hotspot of a hyperlinked markup, appended to the host's store.
    void MakeHotspot(MarkupHost& ctrl, CMarkupObj* markup);
    void MakeAllHotspots(MarkupHost& ctrl);
    // The stamp chosen last in the stamp dialog, for the process.
    static std::u16string current_stamp;

    // ---- state ----
    int IndexOf(const CMarkupObj* markup) const;  // 0-based place in the list, -1 when absent
    bool IsSelected(const CMarkupObj* markup) const;
    CMarkupObj* Current() const { return current; }

    // Editing a markup (the double click's dispatch); EditMarkup when unset.
    std::function<void(MarkupHost&, CMarkupObj*)> edit_markup;

    // ---- fields ----
    // A markup made by a dialog, placed by the next press (text, stamp, symbol).
    std::unique_ptr<CMarkupObj> pending;
    // The pending formation top: its line, already in the list with its group.
    CMarkupObj* pending_group = nullptr;
    gdi_point copy_anchor{0, 0};  // client point of the last Copy; 0,0 none
    float paste_offset = 0;       // VDC units
    std::int32_t hyperlink_counter = 0;
    std::int32_t modified = 0;
    std::int32_t file_name_options = 0;
    std::u16string markup_subfolder;
    // The markup file the last restore refused; the automatic save keeps it.
    std::u16string refused_markup_file;
    // The markup file this session restored whole or saved last, as it was
    // then: the only existing file the automatic save replaces.
    MarkupFileMark own_markup_file;
    // The page (picture) the markups belong to, which names their files.
    std::int32_t markup_page = 1;
    std::int32_t drag_state = kDragIdle;
    CMarkupObj* current = nullptr;       // the markup under creation or under a drag; not owned
    MarkupList markups;                  // drawing order, oldest first; owns its markups
    std::vector<CMarkupObj*> selection;  // in the order of selection; points into the list

    // Per editor, so that two controls in one process keep their own drags.
    gdi_point press_point{0, 0};
    gdi_point last_point{0, 0};  // after any Shift constraint
    std::int32_t active_handle = 0;

private:
    std::unique_ptr<CMarkupObj> creating_;  // the current markup while it is not yet in the list
    std::unique_ptr<CMarkupObj> refused_;   // the last markup AddMarkup refused
    // AddMarkup after the caller checked the bounds (MayAdd).
    CMarkupObj* AppendMarkup(MarkupHost& ctrl, std::unique_ptr<CMarkupObj> markup);
    CMarkupObj* open_area_ = nullptr;       // a copy area or print section in the list with one corner
    MarkupHost* host_ = nullptr;

    void SelectPress(MarkupHost& ctrl, unsigned flags, gdi_point point);
    void SelectMove(MarkupHost& ctrl, gdi_dc* dc, unsigned flags, gdi_point point);
    void SelectRelease(MarkupHost& ctrl, gdi_point point);
    void DrawingPress(MarkupHost& ctrl, gdi_dc* dc, unsigned flags, gdi_point point);
    void DrawingMove(MarkupHost& ctrl, gdi_dc* dc, unsigned flags, gdi_point point);
    void DrawingRelease(MarkupHost& ctrl, gdi_dc* dc, gdi_point point);
    void FinishPolyline(MarkupHost& ctrl, gdi_dc* dc);
    // Whether the markup under way belongs to the gesture of the mode.
    bool FitsMode(int mode, const CMarkupObj* m) const;
    // The handle of a selected markup under the point (renumbered for the view
    // rotation when the markup has `renumber_from` handles or more); 0 for none.
    int HandleUnder(MarkupHost& ctrl, CMarkupObj* m, gdi_point point, int renumber_from);
    void RefreshHotspot(MarkupHost& ctrl, CMarkupObj* m);
    void RubberLine(MarkupHost& ctrl, gdi_dc* dc, gdi_point to);
    void PlaceSymbol(MarkupHost& ctrl, CMarkupObj* m, gdi_point at);
    void PlaceText(MarkupHost& ctrl, CMarkupObj* m, gdi_point at, bool move_arrow);
    void Forget(CMarkupObj* m);  // no field points to it any more
    void DropHotspot(MarkupHost& ctrl, CMarkupObj* m);
    void DropCurrent();
    CUndoManager* History(MarkupHost& ctrl) { return ctrl.UndoHistory(); }
    // The list, flag and settings the markup files work on.
    MarkupFileEditor FileEditor();
};

// "[682]: Unable to Copy Clipboard EMF file, check disk space!"
extern const char16_t* const kMarkupEmfCopyFailedText;

// The mode's Shift constraint of a point against the press point.
gdi_point MarkupConstrain(int mode, gdi_point press, gdi_point point);
