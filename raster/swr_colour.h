// Output colour conversion: an ICC output profile's B2A table (PCS Lab in,
// 3 device channels out) read from the file that modelInfo word 45 names, and
// every drawing colour taken sRGB -> XYZ (D50) -> Lab -> device through it.
// The table may be a lut8 ("mft1"), a lut16 ("mft2"), or a v4 "mBA " or
// "mAB " of curves, matrix and grid; its curves are applied and its grid may
// have any number of points a side. One profile, for the page that is open.
#pragma once

#include <cstdint>
#include <vector>

// One curve of a table: identity, a table of entries over 0..1 (sampled
// linearly) or one of the five ICC parametric functions.
struct icc_curve {
    int kind = 0;  // 0 identity, 1 table, 2 parametric
    int function = 0;
    float p[7] = {1, 1, 0, 0, 0, 0, 0};
    std::vector<float> table;
};

// One step of the table, applied in order to three values in 0..1.
struct icc_stage {
    int kind = 0;  // 0 three curves, 1 matrix (3 x 3 and offsets), 2 grid
    icc_curve curves[3];
    float matrix[12] = {};
    int points[3] = {0, 0, 0};  // grid points along each input
    std::vector<float> grid;    // [(i0 * points[1] + i1) * points[2] + i2][3], 0..1
};

// A profile's B2A table.
struct icc_table {
    bool v2_lab = true;  // PCS Lab in the 16-bit v2 encoding (0xFF00 = L 100), as a lut16 takes it
    std::vector<icc_stage> stages;
};

// Loads the page's profile from `path` (UTF-8). 0: no path (empty or null) or
// loaded; 1: not loaded (the page goes on without conversion). With a profile
// loaded while a page is open (swr_open loads it last), black is converted
// once and becomes the page's line, fill and auxiliary colour.
int swr_load_profile(const char* path);
// Releases the page's profile (the page's colours go unchanged from now on).
void swr_free_profile();
// True while a profile is loaded.
bool swr_profile_loaded();

// A colour word 0xRRGGBB00 through the profile, in place. Unchanged without a
// profile, and for 0xFFFFFF00 and above (white).
void swr_convert_color(std::int32_t* colour);
// One colour (8-bit sRGB) through the page's profile; without one, the input.
void swr_rgb_to_device(int r, int g, int b, int* out1, int* out2, int* out3);

// Reads the B2A0 (choice 0) or B2A2 (choice 1) table of the profile file into
// `table`. 0, or 1 when the file cannot be read or its tag is not a table of
// 3 inputs and 3 outputs in a layout named above lying within the file; the
// message on the error stream names the layout or what is wrong with it.
int icc_read_profile(const char* path, int choice, icc_table* table);
// The same from bytes in memory (the fuzz target's door).
int icc_read_profile_bytes(const unsigned char* data, std::int64_t size, int choice, icc_table* table);

// 8-bit sRGB -> XYZ (scaled to 100, D50 adapted): xyz[3].
void icc_srgb_to_xyz(int r, int g, int b, float* xyz);
// XYZ -> CIE Lab against the D50 white (96.422, 100, 82.521): lab[3]; L at
// most 100, a and b at most 128.
void icc_xyz_to_lab(float x, float y, float z, float* lab);
// Lab (L 0..100, a and b -128..127.996, clamped) through the table (curves
// sampled linearly, the grid trilinearly); each output rounded to 0..255.
void icc_lab_to_device_lab(const icc_table* table, const float* lab, int* out1, int* out2, int* out3);
// The same from Lab bytes (L * 255 / 100, a + 128, b + 128).
void icc_lab_to_device(const icc_table* table, int l_byte, int a_byte, int b_byte, int* out1, int* out2,
                       int* out3);
// The three Lab bytes of L, a and b as icc_lab_to_device takes them.
void icc_lab_bytes(const float* lab, int* l_byte, int* a_byte, int* b_byte);
