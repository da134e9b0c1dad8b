// lumbrel_page_checksum FILE...: draws each metafile through the front door and
// the screen device onto a 300 dpi letter page and prints the status, the
// pictures, a checksum of the page's pixels and the time taken. Used to check
// that a change made for speed draws the same pixels as before.
#include <chrono>
#include <cstdio>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_front.h"
#include "bench/bench_inputs.h"
#include "bench/bench_pipeline.h"

namespace {
int quiet(int, const char*) {
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Dara_mem_init();
    log_set_hook(&quiet);
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::uint8_t> data = bench_read_file(argv[i]);
        ScreenPage* page = bench_screen_page_open();
        if (!page) return 2;
        bench_memory_source(data.data(), data.size(), 65536);
        dataSource source = bench_data_source();
        const auto t0 = std::chrono::steady_clock::now();
        FrontResult r = bench_front_screen(page, &source);
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("%s: status %d, pictures %ld, pixels %016llx, %.1f ms\n", argv[i], r.status, r.pages,
                    bench_screen_page_checksum(page),
                    std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (r.status != 0) ++failures;
        bench_screen_page_close(page);
    }
    return failures ? 1 : 0;
}
