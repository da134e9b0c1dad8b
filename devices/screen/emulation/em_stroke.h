// Stroke-font text: device-independent text drawn from the system's own
// vector fonts (".fnt" files on the font path). A stroke font's glyphs are
// drawn as polylines of a given width, an outline font's are filled as
// polygon sets; both go through the interpreter's current slot table, so any
// device can use them. Metafile font names are mapped to fonts through the
// font alias table ("alias.fnt" on the font path, or a built-in table).
//
// Files: em_loadfnt (the .fnt file: reading, writing, descrambling),
// em_mapfnts (alias table and name scores), em_stroke (the text slot entry
// points: font selection and line splitting), em_gentext (layout and glyph
// interpretation).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"

// ---- status ----
constexpr int EM_ST_NO_FONT = 310;  // no font could be loaded for a text

// ---- the .fnt file ----
// Big-endian throughout: a 26-byte header, 12-byte glyph records, 16-bit
// stroke words (scrambled), 4-byte kerning pairs. See the emulation README.
constexpr int EM_FNT_HEADER_BYTES = 26;
constexpr int EM_FNT_GLYPH_BYTES = 12;
constexpr int EM_FNT_KERN_BYTES = 4;
constexpr int EM_FNT_STROKE_FLAG = 2;  // font flags: glyphs drawn as polylines
// The seed of the scrambling stream: shared by every writer and the loader.
constexpr std::int32_t EM_FNT_SEED = 0x2D5E7A31;
// Stroke word operations.
constexpr int EM_OP_MOVE = 'm';   // x, y: output the figure, start a new one
constexpr int EM_OP_LINE = 'l';   // x, y: end the contour, start a new one
constexpr int EM_OP_DRAW = 'd';   // x, y: line to
constexpr int EM_OP_CURVE = 'b';  // x1, y1, x2, y2, x3, y3: cubic Bezier

struct em_glyph {
    unsigned char code;  // the 8-bit character code of the glyph
    unsigned char unused;
    short advance;  // glyph units
    short unused2;
    int first_word;  // index of the glyph's first stroke word
};

struct em_kern {
    unsigned short key;  // first code x 256 + second code
    short advance;       // of the second glyph after the first
};

struct em_font {
    int glyph_count;
    int kern_count;
    int word_count;
    short flags;  // EM_FNT_STROKE_FLAG set: a stroke font, else an outline font
    short cell_left;
    short bottom_line;
    short cell_right;
    short top_line;
    short cap_height;
    short unused;
    short pitch_top;
    short pitch_bottom;
    em_kern* kerns;  // tracked blocks, owned by the alias row
    em_glyph* glyphs;
    short* words;
    // Derived at load: the first glyph of each code (-1 none), and whether
    // the font has any lowercase or uppercase ASCII letter.
    short lookup[256];
    bool has_lower;
    bool has_upper;
};

struct em_alias_row {
    char* font_name;  // compared with metafile font names
    char* file_name;  // the .fnt file, looked up on the font path
    em_font font;     // empty until loaded
};

// The next value of the minimal standard generator of Park and Miller
// (16807, 2^31 - 1, Schrage's decomposition) from *state, stored back.
std::int32_t em_fnt_random(std::int32_t* state);
// Reads `count` elements of `size` bytes: the count, or 0 after logging the
// read's number (since the load began), the elements read and asked.
long fileRead(void* buffer, std::size_t size, long count, std::FILE* file);
// Loads the .fnt file at `path` into the row: 0; 1 the file cannot be
// opened; 2 a read failed, memory ran out or the file is malformed (counts,
// glyph word indexes): the row's font is then empty.
int loadfnt(em_alias_row* row, const char* path);
// Frees a row's loaded font and empties it.
void em_font_free(em_font* font);
// Writes `font` to `path` as a .fnt file (the stroke words scrambled): 0, or
// 1 when the file cannot be written or the font's counts are out of range.
int em_fnt_write(const char* path, const em_font* font);

// ---- font alias table ----
// Row `row` of the current table (loaded by em_mapfnts), null outside it.
em_alias_row* em_alias_table_row(int row);
// The index of the table's last row; 0 while no table is loaded.
int em_alias_table_last();
// Metafile font name to alias row: loads the table when it is not loaded;
// 1 for a null or empty name; the best-scoring row from 1 on; 0 when none
// scores above 0. `font_path` is ';'-separated and may be null.
int em_mapfnts(const char* font_path, const char16_t* name);
// The score of requested name `a` against row name `b`: 0x7FFFFFFF same
// words in the same places, 0x7FFFFFFE same words, else 100 per common word
// less 99 per common decoration word (row 0's words), not below 0.
int em_font_name_score(const char* a, const char* b);
// UTF-16 to 8-bit: units above 255 become '?'; null gives an empty text.
std::string em_narrow(const char16_t* text);
// END PICTURE: frees the table and its fonts, clears the font index cache.
void em_mapfnts_reset();
// The font index cache: the row of metafile font index |index|, 0 when not
// mapped yet; em_font_cache_set stores one. Indexes 1 to 256 have a slot
// each; a few others (0 and above 256) are kept in a short list beside it,
// and when that is full they are not kept (get answers 0 and set does nothing).
int em_font_cache_get(int index);
void em_font_cache_set(int index, int row);
// The font-path warning flag: set after a reset, cleared once warned.
bool em_font_path_warning_take();

// ---- text ----
// The text and text_extent slots: (device handle, dara_text_attr*,
// dara_text_record*). em_stroke: EM_ST_NO_FONT when no font could be
// loaded, else the status of the last slot call made (0 when none).
// em_stroke_text_extent points the record's extent_box at the alignment grid
// of the last line measured (valid until the next stroke text call).
int em_stroke(void* device, void* argument, void* record);
int em_stroke_text_extent(void* device, void* argument, void* record);

// Resets the stroke text state; 0.
int em_gentext_init();
// Frees the glyph point buffer (END PICTURE).
void em_gentext_free_buffer();
// Lays out and draws one line of text (no line breaks) in the row's font.
int em_gentext(dara_text_attr* attr, dara_text_record* rec, int stroke_width, em_alias_row* row,
               void* device);
// Appends a device offset to the glyph point buffer: 0, or 1 when it cannot grow.
int savexy(float x, float y);
// Interprets glyph `index` of the current font: 0, or 1 for an unknown word.
int genLetter(int index);
// Measuring mode: set while em_stroke_text_extent runs; nothing is drawn.
void em_gentext_set_measuring(bool on);
// The alignment grid of the last line laid out: 15 device offsets (rows
// bottom, base, half, cap, top; columns left, centre, right), then 3 zero
// points so that 18-point readers stay inside.
float (*em_gentext_grid())[2];
// The VDC vector from one line to the next of the last line laid out.
void em_gentext_line_advance(double* x, double* y);
