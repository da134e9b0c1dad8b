// The output layer over a recording driver row: the table, the begin and end
// calls with their statuses and messages, and the release.
#include <dirent.h>

#include <cstring>
#include <filesystem>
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

std::vector<std::string> g_messages;
std::vector<std::string> g_calls;
int g_fail_end_raster = 0;
int g_fail_free = 0;
int g_fail_verify = 0;

int capture(int, const char* text) {
    g_messages.emplace_back(text);
    return 0;
}

int rec(const char* name, rdo_data* o) {
    g_calls.emplace_back(name);
    (void)o;
    return 0;
}
int rec_begin_raster(swr_output_ctx*, rdo_data* o) {
    return rec("begin_raster", o);
}
int rec_begin_page(swr_output_ctx*, rdo_data* o) {
    return rec("begin_page", o);
}
int rec_write(swr_output_ctx*, rdo_data* o) {
    rec("write", o);
    return rdo_put(o, "band", 4);
}
int rec_end_page(swr_output_ctx*, rdo_data* o) {
    return rec("end_page", o);
}
int rec_end_raster(swr_output_ctx*, rdo_data* o) {
    rec("end_raster", o);
    return g_fail_end_raster ? -7 : 0;
}
int rec_free(swr_output_ctx*, rdo_data* o) {
    rec("free", o);
    return g_fail_free ? -1 : 0;
}
int rec_verify(swr_output_ctx*, rdo_data* o) {
    rec("verify", o);
    return g_fail_verify;
}
void rec_fill(rdo_jumptable* t) {
    *t = {rec_begin_raster, rec_begin_page, rec_write, rec_end_page, rec_end_raster, rec_free, rec_verify};
}
const rdo_driver kRecorder = {"recorder", rec_fill, kRdoBothResolutions};

int open_fds() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

class RdoLayer : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        g_calls.clear();
        g_fail_end_raster = g_fail_free = g_fail_verify = 0;
        log_set_hook(&capture);
        std::memset(&model, 0, sizeof model);
        ctx = {nullptr, nullptr, &model, &desc};
    }
    void TearDown() override {
        rdo_free_memory(&ctx, &o);
        for (long f = 0; f < kRdoFormatCount; f++) rdo_set_driver_override(f, nullptr);
        log_set_hook(nullptr);
    }
    bool said(const std::string& text) const {
        for (const auto& m : g_messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    modelInfo model;
    swr_band_desc desc{};
    swr_output_ctx ctx{};
    rdo_data o{};
    TestDir dir;
};

TEST_F(RdoLayer, RefusedAndUnknownFormatsOpenNothing) {
    struct Case {
        long format;
        const char* message;
    } cases[] = {{5, "Image output formats are not supported!\n"},
                 {29, "Unknown output format 29!\n"},
                 {-1, "Unknown output format -1!\n"},
                 {3, "No driver for output format 3 (PostScript)"}};
    // A row without slots stands for a driver this build does not have.
    static const rdo_driver unbuilt = {"PostScript", nullptr, kRdoBothResolutions};
    const rdo_driver* before = rdo_set_driver_override(3, &unbuilt);
    for (const Case& c : cases) {
        g_messages.clear();
        model.format = c.format;
        rdo_data d{};
        std::string path = dir.file("out" + std::to_string(c.format));
        d.output_path = DARA_STRDUP(path.c_str());
        EXPECT_EQ(rdo_begin_raster(&ctx, &d), RDO_NO_DRIVER) << c.format;
        EXPECT_TRUE(said(c.message)) << c.format;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.format;
        EXPECT_EQ(rdo_free_memory(&ctx, &d), 0);
    }
    rdo_set_driver_override(3, before);
}

TEST_F(RdoLayer, RtlFormatsChooseTheirDriverByModelNumber) {
    struct Case {
        long format, model;
        const rdo_driver* row;
    } cases[] = {{0, 650, &rdo_driver_rtl650},
                 {0, 801, &rdo_driver_rtlx00},
                 {0, 0, &rdo_driver_rtl},
                 {16, 502, &rdo_driver_rtlx00},
                 {27, 650, &rdo_driver_rtl650},
                 {22, 650, &rdo_driver_rtl},
                 {13, 0, &rdo_driver_rtlx00},
                 {8, 0, &rdo_driver_pnm},
                 {23, 0, &rdo_driver_raslib},
                 {5, 0, nullptr},
                 {29, 0, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(rdo_driver_for(c.format, c.model), c.row) << c.format << " " << c.model;
}

TEST_F(RdoLayer, Formats14And15SetTheirModelNumbers) {
    rdo_set_driver_override(14, &kRecorder);
    rdo_set_driver_override(15, &kRecorder);
    model.format = 14;
    ASSERT_EQ(rdo_init_jumptable(&ctx, &o), 0);
    EXPECT_EQ(model.quality, 650);
    model.format = 15;
    ASSERT_EQ(rdo_init_jumptable(&ctx, &o), 0);
    EXPECT_EQ(model.quality, 6000);
}

TEST_F(RdoLayer, FullRunCallsTheDriverInOrderAndNamesTheJob) {
    rdo_set_driver_override(8, &kRecorder);
    model.format = 8;
    std::string path = dir.file("out.bin");
    o.output_path = DARA_STRDUP(path.c_str());
    ASSERT_EQ(rdo_begin_raster(&ctx, &o), 0);
    ASSERT_TRUE(o.job_name && o.user_name);
    EXPECT_EQ(std::u16string(o.job_name), u"TVR Raster");
    EXPECT_EQ(std::u16string(o.user_name), u"Tavrin");
    EXPECT_EQ(o.raster_open, 1);
    ASSERT_EQ(rdo_begin_page(&ctx, &o), 0);
    EXPECT_EQ(o.page_open, 1);
    ASSERT_EQ(rdo_write(&ctx, &o), 0);
    ASSERT_EQ(rdo_end_page(&ctx, &o), 0);
    EXPECT_EQ(o.pages_done, 1);
    ASSERT_EQ(rdo_end_raster(&ctx, &o), 0);
    ASSERT_EQ(rdo_free_memory(&ctx, &o), 0);
    EXPECT_EQ(o.table, nullptr);
    EXPECT_EQ(o.job_name, nullptr);
    EXPECT_EQ(o.output_path, nullptr);
    std::vector<std::string> want = {"verify",   "begin_raster", "begin_page", "write",
                                     "end_page", "end_raster",   "free"};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

TEST_F(RdoLayer, ImageFormatNeverOpensThePath) {
    rdo_set_driver_override(23, &kRecorder);
    model.format = 23;
    std::string path = dir.file("never.img");
    o.output_path = DARA_STRDUP(path.c_str());
    ASSERT_EQ(rdo_begin_raster(&ctx, &o), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(rdo_end_raster(&ctx, &o), 0);
}

TEST_F(RdoLayer, VerifyRefusalAndMissingOutput) {
    rdo_set_driver_override(8, &kRecorder);
    model.format = 8;
    o.output_path = DARA_STRDUP(dir.file("x").c_str());
    for (int refusal : {-2, 1, -16}) {
        g_fail_verify = refusal;
        EXPECT_EQ(rdo_begin_raster(&ctx, &o), refusal == 1 ? RDO_PARAMS_REJECTED : refusal);
    }
    EXPECT_TRUE(said("the output format's capabilities!\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    g_fail_verify = 0;
    DARA_FREE(o.output_path);
    o.output_path = DARA_STRDUP(dir.file("no/such/folder/x").c_str());
    EXPECT_EQ(rdo_begin_raster(&ctx, &o), RDO_OPEN_FAILED);
    EXPECT_EQ(rdo_begin_raster(&ctx, nullptr), RDO_NO_DATA);
    EXPECT_TRUE(said("The rdo_data struct is not initialized!\n"));
}

TEST_F(RdoLayer, FailingEndRasterClosesTheFileAndAnswersMinus9) {
    rdo_set_driver_override(8, &kRecorder);
    model.format = 8;
    int before = open_fds();
    o.output_path = DARA_STRDUP(dir.file("out.bin").c_str());
    ASSERT_EQ(rdo_begin_raster(&ctx, &o), 0);
    EXPECT_EQ(open_fds(), before + 1);
    g_fail_end_raster = 1;
    EXPECT_EQ(rdo_end_raster(&ctx, &o), RDO_END_FAILED);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(RdoLayer, FailingFreeStillFreesTheLayersBlocks) {
    EXPECT_EQ(rdo_free_memory(&ctx, nullptr), 0);
    rdo_set_driver_override(8, &kRecorder);
    model.format = 8;
    DaraMemStats start = Dara_mem_stats();
    o.output_path = DARA_STRDUP(dir.file("out.bin").c_str());
    o.temp_folder = DARA_STRDUP(dir.path().c_str());
    ASSERT_EQ(rdo_begin_raster(&ctx, &o), 0);
    g_fail_free = 1;
    EXPECT_EQ(rdo_free_memory(&ctx, &o), RDO_FREE_FAILED);
    EXPECT_EQ(o.table, nullptr);
    EXPECT_EQ(o.output_path, nullptr);
    EXPECT_EQ(o.temp_folder, nullptr);
    EXPECT_EQ(o.user_name, nullptr);
    EXPECT_EQ(Dara_mem_stats().live_blocks, start.live_blocks);
    // A new begin raster on the same record starts afresh.
    g_fail_free = 0;
    o.output_path = DARA_STRDUP(dir.file("again.bin").c_str());
    EXPECT_EQ(rdo_begin_raster(&ctx, &o), 0);
    EXPECT_EQ(rdo_end_raster(&ctx, &o), 0);
}

TEST(RdoPagePath, NumbersTheFileNameOnly) {
    struct Case {
        const char* path;
        long page;
        const char* want;
    } cases[] = {{"plot.pnm", 1, "plot_1.pnm"},
                 {"a.b/plot.pnm", 2, "a.b/plot_2.pnm"},
                 {"a.b/plot", 3, "a.b/plot_3"},
                 {"dir/x.tar.gz", 4, "dir/x.tar_4.gz"}};
    for (const Case& c : cases) EXPECT_EQ(rdo_page_path(c.path, c.page), c.want);
}

}  // namespace
