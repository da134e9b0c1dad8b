// The print layout arithmetic.
#include "printing/layout/print_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns one print request into a print rectangle, two scales, the printed and paper sizes and the
// sheet counts. ComputePrintLayout has print_rect choose the rectangle, takes its width and height
// without sign, derives the scales from the mode through fit, and divides the scaled sizes by the
// paper with print_sheet_count. No state is kept between calls, so the result depends on the input
// structure alone.
constexpr double kMmPerInch = 25.4;

// a / b, or 1 where b is zero (a picture or paper of no size).
double fit(double a, double b) {
    return b != 0.0 ? a / b : 1.0;
}

// The markup cases store right, top, left, bottom, so x1, y1 is the upper right corner there. The
// other cases keep the caller's own corner order.
void print_rect(const print_layout_in& in, double r[4]) {
    if (in.area == 0) {
        std::copy_n(in.extent, 4, r);
        return;
    }
    if (in.area == 1) {
        // Per axis the overlap of the view with the extent, in the extent's direction.
        for (int axis = 0; axis < 2; ++axis) {
            // Entries axis and axis + 2 are the two ends of one axis. The view must run in the
            // same direction as the extent: 100 to 0 seen through 150 to -50 gives min 100 and max
            // 0.
            const double e1 = in.extent[axis], e2 = in.extent[axis + 2];
            const double v1 = in.view[axis], v2 = in.view[axis + 2];
            if (e1 > e2) {
                r[axis] = std::min(e1, v1);
                r[axis + 2] = std::max(e2, v2);
            } else {
                r[axis] = std::max(e1, v1);
                r[axis + 2] = std::min(e2, v2);
            }
        }
        return;
    }
    if (!in.selections.empty()) {
        const print_sel_rect& s = in.selections.front();
        r[0] = s.right;
        r[1] = s.top;
        r[2] = s.left;
        r[3] = s.bottom;
        return;
    }
    if (!in.sections.empty()) {
        const print_sel_rect& s = in.sections.front();
        r[0] = s.right;
        r[1] = s.top;
        r[2] = s.left;
        double bottom = s.bottom;
        // Only the heights of the later sections count, so gaps between them vanish. With a first
        // bottom of 70 and further heights of 20 and 30 the bottom becomes 20.
        for (std::size_t i = 1; i < in.sections.size(); ++i)
            bottom -= in.sections[i].top - in.sections[i].bottom;
        r[3] = bottom;
        return;
    }
    std::copy_n(in.rect, 4, r);
}

}  // namespace

long print_sheet_count(double length, double sheet) {
    if (!(sheet != 0.0) || !std::isfinite(length) || !std::isfinite(sheet)) return 0;
    const double q = length / sheet;
    // Two finite values can still overflow when the sheet is tiny, and an infinite quotient must
    // not reach the integer conversion below.
    if (!std::isfinite(q) || std::fabs(q) > 1e15) return 0;
    long n = static_cast<long>(q);
    if (q - static_cast<double>(n) > 1e-10) ++n;
    return n;
}

void ComputePrintLayout(const print_layout_in& in, print_layout_out* out) {
    if (!out) return;
    double r[4];
    print_rect(in, r);
    // The corners may come in either order, so the sign of the difference is dropped.
    const double w = std::fabs(r[0] - r[2]), h = std::fabs(r[1] - r[3]);
    const double f = in.mm_per_vdc;
    const double pw = in.paper_width_in, ph = in.paper_height_in;
    const double custom = static_cast<double>(in.factor);
    double sx = 1.0, sy = 1.0;
    switch (in.mode) {
        case PRINT_SCALE_FIT_WIDTH:
            // Landscape on turned paper, the picture's height runs across the paper's width.
            sx = sy =
                in.landscape && in.turn_paper ? fit(pw * kMmPerInch, f * h) : fit(pw * kMmPerInch, f * w);
            break;
        case PRINT_SCALE_100:
            sx = sy = 1.0;
            break;
        case PRINT_SCALE_50:
            sx = sy = 0.5;
            break;
        case PRINT_SCALE_25:
            sx = sy = 0.25;
            break;
        case PRINT_SCALE_FIT_WIDTH_V:
            if (in.landscape && in.turn_paper) {
                // On turned paper the paper's width lies along the picture's height, so the fitted
                // axis and the custom axis change places.
                sx = custom;
                sy = fit(pw * kMmPerInch, f * h);
            } else {
                sx = fit(pw * kMmPerInch, f * w);
                sy = custom;
            }
            break;
        case PRINT_SCALE_CUSTOM:
            sx = sy = custom;
            break;
        case PRINT_SCALE_SIZE:
            // Each axis is scaled on its own, so the proportions may change: 406.4 x 200 mm wanted
            // from 100 x 50 mm gives 4.064 and 4.
            sx = fit(in.wanted_width, f * w);
            sy = fit(in.wanted_height, f * h);
            break;
        // Takes PRINT_SCALE_FIT and also any mode value without a case of its own.
        default:
            if (in.landscape && in.turn_paper) {
                // The picture's width runs along the paper's height, its
                // height across the paper's width: the side that reaches its
                // edge first is fitted.
                if (ph != 0.0 && pw != 0.0 && w / ph > h / pw)
                    sx = sy = fit(ph * kMmPerInch, f * w);
                else
                    sx = sy = fit(pw * kMmPerInch, f * h);
            } else if (ph != 0.0 && pw != 0.0 && h / ph > w / pw) {
                // Fit the height when the picture is higher for the paper than it is wide.
                sx = sy = fit(ph * kMmPerInch, f * h);
            } else {
                // Also reached when a paper side is zero, as the tests above then skip their
                // division.
                sx = sy = fit(pw * kMmPerInch, f * w);
            }
            break;
    }
    out->print_width = f * w * sx;
    out->print_height = f * h * sy;
    out->paper_width = pw * kMmPerInch;
    out->paper_height = ph * kMmPerInch;
    // Only the counts see the sheet turned; paper_width and paper_height are reported unturned.
    if (in.landscape && in.turn_paper) {
        out->across = print_sheet_count(out->print_width, out->paper_height);
        out->down = print_sheet_count(out->print_height, out->paper_width);
    } else {
        out->across = print_sheet_count(out->print_width, out->paper_width);
        out->down = print_sheet_count(out->print_height, out->paper_height);
    }
    out->x_scale = sx;
    out->y_scale = sy;
    std::copy_n(r, 4, out->rect);
}
