#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/mfile.h"
#include "raster/swr_bdmgr.h"
#include "raster/swr_display_list.h"
#include "raster/swr_dither.h"
#include "raster/swr_lines.h"
#include "raster/tests/raster_fixture.h"
#include "tests/support/open_files.h"

namespace {

using namespace rastertest;

class RasterBands : public PageTest {};

std::uint32_t pixel(const Band& b, int row, int col) {
    std::uint32_t p;
    std::memcpy(&p, &b.bytes32[(static_cast<std::size_t>(row) * b.desc.page_width + col) * 4], 4);
    return p;
}

// 40 rows at 16 rows a band: three bands of 16, 16 and 8 rows, each carrying
// what was recorded for its rows.
TEST_F(RasterBands, RecordedPageIsReplayedBandByBand) {
    rows_per_band_32(10, 16);
    modelInfo m = make_model(1, 4, 0);
    const unsigned char bg[4] = {0x5A, 1, 2, 3};
    ASSERT_EQ(open(40, 10, m, bg), 0);
    ASSERT_EQ(swr_page.band_count, 3);
    record_probe(3, 1, 0x11111100);
    record_probe(20, 2, 0x22222200);
    record_probe(39, 9, 0x33333300);
    record_probe(-5, 0, 0x44444400);  // above the page: written, in no band
    record_probe(48, 0, 0x55555500);  // below the last band
    capture.results = {1, 0};
    ASSERT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 3u);
    const int rows[3] = {16, 16, 8};
    for (int b = 0; b < 3; b++) {
        const swr_band_desc& d = capture.bands[b].desc;
        EXPECT_EQ(d.rows, rows[b]);
        EXPECT_EQ(d.band_count, 3);
        EXPECT_EQ(d.page_length, 40);
        EXPECT_EQ(d.page_width, 10);
        EXPECT_EQ(d.words_per_row, 1);
        EXPECT_EQ(d.raster_model, 0);
        EXPECT_EQ(d.colour_type, 4);
        EXPECT_EQ(d.x_resolution, 300);
        EXPECT_EQ(d.x_resolution16, 300);
        EXPECT_EQ(d.zero4, 0);
        EXPECT_EQ(d.zero15, 0);
        EXPECT_EQ(d.max_width, 20000);
        EXPECT_EQ(std::memcmp(d.background, bg, 4), 0);
        EXPECT_NE(d.band_folder, nullptr);
        for (int k = 0; k < 4; k++) EXPECT_EQ(d.planes[k], nullptr);
    }
    EXPECT_EQ(pixel(capture.bands[0], 3, 1), 0x11111100u);
    EXPECT_EQ(pixel(capture.bands[1], 4, 2), 0x22222200u);
    EXPECT_EQ(pixel(capture.bands[2], 7, 9), 0x33333300u);
    EXPECT_EQ(pixel(capture.bands[0], 0, 0), 0xFFFFFF5Au);
    ASSERT_EQ(g_probes.size(), 3u);  // each once, in its own band
    EXPECT_EQ(g_probes[0].band, 0);
    EXPECT_EQ(g_probes[1].band, 1);
    EXPECT_EQ(g_probes[2].band, 2);
}

TEST_F(RasterBands, BandRange) {
    rows_per_band_32(10, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(40, 10, m), 0);
    struct Case {
        int low, high, first, last;
    };
    const Case cases[] = {
        {0, 15, 0, 0},    {15, 16, 0, 1}, {-20, 100, 0, 2},
        {-20, -1, 0, -1}, {40, 50, 2, 2},  // beyond the rows of the last band: still the last band
        {48, 60, 3, 2},   {33, 20, 0, -1}};
    for (const Case& c : cases) {
        int first, last;
        swr_band_range(c.low, c.high, &first, &last);
        if (c.last < c.first) {
            EXPECT_LT(last, first) << c.low << ".." << c.high;
        } else {
            EXPECT_EQ(first, c.first) << c.low << ".." << c.high;
            EXPECT_EQ(last, c.last) << c.low << ".." << c.high;
        }
    }
    // The band of a row is the row divided by the rows per band, truncated,
    // for any rows per band and any row (the last band of a replay has fewer rows).
    const std::int32_t saved_rows = swr_page.rows_per_band;
    const std::int16_t saved_count = swr_page.band_count;
    swr_page.band_count = INT16_MAX;
    for (std::int32_t d : {1, 2, 3, 7, 16, 64, 1000, 4096, 65535, 1 << 20, INT32_MAX - 1, INT32_MAX}) {
        swr_page.rows_per_band = d;
        const std::int64_t rows[] = {
            0, 1, d - 1, d, std::int64_t{d} + 1, 2 * (d % 50000) + 1, 123456789, INT32_MAX - 1, INT32_MAX};
        for (std::int64_t wide : rows) {
            if (wide > INT32_MAX) continue;
            const auto row = static_cast<std::int32_t>(wide);
            int first, last;
            swr_band_range(row, row, &first, &last);
            const std::int32_t expected = row / d;
            EXPECT_EQ(first, expected) << row << " / " << d;
            EXPECT_EQ(last, std::min<std::int32_t>(expected, INT16_MAX - 1)) << row << " / " << d;
        }
    }
    swr_page.rows_per_band = saved_rows;
    swr_page.band_count = saved_count;
    std::int32_t lo, hi;
    const std::int32_t v[] = {5, -3, 9, 0};
    swr_min_max(4, v, &lo, &hi);
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, 9);
}

// The band as the callee sees it: cleared values by colour type and mark,
// format 5 byte order, plane words most significant byte first, or as drawn
// (the machine's order, here least significant byte first) when asked for.
TEST_F(RasterBands, HandedOverBytes) {
    struct Case {
        const char* what;
        int format, colour_type, raster_model;
        std::uint32_t poke;                         // written to pixel 0 or plane word 0 before the close
        std::vector<unsigned char> first_bytes[4];  // per plane (32-bit: index 0)
        bool as_drawn = false;                      // swr_set_planes_as_drawn
    };
    const unsigned char mark = 0x42;
    const Case cases[] = {
        {"32-bit, native words", 1, 4, 0, 0x11223300, {{0x00, 0x33, 0x22, 0x11, mark, 0xFF, 0xFF, 0xFF}}},
        {"32-bit, format 5", 5, 4, 0, 0x11223300, {{0x11, 0x22, 0x33, 0x00, 0xFF, 0xFF, 0xFF, mark}}},
        {"32-bit, format 5, planes as drawn",
         5,
         4,
         0,
         0x11223300,
         {{0x11, 0x22, 0x33, 0x00, 0xFF, 0xFF, 0xFF, mark}},
         true},
        {"planes, colour type 0", 1, 0, 1, 0x8001, {{0x80, 0x01, 0x00, 0x00}}},
        {"planes, colour type 0, as drawn", 1, 0, 1, 0x8001, {{0x01, 0x80, 0x00, 0x00}}, true},
        {"planes, colour type 1", 1, 1, 1, 0x8001, {{0x01, 0x80, 0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"planes, colour type 2", 1, 2, 1, 0x8001, {{0x01, 0x80, 0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF}, {0xFF}}},
        {"planes, colour type 3", 1, 3, 1, 0x8001, {{0x80, 0x01, 0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"planes, colour type 3, as drawn",
         1,
         3,
         1,
         0x8001,
         {{0x01, 0x80, 0, 0}, {0, 0}, {0, 0}, {0, 0}},
         true},
    };
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the cases are a little-endian machine's";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture = Capture{};
        swr_set_planes_as_drawn(c.as_drawn);
        modelInfo m = make_model(c.format, c.colour_type, c.raster_model);
        const unsigned char bg[4] = {mark, 9, 9, 9};
        ASSERT_EQ(open(3, 20, m, bg), 0);
        if (c.raster_model == 0)
            swr_page.band32[0] = c.poke;
        else
            swr_page.planes[0][0] = static_cast<std::uint16_t>(c.poke);
        ASSERT_EQ(close(m), 0);
        ASSERT_EQ(capture.bands.size(), 1u);
        const Band& b = capture.bands[0];
        EXPECT_EQ(b.desc.band_count, 0);
        EXPECT_EQ(b.desc.rows, 3);
        EXPECT_EQ(b.desc.raster_model, c.raster_model);
        EXPECT_EQ(b.desc.colour_type, c.colour_type);
        EXPECT_EQ(b.desc.words_per_row, 2);
        EXPECT_EQ(b.desc.words_as_drawn, c.as_drawn && c.raster_model == 1 ? 1 : 0);
        if (c.raster_model == 0) {
            ASSERT_GE(b.bytes32.size(), 8u);
            std::vector<unsigned char> got(b.bytes32.begin(), b.bytes32.begin() + 8);
            EXPECT_EQ(got, c.first_bytes[0]);
            continue;
        }
        for (int k = 0; k < 4; k++) {
            if (c.first_bytes[k].empty()) {
                EXPECT_EQ(b.desc.planes[k], nullptr) << k;
                continue;
            }
            ASSERT_GE(b.planes[k].size(), c.first_bytes[k].size()) << k;
            std::vector<unsigned char> got(b.planes[k].begin(),
                                           b.planes[k].begin() + c.first_bytes[k].size());
            EXPECT_EQ(got, c.first_bytes[k]) << k;
        }
    }
    swr_set_planes_as_drawn(0);
}

// Bit 0x20: the callee keeps the band buffer; every band gets a fresh one and
// the kept ones are never touched again.
TEST_F(RasterBands, KeptBuffersStayUntouched) {
    rows_per_band_32(4, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(40, 4, m), 0);
    for (int r = 0; r < 40; r++) record_probe(r, r % 4, 0x01010100 * (r + 1));
    capture.results = {1, 0x20};
    EXPECT_EQ(close(m), 0x20);
    ASSERT_EQ(capture.bands.size(), 3u);
    std::vector<std::uint32_t*> kept;
    for (const Band& b : capture.bands) kept.push_back(b.desc.band32);
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_NE(kept[1], kept[2]);
    EXPECT_NE(kept[0], kept[2]);
    for (std::size_t i = 0; i < kept.size(); i++) {
        // Still exactly what was handed over.
        EXPECT_EQ(std::memcmp(kept[i], capture.bands[i].bytes32.data(), capture.bands[i].bytes32.size()), 0)
            << i;
        void* p = kept[i];
        Dara_free(&p);  // the callee's to release
    }
}

// The renderer replaying on bit 0, or the callee replaying from inside the
// first call: the same bands in the same order.
TEST_F(RasterBands, SelfAndNestedReplayAgree) {
    std::vector<Band> runs[2];
    for (int nested = 0; nested < 2; nested++) {
        capture = Capture{};
        capture.nested = nested;
        capture.results = {1, 0};
        g_probes.clear();
        rows_per_band_32(8, 16);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(50, 8, m), 0);
        for (int r = 0; r < 50; r += 3) record_probe(r, r % 8, 0x10203000 + r);
        EXPECT_EQ(close(m), 0);
        EXPECT_EQ(capture.nested_result, 0);
        EXPECT_EQ(capture.first_calls, 1);
        runs[nested] = capture.bands;
    }
    ASSERT_EQ(runs[0].size(), 4u);
    ASSERT_EQ(runs[1].size(), 4u);
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ(runs[0][b].desc.rows, runs[1][b].desc.rows);
        EXPECT_EQ(runs[0][b].bytes32, runs[1][b].bytes32) << b;
    }
    EXPECT_EQ(runs[0][3].desc.rows, 2);
}

// A negative first answer is passed back and nothing is replayed, even with bit 0 set (-7).
TEST_F(RasterBands, NegativeFirstAnswerDoesNotReplay) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(50, 8, m), 0);
    record_probe(1, 1, 0x01020300);
    capture.results = {-7};
    EXPECT_EQ(close(m), -7);
    EXPECT_TRUE(capture.bands.empty());
    EXPECT_TRUE(g_probes.empty());
}

// Bands go in order; a band asked out of turn is refused.
TEST_F(RasterBands, BandsOutOfOrderAreRefused) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(50, 8, m), 0);
    EXPECT_EQ(swr_output_bands(0, &m, &callbacks, nullptr), -1);  // still recording
    capture.results = {0};
    EXPECT_EQ(close(m), 0);
    EXPECT_TRUE(capture.bands.empty());
}

// A record of an unknown type is reported and passed over; so is a record
// whose counts do not fit its payload. The page fails: it is not drawn whole.
TEST_F(RasterBands, DamagedRecordsAreReportedAndFailThePage) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(20, 8, m), 0);
    const std::int32_t junk[8] = {0x04030201, 0x08070605, 0x0c0b0a09, 0x100f0e0d,
                                  0x14131211, 0x18171615, 0x1c1b1a19, 0};
    record_probe(2, 2, 0x0A0B0C00);
    swr_sav_dat(0, 1, 17, 8, 4, junk);
    const std::int32_t short_probe[2] = {1, 1};
    swr_sav_dat(0, 0, kProbe, 2, 4, short_probe);
    swr_sav_dat(0, 0, 250, 1, 4, junk);
    record_probe(3, 3, 0x0D0E0F00);
    capture.results = {1, 0};
    ASSERT_EQ(close(m), -1);
    EXPECT_TRUE(logged("The page cannot be drawn: a band record is damaged (band 0)\n", 100)) << log_text();
    ASSERT_EQ(capture.bands.size(), 2u);
    EXPECT_EQ(pixel(capture.bands[0], 2, 2), 0x0A0B0C00u);
    EXPECT_EQ(pixel(capture.bands[0], 3, 3), 0x0D0E0F00u);
    EXPECT_TRUE(logged("swr_output_bands: data bust@record: 2\n", 100)) << log_text();
    EXPECT_TRUE(logged("-typecode: 17, band: 0, len1: 32\n", 100));
    EXPECT_TRUE(logged("-last_type: 11\n", 100));
    EXPECT_TRUE(logged("01020304 05060708 090a0b0c 0d0e0f10 11121314 15161718\n", 100));
    EXPECT_TRUE(logged("swr_output_bands: data bust@record: 3\n", 100));
    EXPECT_TRUE(logged("-typecode: 11, band: 0, len1: 8\n", 100));
    EXPECT_TRUE(logged("-typecode: 250, band: 0, len1: 4\n", 100));
    EXPECT_TRUE(logged("-typecode: 17, band: 1, len1: 32\n", 100));
    EXPECT_TRUE(logged("-last_type: -1\n", 100));  // band 1 starts with it
}

// A payload larger than the band work buffer is read whole: the buffer grows.
TEST_F(RasterBands, LargePayloadGrowsTheWorkBuffer) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(20, 8, m), 0);
    std::vector<std::int32_t> big(100000, 7);
    big[0] = 5;
    big[1] = 6;
    big[2] = 0x77777700;
    big.back() = 99;
    static std::int64_t seen_words;
    static std::int32_t seen_last;
    seen_words = 0;
    auto watch = [](const swr_record* r) {
        seen_words = r->word_count;
        seen_last = r->words[r->word_count - 1];
        return probe_handler(r);
    };
    swr_set_record_handler(kProbe, watch);
    swr_sav_dat(0, 0, kProbe, static_cast<std::int64_t>(big.size()), 4, big.data());
    capture.results = {1, 0};
    ASSERT_EQ(close(m), 0);
    EXPECT_EQ(seen_words, 100000);
    EXPECT_EQ(seen_last, 99);
    EXPECT_EQ(pixel(capture.bands[0], 5, 6), 0x77777700u);
}

// A record larger than a band record may be (256 MiB) is reported and fails
// the page instead of going missing without a word.
TEST_F(RasterBands, PayloadBeyondTheRecordLimitFailsThePage) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(40, 8, m), 0);
    ASSERT_GT(swr_page.band_count, 1);
    // Refused on its size before any of it is read.
    const std::int32_t words[4] = {1, 2, 3, 4};
    EXPECT_EQ(swr_sav_dat(0, 1, kProbe, (std::int64_t{1} << 26) + 1, 4, words), -1);
    record_probe(20, 3, 0x0A0B0C00);
    capture.results = {1, 0};
    EXPECT_EQ(close(m), -1);
    EXPECT_NE(log_text().find("larger than a band record may be"), std::string::npos) << log_text();
    EXPECT_EQ(capture.bands.size(), 3u) << "the other bands are still handed over";
}

// A one-band page whose hand-off leaves the band's whole pages read-only;
// ends the process with 0 when the page closes.
void close_with_read_only_band(const std::string& folder) {
    swr_set_band_budget(0, 0);
    modelInfo m = make_model(1, 4, 0);
    if (swr_open(folder.c_str(), 20000, 16, &m, nullptr) != 0 || swr_page.band_count != 0) std::_Exit(2);
    const std::int32_t rows[2] = {0, 19999}, cols[2] = {3, 3};
    swr_draw_polylines(2, rows, cols);
    callBacks cb{};
    cb.rasterOutput = [](void* context) {
        const swr_band_desc& d = *static_cast<swr_output_ctx*>(context)->desc;
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(d.band32);
        const std::uintptr_t end = begin + static_cast<std::uintptr_t>(d.rows) * d.page_width * 4;
        const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
        if (last <= first || mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ) != 0)
            std::_Exit(3);
        return 0;
    };
    std::_Exit(swr_close(&m, &cb, nullptr) == 0 ? 0 : 4);
}

TEST_F(RasterBands, LastBandIsNotClearedAfterItsHandOff) {
    EXPECT_EXIT(close_with_read_only_band(dir.path().string()), ::testing::ExitedWithCode(0), "");
}

// A paint record {first row, last row, value}: every word of those page rows
// in the band's buffers (32-bit pixels and the colour type's plane words) takes the value.
int paint_handler(const swr_record* r) {
    if (r->word_count < 3) return SWR_RECORD_DAMAGED;
    const swr_page_state& s = swr_page;
    const std::int32_t first = std::max(r->words[0], s.band_first_row),
                       last = std::min(r->words[1], s.band_last_row);
    for (std::int32_t row = first; row <= last; row++) {
        const std::size_t at = static_cast<std::size_t>(row - s.band_first_row);
        if (s.band32)
            std::fill_n(s.band32 + at * s.page_width, s.page_width, static_cast<std::uint32_t>(r->words[2]));
        // In dual mode the writers draw the 32-bit band; the halftone makes the planes.
        for (int k = 0; k < (s.dual_mode ? 0 : s.colour_type == 0 ? 1 : 4); k++)
            if (std::uint16_t* plane = s.planes[k])
                std::fill_n(plane + at * s.words_per_row, s.words_per_row,
                            static_cast<std::uint16_t>(r->words[2]));
    }
    return 0;
}

// Rows the callee has read for the last time are cleared by swr_band_row_done
// as it goes, and the hand-off clears only the others: every band must hold
// what a hand-off clearing the whole band gives, whichever rows the callee
// marks and in which order; a callee that keeps the buffer marks none (its
// rows would be cleared in the buffer it keeps).
TEST_F(RasterBands, RowsTheCalleeClearsGiveTheBandsOfAWholeClear) {
    struct Model {
        const char* what;
        int colour_type, raster_model;
        bool dual;
    };
    const Model models[] = {{"32-bit", 4, 0, false},
                            {"planes, colour type 0", 0, 1, false},
                            {"planes, colour type 2 (cleared to ones)", 2, 1, false},
                            {"planes, colour type 3", 3, 1, false},
                            {"dual mode, colour type 0", 0, 1, true}};
    enum Marks { kNone, kAll, kFirstHalf, kReversed, kEveryOther, kKept };
    static Marks marks = kNone;
    const char* const mark_names[] = {"none", "all", "first half", "reversed", "every other", "none, kept"};
    swr_set_record_handler(kProbe, &paint_handler);
    for (const Model& model : models) {
        std::vector<Band> want;
        for (Marks mk : {kNone, kAll, kFirstHalf, kReversed, kEveryOther, kKept}) {
            SCOPED_TRACE(std::string(model.what) + ", rows marked: " + mark_names[mk]);
            marks = mk;
            capture = Capture{};
            capture.results = {1, mk == kKept ? 0x20 : 0};
            capture.after_band = [](const swr_band_desc& d) {
                const int n = marks == kFirstHalf ? d.rows / 2 : d.rows;
                for (int i = 0; i < n && marks != kNone && marks != kKept; i++) {
                    const int r = marks == kReversed     ? d.rows - 1 - i
                                  : marks == kEveryOther ? 2 * i % d.rows
                                                         : i;
                    swr_band_row_done(r);
                }
            };
            swr_set_dual_mode(model.dual);
            // 40 rows of 40 pixels in bands of 16, 16 and 8 rows.
            const std::int64_t row_bytes = model.dual || model.raster_model == 0 ? 40 * 4
                                           : model.colour_type == 0              ? 6
                                                                                 : 24;
            swr_set_band_budget(40 * 4 * 16, row_bytes * 16);
            modelInfo m = make_model(1, model.colour_type, model.raster_model);
            const unsigned char bg[4] = {0x42, 1, 2, 3};
            ASSERT_EQ(open(40, 40, m, bg), 0);
            ASSERT_EQ(swr_page.band_count, 3);
            // The first band painted whole, the second in its first four rows, the last not at all.
            const std::int32_t paints[2][3] = {{0, 15, 0x5A5A5A00}, {16, 19, 0x33CC3300}};
            for (const std::int32_t* p : paints) {
                int first, last;
                swr_band_range(p[0], p[1], &first, &last);
                swr_sav_dat(first, last, kProbe, 3, 4, p);
            }
            EXPECT_EQ(close(m), mk == kKept ? 0x20 : 0);
            swr_set_dual_mode(0);
            ASSERT_EQ(capture.bands.size(), 3u);
            if (mk == kKept)
                for (Band& b : capture.bands) {
                    void* p = b.desc.raster_model == 0 ? static_cast<void*>(b.desc.band32) : b.desc.planes[0];
                    Dara_free(&p);  // the callee's to release
                }
            if (mk == kNone) {
                want = capture.bands;
                // The whole clear's bands: the last band holds only the cleared value.
                const Band& b = want[2];
                if (!b.bytes32.empty()) {
                    EXPECT_EQ(pixel(b, 7, 39), 0xFFFFFF42u);
                }
                if (!b.planes[0].empty()) {
                    EXPECT_EQ(b.planes[0][0], model.colour_type == 2 ? 0xFF : 0x00);
                }
                continue;
            }
            for (int k = 0; k < 3; k++) {
                EXPECT_EQ(capture.bands[k].bytes32, want[k].bytes32) << "band " << k;
                for (int p = 0; p < 4; p++)
                    EXPECT_EQ(capture.bands[k].planes[p], want[k].planes[p]) << "band " << k;
            }
        }
    }
}

// A taker that never returns from a hand-off (it threw) leaves none under
// way: on the next page a row marked outside a hand-off is left as drawn.
TEST_F(RasterBands, HandOffNeverReturnedLeavesNoRowsToClear) {
    swr_set_record_handler(kProbe, [](const swr_record* r) {
        const int rc = paint_handler(r);
        swr_band_row_done(0);  // not in a hand-off: nothing to clear
        return rc;
    });
    for (const bool thrown : {true, false}) {
        SCOPED_TRACE(thrown ? "the taker throws" : "the next page");
        capture = Capture{};
        capture.results = {1, 0};
        capture.after_band =
            thrown ? +[](const swr_band_desc&) { throw std::runtime_error("taker"); } : nullptr;
        rows_per_band_32(8, 16);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(40, 8, m), 0);
        const std::int32_t paint[3] = {0, 39, 0x5A5A5A00};
        int first, last;
        swr_band_range(0, 39, &first, &last);
        swr_sav_dat(first, last, kProbe, 3, 4, paint);
        if (thrown) {
            EXPECT_THROW(close(m), std::runtime_error);
            continue;
        }
        ASSERT_EQ(close(m), 0);
        ASSERT_EQ(capture.bands.size(), 3u);
        for (const Band& b : capture.bands) EXPECT_EQ(pixel(b, 0, 3), 0x5A5A5A00u);
    }
}

// Settings recorded for every band of a page in 900 bands: each primitive
// still sees the settings made before it, and the directory holds little
// more than the primitives (a setting made again before a band draws
// anything replaces the one before it there).
TEST_F(RasterBands, SettingsForEveryBandInManyBands) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(900 * 16, 8, m), 0);
    ASSERT_EQ(swr_page.band_count, 900);
    swr_set_record_handler(kProbe, [](const swr_record* r) {
        const swr_page_state& s = swr_page;
        const std::int32_t row = r->words[0], col = r->words[1];
        if (row >= s.band_first_row && row <= s.band_last_row && col >= 0 && col < s.page_width)
            s.band32[static_cast<std::size_t>(row - s.band_first_row) * s.page_width + col] =
                static_cast<std::uint32_t>(s.line_cap * 16 + s.dash_cap);
        return 0;
    });
    const swr_bdmgr_counts before = swr_bdmgr_get_counts();
    std::mt19937 rng(3);
    std::vector<std::uint32_t> want(900 * 16 * 8, 0xFFFFFF00u);
    for (int i = 0; i < 20000; i++) {
        const int cap = i % 4, dash_cap = i / 4 % 4;
        swr_set_line_cap(cap, dash_cap);
        if (i % 7 == 0) {
            const int row = static_cast<int>(rng() % (900 * 16)), col = static_cast<int>(rng() % 8);
            record_probe(row, col, 0);
            want[static_cast<std::size_t>(row) * 8 + col] = static_cast<std::uint32_t>(cap * 16 + dash_cap);
        }
    }
    capture.results = {1, 0};
    ASSERT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 900u);
    for (int row = 0; row < 900 * 16; row++)
        for (int col = 0; col < 8; col++)
            ASSERT_EQ(pixel(capture.bands[static_cast<std::size_t>(row / 16)], row % 16, col) & 0xFFFFFF00u,
                      want[static_cast<std::size_t>(row) * 8 + col] & 0xFFFFFF00u)
                << row << "," << col;
    const swr_bdmgr_counts after = swr_bdmgr_get_counts();
    // 20,000 settings in each of 900 bands would be 18 million records (17,578 pages).
    EXPECT_LT(after.page_writes - before.page_writes, 100);
    EXPECT_LT(after.link_writes - before.link_writes, 5000);
}

// The clip rectangle set 20,000 times over a page of 900 bands: each band
// takes only the last clip before each of its own records (the window each
// probe sees is the last one set before it), so the directory does not hold
// every clip for every band.
TEST_F(RasterBands, ClipRectanglesForEveryBandInManyBands) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(900 * 16, 8, m), 0);
    ASSERT_EQ(swr_page.band_count, 900);
    swr_set_record_handler(kProbe, [](const swr_record* r) {
        const swr_page_state& s = swr_page;
        const std::int32_t row = r->words[0], col = r->words[1];
        if (row >= s.band_first_row && row <= s.band_last_row && col >= 0 && col < s.page_width)
            s.band32[static_cast<std::size_t>(row - s.band_first_row) * s.page_width + col] =
                static_cast<std::uint32_t>((s.clip_first_col + 1) * 16 + s.clip_last_col) << 8;
        return 0;
    });
    const swr_bdmgr_counts before = swr_bdmgr_get_counts();
    std::mt19937 rng(5);
    std::vector<std::uint32_t> want(900 * 16 * 8, 0xFFFFFF00u);
    for (int i = 0; i < 20000; i++) {
        const int first_col = i % 4, last_col = 4 + i / 4 % 4;
        swr_set_clip_rectangle(0, first_col, 900 * 16 - 1, last_col);
        if (i % 7 == 0) {
            const int row = static_cast<int>(rng() % (900 * 16)), col = static_cast<int>(rng() % 8);
            record_probe(row, col, 0);
            want[static_cast<std::size_t>(row) * 8 + col] =
                static_cast<std::uint32_t>((first_col + 1) * 16 + last_col) << 8;
        }
    }
    capture.results = {1, 0};
    ASSERT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 900u);
    for (int row = 0; row < 900 * 16; row++)
        for (int col = 0; col < 8; col++)
            ASSERT_EQ(pixel(capture.bands[static_cast<std::size_t>(row / 16)], row % 16, col) & 0xFFFFFF00u,
                      want[static_cast<std::size_t>(row) * 8 + col] & 0xFFFFFF00u)
                << row << "," << col;
    const swr_bdmgr_counts after = swr_bdmgr_get_counts();
    // 20,000 clips in each of 900 bands would be 18 million records (17,578 pages).
    EXPECT_LT(after.page_writes - before.page_writes, 100);
}

std::string g_files_folder;
std::int64_t g_files_bytes = 0;

// A scatter page of 14,400 x 64 pixels: the 257 dither patterns, dash
// styles and two protection regions defined, then 3,000 small shapes, each
// after its own clip rectangle, caps, auxiliary colour, dash and drawing mode.
void draw_scatter_page() {
    for (int k = 0; k < SWR_DITHER_PATTERNS; k++) swr_define_pattern(k, 16, 16, swr_dither_pattern(k));
    const std::int32_t dashes[3][2] = {{4, 2}, {6, 3}, {2, 2}};
    for (int k = 0; k < 3; k++) swr_define_dash_style(k + 1, 2, dashes[k]);
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; i++) {
        const std::int32_t row = static_cast<std::int32_t>(rng() % 14380),
                           col = static_cast<std::int32_t>(rng() % 56);
        if (i % 1000 == 500) {
            const std::int32_t sizes[1] = {4};
            const std::int32_t v[8] = {row, col, row, col + 20, row + 300, col + 20, row + 300, col};
            swr_set_protection_region(2, i / 1000, 1, sizes, v);
        }
        swr_set_clip_rectangle(row - static_cast<std::int32_t>(rng() % 8),
                               static_cast<std::int32_t>(rng() % 8), row + 12,
                               40 + static_cast<std::int32_t>(rng() % 24));
        swr_set_line_cap(static_cast<std::int32_t>(rng() % 4), static_cast<std::int32_t>(rng() % 3));
        swr_set_aux_color(static_cast<std::int32_t>(rng() & 0xFFFFFF00u),
                          static_cast<std::int32_t>(rng() % 2));
        swr_set_dash(static_cast<std::int32_t>(rng() % 4));
        swr_set_draw_mode(i % 5 == 0 ? 6 : 3, 0);
        const std::int32_t colour = static_cast<std::int32_t>(rng() & 0xFFFFFF00u);
        if (i % 2) {
            swr_set_fill_color_raw(colour);
            const std::int32_t rows[4] = {row, row, row + 9, row + 9}, cols[4] = {col, col + 7, col + 7, col};
            swr_draw_polygon(4, rows, cols);
        } else {
            swr_set_line_color_raw(colour);
            swr_set_line_width(1 + i % 3);
            const std::int32_t rows[3] = {row, row + 15, row + 3}, cols[3] = {col, col + 6, col + 8};
            swr_draw_polylines(3, rows, cols);
        }
    }
}

// The attributes are recorded once for all bands: the band files of the
// scatter page in 900 bands stay within a small factor of those in 9, and
// the page is the same in one band, 9 and 900.
TEST_F(RasterBands, BandFilesDoNotGrowWithTheBandCount) {
    std::vector<std::vector<unsigned char>> pages;
    std::vector<std::int64_t> file_bytes;
    for (const int rows : {0, 1600, 16}) {
        SCOPED_TRACE(rows);
        capture = Capture{};
        if (rows > 0)
            rows_per_band_32(64, rows);
        else
            swr_set_band_budget(0, 0);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(14400, 64, m), 0);
        ASSERT_EQ(swr_page.band_count, rows > 0 ? 14400 / rows : 0);
        draw_scatter_page();
        g_files_folder = dir.path().string();
        g_files_bytes = 0;
        capture.before_replay = [] { g_files_bytes = open_file_bytes(g_files_folder); };
        capture.results = {1, 0};
        ASSERT_EQ(close(m), 0);
        std::vector<unsigned char> page;
        for (const Band& b : capture.bands) page.insert(page.end(), b.bytes32.begin(), b.bytes32.end());
        ASSERT_EQ(page.size(), std::size_t{14400} * 64 * 4);
        pages.push_back(std::move(page));
        file_bytes.push_back(g_files_bytes);
    }
    EXPECT_TRUE(pages[1] == pages[0]) << "9 bands differ from one";
    EXPECT_TRUE(pages[2] == pages[0]) << "900 bands differ from one";
    ASSERT_GT(file_bytes[1], 0);
    // A shape of 10 to 18 rows lies in two bands of 16 rows about as often as
    // in one: its directory records (and the settings records before them)
    // double. Each band taking the attributes again made the files 45 times
    // as large.
    EXPECT_LT(static_cast<double>(file_bytes[2]), 2.5 * static_cast<double>(file_bytes[1]))
        << "band files: " << file_bytes[1] << " bytes at 9 bands, " << file_bytes[2] << " at 900";
    EXPECT_FALSE(logged("data bust")) << log_text();
}

// A callee may look at every band of the page first and then have the page
// brought back to its first band: the second replay hands over the same
// bands, in 32-bit colour and in the halftoned planes (whose jitter starts
// again as at the first replay).
TEST_F(RasterBands, ReplayRestartedGivesTheSameBands) {
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "halftoned planes" : "32-bit");
        capture = Capture{};
        capture.nested = true;
        swr_set_dual_mode(dual ? 1 : 0);
        rows_per_band_32(64, 100);
        modelInfo m = dual ? make_model(1, 1, 1) : make_model(1, 4, 0);
        ASSERT_EQ(open(14400, 64, m), 0);
        ASSERT_GT(swr_page.band_count, 100);
        draw_scatter_page();
        // A long line of width 2 whose segments reach the next bands: made
        // by the first band each reaches, its spans carried to the others.
        swr_set_clip_rectangle(0, 0, 14399, 63);
        swr_set_dash(0);
        swr_set_draw_mode(3, 0);
        swr_set_line_width(2);
        std::vector<std::int32_t> line_rows, line_cols;
        for (int k = 0; k < 600; k++) {
            line_rows.push_back(7000 + static_cast<std::int32_t>(6900 * std::sin(k * 0.01)));
            line_cols.push_back(2 + k % 60);
        }
        swr_draw_polylines(600, line_rows.data(), line_cols.data());
        capture.before_replay = [] {
            Capture& c = *g_capture;
            for (int b = 0; b < swr_page.band_count; b++)
                ASSERT_EQ(swr_output_bands(b, c.model, c.callbacks, nullptr), 0);
            ASSERT_EQ(swr_restart_replay(), 0);
        };
        ASSERT_EQ(close(m), 0);
        swr_set_dual_mode(0);
        EXPECT_EQ(capture.nested_result, 0);
        const std::size_t n = capture.bands.size() / 2;
        ASSERT_EQ(capture.bands.size(), 2 * n);
        ASSERT_GT(n, 100u);
        for (std::size_t b = 0; b < n; b++) {
            const Band &first = capture.bands[b], &second = capture.bands[n + b];
            ASSERT_EQ(first.desc.rows, second.desc.rows) << b;
            ASSERT_TRUE(first.bytes32 == second.bytes32) << b;
            for (int k = 0; k < 4; k++)
                ASSERT_TRUE(first.planes[k] == second.planes[k]) << b << " plane " << k;
        }
    }
    EXPECT_EQ(swr_restart_replay(), -1) << "no page";
}

// A line of width 2 on a page of 1600 rows and 64 columns, down the page
// in steps of 40 rows and back to its top: each segment reaches the two
// bands of 16 rows below the one it starts in.
void draw_zigzag_of_width_2() {
    swr_set_clip_rectangle(0, 0, 1599, 63);
    swr_set_dash(0);
    swr_set_draw_mode(3, 0);
    swr_set_line_width(2);
    std::vector<std::int32_t> rows, cols;
    for (int k = 0; k < 300; k++) {
        rows.push_back(5 + 40 * k % 1560);
        cols.push_back(4 + (k * 17) % 56);
    }
    swr_draw_polylines(static_cast<int>(rows.size()), rows.data(), cols.data());
}

// A replay brought back to its first band after that band alone forgets
// the spans the band carried to the next ones: replayed again, the band
// keeps them once, and the page's bands are those of a single replay.
TEST_F(RasterBands, ReplayRestartedAfterTheFirstBandCarriesItsSpansOnce) {
    static std::int64_t kept[2];
    std::vector<std::vector<unsigned char>> pages;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted after band 0" : "one replay");
        capture = Capture{};
        capture.nested = true;
        rows_per_band_32(64, 16);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(1600, 64, m), 0);
        draw_zigzag_of_width_2();
        kept[0] = kept[1] = -1;
        if (restart)
            capture.before_replay = [] {
                Capture& c = *g_capture;
                for (int pass = 0; pass < 2; pass++) {
                    ASSERT_EQ(swr_output_bands(0, c.model, c.callbacks, nullptr), 0);
                    kept[pass] = swr_thin_line_carried().kept;
                    ASSERT_EQ(swr_restart_replay(), 0);
                }
                c.bands.clear();
            };
        ASSERT_EQ(close(m), 0);
        if (restart) {
            EXPECT_GT(kept[0], 0);
            EXPECT_EQ(kept[1], kept[0]);
        }
        std::vector<unsigned char> page;
        for (const Band& b : capture.bands) page.insert(page.end(), b.bytes32.begin(), b.bytes32.end());
        pages.push_back(std::move(page));
    }
    EXPECT_EQ(pages[0].size(), std::size_t{1600} * 64 * 4);
    EXPECT_TRUE(pages[1] == pages[0]);
}

// An abort answer ends the band at once; the band is still handed over.
TEST_F(RasterBands, AbortEndsTheBand) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(20, 8, m), 0);
    record_probe(1, 1, 0x01010100);
    record_probe(2, 2, 0x02020200);
    record_probe(3, 3, 0x03030300);
    static int asked;
    asked = 0;
    callbacks.abortTest = [](int zero) {
        EXPECT_EQ(zero, 0);
        return ++asked == 2 ? 1 : 0;
    };
    capture.results = {1, 0};
    ASSERT_EQ(close(m), 0);
    ASSERT_EQ(capture.bands.size(), 2u);
    EXPECT_EQ(pixel(capture.bands[0], 1, 1), 0x01010100u);
    EXPECT_EQ(pixel(capture.bands[0], 2, 2), 0xFFFFFF00u);  // never drawn
    EXPECT_EQ(g_probes.size(), 1u);
    EXPECT_GT(asked, 2);  // band 1 asked again
}

// A band asked to stop draws no more of a long line of width 2; the bands
// below it, to which it would have carried its segments' spans, draw their
// rows of the line as if nothing had stopped.
TEST_F(RasterBands, AbortedBandLeavesTheLaterBandsWhole) {
    std::vector<std::vector<std::uint32_t>> runs;
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "band 0 asked to stop" : "no stop");
        capture = Capture{};
        rows_per_band_32(64, 16);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(1600, 64, m), 0);
        draw_zigzag_of_width_2();
        static int asked;
        asked = 0;
        callbacks.abortTest = abort ? +[](int) { return ++asked == 1 ? 1 : 0; } : nullptr;
        capture.results = {1, 0};
        ASSERT_EQ(close(m), 0);
        callbacks.abortTest = nullptr;
        ASSERT_EQ(capture.bands.size(), 100u);
        std::vector<std::uint32_t> lit;
        for (std::size_t b = 1; b < capture.bands.size(); b++) {
            std::uint32_t n = 0;
            for (std::int32_t r = 0; r < 16; r++)
                for (std::int32_t c = 0; c < 64; c++) n += pixel(capture.bands[b], r, c) != 0xFFFFFF00u;
            lit.push_back(n);
        }
        runs.push_back(std::move(lit));
    }
    ASSERT_GT(runs[0][0], 0u);
    for (std::size_t b = 0; b < runs[0].size(); b++) EXPECT_EQ(runs[1][b], runs[0][b]) << "band " << b + 1;
}

// A page far larger than the recording stage, drawn in random order with
// payloads of many lengths (odd ones, ones spanning bands, ones too large
// for a band's region): every band replays exactly its records, in the order
// they were recorded, with their bytes intact.
TEST_F(RasterBands, StagedRecordingKeepsEachBandsOrder) {
    // Drawn in random order, and down the page (each band's payloads and
    // directory records then read back many at a time).
    for (const bool down_the_page : {false, true}) {
        SCOPED_TRACE(down_the_page ? "down the page" : "random order");
        g_probes.clear();
        capture = Capture{};
        rows_per_band_32(64, 16);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(128, 64, m), 0);
        ASSERT_EQ(swr_page.band_count, 8);
        std::mt19937 rng(57);
        std::vector<std::vector<std::int32_t>> expected(8);  // per band: colours in recording order
        std::vector<std::int32_t> payload;
        const int count = 30000;
        for (int i = 0; i < count; i++) {
            const std::int32_t row =
                down_the_page ? static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 128 / count)
                              : static_cast<std::int32_t>(rng() % 128);
            const std::int32_t rows = i % 97 == 0 ? 40 : static_cast<std::int32_t>(rng() % 3);
            // Words: the probe's three, then filler up to a length that is
            // sometimes larger than a band's region.
            const std::size_t words = i % 4999 == 0 ? 5000 : i % 1001 == 0 ? 3000 : 3 + rng() % 6;
            payload.assign(words, static_cast<std::int32_t>(i));
            payload[0] = row;
            payload[1] = static_cast<std::int32_t>(i % 64);
            payload[2] = static_cast<std::int32_t>(i) << 8;
            int first, last;
            swr_band_range(row, row + rows, &first, &last);
            // An odd byte count for some: the record reads as its whole words.
            const std::int64_t bytes =
                static_cast<std::int64_t>(words) * 4 - (i % 3 == 0 && words > 3 ? 1 : 0);
            ASSERT_EQ(swr_sav_dat(first, last, kProbe, bytes, 1, payload.data()), 0);
            for (int b = first; b <= last; b++) expected[static_cast<std::size_t>(b)].push_back(payload[2]);
        }
        capture.results = {1, 0};
        ASSERT_EQ(close(m), 0);
        ASSERT_EQ(capture.bands.size(), 8u);
        std::vector<std::vector<std::int32_t>> replayed(8);
        for (const ProbeHit& h : g_probes) replayed[static_cast<std::size_t>(h.band)].push_back(h.colour);
        for (int b = 0; b < 8; b++)
            EXPECT_EQ(replayed[static_cast<std::size_t>(b)], expected[static_cast<std::size_t>(b)]) << b;
        EXPECT_FALSE(logged("data bust")) << log_text();
    }
}

// A directory page that cannot be read back ends the band's walk with an
// error: the band in hand is still handed over, the other bands too, and the
// close answers the error.
TEST_F(RasterBands, DirectoryReadFailureIsReported) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(20, 8, m), 0);
    record_probe(1, 1, 0x01010100);
    record_probe(18, 2, 0x02020200);
    capture.results = {1, 0};
    // After the reopen, cut the directory file to its header.
    capture.before_replay = [] {
        ASSERT_EQ(ftruncate(fileno(swr_bdmgr_stream()), kSwrBdmgrHeaderBytes + 100), 0);
    };
    EXPECT_EQ(close(m), -4);
    ASSERT_EQ(capture.bands.size(), 2u);
    EXPECT_TRUE(logged("swr_bdmgr: could not read band directory page 0\n", 300)) << log_text();
    EXPECT_TRUE(logged("swr_get_dat: directory read error: band= 0, err code= -4\n", 100));
    EXPECT_TRUE(logged("swr_output_bands: band 0 could not be read back whole (error -4)\n", 300));
    EXPECT_TRUE(g_probes.empty());
}

// A directory that cannot be reopened: the bands are handed over empty and the close fails.
TEST_F(RasterBands, DirectoryNotReopened) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    ASSERT_EQ(open(20, 8, m), 0);
    record_probe(1, 1, 0x01010100);
    // Recorded records reach the directory at the end of the page; one added
    // here gives the header a record that the cut file no longer holds.
    const std::int32_t record[kSwrBdmgrFields] = {0, kProbe, 12, 0, 0};
    ASSERT_EQ(swr_bdmgr_add(record), 0);
    ASSERT_EQ(swr_bdmgr_flush(), 0);
    // A header that names more records than the file holds is refused and closed.
    ASSERT_EQ(ftruncate(fileno(swr_bdmgr_stream()), kSwrBdmgrHeaderBytes + 100), 0);
    int f = 5, b = 2, k = 0;
    EXPECT_EQ(swr_bdmgr(nullptr, nullptr, &f, &b, &k), -3);
    capture.results = {1, 0};
    EXPECT_EQ(close(m), -5);
    EXPECT_EQ(capture.bands.size(), 2u);
    EXPECT_TRUE(logged("swr_close: the band directory could not be reopened\n", 300)) << log_text();
}

// Disk full while recording: reported once at level 300 when a write fails,
// every band still handed over, and the close fails. In a child with a file size limit; payloads
// of 16 KiB (combined in a buffer before they reach the file) and of 128 KiB
// (each written whole, straight to the file: the first cut short at the limit,
// the rest refused).
TEST_F(RasterBands, DiskFullWhileRecording) {
    for (const int words : {4096, 32768}) {
        SCOPED_TRACE("payloads of " + std::to_string(words * 4 / 1024) + " KiB");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{3 << 20, 3 << 20};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
            rows_per_band_32(64, 16);
            modelInfo m = make_model(1, 4, 0);
            if (open(64, 64, m) != 0) _exit(11);
            std::vector<std::int32_t> payload(static_cast<std::size_t>(words), 0);
            for (int i = 0; i < (8 << 20) / (words * 4); i++) {
                payload[0] = i % 64;
                payload[1] = i % 64;
                payload[2] = 0x01020300;
                int first, last;
                swr_band_range(payload[0], payload[0], &first, &last);
                swr_sav_dat(first, last, kProbe, words, 4, payload.data());
            }
            auto reports = [] {
                int n = 0;
                for (auto& [level, text] : g_log)
                    n += level == 300 &&
                         text.find("swr_sav_dat: Could not write band data--") != std::string::npos;
                return n;
            };
            // Told when the write failed, not only when the page closes.
            if (reports() != 1) _exit(16);
            capture.results = {1, 0};
            int rc = close(m);
            if (rc != -1) _exit(12);
            if (reports() != 1) _exit(13);
            if (capture.bands.size() != 4) _exit(14);
            if (!std::filesystem::is_empty(dir.path())) _exit(15);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Killed while recording: the band files were never visible in the folder,
// so nothing is left.
TEST_F(RasterBands, KilledWhileRecordingLeavesNothing) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        rows_per_band_32(16, 16);
        modelInfo m = make_model(1, 4, 0);
        if (open(100, 16, m) != 0) _exit(11);
        for (int i = 0; i < 1000; i++) record_probe(i % 100, i % 16, 0x01020300);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(12);
        for (;;) record_probe(5, 5, 0x01020300);  // recording until killed
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // While the child records, its band files are open but not in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The band files are made without touching the environment.
TEST_F(RasterBands, EnvironmentUntouched) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    unsetenv("TMP");
    ASSERT_EQ(open(50, 8, m), 0);
    EXPECT_EQ(std::getenv("TMP"), nullptr);
    const std::string dir_name = swr_page.name_block;
    const std::string data_name = swr_page.name_block + kSwrDataNameOffset;
    EXPECT_NE(dir_name, data_name);
    EXPECT_EQ(data_name.rfind(dir.path().string() + "/SW", 0), 0u) << data_name;
    EXPECT_FALSE(std::filesystem::exists(data_name));
    EXPECT_EQ(close(m), 0);
    setenv("TMP", "/somewhere/else", 1);
    ASSERT_EQ(open(50, 8, m), 0);
    EXPECT_STREQ(std::getenv("TMP"), "/somewhere/else");
    EXPECT_EQ(close(m), 0);
    unsetenv("TMP");
}

// A page left open when the renderer's state is started again (as the raster
// device does at a job's start, after a job that did not close its page) is
// discarded, not forgotten: its band files are closed and its memory given
// back, and the next page's band data file starts empty, as large as it is
// for that page alone (not after the old page's end, nor with its held-back
// bytes).
TEST_F(RasterBands, PageLeftOpenIsDiscardedByANewStart) {
    rows_per_band_32(8, 16);
    modelInfo m = make_model(1, 4, 0);
    // Small probes, and a probe of 128 KiB written whole.
    auto record = [&](std::int32_t colour) {
        for (int i = 0; i < 40; i++) record_probe(i, i % 8, (colour + i) << 8);
        std::vector<std::int32_t> large(32768, 0);
        large[0] = 20, large[1] = 3, large[2] = colour << 8;
        int first, last;
        swr_band_range(20, 20, &first, &last);
        swr_sav_dat(first, last, kProbe, static_cast<std::int64_t>(large.size()), 4, large.data());
    };
    static std::int64_t data_bytes[2];
    data_bytes[0] = data_bytes[1] = -1;
    for (int left_open = 0; left_open < 2; left_open++) {
        SCOPED_TRACE(left_open ? "after a page left open" : "alone");
        if (left_open) {
            ASSERT_EQ(open(40, 8, m), 0);
            record(0x100);
            swr_init_globals();
            EXPECT_EQ(open_file_bytes(dir.path().string()), 0) << "the old page's band files are closed";
            EXPECT_EQ(Dara_mem_stats().live_blocks, live_before) << "its memory given back";
            rows_per_band_32(8, 16);
        }
        capture = Capture{};
        g_probes.clear();
        ASSERT_EQ(open(40, 8, m), 0);
        record(0x200);
        capture.results = {1, 0};
        static int which;
        which = left_open;
        capture.before_replay = [] {
            struct stat st;
            ASSERT_EQ(fstat(swr_page.data_file, &st), 0);
            data_bytes[which] = st.st_size;
        };
        ASSERT_EQ(close(m), 0);
        ASSERT_EQ(g_probes.size(), 41u);
        EXPECT_EQ(g_probes.back().colour, (0x200 + 39) << 8);
    }
    EXPECT_GT(data_bytes[0], 0);
    EXPECT_EQ(data_bytes[1], data_bytes[0]);
}

// Replaying band 0 of a page right after the last band of the previous page
// starts band 0's list from its first record.
TEST_F(RasterBands, NextPageStartsItsListsAfresh) {
    for (int page = 0; page < 2; page++) {
        capture = Capture{};
        capture.results = {1, 0};
        g_probes.clear();
        swr_set_band_budget(8 * 4 * 3, 0);
        modelInfo m = make_model(1, 4, 0);
        ASSERT_EQ(open(10, 8, m), 0);  // one band: band 0 again and again
        ASSERT_EQ(swr_page.band_count, 1);
        record_probe(1, 1, 0x01000000 + (page << 8));
        record_probe(2, 2, 0x02000000 + (page << 8));
        ASSERT_EQ(close(m), 0);
        ASSERT_EQ(g_probes.size(), 2u) << page;
    }
}

}  // namespace
