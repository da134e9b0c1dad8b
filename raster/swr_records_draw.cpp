// The replay's handlers of the display-list records: each checks the counts
// it reads against the payload before it uses them, then calls the primitive
// or setter with the stored values. Colours of polylines, polygons and
// polygon sets were converted when they were recorded and are set as they are.
#include <bit>
#include <cstring>

#include "raster/swr_display_list.h"
#include "raster/swr_fill.h"
#include "raster/swr_records.h"
#include "raster/swr_records_draw.h"

namespace {

constexpr int kDamaged = SWR_RECORD_DAMAGED;

}  // namespace

// The payload is n first coordinates, n second coordinates, the colour, then the width. Eight
// words give n = 3: words 0 to 2, words 3 to 5, the colour in word 6 and the width in word 7. The
// least that passes is four words, a single point.
int swr_rec_polyline(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 4 || (words - 2) % 2 != 0) return kDamaged;
    const std::int64_t n = (words - 2) / 2;
    swr_set_line_width(r->words[words - 1]);
    swr_set_line_color_raw(r->words[words - 2]);
    swr_draw_polylines(static_cast<std::int32_t>(n), r->words, r->words + n);
    return 0;
}

int swr_rec_dash(const swr_record* r) {
    if (r->word_count < 1) return kDamaged;
    swr_set_dash(r->words[0]);
    return 0;
}

int swr_rec_line_cap(const swr_record* r) {
    if (r->word_count < 2) return kDamaged;
    swr_set_line_cap(r->words[0], r->words[1]);
    return 0;
}

// Laid out like a polyline, except that the last word holds the area sides instead of a width. An
// odd word count cannot split into two equal coordinate lists and is damage.
int swr_rec_polygon(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 4 || (words - 2) % 2 != 0) return kDamaged;
    const std::int64_t n = (words - 2) / 2;
    swr_set_fill_color_raw(r->words[words - 2]);
    swr_set_area_sides(r->words[words - 1]);
    swr_draw_polygon(static_cast<std::int32_t>(n), r->words, r->words + n);
    return 0;
}

int swr_rec_clip(const swr_record* r) {
    if (r->word_count < 4) return kDamaged;
    swr_set_clip_rectangle(r->words[0], r->words[1], r->words[2], r->words[3]);
    return 0;
}

int swr_rec_draw_mode(const swr_record* r) {
    if (r->word_count < 2) return kDamaged;
    swr_set_draw_mode(r->words[0], r->words[1]);
    return 0;
}

int swr_rec_pattern(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 3) return kDamaged;
    const std::int32_t rows = r->words[1];
    // The halves lie two to a word, so 5 rows need (5 + 1) / 2 = 3 words after the three leading
    // ones. Clamping to 0..16 bounds both this check and the copy into the 16-entry array, whose
    // remaining rows stay zero.
    const std::int64_t given = rows < 0 ? 0 : (rows > 16 ? 16 : rows);
    if (words < 3 + (given + 1) / 2) return kDamaged;
    std::uint16_t halves[16] = {};
    std::memcpy(halves, r->words + 3, static_cast<std::size_t>(given) * 2);
    swr_define_pattern(r->words[0], rows, r->words[2], halves);
    return 0;
}

int swr_rec_dash_style(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 2) return kDamaged;
    const std::int32_t count = r->words[1];
    // The sum is 64-bit because a count near the 32-bit limit would overflow and could slip past
    // the comparison.
    if (count < 0 || 2 + static_cast<std::int64_t>(count) > words) return kDamaged;
    swr_define_dash_style(r->words[0], count, r->words + 2);
    return 0;
}

int swr_rec_trace(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 11) return kDamaged;
    const std::int32_t* w = r->words;
    const std::int32_t n = w[10];
    // Eleven fixed words come first, then n values of one coordinate and n of the other; n = 4
    // needs at least 19 words.
    if (n < 0 || 11 + 2 * static_cast<std::int64_t>(n) > words) return kDamaged;
    float spacing = 0;
    // Word 6 holds the bits of a float, so they are copied over rather than converted as an
    // integer.
    std::memcpy(&spacing, &w[6], 4);
    // The stored width is already in pixels; the drawing does not use it.
    swr_draw_trace(w[0], w[1], w[2], w[3], w[4], w[5], spacing, w[7], w[8], w[9], n, w + 11, w + 11 + n);
    return 0;
}

int swr_rec_aux_colour(const swr_record* r) {
    if (r->word_count < 2) return kDamaged;
    // The flag is read as a signed 16-bit value.
    swr_set_aux_color(r->words[0], static_cast<std::int16_t>(r->words[1] & 0xFFFF));
    return 0;
}

int swr_rec_line_join(const swr_record* r) {
    if (r->word_count < 2) return kDamaged;
    swr_set_line_join(r->words[0], std::bit_cast<float>(r->words[1]));
    return 0;
}

int swr_rec_protect(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 3) return kDamaged;
    const std::int32_t* w = r->words;
    const std::int32_t contours = w[2];
    // The size list itself must lie inside the payload before the loop below may read it.
    if (contours < 0 || 3 + static_cast<std::int64_t>(contours) > words) return kDamaged;
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < contours; ++k) {
        // A negative size is refused on its own, since it could cancel against a larger one and
        // still give a matching total.
        if (w[3 + k] < 0) return kDamaged;
        total += w[3 + k];
    }
    // The contour sizes must account for every vertex of the payload.
    if (3 + contours + 2 * total != words) return kDamaged;
    // Two contours of 3 and 4 vertices take 3 + 2 + 2 * 7 = 19 words. The sizes start at word 3
    // and the coordinates follow them directly.
    swr_set_protection_region(w[0], w[1], contours, w + 3, w + 3 + contours);
    return 0;
}

int swr_rec_polygon_set(const swr_record* r) {
    const std::int64_t words = r->word_count;
    if (words < 2) return kDamaged;
    const std::int32_t* w = r->words;
    const std::int32_t contours = w[1];
    if (contours < 1 || 2 + static_cast<std::int64_t>(contours) > words) return kDamaged;
    // Each entry is the index of its contour's last vertex, so the entries must rise strictly and
    // the final one plus 1 is the vertex count. Ends of 3 and 7 mean 8 vertices, and the record is
    // 2 + 2 + 16 = 20 words long.
    const std::int32_t* ends = w + 2;
    for (std::int32_t k = 0; k < contours; ++k)
        if (ends[k] < 0 || (k > 0 && ends[k] <= ends[k - 1])) return kDamaged;
    const std::int64_t n = static_cast<std::int64_t>(ends[contours - 1]) + 1;
    if (2 + contours + 2 * n != words) return kDamaged;
    // The colour is set only once all checks have passed, so a damaged record leaves the current
    // fill colour alone.
    swr_set_fill_color_raw(w[0]);
    swr_polygon_fill(ends + contours, ends + contours + n, ends, contours);
    return 0;
}
