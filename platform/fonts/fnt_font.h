// Fonts for the drawing-context facade and the screen device: a font made from
// a logical description, the installed face that stands behind it (found
// through fontconfig), its metrics as the face's own OS/2, hhea and post tables
// define them (read through FreeType), advances and extents of strings, byte
// strings mapped to characters by character set, and the outlines of a string
// placed and rotated in device pixels, ready to be filled by a painter.
//
// Coordinates are device pixels with y growing downwards. Angles are tenths of
// a degree, counter-clockwise as seen on the screen. Every call answers an int
// status (FNT_OK or one of the FNT_ERR_ codes) unless it says otherwise.
// The module keeps process-wide state (the font engine, the fontconfig
// configuration, a cache of resolved names and one of opened faces) behind one
// lock, so fonts may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FNT_OK = 0;
constexpr int FNT_ERR_ARG = 1;      // a null pointer or a value out of range
constexpr int FNT_ERR_ENGINE = 2;   // the font engine or fontconfig could not be started
constexpr int FNT_ERR_NOFACE = 3;   // no installed outline face could be found or opened
constexpr int FNT_ERR_NOMEM = 301;  // memory ran out

// Character sets of a logical font.
constexpr int FNT_ANSI_CHARSET = 0;
constexpr int FNT_DEFAULT_CHARSET = 1;
constexpr int FNT_SYMBOL_CHARSET = 2;
constexpr int FNT_MAC_CHARSET = 77;
constexpr int FNT_SHIFTJIS_CHARSET = 128;
constexpr int FNT_HANGUL_CHARSET = 129;
constexpr int FNT_GB2312_CHARSET = 134;
constexpr int FNT_CHINESEBIG5_CHARSET = 136;
constexpr int FNT_GREEK_CHARSET = 161;
constexpr int FNT_TURKISH_CHARSET = 162;
constexpr int FNT_HEBREW_CHARSET = 177;
constexpr int FNT_ARABIC_CHARSET = 178;
constexpr int FNT_BALTIC_CHARSET = 186;
constexpr int FNT_RUSSIAN_CHARSET = 204;
constexpr int FNT_THAI_CHARSET = 222;
constexpr int FNT_EASTEUROPE_CHARSET = 238;
constexpr int FNT_OEM_CHARSET = 255;

// Weights (0 asks for the normal weight).
constexpr int FNT_FW_DONTCARE = 0;
constexpr int FNT_FW_THIN = 100;
constexpr int FNT_FW_LIGHT = 300;
constexpr int FNT_FW_NORMAL = 400;
constexpr int FNT_FW_MEDIUM = 500;
constexpr int FNT_FW_SEMIBOLD = 600;
constexpr int FNT_FW_BOLD = 700;
constexpr int FNT_FW_HEAVY = 900;

constexpr std::size_t FNT_FACESIZE = 32;    // face name units with the terminator
constexpr std::size_t FNT_FAMILYSIZE = 64;  // family name units with the terminator
constexpr std::size_t FNT_PATHSIZE = 4096;  // font file path bytes with the terminator

// A logical font.
struct FntLogFont {
    // Negative: the em height in pixels; positive: the cell height (ascent +
    // descent); 0: the default size (a cell of 16 pixels).
    std::int32_t height;
    // Average character width in pixels; 0 keeps the face's own proportions.
    std::int32_t width;
    std::int32_t escapement;   // direction of the base line, tenths of a degree
    std::int32_t orientation;  // rotation of each glyph, tenths of a degree
    std::int32_t weight;       // 100 to 900; 0 for normal
    std::uint8_t italic;
    std::uint8_t underline;
    std::uint8_t strike_out;
    std::uint8_t char_set;
    char16_t face_name[FNT_FACESIZE];  // read up to the terminator or the end of the array
};

// The installed face found for a name, weight and slant.
struct FntFaceInfo {
    // The face reported back: the name asked for when the installed face is
    // that family or fontconfig's substitute for it (metric-compatible
    // aliases such as Liberation Sans for "Arial" and "Helvetica"), else the
    // installed family.
    char16_t face_name[FNT_FACESIZE];
    char16_t family[FNT_FAMILYSIZE];  // the installed face's family
    char file[FNT_PATHSIZE];          // its font file (UTF-8) ...
    std::int32_t face_index;          // ... and the face within the file
    std::int32_t weight;              // weight of the installed face, 100 to 1000
    std::uint8_t italic;              // the installed face slants
    std::uint8_t matches_request;     // the installed face counts as the one asked for
    std::uint8_t synthetic_bold;      // outlines are emboldened for a bold request
    std::uint8_t synthetic_italic;    // outlines are slanted for an italic request
};

// Metrics of a font in whole pixels (rounded to nearest), and the exact scale.
struct FntMetrics {
    std::int32_t height;            // cell height = ascent + descent
    std::int32_t ascent;            // OS/2 usWinAscent, else hhea ascender
    std::int32_t descent;           // OS/2 usWinDescent, else -hhea descender
    std::int32_t internal_leading;  // cell height - em height
    std::int32_t external_leading;  // hhea line gap beyond the cell
    std::int32_t ave_char_width;    // OS/2 xAvgCharWidth
    std::int32_t max_char_width;    // hhea advanceWidthMax
    std::int32_t weight;            // the logical weight (400 when 0 was asked)
    std::uint8_t italic;
    std::uint8_t underlined;
    std::uint8_t struck_out;
    std::uint8_t char_set;            // the realized set: symbol for a symbol face
    std::int32_t em_square;           // font units per em
    std::int32_t em_height;           // pixels per em
    std::int32_t typo_ascent;         // OS/2 sTypoAscender (positive)
    std::int32_t typo_descent;        // OS/2 sTypoDescender (negative)
    std::int32_t typo_line_gap;       // OS/2 sTypoLineGap
    std::int32_t cap_height;          // OS/2 sCapHeight (version 2 and later), else 0
    std::int32_t x_height;            // OS/2 sxHeight (version 2 and later), else 0
    std::int32_t underline_position;  // top of the underline above the base line (negative: below)
    std::int32_t underline_thickness;
    std::int32_t strikeout_position;  // top of the strike-out line above the base line
    std::int32_t strikeout_size;
    double scale_x;  // pixels per font unit across (with the logical width)
    double scale_y;  // pixels per font unit up
};

// ---- Faces ----

// Finds the installed outline face for a face name (UTF-16, null or empty for
// fontconfig's default), a weight (0 for normal) and a slant; char_set adds
// the set's language so that a face that covers it is preferred.
int fnt_resolve(const char16_t* face_name, int weight, int italic, int char_set, FntFaceInfo* out);

// ---- Fonts ----

struct FntFont;  // opaque

// Makes a font from a logical description; *out receives it (null on failure).
int fnt_create(const FntLogFont* lf, FntFont** out);
// Releases a font and sets *font to null; null and *font null are ignored.
// The last two released are kept with their faces (fnt_release_all frees
// them): the same description made again is that font, the same face at
// another size or angle keeps its face.
void fnt_destroy(FntFont** font);

const FntLogFont* fnt_logfont(const FntFont* font);
const FntFaceInfo* fnt_face(const FntFont* font);
// The face reported back (FntFaceInfo::face_name), copied into `name` of
// `capacity` units and cut to fit; answers the units copied without the
// terminator (0 when nothing fits).
std::size_t fnt_text_face(const FntFont* font, char16_t* name, std::size_t capacity);
int fnt_metrics(const FntFont* font, FntMetrics* out);

// The glyph drawn for a character (UTF-16 unit) with this font; 0 is the
// face's missing-glyph box. Characters U+F000 to U+F0FF are symbol codes:
// looked up in the face's symbol table, else by the standard symbol encoding.
std::uint32_t fnt_glyph_index(const FntFont* font, char16_t ch);

// Advances of `count` characters along the base line, unhinted, in pixels.
// The second unit of a surrogate pair advances 0.
int fnt_char_advances(const FntFont* font, const char16_t* text, std::size_t count, double* advances);
// The same in whole pixels, rounded so that they sum to the rounded total.
int fnt_char_widths(const FntFont* font, const char16_t* text, std::size_t count, std::int32_t* widths);
// The string's extent: width = the rounded sum of its advances, height = the
// cell height. Unrotated.
int fnt_text_extent(const FntFont* font, const char16_t* text, std::size_t count, std::int32_t* cx,
                    std::int32_t* cy);

// ---- Character sets ----

// The Windows code page of a character set (1252, 1250, 1251, 1253; 0 for the
// symbol set). Sets without a table of their own read as 1252.
int fnt_charset_code_page(int char_set);
// One byte as a UTF-16 unit: by the set's code page, or U+F000 + byte for the
// symbol set. A code the code page leaves unassigned stays as it is when it is
// a C1 control (0x80 to 0x9F) and becomes U+FFFD otherwise.
char16_t fnt_charset_char(int char_set, std::uint8_t byte);
// Maps `count` bytes into `out` (room for `count` units) by the set.
int fnt_map_bytes(int char_set, const std::uint8_t* bytes, std::size_t count, char16_t* out);
// The same by the font's realized character set (a symbol face reads bytes as
// symbol codes whatever set was asked for).
int fnt_font_map_bytes(const FntFont* font, const std::uint8_t* bytes, std::size_t count, char16_t* out);
// The character of the standard symbol encoding for a byte (0x41 is U+0391
// Alpha), 0 when the byte has none.
char16_t fnt_symbol_to_unicode(std::uint8_t byte);

// ---- Outlines ----

enum : std::uint8_t {
    FNT_PATH_MOVE = 0,   // one point: starts a contour
    FNT_PATH_LINE = 1,   // one point
    FNT_PATH_CUBIC = 2,  // three points: two controls and the end
    FNT_PATH_CLOSE = 3,  // no point: closes the contour
};

struct FntPoint {
    double x, y;
};

// A path of closed contours, to be filled with the non-zero winding rule.
// Storage comes from the tracked allocator; fnt_path_free releases it.
struct FntPath {
    std::uint8_t* ops;
    std::size_t op_count;
    std::size_t op_capacity;
    FntPoint* points;
    std::size_t point_count;
    std::size_t point_capacity;
};

void fnt_path_init(FntPath* path);
void fnt_path_free(FntPath* path);
void fnt_path_clear(FntPath* path);  // keeps the storage
// Replaces the cubic curves by lines that stay within `tolerance` pixels
// (at least 0.01); `out` is cleared first and must differ from `in`.
int fnt_path_flatten(const FntPath* in, double tolerance, FntPath* out);
// The box of all points (controls included); FNT_ERR_ARG for an empty path.
int fnt_path_bounds(const FntPath* path, double* left, double* top, double* right, double* bottom);

// Reference point alignment of a string (the values of the usual text-align
// flags): horizontal left / right / centre, vertical top / bottom / base line.
constexpr unsigned FNT_TA_LEFT = 0;
constexpr unsigned FNT_TA_RIGHT = 2;
constexpr unsigned FNT_TA_CENTER = 6;
constexpr unsigned FNT_TA_TOP = 0;
constexpr unsigned FNT_TA_BOTTOM = 8;
constexpr unsigned FNT_TA_BASELINE = 24;

// Appends the outlines of `count` characters to `path`. (x, y) is the
// reference point; `align` says where it lies on the string's cell box (top
// and bottom are the cell's ascent and descent, left and right the ends of
// the advances). The characters are placed along the escapement direction,
// each after the advance in `advances` (pixels; null: the font's own), and
// each glyph is turned by the orientation about its origin. Underline and
// strike-out bars follow when the font has them, over the whole advance.
int fnt_text_path(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                  double x, double y, unsigned align, FntPath* path);
// Where fnt_text_path puts each glyph of the same string: the glyph index in
// the font's face and its origin in device pixels, in the string's order,
// characters without a glyph of their own (the second unit of a surrogate
// pair) left out. `places` holds room for `count`; *placed is the number
// written. The bars of an underlined or struck-out font are not included.
struct FntGlyphPlace {
    std::uint32_t glyph;
    double x, y;
};
int fnt_text_glyphs(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                    double x, double y, unsigned align, FntGlyphPlace* places, std::size_t* placed);
// Appends one glyph's outline with its origin at (x, y): the very contours
// fnt_text_path adds for that glyph at that origin (nothing for a glyph that
// cannot be loaded).
int fnt_glyph_path(const FntFont* font, std::uint32_t glyph, double x, double y, FntPath* path);
// The same glyph's outline before the orientation turns it, with its origin
// at (0, 0): fnt_glyph_path's outline at (x, y) is this one turned about the
// origin and moved, a point (u, v) going to (x + u * cos_o + v * sin_o,
// y - u * sin_o + v * cos_o) (cos_o and sin_o of fnt_outline_key).
int fnt_glyph_path_unturned(const FntFont* font, std::uint32_t glyph, FntPath* path);
// What decides a font's glyph outlines relative to their origins: two fonts
// with equal keys (all fields bitwise equal) give the same outline for the
// same glyph at the same origin. The face number is unique for the process's
// life, even when a face is closed and opened again.
struct FntOutlineKey {
    std::uint64_t face;
    double sx, sy, shear, cos_o, sin_o, bold_units;
};
int fnt_outline_key(const FntFont* font, FntOutlineKey* key);
// The four corners of the same string's cell box (the background of opaque
// text), in the order top-left, top-right, bottom-right, bottom-left as seen
// along the string.
int fnt_text_box(const FntFont* font, const char16_t* text, std::size_t count, const double* advances,
                 double x, double y, unsigned align, FntPoint corners[4]);

// Frees the fonts kept after their release, closes the faces no font uses and
// forgets the resolved names; when no font
// is alive also ends the font engine and the fontconfig configuration (they
// start again on the next call).
void fnt_release_all();
// Fonts alive and faces open, for tests.
int fnt_live_fonts();
int fnt_open_faces();

// ---- Installed faces ----

// One outline face that fontconfig lists as installed.
struct FntInstalledFace {
    char file[FNT_PATHSIZE];          // the font file (UTF-8)
    std::int32_t face_index;          // the face within the file
    char16_t family[FNT_FAMILYSIZE];  // its first family name, cut to fit
    char16_t style[FNT_FAMILYSIZE];   // its first style name, cut to fit
};

// Calls `visit` once for every installed TrueType and OpenType face (named
// instances of variable fonts left out), in the order of file and face
// index; stops early when `visit` answers non-zero. No module lock is held
// during the calls. FNT_OK, FNT_ERR_ARG for a null visitor, FNT_ERR_ENGINE or
// FNT_ERR_NOMEM.
int fnt_installed_faces(int (*visit)(const FntInstalledFace* face, void* context), void* context);
