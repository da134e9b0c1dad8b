// One page drawn by the raster device "RAS" from a data source, its bands
// written into a PackBits TIFF as they are replayed: the page of the
// benchmarks' raster children and of their in-process rows.
#pragma once

#include "interpreter/reader/dara_source.h"

// The plot's page: 36 x 48 inches at 300 dpi, across and along.
constexpr int kBenchPlotWidth = 10800;
constexpr int kBenchPlotLength = 14400;

// Draws the metafile of `source` onto a page of `length` x `width` pixels at
// `dpi` in colour type `ct` (0: bit planes, 4: 32-bit) into the TIFF `tif`,
// or through `output` (the renderer's band callback), or into nothing (the
// bands replayed and dropped); `turn` lays the picture a quarter turned, as a
// PostScript page stands. The band files go to `folder`. 0 when drawn.
int bench_ras_page(const dataSource* source, int length, int width, int dpi, int ct, const char* tif,
                   const char* folder, bool turn, int (*output)(void*) = nullptr);
