// The copies the control makes of its document: the raster copy (TIFF, FAX,
// PNG, JPEG) drawn band by band through the control's own drawing, and Save
// As. The file formats themselves are written by copies/ (no Qt).
#pragma once

#include <string>
#include <vector>

class CQelvonCtrl;
struct QelvonBox;

// One raster copy of the current picture or page.
class CCopyToRaster {
public:
    // Draws the picture (`whole`) or the current view into `output` (a UTF-8
    // path the caller saves from) at `dpi` (below 0: the document's own),
    // in `format` (2 TIFF, 3 FAX, 4 PNG, 5 JPEG) with `compression` (-1 the
    // default). Answers true when the copy failed.
    bool Render(CQelvonCtrl* control, bool tiff, bool whole, const std::string& output, int format, int dpi,
                int compression, void* markup_tool, int markups, bool mono);
};

// A vector copy of the picture or page: drawn whole through the control's
// own drawing (the markups over it when `markups` > 0) onto a PDF (format 6)
// or SVG (7) page of the copy's pixels at `dpi` (below 0: the document's
// own), the page the copy's size at that resolution. Answers true when the
// copy failed.
bool qelvon_copy_vector(CQelvonCtrl* control, bool tiff, const std::string& output, int format, int dpi,
                        void* markup_tool, int markups);

// The format Save As offers first with all types: the last format when it
// is 2 to 7, else 2 for a TIFF document and 1 for a CGM document.
int qelvon_default_save_format(int last, bool tiff_document);

// Test seams: called with the first-pass file of a two-pass monochrome copy
// while it exists; the band budget in bytes (0: the memory's).
void qelvon_set_first_pass_hook(void (*hook)(const std::string& path));
void qelvon_set_band_budget(long long bytes);

// The markup editor's selection rectangles as view windows (x1 right, y1
// top, x2 left, y2 bottom): kind 0 the copy areas, 1 the print sections.
// None without an editor.
std::vector<QelvonBox> qelvon_selection_rects(CQelvonCtrl* control, int kind);
