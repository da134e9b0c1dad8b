// The Vexline converter: turns one enhanced metafile (EMF) into one binary CGM
// file. It walks the EMF's records with platform/emf's checked reader, one
// vexline_record_proc call per record, and writes the CGM through the CGM
// writer (cgmwriter/cgmlib.h). Its state is process-wide; a lock around
// vexline_convert makes a second caller wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emf/emf_reader.h"

// Option bits.
enum {
    VEXLINE_OPT_FONT_OUTLINES = 1,    // an unmapped font draws its text as outlines
    VEXLINE_OPT_PNG_TILES = 2,        // large colour bitmaps as PNG tile arrays
    VEXLINE_OPT_UTF16_NAMES = 4,      // names and attribute strings in UTF-16
    VEXLINE_OPT_UTF16_TEXT = 8,       // text strings in UTF-16
    VEXLINE_OPT_OWN_FONT_NAMES = 16,  // fonts keep their own names
    VEXLINE_OPT_RESTRICTED_TEXT = 32,
    VEXLINE_OPT_ALL_OUTLINES = 64,
    VEXLINE_OPT_BLEND_ALPHA = 128,
};

// The converter option block.
struct VexlineOptions {
    std::string output_path;  // UTF-8, any length
    int option_bits = 0;
    int metric = 0;                       // non-zero: rescale to the drawn extent at the end
    int profile = 0;                      // 1..8, else the model profile
    int version4 = 0;                     // 1: version-4 metafile, 0: version 3
    std::uint32_t background = 0xFFFFFF;  // red in the low byte
    std::string source;                   // names the source; may be empty
    float pattern_scale = 1.0f;
    int screen_resolution = 0;  // device pixels measured at the screen's 96 dpi
};

// Why the last conversion was abandoned (empty message after a success), and
// what it changed or left out on the way (each also a line of the log).
struct VexlineFailure {
    std::uint64_t record = 0;  // 1-based record number, 0 before the first
    std::uint32_t type = 0;    // record type
    std::string message;
    std::vector<std::string> notes;
};

// Converts the EMF in `data` (or the file `emf_path`). Non-zero when every
// record was handled; 0 when the conversion was abandoned: the writer context
// is ended, and the reason kept for vexline_last_failure and the log. The
// CGM is written to a temporary file beside the output path and renamed over
// it only when the conversion succeeds: a failed conversion leaves a file
// that was at the output path as it was.
int vexline_convert(const void* data, std::uint64_t size, const VexlineOptions& options);
int vexline_convert_file(const char* emf_path, const VexlineOptions& options);
VexlineFailure vexline_last_failure();

// One record: 1 to go on, 0 to stop (the conversion is abandoned).
int vexline_record_proc(const EmfRecord& record, const VexlineOptions* options);
// Releases the converter state.
void vexline_cleanup();
// Appends "message  record\n" to "vexline.log" in the per-user data folder.
void vexline_log(const char* message);

// Coordinates: logical points to VDC in place; device points to VDC in place.
void vexline_to_vdc(std::int32_t* points, int count);
void vexline_device_to_vdc(int count, std::int32_t* points);
void vexline_unit_size(float* x, float* y);
int vexline_logical_y_down();
int vexline_add_font(const std::u16string& name);
void vexline_set_color_selection(struct cgmlib_context* c, int mode);
void vexline_set_transparent_cell(struct cgmlib_context* c, int indicator, int index, const int* rgb);
int vexline_text_size(const char* text);

// Test hooks: the clock of the description's date (null: the real clock) and
// the version text written in it.
void vexline_set_clock(std::int64_t (*clock)());
const char* vexline_version_text();
