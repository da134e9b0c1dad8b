// The data encoders of the PostScript driver: the RunLengthDecode form of one
// row, the ASCII85 and ASCIIHex line encoders (lines of at most 80
// characters), and the Flate stream of one page. The encoders write through a
// sink, so the driver and the tests choose where the bytes go.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// Writes n bytes; answers 0, or -7 when the write was short.
using rdo_ps_sink_fn = int (*)(void* sink_data, const unsigned char* data, std::size_t n);

constexpr int kPsLineChars = 80;

// The ASCII encoding of one page: ASCII85 (hex 0) or ASCIIHex (hex 1).
struct rdo_ps_ascii {
    int hex;
    unsigned char line[kPsLineChars + 1];  // 80 characters and the line feed
    int line_chars;
    std::uint32_t group;  // ASCII85: the bytes gathered, most significant first
    int group_bytes;      // 0 to 4
    rdo_ps_sink_fn sink;
    void* sink_data;
};

void rdo_ps_ascii_init(rdo_ps_ascii* a, int hex, rdo_ps_sink_fn sink, void* sink_data);
// Encodes n bytes; 0 or -7.
int rdo_ps_ascii_put(rdo_ps_ascii* a, const unsigned char* data, std::size_t n);
// Ends the page's data: the pending ASCII85 group, the last line, then "~>"
// (ASCII85) or "80>" (ASCIIHex: the run-length end-of-data byte and the end
// mark) on a line of its own. The group state is cleared. 0 or -7.
int rdo_ps_ascii_finish(rdo_ps_ascii* a);

// The largest run-length output of n input bytes: a one-byte literal before
// every two-byte run costs 4 bytes for 3 (n / 3 covers it and the literal
// headers).
constexpr std::size_t rdo_ps_runlength_bound(std::size_t n) {
    return n + n / 3 + 2;
}
// Encodes one row in the RunLengthDecode form (runs of 2 to 128 equal bytes as
// 257 - n and the byte, literals of at most 127 bytes as n - 1 and the bytes)
// into out (rdo_ps_runlength_bound(n) bytes); answers the encoded length.
std::size_t rdo_ps_runlength(const unsigned char* in, std::size_t n, unsigned char* out);

// The Flate stream of one page (zlib level 9).
struct rdo_ps_flate {
    z_stream* stream;  // null when not open
    unsigned char* out;
    std::size_t out_size;
};

// Opens the stream with an output buffer of 32 + 1.001 x band_bytes; 0, -1
// (memory) or -15 (zlib).
int rdo_ps_flate_begin(rdo_ps_flate* f, std::size_t band_bytes);
// Compresses n bytes and encodes every output chunk; 0, -7, or the negative
// zlib status (the stream is then ended).
int rdo_ps_flate_put(rdo_ps_flate* f, const unsigned char* data, std::size_t n, rdo_ps_ascii* a);
// Finishes the stream, encodes the rest and releases the stream; 0, -7 or -15.
int rdo_ps_flate_finish(rdo_ps_flate* f, rdo_ps_ascii* a);
// Releases whatever the stream still holds (safe to call twice).
void rdo_ps_flate_release(rdo_ps_flate* f);
