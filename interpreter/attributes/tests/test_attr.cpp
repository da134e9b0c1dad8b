/*
 * Checks how the current attribute state is resolved into the records a device receives. Most
 * tests write straight into the interpreter's state and attribute list, build a record from them,
 * send it to a device slot and compare the text that the recording device leaves in its trace. The
 * others call the colour, size and device check functions directly. The fixture must have opened a
 * metafile and its body first, because it takes its two state pointers from that instance. The
 * last part compares the kept fill record with a freshly built one after one input at a time has
 * changed.
 */
#include <cstring>
#include <functional>

#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/attributes/dara_attr_kept.h"
#include "interpreter/testing/manager_fixture.h"

namespace {

// Shared by every primitive drawn here, which is why expected traces with points end in "n=2 (0,0)
// (10,10)".
dara_point g_points[2] = {{0, 0}, {10, 10}};

// Sends one two-point primitive with the given attribute record and returns the last trace entry.
// If the device recorded nothing the result is empty, so the searches for a substring in the tests
// fail instead of matching an older entry.
std::string draw(int slot, void* attributes) {
    dara_primitive p = {};
    p.count = 2;
    p.points = g_points;
    // Must come before the call: otherwise the last entry could belong to an earlier draw.
    rec_reset();
    dara_call_slot(slot, attributes, &p);
    return rec_trace().empty() ? "" : rec_trace().back();
}
std::string line() {
    dara_line_attr a;
    dara_attr_line(&a);
    return draw(DARA_SLOT_POLYLINE, &a);
}
std::string marker() {
    dara_marker_attr a;
    dara_attr_marker(&a);
    return draw(DARA_SLOT_POLYMARKER, &a);
}
std::string fill() {
    dara_fill_attr a;
    dara_attr_fill(&a);
    std::string out = draw(DARA_SLOT_FILL_AREA, &a);
    // The record carries its own copy of the pattern cells, which the caller releases. By now the
    // trace holds them as text, so the returned string does not depend on them.
    DARA_FREE(a.pattern_colours);
    return out;
}
std::string text() {
    dara_text_attr a;
    dara_attr_text(&a);
    return draw(DARA_SLOT_TEXT, &a);
}

// Opens a metafile and a body for each test, so that the attribute functions have a current state
// to read. If an assertion in SetUp fails, the test body is skipped but TearDown still runs and
// deletes the instance.
class AttrTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        inst_ = new Instance;
        ASSERT_EQ(inst_->begin_metafile(), 0);
        ASSERT_EQ(inst_->begin_body(), 0);
        // Both pointers are borrowed from the instance and are valid only until TearDown deletes
        // it. Writing through them changes what the next record is built from.
        st = inst_->global.state;
        a = inst_->global.attrs;
    }
    void TearDown() override {
        delete inst_;
        ManagerTest::TearDown();
    }
    Instance* inst_ = nullptr;
    cgmState* st = nullptr;
    dara_attr_state* a = nullptr;
};

TEST_F(AttrTest, DefaultRecords) {
    // Widths and sizes in the trace are in hundredths: w=100 is a width of 1, and the 0.5 set in
    // the next test shows as w=50.
    EXPECT_EQ(
        line(),
        "polyline w=100 t=1 cap=3/3 join=3 cont=1 off=0 mitre=14 dash=0 scale=0 c=00000000 aux=FFFFFF00 "
        "given=1 mode=1 hl=0 tr=1 dm=3 n=2 (0,0) (10,10)");
    // One and a half millimetres on a 300 dpi device.
    EXPECT_EQ(marker(),
              "polymarker type=3 size=1771 c=00000000 aux=FFFFFF00 given=1 mode=1 hl=0 tr=1 dm=3 n=2 "
              "(0,0) (10,10)");
    EXPECT_EQ(fill(),
              "fill_area style=0 hp=1 fc=00000000 edge=0 ew=100 et=1 ecap=1/0 ejoin=1 ec=00000000 "
              "aux=FFFFFF00 hl=0 tr=1 dm=3 n=2 (0,0) (10,10)");
    // The square default extent on the device's page of 8.5 x 11: the
    // mapping's x scale is 8.5/11 of its y scale, and so are the glyphs.
    EXPECT_EQ(text(),
              "text font=0 prec=2 exp=0.772658 sp=0 path=0 align=0/0 up=(0,1024) base=(1024,0) h=0.100681 "
              "c=00000000 hl=0 tr=1 dm=3");
    dara_cell_attr cell;
    dara_attr_cell(&cell);
    EXPECT_EQ(draw(DARA_SLOT_CELL_ARRAY, &cell),
              "cell_array tc=FFFFFF00 bitonal=0 c0=00000000 c1=00000000 hl=0 tr=0 dm=3");
}

TEST_F(AttrTest, RecordsAfterChanges) {
    a->line_width = 0.5f;
    a->line_colour = {2, 0, 0};  // red
    a->line_type = 3;
    a->mitre_limit = 4;
    a->drawing_mode = 6;
    EXPECT_EQ(line(),
              "polyline w=50 t=3 cap=3/3 join=3 cont=1 off=0 mitre=4 dash=0 scale=0 c=FF000000 aux=FFFFFF00 "
              "given=1 mode=1 hl=0 tr=1 dm=6 n=2 (0,0) (10,10)");
    st->lighten_thin_lines = 1;
    // Lightening moves red halfway to white: the full channel stays FF and the two empty ones rise
    // to 7F. The line is still 0.5 wide here, so it counts as thin.
    EXPECT_NE(line().find(" c=FF7F7F00 "), std::string::npos);
    // Line width scale and limits of the picture.
    st->lighten_thin_lines = 0;
    // The scale is applied before the limits: 0.5 * 4 = 2.0, which the maximum of 1.5 set next
    // cuts to 150 hundredths.
    st->line_width_scale = 4.0f;
    st->max_line_width = 1.5f;
    EXPECT_EQ(line().substr(0, 15), "polyline w=150 ");
    // The scaled width of 2.0 is now raised to 3.0; if the maximum of 1.5 still applied, the
    // result would be 150.
    st->min_line_width = 3.0f;  // minimum above the maximum: no upper limit
    EXPECT_EQ(line().substr(0, 15), "polyline w=300 ");

    a->marker_type = 1;
    a->marker_size = 8.0f;
    EXPECT_EQ(marker().substr(0, 28), "polymarker type=1 size=200 c");
    // 200 hundredths times 0.001 would be 0.2; the size is kept at 1 so that it does not vanish.
    st->marker_size_scale = 0.001f;
    EXPECT_EQ(marker().substr(0, 26), "polymarker type=1 size=1 c");

    // Bundled line type: bundle 2 of the device holds type 2.
    a->asf[DARA_ASF_LINE_TYPE] = 1;
    a->line_bundle_index = 2;
    EXPECT_NE(line().find(" t=2 "), std::string::npos);
    // The individual type is still the 3 set at the start of the test, so the result differs from
    // the bundled 2 and shows which source was used.
    a->line_bundle_index = 7;  // undefined entry: the individual value
    EXPECT_NE(line().find(" t=3 "), std::string::npos);
}

TEST_F(AttrTest, DashDefinitionsStayInsideTheTable) {
    auto* rec = static_cast<dara_line_type_record*>(DARA_ALOC(sizeof(dara_line_type_record)));
    rec->cycle_scale = 100;
    rec->count = 2;
    rec->elements[0] = 3;
    rec->elements[1] = 1;
    rec->total = 4;
    // Negative types follow the positive ones in the table: -1 is at 16 and -2 at 17, so type t is
    // at 15 - t.
    st->line_types[16] = rec;  // internal line type -1
    // With unit scales and no cross terms the cycle length stays 100, and the dash scale is that
    // length over the sum of the elements: 100 / 4 = 25.
    st->transform[0] = st->transform[4] = 1;
    st->transform[1] = st->transform[3] = 0;
    a->line_type = -1;
    EXPECT_NE(line().find(" dash=2 scale=25 "), std::string::npos);
    // By the same mapping -33 lands at 48, the first positive type tried here. The two extreme
    // integers check that the range test itself does not overflow; the smallest is written as a
    // subtraction because 2147483648 does not fit an int. Each must give a line without dashes,
    // not a read beyond the table.
    for (int type : {48, 60, -33, -40, -2147483647 - 1, 2147483647}) {
        a->line_type = type;
        EXPECT_NE(line().find(" dash=0 scale=0 "), std::string::npos) << type;
        // The edge type takes the same values, and must give a null dash pointer along with the
        // zero count.
        a->edge_type = type;
        dara_fill_attr f;
        dara_attr_fill(&f);
        EXPECT_EQ(f.edge_dash_count, 0) << type;
        EXPECT_EQ(f.edge_dashes, nullptr) << type;
    }
}

TEST_F(AttrTest, TextVectorsAreNormalised) {
    st->transform[0] = st->transform[4] = 1;
    st->transform[1] = st->transform[3] = 0;
    // Each row is the up vector followed by the base vector. Short vectors are enlarged until the
    // larger component is 1024, so 0.01 and -0.5 become 1024 and -1024, while (1,1) becomes
    // (1024,1024) and not a vector of unit length. Components too large for 16 bits are limited to
    // 32767 with their sign kept. The two vectors are scaled separately, as the second row shows.
    const float cases[][4] = {{0, 0.01f, 1, 0}, {1, 1, 100000, 0}, {-0.5f, 0, 0, -40000}};
    const char* expected[] = {"up=(0,1024) base=(1024,0)", "up=(1024,1024) base=(32767,0)",
                              "up=(-1024,0) base=(0,-32767)"};
    for (int i = 0; i < 3; i++) {
        std::memcpy(a->char_orientation, cases[i], sizeof cases[i]);
        EXPECT_NE(text().find(expected[i]), std::string::npos) << text();
    }
    a->char_height = 30;
    std::memcpy(a->char_orientation, cases[0], sizeof cases[0]);
    EXPECT_NE(text().find(" h=30 "), std::string::npos);
    // The cap limits the resolved height only; the attribute itself still holds 30.
    st->char_height_cap = 12;
    EXPECT_NE(text().find(" h=12 "), std::string::npos);
}

// One row of the colour table test. The index is used in mode 0 and the direct value in mode 1.
// Packed colours hold red, green and blue in the upper three bytes and zero in the lowest, so red
// is 0xFF000000.
struct ColourCase {
    const char* what;
    int index;
    std::uint32_t direct;
    int mode, kind;
    int colour_mode;
    int inversion;
    int background[3];  // the resolved picture background
    std::uint32_t expected;
};

class ColourResolution : public AttrTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourResolution, Packs) {
    const ColourCase& c = GetParam();
    // Selection mode, inversion and background are not arguments of the function under test; it
    // reads them from the current instance, so they must be set before the call.
    inst_->ctrl.colour_mode = c.colour_mode;
    st->inversion_mode = c.inversion;
    std::memcpy(st->resolved_background, c.background, sizeof c.background);
    EXPECT_EQ(dara_attr_color(c.index, c.direct, c.mode, c.kind), c.expected) << c.what;
}

// Indexes 0, 1, 2 and 7 are white, black, red and yellow, and an index outside the table gives
// black. In grey mode red becomes 4D, or 77, about 30 percent of 255. In black and white mode kind
// 0 is forced to one of the two, and black on a black background turns white to stay visible.
// Inversion 1 complements each channel, whereas inversion 3 swaps only black and white.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourResolution,
    ::testing::Values(
        ColourCase{"indexed red", 2, 0, 0, 0, 0, 0, {255, 255, 255}, 0xFF000000},
        ColourCase{"index equal to the table size", 256, 0, 0, 0, 0, 0, {255, 255, 255}, 0},
        ColourCase{"negative index", -3, 0, 0, 0, 0, 0, {255, 255, 255}, 0},
        ColourCase{"direct", 0, 0x11223300, 1, 0, 0, 0, {255, 255, 255}, 0x11223300},
        ColourCase{"grey", 2, 0, 0, 0, 1, 0, {255, 255, 255}, 0x4D4D4D00},
        ColourCase{"b/w keeps the background", 0, 0, 0, 0, 2, 0, {0, 0, 0}, 0xFFFFFF00},
        ColourCase{"b/w black on white", 1, 0, 0, 0, 2, 0, {255, 255, 255}, 0},
        ColourCase{"b/w black on black", 1, 0, 0, 0, 2, 0, {0, 0, 0}, 0xFFFFFF00},
        ColourCase{"b/w red on white", 2, 0, 0, 0, 2, 0, {255, 255, 255}, 0},
        ColourCase{"b/w other kinds are grey", 2, 0, 0, 1, 2, 0, {0, 0, 0}, 0x4D4D4D00},
        ColourCase{"direct white is the background", 0, 0xFFFFFF00, 1, 0, 2, 0, {0, 0, 0}, 0xFFFFFF00},
        ColourCase{"inversion 1", 2, 0, 0, 0, 0, 1, {255, 255, 255}, 0x00FFFF00},
        ColourCase{"inversion 2, white background", 2, 0, 0, 0, 0, 2, {255, 255, 255}, 0xFF000000},
        ColourCase{"inversion 3 white", 0, 0, 0, 0, 0, 3, {255, 255, 255}, 0},
        ColourCase{"inversion 3 black", 1, 0, 0, 0, 0, 3, {255, 255, 255}, 0xFFFFFF00},
        ColourCase{"inversion 3 yellow stays", 7, 0, 0, 0, 0, 3, {255, 255, 255}, 0xFFFF0000}));

// A brightness of 0 means no change, not black; 2.0 doubles each channel and clamps, so 200 gives
// 255. With a darkness limit of 1.5 the dark grey 51 is lifted to 127 and white stays, but pure
// black is lifted only when include_black is set. Inputs outside 0 to 255 are clamped before they
// index the level tables.
TEST_F(AttrTest, LevelsBrightnessAndDarkness) {
    struct {
        int in[3];
        float darkness;
        int include_black;
        float brightness;
        bool halve_red;
        int out[3];
    } cases[] = {
        {{200, 100, 50}, 0, 0, 0, false, {200, 100, 50}},
        {{200, 100, 50}, 0, 0, 0, true, {100, 100, 50}},
        {{200, 100, 50}, 0, 0, 0.5f, false, {100, 50, 25}},
        {{200, 100, 50}, 0, 0, 2.0f, false, {255, 200, 100}},
        {{200, 100, 50}, 0, 0, 1.0f, false, {200, 100, 50}},
        {{0, 0, 0}, 1.5f, 0, 0, false, {0, 0, 0}},
        {{0, 0, 0}, 1.5f, 1, 0, false, {127, 127, 127}},
        {{51, 51, 51}, 1.5f, 0, 0, false, {127, 127, 127}},
        {{255, 255, 255}, 1.5f, 0, 0, false, {255, 255, 255}},
        {{-5, 300, 128}, 0, 0, 0, false, {0, 255, 128}},
    };
    for (const auto& c : cases) {
        // Refilled for every row, so a halved red table does not carry over into the next one. The
        // green and blue tables are left as they are.
        for (int i = 0; i < 256; i++) st->levels[0][i] = c.halve_red ? i / 2 : i;
        int out[3];
        dara_color_levels(st->levels, c.darkness, c.include_black, c.brightness, c.in, out);
        // Copied into vectors because raw arrays would be compared by address.
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.out, c.out + 3));
    }
    // Colour resolution goes through the same steps.
    st->darkness_limit = 1.5f;
    st->include_black = 1;
    EXPECT_EQ(dara_attr_color(1, 0, 0, 0), 0x7F7F7F00u);
}

TEST_F(AttrTest, PatternsTurnWithThePicture) {
    a->interior_style = 2;
    // The attribute holds a position in the pattern table, not the pattern's own index, hence the
    // lookup.
    a->pattern_index = dara_pattern_position(1);
    EXPECT_NE(fill().find("style=2 hp=1 fc=00000000 "), std::string::npos);
    EXPECT_NE(fill().find(" pat=2x3:1,2,3,4,5,6 ref=(0,0) psize=1x1 "), std::string::npos) << fill();
    // The size is columns by rows. The cells 1,2 / 3,4 / 5,6 turned by 90 give 5,3,1 / 6,4,2: the
    // first column read from the bottom becomes the first row, and width and height change places.
    const struct {
        float rotation;
        const char* cells;
    } cases[] = {
        {90, " pat=3x2:5,3,1,6,4,2 "}, {180, " pat=2x3:6,5,4,3,2,1 "}, {270, " pat=3x2:2,4,6,1,3,5 "}};
    for (const auto& c : cases) {
        st->rotation = c.rotation;
        EXPECT_NE(fill().find(c.cells), std::string::npos) << c.rotation << " " << fill();
    }
    // A pattern of one cell is a solid fill in that cell's colour.
    a->pattern_index = dara_pattern_position(2);
    EXPECT_NE(fill().find("style=1 hp=1 fc=FF000000 "), std::string::npos) << fill();
    // An unknown pattern index: index -1 and one cell of colour 1.
    a->pattern_index = 9;
    EXPECT_NE(fill().find("style=2 hp=-1 fc=00000000 "), std::string::npos) << fill();
    EXPECT_NE(fill().find(" pat=1x1:0 "), std::string::npos) << fill();
}

TEST_F(AttrTest, PatternCopyFailureFallsBackToSolid) {
    const std::uint32_t cells[1] = {0x12345600};
    // Position 3 is entered by hand under index 44, so that the lookup below finds it.
    dara_pattern& p = st->patterns[3];
    st->pattern_indices[3] = 44;
    // 65536 * 65536 is 2^32 cells, which wraps to 0 in 32 bits. Only one cell exists, so the copy
    // has to be given up before any cell is read.
    p = {65536, 65536, const_cast<std::uint32_t*>(cells), 0};
    a->interior_style = 2;
    a->fill_colour = {4, 0, 0};  // blue
    a->pattern_index = dara_pattern_position(44);
    dara_fill_attr f;
    dara_attr_fill(&f);
    // The fallback uses the individual fill colour, blue, and leaves no pattern pointers behind
    // for the caller to release.
    EXPECT_EQ(f.interior_style, 1);
    EXPECT_EQ(f.pattern_colours, nullptr);
    EXPECT_EQ(f.pattern_changed, nullptr);
    EXPECT_EQ(f.fill_colour, 0x0000FF00u);
    p.colours = nullptr;  // the table does not own these cells
}

TEST_F(AttrTest, HatchIndexTurnsWithThePicture) {
    a->interior_style = 3;
    for (int h = 1; h <= 5; h++) {
        a->hatch_index = h;
        st->rotation = 90;
        dara_fill_attr f;
        dara_attr_fill(&f);
        // Indexed by hatch, with entry 0 unused. A quarter turn swaps 1 with 2 and 3 with 4, while
        // 5 maps to itself; a half turn changes none of them.
        const int turned[] = {0, 2, 1, 4, 3, 5};
        EXPECT_EQ(f.hatch_or_pattern, turned[h]);
        st->rotation = 180;
        dara_attr_fill(&f);
        EXPECT_EQ(f.hatch_or_pattern, h);
    }
}

TEST_F(AttrTest, DeviceChecks) {
    // Values the device does not list fall back to 1, whereas the character expansion is limited
    // to the device's largest value: 50 becomes 20.
    EXPECT_EQ(dara_check_line_type(16), 1);
    EXPECT_EQ(dara_check_line_type(15), 15);
    EXPECT_EQ(dara_check_line_type(-4), 1);
    EXPECT_EQ(dara_check_marker_type(-6), -6);
    EXPECT_EQ(dara_check_marker_type(-5), 1);
    EXPECT_EQ(dara_check_hatch_index(7), 1);
    EXPECT_EQ(dara_check_restricted_text_type(9), 1);
    EXPECT_EQ(dara_check_char_expansion(50), 20);
    EXPECT_EQ(dara_check_text_precision(2, 2), 0);
    EXPECT_EQ(dara_check_text_precision(1, 1), 1);
    EXPECT_EQ(dara_check_text_precision(0, 9), 2);
    // Line type definitions: -7 then -3 defined, both with records.
    st->line_type_def_count = 2;
    st->line_type_defs[0] = -7;
    st->line_type_defs[1] = -3;
    auto* r1 = static_cast<dara_line_type_record*>(DARA_ALOC(sizeof(dara_line_type_record)));
    auto* r2 = static_cast<dara_line_type_record*>(DARA_ALOC(sizeof(dara_line_type_record)));
    st->line_types[16] = r1;
    st->line_types[17] = r2;
    // The internal type follows the order of definition, not the value: -7 was defined first and
    // becomes -1, -3 second and becomes -2. Those are the entries 16 and 17 filled above.
    EXPECT_EQ(dara_check_line_type(-3), -2);
    EXPECT_EQ(dara_check_line_type(-7), -1);
    // A device without a line type list accepts every value.
    rec_wdt()->line_type_count = 0;
    EXPECT_EQ(dara_check_line_type(-4), -4);
    EXPECT_EQ(dara_check_line_type(16), 16);
    // Unlike a count of zero, a negative count accepts nothing, so even 3 falls back to 1.
    rec_wdt()->line_type_count = -1;
    EXPECT_EQ(dara_check_line_type(3), 1);

    int font, precision;
    a->font_count = 2;
    // Fonts run up to font_count: 2 is the last one accepted and 3 falls back to 1, while the
    // negative font below passes unchanged.
    dara_check_text_font(3, &font, &precision);
    EXPECT_EQ(font, 1);
    EXPECT_EQ(precision, 2);
    dara_check_text_font(-1, &font, &precision);
    EXPECT_EQ(font, -1);
    dara_check_text_font(2, &font, &precision);
    EXPECT_EQ(font, 2);
}

TEST_F(AttrTest, WidthAndSizeConversions) {
    // Absolute: the mean length of the two mapped axis vectors.
    const double ax = st->transform[0] * 100, by = st->transform[4] * 100;
    EXPECT_NEAR(dara_width_to_device(100, 0), (ax + by) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(dara_width_to_device(3, 1), 3);  // scaled with reference 0
    // The reference is in thousandths: 3 * 500 / 1000 = 1.5. A reference of 0, as above, leaves
    // the width alone.
    st->scaled_size_reference = 500;
    EXPECT_DOUBLE_EQ(dara_width_to_device(3, 1), 1.5);
    // Mode 2 takes a fraction of the page width: 8.5 inches at 300 dpi are 2550 units, and 0.01 of
    // that is 25.5.
    EXPECT_DOUBLE_EQ(dara_width_to_device(0.01, 2), 25.5);
    // Marker sizes have a lower limit of 8 here. The 20 stays 20, so the reference of 500 that
    // halves line widths does not affect markers.
    EXPECT_DOUBLE_EQ(dara_marker_size_to_device(2, 1), 8);
    EXPECT_DOUBLE_EQ(dara_marker_size_to_device(20, 1), 20);
}

// Each mode writes only its own part of the colour. An index sets index and mode but leaves the
// packed value, and a direct colour sets packed value and mode but leaves the index. Index 300 is
// outside the table and becomes 1.
TEST_F(AttrTest, ColourSetByMode) {
    dara_color c = {5, 0x11111100, 1};
    const int index[1] = {300};
    dara_color_set(index, &c);
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.packed, 0x11111100u);
    dara_ds.color_mode = 1;
    const int rgb[3] = {255, 128, 0};
    dara_color_set(rgb, &c);
    // This setting is global and not part of the fixture's instance, so it is put back before the
    // checks.
    dara_ds.color_mode = 0;
    EXPECT_EQ(c.packed, 0xFF800000u);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.index, 1);
}

// The kept fill record follows every input: after each change the record the
// next polygon receives is the one built afresh, and differs from the one
// before (a missed input would draw with a stale record).
struct KeptCase {
    const char* input;
    std::function<void(Instance&)> setup;  // before the first record
    std::function<void(Instance&)> change;
};

class KeptFillRecord : public AttrTest, public ::testing::WithParamInterface<KeptCase> {};

// Takes the kept record twice, applies one change, then compares each way of getting the record
// with one built afresh.
TEST_P(KeptFillRecord, FollowsTheInput) {
    const KeptCase& c = GetParam();
    if (c.setup) c.setup(*inst_);
    dara_fill_attr before, again, kept, fresh;
    dara_attr_fill_kept(&before);
    dara_attr_fill_kept(&again);
    EXPECT_EQ(std::memcmp(&before, &again, sizeof before), 0) << c.input;
    c.change(*inst_);
    dara_attr_fill_kept(&kept);
    dara_attr_fill(&fresh);
    // Guards the case itself: if the change had no visible effect, a stale record would pass the
    // comparisons below.
    EXPECT_NE(draw(DARA_SLOT_FILL_AREA, &before), draw(DARA_SLOT_FILL_AREA, &fresh)) << c.input;
    EXPECT_EQ(draw(DARA_SLOT_FILL_AREA, &kept), draw(DARA_SLOT_FILL_AREA, &fresh)) << c.input;
    // Stricter than the trace: a byte comparison also covers pointers, padding and fields that the
    // trace does not print.
    EXPECT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0) << c.input;
    dara_fill_attr scratch;
    const dara_fill_attr* ref = dara_attr_fill_ref(&scratch);
    EXPECT_EQ(std::memcmp(ref, &fresh, sizeof fresh), 0) << c.input;
    // The result is either the caller's scratch record or one held elsewhere. Only in the first
    // case do the pattern cells belong to this test.
    if (ref == &scratch) DARA_FREE(scratch.pattern_colours);
    // The inline take, once with the colour resolved by the call above and
    // once after another index and back (the colour from the resolved ones).
    const dara_fill_attr* taken = dara_attr_fill_take(&scratch);
    EXPECT_EQ(std::memcmp(taken, &fresh, sizeof fresh), 0) << c.input;
    if (taken == &scratch) DARA_FREE(scratch.pattern_colours);
    // Goes through the current list and not the fixture's pointer, because one case switches to
    // another list.
    const dara_color colour = dara_cur_attr->fill_colour;
    // Picks an index that differs from the present one, so the kept record really has to change
    // and come back.
    dara_cur_attr->fill_colour = {colour.index == 2 ? 3 : 2, 0, 0};
    dara_attr_fill_kept(&again);
    dara_cur_attr->fill_colour = colour;
    taken = dara_attr_fill_take(&scratch);
    EXPECT_EQ(std::memcmp(taken, &fresh, sizeof fresh), 0) << c.input;
    if (taken == &scratch) DARA_FREE(scratch.pattern_colours);
}

struct Element {
    int cls, id;
    CgmParams p;
};
// Sends the elements in turn, each followed by a kept record.
std::function<void(Instance&)> elements(std::vector<Element> list) {
    // The list is captured by value, since the function runs long after the arguments of this call
    // are gone.
    return [list](Instance& in) {
        for (const Element& e : list) {
            EXPECT_EQ(in.send(e.cls, e.id, e.p), 0) << e.cls << "/" << e.id;
            dara_fill_attr f;
            // Taking a record after each element makes the kept one pass through every
            // intermediate state, not just the last.
            dara_attr_fill_kept(&f);
        }
    };
}
std::function<void(Instance&)> element(int cls, int id, CgmParams p) {
    return elements({{cls, id, p}});
}

// Setup is given where the change would not show from the defaults. The rotation case first
// selects hatch 1, which a turn of 90 makes 2; the grey mode needs a coloured fill; and the
// context is saved before the edge is made visible, so restoring it hides the edge again.
INSTANTIATE_TEST_SUITE_P(
    EveryInput, KeptFillRecord,
    ::testing::Values(
        KeptCase{"fill colour", nullptr, element(5, 23, CgmParams().u8(2))},
        KeptCase{"fill colour back and forth", element(5, 23, CgmParams().u8(2)),
                 elements({{5, 23, CgmParams().u8(3)}, {5, 23, CgmParams().u8(1)}})},
        KeptCase{"interior style", nullptr, element(5, 22, CgmParams().i16(1))},
        KeptCase{"hatch index", nullptr, element(5, 24, CgmParams().i16(3))},
        KeptCase{"edge visibility", nullptr, element(5, 30, CgmParams().i16(1))},
        KeptCase{"edge type", nullptr, element(5, 27, CgmParams().i16(2))},
        KeptCase{"edge width", nullptr, element(5, 28, CgmParams().fixed32(4))},
        KeptCase{"edge colour", nullptr, element(5, 29, CgmParams().u8(3))},
        KeptCase{"edge cap", nullptr, element(5, 44, CgmParams().i16(2).i16(2))},
        KeptCase{"colour table entry of the fill colour", nullptr,
                 element(5, 34, CgmParams().u8(1).u8(255).u8(0).u8(0))},
        KeptCase{"aspect source flag of the fill colour (bundled)", element(5, 23, CgmParams().u8(2)),
                 element(5, 35, CgmParams().i16(DARA_ASF_FILL_COLOUR).i16(1))},
        KeptCase{"auxiliary colour", nullptr, element(3, 3, CgmParams().u8(2))},
        KeptCase{"transparency", nullptr, element(3, 4, CgmParams().i16(0))},
        KeptCase{"drawing mode (escape)", nullptr,
                 element(6, 1, CgmParams().i16(-100).u8(6).u16(0).u16(0).u16(0))},
        KeptCase{"level tables (escape)",
                 elements({{5, 34, CgmParams().u8(7).u8(128).u8(64).u8(32)}, {5, 23, CgmParams().u8(7)}}),
                 element(6, 1, CgmParams().i16(-15).u8(4).u8(0x2C).u8(0x01).u8(0).u8(0))},
        KeptCase{"picture rotation turns the hatch",
                 elements({{5, 24, CgmParams().i16(1)}, {5, 22, CgmParams().i16(3)}}),
                 element(6, 1, CgmParams().i16(-101).u8(4).fixed32(90))},
        KeptCase{"context put back", elements({{3, 11, CgmParams().str("k")}, {5, 30, CgmParams().i16(1)}}),
                 element(3, 12, CgmParams().str("k"))},
        KeptCase{"colour selection mode", element(5, 23, CgmParams().u8(2)),
                 [](Instance& in) { in.ctrl.colour_mode = 1; }},
        KeptCase{"another attribute list", nullptr,
                 [](Instance& in) {
                     // Static because the current list pointer still refers to it after this
                     // function returns. It is copied anew from the current list, so edge
                     // visibility is the only difference.
                     static dara_attr_state other;
                     other = *dara_cur_attr;
                     other.edge_visibility = 1;
                     dara_cur_attr = &other;
                     (void)in;
                 }}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
