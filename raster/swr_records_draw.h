// The replay rows of the display-list records (the primitives and setters).
#pragma once

// The handlers take the record by pointer, so a declaration is enough here. The number after each
// handler is its record type, which is also the index of its row in swr_record_table; the two must
// stay in step.
struct swr_record;

int swr_rec_polyline(const swr_record* r);     // 1
int swr_rec_dash(const swr_record* r);         // 3
int swr_rec_line_cap(const swr_record* r);     // 5
int swr_rec_polygon(const swr_record* r);      // 6
int swr_rec_clip(const swr_record* r);         // 9
int swr_rec_draw_mode(const swr_record* r);    // 10
int swr_rec_pattern(const swr_record* r);      // 12
int swr_rec_dash_style(const swr_record* r);   // 13
int swr_rec_trace(const swr_record* r);        // 14
int swr_rec_aux_colour(const swr_record* r);   // 15
int swr_rec_line_join(const swr_record* r);    // 16
int swr_rec_protect(const swr_record* r);      // 18
int swr_rec_polygon_set(const swr_record* r);  // 19
