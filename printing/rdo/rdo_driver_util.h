// What the printer and plotter drivers share: the option words of modelInfo,
// formatted and byte writes to the output file, the rows of a band, the texts
// a driver puts into a job header, and the driver's buffer block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo.h"
#include "raster/swr_state.h"

// Option word k (0 to 31) of the option block; -1 when not set.
inline std::int32_t rdo_option(const modelInfo* m, int k) {
    std::int32_t v;
    std::memcpy(&v, m->options + 4 * k, 4);
    return v;
}
inline void rdo_set_option(modelInfo* m, int k, std::int32_t v) {
    std::memcpy(m->options + 4 * k, &v, 4);
}

// Writes a formatted text: 0, or -7 for a short write.
int rdo_putf(rdo_data* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the bytes given: 0 or -7.
inline int rdo_put_bytes(rdo_data* o, std::initializer_list<std::uint8_t> bytes) {
    return rdo_put(o, bytes.begin(), static_cast<std::int64_t>(bytes.size()));
}
inline int rdo_put_text(rdo_data* o, const char* text) {
    return rdo_put(o, text, static_cast<std::int64_t>(std::strlen(text)));
}

// Bytes of one plane row, and the rows of a band: a plane row is a
// most-significant-first byte stream, rows lie words_per_row 16-bit words apart.
inline int rdo_plane_bytes(const swr_band_desc* d) {
    return (d->page_width + 7) / 8;
}
inline int rdo_plane_words(const swr_band_desc* d) {
    return d->words_per_row > 0 ? d->words_per_row : (d->page_width + 15) / 16;
}
inline const std::uint8_t* rdo_plane_row(const swr_band_desc* d, int plane, int row) {
    return reinterpret_cast<const std::uint8_t*>(d->planes[plane]) +
           static_cast<std::size_t>(row) * static_cast<std::size_t>(rdo_plane_words(d)) * 2;
}
inline const std::uint32_t* rdo_pixel_row(const swr_band_desc* d, int row) {
    return d->band32 + static_cast<std::size_t>(row) * static_cast<std::size_t>(d->page_width);
}
// Stores the band's plane pointers in rdo_data in the order the driver writes them.
void rdo_note_planes(rdo_data* o, const swr_band_desc* d, const int* order, int count);
// True when every plane a colour type uses is present in the band.
bool rdo_band_has_planes(const swr_band_desc* d, int colour_type);
// The planes of a colour type in the order of PCL and RTL: 0 -> {0}, 1 and 2 ->
// {1, 2, 3}, 3 -> {0, 1, 2, 3}. Answers the count.
int rdo_pcl_planes(int colour_type, int planes[4]);

// A text for a job header: at most `max_chars` characters of UTF-16 `text`
// (null: empty) as UTF-8, or as each character's low byte when `low_bytes`,
// with '"' and control characters left out.
std::string rdo_header_text(const char16_t* text, std::size_t max_chars, bool low_bytes = false);

// The driver's block: a small header (two words the driver may use: a row
// counter or a first-page flag) and two output buffers of `capacity` bytes
// each, in one tracked block held in o->driver_data (released by
// rdo_free_driver_data). Reserving more keeps the words and grows the buffers.
struct rdo_buffers {
    std::int32_t word0;
    std::int32_t word1;
    std::size_t capacity;
};
// 0, or -1 when the block cannot be had (the old block stays).
int rdo_buffers_reserve(rdo_data* o, std::size_t capacity);
inline rdo_buffers* rdo_buffers_of(rdo_data* o) {
    return static_cast<rdo_buffers*>(o->driver_data);
}
inline std::uint8_t* rdo_buffer(rdo_data* o, int k) {
    auto* b = rdo_buffers_of(o);
    return reinterpret_cast<std::uint8_t*>(b + 1) + static_cast<std::size_t>(k) * b->capacity;
}

// Returns the status of a call that fails.
#define RDO_TRY(call)                             \
    do {                                          \
        const int rdo_status_ = (call);           \
        if (rdo_status_ != 0) return rdo_status_; \
    } while (0)
