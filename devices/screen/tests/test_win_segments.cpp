// Segments and application structures drawn by the screen device: a hidden
// or moved segment leaves the page clean where it stood, an object whose id
// the host sets to 0 is not drawn, and a window box handed back zooms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

class WinSegments : public ManagerTest {
protected:
    static constexpr int W = 64, H = 64;
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ(win_init_device(), 0);
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        host.target = dc;
        inst = new Instance("WIN");
        inst->model.win_host = &host;
        inst->model.res_horizontal = inst->model.res_vertical = 96;
        inst->model.horizontal_extent = W;
        inst->model.vertical_extent = H;
    }
    void open(int (*notify)(apsInfo*, void*) = nullptr) {
        inst->callbacks.structureNotify = notify;
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
        ASSERT_EQ(inst->send(5, 22, CgmParams().i16(1)), 0);  // solid interiors
    }
    void TearDown() override {
        delete inst;
        gdi_delete_dc(dc);
        ManagerTest::TearDown();
    }
    // A solid square in VDC (the extent is 0 to 32767 both ways).
    int square(int x0, int y0, int x1, int y1) {
        return inst->send(4, 7, CgmParams().i16(x0).i16(y0).i16(x1).i16(y0).i16(x1).i16(y1).i16(x0).i16(y1));
    }
    int fn(int id, std::initializer_list<int> values) {
        CgmParams p;
        for (int v : values) p.native_i32(v);
        return inst->send(10, id, p, true);
    }
    // Inked pixels inside a VDC box, probed at its middle part.
    int ink(int x0, int y0, int x1, int y1) {
        const auto px = [](int v) { return v * W / 32768; };
        int n = 0;
        for (int y = px(y0) + 2; y < px(y1) - 2; ++y)
            for (int x = px(x0) + 2; x < px(x1) - 2; ++x)
                n += gdi_get_pixel(dc, x, H - 1 - y) != gdi_rgb(255, 255, 255);
        return n;
    }
    int area(int x0, int y0, int x1, int y1) {
        const auto px = [](int v) { return v * W / 32768; };
        return (px(x1) - px(x0) - 4) * (px(y1) - px(y0) - 4);
    }
    gdi_dc* dc = nullptr;
    win_host host{};
    Instance* inst = nullptr;
};

TEST_F(WinSegments, HiddenAndMovedSegmentsLeaveThePageClean) {
    open();
    ASSERT_EQ(inst->send(0, 6, CgmParams().i16(1)), 0);
    ASSERT_EQ(square(0, 0, 16000, 16000), 0);
    ASSERT_EQ(inst->send(0, 7), 0);
    ASSERT_EQ(inst->send(0, 6, CgmParams().i16(2)), 0);
    ASSERT_EQ(square(8000, 8000, 24000, 24000), 0);
    ASSERT_EQ(inst->send(0, 7), 0);
    EXPECT_EQ(ink(0, 0, 8000, 8000), area(0, 0, 8000, 8000));
    // Hidden: its own corner is blank, the other segment stays whole.
    ASSERT_EQ(fn(14, {1, 1}), 0);
    EXPECT_EQ(ink(0, 0, 8000, 8000), 0);
    EXPECT_EQ(ink(8000, 8000, 16000, 16000), area(8000, 8000, 16000, 16000));
    // Moved right by 16384: old place blank, new place drawn.
    std::int16_t words[12] = {1, 0, 0, 0, 16384, 0, 0, 0, 1, 0, 0, 0};
    std::vector<std::uint8_t> bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    ASSERT_EQ(fn(14, {1, 0}), 0);
    EXPECT_EQ(ink(0, 0, 8000, 8000), area(0, 0, 8000, 8000));
    ASSERT_EQ(inst->send(10, 13, CgmParams().native_i32(1).bytes(bytes), true), 0);
    EXPECT_EQ(ink(0, 0, 8000, 8000), 0);
    EXPECT_EQ(ink(24500, 0, 32000, 7500), area(24500, 0, 32000, 7500));
    EXPECT_EQ(ink(8000, 8000, 16000, 16000), area(8000, 8000, 16000, 16000));
}

int hide_second(apsInfo* a, void*) {
    static int bodies = 0;
    if (a->code == -1) bodies = std::char_traits<char16_t>::compare(a->word1.id_text, u"right", 5) == 0;
    if (a->code == -2) a->word2.object_id = bodies ? 0 : 11;
    return 0;
}

TEST_F(WinSegments, ObjectIdZeroLeavesTheObjectBlank) {
    open(hide_second);
    for (const char* id : {"left", "right"}) {
        ASSERT_EQ(inst->send(0, 21, CgmParams().str(id).str("grobject").i16(0)), 0);
        ASSERT_EQ(inst->send(0, 22), 0);
        const int x = id[0] == 'l' ? 0 : 16384;
        ASSERT_EQ(square(x, 0, x + 16000, 16000), 0);
        ASSERT_EQ(inst->send(0, 23), 0);
    }
    EXPECT_EQ(ink(0, 0, 16000, 16000), area(0, 0, 16000, 16000));
    EXPECT_EQ(ink(16384, 0, 32384, 16000), 0);
}

int zoom(apsInfo* a, void*) {
    if (a->code == -2) {
        a->window_flag = 1;
        a->word3.window[0] = a->word3.window[1] = 0;
        a->word3.window[2] = a->word3.window[3] = 16384;
    }
    return 0;
}

TEST_F(WinSegments, WindowBoxZoomsOntoIt) {
    open(zoom);
    ASSERT_EQ(inst->send(0, 21, CgmParams().str("v").str("grobject").i16(0)), 0);
    ASSERT_EQ(inst->send(0, 22), 0);
    ASSERT_EQ(square(0, 0, 8192, 8192), 0);  // a quarter of the box: a quarter of the page
    EXPECT_EQ(ink(0, 0, 16384, 16384), area(0, 0, 16384, 16384));
    EXPECT_EQ(ink(16384, 16384, 32767, 32767), 0);
}

}  // namespace
