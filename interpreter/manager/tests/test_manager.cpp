/*
 * Drives the element manager as the interpreter does and checks what reaches a device. An Instance
 * carries the control record and global state of one run, begin_metafile, begin_body and send push
 * elements through it, and a recording device named REC turns its slot calls into text lines that
 * are compared with the expected trace. The order matters: the metafile gives the state its
 * existence, the picture body opens the device, and rec_reset in between limits the trace to the
 * elements under test. The later tests check the matrix code against hand-worked numbers, then run
 * a complete binary metafile through the reader, and end with the rounding of device coordinates.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

// One row of the state table. The trace is written without its newline, which the test adds for a
// non-empty line, so "" demands that no slot was called at all.
struct StateCase {
    const char* what;
    long picture_state;  // -1: no metafile open
    int cls, id;
    int status;
    const char* trace;  // the slot line, or "" for none
};

// Built on ManagerTest, so the table rows run with the same fixture as the TEST_F cases.
class ManagerStates : public ManagerTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ManagerStates, ElementGetsItsStatus) {
    const StateCase& c = GetParam();
    Instance inst;
    if (c.picture_state >= 0) {
        // The state is written straight into the global record instead of being reached through
        // elements. A row can therefore stand in the picture body without BEGIN PICTURE BODY
        // having opened the device, and no open line gets into its trace.
        ASSERT_EQ(inst.begin_metafile(), 0);
        inst.global.picture_state = c.picture_state;
    }
    rec_reset();
    // Every row sends the same two bytes, one 16-bit 7. For a polyline that is half a point, which
    // is why the row in the body expects status 0 and still no drawing line.
    EXPECT_EQ(inst.send(c.cls, c.id, CgmParams().u16(7)), c.status) << c.what;
    EXPECT_EQ(rec_trace_text(), std::string(c.trace) + (c.trace[0] ? "\n" : "")) << c.what;
}

// The rows show the order of the tests: without a metafile the answer is 25 whatever the element,
// then a class 4 primitive outside the body gets 6, while the class 5 attributes are taken with 0
// before the body and after END PICTURE. Class 10 sent without the private mark ends in
// other_element, just as class 12 does.
INSTANTIATE_TEST_SUITE_P(
    Table, ManagerStates,
    ::testing::Values(
        StateCase{"polyline, no metafile", -1, 4, 1, 25, ""},
        StateCase{"escape passes the first test only", -1, 6, 1, 25, ""},
        StateCase{"begin picture, no metafile", -1, 0, 3, 25, ""},
        StateCase{"polyline before the body", DARA_PS_METAFILE, 4, 1, 6, ""},
        StateCase{"polyline inside a picture, no body", DARA_PS_PICTURE, 4, 1, 6, ""},
        StateCase{"polyline after END PICTURE", DARA_PS_BETWEEN, 4, 1, 6, ""},
        StateCase{"polyline in the body", DARA_PS_BODY, 4, 1, 0, ""},
        StateCase{"fill colour, no metafile", -1, 5, 23, 25, ""},
        StateCase{"fill colour before the body", DARA_PS_METAFILE, 5, 23, 0, ""},
        StateCase{"line colour after END PICTURE", DARA_PS_BETWEEN, 5, 4, 0, ""},
        StateCase{"polygon inside a picture, no body", DARA_PS_PICTURE, 4, 7, 6, ""},
        StateCase{"polygon in the body", DARA_PS_BODY, 4, 7, 0, ""},
        StateCase{"undefined primitive in the body", DARA_PS_BODY, 4, 30, 0, "primitive_element id=30"},
        StateCase{"class 8 does nothing", DARA_PS_BODY, 8, 1, 0, ""},
        StateCase{"class 12 goes to other_element", DARA_PS_BODY, 12, 3, 0, "other_element arg=0 data=set"},
        StateCase{"class 10 from the input is unknown", DARA_PS_BODY, 10, 11, 0,
                  "other_element arg=0 data=set"},
        StateCase{"external element", DARA_PS_METAFILE, 7, 2, 0, "external_element id=2"},
        StateCase{"delimiter the manager does not know", DARA_PS_METAFILE, 0, 24, 0,
                  "delimiter_element id=24"},
        StateCase{"second BEGIN METAFILE", DARA_PS_METAFILE, 0, 1, -1, ""}));

// A difference in case or a trailing blank is enough for -4, and the refusal must leave
// metafile_open at 0.
TEST_F(ManagerTest, DeviceNamesAreMatchedExactly) {
    for (const char* name : {"win", "rec", "REC ", ""}) {
        Instance inst(name);
        EXPECT_EQ(inst.begin_metafile(), -4) << name;
        EXPECT_EQ(inst.global.metafile_open, 0);
    }
    Instance none(nullptr);
    EXPECT_EQ(none.begin_metafile(), -4);
    // The raster entry has no name until the raster device fills it.
    EXPECT_EQ(dara_find_device(""), nullptr);
    // The name is null and not an empty string, so the lookup has to cope with a null name while
    // it walks past this entry.
    EXPECT_EQ(dara_raster_descriptor.name, nullptr);
    EXPECT_EQ(dara_find_device("REC"), rec_device());
}

// The last argument of send marks an element as coming from the interpreter itself. Without it
// class 10 is treated as unknown input, as the state table shows.
TEST_F(ManagerTest, PrivateClassFromTheInterpreterReachesTheSegmentFunctions) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    rec_reset();
    // A test of the segment state: no segment is open.
    EXPECT_EQ(inst.send(10, 11, {}, true), -1);
    // An unknown private function goes to the device's segment slot.
    EXPECT_EQ(inst.send(10, 40, CgmParams().native_i32(5), true), 0);
    // A single line proves that the query 10/11 was answered without the device, and that 10/40
    // alone was passed on.
    EXPECT_EQ(rec_trace_text(), "segment_function arg=0 data=set\n");
    // Functions whose integers are missing are refused before anything is read.
    EXPECT_EQ(inst.send(10, 7, CgmParams().native_i32(5), true), -1);
    // Function 10 takes one native 32-bit integer. The two bytes sent here are too short for it,
    // and the same function with a full integer succeeds on the next line.
    EXPECT_EQ(inst.send(10, 10, CgmParams().u16(1), true), -1);
    EXPECT_EQ(inst.send(10, 10, CgmParams().native_i32(2), true), 0);
    EXPECT_EQ(inst.global.state->regeneration, 2);
}

// Follows one picture through its whole life. The trace is not reset on the way, so the final
// comparison also fixes the order of the slot calls and shows that BEGIN METAFILE makes none.
TEST_F(ManagerTest, PictureOpensDrivesAndClosesTheDevice) {
    Instance inst;
    // The control record holds a plain char pointer, hence the cast. The path must come back in
    // the open line, where an unset directory shows as "-".
    inst.ctrl.working_dir = const_cast<char*>("/srv/pictures");
    ASSERT_EQ(inst.begin_metafile(), 0);
    EXPECT_EQ(inst.global.metafile_open, 1);
    EXPECT_EQ(inst.global.output_open, 1);
    EXPECT_EQ(inst.global.descriptor, rec_device());
    EXPECT_EQ(inst.global.wdt, rec_wdt());
    ASSERT_EQ(inst.begin_body(), 0);
    EXPECT_EQ(inst.global.device_open, 1);
    EXPECT_EQ(inst.global.state->device_handle, rec_handle());
    EXPECT_EQ(inst.send(0, 5), 0);
    // The device counts as closed from END PICTURE on; the metafile and its state are checked as
    // gone after END METAFILE.
    EXPECT_EQ(inst.global.device_open, 0);
    EXPECT_EQ(inst.send(0, 2), 0);
    EXPECT_EQ(inst.global.metafile_open, 0);
    EXPECT_EQ(inst.global.state, nullptr);
    EXPECT_EQ(rec_trace_text(),
              "open page=2550x3300 unit=2 option=0 dir=/srv/pictures\n"
              "after_open arg=0\n"
              "background colour=FFFFFF00 mode=3\n"
              "end_picture\n"
              "close\n");
}

// The page reaches the device in its own units, at 300 to the inch: 210 mm gives 210 / 25.4 * 300
// = 2480.31. Dots pass unchanged, and a fraction is taken of the 2550 x 3300 page, so 0.5 gives
// 1275 x 1650. With the stamp flag set the size given does not count: one inch square would be 300
// x 300, but 480 x 1500 is expected.
TEST_F(ManagerTest, PageSizeFollowsItsUnitAndTheStamp) {
    struct {
        double w, h;
        int unit, stamp;
        const char* line;
    } cases[] = {{210, 297, DARA_UNIT_MM, 0, "open page=2480.31x3507.87 unit=2 option=0 dir=-"},
                 {100, 50, DARA_UNIT_DOTS, 0, "open page=100x50 unit=2 option=0 dir=-"},
                 {0.5, 0.5, DARA_UNIT_FRACTION, 0, "open page=1275x1650 unit=2 option=0 dir=-"},
                 {1, 1, DARA_UNIT_INCHES, 1, "open page=480x1500 unit=2 option=0 dir=-"}};
    for (const auto& c : cases) {
        Instance inst;
        inst.ctrl.page_width = c.w;
        inst.ctrl.page_height = c.h;
        inst.ctrl.page_unit = c.unit;
        inst.ctrl.stamp_flag = c.stamp;
        ASSERT_EQ(inst.begin_metafile(), 0);
        rec_reset();
        ASSERT_EQ(inst.begin_body(), 0);
        // The open call has to be the first slot call of the body, so only the first line is
        // compared.
        EXPECT_EQ(rec_trace().at(0), c.line);
    }
}

// When the open slot fails, its status comes back unchanged and is also left in pending_stop. The
// metafile is then dropped as a whole, so the next polyline gets 25, as if none had been begun.
TEST_F(ManagerTest, FailedDeviceOpenDropsAndFreesTheMetafile) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    rec_answer(DARA_SLOT_OPEN, 304);
    EXPECT_EQ(inst.begin_body(), 304);
    EXPECT_EQ(inst.ctrl.pending_stop, 304);
    EXPECT_EQ(inst.global.metafile_open, 0);
    EXPECT_EQ(inst.global.output_open, 0);
    EXPECT_EQ(inst.global.state, nullptr);
    EXPECT_EQ(inst.global.attrs, nullptr);
    EXPECT_EQ(inst.global.errors, nullptr);
    EXPECT_EQ(inst.send(4, 1), 25);
    // The fixture checks that no block of the metafile is left.
}

// END METAFILE arrives with the picture still open and the close slot failing. The status is
// reported, but the failure must not cut the release short.
TEST_F(ManagerTest, FailedEndMetafileStillFreesTheMetafile) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    ASSERT_EQ(inst.begin_body(), 0);
    rec_answer(DARA_SLOT_CLOSE, 304);
    EXPECT_EQ(inst.send(0, 2), 304);
    EXPECT_EQ(inst.ctrl.pending_stop, 304);
    EXPECT_EQ(inst.global.metafile_open, 0);
    EXPECT_EQ(inst.global.errors, nullptr);
    EXPECT_EQ(inst.global.device_open, 0);
}

// The list has room for two. Status 6 takes entry 0 and 7 takes entry 1; 9 then replaces 7 and
// sets overflow, while count stays at 2.
TEST_F(ManagerTest, ErrorListKeepsTheFirstAndTheNewest) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    rec_answer(DARA_SLOT_ATTRIBUTE_ELEMENT, 7);
    rec_answer(DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT, 9);
    EXPECT_EQ(inst.send(4, 1), 6);
    EXPECT_EQ(inst.send(5, 36), 7);  // PICK IDENTIFIER: the slot's status
    EXPECT_EQ(inst.send(1, 20), 9);  // COLOUR CALIBRATION goes to the device
    const dara_error_state* e = inst.global.errors;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 2);
    EXPECT_EQ(e->overflow, 1);
    EXPECT_EQ(e->entries[0], 6);
    EXPECT_EQ(e->entries[1], 9);
}

// Opens a segment through the segment functions.
dara_segment* open_segment(cgmState* st) {
    // EXPECT and not ASSERT, because a fatal googletest assertion needs a function that returns
    // void.
    EXPECT_EQ(dara_seg_open_name(1), 0);
    return st->open_segment;
}

int node_count(const dara_segment* seg) {
    int n = 0;
    for (const dara_seg_node* node = seg->head; node; node = node->next) n++;
    return n;
}

// While a segment is open an element is either refused with 125 and left out, run but left out, or
// recorded as well. The recorded column says how many nodes a row adds, so the rows bring the list
// to five nodes.
TEST_F(ManagerTest, SegmentRecordingRules) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    ASSERT_EQ(inst.begin_body(), 0);
    dara_segment* seg = open_segment(inst.global.state);
    rec_reset();
    struct {
        int cls, id, status, recorded;
        const char* trace;
    } cases[] = {
        {0, 3, 125, 0, ""},  // BEGIN PICTURE
        {5, 3, 0, 1, ""},    // LINE WIDTH: recorded and run
        {5, 23, 0, 1, ""},   // FILL COLOUR: recorded and run
        {5, 37, 0, 0, ""},   // LINE CAP: run, not recorded
        {2, 6, 125, 0, ""},  // VDC EXTENT
        {1, 3, 125, 0, ""},  // VDC TYPE
        {3, 3, 0, 1, ""},    // AUXILIARY COLOUR
        {4, 1, 0, 1,
         "polyline w=466000 t=1 cap=4660/2 join=3 cont=1 off=0 mitre=14 dash=0 scale=0 c=00000000 "
         "aux=00000000 given=4660 mode=1 hl=0 tr=1 dm=3 n=1 (363,0)"},  // POLYLINE of one point
        {10, 2, 125, 0, ""},                                            // open segment (private)
        {6, 1, 0, 1, "escape_element id=1"},
    };
    int recorded = 0;
    for (const auto& c : cases) {
        rec_reset();
        // All rows send the bytes 12 34 00 02, and attributes carry over from row to row. LINE
        // WIDTH reads them as the fixed-point number 4660, LINE CAP as 4660 and 2, and both show
        // up in the polyline's trace, so the order of the rows matters. The polyline reads the
        // point (4660, 2): 4660 * 2549.001 / 32767 = 362.51, which rounds to 363.
        EXPECT_EQ(inst.send(c.cls, c.id, CgmParams().u16(0x1234).u16(2), c.cls == 10), c.status)
            << c.cls << "/" << c.id;
        recorded += c.recorded;
        EXPECT_EQ(node_count(seg), recorded) << c.cls << "/" << c.id;
        EXPECT_EQ(rec_trace_text(), std::string(c.trace) + (c.trace[0] ? "\n" : "")) << c.cls << "/" << c.id;
    }
    // Each node holds a copy of its own, not the reader's buffer.
    const dara_seg_node* line = seg->head->next->next->next;
    // The fourth node is the polyline because LINE WIDTH, FILL COLOUR and AUXILIARY COLOUR were
    // recorded before it and LINE CAP was not.
    ASSERT_EQ(line->cls, 4);
    EXPECT_NE(line->data, inst.data.data());
    // Fatal on failure, so that the comparison below does not read past a shorter block.
    ASSERT_EQ(line->length, 4);
    EXPECT_EQ(std::memcmp(line->data, "\x12\x34\x00\x02", 4), 0);
    EXPECT_EQ(seg->has_primitives, 1);
    EXPECT_EQ(seg->cost, 2 * 4);
    // The polyline's one point, widened by its (huge) line width and cut to
    // the clip box.
    const int box[4] = {0, 2549, 0, 3299};
    // Extents are ordered xmin, xmax, ymin, ymax, unlike clip_limits, which goes xmin, ymin, xmax,
    // ymax. Reaching 3299 from y = 0 takes more than half the line width (2330), so the margin
    // must be wider than that.
    EXPECT_EQ(std::memcmp(line->extent, box, sizeof box), 0)
        << line->extent[0] << " " << line->extent[1] << " " << line->extent[2] << " " << line->extent[3];
    EXPECT_EQ(seg->extent[0], 0);
    EXPECT_EQ(seg->extent[3], 3299);
}

// A primitive in an invisible segment still gets its node, but no slot is called and
// has_primitives stays 0. Its extent is the full device size, 2550 x 3300, not the 2549 and 3299
// of the clip box.
TEST_F(ManagerTest, InvisibleSegmentRecordsPrimitivesWithoutDrawing) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    ASSERT_EQ(inst.begin_body(), 0);
    dara_segment* seg = open_segment(inst.global.state);
    seg->invisible = 1;
    rec_reset();
    EXPECT_EQ(inst.send(4, 7, CgmParams().u16(1)), 0);
    EXPECT_EQ(rec_trace_text(), "");
    ASSERT_EQ(node_count(seg), 1);
    const int whole[4] = {0, 2550, 0, 3300};
    EXPECT_EQ(std::memcmp(seg->head->extent, whole, sizeof whole), 0);
    EXPECT_EQ(seg->has_primitives, 0);
}

// ---- geometry ----

TEST_F(ManagerTest, LetterPageAt300DpiGeometry) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    const cgmState* st = inst.global.state;
    // At 300 units to the inch, 2550 units are 8.5 inches or 2159 tenths of a mm, and 3300 units
    // are 11 inches or 2794 tenths.
    EXPECT_EQ(st->device_width, 2550);
    EXPECT_EQ(st->device_height, 3300);
    EXPECT_FLOAT_EQ(st->device_width_tenths, 2159.0f);
    EXPECT_FLOAT_EQ(st->device_height_tenths, 2794.0f);
    const int limits[4] = {0, 0, 2549, 3299};
    EXPECT_EQ(std::memcmp(st->clip_limits, limits, sizeof limits), 0);
    // The device follows the transform: the working viewport is the device's.
    EXPECT_DOUBLE_EQ(st->viewport[2], 2159.0);
    EXPECT_DOUBLE_EQ(st->viewport[3], 2794.0);
    // The far corner must land on the last unit, not one past it. The box side is 2550 + 0.001 and
    // the matrix shortens it by one, giving 2549.001.
    EXPECT_EQ(dara_vdc_to_point(32767, 32767).x, 2549);
    EXPECT_EQ(dara_vdc_to_point(32767, 32767).y, 3299);
}

TEST_F(ManagerTest, WorkingViewportIsSquareWhenTheDeviceKeepsItsTransform) {
    // Has to be set before BEGIN METAFILE, which already works out the viewport. With the flag at
    // 0 and transform_pending at 1, dara_update_transform leaves the working window and viewport
    // as they are.
    rec_wdt()->transform_flag = 0;
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    const cgmState* st = inst.global.state;
    EXPECT_FLOAT_EQ(static_cast<float>(st->viewport[2]), 2159.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(st->viewport[3]), 2159.0f);
    // The square side of 2159 tenths is 2159 * 3300 / 2794 = 2550 units in y as well, so the top
    // edge falls on 2549 instead of 3299.
    EXPECT_EQ(dara_vdc_to_point(32767, 32767).y, 2549);
}

TEST_F(ManagerTest, FourRotations) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    cgmState* st = inst.global.state;
    // Device units per VDC unit: the box side with its added 0.001, less one unit, over the VDC
    // extent of 32767.
    const double dx = 2549.001 / 32767, dy = 3299.001 / 32767;
    struct {
        float rotation;
        double m[6];
        dara_point origin, x_end, y_end;
    } cases[] = {
        {0, {dx, 0, 0, 0, dy, 0}, {0, 0}, {2549, 0}, {0, 3299}},
        // An axis the turn reverses starts on the whole unit its start lies
        // in (and a millionth), not 0.001 past it.
        {90, {0, -dx, 2549.000001, dy, 0, 0}, {2549, 0}, {2549, 3299}, {0, 0}},
        {180, {-dx, 0, 2549.000001, 0, -dy, 3299.000001}, {2549, 3299}, {0, 3299}, {2549, 0}},
        {270, {0, dx, 0, -dy, 0, 3299.000001}, {0, 3299}, {0, 0}, {2549, 3299}},
    };
    for (const auto& c : cases) {
        st->rotation = c.rotation;
        // A new rotation has no effect until the matrix is built again.
        dara_update_transform();
        // The tolerance must stay well below 0.001, or a start of 2549.001 would pass for
        // 2549.000001.
        for (int i = 0; i < 6; i++) EXPECT_NEAR(st->transform[i], c.m[i], 1e-9) << c.rotation << " " << i;
        const dara_point o = dara_vdc_to_point(0, 0), x = dara_vdc_to_point(32767, 0),
                         y = dara_vdc_to_point(0, 32767);
        EXPECT_EQ(o.x, c.origin.x) << c.rotation;
        EXPECT_EQ(o.y, c.origin.y) << c.rotation;
        EXPECT_EQ(x.x, c.x_end.x) << c.rotation;
        EXPECT_EQ(x.y, c.x_end.y) << c.rotation;
        EXPECT_EQ(y.x, c.y_end.x) << c.rotation;
        EXPECT_EQ(y.y, c.y_end.y) << c.rotation;
        // The inverse takes device points back to VDC.
        double vx, vy;
        // Uses the unrounded device position, since a point rounded to whole units could not
        // return to its VDC value within 1e-6.
        dara_vdc_to_device(1000, 2000, &vx, &vy);
        const double* inv = st->inverse;
        EXPECT_NEAR(inv[0] * vx + inv[1] * vy + inv[2], 1000, 1e-6);
        EXPECT_NEAR(inv[3] * vx + inv[4] * vy + inv[5], 2000, 1e-6);
    }
}

TEST_F(ManagerTest, ViewportOutsideTheDeviceIsCutAndTheWindowFollows) {
    Instance inst;
    ASSERT_EQ(inst.begin_metafile(), 0);
    cgmState* st = inst.global.state;
    // Chosen so that both axes have scale 1: 3159 viewport units over 3159 VDC units in x, 5588
    // over 5588 in y. Each cut of the viewport then moves the window by the same number.
    const double viewport[4] = {-1000, 0, 2159, 5588};
    std::memcpy(st->device_viewport, viewport, sizeof viewport);
    const double extent[4] = {0, 0, 3159, 5588};
    std::memcpy(st->vdc_extent, extent, sizeof extent);
    dara_update_transform();
    EXPECT_DOUBLE_EQ(st->viewport[0], 0);
    // Viewport x = -1000 is raised to 0, and the window follows to (0 + 1000) / 1 = 1000, so the
    // remaining part of the picture keeps its place and scale.
    EXPECT_DOUBLE_EQ(st->window[0], 1000);
    EXPECT_DOUBLE_EQ(st->viewport[3], 2794);
    EXPECT_DOUBLE_EQ(st->window[3], 2794);
    // Once any side has moved, the VDC clip rectangle is replaced by the cut window.
    EXPECT_DOUBLE_EQ(st->vdc_clip[0], 1000);
    EXPECT_DOUBLE_EQ(st->vdc_clip[3], 2794);
}

TEST_F(ManagerTest, DeviceTableAcceptsOnlyNamedDescriptors) {
    dara_device_desc unnamed = {};
    EXPECT_EQ(dara_device_table_add(&unnamed), -1);
    dara_device_desc other = *rec_device();
    other.name = "OTHER";
    EXPECT_EQ(dara_device_table_add(&other), 0);
    EXPECT_EQ(dara_find_device("OTHER"), &other);
    // The table holds the address of the descriptor, as the lookup above shows. This one is a
    // local variable, so it must be taken out before the test returns.
    dara_device_table_remove(&other);
    EXPECT_EQ(dara_find_device("OTHER"), nullptr);
    EXPECT_EQ(dara_find_device("REC"), rec_device());
}

}  // namespace

namespace {

// Global because the read callback gets no context argument. The reader is handed a pointer into
// this vector, so it must not change while a run is going on.
std::vector<std::uint8_t> g_input;
bool g_handed = false;
// Hands over the whole input on the first call, then a null chunk of length 0 to signal the end.
// g_handed has to be cleared before another run.
void read_all(const unsigned char** chunk, long* length) {
    *chunk = g_handed ? nullptr : g_input.data();
    *length = g_handed ? 0 : static_cast<long>(g_input.size());
    g_handed = true;
}

TEST_F(ManagerTest, BinaryFixtureThroughTheReaderDrivesTheDevice) {
    g_input = CgmBuilder()
                  .begin_metafile("fixture")
                  .begin_picture()
                  .element(3, 4, CgmParams().i16(1))  // TRANSPARENCY
                  .begin_picture_body()
                  .element(5, 3, CgmParams().fixed32(2.5))                     // LINE WIDTH
                  .element(4, 1, CgmParams().i16(0).i16(0).i16(100).i16(100))  // POLYLINE
                  .element(12, 1, CgmParams().u8(1))
                  .end_picture()
                  .end_metafile()
                  .bytes();
    g_handed = false;
    dara_reader_reset();
    dara_source_state source = {&read_all, nullptr, 0, 0};
    Instance inst;
    int cls, id, status = 0;
    long length;
    dara_item* item;
    std::vector<int> statuses;
    while (get_cgm_item(&source, &cls, &id, &length, &item) == 0) {
        // The loop plays the part of the caller that keeps picture_state. BEGIN PICTURE is not
        // passed on, so nine elements give eight statuses.
        if (cls == 0 && id == 3) {  // the front door keeps BEGIN PICTURE to itself
            inst.global.picture_state = DARA_PS_PICTURE;
            continue;
        }
        // The body state is set before the element is handled, whereas the state after END PICTURE
        // is set once it has been handled, so that END PICTURE still runs as part of the body.
        if (cls == 0 && id == 4) inst.global.picture_state = DARA_PS_BODY;
        status = dara_man(&inst.ctrl, cls, id, static_cast<int>(length), item);
        statuses.push_back(status);
        if (cls == 0 && id == 5) inst.global.picture_state = DARA_PS_BETWEEN;
        if (cls == 0 && id == 2) break;
    }
    get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
    // The line width 2.5 appears as w=250, a hundred times the value given. The point (100, 100)
    // becomes 7.78 and 10.07 in device units, which round to (8,10).
    EXPECT_EQ(rec_trace_text(),
              "open page=2550x3300 unit=2 option=0 dir=-\n"
              "after_open arg=0\n"
              "background colour=FFFFFF00 mode=3\n"
              "polyline w=250 t=1 cap=3/3 join=3 cont=1 off=0 mitre=14 dash=0 scale=0 c=00000000 "
              "aux=FFFFFF00 given=2.5 mode=1 hl=0 tr=1 dm=3 n=2 (0,0) (8,10)\n"
              "other_element arg=0 data=set\n"
              "end_picture\n"
              "close\n");
    EXPECT_EQ(inst.global.metafile_open, 0);
}

// Converting a double outside the range of int is undefined in C++, so dara_round has to clamp
// first and needs its own answer for NaN, which is 0. The values next to the limits check that
// rounding and clamping meet: 2147483646.6 rounds up to exactly INT_MAX, and -2147483647.6 rounds
// down to INT_MIN.
TEST(DeviceRounding, HalfAwayFromZeroAndSaturating) {
    const struct {
        double v;
        int expected;
    } cases[] = {{0.0, 0},
                 {-0.0, 0},
                 {0.5, 1},
                 {-0.5, -1},
                 {2.4999, 2},
                 {-2.5, -3},
                 {1e6 + 0.5, 1000001},
                 {2147483646.6, INT_MAX},
                 {2147483647.0, INT_MAX},
                 {1e300, INT_MAX},
                 {-2147483647.2, -2147483647},
                 {-2147483647.6, INT_MIN},
                 {-1e300, INT_MIN},
                 {std::numeric_limits<double>::infinity(), INT_MAX},
                 {-std::numeric_limits<double>::infinity(), INT_MIN},
                 {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(dara_round(c.v), c.expected) << c.v;
}

}  // namespace
