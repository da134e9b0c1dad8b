#include "raster/swr_fill.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/dara_mem.h"

namespace {

bool g_nonzero = false;
// Whether the fill takes the pixels whose centres lie inside the shape (the
// area fills) rather than those on its outline as well (the line writers'
// shapes).
bool g_centres = false;
// Where a pixel's centre lies from its row and column under the centre rule:
// half a pixel down (+) or up (-) the rows and across the columns
// (swr_set_area_sides).
double g_centre_row = 0.5, g_centre_col = 0.5;
// Shapes of this many points and more are scanned through an edge table.
constexpr std::int64_t kEdgeTablePoints = 64;
std::int64_t g_edge_table_points = kEdgeTablePoints;
// Whether small areas are scanned edge by edge (fill_small_area).
bool g_small_areas = true;
bool g_wide_lanes = true;

// Asked once at start (the processor's features read first: this runs
// among the static initialisers).
bool have_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
const bool g_have_avx2 = have_avx2();

// float or double to int32, saturating (not-a-number gives 0).
inline std::int32_t sat_trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// floor(v) as int32, saturating (not-a-number gives 0); without a call to floor.
inline std::int32_t sat_floor(double v) {
    if (v >= 0) return v >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(v);  // floor = trunc
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return -2147483647 - 1;
    const std::int32_t t = static_cast<std::int32_t>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
}

// -v held to the 32-bit range: the floor of a crossing past the range (a column
// a file may give, once centred) stops at its end, whose negation is the other end.
inline std::int32_t negated(std::int32_t v) {
    return v == INT32_MIN ? INT32_MAX : -v;
}

// sat_floor without branches for the values a page's columns give.
inline std::int32_t quick_floor(double v) {
    if (!(v > -1073741824.0 && v < 1073741824.0)) return sat_floor(v);
    const std::int32_t t = static_cast<std::int32_t>(v);
    return t - (static_cast<double>(t) > v ? 1 : 0);
}

// The direction of a crossing where the edge's own row step is 0: -1 when the
// differences before and after both fall, +1 when both rise, else 0.
inline float flat_direction(float before, float after) {
    if (before < 0 && after < 0) return -1.0f;
    if (before > 0 && after > 0) return 1.0f;
    return 0.0f;
}

// The first non-zero row difference going forward from point i (R[j] - R[j-1]
// for j = i + 1 .. last), or 0.
inline float next_difference(const float* R, int i, int last) {
    for (int j = i + 1; j <= last; ++j) {
        const float d = R[j] - R[j - 1];
        if (d != 0) return d;
    }
    return 0.0f;
}

// Writes the span of columns x0..x1 (inclusive, already inside the window) of
// page row `row`.
inline void write_span(const swr_span_target& t, const swr_fill_window& w, std::int32_t row, std::int32_t x0,
                       std::int32_t x1, std::uint32_t colour) {
    const std::int32_t band_row = row - w.band_first_row;
    if (t.raster_model == 0) {
        if (t.draw_mode == 3 && !t.mask32 && t.band32 && band_row >= 0 && band_row < t.rows && x0 >= 0 &&
            x1 < t.width) {
            // Copy mode without a mask: the pixels are stored as they are.
            swr_fill_words(t.band32 + static_cast<std::int64_t>(band_row) * t.width + x0, x1 - x0 + 1,
                           colour);
            return;
        }
        swr_target_spans_32(t, static_cast<std::int64_t>(x1) - x0 + 1, 1,
                            static_cast<std::int64_t>(band_row) * t.width + x0, colour);
    } else {
        swr_target_spans_planes(t, SWR_RUN_ROW, 0, x0, x1, band_row);
    }
}

// Stores `count` copies of the plane word `pat` from p on: eight bytes at a
// time, then the rest word by word.
inline void fill_plane_words(std::uint16_t* p, std::int64_t count, unsigned pat) {
    if (count >= 32 && (pat & 0xFFu) == ((pat >> 8) & 0xFFu)) {
        // A word of two equal bytes (a plain black or white, the page's background): the library's wide
        // stores.
        std::memset(p, static_cast<int>(pat & 0xFFu), static_cast<std::size_t>(count) * 2);
        return;
    }
    const std::uint64_t four = static_cast<std::uint64_t>(pat & 0xFFFFu) * 0x0001000100010001ull;
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(p + i, &four, sizeof four);
    for (; i < count; ++i) p[i] = static_cast<std::uint16_t>(pat);
}

// The masks of four plane words taken as one 64-bit value (word w0 in its
// lowest quarter, on a little-endian machine): the columns from w0 * 16 + s
// on, and those up to w0 * 16 + e. Pixel w0 * 16 + j is bit 63 - j of the
// four taken most-significant word first, so the order of the words is
// turned round.
constexpr std::uint64_t reverse_words(std::uint64_t m) {
    return (m << 48) | ((m & 0xFFFF0000ull) << 16) | ((m >> 16) & 0xFFFF0000ull) | (m >> 48);
}
struct QuadMasks {
    std::uint64_t from[16], upto[64];
    constexpr QuadMasks() : from(), upto() {
        for (int s = 0; s < 16; ++s) from[s] = reverse_words(~0ull >> s);
        for (int e = 0; e < 64; ++e) upto[e] = reverse_words(~0ull << (63 - e));
    }
};
constexpr QuadMasks kQuadMasks;

// Four plane words from p on take `pat` (four copies of the pattern's row)
// under `mask`.
inline void put_quad(std::uint16_t* p, std::uint64_t mask, std::uint64_t pat) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    v = (v & ~mask) | (pat & mask);
    std::memcpy(p, &v, sizeof v);
}

// Columns a..b (a <= b) of one plane row: each word takes the pattern's row
// `pat` under the span's mask.
inline void write_plane_span(std::uint16_t* words, std::uint32_t a, std::uint32_t b, unsigned pat) {
    const std::uint32_t w0 = a / 16, w1 = b / 16;
    const unsigned first_mask = 0xFFFFu >> (a % 16);
    const unsigned last_mask = (0xFFFF8000u >> (b % 16)) & 0xFFFFu;
    if (w0 == w1) {
        const unsigned m = first_mask & last_mask;
        words[w0] = static_cast<std::uint16_t>((words[w0] & ~m) | (pat & m));
        return;
    }
    words[w0] = static_cast<std::uint16_t>((words[w0] & ~first_mask) | (pat & first_mask));
    fill_plane_words(words + w0 + 1, static_cast<std::int64_t>(w1) - w0 - 1, pat);
    words[w1] = static_cast<std::uint16_t>((words[w1] & ~last_mask) | (pat & last_mask));
}
// The same apart from its caller's loop.
[[gnu::noinline]] void plane_span(std::uint16_t* words, std::uint32_t a, std::uint32_t b, unsigned pat) {
    write_plane_span(words, a, b, pat);
}

// The spans of n rows of one plane in a plain mode, row k's from firsts[k] to
// lasts[k] cut to columns first_col..last_col (inside the band's width), the
// first row's words at `words` (band row c), `stride` words a row. Apart
// from the fill, so that the loop keeps its values in registers.
[[gnu::noinline]] void plane_runs(std::uint16_t* words, std::int64_t stride, const std::uint16_t* pattern,
                                  std::uint32_t c, int n, const std::int32_t* firsts,
                                  const std::int32_t* lasts, std::int32_t first_col, std::int32_t last_col) {
    // The pattern's 16 rows, four copies of each; row k of the run takes
    // the pattern's row (c + k) % 16.
    alignas(16) std::uint64_t pats[16];
#if defined(__SSE2__)
    for (int half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 8 * half));
        const __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
        auto* out = reinterpret_cast<__m128i*>(pats + 8 * half);
        _mm_store_si128(out, _mm_unpacklo_epi32(lo, lo));
        _mm_store_si128(out + 1, _mm_unpackhi_epi32(lo, lo));
        _mm_store_si128(out + 2, _mm_unpacklo_epi32(hi, hi));
        _mm_store_si128(out + 3, _mm_unpackhi_epi32(hi, hi));
    }
#else
    for (int j = 0; j < 16; ++j) pats[j] = pattern[j] * 0x0001000100010001ull;
#endif
    c %= 16;
    // Row k: the span in runs of four words from its first word on while
    // they lie in the row, else word by word.
    auto one_row = [&](int k) {
        const std::int32_t x0 = firsts[k] < first_col ? first_col : firsts[k];
        const std::int32_t x1 = lasts[k] > last_col ? last_col : lasts[k];
        if (x0 > x1) return;
        std::uint16_t* row = words + k * stride;
        const std::uint32_t a = static_cast<std::uint32_t>(x0), b = static_cast<std::uint32_t>(x1);
        const std::uint32_t w0 = a / 16;
        std::uint32_t e = b - w0 * 16;  // the last column from word w0 on
        if (std::endian::native == std::endian::little && w0 + e / 64 * 4 + 3 < stride) {
            std::uint16_t* p = row + w0;
            std::uint64_t mask = kQuadMasks.from[a % 16];
            for (; e >= 64; e -= 64, p += 4, mask = ~0ull) put_quad(p, mask, pats[(c + k) % 16]);
            put_quad(p, mask & kQuadMasks.upto[e], pats[(c + k) % 16]);
        } else {
            plane_span(row, a, b, static_cast<unsigned>(pats[(c + k) % 16] & 0xFFFFu));
        }
    };
    int k = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // Four rows at a time: their columns cut to the window, and when the
        // four spans all lie in four words from their first, those written.
        const __m128i fc = _mm_set1_epi32(first_col), lc = _mm_set1_epi32(last_col);
        const __m128i limit = _mm_set1_epi32(64),
                      last_quad = _mm_set1_epi32(static_cast<std::int32_t>(stride - 3));
        for (; k + 4 <= n; k += 4) {
            __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(firsts + k));
            __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts + k));
            const __m128i before = _mm_cmplt_epi32(x0, fc), after = _mm_cmpgt_epi32(x1, lc);
            x0 = _mm_or_si128(_mm_and_si128(before, fc), _mm_andnot_si128(before, x0));
            x1 = _mm_or_si128(_mm_and_si128(after, lc), _mm_andnot_si128(after, x1));
            const __m128i w0 = _mm_srli_epi32(x0, 4);  // x0 >= first_col >= 0
            const __m128i e = _mm_sub_epi32(x1, _mm_slli_epi32(w0, 4));
            const __m128i ok =
                _mm_andnot_si128(_mm_cmpgt_epi32(x0, x1),
                                 _mm_and_si128(_mm_cmplt_epi32(e, limit), _mm_cmplt_epi32(w0, last_quad)));
            if (_mm_movemask_ps(_mm_castsi128_ps(ok)) != 0xF) {
                for (int j = 0; j < 4; ++j) one_row(k + j);
                continue;
            }
            alignas(16) std::int32_t from[4], upto[4], at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(from), _mm_and_si128(x0, _mm_set1_epi32(15)));
            _mm_store_si128(reinterpret_cast<__m128i*>(upto), e);
            _mm_store_si128(reinterpret_cast<__m128i*>(at), w0);
            std::uint16_t* row = words + k * stride;
            for (int j = 0; j < 4; ++j, row += stride)
                put_quad(row + at[j], kQuadMasks.from[from[j]] & kQuadMasks.upto[upto[j]],
                         pats[(c + k + j) % 16]);
        }
    }
#endif
    for (; k < n; ++k) one_row(k);
}

#if defined(__x86_64__)
// plane_runs eight rows at a time where the processor has AVX2: the rows'
// columns cut to the window, their words, and the masks of the four words
// from the first (those of kQuadMasks: from column a % 16 of the first word
// to column e of the four) made in the vector registers; each row whose span
// lies within four words from its first then read, masked and written as one
// 64-bit value, the others as plane_runs writes them.
[[gnu::noinline]] __attribute__((target("avx2"))) void plane_runs8(
    std::uint16_t* words, std::int64_t stride, const std::uint16_t* pattern, std::uint32_t c, int n,
    const std::int32_t* firsts, const std::int32_t* lasts, std::int32_t first_col, std::int32_t last_col) {
    // The pattern's 16 rows twice, four copies of each: four rows of a run
    // from row k on take pats[(c + k) % 16 ...] in one load.
    alignas(32) std::uint64_t pats[32];
    for (int j = 0; j < 16; ++j) pats[j] = pats[j + 16] = pattern[j] * 0x0001000100010001ull;
    c %= 16;
    const __m256i fc = _mm256_set1_epi32(first_col), lc = _mm256_set1_epi32(last_col);
    const __m256i limit = _mm256_set1_epi32(64), fifteen = _mm256_set1_epi32(15),
                  sixty_three = _mm256_set1_epi32(63),
                  last_quad = _mm256_set1_epi32(static_cast<std::int32_t>(
                      std::min<std::int64_t>(stride - 3, std::int64_t{0x7FFFFFFF})));
    const __m256i ones = _mm256_set1_epi64x(-1);
    // Turns the four 16-bit words of each 64-bit lane round (reverse_words).
    const __m256i turn = _mm256_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2,
                                          3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int k = 0; k < n; k += 8) {
        // The rows of the run from k on (fewer than eight at its end: the
        // others neither read nor written).
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), lane);
        __m256i x0 = _mm256_maskload_epi32(firsts + k, in);
        __m256i x1 = _mm256_maskload_epi32(lasts + k, in);
        x0 = _mm256_max_epi32(x0, fc);
        x1 = _mm256_min_epi32(x1, lc);
        const __m256i w0 = _mm256_srli_epi32(x0, 4);  // x0 >= first_col >= 0
        const __m256i e = _mm256_sub_epi32(x1, _mm256_slli_epi32(w0, 4));
        const __m256i none = _mm256_or_si256(_mm256_cmpgt_epi32(x0, x1), _mm256_xor_si256(in, ones));
        const __m256i quad = _mm256_andnot_si256(
            none, _mm256_and_si256(_mm256_cmpgt_epi32(limit, e), _mm256_cmpgt_epi32(last_quad, w0)));
        const unsigned quads = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(quad)));
        const unsigned others =
            ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(quad, none)))) &
            0xFFu;
        // The masks: columns from a % 16 on (a right shift of all ones) and up
        // to e (a left shift by 63 - e), four rows a register.
        const __m256i from = _mm256_and_si256(x0, fifteen), upto = _mm256_sub_epi32(sixty_three, e);
        alignas(32) std::uint64_t mask[8], put[8];
        alignas(32) std::int32_t at[8];
        for (int half = 0; half < 2; ++half) {
            const __m128i f = half ? _mm256_extracti128_si256(from, 1) : _mm256_castsi256_si128(from);
            const __m128i u = half ? _mm256_extracti128_si256(upto, 1) : _mm256_castsi256_si128(upto);
            const __m256i m =
                _mm256_shuffle_epi8(_mm256_and_si256(_mm256_srlv_epi64(ones, _mm256_cvtepu32_epi64(f)),
                                                     _mm256_sllv_epi64(ones, _mm256_cvtepu32_epi64(u))),
                                    turn);
            const __m256i pat =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pats + (c + k + 4 * half) % 16));
            _mm256_store_si256(reinterpret_cast<__m256i*>(mask + 4 * half), m);
            _mm256_store_si256(reinterpret_cast<__m256i*>(put + 4 * half), _mm256_and_si256(pat, m));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), w0);
        std::uint16_t* row = words + k * stride;
        const auto put_row = [&](int j, std::uint16_t* r) {
            std::uint16_t* p = r + at[j];
            std::uint64_t v;
            std::memcpy(&v, p, sizeof v);
            v = (v & ~mask[j]) | put[j];
            std::memcpy(p, &v, sizeof v);
        };
        if (quads == 0xFFu) {
            for (int j = 0; j < 8; ++j, row += stride) put_row(j, row);
            continue;
        }
        for (unsigned bits = quads; bits; bits &= bits - 1) {
            const int j = std::countr_zero(bits);
            put_row(j, row + j * stride);
        }
        for (unsigned bits = others; bits; bits &= bits - 1) {
            const int j = std::countr_zero(bits);
            plane_runs(row + j * stride, stride, pattern, c + static_cast<std::uint32_t>(k + j), 1,
                       firsts + k + j, lasts + k + j, first_col, last_col);
        }
    }
}
#endif

// Where a fill's spans go: the band (BandOut) or a caller's sink (SinkOut).
// span(): columns x0..x1 of page row `row`, inside the window; column(): page
// rows r0..r1 of column c, inside the window.
struct BandOut {
    const swr_span_target& t;
    const swr_fill_window& w;
    std::uint32_t colour;
    // Bit planes in a mode that stores the pattern as it is, without a mask:
    // the planes written (their words and pattern tiles), for the spans
    // written here; the band's rows and width.
    int plain_planes = 0;
    std::uint16_t* plane_words[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::uint16_t* plane_pattern[4] = {nullptr, nullptr, nullptr, nullptr};
    std::uint32_t rows = 0, width = 0;
    std::int32_t first_row = 0;
    std::int64_t words_per_row = 0;

    BandOut(const swr_span_target& target, const swr_fill_window& window, std::uint32_t c)
        : t(target), w(window), colour(c) {
        const int mode = t.draw_mode;
        if (t.raster_model == 0 || t.mask_planes || mode == 1 || mode == 6 || mode == 7 || mode == 9 ||
            mode == 16 || t.rows < 0 || t.width < 0)
            return;
        const unsigned written = swr_planes_written(t.colour_type);
        for (int plane = 0; plane < 4; ++plane) {
            if (!(written & (1u << plane)) || !t.planes[plane]) continue;
            plane_words[plain_planes] = t.planes[plane];
            plane_pattern[plain_planes++] = t.pattern[plane];
        }
        rows = static_cast<std::uint32_t>(t.rows);
        width = static_cast<std::uint32_t>(t.width);
        first_row = w.band_first_row;
        words_per_row = t.words_per_row;
    }
    [[gnu::always_inline]] void span(std::int32_t row, std::int32_t x0, std::int32_t x1) const {
        // Unsigned: a row before the band or a column before the page is out as well.
        const std::uint32_t c = static_cast<std::uint32_t>(row - first_row);
        const std::uint32_t a = static_cast<std::uint32_t>(x0), b = static_cast<std::uint32_t>(x1);
        if (plain_planes == 0 || c >= rows || b >= width || a > b) {
            write_span(t, w, row, x0, x1, colour);
            return;
        }
        // The plane writer's span in a plain mode: its words take the pattern's
        // row under the span's mask.
        const std::int64_t at = static_cast<std::int64_t>(c) * words_per_row;
        for (int k = 0; k < plain_planes; ++k)
            write_plane_span(plane_words[k] + at, a, b, plane_pattern[k] ? plane_pattern[k][c % 16] : 0u);
    }
    // The spans of n rows from `row` on, row k's from firsts[k] to lasts[k]
    // cut to the window (see clipped_runs); one plane's spans written with
    // the band's values at hand.
    void runs(std::int32_t row, int n, const std::int32_t* firsts, const std::int32_t* lasts,
              const swr_fill_window& window) const;
    void column(std::int32_t r0, std::int32_t r1, std::int32_t c) const {
        if (t.raster_model == 0) {
            swr_target_spans_32(t, static_cast<std::int64_t>(r1) - r0 + 1, t.width,
                                static_cast<std::int64_t>(r0 - w.band_first_row) * t.width + c, colour);
        } else {
            swr_target_spans_planes(t, SWR_RUN_COLUMN, static_cast<std::int64_t>(r1) - r0 + 1,
                                    r0 - w.band_first_row, 0, c);
        }
    }
};
// The spans of n rows from `row` on, row k's from firsts[k] to lasts[k], cut
// to the window's columns (none when empty or outside).
template <class Out>
inline void clipped_runs(const Out& out, const swr_fill_window& w, std::int32_t row, int n,
                         const std::int32_t* firsts, const std::int32_t* lasts) {
    for (int k = 0; k < n; ++k) {
        std::int32_t x0 = firsts[k], x1 = lasts[k];
        if (x0 > x1 || x1 < w.first_col || x0 > w.last_col) continue;
        if (x0 < w.first_col) x0 = w.first_col;
        if (x1 > w.last_col) x1 = w.last_col;
        out.span(row + k, x0, x1);
    }
}

void BandOut::runs(std::int32_t row, int n, const std::int32_t* firsts, const std::int32_t* lasts,
                   const swr_fill_window& window) const {
    const std::int32_t first_col = window.first_col, last_col = window.last_col;
    // One plane whose rows all lie in the band, the window's columns on the
    // page: its words written here, row after row. Else span() row by row.
    if (plain_planes != 1 || n <= 0 || row < first_row ||
        static_cast<std::int64_t>(row) - first_row + n > static_cast<std::int64_t>(rows) || first_col < 0 ||
        static_cast<std::uint32_t>(last_col) >= width) {
        clipped_runs(*this, window, row, n, firsts, lasts);
        return;
    }
    static constexpr std::uint16_t kNoPattern[16] = {};
    const std::uint32_t c = static_cast<std::uint32_t>(row - first_row);
    std::uint16_t* at = plane_words[0] + static_cast<std::int64_t>(c) * words_per_row;
    const std::uint16_t* pattern = plane_pattern[0] ? plane_pattern[0] : kNoPattern;
#if defined(__x86_64__)
    if (g_have_avx2 && g_wide_lanes && std::endian::native == std::endian::little) {
        plane_runs8(at, words_per_row, pattern, c, n, firsts, lasts, first_col, last_col);
        return;
    }
#endif
    plane_runs(at, words_per_row, pattern, c, n, firsts, lasts, first_col, last_col);
}

struct SinkOut {
    swr_span_sink sink;
    void* context;
    void span(std::int32_t row, std::int32_t x0, std::int32_t x1) const { sink(context, row, x0, x1); }
    void column(std::int32_t r0, std::int32_t r1, std::int32_t c) const {
        for (std::int32_t r = r0; r <= r1; ++r) sink(context, r, c, c);
    }
    void runs(std::int32_t row, int n, const std::int32_t* firsts, const std::int32_t* lasts,
              const swr_fill_window& w) const {
        clipped_runs(*this, w, row, n, firsts, lasts);
    }
};

// The rectangle shortcut: one contour of 4 or 5 points whose first four make
// an axis-parallel rectangle, in either order of sides. True when taken.
template <class Out>
bool fill_rectangle(const Out& out, const swr_fill_window& w, const std::int32_t* R, const std::int32_t* X,
                    bool centres, bool* touched) {
    std::int32_t r0, r1, c0, c1;
    if (X[0] == X[1] && R[1] == R[2] && R[3] == R[0] && X[2] == X[3]) {
        r0 = R[0], r1 = R[1], c0 = X[1], c1 = X[2];
    } else if (R[0] == R[1] && X[1] == X[2] && X[3] == X[0] && R[2] == R[3]) {
        r0 = R[1], r1 = R[2], c0 = X[0], c1 = X[1];
    } else {
        return false;
    }
    if (r0 > r1) std::swap(r0, r1);
    if (c0 > c1) std::swap(c0, c1);
    if (centres) {
        // The pixels whose centres lie inside: the far row and column are outside.
        if (r0 == r1 || c0 == c1) return true;
        if (g_centre_row > 0)
            r1--;
        else
            r0++;
        if (g_centre_col > 0)
            c1--;
        else
            c0++;
    }
    if (r0 < w.first_row) r0 = w.first_row;
    if (r1 > w.last_row) r1 = w.last_row;
    if (r0 > r1) return true;
    if (c0 == c1) {
        if (c0 < w.first_col || c0 > w.last_col) return true;
        *touched = true;
        out.column(r0, r1, c0);
        return true;
    }
    if (c0 < w.first_col) c0 = w.first_col;
    if (c1 > w.last_col) c1 = w.last_col;
    if (c0 > c1) return true;
    *touched = true;
    for (std::int32_t r = r0; r <= r1; ++r) out.span(r, c0, c1);
    return true;
}

// Work arrays of one fill: fixed ones for small shapes, tracked blocks else.
struct FillWork {
    static constexpr int kFixed = 258;
    float fixed_rows[kFixed], fixed_cols[kFixed], fixed_xs[kFixed], fixed_dirs[kFixed];
    float* rows = fixed_rows;
    float* cols = fixed_cols;
    float* xs = fixed_xs;
    float* dirs = fixed_dirs;
    int capacity = 256;  // crossings
    bool allocated = false;

    bool take(std::int64_t points, bool with_dirs) {
        if (points < 256) return true;
        const std::int64_t values = points + 2;
        const std::size_t bytes = static_cast<std::size_t>(values) * sizeof(float);
        allocated = true;
        // Not cleared: every value is written before it is read.
        auto take_one = [bytes]() {
            return static_cast<float*>(Dara_raloc("swr_polygon_fill", __LINE__, nullptr, bytes));
        };
        rows = take_one();
        cols = rows ? take_one() : nullptr;
        xs = cols ? take_one() : nullptr;
        dirs = (xs && with_dirs) ? take_one() : nullptr;
        capacity = static_cast<int>(values);
        return rows && cols && xs && (dirs || !with_dirs);
    }
    ~FillWork() {
        if (!allocated) return;
        if (rows) dara_free_ptr(rows);
        if (cols) dara_free_ptr(cols);
        if (xs) dara_free_ptr(xs);
        if (dirs) dara_free_ptr(dirs);
    }
};

}  // namespace

void swr_fill_edge_table_from(std::int64_t points) {
    g_edge_table_points = points > 0 ? points : kEdgeTablePoints;
}

void swr_fill_small_areas(bool on) {
    g_small_areas = on;
}
void swr_fill_wide_lanes(bool on) {
    g_wide_lanes = on;
}

void swr_set_nonzero_fill(bool on) {
    g_nonzero = on;
}
void swr_set_centre_fill(bool on) {
    g_centres = on;
}
void swr_set_area_sides(std::int32_t sides) {
    g_centre_row = (sides & SWR_AREA_ROWS_UP) ? -0.5 : 0.5;
    g_centre_col = (sides & SWR_AREA_COLS_BACK) ? -0.5 : 0.5;
}
std::int32_t swr_area_sides() {
    return (g_centre_row < 0 ? SWR_AREA_ROWS_UP : 0) | (g_centre_col < 0 ? SWR_AREA_COLS_BACK : 0);
}
bool swr_centre_fill() {
    return g_centres;
}
bool swr_nonzero_fill() {
    return g_nonzero;
}

namespace {

// The crossings of one contour with scan row y (see swr_polygon_spans); kept
// inline in the scan so that a small figure's rows cost no calls.
template <bool kDirs>
inline void contour_crossings(int first, int last, float y, float* xs, int* count, int capacity,
                              const float* R, const float* X, float* dirs) {
    int n = *count;
    bool above = y < R[first];
    // The latest non-zero row difference: at the start the one of the edges
    // that lead into the first point.
    float f = 0.0f;
    if (kDirs) {
        for (int j = last - 2; j >= first; --j) {
            const float d = R[j + 1] - R[j];
            if (d != 0) {
                f = d;
                break;
            }
        }
    }
    if (R[first] == y) {
        if (n >= capacity) {
            *count = n;
            return;
        }
        xs[n] = X[first];
        if (kDirs) {
            float d = last >= first + 1 ? R[first] - R[last - 1] : 0.0f;
            if (d == 0) d = flat_direction(f, next_difference(R, first, last));
            dirs[n] = d;
        }
        ++n;
    }
    for (int i = first + 1; i <= last; ++i) {
        if (above) {
            if (!(R[i] <= y)) continue;
            above = false;
        } else {
            if (!(R[i] >= y)) continue;
            above = true;
        }
        if (n >= capacity) break;
        const float dy = R[i] - R[i - 1];
        const float dx = X[i] - X[i - 1];
        if (kDirs && dy != 0) f = dy;
        if (dx == 0) {
            xs[n] = X[i];
            if (kDirs) dirs[n] = dy != 0 ? dy : flat_direction(f, next_difference(R, i, last));
            ++n;
        } else if (dy == 0) {
            if (kDirs) continue;  // a horizontal edge gives no crossing under the non-zero rule
            xs[n++] = X[i];
        } else {
            const float yd = y - R[i - 1];
            const float prod = yd * dx;
            const float q = prod / dy;
            xs[n] = X[i - 1] + q;
            if (kDirs) dirs[n] = dy;
            ++n;
        }
    }
    *count = n;
}

}  // namespace

namespace {

// The crossings of scan rows with a large shape, found through an edge table
// instead of a walk of every contour on every row: the edges (j - 1, j) in
// order of their lower row, those that reach the scan rows kept active. A
// row's crossings are the ones contour_crossings finds, with the same values
// and directions: its walk flips between "above" and "below" at every point
// on the scan row and at every edge that passes it, so an edge gives a
// crossing when its end lies on the row, or when its end lies on the other
// side of the walk's state after its start; that state is the side of the
// start, or, when the start lies on the row, found from the last point before
// it off the row and the number of points on the row between.
class EdgeTable {
public:
    struct Edge {
        float lo, hi;
        std::int32_t end;  // the edge's second point
        std::int32_t contour;
    };
    struct Hit {
        float x;
        float dy;  // the edge's row step, 0 for a horizontal or empty edge
        std::int32_t point;
        bool first;  // the contour's first point
    };

    // Edges that no scan row from y_first to y_last (nor 0.1 before one) can
    // meet are left out.
    bool build(int contours, const std::int32_t* ends, std::int32_t first_end, const float* R, const float* X,
               float y_first, float y_last) {
        const float low = y_first - 0.1f;
        R_ = R;
        X_ = X;
        try {
            starts_.resize(static_cast<std::size_t>(contours));
            lasts_.resize(static_cast<std::size_t>(contours));
            f0_.resize(static_cast<std::size_t>(contours));
            for (int k = 0; k < contours; ++k) {
                const int s = k == 0 ? 0 : ends[k - 1] + 1;
                const int last = k == 0 ? first_end : ends[k];
                starts_[static_cast<std::size_t>(k)] = s;
                lasts_[static_cast<std::size_t>(k)] = last;
                float f = 0.0f;
                for (int j = last - 2; j >= s; --j) {
                    const float d = R[j + 1] - R[j];
                    if (d != 0) {
                        f = d;
                        break;
                    }
                }
                f0_[static_cast<std::size_t>(k)] = f;
                if (last - s < 1) continue;
                for (int j = s + 1; j <= last; ++j) {
                    const float lo = std::min(R[j - 1], R[j]), hi = std::max(R[j - 1], R[j]);
                    if (hi < low || lo > y_last) continue;
                    edges_.push_back({lo, hi, j, k});
                }
            }
            std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.lo < b.lo; });
            active_.reserve(64);
            hits_.reserve(64);
        } catch (...) {
            return false;
        }
        return true;
    }

    // Brings the active edges to the rows whole - 0.1 .. whole (rows taken in order).
    bool advance(float whole) {
        const float low = whole - 0.1f;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < active_.size(); ++i)
            if (!(edges_[active_[i]].hi < low)) active_[kept++] = active_[i];
        active_.resize(kept);
        try {
            while (next_ < edges_.size() && edges_[next_].lo <= whole) {
                if (!(edges_[next_].hi < low)) active_.push_back(next_);
                ++next_;
            }
        } catch (...) {
            return false;
        }
        return true;
    }

    // The crossings of scan row e into xs (and dirs), in the order of the
    // contour walks: the count, or -1 without memory.
    int crossings(float e, float* xs, float* dirs, int capacity) {
        hits_.clear();
        order_.clear();
        try {
            for (std::size_t i : active_)
                if (edges_[i].lo <= e && e <= edges_[i].hi) order_.push_back(edges_[i].end);
            std::sort(order_.begin(), order_.end());
            std::size_t o = 0;
            for (std::size_t k = 0; k < starts_.size(); ++k) {
                const int s = starts_[k], last = lasts_[k];
                if (last - s < 1) continue;
                if (R_[s] == e) hits_.push_back({X_[s], 0.0f, s, true});
                for (; o < order_.size() && order_[o] <= last; ++o) {
                    const int i = order_[o];
                    if (!crosses(s, i, e)) continue;
                    const float dy = R_[i] - R_[i - 1];
                    const float dx = X_[i] - X_[i - 1];
                    float x;
                    if (dx == 0) {
                        x = X_[i];
                    } else if (dy == 0) {
                        if (dirs) continue;  // a horizontal edge gives no crossing under the non-zero rule
                        x = X_[i];
                    } else {
                        const float yd = e - R_[i - 1];
                        const float prod = yd * dx;
                        const float q = prod / dy;
                        x = X_[i - 1] + q;
                    }
                    hits_.push_back({x, dy, i, false});
                }
            }
        } catch (...) {
            return -1;
        }
        int n = 0;
        std::size_t h = 0;
        for (std::size_t k = 0; k < starts_.size() && h < hits_.size(); ++k) {
            const int s = starts_[k], last = lasts_[k];
            float f = f0_[k];
            for (; h < hits_.size() && hits_[h].point <= last && hits_[h].point >= s; ++h) {
                if (n >= capacity) return n;
                const Hit& t = hits_[h];
                xs[n] = t.x;
                if (dirs) {
                    if (t.first) {
                        float d = R_[s] - R_[last - 1];
                        if (d == 0) d = flat_direction(f, next_difference(R_, s, last));
                        dirs[n] = d;
                    } else {
                        if (t.dy != 0) f = t.dy;
                        dirs[n] = t.dy != 0 ? t.dy : flat_direction(f, next_difference(R_, t.point, last));
                    }
                }
                ++n;
            }
        }
        return n;
    }

private:
    // Whether the walk of the contour from s finds a crossing at point i on row e.
    bool crosses(int s, int i, float e) const {
        const float r = R_[i];
        if (r == e) return true;
        const bool after_above = r > e;
        // The walk's state after point i - 1: true "above" (the row is below the point).
        int m = i - 1, on_row = 0;
        while (m > s && R_[m] == e) {
            ++on_row;
            --m;
        }
        bool state = R_[m] > e;  // the first point on the row starts "below"
        if (on_row & 1) state = !state;
        return state != after_above;
    }

    const float* R_ = nullptr;
    const float* X_ = nullptr;
    std::vector<Edge> edges_;
    std::vector<std::size_t> active_;
    std::size_t next_ = 0;
    std::vector<int> starts_, lasts_;
    std::vector<float> f0_;
    std::vector<int> order_;
    std::vector<Hit> hits_;
};

// Sorts the crossings by value, carrying their directions; equal values may
// come in any order (the spans they give do not depend on it).
bool sort_crossings(float* xs, float* dirs, int count, std::vector<std::pair<float, float>>* work) {
    if (!dirs) {
        std::sort(xs, xs + count);
        return true;
    }
    try {
        work->resize(static_cast<std::size_t>(count));
    } catch (...) {
        return false;
    }
    for (int i = 0; i < count; ++i) (*work)[static_cast<std::size_t>(i)] = {xs[i], dirs[i]};
    std::sort(
        work->begin(), work->end(),
        [](const std::pair<float, float>& a, const std::pair<float, float>& b) { return a.first < b.first; });
    for (int i = 0; i < count; ++i) {
        xs[i] = (*work)[static_cast<std::size_t>(i)].first;
        dirs[i] = (*work)[static_cast<std::size_t>(i)].second;
    }
    return true;
}

}  // namespace

void swr_polygon_spans(int first, int last, float y, float* xs, int* count, int capacity, const float* R,
                       const float* X, float* dirs) {
    if (dirs) {
        contour_crossings<true>(first, last, y, xs, count, capacity, R, X, dirs);
    } else {
        contour_crossings<false>(first, last, y, xs, count, capacity, R, X, nullptr);
    }
}

void swr_polygon_sort(float* values, int count, int order, float* companion) {
    const bool descending = (order & 1) != 0;
    for (int i = 0; i + 1 < count; ++i) {
        int best = i;
        for (int j = i + 1; j < count; ++j) {
            // The last of equal candidates wins.
            if (descending ? values[j] >= values[best] : values[j] <= values[best]) best = j;
        }
        if (best != i) {
            std::swap(values[i], values[best]);
            if (companion) std::swap(companion[i], companion[best]);
        }
    }
}

namespace {

// Areas of one small contour under the centre rule, by the even-odd rule.
// Their scan rows lie half way between whole rows (pixel centres, at most
// 2^22 rows from row 0), where no point of the contour lies: its rows are
// whole, or a hundredth beyond a whole row at its lowest and highest points.
// So the walk of the contour (contour_crossings) meets a scan row at exactly
// the edges whose ends lie on either side of it, a closed contour meets every
// row an even number of times (no row is retried), and each row's crossings
// are those edges' crossings, computed as the walk computes them. Here the
// edges are taken one after another over a run of rows instead of every edge
// on every row; the spans are those of fill_shape.
constexpr int kSmallAreaPoints = 32;
constexpr int kSmallAreaRun = 64;
constexpr int kMonotoneRun = 256;

// The crossing of edge i (from point i - 1) with scan row e, as the walk finds it.
inline float edge_crossing(const float* R, const float* X, int i, float e) {
    const float dx = X[i] - X[i - 1];
    if (dx == 0) return X[i];
    const float yd = e - R[i - 1];
    const float prod = yd * dx;
    const float q = prod / (R[i] - R[i - 1]);
    return X[i - 1] + q;
}

// The scan rows from r0 to r1 that lie strictly between rows lo and hi:
// *first..*last (empty when *first > *last).
inline void rows_between(float lo, float hi, float at, std::int64_t r0, std::int64_t r1, std::int64_t* first,
                         std::int64_t* last) {
    std::int64_t f = static_cast<std::int64_t>(std::floor(static_cast<double>(lo) - at));
    std::int64_t l = static_cast<std::int64_t>(std::floor(static_cast<double>(hi) - at)) + 1;
    if (f < r0) f = r0;
    if (l > r1) l = r1;
    while (f <= l && !(static_cast<float>(f) + at > lo)) ++f;
    while (l >= f && !(static_cast<float>(l) + at < hi)) --l;
    *first = f;
    *last = l;
}

// The same for the ends of edge i.
inline void edge_rows(const float* R, int i, float at, std::int64_t r0, std::int64_t r1, std::int64_t* first,
                      std::int64_t* last) {
    rows_between(std::min(R[i - 1], R[i]), std::max(R[i - 1], R[i]), at, r0, r1, first, last);
}

// The first and last columns of a row's span between crossings a and b (in
// either order) under the centre rule, before the window.
inline void centre_columns(float a, float b, double centre_col, std::int32_t* first, std::int32_t* last) {
    if (b <= a) std::swap(a, b);
    *first = negated(quick_floor(centre_col - static_cast<double>(a)));
    *last = negated(quick_floor(centre_col - static_cast<double>(b))) - 1;
}

using v4f = float __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));
// Eight lanes, for processors with AVX2 (the same operations lane by lane).
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
template <int L>
struct Lanes;
template <>
struct Lanes<4> {
    using F = v4f;
    using I = v4i;
};
template <>
struct Lanes<8> {
    using F = v8f;
    using I = v8i;
};

// The crossings of edge i with scan rows f..l into xs[f - r0 ...], L rows
// at a time (up to L - 1 places after l may be written as well).
template <int L>
[[gnu::always_inline]] inline void edge_crossings(const float* R, const float* X, int i, float at,
                                                  std::int64_t f, std::int64_t l, std::int64_t r0,
                                                  float* xs) {
    using F = typename Lanes<L>::F;
    using I = typename Lanes<L>::I;
    const float dx = X[i] - X[i - 1];
    if (dx == 0) {
        for (std::int64_t y = f; y <= l; ++y) xs[y - r0] = X[i];
        return;
    }
    const float a = R[i - 1], dy = R[i] - R[i - 1], x_start = X[i - 1];
    const F va = F{} + a, vdx = F{} + dx, vdy = F{} + dy, vx = F{} + x_start, vat = F{} + at;
    I rows;
    for (int m = 0; m < L; ++m) rows[m] = static_cast<std::int32_t>(f) + m;
    for (std::int64_t y = f; y <= l; y += L, rows += L) {
        const F e = __builtin_convertvector(rows, F) + vat;
        const F yd = e - va;
        const F prod = yd * vdx;
        const F q = prod / vdy;
        const F x = vx + q;
        std::memcpy(xs + (y - r0), &x, sizeof x);
    }
}

// ceil(v) + base, less one where v lies beyond that whole number less a half
// (the vectors by reference: eight lanes are passed so only where AVX is on).
template <int L>
[[gnu::always_inline]] inline void ceil_less(const typename Lanes<L>::F& v, const typename Lanes<L>::I& base,
                                             typename Lanes<L>::I* out) {
    using F = typename Lanes<L>::F;
    using I = typename Lanes<L>::I;
    const I t = __builtin_convertvector(v, I);  // toward zero
    const I k = t + (__builtin_convertvector(t, F) > v);
    *out = k + base - (v > __builtin_convertvector(k, F) + 0.5f);
}

// The first and last columns of the spans of L rows under the centre rule
// (what centre_columns finds), from their two crossings in
// either order: -floor(c - a) = ceil(a - c) for the smaller crossing a, less
// one for the larger. With k = floor(a), ceil(a - 0.5) is k, plus one when a
// lies beyond k + 0.5, and ceil(a + 0.5) one more; k + 0.5 is exact for the
// crossings within 2^22 of column 0. False (nothing found) when a crossing
// lies farther.
template <int L>
[[gnu::always_inline]] inline bool centre_columns_lanes(const float* p, const float* q, bool centre_after,
                                                        std::int32_t* first, std::int32_t* last) {
    using F = typename Lanes<L>::F;
    using I = typename Lanes<L>::I;
    F u, d, a, b;
    std::memcpy(&u, p, sizeof u);
    std::memcpy(&d, q, sizeof d);
    constexpr float kNear = 4194304.0f;
#if defined(__SSE2__)
    if constexpr (L == 4) {
        // Both crossings of every row near (not-a-number is not), then the
        // smaller and the larger (d and u when the two are equal, as below).
        const __m128 in =
            _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(u, _mm_set1_ps(-kNear)), _mm_cmplt_ps(u, _mm_set1_ps(kNear))),
                       _mm_and_ps(_mm_cmpgt_ps(d, _mm_set1_ps(-kNear)), _mm_cmplt_ps(d, _mm_set1_ps(kNear))));
        if (_mm_movemask_ps(in) != 0xF) return false;
        a = static_cast<F>(_mm_min_ps(u, d));
        b = static_cast<F>(_mm_max_ps(d, u));
    } else
#endif
    {
        // The same: u < d takes u as the smaller (else d), d > u takes d as the larger (else u).
        const I near = (u > -kNear) & (u < kNear) & (d > -kNear) & (d < kNear);
        // Every lane all ones: the lanes taken two at a time as 64-bit words and joined.
        std::uint64_t pairs[L / 2];
        std::memcpy(pairs, &near, sizeof pairs);
        std::uint64_t all = ~0ull;
        for (int m = 0; m < L / 2; ++m) all &= pairs[m];
        if (all != ~0ull) return false;
        a = u < d ? u : d;
        b = d > u ? d : u;
    }
    const I base = centre_after ? I{} : I{} + 1;
    I x0, x1;
    ceil_less<L>(a, base, &x0);
    ceil_less<L>(b, base, &x1);
    x1 -= 1;
    std::memcpy(first, &x0, sizeof x0);
    std::memcpy(last, &x1, sizeof x1);
    return true;
}

template <int L, class Out>
[[gnu::always_inline]] inline void fill_monotone_lanes(const Out& out, const swr_fill_window& w,
                                                       const float* R, const float* X, int last, int low,
                                                       int high, std::int64_t y0, std::int64_t y1, float at) {
    float up[kMonotoneRun + L], down[kMonotoneRun + L];
    std::int32_t firsts[kMonotoneRun + L], lasts[kMonotoneRun + L];
    const double centre_col = g_centre_col;
    const bool centre_after = centre_col > 0;
    const float lo = R[low], hi = R[high];
    for (std::int64_t r0 = y0; r0 <= y1; r0 += kMonotoneRun) {
        const std::int64_t r1 = std::min<std::int64_t>(y1, r0 + kMonotoneRun - 1);
        // The rows of the run that lie between the lowest and the highest point.
        std::int64_t ya, yb;
        rows_between(lo, hi, at, r0, r1, &ya, &yb);
        if (ya > yb) continue;
        // The rising side, from the lowest point on; the falling side walked back from the lowest point.
        for (int side = 0; side < 2; ++side) {
            float* xs = side == 0 ? up : down;
            int j = low;
            while (j != high) {
                // Edge i = j + 1 (rising side) or i = j (falling side, walked back).
                int i;
                if (side == 0) {
                    i = j + 1;
                    j = i == last ? 0 : i;
                } else {
                    i = j == 0 ? last : j;
                    j = i - 1;
                }
                if (R[i - 1] == R[i]) continue;
                std::int64_t f, l;
                edge_rows(R, i, at, ya, yb, &f, &l);
                if (f <= l) edge_crossings<L>(R, X, i, at, f, l, r0, xs);
            }
        }
        // The places after the last row as the last row, for its group of L.
        for (int m = 1; m < L; ++m) {
            up[yb - r0 + m] = up[yb - r0];
            down[yb - r0 + m] = down[yb - r0];
        }
        for (std::int64_t y = ya; y <= yb; y += L) {
            const std::int64_t k = y - r0, j = y - ya;
            if (centre_columns_lanes<L>(up + k, down + k, centre_after, firsts + j, lasts + j)) continue;
            const int n = static_cast<int>(std::min<std::int64_t>(L, yb - y + 1));
            for (int m = 0; m < n; ++m)
                centre_columns(up[k + m], down[k + m], centre_col, firsts + j + m, lasts + j + m);
        }
        out.runs(static_cast<std::int32_t>(ya), static_cast<int>(yb - ya + 1), firsts, lasts, w);
    }
}

// A contour whose rows rise from its lowest point to its highest and fall
// back (every convex one): each scan row between them meets one edge of each
// side, so the two sides' crossings are gathered a run of rows at a time and
// paired row by row. `low` and `high` are the indices of the lowest and
// highest points among 0..last - 1 (point `last` repeats point 0). Four
// lanes of floats and of whole numbers (the compiler's vector types: each
// operation is the scalar one lane by lane, rounded alike), eight where the
// processor has AVX2.
template <class Out>
__attribute__((target("avx2"))) void fill_monotone_area8(const Out& out, const swr_fill_window& w,
                                                         const float* R, const float* X, int last, int low,
                                                         int high, std::int64_t y0, std::int64_t y1,
                                                         float at) {
    fill_monotone_lanes<8>(out, w, R, X, last, low, high, y0, y1, at);
}

template <class Out>
void fill_monotone_area(const Out& out, const swr_fill_window& w, const float* R, const float* X, int last,
                        int low, int high, std::int64_t y0, std::int64_t y1, float at) {
    if (g_have_avx2 && g_wide_lanes)
        fill_monotone_area8(out, w, R, X, last, low, high, y0, y1, at);
    else
        fill_monotone_lanes<4>(out, w, R, X, last, low, high, y0, y1, at);
}

// Any small contour: each edge's crossings gathered row by row, each row's sorted.
template <class Out>
void fill_small_area(const Out& out, const swr_fill_window& w, const float* R, const float* X, int last,
                     std::int64_t y0, std::int64_t y1, float at) {
    // Rows rising from the lowest point to the highest and falling back?
    int low = 0, high = 0;
    for (int i = 1; i < last; ++i) {
        if (R[i] < R[low]) low = i;
        if (R[i] > R[high]) high = i;
    }
    bool monotone = true;
    for (int j = low; monotone && j != high;) {
        const int i = j + 1;
        monotone = R[i] >= R[j];
        j = i == last ? 0 : i;
    }
    for (int j = high; monotone && j != low;) {
        const int i = j + 1;
        monotone = R[i] <= R[j];
        j = i == last ? 0 : i;
    }
    if (monotone) {
        fill_monotone_area(out, w, R, X, last, low, high, y0, y1, at);
        return;
    }
    constexpr int kStride = kSmallAreaPoints + 1;  // the most crossings of a row
    float xs[kSmallAreaRun * kStride];
    int counts[kSmallAreaRun];
    const double centre_col = g_centre_col;
    for (std::int64_t r0 = y0; r0 <= y1; r0 += kSmallAreaRun) {
        const std::int64_t r1 = std::min<std::int64_t>(y1, r0 + kSmallAreaRun - 1);
        const int run = static_cast<int>(r1 - r0 + 1);
        std::fill_n(counts, run, 0);
        for (int i = 1; i <= last; ++i) {
            if (R[i - 1] == R[i]) continue;
            std::int64_t f, l;
            edge_rows(R, i, at, r0, r1, &f, &l);
            for (std::int64_t y = f; y <= l; ++y) {
                const int k = static_cast<int>(y - r0);
                xs[k * kStride + counts[k]++] = edge_crossing(R, X, i, static_cast<float>(y) + at);
            }
        }
        for (int k = 0; k < run; ++k) {
            const int count = counts[k];
            if (count < 2) continue;
            float* v = xs + k * kStride;
            for (int i = 1; i < count; ++i)
                for (int j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
            const std::int32_t row = static_cast<std::int32_t>(r0 + k);
            for (int i = 0; i + 1 < count; i += 2) {
                std::int32_t x0, x1;
                centre_columns(v[i], v[i + 1], centre_col, &x0, &x1);
                clipped_runs(out, w, row, 1, &x0, &x1);
            }
        }
    }
}

template <class Out>
int fill_shape(const Out& out, const swr_fill_window& w, const std::int32_t* rows, const std::int32_t* cols,
               const std::int32_t* ends, int contours, bool nonzero, bool* touched, bool centres = false) {
    bool dummy = false;
    if (!touched) touched = &dummy;
    if (contours < 1 || !rows || !cols || !ends) return -1;
    if (w.first_row > w.last_row || w.first_col > w.last_col) {
        // An empty window: nothing of the shape can be drawn, but it is still checked.
        for (int k = 0; k < contours; ++k)
            if (ends[k] < 0 || (k > 0 && ends[k] <= ends[k - 1])) return -1;
        const std::int64_t n = static_cast<std::int64_t>(ends[contours - 1]) + 1;
        return (n < 3 || contours > SWR_FILL_MAX_CONTOURS) ? -1 : 0;
    }
    for (int k = 0; k < contours; ++k) {
        if (ends[k] < 0 || (k > 0 && ends[k] <= ends[k - 1])) return -1;
    }
    const std::int64_t n = static_cast<std::int64_t>(ends[contours - 1]) + 1;
    if (contours == 1 && (n == 4 || n == 5) && fill_rectangle(out, w, rows, cols, centres, touched)) return 0;
    if (n < 3 || contours > SWR_FILL_MAX_CONTOURS) return -1;

    FillWork work;
    if (!work.take(n, nonzero)) return -2;
    float* R = work.rows;
    float* X = work.cols;
    std::int32_t set_lo = rows[0], set_hi = rows[0];
    for (std::int64_t i = 0; i < n; ++i) {
        R[i] = static_cast<float>(rows[i]);
        X[i] = static_cast<float>(cols[i]);
        if (rows[i] < set_lo) set_lo = rows[i];
        if (rows[i] > set_hi) set_hi = rows[i];
    }
    // A single contour is closed: a triangle, or an open contour, gets its
    // first point again (the arrays have room for it).
    std::int32_t first_end = ends[0];
    if (contours == 1 && (n == 3 || rows[n - 1] != rows[0] || cols[n - 1] != cols[0])) {
        R[n] = R[0];
        X[n] = X[0];
        ++first_end;
    }
    auto end_of = [&](int k) { return k == 0 ? first_end : ends[k]; };

    float lo_b[SWR_FILL_MAX_CONTOURS], hi_b[SWR_FILL_MAX_CONTOURS];
    for (int k = 0; k < contours; ++k) {
        const int s = k == 0 ? 0 : ends[k - 1] + 1;
        const int e = end_of(k);
        float lo = R[s], hi = R[s];
        for (int i = s + 1; i <= e; ++i) {
            if (R[i] < lo) lo = R[i];
            if (R[i] > hi) hi = R[i];
        }
        lo_b[k] = lo - 0.01f;
        hi_b[k] = hi + 0.01f;
        // Nudged inward so that the lowest and highest rows meet the scan
        // rows inside the shape; a contour on one row is lowered as a whole
        // and gives no crossings.
        for (int i = s; i <= e; ++i)
            if (R[i] == lo) R[i] = lo - 0.01f;
        for (int i = s; i <= e; ++i)
            if (R[i] == hi) R[i] = hi + 0.01f;
    }

    // Every row is scanned at its whole value (or, retried, 0.1 before it), so
    // the spans of a row do not depend on where the band starts; under the
    // centre rule at its pixels' centres, the rows whose centres lie within
    // the shape's rows.
    const float at = centres ? static_cast<float>(g_centre_row) : 0.0f;
    std::int64_t y0 = centres ? -static_cast<std::int64_t>(sat_floor(g_centre_row - set_lo)) : set_lo;
    std::int64_t y1 = centres ? sat_floor(set_hi - g_centre_row) : set_hi;
    if (y0 < w.first_row) y0 = w.first_row;
    if (y1 > w.last_row) y1 = w.last_row;
    if (g_small_areas && centres && !nonzero && contours == 1 && first_end <= kSmallAreaPoints &&
        (at == 0.5f || at == -0.5f) && y0 >= -(1 << 22) && y1 <= (1 << 22)) {
        if (y0 <= y1) *touched = true;
        fill_small_area(out, w, R, X, first_end, y0, y1, at);
        return 0;
    }
    float* xs = work.xs;
    float* dirs = nonzero ? work.dirs : nullptr;
    const int capacity = work.capacity;
    const bool table = n >= g_edge_table_points;
    EdgeTable edges;
    std::vector<std::pair<float, float>> sort_work;
    if (table && y0 <= y1 &&
        !edges.build(contours, ends, first_end, R, X, static_cast<float>(y0) + at,
                     static_cast<float>(y1) + at))
        return -2;
    for (std::int64_t y = y0; y <= y1; ++y) {
        *touched = true;
        const float whole = static_cast<float>(y) + at;
        float e = whole;
        int count = 0;
        if (table && !edges.advance(whole)) return -2;
        for (int attempt = 0; attempt < 2; ++attempt) {
            count = 0;
            if (table) {
                count = edges.crossings(e, xs, dirs, capacity);
                if (count < 0) return -2;
            }
            for (int k = 0; k < contours && !table; ++k) {
                const int s = k == 0 ? 0 : ends[k - 1] + 1;
                const int last = end_of(k);
                if (last - s < 1) continue;
                if (!(lo_b[k] <= e && e <= hi_b[k])) continue;
                if (dirs) {
                    contour_crossings<true>(s, last, e, xs, &count, capacity, R, X, dirs);
                } else {
                    contour_crossings<false>(s, last, e, xs, &count, capacity, R, X, nullptr);
                }
            }
            if (count < 2 || (count & 1) == 0) break;
            if (attempt == 0) {
                e = whole - 0.1f;
            } else {
                count = 0;  // still odd: the row stays empty
            }
        }
        if (count < 2) continue;
        if (count == 2) {
            // The sort of two: the second goes first when it is not larger.
            if (xs[1] <= xs[0]) {
                std::swap(xs[0], xs[1]);
                if (dirs) std::swap(dirs[0], dirs[1]);
            }
        } else if (table) {
            if (!sort_crossings(xs, dirs, count, &sort_work)) return -2;
        } else {
            swr_polygon_sort(xs, count, 0, dirs);
        }

        bool use_nonzero = false;
        if (dirs) {
            int sum = 0;
            for (int i = 0; i < count; ++i) sum += dirs[i] < 0 ? -1 : 1;
            use_nonzero = sum == 0;
        }
        const std::int32_t row = static_cast<std::int32_t>(y);
        int i = 0;
        while (i + 1 < count) {
            int j;
            if (use_nonzero) {
                int sum = dirs[i] < 0 ? -1 : 1;
                j = i + 1;
                for (;; ++j) {
                    sum += dirs[j] < 0 ? -1 : 1;
                    if (sum == 0 || j == count - 1) break;
                }
            } else {
                j = i + 1;
            }
            // Rounded half up: a crossing left of column -0.5 lies off the page's
            // first column (truncation would pull it onto column 0). Under the
            // centre rule the columns whose centres lie from the first crossing
            // up to (not at) the second.
            std::int32_t x0, x1;
            if (centres) {
                x0 = negated(sat_floor(g_centre_col - static_cast<double>(xs[i])));
                x1 = negated(sat_floor(g_centre_col - static_cast<double>(xs[j]))) - 1;
                i = j + 1;
                if (x0 > x1) continue;
            } else {
                x0 = sat_floor(static_cast<double>(xs[i]) + 0.5);
                x1 = sat_floor(static_cast<double>(xs[j]) + 0.5);
                i = j + 1;
                if (x0 > x1) std::swap(x0, x1);
            }
            if (x1 < w.first_col || x0 > w.last_col) continue;
            if (x0 < w.first_col) x0 = w.first_col;
            if (x1 > w.last_col) x1 = w.last_col;
            out.span(row, x0, x1);
        }
    }
    return 0;
}

}  // namespace

int swr_target_polygon_fill(const swr_span_target& t, const swr_fill_window& w, const std::int32_t* rows,
                            const std::int32_t* cols, const std::int32_t* ends, int contours,
                            std::uint32_t colour, bool nonzero, bool* touched, bool centres) {
    return fill_shape(BandOut{t, w, colour}, w, rows, cols, ends, contours, nonzero, touched, centres);
}

int swr_polygon_fill_spans(const swr_fill_window& w, const std::int32_t* rows, const std::int32_t* cols,
                           const std::int32_t* ends, int contours, bool nonzero, swr_span_sink sink,
                           void* context, bool* touched) {
    if (!sink) return -1;
    return fill_shape(SinkOut{sink, context}, w, rows, cols, ends, contours, nonzero, touched);
}

void swr_target_write_span(const swr_span_target& t, const swr_fill_window& w, std::int32_t row,
                           std::int32_t x0, std::int32_t x1, std::uint32_t colour) {
    write_span(t, w, row, x0, x1, colour);
}

// ---- The fill of the open page -------------------------------------------------

#include "base/dara_log.h"
#include "raster/swr_bands.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

// Whether a fill on target t stores, in every plane it writes, the value the
// band's planes clear to, as it is: copy mode on bit planes, no protection
// mask, each written plane's pattern all that value (no pattern: zero).
bool stores_cleared_value(const swr_span_target& t) {
    if (t.raster_model != SWR_MODEL_PLANES || t.draw_mode != 3 || t.mask_planes) return false;
    const std::uint16_t cleared = t.colour_type == 2 ? 0xFFFF : 0x0000;
    const unsigned written = swr_planes_written(t.colour_type);
    for (int plane = 0; plane < 4; ++plane) {
        if (!(written & (1u << plane)) || !t.planes[plane]) continue;
        const std::uint16_t* pattern = t.pattern[plane];
        for (int r = 0; r < 16; ++r)
            if ((pattern ? pattern[r] : 0) != cleared) return false;
    }
    return true;
}

}  // namespace

int swr_polygon_fill(const std::int32_t* rows, const std::int32_t* cols, const std::int32_t* ends,
                     int contours) {
    if (!swr_page_is_open()) return -1;
    if (contours < 1 || !rows || !cols || !ends) return -1;
    for (int k = 0; k < contours; ++k) {
        if (ends[k] < 0 || (k > 0 && ends[k] <= ends[k - 1])) return -1;
    }
    const std::int64_t n = static_cast<std::int64_t>(ends[contours - 1]) + 1;
    swr_page_state& s = swr_page;
    if (s.drawing == 0) {
        std::int32_t low = 0, high = 0;
        swr_min_max(n, rows, &low, &high);
        const std::int32_t head[2] = {s.fill_colour, contours};
        const std::int32_t* parts[4] = {head, ends, rows, cols};
        const std::int64_t counts[4] = {2, contours, n, n};
        swr_record_rows(SWR_REC_POLYGON_SET, low, high, parts, counts, 4);
        return 0;
    }
    const std::uint32_t colour = static_cast<std::uint32_t>(s.fill_colour);
    // The plane writer's patterns; 32-bit bands take the colour itself.
    if (s.raster_model != SWR_MODEL_32BIT) swr_select_colour_patterns(colour);
    const swr_fill_window w = swr_band_window();
    const bool clear = s.band_clear;
    const swr_span_target t = swr_band_target();
    if (clear && n >= 3 && contours <= SWR_FILL_MAX_CONTOURS && stores_cleared_value(t)) {
        // The band holds only the value its planes clear to and the shape
        // would store that value as it is: no pixel would change (the page's
        // background, drawn over each band that was just cleared).
        s.band_clear = 1;
        return 0;
    }
    bool touched = false;
    const int r =
        swr_target_polygon_fill(t, w, rows, cols, ends, contours, colour, g_nonzero, &touched, g_centres);
    if (touched) s.band_blank = 0;
    return r;
}
