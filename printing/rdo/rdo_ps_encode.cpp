// The PostScript driver's data encoders: run-length rows, ASCII85 and
// ASCIIHex lines, and the page's Flate stream.
#include "printing/rdo/rdo_ps_encode.h"

#include <cmath>
#include <cstring>

#include "base/dara_mem.h"

namespace {

// Encodes page data as ASCII85 or hex text and hands it to the caller's sink one line at a time.
// Compressed Flate chunks pass through rdo_ps_ascii_put, while rdo_ps_runlength only fills the
// caller's buffer. The partial group, the current line and the deflate state persist between
// calls, so input may be split anywhere. An encoder needs rdo_ps_ascii_init first and
// rdo_ps_ascii_finish last, after rdo_ps_flate_finish when Flate is used. A nonzero sink result
// stops the work and goes back to the caller.
int flush_line(rdo_ps_ascii* a) {
    if (a->line_chars == 0) return 0;
    a->line[a->line_chars] = '\n';
    const int n = a->line_chars + 1;
    a->line_chars = 0;
    return a->sink(a->sink_data, a->line, static_cast<std::size_t>(n));
}

// Appends k characters; the line is written when fewer characters of room
// remain than one more unit of the encoding takes (5 for ASCII85, 2 for hex),
// so a line never holds more than 80 characters.
int append(rdo_ps_ascii* a, const char* chars, int k) {
    std::memcpy(a->line + a->line_chars, chars, static_cast<std::size_t>(k));
    a->line_chars += k;
    const int unit = a->hex ? 2 : 5;
    if (kPsLineChars - a->line_chars < unit) return flush_line(a);
    return 0;
}

// The first `digits` base-85 digits of a group, most significant first.
int put_group85(rdo_ps_ascii* a, std::uint32_t v, int digits) {
    char d[5];
    // Filled from the last digit backwards because the remainder gives the least significant digit
    // first.
    for (int i = 4; i >= 0; --i) {
        d[i] = static_cast<char>('!' + v % 85);
        v /= 85;
    }
    return append(a, d, digits);
}

}  // namespace

void rdo_ps_ascii_init(rdo_ps_ascii* a, int hex, rdo_ps_sink_fn sink, void* sink_data) {
    std::memset(a, 0, sizeof *a);
    a->hex = hex ? 1 : 0;
    a->sink = sink;
    a->sink_data = sink_data;
}

int rdo_ps_ascii_put(rdo_ps_ascii* a, const unsigned char* data, std::size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        int rc;
        if (a->hex) {
            const char pair[2] = {kHex[data[i] >> 4], kHex[data[i] & 15]};
            rc = append(a, pair, 2);
        } else {
            a->group = (a->group << 8) | data[i];
            // Fewer than four bytes stay in the group for the next call or for
            // rdo_ps_ascii_finish.
            if (++a->group_bytes < 4) continue;
            const std::uint32_t v = a->group;
            a->group = 0;
            a->group_bytes = 0;
            // ASCII85 shortens a full group of four zero bytes to "z" instead of "!!!!!".
            rc = v == 0 ? append(a, "z", 1) : put_group85(a, v, 5);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

int rdo_ps_ascii_finish(rdo_ps_ascii* a) {
    int rc = 0;
    if (!a->hex && a->group_bytes > 0) {
        const int k = a->group_bytes;
        // The k leftover bytes move to the top with zeros below, and k + 1 digits are enough to
        // recover them. The single byte 0x41 becomes 0x41000000 and is written as "5l". A short
        // group of zeros is written as "!" digits, since "z" stands for four whole bytes.
        const std::uint32_t v = a->group << (8 * (4 - k));
        a->group = 0;
        a->group_bytes = 0;
        rc = put_group85(a, v, k + 1);
        if (rc != 0) return rc;
    }
    a->group = 0;
    a->group_bytes = 0;
    rc = flush_line(a);
    if (rc != 0) return rc;
    const char* end = a->hex ? "80>\n" : "~>\n";
    return a->sink(a->sink_data, reinterpret_cast<const unsigned char*>(end), std::strlen(end));
}

std::size_t rdo_ps_runlength(const unsigned char* in, std::size_t n, unsigned char* out) {
    std::size_t o = 0;
    std::size_t lit_start = 0;  // first byte of the pending literal
    std::size_t i = 0;
    // Writes the pending bytes from lit_start up to end, split into literals of at most 127; does
    // nothing when none are pending.
    auto put_literal = [&](std::size_t end) {
        while (lit_start < end) {
            const std::size_t k = std::min<std::size_t>(127, end - lit_start);
            out[o++] = static_cast<unsigned char>(k - 1);
            std::memcpy(out + o, in + lit_start, k);
            o += k;
            lit_start += k;
        }
    };
    while (i < n) {
        if (i + 1 < n && in[i] == in[i + 1]) {
            put_literal(i);
            std::size_t run = 2;
            while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
            // Runs of 2 to 128 give 255 down to 129 and literals give 0 to 126, so 128, the
            // end-of-data byte, is never used as a length. The input A B B becomes 0, A, 255, B.
            out[o++] = static_cast<unsigned char>(257 - run);
            out[o++] = in[i];
            i += run;
            lit_start = i;
        } else {
            ++i;
            if (i - lit_start == 127) put_literal(i);
        }
    }
    put_literal(n);
    return o;
}

int rdo_ps_flate_begin(rdo_ps_flate* f, std::size_t band_bytes) {
    std::memset(f, 0, sizeof *f);
    // For a band of 1500 bytes this is 32 + 1501 = 1533.
    const double want = 32.0 + std::floor(1.001 * static_cast<double>(band_bytes));
    if (want > 1e12) return -1;
    f->out_size = static_cast<std::size_t>(want);
    f->out = static_cast<unsigned char*>(DARA_ALOC(f->out_size));
    if (!f->out) return -1;
    f->stream = static_cast<z_stream*>(DARA_ALOC(sizeof(z_stream)));
    if (!f->stream) {
        DARA_FREE(f->out);
        return -1;
    }
    if (deflateInit(f->stream, 9) != Z_OK) {
        DARA_FREE(f->stream);
        DARA_FREE(f->out);
        return -15;
    }
    return 0;
}

void rdo_ps_flate_release(rdo_ps_flate* f) {
    if (f->stream) {
        deflateEnd(f->stream);
        DARA_FREE(f->stream);
    }
    if (f->out) DARA_FREE(f->out);
}

int rdo_ps_flate_put(rdo_ps_flate* f, const unsigned char* data, std::size_t n, rdo_ps_ascii* a) {
    if (!f->stream) return -15;
    z_stream* z = f->stream;
    z->next_in = const_cast<Bytef*>(data);
    // Bands are far below 4 GiB; the input is fed whole.
    z->avail_in = static_cast<uInt>(n);
    // A full output buffer may mean that deflate holds more, so it is called again. If nothing was
    // left, that call answers Z_BUF_ERROR with no output, which is harmless and ends the loop.
    do {
        z->next_out = f->out;
        z->avail_out = static_cast<uInt>(f->out_size);
        const int zr = deflate(z, Z_NO_FLUSH);
        if (zr < 0 && zr != Z_BUF_ERROR) {
            deflateEnd(z);
            DARA_FREE(f->stream);
            return zr;
        }
        const std::size_t got = f->out_size - z->avail_out;
        const int rc = rdo_ps_ascii_put(a, f->out, got);
        // The stream stays open here, so the caller still has to release it.
        if (rc != 0) return rc;
    } while (z->avail_out == 0);
    return 0;
}

int rdo_ps_flate_finish(rdo_ps_flate* f, rdo_ps_ascii* a) {
    if (!f->stream) return -15;
    z_stream* z = f->stream;
    z->next_in = nullptr;
    z->avail_in = 0;
    for (;;) {
        z->next_out = f->out;
        z->avail_out = static_cast<uInt>(f->out_size);
        const int zr = deflate(z, Z_FINISH);
        // Z_OK means the buffer filled before the end, so the loop goes round with the buffer
        // emptied until Z_STREAM_END.
        if (zr != Z_OK && zr != Z_STREAM_END) {
            rdo_ps_flate_release(f);
            return -15;
        }
        const std::size_t got = f->out_size - z->avail_out;
        const int rc = rdo_ps_ascii_put(a, f->out, got);
        if (rc != 0) return rc;
        if (zr == Z_STREAM_END) break;
    }
    rdo_ps_flate_release(f);
    return 0;
}
