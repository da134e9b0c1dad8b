// The pages of cgmrender --raster, and its run without the screen device
// (the thumbnailer's, which links no drawing-context backend): every band the raster device "RAS" hands
// over written into the page's PNG file as it arrives, row after row. Bands
// of 32-bit pixels give their colours; bit planes are read as the colour
// type lays them out (0: black where plane 0 is set; 1: red, green and blue
// off where planes 1, 2, 3 are set; 2: on where they are set; 3: black where
// plane 0 is set, else cyan, magenta and yellow ink where planes 1, 2, 3 are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render_core.h"

struct pictureInfo;
struct RenderParams;

// Starts the PNG of a page of `width` x `rows` pixels. False when the file
// cannot be made (a line on standard error).
bool render_raster_begin(const std::string& file, int width, int rows);
// The raster output callback (its argument a swr_output_ctx*): writes the
// band's rows and answers 0; -1 when they cannot be written (the page is
// then ended). The call that opens a banded page's replay answers 1: the
// renderer replays the bands itself.
int render_raster_band(void* context);
// Ends the page: true when every row arrived and the file was written.
bool render_raster_finish();
// Lets go of a page none of whose rows arrived, without writing or removing its file.
void render_raster_drop();
// True when the renderer could not draw the current or last page whole (its
// file was not kept).
bool render_raster_page_failed();
// Rows written into the current or last page.
std::int64_t render_raster_rows();

// The page in pixels for a picture whose window is dx by dy VDC units: the
// options' page at their resolution, their pixel size, or their longer side
// with the picture's proportions.
void render_page_pixels(const render_options& options, double dx, double dy, int* w, int* h);
// Begins the raster page of picture `p` into `file` (w x h pixels) and sets
// the device's page model from the options; false (a line on standard error)
// when the file cannot be made.
bool render_raster_page(pictureInfo* p, const render_options& options, const std::string& file, int w, int h);
// Ends the page begun last into `page` (its `written` set): 1 when it was
// written; 0 when the picture never reached the device (the run passed it
// over: its file is left as it is, to be written by the next page); -1 (a
// line on standard error) when it was not written whole.
int render_raster_end_page(const render_options& options, render_page* page);
// The run's parameters for the raster device: the device, its band output,
// halftoning, text mode and band budget, and the quarter turn that lays its
// rows along the screen page's rows (added to the options' rotation).
void render_raster_params(const render_options& options, RenderParams* params);
// Why the options cannot be run on `path` (a page too large at the
// resolution, no path); empty when they can.
std::string render_refused_options(const render_options& options, const char* path);
// The viewer's run in the parameters: the whole picture, fitted and centred
// on each page, the options' rotation and first-picture stop, and the raster
// device's parameters when the options ask for it.
void render_fit_params(const render_options& options, RenderParams* params);
// An interpreter message on standard error ("# " before it), unless the options are quiet.
void render_print_message(const render_options& options, const char* text);
// The font folders of the run: the options', else the stroke fonts beside the program.
std::string render_font_path(const render_options& options);
// The one-line reason of a run's status other than RENDER_OK.
std::string render_status_reason(int status, const char* path);

// render_metafile (render_core.h) through the raster device alone, for the
// options it takes here: the page size, rotation, text mode, first picture,
// colour type, raster model, halftoning, profile and band budget (no
// structures, hotspots, markups, metafile or vector pages; `raster` is
// implied). A run of the first picture alone writes the pattern itself as
// the file name. Same answers as render_metafile.
int render_raster_metafile(const char* path, const render_options& options, std::vector<render_page>* pages,
                           std::string* error);
