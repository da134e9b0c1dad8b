// The call trace and the scripted answers of the drawing-context facade.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

namespace {

// One scripted answer. A positive `nth` is an absolute position in the count kept for `name`,
// already converted by gdi_script_answer, and a rule stays in force after it has matched.
struct Rule {
    std::string name;
    int nth;  // 0: every call
    std::int64_t answer;
};

struct TraceState {
    std::mutex mutex;
    bool on = false;
    std::vector<std::string> lines;
    std::vector<Rule> rules;
    // Call::open adds an entry for whichever name it meets while at least one rule exists, so a
    // name scripted later may already have a count.
    std::vector<std::pair<std::string, int>> counts;  // calls seen per scripted name
};

TraceState& trace() {
    static TraceState t;
    return t;
}

// Refreshes the lock-free copies (the mutex is held).
void publish(TraceState& t) {
    // Both flags derive from `on` and `rules`, so a change to either must be followed by publish
    // before the mutex is released.
    g_trace_lines.store(t.on, std::memory_order_release);
    g_trace_active.store(t.on || !t.rules.empty(), std::memory_order_release);
}

}  // namespace

// Copies of `on` and of "on or any rule", written under the mutex, so that a
// call made while nothing is traced or scripted takes no lock.
std::atomic<bool> g_trace_active{false};
std::atomic<bool> g_trace_lines{false};

std::string fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    // The length n leaves out the terminator, so a text of exactly 512 characters no longer fits
    // the buffer. The string gets n + 1 bytes for the second pass, and the resize below drops the
    // extra one.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up `args`, so the list has to be started again.
    va_start(args, format);
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

namespace {

constexpr std::size_t kTraceTextMax = 200;

template <typename Unit>
std::string quoted(const Unit* s, std::size_t n, bool wide) {
    std::string out = "\"";
    // A null pointer gives the bare word null, distinct from an empty text, which gives a pair of
    // quotes.
    if (!s) return "null";
    // The limit counts input units, not output characters: 200 wide units that all need escaping
    // give 1,200 characters.
    for (std::size_t i = 0; i < n && i < kTraceTextMax; ++i) {
        const unsigned c = static_cast<unsigned>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += wide ? fmt("\\u%04X", c) : fmt("\\x%02X", c);
    }
    if (n > kTraceTextMax) out += "...";
    out += '"';
    return out;
}

}  // namespace

std::string wide_text(const char16_t* s, std::size_t n) {
    return quoted(s, n, true);
}

std::string bytes_text(const std::uint8_t* s, std::size_t n) {
    return quoted(s, n, false);
}

std::string font_desc_text(const FntLogFont& lf) {
    // The scan stops at FNT_FACESIZE, since a name filling the whole array has no terminator.
    std::size_t len = 0;
    while (len < FNT_FACESIZE && lf.face_name[len]) ++len;
    return fmt("h=%d w=%d esc=%d ori=%d weight=%d italic=%u underline=%u strike=%u charset=%u face=",
               lf.height, lf.width, lf.escapement, lf.orientation, lf.weight, lf.italic, lf.underline,
               lf.strike_out, lf.char_set) +
           wide_text(lf.face_name, len);
}

std::string points_text(const gdi_point* p, int n) {
    std::string out;
    if (!p || n <= 0) return out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += fmt("(%d,%d)", p[i].x, p[i].y);
    }
    return out;
}

std::string dc_text(gdi_dc* dc) {
    return valid(dc) ? fmt("dc%d", dc->id) : std::string("dc?");
}

void Call::open(std::string args) {
    args_ = std::move(args);
    const char* const name = name_;
    TraceState& t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Calls made while no rule exists are not counted.
    if (t.rules.empty()) return;
    int seen = 0;
    bool counted = false;
    for (auto& c : t.counts)
        if (c.first == name) {
            seen = ++c.second;
            counted = true;
        }
    if (!counted) {
        t.counts.emplace_back(name, 1);
        seen = 1;
    }
    // The loop runs on after a match, so of several matching rules the one added last gives the
    // answer.
    for (const Rule& r : t.rules)
        if (r.name == name && (r.nth == 0 || r.nth == seen)) {
            scripted_ = true;
            answer_ = r.answer;
        }
}

void Call::close() {
    TraceState& t = trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.on) return;
    std::string line = name_;
    if (!args_.empty()) {
        line += ' ';
        line += args_;
    }
    line += fmt(" -> %lld", static_cast<long long>(answer_));
    if (scripted_) line += " (scripted)";
    t.lines.push_back(std::move(line));
}

}  // namespace gdi_impl

void gdi_trace_enable(bool on) {
    auto& t = gdi_impl::trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.on = on;
    gdi_impl::publish(t);
}

void gdi_trace_clear() {
    auto& t = gdi_impl::trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Neither published flag depends on the lines, so no publish is needed here.
    t.lines.clear();
}

std::vector<std::string> gdi_trace_lines() {
    auto& t = gdi_impl::trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.lines;
}

void gdi_script_answer(const char* name, int nth, std::int64_t answer) {
    if (!name || nth < 0) return;
    auto& t = gdi_impl::trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    // With 3 calls of the name counted so far, nth = 2 is stored as 5 and matches the second call
    // from now. Zero stays zero and matches every call.
    int seen = 0;
    for (auto& c : t.counts)
        if (c.first == name) seen = c.second;
    // nth counts from now on.
    t.rules.push_back(gdi_impl::Rule{name, nth == 0 ? 0 : seen + nth, answer});
    gdi_impl::publish(t);
}

void gdi_script_clear() {
    auto& t = gdi_impl::trace();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.rules.clear();
    // Counts go together with the rules, so the next script starts again from zero.
    t.counts.clear();
    gdi_impl::publish(t);
}
