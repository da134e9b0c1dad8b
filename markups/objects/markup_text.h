// Text callouts and stamps (CMarkupTextObj) and measurements
// (CMarkupMeasurementObj). Text sizes are points, converted as
// points / 72 x 25.4 mm; text is measured at a font height of 2048 through
// the host's drawing context and scaled, so that boxes do not depend on zoom.
#pragma once

#include "markups/objects/markup_obj.h"

// The extent of a text in picture units.
struct MarkupExtent {
    double width = 0, height = 0;
};

// While one lives on a thread, the texts measured there share one measuring font
// a face (made once, not once a text), and the texts drawn there the pens and
// brushes of their frames, all deleted when the last such scope ends: a drawing
// of the list measures and draws its texts within one.
class MarkupMeasuringFonts {
public:
    MarkupMeasuringFonts();
    ~MarkupMeasuringFonts();
    MarkupMeasuringFonts(const MarkupMeasuringFonts&) = delete;
    MarkupMeasuringFonts& operator=(const MarkupMeasuringFonts&) = delete;
};

// A solid pen of `width` and `color` (`pen`), else a brush of `color` (a hollow one when
// `hollow`), for a text's frame drawn into `dc`: kept for the texts drawn after while a
// MarkupMeasuringFonts lives (`*owned` false), else the caller's to delete. A metafile context
// writes a pen or brush when first selected and its deletion when deleted, so there each text
// makes and deletes its own, as it does drawn alone, and the file's records stay those.
gdi_obj MarkupFrameObject(gdi_dc* dc, bool pen, int width, gdi_color color, bool hollow, bool* owned);

class CMarkupTextObj : public CMarkupObj {
public:
    enum : int { kSideBottom = 0, kSideRight = 1, kSideTop = 2, kSideLeft = 3 };
    CMarkupTextObj();
    CMarkupTextObj(MarkupPoint at, const std::u16string& text);
    CMarkupTextObj& operator=(const CMarkupTextObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    // Keeps the font record's escapement and orientation of this drawing.
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    bool HitTest(MarkupHost& host, gdi_point p) override;
    gdi_rect GetBoundingRect(MarkupHost& host) override;
    gdi_point GetHandlePoint(MarkupHost& host, int n) override;
    int GetHandleCount() const override;  // 6 with a connecting line, else 5
    MarkupCursor GetHandleCursor(int n) const override;
    void Invalidate(MarkupHost& host) override;
    std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind) override;
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;
    void MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) override;

    // The text's width and height in picture units, measured on dc at a font
    // height of 2048; (0, 0) when the font cannot be made.
    MarkupExtent GetTextExtent(double mm_per_unit, gdi_dc* dc) const;
    // The extent measured on the host's client drawing context.
    MarkupExtent MeasureOnClient(MarkupHost& host) const;
    // The extent measured on dc (null: the host's client context) when the
    // text, the font's face and style, the size or the scale changed since
    // the last measurement, else the last measurement: a hit test on every
    // mouse move and a drawing of many texts measure each text once.
    MarkupExtent CachedExtent(MarkupHost& host, gdi_dc* dc) const;
    // The text origin; the four box corners (c0 the anchor, c1 along x, c2
    // opposite, c3 along y) and the rotation handle, all turned by the rotation.
    MarkupPoint GetAnchorPoint(MarkupHost& host, MarkupExtent extent, MarkupPoint corners[4],
                               MarkupPoint* rotation_handle) const;
    // The centre of the box (margins included) and half of its larger side.
    MarkupPoint GetTextBox(MarkupHost& host, float* radius) const;
    // Where the connecting line leaves the box or the circle.
    MarkupPoint GetConnectionPoint(MarkupHost& host, MarkupExtent extent) const;
    // The text's lines (split at LF, a CR before it dropped).
    std::vector<std::u16string_view> Lines() const;
    // Calls visit(line) for each of Lines(), in order, without making the list.
    template <typename Visit>
    void ForEachLine(Visit&& visit) const {
        const std::u16string_view all(text);
        std::size_t start = 0;
        for (;;) {
            const std::size_t lf = all.find(u'\n', start);
            if (lf == std::u16string_view::npos) {
                visit(all.substr(start));
                return;
            }
            std::size_t end = lf;
            if (end > start && all[end - 1] == u'\r') --end;
            visit(all.substr(start, end - start));
            start = lf + 1;
        }
    }

    std::int32_t justification = 0;  // 0 left, 1 centre, 2 right
    float rotation = 0;              // degrees counterclockwise, 0 <= rotation < 360
    std::int32_t font_size = 12;     // points
    float margin = 0;                // picture units
    MarkupPoint arrow_point;
    std::int32_t background = 0;
    std::int32_t connection_side = kSideBottom;
    MarkupLogFont font;
    std::int32_t font_index = 0;
    std::int32_t flags = 0;       // bit 0: draw the frame
    std::int32_t text_shape = 0;  // 0 box, non-zero circle
    std::u16string text;
    std::uint32_t text_color = 0;
    std::int32_t connecting_line = 0;  // 0 none, 1 line, 2 line with an open V at the arrow point

private:
    struct ExtentCache {
        bool valid = false;
        std::u16string text;
        MarkupLogFont font;
        std::int32_t size = 0;
        double mm_per_unit = 0;
        MarkupExtent extent;
        // The widest line in device pixels at a font height and resolution,
        // as the last drawing measured it (-1: not measured since the extent).
        std::int32_t widest_height = -1, widest_dpi = 0;
        double widest = 0;
    };
    mutable ExtentCache extent_cache_;
    // The square around the box centre (circle shape): corners as the box's c0..c3.
    void CircleSquare(MarkupHost& host, MarkupPoint corners[4], MarkupPoint* top) const;
};

class CMarkupMeasurementObj : public CMarkupObj {
public:
    CMarkupMeasurementObj();
    explicit CMarkupMeasurementObj(MarkupPoint at);
    CMarkupMeasurementObj& operator=(const CMarkupMeasurementObj& other);
    void Assign(const CMarkupObj& other) override;

    const MarkupRuntimeClass* GetRuntimeClass() const override;
    void Serialize(MarkupArchive& ar) override;
    bool XmlExchange(XMLNode* node, bool write, MarkupHost* host) override;
    std::unique_ptr<CMarkupObj> Clone() const override;
    int AppendToCgm(MarkupHost& host, int flag, cgmlib_context* writer) override;
    // Keeps the label font's height, escapement and orientation of this drawing.
    bool Draw(MarkupHost& host, gdi_dc* dc, bool outline) override;
    bool HitTest(MarkupHost& host, gdi_point p) override;
    gdi_rect GetBoundingRect(MarkupHost& host) override;
    gdi_point GetHandlePoint(MarkupHost& host, int n) override;
    int GetHandleCount() const override;  // 3
    bool IsOpenShape() const override;    // true
    std::vector<gdi_point> GetHotspotPoints(MarkupHost& host, int* kind) override;
    void DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                    unsigned keys) override;

    // The label line, the dimension line and the label point, in picture units.
    void GetLabelGeometry(MarkupHost& host, MarkupPoint label_line[2], MarkupPoint dimension_line[2],
                          MarkupPoint* label_point) const;
    // Recomputes the label from the ends and shows the distance in the status text.
    void UpdateLabel(MarkupHost& host);

    std::int32_t arrowheads = 0;
    MarkupLogFont font;
    std::int32_t font_size = 12;  // points
    std::int32_t font_index = 0;
    float label_height = 0;  // picture units, perpendicular to the segment
    std::u16string label;
    std::uint32_t label_color = 0;
};
