// The raster device's slots called directly, each page captured through
// rasterOutput: page sizes, dash styles by resolution, escapes, the grey line
// rule, line types beyond the dash table, the clip rectangle, TrueType
// failures and glyphs, and cell arrays (turned and rotated).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/raster/ras_device.h"
#include "devices/screen/emulation/em_pip.h"
#include "devices/screen/emulation/em_ttf.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_cell.h"
#include "platform/fonts/fnt_font.h"
#include "raster/swr_dither.h"
#include "raster/swr_state.h"
#include "raster/tests/draw_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

// Opens a page through the fixture, calls slots on its handle, then checks either the renderer's
// global swr_page while the page is open or the image that closing it returns. Log text passes
// through a hook into one shared list, so a test can count warnings, also across several pages.
// The page, the log hook, the band budget and the renderer's globals are process-wide state: a
// test has one page open at a time, and the fixture puts the hook, budget and globals back
// afterwards. Pixels can be read only after the close, the swr_page fields are read before it.
std::vector<std::string> g_messages;
// Copies the text into a string of its own, so nothing here depends on the logger's buffer after
// the call. The level is ignored.
int hook(int, const char* text) {
    g_messages.emplace_back(text);
    return 0;
}
// Counts messages, not occurrences: a message that holds the part twice still adds 1.
int count(const std::string& part) {
    int n = 0;
    for (const auto& m : g_messages) n += m.find(part) != std::string::npos;
    return n;
}

class RasSlots : public ::testing::Test {
protected:
    // The list is emptied before the hook goes in, so a test starts with no messages from the test
    // before it or from the device's initialisation.
    void SetUp() override {
        Dara_mem_init();
        ras_init_device();
        g_messages.clear();
        log_set_hook(hook);
    }
    // A failed ASSERT leaves the test with its page still open, and it is closed here. That
    // happens before the hook is removed and the renderer's globals are set up again, since
    // closing still works on them.
    void TearDown() override {
        if (state) close();
        log_set_hook(nullptr);
        swr_set_band_budget(0, 0);
        swr_init_globals();
    }
    // The memset leaves every field not set here at zero. The resolution across is fixed at 300,
    // so a test that wants another sets it on the result; note that the length comes before the
    // width.
    modelInfo model(int colour_type, int raster_model, long dpi_along, long max_length, long max_width) {
        modelInfo m;
        std::memset(&m, 0, sizeof m);
        m.format = 1;
        m.res_across = 300;
        m.res_along = dpi_along;
        m.max_width = max_width;
        m.max_length = max_length;
        m.colour_type = colour_type;
        m.raster_model = raster_model;
        return m;
    }
    int open(modelInfo& m, float length = 0, float width = 0, int unit = DARA_UNIT_DOTS) {
        // The request points at this copy and at the fixture's callbacks, so both pointers outlive
        // the call even when the caller's model is a local of a loop.
        m_model = m;
        dara_open_request rq{};
        std::string folder = dir.path().string();
        rq.working_dir = folder.data();
        // The request's width runs along the paper and its height across it: a length of 25.4 mm
        // at 300 dpi becomes 300 rows, not 300 columns.
        rq.page_width = length;
        rq.page_height = width;
        rq.size_unit = unit;
        cb = callBacks{};
        cb.rasterOutput = drawtest::collect;
        rq.callbacks = &cb;
        rq.model = &m_model;
        const int r = ras_open(nullptr, nullptr, &rq);
        state = static_cast<ras_state*>(rq.handle);
        // Saved after the call, so that the out_ fields filled in by ras_open can be checked.
        request = rq;
        return r;
    }
    // The collector writes through a global pointer, which must be set before ras_close hands the
    // bands over and cleared before the local image goes out of reach. Clearing state as well
    // keeps TearDown from closing the page twice.
    drawtest::PageImage close() {
        drawtest::PageImage img;
        drawtest::g_image = &img;
        drawtest::g_calls = 0;
        ras_close(state, nullptr, nullptr);
        state = nullptr;
        drawtest::g_image = nullptr;
        return img;
    }
    // Colours hold red, green and blue from the top byte down, and the lowest byte is not part of
    // the colour. The defaults give a solid line of type 1, so a test states only what it varies.
    static dara_line_attr line(std::uint32_t colour, int type = 1, int width = 100) {
        dara_line_attr a{};
        a.h.drawing_mode = 3;
        a.h.transparency = 1;
        a.type = type;
        a.width = width;
        a.colour = colour;
        a.cap = 2;
        a.dash_cap = 2;
        a.join = 2;
        a.mitre_limit = 10;
        a.dash_scale = 1;
        return a;
    }
    void polyline(const dara_line_attr& a) {
        dara_point pts[2] = {{1, 1}, {20, 20}};
        dara_primitive p{};
        p.count = 2;
        p.points = pts;
        // The slot takes a pointer it could write through, so it gets a copy and the caller's
        // attributes stay as they were.
        dara_line_attr copy = a;
        EXPECT_EQ(ras_polyline(state, &copy, &p), 0);
    }

    TestDir dir;
    callBacks cb{};
    modelInfo m_model{};
    dara_open_request request{};
    // Non-null exactly while a page is open, which is what TearDown goes by.
    ras_state* state = nullptr;
};

// Checks the wiring between the device's name and its functions: the slots must be found through
// the descriptor, and an escape with a negative number through the table for those.
TEST_F(RasSlots, DescriptorTakesTheRasterEntry) {
    const dara_device_desc* d = dara_find_device("RAS");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->slots[DARA_SLOT_OPEN], ras_open);
    EXPECT_EQ(d->slots[DARA_SLOT_TRACE], ras_trace);
    EXPECT_EQ(dara_id_lookup(&d->escape_negative, -109), ras_escape);
    EXPECT_DOUBLE_EQ(d->wdt->nominal_line_width, 0.001411);
    EXPECT_DOUBLE_EQ(d->wdt->nominal_marker_size, 0.015);
}

// Zero asks for the maximum, and dots are rounded to the nearest: 100.4 gives 100 and 50.6 gives
// 51. In millimetres 25.4 is one inch, so 300 rows, and 50.8 is two, so 400 columns. Fractions are
// taken of the maximum, 0.5 of 2000 and 0.25 of 1000. Nine inches would be 2700 by 1800 and is cut
// to 2000 by 1000.
TEST_F(RasSlots, PageSizeByUnit) {
    struct Case {
        float length, width;
        int unit;
        int rows, cols;
    };
    // Along the paper 300 dpi, across 200 dpi; at most 2000 x 1000.
    const Case cases[] = {
        {0, 0, DARA_UNIT_DOTS, 2000, 1000},     {100.4f, 50.6f, DARA_UNIT_DOTS, 100, 51},
        {25.4f, 50.8f, DARA_UNIT_MM, 300, 400}, {0.5f, 0.25f, DARA_UNIT_FRACTION, 1000, 250},
        {1, 2, DARA_UNIT_INCHES, 300, 400},     {9, 9, DARA_UNIT_INCHES, 2000, 1000}};
    for (const Case& c : cases) {
        modelInfo m = model(4, 0, 300, 2000, 1000);
        // Different resolutions along and across, so that a mix-up of the two axes gives a wrong
        // size.
        m.res_across = 200;
        ASSERT_EQ(open(m, c.length, c.width, c.unit), 0);
        EXPECT_EQ(swr_page.page_length, c.rows) << c.length << " unit " << c.unit;
        EXPECT_EQ(swr_page.page_width, c.cols) << c.width << " unit " << c.unit;
        // These report the device's maximum whatever page was asked for, and the tenths are of a
        // millimetre: 2000 dots at 300 dpi are about 1693.3.
        EXPECT_EQ(request.out_width_units, 2000);
        EXPECT_EQ(request.out_height_units, 1000);
        EXPECT_NEAR(request.out_width_tenths, 2000 / 300.0 * 254, 0.1);
        close();
    }
}

TEST_F(RasSlots, MaximumLengthZeroIsTheLongestPage) {
    // The budget holds 16 rows of 64 pixels at four bytes each. A page this long would need over
    // 19 million such bands, so the 4096 expected below means that the bands grow to at least
    // 74,899 rows instead.
    swr_set_band_budget(64 * 4 * 16, 0);
    modelInfo m = model(4, 0, 300, 0, 64);
    ASSERT_EQ(open(m), 0);
    EXPECT_EQ(swr_page.page_length, 306783378);
    EXPECT_EQ(swr_page.band_count, 4096);
    EXPECT_EQ(count("swropen:"), 3);
    EXPECT_EQ(state->model.max_length, kRasUnlimitedLength);
    state->callbacks.rasterOutput = nullptr;  // not a page to hand over
    // Closed without the fixture's close(), since there is no image to collect; state then has to
    // be cleared by hand or TearDown would close the page again.
    ras_close(state, nullptr, nullptr);
    state = nullptr;
}

TEST_F(RasSlots, BandFilesWithoutAWorkingFolderGoToThePrivateTemporaryFolder) {
    // A page in bands opened with no working folder: the band files are not
    // made in the folder the program runs in.
    const std::string old = std::filesystem::current_path().string();
    // The program's folder becomes the test's own directory for the time of the page, and is put
    // back at the end because it is shared by the whole process.
    std::filesystem::current_path(dir.path());
    swr_set_band_budget(64 * 4 * 16, 0);
    modelInfo m = model(4, 0, 300, 200, 64);
    m_model = m;
    // Built by hand because open() always fills in a working folder.
    dara_open_request rq{};
    rq.model = &m_model;
    ASSERT_EQ(ras_open(nullptr, nullptr, &rq), 0);
    state = static_cast<ras_state*>(rq.handle);
    // 200 rows at 16 rows a band give 13 bands; with a single band the test would say nothing
    // about band files.
    ASSERT_GT(swr_page.band_count, 1);
    EXPECT_NE(std::string(swr_page.band_folder), ".");
    EXPECT_NE(std::string(swr_page.band_folder), "");
    close();
    std::filesystem::current_path(old);
}

// The factor is the resolution along the paper over 100, but not below 1: 300 gives 3, 150 gives
// 1.5, and 50 stays at 1. The lengths are cut to whole dots, so the 4 of the first entry becomes
// 12, 6 and 4. The resolution across stays at 300 throughout, which shows that it has no part in
// this.
TEST_F(RasSlots, DashStylesFollowTheResolution) {
    for (auto [dpi, factor] : {std::pair{300L, 3.0f}, std::pair{50L, 1.0f}, std::pair{150L, 1.5f}}) {
        modelInfo m = model(4, 0, dpi, 100, 100);
        ASSERT_EQ(open(m), 0);
        const swr_dash_style& d1 = swr_page.dash_table[1];
        ASSERT_EQ(d1.count, 2);
        EXPECT_EQ(d1.lengths[0], static_cast<int>(4 * factor)) << dpi;
        const swr_dash_style& d10 = swr_page.dash_table[10];
        ASSERT_EQ(d10.count, 4);
        EXPECT_EQ(d10.lengths[0], static_cast<int>(16 * factor)) << dpi;
        EXPECT_EQ(d10.lengths[2], static_cast<int>(4 * factor)) << dpi;
        close();
    }
}

// The length is in bytes, two for each half. The record only points into the vector, which must
// therefore outlive it and not be resized while it is in use; an empty vector gives a null pointer
// and length 0.
dara_escape_record escape(int id, std::vector<std::int16_t>& halves) {
    dara_escape_record e{};
    e.id = id;
    e.length = static_cast<int>(halves.size() * 2);
    e.data = halves.empty() ? nullptr : reinterpret_cast<char*>(halves.data());
    return e;
}

TEST_F(RasSlots, UserPatternEscape) {
    modelInfo m = model(3, 1, 300, 100, 100);
    ASSERT_EQ(open(m), 0);
    struct Case {
        std::vector<std::int16_t> data;
        int result;
        // Table row to inspect after the call, or -1 when the record names no row that exists.
        int index;
        // Whether the row must then differ from its grey pattern. It is separate from the result,
        // because index 5 reports an error and is replaced all the same.
        bool handed;
    };
    std::vector<std::int16_t> rows16(16, static_cast<std::int16_t>(0xFF00));
    // Appends n pattern rows to the head, which lets a case supply fewer rows than its height asks
    // for.
    auto with_rows = [&](std::vector<std::int16_t> head, int n) {
        head.insert(head.end(), rows16.begin(), rows16.begin() + n);
        return head;
    };
    // A record is the pattern's index, width and height, followed by one 16-bit word a row. An
    // error packs a number above a low byte of 4, so (3 << 8) | 4 is 772.
    const Case cases[] = {
        {with_rows({5, 8, 16}, 16), (3 << 8) | 4, 5, true},  // width differs from height: refused, handed on
        {with_rows({6, 4, 4}, 4), 0, 6, true},
        {{7, 4, 4}, 0, 7, true},                                  // a short record: rows it lacks are empty
        {with_rows({300, 16, 16}, 16), (1 << 8) | 4, -1, false},  // no table row for the index
        {with_rows({8, 17, 17}, 16), (2 << 8) | 4, 8, false},     // more rows than a tile holds
        {{-1, 2, 2}, (1 << 8) | 4, -1, false},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> data = c.data;
        dara_escape_record e = escape(-11, data);
        EXPECT_EQ(ras_escape(state, nullptr, &e), c.result) << c.data[0];
        // A pattern handed on replaces the grey pattern of its index.
        if (c.index >= 0) {
            ASSERT_NE(swr_page.pattern_table[c.index].tile, nullptr);
            // Compares the whole tile of 16 words, 32 bytes, with the grey pattern of the same
            // index.
            const bool replaced = std::memcmp(swr_page.pattern_table[c.index].tile,
                                              swr_dither_pattern(c.index), 16 * sizeof(std::uint16_t)) != 0;
            EXPECT_EQ(replaced, c.handed) << c.data[0];
        }
    }
    EXPECT_EQ(swr_page.pattern_table[7].tile[0], 0u) << "rows the record lacks are empty";
    std::vector<std::int16_t> none;
    dara_escape_record e22 = escape(-22, none);
    EXPECT_EQ(ras_escape(state, nullptr, &e22), 0);
    EXPECT_EQ(state->escape22_flag, 1);
    EXPECT_EQ(ras_escape(state, nullptr, nullptr), 0) << "the clear slot";
    dara_escape_record e109 = escape(-109, none);
    EXPECT_EQ(ras_escape(state, nullptr, &e109), 0);
    EXPECT_EQ(swr_page.dual_mode_wanted, 1);
}

// The dash keeps the grey's share of black: 0x40 is about a quarter white, so 3 on and 1 off, and
// 0xC0 is about three quarters white, so 1 on and 3 off. Black and white have nothing to imitate
// and stay solid, and 0x40414000 stays solid too because its three components are not equal.
TEST_F(RasSlots, ThinGreyLinesBecomeBlackDashes) {
    struct Case {
        std::uint32_t colour;
        int colour_type;
        int dash_index;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {0x40404000u, 0, 100, {3, 1}}, {0xC0C0C000u, 0, 100, {1, 3}},
        {0xC0C0C000u, 3, 100, {1, 3}}, {0x00000000u, 0, 0, {}},
        {0xFFFFFF00u, 0, 0, {}},       {0x40404000u, 4, 0, {}},  // colour type 4 draws the grey
        {0x40414000u, 0, 0, {}}};
    for (const Case& c : cases) {
        modelInfo m = model(c.colour_type, c.colour_type == 4 ? 0 : 1, 300, 100, 100);
        ASSERT_EQ(open(m), 0);
        polyline(line(c.colour));
        EXPECT_EQ(swr_page.dash_index, c.dash_index) << std::hex << c.colour;
        // An empty list marks the cases that stay solid, where there is no dash entry to compare.
        if (!c.lengths.empty()) {
            const swr_dash_style& d = swr_page.dash_table[c.dash_index];
            ASSERT_EQ(d.count, 2);
            EXPECT_EQ(d.lengths[0], c.lengths[0]);
            EXPECT_EQ(d.lengths[1], c.lengths[1]);
            EXPECT_EQ(swr_page.line_colour, 0);
        }
        close();
    }
}

TEST_F(RasSlots, LineTypesBeyondTheDashTableAreSolid) {
    modelInfo m = model(4, 0, 300, 100, 100);
    ASSERT_EQ(open(m), 0);
    polyline(line(0xFF000000u, 2));
    // A positive type uses the table row one below it, so type 2 reads row 1; row 0 means solid.
    EXPECT_EQ(swr_page.dash_index, 1);
    // 258 and -158 are the first types past the end: 258 - 1 and 100 + 158 - 1 both give 257, one
    // more than the last row. 300 and -200 both give 299.
    for (int type : {300, -200, 258, -158}) {
        polyline(line(0xFF000000u, type));
        EXPECT_EQ(swr_page.dash_index, 0) << type;
    }
    EXPECT_EQ(count("no dash style"), 1) << "one warning a page";
    polyline(line(0xFF000000u, -157));  // 100 + 157 = 257: index 256, the table's last row
    EXPECT_EQ(count("no dash style"), 1);
    close();
    ASSERT_EQ(open(m), 0);
    polyline(line(0xFF000000u, 300));
    // The messages are kept across pages and cleared only in SetUp, so 2 means one warning from
    // each page.
    EXPECT_EQ(count("no dash style"), 2) << "again on the next page";
}

TEST_F(RasSlots, ClipRectangle) {
    modelInfo m = model(4, 0, 300, 100, 50);
    ASSERT_EQ(open(m), 0);
    struct Case {
        dara_clip_record r;
        int result;
        std::array<int, 4> kept;
    };
    // The page has rows 0 to 99 and columns 0 to 49, and each limit is pulled into that range by
    // itself: -5 becomes 0 and 200 becomes 99. A rectangle wholly outside shrinks to the corner
    // 99, 49. The order of the cases matters, as the two refused ones expect the rectangle left by
    // the third.
    const Case cases[] = {
        {{10, 10, 20, 20, 0}, 0, {10, 10, 20, 20}},
        {{-5, 0, 200, 49, 0}, 1000, {0, 0, 99, 49}},
        {{150, 60, 170, 70, 0}, 1000, {99, 49, 99, 49}},
        {{30, 30, 20, 40, 0}, 1000, {99, 49, 99, 49}},  // maximum below minimum: refused, kept
        {{30, 30, 40, 10, 0}, 1000, {99, 49, 99, 49}}};
    for (const Case& c : cases) {
        dara_clip_record r = c.r;
        EXPECT_EQ(ras_clip_rectangle(state, nullptr, &r), c.result);
        EXPECT_EQ((std::array<int, 4>{state->clip[0], state->clip[1], state->clip[2], state->clip[3]}),
                  c.kept);
    }
}

TEST_F(RasSlots, TrueTypeFailuresWarnTenTimesAPage) {
    // No face anywhere: an empty font folder, no installed fonts, no font list cache.
    const std::string empty = (dir.path() / "nofonts").string();
    std::filesystem::create_directories(empty);
    const std::string conf = (dir.path() / "fonts.conf").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the font library reads it.
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    ScopedEnv no_fonts{"FONTCONFIG_FILE", conf};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
    // Comes after the environment is set: faces and lists loaded earlier are dropped, so that the
    // next lookup runs with the empty configuration.
    em_ttf_release();
    fnt_release_all();
    em_ttf_init(empty.c_str());
    modelInfo m = model(4, 0, 300, 100, 100);
    ASSERT_EQ(open(m), 0);
    dara_text_attr attr{};
    attr.font = 1;
    attr.font_path = empty.c_str();
    attr.height = 10;
    attr.up[1] = 1;
    attr.base[0] = 1;
    char16_t text[] = u"A";
    dara_text_record rec{};
    rec.count = 1;
    rec.string = text;
    // Each call fails in TrueType and goes on to the stroke font. Failures 1 to 10 log the warning
    // and the tenth adds the closing notice, while 11 and 12 are only counted.
    for (int i = 0; i < 12; i++) ras_text(state, &attr, &rec);
    EXPECT_EQ(count("Error accessing OpenType fonts"), 10);
    EXPECT_EQ(count("it will not be displayed again"), 1);
    EXPECT_EQ(state->font_failures, 12);
    close();
    // The font engine starts again from the machine's configuration.
    em_ttf_release();
    fnt_release_all();
}

// TrueType glyphs go to the renderer as indexed cells, a byte a pixel and
// the colour of each value: the page is the one their 32-bit cells drew
// through the cell array slot, in every colour type and model, drawn at once
// and in bands, for grey (black) and monochrome (coloured) glyphs, level,
// turned and across the page's edge, transparent and opaque; small glyphs
// (which keep only the colours of the values they hold) and large ones of
// more than 8,192 pixels (which keep all 256).
TEST_F(RasSlots, GlyphsDrawThePixelsOfTheirCells) {
    ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
    em_ttf_release();
    fnt_release_all();
    // The comparison path reaches the page through the interpreter's current slots and state, so
    // both are replaced for this test and put back at its end. Only the two slots that glyph cells
    // and opaque boxes need are filled.
    dara_slot_fn slots[DARA_SLOT_COUNT] = {};
    slots[DARA_SLOT_CELL_ARRAY] = ras_cell_array;
    slots[DARA_SLOT_FILL_AREA] = ras_fill_area;
    dara_slot_fn* saved_slots = dara_cur_slots;
    cgmState* saved_state = dara_cur_state;
    cgmState st;
    std::memset(&st, 0, sizeof st);
    // A transform that changes nothing, and a clip box with inclusive limits that covers the whole
    // page of 200 by 120.
    st.transform[0] = st.transform[4] = 1;
    st.clip_box[0] = st.clip_box[1] = 0;
    st.clip_box[2] = 199, st.clip_box[3] = 119;
    dara_cur_slots = slots;
    dara_cur_state = &st;
    struct Text {
        const char16_t* chars;
        float x, y, height, angle;
        std::uint32_t colour;
        int transparency;
    };
    // The heights decide which way a glyph goes: 40 by 40 dots are 1,600 pixels and stay small,
    // while at 150 rows a bitmap of 55 columns has 8,250 and counts as large. A transparency of 0
    // asks for the opaque box.
    const Text texts[] = {
        {u"Ag", 10, 20, 40, 0, 0x00000000u, 1},    {u"Wy", 90, 30, 35, 30, 0x00000000u, 1},
        {u"Hx", -12, 70, 45, 0, 0x00000000u, 1},   {u"Oq", 120, 60, 38, 90, 0xCC102000u, 1},
        {u"Mj", 150, 95, 30, 200, 0x00000000u, 0}, {u"ke", 60, 100, 25, 0, 0x20406000u, 1},
        {u"W", 20, -30, 150, 0, 0x00000000u, 1},   {u"B", 195, 0, 150, 90, 0x00000000u, 0},
        {u"M", 80, -20, 140, 15, 0x30A05000u, 1},
    };
    struct Case {
        int colour_type, raster_model;
    } cases[] = {{0, 1}, {3, 1}, {1, 1}, {4, 0}, {0, 0}};
    for (const Case& c : cases)
        for (bool banded : {false, true}) {
            SCOPED_TRACE("colour type " + std::to_string(c.colour_type) + " model " +
                         std::to_string(c.raster_model) + (banded ? " banded" : ""));
            std::int64_t recorded[2] = {0, 0};
            auto page = [&](bool as_cells) {
                // Both limits allow 16 rows a band. Pixels of four bytes need 120 * 4 * 16 = 7680
                // bytes. In planes a row is (120 + 15) / 16 = 8 words or 16 bytes, so 256 bytes
                // for one plane and 1024 for four.
                if (banded)
                    swr_set_band_budget(120 * 4 * 16,
                                        (120 + 15) / 16 * 2 * (c.colour_type == 0 ? 1 : 4) * 16);
                modelInfo m = model(c.colour_type, c.raster_model, 300, 200, 120);
                EXPECT_EQ(open(m), 0);
                // Every open gives a new handle, so the state must be pointed at it again before
                // any text is drawn.
                st.device_handle = state;
                for (const Text& t : texts) {
                    dara_text_attr a{};
                    a.h.drawing_mode = 3;
                    a.h.transparency = t.transparency;
                    a.aux_colour = 0x00FF0000u;
                    a.font = 1;
                    a.font_entry = u"Liberation Sans";
                    a.expansion = 1;
                    const double r = t.angle * 3.14159265358979 / 180;
                    a.base[0] = static_cast<float>(std::cos(r)), a.base[1] = static_cast<float>(std::sin(r));
                    // The up vector is the base vector turned by a quarter: at 90 degrees the base
                    // is (0, 1) and up is (-1, 0).
                    a.up[0] = -a.base[1], a.up[1] = a.base[0];
                    a.height = t.height;
                    a.colour = t.colour;
                    std::u16string chars = t.chars;
                    dara_text_record rec{};
                    rec.count = static_cast<int>(chars.size());
                    rec.string = chars.data();
                    rec.start_x = rec.end_x = rec.x = t.x;
                    rec.start_y = rec.end_y = rec.y = t.y;
                    EXPECT_EQ(as_cells ? em_ttf_text(state, &a, &rec) : ras_text(state, &a, &rec), 0);
                }
                // Read while the page is still open. The flag is the index, so entry 0 belongs to
                // the glyph path and entry 1 to the cells.
                recorded[as_cells] = swr_recorded_bytes();
                auto img = close();
                swr_set_band_budget(0, 0);
                return img;
            };
            const auto cells = page(true), glyphs = page(false);
            // 200 rows at 16 a band are 12.5, so 13 bands with the last one half full.
            EXPECT_EQ(glyphs.bands, banded ? 13 : 1);
            // A byte a pixel (and a colour a value) where the cells took four bytes a pixel.
            if (banded) {
                // Passes when the glyph path records less than three fifths of what the cells
                // take: 500 against 1000 does (2500 < 3000), 600 does not.
                EXPECT_LT(recorded[0] * 5, recorded[1] * 3);
            }
            EXPECT_EQ(cells.px, glyphs.px);
            // Two blank pages would also be equal, so some ink is required: a set bit in a plane,
            // or a pixel that is not white.
            bool ink = false;
            for (int p = 0; p < 4; p++) {
                EXPECT_EQ(cells.planes[p], glyphs.planes[p]) << "plane " << p;
                for (std::uint16_t w : glyphs.planes[p]) ink = ink || w != 0;
            }
            for (std::uint32_t v : glyphs.px) ink = ink || (v & 0xFFFFFF00u) != 0xFFFFFF00u;
            EXPECT_TRUE(ink);
        }
    dara_cur_slots = saved_slots;
    dara_cur_state = saved_state;
    em_ttf_release();
}

TEST_F(RasSlots, CellArraysTurnedAndRotated) {
    modelInfo m = model(4, 0, 300, 60, 60);
    const std::uint32_t red = 0xFF000000u, blue = 0x0000FF00u, green = 0x00FF0000u, grey = 0x80808000u;
    const std::uint32_t cells[4] = {red, blue, green, grey};
    dara_cell_attr a{};
    a.h.drawing_mode = 3;
    // Rows of cells running along the page (the row vector along x): turned.
    dara_prim_cell rec{};
    rec.px = 0, rec.py = 0;
    // The row vector spans both columns and the column vector both rows, so a cell covers 10 rows
    // and 5 columns of the page. Row 25 lies past the array and must stay white.
    rec.row_x = 20, rec.row_y = 0;
    rec.col_x = 0, rec.col_y = 10;
    rec.columns = 2, rec.rows = 2;
    rec.values = cells;
    ASSERT_EQ(open(m, 0, 0), 0);
    EXPECT_EQ(ras_cell_array(state, &a, &rec), 0);
    auto img = close();
    // Reads img by reference, so after each new close() it looks at the latest page. The low byte
    // is masked off because it is not part of the colour.
    auto px = [&](int r, int c) { return img.px[static_cast<std::size_t>(r) * 60 + c] & 0xFFFFFF00u; };
    EXPECT_EQ(px(2, 2), red);    // cell (row 0, column 0)
    EXPECT_EQ(px(12, 2), blue);  // the row's second cell further along
    EXPECT_EQ(px(2, 7), green);  // the second row across
    EXPECT_EQ(px(12, 7), grey);
    EXPECT_EQ(px(25, 2), 0xFFFFFF00u);

    // Rotated by 45 degrees: a quadrilateral per run of equal cells.
    rec.px = 30, rec.py = 0;
    // The array becomes a diamond with corners at (30, 0), (50, 20), (30, 40) and (10, 20), all
    // inside the page of 60 by 60.
    rec.row_x = 20, rec.row_y = 20;
    rec.col_x = -20, rec.col_y = 20;
    ASSERT_EQ(open(m, 0, 0), 0);
    EXPECT_EQ(ras_cell_array(state, &a, &rec), 0);
    img = close();
    // Centre of cell k along the row vector and j along the column vector: for (1, 0) the row is
    // 30 + 15 - 5 = 40 and the column 15 + 5 = 20.
    auto centre = [&](double k, double j) {
        const double r = 30 + 20 * (k + 0.5) / 2 - 20 * (j + 0.5) / 2,
                     c = 0 + 20 * (k + 0.5) / 2 + 20 * (j + 0.5) / 2;
        return px(static_cast<int>(r), static_cast<int>(c));
    };
    EXPECT_EQ(centre(0, 0), red);
    EXPECT_EQ(centre(1, 0), blue);
    EXPECT_EQ(centre(0, 1), green);
    EXPECT_EQ(centre(1, 1), grey);

    // Transparent cells of a rotated array are left alone.
    a.h.transparency = 1;
    a.transparent_colour = blue;
    ASSERT_EQ(open(m, 0, 0), 0);
    EXPECT_EQ(ras_cell_array(state, &a, &rec), 0);
    img = close();
    EXPECT_EQ(centre(1, 0), 0xFFFFFF00u);
    EXPECT_EQ(centre(0, 0), red);
}

// A wiggle of 3,000 samples goes out in polylines of at most 1,025 points,
// each starting where the last ended: every sample row is drawn.
TEST_F(RasSlots, LongWigglesKeepEverySample) {
    const int n = 3000;
    modelInfo m = model(4, 0, 300, n + 20, 64);
    ASSERT_EQ(open(m), 0);
    std::vector<int> amplitudes(n);
    // Neighbouring samples differ, so no point is dropped as the middle of a straight run and all
    // 3,000 count. The first batch ends with sample 1024 and the second with 2048, leaving 952
    // points with the shared one for the last.
    for (int i = 0; i < n; i++) amplitudes[i] = i % 2 ? 10 : 20;
    em_pip_trace_style style{};
    style.drawing_mode = 3;
    style.wiggle = 1;
    style.line_width = 100;
    style.line_colour = 0;
    em_pip_trace_geometry geo{};
    geo.baseline_x = 5;
    geo.baseline_y = 20;
    geo.orientation = 0;
    geo.sample_step = 1.0f;
    geo.count = n;
    geo.amplitudes = amplitudes.data();
    EXPECT_EQ(ras_trace(state, &style, &geo), 0);
    auto img = close();
    for (int i = 0; i < n; i++) {
        const std::uint32_t* row = &img.px[static_cast<std::size_t>(5 + i) * 64];
        bool ink = false;
        // The baseline of 20 puts the samples at columns 40 and 30, and the line between them
        // stays within that span. Sample i lies on row 5 + i, and black has its top three bytes at
        // zero.
        for (int c = 30; c <= 40; c++) ink = ink || (row[c] & 0xFFFFFF00u) == 0;
        ASSERT_TRUE(ink) << "sample " << i;
    }
}

}  // namespace
