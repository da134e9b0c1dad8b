/*
 * Checks polygon clipping through gpc_polygon_clip, along with the calls that add contours to
 * polygons, copy them and free them. Fixed cases pin down contour counts, hole flags and areas.
 * The broader cases compare a result with an independent answer: grid points are tested against
 * both inputs, and the boolean operation is applied to those two answers. The Poly wrapper owns
 * the storage of inputs and results and frees it at the end of their scope. Where a result
 * overwrites an input, the inputs have to be copied before the clip, because the point tests read
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/gpc.h"

namespace {

using Ring = std::vector<gpc_vertex>;

// The hole flag is passed unchanged to gpc_add_contour: 0 for an outline, 1 for a hole.
struct Contour {
    Ring ring;
    int hole;
};

// A polygon record that releases itself.
struct Poly {
    // No contours and null arrays form the empty polygon, a valid starting point for
    // gpc_add_contour, for a clip result and for the free in the destructor.
    gpc_polygon p{0, nullptr, nullptr};
    Poly() = default;
    Poly(std::initializer_list<Contour> contours) {
        for (const Contour& c : contours) add(c.ring, c.hole);
    }
    // A copied record would point at the same arrays, and both destructors would free them.
    Poly(const Poly&) = delete;
    Poly& operator=(const Poly&) = delete;
    ~Poly() { gpc_free_polygon(&p); }
    void add(const Ring& r, int hole = 0) {
        // The cast only satisfies the non-const pointer of gpc_vertex_list. The vertices are
        // copied by gpc_add_contour, as AddContourCopiesVertices checks, so the ring stays with
        // the caller.
        gpc_vertex_list vl{static_cast<int>(r.size()), const_cast<gpc_vertex*>(r.data())};
        // ASSERT_EQ returns from add alone: a failed add marks the test as failed, but the caller
        // carries on with the contours it has.
        ASSERT_EQ(gpc_add_contour(&p, &vl, hole), GPC_OK);
    }
};

// The first vertex is not repeated at the end; the loops over rings below join the last vertex to
// the first themselves.
Ring rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// An exact comparison: contour order, starting vertex and the bits of each coordinate must agree,
// so the same square started at another corner counts as different. That suits copies and inputs
// that must stay untouched, not the comparison of two clip results.
bool same(const gpc_polygon& a, const gpc_polygon& b) {
    if (a.num_contours != b.num_contours) return false;
    for (int c = 0; c < a.num_contours; ++c) {
        if (a.hole[c] != b.hole[c] || a.contour[c].num_vertices != b.contour[c].num_vertices) return false;
        if (std::memcmp(a.contour[c].vertex, b.contour[c].vertex,
                        sizeof(gpc_vertex) * static_cast<size_t>(a.contour[c].num_vertices)) != 0)
            return false;
    }
    return true;
}

// Casts a ray from the point towards greater x and flips the answer at each edge it crosses. For
// rect(0, 0, 2, 2) and the point (1, 1) only the edge at x = 2 lies ahead, so one flip gives
// inside.
bool ring_contains(const gpc_vertex_list& vl, double x, double y) {
    bool in = false;
    // j trails i and starts at the last vertex, which brings in the closing edge. A contour
    // without vertices runs no turn and contains nothing.
    for (int i = 0, j = vl.num_vertices - 1; i < vl.num_vertices; j = i++) {
        const gpc_vertex& a = vl.vertex[i];
        const gpc_vertex& b = vl.vertex[j];
        // The two y comparisons differ only when the edge spans the height y. A vertex exactly at
        // that height is therefore not counted twice for a line passing through it, and a
        // horizontal edge is skipped before the division by b.y - a.y could be a division by zero.
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
    }
    return in;
}

// Even-odd over all contours: the area a polygon stands for.
bool even_odd(const gpc_polygon& p, double x, double y) {
    // The hole flags are not read: a point in a hole ring inside an outline flips twice and ends
    // up outside.
    bool in = false;
    for (int c = 0; c < p.num_contours; ++c) in ^= ring_contains(p.contour[c], x, y);
    return in;
}

// Outer contours containing the point minus hole contours containing it: 1
// inside a result whose hole flags are right, 0 outside.
int hole_count(const gpc_polygon& p, double x, double y) {
    // Within a hole of one outline the count is 1 - 1 = 0. Were that hole flagged as an outline,
    // the count would be 2 while even_odd still said outside, which is why sample_mismatches asks
    // both.
    int n = 0;
    for (int c = 0; c < p.num_contours; ++c)
        if (ring_contains(p.contour[c], x, y)) n += p.hole[c] ? -1 : 1;
    return n;
}

// Distance to the segment, not to its line: t is the place of the nearest point along a to b, held
// to 0..1. For a = (0, 0), b = (4, 0) and the point (7, 4), t is 28 / 16, cut to 1, and the
// distance is hypot(3, 4) = 5. An edge without length keeps t at 0 and measures to a.
double seg_dist(double px, double py, const gpc_vertex& a, const gpc_vertex& b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / l2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// So close to an edge, rounding may put the point on either side, and a mismatch there would say
// nothing about the clip.
bool near_edge(const gpc_polygon& p, double x, double y, double tol) {
    for (int c = 0; c < p.num_contours; ++c) {
        const gpc_vertex_list& vl = p.contour[c];
        for (int i = 0, j = vl.num_vertices - 1; i < vl.num_vertices; j = i++)
            if (seg_dist(x, y, vl.vertex[j], vl.vertex[i]) < tol) return true;
    }
    return false;
}

// The truth table for one point, given whether it lies in the subject (s) and in the clip (c). The
// default serves GPC_UNION, the one value of kOps without a case of its own.
bool expected(gpc_op op, bool s, bool c) {
    switch (op) {
        case GPC_DIFF:
            return s && !c;
        case GPC_INT:
            return s && c;
        case GPC_XOR:
            return s != c;
        default:
            return s || c;
    }
}

// Area with holes counted negative.
double area(const gpc_polygon& p) {
    // The shoelace sum gives twice the signed area of a ring. Its absolute value drops the drawing
    // direction, so that only the hole flag decides the sign: a 10 x 10 outline with a 3 x 3 hole
    // gives 100 - 9 = 91. Rings that cross themselves partly cancel, so this is used on results
    // and not on inputs.
    double total = 0;
    for (int c = 0; c < p.num_contours; ++c) {
        const gpc_vertex_list& vl = p.contour[c];
        double a = 0;
        for (int i = 0, j = vl.num_vertices - 1; i < vl.num_vertices; j = i++)
            a += vl.vertex[j].x * vl.vertex[i].y - vl.vertex[i].x * vl.vertex[j].y;
        total += (p.hole[c] ? -1 : 1) * std::fabs(a) / 2;
    }
    return total;
}

// Samples an n x n grid over the inputs' box (skipping points near any input
// edge) and compares the result with the boolean operation of the inputs.
// Returns the number of mismatches; the first one is described in *why.
int sample_mismatches(gpc_op op, const gpc_polygon& s, const gpc_polygon& c, const gpc_polygon& r, int n,
                      std::string* why) {
    // The box starts inside out, so the first vertex sets all four sides.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const gpc_polygon* p : {&s, &c})
        for (int k = 0; k < p->num_contours; ++k)
            for (int i = 0; i < p->contour[k].num_vertices; ++i) {
                x0 = std::min(x0, p->contour[k].vertex[i].x);
                x1 = std::max(x1, p->contour[k].vertex[i].x);
                y0 = std::min(y0, p->contour[k].vertex[i].y);
                y1 = std::max(y1, p->contour[k].vertex[i].y);
            }
    // Still inside out: neither input has a vertex, and there is no area to sample.
    if (x0 > x1) return 0;
    // The tolerance grows with the box; a 3 x 3 box gives 1e-7 * 7 = 7e-7.
    double w = x1 - x0, h = y1 - y0, tol = 1e-7 * (1 + w + h);
    int bad = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The grid covers 1.1 times the box and starts 5% before it, so points outside both
            // inputs are tried as well. The offsets within a cell differ between x and y, which
            // keeps the points of a square box off its diagonal, where many test shapes have
            // edges.
            double x = x0 - 0.05 * w + (i + 0.5123) * 1.1 * w / n;
            double y = y0 - 0.05 * h + (j + 0.4871) * 1.1 * h / n;
            if (near_edge(s, x, y, tol) || near_edge(c, x, y, tol)) continue;
            bool want = expected(op, even_odd(s, x, y), even_odd(c, x, y));
            bool got = even_odd(r, x, y);
            int hc = hole_count(r, x, y);
            // The inside test alone would miss a wrong hole flag; the count must be exactly 1
            // inside and 0 outside.
            if (got != want || hc != (want ? 1 : 0)) {
                if (!bad && why)
                    *why = "op " + std::to_string(op) + " at (" + std::to_string(x) + ", " +
                           std::to_string(y) + ") want " + std::to_string(want) + " got " +
                           std::to_string(got) + " holes-count " + std::to_string(hc);
                ++bad;
            }
        }
    return bad;
}

// GPC_COPY is left out because expected() has no rule for it; CopyOperation and random_run check
// it separately.
const gpc_op kOps[] = {GPC_DIFF, GPC_INT, GPC_XOR, GPC_UNION};

// ---------------------------------------------------------------------------

TEST(Gpc, IntersectionOfOverlappingSquaresIsOneContour) {
    Poly s{{rect(0, 0, 2, 2), 0}}, c{{rect(1, 1, 3, 3), 0}}, r;
    ASSERT_EQ(gpc_polygon_clip(GPC_INT, &s.p, &c.p, &r.p), GPC_OK);
    ASSERT_EQ(r.p.num_contours, 1);
    EXPECT_EQ(r.p.hole[0], 0);
    ASSERT_EQ(r.p.contour[0].num_vertices, 4);
    // The overlap runs from 1 to 2 both ways. The starting corner and the direction are left open,
    // and the area check below rules out corners that repeat or are joined crosswise.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(r.p.contour[0].vertex[i].x == 1 || r.p.contour[0].vertex[i].x == 2);
        EXPECT_TRUE(r.p.contour[0].vertex[i].y == 1 || r.p.contour[0].vertex[i].y == 2);
    }
    EXPECT_DOUBLE_EQ(area(r.p), 1);
}

TEST(Gpc, DifferenceWithInnerSquareGivesOuterAndHole) {
    Poly s{{rect(0, 0, 10, 10), 0}}, c{{rect(3, 3, 6, 6), 0}}, r;
    ASSERT_EQ(gpc_polygon_clip(GPC_DIFF, &s.p, &c.p, &r.p), GPC_OK);
    ASSERT_EQ(r.p.num_contours, 2);
    // The order of the two contours is not prescribed: the one without a hole flag is taken as the
    // outline, and the other must then be the hole.
    int outer = r.p.hole[0] ? 1 : 0, inner = 1 - outer;
    EXPECT_EQ(r.p.hole[outer], 0);
    EXPECT_EQ(r.p.hole[inner], 1);
    EXPECT_EQ(r.p.contour[outer].num_vertices, 4);
    EXPECT_EQ(r.p.contour[inner].num_vertices, 4);
    EXPECT_DOUBLE_EQ(area(r.p), 91);
}

TEST(Gpc, UnionOfDisjointSquaresGivesTwoOuterContours) {
    Poly s{{rect(0, 0, 1, 1), 0}}, c{{rect(5, 0, 6, 1), 0}}, r;
    ASSERT_EQ(gpc_polygon_clip(GPC_UNION, &s.p, &c.p, &r.p), GPC_OK);
    ASSERT_EQ(r.p.num_contours, 2);
    EXPECT_EQ(r.p.hole[0], 0);
    EXPECT_EQ(r.p.hole[1], 0);
    EXPECT_DOUBLE_EQ(area(r.p), 2);
}

TEST(Gpc, EmptyInputs) {
    Poly s{{rect(0, 0, 2, 2), 0}}, empty;
    {
        Poly r;
        ASSERT_EQ(gpc_polygon_clip(GPC_INT, &s.p, &empty.p, &r.p), GPC_OK);
        EXPECT_EQ(r.p.num_contours, 0);
        // An empty result must have null arrays as well as a zero count, the same state a new Poly
        // starts in.
        EXPECT_EQ(r.p.hole, nullptr);
        EXPECT_EQ(r.p.contour, nullptr);
    }
    {
        Poly r;
        ASSERT_EQ(gpc_polygon_clip(GPC_DIFF, &s.p, &empty.p, &r.p), GPC_OK);
        EXPECT_DOUBLE_EQ(area(r.p), 4);
    }
    for (gpc_op op : kOps) {
        Poly r1, r2;
        ASSERT_EQ(gpc_polygon_clip(op, &empty.p, &empty.p, &r1.p), GPC_OK);
        EXPECT_EQ(r1.p.num_contours, 0);
        ASSERT_EQ(gpc_polygon_clip(op, &empty.p, &s.p, &r2.p), GPC_OK);
        // With an empty subject, difference and intersection have nothing to keep, while xor and
        // union return the whole 2 x 2 clip.
        EXPECT_DOUBLE_EQ(area(r2.p), (op == GPC_XOR || op == GPC_UNION) ? 4 : 0) << op;
    }
}

TEST(Gpc, DegenerateContoursContributeNothing) {
    // Three subjects that enclose no area: two vertices only, collinear points on a diagonal, and
    // collinear points on a horizontal line.
    Poly two{{{{{0, 0}, {3, 3}}}, 0}};
    Poly line{{{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, 0}};
    Poly flat{{{{{0, 1}, {2, 1}, {5, 1}}}, 0}};
    Poly square{{rect(0, 0, 3, 3), 0}};
    for (gpc_polygon* deg : {&two.p, &line.p, &flat.p}) {
        for (gpc_op op : kOps) {
            Poly r;
            ASSERT_EQ(gpc_polygon_clip(op, deg, &square.p, &r.p), GPC_OK);
            // The subject adds nothing, so difference and intersection are empty, and xor and
            // union leave the 3 x 3 square.
            EXPECT_DOUBLE_EQ(area(r.p), (op == GPC_DIFF || op == GPC_INT) ? 0 : 9) << op;
            Poly r2;
            // The same record serves as subject and clip here. The contour count is checked
            // because an area of 0 would also accept leftover contours without area.
            ASSERT_EQ(gpc_polygon_clip(op, deg, deg, &r2.p), GPC_OK);
            EXPECT_EQ(r2.p.num_contours, 0);
        }
    }
}

// Small cases for every operation: the result's area and a sampled comparison
// with the inputs' point tests. Areas: subject, clip and their intersection.
TEST(Gpc, CaseTable) {
    struct Case {
        const char* name;
        std::vector<Contour> s, c;
        // Areas by the even-odd rule, worked out by hand. In "self overlap" the two 2 x 2 squares
        // share a unit square that counts as outside, so the subject has 4 + 4 - 2 = 6.
        double as, ac, ai;
    };
    // Crosses itself at (1, 1), leaving a left and a right triangle of area 1 each.
    const Ring bowtie{{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    const Ring tri{{0, 0}, {4, 0}, {2, 4}};
    const Ring diamond{{2, 0}, {4, 2}, {2, 4}, {0, 2}};
    // Many cases share edges or vertices, where the clip has to settle coinciding boundaries. In
    // "hole touching outline" the triangle takes 2 from 16, leaving 14; between x = 1 and x = 3 it
    // takes 1.5 from 8, leaving 6.5.
    const std::vector<Case> cases = {
        {"overlap", {{rect(0, 0, 2, 2), 0}}, {{rect(1, 1, 3, 3), 0}}, 4, 4, 1},
        {"disjoint", {{rect(0, 0, 1, 1), 0}}, {{rect(2, 2, 3, 3), 0}}, 1, 1, 0},
        {"nested", {{rect(0, 0, 4, 4), 0}}, {{rect(1, 1, 2, 2), 0}}, 16, 1, 1},
        {"touching edge", {{rect(0, 0, 1, 1), 0}}, {{rect(1, 0, 2, 1), 0}}, 1, 1, 0},
        {"touching part edge", {{rect(0, 0, 2, 2), 0}}, {{rect(2, 1, 3, 4), 0}}, 4, 3, 0},
        {"shared vertex", {{rect(0, 0, 1, 1), 0}}, {{rect(1, 1, 2, 2), 0}}, 1, 1, 0},
        {"identical", {{rect(0, 0, 1, 1), 0}}, {{rect(0, 0, 1, 1), 0}}, 1, 1, 1},
        {"shared corner edges", {{rect(0, 0, 2, 2), 0}}, {{rect(0, 0, 1, 1), 0}}, 4, 1, 1},
        {"hole", {{rect(0, 0, 4, 4), 0}, {rect(1, 1, 3, 3), 1}}, {{rect(2, 0, 5, 4), 0}}, 12, 12, 6},
        {"clip inside hole",
         {{rect(0, 0, 4, 4), 0}, {rect(1, 1, 3, 3), 1}},
         {{rect(1.5, 1.5, 2.5, 2.5), 0}},
         12,
         1,
         0},
        {"self overlap", {{rect(0, 0, 2, 2), 0}, {rect(1, 1, 3, 3), 0}}, {{rect(0, 0, 3, 3), 0}}, 6, 9, 6},
        {"bow tie", {{bowtie, 0}}, {{rect(0, 0, 1, 2), 0}}, 2, 2, 1},
        {"triangle cut", {{tri, 0}}, {{rect(0, 2, 4, 6), 0}}, 8, 16, 2},
        {"diamond in square", {{rect(0, 0, 4, 4), 0}}, {{diamond, 0}}, 16, 8, 8},
        {"vertex on edge", {{tri, 0}}, {{rect(1, 0, 3, 2), 0}}, 8, 4, 4},
        {"checkerboard",
         {{rect(0, 0, 1, 1), 0}, {rect(1, 1, 2, 2), 0}},
         {{rect(1, 0, 2, 1), 0}, {rect(0, 1, 1, 2), 0}},
         2,
         2,
         0},
        {"hole touching outline",
         {{rect(0, 0, 4, 4), 0}, {{{0, 2}, {2, 1}, {2, 3}}, 1}},
         {{rect(1, 0, 3, 4), 0}},
         14,
         8,
         6.5},
        {"empty subject", {}, {{rect(0, 0, 1, 1), 0}}, 0, 1, 0},
        {"empty clip", {{rect(0, 0, 1, 1), 0}}, {}, 1, 0, 0},
    };
    for (const Case& k : cases) {
        for (gpc_op op : kOps) {
            for (int alias = 0; alias < 3;
                 ++alias) {  // 0 separate result, 1 result is subject, 2 result is clip
                Poly s, c, r;
                for (const Contour& ct : k.s) s.add(ct.ring, ct.hole);
                for (const Contour& ct : k.c) c.add(ct.ring, ct.hole);
                Poly s0, c0;  // untouched copies for the point tests
                ASSERT_EQ(gpc_copy_polygon(&s.p, &s0.p), GPC_OK);
                ASSERT_EQ(gpc_copy_polygon(&c.p, &c0.p), GPC_OK);
                // In the aliased runs the result lands in an input, so the clip must have finished
                // with that input before replacing it.
                gpc_polygon* out = alias == 0 ? &r.p : alias == 1 ? &s.p : &c.p;
                ASSERT_EQ(gpc_polygon_clip(op, &s.p, &c.p, out), GPC_OK) << k.name;
                // Only a separate result leaves both inputs to compare; otherwise one of them has
                // been replaced on purpose.
                if (alias == 0) {
                    EXPECT_TRUE(same(s.p, s0.p)) << k.name << ": subject changed";
                    EXPECT_TRUE(same(c.p, c0.p)) << k.name << ": clip changed";
                }
                // The areas follow from inclusion and exclusion: "overlap" with 4, 4 and 1 gives 3
                // for difference, 1 for intersection, 6 for xor and 7 for union.
                double want = op == GPC_DIFF  ? k.as - k.ai
                              : op == GPC_INT ? k.ai
                              : op == GPC_XOR ? k.as + k.ac - 2 * k.ai
                                              : k.as + k.ac - k.ai;
                EXPECT_NEAR(area(*out), want, 1e-12) << k.name << " op " << op << " alias " << alias;
                std::string why;
                // A wrong shape can have the right area, so the points are compared too, against
                // s0 and c0 because s or c may already hold the result.
                EXPECT_EQ(sample_mismatches(op, s0.p, c0.p, *out, 40, &why), 0) << k.name << ": " << why;
            }
        }
    }
}

TEST(Gpc, UnionOfTouchingSquaresIsOneContour) {
    Poly s{{rect(0, 0, 1, 1), 0}}, c{{rect(1, 0, 2, 1), 0}}, r;
    ASSERT_EQ(gpc_polygon_clip(GPC_UNION, &s.p, &c.p, &r.p), GPC_OK);
    // The common edge at x = 1 must disappear. Two separate squares would have the same area of 2,
    // so the count is what shows the merge.
    ASSERT_EQ(r.p.num_contours, 1);
    EXPECT_EQ(r.p.hole[0], 0);
    EXPECT_DOUBLE_EQ(area(r.p), 2);
}

TEST(Gpc, CopyOperation) {
    Poly s{{rect(0, 0, 4, 4), 0}, {rect(1, 1, 2, 2), 1}, {{{5, 5}, {6, 5}, {5, 7}}, 0}},
        c{{rect(0, 0, 1, 1), 0}}, r;
    // The clip polygon plays no part in a copy; contours, flags and vertices must equal the
    // subject's bit for bit.
    ASSERT_EQ(gpc_polygon_clip(GPC_COPY, &s.p, &c.p, &r.p), GPC_OK);
    EXPECT_TRUE(same(s.p, r.p));
    // The copy needs its own vertex array, or two Poly destructors would free the same one.
    EXPECT_NE(r.p.contour[0].vertex, s.p.contour[0].vertex);
    gpc_vertex* before = s.p.contour[0].vertex;
    // Copying a polygon onto itself must leave it as it is, down to the same vertex array; freeing
    // the target first would destroy the source.
    ASSERT_EQ(gpc_polygon_clip(GPC_COPY, &s.p, &c.p, &s.p), GPC_OK);
    EXPECT_EQ(s.p.contour[0].vertex, before);
    EXPECT_TRUE(same(s.p, r.p));
    // A missing source empties the target; a missing target is ignored.
    EXPECT_EQ(gpc_copy_polygon(nullptr, &r.p), GPC_OK);
    EXPECT_EQ(r.p.num_contours, 0);
    EXPECT_EQ(r.p.contour, nullptr);
    EXPECT_EQ(gpc_copy_polygon(&s.p, nullptr), GPC_OK);
}

TEST(Gpc, AddContourCopiesVertices) {
    Poly p;
    Ring ring = rect(0, 0, 1, 1);
    gpc_vertex_list vl{4, ring.data()};
    ASSERT_EQ(gpc_add_contour(&p.p, &vl, 1), GPC_OK);
    ASSERT_EQ(p.p.num_contours, 1);
    EXPECT_EQ(p.p.hole[0], 1);
    EXPECT_NE(p.p.contour[0].vertex, ring.data());
    // A change to the caller's ring after the call must not reach the polygon.
    ring[0].x = 99;
    EXPECT_EQ(p.p.contour[0].vertex[0].x, 0);
    // A negative count, and a positive count without vertices, are both refused and leave the one
    // existing contour in place.
    gpc_vertex_list bad{-1, nullptr}, missing{3, nullptr};
    EXPECT_EQ(gpc_add_contour(&p.p, &bad, 0), GPC_ERR_ARG);
    EXPECT_EQ(gpc_add_contour(&p.p, &missing, 0), GPC_ERR_ARG);
    EXPECT_EQ(p.p.num_contours, 1);
    // Freeing resets the record to empty, which matters because Poly's destructor frees it once
    // more. A null pointer is accepted as well.
    gpc_free_polygon(&p.p);
    EXPECT_EQ(p.p.num_contours, 0);
    EXPECT_EQ(p.p.hole, nullptr);
    gpc_free_polygon(nullptr);
}

TEST(Gpc, InvalidArguments) {
    Poly s{{rect(0, 0, 1, 1), 0}}, r;
    // The value 7 must be refused as an operation, as must a missing clip or a missing result.
    EXPECT_EQ(gpc_polygon_clip(static_cast<gpc_op>(7), &s.p, &s.p, &r.p), GPC_ERR_ARG);
    EXPECT_EQ(gpc_polygon_clip(GPC_INT, &s.p, nullptr, &r.p), GPC_ERR_ARG);
    EXPECT_EQ(gpc_polygon_clip(GPC_INT, &s.p, &s.p, nullptr), GPC_ERR_ARG);
    // A NaN has no order relative to other numbers, so a polygon containing one is refused and the
    // result stays empty.
    Poly nan{{{{{0, 0}, {NAN, 1}, {1, 1}}}, 0}};
    EXPECT_EQ(gpc_polygon_clip(GPC_UNION, &s.p, &nan.p, &r.p), GPC_ERR_ARG);
    EXPECT_EQ(r.p.num_contours, 0);
}

// Huge but finite coordinates must not upset the sweep.
TEST(Gpc, ExtremeMagnitudesDoNotCrash) {
    // Differences such as 1e308 - -1e308 overflow to infinity, while 1e-300 sits at the other end
    // of the range. Only the status is checked, since the areas themselves do not fit in a double.
    Poly s{{{{{-1e308, -1e308}, {1e308, -1e308}, {1e308, 1e308}}}, 0}};
    Poly c{{{{{-1e308, 1e308}, {0, -1e-300}, {1e308, 0}, {1e-300, 1e-300}}}, 0}};
    for (gpc_op op : kOps) {
        Poly r;
        EXPECT_EQ(gpc_polygon_clip(op, &s.p, &c.p, &r.p), GPC_OK);
    }
}

TEST(Gpc, AllocationFailureIsAStatus) {
    for (gpc_op op : kOps) {
        bool done = false;
        // Each turn makes a later allocation fail, counted from 0, until k is past the last one
        // and the clip succeeds. That way every failure point on the path is visited; the limit of
        // 10000 only keeps the loop finite.
        for (long k = 0; k < 10000 && !done; ++k) {
            Poly s{{rect(0, 0, 4, 4), 0}, {rect(1, 1, 3, 3), 1}}, c{{rect(2, -1, 5, 2), 0}};
            Poly s0, c0;
            ASSERT_EQ(gpc_copy_polygon(&s.p, &s0.p), GPC_OK);
            ASSERT_EQ(gpc_copy_polygon(&c.p, &c0.p), GPC_OK);
            testing::internal::CaptureStderr();
            // Armed just before the clip and disarmed with -1 right after it, so that building and
            // copying the polygons are not hit.
            gpc_test_fail_allocation(k);
            int st = gpc_polygon_clip(op, &s.p, &c.p, &s.p);  // the result replaces the subject
            gpc_test_fail_allocation(-1);
            std::string err = testing::internal::GetCapturedStderr();
            if (st == GPC_OK) {
                done = true;
                std::string why;
                EXPECT_EQ(sample_mismatches(op, s0.p, c0.p, s.p, 20, &why), 0) << why;
                continue;
            }
            ASSERT_EQ(st, GPC_ERR_NOMEM);
            // rfind with position 0 matches only at the start of the text, so the message must
            // begin with these words.
            EXPECT_EQ(err.rfind("gpc malloc failure: ", 0), 0u) << err;
            // The subject is also the target here: a failed clip must not have begun to replace
            // it.
            EXPECT_TRUE(same(s.p, s0.p));
            EXPECT_TRUE(same(c.p, c0.p));
        }
        // Stays false if the clip never succeeded within the limit.
        EXPECT_TRUE(done);
    }
    Poly p{{rect(0, 0, 1, 1), 0}};
    Ring ring = rect(0, 0, 2, 2);
    gpc_vertex_list vl{4, ring.data()};
    // Adding one contour must reach an allocation for each of k = 0, 1 and 2, and a failure at any
    // of them leaves the polygon with its single contour.
    for (long k = 0; k < 3; ++k) {
        testing::internal::CaptureStderr();
        gpc_test_fail_allocation(k);
        EXPECT_EQ(gpc_add_contour(&p.p, &vl, 0), GPC_ERR_NOMEM);
        gpc_test_fail_allocation(-1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.p.num_contours, 1);
    }
    for (long k = 0; k < 3; ++k) {
        Poly t{{rect(0, 0, 3, 3), 0}};
        testing::internal::CaptureStderr();
        gpc_test_fail_allocation(k);
        EXPECT_EQ(gpc_copy_polygon(&p.p, &t.p), GPC_ERR_NOMEM);
        gpc_test_fail_allocation(-1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.p.num_contours, 1);
        // Vertex 2 is the far corner: 3 is the target's old square, where a half-made copy of p
        // would show 1.
        EXPECT_EQ(t.p.contour[0].vertex[2].x, 3);
    }
}

// ---------------------------------------------------------------------------
// Randomized comparison with point tests.

Ring star(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n) {
    // Random angles and radii around a centre. The angles are sorted so that the outline goes
    // round in one direction; in the order drawn, its edges would cross at random.
    std::uniform_real_distribution<double> ang(0, 2 * M_PI), rad(rmin, rmax);
    std::vector<double> a(static_cast<size_t>(n));
    for (double& v : a) v = ang(rng);
    std::sort(a.begin(), a.end());
    Ring r;
    for (double t : a) {
        double q = rad(rng);
        r.push_back({cx + q * std::cos(t), cy + q * std::sin(t)});
    }
    return r;
}

// A polygon of one to three contours: star-shaped outlines, often with a
// hole near their centre, sometimes a freely self-crossing contour. With
// `grid`, coordinates snap to a small integer grid, which makes shared
// vertices, horizontal edges and overlapping collinear edges common.
void random_polygon(std::mt19937& rng, Poly& p, bool grid) {
    std::uniform_real_distribution<double> pos(0, 10), u(0, 1);
    std::uniform_int_distribution<int> nv(3, 10), ncont(1, 3);
    int n = ncont(rng);
    for (int k = 0; k < n; ++k) {
        double cx = pos(rng), cy = pos(rng);
        Ring outer;
        // About one outline in five takes its points in random order from a 3 x 3 square round the
        // centre, which usually makes it cross itself.
        if (u(rng) < 0.2) {
            int m = nv(rng);
            for (int i = 0; i < m; ++i) outer.push_back({cx + 3 * (u(rng) - 0.5), cy + 3 * (u(rng) - 0.5)});
        } else {
            outer = star(rng, cx, cy, 1.5, 4, nv(rng));
        }
        Ring hole;
        // The hole's radius stays below the outline's smallest, 1.5, yet it can still stick out
        // where a long outline edge passes near the centre. The even-odd test handles that as
        // well.
        if (u(rng) < 0.5) hole = star(rng, cx, cy, 0.2, 0.7, nv(rng));
        for (Ring* r : {&outer, &hole}) {
            // Snapping follows the shaping, so small holes often collapse: 4.6 and 5.4 both become
            // 5, giving repeated vertices and rings without area.
            if (grid)
                for (gpc_vertex& v : *r) v = {std::round(v.x), std::round(v.y)};
        }
        p.add(outer, 0);
        if (!hole.empty()) p.add(hole, 1);
    }
}

void random_run(bool grid, int pairs, unsigned seed) {
    // One generator feeds all pairs, so a failing pair can be repeated only by running from the
    // start with the same seed and the same grid setting.
    std::mt19937 rng(seed);
    int failures = 0;
    for (int t = 0; t < pairs; ++t) {
        Poly s, c;
        random_polygon(rng, s, grid);
        random_polygon(rng, c, grid);
        for (gpc_op op : kOps) {
            Poly r;
            ASSERT_EQ(gpc_polygon_clip(op, &s.p, &c.p, &r.p), GPC_OK);
            std::string why;
            int bad = sample_mismatches(op, s.p, c.p, r.p, 16, &why);
            // failures counts clips with a mismatch, not points. Only the first five are reported
            // in full, and the check after the loop fails the test for any number of them.
            if (bad && failures++ < 5) ADD_FAILURE() << "pair " << t << ": " << bad << " mismatches, " << why;
        }
        Poly r;
        ASSERT_EQ(gpc_polygon_clip(GPC_COPY, &s.p, &c.p, &r.p), GPC_OK);
        EXPECT_TRUE(same(s.p, r.p));
    }
    EXPECT_EQ(failures, 0);
}

// 300 pairs with four operations make 1200 clips, each sampled at up to 16 x 16 points.
TEST(GpcRandom, GeneralPosition) {
    random_run(false, 300, 12345u);
}

// The snapped counterpart, where coinciding edges and vertices are frequent instead of rare.
TEST(GpcRandom, IntegerGrid) {
    random_run(true, 300, 777u);
}

}  // namespace
