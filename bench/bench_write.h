// The CGM writer's benchmark: a metafile's elements decoded once into a list
// of writer calls, then written through the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One element: its class and id and where its decoded values lie in the
// list's flat arrays (the values of consecutive elements are adjacent).
struct WriteOp {
    int cls, id;
    std::size_t first_int, ints;
    std::size_t first_real, reals;
};
struct WriteOps {
    std::vector<WriteOp> ops;
    std::vector<int> ints;
    std::vector<double> reals;
};

// Decodes the elements that have writers (descriptor precisions, delimiters,
// picture descriptor, attributes, polylines, polygons, text); others are left out.
WriteOps bench_write_ops(const std::vector<std::uint8_t>& metafile);
// Writes the list through the writer into `path`; 0, or the first failing status.
// `buffer_bytes` receives the element buffer's largest size.
int bench_write_run(const WriteOps& ops, const std::string& path, long* buffer_bytes);
