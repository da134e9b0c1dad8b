// The editor's mouse gestures: select mode (handles, moves, selection, the
// rubber band) and the drawing modes (create, place, vertices, two-click
// rectangles, Shift constraints, clamping, measurement feedback).
#include "markups/editor/markup_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "markups/objects/markup_text.h"

// Sends each mouse press, move and release to a Select or Drawing handler according to one
// process-wide tool mode. Between events the gesture lives in current, drag_state, press_point and
// last_point. A new markup belongs to creating_ until AddMarkup moves it into the list, at the
// button's release or, for polylines and polygons, when FinishPolyline runs. Feedback is drawn in
// XOR, so a step first erases what it drew for last_point, then changes the geometry, draws again
// and stores the new last_point. A finished shape, text or symbol becomes the selection and the
// mode goes back to select.
std::int32_t MarkupToolMode = kToolSelect;

namespace {

bool shift(unsigned flags) {
    return (flags & kMarkupKeyShift) != 0;
}
bool held(unsigned flags) {
    return (flags & kMarkupKeyLButton) != 0;
}
bool same(gdi_point a, gdi_point b) {
    return a.x == b.x && a.y == b.y;
}
// Half-open test: left and top edges count, right and bottom do not, so {0,0,10,10} holds (0,0)
// but not (10,10). A rectangle with swapped edges holds no point, which is why callers normalize a
// box that may be inverted.
bool contains(const gdi_rect& r, gdi_point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
// Takes any two opposite corners, so a drag may run in any direction: (30,5) and (10,20) give
// {10,5,30,20}.
gdi_rect normalized(gdi_point a, gdi_point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}
gdi_rect normalized(gdi_rect r) {
    return normalized(gdi_point{r.left, r.top}, gdi_point{r.right, r.bottom});
}
// Compares the exact class id and answers false for null, so callers may pass current or pending
// without a check of their own and static_cast after a true answer.
bool is_class(const CMarkupObj* m, MarkupClassId id) {
    return m && m->GetRuntimeClass()->id == id;
}
void invalidate_all(MarkupHost& ctrl) {
    ctrl.InvalidateRect(ctrl.ClientRect(), true);
}

// The host's client context in XOR for the time of one handler.
class FeedbackDc {
public:
    // The previous raster mode is kept for the destructor. Without a context dc_ stays null, and
    // the drawing helpers below then do nothing while the gesture's state still advances.
    explicit FeedbackDc(MarkupHost& ctrl) : ctrl_(ctrl), dc_(ctrl.GetClientDC()) {
        if (dc_) old_rop_ = gdi_set_rop2(dc_, GDI_R2_XORPEN);
    }
    ~FeedbackDc() {
        if (!dc_) return;
        gdi_set_rop2(dc_, old_rop_ ? old_rop_ : GDI_R2_COPYPEN);
        ctrl_.ReleaseClientDC(dc_);
    }
    // A copy would restore and release the same context a second time in its destructor.
    FeedbackDc(const FeedbackDc&) = delete;
    FeedbackDc& operator=(const FeedbackDc&) = delete;
    gdi_dc* get() const { return dc_; }

private:
    MarkupHost& ctrl_;
    gdi_dc* dc_;
    int old_rop_ = 0;
};

// Works as a toggle: the first call shows the outline, a second with unchanged geometry removes
// it. Any change to the markup therefore has to stand between two calls, or traces of the old
// outline stay on the window.
void outline(MarkupHost& ctrl, gdi_dc* dc, CMarkupObj* m) {
    if (dc && m) m->Draw(ctrl, dc, true);
}

// The markup drawn for good on the window in copy mode, its outline erased
// first when it is shown.
void draw_final(MarkupHost& ctrl, gdi_dc* dc, CMarkupObj* m, bool outline_shown = true) {
    if (!dc || !m) return;
    // Erasing works only while the context is still in XOR, so this comes before the switch to
    // copy mode.
    if (outline_shown) m->Draw(ctrl, dc, true);
    const int rop = gdi_set_rop2(dc, GDI_R2_COPYPEN);
    m->Draw(ctrl, dc, false);
    // Puts the context back to XOR for whatever the handler still draws on it.
    gdi_set_rop2(dc, rop ? rop : GDI_R2_XORPEN);
}

// A focus rectangle is drawn in XOR by itself, so a second call with the same two points takes it
// away again.
void focus_rect(gdi_dc* dc, gdi_point a, gdi_point b) {
    if (!dc) return;
    const gdi_rect r = normalized(a, b);
    gdi_draw_focus_rect(dc, &r);
}

std::int64_t isign_neg0(std::int64_t v) {
    return v > 0 ? 1 : -1;  // an offset of 0 counts as negative
}

}  // namespace

// Keeps the dominant direction of the drag, measured from the press. The differences are taken in
// 64 bits so that far-apart coordinates cannot overflow, and are clamped on the way back. With a
// press at (100,100), a line to (130,112) has ax 30 and ay 12, so cy becomes 0 and the result is
// (130,100).
gdi_point MarkupConstrain(int mode, gdi_point press, gdi_point point) {
    const std::int64_t dx = std::int64_t{point.x} - press.x, dy = std::int64_t{point.y} - press.y;
    const std::int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    const bool polyline = mode == kToolPolyline || mode == kToolPolygon;
    // Within 10 pixels on both axes the direction is not yet settled and the point passes
    // unchanged; 11 on either axis is enough to constrain. Polylines and polygons skip this, so
    // their short sides are constrained too.
    if (!polyline && ax <= 10 && ay <= 10) return point;
    std::int64_t cx = dx, cy = dy;
    switch (mode) {
        case kToolArrow:
        case kToolLine:
        case kToolMeasurement:
        case kToolPolyline:
        case kToolPolygon:
            if (ax <= ay)
                cx = 0;  // vertical wins a tie
            else
                cy = 0;
            break;
        case kToolEllipse:
        case kToolRectangle:
            // Makes a square box by stretching the shorter side to the longer and keeping its
            // direction. From (100,100) to (130,50), dx is 30 and dy is -50, so cx becomes 50 and
            // the result is (150,50). With dx 0 the box opens to the left; equal sides stay as
            // they are.
            if (ax < ay)
                cx = isign_neg0(dx) * ay;
            else if (ay < ax)
                cy = isign_neg0(dy) * ax;
            break;
        default:
            return point;
    }
    return {MarkupClamp(press.x + cx), MarkupClamp(press.y + cy)};
}

CMarkupTool::CMarkupTool(MarkupHost* host) : host_(host) {
    MarkupToolMode = kToolSelect;
    // Picture files a session left behind (it ended without closing its
    // editor); those of a session still open are younger.
    if (host_) MarkupRemoveStalePictureFiles(host_->GetTempDirectory(), kStalePictureSeconds);
}

std::unique_ptr<CMarkupTool> CMarkupTool::CreateObject() {
    return std::make_unique<CMarkupTool>();
}

CMarkupTool::~CMarkupTool() {
    DeleteAll();
}

// ---- the common frame ----

bool CMarkupTool::FitsMode(int mode, const CMarkupObj* m) const {
    if (!m) return true;
    switch (mode) {
        // Copy areas and print sections share one class, so the kind is compared as well;
        // otherwise the first corner of one could be finished as the other. Modes that share a
        // class below, such as line and rectangle, or polyline and polygon, do accept each other's
        // markup under way.
        case kToolCopyArea:
        case kToolPrintSection:
            return is_class(m, MarkupClassId::SelRect) &&
                   static_cast<const CMarkupSelRectObj*>(m)->kind == (mode == kToolPrintSection
                                                                          ? CMarkupSelRectObj::kPrintSection
                                                                          : CMarkupSelRectObj::kCopyArea);
        case kToolPolyline:
        case kToolPolygon:
            return is_class(m, MarkupClassId::Poly);
        case kToolArrow:
        case kToolLine:
        case kToolEllipse:
        case kToolRectangle:
            return is_class(m, MarkupClassId::Rect);
        case kToolSymbol:
            return is_class(m, MarkupClassId::Symbol);
        case kToolText:
        case kToolStamp:
            return is_class(m, MarkupClassId::Text);
        case kToolMeasurement:
            return is_class(m, MarkupClassId::Measurement);
        default:
            return true;
    }
}

void CMarkupTool::OnLButtonDown(MarkupHost& ctrl, unsigned flags, gdi_point point) {
    const int mode = MarkupToolMode;
    if (mode == kToolSelect)
        ctrl.SetCursor(ctrl.HasModuleCursor(MarkupCursor::FileArrow) ? MarkupCursor::FileArrow
                                                                     : MarkupCursor::Arrow);
    else
        ctrl.SetCursor(mode == kToolCopyArea ? MarkupCursor::Cross : MarkupCursor::Drawing);
    // The fixed end of the gesture: the rubber band starts here and MarkupConstrain measures from
    // here during the moves that follow.
    press_point = point;
    if (mode == kToolSelect) {
        last_point = point;
        SelectPress(ctrl, flags, point);
        last_point = point;
        return;
    }
    ClearSelection(ctrl);
    // The mode is the process's: a gesture begun under another tool ends
    // before this tool's press.
    if (current && !FitsMode(mode, current)) EndGesture(ctrl);
    FeedbackDc dc(ctrl);
    DrawingPress(ctrl, dc.get(), flags, point);
}

// Makes no FitsMode check of its own: the DrawingMove cases test the class of current and leave a
// markup of another kind alone.
void CMarkupTool::OnMouseMove(MarkupHost& ctrl, unsigned flags, gdi_point point) {
    const int mode = MarkupToolMode;
    if (mode == kToolSelect)
        ctrl.SetCursor(ctrl.HasModuleCursor(MarkupCursor::FileArrow) ? MarkupCursor::FileArrow
                                                                     : MarkupCursor::Arrow);
    else
        ctrl.SetCursor(mode == kToolCopyArea || mode == kToolMeasurement ? MarkupCursor::Cross
                                                                         : MarkupCursor::Drawing);
    FeedbackDc dc(ctrl);
    if (mode == kToolSelect)
        SelectMove(ctrl, dc.get(), flags, point);
    else
        DrawingMove(ctrl, dc.get(), flags, point);
}

void CMarkupTool::OnLButtonUp(MarkupHost& ctrl, unsigned, gdi_point point) {
    if (MarkupToolMode == kToolSelect) {
        SelectRelease(ctrl, point);
        return;
    }
    // The mode may have changed between press and release, also from another editor. The gesture
    // is then ended here rather than finished by the rules of the wrong tool.
    if (current && !FitsMode(MarkupToolMode, current)) {
        EndGesture(ctrl);
        return;
    }
    FeedbackDc dc(ctrl);
    DrawingRelease(ctrl, dc.get(), point);
}

// ---- select mode ----

int CMarkupTool::HandleUnder(MarkupHost& ctrl, CMarkupObj* m, gdi_point point, int renumber_from) {
    const int count = m->GetHandleCount();
    for (int h = 1; h <= count; ++h) {
        if (!contains(m->GetHandleRect(ctrl, h), point)) continue;
        // The cursor follows the handle's number on the screen, so it is set before the
        // renumbering below changes h.
        ctrl.SetCursor(m->GetHandleCursor(h));
        if (!is_class(m, MarkupClassId::Poly) && count >= renumber_from && h <= 4) {
            // Handles 1-4 are the corners as the screen shows them; the markup
            // numbers its corners (x0,y0), (x1,y0), (x1,y1), (x0,y1). The turn
            // of the view renumbers them; a picture whose axis runs the other
            // way mirrors them too: the markup's corner nearest the screen's
            // handle is taken, the turn's number where corners coincide.
            const int turns = static_cast<int>(std::trunc(ctrl.ViewRotation() / 90.0f));
            // Counts back by the quarter turns of the view and wraps into 1 to 4. Adding 4 before
            // the second remainder is needed because % keeps the sign in C++: handle 1 at 90
            // degrees gives -1, then 3, then corner 4.
            const int turned = (((h - 1 - turns) % 4) + 4) % 4 + 1;
            const gdi_point at = m->GetHandlePoint(ctrl, h);
            const MarkupPoint corner[4] = {{m->x0, m->y0}, {m->x1, m->y0}, {m->x1, m->y1}, {m->x0, m->y1}};
            auto distance = [&](int n) {
                const gdi_point c = ctrl.VdcToClient(corner[n - 1].x, corner[n - 1].y);
                return std::llabs(std::int64_t{c.x} - at.x) + std::llabs(std::int64_t{c.y} - at.y);
            };
            // Starts from the turn's number and replaces it only on a strictly smaller distance,
            // so a tie keeps it. Distances are compared in client pixels, after the corners went
            // through the view's mapping.
            int best = turned;
            for (int n = 1; n <= 4; ++n)
                if (distance(n) < distance(best)) best = n;
            h = best;
        }
        return h;
    }
    return 0;
}

// Looks for a target in a fixed order: the selected markups, latest selected first and handle
// before body, then the whole list from the newest down, and last the empty background, which
// starts a rubber band. A press on a selected body drags the entire selection, not just the markup
// hit.
void CMarkupTool::SelectPress(MarkupHost& ctrl, unsigned flags, gdi_point point) {
    active_handle = 0;
    drag_state = kDragIdle;
    if (!selection.empty()) {
        for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
            CMarkupObj* m = *it;
            const int h = HandleUnder(ctrl, m, point, 4);
            if (h) {
                active_handle = h;
                drag_state = kDragHandle;
                current = m;
                // The handle decides the drag: an older markup's body under
                // it must not become the current markup.
                break;
            }
            if (m->HitTest(ctrl, point)) {
                drag_state = kDragMove;
                current = m;
                break;
            }
        }
    }
    if (drag_state == kDragMove || drag_state == kDragHandle) {
        // Recorded before any geometry changes, so that undoing restores the state at the press.
        // SelectRelease relies on this group when it takes a drag back.
        RecordSelectionUndo(ctrl, 3);
        return;
    }
    for (auto it = markups.rbegin(); it != markups.rend(); ++it) {
        CMarkupObj* m = it->get();
        if (!m || !m->HitTest(ctrl, point)) continue;
        // Shift adds to the selection, a plain press replaces it. drag_state stays idle here, so
        // if the button is held and the mouse moves, SelectMove starts the drag itself and records
        // the undo group then.
        if (!shift(flags)) selection.clear();
        Select(ctrl, m);
        current = m;
        invalidate_all(ctrl);
        return;
    }
    drag_state = kDragBand;
    if (!selection.empty()) {
        ClearSelection(ctrl);
        invalidate_all(ctrl);
    }
}

// Keeps the clickable area in step after its markup moved or changed size. Only the first shape is
// rewritten; without a hyperlink, a hotspot or a shape there is nothing to do.
void CMarkupTool::RefreshHotspot(MarkupHost& ctrl, CMarkupObj* m) {
    if (!m->hyperlink || !m->hyperlink->hotspot) return;
    MarkupHotspot* spot = m->hyperlink->hotspot;
    if (spot->shapes.empty()) return;
    int kind = spot->shapes.front().kind;
    // GetHotspotPoints gets the present kind by pointer and may change it, so points and kind are
    // stored together.
    std::vector<gdi_point> points = m->GetHotspotPoints(ctrl, &kind);
    spot->shapes.front().points = std::move(points);
    spot->shapes.front().kind = kind;
}

void CMarkupTool::SelectMove(MarkupHost& ctrl, gdi_dc* dc, unsigned flags, gdi_point point) {
    // A move message can arrive without movement. Going on would record an undo group and set
    // modified although nothing changed.
    if (same(point, last_point)) return;
    if (!held(flags)) {
        for (CMarkupObj* m : selection) {
            // The bounding box grown by 4 is a first test, which still lets points just outside
            // the box through to the handles. It is normalized because contains finds nothing in
            // an inverted box.
            if (!contains(normalized(MarkupInflate(m->GetBoundingRect(ctrl), 4)), point)) continue;
            active_handle = HandleUnder(ctrl, m, point, 3);
            if (!active_handle && m->HitTest(ctrl, point)) ctrl.SetCursor(MarkupCursor::SizeAll);
        }
    } else if (drag_state == kDragBand) {
        // Erases the band at its last place, then draws it at the new one. At the first move
        // last_point still equals press_point, so the erased rectangle has no size.
        focus_rect(dc, press_point, last_point);
        focus_rect(dc, press_point, point);
    } else if (active_handle) {
        if (current) {
            drag_state = kDragHandle;
            current->DragHandle(ctrl, dc, active_handle, last_point, point, flags);
            modified = 1;
            RefreshHotspot(ctrl, current);
        }
    } else {
        // The picture distance between the two client points follows zoom and rotation.
        const MarkupPoint origin = ctrl.ClientToVdc({0, 0});
        const MarkupPoint back = ctrl.ClientToVdc({MarkupClamp(std::int64_t{last_point.x} - point.x),
                                                   MarkupClamp(std::int64_t{last_point.y} - point.y)});
        // Mapping the zero point and the reversed pixel step, then subtracting, cancels the view's
        // offset and leaves the step alone. Going from (100,100) to (110,100) maps (-10,0) as
        // back, and origin minus back is the picture distance of 10 pixels to the right.
        const float dx = origin.x - back.x, dy = origin.y - back.y;
        // True only for the first step after a press that newly selected a markup. From then on
        // drag_state is kDragMove, so the whole drag stays one undo step.
        if (drag_state != kDragMove) RecordSelectionUndo(ctrl, 3);
        for (CMarkupObj* m : selection) {
            m->MoveBy(ctrl, dc, dx, dy);
            RefreshHotspot(ctrl, m);
        }
        if (!selection.empty()) modified = 1;
        drag_state = kDragMove;
    }
    last_point = point;
}

void CMarkupTool::SelectRelease(MarkupHost& ctrl, gdi_point) {
    if (drag_state == kDragBand) {
        {
            FeedbackDc dc(ctrl);
            // Uses last_point, not the release point, because that is where the band was last
            // drawn; the selection below uses the same rectangle.
            focus_rect(dc.get(), press_point, last_point);
        }
        const std::size_t before = selection.size();
        SelectInRect(ctrl, normalized(press_point, last_point));
        if (selection.size() != before) invalidate_all(ctrl);
    } else if (drag_state == kDragMove || drag_state == kDragHandle) {
        if (is_class(current, MarkupClassId::SelRect)) ClipPrintSection(current);
        if (auto* s = dynamic_cast<CMarkupSymbolObj*>(current); s && drag_state == kDragHandle && !s->tiled)
            s->NormalizeRect();  // kept in order while the handle was held
        // The list stays one a markup file holds: a move or handle drag that
        // takes it past a bound is taken back (its group recorded at the press).
        if (!MayAdd(ctrl, {}, u"The change is not made")) Undo(ctrl);
        invalidate_all(ctrl);
    }
    current = nullptr;
    drag_state = kDragIdle;
}

// ---- drawing modes ----

void CMarkupTool::RubberLine(MarkupHost& ctrl, gdi_dc* dc, gdi_point to) {
    // Draws from the last vertex to the given point. To erase the line, call it again with the
    // same point before a vertex is added, since AddPoint moves the line's start.
    auto* poly = dynamic_cast<CMarkupPolyObj*>(current);
    if (!dc || !poly || poly->count <= 0) return;
    const MarkupPoint& v = poly->vertices[poly->count - 1];
    const gdi_point from = ctrl.VdcToClient(v.x, v.y);
    // A colour of 0 leaves the pixels unchanged in XOR, so black lines get a red rubber line that
    // can be seen.
    const gdi_color color = poly->line_color == 0 ? gdi_rgb(255, 0, 0) : poly->line_color;
    gdi_obj pen = gdi_create_pen(GDI_PS_DOT, 1, color);
    gdi_obj old = gdi_select_object(dc, pen);
    const int bk = gdi_set_bk_mode(dc, GDI_TRANSPARENT);  // the gaps stay as they are
    gdi_move_to(dc, from.x, from.y, nullptr);
    gdi_line_to(dc, to.x, to.y);
    gdi_set_bk_mode(dc, bk);
    // The old pen goes back first, because GDI does not delete a pen that is still selected into a
    // context.
    gdi_select_object(dc, old);
    gdi_delete_object(pen);
}

// Builds a square of 8 mm around the point in client pixels and maps two opposite corners, lower
// left and upper right on the window. The second is derived from the first, so an odd size stays
// exact: 31 gives 15 pixels on the left and 16 on the right.
void CMarkupTool::PlaceSymbol(MarkupHost& ctrl, CMarkupObj* m, gdi_point at) {
    const int size = ctrl.MmLengthToPixels(8.0f);
    const gdi_point a{MarkupClamp(std::int64_t{at.x} - size / 2), MarkupClamp(std::int64_t{at.y} + size / 2)};
    const gdi_point b{MarkupClamp(std::int64_t{a.x} + size), MarkupClamp(std::int64_t{a.y} - size)};
    const MarkupPoint p0 = ctrl.ClientToVdc(a), p1 = ctrl.ClientToVdc(b);
    m->x0 = p0.x;
    m->y0 = p0.y;
    m->x1 = p1.x;
    m->y1 = p1.y;
}

// Centres the text box on the point in x and lets y1 lie on it. The axis signs go into w and h, so
// the box opens to the same side on a reversed axis. With p (100,50), w 40 and h 10, the box is x
// 80 to 120, y0 60 and y1 50, and the arrow point is (100,40).
void CMarkupTool::PlaceText(MarkupHost& ctrl, CMarkupObj* m, gdi_point at, bool move_arrow) {
    auto* t = dynamic_cast<CMarkupTextObj*>(m);
    if (!t) return;
    const MarkupExtent e = t->MeasureOnClient(ctrl);
    const double w = (e.width + 2.0 * t->margin) * ctrl.SignX();
    const double h = (e.height + 2.0 * t->margin) * ctrl.SignY();
    const MarkupPoint p = ctrl.ClientToVdc(at);
    t->x0 = static_cast<float>(p.x - w / 2);
    t->x1 = static_cast<float>(p.x + w / 2);
    t->y0 = static_cast<float>(p.y + h);
    t->y1 = p.y;
    // The press sets the arrow point and later moves leave it, so the box can be dragged away from
    // its arrow. With text_shape set, the arrow's length is the box width, signed like h.
    if (move_arrow) {
        const double ah = t->text_shape ? std::copysign(std::fabs(w), h) : h;
        t->arrow_point = {p.x, static_cast<float>(p.y - ah)};
    }
}

void CMarkupTool::DrawingPress(MarkupHost& ctrl, gdi_dc* dc, unsigned, gdi_point point) {
    const int mode = MarkupToolMode;
    CUndoManager* history = History(ctrl);
    // The second click on an area: its first corner is already in the list, so nothing is made
    // here and DrawingRelease sets the other corner. Returning early also keeps a CheckPoint from
    // falling between the two clicks.
    if ((mode == kToolCopyArea || mode == kToolPrintSection) && current) {
        last_point = point;
        return;
    }
    if (history) history->CheckPoint();
    const MarkupSettings& s = ctrl.Settings();
    const MarkupPoint at = ctrl.ClientToVdc(point);
    std::unique_ptr<CMarkupObj> made;
    switch (mode) {
        case kToolArrow:
        case kToolLine:
        case kToolEllipse:
        case kToolRectangle: {
            auto r = std::make_unique<CMarkupRectObj>(at);
            r->shape = mode == kToolArrow     ? CMarkupRectObj::kArrow
                       : mode == kToolLine    ? CMarkupRectObj::kLine
                       : mode == kToolEllipse ? CMarkupRectObj::kEllipse
                                              : CMarkupRectObj::kRectangle;
            r->line_color = s.line_color;
            r->line_width = s.line_width;
            if (mode == kToolArrow || mode == kToolLine) r->line_type = s.line_type;
            if (mode == kToolArrow) r->arrow_type = 2;
            if (mode == kToolEllipse || mode == kToolRectangle) {
                r->fill_flags = s.fill_flags;
                r->fill_color = s.fill_color;
            }
            made = std::move(r);
            break;
        }
        case kToolPolyline:
        case kToolPolygon:
            if (!current) {
                auto p = std::make_unique<CMarkupPolyObj>(at);
                p->AddPoint(at);
                p->line_color = s.line_color;
                p->line_width = s.line_width;
                if (mode == kToolPolyline) {
                    p->line_type = s.line_type;
                } else {
                    p->closed = 1;
                    p->fill_flags = s.fill_flags;
                    p->fill_color = s.fill_color;
                }
                made = std::move(p);
            } else if (auto* p = dynamic_cast<CMarkupPolyObj*>(current)) {
                // The rubber line is erased before AddPoint changes the vertex it starts from; the
                // new one is drawn near the end of this method.
                RubberLine(ctrl, dc, last_point);
                outline(ctrl, dc, p);
                // The vertex goes to last_point rather than to the press, because last_point holds
                // the position after any Shift constraint, where the user saw the line end.
                p->AddPoint(ctrl.ClientToVdc(last_point));
                outline(ctrl, dc, p);
            }
            break;
        case kToolCopyArea:
        case kToolPrintSection: {
            auto r = std::make_unique<CMarkupSelRectObj>(at);
            if (mode == kToolPrintSection) {
                r->kind = CMarkupSelRectObj::kPrintSection;
                double e[4];
                ctrl.Extent(e);
                // A print section spans the picture's whole width, so both x values come from the
                // extent and the clicks decide only its height.
                r->x0 = static_cast<float>(e[2]);
                r->x1 = static_cast<float>(e[0]);
            }
            made = std::move(r);
            break;
        }
        case kToolMeasurement: {
            auto m = std::make_unique<CMarkupMeasurementObj>(at);
            m->line_color = s.line_color;
            m->line_width = s.line_width;
            m->arrowheads = s.measure_arrows;
            m->font = s.measure_font;
            // Gives 5 mm in picture units: at 0.5 mm per unit the label is 10 units high.
            m->label_height = static_cast<float>(5.0 / ctrl.MmPerUnit());
            m->font_size = s.text_size;
            m->label_color = s.text_color;
            made = std::move(m);
            break;
        }
        case kToolSymbol:
            // The press uses up the pending symbol: it is placed, handed to creating_ and then
            // follows the mouse. With nothing pending, current stays as it was and no markup is
            // made.
            if (is_class(pending.get(), MarkupClassId::Symbol)) {
                PlaceSymbol(ctrl, pending.get(), point);
                creating_ = std::move(pending);
                current = creating_.get();
                outline(ctrl, dc, current);
            }
            break;
        case kToolText:
        case kToolStamp:
            if (is_class(pending.get(), MarkupClassId::Text)) {
                PlaceText(ctrl, pending.get(), point, true);
                creating_ = std::move(pending);
                current = creating_.get();
                outline(ctrl, dc, current);
            }
            break;
        case kToolFormationTop:
            // The line is not owned here and may have left the list since the dialog, so its place
            // is looked up before it is used.
            if (pending_group && IndexOf(pending_group) >= 0) {
                // Taken once before the loop, because moving the line changes its y0. A line at 40
                // and a press at 55 shift the whole group by 15.
                const float dy = at.y - pending_group->y0;
                for (std::size_t i = static_cast<std::size_t>(IndexOf(pending_group)); i < markups.size();
                     ++i) {
                    CMarkupObj* m = markups[i].get();
                    if (!m || !(m->fill_flags & kGroupMember)) continue;
                    // Read before the group bits are cleared, or the loop would run on past the
                    // end of its group.
                    const bool last = (m->fill_flags & kGroupLast) != 0;
                    m->MoveBy(ctrl, dc, 0, dy);
                    // Turns the members into ordinary markups and keeps the other fill bits: flags
                    // of 13 become 1.
                    m->fill_flags &= ~(kGroupMember | kGroupFirst | kGroupLast);
                    if (last) break;
                }
                current = pending_group;
                pending_group = nullptr;
                modified = 1;
            }
            break;
        default:
            break;
    }
    if (made) {
        // Moving the pointer does not move the markup, so current stays valid when creating_ later
        // hands it to the list.
        creating_ = std::move(made);
        current = creating_.get();
        modified = 1;
        outline(ctrl, dc, current);
    }
    if (mode == kToolPolyline || mode == kToolPolygon) RubberLine(ctrl, dc, point);
    last_point = point;
}

void CMarkupTool::DrawingMove(MarkupHost& ctrl, gdi_dc* dc, unsigned flags, gdi_point point) {
    const int mode = MarkupToolMode;
    switch (mode) {
        case kToolArrow:
        case kToolLine:
        case kToolEllipse:
        case kToolRectangle:
            if (is_class(current, MarkupClassId::Rect)) {
                if (shift(flags)) point = MarkupConstrain(mode, press_point, point);
                // Erased while the old corner is still in place, then drawn again once x1 and y1
                // are set.
                outline(ctrl, dc, current);
                const MarkupPoint p = ctrl.ClientToVdc(point);
                current->x1 = p.x;
                current->y1 = p.y;
                outline(ctrl, dc, current);
            }
            break;
        case kToolPolyline:
        case kToolPolygon:
            if (auto* poly = dynamic_cast<CMarkupPolyObj*>(current)) {
                RubberLine(ctrl, dc, last_point);
                if (shift(flags)) {
                    point = MarkupConstrain(mode, press_point, point);
                } else if (held(flags)) {
                    // With the button held and no Shift, each move adds a vertex, which draws
                    // freehand. With Shift the line only swings, and the next press fixes its end.
                    outline(ctrl, dc, poly);
                    poly->AddPoint(ctrl.ClientToVdc(point));
                    outline(ctrl, dc, poly);
                }
                RubberLine(ctrl, dc, point);
            }
            break;
        case kToolSymbol:
            if (is_class(current, MarkupClassId::Symbol)) {
                outline(ctrl, dc, current);
                PlaceSymbol(ctrl, current, point);
                outline(ctrl, dc, current);
            }
            break;
        case kToolText:
        case kToolStamp:
            if (is_class(current, MarkupClassId::Text)) {
                outline(ctrl, dc, current);
                PlaceText(ctrl, current, point, false);
                outline(ctrl, dc, current);
            }
            break;
        case kToolMeasurement:
            if (auto* m = dynamic_cast<CMarkupMeasurementObj*>(current)) {
                outline(ctrl, dc, m);
                if (shift(flags)) point = MarkupConstrain(mode, press_point, point);
                const MarkupPoint p = ctrl.ClientToVdc(point);
                m->x1 = p.x;
                m->y1 = p.y;
                m->UpdateLabel(ctrl);
                outline(ctrl, dc, m);
            }
            break;
        default:
            break;  // copy areas, print sections and formation tops show nothing
    }
    // Stores the constrained point, not the raw one. The next erase must hit the line as it was
    // drawn, and the next press takes its vertex from here.
    last_point = point;
}

void CMarkupTool::DrawingRelease(MarkupHost& ctrl, gdi_dc* dc, gdi_point point) {
    const int mode = MarkupToolMode;
    if (mode == kToolPolyline || mode == kToolPolygon || !current) return;
    CMarkupObj* m = current;
    if (mode == kToolEllipse || mode == kToolRectangle) {
        outline(ctrl, dc, m);
        // Comes before the clamping, which takes x0 and y0 as the low corner and x1 and y1 as the
        // high one.
        m->NormalizeRect();
        double e[4];
        ctrl.Extent(e);
        // Clamped into the extent on an axis running the usual way; left as
        // it is on a reversed axis.
        if (e[0] > e[2]) {
            m->x0 = std::max(m->x0, static_cast<float>(e[2]));
            m->x1 = std::min(m->x1, static_cast<float>(e[0]));
        }
        if (e[1] > e[3]) {
            m->y0 = std::max(m->y0, static_cast<float>(e[3]));
            m->y1 = std::min(m->y1, static_cast<float>(e[1]));
        }
        // Shows the clamped outline again, because draw_final erases an outline before it draws
        // the markup for good.
        outline(ctrl, dc, m);
    }
    if (mode == kToolCopyArea || mode == kToolPrintSection) {
        auto* r = dynamic_cast<CMarkupSelRectObj*>(m);
        if (!r) return;
        // Areas take two clicks. The first release puts the markup into the list with one corner
        // and leaves current on it; the second completes it. Until then open_area_ tells
        // EndGesture what to remove.
        ++r->clicks;
        if (r->clicks == 1) {
            draw_final(ctrl, dc, m);
            AddMarkup(ctrl, std::move(creating_));
            open_area_ = r;
            drag_state = kDragIdle;
            return;
        }
        const MarkupPoint p = ctrl.ClientToVdc(point);
        if (mode == kToolCopyArea) {
            r->x1 = p.x;
        } else {
            double e[4];
            ctrl.Extent(e);
            r->x1 = static_cast<float>(e[0]);
        }
        r->y1 = p.y;
        r->NormalizeRect();
        open_area_ = nullptr;
        modified = 1;
        if (mode == kToolPrintSection) {
            // Clipped only now, when both corners are known and in order. The tool mode is kept
            // and the section is not selected, so the next press begins another section.
            ClipPrintSection(r);
            current = nullptr;
            invalidate_all(ctrl);
            drag_state = kDragIdle;
            return;
        }
        // The first click already replaced the outline by the final drawing, so there is none to
        // erase.
        draw_final(ctrl, dc, m, false);
    } else if (mode != kToolFormationTop) {
        draw_final(ctrl, dc, m);
        // A formation top is in the list before its press; a markup still held by creating_ is
        // not, and is added here before it is selected.
        if (creating_.get() == m) AddMarkup(ctrl, std::move(creating_));
    }
    Select(ctrl, m);
    MarkupToolMode = kToolSelect;
    current = nullptr;
    invalidate_all(ctrl);
    drag_state = kDragIdle;
}

// Expects current to be a polyline or polygon, which both callers check. The last vertex is taken
// from last_point, so the finished shape ends where the rubber line did, and the rubber line is
// erased for good.
void CMarkupTool::FinishPolyline(MarkupHost& ctrl, gdi_dc* dc) {
    auto* poly = dynamic_cast<CMarkupPolyObj*>(current);
    RubberLine(ctrl, dc, last_point);
    outline(ctrl, dc, poly);
    poly->AddPoint(ctrl.ClientToVdc(last_point));
    outline(ctrl, dc, poly);
    if (creating_.get() == poly) AddMarkup(ctrl, std::move(creating_));
    Select(ctrl, poly);
    MarkupToolMode = kToolSelect;
    drag_state = kDragIdle;
    current = nullptr;
    invalidate_all(ctrl);
}

int CMarkupTool::OnRButtonDown(MarkupHost& ctrl, unsigned, gdi_point) {
    const int mode = MarkupToolMode;
    if ((mode == kToolPolyline || mode == kToolPolygon) && dynamic_cast<CMarkupPolyObj*>(current)) {
        FeedbackDc dc(ctrl);
        FinishPolyline(ctrl, dc.get());
        return 1;
    }
    if (mode == kToolSelect) return 0;
    // Leaving the tool drops what was under way, so that the next use of the
    // tool starts afresh.
    EndGesture(ctrl);
    MarkupToolMode = kToolSelect;
    drag_state = 0;
    invalidate_all(ctrl);
    return 1;
}

void CMarkupTool::OnLButtonDblClk(MarkupHost& ctrl, unsigned, gdi_point) {
    if (MarkupToolMode == kToolPolyline && dynamic_cast<CMarkupPolyObj*>(current)) {
        FeedbackDc dc(ctrl);
        FinishPolyline(ctrl, dc.get());
        return;
    }
    // A double click does not finish a polygon; the right button does. Returning here also keeps
    // the click from opening an editing dialog.
    if (MarkupToolMode == kToolPolygon) return;
    if (selection.empty()) return;
    // A handler set by the host takes the place of the built-in dialogs. Either way the markup
    // selected first is the one edited.
    if (edit_markup)
        edit_markup(ctrl, selection.front());
    else
        EditMarkup(ctrl, selection.front());
}

// Settles the markup in creating_ first, then the half-made area in the list, and only then clears
// the gesture's state. The tool mode is left to the caller.
void CMarkupTool::EndGesture(MarkupHost& ctrl) {
    CMarkupObj* m = current;
    if (m && creating_ && creating_.get() == m) {
        auto* poly = dynamic_cast<CMarkupPolyObj*>(m);
        // A polyline or polygon under way is kept when it has a side; a
        // single vertex would be a markup nobody can see.
        if (poly && poly->count >= 2) AddMarkup(ctrl, std::move(creating_));
    }
    if (CMarkupObj* r = open_area_; r && IndexOf(r) >= 0) {
        // A copy area or print section has only its first corner: it goes,
        // and no undo record may name it afterwards.
        if (CUndoManager* history = History(ctrl)) history->DropRecordsOf(r);
        Forget(r);
        const int at = IndexOf(r);
        DropHotspot(ctrl, r);
        // Erasing the entry frees the markup, so the history, the editor's fields and the hotspot
        // have to let go of it in the steps before.
        markups.erase(markups.begin() + at);
    }
    DropCurrent();
    open_area_ = nullptr;
    drag_state = kDragIdle;
    invalidate_all(ctrl);
}

void CMarkupTool::EndTool(MarkupHost& ctrl) {
    EndGesture(ctrl);
    ClearSelection(ctrl);
    MarkupToolMode = kToolSelect;
    drag_state = 0;
    invalidate_all(ctrl);
}

int CMarkupTool::BeginSymbolPlacement(MarkupHost& ctrl, std::unique_ptr<MarkupBitmap> bitmap, int tiled,
                                      int index, int transparent) {
    ClearSelection(ctrl);
    const gdi_rect c = ctrl.ClientRect();
    const gdi_point centre{MarkupMid(c.left, c.right), MarkupMid(c.top, c.bottom)};
    const int size = ctrl.MmLengthToPixels(8.0f);
    auto symbol = std::make_unique<CMarkupSymbolObj>(ctrl.ClientToVdc(centre), std::move(bitmap));
    // A provisional box up and to the right of the centre; PlaceSymbol sets all four corner values
    // anew at the press.
    const MarkupPoint far = ctrl.ClientToVdc(
        {MarkupClamp(std::int64_t{centre.x} + size), MarkupClamp(std::int64_t{centre.y} - size)});
    symbol->x1 = far.x;
    symbol->y1 = far.y;
    symbol->tiled = tiled;
    symbol->transparent = transparent;
    symbol->index = index;
    // Replaces, and thereby frees, a markup that was still waiting to be placed.
    pending = std::move(symbol);
    MarkupToolMode = kToolSymbol;
    drag_state = 0;
    return 1;
}
