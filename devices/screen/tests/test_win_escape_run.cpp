// ESCAPE elements read while the screen device is the current device: the
// identifiers the device lists for the interpreter's own escapes change the
// interpreter's state, the ones it ignores answer 0, unknown ones its slot's -1.
#include <gtest/gtest.h>

#include "devices/screen/win_device.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

class WinEscapeRun : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ(win_init_device(), 0);
        gdi_surface_desc d{64, 48, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        host.target = dc;
        inst = new Instance("WIN");
        inst->model.win_host = &host;
        inst->model.res_horizontal = inst->model.res_vertical = 96;
        inst->model.horizontal_extent = 64;
        inst->model.vertical_extent = 48;
        ASSERT_EQ(inst->begin_metafile(), 0);
        ASSERT_EQ(inst->begin_body(), 0);
    }
    void TearDown() override {
        delete inst;
        gdi_delete_dc(dc);
        ManagerTest::TearDown();
    }
    // One binary ESCAPE element: the identifier and its data record.
    int escape(int id, const std::string& bytes) {
        data = CgmParams().i16(id).str(bytes).data();
        dara_item item;
        dara_item_init(&item, data.data(), static_cast<long>(data.size()), DARA_BINARY);
        return dara_c06(&item, 1, static_cast<int>(data.size()));
    }
    gdi_dc* dc = nullptr;
    win_host host{};
    Instance* inst = nullptr;
    std::vector<std::uint8_t> data;
};

TEST_F(WinEscapeRun, ListedEscapesReachTheInterpretersOwn) {
    dara_attr_state* a = dara_cur_attr;
    cgmState* st = dara_cur_state;
    ASSERT_EQ(a->drawing_mode, 3);
    EXPECT_EQ(escape(-20134, std::string("\x01", 1)), 0);  // drawing mode 7
    EXPECT_EQ(a->drawing_mode, 7);
    EXPECT_EQ(escape(-100, std::string("\x00\x00\x00\x00\x01\x00", 6)), 0);  // back to copy
    EXPECT_EQ(a->drawing_mode, 3);
    // Background override: colour table entry 0 becomes (0, 128, 255) and stays.
    EXPECT_EQ(escape(-102, std::string("\x00\x00\x80\x00\xFF\x00", 6)), 0);
    EXPECT_EQ(st->forced_colour_flag[0], 1);
    EXPECT_EQ(st->colours[0][0], 0);
    EXPECT_EQ(st->colours[0][1], 128);
    EXPECT_EQ(st->colours[0][2], 255);
    // A gamma of 0 is undecodable data.
    EXPECT_EQ(escape(-15, std::string("\x00\x00\x00\x00", 4)), DARA_ST_BAD_ESCAPE_DATA);
    // Ignored ones answer 0; an identifier nobody knows ends with the slot's -1.
    EXPECT_EQ(escape(-7, ""), 0);
    EXPECT_EQ(escape(7, ""), -1);
}

}  // namespace
