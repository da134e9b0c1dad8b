// Inside the raster device: helpers shared by its slot files.
#pragma once

#include <cstdint>

#include "devices/raster/ras_device.h"
#include "interpreter/manager/dara_device.h"

// A device point list split into rows (x values) and columns (y values):
// the state's own arrays up to kRasFixedPoints / 4 points, else a tracked
// block (released by the destructor).
class ras_points {
public:
    // `extra` points of room beyond `count` (a closing point). ok() is false
    // when the block could not be had.
    ras_points(ras_state* s, const dara_point* points, int count, int extra, const char* source);
    ~ras_points();
    ras_points(const ras_points&) = delete;
    ras_points& operator=(const ras_points&) = delete;
    bool ok() const { return rows_ != nullptr; }
    std::int32_t* rows() { return rows_; }
    std::int32_t* cols() { return cols_; }
    int count() const { return count_; }
    void append(std::int32_t row, std::int32_t col) {
        rows_[count_] = row;
        cols_[count_] = col;
        count_++;
    }

private:
    std::int32_t* rows_ = nullptr;
    std::int32_t* cols_ = nullptr;
    void* block_ = nullptr;
    int count_ = 0;
};

// The drawing mode's value of the interpreter state (the global alpha, 1.0 at open).
float ras_mode_value();
// Rounds half away from zero, saturating.
int ras_round(double v);
// Hands the renderer the sides on which an area's edges leave the pixel
// centres they meet outside: the picture's right and bottom, as on the
// screen, found from the current transform (the page's rows follow the
// interpreter's x, its columns y) so that they turn with the picture.
void ras_area_sides();
