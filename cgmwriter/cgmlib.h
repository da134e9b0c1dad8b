// The CGM writer: writes binary Computer Graphics Metafiles (ISO/IEC 8632-3)
// one element per call. A caller creates a context with gen_lib_init, opens
// the output with begin_metafile, writes elements in metafile order and ends
// with end_metafile and gen_lib_free. Every call returns a writer status
// (CGMLIB_*). VDC values (points, extents, sizes) are passed in the caller
// number type set by begin_metafile_ex: point lists as arrays of int32, float
// or double pairs; single VDC values as doubles holding such a value. Strings
// are zero-terminated: char (8-bit) or char16_t (16-bit) as the string
// options say. Colours are five int32: index, red, green, blue, alpha (the
// alpha is accepted and never encoded).
#pragma once

#include <cstdint>
#include <cstdio>

// Writer statuses.
constexpr int CGMLIB_OK = 0;
constexpr int CGMLIB_NO_MEMORY = 1;
constexpr int CGMLIB_WRITE = 2;       // opening or writing the output failed
constexpr int CGMLIB_REDUNDANT = 3;   // equal to the value last written; nothing written
constexpr int CGMLIB_PROFILE = 4;     // outside the profile's limits (a warning)
constexpr int CGMLIB_STATE = 5;       // not allowed in this state or nesting
constexpr int CGMLIB_CODE = 6;        // element code outside 0..171
constexpr int CGMLIB_VERSION = 7;     // metafile version below the element's
constexpr int CGMLIB_PARAMETER = 8;   // invalid parameter; nothing written
constexpr int CGMLIB_FONT_BLOCK = 9;  // no font-list block, or too small
constexpr int CGMLIB_SOURCE = 10;     // an append source cannot be opened
constexpr int CGMLIB_OVERFLOW = 11;   // a value did not fit its precision
constexpr int CGMLIB_SEEK = 12;       // repositioning the output failed
constexpr int CGMLIB_NOT_FOUND = 13;  // append mode: the source has fewer pictures than asked
constexpr int CGMLIB_DAMAGED = 14;    // append mode: the source is damaged or no binary metafile

// Caller number types.
constexpr int CGMLIB_INT32 = 0;
constexpr int CGMLIB_FLOAT32 = 1;
constexpr int CGMLIB_FLOAT64 = 2;

// Profiles.
enum {
    CGMLIB_PROFILE_OTHER,
    CGMLIB_NONE,
    CGMLIB_MODEL,
    CGMLIB_CALS,
    CGMLIB_PIP_I,
    CGMLIB_PIP,
    CGMLIB_ATA,
    CGMLIB_WEBCGM
};

struct cgmlib_encoding {
    int color_index_bits;
    int color_bits;
    int index_bits;
    int integer_bits;
    int real_form;
    int real_widths[2];
    int vdc_kind;
    int vdc_integer_bits;
    int vdc_real_form;
    int vdc_real_widths[2];
    int selection_mode;
    int line_width_mode;
    int marker_size_mode;
    int edge_width_mode;
    int interior_style_mode;
    int color_index_bytes;
    int direct_color_bytes;
    int index_bytes;
    int integer_bytes;
    int vdc_bytes;
    float color_value_extent_min[4];
    float color_value_extent_max[4];
    double vdc_scale;
    int color_model;
};

// The cached elements: one value slot and one picture flag each.
enum cgmlib_cached {
    CGMLIB_C_AUXILIARY_COLOR,
    CGMLIB_C_TRANSPARENCY,
    CGMLIB_C_MITRE_LIMIT,
    CGMLIB_C_TRANSPARENT_CELL_COLOR,
    CGMLIB_C_LINE_TYPE,
    CGMLIB_C_LINE_WIDTH,
    CGMLIB_C_LINE_COLOR,
    CGMLIB_C_FONT_INDEX,
    CGMLIB_C_EXPANSION,
    CGMLIB_C_SPACING,
    CGMLIB_C_TEXT_COLOR,
    CGMLIB_C_CHARACTER_HEIGHT,
    CGMLIB_C_ORIENTATION,
    CGMLIB_C_TEXT_PATH,
    CGMLIB_C_TEXT_ALIGNMENT,
    CGMLIB_C_CHARACTER_SET,
    CGMLIB_C_ALT_CHARACTER_SET,
    CGMLIB_C_INTERIOR_STYLE,
    CGMLIB_C_FILL_COLOR,
    CGMLIB_C_HATCH_INDEX,
    CGMLIB_C_EDGE_TYPE,
    CGMLIB_C_EDGE_WIDTH,
    CGMLIB_C_EDGE_COLOR,
    CGMLIB_C_EDGE_VISIBILITY,
    CGMLIB_C_FILL_REFERENCE,
    CGMLIB_C_PATTERN_SIZE,
    CGMLIB_C_COLOR_TABLE,
    CGMLIB_C_LINE_CAP,
    CGMLIB_C_LINE_JOIN,
    CGMLIB_C_TEXT_SCORE,
    CGMLIB_C_RESTRICTED_TEXT_TYPE,
    CGMLIB_C_EDGE_CAP,
    CGMLIB_C_EDGE_JOIN,
    CGMLIB_C_CLIP_INDICATOR,
    CGMLIB_CACHED_COUNT
};
constexpr int CGMLIB_CACHE_VALUES = 9;

struct cgmlib_append_state;

struct cgmlib_context {
    int vdc_conversion;
    int number_type;
    int buffer_units;
    unsigned char* buffer;
    int state;
    int in_figure;
    int in_unfinished_text;
    int in_protection_region;
    int in_compound_line;
    int in_compound_text_path;
    int in_tile_array;
    int version;
    int utf16_names;
    int utf16_text;
    int profile;
    double cache[CGMLIB_CACHED_COUNT][CGMLIB_CACHE_VALUES];
    double extent[4];  // the VDC EXTENT or CLIP RECTANGLE last written
    float webcgm_alpha;
    cgmlib_encoding encoding;
    cgmlib_encoding saved_encoding;
    std::FILE* output;
    std::int64_t vdc_extent_position;
    std::int64_t scaling_mode_position;
    std::FILE* append_source;
    int output_borrowed;
    int append_source_borrowed;
    std::int64_t font_list_block_position;
    std::int64_t font_list_block_size;
    int names_utf16_active;
    int text_utf16_active;
    int tile_progress[5];
    int line_width_mode_written;
    int edge_width_mode_written;
    int picture_flags[CGMLIB_CACHED_COUNT];
    // The element being built: values that did not fit a partition since the
    // element began, and whether writing an earlier partition of it failed.
    long overflow_count;
    int partition_write_failed;
    int encode_failed;            // a value had no encoding at the precision or mode in force
    int spilled;                  // a partition of the element was sent to the output
    int vdc_extent_length;        // bytes of the VDC EXTENT at vdc_extent_position
    long record_overflow;         // values of the structured data record being built that did not fit
    int scaling_mode_length;      // bytes of the SCALING MODE at scaling_mode_position
    cgmlib_append_state* append;  // the files of append mode
    // The output's buffer, our own: elements gather here and go to `output`
    // when it is full, and by cgmlib_flush before the output is repositioned,
    // read for its position or closed. Without one (capacity 0) every
    // element goes to `output` at once.
    unsigned char* out_buffer;
    long out_used;
    long out_capacity;
};

// The error hook sees every non-zero status with the context (null for a
// failed creation) and the reporting writer's source name. It does nothing
// by default; cgmlib_set_error_hook returns the hook it replaces (null
// restores the default).
using cgmlib_error_hook = void (*)(cgmlib_context* context, const char* source, int status);
cgmlib_error_hook cgmlib_set_error_hook(cgmlib_error_hook hook);

// Context and delimiters.
cgmlib_context* gen_lib_init(int version, const char* profile, int string_options);
int begin_metafile(cgmlib_context* c, const char* path, const void* name);
int begin_metafile_ex(cgmlib_context* c, const char* path, const void* name, int number_type);
int begin_picture(cgmlib_context* c, const void* name);
int begin_picture_body(cgmlib_context* c);
int end_picture(cgmlib_context* c);
int end_metafile(cgmlib_context* c);
int gen_lib_free(cgmlib_context* c);
// Writes what the context holds for its output to it and flushes the stream:
// 0, or CGMLIB_WRITE when this or an earlier write to the output failed. A
// caller that positions, reads the position of or writes to `output` itself
// calls it first.
int cgmlib_flush(cgmlib_context* c);

// Metafile descriptor.
int metafile_version(cgmlib_context* c, int version);
int metafile_description(cgmlib_context* c, const void* text);
int vdc_type(cgmlib_context* c, int type);
int integer_precision(cgmlib_context* c, int bits);
int real_precision(cgmlib_context* c, int form, int first, int second);
int index_precision(cgmlib_context* c, int bits);
int color_precision(cgmlib_context* c, int bits);
int color_index_precision(cgmlib_context* c, int bits);
int maximum_color_index(cgmlib_context* c, int index);
int color_value_extent(cgmlib_context* c, int min_r, int min_g, int min_b, int min_a, int max_r, int max_g,
                       int max_b, int max_a);
int color_value_extent_rgb(cgmlib_context* c, int min_r, int min_g, int min_b, int max_r, int max_g,
                           int max_b);
int metafile_element_list(cgmlib_context* c, int count, const int* pairs);
int mdr_vdc_integer_precision(cgmlib_context* c, int bits);
int font_list(cgmlib_context* c, int count, const void* const* names);
int character_set_list(cgmlib_context* c, int count, const int* types, const void* const* designations);
int character_coding_announcer(cgmlib_context* c, int announcer);
int maximum_vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2);

// Picture descriptor.
int scaling_mode(cgmlib_context* c, int mode, double factor);
int color_selection_mode(cgmlib_context* c, int mode);
int line_width_specification_mode(cgmlib_context* c, int mode);
int marker_size_specification_mode(cgmlib_context* c, int mode);
int edge_width_specification_mode(cgmlib_context* c, int mode);
int vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2);
// The range of VDC values the VDC type and precision in force hold, in the
// caller's units (as the writer rounds them): 0, or 8 for an encoding it has none for.
int vdc_value_range(const cgmlib_context* c, double* low, double* high);
int background_color(cgmlib_context* c, int red, int green, int blue, int alpha);
int background_color_rgb(cgmlib_context* c, int red, int green, int blue);
int interior_style_specification_mode(cgmlib_context* c, int mode);
int line_edge_type_definition(cgmlib_context* c, int line_type, double repeat_length, int count,
                              const int* dashes);

// Control.
int vdc_integer_precision(cgmlib_context* c, int bits);
int vdc_real_precision(cgmlib_context* c, int form, int first, int second);
int auxiliary_color(cgmlib_context* c, int index, int red, int green, int blue, int alpha);
int auxiliary_color_rgb(cgmlib_context* c, int index, int red, int green, int blue);
int transparency(cgmlib_context* c, int on);
int clip_rectangle(cgmlib_context* c, double x1, double y1, double x2, double y2);
int clip_indicator(cgmlib_context* c, int on);
int new_region(cgmlib_context* c);
int protection_region_indicator(cgmlib_context* c, int region, int indicator);
int mitre_limit(cgmlib_context* c, double limit);
int transparent_cell_color(cgmlib_context* c, int indicator, int index, int red, int green, int blue,
                           int alpha);
int transparent_cell_color_rgb(cgmlib_context* c, int indicator, int index, int red, int green, int blue);

// Attributes.
int line_type(cgmlib_context* c, int type);
int line_width(cgmlib_context* c, double width);
int line_color(cgmlib_context* c, int index, int red, int green, int blue, int alpha);
int line_color_rgb(cgmlib_context* c, int index, int red, int green, int blue);
int font_index(cgmlib_context* c, int index);
int character_expansion_factor(cgmlib_context* c, double factor);
int character_spacing(cgmlib_context* c, double spacing);
int text_color(cgmlib_context* c, int index, int red, int green, int blue, int alpha);
int text_color_rgb(cgmlib_context* c, int index, int red, int green, int blue);
int character_height(cgmlib_context* c, double height);
int character_orientation(cgmlib_context* c, double up_x, double up_y, double base_x, double base_y);
int text_path(cgmlib_context* c, int path);
int text_alignment(cgmlib_context* c, int horizontal, int vertical, float continuous_h, float continuous_v);
int character_set_index(cgmlib_context* c, int index);
int alternate_character_set_index(cgmlib_context* c, int index);
int interior_style(cgmlib_context* c, int style);
int fill_color(cgmlib_context* c, int index, int red, int green, int blue, int alpha);
int fill_color_rgb(cgmlib_context* c, int index, int red, int green, int blue);
int hatch_index(cgmlib_context* c, int index);
int pattern_index(cgmlib_context* c, int index);
int edge_type(cgmlib_context* c, int type);
int edge_width(cgmlib_context* c, double width);
int edge_color(cgmlib_context* c, int index, int red, int green, int blue, int alpha);
int edge_color_rgb(cgmlib_context* c, int index, int red, int green, int blue);
int edge_visibility(cgmlib_context* c, int on);
int fill_reference_point(cgmlib_context* c, double x, double y);
int pattern_table(cgmlib_context* c, int index, int nx, int ny, const int* colors);
int pattern_size(cgmlib_context* c, double height_x, double height_y, double width_x, double width_y);
int color_table(cgmlib_context* c, int start, int red, int green, int blue, int alpha);
int color_table_rgb(cgmlib_context* c, int start, int red, int green, int blue);
int line_cap(cgmlib_context* c, int cap, int dash_cap);
int line_join(cgmlib_context* c, int join);
int text_score_type(cgmlib_context* c, int count, const int* types, const int* indicators);
int restricted_text_type(cgmlib_context* c, int type);
int interpolated_interior(cgmlib_context* c, int style, int n, const void* points, int k,
                          const double* stages, int m, const int* indices, const int* reds, const int* greens,
                          const int* blues, const int* alphas);
int interpolated_interior_ex(cgmlib_context* c, int style, int n, const void* points, int k,
                             const double* stages, int m, const int* indices, const int* reds,
                             const int* greens, const int* blues);
int edge_cap(cgmlib_context* c, int cap, int dash_cap);
int edge_join(cgmlib_context* c, int join);
// Colour components for fractions 0..1 of the colour value extent; writes nothing.
int get_color_value_extent(cgmlib_context* c, float red, float green, float blue, int* r, int* g, int* b);

// Primitives (point lists in the caller number type, x then y).
int polyline(cgmlib_context* c, int count, const void* points);
int disjoint_polyline(cgmlib_context* c, int count, const void* points);
int text(cgmlib_context* c, double x, double y, int final_flag, const void* string);
int restricted_text(cgmlib_context* c, double dx, double dy, double x, double y, int final_flag,
                    const void* string);
int polygon(cgmlib_context* c, int count, const void* points);
int rectangle(cgmlib_context* c, double x1, double y1, double x2, double y2);
int circle(cgmlib_context* c, double x, double y, double radius);
int ellipse(cgmlib_context* c, const void* points3);
int elliptcal_arc(cgmlib_context* c, const void* points3, double sx, double sy, double ex, double ey);
int elliptcal_arc_close(cgmlib_context* c, const void* points3, double sx, double sy, double ex, double ey,
                        int close_type);
int connecting_edge(cgmlib_context* c);
int polybezier(cgmlib_context* c, int indicator, int curves, const void* points);

// Cell arrays and tiles. Cell data: rows follow each other without padding;
// 1, 2 and 4 bits per value bit-packed (most significant bit first, a row
// begins at the bit after the previous one), 8 bits one byte, 16 bits one
// int16, 24 and 32 bits one int32 per value; one value per cell in indexed
// mode, red, green and blue in direct mode.
// CELL ARRAY: corners P, Q, R (caller number type), nx x ny cells at the
// local precision (0: the metafile's colour or colour index precision), mode
// 0 run-length, 1 packed (always packed below 8 bits).
int cell_array(cgmlib_context* c, const void* points3, int nx, int ny, int local_precision, int mode,
               const void* cells);
int begin_tile_array(cgmlib_context* c, double x, double y, int cell_path, int line_progression,
                     int tiles_path, int tiles_line, int cells_path, int cells_line, double size_path,
                     double size_line, int offset_path, int offset_line, int image_path, int image_line);
int end_tile_array(cgmlib_context* c);
// TILE: `params` are, by compression type, two ints (7 baseline JPEG) or the
// 25 bytes of a PNG IHDR chunk (9); unused otherwise. Run-length tiles (6)
// take uncompressed caller rows of `cells_per_row` cells and encode them;
// the other types' data go out as they are.
int tile(cgmlib_context* c, int type, int row_padding, int precision, const void* params, const void* data,
         int length, int cells_per_row, int rows);
// BITONAL TILE: colours of four ints (the index, or red, green and blue; then alpha).
int bitonal_tile(cgmlib_context* c, int type, int row_padding, const int* background, const int* foreground,
                 const void* params, const void* data, int length, int cells_per_row, int rows);
// As bitonal_tile with colours of red, green and blue (alpha 255).
int bitonal_tile_rgb(cgmlib_context* c, int type, int row_padding, const int* background_rgb,
                     const int* foreground_rgb, const void* params, const void* data, int length,
                     int cells_per_row, int rows);
// A PNG tile (TILE type 9) from rows of (width x depth x samples + 7) / 8
// bytes as PNG lays them out; samples 1 (indices), 3 or 4.
int png_compress_tile(cgmlib_context* c, const void* rows, int width, int height, int depth, int samples);
// A Group 4 BITONAL TILE from 1-bit rows of (width + 7) / 8 bytes (1 the
// foreground).
int g4_compress_tile(cgmlib_context* c, const void* rows, int width, int height, int bits, int samples,
                     const int* background_rgb, const int* foreground_rgb);

// Application structures and WebCGM attributes (no permission check: written
// in whatever state the context is in). Strings follow the names option.
int begin_application_structure(cgmlib_context* c, const void* identifier, const void* type, int inheritance);
int begin_application_structure_body(cgmlib_context* c);
int end_application_structure(cgmlib_context* c);
int webcgm_layername(cgmlib_context* c, const void* name);
// A region of `count` points in the caller number type.
int webcgm_region(cgmlib_context* c, int region_type, int count, const void* points);
int webcgm_tip(cgmlib_context* c, const void* text);
int webcgm_name(cgmlib_context* c, const void* name);
int webcgm_link(cgmlib_context* c, const void* address, const void* title, const void* behaviour);
int webcgm_viewcontext(cgmlib_context* c, double x1, double y1, double x2, double y2);
// ESCAPE 45; 3 (nothing written) for the alpha last passed in this picture.
int webcgm_alpha_transparency(cgmlib_context* c, float alpha);

// PIP escapes and the seismic trace (4 under any profile but "PIP"; written).
int pip_colour_blending(cgmlib_context* c, int value);
int pip_trace_orientation(cgmlib_context* c, int x1, int y1, int x2, int y2);
int pip_trace_scale_factors(cgmlib_context* c, double x, double y);
int pip_trace_display_modes(cgmlib_context* c, int count, const int* modes);
int pip_maximum_number_samples(cgmlib_context* c, int samples);
int pip_resampling_method(cgmlib_context* c, int method);
int pip_wiggle_amplitude_limits(cgmlib_context* c, double low, double high);
int pip_positive_va_fill_boundaries(cgmlib_context* c, double low, double high);
int pip_negative_va_fill_boundaries(cgmlib_context* c, double low, double high);
int pip_va_fill_style(cgmlib_context* c, int style);
int pip_va_fill_constant_colors(cgmlib_context* c, int index1, int red1, int green1, int blue1, int index2,
                                int red2, int green2, int blue2);
int pip_va_fill_var_color_selection(cgmlib_context* c, int selection);
int pip_va_fill_var_linear(cgmlib_context* c, double slope, double offset, int first, int last);
int pip_background_fill_boundaries(cgmlib_context* c, double low, double high);
int pip_background_fill_interpolation(cgmlib_context* c, int interpolation);
int pip_background_fill_style(cgmlib_context* c, int style);
int pip_background_fill_null_color(cgmlib_context* c, int flag, int index, int red, int green, int blue,
                                   int alpha);
int pip_background_fill_null_color_rgb(cgmlib_context* c, int flag, int index, int red, int green, int blue);
int pip_background_fill_alignment(cgmlib_context* c, int alignment);
int pip_background_fill_var_color_selection(cgmlib_context* c, int selection);
int pip_background_fill_var_linear(cgmlib_context* c, double slope, double offset, int first, int last);
int pip_begin_trace_group(cgmlib_context* c, int group, int kind, int direction, int first, int last);
int pip_end_trace_group(cgmlib_context* c);
// GDP -3000 at (x, y): the group value, a real, the samples in `sample_form`
// (0 int16, 1 int32, 2 float, 3 double, 4 8-bit, 6 int32) and two colour
// index lists in forms 0 to 3 (int16, int32, float, double).
int pip_trace(cgmlib_context* c, double x, double y, int group, double value, int sample_count,
              const void* samples, int sample_form, int count1, const void* colours1, int form1, int count2,
              const void* colours2, int form2);

// Append mode: copies the binary metafile `source` (UTF-8, or "stdin") to
// `output` (UTF-8, or "stdout") up to the END PICTURE of picture `picture`
// (from 1), following its precisions and modes, and leaves the context in
// that picture's body for the caller's elements. The output is a temporary
// in the folder of `output` (unnamed where the file system allows it, so that
// an interrupted append leaves nothing; else hidden beside it), linked in and
// renamed over it by a successful close_metafile_for_append; a failed opening
// or gen_lib_free without a close removes it, so the output path and the
// source stay as they were ("stdout" is written directly).
// Out: the picture's VDC extent (the VDC type's default extent when neither
// the picture nor the defaults give one), the VDC type, the VDC precision
// (integer: one value; real: the two widths), the character-set string type
// and, when the source has a metric SCALING MODE, its factor. The caller may
// replace the version, the description, the font list (16-bit strings) and
// the picture's VDC extent (held to the range of the source's VDC type and
// precision, `vdc_value_range`). Statuses: 9 a path missing or source and output
// the same file, 10 no source, 2 the output cannot be made, 13 fewer pictures
// than asked, 14 the source is no binary metafile or is damaged.
int open_metafile_for_append(cgmlib_context* c, const char* source, const char* output, int picture,
                             double* extent, int* vdc_type, int* vdc_precision, int* charset_string_type,
                             int set_version, int version, int set_description, const char16_t* description,
                             int set_fonts, int font_count, const char16_t* const* fonts, int set_extent,
                             const double* new_extent, double* metric_scale);
int open_metafile_for_append_ex(cgmlib_context* c, const char* source, const char* output, int picture,
                                double* extent, int* vdc_type, int* vdc_precision, int* charset_string_type,
                                int set_version, int version, int set_description,
                                const char16_t* description, int set_fonts, int font_count,
                                const char16_t* const* fonts, int set_extent, const double* new_extent,
                                double* metric_scale, int number_type);
// Puts back the source's precisions and modes, ends the picture, copies the
// rest of the source and replaces the output; 0, or 2 when anything failed
// (the output path then stays as it was).
int close_metafile_for_append(cgmlib_context* c);

// Figures and protection regions.
int begin_figure(cgmlib_context* c);
int end_figure(cgmlib_context* c);
int begin_protection_region(cgmlib_context* c, int region);
int end_protection_region(cgmlib_context* c);

// In-place rewrites of an owned output.
int write_block_for_font_list(cgmlib_context* c, int size);
int rewrite_font_list(cgmlib_context* c, int count, const void* const* names);
int rewrite_vdc_extent(cgmlib_context* c, double x1, double y1, double x2, double y2);
int rewrite_scaling_mode(cgmlib_context* c, int mode, double factor);
