// Text elements on a measuring device with fixed metrics: placement for each
// path and alignment, restricted text of every fit type, APPEND TEXT chains,
// the shift filter, the clip test and the life of pending pieces.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"
#include "interpreter/text/dara_text.h"

// A compound text path for the tests that switch it on: a straight line from
// device point (100, 9000) in direction theta.
namespace {
bool g_path_on = false;
double g_path_angle = 0;
}  // namespace

int dara_path_point(double s, double* x, double* y, double* angle) {
    if (!g_path_on) return -1;
    *x = 100 + s * std::cos(g_path_angle);
    *y = 9000 + s * std::sin(g_path_angle);
    *angle = g_path_angle;
    return 0;
}

namespace {

// The measuring device "MEAS": the recording device with a text_extent slot
// of fixed metrics and a text slot that keeps what it was handed. For a
// character height h (device units) each character advances
// 0.5 h x (expansion + spacing); the base line lies 0.2 h above the bottom
// line, the half line 0.7 h, the cap line 1.2 h and the top line 1.4 h.
struct Drawn {
    std::u16string text;
    float x, y;  // position
    int dx, dy;  // device position
    float sx, sy, ex, ey;
    double box[4][2];
    float height, expansion, spacing;
    int path, halign, valign, restricted_type;
    float rw, rh;
    int final_flag;
    std::u16string font, charset;  // font name and character set designation
};
std::vector<Drawn> g_drawn;
float g_box[18][2];
float g_up[2], g_base[2];  // vectors of the last text drawn
int g_extent_calls;

int meas_extent(void*, void* argument, void* record) {
    const auto* a = static_cast<const dara_text_attr*>(argument);
    auto* r = static_cast<dara_text_record*>(record);
    g_extent_calls++;
    const double ul = std::hypot(a->up[0], a->up[1]), bl = std::hypot(a->base[0], a->base[1]);
    const double ux = ul ? a->up[0] / ul : 0, uy = ul ? a->up[1] / ul : 1;
    const double bx = bl ? a->base[0] / bl : 1, by = bl ? a->base[1] / bl : 0;
    const double h = a->height;
    const double w = r->count * 0.5 * h * (a->expansion + a->spacing);
    const double rows[5] = {0, 0.2 * h, 0.7 * h, 1.2 * h, 1.4 * h};
    const double cols[3] = {0, w / 2, w};
    for (int k = 0; k < 15; k++) {
        g_box[k][0] = static_cast<float>(rows[k / 3] * ux + cols[k % 3] * bx);
        g_box[k][1] = static_cast<float>(rows[k / 3] * uy + cols[k % 3] * by);
    }
    for (int k = 15; k < 18; k++) g_box[k][0] = g_box[k][1] = 0;
    r->extent_box = g_box;
    return 0;
}

int meas_text(void*, void* argument, void* record) {
    const auto* a = static_cast<const dara_text_attr*>(argument);
    const auto* r = static_cast<const dara_text_record*>(record);
    Drawn d = {};
    d.text.assign(r->string, static_cast<std::size_t>(r->count));
    d.x = r->x, d.y = r->y, d.dx = r->device_x, d.dy = r->device_y;
    d.sx = r->start_x, d.sy = r->start_y, d.ex = r->end_x, d.ey = r->end_y;
    std::memcpy(d.box, r->text_box, sizeof d.box);
    d.height = a->height, d.expansion = a->expansion, d.spacing = a->spacing;
    d.path = a->path, d.halign = a->halign, d.valign = a->valign, d.restricted_type = a->restricted_type;
    d.rw = r->restricted_width, d.rh = r->restricted_height;
    d.final_flag = r->final_flag;
    d.font = a->font_entry ? a->font_entry : u"";
    d.charset = a->charset_designation ? a->charset_designation : u"";
    g_drawn.push_back(d);
    std::memcpy(g_up, a->up, sizeof g_up);
    std::memcpy(g_base, a->base, sizeof g_base);
    return 0;
}

const dara_device_desc* meas_device() {
    static dara_device_desc desc;
    desc = *rec_device();
    desc.name = "MEAS";
    desc.slots[DARA_SLOT_TEXT] = meas_text;
    desc.slots[DARA_SLOT_TEXT_EXTENT] = meas_extent;
    return &desc;
}

class TextTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ(dara_device_table_add(meas_device()), 0);
        g_drawn.clear();
        g_extent_calls = 0;
        inst_ = new Instance("MEAS");
        ASSERT_EQ(inst_->begin_metafile(), 0);
        ASSERT_EQ(inst_->begin_body(), 0);
        // Device y runs down: y' = 10000 - y; VDC clip wide open.
        cgmState* st = dara_cur_state;
        const double t[6] = {1, 0, 0, 0, -1, 10000};
        std::memcpy(st->transform, t, sizeof t);
        std::memcpy(st->inverse, t, sizeof t);
        const double clip[4] = {-30000, -30000, 30000, 30000};
        std::memcpy(st->vdc_clip, clip, sizeof clip);
        dara_attr_state* a = dara_cur_attr;
        a->char_height = 100;
        a->restricted_text_type = 1;
    }
    void TearDown() override {
        g_path_on = false;
        delete inst_;
        dara_text_reset();
        dara_device_table_remove(meas_device());
        ManagerTest::TearDown();
    }
    // TEXT (4), RESTRICTED TEXT (5) or APPEND TEXT (6) with integer VDC.
    int text(int x, int y, bool final_flag, const std::string& s) {
        return send(4, CgmParams().i16(x).i16(y).i16(final_flag ? 1 : 0).str(s));
    }
    int restricted(int w, int h, int x, int y, bool final_flag, const std::string& s) {
        return send(5, CgmParams().i16(w).i16(h).i16(x).i16(y).i16(final_flag ? 1 : 0).str(s));
    }
    int append(bool final_flag, const std::string& s) {
        return send(6, CgmParams().i16(final_flag ? 1 : 0).str(s));
    }
    int send(int id, const CgmParams& p) {
        data_ = p.data();
        dara_item item;
        dara_item_init(&item, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
        dara_primitive rec = {};
        return dara_text(&inst_->ctrl, &item, id, &rec);
    }
    static dara_attr_state* attr() { return dara_cur_attr; }

    Instance* inst_ = nullptr;
    std::vector<std::uint8_t> data_;
};

// ---- single pieces: each alignment on each path ----

struct PlaceCase {
    int path, halign, valign;
    float sx, sy;     // start point expected
    int path_drawn;   // after the reversal of texts aligned against their path
    const char* str;  // the characters as handed to the device
};

class TextPlacement : public TextTest, public ::testing::WithParamInterface<PlaceCase> {};

// "AB" at (1000, 2000), height 100: the box is 100 wide, base 20, half 70,
// cap 120 and top 140 above the bottom line.
TEST_P(TextPlacement, StartPointFollowsTheAlignment) {
    const PlaceCase& c = GetParam();
    attr()->text_path = c.path;
    attr()->text_halign = c.halign;
    attr()->text_valign = c.valign;
    attr()->text_cont_halign = 0.25f;
    attr()->text_cont_valign = 0.5f;
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    const Drawn& d = g_drawn[0];
    EXPECT_FLOAT_EQ(d.sx, c.sx);
    EXPECT_FLOAT_EQ(d.sy, c.sy);
    EXPECT_EQ(d.path, c.path_drawn);
    EXPECT_EQ(d.text, std::u16string(c.str, c.str + 2));
    // The device position is the text point, the box lies around the start.
    EXPECT_EQ(d.dx, 1000);
    EXPECT_EQ(d.dy, 8000);
    EXPECT_EQ(dara_text_pending(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextPlacement,
    ::testing::Values(PlaceCase{0, 0, 0, 1000, 2000, 0, "AB"},  // normal: left, base
                      PlaceCase{0, 1, 4, 1000, 2000, 0, "AB"},  // left, base
                      PlaceCase{0, 2, 3, 950, 1950, 0, "AB"},   // centre, half
                      PlaceCase{0, 1, 1, 1000, 1880, 0, "AB"},  // left, top
                      PlaceCase{0, 2, 2, 950, 1900, 0, "AB"},   // centre, cap
                      PlaceCase{0, 1, 5, 1000, 2020, 0, "AB"},  // left, bottom
                      PlaceCase{0, 3, 4, 900, 2000, 1, "BA"},   // right: drawn as path left, reversed
                      PlaceCase{1, 1, 4, 1000, 2000, 0, "BA"},  // path left, left: path right, reversed
                      PlaceCase{1, 2, 4, 950, 2000, 1, "AB"},   // path left, centre
                      PlaceCase{2, 2, 1, 950, 1880, 3, "BA"},   // up, top: down, reversed
                      PlaceCase{2, 2, 5, 950, 2020, 2, "AB"},   // up, bottom
                      PlaceCase{3, 2, 5, 950, 2020, 2, "BA"},   // down, bottom: up, reversed
                      PlaceCase{3, 2, 1, 950, 1880, 3, "AB"},   // down, top
                      // continuous alignment: row or column of the box at the fraction
                      PlaceCase{0, 4, 4, 900, 2000, 0, "AB"},   // continuous h: right column
                      PlaceCase{0, 1, 6, 1000, 2020, 0, "AB"},  // continuous v: bottom row
                      // no table entry: the normal point of the path
                      PlaceCase{0, 4, 0, 1000, 2000, 0, "AB"}, PlaceCase{0, 4, 6, 1000, 2000, 0, "AB"},
                      PlaceCase{0, 0, 6, 1000, 2000, 0, "AB"},
                      // values outside the table count as normal
                      PlaceCase{0, 9, 4, 1000, 2000, 0, "AB"}, PlaceCase{0, 1, -3, 1000, 2000, 0, "AB"}));

TEST_F(TextTest, SingleTextBoxAndEndPoint) {
    attr()->text_halign = 2;
    attr()->text_valign = 3;
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    const Drawn& d = g_drawn[0];
    EXPECT_FLOAT_EQ(d.ex, 1050);
    EXPECT_FLOAT_EQ(d.ey, 1950);
    // Corners in device units: bottom-left, bottom-right, top-right, top-left.
    const double want[4][2] = {{950, 8070}, {1050, 8070}, {1050, 7930}, {950, 7930}};
    for (int i = 0; i < 4; i++) {
        EXPECT_DOUBLE_EQ(d.box[i][0], want[i][0]) << i;
        EXPECT_DOUBLE_EQ(d.box[i][1], want[i][1]) << i;
    }
}

TEST_F(TextTest, DeviceThatKeepsTheOrderIsNotReversed) {
    rec_wdt()->name = "CSV";
    attr()->text_path = 2;
    attr()->text_valign = 2;
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].path, 2);
    EXPECT_EQ(g_drawn[0].text, u"AB");
}

TEST_F(TextTest, RotatedText) {
    // Up vector to the left: the base line runs up the page.
    attr()->char_orientation[0] = -1;
    attr()->char_orientation[1] = 0;
    attr()->char_orientation[2] = 0;
    attr()->char_orientation[3] = 1;
    attr()->text_halign = 2;
    attr()->text_valign = 4;
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 1000);
    EXPECT_FLOAT_EQ(g_drawn[0].sy, 1950);
    EXPECT_FLOAT_EQ(g_drawn[0].ex, 1000);
    EXPECT_FLOAT_EQ(g_drawn[0].ey, 2050);
}

// ---- clip bounds ----

TEST_F(TextTest, TextOutsideTheClipRectangleIsNotDrawn) {
    cgmState* st = dara_cur_state;
    // The box of "AB" at (1000, 2000) spans x 1000..1100, y 1980..2120.
    const double away[4] = {1101, 0, 3000, 3000};
    std::memcpy(st->vdc_clip, away, sizeof away);
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    EXPECT_TRUE(g_drawn.empty());
    const double touching[4] = {3000, 2120, 1100, 5000};  // corners in any order
    std::memcpy(st->vdc_clip, touching, sizeof touching);
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    EXPECT_EQ(g_drawn.size(), 1u);
}

// ---- APPEND TEXT ----

TEST_F(TextTest, AppendWithTheSameAttributesJoinsTheString) {
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    EXPECT_TRUE(g_drawn.empty());
    ASSERT_EQ(append(false, "CD"), 0);
    ASSERT_EQ(append(true, "EF"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"ABCDEF");
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 1000);
    EXPECT_FLOAT_EQ(g_drawn[0].ex, 1300);
    EXPECT_EQ(g_drawn[0].final_flag, 1);
    EXPECT_EQ(dara_text_pending(), nullptr);
}

TEST_F(TextTest, AppendWithAnotherHeightContinuesAtTheEnd) {
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    attr()->char_height = 200;
    ASSERT_EQ(append(true, "CD"), 0);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].text, u"AB");
    EXPECT_EQ(g_drawn[1].text, u"CD");
    EXPECT_FLOAT_EQ(g_drawn[0].height, 100);
    EXPECT_FLOAT_EQ(g_drawn[1].height, 200);
    // One base line; the second piece starts where the first ends.
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 1000);
    EXPECT_FLOAT_EQ(g_drawn[0].sy, 2000);
    EXPECT_FLOAT_EQ(g_drawn[0].ex, 1100);
    EXPECT_FLOAT_EQ(g_drawn[1].x, 1100);
    EXPECT_FLOAT_EQ(g_drawn[1].sx, 1100);
    EXPECT_FLOAT_EQ(g_drawn[1].sy, 2000);
    EXPECT_FLOAT_EQ(g_drawn[1].ex, 1300);
    EXPECT_EQ(g_drawn[1].dx, 1100);
    EXPECT_EQ(g_drawn[1].dy, 8000);
    // Both report the combined box: 300 wide, bottom 40 below the base line.
    EXPECT_DOUBLE_EQ(g_drawn[1].box[0][0], 1000);
    EXPECT_DOUBLE_EQ(g_drawn[1].box[0][1], 8040);
    EXPECT_DOUBLE_EQ(g_drawn[1].box[2][0], 1300);
    EXPECT_DOUBLE_EQ(g_drawn[1].box[2][1], 8000 - 240);
}

TEST_F(TextTest, CentredMultiPieceTextIsCentredAsAWhole) {
    attr()->text_halign = 2;
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    attr()->char_height = 200;
    ASSERT_EQ(append(true, "CD"), 0);
    ASSERT_EQ(g_drawn.size(), 2u);
    // 300 wide centred on 1000; the pieces inherit the anchor's alignment.
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 850);
    EXPECT_FLOAT_EQ(g_drawn[1].sx, 950);
    EXPECT_EQ(g_drawn[0].halign, 1);
    EXPECT_EQ(g_drawn[1].valign, 4);
}

TEST_F(TextTest, AppendTakesThePathAndAlignmentOfTheFirstPiece) {
    attr()->text_path = 2;
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    attr()->text_path = 0;
    attr()->text_halign = 3;
    ASSERT_EQ(append(true, "CD"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"ABCD");
    EXPECT_EQ(g_drawn[0].path, 2);
}

TEST_F(TextTest, AppendWithoutPendingTextIsIgnored) {
    EXPECT_EQ(append(true, "CD"), 0);
    EXPECT_TRUE(g_drawn.empty());
    EXPECT_EQ(dara_text_pending(), nullptr);
    ASSERT_FALSE(messages().empty());
}

TEST_F(TextTest, TextWhilePiecesArePendingJoinsTheList) {
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    ASSERT_EQ(text(5000, 5000, true, "CD"), 0);
    ASSERT_EQ(g_drawn.size(), 2u);
    // Drawn at the running point, not at its own text point.
    EXPECT_FLOAT_EQ(g_drawn[1].sx, 1100);
    EXPECT_FLOAT_EQ(g_drawn[1].sy, 2000);
}

// ---- pending pieces do not outlive their picture ----

TEST_F(TextTest, IncompleteTextIsDroppedAtEndPicture) {
    // Also when the device's end_picture slot fails and the page stays open.
    for (const int answer : {DARA_ST_DEVICE_IO, 0}) {
        SCOPED_TRACE(answer);
        rec_answer(DARA_SLOT_END_PICTURE, answer);
        ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
        ASSERT_NE(dara_text_pending(), nullptr);
        messages().clear();
        ASSERT_EQ(inst_->send(0, 5), answer);
        EXPECT_EQ(dara_text_pending(), nullptr);
        bool dropped = false;
        for (const std::string& m : messages())
            dropped |= m.find("dropped at END PICTURE") != std::string::npos;
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(g_drawn.empty());
    }
}

TEST_F(TextTest, IncompleteTextIsDroppedAtEndMetafileAndReset) {
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    dara_release_fonts();
    EXPECT_EQ(dara_text_pending(), nullptr);
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    dara_text_reset();
    EXPECT_EQ(dara_text_pending(), nullptr);
}

// A FONT LIST and a CHARACTER SET LIST between a piece and the APPEND TEXT
// that completes it replace the lists: the piece is drawn with the font name
// and character set it was made with, the appended piece with the new ones.
TEST_F(TextTest, PendingPieceKeepsItsFontAndCharacterSet) {
    ASSERT_EQ(inst_->send(1, 13, CgmParams().str("Courier")), 0);
    ASSERT_EQ(inst_->send(1, 14, CgmParams().i16(0).str("B")), 0);
    ASSERT_EQ(inst_->send(5, 10, CgmParams().i16(1)), 0);  // TEXT FONT INDEX 1
    ASSERT_EQ(text(1000, 2000, false, "Hello"), 0);
    ASSERT_EQ(inst_->send(1, 13, CgmParams().str("Times")), 0);
    ASSERT_EQ(inst_->send(1, 14, CgmParams().i16(1).str("A")), 0);
    ASSERT_EQ(append(true, " world"), 0);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].text, u"Hello");
    EXPECT_EQ(g_drawn[0].font, u"Courier");
    EXPECT_EQ(g_drawn[0].charset, u"B");
    EXPECT_EQ(g_drawn[1].text, u" world");
    EXPECT_EQ(g_drawn[1].font, u"Times");
    EXPECT_EQ(g_drawn[1].charset, u"A");
    // A piece dropped unfinished lets its names go as well (the fixture
    // checks that no block is left).
    ASSERT_EQ(text(1000, 2000, false, "AB"), 0);
    ASSERT_EQ(inst_->send(1, 13, CgmParams().str("Helvetica")), 0);
    ASSERT_EQ(inst_->send(1, 14, CgmParams().i16(0).str("/0")), 0);
    ASSERT_EQ(inst_->send(0, 5), 0);
    EXPECT_EQ(g_drawn.size(), 2u);
}

// ---- restricted text ----

struct FitCase {
    int type;
    int w, h;         // restricted box (VDC)
    float spacing;    // before the fit
    float height;     // after the fit
    float expansion;  // after the fit
    float spacing_after;
    bool fitted;  // laid out as restricted text
};

class TextFit : public TextTest, public ::testing::WithParamInterface<FitCase> {};

// "AB" at height 100 with spacing s is 100 x (1 + s) wide, 140 from bottom to
// top and 100 from base to cap.
TEST_P(TextFit, ScalesToTheBox) {
    const FitCase& c = GetParam();
    attr()->restricted_text_type = c.type;
    attr()->char_spacing = c.spacing;
    ASSERT_EQ(restricted(c.w, c.h, 1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    const Drawn& d = g_drawn[0];
    EXPECT_FLOAT_EQ(d.height, c.height);
    EXPECT_FLOAT_EQ(d.expansion, c.expansion);
    EXPECT_FLOAT_EQ(d.spacing, c.spacing_after);
    EXPECT_EQ(d.restricted_type, c.fitted ? c.type : 0);
    EXPECT_FLOAT_EQ(d.rw, c.fitted ? static_cast<float>(c.w) : 0.f);
    EXPECT_FLOAT_EQ(d.rh, c.fitted ? static_cast<float>(c.h) : 0.f);
    EXPECT_FLOAT_EQ(d.sx, 1000);
    EXPECT_FLOAT_EQ(d.sy, 2000);
}

INSTANTIATE_TEST_SUITE_P(Table, TextFit,
                         ::testing::Values(
                             // 1 basic: shrinks to the narrower side, never grows
                             FitCase{1, 50, 1000, 0, 50, 1, 0, true},
                             FitCase{1, 1000, 1000, 0, 100, 1, 0, true},
                             FitCase{1, 1000, 70, 0, 50, 1, 0, true},
                             // 2 boxed-cap: cap height fills the box height, width by expansion
                             FitCase{2, 200, 50, 0, 50, 4, 0, true},
                             // 3 boxed-all: the whole cell fills the box
                             FitCase{3, 200, 70, 0, 50, 4, 0, true},
                             // 4 isotropic-cap: the smaller factor when the width shrinks
                             FitCase{4, 50, 200, 0, 50, 1, 0, true}, FitCase{4, 200, 50, 0, 50, 1, 0, true},
                             // 5 isotropic-all
                             FitCase{5, 50, 280, 0, 50, 1, 0, true}, FitCase{5, 400, 280, 0, 200, 1, 0, true},
                             // 6 justified: the spacing takes the width
                             FitCase{6, 300, 1000, 0.5f, 100, 1, 1, true},
                             // 7 boxed-cap as 2
                             FitCase{7, 400, 200, 0, 200, 2, 0, true},
                             // 8 and an empty box: plain text
                             FitCase{8, 50, 50, 0, 100, 1, 0, false},
                             FitCase{1, 0, 50, 0, 100, 1, 0, false}));

TEST_F(TextTest, RestrictedBoxCarriesOverToTheCompletingText) {
    ASSERT_EQ(restricted(50, 1000, 1000, 2000, false, "AB"), 0);
    ASSERT_EQ(append(true, "CD"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"ABCD");
    EXPECT_FLOAT_EQ(g_drawn[0].height, 25);
    // The next text is not restricted any more.
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    EXPECT_FLOAT_EQ(g_drawn[1].height, 100);
}

// ---- the shift filter ----

TEST_F(TextTest, ShiftInSelectsTheUpperHalf) {
    ASSERT_EQ(text(1000, 2000, true,
                   std::string("A\x0F"
                               "B\x01\x1F\x0E"
                               "C",
                               7)),
              0);
    ASSERT_EQ(g_drawn.size(), 1u);
    // SO does not shift back while the alternate set flag is clear.
    EXPECT_EQ(g_drawn[0].text, (std::u16string{0x41, 0xC2, 0xC3}));
}

TEST_F(TextTest, ShiftOutReturnsWithTheAlternateSetFlag) {
    attr()->alt_set_flag = 1;
    ASSERT_EQ(text(1000, 2000, true,
                   std::string("A\x0F"
                               "B\x0E"
                               "C\r\n\x7F\xC1",
                               9)),
              0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, (std::u16string{0x41, 0x42, 0x43, 0x0D, 0x0A, 0x7F, 0xC1}));
}

TEST_F(TextTest, NoFilterUnderAnotherAnnouncer) {
    attr()->char_coding_announcer = 1;
    ASSERT_EQ(text(1000, 2000, true,
                   std::string("A\x0F"
                               "B",
                               3)),
              0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, (std::u16string{0x41, 0x0F, 0x42}));
}

TEST_F(TextTest, EmptyAndCutElements) {
    EXPECT_EQ(text(1000, 2000, true, ""), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"");
    // A text point that is not there: refused, nothing pending.
    EXPECT_EQ(send(4, CgmParams().i16(5)), DARA_ST_REFUSED);
    EXPECT_EQ(dara_text_pending(), nullptr);
    // A string cut short keeps what is there.
    EXPECT_EQ(send(4, CgmParams().i16(1).i16(2).i16(1).u8(10).bytes({'x', 'y'})), 0);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[1].text, u"xy");
}

// ---- text along the compound text path ----

TEST_F(TextTest, WithoutACompoundTextPathTheTextIsLaidOutAsUsual) {
    dara_ds.gtp_mode = 2;
    ASSERT_EQ(text(1000, 2000, true, "AB"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"AB");
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 1000);
}

TEST_F(TextTest, CharactersFollowThePath) {
    g_path_on = true;
    g_path_angle = std::atan2(-3.0, 4.0);
    attr()->char_spacing = 0.5f;
    for (int mode : {1, 2}) {
        g_drawn.clear();
        dara_ds.gtp_mode = mode;
        ASSERT_EQ(restricted(50, 50, 1000, 2000, false, "AB"), 0);
        ASSERT_EQ(append(true, "C"), 0);
        ASSERT_EQ(g_drawn.size(), 3u) << mode;
        for (int i = 0; i < 3; i++) {
            const Drawn& d = g_drawn[static_cast<std::size_t>(i)];
            EXPECT_EQ(d.text, std::u16string(1, static_cast<char16_t>(u'A' + i)));
            EXPECT_EQ(d.restricted_type, 0);
            // (spacing + expansion) x height = 150 along the path per character.
            EXPECT_NEAR(d.x, 100 + 150 * i * 0.8, 1e-3) << mode << " " << i;
            EXPECT_NEAR(d.y, 10000 - (9000 - 150 * i * 0.6), 1e-3);
            EXPECT_EQ(d.dx, dara_round(100 + 150 * i * 0.8));
            EXPECT_FLOAT_EQ(d.sx, d.x);
            EXPECT_EQ(d.halign, 0);
        }
    }
}

TEST_F(TextTest, ModeTwoTurnsEachCharacterToThePath) {
    g_path_on = true;
    g_path_angle = std::atan2(-3.0, 4.0);
    dara_ds.gtp_mode = 2;
    ASSERT_EQ(text(0, 0, true, "A"), 0);
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_NEAR(g_up[0], 32767 * 0.6, 0.01);
    EXPECT_NEAR(g_up[1], 32767 * 0.8, 0.01);
    EXPECT_NEAR(g_base[0], 32767 * 0.8, 0.01);
    EXPECT_NEAR(g_base[1], -32767 * 0.6, 0.01);
}

TEST_F(TextTest, ClearTextElements) {
    for (const char* params : {"1000,2000 NOTFINAL 'AB'", "FINAL \"C'D\""}) {
        std::string text(params);
        data_.assign(text.begin(), text.end());
        dara_item item;
        dara_item_init(&item, data_.data(), static_cast<long>(data_.size()), DARA_CLEAR_TEXT);
        dara_primitive rec = {};
        ASSERT_EQ(dara_text(&inst_->ctrl, &item, params[0] == '1' ? 4 : 6, &rec), 0) << params;
    }
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].text, u"ABC'D");
    EXPECT_FLOAT_EQ(g_drawn[0].sx, 1000);
    EXPECT_FLOAT_EQ(g_drawn[0].sy, 2000);
}

// ---- alignment table ----

TEST(TextAlign, TableAndPieceAnchor) {
    EXPECT_EQ(dara_text_align_entry(0, 0), 3);
    EXPECT_EQ(dara_text_align_entry(3, 1), 14);
    EXPECT_EQ(dara_text_align_entry(4, 0), -1);
    EXPECT_EQ(dara_text_align_entry(5, 0), -1);
    EXPECT_EQ(dara_text_piece_anchor(3, 4, 6), 13);  // path down: centre top
    EXPECT_EQ(dara_text_piece_anchor(1, 0, 6), 5);   // path left: right base
    EXPECT_EQ(dara_text_piece_anchor(0, 7, 9), 3);
}

}  // namespace
