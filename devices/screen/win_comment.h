// The private comment records that the screen device writes into the metafiles
// it draws into, for the metafile converter to read back. Every record is the
// data of one comment: little-endian 32-bit words, the code first.
#pragma once

#include <cstdint>

enum : std::int32_t {
    // 48 + n bytes: destination x, y (after the flip), destination width, height (signed), 0,
    // bytes per pixel row, pixels per row, rows, raster operation, n; n bytes of a zlib stream of
    // the cells as 24-bit rows (top row first, blue, green, red, rows padded to four bytes); four
    // zero bytes. Written by the cell-array slot in place of drawing when the host asks for it.
    WIN_COMMENT_CELL_ARRAY = -2992,
    WIN_COMMENT_EDGE_WIDTH_MODE = -2993,    // 8 bytes: the edge width specification mode
    WIN_COMMENT_RESTRICTED_TEXT = -2994,    // 16 bytes: box width, box height, restricted text type
    WIN_COMMENT_CHAR_HEIGHT = -2995,        // 8 bytes: the character height, rounded
    WIN_COMMENT_LINE_WIDTH_MODE = -2996,    // 8 bytes: the line width specification mode
    WIN_COMMENT_PATTERN_SIZE = -2997,       // 12 bytes: pattern width, height
    WIN_COMMENT_TRANSPARENT_CELLS = -2998,  // 12 bytes: 1, -1
};
// Bytes of the cell-array record before its zlib stream.
constexpr std::uint32_t WIN_COMMENT_CELL_ARRAY_HEAD = 44;
