// Bitmaps of the converter: DIB decoding (1 to 32 bits, bit fields, RLE8),
// pattern brushes written as PATTERN TABLE entries, the blit records as CELL
// ARRAY, PNG tile arrays or Group 4 bitonal tile arrays, and GRADIENTFILL.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include <zlib.h>

#include "converter/vexline_state.h"
#include "platform/emf/emf_dib.h"

namespace {

// The reader's own limit is reused so that sizes worked out here from width times height stay
// bounded: prepare_rows checks it before inflating, and plg_blt_record before allocating one mask
// byte a cell.
constexpr std::uint64_t kMaxPixels = kEmfDibMaxPixels;

// The decoder's options from the converter's state: the selected palette
// for palette-index colour tables, components widened by shifting.
EmfDibOptions dib_options(bool one_bit_colors, std::uint32_t color0, std::uint32_t color1) {
    EmfDibOptions o;
    o.widen_by_shift = true;
    o.one_bit_colors = one_bit_colors;
    o.color0 = color0;
    o.color1 = color1;
    // A selection outside the palette list, an unused slot or an empty palette leaves the options
    // without a palette instead of failing.
    const int sel = g_vex.ds.palette;
    if (sel >= 0 && sel < static_cast<int>(g_vex.palettes.size())) {
        const VexPalette& pal = g_vex.palettes[static_cast<std::size_t>(sel)];
        if (pal.used && !pal.entries.empty()) {
            // This pointer is borrowed from g_vex.palettes. The options, and rows opened with
            // them, are good only while that entry is neither changed nor moved.
            o.palette = pal.entries.data();
            o.palette_count = static_cast<std::uint32_t>(pal.entries.size());
        }
    }
    return o;
}

// A DIB made ready for reading rows, with the bits it inflated.
struct DibRows {
    // Rows opened over inflated bits are given a pointer into the vector below, so the vector must
    // stay alive and unchanged for as long as rows are read.
    EmfDibRows rows;
    std::vector<std::uint8_t> inflated;
};

// Inflates zlib data into *out, at most `limit` bytes. False when the data
// are no zlib stream or are cut before they end.
bool inflate_bits(const std::uint8_t* data, std::uint64_t size, std::uint64_t limit,
                  std::vector<std::uint8_t>* out) {
    // Value-initialising the stream gives zlib its default allocators and an empty input, so the
    // first pass of the loop feeds the first piece.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out->clear();
    std::uint8_t chunk[65536];
    std::uint64_t fed = 0;
    int st = Z_OK;
    while (st == Z_OK && out->size() < limit) {
        if (z.avail_in == 0 && fed < size) {
            // avail_in is narrower than the 64-bit size, so the input goes in by pieces of at most
            // 1 GiB; the next piece is set up once zlib has used up the last one.
            const std::uint64_t n = std::min<std::uint64_t>(size - fed, 1u << 30);
            z.next_in = const_cast<Bytef*>(data + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        st = inflate(&z, Z_NO_FLUSH);
        if (st != Z_OK && st != Z_STREAM_END) break;
        const std::uint64_t got = sizeof chunk - z.avail_out;
        // The last chunk is cut so that the output never passes the limit: with a limit of 100000
        // bytes the first chunk adds 65536 and the second at most 34464.
        out->insert(out->end(), chunk, chunk + std::min<std::uint64_t>(got, limit - out->size()));
        if (st == Z_OK && got == 0 && z.avail_in == 0 && fed >= size) break;  // cut input
    }
    inflateEnd(&z);
    // Reaching the limit counts as success even if the stream goes on. A stream that ends early
    // also returns true with fewer bytes, so a caller that needs an exact size must compare it
    // itself, as prepare_rows does.
    return st == Z_STREAM_END || out->size() >= limit;
}

// Prepares the rows of `dib`; nullptr, or why it cannot be read. With
// `inflate` the bits are zlib data: inflated to the rows' size (stride x
// rows; RLE8 bits to at most two bytes a pixel and two a row end), and the
// rows must all be there.
const char* prepare_rows(const EmfDibRef& dib, std::uint32_t usage, const EmfDibOptions& options,
                         bool inflate, DibRows* d) {
    if (!inflate) return emf_dib_open(dib, usage, options, &d->rows);
    // These checks come before any arithmetic on the size. With both sides positive and below
    // 2^31, the 64-bit product w * h cannot overflow, and the limit then bounds the buffer that is
    // inflated.
    if (!dib.present || !dib.bits || dib.width <= 0 || dib.height == 0 || dib.height == INT32_MIN)
        return "the bitmap has no pixels";
    const std::uint64_t w = static_cast<std::uint64_t>(dib.width);
    const std::uint64_t h = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(dib.height)));
    if (w * h > kMaxPixels) return "the bitmap is too large";
    // Rows are padded to 32 bits: 5 pixels of 24 bits in 3 rows need (120 + 31) / 32 * 4 = 16
    // bytes a row, 48 in all. For RLE8 the figure, here 2 * 15 + 2 * 3 + 2 = 38, is just a
    // ceiling, which is why a shorter RLE8 result is not refused below.
    const std::uint64_t need = dib.compression == EMF_BI_RLE8
                                   ? 2 * w * h + 2 * h + 2
                                   : (w * static_cast<std::uint64_t>(dib.bit_count) + 31) / 32 * 4 * h;
    if (!inflate_bits(dib.bits, dib.bits_size, need, &d->inflated) ||
        (dib.compression != EMF_BI_RLE8 && d->inflated.size() < need))
        return "the compressed bits cannot be inflated to every row";
    return emf_dib_open(dib, usage, options, &d->rows, d->inflated.data(), d->inflated.size());
}

// Red sits in the low byte, so 0x00FF8040 is stored as 0x40, 0x80, 0xFF; the top byte is dropped.
void put_colorref(std::uint32_t c, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(c & 0xFF);
    out[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
}

}  // namespace

bool vexline_decode_rle8(const std::uint8_t* data, std::uint64_t size, std::uint32_t row_length,
                         std::uint32_t rows, std::vector<std::uint8_t>* out) {
    return emf_decode_rle8(data, size, row_length, rows, out);
}

// Rows come out in the order they are stored, not from the top down, and *height keeps its sign so
// that the caller can tell which way up they are. On failure the three outputs are left untouched.
// Note that color1 comes before color0 in the parameters, while dib_options takes them the other
// way round.
bool vexline_dib_to_rgb(const EmfDibRef& dib, std::uint32_t usage, std::uint32_t color1, std::uint32_t color0,
                        std::vector<std::uint8_t>* rgb, int* width, int* height) {
    DibRows d;
    if (prepare_rows(dib, usage, dib_options(true, color0, color1), false, &d)) return false;
    const EmfDibRows& r = d.rows;
    rgb->assign(r.width * r.height * 3, 0);
    for (std::uint64_t y = 0; y < r.height; ++y) emf_dib_row(r, y, 0, r.width, rgb->data() + y * r.width * 3);
    *width = static_cast<int>(r.width);
    *height = dib.height;
    return true;
}

// Returns -1 when the bitmap cannot be read, before any pattern state changes, else 0 with
// ds.pattern_index set to a 1-based table index. pattern_w and pattern_h keep the bitmap's full
// size even when the cells written are thinned out.
int vexline_pattern_brush(const EmfBrushRecord& brush, cgmlib_context* c) {
    const EmfDibRef& dib = brush.dib;
    // A one-bit pattern takes the text colour for 0 bits and the background colour for 1 bits,
    // unless it brings two table entries of its own. Those are stored blue, green, red, so the
    // bytes 10 20 30 (hex) become 0x102030 with red lowest.
    std::uint32_t color0 = g_vex.ds.text_color, color1 = g_vex.ds.bk_color;
    if (dib.bit_count == 1 && dib.color_count >= 2 && dib.colors) {
        color0 = dib.colors[2] | (dib.colors[1] << 8) | (dib.colors[0] << 16);
        color1 = dib.colors[6] | (dib.colors[5] << 8) | (dib.colors[4] << 16);
    }
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    if (!vexline_dib_to_rgb(dib, brush.usage, color1, color0, &rgb, &w, &h)) return -1;
    const int ah = std::abs(h);
    g_vex.ds.pattern_w = w;
    g_vex.ds.pattern_h = ah;
    // No side may exceed 128 cells, so larger bitmaps keep every s-th pixel. For 300 x 200, s =
    // 427 / 128 = 3, which gives 100 x 67 cells; the last samples are column 297 and row 198,
    // still inside the bitmap.
    const int s = (w > 128 || ah > 128) ? (std::max(w, ah) + 127) / 128 : 1;
    const int cw = (w + s - 1) / s, ch = (ah + s - 1) / s;
    // The row order is reversed when exactly one of two things holds: the bitmap is bottom-up, or
    // logical y runs down. A bottom-up bitmap under downward y therefore keeps its stored order.
    // With s = 3 and 67 rows, a reversed pattern starts at stored row 198.
    const bool flip = (h > 0) != (vexline_logical_y_down() == 1);
    VexPattern p;
    p.w = cw;
    p.h = ch;
    p.cells.reserve(static_cast<std::size_t>(cw) * ch * 3);
    for (int r = 0; r < ch; ++r) {
        const int src = flip ? (ch - 1 - r) * s : r * s;
        for (int col = 0; col < cw; ++col) {
            const std::uint8_t* px =
                rgb.data() + (static_cast<std::size_t>(src) * w + static_cast<std::size_t>(col) * s) * 3;
            p.cells.push_back(px[0]);
            p.cells.push_back(px[1]);
            p.cells.push_back(px[2]);
        }
    }
    // g_vex.patterns[i] mirrors what table entry i + 1 holds in the metafile, so an equal pattern
    // is reused without writing it again. The comparison is made on the thinned and possibly
    // reversed cells, since those are what was written.
    for (std::size_t i = 0; i < g_vex.patterns.size(); ++i) {
        const VexPattern& q = g_vex.patterns[i];
        if (q.w == p.w && q.h == p.h && q.cells == p.cells) {
            g_vex.ds.pattern_index = static_cast<int>(i + 1);
            return 0;
        }
    }
    // When the table is full, numbering starts again at 1 and old entries are redefined. The
    // mirror entry is replaced along with it further down; otherwise the search above would return
    // an index whose cells have since changed.
    if (g_vex.pattern_count >= kVexPatterns) g_vex.pattern_count = 0;
    const int index = ++g_vex.pattern_count;
    // The cells are RGB triples, so direct colour has to be selected before the table entry is
    // written.
    vexline_set_color_selection(c, 1);
    pattern_table(c, index, p.w, p.h, p.cells.data());
    if (g_vex.patterns.size() < static_cast<std::size_t>(index))
        g_vex.patterns.resize(static_cast<std::size_t>(index));
    g_vex.patterns[static_cast<std::size_t>(index - 1)] = std::move(p);
    g_vex.ds.pattern_index = index;
    return 0;
}

// ---- blits ----

namespace {

// Largest number of cells decoded at once; at three bytes a cell this keeps the band buffer to 48
// MiB, unless one row alone is longer.
constexpr std::uint64_t kBandCells = 16777216;

// Redundant and profile statuses count as written. CGMLIB_OVERFLOW does not, so a caller that
// tolerates it has to test for it separately, as gradient_record does.
bool written(int status) {
    return status == CGMLIB_OK || status == CGMLIB_REDUNDANT || status == CGMLIB_PROFILE;
}

// Leaves a note that names the current record type and does not touch g_vex.failure, so the
// conversion goes on without this bitmap.
void log_skip(const char* why) {
    vexline_note(std::string(emf_record_name(g_vex.type)) + " passed over: " + why);
}

// Returns 1 for failure, as the blit writers do. The record functions use the opposite sense, 1 to
// go on and 0 to stop, and turn the value round on their way out.
int fail(const char* why) {
    g_vex.failure = why;
    return 1;
}

// Rounds half away from zero (2.5 to 3, -2.5 to -3) and limits the value before the cast, because
// casting an out-of-range double is undefined. NaN becomes 0. INT32_MIN is never returned, so a
// result can be negated without overflow.
std::int32_t clamp32(double v) {
    if (!(v == v)) return 0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return static_cast<std::int32_t>(std::clamp(r, -2147483647.0, 2147483647.0));
}

// SRCINVERT gives 4, SRCAND 3 and SRCPAINT 2; every other operation, SRCCOPY among them, falls to
// 1.
int blending_of(std::uint32_t rop) {
    return rop == 0x00660046 ? 4 : rop == 0x008800C6 ? 3 : rop == 0x00EE0086 ? 2 : 1;
}

// The blending mode of a raster operation for the time of one bitmap.
struct BlendingScope {
    // The mode to return to is taken from the cache on entry. If the wanted mode is the same,
    // neither constructor nor destructor writes anything; otherwise the destructor restores it on
    // every way out, early returns and exceptions included.
    int before;
    int mode;
    BlendingScope(cgmlib_context* c, int m) : before(g_vex.cache.blending), mode(m) {
        if (mode != before) pip_colour_blending(c, mode);
    }
    ~BlendingScope() {
        if (mode != before) pip_colour_blending(g_vex.c, before);
    }
};

// The result is brought from atan2's -180 to 180 into 0 to 360: the direction (0, -1) gives 270,
// not -90.
double angle_deg(double x, double y) {
    double a = std::atan2(y, x) * 180.0 / 3.14159265358979323846;
    if (a < 0) a += 360;
    return a;
}

// P, Q, R in VDC lie on the axes (P-R and R-Q each parallel to one axis) and span an area.
bool axis_parallel(const std::int32_t* p) {
    // The six numbers are P, Q, R as x, y pairs, with Q opposite P and R at the end of P's row.
    // Either rows run along x (P and R share y) or along y (P and R share x). The last two tests
    // refuse a zero width or height, by which tile_array would divide.
    const bool rows_x = p[1] == p[5] && p[2] == p[4];
    const bool rows_y = p[0] == p[4] && p[3] == p[5];
    return (rows_x || rows_y) && p[2] != p[0] && p[3] != p[1];
}

// BEGIN TILE ARRAY of one tile over P, Q, R (VDC), the tile, END TILE ARRAY.
template <class F>
int tile_array(cgmlib_context* c, const std::int32_t* p, int cells, int rows, F tile) {
    const double path_angle = angle_deg(static_cast<double>(p[4]) - p[0], static_cast<double>(p[5]) - p[1]);
    // The path is counted in quarter turns from the positive x axis. An angle just under 360
    // rounds to 4, and the remainder brings it back to 0.
    const int path = static_cast<int>(std::lround(path_angle / 90)) % 4;
    // The line progression is 90 or 270 degrees from the path.
    double rel = angle_deg(static_cast<double>(p[2]) - p[4], static_cast<double>(p[3]) - p[5]) - path * 90.0;
    if (rel < 0) rel += 360;
    // For P (0, 100), R (200, 100), Q (200, 0) the path is 0 and the step from R to Q points to
    // 270 degrees, so line is 1; a step at 90 degrees from the path gives 0.
    const int line = rel > 180 ? 1 : 0;
    const double dx = std::fabs(static_cast<double>(p[2]) - p[0]),
                 dy = std::fabs(static_cast<double>(p[3]) - p[1]);
    const bool even = path % 2 == 0;
    // These are cells per VDC unit, not units per cell: with path 0, 400 cells over a dx of 200
    // give 2. The caller must have checked the corners with axis_parallel, or dx or dy could be
    // zero.
    const double size_path = (even ? cells : rows) / dx, size_line = (even ? rows : cells) / dy;
    int st = begin_tile_array(c, p[0], p[1], path, line, 1, 1, cells, rows, size_path, size_line, 0, 0, cells,
                              rows);
    if (!written(st)) return 1;
    st = tile();
    // The array is closed even when the tile failed, so that a begun tile array does not stay
    // open; both statuses then decide the result. If the beginning itself failed, neither tile nor
    // end is written.
    const int end = end_tile_array(c);
    return written(st) && written(end) ? 0 : 1;
}

// The logical corners P, Q, R of source rows r0 to r1 (of `rows`, from the
// top) of a bitmap placed on a box or a parallelogram.
struct Placement {
    // Selects which fields count: the box in x, y, w, h, whose negative sizes mean mirroring, or
    // the three points.
    bool parallelogram = false;
    std::int32_t x = 0, y = 0, w = 0, h = 0;  // box: the source's top left and its size
    EmfPoint pts[3]{};                        // parallelogram: upper left, upper right, lower left
    void corners(std::int64_t r0, std::int64_t r1, std::int64_t rows, std::int32_t* p) const {
        if (!parallelogram) {
            // r1 is inclusive, hence r1 + 1 for the far edge. A box at y = 10, 100 high, with 50
            // rows puts rows 0 to 24 at 10 to 60 and rows 25 to 49 at 60 to 110: neighbouring
            // bands compute the same shared edge, so rounding opens no gap between them.
            const std::int32_t y0 = clamp32(y + static_cast<double>(r0) * h / rows);
            const std::int32_t y1 = clamp32(y + static_cast<double>(r1 + 1) * h / rows);
            const std::int32_t x1 = clamp32(static_cast<double>(x) + w);
            const std::int32_t q[6] = {x, y0, x1, y1, x1, y0};
            std::copy(q, q + 6, p);
            return;
        }
        // Rows advance along the side from upper left to lower left. P and R are the two ends of
        // the band's first row at fraction a of that side, and Q is the right end at fraction b.
        const double ex = static_cast<double>(pts[2].x) - pts[0].x,
                     ey = static_cast<double>(pts[2].y) - pts[0].y;
        const double a = static_cast<double>(r0) / rows, b = static_cast<double>(r1 + 1) / rows;
        p[0] = clamp32(pts[0].x + ex * a);
        p[1] = clamp32(pts[0].y + ey * a);
        p[2] = clamp32(pts[1].x + ex * b);
        p[3] = clamp32(pts[1].y + ey * b);
        p[4] = clamp32(pts[1].x + ex * a);
        p[5] = clamp32(pts[1].y + ey * a);
    }
};

}  // namespace

// Wherever the mask byte is 0 the pixel is overwritten with the given colour. plg_blt_record
// passes the mask and has named the background colour as the transparent cell colour, which is
// what hides those cells.
void vexline_mask_pixels(const std::uint8_t* mask, std::uint32_t color, std::uint8_t* rgb,
                         std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (!mask[i]) put_colorref(color, rgb + 3 * i);
}

// Takes logical corners P, Q, R and returns 0 or 1 for failure. With a mask, the caller's rgb
// buffer is changed in place before it is written.
int vexline_write_band(cgmlib_context* c, int band_w, std::uint8_t* rgb, const std::int32_t* corners,
                       int rows, const std::uint8_t* mask, std::uint32_t mask_color, bool tiles_allowed) {
    if (mask) vexline_mask_pixels(mask, mask_color, rgb, static_cast<std::uint64_t>(band_w) * rows);
    std::int32_t p[6];
    std::copy(corners, corners + 6, p);
    vexline_to_vdc(p, 3);
    vexline_extend(3, p);
    // The fourth corner is P + Q - R: P (0, 0), Q (200, 100), R (200, 0) give (0, 100). Under a
    // rotation or shear it can lie outside the box of the other three, so it has to be added to
    // the drawn extent too.
    const std::int32_t far[2] = {clamp32(static_cast<double>(p[0]) + p[2] - p[4]),
                                 clamp32(static_cast<double>(p[1]) + p[3] - p[5])};
    vexline_extend(1, far);
    // A PNG tile needs the option, more than 127 cells and corners along the axes. Everything else
    // goes out as a cell array, whose three corners can also describe a slanted band.
    if (tiles_allowed && (g_vex.opts.option_bits & VEXLINE_OPT_PNG_TILES) &&
        static_cast<std::int64_t>(band_w) * rows > 127 && axis_parallel(p))
        return tile_array(c, p, band_w, rows, [&] { return png_compress_tile(c, rgb, band_w, rows, 8, 3); });
    return written(cell_array(c, p, band_w, rows, 8, 0, rgb)) ? 0 : 1;
}

// Returns 0 when written, 1 on failure and 2 when the corners are not along the axes. The packed
// rows start on byte boundaries with the leftmost pixel in the highest bit; color1 is sent as
// foreground and color0 as background.
int vexline_write_bitonal(cgmlib_context* c, const std::int32_t* corners, const std::uint8_t* packed,
                          int width, int rows, std::uint32_t color1, std::uint32_t color0) {
    std::int32_t p[6];
    std::copy(corners, corners + 6, p);
    vexline_to_vdc(p, 3);
    // This test comes before the extent is touched and before anything is written, so that after a
    // 2 the caller can draw the same bitmap another way.
    if (!axis_parallel(p)) return 2;
    vexline_extend(3, p);
    const std::int32_t far[2] = {clamp32(static_cast<double>(p[0]) + p[2] - p[4]),
                                 clamp32(static_cast<double>(p[1]) + p[3] - p[5])};
    vexline_extend(1, far);
    int bg[3], fg[3];
    vexline_color_rgb(color0 & 0xFFFFFF, &bg[0], &bg[1], &bg[2]);
    vexline_color_rgb(color1 & 0xFFFFFF, &fg[0], &fg[1], &fg[2]);
    return tile_array(c, p, width, rows,
                      [&] { return g4_compress_tile(c, packed, width, rows, 1, 1, bg, fg); });
}

namespace {

// The source box (sx, sy, sw, sh: pixels from the top row) of the bitmap
// drawn onto `place`, band by band. 0 done or passed over, 1 failure.
int write_blit(cgmlib_context* c, std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh,
               std::uint32_t usage, std::uint32_t rop, const EmfDibRef& dib, Placement place,
               std::uint32_t color0, std::uint32_t color1, const std::vector<std::uint8_t>* mask) {
    if (dib.compression != 0 && dib.compression != 1 && dib.compression != 3) {
        log_skip("a compression other than RGB, RLE8 and bit fields");
        return 0;
    }
    // The flag is read and cleared together, so that it applies to this bitmap and does not make
    // the next one be inflated.
    const bool inflate = g_vex.comment.compressed_bits;
    g_vex.comment.compressed_bits = false;
    DibRows d;
    if (const char* why = prepare_rows(dib, usage, dib_options(true, color0, color1), inflate, &d)) {
        log_skip(why);
        return 0;
    }
    const EmfDibRows& r = d.rows;
    // Mirrored source boxes turn round their destination.
    if (sw < 0) {
        // A source of sx = 10, sw = -4 becomes sx = 6, sw = 4, and a destination of x = 100, w =
        // 40 becomes x = 140, w = -40. The same pixels land in the same places, and the code below
        // can rely on positive source sizes.
        sx += sw;
        sw = -sw;
        place.x = clamp32(static_cast<double>(place.x) + place.w);
        place.w = -place.w;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
        place.y = clamp32(static_cast<double>(place.y) + place.h);
        place.h = -place.h;
    }
    const std::int64_t W = static_cast<std::int64_t>(r.width), H = static_cast<std::int64_t>(r.height);
    // Besides boxes that miss the bitmap, this turns away empty ones, which would otherwise divide
    // by zero in the scale factors below.
    if (sw == 0 || sh == 0 || sx >= W || sy >= H || sx + sw <= 0 || sy + sh <= 0) {
        const std::string why = "the source rectangle (" + std::to_string(sx) + ", " + std::to_string(sy) +
                                ", " + std::to_string(sw) + ", " + std::to_string(sh) +
                                ") lies outside the " + std::to_string(W) + " x " + std::to_string(H) +
                                " bitmap";
        log_skip(why.c_str());
        return 0;
    }
    if (sx < 0 || sy < 0 || sx + sw > W || sy + sh > H) {
        if (place.parallelogram) {
            log_skip("the source rectangle runs past the bitmap");
            return 0;
        }
        // The part inside the bitmap, on its share of the destination.
        const std::int64_t x0 = std::max<std::int64_t>(sx, 0), x1 = std::min(sx + sw, W);
        const std::int64_t y0 = std::max<std::int64_t>(sy, 0), y1 = std::min(sy + sh, H);
        // Example: a 100 pixel wide bitmap with sx = -10, sw = 50, drawn at x = 0, w = 500. The
        // scale is 10, the columns kept are 0 to 40, and they go to x = 100 with w = 400.
        const double fx = static_cast<double>(place.w) / static_cast<double>(sw);
        const double fy = static_cast<double>(place.h) / static_cast<double>(sh);
        const std::int32_t nx = clamp32(place.x + static_cast<double>(x0 - sx) * fx);
        const std::int32_t ny = clamp32(place.y + static_cast<double>(y0 - sy) * fy);
        place.w = clamp32(place.x + static_cast<double>(x1 - sx) * fx - nx);
        place.h = clamp32(place.y + static_cast<double>(y1 - sy) * fy - ny);
        // The origin is replaced last, because the new width and height are still worked out from
        // the old one. They are measured from the rounded origin, so the far edge stays where the
        // full box would have put it.
        place.x = nx;
        place.y = ny;
        sx = x0;
        sy = y0;
        sw = x1 - x0;
        sh = y1 - y0;
    }
    if (!place.parallelogram && (place.w == 0 || place.h == 0)) return 0;
    const bool top_down = dib.height < 0;
    // Turns row v of the source box, counted from the top, into the index of a stored row. In a
    // bottom-up bitmap of 100 rows with sy = 10, row 0 is stored row 89.
    auto stored = [&](std::int64_t v) {
        return static_cast<std::uint64_t>(top_down ? sy + v : H - 1 - (sy + v));
    };

    const BlendingScope blend(c, blending_of(rop));
    vexline_set_color_selection(c, 1);
    bool transparent = false;
    // Background mode 1 is GDI's TRANSPARENT: cells of a one-bit bitmap in the background colour
    // must let the picture beneath show through.
    if (r.bpp == 1 && g_vex.ds.bk_mode == 1) {
        int rgb[3];
        vexline_color_rgb(g_vex.ds.bk_color, &rgb[0], &rgb[1], &rgb[2]);
        vexline_set_transparent_cell(c, 1, 0, rgb);
        transparent = true;
    }
    int result = 0;
    bool done = false;
    try {
        // One-bit boxes without a mask stay one bit deep. A mask needs the RGB path, where it can
        // recolour pixels, and a parallelogram cannot be a tile array.
        if (r.bpp == 1 && !mask && !place.parallelogram) {
            const std::uint64_t row_bytes = (static_cast<std::uint64_t>(sw) + 7) / 8;
            std::vector<std::uint8_t> packed(row_bytes * static_cast<std::uint64_t>(sh), 0);
            for (std::int64_t v = 0; v < sh; ++v) {
                const std::uint8_t* row = r.bits + stored(v) * r.stride;
                std::uint8_t* out = packed.data() + static_cast<std::uint64_t>(v) * row_bytes;
                for (std::int64_t x = 0; x < sw; ++x) {
                    // Bits are copied one by one because the source box may start inside a byte:
                    // with sx = 3 the first pixel is bit 4 of byte 0 and moves to bit 7 of the
                    // packed row.
                    const std::uint64_t b = static_cast<std::uint64_t>(sx + x);
                    if ((row[b / 8] >> (7 - b % 8)) & 1)
                        out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            std::int32_t p[6];
            place.corners(0, sh - 1, sh, p);
            const int st = vexline_write_bitonal(c, p, packed.data(), static_cast<int>(sw),
                                                 static_cast<int>(sh), color1, color0);
            // A status of 2 means nothing has been written yet, so done stays false and the bitmap
            // goes through the RGB bands below.
            if (st != 2) {
                result = st == 0 ? 0 : fail("the writer failed on a bitonal tile array");
                done = true;
            }
        }
        if (!done) {
            // The height is halved until a band fits both limits. For 10000 x 5000 it goes from
            // 5000 to 2500 to 1250 rows, 12.5 million cells, so four bands are written. A single
            // row is accepted whatever its width.
            std::int64_t band = sh;
            while (band > 1 &&
                   (static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(band) > kBandCells ||
                    band > 32767))
                band /= 2;
            std::vector<std::uint8_t> rgb(static_cast<std::uint64_t>(band) * static_cast<std::uint64_t>(sw) *
                                          3);
            std::vector<std::uint8_t> band_mask;
            for (std::int64_t r0 = 0; r0 < sh && result == 0; r0 += band) {
                const std::int64_t r1 = std::min(sh, r0 + band) - 1;
                for (std::int64_t v = r0; v <= r1; ++v)
                    emf_dib_row(
                        r, stored(v), static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sw),
                        rgb.data() + static_cast<std::uint64_t>(v - r0) * static_cast<std::uint64_t>(sw) * 3);
                std::int32_t p[6];
                place.corners(r0, r1, sh, p);
                const std::uint8_t* m = mask ? mask->data() + static_cast<std::uint64_t>(r0 * sw) : nullptr;
                if (vexline_write_band(c, static_cast<int>(sw), rgb.data(), p, static_cast<int>(r1 - r0 + 1),
                                       m, g_vex.ds.bk_color, !place.parallelogram))
                    result = fail("the writer failed on a bitmap band");
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an ordinary failure with a reason, so the transparent cell
        // is still reset below and the blending mode restored.
        result = fail("out of memory for a bitmap");
    }
    if (transparent) vexline_set_transparent_cell(c, 0, 0, nullptr);
    return result;
}

}  // namespace

int vexline_write_bitmap(cgmlib_context* c, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                         std::int32_t sh, std::uint32_t usage, std::uint32_t rop, const EmfDibRef& dib,
                         std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
                         std::uint32_t color0, std::uint32_t color1, const std::vector<std::uint8_t>* mask) {
    // The source box counts pixels from the bitmap's top row, whichever way the rows are stored.
    // Returns 0 when drawn or passed over, 1 on failure.
    Placement place;
    place.x = dx;
    place.y = dy;
    place.w = dw;
    place.h = dh;
    return write_blit(c, sx, sy, sw, sh, usage, rop, dib, place, color0, color1, mask);
}

int vexline_write_parallelogram(cgmlib_context* c, const EmfPoint* points, std::int32_t sx, std::int32_t sy,
                                std::int32_t sw, std::int32_t sh, std::uint32_t usage, const EmfDibRef& dib,
                                const std::vector<std::uint8_t>* mask, std::uint32_t color0,
                                std::uint32_t color1) {
    Placement place;
    place.parallelogram = true;
    std::copy(points, points + 3, place.pts);
    // Mirroring in write_blit turns round the box fields of the placement, which a parallelogram
    // does not use, so such a source would come out unmirrored.
    if (sw < 0 || sh < 0) {
        log_skip("a mirrored source box onto a parallelogram");
        return 0;
    }
    return write_blit(c, sx, sy, sw, sh, usage, 0x00CC0020, dib, place, color0, color1, mask);
}

// ---- the bitmap and gradient records ----

namespace {

// Colour table entry i (blue, green, red bytes) with red in the low byte.
std::uint32_t table_entry(const EmfDibRef& dib, std::uint32_t usage, std::uint32_t i) {
    EmfDibRows rows;
    rows.dib = &dib;
    rows.usage = usage;
    // Replacement colours for one-bit bitmaps are switched off here, since blit_record and
    // plg_blt_record call this to find that very pair.
    rows.options = dib_options(false, 0, 0);
    return emf_dib_table_entry(rows, i);
}

// A raster operation without a source: the destination box under the
// brush, the pen taken as null.
int fill_box(cgmlib_context* c, const EmfBltRecord& b, bool set_blending) {
    // Returns 1 to go on and 0 on a writer failure, the reverse of write_blit. The pen and brush
    // fields are altered for the one rectangle and must be put back on the way out, or later
    // shapes would be drawn with them.
    const std::uint32_t rop = b.value;
    if (rop == 0x00AA0029) return 1;  // the destination stays
    VexDrawingState& d = g_vex.ds;
    const std::uint32_t pen = d.pen_style, style = d.brush_style, color = d.brush_color, kind = d.brush_kind;
    if (rop == 0x00000042 || rop == 0x00FF0062) {  // BLACKNESS, WHITENESS
        d.brush_style = 0;
        d.brush_kind = 39;
        d.brush_color = rop == 0x00000042 ? 0 : 0xFFFFFF;
    }
    d.pen_style = 5;
    // Without set_blending the mode equals the cached one, which makes the scope below do nothing.
    // With it, PATPAINT gives 2, PATINVERT 4 and the rest 1.
    const int mode = !set_blending ? g_vex.cache.blending : rop == 0x00FB0A09 ? 2 : rop == 0x005A0049 ? 4 : 1;
    int ok = 1;
    {
        const BlendingScope blend(c, mode);
        if (!vexline_null_brush()) {
            vexline_apply_fill(c);
            // The far corner is added up in double and then limited, since x_dest + cx_dest could
            // overflow 32 bits.
            ok = vexline_write_rect(c, b.x_dest, b.y_dest, clamp32(static_cast<double>(b.x_dest) + b.cx_dest),
                                    clamp32(static_cast<double>(b.y_dest) + b.cy_dest));
        }
    }
    d.pen_style = pen;
    d.brush_style = style;
    d.brush_color = color;
    d.brush_kind = kind;
    if (!ok) g_vex.failure = "the writer failed";
    return ok;
}

// The record's source origin through its source transform, rounded half away from zero.
void source_origin(const EmfXform& m, std::int32_t x, std::int32_t y, std::int64_t* ox, std::int64_t* oy) {
    *ox = clamp32(static_cast<double>(m.m11) * x + static_cast<double>(m.m21) * y + m.dx);
    *oy = clamp32(static_cast<double>(m.m12) * x + static_cast<double>(m.m22) * y + m.dy);
}

int blit_record(cgmlib_context* c, const EmfRecord& rec) {
    EmfBltRecord b;
    if (emf_get_blt(rec, &b) != EMF_OK) {
        log_skip("damaged bitmap record");
        return 1;
    }
    const std::uint32_t t = rec.type;
    // Without a bitmap, the two DIB records have nothing to draw, while the other blits are brush
    // operations on the destination box; of these, BITBLT alone sets the blending mode.
    if (!b.dib.present) {
        if (t == EMF_SETDIBITSTODEVICE || t == EMF_STRETCHDIBITS) return 1;
        return fill_box(c, b, t == EMF_BITBLT);
    }
    std::int64_t sx = b.x_src, sy = b.y_src, sw = b.cx_src, sh = b.cy_src;
    const std::int64_t bw = b.dib.width, bh = std::llabs(static_cast<long long>(b.dib.height));
    std::uint32_t color0 = table_entry(b.dib, b.usage, 0), color1 = table_entry(b.dib, b.usage, 1);
    std::uint32_t rop = b.value;
    if (t == EMF_BITBLT || t == EMF_MASKBLT || t == EMF_STRETCHBLT || t == EMF_ALPHABLEND ||
        t == EMF_TRANSPARENTBLT) {
        source_origin(b.xform_src, b.x_src, b.y_src, &sx, &sy);
        if (t == EMF_BITBLT || t == EMF_MASKBLT) {
            // BITBLT and MASKBLT records hold no source size, so the box runs from the origin to
            // the bitmap's far edges. An origin past the edge, such as sx = 120 in 100 columns,
            // gives sw = -20; write_blit turns that into a box starting at 100 and passes it over.
            sw = bw - sx;
            sh = bh - sy;
            if (b.dib.color_count < 2) {
                color0 = g_vex.ds.text_color;
                color1 = g_vex.ds.bk_color;
            }
        } else {
            const EmfXform& m = b.xform_src;
            // A size goes through the linear part of the transform without the offset. It may come
            // out negative, which write_blit takes as mirroring.
            sw = clamp32(static_cast<double>(m.m11) * b.cx_src + static_cast<double>(m.m21) * b.cy_src);
            sh = clamp32(static_cast<double>(m.m12) * b.cx_src + static_cast<double>(m.m22) * b.cy_src);
        }
    }
    if (t == EMF_SETDIBITSTODEVICE) rop = 0x00CC0020;
    // The source box of STRETCHDIBITS and SETDIBITSTODEVICE counts the rows
    // of a bottom-up bitmap from its bottom row.
    if ((t == EMF_SETDIBITSTODEVICE || t == EMF_STRETCHDIBITS) && b.dib.height > 0) sy = bh - sy - sh;
    bool alpha = false, transparent = false;
    if (t == EMF_ALPHABLEND) {
        rop = 0x00EE0086;
        // With the option, the constant alpha in bits 16 to 23 of the blend function becomes a
        // transparency value and the pixels are copied: 0x01800000 gives 128 / 255, about 0.5.
        // Without it the bitmap is drawn with SRCPAINT's blending instead.
        if (g_vex.opts.option_bits & VEXLINE_OPT_BLEND_ALPHA) {
            webcgm_alpha_transparency(c, static_cast<float>((b.value >> 16) & 0xFF) / 255.0f);
            rop = 0x00CC0020;
            alpha = true;
        }
    }
    if (t == EMF_TRANSPARENTBLT) {
        int rgb[3];
        // For this record the value is the colour to leave out, not a raster operation, so rop has
        // to be replaced before blending_of sees it.
        vexline_color_rgb(b.value, &rgb[0], &rgb[1], &rgb[2]);
        vexline_set_transparent_cell(c, 1, 0, rgb);
        transparent = true;
        rop = 0x00CC0020;
    }
    Placement place;
    place.x = b.x_dest;
    place.y = b.y_dest;
    place.w = b.cx_dest;
    place.h = b.cy_dest;
    const int st = write_blit(c, sx, sy, sw, sh, b.usage, rop, b.dib, place, color0, color1, nullptr);
    // Alpha and the transparent cell are reset whether or not the bitmap was written, so that they
    // do not carry over to later records.
    if (alpha) webcgm_alpha_transparency(c, 1.0f);
    if (transparent) vexline_set_transparent_cell(c, 0, 0, nullptr);
    return st == 0 ? 1 : 0;
}

int plg_blt_record(cgmlib_context* c, const EmfRecord& rec) {
    EmfPlgBltRecord b;
    if (emf_get_plg_blt(rec, &b) != EMF_OK) {
        log_skip("damaged parallelogram blit");
        return 1;
    }
    std::int64_t sx, sy;
    source_origin(b.xform_src, b.x_src, b.y_src, &sx, &sy);
    const std::int64_t sw = b.cx_src, sh = b.cy_src;
    std::vector<std::uint8_t> mask;
    bool transparent = false;
    if (b.mask.present) {
        if (b.mask.bit_count != 1) {
            log_skip("the mask is not one bit deep");
            return 1;
        }
        DibRows mask_rows;
        if (const char* why =
                prepare_rows(b.mask, b.mask_usage, dib_options(true, 0, 0xFFFFFF), false, &mask_rows)) {
            log_skip(why);
            return 1;
        }
        // The sizes must be positive before the product is cast to unsigned and used to allocate
        // the mask.
        if (sw <= 0 || sh <= 0 ||
            static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh) > kMaxPixels) {
            log_skip("the source rectangle lies outside the bitmap");
            return 1;
        }
        const EmfDibRows& m = mask_rows.rows;
        // One byte a cell: the mask bit, the mask repeated over the source box.
        mask.resize(static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh));
        const bool top_down = b.mask.height < 0;
        for (std::int64_t v = 0; v < sh; ++v) {
            // The remainder of a negative number is negative in C++, hence the second step: row -1
            // of an 8-row mask gives -1 + 8 = 7, its last row. Columns below are wrapped the same
            // way.
            const std::uint64_t my = static_cast<std::uint64_t>(
                ((b.y_mask + v) % static_cast<std::int64_t>(m.height) + static_cast<std::int64_t>(m.height)) %
                static_cast<std::int64_t>(m.height));
            const std::uint8_t* row = m.bits + (top_down ? my : m.height - 1 - my) * m.stride;
            for (std::int64_t x = 0; x < sw; ++x) {
                const std::uint64_t mx =
                    static_cast<std::uint64_t>(((b.x_mask + x) % static_cast<std::int64_t>(m.width) +
                                                static_cast<std::int64_t>(m.width)) %
                                               static_cast<std::int64_t>(m.width));
                mask[static_cast<std::uint64_t>(v * sw + x)] = (row[mx / 8] >> (7 - mx % 8)) & 1;
            }
        }
        int rgb[3];
        vexline_color_rgb(g_vex.ds.bk_color, &rgb[0], &rgb[1], &rgb[2]);
        vexline_set_transparent_cell(c, 1, 0, rgb);
        transparent = true;
    }
    const std::uint32_t color0 = table_entry(b.dib, b.usage, 0), color1 = table_entry(b.dib, b.usage, 1);
    const EmfPoint* p = b.points;
    int st;
    const std::vector<std::uint8_t>* m = mask.empty() ? nullptr : &mask;
    // When the left side is upright and the top level, the target is an ordinary box. That route
    // can use tile arrays and can clip a source box that runs past the bitmap, neither of which is
    // open to parallelograms.
    if (p[0].x == p[2].x && p[0].y == p[1].y) {
        Placement place;
        place.x = p[0].x;
        place.y = p[0].y;
        place.w = clamp32(static_cast<double>(p[1].x) - p[0].x);
        place.h = clamp32(static_cast<double>(p[2].y) - p[0].y);
        st = write_blit(c, sx, sy, sw, sh, b.usage, 0x00CC0020, b.dib, place, color0, color1, m);
    } else {
        st = vexline_write_parallelogram(c, p, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy),
                                         b.cx_src, b.cy_src, b.usage, b.dib, m, color0, color1);
    }
    if (transparent) vexline_set_transparent_cell(c, 0, 0, nullptr);
    return st == 0 ? 1 : 0;
}

int gradient_record(cgmlib_context* c, const EmfRecord& rec) {
    EmfGradientRecord g;
    if (emf_get_gradient(rec, &g) != EMF_OK) {
        log_skip("damaged gradient (a vertex index past the vertices, or a bad mode)");
        return 1;
    }
    // The cache must follow every attribute written here. If it fell behind, a later fill would
    // take an element as already set and leave it out.
    VexCache& k = g_vex.cache;
    // Vertex channels are 16 bits wide with the colour in the upper byte: 0xFF00 becomes 255 and
    // 0x8000 becomes 128.
    auto color = [](const EmfGradientVertex& v, int* out) {
        out[0] = v.red >> 8;
        out[1] = v.green >> 8;
        out[2] = v.blue >> 8;
    };
    auto style = [&](int s) {
        if (k.interior_style != s) interior_style(c, s);
        k.interior_style = s;
    };
    auto solid = [&](const int* rgb) {
        style(1);
        const std::uint32_t key = static_cast<std::uint32_t>(rgb[0]) |
                                  (static_cast<std::uint32_t>(rgb[1]) << 8) |
                                  (static_cast<std::uint32_t>(rgb[2]) << 16);
        if (!k.has_fill_color || k.fill_color != key) fill_color_rgb(c, 0, rgb[0], rgb[1], rgb[2]);
        k.has_fill_color = true;
        k.fill_color = key;
    };
    // The gradient starts at the reference point, which is written anew for each shape, since each
    // has its own first vertex. The cache records the move for later fills.
    auto reference = [&](const EmfGradientVertex& v) {
        std::int32_t p[2] = {v.x, v.y};
        vexline_to_vdc(p, 1);
        fill_reference_point(c, p[0], p[1]);
        k.fill_ref[0] = p[0];
        k.fill_ref[1] = p[1];
    };
    vexline_set_color_selection(c, 1);
    // Edges are turned off, as they would otherwise outline each rectangle or triangle of the
    // mesh.
    if (k.edge_visibility != 0) edge_visibility(c, 0);
    k.edge_visibility = 0;
    const std::size_t per = g.mode == 2 ? 3 : 2;
    // Mode 2 takes three indices a triangle, the other modes two a rectangle; an incomplete group
    // at the end is ignored. The indices are used unchecked because emf_get_gradient has already
    // refused any past the vertices.
    for (std::size_t i = 0; i + per <= g.indices.size(); i += per) {
        const EmfGradientVertex& a = g.vertices[g.indices[i]];
        const EmfGradientVertex& b = g.vertices[g.indices[i + 1]];
        int ca[3], cb[3];
        color(a, ca);
        color(b, cb);
        int st;
        if (g.mode != 2) {
            if (std::equal(ca, ca + 3, cb)) {
                solid(ca);
            } else {
                style(6);
                reference(a);
                double vx, vy;
                // Mode 0 changes colour along x, otherwise along y, so one component of the vector
                // is zeroed before the transform: vertices (0, 0) and (200, 100) give (200, 0) in
                // mode 0 and (0, 100) otherwise.
                if (g.mode == 0)
                    vexline_vector_to_vdc(clamp32(static_cast<double>(b.x) - a.x), 0, &vx, &vy);
                else
                    vexline_vector_to_vdc(0, clamp32(static_cast<double>(b.y) - a.y), &vx, &vy);
                const std::int32_t vec[2] = {clamp32(vx), clamp32(vy)};
                const double stage = 1.0;
                const int reds[2] = {ca[0], cb[0]}, greens[2] = {ca[1], cb[1]}, blues[2] = {ca[2], cb[2]};
                interpolated_interior_ex(c, 1, 1, vec, 1, &stage, 2, nullptr, reds, greens, blues);
            }
            std::int32_t p[4] = {a.x, a.y, b.x, b.y};
            vexline_to_vdc(p, 2);
            vexline_extend(2, p);
            st = rectangle(c, p[0], p[1], p[2], p[3]);
        } else {
            const EmfGradientVertex& e = g.vertices[g.indices[i + 2]];
            int ce[3];
            color(e, ce);
            std::int32_t p[6] = {a.x, a.y, b.x, b.y, e.x, e.y};
            vexline_to_vdc(p, 3);
            if (std::equal(ca, ca + 3, cb) && std::equal(ca, ca + 3, ce)) {
                solid(ca);
            } else {
                style(6);
                reference(a);
                // The sides from the first corner, held to the coordinates' range as the
                // corners are (corners at both ends of it are a side twice as long).
                auto side = [&](int to, int from) { return clamp32(static_cast<double>(p[to]) - p[from]); };
                const std::int32_t vec[4] = {side(2, 0), side(3, 1), side(4, 0), side(5, 1)};
                const int reds[3] = {ca[0], cb[0], ce[0]}, greens[3] = {ca[1], cb[1], ce[1]},
                          blues[3] = {ca[2], cb[2], ce[2]};
                interpolated_interior_ex(c, 3, 2, vec, 0, nullptr, 3, nullptr, reds, greens, blues);
            }
            vexline_extend(3, p);
            st = polygon(c, 3, p);
        }
        // An overflow status is tolerated here and the remaining shapes are still drawn; any other
        // failure ends the conversion.
        if (!written(st) && st != CGMLIB_OVERFLOW) {
            g_vex.failure = "the writer failed";
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Returns 1 to go on, 0 to abandon the conversion. The clip has to be in force before anything is
// drawn; when vexline_apply_clip returns non-zero, the record is left undrawn and the conversion
// continues.
int vexline_bitmap_record(const EmfRecord& rec) {
    cgmlib_context* c = g_vex.c;
    if (vexline_apply_clip(c) != 0) return 1;
    switch (rec.type) {
        case EMF_PLGBLT:
            return plg_blt_record(c, rec);
        case EMF_GRADIENTFILL:
            return gradient_record(c, rec);
        default:
            return blit_record(c, rec);
    }
}
