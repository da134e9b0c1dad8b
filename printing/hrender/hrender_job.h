// The raster job record: the state of one print run, the user data of the
// interpreter's callbacks and of the band callback; and the page layout of
// the picture body callback with its pure pieces (tested alone).
#pragma once

#include <ctime>
#include <string>

#include "interpreter/front/dara_front.h"
#include "interpreter/params/param_file.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/rdo.h"

struct hrender_job {
    std::string input_path;
    int setup_pending = 1;
    int x_index = 0, x_count = 1, y_index = 0, y_count = 1;
    std::u16string header;      // the stamp's first lines
    double stamp_inches = 0.6;  // the stamp band: wider for more lines
    double rotation = 0;
    double step_x = 0, step_y = 0;              // panel steps, pixels
    double eff_length = 0, eff_width = 0;       // pixels
    double dev_to_vdc[6] = {1, 0, 0, 0, 1, 0};  // x' = a x + b y + c, y' = d x + e y + f
    double win_bounds[4] = {};                  // minimum and maximum x, minimum and maximum y
    double vp_bounds[4] = {};
    int vp_bounds_unit = DARA_UNIT_DOTS;
    dara_box window{};
    dara_box viewport{};
    int viewport_unit = DARA_UNIT_DOTS;
    rdo_data out{};
    PrintParamRecord** areas = nullptr;
    PrintParamRecord tmpl{};
    int area_count = 0, area_index = 0;

    // The output size of the picture (set up once), pixels.
    double out_size_x = 0, out_size_y = 0;
    int out_size_unit = DARA_UNIT_DOTS;
    // The request's colour values, copied into every drawn picture.
    hrender_request request;
    // The output layer failed: no later band or page reaches it.
    int output_failed = 0;
    int status = 0;       // the first failure of the run
    int pages_begun = 0;  // pages handed to the output layer
    int fail_write_page = 0;
    int picture_drawn = 0;  // the requested picture was drawn at least once
    int output_ended = 0;   // the output layer was ended and released
};

// The picture body callback (info->user_data is the job): 1 draw, 2 skip, 4 stop.
int hrender_begin_picture_body(pictureInfo* info);

// ---- Pure pieces of the layout ----
// A rotation brought into 0 to 360 (less than 360) by steps of 360.
double hrender_rotation_sum(double a, double b);
// Panels needed for `size` pixels on a device of `max` pixels with `overlap`
// pixels shared by neighbours: 1 when it fits.
int hrender_panel_count(double size, double max, double overlap);
// The viewport of a picture without size: r = window width / height, A the
// limit along x, B across (pixels): r B x B when A is 0 or r B <= A, else A x A / r.
void hrender_abstract_viewport(double r, double a, double b, double* width, double* height);
// A window given as fractions of the picture's window.
dara_box hrender_fraction_window(const dara_box& fractions, const dara_box& picture);
// The stamp's header: "Filename: NAME\nDate: dd-Mon-yyyy  hh:mm\n".
std::u16string hrender_stamp_header(const std::string& input_path, const std::tm& when);
// The panel line of the stamp.
std::u16string hrender_panel_line(int x_index, int x_count, int y_index, int y_count, int paneling);
// A value in `unit` (inches, millimetres, pixels, fraction of `max`) in pixels.
double hrender_to_pixels(double v, int unit, double resolution, double max);
