// PIP trace drawing: the variable-area fills, the native trace record and
// the density bands, called directly on a capturing slot table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "devices/screen/emulation/tests/em_capture.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_cell.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

// One captured cell array call. The values are copied out during the call, so a test can compare
// them after the drawing code has reused or freed its buffer.
struct CellCall {
    dara_prim_cell rec;
    std::vector<std::uint32_t> values;
    int transparency;
};
// The slot handlers are plain functions with no access to the fixture, so captures go to a
// function-local static. It outlives each test, which is why SetUp and the multi-case tests clear
// it.
std::vector<CellCall>& cells() {
    static std::vector<CellCall> c;
    return c;
}
int capture_cells(void*, void* argument, void* record) {
    auto* r = static_cast<dara_prim_cell*>(record);
    CellCall c{*r, {}, static_cast<dara_cell_attr*>(argument)->h.transparency};
    const auto* v = static_cast<const std::uint32_t*>(r->values);
    // The count is widened before the multiplication, so columns times rows is not computed in
    // int.
    c.values.assign(v, v + static_cast<std::ptrdiff_t>(r->columns) * r->rows);
    // The copied record would still point at the caller's buffer. Nulling the pointer makes tests
    // read the copied vector instead.
    c.rec.values = nullptr;
    cells().push_back(std::move(c));
    return 0;
}

// One captured trace call. The pointers inside style and geo still refer to the caller's memory,
// so after the call only the scalar fields and the two vectors may be read.
struct NativeCall {
    em_pip_trace_style style;
    em_pip_trace_geometry geo;
    std::vector<int> colours;
    std::vector<int> amplitudes;
};
std::vector<NativeCall>& natives() {
    static std::vector<NativeCall> n;
    return n;
}
int capture_trace(void*, void* argument, void* record) {
    NativeCall n{
        *static_cast<em_pip_trace_style*>(argument), *static_cast<em_pip_trace_geometry*>(record), {}, {}};
    // A null colour pointer leaves the vector empty, which is how NativeRecordFields recognises a
    // wiggle without fill. Otherwise at least two entries are taken, as the constant-colour form
    // holds a positive and a negative one.
    if (n.style.colours) n.colours.assign(n.style.colours, n.style.colours + std::max(n.geo.count, 2));
    n.amplitudes.assign(n.geo.amplitudes, n.geo.amplitudes + n.geo.count);
    natives().push_back(std::move(n));
    return 0;
}

// Fixture that routes cell arrays and native traces to the capture functions above, while fill
// areas are read back from the base fixture's call list. The PIP settings are globals, so they are
// reset both before and after each test.
class PipDraw : public emtest::EmulationTest {
protected:
    void SetUp() override {
        EmulationTest::SetUp();
        // The slots are replaced after the base set-up, so nothing it stores there can override
        // them. Clipping is accepted and ignored, so it adds nothing to what the tests look at.
        table_[DARA_SLOT_CLIP_RECTANGLE] = [](void*, void*, void*) { return 0; };
        table_[DARA_SLOT_CELL_ARRAY] = capture_cells;
        table_[DARA_SLOT_TRACE] = capture_trace;
        cells().clear();
        natives().clear();
        em_pip_queue_dir(nullptr);
        em_pip_defaults();
    }
    void TearDown() override {
        em_pip_defaults();
        EmulationTest::TearDown();
    }
    // A vertical trace at (100, 100): amplitude 1 is 10 units to the right,
    // samples 10 units apart upward.
    static em_pip_trace_rec trace(std::vector<float>& samples) {
        // The record borrows the vector's storage: the samples must outlive it and must not be
        // resized. Fields not set here are zero or null, so a trace has no fill or density colours
        // until the test adds them.
        em_pip_trace_rec t{};
        t.m = 1;
        t.origin_x = 100, t.origin_y = 100;
        t.amplitude_step_x = 10;
        t.sample_step_y = 10;
        t.sample_count = static_cast<int>(samples.size());
        t.samples = samples.data();
        return t;
    }
    // Returns the polygons recorded so far, in drawing order, and checks on the way that none has
    // a visible edge. It does not clear the call list, so a test with several cases must do that
    // itself. Fill colours are appended to the optional vector, not replaced.
    static std::vector<Points> fills(std::vector<std::uint32_t>* colours = nullptr) {
        std::vector<Points> out;
        for (const emtest::Call& c : of(DARA_SLOT_FILL_AREA)) {
            Points p;
            for (const dara_point& q : c.points) p.emplace_back(q.x, q.y);
            out.push_back(p);
            if (colours) colours->push_back(c.fill.fill_colour);
            EXPECT_EQ(c.fill.edge_visible, 0);
        }
        return out;
    }
};

// Each expected polygon starts on the base line x = 100, follows the curve, returns to the base
// and repeats its first point.
TEST_F(PipDraw, PositiveLobesFollowTheCurveAndTheTop) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<Points> expected;
    };
    // Tracing the second case: going from 0 to 2, the curve reaches amplitude 1 halfway between
    // samples, at y = 105, and comes back down through it at y = 115, so the lobe gets a flat top
    // at x = 110. In the last case the trace ends inside the lobe, so the outline drops to the
    // base at the last sample, y = 110, before closing.
    const Case cases[] = {
        {"a sample at the base is outside", {0, 1, 0}, {{{100, 100}, {110, 110}, {100, 120}, {100, 100}}}},
        {"above the top the lobe is flat",
         {0, 2, 0},
         {{{100, 100}, {110, 105}, {110, 115}, {100, 120}, {100, 100}}}},
        {"negative samples draw nothing", {-1, -0.5f, -2}, {}},
        {"an open lobe closes below its last point",
         {0.5f, 1},
         {{{100, 100}, {105, 100}, {110, 110}, {100, 110}, {100, 100}}}},
    };
    em_pip_display.positive_fill_position = 2;
    for (const Case& c : cases) {
        emtest::calls().clear();
        std::vector<float> s = c.samples;
        em_pip_trace_rec t = trace(s);
        EXPECT_EQ(em_pip_va_positive(emtest::device(), &t, &em_pip_display, 0, t.sample_count), 0);
        EXPECT_EQ(fills(), c.expected) << c.name;
    }
}

// 5000 samples that never return to the base form one lobe. Two polygons of at most 2002 points
// hold only 4004, so three are needed.
TEST_F(PipDraw, LongLobesAreBatchesJoinedAtTheBase) {
    std::vector<float> s(5000, 0.5f);
    em_pip_trace_rec t = trace(s);
    em_pip_display.positive_fill_position = 2;
    em_pip_va_positive(emtest::device(), &t, &em_pip_display, 0, 5000);
    const std::vector<Points> f = fills();
    ASSERT_EQ(f.size(), 3u);
    for (std::size_t k = 0; k < f.size(); k++) {
        EXPECT_LE(f[k].size(), 2002u);
        EXPECT_EQ(f[k].front(), f[k].back()) << "closed";
        EXPECT_EQ(f[k].front().first, 100) << "starts at the base";
        // The last point is the closing one, so the point before it is where the batch came back
        // to the base. The next batch must start exactly there, or a gap or overlap would show
        // between them.
        if (k > 0) {
            EXPECT_EQ(f[k].front(), f[k - 1][f[k - 1].size() - 2]) << "joins the previous batch";
        }
    }
    // The last sample is number 4999, so the lobe must end on the base at y = 100 + 49990 = 50090.
    EXPECT_EQ(f.back()[f.back().size() - 2], (std::pair<int, int>{100, 100 + 4999 * 10}));
}

// Colours 3, 3, 4 change between the samples at y = 110 and y = 120. With half 0 the first polygon
// runs on to y = 120 and the second has no height. With half 1 the cut lies midway, at y = 115,
// and each colour covers its own side.
TEST_F(PipDraw, ColourChangesCutTheLobe) {
    struct Case {
        int half;
        std::vector<Points> expected;
    };
    const Case cases[] = {
        {0,
         {{{100, 100}, {110, 100}, {110, 110}, {110, 120}, {100, 120}, {100, 100}},
          {{100, 120}, {110, 120}, {100, 120}, {100, 120}}}},
        {1,
         {{{100, 100}, {110, 100}, {110, 110}, {110, 115}, {100, 115}, {100, 100}},
          {{100, 115}, {110, 115}, {110, 120}, {100, 120}, {100, 115}}}},
    };
    std::vector<float> s = {1, 1, 1};
    int colours[] = {3, 3, 4};
    for (const Case& c : cases) {
        emtest::calls().clear();
        em_pip_trace_rec t = trace(s);
        t.fill_colours = colours;
        t.fill_colour_count = 3;
        em_pip_display.positive_fill_position = 2;
        em_pip_display.fill_style = 1;
        em_pip_display.half_sample_boundaries = c.half;
        std::vector<std::uint32_t> drawn;
        // Confirms that clearing the call list worked, so the two polygons below come from this
        // case alone.
        EXPECT_EQ(fills(&drawn).size(), 0u);
        em_pip_va_positive(emtest::device(), &t, &em_pip_display, 0, 3);
        EXPECT_EQ(fills(&drawn), c.expected) << "half " << c.half;
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0], dara_attr_color(3, 0, 0, DARA_COLOUR_FOREGROUND));
        EXPECT_EQ(drawn[1], dara_attr_color(4, 0, 0, DARA_COLOUR_FOREGROUND));
    }
}

// Amplitude -1 lies at x = 90; mirroring folds the lobe over the base to x = 110.
TEST_F(PipDraw, TheNegativeFillMirrorsAndRestoresTheStep) {
    std::vector<float> s = {0, -1, 0};
    for (int mirror : {0, 1}) {
        emtest::calls().clear();
        em_pip_trace_rec t = trace(s);
        em_pip_display.negative_fill_position = 3;
        em_pip_display.negative_fill_mirror = mirror;
        em_pip_va_negative(emtest::device(), &t, &em_pip_display, 0, 3);
        const int x = mirror ? 110 : 90;
        EXPECT_EQ(fills(), (std::vector<Points>{{{100, 100}, {x, 110}, {100, 120}, {100, 100}}}));
        // The record belongs to the caller, who may draw the same trace again, so any change of
        // sign made for the fill must be undone exactly.
        EXPECT_EQ(t.amplitude_step_x, 10.0f);
    }
}

// Pattern 5 has no table entry here, and the fill must still go out as a pattern, with a pattern
// array of one by one.
TEST_F(PipDraw, PatternFillsWithoutATableEntryUseOneCellOfIndexOne) {
    std::vector<float> s = {0, 1, 0};
    em_pip_trace_rec t = trace(s);
    em_pip_display.positive_fill_position = 2;
    em_pip_display.fill_style = 2;
    em_pip_display.positive_fill_pattern = 5;
    em_pip_va_positive(emtest::device(), &t, &em_pip_display, 0, 3);
    const auto calls = of(DARA_SLOT_FILL_AREA);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fill.interior_style, 2);
    EXPECT_EQ(calls[0].fill.pattern_width, 1);
    EXPECT_EQ(calls[0].fill.pattern_height, 1);
    // The fill attributes live in the global settings, so a pointer left here after the release
    // would reach the next fill.
    EXPECT_EQ(em_pip_display.fill.pattern_colours, nullptr) << "the copy is released after the fill";
}

// A colour whose first field is 2 selects row 2 of the table, {255, 0, 0}, which packs to
// 0xFF000000 with red in the top byte.
TEST_F(PipDraw, IndexedConstantColoursResolveThroughTheGroupTable) {
    std::vector<float> s = {0, 1, 0};
    em_pip_trace_rec t = trace(s);
    int table[3][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
    em_pip_group.positive_fill_position = 2;
    em_pip_group.positive_fill_colour = {2, 0, 0};
    em_pip_group.colour_table = table;
    em_pip_group.colour_table_count = 3;
    std::vector<std::uint32_t> drawn;
    em_pip_va_positive(emtest::device(), &t, &em_pip_group, 0, 3);
    // The global must not keep a pointer to this local array. It is reset before the assertions,
    // because a failing ASSERT returns from the test at once.
    em_pip_group.colour_table = nullptr;
    em_pip_group.colour_table_count = 0;
    fills(&drawn);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], dara_attr_color(0, 0xFF000000u, 1, DARA_COLOUR_FOREGROUND));
}

// Checks the conversion of a trace record to the native one for traces running toward +x, +y, -x
// and -y, which get orientations 0 to 3. The sample step and the amplitudes keep their sign: a
// trace toward +y with an amplitude step of -5 in x turns amplitude 1 into -5.
TEST_F(PipDraw, NativeRecordFields) {
    struct Case {
        float sx, sy, ax, ay;
        int orientation;
        float step;
        int amp;  // of amplitude 1
        int baseline_x, baseline_y;
    };
    const Case cases[] = {
        {10, 0, 0, 5, 0, 10, 5, 100, 100},
        {0, 10, -5, 0, 1, 10, -5, 100, 100},
        {-10, 0, 0, 5, 2, -10, 5, 100, 100},
        {0, -10, 5, 0, 3, -10, 5, 100, 100},
    };
    // With a scale of 5, these samples become 5, -5, 10 and 0: the third is limited to 2 before
    // scaling.
    std::vector<float> s = {1, -1, 3, 0};
    int colours[] = {7};  // shorter than the samples
    for (const Case& c : cases) {
        for (int style : {0, 1}) {
            natives().clear();
            em_pip_trace_rec t = trace(s);
            t.sample_step_x = c.sx, t.sample_step_y = c.sy, t.amplitude_step_x = c.ax,
            t.amplitude_step_y = c.ay;
            t.fill_colours = colours;
            t.fill_colour_count = 1;
            em_pip_display.positive_fill_position = 2;
            em_pip_display.negative_fill_position = 0;
            em_pip_display.fill_style = style;
            // A first field of -1 means that the second field is used directly as the colour
            // instead of looking up an index.
            em_pip_display.positive_fill_colour = {-1, 0x12345600u, 1};
            ASSERT_EQ(em_pip_va_wig(emtest::device(), &t, &em_pip_display, 0, 4), 0);
            ASSERT_EQ(natives().size(), 1u);
            const NativeCall& n = natives()[0];
            EXPECT_EQ(n.geo.orientation, c.orientation);
            EXPECT_EQ(n.geo.sample_step, c.step);
            EXPECT_EQ(n.geo.baseline_x, c.baseline_x);
            EXPECT_EQ(n.geo.baseline_y, c.baseline_y);
            EXPECT_EQ(n.amplitudes, (std::vector<int>{c.amp, -c.amp, 2 * c.amp, 0})) << "clamped at 2";
            EXPECT_EQ(n.style.wiggle, 1);
            // With style 0 there is one colour for each sign, and -1 marks a sign that is not
            // filled.
            if (style == 0) {
                EXPECT_EQ(n.style.fill_mode, 3);
                EXPECT_EQ(n.colours[0], 0x12345600);
                EXPECT_EQ(n.colours[1], -1) << "the negative fill is off";
            } else {
                EXPECT_EQ(n.style.fill_mode, 1);
                const int c7 = static_cast<int>(dara_attr_color(7, 0, 0, DARA_COLOUR_FOREGROUND));
                const int c0 = static_cast<int>(dara_attr_color(0, 0, 0, DARA_COLOUR_FOREGROUND));
                // With style 1 there is one colour per sample. Sample 0 takes entry 7, sample 1 is
                // negative and its fill is off, and samples 2 and 3 lie past the end of the
                // one-entry colour list, so they fall back to index 0.
                EXPECT_EQ(n.colours, (std::vector<int>{c7, -1, c0, c0}));
            }
        }
    }
    // With both fills off, the record still goes out once, for the line alone, without a colour
    // array.
    natives().clear();
    em_pip_display.positive_fill_position = 0;
    em_pip_trace_rec t = trace(s);
    em_pip_va_wig(emtest::device(), &t, &em_pip_display, 0, 4);
    ASSERT_EQ(natives().size(), 1u);
    EXPECT_EQ(natives()[0].style.fill_mode, 0);
    EXPECT_TRUE(natives()[0].colours.empty());
}

// The band reaches 10 units to each side of x = 100, hence the corner at 90 and the column vector
// of 20. The row vector spans all columns of a call, not one cell.
TEST_F(PipDraw, DensityCellsPerSample) {
    struct Case {
        const char* name;
        int alignment;
        std::vector<int> density;
        std::vector<std::vector<int>> boxes;  // px, py, row x, row y, col x, col y, columns
    };
    // With alignment 0 the cells lie between samples, so three values give two equal cells in one
    // call and a single value gives none. With alignment 1 each cell is centred on its sample and
    // cut off at the ends: heights 5, 10 and 5 still add up to 20. These are unequal, so they
    // arrive as separate calls.
    const Case cases[] = {
        {"between samples", 0, {1, 2, 3}, {{90, 100, 0, 20, 20, 0, 2}}},
        {"one sample gives no cell", 0, {1}, {}},
        {"centred",
         1,
         {1, 2, 3},
         {{90, 100, 0, 5, 20, 0, 1}, {90, 105, 0, 10, 20, 0, 1}, {90, 115, 0, 5, 20, 0, 1}}},
        {"two samples", 1, {1, 2}, {{90, 100, 0, 5, 20, 0, 1}, {90, 105, 0, 5, 20, 0, 1}}},
    };
    // The trace keeps three samples in all cases, so the number of cells follows the count of
    // density values.
    std::vector<float> s = {0, 0, 0};
    for (const Case& c : cases) {
        cells().clear();
        std::vector<int> d = c.density;
        em_pip_trace_rec t = trace(s);
        t.density_colours = d.data();
        t.density_colour_count = static_cast<int>(d.size());
        em_pip_display.density_position = 4;
        em_pip_display.density_style = 1;
        em_pip_display.density_alignment = c.alignment;
        em_pip_bg(emtest::device(), &t, -1);
        std::vector<std::vector<int>> got;
        for (const CellCall& k : cells())
            got.push_back(
                {k.rec.px, k.rec.py, k.rec.row_x, k.rec.row_y, k.rec.col_x, k.rec.col_y, k.rec.columns});
        EXPECT_EQ(got, c.boxes) << c.name;
        EXPECT_EQ(d, c.density) << "the trace's values stay as they are";
    }
}

// Covers density values that count as null, then bands with no length and bands of one constant
// colour.
TEST_F(PipDraw, DensityNullRulesAndZeroVectors) {
    static int table[64][3];
    // Row i holds red = i, so the top byte of a drawn colour tells which index was looked up.
    for (int i = 0; i < 64; i++) table[i][0] = i, table[i][1] = table[i][2] = 0;
    auto colour = [](int i) { return dara_attr_color(0, static_cast<std::uint32_t>(i) << 24, 1, 0); };
    struct Case {
        int null_mode;
        std::vector<int> density;
        std::vector<std::uint32_t> expected;
    };
    // Four values give three cells, so the final 8 is not drawn. A value of -1 becomes index 0 in
    // mode 0 and the null colour, index 9, in mode -1. In mode 1 the value 9, equal to the null
    // colour's index, becomes index 0.
    const Case cases[] = {
        {0, {5, -1, 7, 8}, {colour(5), colour(0), colour(7)}},
        {-1, {5, -1, 7, 8}, {colour(5), colour(9), colour(7)}},
        {1, {5, 9, 7, 8}, {colour(5), colour(0), colour(7)}},
    };
    std::vector<float> s = {0, 0, 0, 0};
    em_pip_display.colour_table = table;
    em_pip_display.colour_table_count = 64;
    em_pip_display.density_style = 1;
    em_pip_display.density_null_colour = {9, 0, 0};
    for (const Case& c : cases) {
        cells().clear();
        std::vector<int> d = c.density;
        em_pip_trace_rec t = trace(s);
        t.density_colours = d.data();
        t.density_colour_count = 4;
        em_pip_display.density_null_mode = c.null_mode;
        em_pip_bg(emtest::device(), &t, -1);
        ASSERT_EQ(cells().size(), 1u);
        EXPECT_EQ(cells()[0].values, c.expected) << "null mode " << c.null_mode;
    }
    // A band of samples at one place: the zero row vector becomes one unit across the column vector.
    cells().clear();
    std::vector<int> d = {1, 2, 3};
    em_pip_trace_rec t = trace(s);
    // Without a sample step the band has no extent along the trace. The row vector must not stay
    // zero, so it becomes (0, 1), at right angles to the column vector (20, 0).
    t.sample_step_y = 0;
    t.density_colours = d.data();
    t.density_colour_count = 3;
    em_pip_bg(emtest::device(), &t, -1);
    ASSERT_EQ(cells().size(), 1u);
    EXPECT_EQ(cells()[0].rec.row_x, 0);
    EXPECT_EQ(cells()[0].rec.row_y, 1);
    EXPECT_EQ(cells()[0].rec.col_x, 20);
    // Density style 0 takes the spare colour, resolved for each band.
    cells().clear();
    em_pip_display.density_style = 0;
    em_pip_display.spare_colour = {12, 0, 0};
    // Drawing twice shows that resolving index 12 for the first band does not alter the setting
    // that the second one reads. Each band is a single cell.
    em_pip_bg(emtest::device(), &t, -1);
    em_pip_bg(emtest::device(), &t, -1);
    ASSERT_EQ(cells().size(), 2u);
    EXPECT_EQ(cells()[0].values, std::vector<std::uint32_t>{colour(12)});
    EXPECT_EQ(cells()[1].values, std::vector<std::uint32_t>{colour(12)});
    em_pip_display.colour_table = nullptr;
    em_pip_display.colour_table_count = 0;
}

// Three vertical traces of a group, 100 units apart, with interpolated density.
class PipDensityGroup : public PipDraw {
protected:
    // Installs a private state with a very large clip box, so clipping removes nothing unless a
    // test narrows the box. The previous state pointer is kept for TearDown.
    void SetUp() override {
        PipDraw::SetUp();
        state_ = std::make_unique<cgmState>();
        const int clip[4] = {0, 0, 100000, 100000};
        std::memcpy(state_->clip_box, clip, sizeof clip);
        saved_state_ = dara_cur_state;
        dara_cur_state = state_.get();
        for (int i = 0; i < 64; i++) table_rgb_[i][0] = i, table_rgb_[i][1] = table_rgb_[i][2] = 0;
    }
    // Globals that point into this fixture are cleared or restored before its members are
    // destroyed. Allocation failures are switched off here too, in case a test returned early
    // while they were armed.
    void TearDown() override {
        em_pip_group.colour_table = nullptr;
        em_pip_group.colour_table_count = 0;
        em_pip_queue(EM_PIP_CLOSE, 0, nullptr);
        dara_cur_state = saved_state_;
        Dara_mem_fail_after(0, 0);
        PipDraw::TearDown();
    }
    // Queues the traces and draws the group's background.
    void draw(int samples, const std::vector<int>& levels) {
        // Opens the group by setting its globals directly, with the group clip taken from the
        // current state.
        em_pip_open_group = 1;
        std::copy(state_->clip_box, state_->clip_box + 4, em_pip_group_clip);
        em_pip_group.density_position = 4;
        em_pip_group.density_style = 1;
        em_pip_group.density_interpolation = 1;
        em_pip_group.colour_table = table_rgb_;
        em_pip_group.colour_table_count = 64;
        std::vector<float> s(static_cast<std::size_t>(samples), 0.0f);
        for (std::size_t k = 0; k < levels.size(); k++) {
            // This vector ends with each pass, while the background is drawn after the loop, so
            // the drawing must not depend on its memory.
            std::vector<int> d(static_cast<std::size_t>(samples), levels[k]);
            em_pip_trace_rec t = trace(s);
            t.group_id = 1;
            t.origin_x = static_cast<float>(100 + 100 * k);
            t.density_colours = d.data();
            t.density_colour_count = samples;
            // Queue positions count from 1. A failing ASSERT here leaves only this helper, and the
            // calling test carries on, so the tests check the number of captured cells themselves.
            ASSERT_EQ(em_pip_queue(EM_PIP_STORE, static_cast<int>(k) + 1, &t), 0);
            em_pip_queued = static_cast<int>(k) + 1;
        }
        // With no trace given, the background is drawn for the queued traces of the group.
        em_pip_bg(emtest::device(), nullptr, -1);
    }
    static std::uint32_t colour(int i) {
        return dara_attr_color(0, static_cast<std::uint32_t>(i) << 24, 1, 0);
    }
    std::unique_ptr<cgmState> state_;
    cgmState* saved_state_ = nullptr;
    int table_rgb_[64][3] = {};
};

// The traces stand at x = 100, 200 and 300, so the middle band runs from 150 to 250 in 25 columns
// of 4 units. Its index is 20 on the trace, falls toward 15, the mean with the left neighbour, and
// rises toward 30, the mean with the right one.
TEST_F(PipDensityGroup, TheMiddleBandBlendsTowardEachNeighbour) {
    draw(3, {10, 20, 40});
    // Each band is one block: bands meet half-way between the traces.
    ASSERT_EQ(cells().size(), 3u);
    const auto& middle = cells()[1];
    EXPECT_EQ(cells()[0].rec.px, 90) << "the outer edge at the density bound";
    EXPECT_EQ(middle.rec.px, 150);
    EXPECT_EQ(middle.rec.px + middle.rec.row_x, 250);
    EXPECT_EQ(cells()[2].rec.px, 250);
    EXPECT_EQ(middle.rec.columns, 25);
    // First row, from the edge toward the left trace over the trace to the edge toward the right one.
    const std::vector<std::pair<int, int>> probes = {{0, 15}, {6, 18}, {12, 20}, {18, 25}, {24, 29}};
    for (auto [column, index] : probes)
        EXPECT_EQ(middle.values[static_cast<std::size_t>(column)], colour(index)) << "column " << column;
}

// Runs the same band through each way of buffering its cells, forced by the number of samples and
// of failing allocations. The way taken shows in the number of calls: one for the whole array,
// five for the columns of a band 20 units wide with 4-unit cells, or one per cell.
TEST_F(PipDensityGroup, BufferFallbacksDrawTheSameCells) {
    struct Case {
        const char* name;
        int samples;
        long failures;  // of the band's allocations
        int calls;      // 5 columns of rows cells; -1 one call per cell
    };
    const Case cases[] = {
        {"whole array allocated", 400, 0, 1},
        {"one column at a time in the static buffer", 400, 1, 5},
        {"whole array in the static buffer", 40, 1, 1},
        {"one column allocated", 500, 1, 5},
        {"one cell at a time", 500, 2, -1},
    };
    em_pip_display.density_style = 1;
    em_pip_display.density_interpolation = 1;
    em_pip_display.colour_table = table_rgb_;
    em_pip_display.colour_table_count = 64;
    std::map<int, std::vector<std::uint32_t>> reference;
    for (const Case& c : cases) {
        cells().clear();
        std::vector<float> s(static_cast<std::size_t>(c.samples), 0.0f);
        std::vector<int> d(s.size());
        // Keeps each index within the 64 rows of the colour table.
        for (std::size_t i = 0; i < d.size(); i++) d[i] = static_cast<int>(i % 64);
        em_pip_trace_rec t = trace(s);
        t.density_colours = d.data();
        t.density_colour_count = c.samples;
        // Failures are armed for this draw only and switched off right after it, so the vectors
        // built below can allocate normally.
        Dara_mem_fail_after(0, c.failures);
        em_pip_bg(emtest::device(), &t, -1);
        Dara_mem_fail_after(0, 0);
        std::vector<std::uint32_t> all;
        for (const auto& k : cells()) {
            if (c.calls < 0) {
                EXPECT_EQ(k.rec.columns * k.rec.rows, 1);
            }
            all.insert(all.end(), k.values.begin(), k.values.end());
        }
        if (c.calls >= 0) {
            EXPECT_EQ(static_cast<int>(cells().size()), c.calls) << c.name;
        }
        // Whole arrays and single columns deliver the cells in different orders, so both sides are
        // sorted before they are compared.
        std::sort(all.begin(), all.end());
        // The first case with a given sample count becomes the reference for later ones: the two
        // later 400 and 500 cases are compared with their predecessors, while the 40 case has no
        // other to match.
        if (!reference.count(c.samples)) reference[c.samples] = all;
        EXPECT_EQ(all, reference[c.samples]) << c.name;
        EXPECT_EQ(all.size() % 5, 0u) << c.name;
    }
    em_pip_display.colour_table = nullptr;
    em_pip_display.colour_table_count = 0;
}

// At 4 units per cell the full band would be about 5 million by 400 million cells. The work must
// therefore be bounded by the clip box, not by the size of the band.
TEST_F(PipDensityGroup, ADeepZoomComputesOnlyTheVisibleCells) {
    const int clip[4] = {0, 0, 1000, 1000};
    std::memcpy(state_->clip_box, clip, sizeof clip);
    em_pip_display.density_style = 1;
    em_pip_display.density_interpolation = 1;
    std::vector<float> s(16384, 0.0f);
    std::vector<int> d(s.size(), 3);
    em_pip_trace_rec t = trace(s);
    // The band runs from x = -1.5e7 to 5e6 and from y = -5e8 to about 1.14e9, so it covers the
    // clip box completely and still fits in 32-bit coordinates.
    t.origin_x = -5e6f, t.origin_y = -5e8f;
    t.amplitude_step_x = 1e7f;  // the band is 2e7 units wide
    t.sample_step_y = 1e5f;     // and 1.6e9 units long
    t.density_colours = d.data();
    t.density_colour_count = static_cast<int>(d.size());
    em_pip_bg(emtest::device(), &t, -1);
    std::int64_t total = 0;
    for (const auto& k : cells()) {
        total += static_cast<std::int64_t>(k.rec.columns) * k.rec.rows;
        // A block may start up to one 4-unit cell outside the clip, because cells are not cut at
        // its edge.
        EXPECT_GE(k.rec.px, -4);
        EXPECT_LE(k.rec.px, 1004);
    }
    // Without this check, a draw that produced no cells would pass the limits above and below.
    EXPECT_GT(total, 0);
    // 1000 units hold 250 cells, and one more at each side allows for partly visible ones, hence
    // 252 in each direction.
    EXPECT_LE(total, 252 * 252) << "cells of 4 units over the clip";
}

}  // namespace
