// The raster print run: prints one picture of a CGM file through the raster
// device "RAS" band by band into the output layer (printing/rdo), cutting
// pages longer or wider than the device into overlapping panels, with the
// page layout of the print areas (hrender_layout.h).
#pragma once

#include <cstdint>
#include <string>

// The raster device request: the output device and the print options.
// Numbers are 32-bit; the texts are strings.
struct hrender_request {
    std::int32_t max_length = 0;        // printable length along the paper feed, pixels; 0 = no limit
    std::int32_t max_width = 0;         // printable width across the paper, pixels
    std::int32_t res_across = 300;      // dots per inch across the paper
    std::int32_t res_along = 300;       // dots per inch along the paper feed
    std::int32_t format = 23;           // rdo format id 0 to 28
    std::int32_t colour_type = 0;       // requested colour type 0 to 4
    std::int32_t text_mode = 2;         // 1 stroke fonts only, 2 TrueType with stroke-font fallback
    std::int32_t gamma[3] = {0, 0, 0};  // percentages: all channels, second, third (0 = as the first)
    std::int32_t colour_flag = 0;       // the dialog's colour choice (not read by the run)
    std::int32_t quarter_turn = 0;      // the portrait choice: 90 degrees are added to the rotation
    std::int32_t halftone = 0;          // diffused dither 0 or 1
    float lightness = 1.0f;             // colour channels multiplied by it; 0 or 1 = unchanged
    float ink_limit = 0.0f;             // total ink 0 to 3 above which colours are lightened; 0 = off
    std::int32_t include_black = 0;     // the ink limit also applies up to 3.1
    std::int32_t border = 0;            // draw a border about the picture
    std::int32_t stamp = 0;             // print the header stamp
    std::u16string stamp_text;          // appended to the header stamp (empty: none)
    std::int32_t maker_text = 0;        // passed to the interpreter
    // The option block: 32 words copied into modelInfo; words not set are -1.
    std::int32_t options[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The texts of option words 1 and 3 for the printers that take them: job
    // name (at most 24 characters) and PIN (4 characters); empty: not given.
    std::u16string option_job_name;
    std::u16string option_pin;
    // The secure-print PIN sent when the PIN above is missing or not valid: the
    // per-printer setting "DefaultPIN", whose default this is; empty: none.
    std::u16string default_pin = u"7193";
    // The printer's model or quality number (modelInfo word 9) for the drivers
    // that read one (HP RTL, RTL650, DesignJet 500/800, Lite, Thermal, Epson,
    // CalComp); -1: none. OYO plotters take theirs from option word 1.
    std::int32_t model_number = -1;
    std::int32_t colour_mode = 0;        // the interpreter's colour mode
    std::int32_t background_mode = 0;    // 1: background value 0; 2: value -256; else no background
    std::int32_t background_option = 0;  // passed on to the picture record
    std::int32_t picture = 1;            // the picture of the file to print (1-based)
    float rotation = 0.0f;               // degrees: 0, 90, 180 or 270
    // Image files (format 23): the image type, colour-space and compression
    // words of the image-file driver (printing/rdo/raslib.h).
    std::int32_t image_type = 9;       // PNG
    std::int32_t colour_space = 0x40;  // 24-bit RGB
    std::int32_t image_compression = 0;
};

// The further settings of the print parameter record that a caller may set
// (the control leaves them at their defaults).
struct hrender_options {
    int paneling = 1;        // 0: print only the first panel
    int separate_pages = 0;  // image and PNM files: one numbered file per page
    // Replaces the compression word that the format gives (the PostScript
    // driver's 0, 1 or 3); -1 keeps it. Not for image files (format 23).
    int compression = -1;
    // Test seam: the band callback fails the output layer's write of this page
    // (1-based; 0 = never) as a short write would.
    int fail_write_page = 0;
};

// A print area: the VDC rectangle from (x1, y1) to (x2, y2), laid out as
// x2, y2, x1, y1 (right, top, left, bottom of a picture in the usual
// orientation); four zeros stand for (0, 0)-(100, 100).
struct hrender_area {
    double x2, y2, x1, y1;
};

using hrender_message_fn = int (*)(int level, const char* text);

// The run's own failures (apart from the output layer's RDO_ codes).
constexpr int HRENDER_NO_INTERPRETER = -101;  // the interpreter could not be opened
constexpr int HRENDER_NO_INPUT = -102;        // the input file could not be opened for reading
constexpr int HRENDER_NO_PICTURE = -103;      // the requested picture is not in the file
constexpr int HRENDER_INCOMPLETE = -104;      // the output was begun but never completed, or no page was made
constexpr int HRENDER_NOT_METAFILE = -105;    // the input is neither a binary nor a clear-text metafile
constexpr int HRENDER_NO_WORK_FOLDER = -106;  // the working folder (for the page's band files) is not there

// The text of a status of hrender_print_files: the run's own, the output
// layer's (rdo_status_text), or "the interpreter failed" for its statuses.
const char* hrender_status_text(int status);

// Prints the picture. Arguments: input path, output path, working folder and
// font path (UTF-8), millimetres per VDC unit, the request, the rotation flag
// (0 when the request's quarter-turn flag is set, else non-zero), y and x
// scale, the print areas and their count, an argument that is not read, the
// output profile path (Printrex colour type 4 only) and the message function
// (null: messages go to the message log's own sink).
// Answers 0, or the first failing status: an output layer status (RDO_ codes),
// an interpreter status, or one of the run's own below.
int hrender_print_files(const char* input, const char* output, const char* work_dir, const char* font_path,
                        double mm_per_vdc, const hrender_request* request, int rotation_flag, double y_scale,
                        double x_scale, const hrender_area* areas, int area_count, void* unused,
                        const char* profile_path, hrender_message_fn message,
                        const hrender_options* options = nullptr);

// The abort flag: answers it and clears it when `clear` is non-zero.
int hrender_check_abort(int clear);
// Sets the abort flag (a caller's cancel).
void hrender_request_abort();
