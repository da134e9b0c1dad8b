// The row compressors of the printer and plotter drivers. Each takes an output
// buffer, the row and its length, and answers the bytes written. The output
// buffer must hold the worst case that the matching *_max function gives for
// that length; callers size their buffers from the widest row they take.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- PCL and RTL (HP) --------------------------------------------------------

// PCL method 1: runs of equal bytes as (count - 1, byte), runs over 256 bytes in
// pieces (255, byte). Worst case twice the row.
int rdo_rle_bytes(std::uint8_t* out, const std::uint8_t* in, int count);
constexpr std::size_t rdo_rle_bytes_max(std::size_t count) {
    return 2 * count + 2;
}

// PCL method 2 (PackBits): repeats of 2 to 128 as (1 - n, byte), literals of 1 to
// 128 as (n - 1, bytes); a literal keeps pairs and stops before three equal bytes;
// zero bytes that end the row are left out (the printer fills the row with zero).
int rdo_packbits_pcl(std::uint8_t* out, const std::uint8_t* in, int count);
constexpr std::size_t rdo_packbits_pcl_max(std::size_t count) {
    return count + count / 128 + 2;
}

// PCL method 3 (delta row against the previous row): groups of 1 to 8 changed
// bytes, each a command byte ((n - 1) << 5 | offset) with offset extension bytes
// and the new bytes. Answers the length, or -count when the result would not be
// shorter than the row. `out` must hold `count` bytes.
int rdo_delta_row(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* out, int count);

// Colour runs of 32-bit pixels 0xRRGGBBxx (PCL3GUI): units of a command byte and
// the 24-bit colour shifted right by one bit. Compression 0: every pixel a unit;
// 1: runs of pixels equal in red, green and the top seven bits of blue. Colour
// type 0 sends the luminance in all three components. Other compressions write
// nothing. Worst case four bytes a pixel.
int rdo_rle_color(std::uint8_t* out, const std::uint32_t* pixels, int count, int compression,
                  int colour_type);
constexpr std::size_t rdo_rle_color_max(std::size_t pixels) {
    return 4 * pixels + 8;
}

// The grey of one 32-bit pixel as the colour runs send it for colour type 0.
inline std::uint8_t rdo_rle_luminance(std::uint32_t pixel) {
    const unsigned r = (pixel >> 24) & 0xFF, g = (pixel >> 16) & 0xFF, b = (pixel >> 8) & 0xFF;
    return static_cast<std::uint8_t>((59 * g + 11 * b + 30 * r + 50) / 100);
}

// ---- Epson, ISys and NeuraLog -----------------------------------------------

// TIFF PackBits as ESC/P2 compression mode 1 reads it: two or more equal bytes
// always form a repeat (1 - n, byte), a literal never holds two equal neighbours;
// repeats over 128 in pieces of 128 with a remainder of one byte sent as a literal.
int rdo_packbits_epson(std::uint8_t* out, const std::uint8_t* in, int count);
constexpr std::size_t rdo_packbits_epson_max(std::size_t count) {
    return count + count / 3 + count / 128 + 4;
}

// ---- TIFF ------------------------------------------------------------------------

// TIFF PackBits (compression 32773) of one row, byte for byte as libtiff writes
// it: repeats of 2 to 128 as (1 - n, byte), literals of 1 to 128 as (n - 1,
// bytes); a repeat of two between two literals joins them into one while the
// literal stays under 127 bytes. A strip is its rows' encodings one after
// another. Long repeats are found eight bytes at a time.
int rdo_packbits_tiff(std::uint8_t* out, const std::uint8_t* in, int count);
// No item is more than twice the bytes it stands for (a literal of one, a
// repeat of two): rows of pairs and single bytes ("aabbc" again and again)
// grow by a fifth.
constexpr std::size_t rdo_packbits_tiff_max(std::size_t count) {
    return 2 * count + 2;
}

// ---- Plotters ------------------------------------------------------------------

// OYO row encoding into a buffer of `capacity` bytes: runs as BA 04 (n - 1, two
// bytes low first) byte, single bytes as BA 01 byte (0xBA doubled), literal blocks
// as BA 03 (n - 1) bytes. Before each item at least 5 bytes must be free and a
// literal block must fit whole; answers -1 when the row does not fit (the caller
// then sends it raw).
int rdo_oyo_encode_row(std::uint8_t* out, int capacity, const std::uint8_t* in, int count);
constexpr int kRdoOyoRowBuffer = 2688;

// CalComp CCRF row encoding: runs of 1 to 127 as (count, byte), longer runs as
// 00, the count high first with the top bit set, the byte (pieces of 32767);
// literals of 2 to 127 as (0x80 + count, bytes), a single literal as 01 byte.
int rdo_ccrf_encode_row(std::uint8_t* out, const std::uint8_t* in, int count);
constexpr std::size_t rdo_ccrf_encode_max(std::size_t count) {
    return count + count / 3 + count / 127 + 8;
}

// Versatec row encoding of 16-bit words: a run of k zero words (1 to 32767) as the
// word -k, a run of m non-zero words as m and the words. Answers the words written.
int rdo_vtec_encode_row(std::uint16_t* out, const std::uint16_t* in, int words);
constexpr std::size_t rdo_vtec_encode_max(std::size_t words) {
    return words + words / 2 + 2;
}
