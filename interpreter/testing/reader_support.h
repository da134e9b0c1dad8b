// Test helpers for the element reader: a data source that hands out a byte
// string in chunks of a chosen size, binary element builders, a log recorder
// and a loop that reads every element.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/reader/dara_reader.h"

using Bytes = std::vector<unsigned char>;

namespace reader_test {

struct ChunkedInput {
    Bytes data;
    std::size_t chunk = 1;
    std::size_t pos = 0;
};
inline ChunkedInput g_input;

inline void chunked_read(const unsigned char** chunk, long* length) {
    if (g_input.pos >= g_input.data.size()) {
        *chunk = nullptr;
        *length = 0;
        return;
    }
    std::size_t n = std::min(g_input.chunk, g_input.data.size() - g_input.pos);
    *chunk = g_input.data.data() + g_input.pos;
    *length = static_cast<long>(n);
    g_input.pos += n;
}

// Releases the reader's buffer, resets it and points a source at `data`.
inline dara_source_state fresh_source(const Bytes& data, std::size_t chunk) {
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    dara_reader_reset();
    g_input = ChunkedInput{data, chunk, 0};
    return dara_source_state{chunked_read, nullptr, 0, 0};
}
inline dara_source_state fresh_source(const std::string& text, std::size_t chunk) {
    return fresh_source(Bytes(text.begin(), text.end()), chunk);
}

inline void release_reader() {
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A binary element in short form (parameters of at most 30 bytes), padded.
inline Bytes short_element(int cls, int id, const Bytes& params) {
    unsigned h = (static_cast<unsigned>(cls) << 12) | (static_cast<unsigned>(id) << 5) |
                 static_cast<unsigned>(params.size());
    Bytes b{static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h & 0xFF)};
    b.insert(b.end(), params.begin(), params.end());
    if (params.size() & 1) b.push_back(0);
    return b;
}

// A binary element in long form with the given partitions, padded at the end.
inline Bytes long_element(int cls, int id, const std::vector<Bytes>& partitions) {
    unsigned h = (static_cast<unsigned>(cls) << 12) | (static_cast<unsigned>(id) << 5) | 31u;
    Bytes b{static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h & 0xFF)};
    std::size_t total = 0;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        unsigned w = static_cast<unsigned>(partitions[i].size()) | (i + 1 < partitions.size() ? 0x8000u : 0u);
        b.push_back(static_cast<unsigned char>(w >> 8));
        b.push_back(static_cast<unsigned char>(w & 0xFF));
        b.insert(b.end(), partitions[i].begin(), partitions[i].end());
        total += partitions[i].size();
    }
    if (total & 1) b.push_back(0);
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
    return b;
}

// Messages that no test captures go to the standard error stream, not to a
// log file in the working folder.
inline const bool g_log_to_stderr = (log_set_file(nullptr), true);

// Collects the log's messages while a test runs.
inline std::vector<std::string> g_messages;
inline int record_message(int, const char* text) {
    g_messages.push_back(text);
    return 0;
}
struct LogCapture {
    LogCapture() {
        g_messages.clear();
        log_set_hook(record_message);
    }
    ~LogCapture() { log_set_hook(nullptr); }
    bool saw(const std::string& part) const {
        for (const std::string& m : g_messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

struct Element {
    int cls = 0;
    int id = 0;
    long length = 0;
    long count = 0;
    Bytes params;
};

// Reads elements until the reader stops; the stopping status goes to *status.
// Reads elements until the reader stops; with stop_at_end, also after END METAFILE (a reader
// asked for more past the end reports the end of the file as a read error).
inline std::vector<Element> read_all(dara_source_state* src, int* status, int limit = 100000,
                                     bool stop_at_end = false) {
    std::vector<Element> out;
    for (int n = 0; n < limit; ++n) {
        Element e;
        dara_item* item = nullptr;
        int rc = get_cgm_item(src, &e.cls, &e.id, &e.length, &item);
        if (rc != 0) {
            *status = rc;
            return out;
        }
        e.count = item->count;
        e.params.assign(item->cursor, item->cursor + e.length);
        const bool end = e.cls == 0 && e.id == 2;
        out.push_back(std::move(e));
        if (stop_at_end && end) break;
    }
    *status = 0;
    return out;
}

}  // namespace reader_test
