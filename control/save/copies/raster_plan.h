// The arithmetic of a raster copy: its size in pixels, its resolution and
// its bands under a memory budget. Checked 64-bit arithmetic throughout.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct RasterSizeIn {
    double width = 0, height = 0;       // extent to copy, picture units
    double scale = 1;                   // millimetres per picture unit
    int dpi = -1;                       // below 0: the document's own resolution
    bool tiff = false;                  // the document is a TIFF
    double pageXres = 0, pageYres = 0;  // the TIFF page's resolution
    int format = 2;
    float rotation = 0;
};

struct RasterSize {
    double xres = 0, yres = 0;
    std::int64_t width = 0, height = 0;  // W and H, turned with the rotation
    double scale = 1;                    // the scale used (the FAX width cap may reduce it)
};

// Fills `out`; false when the size is not a number, below one pixel or past
// 2^31 - 1 pixels a side.
bool raster_copy_size(const RasterSizeIn& in, RasterSize* out);

// Rows of one band: the whole `rows` at first, then rows / 2 + 1 while a band
// reaches `budget` bytes. At least 1.
std::int64_t raster_band_rows(std::int64_t rows, std::int64_t row_bytes, std::int64_t budget);

// Free physical memory in bytes (the shell's available memory, which tests
// may set), or 64 MiB when unknown.
std::int64_t raster_free_memory();

// Print sections placed one after another in a copy. Each section (its
// width and height in picture units) keeps `across` pixels across the
// stacking direction and takes |height / (width / across)| pixels, rounded
// half away from zero, along it. Rotation 0 stacks them top-down and 180
// bottom-up (`across` is the copy's width); 90 places them left to right and
// 270 right to left (`across` is the copy's height). `length` receives the
// sum along the stacking direction. A section of no usable size gets no
// pixels.
struct SectionBox {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};
std::vector<SectionBox> print_section_layout(const std::vector<std::pair<double, double>>& sizes,
                                             std::int64_t across, float rotation, std::int64_t* length);
