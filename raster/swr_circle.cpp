// Circle polygons for round caps, round joins and discs, and the extension of
// a segment's ends (the rounding of computed points is inline in swr_lines.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/swr_lines.h"

using i64 = std::int64_t;

void swr_circle_points(i64 centre_row, i64 centre_col, i64 radius, int* count, i64* rows, i64* cols) {
    const int capacity = *count;
    *count = 0;
    if (capacity < 1 || !rows || !cols) return;
    if (radius < 0) radius = -radius;
    // The quadrant is kept below max(capacity / 4, 32) points, and below what the
    // mirrored circle (4q - 3 points) leaves room for.
    int qmax = std::max(capacity / 4, 32) - 1;
    while (qmax > 1 && 4 * qmax - 3 > capacity) --qmax;
    std::vector<i64> qr, qc;
    qr.reserve(static_cast<std::size_t>(qmax) + 1);
    qc.reserve(static_cast<std::size_t>(qmax) + 1);
    // A radius beyond any pen's (a damaged or hostile width) would walk as many
    // steps as twice its pixels: its quadrant is taken at even angles instead.
    constexpr i64 kWalkedRadius = i64{1} << 16;
    if (radius > kWalkedRadius) {
        constexpr double kQuarterTurn = 1.57079632679489661923;
        const double r = std::min(static_cast<double>(radius), 4.0e18);
        for (int k = 0; k < qmax; ++k) {
            const double a = qmax > 1 ? kQuarterTurn * k / (qmax - 1) : 0;
            qr.push_back(static_cast<i64>(std::floor(r * std::sin(a) + 0.5)));
            qc.push_back(static_cast<i64>(std::floor(r * std::cos(a) + 0.5)));
        }
    }
    i64 x = 0, y = radius;   // x along rows, y along columns
    i64 d = 2 - 2 * radius;  // error of the diagonal neighbour
    i64 every = 1, pos = 0;
    while (radius <= kWalkedRadius) {
        if (pos % every == 0) {
            if (static_cast<int>(qr.size()) >= qmax) {
                std::size_t keep = qr.size() / 2;
                for (std::size_t i = 0; i < keep; ++i) {
                    qr[i] = qr[2 * i];
                    qc[i] = qc[2 * i];
                }
                qr.resize(keep);
                qc.resize(keep);
                every *= 2;
            }
            if (pos % every == 0 && static_cast<int>(qr.size()) < qmax) {
                qr.push_back(x);
                qc.push_back(y);
            }
        }
        if (y <= 0) break;
        ++pos;
        if (d < 0) {
            // The diagonal point lies inside: horizontal or diagonal move.
            if (2 * d + 2 * y - 1 <= 0) {
                ++x;
                d += 2 * x + 1;
            } else {
                ++x;
                --y;
                d += 2 * x - 2 * y + 2;
            }
        } else if (d > 0) {
            // Outside: vertical or diagonal move.
            if (2 * d - 2 * x - 1 <= 0) {
                ++x;
                --y;
                d += 2 * x - 2 * y + 2;
            } else {
                --y;
                d += -2 * y + 1;
            }
        } else {
            ++x;
            --y;
            d += 2 * x - 2 * y + 2;
        }
    }
    const int q = static_cast<int>(qr.size());
    if (q == 0) return;
    // Quadrant -> half circle: the q - 1 points before the last, reversed, with the
    // column negated; half -> full: the 2q - 2 points before the last, reversed,
    // with the row negated.
    std::vector<i64> hr(qr), hc(qc);
    for (int i = q - 2; i >= 0; --i) {
        hr.push_back(qr[i]);
        hc.push_back(-qc[i]);
    }
    const int h = static_cast<int>(hr.size());
    std::vector<i64> fr(hr), fc(hc);
    for (int i = h - 2; i >= 0; --i) {
        fr.push_back(-hr[i]);
        fc.push_back(hc[i]);
    }
    const int n = std::min(static_cast<int>(fr.size()), capacity);
    for (int i = 0; i < n; ++i) {
        rows[i] = fr[i] + centre_row;
        cols[i] = fc[i] + centre_col;
    }
    *count = n;
}

void swr_extend_segment(double r0, double c0, double r1, double c1, double length, double* er0, double* ec0,
                        double* er1, double* ec1) {
    const double dr = r1 - r0, dc = c1 - c0;
    const double len = std::sqrt(dr * dr + dc * dc);
    if (len == 0 || !std::isfinite(len)) {
        *er0 = r0;
        *ec0 = c0;
        *er1 = r1;
        *ec1 = c1;
        return;
    }
    const double ur = dr / len * length, uc = dc / len * length;
    *er0 = r0 - ur;
    *ec0 = c0 - uc;
    *er1 = r1 + ur;
    *ec1 = c1 + uc;
}
