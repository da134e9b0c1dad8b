// Dots drawn by the screen device: a POLYLINE of two equal points and a POLYGON
// whose points coincide reach the page as a dot at their point, without a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

class WinDotRun : public ManagerTest {
protected:
    static constexpr int W = 64, H = 48;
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
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
        // One VDC unit is one device unit.
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(inst->global.state->transform, identity, sizeof identity);
        messages().clear();
    }
    void TearDown() override {
        delete inst;
        gdi_delete_dc(dc);
        ManagerTest::TearDown();
    }
    // Pixels that are not white, at interpreter device coordinates (y up).
    int ink(const std::function<bool(int, int)>& where) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (gdi_get_pixel(dc, x, y) != gdi_rgb(255, 255, 255) && where(x, H - 1 - y)) ++n;
        return n;
    }
    gdi_dc* dc = nullptr;
    win_host host{};
    Instance* inst = nullptr;
};

TEST_F(WinDotRun, ZeroLengthLineAndCoincidentPolygonDrawDots) {
    ASSERT_EQ(ink([](int, int) { return true; }), 0);
    // POLYLINE (20, 20) (20, 20); POLYGON (40, 30) three times.
    ASSERT_EQ(inst->send(4, 1, CgmParams().i16(20).i16(20).i16(20).i16(20)), 0);
    ASSERT_EQ(inst->send(4, 7, CgmParams().i16(40).i16(30).i16(40).i16(30).i16(40).i16(30)), 0);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    const auto near = [](int cx, int cy) {
        return [cx, cy](int x, int y) { return std::abs(x - cx) <= 3 && std::abs(y - cy) <= 3; };
    };
    EXPECT_GE(ink(near(20, 20)), 1);
    EXPECT_GE(ink(near(40, 30)), 1);
    EXPECT_EQ(ink([&](int x, int y) { return !near(20, 20)(x, y) && !near(40, 30)(x, y); }), 0);
}

}  // namespace
