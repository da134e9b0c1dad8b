// The table-building attribute elements of class 5 (colour table, pattern
// table and pattern size, interpolated interior), called by dara_c05.
#pragma once

#include "interpreter/reader/dara_item.h"

// Largest pattern PATTERN TABLE accepts, in cells.
constexpr long DARA_MAX_PATTERN_CELLS = 1L << 20;

// Statuses of the attribute elements.
constexpr int DARA_ST_BAD_WIDTH = 62;           // LINE WIDTH, EDGE WIDTH not a number
constexpr int DARA_ST_BAD_EXPANSION = 70;       // CHARACTER EXPANSION FACTOR not a number
constexpr int DARA_ST_BAD_TEXT_VALUE = 73;      // CHARACTER SPACING, CHARACTER HEIGHT
constexpr int DARA_ST_BAD_VECTOR = 74;          // CHARACTER ORIENTATION, SYMBOL SIZE
constexpr int DARA_ST_BAD_PATTERN_INDEX = 75;   // PATTERN TABLE index negative
constexpr int DARA_ST_BAD_PATTERN_SIZE = 79;    // PATTERN TABLE nx or ny below 1 (or too many cells)
constexpr int DARA_ST_PATTERN_TABLE_FULL = 82;  // PATTERN TABLE: no entry for the index
constexpr int DARA_ST_COLOUR_TABLE_END = 86;    // COLOUR TABLE past the last entry
constexpr int DARA_ST_BAD_OFFSET = 146;         // LINE TYPE INITIAL OFFSET not a number
constexpr int DARA_ST_BAD_SYMBOL_VECTOR = 311;  // SYMBOL ORIENTATION with a zero vector

int dara_c05_colour_table(dara_item* item, int length);
int dara_c05_pattern_table(dara_item* item);
int dara_c05_pattern_size(dara_item* item);
int dara_c05_interpolated_interior(dara_item* item);
