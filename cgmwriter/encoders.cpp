// Parameter encoders: numbers, colours, enumerations, widths, strings and raw
// runs appended to the element being built, partition by partition.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/be_numbers.h"
#include "cgmwriter/cgmlib_internal.h"

namespace {

// The partition length has 15 bits, so 32767 is the most it can state. Numbers stop at the even
// value below it.
constexpr long kNumberRoom = 32766;  // a number fits while the partition stays at or below this
constexpr long kStringRoom = 32767;  // a string with its count, or a raw run

// The length is stored high byte first. The top bit is masked off because it says whether another
// partition follows.
long plen(const unsigned char* part) {
    return ((part[0] & 0x7F) << 8) | part[1];
}

void set_plen(unsigned char* part, long length, bool more) {
    // Length 300 is 0x012C and is stored as 01 2C, or as 81 2C when more follows. The length must
    // not exceed 32767, as higher bits are dropped.
    part[0] = static_cast<unsigned char>(((length >> 8) & 0x7F) | (more ? 0x80 : 0));
    part[1] = static_cast<unsigned char>(length & 0xFF);
}

// Sends the element up to the end of the current partition to the output and
// opens a new partition at the buffer's start.
void spill(cgmlib_context* c, unsigned char** part) {
    // The partition pointer must lie inside c->buffer, and everything from the buffer's start goes
    // out, including whatever stands before the partition. Afterwards the old contents may be
    // overwritten, so addresses taken before a spill no longer refer to the element.
    const long length = plen(*part);
    set_plen(*part, length, true);
    // Partitions occupy an even number of bytes. A length of 5 is sent as 2 length bytes, 5 data
    // bytes and 1 zero, while the stated length stays 5.
    if (length & 1) (*part)[2 + length] = 0;
    const long bytes = (*part - c->buffer) + 2 + length + (length & 1);
    c->spilled = 1;
    // A failed write is only remembered in the context. The encoders carry on, so the flag has to
    // be looked at when the element is finished.
    if (cgmlib_write(c, c->buffer, bytes)) c->partition_write_failed = 1;
    *part = c->buffer;
    set_plen(*part, 0, false);
}

// Makes room for n bytes (plus a filler byte) behind the partition, sending
// the partition out first when the value does not fit `room`. Returns the
// address to write to, or null when the buffer cannot hold them.
unsigned char* room_for(cgmlib_context* c, unsigned char** part, long n, long counted, long room) {
    // counted is what is tested against the limit and n what is really stored. They differ only
    // for cgmlib_e_raw.
    if (plen(*part) + counted > room) spill(c, part);
    long need = (*part - c->buffer) + 2 + plen(*part) + n + 1;
    if (need > 2L * c->buffer_units) {
        // Growing the buffer may move it, so the partition is remembered by its offset and the
        // pointer is built again from the new start.
        const long offset = *part - c->buffer;
        // The size is rounded up to whole units, so 201 bytes ask for 101 units. If the buffer
        // cannot grow enough, the partition is sent out early, although it is not full, and the
        // value is tried again at the buffer's start.
        if (cgmlib_reserve(c, static_cast<int>((need + 1) / 2)) != 0 || need > 2L * c->buffer_units) {
            spill(c, part);
            need = 2 + n + 1;
            if (need > 2L * c->buffer_units) {
                c->partition_write_failed = 1;
                return nullptr;
            }
        } else {
            *part = c->buffer + offset;
        }
    }
    return *part + 2 + plen(*part);
}

// Appends count values of `bytes` bytes each, as many at a time as the
// partition holds; run(first, n, out) stores values first..first+n-1.
template <class Run>
bool put_runs(cgmlib_context* c, unsigned char** part, int count, int bytes, Run run) {
    // The usual case: the values fit the partition and the buffer as it is
    // (the same bytes room_for would place, without its bookkeeping).
    const long length = plen(*part), n_bytes = static_cast<long>(count) * bytes;
    // The count test keeps an empty or negative count out of the fast path; the loop below then
    // does nothing for it. The product is formed as a long so that large counts do not overflow an
    // int.
    if (count > 0 && length + n_bytes <= kNumberRoom &&
        (*part - c->buffer) + 2 + length + n_bytes + 1 <= 2L * c->buffer_units) {
        run(0, count, *part + 2 + length);
        set_plen(*part, length + n_bytes, false);
        return true;
    }
    int i = 0;
    while (i < count) {
        // Only whole values are counted, so a value is not split between partitions. With 4-byte
        // values a partition ends at 8191 values or 32764 bytes, because the two bytes left hold
        // none. A spill empties the partition, so the next round makes progress.
        long room = (kNumberRoom - plen(*part)) / bytes;
        if (room <= 0) {
            spill(c, part);
            continue;
        }
        const int n = static_cast<int>(room < count - i ? room : count - i);
        unsigned char* at =
            room_for(c, part, static_cast<long>(n) * bytes, static_cast<long>(n) * bytes, kNumberRoom);
        // room_for has already marked the failure in the context. Values placed by earlier rounds
        // stay written.
        if (!at) return false;
        run(i, n, at);
        // The length is read again here because room_for may have opened a new partition, in which
        // case it starts from zero.
        set_plen(*part, plen(*part) + static_cast<long>(n) * bytes, false);
        i += n;
    }
    return true;
}

// The same with put(i, out) storing value i.
template <class Put>
bool put_batch(cgmlib_context* c, unsigned char** part, int count, int bytes, Put put) {
    // Adapts a function for one value to put_runs, stepping the address by the value's width. The
    // index passed on counts from the start of the whole array, not of the run.
    return put_runs(c, part, count, bytes, [&](int first, int n, unsigned char* at) {
        for (int k = 0; k < n; ++k, at += bytes) put(first + k, at);
    });
}

long unsupported(cgmlib_context* c) {
    // Marks the element as failed and answers -1, which callers can tell from an overflow count,
    // since those are zero or more. Nothing is appended.
    c->encode_failed = 1;
    return -1;
}

bool integer_width(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The i-th source value as a double: int32, or the caller number type while
// VDC values are converted.
double source_real(const cgmlib_context* c, const void* values, int i) {
    // number_type describes only the caller's coordinates. Outside a VDC conversion the values are
    // doubles, and reading them by number_type would misread the array.
    const int type = c->vdc_conversion ? c->number_type : CGMLIB_FLOAT64;
    if (type == CGMLIB_INT32) return static_cast<const std::int32_t*>(values)[i];
    if (type == CGMLIB_FLOAT32) return static_cast<const float*>(values)[i];
    return static_cast<const double*>(values)[i];
}

std::int64_t clamp64(double v) {
    // Converting a NaN or an out-of-range double to an integer is undefined in C++. A NaN becomes
    // 0, and the limits of 9.2e18 lie just inside the 64-bit range.
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Doubles times `scale`, rounded half away from zero, as 16-bit big-endian
// integers; answers how many did not fit (those are written clamped as
// 64-bit values cut to their low 16 bits).
long put_double16(double v, double scale, unsigned char* out) {
    // Half away from zero without a branch (a -0 rounds to 0 either way).
    const double d = v * scale, r = d + std::copysign(0.5, d);
    long overflow = 0;
    std::int64_t w;
    // A rounded value strictly between -32769 and 32768 is a 16-bit integer
    // as it is: no clamping and no overflow to count (a NaN fails the
    // comparison and takes the general steps).
    if (r > -32769.0 && r < 32768.0) {
        w = static_cast<std::int32_t>(r);
    } else {
        w = clamp64(r);
        // 40000 lands here, counts as one overflow and is stored as its low 16 bits, 9C 40. A
        // value of 32767.5 also overflows, since adding the half makes it 32768.
        if (w > 32767 || w < -32768) ++overflow;
    }
    out[0] = static_cast<unsigned char>(w >> 8);
    out[1] = static_cast<unsigned char>(w);
    return overflow;
}

long put_doubles16(const double* src, int n, double scale, unsigned char* out) {
    long overflow = 0;
    int i = 0;
#if defined(__SSE2__)
    // Eight values at a time with the same operations in the same order
    // (multiply, add the signed half, truncate), so the bytes are those of
    // the single steps; a group with any value outside the plain range
    // (or a NaN) takes the single steps.
    const __m128d vscale = _mm_set1_pd(scale), sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
    const __m128d low = _mm_set1_pd(-32769.0), high = _mm_set1_pd(32768.0);
    for (; i + 8 <= n; i += 8) {
        // Long point lists wait on their doubles from memory: ask for them
        // a kilobyte ahead (a prefetch never faults).
        __builtin_prefetch(src + i + 128);
        const __m128d d0 = _mm_mul_pd(_mm_loadu_pd(src + i), vscale);
        const __m128d d1 = _mm_mul_pd(_mm_loadu_pd(src + i + 2), vscale);
        const __m128d d2 = _mm_mul_pd(_mm_loadu_pd(src + i + 4), vscale);
        const __m128d d3 = _mm_mul_pd(_mm_loadu_pd(src + i + 6), vscale);
        const __m128d r0 = _mm_add_pd(d0, _mm_or_pd(_mm_and_pd(d0, sign), half));
        const __m128d r1 = _mm_add_pd(d1, _mm_or_pd(_mm_and_pd(d1, sign), half));
        const __m128d r2 = _mm_add_pd(d2, _mm_or_pd(_mm_and_pd(d2, sign), half));
        const __m128d r3 = _mm_add_pd(d3, _mm_or_pd(_mm_and_pd(d3, sign), half));
        const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(r0, low), _mm_cmplt_pd(r0, high)),
                                                 _mm_and_pd(_mm_cmpgt_pd(r1, low), _mm_cmplt_pd(r1, high))),
                                      _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(r2, low), _mm_cmplt_pd(r2, high)),
                                                 _mm_and_pd(_mm_cmpgt_pd(r3, low), _mm_cmplt_pd(r3, high))));
        // Two mask bits stand for the two lanes, so 3 means that all eight values passed. A single
        // failure sends the whole group through put_double16, which also counts the overflows, and
        // the loop goes on with the next group.
        if (_mm_movemask_pd(ok) != 3) {
            for (int k = 0; k < 8; ++k) overflow += put_double16(src[i + k], scale, out + 2 * (i + k));
            continue;
        }
        // Each conversion leaves two 32-bit integers in the low half of its register, and the
        // unpacking joins them in source order. The range test above ensures that the saturating
        // pack changes no value.
        const __m128i a = _mm_unpacklo_epi64(_mm_cvttpd_epi32(r0), _mm_cvttpd_epi32(r1));
        const __m128i b = _mm_unpacklo_epi64(_mm_cvttpd_epi32(r2), _mm_cvttpd_epi32(r3));
        const __m128i v = _mm_packs_epi32(a, b);
        // Swaps the two bytes of each integer, since the register stores the low byte first and
        // the element wants the high byte first: 0x1234 goes out as 12 34.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    // Takes the up to seven values left over from the groups, or all of them without SSE2.
    for (; i < n; ++i) overflow += put_double16(src[i], scale, out + 2 * i);
    return overflow;
}

}  // namespace

long cgmlib_e_ui(cgmlib_context* c, const std::uint32_t* values, unsigned char** part, int count, int bits) {
    if (!integer_width(bits)) return unsupported(c);
    // The shift is done in 64 bits because bits may be 32, which a 32-bit shift could not handle.
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    const int bytes = bits / 8;
    long overflow = 0;
    if (bytes == 1)
        put_batch(c, part, count, 1, [&](int i, unsigned char* out) {
            // A value that is too large is counted but still written, cut to its low bits: 300 in
            // one byte becomes 44. The number of bytes therefore stays as the caller expects.
            if (values[i] > max) ++overflow;
            out[0] = static_cast<unsigned char>(values[i]);
        });
    else
        put_batch(c, part, count, bytes, [&](int i, unsigned char* out) {
            if (values[i] > max) ++overflow;
            be_store(out, values[i], bytes);
        });
    // The count goes both into the context's running total and back to the caller. Zero means that
    // every value fit, and a negative result that the width is not supported.
    c->overflow_count += overflow;
    return overflow;
}

long cgmlib_e_i(cgmlib_context* c, const void* values, unsigned char** part, int count, int bits,
                double scale) {
    if (!integer_width(bits)) return unsupported(c);
    // For 8 bits the range is -128 to 127, for 24 bits -8388608 to 8388607.
    const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1, min = -max - 1;
    const int bytes = bits / 8;
    long overflow = 0;
    auto store = [&](std::int64_t v, unsigned char* out) {
        if (v > max || v < min) ++overflow;
        be_store(out, static_cast<std::uint64_t>(v), bytes);
    };
    auto rounded = [&](double d) { return clamp64(d >= 0 ? d + 0.5 : d - 0.5); };
    // Outside a VDC conversion the array holds 32-bit integers. Enumerations, counts and indexes
    // come this way, so the caller's number type must not affect them.
    const int type = !c->vdc_conversion ? CGMLIB_INT32 : c->number_type;
    if (type == CGMLIB_INT32) {
        const auto* src = static_cast<const std::int32_t*>(values);
        if (scale == 1.0)
            put_batch(c, part, count, bytes, [&](int i, unsigned char* out) { store(src[i], out); });
        else
            put_batch(c, part, count, bytes, [&](int i, unsigned char* out) {
                store(clamp64(static_cast<double>(src[i]) * scale), out);
            });
    } else if (type == CGMLIB_FLOAT32) {
        const auto* src = static_cast<const float*>(values);
        put_batch(c, part, count, bytes,
                  [&](int i, unsigned char* out) { store(rounded(src[i] * scale), out); });
    } else {
        const auto* src = static_cast<const double*>(values);
        // 16-bit integers from doubles are handed over as whole runs so that put_doubles16 can
        // work on eight at a time. The other widths go value by value with the same rounding.
        if (bytes == 2)
            put_runs(c, part, count, 2, [&](int first, int n, unsigned char* out) {
                overflow += put_doubles16(src + first, n, scale, out);
            });
        else
            put_batch(c, part, count, bytes,
                      [&](int i, unsigned char* out) { store(rounded(src[i] * scale), out); });
    }
    c->overflow_count += overflow;
    return overflow;
}

long cgmlib_e_float(cgmlib_context* c, const void* values, unsigned char** part, int count, const int* prec) {
    // The widths count the sign with the exponent: 9 and 23 make 32 bits, 12 and 52 make 64. No
    // other pair is written.
    const bool single = prec[0] == 9 && prec[1] == 23, dbl = prec[0] == 12 && prec[1] == 52;
    if (!single && !dbl) return unsupported(c);
    long overflow = 0;
    if (single)
        put_batch(c, part, count, 4, [&](int i, unsigned char* out) {
            // A finite double beyond the single range would become infinite.
            const double v = source_real(c, values, i);
            // The limit is the largest finite single. Infinities and NaNs are not counted, because
            // they were not made infinite by the conversion.
            if (std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38) ++overflow;
            be_store(out, be_single_bits(v), 4);
        });
    else
        put_batch(c, part, count, 8, [&](int i, unsigned char* out) {
            be_store(out, be_double_bits(source_real(c, values, i)), 8);
        });
    c->overflow_count += overflow;
    return overflow;
}

long cgmlib_e_fixed(cgmlib_context* c, const void* values, unsigned char** part, int count, const int* prec) {
    const bool x16 = prec[0] == 16 && prec[1] == 16, x32 = prec[0] == 32 && prec[1] == 32;
    if (!x16 && !x32) return unsupported(c);
    long overflow = 0;
    if (x16) {
        put_batch(c, part, count, 4, [&](int i, unsigned char* out) {
            const double v = source_real(c, values, i);
            // Written as a negated comparison so that a NaN, which fails every comparison, is
            // counted as well.
            if (!(std::fabs(v) < 32768.0)) ++overflow;
            be_store(out, be_fixed16_bits(v), 4);
        });
    } else {
        put_batch(c, part, count, 8, [&](int i, unsigned char* out) {
            const double v = source_real(c, values, i);
            if (!(v >= -2147483648.0 && v < 2147483648.0)) ++overflow;
            std::uint32_t w, f;
            be_fixed32_parts(v, &w, &f);
            // The whole part takes the upper four bytes and the fraction the lower four, so the
            // pair can be stored as one 8-byte number.
            be_store(out, (std::uint64_t{w} << 32) | f, 8);
        });
    }
    c->overflow_count += overflow;
    return overflow;
}

long cgmlib_e_real(cgmlib_context* c, const double* values, unsigned char** part, int count) {
    // The values are doubles here even if the caller's coordinates are not. Clearing the flag
    // makes source_real read them as doubles, and the old setting is put back for a conversion
    // that may be under way.
    const int saved = c->vdc_conversion;
    c->vdc_conversion = 0;
    // The result stays -1 if the form is 0 or 1 but the call below refuses the widths. Any other
    // form is marked as failed at once.
    long r = c->encoding.real_form == 0 || c->encoding.real_form == 1 ? -1 : unsupported(c);
    if (c->encoding.real_form == 0) r = cgmlib_e_float(c, values, part, count, c->encoding.real_widths);
    if (c->encoding.real_form == 1) r = cgmlib_e_fixed(c, values, part, count, c->encoding.real_widths);
    c->vdc_conversion = saved;
    return r;
}

long cgmlib_e_vdc(cgmlib_context* c, const void* values, unsigned char** part, int count) {
    const cgmlib_encoding& e = c->encoding;
    // All three conditions are needed: put_doubles16 reads doubles and writes two bytes for each
    // value.
    if (e.vdc_kind == 0 && e.vdc_integer_bits == 16 && c->number_type == CGMLIB_FLOAT64) {
        // The usual form (16-bit integers from doubles), as cgmlib_e_i takes it.
        const auto* src = static_cast<const double*>(values);
        const double scale = e.vdc_scale;
        long overflow = 0;
        put_runs(c, part, count, 2, [&](int first, int n, unsigned char* out) {
            overflow += put_doubles16(src + first, n, scale, out);
        });
        c->overflow_count += overflow;
        c->vdc_conversion = 0;
        return overflow;
    }
    // While this is set, cgmlib_e_i and source_real read the array by number_type. It must be
    // cleared on the way out, or the next enumeration or count would be read as a coordinate.
    c->vdc_conversion = 1;
    long r = -1;
    // An unknown form or kind marks the element as failed, and r keeps its -1 because no branch
    // below applies.
    if (c->encoding.vdc_kind == 1 && c->encoding.vdc_real_form != 0 && c->encoding.vdc_real_form != 1)
        unsupported(c);
    if (c->encoding.vdc_kind != 0 && c->encoding.vdc_kind != 1) unsupported(c);
    if (e.vdc_kind == 0) {
        r = cgmlib_e_i(c, values, part, count, e.vdc_integer_bits, e.vdc_scale);
    } else if (e.vdc_kind == 1) {
        if (e.vdc_real_form == 0) r = cgmlib_e_float(c, values, part, count, e.vdc_real_widths);
        if (e.vdc_real_form == 1) r = cgmlib_e_fixed(c, values, part, count, e.vdc_real_widths);
    }
    c->vdc_conversion = 0;
    return r;
}

long cgmlib_e_vdc_d(cgmlib_context* c, const double* values, unsigned char** part, int count) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        long r;
        // cgmlib_e_vdc reads its array by number_type, so each double is first turned into that
        // type. Integers are held to the 32-bit range first. With doubles the value is passed on
        // as it is.
        if (c->number_type == CGMLIB_INT32) {
            const std::int32_t v = be_saturate32(values[i]);
            r = cgmlib_e_vdc(c, &v, part, 1);
        } else if (c->number_type == CGMLIB_FLOAT32) {
            const float v = static_cast<float>(values[i]);
            r = cgmlib_e_vdc(c, &v, part, 1);
        } else {
            r = cgmlib_e_vdc(c, &values[i], part, 1);
        }
        // A negative result means an unsupported form, which would be the same for the remaining
        // values, so the loop ends.
        if (r < 0) return r;
        total += r;
    }
    return total;
}

long cgmlib_e_ci(cgmlib_context* c, const int* values, unsigned char** part, int count) {
    static_assert(sizeof(int) == sizeof(std::uint32_t));
    // Negative indexes are taken as large unsigned numbers: -1 at 8 bits counts as an overflow and
    // is stored as 255.
    return cgmlib_e_ui(c, reinterpret_cast<const std::uint32_t*>(values), part, count,
                       c->encoding.color_index_bits);
}

long cgmlib_e_cd(cgmlib_context* c, const int* rgb, unsigned char** part, int count) {
    // The limit keeps 3 * count within an int, since each colour has three components.
    if (count < 0 || count > INT32_MAX / 3) return unsupported(c);
    return cgmlib_e_ui(c, reinterpret_cast<const std::uint32_t*>(rgb), part, 3 * count,
                       c->encoding.color_bits);
}

long cgmlib_e_co(cgmlib_context* c, const int* colour, unsigned char** part) {
    // The first entry of the array is the index and the next three are red, green and blue. In
    // direct mode the array must therefore hold four entries, and the first is skipped.
    if (c->encoding.selection_mode == 0) return cgmlib_e_ci(c, colour, part, 1);
    if (c->encoding.selection_mode == 1) return cgmlib_e_cd(c, colour + 1, part, 1);
    c->encode_failed = 1;
    return -8;
}

long cgmlib_e_enum(cgmlib_context* c, const int* values, unsigned char** part, int count) {
    // Enumerations take 16 bits whatever the integer precision is, which is why other code uses
    // this for fixed 16-bit values.
    return cgmlib_e_i(c, values, part, count, 16, 1.0);
}

long cgmlib_e_int(cgmlib_context* c, const int* values, unsigned char** part, int count) {
    return cgmlib_e_i(c, values, part, count, c->encoding.integer_bits, 1.0);
}

long cgmlib_e_index(cgmlib_context* c, const int* values, unsigned char** part, int count) {
    return cgmlib_e_i(c, values, part, count, c->encoding.index_bits, 1.0);
}

long cgmlib_e_width(cgmlib_context* c, const double* values, unsigned char** part, int count, int mode) {
    // Mode 0 is a width in VDC, any other mode a real number. The caller passes the mode that
    // belongs to the attribute, since line, edge and marker each have their own.
    if (mode != 0) return cgmlib_e_real(c, values, part, count);
    const int saved = c->number_type;
    // Widths arrive as doubles, but cgmlib_e_vdc would read them by the caller's coordinate type.
    // The type is switched for this one call and then restored.
    c->number_type = CGMLIB_FLOAT64;
    const long r = cgmlib_e_vdc(c, values, part, count);
    c->number_type = saved;
    return r;
}

long cgmlib_e_string(cgmlib_context* c, const unsigned char* bytes, unsigned char** part, long length) {
    if (length < 0 || length > CGMLIB_STRING_MAX) return unsupported(c);
    // Up to 254 bytes need one count byte. From 255 on, the byte 255 announces a two-byte count:
    // 300 bytes are preceded by 255, 1, 44 and take 303 bytes in all.
    const long head = length < 255 ? 1 : 3;
    // A string is kept whole: if it does not fit behind the data already there, the partition is
    // closed and the string starts the next one.
    unsigned char* at = room_for(c, part, head + length, head + length, kStringRoom);
    // Answers 0 although nothing was stored. The failure is in partition_write_failed, not in the
    // result.
    if (!at) return 0;
    if (head == 1) {
        at[0] = static_cast<unsigned char>(length);
    } else {
        at[0] = 255;
        at[1] = static_cast<unsigned char>((length >> 8) & 0x7F);
        at[2] = static_cast<unsigned char>(length & 0xFF);
    }
    if (length) std::memcpy(at + head, bytes, static_cast<std::size_t>(length));
    at[head + length] = 0;  // the filler byte, overwritten by a following value
    set_plen(*part, plen(*part) + head + length, false);
    return 0;
}

long cgmlib_e_raw(cgmlib_context* c, const unsigned char* bytes, unsigned char** part, long length) {
    if (length < 0 || length > CGMLIB_STRING_MAX) return unsupported(c);
    // The limit is tested as if the bytes had a string count in front, though none is written.
    // With 32000 bytes in the partition, 765 more would reach 32765, but the three count bytes
    // make it 32768, so a new partition is opened.
    const long counted = length + (length < 255 ? 1 : 3);
    unsigned char* at = room_for(c, part, length, counted, kStringRoom);
    if (!at) return 0;
    if (length) std::memcpy(at, bytes, static_cast<std::size_t>(length));
    at[length] = 0;
    set_plen(*part, plen(*part) + length, false);
    return 0;
}

long cgmlib_put_doubles16(const double* values, int count, double scale, unsigned char* out) {
    return put_doubles16(values, count, scale, out);
}

long cgmlib_partition_length(const unsigned char* part) {
    return plen(part);
}

void cgmlib_close_partition(cgmlib_context* c, unsigned char** part) {
    // The closed partition is marked as continued, so the element must go on in the new one, even
    // if that stays empty.
    spill(c, part);
}

long cgmlib_e_bytes(cgmlib_context* c, const unsigned char* bytes, unsigned char** part,
                    std::int64_t length) {
    while (length > 0) {
        // Unlike a string, this data may be split anywhere. Given enough buffer, 40000 bytes
        // starting in an empty partition go out as 32766 and 7234.
        const long room = kNumberRoom - plen(*part);
        if (room <= 0) {
            spill(c, part);
            continue;
        }
        const long n = length < room ? static_cast<long>(length) : room;
        unsigned char* at = room_for(c, part, n, n, kNumberRoom);
        // Unlike cgmlib_e_string, this also sets encode_failed and answers -1, because the data
        // would otherwise end in the middle.
        if (!at) return unsupported(c);
        std::memcpy(at, bytes, static_cast<std::size_t>(n));
        at[n] = 0;
        set_plen(*part, plen(*part) + n, false);
        bytes += n;
        length -= n;
    }
    return 0;
}

int vdc_value_range(const cgmlib_context* c, double* low, double* high) {
    if (!c || !low || !high) return CGMLIB_PARAMETER;
    const cgmlib_encoding& e = c->encoding;
    // The scale must be above zero because the limits are divided by it. At 16 bits, scale 1 gives
    // -32768 to 32767 and scale 10 gives -3276.8 to 3276.7.
    if (e.vdc_kind == 0 && integer_width(e.vdc_integer_bits) && e.vdc_scale > 0) {
        // The first and last integers (a value rounding onto them is held too).
        const double top = std::ldexp(1.0, e.vdc_integer_bits - 1);
        *low = -top / e.vdc_scale;
        *high = (top - 1) / e.vdc_scale;
        return CGMLIB_OK;
    }
    if (e.vdc_kind == 1 && e.vdc_real_form == 1 &&
        ((e.vdc_real_widths[0] == 16 && e.vdc_real_widths[1] == 16) ||
         (e.vdc_real_widths[0] == 32 && e.vdc_real_widths[1] == 32))) {
        // With 16 and 16 the top is 32768, and the highest value lies one fraction step of 1/65536
        // below it. The VDC scale plays no part, as real coordinates are written unscaled.
        const double top = std::ldexp(1.0, e.vdc_real_widths[0] - 1);
        *low = -top;
        *high = top - std::ldexp(1.0, -e.vdc_real_widths[1]);
        return CGMLIB_OK;
    }
    if (e.vdc_kind == 1 && e.vdc_real_form == 0 &&
        ((e.vdc_real_widths[0] == 9 && e.vdc_real_widths[1] == 23) ||
         (e.vdc_real_widths[0] == 12 && e.vdc_real_widths[1] == 52))) {
        const double top = e.vdc_real_widths[0] == 9 ? 3.4028234663852886e38 : 1.7976931348623157e308;
        *low = -top;
        *high = top;
        return CGMLIB_OK;
    }
    // Forms the encoders do not support end here, with low and high left untouched.
    return CGMLIB_PARAMETER;
}
