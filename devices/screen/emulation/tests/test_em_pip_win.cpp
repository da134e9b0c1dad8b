// PIP traces on the screen device: pixel probes of the wiggle line, the
// variable-area fill and the density bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/tests/pip_section.h"
#include "devices/screen/tests/win_file_run.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int kSize = 400;  // pixels; VDC 0..1000 maps to 0.4 pixel a unit

// Each probe test draws a metafile built in memory into a fresh image surface and then reads
// single pixels back. The helpers ask gdi for the pixel pointer on each call, so they still work
// after draw() has replaced dc_.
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
    // Tests for exact black, ignoring the top byte. The stride counts pixels, not bytes. A probe
    // off the surface counts as not dark, so a wrong coordinate can satisfy an EXPECT_FALSE.
    bool dark(int x, int y) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc_, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return false;
        return (px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF) == 0;
    }
    // Searches the square of side 2d + 1 about the point: nine pixels by default, which allows for
    // a line rounded one pixel aside, and the exact pixel when d is 0.
    bool dark_near(int x, int y, int d = 1) const {
        for (int j = y - d; j <= y + d; j++)
            for (int i = x - d; i <= x + d; i++)
                if (dark(i, j)) return true;
        return false;
    }
    // Off the surface the result is 0xFFFFFFFF, which no masked colour can equal, so a stray probe
    // fails a comparison instead of passing for white.
    std::uint32_t pixel(int x, int y) const {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc_, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
        return px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF;
    }
    // Starts from a new surface so that nothing of an earlier picture is left under the probes. A
    // failed assertion here returns from this helper only; the calling test goes on to its own
    // checks.
    void draw(const std::vector<std::uint8_t>& bytes) {
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        gdi_delete_dc(dc_);
        // Stored in dc_ before the run, so TearDown releases it even when the run fails.
        dc_ = gdi_create_image_dc(&d);
        ASSERT_EQ(win_file_run::run(std::vector<unsigned char>(bytes.begin(), bytes.end()), dc_, kSize), 0);
    }
    // Owned by the fixture: whoever replaces it must delete the old one first.
    gdi_dc* dc_ = nullptr;
};

// COLOUR TABLE from index 2: red, blue, then a grey ramp 4..67.
void colour_table(CgmBuilder& b) {
    CgmParams p;
    p.u8(2).u8(255).u8(0).u8(0).u8(0).u8(0).u8(255);
    for (int i = 0; i < 64; i++)
        p.u8(static_cast<unsigned>(i * 4)).u8(static_cast<unsigned>(i * 4)).u8(static_cast<unsigned>(i * 4));
    b.element(5, 34, p);
}

TEST_F(PipOnScreen, APeakLiesAtBaselinePlusAmplitude) {
    // One trace at x = 500 from y = 950 down, 300 samples, a peak of 1 at
    // sample 150; 50 VDC per amplitude unit: 20 pixels right of the baseline.
    for (bool grouped : {false, true}) {
        pip::Trace t;
        t.x = 500;
        // The group number has to be the one given to escape -3040 below. Both passes must give
        // the same pixels.
        t.group = grouped ? 3 : 0;
        t.samples.assign(300, 0.0f);
        // A triangle written from both flanks at once: i = 0 sets samples 140 and 160 to 0, i = 5
        // sets 145 and 155 to 0.5, and at i = 10 both meet at sample 150 with 1.
        for (int i = 0; i <= 10; i++) t.samples[140 + i] = t.samples[160 - i] = static_cast<float>(i / 10.0);
        const auto bytes = pip::metafile([&](CgmBuilder& b) {
            pip::escape(b, -3001, pip::Sdr().reals({1, 50}));
            if (grouped) pip::escape(b, -3040, pip::Sdr().ints({3}));
            pip::trace(b, t);
            if (grouped) pip::escape(b, -3041);
        });
        // The steps of draw() are repeated in the test body so that a failed run ends the test
        // itself.
        gdi_surface_desc d{kSize, kSize, 96, 96, 0, 0};
        gdi_delete_dc(dc_);
        dc_ = gdi_create_image_dc(&d);
        ASSERT_EQ(win_file_run::run(std::vector<unsigned char>(bytes.begin(), bytes.end()), dc_, kSize), 0);
        // Sample 150 lies at VDC 950 - 150 = 800, which is 320 pixels up, and rows count from the
        // top: 400 - 320 = row 80. The baseline x = 500 is column 200.
        const int base_x = 200, peak_y = kSize - static_cast<int>(0.4 * (950 - 150));
        EXPECT_TRUE(dark_near(base_x + 20, peak_y)) << "the peak, grouped " << grouped;
        // Row 100 is sample 200, well past the peak, where the trace is back on its baseline.
        EXPECT_FALSE(dark_near(base_x + 20, peak_y + 20, 0));
        EXPECT_TRUE(dark_near(base_x, kSize - static_cast<int>(0.4 * (950 - 50)))) << "the baseline";
        EXPECT_FALSE(dark_near(base_x + 10, kSize - static_cast<int>(0.4 * (950 - 50)), 0));
    }
}

TEST_F(PipOnScreen, PositiveLobesAreFilledInTheirColour) {
    pip::Trace t;
    t.x = 500;
    t.samples.assign(300, 0.0f);
    for (int i = 0; i <= 10; i++) t.samples[140 + i] = t.samples[160 - i] = static_cast<float>(i / 10.0);
    // The mirror image towards negative amplitudes, with its trough of -1 at sample 50.
    for (int i = 0; i <= 10; i++) t.samples[40 + i] = t.samples[60 - i] = static_cast<float>(-i / 10.0);
    draw(pip::metafile([&](CgmBuilder& b) {
        colour_table(b);
        pip::escape(b, -3001, pip::Sdr().reals({1, 50}));
        pip::escape(b, -3002, pip::Sdr().ints({1, 2}));
        pip::escape(b, -3024, pip::Sdr().colours({2, 3}));
        pip::trace(b, t);
    }));
    const int base_x = 200, peak_y = kSize - static_cast<int>(0.4 * (950 - 150));
    // The peak reaches column 220, so column 210 is half-way inside the lobe, clear of both the
    // baseline and the wiggle line.
    EXPECT_EQ(pixel(base_x + 10, peak_y), 0xFF0000u) << "inside the lobe: the positive fill colour";
    EXPECT_EQ(pixel(base_x - 10, peak_y), 0xFFFFFFu) << "across the baseline: the background";
    const int trough_y = kSize - static_cast<int>(0.4 * (950 - 50));
    // The trough reaches column 180, so column 190 is inside the negative lobe. It must stay white
    // although blue, index 3, is also passed to escape -3024.
    EXPECT_EQ(pixel(base_x - 10, trough_y), 0xFFFFFFu) << "the negative lobe is only a line";
}

TEST_F(PipOnScreen, DensityBandsShowTheirColours) {
    // Two traces 200 VDC apart with constant density indices 10 and 50 of
    // the grey ramp (index k is grey 4 (k - 4)).
    for (int interpolate : {0, 1}) {
        std::vector<pip::Trace> traces(2);
        for (int k = 0; k < 2; k++) {
            traces[k].x = 400 + 200 * k;
            traces[k].group = 1;
            // Zero amplitude throughout, so the two traces differ only in position and density
            // index.
            traces[k].samples.assign(100, 0.0f);
            traces[k].fill_colours.assign(100, 0);
            traces[k].density_colours.assign(100, k == 0 ? 10 : 50);
        }
        draw(pip::metafile([&](CgmBuilder& b) {
            colour_table(b);
            // At 5 VDC a sample the 100 samples run from 950 down to 450.
            pip::escape(b, -3001, pip::Sdr().reals({5, 100}));
            pip::escape(b, -3002, pip::Sdr().ints({4}));
            pip::escape(b, -3030, pip::Sdr().reals({1, -1}));
            pip::escape(b, -3031, pip::Sdr().ints({interpolate}));
            pip::escape(b, -3032, pip::Sdr().ints({1}));
            pip::escape(b, -3040, pip::Sdr().ints({1}));
            for (const auto& t : traces) pip::trace(b, t);
            pip::escape(b, -3041);
        }));
        // VDC 700 is sample 50, the middle of the traces, far from the ends of the bands: row 120.
        const int y = kSize - static_cast<int>(0.4 * (950 - 250));
        const std::uint32_t left = pixel(static_cast<int>(0.4 * 400), y);
        const std::uint32_t right = pixel(static_cast<int>(0.4 * 600), y);
        // Index 10 is grey 4 x 6 = 24 = 0x18, and index 50 is 4 x 46 = 184 = 0xB8.
        EXPECT_EQ(left, 0x181818u) << "index 10, interpolate " << interpolate;
        EXPECT_EQ(right, 0xB8B8B8u) << "index 50, interpolate " << interpolate;
        // The half-way line is column 200. Two pixels to its left is still the left trace's half,
        // close enough to the line to show a band that stops short. The channels of a grey are
        // equal, so the low byte is enough.
        const std::uint32_t middle = pixel(static_cast<int>(0.4 * 500) - 2, y) & 0xFF;
        if (interpolate) {
            EXPECT_GT(middle, 0x18u) << "half-way between its neighbours";
            EXPECT_LT(middle, 0xB8u);
        } else {
            EXPECT_EQ(middle, 0x18u) << "the left band reaches half-way";
        }
    }
}

// The bundled sample: a section of 32 traces in one group, wiggles with red
// positive lobes over an interpolated density background whose colours are
// derived from the amplitudes through a 64-entry blue-white-red ramp.
std::vector<std::uint8_t> seismic_sample() {
    // The bytes have to come out the same on every run, since the test below compares them with
    // the stored file.
    const auto traces = pip::section(32, 300, 7);
    return pip::metafile(
        [&](CgmBuilder& b) {
            CgmParams p;
            p.u8(2).u8(255).u8(0).u8(0).u8(0).u8(0).u8(255);
            for (int i = 0; i < 64; i++) {
                // Entry 0 is (0, 0, 255), entry 31 is (248, 248, 255), entry 32 is white and entry
                // 63 is (255, 7, 7). Green takes the smaller of the two, which makes the middle
                // white.
                const int up = i < 32 ? i * 8 : 255, down = i < 32 ? 255 : 255 - (i - 32) * 8;
                p.u8(static_cast<unsigned>(up))
                    .u8(static_cast<unsigned>(std::min(up, down)))
                    .u8(static_cast<unsigned>(down));
            }
            b.element(5, 34, p);
            pip::escape(b, -3001, pip::Sdr().reals({2.5f, 12}));
            pip::escape(b, -3002, pip::Sdr().ints({4, 2, 1}));
            pip::escape(b, -3024, pip::Sdr().colours({2, 3}));
            pip::escape(b, -3031, pip::Sdr().ints({1}));
            pip::escape(b, -3032, pip::Sdr().ints({1}));
            pip::escape(b, -3036, pip::Sdr().ints({1}));
            // 4 and 67 are the first and last table indices of the ramp, after red and blue at 2
            // and 3; they must change with the table above.
            pip::escape(b, -3037, pip::Sdr().reals({20, 36}).ints({4, 67}));
            pip::escape(b, -3040, pip::Sdr().ints({7, 0, 1}));
            for (const auto& t : traces) pip::trace(b, t);
            pip::escape(b, -3041);
        },
        "seismic section sample");
}

TEST_F(PipOnScreen, TheBundledSectionIsTheBuildersAndRenders) {
    const std::vector<std::uint8_t> bytes = seismic_sample();
    const std::string path = std::string(LUMBREL_SOURCE_DIR) + "/samples/seismic.cgm";
    // Any value of the variable, even an empty one, rewrites the sample before it is read back.
    if (std::getenv("LUMBREL_WRITE_SAMPLES")) {
        // The stream closes at the end of this block, which flushes the file before it is opened
        // for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, and the comparison fails.
    const std::vector<std::uint8_t> bundled((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    EXPECT_EQ(bundled, bytes) << "samples/seismic.cgm is rebuilt with LUMBREL_WRITE_SAMPLES=1";
    draw(bytes);
    int red = 0, coloured = 0;
    for (int y = 0; y < kSize; y += 2)
        for (int x = 0; x < kSize; x += 2) {
            const std::uint32_t c = pixel(x, y);
            // The ramp never reaches pure red, its last entry being (255, 7, 7), so this counts
            // the lobe fill and not the background.
            if (c == 0xFF0000u) red++;
            // Leaves out white and the black lines. With every second pixel taken both ways there
            // are 40,000 probes, so the limit of 4,000 is a tenth of the picture.
            if (c != 0xFFFFFFu && c != 0) coloured++;
        }
    EXPECT_GT(red, 50) << "filled lobes";
    EXPECT_GT(coloured, 4000) << "the density background";
}

}  // namespace

// A group begun and never given a trace (the picture ends, or the group is
// ended, with nothing drawn) leaves nothing allocated after the run: the
// colour table it keeps goes with it.
TEST_F(PipOnScreen, AGroupWithoutTracesLeavesNothingAllocated) {
    for (bool ended : {false, true}) {
        const auto bytes = pip::metafile([&](CgmBuilder& b) {
            colour_table(b);
            pip::escape(b, -3040, pip::Sdr().ints({5}));
            if (ended) pip::escape(b, -3041);
        });
        // Read after the metafile is built, so that only draw() lies between the two counts. The
        // fixture holds one surface at both readings.
        const std::size_t before = Dara_mem_stats().live_blocks;
        draw(bytes);
        EXPECT_EQ(Dara_mem_stats().live_blocks, before) << "ended " << ended;
    }
}
