// The markup objects: the base CMarkupObj with its virtual operations, the
// run-time class records of the family, the hyperlink object, the line,
// ellipse and rectangle markup, the polyline and polygon markup, and the
// geometry they share (arrow table, arrowheads, wavy and zig-zag lines).
//
// Units: positions are float32 picture (VDC) units; client points are
// pixels of the control window (y down); line widths are fifths of a
// millimetre; colours are 0x00BBGGRR. Angles take pi as 3.141592654.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markups/markup_host.h"
#include "platform/gdi/gdi.h"

class MarkupArchive;
class MarkupSerializable;
class XMLNode;          // the XML form's node
struct cgmlib_context;  // the CGM writer's context

// A string handed to the CGM writer in the form it has made active for the
// output: 16-bit units when the output's names (`CgmWriterString::kName`) or
// texts (`kText`) take 16-bit codes, else 8-bit text (names: the low byte of
// each character; texts: the low bytes when every character is below 256,
// else UTF-8). `get` is what the writer's string parameters take.
class CgmWriterString {
public:
    enum Kind { kName, kText };
    CgmWriterString(const cgmlib_context* writer, Kind kind, std::u16string_view text);
    // 8-bit text given as it stands (UTF-8 when the writer takes 16-bit units).
    CgmWriterString(const cgmlib_context* writer, Kind kind, std::string_view bytes);
    const void* get() const;

private:
    bool wide_ = false;
    std::string narrow_;
    std::u16string wide_text_;
};

constexpr double kMarkupPi = 3.141592654;
constexpr double kMarkupTwoPi = 6.283185308;
constexpr double kMarkupHalfPi = 1.570796327;
constexpr double kMarkupQuarterPi = 0.7853981635;

// Client arithmetic that saturates at the int32 range (points of far-away
// picture coordinates sit at its ends).
std::int32_t MarkupClamp(std::int64_t v);
// A rectangle grown by d on every side.
gdi_rect MarkupInflate(gdi_rect r, std::int64_t d);
// a + (b - a) / 2 without overflow.
std::int32_t MarkupMid(std::int32_t a, std::int32_t b);

// Client coordinates beyond this many pixels from the origin are not drawn or
// hit-tested: the markup draws nothing and hits nothing (the facade's regions
// reach 2^24 pixels).
constexpr std::int32_t kMarkupClientLimit = 1 << 24;
// Values read from a file are held to ranges in which every use of them is
// defined: a line type of -1 or 7 is as unknown as any other beyond 0 to 6,
// symbol indices and font sizes far beyond any real one.
inline std::int32_t MarkupReadLineType(std::int32_t v) {
    return v < -1 ? -1 : v > 7 ? 7 : v;
}
inline std::int32_t MarkupReadIndex(std::int32_t v) {
    return v < -1 ? -1 : v > (1 << 20) ? (1 << 20) : v;
}
inline std::int32_t MarkupReadFontSize(std::int32_t v) {
    return v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v;
}
// At most this many pixels make the raster of a picture markup written into CGM.
constexpr std::int64_t kMarkupPictureCells = std::int64_t{1} << 22;
// Both coordinates within kMarkupClientLimit.
bool MarkupClientUsable(gdi_point p);
// The view's client point of a picture point; false when it is out of range.
bool MarkupToClient(MarkupHost& host, float x, float y, gdi_point* out);
// The same for many points; false when one is not finite or out of range.
bool MarkupToClient(MarkupHost& host, const MarkupPoint* points, std::size_t count, gdi_point* out);
// True when the context draws for a printer (no markup-mode decorations there).
bool MarkupIsPrinter(gdi_dc* dc);

// ---- run-time classes ----
enum class MarkupClassId { Obj, Rect, Poly, Symbol, SelRect, Picture, Text, Measurement, Hyperlink, UndoObj };

struct MarkupRuntimeClass {
    const char* name;  // the class name in archives
    std::uint16_t schema;
    MarkupClassId id;
    MarkupSerializable* (*create)();  // a new object built by the default constructor
    bool is_markup;                   // one of the eight markup classes (not the hyperlink)
};

// The record of a class name; null when no class has that name.
const MarkupRuntimeClass* FindMarkupClass(std::string_view name);
const MarkupRuntimeClass* MarkupClassOf(MarkupClassId id);
// The nine records in registration order.
const std::vector<const MarkupRuntimeClass*>& MarkupClasses();

// Anything the archive writes and reads.
class MarkupSerializable {
public:
    virtual ~MarkupSerializable() = default;
    virtual const MarkupRuntimeClass* GetRuntimeClass() const = 0;
    // Writes the record when the archive is storing, reads it when loading.
    virtual void Serialize(MarkupArchive& ar) = 0;
};

// ---- hyperlink ----
class CMarkupHyperlinkObj : public MarkupSerializable {
public:
    CMarkupHyperlinkObj() = default;
    CMarkupHyperlinkObj(const CMarkupHyperlinkObj& other) { *this = other; }
    // Every field into the same field: strings, the hotspot pointer, the four integers.
    CMarkupHyperlinkObj& operator=(const CMarkupHyperlinkObj& other) = default;
    std::unique_ptr<CMarkupHyperlinkObj> Clone() const;
    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;

    MarkupHotspot* hotspot = nullptr;  // in the control's hotspot store; not owned
    std::u16string link_target;
    std::u16string fragment_object;
    std::u16string fragment_behaviour;
    std::u16string title;
    std::u16string viewer_behaviour;
    std::u16string grobject_id;  // kept in memory only
    std::u16string name;
    std::u16string screen_tip;
    std::int32_t values[4] = {0, 0, 0, 0};  // carried unchanged
};

// ---- the base ----
// Key flags of mouse messages.
constexpr unsigned kMarkupKeyShift = 4;
constexpr unsigned kMarkupKeyControl = 8;

// Arrow ends and styles of the arrow table.
enum : int { kArrowAtStart = 1, kArrowAtEnd = 2, kArrowAtBoth = 3 };
enum : int { kArrowFilled = 1, kArrowOpenV = 2, kArrowClosed = 3 };

// Fill flags.
enum : std::uint32_t { kFillOn = 1, kFillTranslucent = 2, kFillGroupMask = 4 | 8 | 16 };

class CMarkupObj : public MarkupSerializable {
public:
    CMarkupObj() = default;
    CMarkupObj(const CMarkupObj&) = delete;
    ~CMarkupObj() override = default;
    // The common fields; the hyperlink's fields only when both markups have one.
    CMarkupObj& operator=(const CMarkupObj& other);
    // The class's own assignment from a markup of the same class (the base's
    // for one of another class): how undo puts a changed markup back.
    virtual void Assign(const CMarkupObj& other);

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;

    // ---- virtual operations ----
    // A new object of the same class equal to this one, with its own hyperlink.
    virtual std::unique_ptr<CMarkupObj> Clone() const;
    // Draws the markup in client pixels; with `outline` only the thin rubber
    // band. False when nothing was drawn: the base, a hyperlinked markup out
    // of markup mode or on a printer, a pen, brush or bitmap that cannot be
    // made, a size of nothing or client points beyond kMarkupClientLimit.
    virtual bool Draw(MarkupHost& host, gdi_dc* dc, bool outline);
    // Writes the markup into an open CGM; the base writes nothing and answers 0.
    virtual int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer);
    // Normalised client rectangle of the markup.
    virtual gdi_rect GetBoundingRect(MarkupHost& host);
    // Client point of handle n, counted from 1.
    virtual gdi_point GetHandlePoint(MarkupHost& host, int n);
    virtual int GetHandleCount() const;
    virtual MarkupCursor GetHandleCursor(int n) const;
    // (x - 4, y - 4) to (x + 4, y + 4) around the handle point.
    virtual gdi_rect GetHandleRect(MarkupHost& host, int n);
    // Whether a client point selects the markup; the base: inside the
    // normalised client rectangle, right and bottom edges excluded.
    virtual bool HitTest(MarkupHost& host, gdi_point p);
    virtual void Invalidate(MarkupHost& host);
    virtual bool IsOpenShape() const;
    // The outline of the markup's hotspot in client points and its kind (1
    // rectangle, 2 ellipse, 3 polygon); empty when the markup makes none.
    virtual std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind);
    // Handle n dragged from one client point to another; the outline is drawn
    // on dc (when given) before and after a change.
    virtual void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to, unsigned keys);
    // Moves the markup by a distance in picture units.
    virtual void MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy);
    // Writes or reads the markup's XML element (the common attributes and the
    // hyperlink child here). Reading answers false when the element is
    // refused (sizes that do not agree with the data); the host gives a
    // picture read its temporary file.
    virtual bool XmlExchange(XMLNode* node, bool write, MarkupHost* host);

    // ---- other operations ----
    // Orders the position so that x0 <= x1 and y0 <= y1.
    void NormalizeRect();
    // The normalised client rectangle of the two position corners.
    gdi_rect ClientRect(MarkupHost& host) const;
    static void GetPointsBounds(const MarkupPoint* points, int count, float position[4]);
    static int GetArrowEnds(int arrow_type);
    static int GetArrowFill(int arrow_type);
    // One arrowhead at (x1, y1) of the segment from (x0, y0): tip and two
    // sides, and the tip again for the closed style (3 or 4 points, x y pairs).
    static std::vector<float> MakeArrowhead(int style, float x0, float y0, float x1, float y1, double width);
    // Draws the arrowheads of an arrow type on a segment given in client
    // pixels, in the line colour and width; false when nothing was drawn.
    bool DrawArrowheads(MarkupHost& host, gdi_dc* dc, int arrow_type, int x0, int y0, int x1, int y1);
    // The pen width in pixels, MmLengthToPixels(line width / 5); -1 when the
    // width has no size (0 or less) or is beyond kMarkupClientLimit.
    int PenPixels(MarkupHost& host) const;

    // ---- CGM output (markup_cgm.cpp) ----
    // The bitmap as a CELL ARRAY over the position, local precision 8,
    // run-length list: its top row along the edge the screen shows on top
    // and its first column along the edge it shows on the left (by the
    // picture's axes, whatever the order of the stored corners); the
    // writer's status, 1 when nothing could be written.
    int WriteBitmapCells(MarkupHost& host, const MarkupBitmap& bitmap, cgmlib_context* writer) const;
    // Width x height RGB cells of a 1, 16 (5-6-5), 24 or 32-bit bitmap (4
    // and 8 bits through their palettes); set bits of a 1-bit bitmap take
    // `foreground`, clear ones `background`. Empty for any other depth or a
    // bitmap whose rows lie outside its bits.
    static std::vector<std::uint8_t> BitmapToRgb(const MarkupBitmap& bitmap, std::uint32_t foreground,
                                                 std::uint32_t background);
    // The grobject wrapper of a hyperlinked markup, items BEGIN APPLICATION
    // STRUCTURE to the screen tip (the link, name and tip attributes only when
    // their first string is not empty when `only_nonempty`); the status of
    // BEGIN APPLICATION STRUCTURE.
    int BeginGrobject(cgmlib_context* writer, bool only_nonempty) const;

    // ---- fields ----
    std::int32_t arrow_type = 0;  // 0 to 9
    std::int32_t line_type = 0;   // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 wavy, 6 zig-zag
    std::unique_ptr<CMarkupHyperlinkObj> hyperlink;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int32_t line_width = 1;  // fifths of a millimetre
    std::uint32_t line_color = 0;
    std::uint32_t fill_flags = 0;
    std::uint32_t fill_color = 0;

protected:
    // The outline of the markup drawn on dc, when there is one.
    void DrawOutline(MarkupHost& host, gdi_dc* dc);
    // Copies the hyperlink into a clone.
    void CloneHyperlinkInto(CMarkupObj& copy) const;
};

// ---- lines, ellipses and rectangles ----
class CMarkupRectObj : public CMarkupObj {
public:
    enum : int { kArrow = 0, kLine = 1, kEllipse = 2, kRectangle = 3 };
    CMarkupRectObj() = default;
    explicit CMarkupRectObj(MarkupPoint at);
    CMarkupRectObj& operator=(const CMarkupRectObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    bool HitTest(MarkupHost& host, gdi_point p) override;
    gdi_point GetHandlePoint(MarkupHost& host, int n) override;
    int GetHandleCount() const override;
    bool IsOpenShape() const override;
    std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind) override;
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;

    // Points of a wavy (cubic Bezier chain) or zig-zag line in picture units,
    // x y pairs; empty when the line is too short.
    static std::vector<float> MakeWavyLine(MarkupHost& host, float x0, float y0, float x1, float y1);
    static std::vector<float> MakeZigZagLine(MarkupHost& host, float x0, float y0, float x1, float y1);
    // The same points of the part of the line between the fractions `from`
    // and `to` of its length (0 its start, 1 its end): the waves or steps that
    // meet that part, each exactly as the whole line has it. A wavy part
    // starts at the start of its first wave; a zig-zag part ends at the
    // line's end when it reaches it.
    static std::vector<float> MakeWavyLine(MarkupHost& host, float x0, float y0, float x1, float y1,
                                           double from, double to);
    static std::vector<float> MakeZigZagLine(MarkupHost& host, float x0, float y0, float x1, float y1,
                                             double from, double to);

    std::int32_t shape = kLine;

private:
    // The wavy (line type 5) or zig-zag (6) line between its client ends, as
    // far as it meets the context's clip.
    bool DrawWaves(MarkupHost& host, gdi_dc* dc, gdi_point p0, gdi_point p1, int pen);
};

// ---- polylines and polygons ----
class CMarkupPolyObj : public CMarkupObj {
public:
    CMarkupPolyObj() = default;
    explicit CMarkupPolyObj(MarkupPoint at);
    // Common fields, the closed flag and the vertices: exactly the other's
    // vertices when it has any, else this one keeps its array with count 0.
    CMarkupPolyObj& operator=(const CMarkupPolyObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    bool HitTest(MarkupHost& host, gdi_point p) override;
    gdi_point GetHandlePoint(MarkupHost& host, int n) override;
    int GetHandleCount() const override;
    bool IsOpenShape() const override;
    std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind) override;
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;
    void MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) override;

    // Appends a vertex, growing the array by 10 when full; a repeat of the
    // last vertex is not added. The position becomes the vertices' bounds.
    void AddPoint(MarkupPoint p);
    // The position from all vertices.
    void UpdateBounds();
    // The vertex of handle n, n clamped to 1 .. count.
    int VertexOfHandle(int n) const;

    std::int32_t capacity() const { return static_cast<std::int32_t>(vertices.size()); }
    std::int32_t count = 0;
    std::vector<MarkupPoint> vertices;  // size is the capacity
    std::int32_t closed = 0;            // 1 polygon, 0 polyline
};
