// The rendering run of the cgmrender tool: every picture of a metafile drawn
// through the screen device "WIN" into a raster context of the drawing-context
// facade, each written as a PNG file.
//
// Each picture is placed by the viewer's own drawing run (fit the whole
// picture, centred): the picture's extent is widened to the page's
// proportions, the viewport is the whole page, and every picture is finished
// on a page of its own. The page size is the tool's choice.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct gdi_dc;
struct render_page;

constexpr int RENDER_MAX_PIXELS = 1 << 14;  // per side

struct render_options {
    std::string pattern = "out-%d.png";  // "%d": the picture number
    int width = 0;                       // pixels; 0: from the page or the picture's proportions
    int height = 0;
    int longer_side = 1024;  // pixels, when neither a pixel size nor a page is given
    double page_width = 0;   // inches; 0: no page given
    double page_height = 0;
    int dpi = 96;
    bool quiet = false;       // no interpreter messages on standard error
    int text_mode = 0;        // the host's text mode: 0 system fonts, 1 stroke fonts, 2 TrueType (WIN_TEXT_*)
    std::string font_path;    // ';'-separated font folders; empty: the stroke fonts beside the program
    bool structures = false;  // list each picture's layers and hotspot objects on `report`
    bool hotspots = false;    // outline the hotspot objects in red
    bool implicit_regions = false;  // objects without a region take a shape per primitive drawn
    FILE* report = nullptr;         // where the structures go
    // Each picture drawn into an enhanced metafile (the file named by the
    // pattern) instead of a PNG; the screen device keeps cell arrays as the
    // comments the metafile converter reads back.
    bool emf = false;
    // Each picture drawn onto a vector page (GDI_VECTOR_PDF, _SVG or _EPS of
    // platform/gdi/gdi_vector.h; 0: none) instead of a PNG: every picture a page
    // of one PDF (the pattern's name for the first picture), or an SVG or EPS file
    // of its own. The page is the picture's metric size when it has one and no
    // --page was asked, else the page's pixels at the resolution; the links of
    // the picture's objects become the page's links.
    int vector = 0;
    // The view turned by 0, 90, 180 or 270 degrees counterclockwise, as the viewer turns it.
    int rotation = 0;
    // A ".mrk" markup file whose markups are drawn over every picture through
    // the picture's own view; `markup_mode` draws them as the markup editor
    // shows them (hyperlinked markups as red dotted frames).
    std::string markups;
    bool markup_mode = false;
    // Each picture drawn through the raster device "RAS" instead, its bands
    // written into the PNG as they arrive, the page turned to stand as the
    // screen's page does: the colour type 0..4 and raster model (0 32-bit
    // pixels, 1 bit planes) of the page, dual mode (halftoned bit planes),
    // an output ICC profile, and the band budget in bytes (0: the renderer's).
    bool raster = false;
    int colour_type = 4;
    int raster_model = 0;
    bool halftone = false;
    std::string profile;
    bool profile_optional =
        false;  // a profile that cannot be used leaves the colours unconverted (else: fails)
    long long band_budget = 0;
    // The run ends after the first picture it draws (a thumbnail).
    bool first_picture_only = false;
    // When set, each finished PNG page is handed to it in place of being
    // written to the file the pattern names; it answers whether the page was written.
    std::function<bool(gdi_dc* page, const render_page& info)> write_png;
    // The program the run's messages on standard error name.
    std::string program = "cgmrender";
};

struct render_page {
    long number;  // the picture's number in the metafile, from 1
    std::string file;
    int width;
    int height;
    bool written;
    double window[4];  // the view window the picture was drawn in (VDC right, top, left, bottom)
};

// The file name of picture `number`: "%d" in the pattern becomes the number;
// without it the first picture takes the pattern itself and picture n gets
// "-n" before the extension.
std::string render_file_name(const std::string& pattern, long number);

// "WxH" pixels, or "N" for the longer side; false for anything else.
bool render_parse_size(const char* text, render_options* options);
// "WxH", "WxHin" or "WxHmm" (inches when no unit is given); false for anything else.
bool render_parse_page(const char* text, render_options* options);

// "0", "90", "180" or "270" as the view rotation; false for anything else.
bool render_parse_rotation(const char* text, render_options* options);

// "gdi", "stroke" or "truetype" as the text mode; false for anything else.
bool render_parse_text_mode(const char* text, render_options* options);

// Renders the metafile at `path`. Returns 0 when the run ended normally and
// every picture was written; 1 when the file or the interpreter could not be
// opened, the run ended with an error, a page could not be made or written, or
// the file holds no picture. `pages` receives one entry per picture drawn;
// `error` a one-line reason on failure.
int render_metafile(const char* path, const render_options& options, std::vector<render_page>* pages,
                    std::string* error);
