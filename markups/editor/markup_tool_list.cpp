// The editor's list and selection, its drawing of markups and handles, the
// selection rectangles the control asks for, and Undo.
#include <algorithm>
#include <unordered_set>

#include "markups/editor/markup_tool.h"

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/objects/markup_text.h"
#include "platform/ui/ui_message.h"

namespace {

// The class id is compared for equality, and a null markup gives false, so callers can pass raw
// list entries. The casts to CMarkupSelRectObj below rest on this test.
bool is_class(const CMarkupObj* m, MarkupClassId id) {
    return m && m->GetRuntimeClass()->id == id;
}
// Puts the edges in order whichever way round they come: {10, 5, 2, 9} becomes {2, 5, 10, 9}.
// unite needs this, because it takes the smaller left and the larger right as they stand.
gdi_rect normalized(gdi_rect r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}
gdi_rect unite(gdi_rect a, gdi_rect b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}
// Left and top belong to the rectangle, right and bottom do not. An empty or reversed rectangle
// therefore contains no point.
bool contains(const gdi_rect& r, gdi_point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// A square of 8 by 8 pixels around a point (GDI boxes: right and bottom excluded).
void square(gdi_dc* dc, gdi_point p) {
    const gdi_rect r = MarkupInflate({p.x, p.y, p.x, p.y}, 4);
    gdi_rectangle(dc, r.left, r.top, r.right, r.bottom);
}

// Black one-pixel pen over the white stock brush for the time of a drawing.
class HandlePens {
public:
    // Keeps what was selected in dc_ so that the destructor can put it back. The brush is a stock
    // object and is not deleted; the pen is owned here.
    explicit HandlePens(gdi_dc* dc) : dc_(dc) {
        pen_ = gdi_create_pen(GDI_PS_SOLID, 1, gdi_rgb(0, 0, 0));
        old_pen_ = gdi_select_object(dc_, pen_);
        old_brush_ = gdi_select_object(dc_, gdi_get_stock_object(GDI_WHITE_BRUSH));
    }
    // The old pen must be back in dc_ before pen_ is deleted, since GDI does not delete an object
    // that is still selected.
    ~HandlePens() {
        gdi_select_object(dc_, old_brush_);
        gdi_select_object(dc_, old_pen_);
        gdi_delete_object(pen_);
    }
    // A copy would restore the old objects and delete the same pen a second time.
    HandlePens(const HandlePens&) = delete;
    HandlePens& operator=(const HandlePens&) = delete;

private:
    gdi_dc* dc_;
    gdi_obj pen_, old_pen_, old_brush_;
};

}  // namespace

// ---- state ----

int CMarkupTool::IndexOf(const CMarkupObj* markup) const {
    // Only addresses are compared and the argument is not dereferenced, so a pointer that is no
    // longer in the list simply gives -1.
    if (!markup) return -1;
    for (std::size_t i = 0; i < markups.size(); ++i)
        if (markups[i].get() == markup) return static_cast<int>(i);
    return -1;
}

bool CMarkupTool::IsSelected(const CMarkupObj* markup) const {
    return std::find(selection.begin(), selection.end(), markup) != selection.end();
}

// Clears the editor's raw pointers to a markup that leaves the list. It takes out each occurrence
// in the selection, where Deselect takes out just the first.
void CMarkupTool::Forget(CMarkupObj* m) {
    selection.erase(std::remove(selection.begin(), selection.end(), m), selection.end());
    if (current == m) current = nullptr;
    if (pending_group == m) pending_group = nullptr;
    if (open_area_ == m) open_area_ = nullptr;
}

void CMarkupTool::DropCurrent() {
    current = nullptr;
    creating_.reset();
}

void CMarkupTool::DropHotspot(MarkupHost& ctrl, CMarkupObj* m) {
    // The hyperlink itself stays on the markup and only its hotspot goes. Setting the pointer to
    // null makes a second call do nothing.
    if (!m->hyperlink || !m->hyperlink->hotspot) return;
    ctrl.RemoveHotspot(m->hyperlink->hotspot);
    m->hyperlink->hotspot = nullptr;
}

// ---- drawing ----

void CMarkupTool::Draw(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects) {
    // Handles and the markup being drawn by a gesture come after the list, so that no markup
    // covers them.
    DrawList(ctrl, dc, with_selection_rects);
    DrawOverList(ctrl, dc, with_selection_rects);
}

void CMarkupTool::DrawList(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects) {
    if (!dc) return;
    const MarkupMeasuringFonts fonts;  // each face's measuring font made once a drawing
    for (const auto& p : markups) {
        CMarkupObj* m = p.get();
        if (!m || (!with_selection_rects && is_class(m, MarkupClassId::SelRect))) continue;
        m->Draw(ctrl, dc, false);
    }
}

void CMarkupTool::DrawOverList(MarkupHost& ctrl, gdi_dc* dc, bool with_selection_rects) {
    if (!dc) return;
    // The set makes each lookup cheap and lets a markup that stands twice in the selection be
    // drawn once. The loop below follows list order, not selection order.
    const std::unordered_set<const CMarkupObj*> selected(selection.begin(), selection.end());
    for (std::size_t i = 0; i < markups.size() && !selected.empty(); ++i) {
        CMarkupObj* m = markups[i].get();
        if (!m || !selected.count(m)) continue;
        if (!with_selection_rects && is_class(m, MarkupClassId::SelRect)) continue;
        if (!(m->fill_flags & kGroupMember)) {
            DrawHandles(ctrl, dc, m);
            continue;
        }
        // A formation top is selected as a whole: a box around its members.
        gdi_rect box = normalized(m->GetBoundingRect(ctrl));
        // Neighbours in the list form a group, running from the member flagged kGroupFirst to the
        // one flagged kGroupLast. With a group at 3, 4 and 5 and the markup at 5 selected, this
        // walk adds 4 and 3 and stops there; the forward walk is skipped. A null entry or a
        // non-member also ends the walk.
        if (!(m->fill_flags & kGroupFirst)) {
            for (std::size_t j = i; j-- > 0;) {
                CMarkupObj* n = markups[j].get();
                if (!n || !(n->fill_flags & kGroupMember)) break;
                box = unite(box, normalized(n->GetBoundingRect(ctrl)));
                if (n->fill_flags & kGroupFirst) break;
            }
        }
        if (!(m->fill_flags & kGroupLast)) {
            for (std::size_t j = i + 1; j < markups.size(); ++j) {
                CMarkupObj* n = markups[j].get();
                if (!n || !(n->fill_flags & kGroupMember)) break;
                box = unite(box, normalized(n->GetBoundingRect(ctrl)));
                if (n->fill_flags & kGroupLast) break;
            }
        }
        HandlePens pens(dc);
        square(dc, {box.left, box.top});
        square(dc, {box.right, box.top});
        square(dc, {box.left, box.bottom});
        square(dc, {box.right, box.bottom});
    }
    // With the XOR pen, drawing the same shape a second time restores the pixels beneath it, which
    // is how a rubber shape can be moved without repainting the picture.
    if (with_selection_rects && GestureUnderWay()) {
        const int rop = gdi_set_rop2(dc, GDI_R2_XORPEN);
        current->Draw(ctrl, dc, true);
        const int mode = MarkupToolMode;
        if (mode == kToolPolyline || mode == kToolPolygon) RubberLine(ctrl, dc, last_point);
        // A zero answer from gdi_set_rop2 is not a mode that can be restored, so the usual copy
        // mode is set in its place.
        gdi_set_rop2(dc, rop ? rop : GDI_R2_COPYPEN);
    }
}

void CMarkupTool::DrawHandles(MarkupHost& ctrl, gdi_dc* dc, CMarkupObj* markup) {
    if (!dc || !markup) return;
    HandlePens pens(dc);
    const int count = markup->GetHandleCount();
    // A selection rectangle with two handles is shown as a section with bars; with another handle
    // count it gets plain squares.
    const bool section = is_class(markup, MarkupClassId::SelRect) && count == 2;
    const bool text = is_class(markup, MarkupClassId::Text);
    const float rotation = ctrl.EffectiveRotation();
    // The bars are 32 by 8 pixels at 0 and 180 degrees, and 8 by 32 at other rotations, so that
    // they turn with the picture.
    const bool across = rotation == 0.0f || rotation == 180.0f;
    // Handles are numbered from 1, so the last one is count itself.
    for (int n = 1; n <= count; ++n) {
        const gdi_point p = markup->GetHandlePoint(ctrl, n);
        if (section) {
            // A red bar along the section's edge.
            const gdi_rect r =
                across ? gdi_rect{MarkupClamp(std::int64_t{p.x} - 16), MarkupClamp(std::int64_t{p.y} - 4),
                                  MarkupClamp(std::int64_t{p.x} + 16), MarkupClamp(std::int64_t{p.y} + 4)}
                       : gdi_rect{MarkupClamp(std::int64_t{p.x} - 4), MarkupClamp(std::int64_t{p.y} - 16),
                                  MarkupClamp(std::int64_t{p.x} + 4), MarkupClamp(std::int64_t{p.y} + 16)};
            // The red brush takes the place of the white one for this bar only. It must be out of
            // the device context before it is deleted, and the white one must be back for the next
            // handle.
            gdi_obj red = gdi_create_solid_brush(gdi_rgb(255, 0, 0));
            gdi_obj old = gdi_select_object(dc, red);
            gdi_rectangle(dc, r.left, r.top, r.right, r.bottom);
            gdi_select_object(dc, old);
            gdi_delete_object(red);
        } else if (text && n == 5) {
            // The fifth handle of a text is a circle 12 pixels across, which tells it apart from
            // the square ones.
            const gdi_rect r = MarkupInflate({p.x, p.y, p.x, p.y}, 6);
            gdi_ellipse(dc, r.left, r.top, r.right, r.bottom);
        } else {
            square(dc, p);
        }
    }
}

// ---- selection and list ----

void CMarkupTool::Select(MarkupHost& ctrl, CMarkupObj* markup) {
    // refused_ holds a markup that AddMarkup turned down. It is not in the list, so it must not
    // enter the selection even if a caller still has its pointer.
    if (!markup || markup == refused_.get()) return;
    selection.push_back(markup);
    ctrl.SetCursor(MarkupCursor::Selected);
}

CMarkupObj* CMarkupTool::Deselect(CMarkupObj* markup) {
    const auto it = std::find(selection.begin(), selection.end(), markup);
    if (it == selection.end()) return nullptr;
    selection.erase(it);
    return markup;
}

void CMarkupTool::ClearSelection(MarkupHost& ctrl) {
    if (selection.empty()) return;
    // The areas of all markups are invalidated, not just the selected ones. The margin of 8 is
    // wider than the 4 pixels a square or the 6 pixels a text's circle reaches out from its point.
    for (const auto& m : markups)
        if (m) ctrl.InvalidateRect(MarkupInflate(m->GetBoundingRect(ctrl), 8), true);
    selection.clear();
}

void CMarkupTool::SelectInRect(MarkupHost& ctrl, const gdi_rect& rect) {
    for (const auto& m : markups) {
        if (!m) continue;
        // Both defining corners must lie inside, so a markup that is partly covered is not taken.
        // Hits are added to the present selection, which is not cleared first.
        if (contains(rect, ctrl.VdcToClient(m->x0, m->y0)) && contains(rect, ctrl.VdcToClient(m->x1, m->y1)))
            Select(ctrl, m.get());
    }
}

bool CMarkupTool::MayAdd(MarkupHost& ctrl, const std::vector<const CMarkupObj*>& more,
                         const std::u16string& refused) {
    // Counted as the save counts the list it writes.
    try {
        // The whole list is counted afresh, then the candidates on top of it. A limit that is
        // passed arrives as an exception, which becomes a message and a false answer; the list is
        // not touched either way.
        MarkupLimits limits(&ctrl);
        for (const auto& m : markups)
            if (m) limits.Add(*m);
        for (const CMarkupObj* m : more)
            if (m) limits.Add(*m);
        limits.Finish();  // what the whole list draws
        return true;
    } catch (const MarkupLimitException& e) {
        ui_message_box(refused + u": a markup file holds no more.\n\n" + cvt_to_utf16(e.what()), u"Markups",
                       UI_MB_OK);
    }
    return false;
}

CMarkupObj* CMarkupTool::AddMarkup(MarkupHost& ctrl, std::unique_ptr<CMarkupObj> markup) {
    if (!markup) return nullptr;
    // The list on screen is always one the save can write.
    if (markup->GetRuntimeClass()->id != MarkupClassId::SelRect &&
        !MayAdd(ctrl, {markup.get()}, u"The markup is not added")) {
        // The refused markup is kept alive until the next refusal replaces it, so a pointer the
        // caller took before the call does not dangle at once. Null tells the caller that nothing
        // was added.
        refused_ = std::move(markup);
        return nullptr;
    }
    return AppendMarkup(ctrl, std::move(markup));
}

CMarkupObj* CMarkupTool::AppendMarkup(MarkupHost& ctrl, std::unique_ptr<CMarkupObj> markup) {
    if (!markup) return nullptr;
    // The raw pointer is taken before the move empties the unique_ptr; the undo record and the
    // answer both need it. Limits are not checked here, that is AddMarkup's part.
    CMarkupObj* m = markup.get();
    markups.push_back(std::move(markup));
    if (CUndoManager* history = History(ctrl)) history->AddRecord(CUndoObj::kAdded, 0, m);
    modified = 1;
    return m;
}

std::unique_ptr<CMarkupObj> CMarkupTool::RemoveMarkup(MarkupHost& ctrl, CMarkupObj* markup) {
    const int at = IndexOf(markup);
    if (at < 0) return nullptr;
    DropHotspot(ctrl, markup);
    // Ownership is moved out before the slot is erased, so the markup outlives its place in the
    // list. No undo record is made here: RecordSelectionUndo must run before the removal, while
    // the position can still be found.
    std::unique_ptr<CMarkupObj> taken = std::move(markups[static_cast<std::size_t>(at)]);
    markups.erase(markups.begin() + at);
    Forget(markup);
    modified = 1;
    if (CUndoManager* history = History(ctrl)) return history->Hold(std::move(taken));
    return taken;
}

void CMarkupTool::DeleteAll() {
    // The raw pointers go first, so that none of them names a markup once markups.clear() has
    // freed it.
    selection.clear();
    current = nullptr;
    pending_group = nullptr;
    open_area_ = nullptr;
    creating_.reset();
    markups.clear();
    // The history's markup records would name freed markups.
    if (host_)
        if (CUndoManager* history = host_->UndoHistory()) history->DropMarkupRecords();
}

void CMarkupTool::RecordSelectionUndo(MarkupHost& ctrl, int kind) {
    CUndoManager* history = History(ctrl);
    if (!history) return;
    history->CheckPoint();
    // A markup selected twice is recorded once. Positions are those in the list as it stands now,
    // so this must run before the markups are changed or removed; kind 2 records a deletion, other
    // values a change.
    std::unordered_set<const CMarkupObj*> done;
    for (CMarkupObj* m : selection) {
        const int at = IndexOf(m);
        if (at < 0 || !done.insert(m).second) continue;
        history->AddRecord(kind == 2 ? CUndoObj::kDeleted : CUndoObj::kChanged, at, m);
    }
}

std::vector<CMarkupSelRectObj*> CMarkupTool::GetSelRects(MarkupHost& ctrl, int kind) {
    auto of_kind = [kind](CMarkupObj* m) -> CMarkupSelRectObj* {
        if (!is_class(m, MarkupClassId::SelRect)) return nullptr;
        auto* r = static_cast<CMarkupSelRectObj*>(m);
        return r->kind == kind ? r : nullptr;
    };
    std::vector<CMarkupSelRectObj*> source;
    // For copy areas the selected ones win, and the whole list is used only when none is selected.
    // Other kinds ignore the selection.
    if (kind == CMarkupSelRectObj::kCopyArea)
        for (CMarkupObj* m : selection)
            if (CMarkupSelRectObj* r = of_kind(m)) source.push_back(r);
    if (source.empty())
        for (const auto& m : markups)
            if (CMarkupSelRectObj* r = of_kind(m.get())) source.push_back(r);
    // Top of the picture first: y up when the extent's second y lies above its first.
    const bool up = ctrl.SignY() > 0;
    std::vector<CMarkupSelRectObj*> placed;
    for (CMarkupSelRectObj* r : source) {
        // A rectangle that starts at or past the last one's y1, seen downwards, goes to the end.
        // Otherwise it is put before the first one lying wholly beyond it. With y up, y1 values of
        // 90 and 40 placed and a new y0 of 50, it lands between the two.
        if (placed.empty() || (up ? r->y0 <= placed.back()->y1 : placed.back()->y1 <= r->y0)) {
            placed.push_back(r);
            continue;
        }
        auto at = std::find_if(placed.begin(), placed.end(),
                               [&](CMarkupSelRectObj* p) { return up ? p->y1 < r->y0 : p->y1 > r->y0; });
        placed.insert(at, r);
    }
    return placed;
}

void CMarkupTool::ClipPrintSection(CMarkupObj* section) {
    if (!section) return;
    for (const auto& m : markups) {
        CMarkupObj* o = m.get();
        if (o == section || !is_class(o, MarkupClassId::SelRect) ||
            static_cast<CMarkupSelRectObj*>(o)->kind != CMarkupSelRectObj::kPrintSection)
            continue;
        const float lo = std::min(o->y0, o->y1), hi = std::max(o->y0, o->y1);
        // An end that falls inside another section is pulled back to that section's edge. Against
        // 10 to 20, a section of 5 to 15 becomes 5 to 10, and one of 15 to 30 becomes 20 to 30.
        // Ends that merely touch are left alone. When 0 to 50 covers 10 to 20, the parts are 10
        // and 30 long, so 20 to 50 is kept.
        if (lo < section->y1 && section->y1 < hi) {
            section->y1 = lo;
        } else if (lo < section->y0 && section->y0 < hi) {
            section->y0 = hi;
        } else if (section->y0 <= lo && hi <= section->y1 && lo < hi) {
            // The section covers the other one: it keeps its larger part
            // outside of it, so that sections never overlap.
            if (lo - section->y0 >= section->y1 - hi)
                section->y1 = lo;
            else
                section->y0 = hi;
        }
        section->NormalizeRect();
    }
}

// ---- undo ----

void CMarkupTool::Undo(MarkupHost& ctrl) {
    CUndoManager* history = History(ctrl);
    if (!history) return;
    // The records are collected first because a deletion is undone as a group, which needs all of
    // them at hand. They are used until the end of this method, so the group is dropped last.
    const int n = history->BeginUndo();
    std::vector<CUndoObj*> records;
    for (int i = 0; i < n; ++i)
        if (CUndoObj* r = history->PopRecord(nullptr, nullptr)) records.push_back(r);
    bool deleted_done = false;
    for (CUndoObj* r : records) {
        switch (r->kind) {
            case CUndoObj::kAdded: {
                // The record's own markup, when it is still in the list.
                CMarkupObj* m = r->Object();
                const int at = IndexOf(m);
                if (at < 0) break;
                // The hotspot and the editor's pointers must go before the erase, which frees the
                // markup.
                DropHotspot(ctrl, m);
                Forget(m);
                markups.erase(markups.begin() + at);
                break;
            }
            case CUndoObj::kDeleted: {
                // The first deletion record puts back the whole group's markups; the later ones
                // find the work done.
                if (deleted_done) break;
                deleted_done = true;
                // Every deleted markup of the group goes back, lowest position
                // first, so that each finds the markups before it in place.
                std::vector<CUndoObj*> deleted;
                for (CUndoObj* d : records)
                    if (d->kind == CUndoObj::kDeleted && d->Held()) deleted.push_back(d);
                // Positions were taken from the full list, so rising order rebuilds it. With C at
                // 2 and E at 4 deleted from A B C D E, C goes back into A B D at 2, and only then
                // is there a position 4 for E.
                std::stable_sort(deleted.begin(), deleted.end(),
                                 [](CUndoObj* a, CUndoObj* b) { return a->position < b->position; });
                for (CUndoObj* d : deleted) {
                    // A position equal to the size is valid and appends; one beyond it is skipped,
                    // since inserting there would be undefined.
                    if (d->position < 0 || static_cast<std::size_t>(d->position) > markups.size()) continue;
                    markups.insert(markups.begin() + d->position, d->TakeHeld());
                }
                break;
            }
            case CUndoObj::kChanged:
                // The saved state is copied into the live object, which keeps its address, so the
                // list and the selection go on naming it.
                if (r->Object() && r->clone) r->Object()->Assign(*r->clone);
                break;
            case CUndoObj::kView: {
                if (!r->view) break;
                const MarkupViewRecord& v = *r->view;
                ctrl.SetViewRecord(v);
                // A record without a file name restores only the view; with one, the picture is
                // loaded again too.
                if (!v.file_name.empty()) {
                    ctrl.SetPictureNumber(v.picture);
                    if (ctrl.HasTiffView()) ctrl.CloseTiffView();
                    std::vector<std::u16string> temps = ctrl.TempWorkingFiles();
                    // The first working file is taken off the list before loading. If none is
                    // left, the original file name is cleared as well.
                    if (!temps.empty()) temps.erase(temps.begin());
                    ctrl.SetTempWorkingFiles(temps);
                    if (temps.empty()) ctrl.SetOriginalFileName(u"");
                    if (v.file_name != ctrl.CurrentFileName()) ctrl.SetCurrentFileName(u"");
                    ctrl.LoadFile(v.file_name);
                }
                ctrl.SetRedrawNeeded(true);
                ctrl.UpdateScrollBars();
                break;
            }
            default:
                break;
        }
    }
    // An empty undo step leaves the screen alone; otherwise the whole client area is repainted, as
    // the records may have touched markups anywhere.
    if (n != 0) ctrl.InvalidateRect(ctrl.ClientRect(), true);
    history->DropNewestGroup();
}
