// The raster device output layer: turns the bands that the software renderer
// hands over into the bytes of one output (a printer or plotter data stream,
// or image files). One driver per output, chosen by the rdo format id of
// modelInfo (word 0) from the driver table (rdo_drivers.h), reached through a
// table of seven slots. Every call answers an int status (RDO_ codes below).
#pragma once

#include <cstdint>

#include "base/output_file.h"

struct swr_output_ctx;
struct rdo_data;
struct modelInfo;

// ---- Status codes ---------------------------------------------------------------

constexpr int RDO_OK = 0;
constexpr int RDO_NO_MEMORY = -1;          // from drivers
constexpr int RDO_PARAMS_REJECTED = -2;    // the driver's verify_params refused the model
constexpr int RDO_NO_DATA = -3;            // no rdo_data
constexpr int RDO_NO_DRIVER = -4;          // no driver for the format (or no table)
constexpr int RDO_OPEN_FAILED = -5;        // output file not opened
constexpr int RDO_BEGIN_FAILED = -6;       // the driver's begin raster failed
constexpr int RDO_WRITE_FAILED = -7;       // short write (from drivers)
constexpr int RDO_END_FAILED = -9;         // the driver's end raster failed
constexpr int RDO_FREE_FAILED = -10;       // the driver's release failed
constexpr int RDO_VTEC_RECORD = -11;       // a Versatec record cannot be written
constexpr int RDO_NO_WRITER = -13;         // an image type without a writer
constexpr int RDO_BAD_COLOUR_SPACE = -14;  // colour space not valid for the image format
constexpr int RDO_DEFLATE_FAILED = -15;    // the deflate stream failed
constexpr int RDO_TOO_LARGE = -16;         // an image larger than its format allows
constexpr int RDO_PAGE_NOT_DRAWN = -20;    // the renderer could not draw the page whole (not memory)
constexpr int RDO_READ_FAILED = -21;       // the input image's pixels could not be read (a TIFF print)

// The text of a status code ("write failed"); "unknown status" for others.
// A failure to open, write or end the output that the system gave a reason
// for is told in the system's words ("no space left on device").
const char* rdo_status_text(int status);
// The system's reason (an errno value) for the last output on this thread
// that could not be opened, written or closed; 0 when it had none. Cleared
// when an output begins.
int rdo_system_error();
// Notes `error` (an errno value, non-zero) as the output's failure reason.
void rdo_note_system_error(int error);
// Whether `status` is an output failure the system gave its reason for:
// its text (rdo_status_text) is then the system's and says all there is.
bool rdo_status_is_the_systems(int status);

// ---- The driver slots -------------------------------------------------------------

using rdo_slot = int (*)(swr_output_ctx* ctx, rdo_data* o);

// Seven slots, filled by a driver in this order; an empty slot holds rdo_noop.
struct rdo_jumptable {
    rdo_slot begin_raster;
    rdo_slot begin_page;
    rdo_slot write;
    rdo_slot end_page;
    rdo_slot end_raster;
    rdo_slot free_memory;
    rdo_slot verify_params;
};

// ---- The state of one output ------------------------------------------------------

// Held inside the print run's job record and value-initialised (rdo_data o{})
// before the first call. Texts are tracked blocks (base/dara_mem.h) owned by
// the record and freed by rdo_free_memory.
struct rdo_data {
    int output_file;               // handle of the buffered file layer (base/mfile.h)
    int pages_expected;            // set by the print run
    int pages_done;                // counted by rdo_end_page
    char* output_path;             // UTF-8
    char* temp_folder;             // UTF-8 or null: the work folder of temporary files
    rdo_jumptable* table;          // built by rdo_init_jumptable
    void* driver_data;             // the driver's own state, from its begin raster (or verify)
    char16_t* job_name;            // "TVR Raster" when none is given
    char16_t* user_name;           // "Tavrin" when none is given
    void* planes[4];               // the current band's planes, set by the drivers' write slots
    unsigned char raster_open;     // 1 between begin raster and end raster
    unsigned char page_open;       // 1 between begin page and end page
    unsigned char band_replay;     // set by the print run while it replays a page's bands (2: the first look)
    // Set by a driver that looks at every band of a page before it writes any
    // (a palette made from the whole page): the print run then replays a
    // banded page twice, first with band_replay 2 (rdo_scan_bands).
    unsigned char scan_first;
    unsigned char separate_pages;  // image-file drivers write one numbered file per page
    int rows_on_sheet;             // rows on the current sheet (drivers with their own page breaks)
    // The printer's advanced-option texts that the option block carries for
    // some printers: the job name (option word 1, at most 24 characters) and
    // the PIN (option word 3, 4 characters). Null when not given.
    char16_t* option_job_name;
    char16_t* option_pin;
    // The secure-print PIN that a printer's job header carries when the PIN
    // above is missing or not valid (the per-printer setting, filled by the
    // caller); the drivers hold no PIN of their own. Null when not given.
    char16_t* option_default_pin;
    // The file the current page goes to (UTF-8, a tracked block), noted
    // before it is opened, so that the output of a page that fails can be
    // removed when the run made it (page_note).
    char* page_file;
    output_note page_note;
};

// ---- The layer --------------------------------------------------------------------

// Starts the output: builds the driver table, verifies the model, fills the
// default names, opens the output path (not for formats 5 and 23, whose
// drivers open their own files) and calls the driver's begin raster.
// 0, -3, -4, -2 (or the driver's own negative refusal code from verify, such
// as -13, -14 or -16), -5 or -6.
int rdo_begin_raster(swr_output_ctx* ctx, rdo_data* o);
// Starts a page: the driver's status; page open on success.
int rdo_begin_page(swr_output_ctx* ctx, rdo_data* o);
// Writes the current band (ctx->desc): the driver's status.
int rdo_write(swr_output_ctx* ctx, rdo_data* o);
// For a driver that asks for it (scan_first), the print run's first look at a
// banded page, from inside the renderer's first call: every band replayed and
// handed to the driver's write slot with band_replay 2, then the page brought
// back to its first band (swr_restart_replay) for the replay that writes it.
// 0 (also when no first look is wanted), or the failing replay's answer.
int rdo_scan_bands(swr_output_ctx* ctx, rdo_data* o);
// Finishes a page: the driver's status; pages done counts up in any case.
int rdo_end_page(swr_output_ctx* ctx, rdo_data* o);
// Finishes the output: -9 when the driver's end raster fails; the output file
// is closed in either case (not for formats 5 and 23).
int rdo_end_raster(swr_output_ctx* ctx, rdo_data* o);
// Releases the driver and the layer's texts and table: 0, or -10 when the
// driver's release failed (the layer's own blocks are freed all the same).
// A null record answers 0.
int rdo_free_memory(swr_output_ctx* ctx, rdo_data* o);
// Builds the driver table for modelInfo's format id: 0 or -4. Format 14 sets
// the model number to 650, format 15 to 6000.
int rdo_init_jumptable(swr_output_ctx* ctx, rdo_data* o);

// A driver whose stream announces one resolution (its row in the driver
// table says so) prints at one: when the model's resolutions across and along
// differ, both become the larger and the printable width and length (pixels)
// are scaled to keep their inches. Answers 1 when the model was changed (with
// a message), else 0.
int rdo_fit_resolution(modelInfo* m);

// Opens the output path for reading and writing, created when missing and
// truncated, mode 0666 less the umask: the handle or a negative value.
int rdo_open_output(const char* path);
// Closes an output opened so: 0, or -1 when what was pending could not be
// written (the system's reason noted).
int rdo_close_output(int handle);

// Notes the file the current page goes to (see rdo_data::page_file) and
// whether its name was taken, before it is opened; null forgets it. Called by
// the layer and by drivers that open their own files, which call
// rdo_page_file_opened once it is open.
void rdo_note_page_file(rdo_data* o, const char* path);
void rdo_page_file_opened(rdo_data* o);
// Removes the current page's file when this run made it (a regular file the
// name did not give before): a device, a pipe, a link or a file that was
// there stays. True when it was removed.
bool rdo_remove_page_file(rdo_data* o);

// The empty slot: answers 0.
int rdo_noop(swr_output_ctx* ctx, rdo_data* o);
// The shared release slot: frees o->driver_data (a tracked block); answers 0.
int rdo_free_driver_data(swr_output_ctx* ctx, rdo_data* o);
// Writes all bytes to the output file: 0, or -7 for a short write.
int rdo_put(rdo_data* o, const void* data, std::int64_t length);

// The path of page `page` (1-based) of a job that writes one file per page:
// "_<page>" inserted before the last '.' of the file-name part, or appended
// when the file name has none ("a.b/plot.pnm" -> "a.b/plot_2.pnm").
#include <string>
std::string rdo_page_path(const char* path, long page);
