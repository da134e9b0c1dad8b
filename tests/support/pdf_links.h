// The link annotations of a PDF as a reader finds them: qpdf writes the file
// out in its plain form (no object streams, one value a line) and each link's
// address, rectangle and quadrilaterals are read from it.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/vector_readback.h"

namespace pdf_links {

struct Link {
    std::string uri;
    double rect[4] = {0, 0, 0, 0};  // left, bottom, right, top (points, from the page's bottom left)
    std::vector<double> quads;      // eight numbers a quadrilateral
};

// The numbers of the array that follows `key` in `object`.
inline std::vector<double> array_after(const std::string& object, const std::string& key) {
    std::vector<double> values;
    const std::size_t at = object.find(key);
    if (at == std::string::npos) return values;
    const std::size_t open = object.find('[', at), close = object.find(']', at);
    if (open == std::string::npos || close == std::string::npos || close < open) return values;
    std::istringstream in(object.substr(open + 1, close - open - 1));
    for (double v; in >> v;) values.push_back(v);
    return values;
}

// Every link annotation of the file (all pages), in the order qpdf writes them.
inline std::vector<Link> read(const std::string& pdf) {
    std::vector<Link> links;
    const std::string text = vector_readback::output_of("qpdf --qdf --object-streams=disable " +
                                                        vector_readback::shell_quoted(pdf) + " -");
    for (std::size_t begin = 0, end; (end = text.find("endobj", begin)) != std::string::npos;
         begin = end + 6) {
        const std::string object = text.substr(begin, end - begin);
        if (object.find("/Subtype /Link") == std::string::npos) continue;
        Link l;
        const std::vector<double> rect = array_after(object, "/Rect");
        if (rect.size() == 4)
            for (int i = 0; i < 4; ++i) l.rect[i] = rect[i];
        l.quads = array_after(object, "/QuadPoints");
        if (const std::size_t u = object.find("/URI ("); u != std::string::npos) {
            const std::size_t close = object.find(")\n", u);
            if (close != std::string::npos) l.uri = object.substr(u + 6, close - u - 6);
        }
        links.push_back(l);
    }
    return links;
}

// Whether the point (points, from the page's bottom left) lies in the link's area: its
// quadrilaterals when it has them, else its rectangle.
inline bool contains(const Link& l, double x, double y) {
    if (l.quads.empty()) return x >= l.rect[0] && x <= l.rect[2] && y >= l.rect[1] && y <= l.rect[3];
    // A quadrilateral's area is the hull of its corners, whatever order they come in: the
    // union of the triangles of any three of them.
    auto in_triangle = [&](const double* p, int i, int j, int k) {
        const double ax = p[2 * i], ay = p[2 * i + 1], bx = p[2 * j], by = p[2 * j + 1], cx = p[2 * k],
                     cy = p[2 * k + 1];
        const double d1 = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        const double d2 = (cx - bx) * (y - by) - (cy - by) * (x - bx);
        const double d3 = (ax - cx) * (y - cy) - (ay - cy) * (x - cx);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    };
    for (std::size_t q = 0; q + 8 <= l.quads.size(); q += 8) {
        const double* p = l.quads.data() + q;
        if (in_triangle(p, 0, 1, 2) || in_triangle(p, 0, 2, 3) || in_triangle(p, 0, 1, 3) ||
            in_triangle(p, 1, 2, 3))
            return true;
    }
    return false;
}

}  // namespace pdf_links
