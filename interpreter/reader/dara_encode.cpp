// Element encoder: binary elements built in memory, partition by partition.
#include "interpreter/reader/dara_encode.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/be_numbers.h"
#include "base/dara_mem.h"

namespace {

constexpr long kPartitionMax = 32767;

bool reserve(dara_ebuf* b, long extra) {
    long need = b->length + extra + 1;  // one more for a pad byte behind the data
    if (b->data && need <= b->capacity) return true;
    long size = b->capacity > 0 ? b->capacity : 256;
    while (size < need) {
        if (size > std::numeric_limits<long>::max() / 2) return false;
        size *= 2;
    }
    auto* grown = static_cast<unsigned char*>(DARA_RALOC(b->data, static_cast<std::size_t>(size)));
    if (!grown) return false;
    b->data = grown;
    b->capacity = size;
    return true;
}

long partition_length(const dara_ebuf* b) {
    return ((b->data[b->part] & 0x7F) << 8) | b->data[b->part + 1];
}

void set_partition(dara_ebuf* b, long length, bool more) {
    b->data[b->part] = static_cast<unsigned char>(((length >> 8) & 0x7F) | (more ? 0x80 : 0));
    b->data[b->part + 1] = static_cast<unsigned char>(length & 0xFF);
}

// Closes the current partition (another follows) and starts an empty one.
bool next_partition(dara_ebuf* b) {
    if (!reserve(b, 2)) return false;
    set_partition(b, partition_length(b), true);
    b->part = b->length;
    b->data[b->length] = 0;
    b->data[b->length + 1] = 0;
    b->length += 2;
    return true;
}

// Appends bytes that must stay in one partition.
int put(dara_ebuf* b, const unsigned char* bytes, long n) {
    if (!b->data) return DARA_ENC_UNSUPPORTED;
    if (partition_length(b) + n > kPartitionMax && !next_partition(b)) return DARA_ENC_NO_MEMORY;
    if (!reserve(b, n)) return DARA_ENC_NO_MEMORY;
    long length = partition_length(b);
    std::memcpy(b->data + b->length, bytes, static_cast<std::size_t>(n));
    b->length += n;
    set_partition(b, length + n, false);
    return DARA_ENC_OK;
}

int put_uint(dara_ebuf* b, std::uint64_t v, int bytes) {
    unsigned char tmp[8];
    be_store(tmp, v, bytes);
    return put(b, tmp, bytes);
}

bool integer_width(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::int32_t saturate32(double v) {
    return be_saturate32(v);
}

}  // namespace

int dara_e_begin(dara_ebuf* buf, int cls, int id) {
    if (!buf || cls < 0 || cls > 15 || id < 0 || id > 63) return DARA_ENC_UNSUPPORTED;
    buf->length = 0;
    buf->part = 0;
    if (!reserve(buf, 4)) return DARA_ENC_NO_MEMORY;
    unsigned header = (static_cast<unsigned>(cls) << 12) | (static_cast<unsigned>(id) << 5) | 31u;
    buf->data[0] = static_cast<unsigned char>(header >> 8);
    buf->data[1] = static_cast<unsigned char>(header & 0xFF);
    buf->data[2] = 0;
    buf->data[3] = 0;
    buf->part = 2;
    buf->length = 4;
    return DARA_ENC_OK;
}

void dara_e_free(dara_ebuf* buf) {
    if (!buf) return;
    if (buf->data) DARA_FREE(buf->data);
    *buf = dara_ebuf{};
}

int dara_e_ui(const unsigned* values, dara_ebuf* buf, int count, int bits) {
    if (!buf || !integer_width(bits)) return DARA_ENC_UNSUPPORTED;
    for (int i = 0; i < count; ++i) {
        int rc = put_uint(buf, values[i], bits / 8);
        if (rc) return rc;
    }
    return DARA_ENC_OK;
}

int dara_e_i(const int* values, dara_ebuf* buf, int count, int bits) {
    if (!buf || !integer_width(bits)) return DARA_ENC_UNSUPPORTED;
    for (int i = 0; i < count; ++i) {
        int rc = put_uint(buf, static_cast<std::uint32_t>(values[i]), bits / 8);
        if (rc) return rc;
    }
    return DARA_ENC_OK;
}

int dara_e_r_float(const double* values, dara_ebuf* buf, int count, const int* prec) {
    if (!buf || !prec) return DARA_ENC_UNSUPPORTED;
    bool single = prec[0] == 9 && prec[1] == 23;
    bool dbl = prec[0] == 12 && prec[1] == 52;
    if (!single && !dbl) return DARA_ENC_UNSUPPORTED;
    for (int i = 0; i < count; ++i) {
        int rc;
        if (single)
            rc = put_uint(buf, be_single_bits(values[i]), 4);
        else
            rc = put_uint(buf, be_double_bits(values[i]), 8);
        if (rc) return rc;
    }
    return DARA_ENC_OK;
}

int dara_e_r_fixed(const double* values, dara_ebuf* buf, int count, const int* prec) {
    if (!buf || !prec) return DARA_ENC_UNSUPPORTED;
    bool x16 = prec[0] == 16 && prec[1] == 16;
    bool x32 = prec[0] == 32 && prec[1] == 32;
    if (!x16 && !x32) return DARA_ENC_UNSUPPORTED;
    for (int i = 0; i < count; ++i) {
        double v = values[i];
        int rc;
        if (x16) {
            rc = put_uint(buf, be_fixed16_bits(v), 4);
        } else {
            std::uint32_t w, f;
            be_fixed32_parts(v, &w, &f);
            rc = put_uint(buf, w, 4);
            if (!rc) rc = put_uint(buf, f, 4);
        }
        if (rc) return rc;
    }
    return DARA_ENC_OK;
}

int dara_e_s(const unsigned char* bytes, dara_ebuf* buf, long length) {
    if (!buf || !buf->data || length < 0 || (length > 0 && !bytes)) return DARA_ENC_UNSUPPORTED;
    if (length <= 254) {
        long field = 1 + length;
        if (partition_length(buf) + field > kPartitionMax && !next_partition(buf)) return DARA_ENC_NO_MEMORY;
        if (!reserve(buf, field)) return DARA_ENC_NO_MEMORY;
        long plen = partition_length(buf);
        buf->data[buf->length] = static_cast<unsigned char>(length);
        if (length) std::memcpy(buf->data + buf->length + 1, bytes, static_cast<std::size_t>(length));
        buf->length += field;
        set_partition(buf, plen + field, false);
        if (!(length & 1)) buf->data[buf->length] = 0;  // pad, not counted
        return DARA_ENC_OK;
    }
    if (partition_length(buf) >= kPartitionMax - 1 && !next_partition(buf)) return DARA_ENC_NO_MEMORY;
    const unsigned char marker = 255;
    int rc = put(buf, &marker, 1);
    if (rc) return rc;
    long rest = length;
    while (rest > 0) {
        long plen = partition_length(buf);
        long room = (kPartitionMax - 1) - plen - 2;
        if (room <= 0) {
            if (!next_partition(buf)) return DARA_ENC_NO_MEMORY;
            continue;
        }
        long piece = rest <= room ? rest : room;
        bool last = piece == rest;
        if (!reserve(buf, 2 + piece)) return DARA_ENC_NO_MEMORY;
        unsigned header = static_cast<unsigned>(piece) | (last ? 0u : 0x8000u);
        buf->data[buf->length] = static_cast<unsigned char>(header >> 8);
        buf->data[buf->length + 1] = static_cast<unsigned char>(header & 0xFF);
        std::memcpy(buf->data + buf->length + 2, bytes, static_cast<std::size_t>(piece));
        buf->length += 2 + piece;
        set_partition(buf, plen + 2 + piece, false);
        if (!(piece & 1)) buf->data[buf->length] = 0;  // pad, not counted
        bytes += piece;
        rest -= piece;
        if (!last && !next_partition(buf)) return DARA_ENC_NO_MEMORY;
    }
    return DARA_ENC_OK;
}

int dara_e_co(const unsigned* values, dara_ebuf* buf, int count, const dara_ds_t& ds) {
    if (ds.color_mode == 0) return dara_e_ui(values, buf, count, ds.cix_prec);
    if (ds.color_mode == 1) {
        if (ds.color_comps < 1 || count > std::numeric_limits<int>::max() / ds.color_comps)
            return DARA_ENC_UNSUPPORTED;
        return dara_e_ui(values, buf, count * ds.color_comps, ds.col_prec);
    }
    return DARA_ENC_UNSUPPORTED;
}

int dara_e_r(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds) {
    const int prec[2] = {ds.real_whole, ds.real_frac};
    if (ds.real_form == 0) return dara_e_r_float(values, buf, count, prec);
    if (ds.real_form == 1) return dara_e_r_fixed(values, buf, count, prec);
    return DARA_ENC_UNSUPPORTED;
}

int dara_e_vdc(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds) {
    if (ds.vdc_type == 0) {
        if (!buf || !integer_width(ds.vdc_int_prec)) return DARA_ENC_UNSUPPORTED;
        for (int i = 0; i < count; ++i) {
            int v = saturate32(std::round(values[i]));
            int rc = dara_e_i(&v, buf, 1, ds.vdc_int_prec);
            if (rc) return rc;
        }
        return DARA_ENC_OK;
    }
    if (ds.vdc_type != 1) return DARA_ENC_UNSUPPORTED;
    const int prec[2] = {ds.vdc_real_whole, ds.vdc_real_frac};
    if (ds.vdc_real_form == 0) return dara_e_r_float(values, buf, count, prec);
    if (ds.vdc_real_form == 1) return dara_e_r_fixed(values, buf, count, prec);
    return DARA_ENC_UNSUPPORTED;
}

int dara_e_ms(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds) {
    return ds.ms_mode == 0 ? dara_e_vdc(values, buf, count, ds) : dara_e_r(values, buf, count, ds);
}

int dara_e_ew(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds) {
    return ds.ew_mode == 0 ? dara_e_vdc(values, buf, count, ds) : dara_e_r(values, buf, count, ds);
}
