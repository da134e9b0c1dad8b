// What the parts of the font module share: the module lock, the opened faces
// and the path builders. Not for callers outside platform/fonts.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts/fnt_font.h"

namespace fnt_detail {

// The lock over the font engine, fontconfig and both caches.
std::mutex& module_lock();

// One opened face, shared by every font made on it.
struct Face {
    FT_Face face = nullptr;
    std::string key;  // file and face index
    int users = 0;
    std::uint64_t last_use = 0;
    FT_CharMap unicode = nullptr;  // a Unicode table, when the face has one
    FT_CharMap symbol = nullptr;   // a symbol table, when the face has one
    // Its OS/2, horizontal header and PostScript tables (null when missing),
    // looked up once for every font made on it.
    TT_OS2* os2 = nullptr;
    TT_HoriHeader* hhea = nullptr;
    TT_Postscript* post = nullptr;
    std::uint64_t serial = 0;      // unique for the process's life (outline keys)
    // Answers kept: the glyph of each of the first characters, and each glyph's
    // advance in font units (as a 32-bit pattern), kNotLooked until asked.
    static constexpr char32_t kKeptChars = 0x3000;
    static constexpr std::uint32_t kMaxKeptAdvances = 1 << 16;
    static constexpr std::uint32_t kNotLooked = 0xFFFFFFFFu;
    std::vector<std::uint32_t> glyph_of;
    std::vector<std::uint32_t> advance_of;
    // The short text laid out last with any font of the face, as the face gives it whatever the
    // size: its glyphs, whether each unit is drawn, and the advances in font units. A text is
    // measured at one size and drawn at another, each with a font of its own.
    std::vector<char16_t> laid_text;
    std::vector<std::uint32_t> laid_glyphs;
    std::vector<double> laid_units;
    std::vector<std::uint8_t> laid_drawn;
    bool laid = false;
};

// The rest is called with the module lock held.
// Starts the font engine and the fontconfig configuration when they are not running.
int start_locked();
// The running fontconfig configuration (null before start_locked).
FcConfig* engine_config();
int resolve_locked(const char16_t* face_name, int weight, int italic, int char_set, FntFaceInfo* out);
// Opens (or finds) the face of a resolved name and counts one more user.
int face_acquire_locked(const FntFaceInfo& info, Face** out);
void face_release_locked(Face* face);
// Counts fonts alive, so that the engine is not ended under them.
void font_count_locked(int delta);
// Frees the fonts kept after their release for a font made again (fnt_font.cpp).
void drop_spare_fonts_locked();

// Path builders; FNT_ERR_NOMEM when the storage cannot grow.
int path_move(FntPath* path, FntPoint p);
int path_line(FntPath* path, FntPoint p);
int path_cubic(FntPath* path, FntPoint c1, FntPoint c2, FntPoint end);
int path_close(FntPath* path);
// Drops everything after the given counts (to undo a partly added contour).
void path_truncate(FntPath* path, std::size_t op_count, std::size_t point_count);

}  // namespace fnt_detail
