// Value checks against the device's capability lists and the conversions of
// widths, sizes and colours that the attribute elements and the attribute
// records share. A value the device does not list is replaced silently by
// the fallback; that is not an error.
#pragma once

#include "interpreter/manager/dara_device.h"

// Stores a decoded colour (one index, or three direct components) in the
// record under the current colour selection mode.
void dara_color_set(const int* decoded, dara_color* record);
// Level tables, then brightness, then the darkness limit.
void dara_color_levels(const int (*levels)[256], float darkness, int include_black, float brightness,
                       const int in[3], int out[3]);

int dara_check_line_type(int type);
int dara_check_marker_type(int type);
int dara_check_hatch_index(int index);
int dara_check_line_cap(int cap);
int dara_check_edge_cap(int cap);
int dara_check_line_join(int join);
int dara_check_edge_join(int join);
int dara_check_line_continuation(int value);
int dara_check_edge_continuation(int value);
int dara_check_restricted_text_type(int type);
// Interior style, compared as a signed 16-bit value; fallback 0 (hollow).
int dara_valid_interior_style(int style);

// Width and size conversions into device units.
double dara_width_to_device(double width, int mode);
double dara_marker_size_to_device(double size, int not_absolute);
double dara_check_char_expansion(double factor);
double dara_char_height_value(double height);
// Font index -1 and 1 to the FONT LIST count are kept, others become 1; the
// precision that goes with it is always 2.
void dara_check_text_font(int font, int* font_out, int* precision_out);
int dara_check_text_precision(int precision, int font);
// The position of a pattern index in the pattern table, 0 when absent.
int dara_pattern_position(int index);
