// Polygon clipper: a scanbeam sweep over the distinct vertex heights with a
// local minima table, an active edge table (AET) and the crossings of the
// active edges inside each beam. Horizontal edges are never active: they are
// accounted for by a per-polygon horizontal state while the AET is walked at
// each beam boundary. All work structures live in containers of one call; the
// input polygons are only read.
#include "geometry/gpc.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Allocation: every block of the clipper goes through one gate, so that an
// allocation failure can be provoked in tests.

std::atomic<long> g_fail_at{-1};

void* gate_malloc(std::size_t n) {
    if (g_fail_at.load(std::memory_order_relaxed) >= 0 && g_fail_at.fetch_sub(1) == 0) return nullptr;
    return std::malloc(n ? n : 1);
}

template <typename T>
struct GateAlloc {
    using value_type = T;
    GateAlloc() = default;
    template <typename U>
    GateAlloc(const GateAlloc<U>&) {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = gate_malloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <typename U>
    bool operator==(const GateAlloc<U>&) const {
        return true;
    }
};

template <typename T>
using Vec = std::vector<T, GateAlloc<T>>;

void report_nomem(const char* what) {
    std::fprintf(stderr, "gpc malloc failure: %s\n", what);
}

// ---------------------------------------------------------------------------
// Polygon records.

void release(gpc_polygon* p) {
    if (!p) return;
    if (p->contour) {
        for (int c = 0; c < p->num_contours; ++c) std::free(p->contour[c].vertex);
    }
    std::free(p->hole);
    std::free(p->contour);
    p->num_contours = 0;
    p->hole = nullptr;
    p->contour = nullptr;
}

// A polygon whose counts and arrays can be walked safely; `coords` also asks
// for finite coordinates.
bool valid_polygon(const gpc_polygon* p, bool coords) {
    if (!p || p->num_contours < 0) return false;
    if (p->num_contours > 0 && !p->contour) return false;
    for (int c = 0; c < p->num_contours; ++c) {
        const gpc_vertex_list& vl = p->contour[c];
        if (vl.num_vertices < 0 || (vl.num_vertices > 0 && !vl.vertex)) return false;
        if (!coords) continue;
        for (int i = 0; i < vl.num_vertices; ++i) {
            if (!std::isfinite(vl.vertex[i].x) || !std::isfinite(vl.vertex[i].y)) return false;
        }
    }
    return true;
}

// Builds a deep copy of `src` into `dst` (which is overwritten). On failure
// `dst` is left empty and the name of what failed goes to *what.
bool copy_into(const gpc_polygon* src, gpc_polygon* dst, const char** what) {
    dst->num_contours = 0;
    dst->hole = nullptr;
    dst->contour = nullptr;
    int n = src->num_contours;
    if (n == 0) return true;
    dst->hole = static_cast<int*>(gate_malloc(sizeof(int) * static_cast<std::size_t>(n)));
    if (!dst->hole) {
        *what = "hole flag table creation";
        return false;
    }
    dst->contour =
        static_cast<gpc_vertex_list*>(gate_malloc(sizeof(gpc_vertex_list) * static_cast<std::size_t>(n)));
    if (!dst->contour) {
        std::free(dst->hole);
        dst->hole = nullptr;
        *what = "contour creation";
        return false;
    }
    for (int c = 0; c < n; ++c) {
        dst->hole[c] = src->hole ? src->hole[c] : 0;
        int nv = src->contour[c].num_vertices;
        dst->contour[c].num_vertices = nv;
        dst->contour[c].vertex = nullptr;
        dst->num_contours = c + 1;
        if (nv == 0) continue;
        dst->contour[c].vertex =
            static_cast<gpc_vertex*>(gate_malloc(sizeof(gpc_vertex) * static_cast<std::size_t>(nv)));
        if (!dst->contour[c].vertex) {
            release(dst);
            *what = "vertex creation";
            return false;
        }
        std::memcpy(dst->contour[c].vertex, src->contour[c].vertex,
                    sizeof(gpc_vertex) * static_cast<std::size_t>(nv));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sweep structures.

enum { ABOVE = 0, BELOW = 1 };
enum { CLIP = 0, SUBJ = 1 };
enum { UNBUNDLED = 0, BUNDLE_HEAD = 1, BUNDLE_TAIL = 2 };
enum { NH = 0, BH = 1, TH = 2 };  // horizontal state: none, bottom, top

// Horizontal state transitions: rows the current state, columns
// (exists - 1) * 2 + the new parity.
const int kNextHState[3][6] = {
    {BH, TH, TH, BH, NH, NH},
    {NH, NH, NH, NH, TH, TH},
    {NH, NH, NH, NH, BH, BH},
};

// Vertex classes: tr + 2 tl + 4 br + 8 bl of the result's quadrants.
enum {
    EMX = 1,   // external maximum
    ELI = 2,   // external left intermediate
    ERI = 4,   // external right intermediate
    RED = 5,   // right edge
    IMM = 6,   // internal maximum and minimum
    IMN = 7,   // internal minimum
    EMN = 8,   // external minimum
    EMM = 9,   // external maximum and minimum
    LED = 10,  // left edge
    ILI = 11,  // internal left intermediate
    IRI = 13,  // internal right intermediate
    IMX = 14   // internal maximum
};

struct Edge {
    gpc_vertex bot;
    gpc_vertex top;
    double xb;         // x at the bottom of the current beam
    double xt;         // x at the top of the current beam
    double dx;         // change of x per unit of y
    int type;          // CLIP or SUBJ
    int bundle[2][2];  // [ABOVE/BELOW][CLIP/SUBJ]: the polygon's edge count parity of the bundle
    int bside[2];      // [CLIP/SUBJ]: inside-parity to the left of the edge
    int bstate[2];     // [ABOVE/BELOW]: UNBUNDLED, BUNDLE_HEAD or BUNDLE_TAIL
    long outp[2];      // [ABOVE/BELOW]: output contour, -1 none
    Edge* prev;        // AET links
    Edge* next;
    Edge* succ;               // the next edge up the bound
    std::size_t block_first;  // crossing pass: this edge's bundle block in the AET snapshot
    std::size_t block_count;
    std::size_t slot;  // crossing pass: position among the bundles during the swaps
};

struct Bound {
    double y;
    Edge* first;
};

struct Crossing {
    Edge* e0;  // the edge on the left below the crossing
    Edge* e1;
    double x;
    double y;  // above the bottom of the beam
};

struct VNode {
    double x;
    double y;
    long next;
};

struct PNode {
    long parent;  // union of merged contours: a root owns the vertex list
    long left;
    long right;
    int hole;
};

// Keys for ordering doubles: a NaN (only possible from absurd magnitudes)
// counts as +infinity so that every ordering stays a strict weak order.
inline double key(double d) {
    return std::isnan(d) ? HUGE_VAL : d;
}

inline bool eq_eps(double a, double b) {
    return std::fabs(a - b) <= DBL_EPSILON;
}

inline int combine(gpc_op op, int c, int s) {
    switch (op) {
        case GPC_DIFF:
        case GPC_INT:
            return c && s;
        case GPC_XOR:
            return c ^ s;
        default:
            return c || s;
    }
}

struct Clipper {
    gpc_op op;
    const char* stage = "";
    Vec<Edge> edges;
    Vec<Bound> bounds;
    Vec<double> heights;
    Vec<VNode> verts;
    Vec<PNode> polys;
    Vec<gpc_vertex> kept;

    explicit Clipper(gpc_op o) : op(o) {}

    // --- output contours ---------------------------------------------------
    long find(long p) {
        while (polys[p].parent != p) {
            polys[p].parent = polys[polys[p].parent].parent;
            p = polys[p].parent;
        }
        return p;
    }
    long new_vertex(double x, double y) {
        stage = "vertex node creation";
        verts.push_back({x, y, -1});
        return static_cast<long>(verts.size()) - 1;
    }
    // Starts a contour at (x, y); it becomes the edge's above link.
    void start(Edge* e, double x, double y) {
        long v = new_vertex(x, y);
        stage = "polygon node creation";
        long p = static_cast<long>(polys.size());
        polys.push_back({p, v, v, 0});
        e->outp[ABOVE] = p;
    }
    void add_left(long p, double x, double y) {
        if (p < 0) return;
        long v = new_vertex(x, y);
        long r = find(p);
        verts[v].next = polys[r].left;
        polys[r].left = v;
    }
    void add_right(long p, double x, double y) {
        if (p < 0) return;
        long v = new_vertex(x, y);
        long r = find(p);
        verts[polys[r].right].next = v;
        polys[r].right = v;
    }
    // Joins p's vertex list to the left end of q's; q is marked a hole.
    void merge_left(long p, long q) {
        if (p < 0 || q < 0) return;
        long rp = find(p), rq = find(q);
        polys[rq].hole = 1;
        if (rp == rq) return;
        verts[polys[rp].right].next = polys[rq].left;
        polys[rq].left = polys[rp].left;
        polys[rp].parent = rq;
    }
    // Joins p's vertex list to the right end of q's; q is marked an outer contour.
    void merge_right(long p, long q) {
        if (p < 0 || q < 0) return;
        long rp = find(p), rq = find(q);
        polys[rq].hole = 0;
        if (rp == rq) return;
        verts[polys[rq].right].next = polys[rp].left;
        polys[rq].right = polys[rp].right;
        polys[rp].parent = rq;
    }

    // --- edge and local minima tables ---------------------------------------
    void build_edges(const gpc_polygon* p, const Vec<char>& takes_part, int type);
    void sweep();
    bool make_result(gpc_polygon* out, const char** what);
};

void Clipper::build_edges(const gpc_polygon* p, const Vec<char>& takes_part, int type) {
    for (int c = 0; c < p->num_contours; ++c) {
        if (!takes_part[static_cast<std::size_t>(c)]) continue;
        const gpc_vertex_list& vl = p->contour[c];
        int nv = vl.num_vertices;
        // Interior points of horizontal runs are dropped.
        stage = "edge table creation";
        kept.clear();
        for (int i = 0; i < nv; ++i) {
            double y = vl.vertex[i].y;
            double yp = vl.vertex[(i + nv - 1) % nv].y;
            double yn = vl.vertex[(i + 1) % nv].y;
            if (yp != y || yn != y) {
                kept.push_back(vl.vertex[i]);
                stage = "scanbeam tree insertion";
                heights.push_back(y);
                stage = "edge table creation";
            }
        }
        std::size_t n = kept.size();
        if (n < 2) continue;
        auto nxt = [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
        auto prv = [n](std::size_t i) { return i == 0 ? n - 1 : i - 1; };
        for (int dir = 0; dir < 2; ++dir) {
            auto fwd = [&](std::size_t i) { return dir == 0 ? nxt(i) : prv(i); };
            auto back = [&](std::size_t i) { return dir == 0 ? prv(i) : nxt(i); };
            for (std::size_t m = 0; m < n; ++m) {
                // A local minimum for this direction: the vertex behind is not
                // lower, the one ahead is higher.
                if (!(kept[back(m)].y >= kept[m].y && kept[fwd(m)].y > kept[m].y)) continue;
                Edge* first = nullptr;
                Edge* last = nullptr;
                std::size_t v = m;
                do {
                    std::size_t w = fwd(v);
                    Edge e{};
                    e.bot = kept[v];
                    e.top = kept[w];
                    e.xb = e.bot.x;
                    e.xt = e.bot.x;
                    e.dx = (e.top.x - e.bot.x) / (e.top.y - e.bot.y);
                    e.type = type;
                    e.bside[CLIP] = op == GPC_DIFF ? 1 : 0;
                    e.bside[SUBJ] = 0;
                    e.bstate[ABOVE] = e.bstate[BELOW] = UNBUNDLED;
                    e.outp[ABOVE] = e.outp[BELOW] = -1;
                    // edges has its full capacity reserved: the pointers stay valid.
                    edges.push_back(e);
                    Edge* ep = &edges.back();
                    if (last)
                        last->succ = ep;
                    else
                        first = ep;
                    last = ep;
                    v = w;
                } while (kept[fwd(v)].y > kept[v].y);
                stage = "LMT insertion";
                bounds.push_back({kept[m].y, first});
                stage = "edge table creation";
            }
        }
    }
}

// Inserts e into the AET ordered by bottom x, then by slope.
void insert_aet(Edge*& aet, Edge* e) {
    Edge* prev = nullptr;
    Edge* cur = aet;
    while (cur && (cur->xb < e->xb || (cur->xb == e->xb && cur->dx <= e->dx))) {
        prev = cur;
        cur = cur->next;
    }
    e->prev = prev;
    e->next = cur;
    if (prev)
        prev->next = e;
    else
        aet = e;
    if (cur) cur->prev = e;
}

void Clipper::sweep() {
    stage = "sbt creation";
    std::sort(heights.begin(), heights.end(), [](double a, double b) { return key(a) < key(b); });
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    stage = "LMT insertion";
    std::stable_sort(bounds.begin(), bounds.end(), [](const Bound& a, const Bound& b) {
        if (key(a.y) != key(b.y)) return key(a.y) < key(b.y);
        if (key(a.first->xb) != key(b.first->xb)) return key(a.first->xb) < key(b.first->xb);
        return key(a.first->dx) < key(b.first->dx);
    });

    Edge* aet = nullptr;
    std::size_t next_bound = 0;
    Vec<Edge*> st;
    Vec<Crossing> it;
    Vec<Edge*> snapshot;
    Vec<Edge*> order;
    const std::size_t nbeams = heights.size();

    for (std::size_t beam = 0; beam < nbeams; ++beam) {
        const double yb = heights[beam];
        const bool has_top = beam + 1 < nbeams;
        const double yt = has_top ? heights[beam + 1] : yb;
        const double dy = yt - yb;

        // Bounds starting at this height enter the AET.
        while (next_bound < bounds.size() && bounds[next_bound].y == yb) {
            insert_aet(aet, bounds[next_bound].first);
            ++next_bound;
        }
        // Skip bounds whose height was not matched (cannot happen for finite input).
        while (next_bound < bounds.size() && key(bounds[next_bound].y) < key(yb)) ++next_bound;
        if (!aet) continue;

        // Bundles: coincident edges continuing above yb join the later one.
        Edge* e0 = nullptr;
        for (Edge* e = aet; e; e = e->next) {
            e->bundle[ABOVE][e->type] = e->top.y != yb;
            e->bundle[ABOVE][!e->type] = 0;
            e->bstate[ABOVE] = UNBUNDLED;
            if (!e->bundle[ABOVE][e->type]) continue;
            if (e0 && eq_eps(e0->xb, e->xb) && eq_eps(e0->dx, e->dx) && e0->top.y != yb) {
                e->bundle[ABOVE][e->type] ^= e0->bundle[ABOVE][e->type];
                e->bundle[ABOVE][!e->type] = e0->bundle[ABOVE][!e->type];
                e->bstate[ABOVE] = BUNDLE_HEAD;
                e0->bundle[ABOVE][CLIP] = 0;
                e0->bundle[ABOVE][SUBJ] = 0;
                e0->bstate[ABOVE] = BUNDLE_TAIL;
            }
            e0 = e;
        }

        // Walk the boundary from left to right.
        int parity[2] = {op == GPC_DIFF ? 1 : 0, 0};
        int horiz[2] = {NH, NH};
        long cf = -1;
        double px = -DBL_MAX;
        for (Edge* e = aet; e; e = e->next) {
            int exists[2];
            exists[CLIP] = e->bundle[ABOVE][CLIP] + (e->bundle[BELOW][CLIP] << 1);
            exists[SUBJ] = e->bundle[ABOVE][SUBJ] + (e->bundle[BELOW][SUBJ] << 1);
            if (!exists[CLIP] && !exists[SUBJ]) continue;
            e->bside[CLIP] = parity[CLIP];
            e->bside[SUBJ] = parity[SUBJ];

            int q[4][2];  // tr, tl, br, bl per polygon
            for (int k = 0; k < 2; ++k) {
                int h = horiz[k] != NH;
                q[0][k] = parity[k] ^ h;
                q[1][k] = parity[k] ^ h ^ e->bundle[BELOW][k];
                q[2][k] = parity[k];
                q[3][k] = parity[k] ^ e->bundle[ABOVE][k];
            }
            int tr = combine(op, q[0][CLIP], q[0][SUBJ]);
            int tl = combine(op, q[1][CLIP], q[1][SUBJ]);
            int br = combine(op, q[2][CLIP], q[2][SUBJ]);
            int bl = combine(op, q[3][CLIP], q[3][SUBJ]);
            bool contributing;
            int hc = horiz[CLIP] != NH, hs = horiz[SUBJ] != NH;
            bool both = exists[CLIP] && exists[SUBJ] && parity[CLIP] == parity[SUBJ];
            switch (op) {
                case GPC_DIFF:
                case GPC_INT:
                    contributing = (exists[CLIP] && (parity[SUBJ] || hs)) ||
                                   (exists[SUBJ] && (parity[CLIP] || hc)) || both;
                    break;
                case GPC_XOR:
                    contributing = true;
                    break;
                default:
                    contributing = (exists[CLIP] && (!parity[SUBJ] || hs)) ||
                                   (exists[SUBJ] && (!parity[CLIP] || hc)) || both;
                    break;
            }

            parity[CLIP] ^= e->bundle[ABOVE][CLIP];
            parity[SUBJ] ^= e->bundle[ABOVE][SUBJ];
            for (int k = 0; k < 2; ++k) {
                if (exists[k]) horiz[k] = kNextHState[horiz[k]][((exists[k] - 1) << 1) + parity[k]];
            }
            if (!contributing) continue;

            const int vclass = tr + (tl << 1) + (br << 2) + (bl << 3);
            const double xb = e->xb;
            switch (vclass) {
                case EMN:
                case IMN:
                    start(e, xb, yb);
                    px = xb;
                    cf = e->outp[ABOVE];
                    break;
                case ERI:
                    if (xb != px) {
                        add_right(cf, xb, yb);
                        px = xb;
                    }
                    e->outp[ABOVE] = cf;
                    cf = -1;
                    break;
                case ELI:
                    add_left(e->outp[BELOW], xb, yb);
                    px = xb;
                    cf = e->outp[BELOW];
                    break;
                case EMX:
                    if (xb != px) {
                        add_left(cf, xb, yb);
                        px = xb;
                    }
                    merge_right(cf, e->outp[BELOW]);
                    cf = -1;
                    break;
                case ILI:
                    if (xb != px) {
                        add_left(cf, xb, yb);
                        px = xb;
                    }
                    e->outp[ABOVE] = cf;
                    cf = -1;
                    break;
                case IRI:
                    add_right(e->outp[BELOW], xb, yb);
                    px = xb;
                    cf = e->outp[BELOW];
                    e->outp[BELOW] = -1;
                    break;
                case IMX:
                    if (xb != px) {
                        add_right(cf, xb, yb);
                        px = xb;
                    }
                    merge_left(cf, e->outp[BELOW]);
                    cf = -1;
                    e->outp[BELOW] = -1;
                    break;
                case IMM:
                    if (xb != px) {
                        add_right(cf, xb, yb);
                        px = xb;
                    }
                    merge_left(cf, e->outp[BELOW]);
                    e->outp[BELOW] = -1;
                    start(e, xb, yb);
                    cf = e->outp[ABOVE];
                    break;
                case EMM:
                    if (xb != px) {
                        add_left(cf, xb, yb);
                        px = xb;
                    }
                    merge_right(cf, e->outp[BELOW]);
                    e->outp[BELOW] = -1;
                    start(e, xb, yb);
                    cf = e->outp[ABOVE];
                    break;
                case LED:
                    if (e->bot.y == yb) add_left(e->outp[BELOW], xb, yb);
                    e->outp[ABOVE] = e->outp[BELOW];
                    px = xb;
                    break;
                case RED:
                    if (e->bot.y == yb) add_right(e->outp[BELOW], xb, yb);
                    e->outp[ABOVE] = e->outp[BELOW];
                    px = xb;
                    break;
                default:
                    break;
            }
        }

        // Edges ending here leave the AET; the others get their x at yt.
        for (Edge* e = aet; e;) {
            Edge* next = e->next;
            if (e->top.y == yb) {
                Edge* prev = e->prev;
                if (prev)
                    prev->next = next;
                else
                    aet = next;
                if (next) next->prev = prev;
                // A leaving bundle head hands its output to the tail before it.
                if (e->bstate[BELOW] == BUNDLE_HEAD && prev && prev->bstate[BELOW] == BUNDLE_TAIL) {
                    prev->outp[BELOW] = e->outp[BELOW];
                    prev->bstate[BELOW] = UNBUNDLED;
                    if (prev->prev && prev->prev->bstate[BELOW] == BUNDLE_TAIL)
                        prev->bstate[BELOW] = BUNDLE_HEAD;
                }
            } else if (e->top.y == yt) {
                e->xt = e->top.x;
            } else {
                e->xt = e->bot.x + e->dx * (yt - e->bot.y);
            }
            e = next;
        }
        if (!has_top || !aet) continue;

        // Crossings inside the beam. Every bundle enters a list ordered by x at
        // yt and crosses each listed one that lies to its right at yt. The
        // crossings are exactly the pairs whose order differs between yb and
        // yt, and the final list order is the AET order at yt.
        stage = "ST insertion";
        st.clear();
        order.clear();
        snapshot.clear();
        std::size_t block_start = 0;
        for (Edge* e = aet; e; e = e->next) {
            snapshot.push_back(e);
            if (!(e->bstate[ABOVE] == BUNDLE_HEAD || e->bundle[ABOVE][CLIP] || e->bundle[ABOVE][SUBJ]))
                continue;
            e->block_first = block_start;
            e->block_count = snapshot.size() - block_start;
            block_start = snapshot.size();
            e->slot = order.size();
            order.push_back(e);
            auto pos = std::upper_bound(st.begin(), st.end(), e,
                                        [](const Edge* a, const Edge* b) { return key(a->xt) < key(b->xt); });
            stage = "IT insertion";
            for (auto k = st.end(); k != pos;) {
                --k;
                Edge* s = *k;
                double num = e->xb - s->xb;
                double den = (s->xt - e->xt) + num;
                double r = den > 0 ? num / den : 0.5;
                if (!(r >= 0)) r = 0;
                if (r > 1) r = 1;
                it.push_back({s, e, s->xb + r * (s->xt - s->xb), r * dy});
            }
            stage = "ST insertion";
            st.insert(pos, e);
        }
        if (!it.empty()) {
            stage = "IT insertion";
            std::stable_sort(it.begin(), it.end(),
                             [](const Crossing& a, const Crossing& b) { return key(a.y) < key(b.y); });
            for (std::size_t ci = 0; ci < it.size(); ++ci) {
                // Crossings are taken by height, but each must swap two bundles
                // that are neighbours at that moment. Where rounding put the
                // crossings of a cluster (several edges through nearly one
                // point) out of such an order, the next crossing of neighbours
                // is taken first; one always remains while any crossing does.
                auto adjacent = [](const Crossing& k) { return k.e0->slot + 1 == k.e1->slot; };
                if (!adjacent(it[ci])) {
                    std::size_t j = ci + 1;
                    while (j < it.size() && !adjacent(it[j])) ++j;
                    if (j < it.size())
                        std::rotate(it.begin() + static_cast<std::ptrdiff_t>(ci),
                                    it.begin() + static_cast<std::ptrdiff_t>(j),
                                    it.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                }
                const Crossing& c = it[ci];
                Edge* a = c.e0;
                Edge* b = c.e1;
                if (adjacent(c)) {
                    std::swap(order[a->slot], order[b->slot]);
                    std::swap(a->slot, b->slot);
                }
                if ((a->bundle[ABOVE][CLIP] || a->bundle[ABOVE][SUBJ]) &&
                    (b->bundle[ABOVE][CLIP] || b->bundle[ABOVE][SUBJ])) {
                    long p = a->outp[ABOVE];
                    long q = b->outp[ABOVE];
                    double ix = c.x;
                    double iy = c.y + yb;
                    int in[2];
                    for (int k = 0; k < 2; ++k) {
                        in[k] = (a->bundle[ABOVE][k] && !a->bside[k]) ||
                                (b->bundle[ABOVE][k] && b->bside[k]) ||
                                (!a->bundle[ABOVE][k] && !b->bundle[ABOVE][k] && a->bside[k] && b->bside[k]);
                    }
                    int tr = combine(op, in[CLIP], in[SUBJ]);
                    int tl =
                        combine(op, in[CLIP] ^ b->bundle[ABOVE][CLIP], in[SUBJ] ^ b->bundle[ABOVE][SUBJ]);
                    int br =
                        combine(op, in[CLIP] ^ a->bundle[ABOVE][CLIP], in[SUBJ] ^ a->bundle[ABOVE][SUBJ]);
                    int bl = combine(op, in[CLIP] ^ b->bundle[ABOVE][CLIP] ^ a->bundle[ABOVE][CLIP],
                                     in[SUBJ] ^ b->bundle[ABOVE][SUBJ] ^ a->bundle[ABOVE][SUBJ]);
                    switch (tr + (tl << 1) + (br << 2) + (bl << 3)) {
                        case EMN:
                        case IMN:
                            start(a, ix, iy);
                            b->outp[ABOVE] = a->outp[ABOVE];
                            break;
                        case ERI:
                            if (p >= 0) {
                                add_right(p, ix, iy);
                                b->outp[ABOVE] = p;
                                a->outp[ABOVE] = -1;
                            }
                            break;
                        case ELI:
                            if (q >= 0) {
                                add_left(q, ix, iy);
                                a->outp[ABOVE] = q;
                                b->outp[ABOVE] = -1;
                            }
                            break;
                        case EMX:
                            if (p >= 0 && q >= 0) {
                                add_left(p, ix, iy);
                                merge_right(p, q);
                                a->outp[ABOVE] = -1;
                                b->outp[ABOVE] = -1;
                            }
                            break;
                        case ILI:
                            if (p >= 0) {
                                add_left(p, ix, iy);
                                b->outp[ABOVE] = p;
                                a->outp[ABOVE] = -1;
                            }
                            break;
                        case IRI:
                            if (q >= 0) {
                                add_right(q, ix, iy);
                                a->outp[ABOVE] = q;
                                b->outp[ABOVE] = -1;
                            }
                            break;
                        case IMX:
                            if (p >= 0 && q >= 0) {
                                add_right(p, ix, iy);
                                merge_left(p, q);
                                a->outp[ABOVE] = -1;
                                b->outp[ABOVE] = -1;
                            }
                            break;
                        case IMM:
                            if (p >= 0 && q >= 0) {
                                add_right(p, ix, iy);
                                merge_left(p, q);
                                start(a, ix, iy);
                                b->outp[ABOVE] = a->outp[ABOVE];
                            }
                            break;
                        case EMM:
                            if (p >= 0 && q >= 0) {
                                add_left(p, ix, iy);
                                merge_right(p, q);
                                start(a, ix, iy);
                                b->outp[ABOVE] = a->outp[ABOVE];
                            }
                            break;
                        default:
                            break;
                    }
                }
                // Each edge's side flag toggles where the other edge's polygon crosses it.
                if (a->bundle[ABOVE][CLIP]) b->bside[CLIP] = !b->bside[CLIP];
                if (b->bundle[ABOVE][CLIP]) a->bside[CLIP] = !a->bside[CLIP];
                if (a->bundle[ABOVE][SUBJ]) b->bside[SUBJ] = !b->bside[SUBJ];
                if (b->bundle[ABOVE][SUBJ]) a->bside[SUBJ] = !a->bside[SUBJ];
            }
            it.clear();

            // Relink the AET in the order at yt, each bundle head with its tails.
            Edge* prev = nullptr;
            aet = nullptr;
            auto link = [&](Edge* x) {
                x->prev = prev;
                x->next = nullptr;
                if (prev)
                    prev->next = x;
                else
                    aet = x;
                prev = x;
            };
            for (Edge* h : st) {
                for (std::size_t k = 0; k < h->block_count; ++k) link(snapshot[h->block_first + k]);
            }
            for (std::size_t k = block_start; k < snapshot.size(); ++k) link(snapshot[k]);
        }

        // Prepare for the next beam: edges ending at yt hand over to their successors.
        for (Edge* e = aet; e;) {
            Edge* next = e->next;
            Edge* succ = e->succ;
            if (e->top.y == yt && succ) {
                succ->outp[BELOW] = e->outp[ABOVE];
                succ->bstate[BELOW] = e->bstate[ABOVE];
                succ->bundle[BELOW][CLIP] = e->bundle[ABOVE][CLIP];
                succ->bundle[BELOW][SUBJ] = e->bundle[ABOVE][SUBJ];
                Edge* prev = e->prev;
                if (prev)
                    prev->next = succ;
                else
                    aet = succ;
                if (next) next->prev = succ;
                succ->prev = prev;
                succ->next = next;
                succ->outp[ABOVE] = -1;
            } else {
                e->outp[BELOW] = e->outp[ABOVE];
                e->bstate[BELOW] = e->bstate[ABOVE];
                e->bundle[BELOW][CLIP] = e->bundle[ABOVE][CLIP];
                e->bundle[BELOW][SUBJ] = e->bundle[ABOVE][SUBJ];
                e->xb = e->xt;
            }
            e->outp[ABOVE] = -1;
            e = next;
        }
    }
}

// Builds the result from the finished contours: those with at least three
// vertices, newest first, their vertex lists reversed.
bool Clipper::make_result(gpc_polygon* out, const char** what) {
    out->num_contours = 0;
    out->hole = nullptr;
    out->contour = nullptr;
    Vec<long> roots;
    Vec<int> counts;
    stage = "contour creation";
    for (std::size_t k = polys.size(); k-- > 0;) {
        long p = static_cast<long>(k);
        if (find(p) != p) continue;
        long nv = 0;
        for (long v = polys[p].left; v >= 0 && nv <= INT_MAX; v = verts[v].next) ++nv;
        if (nv < 3 || nv > INT_MAX) continue;
        roots.push_back(p);
        counts.push_back(static_cast<int>(nv));
    }
    if (roots.empty()) return true;
    if (roots.size() > static_cast<std::size_t>(INT_MAX)) {
        *what = "contour creation";
        return false;
    }
    std::size_t n = roots.size();
    out->hole = static_cast<int*>(gate_malloc(sizeof(int) * n));
    if (!out->hole) {
        *what = "hole flag table creation";
        return false;
    }
    out->contour = static_cast<gpc_vertex_list*>(gate_malloc(sizeof(gpc_vertex_list) * n));
    if (!out->contour) {
        release(out);
        *what = "contour creation";
        return false;
    }
    for (std::size_t c = 0; c < n; ++c) {
        int nv = counts[c];
        out->hole[c] = polys[roots[c]].hole;
        out->contour[c].num_vertices = nv;
        out->contour[c].vertex =
            static_cast<gpc_vertex*>(gate_malloc(sizeof(gpc_vertex) * static_cast<std::size_t>(nv)));
        out->num_contours = static_cast<int>(c) + 1;
        if (!out->contour[c].vertex) {
            release(out);
            *what = "vertex creation";
            return false;
        }
        long v = polys[roots[c]].left;
        for (int i = nv - 1; i >= 0; --i) {
            out->contour[c].vertex[i] = {verts[v].x, verts[v].y};
            v = verts[v].next;
        }
    }
    return true;
}

struct Box {
    double xmin, ymin, xmax, ymax;
};

Vec<Box> contour_boxes(const gpc_polygon* p) {
    Vec<Box> boxes(static_cast<std::size_t>(p->num_contours), Box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX});
    for (int c = 0; c < p->num_contours; ++c) {
        Box& b = boxes[static_cast<std::size_t>(c)];
        for (int i = 0; i < p->contour[c].num_vertices; ++i) {
            const gpc_vertex& v = p->contour[c].vertex[i];
            b.xmin = std::min(b.xmin, v.x);
            b.xmax = std::max(b.xmax, v.x);
            b.ymin = std::min(b.ymin, v.y);
            b.ymax = std::max(b.ymax, v.y);
        }
    }
    return boxes;
}

// Computes the clipped polygon into *out (a fresh record). Throws
// std::bad_alloc on an allocation failure, with the stage named in c.stage.
bool clip_into(Clipper& c, gpc_polygon* subj, gpc_polygon* clip, gpc_polygon* out, const char** what) {
    gpc_op op = c.op;
    out->num_contours = 0;
    out->hole = nullptr;
    out->contour = nullptr;
    bool subj_empty = subj->num_contours == 0;
    bool clip_empty = clip->num_contours == 0;
    if ((subj_empty && clip_empty) || (subj_empty && (op == GPC_INT || op == GPC_DIFF)) ||
        (clip_empty && op == GPC_INT)) {
        return true;
    }

    Vec<char> subj_part(static_cast<std::size_t>(subj->num_contours), 1);
    Vec<char> clip_part(static_cast<std::size_t>(clip->num_contours), 1);
    if ((op == GPC_INT || op == GPC_DIFF) && !subj_empty && !clip_empty) {
        // Contours whose boxes meet no box of the other polygon take no part.
        c.stage = "Bounding box creation";
        Vec<Box> sb = contour_boxes(subj);
        Vec<Box> cb = contour_boxes(clip);
        c.stage = "overlap table creation";
        Vec<char> s_hit(sb.size(), 0), c_hit(cb.size(), 0);
        for (std::size_t s = 0; s < sb.size(); ++s) {
            for (std::size_t k = 0; k < cb.size(); ++k) {
                bool overlap = !(sb[s].xmax < cb[k].xmin || sb[s].xmin > cb[k].xmax) &&
                               !(sb[s].ymax < cb[k].ymin || sb[s].ymin > cb[k].ymax);
                if (overlap) s_hit[s] = c_hit[k] = 1;
            }
        }
        for (std::size_t k = 0; k < cb.size(); ++k) clip_part[k] = c_hit[k];
        if (op == GPC_INT) {
            for (std::size_t s = 0; s < sb.size(); ++s) subj_part[s] = s_hit[s];
        }
    }

    c.stage = "edge table creation";
    std::size_t total = 0;
    for (int k = 0; k < subj->num_contours; ++k)
        if (subj_part[static_cast<std::size_t>(k)])
            total += static_cast<std::size_t>(subj->contour[k].num_vertices);
    for (int k = 0; k < clip->num_contours; ++k)
        if (clip_part[static_cast<std::size_t>(k)])
            total += static_cast<std::size_t>(clip->contour[k].num_vertices);
    c.edges.reserve(total);
    c.heights.reserve(total);
    if (!subj_empty) c.build_edges(subj, subj_part, SUBJ);
    if (!clip_empty) c.build_edges(clip, clip_part, CLIP);
    if (c.bounds.empty()) return true;
    c.sweep();
    c.stage = "contour creation";
    return c.make_result(out, what);
}

}  // namespace

void gpc_test_fail_allocation(long n) {
    g_fail_at.store(n < 0 ? -1 : n);
}

void gpc_free_polygon(gpc_polygon* polygon) {
    release(polygon);
}

int gpc_copy_polygon(const gpc_polygon* source, gpc_polygon* target) {
    if (!target || source == target) return GPC_OK;
    if (!source) {
        release(target);
        return GPC_OK;
    }
    if (!valid_polygon(source, false)) return GPC_ERR_ARG;
    gpc_polygon copy;
    const char* what = "";
    if (!copy_into(source, &copy, &what)) {
        report_nomem(what);
        return GPC_ERR_NOMEM;
    }
    release(target);
    *target = copy;
    return GPC_OK;
}

int gpc_add_contour(gpc_polygon* polygon, const gpc_vertex_list* contour, int hole) {
    if (!polygon || !contour || !valid_polygon(polygon, false)) return GPC_ERR_ARG;
    int nv = contour->num_vertices;
    if (nv < 0 || (nv > 0 && !contour->vertex) || polygon->num_contours == INT_MAX) return GPC_ERR_ARG;
    std::size_t n = static_cast<std::size_t>(polygon->num_contours) + 1;
    int* holes = static_cast<int*>(gate_malloc(sizeof(int) * n));
    if (!holes) {
        report_nomem("contour hole addition");
        return GPC_ERR_NOMEM;
    }
    gpc_vertex_list* lists = static_cast<gpc_vertex_list*>(gate_malloc(sizeof(gpc_vertex_list) * n));
    if (!lists) {
        std::free(holes);
        report_nomem("contour addition");
        return GPC_ERR_NOMEM;
    }
    gpc_vertex* verts = nullptr;
    if (nv > 0) {
        verts = static_cast<gpc_vertex*>(gate_malloc(sizeof(gpc_vertex) * static_cast<std::size_t>(nv)));
        if (!verts) {
            std::free(holes);
            std::free(lists);
            report_nomem("contour addition");
            return GPC_ERR_NOMEM;
        }
        std::memcpy(verts, contour->vertex, sizeof(gpc_vertex) * static_cast<std::size_t>(nv));
    }
    int old = polygon->num_contours;
    for (int c = 0; c < old; ++c) {
        holes[c] = polygon->hole ? polygon->hole[c] : 0;
        lists[c] = polygon->contour[c];
    }
    holes[old] = hole;
    lists[old].num_vertices = nv;
    lists[old].vertex = verts;
    std::free(polygon->hole);
    std::free(polygon->contour);
    polygon->hole = holes;
    polygon->contour = lists;
    polygon->num_contours = old + 1;
    return GPC_OK;
}

int gpc_polygon_clip(gpc_op op, gpc_polygon* subject, gpc_polygon* clip, gpc_polygon* result) {
    if (op == GPC_COPY) return gpc_copy_polygon(subject, result);
    if (op != GPC_DIFF && op != GPC_INT && op != GPC_XOR && op != GPC_UNION) return GPC_ERR_ARG;
    if (!result || !valid_polygon(subject, true) || !valid_polygon(clip, true)) return GPC_ERR_ARG;

    gpc_polygon out{0, nullptr, nullptr};
    const char* what = nullptr;
    bool ok;
    Clipper c(op);  // allocates nothing until it is used
    try {
        ok = clip_into(c, subject, clip, &out, &what);
    } catch (const std::bad_alloc&) {
        what = c.stage;
        ok = false;
    }
    if (!ok) {
        report_nomem(what ? what : c.stage);
        return GPC_ERR_NOMEM;
    }
    // An input that is the result is released only now that the result is complete.
    if (result == subject || result == clip) release(result);
    *result = out;
    return GPC_OK;
}
