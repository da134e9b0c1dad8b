// Descriptor, picture descriptor and control elements through the element
// reader and the manager onto the recording device; the clip update; the
// colour remap and line pattern files.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/manager_fixture.h"
#include "tests/support/tmpdir.h"

namespace {

// The reader's callback takes no context argument, so the bytes to read and the note that they
// were given out pass through these two globals. run() sets both before each read, which means two
// reads cannot be under way at once.
std::vector<unsigned char> g_bytes;
bool g_handed = false;
// Gives the whole buffer on the first call, then null and length 0, which ends the input. The
// chunk points into g_bytes itself, so that vector must stay unchanged until the reader has
// finished.
void read_all(const unsigned char** chunk, long* length) {
    *chunk = g_handed ? nullptr : g_bytes.data();
    *length = g_handed ? 0 : static_cast<long>(g_bytes.size());
    g_handed = true;
}

// One element handed to the manager, with the status dara_man returned. Elements that run() deals
// with itself leave no step.
struct Step {
    int cls, id, status;
};

// Reads every element of `bytes` and hands it to the manager, keeping the
// picture state as the front door would. Stops before END METAFILE so that
// the test can look at the state; the instance ends the metafile.
std::vector<Step> run(Instance& inst, const std::vector<unsigned char>& bytes) {
    g_bytes = bytes;
    // Cleared with every new text: a flag left true by the previous read would make the new bytes
    // look like an empty input.
    g_handed = false;
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    dara_reader_reset();
    dara_source_state source = {&read_all, nullptr, 0, 0};
    std::vector<Step> steps;
    int cls, id;
    long length;
    dara_item* item;
    while (get_cgm_item(&source, &cls, &id, &length, &item) == 0) {
        if (cls == 0 && id == 2) break;
        // run_text puts a BEGIN METAFILE before each later text. Once the metafile is open that
        // element only serves the reader; handing it to the manager would begin the metafile a
        // second time.
        if (cls == 0 && id == 1 && inst.global.metafile_open) continue;  // a continuation
        // BEGIN PICTURE never reaches the manager and leaves no step: only the picture state
        // changes. Tests therefore count their steps without it.
        if (cls == 0 && id == 3) {
            inst.global.picture_state = DARA_PS_PICTURE;
            continue;
        }
        // The state is the body before the manager handles BEGIN PICTURE BODY, whereas END PICTURE
        // below is handled first and the state changed after it, so both elements run with the
        // picture in its body state.
        if (cls == 0 && id == 4) inst.global.picture_state = DARA_PS_BODY;
        const int status = dara_man(&inst.ctrl, cls, id, static_cast<int>(length), item);
        // BEGIN METAFILE is run but its status is not kept, so steps[0] is the first element after
        // it. "BEGMF 'g'; BEGPIC 'p';" followed by two definitions gives exactly two steps.
        if (!(cls == 0 && id == 1)) steps.push_back({cls, id, status});
        if (cls == 0 && id == 5) inst.global.picture_state = DARA_PS_BETWEEN;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    return steps;
}

// Clear text; a text that does not begin the metafile continues the open one.
std::vector<Step> run_text(Instance& inst, const std::string& text) {
    // rfind with position 0 is a test for a prefix. "MFDESC 'x';" becomes "BEGMF 'more'; MFDESC
    // 'x';", while a text that starts with BEGMF is read as it stands.
    const std::string all = text.rfind("BEGMF", 0) == 0 ? text : "BEGMF 'more'; " + text;
    return run(inst, std::vector<unsigned char>(all.begin(), all.end()));
}

// The status of the last element run.
int last(const std::vector<Step>& steps) {
    // -9999 is none of the statuses expected here, so a text from which no element was read fails
    // its comparison instead of passing as 0.
    return steps.empty() ? -9999 : steps.back().status;
}

// Joins the recorded clip calls, in order and each with a line end, so that one string comparison
// checks their number, order and values. An empty string means that no clip was recorded.
std::string clip_lines() {
    std::string out;
    for (const std::string& line : rec_trace())
        if (line.rfind("clip_rectangle", 0) == 0) out += line + "\n";
    return out;
}

class Descr : public ManagerTest {};

// ---- precisions and VDC type ----

struct PrecisionCase {
    // One row: an element, the status it must return and one field of dara_ds with its value
    // afterwards. The field is a pointer to member, so a single test body can check a different
    // int in each row.
    const char* what;
    bool binary;
    std::vector<unsigned char> element;  // binary: one element; clear text: its text
    int status;
    int dara_ds_t::*field;
    int value;
};

// The length comes from strlen, so the terminating zero does not become part of the metafile text.
std::vector<unsigned char> ct(const char* s) {
    return std::vector<unsigned char>(s, s + std::strlen(s));
}
std::vector<unsigned char> bin(int cls, int id, const CgmParams& p) {
    return CgmBuilder::encode(cls, id, p.data());
}

class Precisions : public Descr, public ::testing::WithParamInterface<PrecisionCase> {};

// Runs the row's element straight after BEGIN METAFILE in a new instance. For a refused element
// the expected value is the one in force before it: integer precision 12 returns -666 and int_prec
// stays 16.
TEST_P(Precisions, StoredOrRefused) {
    const PrecisionCase& c = GetParam();
    Instance inst;
    std::vector<unsigned char> all;
    if (c.binary) {
        all = CgmBuilder().begin_metafile("p").bytes();
    } else {
        all = ct("BEGMF 'p';\n");
    }
    all.insert(all.end(), c.element.begin(), c.element.end());
    const auto steps = run(inst, all);
    EXPECT_EQ(last(steps), c.status) << c.what;
    EXPECT_EQ(dara_ds.*c.field, c.value) << c.what;
}

// Some expected values are derived from the parameters. The range -2147483648 to 2147483647 needs
// 32 bits; a colour maximum of 65535 takes 2 bytes for each of 3 components, so dc_bytes is 6;
// index precision 32 is 4 bytes; a real of 12 + 52 bits is 8 bytes; VDC precision 24 is 3 bytes.
// Name precision 20 has two rows: one checks that name_prec keeps 16, the other that int_prec is
// not touched by mistake.
INSTANTIATE_TEST_SUITE_P(
    Table, Precisions,
    ::testing::Values(
        PrecisionCase{"ct integer precision range", false, ct("INTEGERPREC -2147483648, 2147483647;"), 0,
                      &dara_ds_t::int_prec, 32},
        PrecisionCase{"ct colour precision 65535", false, ct("COLRPREC 65535;"), 0, &dara_ds_t::dc_bytes, 6},
        PrecisionCase{"ct real precision is floating 9/23", false, ct("REALPREC -32767.0, 32767.0, 4;"), 0,
                      &dara_ds_t::real_whole, 9},
        PrecisionCase{"ct VDC integer precision 8 refused", false, ct("VDCINTEGERPREC -128, 127;"), -1,
                      &dara_ds_t::vdc_int_prec, 16},
        PrecisionCase{"ct VDC real precision", false, ct("VDCREALPREC -1.0, 1.0, 10;"), 0,
                      &dara_ds_t::vdc_real_frac, 23},
        PrecisionCase{"integer precision 12", true, bin(1, 4, CgmParams().i16(12)), -666,
                      &dara_ds_t::int_prec, 16},
        PrecisionCase{"index precision 32", true, bin(1, 6, CgmParams().i16(32)), 0, &dara_ds_t::idx_bytes,
                      4},
        PrecisionCase{"colour index precision 7", true, bin(1, 8, CgmParams().i16(7)), -666,
                      &dara_ds_t::cix_prec, 8},
        PrecisionCase{"name precision 20", true, bin(1, 16, CgmParams().i16(20)), -666, &dara_ds_t::int_prec,
                      16},
        PrecisionCase{"name precision 32", true, bin(1, 16, CgmParams().i16(32)), 0, &dara_ds_t::name_prec,
                      32},
        PrecisionCase{"name precision 20 keeps the old", true, bin(1, 16, CgmParams().i16(20)), -666,
                      &dara_ds_t::name_prec, 16},
        PrecisionCase{"real precision 12/52", true, bin(1, 5, CgmParams().i16(0).i16(12).i16(52)), 0,
                      &dara_ds_t::real_bytes, 8},
        PrecisionCase{"real precision fixed 16/20", true, bin(1, 5, CgmParams().i16(1).i16(16).i16(20)), -666,
                      &dara_ds_t::real_frac, 16},
        PrecisionCase{"VDC real precision fixed 32/32", true, bin(3, 2, CgmParams().i16(1).i16(32).i16(32)),
                      0, &dara_ds_t::vdc_real_whole, 32},
        PrecisionCase{"VDC real precision 8/8 keeps the old", true,
                      bin(3, 2, CgmParams().i16(1).i16(8).i16(8)), -666, &dara_ds_t::vdc_real_whole, 16},
        PrecisionCase{"VDC type 2", true, bin(1, 3, CgmParams().i16(2)), -666, &dara_ds_t::vdc_type, 0},
        PrecisionCase{"VDC integer precision 24", true, bin(3, 1, CgmParams().i16(24)), 0,
                      &dara_ds_t::vdc_bytes, 3}));

// With integer precision 32 the parameter is read as four bytes. The value 16 sits in the upper
// half, 0x00100000 or 1048576, and must still be taken as a precision of 16.
TEST_F(Descr, VdcIntegerPrecisionShiftedBySixteenBits) {
    Instance inst;
    const auto steps = run(inst, CgmBuilder()
                                     .begin_metafile("p")
                                     .element(1, 4, CgmParams().i16(32))
                                     .element(3, 1, CgmParams().i32(16 << 16))
                                     .bytes());
    EXPECT_EQ(last(steps), 0);
    EXPECT_EQ(dara_ds.vdc_int_prec, 16);
}

// A refused precision must leave the old format whole. The extent that follows is written as
// 32-bit fixed point, where 10.5 is 10 * 65536 + 32768 = 688128; had the refused 7/7 changed the
// byte count, all four coordinates would be decoded out of step.
TEST_F(Descr, RefusedVdcRealPrecisionLeavesLaterValuesDecodable) {
    Instance inst;
    const auto steps = run(inst, CgmBuilder()
                                     .begin_metafile("p")
                                     .element(1, 3, CgmParams().i16(1))                // VDC TYPE real
                                     .element(3, 2, CgmParams().i16(0).i16(7).i16(7))  // refused
                                     .element(2, 6,
                                              CgmParams()  // VDC EXTENT
                                                  .fixed32(0)
                                                  .fixed32(0)
                                                  .fixed32(10.5)
                                                  .fixed32(20.25))
                                     .bytes());
    // The steps are VDC TYPE, the refused VDC REAL PRECISION and VDC EXTENT, so index 1 is the
    // refusal and index 2 shows that reading went on after it.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].status, -666);
    EXPECT_EQ(steps[2].status, 0);
    EXPECT_EQ(dara_ds.vdc_bytes, 4);
    EXPECT_DOUBLE_EQ(inst.global.state->vdc_extent[2], 10.5);
    EXPECT_DOUBLE_EQ(inst.global.state->vdc_extent[3], 20.25);
}

// ---- metafile descriptor ----

TEST_F(Descr, VersionOutsideOneToFourIsWarnedAndStored) {
    Instance inst;
    run_text(inst, "BEGMF 'v'; MFVERSION 5;");
    EXPECT_EQ(inst.global.attrs->metafile_version, 5);
    // All messages are joined before the search, so the test does not depend on where among them
    // the version warning comes.
    std::string all;
    for (const std::string& m : messages()) all += m;
    EXPECT_NE(all.find("version 5 metafile"), std::string::npos) << all;
}

// type is what the attributes must hold after the description, -1 meaning that none was set;
// picture_default is the value expected in dara_default_restricted_text_type. The two differ when
// the description gives no type or when one was already set.
struct ProfileCase {
    int version;
    const char* description;
    bool type_set_before;
    int type;
    int picture_default;
};

class Profiles : public Descr, public ::testing::WithParamInterface<ProfileCase> {};

// Version and description go in as two texts on the same open metafile, because the restricted
// text type has to be set between them for the last row.
TEST_P(Profiles, DescriptionSetsTheRestrictedTextType) {
    const ProfileCase& c = GetParam();
    Instance inst;
    std::string text = "BEGMF 'd'; MFVERSION " + std::to_string(c.version) + ";";
    ASSERT_EQ(last(run_text(inst, text)), 0);
    // Takes the place of an earlier RESTRICTED TEXT TYPE element. The description must not
    // overwrite this 4.
    if (c.type_set_before) inst.global.attrs->restricted_text_type = 4;
    EXPECT_EQ(last(run_text(inst, std::string("MFDESC '") + c.description + "';")), 0);
    EXPECT_EQ(inst.global.attrs->restricted_text_type, c.type) << c.description;
    EXPECT_EQ(dara_default_restricted_text_type, c.picture_default) << c.description;
    ASSERT_NE(inst.global.attrs->description, nullptr);
    EXPECT_EQ(inst.global.attrs->description[0], static_cast<char16_t>(c.description[0]));
}

// The same WebCGM description gives type 2 in version 2 but none in version 3, and its lower-case
// spelling gives none either. "PIP" alone gives 3, but with PDS2CGM in the text the result is 2.
// With type 4 already set, the type stays 4 and the default is 1.
INSTANTIATE_TEST_SUITE_P(Table, Profiles,
                         ::testing::Values(ProfileCase{2, "Made for WebCGM 1.0", false, 2, 2},
                                           ProfileCase{3, "Made for WebCGM 1.0", false, -1, 1},
                                           ProfileCase{1, "ATA GRAPHICS.GREXCHANGE 2.8", false, 2, 2},
                                           ProfileCase{1, "IsoDraw 7", false, 2, 2},
                                           ProfileCase{2, "PIP profile", false, 3, 3},
                                           ProfileCase{2, "PIP by PDS2CGM", false, 2, 2},
                                           ProfileCase{2, "webcgm lower case", false, -1, 1},
                                           ProfileCase{2, "WebCGM after RESTRICTED TEXT TYPE", true, 4, 1}));

TEST_F(Descr, FourComponentColourModelAndColourValueExtent) {
    rec_wdt()->colour_model_count = 0;
    Instance inst;
    const auto steps = run(inst, CgmBuilder()
                                     .begin_metafile("c")
                                     .element(1, 19, CgmParams().i16(6))  // COLOUR MODEL CMYK
                                     .element(1, 10,
                                              CgmParams()  // COLOUR VALUE EXTENT
                                                  .u8(1)
                                                  .u8(2)
                                                  .u8(3)
                                                  .u8(4)
                                                  .u8(200)
                                                  .u8(100)
                                                  .u8(50)
                                                  .u8(9))
                                     .bytes());
    EXPECT_EQ(last(steps), 0);
    EXPECT_EQ(dara_ds.color_comps, 4);
    EXPECT_EQ(inst.global.attrs->colour_model, 6);
    // The colour model has to take effect before the extent is read. With four components the
    // eight bytes split into black 1, 2, 3, 4 and white 200, 100, 50, 9; with three, the byte 4
    // would have become the first white value.
    EXPECT_FLOAT_EQ(dara_ds.cve_black[2], 3);
    EXPECT_FLOAT_EQ(dara_ds.cve_white[0], 200);
    EXPECT_FLOAT_EQ(dara_ds.cve_white[2], 50);
}

TEST_F(Descr, ElementListAndCodingAnnouncerDriveTheAlternateSetFlag) {
    {
        Instance inst;
        run_text(inst, "BEGMF 'e'; MFELEMLIST 'DRAWINGSET version3';");
        EXPECT_EQ(inst.global.attrs->alt_set_flag, 1);
        // A later element on the same metafile clears the flag that the element list had set, and
        // the announcer's own value, 3, is stored as well.
        run_text(inst, "CHARCODING EXTD8BIT;");
        EXPECT_EQ(inst.global.attrs->alt_set_flag, 0);
        EXPECT_EQ(inst.global.attrs->char_coding_announcer, 3);
    }
    {
        Instance inst;
        // The binary list is a count of 2 and then the class and id pairs (-1, 3) and (5, 20), the
        // latter being ALTERNATE CHARACTER SET INDEX.
        run(inst, CgmBuilder()
                      .begin_metafile("e")
                      .element(1, 11, CgmParams().i16(2).i16(-1).i16(3).i16(5).i16(20))
                      .bytes());
        EXPECT_EQ(inst.global.attrs->alt_set_flag, 1);
    }
    {
        Instance inst;  // the drawing set (-1, 0) names no alternate set; a short list stops early
        run(inst, CgmBuilder().begin_metafile("e").element(1, 11, CgmParams().i16(5).i16(-1).i16(0)).bytes());
        EXPECT_EQ(inst.global.attrs->alt_set_flag, 0);
    }
}

TEST_F(Descr, SegmentPriorityExtentAndUnknownIds) {
    Instance inst;
    // The recording device is told to answer 42 to descriptor elements passed on to it. Id 23 is
    // passed on that way, so its step carries the device's answer as the status; the trace
    // confirms the call.
    rec_answer(DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT, 42);
    auto steps = run(inst, CgmBuilder()
                               .begin_metafile("s")
                               .element(1, 18, CgmParams().i16(-1).i16(5))
                               .element(1, 18, CgmParams().i16(0).i16(5))
                               .element(1, 23, CgmParams().i16(1))
                               .bytes());
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, -666);
    EXPECT_EQ(steps[1].status, 0);
    EXPECT_EQ(steps[2].status, 42);
    EXPECT_NE(rec_trace_text().find("metafile_descriptor_element id=23"), std::string::npos);
}

// ---- geometry and clip ----

TEST_F(Descr, ClipRectangleBeforeTheBodyUpdatesTheBoxOnly) {
    Instance inst;
    run_text(inst, "BEGMF 'c'; BEGPIC 'p'; VDCEXT 0 0 1000 1000; CLIPRECT 100 100 200 200;");
    // Before the picture body nothing is sent to the device, though the clip box in the state is
    // already worked out.
    EXPECT_EQ(clip_lines(), "");
    const cgmState* st = inst.global.state;
    double x1, y1, x2, y2;
    // Either axis may run the other way on the device, so min and max pick the lower and upper
    // edge after the conversion. The box then grows by half a unit and is rounded outwards.
    dara_vdc_to_device(100, 100, &x1, &y1);
    dara_vdc_to_device(200, 200, &x2, &y2);
    EXPECT_EQ(st->clip_box[0], static_cast<int>(std::floor(std::min(x1, x2) - 0.5)));
    EXPECT_EQ(st->clip_box[3], static_cast<int>(std::ceil(std::max(y1, y2) + 0.5)));
}

TEST_F(Descr, ClipInTheBodyReachesTheDevice) {
    Instance inst;
    run_text(inst, "BEGMF 'c'; BEGPIC 'p'; VDCEXT 0 0 1000 1000; BEGPICBODY;");
    // Drops what was recorded while the picture was being set up, so that the comparison below
    // sees only the clip calls of the next text.
    rec_reset();
    auto steps = run_text(inst, "CLIP OFF; CLIP OFF; CLIPRECT 100 100 200 200; CLIP ON; CLIP ON;");
    for (const Step& s : steps) EXPECT_EQ(s.status, 0);
    double x1, y1, x2, y2;
    dara_vdc_to_device(100, 100, &x1, &y1);
    dara_vdc_to_device(200, 200, &x2, &y2);
    // The expected call for CLIP ON, in the order left, low y, right, high y, with lower edges
    // rounded down and upper edges rounded up after the half unit. The whole device in the
    // comparison below ends at 2549 and 3299, the last dots of 2550 x 3300.
    const std::string on = "clip_rectangle " +
                           std::to_string(static_cast<int>(std::floor(std::min(x1, x2) - 0.5))) + " " +
                           std::to_string(static_cast<int>(std::floor(std::min(y1, y2) - 0.5))) + " " +
                           std::to_string(static_cast<int>(std::ceil(std::max(x1, x2) + 0.5))) + " " +
                           std::to_string(static_cast<int>(std::ceil(std::max(y1, y2) + 0.5))) + "\n";
    // One for the first OFF (whole device), one for the rectangle while off,
    // one for ON; the repeated indicators send nothing.
    EXPECT_EQ(clip_lines(), "clip_rectangle 0 0 2549 3299\nclip_rectangle 0 0 2549 3299\n" + on);
    EXPECT_EQ(inst.global.attrs->clip_indicator, 1);
}

TEST_F(Descr, ClipUpdateWidensByHalfAUnitAndStaysInTheLimits) {
    Instance inst;
    run_text(inst, "BEGMF 'c'; BEGPIC 'p'; BEGPICBODY;");
    cgmState* st = inst.global.state;
    // With the identity transform VDC and device units are equal, so the box can be worked out by
    // hand: 10.2 - 0.5 gives 9, 20 - 0.5 gives 19, 99.7 + 0.5 gives 101, and 2000 + 0.5 would give
    // 2001 but is held to the device limit of 1000.
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    std::memcpy(st->transform, identity, sizeof identity);
    const double clip[4] = {10.2, 20.0, 99.7, 2000.0};
    std::memcpy(st->vdc_clip, clip, sizeof clip);
    rec_reset();
    EXPECT_EQ(dara_set_device_clip(0, 0, 500, 1000), 0);  // the indicator counts as off
    // Setting the device limits sends them as the clip, as though clipping were off, but must
    // leave the stored indicator on. The update that follows relies on it to send the real box.
    EXPECT_EQ(inst.global.attrs->clip_indicator, 1);
    EXPECT_EQ(dara_update_clip(7), 0);
    EXPECT_EQ(clip_lines(), "clip_rectangle 0 0 500 1000\nclip_rectangle 9 19 101 1000 refresh=7\n");
    EXPECT_EQ(st->clip_box[0], 9);
    EXPECT_EQ(st->clip_box[3], 1000);
}

// One viewport in one specification mode, with the four values that must be stored.
struct ViewportCase {
    const char* what;
    const char* mode;
    const char* values;
    double expect[4];  // x1, y1, x2, y2; -1 for the physical width, -2 height
};

class Viewports : public Descr, public ::testing::WithParamInterface<ViewportCase> {};

TEST_P(Viewports, StoredByTheSpecificationMode) {
    const ViewportCase& c = GetParam();
    Instance inst;
    run_text(inst, "BEGMF 'v'; BEGPIC 'p';");
    cgmState* st = inst.global.state;
    // Known values are put in first, so that a mode which stores nothing can be told from one
    // which stores zeros.
    const double before[4] = {1, 2, 3, 4};
    std::memcpy(st->device_viewport, before, sizeof before);
    std::string text = std::string("DEVVPMODE ") + c.mode + ";";
    // Mode 7 is written straight into the attributes. A harmless MFVERSION takes the place of
    // DEVVPMODE in the text, so there are still two steps and DEVVP is still steps[1].
    if (c.mode[0] == '7') {  // a mode no keyword names
        inst.global.attrs->viewport_mode = 7;
        text = "MFVERSION 1;";
    }
    const auto steps = run_text(inst, text + " DEVVP " + c.values + ";");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].status, 0);
    for (int i = 0; i < 4; i++) {
        double want = c.expect[i] == -1   ? st->device_width_tenths
                      : c.expect[i] == -2 ? st->device_height_tenths
                                          : c.expect[i];
        EXPECT_DOUBLE_EQ(st->device_viewport[i], want) << c.what << " " << i;
    }
}

// Fractions are stored as parts of the physical size, so 1 becomes the full width or height.
// Millimetres are stored in tenths and multiplied by the scale: 5 at scale 1.0 is 50, and at scale
// 0.5 it is 5 * 0.5 * 10 = 25. Device units go in unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Viewports,
    ::testing::Values(ViewportCase{"whole surface", "FRACTION", "0 0 1 1", {0, 0, -1, -2}},
                      ViewportCase{"no area", "FRACTION", "0 1 0 1", {0, -2, 0, -2}},
                      ViewportCase{"device units", "PHYDEVCOORD", "5 6 7 8", {5, 6, 7, 8}},
                      ViewportCase{"millimetres", "MM 1.0", "5 6 7 8", {50, 60, 70, 80}},
                      ViewportCase{"scaled millimetres", "MM 0.5", "5 6 7 8", {25, 30, 35, 40}},
                      ViewportCase{"other mode", "7", "5 6 7 8", {1, 2, 3, 4}}));

TEST_F(Descr, ViewportModeChangeConvertsTheStoredViewport) {
    Instance inst;
    run_text(inst, "BEGMF 'v'; DEVVPMODE PHYDEVCOORD; DEVVP 0 0 300 600;");
    cgmState* st = inst.global.state;
    // f and g are device units per tenth of a millimetre, so dividing by them turns the stored
    // viewport into tenths. At 300 dots an inch, a width of 300 dots is one inch, or 254 tenths.
    const double f = st->device_width / st->device_width_tenths;
    const double g = st->device_height / st->device_height_tenths;
    run_text(inst, "DEVVPMODE MM 1.0;");
    EXPECT_NEAR(st->device_viewport[2], 300 / f, 1e-9);
    EXPECT_NEAR(st->device_viewport[3], 600 / g, 1e-9);
    run_text(inst, "DEVVPMODE FRACTION;");  // 1 to 0 converts nothing
    EXPECT_NEAR(st->device_viewport[2], 300 / f, 1e-9);
    EXPECT_EQ(inst.global.attrs->viewport_mode, 0);
}

// All the modes are set in one text, and their order matters: COLRMODE DIRECT comes first so that
// AUXCOLR and TRANSPCELLCOLR are read as three components and not as one index.
TEST_F(Descr, ModesReachTheDescriptorAndTheState) {
    Instance inst;
    auto steps = run_text(
        inst,
        "BEGMF 'm'; BEGPIC 'p'; SCALEMODE METRIC 0.25; COLRMODE DIRECT; LINEWIDTHMODE ABS;"
        "MARKERSIZEMODE FRACTIONAL; EDGEWIDTHMODE MM; INTSTYLEMODE SCALED; DEVVPMAP FORCED CTR TOP;"
        "LINECLIPMODE SHAPE; MARKERCLIPMODE LOCUSTHENSHAPE; EDGECLIPMODE SHAPE; GENTEXTPATHMODE AXIS;"
        "MITRELIMIT 3.5; TRANSPARENCY 5; AUXCOLR 10 20 30; TRANSPCELLCOLR ON 1 2 3;");
    for (const Step& s : steps) EXPECT_EQ(s.status, 0) << s.cls << "/" << s.id;
    const cgmState* st = inst.global.state;
    const dara_attr_state* a = inst.global.attrs;
    EXPECT_EQ(dara_ds.scaling_mode, 1);
    EXPECT_DOUBLE_EQ(dara_ds.scale_factor, 0.25);
    EXPECT_EQ(dara_ds.color_mode, 1);
    // Absolute mode is 0, and the mode is kept in two places; the sum checks both at once.
    EXPECT_EQ(dara_ds.lw_mode + st->line_width_mode, 0);
    EXPECT_EQ(st->marker_size_mode, 2);
    EXPECT_EQ(dara_ds.ew_mode, 3);
    EXPECT_EQ(st->interior_style_mode, 1);
    EXPECT_EQ(a->viewport_isotropy * 100 + a->viewport_halign * 10 + a->viewport_valign, 112);
    EXPECT_EQ(st->line_clip_mode * 100 + st->marker_clip_mode * 10 + dara_ds.edge_clip, 121);
    EXPECT_EQ(st->text_path_mode, 2);
    EXPECT_FLOAT_EQ(a->mitre_limit, 3.5f);
    // The 5 given in the text is not stored as it stands; the attribute ends up as 0.
    EXPECT_EQ(a->transparency, 0);
    // The components 10, 20 and 30 are 0A, 14 and 1E in hexadecimal, packed from the top byte down
    // with a zero low byte.
    EXPECT_EQ(a->aux_colour.packed, 0x0A141E00u);
    EXPECT_EQ(a->transparent_cell_indicator, 1);
    EXPECT_EQ(a->transparent_cell_colour.mode, 1);
}

TEST_F(Descr, BackgroundColourSkipsTheRemapAndYieldsToTheCaller) {
    Instance inst;
    // The table would turn red into blue, so a background still red after BACKCOLR shows that the
    // remap was not applied to it.
    const dara_remap_entry red_to_blue[1] = {{{255, 0, 0, 0}, {0, 0, 255, 0}}};
    dara_set_color_remap(red_to_blue, 1);
    run_text(inst, "BEGMF 'b'; BEGPIC 'p'; BACKCOLR 255 0 0;");
    EXPECT_EQ(inst.global.state->background[0], 255);
    EXPECT_EQ(inst.global.state->background[2], 0);
    const dara_remap_entry* table = nullptr;
    long count = 0;
    dara_get_color_remap(&table, &count);
    EXPECT_EQ(count, 1);  // switched back on
    // Once the caller has forced the background, the green in the next BACKCOLR must not be
    // stored, which is why component 1 is still 0.
    inst.global.state->background_forced = 1;
    run_text(inst, "BACKCOLR 0 255 0;");
    EXPECT_EQ(inst.global.state->background[1], 0);
    // The remap is not tied to the instance, so it is switched off here and cannot colour the
    // tests that follow.
    dara_set_color_remap(nullptr, 0);
}

// ---- bundles and definitions ----

TEST_F(Descr, RepresentationsFillDefinedEntries) {
    // A bundle index counts from 1 and its entry from 0, so index 9 is entries[8]. Line indexes 0
    // and 21 are refused with -1. Edge bundles share the fill table: EDGEREP 12 marks fill entry
    // 11 as defined, and its fill colour index, which the element does not give, is 1.
    Instance inst;
    auto steps = run_text(inst,
                          "BEGMF 'r'; BEGPIC 'p'; LINEREP 0 1 1.0 1; LINEREP 21 1 1.0 1; LINEREP 9 2 1.0 3;"
                          "MARKERREP 9 4 1.0 5; TEXTREP 9 2 STROKE 0.5 0.25 6; FILLREP 9 HATCH 7 3 1;"
                          "EDGEREP 12 2 1.0 4;");
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].status, -1);
    EXPECT_EQ(steps[1].status, -1);
    for (std::size_t i = 2; i < steps.size(); i++) EXPECT_EQ(steps[i].status, 0) << i;
    const cgmState* st = inst.global.state;
    EXPECT_EQ(st->line_bundles.undefined[8], 0);
    EXPECT_EQ(st->line_bundles.entries[8].type, 2);
    EXPECT_EQ(st->line_bundles.entries[8].colour.index, 3);
    EXPECT_EQ(st->marker_bundles.entries[8].type, 4);
    EXPECT_EQ(st->text_bundles.entries[8].precision, 2);
    EXPECT_FLOAT_EQ(st->text_bundles.entries[8].spacing, 0.25f);
    EXPECT_EQ(st->fill_bundles.entries[8].style, 3);
    EXPECT_EQ(st->fill_bundles.entries[8].fill_colour.index, 7);
    EXPECT_EQ(st->fill_bundles.entries[8].hatch, 3);
    EXPECT_EQ(st->fill_bundles.undefined[11], 0);
    EXPECT_EQ(st->fill_bundles.entries[11].edge_type, 2);
    EXPECT_EQ(st->fill_bundles.entries[11].fill_colour.index, 1);
    // Index 10 was never given, so its entry must still be marked undefined: defining a neighbour
    // does not spread.
    EXPECT_EQ(st->line_bundles.undefined[9], 1);
}

// Gives " 1 2 3" and so on up to n, with a leading space so that it can be joined directly to the
// number before it. The sum of the dashes is n * (n + 1) / 2, which the totals below use.
std::string dash_list(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += " " + std::to_string(i);
    return s;
}

TEST_F(Descr, LineTypeDefinitions) {
    Instance inst;
    std::string text = "BEGMF 'l'; BEGPIC 'p'; LINEEDGETYPEDEF -5 2.0" + dash_list(70) +
                       "; LINEEDGETYPEDEF -5 1.0 3 3; LINEEDGETYPEDEF 4 1.0 3 3;";
    auto steps = run_text(inst, text);
    ASSERT_EQ(steps.size(), 3u);
    // Of the 70 dashes the first 64 are kept and the element returns 60, yet the definition is
    // stored: its total is 64 * 65 / 2 = 2080. The third definition also returns 60, but its
    // positive type 4 adds nothing, so the count stays at 2.
    EXPECT_EQ(steps[0].status, 60);
    EXPECT_EQ(steps[1].status, 0);
    EXPECT_EQ(steps[2].status, 60);
    const cgmState* st = inst.global.state;
    EXPECT_EQ(st->line_type_def_count, 2);
    ASSERT_NE(st->line_types[16], nullptr);
    EXPECT_EQ(st->line_types[16]->count, 64);
    EXPECT_EQ(st->line_types[16]->total, 64 * 65 / 2);
    EXPECT_FLOAT_EQ(st->line_types[16]->cycle_scale, 2.0f);
    // Definitions fill the slots from 16 upwards in the order they come, whatever their type. Slot
    // 16 stands for type -1, since a negative type is kept at 15 - type, so -5 is looked up as -1.
    // The second definition of -5 does not replace the first.
    EXPECT_EQ(dara_check_line_type(-5), -1);  // the first definition is found
    // Each repeat takes a slot of its own, so 2 + 30 fills all 32 places. The next definition is
    // refused with 60 and the count no longer moves.
    for (int i = 0; i < 30; i++) run_text(inst, "LINEEDGETYPEDEF -9 1.0 2 2;");
    EXPECT_EQ(st->line_type_def_count, 32);
    EXPECT_EQ(last(run_text(inst, "LINEEDGETYPEDEF -10 1.0 2 2;")), 60);
    EXPECT_EQ(st->line_type_def_count, 32);
}

// The binary element carries no number of dashes. Its 18 bytes are 2 for the type, 4 for the scale
// and 12 for the dashes, so there are 12 / 2 = 6 of them, and 10 + 20 + ... + 60 = 210.
TEST_F(Descr, LineTypeDefinitionInBinaryCountsFromTheLength) {
    Instance inst;
    CgmParams p;
    p.i16(-2).fixed32(1.5);
    for (int i = 0; i < 6; i++) p.i16(10 * (i + 1));
    run(inst, CgmBuilder().begin_metafile("l").element(2, 17, p).bytes());
    const dara_line_type_record* rec = inst.global.state->line_types[16];
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->count, 6);
    EXPECT_EQ(rec->total, 210);
}

TEST_F(Descr, HatchStyleDefinitions) {
    Instance inst;
    std::string text =
        "BEGMF 'h'; BEGPIC 'p'; HATCHSTYLEDEF 5 PARALLEL 1 0 0 1 10 2 3 4;"
        "HATCHSTYLEDEF -2 CROSSHATCH 1 0 0 1 10 20" +
        dash_list(20) + ";";
    auto steps = run_text(inst, text);
    ASSERT_EQ(steps.size(), 2u);
    // Both definitions return 75 and both are stored. The positive index 5 is kept as -1 with its
    // two lines, 3 + 4 = 7; the second one asks for 20 lines and keeps 16, whose total is 16 * 17
    // / 2 = 136.
    EXPECT_EQ(steps[0].status, 75);
    EXPECT_EQ(steps[1].status, 75);
    const cgmState* st = inst.global.state;
    EXPECT_EQ(st->hatch_def_count, 2);
    EXPECT_EQ(st->hatch_defs[0], -1);
    EXPECT_EQ(st->hatches[0]->lines, 2);
    EXPECT_EQ(st->hatches[0]->total, 7);
    EXPECT_FLOAT_EQ(st->hatches[0]->duty_cycle, 10);
    EXPECT_EQ(st->hatches[1]->style, 1);
    EXPECT_EQ(st->hatches[1]->lines, 16);
    EXPECT_EQ(st->hatches[1]->total, 16 * 17 / 2);
}

// The first definition is refused for its second value, -1, and must leave no trace. The index and
// corners checked here are those of the second.
TEST_F(Descr, GeometricPatternDefinition) {
    Instance inst;
    auto steps = run_text(inst, "BEGMF 'g'; BEGPIC 'p'; GEOPATDEF 3 -1 0 0 10 10; GEOPATDEF 4 2 1 2 3 4;");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].status, -666);
    EXPECT_EQ(steps[1].status, 0);
    EXPECT_EQ(inst.global.attrs->geometric_pattern_index, 4);
    EXPECT_DOUBLE_EQ(inst.global.state->pattern_corners[3], 4);
}

TEST_F(Descr, PrimitiveContextsAreSavedAndRestored) {
    Instance inst;
    auto steps =
        run_text(inst,
                 "BEGMF 'x'; BEGPIC 'p'; BEGPICBODY; AUXCOLR 3; SAVEPRIMCONT 7; AUXCOLR 5; CLIPRECT 1 2 3 4;"
                 "RESPRIMCONT 7; RESPRIMCONT 7;");
    // The statuses are taken from the end of the list, because the last two steps are the two
    // restores. The first one succeeds and uses up the saved context, so the second finds none.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[steps.size() - 2].status, 0);
    EXPECT_EQ(steps.back().status, -1);  // nothing left to restore
    // Colour 3 was current at the save and 5 after it, so 3 shows that the attributes came back.
    // The clip rectangle set after the save must be gone too, and the name 7 is kept as text.
    EXPECT_EQ(inst.global.attrs->aux_colour.index, 3);
    EXPECT_NE(inst.global.state->vdc_clip[0], 1);
    ASSERT_NE(inst.global.attrs->save_context_name, nullptr);
    EXPECT_EQ(inst.global.attrs->save_context_name[0], u'7');
    // A context still on the stack is freed with the metafile (checked by the fixture).
    run_text(inst, "SAVEPRIMCONT 8;");
}

// ---- configuration files ----

void write_file(const std::string& path, const std::string& text) {
    // Binary mode keeps the line ends as given, which the "\r\n" line of the pattern file test
    // needs. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(path, std::ios::binary) << text;
}

// A count of 0 means that the file is refused. Otherwise from is the colour to decode and to is
// what must come out, equal to from where no entry applies.
struct RemapCase {
    const char* what;
    const char* text;
    int count;
    int from[3];
    int to[3];
};

class RemapFiles : public Descr, public ::testing::WithParamInterface<RemapCase> {};

TEST_P(RemapFiles, Read) {
    const RemapCase& c = GetParam();
    TestDir dir;
    write_file(dir.file("color_map.cfg"), c.text);
    Instance inst;
    // Taken before the read, so that a refused file can be shown to leave no block allocated
    // behind it.
    const std::size_t live = Dara_mem_stats().live_blocks;
    EXPECT_EQ(dara_colorremap(dir.file("color_map.cfg").c_str(), &inst.ctrl), c.count) << c.what;
    if (c.count == 0) {
        EXPECT_EQ(inst.ctrl.remap_table, nullptr);
        EXPECT_EQ(Dara_mem_stats().live_blocks, live);
        return;
    }
    // A decoded colour equal to the last entry's from-values takes its to-values.
    unsigned char data[3] = {static_cast<unsigned char>(c.from[0]), static_cast<unsigned char>(c.from[1]),
                             static_cast<unsigned char>(c.from[2])};
    // The table is checked by its effect: one colour of three 8-bit components goes through the
    // colour decoder, which applies the remap.
    dara_item item;
    dara_item_init(&item, data, 3, DARA_BINARY);
    dara_item* it = &item;
    int out[3];
    ASSERT_NE(dara_d_cd(&it, out, 1, 8, 3), nullptr);
    EXPECT_EQ(out[0], c.to[0]) << c.what;
    EXPECT_EQ(out[1], c.to[1]) << c.what;
    EXPECT_EQ(out[2], c.to[2]) << c.what;
    // The remap is switched off before its table is freed, the order dara_colorremap itself keeps
    // when it replaces a table; the other way round the remap would still be using freed memory.
    dara_set_color_remap(nullptr, 0);
    DARA_FREE(inst.ctrl.remap_table);
}

// Entries past the last line of a short file stay zero but still count, so 3 is returned for one
// line. A comment line yields no numbers and leaves a zero entry that maps black to black. In
// "third line beyond the count" the line is never read, so 5,5,5 stays as it is. A count of
// 2000000000 is over the limit of 65536 and is refused before anything is allocated.
INSTANTIATE_TEST_SUITE_P(
    Table, RemapFiles,
    ::testing::Values(RemapCase{"six values", "1\n255,0,0 0,0,255\n", 1, {255, 0, 0}, {0, 0, 255}},
                      RemapCase{"eight values", "1\n1,2,3,9 4,5,6,9\n", 1, {1, 2, 3}, {4, 5, 6}},
                      RemapCase{"third line beyond the count",
                                "2\n1,1,1 2,2,2\n3,3,3 4,4,4\n5,5,5 6,6,6\n",
                                2,
                                {5, 5, 5},
                                {5, 5, 5}},
                      RemapCase{"fewer lines than the count", "3\n7,7,7 8,8,8\n", 3, {7, 7, 7}, {8, 8, 8}},
                      RemapCase{
                          "a comment line takes an entry", "2\n# c\n9,9,9 1,1,1\n", 2, {9, 9, 9}, {1, 1, 1}},
                      RemapCase{"count zero", "0\n1,1,1 2,2,2\n", 0, {}, {}},
                      RemapCase{"negative count", "-4\n", 0, {}, {}},
                      RemapCase{"huge count", "2000000000\n1,1,1 2,2,2\n", 0, {}, {}},
                      RemapCase{"no count", "abc\n", 0, {}, {}}, RemapCase{"empty file", "", 0, {}, {}}));

// A table of as many entries as a file may give: each colour takes its first entry's colour, and
// looking colours up does not search the table (a cell array gives a colour a cell: 300,000 of
// them took seconds, one comparison an entry).
TEST_F(Descr, ALongRemapTableGivesEachColourItsFirstEntryAtOnce) {
    constexpr int kEntries = 65536, kColours = 300000;
    std::vector<dara_remap_entry> table(kEntries);
    // Low and high byte of e make each from-colour different, so 65,536 entries give 65,536
    // colours. Entry 258 maps (2, 1, 7) to (3, 0, 1).
    for (int e = 0; e < kEntries; ++e) table[e] = {{e & 255, e >> 8, 7, 0}, {(e + 1) & 255, 0, 1, 0}};
    // Repeats the from-colour of entry 0 with another result. A look-up that let later entries win
    // would return 9 here instead of 1.
    table[kEntries - 1] = {{0, 0, 7, 0}, {9, 9, 9, 0}};  // a second entry for the first colour
    dara_set_color_remap(table.data(), kEntries);
    // The colours go through the entries (all but the last) in a scattered order.
    const auto entry_of = [](int n) { return static_cast<int>(std::int64_t{n} * 7919 % (kEntries - 1)); };
    std::vector<unsigned char> data;
    for (int n = 0; n < kColours; ++n) {
        // entry_of multiplies in 64 bits because 299,999 * 7919 is about 2.38 thousand million,
        // more than a 32-bit int holds. 7919 has no factor in common with 65,535, so every entry
        // but the last is visited before one repeats.
        const int e = entry_of(n);
        data.insert(data.end(), {static_cast<unsigned char>(e & 255), static_cast<unsigned char>(e >> 8), 7});
    }
    dara_item item;
    dara_item_init(&item, data.data(), static_cast<long>(data.size()), DARA_BINARY);
    dara_item* it = &item;
    std::vector<int> out(3 * kColours);
    // Only the decoding is timed. Building the table and the data lies outside, and so do the
    // checks.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(dara_d_cd(&it, out.data(), kColours, 8, 3), nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Switched off before the checks, because a failing ASSERT leaves the test at once and would
    // otherwise leave the table set for later tests.
    dara_set_color_remap(nullptr, 0);
    for (int n = 0; n < kColours; ++n) {
        const int e = entry_of(n);
        ASSERT_EQ(out[3 * n], (e + 1) & 255) << n;
        ASSERT_EQ(out[3 * n + 2], 1) << n;
    }
    EXPECT_EQ(out[0], 1);  // colour (0, 0, 7): the first entry's, not the last's
    EXPECT_LT(seconds, 2.0);
}

// A colour the remap table lacks is named in the log once, however many cells give it, and only
// so many colours are named (the log opened its file for a line a cell).
int g_missing_lines = 0, g_more_lines = 0;
// Log hook that adds 1 to a counter when the line holds its phrase. The counts are globals because
// a plain function has nowhere else to keep them.
int count_missing(int, const char* text) {
    g_missing_lines += std::strstr(text, "Missing remap value for color(") != nullptr;
    g_more_lines += std::strstr(text, "more colors are not reported") != nullptr;
    return 1;
}

TEST_F(Descr, ColoursMissingFromTheRemapTableAreNamedOnce) {
    const dara_remap_entry table[1] = {{{1, 2, 3, 0}, {4, 5, 6, 0}}};
    // Works on its own copy, since the item takes a pointer to bytes that are not const. There is
    // one output int for each input byte, and three bytes make a colour.
    const auto decode = [](const std::vector<unsigned char>& data) {
        std::vector<unsigned char> bytes = data;
        dara_item item;
        dara_item_init(&item, bytes.data(), static_cast<long>(bytes.size()), DARA_BINARY);
        dara_item* it = &item;
        std::vector<int> out(bytes.size());
        return dara_d_cd(&it, out.data(), static_cast<int>(bytes.size() / 3), 8, 3) != nullptr;
    };
    g_missing_lines = g_more_lines = 0;
    log_set_hook(count_missing);
    dara_set_color_remap(table, 1);
    // 300,000 cells of the table's colour and three it lacks.
    std::vector<unsigned char> cells;
    // n % 4 gives the colours (0, 2, 3) to (3, 2, 3) in turn. Only (1, 2, 3) is in the table, so
    // three are missing however often they occur.
    for (int n = 0; n < 300000; ++n) cells.insert(cells.end(), {static_cast<unsigned char>(n % 4), 2, 3});
    EXPECT_TRUE(decode(cells));
    EXPECT_EQ(g_missing_lines, 3);
    // A thousand more colours: 256 named in all, then one line for the rest.
    std::vector<unsigned char> more;
    // The two bytes of n make a thousand different colours, none in the table and none seen
    // before. With 3 already named, 253 of these bring the total to 256; the others share the
    // single closing line.
    for (int n = 0; n < 1000; ++n)
        more.insert(more.end(), {static_cast<unsigned char>(n & 255), static_cast<unsigned char>(n >> 8), 9});
    EXPECT_TRUE(decode(more));
    EXPECT_EQ(g_missing_lines, 256);
    EXPECT_EQ(g_more_lines, 1);
    // A table set again names them again.
    dara_set_color_remap(table, 1);
    // The same missing colour twice gives one more line, 257 in all: setting the table has cleared
    // both the list of named colours and the limit.
    EXPECT_TRUE(decode({0, 2, 3, 0, 2, 3}));
    EXPECT_EQ(g_missing_lines, 257);
    dara_set_color_remap(nullptr, 0);
    log_set_hook(nullptr);
}

// A background colour, read without the remap, keeps what the table's look-up worked out: a file
// may give one a picture, and the table 65,536 entries (each was worked out again for the next
// picture's colours).
TEST_F(Descr, BackgroundColoursKeepTheRemapTablesLookUp) {
    constexpr int kEntries = 65536;
    std::vector<dara_remap_entry> table(kEntries);
    for (int e = 0; e < kEntries; ++e) table[e] = {{e & 255, e >> 8, 7, 0}, {1, 1, 1, 0}};
    std::string text = "BEGMF 'r'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS';";
    for (int n = 0; n < 1000; ++n)
        text += "BEGPIC 'p'; COLRMODE DIRECT; BACKCOLR 1 2 3; BEGPICBODY; LINECOLR 4 5 7; ENDPIC;";
    // The pictures' time under the long table, against a table of one entry.
    double seconds[2] = {};
    // The same text runs twice, first with one entry of the table and then with all of them. The
    // first time is the measure for the second, so the limit does not depend on how fast the
    // machine is.
    for (int run_index = 0; run_index < 2; ++run_index) {
        Instance inst;
        dara_set_color_remap(table.data(), run_index == 0 ? 1 : kEntries);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Step> steps = run_text(inst, text);
        seconds[run_index] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dara_set_color_remap(nullptr, 0);
        // Each picture leaves five steps, as BEGIN PICTURE leaves none: 1000 * 5, plus the version
        // and the element list, is 5002. Fewer would mean that reading stopped early and the times
        // say nothing.
        ASSERT_GT(steps.size(), 5000u);
    }
    // Rebuilding the look-up of 65,536 entries for each of the 1000 pictures would go far past
    // three times the short run. The added 0.2 s keeps small times from failing on chance.
    EXPECT_LT(seconds[1], 3 * seconds[0] + 0.2) << seconds[0] << " s with one entry";
}

TEST_F(Descr, RemapFileFromAFolderAndMissingFiles) {
    TestDir dir;
    write_file(dir.file("color_map.cfg"), "1\n0,0,0 255,255,255\n");
    Instance inst;
    // Only the folder is named, so the default file name color_map.cfg has to be added to it.
    EXPECT_EQ(dara_colorremap(dir.path().c_str(), &inst.ctrl), 1);
    EXPECT_EQ(inst.ctrl.remap_table[0].to[1], 255);
    // A missing file and an empty path both return 0 before the control block is touched.
    EXPECT_EQ(dara_colorremap(dir.file("missing.cfg").c_str(), &inst.ctrl), 0);
    EXPECT_EQ(dara_colorremap("", &inst.ctrl), 0);
    EXPECT_EQ(inst.ctrl.remap_count, 1);  // a failed read keeps the table
    dara_set_color_remap(nullptr, 0);
    DARA_FREE(inst.ctrl.remap_table);
}

TEST_F(Descr, LinePatternFile) {
    TestDir dir;
    // The lines try one rule each. Three dashes are cut to an even two, 10 + 5 = 15; types 0 and
    // 16 lie outside 1 to 15 and -1 to -32; a single dash is too few; the "\r" is stripped; a
    // total of 4,000,000,000 is held to the int limit. Type -1 goes to slot 15 + 1 = 16 and -32 to
    // slot 47.
    write_file(dir.file("line_pattern.cfg"),
               "# comment\n"
               "\n"
               "-1,2.5,10,5,3\n"
               "0,1.0,4,4\n"
               "16,1.0,4,4\n"
               "3,1.0,7\n"
               "4,1.0,6,2,6,2\r\n"
               "5,1.0,2000000000,2000000000\n"
               "-32,1.0,1,1\n");
    Instance inst;
    run_text(inst, "BEGMF 'l'; BEGPIC 'p';");
    cgmState* st = inst.global.state;
    dara_lepattern_redefine(dir.path().c_str(), &inst.ctrl, 2.0);
    ASSERT_NE(st->line_types[16], nullptr);
    EXPECT_EQ(st->line_types[16]->count, 2);
    EXPECT_EQ(st->line_types[16]->total, 15);
    // The file's scale is divided by the caller's divisor: 2.5 / 2.0 = 1.25.
    EXPECT_FLOAT_EQ(st->line_types[16]->cycle_scale, 1.25f);
    EXPECT_EQ(st->line_types[3], nullptr);
    EXPECT_EQ(st->line_types[0], nullptr);
    ASSERT_NE(st->line_types[4], nullptr);
    EXPECT_EQ(st->line_types[4]->count, 4);
    // A cycle longer than an int holds is held to the largest (it was wrapped to a negative one).
    ASSERT_NE(st->line_types[5], nullptr);
    EXPECT_EQ(st->line_types[5]->total, INT32_MAX);
    ASSERT_NE(st->line_types[47], nullptr);
    // The pattern file fills slots directly and does not count as a definition made by the
    // metafile, so the counter stays at 0.
    EXPECT_EQ(st->line_type_def_count, 0);
    // Applied again: the slots are overwritten, not added.
    const dara_line_type_record* kept = st->line_types[16];
    // This time the file is named directly. The divisor 0 is taken as 1, so the scale comes out as
    // written, 2.5, in the same record as before.
    dara_lepattern_redefine(dir.file("line_pattern.cfg").c_str(), &inst.ctrl, 0.0);
    EXPECT_EQ(st->line_types[16], kept);
    EXPECT_FLOAT_EQ(kept->cycle_scale, 2.5f);
    dara_lepattern_redefine(dir.file("none.cfg").c_str(), &inst.ctrl, 1.0);
}

// ---- real files ----

TEST_F(Descr, CorpusFilesDecodeWithoutDescriptorOrControlErrors) {
    const std::filesystem::path base = LUMBREL_CORPUS_DIR;
    if (!std::filesystem::is_directory(base)) GTEST_SKIP() << "missing the corpus folder " << base;
    int files = 0;
    for (const char* sub : {"grexchange", "s1000d-bike", "nist-via-jcgm", "jcgm"}) {
        if (!std::filesystem::is_directory(base / sub)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(base / sub)) {
            std::string ext = entry.path().extension().string();
            // The extension is compared in lower case so that .CGM files are read too. The cast to
            // unsigned char is needed because tolower is undefined for negative values, which a
            // plain char may hold.
            for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (ext != ".cgm") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            Instance inst;
            // Each file starts with a new instance and a reset dara_ds, so that precisions and
            // modes set by one file cannot change how the next is decoded.
            dara_reset_ds();
            const auto steps = run(inst, bytes);
            files++;
            EXPECT_GT(steps.size(), 10u) << entry.path();
            for (const Step& s : steps) {
                // Classes 1 to 3 are the metafile descriptor, picture descriptor and control
                // elements. Statuses of the other classes are not judged here.
                if (s.cls >= 1 && s.cls <= 3) {
                    EXPECT_EQ(s.status, 0) << entry.path() << " element " << s.cls << "/" << s.id;
                }
            }
        }
    }
    // A folder without metafiles is reported as skipped, since a pass would suggest that files had
    // been checked.
    if (files == 0) GTEST_SKIP() << "no metafiles in the corpus folder " << base;
    std::printf("%d corpus files\n", files);
}

}  // namespace
