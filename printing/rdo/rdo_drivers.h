// The driver table of the output layer: one row per driver family, each
// defined in its own file (rdo_<family>.cpp) beside its slot functions, and
// the choice of a row by the rdo format id (and, for the HP RTL formats, the
// model number). A row whose fill function is null is a driver this build
// does not have: begin raster answers -4 with a message naming the format.
#pragma once

#include "printing/rdo/rdo.h"

// What a driver's stream tells the device of the resolution: both, across
// and along, or one for both axes.
enum rdo_resolutions { kRdoOneResolution = 1, kRdoBothResolutions = 2 };

struct rdo_driver {
    const char* name;                    // names the format in messages ("PNM")
    void (*fill)(rdo_jumptable* table);  // fills the seven slots; null: not in this build
    rdo_resolutions resolutions;         // one: the print is made at one resolution
};

// The rows, by family.
extern const rdo_driver rdo_driver_rtl;            // 0, 16, 27, 22, 28: HP RTL with HP-GL/2 set-up
extern const rdo_driver rdo_driver_pcl;            // 1, 17, 18: PCL with PJL
extern const rdo_driver rdo_driver_vtec;           // 2: Versatec
extern const rdo_driver rdo_driver_ps;             // 3, 19: PostScript
extern const rdo_driver rdo_driver_printrex;       // 4: Printrex
extern const rdo_driver rdo_driver_ccrf;           // 6: CalComp CCRF
extern const rdo_driver rdo_driver_oyo;            // 7, 15: OYO
extern const rdo_driver rdo_driver_pnm;            // 8: PNM
extern const rdo_driver rdo_driver_escp2;          // 9, 20: Epson ESC/P2
extern const rdo_driver rdo_driver_isys_thermal;   // 10: ISys Thermal
extern const rdo_driver rdo_driver_isys_colorled;  // 11: ISys ColorLED
extern const rdo_driver rdo_driver_stylus_pro;     // 12: Epson Stylus Pro
extern const rdo_driver rdo_driver_rtlx00;         // 13 (and 0, 16, 27 with models 500-503, 800-803)
extern const rdo_driver rdo_driver_rtl650;         // 14 (and 0, 16, 27 with model 650)
extern const rdo_driver rdo_driver_isys_lite;      // 21: ISys Lite
extern const rdo_driver rdo_driver_raslib;         // 23: image files
extern const rdo_driver rdo_driver_isys_ij1800;    // 24: ISys IJ1800
extern const rdo_driver rdo_driver_neuralog;       // 25: NeuraLog Laser Color
extern const rdo_driver rdo_driver_isys_tl1290;    // 26: ISys TL1290

constexpr long kRdoFormatCount = 29;   // format ids 0 to 28
constexpr long kRdoFormatRefused = 5;  // "Image output formats are not supported!"
constexpr long kRdoFormatImage = 23;   // the image-file driver opens its own files

// The row of a format id (model number: modelInfo word 9); null for format 5
// and for ids outside 0 to 28.
const rdo_driver* rdo_driver_for(long format, long model_number);

// Test seam: puts `row` in place of the table's row for one format id (null
// puts the table's own back); answers the override that was in place.
const rdo_driver* rdo_set_driver_override(long format, const rdo_driver* row);
