// A small decoder of the printer and plotter streams that the drivers write,
// for the tests only: no reader of these languages exists on the build
// machine. It parses the escape sequences and records of each language and
// rebuilds the rows (the planes or the 24-bit colour of every row), so that a
// driver's output can be compared with the band it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rdo_test {

using Bytes = std::vector<std::uint8_t>;

// One decoded row: its parts in stream order (plane rows of (width + 7) / 8
// bytes, or three bytes a pixel for 24-bit rows) and the tag of each part
// (the plane's colour byte or letter where the stream names it, else the part's
// index in the row).
struct Row {
    std::vector<Bytes> parts;
    std::vector<int> tags;
};

struct Decoded {
    bool ok = true;
    std::string error;                                 // the first problem met, with its offset
    std::vector<Row> rows;                             // every raster row in stream order
    std::vector<std::pair<char, std::size_t>> events;  // (kind, rows decoded before it)
    std::vector<std::string> lines;                    // PJL lines, CalComp text lines
    std::vector<std::string> commands;  // escapes as text ("*r1A", "&l26A", "E") or record names
    std::string text;                   // other text between commands (HP-GL/2, TCLWARE)
    std::vector<Bytes> payloads;        // the coded data of every PCL or ESC/P2 row part, as sent
    std::size_t count_events(char kind) const;
    bool has_command(const std::string& command) const;
};

// ---- The inverse codecs; each answers false on data that does not decode ------

// PCL method 1 pairs into a row of `width` bytes (the rest zero).
bool unpack_rle_bytes(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width);
// PackBits (PCL method 2, TIFF, Epson) into a row of `width` bytes (rest zero).
bool unpack_packbits(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width);
// Consumes PackBits until `width` bytes are made; `used` is the input taken.
bool unpack_packbits_count(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width,
                           std::size_t& used);
// PCL method 3: applies a delta row to the seed row in place.
bool apply_delta_row(const std::uint8_t* p, std::size_t n, Bytes& seed);
// Colour runs into three bytes a pixel (red, green, blue with the lowest blue bit 0).
bool unpack_colour_runs(const std::uint8_t* p, std::size_t n, Bytes& rgb, std::size_t pixels);
// OYO row items into `row` until `width` bytes or the end of the data.
bool unpack_oyo(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width);
// CalComp row encoding: consumes until `width` bytes are made.
bool unpack_ccrf(const std::uint8_t* p, std::size_t n, Bytes& row, std::size_t width, std::size_t& used);
// Versatec words.
bool unpack_vtec(const std::uint16_t* p, std::size_t n, std::vector<std::uint16_t>& row, std::size_t words);

// ---- Streams ----------------------------------------------------------------

// How the raster rows of a PCL/RTL stream are coded.
enum class PclRows {
    Planes,      // ESC*b…V/W plane rows, methods 0 to 3 (ESC*b#M or ESC*b#m)
    Rgb24,       // ESC*b…W rows of three bytes a pixel, methods 0 to 3
    ColourRuns,  // ESC*b…W colour runs; ESC*b0W repeats the previous row
};
// PCL, RTL, HP-GL/2 and PJL (RTL, RTL650, PCL, RTLX00, IJ1800, Lite, TL1290,
// ColorLED, NeuraLog). Events: 'A' start raster, 'C' end raster, 'E' reset,
// 'F' form feed, 'U' universal exit.
Decoded decode_pcl(const Bytes& stream, PclRows kind, int width_px);
// ESC/P2 and the Stylus Pro form (remote mode, ESC i rows). Parts are tagged by
// their colour byte. Events: 'E' ESC @, 'F' form feed, 'R' remote mode.
Decoded decode_escp2(const Bytes& stream, int width_px);
// OYO. Events: 'd' BA 64, 'P' BA 50, 'B' BA 51.
Decoded decode_oyo(const Bytes& stream, int width_px);
// CalComp CCRF: rows of `planes` plane rows each. Events: 'H' text header, 'P' page end.
Decoded decode_ccrf(const Bytes& stream, int width_px, int planes, bool compressed);
// Printrex: mono rows (device row length `device_row`) or colour records of
// 2560 bytes, parts tagged 'Y', 'M', 'C'. Events: 'B' band end, 'F' form feed.
Decoded decode_printrex(const Bytes& stream, int width_px, int device_row);
// Versatec VTEC records. Events: 'P' page record.
Decoded decode_vtec(const Bytes& stream, int width_px);
// ISys Thermal. Events: 'F' form feed, 'Z' end byte 04.
Decoded decode_thermal(const Bytes& stream, int width_px);

}  // namespace rdo_test
