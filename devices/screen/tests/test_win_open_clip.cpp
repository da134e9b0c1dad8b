// Open and close of the screen device and the clip it builds from protection
// regions, the host's clip polygons and the clip rectangle (recording backend).
#include <gtest/gtest.h>

#include <cmath>

#include "devices/screen/tests/win_fixture.h"
#include "interpreter/manager/dara_man.h"

namespace {

using namespace wintest;

// Opens the screen device on a recording context and checks what it asks of the gdi layer by
// reading the call trace back as text. SetUp makes two 100 x 80 contexts at 96 dpi, one to draw on
// and one that a test may pass as the reference, and counts the live gdi objects. A test then
// opens dev, calls device functions on dev.s and compares trace lines, return codes and state.
// TearDown closes the device and expects the object count of the start, so each test also checks
// for leaks. Trace and scripted answers outlive a single call, so tests clear the trace just
// before the step they look at.
class WinOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{100, 80, 96, 96, GDI_OBJ_DC, 0};
        dc = gdi_create_recording_dc(&d);
        ref = gdi_create_recording_dc(&d);
        // Counted with both contexts alive, so TearDown has to compare before it deletes them.
        base = gdi_live_objects();
    }
    void TearDown() override {
        gdi_trace_enable(false);
        gdi_trace_clear();
        // Scripted answers go before the close, so that one a test left unused cannot make a call
        // inside the close fail.
        gdi_script_clear();
        dev.close();
        EXPECT_EQ(gdi_live_objects(), base);
        gdi_delete_dc(dc);
        gdi_delete_dc(ref);
    }
    // The clip selections of the trace: "path <mode>" or "rgn <mode>".
    std::vector<std::string> clip_steps() {
        std::vector<std::string> out;
        for (const std::string& l : gdi_trace_lines()) {
            int mode = 0;
            unsigned rgn = 0;
            int id = 0;
            if (std::sscanf(l.c_str(), "select_clip_path dc%d %d", &id, &mode) == 2)
                out.push_back("path " + std::to_string(mode));
            else if (std::sscanf(l.c_str(), "ext_select_clip_rgn dc%d #%u %d", &id, &rgn, &mode) == 3)
                out.push_back("rgn " + std::to_string(mode));
        }
        return out;
    }
    gdi_dc* dc = nullptr;
    gdi_dc* ref = nullptr;
    int base = 0;
    Device dev;
};

TEST_F(WinOpenTest, DescriptorIsInTheDeviceTable) {
    EXPECT_EQ(win_init_device(), 0);  // already there: nothing changes
    EXPECT_EQ(dara_find_device("WIN"), &win_device_descriptor);
    const dara_device_desc& d = win_device_descriptor;
    EXPECT_STREQ(d.wdt->name, "WIN");
    EXPECT_EQ(d.slots[DARA_SLOT_OPEN], &win_open);
    EXPECT_EQ(d.slots[DARA_SLOT_TRACE], nullptr);
    EXPECT_EQ(d.slots[DARA_SLOT_ELLIPTICAL_ARC_CLOSE], &win_ellipse);
    EXPECT_EQ(d.wdt->pattern_table_size, 32767);
    // Patterns are stored row by row: row 5, column 5 of an 11 wide pattern is element 60.
    EXPECT_EQ(d.wdt->patterns[1].colours[5 * 11 + 5], 0x0000FF00u);  // centre of the cross
    EXPECT_EQ(d.wdt->patterns[0].colours[3 * 10 + 3], 0x00FF0000u);
    // Escapes: ignored ones answer 0, unknown ones are not listed.
    ASSERT_NE(dara_id_lookup(&d.escape_negative, -7), nullptr);
    // Called with three null pointers, so the handlers of -7 and 0 must answer without reading
    // their arguments.
    EXPECT_EQ(dara_id_lookup(&d.escape_negative, -7)(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dara_id_lookup(&d.escape_negative, -24), nullptr);
    EXPECT_EQ(dara_id_lookup(&d.escape_negative, 0)(nullptr, nullptr, nullptr), -1);
    EXPECT_NE(dara_id_lookup(&d.extra1, -3001), nullptr);
}

TEST_F(WinOpenTest, TopDownReferenceFlipsAndReportsTheDevice) {
    ASSERT_EQ(dev.open(dc, 100, 80), 0);
    EXPECT_EQ(dev.request.handle, dev.s);
    EXPECT_EQ(dev.request.out_width_units, 100);
    EXPECT_EQ(dev.request.out_height_units, 80);
    // An inch is 254 tenths of a millimetre: 100 pixels at 96 dpi are about 264.58 tenths, 80 rows
    // about 211.67.
    EXPECT_NEAR(dev.request.out_width_tenths, 100.0 / 96 * 254, 0.01);
    EXPECT_NEAR(dev.request.out_height_tenths, 80.0 / 96 * 254, 0.01);
    EXPECT_EQ(dev.s->flip, 1);
    EXPECT_FLOAT_EQ(dev.s->sx, 1.0f);
    EXPECT_FLOAT_EQ(dev.s->sy, 1.0f);
    EXPECT_EQ(gdi_get_arc_direction(dc), GDI_AD_COUNTERCLOCKWISE);
    EXPECT_EQ(gdi_get_rop2(dc), GDI_R2_COPYPEN);
}

// In the high metric mode y already grows upwards, so the device takes its scale from the extents
// of the reference and does not flip. The negative sy carries the direction instead.
TEST_F(WinOpenTest, HighMetricReferenceDecidesScaleAndDirection) {
    gdi_set_map_mode(ref, GDI_MM_HIMETRIC);
    // Set to the opposite first, so that the check after the open proves the device changed it,
    // and on the reference context.
    gdi_set_arc_direction(ref, GDI_AD_CLOCKWISE);
    ASSERT_EQ(dev.open(dc, 100, 80, ref), 0);
    gdi_size win{}, vp{};
    gdi_get_window_ext(ref, &win);
    gdi_get_viewport_ext(ref, &vp);
    EXPECT_EQ(dev.s->flip, 0);
    EXPECT_FLOAT_EQ(dev.s->sx, static_cast<float>(vp.cx) / win.cx);
    EXPECT_FLOAT_EQ(dev.s->sy, static_cast<float>(vp.cy) / win.cy);
    EXPECT_LT(dev.s->sy, 0.0f);
    EXPECT_EQ(gdi_get_arc_direction(ref), GDI_AD_COUNTERCLOCKWISE);
    // Without the flip the clip rectangle keeps its y values.
    gdi_trace_enable(true);
    dara_clip_record clip{10, 5, 50, 40, 0};
    EXPECT_EQ(win_clip_rectangle(dev.s, nullptr, &clip), 0);
    EXPECT_EQ(dev.s->clip[1], 5);
    EXPECT_EQ(dev.s->clip[3], 40);
}

// The host clip is selected during the open, so a failure there comes when the device has already
// begun its work on the context. The open must then undo it: code 999, no handle, the former pen
// and brush selected and no object left over.
TEST_F(WinOpenTest, FailedHostClipLeavesTheContextAsItWas) {
    const gdi_obj pen = gdi_get_current_object(dc, GDI_OBJ_PEN);
    const gdi_obj brush = gdi_get_current_object(dc, GDI_OBJ_BRUSH);
    const gdi_point pts[3] = {{0, 0}, {50, 0}, {0, 50}};
    const int lengths[1] = {3};
    win_host_clip clip{1, pts, lengths, 1};
    // Answer 0 is how select_clip_path reports failure.
    gdi_script_answer("select_clip_path", 1, 0);
    EXPECT_EQ(dev.open(dc, 100, 80, nullptr, &clip), 999);
    EXPECT_EQ(dev.request.handle, nullptr);
    dev.s = nullptr;  // the interpreter never closes a failed open
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_PEN), pen);
    EXPECT_EQ(gdi_get_current_object(dc, GDI_OBJ_BRUSH), brush);
    EXPECT_EQ(gdi_live_objects(), base);
}

// Two ways to have nothing to draw on: a host whose target is null, and a request with no model at
// all. Both give the same status, so the model pointer must be tested before it is followed.
TEST_F(WinOpenTest, OpenWithoutTargetIsRefused) {
    modelInfo m{};
    win_host host{};
    m.win_host = &host;
    dara_open_request req{};
    req.model = &m;
    EXPECT_EQ(win_open(nullptr, nullptr, &req), DARA_ST_DEVICE_IO);
    EXPECT_EQ(req.handle, nullptr);
    req.model = nullptr;
    EXPECT_EQ(win_open(nullptr, nullptr, &req), DARA_ST_DEVICE_IO);
}

TEST_F(WinOpenTest, ClipRectangleIsARegionWithBothCornersIncluded) {
    ASSERT_EQ(dev.open(dc, 100, 80), 0);
    gdi_trace_enable(true);
    gdi_trace_clear();
    dara_clip_record clip{10, 5, 50, 40, 0};
    ASSERT_EQ(win_clip_rectangle(dev.s, nullptr, &clip), 0);
    const auto rgns = calls_named("create_rect_rgn");
    ASSERT_EQ(rgns.size(), 1u);
    // A row y becomes 79 - y, so 5 and 40 turn into 74 and 39. A region leaves out its right and
    // bottom edge, hence 51 and 75 to keep column 50 and row 74 inside.
    EXPECT_EQ(rgns[0], "create_rect_rgn 10 39 51 75");  // y 5 and 40 flipped on 80 rows
    EXPECT_EQ(clip_steps(), std::vector<std::string>({"rgn 5"}));
    // The region is deleted once it has been selected; the context does not need it any longer.
    EXPECT_EQ(calls_named("delete_object").size(), 1u);
    // In the advanced graphics mode the rectangle is a path.
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    gdi_trace_clear();
    ASSERT_EQ(win_clip_rectangle(dev.s, nullptr, &clip), 0);
    EXPECT_EQ(clip_steps(), std::vector<std::string>({"path 5"}));
    EXPECT_EQ(calls_named("polygon")[0],
              "polygon dc" + std::to_string(gdi_dc_id(dc)) + " 4 (10,74) (50,74) (50,39) (10,39)");
}

// Each call builds the whole clip anew from the stored regions, so the trace of the third call
// shows all steps. The last field of a record is the indicator: 1 off, 2 clip, 3 shield.
TEST_F(WinOpenTest, ProtectionRegionsUniteClipsAndCutOutShields) {
    ASSERT_EQ(dev.open(dc, 100, 80), 0);
    const dara_point a[3] = {{0, 0}, {40, 0}, {0, 40}};
    const dara_point b[4] = {{50, 50}, {90, 50}, {90, 70}, {7, 7}};  // a triangle and a one-point polygon
    const int la[1] = {3};
    const int lb[2] = {3, 1};
    gdi_trace_enable(true);
    dara_protection_record r1{a, la, 1, 1, 2};
    dara_protection_record r2{b, lb, 2, 2, 2};
    dara_protection_record r3{a, la, 1, 3, 3};
    ASSERT_EQ(win_protection_region(dev.s, nullptr, &r1), 0);
    ASSERT_EQ(win_protection_region(dev.s, nullptr, &r2), 0);
    gdi_trace_clear();
    ASSERT_EQ(win_protection_region(dev.s, nullptr, &r3), 0);
    // Region 1 replaces the old clip, region 2 is united with it, the clip rectangle intersects
    // the sum, and shield 3 is cut out last. A shield taken out earlier could be filled again by a
    // later union.
    EXPECT_EQ(clip_steps(), std::vector<std::string>({"path 5", "path 2", "rgn 1", "path 4"}));
    // Points are kept flipped; the one-point polygon is a zero-length line.
    const auto polys = calls_named("polygon");
    ASSERT_FALSE(polys.empty());
    EXPECT_EQ(polys[0], "polygon dc" + std::to_string(gdi_dc_id(dc)) + " 3 (0,79) (40,79) (0,39)");
    const auto lines = calls_named("line_to");
    ASSERT_EQ(lines.size(), 1u);
    // The point (7,7) flipped on 80 rows is (7,72).
    EXPECT_EQ(lines[0], "line_to dc" + std::to_string(gdi_dc_id(dc)) + " 7 72");
    // Switching a region off drops it; an index outside 1 to 32 is refused.
    dara_protection_record off{nullptr, nullptr, 0, 2, 1};
    gdi_trace_clear();
    ASSERT_EQ(win_protection_region(dev.s, nullptr, &off), 0);
    EXPECT_EQ(clip_steps(), std::vector<std::string>({"path 5", "rgn 1", "path 4"}));
    dara_protection_record bad{a, la, 1, 33, 2};
    EXPECT_EQ(win_protection_region(dev.s, nullptr, &bad), 999);
    bad.region_index = 0;
    EXPECT_EQ(win_protection_region(dev.s, nullptr, &bad), 999);
    // Region -1 with the indicator off switches every region off at once.
    dara_protection_record all_off{nullptr, nullptr, 0, -1, 1};
    gdi_trace_clear();
    ASSERT_EQ(win_protection_region(dev.s, nullptr, &all_off), 0);
    // With no region before it the rectangle is the first step, so it replaces the clip (5) where
    // it intersected before (1).
    EXPECT_EQ(clip_steps(), std::vector<std::string>({"rgn 5"}));  // the clip rectangle alone
}

// The same context is opened once for each host clip type, and the steps are read after a clip
// rectangle that covers the full page.
TEST_F(WinOpenTest, HostClipsOfBothTypes) {
    const gdi_point pts[3] = {{0, 0}, {50, 0}, {0, 50}};
    const int lengths[1] = {3};
    struct Case {
        int type;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {1, {"path 5", "rgn 1"}},      // inside the polygons, then the clip rectangle
        {2, {"rgn 5", "path 4"}},      // the clip rectangle, then the polygons cut out
        {0x102, {"rgn 5", "path 4"}},  // only the low byte counts
        {3, {"rgn 5"}},                // no host clip
    };
    for (const Case& c : cases) {
        win_host_clip clip{c.type, pts, lengths, 1};
        gdi_trace_enable(true);
        gdi_trace_clear();
        ASSERT_EQ(dev.open(dc, 100, 80, nullptr, &clip), 0) << c.type;
        if (c.type == 1) {
            EXPECT_EQ(clip_steps(), std::vector<std::string>({"path 5"}));  // at open
        }
        // Drops the selection made at open, so that the steps compared below come from the clip
        // rectangle call alone.
        gdi_trace_clear();
        dara_clip_record rect{0, 0, 99, 79, 0};
        ASSERT_EQ(win_clip_rectangle(dev.s, nullptr, &rect), 0);
        EXPECT_EQ(clip_steps(), c.steps) << c.type;
        // Host polygons are taken as they are: never flipped.
        if (c.type != 3) {
            // A flip on 80 rows would have turned the first point into (0,79).
            EXPECT_EQ(calls_named("polygon")[0],
                      "polygon dc" + std::to_string(gdi_dc_id(dc)) + " 3 (0,0) (50,0) (0,50)");
        }
        dev.close();
    }
}

// Covers both ways a clip is selected: the rectangle goes through a region, the protection polygon
// through a path. Either failure has to reach the caller.
TEST_F(WinOpenTest, FailedClipSelectionIs999) {
    ASSERT_EQ(dev.open(dc, 100, 80), 0);
    gdi_script_answer("ext_select_clip_rgn", 1, GDI_REGION_ERROR);
    dara_clip_record clip{10, 5, 50, 40, 0};
    EXPECT_EQ(win_clip_rectangle(dev.s, nullptr, &clip), 999);
    const dara_point a[3] = {{0, 0}, {40, 0}, {0, 40}};
    const int la[1] = {3};
    dara_protection_record r{a, la, 1, 1, 2};
    gdi_script_answer("select_clip_path", 1, 0);
    EXPECT_EQ(win_protection_region(dev.s, nullptr, &r), 999);
}

// A target of the enhanced metafile type also gets comment records holding 32-bit integers, low
// byte first: 4cf4ffff is 0xFFFFF44C, that is -2996, followed by the width mode 2.
TEST_F(WinOpenTest, MetafileTargetsGetTheCommentRecords) {
    gdi_surface_desc d{100, 80, 96, 96, GDI_OBJ_ENHMETADC, 0};
    gdi_dc* emf = gdi_create_recording_dc(&d);
    {
        Device m;
        ASSERT_EQ(m.open(emf, 100, 80), 0);
        gdi_trace_enable(true);
        dara_line_attr l = line(1, 100, 1, 1, kRedPacked);
        l.width_mode = 2;
        ASSERT_EQ(win_set_line_attr(m.s, &l), 0);
        // Setting the same attributes again adds no second record: the two comments expected below
        // are one for the width mode and one from the close.
        ASSERT_EQ(win_set_line_attr(m.s, &l), 0);
        m.close();
        const auto comments = calls_named("comment");
        ASSERT_EQ(comments.size(), 2u);
        const std::string id = "comment dc" + std::to_string(gdi_dc_id(emf));
        EXPECT_EQ(comments[0], id + " 8 4cf4ffff02000000");                   // -2996, mode 2
        EXPECT_EQ(comments[1], id + " 16 4ef4ffff000000000000000000000000");  // -2994 at close
    }
    gdi_delete_dc(emf);
}

}  // namespace

// The printer's driver name comes from the host (the device asks no print
// system): kept, bounded, only for a printer target.
TEST_F(WinOpenTest, PrinterDriverComesFromTheHost) {
    const std::u16string longer(400, u'x');
    const struct {
        const char16_t* printer;
        const char16_t* driver;
        std::u16string kept;  // empty: none
    } cases[] = {
        {u"plotter", u"HP DesignJet 1290", u"HP DesignJet 1290"},
        {u"plotter", longer.c_str(), std::u16string(WIN_DRIVER_UNITS - 1, u'x')},
        {u"plotter", nullptr, u""},
        {nullptr, u"HP DesignJet 1290", u""},
    };
    for (const auto& c : cases) {
        dev.host.printer_name = c.printer;
        dev.host.printer_driver = c.driver;
        ASSERT_EQ(dev.open(dc, 100, 80), 0);
        // A null driver_name is read as an empty string, which is what the cases without a driver
        // or without a printer expect.
        EXPECT_EQ(dev.s->driver_name ? std::u16string(dev.s->driver_name) : u"", c.kept);
        dev.close();
    }
    // dev outlives the strings of this test, so its host must not keep pointers to them.
    dev.host.printer_name = nullptr;
    dev.host.printer_driver = nullptr;
}
