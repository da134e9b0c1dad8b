// The print layout: which rectangle of the picture is printed, the
// horizontal and vertical print scales of the scale mode, the printed and
// paper sizes in millimetres and the sheets across and down. One function
// for every print path and the print dialog's preview.
#pragma once

#include <vector>

// The scale modes.
enum print_scale_mode : long {
    PRINT_SCALE_FIT = 0,          // fit height and width
    PRINT_SCALE_FIT_WIDTH = 1,    // fit the width, proportional height
    PRINT_SCALE_100 = 3,          // 1:1
    PRINT_SCALE_50 = 4,           // 1:2
    PRINT_SCALE_25 = 5,           // 1:4
    PRINT_SCALE_FIT_WIDTH_V = 6,  // fit the width, the custom factor vertically (logs)
    PRINT_SCALE_CUSTOM = 8,       // the custom factor both ways
    PRINT_SCALE_SIZE = 9,         // the wanted printed size
};

// A markup rectangle in VDC: left, bottom, right, top.
struct print_sel_rect {
    double left = 0, bottom = 0, right = 0, top = 0;
};

struct print_layout_in {
    long area = 0;        // 0 the picture's extent, 1 the part in the window, other: the selection
    long mode = 0;        // print_scale_mode
    float factor = 1.0f;  // the custom factor (modes 6 and 8)
    bool landscape = false;
    bool turn_paper = false;  // with landscape: the sheet counts use the paper turned
    double extent[4] = {};    // the picture's extent x1, y1, x2, y2 (VDC)
    double view[4] = {};      // the window's view x1, y1, x2, y2 (VDC)
    // The selection for area 2: the area selections, else the print sections
    // (stacked under the first), else `rect`.
    std::vector<print_sel_rect> selections;
    std::vector<print_sel_rect> sections;
    double rect[4] = {};
    double mm_per_vdc = 1.0;                         // millimetres per VDC unit
    double paper_width_in = 0, paper_height_in = 0;  // printable paper size, inches
    double wanted_width = 0, wanted_height = 0;      // mode 9: the wanted printed size, mm
};

struct print_layout_out {
    long across = 0, down = 0;
    double x_scale = 1, y_scale = 1;
    double rect[4] = {};                       // the print rectangle x1, y1, x2, y2 (VDC)
    double print_width = 0, print_height = 0;  // millimetres
    double paper_width = 0, paper_height = 0;  // millimetres
};

// The sheet count of a length: the quotient truncated, plus one when the
// part cut off exceeds 1e-10 of a sheet. A sheet of no length counts 0.
long print_sheet_count(double length, double sheet);

// Fits where a size of zero would divide by zero take the scale 1.
void ComputePrintLayout(const print_layout_in& in, print_layout_out* out);
