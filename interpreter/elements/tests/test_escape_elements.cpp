// ESCAPE elements run through the element manager: the device's own escape
// handlers first, then the interpreter's built-in escapes, then the device's
// escape_element slot.
#include "interpreter/elements/dara_escape.h"
#include "interpreter/testing/element_runner.h"

namespace {

// What the device's escape handler saw.
struct Seen {
    // The first handler call makes this 1, so a test can prove both that the device was asked and
    // that it was not.
    int calls = 0;
    int id = 0;
    int length = 0;
    std::string data;
    // Kept apart from data, because a null pointer and an empty record both leave the string
    // empty.
    bool null_data = false;
    // Starts at -1, since the tests expect 0 for a binary element and 1 for clear text; -1
    // therefore means no handler has run.
    int clear_text = -1;
};
// The handler is a plain function with nowhere else to leave its findings, so they go into this
// global. before_open resets it, which keeps one test's calls out of the next one's counts.
Seen g_seen;

// Copies the record's fields and bytes, so tests can check them after the call has returned. The
// 42 differs from the other statuses expected here (0, 180, 181 and -1), so seeing it shows that
// the handler's own result came back unchanged.
int device_escape(void*, void*, void* record) {
    const auto* r = static_cast<const dara_escape_record*>(record);
    g_seen.calls++;
    g_seen.id = r->id;
    g_seen.length = r->length;
    g_seen.null_data = r->data == nullptr;
    // Takes exactly length bytes and does not look for a terminator; null must be caught first
    // because it cannot be made into a string.
    g_seen.data = r->data ? std::string(r->data, static_cast<std::size_t>(r->length)) : "";
    g_seen.clear_text = r->clear_text;
    return 42;
}

// The recording device with escapes of its own: -109 (which the interpreter
// knows too) and 5.
const dara_id_entry kNegative[] = {{0, nullptr}, {-109, device_escape}};
// The leading {0, nullptr} entry is counted too, so before_open gives 2 for each table although
// each has one real escape.
const dara_id_entry kPositive[] = {{0, nullptr}, {5, device_escape}};
// Has static storage because the device table is given its address, and after_close needs that
// same address to remove it.
dara_device_desc g_desc;

class EscapeTest : public ElementTest {
protected:
    const char* device_name() override { return "RECESC"; }
    // Starts from a copy of the recording device, so all its slots still work and only the name
    // and the two escape lists differ. The descriptor is filled in before it is added, and
    // device_name must return the same name for the test to open this device.
    void before_open() override {
        g_desc = *rec_device();
        g_desc.name = "RECESC";
        g_desc.escape_negative = {2, kNegative};
        g_desc.escape_positive = {2, kPositive};
        ASSERT_EQ(dara_device_table_add(&g_desc), 0);
        g_seen = Seen{};
    }
    void after_close() override { dara_device_table_remove(&g_desc); }
};

using Check = void (*)(const cgmState*, const dara_attr_state*);

// One table row. The checks are lambdas without captures, since only those convert to the plain
// function pointer in Check.
struct EscapeCase {
    const char* what;
    const char* elements;  // clear text
    int status;            // of the last element
    Check check;
};

// EscapeTest already brings the gtest fixture base, so only the parameter interface is added here;
// TestWithParam would bring in a second one.
class Escapes : public EscapeTest, public ::testing::WithParamInterface<EscapeCase> {};

// The final check requires that no row reaches device_escape, so a row must not use -109 or 5, the
// two ids the device lists.
TEST_P(Escapes, ChangeTheInterpreterState) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(last(c.elements), c.status) << c.what;
    c.check(st, a);
    EXPECT_EQ(g_seen.calls, 0) << c.what;
}

// Each row runs on a fresh fixture, so a state that needs an earlier escape must set it up in its
// own elements string. Line widths, marker size and height cap are given in hundredths (150
// becomes 1.5), while rotation and trace level are taken as they stand. In the structured records
// each member is a type, a count and then its values: "6 1 2" is one integer, 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Escapes,
    ::testing::Values(
        EscapeCase{
            "-103 minimum line width", "ESCAPE -103 \"150\";", 0,
            [](const cgmState* s, const dara_attr_state*) { EXPECT_FLOAT_EQ(s->min_line_width, 1.5f); }},
        EscapeCase{
            "-110 line width scale", "ESCAPE -110 \"200\";", 0,
            [](const cgmState* s, const dara_attr_state*) { EXPECT_FLOAT_EQ(s->line_width_scale, 2.0f); }},
        EscapeCase{
            "-106 marker size scale", "ESCAPE -106 \"50\";", 0,
            [](const cgmState* s, const dara_attr_state*) { EXPECT_FLOAT_EQ(s->marker_size_scale, 0.5f); }},
        EscapeCase{"-107 trace drawing level", "ESCAPE -107 \"2\";", 0,
                   [](const cgmState* s, const dara_attr_state*) { EXPECT_EQ(s->trace_level, 2); }},
        EscapeCase{
            "-108 character height cap", "ESCAPE -108 \"1200\";", 0,
            [](const cgmState* s, const dara_attr_state*) { EXPECT_FLOAT_EQ(s->char_height_cap, 12.0f); }},
        EscapeCase{"-101 rotation", "ESCAPE -101 \"90\";", 0,
                   [](const cgmState* s, const dara_attr_state*) { EXPECT_FLOAT_EQ(s->rotation, 90.0f); }},
        EscapeCase{"-100 drawing mode off", "ESCAPE -100 \"1 2 0\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 7); }},
        EscapeCase{"-100 without data", "ESCAPE -100 \"1 2 0\"; ESCAPE -100;", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 7); }},
        EscapeCase{"-100 with too few values", "ESCAPE -100 \"1 2\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 3); }},
        EscapeCase{"-2999 blending 2", "ESCAPE -2999 \"6 1 2\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 7); }},
        EscapeCase{"-2999 blending 5", "ESCAPE -2999 \"6 1 4\"; ESCAPE -2999 \"6 1 5\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 3); }},
        EscapeCase{"-2999 without a value", "ESCAPE -2999 \"6 0\";", 181,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 3); }},
        EscapeCase{"-20134 without data", "ESCAPE -100 \"0 0 0\"; ESCAPE -20134;", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->drawing_mode, 3); }},
        EscapeCase{"45 alpha 0.5", "ESCAPE 45 \"12 1 0.5\";", 0,
                   [](const cgmState* s, const dara_attr_state* t) {
                       EXPECT_FLOAT_EQ(s->alpha, 0.5f);
                       // Partial alpha also changes the drawing mode, so both fields have to be
                       // checked.
                       EXPECT_EQ(t->drawing_mode, 17);
                   }},
        EscapeCase{"45 alpha 1", "ESCAPE 45 \"12 1 0.5\"; ESCAPE 45 \"12 1 1.0\";", 0,
                   [](const cgmState* s, const dara_attr_state* t) {
                       // The row sets 0.5 first, so 1.0 and mode 3 show a real return to opaque
                       // and not just untouched state.
                       EXPECT_FLOAT_EQ(s->alpha, 1.0f);
                       EXPECT_EQ(t->drawing_mode, 3);
                   }},
        EscapeCase{"46 fill rule", "ESCAPE 46 \"6 1 1\";", 0,
                   [](const cgmState* s, const dara_attr_state*) { EXPECT_EQ(s->fill_rule, 1); }},
        EscapeCase{"22 transparent cell colour", "ESCAPE 22 \"6 1 1 2 1 3\";", 0,
                   [](const cgmState*, const dara_attr_state* t) {
                       // The record has two members: "6 1 1" gives the indicator 1 and "2 1 3"
                       // gives the colour index 3.
                       EXPECT_EQ(t->transparent_cell_indicator, 1);
                       EXPECT_EQ(t->transparent_cell_colour.index, 3);
                   }},
        EscapeCase{"22 without its colour keeps the indicator", "ESCAPE 22 \"6 1 1\";", 181,
                   [](const cgmState*, const dara_attr_state* t) {
                       // The indicator is stored before the missing colour is noticed, so it
                       // survives the 181. Reading the whole record before storing anything would
                       // break this row.
                       EXPECT_EQ(t->transparent_cell_indicator, 1);
                       EXPECT_EQ(t->transparent_cell_colour.index, 0);
                   }},
        EscapeCase{"-4128 metafile version", "ESCAPE -4128 \"6 1 3\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->metafile_version, 3); }},
        EscapeCase{"-22592 restricted text type unchecked", "ESCAPE -22592 \"6 1 42\";", 0,
                   [](const cgmState*, const dara_attr_state* t) { EXPECT_EQ(t->restricted_text_type, 42); }},
        EscapeCase{"12 read and dropped", "ESCAPE 12 \"6 1 5\";", 0,
                   [](const cgmState*, const dara_attr_state*) {}},
        EscapeCase{"12 with an empty record", "ESCAPE 12 \"\";", 181,
                   [](const cgmState*, const dara_attr_state*) {}},
        EscapeCase{"-15 gamma 100, lighten", "ESCAPE -15 \"100 1\";", 0,
                   [](const cgmState* s, const dara_attr_state*) {
                       // Gamma 100 means an exponent of 1, so every level maps to itself in all
                       // three channels. ASSERT leaves the lambda at the first mismatch instead of
                       // reporting up to 768 of them.
                       for (int c = 0; c < 3; c++)
                           for (int i = 0; i < 256; i++) ASSERT_EQ(s->levels[c][i], i) << c << " " << i;
                       // The second value of the record chooses this limit: 1 gives 1.35, 0 gives
                       // 0.0.
                       EXPECT_FLOAT_EQ(s->darkness_limit, 1.35f);
                       EXPECT_EQ(s->include_black, 0);
                   }},
        EscapeCase{"-15 gamma 200", "ESCAPE -15 \"200 0\";", 0,
                   [](const cgmState* s, const dara_attr_state*) {
                       EXPECT_EQ(s->levels[0][64], 128);  // (128 / 255)^2 x 255 = 64.25
                       // 129 squared over 255 is 65.26, so 65 maps to 129. The three level checks
                       // use a different channel each, so a table filled for one channel only
                       // would fail.
                       EXPECT_EQ(s->levels[2][65], 129);
                       EXPECT_EQ(s->levels[1][255], 255);
                       EXPECT_FLOAT_EQ(s->darkness_limit, 0.0f);
                   }},
        EscapeCase{"-15 gamma 0 refused", "ESCAPE -15 \"200 1\"; ESCAPE -15 \"0 0\";", 181,
                   [](const cgmState* s, const dara_attr_state*) {
                       // The first record's table and limit both remain. The refused record's
                       // second value is 0, which would have brought the limit down to 0.0 had it
                       // been applied.
                       EXPECT_EQ(s->levels[0][64], 128);
                       EXPECT_FLOAT_EQ(s->darkness_limit, 1.35f);
                   }},
        EscapeCase{"-15 negative gamma refused", "ESCAPE -15 \"-100 1\";", 181,
                   [](const cgmState* s, const dara_attr_state*) {
                       // With no earlier gamma the table is still the identity, and the 1 behind
                       // the bad gamma does not raise the limit to 1.35.
                       EXPECT_EQ(s->levels[0][64], 64);
                       EXPECT_FLOAT_EQ(s->darkness_limit, 0.0f);
                   }}));

TEST_F(EscapeTest, ListedEscapesGoOnlyToTheDevice) {
    EXPECT_EQ(last("ESCAPE -109 \"500\";"), 42);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.id, -109);
    EXPECT_EQ(g_seen.clear_text, 1);
    // The clear text data begins after the opening quote but still includes the closing one, so a
    // device handler gets four characters here.
    EXPECT_EQ(g_seen.data, "500\"");
    // Had the built-in escape run as well, 500 would have become 5.0.
    EXPECT_FLOAT_EQ(st->max_line_width, -1.0f);  // the interpreter did not take it

    // A binary data record of length 0: no data.
    EXPECT_EQ(send(6, 1, CgmParams().i16(5).u8(0)), 42);
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.id, 5);
    EXPECT_EQ(g_seen.length, 0);
    // An empty record reaches the handler as a null pointer, not as a pointer to zero bytes.
    EXPECT_TRUE(g_seen.null_data);
    EXPECT_EQ(g_seen.clear_text, 0);

    // Long form: the 16-bit length behind 255 is stepped over.
    EXPECT_EQ(send(6, 1, CgmParams().i16(5).u8(255).u16(3).u8('a').u8('b').u8('c')), 42);
    EXPECT_EQ(g_seen.data, "abc");
}

TEST_F(EscapeTest, UnknownEscapesEndWithTheSlot) {
    // The trace is compared as a whole below, so it has to start empty.
    rec_reset();
    rec_answer(DARA_SLOT_ESCAPE_ELEMENT, -1);
    // Escape 7 is in neither device list and not built in, so the slot's answer becomes the
    // element's status.
    EXPECT_EQ(last("ESCAPE 7 \"x\";"), -1);
    EXPECT_EQ(rec_trace_text(), "escape_element id=1\n");
    const auto* r = static_cast<const dara_escape_record*>(rec_last_record(DARA_SLOT_ESCAPE_ELEMENT));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    // The interpreter answers 180 for it on its own.
    dara_escape_record rec = {7, 0, 0, nullptr, 0, 0};
    // Called directly, with null for both leading pointers, so the 180 cannot come from a device.
    // Through the element manager the slot's -1 was returned in its place.
    EXPECT_EQ(dara_builtin_escape(nullptr, nullptr, &rec), 180);
}

TEST_F(EscapeTest, BinaryEscapes) {
    // -110: 300 least significant byte first is a line width scale of 3.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-110).u8(2).u8(0x2C).u8(0x01)), 0);
    // 0x2C is 44 and 0x01 counts 256, which makes 300 hundredths.
    EXPECT_FLOAT_EQ(st->line_width_scale, 3.0f);
    // Data shorter than the value: nothing changes.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-103).u8(1).u8(0xF4)), 0);
    EXPECT_FLOAT_EQ(st->min_line_width, 0.0f);
    // Gamma of 0 in binary.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-15).u8(4).u16(0).u16(0x0100)), 181);
    EXPECT_FLOAT_EQ(st->darkness_limit, 0.0f);
    // -2999 with a structured data record: integer member, one value, 4.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-2999).u8(6).i16(6).i16(1).i16(4)), 0);
    // The record length of 6 covers three 16-bit integers: type, count and value.
    EXPECT_EQ(a->drawing_mode, 6);
    // -20134: the first data byte.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-20134).u8(1).u8(1)), 0);
    EXPECT_EQ(a->drawing_mode, 7);
    // -101: a real of the metafile's real precision (fixed 16.16).
    EXPECT_EQ(send(6, 1, CgmParams().i16(-101).u8(4).fixed32(270)), 0);
    EXPECT_FLOAT_EQ(st->rotation, 270.0f);
}

// The line width limits of the picture reach the device record.
TEST_F(ElementTest, LineWidthLimitsReachTheLineRecord) {
    // This fixture uses the device without escapes of its own, so -109 gets to the interpreter:
    // 0xF4 is 244, plus 256 is 500, or 5.0.
    EXPECT_EQ(send(6, 1, CgmParams().i16(-109).u8(2).u8(0xF4).u8(0x01)), 0);
    EXPECT_FLOAT_EQ(st->max_line_width, 5.0f);
    EXPECT_EQ(run("LINEWIDTH 8; ESCAPE -103 \"150\";"), (std::vector<int>{0, 0}));
    // The requested width 8 is cut to the maximum 5, which the record carries in hundredths. The
    // trailing space in the match rules out a longer number such as 5000.
    EXPECT_EQ(line().substr(0, 15), "polyline w=500 ");
    EXPECT_EQ(run("LINEWIDTH 1;"), std::vector<int>{0});
    // Width 1 is raised to the minimum of 1.5 set by the -103 above.
    EXPECT_EQ(line().substr(0, 15), "polyline w=150 ");
}

TEST_F(ElementTest, ColourOverridesHoldForThePicture) {
    // A colour remap table that would turn the override colour into grey.
    dara_remap_entry remap[1] = {{{10, 20, 30, 0}, {1, 1, 1, 0}}};
    // The table is a local array, so these pointers must be withdrawn before the test ends. The
    // checks in between are EXPECTs, which lets a failing test still reach that clean-up.
    inst_->ctrl.remap_table = remap;
    inst_->ctrl.remap_count = 1;
    dara_set_color_remap(remap, 1);
    // A colour value extent other than 0..255.
    dara_ds.cve_white[0] = dara_ds.cve_white[1] = dara_ds.cve_white[2] = 1000;

    EXPECT_EQ(last("ESCAPE -102 \"10 20 30\";"), 0);
    // Neither the remap, which would give 1 1 1, nor the value extent of 1000 touches the
    // override.
    EXPECT_EQ(std::vector<int>(st->colours[0], st->colours[0] + 3), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(st->forced_colour_flag[0], 1);
    EXPECT_EQ(inst_->ctrl.remap_count, 1);
    EXPECT_EQ(last("COLRTABLE 0 500 500 500;"), 0);
    // COLRTABLE succeeds but leaves the forced entry alone.
    EXPECT_EQ(std::vector<int>(st->colours[0], st->colours[0] + 3), (std::vector<int>{10, 20, 30}));

    EXPECT_EQ(last("ESCAPE -104 \"255 0 300\"; LINECOLR 1;"), 0);
    // 300 is limited to 255, so red and blue are both FF; scaling by the extent of 1000 would have
    // made red much darker.
    EXPECT_NE(line().find(" c=FF00FF00 "), std::string::npos) << line();
    inst_->ctrl.remap_table = nullptr;
    inst_->ctrl.remap_count = 0;
    dara_set_color_remap(nullptr, 0);
}

}  // namespace
