// The front door: runs of small metafiles on the recording device with the
// callbacks' answers, the error reporting, and the instance's lifetime.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "interpreter/front/tests/front_fixture.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"
#include "tests/support/tmpdir.h"

namespace {

using Lines = std::vector<std::string>;
const Lines kPages = {"open", "close", ">"};

CgmParams line_params() {
    return CgmParams().i16(0).i16(0).i16(100).i16(100);
}

std::vector<std::uint8_t> pictures(int n, const std::string& name = "t") {
    CgmBuilder b;
    b.begin_metafile(name);
    for (int i = 1; i <= n; i++)
        b.begin_picture("p" + std::to_string(i))
            .begin_picture_body()
            .element(4, 1, line_params())
            .end_picture();
    return b.end_metafile().bytes();
}

const std::string kOpen = "open page=2550x3300 unit=2 option=0 dir=-";

TEST_F(FrontTest, InitParamsDefaults) {
    DARaParams p;
    std::memset(&p, 0x5A, sizeof p);
    dara_init_params(&p);
    EXPECT_EQ(p.user_data, nullptr);
    EXPECT_EQ(p.model.format, -1);
    EXPECT_EQ(p.model.res_horizontal, -1);
    EXPECT_EQ(p.model.vertical_extent, -1);
    EXPECT_EQ(p.model.quality, -2);
    EXPECT_EQ(p.model.quality2, -2);
    EXPECT_EQ(p.model.setting12, -1);
    EXPECT_EQ(p.model.options[0], 0xFF);
    EXPECT_EQ(p.model.options[127], 0xFF);
    EXPECT_EQ(p.model.output_profile, nullptr);
    EXPECT_EQ(p.callbacks.beginPictureBody, nullptr);
    EXPECT_EQ(p.device_name, nullptr);
    EXPECT_EQ(p.drawing_mode, 3);
    EXPECT_EQ(p.background_flag, 1);
    EXPECT_EQ(p.halftone, 0);
    EXPECT_EQ(p.mitre_limit_override, 0.0f);
}

TEST_F(FrontTest, OpeningAnUnknownDeviceFailsCleanly) {
    params.device_name = "NONE";
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(dara_current_ctrl, nullptr);
    EXPECT_EQ(messages_with("error open output (-4)").size(), 1u);
    EXPECT_EQ(messages_with("DARa failed to open vdi output layer").size(), 1u);
    EXPECT_EQ(dara_init(nullptr), nullptr);
}

// A colour remap file that gives no entries is reported through the
// caller's message callback; one that does is not reported.
TEST_F(FrontTest, ColourMapFailureReachesTheMessageCallback) {
    TestDir dir;
    std::ofstream(dir.file("good.cfg")) << "1\n255,0,0 0,0,255\n";
    std::ofstream(dir.file("empty.cfg")) << "0\n";
    const struct {
        std::string path;
        std::size_t reported;
    } cases[] = {
        {dir.file("missing.cfg"), 1},
        {dir.file("empty.cfg"), 1},
        {dir.path().string(), 1},  // a folder without color_map.cfg
        {dir.file("good.cfg"), 0},
    };
    for (const auto& c : cases) {
        messages().clear();
        params.colour_remap_file = c.path.c_str();
        ASSERT_NE(open(), nullptr) << c.path;
        EXPECT_EQ(close(), 0);
        EXPECT_EQ(messages_with("Failed to build color map.").size(), c.reported) << c.path;
        // The closed instance's table is no longer the reader's.
        const dara_remap_entry* table = nullptr;
        long count = -1;
        dara_get_color_remap(&table, &count);
        EXPECT_EQ(table, nullptr) << c.path;
        EXPECT_EQ(count, 0) << c.path;
    }
}

TEST_F(FrontTest, OpenAndCloseFreeEverything) {
    params.working_dir = "/tmp/w";
    params.font_path = "a;b";
    const char16_t stamp[] = u"stamp";
    params.stamp_text = stamp;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(dara_current_ctrl, ctrl);
    EXPECT_NE(ctrl->stamp_text, stamp);
    EXPECT_EQ(ctrl->global->output_open, 1);
    EXPECT_EQ(ctrl->global->metafile_open, 1);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(dara_current_ctrl, nullptr);
}

TEST_F(FrontTest, EveryPictureOnItsOwnPage) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 0);
    const Lines expected = {"> notify -1",
                            "> body 1 kept=0 -> 1",
                            kOpen,
                            "> notify -2",
                            "> notify -3",
                            "> endPicture 1 -> 8",
                            "close",
                            "> notify -1",
                            "> body 2 kept=0 -> 1",
                            kOpen,
                            "> notify -2",
                            "> notify -3",
                            "> endPicture 2 -> 8",
                            "close",
                            "> endMetafile 2 -> 0"};
    EXPECT_EQ(trace(kPages), expected);
    EXPECT_EQ(ctrl->page_kept_open, 0);
}

// The trace of two pictures on a page kept open after the first.
Lines two_pictures_on_a_kept_page() {
    return {"> notify -1", "> body 1 kept=0 -> 1", kOpen,
            "> notify -2", "> notify -3",          "> endPicture 1 -> 16",
            "> notify -1", "> body 2 kept=1 -> 1", "> notify -2",
            "> notify -3", "> endPicture 2 -> 16", "> endMetafile 2 -> 0",
            "close"};
}

TEST_F(FrontTest, KeptPageTakesTheNextPicture) {
    g_answers.end_picture = DARA_CB_KEEP_PAGE;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 0);
    EXPECT_EQ(trace(kPages), two_pictures_on_a_kept_page());
}

// Pages kept open at the end of each picture and of the run.
void keep_pages_past_the_run() {
    g_answers.end_picture = DARA_CB_KEEP_PAGE;
    g_answers.end_metafile = DARA_CB_KEEP_PAGE;
}

TEST_F(FrontTest, KeptPageOutlivesTheRun) {
    keep_pages_past_the_run();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(1)), 0);
    EXPECT_EQ(ctrl->page_kept_open, 1);
    g_answers.end_metafile = 0;
    EXPECT_EQ(run(pictures(1)), 0);
    const Lines expected = {"> notify -1", "> body 1 kept=0 -> 1", kOpen, "> notify -2", "> notify -3",
                            "> endPicture 1 -> 16", "> endMetafile 1 -> 16",
                            // the second run
                            "> notify -1", "> body 1 kept=1 -> 1", "> notify -2", "> notify -3",
                            "> endPicture 1 -> 16", "> endMetafile 1 -> 0", "close"};
    EXPECT_EQ(trace(kPages), expected);
    EXPECT_EQ(ctrl->run_count, 2);
}

TEST_F(FrontTest, AbortTurnsTheElementIntoEndMetafile) {
    g_answers.abort_at = 4;  // BEGIN METAFILE, BEGIN PICTURE, BODY, then the line
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 0);
    const Lines expected = {"> notify -1", "> body 1 kept=0 -> 1", kOpen,
                            "> notify -2", "> endMetafile 0 -> 0", "close"};
    EXPECT_EQ(trace(kPages), expected);
    EXPECT_TRUE(trace({"primitive", "polyline"}).empty());
}

TEST_F(FrontTest, ProgressEndingTheRunFinishesThePage) {
    g_answers.on_body = [](pictureInfo*) { g_answers.progress = DARA_CB_END_RUN; };
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 0);
    const Lines expected = {"> notify -1", "> body 1 kept=0 -> 1", kOpen, "> notify -2", "close"};
    EXPECT_EQ(trace(kPages), expected);
    EXPECT_TRUE(trace({"primitive", "polyline"}).empty());
}

TEST_F(FrontTest, StructureAnswerAtEndPictureIsTheRunStatus) {
    g_answers.end_picture = DARA_CB_END_RUN;
    g_answers.notify_end = 5;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 5);
    const Lines expected = {"> notify -1", "> body 1 kept=0 -> 1", kOpen,  "> notify -2",
                            "> notify -3", "> endPicture 1 -> 4",  "close"};
    EXPECT_EQ(trace(kPages), expected);
}

TEST_F(FrontTest, PictureNotDrawnIsReadAndDropped) {
    // Picture 1 is not drawn; picture 2's descriptor (a MESSAGE between BEGIN
    // PICTURE and BEGIN PICTURE BODY) still reaches the manager.
    g_answers.body = {2, 1};
    CgmBuilder b;
    b.begin_metafile("t").begin_picture("a").begin_picture_body();
    b.element(7, 1, CgmParams().i16(0).str("body of a")).element(4, 1, line_params()).end_picture();
    b.begin_picture("b").element(7, 1, CgmParams().i16(0).str("descriptor of b")).begin_picture_body();
    b.end_picture().end_metafile();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(b.bytes()), 0);
    const Lines expected = {
        "> notify -1",         "> body 1 kept=0 -> 2",  "> notify -2",          "> notify -3",
        "> notify -1",         "external_element id=1", "> body 2 kept=0 -> 1", kOpen,
        "> notify -2",         "> notify -3",           "> endPicture 2 -> 8",  "close",
        "> endMetafile 2 -> 0"};
    EXPECT_EQ(trace({"open", "close", ">", "external"}), expected);
    EXPECT_TRUE(trace({"primitive", "polyline"}).empty());
}

// The interpreter's clip rectangle at each END PICTURE.
std::vector<std::vector<double>> g_clips_at_end;
int notify_clip(apsInfo* a, void*) {
    front_log("> notify " + std::to_string(a->code));
    if (a->code == -3 && dara_cur_state)
        g_clips_at_end.emplace_back(dara_cur_state->vdc_clip, dara_cur_state->vdc_clip + 4);
    return 0;
}

TEST_F(FrontTest, ClipOfAPictureNotDrawnIsKeptButNotSent) {
    // Pictures 2 and 3 are not drawn, on a page kept open by picture 1: their
    // clip elements change the interpreter's clip but reach no device slot.
    g_answers.body = {1, 2, 2, 1};
    g_answers.end_picture = DARA_CB_KEEP_PAGE;
    params.callbacks.structureNotify = notify_clip;
    g_clips_at_end.clear();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run("BEGMF 't';\n"
                  "BEGPIC 'a'; VDCEXT 0 0 1000 1000; BEGPICBODY; LINE 0 0 10 10; ENDPIC;\n"
                  "BEGPIC 'b'; VDCEXT 0 0 1000 1000; BEGPICBODY; CLIPRECT 100 100 200 200; ENDPIC;\n"
                  "BEGPIC 'c'; VDCEXT 0 0 1000 1000; BEGPICBODY;\n"
                  "  CLIP OFF; CLIPRECT 300 300 400 400; CLIP ON; ENDPIC;\n"
                  "BEGPIC 'd'; VDCEXT 0 0 1000 1000; BEGPICBODY; ENDPIC;\n"
                  "ENDMF;\n"),
              0);
    using Box = std::vector<double>;
    ASSERT_EQ(g_clips_at_end.size(), 4u);
    EXPECT_EQ(g_clips_at_end[1], (Box{100, 100, 200, 200}));
    EXPECT_EQ(g_clips_at_end[2], (Box{300, 300, 400, 400}));
    // The device clip is set at the bodies of pictures 1 and 4 only (window,
    // viewport and clip of the set-up); the fourth starts from its window.
    const Lines clips = trace({"> body", "clip_rectangle"});
    const std::string window = "clip_rectangle 0 0 2549 2550";
    const Lines expected = {
        "> body 1 kept=0 -> 1", "clip_rectangle 0 0 2549 3299", window, window, "> body 2 kept=1 -> 2",
        "> body 3 kept=1 -> 2", "> body 4 kept=1 -> 1",         window, window, window};
    EXPECT_EQ(clips, expected);
}

TEST_F(FrontTest, ElementErrorReportedTenTimes) {
    rec_answer(DARA_SLOT_EXTERNAL_ELEMENT, DARA_ST_NOT_SUPPORTED);
    CgmBuilder b;
    b.begin_metafile("t").begin_picture("a").begin_picture_body();
    for (int i = 0; i < 12; i++) b.element(7, 1, CgmParams().i16(0).str("m"));
    b.end_picture().end_metafile();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(b.bytes()), 0);
    const char* name;
    const char* text;
    dara_element_name(7, 1, &name);
    dara_error_text(DARA_ST_NOT_SUPPORTED, &text);
    const std::string line = std::string("error processing (c/e=7/1) ") + name + ": " + text + "\n";
    const std::string last =
        "  the above error was appeared 10 times, it occurance will not be reported again\n";
    Lines seen;
    for (const std::string& m : messages())
        if (m.find("error processing") != std::string::npos || m.find("appeared") != std::string::npos)
            seen.push_back(m.substr(8));  // after the level prefix "Warn:   "
    Lines expected(10, line);
    expected.push_back(last);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(trace({"external"}).size(), 12u);
    // A new run counts afresh.
    messages().clear();
    EXPECT_EQ(run(b.bytes()), 0);
    EXPECT_EQ(messages_with("error processing (c/e=7/1)").size(), 10u);
}

struct FatalCase {
    int slot;
    int cls;
    int status;
    bool fatal;
};

class FrontFatal : public FrontTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FrontFatal, OnlyStateStatusesEndTheRun) {
    const FatalCase c = GetParam();
    rec_answer(c.slot, c.status);
    CgmBuilder b;
    b.begin_metafile("t").begin_picture("a").begin_picture_body();
    for (int i = 0; i < 2; i++) {
        if (c.cls == 6)
            b.element(6, 1, CgmParams().i16(7777).str("x"));
        else
            b.element(7, 1, CgmParams().i16(0).str("m"));
    }
    b.end_picture().end_metafile();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(b.bytes()), c.fatal ? c.status : 0);
    EXPECT_EQ(messages_with("Major state error encountered, possible incomplete picture displayed!").size(),
              c.fatal ? 1u : 0u);
    EXPECT_EQ(trace({c.cls == 6 ? "escape" : "external"}).size(), c.fatal ? 1u : 2u);
    EXPECT_EQ(trace({"close"}).size(), 1u);  // the page is finished either way
}

INSTANTIATE_TEST_SUITE_P(Statuses, FrontFatal,
                         ::testing::Values(FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, 3, true},
                                           FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, 15, true},
                                           FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, 25, true},
                                           FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, 1, false},
                                           FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, 16, false},
                                           FatalCase{DARA_SLOT_EXTERNAL_ELEMENT, 7, -1, false},
                                           FatalCase{DARA_SLOT_ESCAPE_ELEMENT, 6, 3, false}));

TEST_F(FrontTest, UnknownKeywordIsAnErrorNotFatal) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run("BEGMF 't'; BEGPIC 'a'; BEGPICBODY; NOSUCHTHING 1 2; NOSUCHTHING; ENDPIC; ENDMF;"), 0);
    EXPECT_EQ(messages_with("error processing (c/e=-1/-1)").size(), 2u);
    EXPECT_TRUE(messages_with("Major state").empty());
    EXPECT_TRUE(trace({"other_element"}).empty());
    EXPECT_EQ(trace({"close"}).size(), 1u);
}

TEST(FrontCounters, EveryClassAndIdHasACounter) {
    dara_clear_counts();
    EXPECT_EQ(dara_count_error(15, 127), 1);
    EXPECT_EQ(dara_count_error(15, 127), 2);
    EXPECT_EQ(dara_count_error(0, 0), 1);
    // Outside the table: one shared counter.
    EXPECT_EQ(dara_count_error(-1, -1), 1);
    EXPECT_EQ(dara_count_error(16, 0), 2);
    EXPECT_EQ(dara_count_error(3, 128), 3);
    EXPECT_EQ(dara_count_error(15, 127), 3);
    dara_clear_counts();
    EXPECT_EQ(dara_count_error(15, 127), 1);
    for (int i = 0; i < 70000; i++) dara_count_error(1, 1);
    EXPECT_EQ(dara_count_error(1, 1), 65535);  // saturates
}

TEST_F(FrontTest, StopCodeRefusesLaterRuns) {
    rec_answer(DARA_SLOT_CLOSE, DARA_ST_DEVICE_IO);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), DARA_ST_DEVICE_IO);
    EXPECT_EQ(trace({"open"}).size(), 1u);  // the second picture is not read
    EXPECT_EQ(run(pictures(1)), DARA_RUN_STOPPED);
    EXPECT_EQ(trace({"open"}).size(), 1u);
    EXPECT_EQ(close(), DARA_ST_DEVICE_IO);
}

// A page kept open past the run is ended by the close; where the device cannot end it, the close
// reports -1 and the instance is freed all the same: its callers (the viewer's drawing run, the
// print run) close it once.
TEST_F(FrontTest, CloseThatCannotEndThePageStillFreesTheInstance) {
    keep_pages_past_the_run();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(1)), 0);
    ASSERT_EQ(ctrl->page_kept_open, 1);
    rec_answer(DARA_SLOT_CLOSE, DARA_ST_DEVICE_IO);
    EXPECT_EQ(dara_fini(ctrl), -1);
    ctrl = nullptr;
    EXPECT_EQ(Dara_mem_stats().live_blocks, live);
}

TEST_F(FrontTest, DeviceThatCannotOpenEndsTheRun) {
    rec_answer(DARA_SLOT_OPEN, 77);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 77);
    EXPECT_EQ(messages_with("Error opening workstation device - skipping picture.").size(), 1u);
    EXPECT_EQ(run(pictures(1)), DARA_RUN_STOPPED);
    EXPECT_EQ(close(), DARA_ST_NOT_OPEN);
}

TEST_F(FrontTest, InputThatIsNotCgm) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(std::string("hello world")), DARA_READ_NOT_CGM);
    std::vector<std::uint8_t> cut = pictures(1);
    cut.resize(cut.size() - 2);  // no END METAFILE
    EXPECT_EQ(run(cut), DARA_READ_ERROR);
    EXPECT_EQ(trace({"close"}).size(), 1u);
}

TEST_F(FrontTest, MetafileNameSetsTheRestrictedTextType) {
    struct Case {
        const char* name;
        int expected;
    };
    for (const Case& c : {Case{"VORKA CGM", 8}, Case{"VORKA CGM ", 1}, Case{"other", 1}}) {
        int seen_default = 0;
        g_answers.on_body = [&](pictureInfo*) { seen_default = dara_default_restricted_text_type; };
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(run(pictures(1, c.name)), 0);
        EXPECT_EQ(seen_default, c.expected) << c.name;
        EXPECT_EQ(close(), 0);
    }
}

// A name announced as UTF-16 (ESC % / L) makes the metafile's later strings
// UTF-16 too: the font names and character set designations that follow, even
// after a METAFILE DESCRIPTION without an announcer of its own.
TEST_F(FrontTest, MetafileNameDecidesTheStringCoding) {
    auto utf16 = [](const std::string& s) {
        std::string out;
        for (char c : s) out += std::string(1, '\0') + c;
        return out;
    };
    struct Seen {
        std::u16string font;
        std::u16string designation;
        int coding;
    };
    for (const bool announced : {true, false}) {
        Seen seen{};
        g_answers.on_body = [&](pictureInfo*) {
            const dara_attr_state* a = dara_cur_attr;
            seen.font = a->font_count > 0 && a->font_names[0] ? a->font_names[0] : u"";
            seen.designation = a->charsets[0].designation ? a->charsets[0].designation : u"";
            seen.coding = dara_ds.str_coding;
        };
        const std::string name = announced ? "\x1b%/L" + utf16("nihon") : "plain";
        const std::string later = announced ? utf16("Arial") : "Arial";
        CgmBuilder b;
        b.begin_metafile(name)
            .element(1, 2, CgmParams().str(announced ? utf16("a description") : "a description"))
            .element(1, 13, CgmParams().str(later))
            .element(1, 14, CgmParams().i16(0).str(announced ? utf16("B") : "B"))
            .begin_picture("p")
            .begin_picture_body()
            .end_picture();
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(run(b.end_metafile().bytes()), 0);
        EXPECT_EQ(seen.font, u"Arial") << announced;
        EXPECT_EQ(seen.designation, u"B") << announced;
        EXPECT_EQ(seen.coding, announced ? DARA_CODING_UTF16BE : DARA_CODING_BYTE);
        EXPECT_EQ(close(), 0);
    }
}

class FrontPicture : public FrontTest {
protected:
    pictureInfo offer(const std::vector<std::pair<int, CgmParams>>& descriptor) {
        pictureInfo seen = {};
        g_answers.on_body = [&](pictureInfo* p) { seen = *p; };
        CgmBuilder b;
        b.begin_metafile("t").begin_picture("a");
        for (const auto& [id, p] : descriptor) b.element(id / 100, id % 100, p);
        b.begin_picture_body().end_picture().end_metafile();
        EXPECT_NE(open(), nullptr);
        EXPECT_EQ(run(b.bytes()), 0);
        EXPECT_EQ(close(), 0);
        return seen;
    }
};

CgmParams extent(int x1, int y1, int x2, int y2) {
    return CgmParams().i16(x1).i16(y1).i16(x2).i16(y2);
}

TEST_F(FrontPicture, DefaultWindowAndPictureSize) {
    pictureInfo p = offer({});
    EXPECT_EQ(p.window_box.x1, 0);
    EXPECT_EQ(p.window_box.x2, 32767);
    EXPECT_EQ(p.window_box.y2, 32767);
    EXPECT_NEAR(p.viewport_box.x2, 215.9, 1e-9);  // square: as wide as the page
    EXPECT_NEAR(p.viewport_box.y2, 215.9, 1e-9);
    EXPECT_EQ(p.viewport_unit, DARA_UNIT_MM);
    EXPECT_EQ(p.scaling_mode, 0);
    EXPECT_EQ(p.metric_scale, 1.0);
    EXPECT_EQ(p.level_percentage, 100.0);
    EXPECT_EQ(p.background_colour, 0xFFFFFF00u);
    EXPECT_EQ(p.picture_number, 1);
    ASSERT_NE(p.picture_id, nullptr);
}

TEST_F(FrontPicture, LandscapeExtentGivesALandscapeBox) {
    pictureInfo p = offer({{206, extent(0, 0, 1999, 999)}});
    EXPECT_NEAR(p.viewport_box.x2, 215.9, 1e-9);
    EXPECT_NEAR(p.viewport_box.y2, 107.95, 1e-9);
    EXPECT_EQ(p.window_box.x2, 1999);
    EXPECT_EQ(p.window_box.y2, 999);
}

TEST_F(FrontPicture, MetricScaling) {
    pictureInfo p = offer({{201, CgmParams().i16(1).float32(0.5)}, {206, extent(0, 0, 400, 200)}});
    EXPECT_EQ(p.scaling_mode, 1);
    EXPECT_EQ(p.metric_scale, 0.5);
    EXPECT_NEAR(p.viewport_box.x2, 200, 1e-9);
    EXPECT_NEAR(p.viewport_box.y2, 100, 1e-9);
}

TEST_F(FrontPicture, MetricScaleOfZeroIsAbstract) {
    pictureInfo p = offer({{201, CgmParams().i16(1).float32(0.0)}});
    EXPECT_EQ(p.scaling_mode, 0);
    EXPECT_EQ(p.metric_scale, 1.0);
}

// SCALING MODE's factor is a 32-bit float whatever the real precision, and
// reads the same in the picture descriptor and in the defaults replacement:
// millimetre line widths draw alike in all three pictures.
TEST_F(FrontTest, MetricFactorReadsAlikeEverywhere) {
    const auto scaling = CgmParams().i16(1).float32(0.5);
    const auto defaults = CgmParams().bytes(CgmBuilder::encode(2, 1, scaling.data()));
    const auto real64 = CgmParams().i16(0).i16(12).i16(52);
    struct {
        const char* what;
        std::vector<std::pair<int, CgmParams>> descriptor, picture;
        CgmParams width;
    } cases[] = {
        {"in the picture descriptor", {}, {{201, scaling}}, CgmParams().fixed32(1.0)},
        {"in the defaults", {{112, defaults}}, {}, CgmParams().fixed32(1.0)},
        {"in the defaults with 64-bit reals", {{105, real64}, {112, defaults}}, {}, CgmParams().float64(1.0)},
    };
    std::string first;
    std::size_t drawn = 0;
    for (const auto& c : cases) {
        double factor = 0;
        g_answers.on_body = [&](pictureInfo* p) { factor = p->metric_scale; };
        CgmBuilder b;
        b.begin_metafile("t");
        for (const auto& [id, p] : c.descriptor) b.element(id / 100, id % 100, p);
        b.begin_picture("a");
        for (const auto& [id, p] : c.picture) b.element(id / 100, id % 100, p);
        b.element(2, 6, extent(0, 0, 400, 200)).element(2, 3, CgmParams().i16(3));  // widths in millimetres
        b.begin_picture_body().element(5, 3, c.width).element(4, 1, extent(0, 0, 400, 200));
        b.end_picture().end_metafile();
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(run(b.bytes()), 0) << c.what;
        EXPECT_EQ(close(), 0);
        EXPECT_EQ(factor, 0.5) << c.what;
        const std::vector<std::string> lines = trace({"polyline"});
        ASSERT_EQ(lines.size(), ++drawn) << c.what;
        const std::string width = lines.back().substr(0, lines.back().find(' ', 12));
        if (first.empty()) first = width;
        EXPECT_EQ(width, first) << c.what;
    }
    EXPECT_EQ(first, "polyline w=1180");  // 1 mm at 300 dpi: 11.8 dots
}

TEST_F(FrontPicture, ClipRectangleIsOffered) {
    pictureInfo p = offer({{206, extent(0, 0, 1000, 700)}, {305, extent(100, 50, 200, 80)}});
    EXPECT_EQ(p.clip_box.x1, 100);
    EXPECT_EQ(p.clip_box.x2, 200);
    EXPECT_EQ(p.clip_box.y1, 50);
    EXPECT_EQ(p.clip_box.y2, 80);
}

TEST(FrontPictureSize, Table) {
    struct Case {
        double extent[4];
        int scaling;
        double factor;
        int vdc_type;
        double w, h;  // tenths of a millimetre
    };
    const Case cases[] = {
        {{0, 0, 1999, 999}, 0, 1, 0, 2159, 1079.5},    // 2:1 landscape, as wide as the device
        {{0, 0, 999, 3999}, 0, 1, 0, 698.5, 2794},     // 1:4 portrait, as high as the device
        {{1999, 999, 0, 0}, 0, 1, 0, 2159, 1079.5},    // reversed corners
        {{0, 0, 2, 1}, 0, 1, 1, 2159, 1079.5},         // real VDC: no +1
        {{0, 0, 0, 0}, 0, 1, 1, 2159, 2794},           // no area: the device
        {{-100, 0, 300, 200}, 1, 0.25, 0, 1000, 500},  // metric
    };
    for (const Case& c : cases) {
        double out[4];
        dara_picture_size(out, c.extent, c.scaling, c.factor, 8.5, 11, 0, c.vdc_type);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_NEAR(out[2], c.w, 1e-9) << c.extent[2];
        EXPECT_NEAR(out[3], c.h, 1e-9) << c.extent[3];
    }
}

TEST(FrontPictureSize, DefaultExtent) {
    const dara_ds_t saved = dara_ds;
    double zero[4] = {0, 0, 0, 0};
    double e[4] = {0, 0, 0, 0};
    dara_ds.vdc_type = 0;
    dara_default_vdc_extent(e, zero);
    EXPECT_EQ(e[2], 32767);
    dara_ds.vdc_type = 1;
    double r[4] = {0, 0, 0, 0};
    dara_default_vdc_extent(r, zero);
    EXPECT_EQ(r[2], 1.0);
    EXPECT_EQ(r[3], 1.0);
    const double clip[4] = {1, 2, 3, 4};
    double c[4] = {0, 0, 0, 0};
    dara_default_vdc_extent(c, clip);
    EXPECT_EQ(c[3], 4);
    double kept[4] = {5, 6, 7, 8};
    dara_default_vdc_extent(kept, clip);
    EXPECT_EQ(kept[0], 5);
    dara_ds = saved;
}

TEST(FrontLevels, Tables) {
    int t[256];
    for (double pct : {0.0, -50.0, 100.0}) {
        dara_level_table(t, pct);
        for (int i = 0; i < 256; i++) ASSERT_EQ(t[i], i) << pct;
    }
    dara_level_table(t, 200);  // gamma 2: entry j is the smallest level whose square reaches j
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    for (int i = 1; i < 256; i++) ASSERT_GE(t[i], t[i - 1]);
    EXPECT_EQ(t[64], 128);  // (128/255)^2 * 255 + 0.5 = 64.75
    EXPECT_GT(t[1], 1);
}

TEST(FrontClip, BoxTable) {
    struct Case {
        dara_box window;
        double clip[4];
        double extent[4];
        int indicator;
        double out[4];
    };
    const Case cases[] = {
        {{0, 1000, 0, 700}, {100, 50, 200, 80}, {0, 0, 1000, 700}, 1, {100, 50, 200, 80}},
        {{0, 1000, 0, 700}, {100, 50, 200, 80}, {0, 0, 1000, 700}, 0, {0, 0, 1000, 700}},
        {{0, 1000, 0, 700}, {-100, -100, 2000, 300}, {0, 0, 1000, 700}, 1, {0, 0, 1000, 300}},
        {{0, 1000, 0, 700}, {2000, 2000, 3000, 3000}, {0, 0, 1000, 700}, 1, {0, 0, 0, 0}},
        {{1000, 0, 700, 0}, {200, 80, 100, 50}, {1000, 700, 0, 0}, 1, {100, 50, 200, 80}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, {0, 0, 32767, 32767}},
        {{10, 20, 30, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, {10, 30, 20, 40}},
    };
    for (const Case& c : cases) {
        double out[4] = {-1, -1, -1, -1};
        ASSERT_EQ(dara_clip_box(&c.window, c.clip, c.extent, c.indicator, out), 0);
        for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], c.out[k]) << &c - cases << " " << k;
    }
}

TEST(FrontEscape, HalftoneValueRoundTrip) {
    for (int value : {500, 1, 0x1234, 65535}) {
        dara_ebuf buf = {};
        ASSERT_EQ(dara_encode_escape(&buf, value), 0);
        long total, length;
        int cls, id;
        dara_item* item = dara_decode_header(buf.data, buf.length, &total, &cls, &id, &length);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(cls, 6);
        EXPECT_EQ(id, 1);
        int ident = 0;
        ASSERT_NE(dara_d_i(&item, &ident, 1, dara_ds.int_prec), nullptr);
        EXPECT_EQ(ident, -109);
        // The data record: a string of two bytes, read least significant byte first.
        ASSERT_GE(item->remaining, 3);
        EXPECT_EQ(item->cursor[0], 2);
        EXPECT_EQ(item->cursor[1] | (item->cursor[2] << 8), value & 0xFFFF);
        dara_e_free(&buf);
    }
}

// ---- defaults replacement ----

std::vector<std::uint8_t> with_defaults(const std::vector<std::vector<std::uint8_t>>& bodies,
                                        int pictures_count) {
    CgmBuilder b;
    b.begin_metafile("t");
    for (const auto& body : bodies) b.element(1, 12, CgmParams().bytes(body));
    for (int i = 0; i < pictures_count; i++) b.begin_picture("p").begin_picture_body().end_picture();
    return b.end_metafile().bytes();
}

std::vector<std::uint8_t> appl_data(std::size_t data_bytes) {
    return CgmBuilder::encode(7, 2, std::vector<std::uint8_t>(data_bytes, 'a'));
}

TEST_F(FrontTest, DefaultsReplayedAtEveryPicture) {
    const auto big = appl_data(1996);  // 2,000 bytes with its headers
    const auto small = appl_data(96);  // 100 bytes
    ASSERT_EQ(big.size(), 2000u);
    ASSERT_EQ(small.size(), 100u);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(with_defaults({big, small}, 3)), 0);
    EXPECT_EQ(messages_with(" Defaults replacement list exceeds space, count=100").size(), 1u);
    EXPECT_EQ(trace({"external"}).size(), 3u);  // the first body, once per picture
}

TEST_F(FrontTest, DefaultsStoreFillsToItsCapacity) {
    // 2,047 bytes are held as 2,048 with the pad byte: a further byte does not fit.
    const auto odd = appl_data(2043);
    ASSERT_EQ(odd.size(), 2047u + 1);  // the builder pads the element itself
    std::vector<std::uint8_t> body(odd.begin(), odd.end() - 1);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(with_defaults({body, {0x00, 0x00}}, 1)), 0);
    EXPECT_EQ(messages_with("exceeds space, count=2").size(), 1u);
    EXPECT_EQ(trace({"external"}).size(), 1u);
}

TEST_F(FrontTest, DefaultsElementCutShortIsNotRead) {
    // APPLICATION DATA that says 30 bytes and holds 4.
    const std::vector<std::uint8_t> cut = {0x70, 0x5E, 1, 2, 3, 4};
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(with_defaults({cut}, 2)), 0);
    EXPECT_TRUE(trace({"external"}).empty());
}

TEST_F(FrontTest, ClearTextDefaultsReplayed) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(
        run("BEGMF 't';\nMFVERSION 1;\nBEGMFDEFAULTS;\n  APPLDATA 1 'x';\n  APPLDATA 2 'y';\nENDMFDEFAULTS;\n"
            "BEGPIC 'a'; BEGPICBODY; ENDPIC;\nBEGPIC 'b'; BEGPICBODY; ENDPIC;\nENDMF;\n"),
        0);
    EXPECT_EQ(trace({"external"}).size(), 4u);
    EXPECT_EQ(trace({"close"}).size(), 2u);
}

// A device that is the recording device with the attribute and text slots
// looked into: colour parameters of LINE COLOUR and the stamp's text records.
std::vector<int> g_line_colours;
struct StampLine {
    int x, y;
    std::string text;
};
std::vector<StampLine> g_stamp;
dara_text_attr g_text_attr;

int peek_attribute(void* device, void* argument, void* record) {
    if (reinterpret_cast<std::intptr_t>(argument) == 4 && record) {
        dara_item copy = *static_cast<dara_item*>(record);
        dara_item* p = &copy;
        int v[4] = {-1, -1, -1, -1};
        if (dara_d_co(&p, v, 1, dara_ds)) g_line_colours.push_back(v[0]);
    }
    return rec_device()->slots[DARA_SLOT_ATTRIBUTE_ELEMENT](device, argument, record);
}

int peek_text(void* device, void* argument, void* record) {
    auto* rec = static_cast<dara_text_record*>(record);
    std::string s;
    for (const char16_t* c = rec->string; c && *c; ++c) s.push_back(static_cast<char>(*c));
    g_stamp.push_back({rec->device_x, rec->device_y, s});
    g_text_attr = *static_cast<dara_text_attr*>(argument);
    return rec_device()->slots[DARA_SLOT_TEXT](device, argument, record);
}

class FrontPeek : public FrontTest {
protected:
    void SetUp() override {
        FrontTest::SetUp();
        desc_ = *rec_device();
        desc_.name = "PEEK";
        desc_.slots[DARA_SLOT_ATTRIBUTE_ELEMENT] = peek_attribute;
        desc_.slots[DARA_SLOT_TEXT] = peek_text;
        ASSERT_EQ(dara_device_table_add(&desc_), 0);
        params.device_name = "PEEK";
        g_line_colours.clear();
        g_stamp.clear();
    }
    void TearDown() override {
        FrontTest::TearDown();
        dara_device_table_remove(&desc_);
    }
    dara_device_desc desc_{};
};

TEST_F(FrontPeek, ColourResetGivesTheForeground) {
    // The first picture leaves the line colour at index 0 (the background).
    int index_at_second = -1;
    g_answers.on_body = [&](pictureInfo* p) {
        if (p->picture_number == 1)
            dara_cur_attr->line_colour.index = 0;
        else
            index_at_second = dara_cur_attr->line_colour.index;
    };
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(2)), 0);
    // Either the attribute handlers took the reset, or it reached the device
    // as index 1; never index 0.
    if (g_line_colours.empty())
        EXPECT_EQ(index_at_second, 1);
    else
        EXPECT_EQ(g_line_colours, std::vector<int>{1});
}

TEST_F(FrontPeek, StampAndBorderOnAnA4Page) {
    params.requested_width = 0;
    params.requested_height = 0;
    params.requested_unit = DARA_UNIT_MM;
    params.stamp_flag = 1;
    params.stamp_text = u"first\nsecond";
    params.border_flag = 1;
    double page_w = 0;
    g_answers.on_body = [](pictureInfo* p) {
        p->viewport_box = {0, 210, 0, 297};
        p->viewport_unit = DARA_UNIT_MM;
    };
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(1)), 0);
    page_w = ctrl->page_width;  // restored at the page finish
    EXPECT_EQ(page_w, 0);
    const Lines expected = {"open page=2840.31x3507.87 unit=2 option=0 dir=-",
                            // clipping on, then the viewport moved right by the stamp band
                            "clip_rectangle 0 0 2549 3299", "clip_rectangle 179 0 2549 3299",
                            "clip_rectangle 179 0 2549 3299",
                            // the picture's own line
                            "polyline w=100 t=1 cap=3/3 join=3 cont=1 off=0 mitre=14 dash=0 scale=0 "
                            "c=00000000 aux=FFFFFF00 given=1 mode=1 hl=0 tr=1 dm=3 n=2 (180,0) (188,11)",
                            // the border along the page frame
                            "clip_rectangle 0 0 2839 3506",
                            "polyline w=200 t=0 cap=0/0 join=0 cont=0 off=0 mitre=0 dash=0 scale=0 "
                            "c=00000000 aux=00000000 given=0 "
                            "mode=0 hl=0 tr=1 dm=3 n=5 (180,0) (2839,0) (2839,3506) (180,3506) (180,0)",
                            "clip_rectangle 0 0 2839 3506",
                            // the stamp band at the left
                            "clip_rectangle 0 0 2840 3507", "close"};
    EXPECT_EQ(trace({"open", "clip_rectangle", "polyline", "close"}), expected);
    const Lines fill = trace({"fill_area"});
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_NE(fill[0].find("style=1"), std::string::npos) << fill[0];
    EXPECT_NE(fill[0].find("fc=FFFFFF00"), std::string::npos);
    EXPECT_NE(fill[0].find("n=5 (0,0) (180,0) (180,3507) (0,3507) (0,0)"), std::string::npos) << fill[0];
    ASSERT_EQ(g_stamp.size(), 2u);
    // The text's up points left: the first line is the leftmost, the last
    // 0.22 inch left of the frame, each 0.1 inch apart.
    EXPECT_EQ(g_stamp[0].x, 84);
    EXPECT_EQ(g_stamp[0].y, 30);  // 0.1 inch up
    EXPECT_EQ(g_stamp[0].text, "first");
    EXPECT_EQ(g_stamp[1].x, 114);
    EXPECT_EQ(g_stamp[1].text, "second");
    EXPECT_EQ(g_text_attr.height, 24);
    EXPECT_EQ(g_text_attr.up[0], -1024);
    EXPECT_EQ(g_text_attr.base[1], 1024);
    EXPECT_EQ(g_text_attr.halign, 1);
    EXPECT_EQ(g_text_attr.valign, 1);
    EXPECT_EQ(g_text_attr.colour, 0x00000000u);
}

TEST_F(FrontPeek, StampOfThirtyLinesDrawsTwentyTwo) {
    std::u16string text;
    for (int i = 0; i < 30; i++) text += u"line\n";
    params.stamp_flag = 1;
    params.stamp_text = text.c_str();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(pictures(1)), 0);
    EXPECT_EQ(g_stamp.size(), 22u);
    // The band grows with the lines: each lies whole on the page, its
    // letters (as high as the text height, towards the page's edge) too.
    for (const StampLine& line : g_stamp) EXPECT_GE(line.x - g_text_attr.height, -1) << line.text;
}

// A text that its picture leaves incomplete ends with that picture, whether
// the page is finished after it or kept for the next picture.
TEST_F(FrontPeek, IncompleteTextEndsWithItsPicture) {
    const char kTwoPictures[] =
        "BEGMF 't'; MFVERSION 1;\n"
        "BEGPIC 'a'; VDCEXT (0,0) (1000,1000); BEGPICBODY; TEXT (100,500) notfinal 'left over'; ENDPIC;\n"
        "BEGPIC 'b'; VDCEXT (0,0) (1000,1000); BEGPICBODY; TEXT (100,300) final 'next'; ENDPIC;\n"
        "ENDMF;\n";
    for (const int answer : {DARA_CB_FINISH_PAGE, DARA_CB_KEEP_PAGE}) {
        SCOPED_TRACE(answer);
        g_answers.end_picture = answer;
        g_stamp.clear();
        messages().clear();
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(run(kTwoPictures), 0);
        EXPECT_EQ(close(), 0);
        ASSERT_EQ(g_stamp.size(), 1u);
        EXPECT_EQ(g_stamp[0].text, "next");
        EXPECT_EQ(messages_with("Incomplete text of 1 piece(s) dropped at END PICTURE").size(), 1u);
    }
}

// ---- outside files ----

std::filesystem::path corpus_dir() {
    const char* dir = std::getenv("LUMBREL_CORPUS_DIR");
    return dir && *dir ? dir : LUMBREL_CORPUS_DIR;
}

TEST_F(FrontTest, CorpusFilesRunToTheirEnd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(corpus_dir(), ec)) GTEST_SKIP() << "no corpus at " << corpus_dir();
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus_dir(), ec)) {
        std::string ext = entry.path().extension().string();
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!entry.is_regular_file() || ext != ".cgm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        ASSERT_NE(open(), nullptr);
        const int status = run(bytes);
        EXPECT_TRUE(status == 0 || status == DARA_READ_ERROR) << entry.path() << " " << status;
        EXPECT_NE(close(), -1) << entry.path();
        files++;
    }
    EXPECT_GT(files, 0);
}

// Files found by fuzzing: a polygon whose points lie far outside the page,
// clamped to the ends of the int range, is told apart from a line or a dot
// without an integer overflow (the sanitizer build checks that) and drawn as
// a polygon.
TEST_F(FrontTest, PolygonFarOutsideThePageIsDrawnAsAPolygon) {
    for (const char* name : {"polygon_far_outside_clear.cgm", "polygon_far_outside.cgm"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(LUMBREL_SOURCE_DIR) + "/interpreter/front/tests/data/" + name,
                         std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        ASSERT_NE(open(), nullptr);
        run(bytes);  // the binary file is cut short after its polygon
        EXPECT_NE(close(), -1);
        EXPECT_FALSE(trace({"fill_area"}).empty());
    }
}

}  // namespace

// A picture that sets its colour mode, width mode and background leaves the
// next picture with the defaults: indexed colours, scaled widths, white.
TEST_F(FrontTest, EveryPictureStartsFromThePictureDescriptorDefaults) {
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(
        run("BEGMF 'm'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS';\n"
            "BEGPIC 'one'; COLRMODE DIRECT; LINEWIDTHMODE ABS; BACKCOLR 0 0 128; VDCEXT (0,0) (100,100);\n"
            "BEGPICBODY; LINECOLR 255 255 0; LINEWIDTH 10; LINE (10,10) (90,90); ENDPIC;\n"
            "BEGPIC 'two'; VDCEXT (0,0) (100,100);\n"
            "BEGPICBODY; LINECOLR 2; LINEWIDTH 2; LINE (10,90) (90,10); ENDPIC; ENDMF;\n"),
        0);
    const auto backgrounds = trace({"background"});
    ASSERT_EQ(backgrounds.size(), 2u);
    EXPECT_NE(backgrounds[0].find("colour=00008000"), std::string::npos) << backgrounds[0];
    EXPECT_NE(backgrounds[1].find("colour=FFFFFF00"), std::string::npos) << backgrounds[1];
    const auto lines = trace({"polyline"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("c=FFFF0000"), std::string::npos) << lines[0];
    // Index 2 of the default table is red; width 2 is twice the scaled nominal width, not 2 VDC units.
    EXPECT_NE(lines[1].find("c=FF000000"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("given=2 "), std::string::npos) << lines[1];
    EXPECT_TRUE(messages_with("error processing").empty());
}

// A structure left open hides nothing beyond its picture: END PICTURE ends
// it, and the next picture starts from the base object id.
int hide_structures(apsInfo* a, void*) {
    if (a->code == -2 && dara_cur_state && dara_cur_state->object_id_depth > 0) a->word2.object_id = 0;
    return 0;
}

TEST_F(FrontTest, EndPictureEndsOpenStructures) {
    params.callbacks.structureNotify = hide_structures;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(
        run("BEGMF 't';\n"
            "BEGPIC 'a'; BEGPICBODY; BEGAPS 'g' 'grobject' STLIST; BEGAPSBODY; LINE 0 0 10 10; ENDPIC;\n"
            "BEGPIC 'b'; BEGPICBODY; LINE 0 0 20 20; ENDPIC;\n"
            "ENDMF;\n"),
        0);
    const Lines lines = trace({"polyline"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(0,0)"), std::string::npos) << lines[0];
}

TEST_F(FrontTest, AbortHookCanBeReadAndPassedOn) {
    dara_reset_hooks();
    EXPECT_EQ(dara_abort_hook(), &dara_no_abort);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(dara_abort_hook(), params.callbacks.abortTest);
    params.callbacks.abortTest = nullptr;
    close();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(dara_abort_hook(), &dara_no_abort);
}

// A colour is read in the encoding of its own picture, the first one of a
// body too: the second picture selects direct colour in its descriptor.
TEST_F(FrontTest, ColourFollowsThePictureColourMode) {
    const CgmParams square = CgmParams().i16(0).i16(0).i16(100).i16(0).i16(100).i16(100).i16(0).i16(100);
    CgmBuilder b;
    b.begin_metafile("t").begin_picture("a").begin_picture_body();
    b.element(4, 7, square).element(5, 23, CgmParams().u8(1)).element(4, 7, square).end_picture();
    b.begin_picture("b").element(2, 2, CgmParams().i16(1)).begin_picture_body();
    b.element(5, 23, CgmParams().u8(0x11).u8(0x22).u8(0x33)).element(4, 7, square);
    b.end_picture().end_metafile();
    // Without these the loop takes every element the general way.
    params.callbacks.progress = nullptr;
    params.callbacks.abortTest = nullptr;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(b.bytes()), 0);
    std::vector<std::string> colours;
    for (const auto& line : trace({"fill_area"})) colours.push_back(line.substr(line.find("fc="), 11));
    EXPECT_EQ(colours, Lines({"fc=00000000", "fc=00000000", "fc=11223300"}));
}

// Progress in batches (progress_stride): the primitives and colours of a
// drawn picture are counted into the calls, a long element ends its batch,
// the drawing is the same as with a call before every element, and a call
// that ends the run ends it before the element it was made for.
namespace {

struct ProgressCall {
    long bytes, elements;
};
std::vector<ProgressCall> g_progress_calls;
long g_progress_end_at = -1;  // answers DARA_CB_END_RUN from this call on

int record_progress(progressInfo* info) {
    g_progress_calls.push_back({info->bytes_read, info->elements});
    const long n = static_cast<long>(g_progress_calls.size());
    return g_progress_end_at >= 0 && n >= g_progress_end_at ? DARA_CB_END_RUN : 0;
}

// 60 colours and short polylines in turn, then a polyline of 200 points (800 bytes
// of points), then 30 more short ones.
std::vector<std::uint8_t> many_lines() {
    CgmBuilder b;
    b.begin_metafile("t").begin_picture("p").begin_picture_body();
    for (int i = 0; i < 60; i++)
        b.element(5, 4, CgmParams().i16(i % 8)).element(4, 1, CgmParams().i16(i).i16(0).i16(i).i16(100));
    CgmParams long_line;
    for (int i = 0; i < 200; i++) long_line.i16(i).i16(i % 7);
    b.element(4, 1, long_line);
    for (int i = 0; i < 30; i++) b.element(4, 1, CgmParams().i16(0).i16(i).i16(100).i16(i));
    return b.end_picture().end_metafile().bytes();
}

}  // namespace

TEST_F(FrontTest, ProgressInBatches) {
    const std::vector<std::uint8_t> input = many_lines();
    params.callbacks.progress = record_progress;
    params.callbacks.abortTest = nullptr;
    struct Run {
        std::vector<ProgressCall> calls;
        Lines lines;
    };
    const auto run_with = [&](int stride, long end_at) {
        g_progress_calls.clear();
        g_progress_end_at = end_at;
        params.progress_stride = stride;
        const std::size_t before = trace({"polyline"}).size();
        EXPECT_NE(open(), nullptr);
        EXPECT_EQ(run(input), 0);
        close();
        const Lines all = trace({"polyline"});
        return Run{g_progress_calls, Lines(all.begin() + static_cast<long>(before), all.end())};
    };
    const Run each = run_with(0, -1), batched = run_with(50, -1);
    // The same drawing.
    ASSERT_EQ(each.lines.size(), 91u);
    EXPECT_EQ(batched.lines, each.lines);
    for (const ProgressCall& c : each.calls) EXPECT_EQ(c.elements, 1);
    // Fewer calls, each standing for at most 50 elements; the counts and
    // bytes add up to those of the calls for every element, less the
    // elements after the last call.
    ASSERT_LT(batched.calls.size(), each.calls.size() / 4);
    long counted = 0, long_batch_ends = 0;
    for (std::size_t i = 0; i < batched.calls.size(); i++) {
        const ProgressCall& c = batched.calls[i];
        EXPECT_GE(c.elements, 1);
        EXPECT_LE(c.elements, 50);
        counted += c.elements;
        ASSERT_LE(static_cast<std::size_t>(counted), each.calls.size());
        EXPECT_EQ(c.bytes, each.calls[static_cast<std::size_t>(counted) - 1].bytes);
        if (i > 0 && c.bytes - batched.calls[i - 1].bytes > 800) long_batch_ends++;
    }
    EXPECT_LT(each.calls.size() - static_cast<std::size_t>(counted), 50u);
    EXPECT_EQ(long_batch_ends, 1);  // the long polyline ended its batch
    // A call ending the run: the element it was made for is not drawn.
    const long first_batch = [&] {
        for (std::size_t i = 0; i < batched.calls.size(); i++)
            if (batched.calls[i].elements == 50) return static_cast<long>(i) + 1;
        return -1L;
    }();
    ASSERT_GT(first_batch, 0);
    const Run ended = run_with(50, first_batch);
    EXPECT_EQ(ended.calls.size(), static_cast<std::size_t>(first_batch));
    EXPECT_LT(ended.lines.size(), 50u);
    EXPECT_EQ(ended.lines,
              Lines(each.lines.begin(), each.lines.begin() + static_cast<long>(ended.lines.size())));
    g_progress_calls.clear();
}

// ---- metafiles joined end to end ----
// gnuplot writes the pages of a plot as complete metafiles one after the
// other. The run reads them as one document: the pictures number on, each
// metafile's descriptor (and defaults replacement) applies to its own
// pictures from the defaults, and the end-of-metafile callback comes once.
namespace {

// Direct colour and a 200 x 100 extent from the defaults replacement.
const std::string kFirstMetafile =
    "BEGMF 'one'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS';\n"
    "BEGMFDEFAULTS; COLRMODE DIRECT; VDCEXT (0,0) (200,100); ENDMFDEFAULTS;\n"
    "BEGPIC 'a'; BEGPICBODY; LINECOLR 255 0 0; LINE (10,10) (190,90); ENDPIC;\n"
    "BEGPIC 'b'; BEGPICBODY; LINECOLR 0 0 255; LINE (10,90) (190,10); ENDPIC;\nENDMF;\n";
// Indexed colour and real VDC in a unit square.
const std::string kSecondMetafile =
    "BEGMF 'two'; MFVERSION 1; VDCTYPE REAL;\n"
    "BEGPIC 'c'; VDCEXT (0,0) (1,1); BEGPICBODY; LINECOLR 3; LINE (0.1,0.1) (0.9,0.9); ENDPIC;\nENDMF;\n";

std::vector<std::uint8_t> binary_metafile(const std::string& name, int colour_index) {
    CgmBuilder b;
    b.begin_metafile(name).element(1, 7, CgmParams().i16(16)).begin_picture(name + "-p").begin_picture_body();
    if (colour_index >= 0) b.element(5, 4, CgmParams().u8(static_cast<std::uint8_t>(colour_index)));
    b.element(4, 1, line_params()).end_picture();
    return b.end_metafile().bytes();
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& gap,
                                 const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), gap.begin(), gap.end());
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The device's lines of a trace (the callbacks' lines left out).
Lines device_lines(const Lines& all) {
    Lines out;
    for (const std::string& line : all)
        if (line.rfind(">", 0) != 0) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(FrontTest, JoinedMetafilesDrawAsEachAlone) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first, gap, second;
        long pictures;
    };
    const Case cases[] = {
        {"clear text", bytes_of(kFirstMetafile), bytes_of("\n% next %\n"), bytes_of(kSecondMetafile), 3},
        // Bare no-op words and a no-op element between; the second metafile has
        // another colour index precision.
        {"binary with no-op padding",
         binary_metafile("one", 3),
         {0, 0, 0, 0, 0x00, 0x02, 'x', 'y'},
         binary_metafile("two", 2),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t mark[3] = {};
        for (int part = 0; part < 3; part++) {
            ASSERT_NE(open(), nullptr);
            mark[part] = trace().size();
            const std::vector<std::uint8_t> input = part == 0   ? c.first
                                                    : part == 1 ? c.second
                                                                : joined(c.first, c.gap, c.second);
            EXPECT_EQ(run(input), 0);
            EXPECT_EQ(close(), 0);
        }
        const Lines all = trace();
        const Lines alone_first(all.begin() + static_cast<long>(mark[0]),
                                all.begin() + static_cast<long>(mark[1]));
        const Lines alone_second(all.begin() + static_cast<long>(mark[1]),
                                 all.begin() + static_cast<long>(mark[2]));
        const Lines together(all.begin() + static_cast<long>(mark[2]), all.end());
        Lines expected = device_lines(alone_first);
        for (const std::string& line : device_lines(alone_second)) expected.push_back(line);
        EXPECT_EQ(device_lines(together), expected);
        // The pictures number on and the end of the metafile comes once.
        Lines callbacks;
        for (const std::string& line : together)
            if (line.rfind("> body", 0) == 0 || line.rfind("> endMetafile", 0) == 0)
                callbacks.push_back(line);
        Lines numbered;
        for (long n = 1; n <= c.pictures; n++)
            numbered.push_back("> body " + std::to_string(n) + " kept=0 -> 1");
        numbered.push_back("> endMetafile " + std::to_string(c.pictures) + " -> 0");
        EXPECT_EQ(callbacks, numbered);
        EXPECT_TRUE(messages_with("error processing").empty());
    }
}

// A page kept open (the raster print's layouts) takes the next metafile's
// picture too; nothing is left behind.
TEST_F(FrontTest, KeptPageGoesOnIntoTheJoinedMetafile) {
    g_answers.end_picture = DARA_CB_KEEP_PAGE;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(run(joined(binary_metafile("one", 3), {}, binary_metafile("two", 2))), 0);
    EXPECT_EQ(trace(kPages), two_pictures_on_a_kept_page());
    EXPECT_EQ(trace({"polyline"}).size(), 2u);
}

// Anything but a further metafile behind an END METAFILE ends the run there,
// as it always did, without a word about the bytes left.
TEST_F(FrontTest, WhatFollowsAnEndMetafileOtherwiseEndsTheRun) {
    const std::vector<std::uint8_t> one = binary_metafile("one", 3);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
    };
    std::vector<std::uint8_t> cut_begin = binary_metafile("two", 2);
    cut_begin.resize(5);
    const Case cases[] = {
        {"zero words", joined(one, {}, {0, 0, 0, 0, 0, 0})},
        {"an odd zero byte", joined(one, {}, {0, 0, 0})},
        {"garbage", joined(one, {}, {0xFF, 0xFE, 0x12, 0x34, 0x56})},
        {"a cut BEGIN METAFILE", joined(one, {0, 0}, cut_begin)},
        {"a picture",
         joined(one, {}, CgmBuilder().begin_picture("x").begin_picture_body().end_picture().bytes())},
        {"a cut long element", joined(one, {}, {0x10, 0x5F, 0x7F, 0xFF, 'a'})},
        {"clear text cut", bytes_of(kSecondMetafile + "BEGMF 'three'")},
        {"clear text garbage", bytes_of(kSecondMetafile + "$$$ 'x';")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages().clear();
        ASSERT_NE(open(), nullptr);
        const std::size_t mark = trace().size();
        EXPECT_EQ(run(c.input), 0);
        EXPECT_EQ(close(), 0);
        const Lines all = trace();
        Lines callbacks;
        for (auto line = all.begin() + static_cast<long>(mark); line != all.end(); ++line)
            if (line->rfind("> body", 0) == 0 || line->rfind("> endMetafile", 0) == 0)
                callbacks.push_back(*line);
        EXPECT_EQ(callbacks, Lines({"> body 1 kept=0 -> 1", "> endMetafile 1 -> 0"}));
        EXPECT_TRUE(messages_with("Syntax").empty());
        EXPECT_TRUE(messages_with("Read Error").empty());
    }
}
