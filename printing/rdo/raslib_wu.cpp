// Wu's colour quantizer: a histogram of five bits a channel in cumulative
// moment tables of 33 x 33 x 33 cells, boxes split at the position of the
// greatest variance reduction, the box of largest variance split next.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "printing/rdo/raslib.h"

namespace {

// Reduces an image's colours to a palette of at most 256 entries and maps any RGB value to its
// entry. raslib_wu_add sums pixels into histogram cells; the first raslib_wu_build turns those
// sums, in place, into cumulative tables, from which the totals of any box of cells come out of a
// few lookups. The build then cuts the colour cube into boxes, averages each into a palette entry
// and tags its cells with the entry number, which raslib_wu_index reads back. All pixels must
// therefore be added before the first build, while later builds may ask for another number of
// colours.
constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;  // 35937

// Plane 0 of each axis stays zero, so a lookup at a lower bound of 0 needs no special case.
// Channel values land in 1 to 32: 0 gives 1 and 255 gives (255 >> 3) + 1 = 32.
inline int cell(int r, int g, int b) {
    return r * kSide * kSide + g * kSide + b;
}

// With exclusive lower bounds two neighbours share the number of their cut: red 0 to 32 cut at 10
// gives (0, 10] and (10, 32], 10 and 22 cells wide. vol counts cells, not pixels.
struct Box {
    int r0, r1, g0, g1, b0, b1;  // exclusive lower, inclusive upper bounds
    int vol;
};

enum { RED, GREEN, BLUE };

}  // namespace

// wt holds pixel counts, mr, mg and mb the channel sums and m2 the sums of squares. They are per
// cell until moments is set and cumulative from then on.
struct raslib_wu {
    std::vector<std::int64_t> wt, mr, mg, mb;
    std::vector<double> m2;
    std::vector<unsigned char> tag;  // box number of each cell
    bool moments = false;
};

// Both the object and its tables may run out of memory; either case gives null, with nothing left
// allocated.
raslib_wu* raslib_wu_new() {
    auto* q = new (std::nothrow) raslib_wu;
    if (!q) return nullptr;
    try {
        q->wt.assign(kCells, 0);
        q->mr.assign(kCells, 0);
        q->mg.assign(kCells, 0);
        q->mb.assign(kCells, 0);
        q->m2.assign(kCells, 0.0);
        q->tag.assign(kCells, 0);
    } catch (...) {
        delete q;
        return nullptr;
    }
    return q;
}

void raslib_wu_free(raslib_wu* q) {
    delete q;
}

void raslib_wu_add(raslib_wu* q, const unsigned char* rgb, std::int64_t pixels) {
    for (std::int64_t i = 0; i < pixels; i++, rgb += 3) {
        int r = rgb[0], g = rgb[1], b = rgb[2];
        int c = cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
        // The sums take the full 8-bit values, so palette averages are finer than the five-bit
        // cells.
        q->wt[c]++;
        q->mr[c] += r;
        q->mg[c] += g;
        q->mb[c] += b;
        q->m2[c] += static_cast<double>(r * r + g * g + b * b);
    }
}

namespace {

// Turns the histogram into cumulative moments.
void cumulate(raslib_wu* q) {
    std::int64_t area[kSide], area_r[kSide], area_g[kSide], area_b[kSide];
    double area2[kSide];
    for (int r = 1; r < kSide; r++) {
        // area[b] gathers, for this red plane, the cells of all green rows so far up to blue b, so
        // it starts again with each plane.
        for (int i = 0; i < kSide; i++) area[i] = area_r[i] = area_g[i] = area_b[i] = 0, area2[i] = 0;
        for (int g = 1; g < kSide; g++) {
            std::int64_t line = 0, line_r = 0, line_g = 0, line_b = 0;
            double line2 = 0;
            for (int b = 1; b < kSide; b++) {
                int c = cell(r, g, b);
                // The cell's own count is read here before the cumulative value replaces it below,
                // which is what lets the tables be converted in place.
                line += q->wt[c];
                line_r += q->mr[c];
                line_g += q->mg[c];
                line_b += q->mb[c];
                line2 += q->m2[c];
                area[b] += line;
                area_r[b] += line_r;
                area_g[b] += line_g;
                area_b[b] += line_b;
                area2[b] += line2;
                int p = cell(r - 1, g, b);
                q->wt[c] = q->wt[p] + area[b];
                q->mr[c] = q->mr[p] + area_r[b];
                q->mg[c] = q->mg[p] + area_g[b];
                q->mb[c] = q->mb[p] + area_b[b];
                q->m2[c] = q->m2[p] + area2[b];
            }
        }
    }
}

// Sum over a box by inclusion and exclusion: the eight corners of the cumulative table, added or
// subtracted so that only the cells above the lower bounds and up to the upper bounds remain.
template <typename T>
T volume(const Box& x, const std::vector<T>& m) {
    return m[cell(x.r1, x.g1, x.b1)] - m[cell(x.r1, x.g1, x.b0)] - m[cell(x.r1, x.g0, x.b1)] +
           m[cell(x.r1, x.g0, x.b0)] - m[cell(x.r0, x.g1, x.b1)] + m[cell(x.r0, x.g1, x.b0)] +
           m[cell(x.r0, x.g0, x.b1)] - m[cell(x.r0, x.g0, x.b0)];
}

// The part of the box's moment below the plane, without the cut term.
std::int64_t bottom(const Box& x, int dir, const std::vector<std::int64_t>& m) {
    switch (dir) {
        case RED:
            return -m[cell(x.r0, x.g1, x.b1)] + m[cell(x.r0, x.g1, x.b0)] + m[cell(x.r0, x.g0, x.b1)] -
                   m[cell(x.r0, x.g0, x.b0)];
        case GREEN:
            return -m[cell(x.r1, x.g0, x.b1)] + m[cell(x.r1, x.g0, x.b0)] + m[cell(x.r0, x.g0, x.b1)] -
                   m[cell(x.r0, x.g0, x.b0)];
        default:
            return -m[cell(x.r1, x.g1, x.b0)] + m[cell(x.r1, x.g0, x.b0)] + m[cell(x.r0, x.g1, x.b0)] -
                   m[cell(x.r0, x.g0, x.b0)];
    }
}

// The four corner terms lying on the cutting plane. Added to bottom() for the same direction they
// give the sum of the part from the lower bound up to and including pos; at the box's upper bound
// that is volume().
std::int64_t top(const Box& x, int dir, int pos, const std::vector<std::int64_t>& m) {
    switch (dir) {
        case RED:
            return m[cell(pos, x.g1, x.b1)] - m[cell(pos, x.g1, x.b0)] - m[cell(pos, x.g0, x.b1)] +
                   m[cell(pos, x.g0, x.b0)];
        case GREEN:
            return m[cell(x.r1, pos, x.b1)] - m[cell(x.r1, pos, x.b0)] - m[cell(x.r0, pos, x.b1)] +
                   m[cell(x.r0, pos, x.b0)];
        default:
            return m[cell(x.r1, x.g1, pos)] - m[cell(x.r1, x.g0, pos)] - m[cell(x.r0, x.g1, pos)] +
                   m[cell(x.r0, x.g0, pos)];
    }
}

// Total squared distance of the pixels from their mean, not divided by the count, so well-filled
// boxes weigh more. Two pixels differing only in red, 10 and 14, give 296 - 24 * 24 / 2 = 8. An
// empty box gives 0.
double variance(const raslib_wu* q, const Box& x) {
    double dr = static_cast<double>(volume(x, q->mr)), dg = static_cast<double>(volume(x, q->mg)),
           db = static_cast<double>(volume(x, q->mb));
    double xx = volume(x, q->m2);
    double w = static_cast<double>(volume(x, q->wt));
    if (w <= 0) return 0;
    return xx - (dr * dr + dg * dg + db * db) / w;
}

// Finds the cut along one axis that leaves the least variance in the two halves. The sum of
// squares is the same for every cut, so it suffices to maximise the squared channel sums over the
// count, added for both halves. A box one cell wide has no position to try and leaves the cut at
// -1 and the result at 0.
double maximize(const raslib_wu* q, const Box& x, int dir, int first, int last, int* cut,
                std::int64_t whole_r, std::int64_t whole_g, std::int64_t whole_b, std::int64_t whole_w) {
    std::int64_t base_r = bottom(x, dir, q->mr), base_g = bottom(x, dir, q->mg),
                 base_b = bottom(x, dir, q->mb), base_w = bottom(x, dir, q->wt);
    double best = 0.0;
    *cut = -1;
    for (int i = first; i < last; i++) {
        double half_r = static_cast<double>(base_r + top(x, dir, i, q->mr));
        double half_g = static_cast<double>(base_g + top(x, dir, i, q->mg));
        double half_b = static_cast<double>(base_b + top(x, dir, i, q->mb));
        double half_w = static_cast<double>(base_w + top(x, dir, i, q->wt));
        if (half_w == 0) continue;  // the lower half would be empty
        double temp = (half_r * half_r + half_g * half_g + half_b * half_b) / half_w;
        half_r = static_cast<double>(whole_r) - half_r;
        half_g = static_cast<double>(whole_g) - half_g;
        half_b = static_cast<double>(whole_b) - half_b;
        half_w = static_cast<double>(whole_w) - half_w;
        if (half_w == 0) continue;  // the upper half would be empty
        temp += (half_r * half_r + half_g * half_g + half_b * half_b) / half_w;
        if (temp > best) {
            best = temp;
            *cut = i;
        }
    }
    return best;
}

bool cut_box(const raslib_wu* q, Box* a, Box* b) {
    std::int64_t whole_r = volume(*a, q->mr), whole_g = volume(*a, q->mg), whole_b = volume(*a, q->mb),
                 whole_w = volume(*a, q->wt);
    int cut_r, cut_g, cut_b;
    double max_r = maximize(q, *a, RED, a->r0 + 1, a->r1, &cut_r, whole_r, whole_g, whole_b, whole_w);
    double max_g = maximize(q, *a, GREEN, a->g0 + 1, a->g1, &cut_g, whole_r, whole_g, whole_b, whole_w);
    double max_b = maximize(q, *a, BLUE, a->b0 + 1, a->b1, &cut_b, whole_r, whole_g, whole_b, whole_w);
    int dir;
    // Ties go to red, so if no axis has a cut all three results are 0 and this branch catches it.
    // Green or blue is chosen only with a result above 0, and its cut is then valid.
    if (max_r >= max_g && max_r >= max_b) {
        dir = RED;
        if (cut_r < 0) return false;  // no valid cut: the box stays whole
    } else if (max_g >= max_r && max_g >= max_b) {
        dir = GREEN;
    } else {
        dir = BLUE;
    }
    // The new box takes the upper corner before the cut lowers one of a's upper bounds.
    b->r1 = a->r1, b->g1 = a->g1, b->b1 = a->b1;
    switch (dir) {
        case RED:
            b->r0 = a->r1 = cut_r, b->g0 = a->g0, b->b0 = a->b0;
            break;
        case GREEN:
            b->g0 = a->g1 = cut_g, b->r0 = a->r0, b->b0 = a->b0;
            break;
        default:
            b->b0 = a->b1 = cut_b, b->r0 = a->r0, b->g0 = a->g0;
            break;
    }
    a->vol = (a->r1 - a->r0) * (a->g1 - a->g0) * (a->b1 - a->b0);
    b->vol = (b->r1 - b->r0) * (b->g1 - b->g0) * (b->b1 - b->b0);
    return true;
}

}  // namespace

int raslib_wu_build(raslib_wu* q, int colours, unsigned char palette[768]) {
    if (colours < 1) colours = 1;
    if (colours > 256) colours = 256;
    // Summing a second time would corrupt the tables, so a repeated build uses them as they are.
    if (!q->moments) {
        cumulate(q);
        q->moments = true;
    }
    Box boxes[256];
    double var[256] = {};
    boxes[0] = {0, 32, 0, 32, 0, 32, 32 * 32 * 32};
    int count = colours;
    int next = 0;
    // Each pass cuts the box picked by the previous one and puts the upper part in slot i. A box
    // that can't be cut gets variance 0, so it isn't picked again, and i steps back so that the
    // slot is tried with another box.
    for (int i = 1; i < count; i++) {
        if (cut_box(q, &boxes[next], &boxes[i])) {
            // A single cell can't be divided, so 0 keeps it from being picked.
            var[next] = boxes[next].vol > 1 ? variance(q, boxes[next]) : 0.0;
            var[i] = boxes[i].vol > 1 ? variance(q, boxes[i]) : 0.0;
        } else {
            var[next] = 0.0;
            i--;
        }
        next = 0;
        double best = var[0];
        for (int k = 1; k <= i; k++)
            if (var[k] > best) best = var[k], next = k;
        // No box is left worth cutting, so the palette ends up with fewer colours than asked for.
        if (best <= 0.0) {
            count = i + 1;
            break;
        }
    }
    std::memset(palette, 0xFF, 768);
    for (int k = 0; k < count; k++) {
        const Box& x = boxes[k];
        // The boxes together fill the whole cube, so every cell gets a tag, even one without
        // pixels, and tags of an earlier build are overwritten.
        for (int r = x.r0 + 1; r <= x.r1; r++)
            for (int g = x.g0 + 1; g <= x.g1; g++)
                for (int b = x.b0 + 1; b <= x.b1; b++) q->tag[cell(r, g, b)] = static_cast<unsigned char>(k);
        std::int64_t w = volume(x, q->wt);
        if (w > 0) {
            // The mean, rounded to nearest: reds 100 and 103 give 101.5 + 0.5 = 102.
            palette[k * 3] = static_cast<unsigned char>(static_cast<double>(volume(x, q->mr)) / w + 0.5);
            palette[k * 3 + 1] = static_cast<unsigned char>(static_cast<double>(volume(x, q->mg)) / w + 0.5);
            palette[k * 3 + 2] = static_cast<unsigned char>(static_cast<double>(volume(x, q->mb)) / w + 0.5);
        } else {
            palette[k * 3] = palette[k * 3 + 1] = palette[k * 3 + 2] = 0;
        }
    }
    return count;
}

// Needs a finished build, as the tags are all 0 before it. The cell is computed as in
// raslib_wu_add, so a colour gets the entry of the box its pixels were counted in.
int raslib_wu_index(const raslib_wu* q, unsigned char r, unsigned char g, unsigned char b) {
    return q->tag[cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1)];
}
