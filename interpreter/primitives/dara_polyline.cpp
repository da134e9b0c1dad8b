// POLYLINE and DISJOINT POLYLINE, zero-length lines drawn as dots, and the
// line-end decorations of line types 6, 7, 8, 14 and 15.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LUMBREL_FOUR_LANES 1
#endif

#include "base/dara_mem.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"

using namespace dara_prim_detail;

namespace {

constexpr int kDecoLocal = 240;
constexpr long kDecoMax = 1L << 20;  // a heap decoration buffer never needs more points

int clamp_int(double v) {
    return dara_trunc(v);
}

// The width the heads follow: the current line width value in hundredths.
int head_width(bool at_least_one) {
    double w = dara_prim_line_width_value() * 100.0;
    w = std::min(std::trunc(w), 1e7);
    int W = static_cast<int>(w);
    if (at_least_one ? W < 1 : W <= 0) W = 100;
    return W;
}

// Linear interpolation of y on an edge at column x, with truncation.
int edge_y(const dara_point& a, const dara_point& b, long long x) {
    const long long dx = static_cast<long long>(b.x) - a.x;
    if (dx == 0) return a.y;
    const long long v = a.y + (static_cast<long long>(b.y) - a.y) * (x - a.x) / dx;
    return Box::sat(v);
}

// The decoration buffer of one POLYLINE: 240 points, or a tracked block for
// wide lines.
struct DecoBuffer {
    dara_point local[kDecoLocal];
    dara_point* points = local;
    int capacity = kDecoLocal;
    bool heap = false;
    void setup(int width, int per_unit) {
        if (width / 100 <= 3 || heap) return;
        long n = static_cast<long>(static_cast<long long>(width) * per_unit / 100 + 6);
        n = std::min(n, kDecoMax);
        auto* block = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * static_cast<std::size_t>(n)));
        if (!block) {
            capacity = 0;  // the decoration is left out
            return;
        }
        points = block;
        capacity = static_cast<int>(n);
        heap = true;
    }
    ~DecoBuffer() {
        if (heap) DARA_FREE(points);
    }
};

// Sends decoration points through a slot with the given line record.
int draw_points(int slot, dara_line_attr* line, dara_point* pts, int n, const dara_primitive& base) {
    if (n <= 0) return 0;
    dara_primitive p = base;
    p.count = n;
    p.points = pts;
    p.edge_flags = nullptr;
    return dara_call_slot(slot, line, &p);
}

}  // namespace

namespace {

#if defined(__SSE2__)
// 16-bit VDC points four at a time through a transform whose reach stays in
// range (PointMap), with the operations of PointMap::round in the same order:
// x' = (a x + b y) + c, then the value plus its signed half, truncated (in
// range, dara_round's |v| + 0.5 truncated with the sign put back). Without
// cross terms (b and d zero) x' = a x + c: the same value, or a zero of
// either sign, which rounds to 0 all the same. Points that repeat the one
// before are left out, without a branch (whether a point repeats is no
// better foreseen than a coin); the box takes every point, a repeat being in
// it already (truncation keeps the order of values, so it is taken before).
// Returns the points written; *taken is the points read, a multiple of four.
// For each set of kept points of a group of four (bit j for point j): the
// place of each point among the kept ones, and how many are kept.
struct Slots {
    unsigned char at[16][8];
};
constexpr Slots slots() {
    Slots s{};
    for (int keep = 0; keep < 16; keep++) {
        int n = 0;
        for (int j = 0; j < 4; j++) {
            s.at[keep][j] = static_cast<unsigned char>(n);
            n += keep >> j & 1;
        }
        s.at[keep][4] = static_cast<unsigned char>(n);
    }
    return s;
}
constexpr Slots kSlots = slots();

template <bool Cross>
int short_groups(const double* t, const unsigned char* p, int k, dara_point* out, Box* box, int* taken) {
    // A point's x and y go in the two lanes of one vector.
    const __m128d ad = _mm_setr_pd(t[0], t[3]), be = _mm_setr_pd(t[1], t[4]), cf = _mm_setr_pd(t[2], t[5]);
    const __m128d ae = _mm_setr_pd(t[0], t[4]);
    const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
    __m128d lo = _mm_set1_pd(HUGE_VAL), hi = _mm_set1_pd(-HUGE_VAL);
    // One point, int32 lanes x y at the bottom, to its device point there
    // and its values before truncation.
    auto one = [&](__m128i xy, __m128d* r) {
        const __m128d v = _mm_cvtepi32_pd(xy);
        __m128d u;
        if constexpr (Cross)
            u = _mm_add_pd(
                _mm_add_pd(_mm_mul_pd(ad, _mm_unpacklo_pd(v, v)), _mm_mul_pd(be, _mm_unpackhi_pd(v, v))), cf);
        else
            u = _mm_add_pd(_mm_mul_pd(ae, v), cf);
        *r = _mm_add_pd(u, _mm_or_pd(_mm_and_pd(u, sign), half));
        return _mm_cvttpd_epi32(*r);
    };
    // The high half of `last` holds the point before the group.
    std::uint64_t prev;
    std::memcpy(&prev, out - 1, sizeof prev);
    __m128i last = _mm_set1_epi64x(static_cast<long long>(prev));
    dara_point* to = out;
    int i = 0;
    for (; i + 4 <= k; i += 4) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
        words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));  // big-endian
        // Sign-extended to 32 bits: x0 y0 x1 y1 and x2 y2 x3 y3.
        const __m128i s01 = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
        const __m128i s23 = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
        __m128d r0, r1, r2, r3;
        const __m128i q01 = _mm_unpacklo_epi64(one(s01, &r0), one(_mm_unpackhi_epi64(s01, s01), &r1));
        const __m128i q23 = _mm_unpacklo_epi64(one(s23, &r2), one(_mm_unpackhi_epi64(s23, s23), &r3));
        lo = _mm_min_pd(lo, _mm_min_pd(_mm_min_pd(r0, r1), _mm_min_pd(r2, r3)));
        hi = _mm_max_pd(hi, _mm_max_pd(_mm_max_pd(r0, r1), _mm_max_pd(r2, r3)));
        // Each point against the one before it: a bit for each repeat.
        const __m128i before01 =
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(last), _mm_castsi128_pd(q01), 1));
        const __m128i before23 =
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(q01), _mm_castsi128_pd(q23), 1));
        __m128i eq01 = _mm_cmpeq_epi32(q01, before01), eq23 = _mm_cmpeq_epi32(q23, before23);
        eq01 = _mm_and_si128(eq01, _mm_shuffle_epi32(eq01, _MM_SHUFFLE(2, 3, 0, 1)));
        eq23 = _mm_and_si128(eq23, _mm_shuffle_epi32(eq23, _MM_SHUFFLE(2, 3, 0, 1)));
        const int repeats01 = _mm_movemask_pd(_mm_castsi128_pd(eq01));
        const int repeats = repeats01 | _mm_movemask_pd(_mm_castsi128_pd(eq23)) << 2;
        last = q23;
        // Each point written at its place among the ones kept (a point left
        // out is written over by the next one kept, or past the end).
        const unsigned char* at = kSlots.at[~repeats & 15];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), q01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at[1]), _mm_unpackhi_epi64(q01, q01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at[2]), q23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at[3]), _mm_unpackhi_epi64(q23, q23));
        to += at[4];
    }
    if (i > 0) {
        box->add(_mm_cvttsd_si32(lo), _mm_cvttsd_si32(_mm_unpackhi_pd(lo, lo)));
        box->add(_mm_cvttsd_si32(hi), _mm_cvttsd_si32(_mm_unpackhi_pd(hi, hi)));
    }
    *taken = i;
    return static_cast<int>(to - out);
}
#endif

#if defined(LUMBREL_FOUR_LANES)
// For each set of points left out of a group of four (bit j for point j):
// the 32-bit lanes that put the kept points first, in order, and how many
// are kept.
struct Packs {
    alignas(32) int lanes[16][8];
    unsigned char kept[16];
};
constexpr Packs packs() {
    Packs s{};
    for (int dropped = 0; dropped < 16; dropped++) {
        int n = 0;
        for (int j = 0; j < 4; j++)
            if (!(dropped >> j & 1)) {
                s.lanes[dropped][2 * n] = 2 * j;
                s.lanes[dropped][2 * n + 1] = 2 * j + 1;
                n++;
            }
        s.kept[dropped] = static_cast<unsigned char>(n);
        for (; n < 4; n++) s.lanes[dropped][2 * n] = 6, s.lanes[dropped][2 * n + 1] = 7;
    }
    return s;
}
constexpr Packs kPacks = packs();

// short_groups with AVX2: two points (four doubles) an operation, the same
// operations in the same order (no fused multiply-add: this code is built
// for AVX2 alone, which has none). The box takes the device points' minima
// and maxima after truncation, which keeps the order of values. A run of at
// least four points that does not end on a group of four ends with its last
// four, of which only the points not taken yet are kept: every point of the
// run is taken (*taken is k).
template <bool Cross>
struct FourLanes {
    __m256d ad, be, cf, ae;
    __m256i lo, hi;

    // The four points at p (16-bit VDC as they stand) to their device
    // points, int32 x y x y x y x y.
    [[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i group(
        const unsigned char* p) const {
        // Each big-endian word to the low 16 bits of a 64-bit lane, the rest
        // zero: words 0 to 3 of the group, then 4 to 7, both vectors from
        // the group's 16 bytes in each half.
        const __m256i first = _mm256_setr_epi8(1, 0, -1, -1, -1, -1, -1, -1, 3, 2, -1, -1, -1, -1, -1, -1, 5,
                                               4, -1, -1, -1, -1, -1, -1, 7, 6, -1, -1, -1, -1, -1, -1);
        const __m256i second =
            _mm256_setr_epi8(9, 8, -1, -1, -1, -1, -1, -1, 11, 10, -1, -1, -1, -1, -1, -1, 13, 12, -1, -1, -1,
                             -1, -1, -1, 15, 14, -1, -1, -1, -1, -1, -1);
        const __m256i words =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_setr_m128i(two(_mm256_shuffle_epi8(words, first)),
                                 two(_mm256_shuffle_epi8(words, second)));
    }
    // Two points, their 16-bit x y x y in 64-bit lanes, to their device
    // points. A word w with its sign bit flipped, under the exponent of
    // 2^52, is the double 2^52 + 32768 + w: less that, w exactly.
    [[gnu::always_inline]] __attribute__((target("avx2"))) inline __m128i two(__m256i xy) const {
        const __m256i bias = _mm256_set1_epi64x(0x4330000000008000LL);
        const __m256d v = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_xor_si256(xy, bias)),
                                        _mm256_set1_pd(4503599627370496.0 + 32768.0));
        __m256d u;
        if constexpr (Cross)
            u = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ad, _mm256_permute_pd(v, 0x0)),
                                            _mm256_mul_pd(be, _mm256_permute_pd(v, 0xF))),
                              cf);
        else
            u = _mm256_add_pd(_mm256_mul_pd(ae, v), cf);
        const __m256d sign = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5);
        return _mm256_cvttpd_epi32(_mm256_add_pd(u, _mm256_or_pd(_mm256_and_pd(u, sign), half)));
    }
    // A bit for each point of q that repeats the one before it: the last
    // point of `back`, then points 0 to 2 of q. The box takes q.
    [[gnu::always_inline]] __attribute__((target("avx2"))) inline int repeats(__m256i q, __m256i back) {
        lo = _mm256_min_epi32(lo, q);
        hi = _mm256_max_epi32(hi, q);
        const __m256i before =
            _mm256_permute4x64_epi64(_mm256_blend_epi32(q, back, 0xC0), _MM_SHUFFLE(2, 1, 0, 3));
        return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(q, before)));
    }
    static const __m256i& lanes(int dropped) {
        return *reinterpret_cast<const __m256i*>(kPacks.lanes[dropped]);
    }
};

template <bool Cross>
__attribute__((target("avx2"))) int short_groups_avx2(const double* t, const unsigned char* p, int k,
                                                      dara_point* out, Box* box, int* taken) {
    FourLanes<Cross> f;
    // Two points' x y x y in the four lanes of one vector.
    f.ad = _mm256_setr_pd(t[0], t[3], t[0], t[3]), f.be = _mm256_setr_pd(t[1], t[4], t[1], t[4]);
    f.cf = _mm256_setr_pd(t[2], t[5], t[2], t[5]), f.ae = _mm256_setr_pd(t[0], t[4], t[0], t[4]);
    f.lo = _mm256_set1_epi32(INT_MAX), f.hi = _mm256_set1_epi32(INT_MIN);
    // The last 64-bit lane of `last` holds the point before the group.
    std::uint64_t prev;
    std::memcpy(&prev, out - 1, sizeof prev);
    __m256i last = _mm256_set1_epi64x(static_cast<long long>(prev));
    dara_point* to = out;
    int i = 0;
    // Each group's kept points first, in one store (the rest is written over
    // by the next group, or lies past the end of the kept ones, within k).
    for (; i + 8 <= k; i += 8) {
        const __m256i q0 = f.group(p + 4 * i), q1 = f.group(p + 4 * i + 16);
        const int dropped0 = f.repeats(q0, last), dropped1 = f.repeats(q1, q0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(q0, FourLanes<Cross>::lanes(dropped0)));
        to += kPacks.kept[dropped0];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(q1, FourLanes<Cross>::lanes(dropped1)));
        to += kPacks.kept[dropped1];
        last = q1;
    }
    if (i + 4 <= k) {
        const __m256i q = f.group(p + 4 * i);
        const int dropped = f.repeats(q, last);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(q, FourLanes<Cross>::lanes(dropped)));
        to += kPacks.kept[dropped];
        last = q;
        i += 4;
    }
    if (i == 0) {
        *taken = 0;
        return 0;
    }
    if (i < k) {
        // The last four points, of which the first 4 - r were taken: those
        // are left out (point 0 among them, whose point before is not at
        // hand), the others compared with the one before as in a group, and
        // only the kept ones stored (the run's room may end before four more).
        const int r = k - i;
        const __m256i q = f.group(p + 4 * (k - 4));
        const int dropped = f.repeats(q, last) | 15 >> r;
        const int n = kPacks.kept[dropped];
        const __m256i room = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(to), room,
                               _mm256_permutevar8x32_epi32(q, FourLanes<Cross>::lanes(dropped)));
        to += n;
        i = k;
    }
    __m128i l = _mm_min_epi32(_mm256_castsi256_si128(f.lo), _mm256_extracti128_si256(f.lo, 1));
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(f.hi), _mm256_extracti128_si256(f.hi, 1));
    l = _mm_min_epi32(l, _mm_unpackhi_epi64(l, l));
    h = _mm_max_epi32(h, _mm_unpackhi_epi64(h, h));
    box->add(_mm_cvtsi128_si32(l), _mm_extract_epi32(l, 1));
    box->add(_mm_cvtsi128_si32(h), _mm_extract_epi32(h, 1));
    *taken = i;
    return static_cast<int>(to - out);
}

// Whether this processor runs AVX2 (and its system keeps the wide
// registers): asked once as the program starts. Read before that, false:
// the two-lane steps, which give the same points.
bool four_lanes_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kFourLanes = four_lanes_here();
#endif

}  // namespace

namespace dara_prim_detail {
int PointMap::short_lanes() {
#if defined(LUMBREL_FOUR_LANES)
    if (kFourLanes) return 4;
#endif
#if defined(__SSE2__)
    return 2;
#else
    return 1;
#endif
}

int PointMap::round_short(const unsigned char* p, int k, dara_point* out, Box* box) const {
#if defined(LUMBREL_FOUR_LANES)
    return round_short_in(kFourLanes ? 4 : 2, p, k, out, box);
#else
    return round_short_in(2, p, k, out, box);
#endif
}

int PointMap::round_short_in(int lanes, const unsigned char* p, int k, dara_point* out, Box* box) const {
    static_assert(sizeof(dara_point) == sizeof(std::uint64_t));
    int w = 0, i = 0;
#if defined(LUMBREL_FOUR_LANES)
    if (lanes >= 4 && !kFourLanes) lanes = 2;
#else
    lanes = std::min(lanes, 2);
#endif
#if defined(__SSE2__)
    // Kept 16-bit values are whole numbers already: the identity gives them.
    // Through a transform whose reach stays far inside the int range (a NaN
    // or an infinity fails the test) they round with the usual case of
    // dara_round alone.
    static constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
    const double* f = kept_ ? kIdentity : t_;
    const double reach_x = (std::fabs(f[0]) + std::fabs(f[1])) * 32768.0 + std::fabs(f[2]);
    const double reach_y = (std::fabs(f[3]) + std::fabs(f[4])) * 32768.0 + std::fabs(f[5]);
    const bool cross = f[1] != 0 || f[3] != 0;
    if (reach_x < 1e9 && reach_y < 1e9) {
        if (lanes >= 2 && lanes < 4)
            w = cross ? short_groups<true>(f, p, k, out, box, &i)
                      : short_groups<false>(f, p, k, out, box, &i);
#if defined(LUMBREL_FOUR_LANES)
        if (lanes >= 4)
            w = cross ? short_groups_avx2<true>(f, p, k, out, box, &i)
                      : short_groups_avx2<false>(f, p, k, out, box, &i);
#endif
    }
#endif
    const RawPoints src{p};
    dara_point prev = out[w - 1];
    for (; i < k; i++) {
        const dara_point q = round(src.x(i), src.y(i));
        if (q.x == prev.x && q.y == prev.y) continue;
        out[w++] = q;
        box->add(q.x, q.y);
        prev = q;
    }
    return w;
}

int PointMap::round_doubles(const double* v, int k, dara_point* out, Box* box) const {
    static_assert(sizeof(dara_point) == sizeof(std::uint64_t));
    int w = 0;
    dara_point prev = out[-1];
#if defined(__SSE2__)
    // A point whose values are finite and whose device values lie far inside
    // the int range takes the arithmetic of round() in the two lanes of one
    // vector, and the usual case of dara_round; any other takes round()
    // itself. Without cross terms (b and d zero) x' = a x + c: with a finite
    // y the same value, or a zero of either sign, which rounds to 0 all the
    // same. Kept values go through the identity.
    static constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
    const double* f = kept_ ? kIdentity : t_;
    const bool cross = f[1] != 0 || f[3] != 0;
    const __m128d ad = _mm_setr_pd(f[0], f[3]), be = _mm_setr_pd(f[1], f[4]), cf = _mm_setr_pd(f[2], f[5]);
    const __m128d ae = _mm_setr_pd(f[0], f[4]);
    const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5), limit = _mm_set1_pd(1e9),
                  finite = _mm_set1_pd(HUGE_VAL);
    // Truncation keeps the order of values: the box of the values is the box
    // of the points. Points left out equal the one before, which the box holds.
    __m128d lo = _mm_set1_pd(HUGE_VAL), hi = _mm_set1_pd(-HUGE_VAL);
    std::uint64_t last;
    std::memcpy(&last, &prev, sizeof last);
    for (int i = 0; i < k; i++) {
        const __m128d xy = _mm_loadu_pd(v + 2 * i);
        const __m128d u = cross ? _mm_add_pd(_mm_add_pd(_mm_mul_pd(ad, _mm_unpacklo_pd(xy, xy)),
                                                        _mm_mul_pd(be, _mm_unpackhi_pd(xy, xy))),
                                             cf)
                                : _mm_add_pd(_mm_mul_pd(ae, xy), cf);
        const __m128d in = _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, xy), finite),
                                      _mm_cmplt_pd(_mm_andnot_pd(sign, u), limit));
        std::uint64_t q;
        if (__builtin_expect(_mm_movemask_pd(in) == 3, 1)) {
            const __m128d r = _mm_add_pd(u, _mm_or_pd(_mm_and_pd(u, sign), half));
            lo = _mm_min_pd(lo, r);
            hi = _mm_max_pd(hi, r);
            q = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_cvttpd_epi32(r)));
        } else {
            const dara_point p = round(v[2 * i], v[2 * i + 1]);
            box->add(p.x, p.y);
            std::memcpy(&q, &p, sizeof q);
        }
        if (q == last) continue;
        last = q;
        std::memcpy(out + w++, &q, sizeof q);
    }
    if (lo[0] <= hi[0]) {
        box->add(_mm_cvttsd_si32(lo), _mm_cvttsd_si32(_mm_unpackhi_pd(lo, lo)));
        box->add(_mm_cvttsd_si32(hi), _mm_cvttsd_si32(_mm_unpackhi_pd(hi, hi)));
    }
    return w;
#else
    for (int i = 0; i < k; i++) {
        const dara_point q = round(v[2 * i], v[2 * i + 1]);
        if (q.x == prev.x && q.y == prev.y) continue;
        out[w++] = q;
        box->add(q.x, q.y);
        prev = q;
    }
    return w;
#endif
}

int draw_dot(const dara_attr_header& h, int size, std::uint32_t colour, dara_point at, dara_primitive* rec) {
    dara_marker_attr m = {};
    m.h = h;
    m.type = 1;
    m.size = size;
    m.colour = colour;
    dara_point pt[1] = {at};
    dara_primitive one = *rec;
    one.count = 1;
    one.points = pt;
    one.edge_flags = nullptr;
    if (one.track_extent) {
        Box b;
        b.add(at.x, at.y);
        merge_extent(&one, b);
    }
    const int status = dara_call_slot(DARA_SLOT_POLYMARKER, &m, &one);
    if (rec->track_extent) copy_head(rec, one);
    return status;
}
}  // namespace dara_prim_detail

void dara_circle_points(int radius, int* x, int* y, int* count) {
    const int capacity = count ? *count : 0;
    int n = 0;
    if (!x || !y || capacity <= 0 || radius < 0) {
        if (count) *count = 0;
        return;
    }
    long long px = 0, py = radius, d = 2 - 2LL * radius;
    x[n] = 0, y[n] = radius, n++;
    while (py > 0 && n < capacity) {
        int step;  // 0 horizontal, 1 vertical, 2 diagonal
        if (d < 0) {
            step = 2 * d + 2 * py - 1 <= 0 ? 0 : 2;
        } else if (d > 0) {
            step = 2 * d - 2 * px - 1 > 0 ? 1 : 2;
        } else {
            step = 2;
        }
        if (step == 0) {
            px += 1;
            d += 2 * px + 1;
        } else if (step == 1) {
            py -= 1;
            d += 1 - 2 * py;
        } else {
            px += 1, py -= 1;
            d += 2 * px - 2 * py + 2;
        }
        x[n] = static_cast<int>(px), y[n] = static_cast<int>(py), n++;
    }
    *count = n;
}

int dara_arrow_head(int, int x0, int y0, int x1, int y1, dara_point* out, int* count) {
    const int capacity = *count;
    *count = 0;
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    if (dx == 0 && dy == 0) return -1;
    const double W = head_width(false);
    const float L = static_cast<float>(std::trunc(15 * std::hypot(dx, dy) + 0.5));
    const double U = L - 5 * 0.5 * W;
    const int bx = clamp_int(x0 + std::trunc(dx * U / L)), by = clamp_int(y0 + std::trunc(dy * U / L));
    const int hx = clamp_int(0.5 * dy * W / L), hy = clamp_int(0.5 * dx * W / L);
    dara_point v[3] = {
        {x1, y1},
        {Box::sat(static_cast<long long>(bx) - hx), Box::sat(static_cast<long long>(by) + hy)},
        {Box::sat(static_cast<long long>(bx) + hx), Box::sat(static_cast<long long>(by) - hy)}};
    std::stable_sort(v, v + 3, [](const dara_point& a, const dara_point& b) { return a.x < b.x; });
    const dara_point &l = v[0], &m = v[1], &r = v[2];
    int n = 0;
    auto emit = [&](long long x, int ya, int yb) {
        if (n + 1 >= capacity) return false;
        out[n++] = {static_cast<int>(x), ya};
        out[n++] = {static_cast<int>(x), yb};
        return true;
    };
    bool room = true;
    if (l.x != m.x)
        for (long long x = l.x; room && x <= m.x; x++) room = emit(x, edge_y(l, m, x), edge_y(l, r, x));
    if (r.x != m.x)
        for (long long x = static_cast<long long>(m.x) + 1; room && x <= r.x; x++)
            room = emit(x, edge_y(m, r, x), edge_y(l, r, x));
    *count = n;
    return 0;
}

int dara_chead(int, int x0, int y0, int x1, int y1, dara_point* out, int* count) {
    const int capacity = *count;
    *count = 0;
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    if (dx == 0 && dy == 0) return -1;
    const int W = head_width(true);
    const float L = static_cast<float>(std::trunc(15 * std::hypot(dx, dy) + 0.5));
    const double U = L - 0.3 * W;
    const long long cx = clamp_int(U * dx / L + x0), cy = clamp_int(U * dy / L + y0);
    const int r = static_cast<int>((W / 10) * 0.3 + 1);
    int local_x[kDecoLocal], local_y[kDecoLocal];
    int *xs = local_x, *ys = local_y;
    int size = kDecoLocal;
    if (W > 300) {
        size = W * 80 / 100;
        xs = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(size)));
        ys = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(size)));
        if (!xs || !ys) {
            DARA_FREE(xs);
            DARA_FREE(ys);
            return -2;
        }
    }
    int q = size;
    dara_circle_points(r, xs, ys, &q);
    int n = 0;
    auto pair = [&](long long xa, long long xb, long long y) {
        if (n + 2 > capacity) return;
        out[n++] = {Box::sat(xa), Box::sat(y)};
        out[n++] = {Box::sat(xb), Box::sat(y)};
    };
    for (int j = 0; j < q; j++) pair(cx - xs[j], cx + xs[j], cy + ys[j]);
    for (int j = q - 2; j >= 0; j--) pair(cx - xs[j], cx + xs[j], cy - ys[j]);
    if (xs != local_x) {
        DARA_FREE(xs);
        DARA_FREE(ys);
    }
    *count = n;
    return 0;
}

int dara_wave_segment(int, int x0, int y0, int x1, int y1, dara_point* out, int* count) {
    const int capacity = *count;
    *count = 0;
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    if (dx == 0 && dy == 0) return -1;
    const double p0x = x0, p0y = y0, p1x = x1, p1y = y1;
    const double mx = p0x + dx / 2, my = p0y + dy / 2;
    const double ax = p0x + dx / 4 - dy / 16, ay = p0y + dy / 4 + dx / 16;
    const double bx = p1x - dx / 4 + dy / 16, by = p1y - dy / 4 - dx / 16;
    // Centre of the circle through three points (bisectors meet).
    auto centre = [](double ax_, double ay_, double bx_, double by_, double cx_, double cy_, double* ox,
                     double* oy) {
        const double d = 2 * (ax_ * (by_ - cy_) + bx_ * (cy_ - ay_) + cx_ * (ay_ - by_));
        const double a2 = ax_ * ax_ + ay_ * ay_, b2 = bx_ * bx_ + by_ * by_, c2 = cx_ * cx_ + cy_ * cy_;
        *ox = (a2 * (by_ - cy_) + b2 * (cy_ - ay_) + c2 * (ay_ - by_)) / d;
        *oy = (a2 * (cx_ - bx_) + b2 * (ax_ - cx_) + c2 * (bx_ - ax_)) / d;
    };
    double c1x, c1y, c2x, c2y;
    centre(p0x, p0y, ax, ay, mx, my, &c1x, &c1y);
    centre(mx, my, bx, by, p1x, p1y, &c2x, &c2y);
    auto sweep = [](double ux, double uy, double vx, double vy) {
        double d = std::fabs(std::atan2(uy, ux) - std::atan2(vy, vx));
        if (d > 3.131592653589795) d = 6.28318530717959 - d;
        return d;
    };
    int n = 0;
    auto put = [&](double x, double y) {
        if (n < capacity) out[n++] = {clamp_int(x), clamp_int(y)};
    };
    put(p0x, p0y);
    const double s1 = -sweep(mx - c1x, my - c1y, p0x - c1x, p0y - c1y) / 8;
    double vx = p0x - c1x, vy = p0y - c1y;
    for (int i = 0; i < 8; i++) {
        const double nx = vx * std::cos(s1) - vy * std::sin(s1), ny = vx * std::sin(s1) + vy * std::cos(s1);
        vx = nx, vy = ny;
        put(c1x + vx, c1y + vy);
    }
    const double s2 = sweep(p1x - c2x, p1y - c2y, mx - c2x, my - c2y) / 8;
    vx = mx - c2x, vy = my - c2y;
    for (int i = 0; i < 7; i++) {
        const double nx = vx * std::cos(s2) - vy * std::sin(s2), ny = vx * std::sin(s2) + vy * std::cos(s2);
        vx = nx, vy = ny;
        put(c2x + vx, c2y + vy);
    }
    put(p1x, p1y);
    *count = n;
    return 0;
}

int dara_break_mark(int, int x0, int y0, int x1, int y1, dara_point* out, int* count) {
    const int capacity = *count;
    *count = 0;
    const long long dx = static_cast<long long>(x1) - x0, dy = static_cast<long long>(y1) - y0;
    if (dx == 0 && dy == 0) return -1;
    const long long mx = x0 + dx / 2, my = y0 + dy / 2;
    const long long fx = dx * 100 / 500, fy = dy * 100 / 500;
    const long long tx = dx * 100 / 1000, ty = dy * 100 / 1000;
    const long long pts[6][2] = {{x0, y0},
                                 {mx - fx, my - fy},
                                 {mx - fy - tx, my + fx - ty},
                                 {mx + fy + tx, my - fx + ty},
                                 {mx + fx, my + fy},
                                 {x1, y1}};
    int n = 0;
    for (const auto& p : pts)
        if (n < capacity) out[n++] = {Box::sat(p[0]), Box::sat(p[1])};
    *count = n;
    return 0;
}

int dara_line_dot(dara_line_attr* line, dara_primitive* rec) {
    if (dara_prim_device_initial() == 'V') return dara_call_slot(DARA_SLOT_POLYLINE, line, rec);
    if (rec->count < 1 || !rec->points) return 0;
    return draw_dot(line->h, line->width >> 1, line->colour, rec->points[0], rec);
}

int dara_polyline(dara_item* item, int length, dara_primitive* rec) {
    dara_line_attr la;
    dara_attr_line(&la);
    const int T = la.type, w = la.width;
    if (dara_prim_producer_hides(la)) return 0;
    if ((T >= 6 && T <= 8) || T > 13) la.type = 1;
    // Types 14 and 15 are drawn by their per-segment shapes only; types
    // beyond 15 have no shape of their own and are drawn solid.
    const bool line_itself = T < 14 || T > 15;

    const dara_ds_t& ds = dara_ds;
    const long n = point_count(item, length, 2L * ds.vdc_bytes, 0, 2);
    if (n <= 0) return 0;

    dara_line_attr thin = {};
    thin.h = la.h;
    thin.type = la.type;
    thin.colour = la.colour;

    DecoBuffer deco;
    dara_point* buf = dara_prim_buffer.points;
    int nb = 0;
    Box extent, batch;
    bool first_batch = true;
    const char initial = dara_prim_device_initial();
    const Box clip = clip_box();
    const int m = w / 100;
    dara_item* cursor = item;

    // Draws the buffered batch; `last` when it holds the element's last point.
    // Returns 1 when the element ends with *status.
    auto flush = [&](bool last, int* status) -> int {
        // The element's extent takes the batch's points here, not point by point.
        if (batch.set) {
            extent.add(batch.x0, batch.y0);
            extent.add(batch.x1, batch.y1);
        }
        rec->count = nb;
        rec->points = buf;
        bool draw = true;
        if (!dara_prim_redirected()) {
            Box b = batch;
            b.widen(m);
            draw = b.meets(clip) || !b.set;
            if (!batch.set) draw = false;
        }
        if (draw) {
            // A zero-length line is drawn as a dot, except while a construct
            // collects the lines: there it stays a line of the construct.
            if (nb == 2 && buf[0].x == buf[1].x && buf[0].y == buf[1].y && !dara_prim_figure_open() &&
                !dara_prim_redirected() && initial != 'V' && initial != 'E') {
                *status = dara_line_dot(&la, rec);
                return 1;
            }
            if (line_itself) {
                const int s = ok100(dara_call_slot(DARA_SLOT_POLYLINE, &la, rec));
                if (s != 0) {
                    *status = s;
                    return 1;
                }
            }
            auto head = [&](int (*fn)(int, int, int, int, int, dara_point*, int*), int per_unit,
                            const dara_point& tail, const dara_point& tip) -> int {
                deco.setup(w, per_unit);
                int cnt = deco.capacity;
                if (cnt <= 0 || fn(w, tail.x, tail.y, tip.x, tip.y, deco.points, &cnt) != 0) return 0;
                return draw_points(DARA_SLOT_VECTORS, &thin, deco.points, cnt, *rec);
            };
            if (T == 8 && first_batch && nb >= 2) {
                const int s = head(dara_arrow_head, 70, buf[1], buf[0]);
                if (s != 0) {
                    *status = s;
                    return 1;
                }
            }
            if (T == 14 || T == 15) {
                for (int i = 0; i + 1 < nb; i++) {
                    auto fn = T == 14 ? dara_wave_segment : dara_break_mark;
                    deco.setup(w, 70);
                    int cnt = deco.capacity;
                    if (cnt <= 0 ||
                        fn(w, buf[i].x, buf[i].y, buf[i + 1].x, buf[i + 1].y, deco.points, &cnt) != 0)
                        continue;
                    const int s = ok100(draw_points(DARA_SLOT_POLYLINE, &la, deco.points, cnt, *rec));
                    if (s != 0) {
                        *status = s;
                        return 1;
                    }
                }
            }
            if (last && nb >= 2 && (T == 6 || T == 7 || T == 8)) {
                const int s = T == 7 ? head(dara_chead, 90, buf[nb - 2], buf[nb - 1])
                                     : head(dara_arrow_head, 70, buf[nb - 2], buf[nb - 1]);
                if (s != 0) {
                    *status = s;
                    return 1;
                }
            }
        }
        first_batch = false;
        buf[0] = buf[nb - 1];
        nb = 1;
        batch = Box();
        batch.add(buf[0].x, buf[0].y);
        return 0;
    };

    const PointMap map;
    double v[256];
    long done = 0;
    int status = 0;
    // Takes the chunk's k points from `src` into the batches, a run at a
    // time straight into the batch, up to its room, without repeats; 1 when
    // the element ends with `status`. A copy of the map of its own, whose
    // address goes to the runs, so that the loops here keep `map` in registers.
    const PointMap short_map = map;
    int k = 0;
    // `round_run(i, m, out)` rounds the run's points i to i + m - 1 into `out`
    // with repeats dropped and the batch's box taken, answering how many it kept.
    auto take = [&](const auto& src, const auto& round_run) -> int {
        // The element's last point is taken even where it repeats the one before.
        const int end = done + k == n ? k - 1 : k;
        int i = 0;
        if (!batch.set && end > 0) {
            const dara_point p = map.round(src.x(0), src.y(0));
            buf[nb++] = p;
            batch.add(p.x, p.y);
            i = 1;
        }
        while (i < end) {
            // The batch is open here and has room: a full one was drawn.
            const int m = std::min(end - i, DARA_PRIM_BUFFER_POINTS - nb);
            nb += round_run(i, m, buf + nb);
            i += m;
            if (nb == DARA_PRIM_BUFFER_POINTS && flush(false, &status)) {
                merge_extent(rec, extent);
                return 1;
            }
        }
        if (end < k) {
            const dara_point p = map.round(src.x(end), src.y(end));
            buf[nb++] = p;
            batch.add(p.x, p.y);
            if (flush(true, &status)) {
                merge_extent(rec, extent);
                return 1;
            }
        }
        return 0;
    };
    const bool short_vdc = ds.vdc_type == 0 && ds.vdc_int_prec == 16;
    while (done < n) {
        // 16-bit VDC that lie in the record's current partition are read
        // where they stand, in long runs while the partition holds them;
        // any other by the decoder.
        const unsigned char* raw = nullptr;
        if (short_vdc) {
            k = static_cast<int>(std::min<long>(1024, n - done));
            raw = dara_decode_fast::run(&cursor, 4L * k);
        }
        if (!raw) k = static_cast<int>(std::min<long>(128, n - done));
        if (!raw && short_vdc) raw = dara_decode_fast::run(&cursor, 4L * k);
        if (raw) {
            const auto run = [&](int i, int m, dara_point* out) {
                return short_map.round_short(raw + 4 * i, m, out, &batch);
            };
            if (take(RawPoints{raw}, run)) return status;
        } else if (dara_d_vdc(&cursor, v, 2 * k, ds)) {
            const auto run = [&](int i, int m, dara_point* out) {
                return short_map.round_doubles(v + 2 * i, m, out, &batch);
            };
            if (take(DecodedPoints{v}, run)) return status;
        } else {
            // A short element: what was read is drawn as if it ended there.
            if (nb > 1 || (nb == 1 && first_batch)) {
                if (flush(true, &status)) return status;
            }
            break;
        }
        done += k;
    }
    Box widened = extent;
    widened.widen(m);
    merge_extent(rec, widened);
    rec->count = 0;
    rec->points = nullptr;
    return 0;
}

int dara_disjoint_polyline(dara_item* item, int length, dara_primitive* rec) {
    const dara_ds_t& ds = dara_ds;
    long n = point_count(item, length, 2L * ds.vdc_bytes, 0, 2);
    n &= ~1L;
    dara_line_attr la;
    dara_attr_vectors(&la);
    const int w = la.width, m = w / 100;
    // The visible area is the device clip box: the clip rectangle while
    // clipping is on, the device clip limits otherwise.
    const Box clip = clip_box();
    dara_point* buf = dara_prim_buffer.points;
    int nb = 0;
    Box batch, extent;
    auto visible = [&] {
        if (dara_prim_redirected()) return true;
        Box b = batch;
        b.widen(m);
        return b.meets(clip);
    };
    auto send = [&](int count) {
        dara_primitive p = *rec;
        p.count = count;
        p.points = buf;
        p.edge_flags = nullptr;
        const int s = dara_call_slot(DARA_SLOT_VECTORS, &la, &p);
        copy_head(rec, p);
        return s;
    };
    dara_item* cursor = item;
    double v[256];
    long done = 0;
    while (done < n) {
        const int k = static_cast<int>(std::min<long>(128, n - done));
        if (!dara_d_vdc(&cursor, v, 2 * k, ds)) break;
        for (int i = 0; i < k; i++) {
            const dara_point p = trunc_point(v[2 * i], v[2 * i + 1]);
            const bool second = ((done + i) & 1) != 0;
            if (!second && nb == DARA_PRIM_BUFFER_POINTS) {
                if (visible()) {
                    const int s = send(nb);
                    if (s != 0) return s;
                }
                nb = 0;
                batch = Box();
            }
            // A zero-length segment is drawn as a dot, except while a
            // construct collects the segments.
            if (second && nb > 0 && buf[nb - 1].x == p.x && buf[nb - 1].y == p.y && !dara_prim_redirected()) {
                nb--;
                extent.add(p.x, p.y);
                Box dot;
                dot.add(p.x, p.y);
                dot.widen(m);
                merge_extent(rec, dot);
                const int s = draw_dot(la.h, w >> 1, la.colour, p, rec);
                if (s != 0) return s;
                continue;
            }
            buf[nb++] = p;
            batch.add(p.x, p.y);
            extent.add(p.x, p.y);
        }
        done += k;
    }
    extent.widen(m);
    merge_extent(rec, extent);
    nb &= ~1;
    if (nb > 1 && visible()) return send(nb);
    return 0;
}
