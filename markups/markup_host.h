// What the markups need of the viewer control that shows them: coordinate
// conversions of its view, invalidation, a client drawing context, status
// text, temporary files, the hotspot store, the view fields and the markup
// defaults. The control implements it; the tests use the fake host of
// markups/testing/. The markups include nothing of the control.
//
// The conversions that depend on no state of the control are free functions
// the markups call directly, one implementation for the control and the
// markups: `HitTestSegment` (geometry/segment_hit.h), `RotatePoints`
// (geometry/view_coords.h) and `RotateDib90` (platform/gdi/gdi_dib_turn.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gdi/gdi.h"

// A picture (VDC) point: two 32-bit floats.
struct MarkupPoint {
    float x = 0, y = 0;
};

// The platform's font record as the markups keep it: every member of the
// 92-byte LOGFONTW form, so that a record read from a file is written back
// unchanged.
struct MarkupLogFont {
    std::int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    std::uint8_t italic = 0, underline = 0, strike_out = 0, char_set = 0, out_precision = 0,
                 clip_precision = 0, quality = 0, pitch_and_family = 0;
    char16_t face[32] = {};

    void SetFace(std::u16string_view name);
    std::u16string Face() const;  // up to the terminator or the end of the array
    FntLogFont ToFnt() const;     // the members the drawing context's fonts take
    // Member by member, compared as the bytes they are (the record has no padding).
    bool operator==(const MarkupLogFont& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
static_assert(std::has_unique_object_representations_v<MarkupLogFont>);

// The control's markup defaults, handed to the markups as a plain record.
struct MarkupSettings {
    std::uint32_t fill_flags = 0;  // bit 0 filled, bit 1 translucent
    std::uint32_t fill_color = 0;
    MarkupLogFont text_font;
    std::int32_t text_size = 12;  // points
    std::uint32_t line_color = 0;
    std::int32_t line_width = 1;  // fifths of a millimetre
    std::int32_t line_type = 0;
    std::int32_t arrow_type = 0;
    std::uint32_t text_color = 0;
    std::int32_t text_connector = 0;  // 0 none, 1 line only, 2 arrow
    std::int32_t text_outline = 0;
    std::int32_t text_shape = 0;  // 0 rectangle, 1 circle
    std::int32_t text_background = 0;
    std::uint32_t text_background_color = 0;
    float text_rotation = 0;  // degrees
    std::int32_t text_justification = 0;
    MarkupLogFont stamp_font;
    std::uint32_t stamp_text_color = 0;
    std::int32_t stamp_background = 0;
    std::uint32_t stamp_background_color = 0;
    std::int32_t stamp_flags = 0;
    double first_value = 1, second_value = 1;  // measurement scale values
    char16_t first_unit[8] = {};
    char16_t second_unit[8] = {u'm', u'm'};
    std::int32_t measure_arrows = 0;
    MarkupLogFont measure_font;
    std::int32_t show_angle = 0;  // non-zero: the status text also gives the angle
    std::int32_t precision = 3;   // decimals, 0 to 10
};

// Cursors the markups show: the system's size cursors and the module's own.
enum class MarkupCursor {
    None,
    Arrow,
    SizeNWSE,
    SizeNESW,
    SizeNS,
    SizeAll,
    Drawing,    // the module's drawing cursor
    Selected,   // the module's cursor over a selected markup
    Rotate,     // loaded from "rotate.cur" in the module folder
    FileArrow,  // loaded from "rarrow.cur" in the module folder
    Cross       // the system's cross
};

// A hotspot the editor makes for a hyperlinked markup; the store owns it once appended.
struct MarkupHotspotLink {
    std::u16string address, second, behaviour;
};
struct MarkupHotspotShape {
    int kind = 0;  // 1 rectangle, 2 ellipse, 3 polygon
    std::vector<gdi_point> points;
};
struct MarkupHotspot {
    const void* owner = nullptr;  // the markup it was made for (compared, never followed)
    std::u16string name, tip;
    std::vector<MarkupHotspotLink> links;
    std::vector<MarkupHotspotShape> shapes;
};

// The view record that undo keeps for the control's view changes.
struct MarkupViewRecord {
    double window[4] = {1, 1, 0, 0};
    std::int32_t window_mode = 0;
    std::int32_t mapping = 0;
    double zoom = 1;
    // For a picture deletion or a crop: the document path and the picture
    // number before the change; empty and 0 for a pure view change.
    std::u16string file_name;
    std::int32_t picture = 0;
};

class CUndoManager;         // the undo history the control keeps for the markups and its view
class MarkupDialogService;  // the markup dialogs (markups/markup_dialogs.h)
struct MarkupBitmap;        // a symbol's bitmap (markups/objects/markup_symbol.h)

// The local time as the clock gives it.
struct MarkupLocalTime {
    int year = 0, month = 0, day = 0;  // month and day from 1
    int hour = 0, minute = 0, second = 0;
};

struct QelvonViewGeometry;  // a control's view (geometry/view_coords.h)

// Many picture points as client pixels at a view, each as VdcToClient at that view gives it,
// the view worked out once: for the hosts that keep one.
void MarkupViewPointsToClient(const QelvonViewGeometry& view, const MarkupPoint* points, std::size_t count,
                              gdi_point* out);

class MarkupHost {
public:
    virtual ~MarkupHost() = default;

    // ---- coordinates ----
    // Picture to client pixels (rounded half away from zero) and back (not rounded).
    virtual gdi_point VdcToClient(float x, float y) const = 0;
    virtual MarkupPoint ClientToVdc(gdi_point p) const = 0;
    // Many picture points at one view, each as VdcToClient gives it (a host works the view out
    // once for them all).
    virtual void VdcToClientPoints(const MarkupPoint* points, std::size_t count, gdi_point* out) const {
        for (std::size_t i = 0; i < count; ++i) out[i] = VdcToClient(points[i].x, points[i].y);
    }
    // A length in millimetres as non-negative pixels of the view.
    virtual int MmLengthToPixels(float millimetres) const = 0;

    // ---- window ----
    virtual void InvalidateRect(const gdi_rect& rect, bool erase) = 0;
    virtual gdi_rect ClientRect() const = 0;
    // A drawing context of the window for measuring fonts and drawing feedback,
    // null when none can be had; given back with ReleaseClientDC.
    virtual gdi_dc* GetClientDC() = 0;
    virtual void ReleaseClientDC(gdi_dc* dc) = 0;
    virtual void SetStatusText(const std::u16string& text) = 0;
    virtual void SetCursor(MarkupCursor cursor) = 0;
    virtual MarkupCursor Cursor() const = 0;
    // A module cursor is there when its resource or file could be loaded.
    virtual bool HasModuleCursor(MarkupCursor cursor) const = 0;
    // Shows the modeless restore message window with the text.
    virtual void ShowRestoreMessage(const std::u16string& text) = 0;

    // ---- files ----
    // A new file "<temp folder><prefix>_<time>_<counter>.<extension>", created
    // exclusively (mode 0600) so that no other caller gets it; empty when none
    // can be made.
    virtual std::u16string MakeTempFileName(const std::u16string& prefix,
                                            const std::u16string& extension) = 0;
    // The control's private temporary folder with a trailing separator.
    virtual std::u16string GetTempDirectory() = 0;
    // The folder of the control's library, without a trailing separator.
    virtual std::u16string ModuleDirectory() const = 0;
    // Loads a CGM or TIFF document, replacing the current one; false when it failed.
    virtual bool LoadFile(const std::u16string& path) = 0;
    virtual void SetPictureNumber(int number) = 0;
    virtual void UpdateScrollBars() = 0;
    virtual void CloseTiffView() = 0;

    // ---- hotspot store ----
    // The store owns an appended hotspot; the answer names it until it is removed.
    virtual MarkupHotspot* AppendHotspot(std::unique_ptr<MarkupHotspot> hotspot) = 0;
    // Takes the hotspot out of the store and gives it back (null when it is not there).
    virtual std::unique_ptr<MarkupHotspot> RemoveHotspot(MarkupHotspot* hotspot) = 0;
    // Gives a hotspot the store holds for the same owner new contents in place
    // (its address stays, so every copy of the markup that names it still
    // does) and puts it into the store again; false, with nothing changed,
    // when the store holds no such hotspot of that owner.
    virtual bool RenewHotspot(MarkupHotspot* /*hotspot*/, MarkupHotspot /*contents*/) { return false; }

    // ---- fields ----
    virtual int MouseMode() const = 0;       // 1 zoom, 2 pan, 3 markup editing
    virtual float ViewRotation() const = 0;  // 0, 90, 180 or 270 degrees
    virtual double MmPerUnit() const = 0;    // millimetres per picture unit, 1 without a metric scale
    // The picture extent in its stored order: second corner x, y, first corner x, y.
    virtual void Extent(double out[4]) const = 0;
    virtual bool FixedOutput() const = 0;  // rendering to a printer or metafile of a fixed size
    virtual gdi_size FixedOutputSize() const = 0;
    virtual double MeasurementFactor() const = 0;  // units of the second measurement unit per millimetre
    virtual CUndoManager* UndoHistory() = 0;
    virtual std::u16string DocumentPath() const = 0;
    virtual void SetDocumentPath(const std::u16string& path) = 0;
    virtual std::u16string CurrentFileName() const = 0;
    virtual void SetCurrentFileName(const std::u16string& name) = 0;
    virtual std::u16string OriginalFileName() const = 0;  // before the first deletion or crop
    virtual void SetOriginalFileName(const std::u16string& name) = 0;
    virtual std::vector<std::u16string> TempWorkingFiles() const = 0;  // newest first
    virtual void SetTempWorkingFiles(const std::vector<std::u16string>& files) = 0;
    virtual MarkupViewRecord ViewRecord() const = 0;
    virtual void SetViewRecord(const MarkupViewRecord& record) = 0;
    virtual int PictureNumber() const = 0;
    virtual bool RedrawNeeded() const = 0;
    virtual void SetRedrawNeeded(bool needed) = 0;
    virtual int ScreenDpiY() const = 0;
    virtual bool HasTiffView() const = 0;
    virtual std::u16string Description() const = 0;  // the metafile description, empty when absent
    virtual std::vector<std::u16string> FontNames() const = 0;
    virtual MarkupSettings& Settings() = 0;
    virtual std::u16string& UserStamps() = 0;  // newline-separated stamps the user entered

    // ---- clipboard, clock, dialogs, symbols ----
    // Puts the bytes on the clipboard as the only data, under a MIME type;
    // false when the clipboard cannot take them.
    virtual bool SetClipboardData(const std::string& mime_type, const std::vector<std::uint8_t>& bytes) = 0;
    // Whether the clipboard holds data of a MIME type, and the data.
    virtual bool ClipboardHas(const std::string& mime_type) const = 0;
    virtual std::vector<std::uint8_t> ClipboardData(const std::string& mime_type) const = 0;
    virtual MarkupLocalTime LocalTime() const = 0;
    // The date in the user's short date format (at most 512 characters).
    virtual std::u16string ShortDate(const MarkupLocalTime& time) const = 0;
    // The dialogs the editing commands show; null when none can be shown.
    virtual MarkupDialogService* Dialogs() = 0;
    // The symbols palette's pick: the control hands the symbol to its editor
    // to be placed by the next press in the picture.
    virtual void BeginSymbolMarkup(std::unique_ptr<MarkupBitmap> bitmap, bool tiled, int index,
                                   bool transparent) = 0;

    // ---- derived from the fields ----
    // +1 when the picture's x (y) axis runs towards increasing values, else -1.
    int SignX() const;
    int SignY() const;
    // The view rotation, 0 while rendering to a fixed output size.
    float EffectiveRotation() const;
};

// The low byte of each character (attribute strings handed to the CGM writer).
std::string NarrowLowBytes(std::u16string_view text);
// The low bytes when every character is below 256, else UTF-8.
std::string NarrowForCgm(std::u16string_view text);
