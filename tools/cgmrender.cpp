// cgmrender [options] FILE: renders every picture of a metafile (binary or
// clear text) through the screen device "WIN" on the raster backend and writes
// each picture as a PNG file, or onto the facade's vector backend as PDF, SVG
// or EPS.
//
//   -o, --output PATTERN  file name of each picture; "%d" becomes the picture's
//                         number (default "out-%d.png"). Without "%d" the first
//                         picture takes the name itself and picture n gets "-n"
//                         before the extension. A name ending in ".pdf",
//                         ".svg" or ".eps" chooses that format.
//   --format F            png, pdf, svg or eps, whatever the name's ending: a
//                         PDF holds every picture, a page each (the first
//                         picture's name); an SVG or EPS file one picture. The
//                         page is the picture's metric size where it has one
//                         (and no --page is given), else the page's pixels at
//                         the resolution; text stays text, the links of the
//                         picture's objects become links (PDF, SVG).
//   --size WxH            the page in pixels
//   --size N              the longer side in pixels, the other from the
//                         picture's proportions (the default: 1024)
//   --page WxH[in|mm]     the page size (inches when no unit is given); its
//                         pixels are the size times the resolution
//   --dpi N               the resolution in dots per inch (default 96): with
//                         --page it sets the pixel count, else it tells the
//                         device how large a pixel is (metric sizes)
//   --text MODE           how text is drawn: "gdi" (system fonts, the default;
//                         skewed and vertical text falls back to TrueType),
//                         "stroke" (the stroke fonts) or "truetype" (glyphs
//                         rendered through FreeType)
//   --font-path FOLDERS   ';'-separated font folders; "winfontreg" stands for
//                         the installed fonts (default: the stroke fonts found
//                         from the program's folder: ../share/lumbrel/fonts
//                         when installed, build/fonts in the build tree)
//   --emf                 each picture drawn into an enhanced metafile (named
//                         by the pattern) instead of a PNG, with the comment
//                         records the metafile converter reads back (cell
//                         arrays among them)
//   -q, --quiet           no interpreter messages on standard error
//   --structures          lists each picture's layers and hotspot objects as
//                         the viewer collects them (ids, names, tips, links,
//                         view contexts, shapes in page pixels)
//   --hotspots            outlines the hotspot objects in red, as the
//                         viewer's ShowHotspots setting does
//   --implicit-regions    objects without a region take one shape per
//                         primitive drawn (the viewer's ImplicitRegions)
//   --rotate N            the view turned by N = 0, 90, 180 or 270 degrees
//                         counterclockwise, as the viewer turns it
//   --markups FILE        draws the markups of a ".mrk" markup file over every
//                         picture through the picture's own view
//   --markup-mode         draws them as the markup editor shows them
//                         (hyperlinked markups as red dotted frames)
//   --raster              draws through the raster device "RAS" instead: the
//                         software renderer's bands written into the PNG as
//                         they arrive, the page standing as the screen's does
//                         (text: "truetype" or "gdi" TrueType first, "stroke"
//                         the stroke fonts only). With it:
//   --colour-type N       0 black and white, 1 RGB planes, 2 RGB planes set
//                         where lit, 3 CMYK, 4 32-bit colour (the default)
//   --model N             0 32-bit pixels (the default), 1 bit planes (colour
//                         types 0 to 3)
//   --halftone            bit planes drawn in colour and halftoned by error
//                         diffusion band by band (dual mode)
//   --profile FILE.icc    every colour through the output profile (its B2A0
//                         table, or its matrix and curves, or its grey curve);
//                         a profile that cannot be used fails the page
//   --profile-optional    ... unless this is given: the page is then drawn
//                         without colour conversion
//   --band-budget BYTES   the memory of one band (smaller: more bands)
//
// Prints one line per file written. Ends with 0 when the run ended normally
// and every picture was written, 1 otherwise, 2 for a usage error.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gdi/gdi_vector.h"
#include "platform/shell/shell_temp.h"
#include "tools/render_core.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: cgmrender [-o PATTERN] [--format png|pdf|svg|eps] [--size WxH | --size N | --page "
        "WxH[in|mm]] [--dpi N] "
        "[--text gdi|stroke|truetype] "
        "[--font-path FOLDERS] [--emf] [-q] [--structures] [--hotspots] [--implicit-regions] "
        "[--rotate 0|90|180|270] [--markups FILE.mrk [--markup-mode]] "
        "[--raster [--colour-type 0..4] [--model 0|1] [--halftone] [--profile FILE.icc [--profile-optional]] "
        "[--band-budget BYTES]] FILE\n");
    return 2;
}

bool parse_number(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    render_options opt;
    const char* path = nullptr;
    long long number = 0;
    std::string format;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if ((a == "-o" || a == "--output") && has_value) {
            opt.pattern = argv[++i];
        } else if (a == "--format" && has_value) {
            format = argv[++i];
            if (format != "png" && format != "pdf" && format != "svg" && format != "eps") return usage();
        } else if (a == "--size" && has_value) {
            if (!render_parse_size(argv[++i], &opt)) return usage();
        } else if (a == "--page" && has_value) {
            if (!render_parse_page(argv[++i], &opt)) return usage();
        } else if (a == "--dpi" && has_value) {
            char* end = nullptr;
            const long dpi = std::strtol(argv[++i], &end, 10);
            if (*end || dpi < 1 || dpi > 9600) return usage();
            opt.dpi = static_cast<int>(dpi);
        } else if (a == "--text" && has_value) {
            if (!render_parse_text_mode(argv[++i], &opt)) return usage();
        } else if (a == "--font-path" && has_value) {
            opt.font_path = argv[++i];
        } else if (a == "--emf") {
            opt.emf = true;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--structures") {
            opt.structures = true;
        } else if (a == "--hotspots") {
            opt.hotspots = true;
        } else if (a == "--rotate" && has_value) {
            if (!render_parse_rotation(argv[++i], &opt)) return usage();
        } else if (a == "--markups" && has_value) {
            opt.markups = argv[++i];
        } else if (a == "--markup-mode") {
            opt.markup_mode = true;
        } else if (a == "--raster") {
            opt.raster = true;
        } else if ((a == "--colour-type" || a == "--color-type") && has_value) {
            if (!parse_number(argv[++i], 0, 4, &number)) return usage();
            opt.colour_type = static_cast<int>(number);
        } else if (a == "--model" && has_value) {
            if (!parse_number(argv[++i], 0, 1, &number)) return usage();
            opt.raster_model = static_cast<int>(number);
        } else if (a == "--halftone") {
            opt.halftone = true;
        } else if (a == "--profile" && has_value) {
            opt.profile = argv[++i];
        } else if (a == "--profile-optional") {
            opt.profile_optional = true;
        } else if (a == "--band-budget" && has_value) {
            if (!parse_number(argv[++i], 1024, 1LL << 40, &number)) return usage();
            opt.band_budget = number;
        } else if (a == "--implicit-regions") {
            opt.implicit_regions = true;
        } else if (!path && !a.empty() && a[0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path || opt.pattern.empty()) return usage();
    if (format.empty()) {
        // The output's name chooses the format.
        const auto dot = opt.pattern.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : opt.pattern.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == "pdf" || ext == "svg" || ext == "eps") format = ext;
    }
    opt.vector = format == "pdf"   ? GDI_VECTOR_PDF
                 : format == "svg" ? GDI_VECTOR_SVG
                 : format == "eps" ? GDI_VECTOR_EPS
                                   : 0;
    if (opt.vector && (opt.raster || opt.emf)) return usage();
    // Colour type 4 has no bit planes; the raster page takes no overlays or metafile output.
    if (opt.raster &&
        ((opt.raster_model == 1 && opt.colour_type == 4) || opt.emf || opt.hotspots || !opt.markups.empty()))
        return usage();
    if (!opt.raster && (opt.halftone || !opt.profile.empty() || opt.profile_optional || opt.band_budget != 0))
        return usage();

    if (opt.structures) opt.report = stdout;
    std::vector<render_page> pages;
    std::string error;
    const int status = render_metafile(path, opt, &pages, &error);
    // Band and scratch files are gone by now; the private folder they needed goes too.
    shell_private_temp_folder_release();
    for (const render_page& p : pages)
        if (p.written) std::printf("%s (%dx%d)\n", p.file.c_str(), p.width, p.height);
    std::fflush(stdout);
    if (status != 0) std::fprintf(stderr, "cgmrender: %s: %s\n", path, error.c_str());
    return status;
}
