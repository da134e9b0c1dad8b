// The band manager: recording of display-list records into the band data
// file with one directory record per band touched, the band files of a
// banded page, the hand-off of a finished band to the raster output callback
// and the replay of a recorded band.
#pragma once

#include <cstdint>

#include "raster/swr_state.h"

// Band record types. Primitives go to the bands of their rows (swr_band_range).
// The attributes are made for every band but recorded once: a band's list
// holds a settings record (type 20) before each of its own records made after
// an attribute changed, which brings the band's attributes to those of the
// page at that point (the staging in swr_bands.cpp).
enum swr_record_type {
    SWR_REC_END_BAND = 0,      // two zero bytes; all bands, at the end of the page
    SWR_REC_POLYLINE = 1,      // rows[n], columns[n], line colour, line width
    SWR_REC_LINE_COLOUR = 2,   // 16-bit value (never written)
    SWR_REC_DASH = 3,          // dash index
    SWR_REC_LINE_WIDTH = 4,    // 16-bit value (never written)
    SWR_REC_LINE_CAP = 5,      // line cap, dash cap
    SWR_REC_POLYGON = 6,       // rows[n], columns[n], fill colour, area sides (swr_set_area_sides)
    SWR_REC_FILL_COLOUR = 7,   // 16-bit value (never written)
    SWR_REC_CELL_ARRAY = 8,    // eleven values, the cells, one further word
    SWR_REC_CLIP = 9,          // first row, first column, last row, last column
    SWR_REC_DRAW_MODE = 10,    // mode, value
    SWR_REC_IGNORED = 11,      // ignored on replay (never written)
    SWR_REC_PATTERN = 12,      // index, rows, bits per row, rows x 16-bit words padded to a word
    SWR_REC_DASH_STYLE = 13,   // index, count, lengths[count]
    SWR_REC_TRACE = 14,        // eleven values, values[n], colours[n]
    SWR_REC_AUX_COLOUR = 15,   // auxiliary colour, transparency flag
    SWR_REC_LINE_JOIN = 16,    // join, miter limit (a float's bits): two words
    SWR_REC_NONE_17 = 17,      // no such record
    SWR_REC_PROTECT = 18,      // indicator, region, contour count, sizes, (row, column) pairs
    SWR_REC_POLYGON_SET = 19,  // fill colour, contour count, ends[e], rows[n], columns[n]
    SWR_REC_SETTINGS = 20,     // the settings made for every band and the definitions before a band's record
    SWR_REC_POLYLINE_RUNS = 21,  // a band's runs of a long thin polyline (swr_line_runs.h)
    SWR_REC_TYPES = 22
};

// ---- Recording -----------------------------------------------------------------

// Writes count x size bytes of data once to the band data file and adds one
// directory record for each band from first to last (first > last: the
// payload only). 0, or -1 when the payload could not be written (reported
// once a page at level 300; no directory record is added for it). Small
// payloads and their directory records are staged in memory a band at a
// time and reach the files when the stage is full and at the end of the
// page (a write failure found then is reported the same way).
int swr_sav_dat(int first_band, int last_band, int type, std::int64_t count, std::int64_t size,
                const void* data);
// A record of up to 16 words given in parts (their concatenation is the
// payload: counts[i] words at parts[i]) staged as swr_sav_dat stages a small
// one, without a copy made first: false when it is not such a record (no
// stage, no room, a record for every band...), and the caller hands the
// words over whole through swr_sav_dat.
bool swr_stage_words(int first_band, int last_band, int type, const std::int32_t* const* parts,
                     const std::int64_t* counts, int part_count, std::int64_t words);
// The largest payload of a band record, 256 MiB; a smaller one for tests
// (0 or less: the default again). A larger record is lost with a message that
// names its primitive, and the page fails (swr_page_failed).
void swr_set_record_limit(std::int64_t bytes);
// True while a banded page is open that cannot be drawn whole: a record was
// too large or could not be written, or a band's records could not be read
// back. The output of such a page is to be given up, not written.
bool swr_page_failed();
// The payload bytes recorded on this page so far (written or staged).
std::int64_t swr_recorded_bytes();
// The bands of the rows low..high: first = max(0, low / rows per band),
// last = min(high / rows per band, band count - 1), truncating toward zero.
// Inline: every recorded primitive asks for it.
inline void swr_band_range(std::int32_t low_row, std::int32_t high_row, int* first_band, int* last_band);
// Minimum and maximum of count values (count < 1: both 0).
inline void swr_min_max(std::int64_t count, const std::int32_t* values, std::int32_t* minimum,
                        std::int32_t* maximum);
// Makes the band work buffer hold at least `words` words (grown to the next
// multiple of 500 above the request); a negative request releases it. 0 or -1.
int swr_mem_band_work(std::int64_t words);

// ---- Band files ----------------------------------------------------------------

// Creates the band files of a banded page in the folder: 0, -1 (memory) or -2 (files).
int swr_open_bands(const char* band_folder);
// Closes both band files (they vanish) and releases the name block and the folder copy.
void swr_close_bands();

// ---- Hand-off and replay -------------------------------------------------------

// Hands the current band to callBacks::rasterOutput, clears the band, moves
// the window on and resets the attributes. The callback's result; 0 without
// doing anything when no page is open or the page is being recorded.
int swr_end_page(modelInfo* model, callBacks* callbacks, void* user_data);
// Replays one band of a banded page into the band buffer and hands it over.
// Bands go in order 0, 1, 2 ...; called by swr_close or, from inside the
// raster output callback, by the callee.
int swr_output_bands(int band, modelInfo* model, callBacks* callbacks, void* user_data);
// Brings a banded page whose bands are being replayed (from inside the first
// callback call) back to its first band, as the replay found it: the bands
// can be replayed once more, each giving the same pixels (a callee that
// takes a first look at the whole page before it writes it). 0, or -1 when
// no banded page is being replayed.
int swr_restart_replay();
// The end of a banded page: the end-of-band records, the first callback call
// and, when asked, the replay of every band; then the band files are closed.
int swr_close_banded(modelInfo* model, callBacks* callbacks, void* user_data);

// The band's next record (its list started again whenever the band differs
// from the one read last), its payload read into the band work buffer, which
// grows to hold it. The payload bytes read (>= 0) with *type, *length and
// *payload set; SWR_GET_DAMAGED for a payload length that cannot be held
// (*type and *length set, nothing read); a negative directory code or -1 for
// a read or seek failure.
constexpr int SWR_GET_DAMAGED = -100;
int swr_get_dat(int band, int* type, std::int32_t* length, const std::int32_t** payload);

// ---- Inline definitions --------------------------------------------------------

namespace swr_detail {
// The band of a row without a divide instruction: for 0 <= n < 2^32 and
// d > 1, n / d == (M * n) >> 64 with M = (2^64 - 1) / d + 1, exactly. M is
// made again whenever the rows per band change (the last band of a replay
// has fewer).
struct RowDivider {
    std::int32_t rows = 0;
    std::uint64_t m = 0;
};
extern RowDivider g_row_divider;
void set_row_divider(std::int32_t rows_per_band);

inline std::int32_t band_of_row(std::int32_t row, std::uint64_t m) {
    return static_cast<std::int32_t>((static_cast<unsigned __int128>(m) * static_cast<std::uint32_t>(row)) >>
                                     64);
}
}  // namespace swr_detail

inline void swr_band_range(std::int32_t low_row, std::int32_t high_row, int* first_band, int* last_band) {
    const std::int32_t rows = swr_page.rows_per_band;
    const std::int32_t bands = swr_page.band_count;
    if (rows <= 0 || bands <= 0 || high_row < 0 || high_row < low_row) {
        *first_band = 0;
        *last_band = -1;  // no band
        return;
    }
    if (swr_detail::g_row_divider.rows != rows) swr_detail::set_row_divider(rows);
    // Rows above the page (negative) belong to band 0, as low / rows truncated toward zero gives.
    int first = 0, last = high_row;
    if (rows > 1) {
        const std::uint64_t m = swr_detail::g_row_divider.m;
        if (low_row > 0) first = swr_detail::band_of_row(low_row, m);
        last = swr_detail::band_of_row(high_row, m);
    } else if (low_row > 0) {
        first = low_row;
    }
    *first_band = first;
    *last_band = last < bands - 1 ? last : bands - 1;
}

inline void swr_min_max(std::int64_t count, const std::int32_t* values, std::int32_t* minimum,
                        std::int32_t* maximum) {
    std::int32_t lo = count > 0 ? values[0] : 0, hi = lo;
    for (std::int64_t i = 1; i < count; i++) {
        lo = values[i] < lo ? values[i] : lo;
        hi = values[i] > hi ? values[i] : hi;
    }
    *minimum = lo;
    *maximum = hi;
}
