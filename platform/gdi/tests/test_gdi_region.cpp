// Scan conversion against a pixel-by-pixel reference: a pixel is inside when
// the crossings of its row's centre line at or left of its centre wind (or
// count) to "inside". Shapes with few edges and with many (the outline of a
// long wide line has thousands) are ordered differently inside the scan
// conversion; both must give the reference's pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/gdi/gdi_region.h"

namespace {

using gdi_geom::DPoint;
using gdi_geom::Figure;
using gdi_geom::IRect;
using gdi_geom::Shape;

bool reference_inside(const Shape& shape, bool winding, int px, int py) {
    int wind = 0;
    for (const Figure& f : shape.figures) {
        const std::size_t n = f.points.size();
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            DPoint p = f.points[i], q = f.points[(i + 1) % n];
            if (p.y == q.y) continue;
            int dir = 1;
            if (p.y > q.y) std::swap(p, q), dir = -1;
            if (!(p.y <= py && py < q.y)) continue;
            const double x = p.x + (py - p.y) * (q.x - p.x) / (q.y - p.y);
            if (x <= px) wind += winding ? dir : 1;
        }
    }
    return winding ? wind != 0 : (wind & 1) != 0;
}

Shape random_shape(std::mt19937& rng, int figures, int points, bool half_steps) {
    std::uniform_int_distribution<int> coord(-20, 140);
    Shape s;
    for (int f = 0; f < figures; ++f) {
        Figure fig;
        fig.closed = true;
        for (int k = 0; k < points; ++k) {
            double x = coord(rng), y = coord(rng);
            if (half_steps) x += 0.5 * (k % 2), y += 0.25 * (k % 3);
            fig.points.push_back({x, y});
        }
        s.figures.push_back(fig);
    }
    return s;
}

TEST(GdiRegion, ScanConversionMatchesThePixelReference) {
    std::mt19937 rng(12345);
    const IRect bounds{0, 0, 120, 110};
    const struct {
        int figures, points;
    } sizes[] = {{1, 3}, {1, 5}, {2, 12}, {1, 64}, {1, 65}, {3, 40}, {1, 400}, {5, 300}};
    for (const auto& size : sizes) {
        for (int round = 0; round < 4; ++round) {
            const Shape shape = random_shape(rng, size.figures, size.points, round % 2 == 1);
            for (bool winding : {false, true}) {
                SCOPED_TRACE(testing::Message() << size.figures << " x " << size.points << " points, round "
                                                << round << (winding ? ", winding" : ", alternate"));
                const gdi_geom::Region r = gdi_geom::rasterize(shape, winding, bounds);
                int wrong = 0;
                for (int y = bounds.top; y < bounds.bottom; ++y)
                    for (int x = bounds.left; x < bounds.right; ++x)
                        if (r.contains(x, y) != reference_inside(shape, winding, x, y)) ++wrong;
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

}  // namespace
