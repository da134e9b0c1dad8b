// Continuous raster printing from the control: the paper table of the page
// codes, and the test seams of the continuous print (the run as it is asked
// for, the copy to a chosen file).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "printing/hrender/hrender.h"

// The page code of a paper name: the first row of the paper table whose
// name contains `paper` or is contained in it; 0 when none does.
int qelvon_paper_table_code(const std::u16string& paper);

// What the continuous print hands to the raster print run.
struct QelvonContinuousRun {
    hrender_request request;
    bool tiff = false;
    std::string input, output, work_dir, font_path, profile;
    double mm_per_vdc = 1.0;
    int landscape = 0;
    double x_scale = 1.0, y_scale = 1.0;
    std::vector<hrender_area> areas;
};
// Test seam: called before each run; answers true when it made the run
// itself (with its status in *status), false to let the real run go. An
// empty function removes the hook.
void qelvon_set_continuous_run_hook(std::function<bool(const QelvonContinuousRun&, int* status)> hook);

// Copies `from` to `to` in 4 MiB blocks: true when every byte arrived. A
// failure removes what was written of `to` and gives the reason.
bool qelvon_copy_file_blocks(const std::string& from, const std::string& to, std::string* reason);
// Test seam: the block copy's writes fail after this many bytes (-1: never).
void qelvon_set_copy_write_limit(long long bytes);
// Test seam: the chosen file of a file port is always copied, never moved.
void qelvon_set_copy_instead_of_move(bool on);
