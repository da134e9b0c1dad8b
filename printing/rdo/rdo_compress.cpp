// The row compressors of the printer and plotter drivers (see rdo_compress.h).
#include "printing/rdo/rdo_compress.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Length of the run of bytes equal to in[i], from i (32 bytes at a time where
// the processor compares 16 at once, then eight at a time).
int run_at(const std::uint8_t* in, int i, int count) {
    // The caller must pass i < count; the result is then at least 1.
    const std::uint8_t b = in[i];
    int j = i + 1;
    // Leaves at once when the next byte differs, before the wide compares are set up.
    if (j < count && in[j] != b) return 1;
#if defined(__SSE2__)
    const __m128i bytes = _mm_set1_epi8(static_cast<char>(b));
    auto differ = [&](int at) {  // a bit for each of the 16 bytes from `at` that is not b
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bytes))) ^ 0xFFFFu;
    };
    // Both halves are joined into one test, which only says that some byte differs; the 16-byte
    // loop below then finds where. The bounds keep every load inside the row.
    while (j + 32 <= count) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 16));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(v0, bytes), _mm_cmpeq_epi8(v1, bytes));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
        j += 32;
    }
    // Bit 0 of the mask stands for the lowest address, so the count of trailing zeros is the index
    // of the first differing byte. With i 0, j 17 and lowest set bit 5, the run is 22 bytes long.
    for (; j + 16 <= count; j += 16)
        if (const unsigned d = differ(j)) return j + __builtin_ctz(d) - i;
#endif
    // The multiplication copies b into all eight bytes: 0x41 gives 0x4141414141414141.
    const std::uint64_t pattern = 0x0101010101010101ull * b;
    while (j + 8 <= count) {
        std::uint64_t word;
        std::memcpy(&word, in + j, 8);
        // On a little-endian processor the lowest set bit lies in the earliest differing byte; if
        // that is bit 19, 19 / 8 gives byte 2.
        if (const std::uint64_t diff = word ^ pattern) return j + __builtin_ctzll(diff) / 8 - i;
        j += 8;
    }
    while (j < count && in[j] == b) ++j;
    return j - i;
}

}  // namespace

// Writes pairs of a count less one and a byte, and returns the bytes written. 600 equal bytes
// become 255, 255 and 87, each followed by the byte (256 + 256 + 88). With no equal neighbours the
// output is twice the input, which out must have room for.
int rdo_rle_bytes(std::uint8_t* out, const std::uint8_t* in, int count) {
    int o = 0;
    for (int i = 0; i < count;) {
        const int n = run_at(in, i, count);
        for (int k = 0; k < (n - 1) / 256; ++k) {
            out[o++] = 255;
            out[o++] = in[i];
        }
        out[o++] = static_cast<std::uint8_t>((n - 1) % 256);
        out[o++] = in[i];
        i += n;
    }
    return o;
}

int rdo_packbits_pcl(std::uint8_t* out, const std::uint8_t* in, int count) {
    int o = 0;
    int i = 0;
    while (i < count) {
        const int r = run_at(in, i, count);
        // Trailing zeros are dropped, so a row of zeros alone encodes to 0 bytes.
        if (in[i] == 0 && i + r == count) break;  // the printer fills the row with zeros
        if (r >= 2) {
            const int n = std::min(r, 128);
            // The count byte is 1 - n as a signed byte: 3 equal bytes give 0xFE and 128 give 0x81,
            // the longest repeat. The rest of a longer run is looked at afresh in the next round.
            out[o++] = static_cast<std::uint8_t>(1 - n);
            out[o++] = in[i];
            i += n;
            continue;
        }
        // A literal: it keeps pairs and stops before three equal bytes, so a
        // literal that would reach 128 bytes with its last followed by two
        // equal to it leaves that byte to the repeat run after it.
        const int start = i;
        int len = 0;
        while (i < count && len < 128) {
            // This cannot stop the first byte, which run_at has just found to differ from its
            // neighbour, so a literal has at least one byte and len - 1 below does not wrap.
            if (i + 2 < count && in[i] == in[i + 1] && in[i + 1] == in[i + 2]) break;
            ++i;
            ++len;
        }
        out[o++] = static_cast<std::uint8_t>(len - 1);
        std::memcpy(out + o, in + start, static_cast<std::size_t>(len));
        o += len;
    }
    return o;
}

// Encodes only the stretches of a row that differ from the previous one. Equal rows give 0; when
// the result would not be shorter than the row itself the answer is -count, and out then holds an
// unfinished encoding.
int rdo_delta_row(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* out, int count) {
    int o = 0;
    // Offsets are counted from the end of the last replaced stretch, not from the row start.
    int last_end = 0;
    int i = 0;
    while (i < count) {
        if (row[i] == previous[i]) {
            ++i;
            continue;
        }
        int n = 0;
        while (i + n < count && n < 8 && row[i + n] != previous[i + n]) ++n;
        const int offset = i - last_end;
        // The whole command is sized before it is written: command byte, offset extension and
        // data. The extension always ends with a byte below 255, so offset 286 (31 + 255) takes
        // two bytes, 255 and 0.
        const int need = 1 + (offset >= 31 ? (offset - 31) / 255 + 1 : 0) + n;
        if (o + need >= count) return -count;
        // The top three bits hold the length less one, hence at most 8 bytes a command, and the
        // low five the offset. Three bytes at offset 5 give 0x45. An offset of 31 or more puts 31
        // here and the rest in the bytes that follow, so 40 becomes 31 and then 9.
        out[o++] = static_cast<std::uint8_t>(((n - 1) << 5) | std::min(offset, 31));
        if (offset >= 31) {
            int rest = offset - 31;
            while (rest >= 255) {
                out[o++] = 255;
                rest -= 255;
            }
            out[o++] = static_cast<std::uint8_t>(rest);
        }
        std::memcpy(out + o, row + i, static_cast<std::size_t>(n));
        o += n;
        i += n;
        last_end = i;
    }
    return o;
}

namespace {

// The three colour bytes of a pixel: its 24-bit colour shifted right by one bit.
void colour_bytes(std::uint32_t pixel, int colour_type, std::uint8_t c[3]) {
    // Red is in the pixel's top byte; the lowest byte is ignored.
    unsigned r = (pixel >> 24) & 0xFF, g = (pixel >> 16) & 0xFF, b = (pixel >> 8) & 0xFF;
    if (colour_type == 0) r = g = b = rdo_rle_luminance(pixel);
    c[0] = static_cast<std::uint8_t>(r >> 1);
    // Each colour's lowest bit moves to the top of the next byte, and blue's is lost: FF 01 00
    // becomes 7F 80 80.
    c[1] = static_cast<std::uint8_t>((g >> 1) | (r << 7));
    c[2] = static_cast<std::uint8_t>((b >> 1) | (g << 7));
}

}  // namespace

int rdo_rle_color(std::uint8_t* out, const std::uint32_t* pixels, int count, int compression,
                  int colour_type) {
    int o = 0;
    std::uint8_t c[3];
    if (compression == 0) {
        for (int i = 0; i < count; ++i) {
            // Uncompressed pixels still take four bytes each; the leading byte is 8 on the row's
            // first pixel and 0 on the others.
            out[o++] = i == 0 ? 8 : 0;
            colour_bytes(pixels[i], colour_type, c);
            std::memcpy(out + o, c, 3);
            o += 3;
        }
        return o;
    }
    // A compression other than 0 or 1 writes nothing and returns 0.
    if (compression != 1) return 0;
    bool first = true;
    for (int i = 0; i < count;) {
        colour_bytes(pixels[i], colour_type, c);
        int j = i + 1;
        std::uint8_t d[3];
        while (j < count) {
            // Runs compare the output bytes, not the pixels, so pixels that differ only in what
            // the conversion drops still join.
            colour_bytes(pixels[j], colour_type, d);
            if (std::memcmp(c, d, 3) != 0) break;
            ++j;
        }
        // Counts the pixels after the first. Up to 7 fit in the command byte: five equal pixels
        // have 4 repeats and give 0x8B at the row start, 0x83 later.
        const int repeats = j - i - 1;
        if (repeats == 0) {
            out[o++] = first ? 8 : 0;
        } else if (repeats <= 7) {
            out[o++] = static_cast<std::uint8_t>((first ? 0x88 : 0x80) + repeats - 1);
        } else {
            out[o++] = first ? 0x8F : 0x87;
        }
        std::memcpy(out + o, c, 3);
        o += 3;
        if (repeats >= 8) {
            // From 8 repeats on, the excess follows the colour. 300 equal pixels have 299 repeats,
            // so 291 is left and goes out as 255 and 36. A remainder of exactly 255 needs a
            // closing 0.
            int rest = repeats - 8;
            while (rest >= 255) {
                out[o++] = 255;
                rest -= 255;
            }
            out[o++] = static_cast<std::uint8_t>(rest);
        }
        first = false;
        i = j;
    }
    return o;
}

// Unlike rdo_packbits_pcl, this writes trailing zeros too, and even a pair of equal bytes ends a
// literal.
int rdo_packbits_epson(std::uint8_t* out, const std::uint8_t* in, int count) {
    int o = 0;
    int i = 0;
    while (i < count) {
        int r = run_at(in, i, count);
        if (r >= 2) {
            while (r >= 128) {
                out[o++] = 0x81;
                out[o++] = in[i];
                i += 128;
                r -= 128;
            }
            // What is left after the blocks of 128 may be nothing, a shorter repeat, or one byte
            // that must go out as a literal. 129 equal bytes give 0x81 and the byte, then 0 and
            // the byte.
            if (r >= 2) {
                out[o++] = static_cast<std::uint8_t>(1 - r);
                out[o++] = in[i];
                i += r;
            } else if (r == 1) {
                out[o++] = 0;
                out[o++] = in[i];
                i += 1;
            }
            continue;
        }
        // A literal: it ends before the next pair of equal bytes.
        const int start = i;
        int len = 1;
        ++i;
        while (i < count && len < 128 && !(i + 1 < count && in[i] == in[i + 1])) {
            ++i;
            ++len;
        }
        out[o++] = static_cast<std::uint8_t>(len - 1);
        std::memcpy(out + o, in + start, static_cast<std::size_t>(len));
        o += len;
    }
    return o;
}

int rdo_packbits_tiff(std::uint8_t* out, const std::uint8_t* in, int count) {
    // libtiff's encoder, run by run: the state says what the output ended with.
    enum { kNone, kLiteral, kRepeat, kLiteralRepeat } state = kNone;
    std::uint8_t* op = out;
    // Read only in the states kLiteral and kLiteralRepeat, which are entered after a literal has
    // set it.
    std::uint8_t* literal = nullptr;  // the count byte of the last literal
    for (int i = 0; i < count;) {
        const std::uint8_t b = in[i];
        int n = run_at(in, i, count);
        i += n;
        for (bool again = true; again;) {
            again = false;
            if (state == kLiteralRepeat) {
                // A repeat of two after a literal and before a single byte
                // joins the literal.
                if (n == 1 && op[-2] == 0xFF && *literal < 126) {
                    *literal = static_cast<std::uint8_t>(*literal + 2);
                    // A count byte of 127 means a full literal of 128 bytes, so the next byte has
                    // to open a new one.
                    state = *literal == 127 ? kNone : kLiteral;
                    // Overwriting the repeat's count with its value turns the pair into two
                    // literal bytes. For 1 2 2 3 the output 00 01 FF 02 becomes 02 01 02 02, and
                    // adding the 3 gives 03 01 02 02 03.
                    op[-2] = op[-1];
                } else {
                    // From here the earlier literal is closed, and a later pair can no longer be
                    // merged into it.
                    state = kRepeat;
                }
            }
            if (n > 1) {
                if (state != kRepeat) state = state == kLiteral ? kLiteralRepeat : kRepeat;
                if (n > 128) {
                    *op++ = 0x81;
                    *op++ = b;
                    // The remainder goes round again with the same byte: a run of 300 gives 0x81
                    // twice and then 0xD5 for the last 44.
                    n -= 128;
                    again = true;
                    continue;
                }
                *op++ = static_cast<std::uint8_t>(1 - n);
                *op++ = b;
            } else if (state == kLiteral) {
                *literal = static_cast<std::uint8_t>(*literal + 1);
                if (*literal == 127) state = kNone;
                *op++ = b;
            } else {
                literal = op;
                *op++ = 0;
                *op++ = b;
                state = kLiteral;
            }
        }
    }
    return static_cast<int>(op - out);
}

// Each block opens with 0xBA and a type byte. Returns the bytes written, or -1 when out may be too
// small, in which case its content is incomplete.
int rdo_oyo_encode_row(std::uint8_t* out, int capacity, const std::uint8_t* in, int count) {
    int o = 0;
    int l = 0;
    while (l < count) {
        // Five bytes are the longest form of a repeat or single byte; the literal block checks its
        // own size below.
        if (capacity - o < 5) return -1;
        int j = l + 1;
        while (j < count && in[j] == in[l] && j - l < 65536) ++j;
        const int seg = j - l;
        if (seg >= 2) {
            out[o++] = 0xBA;
            out[o++] = 0x04;
            // Lengths are stored less one, low byte first, so 65536 fits in two bytes. 300 equal
            // bytes give BA 04 2B 01 and the byte.
            out[o++] = static_cast<std::uint8_t>((seg - 1) & 0xFF);
            out[o++] = static_cast<std::uint8_t>((seg - 1) >> 8);
            out[o++] = in[l];
            l = j;
            continue;
        }
        // A byte goes out alone when at most two follow it or a pair starts within the next two.
        // The bounds test must come first, as it guards the read of in[j + 2].
        if (j + 2 >= count || in[j] == in[j + 1] || in[j + 1] == in[j + 2]) {
            out[o++] = 0xBA;
            out[o++] = 0x01;
            // A single byte equal to the block mark is doubled; literal blocks need no doubling
            // because their length is given.
            if (in[l] == 0xBA) out[o++] = 0xBA;
            out[o++] = in[l];
            l = j;
            continue;
        }
        // A literal block: up to the row end or to the start of ten equal bytes.
        int end = count;
        int equal = 0;
        for (int k = j; k < count; ++k) {
            if (in[k] == in[k - 1]) {
                // Nine equal neighbours in a row mean ten equal bytes, the first at k - 9. If they
                // start at 20, the count reaches 9 at k = 29 and the literal ends before 20.
                if (++equal == 9) {
                    end = k - 9;
                    break;
                }
            } else {
                equal = 0;
            }
        }
        end = std::min(end, l + 65536);
        const int len = end - l;
        if (o + 4 + len > capacity) return -1;
        out[o++] = 0xBA;
        out[o++] = 0x03;
        out[o++] = static_cast<std::uint8_t>((len - 1) & 0xFF);
        out[o++] = static_cast<std::uint8_t>((len - 1) >> 8);
        std::memcpy(out + o, in + l, static_cast<std::size_t>(len));
        o += len;
        l = end;
    }
    return o;
}

namespace {

// Up to 127 the count is one byte. Longer runs take a 0 and 15 bits with the top bit set, so 300
// becomes 00 81 2C and the value; runs over 32767 are split.
void ccrf_run(std::uint8_t* out, int& o, int count, std::uint8_t value) {
    while (count > 0) {
        const int piece = std::min(count, 32767);
        if (piece <= 127) {
            out[o++] = static_cast<std::uint8_t>(piece);
        } else {
            out[o++] = 0;
            out[o++] = static_cast<std::uint8_t>(0x80 | (piece >> 8));
            out[o++] = static_cast<std::uint8_t>(piece & 0xFF);
        }
        out[o++] = value;
        count -= piece;
    }
}

// Needs len <= 127 so that the length fits beside the top bit. A single byte is written as a run
// of one, and a length of 0 writes nothing, which the row encoder relies on.
void ccrf_literal(std::uint8_t* out, int& o, const std::uint8_t* bytes, int len) {
    if (len <= 0) return;
    out[o++] = static_cast<std::uint8_t>(len == 1 ? 1 : 0x80 + len);
    std::memcpy(out + o, bytes, static_cast<std::size_t>(len));
    o += len;
}

}  // namespace

// At most one of run and literal is pending at a time. The bytes 5 5 5 7 8 give 03 05 82 07 08.
// Even a pair ends a literal, so 1 2 2 3 grows to six bytes: 01 01 02 02 01 03.
int rdo_ccrf_encode_row(std::uint8_t* out, const std::uint8_t* in, int count) {
    int o = 0;
    int literal = 0;  // the pending literal: the `literal` bytes before i
    int run = 0;
    std::uint8_t value = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = in[i];
        // The byte before the row counts as 0, so a leading zero starts a run at once.
        const std::uint8_t previous = i > 0 ? in[i - 1] : 0;
        if (b == previous) {
            if (run > 0) {
                ++run;
            } else if (literal > 0) {
                // The literal gives its last byte to the run.
                ccrf_literal(out, o, in + i - literal, literal - 1);
                literal = 0;
                run = 2;
                value = b;
            } else {
                // No byte is pending here: it is the row start, or a full literal has just gone
                // out with the equal byte in it, so the run counts only the current byte.
                run = 1;
                value = b;
            }
            continue;
        }
        if (run > 0) {
            ccrf_run(out, o, run, value);
            run = 0;
        }
        if (++literal == 127) {
            // The literal already includes the current byte, so it starts at i + 1 - literal.
            ccrf_literal(out, o, in + i + 1 - literal, literal);
            literal = 0;
        }
    }
    if (run > 0) ccrf_run(out, o, run, value);
    ccrf_literal(out, o, in + count - literal, literal);
    return o;
}

// Counts are in 16-bit words, for the input and for the result. A stretch of zeros becomes its
// negated length, other words their count and then themselves: 0 0 0 5 6 gives FFFD 0002 0005
// 0006. Stretches stop at 32767 so that the count fits a signed word.
int rdo_vtec_encode_row(std::uint16_t* out, const std::uint16_t* in, int words) {
    int o = 0;
    int i = 0;
    while (i < words) {
        int k = 0;
        if (in[i] == 0) {
            while (i < words && in[i] == 0 && k < 32767) ++i, ++k;
            out[o++] = static_cast<std::uint16_t>(-k);
        } else {
            const int start = i;
            while (i < words && in[i] != 0 && k < 32767) ++i, ++k;
            out[o++] = static_cast<std::uint16_t>(k);
            std::memcpy(out + o, in + start, static_cast<std::size_t>(k) * 2);
            o += k;
        }
    }
    return o;
}
