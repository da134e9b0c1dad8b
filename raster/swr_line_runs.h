// Long thin polylines on a banded page: each band's record holds only the
// runs of the lines' segments that can reach its rows, so that a band draws
// (and reads) its share of a line rather than the whole line again.
// Consecutive long lines of one colour and width share each band's record
// (a long line often comes as many polylines of a few hundred points), so a
// band takes one record for them rather than one for each line.
//
// The record (type 21), in words: line colour, line width, flags (1: each
// run carries its dash steps), the line count; then each line: its pixel
// steps in all (the sum of its segments' major lengths, low word then high
// word), its run count, its number on the page (lines recorded so, in
// drawing order, from 0; -1 past the 32-bit range); then each run: its point count (at least 2) with its
// ends from bit 29 on (1: its first point is the line's first, 2: its last
// point is the line's last), with flag 1 the line's pixel steps before its
// first point (low, high), and its points as (row, column) pairs. A band
// draws each line's runs together, as the line drawn whole draws them there:
// caps only at the line's ends, dashes where the whole line has them, one
// union of the polygons of widths 2 and 3 a line. A band that draws first
// a segment of width 2 and more that reaches a few bands below makes it
// whole and carries its spans to them (see SwrThinLine).
#pragma once

#include <cstdint>

#include "raster/swr_records.h"

// Records a polyline of the page's line attributes (while a banded page is
// recorded) as runs for each band it reaches, added to the bands' pending
// records. 0 when recorded so; 1 when it is better recorded whole (a single
// band, a line of few points or one outlined, runs that would add up to many
// times the line, no memory).
int swr_record_polyline_runs(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols);

// True while bands have pending runs: the next record of any kind, and the
// page's end, write them first (swr_sav_dat does), so that every band's
// records keep the drawing's order.
extern bool swr_line_runs_pending;
// Writes the pending runs, one record for each band that has them.
void swr_flush_polyline_runs();
// Forgets pending runs and releases their memory (the page's close).
void swr_forget_polyline_runs();

// The replay row of type 21.
int swr_rec_polyline_runs(const swr_record* record);
