// TrueType text: metafile text drawn and measured with the installed TrueType
// and OpenType faces through FreeType, for any device. Glyphs are rendered
// into bitmaps and handed to the current device's cell_array slot with a
// transparent colour; an opaque text box goes to its fill_area slot.
//
// The module keeps the list of installed faces (from the folders of the font
// path and fontconfig's installed fonts, kept between runs in the per-user
// cache file "tavrin_font_cache.ini"), the faces opened per font index and
// one FreeType instance. They are made at the first TrueType text of a
// metafile and released at its END METAFILE (em_ttf_release, called by the
// interpreter). One interpreter run at a time uses them.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>

struct dara_cell_attr;

constexpr int EM_TTF_MAX_FONTS = 2048;    // entries of the font list
constexpr int EM_TTF_FACE_SLOTS = 257;    // font indices 0 to 256 keep their face
constexpr int EM_TTF_NO_FACE = 310;       // no face for the text: the caller falls back
constexpr int EM_TTF_MAX_NAME = 259;      // units of a localized family name, at most
constexpr long EM_TTF_CACHE_AGE = 86400;  // seconds a cache file is trusted
constexpr std::int64_t EM_TTF_MAX_GLYPH_CELLS = std::int64_t(1) << 24;  // pixels of one glyph bitmap
constexpr const char* EM_TTF_CACHE_FILE = "tavrin_font_cache.ini";
constexpr const char* EM_TTF_SYSTEM_FONTS = "winfontreg";  // the installed fonts on a font path

// Results of em_ttf_cache_read.
constexpr int EM_TTF_CACHE_OK = 0;
constexpr int EM_TTF_CACHE_NO_FOLDER = 3;  // no cache folder
constexpr int EM_TTF_CACHE_BAD_LINE = 4;   // an entry line without three fields, or too many entries
constexpr int EM_TTF_CACHE_NO_FILE = 5;    // the file cannot be opened
constexpr int EM_TTF_CACHE_BAD_INDEX = 6;  // a face index that does not read as an integer
constexpr int EM_TTF_CACHE_TOO_OLD = 7;    // written more than a day ago (or a day ahead)
constexpr int EM_TTF_CACHE_BAD_HEAD = 8;   // unreadable start, time or count line
constexpr int EM_TTF_CACHE_BAD_COUNT = 9;  // the entries do not match the count
// Results of em_ttf_cache_write.
constexpr int EM_TTF_WRITE_CANNOT_CREATE = 1;
constexpr int EM_TTF_WRITE_FAILED = 2;
constexpr int EM_TTF_WRITE_NO_FOLDER = 3;

// One entry of the font list: a family name (with its style unless that is
// "Regular" or "Normal", or a localized family name), the font file and the
// face within it.
struct em_ttf_font {
    std::u16string family;
    std::string path;
    std::int32_t face_index;
};

// ---- Engine and font list ----

// Resets the face cache, starts FreeType (310 when it cannot) and builds the
// font list for the ';'-separated font path; 0. A running state is released first.
int em_ttf_init(const char* font_path);
// Builds the font list: from the cache file when it is accepted, else by
// scanning the font path's folders ("*.ttf", then "*.ttc") and the installed
// fonts ("winfontreg", appended when the path does not name it), after which
// the cache file is written. 0, or 310 without FreeType.
int em_ttf_font_list(const char* font_path);
// Loads the font list from the cache file: EM_TTF_CACHE_OK, or one of the
// codes above with *rebuild set to 1 and the list left empty.
int em_ttf_cache_read(int* rebuild);
// Writes the font list to the cache file when `rebuild` is 1 (else 0 and
// nothing happens): 0, or one of the EM_TTF_WRITE_ codes. The file is
// written beside its place and renamed over it.
int em_ttf_cache_write(int rebuild);
// Where the cache file lives (empty when there is no cache folder).
std::string em_ttf_cache_path();
// Adds the faces of a font file (all of them) or of one face (index >= 0).
void em_ttf_add_file(const char* path, int face_index);

// The entries; em_ttf_font_add adds one unless an entry of exactly the same
// name is listed, the name is empty or the list is full (1 when added).
int em_ttf_font_count();
const em_ttf_font* em_ttf_font_at(int i);
int em_ttf_font_add(const std::u16string& family, const std::string& path, std::int32_t face_index);
// Empties the list.
void em_ttf_font_list_clear();
// How many times the font list was built by scanning, since the program started.
long em_ttf_scan_count();
// The running FreeType instance, null before em_ttf_init and after the release.
FT_Library em_ttf_engine();

// ---- Faces ----

// The lookup key of a font name: the name without surrounding blanks, or
// "arial" for no name.
std::u16string em_ttf_face_key(const char16_t* name);
// The list entry for a font name (without regard to case), -1 for none; with
// character set type 4 (complete code) "Arial" takes a later "Arial Unicode MS".
int em_ttf_find_entry(const char16_t* font_name, int charset_type);
// Opens the face for a font name: its list entry, else fontconfig's face when
// it stands for the name (a metric-compatible alias); null when neither. The
// caller closes it. Starts the engine with the font path when needed.
FT_Face em_ttf_find_face(const char16_t* font_name, const char* font_path, int charset_type);

// ---- Helpers ----

// Rotates {x, y} by `angle` degrees counter-clockwise, exactly for quarter turns.
void em_ttf_rotate(double angle, double v[2]);
// The Unicode code point of a character code read as Windows-1252: 0xA0
// becomes a blank, codes the table leaves unassigned stay, all others above
// 0xFF and below 0x80 pass through.
std::uint32_t em_ttf_cp1252(std::uint32_t code);

// ---- Slot routines (device handle, dara_text_attr, dara_text_record) ----

// Draws one text through the current device's fill_area and cell_array
// slots: 0, 310 without a face, or the status of the last character.
int em_ttf_text(void* device, void* argument, void* record);
// A device drawing onto pages of paths takes each glyph as the contours of its
// outline rather than as cells: `xy` holds the points (device units, y up, the
// curves flattened to a sixteenth of a unit), contour i ends before point
// ends[i]; they fill by the non-zero rule in `colour` (0xRRGGBB00). The sink
// answers as a slot does. Set around a call of em_ttf_text; null: cells.
using em_ttf_outline_sink = int (*)(void* context, const double* xy, const int* ends, int contours,
                                    std::uint32_t colour);
void em_ttf_set_outline_sink(em_ttf_outline_sink sink, void* context);
// A device that draws glyph bitmaps itself takes each glyph as its rendered
// values and the colour of each value rather than as 32-bit cells: the same
// pixels as the cell array the glyph would be (its first cell's outer corner
// at (px, py), its rows running along x and downwards, one cell a pixel).
struct em_ttf_glyph {
    int px, py;                   // the outer corner of the top left pixel, device units (y up)
    int columns, rows;            // pixels across and down
    const unsigned char* values;  // the rows from the top, `pitch` bytes apart
    std::int64_t pitch;           // bytes from one row to the next
    int bits;  // 8: a byte a pixel; 1: a bit a pixel, the first in the most significant bit
    const std::uint32_t* palette;  // the cell colour of each value, 0xRRGGBB00; palette[0], no
                                   // coverage, is the cell attributes' transparent colour
    int palette_count;             // 2 for bits 1, 256 for bits 8
};
// The sink answers as the cell_array slot does; `attr` is the cell attributes
// the cells would have gone with. Set around a call of em_ttf_text; null: cells.
using em_ttf_glyph_sink = int (*)(void* context, const em_ttf_glyph& glyph, dara_cell_attr* attr);
void em_ttf_set_glyph_sink(em_ttf_glyph_sink sink, void* context);
// Fills the module's own 18-point text extent box and points the text
// record at it: 0, 310 without a face, or the status of the last glyph.
int em_ttf_text_extent(void* device, void* argument, void* record);
