// Text on the screen device: the text mode of each text, the nominal font
// that measures it, metafile font names as system faces, and the fallbacks
// to TrueType and stroke-font text.
#pragma once

#include <cstddef>

#include "devices/screen/win_state.h"
#include "interpreter/attributes/dara_attr.h"

constexpr std::size_t WIN_FACESIZE = 32;  // face name units with the terminator

// Text modes.
constexpr int WIN_TEXT_UNDECIDED = -1;
constexpr int WIN_TEXT_GDI = 0;
constexpr int WIN_TEXT_STROKE = 1;
constexpr int WIN_TEXT_TRUETYPE = 2;

// Splits a metafile font name into a face (WIN_FACESIZE units), a weight (0
// when the name gives none) and an italic flag. 0, or 301 without memory.
int win_parse_font_name(const char16_t* name, char16_t* face, int* weight, int* italic);
// The character set of a character set type and designation.
int win_charset(int type, const char16_t* designation);
// Where the current text font stands in the metafile's font list: |font - 1|,
// or 0 when that is not below the number of names.
int win_font_index(const dara_text_attr* rec);
// The font list name of the text's font (null when there is none): the name
// the text's attributes carry for a font index of 1 and up, otherwise (and
// when they carry none) the name at win_font_index in the current list.
const char16_t* win_font_name(const dara_text_attr* rec);
// Face, weight, italic flag and character set of the text's font ("Arial"
// for a font without a name); 1 when the text is drawn with wide
// characters (a complete-code character set), else 0; 301 without memory.
int win_font_face(const dara_text_attr* rec, char16_t* face, int* weight, int* italic, int* char_set);

// The horizontal alignment the text is drawn with (1 left, 2 centre, 3
// right, 4 continuous; normal follows the text path) and, in *row, the row of
// the text extent box whose left point the vertical alignment puts on the
// position (4 top, 3 cap, 2 half, 1 base for base and normal, -1 none for
// bottom and continuous). Values outside the alignment table count as normal.
int win_text_halign(const dara_text_attr* rec, int* row);

// The text mode decided for the current text by the text_extent slot.
int win_current_text_mode(const win_state* s);

// Fallbacks for skewed and vertical text and for GDI text that fails, with
// the arguments of the text slots: the TrueType text (em_ttf.h) and the
// stroke-font text (em_stroke.h) of the emulation layer.
int em_ttf_text_extent(void* device, void* argument, void* record);
int em_ttf_text(void* device, void* argument, void* record);
int em_stroke_text_extent(void* device, void* argument, void* record);
int em_stroke(void* device, void* argument, void* record);
