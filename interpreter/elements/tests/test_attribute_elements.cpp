// Attribute elements run through the element manager on the recording
// device: the element statuses and the device records of the next primitive.
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/testing/element_runner.h"

namespace {

void line_absolute() {
    dara_ds.lw_mode = 0;
}
void line_fractional() {
    dara_ds.lw_mode = 2;
}
void line_mm() {
    dara_ds.lw_mode = 3;
    dara_ds.scale_factor = 0.1;  // millimetres per VDC unit
}
void line_scaled_reference() {
    dara_cur_state->scaled_size_reference = 500;
}
void direct_colour() {
    dara_ds.color_mode = 1;
}
void edge_absolute() {
    dara_ds.ew_mode = 0;
}
void marker_absolute() {
    dara_ds.ms_mode = 0;
}
void two_fonts() {
    dara_cur_attr->font_count = 2;
}

struct AttrCase {
    const char* what;
    void (*setup)();
    const char* elements;  // clear text
    int status;            // of the last element
    char record;           // l, m, f, t, s
    const char* expect;    // part of the device record
};

class AttrElements : public ElementTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(AttrElements, ReachTheDeviceRecord) {
    const AttrCase& c = GetParam();
    if (c.setup) c.setup();
    EXPECT_EQ(last(c.elements), c.status) << c.what;
    const std::string rec = record(c.record);
    EXPECT_NE(rec.find(c.expect), std::string::npos) << c.what << "\n  record: " << rec;
}

// The recording device: 300 dpi, 2550 x 3300 dots; VDC 0..32767 maps onto
// the whole page, so a VDC unit is 0.0778 dots across and 0.1007 dots up, and
// an absolute width or size of 100 is the mean of the two: 8.92 dots.
INSTANTIATE_TEST_SUITE_P(
    Table, AttrElements,
    ::testing::Values(
        // Line width in each specification mode.
        AttrCase{"scaled width, reference 0", nullptr, "LINEWIDTH 2;", 0, 'l', "polyline w=200 "},
        AttrCase{"scaled width, reference 500", line_scaled_reference, "LINEWIDTH 3;", 0, 'l', "w=150 "},
        AttrCase{"absolute width", line_absolute, "LINEWIDTH 100;", 0, 'l', "w=892 "},
        AttrCase{"fractional width", line_fractional, "LINEWIDTH 0.01;", 0, 'l', "w=2550 "},
        AttrCase{"millimetre width", line_mm, "LINEWIDTH 10;", 0, 'l', "w=892 "},
        AttrCase{"raw width kept", nullptr, "LINEWIDTH 2.5;", 0, 'l', " given=2.5 "},
        // Colours in indexed and direct mode.
        AttrCase{"indexed line colour", nullptr, "LINECOLR 2;", 0, 'l', " c=FF000000 "},
        AttrCase{"index beyond the table", nullptr, "LINECOLR 300;", 0, 'l', " c=00000000 "},
        AttrCase{"direct line colour", direct_colour, "LINECOLR 0 128 255;", 0, 'l', " c=0080FF00 "},
        AttrCase{"colour table then index", nullptr, "COLRTABLE 9 10 20 30; LINECOLR 9;", 0, 'l',
                 " c=0A141E00 "},
        AttrCase{"colour table past the end", nullptr, "COLRTABLE 255 1 2 3 4 5 6;", 86, 'l', " c=00000000 "},
        // Line type and caps.
        AttrCase{"listed line type", nullptr, "LINETYPE 4;", 0, 'l', " t=4 "},
        AttrCase{"unlisted line type", nullptr, "LINETYPE 16;", 0, 'l', " t=1 "},
        AttrCase{"undefined negative line type", nullptr, "LINETYPE -4;", 0, 'l', " t=1 "},
        AttrCase{"line cap and dash cap", nullptr, "LINECAP 2 7; LINEJOIN 2;", 0, 'l', " cap=2/1 join=2 "},
        AttrCase{"defined line bundle", nullptr, "LINEINDEX 3; ASF LINETYPE BUNDLED;", 0, 'l', " t=3 "},
        AttrCase{"undefined line bundle", nullptr, "LINEINDEX 7;", -1, 'l', " t=1 "},
        // Markers.
        AttrCase{"marker type listed", nullptr, "MARKERTYPE -6; MARKERSIZE 20;", 0, 'm',
                 "type=-6 size=2000 "},
        AttrCase{"marker size at least 8", nullptr, "MARKERSIZE 2;", 0, 'm', " size=800 "},
        AttrCase{"absolute marker size", marker_absolute, "MARKERSIZE 1000; MARKERCOLR 4;", 0, 'm',
                 " size=8923 c=0000FF00 "},
        // Hatch and pattern fills, edges.
        AttrCase{"hatch fill", nullptr, "INTSTYLE HATCH; HATCHINDEX 4; FILLCOLR 2;", 0, 'f',
                 "style=3 hp=4 fc=FF000000 "},
        AttrCase{"unlisted hatch", nullptr, "INTSTYLE HATCH; HATCHINDEX 9;", 0, 'f', "style=3 hp=1 "},
        AttrCase{"unlisted interior style", nullptr, "INTSTYLE 5;", 0, 'f', "style=0 "},
        AttrCase{"pattern fill", nullptr, "PATTABLE 3 2 2 0 2 3 0 1; INTSTYLE PAT; PATINDEX 3;", 0, 'f',
                 "style=2 hp=3 fc=00000000 edge=0 ew=100 et=1 ecap=1/0 ejoin=1 ec=00000000 aux=FFFFFF00 "
                 "pat=2x2:FF,0,FF,0 "},
        AttrCase{"pattern cell beyond the colour table", nullptr,
                 "PATTABLE 4 1 2 0 2 999; INTSTYLE PAT; PATINDEX 4;", 0, 'f', "pat=1x2:FF,0 "},
        AttrCase{"pattern size", nullptr,
                 "PATTABLE 3 2 2 0 2 3 0 1; INTSTYLE PAT; PATINDEX 3; PATSIZE 0 1000 1000 0;", 0, 'f',
                 " psize=78x101 "},
        AttrCase{"bundled interior style", nullptr, "FILLINDEX 2; ASF INTSTYLE BUNDLED HATCHINDEX BUNDLED;",
                 0, 'f', "style=3 hp=2 "},
        AttrCase{"edge attributes", nullptr, "EDGEVIS ON; EDGETYPE 2; EDGEWIDTH 3; EDGECOLR 4; EDGECAP 2 3;",
                 0, 'f', " edge=1 ew=300 et=2 ecap=2/3 ejoin=1 ec=0000FF00 "},
        AttrCase{"absolute edge width", edge_absolute, "EDGEWIDTH 100;", 0, 'f', " ew=892 "},
        AttrCase{"edge bundle undefined", nullptr, "EDGEINDEX 9;", -1, 'f', " et=1 "},
        // Text attributes. The square default extent on the device's page of
        // 8.5 x 11 scales x by 8.5/11 of y: the expansion the device gets
        // carries that stretch (20 x 0.772658, 1 x 0.772658).
        AttrCase{"text colour, expansion, spacing, path, alignment", nullptr,
                 "TEXTCOLR 2; CHAREXPAN 50; CHARSPACE 0.5; TEXTPATH LEFT; TEXTALIGN CTR HALF 0 0;", 0, 't',
                 "exp=15.4532 sp=0.5 path=1 align=2/3 "},
        AttrCase{"expansion 0 is 1", nullptr, "CHAREXPAN 0;", 0, 't', " exp=0.772658 "},
        AttrCase{"font beyond the font list", two_fonts, "TEXTFONTINDEX 3;", 0, 't', "font=1 prec=2 "},
        AttrCase{"font of the list", two_fonts, "TEXTFONTINDEX 2; TEXTPREC STROKE;", 0, 't',
                 "font=2 prec=0 "},
        AttrCase{"spacing out of range", nullptr, "CHARSPACE 2; CHARSPACE 5.01;", 73, 't', " sp=0 "},
        AttrCase{"character height", nullptr, "CHARHEIGHT 1000;", 0, 't', " h=100.681 "},
        AttrCase{"character height 0", nullptr, "CHARHEIGHT 1000; CHARHEIGHT 0;", 73, 't', " h=100.681 "},
        AttrCase{"orientation", nullptr, "CHARORI -1 0 0 1;", 0, 't', "up=(-1024,0) base=(0,1024)"},
        AttrCase{"orientation with equal vectors", nullptr, "CHARORI 0 1 0 1;", 74, 't',
                 "up=(0,1024) base=(1024,0)"},
        // Symbols.
        AttrCase{"symbol size and colour", nullptr, "SYMBOLSIZE BOTH 1000 2000; SYMBOLCOLR 3;", 0, 's',
                 " h=100.681 w=201.361 c=00FF0000 "},
        AttrCase{"symbol size with zero width", nullptr, "SYMBOLSIZE BOTH 1000 0;", 74, 's',
                 " h=0.100681 w=0.100681 "},
        AttrCase{"symbol orientation", nullptr, "SYMBOLORI 0 -1 1 0;", 0, 's', "up=(0,-1024) base=(1024,0)"},
        AttrCase{"symbol orientation zero", nullptr, "SYMBOLORI 0 0 1 0;", 311, 's', "up=(0,1024)"},
        AttrCase{"symbol library", nullptr, "SYMBOLLIBINDEX 1;", -1, 's', "up=(0,1024)"}));

TEST_F(ElementTest, StoredValuesAndStatuses) {
    struct {
        const char* elements;
        std::vector<int> statuses;
    } cases[] = {
        {"LINETYPEINITOFFSET 7.9; EDGETYPEINITOFFSET 2.5;", {0, 0}},
        {"ASF ALL BUNDLED INTSTYLE BUNDLED;", {0}},
        {"TEXTSCORETYPE 1 1 2 0 3 1 4 0 5 1;", {0}},
        {"RESTRTEXTTYPE 9;", {0}},
        {"FILLREFPT 100 200;", {0}},
        {"PICKID 5;", {0}},
        {"TEXTALIGN CONTHORIZ CONTVERT 0.25 0.75;", {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.elements), c.statuses) << c.elements;
    EXPECT_EQ(a->line_initial_offset, 7);
    EXPECT_FLOAT_EQ(a->edge_initial_offset, 2.5f);
    EXPECT_EQ(a->asf[DARA_ASF_INTERIOR_STYLE], 1);
    EXPECT_EQ(a->text_scores.count, 4);
    EXPECT_EQ(a->text_scores.types[3], 4);
    EXPECT_EQ(a->restricted_text_type, 1);
    EXPECT_FLOAT_EQ(a->fill_reference[1], 200);
    EXPECT_EQ(a->text_halign, 4);
    EXPECT_EQ(a->text_valign, 6);
    EXPECT_FLOAT_EQ(a->text_cont_valign, 0.75f);
}

TEST_F(ElementTest, NotANumberIsRefused) {
    // A single-precision infinity as the width: nothing is stored.
    dara_ds.real_form = 0;
    dara_ds.real_whole = 9;
    dara_ds.real_frac = 23;
    EXPECT_EQ(send(5, 3, CgmParams().u32(0x7F800000)), 62);
    EXPECT_EQ(send(5, 28, CgmParams().u32(0x7F800000)), 62);
    EXPECT_EQ(send(5, 12, CgmParams().u32(0xFF800000)), 70);
    EXPECT_EQ(send(5, 40, CgmParams().u32(0x7F800000)), 146);
    EXPECT_FLOAT_EQ(a->raw_line_width, 1.0f);
    EXPECT_FLOAT_EQ(a->raw_edge_width, 1.0f);
    EXPECT_FLOAT_EQ(a->char_expansion, 1.0f);
    // A parameter list that ends early changes nothing.
    EXPECT_EQ(send(5, 2, CgmParams()), -1);
    EXPECT_EQ(send(5, 16, CgmParams().i16(1).i16(1)), -1);
    EXPECT_EQ(a->line_type, 1);
    EXPECT_FLOAT_EQ(a->char_orientation[1], 1.0f);
}

// PATTERN TABLE in binary: index, nx, ny, local precision, then the cells
// as one bit string.
CgmParams pattern(int index, int nx, int ny, int precision, const std::vector<std::uint8_t>& cells) {
    return CgmParams().i16(index).i16(nx).i16(ny).i16(precision).bytes(cells);
}

TEST_F(ElementTest, PatternTableCellsAndHostileInput) {
    // 1-bit indices, 3 x 3 cells from the first two bytes, no row padding:
    // 101 010 101 -> 1010 1010 1xxx xxxx.
    ASSERT_EQ(send(5, 32, pattern(5, 3, 3, 1, {0xAA, 0x80})), 0);
    a->interior_style = 2;
    a->pattern_index = dara_pattern_position(5);
    // Colour 1 is black, colour 0 white.
    EXPECT_NE(fill().find(" pat=3x3:0,FF,0,FF,0,FF,0,FF,0 "), std::string::npos) << fill();

    // 8-bit direct cells.
    dara_ds.color_mode = 1;
    ASSERT_EQ(send(5, 32, pattern(6, 2, 1, 8, {0x12, 0, 0, 0x34, 0, 0})), 0);
    a->pattern_index = dara_pattern_position(6);
    EXPECT_NE(fill().find(" pat=2x1:12,34 "), std::string::npos) << fill();
    dara_ds.color_mode = 0;

    // Redefining index 5 keeps its position and frees the old cells.
    const int position = dara_pattern_position(5);
    ASSERT_EQ(send(5, 32, pattern(5, 1, 2, 8, {2, 3})), 0);
    EXPECT_EQ(dara_pattern_position(5), position);
    EXPECT_EQ(st->patterns[position].width, 1);
    EXPECT_EQ(st->patterns[position].height, 2);

    struct {
        const char* what;
        CgmParams params;
        int status;
    } hostile[] = {
        {"negative index", pattern(-1, 2, 2, 8, {1, 1, 1, 1}), 75},
        {"nx of 0", pattern(7, 0, 2, 8, {1, 1}), 79},
        {"negative ny", pattern(7, 2, -3, 8, {1, 1}), 79},
        {"cells beyond the limit", pattern(7, 32767, 32767, 1, {0xFF}), 79},
        {"cells overflowing 32 bits", CgmParams().i16(7).i32(0x7FFFFFFF).i32(0x7FFFFFFF).i32(1), 79},
        {"data shorter than the cells", pattern(7, 4, 4, 8, {1, 2, 3}), -1},
        {"no data at all", pattern(7, 2, 2, 8, {}), -1},
        {"header cut short", CgmParams().i16(7).i16(2), -1},
    };
    for (auto& h : hostile) {
        if (std::string(h.what) == "cells overflowing 32 bits") dara_ds.int_prec = 32;
        EXPECT_EQ(send(5, 32, h.params), h.status) << h.what;
        dara_ds.int_prec = 16;
        EXPECT_EQ(dara_pattern_position(7), 0) << h.what;
    }
    // An odd local precision reads 8-bit values; a negative one the colour
    // index precision (8).
    EXPECT_EQ(send(5, 32, pattern(8, 1, 1, 5, {4})), 0);
    EXPECT_EQ(st->patterns[dara_pattern_position(8)].colours[0], 0x0000FF00u);
    EXPECT_EQ(send(5, 32, pattern(9, 1, 1, -2, {2})), 0);
    EXPECT_EQ(st->patterns[dara_pattern_position(9)].colours[0], 0xFF000000u);

    // A full table: 16 entries on this device, 2 predefined.
    int status = 0;
    for (int index = 100; index < 130 && status == 0; index++)
        status = send(5, 32, pattern(index, 1, 1, 8, {1}));
    EXPECT_EQ(status, 82);
}

TEST_F(ElementTest, InterpolatedInterior) {
    // Style 3 (triangular) with 5 stages: the designators are read and
    // dropped, three colours follow.
    EXPECT_EQ(last("INTERPINT 3 0 0 10 10 5 .1 .2 .3 .4 .5 2 3 4;"), 0);
    EXPECT_EQ(a->interp_style, 3);
    EXPECT_EQ(a->interp_stage_count, 0);
    EXPECT_EQ(a->interp_colours[2].index, 4);
    // A negative number of stages reads no designators and one colour.
    EXPECT_EQ(last("INTERPINT 1 5 6 -7 3;"), 0);
    EXPECT_EQ(a->interp_stage_count, 0);
    EXPECT_EQ(a->interp_colours[0].index, 3);
    EXPECT_FLOAT_EQ(a->interp_geometry[1], 6);
    // Style 1 with 300 stages keeps 257 stages and 258 colours.
    std::string many = "INTERPINT 1 0 0 300";
    for (int i = 0; i < 257; i++) many += " 0.5";
    for (int i = 0; i < 258; i++) many += " 2";
    EXPECT_EQ(last(many + ";"), 0);
    EXPECT_EQ(a->interp_stage_count, 257);
    EXPECT_EQ(a->interp_colours[257].index, 2);
    // Too few colours: nothing changes.
    EXPECT_EQ(last("INTERPINT 2 0 0 1 1 2 0.5 0.7 2;"), -1);
    EXPECT_EQ(a->interp_style, 1);
}

TEST_F(ElementTest, ColourTableEntryZeroIsTheBackgroundBeforeTheBody) {
    inst_->global.picture_state = DARA_PS_PICTURE;
    EXPECT_EQ(last("COLRTABLE 0 10 20 30;"), 0);
    EXPECT_EQ(st->background[0], 10);
    st->background_forced = 1;
    EXPECT_EQ(last("COLRTABLE 0 40 50 60;"), 0);
    EXPECT_EQ(st->background[0], 10);
    EXPECT_EQ(st->colours[0][0], 40);
    // A forced entry keeps its colour.
    st->forced_colour_flag[1] = 1;
    st->forced_colour[1][0] = 7;
    st->forced_colour[1][1] = 8;
    st->forced_colour[1][2] = 9;
    EXPECT_EQ(last("COLRTABLE 1 200 200 200;"), 0);
    EXPECT_EQ(std::vector<int>(st->colours[1], st->colours[1] + 3), (std::vector<int>{7, 8, 9}));
}

TEST_F(ElementTest, CharacterSetIndexSetsTheTextCoding) {
    a->charsets[2].type = 0;
    a->charsets[2].coding = DARA_CODING_UTF8;
    EXPECT_EQ(run("CHARSETINDEX 3; ALTCHARSETINDEX 5;"), (std::vector<int>{0, 0}));
    EXPECT_EQ(dara_ds.text_coding, DARA_CODING_UTF8);
    EXPECT_EQ(a->alt_charset_mode, DARA_CODING_BYTE);
    EXPECT_EQ(last("CHARSETINDEX 4;"), 0);
    EXPECT_EQ(dara_ds.text_coding, DARA_CODING_BYTE);
}

}  // namespace

// A width or size taken from a bundle draws as the same value given
// individually, in scaled and absolute specification modes. The bundle is
// defined before the scaled-size reference of the picture is known (as a
// representation in the picture descriptor is) or after it.
TEST_F(ElementTest, BundledWidthsAndSizesDrawAsIndividualOnes) {
    struct {
        const char* representation;  // with its specification mode
        const char* individual;
        const char* bundled;
        char record;
        const char* field;
    } cases[] = {
        {"LINEWIDTHMODE SCALED; LINEREP 1 1 2.0 1;", "LINEWIDTH 2.0;", "LINEINDEX 1; ASF LINEWIDTH BUNDLED;",
         'l', " w="},
        {"LINEWIDTHMODE ABS; LINEREP 1 1 100 1;", "LINEWIDTH 100;", "LINEINDEX 1; ASF LINEWIDTH BUNDLED;",
         'l', " w="},
        {"MARKERSIZEMODE SCALED; MARKERREP 1 3 20 1;", "MARKERSIZE 20;",
         "MARKERINDEX 1; ASF MARKERSIZE BUNDLED;", 'm', " size="},
        {"MARKERSIZEMODE ABS; MARKERREP 1 3 1000 1;", "MARKERSIZE 1000;",
         "MARKERINDEX 1; ASF MARKERSIZE BUNDLED;", 'm', " size="},
        {"EDGEWIDTHMODE SCALED; EDGEREP 1 1 2.0 1;", "EDGEWIDTH 2.0;", "EDGEINDEX 1; ASF EDGEWIDTH BUNDLED;",
         'f', " ew="},
        {"EDGEWIDTHMODE ABS; EDGEREP 1 1 100 1;", "EDGEWIDTH 100;", "EDGEINDEX 1; ASF EDGEWIDTH BUNDLED;",
         'f', " ew="},
    };
    auto value = [this](char kind, const char* field) {
        const std::string r = record(kind);
        const std::size_t at = r.find(field);
        return at == std::string::npos ? std::string("missing in ") + r
                                       : r.substr(at, r.find(' ', at + 1) - at);
    };
    for (const bool reference_known_first : {true, false}) {
        for (const auto& c : cases) {
            st->scaled_size_reference = reference_known_first ? 500.0f : 0.0f;
            ASSERT_EQ(
                run(std::string("ASF LINEWIDTH INDIV MARKERSIZE INDIV EDGEWIDTH INDIV; ") + c.representation),
                (std::vector<int>{0, 0, 0}));
            st->scaled_size_reference = 500;
            ASSERT_EQ(last(c.individual), 0);
            const std::string individual = value(c.record, c.field);
            ASSERT_EQ(run(c.bundled), (std::vector<int>{0, 0}));
            EXPECT_EQ(value(c.record, c.field), individual)
                << c.representation << (reference_known_first ? "" : " (reference set afterwards)");
        }
    }
}
