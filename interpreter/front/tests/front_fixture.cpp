/*
 * Runs metafile bytes from memory through an interpreter instance and records what happens. Each
 * test sets its answers in g_answers, then calls open, run and close; the callbacks read those
 * answers while dara_interpret is working. Callback lines and the recording device's slot lines
 * end up in g_merged in the order they happened, while messages go to a separate list. The state
 * is process-wide, so SetUp resets it, but several runs within one test add to the same trace.
 */
#include "interpreter/front/tests/front_fixture.h"

#include <cstdio>

#include "interpreter/testing/letter_page.h"

FrontAnswers g_answers;

std::vector<std::string>& front_messages() {
    static std::vector<std::string> m;
    return m;
}

namespace {

std::vector<std::string> g_merged;
std::size_t g_seen = 0;
std::vector<std::uint8_t> g_input;
bool g_given = false;
long g_abort_calls = 0;
int g_handle;

void read_input(const unsigned char** chunk, long* length) {
    // Hands the input out in chunks of 7 bytes, so that elements straddle chunks.
    static std::size_t pos = 0;
    // The position outlives a run, so the first read after run() clears g_given must rewind it. An
    // input of 10 bytes then comes as 7, 3 and 0 bytes.
    if (!g_given) {
        pos = 0;
        g_given = true;
    }
    if (pos >= g_input.size()) {
        *chunk = nullptr;
        *length = 0;
        return;
    }
    const std::size_t n = std::min<std::size_t>(7, g_input.size() - pos);
    *chunk = g_input.data() + pos;
    *length = static_cast<long>(n);
    pos += n;
}

int cb_body(pictureInfo* p) {
    const auto& b = g_answers.body;
    // With answers {2, 1}, picture 1 gets 2 and pictures 2, 3 and later get 1. The answer is fixed
    // before on_body runs, so a hook that edits the list affects later pictures only.
    const int answer = b.empty() ? 1 : b[std::min<std::size_t>(p->picture_number - 1, b.size() - 1)];
    char line[160];
    std::snprintf(line, sizeof line, "> body %ld kept=%d -> %d", p->picture_number, p->page_kept_open,
                  answer);
    front_log(line);
    if (g_answers.on_body) g_answers.on_body(p);
    return answer;
}

int cb_end_picture(endInfo* e) {
    front_log("> endPicture " + std::to_string(e->picture_number) + " -> " +
              std::to_string(g_answers.end_picture));
    return g_answers.end_picture;
}

int cb_end_metafile(endInfo* e) {
    front_log("> endMetafile " + std::to_string(e->picture_number) + " -> " +
              std::to_string(g_answers.end_metafile));
    return g_answers.end_metafile;
}

int cb_progress(progressInfo*) {
    return g_answers.progress;
}

int cb_abort(int) {
    ++g_abort_calls;
    // With abort_at = 4, calls 1 to 3 answer 0 and the fourth and later answer 1. The count runs
    // on across runs of one test.
    return g_answers.abort_at >= 0 && g_abort_calls >= g_answers.abort_at ? 1 : 0;
}

int cb_notify(apsInfo* a, void*) {
    front_log("> notify " + std::to_string(a->code));
    return a->code == -3 ? g_answers.notify_end : 0;
}

int cb_message(int, const char* text) {
    front_messages().push_back(text ? text : "");
    return 0;
}

}  // namespace

void front_flush() {
    const std::vector<std::string>& t = rec_trace();
    // g_seen is the index of the first device line not yet copied, so repeated flushes add no line
    // twice.
    for (; g_seen < t.size(); g_seen++) g_merged.push_back(t[g_seen]);
}

void front_log(const std::string& line) {
    // Device lines logged before this callback must go in first, or the merged order would be
    // wrong.
    front_flush();
    g_merged.push_back(line);
}

void FrontTest::SetUp() {
    Dara_mem_init();
    rec_reset();
    rec_wdt_reset();
    ASSERT_EQ(dara_device_table_add(rec_device()), 0);
    g_answers = FrontAnswers{};
    g_merged.clear();
    // Must go back to 0 along with the recorder's reset; a stale index would skip the first lines
    // of the next trace.
    g_seen = 0;
    g_abort_calls = 0;
    front_messages().clear();
    live = Dara_mem_stats().live_blocks;

    dara_letter_page_params(&params, "REC");
    params.callbacks.beginPictureBody = cb_body;
    params.callbacks.endPicture = cb_end_picture;
    params.callbacks.endMetafile = cb_end_metafile;
    params.callbacks.progress = cb_progress;
    params.callbacks.abortTest = cb_abort;
    params.callbacks.structureNotify = cb_notify;
    params.callbacks.message = cb_message;
}

void FrontTest::TearDown() {
    // A test that calls dara_fini itself must set ctrl to null, or the instance would be closed
    // twice.
    if (ctrl) close();
    log_set_hook(nullptr);
    dara_device_table_remove(rec_device());
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
}

DARaCtrl* FrontTest::open() {
    ctrl = dara_init(&params);
    return ctrl;
}

int FrontTest::run(const std::vector<std::uint8_t>& bytes) {
    g_input = bytes;
    g_given = false;
    dataSource source = {&g_handle, read_input};
    const int status = dara_interpret(ctrl, &source);
    // Picks up device lines that came after the last callback, such as the closing of a page.
    front_flush();
    return status;
}

int FrontTest::run(const std::string& clear_text) {
    return run(std::vector<std::uint8_t>(clear_text.begin(), clear_text.end()));
}

int FrontTest::close() {
    const int status = dara_fini(ctrl);
    ctrl = nullptr;
    front_flush();
    return status;
}

std::vector<std::string> FrontTest::trace(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const std::string& line : g_merged) {
        bool keep = prefixes.empty();
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        for (const std::string& p : prefixes) keep = keep || line.rfind(p, 0) == 0;
        if (keep) out.push_back(line);
    }
    return out;
}

std::vector<std::string>& FrontTest::messages() {
    return front_messages();
}

std::vector<std::string> FrontTest::messages_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& m : front_messages())
        if (m.find(part) != std::string::npos) out.push_back(m);
    return out;
}
