// cgmprint FILE -o OUT [options]: prints a picture of a metafile through the
// raster print run (the raster device "RAS" and the output layer) into a file
// of any driver or image format. A TIFF file is printed by the TIFF print
// (tiffprint_print): at its true size, in panels when it is larger than the
// page.
//
//   -o OUT                the output file (pages of a paneled plot: OUT_1.ext, OUT_2.ext ...)
//   --driver ID|NAME      the output format id 0 to 28, or a driver name (pnm, image, rtl, rtl650,
//                         pcl, rtlx00, ij1800, lite, thermal, tl1290, colorled, neuralog, escp2,
//                         stylus, oyo, calcomp, printrex, versatec, ...)
//   --format F            tiff, png, jpeg, pdf, gif, cals, bmp (image files), pnm or ps;
//                         default from OUT's extension
//   --colour C            bilevel, 16, 256, rgb15 or rgb (default rgb)
//   --compression N       the image type's compression word (JPEG: the quality, default 75);
//                         PDF: 0 none, 1 RunLength, 2 LZW, 3 and 4 fax groups 3 and 4 (bilevel),
//                         5 to 7 JPEG; 10 more for a binary stream instead of hexadecimal
//                         digits (default 12)
//                         PostScript: 0 RunLength + ASCII85, 1 RunLength + ASCIIHex,
//                         3 Flate + ASCIIHex (default 3)
//   --dpi N[xM]           N across the paper, M along the feed (default 300)
//   --page WxL            printable width and length in inches; L 0 = roll (default 36x0)
//   --panels on|off       off: only the first panel is printed
//   --picture N           the picture to print (default 1)
//   --pages FIRST-LAST    TIFF: the panels to print (default all); a range past the
//                         last panel is an error; refused for a metafile
//   --area X1,Y1,X2,Y2    a print area in VDC (may repeat: the areas are stacked on one
//                         page)
//   --scale MM            the millimetres of a VDC unit of the print (default 0.1), as a
//                         viewer prints a metafile 1:1 at its own scale
//   --rotation DEG        0, 90, 180 or 270 (a TIFF turns by it too)
//   --stamp TEXT          prints the stamp (file name, date, panel) with TEXT below it
//   --fonts PATH          the font path (default: the stroke fonts beside the program)
//   --printer NAME        sends the output file to the printer (a CUPS queue) as a raw
//                         job; without -o the output goes to a private temporary file
//                         (then --driver is needed), removed after sending
//   --verbose             prints the layout's messages too
//   --gamma P[,G,B]       the tone curve in percent (100 = unchanged; G and B for the
//                         second and third channel, default as P), as the continuous
//                         print's properties give it
//   --lightness F         colour channels multiplied by F (default 1 = unchanged)
//   --ink-limit F[,black] the total ink 0 to 3 above which colours are lightened (default
//                         0 = off); ",black" applies it to black too
//   --dither on|off       diffused dither (default off)
//   --model N             the printer's model or quality number (RTL, RTL650, DesignJet, Lite, ...)
//   --quality N           option word 1: the plot quality (RTL, DesignJet, OYO)
//   --option WORD=VALUE   option word 0 to 31 of the printer's option block (may repeat)
//   --job NAME            the job name of the printers that take one (TL1290, ColorLED)
//   --pin DIGITS          the secure-print PIN (TL1290, ColorLED); --default-pin DIGITS the
//                         PIN sent when it is missing or not valid (default 7193)
//   Printer drivers print --colour rgb with the colour type their device takes
//   (bit planes, 24-bit colour or grey); bilevel prints one plane.
//
// Ends with 0 when the output was written; otherwise prints the status with its
// message and ends with 1 (2 for a usage error).
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/install_paths.h"
#include "interpreter/reader/dara_reader.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"
#include "platform/spool/spool.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/raslib.h"
#include "printing/rdo/rdo.h"
#include "printing/tiffprint/tiffprint.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: cgmprint FILE [-o OUT] [--printer NAME] [--driver ID|NAME] "
        "[--format tiff|png|jpeg|pdf|gif|cals|bmp|pnm|ps] "
        "[--colour bilevel|16|256|rgb15|rgb] [--compression N] [--dpi N[xM]] [--page WxL] "
        "[--panels on|off] [--picture N] [--pages FIRST-LAST] [--area X1,Y1,X2,Y2]... [--scale MM] "
        "[--rotation DEG] "
        "[--stamp TEXT] [--fonts PATH] [--verbose] [--model N] [--quality N] [--option WORD=VALUE]... "
        "[--job NAME] [--pin DIGITS] [--default-pin DIGITS] [--gamma P[,G,B]] [--lightness F] "
        "[--ink-limit F[,black]] [--dither on|off]\n");
    return 2;
}

bool g_verbose = false;

int print_message(int level, const char* text) {
    if (level >= 100 || g_verbose) std::fputs(text, stderr);
    return 0;
}

struct DriverName {
    const char* name;
    int format;
};
constexpr DriverName kDrivers[] = {
    {"rtl", 0},          {"pcl", 1},       {"versatec", 2},      {"postscript", 3},
    {"ps", 3},           {"printrex", 4},  {"calcomp", 6},       {"oyo", 7},
    {"pnm", 8},          {"escp2", 9},     {"isys-thermal", 10}, {"isys-colorled", 11},
    {"stylus-pro", 12},  {"rtlx00", 13},   {"rtl650", 14},       {"oyo6000", 15},
    {"isys-lite", 21},   {"image", 23},    {"isys-ij1800", 24},  {"neuralog", 25},
    {"isys-tl1290", 26}, {"ij1800", 24},   {"lite", 21},         {"thermal", 10},
    {"tl1290", 26},      {"colorled", 11}, {"stylus", 12},
};

// The colour type a printer driver prints colour with (--colour other than
// bilevel): bit planes where the device takes planes, 32-bit pixels where it
// takes 24-bit colour, grey for the mono devices.
long driver_colour_type(long format) {
    switch (format) {
        case 4:
        case 13:
        case 21:
        case 22:
        case 24:
            return 4;
        case 14:
            return 2;
        case 7:
        case 10:
        case 15:
        case 16:
        case 27:
        case 28:
            return 0;
        default:
            return 3;
    }
}

bool ends_with(const std::string& s, const char* tail) {
    std::size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string format_of(const std::string& out) {
    if (ends_with(out, ".tif") || ends_with(out, ".tiff")) return "tiff";
    if (ends_with(out, ".jpg") || ends_with(out, ".jpeg")) return "jpeg";
    if (ends_with(out, ".pnm") || ends_with(out, ".ppm") || ends_with(out, ".pgm") || ends_with(out, ".pbm"))
        return "pnm";
    if (ends_with(out, ".pdf")) return "pdf";
    if (ends_with(out, ".gif")) return "gif";
    if (ends_with(out, ".cal") || ends_with(out, ".cals")) return "cals";
    if (ends_with(out, ".bmp")) return "bmp";
    if (ends_with(out, ".ps")) return "ps";
    return "png";
}

// A TIFF file: "II*\0" or "MM\0*" (classic) or the BigTIFF marks.
bool is_tiff(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char m[4] = {};
    const bool got = std::fread(m, 1, 4, f) == 4;
    std::fclose(f);
    if (!got) return false;
    return (m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0) ||
           (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43));
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, out, driver, format, colour = "rgb", fonts, printer;
    int compression = -1, picture = 1, panels = 1, rotation = 0, first_page = 1, last_page = 1 << 30;
    bool pages_given = false;
    double dpi_across = 300, dpi_along = 300, page_w = 36, page_l = 0;
    bool stamp = false;
    std::string stamp_text;
    std::vector<hrender_area> areas;
    double mm_per_vdc = 0.1;
    // The printer options: model number, option words, job name and PINs.
    long model_number = -1;
    std::vector<std::pair<int, long>> option_words;
    std::string option_job, pin, default_pin = "7193";
    // The tone of the print, as the continuous print's properties set it.
    int gamma[3] = {0, 0, 0}, include_black = 0, dither = 0;
    double lightness = 1.0, ink_limit = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--verbose") {
            g_verbose = true;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            if (!(v = next())) return usage();
        }
        if (a == "-o") {
            out = v;
        } else if (a == "--driver") {
            driver = v;
        } else if (a == "--format") {
            format = v;
        } else if (a == "--colour" || a == "--color") {
            colour = v;
        } else if (a == "--compression") {
            compression = std::atoi(v);
        } else if (a == "--dpi") {
            int n = std::sscanf(v, "%lfx%lf", &dpi_across, &dpi_along);
            if (n < 1 || dpi_across <= 0) return usage();
            if (n == 1) dpi_along = dpi_across;
            if (dpi_along <= 0) return usage();
        } else if (a == "--page") {
            if (std::sscanf(v, "%lfx%lf", &page_w, &page_l) != 2 || page_w <= 0 || page_l < 0) return usage();
        } else if (a == "--panels") {
            if (std::strcmp(v, "on") == 0)
                panels = 1;
            else if (std::strcmp(v, "off") == 0)
                panels = 0;
            else
                return usage();
        } else if (a == "--picture") {
            picture = std::atoi(v);
        } else if (a == "--pages") {
            if (std::sscanf(v, "%d-%d", &first_page, &last_page) != 2 || first_page < 1 ||
                last_page < first_page)
                return usage();
            pages_given = true;
        } else if (a == "--area") {
            double x1, y1, x2, y2;
            if (std::sscanf(v, "%lf,%lf,%lf,%lf", &x1, &y1, &x2, &y2) != 4) return usage();
            areas.push_back({x2, y2, x1, y1});
        } else if (a == "--scale") {
            char* end = nullptr;
            mm_per_vdc = std::strtod(v, &end);
            if (end == v || *end || !(mm_per_vdc > 0) || !std::isfinite(mm_per_vdc)) return usage();
        } else if (a == "--rotation") {
            rotation = std::atoi(v);
            if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return usage();
        } else if (a == "--stamp") {
            stamp = true;
            stamp_text = v;
        } else if (a == "--fonts") {
            fonts = v;
        } else if (a == "--model") {
            model_number = std::atol(v);
        } else if (a == "--quality") {
            option_words.emplace_back(1, std::atol(v));
        } else if (a == "--option") {
            int word = -1;
            long value = 0;
            if (std::sscanf(v, "%d=%ld", &word, &value) != 2 || word < 0 || word > 31) return usage();
            option_words.emplace_back(word, value);
        } else if (a == "--job") {
            option_job = v;
        } else if (a == "--pin") {
            pin = v;
        } else if (a == "--default-pin") {
            default_pin = v;
        } else if (a == "--printer") {
            printer = v;
        } else if (a == "--gamma") {
            const int n = std::sscanf(v, "%d,%d,%d", &gamma[0], &gamma[1], &gamma[2]);
            if (n != 1 && n != 3) return usage();
            for (int k = 0; k < n; ++k)
                if (gamma[k] < 1 || gamma[k] > 900) return usage();
        } else if (a == "--lightness") {
            char* end = nullptr;
            lightness = std::strtod(v, &end);
            if (end == v || *end || !(lightness >= 0) || lightness > 3) return usage();
        } else if (a == "--ink-limit") {
            char* end = nullptr;
            ink_limit = std::strtod(v, &end);
            if (end == v || !(ink_limit >= 0) || ink_limit > 3) return usage();
            if (std::strcmp(end, ",black") == 0)
                include_black = 1;
            else if (*end)
                return usage();
        } else if (a == "--dither") {
            if (std::strcmp(v, "on") == 0)
                dither = 1;
            else if (std::strcmp(v, "off") == 0)
                dither = 0;
            else
                return usage();
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else if (in.empty()) {
            in = a;
        } else {
            return usage();
        }
    }
    if (in.empty() || (out.empty() && printer.empty())) return usage();
    // Without -o the job goes through a private temporary file.
    std::string temporary;
    if (out.empty()) {
        if (driver.empty()) {
            std::fprintf(stderr, "cgmprint: --printer without -o needs --driver\n");
            return usage();
        }
        std::string folder;
        if (shell_private_temp_folder(&folder) != 0) {
            std::fprintf(stderr, "cgmprint: no private temporary folder\n");
            return 1;
        }
        std::string name = folder + "/cgmprint-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            std::fprintf(stderr, "cgmprint: cannot make a temporary file in %s\n", folder.c_str());
            return 1;
        }
        close(fd);
        out = temporary = name;
    }
    struct remove_temporary {
        const std::string& path;
        ~remove_temporary() {
            if (!path.empty()) std::remove(path.c_str());
        }
    } cleanup{temporary};

    hrender_request q;
    q.res_across = static_cast<std::int32_t>(dpi_across);
    q.res_along = static_cast<std::int32_t>(dpi_along);
    // Rounded: 34.8 inches at 300 dpi are 10,440 dots, not one less.
    if (page_w * dpi_across > 2147483647.0 || page_l * dpi_along > 2147483647.0) return usage();
    q.max_width = static_cast<std::int32_t>(std::lround(page_w * dpi_across));
    q.max_length = static_cast<std::int32_t>(std::lround(page_l * dpi_along));
    q.picture = picture;
    q.rotation = static_cast<float>(rotation);
    q.stamp = stamp ? 1 : 0;
    q.stamp_text = cvt_to_utf16(stamp_text);
    for (int k = 0; k < 3; ++k) q.gamma[k] = gamma[k];
    q.lightness = static_cast<float>(lightness);
    q.ink_limit = static_cast<float>(ink_limit);
    q.include_black = include_black;
    q.halftone = dither;

    // The driver: by id or name, else by the format.
    if (format.empty() && driver.empty()) format = format_of(out);
    if (!driver.empty()) {
        char* end = nullptr;
        long id = std::strtol(driver.c_str(), &end, 10);
        if (end && *end == '\0') {
            q.format = static_cast<std::int32_t>(id);
        } else {
            q.format = -1;
            for (const DriverName& d : kDrivers)
                if (driver == d.name) q.format = d.format;
            if (q.format < 0) {
                std::fprintf(stderr, "cgmprint: unknown driver %s\n", driver.c_str());
                return usage();
            }
        }
        if (q.format == 23 && format.empty()) format = format_of(out);
    } else {
        q.format = format == "pnm" ? 8 : format == "ps" ? 3 : 23;
    }
    if (q.format == 23) {
        if (format == "tiff")
            q.image_type = RASLIB_TYPE_TIFF;
        else if (format == "jpeg")
            q.image_type = RASLIB_TYPE_JPEG;
        else if (format == "png")
            q.image_type = RASLIB_TYPE_PNG;
        else if (format == "pdf")
            q.image_type = RASLIB_TYPE_PDF;
        else if (format == "gif")
            q.image_type = RASLIB_TYPE_GIF;
        else if (format == "cals")
            q.image_type = RASLIB_TYPE_CALS;
        else if (format == "bmp")
            q.image_type = RASLIB_TYPE_BMP;
        else {
            std::fprintf(stderr, "cgmprint: unknown format %s\n", format.c_str());
            return usage();
        }
    }
    struct {
        const char* name;
        int space;
    } spaces[] = {{"bilevel", RASLIB_CS_BILEVEL},
                  {"16", RASLIB_CS_16},
                  {"256", RASLIB_CS_256},
                  {"rgb15", RASLIB_CS_RGB15},
                  {"rgb", RASLIB_CS_RGB24}};
    q.colour_space = 0;
    for (const auto& s : spaces)
        if (colour == s.name) q.colour_space = s.space;
    if (!q.colour_space) return usage();
    q.colour_type = q.colour_space == RASLIB_CS_BILEVEL ? 0 : 4;
    // PNM, image files and PostScript take the colour type asked for.
    const bool own_colour_type = q.format == 8 || q.format == 23 || q.format == 3 || q.format == 19;
    if (!own_colour_type && q.colour_type != 0) q.colour_type = driver_colour_type(q.format);
    q.model_number = static_cast<std::int32_t>(model_number);
    for (const auto& [word, value] : option_words) q.options[word] = static_cast<std::int32_t>(value);
    q.option_job_name = cvt_to_utf16(option_job);
    q.option_pin = cvt_to_utf16(pin);
    q.default_pin = cvt_to_utf16(default_pin);
    // A PDF's image is a binary stream compressed without loss unless asked otherwise (LZW; fax group 4
    // for a bilevel page); --compression 0 gives the uncompressed hexadecimal form.
    const int pdf_default = q.colour_space == RASLIB_CS_BILEVEL ? 14 : 12;
    q.image_compression = compression >= 0                   ? compression
                          : q.image_type == RASLIB_TYPE_JPEG ? 75
                          : q.image_type == RASLIB_TYPE_PDF  ? pdf_default
                                                             : 0;

    if (fonts.empty()) fonts = dara_stroke_font_folder(dara_program_folder());
    hrender_options options;
    options.paneling = panels;
    options.separate_pages = 1;
    if (q.format == 3 || q.format == 19) options.compression = compression >= 0 ? compression : 3;
    // Band files and row files go to the private temporary folder, not beside the output.
    std::string work;
    if (shell_private_temp_folder(&work) != SHELL_OK) {
        std::fprintf(stderr, "cgmprint: the private temporary folder cannot be made\n");
        return 1;
    }
    {
        // A folder that is not there is named, not left to the output's failure to open.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(out).parent_path();
        if (!out.empty() && !folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "cgmprint: the output's folder %s does not exist\n", folder.string().c_str());
            return 1;
        }
    }
    if (pages_given && !is_tiff(in)) {
        // The print run of a metafile makes every panel (or the first, with
        // --panels off): a range it cannot honour is refused, not ignored.
        std::fprintf(stderr,
                     "cgmprint: --pages selects the panels of a TIFF print only; a metafile prints all its "
                     "panels (--panels off: the first)\n");
        return 2;
    }
    if (is_tiff(in)) {
        // The image upright on the page, turned by --rotation.
        q.quarter_turn = 1;
        modelInfo m;
        std::memset(&m, 0, sizeof m);
        m.setting11 = m.setting12 = -1;  // no placement
        // The image words of format 23 are the caller's; the other words
        // follow the format (a PostScript TIFF print is Flate + ASCIIHex).
        if (q.format == 23) {
            const bool bilevel = (q.colour_space & RASLIB_CS_BILEVEL) != 0;
            m.colour_type = bilevel ? 0 : 4;
            m.raster_model = bilevel ? 1 : 0;
            m.compression = q.image_compression;
            m.page_code = q.image_type;
            m.quality = q.colour_space;
        }
        log_set_hook(print_message);
        const int status = tiffprint_print(in.c_str(), &m, out.c_str(), work.c_str(), &q, 1.0, 1.0,
                                           first_page, last_page, nullptr);
        log_set_hook(nullptr);
        if (status != 0) {
            if (rdo_status_is_the_systems(status))
                std::fprintf(stderr, "cgmprint: %s: %s\n", out.c_str(), rdo_status_text(status));
            else
                std::fprintf(stderr, "cgmprint: status %d: %s\n", status,
                             status == 1                   ? "the TIFF file cannot be printed"
                             : status == TIFFPRINT_NO_PAGE ? "the page range selects no page of the print"
                                                           : rdo_status_text(status));
            return 1;
        }
    } else {
        const int status =
            hrender_print_files(in.c_str(), out.c_str(), work.c_str(), fonts.c_str(), mm_per_vdc, &q, 1, 1.0,
                                1.0, areas.empty() ? nullptr : areas.data(), static_cast<int>(areas.size()),
                                nullptr, nullptr, print_message, &options);
        if (status != 0) {
            if (rdo_status_is_the_systems(status))
                std::fprintf(stderr, "cgmprint: %s: %s\n", out.c_str(), rdo_status_text(status));
            else
                std::fprintf(stderr, "cgmprint: status %d: %s\n", status, hrender_status_text(status));
            return 1;
        }
    }
    if (!printer.empty()) {
        if (!std::filesystem::is_regular_file(out)) {
            std::fprintf(stderr, "cgmprint: %s: the output is not one file (pages in numbered files?)\n",
                         out.c_str());
            return 1;
        }
        std::string error;
        const std::string title = std::filesystem::path(in).filename().string();
        if (spool_send_file(printer, title, out, &error) != SPOOL_OK) {
            std::fprintf(stderr, "cgmprint: printer %s: %s\n", printer.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}
