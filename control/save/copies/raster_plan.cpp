/*
 * Does the arithmetic that precedes drawing: the pixel size and resolution of an image, how many
 * rows fit a memory budget at a time, and where consecutive sections fall along a print. The
 * functions keep no state; only raster_free_memory asks the system for anything.
 */
#include "control/save/copies/raster_plan.h"

#include <algorithm>
#include <cmath>

#include "control/save/copies/raster_output.h"
#include "platform/shell/shell_memory.h"

namespace {

constexpr double kMaxSide = 2147483647.0;
constexpr std::int64_t kUnknownMemory = std::int64_t{64} << 20;

// Truncates and adds one, so 0 gives 1 pixel and 1181.1 gives 1182; the bound keeps the result
// within 2^31 - 1.
bool side(double value, std::int64_t* out) {
    if (!std::isfinite(value) || value < 0 || value >= kMaxSide) return false;
    *out = static_cast<std::int64_t>(value) + 1;
    return true;
}

}  // namespace

std::int64_t raster_free_memory() {
    const std::int64_t bytes = shell_available_memory();
    return bytes > 0 ? bytes : kUnknownMemory;
}

bool raster_copy_size(const RasterSizeIn& in, RasterSize* out) {
    const double width = std::fabs(in.width), height = std::fabs(in.height);
    double scale = in.scale;
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(scale) || scale <= 0) return false;
    if (in.format == kCopyFax) {
        // A width of 431.8 mm at scale 1 is 17 inches, so the scale drops to 0.5.
        const double inches = width * scale / 25.4;
        if (inches > 8.5) scale *= 8.5 / inches;
    }
    RasterSize s;
    s.scale = scale;
    bool ok;
    if (in.dpi >= 0) {
        s.xres = s.yres = in.dpi;
        ok = side(in.dpi * width * scale / 25.4, &s.width) && side(in.dpi * height * scale / 25.4, &s.height);
    } else {
        s.xres = in.tiff ? in.pageXres : 75;
        s.yres = in.tiff ? in.pageYres : 75;
        ok = side(width, &s.width) && side(height, &s.height);
    }
    if (!ok) return false;
    // The remainder keeps its sign, so -90 and 270 both have to be listed below; 450 becomes 90.
    const int turn = static_cast<int>(std::lround(in.rotation)) % 360;
    if (turn == 90 || turn == 270 || turn == -90 || turn == -270) std::swap(s.width, s.height);
    *out = s;
    return true;
}

std::int64_t raster_band_rows(std::int64_t rows, std::int64_t row_bytes, std::int64_t budget) {
    std::int64_t band = rows < 1 ? 1 : rows;
    if (row_bytes <= 0) return band;
    // With 100-byte rows and a budget of 30000, 1000 rows shrink to 501, then 251. The division is
    // tested first so that the product cannot overflow.
    while (band > 1 && (band > budget / row_bytes || band * row_bytes >= budget)) {
        const std::int64_t next = band / 2 + 1;
        if (next >= band) break;  // 2 stays 2: halving ends at two rows, then one
        band = next;
    }
    if (band == 2 && 2 * row_bytes >= budget) band = 1;
    return band;
}

std::vector<SectionBox> print_section_layout(const std::vector<std::pair<double, double>>& sizes,
                                             std::int64_t across, float rotation, std::int64_t* length) {
    const bool turned = rotation == 90 || rotation == 270;
    const bool reversed = rotation == 180 || rotation == 270;
    std::vector<std::int64_t> along;
    std::int64_t total = 0;
    // Scales each section to the width across: 100 by 50 at 1000 across is 500 long. A size
    // without a finite length gets 0 but keeps its box, so boxes and sizes share indexes.
    for (const auto& [w, h] : sizes) {
        const double n = std::round(std::fabs(h / (w / static_cast<double>(across))));
        // At most 2^31 - 1 pixels each, as the copy's sides.
        const std::int64_t px =
            std::isfinite(n) && n > 0 ? static_cast<std::int64_t>(std::min(n, 2147483647.0)) : 0;
        along.push_back(px);
        total += px;
    }
    std::vector<SectionBox> out;
    // Reversed layouts fill from the far end: lengths 500 and 1500 start at 1500 and 0.
    std::int64_t at = reversed ? total : 0;
    for (const std::int64_t px : along) {
        if (reversed) at -= px;
        SectionBox b;
        if (turned) {
            b = {at, 0, px, across};
        } else {
            b = {0, at, across, px};
        }
        out.push_back(b);
        if (!reversed) at += px;
    }
    if (length) *length = total;
    return out;
}
