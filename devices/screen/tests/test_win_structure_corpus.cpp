// An S1000D illustration of the shared corpus (beside the checkout; the test
// skips without it) drawn on "WIN" with one graphical object hidden by the
// host: only that object's place changes, and it becomes blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "platform/gdi/gdi.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_win_structure_corpus {

namespace {

// Side in pixels of the square image. The surface, the device extents and the requested page all
// use it, so the hook's device points and the pixel coordinates share one scale and differ only in
// the direction of y.
constexpr int kSize = 800;

// What one run of draw() is told and what it finds out. The test fills in hide, notify() follows
// current and grows region, and the test then compares region with the pixels that changed.
struct Drawing {
    std::string hide;                        // the grobject whose body gets object id 0
    std::string current;                     // the structure being begun
    // Starts inside out, so the first point sets all four sides; it stays that way if no region of
    // the object is reported.
    int region[4] = {kSize, kSize, -1, -1};  // device box of the hidden object's regions
};
// The callbacks are lambdas without captures or plain functions, so they reach the current run and
// its input through these globals.
Drawing* g_run = nullptr;
std::vector<unsigned char> g_bytes;
bool g_given = false;

int notify(apsInfo* a, void*) {
    if (a->code == -1 && a->word1.id_text) {
        g_run->current.clear();
        // Narrows each UTF-16 unit to a char, which keeps plain ASCII ids such as "hot001"
        // comparable with hide.
        for (const char16_t* p = a->word1.id_text; *p; ++p) g_run->current += static_cast<char>(*p);
    }
    const bool hidden = g_run->current == g_run->hide;
    if (a->code == 1 && hidden) {
        // Points are x, y pairs: point i sits at 2 * i and 2 * i + 1.
        for (long i = 0; i < a->point_count; i++) {
            g_run->region[0] = std::min(g_run->region[0], a->device_points[2 * i]);
            g_run->region[1] = std::min(g_run->region[1], a->device_points[2 * i + 1]);
            g_run->region[2] = std::max(g_run->region[2], a->device_points[2 * i]);
            g_run->region[3] = std::max(g_run->region[3], a->device_points[2 * i + 1]);
        }
    }
    if (a->code == -2 && hidden) a->word2.object_id = 0;
    return 0;
}

std::vector<gdi_color> draw(Drawing& run) {
    g_run = &run;
    gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    win_host host{};
    host.target = dc;
    DARaParams params;
    dara_init_params(&params);
    params.device_name = "WIN";
    params.model.win_host = &host;
    params.model.res_horizontal = params.model.res_vertical = 96;
    params.model.horizontal_extent = params.model.vertical_extent = kSize;
    params.requested_width = params.requested_height = kSize;
    params.requested_unit = DARA_UNIT_DOTS;
    params.callbacks.beginPictureBody = [](pictureInfo*) { return DARA_CB_DRAW; };
    params.callbacks.endPicture = [](endInfo*) { return DARA_CB_FINISH_PAGE; };
    params.callbacks.structureNotify = notify;
    DARaCtrl* ctrl = dara_init(&params);
    EXPECT_NE(ctrl, nullptr);
    // Reset for each run, or the second drawing would get no input.
    g_given = false;
    // Hands over the whole file as one chunk, then null with length 0 to mark the end.
    dataSource source = {nullptr, [](const unsigned char** chunk, long* length) {
                             *chunk = g_given ? nullptr : g_bytes.data();
                             *length = g_given ? 0 : static_cast<long>(g_bytes.size());
                             g_given = true;
                         }};
    EXPECT_EQ(dara_interpret(ctrl, &source), 0);
    dara_fini(ctrl);
    std::vector<gdi_color> pixels;
    // Row by row from the top, so pixel (x, y) is at y * kSize + x; read before the context is
    // deleted.
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) pixels.push_back(gdi_get_pixel(dc, x, y));
    gdi_delete_dc(dc);
    return pixels;
}

TEST(WinStructureCorpus, HiddenObjectLeavesOnlyItsPlaceBlank) {
    const std::filesystem::path file =
        std::filesystem::path(LUMBREL_SOURCE_DIR) /
        "../shared/corpus/s1000d-bike/ICN-S1000DBIKE-AAA-DA00000-0-U8025-00504-A-04-1.CGM";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "missing the corpus file " << file;
    std::ifstream in(file, std::ios::binary);
    g_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(win_init_device(), 0);
    Drawing all, one;
    one.hide = "hot001";
    const std::vector<gdi_color> full = draw(all), part = draw(one);
    // The box of the differing pixels, also starting inside out.
    int box[4] = {kSize, kSize, -1, -1}, changed = 0;
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            if (full[y * kSize + x] != part[y * kSize + x]) {
                changed++;
                EXPECT_EQ(part[y * kSize + x], gdi_rgb(255, 255, 255));
                // Bitmap rows count down while device points count up, so row 0 becomes 799.
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], kSize - 1 - y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], kSize - 1 - y);
            }
    // The object (the callout "1") is gone, inside its hotspot region.
    ASSERT_LE(one.region[0], one.region[2]);
    // Needed because an untouched box, 800 and -1, would pass the four checks below.
    EXPECT_GT(changed, 0);
    EXPECT_GE(box[0], one.region[0] - 2);
    EXPECT_GE(box[1], one.region[1] - 2);
    EXPECT_LE(box[2], one.region[2] + 2);
    EXPECT_LE(box[3], one.region[3] + 2);
}

}  // namespace

}  // namespace test_win_structure_corpus
