// The PNM driver through the output layer, on bands made in the test.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PnmJob {
    modelInfo model{};
    swr_band_desc desc{};
    swr_output_ctx ctx{};
    rdo_data o{};
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint16_t> plane;

    PnmJob(int colour_type, int raster_model, int width, int rows) {
        std::memset(&model, 0, sizeof model);
        model.format = 8;
        model.colour_type = colour_type;
        model.raster_model = raster_model;
        desc.page_width = width;
        desc.page_length = rows;
        desc.rows = rows;
        desc.words_per_row = (width + 15) / 16;
        pixels.assign(static_cast<std::size_t>(width) * rows, 0xFFFFFF00u);
        plane.assign(static_cast<std::size_t>(desc.words_per_row) * rows, 0);
        desc.band32 = raster_model == 0 ? pixels.data() : nullptr;
        desc.planes[0] = raster_model == 1 ? plane.data() : nullptr;
        ctx = {nullptr, nullptr, &model, &desc};
    }
    ~PnmJob() { rdo_free_memory(&ctx, &o); }
    int run(const std::string& path, int pages = 1) {
        o.output_path = DARA_STRDUP(path.c_str());
        o.pages_expected = pages;
        int s = rdo_begin_raster(&ctx, &o);
        for (int p = 0; p < pages && s == 0; p++) {
            if ((s = rdo_begin_page(&ctx, &o)) != 0) break;
            if ((s = rdo_write(&ctx, &o)) != 0) break;
            s = rdo_end_page(&ctx, &o);
        }
        if (s == 0) s = rdo_end_raster(&ctx, &o);
        return s;
    }
};

TEST(RdoPnm, GreyWeightsMakeWhite254AndRed76) {
    TestDir dir;
    PnmJob job(0, 0, 3, 1);
    job.pixels = {0xFFFFFF00u, 0xFF000000u, 0x00000000u};
    job.desc.band32 = job.pixels.data();
    ASSERT_EQ(job.run(dir.file("g.pgm")), 0);
    std::string want = "P5\n3 1\n255\n";
    want += std::string("\xFE\x4C\x00", 3);
    EXPECT_EQ(slurp(dir.file("g.pgm")), want);
}

TEST(RdoPnm, ColourAndBilevelRows) {
    TestDir dir;
    {
        PnmJob job(4, 0, 2, 1);
        job.pixels = {0x11223300u, 0xAABBCC00u};
        job.desc.band32 = job.pixels.data();
        ASSERT_EQ(job.run(dir.file("c.ppm")), 0);
        EXPECT_EQ(slurp(dir.file("c.ppm")), "P6\n2 1\n255\n\x11\x22\x33\xAA\xBB\xCC");
    }
    {
        PnmJob job(0, 1, 20, 2);
        // Plane rows are 2 words (4 bytes) apart; a row is (20 + 7) / 8 = 3 bytes.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(job.plane.data());
        bytes[0] = 0x80, bytes[2] = 0xF0, bytes[4] = 0x01;
        ASSERT_EQ(job.run(dir.file("b.pbm")), 0);
        EXPECT_EQ(slurp(dir.file("b.pbm")), std::string("P4\n20 2\n\x80\x00\xF0\x01\x00\x00", 14));
    }
}

TEST(RdoPnm, MarkedPixelsTakeTheBackgroundColour) {
    TestDir dir;
    PnmJob job(4, 0, 3, 1);
    job.desc.background[0] = 1, job.desc.background[1] = 10, job.desc.background[2] = 20,
    job.desc.background[3] = 30;
    // An unpainted (marked) pixel, a painted pixel equal to the background, another colour.
    job.pixels = {0xFFFFFF01u, 0x0A141E00u, 0x01020300u};
    job.desc.band32 = job.pixels.data();
    ASSERT_EQ(job.run(dir.file("m.ppm")), 0);
    EXPECT_EQ(slurp(dir.file("m.ppm")), "P6\n3 1\n255\n\x0A\x14\x1E\x0A\x14\x1D\x01\x02\x03");
}

TEST(RdoPnm, SeparatePagesGoToNumberedFiles) {
    TestDir dir;
    std::filesystem::create_directory(dir.file("a.b"));
    PnmJob job(0, 0, 2, 2);
    job.o.separate_pages = 1;
    ASSERT_EQ(job.run(dir.file("a.b/plot.pnm"), 3), 0);
    for (int p = 1; p <= 3; p++)
        EXPECT_EQ(slurp(dir.file("a.b/plot_" + std::to_string(p) + ".pnm")).substr(0, 7), "P5\n2 2\n") << p;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.b/plot.pnm")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a_1.b/plot.pnm")));
    ASSERT_NE(job.o.output_path, nullptr);
    EXPECT_EQ(std::string(job.o.output_path), dir.file("a.b/plot.pnm"));
    // One page keeps the job's own name.
    PnmJob one(0, 0, 2, 2);
    one.o.separate_pages = 1;
    ASSERT_EQ(one.run(dir.file("one.pnm"), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("one.pnm")));
}

TEST(RdoPnm, VerifyRefusals) {
    struct Case {
        int colour_type, raster_model, compression;
        const char* message;
    } cases[] = {{2, 0, 0, "Illegal color type for PNM (2)\n"},
                 {4, 1, 0, "Illegal raster model type (1) for PNM color type (4)\n"},
                 {0, 0, 1, "Compression mode 1 not valid for PNM!\n"}};
    static std::vector<std::string> said;
    log_set_hook(+[](int, const char* t) {
        said.emplace_back(t);
        return 0;
    });
    TestDir dir;
    for (const Case& c : cases) {
        said.clear();
        PnmJob job(c.colour_type, c.raster_model, 2, 1);
        job.model.compression = c.compression;
        EXPECT_EQ(job.run(dir.file("r.pnm")), RDO_PARAMS_REJECTED);
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said.front().find(c.message), std::string::npos) << said.front();
    }
    log_set_hook(nullptr);
}

}  // namespace
