// The markups as the window last showed them, kept with the picture under
// them: a repaint that finds the same picture pixels, the same view and the
// same markups copies the kept pixels back instead of drawing every markup
// again (a click that selects over ten thousand turned texts draws their
// handles only), then draws what lies over the list (the handles of the
// selection, the gesture under way) as a whole drawing does. The markups are
// compared as the bytes of their archive (as the last drawing left them), the
// picture pixel for pixel, the view by where it puts three picture points, its
// turn and its scales: any difference draws the list again and keeps what it
// drew. So the window's pixels are always those of a whole drawing. The
// selection's handles lie over every markup (see CMarkupTool::Draw).
// When the list is drawn again, the pixels each markup's wide lines covered
// in the drawing before are kept by the context's span memo (gdi.h): a line
// whose device points, pen and clip are the very same (every markup but the
// one edited, moved, added or taken back) is painted from its kept spans
// instead of being outlined and scan converted again, the same pixels; a zoom
// or a turn gives every line other points, and each is drawn afresh. While
// the view moves drawing after drawing (a pan, a zoom's notches) nothing is
// kept, which would only cost, and neither does the first drawing (a file
// opened): the drawing after it keeps the spans for the edits that follow.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

class CMarkupTool;
class MarkupHost;

class MarkupLayer {
public:
    MarkupLayer() = default;
    ~MarkupLayer();
    MarkupLayer(const MarkupLayer&) = delete;
    MarkupLayer& operator=(const MarkupLayer&) = delete;

    // Draws the tool's whole drawing for the window (with its selection
    // rectangles) onto `dc`, a raster context whose pixels hold the picture,
    // in client units from (0, 0). True when the list came from the kept
    // pixels; a context without pixels of its own is drawn whole, untouched by the layer.
    bool Draw(CMarkupTool& tool, MarkupHost& host, gdi_dc* dc);
    // Gives the kept pixels back.
    void Forget();
    // The wide lines painted from their kept spans so far (for tests).
    std::size_t LinesFromKeptSpans() const { return gdi_span_memo_hits(memo_); }

private:
    struct View {
        gdi_point p[3];
        float rotation, view_rotation;
        double mm_per_unit, factor;
        int mm_pixels, dpi;
        bool operator==(const View& o) const;
    };
    static View ViewOf(MarkupHost& host);
    static bool Bytes(CMarkupTool& tool, MarkupHost& host, std::vector<std::uint8_t>& out);
    // Whether the list's bytes are those kept (false when they cannot be had).
    bool SameBytes(CMarkupTool& tool, MarkupHost& host) const;

    gdi_dc* drawn_ = nullptr;             // the picture with the list drawn over it
    gdi_span_memo* memo_ = nullptr;       // the spans of the last drawing's wide lines
    // The view and size of the last drawing of the list, and whether it had moved from the one before.
    View memo_view_{};
    int memo_width_ = 0, memo_height_ = 0;
    bool memo_seen_ = false, memo_moved_ = true;  // the first drawing is taken as one of a moving view
    std::vector<std::uint32_t> picture_;  // the picture under it
    std::vector<std::uint8_t> markups_;
    int width_ = 0, height_ = 0;
    View view_{};
    bool valid_ = false;
};
