// A file data source for the element reader, with file offsets, and the
// reader state of the scan and the picture deletion.
#include "interpreter/scan/cgm_scan_source.h"

#include "base/mfile.h"

namespace {

constexpr long kChunk = 65536;

// The read callback gets no context argument, so it finds its source here; opening another source
// redirects every later read to that one.
cgm_file_source* g_active = nullptr;
dara_reader_state g_saved = DARA_READER_FRESH;  // the interpreter's state while ours is in
int g_saved_level = 200;                        // the interpreter's message level while ours is in
bool g_swapped = false;

// The level of the reader's messages while the scan or the deletion reads.
constexpr int kScanMessageLevel = 100;

// Leaves the chunk null and the length 0 both at the end of the data and on failure; only
// src->failed tells the two apart. Once it is set, nothing more is read.
void read_chunk(const unsigned char** chunk, long* length) {
    *chunk = nullptr;
    *length = 0;
    cgm_file_source* src = g_active;
    if (!src || src->failed) return;
    src->chunk.resize(kChunk);
    std::int64_t got = 0;
    if (src->stream) {
        got = static_cast<std::int64_t>(std::fread(src->chunk.data(), 1, src->chunk.size(), src->stream));
        // fread returns 0 at the end of the file as well as on an error, so ferror decides; bytes
        // read before an error are still delivered first.
        if (got == 0 && std::ferror(src->stream)) got = -1;
    } else {
        got = mread(src->handle, src->chunk.data(), kChunk);
    }
    if (got < 0) {
        src->failed = true;
        return;
    }
    if (got == 0) return;
    // Order matters: with full chunks, the second read sets base to 65536 and then delivered to
    // 131072, so position 10 in that chunk is file offset 65546.
    src->base = src->delivered;
    src->delivered += got;
    *chunk = src->chunk.data();
    *length = static_cast<long>(got);
}

}  // namespace

void cgm_source_open(cgm_file_source* src, std::FILE* stream, int handle) {
    src->state = dara_source_state{read_chunk, nullptr, 0, 0};
    src->stream = stream;
    src->handle = handle;
    src->base = 0;
    src->delivered = 0;
    src->failed = false;
    g_active = src;
}

void cgm_source_close(cgm_file_source* src) {
    if (g_active == src) g_active = nullptr;
}

std::int64_t cgm_source_offset(const cgm_file_source* src) {
    // Without a chunk all delivered bytes are consumed, so the next byte lies at their total.
    if (!src->state.chunk) return src->delivered;
    return src->base + src->state.position;
}

bool cgm_source_more(cgm_file_source* src) {
    dara_source_state& s = src->state;
    if (s.chunk && s.position < s.length) return true;
    s.chunk = nullptr;
    s.length = 0;
    s.position = 0;
    read_chunk(&s.chunk, &s.length);
    if (!s.chunk || s.length <= 0) {
        s.chunk = nullptr;
        s.length = 0;
        return false;
    }
    return true;
}

// Looks at the byte just before the position, so call it straight after reading an element, before
// anything steps on or fetches another chunk.
bool cgm_source_terminated(const cgm_file_source* src) {
    const dara_source_state& s = src->state;
    if (!s.chunk || s.position <= 0) return false;
    unsigned char last = s.chunk[s.position - 1];
    return last == ';' || last == '/';
}

void cgm_source_skip_to_keyword(cgm_file_source* src) {
    bool comment = false;
    while (cgm_source_more(src)) {
        unsigned char c = src->state.chunk[src->state.position];
        bool letter = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!comment && letter) return;
        // In "%BEGPIC% BEGMF" the first sign opens the comment, its letters are passed over, the
        // second closes it, and the position stops at the B of BEGMF.
        if (c == '%') comment = !comment;
        ++src->state.position;
    }
}

void cgm_scan_reader_begin() {
    // A second begin would otherwise overwrite the saved interpreter state with the scan's own.
    if (g_swapped) return;
    g_saved = DARA_READER_FRESH;
    dara_reader_swap(&g_saved);
    g_saved_level = dara_reader_message_level(kScanMessageLevel);
    g_swapped = true;
}

void cgm_scan_reader_end() {
    if (!g_swapped) return;
    // The call with null arguments releases the reader's buffer; it must come before the swap,
    // while the scan's state is still in place.
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    dara_reader_swap(&g_saved);
    dara_reader_message_level(g_saved_level);
    g_saved = DARA_READER_FRESH;
    g_swapped = false;
}
