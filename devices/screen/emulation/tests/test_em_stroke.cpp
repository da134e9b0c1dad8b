// The stroke-font text on the recording device "REC": .fnt files written by
// the font writer into a private folder, the alias table and name scores, and
// the polylines and polygon sets the text becomes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "devices/screen/emulation/em_stroke.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/element_runner.h"
#include "tests/support/test_paths.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_em_stroke {

namespace fs = std::filesystem;

namespace {

// ---- fixture fonts ----

struct GlyphDef {
    unsigned char code;
    short advance;
    std::vector<short> words;
};

em_font make_font(const std::vector<GlyphDef>& defs, std::vector<em_glyph>* glyphs, std::vector<short>* words,
                  bool stroke = true) {
    for (const GlyphDef& d : defs) {
        em_glyph g = {};
        g.code = d.code;
        g.advance = d.advance;
        g.first_word = static_cast<int>(words->size());
        glyphs->push_back(g);
        words->insert(words->end(), d.words.begin(), d.words.end());
    }
    em_font f = {};
    f.glyph_count = static_cast<int>(glyphs->size());
    f.word_count = static_cast<int>(words->size());
    f.flags = stroke ? EM_FNT_STROKE_FLAG : 0;
    f.cell_left = 0;
    f.bottom_line = -20;
    f.cell_right = 100;
    f.top_line = 120;
    f.cap_height = 100;
    f.pitch_top = 120;
    f.pitch_bottom = -20;
    f.glyphs = glyphs->data();
    f.words = words->data();
    return f;
}

// A stroke font: 'A' two strokes, 'B' one curve, 'L' two contours split by
// an 'l', 'C' a curve back to its start, '?' one slanted stroke.
const std::vector<GlyphDef> kStrokeGlyphs = {
    {' ', 50, {}},
    {'A', 100, {'m', 0, 0, 'd', 50, 100, 'd', 100, 0, 'm', 25, 50, 'd', 75, 50}},
    {'B', 100, {'m', 0, 0, 'b', 0, 100, 100, 100, 100, 0}},
    {'L', 100, {'m', 0, 0, 'd', 0, 100, 'l', 50, 0, 'd', 50, 100}},
    {'C', 100, {'m', 0, 0, 'b', 50, 50, -50, 50, 0, 0}},
    {'?', 60, {'m', 0, 0, 'd', 30, 100}},
    {'X', 100, {'m', 0, 0, 'd', 100, 100, 'd'}},                        // its last operation is cut short
    {'U', 100, {'m', 0, 0, 'd', 10, 10, 7, 'm', 50, 50, 'd', 60, 60}},  // an unknown word
};

// An outline font: 'O' a square with a square hole.
const std::vector<GlyphDef> kOutlineGlyphs = {
    {'O', 100, {'m', 0, 0, 'd', 100, 0, 'd', 100, 100, 'l', 20, 20, 'd', 80, 20, 'd', 80, 80}},
};

fs::path private_folder() {
    const char* base = std::getenv("LUMBREL_TEST_TMP");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string templ = (root / "stroke-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    return made ? fs::path(made) : root;
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// ---- slot capture ----

struct Call {
    int slot;
    int width;
    std::uint32_t colour;
    std::vector<dara_point> points;
    std::vector<int> flags;
};
std::vector<Call> g_calls;

int capture(int slot, void* argument, void* record) {
    const auto* p = static_cast<const dara_primitive*>(record);
    Call c{slot, 0, 0, std::vector<dara_point>(p->points, p->points + p->count), {}};
    if (slot == DARA_SLOT_POLYLINE) {
        const auto* l = static_cast<const dara_line_attr*>(argument);
        c.width = l->width;
        c.colour = l->colour;
    } else {
        const auto* f = static_cast<const dara_fill_attr*>(argument);
        c.colour = f->fill_colour;
        if (p->edge_flags) c.flags.assign(p->edge_flags, p->edge_flags + p->count);
    }
    g_calls.push_back(c);
    return 0;
}
int capture_polyline(void*, void* a, void* r) {
    return capture(DARA_SLOT_POLYLINE, a, r);
}
int capture_polygon_sets(void*, void* a, void* r) {
    return capture(DARA_SLOT_POLYGON_SETS, a, r);
}
int capture_fill_area(void*, void* a, void* r) {
    return capture(DARA_SLOT_FILL_AREA, a, r);
}

class EmStroke : public ElementTest {
protected:
    void SetUp() override {
        ElementTest::SetUp();
        em_mapfnts_reset();
        folder = private_folder();
        path = folder.string();
        std::vector<em_glyph> g1, g2;
        std::vector<short> w1, w2;
        em_font stroke = make_font(kStrokeGlyphs, &g1, &w1);
        ASSERT_EQ(em_fnt_write((folder / "test.fnt").c_str(), &stroke), 0);
        em_font outline = make_font(kOutlineGlyphs, &g2, &w2, false);
        ASSERT_EQ(em_fnt_write((folder / "outline.fnt").c_str(), &outline), 0);
        write_text(folder / "alias.fnt",
                   "# file  font name\n"
                   "dummy.fnt decoration bold italic\n"
                   "\n"
                   "test.fnt Test Font\n"
                   "outline.fnt Outline Font\n"
                   "missing.fnt Missing Font\n");
        saved[0] = dara_cur_slots[DARA_SLOT_POLYLINE];
        saved[1] = dara_cur_slots[DARA_SLOT_POLYGON_SETS];
        saved[2] = dara_cur_slots[DARA_SLOT_FILL_AREA];
        dara_cur_slots[DARA_SLOT_POLYLINE] = capture_polyline;
        dara_cur_slots[DARA_SLOT_POLYGON_SETS] = capture_polygon_sets;
        dara_cur_slots[DARA_SLOT_FILL_AREA] = capture_fill_area;
        g_calls.clear();
    }
    void TearDown() override {
        dara_cur_slots[DARA_SLOT_POLYLINE] = saved[0];
        dara_cur_slots[DARA_SLOT_POLYGON_SETS] = saved[1];
        dara_cur_slots[DARA_SLOT_FILL_AREA] = saved[2];
        em_mapfnts_reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
        ElementTest::TearDown();
    }
    // Upright text of height 100 (one glyph unit a device unit), left and
    // base aligned, in font index 1 named `name`.
    dara_text_attr attr(const char16_t* name = u"Test Font") {
        dara_text_attr t;
        dara_attr_text(&t);
        t.font = 1;
        t.font_entry = name;
        t.font_path = path.c_str();
        t.expansion = 1;
        t.spacing = 0;
        t.path = 0;
        t.halign = 1;
        t.valign = 4;
        t.up[0] = 0, t.up[1] = 1;
        t.base[0] = 1, t.base[1] = 0;
        t.height = 100;
        t.colour = 0x11223300u;
        t.h.transparency = 1;
        return t;
    }
    int draw(dara_text_attr t, const std::u16string& text, float x = 16000, float y = 16000) {
        s16 = text;
        dara_text_record r = {};
        r.string = s16.data();
        r.count = static_cast<int>(s16.size());
        r.x = x;
        r.y = y;
        g_calls.clear();
        return em_stroke(rec_handle(), &t, &r);
    }
    // Message i of the log ends with `text` (the log puts the level's tag before it).
    static bool said(std::size_t i, const std::string& text) {
        const std::string& m = i < messages().size() ? messages()[i] : std::string();
        return m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0;
    }
    static dara_point origin(float x = 16000, float y = 16000) { return dara_vdc_to_point(x, y); }

    fs::path folder;
    std::string path;
    std::u16string s16;
    dara_slot_fn saved[3] = {};
};

// ---- the file ----

TEST(EmFntFile, ParkMillerStream) {
    std::int32_t s = 1;
    std::int32_t v = 0;
    for (int i = 0; i < 10000; i++) v = em_fnt_random(&s);
    EXPECT_EQ(v, 1043618065);
}

TEST_F(EmStroke, WrittenFontLoadsBack) {
    em_alias_row row = {};
    ASSERT_EQ(loadfnt(&row, (folder / "test.fnt").c_str()), 0);
    const em_font& f = row.font;
    ASSERT_EQ(f.glyph_count, static_cast<int>(kStrokeGlyphs.size()));
    EXPECT_EQ(f.flags, EM_FNT_STROKE_FLAG);
    EXPECT_EQ(f.cap_height, 100);
    EXPECT_EQ(f.bottom_line, -20);
    EXPECT_EQ(f.pitch_top - f.pitch_bottom, 140);
    int at = 0;
    for (std::size_t i = 0; i < kStrokeGlyphs.size(); i++) {
        EXPECT_EQ(f.glyphs[i].code, kStrokeGlyphs[i].code);
        EXPECT_EQ(f.glyphs[i].advance, kStrokeGlyphs[i].advance);
        EXPECT_EQ(f.glyphs[i].first_word, at);
        for (short w : kStrokeGlyphs[i].words) EXPECT_EQ(f.words[at++], w);
    }
    EXPECT_EQ(f.lookup['B'], 2);
    EXPECT_EQ(f.lookup['b'], -1);
    em_font_free(&row.font);

    // A kerning pair is kept with the font.
    std::vector<em_glyph> g;
    std::vector<short> w;
    em_font k = make_font(kStrokeGlyphs, &g, &w);
    em_kern pair = {'A' * 256 + 'B', 80};
    k.kerns = &pair;
    k.kern_count = 1;
    ASSERT_EQ(em_fnt_write((folder / "kern.fnt").c_str(), &k), 0);
    ASSERT_EQ(loadfnt(&row, (folder / "kern.fnt").c_str()), 0);
    ASSERT_EQ(row.font.kern_count, 1);
    EXPECT_EQ(row.font.kerns[0].key, 'A' * 256 + 'B');
    EXPECT_EQ(row.font.kerns[0].advance, 80);
    em_font_free(&row.font);
    EXPECT_EQ(loadfnt(&row, (folder / "none.fnt").c_str()), 1);
}

// Hostile files: every one is refused with 2 and leaves the row empty.
TEST_F(EmStroke, MalformedFilesAreRefused) {
    std::string good;
    {
        std::ifstream in(folder / "test.fnt", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(good.size(), 26u + 12u);
    const auto with = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        std::string s = good;
        std::size_t i = at;
        for (unsigned char b : bytes) s[i++] = static_cast<char>(b);
        return s;
    };
    const std::size_t glyph1 = 26 + 12;  // the second glyph record
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 10)},
        {"negative glyph count", with(0, {0xFF, 0xFE})},
        {"negative kerning count", with(2, {0x80, 0x00})},
        {"negative word count", with(4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"word count past the end", with(4, {0x00, 0x01, 0x00, 0x00})},
        {"kerning pairs past the end", with(2, {0x00, 0x40})},
        {"glyph words past the stroke words", with(glyph1 + 8, {0x00, 0x00, 0x7F, 0xFF})},
        {"glyph words going back", with(glyph1 + 24 + 8, {0x00, 0x00, 0x00, 0x00})},
        {"negative first word", with(26 + 8, {0xFF, 0xFF, 0xFF, 0xF0})},
        {"words cut short", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        write_text(folder / "bad.fnt", c.bytes);
        em_alias_row row = {};
        EXPECT_EQ(loadfnt(&row, (folder / "bad.fnt").c_str()), 2) << c.what;
        EXPECT_EQ(row.font.glyphs, nullptr) << c.what;
        EXPECT_EQ(row.font.words, nullptr) << c.what;
        EXPECT_EQ(row.font.glyph_count, 0) << c.what;
    }
}

// ---- names ----

TEST_F(EmStroke, NamesScoreAgainstTheBuiltInRows) {
    // No "alias.fnt": the built-in table.
    ASSERT_EQ(em_mapfnts(nullptr, u"Times Bold"), 4);
    ASSERT_EQ(em_alias_table_last(), 38);
    struct Case {
        const char* name;
        int row;
        int score;
    } cases[] = {
        {"Times Bold", 4, 0x7FFFFFFF},
        {"Bold Times", 4, 0x7FFFFFFE},
        {"Helvetica Narrow", 7, 100},
        {"Helvetica Narrow", 10, 100},
        {"Bold", 4, 0},
        {"Helvetica", 7, 0x7FFFFFFF},
        {"Helvetica ", 7, 100},
        {"helvetica-OBLIQUE", 8, 0x7FFFFFFF},
        {"nbs hershey:complex roman", 25, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(em_font_name_score(c.name, em_alias_table_row(c.row)->font_name), c.score) << c.name;
    struct Map {
        const char16_t* name;
        int row;
    } maps[] = {{u"Times Bold", 4}, {u"Bold Times", 4}, {u"Helvetica Narrow", 7}, {u"Bold", 0},
                {u"", 1},           {nullptr, 1},       {u"Courier-Bold", 16}};
    for (const Map& m : maps) EXPECT_EQ(em_mapfnts(nullptr, m.name), m.row);
}

TEST_F(EmStroke, AliasFileRows) {
    // The first row gives the decoration words and is never selected; blank
    // lines and comments are no rows.
    EXPECT_EQ(em_mapfnts(path.c_str(), u"Test Font"), 1);
    EXPECT_EQ(em_alias_table_last(), 3);
    EXPECT_STREQ(em_alias_table_row(1)->file_name, "test.fnt");
    EXPECT_STREQ(em_alias_table_row(3)->font_name, "Missing Font");
    EXPECT_EQ(em_mapfnts(path.c_str(), u"decoration"), 0);
    em_mapfnts_reset();

    // One row only: the built-in table.
    write_text(folder / "alias.fnt", "# only one\nfirst.fnt First\n");
    EXPECT_EQ(em_mapfnts(path.c_str(), u"Times-Roman"), 2);
    EXPECT_EQ(em_alias_table_last(), 38);
    em_mapfnts_reset();

    // A long line stays whole; more than ten words and long words are cut.
    const std::string long_name = std::string(1500, 'x');
    write_text(folder / "alias.fnt",
               "dummy.fnt bold\nlong.fnt " + long_name + "\nmany.fnt a b c d e f g h i j k l\n");
    EXPECT_EQ(em_mapfnts(path.c_str(), u"z"), 0);
    EXPECT_EQ(std::string(em_alias_table_row(1)->font_name), long_name);
    EXPECT_EQ(em_font_name_score("a b c d e f g h i j", em_alias_table_row(2)->font_name), 0x7FFFFFFF);
    EXPECT_EQ(em_font_name_score(long_name.c_str(), em_alias_table_row(1)->font_name), 0x7FFFFFFF);
    em_mapfnts_reset();

    // A line that begins with a NUL character ends the file; lines of blanks
    // are no rows; a file name alone gives a row with an empty name.
    write_text(folder / "alias.fnt",
               std::string("dummy.fnt bold\n  \t \nname-only.fnt\n\t first.fnt  First  \n") + '\0' +
                   "after.fnt After\n");
    EXPECT_EQ(em_mapfnts(path.c_str(), u"First"), 2);
    EXPECT_EQ(em_alias_table_last(), 2);
    EXPECT_STREQ(em_alias_table_row(1)->font_name, "");
    EXPECT_STREQ(em_alias_table_row(2)->file_name, "first.fnt");
    EXPECT_STREQ(em_alias_table_row(2)->font_name, "First");
}

// A table of more than 1024 rows is read up to its 1024th row, and the log says
// so (its rows grow by doubling, so a long file is read in time linear in its
// length).
std::string g_alias_log;
int keep_alias_log(int, const char* text) {
    g_alias_log += text;
    return 1;
}

TEST_F(EmStroke, AliasFileRowsPastTheCapAreNotRead) {
    fs::copy_file(fs::path(LUMBREL_SOURCE_DIR) / "devices/screen/tests/data/alias_rows_past_the_cap.fnt",
                  folder / "alias.fnt", fs::copy_options::overwrite_existing);
    g_alias_log.clear();
    log_set_hook(keep_alias_log);
    EXPECT_EQ(em_mapfnts(path.c_str(), u"Past The Cap"), 0);
    log_set_hook(nullptr);
    EXPECT_NE(g_alias_log.find("more than 1024 rows"), std::string::npos) << g_alias_log;
    EXPECT_EQ(em_alias_table_last(), 1023);
    EXPECT_STREQ(em_alias_table_row(1023)->font_name, "A");
    EXPECT_EQ(em_mapfnts(path.c_str(), u"A"), 1);
}

// ---- drawing ----

TEST_F(EmStroke, StrokeGlyphsBecomePolylines) {
    ASSERT_EQ(draw(attr(), u"AL"), 0);
    const dara_point o = origin();
    ASSERT_EQ(g_calls.size(), 4u);  // A: two strokes; L: two contours, each its own polyline
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.slot, DARA_SLOT_POLYLINE);
        EXPECT_EQ(c.width, 800);  // 8 x the height
        EXPECT_EQ(c.colour, 0x11223300u);
    }
    EXPECT_EQ(g_calls[0].points.size(), 3u);
    EXPECT_EQ(g_calls[0].points[1].x, o.x + 50);
    EXPECT_EQ(g_calls[0].points[1].y, o.y + 100);
    EXPECT_EQ(g_calls[2].points[0].x, o.x + 100);  // L after A's advance
    EXPECT_EQ(g_calls[3].points[0].x, o.x + 150);

    // A curve flattens into segments under one device unit's chord, at most 64.
    ASSERT_EQ(draw(attr(), u"B"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_GT(g_calls[0].points.size(), 10u);
    EXPECT_LE(g_calls[0].points.size(), 65u);
    EXPECT_EQ(g_calls[0].points.back().x, o.x + 100);
    EXPECT_EQ(g_calls[0].points.back().y, o.y);
    // A curve back to its start adds its end point only.
    ASSERT_EQ(draw(attr(), u"C"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].points.size(), 2u);
    // A glyph whose last operation is cut short ends before it.
    ASSERT_EQ(draw(attr(), u"X"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].points.size(), 2u);
    // An unknown word ends its glyph (what came before it is drawn) and is
    // logged; the next glyph is drawn.
    messages().clear();
    ASSERT_EQ(draw(attr(), u"UA"), 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].points.size(), 2u);
    EXPECT_EQ(g_calls[1].points[0].x, origin().x + 100);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(said(0, "genLetter: error for letter = 85\n"));
}

TEST_F(EmStroke, OutlineGlyphsBecomePolygonSets) {
    ASSERT_EQ(draw(attr(u"Outline Font"), u"O"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].slot, DARA_SLOT_POLYGON_SETS);
    EXPECT_EQ(g_calls[0].colour, 0x11223300u);
    EXPECT_EQ(g_calls[0].flags, (std::vector<int>{0, 0, 2, 0, 0, 2}));
}

TEST_F(EmStroke, LinesPathsAndCodes) {
    const dara_point o = origin();
    // Two lines, the second one line advance (140 units) below the first.
    ASSERT_EQ(draw(attr(), u"A\r\nA"), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].points[0].x, o.x);
    EXPECT_EQ(g_calls[0].points[0].y, o.y);
    EXPECT_EQ(g_calls[2].points[0].x, o.x);
    EXPECT_EQ(g_calls[2].points[0].y, o.y - 140);
    // A line feed alone is no break.
    ASSERT_EQ(draw(attr(), u"A\nA"), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[2].points[0].y, o.y);

    // Path left: reversed, and the text ends at its position.
    dara_text_attr left = attr();
    left.path = 1;
    left.halign = 0;
    ASSERT_EQ(draw(left, u"AL"), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].points[0].x, o.x - 200);  // L first
    EXPECT_EQ(g_calls[0].points[1].x, o.x - 200);
    EXPECT_EQ(g_calls[2].points[0].x, o.x - 100);

    // Path down: stacked upward in reverse under the top-aligned position,
    // each glyph centred on the column.
    dara_text_attr down = attr();
    down.path = 3;
    down.halign = 0;
    down.valign = 0;
    ASSERT_EQ(draw(down, u"?A"), 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_LT(g_calls[0].points[0].y, g_calls[2].points[0].y);  // A below '?'
    EXPECT_EQ(g_calls[0].points[0].x, o.x - 50);                // centred: A 100 wide
    EXPECT_EQ(g_calls[0].points[0].y, o.y - 260);               // two pitches of 140, less the base
    EXPECT_EQ(g_calls[2].points[0].x, o.x - 30);                // '?' 60 wide
    EXPECT_LE(g_calls[2].points[1].y, o.y);

    // A code above 255 is '?'.
    ASSERT_EQ(draw(attr(), u"\u0416"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].points[1].x - g_calls[0].points[0].x, 30);

    // Small text keeps the minimum stroke width of one device unit.
    dara_text_attr small = attr();
    small.height = 10;
    ASSERT_EQ(draw(small, u"A"), 0);
    EXPECT_EQ(g_calls[0].width, 100);
}

TEST_F(EmStroke, OpaqueTextFillsItsBoxFirst) {
    dara_text_attr t = attr();
    t.h.transparency = 0;
    t.aux_colour = 0xABCDEF00u;
    ASSERT_EQ(draw(t, u"A"), 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].slot, DARA_SLOT_FILL_AREA);
    EXPECT_EQ(g_calls[0].colour, 0xABCDEF00u);
    const dara_point o = origin();
    ASSERT_EQ(g_calls[0].points.size(), 4u);
    // Corners truncated, where the glyphs' points are rounded.
    EXPECT_NEAR(g_calls[0].points[0].x, o.x, 1);
    EXPECT_NEAR(g_calls[0].points[0].y, o.y - 20, 1);  // the bottom line
    EXPECT_NEAR(g_calls[0].points[2].x, o.x + 100, 1);
    EXPECT_NEAR(g_calls[0].points[2].y, o.y + 120, 1);  // the top line

    // Measuring draws nothing but still finds the font and lays the line out.
    dara_text_record r = {};
    s16 = u"AB";
    r.string = s16.data();
    r.count = 2;
    g_calls.clear();
    ASSERT_EQ(em_stroke_text_extent(rec_handle(), &t, &r), 0);
    EXPECT_TRUE(g_calls.empty());
    ASSERT_NE(r.extent_box, nullptr);
    EXPECT_FLOAT_EQ(r.extent_box[2][0], 200);   // bottom-right
    EXPECT_FLOAT_EQ(r.extent_box[14][1], 140);  // top-right
    EXPECT_FLOAT_EQ(r.extent_box[3][1], 20);    // base-left
    EXPECT_FLOAT_EQ(r.extent_box[17][0], 0);
}

TEST_F(EmStroke, MissingFontsFallBackAndWarnOnce) {
    // A row whose file is missing: the default font (row 1 of this table,
    // test.fnt), with the two warnings once for the font index.
    messages().clear();
    ASSERT_EQ(draw(attr(u"Missing Font"), u"A"), 0);
    EXPECT_EQ(g_calls.size(), 2u);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_TRUE(said(0, "Fontname Missing Font not found.\n"));
    EXPECT_TRUE(said(1, "Using default font Test Font.\n"));
    ASSERT_EQ(draw(attr(u"Missing Font"), u"A"), 0);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(EmStroke, NoFontsOnThePath) {
    const fs::path empty = private_folder();
    const std::string empty_path = empty.string();
    messages().clear();
    dara_text_attr t = attr(u"Helvetica");
    t.font_path = empty_path.c_str();
    dara_text_record r = {};
    s16 = u"AB";
    r.string = s16.data();
    r.count = 2;
    ASSERT_EQ(em_stroke_text_extent(rec_handle(), &t, &r), EM_ST_NO_FONT);
    ASSERT_NE(r.extent_box, nullptr);
    EXPECT_EQ(r.extent_box[14][0], 0);  // measured as nothing
    em_mapfnts_reset();
    messages().clear();
    EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT);
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_TRUE(said(0, "Fontname Helvetica not found.\n"));
    // The index keeps its empty row: nothing drawn, nothing said.
    EXPECT_EQ(draw(t, u"A"), 0);
    EXPECT_EQ(messages().size(), 2u);
    em_mapfnts_reset();

    // No font path at all: said once a picture.
    t.font_path = nullptr;
    t.font = 2;
    EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT);
    t.font = 3;
    EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT);
    int warned = 0;
    for (std::size_t i = 0; i < messages().size(); i++)
        warned += said(i, "Font path not defined, might not be able to find '.fnt' files.\n");
    EXPECT_EQ(warned, 1);
    // Indexes 0 and above 256 are mapped once a picture too.
    for (int index : {0, 1000, -70000}) {
        t.font = index;
        EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT) << index;
        EXPECT_EQ(draw(t, u"A"), 0) << index;
    }
    // When the short list beside the cache is full, they are looked up every time.
    for (int index = 2000; index < 2020; index++) {
        t.font = index;
        EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT) << index;
    }
    t.font = 2019;
    EXPECT_EQ(draw(t, u"A"), EM_ST_NO_FONT);
    std::error_code ec;
    fs::remove_all(empty, ec);
}

}  // namespace

}  // namespace test_em_stroke
