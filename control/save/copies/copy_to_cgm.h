// CGM copies of the document: a CGM document is the file itself; a TIFF
// page becomes a metafile of the PIP profile holding the page as a tile
// array (Group 4 tiles for bilevel pages, PNG tiles otherwise, after a
// COLOUR TABLE for palettes and grey pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct cgmlib_context;

// A symbol's bitmap as the copy reads it: rows top-down, `row_bytes` apart.
struct CgmCopyBitmap {
    int width = 0, height = 0;
    int bits_per_pixel = 0;  // 1, 16 (5-6-5), 24 (blue, green, red) or 32 (blue, green, red, unused)
    int row_bytes = 0;
    const std::uint8_t* bits = nullptr;
    std::size_t size = 0;  // bytes at `bits`
};

// What the CGM copy reads of one markup (the markup editor fills these).
struct CgmCopyMarkup {
    enum Kind { kOther, kText, kSymbol };
    Kind kind = kOther;
    // Text markups: the font, and where the font's index in the font list goes.
    std::u16string face;
    int weight = 400;
    bool italic = false;
    int* font_index = nullptr;
    // Symbol markups: the symbol index and its bitmap.
    int symbol = 0;
    const CgmCopyBitmap* bitmap = nullptr;
};
using CgmCopyMarkups = std::span<const CgmCopyMarkup>;

struct CgmCopyPage {
    double extent[4] = {};  // the picture extent x1, y1, x2, y2
    double scale = 1;       // millimetres per picture unit
    int page = 1;           // the TIFF page, from 1
};

class CCopyToCgm {
public:
    CCopyToCgm() = default;
    ~CCopyToCgm();
    CCopyToCgm(const CCopyToCgm&) = delete;
    CCopyToCgm& operator=(const CCopyToCgm&) = delete;

    // Writes the copy of `document` (UTF-8) to `output` (the file the caller
    // saves from). 0 when the copy is whole, 1 when it could not be made.
    // `markups` give a TIFF page's copy its font list and symbol patterns.
    // `write_markups` writes the markups over a TIFF page's tile array (the
    // picture body is open; version 4 then); its answer, when not 0, counts
    // markups that could not be written, and the copy fails.
    int Write(const CgmCopyPage& page, const std::string& document, bool cgm_document,
              const std::string& output, CgmCopyMarkups markups = {},
              const std::function<int(cgmlib_context*)>& write_markups = {});

    // The font names of the text markups ("Arial Bold Italic"), each added
    // once to `table` (at most kMaxFonts names); each text markup's index
    // becomes its name's position + 1, or 1 when the table is full. Answers
    // the number of names.
    static constexpr std::size_t kMaxFonts = 256;
    static int BuildFontList(CgmCopyMarkups markups, std::vector<std::u16string>* table);
    // One PATTERN TABLE entry (index symbol + 1) a symbol of the symbol
    // markups, white where the bitmap's bits are set, black elsewhere; a
    // bitmap that cannot be read ends the writing. Answers the entries written.
    static int WriteSymbolBitmaps(CgmCopyMarkups markups, cgmlib_context* context);
    // The bitmap as packed RGB rows (3 bytes a pixel, top-down, no padding);
    // the colours are 0x00BBGGRR. Empty for a depth it does not read or a
    // bitmap whose rows lie outside its bytes.
    static std::vector<std::uint8_t> ConvertBitmap(const CgmCopyBitmap& bitmap, std::uint32_t set,
                                                   std::uint32_t clear);

    // The metafile description of a converted page for a date.
    static std::string Description(int year, int month, int day);

private:
    int WriteTiffPage(const CgmCopyPage& page, const std::string& document, const std::string& output,
                      CgmCopyMarkups markups, const std::function<int(cgmlib_context*)>& write_markups);
    cgmlib_context* m_pContext = nullptr;
};
