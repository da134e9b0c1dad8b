#include "raster/swr_bands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bdmgr.h"
#include "raster/swr_records.h"
#include "raster/swr_tempfile.h"

namespace {

// A payload longer than this is taken for a damaged directory record.
constexpr std::int32_t kMaxPayload = 1 << 28;

constexpr int kKeptBuffer = 0x20;
constexpr int kReplayBands = 1;

void note_write_failure() {
    if (!swr_page.write_failed)
        log_report(300,
                   "swr_sav_dat: Could not write band data--\n check permissions and space\n available!!\n");
    swr_page.write_failed = 1;
}

// The replay reads the band data file ahead, a block at a time, and takes
// the small records of a band from there: one call of the file layer for many
// records of a dense page. The buffer is taken when first needed (without it
// the records are read straight through the file layer) and given back with
// the band files.
constexpr std::int64_t kAheadBytes = 32768;

struct DataBuffers {
    unsigned char* ahead = nullptr;  // file bytes from ahead_at
    std::int64_t ahead_at = 0;
    std::int64_t ahead_bytes = 0;  // 0: nothing held
    bool no_ahead = false;         // the buffer could not be had for this page
};

DataBuffers g_data;

void release_data_buffers() {
    if (g_data.ahead) DARA_FREE(g_data.ahead);
    g_data = DataBuffers{};
}

// Stores every 16-bit word big-endian, so each plane row is a most-significant-first byte stream.
void planes_to_output_order(std::uint16_t* words, std::int64_t count) {
    auto* b = reinterpret_cast<unsigned char*>(words);
    for (std::int64_t i = 0; i < count; i++) {
        std::uint16_t w = words[i];
        b[2 * i] = static_cast<unsigned char>(w >> 8);
        b[2 * i + 1] = static_cast<unsigned char>(w);
    }
}

// Stores every pixel big-endian: the bytes run R, G, B, mark.
void pixels_to_output_order(std::uint32_t* pixels, std::int64_t count) {
    auto* b = reinterpret_cast<unsigned char*>(pixels);
    for (std::int64_t i = 0; i < count; i++) {
        std::uint32_t p = pixels[i];
        b[4 * i] = static_cast<unsigned char>(p >> 24);
        b[4 * i + 1] = static_cast<unsigned char>(p >> 16);
        b[4 * i + 2] = static_cast<unsigned char>(p >> 8);
        b[4 * i + 3] = static_cast<unsigned char>(p);
    }
}

// The planes the colour type uses: type 0 plane 0; types 1 and 2 planes 1 to 3; type 3 all four.
void plane_range(int colour_type, int* first, int* last) {
    *first = colour_type == 1 || colour_type == 2 ? 1 : 0;
    *last = colour_type == 0 ? 0 : 3;
}

// A new buffer of the kind and size the callee kept: false when it cannot be had.
bool replace_kept_buffer() {
    swr_page_state& s = swr_page;
    if (s.dual_mode || s.raster_model == SWR_MODEL_PLANES) {
        const int count = (s.dual_mode || s.colour_type != 0) ? 4 : 1;
        auto* block = static_cast<std::uint16_t*>(
            Dara_aloc("swr_open.c", __LINE__, static_cast<std::size_t>(s.plane_bytes * count)));
        for (auto& p : s.planes) p = nullptr;
        if (!block) return false;
        for (int k = 0; k < count; k++) s.planes[k] = block + k * (s.plane_bytes / 2);
    } else {
        s.band32 = static_cast<std::uint32_t*>(
            Dara_aloc("swr_open.c", __LINE__, static_cast<std::size_t>(s.band32_bytes)));
        if (!s.band32) return false;
    }
    return true;
}

// The result of the last hand-off.
int g_last_handoff = 0;

bool band_buffers_present() {
    const swr_page_state& s = swr_page;
    if (s.raster_model == SWR_MODEL_32BIT && !s.band32) return false;
    if ((s.raster_model == SWR_MODEL_PLANES || s.dual_mode) && !s.planes[0]) return false;
    return true;
}

void report_bust(long number, int type, int band, std::int32_t length, std::int64_t bytes_read,
                 int last_type) {
    log_report(100, "swr_output_bands: data bust@record: %ld\n", number);
    log_report(100, "-typecode: %ld, band: %ld, len1: %ld\n", static_cast<long>(type),
               static_cast<long>(band), static_cast<long>(length));
    log_report(100, "-last_type: %ld\n", static_cast<long>(last_type));
    std::string hex;
    const auto* p = reinterpret_cast<const unsigned char*>(swr_page.band_work);
    std::int64_t shown = p ? std::min<std::int64_t>(24, bytes_read) : 0;
    for (std::int64_t i = 0; i < shown; i++) {
        char t[4];
        if (i > 0 && i % 4 == 0) hex += ' ';
        std::snprintf(t, sizeof t, "%02x", p[i]);
        hex += t;
    }
    hex += '\n';
    log_report_text(100, hex.c_str());
    std::int32_t rec[kSwrBdmgrRecordWords];
    swr_bdmgr_last_record(rec);
    std::string words;
    for (int i = 0; i < 6; i++) words += std::to_string(static_cast<long>(rec[i])) + " ";
    words += '\n';
    log_report_text(100, words.c_str());
}

}  // namespace

// ---- Recording ---------------------------------------------------------------------

int swr_mem_band_work(std::int64_t words) {
    swr_page_state& s = swr_page;
    if (words < 0) {
        if (s.band_work) DARA_FREE(s.band_work);
        s.band_work = nullptr;
        s.band_work_words = 0;
        return 0;
    }
    if (s.band_work && words <= s.band_work_words) return 0;
    std::int64_t grown = words / kSwrBandWorkStep * kSwrBandWorkStep + kSwrBandWorkStep;
    std::int64_t bytes;
    if (__builtin_mul_overflow(grown, std::int64_t{4}, &bytes) ||
        static_cast<std::uint64_t>(bytes) > SIZE_MAX / 2)
        return -1;
    void* p = s.band_work ? Dara_raloc("swr_bands.c", __LINE__, s.band_work, static_cast<std::size_t>(bytes))
                          : Dara_aloc("swr_bands.c", __LINE__, static_cast<std::size_t>(bytes));
    if (!p) return -1;  // the old buffer stays as it was
    s.band_work = static_cast<std::int32_t*>(p);
    s.band_work_words = grown;
    return 0;
}

void swr_band_range(std::int32_t low_row, std::int32_t high_row, int* first_band, int* last_band) {
    const swr_page_state& s = swr_page;
    if (s.rows_per_band <= 0 || s.band_count <= 0 || high_row < 0 || high_row < low_row) {
        *first_band = 0;
        *last_band = -1;  // no band
        return;
    }
    *first_band = std::max(0, low_row / s.rows_per_band);
    *last_band = std::min(high_row / s.rows_per_band, s.band_count - 1);
}

void swr_min_max(std::int64_t count, const std::int32_t* values, std::int32_t* minimum,
                 std::int32_t* maximum) {
    std::int32_t lo = 0, hi = 0;
    for (std::int64_t i = 0; i < count; i++) {
        if (i == 0 || values[i] < lo) lo = values[i];
        if (i == 0 || values[i] > hi) hi = values[i];
    }
    *minimum = lo;
    *maximum = hi;
}

int swr_sav_dat(int first_band, int last_band, int type, std::int64_t count, std::int64_t size,
                const void* data) {
    swr_page_state& s = swr_page;
    std::int64_t bytes;
    if (s.data_file < 0 || count < 0 || size < 0 || __builtin_mul_overflow(count, size, &bytes) ||
        bytes > kMaxPayload || (bytes > 0 && !data))
        return -1;
    g_data.ahead_bytes = 0;  // what was read ahead may change
    const std::int64_t offset = mtell64(s.data_file);
    if (mwrite(s.data_file, data, bytes) != bytes) {
        // The payload is lost: no directory record points at it.
        note_write_failure();
        return -1;
    }
    for (int band = first_band; band <= last_band; band++) {
        const std::int32_t record[kSwrBdmgrFields] = {band, type, static_cast<std::int32_t>(bytes),
                                                      static_cast<std::int32_t>(offset >> 32),
                                                      static_cast<std::int32_t>(offset & 0xFFFFFFFF)};
        int rc = swr_bdmgr_add(record);
        if (rc != 0) {
            log_report(100, "swr_sav_dat: Could not output band directory record\n");
            if (rc == -4) s.write_failed = 1;  // a directory page was lost: the band misses records
        }
    }
    return 0;
}

// ---- Band files --------------------------------------------------------------------

int swr_open_bands(const char* band_folder) {
    swr_page_state& s = swr_page;
    char prefix[16];
    swr_band_file_prefix(prefix, sizeof prefix);
    s.name_block = static_cast<char*>(Dara_aloc("swr_bdmgr.c", __LINE__, kSwrNameBlock));
    if (!s.name_block || swr_mem_band_work(16384) != 0) {
        log_report(300, "malloc failure in 'swr_open_bands'\n");
        if (s.name_block) DARA_FREE(s.name_block);
        s.name_block = nullptr;
        return -1;
    }
    int fields = kSwrBdmgrFields, bands = s.band_count, key = 0;
    int rc = swr_bdmgr(band_folder, s.name_block, &fields, &bands, &key);
    if (rc == 0) {
        // An old directory was still open: start afresh.
        swr_bdmgr_close();
        fields = kSwrBdmgrFields;
        bands = s.band_count;
        key = 0;
        rc = swr_bdmgr(band_folder, s.name_block, &fields, &bands, &key);
    }
    if (rc < 1) {
        log_report(300, "Could not create band file--\n check permissions and space\n available!!\n");
        swr_mem_band_work(-1);
        DARA_FREE(s.name_block);
        s.name_block = nullptr;
        return -2;
    }
    s.data_file = swr_create_temp_file(band_folder, prefix, s.name_block + kSwrDataNameOffset,
                                       kSwrNameBlock - kSwrDataNameOffset, 1, nullptr);
    if (s.data_file < 0) {
        log_report(300, "Could not create band file--\n check permissions and space\n available!!\n");
        swr_bdmgr_close();
        swr_mem_band_work(-1);
        DARA_FREE(s.name_block);
        s.name_block = nullptr;
        return -2;
    }
    s.get_dat_band = -1;
    s.next_replay_band = 0;
    s.write_failed = s.read_failed = 0;
    release_data_buffers();
    return 0;
}

void swr_close_bands() {
    swr_page_state& s = swr_page;
    release_data_buffers();
    if (s.data_file >= 0) mclose(s.data_file);
    s.data_file = -1;
    swr_bdmgr_close();
    if (s.name_block) DARA_FREE(s.name_block);
    s.name_block = nullptr;
    s.get_dat_band = -1;
}

// ---- Reading a record --------------------------------------------------------------

int swr_get_dat(int band, int* type, std::int32_t* length, const std::int32_t** payload) {
    swr_page_state& s = swr_page;
    *type = -1;
    *length = 0;
    *payload = nullptr;
    int start = 0;
    if (band != s.get_dat_band) {
        start = 1;
        s.get_dat_band = band;
    }
    std::int32_t record[kSwrBdmgrFields];
    int rc = swr_bdmgr_next(band, record, start);
    if (rc != 0) {
        log_report(100, "swr_get_dat: directory read error: band= %ld, err code= %ld\n",
                   static_cast<long>(band), static_cast<long>(rc));
        return rc;
    }
    *type = record[1];
    *length = record[2];
    if (record[2] < 0 || record[2] > kMaxPayload || swr_mem_band_work((record[2] + 3) / 4 + 1) != 0)
        return SWR_GET_DAMAGED;
    const std::int64_t offset =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(record[3])) << 32) |
                                  static_cast<std::uint32_t>(record[4]));
    DataBuffers& d = g_data;
    if (record[2] <= kAheadBytes) {
        if (!d.ahead && !d.no_ahead) {
            d.ahead = static_cast<unsigned char*>(Dara_aloc("swr_bands.c", __LINE__, kAheadBytes));
            d.no_ahead = !d.ahead;
            d.ahead_bytes = 0;
        }
        if (d.ahead) {
            if (offset < d.ahead_at || offset - d.ahead_at + record[2] > d.ahead_bytes) {
                // The file from the record on, as far as the buffer holds.
                d.ahead_bytes = 0;
                if (mtell64(s.data_file) != offset)
                    mseek64(s.data_file, static_cast<std::uint32_t>(record[4]), record[3], 0);
                if (mtell64(s.data_file) != offset) {
                    std::fprintf(stderr, "Function mseek64() failed for file id: %d: %s\n", s.data_file,
                                 std::strerror(errno));
                    return -1;
                }
                const std::int64_t got = mread(s.data_file, d.ahead, kAheadBytes);
                d.ahead_at = offset;
                d.ahead_bytes = got > 0 ? got : 0;
                if (d.ahead_bytes < record[2]) {
                    d.ahead_bytes = 0;
                    if (!s.write_failed && !s.read_failed)
                        log_report(300,
                                   "swr_get_dat: band data could not be read back: band= %ld, offset= %lld\n",
                                   static_cast<long>(band), static_cast<long long>(offset));
                    s.read_failed = 1;
                    return -1;
                }
            }
            if (record[2] % 4)
                s.band_work[record[2] / 4] = 0;  // the bytes after a partial last word read as zero
            if (record[2] > 0)
                std::memcpy(s.band_work, d.ahead + (offset - d.ahead_at),
                            static_cast<std::size_t>(record[2]));
            *payload = s.band_work;
            return record[2];
        }
    }
    for (int attempt = 0; attempt < 2 && mtell64(s.data_file) != offset; attempt++)
        mseek64(s.data_file, static_cast<std::uint32_t>(record[4]), record[3], 0);
    if (mtell64(s.data_file) != offset) {
        std::fprintf(stderr, "Function mseek64() failed for file id: %d: %s\n", s.data_file,
                     std::strerror(errno));
        return -1;
    }
    if (record[2] % 4) s.band_work[record[2] / 4] = 0;  // the bytes after a partial last word read as zero
    std::int64_t got = mread(s.data_file, s.band_work, record[2]);
    if (got != record[2]) {
        if (!s.write_failed && !s.read_failed)
            log_report(300, "swr_get_dat: band data could not be read back: band= %ld, offset= %lld\n",
                       static_cast<long>(band), static_cast<long long>(offset));
        s.read_failed = 1;
        return -1;
    }
    *payload = s.band_work;
    return static_cast<int>(got);
}

// ---- Hand-off ----------------------------------------------------------------------

int swr_end_page(modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen || s.drawing == 0) return 0;
    int result = -1;
    if (band_buffers_present()) {
        if (s.dual_mode && s.halftone) s.halftone();
        // Output byte order.
        if (s.dual_mode || s.raster_model == SWR_MODEL_PLANES) {
            int ct = s.dual_mode ? s.dual_colour_type : s.colour_type, first, last;
            plane_range(ct, &first, &last);
            for (int k = first; k <= last; k++)
                if (s.planes[k]) planes_to_output_order(s.planes[k], s.plane_bytes / 2);
        } else if (s.format == 5) {
            pixels_to_output_order(s.band32, s.band32_bytes / 4);
        }
        swr_band_desc desc;
        swr_fill_band_desc(&desc);
        swr_output_ctx ctx{callbacks, user_data, model, &desc};
        result = callbacks && callbacks->rasterOutput ? callbacks->rasterOutput(&ctx) : 0;
        g_last_handoff = result;
        if (result >= 0 && (result & kKeptBuffer) && !replace_kept_buffer()) {
            // The callee has the buffer and no new one can be had: the page cannot go on.
            log_report(300, "'malloc' failure in 'swr_end_page'\n");
            s.read_failed = 1;
        }
        swr_clear_band();
    } else {
        log_report(300, "swr_end_page: no band buffer: band not handed over\n");
        g_last_handoff = -1;
    }
    // Move the band window on.
    s.band_first_row += s.rows_per_band;
    s.band_last_row += s.rows_per_band;
    if (s.band_last_row >= s.page_length - 1) {
        s.band_last_row = s.page_length - 1;
        s.rows_per_band = s.page_length - s.band_first_row;
    }
    s.clip_first_row = s.band_first_row;
    s.clip_last_row = s.band_last_row;
    s.clip_first_col = 0;
    s.clip_last_col = s.page_width - 1;
    s.band_empty = 0;
    swr_reset_band_attributes();
    return result;
}

// ---- Replay ------------------------------------------------------------------------

int swr_output_bands(int band, modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen) return 0;
    if (!s.band_work) {
        log_report(100, "malloc problem in swr_output_bands\n");
        log_report(100, "cannot proceed...\n");
        return 1;
    }
    if (s.band_count == 0 || s.drawing == 0 || band != s.next_replay_band || band >= s.band_count) {
        log_report(300, "swr_output_bands: band %ld cannot be replayed now (next band: %ld of %ld)\n",
                   static_cast<long>(band), static_cast<long>(s.next_replay_band),
                   static_cast<long>(s.band_count));
        return -1;
    }
    if (!band_buffers_present()) {
        log_report(100, "malloc problem in swr_output_bands\n");
        log_report(100, "cannot proceed...\n");
        return -1;
    }
    s.replay_band = band;
    s.next_replay_band = band + 1;
    long number = 0;
    int last_type = -1;
    for (;;) {
        int type;
        std::int32_t length;
        const std::int32_t* payload;
        int got = swr_get_dat(band, &type, &length, &payload);
        if (got < 0 && got != SWR_GET_DAMAGED) {
            // The band's records cannot all be had: what was drawn is still handed over.
            if (!s.write_failed)
                log_report(300, "swr_output_bands: band %ld could not be read back whole (error %ld)\n",
                           static_cast<long>(band), static_cast<long>(got));
            s.read_failed = 1;
            swr_end_page(model, callbacks, user_data);
            return got;
        }
        number++;
        swr_record rec{};
        rec.type = type;
        rec.band = band;
        rec.length = length;
        rec.words = payload;
        rec.word_count = got >= 0 ? length / 4 : 0;
        rec.bytes = reinterpret_cast<const unsigned char*>(payload);
        rec.model = model;
        rec.callbacks = callbacks;
        rec.user_data = user_data;
        if (callbacks && callbacks->abortTest && callbacks->abortTest(0) != 0) {
            // Asked to stop: the band ends here and is handed over.
            return swr_record_table[SWR_REC_END_BAND].handler(&rec);
        }
        const swr_record_row* row =
            got >= 0 && type >= 0 && type < SWR_REC_TYPES ? &swr_record_table[type] : nullptr;
        int r = row && row->handler ? row->handler(&rec) : SWR_RECORD_DAMAGED;
        if (type == SWR_REC_END_BAND && row) return r;
        if (r == SWR_RECORD_DAMAGED) report_bust(number, type, band, length, got >= 0 ? got : 0, last_type);
        last_type = type;
    }
}

int swr_close_banded(modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    static const unsigned char kEnd[2] = {0, 0};
    swr_sav_dat(0, s.band_count - 1, SWR_REC_END_BAND, 1, 2, kEnd);
    // The last block of band data reaches the file here.
    if (mseek_to(s.data_file, 0, 0) != 0) note_write_failure();
    if (swr_bdmgr_flush() != 0) s.write_failed = 1;
    int fields = kSwrBdmgrFields, bands = s.band_count, key = 0;
    if (!swr_bdmgr_is_open() || swr_bdmgr(nullptr, nullptr, &fields, &bands, &key) != 0) {
        log_report(300, "swr_close: the band directory could not be reopened\n");
        s.read_failed = 1;
    }
    s.drawing = 1;
    s.line_width = 1;
    s.line_width_m1 = 0;
    s.line_colour = s.fill_colour = s.dash_index = s.aux_colour = 0;
    swr_start_line_attributes();
    s.draw_mode = 3;
    s.get_dat_band = -1;
    s.next_replay_band = 0;

    // The first call: the callee replays the bands itself or asks for them.
    swr_band_desc desc;
    swr_fill_band_desc(&desc);
    desc.raster_model = s.raster_model;
    desc.colour_type = s.colour_type;
    swr_output_ctx ctx{callbacks, user_data, model, &desc};
    int result = callbacks && callbacks->rasterOutput ? callbacks->rasterOutput(&ctx) : 0;
    if (result >= 0 && (result & kReplayBands)) {
        // Every band is handed over while the callee accepts them; a band that
        // could not be read back whole is handed over as far as it was drawn
        // and the error is answered at the end.
        int read_error = 0;
        for (int band = 0; band < s.band_count; band++) {
            g_last_handoff = 0;
            result = swr_output_bands(band, model, callbacks, user_data);
            if (result >= 0) continue;
            if (g_last_handoff < 0 || result == g_last_handoff) break;
            if (!read_error) read_error = result;
        }
        if (result >= 0 && read_error) result = read_error;
    }
    swr_mem_band_work(-1);
    swr_close_bands();
    if ((s.write_failed || s.read_failed) && result >= 0) result = -1;
    return result;
}
