// Output colour conversion: the ICC reader (lut16 B2A0/B2A2 grids, refused
// layouts), the Lab conversion against LittleCMS's transicc, and colours
// through a loaded profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/dara_mem.h"
#include "raster/swr_colour.h"
#include "raster/swr_display_list.h"
#include "raster/tests/draw_page.h"
#include "raster/tests/icc_writer.h"
#include "tests/support/tmpdir.h"

namespace {

// Device value = 15 x the grid index of the channel's own Lab coordinate.
int by_index(int l, int a, int b, int channel) {
    // In the grids below an index step spans 16 byte units, so a Lab byte of 32 is index 2 and
    // gives 30. Each channel follows one Lab coordinate alone, so a mix-up of axes or channels
    // shows as a wrong value.
    return 15 * (channel == 0 ? l : channel == 1 ? a : b);
}
int inverted(int l, int a, int b, int channel) {
    // The complement of by_index: where both tables hold the same grid point their values add up
    // to 255, so a reader that picked the wrong table cannot match.
    return 255 - by_index(l, a, b, channel);
}

// The loaded profile is state shared by the whole program, not owned by the fixture. TearDown
// frees it even when an ASSERT leaves a test early, so a test cannot pass its profile on to the
// next. Each test gets its own fixture object, and with it its own directory.
class ColourTest : public ::testing::Test {
protected:
    void TearDown() override { swr_free_profile(); }
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = (dir.path() / name).string();
        // The stream is a temporary that dies at the end of this statement, so the file is flushed
        // and closed before the path is handed out. An existing file of the same name is
        // truncated, which lets loops reuse one name for many profiles.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    TestDir dir;
};

TEST_F(ColourTest, GridOfAKnownProfileGivesExactValues) {
    // An unrelated tag is listed ahead of the grids, so the reader has to find B2A0 by its
    // signature instead of taking the first entry.
    const auto bytes = icctest::profile({{"desc", std::vector<unsigned char>(40, 1)},
                                         {"B2A0", icctest::lut16(by_index)},
                                         {"B2A2", icctest::lut16(inverted)}});
    const std::string path = write("known.icc", bytes);
    icc_table t0, t2;
    // The second argument chooses the table: 0 reads B2A0 and 1 reads B2A2. Both come from the
    // same file into separate tables, which are then asked for the same colours.
    ASSERT_EQ(icc_read_profile(path.c_str(), 0, &t0), 0);
    ASSERT_EQ(icc_read_profile(path.c_str(), 1, &t2), 0);
    struct Case {
        int l, a, b;
        std::array<int, 3> out0;
    };
    // On grid points exactly; between them the trilinear mix, rounded.
    const Case cases[] = {{32, 64, 128, {30, 60, 120}},
                          {0, 0, 0, {0, 0, 0}},
                          {40, 64, 255, {38, 60, 239}},
                          {255, 255, 255, {239, 239, 239}}};
    // An L of 40 lies halfway between index 2 (byte 32, value 30) and index 3 (byte 48, value 45):
    // 37.5, rounded to 38. A byte of 255 is index 15.9375, and 15 x 15.9375 = 239.06 gives 239,
    // not the 240 of the last grid point.
    for (const Case& c : cases) {
        int o[3], p[3];
        icc_lab_to_device(&t0, c.l, c.a, c.b, &o[0], &o[1], &o[2]);
        EXPECT_EQ((std::array<int, 3>{o[0], o[1], o[2]}), c.out0) << c.l << " " << c.a << " " << c.b;
        icc_lab_to_device(&t2, c.l, c.a, c.b, &p[0], &p[1], &p[2]);
        // The inverted grid is rounded on its own, so halves may land one off: for L = 40 it mixes
        // 225 and 210 to 217.5, while 255 - 38 is 217. Hence the tolerance of 1 here and exact
        // equality above.
        for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], 255 - c.out0[k], 1) << "B2A2";
    }
}

TEST_F(ColourTest, ColoursThroughTheLoadedProfile) {
    const std::string path = write("p.icc", icctest::profile({{"B2A0", icctest::lut16(by_index)}}));
    // Colours are words with the three channels in the upper bytes, first channel highest; the low
    // byte is not a channel.
    std::int32_t c = 0x12345600;
    swr_convert_color(&c);
    EXPECT_EQ(c, 0x12345600) << "no profile: unchanged";
    ASSERT_EQ(swr_load_profile(""), 0);
    EXPECT_FALSE(swr_profile_loaded());
    ASSERT_EQ(swr_load_profile(path.c_str()), 0);
    ASSERT_TRUE(swr_profile_loaded());
    // Black is Lab (0, 0, 0): bytes (0, 128, 128), grid (0, 8, 8) -> (0, 120, 120).
    std::int32_t black = 0;
    swr_convert_color(&black);
    // 120 is 0x78, so the channels (0, 120, 120) make 0x00787800.
    EXPECT_EQ(static_cast<std::uint32_t>(black), 0x00787800u);
    // White and above are never converted.
    for (std::uint32_t w : {0xFFFFFF00u, 0xFFFFFF07u, 0xFFFFFFFFu}) {
        // 0xFFFFFF07 is what an undrawn pixel holds, so converting it would tint the empty parts
        // of a page.
        auto v = static_cast<std::int32_t>(w);
        swr_convert_color(&v);
        EXPECT_EQ(static_cast<std::uint32_t>(v), w);
    }
    // Any other colour: its Lab bytes through the grid.
    std::int32_t red = static_cast<std::int32_t>(0xFF000000u);
    // The expected value is built below from the separate steps (sRGB to XYZ, XYZ to Lab, Lab
    // through the grid), so this checks that swr_convert_color joins them in the same way. How
    // exact the grid lookup is, GridOfAKnownProfileGivesExactValues checks.
    swr_convert_color(&red);
    float xyz[3], lab[3];
    icc_srgb_to_xyz(255, 0, 0, xyz);
    icc_xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    icc_table t;
    ASSERT_EQ(icc_read_profile(path.c_str(), 0, &t), 0);
    int o[3];
    icc_lab_to_device_lab(&t, lab, &o[0], &o[1], &o[2]);
    EXPECT_EQ(static_cast<std::uint32_t>(red),
              std::uint32_t(o[0]) << 24 | std::uint32_t(o[1]) << 16 | std::uint32_t(o[2]) << 8);
    // Guards the comparison above: a conversion that left red alone would be no proof that the
    // profile was used.
    EXPECT_NE(static_cast<std::uint32_t>(red), 0xFF000000u);
    swr_free_profile();
    // Once the profile is freed, the same red that was changed a moment ago has to pass through
    // untouched.
    std::int32_t again = static_cast<std::int32_t>(0xFF000000u);
    swr_convert_color(&again);
    EXPECT_EQ(static_cast<std::uint32_t>(again), 0xFF000000u);
}

// A page takes its profile from model word 45 at open and lets it go at close.
// A profile that cannot be used fails the page's open, unless the caller chose
// to go on: the page is then drawn unconverted.
TEST_F(ColourTest, APageDrawsThroughItsProfile) {
    const std::string good = write("page.icc", icctest::profile({{"B2A0", icctest::lut16(by_index)}}));
    // 200 bytes leave room for the 128-byte ICC header and the tag count after it, but what stands
    // there is no profile.
    const std::string bad = write("bad.icc", std::vector<unsigned char>(200, 7));
    {
        // First the strict case: nothing has asked for profiles to be optional, so the refusal
        // makes swr_open return -1, say so on stderr and leave the page not open. There is
        // therefore no swr_close to pair with it.
        modelInfo m = drawtest::model(4, 0);
        m.output_profile = bad.c_str();
        testing::internal::CaptureStderr();
        EXPECT_EQ(swr_open(dir.path().c_str(), 8, 8, &m, nullptr), -1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("not drawn"), std::string::npos) << said;
        EXPECT_NE(swr_page.page_open, kSwrPageOpen);
    }
    // The same page is drawn twice with profiles made optional: through the good profile, and
    // unconverted after the bad one is refused.
    for (const std::string& path : {good, bad}) {
        modelInfo m = drawtest::model(4, 0);
        m.output_profile = path.c_str();
        drawtest::PageImage img;
        // The collecting callback has no parameter of the test's own, so the image is reached
        // through this global. It has to be set before swr_close delivers the pixels and cleared
        // afterwards, because img dies with the iteration.
        drawtest::g_image = &img;
        drawtest::g_calls = 0;
        // Has to come before swr_open, which is where a profile is loaded or refused; it is
        // switched back as soon as the page is open.
        swr_set_profile_optional(true);
        ASSERT_EQ(swr_open(dir.path().c_str(), 8, 8, &m, nullptr), 0)
            << "a refused profile opens the page when the caller goes on";
        swr_set_profile_optional(false);
        EXPECT_EQ(swr_profile_loaded(), path == good);
        // The page's starting line colour is black and is converted too, although no colour has
        // been set yet: 0x00787800 through the good profile, 0 without one.
        EXPECT_EQ(static_cast<std::uint32_t>(swr_page.line_colour), path == good ? 0x00787800u : 0u);
        swr_set_fill_color(drawtest::rgb(255, 0, 0));
        // The first corner is repeated to close the outline, and the corners 0 and 7 reach the
        // edges of the 8 x 8 page.
        const std::int32_t rows[5] = {0, 0, 7, 7, 0}, cols[5] = {0, 7, 7, 0, 0};
        swr_draw_polygon(5, rows, cols);
        callBacks cb{};
        cb.rasterOutput = drawtest::collect;
        swr_close(&m, &cb, nullptr);
        drawtest::g_image = nullptr;
        EXPECT_FALSE(swr_profile_loaded()) << "released at close";
        ASSERT_EQ(img.px.size(), 64u);
        std::int32_t red = drawtest::rgb(255, 0, 0);
        // Closing the page released its profile, so it is loaded again to work out the expected
        // red, then freed so that the next iteration starts without one.
        if (path == good) {
            ASSERT_EQ(swr_load_profile(path.c_str()), 0);
            swr_convert_color(&red);
            swr_free_profile();
        }
        // Pixel 9 is row 1, column 1 (1 x 8 + 1), inside the polygon and off its outline. The mask
        // drops the low byte, which is not part of the colour.
        EXPECT_EQ(img.px[9] & 0xFFFFFF00u, static_cast<std::uint32_t>(red)) << path;
    }
}

// Grid entries are big-endian 16-bit values over 0..0xFFFF: a grid of one
// value draws the page in that value's grey, whatever the curves' length.
TEST_F(ColourTest, GridEntriesAreBigEndianWords) {
    // A word becomes a byte by dividing by 257 and rounding: 0x8000 is 32768 / 257 = 127.502, so
    // 128, and 0x7FFF is 127.498, so 127. Read with its bytes swapped, 0x8000 would be 0x0080 and
    // give 0. The words 0x4040 and 0xC8C8 read the same either way; they are there for the curve
    // lengths 2 and 4096, the shortest and longest accepted.
    struct Case {
        std::uint32_t word;
        int curves;
        std::uint32_t grey;
    };
    const Case cases[] = {{0x8000, 256, 128}, {0x7FFF, 256, 127}, {0xFFFF, 256, 255},
                          {0x0000, 256, 0},   {0x4040, 2, 64},    {0xC8C8, 4096, 200}};
    for (const Case& c : cases) {
        icctest::lut_shape shape;
        // Input and output curves get the same length. As every grid point holds the same word,
        // neither the colour asked for nor the interpolation can alter the result.
        shape.in_entries = shape.out_entries = c.curves;
        const std::string path =
            write("grey.icc",
                  icctest::profile(
                      {{"B2A0", icctest::lut16_words([&](int, int, int, int) { return c.word; }, shape)}}));
        modelInfo m = drawtest::model(4, 0);
        m.output_profile = path.c_str();
        drawtest::PageImage img;
        drawtest::g_image = &img;
        ASSERT_EQ(swr_open(dir.path().c_str(), 8, 8, &m, nullptr), 0);
        ASSERT_TRUE(swr_profile_loaded()) << std::hex << c.word;
        // Set after the open, when the profile is loaded, so black is converted on its way in and
        // the line is drawn in the grid's grey.
        swr_set_line_color(drawtest::rgb(0, 0, 0));
        const std::int32_t rows[2] = {0, 7}, cols[2] = {3, 3};
        swr_draw_polylines(2, rows, cols);
        callBacks cb{};
        cb.rasterOutput = drawtest::collect;
        swr_close(&m, &cb, nullptr);
        drawtest::g_image = nullptr;
        ASSERT_EQ(img.px.size(), 64u);
        const std::uint32_t want = c.grey << 24 | c.grey << 16 | c.grey << 8;
        // The line runs down column 3 with both end points included, so pixel row x 8 + 3 has to
        // be grey in all eight rows.
        for (int row = 0; row < 8; row++)
            EXPECT_EQ(img.px[static_cast<std::size_t>(row * 8 + 3)] & 0xFFFFFF00u, want)
                << std::hex << c.word << " row " << row;
    }
}

// A profile made by LittleCMS (an output profile from Lab to sRGB) takes
// sRGB colours back to themselves within the error of interpolating a
// 17-point Lab grid (a few units; up to 16 in a channel for a saturated blue).
TEST_F(ColourTest, AProfileMadeByLittleCmsKeepsSrgbColours) {
    // The shell's exit status is 0 when the tool is found. Without the tool the test is skipped,
    // not failed.
    if (std::system("command -v linkicc >/dev/null 2>&1") != 0) GTEST_SKIP() << "linkicc is not installed";
    const std::string path = (dir.path() / "lcms.icc").string();
    // The single quotes keep the shell from expanding the asterisks of LittleCMS's built-in
    // profile names as file patterns.
    const std::string cmd = "linkicc -x -r2.1 -n17 -o '" + path + "' '*Lab2' '*sRGB' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(swr_load_profile(path.c_str()), 0);
    const int colours[][3] = {{128, 128, 128}, {200, 100, 50}, {90, 160, 220}, {30, 60, 30},
                              {220, 220, 220}, {180, 40, 40},  {64, 64, 64},   {120, 200, 120}};
    // Two limits work together: a single channel may be off by up to 20, but the mean over the 24
    // values (8 colours of 3 channels) may not exceed 6. A general shift of, say, 10 passes the
    // first and fails the second.
    double sum = 0;
    int n = 0;
    for (const auto& c : colours) {
        int o[3];
        swr_rgb_to_device(c[0], c[1], c[2], &o[0], &o[1], &o[2]);
        for (int k = 0; k < 3; k++, n++) {
            EXPECT_NEAR(o[k], c[k], 20) << c[0] << "," << c[1] << "," << c[2] << " channel " << k;
            sum += std::abs(o[k] - c[k]);
        }
    }
    EXPECT_LE(sum / n, 6.0);
}

// Profiles LittleCMS writes in each layout (lut16 with linearisation curves,
// lut16 of a 33-point grid, lut8, v4 mBA of curves and grid) convert sRGB
// colours within 2 of what LittleCMS's transicc gives through them. (The
// reference is taken with the relative colorimetric intent, which finds the
// same B2A0 table: with the perceptual intent LittleCMS adds black point
// compensation to a v4 profile.)
TEST_F(ColourTest, ProfilesOfEveryLayoutAgreeWithTransicc) {
    // Both tools are needed, one to make the profile and the other for the reference, so either
    // one missing skips the test.
    for (const char* tool : {"linkicc", "transicc"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed (liblcms2-utils)";
    // The layout is a label for failure messages; the options and the Lab name go into the linkicc
    // command. The Lab4 source belongs to the v4 profile.
    struct Case {
        const char* layout;
        const char* options;
        const char* lab;
    };
    const Case cases[] = {{"lut16, curves of 258 and 4096 entries", "-r2.1 -n17 -l", "*Lab2"},
                          {"lut16, 33-point grid", "-r2.1", "*Lab2"},
                          {"lut8, 33-point grid", "-r2.1 -8", "*Lab2"},
                          {"mBA, 17-point grid", "-n17", "*Lab4"}};
    const int colours[][3] = {{128, 128, 128}, {255, 0, 0},     {0, 255, 0},    {0, 0, 255},
                              {46, 139, 87},   {200, 100, 50},  {90, 160, 220}, {30, 60, 30},
                              {220, 220, 220}, {0, 0, 0},       {255, 255, 0},  {255, 128, 200},
                              {64, 64, 64},    {120, 200, 120}, {10, 20, 30},   {250, 250, 250}};
    const std::string in = (dir.path() / "in.txt").string(), out = (dir.path() / "out.txt").string();
    {
        // The inner block closes the file, so all colours are on disk before transicc reads them.
        std::ofstream f(in);
        for (const auto& c : colours) f << c[0] << " " << c[1] << " " << c[2] << "\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string path = (dir.path() / "made.icc").string();
        // The name is reused for each layout; removing the old file means that a linkicc run which
        // writes nothing cannot be tested with the previous layout's profile.
        std::filesystem::remove(path);
        const std::string make = std::string("linkicc -x ") + c.options + " -o '" + path + "' '" + c.lab +
                                 "' '*sRGB' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // One run converts the whole list, reading the colours from the input file and writing its
        // answers line by line in the same order.
        const std::string run =
            "transicc -t1 -i '*sRGB' -o '" + path + "' -n < '" + in + "' > '" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(run.c_str()), 0);
        std::ifstream f(out);
        std::vector<std::array<double, 3>> ref;
        std::string line;
        // Lines that do not start with three numbers are passed over. The count check that follows
        // is what allows ref[i] to be paired with colours[i]; one lost or extra line would shift
        // all later pairs.
        while (std::getline(f, line)) {
            std::istringstream s(line);
            std::array<double, 3> v;
            if (s >> v[0] >> v[1] >> v[2]) ref.push_back(v);
        }
        ASSERT_EQ(ref.size(), std::size(colours));
        ASSERT_EQ(swr_load_profile(path.c_str()), 0);
        for (std::size_t i = 0; i < ref.size(); i++) {
            int o[3];
            swr_rgb_to_device(colours[i][0], colours[i][1], colours[i][2], &o[0], &o[1], &o[2]);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(o[k], ref[i][k], 2.0)
                    << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " channel " << k;
        }
        swr_free_profile();
    }
}

// Display and printer profiles of matrix and curves (a gamma, a table, the
// sRGB parametric curve) and grey profiles (PCS XYZ and Lab), made here, and
// those Ghostscript installs (where it does): sRGB colours through them within
// 1 of what LittleCMS's transicc gives, the grey in every channel.
TEST_F(ColourTest, MatrixAndGreyProfilesAgreeWithTransicc) {
    if (std::system("command -v transicc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "transicc is not installed (liblcms2-utils)";
    using icctest::curv_tag;
    using icctest::para_tag;
    using icctest::xyz_tag;
    using Tags = std::vector<std::pair<std::string, std::vector<unsigned char>>>;
    // The last argument moves the primaries: 0 gives sRGB's, 1 the wider ones, so red's X goes
    // from 0.4361 to 0.6061. The offsets in each of X, Y and Z nearly cancel over the three
    // colours (for X, 0.17 - 0.18 + 0.006 = -0.004), which keeps the sum of the primaries close to
    // the D50 white point.
    auto matrix = [](const std::vector<unsigned char>& r, const std::vector<unsigned char>& g,
                     const std::vector<unsigned char>& b, double wide) {
        // sRGB's primaries (D50), or wider ones of Adobe RGB's kind.
        const double w = wide;
        return Tags{{"wtpt", xyz_tag(0.9642, 1.0, 0.8249)},
                    {"rXYZ", xyz_tag(0.4361 + 0.17 * w, 0.2225 + 0.09 * w, 0.0139 + 0.006 * w)},
                    {"gXYZ", xyz_tag(0.3851 - 0.18 * w, 0.7169 - 0.09 * w, 0.0971 - 0.036 * w)},
                    {"bXYZ", xyz_tag(0.1431 + 0.006 * w, 0.0606 + 0.003 * w, 0.7141 + 0.03 * w)},
                    {"rTRC", r},
                    {"gTRC", g},
                    {"bTRC", b}};
    };
    // Samples of a gamma of 1.8 at 1024 even steps; dividing by 1023 makes the last sample exactly
    // 1.
    std::vector<double> table(1024);
    for (std::size_t i = 0; i < table.size(); i++) table[i] = std::pow(i / 1023.0, 1.8);
    // The flag tells curv_tag whether its numbers are a single gamma or samples of the curve.
    // Parametric type 3 takes g, a, b, c, d: (a x + b) to the power g from d upwards and c x below
    // it, here sRGB's curve with its straight piece up to 0.04045.
    const auto gamma = curv_tag({2.2}, true), sampled = curv_tag(table, false),
               srgb = para_tag(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        bool grey;
    };
    // The wide profile has a different curve for each channel, so curves given to the wrong
    // channel would show; the first profile, with one shared curve, could not reveal that.
    std::vector<Case> cases = {
        {"matrix, gamma 2.2", icctest::full_profile("mntr", "RGB ", "XYZ ", matrix(gamma, gamma, gamma, 0)),
         false},
        {"matrix, wide, three curves",
         icctest::full_profile("prtr", "RGB ", "XYZ ", matrix(sampled, srgb, gamma, 1)), false},
        {"grey, PCS XYZ",
         icctest::full_profile("mntr", "GRAY", "XYZ ",
                               Tags{{"wtpt", xyz_tag(0.9642, 1.0, 0.8249)}, {"kTRC", gamma}}),
         true},
        {"grey, PCS Lab",
         icctest::full_profile("prtr", "GRAY", "Lab ",
                               Tags{{"wtpt", xyz_tag(0.9642, 1.0, 0.8249)}, {"kTRC", srgb}}),
         true},
    };
    // These cases are added only where the files exist, so the number of profiles tested depends
    // on the machine; the four made above are tested everywhere.
    for (const char* name : {"default_rgb.icc", "default_gray.icc", "srgb.icc", "sgray.icc", "a98.icc"}) {
        const std::filesystem::path f = std::filesystem::path("/usr/share/color/icc/ghostscript") / name;
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;  // Ghostscript's profiles are not installed
        // The extra parentheses round the first iterator keep this from being parsed as the
        // declaration of a function.
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // The file name decides the kind: default_gray.icc and sgray.icc contain "gray" and are
        // compared as one-channel profiles, the others as RGB.
        cases.push_back({f.string(), bytes, std::string(name).find("gray") != std::string::npos});
    }
    const int colours[][3] = {{128, 128, 128}, {255, 0, 0},    {0, 255, 0},    {0, 0, 255},
                              {46, 139, 87},   {200, 100, 50}, {90, 160, 220}, {30, 60, 30},
                              {220, 220, 220}, {0, 0, 0},      {255, 255, 0},  {255, 128, 200},
                              {64, 64, 64},    {10, 20, 30},   {255, 255, 255}};
    // The colours go in as the XYZ this renderer takes them to (LittleCMS's
    // own sRGB differs in the fourth digit, which the steep start of a
    // gamma's inverse makes a few steps near black).
    const std::string in = (dir.path() / "in.txt").string(), out = (dir.path() / "out.txt").string();
    {
        std::ofstream f(in);
        // Nine significant digits are enough to bring a float back unchanged, so rounding in the
        // text adds no error to the reference.
        f.precision(9);
        for (const auto& c : colours) {
            float xyz[3];
            icc_srgb_to_xyz(c[0], c[1], c[2], xyz);
            f << xyz[0] << " " << xyz[1] << " " << xyz[2] << "\n";
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("shaper.icc", c.bytes);
        const std::string run =
            "transicc -t1 -i '*XYZ' -o '" + path + "' -n < '" + in + "' > '" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(run.c_str()), 0);
        std::ifstream f(out);
        std::vector<std::array<double, 3>> ref;
        std::string line;
        // A grey profile answers with one number a line and an RGB profile with three. Lines that
        // do not begin with the numbers expected are dropped, and for grey the other two entries
        // stay 0 and are not used.
        while (std::getline(f, line)) {
            std::istringstream s(line);
            std::array<double, 3> v{};
            if (!(s >> v[0])) continue;
            if (!c.grey && !(s >> v[1] >> v[2])) continue;
            ref.push_back(v);
        }
        ASSERT_EQ(ref.size(), std::size(colours));
        ASSERT_EQ(swr_load_profile(path.c_str()), 0);
        // For a grey profile all three of the renderer's channels are held against the single
        // reference value in column 0.
        for (std::size_t i = 0; i < ref.size(); i++) {
            int o[3];
            swr_rgb_to_device(colours[i][0], colours[i][1], colours[i][2], &o[0], &o[1], &o[2]);
            // LittleCMS's floating-point values are not clamped to the device's range.
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(o[k], std::clamp(ref[i][c.grey ? 0 : k], 0.0, 255.0), 1.0)
                    << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " channel " << k;
        }
        swr_free_profile();
    }
}

// Bytes are L x 255 / 100 and a or b + 128, cut to whole numbers and held to 0..255. An L of 50 is
// 127.5 and gives 127; a b of -200 is -72 and gives 0; a b of 127.5 is 255.5 and gives 255.
TEST_F(ColourTest, LabBytesAreClampedNotWrapped) {
    struct Case {
        float lab[3];
        int l, a, b;
    };
    const Case cases[] = {{{50, 128, -200}, 127, 255, 0},  // a = 128 stays at the far end, not byte 0
                          {{100, -128, 127.5f}, 255, 0, 255},
                          {{0, 0, 0}, 0, 128, 128}};
    for (const Case& c : cases) {
        int l, a, b;
        icc_lab_bytes(c.lab, &l, &a, &b);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
    float lab[3];
    // A large X with no Y drives a far beyond the range of a Lab byte; icc_xyz_to_lab itself has
    // to hold it at 128.
    icc_xyz_to_lab(500, 0, 0, lab);
    EXPECT_LE(lab[1], 128.0f);
}

TEST_F(ColourTest, RefusedProfilesLeaveColoursUnchanged) {
    // The shapes below each change one field of a table that is otherwise accepted, so a refusal
    // can be traced to that field. The curve lengths 1 and 4097 lie just outside the accepted 2
    // and 4096.
    auto good = icctest::lut16(by_index);
    icctest::lut_shape one_point;
    one_point.grid = 1;
    icctest::lut_shape wrong_type;
    wrong_type.type = "xyz ";
    icctest::lut_shape four_in;
    four_in.inputs = 4;
    icctest::lut_shape short_curves;
    short_curves.in_entries = 1;
    icctest::lut_shape long_curves;
    long_curves.out_entries = 4097;
    auto whole = icctest::profile({{"B2A0", good}});
    // Cutting 100 bytes off the end leaves header and tag table as they were, but the grid's data
    // now runs beyond the file.
    std::vector<unsigned char> past_end(whole.begin(), whole.end() - 100);
    auto huge_count = whole;
    // The tag count stands at byte 128, right after the header. At 12 bytes an entry this count
    // also overflows 32-bit arithmetic, so the bound has to hold without wrapping.
    icctest::put32(huge_count, 128, 0x7FFFFFFF);
    auto far_offset = whole;
    // The first tag entry starts at byte 132 with its signature, so byte 136 is its offset. Offset
    // plus size would wrap round to a small number in 32 bits and seem to lie inside the file.
    icctest::put32(far_offset, 136, 0xFFFFFF00u);
    const std::vector<std::pair<std::string, std::vector<unsigned char>>> refused = {
        {"short", std::vector<unsigned char>(whole.begin(), whole.begin() + 100)},
        {"wrong type", icctest::profile({{"B2A0", icctest::lut16(by_index, wrong_type)}})},
        {"1-point grid", icctest::profile({{"B2A0", icctest::lut16(by_index, one_point)}})},
        {"4 inputs", icctest::profile({{"B2A0", icctest::lut16(by_index, four_in)}})},
        {"1-entry curves", icctest::profile({{"B2A0", icctest::lut16(by_index, short_curves)}})},
        {"4097-entry curves", icctest::profile({{"B2A0", icctest::lut16(by_index, long_curves)}})},
        {"past the end", past_end},
        {"tag count past the end", huge_count},
        {"offset past the end", far_offset},
        {"no B2A0", icctest::profile({{"A2B0", good}})},
    };
    // Each damaged file has to be refused by the reader and by the loader, with the result 1 from
    // both, and must leave no profile behind: colours then pass through unchanged.
    for (const auto& [name, bytes] : refused) {
        const std::string path = write("bad.icc", bytes);
        icc_table t;
        EXPECT_EQ(icc_read_profile(path.c_str(), 0, &t), 1) << name;
        EXPECT_EQ(swr_load_profile(path.c_str()), 1) << name;
        EXPECT_FALSE(swr_profile_loaded()) << name;
        std::int32_t c = 0x40506000;
        swr_convert_color(&c);
        EXPECT_EQ(c, 0x40506000) << name;
    }
    // A file that does not exist gives the same result as one that is refused.
    EXPECT_EQ(swr_load_profile((dir.path() / "missing.icc").c_str()), 1);
    // The message names what was refused and the profile's kind.
    struct Said {
        std::vector<unsigned char> bytes;
        std::vector<std::string> words;
    };
    // The matrix case has equal red and green primaries, so two columns are the same, the
    // determinant is 0 and the matrix cannot be inverted. The grey case has a curve of two equal
    // samples, which leaves no way back from a value to an input. The CMYK case holds just an
    // A2B0, which goes from device to Lab, the wrong direction here.
    const Said messages[] = {
        {icctest::full_profile("prtr", "RGB ", "Lab ", {{"B2A0", icctest::lut16(by_index, wrong_type)}}),
         {"B2A0", "\"xyz \"", "an output profile", "\"RGB \""}},
        {icctest::full_profile("prtr", "CMYK", "Lab ", {{"A2B0", good}}),
         {"an output profile", "\"CMYK\"", "no B2A0", "kTRC"}},
        {icctest::full_profile("mntr", "RGB ", "XYZ ",
                               {{"rXYZ", icctest::xyz_tag(1, 0, 0)},
                                {"gXYZ", icctest::xyz_tag(1, 0, 0)},
                                {"bXYZ", icctest::xyz_tag(0, 0, 1)},
                                {"rTRC", icctest::curv_tag({}, false)},
                                {"gTRC", icctest::curv_tag({}, false)},
                                {"bTRC", icctest::curv_tag({}, false)}}),
         {"a display profile", "matrix/TRC", "no inverse"}},
        {icctest::full_profile("mntr", "GRAY", "XYZ ", {{"kTRC", icctest::curv_tag({0.5, 0.5}, false)}}),
         {"a display profile", "\"GRAY\"", "neither rises nor falls"}},
    };
    for (const Said& m : messages) {
        const std::string path = write("said.icc", m.bytes);
        // The capture spans the load alone, so the words looked for can come from no other
        // message.
        testing::internal::CaptureStderr();
        EXPECT_EQ(swr_load_profile(path.c_str()), 1);
        const std::string said = testing::internal::GetCapturedStderr();
        for (const std::string& w : m.words)
            EXPECT_NE(said.find(w), std::string::npos) << w << " in " << said;
    }
    // B2A2 is taken only after a B2A0.
    const std::string only2 = write("b2a2.icc", icctest::profile({{"B2A2", good}, {"B2A0", good}}));
    icc_table t;
    EXPECT_EQ(icc_read_profile(only2.c_str(), 1, &t), 1);
}

TEST_F(ColourTest, SrgbToLabAgreesWithTransicc) {
    if (std::system("command -v transicc >/dev/null 2>&1") != 0) GTEST_SKIP() << "transicc is not installed";
    // The near-black (3, 3, 3) falls on the straight pieces of both the sRGB curve and the Lab
    // formula, which the brighter colours do not reach.
    const int colours[][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},    {128, 128, 128},
                              {10, 20, 30},    {255, 255, 0}, {200, 100, 50}, {0, 0, 0},
                              {255, 255, 255}, {3, 3, 3},     {90, 160, 220}, {255, 128, 200}};
    const std::string in = (dir.path() / "in.txt").string(), out = (dir.path() / "out.txt").string();
    {
        std::ofstream f(in);
        for (const auto& c : colours) f << c[0] << " " << c[1] << " " << c[2] << "\n";
    }
    const std::string cmd = "transicc -i '*sRGB' -o '*Lab' -n < '" + in + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::vector<std::array<double, 3>> ref;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::array<double, 3> v;
        if (s >> v[0] >> v[1] >> v[2]) ref.push_back(v);
    }
    ASSERT_EQ(ref.size(), std::size(colours));
    // This checks the steps before the grid without any profile loaded. The reference is capped at
    // 128 because icc_xyz_to_lab limits its result there; L, at most 100, is not affected by the
    // cap.
    for (std::size_t i = 0; i < ref.size(); i++) {
        float xyz[3], lab[3];
        icc_srgb_to_xyz(colours[i][0], colours[i][1], colours[i][2], xyz);
        icc_xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(lab[k], std::min(ref[i][k], 128.0), 0.5)
                << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " channel " << k;
    }
}

}  // namespace
