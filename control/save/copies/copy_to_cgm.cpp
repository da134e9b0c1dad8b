/*
 * Writes a copy of a document as a CGM file: a CGM document is copied whole by CopyFileForSave,
 * while one page of a TIFF becomes a new metafile with a single tile array. For a TIFF, read_page
 * chooses a TileKind, then the head elements, fonts, symbol patterns and colour table go out.
 * After them read_rows and write_tile_row alternate down the page, and a callback adds the markups
 * last. The elements depend on this order. The writer's context is kept in m_pContext, so that the
 * destructor can free it after an early return.
 */
#include "control/save/copies/copy_to_cgm.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <set>
#include <vector>

#include "base/dara_log.h"
#include "base/zeroed_bytes.h"
#include "cgmwriter/cgmlib.h"
#include "control/save/copies/copy_file.h"

namespace {

// The largest side of a tile in pixels, and so the most rows held at a time: for a page 2500
// pixels wide the RGB rows take 2500 x 3 x 1024 = 7680000 bytes.
constexpr int kTile = 1024;

struct TiffCloser {
    TIFF* tif;
    ~TiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

// How the page's pixels become tiles.
enum class TileKind {
    kBilevel,  // 1-bit, one sample: Group 4 tiles
    kIndexed,  // 8-bit indices after a COLOUR TABLE (palettes and grey pages, 16-bit grey reduced)
    kRgb,      // anything else, read through libtiff's RGBA reader: PNG RGB tiles
};

// What read_page learned of the page. The table is filled for kIndexed only and then holds 256
// entries, that is 768 ints.
struct Page {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = 1;
    bool tiled = false;
    TileKind kind = TileKind::kRgb;
    std::vector<int> table;  // red, green, blue a colour-table entry
};

// Only strip pages with one contiguous sample can keep their own pixels; tiled pages, several
// samples and depths such as 4 bits fall to kRgb, where libtiff converts them. False means a
// missing or zero size, a side above 1 << 30, or an 8-bit palette page without its colour map. The
// upper bound keeps the rounding sums on width and height within 32 bits.
bool read_page(TIFF* tif, Page* p) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p->width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p->height) || p->width == 0 || p->height == 0 ||
        p->width > (1u << 30) || p->height > (1u << 30))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p->bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p->planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p->photometric)) p->photometric = PHOTOMETRIC_MINISWHITE;
    p->tiled = TIFFIsTiled(tif) != 0;
    const bool plain = !p->tiled && p->samples == 1 && p->planar == PLANARCONFIG_CONTIG;
    const bool grey = p->photometric == PHOTOMETRIC_MINISWHITE || p->photometric == PHOTOMETRIC_MINISBLACK;
    if (plain && p->bits == 1 && (grey || p->photometric == PHOTOMETRIC_PALETTE)) {
        p->kind = TileKind::kBilevel;
    } else if (plain && p->bits == 8 && p->photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
        p->kind = TileKind::kIndexed;
        // libtiff answers 16-bit entries; some writers store 8-bit ones.
        bool wide = false;
        // One entry above 255 proves the map to be 16-bit, and the shift then turns 65535 into
        // 255. A map without one is taken as 8-bit, since shifting it would turn each entry into
        // 0.
        for (int i = 0; i < 256; ++i) wide = wide || r[i] > 255 || g[i] > 255 || b[i] > 255;
        for (int i = 0; i < 256; ++i)
            for (const std::uint16_t* c : {r, g, b}) p->table.push_back(wide ? c[i] >> 8 : c[i]);
    } else if (plain && (p->bits == 8 || p->bits == 16) && grey) {
        // Grey pages (16-bit reduced to 8) index a grey table of 256 entries.
        p->kind = TileKind::kIndexed;
        for (int i = 0; i < 256; ++i) {
            // Min-is-white turns the ramp round: index 0 gives 255 and index 255 gives 0, so the
            // samples themselves can be passed on unchanged.
            const int v = p->photometric == PHOTOMETRIC_MINISWHITE ? 255 - i : i;
            p->table.insert(p->table.end(), {v, v, v});
        }
    } else {
        p->kind = TileKind::kRgb;
    }
    return true;
}

// Writes one row of tiles from `rows` (`count` rows of the page, `stride`
// bytes each, in the kind's layout): Group 4 tiles take 1-bit rows, PNG
// tiles 8-bit indices or RGB.
bool write_tile_row(cgmlib_context* c, const Page& p, const std::vector<std::uint8_t>& rows,
                    std::size_t stride, int count, int bilevel_black_is_one) {
    // These sums must give the same tw and nx as WriteTiffPage announced to begin_tile_array. A
    // width of 2500 gives tw 1024 and nx 3, with 1024, 1024 and 452 columns.
    const int tw = static_cast<int>(std::min<std::uint32_t>(p.width, kTile));
    const int nx =
        static_cast<int>((p.width + static_cast<std::uint32_t>(tw) - 1) / static_cast<std::uint32_t>(tw));
    const int bits = p.kind == TileKind::kBilevel ? 1 : (p.kind == TileKind::kIndexed ? 8 : 24);
    std::vector<std::uint8_t> tile;
    for (int t = 0; t < nx; ++t) {
        const int cols = std::min<int>(tw, static_cast<int>(p.width) - t * tw);
        // Rows are padded to a whole byte: 452 columns take 57 bytes at 1 bit and 1356 bytes at 24
        // bits.
        const std::size_t tile_row = (static_cast<std::size_t>(cols) * bits + 7) / 8;
        tile.assign(tile_row * static_cast<std::size_t>(count), 0);
        for (int r = 0; r < count; ++r) {
            const std::uint8_t* src = rows.data() + static_cast<std::size_t>(r) * stride;
            std::uint8_t* dst = tile.data() + static_cast<std::size_t>(r) * tile_row;
            if (bits == 1) {
                // The highest bit of a byte is the leftmost pixel. The tile starts out as zeros,
                // so clear pixels and the padding need no write.
                const std::int64_t from = static_cast<std::int64_t>(t) * tw;
                for (int x = 0; x < cols; ++x) {
                    const bool set = (src[(from + x) >> 3] >> (7 - ((from + x) & 7))) & 1;
                    if (set) dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                }
            } else {
                const std::size_t bytes = static_cast<std::size_t>(bits / 8);
                std::copy_n(src + static_cast<std::size_t>(t) * tw * bytes,
                            static_cast<std::size_t>(cols) * bytes, dst);
            }
        }
        int status;
        if (bits == 1) {
            // The set bits are the page's black (min-is-white) or white (min-is-black).
            static const int black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
            status = g4_compress_tile(c, tile.data(), cols, count, 1, 1, bilevel_black_is_one ? white : black,
                                      bilevel_black_is_one ? black : white);
        } else {
            status = png_compress_tile(c, tile.data(), cols, count, 8, bits == 8 ? 1 : 3);
        }
        if (status != CGMLIB_OK && status != CGMLIB_PROFILE) {
            log_report(1, "CGM copy: a tile could not be written (status %d)", status);
            return false;
        }
    }
    return true;
}

// Reads rows [first, first + count) in the kind's layout into `rows`.
bool read_rows_of(TIFF* tif, const Page& p, std::uint32_t first, int count, std::vector<std::uint8_t>* rows,
                  std::size_t* stride) {
    if (p.kind == TileKind::kRgb) {
        *stride = static_cast<std::size_t>(p.width) * 3;
        const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(count);
        // Untouched until the image is read into it: a page that declares
        // huge rows fails at its read, not at a fill of its bytes.
        const ZeroedBytes rgba_bytes(static_cast<std::int64_t>(pixels * 4));
        if (!rgba_bytes.data()) return false;
        const auto* rgba = reinterpret_cast<const std::uint32_t*>(rgba_bytes.data());
        TIFFRGBAImage img;
        char emsg[1024] = "";
        if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) {
            log_report(1, "CGM copy: %s", emsg);
            return false;
        }
        // Without this request libtiff would put the bottom row first, and each row of tiles would
        // stand upside down.
        img.req_orientation = ORIENTATION_TOPLEFT;
        // The window starts at row `first` and is `count` rows high, so a call returns the pixels
        // of one row of tiles.
        img.row_offset = static_cast<int>(first);
        img.col_offset = 0;
        const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(rgba_bytes.data()), p.width,
                                        static_cast<std::uint32_t>(count));
        // Ended before the result is looked at and before `rows` is allocated, so that neither a
        // failed read nor a std::bad_alloc leaves libtiff's buffers behind.
        TIFFRGBAImageEnd(&img);
        if (!ok) return false;
        rows->assign(*stride * static_cast<std::size_t>(count), 0);
        for (std::size_t i = 0; i < pixels; ++i) {
            (*rows)[i * 3] = static_cast<std::uint8_t>(TIFFGetR(rgba[i]));
            (*rows)[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(rgba[i]));
            (*rows)[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(rgba[i]));
        }
        return true;
    }
    const tmsize_t line = TIFFScanlineSize(tif);
    // The same for one row.
    const ZeroedBytes scan(line);
    if (!scan.data()) return false;
    const bool reduce = p.kind == TileKind::kIndexed && p.bits == 16;
    *stride = reduce ? p.width : static_cast<std::size_t>(line);
    if (p.kind == TileKind::kBilevel) *stride = (p.width + 7) / 8;
    if (p.kind == TileKind::kIndexed) *stride = p.width;
    // A scanline shorter than the layout needs is refused, or the copy below would read past
    // `scan`. For 16-bit grey at width 2500 the stride is 2500 and the line must hold 5000 bytes.
    if (static_cast<std::size_t>(line) < (reduce ? *stride * 2 : *stride)) return false;
    // The rows grow with the rows read.
    rows->clear();
    for (int r = 0; r < count; ++r) {
        // Rows are asked for in rising order, within a call and from call to call, as libtiff can
        // go back in a compressed strip only by decoding it again from its start.
        if (TIFFReadScanline(tif, scan.data(), first + static_cast<std::uint32_t>(r), 0) != 1) return false;
        rows->resize(static_cast<std::size_t>(r + 1) * *stride);
        std::uint8_t* dst = rows->data() + static_cast<std::size_t>(r) * *stride;
        if (reduce) {
            // Native byte order: the high byte of each 16-bit sample.
            const auto* s16 = reinterpret_cast<const std::uint16_t*>(scan.data());
            for (std::uint32_t x = 0; x < p.width; ++x) dst[x] = static_cast<std::uint8_t>(s16[x] >> 8);
        } else {
            std::copy_n(scan.data(), *stride, dst);
        }
    }
    return true;
}

// The same; rows of a page too large for the memory fail like rows that
// cannot be read.
bool read_rows(TIFF* tif, const Page& p, std::uint32_t first, int count, std::vector<std::uint8_t>* rows,
               std::size_t* stride) {
    try {
        return read_rows_of(tif, p, first, count, rows, stride);
    } catch (const std::bad_alloc&) {
        rows->clear();
        rows->shrink_to_fit();
        return false;
    }
}

}  // namespace

// A context is left here only when WriteTiffPage stopped before its end; otherwise it has freed
// the context itself and set m_pContext to null.
CCopyToCgm::~CCopyToCgm() {
    if (m_pContext) gen_lib_free(m_pContext);
}

// The numbers are not padded: month 3 and day 5 come out as 3 and 5, not as 03 and 05.
std::string CCopyToCgm::Description(int year, int month, int day) {
    return "'ProfileId:PIP'ColourClass:Colour''Extension:Basic''Source:Dunmerra Rovik Pro "
           "Copyright Tavrin Software Technology''Creation Date:" +
           std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + "'";
}

int CCopyToCgm::Write(const CgmCopyPage& page, const std::string& document, bool cgm_document,
                      const std::string& output, CgmCopyMarkups markups,
                      const std::function<int(cgmlib_context*)>& write_markups) {
    // The copy goes straight into `output`, which must exist already since the byte copy does not
    // create it. The page, the markups and the callback are not used on this way.
    if (cgm_document) return CopyFileForSave(document, output, output, false) == kFileCopyWhole ? 0 : 1;
    return WriteTiffPage(page, document, output, markups, write_markups);
}

// Turns a bitmap of 1, 16, 24 or 32 bits a pixel into packed RGB, with the rows in the order they
// are stored. `set` and `clear` are the colours of a 1-bit bitmap's bits, red in the lowest byte.
// An empty vector stands for each refusal: a wrong depth or size, rows outside the bytes, or no
// memory.
std::vector<std::uint8_t> CCopyToCgm::ConvertBitmap(const CgmCopyBitmap& b, std::uint32_t set,
                                                    std::uint32_t clear) {
    const int bpp = b.bits_per_pixel;
    if (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32) return {};
    if (!b.bits || b.width <= 0 || b.height <= 0 || b.width > 65535 || b.height > 65535) return {};
    // Every row read must lie within the bitmap's bytes.
    const std::int64_t need = (static_cast<std::int64_t>(b.width) * bpp + 7) / 8;
    if (b.row_bytes < need) return {};
    // The last row need not be padded: width 10 at 1 bit has need 2, so with row_bytes 4 and
    // height 3 a size of 4 x 2 + 2 = 10 is enough.
    if (static_cast<std::int64_t>(b.row_bytes) * (b.height - 1) + need > static_cast<std::int64_t>(b.size))
        return {};
    const std::size_t w = static_cast<std::size_t>(b.width);
    std::vector<std::uint8_t> out;
    try {
        out.resize(w * static_cast<std::size_t>(b.height) * 3);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (int y = 0; y < b.height; ++y) {
        const std::uint8_t* src =
            b.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.row_bytes);
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * w * 3;
        for (std::size_t x = 0; x < w; ++x, dst += 3) {
            switch (bpp) {
                case 1: {
                    const std::uint32_t c = (src[x >> 3] >> (7 - (x & 7))) & 1 ? set : clear;
                    dst[0] = static_cast<std::uint8_t>(c);
                    dst[1] = static_cast<std::uint8_t>(c >> 8);
                    dst[2] = static_cast<std::uint8_t>(c >> 16);
                    break;
                }
                case 16: {
                    // Low byte first, then 5 bits of red, 6 of green and 5 of blue. The scaling
                    // leaves the low bits 0, so full red gives 248 and full green 252: 0xFFE0
                    // becomes 248, 252, 0.
                    const unsigned v = src[2 * x] | (unsigned{src[2 * x + 1]} << 8);
                    dst[0] = static_cast<std::uint8_t>((v >> 11) * 8);
                    dst[1] = static_cast<std::uint8_t>(((v >> 5) & 63) * 4);
                    dst[2] = static_cast<std::uint8_t>((v & 31) * 8);
                    break;
                }
                default: {
                    const std::uint8_t* p = src + x * static_cast<std::size_t>(bpp / 8);
                    dst[0] = p[2];
                    dst[1] = p[1];
                    dst[2] = p[0];
                    break;
                }
            }
        }
    }
    return out;
}

// Gives each text markup a 1-based index into a list of distinct font names and writes it through
// font_index. Names already in the table keep their places and are matched too. Starting from an
// empty table, texts in Sans, Sans at weight 700 and Sans again yield the list Sans, Sans Bold and
// the indices 1, 2, 1.
int CCopyToCgm::BuildFontList(CgmCopyMarkups markups, std::vector<std::u16string>* table) {
    if (!table) return 0;
    if (table->size() > kMaxFonts) table->resize(kMaxFonts);
    bool full_told = false;
    for (const CgmCopyMarkup& m : markups) {
        if (m.kind != CgmCopyMarkup::kText) continue;
        std::u16string name = m.face;
        if (m.weight > 699) name += u" Bold";
        if (m.italic) name += u" Italic";
        const auto at = std::find(table->begin(), table->end(), name);
        int index;
        if (at != table->end()) {
            index = static_cast<int>(at - table->begin()) + 1;
        } else if (table->size() < kMaxFonts) {
            table->push_back(std::move(name));
            index = static_cast<int>(table->size());
        } else {
            // The list is full: the text keeps the first font.
            if (!full_told) log_report(1, "CGM copy: more than %zu fonts; the others use font 1", kMaxFonts);
            full_told = true;
            index = 1;
        }
        if (m.font_index) *m.font_index = index;
    }
    return static_cast<int>(table->size());
}

// Writes symbol bitmaps as CGM patterns, one for a symbol however many markups use it, and answers
// how many were written. The pattern index is symbol + 1, so symbol 0 has index 1.
int CCopyToCgm::WriteSymbolBitmaps(CgmCopyMarkups markups, cgmlib_context* c) {
    if (!c) return 0;
    // Written symbols: 0 to 254 marked by symbol + 1, higher ones kept in a set.
    std::array<bool, 256> marked{};
    std::set<int> high;
    int written = 0;
    for (const CgmCopyMarkup& m : markups) {
        if (m.kind != CgmCopyMarkup::kSymbol) continue;
        // INT_MAX is refused because symbol + 1 would overflow.
        if (m.symbol < 0 || m.symbol == INT_MAX) {
            log_report(1, "CGM copy: symbol %d has no pattern index", m.symbol);
            continue;
        }
        // A symbol is marked before its bitmap is tried, so one whose pattern the writer refused
        // is not tried again for a later markup.
        if (m.symbol < 255) {
            if (marked[static_cast<std::size_t>(m.symbol) + 1]) continue;
            marked[static_cast<std::size_t>(m.symbol) + 1] = true;
        } else if (!high.insert(m.symbol).second) {
            continue;
        }
        if (!m.bitmap) break;
        const std::vector<std::uint8_t> rgb = ConvertBitmap(*m.bitmap, 0xFFFFFF, 0);
        if (rgb.empty()) {
            log_report(1, "CGM copy: the bitmap of symbol %d cannot be read", m.symbol);
            break;
        }
        // The pattern's rows bottom to top, one int a component.
        const std::size_t row = static_cast<std::size_t>(m.bitmap->width) * 3;
        const int h = m.bitmap->height;
        std::vector<int> colours;
        try {
            // The whole size is reserved here, so the push_back calls below do not allocate and
            // only this line needs the catch.
            colours.reserve(rgb.size());
        } catch (const std::bad_alloc&) {
            break;
        }
        for (int y = h - 1; y >= 0; --y)
            for (std::size_t i = 0; i < row; ++i)
                colours.push_back(rgb[static_cast<std::size_t>(y) * row + i]);
        const int status = pattern_table(c, m.symbol + 1, m.bitmap->width, h, colours.data());
        if (status != CGMLIB_OK && status != CGMLIB_PROFILE) {
            log_report(1, "CGM copy: the pattern of symbol %d could not be written (status %d)", m.symbol,
                       status);
            continue;
        }
        ++written;
    }
    return written;
}

int CCopyToCgm::WriteTiffPage(const CgmCopyPage& page, const std::string& document, const std::string& output,
                              CgmCopyMarkups markups,
                              const std::function<int(cgmlib_context*)>& write_markups) {
    TiffCloser in{TIFFOpen(document.c_str(), "r")};
    // Pages count from 1 and libtiff's directories from 0, so page 1 is directory 0.
    if (!in.tif || page.page < 1 || !TIFFSetDirectory(in.tif, static_cast<tdir_t>(page.page - 1))) {
        log_report(1, "CGM copy: page %d of %s cannot be read", page.page, document.c_str());
        return 1;
    }
    Page p;
    if (!read_page(in.tif, &p)) {
        log_report(1, "CGM copy: page %d of %s has no usable layout", page.page, document.c_str());
        return 1;
    }
    // Version 4 when markups (application structures) follow the page.
    const int version = write_markups ? 4 : 3;
    m_pContext = gen_lib_init(version, "PIP", 0);
    cgmlib_context* c = m_pContext;
    if (!c || begin_metafile_ex(c, output.c_str(), output.c_str(), CGMLIB_FLOAT32) != CGMLIB_OK) return 1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string description = Description(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int elements[2] = {-1, 5};
    int bad = 0;
    // Failures are counted and not acted on at once; the count is looked at before the tiles and
    // again at the end. CGMLIB_REDUNDANT and CGMLIB_PROFILE do not count as failures.
    auto check = [&](int status) {
        if (status != CGMLIB_OK && status != CGMLIB_REDUNDANT && status != CGMLIB_PROFILE) ++bad;
    };
    check(metafile_version(c, version));
    check(metafile_description(c, description.c_str()));
    check(metafile_element_list(c, 1, elements));
    check(character_coding_announcer(c, 1));
    check(mdr_vdc_integer_precision(c, 32));
    check(color_value_extent_rgb(c, 0, 0, 0, 255, 255, 255));
    check(maximum_color_index(c, 255));
    if (!markups.empty()) {
        // The text markups' fonts, each code unit narrowed to its low byte.
        std::vector<std::u16string> fonts;
        if (BuildFontList(markups, &fonts) > 0) {
            // This vector must be complete before pointers into it are taken: a push_back that
            // grows it can move its strings, and the pointers in `names` would dangle. Narrowing
            // can change a letter: U+0141 keeps only 0x41 and is written as A.
            std::vector<std::string> narrow;
            for (const std::u16string& f : fonts) {
                std::string n;
                for (char16_t ch : f) n += static_cast<char>(ch & 0xFF);
                narrow.push_back(std::move(n));
            }
            std::vector<const void*> names;
            for (const std::string& n : narrow) names.push_back(n.c_str());
            check(font_list(c, static_cast<int>(names.size()), names.data()));
        }
    }
    check(begin_picture(c, ""));
    check(scaling_mode(c, 1, page.scale));
    auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    // The extent from its lower left to its upper right corner, so that the
    // page is not shown turned (the control keeps right and top first).
    const double left = std::min(page.extent[0], page.extent[2]),
                 right = std::max(page.extent[0], page.extent[2]);
    const double bottom = std::min(page.extent[1], page.extent[3]),
                 top = std::max(page.extent[1], page.extent[3]);
    check(vdc_extent(c, f(left), f(bottom), f(right), f(top)));
    check(line_width_specification_mode(c, 0));
    check(edge_width_specification_mode(c, 0));
    check(interior_style_specification_mode(c, 0));
    check(background_color_rgb(c, 255, 255, 255));
    check(begin_picture_body(c));
    check(color_selection_mode(c, 1));
    // The patterns give their colours as red, green and blue, so they must go out while direct
    // colour selection is on, before an indexed page switches to its colour table.
    if (!markups.empty()) WriteSymbolBitmaps(markups, c);
    if (p.kind == TileKind::kIndexed) {
        for (std::size_t i = 0; i + 2 < p.table.size(); i += 3)
            check(color_table_rgb(c, static_cast<int>(i / 3), p.table[i], p.table[i + 1], p.table[i + 2]));
        check(color_selection_mode(c, 0));
    }
    if (bad) {
        log_report(1, "CGM copy: %d elements of the head could not be written", bad);
        return 1;
    }
    // The page as one tile array.
    const int tw = static_cast<int>(std::min<std::uint32_t>(p.width, kTile));
    const int th = static_cast<int>(std::min<std::uint32_t>(p.height, kTile));
    const int nx =
        static_cast<int>((p.width + static_cast<std::uint32_t>(tw) - 1) / static_cast<std::uint32_t>(tw));
    const int ny =
        static_cast<int>((p.height + static_cast<std::uint32_t>(th) - 1) / static_cast<std::uint32_t>(th));
    if (begin_tile_array(c, f(left), f(top), 0, 1, nx, ny, tw, th, 1.0, 1.0, 0, 0, static_cast<int>(p.width),
                         static_cast<int>(p.height)) != CGMLIB_OK)
        return 1;
    // A palette page's 1 bits are its second entry: black when the first is white.
    int black_is_one = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.kind == TileKind::kBilevel && p.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // The darker entry is the one with the smaller sum: with 65535 three times in entry 0 and
        // zeros in entry 1, 0 < 196605 sets black_is_one. Without a colour map it stays 0.
        if (TIFFGetField(in.tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b)
            black_is_one = (r[1] + g[1] + b[1]) < (r[0] + g[0] + b[0]);
    }
    std::vector<std::uint8_t> rows;
    for (int ty = 0; ty < ny; ++ty) {
        const std::uint32_t first = static_cast<std::uint32_t>(ty) * static_cast<std::uint32_t>(th);
        const int count =
            static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(th), p.height - first));
        std::size_t stride = 0;
        if (!read_rows(in.tif, p, first, count, &rows, &stride)) {
            log_report(1, "CGM copy: rows %u to %u of %s cannot be read", first, first + count - 1,
                       document.c_str());
            return 1;
        }
        if (!write_tile_row(c, p, rows, stride, count, black_is_one)) return 1;
    }
    if (end_tile_array(c) != CGMLIB_OK) return 1;
    // Back to direct colour, which an indexed page has switched off, before the markups are
    // written.
    check(color_selection_mode(c, 1));
    // A failed markup does not keep end_picture from being written, but the answer is then 1 all
    // the same.
    if (write_markups && write_markups(c) != 0) ++bad;  // a markup that could not be written
    check(end_picture(c));
    if (bad) return 1;
    // end_metafile still needs the context, so it comes before the free; the null then keeps the
    // destructor from freeing the context again.
    const int closed = end_metafile(c);
    gen_lib_free(c);
    m_pContext = nullptr;
    return closed == CGMLIB_OK ? 0 : 1;
}
