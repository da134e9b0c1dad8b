// A capturing slot table for the emulation tests: made the interpreter's
// current table for the life of the fixture, it keeps every call's slot,
// attribute record and all its points, and answers what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_curves.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"

namespace emtest {

struct Call {
    int slot;
    void* device;
    std::vector<dara_point> points;
    dara_line_attr line;  // polyline and vectors
    dara_fill_attr fill;  // fill_area
    int track_extent;
};

inline std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}
inline int (&answers())[DARA_SLOT_COUNT] {
    static int a[DARA_SLOT_COUNT];
    return a;
}
// Widens the extent of a tracked record by one unit on every side, to show
// that the caller gets it back.
template <int N>
int capture(void* device, void* argument, void* record) {
    auto* rec = static_cast<dara_primitive*>(record);
    Call c{};
    c.slot = N;
    c.device = device;
    if (rec && rec->points) c.points.assign(rec->points, rec->points + rec->count);
    if (N == DARA_SLOT_POLYLINE || N == DARA_SLOT_VECTORS) std::memcpy(&c.line, argument, sizeof c.line);
    if (N == DARA_SLOT_FILL_AREA) std::memcpy(&c.fill, argument, sizeof c.fill);
    c.track_extent = rec ? rec->track_extent : 0;
    if (rec && rec->track_extent) rec->xmin--, rec->ymin--, rec->xmax++, rec->ymax++;
    calls().push_back(std::move(c));
    return answers()[N];
}

template <int... N>
void fill_table(dara_slot_fn* table, std::integer_sequence<int, N...>) {
    ((table[N] = &capture<N>), ...);
}

// Device handle the routines are given; the capture checks it comes through.
inline int g_device_token = 0;
inline void* device() {
    return &g_device_token;
}

class EmulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        fill_table(table_, std::make_integer_sequence<int, DARA_SLOT_COUNT>{});
        saved_ = dara_cur_slots;
        dara_cur_slots = table_;
        calls().clear();
        for (int& a : answers()) a = 0;
        live_ = Dara_mem_stats().live_blocks;
    }
    void TearDown() override {
        dara_cur_slots = saved_;
        EXPECT_EQ(Dara_mem_stats().live_blocks, live_) << "every work block is freed";
    }
    // The calls of one slot.
    static std::vector<Call> of(int slot) {
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.slot == slot) out.push_back(c);
        return out;
    }

    dara_slot_fn table_[DARA_SLOT_COUNT] = {};
    dara_slot_fn* saved_ = nullptr;
    std::size_t live_ = 0;
};

inline dara_line_attr solid_line() {
    dara_line_attr l{};
    l.width = 100;
    l.type = 1;
    l.colour = 0x11223300u;
    return l;
}
inline dara_line_fill_attr line_and_fill() {
    dara_line_fill_attr b{};
    b.line = solid_line();
    b.fill.interior_style = 1;
    b.fill.fill_colour = 0x44556600u;
    return b;
}

}  // namespace emtest
