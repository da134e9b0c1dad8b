// Figures, compound lines, compound text paths and protection regions on
// "FIG": the recording device with capturing polygon_sets, polyline,
// polybezier and protection_region slots, identity transform.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/testing/element_runner.h"
#include "interpreter/testing/rec_device.h"
#include "interpreter/text/dara_text.h"

namespace {

std::vector<std::string> g_calls;
dara_device_desc g_fig;

std::string pts(const dara_primitive* p) {
    std::string s;
    for (int i = 0; p && p->points && i < p->count; i++)
        s += " " + std::to_string(p->points[i].x) + "," + std::to_string(p->points[i].y);
    return s;
}

int fig_polygon_sets(void* device, void* argument, void* record) {
    const auto* f = static_cast<const dara_fill_attr*>(argument);
    const auto* p = static_cast<const dara_primitive*>(record);
    std::string s = "PS edge=" + std::to_string(f->edge_visible) + " flags";
    for (int i = 0; i < p->count; i++) s += " " + std::to_string(p->edge_flags ? p->edge_flags[i] : -1);
    g_calls.push_back(s + " |" + pts(p));
    return rec_device()->slots[DARA_SLOT_POLYGON_SETS](device, argument, record);
}

int fig_polyline(void*, void* argument, void* record) {
    const auto* l = static_cast<const dara_line_attr*>(argument);
    char colour[16];
    std::snprintf(colour, sizeof colour, "%08X", l->colour);
    g_calls.push_back("PL c=" + std::string(colour) + " j=" + std::to_string(l->join) + " |" +
                      pts(static_cast<const dara_primitive*>(record)));
    return 0;
}

int fig_polybezier(void*, void* argument, void* record) {
    const auto* b = static_cast<const dara_prim_bezier*>(record);
    const auto* l = static_cast<const dara_line_attr*>(argument);
    g_calls.push_back("BZ k=" + std::to_string(b->continuity) + " n=" + std::to_string(b->curves) +
                      " j=" + std::to_string(l->join));
    return 0;
}

int fig_protection(void*, void*, void* record) {
    const auto* r = static_cast<const dara_protection_record*>(record);
    std::string s = "PR " + std::to_string(r->region_index) + " " + std::to_string(r->indicator) +
                    " polygons=" + std::to_string(r->polygon_count);
    for (int i = 0; r->lengths && i < r->polygon_count; i++) s += " " + std::to_string(r->lengths[i]);
    if (!r->points) s += " null";
    g_calls.push_back(s);
    return 0;
}

// Text: a zero extent box, and the characters as they are handed over.
struct Placed {
    char16_t c;
    float x, y;
    float up[2], base[2];
};
std::vector<Placed> g_text;
float g_box[18][2];

int fig_text_extent(void*, void*, void* record) {
    static_cast<dara_text_record*>(record)->extent_box = g_box;
    return 0;
}

int fig_text(void*, void* argument, void* record) {
    const auto* t = static_cast<const dara_text_attr*>(argument);
    const auto* r = static_cast<const dara_text_record*>(record);
    g_text.push_back({r->string[0], r->x, r->y, {t->up[0], t->up[1]}, {t->base[0], t->base[1]}});
    return 0;
}

const dara_device_desc* fig_device() {
    g_fig = *rec_device();
    g_fig.name = "FIG";
    g_fig.slots[DARA_SLOT_POLYGON_SETS] = fig_polygon_sets;
    g_fig.slots[DARA_SLOT_POLYLINE] = fig_polyline;
    g_fig.slots[DARA_SLOT_POLYBEZIER] = fig_polybezier;
    g_fig.slots[DARA_SLOT_PROTECTION_REGION] = fig_protection;
    g_fig.slots[DARA_SLOT_TEXT] = fig_text;
    g_fig.slots[DARA_SLOT_TEXT_EXTENT] = fig_text_extent;
    return &g_fig;
}

class FigureTest : public ElementTest {
protected:
    const char* device_name() override { return "FIG"; }
    void before_open() override { ASSERT_EQ(dara_device_table_add(fig_device()), 0); }
    void after_close() override { dara_device_table_remove(fig_device()); }
    void SetUp() override {
        ElementTest::SetUp();
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        std::copy(identity, identity + 6, st->transform);
        std::copy(identity, identity + 6, st->inverse);
        g_calls.clear();
    }
    // The captured calls of a fixture.
    std::vector<std::string> calls(const std::string& elements) {
        g_calls.clear();
        run(elements);
        return g_calls;
    }
    const dara_figure_state& fig() { return a->figures; }
    // The path ops of the compound line as {kind, count} pairs.
    std::vector<std::pair<int, int>> ops(const dara_path_record& p) {
        std::vector<std::pair<int, int>> out;
        for (int w = 0; w + 1 < p.op_words; w += 2) out.push_back({p.ops[w], p.ops[w + 1]});
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST_F(FigureTest, FiguresFillAsOnePolygonSet) {
    struct {
        const char* elements;
        Calls expected;
    } cases[] = {
        {"EDGEVIS OFF; BEGFIGURE; ENDFIGURE;", {}},
        {"BEGFIGURE; LINE 0,0 10,5; ENDFIGURE;", {"PS edge=0 flags 0 0 2 | 0,0 10,5 10,5"}},
        // Two fill areas, edges unchanged: one call whose flags close each region.
        {"EDGEVIS ON; BEGFIGURE; POLYGON 0,0 10,0 10,10; POLYGON 20,0 30,0 30,10; ENDFIGURE;",
         {"PS edge=1 flags 1 1 1 3 1 1 1 3 | 0,0 10,0 10,10 0,0 20,0 30,0 30,10 20,0"}},
        // CONNECTING EDGE makes the gap to the next line an edge.
        {"EDGEVIS ON; BEGFIGURE; LINE 0,0 10,0; CONNEDGE; LINE 10,5 0,5; ENDFIGURE;",
         {"PS edge=1 flags 1 1 1 2 | 0,0 10,0 10,5 0,5"}},
        // A hole: POLYGON SET keeps its own edge flags.
        {"EDGEVIS OFF; BEGFIGURE; POLYGONSET 0,0 VIS 10,0 VIS 10,10 CLOSEVIS 2,2 INVIS 4,2 INVIS 4,4 "
         "CLOSEINVIS; ENDFIGURE;",
         {"PS edge=0 flags 1 1 3 0 0 2 | 0,0 10,0 10,10 2,2 4,2 4,4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.elements), c.expected) << c.elements;
}

TEST_F(FigureTest, ChangedEdgeColourDrawsRunsAfterAnEdgelessFill) {
    EXPECT_EQ(calls("EDGEVIS ON; EDGECOLR 2; BEGFIGURE; LINE 0,0 10,0 10,10; EDGECOLR 3; LINE 10,10 0,10; "
                    "ENDFIGURE;"),
              (Calls{"PS edge=1 flags 0 0 0 0 2 | 0,0 10,0 10,10 10,10 0,10",
                     "PL c=FF000000 j=3 | 0,0 10,0 10,10", "PL c=00FF0000 j=3 | 10,10 0,10"}));
    // A connecting edge keeps the colour of the line before it; the next
    // line's edges start at its first point.
    EXPECT_EQ(calls("EDGECOLR 2; BEGFIGURE; LINE 0,0 10,0; CONNEDGE; EDGECOLR 3; LINE 10,5 0,5 0,9; "
                    "ENDFIGURE;"),
              (Calls{"PS edge=1 flags 0 0 0 0 2 | 0,0 10,0 10,5 0,5 0,9", "PL c=FF000000 j=3 | 0,0 10,0 10,5",
                     "PL c=00FF0000 j=3 | 10,5 0,5 0,9"}));
    // Closing edges are part of their run, or drawn alone in the next colour.
    EXPECT_EQ(
        calls(
            "EDGEVIS ON; EDGECOLR 2; BEGFIGURE; POLYGON 0,0 10,0 10,10; EDGECOLR 3; POLYGON 20,0 30,0 30,10; "
            "ENDFIGURE;"),
        (Calls{"PS edge=1 flags 0 0 0 2 0 0 0 2 | 0,0 10,0 10,10 0,0 20,0 30,0 30,10 20,0",
               "PL c=FF000000 j=3 | 0,0 10,0 10,10 0,0", "PL c=00FF0000 j=3 | 20,0 30,0 30,10 20,0"}));
}

TEST_F(FigureTest, StatesOfTheDelimiters) {
    EXPECT_EQ(run("NEWREGION; CONNEDGE;"), (std::vector<int>{0, 0}));
    EXPECT_EQ(fig().point_count, 0);
    EXPECT_EQ(run("BEGFIGURE; LINE 0,0 5,5; BEGFIGURE; LINE 5,5 9,0; ENDFIGURE; ENDFIGURE;"),
              (std::vector<int>{0, 0, 9, 0, 0, 10}));
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(run("ENDCOMPOLINE; ENDCOMPOTEXTPATH; ENDPROTREGION;"), (std::vector<int>{5, 5, 5}));
}

// Nesting: every END puts back the table of its own BEGIN; a mismatched END
// changes nothing.
TEST_F(FigureTest, ConstructsNest) {
    const dara_slot_fn polyline = dara_cur_slots[DARA_SLOT_POLYLINE];
    EXPECT_EQ(run("BEGFIGURE; BEGCOMPOLINE; LINE 0,0 10,0; ENDFIGURE; ENDCOMPOLINE; ENDFIGURE;"),
              (std::vector<int>{0, 0, 0, 5, 0, 0}));
    EXPECT_EQ(dara_cur_slots[DARA_SLOT_POLYLINE], polyline);
    EXPECT_EQ(a->figure_redirect, 0);
    // The compound line's outline went into the figure.
    EXPECT_EQ(g_calls, (Calls{"PS edge=0 flags 0 0 2 | 0,0 10,0 10,0"}));

    EXPECT_EQ(calls("BEGCOMPOLINE; LINE 0,0 10,0; BEGFIGURE; LINE 0,0 5,5; ENDFIGURE; ENDCOMPOLINE;"),
              (Calls{"PL c=00000000 j=3 | 0,0 10,0"}));
    EXPECT_EQ(dara_cur_slots[DARA_SLOT_POLYLINE], polyline);

    // END PICTURE ends all three, innermost first.
    run("BEGPROTREGION 4; BEGCOMPOLINE; BEGFIGURE; LINE 0,0 5,5; ENDPIC;");
    EXPECT_EQ(fig().depth, 0);
    EXPECT_EQ(a->figure_open, 0);
    EXPECT_EQ(a->figure_redirect, 0);
    EXPECT_EQ(fig().region_open, 0);
    EXPECT_EQ(fig().line_open, 0);
}

TEST_F(FigureTest, CompoundLineDrawsOneOutline) {
    // Joins only where the pieces do not meet; a circle is drawn at once, a
    // fill area dropped; Beziers with round joins.
    Calls c = calls(
        "BEGCOMPOLINE; LINE 0,0 10,0; LINE 10,0 10,10; CIRCLE 50,50 5; POLYGON 0,0 1,1 0,1; "
        "POLYBEZIER 2 10,10 20,10 20,20 30,20; LINE 40,20 40,40; ENDCOMPOLINE;");
    EXPECT_EQ(c, (Calls{"PL c=00000000 j=3 | 0,0 10,0", "PL c=00000000 j=3 | 10,0 10,10", "BZ k=2 n=1 j=3",
                        "PL c=00000000 j=3 | 30,20 40,20", "PL c=00000000 j=3 | 40,20 40,40"}));
    EXPECT_NE(rec_trace_text().find("circle"), std::string::npos);

    // A 300-point line goes in batches of 128, each from the last point of the one before.
    std::string line = "BEGCOMPOLINE; LINE";
    for (int i = 0; i < 300; i++) line += " " + std::to_string(i) + ",0";
    c = calls(line + "; ENDCOMPOLINE;");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].substr(0, 30), "PL c=00000000 j=3 | 127,0 128,");
    EXPECT_NE(c[2].find(" 299,0"), std::string::npos);
}

TEST_F(FigureTest, ArcsInAPath) {
    struct {
        const char* element;
        std::vector<std::pair<int, int>> ops;
    } cases[] = {
        {"ELLIPARC 0,0 100,0 0,50 100,10 10,100", {{1, 4}}},      // under a quarter
        {"ELLIPARC 0,0 100,0 0,50 100,10 -100,-100", {{2, 10}}},  // between a half and three quarters
        {"ELLIPARC 0,0 100,0 0,50 100,10 -100,-10", {{2, 7}}},    // a half turn: no rest cubic
        {"ELLIPSE 0,0 100,0 0,50", {}},                           // adds nothing
        {"ELLIPARC 0,0 100,0 200,0 100,10 10,100", {}},           // conjugate diameters in line
        {"ARCCTR 0,0 100,0 100,0 100", {{2, 13}}},                // a full turn: four quarters
        {"ARCCTR 0,0 100,0 0,100 100", {{1, 4}}},
        {"POLYBEZIER 1 0,0 1,1 2,1 3,0 5,0 6,1 7,1 8,0", {{1, 4}, {1, 4}}},  // a curve an op
    };
    for (const auto& c : cases) {
        run(std::string("BEGCOMPOTEXTPATH; ") + c.element + "; ENDCOMPOTEXTPATH;");
        EXPECT_EQ(ops(fig().text_path), c.ops) << c.element;
    }
    // The full turn ends where it starts, on the circle.
    run("BEGCOMPOTEXTPATH; ARCCTR 0,0 100,0 100,0 100; ENDCOMPOTEXTPATH;");
    const double* p = fig().text_path.points;
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[24], 100);
    EXPECT_EQ(p[25], 0);
    EXPECT_NEAR(p[12], -100, 1);  // half way round
}

TEST_F(FigureTest, TextPathSegmentsAndPoints) {
    run("BEGCOMPOTEXTPATH; LINE 0,0 30,40 30,100; ENDCOMPOTEXTPATH;");
    ASSERT_EQ(fig().segment_count, 2);
    EXPECT_DOUBLE_EQ(fig().segments[0], 50);
    EXPECT_DOUBLE_EQ(fig().segments[1], 60);
    struct {
        double s, x, y, angle;
    } cases[] = {
        {0, 0, 0, std::atan(40.0 / 30)},
        {25, 15, 20, std::atan(40.0 / 30)},
        {80, 30, 70, std::numbers::pi / 2},    // a vertical step upwards
        {130, 30, 120, std::numbers::pi / 2},  // past the end: straight on
    };
    for (const auto& c : cases) {
        double x = -1, y = -1, angle = -1;
        ASSERT_EQ(dara_path_point(c.s, &x, &y, &angle), 0);
        EXPECT_NEAR(x, c.x, 1e-9) << c.s;
        EXPECT_NEAR(y, c.y, 1e-9) << c.s;
        EXPECT_NEAR(angle, c.angle, 1e-9) << c.s;
    }
    // A vertical step downwards, and a zero-length step (its start point).
    run("BEGCOMPOTEXTPATH; LINE 0,0 0,0 0,-10; ENDCOMPOTEXTPATH;");
    double dx = 1, dy = 1, down = 0;
    ASSERT_EQ(dara_path_point(0, &dx, &dy, &down), 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    ASSERT_EQ(dara_path_point(4, &dx, &dy, &down), 0);
    EXPECT_EQ(dy, -4);
    EXPECT_DOUBLE_EQ(down, -std::numbers::pi / 2);
    // A gap, then a cubic measured as the emulation flattens it.
    run("GENTEXTPATHMODE AXIS; BEGCOMPOTEXTPATH; LINE 0,0 10,0; POLYBEZIER 2 20,0 120,0 120,100 220,100; "
        "ENDCOMPOTEXTPATH;");
    ASSERT_EQ(fig().segment_count, 3);
    EXPECT_DOUBLE_EQ(fig().segments[1], 10);
    double x = 0, y = 0, angle = 0;
    ASSERT_EQ(dara_path_point(20 + fig().segments[2] / 2, &x, &y, &angle), 0);
    EXPECT_NEAR(x, 120, 2);  // the middle of the symmetric curve
    EXPECT_NEAR(y, 50, 2);
    EXPECT_GT(angle, 0.5);
}

// "ABCDEFG" along a line and a Bezier: each character at its arc length
// (character height 10), in mode 2 turned to the path's direction there.
TEST_F(FigureTest, TextAlongThePath) {
    for (const char* mode : {"NONAXIS", "AXIS"}) {
        g_text.clear();
        run(std::string("GENTEXTPATHMODE ") + mode +
            "; CHARHEIGHT 10; BEGCOMPOTEXTPATH; LINE 0,0 30,0; POLYBEZIER 2 30,0 60,0 90,30 90,60; "
            "ENDCOMPOTEXTPATH; TEXT 0,0 FINAL 'ABCDEFG';");
        ASSERT_EQ(g_text.size(), 7u) << mode;
        for (int k = 0; k < 7; k++) {
            const Placed& p = g_text[k];
            EXPECT_EQ(p.c, u'A' + k);
            double x = 0, y = 0, angle = 0;
            ASSERT_EQ(dara_path_point(10.0 * k, &x, &y, &angle), 0);
            EXPECT_NEAR(p.x, x, 1e-3) << mode << k;
            EXPECT_NEAR(p.y, y, 1e-3) << mode << k;
            if (k <= 3) {  // on the line
                EXPECT_NEAR(p.x, 10.0 * k, 1e-3);
                EXPECT_EQ(p.y, 0);
            } else {  // on the curve, above the line and short of its end
                EXPECT_GT(p.y, 0);
                EXPECT_LT(p.y, 60);
            }
            if (std::string(mode) == "AXIS") {
                EXPECT_NEAR(std::hypot(p.up[0], p.up[1]), 32767, 1);
                EXPECT_NEAR(p.up[0] * p.base[0] + p.up[1] * p.base[1], 0, 1);
                EXPECT_NEAR(p.base[0], 32767 * std::cos(angle), 1);
                EXPECT_NEAR(p.base[1], 32767 * std::sin(angle), 1);
            }
        }
        // Mode 2 turns the characters on the rising curve; mode 1 keeps them upright.
        if (std::string(mode) == "AXIS") {
            EXPECT_LT(g_text[6].up[0], -1000);
        } else {
            EXPECT_EQ(g_text[6].up[0], g_text[0].up[0]);
        }
    }
}

TEST_F(FigureTest, ProtectionRegions) {
    EXPECT_EQ(run("BEGPROTREGION 0; BEGPROTREGION 33;"), (std::vector<int>{75, 75}));
    EXPECT_EQ(calls("PROTREGION 5 1;"), (Calls{"PR 5 1 polygons=0 null"}));
    EXPECT_EQ(run("PROTREGION 5 2; PROTREGION 0 1; PROTREGION 33 1;"), (std::vector<int>{100, 75, 75}));
    EXPECT_EQ(
        calls("BEGPROTREGION 32; POLYGON 0,0 10,0 10,10; LINE 0,0 5,5 5,0; ENDPROTREGION; PROTREGION 32 2;"),
        (Calls{"PR 32 2 polygons=2 4 3"}));
    // Nothing of the region reaches the device while it is gathered.
    EXPECT_EQ(rec_trace_text().find("fill_area"), std::string::npos);
    // Beginning it again switches it off on the device before its lists go.
    EXPECT_EQ(calls("BEGPROTREGION 32; ENDPROTREGION;"), (Calls{"PR 32 1 polygons=0 null"}));
}

// A zero-length line inside any construct is the construct's: no dot drawn
// at once, the point kept (as LINE and as DISJOINT POLYLINE).
TEST_F(FigureTest, ZeroLengthLinesStayInTheOpenConstruct) {
    struct Case {
        const char* begin;
        const char* end;
        std::string kept;  // what the construct's own output shows of the point
    } cases[] = {
        {"BEGCOMPOLINE;", "ENDCOMPOLINE;", "PL c=00000000 j=3 | 7,7 7,7"},
        {"BEGCOMPOTEXTPATH;", "ENDCOMPOTEXTPATH;", ""},
        {"BEGPROTREGION 9;", "ENDPROTREGION; PROTREGION 9 2;", "PR 9 2 polygons=1 2"},
        {"BEGFIGURE;", "ENDFIGURE;", "PS edge=0 flags 0 0 2 | 7,7 7,7 7,7"},
    };
    for (const Case& c : cases) {
        for (const char* line : {"LINE 7,7 7,7;", "DISJTLINE 7,7 7,7;"}) {
            SCOPED_TRACE(std::string(c.begin) + " " + line);
            rec_reset();
            const Calls got = calls(std::string(c.begin) + " " + line + " " + c.end);
            EXPECT_EQ(rec_trace_text().find("polymarker"), std::string::npos) << rec_trace_text();
            if (c.kept.empty()) {
                EXPECT_EQ(fig().segment_count, 1);
            } else {
                // (Beginning region 9 again first switches off the one before.)
                ASSERT_FALSE(got.empty());
                EXPECT_EQ(got.back(), c.kept);
            }
        }
    }
    // Outside a construct it is still a dot.
    rec_reset();
    run("LINE 7,7 7,7; DISJTLINE 8,8 8,8;");
    EXPECT_NE(rec_trace_text().find("polymarker"), std::string::npos);
    EXPECT_NE(rec_trace_text().find("(8,8)"), std::string::npos);
}

// Under the sanitizers: snapshots do not bring back freed lists or an ended
// figure.
TEST_F(FigureTest, PrimitiveContextsLeaveTheConstructsAlone) {
    EXPECT_EQ(run("BEGPROTREGION 2; POLYGON 0,0 9,0 9,9; ENDPROTREGION; PROTREGION 2 2; BEGPROTREGION 2; "
                  "ENDPROTREGION; PROTREGION 2 3; BEGPROTREGION 2; POLYGON 0,0 5,0 5,5; ENDPROTREGION; "
                  "PROTREGION 2 2;"),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run("SAVEPRIMCONT 1; BEGPROTREGION 2; POLYGON 0,0 9,0 9,9; ENDPROTREGION; RESPRIMCONT 1; "
                  "PROTREGION 2 2;")
                  .back(),
              0);
    EXPECT_EQ(run("BEGFIGURE; SAVEPRIMCONT 1; LINE 0,0 5,5; ENDFIGURE; RESPRIMCONT 1; LINE 0,0 5,5;"),
              (std::vector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a->figure_open, 0);
    EXPECT_EQ(fig().points, nullptr);
    EXPECT_EQ(dara_cur_slots[DARA_SLOT_POLYLINE], fig_polyline);
}

TEST_F(FigureTest, LargeFigureIsFilledInOneCall) {
    std::string line = "BEGFIGURE; LINE";
    for (int i = 0; i < 100000; i++) line += " " + std::to_string(i % 1000) + "," + std::to_string(i / 1000);
    const Calls c = calls(line + "; ENDFIGURE;");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].substr(0, 14), "PS edge=0 flag");
}

}  // namespace
