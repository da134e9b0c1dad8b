// Fill-area emulation: polygons and polygon sets filled by interior styles a
// device cannot fill itself (solid, pattern, standard and user hatches,
// interpolated interiors). A polygon is scan-converted into horizontal spans
// in device coordinates; the spans go to the current device's vectors slot as
// disjoint segments, grouped by colour. Everything is drawn through the
// interpreter's current slot table, so any device can use it.
#pragma once

#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"

// The slot routines: (device handle, fill attributes, primitive record).
// em_fill_area: 0 or the status of the last boundary or edge call; 100 for
// fewer than 3 points; 301 without memory; -1 without a current slot table.
int em_fill_area(void* device, void* argument, void* record);
// em_polygon_set: the record carries one edge flag per point (0 invisible,
// 1 visible, 2 close invisible, 3 close visible). 0 or the failing status.
int em_polygon_set(void* device, void* argument, void* record);
// Resets the fill state (the interpreter calls it when it opens).
void em_fill_area_init();
// The line record of a polygon's edges, from its fill record.
dara_line_attr em_fill_edge_record(const dara_fill_attr* f);

// One edge of the edge table (device coordinates; the hatch frame for hatches).
struct em_fill_edge {
    double ymax;
    double ymin;
    double slope;      // (xb - xa) / (yb - ya)
    double intercept;  // ya - xa / slope, or xa when the slope is 0
    double xa, ya, xb, yb;
};

// Gradient state of an interpolated interior.
struct em_fill_gradient {
    int style;                   // 1 parallel, 2 elliptical, 3 triangular
    int ox, oy, ax, ay, bx, by;  // origin O and the points A and B, device units
    int c[3][3];                 // c0, c1, c2 (triangles) as red, green, blue
    int cn[3];                   // colour of the last stage
    double length;               // |A - O|
    double inverse[4];           // elliptical: the inverse of the reference vector matrix
    bool defined;                // false where the direction is undefined: every pixel takes c0
    double det;                  // triangular: twice the signed area of O, A, B
    int stage_count;
    const double* stages;     // s1..sn
    int (*stage_colours)[3];  // c0..cn, resolved
};

// The process-wide fill state: one fill at a time.
struct em_fill_state {
    int hatch_period;       // rows between hatch lines: 8 after init
    int hatch_band;         // half-thickness of a hatch line in rows: 0
    int period_minus_band;  // 8
    int on_line;            // the span being added lies on a hatch line
    int user_line;          // index of the current gap width of a user hatch
    bool has_matrix;        // hatches: the frame's matrices are set
    double matrix[4];       // device -> hatch frame: (m0 x + m1 y, m2 x + m3 y)
    double inverse[4];      // hatch frame -> device
    std::int64_t ref_x;     // pattern cell corner; 0 after init
    std::int64_t ref_y;
    std::int64_t pattern_w;  // whole pattern in device units: 1, 1
    std::int64_t pattern_h;
    int columns;  // 1, 1
    int rows;
    const std::uint32_t* colours;  // rows x columns, the first row the top
    em_fill_edge* edges;
    int edge_count;
    int edge_capacity;
    double* crossings;  // x of the active edges on the scan line
    int crossing_count;
    dara_point* spans;            // each pair of points one span
    std::uint32_t* span_colours;  // one per point
    int span_count;
    const int* edge_flags;  // of the polygon set being filled, or null
    dara_fill_attr* fill;
    dara_primitive* prim;
    void* device;
    int clip[4];  // device clip limits xmin, ymin, xmax, ymax
    em_fill_gradient gradient;
    // User hatches
    int user_lines;  // gap widths in use (0: the standard period)
    int user_duty;   // duty cycle length, device units
    // The second pass of a two-pass hatch draws only its lines: the gaps of
    // the first pass are filled, and new ones would cover its lines.
    bool lines_only;
    // True while the vectors slot receives the spans of a fill rather than
    // disjoint lines.
    bool sending_spans;
};
extern em_fill_state em_fill;

// Span buffer size in points.
constexpr int EM_FILL_SPAN_POINTS = 4096;

// Adds the edge (xa, ya)-(xb, yb) at position `count` of the edge table (the
// table is put in order of ymax, largest first, before the scan); returns the
// new count. An edge with equal y, or one beyond the table's room, is not added.
int em_fill_add_edge(double xa, double ya, double xb, double yb, int count);
// Sends the first n points of the span buffer through the vectors slot.
void em_fill_flush_spans(int n);
// Turns the sorted crossings of scan line Y into spans by interior style.
void em_fill_scanline(int y);
void em_fill_solid_span(int x1, int x2, int y);
void em_fill_hatch_span(int x1, int x2, int y);
void em_fill_pattern_span(int x1, int x2, int y);
void em_fill_interp_span(int x1, int x2, int y);
// Prepares the gradient state of an interpolated interior from the fill record
// in progress and the attribute state (fill reference point).
void em_fill_setup();
// The colour of a pixel of the prepared gradient, packed 0xRRGGBB00 before the
// interpreter's colour conversion.
std::uint32_t em_fill_gradient_colour(int x, int y);
