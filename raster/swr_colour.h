// Output colour conversion: an ICC output profile's B2A lookup grid (lut16,
// 17 points a side, 3 in and 3 out) read from the file that modelInfo word 45
// names, and every drawing colour taken sRGB -> XYZ (D50) -> Lab -> device
// through that grid. One profile, for the page that is open.
#pragma once

#include <cstdint>

constexpr int kIccGridPoints = 17;  // grid points a side
constexpr int kIccGridEntries = kIccGridPoints * kIccGridPoints * kIccGridPoints * 3;

// A profile's grid: [(L * 17 + a) * 17 + b][3] device values in 0 .. 255.996.
struct icc_table {
    float grid[kIccGridEntries];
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

// Reads the B2A0 (choice 0) or B2A2 (choice 1) grid of the profile file into
// `table`. 0, or 1 when the file cannot be read or its tag is not a lut16 of
// 3 inputs, 3 outputs, 17 grid points and curves of 2 to 4096 entries lying
// within the file. The grid entries are big-endian 16-bit values, 0xFFFF
// standing for 255; the curves are not applied.
int icc_read_profile(const char* path, int choice, icc_table* table);
// The same from bytes in memory (the fuzz target's door).
int icc_read_profile_bytes(const unsigned char* data, std::int64_t size, int choice, icc_table* table);

// 8-bit sRGB -> XYZ (scaled to 100, D50 adapted): xyz[3].
void icc_srgb_to_xyz(int r, int g, int b, float* xyz);
// XYZ -> CIE Lab against the D50 white (96.422, 100, 82.521): lab[3]; L at
// most 100, a and b at most 128.
void icc_xyz_to_lab(float x, float y, float z, float* lab);
// Lab bytes (L * 255 / 100, a + 128, b + 128, each clamped to 0..255) through
// the grid by trilinear interpolation; each output truncated to 0..255.
void icc_lab_to_device(const icc_table* table, int l_byte, int a_byte, int b_byte, int* out1, int* out2,
                       int* out3);
// The three Lab bytes of L, a and b as icc_lab_to_device takes them.
void icc_lab_bytes(const float* lab, int* l_byte, int* a_byte, int* b_byte);
