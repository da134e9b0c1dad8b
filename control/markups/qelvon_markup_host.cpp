// The control's side of the markup host contract.
#include "control/markups/qelvon_markup_host.h"

#include <QCursor>

#include <algorithm>
#include <cstring>

#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"
#include "control/document/qelvon_structures.h"
#include "control/render/app_structures.h"
#include "control/tiffview/tiff_view.h"
#include "markups/dialogs/markup_qt_dialogs.h"
#include "markups/editor/markup_tool.h"

namespace {

// The two font records are separate types, so the copy goes member by member. The whole face array
// is copied, terminator and tail included, which needs the target array to be at least as long as
// the source array.
void font_to(const QelvonLogFont& f, MarkupLogFont* t) {
    t->height = f.height, t->width = f.width, t->escapement = f.escapement, t->orientation = f.orientation;
    t->weight = f.weight, t->italic = f.italic, t->underline = f.underline, t->strike_out = f.strike_out;
    t->char_set = f.char_set, t->out_precision = f.out_precision, t->clip_precision = f.clip_precision;
    t->quality = f.quality, t->pitch_and_family = f.pitch_and_family;
    std::copy(std::begin(f.face), std::end(f.face), t->face);
}

// The exact inverse of font_to. A font member added to one function has to be added to the other
// too, or it is lost on one leg of the pull and push of the settings.
void font_from(const MarkupLogFont& f, QelvonLogFont* t) {
    t->height = f.height, t->width = f.width, t->escapement = f.escapement, t->orientation = f.orientation;
    t->weight = f.weight, t->italic = f.italic, t->underline = f.underline, t->strike_out = f.strike_out;
    t->char_set = f.char_set, t->out_precision = f.out_precision, t->clip_precision = f.clip_precision;
    t->quality = f.quality, t->pitch_and_family = f.pitch_and_family;
    std::copy(std::begin(f.face), std::end(f.face), t->face);
}

}  // namespace

// Copies the stored defaults into the editor's record. Several pairs carry different names on the
// two sides, so match the members by this list and not by name, and keep
// qelvon_markup_settings_from as its mirror.
void qelvon_markup_settings_to(const QelvonMarkupSettings& s, MarkupSettings* m) {
    m->fill_flags = s.fill_flags;
    m->fill_color = s.fill_color;
    font_to(s.text_font, &m->text_font);
    m->text_size = s.text_size;
    m->line_color = s.line_color;
    m->line_width = s.line_width;
    m->line_type = s.line_type;
    m->arrow_type = s.arrow_type;
    m->text_color = s.text_color;
    m->text_connector = s.text_connector;
    m->text_outline = s.text_outline;
    m->text_shape = s.text_shape;
    m->text_background = s.text_background;
    m->text_background_color = s.text_background_color;
    m->text_rotation = s.text_rotation;
    // The stored text_extra holds the justification; the way back writes it to the same member.
    m->text_justification = s.text_extra;
    font_to(s.stamp_font, &m->stamp_font);
    m->stamp_text_color = s.stamp_text_color;
    m->stamp_background = s.stamp_background;
    m->stamp_background_color = s.stamp_background_color;
    // The stored stamp_outline goes over as the stamp_flags value, unchanged.
    m->stamp_flags = s.stamp_outline;
    // The calibration pair keeps its order: the picture length is the first value and the real
    // length the second. The units below follow the same order, so swapping only one of the pairs
    // would label the lengths with the wrong units.
    m->first_value = s.calibration_picture;
    m->second_value = s.calibration_real;
    // Full arrays are copied here as well, so first_unit and second_unit must be no shorter than
    // their sources.
    std::copy(std::begin(s.picture_unit), std::end(s.picture_unit), m->first_unit);
    std::copy(std::begin(s.label_unit), std::end(s.label_unit), m->second_unit);
    m->measure_arrows = s.measure_arrows;
    font_to(s.measure_font, &m->measure_font);
    m->show_angle = s.measure_show_angle;
    m->precision = s.measure_decimals;
}

// Writes just the members listed, so anything else in the target record keeps its earlier value.
// The differing names are paired as in qelvon_markup_settings_to.
void qelvon_markup_settings_from(const MarkupSettings& m, QelvonMarkupSettings* s) {
    s->fill_flags = m.fill_flags;
    s->fill_color = m.fill_color;
    font_from(m.text_font, &s->text_font);
    s->text_size = m.text_size;
    s->line_color = m.line_color;
    s->line_width = m.line_width;
    s->line_type = m.line_type;
    s->arrow_type = m.arrow_type;
    s->text_color = m.text_color;
    s->text_connector = m.text_connector;
    s->text_outline = m.text_outline;
    s->text_shape = m.text_shape;
    s->text_background = m.text_background;
    s->text_background_color = m.text_background_color;
    s->text_rotation = m.text_rotation;
    s->text_extra = m.text_justification;
    font_from(m.stamp_font, &s->stamp_font);
    s->stamp_text_color = m.stamp_text_color;
    s->stamp_background = m.stamp_background;
    s->stamp_background_color = m.stamp_background_color;
    s->stamp_outline = m.stamp_flags;
    s->calibration_picture = m.first_value;
    s->calibration_real = m.second_value;
    std::copy(std::begin(m.first_unit), std::end(m.first_unit), s->picture_unit);
    std::copy(std::begin(m.second_unit), std::end(m.second_unit), s->label_unit);
    s->measure_arrows = m.measure_arrows;
    font_from(m.measure_font, &s->measure_font);
    s->measure_show_angle = m.show_angle;
    s->measure_decimals = m.precision;
}

// The control is borrowed, not owned, and is used without a null check throughout. The settings
// are pulled here so that Settings() gives the stored defaults even before the first explicit
// pull.
QelvonMarkupHost::QelvonMarkupHost(CQelvonCtrl* control) : control_(control) {
    PullSettings();
}

// The control must still be alive here, because DropHotspots reads its store pointer. The
// measuring context is the only device context this host creates, and so the only one it deletes;
// the window's context stays with the control.
QelvonMarkupHost::~QelvonMarkupHost() {
    DropHotspots();
    if (measuring_) gdi_delete_dc(measuring_);
}

// Overwrites the editor's record, so changes made to settings_ since the last PushSettings are
// lost. Push after the editor has run and before the next pull.
void QelvonMarkupHost::PullSettings() {
    qelvon_markup_settings_to(qelvon_app().MarkupSettings, &settings_);
}

void QelvonMarkupHost::PushSettings() {
    qelvon_markup_settings_from(settings_, &qelvon_app().MarkupSettings);
}

// Only the object pointers are cleared. RenewHotspot, RemoveHotspot and DropHotspots test them
// before deleting, so a null here keeps them from deleting an object that went with the emptied
// store.
void QelvonMarkupHost::ForgetHotspots() {
    for (auto& [key, entry] : hotspots_) entry.second = nullptr;
}

// Ends the life of the records too, so a MarkupHotspot pointer handed out by AppendHotspot must
// not be used afterwards.
void QelvonMarkupHost::DropHotspots() {
    CAppStructures* store = control_->m_pAppStructures;
    for (auto& [key, entry] : hotspots_)
        if (entry.second && store) {
            // Taken out of the store before the delete, so that the store does not keep a pointer
            // to a freed object.
            store->RemoveObject(entry.second);
            delete entry.second;
        }
    hotspots_.clear();
}

// ---- coordinates and window ----

gdi_point QelvonMarkupHost::VdcToClient(float x, float y) const {
    QelvonPoint p;
    control_->VdcToClient(&p, x, y);
    return {p.x, p.y};
}

// Converts a whole run of points against one view geometry instead of asking the control point by
// point. The out array must have room for count points.
void QelvonMarkupHost::VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const {
    MarkupViewPointsToClient(control_->ViewGeometry(), points, count, out);
}

MarkupPoint QelvonMarkupHost::ClientToVdc(gdi_point p) const {
    MarkupPoint v;
    control_->ClientToVdc(&v.x, &v.y, p.x, p.y);
    return v;
}

int QelvonMarkupHost::MmLengthToPixels(float millimetres) const {
    return control_->MmLengthToPixels(millimetres);
}

void QelvonMarkupHost::InvalidateRect(const gdi_rect& rect, bool) {
    // The markups are drawn again over the kept picture at the next paint.
    control_->m_windowHoldsPicture = false;
    // The erase argument of the interface is ignored; the rectangle is passed on edge by edge.
    control_->InvalidateRect({rect.left, rect.top, rect.right, rect.bottom});
    // Every change the editor makes is drawn again: the recovery copy follows.
    control_->NoteMarkupChange();
}

// Starts at 0, 0 in both cases, so right and bottom are also the width and height. Offscreen
// output has the page as its area, otherwise the window's client size counts.
gdi_rect QelvonMarkupHost::ClientRect() const {
    if (control_->m_bOffscreen) return {0, 0, control_->m_sizePage.cx, control_->m_sizePage.cy};
    const QelvonSize s = control_->ClientRectSize();
    return {0, 0, s.cx, s.cy};
}

// Gives either the window's context or a private measuring context. Pair each call with
// ReleaseClientDC: the window's context is counted, and the last release is what brings the
// feedback to the screen.
gdi_dc* QelvonMarkupHost::GetClientDC() {
    gdi_dc* dc = control_->m_dcWindow.get();
    if (!dc) {
        // No window pixels yet (a copy before the first paint): a small
        // context of the screen's resolution for measuring.
        if (!measuring_) {
            // The context is kept in measuring_ and reused by later calls. It takes the control's
            // own resolution, so that text and lengths measured with it agree with the window's.
            const gdi_surface_desc d{16, 16, control_->m_dpi[0], control_->m_dpi[1], 0, 0};
            measuring_ = gdi_create_image_dc(&d);
        }
        // Returned without touching the depth count; ReleaseClientDC skips this context in the
        // same way.
        return measuring_;
    }
    // What was invalidated before is drawn first, so that the feedback drawn
    // now is not erased by a later paint (and erased again by its next XOR).
    if (client_dc_depth_ == 0) control_->PaintPendingNow();
    // Feedback goes over the window's pixels: a kept picture that shares
    // them is copied out first.
    control_->TakeKeptPicture();
    // Calls may nest. With two nested calls the depth goes 0, 1, 2 and back 2, 1, 0: pending
    // painting is done only by the outermost call, since a paint in the inner one would wipe
    // feedback already drawn.
    ++client_dc_depth_;
    return dc;
}

// Null and the measuring context are ignored, as neither was counted. Within a paint nothing is
// shown from here, even when the depth falls to zero.
void QelvonMarkupHost::ReleaseClientDC(gdi_dc* dc) {
    if (!dc || dc == measuring_) return;
    // The test keeps a surplus release from taking the depth below zero, which would make the next
    // GetClientDC skip its pending paint.
    if (client_dc_depth_ > 0) --client_dc_depth_;
    // Shown at once, without a paint's drawing (which would erase the XOR feedback).
    if (client_dc_depth_ == 0 && !control_->m_bInPaint) control_->ShowWindowPixels();
}

void QelvonMarkupHost::SetStatusText(const std::u16string& text) {
    control_->SetStatusText(text);
}

void QelvonMarkupHost::SetCursor(MarkupCursor cursor) {
    // Remembered before the window test, so Cursor() reports the requested cursor even when there
    // is no window to show it.
    cursor_ = cursor;
    QelvonWindow* w = control_->m_window;
    if (!w) return;
    const CQelvonApp& app = qelvon_app();
    // A module cursor, when found, wins over the Qt shape; the shape is what remains when the
    // module has none.
    const QCursor* own = nullptr;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (cursor) {
        case MarkupCursor::None:
            shape = Qt::BlankCursor;
            break;
        case MarkupCursor::SizeNWSE:
            shape = Qt::SizeFDiagCursor;
            break;
        case MarkupCursor::SizeNESW:
            shape = Qt::SizeBDiagCursor;
            break;
        case MarkupCursor::SizeNS:
            shape = Qt::SizeVerCursor;
            break;
        case MarkupCursor::SizeAll:
        case MarkupCursor::Selected:
            shape = Qt::SizeAllCursor;
            break;
        case MarkupCursor::Drawing:
            // Without the module's cursor the drawing state still shows a cross.
            own = app.cursor(QELVON_CURSOR_MARKUP);
            shape = Qt::CrossCursor;
            break;
        case MarkupCursor::Rotate:
            // No shape is set here or for FileArrow, so a missing module cursor leaves the plain
            // arrow.
            own = app.cursor(QELVON_CURSOR_ROTATE);
            break;
        case MarkupCursor::FileArrow:
            own = app.cursor(QELVON_CURSOR_RARROW);
            break;
        case MarkupCursor::Cross:
            shape = Qt::CrossCursor;
            break;
        default:
            break;
    }
    if (own)
        w->setCursor(*own);
    else
        w->setCursor(QCursor(shape));
}

// Looks up the same module cursors as SetCursor, so the two switches must change together.
// Selected answers true without a lookup, although SetCursor shows it with a Qt shape.
bool QelvonMarkupHost::HasModuleCursor(MarkupCursor cursor) const {
    const CQelvonApp& app = qelvon_app();
    switch (cursor) {
        case MarkupCursor::Drawing:
            return app.cursor(QELVON_CURSOR_MARKUP) != nullptr;
        case MarkupCursor::Rotate:
            return app.cursor(QELVON_CURSOR_ROTATE) != nullptr;
        case MarkupCursor::FileArrow:
            return app.cursor(QELVON_CURSOR_RARROW) != nullptr;
        case MarkupCursor::Selected:
            return true;
        default:
            return false;
    }
}

void QelvonMarkupHost::ShowRestoreMessage(const std::u16string& text) {
    // No modeless window: the text goes to the status line and the log.
    control_->SetStatusText(text);
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    log_report(1, "%s", QString::fromStdU16String(text).toUtf8().constData());
}

// ---- files ----

std::u16string QelvonMarkupHost::MakeTempFileName(const std::u16string& prefix,
                                                  const std::u16string& extension) {
    return control_->MakeTempFileName(prefix, extension);
}

std::u16string QelvonMarkupHost::GetTempDirectory() {
    // The leading :: is needed: the plain name would find this method and call itself without end.
    return ::GetTempDirectory();
}

std::u16string QelvonMarkupHost::ModuleDirectory() const {
    return qelvon_app().GetModuleDirectory();
}

bool QelvonMarkupHost::LoadFile(const std::u16string& path) {
    // The document is loaded in place: the editor (the caller) stays.
    std::u16string error;
    control_->m_strFileName = path;
    // Zero means success. On a failure the method returns before the redraw and the caller gets
    // false.
    if (control_->LoadFile(path, &error) != 0) {
        log_report(1, "markup undo: \"%s\" could not be loaded again",
                   QString::fromStdU16String(path).toUtf8().constData());
        return false;
    }
    control_->Redraw();
    return true;
}

// Only the number is stored; no picture is loaded or drawn by this call.
void QelvonMarkupHost::SetPictureNumber(int number) {
    control_->m_nPicture = number;
}

void QelvonMarkupHost::UpdateScrollBars() {
    control_->UpdateScrollBars();
}

void QelvonMarkupHost::CloseTiffView() {
    if (control_->m_pTiffView) control_->m_pTiffView->Close();
}

// ---- hotspot store ----

CGrObject* QelvonMarkupHost::AddToStore(const MarkupHotspot& hotspot) {
    CAppStructures* store = control_->m_pAppStructures;
    // Without a store the result is null. AppendHotspot and RenewHotspot still keep the record
    // then, with no object beside it.
    if (!store) return nullptr;
    auto o = std::make_unique<CGrObject>();
    o->type = u"grobject";
    // The hotspot's name serves as both the id and the name of the object.
    o->id = hotspot.name;
    o->name = hotspot.name;
    o->screen_tip = hotspot.tip;
    for (const MarkupHotspotLink& l : hotspot.links) o->links.push_back({l.address, l.second, l.behaviour});
    for (const MarkupHotspotShape& s : hotspot.shapes) {
        CGrShape shape;
        shape.kind = s.kind;
        shape.points = s.points;
        IndexShape(shape);  // a hyperlinked polyline of thousands of vertices
        o->shapes.push_back(std::move(shape));
    }
    // From here a raw pointer is shared: the store lists the object and hotspots_ remembers it.
    // Whoever deletes it through hotspots_ must call RemoveObject first.
    CGrObject* object = o.release();
    store->AddObject(object);
    return object;
}

MarkupHotspot* QelvonMarkupHost::AppendHotspot(std::unique_ptr<MarkupHotspot> hotspot) {
    if (!hotspot) return nullptr;
    // The record's address is the map key. It stays the same when the unique_ptr moves into the
    // map, so the returned pointer remains valid until RemoveHotspot or DropHotspots.
    MarkupHotspot* key = hotspot.get();
    // Must come before the next line, which moves the record away.
    CGrObject* object = AddToStore(*hotspot);
    hotspots_[key] = {std::move(hotspot), object};
    return key;
}

// Replaces the contents but not the record, so pointers the markups hold to it stay good across
// redraws. The caller appends a new hotspot if this returns false.
bool QelvonMarkupHost::RenewHotspot(MarkupHotspot* hotspot, MarkupHotspot contents) {
    auto it = hotspots_.find(hotspot);
    // A record with another owner is refused too, so one markup cannot overwrite the hotspot of
    // another. Nothing has been changed at this point.
    if (it == hotspots_.end() || !it->second.first || it->second.first->owner != contents.owner) return false;
    // The object of the drawing before (when the store still holds it) goes.
    if (CGrObject* object = it->second.second; object && control_->m_pAppStructures) {
        control_->m_pAppStructures->RemoveObject(object);
        delete object;
    }
    *it->second.first = std::move(contents);
    // Built from the stored record, because contents has just been moved from.
    it->second.second = AddToStore(*it->second.first);
    return true;
}

// The store's object is destroyed but the record goes back to the caller, who then owns it and can
// hand it to AppendHotspot again. An unknown pointer gives null.
std::unique_ptr<MarkupHotspot> QelvonMarkupHost::RemoveHotspot(MarkupHotspot* hotspot) {
    auto it = hotspots_.find(hotspot);
    if (it == hotspots_.end()) return nullptr;
    if (CGrObject* object = it->second.second; object && control_->m_pAppStructures) {
        control_->m_pAppStructures->RemoveObject(object);
        delete object;
    }
    // Moved out before the erase, which would otherwise destroy the record with its entry.
    std::unique_ptr<MarkupHotspot> out = std::move(it->second.first);
    hotspots_.erase(it);
    return out;
}

// ---- fields ----

int QelvonMarkupHost::MouseMode() const {
    return control_->m_nMouseMode;
}

float QelvonMarkupHost::ViewRotation() const {
    return control_->m_fRotation;
}

double QelvonMarkupHost::MmPerUnit() const {
    // A zero or negative scale counts as one millimetre per unit, so callers can divide by the
    // result. A scale of 25.4 is returned as it is, a scale of 0 becomes 1.0.
    return control_->m_dScale > 0 ? control_->m_dScale : 1.0;
}

// The order is x1, y1, x2, y2, and the caller provides all four places.
void QelvonMarkupHost::Extent(double out[4]) const {
    out[0] = control_->m_extent.x1;
    out[1] = control_->m_extent.y1;
    out[2] = control_->m_extent.x2;
    out[3] = control_->m_extent.y2;
}

bool QelvonMarkupHost::FixedOutput() const {
    return control_->m_bOffscreen != 0;
}

// The same page size that ClientRect uses for offscreen output. It is returned whatever the mode,
// so ask FixedOutput first.
gdi_size QelvonMarkupHost::FixedOutputSize() const {
    return {control_->m_sizePage.cx, control_->m_sizePage.cy};
}

double QelvonMarkupHost::MeasurementFactor() const {
    return control_->m_dMeasureScale;
}

CUndoManager* QelvonMarkupHost::UndoHistory() {
    return control_->m_pUndo;
}

std::u16string QelvonMarkupHost::DocumentPath() const {
    return control_->m_strFileName;
}

// Changes the name only; LoadFile is the call that also reads the document.
void QelvonMarkupHost::SetDocumentPath(const std::u16string& path) {
    control_->m_strFileName = path;
}

std::u16string QelvonMarkupHost::CurrentFileName() const {
    return control_->m_strCroppedFile;
}

void QelvonMarkupHost::SetCurrentFileName(const std::u16string& name) {
    control_->m_strCroppedFile = name;
}

std::u16string QelvonMarkupHost::OriginalFileName() const {
    return control_->m_strModifiedFrom;
}

void QelvonMarkupHost::SetOriginalFileName(const std::u16string& name) {
    control_->m_strModifiedFrom = name;
}

// The list is handed over back to front: files a, b, c in the control come out as c, b, a.
// SetTempWorkingFiles turns them round again, so a saved list goes back in its former order.
std::vector<std::u16string> QelvonMarkupHost::TempWorkingFiles() const {
    return {control_->m_tempFiles.rbegin(), control_->m_tempFiles.rend()};
}

void QelvonMarkupHost::SetTempWorkingFiles(const std::vector<std::u16string>& files) {
    control_->m_tempFiles.assign(files.rbegin(), files.rend());
}

MarkupViewRecord QelvonMarkupHost::ViewRecord() const {
    MarkupViewRecord r;
    r.window[0] = control_->m_view.x1;
    r.window[1] = control_->m_view.y1;
    r.window[2] = control_->m_view.x2;
    r.window[3] = control_->m_view.y2;
    r.window_mode = control_->m_bViewPercent;
    r.mapping = control_->m_nMapping;
    r.zoom = control_->m_dZoom;
    return r;
}

// Puts back what ViewRecord took, with the window again as x1, y1, x2, y2. Nothing is redrawn or
// marked dirty here; the caller has to ask for that.
void QelvonMarkupHost::SetViewRecord(const MarkupViewRecord& r) {
    control_->m_view = {r.window[0], r.window[1], r.window[2], r.window[3]};
    control_->m_bViewPercent = r.window_mode;
    control_->m_nMapping = r.mapping;
    control_->m_dZoom = r.zoom;
}

int QelvonMarkupHost::PictureNumber() const {
    return control_->m_nPicture;
}

bool QelvonMarkupHost::RedrawNeeded() const {
    return control_->m_bDirty != 0;
}

void QelvonMarkupHost::SetRedrawNeeded(bool needed) {
    control_->m_bDirty = needed ? 1 : 0;
    // A needed redraw also means that the window's pixels no longer count as the picture. Clearing
    // the need does not set that flag again.
    if (needed) control_->m_windowHoldsPicture = false;
}

int QelvonMarkupHost::ScreenDpiY() const {
    // Index 1 is the vertical resolution.
    return control_->m_dpi[1];
}

bool QelvonMarkupHost::HasTiffView() const {
    return control_->m_pTiffView != nullptr;
}

std::u16string QelvonMarkupHost::Description() const {
    return control_->m_pszDescription;
}

std::vector<std::u16string> QelvonMarkupHost::FontNames() const {
    return control_->m_apszFontNames;
}

// ---- clipboard, clock, dialogs, symbols ----

bool QelvonMarkupHost::SetClipboardData(const std::string& mime_type,
                                        const std::vector<std::uint8_t>& bytes) {
    return MarkupQtSetClipboard(mime_type, bytes);
}

bool QelvonMarkupHost::ClipboardHas(const std::string& mime_type) const {
    return MarkupQtClipboardHas(mime_type);
}

std::vector<std::uint8_t> QelvonMarkupHost::ClipboardData(const std::string& mime_type) const {
    return MarkupQtClipboardData(mime_type);
}

MarkupLocalTime QelvonMarkupHost::LocalTime() const {
    return MarkupQtLocalTime();
}

std::u16string QelvonMarkupHost::ShortDate(const MarkupLocalTime& time) const {
    return MarkupQtShortDate(time);
}

MarkupDialogService* QelvonMarkupHost::Dialogs() {
    // Made on first use, with the window the control has at that moment. The host keeps ownership,
    // so the returned pointer is good only as long as the host.
    if (!dialogs_) dialogs_ = std::make_unique<MarkupQtDialogs>(control_->m_window);
    return dialogs_.get();
}

void QelvonMarkupHost::BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, bool tiled, int index,
                                         bool transparent) {
    // The control takes its switches as 1 or 0, and the bitmap is moved on to it.
    control_->BeginSymbolMarkup(std::move(bitmap), tiled ? 1 : 0, index, transparent ? 1 : 0);
}
