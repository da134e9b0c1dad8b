// Small helpers of the primitive handlers: extents, boxes, point counts and
// status rules. Internal to the dara_c04 family.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_item.h"

namespace dara_prim_detail {

// A box in device units, empty until the first point.
struct Box {
    bool set = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void add(int x, int y) {
        if (!set) {
            x0 = x1 = x;
            y0 = y1 = y;
            set = true;
            return;
        }
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    void widen(int m) {
        if (!set || m <= 0) return;
        x0 = sat(static_cast<long long>(x0) - m), y0 = sat(static_cast<long long>(y0) - m);
        x1 = sat(static_cast<long long>(x1) + m), y1 = sat(static_cast<long long>(y1) + m);
    }
    // True when the box meets the other one (edges included).
    bool meets(const Box& o) const {
        return set && o.set && x0 <= o.x1 && x1 >= o.x0 && y0 <= o.y1 && y1 >= o.y0;
    }
    static int sat(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }
};

inline Box sorted_box(int a, int b, int c, int d) {
    Box box;
    box.set = true;
    box.x0 = std::min(a, c), box.x1 = std::max(a, c);
    box.y0 = std::min(b, d), box.y1 = std::max(b, d);
    return box;
}

// The device clip box and the device clip limits, sorted.
inline Box clip_box() {
    const int* c = dara_cur_state->clip_box;
    return sorted_box(c[0], c[1], c[2], c[3]);
}
inline Box clip_limits() {
    const int* c = dara_cur_state->clip_limits;
    return sorted_box(c[0], c[1], c[2], c[3]);
}

// The picture's viewport in device units: the working window through the
// transform, sorted, widened to whole units.
inline Box viewport_box() {
    const cgmState* st = dara_cur_state;
    double x1, y1, x2, y2;
    dara_vdc_to_device(st->window[0], st->window[1], &x1, &y1);
    dara_vdc_to_device(st->window[2], st->window[3], &x2, &y2);
    Box box;
    box.set = true;
    box.x0 = dara_trunc(std::floor(std::min(x1, x2))), box.x1 = dara_trunc(std::ceil(std::max(x1, x2)));
    box.y0 = dara_trunc(std::floor(std::min(y1, y2))), box.y1 = dara_trunc(std::ceil(std::max(y1, y2)));
    return box;
}

// Widens the primitive record's extent by a box.
template <typename Rec>
void merge_extent(Rec* rec, const Box& b) {
    if (!b.set) return;
    rec->xmin = std::min(rec->xmin, b.x0), rec->ymin = std::min(rec->ymin, b.y0);
    rec->xmax = std::max(rec->xmax, b.x1), rec->ymax = std::max(rec->ymax, b.y1);
}
template <typename To, typename From>
void copy_head(To* to, const From& from) {
    to->track_extent = from.track_extent;
    to->xmin = from.xmin, to->ymin = from.ymin, to->xmax = from.xmax, to->ymax = from.ymax;
}

// Number of points (groups of `per_point` values) in an element whose
// points take `point_bytes` bytes each after `skip_bytes` leading bytes;
// in clear text the values the reader counted.
inline long point_count(const dara_item* item, int length, long point_bytes, long skip_bytes, int per_point) {
    if (item && item->encoding == DARA_CLEAR_TEXT) return std::max(item->count, 0L) / per_point;
    if (point_bytes <= 0) return 0;
    const long bytes = static_cast<long>(length) - skip_bytes;
    return bytes > 0 ? bytes / point_bytes : 0;
}

// Status 100 (fewer than three points) counts as success after a drawing slot.
inline int ok100(int status) {
    return status == DARA_ST_TOO_FEW_POINTS ? 0 : status;
}

// A VDC point through the transform, rounded half away from zero.
inline dara_point round_point(double x, double y) {
    return dara_vdc_to_point(x, y);
}

// The transform of the current state held for the points of one element:
// the same arithmetic as dara_vdc_to_point, without finding the state again
// for every point.
class PointMap {
public:
    PointMap() {
        const cgmState* st = dara_cur_state;
        kept_ = !st;
        if (st) std::copy(st->transform, st->transform + 6, t_);
    }
    // The six values of a transform, or none: the points are kept.
    explicit PointMap(const double* t) {
        kept_ = !t;
        if (t) std::copy(t, t + 6, t_);
    }
    dara_point round(double x, double y) const {
        if (kept_) return {dara_round(x), dara_round(y)};
        return {dara_round(t_[0] * x + t_[1] * y + t_[2]), dara_round(t_[3] * x + t_[4] * y + t_[5])};
    }
    // The k points of 16-bit VDC as they stand in a record (big-endian, x
    // then y, four bytes a point), each as round() gives it, written to out
    // but for those equal to the point before (out[-1] for the first);
    // returns how many were written. The box, which holds out[-1] already,
    // takes them. out has room for k points.
    int round_short(const unsigned char* p, int k, dara_point* out, Box* box) const;
    // The same with the quick steps taking `lanes` doubles an operation (2
    // or 4; one this processor lacks is not used, two are), or none (1):
    // the same points and box whichever it takes.
    int round_short_in(int lanes, const unsigned char* p, int k, dara_point* out, Box* box) const;
    // The widest steps round_short takes on this processor (4, 2 or 1).
    static int short_lanes();
    // The same for k points of doubles (x then y, as the decoder gives them).
    int round_doubles(const double* v, int k, dara_point* out, Box* box) const;
    // The four points of 16-bit VDC at p (as round_short reads them) of a
    // figure that starts with them: the first one always, each other unless
    // it equals the one before; returns how many were written to out (room
    // for four). *box is set to the points' box.
    int round_four(const unsigned char* p, dara_point* out, Box* box) const;

private:
    bool kept_ = true;  // no state: the point is kept
    double t_[6] = {};
};
// PointMap::round_four with the transform's six values at t, or none (the
// points are kept), without a copy of them.
[[gnu::always_inline]] inline int round_four(const double* t, const unsigned char* p, dara_point* out,
                                             Box* box) {
#if defined(__SSE2__)
    static_assert(sizeof(dara_point) == sizeof(std::uint64_t));
    // The arithmetic of PointMap::round: x' = (a x + b y) + c, then, while
    // every value lies far inside the int range (a NaN or an infinity does
    // not), the usual case of dara_round: the value plus its signed half,
    // truncated. Kept 16-bit values are whole already: the identity.
    static constexpr double kIdentity[6] = {1, 0, 0, 0, 1, 0};
    const double* f = t ? t : kIdentity;
    const __m128d ad = _mm_setr_pd(f[0], f[3]), be = _mm_setr_pd(f[1], f[4]), cf = _mm_setr_pd(f[2], f[5]);
    const __m128d ae = _mm_setr_pd(f[0], f[4]);
    const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5), limit = _mm_set1_pd(1e9);
    // Without cross terms (b and d zero) x' = a x + c: the same value, or a
    // zero of either sign, which rounds to 0 all the same.
    const bool cross = f[1] != 0 || f[3] != 0;
    auto value = [&](__m128i xy) {
        const __m128d v = _mm_cvtepi32_pd(xy);
        return cross ? _mm_add_pd(_mm_add_pd(_mm_mul_pd(ad, _mm_unpacklo_pd(v, v)),
                                             _mm_mul_pd(be, _mm_unpackhi_pd(v, v))),
                                  cf)
                     : _mm_add_pd(_mm_mul_pd(ae, v), cf);
    };
    auto within = [&](__m128d u) { return _mm_cmplt_pd(_mm_andnot_pd(sign, u), limit); };
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));  // big-endian
    const __m128i s01 = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i s23 = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    const __m128d u0 = value(s01), u1 = value(_mm_unpackhi_epi64(s01, s01));
    const __m128d u2 = value(s23), u3 = value(_mm_unpackhi_epi64(s23, s23));
    const __m128d in = _mm_and_pd(_mm_and_pd(within(u0), within(u1)), _mm_and_pd(within(u2), within(u3)));
    if (_mm_movemask_pd(in) == 3) {
        auto one = [&](__m128d u, __m128d* r) {
            *r = _mm_add_pd(u, _mm_or_pd(_mm_and_pd(u, sign), half));
            return _mm_cvttpd_epi32(*r);
        };
        __m128d r0, r1, r2, r3;
        const __m128i q01 = _mm_unpacklo_epi64(one(u0, &r0), one(u1, &r1));
        const __m128i q23 = _mm_unpacklo_epi64(one(u2, &r2), one(u3, &r3));
        // Truncation keeps the order of values: the box of the values is
        // the box of the points.
        const __m128d lo = _mm_min_pd(_mm_min_pd(r0, r1), _mm_min_pd(r2, r3));
        const __m128d hi = _mm_max_pd(_mm_max_pd(r0, r1), _mm_max_pd(r2, r3));
        box->set = true;
        box->x0 = _mm_cvttsd_si32(lo), box->y0 = _mm_cvttsd_si32(_mm_unpackhi_pd(lo, lo));
        box->x1 = _mm_cvttsd_si32(hi), box->y1 = _mm_cvttsd_si32(_mm_unpackhi_pd(hi, hi));
        // Points 1, 2 and 3 against the one before each; point 0 stays.
        const __m128i before12 =
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(q01), _mm_castsi128_pd(q23), 1));
        __m128i eq1 = _mm_cmpeq_epi32(q01, _mm_slli_si128(q01, 8));
        __m128i eq23 = _mm_cmpeq_epi32(q23, before12);
        eq1 = _mm_and_si128(eq1, _mm_shuffle_epi32(eq1, _MM_SHUFFLE(2, 3, 0, 1)));
        eq23 = _mm_and_si128(eq23, _mm_shuffle_epi32(eq23, _MM_SHUFFLE(2, 3, 0, 1)));
        const int repeats =
            (_mm_movemask_pd(_mm_castsi128_pd(eq1)) & 2) | _mm_movemask_pd(_mm_castsi128_pd(eq23)) << 2;
        // A figure's points seldom repeat: the usual case foreseen, without
        // store addresses waiting on the comparison.
        if (__builtin_expect(repeats == 0, 1)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q01);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), q23);
            return 4;
        }
        // Each point written at its place among the ones kept (a point left
        // out is written over by the next one kept, or past the end).
        const int at2 = 1 + (~repeats >> 1 & 1), at3 = at2 + (~repeats >> 2 & 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), q01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 1), _mm_unpackhi_epi64(q01, q01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at2), q23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at3), _mm_unpackhi_epi64(q23, q23));
        return at3 + (~repeats >> 3 & 1);
    }
#endif
    auto word = [p](int i) {
        return static_cast<double>(static_cast<std::int16_t>(dara_decode_fast::be16(p + 2 * i)));
    };
    int w = 0;
    *box = Box{};
    for (int i = 0; i < 4; i++) {
        const double x = word(2 * i), y = word(2 * i + 1);
        const dara_point q =
            t ? dara_point{dara_round(t[0] * x + t[1] * y + t[2]), dara_round(t[3] * x + t[4] * y + t[5])}
              : dara_point{dara_round(x), dara_round(y)};
        if (w > 0 && q.x == out[w - 1].x && q.y == out[w - 1].y) continue;
        out[w++] = q;
        box->add(q.x, q.y);
    }
    return w;
}

inline int PointMap::round_four(const unsigned char* p, dara_point* out, Box* box) const {
    return dara_prim_detail::round_four(kept_ ? nullptr : t_, p, out, box);
}

// A VDC point through the transform, truncated toward zero.
inline dara_point trunc_point(double x, double y) {
    double dx, dy;
    dara_vdc_to_device(x, y, &dx, &dy);
    return {dara_trunc(dx), dara_trunc(dy)};
}

// The points of a chunk: 16-bit VDC as they stand in the record (big-endian,
// four bytes a point), or doubles from the decoder.
struct RawPoints {
    const unsigned char* p;
    double x(int i) const {
        return static_cast<double>(static_cast<std::int16_t>(dara_decode_fast::be16(p + 4 * i)));
    }
    double y(int i) const {
        return static_cast<double>(static_cast<std::int16_t>(dara_decode_fast::be16(p + 4 * i + 2)));
    }
    // The point equals the one before it.
    bool repeats(int i) const { return std::memcmp(p + 4 * i, p + 4 * i - 4, 4) == 0; }
};
struct DecodedPoints {
    const double* v;
    double x(int i) const { return v[2 * i]; }
    double y(int i) const { return v[2 * i + 1]; }
    bool repeats(int i) const { return v[2 * i] == v[2 * i - 2] && v[2 * i + 1] == v[2 * i - 1]; }
};

// The extent of an element an open segment records (dara_c04's).
void dara_prim_store_extent(const cgmState* st, const dara_primitive& rec);
// True when the producer's queued traces wait for the next primitive.
bool dara_prim_pip_wait();

// The tests dara_c04 makes before each primitive and its record: false, with
// the element's status in *status, when the primitive is not drawn.
[[gnu::always_inline]] inline bool prim_begin(cgmState* st, int id, dara_primitive* rec, int* status) {
    if (!st) {
        *status = DARA_ST_NOT_OPEN;
        return false;
    }
    *status = 0;
    if (st->current_object_id == 0) return false;
    if (id != 10) {
        const int* cb = st->clip_box;
        if (cb[2] <= cb[0] || cb[3] <= cb[1]) return false;
        if (em_pip_queue_active() && dara_prim_pip_wait()) em_pip_flush(st->device_handle, nullptr, nullptr);
    }
    *rec = {};
    if (st->track_extent) {
        rec->track_extent = 1;
        rec->xmin = st->device_width - 1;
        rec->ymin = st->device_height - 1;
        rec->xmax = 0;
        rec->ymax = 0;
    }
    return true;
}
// ... and after it, with the primitive's status.
[[gnu::always_inline]] inline int prim_end(cgmState* st, const dara_primitive& rec, int status) {
    if (status != 0) return status;
    if (st->track_extent && st->extent_target) dara_prim_store_extent(st, rec);
    st->drawing_started = 1;
    dara_text_continuation = 0;
    return 0;
}

// A one-point dot through slot 12: marker type 1 with the header words of
// the given record, the size (hundredths) and colour.
int draw_dot(const dara_attr_header& h, int size, std::uint32_t colour, dara_point at, dara_primitive* rec);

}  // namespace dara_prim_detail
