// Objects of the drawing-context facade on the recording backend: which pens
// are made, selection, deletion while selected, save and restore, the trace
// and scripted answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

// Gives a test its own recording context with a running trace, plus the live object count to
// compare against once the test has deleted what it made.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{200, 100, 96, 96, GDI_OBJ_DC, 0};
        dc = gdi_create_recording_dc(&d);
        ASSERT_NE(dc, nullptr);
        base = gdi_live_objects();
        gdi_trace_clear();
        gdi_trace_enable(true);
    }
    // The trace and the scripted answers are set without naming a context, so they outlast dc.
    // Left in place, a scripted answer could hit a call of the next test.
    void TearDown() override {
        gdi_trace_enable(false);
        gdi_trace_clear();
        gdi_script_clear();
        gdi_delete_dc(dc);
    }
    gdi_dc* dc = nullptr;
    int base = 0;
};

// The desc initializers run kind, style, cap, join, width, color, dash array, dash count. made
// says whether a nonzero handle is expected.
struct PenCase {
    const char* what;
    gdi_pen_desc desc;
    bool made;
};

const std::uint32_t kDash[] = {24, 12};
const std::uint32_t kZeros[] = {0, 0};
// Only the first entry is 1, the other 64 are zero, so this is not the all-zero pattern of kZeros.
const std::uint32_t kMany[65] = {1};

// The three refused geometric user styles differ from the accepted one only in the dash array or
// its count, so each refusal is down to the dashes. The row without entries still passes kDash: a
// count of 0 is enough to refuse it.
TEST_F(RecordingTest, ExtendedPensAreCheckedAsTheDeviceExpects) {
    const PenCase cases[] = {
        {"cosmetic dash", {GDI_PEN_COSMETIC, GDI_PS_DASH, 0, 0, 1, 0, nullptr, 0}, true},
        {"cosmetic wider than one", {GDI_PEN_COSMETIC, GDI_PS_SOLID, 0, 0, 2, 0, nullptr, 0}, false},
        {"cosmetic user style", {GDI_PEN_COSMETIC, GDI_PS_USERSTYLE, 0, 0, 1, 0, kDash, 2}, false},
        {"geometric user style",
         {GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, 0, kDash, 2},
         true},
        {"user style without entries",
         {GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, 0, kDash, 0},
         false},
        {"user style of zeros",
         {GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, 0, kZeros, 2},
         false},
        {"user style of 65 entries",
         {GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, 0, kMany, 65},
         false},
        {"unknown cap", {GDI_PEN_GEOMETRIC, GDI_PS_SOLID, 7, GDI_JOIN_BEVEL, 3, 0, nullptr, 0}, false},
        {"geometric null",
         {GDI_PEN_GEOMETRIC, GDI_PS_NULL, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 1, 0, nullptr, 0},
         true},
    };
    for (const PenCase& c : cases) {
        gdi_obj pen = gdi_ext_create_pen(&c.desc);
        EXPECT_EQ(pen != 0, c.made) << c.what;
        if (pen) {
            EXPECT_EQ(gdi_object_type(pen), GDI_OBJ_EXTPEN) << c.what;
            EXPECT_EQ(gdi_delete_object(pen), 1);
        }
    }
    // Made pens were deleted in the loop, so a surplus here would mean that a refused description
    // left an object behind.
    EXPECT_EQ(gdi_live_objects(), base);
}

TEST_F(RecordingTest, TraceLinesNameCallsArgumentsAndAnswers) {
    gdi_pen_desc d{
        GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, gdi_rgb(255, 0, 0), kDash, 2};
    gdi_obj pen = gdi_ext_create_pen(&d);
    gdi_obj old = gdi_select_object(dc, pen);
    const gdi_point pts[] = {{0, 0}, {10, 5}};
    gdi_polyline(dc, pts, 2);
    // The lines are copied before the clean-up below, so exactly three calls are in them: create,
    // select and polyline.
    std::vector<std::string> lines = gdi_trace_lines();
    ASSERT_EQ(lines.size(), 3u);
    // Colors print as six hex digits with red in the lowest byte: gdi_rgb(255, 0, 0) gives 0000ff.
    EXPECT_EQ(lines[0],
              "ext_create_pen geometric user cap=flat join=bevel w=3 color=0000ff dashes=24,12 -> " +
                  std::to_string(pen));
    EXPECT_EQ(lines[1], "select_object dc" + std::to_string(gdi_dc_id(dc)) + " #" + std::to_string(pen) +
                            " -> " + std::to_string(old));
    EXPECT_EQ(lines[2], "polyline dc" + std::to_string(gdi_dc_id(dc)) + " 2 (0,0) (10,5) -> 1");
    gdi_select_object(dc, old);
    gdi_delete_object(pen);
}

// One selection scenario: the steps, then how many objects are still alive.
TEST_F(RecordingTest, SelectedObjectsLiveUntilLetGo) {
    // Deleting a selected pen keeps it until it is deselected.
    gdi_obj a = gdi_create_pen(GDI_PS_SOLID, 1, 0);
    // Selecting returns the handle that was selected before. It must be kept, because putting it
    // back is how the test lets go of its own pen.
    gdi_obj stock = gdi_select_object(dc, a);
    ASSERT_NE(stock, 0u);
    EXPECT_EQ(gdi_delete_object(a), 1);
    EXPECT_EQ(gdi_object_type(a), 0);         // the handle no longer names a usable object
    EXPECT_EQ(gdi_live_objects(), base + 1);  // but the pen is still there
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_PEN), a);
    EXPECT_EQ(gdi_select_object(dc, a), 0u);  // and it cannot be selected again
    // This deselection is what finally frees the deleted pen, yet it still returns the old handle
    // a.
    EXPECT_EQ(gdi_select_object(dc, stock), a);
    EXPECT_EQ(gdi_live_objects(), base);

    // A saved state holds its objects too.
    gdi_obj b = gdi_create_solid_brush(gdi_rgb(1, 2, 3));
    gdi_obj c = gdi_create_solid_brush(gdi_rgb(4, 5, 6));
    gdi_obj stock_brush = gdi_select_object(dc, b);
    EXPECT_EQ(gdi_save_dc(dc), 1);
    gdi_select_object(dc, c);
    // At this point c is the current brush and only the saved state holds b, so b stays alive
    // through that alone: b and c make base + 2.
    gdi_delete_object(b);
    EXPECT_EQ(gdi_live_objects(), base + 2);
    EXPECT_EQ(gdi_restore_dc(dc, -1), 1);
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_BRUSH), b);
    EXPECT_EQ(gdi_object_type(c), GDI_OBJ_BRUSH);  // c was only deselected
    // Restoring made b current again, and replacing it drops the last hold on it. Only c is left,
    // hence base + 1.
    gdi_select_object(dc, stock_brush);
    EXPECT_EQ(gdi_live_objects(), base + 1);
    gdi_delete_object(c);
    EXPECT_EQ(gdi_live_objects(), base);

    // Deleting the context lets go of what it holds.
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    gdi_obj bmp = gdi_create_compatible_bitmap(dc, 4, 4);
    gdi_obj p = gdi_create_pen(GDI_PS_DASH, 1, 0);
    gdi_select_object(mem, bmp);
    gdi_select_object(mem, p);
    // The save gives the bitmap and the pen a second holder, so deleting the context has to
    // release the saved state as well as the current one.
    gdi_save_dc(mem);
    gdi_delete_object(bmp);
    gdi_delete_object(p);
    // The two are the bitmap and the pen. The context mem is alive too but does not count as an
    // object.
    EXPECT_EQ(gdi_live_objects(), base + 2);
    gdi_delete_dc(mem);
    EXPECT_EQ(gdi_live_objects(), base);
}

// Handles that share their low bits (a thread keeps the objects it found lately by them) each
// name their own object, before and after a deletion, and a deleted one names none.
TEST(GdiObjects, HandlesSharingLowBitsNameTheirOwnObjects) {
    std::vector<gdi_obj> regions;
    // The left edge of each region is its index, so the box read back tells which object a handle
    // really reached.
    for (int i = 0; i < 1100; ++i) regions.push_back(gdi_create_rect_rgn(i, 0, i + 1, 1));
    // Steps of 256 look up handles made 256 apart one after another, for example 44, 300, 556, 812
    // and 1068. The second pass repeats the lookups after all the others have been made.
    auto all_found = [&] {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 256; ++i)
                for (int k = i; k < static_cast<int>(regions.size()); k += 256) {
                    if (!regions[static_cast<std::size_t>(k)]) continue;
                    gdi_rect box{};
                    if (gdi_get_rgn_box(regions[static_cast<std::size_t>(k)], &box) != GDI_REGION_SIMPLE ||
                        box.left != k)
                        return false;
                }
        return true;
    };
    EXPECT_TRUE(all_found());
    const gdi_obj gone = regions[300];
    EXPECT_EQ(gdi_delete_object(gone), 1);
    regions[300] = 0;
    EXPECT_TRUE(all_found());
    gdi_rect box{};
    // The handle was looked up successfully before its deletion, so an answer remembered from then
    // would show up here.
    EXPECT_EQ(gdi_get_rgn_box(gone, &box), GDI_REGION_ERROR);
    for (gdi_obj r : regions)
        if (r) gdi_delete_object(r);
}

// Contexts on several threads selecting the same pen and letting it go keep its count of
// selections: deleted once every context has let it go, it leaves, and not before.
TEST(GdiObjects, SelectionsFromSeveralThreadsAreCountedEach) {
    const int base = gdi_live_objects();
    const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 1, gdi_rgb(9, 8, 7));
    constexpr int kThreads = 4, kTurns = 100000;
    std::atomic<int> holding{0};
    std::atomic<bool> deleted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            gdi_surface_desc d{8, 8, 96, 96, GDI_OBJ_DC, 0};
            gdi_dc* dc = gdi_create_recording_dc(&d);
            const gdi_obj stock = gdi_select_object(dc, pen);
            // Each turn ends with the pen selected again, so all four contexts hold it when the
            // loops finish. A lost update among the 800000 selections would free the pen too early
            // or never.
            for (int i = 0; i < kTurns; ++i) {
                gdi_select_object(dc, stock);
                gdi_select_object(dc, pen);
            }
            // Every thread holds the pen while it is deleted.
            holding.fetch_add(1);
            while (!deleted.load()) std::this_thread::yield();
            gdi_select_object(dc, stock);
            gdi_delete_dc(dc);
        });
    while (holding.load() < kThreads) std::this_thread::yield();
    // These checks must not return early: the threads wait for deleted and have to be joined
    // before the vector is destroyed.
    EXPECT_EQ(gdi_delete_object(pen), 1);
    EXPECT_EQ(gdi_live_objects(), base + 1);  // still selected
    // Set only after the count is read, since the threads let go of the pen as soon as they see
    // it.
    deleted.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(gdi_live_objects(), base);
}

TEST_F(RecordingTest, SelectionRules) {
    // memory picks the context, mem or dc, and selects says whether a nonzero answer is expected.
    struct Case {
        const char* what;
        gdi_obj obj;
        bool memory;
        bool selects;
    };
    gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 3, 0);
    gdi_obj bmp = gdi_create_compatible_bitmap(nullptr, 2, 2);
    gdi_obj rgn = gdi_create_rect_rgn(0, 0, 5, 5);
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    const Case cases[] = {
        {"pen", pen, false, true},
        {"bitmap into a plain context", bmp, false, false},
        {"bitmap into a memory context", bmp, true, true},
        {"region becomes the clip", rgn, false, true},
        {"no object", 0, false, false},
        {"a handle never made", 0x7FFFFFF0u, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gdi_select_object(c.memory ? mem : dc, c.obj) != 0, c.selects) << c.what;
    gdi_rect box;
    // The region row selected a 5 by 5 rectangle into dc, so the clip box now ends at 5 instead of
    // the surface's 200.
    EXPECT_EQ(gdi_get_clip_box(dc, &box), GDI_REGION_SIMPLE);
    EXPECT_EQ(box.right, 5);
    gdi_delete_dc(mem);
    // dc still has this pen selected, so it lives on until TearDown deletes the context.
    gdi_delete_object(pen);
    gdi_delete_object(bmp);
    gdi_delete_object(rgn);
}

TEST_F(RecordingTest, ScriptedAnswersReplaceCalls) {
    // The second argument picks the call to replace, counted from 1: here only the second brush
    // fails, and the first and third are really made.
    gdi_script_answer("create_solid_brush", 2, 0);
    gdi_script_answer("select_clip_path", 0, 0);
    gdi_obj b1 = gdi_create_solid_brush(0);
    gdi_obj b2 = gdi_create_solid_brush(0);
    gdi_obj b3 = gdi_create_solid_brush(0);
    EXPECT_NE(b1, 0u);
    EXPECT_EQ(b2, 0u);
    EXPECT_NE(b3, 0u);
    gdi_begin_path(dc);
    gdi_rectangle(dc, 0, 0, 10, 10);
    gdi_end_path(dc);
    EXPECT_EQ(gdi_select_clip_path(dc, GDI_RGN_COPY), 0);
    std::vector<std::string> lines = gdi_trace_lines();
    // Scripting leaves no line of its own, so index 1 is the second brush. A replaced call is
    // still traced, marked as scripted.
    EXPECT_EQ(lines[1], "create_solid_brush color=000000 -> 0 (scripted)");
    EXPECT_EQ(lines.back(), "select_clip_path dc" + std::to_string(gdi_dc_id(dc)) + " 5 -> 0 (scripted)");
    gdi_delete_object(b1);
    gdi_delete_object(b3);
}

TEST_F(RecordingTest, MetafileTargetsSayWhatTheyAre) {
    gdi_surface_desc d{100, 100, 300, 300, GDI_OBJ_ENHMETADC, 0};
    gdi_dc* emf = gdi_create_recording_dc(&d);
    EXPECT_TRUE(gdi_is_metafile(emf));
    EXPECT_EQ(gdi_dc_object_type(emf), GDI_OBJ_ENHMETADC);
    EXPECT_EQ(gdi_get_device_caps(emf, GDI_CAP_TECHNOLOGY), GDI_TECH_METAFILE);
    const std::uint8_t data[] = {0x4e, 0xf4, 0xff, 0xff, 1, 0, 0, 0};
    EXPECT_EQ(gdi_comment(emf, sizeof data, data), 1);
    // The trace gives the byte count, then the bytes in hex in memory order.
    EXPECT_EQ(gdi_trace_lines().back(),
              "comment dc" + std::to_string(gdi_dc_id(emf)) + " 8 4ef4ffff01000000 -> 1");
    gdi_dc* mem = gdi_create_compatible_dc(emf);
    // A memory context made from a metafile context does not inherit its kind.
    EXPECT_FALSE(gdi_is_metafile(mem));
    EXPECT_EQ(gdi_dc_object_type(mem), GDI_OBJ_MEMDC);
    EXPECT_FALSE(gdi_is_metafile(dc));
    gdi_delete_dc(mem);
    gdi_delete_dc(emf);
}

}  // namespace
