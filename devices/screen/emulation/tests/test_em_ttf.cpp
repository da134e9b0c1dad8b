// TrueType text: the font list and its cache file, face lookup, the helpers,
// and the glyph cells and boxes handed to the recording device "REC".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_ttf.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/testing/rec_device.h"
#include "platform/fonts/fnt_font.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

std::string installed_file(const char16_t* family, int weight = 0) {
    FntFaceInfo info;
    if (fnt_resolve(family, weight, 0, FNT_ANSI_CHARSET, &info) != FNT_OK) return {};
    return info.file;
}

// Each test has a cache folder of its own and leaves no TrueType state behind.
class EmTtf : public ::testing::Test {
protected:
    void SetUp() override {
        Dara_mem_init();
        em_ttf_release();
    }
    void TearDown() override { em_ttf_release(); }

    // Writes the cache file: UTF-16LE with a byte-order mark, or the bytes as they are.
    void write_cache(const std::string& text, bool wide = true) {
        std::ofstream f(cache.file(EM_TTF_CACHE_FILE), std::ios::binary);
        if (!wide) {
            f << text;
            return;
        }
        f << "\xFF\xFE";
        for (char16_t c : cvt_to_utf16(text))
            f.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    static std::string now(long shift = 0) {
        return std::to_string(static_cast<long>(std::time(nullptr)) + shift);
    }
    static std::vector<std::string> families() {
        std::vector<std::string> out;
        for (int i = 0; i < em_ttf_font_count(); i++) out.push_back(cvt_to_utf8(em_ttf_font_at(i)->family));
        return out;
    }
    static const em_ttf_font* entry(const char16_t* name) {
        const int i = em_ttf_find_entry(name, 0);
        return i >= 0 ? em_ttf_font_at(i) : nullptr;
    }

    TestDir cache;
    ScopedEnv env{"XDG_CACHE_HOME", cache.path().string()};
};

TEST_F(EmTtf, CacheFileTable) {
    struct Case {
        const char* name;
        std::string text;
        bool wide;
        int status;
        std::vector<std::string> families;
        int first_index;
    } cases[] = {
        {"two entries", now() + "\n2\nA;/f/a.ttf;0\nB b;/f/b.ttc;3\n", true, 0, {"A", "B b"}, 0},
        {"8-bit lines", now() + "\n1\nA;/f/a.ttf;2\n", false, 0, {"A"}, 2},
        {"hexadecimal index", now() + "\n1\nA;/f/a.ttf;0x1\n", true, 0, {"A"}, 1},
        {"no family", now() + "\n1\n;/f/a.ttf;0\n", true, 0, {"?"}, 0},
        {"two days old", now(-2 * 86400) + "\n1\nA;/f/a.ttf;0\n", true, EM_TTF_CACHE_TOO_OLD, {}, 0},
        {"a day ahead", now(2 * 86400) + "\n1\nA;/f/a.ttf;0\n", true, EM_TTF_CACHE_TOO_OLD, {}, 0},
        {"one entry short", now() + "\n3\nA;/f/a.ttf;0\nB;/f/b.ttf;0\n", true, EM_TTF_CACHE_BAD_COUNT, {}, 0},
        {"two fields", now() + "\n1\nA;/f/a.ttf\n", true, EM_TTF_CACHE_BAD_LINE, {}, 0},
        {"index not a number", now() + "\n1\nA;/f/a.ttf;one\n", true, EM_TTF_CACHE_BAD_INDEX, {}, 0},
        {"time not a number", "yesterday\n1\nA;/f/a.ttf;0\n", true, EM_TTF_CACHE_BAD_HEAD, {}, 0},
        {"one byte", "x", false, EM_TTF_CACHE_BAD_HEAD, {}, 0},
        {"mark only", "", true, EM_TTF_CACHE_BAD_HEAD, {}, 0},
        {"blank line", now() + "\n2\nA;/f/a.ttf;0\n\nB;/f/b.ttf;0\n", true, EM_TTF_CACHE_BAD_LINE, {}, 0},
        {"negative count", now() + "\n-1\n", true, EM_TTF_CACHE_BAD_HEAD, {}, 0},
        {"binary", std::string("\x01\xFF\x00;;\x80\n\n\x00", 9), false, EM_TTF_CACHE_BAD_HEAD, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        em_ttf_font_list_clear();
        write_cache(c.text, c.wide);
        int rebuild = 0;
        EXPECT_EQ(em_ttf_cache_read(&rebuild), c.status);
        EXPECT_EQ(rebuild, c.status ? 1 : 0);
        EXPECT_EQ(families(), c.families);
        if (!c.families.empty()) {
            EXPECT_EQ(em_ttf_font_at(0)->face_index, c.first_index);
        }
    }
    fs::remove(cache.file(EM_TTF_CACHE_FILE));
    int rebuild = 0;
    EXPECT_EQ(em_ttf_cache_read(&rebuild), EM_TTF_CACHE_NO_FILE);
}

TEST_F(EmTtf, CacheRoundTripLeavesOutEmptyNames) {
    EXPECT_EQ(em_ttf_font_add(u"Sans", "/f/s.ttf", 0), 1);
    EXPECT_EQ(em_ttf_font_add(u"Sans", "/f/other.ttf", 1), 0);  // the name is listed
    EXPECT_EQ(em_ttf_font_add(u"", "/f/e.ttf", 0), 0);          // no name: never listed
    EXPECT_EQ(em_ttf_font_add(u"Caf\u00e9 \u6587", "/f/\u00e9.ttc", 7), 1);
    EXPECT_EQ(em_ttf_cache_write(0), 0);
    EXPECT_FALSE(fs::exists(cache.file(EM_TTF_CACHE_FILE)));
    ASSERT_EQ(em_ttf_cache_write(1), 0);
    em_ttf_font_list_clear();
    int rebuild = 0;
    ASSERT_EQ(em_ttf_cache_read(&rebuild), 0);
    ASSERT_EQ(em_ttf_font_count(), 2);
    EXPECT_EQ(em_ttf_font_at(1)->family, u"Caf\u00e9 \u6587");
    EXPECT_EQ(em_ttf_font_at(1)->path, "/f/\u00e9.ttc");
    EXPECT_EQ(em_ttf_font_at(1)->face_index, 7);
}

TEST_F(EmTtf, FirstUseScansNextReadsStaleRebuilds) {
    const long scans = em_ttf_scan_count();
    ASSERT_EQ(em_ttf_init("winfontreg"), 0);
    EXPECT_EQ(em_ttf_scan_count(), scans + 1);
    ASSERT_TRUE(fs::exists(cache.file(EM_TTF_CACHE_FILE)));
    const std::vector<std::string> listed = families();
    // The twelve Liberation faces, under their family and style.
    EXPECT_EQ(listed.size(), 12u);
    ASSERT_NE(entry(u"liberation sans"), nullptr);
    EXPECT_EQ(entry(u"Liberation Sans")->path, installed_file(u"Liberation Sans"));
    EXPECT_NE(entry(u"Liberation Serif Bold Italic"), nullptr);

    em_ttf_release();
    EXPECT_EQ(em_ttf_font_count(), 0);
    ASSERT_EQ(em_ttf_init("winfontreg"), 0);
    EXPECT_EQ(em_ttf_scan_count(), scans + 1);  // read from the cache
    EXPECT_EQ(families(), listed);

    em_ttf_release();
    write_cache(now(-2 * 86400) + "\n1\nOld;/f/old.ttf;0\n");
    ASSERT_EQ(em_ttf_init("winfontreg"), 0);
    EXPECT_EQ(em_ttf_scan_count(), scans + 2);
    EXPECT_EQ(families(), listed);
    int rebuild = 0;
    EXPECT_EQ(em_ttf_cache_read(&rebuild), 0);  // written again, today
}

TEST_F(EmTtf, UnwritableCacheFolderStillGivesAList) {
    std::ofstream(cache.file("file")) << "x";
    ScopedEnv blocked("XDG_CACHE_HOME", cache.file("file") + "/below");
    ASSERT_EQ(em_ttf_init(nullptr), 0);
    EXPECT_EQ(em_ttf_font_count(), 12);
    EXPECT_EQ(em_ttf_cache_write(1), EM_TTF_WRITE_NO_FOLDER);
}

TEST_F(EmTtf, ScanOrderFollowsTheFontPath) {
    TestDir fonts;
    const std::string sans = installed_file(u"Liberation Sans");
    ASSERT_FALSE(sans.empty());
    // Upper case is a font file too; other names are not.
    fs::copy_file(sans, fonts.file("COPY.TTF"));
    fs::copy_file(sans, fonts.file("copy.otf"));
    // Files that are not fonts, or only the start of one, are passed over.
    std::ofstream(fonts.file("empty.ttc")).flush();
    std::ofstream(fonts.file("notes.ttf")) << "not a font";
    {
        std::ifstream in(sans, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(fonts.file("cut.ttf"), std::ios::binary) << head;
    }
    struct Case {
        std::string path;
        std::string sans_file;
    } cases[] = {
        {fonts.path().string(), fonts.file("COPY.TTF")},      // the folder, then the installed fonts
        {"winfontreg;" + fonts.path().string() + "/", sans},  // the installed fonts first
        {"/no/such/folder;" + fonts.path().string(), fonts.file("COPY.TTF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove(cache.file(EM_TTF_CACHE_FILE));
        ASSERT_EQ(em_ttf_init(c.path.c_str()), 0);
        ASSERT_NE(entry(u"Liberation Sans"), nullptr);
        EXPECT_EQ(entry(u"Liberation Sans")->path, c.sans_file);
        EXPECT_EQ(em_ttf_font_count(), 12);
        em_ttf_release();
    }
}

TEST_F(EmTtf, LookupTable) {
    ASSERT_EQ(em_ttf_init(nullptr), 0);
    const std::string sans = installed_file(u"Liberation Sans"), mono = installed_file(u"Liberation Mono");
    em_ttf_font_list_clear();
    em_ttf_font_add(u"Other", mono, 0);
    em_ttf_font_add(u"Arial", sans, 0);
    em_ttf_font_add(u"Arial Unicode MS", mono, 0);
    struct Case {
        const char16_t* name;
        int charset_type;
        int entry;
    } cases[] = {
        {u"Arial", 4, 2},   {u"Arial", 0, 1}, {u"arial", 4, 1},          {nullptr, 0, 1},
        {u" Arial ", 0, 1}, {u"OTHER", 0, 0}, {u"Arial Unicode", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? cvt_to_utf8(c.name) : "(none)");
        EXPECT_EQ(em_ttf_find_entry(c.name, c.charset_type), c.entry);
    }
    // Names without an entry: fontconfig's face when it stands for the name.
    struct Face {
        const char16_t* name;
        const char* family;  // null: no face
        const char* style;
    } faces[] = {
        {u"Helvetica", "Liberation Sans", "Regular"},
        {u"Helvetica-BoldOblique", "Liberation Sans", "Bold Italic"},
        {u"Times New Roman", "Liberation Serif", "Regular"},
        {u"No Such Face", nullptr, nullptr},
    };
    for (const Face& f : faces) {
        SCOPED_TRACE(cvt_to_utf8(f.name));
        FT_Face face = em_ttf_find_face(f.name, nullptr, 0);
        if (!f.family) {
            EXPECT_EQ(face, nullptr);
            continue;
        }
        ASSERT_NE(face, nullptr);
        EXPECT_STREQ(face->family_name, f.family);
        EXPECT_STREQ(face->style_name, f.style);
        FT_Done_Face(face);
    }
}

TEST_F(EmTtf, RotateAndWindows1252) {
    struct Turn {
        double angle, x, y;
    } turns[] = {{0, 2, 1},      {90, -1, 2},  {-270, -1, 2}, {180, -2, -1},
                 {-180, -2, -1}, {270, 1, -2}, {-90, 1, -2},  {45, std::sqrt(0.5), 3 * std::sqrt(0.5)}};
    for (const Turn& t : turns) {
        double v[2] = {2, 1};
        em_ttf_rotate(t.angle, v);
        EXPECT_NEAR(v[0], t.x, 1e-12) << t.angle;
        EXPECT_NEAR(v[1], t.y, 1e-12) << t.angle;
    }
    double exact[2] = {2, 1};
    em_ttf_rotate(90, exact);
    EXPECT_EQ(exact[0], -1);  // quarter turns are exact
    const std::uint32_t codes[][2] = {{0x80, 0x20AC}, {0xA0, 0x20}, {0x81, 0x81}, {0x8D, 0x8D},
                                      {0x9F, 0x178},  {0x41, 0x41}, {0xE9, 0xE9}, {0x20AC, 0x20AC}};
    for (const auto& c : codes) EXPECT_EQ(em_ttf_cp1252(c[0]), c[1]) << std::hex << c[0];
}

// ---- drawing onto "REC" ----

struct CellCall {
    int px, py, columns, rows, row_x, col_y;
    std::uint32_t key;
    std::vector<std::uint32_t> cells;
};
std::vector<CellCall> g_cells;
dara_slot_fn g_slots[DARA_SLOT_COUNT];

// The cell_array slot keeps the cells (valid only during the call) and goes on to "REC".
int capture_cells(void* device, void* argument, void* record) {
    const auto* a = static_cast<dara_cell_attr*>(argument);
    const auto* r = static_cast<dara_prim_cell*>(record);
    const auto* v = static_cast<const std::uint32_t*>(r->values);
    g_cells.push_back({r->px, r->py, r->columns, r->rows, r->row_x, r->col_y, a->transparent_colour,
                       std::vector<std::uint32_t>(v, v + std::int64_t(r->columns) * r->rows)});
    return rec_device()->slots[DARA_SLOT_CELL_ARRAY](device, argument, record);
}

class EmTtfRec : public EmTtf {
protected:
    void SetUp() override {
        EmTtf::SetUp();
        rec_reset();
        g_cells.clear();
        std::memcpy(g_slots, rec_device()->slots, sizeof g_slots);
        g_slots[DARA_SLOT_CELL_ARRAY] = capture_cells;
        saved_slots = dara_cur_slots;
        saved_state = dara_cur_state;
        dara_cur_slots = g_slots;
        std::memset(&state, 0, sizeof state);
        state.transform[0] = state.transform[4] = 1;  // VDC is device
        state.clip_box[0] = state.clip_box[1] = -100000;
        state.clip_box[2] = state.clip_box[3] = 100000;
        dara_cur_state = &state;
    }
    void TearDown() override {
        dara_cur_slots = saved_slots;
        dara_cur_state = saved_state;
        EmTtf::TearDown();
    }
    static dara_text_attr attr(float height, std::uint32_t colour = 0) {
        dara_text_attr a;
        std::memset(&a, 0, sizeof a);
        a.h.transparency = 1;
        a.h.drawing_mode = 3;
        a.font = 1;
        a.font_entry = u"Liberation Sans";
        a.expansion = 1;
        a.up[1] = 1;
        a.base[0] = 1;
        a.height = height;
        a.colour = colour;
        return a;
    }
    struct Text {
        std::u16string chars;
        dara_text_record r;
        Text(const char16_t* s, float x, float y) : chars(s) {
            std::memset(&r, 0, sizeof r);
            r.count = static_cast<int>(chars.size());
            r.string = chars.data();
            r.start_x = r.end_x = r.x = x;
            r.start_y = r.end_y = r.y = y;
        }
    };
    dara_slot_fn* saved_slots = nullptr;
    cgmState* saved_state = nullptr;
    cgmState state;
};

TEST_F(EmTtfRec, BlackTextIsGreyRedTextIsMonochrome) {
    struct Case {
        std::uint32_t colour, key;
        bool grey;
    } cases[] = {{0x00000000u, 0xFFFFFF00u, true}, {0xFF000000u, 0x00FFFF00u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        g_cells.clear();
        dara_text_attr a = attr(30, c.colour);
        Text t(u"Ox", 100, 200);
        ASSERT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
        ASSERT_EQ(g_cells.size(), 2u);
        int partial = 0, full = 0;
        for (const CellCall& call : g_cells) {
            EXPECT_EQ(call.key, c.key);
            EXPECT_EQ(call.row_x, call.columns);
            EXPECT_EQ(call.col_y, -call.rows);
            for (std::uint32_t v : call.cells) {
                if (v == c.key) continue;
                const int r = v >> 24, g = (v >> 16) & 0xFF, b = (v >> 8) & 0xFF;
                if (c.grey) {
                    EXPECT_TRUE(r == g && g == b) << std::hex << v;
                    (r > 0 ? partial : full)++;
                } else {
                    EXPECT_EQ(v, c.colour) << std::hex << v;
                    full++;
                }
            }
        }
        EXPECT_GT(full, 20);
        if (c.grey) {
            EXPECT_GT(partial, 5);  // anti-aliased edges
        }
        // The "O" stands on the base line at (100, 200), about the character height tall.
        const CellCall& o = g_cells[0];
        EXPECT_NEAR(o.px, 100, 3);
        EXPECT_NEAR(o.py, 200 + 30 * 1.0, 4);
        EXPECT_NEAR(o.rows, 31, 4);
    }
}

TEST_F(EmTtfRec, GlyphOutsideTheClipIsSkippedAndTheNextAdvanced) {
    dara_text_attr a = attr(30);
    Text whole(u"HH", 100, 200);
    ASSERT_EQ(em_ttf_text(nullptr, &a, &whole.r), 0);
    ASSERT_EQ(g_cells.size(), 2u);
    const int second = g_cells[1].px;
    g_cells.clear();
    state.clip_box[0] = second - 1;  // the first H lies left of the clip
    Text clipped(u"HH", 100, 200);
    ASSERT_EQ(em_ttf_text(nullptr, &a, &clipped.r), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    EXPECT_EQ(g_cells[0].px, second);
}

// A glyph of millions of pixels seen through a small clip (a close view)
// goes to the device as the cells around the clip: each is the whole
// glyph's cell at the same place, grey and monochrome alike.
TEST_F(EmTtfRec, LargeGlyphSeenInPartHandsOverTheCellsAroundTheClip) {
    for (const std::uint32_t colour : {0x00000000u, 0xFF000000u}) {
        SCOPED_TRACE(colour);
        dara_text_attr a = attr(2000, colour);
        g_cells.clear();
        Text whole(u"O", 0, 0);
        ASSERT_EQ(em_ttf_text(nullptr, &a, &whole.r), 0);
        ASSERT_EQ(g_cells.size(), 1u);
        const CellCall all = g_cells[0];
        ASSERT_GT(std::int64_t(all.columns) * all.rows, std::int64_t(1) << 20);
        // A window across the inner edge of the ring's left side, a little above its middle.
        const int x0 = all.px + 103, y0 = all.py - all.rows / 2 - 20, x1 = x0 + 300, y1 = y0 + 40;
        state.clip_box[0] = x0;
        state.clip_box[1] = y0;
        state.clip_box[2] = x1;
        state.clip_box[3] = y1;
        g_cells.clear();
        Text part(u"O", 0, 0);
        ASSERT_EQ(em_ttf_text(nullptr, &a, &part.r), 0);
        ASSERT_EQ(g_cells.size(), 1u);
        const CellCall& cut = g_cells[0];
        EXPECT_LT(std::int64_t(cut.columns) * cut.rows, 320 * 60);
        EXPECT_EQ(cut.row_x, cut.columns);
        EXPECT_EQ(cut.col_y, -cut.rows);
        // Every pixel of the clip is among the cells handed over, as in the whole glyph.
        EXPECT_LE(cut.px, x0);
        EXPECT_GE(cut.px + cut.columns, x1 + 1);
        EXPECT_GE(cut.py, y1 + 1);
        EXPECT_LE(cut.py - cut.rows, y0);
        int ink = 0;
        for (int r = 0; r < cut.rows; ++r)
            for (int c = 0; c < cut.columns; ++c) {
                const int wr = r + (all.py - cut.py), wc = c + (cut.px - all.px);
                ASSERT_TRUE(wr >= 0 && wr < all.rows && wc >= 0 && wc < all.columns);
                const std::uint32_t v = cut.cells[std::size_t(r) * cut.columns + c];
                ASSERT_EQ(v, all.cells[std::size_t(wr) * all.columns + wc]) << r << "," << c;
                ink += v != cut.key;
            }
        EXPECT_GT(ink, 0);
        EXPECT_LT(ink, cut.columns * cut.rows);  // the window holds the ring's edge
        state.clip_box[0] = state.clip_box[1] = -100000;
        state.clip_box[2] = state.clip_box[3] = 100000;
    }
}

// A device's glyph sink gets, instead of the cells, each glyph's values and
// the colour of each value: expanded, they are the cells, at the same place,
// grey (a byte a pixel) and monochrome (a bit) alike, whole or cut to the clip.
struct SinkCall {
    CellCall cells;
    int bits = 0, palette_count = 0;
};
std::vector<SinkCall> g_glyphs;
int capture_glyph(void*, const em_ttf_glyph& g, dara_cell_attr* a) {
    SinkCall call;
    call.bits = g.bits;
    call.palette_count = g.palette_count;
    call.cells = {g.px, g.py, g.columns, g.rows, g.columns, -g.rows, a->transparent_colour, {}};
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.columns; c++) {
            const unsigned char* row = g.values + std::int64_t(r) * g.pitch;
            const unsigned v = g.bits == 1 ? (row[c / 8] >> (7 - c % 8)) & 1 : row[c];
            call.cells.cells.push_back(v < unsigned(g.palette_count) ? g.palette[v] : 0x01020300u);
        }
    g_glyphs.push_back(call);
    return 0;
}

TEST_F(EmTtfRec, AGlyphSinkGetsTheValuesAndColoursOfTheCells) {
    for (const std::uint32_t colour : {0x00000000u, 0xFF000000u, 0x20406000u}) {
        for (const float height : {30.0f, 2000.0f}) {
            SCOPED_TRACE(std::to_string(colour) + " " + std::to_string(height));
            if (height > 1000) {
                // A window across the left side of the "O", a little above its middle.
                state.clip_box[0] = 100, state.clip_box[1] = 900;
                state.clip_box[2] = 500, state.clip_box[3] = 1000;
            }
            dara_text_attr a = attr(height, colour);
            g_cells.clear();
            Text cells(u"Og", 0, 0);
            ASSERT_EQ(em_ttf_text(nullptr, &a, &cells.r), 0);
            g_glyphs.clear();
            em_ttf_set_glyph_sink(capture_glyph, nullptr);
            Text sunk(u"Og", 0, 0);
            const int status = em_ttf_text(nullptr, &a, &sunk.r);
            em_ttf_set_glyph_sink(nullptr, nullptr);
            ASSERT_EQ(status, 0);
            ASSERT_FALSE(g_cells.empty());
            ASSERT_EQ(g_glyphs.size(), g_cells.size()) << "no cells go to the slot while the sink is set";
            for (std::size_t i = 0; i < g_cells.size(); i++) {
                const CellCall& want = g_cells[i];
                const SinkCall& got = g_glyphs[i];
                EXPECT_EQ(got.bits, colour == 0 ? 8 : 1);
                EXPECT_EQ(got.palette_count, colour == 0 ? 256 : 2);
                EXPECT_EQ(got.cells.px, want.px);
                EXPECT_EQ(got.cells.py, want.py);
                EXPECT_EQ(got.cells.columns, want.columns);
                EXPECT_EQ(got.cells.rows, want.rows);
                EXPECT_EQ(got.cells.key, want.key);
                EXPECT_EQ(got.cells.cells, want.cells);
            }
            state.clip_box[0] = state.clip_box[1] = -100000;
            state.clip_box[2] = state.clip_box[3] = 100000;
        }
    }
}

TEST_F(EmTtfRec, OpaqueTextFillsItsBoxFirst) {
    dara_text_attr a = attr(30);
    a.h.transparency = 0;
    a.aux_colour = 0x00FF0000u;
    Text t(u"H", 100, 200);
    ASSERT_EQ(em_ttf_text_extent(nullptr, &a, &t.r), 0);
    ASSERT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
    const std::vector<std::string>& trace = rec_trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].rfind("fill_area style=1", 0), 0u) << trace[0];
    EXPECT_NE(trace[0].find("fc=00FF0000 edge=0"), std::string::npos) << trace[0];
    // From the bottom row below the base line to the top row, from the start point.
    const auto* p = static_cast<dara_primitive*>(rec_last_record(DARA_SLOT_FILL_AREA));
    (void)p;  // valid only during the call: the trace has the points
    EXPECT_NE(trace[0].find("n=4 (100,"), std::string::npos) << trace[0];
    EXPECT_EQ(trace[1].rfind("cell_array", 0), 0u);
}

TEST_F(EmTtfRec, ExtentBoxRowsAndColumns) {
    dara_text_attr a = attr(30);
    Text t(u"HHHH", 0, 0);
    ASSERT_EQ(em_ttf_text_extent(nullptr, &a, &t.r), 0);
    const float(*box)[2] = t.r.extent_box;
    ASSERT_NE(box, nullptr);
    // Rows 0, base, half, cap, top up the y axis; the cap row is the character height.
    EXPECT_EQ(box[0][1], 0);
    EXPECT_NEAR(box[9][1], 30, 1);
    EXPECT_GT(box[3][1], 0);
    EXPECT_GT(box[12][1], box[9][1]);
    // Four H's at 96 dpi: 4 x 1479 / 2048 em of 40 pixels.
    EXPECT_NEAR(box[2][0], 4 * 1479 / 2048.0 * 40, 1);
    EXPECT_NEAR(box[1][0], std::trunc(box[2][0] / 2), 0.01);

    // Down: the box holds the glyphs' line advances, as wide as the widest.
    a.path = 3;
    Text v(u"AB", 0, 0);
    ASSERT_EQ(em_ttf_text_extent(nullptr, &a, &v.r), 0);
    const double line = 2355 / 1854.0 * 30;  // Liberation Sans: height / ascender x character height
    EXPECT_NEAR(v.r.extent_box[9][1] - v.r.extent_box[3][1], 2 * line, 1);
    EXPECT_NEAR(v.r.extent_box[2][0], 1366 / 2048.0 * 40, 1);
}

TEST_F(EmTtfRec, DownStacksAndSkewShears) {
    dara_text_attr a = attr(30);
    a.path = 3;
    a.halign = 1, a.valign = 1;  // left, top: the text position is the top-left corner of the box
    Text t(u"ABC", 100, 300);
    ASSERT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
    ASSERT_EQ(g_cells.size(), 3u);
    const double line = 2355 / 1854.0 * 30;
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(g_cells[i].px, 100, 3) << i;
        EXPECT_NEAR(g_cells[i].py, 300 - (i + 1) * line + 30, 4) << i;
    }

    // An up vector leaning 45 degrees forward: the stem of an "l" leans with it.
    g_cells.clear();
    dara_text_attr s = attr(60);
    s.up[0] = std::sqrt(0.5f), s.up[1] = std::sqrt(0.5f);
    Text l(u"l", 100, 100);
    ASSERT_EQ(em_ttf_text(nullptr, &s, &l.r), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    const CellCall& c = g_cells[0];
    auto ink_x = [&](int row) {
        double sum = 0, n = 0;
        for (int x = 0; x < c.columns; x++)
            if (c.cells[std::size_t(row) * c.columns + x] != c.key) sum += x, n++;
        return n ? sum / n : -1.0;
    };
    // Rows run downwards: the top row's ink lies right of the bottom row's by the height between.
    EXPECT_NEAR(ink_x(2) - ink_x(c.rows - 3), c.rows - 5, 3);
    EXPECT_GT(c.columns, c.rows - 5);
}

TEST_F(EmTtfRec, LeftAndUpRunFromTheTextPosition) {
    const double line = 2355 / 1854.0 * 30;
    // Left, right and base aligned: "A" ends at the position, "B" stands left of it.
    dara_text_attr left = attr(30);
    left.path = 1, left.halign = 3, left.valign = 4;
    Text l(u"AB", 300, 100);
    ASSERT_EQ(em_ttf_text(nullptr, &left, &l.r), 0);
    ASSERT_EQ(g_cells.size(), 2u);
    EXPECT_NEAR(g_cells[0].px + g_cells[0].columns, 300, 2);
    EXPECT_NEAR(g_cells[1].px + g_cells[1].columns, g_cells[0].px, 4);
    // Up, left and bottom aligned: "B" one line above "A".
    g_cells.clear();
    dara_text_attr up = attr(30);
    up.path = 2, up.halign = 1, up.valign = 4;
    Text u(u"AB", 100, 100);
    ASSERT_EQ(em_ttf_text(nullptr, &up, &u.r), 0);
    ASSERT_EQ(g_cells.size(), 2u);
    EXPECT_NEAR(g_cells[0].py, 100 + 28, 3);
    EXPECT_NEAR(g_cells[1].py - g_cells[0].py, line, 1.5);
    EXPECT_NEAR(g_cells[1].px, g_cells[0].px, 3);
}

TEST_F(EmTtfRec, FontIndicesWithoutSlotAndOversizedGlyphs) {
    struct Case {
        int font;
        int raised;
    } cases[] = {{0, 1}, {-3, 1}, {256, 256}, {300, 300}, {100000, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        g_cells.clear();
        dara_text_attr a = attr(20);
        a.font = c.font;
        Text t(u"A", 50, 50);
        EXPECT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
        EXPECT_EQ(a.font, c.raised);
        EXPECT_EQ(g_cells.size(), 1u);
    }
    // A glyph of more than 16 million pixels is not drawn.
    g_cells.clear();
    dara_text_attr big = attr(5000);
    Text t(u"W.", 0, 0);
    EXPECT_EQ(em_ttf_text(nullptr, &big, &t.r), 0);  // the "." is drawn after the "W" is refused
    EXPECT_EQ(g_cells.size(), 1u);
    Text w(u"W", 0, 0);
    EXPECT_EQ(em_ttf_text(nullptr, &big, &w.r), DARA_ST_NO_MEMORY);
    // Sizes that cannot be drawn draw nothing.
    for (float h : {0.0f, -5.0f, 1e12f, NAN}) {
        dara_text_attr odd = attr(h);
        Text x(u"A", 0, 0);
        EXPECT_EQ(em_ttf_text(nullptr, &odd, &x.r), 0);
        EXPECT_EQ(em_ttf_text_extent(nullptr, &odd, &x.r), 0);
    }
    EXPECT_EQ(g_cells.size(), 1u);
    // Positions and factors that cannot be drawn draw nothing.
    struct Odd {
        float x, expansion, spacing;
    } odd[] = {{NAN, 1, 0}, {1e30f, 1, 0}, {-1e30f, 1, 0}, {0, NAN, 0},
               {0, -1, 0},  {0, 1, NAN},   {0, 1e30f, 0}};
    for (const Odd& o : odd) {
        dara_text_attr a = attr(20);
        a.expansion = o.expansion;
        a.spacing = o.spacing;
        Text x(u"AB", o.x, 0);
        em_ttf_text(nullptr, &a, &x.r);
        em_ttf_text_extent(nullptr, &a, &x.r);
    }
    EXPECT_LE(g_cells.size(), 2u);  // at most the first "A" of a text whose spacing is not a number
}

TEST_F(EmTtfRec, UnknownNameFallsBackToArial) {
    ASSERT_EQ(em_ttf_init(nullptr), 0);
    em_ttf_font_list_clear();  // nothing listed: fontconfig's face for "arial" stands in
    dara_text_attr a = attr(20);
    a.font_entry = u"No Such Face";
    Text t(u"A", 0, 0);
    EXPECT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
    EXPECT_EQ(g_cells.size(), 1u);
}

TEST_F(EmTtfRec, ASlotFollowsTheNameOfItsIndex) {
    // Font 1 names another face (the next metafile's list): "i" advances differ.
    std::vector<int> second;
    for (const char16_t* name : {u"Liberation Serif", u"Liberation Mono", u"Liberation Serif"}) {
        g_cells.clear();
        dara_text_attr a = attr(30);
        a.font_entry = name;
        Text t(u"ii", 0, 0);
        ASSERT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
        ASSERT_EQ(g_cells.size(), 2u);
        second.push_back(g_cells[1].px - g_cells[0].px);
    }
    EXPECT_NEAR(second[1], 1229 / 2048.0 * 40, 1.5);  // the monospaced advance
    EXPECT_LT(second[0], second[1] - 5);
    EXPECT_EQ(second[2], second[0]);
}

TEST_F(EmTtfRec, FaceWithoutAscenderUsesTheEmSquare) {
    // A copy of Liberation Sans whose horizontal header gives an ascender of 0.
    const std::string sans = installed_file(u"Liberation Sans");
    std::ifstream in(sans, std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16be = [&](std::size_t at) {
        return (static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]);
    };
    auto u32be = [&](std::size_t at) { return (std::uint32_t(u16be(at)) << 16) | u16be(at + 2); };
    const int tables = u16be(4);
    std::size_t hhea = 0;
    for (int t = 0; t < tables; t++)
        if (font.compare(12 + 16 * t, 4, "hhea") == 0) hhea = u32be(12 + 16 * t + 8);
    ASSERT_GT(hhea, 0u);
    font[hhea + 4] = font[hhea + 5] = 0;
    TestDir fonts;
    std::ofstream(fonts.file("flat.ttf"), std::ios::binary) << font;
    ASSERT_EQ(em_ttf_init(fonts.path().string().c_str()), 0);
    ASSERT_EQ(entry(u"Liberation Sans")->path, fonts.file("flat.ttf"));
    FT_Face flat = em_ttf_find_face(u"Liberation Sans", nullptr, 0);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->ascender, 0);
    FT_Done_Face(flat);
    for (int path : {0, 3}) {
        SCOPED_TRACE(path);
        g_cells.clear();
        dara_text_attr a = attr(30);
        a.path = path;
        Text t(u"AB", 100, 300);
        ASSERT_EQ(em_ttf_text_extent(nullptr, &a, &t.r), 0);
        for (int k = 0; k < 15; k++) {
            EXPECT_TRUE(std::isfinite(t.r.extent_box[k][0]) && std::isfinite(t.r.extent_box[k][1])) << k;
            EXPECT_LT(std::fabs(t.r.extent_box[k][1]), 200) << k;
        }
        ASSERT_EQ(em_ttf_text(nullptr, &a, &t.r), 0);
        EXPECT_EQ(g_cells.size(), 2u);
    }
}

}  // namespace
