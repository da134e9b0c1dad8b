// Text laid out by the interpreter and drawn by the screen device: a label at
// a VDC point lands where the VDC-to-device transform puts it.
#include <gtest/gtest.h>

#include <functional>

#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

// Opens "WIN" on a 400 by 200 image context and takes the interpreter as far as an open picture
// body, so that a test can set the current text attributes, send one string with text() and count
// the dark pixels with ink(). SetUp has to begin the metafile before the body, and the host and
// context have to outlive the instance that draws on them. The test checks the ink against the
// point that the interpreter's own transform gives.
class WinTextRun : public ManagerTest {
protected:
    static constexpr int W = 400, H = 200;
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
        inst->ctrl.page_width = W;
        inst->ctrl.page_height = H;
        inst->ctrl.page_unit = DARA_UNIT_DOTS;
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
    }
    void TearDown() override {
        // The instance goes first, as its host still points at the context deleted next.
        delete inst;
        gdi_delete_dc(dc);
        ManagerTest::TearDown();
    }
    int text(int x, int y, const std::string& s) {
        // Kept in a member because the item is set up with a pointer to these bytes; the next call
        // replaces them.
        data = CgmParams().i16(x).i16(y).i16(1).str(s).data();
        dara_item item;
        dara_item_init(&item, data.data(), static_cast<long>(data.size()), DARA_BINARY);
        dara_primitive rec = {};
        return dara_text(&inst->ctrl, &item, 4, &rec);
    }
    // Dark pixels at interpreter device coordinates (y up).
    int ink(const std::function<bool(int, int)>& where) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (gdi_red(gdi_get_pixel(dc, x, y)) < 128 && where(x, H - 1 - y)) ++n;
        return n;
    }
    gdi_dc* dc = nullptr;
    win_host host{};
    Instance* inst = nullptr;
    std::vector<std::uint8_t> data;
};

TEST_F(WinTextRun, CentredLabelLandsOnItsPoint) {
    dara_attr_state* a = dara_cur_attr;
    a->char_height = 3000;
    a->text_halign = 2;  // centre
    a->text_valign = 3;  // half
    ASSERT_EQ(text(16000, 16000, "HHH"), 0);
    const dara_point p = dara_vdc_to_point(16000, 16000);
    int dx, dy;
    {
        double fx, fy;
        // Takes the character height through the same transform as the point, giving its size in
        // pixels; dx must be 0 for an upright label.
        dara_vdc_vector(0, 3000, &fx, &fy);
        dx = static_cast<int>(fx);
        dy = static_cast<int>(fy);
    }
    ASSERT_EQ(dx, 0);
    ASSERT_GT(dy, 10);
    const int left = ink([&](int x, int) { return x < p.x; });
    const int right = ink([&](int x, int) { return x >= p.x; });
    EXPECT_GT(left, 50);
    // The halves may differ by an eighth of all the ink: with 400 dark pixels, by 50. The column
    // at p.x counts as right.
    EXPECT_NEAR(left, right, (left + right) / 8);
    const int below = ink([&](int, int y) { return y < p.y; });
    const int above = ink([&](int, int y) { return y >= p.y; });
    EXPECT_NEAR(below, above, (below + above) / 6);
    // Nothing farther than a cap height from the point.
    EXPECT_EQ(ink([&](int x, int y) { return std::abs(y - p.y) > dy || std::abs(x - p.x) > 3 * dy; }), 0);
}

}  // namespace
