#include "raster/swr_bdmgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "raster/swr_tempfile.h"

namespace {

constexpr int kNameCapacity = 120;
constexpr int kTimeText = 26;
constexpr int kNext = 5;  // the links' words in a record
constexpr int kPrev = 6;
constexpr int kBatchPages = 8;

struct Directory {
    std::FILE* file = nullptr;
    // Header.
    std::int32_t record_count = 0;
    char time1[kTimeText] = {};
    char time2[kTimeText] = {};
    std::int32_t fields = 0;
    std::int32_t band_count = 0;
    std::int32_t slots_used = 0;
    std::int32_t key_field = 0;
    std::uint32_t magic = 0;
    std::int32_t first[kSwrBdmgrSlots];
    std::int32_t last[kSwrBdmgrSlots];
    std::int32_t band[kSwrBdmgrSlots];
    // In memory only: the slot of each band, -1 none.
    std::int32_t slot_of_band[kSwrBdmgrSlots];
    std::int64_t pages_start = 0;
    // Work record and page buffers (tracked blocks; pages in file form).
    std::int32_t* work = nullptr;
    unsigned char* page[2] = {nullptr, nullptr};
    std::int32_t page_no[2] = {-1, -1};
    bool dirty[2] = {false, false};
    // Records held from the start of each buffer's page; the slots after them
    // are filled with -1 words only when the page is written.
    std::int32_t filled[2] = {0, 0};
    int current = 0;
    std::int32_t added = 0;  // records added since the header was written
    // The walk.
    std::int32_t walk_band = -1;
    bool started = false;
    std::int32_t next = -1;
    int direction = 1;
    std::int64_t steps = 0;
    int pending = 0;  // an error met by a run walk, answered by the next call
    // Consecutive pages on their way to or from the file, so that the file
    // sees few large transfers instead of one per page (the system's cost
    // of a transfer falls steeply with its size): pages written back are
    // gathered here and written together; a walk that goes on from page to
    // page reads the pages after the one it asks for here as well. A page
    // held in a page buffer is newer than its copy here; a page held here is
    // newer than the file. Taken when first needed; without it every page
    // goes to and from the file alone.
    unsigned char* batch = nullptr;
    bool no_batch = false;  // the block could not be had
    std::int32_t batch_first = -1;
    std::int32_t batch_pages = 0;
    bool batch_dirty = false;        // bytes not yet in the file
    std::int64_t batch_written = 0;  // the bytes from the first page on that are in the file
    std::int32_t last_loaded = -2;   // the page loaded last, and how many loads before it went on by one page
    int sequential_loads = 0;
    swr_bdmgr_counts counts{0, 0, 0, 0};
};

Directory g_dir;

void put32(unsigned char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        p[3] = static_cast<unsigned char>(v >> 24);
    }
}

std::int32_t get32(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
}

// A record's seven words from its file form.
inline void get_record(const unsigned char* r, std::int32_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, r, kSwrBdmgrRecordWords * 4);
    } else {
        for (int i = 0; i < kSwrBdmgrRecordWords; i++) out[i] = get32(r + 4 * i);
    }
}

unsigned char* record_at(int buffer, std::int32_t number) {
    return g_dir.page[buffer] +
           static_cast<std::size_t>(number % kSwrBdmgrPageRecords) * kSwrBdmgrRecordWords * 4;
}

// Forgets what the buffers hold; they stay.
void forget_buffers() {
    g_dir.batch_first = -1;
    g_dir.batch_pages = 0;
    g_dir.batch_dirty = false;
    g_dir.batch_written = 0;
    g_dir.last_loaded = -2;
    g_dir.sequential_loads = 0;
    g_dir.page_no[0] = g_dir.page_no[1] = -1;
    g_dir.dirty[0] = g_dir.dirty[1] = false;
    g_dir.current = 0;
    g_dir.walk_band = -1;
    g_dir.started = false;
    g_dir.pending = 0;
    if (g_dir.work) g_dir.work[kNext] = g_dir.work[kPrev] = -1;
}

void release_buffers() {
    if (g_dir.work) DARA_FREE(g_dir.work);
    for (auto& p : g_dir.page)
        if (p) DARA_FREE(p);
    if (g_dir.batch) DARA_FREE(g_dir.batch);
    g_dir.batch = nullptr;
    g_dir.no_batch = false;
    g_dir.work = nullptr;
    g_dir.page[0] = g_dir.page[1] = nullptr;
    forget_buffers();
}

int take_buffers() {
    g_dir.work = static_cast<std::int32_t*>(Dara_aloc("swr_bdmgr.c", __LINE__, kSwrBdmgrRecordWords * 4));
    g_dir.page[0] = static_cast<unsigned char*>(Dara_aloc("swr_bdmgr.c", __LINE__, kSwrBdmgrPageBytes));
    g_dir.page[1] = static_cast<unsigned char*>(Dara_aloc("swr_bdmgr.c", __LINE__, kSwrBdmgrPageBytes));
    if (!g_dir.work || !g_dir.page[0] || !g_dir.page[1]) {
        release_buffers();
        return -2;
    }
    g_dir.work[kNext] = g_dir.work[kPrev] = -1;
    g_dir.page_no[0] = g_dir.page_no[1] = -1;
    g_dir.dirty[0] = g_dir.dirty[1] = false;
    g_dir.current = 0;
    g_dir.walk_band = -1;
    g_dir.started = false;
    g_dir.pending = 0;
    return 0;
}

// Pages and the header go through the stream's descriptor at their offsets,
// one system call each; the stream's own buffer is never used.
bool write_at(std::int64_t offset, const unsigned char* data, std::size_t length) {
    return fd_write_at(fileno(g_dir.file), data, static_cast<std::int64_t>(length), offset);
}

bool read_at(std::int64_t offset, unsigned char* data, std::size_t length) {
    const auto want = static_cast<std::int64_t>(length);
    return fd_read_at(fileno(g_dir.file), data, want, offset) == want;
}

int write_header() {
    std::vector<unsigned char> h(kSwrBdmgrHeaderBytes);
    unsigned char* p = h.data();
    put32(p, static_cast<std::uint32_t>(g_dir.record_count));
    std::memcpy(p + 4, g_dir.time1, kTimeText);
    std::memcpy(p + 30, g_dir.time2, kTimeText);
    put32(p + 56, static_cast<std::uint32_t>(g_dir.fields));
    put32(p + 60, static_cast<std::uint32_t>(g_dir.band_count));
    put32(p + 64, static_cast<std::uint32_t>(g_dir.slots_used));
    put32(p + 68, static_cast<std::uint32_t>(g_dir.key_field));
    put32(p + 72, g_dir.magic);
    for (int i = 0; i < kSwrBdmgrSlots; i++) {
        put32(p + 76 + 4 * i, static_cast<std::uint32_t>(g_dir.first[i]));
        put32(p + 76 + 4 * (kSwrBdmgrSlots + i), static_cast<std::uint32_t>(g_dir.last[i]));
        put32(p + 76 + 4 * (2 * kSwrBdmgrSlots + i), static_cast<std::uint32_t>(g_dir.band[i]));
    }
    g_dir.counts.header_writes++;
    if (!write_at(0, p, h.size())) {
        log_report(300, "swr_bdmgr: could not write the band directory header\n");
        return -1;
    }
    g_dir.added = 0;
    return 0;
}

std::int64_t page_offset(std::int32_t page) {
    return g_dir.pages_start + static_cast<std::int64_t>(page) * kSwrBdmgrPageBytes;
}

bool have_batch() {
    if (!g_dir.batch && !g_dir.no_batch) {
        g_dir.batch = static_cast<unsigned char*>(
            Dara_aloc("swr_bdmgr.c", __LINE__, static_cast<std::size_t>(kBatchPages) * kSwrBdmgrPageBytes));
        g_dir.no_batch = !g_dir.batch;
    }
    return g_dir.batch != nullptr;
}

bool batch_holds(std::int32_t page) {
    return g_dir.batch_pages > 0 && page >= g_dir.batch_first && page < g_dir.batch_first + g_dir.batch_pages;
}

unsigned char* batch_page(std::int32_t page) {
    return g_dir.batch + static_cast<std::size_t>(page - g_dir.batch_first) * kSwrBdmgrPageBytes;
}

// Writes the gathered pages not yet in the file at once: all of them, or
// (`all` false) up to the last 4 KB boundary of the file before their end,
// so that the next write starts on one (pages begin 76 bytes after a
// boundary; the system handles a write that starts and ends on its own page
// boundaries at a good deal less cost). 0, or -4 (reported).
int write_batch(bool all) {
    if (!g_dir.batch_dirty) return 0;
    constexpr std::int64_t kFilePage = 4096;
    const std::int64_t start = page_offset(g_dir.batch_first);
    const std::int64_t end = page_offset(g_dir.batch_first + g_dir.batch_pages);
    const std::int64_t from = start + g_dir.batch_written;
    const std::int64_t to = all ? end : end / kFilePage * kFilePage;
    if (to > from) {
        if (!write_at(from, g_dir.batch + (from - start), static_cast<std::size_t>(to - from))) {
            log_report(300, "swr_bdmgr: could not write band directory page %ld\n",
                       static_cast<long>(g_dir.batch_first + (from - start) / kSwrBdmgrPageBytes));
            g_dir.batch_pages = 0;
            g_dir.batch_written = 0;
            g_dir.batch_dirty = false;
            return -4;
        }
        g_dir.batch_written = to - start;
    }
    g_dir.batch_dirty = g_dir.batch_written < end - start;
    return 0;
}

// A gathered page is changed: what the file holds of it and after it is old.
void batch_changed(std::int32_t page) {
    g_dir.batch_written = std::min(g_dir.batch_written,
                                   static_cast<std::int64_t>(page - g_dir.batch_first) * kSwrBdmgrPageBytes);
    g_dir.batch_dirty = true;
}

// Writes a dirty page buffer back to its page position: into the gathered
// pages when it is one of them or the next one, else to the file.
int write_back(int b) {
    if (!g_dir.dirty[b] || g_dir.page_no[b] < 0) return 0;
    g_dir.counts.page_writes++;
    if (g_dir.filled[b] < kSwrBdmgrPageRecords) {
        std::memset(
            record_at(b, g_dir.filled[b]), 0xFF,
            static_cast<std::size_t>(kSwrBdmgrPageRecords - g_dir.filled[b]) * kSwrBdmgrRecordWords * 4);
        g_dir.filled[b] = kSwrBdmgrPageRecords;
    }
    const std::int32_t page = g_dir.page_no[b];
    if (have_batch()) {
        int rc = 0;
        if (!batch_holds(page)) {
            const bool next = g_dir.batch_pages > 0 && page == g_dir.batch_first + g_dir.batch_pages;
            if (next && g_dir.batch_pages == kBatchPages) {
                // Full: written up to a boundary; the last page, whose end is
                // not yet in the file, begins the next set.
                rc = write_batch(false);
                const std::int32_t last = g_dir.batch_first + g_dir.batch_pages - 1;
                if (rc == 0 && g_dir.batch_dirty) {
                    std::memmove(g_dir.batch, batch_page(last), kSwrBdmgrPageBytes);
                    g_dir.batch_written -=
                        static_cast<std::int64_t>(last - g_dir.batch_first) * kSwrBdmgrPageBytes;
                    g_dir.batch_first = last;
                    g_dir.batch_pages = 1;
                } else {
                    g_dir.batch_first = page;
                    g_dir.batch_pages = 0;
                    g_dir.batch_written = 0;
                }
            } else if (!next) {
                rc = write_batch(true);
                g_dir.batch_first = page;
                g_dir.batch_pages = 0;
                g_dir.batch_written = 0;
            }
        }
        if (page == g_dir.batch_first + g_dir.batch_pages) g_dir.batch_pages++;
        std::memcpy(batch_page(page), g_dir.page[b], kSwrBdmgrPageBytes);
        batch_changed(page);
        g_dir.dirty[b] = false;
        return rc;
    }
    if (!write_at(page_offset(page), g_dir.page[b], kSwrBdmgrPageBytes)) {
        log_report(300, "swr_bdmgr: could not write band directory page %ld\n", static_cast<long>(page));
        return -4;
    }
    g_dir.dirty[b] = false;
    return 0;
}

// Reads up to `pages` pages from `page` on into the gathered pages: the
// whole pages read.
std::int32_t read_ahead(std::int32_t page, std::int32_t pages) {
    const std::int64_t want = static_cast<std::int64_t>(pages) * kSwrBdmgrPageBytes;
    const std::int64_t got =
        std::max<std::int64_t>(0, fd_read_at(fileno(g_dir.file), g_dir.batch, want, page_offset(page)));
    g_dir.batch_first = page;
    g_dir.batch_pages = static_cast<std::int32_t>(got / kSwrBdmgrPageBytes);
    g_dir.batch_dirty = false;
    g_dir.batch_written = static_cast<std::int64_t>(g_dir.batch_pages) * kSwrBdmgrPageBytes;
    return g_dir.batch_pages;
}

// Loads a page into buffer b, writing back what it held first.
int load_page(int b, std::int32_t page) {
    if (write_back(b) != 0) return -4;
    g_dir.counts.page_reads++;
    g_dir.page_no[b] = -1;
    g_dir.sequential_loads = page == g_dir.last_loaded + 1 ? g_dir.sequential_loads + 1 : 0;
    g_dir.last_loaded = page;
    if (batch_holds(page)) {
        std::memcpy(g_dir.page[b], batch_page(page), kSwrBdmgrPageBytes);
    } else {
        // A walk that has gone on page by page twice reads the pages after
        // this one with it (the usual walk of a band drawn down the page); one
        // that jumps reads the page alone.
        const std::int32_t pages_in_use =
            (g_dir.record_count + kSwrBdmgrPageRecords - 1) / kSwrBdmgrPageRecords;
        const std::int32_t ahead = std::min<std::int32_t>(kBatchPages, pages_in_use - page);
        bool done = false;
        if (g_dir.sequential_loads >= 2 && ahead > 1 && have_batch()) {
            if (write_batch(true) != 0) return -4;
            const std::int32_t got = read_ahead(page, ahead);
            if (got > 0) {
                std::memcpy(g_dir.page[b], g_dir.batch, kSwrBdmgrPageBytes);
                // The walk takes the pages after this one from the gathered
                // pages; the one after them goes on from here.
                g_dir.last_loaded = page + got - 1;
                done = true;
            }
        }
        if (!done && !read_at(page_offset(page), g_dir.page[b], kSwrBdmgrPageBytes)) {
            std::clearerr(g_dir.file);
            log_report(300, "swr_bdmgr: could not read band directory page %ld\n", static_cast<long>(page));
            return -4;
        }
    }
    g_dir.page_no[b] = page;
    g_dir.filled[b] = kSwrBdmgrPageRecords;
    return 0;
}

// The buffer holding the page, or -1.
int buffer_of(std::int32_t page) {
    if (g_dir.page_no[g_dir.current] == page) return g_dir.current;
    if (g_dir.page_no[1 - g_dir.current] == page) return 1 - g_dir.current;
    return -1;
}

void now_text(char out[kTimeText]) {
    std::time_t t = std::time(nullptr);
    char buf[64] = {};
    if (!ctime_r(&t, buf)) buf[0] = 0;
    std::memset(out, 0, kTimeText);
    std::memcpy(out, buf, std::min<std::size_t>(std::strlen(buf), kTimeText - 1));
}

// Reads and checks the header of the open file: 0, or -3.
int read_header() {
    std::vector<unsigned char> h(kSwrBdmgrHeaderBytes);
    if (!read_at(0, h.data(), h.size())) return -3;
    const unsigned char* p = h.data();
    if (static_cast<std::uint32_t>(get32(p + 72)) != kSwrBdmgrMagic) return -3;
    std::int32_t count = get32(p);
    std::int32_t fields = get32(p + 56);
    std::int32_t bands = get32(p + 60);
    std::int32_t used = get32(p + 64);
    if (count < 0 || fields != kSwrBdmgrFields || bands < 0 || bands > kSwrBdmgrSlots || used < 0 ||
        used > kSwrBdmgrSlots)
        return -3;
    // The pages the records need must be there.
    struct stat st {};
    std::int64_t pages = (static_cast<std::int64_t>(count) + kSwrBdmgrPageRecords - 1) / kSwrBdmgrPageRecords;
    if (fstat(fileno(g_dir.file), &st) != 0 || st.st_size < kSwrBdmgrHeaderBytes + pages * kSwrBdmgrPageBytes)
        return -3;
    std::int32_t first[kSwrBdmgrSlots], last[kSwrBdmgrSlots], band[kSwrBdmgrSlots], slot_of[kSwrBdmgrSlots];
    for (auto& s : slot_of) s = -1;
    for (int i = 0; i < kSwrBdmgrSlots; i++) {
        first[i] = get32(p + 76 + 4 * i);
        last[i] = get32(p + 76 + 4 * (kSwrBdmgrSlots + i));
        band[i] = get32(p + 76 + 4 * (2 * kSwrBdmgrSlots + i));
        if (i >= used) continue;
        if (band[i] < 0 || band[i] >= kSwrBdmgrSlots || slot_of[band[i]] >= 0) return -3;
        if (first[i] < 0 || first[i] >= count || last[i] < 0 || last[i] >= count) return -3;
        slot_of[band[i]] = i;
    }
    g_dir.record_count = count;
    std::memcpy(g_dir.time1, p + 4, kTimeText);
    std::memcpy(g_dir.time2, p + 30, kTimeText);
    g_dir.fields = fields;
    g_dir.band_count = bands;
    g_dir.slots_used = used;
    g_dir.key_field = get32(p + 68);
    g_dir.magic = kSwrBdmgrMagic;
    std::memcpy(g_dir.first, first, sizeof first);
    std::memcpy(g_dir.last, last, sizeof last);
    std::memcpy(g_dir.band, band, sizeof band);
    std::memcpy(g_dir.slot_of_band, slot_of, sizeof slot_of);
    g_dir.pages_start = kSwrBdmgrHeaderBytes;
    g_dir.added = 0;
    return 0;
}

}  // namespace

int swr_bdmgr(const char* folder, char* name_block, int* fields, int* band_count, int* key_field) {
    if (!fields || !band_count || !key_field) return -1;
    if (!g_dir.file) {
        if (*fields != kSwrBdmgrFields || *band_count < 0 || *band_count > kSwrBdmgrSlots) return -1;
        char prefix[16];
        swr_band_file_prefix(prefix, sizeof prefix);
        std::FILE* f = nullptr;
        swr_create_temp_file(folder, prefix, name_block, name_block ? kNameCapacity : 0, 0, &f);
        if (!f) return -1;
        g_dir.file = f;
        g_dir.record_count = 0;
        g_dir.slots_used = 0;
        g_dir.fields = *fields;
        g_dir.band_count = *band_count;
        g_dir.key_field = *key_field;
        g_dir.magic = kSwrBdmgrMagic;
        for (int i = 0; i < kSwrBdmgrSlots; i++)
            g_dir.first[i] = g_dir.last[i] = g_dir.band[i] = g_dir.slot_of_band[i] = -1;
        now_text(g_dir.time1);
        std::memcpy(g_dir.time2, g_dir.time1, kTimeText);
        if (write_header() != 0) {
            swr_bdmgr_close();
            return -1;
        }
        g_dir.pages_start = kSwrBdmgrHeaderBytes;
        if (take_buffers() != 0) {
            swr_bdmgr_close();
            return -2;
        }
        return 1;
    }
    // The file written is read back: the buffers of its writing serve the reads
    // (memory already in use, no fresh pages).
    const bool kept = g_dir.work && g_dir.page[0] && g_dir.page[1];
    if (kept)
        forget_buffers();
    else
        release_buffers();
    if (read_header() != 0) {
        swr_bdmgr_close();
        return -3;
    }
    *fields = g_dir.fields;
    *band_count = g_dir.band_count;
    *key_field = g_dir.key_field;
    if (!kept && take_buffers() != 0) {
        g_dir.magic = 0;
        return -2;
    }
    return 0;
}

namespace {

// The buffer that takes record n, the next one to be added: -1 when a page
// could not be read or written.
int append_buffer(std::int32_t n) {
    const std::int32_t page = n / kSwrBdmgrPageRecords;
    int b = buffer_of(page);
    if (b < 0) {
        b = 1 - g_dir.current;
        if (n % kSwrBdmgrPageRecords != 0) {
            // A page begun before the directory was reopened: its records are kept.
            if (load_page(b, page) != 0) return -1;
        } else {
            // A new page: begun in the other buffer without reading it.
            if (write_back(b) != 0) return -1;
            g_dir.page_no[b] = page;
            g_dir.filled[b] = 0;
        }
    }
    g_dir.current = b;
    return b;
}

}  // namespace

int swr_bdmgr_append() {
    const std::int32_t n = g_dir.record_count;
    const int b = append_buffer(n);
    if (b < 0) return -4;
    unsigned char* r = record_at(b, n);
    g_dir.filled[b] = std::max(g_dir.filled[b], n % kSwrBdmgrPageRecords + 1);
    for (int i = 0; i < kSwrBdmgrRecordWords; i++)
        put32(r + 4 * i, static_cast<std::uint32_t>(g_dir.work[i]));
    g_dir.dirty[b] = true;
    return 0;
}

int swr_bdmgr_link(std::int32_t record_number) {
    if (record_number < 0 || record_number >= g_dir.record_count + 1) return -4;
    const std::int32_t page = record_number / kSwrBdmgrPageRecords;
    int b = buffer_of(page);
    if (b < 0) {
        b = 1 - g_dir.current;
        if (load_page(b, page) != 0) return -4;
    }
    put32(record_at(b, record_number) + 4 * kNext, static_cast<std::uint32_t>(g_dir.record_count));
    g_dir.dirty[b] = true;
    return 0;
}

int swr_bdmgr_read(std::int32_t record_number) {
    if (record_number < 0 || record_number >= g_dir.record_count) return -4;
    const std::int32_t page = record_number / kSwrBdmgrPageRecords;
    int b = buffer_of(page);
    if (b < 0) {
        b = g_dir.current;
        if (load_page(b, page) != 0) return -4;
    }
    const unsigned char* r = record_at(b, record_number);
    for (int i = 0; i < kSwrBdmgrRecordWords; i++) g_dir.work[i] = get32(r + 4 * i);
    return 0;
}

int swr_bdmgr_add(const std::int32_t record[kSwrBdmgrFields]) {
    if (g_dir.magic != kSwrBdmgrMagic || !g_dir.work) return -2;
    const std::int32_t band = record[0];
    if (band < 0 || band >= kSwrBdmgrSlots) return -4;
    if (g_dir.record_count == INT32_MAX) return -4;
    std::int32_t slot = g_dir.slot_of_band[band];
    if (slot < 0 && g_dir.slots_used >= kSwrBdmgrSlots) return -4;
    for (int i = 0; i < kSwrBdmgrFields; i++) g_dir.work[i] = record[i];
    const std::int32_t previous =
        slot >= 0 ? (g_dir.last[slot] >= 0 ? g_dir.last[slot] : g_dir.first[slot]) : -1;
    g_dir.work[kPrev] = previous;
    g_dir.work[kNext] = -1;
    const std::int32_t n = g_dir.record_count;
    const int b = buffer_of(n / kSwrBdmgrPageRecords);
    const int pb = previous >= 0 ? buffer_of(previous / kSwrBdmgrPageRecords) : b;
    if (b >= 0 && pb >= 0) {
        // Both pages in hand (the usual case): stored and linked in place.
        g_dir.current = b;
        unsigned char* r = record_at(b, n);
        g_dir.filled[b] = std::max(g_dir.filled[b], n % kSwrBdmgrPageRecords + 1);
        for (int i = 0; i < kSwrBdmgrRecordWords; i++)
            put32(r + 4 * i, static_cast<std::uint32_t>(g_dir.work[i]));
        g_dir.dirty[b] = true;
        if (previous >= 0) {
            put32(record_at(pb, previous) + 4 * kNext, static_cast<std::uint32_t>(n));
            g_dir.dirty[pb] = true;
        }
    } else {
        // Stored first, then linked: a failure leaves the lists as they were.
        if (swr_bdmgr_append() != 0) return -4;
        if (previous >= 0 && swr_bdmgr_link(previous) != 0) return -4;
    }
    if (slot < 0) {
        slot = g_dir.slots_used++;
        g_dir.band[slot] = band;
        g_dir.first[slot] = n;
        g_dir.slot_of_band[band] = slot;
    }
    g_dir.last[slot] = n;
    g_dir.record_count++;
    g_dir.added++;
    return 0;
}

int swr_bdmgr_add_run(const std::int32_t* records, std::int32_t count) {
    if (g_dir.magic != kSwrBdmgrMagic || !g_dir.work) return -2;
    if (count <= 0) return 0;
    const std::int32_t band = records[0];
    if (band < 0 || band >= kSwrBdmgrSlots) return -4;
    for (std::int32_t i = 1; i < count; i++)
        if (records[i * kSwrBdmgrFields] != band) return -4;
    if (g_dir.record_count > INT32_MAX - count) return -4;
    std::int32_t slot = g_dir.slot_of_band[band];
    if (slot < 0 && g_dir.slots_used >= kSwrBdmgrSlots) return -4;
    const std::int32_t previous =
        slot >= 0 ? (g_dir.last[slot] >= 0 ? g_dir.last[slot] : g_dir.first[slot]) : -1;
    const std::int32_t first_new = g_dir.record_count;
    // Stored first, then linked: a failure leaves the band's list as it was.
    std::int32_t i = 0;
    while (i < count) {
        const std::int32_t n = g_dir.record_count;
        const int b = append_buffer(n);
        if (b < 0) return -4;
        // As many of the run as this page holds.
        const std::int32_t room = kSwrBdmgrPageRecords - n % kSwrBdmgrPageRecords;
        const std::int32_t take = std::min(room, count - i);
        unsigned char* r = record_at(b, n);
        for (std::int32_t k = 0; k < take; k++, i++, r += kSwrBdmgrRecordWords * 4) {
            const std::int32_t* f = records + static_cast<std::ptrdiff_t>(i) * kSwrBdmgrFields;
            const std::int32_t number = first_new + i;
            // Straight into the page: the five fields, then the two links.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(r, f, kSwrBdmgrFields * 4);
            } else {
                for (int w = 0; w < kSwrBdmgrFields; w++) put32(r + 4 * w, static_cast<std::uint32_t>(f[w]));
            }
            put32(r + 4 * kNext, static_cast<std::uint32_t>(number + 1));
            put32(r + 4 * kPrev, static_cast<std::uint32_t>(number - 1));
        }
        // The run's ends: no next record after its last, the band's previous last before its first.
        if (i == count) put32(r - kSwrBdmgrRecordWords * 4 + 4 * kNext, static_cast<std::uint32_t>(-1));
        if (i - take == 0) put32(record_at(b, n) + 4 * kPrev, static_cast<std::uint32_t>(previous));
        g_dir.filled[b] = std::max(g_dir.filled[b], (n + take - 1) % kSwrBdmgrPageRecords + 1);
        g_dir.dirty[b] = true;
        g_dir.record_count += take;
        g_dir.added += take;
    }
    if (previous >= 0) {
        const int pb = buffer_of(previous / kSwrBdmgrPageRecords);
        const std::int32_t previous_page = previous / kSwrBdmgrPageRecords;
        if (pb >= 0) {
            put32(record_at(pb, previous) + 4 * kNext, static_cast<std::uint32_t>(first_new));
            g_dir.dirty[pb] = true;
        } else if (batch_holds(previous_page)) {
            put32(batch_page(previous_page) +
                      static_cast<std::size_t>(previous % kSwrBdmgrPageRecords) * kSwrBdmgrRecordWords * 4 +
                      4 * kNext,
                  static_cast<std::uint32_t>(first_new));
            batch_changed(previous_page);
        } else {
            // The page went back to the file whole: only the link word is written there.
            unsigned char word[4];
            put32(word, static_cast<std::uint32_t>(first_new));
            const std::int64_t at =
                g_dir.pages_start +
                static_cast<std::int64_t>(previous / kSwrBdmgrPageRecords) * kSwrBdmgrPageBytes +
                static_cast<std::int64_t>(previous % kSwrBdmgrPageRecords) * kSwrBdmgrRecordWords * 4 +
                4 * kNext;
            g_dir.counts.link_writes++;
            if (!write_at(at, word, sizeof word)) {
                log_report(300, "swr_bdmgr: could not write band directory page %ld\n",
                           static_cast<long>(previous / kSwrBdmgrPageRecords));
                return -4;
            }
        }
    }
    if (slot < 0) {
        slot = g_dir.slots_used++;
        g_dir.band[slot] = band;
        g_dir.first[slot] = first_new;
        g_dir.slot_of_band[band] = slot;
    }
    g_dir.last[slot] = g_dir.record_count - 1;
    return 0;
}

namespace {

// One step of a started walk: the record `g_dir.next` into the work record.
// 0, -1 end of the list, -4 a damaged chain or a page that could not be read.
int walk_step(int band) {
    if (g_dir.next == -1) return -1;
    // A damaged chain (a link out of range or a loop) ends the walk with an error.
    if (g_dir.next < 0 || g_dir.next >= g_dir.record_count || ++g_dir.steps > g_dir.record_count) {
        log_report(300, "swr_bdmgr: band directory link %ld out of range for band %ld\n",
                   static_cast<long>(g_dir.next), static_cast<long>(band));
        g_dir.next = -1;
        return -4;
    }
    const int b = buffer_of(g_dir.next / kSwrBdmgrPageRecords);
    if (b >= 0) {
        // The page in hand (the usual case): the record is taken from it in place.
        const unsigned char* r = record_at(b, g_dir.next);
        for (int i = 0; i < kSwrBdmgrRecordWords; i++) g_dir.work[i] = get32(r + 4 * i);
    } else if (swr_bdmgr_read(g_dir.next) != 0) {
        g_dir.next = -1;
        return -4;
    }
    if (g_dir.work[0] != band) {
        log_report(300, "swr_bdmgr: band directory record %ld belongs to band %ld, not %ld\n",
                   static_cast<long>(g_dir.next), static_cast<long>(g_dir.work[0]), static_cast<long>(band));
        g_dir.next = -1;
        return -4;
    }
    g_dir.next = g_dir.direction > 0 ? g_dir.work[kNext] : g_dir.work[kPrev];
    return 0;
}

// Starts or continues the walk of a band: 0, or -2, -3, -5 as swr_bdmgr_next.
int walk_begin(int band, int start) {
    if (g_dir.magic != kSwrBdmgrMagic || !g_dir.work) return -5;
    if (band != g_dir.walk_band) {
        g_dir.started = false;
        g_dir.walk_band = band;
    }
    if (start != 0) {
        std::int32_t slot = band >= 0 && band < kSwrBdmgrSlots ? g_dir.slot_of_band[band] : -1;
        if (slot < 0) return -2;
        g_dir.direction = start > 0 ? 1 : -1;
        g_dir.next = start > 0 ? g_dir.first[slot] : g_dir.last[slot];
        g_dir.started = true;
        g_dir.steps = 0;
        g_dir.pending = 0;
    } else if (!g_dir.started) {
        return -3;
    }
    return 0;
}

}  // namespace

int swr_bdmgr_next(int band, std::int32_t record[kSwrBdmgrFields], int start) {
    int rc = walk_begin(band, start);
    if (rc != 0) return rc;
    if (g_dir.pending != 0) {
        rc = g_dir.pending;
        g_dir.pending = 0;
        return rc;
    }
    rc = walk_step(band);
    if (rc != 0) return rc;
    for (int i = 0; i < kSwrBdmgrFields; i++) record[i] = g_dir.work[i];
    return 0;
}

int swr_bdmgr_next_run(int band, std::int32_t* records, int max, int start) {
    int rc = walk_begin(band, start);
    if (rc != 0) return rc;
    if (g_dir.pending != 0) {
        rc = g_dir.pending;
        g_dir.pending = 0;
        return rc;
    }
    int n = 0;
    while (n < max) {
        // Records of a page in hand (in a page buffer, else among the
        // gathered pages) are taken straight from it while the chain stays in
        // range (a record of another band or a link out of range is left to
        // the careful step below, which reports it).
        const std::int32_t page = g_dir.next / kSwrBdmgrPageRecords;
        const unsigned char* held = nullptr;
        if (g_dir.next >= 0) {
            const int b = buffer_of(page);
            held = b >= 0 ? g_dir.page[b] : batch_holds(page) ? batch_page(page) : nullptr;
        }
        if (held && g_dir.steps + (max - n) <= g_dir.record_count) {
            const std::int32_t lo = page * kSwrBdmgrPageRecords;
            const std::int32_t hi = std::min(lo + kSwrBdmgrPageRecords, g_dir.record_count);
            const int link = g_dir.direction > 0 ? kNext : kPrev;
            const unsigned char* base = held - static_cast<std::ptrdiff_t>(lo) * kSwrBdmgrRecordWords * 4;
            const std::int32_t step = g_dir.direction > 0 ? 1 : -1;
            std::int32_t next = g_dir.next;
            const int first = n;
            while (n < max && next >= lo && next < hi) {
                // A run's records follow one another: as many as fit are
                // checked at once (each of the band and linked to the one
                // after it) with their places taken from the count, not from
                // the links, so that the reads do not wait for one another.
                const int k = std::min(max - n, step > 0 ? hi - next : next - lo + 1);
                std::uint32_t bad = 0;
                for (int j = 0; j < k; j++) {
                    const std::int32_t at = next + j * step;
                    const unsigned char* r =
                        base + static_cast<std::ptrdiff_t>(at) * kSwrBdmgrRecordWords * 4;
                    bad |= static_cast<std::uint32_t>(get32(r) ^ band);
                    if (j + 1 < k) bad |= static_cast<std::uint32_t>(get32(r + 4 * link) ^ (at + step));
                }
                if (bad == 0) {
                    std::int32_t* out = records + n * kSwrBdmgrRecordWords;
                    if (step > 0 && std::endian::native == std::endian::little) {
                        std::memcpy(out, base + static_cast<std::ptrdiff_t>(next) * kSwrBdmgrRecordWords * 4,
                                    static_cast<std::size_t>(k) * kSwrBdmgrRecordWords * 4);
                    } else {
                        for (int j = 0; j < k; j++)
                            get_record(base + static_cast<std::ptrdiff_t>(next + j * step) *
                                                  kSwrBdmgrRecordWords * 4,
                                       out + j * kSwrBdmgrRecordWords);
                    }
                    n += k;
                    next = out[(k - 1) * kSwrBdmgrRecordWords + link];
                    continue;
                }
                // Else record by record, each link followed, as far as the records checked at once.
                const int stop = n + k;
                bool other_band = false;
                while (n < stop && next >= lo && next < hi) {
                    const unsigned char* r =
                        base + static_cast<std::ptrdiff_t>(next) * kSwrBdmgrRecordWords * 4;
                    std::int32_t* out = records + n * kSwrBdmgrRecordWords;
                    get_record(r, out);
                    if (out[0] != band) {
                        other_band = true;
                        break;
                    }
                    next = out[link];
                    n++;
                }
                if (other_band) break;
            }
            g_dir.next = next;
            g_dir.steps += n - first;
            if (n >= max) break;
            if (g_dir.next == -1) {
                rc = -1;
                break;
            }
        }
        rc = walk_step(band);
        if (rc != 0) break;
        std::memcpy(records + n * kSwrBdmgrRecordWords, g_dir.work, kSwrBdmgrRecordWords * 4);
        n++;
    }
    if (n > 0) {
        std::memcpy(g_dir.work, records + (n - 1) * kSwrBdmgrRecordWords, kSwrBdmgrRecordWords * 4);
        // An error after the first record is answered by the next call.
        if (rc < -1) g_dir.pending = rc;
        return n;
    }
    return rc;
}

int swr_bdmgr_flush() {
    if (g_dir.magic != kSwrBdmgrMagic || !g_dir.file) return 0;
    int rc = 0;
    for (int b = 0; b < 2; b++)
        if (write_back(b) != 0) rc = -1;
    if (write_batch(true) != 0) rc = -1;
    if (g_dir.added > 0 && write_header() != 0) rc = -1;
    std::rewind(g_dir.file);
    g_dir.magic = 0;
    g_dir.record_count = 0;
    // The buffers stay for the reading of the file (released at its close).
    forget_buffers();
    return rc;
}

void swr_bdmgr_close() {
    if (g_dir.file) std::fclose(g_dir.file);
    g_dir.file = nullptr;
    g_dir.magic = 0;
    g_dir.record_count = 0;
    g_dir.walk_band = -1;
    g_dir.started = false;
    g_dir.pending = 0;
    release_buffers();
}

bool swr_bdmgr_is_open() {
    return g_dir.file != nullptr;
}

void swr_bdmgr_last_record(std::int32_t out[kSwrBdmgrRecordWords]) {
    for (int i = 0; i < kSwrBdmgrRecordWords; i++) out[i] = g_dir.work ? g_dir.work[i] : -1;
}

std::FILE* swr_bdmgr_stream() {
    return g_dir.file;
}

swr_bdmgr_counts swr_bdmgr_get_counts() {
    return g_dir.counts;
}
