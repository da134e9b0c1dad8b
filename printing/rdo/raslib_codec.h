// libtiff's codecs outside a TIFF file: the image is written as a one-strip
// TIFF in memory (TIFFClientOpen) with the chosen compression, and its raw
// strip is the encoded data. Serves the PDF and CALS writers: CCITT
// run-length, Group 3 (one-dimensional), Group 4, LZW and JPEG (YCbCr, the
// tables in the stream).
#pragma once

#include <cstddef>

struct raslib_codec;

// Starts an encoder for one image of width x height; compression is a TIFF
// compression number (2, 3, 4, 5 or 7), quality is for JPEG. Null with
// *status -1 when the set-up fails (memory, a layout the codec cannot take),
// -7 when the codec refuses to start.
raslib_codec* raslib_codec_open(int compression, int width, int height, int bits, int samples, int quality,
                                int* status);
// Encodes the next row ((width x samples x bits + 7) / 8 bytes); 0, or -7 when
// the codec refuses it.
int raslib_codec_row(raslib_codec* c, const unsigned char* row);
// Ends the encoder; the encoded data are then at *data (*size bytes), owned
// by the codec until raslib_codec_free. 0, or -7 when the data cannot be had.
int raslib_codec_finish(raslib_codec* c, const unsigned char** data, std::size_t* size);
void raslib_codec_free(raslib_codec* c);
