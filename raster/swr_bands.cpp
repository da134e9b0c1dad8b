#include "raster/swr_bands.h"

#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bdmgr.h"
#include "raster/swr_display_list.h"
#include "raster/swr_halftone.h"
#include "raster/swr_line_runs.h"
#include "raster/swr_lines.h"
#include "raster/swr_records.h"
#include "raster/swr_tempfile.h"

namespace {

// A payload longer than this is taken for a damaged directory record (a
// smaller limit may be set for tests).
constexpr std::int64_t kMaxPayload = 1 << 28;
std::int64_t g_max_payload = kMaxPayload;

constexpr int kKeptBuffer = 0x20;
constexpr int kReplayBands = 1;

// The band data file, a descriptor of its own: its writes come already
// gathered (a stage's regions in one call, a large payload whole), so they go
// straight to the system at the file's end, without a block buffer of 1 MiB
// (its first touch and a copy of every byte), and the replay reads it at
// offsets. Small writes (a stage flushed while one band's region filled
// alone: a page drawn band by band; the small regions of many bands) are combined in a buffer of 1 MiB taken
// when first needed (its pages touched only as far as it fills), so that the
// system is not called for each.
std::int64_t g_data_end = 0;  // the file's end, the combined bytes included

constexpr std::int64_t kCombineBytes = 1 << 20;
// Writes of at least this, in parts of at least the second on average, go straight to the file.
constexpr std::int64_t kDirectBytes = 32 * 1024;
constexpr std::int64_t kDirectPartBytes = 16 * 1024;
struct Combine {
    unsigned char* bytes = nullptr;
    std::int64_t used = 0;
    bool none = false;  // no memory for it on this page
};
Combine g_combine;

// Writes the parts at `at` in the data file, in order: false when they could
// not all be written.
bool write_parts(iovec* parts, int count, std::int64_t at) {
    const int fd = swr_page.data_file;
    int first = 0;
    while (first < count) {
        const int n = std::min(count - first, 512);
        const ssize_t done = pwritev(fd, parts + first, n, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        // Past the parts written whole, and into the one cut short.
        std::size_t left = static_cast<std::size_t>(done);
        while (first < count && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (left > 0) {
            parts[first].iov_base = static_cast<unsigned char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

// The combined bytes to the file: false when they could not be written.
bool data_flush() {
    Combine& c = g_combine;
    if (c.used == 0) return true;
    iovec one{c.bytes, static_cast<std::size_t>(c.used)};
    const bool ok = write_parts(&one, 1, g_data_end - c.used);
    c.used = 0;
    return ok;
}

// Writes the parts at the end of the data file, in order: false when they
// (or the combined bytes before them) could not all be written.
bool data_write(iovec* parts, int count) {
    std::int64_t total = 0;
    for (int i = 0; i < count; i++) total += static_cast<std::int64_t>(parts[i].iov_len);
    Combine& c = g_combine;
    const bool small = total < kDirectBytes || (total <= kCombineBytes && total < kDirectPartBytes * count);
    if (small && !c.bytes && !c.none) {
        c.bytes = static_cast<unsigned char*>(Dara_aloc("swr_bands.c", __LINE__, kCombineBytes));
        c.none = !c.bytes;
    }
    if (small && c.bytes) {
        if (c.used + total > kCombineBytes && !data_flush()) return false;
        for (int i = 0; i < count; i++) {
            if (parts[i].iov_len > 0) std::memcpy(c.bytes + c.used, parts[i].iov_base, parts[i].iov_len);
            c.used += static_cast<std::int64_t>(parts[i].iov_len);
        }
        g_data_end += total;
        return true;
    }
    if (!data_flush() || !write_parts(parts, count, g_data_end)) return false;
    g_data_end += total;
    return true;
}

void release_combine() {
    if (g_combine.bytes) DARA_FREE(g_combine.bytes);
    g_combine = Combine{};
}

// Reads up to length bytes of the data file at offset (the combined bytes
// written first): the bytes delivered (fewer at its end), or -1.
std::int64_t data_read(std::int64_t offset, void* buffer, std::int64_t length) {
    if (!data_flush()) return -1;
    return fd_read_at(swr_page.data_file, buffer, length, offset);
}

void note_write_failure() {
    if (!swr_page.write_failed)
        log_report(300,
                   "swr_sav_dat: Could not write band data--\n check permissions and space\n available!!\n");
    swr_page.write_failed = 1;
}

// The replay reads the band data file ahead, a window at a time, and takes
// the small records of a band from there: one read of the file for many
// records. A band's records come mostly from two places in the file (its own
// payloads and those it shares with the band above, see the staging below),
// so there are two windows, the one used less recently refilled. A window
// starts at 16 KB (about a band's share of one stage flush, all a band drawn
// in random order has in one place); one whose band reads on past its end is
// refilled from there twice as long, up to 128 KB, so that a band drawn down
// the page costs few reads. The buffer is taken when first needed (without it
// the records are read one by one) and given back with the band files.
constexpr std::int64_t kWindowBytes = 16384;
constexpr std::int64_t kWindowMaxBytes = 131072;
constexpr std::int64_t kAheadBytes = 2 * kWindowMaxBytes;

struct Window {
    std::int64_t at = 0;
    std::int64_t bytes = 0;  // 0: nothing held
    std::int64_t size = 0;   // the bytes asked for when it was filled
    std::uint64_t used = 0;  // when it served a record last
};

struct DataBuffers {
    unsigned char* ahead = nullptr;  // two windows of file bytes
    Window window[2];
    std::uint64_t clock = 0;
    int last = 0;           // the window that served the last record
    bool no_ahead = false;  // the buffer could not be had for this page
    // The definitions a band's replay carries out, read a window at a time.
    unsigned char* definitions = nullptr;
    // The stage's block, kept from the recording: the windows are taken from
    // its end (memory the recording has touched, not fresh pages).
    void* spare = nullptr;
    std::size_t spare_bytes = 0;
    bool ahead_owned = false, definitions_owned = false;
    std::int64_t definitions_at = 0;
    std::int64_t definitions_bytes = 0;
    std::int64_t replayed = 0;  // definitions carried out in the band so far
};

DataBuffers g_data;

// The directory records of the band being replayed, taken a run at a time.
constexpr int kDirRun = 64;
struct DirRun {
    std::int32_t records[kDirRun * kSwrBdmgrRecordWords];
    int count = 0;
    int next = 0;
};
DirRun g_dir_run;

void release_data_buffers() {
    if (g_data.ahead && g_data.ahead_owned) DARA_FREE(g_data.ahead);
    if (g_data.definitions && g_data.definitions_owned) DARA_FREE(g_data.definitions);
    if (g_data.spare) DARA_FREE(g_data.spare);
    g_data = DataBuffers{};
}

// `bytes` for a window, ending `from_end` bytes before the end of the kept
// stage block, or a block of its own (owned true); null without memory.
unsigned char* window_memory(std::size_t bytes, std::size_t from_end, bool* owned) {
    DataBuffers& d = g_data;
    *owned = false;
    if (d.spare && d.spare_bytes >= from_end + bytes)
        return static_cast<unsigned char*>(d.spare) + (d.spare_bytes - from_end - bytes);
    *owned = true;
    return static_cast<unsigned char*>(Dara_aloc("swr_bands.c", __LINE__, bytes));
}

// Recording stages the payloads in memory, one region a band, and writes a
// region to the data file whole when the stage is flushed, so that a band's
// payloads lie together in the file whatever order the page is drawn in. A
// payload goes to the region of its first band (written once however many
// bands it touches); one too large for a region is written at once. The
// directory records wait in a list for each band, already in the directory's
// five words (a payload still in a region names the region in the offset's
// high word, as -1 - region, and its place there in the low word), and reach
// the directory band by band at the flush as runs of consecutive records, so
// that a band's list lies together in the directory too. The stage is flushed
// when a region or a band's list is full and at the end of the page: its
// memory is fixed whatever the number of records.
//
// The records made for every band are recorded once and no band list holds
// them. The settings (dash index, caps, join, auxiliary colour, drawing mode,
// clip rectangle) are kept as the last of each; the definitions (patterns,
// dash styles, protection regions) are written once and listed in recording
// order in the definition list. Each of these moves the page's settings
// epoch on. Before a band's own record made in an epoch the band has not
// seen, its list gets one settings record (SWR_REC_SETTINGS): its payload,
// written once an epoch (again after a flush), holds the settings then and
// the number of definitions made so far. The replay of a band carries the
// definitions out up to that number and then takes the settings. So the band
// files grow with the drawing and not with the number of bands.
constexpr std::int64_t kStageBytes = 256 * 1024;
constexpr std::int32_t kStageRecords = 8192;  // shared evenly among the bands, at least 8 a band
constexpr std::int64_t kCommonBytes = 128 * 1024;
// However many bands there are, each band has a region of up to 8 KB and room
// for up to 256 records of its own, as far as 8 MB of each allow (at least
// 2 KB and 64 records).
constexpr std::int64_t kBandRegionBytes = 8192, kMinRegionBytes = 2048;
constexpr std::int32_t kBandRecords = 256, kMinBandRecords = 64;
constexpr std::int64_t kManyBandsBytes = 8 << 20;
constexpr std::int32_t kCommonRecords = 8192;

// The settings record's payload, in words.
enum SettingsWord {
    kSetDefinitions,  // definitions made before it
    kSetHave,         // bit per setting: made at least once (else the band's reset value stays)
    kSetDash,
    kSetCap,
    kSetDashCap,
    kSetJoin,
    kSetMiter,
    kSetAux,
    kSetTransparent,
    kSetMode,
    kSetModeValue,
    kSetClip,  // four words
    kSettingsWords = kSetClip + 4
};
enum SettingsBit { kHaveDash = 1, kHaveCap = 2, kHaveJoin = 4, kHaveAux = 8, kHaveMode = 16, kHaveClip = 32 };

// One definition of the page: its record type, payload length and place in
// the data file (-1: its payload could not be written).
struct Definition {
    std::int32_t type;
    std::int32_t length;
    std::int64_t offset;
};

struct Stage {
    void* block = nullptr;  // everything below in one tracked block
    std::size_t block_bytes = 0;
    unsigned char* bytes = nullptr;
    std::int64_t region_bytes = 0;
    std::int64_t* used = nullptr;     // bytes staged in each band's region
    std::int64_t* base = nullptr;     // at the flush: where the region went in the file, -1 lost
    std::int32_t* staged = nullptr;   // records staged for each band
    std::int32_t* records = nullptr;  // band_records x five words for each band
    std::int64_t* seen = nullptr;     // for each band: the settings epoch of its last settings record
    std::int32_t band_records = 0;
    std::int32_t bands = 0;
    // The definitions staged since the last flush: five words each, their
    // payloads in the common region (region number `bands`) or in the file.
    std::int32_t* common = nullptr;
    std::int32_t common_count = 0;
    unsigned char* common_bytes = nullptr;
    std::int64_t common_used = 0;
    // The settings: the last of each, the epoch, and the settings record of
    // the epoch staged in the common region (-1: none since the last flush).
    std::int32_t settings[kSettingsWords] = {};
    std::int64_t epoch = 0;
    std::int64_t staged_epoch = -1;
    std::int32_t settings_at = 0;
};

Stage g_stage;
std::int64_t g_recorded_bytes = 0;

// The definition list of the page (recording appends, every band's replay
// reads it from the start), in tracked memory grown by half.
struct Definitions {
    Definition* list = nullptr;
    std::int64_t count = 0;
    std::int64_t room = 0;
    bool lost = false;  // one could not be listed: the page cannot be drawn whole
};
Definitions g_definitions;

void release_definitions() {
    if (g_definitions.list) DARA_FREE(g_definitions.list);
    g_definitions = Definitions{};
}

bool add_definition(std::int32_t type, std::int32_t length, std::int64_t offset) {
    Definitions& d = g_definitions;
    if (d.count == d.room) {
        const std::int64_t room = d.room < 64 ? 64 : d.room + d.room / 2;
        const auto bytes = static_cast<std::size_t>(room) * sizeof(Definition);
        void* p = d.list ? Dara_raloc("swr_bands.c", __LINE__, d.list, bytes)
                         : Dara_aloc("swr_bands.c", __LINE__, bytes);
        if (!p) {
            if (!d.lost) log_report(300, "swr_sav_dat: no memory for the page's definition list\n");
            d.lost = true;
            swr_page.write_failed = 1;
            return false;
        }
        d.list = static_cast<Definition*>(p);
        d.room = room;
    }
    d.list[d.count++] = Definition{type, length, offset};
    return true;
}

void release_stage() {
    if (g_stage.block) DARA_FREE(g_stage.block);
    g_stage = Stage{};
}

// The recording is over: the stage's block is kept for the replay's windows.
void stage_to_replay() {
    DataBuffers& d = g_data;
    if (g_stage.block && !d.spare && !d.ahead && !d.definitions) {
        d.spare = g_stage.block;
        d.spare_bytes = g_stage.block_bytes;
        g_stage.block = nullptr;
    }
    release_stage();
}

// Takes the stage for a page of `bands` bands; without it (no memory, or
// regions too small to be worth it) every payload is written at once.
void take_stage(int bands) {
    release_stage();
    release_definitions();
    if (bands <= 0) return;
    const std::int64_t region =
        std::max({kStageBytes / bands / 8 * 8, std::min(kBandRegionBytes, kManyBandsBytes / bands / 8 * 8),
                  kMinRegionBytes});
    const std::size_t n = static_cast<std::size_t>(bands);
    const std::int32_t band_records = static_cast<std::int32_t>(std::max<std::int64_t>(
        {kStageRecords / bands,
         std::min<std::int64_t>(kBandRecords, kManyBandsBytes / bands / ((kSwrBdmgrFields + 1) * 4)),
         kMinBandRecords}));
    const std::size_t bytes =
        n * static_cast<std::size_t>(region) + (n + 1) * 2 * sizeof(std::int64_t) + n * sizeof(std::int64_t) +
        n * sizeof(std::int32_t) +
        n * static_cast<std::size_t>(band_records) * kSwrBdmgrFields * sizeof(std::int32_t) +
        static_cast<std::size_t>(kCommonRecords) * kSwrBdmgrFields * sizeof(std::int32_t) +
        static_cast<std::size_t>(kCommonBytes);
    g_stage.block = Dara_aloc("swr_bands.c", __LINE__, bytes);
    if (!g_stage.block) return;
    g_stage.block_bytes = bytes;
    auto* p = static_cast<unsigned char*>(g_stage.block);
    g_stage.used = reinterpret_cast<std::int64_t*>(p);
    p += (n + 1) * sizeof(std::int64_t);
    g_stage.base = reinterpret_cast<std::int64_t*>(p);
    p += (n + 1) * sizeof(std::int64_t);
    g_stage.seen = reinterpret_cast<std::int64_t*>(p);
    p += n * sizeof(std::int64_t);
    g_stage.records = reinterpret_cast<std::int32_t*>(p);
    p += n * static_cast<std::size_t>(band_records) * kSwrBdmgrFields * sizeof(std::int32_t);
    g_stage.common = reinterpret_cast<std::int32_t*>(p);
    p += static_cast<std::size_t>(kCommonRecords) * kSwrBdmgrFields * sizeof(std::int32_t);
    g_stage.staged = reinterpret_cast<std::int32_t*>(p);
    p += n * sizeof(std::int32_t);
    g_stage.common_bytes = p;
    p += kCommonBytes;
    g_stage.bytes = p;
    g_stage.region_bytes = region;
    g_stage.band_records = band_records;
    g_stage.bands = bands;
    for (std::size_t i = 0; i < n; i++) {
        g_stage.used[i] = 0;
        g_stage.staged[i] = 0;
        g_stage.seen[i] = 0;  // the settings a page opens with are those every band starts with
    }
}

// The record types made for every band that no band list holds.
inline bool is_setting(int type) {
    return type == SWR_REC_DASH || type == SWR_REC_LINE_CAP || type == SWR_REC_LINE_JOIN ||
           type == SWR_REC_AUX_COLOUR || type == SWR_REC_DRAW_MODE || type == SWR_REC_CLIP;
}
inline bool is_definition(int type) {
    return type == SWR_REC_PATTERN || type == SWR_REC_DASH_STYLE || type == SWR_REC_PROTECT;
}
// Whether a record of the bands first..last is recorded once for all of them.
inline bool shared_by_all(int type, int first_band, int last_band) {
    return first_band == 0 && last_band == g_stage.bands - 1 && (is_setting(type) || is_definition(type));
}

bool write_payload(const void* data, std::int64_t bytes);

// Hands a band's run of directory records over; a failure is reported as for a single record.
void add_run(const std::int32_t* run, std::int32_t count) {
    if (count <= 0) return;
    const int rc = swr_bdmgr_add_run(run, count);
    if (rc != 0) {
        log_report(100, "swr_sav_dat: Could not output band directory record\n");
        if (rc == -4) swr_page.write_failed = 1;  // a directory page was lost: the band misses records
    }
}

// The next staged record of the band (room for it, and for the settings
// record before it, checked by the caller). A band that has not seen the
// current settings takes the settings record first (the end of the band
// needs none).
inline std::int32_t* stage_record(int band, int type) {
    Stage& g = g_stage;
    std::int32_t* w =
        g.records + (static_cast<std::ptrdiff_t>(band) * g.band_records + g.staged[band]++) * kSwrBdmgrFields;
    if (g.seen[band] != g.epoch && type != SWR_REC_END_BAND) {
        g.seen[band] = g.epoch;
        w[0] = band;
        w[1] = SWR_REC_SETTINGS;
        w[2] = kSettingsWords * 4;
        w[3] = -1 - g.bands;
        w[4] = g.settings_at;
        w = g.records +
            (static_cast<std::ptrdiff_t>(band) * g.band_records + g.staged[band]++) * kSwrBdmgrFields;
    }
    return w;
}

// Whether every band of first..last has room for two more records.
inline bool lists_have_room(int first_band, int last_band) {
    for (int band = first_band; band <= last_band; band++)
        if (g_stage.staged[band] + 2 > g_stage.band_records) return false;
    return true;
}

// A staged record's payload in a region: its place in the file now. False
// when the region could not be written (the payload is lost).
inline bool place_payload(const Stage& g, std::int32_t* w) {
    if (w[3] >= 0) return true;
    const std::int64_t at = g.base[-1 - w[3]];
    if (at < 0) return false;
    const std::int64_t offset = at + static_cast<std::uint32_t>(w[4]);
    w[3] = static_cast<std::int32_t>(offset >> 32);
    w[4] = static_cast<std::int32_t>(offset & 0xFFFFFFFF);
    return true;
}

// Writes every band's region and the common region to the data file, the
// staged definitions to the definition list and the staged directory records
// to the directory, band by band. A region that could not be written gets no
// directory records (a definition whose payload is lost is listed as lost).
void flush_stage() {
    Stage& g = g_stage;
    if (!g.block) return;
    // The regions one after another at the file's end, in one gathered write
    // (each alone when the list cannot be had).
    std::vector<iovec> parts;
    try {
        parts.reserve(static_cast<std::size_t>(g.bands) + 1);
    } catch (...) {
    }
    const bool gather = parts.capacity() > static_cast<std::size_t>(g.bands);
    std::int64_t at = g_data_end;
    const auto take_region = [&](std::int32_t r, unsigned char* bytes, std::int64_t& used) {
        g.base[r] = -1;
        if (used == 0) return;
        iovec part{bytes, static_cast<std::size_t>(used)};
        if (gather) {
            g.base[r] = at;
            at += used;
            parts.push_back(part);
        } else if (const std::int64_t own = g_data_end; data_write(&part, 1)) {
            g.base[r] = own;
        } else {
            note_write_failure();
        }
        used = 0;
    };
    for (std::int32_t b = 0; b < g.bands; b++) take_region(b, g.bytes + b * g.region_bytes, g.used[b]);
    take_region(g.bands, g.common_bytes, g.common_used);
    if (!parts.empty() && !data_write(parts.data(), static_cast<int>(parts.size()))) {
        // None of them is read back.
        note_write_failure();
        for (std::int32_t r = 0; r <= g.bands; r++) g.base[r] = -1;
    }
    for (std::int32_t c = 0; c < g.common_count; c++) {
        std::int32_t* w = g.common + static_cast<std::ptrdiff_t>(c) * kSwrBdmgrFields;
        const std::int64_t offset =
            place_payload(g, w) ? static_cast<std::int64_t>(
                                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(w[3])) << 32) |
                                      static_cast<std::uint32_t>(w[4]))
                                : -1;
        add_definition(w[1], w[2], offset);
    }
    g.common_count = 0;
    g.staged_epoch = -1;
    for (std::int32_t b = 0; b < g.bands; b++) {
        const std::int32_t n = g.staged[b];
        if (n == 0) continue;
        std::int32_t* own = g.records + static_cast<std::ptrdiff_t>(b) * g.band_records * kSwrBdmgrFields;
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < n; i++) {
            std::int32_t* w = own + static_cast<std::ptrdiff_t>(i) * kSwrBdmgrFields;
            if (!place_payload(g, w)) continue;
            if (kept != i)
                std::memmove(own + static_cast<std::ptrdiff_t>(kept) * kSwrBdmgrFields, w,
                             kSwrBdmgrFields * 4);
            kept++;
        }
        add_run(own, kept);
        g.staged[b] = 0;
    }
}

// Makes the settings record of the current epoch lie in the common region,
// flushing the stage first when the region has no room left for it.
void stage_settings() {
    Stage& g = g_stage;
    if (g.staged_epoch == g.epoch) return;
    constexpr std::int64_t bytes = kSettingsWords * 4;
    if (g.common_used + bytes > kCommonBytes) flush_stage();
    g.settings[kSetDefinitions] =
        static_cast<std::int32_t>(std::min<std::int64_t>(g_definitions.count + g.common_count, INT32_MAX));
    std::memcpy(g.common_bytes + g.common_used, g.settings, bytes);
    g.settings_at = static_cast<std::int32_t>(g.common_used);
    g.common_used += bytes;
    g.staged_epoch = g.epoch;
}

// Takes a record made for every band: a setting is kept as the last of its
// kind, a definition staged once (its payload in the common region, or
// written at once when large).
bool record_shared(int type, std::int64_t bytes, const void* data) {
    Stage& g = g_stage;
    g.epoch++;
    if (is_setting(type)) {
        std::int32_t w[4] = {};
        std::memcpy(w, data, static_cast<std::size_t>(std::min<std::int64_t>(bytes, sizeof w)));
        std::int32_t* k = g.settings;
        switch (type) {
            case SWR_REC_DASH:
                k[kSetDash] = w[0];
                k[kSetHave] |= kHaveDash;
                break;
            case SWR_REC_LINE_CAP:
                k[kSetCap] = w[0];
                k[kSetDashCap] = w[1];
                k[kSetHave] |= kHaveCap;
                break;
            case SWR_REC_LINE_JOIN:
                k[kSetJoin] = w[0];
                k[kSetMiter] = w[1];  // the limit's float bits
                k[kSetHave] |= kHaveJoin;
                break;
            case SWR_REC_AUX_COLOUR:
                k[kSetAux] = w[0];
                k[kSetTransparent] = static_cast<std::int16_t>(w[1] & 0xFFFF);
                k[kSetHave] |= kHaveAux;
                break;
            case SWR_REC_DRAW_MODE:
                k[kSetMode] = w[0];
                k[kSetModeValue] = w[1];
                k[kSetHave] |= kHaveMode;
                break;
            default:  // the clip rectangle
                std::memcpy(k + kSetClip, w, sizeof w);
                k[kSetHave] |= kHaveClip;
                break;
        }
        return true;
    }
    const std::int64_t padded = (bytes + 3) & ~std::int64_t{3};
    if (g.common_count >= kCommonRecords ||
        (padded * 4 <= kCommonBytes && g.common_used + padded > kCommonBytes))
        flush_stage();
    std::int32_t high, low;
    if (padded * 4 > kCommonBytes) {
        const std::int64_t offset = g_data_end;
        if (!write_payload(data, bytes)) {
            add_definition(type, static_cast<std::int32_t>(bytes), -1);
            return false;
        }
        high = static_cast<std::int32_t>(offset >> 32);
        low = static_cast<std::int32_t>(offset & 0xFFFFFFFF);
    } else {
        unsigned char* to = g.common_bytes + g.common_used;
        if (padded > bytes) std::memset(to + padded - 4, 0, 4);
        if (bytes > 0) std::memcpy(to, data, static_cast<std::size_t>(bytes));
        high = -1 - g.bands;
        low = static_cast<std::int32_t>(g.common_used);
        g.common_used += padded;
    }
    std::int32_t* w = g.common + static_cast<std::ptrdiff_t>(g.common_count++) * kSwrBdmgrFields;
    w[0] = 0;
    w[1] = type;
    w[2] = static_cast<std::int32_t>(bytes);
    w[3] = high;
    w[4] = low;
    return true;
}

// Writes a payload at the end of the data file, followed by the zero bytes
// that bring the next one to a word: false (reported) when it could not be written.
bool write_payload(const void* data, std::int64_t bytes) {
    static unsigned char kZeros[4] = {0, 0, 0, 0};
    const int pad = static_cast<int>((4 - bytes % 4) % 4);
    iovec parts[2] = {{const_cast<void*>(data), static_cast<std::size_t>(bytes)},
                      {kZeros, static_cast<std::size_t>(pad)}};
    if (!data_write(parts, pad ? 2 : 1)) {
        note_write_failure();
        return false;
    }
    return true;
}

// Copies a small payload (up to 64 bytes) with a few fixed-size moves,
// overlapping where the length is not a multiple of the move: without a call.
inline void copy_small(unsigned char* to, const unsigned char* from, std::size_t n) {
    if (n >= 16) {
        if (n >= 32) {
            std::memcpy(to, from, 32);
            std::memcpy(to + n - 32, from + n - 32, 32);
        } else {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        }
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; i++) to[i] = from[i];
    }
}

// Stages a payload for the bands first..last (at least one band): false when
// it could not be written.
bool stage_payload(int first_band, int last_band, int type, std::int64_t bytes, const void* data) {
    Stage& g = g_stage;
    if (shared_by_all(type, first_band, last_band)) return record_shared(type, bytes, data);
    if (!lists_have_room(first_band, last_band)) flush_stage();
    const bool large = bytes * 4 > g.region_bytes;
    const std::int64_t padded = (bytes + 3) & ~std::int64_t{3};
    if (!large && g.used[first_band] + padded > g.region_bytes) flush_stage();
    // The settings record before the payload: a flush it needs leaves room for the rest.
    if (type != SWR_REC_END_BAND) stage_settings();
    std::int32_t high, low;
    if (large) {
        // Large: written at once.
        const std::int64_t offset = g_data_end;
        if (!write_payload(data, bytes)) return false;
        high = static_cast<std::int32_t>(offset >> 32);
        low = static_cast<std::int32_t>(offset & 0xFFFFFFFF);
    } else {
        // Each payload starts on a word: the replay hands it over where it lies.
        const std::int64_t offset = g.used[first_band];
        unsigned char* to = g.bytes + first_band * g.region_bytes + offset;
        if (bytes > 0) std::memcpy(to, data, static_cast<std::size_t>(bytes));
        for (std::int64_t i = bytes; i < padded; i++) to[i] = 0;
        g.used[first_band] += padded;
        high = -1 - first_band;
        low = static_cast<std::int32_t>(offset);
    }
    for (int band = first_band; band <= last_band; band++) {
        std::int32_t* w = stage_record(band, type);
        w[0] = band;
        w[1] = type;
        w[2] = static_cast<std::int32_t>(bytes);
        w[3] = high;
        w[4] = low;
    }
    return true;
}

// Stores every 16-bit word big-endian, so each plane row is a most-significant-first byte stream.
void planes_to_output_order(std::uint16_t* words, std::int64_t count) {
    auto* b = reinterpret_cast<unsigned char*>(words);
    std::int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
        // Eight words at a time: the two bytes of each swapped.
        for (; i + 8 <= count; i += 8) {
            auto* p = reinterpret_cast<__m128i*>(words + i);
            const __m128i v = _mm_loadu_si128(p);
            _mm_storeu_si128(p, _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
#endif
        for (; i + 4 <= count; i += 4) {
            std::uint64_t v;
            std::memcpy(&v, words + i, sizeof v);
            v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
            std::memcpy(words + i, &v, sizeof v);
        }
    }
    for (; i < count; i++) {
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

void report_bust(long number, int type, int band, std::int32_t length, const unsigned char* p,
                 std::int64_t bytes_read, int last_type) {
    log_report(100, "swr_output_bands: data bust@record: %ld\n", number);
    log_report(100, "-typecode: %ld, band: %ld, len1: %ld\n", static_cast<long>(type),
               static_cast<long>(band), static_cast<long>(length));
    log_report(100, "-last_type: %ld\n", static_cast<long>(last_type));
    std::string hex;
    std::int64_t shown = p ? std::min<std::int64_t>(24, bytes_read) : 0;
    for (std::int64_t i = 0; i < shown; i++) {
        char t[4];
        if (i > 0 && i % 4 == 0) hex += ' ';
        std::snprintf(t, sizeof t, "%02x", p[i]);
        hex += t;
    }
    hex += '\n';
    log_report_text(100, hex.c_str());
    // The directory record handed out last.
    const std::int32_t* rec = g_dir_run.next > 0
                                  ? g_dir_run.records + kSwrBdmgrRecordWords * (g_dir_run.next - 1)
                                  : g_dir_run.records;
    std::string words;
    for (int i = 0; i < 6; i++) words += std::to_string(static_cast<long>(rec[i])) + " ";
    words += '\n';
    log_report_text(100, words.c_str());
    // The band misses what the record held: the page fails, as for a record
    // too large to be kept.
    if (!swr_page.read_failed)
        log_report(100, "The page cannot be drawn: a band record is damaged (band %ld)\n",
                   static_cast<long>(band));
    swr_page.read_failed = 1;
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

namespace swr_detail {

RowDivider g_row_divider;

void set_row_divider(std::int32_t rows_per_band) {
    g_row_divider.rows = rows_per_band;
    g_row_divider.m = rows_per_band > 1 ? UINT64_MAX / static_cast<std::uint64_t>(rows_per_band) + 1 : 0;
}

}  // namespace swr_detail

namespace {

// Every record that is not a small one staged at once (below).
__attribute__((noinline)) int sav_dat_general(int first_band, int last_band, int type, std::int64_t count,
                                              std::int64_t size, const void* data) {
    swr_page_state& s = swr_page;
    std::int64_t bytes;
    if (s.data_file < 0 || count < 0 || size < 0) return -1;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > g_max_payload) {
        // The replay would take such a record for a damaged one: the page
        // cannot be drawn whole, and says which primitive it lost.
        const char* what = type >= 0 && type < SWR_REC_TYPES ? swr_record_table[type].name : "record";
        log_report(100,
                   "The page cannot be drawn: a %s of %lld x %lld bytes is larger than a band record may be "
                   "(%lld bytes)\n",
                   what, static_cast<long long>(count), static_cast<long long>(size),
                   static_cast<long long>(g_max_payload));
        s.write_failed = 1;
        return -1;
    }
    if (bytes > 0 && !data) return -1;
    g_data.window[0].bytes = g_data.window[1].bytes = 0;  // what was read ahead may change
    g_recorded_bytes += bytes;
    if (g_stage.block && first_band >= 0 && first_band <= last_band && last_band < g_stage.bands)
        return stage_payload(first_band, last_band, type, bytes, data) ? 0 : -1;
    const std::int64_t offset = g_data_end;
    if (!write_payload(data, bytes)) return -1;  // the payload is lost: no directory record points at it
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

}  // namespace

namespace {

// Where the usual small record of `bytes` goes when the stage has room for it
// (each payload starting on a word: the replay hands it over where it lies),
// or null when it takes the general way.
inline unsigned char* small_payload_room(int first_band, int last_band, int type, std::int64_t bytes) {
    const Stage& g = g_stage;
    if (!g.block || first_band < 0 || first_band > last_band || last_band >= g.bands) return nullptr;
    const std::int64_t padded = (bytes + 3) & ~std::int64_t{3};
    const std::int64_t offset = g.used[first_band];
    if (padded * 4 <= g.region_bytes && offset + padded <= g.region_bytes && bytes <= g_max_payload &&
        !shared_by_all(type, first_band, last_band) &&
        (g.staged_epoch == g.epoch || type == SWR_REC_END_BAND) && lists_have_room(first_band, last_band)) {
        unsigned char* to = g.bytes + first_band * g.region_bytes + offset;
        if (padded > bytes) std::memset(to + padded - 4, 0, 4);
        return to;
    }
    return nullptr;
}

// The small record's payload is in its place (small_payload_room): its
// directory records for the bands first..last.
inline void stage_small(int first_band, int last_band, int type, std::int64_t bytes) {
    Stage& g = g_stage;
    g_data.window[0].bytes = g_data.window[1].bytes = 0;  // what was read ahead may change
    g_recorded_bytes += bytes;
    const std::int64_t offset = g.used[first_band];
    g.used[first_band] = offset + ((bytes + 3) & ~std::int64_t{3});
    for (int band = first_band; band <= last_band; band++) {
        std::int32_t* w = stage_record(band, type);
        w[0] = band;
        w[1] = type;
        w[2] = static_cast<std::int32_t>(bytes);
        w[3] = -1 - first_band;
        w[4] = static_cast<std::int32_t>(offset);
    }
}

}  // namespace

int swr_sav_dat(int first_band, int last_band, int type, std::int64_t count, std::int64_t size,
                const void* data) {
    // Runs of long lines held for the bands go first: each band's records
    // keep the order of the drawing.
    if (swr_line_runs_pending) swr_flush_polyline_runs();
    if (data && static_cast<std::uint64_t>(count) <= 0xFFFF && static_cast<std::uint64_t>(size) <= 0xFFFF) {
        const std::int64_t bytes = count * size;
        if (unsigned char* to = small_payload_room(first_band, last_band, type, bytes)) {
            // The usual small record with room for it: staged here.
            if (bytes <= 64)
                copy_small(to, static_cast<const unsigned char*>(data), static_cast<std::size_t>(bytes));
            else
                std::memcpy(to, data, static_cast<std::size_t>(bytes));
            stage_small(first_band, last_band, type, bytes);
            return 0;
        }
    }
    return sav_dat_general(first_band, last_band, type, count, size, data);
}

bool swr_stage_words(int first_band, int last_band, int type, const std::int32_t* const* parts,
                     const std::int64_t* counts, int part_count, std::int64_t words) {
    if (swr_line_runs_pending) swr_flush_polyline_runs();
    unsigned char* to = words <= 16 ? small_payload_room(first_band, last_band, type, words * 4) : nullptr;
    if (!to) return false;
    for (int i = 0; i < part_count; ++i) {
        const auto bytes = static_cast<std::size_t>(counts[i]) * 4;
        copy_small(to, reinterpret_cast<const unsigned char*>(parts[i]), bytes);
        to += bytes;
    }
    stage_small(first_band, last_band, type, words * 4);
    return true;
}

std::int64_t swr_recorded_bytes() {
    return g_recorded_bytes;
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
    take_stage(s.band_count);
    swr_forget_polyline_runs();
    g_recorded_bytes = 0;
    return 0;
}

void swr_close_bands() {
    swr_page_state& s = swr_page;
    swr_forget_polyline_runs();
    release_data_buffers();
    release_stage();
    release_definitions();
    release_combine();
    if (s.data_file >= 0) close(s.data_file);
    s.data_file = -1;
    g_data_end = 0;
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
    DirRun& c = g_dir_run;
    if (band != s.get_dat_band || c.next >= c.count) {
        int start = 0;
        if (band != s.get_dat_band) {
            start = 1;
            s.get_dat_band = band;
        }
        c.count = c.next = 0;
        const int rc = swr_bdmgr_next_run(band, c.records, kDirRun, start);
        if (rc <= 0) {
            log_report(100, "swr_get_dat: directory read error: band= %ld, err code= %ld\n",
                       static_cast<long>(band), static_cast<long>(rc));
            return rc;
        }
        c.count = rc;
    }
    const std::int32_t* record = c.records + kSwrBdmgrRecordWords * c.next++;
    *type = record[1];
    *length = record[2];
    const std::int32_t bytes = record[2];
    if (bytes < 0 || bytes > g_max_payload) return SWR_GET_DAMAGED;
    const std::int64_t offset =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(record[3])) << 32) |
                                  static_cast<std::uint32_t>(record[4]));
    const auto unreadable = [&] {
        if (!s.write_failed && !s.read_failed)
            log_report(300, "swr_get_dat: band data could not be read back: band= %ld, offset= %lld\n",
                       static_cast<long>(band), static_cast<long long>(offset));
        s.read_failed = 1;
        return -1;
    };
    // A payload starts on a word and is followed by zero bytes up to the next
    // one: a small one is handed over where it lies in a read-ahead window.
    const std::int64_t padded = (static_cast<std::int64_t>(bytes) + 3) & ~std::int64_t{3};
    DataBuffers& d = g_data;
    if (padded <= kWindowBytes && offset % 4 == 0) {
        if (!d.ahead && !d.no_ahead) {
            d.ahead = window_memory(kAheadBytes, 0, &d.ahead_owned);
            d.no_ahead = !d.ahead;
        }
        if (d.ahead) {
            int k = -1;
            for (int i : {d.last, 1 - d.last}) {
                const Window& w = d.window[i];
                if (offset >= w.at && offset - w.at + padded <= w.bytes) {
                    k = i;
                    break;
                }
            }
            if (k < 0) {
                // The file from the record on into the window whose records
                // this one follows, twice as far as it read last; else into
                // the one used less recently, a first window's length.
                std::int64_t size = kWindowBytes;
                for (int i : {d.last, 1 - d.last}) {
                    const Window& w = d.window[i];
                    if (w.bytes > 0 && offset >= w.at && offset <= w.at + w.bytes) {
                        k = i;
                        size = std::min(2 * w.size, kWindowMaxBytes);
                        break;
                    }
                }
                if (k < 0) k = d.window[0].used <= d.window[1].used ? 0 : 1;
                Window& w = d.window[k];
                const std::int64_t got = data_read(offset, d.ahead + k * kWindowMaxBytes, size);
                w.at = offset;
                w.size = size;
                w.bytes = got > 0 ? got : 0;
                if (got < bytes) return unreadable();
                if (got < padded) k = -1;  // the file ends inside the last word: read as below
            }
            if (k >= 0) {
                d.window[k].used = ++d.clock;
                d.last = k;
                *payload = reinterpret_cast<const std::int32_t*>(d.ahead + k * kWindowMaxBytes +
                                                                 (offset - d.window[k].at));
                return bytes;
            }
        }
    }
    if (swr_mem_band_work(padded / 4 + 1) != 0) return SWR_GET_DAMAGED;
    if (padded > bytes) s.band_work[bytes / 4] = 0;  // the bytes after a partial last word read as zero
    if (data_read(offset, s.band_work, bytes) != bytes) return unreadable();
    *payload = s.band_work;
    return bytes;
}

namespace {

// The replay's usual case, without the call: the band's next directory
// record is in hand and its payload lies in the window that served the last
// one. False leaves everything to swr_get_dat.
inline bool next_in_hand(int band, int* type, std::int32_t* length, const std::int32_t** payload) {
    DirRun& c = g_dir_run;
    if (band != swr_page.get_dat_band || c.next >= c.count) return false;
    const std::int32_t* r = c.records + kSwrBdmgrRecordWords * c.next;
    const std::int32_t bytes = r[2];
    const std::int64_t offset =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(r[3])) << 32) |
                                  static_cast<std::uint32_t>(r[4]));
    DataBuffers& d = g_data;
    Window& w = d.window[d.last];
    const std::int64_t padded = (static_cast<std::int64_t>(bytes) + 3) & ~std::int64_t{3};
    if (bytes < 0 || (offset & 3) != 0 || offset < w.at || offset - w.at + padded > w.bytes) return false;
    c.next++;
    w.used = ++d.clock;
    *type = r[1];
    *length = bytes;
    *payload = reinterpret_cast<const std::int32_t*>(d.ahead + d.last * kWindowMaxBytes + (offset - w.at));
    return true;
}

}  // namespace

namespace {

// Carries out one definition of the page's list in the band being replayed.
// A damaged one is reported as a record of the band would be, numbered in the list from 1.
void replay_definition(const Definition& d, long number, const swr_record* settings) {
    swr_page_state& s = swr_page;
    DataBuffers& b = g_data;
    if (d.offset < 0 || d.length < 0 || d.type < 0 || d.type >= SWR_REC_TYPES) return;  // lost when recorded
    const std::int64_t padded = (static_cast<std::int64_t>(d.length) + 3) & ~std::int64_t{3};
    const unsigned char* bytes = nullptr;
    if (padded <= kWindowMaxBytes && d.offset % 4 == 0) {
        if (!b.definitions) b.definitions = window_memory(kWindowMaxBytes, kAheadBytes, &b.definitions_owned);
        if (b.definitions) {
            if (d.offset < b.definitions_at || d.offset - b.definitions_at + padded > b.definitions_bytes) {
                // As far as the definitions listed after it that lie within a window reach.
                std::int64_t want = padded;
                const Definitions& all = g_definitions;
                for (std::int64_t i = number, n = 0; i < all.count && n < 256; i++, n++) {
                    const Definition& e = all.list[i];
                    if (e.offset < d.offset || e.length < 0) continue;
                    const std::int64_t reach =
                        e.offset - d.offset + ((static_cast<std::int64_t>(e.length) + 3) & ~3);
                    if (reach > kWindowMaxBytes) break;
                    want = std::max(want, reach);
                }
                const std::int64_t got = data_read(d.offset, b.definitions, want);
                b.definitions_at = d.offset;
                b.definitions_bytes = got > 0 ? got : 0;
            }
            if (d.offset - b.definitions_at + d.length <= b.definitions_bytes)
                bytes = b.definitions + (d.offset - b.definitions_at);
        }
    }
    if (!bytes) {
        if (swr_mem_band_work(padded / 4 + 1) != 0) return;
        if (padded > d.length) s.band_work[d.length / 4] = 0;
        if (data_read(d.offset, s.band_work, d.length) != d.length) {
            if (!s.write_failed && !s.read_failed)
                log_report(300, "swr_get_dat: band data could not be read back: band= %ld, offset= %lld\n",
                           static_cast<long>(settings->band), static_cast<long long>(d.offset));
            s.read_failed = 1;
            return;
        }
        bytes = reinterpret_cast<const unsigned char*>(s.band_work);
    }
    swr_record r = *settings;
    r.type = d.type;
    r.length = d.length;
    r.words = reinterpret_cast<const std::int32_t*>(bytes);
    r.word_count = d.length / 4;
    r.bytes = bytes;
    const swr_record_fn handler = swr_record_table[d.type].handler;
    if (!handler || handler(&r) == SWR_RECORD_DAMAGED)
        report_bust(number, d.type, settings->band, d.length, bytes, d.length, SWR_REC_SETTINGS);
}

}  // namespace

int swr_rec_settings(const swr_record* r) {
    if (r->word_count < kSettingsWords) return SWR_RECORD_DAMAGED;
    std::int32_t k[kSettingsWords];
    std::memcpy(k, r->words, sizeof k);
    // The definitions made before it, in the order they were made.
    const std::int64_t upto = std::min<std::int64_t>(k[kSetDefinitions], g_definitions.count);
    while (g_data.replayed < upto) {
        const std::int64_t i = g_data.replayed++;
        replay_definition(g_definitions.list[i], static_cast<long>(i + 1), r);
    }
    // The settings as the page had them, each taken as it was made.
    swr_page_state& s = swr_page;
    const std::int32_t have = k[kSetHave];
    if (have & kHaveDash) {
        s.dash_index = k[kSetDash];
        if (s.dash_index > s.dash_highest) s.dash_highest = s.dash_index;
    }
    if (have & kHaveCap) {
        s.line_cap = k[kSetCap];
        s.dash_cap = k[kSetDashCap];
    }
    if (have & kHaveJoin) {
        s.line_join = k[kSetJoin];
        s.miter_limit = std::bit_cast<float>(k[kSetMiter]);
    }
    if (have & kHaveAux) {
        s.aux_colour = k[kSetAux];
        s.transparent = k[kSetTransparent];
    }
    if (have & kHaveMode) {
        s.draw_mode = k[kSetMode];
        s.draw_mode_value = k[kSetModeValue];
    }
    if (have & kHaveClip)
        swr_set_clip_rectangle(k[kSetClip], k[kSetClip + 1], k[kSetClip + 2], k[kSetClip + 3]);
    return 0;
}

// ---- Hand-off ----------------------------------------------------------------------

int swr_end_page(modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen || s.drawing == 0) return 0;
    int result = -1;
    if (band_buffers_present()) {
        if (s.dual_mode && s.halftone) s.halftone();
        // Output byte order (bit planes: unless the callee takes them as drawn).
        // Only the band's rows: the page's last band may hold fewer than the buffer.
        const std::int64_t rows = static_cast<std::int64_t>(s.band_last_row) - s.band_first_row + 1;
        if (s.dual_mode || s.raster_model == SWR_MODEL_PLANES) {
            int ct = s.dual_mode ? s.dual_colour_type : s.colour_type, first, last;
            plane_range(ct, &first, &last);
            const std::int64_t words = std::min<std::int64_t>(s.plane_bytes / 2, rows * s.words_per_row);
            for (int k = first; k <= last && !s.planes_as_drawn; k++)
                if (s.planes[k]) planes_to_output_order(s.planes[k], words);
        } else if (s.format == 5) {
            pixels_to_output_order(s.band32, std::min<std::int64_t>(s.band32_bytes / 4, rows * s.page_width));
        }
        swr_band_desc desc;
        swr_fill_band_desc(&desc);
        swr_output_ctx ctx{callbacks, user_data, model, &desc};
        // Rows the callee clears as it takes them (swr_band_row_done) are not cleared again below;
        // after the page's last band there is nothing to clear.
        const bool next_band = s.band_last_row < s.page_length - 1;
        s.rows_done = next_band ? 0 : -1;
        result = callbacks && callbacks->rasterOutput ? callbacks->rasterOutput(&ctx) : 0;
        const std::int64_t done = s.rows_done;
        s.rows_done = -1;
        g_last_handoff = result;
        const bool kept = result >= 0 && (result & kKeptBuffer);
        if (kept && !replace_kept_buffer()) {
            // The callee has the buffer and no new one can be had: the page cannot go on.
            log_report(300, "'malloc' failure in 'swr_end_page'\n");
            s.read_failed = 1;
        }
        // Cleared for the next band, as far as its rows go (a buffer taken by the callee: all of them).
        if (next_band)
            swr_clear_band(std::min<std::int64_t>(s.rows_per_band, s.page_length - 1 - s.band_last_row),
                           kept ? 0 : done);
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
    s.page_clip_first_row = 0;
    s.page_clip_last_row = s.page_length - 1;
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
    g_data.replayed = 0;  // the band's tables start empty
    long number = 0;
    int last_type = -1;
    swr_record rec{};
    rec.band = band;
    rec.model = model;
    rec.callbacks = callbacks;
    rec.user_data = user_data;
    const auto abort_test = callbacks ? callbacks->abortTest : nullptr;
    for (;;) {
        int type;
        std::int32_t length;
        const std::int32_t* payload;
        int got = next_in_hand(band, &type, &length, &payload) ? length
                                                               : swr_get_dat(band, &type, &length, &payload);
        if (got < 0 && got != SWR_GET_DAMAGED) {
            // The band's records cannot all be had: what was drawn is still handed over.
            if (!s.write_failed)
                log_report(300, "swr_output_bands: band %ld could not be read back whole (error %ld)\n",
                           static_cast<long>(band), static_cast<long>(got));
            s.read_failed = 1;
            swr_thin_line_stop();
            swr_end_page(model, callbacks, user_data);
            return got;
        }
        number++;
        rec.type = type;
        rec.length = length;
        rec.words = payload;
        rec.word_count = got >= 0 ? length / 4 : 0;
        rec.bytes = reinterpret_cast<const unsigned char*>(payload);
        if (abort_test && abort_test(0) != 0) {
            // Asked to stop: the band ends here and is handed over.
            swr_thin_line_stop();
            return swr_record_table[SWR_REC_END_BAND].handler(&rec);
        }
        const swr_record_row* row =
            got >= 0 && type >= 0 && type < SWR_REC_TYPES ? &swr_record_table[type] : nullptr;
        int r = row && row->handler ? row->handler(&rec) : SWR_RECORD_DAMAGED;
        if (type == SWR_REC_END_BAND && row) return r;
        if (r == SWR_RECORD_DAMAGED) {
            swr_thin_line_stop();
            report_bust(number, type, band, length, rec.bytes, got >= 0 ? got : 0, last_type);
        }
        last_type = type;
    }
}

namespace {
// What the replay of a banded page starts from, kept for swr_restart_replay.
struct ReplayStart {
    std::int32_t rows_per_band = 0;
    std::int32_t draw_mode_value = 0;
};
ReplayStart g_replay_start;

// The page's state at the start of its replay: the first band's window, the
// attributes every band starts with, no record read.
void start_replay() {
    swr_page_state& s = swr_page;
    s.drawing = 1;
    s.line_width = 1;
    s.line_width_m1 = 0;
    s.line_colour = s.fill_colour = s.dash_index = s.aux_colour = 0;
    swr_start_line_attributes();
    s.draw_mode = 3;
    s.get_dat_band = -1;
    s.next_replay_band = 0;
    s.rows_done = -1;
    g_dir_run = DirRun{};
    g_data.replayed = 0;
}
}  // namespace

int swr_restart_replay() {
    swr_page_state& s = swr_page;
    if (s.page_open != kSwrPageOpen || s.band_count == 0 || s.drawing == 0 ||
        g_replay_start.rows_per_band < 1 || !band_buffers_present())
        return -1;
    const std::int32_t rows = g_replay_start.rows_per_band;
    s.rows_per_band = rows;
    s.band_first_row = 0;
    s.band_last_row = std::min(rows, s.page_length) - 1;
    s.clip_first_row = 0;
    s.clip_last_row = s.band_last_row;
    s.clip_first_col = 0;
    s.clip_last_col = s.page_width - 1;
    s.page_clip_first_row = 0;
    s.page_clip_last_row = s.page_length - 1;
    s.band_empty = 0;
    s.replay_band = 0;
    swr_reset_band_attributes();
    s.draw_mode_value = g_replay_start.draw_mode_value;
    start_replay();
    swr_clear_band();
    if (s.error_rows) std::memset(s.error_rows, 0, static_cast<std::size_t>(s.page_width) * kSwrCarryBytes);
    swr_random_seed(1);  // the halftone's jitter as at the first replay
    swr_thin_line_replay_start();
    return 0;
}

int swr_close_banded(modelInfo* model, callBacks* callbacks, void* user_data) {
    swr_page_state& s = swr_page;
    static const unsigned char kEnd[2] = {0, 0};
    swr_sav_dat(0, s.band_count - 1, SWR_REC_END_BAND, 1, 2, kEnd);
    flush_stage();
    stage_to_replay();
    // The last band data reaches the file here.
    if (!data_flush()) note_write_failure();
    release_combine();
    if (swr_bdmgr_flush() != 0) s.write_failed = 1;
    int fields = kSwrBdmgrFields, bands = s.band_count, key = 0;
    if (!swr_bdmgr_is_open() || swr_bdmgr(nullptr, nullptr, &fields, &bands, &key) != 0) {
        log_report(300, "swr_close: the band directory could not be reopened\n");
        s.read_failed = 1;
    }
    start_replay();
    swr_thin_line_replay_start();
    g_replay_start = ReplayStart{s.rows_per_band, s.draw_mode_value};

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

void swr_set_record_limit(std::int64_t bytes) {
    g_max_payload = bytes > 0 && bytes < kMaxPayload ? bytes : kMaxPayload;
}

bool swr_page_failed() {
    const swr_page_state& s = swr_page;
    return s.page_open == kSwrPageOpen && s.band_count != 0 && (s.write_failed || s.read_failed);
}
