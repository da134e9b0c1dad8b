// Print parameter files: optional text files of keyword and value lines, in
// sections for the whole metafile ("[cgm]" or "[pictures]") and for single
// pictures ("[picture 2]", "[picture 2:title]"), read into print parameter
// records. Texts are blocks of the C runtime heap; every record owns its own.
#pragma once

#include <cstdint>
#include <string>

// Packed colours are 0xRRGGBB00. "8-bit" texts are UTF-8, wide texts UTF-16.
struct PrintParamRecord {
    char* font_list_file;
    char* work_list_file;
    int32_t label_on;
    char16_t* label_text;
    int32_t label_position;
    int32_t label_direction;
    int32_t cut_lines;
    char16_t* plotter;
    char16_t* job_name;
    char* output;
    char16_t* user_name;
    int32_t background_color_given;
    uint32_t background_color;
    int32_t foreground_color_given;
    uint32_t foreground_color;
    char* picture_name;
    int32_t picture_number;
    int32_t draw_mode;  // PARAM_DRAW_OPAQUE or PARAM_DRAW_TRANSPARENT
    int32_t trace_option;
    int32_t text_type;
    int32_t paneling;
    int32_t separate_pages;
    int32_t reserved_one;  // set by no keyword; 1
    int32_t abstract_max_width;
    int32_t abstract_max_height;
    int32_t abstract_max_unit;  // PARAM_UNIT_INCHES, _MILLIMETRES or _DOTS
    float line_width_min;
    float line_width_max;
    float line_width_multiplier;
    float marker_size_multiplier;
    float color_value1;
    float color_value2;
    float color_value3;
    float color_value4;
    int32_t ink_limit;
    float color_intensity;
    float rotation;  // degrees
    double window_x1;
    double window_x2;
    double window_y1;
    double window_y2;
    int32_t window_unit;  // PARAM_WINDOW_VDC or PARAM_WINDOW_FRACTION
    double viewport_x1;
    double viewport_x2;
    double viewport_y1;
    double viewport_y2;
    int32_t viewport_unit;  // a PARAM_UNIT_ value, or PARAM_UNIT_PAGE_FRACTION
    int32_t hold_or_flush;  // PARAM_FLUSH or PARAM_HOLD
    float text_size_max;
    double display_width;
    double display_height;
    int32_t display_unit;
    int32_t mono_enhancement;
    int32_t color_conversion;
    int32_t media_color_given;
    uint32_t media_color;
    int32_t diffuse;
    int32_t reserved_zero;  // set by no keyword; 0
    char* color_map_file;
    int32_t pcl_page_code;
    char* line_pattern_file;
    uint8_t alpha;
    float nominal_line_width;
    int32_t change_rgb;
    int32_t font_mapping_option;
    float mitre_limit;
};

// What param_file_read fills. The caller initialises `base` with
// param_file_init_record, sets `pictures` to null and `count` to 0, and
// afterwards releases with param_file_release_pictures and
// param_file_release_record(&set.base).
struct PrintParamSet {
    PrintParamRecord** pictures;  // C runtime heap array of `count` records
    PrintParamRecord base;        // "[cgm]" / "[pictures]", or the whole file without sections
    int32_t count;
};

enum {
    PARAM_UNIT_INCHES = 0,
    PARAM_UNIT_MILLIMETRES = 1,
    PARAM_UNIT_DOTS = 2,
    PARAM_UNIT_PAGE_FRACTION = 3,
    PARAM_WINDOW_VDC = 0,
    PARAM_WINDOW_FRACTION = 1,
    PARAM_DRAW_OPAQUE = 3,
    PARAM_DRAW_TRANSPARENT = 7,
    PARAM_FLUSH = 8,
    PARAM_HOLD = 16,
};

// Results of param_file_read.
enum {
    PARAM_OK = 0,
    PARAM_ERR_READ = 1,    // unreadable file, repeated "[cgm]"/"[pictures]", or no memory
    PARAM_ERR_HEADER = 2,  // a section header of no known form
};

// A line of a parameter file is read in pieces of at most this many bytes of
// the file, its line end included (and, in the first piece, the byte-order
// mark); each piece is taken and counted as a line of its own.
constexpr std::size_t kParamPieceBytes = 1022;

// Writes the defaults into every field (texts become null; nothing is freed).
void param_file_init_record(PrintParamRecord* record);

// Reads the file at `path` (UTF-8; null or no file there: PARAM_OK and nothing
// read) into `set`: base values into set->base, and one record per picture
// header appended to set->pictures, each starting as a copy of the base record
// as it stands at its header. A file without sections gets one picture record.
// A last line without a line end is read like any other. Reading stops at the
// first error; records made so far stay in the set.
int param_file_read(const char* path, PrintParamSet* set);

// Applies one key line ("keyword = value" or "keyword(value)") to `record`.
// The line is changed in place: blanks outside double quotes are removed and
// the keyword is lower-cased. The "label" keyword counts only when
// `label_allowed` is set. Answers 0, or 1 for a line that is refused; a
// refused line changes nothing in the record.
int param_file_parse_line(char* line, PrintParamRecord* record, int label_allowed);

// Frees the record's texts and sets them to null.
void param_file_release_record(PrintParamRecord* record);
// Frees the picture records with their texts and the array; count becomes 0.
void param_file_release_pictures(PrintParamSet* set);

// The parameter file of a metafile: the metafile path with "p" appended
// ("plan.cgm" -> "plan.cgmp") when that file is readable, else the path up to
// the last '.' of the file name followed by "cgp" ("plan.cgp") when readable.
// Answers 0 with the path, or 1 when the metafile has no parameter file.
int param_file_cgm_path(const char* metafile, std::string* path);
