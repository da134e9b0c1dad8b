// What the printer and plotter drivers share (see rdo_driver_util.h).
#include "printing/rdo/rdo_driver_util.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_mem.h"

// The text is formatted into the stack buffer first. vsnprintf answers the full length without the
// terminator, so 511 characters still fit, while 512 or more take a second pass into a heap buffer
// of exactly n + 1.
int rdo_putf(rdo_data* o, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return RDO_WRITE_FAILED;
    if (static_cast<std::size_t>(n) < sizeof small) return rdo_put(o, small, n);
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    // The first vsnprintf has used up the argument list, so it must be started again before the
    // second pass.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    return rdo_put(o, big.data(), n);
}

// Slots from `count` up are set to null, so no pointer of an earlier band stays behind.
void rdo_note_planes(rdo_data* o, const swr_band_desc* d, const int* order, int count) {
    for (int k = 0; k < 4; ++k) o->planes[k] = k < count ? d->planes[order[k]] : nullptr;
}

// Only the entries below the answered count are set; callers must not read the rest.
int rdo_pcl_planes(int colour_type, int planes[4]) {
    if (colour_type == 0) {
        planes[0] = 0;
        return 1;
    }
    if (colour_type == 1 || colour_type == 2) {
        planes[0] = 1, planes[1] = 2, planes[2] = 3;
        return 3;
    }
    for (int k = 0; k < 4; ++k) planes[k] = k;
    return 4;
}

bool rdo_band_has_planes(const swr_band_desc* d, int colour_type) {
    int planes[4];
    const int n = rdo_pcl_planes(colour_type, planes);
    for (int k = 0; k < n; ++k)
        if (!d->planes[planes[k]]) return false;
    return true;
}

// The limit counts characters kept, so dropped ones do not use it up. With `low_bytes` the filter
// looks at the low byte: U+0122 becomes 0x22, a quote, and is dropped.
std::string rdo_header_text(const char16_t* text, std::size_t max_chars, bool low_bytes) {
    std::u16string kept;
    for (std::size_t i = 0; text && text[i] && kept.size() < max_chars; ++i) {
        const char16_t c = text[i];
        const char16_t low = static_cast<char16_t>(c & 0xFF);
        const char16_t seen = low_bytes ? low : c;
        if (seen < 0x20 || seen == 0x7F || seen == u'"') continue;
        kept.push_back(seen);
    }
    if (low_bytes) return std::string(kept.begin(), kept.end());
    return cvt_to_utf8(kept);
}

int rdo_buffers_reserve(rdo_data* o, std::size_t capacity) {
    auto* old = rdo_buffers_of(o);
    if (old && old->capacity >= capacity) return 0;
    const std::size_t size = sizeof(rdo_buffers) + 2 * capacity;
    void* block = old ? DARA_RALOC(o->driver_data, size) : DARA_ALOC(size);
    if (!block) return RDO_NO_MEMORY;
    auto* b = static_cast<rdo_buffers*>(block);
    if (!old) b->word0 = b->word1 = 0;
    b->capacity = capacity;
    // Growing clears both buffers, old contents included, and may move the block, so pointers from
    // rdo_buffer must be fetched again after a reserve.
    std::memset(b + 1, 0, 2 * capacity);
    o->driver_data = block;
    return 0;
}
