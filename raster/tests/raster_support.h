// Shared pieces of the renderer's tests: a model record, a capturing raster
// output callback, a probe record type that draws one pixel on replay, and
// the log hook.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_open.h"
#include "raster/swr_records.h"
#include "raster/swr_state.h"

namespace rastertest {

// The probe type: a record type nothing else writes ("ignored on replay").
constexpr int kProbe = SWR_REC_IGNORED;

inline modelInfo make_model(int format, int colour_type, int raster_model, long max_width = 20000,
                            long max_length = 200000) {
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.format = format;
    m.res_across = 300;  // word 1: resolution across the paper
    m.res_along = 300;
    m.max_width = max_width;    // word 3: maximum width
    m.max_length = max_length;  // word 4: maximum length
    m.colour_type = colour_type;
    m.raster_model = raster_model;
    m.compression = 0;
    m.page_code = 0;
    return m;
}

// One band as the callback saw it.
struct Band {
    swr_band_desc desc;
    std::vector<unsigned char> bytes32;  // the 32-bit band, as handed over
    std::vector<unsigned char> planes[4];
};

struct Capture {
    std::vector<Band> bands;
    std::vector<int> results;  // answers, by call; the last one repeats
    int first_calls = 0;       // calls that opened a banded page's replay
    bool nested = false;       // the callee replays the bands itself
    bool keep_bytes = true;    // copy the bands' pixels
    bool in_replay = false;
    int nested_result = 0;
    void (*before_replay)() = nullptr;  // run at the first call of a banded page
    void (*after_band)(const swr_band_desc&) = nullptr;  // run after each band is copied
    callBacks* callbacks = nullptr;
    modelInfo* model = nullptr;
};

inline Capture* g_capture = nullptr;

inline int answer(Capture& c, std::size_t call) {
    if (c.results.empty()) return 0;
    return c.results[std::min(call, c.results.size() - 1)];
}

inline int capture_output(void* context) {
    auto* ctx = static_cast<swr_output_ctx*>(context);
    Capture& c = *g_capture;
    const swr_band_desc& d = *ctx->desc;
    // The first call of a banded page: the replay is still to come.
    if (d.band_count != 0 && !c.in_replay && swr_page.next_replay_band == 0 && c.first_calls == 0) {
        c.first_calls++;
        if (c.before_replay) c.before_replay();
        if (c.nested) {
            c.in_replay = true;
            for (int b = 0; b < d.band_count; b++) {
                c.nested_result = swr_output_bands(b, ctx->model, ctx->callbacks, ctx->user_data);
                if (c.nested_result < 0) break;
            }
            c.in_replay = false;
            return 0;
        }
        return answer(c, 0);
    }
    Band band;
    band.desc = d;
    const std::size_t rows = static_cast<std::size_t>(d.rows);
    if (d.band32 && c.keep_bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(d.band32);
        band.bytes32.assign(p, p + rows * static_cast<std::size_t>(d.page_width) * 4);
    }
    for (int k = 0; k < 4; k++) {
        if (!d.planes[k] || !c.keep_bytes) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(d.planes[k]);
        band.planes[k].assign(p, p + rows * static_cast<std::size_t>(d.words_per_row) * 2);
    }
    c.bands.push_back(std::move(band));
    if (c.after_band) c.after_band(d);
    return answer(c, c.bands.size());
}

// The probe: {row, column, colour} sets one 32-bit pixel of the band; a
// shorter payload is damage. Every replayed probe is listed.
struct ProbeHit {
    int band;
    std::int32_t row, col, colour;
};
inline std::vector<ProbeHit> g_probes;

inline int probe_handler(const swr_record* r) {
    if (r->word_count < 3) return SWR_RECORD_DAMAGED;
    const std::int32_t row = r->words[0], col = r->words[1], colour = r->words[2];
    g_probes.push_back({r->band, row, col, colour});
    const swr_page_state& s = swr_page;
    if (s.band32 && row >= s.band_first_row && row <= s.band_last_row && col >= 0 && col < s.page_width)
        s.band32[static_cast<std::size_t>(row - s.band_first_row) * static_cast<std::size_t>(s.page_width) +
                 static_cast<std::size_t>(col)] = static_cast<std::uint32_t>(colour);
    return 0;
}

// Records one probe to the bands of its row.
inline void record_probe(std::int32_t row, std::int32_t col, std::int32_t colour) {
    int first, last;
    swr_band_range(row, row, &first, &last);
    const std::int32_t payload[3] = {row, col, colour};
    swr_sav_dat(first, last, kProbe, 3, 4, payload);
}

// The log, as the hook saw it.
inline std::vector<std::pair<int, std::string>> g_log;
inline int log_capture(int level, const char* text) {
    g_log.emplace_back(level, text);
    return 0;
}
inline bool logged(const std::string& part, int level = -1) {
    for (auto& [l, t] : g_log)
        if (t.find(part) != std::string::npos && (level < 0 || l == level)) return true;
    return false;
}
inline std::string log_text() {
    std::string all;
    for (auto& [l, t] : g_log) all += std::to_string(l) + ": " + t;
    return all;
}

}  // namespace rastertest
