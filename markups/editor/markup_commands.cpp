// The editor's commands: the markup clipboard (the archive form under the
// private type, pasted pictures from enhanced metafiles), deletion of the
// selection, text callouts and stamps, the formation top, the attribute
// dialogs a double click opens, the default text font, and hyperlinks with
// the hotspots that make them clickable. Dialogs come through the host's
// dialog service, the clipboard, clock and short date through the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "geometry/view_coords.h"
#include "markups/archive/markup_archive.h"
#include "markups/archive/markup_list.h"
#include "markups/editor/markup_tool.h"
#include "markups/markup_clipboard.h"
#include "markups/markup_dialog_rules.h"
#include "markups/markup_dialogs.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "platform/emf/emf_reader.h"

std::u16string CMarkupTool::current_stamp;

const char16_t* const kMarkupEmfCopyFailedText =
    u"[682]: Unable to Copy Clipboard EMF file, check disk space!";

namespace {

void invalidate_all(MarkupHost& ctrl) {
    ctrl.InvalidateRect(ctrl.ClientRect(), true);
}

void checkpoint(MarkupHost& ctrl) {
    if (CUndoManager* history = ctrl.UndoHistory()) history->CheckPoint();
}

std::u16string number_text(int v) {
    return cvt_to_utf16(std::to_string(v));
}

// A size text read as an integer (its leading digits); a text that gives no
// size above 0 keeps the size the text had.
int read_size(const std::u16string& text, int previous) {
    const int size = std::atoi(cvt_to_utf8(text).c_str());
    return size >= 1 ? size : previous;
}

// A text's rotation as the screen shows it from the rotation it keeps in the
// picture's frame, and back: the same turn where one of the picture's axes
// runs the other way is the other way round.
float seen_rotation(MarkupHost& ctrl, double degrees) {
    if (ctrl.SignX() * ctrl.SignY() > 0 || degrees == 0) return static_cast<float>(degrees);
    return static_cast<float>(360.0 - degrees);
}

// Half the text height in picture units when the text has a background or an outline.
float text_margin(MarkupHost& ctrl, int font_points, bool background, bool outline) {
    if (!background && !outline) return 0.0f;
    return static_cast<float>(font_points / 72.0 * 25.4 / ctrl.MmPerUnit() * 0.5);
}

}  // namespace

// ---- clipboard ----

int CMarkupTool::Copy(MarkupHost& ctrl) {
    if (selection.empty()) return 0;
    checkpoint(ctrl);
    paste_offset = 0;
    copy_anchor = {0, 0};
    if (CMarkupObj* first = selection.front()) copy_anchor = ctrl.VdcToClient(first->x0, first->y0);
    std::vector<std::uint8_t> bytes;
    try {
        MarkupMemorySink sink(&bytes);
        MarkupArchive ar(&sink, &ctrl);
        ar.WriteCount(static_cast<std::uint32_t>(selection.size()));
        for (CMarkupObj* m : selection) ar.WriteObject(m);
    } catch (const std::exception& e) {
        log_report(200, "Copy: the selected markups cannot be written: %s\n", e.what());
        return 0;
    }
    if (!ctrl.SetClipboardData(kMarkupClipboardMime, bytes)) {
        log_report(200, "Copy: the clipboard does not take the markups\n");
        return 0;
    }
    return 1;
}

void CMarkupTool::Cut(MarkupHost& ctrl) {
    if (Copy(ctrl)) DeleteSelection(ctrl);
}

void CMarkupTool::DeleteSelection(MarkupHost& ctrl) {
    if (selection.empty()) return;
    RecordSelectionUndo(ctrl, CUndoObj::kDeleted);
    const std::vector<CMarkupObj*> chosen = selection;
    for (CMarkupObj* m : chosen) {
        Deselect(m);
        RemoveMarkup(ctrl, m);  // the deleted-record keeps it (freed here without a history)
    }
    invalidate_all(ctrl);
}

void CMarkupTool::Paste(MarkupHost& ctrl) {
    checkpoint(ctrl);
    ClearSelection(ctrl);
    if (!ctrl.ClipboardHas(kMarkupClipboardMime)) {
        PasteEnhMetaFile(ctrl);
        return;
    }
    // The payload is read into a list of its own: a payload that fails part
    // way leaves nothing behind (what was read is freed with the list). Bytes
    // past the archive's end are not read.
    const std::vector<std::uint8_t> bytes = ctrl.ClipboardData(kMarkupClipboardMime);
    MarkupList pasted;
    try {
        ReadMarkupBytes(bytes.data(), bytes.size(), pasted, &ctrl);
    } catch (const std::exception& e) {
        log_report(200, "Paste: the clipboard's markups are refused: %s\n", e.what());
        return;
    }
    if (std::any_of(pasted.begin(), pasted.end(), [](const auto& m) { return !m; })) {
        log_report(200, "Paste: the clipboard's markups are refused: an empty entry\n");
        return;
    }
    if (pasted.empty()) return;
    // A paste that would take the list past what a markup file holds is
    // refused whole.
    std::vector<const CMarkupObj*> adding;
    for (const auto& m : pasted) adding.push_back(m.get());
    if (!MayAdd(ctrl, adding, u"The markups are not pasted")) return;

    const CMarkupObj& first = *pasted.front();
    double e[4];
    ctrl.Extent(e);
    float dx, dy;
    if (copy_anchor.x == 0 && copy_anchor.y == 0) {
        // The first markup's top-left corner on the screen goes 20 pixels from the client corner.
        const MarkupPoint target = ctrl.ClientToVdc({20, 20});
        const float left = e[0] > e[2] ? std::min(first.x0, first.x1) : std::max(first.x0, first.x1);
        const float top = e[1] > e[3] ? std::max(first.y0, first.y1) : std::min(first.y0, first.y1);
        dx = target.x - left;
        dy = target.y - top;
    } else {
        const MarkupPoint target = ctrl.ClientToVdc(copy_anchor);
        dx = target.x - first.x0;
        dy = target.y - first.y0;
    }
    paste_offset += static_cast<float>(5.0 / ctrl.MmPerUnit());
    for (std::unique_ptr<CMarkupObj>& owned : pasted) {
        CMarkupObj* m = owned.get();
        m->MoveBy(ctrl, nullptr, dx + paste_offset, dy - paste_offset);
        if (m->hyperlink) MakeHotspot(ctrl, m);
        AppendMarkup(ctrl, std::move(owned));
        Select(ctrl, m);
    }
    // The pasted markups with all their handles (which reach beyond their
    // bounds, a text's rotation handle farthest).
    ctrl.InvalidateRect(ctrl.ClientRect(), true);
    modified = 1;
}

void CMarkupTool::PasteEnhMetaFile(MarkupHost& ctrl) {
    std::string type;
    for (const char* t : kMarkupEmfMimeTypes)
        if (type.empty() && ctrl.ClipboardHas(t)) type = t;
    if (type.empty()) return;
    const std::vector<std::uint8_t> bytes = ctrl.ClipboardData(type);
    auto fail = [&](const char* why) {
        log_report(200, "Paste: the clipboard's picture is not kept: %s\n", why);
        if (MarkupDialogService* dialogs = ctrl.Dialogs()) dialogs->Message(kMarkupEmfCopyFailedText, u"");
    };
    // The whole metafile must read before a picture markup is made of it.
    EmfReader reader;
    bool sound = emf_reader_open_memory(&reader, bytes.data(), bytes.size()) == EMF_OK;
    if (sound) sound = emf_reader_walk(&reader) >= 0;
    const EmfRect frame = reader.header.frame;
    const std::string reason = reader.message;
    emf_reader_close(&reader);
    if (!sound) return fail(reason.empty() ? "a damaged metafile" : reason.c_str());
    const std::u16string name = ctrl.MakeTempFileName(u"Clp", u"emf");
    if (name.empty()) return fail("no temporary file");
    const std::string path = cvt_to_utf8(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) written = std::fclose(f) == 0 && written;
    if (!written) {
        std::remove(path.c_str());
        return fail("the file cannot be written");
    }
    checkpoint(ctrl);
    modified = 1;
    auto picture = std::make_unique<CMarkupPictureObj>();
    picture->OwnFile(name);  // removed with the last markup showing it
    // The header's frame is in hundredths of a millimetre.
    double e[4];
    ctrl.Extent(e);
    const double mm = ctrl.MmPerUnit();
    float w = static_cast<float>(std::abs(double(frame.right) - frame.left) / 100.0 / mm);
    float h = static_cast<float>(std::abs(double(frame.top) - frame.bottom) / 100.0 / mm);
    if (e[2] > e[0]) w = -w;
    if (e[3] > e[1]) h = -h;
    const gdi_rect c = ctrl.ClientRect();
    const MarkupPoint centre = ctrl.ClientToVdc({MarkupMid(c.left, c.right), MarkupMid(c.top, c.bottom)});
    picture->x0 = centre.x - w / 2;
    picture->y0 = centre.y - h / 2;
    picture->x1 = picture->x0 + w;
    picture->y1 = picture->y0 + h;
    CMarkupObj* m = AddMarkup(ctrl, std::move(picture));
    Select(ctrl, m);
    MarkupToolMode = kToolSelect;
    current = nullptr;
    invalidate_all(ctrl);
}

// ---- text and stamps ----

int CMarkupTool::NewText(MarkupHost& ctrl) {
    const MarkupSettings& s = ctrl.Settings();
    auto t = std::make_unique<CMarkupTextObj>();
    t->text_color = s.text_color;
    t->background = s.text_background;
    t->fill_color = s.text_background_color;
    t->font = s.text_font;
    t->font_size = s.text_size;
    t->rotation = seen_rotation(ctrl, s.text_rotation);  // the settings keep the angle as typed
    t->flags = s.text_outline ? 1 : 0;
    t->text_shape = s.text_shape;
    t->connecting_line = s.text_connector;
    t->justification = s.text_justification;
    t->line_color = s.line_color;
    t->line_width = s.line_width;
    if (!EditText(ctrl, t.get()) || t->text.empty()) return 0;
    drag_state = 0;
    pending = std::move(t);  // a text pending before goes
    return 1;
}

int CMarkupTool::NewTextStamp(MarkupHost& ctrl) {
    const MarkupSettings& s = ctrl.Settings();
    auto t = std::make_unique<CMarkupTextObj>();
    t->text_color = s.stamp_text_color;
    t->background = s.stamp_background;
    t->fill_color = s.stamp_background_color;
    t->font = s.stamp_font;
    const int dpi = ctrl.ScreenDpiY();
    const int points = dpi > 0 ? static_cast<int>(std::int64_t{s.stamp_font.height} * 72 / dpi) : 0;
    t->font_size = points < 1 ? 12 : points;
    t->flags = s.stamp_flags;
    if (!EditTextStamp(ctrl, t.get()) || t->text.empty()) return 0;
    drag_state = 0;
    pending = std::move(t);
    return 1;
}

int CMarkupTool::EditText(MarkupHost& ctrl, CMarkupTextObj* t) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!t || !dialogs) return 0;
    MarkupTextValues v;
    v.face = t->font.Face();
    v.size = number_text(t->font_size);
    v.bold = t->font.weight > 699;
    v.italic = t->font.italic != 0;
    v.text = t->text;
    v.background_color = t->fill_color;
    v.background = t->background;
    v.text_color = t->text_color;
    v.outline = (t->flags & 1) != 0;
    v.line_only = t->connecting_line == 1;
    v.arrow = t->connecting_line == 2;
    v.circle = t->text_shape != 0;
    v.rectangle = !v.circle;
    v.justification = t->justification;
    v.line_color = t->line_color;
    v.line_width = t->line_width;
    v.rotation = seen_rotation(ctrl, t->rotation);
    if (!dialogs->Text(v)) return 0;
    modified = 1;

    MarkupSettings& s = ctrl.Settings();
    s.text_font.SetFace(v.face);
    s.text_font.weight = v.bold ? 700 : 400;
    s.text_font.italic = v.italic ? 1 : 0;
    s.text_rotation = static_cast<float>(v.rotation);
    s.text_background = v.background;
    s.text_shape = v.circle ? 1 : 0;
    s.line_width = v.line_width;
    s.text_background_color = v.background_color;
    s.text_outline = v.outline;
    s.text_connector = v.line_only ? 1 : v.arrow ? 2 : 0;
    s.line_color = v.line_color;
    s.text_color = v.text_color;
    s.text_justification = v.justification;
    s.text_size = read_size(v.size, t->font_size);

    t->font_size = s.text_size;
    t->text = v.text;
    t->text_color = s.text_color;
    t->font = s.text_font;
    t->rotation = seen_rotation(ctrl, s.text_rotation);
    t->fill_color = s.text_background_color;
    t->connecting_line = s.text_connector;
    t->line_color = s.line_color;
    t->background = s.text_background;
    t->flags = v.outline ? (t->flags | 1) : (t->flags & ~1);
    t->justification = s.text_justification;
    t->text_shape = s.text_shape;
    t->line_width = s.line_width;
    t->margin = text_margin(ctrl, t->font_size, t->background != 0, v.outline != 0);

    const MarkupExtent ext = t->MeasureOnClient(ctrl);
    const float w = static_cast<float>((ext.width + 2 * t->margin) * ctrl.SignX());
    const float h = static_cast<float>((ext.height + 2 * t->margin) * ctrl.SignY());
    t->x1 = t->x0 + w;
    t->y1 = t->y0 - h;
    invalidate_all(ctrl);
    return 1;
}

int CMarkupTool::EditTextStamp(MarkupHost& ctrl, CMarkupTextObj* t) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!t || !dialogs) return 0;
    MarkupTextStampValues v;
    v.face = t->font.Face();
    v.size = number_text(t->font_size);
    v.bold = t->font.weight > 699;
    v.italic = t->font.italic != 0;
    v.stamp = current_stamp;
    v.background_color = t->fill_color;
    v.text_color = t->text_color;
    v.background = t->background;
    v.outline = (t->flags & 1) != 0;
    v.date = (t->flags & 2) != 0;
    v.time = (t->flags & 4) != 0;
    if (!dialogs->TextStamp(v, ctrl.UserStamps())) return 0;
    modified = 1;

    current_stamp = v.stamp;
    t->text = v.stamp;
    t->font_size = read_size(v.size, t->font_size);
    const MarkupLocalTime now = ctrl.LocalTime();
    if (v.date) {
        std::u16string date = ctrl.ShortDate(now);
        if (date.size() > 512) date.resize(512);
        t->text += u" " + date;
    }
    if (v.time && (now.year || now.month || now.day)) {
        char clock[64];
        std::snprintf(clock, sizeof clock, " %2.2d:%2.2d:%2.2d", now.hour, now.minute, now.second);
        t->text += cvt_to_utf16(clock);
    }
    t->text_color = v.text_color;
    t->font.SetFace(v.face);
    // The stamp is drawn with the weight and slant chosen for it.
    t->font.weight = v.bold ? 700 : 400;
    t->font.italic = v.italic ? 1 : 0;
    t->background = v.background;
    t->fill_color = v.background_color;
    t->flags = (v.outline ? 1 : 0) | (v.date ? 2 : 0) | (v.time ? 4 : 0);
    t->margin = text_margin(ctrl, t->font_size, t->background != 0, v.outline != 0);

    MarkupSettings& s = ctrl.Settings();
    s.stamp_font.SetFace(v.face);
    s.stamp_font.weight = v.bold ? 700 : 400;
    s.stamp_font.italic = v.italic ? 1 : 0;
    double points = std::atof(cvt_to_utf8(v.size).c_str());
    if (!(points >= 1 && points <= 4096)) points = t->font_size;
    s.stamp_font.height = static_cast<std::int32_t>(points / 72.0 * ctrl.ScreenDpiY());
    s.stamp_text_color = v.text_color;
    s.stamp_background = v.background;
    s.stamp_background_color = v.background_color;
    s.stamp_flags = t->flags;

    // The box in the frame of the font's escapement: turned into it, sized, turned back.
    const MarkupExtent ext = t->MeasureOnClient(ctrl);
    const float w = static_cast<float>((ext.width + 2 * t->margin) * ctrl.SignX());
    const float h = static_cast<float>((ext.height + 2 * t->margin) * ctrl.SignY());
    float a = std::fmod(static_cast<float>(t->font.escapement) / 10.0f, 360.0f);
    if (a < 0) a += 360.0f;
    float corners[4] = {t->x0, t->y0, t->x1, t->y1};
    RotatePoints(t->arrow_point.x, t->arrow_point.y, a, corners, 2);
    corners[2] = corners[0] + w;
    corners[3] = corners[1] - h;
    RotatePoints(t->arrow_point.x, t->arrow_point.y, -a, corners, 2);
    t->x0 = corners[0];
    t->y0 = corners[1];
    t->x1 = corners[2];
    t->y1 = corners[3];
    invalidate_all(ctrl);
    return 1;
}

bool CMarkupTool::NewFormationTop(MarkupHost& ctrl) {
    pending.reset();
    MarkupDialogService* dialogs = ctrl.Dialogs();
    MarkupFormationTopValues v;
    if (!dialogs || !dialogs->FormationTop(v)) return false;
    const MarkupSettings& s = ctrl.Settings();
    const gdi_rect c = ctrl.ClientRect();
    const float vy = ctrl.ClientToVdc({MarkupMid(c.left, c.right), MarkupMid(c.top, c.bottom)}).y;
    double e[4];
    ctrl.Extent(e);
    const double x_first = e[2], x_second = e[0];
    const double h = s.text_size / 72.0 * 25.4 / ctrl.MmPerUnit();
    const double xm = x_first + (x_second - x_first) * 0.5;
    const std::u16string tvd = u"TVD " + v.vertical_depth + u" ft";
    const std::u16string md = u"MD " + v.measured_depth + u" ft";
    auto text = [&](double x, const std::u16string& words, std::uint32_t group) {
        auto t = std::make_unique<CMarkupTextObj>(
            MarkupPoint{static_cast<float>(x), static_cast<float>(vy + h)}, words);
        t->text_color = s.text_color;
        t->font = s.text_font;
        t->font_size = s.text_size;
        t->line_color = s.line_color;
        const MarkupExtent ext = t->MeasureOnClient(ctrl);
        t->x1 = static_cast<float>(t->x0 + ext.width);
        t->y1 = static_cast<float>(t->y0 - ext.height);
        t->fill_flags |= group;
        return t;
    };
    auto name = text(x_first + h, v.name, kGroupMember);
    auto tvd_text = text(xm, tvd, kGroupMember | kGroupLast);
    auto md_text = text(xm + h * static_cast<double>(tvd.size()) * 0.8, md, kGroupMember);
    auto line = std::make_unique<CMarkupRectObj>(MarkupPoint{static_cast<float>(x_first), vy});
    line->x1 = static_cast<float>(x_second);
    line->y1 = vy;
    line->line_color = 255;
    line->line_width = 3 * s.line_width;
    line->fill_flags |= kGroupFirst | kGroupMember;
    // The four join the undo group open now, or none of them.
    if (!MayAdd(ctrl, {line.get(), name.get(), md_text.get(), tvd_text.get()},
                u"The formation top is not added")) {
        drag_state = 0;
        return false;
    }
    CMarkupObj* first = AppendMarkup(ctrl, std::move(line));
    AppendMarkup(ctrl, std::move(name));
    AppendMarkup(ctrl, std::move(md_text));
    AppendMarkup(ctrl, std::move(tvd_text));
    drag_state = 0;
    pending_group = first;
    invalidate_all(ctrl);
    return true;
}

// ---- editing ----

void CMarkupTool::EditMarkup(MarkupHost& ctrl, CMarkupObj* m) {
    if (!m) return;
    // The markup as it was, whatever the dialog's answer.
    if (CUndoManager* history = ctrl.UndoHistory()) {
        history->CheckPoint();
        history->AddRecord(CUndoObj::kChanged, 0, m);
    }
    const MarkupClassId id = m->GetRuntimeClass()->id;
    if (m->hyperlink)
        EditHyperlink(ctrl, m->hyperlink.get());
    else if (id == MarkupClassId::Text)
        EditText(ctrl, static_cast<CMarkupTextObj*>(m));
    else if (id == MarkupClassId::SelRect)
        return;
    else if (id == MarkupClassId::Symbol)
        EditSymbolAttributes(ctrl, m);
    else if (m->IsOpenShape())
        EditLineAttributes(ctrl, m);
    else
        EditLineFillAttributes(ctrl, m);
    // A fill, a text size or a text that takes the list past what a markup
    // file holds is taken back to the markup as it was.
    if (!MayAdd(ctrl, {}, u"The change is not made")) Undo(ctrl);
}

void CMarkupTool::EditLineAttributes(MarkupHost& ctrl, CMarkupObj* m) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!m || !dialogs) return;
    MarkupLineAttrValues v;
    v.line_color = m->line_color;
    v.line_width = m->line_width;
    v.line_type = m->line_type;
    v.arrow_type = m->arrow_type;
    if (!dialogs->LineAttributes(v)) return;
    MarkupSettings& s = ctrl.Settings();
    m->line_color = s.line_color = v.line_color;
    m->line_width = s.line_width = v.line_width;
    // A list left without a selection keeps the type the markup had.
    if (v.line_type >= 0) m->line_type = s.line_type = v.line_type;
    if (v.arrow_type >= 0) m->arrow_type = s.arrow_type = v.arrow_type;
    modified = 1;
    invalidate_all(ctrl);
}

void CMarkupTool::EditLineFillAttributes(MarkupHost& ctrl, CMarkupObj* m) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!m || !dialogs) return;
    MarkupLineFillAttrValues v;
    v.line_color = m->line_color;
    v.line_width = m->line_width;
    v.fill = (m->fill_flags & kFillOn) != 0;
    v.translucent = (m->fill_flags & kFillTranslucent) != 0;
    v.fill_color = m->fill_color;
    if (!dialogs->LineFillAttributes(v)) return;
    MarkupSettings& s = ctrl.Settings();
    m->line_color = s.line_color = v.line_color;
    m->line_width = s.line_width = v.line_width;
    m->fill_flags = s.fill_flags = (v.translucent ? 2u : 0u) + (v.fill ? 1u : 0u);
    m->fill_color = s.fill_color = v.fill_color;
    modified = 1;
    invalidate_all(ctrl);
}

void CMarkupTool::EditSymbolAttributes(MarkupHost& ctrl, CMarkupObj* m) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!m || !dialogs || m->GetRuntimeClass()->id != MarkupClassId::Symbol) return;
    auto* symbol = static_cast<CMarkupSymbolObj*>(m);
    MarkupSymbolAttrValues v;
    v.transparent = symbol->transparent;
    if (!dialogs->SymbolAttributes(v)) return;
    symbol->transparent = v.transparent;
    modified = 1;
    invalidate_all(ctrl);
}

void CMarkupTool::ChooseTextFont(MarkupHost& ctrl) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!dialogs) return;
    MarkupSettings& s = ctrl.Settings();
    MarkupLogFont font = s.text_font;
    std::uint32_t colour = s.text_color;
    if (!dialogs->ChooseFont(font, colour)) return;
    s.text_font = font;
    s.text_color = colour;
    modified = 1;
}

// ---- hyperlinks ----

void CMarkupTool::NewHyperlink(MarkupHost& ctrl) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (selection.empty() || !dialogs) return;
    checkpoint(ctrl);
    CMarkupObj* m = selection.front();
    MarkupHyperlinkValues v;
    v.id = u"hotspot" + number_text(hyperlink_counter + 1);
    v.name = u"name" + number_text(hyperlink_counter + 1);
    v.document_path = ctrl.DocumentPath();
    if (!dialogs->Hyperlink(v)) return;
    ++hyperlink_counter;
    // A hyperlink the markup had goes, and its hotspot leaves the store.
    if (m->hyperlink) {
        if (m->hyperlink->hotspot) ctrl.RemoveHotspot(m->hyperlink->hotspot);
        m->hyperlink.reset();
    }
    auto link = std::make_unique<CMarkupHyperlinkObj>();
    link->link_target = v.url;
    link->fragment_behaviour = v.fragment_behaviour;
    link->fragment_object = v.fragment_object;
    link->viewer_behaviour = v.viewer_behaviour;
    link->grobject_id = v.id;
    link->name = v.name;
    link->screen_tip = v.screen_tip;
    m->hyperlink = std::move(link);
    MakeHotspot(ctrl, m);
    Deselect(m);
    invalidate_all(ctrl);
}

void CMarkupTool::EditHyperlink(MarkupHost& ctrl, CMarkupHyperlinkObj* link) {
    MarkupDialogService* dialogs = ctrl.Dialogs();
    if (!link || !dialogs) return;
    MarkupHyperlinkValues v;
    v.url = link->link_target;
    v.fragment_behaviour = link->fragment_behaviour;
    v.fragment_object = link->fragment_object;
    v.viewer_behaviour = link->viewer_behaviour;
    v.id = link->grobject_id;
    v.name = link->name;
    v.screen_tip = link->screen_tip;
    v.document_path = ctrl.DocumentPath();
    if (!dialogs->Hyperlink(v)) return;
    link->link_target = v.url;
    link->fragment_behaviour = v.fragment_behaviour;
    link->fragment_object = v.fragment_object;
    link->viewer_behaviour = v.viewer_behaviour;
    link->grobject_id = v.id;
    link->name = v.name;
    link->screen_tip = v.screen_tip;
    if (MarkupHotspot* spot = link->hotspot) {
        if (!spot->links.empty()) {
            spot->links.front().address = v.url;
            spot->links.front().behaviour = v.viewer_behaviour;
        }
        spot->tip = v.screen_tip;
        spot->name = v.name;
    }
    modified = 1;
    invalidate_all(ctrl);
}

void CMarkupTool::MakeHotspot(MarkupHost& ctrl, CMarkupObj* m) {
    if (!m || !m->hyperlink) return;
    CMarkupHyperlinkObj& link = *m->hyperlink;
    auto spot = std::make_unique<MarkupHotspot>();
    MarkupHotspotShape shape;
    shape.points = m->GetHotspotPoints(ctrl, &shape.kind);
    spot->shapes.push_back(std::move(shape));
    MarkupHotspotLink target;
    target.address = MarkupHotspotAddress(link.link_target, link.fragment_object, link.fragment_behaviour);
    target.behaviour = link.viewer_behaviour;
    spot->links.push_back(std::move(target));
    spot->name = link.name;
    spot->tip = link.screen_tip;
    spot->owner = m;
    // A redraw renews the markup's own hotspot rather than adding another.
    if (link.hotspot && ctrl.RenewHotspot(link.hotspot, std::move(*spot))) return;
    link.hotspot = ctrl.AppendHotspot(std::move(spot));
}

void CMarkupTool::MakeAllHotspots(MarkupHost& ctrl) {
    for (const auto& m : markups)
        if (m && m->hyperlink) MakeHotspot(ctrl, m.get());
}
