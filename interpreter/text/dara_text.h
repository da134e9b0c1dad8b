// Text layout: the pieces of one text (TEXT, RESTRICTED TEXT and APPEND TEXT
// elements up to the one that completes it), their measurement through the
// device's text_extent slot, the combined and aligned box of the pieces, the
// anchor of a multi-piece text and the fitting of restricted text.
//
// Coordinates: a piece's measured box holds 16 points in VDC, relative to its
// start point. Points 0 to 14 are five rows of three (left, centre, right):
// row 0 the bottom line, 1 the base line, 2 the half line, 3 the cap line and
// 4 the top line; point k is row k / 3, column k % 3. A combined box holds 15
// points in absolute VDC in the same order.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"

// One TEXT, RESTRICTED TEXT or APPEND TEXT element waiting to be drawn.
struct dara_text_piece {
    dara_text_piece* next;
    dara_text_attr attr;
    dara_text_record rec;
    int owns_string;  // 0 for the out-of-memory placeholder, which is never freed
    // The font name and character set designations of the attributes, each
    // held by a reference of the piece's own: a FONT LIST or CHARACTER SET
    // LIST that replaces the lists before the piece is drawn leaves them to
    // the piece, which releases them when it goes.
    const char16_t* held[3];
};

// A point of a box.
struct dara_text_pt {
    double x, y;
};

// Alignment table: the box point of horizontal alignment h (0 normal, 1 left,
// 2 centre, 3 right, 4 continuous) and vertical alignment v (0 normal, 1 top,
// 2 cap, 3 half, 4 base, 5 bottom, 6 continuous); -1 where the table has no
// point, and for values outside the table.
int dara_text_align_entry(int h, int v);
// The box point of a single piece's own alignment: values outside the table
// count as normal, and an alignment without a point of its own takes the
// normal one of the text path.
int dara_text_piece_anchor(int path, int h, int v);

// Calls slot text_extent with (device handle, attributes, record) and maps
// points 0 to 15 of the extent box that the device leaves in the record
// through the linear part of the inverse transform into the record's measured
// box. A device that leaves no box gives an empty measured box. 0.
int dara_text_measure(dara_text_attr* attr, float (*measured)[2], dara_text_record* rec);

// The combined box of the pieces from `first`, aligned by the first piece's
// alignment at its position: 15 points in VDC. 0.
int dara_text_box(dara_text_pt box[15], const dara_text_piece* first);

// The anchor of a multi-piece or restricted text: changes the first piece's
// alignment as its text path wants and answers the box point in *index. 0.
int dara_text_anchor(dara_text_piece* first, int* index);

// Scales the pieces into a restricted box of width wr and height hr (VDC)
// by the current restricted text type, and measures them again. 0.
int dara_restricted_fit(double wr, double hr, const dara_text_pt box[15], dara_text_piece* first);

// The point of the compound text path at distance s along it (device units)
// and the direction there (radians). 0, or -1 when no compound text path is
// in force (dara_text_path.cpp); the outputs are then left as they were.
int dara_path_point(double s, double* x, double* y, double* angle);

// The restricted text type in force: the attribute's value when it is 1 to
// 8, else the metafile's default.
int dara_current_restricted_type();

// The pending pieces, for tests and diagnostics.
const dara_text_piece* dara_text_pending();
