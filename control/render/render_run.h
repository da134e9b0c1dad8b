// The interpreter run for drawing: one metafile read by the interpreter onto
// the screen device "WIN" (or the raster device "RAS"), with the picture chosen by number or name, placed
// in the output as the caller's fit mode and alignments say, the picture count
// learned at the end, progress reported and an interactive run stopped by Esc.
//
// One run at a time per process: the caller holds the interpreter lock around
// the call. No Qt here: the control, the copies, the prints and the cgmrender
// tool share it.
#pragma once

#include <cstdint>

struct pictureInfo;
struct endInfo;
struct progressInfo;
struct apsInfo;

// Fit modes of the picture-body placement.
enum : std::int32_t {
    RENDER_FIT_WHOLE = 0,
    RENDER_FIT_WIDTH = 1,
    RENDER_FIT_HEIGHT = 2,
    RENDER_FIT_TRUE_SIZE = 3,
    RENDER_FIT_WINDOW = 4,
};

// The structure callback a caller hands to the run (AppStructureCallback in
// the control): the interpreter's structureNotify.
using render_structure_fn = int (*)(apsInfo* info, void* device);

// What a caller fills (zeroed first) before a run. Windows and extents are
// four doubles right, top, left, bottom.
struct RenderParams {
    std::int32_t fit_mode;         // RENDER_FIT_*; other values act as 0
    std::int32_t h_align;          // 0 left, 1 centre, 2 right (others: centre)
    std::int32_t v_align;          // 0 top, 1 centre, 2 bottom (others: centre)
    std::int32_t picture_number;   // from 1; 0 selects by name
    const char16_t* picture_name;  // with number 0: the name to match; null any. When null before the
                                   // run, it points afterwards to a malloc'ed copy of the drawn
                                   // picture's id (free it with std::free)
    double rotation;               // 0, 90, 180 or 270
    double window_right, window_top, window_left, window_bottom;  // VDC, or fractions of the extent
    std::int32_t relative;                                        // the window holds fractions
    void* host;                        // the host block (win_host) handed to the device in model word 0
    std::int32_t background;           // the open request's background flag (callers set 1)
    std::int32_t colour_conversion;    // 0 to 3 for the picture; 4 the colour map file "colormap.crm"
    std::int32_t media_colour;         // 0 as the metafile says, 1 black, 2 white, others custom_media_colour
    std::int32_t colour0;              // 0 unchanged, 1 black, others white
    std::int32_t colour1;              // the same for colour 1
    std::int32_t custom_media_colour;  // packed red << 24 | green << 16 | blue << 8
    std::int32_t colour_mode;          // 0 colour, 1 grey, 2 black and white
    double zoom;                       // the true-size scale (callers set 1.0)
    std::int32_t no_draw;              // accept the picture (structures reported) but draw nothing
    std::int32_t drawing_mode;         // the open request's drawing mode; 0: 3
    std::int32_t picture_option;       // copied into the picture record's device option word
    std::int32_t pip_step;             // the PIP colour-density step
    const char* line_pattern_path;     // UTF-8 file or folder, or null
    void (*progress)(int percent);     // null: none
    std::int32_t picture_drawn;        // set by the end of a drawn picture
    std::int64_t file_size;            // bytes of the input, set by the run
    std::int64_t last_position;        // byte position at the last progress call
    std::int32_t element_counter;      // progress calls since the last report
    double* extent_out;                // the extent widened to the output's proportions, or null
    double* window_out;                // the window drawn, or null
    long* picture_count_out;           // the number of pictures at END METAFILE, or null
    std::int32_t picture_option2;      // copied into the picture record's mitre limit word

    // Additions of this system.
    // Asked at the start of the run (a press noted before it is discarded) and
    // at each progress report of an interactive run: non-zero when Esc was
    // delivered to the caller's own window since the last question. Null: no
    // Esc test.
    int (*escape_probe)(void* context);
    void* escape_context;
    // The least time between two questions at progress reports, in
    // milliseconds, for a probe that is dear to ask (one that delivers the
    // window system's pending events): a report that comes sooner asks
    // nothing, unless it called `progress` (a host that shows progress sees
    // its input at each report). 0: at every report.
    std::int32_t escape_interval_ms;
    std::int64_t last_escape_ns;  // steady-clock time of the last question, set by the run
    // The folder of "colormap.crm" (UTF-8); null: the last folder of the font
    // path list (the control's module folder).
    const char* colour_map_folder;
    // Called for a chosen picture before it is placed: the caller may make
    // the page (host block target, model record words 1 to 4: resolutions and
    // output size) for it. Non-zero skips the picture. Null: none.
    int (*begin_page)(pictureInfo* info, RenderParams* params);
    // Called at the end of each drawn picture. Null: none.
    void (*end_page)(RenderParams* params);
    // Called when a picture begin_page was called for is then not drawn (its
    // window or the output has no size), with the reason. Null: none.
    void (*skipped_page)(RenderParams* params, long picture, const char* why);
    // Replaces the message log as the run's message callback. Null: the log.
    int (*message)(int level, const char* text);
    void* user;  // the caller's own word
    // The device: null (or "WIN") the screen device; "RAS" the raster device,
    // whose model words 0, 5, 6 and 45 (format, colour type, raster model,
    // output profile) the caller's begin_page fills beside words 1 to 4.
    const char* device_name;
    // "RAS": each finished band (its argument a swr_output_ctx*); null: none.
    int (*raster_output)(void* context);
    // "RAS": the open request's halftone word (dual mode on bit planes).
    std::int32_t halftone;
    // Non-zero: the run ends after the first picture it draws.
    std::int32_t end_after_picture;
};

// Results of a run.
enum : int {
    RENDER_OK = 0,
    RENDER_NOT_OPENED = 1,  // the file or the interpreter did not open, or a zero output
    RENDER_ERROR = 2,       // the interpreter reported an error
    RENDER_ENDED_EARLY = -1,
    RENDER_CLOSE_FAILED = 3,
};

constexpr long kRenderChunk = 16384;

// The run. `size` is {width, height} of the output in pixels, `dpi`
// {horizontal, vertical} pixels per inch. The work folder gets the run's log
// file "Tavrin Viewer.log" (started afresh by the run's first message); null
// or empty leaves the log's file name as it is. The font path is a
// ';'-separated list of folders to which the run adds "winfontreg". All texts
// UTF-8, of any length.
int render_run(const char* file, const char* work_folder, const char* font_path, const int size[2],
               const int dpi[2], render_structure_fn structure_notify, RenderParams* params);
// The run with the device's start given: `start_device` is called before the
// interpreter opens when the parameters name no raster device ("RAS" starts
// the raster device itself); null when the device is already there. This is
// the run a program uses that links the raster device alone (no screen
// device, no drawing-context backend): the library qelvon_render_raster.
int render_run_device(const char* file, const char* work_folder, const char* font_path, const int size[2],
                      const int dpi[2], render_structure_fn structure_notify, RenderParams* params,
                      void (*start_device)());
// The same with UTF-16 texts.
int render_run_w(const char16_t* file, const char16_t* work_folder, const char16_t* font_path,
                 const int size[2], const int dpi[2], render_structure_fn structure_notify,
                 RenderParams* params);

// The run's callbacks, open for tests and for callers that drive the front
// door themselves.
int render_begin_picture_body(pictureInfo* info);
int render_end_picture(endInfo* info);
int render_end_metafile(endInfo* info);
int render_progress(progressInfo* info);
// Reads the next chunk of the run's input (at most kRenderChunk bytes): none
// at the end or once the run is aborted.
void render_read_chunk(const unsigned char** chunk, long* length);
// Discards an Esc noted before the run and clears the abort flag.
void render_clear_abort(RenderParams* params);
// Sets the abort flag when an interactive run's escape probe answers yes.
void render_check_escape(RenderParams* params);
// Whether a progress report at `now_ns` (steady clock) asks the escape probe:
// always when the report called `progress` or no interval is set, else when
// the interval has passed since the last question (noted as asked).
bool render_escape_due(RenderParams* params, bool reported, std::int64_t now_ns);
bool render_aborted();
// Whether a run that draws a picture by number reads it alone through the
// picture places of its file (the descriptor, then the picture from where
// it begins, the run ended after it); on unless turned off (a comparison
// with a run that reads the whole file). Returns the setting before.
bool render_use_picture_places(bool on);

// The run's log file, in the work folder.
constexpr const char* kRenderLogName = "Tavrin Viewer.log";
