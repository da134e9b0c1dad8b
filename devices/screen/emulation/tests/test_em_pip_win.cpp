// PIP traces on the screen device: pixel probes of the wiggle line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/tests/pip_section.h"
#include "devices/screen/tests/win_file_run.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int kSize = 400;  // pixels; VDC 0..1000 maps to 0.4 pixel a unit

class PipOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        ASSERT_EQ(win_init_device(), 0);
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        dc_ = gdi_create_image_dc(&d);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override { gdi_delete_dc(dc_); }
    bool dark(int x, int y) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc_, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return false;
        return (px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF) == 0;
    }
    bool dark_near(int x, int y, int d = 1) const {
        for (int j = y - d; j <= y + d; j++)
            for (int i = x - d; i <= x + d; i++)
                if (dark(i, j)) return true;
        return false;
    }
    gdi_dc* dc_ = nullptr;
};

TEST_F(PipOnScreen, APeakLiesAtBaselinePlusAmplitude) {
    // One trace at x = 500 from y = 950 down, 300 samples, a peak of 1 at
    // sample 150; 50 VDC per amplitude unit: 20 pixels right of the baseline.
    for (bool grouped : {false, true}) {
        pip::Trace t;
        t.x = 500;
        t.group = grouped ? 3 : 0;
        t.samples.assign(300, 0.0f);
        for (int i = 0; i <= 10; i++) t.samples[140 + i] = t.samples[160 - i] = static_cast<float>(i / 10.0);
        const auto bytes = pip::metafile([&](CgmBuilder& b) {
            pip::escape(b, -3001, pip::Sdr().reals({1, 50}));
            if (grouped) pip::escape(b, -3040, pip::Sdr().ints({3}));
            pip::trace(b, t);
            if (grouped) pip::escape(b, -3041);
        });
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        gdi_delete_dc(dc_);
        dc_ = gdi_create_image_dc(&d);
        ASSERT_EQ(win_file_run::run(std::vector<unsigned char>(bytes.begin(), bytes.end()), dc_, kSize), 0);
        const int base_x = 200, peak_y = kSize - static_cast<int>(0.4 * (950 - 150));
        EXPECT_TRUE(dark_near(base_x + 20, peak_y)) << "the peak, grouped " << grouped;
        EXPECT_FALSE(dark_near(base_x + 20, peak_y + 20, 0));
        EXPECT_TRUE(dark_near(base_x, kSize - static_cast<int>(0.4 * (950 - 50)))) << "the baseline";
        EXPECT_FALSE(dark_near(base_x + 10, kSize - static_cast<int>(0.4 * (950 - 50)), 0));
    }
}

}  // namespace
