// The fill-area emulation on the recording device "REC": attributes set by
// clear-text elements, the fill record built by the interpreter, the spans
// seen as the vectors calls they become.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/screen/emulation/em_fill.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/element_runner.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_em_fill_area {

namespace {

// One call of the vectors or polyline slot, kept whole.
struct Call {
    int slot;
    std::uint32_t colour;
    int transparency;
    std::vector<dara_point> points;
};
std::vector<Call> g_calls;
dara_slot_fn g_rec_vectors = nullptr;
dara_slot_fn g_rec_polyline = nullptr;

int capture(int slot, dara_slot_fn forward, void* device, void* argument, void* record) {
    const auto* l = static_cast<const dara_line_attr*>(argument);
    const auto* p = static_cast<const dara_primitive*>(record);
    g_calls.push_back(
        Call{slot, l->colour, l->h.transparency, std::vector<dara_point>(p->points, p->points + p->count)});
    return forward ? forward(device, argument, record) : 0;
}
int capture_vectors(void* d, void* a, void* r) {
    return capture(DARA_SLOT_VECTORS, g_rec_vectors, d, a, r);
}
int capture_polyline(void* d, void* a, void* r) {
    return capture(DARA_SLOT_POLYLINE, g_rec_polyline, d, a, r);
}

class EmFill : public ElementTest {
protected:
    void SetUp() override {
        ElementTest::SetUp();
        g_calls.clear();
        g_rec_vectors = dara_cur_slots[DARA_SLOT_VECTORS];
        g_rec_polyline = dara_cur_slots[DARA_SLOT_POLYLINE];
        dara_cur_slots[DARA_SLOT_VECTORS] = capture_vectors;
        dara_cur_slots[DARA_SLOT_POLYLINE] = capture_polyline;
    }
    void TearDown() override {
        if (record_ready) DARA_FREE(rec.pattern_colours);
        ElementTest::TearDown();
    }
    // The fill record of the attributes set so far.
    dara_fill_attr& fill(const std::string& elements = "") {
        if (!elements.empty()) run(elements);
        if (record_ready) DARA_FREE(rec.pattern_colours);
        dara_attr_fill(&rec);
        record_ready = true;
        return rec;
    }
    int area(std::vector<dara_point> pts) {
        points = std::move(pts);
        dara_primitive p{};
        p.count = static_cast<int>(points.size());
        p.points = points.data();
        rec_reset();
        rec_answer(DARA_SLOT_POLYLINE, polyline_answer);
        g_calls.clear();
        return em_fill_area(rec_handle(), &rec, &p);
    }
    int set(std::vector<dara_point> pts, std::vector<int> edge_flags) {
        points = std::move(pts);
        flags = std::move(edge_flags);
        dara_primitive p{};
        p.count = static_cast<int>(points.size());
        p.points = points.data();
        p.edge_flags = flags.data();
        rec_reset();
        rec_answer(DARA_SLOT_POLYLINE, polyline_answer);
        g_calls.clear();
        return em_polygon_set(rec_handle(), &rec, &p);
    }
    // Device resolution as the interpreter state holds it.
    void resolution(double dpi) {
        st->device_width_tenths = st->device_width / dpi * 254.0;
        st->device_height_tenths = st->device_height / dpi * 254.0;
    }
    std::vector<const Call*> calls(int slot) const {
        std::vector<const Call*> out;
        for (const Call& c : g_calls)
            if (c.slot == slot) out.push_back(&c);
        return out;
    }
    // Rows holding a horizontal span, by colour.
    std::map<std::uint32_t, std::set<int>> rows() const {
        std::map<std::uint32_t, std::set<int>> out;
        for (const Call* c : calls(DARA_SLOT_VECTORS))
            for (std::size_t i = 0; i + 1 < c->points.size(); i += 2) {
                EXPECT_EQ(c->points[i].y, c->points[i + 1].y);
                out[c->colour].insert(c->points[i].y);
            }
        return out;
    }
    static std::vector<dara_point> square(int x0, int y0, int x1, int y1) {
        return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }

    dara_fill_attr rec{};
    bool record_ready = false;
    std::vector<dara_point> points;
    std::vector<int> flags;
    int polyline_answer = 0;  // what the device's polyline slot answers
};

constexpr std::uint32_t kBlack = 0x00000000u, kWhite = 0xFFFFFF00u, kRed = 0xFF000000u, kGreen = 0x00FF0000u,
                        kBlue = 0x0000FF00u;

}  // namespace

// The interpreter's opening resets the fill state through the real routine.
TEST(EmFillInit, TheInterpreterOpeningResetsTheFillState) {
    em_fill.hatch_period = 99;
    em_fill.hatch_band = 7;
    em_fill.pattern_w = 0;
    EXPECT_EQ(dara_init(nullptr), nullptr);
    EXPECT_EQ(em_fill.hatch_period, 8);
    EXPECT_EQ(em_fill.hatch_band, 0);
    EXPECT_EQ(em_fill.period_minus_band, 8);
    EXPECT_EQ(em_fill.pattern_w, 1);
    EXPECT_EQ(em_fill.columns, 1);
    EXPECT_EQ(em_fill.edges, nullptr);
}

TEST_F(EmFill, StandardHatchPeriodAndBandFollowTheResolution) {
    struct Case {
        double dpi;
        int period, band;
        std::set<int> residues;  // rows (mod period) on a line
    } cases[] = {{96, 5, 0, {0}}, {600, 30, 1, {0, 1, 29}}, {300, 15, 0, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        resolution(c.dpi);
        fill("INTSTYLE HATCH; HATCHINDEX 1; FILLCOLR 2; TRANSPARENCY ON;");
        ASSERT_EQ(area(square(10, 10, 200, 200)), 0);
        EXPECT_EQ(em_fill.hatch_period, c.period);
        EXPECT_EQ(em_fill.hatch_band, c.band);
        const auto r = rows();
        ASSERT_EQ(r.size(), 1u);  // one colour: the lines only
        std::set<int> expected;
        for (int y = 11; y <= 200; y++)
            if (c.residues.count(y % c.period)) expected.insert(y);
        EXPECT_EQ(r.begin()->second, expected);
        EXPECT_EQ(calls(DARA_SLOT_VECTORS).size(), 1u);  // one batch in the fill colour
    }
}

TEST_F(EmFill, TransparencyOffFillsTheGapsInTheAuxiliaryColour) {
    resolution(96);
    const std::set<int> lines = {5, 10, 15, 20};
    std::set<int> all, gaps;
    for (int y = 1; y <= 20; y++) {
        all.insert(y);
        if (!lines.count(y)) gaps.insert(y);
    }
    // Copy mode: the polygon in the auxiliary colour, then the lines over it.
    fill("INTSTYLE HATCH; HATCHINDEX 1; FILLCOLR 2; AUXCOLR 3; TRANSPARENCY OFF;");
    ASSERT_EQ(area(square(0, 0, 20, 20)), 0);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.at(kRed), lines);
    EXPECT_EQ(r.at(kGreen), all);
    ASSERT_EQ(calls(DARA_SLOT_VECTORS).size(), 2u);
    EXPECT_EQ(calls(DARA_SLOT_VECTORS).front()->colour, kGreen);
    // Exclusive or: each row once, lines or gap, grouped by colour from the top row.
    rec.h.drawing_mode = 6;
    ASSERT_EQ(area(square(0, 0, 20, 20)), 0);
    r = rows();
    EXPECT_EQ(r.at(kRed), lines);
    EXPECT_EQ(r.at(kGreen), gaps);
    EXPECT_EQ(calls(DARA_SLOT_VECTORS).front()->colour, kRed);
}

TEST_F(EmFill, CrossHatchesRunTwoPassesAndDrawTheEdgesOnce) {
    resolution(96);
    struct Case {
        const char* elements;
        bool first_horizontal;  // the first pass's spans
    } cases[] = {{"HATCHINDEX 5;", true}, {"HATCHINDEX 6;", false}, {"HATCHINDEX 9;", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        fill(std::string("INTSTYLE HATCH; EDGEVIS ON; TRANSPARENCY ON; ") + c.elements);
        ASSERT_EQ(area(square(0, 0, 40, 40)), 0);
        const auto v = calls(DARA_SLOT_VECTORS);
        ASSERT_GE(v.size(), 1u);
        const auto& p = v.front()->points;
        if (c.first_horizontal) {
            EXPECT_EQ(p[0].y, p[1].y);
        }
        const auto lines = calls(DARA_SLOT_POLYLINE);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(&g_calls.back(), lines.front());    // the edges come last
        EXPECT_EQ(lines.front()->points.size(), 5u);  // closed
        const bool two = std::string(c.elements) != "HATCHINDEX 9;";
        EXPECT_EQ(v.size(), two ? 2u : 1u);
        if (std::string(c.elements) == "HATCHINDEX 5;") {
            const auto& q = v.back()->points;
            EXPECT_EQ(q[0].x, q[1].x);  // the second pass: vertical lines
        }
    }
}

TEST_F(EmFill, TheSecondPassOfACrossHatchLeavesTheGapsAlone) {
    resolution(96);
    fill("INTSTYLE HATCH; HATCHINDEX 5; FILLCOLR 2; AUXCOLR 3; TRANSPARENCY OFF;");
    rec.h.drawing_mode = 6;
    ASSERT_EQ(area(square(0, 0, 20, 20)), 0);
    const auto v = calls(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 3u);  // lines and gaps, then the second pass's lines alone
    EXPECT_EQ(v[0]->colour, kRed);
    EXPECT_EQ(v[1]->colour, kGreen);
    EXPECT_EQ(v[2]->colour, kRed);
    EXPECT_EQ(v[2]->points[0].x, v[2]->points[1].x);  // vertical
    EXPECT_EQ(v[2]->points.size(), 8u);               // columns 0, 5, 10 and 15
}

TEST_F(EmFill, UserHatchAngleIsTheDirectionLessThePictureRotation) {
    struct Case {
        const char* direction;
        float rotation;
        bool horizontal;  // else vertical
    } cases[] = {
        {"1 0", 0, true}, {"1 0", 90, false}, {"0 1", 0, false}, {"1 1", 45, true}, {"-1 1", 45, false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.rotation));
        st->rotation = c.rotation;
        const std::string hatch = std::to_string(--index);  // a definition of its own each time
        fill("HATCHSTYLEDEF " + hatch + " PARALLEL " + c.direction +
             " 0 1 3000 1 3000 1; INTSTYLE HATCH; HATCHINDEX " + hatch + "; TRANSPARENCY ON;");
        ASSERT_EQ(area(square(0, 0, 300, 300)), 0);
        const auto v = calls(DARA_SLOT_VECTORS);
        ASSERT_EQ(v.size(), 1u);
        int along = 0;
        for (std::size_t i = 0; i + 1 < v[0]->points.size(); i += 2) {
            const dara_point a = v[0]->points[i], b = v[0]->points[i + 1];
            along += c.horizontal ? (std::abs(a.y - b.y) <= 1) : (std::abs(a.x - b.x) <= 1);
        }
        EXPECT_EQ(along, static_cast<int>(v[0]->points.size() / 2));
        // 3000 VDC units across (about 233 dots on this page): two lines, each 12 rows thick at most.
        EXPECT_GE(v[0]->points.size(), 4u);
    }
    st->rotation = 0;
}

TEST_F(EmFill, FailingEdgeCallsAreReturned) {
    fill("INTSTYLE HOLLOW; EDGEVIS ON;");
    polyline_answer = DARA_ST_DEVICE_IO;
    EXPECT_EQ(area(square(0, 0, 10, 10)), DARA_ST_DEVICE_IO);
    EXPECT_EQ(calls(DARA_SLOT_POLYLINE).size(), 1u);  // the boundary failed: no edges after it
    // Two sub-polygons: the walk ends at the first failure.
    EXPECT_EQ(set({{0, 0}, {10, 0}, {5, 10}, {20, 0}, {30, 0}, {25, 10}}, {1, 1, 3, 1, 1, 3}),
              DARA_ST_DEVICE_IO);
    EXPECT_EQ(calls(DARA_SLOT_POLYLINE).size(), 1u);
    polyline_answer = 0;
    EXPECT_EQ(set({{0, 0}, {10, 0}, {5, 10}, {20, 0}, {30, 0}, {25, 10}}, {1, 1, 3, 1, 1, 3}), 0);
    EXPECT_EQ(calls(DARA_SLOT_POLYLINE).size(), 2u);
}

TEST_F(EmFill, PatternCellsRunsAndTransparentCells) {
    // Two by two cells: top row red and blue, bottom row green and green.
    fill("COLRTABLE 2 255 0 0 0 255 0 0 0 255; PATTABLE 1 2 2 0 2 4 3 3; INTSTYLE PAT; PATINDEX 1;");
    rec.pattern_size_w = rec.pattern_size_h = 9;
    rec.ref_x = rec.ref_y = 0;
    ASSERT_EQ(area(square(0, -1, 30, 6)), 0);
    EXPECT_EQ(em_fill.pattern_w, 10);  // cells of trunc(9 / 2 + 0.5) = 5
    EXPECT_EQ(em_fill.ref_x, -9);      // 0 taken as 1, moved left by one width
    const auto v = calls(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 3u);
    // Groups in the order of their colour's first span: the top row (y 6) starts blue.
    EXPECT_EQ(v[0]->colour, kBlue);
    EXPECT_EQ(v[1]->colour, kRed);
    EXPECT_EQ(v[2]->colour, kGreen);
    const std::vector<int> blue = {0, 1, 7, 11, 17, 21, 27, 30};
    std::vector<int> got;
    for (const dara_point& p : v[0]->points)
        if (p.y == 6) got.push_back(p.x);
    EXPECT_EQ(got, blue);
    // Green cells side by side: one span per row, rows 1 to 5.
    ASSERT_EQ(v[2]->points.size(), 10u);
    EXPECT_EQ(v[2]->points[0].x, 0);
    EXPECT_EQ(v[2]->points[1].x, 30);
    // Cells in the transparent cell colour are not drawn.
    fill("TRANSPCELLCOLR ON 2;");
    rec.pattern_size_w = rec.pattern_size_h = 9;
    ASSERT_EQ(area(square(0, -1, 30, 6)), 0);
    for (const Call* c : calls(DARA_SLOT_VECTORS)) EXPECT_NE(c->colour, kRed);
    EXPECT_EQ(calls(DARA_SLOT_VECTORS).size(), 2u);
}

TEST_F(EmFill, PolygonSetEdgesAreJoinedChains) {
    fill("INTSTYLE HOLLOW; EDGEVIS ON; EDGECOLR 3;");
    struct Case {
        std::vector<int> flags;
        std::vector<std::string> lines;
    } cases[] = {
        {{0, 1, 3}, {"polyline", "n=3 (10,0) (5,10) (0,0)"}},
        {{1, 1, 3}, {"polyline", "n=4 (0,0) (10,0) (5,10) (0,0)"}},
        {{1, 0, 3}, {"polyline", "n=3 (5,10) (0,0) (10,0)"}},
        {{0, 0, 2}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set({{0, 0}, {10, 0}, {5, 10}}, c.flags), 0);
        std::vector<std::string> got;
        for (const std::string& line : rec_trace()) {
            got.push_back(line.substr(0, line.find(' ')));
            got.push_back(line.substr(line.rfind(" n=") + 1));
        }
        EXPECT_EQ(got, c.lines) << c.flags[0] << c.flags[1] << c.flags[2];
    }
    // A solid interior goes to the device's own polygon set slot, edges off meanwhile.
    fill("INTSTYLE SOLID;");
    ASSERT_EQ(set({{0, 0}, {10, 0}, {5, 10}}, {1, 1, 3}), 0);
    ASSERT_EQ(rec_trace().size(), 2u);
    EXPECT_EQ(rec_trace()[0].rfind("polygon_sets", 0), 0u);
    EXPECT_NE(rec_trace()[0].find(" edge=0 "), std::string::npos) << rec_trace()[0];
    EXPECT_EQ(rec_trace()[1].rfind("polyline", 0), 0u);
    EXPECT_EQ(rec.edge_visible, 1);
}

TEST_F(EmFill, PolygonSetSubPolygonsFillTogether) {
    resolution(96);
    fill("INTSTYLE HATCH; HATCHINDEX 1; TRANSPARENCY ON;");
    // Two squares, side by side, and a first sub-polygon of a single point.
    ASSERT_EQ(set({{50, 50}, {0, 0}, {10, 0}, {10, 10}, {0, 10}, {20, 0}, {30, 0}, {30, 10}, {20, 10}},
                  {3, 1, 1, 1, 3, 1, 1, 1, 3}),
              0);
    const auto v = calls(DARA_SLOT_VECTORS);
    ASSERT_EQ(v.size(), 1u);
    const std::vector<dara_point> expect = {{0, 10}, {10, 10}, {20, 10}, {30, 10},
                                            {0, 5},  {10, 5},  {20, 5},  {30, 5}};
    ASSERT_EQ(v[0]->points.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(v[0]->points[i].x, expect[i].x);
        EXPECT_EQ(v[0]->points[i].y, expect[i].y);
    }
    EXPECT_EQ(em_fill.edge_flags, nullptr);  // in force only during the set
}

TEST_F(EmFill, TooFewPointsAndFlatPolygons) {
    fill("INTSTYLE SOLID;");
    EXPECT_EQ(area({{0, 0}, {10, 10}}), DARA_ST_TOO_FEW_POINTS);
    EXPECT_TRUE(rec_trace().empty());
    EXPECT_EQ(area({{0, 5}, {10, 5}, {20, 5}}), 0);
    EXPECT_TRUE(rec_trace().empty());
    // Without a slot table there is nothing to draw through.
    dara_slot_fn* slots = dara_cur_slots;
    dara_cur_slots = nullptr;
    EXPECT_EQ(area(square(0, 0, 5, 5)), DARA_ST_REFUSED);
    dara_cur_slots = slots;
}

TEST_F(EmFill, GradientStylesColourTheirPixels) {
    // VDC 0 to 32767 on the 2550 x 3300 page: work in device units through the state.
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    struct Case {
        const char* elements;
        std::vector<Probe> probes;
    } cases[] = {
        // Parallel: red at O, blue from A on, red behind O.
        {"INTERPINT 1 10000 0 1 1 2 4;", {{0, 0, kRed}, {2000, 50, kBlue}, {0, 0, kRed}}},
        // Elliptical: red at the centre, blue at the ring and beyond.
        {"INTERPINT 2 10000 0 0 10000 1 1 2 4;", {{0, 0, kRed}, {2500, 0, kBlue}}},
        // Triangular: each corner its colour.
        {"INTERPINT 3 10000 0 0 10000 0 2 3 4;", {{0, 0, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        fill(std::string("INTSTYLE INTERP; FILLREFPT 0 0; ") + c.elements);
        ASSERT_EQ(area(square(0, 0, 3, 3)), 0);
        const em_fill_gradient& g = em_fill.gradient;
        EXPECT_TRUE(g.defined);
        for (const Probe& p : c.probes)
            EXPECT_EQ(em_fill_gradient_colour(g.ox + p.x, g.oy + p.y), p.colour) << p.x << "," << p.y;
    }
    // Triangle corners and a middle colour; the parallel midpoint half way.
    fill("INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 3 10000 0 0 10000 0 2 3 4;");
    area(square(0, 0, 3, 3));
    const em_fill_gradient& g = em_fill.gradient;
    EXPECT_EQ(em_fill_gradient_colour(g.ax, g.ay), kGreen);
    EXPECT_EQ(em_fill_gradient_colour(g.bx, g.by), kBlue);
    fill("INTERPINT 1 10000 0 1 1 2 4;");
    area(square(0, 0, 3, 3));
    const std::uint32_t mid = em_fill_gradient_colour((em_fill.gradient.ox + em_fill.gradient.ax) / 2, 0);
    EXPECT_NEAR(static_cast<int>(mid >> 24), 127, 2);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 127, 2);
}

TEST_F(EmFill, GradientSpansGroupNeighboursOfOneColour) {
    fill("INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 1 2000 0 1 1 2 4;");
    ASSERT_EQ(area(square(0, 0, 300, 2)), 0);
    std::set<int> covered;
    std::uint32_t last = 0;
    for (const Call* c : calls(DARA_SLOT_VECTORS)) {
        EXPECT_NE(c->colour, last);  // one call per colour
        last = c->colour;
        for (std::size_t i = 0; i < c->points.size(); i += 2)
            if (c->points[i].y == 1) {
                for (int x = c->points[i].x; x < c->points[i + 1].x; x++)
                    EXPECT_TRUE(covered.insert(x).second);
            }
    }
    std::set<int> all;
    for (int x = 0; x <= 300; x++) all.insert(x);
    EXPECT_EQ(covered, all);
}

// Hostile fills end quickly, draw a bounded number of spans, and give defined colours.
TEST_F(EmFill, HostileFillsStayBounded) {
    resolution(300);
    const int huge = 1000000000;
    // A small clip keeps the spans that can show few (rows are bounded by it).
    for (int* c : {st->clip_limits, st->clip_box}) c[0] = c[1] = 100, c[2] = c[3] = 299;
    struct Case {
        const char* elements;
        int max_calls;
    } cases[] = {
        {"INTSTYLE SOLID;", 10},
        {"INTSTYLE HATCH; HATCHINDEX 1; TRANSPARENCY ON;", 10},
        {"INTSTYLE HATCH; HATCHINDEX 3; TRANSPARENCY OFF;", 100},
        {"HATCHSTYLEDEF -1 PARALLEL 1 1 -1 1 500 1 500 1; INTSTYLE HATCH; HATCHINDEX -1;", 100},
        {"HATCHSTYLEDEF -2 CROSSHATCH 1 3 -1 1 0 1 0 1; INTSTYLE HATCH; HATCHINDEX -2;", 100},
        {"HATCHSTYLEDEF -3 PARALLEL 1 0 0 1 500 0; INTSTYLE HATCH; HATCHINDEX -3;", 100},
        {"PATTABLE 1 2 2 0 2 4 3 3; INTSTYLE PAT; PATINDEX 1; PATSIZE 0 2000 2000 0;", 200},
        {"INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 1 5000 5000 1 1 2 4;", 1000},
        {"INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 3 -5000 5000 5000 5000 0 2 3 4;", 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        fill(c.elements);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(area({{-huge, -huge}, {huge, -huge + 7}, {huge - 3, huge}, {-huge + 1, huge - 5}}), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 2.0);
        EXPECT_GE(calls(DARA_SLOT_VECTORS).size(), 1u);
        EXPECT_LE(calls(DARA_SLOT_VECTORS).size(), static_cast<std::size_t>(c.max_calls));
    }
    // Pattern sizes at the ends of the range: the run loop still advances.
    fill("PATTABLE 1 2 2 0 2 4 3 3; INTSTYLE PAT; PATINDEX 1;");
    rec.pattern_size_w = 3e38f;
    rec.pattern_size_h = -1e30f;
    rec.ref_x = 2147483647;
    rec.ref_y = -2147483647;
    ASSERT_EQ(area(square(0, 0, 2549, 20)), 0);
    EXPECT_GE(em_fill.pattern_w, 2);
    EXPECT_GE(em_fill.pattern_h, 2);
}

TEST_F(EmFill, DegenerateGradientsTakeDefinedColours) {
    struct Case {
        const char* elements;
        std::uint32_t everywhere;  // the colour of every probe, 1 when it only has to be defined
    } cases[] = {
        {"INTERPINT 1 0 0 1 1 2 4;", kRed},               // A = O
        {"INTERPINT 2 0 0 0 0 1 1 2 4;", kRed},           // vectors mapped to zero
        {"INTERPINT 2 5000 0 10000 0 1 1 2 4;", 1},       // parallel vectors: singular matrix
        {"INTERPINT 3 10000 0 20000 0 0 2 3 4;", kRed},   // degenerate triangle
        {"INTERPINT 1 10000 0 3 0.5 0.5 1 2 3 4 2;", 1},  // equal stages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        fill(std::string("INTSTYLE INTERP; FILLREFPT 0 0; ") + c.elements);
        ASSERT_EQ(area(square(0, 0, 1500, 40)), 0);
        for (const Call* v : calls(DARA_SLOT_VECTORS)) {
            if (c.everywhere != 1) {
                EXPECT_EQ(v->colour, c.everywhere);
            }
            for (const dara_point& p : v->points) {
                EXPECT_GE(p.x, 0);
                EXPECT_LE(p.x, 1501);
            }
        }
        EXPECT_GE(calls(DARA_SLOT_VECTORS).size(), 1u);
    }
    // Equal stages: the later colour at and beyond the repeated value.
    fill("INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 1 10000 0 3 0.5 0.5 1 2 3 4 2;");
    area(square(0, 0, 3, 3));
    const em_fill_gradient& g = em_fill.gradient;
    EXPECT_EQ(em_fill_gradient_colour(g.ox + (g.ax - g.ox) / 2, g.oy), kGreen);
}

}  // namespace test_em_fill_area
