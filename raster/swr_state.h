// The software renderer's page state: one record for the whole process (the
// renderer serves one page at a time, from one thread), the band bitmap
// formats, and the band descriptor and context that the raster output callback
// receives for every finished band.
#pragma once

#include <cstdint>

#include "geometry/gpc.h"

struct modelInfo;
struct callBacks;

// ---- Limits and budgets -------------------------------------------------------

constexpr int kSwrPageOpen = 12345;  // the page open flag while a page is open
constexpr int kSwrMaxBands = 4096;   // bands a page at most
// Memory budgets of one band: 32-bit pixels and bit planes.
constexpr std::int64_t kSwrBudget32 = 33554432;
constexpr std::int64_t kSwrBudgetPlanes = 8425200;
constexpr int kSwrDashStyles = 257;  // dash table entries, index 0 to 256
constexpr int kSwrPatterns = 257;    // pattern table entries, index 0 to 256
constexpr int kSwrProtectRegions = 32;
constexpr int kSwrBandWorkStep = 500;  // the band work buffer grows in steps of 500 words

// Raster models.
constexpr int SWR_MODEL_32BIT = 0;   // one 32-bit word a pixel, 0xRRGGBBxx
constexpr int SWR_MODEL_PLANES = 1;  // 16-bit plane words, most significant bit leftmost

// Plane flags by colour type: bit 0 plane 0 only, bit 1 planes 1 to 3, bit 2 all four.
constexpr int SWR_PLANE0 = 1;
constexpr int SWR_PLANES123 = 2;
constexpr int SWR_PLANES_ALL = 4;

// ---- What the raster output callback receives ---------------------------------

// The band descriptor, in the order of its 27 words. Pointers are real
// pointers; the 16-bit copies keep their 16 zero bits beside them.
struct swr_band_desc {
    std::int32_t page_length;     // 0: page length in rows
    std::int32_t page_width;      // 1: page width in pixels
    std::int32_t words_per_row;   // 2: 16-bit words per plane row
    std::int32_t raster_model;    // 3: SWR_MODEL_... (1 in dual mode)
    std::int16_t x_resolution16;  // 4: x resolution, 16-bit copy
    std::int16_t zero4;           //    and 16 zero bits
    std::uint32_t* band32;        // 5: the 32-bit band buffer (null in the plane model)
    std::uint16_t* planes[4];     // 6..9: planes 0 to 3 (absent planes null)
    std::int32_t
        words_as_drawn;  // 10: 1 when the plane words are handed over as drawn (swr_set_planes_as_drawn)
    std::int32_t colour_type;     // 11: in dual mode the requested colour type
    std::int32_t reserved12;      // 12
    std::int32_t reserved13;      // 13
    std::int32_t rows;            // 14: rows in this band
    std::int16_t band_count;      // 15: band count (0 for a single-band page)
    std::int16_t zero15;          //     and 16 zero bits
    std::int32_t reserved16;      // 16
    std::int32_t x_resolution;    // 17
    std::int32_t max_width;       // 18
    std::int32_t reserved19[3];   // 19..21
    unsigned char background[4];  // 22: the open request's background bytes; byte 0 is the mark
    std::int32_t reserved23[3];   // 23..25
    const char* band_folder;      // 26: the band folder (8-bit path)
};

// What callBacks::rasterOutput receives (as its void* argument). Lives only for the call.
struct swr_output_ctx {
    callBacks* callbacks;
    void* user_data;  // the user data of the page's opener
    modelInfo* model;
    swr_band_desc* desc;
};

// ---- Per-page tables -----------------------------------------------------------

struct swr_dash_style {
    std::int32_t count;     // lengths in the style; 0 = no style
    std::int32_t* lengths;  // pixels, a tracked block (null when count is 0)
};

struct swr_pattern {
    std::int16_t rows;    // rows of the pattern (0 = none)
    std::int16_t bits;    // bits per row: 2, 4, 8 or 16
    std::uint16_t* tile;  // 16 rows of one 16-bit word, a tracked block (null = none)
};

// ---- The page state ------------------------------------------------------------

struct swr_page_state {
    // Page.
    std::int16_t page_open;      // kSwrPageOpen while a page is open, else 0
    std::int16_t drawing;        // 1: primitives draw into the band at once; 0: they are recorded
    std::int16_t band_count;     // 0 for a single-band page, else 1 to 4096
    std::int32_t page_length;    // rows
    std::int32_t page_width;     // pixels a row
    std::int32_t words_per_row;  // (width + 15) / 16
    std::int32_t rows_per_band;  // rows of the current band's buffer (the last band: its rows)
    char* band_folder;           // a tracked copy owned by the page

    // Settings taken from modelInfo at open.
    std::int32_t format;        // output format id 0..28, -1 unset
    std::int32_t x_resolution;  // -1 unset
    std::int16_t x_resolution16;
    std::int32_t max_width;         // -1 unset
    std::int32_t colour_type;       // the working colour type (4 in dual mode), -1 unset
    std::int32_t raster_model;      // the working model (32-bit in dual mode)
    std::int16_t dual_mode;         // dual mode of this page
    std::int16_t dual_mode_wanted;  // swr_set_dual_mode: applies at the next open
    std::int16_t planes_as_drawn;   // swr_set_planes_as_drawn
    std::int32_t dual_colour_type;  // in dual mode: the requested colour type
    unsigned char background[4];    // byte 0 is the mark byte of cleared 32-bit pixels
    int plane_flags[5];             // by colour type: {1, 2, 2, 4, 2}

    // Band window.
    std::int32_t band_first_row;  // the band's first and last page row
    std::int32_t band_last_row;
    std::int32_t clip_first_row;  // the clip window, cut to the band and to the page's columns
    std::int32_t clip_last_row;
    std::int32_t clip_first_col;
    std::int32_t clip_last_col;
    std::int16_t band_empty;  // the clip rectangle misses the band
    std::int32_t page_clip_first_row;  // the clip rectangle's rows, not cut to the band
    std::int32_t page_clip_last_row;

    // Band buffers (tracked blocks).
    std::uint32_t* band32;       // 32-bit model and dual mode: rows_per_band x width pixels
    std::uint16_t* planes[4];    // plane model and dual mode: one block, plane k at k plane sizes
    std::int64_t plane_bytes;    // bytes of one plane
    std::int64_t band32_bytes;   // bytes of the 32-bit band
    std::uint32_t* dual_band32;  // dual mode: the second 32-bit buffer
    unsigned char* error_rows;   // dual mode: width x kSwrCarryBytes for the halftone
    void* protect_mask;          // the protection mask (null = none)

    // Drawing attributes.
    std::int32_t line_colour;  // 0xRRGGBB00
    std::int32_t fill_colour;
    std::int32_t line_width;     // pixels, at least 1
    std::int32_t line_width_m1;  // line width - 1
    std::int32_t dash_index;     // 0 = solid
    std::int32_t dash_highest;   // highest dash index used
    std::int32_t line_cap;
    std::int32_t dash_cap;
    std::int32_t line_join;
    float miter_limit;             // the longest mitre as a multiple of the width (0: half the width)
    std::int32_t draw_mode;        // 0..17, 3 = copy
    std::int32_t draw_mode_value;  // percent
    std::int32_t aux_colour;       // for the gaps of dashed lines (not converted)
    std::int32_t transparent;      // transparency flag
    swr_dash_style* dash_table;    // kSwrDashStyles entries, per page (null without a page)
    swr_pattern* pattern_table;    // kSwrPatterns entries, per page
    std::int32_t pattern_highest;  // highest pattern index defined, -1 none
    std::int32_t protect_indicator[kSwrProtectRegions];  // 0 off, 1 clip, 2 shield
    gpc_polygon protect_region[kSwrProtectRegions];
    gpc_polygon protect_combined;  // the combined protection polygon
    std::int16_t band_blank;       // 1 at open and after every hand-off; the pixel writers clear it
    // 1 while the band's bit planes (not in dual mode) hold only the value
    // they clear to: set when they are cleared or come zeroed, dropped
    // whenever a band target is taken (every pixel writer takes one).
    std::int16_t band_clear;
    // During a band's hand-off that has a next band: the rows the taker has
    // cleared itself, in order from the first (swr_band_row_done); -1 at
    // other times.
    std::int64_t rows_done;

    // Band files.
    int data_file;                  // the band data file's descriptor, -1 none
    char* name_block;               // 480 bytes: directory name at 0, data file name at 120
    std::int32_t* band_work;        // the band work buffer
    std::int64_t band_work_words;   // its capacity in words
    std::int32_t replay_band;       // the band being replayed
    std::int32_t next_replay_band;  // the band a replay must take next
    std::int32_t get_dat_band;      // the band swr_get_dat read last, -1 none
    std::int16_t write_failed;      // a payload or directory page could not be written
    std::int16_t read_failed;       // a payload or directory page could not be read back

    // Set while a page is open in dual mode, by the halftone of the colour
    // conversion: turns the 32-bit band into the planes before each hand-off.
    int (*halftone)();
};

extern swr_page_state swr_page;

constexpr int kSwrNameBlock = 480;
constexpr int kSwrDataNameOffset = 120;

// ---- Routines over the state ---------------------------------------------------

// Back to the start values: no page, no buffers, attributes at their
// defaults. A page still open is discarded first (swr_discard_page).
void swr_init_globals();
// Dual mode (32-bit drawing halftoned into planes) for the pages opened from now on.
void swr_set_dual_mode(int on);
// Bit planes are handed over in output order (each plane row a stream of bytes,
// the first pixel in the most significant bit of the first), the words of the
// whole band put in that order before the hand-off. With this on (until
// swr_init_globals), they are handed over as drawn, 16-bit words in the
// machine's order, and the band descriptor's words_as_drawn says so: a callee
// that reads the rows once orders their bytes as it copies them, and the band
// is not gone over once more.
void swr_set_planes_as_drawn(int on);
// The first n bytes of a plane row handed over as drawn (16-bit words in the
// machine's order), copied to out in output order: each word's high byte first.
void swr_copy_plane_row_in_output_order(unsigned char* out, const unsigned char* words, std::int64_t n);
// Lowers the two band budgets for tests and tools (small pages in many bands);
// 0 restores the real budget of that kind.
void swr_set_band_budget(std::int64_t bytes_32bit, std::int64_t bytes_planes);
std::int64_t swr_band_budget_32();
std::int64_t swr_band_budget_planes();

// The per-page dash and pattern tables, created empty; -1 when they cannot be had.
int swr_mem_init();
// Releases every dash style and pattern and both tables.
void swr_mem_free();
// Releases the dash styles, patterns, protection regions and mask, keeping the tables.
void swr_release_band_attributes();
// Resets the drawing attributes as at the start of every band (and releases
// what swr_release_band_attributes releases).
void swr_reset_band_attributes();
// The line attributes every band starts with (cap 2, join 2, miter limit 0,
// dash cap 0, transparent gaps): set at page open, before the replay and at
// each band's reset, so that a setter which records only a change sees the
// same starting values on a page drawn at once and on a banded one.
void swr_start_line_attributes();
// Clears the band buffers of the page as a fresh band holds them: the first
// `rows` rows of each (all of them when negative), for a band of that many;
// the rows before `first` are left as they are (cleared already).
void swr_clear_band(std::int64_t rows = -1, std::int64_t first = 0);
// For the taker of a band (callBacks::rasterOutput): it has read the band's
// row r for the last time in this hand-off. While the band has a next one,
// the row is cleared for it now, while it is still in the cache, and the
// hand-off then clears only the rows the taker did not (rows are counted in
// order from the first; a row out of order is left to the hand-off). Outside
// such a hand-off this does nothing. A taker that keeps the buffer (answers
// with 0x20 set) marks no row: a row marked is cleared at once, in
// the buffer it keeps.
void swr_band_row_done(std::int64_t r);
// Fills a descriptor of the current band.
void swr_fill_band_desc(swr_band_desc* desc);
