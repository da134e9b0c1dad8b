// Inputs of the benchmarks, made when the benchmark program starts (nothing is
// checked in): the dense binary surface, the same picture repeated to a large
// streaming file, a clear-text plot, a metafile of long polylines and one of
// many markers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchInputs {
    std::string folder;                 // private temporary folder, removed by bench_inputs_remove
    std::vector<std::uint8_t> dense;    // binary metafile of one dense picture (at least 4 MB)
    std::string dense_origin;           // "gnuplot pm3d 400x400" or "own writer"
    std::vector<std::uint8_t> text;     // clear-text metafile (at least 10 MB)
    std::string text_origin;            // "plotutils graph" or "own writer"
    std::vector<std::uint8_t> lines;    // binary metafile with polylines of a million points
    std::vector<std::uint8_t> markers;  // binary metafile of 100,000 markers, the five types in turn
    std::string stream_path;            // the dense picture repeated, on disk
    std::int64_t stream_bytes = 0;
};

// Makes every input; `stream_target` is the size of the streaming file in
// bytes (0: no streaming file). Progress goes to stderr.
BenchInputs bench_inputs_make(std::int64_t stream_target);
void bench_inputs_remove(BenchInputs& inputs);
// The inputs of the running benchmark program (made in its main).
const BenchInputs& bench_inputs_current();

// The dense surface alone, made in `folder` (gnuplot's, else our writer's);
// `origin` tells which.
std::vector<std::uint8_t> bench_dense_make(const std::string& folder, std::string* origin);

// Writes the metafile `mf` with its (first) picture `count` times over: a document of `count` pages.
bool bench_write_pictures(const std::vector<std::uint8_t>& mf, const std::string& path, int count);

// Reads a whole file; empty when it cannot be read.
std::vector<std::uint8_t> bench_read_file(const std::string& path);

// A binary metafile of `pictures` pictures, each of 120 x 120 filled
// quadrilaterals in its own colours and place (about 430 KB a picture), or,
// with `only` from 1, a metafile of picture `only` of those alone.
std::vector<std::uint8_t> bench_pages_make(int pictures, int only);

// A scatter plot of many small, separately styled elements all over a tall
// page: 9,000 polylines of 8 points, each after its own line type, width and
// colour, and 25,000 markers in 2,500 groups, each group after its own marker
// type, size and colour (direct colour, VDC 24,000 x 32,000).
std::vector<std::uint8_t> bench_scatter_make();
