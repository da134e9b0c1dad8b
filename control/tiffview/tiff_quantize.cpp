// Heckbert's median cut on a histogram of 5 bits per channel, the inverse
// colour map through 64-wide cubes of colour space, and the quarter turn of
// padded bitmap rows.
#include "control/tiffview/tiff_quantize.h"

#include "platform/gdi/gdi.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr int kCells = 32;  // values per channel in the histogram
}

CQuantize::CQuantize(int width, int height)
    : m_histogram(kCells * kCells * kCells, 0), m_width(width), m_height(height) {}

CQuantize::~CQuantize() {
    if (m_cells) {
        for (int i = 0; i < 64; ++i) delete m_cells[i];
        delete[] m_cells;
    }
}

void CQuantize::Unlink(Box*& list, Box* box) {
    if (box->prev)
        box->prev->next = box->next;
    else
        list = box->next;
    if (box->next) box->next->prev = box->prev;
    box->next = box->prev = nullptr;
}

void CQuantize::PushFront(Box*& list, Box* box) {
    box->prev = nullptr;
    box->next = list;
    if (list) list->prev = box;
    list = box;
}

int CQuantize::Quantize(TIFF* tif) {
    if (!tif || m_width <= 0) return 1;
    return QuantizeRows([tif](int row, std::uint8_t* buffer) {
        return TIFFReadScanline(tif, buffer, static_cast<std::uint32_t>(row), 0) >= 0;
    });
}

int CQuantize::QuantizeRows(const RowReader& read_row) {
    try {
        std::vector<Box> boxes(static_cast<std::size_t>(m_colors));
        m_freeBoxes = m_usedBoxes = nullptr;
        for (int i = m_colors - 1; i >= 0; --i) PushFront(m_freeBoxes, &boxes[static_cast<std::size_t>(i)]);
        Box* first = m_freeBoxes;
        Unlink(m_freeBoxes, first);
        PushFront(m_usedBoxes, first);
        if (BuildHistogram(first, read_row) != 0) {
            m_freeBoxes = m_usedBoxes = nullptr;
            return 1;
        }
        while (m_freeBoxes) {
            Box* b = LargestBox();
            if (!b) break;
            SplitBox(b);
        }
        int k = 0;
        for (Box* b = m_usedBoxes; b && k < 256; b = b->next, ++k) {
            m_red[k] = ((b->rmin + b->rmax) * 8) / 2;
            m_green[k] = ((b->gmin + b->gmax) * 8) / 2;
            m_blue[k] = ((b->bmin + b->bmax) * 8) / 2;
        }
        m_freeBoxes = m_usedBoxes = nullptr;
        BuildInverseMap();
        for (int i = 0; i < 256; ++i) {
            m_red[i] += 7;
            m_green[i] += 7;
            m_blue[i] += 7;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        m_freeBoxes = m_usedBoxes = nullptr;
        return 1;
    }
}

int CQuantize::BuildHistogram(Box* box, const RowReader& read_row) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(m_width) * 3);
    box->rmin = box->gmin = box->bmin = 999;
    box->rmax = box->gmax = box->bmax = -1;
    std::uint64_t counted = 0;
    for (int y = 0; y < m_height; ++y) {
        if (!read_row(y, row.data())) {
            // Three quarters of the page must be there.
            if (static_cast<double>(y) < 0.75 * m_height) return 1;
            break;
        }
        const std::uint8_t* p = row.data();
        for (int x = 0; x < m_width; ++x, p += 3) {
            const int r = p[0] >> 3, g = p[1] >> 3, b = p[2] >> 3;
            if (r < box->rmin) box->rmin = r;
            if (r > box->rmax) box->rmax = r;
            if (g < box->gmin) box->gmin = g;
            if (g > box->gmax) box->gmax = g;
            if (b < box->bmin) box->bmin = b;
            if (b > box->bmax) box->bmax = b;
            ++Histogram(r, g, b);
        }
        counted += static_cast<std::uint64_t>(m_width);
    }
    // The total of the pixels counted: a page cut short splits as its rows
    // were read, and every median lies inside its box.
    box->total = counted;
    return 0;
}

CQuantize::Box* CQuantize::LargestBox() {
    Box* best = nullptr;
    for (Box* b = m_usedBoxes; b; b = b->next) {
        const bool splittable = b->rmin < b->rmax || b->gmin < b->gmax || b->bmin < b->bmax;
        if (splittable && b->total > 0 && (!best || b->total > best->total)) best = b;
    }
    return best;
}

void CQuantize::SplitBox(Box* box) {
    const int er = box->rmax - box->rmin, eg = box->gmax - box->gmin, eb = box->bmax - box->bmin;
    const int axis = (er >= eg && er >= eb) ? 0 : (eg >= eb ? 1 : 2);
    int* lo = axis == 0 ? &box->rmin : axis == 1 ? &box->gmin : &box->bmin;
    int* hi = axis == 0 ? &box->rmax : axis == 1 ? &box->gmax : &box->bmax;
    std::uint64_t hist[kCells] = {};
    for (int r = box->rmin; r <= box->rmax; ++r)
        for (int g = box->gmin; g <= box->gmax; ++g)
            for (int b = box->bmin; b <= box->bmax; ++b) {
                const int v = axis == 0 ? r : axis == 1 ? g : b;
                hist[v] += static_cast<std::uint64_t>(Histogram(r, g, b));
            }
    const std::uint64_t half = box->total / 2;
    std::uint64_t sum = 0;
    int i = *lo;
    for (; i <= *hi; ++i) {
        sum += hist[i];
        if (sum >= half) break;
    }
    if (i == *lo) ++i;
    std::uint64_t below = 0, above = 0;
    for (int v = *lo; v <= *hi; ++v) (v < i ? below : above) += hist[v];
    Box* made = m_freeBoxes;
    Unlink(m_freeBoxes, made);
    PushFront(m_usedBoxes, made);
    made->rmin = box->rmin;
    made->rmax = box->rmax;
    made->gmin = box->gmin;
    made->gmax = box->gmax;
    made->bmin = box->bmin;
    made->bmax = box->bmax;
    (axis == 0 ? made->rmax : axis == 1 ? made->gmax : made->bmax) = i - 1;
    made->total = below;
    box->total = above;
    *lo = i;
    ShrinkBox(made);
    ShrinkBox(box);
}

void CQuantize::ShrinkBox(Box* box) {
    // Whether the slice of the box at value v of one channel holds a pixel.
    auto slice = [&](int axis, int v) {
        const int r0 = axis == 0 ? v : box->rmin, r1 = axis == 0 ? v : box->rmax;
        const int g0 = axis == 1 ? v : box->gmin, g1 = axis == 1 ? v : box->gmax;
        const int b0 = axis == 2 ? v : box->bmin, b1 = axis == 2 ? v : box->bmax;
        for (int r = r0; r <= r1; ++r)
            for (int g = g0; g <= g1; ++g)
                for (int b = b0; b <= b1; ++b)
                    if (Histogram(r, g, b) != 0) return true;
        return false;
    };
    for (int axis = 0; axis < 3; ++axis) {
        int& lo = axis == 0 ? box->rmin : axis == 1 ? box->gmin : box->bmin;
        int& hi = axis == 0 ? box->rmax : axis == 1 ? box->gmax : box->bmax;
        if (lo < hi) {
            for (int v = lo; v <= hi; ++v)
                if (slice(axis, v)) {
                    lo = v;
                    break;
                }
        }
        if (lo < hi) {
            for (int v = hi; v >= lo; --v)
                if (slice(axis, v)) {
                    hi = v;
                    break;
                }
        }
    }
}

CQuantize::Cell* CQuantize::BuildInverseCell(int red, int green, int blue) {
    auto* cell = new Cell();
    const int ir = red / 64, ig = green / 64, ib = blue / 64;
    int bound = 99999999;
    for (int i = 0; i < m_colors && cell->count < 256; ++i) {
        if (m_red[i] / 64 != ir || m_green[i] / 64 != ig || m_blue[i] / 64 != ib) continue;
        cell->entries[cell->count][0] = i;
        cell->entries[cell->count][1] = 0;
        ++cell->count;
        // The distance to the far corner of the cell.
        int dist = 0;
        for (const int d0 : {m_red[i] - red, m_green[i] - green, m_blue[i] - blue}) {
            const int d = d0 < 32 ? 63 - d0 : d0;
            dist += d * d;
        }
        if (dist < bound) bound = dist;
    }
    for (int i = 0; i < m_colors && cell->count < 256; ++i) {
        if (m_red[i] / 64 == ir && m_green[i] / 64 == ig && m_blue[i] / 64 == ib) continue;
        int dist = 0;
        const int corner[3] = {red, green, blue}, entry[3] = {m_red[i], m_green[i], m_blue[i]};
        for (int c = 0; c < 3; ++c) {
            int d = corner[c] - entry[c];
            if (d <= 0) d = entry[c] - (corner[c] + 63);
            if (d > 0) dist += d * d;
        }
        if (dist < bound) {
            cell->entries[cell->count][0] = i;
            cell->entries[cell->count][1] = dist;
            ++cell->count;
        }
    }
    // An exchange sort that keeps equal distances in their order.
    for (int n = cell->count - 1; n > 0;) {
        int last = 0;
        for (int i = 0; i < n; ++i)
            if (cell->entries[i][1] > cell->entries[i + 1][1]) {
                std::swap(cell->entries[i][0], cell->entries[i + 1][0]);
                std::swap(cell->entries[i][1], cell->entries[i + 1][1]);
                last = i;
            }
        n = last;
    }
    return cell;
}

void CQuantize::BuildInverseMap() {
    m_cells = new Cell*[64]();
    for (int r = 0; r < kCells; ++r)
        for (int g = 0; g < kCells; ++g)
            for (int b = 0; b < kCells; ++b) {
                std::int64_t& h = Histogram(r, g, b);
                if (h == 0) {
                    h = -1;
                    continue;
                }
                const int index = (r / 8) * 16 + (g / 8) * 4 + b / 8;
                if (!m_cells[index]) m_cells[index] = BuildInverseCell(r * 8, g * 8, b * 8);
                const Cell* cell = m_cells[index];
                int best = 9999999, found = 0;
                for (int j = 0; j < cell->count && cell->entries[j][1] < best; ++j) {
                    const int e = cell->entries[j][0];
                    const int dr = m_red[e] - r * 8, dg = m_green[e] - g * 8, db = m_blue[e] - b * 8;
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < best) {
                        best = d;
                        found = e;
                    }
                }
                h = found;
            }
    for (int i = 0; i < 64; ++i) delete m_cells[i];
    delete[] m_cells;
    m_cells = nullptr;
}

void CQuantize::MapRow(const std::uint8_t* rgb, std::uint8_t* out, int count) const {
    const int n = count < 0 ? m_width : count;
    for (int x = 0; x < n; ++x) {
        const std::size_t cell = (static_cast<std::size_t>(rgb[3 * x] >> 3) << 10) |
                                 (static_cast<std::size_t>(rgb[3 * x + 1] >> 3) << 5) | (rgb[3 * x + 2] >> 3);
        // In place: index x is written after the three bytes at 3x are read.
        out[x] = static_cast<std::uint8_t>(m_histogram[cell] & 0xFF);
    }
}

std::int64_t PaddedRowBytes(std::int64_t width, int bits_per_pixel) {
    if (width <= 0 || bits_per_pixel <= 0 || bits_per_pixel > 64 || width > (std::int64_t{1} << 40))
        return -1;
    return (width * bits_per_pixel + 31) / 32 * 4;
}

namespace {
// The padded row: the drawing context's own arithmetic, and the same rule for
// the depths its bitmaps do not take (16 bits).
std::int64_t dib_padded_row(int bits_per_pixel, int width) {
    const std::int64_t row = gdi_dib_row_bytes(width, bits_per_pixel);
    return row >= 0 ? row : PaddedRowBytes(width, bits_per_pixel);
}
}  // namespace

std::int64_t DibRowBytes(int bits_per_pixel, int width) {
    if (dib_padded_row(bits_per_pixel, width) < 0) return -1;
    return std::int64_t{bits_per_pixel} * width / 8;
}

std::int64_t DibRowPadding(int bits_per_pixel, int width) {
    const std::int64_t whole = dib_padded_row(bits_per_pixel, width);
    if (whole < 0) return -1;
    return whole - std::int64_t{bits_per_pixel} * width / 8;
}
