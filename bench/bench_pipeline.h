// The paths the benchmarks time: the element reader alone, the reader with
// the parameter decoders on every element, and the reader with the element
// manager onto a device whose slots do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// A data source over a block of memory, handed out in chunks of `chunk` bytes.
void bench_memory_source(const std::uint8_t* data, std::size_t size, std::size_t chunk);
// A data source over a file, read in chunks of `chunk` bytes (at most 1 MB).
bool bench_file_source(const char* path, std::size_t chunk);
void bench_file_source_close();
// The current source (memory or file, from its start) as the front door takes it.
#include "interpreter/reader/dara_source.h"
dataSource bench_data_source();

struct PipelineResult {
    long elements;         // elements read
    long decoded;          // parameter values decoded (decode path)
    long failures;         // elements whose parameters did not decode (decode path)
    long refused;          // elements the manager answered with a status other than 0
    int status;            // reader status at the end: 0 after END METAFILE
    double checksum;       // keeps the decoded values alive
    int first_failure[3];  // class, id and status of the first failure or refusal
};

// Each runs the current source (set above) to END METAFILE or the first read error.
PipelineResult bench_read_only();
PipelineResult bench_read_decode();
PipelineResult bench_manager();

// Registers the null device "NULL" (once).
void bench_null_device_register();
