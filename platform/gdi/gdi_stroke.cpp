// Wide lines: the outline of a stroked shape as figures of device points, to
// be filled by the non-zero rule. Each figure of the shape gives one outline
// that runs along one side of its segments and back along the other, with a
// join at every corner on the outer side, a cut back through the corner on the
// inner side, and caps at the two ends; a closed figure (or one that ends where
// it starts) gives a loop for each side instead, joined at the start.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_region.h"

namespace gdi_geom {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kChunk = 32;  // steps of a round part looked at together (StrokeStyle::seen)
constexpr std::size_t kSparePoints = 4096;  // the spare room an outline is first written in

struct Side {
    DPoint a, b;  // the segment moved by half the width along its normal
    DPoint v;     // the corner the next join turns around (the segment's end)
    DPoint d;     // the segment's unit direction
    DPoint n;     // the normal, half the width long
};

// The angle between corners of round joins and caps for a pen of half width
// r: chords no further than a fiftieth of a pixel from the circle, at least 4
// to the half turn.
double round_step(double r) {
    const double tol = 0.02;
    return r > tol ? std::min(kPi / 4, 2 * std::acos(1 - tol / r)) : kPi / 4;
}

// A bound on the tangent of the turns a round join draws as one chord: a
// turn whose normals n0, n1 give cross(n0, n1) and dot(n0, n1) > 0 with
// |cross| < dot * chord_turn(step) turns by less than step * (1 - 6e-7) (the
// arc tangent's slope is at least sin(2 step) / 2 there), so atan2(cross, dot)
// / step, whatever the rounding of the tangent, the arc tangent and the
// division (a few units in the last place), lies below one: one step.
// Nothing for steps past a quarter turn.
double chord_turn(double step) {
    return step > 0 && step <= kPi / 4 ? std::tan(step) * (1 - 1e-6) : 0;
}

// The step and chord_turn of the last pen width met on this thread: the same
// width gives the same doubles, so they are taken again instead of worked out.
struct PenSteps {
    std::uint64_t width = ~std::uint64_t{0};  // none yet (a NaN's bits)
    double step = 0, turn = 0;
};

void pen_steps(double width, double& step, double& turn) {
    thread_local PenSteps last;
    const std::uint64_t w = std::bit_cast<std::uint64_t>(width);
    if (w != last.width) {
        last.step = round_step(width / 2);
        last.turn = chord_turn(last.step);
        last.width = w;
    }
    step = last.step;
    turn = last.turn;
}

// A slot in a table of 2^bits for a key of doubles' bits, each key's bits
// spread over the whole hash (a normal and its mirror image, whose bits
// differ in the sign alone, do not meet in one slot).
inline std::uint64_t hash_in(std::uint64_t h, std::uint64_t key) {
    h ^= key;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// The angles of the normals a large outline's round parts start from, kept
// while it is written: a line drawn point by point on whole pixels has a few
// hundred directions, and atan2 of the same bits gives the same angle. Each
// is found by its normal's hash alone; a clash writes over it.
struct StartAngles {
    static constexpr int kBits = 10;
    static constexpr std::size_t kSize = std::size_t{1} << kBits;
    std::uint64_t x[kSize], y[kSize];  // the normal's bits; a NaN's for none
    double angle[kSize];
    StartAngles() {
        std::fill(std::begin(x), std::end(x), ~std::uint64_t{0});
        std::fill(std::begin(y), std::end(y), ~std::uint64_t{0});
        // What atan2 gives for the normal of those bits, should one come.
        const double none = std::bit_cast<double>(~std::uint64_t{0});
        std::fill(std::begin(angle), std::end(angle), std::atan2(none, none));
    }
    double of(DPoint n) {
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(n.x), by = std::bit_cast<std::uint64_t>(n.y);
        const std::size_t slot = static_cast<std::size_t>(hash_in(hash_in(0, bx), by) >> (64 - kBits));
        if (x[slot] != bx || y[slot] != by) {
            x[slot] = bx, y[slot] = by;
            angle[slot] = std::atan2(n.y, n.x);
        }
        return angle[slot];
    }
};

// The round joins and caps of outlines, kept while they are written: a join
// between sides of normals n0 and n1 (a line on whole pixels has a few
// hundred pairs) turns by atan2 of their cross and dot products, or, turned
// right back, by a half turn of the way `back` (1 or -1; 0 for the others),
// and puts its points at the same offsets from its corner, r cos and r sin of
// the same angles, whatever the corner: the offsets are kept by the normals'
// bits and the way (the tables are emptied for another pen: see TablesLease),
// and added to each corner as the arc adds its own. A round cap is the half
// turn from its side's normal n: kept as the pair (n, n), which no join has
// (a join of equal normals is one chord). A clash writes over the slot;
// the offsets go to a pool that stops taking more at kPoolPoints (the joins
// after are worked out as before).
struct KeptJoins {
    static constexpr int kBits = 12;
    static constexpr std::size_t kSize = std::size_t{1} << kBits;
    static constexpr std::size_t kPoolPoints = std::size_t{1} << 16;
    struct Slot {
        std::uint64_t key[4];     // n0's and n1's bits; a NaN's for none
        std::int32_t back;        // the way of a half turn, 0 for atan2's turn
        std::uint32_t at, count;  // the offsets in the pool
    };
    std::unique_ptr<Slot[]> slots{new Slot[kSize]};
    std::vector<DPoint> pool;
    KeptJoins() { clear(); }
    void clear() {
        for (std::size_t i = 0; i < kSize; ++i) slots[i] = Slot{{~0ull, ~0ull, ~0ull, ~0ull}, 0, 0, 0};
        pool.clear();
    }
    // The slot of the normals' pair and way: `found` when it holds their
    // offsets; else it is theirs, to be filled (or let go).
    Slot& of(DPoint n0, DPoint n1, int back, bool& found) {
        const std::uint64_t k[4] = {std::bit_cast<std::uint64_t>(n0.x), std::bit_cast<std::uint64_t>(n0.y),
                                    std::bit_cast<std::uint64_t>(n1.x), std::bit_cast<std::uint64_t>(n1.y)};
        const std::uint64_t h =
            hash_in(hash_in(hash_in(hash_in(static_cast<std::uint64_t>(back), k[0]), k[1]), k[2]), k[3]);
        Slot& s = slots[static_cast<std::size_t>(h >> (64 - kBits))];
        found =
            s.key[0] == k[0] && s.key[1] == k[1] && s.key[2] == k[2] && s.key[3] == k[3] && s.back == back;
        if (!found) {
            std::copy(std::begin(k), std::end(k), s.key);
            s.back = back;
        }
        return s;
    }
};

// Shapes of fewer points go without the kept angles and joins: setting their keys would cost
// more, and tables that keep the round parts of many short lines of many pens (tried: 16,384
// slots and a pool of 131,072 points) took fewer instructions and more time, their slots
// mostly out of the caches by the time they are met again.
constexpr std::size_t kStartAnglePoints = 2048;

// The kept start angles and joins go on from one large outline to the next
// (the many long lines of one pen in a drawing): the angles whatever the pen,
// the joins while the pen's half width and angle step are the same bits.
// One spare set for the process (SpareLease).
struct KeptTables {
    std::uint64_t half_width = ~std::uint64_t{0}, step = ~std::uint64_t{0};  // the joins' pen
    StartAngles angles;
    KeptJoins joins;
};
Spare<KeptTables> g_spare_tables;

// Lends the spare tables (or fresh ones) to one outline of a pen of half
// width `r` and angle step `step`; the joins start again for another pen, or
// when their pool is half full.
class TablesLease : public SpareLease<KeptTables> {
public:
    TablesLease(double r, double step) : SpareLease(g_spare_tables) {
        KeptTables& t = get();
        const std::uint64_t rb = std::bit_cast<std::uint64_t>(r), sb = std::bit_cast<std::uint64_t>(step);
        if (rb != t.half_width || sb != t.step || t.joins.pool.size() > KeptJoins::kPoolPoints / 2) {
            t.joins.clear();
            t.half_width = rb;
            t.step = sb;
        }
    }
};

class Outliner {
public:
    // `step` is round_step of the pen's half width, worked out once for all the
    // figures, and `chord_turn` chord_turn of it. The points are written over those `out` has (a figure kept
    // from an earlier line), which are first made up to at least `room` and
    // grown when more come; `out` is cut to the points written when the
    // outliner goes.
    // `angles`, when given, keeps the start angles of round parts, and
    // `joins` the offsets of round joins and caps.
    // With `spare` (room for kSparePoints points, written before they are read), an outline
    // expected to fit there is written there first and copied into `out` at the end: a list
    // made up to its room again for every outline would set every point of it to zero first.
    Outliner(const StrokeStyle& style, double step, double chord_turn, std::vector<DPoint>& out,
             std::size_t room, StartAngles* angles, KeptJoins* joins, DPoint* spare = nullptr)
        : s_(style),
          out_(out),
          r_(style.width / 2),
          step_(step),
          chord_turn_(chord_turn),
          angles_(angles),
          joins_(joins) {
        const std::size_t want = std::max<std::size_t>(room, 16);
        if (spare && want <= kSparePoints / 2) {
            in_spare_ = true;
            first_ = at_ = spare;
            end_ = spare + kSparePoints;
            return;
        }
        if (out_.size() < want) out_.resize(want);
        first_ = at_ = out_.data();
        end_ = first_ + out_.size();
    }
    // The outline into its list (written in the spare room, it is copied: this may allocate).
    void finish() {
        if (in_spare_)
            out_.assign(first_, at_);
        else
            out_.resize(static_cast<std::size_t>(at_ - first_));
        finished_ = true;
    }
    // Left unfinished by an exception: the list is only cut, which never allocates.
    ~Outliner() {
        if (finished_) return;
        if (in_spare_)
            out_.clear();
        else
            out_.resize(static_cast<std::size_t>(at_ - first_));
    }
    Outliner(const Outliner&) = delete;
    Outliner& operator=(const Outliner&) = delete;

    // The lengths of a figure's segments, one for each: written on the way
    // along its points (lens[k] for pts[k] -> pts[k + 1]) and read on the way
    // back over the points reversed, whose segment k is segment last - k the
    // other way round. hypot depends only on the magnitudes of its arguments,
    // and a difference taken the other way round has the same magnitude: the
    // length read is the one hypot would give.
    void lengths_out(double* lens) {
        lens_ = lens;
        back_ = false;
    }
    void lengths_back(double* lens, std::size_t last) {
        lens_ = lens;
        back_ = true;
        last_ = last;
    }

    // The outline side for the segment p -> q (of non-zero length), the
    // segment `k` of the points taken. A line drawn point by point on whole
    // pixels repeats its few steps over and over: the direction and normal of
    // the last step are kept and taken again for a step of the very same bits.
    Side side(DPoint p, DPoint q, std::size_t k) {
        const double dx = q.x - p.x, dy = q.y - p.y;
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(dx), by = std::bit_cast<std::uint64_t>(dy);
        if (bx != step_x_ || by != step_y_) {
            const double len = back_ ? lens_[last_ - k] : std::hypot(dx, dy);
            step_len_ = len;
            step_d_ = DPoint{dx / len, dy / len};
            step_n_ = DPoint{step_d_.y * r_, -step_d_.x * r_};
            step_x_ = bx;
            step_y_ = by;
        }
        if (!back_) lens_[k] = step_len_;
        const DPoint d = step_d_, n = step_n_;
        return {{p.x + n.x, p.y + n.y}, {q.x + n.x, q.y + n.y}, q, d, n};
    }

    inline void line_to(DPoint p) {
        if (at_ != first_ && at_[-1].x == p.x && at_[-1].y == p.y) return;
        if (at_ == end_) grow();
        *at_++ = p;
    }

    // The number of steps of an arc turning by `sweep`.
    int arc_steps(double sweep) const { return static_cast<int>(std::ceil(std::abs(sweep) / step_)); }
    // Whether an arc of `steps` goes in pieces that may be left out (below).
    bool in_pieces(int steps) const { return s_.seen && steps >= 2 * kChunk; }
    // The offset from the centre of an arc's point i of `steps`, from the
    // angle a0 turning by `sweep`.
    DPoint arc_offset(double a0, double sweep, int i, int steps) const {
        const double a = a0 + sweep * i / steps;
        return DPoint{r_ * std::cos(a), r_ * std::sin(a)};
    }
    double start_angle(DPoint n0) { return angles_ ? angles_->of(n0) : std::atan2(n0.y, n0.x); }

    // The arc around c from c + n0 turning by `sweep` (signed), its end point excluded.
    void arc(DPoint c, DPoint n0, double sweep) {
        const int steps = arc_steps(sweep);
        if (steps < 2) return;  // one chord: no point between the ends
        const double a0 = start_angle(n0);
        auto at = [&](int i) {
            const DPoint o = arc_offset(a0, sweep, i, steps);
            return DPoint{c.x + o.x, c.y + o.y};
        };
        // A piece of kChunk steps (at most a quarter turn) whose part of the
        // circle cannot come into the box goes as one chord: what lies
        // between the two is a circular segment, within the chord's box
        // widened by the segment's height. The points of the pieces kept are
        // those drawn without the box.
        const double k = in_pieces(steps) ? std::abs(sweep) * kChunk / steps : kPi;
        if (!(k <= kPi / 2)) {
            for (int i = 1; i < steps; ++i) line_to(at(i));
            return;
        }
        const double height = r_ * (1 - std::cos(k / 2)) + 1;
        const DBox& b = s_.keep;
        DPoint p = at(0);
        for (int i0 = 0; i0 < steps; i0 += kChunk) {
            const int i1 = std::min(i0 + kChunk, steps);
            const DPoint q = at(i1);
            const bool clear = std::max(p.x, q.x) + height < b.x0 || std::min(p.x, q.x) - height > b.x1 ||
                               std::max(p.y, q.y) + height < b.y0 || std::min(p.y, q.y) - height > b.y1;
            if (!clear)
                for (int i = i0 + 1; i < i1; ++i) line_to(at(i));
            if (i1 < steps) line_to(q);
            p = q;
        }
    }

    // From the end of `prev` to the start of `next` around their common corner.
    void join(const Side& prev, const Side& next) {
        if (prev.b.x == next.a.x && prev.b.y == next.a.y) return;
        const double into = next.d.x * prev.n.x + next.d.y * prev.n.y;
        const bool round = s_.join == StrokeJoin::Round;
        const double dot = round ? prev.n.x * next.n.x + prev.n.y * next.n.y : 0;
        const auto normals_cross = [&] { return prev.n.x * next.n.y - prev.n.y * next.n.x; };
        // Past a right angle a round join's inner side is the one whose normals turn the negative
        // way. The way back meets the corner with the normals swapped and negated, whose
        // products are these: its cross is this one negated, exactly, so that one side of the
        // line at most takes the corner as its inner one and the other rounds it. `into`, zero
        // for a line turned right back but for its rounding, may come out above zero on both
        // sides, and the end would be cut through its corner on both.
        if ((round && dot < 0) ? normals_cross() < 0 : into > 0) {  // the inner side: back through the corner
            line_to(prev.v);
            line_to(next.a);
            return;
        }
        if (round) {
            const double cross = normals_cross();
            // A turn clearly within one step of the round parts is one chord
            // (the arc below would add no point): the many small turns of a
            // curve or an ellipse go without the angle's arc tangent.
            if (dot > 0 && std::fabs(cross) < dot * chord_turn_) {
                line_to(next.a);
                return;
            }
            // Turned right back: round the end, as a cap does.
            const int back =
                cross == 0 && dot < 0 ? (prev.n.x * prev.d.y - prev.n.y * prev.d.x > 0 ? 1 : -1) : 0;
            if (joins_)
                kept_join(prev.v, prev.n, next.n, back, cross, dot);
            else
                arc(prev.v, prev.n, back != 0 ? back * kPi : std::atan2(cross, dot));
        } else if (s_.join == StrokeJoin::Miter) {
            const double det = prev.d.x * next.d.y - prev.d.y * next.d.x;
            if (det != 0) {
                const double t = ((next.a.x - prev.a.x) * next.d.y - (next.a.y - prev.a.y) * next.d.x) / det;
                const DPoint m{prev.a.x + prev.d.x * t, prev.a.y + prev.d.y * t};
                const double mx = m.x - prev.v.x, my = m.y - prev.v.y;
                if (length_within(mx, my, s_.width * s_.miter_reach / 2)) {
                    if (length_within(mx, my, s_.miter_cut))
                        line_to(m);
                    else
                        cut_miter(prev, next, mx, my);
                }
            }
        }
        line_to(next.a);
    }

    // A mitre whose tip lies (mx, my) from its corner, further than the cut: its sides as far as
    // the line square to the bisector the cut's length from the corner, and that line between.
    // The sides' ends by the corner lie at most half the width along the bisector, within the cut.
    void cut_miter(const Side& prev, const Side& next, double mx, double my) {
        const double length = std::hypot(mx, my);
        const DPoint b{mx / length, my / length};
        const auto along = [&](DPoint p, DPoint d) {
            const double t =
                (s_.miter_cut - ((p.x - prev.v.x) * b.x + (p.y - prev.v.y) * b.y)) / (d.x * b.x + d.y * b.y);
            return DPoint{p.x + d.x * t, p.y + d.y * t};
        };
        line_to(along(prev.b, prev.d));
        line_to(along(next.a, next.d));
    }

    // arc(c, n0, back * pi) for a way `back`, else arc(c, n0, atan2(cross,
    // dot)), for the normals n0 and n1 of the sides joined, by the offsets
    // kept for them where they are.
    [[gnu::always_inline]] void kept_join(DPoint c, DPoint n0, DPoint n1, int back, double cross,
                                          double dot) {
        bool found = false;
        KeptJoins::Slot& slot = joins_->of(n0, n1, back, found);
        if (!found) {
            const double sweep = back != 0 ? back * kPi : std::atan2(cross, dot);
            const int steps = arc_steps(sweep);
            const std::size_t count = steps < 2 ? 0 : static_cast<std::size_t>(steps) - 1;
            std::vector<DPoint>& pool = joins_->pool;
            // An arc that might go in pieces is not kept: the pieces left
            // out depend on the box of the line's own drawing.
            if (steps >= 2 * kChunk || pool.size() + count > KeptJoins::kPoolPoints) {
                slot.key[0] = ~std::uint64_t{0};  // not kept
                arc(c, n0, sweep);
                return;
            }
            slot.at = static_cast<std::uint32_t>(pool.size());
            slot.count = static_cast<std::uint32_t>(count);
            if (count > 0) {
                const double a0 = start_angle(n0);
                for (int i = 1; i < steps; ++i) pool.push_back(arc_offset(a0, sweep, i, steps));
            }
        }
        const DPoint* o = joins_->pool.data() + slot.at;
        for (std::uint32_t i = 0; i < slot.count; ++i) line_to({c.x + o[i].x, c.y + o[i].y});
    }

    // Along the sides of the segments after `first` (the side of pts[0] -> pts[1], whose start
    // is already out), joined at the corners; the last side.
    Side sides(const DPoint* pts, std::size_t n, const Side& first) {
        line_to(first.b);
        Side prev = first;
        for (std::size_t i = 2; i < n; ++i) {
            const Side next = side(pts[i - 1], pts[i], i - 1);
            if (prev.b.x != next.a.x || prev.b.y != next.a.y) join(prev, next);  // else no corner
            line_to(next.b);
            prev = next;
        }
        return prev;
    }

    // From the end of `last` round the end of the line to the start of the way back.
    void cap(const Side& last, const Side& back) {
        if (s_.cap == StrokeCap::Square) {
            line_to({last.b.x + last.d.x * r_, last.b.y + last.d.y * r_});
            line_to({back.a.x + last.d.x * r_, back.a.y + last.d.y * r_});
        } else if (s_.cap == StrokeCap::Round) {
            const double cross = last.n.x * last.d.y - last.n.y * last.d.x;
            if (joins_)
                kept_join(last.v, last.n, last.n, cross > 0 ? 1 : -1, 0, 0);  // the half turn's sweep
            else
                arc(last.v, last.n, cross > 0 ? kPi : -kPi);
        } else if (s_.cap == StrokeCap::Triangle) {  // a point half the width beyond the end
            line_to({last.v.x + last.d.x * r_, last.v.y + last.d.y * r_});
        }
        line_to(back.a);
    }

private:
    // The room the list already has is taken first: a list cut to its points
    // after an outline and grown again by doubling would move to fresh memory
    // at every outline of about its length.
    // An outline that outgrows the spare room goes on in `out`.
    [[gnu::noinline]] void grow() {
        const std::size_t used = static_cast<std::size_t>(at_ - first_);
        if (in_spare_) {
            out_.resize(std::max(out_.capacity(), 2 * used));
            std::copy(first_, at_, out_.data());
            in_spare_ = false;
        } else {
            out_.resize(out_.size() < out_.capacity() ? out_.capacity() : 2 * out_.size());
        }
        first_ = out_.data();
        at_ = first_ + used;
        end_ = first_ + out_.size();
    }

    const StrokeStyle& s_;
    std::vector<DPoint>& out_;
    DPoint* first_;  // out_'s points (or the spare room's): [first_, at_) written, room up to end_
    DPoint* at_;
    DPoint* end_;
    double r_;
    double step_;
    double chord_turn_;
    StartAngles* angles_;
    KeptJoins* joins_;
    // The last step (the bits of dx and dy; none at first: a NaN's bits), its length, direction and
    // normal.
    std::uint64_t step_x_ = ~std::uint64_t{0}, step_y_ = ~std::uint64_t{0};
    double step_len_ = 0;
    DPoint step_d_{0, 0}, step_n_{0, 0};
    double* lens_ = nullptr;  // the segments' lengths (lengths_out, lengths_back)
    bool back_ = false;
    std::size_t last_ = 0;
    bool in_spare_ = false;  // writing in the spare room, not in out_
    bool finished_ = false;
};

// The working lists of one outline, kept from one to the next (one spare set for the process,
// SpareLease): the figure's points, its segments' lengths and the spare room of the outliner,
// all written before they are read. Lists grown past kKeepPoints are given back after the
// outline.
struct OutlineScratch {
    std::vector<DPoint> pts;
    std::unique_ptr<double[]> lens;
    std::size_t lens_room = 0;
    std::unique_ptr<DPoint[]> spare{new DPoint[kSparePoints]};
};
constexpr std::size_t kKeepPoints = std::size_t{1} << 16;
Spare<OutlineScratch> g_spare_outline;

class OutlineLease : public SpareLease<OutlineScratch> {
public:
    OutlineLease() : SpareLease(g_spare_outline) {}
    ~OutlineLease() {
        OutlineScratch& s = get();
        if (s.pts.capacity() > kKeepPoints) std::vector<DPoint>().swap(s.pts);
        if (s.lens_room > kKeepPoints) {
            s.lens.reset();
            s.lens_room = 0;
        }
    }
    OutlineLease(const OutlineLease&) = delete;
    OutlineLease& operator=(const OutlineLease&) = delete;
};

bool same(DPoint a, DPoint b) {
    return a.x == b.x && a.y == b.y;
}

}  // namespace

// Where the sum of the squares lies clearly below or above the square of a
// positive limit (by one in 10^9 of it), the answer is that: the sum and the
// square are within a few units of the last place of the true values (their
// range keeps them normal numbers) and hypot within one unit of the true
// length, none of it near enough to turn it. Elsewhere, and for values that
// are not finite, hypot answers.
bool length_within(double a, double b, double limit) {
    const double s = a * a + b * b, l = limit * limit;
    if (limit > 0 && s >= 1e-280 && s <= 1e280 && l >= 1e-280 && l <= 1e280) {
        if (s < l * (1 - 1e-9)) return true;
        if (s > l * (1 + 1e-9)) return false;
    }
    return std::hypot(a, b) <= limit;
}

// The round parts of an outline are bounded: a pen some thousands of pixels
// wide, whose chords a fiftieth of a pixel inside the circle take a thousand
// points to the half turn, round every corner of a curve of a few hundred
// thousand points would take more points than memory holds. The angle step is
// widened where the round parts of the whole shape would pass kRoundPoints
// points and four for each of its points, so that they stay within that
// (their chords then further inside the circle, on a pen that wide); an
// outline within it is as before. What the corners turn is over-counted
// cheaply: a corner turning less than a right angle by pi/2 times the sine of
// its angle, any other by a whole turn (a line turned right back is rounded
// on both sides).
constexpr double kRoundPoints = 1e6;

double bounded_round_step(const Shape& shape, const StrokeStyle& style, double step) {
    const bool round_joins = style.join == StrokeJoin::Round, round_caps = style.cap == StrokeCap::Round;
    if (!round_joins && !round_caps) return step;
    double points = 0, ends = 0;
    for (const Figure& f : shape.figures) {
        points += static_cast<double>(f.points.size());
        ends += 2;
    }
    const double allowed = kRoundPoints + 4 * points;
    const double half_turn = std::ceil(kPi / step);
    if (((round_joins ? 2 * points : 0) + (round_caps ? ends : 0)) * half_turn <= allowed) return step;
    double sweep = round_caps ? ends * kPi : 0;
    if (round_joins) {
        for (const Figure& f : shape.figures) {
            const std::vector<DPoint>& p = f.points;
            const std::size_t n = p.size();
            for (std::size_t i = 0; n >= 3 && i < n; ++i) {
                // The corner at p[i], between the segments into and out of it
                // (round a closed figure's start too).
                const DPoint a = p[i == 0 ? n - 1 : i - 1], b = p[i], c = p[i + 1 < n ? i + 1 : 0];
                const double ax = b.x - a.x, ay = b.y - a.y, bx = c.x - b.x, by = c.y - b.y;
                const double dot = ax * bx + ay * by, cross = ax * by - ay * bx;
                const double norms = std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by));
                if (!(norms > 0)) continue;  // a repeated point: no corner
                sweep += dot > 0 ? kPi / 2 * std::min(1.0, std::fabs(cross) / norms) : 2 * kPi;
            }
        }
    }
    if (!std::isfinite(sweep)) return kPi / 4;
    return sweep / step > allowed ? sweep / allowed : step;
}

bool stroke_outline(const Shape& shape, const StrokeStyle& style, Shape& out) {
    DBox box;
    return stroke_outline(shape, style, out, box);
}

bool stroke_outline(const Shape& shape, const StrokeStyle& style, Shape& out, DBox& box) {
    const double inf = std::numeric_limits<double>::infinity();
    box = DBox{inf, inf, -inf, -inf};
    // The figures `out` already has are written over, so that a shape kept
    // from one line to the next keeps its lists' room.
    std::size_t used = 0;
    auto new_figure = [&]() -> Figure& {
        if (used == out.figures.size()) out.figures.emplace_back();
        Figure& f = out.figures[used++];  // its points are written over by an outliner
        f.closed = true;
        return f;
    };
    struct Trim {  // leaves `out` with the figures written, whichever way the function ends
        Shape& out;
        std::size_t& used;
        ~Trim() { out.figures.resize(used); }
    } trim{out, used};
    OutlineLease lease;
    OutlineScratch& scratch = lease.get();
    std::vector<DPoint>& pts = scratch.pts;
    std::unique_ptr<double[]>& lens = scratch.lens;
    std::size_t& lens_room = scratch.lens_room;
    DPoint* const spare = scratch.spare.get();
    double pen_step = 0, pen_turn = 0;
    pen_steps(style.width, pen_step, pen_turn);
    const double step = bounded_round_step(shape, style, pen_step);
    const double turn = style.join != StrokeJoin::Round ? 0 : step == pen_step ? pen_turn : chord_turn(step);
    std::size_t points = 0;
    for (const Figure& f : shape.figures) points += f.points.size();
    std::optional<TablesLease> tables;
    StartAngles* angles = nullptr;
    KeptJoins* joins = nullptr;
    if (points >= kStartAnglePoints && (style.join == StrokeJoin::Round || style.cap == StrokeCap::Round)) {
        KeptTables& t = tables.emplace(style.width / 2, step).get();
        angles = &t.angles;
        joins = &t.joins;
    }
    for (const Figure& f : shape.figures) {
        if (f.points.empty()) continue;
        pts.assign(f.points.begin(), f.points.end());
        for (const DPoint& p : pts) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            box.x0 = std::min(box.x0, p.x), box.x1 = std::max(box.x1, p.x);
            box.y0 = std::min(box.y0, p.y), box.y1 = std::max(box.y1, p.y);
        }
        if (f.closed && !same(pts.front(), pts.back())) pts.push_back(pts.front());
        // The corners, with repeated points left out.
        std::size_t n = 1;
        for (std::size_t i = 1; i < pts.size(); ++i)
            if (!same(pts[i], pts[n - 1])) pts[n++] = pts[i];
        if (n < 2) {
            if (pts.size() > 1) return false;  // a dot: left to the general stroker
            continue;
        }
        pts.resize(n);
        if (lens_room < n - 1) {
            lens_room = std::max(n - 1, 2 * lens_room);
            lens.reset(new double[lens_room]);
        }
        if (same(pts.front(), pts.back())) {  // a loop: each side closed on itself
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1)
                    for (std::size_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(pts[i], pts[j]);
                Figure& side = new_figure();
                // A corner and its join, more on round ones.
                Outliner ol(style, step, turn, side.points, 2 * n + 2, angles, joins, spare);
                if (pass == 0)
                    ol.lengths_out(lens.get());
                else
                    ol.lengths_back(lens.get(), n - 2);
                const Side first = ol.side(pts[0], pts[1], 0);
                ol.line_to(first.a);
                const Side last = ol.sides(pts.data(), n, first);
                ol.join(last, first);
                ol.finish();
            }
            continue;
        }
        Figure& both = new_figure();
        Outliner ol(style, step, turn, both.points, 4 * n + 4, angles, joins, spare);  // both sides
        ol.lengths_out(lens.get());
        const Side first = ol.side(pts[0], pts[1], 0);
        ol.line_to(first.a);
        const Side end = ol.sides(pts.data(), n, first);
        for (std::size_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(pts[i], pts[j]);
        ol.lengths_back(lens.get(), n - 2);
        const Side back = ol.side(pts[0], pts[1], 0);
        ol.cap(end, back);
        const Side start = ol.sides(pts.data(), n, back);
        ol.cap(start, first);
        ol.finish();
    }
    // Every outline point lies within the pen's reach of a corner: half the
    // width along a side, a round part or a bevel; a square cap's corner at
    // the half width's diagonal; a mitre's tip within its drawn reach. The
    // margin covers the rounding of the points' arithmetic (relative errors of
    // a few units in the last place of the coordinates and of the reach).
    if (!(box.x0 <= box.x1)) return true;  // no points
    const double r = style.width / 2;
    double reach = r;
    if (style.cap == StrokeCap::Square) reach = std::max(reach, r * 1.5);  // past r * sqrt(2)
    if (style.join == StrokeJoin::Miter) reach = std::max(reach, r * miter_reach_drawn(style));
    const double scale =
        std::max({std::fabs(box.x0), std::fabs(box.x1), std::fabs(box.y0), std::fabs(box.y1)});
    reach = reach * (1 + 1e-9) + scale * 1e-12 + 1e-9;
    box.x0 -= reach, box.y0 -= reach, box.x1 += reach, box.y1 += reach;
    return true;
}

}  // namespace gdi_geom
