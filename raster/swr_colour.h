// Output colour conversion: an ICC output profile read from the file that
// modelInfo word 45 names, and every drawing colour taken sRGB -> XYZ (D50)
// -> device through it. A profile with a B2A table (PCS Lab in, 3 device
// channels out) goes XYZ -> Lab -> the table; the table may be a lut8
// ("mft1"), a lut16 ("mft2"), or a v4 "mBA " or "mAB " of curves, matrix and
// grid; its curves are applied and its grid may have any number of points a
// side. A matrix/TRC profile without one (rXYZ, gXYZ, bXYZ and three TRCs)
// goes through the inverse of its matrix and its curves inverted; a grey
// profile (kTRC) takes Y (PCS XYZ) or L* / 100 (PCS Lab) through its curve
// inverted, the grey written to all three channels. One profile, for the page
// that is open.
#pragma once

#include <cstdint>
#include <vector>

// One curve of a table: identity, a table of entries over 0..1 (sampled
// linearly), one of the five ICC parametric functions, or the inverse of a
// curve (its table sampled at 4,096 points, and found from the curve itself
// within two samples of either end, where the inverse of a power is steep).
struct icc_curve {
    int kind = 0;  // 0 identity, 1 table, 2 parametric, 3 inverse
    int function = 0;
    float p[7] = {1, 1, 0, 0, 0, 0, 0};  // kind 3: p[0] 1 when the curve inverted rises
    std::vector<float> table;
    std::vector<icc_curve> forward;  // kind 3: the curve inverted (one)
};

// One step of the table, applied in order to three values in 0..1.
struct icc_stage {
    int kind = 0;  // 0 three curves, 1 matrix (3 x 3 and offsets), 2 grid
    icc_curve curves[3];
    float matrix[12] = {};
    int points[3] = {0, 0, 0};  // grid points along each input
    std::vector<float> grid;    // [(i0 * points[1] + i1) * points[2] + i2][3], 0..1
};

// A profile's way from the PCS to the device.
enum icc_kind : int {
    ICC_TABLE = 0,     // a B2A table: PCS Lab through the stages
    ICC_MATRIX = 1,    // matrix/TRC: PCS XYZ through the inverse matrix, then the inverted curves
    ICC_GREY_XYZ = 2,  // grey, PCS XYZ: Y through the inverted curve (the first of the stage)
    ICC_GREY_LAB = 3,  // grey, PCS Lab: L* / 100 through the inverted curve
};
struct icc_table {
    int kind = ICC_TABLE;
    bool v2_lab = true;  // PCS Lab in the 16-bit v2 encoding (0xFF00 = L 100), as a lut16 takes it
    std::vector<icc_stage> stages;
};

// Loads the page's profile from `path` (UTF-8). 0: no path (empty or null) or
// loaded; 1: not loaded (the message names the profile's kind and why). With a profile
// loaded while a page is open (swr_open loads it last), black is converted
// once and becomes the page's line, fill and auxiliary colour.
int swr_load_profile(const char* path);
// Whether a page whose output profile cannot be used is drawn without colour
// conversion (true) or fails at its open (false, the default): the user's
// choice to go on.
void swr_set_profile_optional(bool on);
bool swr_profile_optional();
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
// `table`, or, for a profile without B2A0, its matrix and curves or its grey
// curve. 0, or 1 when the file cannot be read or holds none of these (a tag
// that is not a table of 3 inputs and 3 outputs in a layout named above, or
// lies past the file's end, a matrix that has no inverse, a curve that does
// not rise or fall); the message on the error stream names the profile's kind
// (its class and colour space) and what is wrong with it.
int icc_read_profile(const char* path, int choice, icc_table* table);
// The same from bytes in memory (the fuzz target's door).
int icc_read_profile_bytes(const unsigned char* data, std::int64_t size, int choice, icc_table* table);

// 8-bit sRGB -> XYZ (scaled to 100, D50 adapted): xyz[3].
void icc_srgb_to_xyz(int r, int g, int b, float* xyz);
// XYZ -> CIE Lab against the D50 white (96.422, 100, 82.521): lab[3]; L at
// most 100, a and b at most 128.
void icc_xyz_to_lab(float x, float y, float z, float* lab);
// XYZ (scaled to 100, D50) through a matrix/TRC or grey profile's inverse;
// each output rounded to 0..255.
void icc_xyz_to_device(const icc_table* table, const float* xyz, int* out1, int* out2, int* out3);
// Lab (L 0..100, a and b -128..127.996, clamped) through the table (curves
// sampled linearly, the grid trilinearly); each output rounded to 0..255.
void icc_lab_to_device_lab(const icc_table* table, const float* lab, int* out1, int* out2, int* out3);
// The same from Lab bytes (L * 255 / 100, a + 128, b + 128).
void icc_lab_to_device(const icc_table* table, int l_byte, int a_byte, int b_byte, int* out1, int* out2,
                       int* out3);
// The three Lab bytes of L, a and b as icc_lab_to_device takes them.
void icc_lab_bytes(const float* lab, int* l_byte, int* a_byte, int* b_byte);
