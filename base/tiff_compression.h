// The TIFF compressions the product decodes, by their TIFF numbers, and the
// names of the others. The TIFF page view (and with it the thumbnailer) and
// the TIFF print decode these and refuse every other compression by name,
// whatever the system's libtiff could decode: none (1), CCITT modified
// Huffman (2), CCITT Group 3 (3) and Group 4 (4) fax, LZW (5), JPEG (7),
// Deflate (8, and 32946 as older writers number it) and PackBits (32773).
#pragma once

#include <string>

bool tiff_compression_decoded(unsigned compression);
// "OJPEG (6)", "ZSTD (50000)", ...; "compression N" for a number without a name.
std::string tiff_compression_name(unsigned compression);
