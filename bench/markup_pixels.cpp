// lumbrel_markup_pixels: draws the markups' benchmark scene (bench_markup_scene.h)
// and five others (other places, every line type, zoomed in and out past the
// page) twice each on a white 1600 x 1200 raster page and prints a checksum of
// the page's pixels after each drawing. Used to check that a change made for
// speed draws the same pixels as before (the sums of the same machine and
// fonts agree). Each scene is then drawn with a span memo, as the editor's
// window draws its list, on a new white page, and once more on the page made
// white again (this drawing paints every wide line from the spans the first
// kept): both must give the sum of the first drawing without it, or the line
// says they differ (and the program answers 2).
#include <cstdint>
#include <cstdio>

#include "bench/bench_markup_scene.h"

int main() {
    using namespace bench_markups;
    struct View {
        unsigned seed;
        bool all_line_types;
        double left, bottom, right, top;
        const char* what;
    };
    const View views[] = {
        {1234, false, 0, 0, 400, 300, "the benchmark's scene"},
        {1234, false, 100, 75, 200, 150, "the same zoomed in 4 times"},
        {1234, false, -200, -150, 600, 450, "the same zoomed out 2 times"},
        {77, true, 0, 0, 400, 300, "other places, every line type"},
        {78, true, 150, 100, 250, 175, "the same zoomed in 4 times"},
        {79, true, 0, 0, 1600, 1200, "the same zoomed out 4 times"},
    };
    const gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
    auto checksum = [](gdi_dc* dc) {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        std::uint64_t sum = 0xCBF29CE484222325ull;  // FNV-1a over the pixels' words
        for (int y = 0; px && y < h; ++y)
            for (int x = 0; x < w; ++x)
                sum = (sum ^ px[static_cast<std::size_t>(y) * stride + x]) * 0x100000001B3ull;
        return sum;
    };
    int differ = 0;
    for (const View& v : views) {
        Scene s(v.seed, v.all_line_types);
        s.host.SetView(v.left, v.bottom, v.right, v.top);
        std::uint64_t sums[2] = {0, 0};
        for (int memo_pass = 0; memo_pass <= 1; ++memo_pass) {
            gdi_dc* dc = gdi_create_image_dc(&d);
            if (!dc) return 1;
            gdi_span_memo* memo = memo_pass ? gdi_create_span_memo(std::size_t{64} << 20) : nullptr;
            gdi_set_span_memo(dc, memo);
            const gdi_rect all{0, 0, kWidth, kHeight};
            gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
            for (int pass = 1; pass <= 2; ++pass) {
                if (memo_pass) gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                gdi_span_memo_next_drawing(memo);
                int drawn = 0;
                for (const auto& m : s.markups) drawn += m->Draw(s.host, dc, false) ? 1 : 0;
                const std::uint64_t sum = checksum(dc);
                if (!memo_pass) {
                    sums[pass - 1] = sum;
                    std::printf("seed %u, view %g %g %g %g (%s), drawing %d: %d drawn, pixels %016llx\n",
                                v.seed, v.left, v.bottom, v.right, v.top, v.what, pass, drawn,
                                static_cast<unsigned long long>(sum));
                } else if (sum != sums[0]) {
                    ++differ;
                    std::printf(
                        "seed %u, drawing %d with a span memo (%zu lines from kept spans): pixels %016llx, "
                        "NOT the same\n",
                        v.seed, pass, gdi_span_memo_hits(memo), static_cast<unsigned long long>(sum));
                } else {
                    std::printf(
                        "  with a span memo, drawing %d on a white page: the first drawing's pixels (%zu "
                        "lines "
                        "from kept spans)\n",
                        pass, gdi_span_memo_hits(memo));
                }
            }
            gdi_set_span_memo(dc, nullptr);
            gdi_delete_span_memo(memo);
            gdi_delete_dc(dc);
        }
    }
    return differ ? 2 : 0;
}
