// The records that cross the interpreter's front door: the open request, the
// device model record, the callbacks, the input source, the per-instance
// control record and its global words, and the records handed to the
// callbacks. The word numbers of the original layouts are kept in comments.
#pragma once

#include <cstdint>

#include "interpreter/reader/dara_decode.h"  // dara_remap_entry
#include "interpreter/reader/dara_source.h"  // dataSource, dara_source_state

struct dara_device_desc;
struct dara_wdt;
struct cgmState;
struct dara_attr_state;
struct dara_error_state;

// Size unit codes of the open request and of pictureInfo.
constexpr int DARA_UNIT_INCHES = 0;
constexpr int DARA_UNIT_MM = 1;
constexpr int DARA_UNIT_DOTS = 2;
constexpr int DARA_UNIT_FRACTION = 3;

// The device model record. The interpreter reads words 0 to 4 and hands the
// whole record to the device at open. Words 1 to 4 carry two names each: the
// interpreter's (its device is horizontal_extent / res_horizontal inches wide
// and vertical_extent / res_vertical inches high) and the raster printer's,
// whose paper runs along the interpreter's horizontal axis: the resolution
// and the printable size across the paper are the vertical ones, those along
// the paper feed the horizontal ones.
struct modelInfo {
    union {
        long format;     // word 0: raster output format id 0 to 28 (-1)
        void* win_host;  // word 0 on the screen device: its host description block
    };
    union {                 // word 1 (-1)
        long res_across;    // dots per inch across the paper (the renderer's x resolution)
        long res_vertical;  // dots per inch, the interpreter's vertical axis
    };
    union {                   // word 2 (-1)
        long res_along;       // dots per inch along the paper feed
        long res_horizontal;  // dots per inch, the interpreter's horizontal axis
    };
    union {                    // word 3 (-1)
        long max_width;        // printable width across the paper, pixels
        long vertical_extent;  // page extent in dots, the interpreter's vertical axis
    };
    union {                      // word 4 (-1)
        long max_length;         // printable length along the paper feed, pixels (0: no limit)
        long horizontal_extent;  // page extent in dots, the interpreter's horizontal axis
    };
    long colour_type;            // word 5 (-1)
    long raster_model;           // word 6 (-1)
    long compression;            // word 7 (-1)
    long page_code;              // word 8 (-1)
    long quality;                // word 9: quality or model number (-2)
    long quality2;               // word 10: its companion (-2)
    long setting11;              // word 11 (-1)
    long setting12;              // word 12 (-1)
    unsigned char options[128];  // words 13-44: raster option block (0xFF)
    // word 45: the output ICC profile of a raster page, a UTF-8 path (null or
    // empty: colours are used unchanged). Read by the raster renderer's page open.
    const char* output_profile;
};

struct pictureInfo;
struct endInfo;
struct progressInfo;
struct apsInfo;

// Result bits of the callbacks.
constexpr int DARA_CB_DRAW = 1;         // bit 0: draw the picture; endMetafile: return at once
constexpr int DARA_CB_END_RUN = 4;      // bit 2
constexpr int DARA_CB_FINISH_PAGE = 8;  // bit 3
constexpr int DARA_CB_KEEP_PAGE = 16;   // bit 4

// Nine caller functions; an absent one is null.
struct callBacks {
    int (*beginPictureBody)(pictureInfo* info);
    int (*endPicture)(endInfo* info);
    int (*endMetafile)(endInfo* info);
    int (*rasterOutput)(void* output_context);  // called by the raster renderer per band
    int (*progress)(progressInfo* info);
    int (*message)(int level, const char* text);  // installed as the message log hook
    int (*abortTest)(int zero);
    int (*structureNotify)(apsInfo* info, void* device);
    // Set per picture and application structure; devices call it for every
    // drawn shape: kind 1 rectangle, 2 circle or ellipse, 3 closed polygon or
    // text box, 4 Bezier curve, 5 polyline; points are {x, y} pairs.
    int (*geometryHook)(int kind, const int* points, int count);
};

// The open request, filled by the caller after dara_init_params.
struct DARaParams {
    void* user_data;
    modelInfo model;
    callBacks callbacks;
    const char* device_name;  // selects the device by exact name
    const char* font_path;    // ';'-separated folders ("winfontreg": the system fonts)
    const char* working_dir;
    int stamp_flag;
    const char16_t* stamp_text;  // lines separated by line feeds
    int stamp_band_flag;
    int stamp_direction_flag;
    int border_flag;
    double requested_width;
    double requested_height;
    int requested_unit;   // size unit code
    int drawing_mode;     // 3
    int background_flag;  // 1: draw the picture background at device open
    int colour_mode;      // 0 colour, 1 grey, 2 black and white
    int halftone;
    int reserved;
    const char* colour_remap_file;
    const char* line_pattern_file;
    int cell_reduction_threshold;
    unsigned char background_bytes[4];
    long option_word;
    int trace_density_step;
    float mitre_limit_override;
    // 0 or 1: the progress callback is called before every element. N > 1:
    // the primitives and colours of a drawn picture may be taken in batches
    // of up to N between calls (the usual path; progressInfo.elements says
    // how many elements a call stands for), and an element longer than
    // DARA_PROGRESS_BATCH_BYTES ends its batch at once.
    int progress_stride;
};

// An element longer than this ends a batch of progress (see progress_stride).
constexpr long DARA_PROGRESS_BATCH_BYTES = 500;

// The instance's global words.
struct cgmGlobal {
    long one;                            // word 0: 1
    long minus_one;                      // word 1: -1
    long metafile_open;                  // word 2
    long output_open;                    // word 3: output layer open
    long device_open;                    // word 4: a page is open on the device
    const dara_device_desc* descriptor;  // word 5
    const dara_wdt* wdt;                 // word 6
    cgmState* state;                     // word 7
    dara_attr_state* attrs;              // word 8: attribute state list
    dara_error_state* errors;            // word 9: error state list
    long words10_49[40];                 // words 10-49
    long picture_state;                  // word 50: see DARA_PS_
    long words51_57[7];                  // words 51-57
};

// Picture states (cgmGlobal word 50).
constexpr long DARA_PS_NONE = 0;
constexpr long DARA_PS_BETWEEN = 1;   // after END PICTURE
constexpr long DARA_PS_METAFILE = 2;  // after BEGIN METAFILE
constexpr long DARA_PS_PICTURE = 5;   // inside a picture, before its body
constexpr long DARA_PS_BODY = 6;      // inside a picture body

// The per-instance control record, owned by the front door.
struct DARaCtrl {
    void* user_data;
    modelInfo* model;      // owned copy
    callBacks* callbacks;  // owned copy
    char* device_name;     // owned copies
    char* font_path;
    char* working_dir;
    int stamp_flag;
    char16_t* stamp_text;  // owned copy
    int stamp_band_flag;
    int stamp_direction_flag;
    double stamp_band;  // inches: the band of the page being opened (0: 0.6)
    int border_flag;
    dara_source_state source;  // the data source and the reader's position in it
    cgmGlobal* global;         // owned
    double open_width;         // requested size as opened
    double open_height;
    int open_unit;
    double page_width;  // requested size of the current page
    double page_height;
    int page_unit;
    long run_count;
    int page_kept_open;
    int pending_stop;  // status of the last device open or page finish
    int drawing_mode;
    int background_flag;
    int colour_mode;
    int halftone;
    int remap_count;  // colour remap table, freed at close
    dara_remap_entry* remap_table;
    char* line_pattern_file;  // owned copy
    int cell_reduction_threshold;
    unsigned char background_bytes[4];
    long option_word;
    int trace_density_step;
    float mitre_limit_override;
    int progress_stride;  // from DARaParams
};

// A box of pictureInfo: x1, x2, y1, y2.
struct dara_box {
    double x1, x2, y1, y2;
};

// Handed to beginPictureBody; fields marked "in/out" are read back.
struct pictureInfo {
    void* source_handle;
    long run_count;
    char16_t* picture_id;
    long picture_number;
    void* user_data;
    modelInfo* model;
    int scaling_mode;                 // 0 abstract, 1 metric
    double metric_scale;              // millimetres per VDC unit
    dara_box clip_box;                // in/out
    dara_box window_box;              // in/out
    dara_box viewport_box;            // in/out
    int viewport_unit;                // in/out
    double rotation;                  // in/out: 0, 90, 180, 270
    double level_percentage;          // in/out
    double green_level_percentage;    // in/out
    double blue_level_percentage;     // in/out
    double darkness_limit;            // in/out
    int darkness_includes_black;      // in/out
    double brightness;                // in/out
    int restricted_text_type;         // in/out
    int trace_level;                  // in/out
    double min_line_width;            // in/out
    double max_line_width;            // in/out
    double line_width_scale;          // in/out
    double scaled_size_reference;     // in/out
    double marker_size_scale;         // in/out
    int background_override;          // in/out
    std::uint32_t background_colour;  // in/out
    int foreground_override;          // in/out
    std::uint32_t foreground_colour;  // in/out
    int stamp_flag;                   // in/out
    char16_t* stamp_text;             // in/out
    double char_height_cap;           // in/out
    int page_kept_open;
    double requested_width;            // in/out
    double requested_height;           // in/out
    int requested_unit;                // in/out
    int inversion_mode;                // in/out
    int picture_background_override;   // in/out
    std::uint32_t picture_background;  // in/out
    int base_object_id;                // in/out
    const char16_t* metafile_description;
    int lighten_thin_lines;      // in/out
    long option_word;            // in/out
    float mitre_limit_override;  // in/out
};

struct endInfo {
    void* source_handle;
    long run_count;
    long picture_number;  // at END PICTURE; pictures ended at END METAFILE
    void* user_data;
};

struct progressInfo {
    void* user_data;
    long bytes_read;
    long elements;  // elements read since the call before, this one's included (1 unless batched)
};

// Structure notification: code -1 BEGIN PICTURE or BEGIN APPLICATION
// STRUCTURE, -2 their body, -3 their end; 1 to 8 application structure
// attributes: 1 region, 2 viewcontext, 3 linkuri, 4 layername, 5 layerdesc,
// 6 screentip, 7 name, 8 content.
struct apsInfo {
    long code;                                                         // word 0
    union {                                                            // word 1
        const char16_t* id_text;                                       // -1: picture id (may be null)
        int (*geometry_hook)(int kind, const int* points, int count);  // -2 out
    } word1;
    union {                         // word 2
        const char16_t* type_text;  // -1: "picture"
        long object_id;             // -2 in: base object id; out: current object id
    } word2;
    union {               // words 3-6
        long inherit;     // -1: inheritance flag (0)
        float window[4];  // -2 out: the callee's window box x1, y1, x2, y2
    } word3;
    long window_flag;  // word 7, -2 out
    // Application structure attributes (codes 1 to 8). The texts and point
    // arrays are valid during the call only: the callee copies what it keeps.
    long region_type;          // 1 region: its type
    long point_count;          // 1: points in both arrays
    const float* vdc_points;   // 1: VDC x, y pairs as read
    const int* device_points;  // 1: device x, y pairs
    float view[4];             // 2 viewcontext: x1, y1, x2, y2
    const char16_t* text[3];   // 3 linkuri: target, title, behaviour; 4 to 8: text[0]
};

// Process-wide state of the front door: the current instance and, while a
// drawn picture is open, its pictureInfo.
extern DARaCtrl* dara_current_ctrl;
extern pictureInfo* dara_current_picture;

// ---- the front door ----
// Fills the open request with its defaults (null pointers, model record
// words -1 / -2 / 0xFF, drawing mode 3, background flag 1, zero elsewhere).
void dara_init_params(DARaParams* params);
// Opens an instance (one at a time per process) and its output layer on the
// named device; null on failure (logged).
DARaCtrl* dara_init(const DARaParams* params);
// Runs one metafile through the instance; see DARA_RUN_STOPPED for a run that
// cannot start. Returns 0 when the input ended normally or a callback ended the
// run, else the status that ended it.
int dara_interpret(DARaCtrl* ctrl, const dataSource* source);
// Closes and frees the instance: 0 or 25 (no metafile open), or the pending stop
// code; -1 when the output layer could not be closed (the instance is freed
// all the same).
int dara_fini(DARaCtrl* ctrl);

// A run refused because the last device open or page finish failed.
constexpr int DARA_RUN_STOPPED = -2;

// Abort hook that never aborts.
int dara_no_abort(int zero);
// The process-wide abort hook as dara_init installed it (dara_no_abort when
// none): a drawing run passes it on as its own abortTest.
int (*dara_abort_hook())(int);
// No current instance, no abort hook, no current picture.
void dara_reset_hooks();

// ---- synthetic elements ----
// Encodes one element and hands it to the element manager: METAFILE VERSION
// (1/1: values[0]), COLOUR TABLE (5/34: start index values[0], colour
// values[1..3]) and RESTRICTED TEXT TYPE (5/42: values[0]); any other class and
// id gets an empty parameter list. Returns the manager's status.
int dara_send_element(DARaCtrl* ctrl, int cls, int id, const int* values);
// Synthetic BEGIN METAFILE "foo" / END METAFILE through the manager.
int dara_open_output(DARaCtrl* ctrl);
int dara_close_output(DARaCtrl* ctrl);
// The ESCAPE -109 carrying a 16-bit value in its data record, least
// significant byte first (the order the escape handlers read 16-bit data).
int dara_encode_escape(struct dara_ebuf* buf, int value);
int dara_send_escape(DARaCtrl* ctrl, long unused, int value);
// Switch the encoding descriptor to IEEE single / double precision reals and
// real VDC (saving it), and put the saved one back.
void dara_ds_float32();
void dara_ds_float64();
void dara_ds_restore();

// ---- picture set-up ----
// Boxes in the run's own order x1, y1, x2, y2 (a pictureInfo box is x1, x2, y1, y2).
void dara_default_vdc_extent(double extent[4], const double clip[4]);
// The default picture size in tenths of a millimetre as a box (x1, y1, x2, y2)
// from (0, 0): metric scaling gives the extent's own size; abstract scaling the
// largest box of the extent's aspect within the device (width_in x height_in).
void dara_picture_size(double out[4], const double extent[4], int scaling_mode, double metric_scale,
                       double width_in, double height_in, double rotation, int vdc_type);
int dara_set_window(DARaCtrl* ctrl, const dara_box* window);
int dara_set_viewport(DARaCtrl* ctrl, const dara_box* viewport, int unit);
// The clip sent to the manager: extent (or 0..32767) within the window, within
// the clip rectangle while the indicator is on; its bounding box.
int dara_set_clip(DARaCtrl* ctrl, const dara_box* window, const double clip[4], const double extent[4],
                  int indicator);
// The box dara_set_clip sends (x1, y1, x2, y2; all 0 when nothing is left);
// 0, or 301 / -1 when the clipper fails.
int dara_clip_box(const dara_box* window, const double clip[4], const double extent[4], int indicator,
                  double out[4]);
// The colour level tables for a gamma in percent (0 or below: identity).
void dara_level_table(int table[256], double percentage);

// ---- page decorations ----
// The page frame of the current page, device dots: (x0, 0), (xr, 0), (xr, yt),
// (x0, yt), (x0, 0).
struct dara_point;
const dara_point* dara_page_frame();
int dara_draw_border();
int dara_draw_stamp(const char16_t* text, const pictureInfo* info, DARaCtrl* ctrl);
// The width of the stamp band in inches for a stamp text: 0.6 inch, which
// holds four lines, and 0.1 inch more for each further line (at most 22
// lines are drawn).
double dara_stamp_band_inches(const char16_t* text);

// ---- defaults replacement ----
constexpr long DARA_DEFAULTS_CAPACITY = 2048;
struct dara_defaults_store {
    unsigned char bytes[DARA_DEFAULTS_CAPACITY];
    long held;
    int clear_text;
};
// Appends one METAFILE DEFAULTS REPLACEMENT body; 0, or -1 when it does not fit.
int dara_store_defaults(dara_defaults_store* store, const dara_item* item, long length);
int dara_replay_defaults(DARaCtrl* ctrl, long held, const unsigned char* store, int clear_text,
                         double extent[4], double clip[4], int* scaling_mode, double* metric_scale);
int dara_defaults_element(DARaCtrl* ctrl, int cls, int id, long length, dara_item* item);
// Reads one clear-text element of a stored body from `position`; returns the
// position behind it, or 0 at the end of the text (or without memory: *status 301).
long dara_ct_defaults_item(const unsigned char* text, long held, long position, int* cls, int* id,
                           long* length, dara_item** item, int* status);

// ---- element error counters ----
// One 16-bit counter per class 0-15 and element id 0-127, and one shared
// counter for anything outside.
void dara_clear_counts();
// Adds one to the element's counter and gives the new count.
int dara_count_error(int cls, int id);
