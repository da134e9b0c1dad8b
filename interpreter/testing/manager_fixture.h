// A minimal instance for driving the element manager directly: a control
// record on a 300 dpi 8.5 x 11 inch page, opened on the recording device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/testing/cgm_builder.h"
#include "interpreter/testing/rec_device.h"

// Owns everything the control record points to. Those pointers lead into this same object, so a
// copy would still refer to the original's members; keep it in place while in use.
struct Instance {
    explicit Instance(const char* device = "REC") : name(device ? device : "") {
        // Pixel extents must agree with the page size set below: 8.5 x 300 = 2550 and 11 x 300 =
        // 3300.
        model.res_horizontal = model.res_vertical = 300;
        model.horizontal_extent = 2550;
        model.vertical_extent = 3300;
        global.one = 1;
        global.minus_one = -1;
        ctrl.model = &model;
        ctrl.callbacks = &callbacks;
        ctrl.global = &global;
        // A null device stays null here instead of becoming an empty name.
        ctrl.device_name = device ? name.data() : nullptr;
        ctrl.page_width = 8.5;
        ctrl.page_height = 11;
        ctrl.page_unit = DARA_UNIT_INCHES;
        ctrl.drawing_mode = 3;
        ctrl.background_flag = 1;
        dara_current_ctrl = &ctrl;
    }
    ~Instance() {
        // Closes an open metafile with END METAFILE (class 0, id 2) while the current control
        // pointer is still set.
        if (global.metafile_open) dara_man(&ctrl, 0, 2, 0, nullptr);
        dara_current_ctrl = nullptr;
    }
    // Copies the parameters into the member first, because the item refers to those bytes; the
    // next send replaces them. An empty list goes out as a null pointer with length 0.
    int send(int cls, int id, const CgmParams& p = {}, bool internal = false) {
        data = p.data();
        dara_item_init(&item, data.empty() ? nullptr : data.data(), static_cast<long>(data.size()),
                       DARA_BINARY);
        const int length = static_cast<int>(data.size());
        return internal ? dara_man_internal(&ctrl, cls, id, length, &item)
                        : dara_man(&ctrl, cls, id, length, &item);
    }
    int begin_metafile() { return send(0, 1, CgmParams().str("t")); }
    int begin_body() {
        // Sets the picture state by hand, so the body opens without a BEGIN PICTURE element being
        // sent.
        global.picture_state = DARA_PS_BODY;
        return send(0, 4);
    }

    std::string name;
    modelInfo model = {};
    callBacks callbacks = {};
    cgmGlobal global = {};
    DARaCtrl ctrl = {};
    std::vector<std::uint8_t> data;
    dara_item item = {};
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No tile array left open by an earlier test: the interpreter starts without one.
        dara_tile_array_reset();
        Dara_mem_init();
        dara_reset_ds();
        rec_reset();
        rec_wdt_reset();
        ASSERT_EQ(dara_device_table_add(rec_device()), 0);
        log_set_hook(&capture);
        messages().clear();
        // Taken last, so blocks still live after the setup calls count as the baseline that
        // TearDown compares with. A derived fixture must therefore delete its instance before
        // calling this TearDown.
        live_ = Dara_mem_stats().live_blocks;
    }
    void TearDown() override {
        log_set_hook(nullptr);
        dara_device_table_remove(rec_device());
        // Every metafile block is gone once the instance is closed.
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_);
    }
    // One list shared by all tests, since the static hook has no fixture object to write to; SetUp
    // empties it for each test.
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    static int capture(int, const char* text) {
        messages().push_back(text);
        return 0;
    }

private:
    std::size_t live_ = 0;
};
