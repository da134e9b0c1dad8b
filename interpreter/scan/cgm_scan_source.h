// Internal to the metafile scan and the picture deletion: a data source for
// the element reader over an open file (C stream or buffered-file handle),
// which knows the file offset of the reader's position, and a reader state of
// the scan's own that is swapped in while it reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "interpreter/reader/dara_reader.h"

struct cgm_file_source {
    dara_source_state state{};         // what the element reader takes its bytes from
    std::FILE* stream = nullptr;       // read from the stream when set,
    int handle = -1;                   // else from this buffered-file handle
    std::vector<unsigned char> chunk;  // the chunk handed out last
    std::int64_t base = 0;             // file offset of the chunk's first byte
    std::int64_t delivered = 0;        // bytes handed out so far
    bool failed = false;               // a read failed
};

// Points the reader's source at the file and makes it the active source (one
// at a time). The file is read from its current position, taken as offset 0.
void cgm_source_open(cgm_file_source* src, std::FILE* stream, int handle);
// Makes the source inactive.
void cgm_source_close(cgm_file_source* src);
// The file offset of the next byte the reader takes.
std::int64_t cgm_source_offset(const cgm_file_source* src);
// True when at least one more byte is there (fetches the next chunk if needed).
bool cgm_source_more(cgm_file_source* src);
// True when the clear-text element just read ended with its terminator (';'
// or '/'), false when the data ended inside it.
bool cgm_source_terminated(const cgm_file_source* src);

// Clear text: steps over what comes before the next element's keyword (white
// space, comments between '%' signs, stray characters), as the element reader
// would, so that the caller knows where the keyword begins.
void cgm_source_skip_to_keyword(cgm_file_source* src);

// Swaps the scan's reader state in (fresh) and out again, releasing its buffer.
void cgm_scan_reader_begin();
void cgm_scan_reader_end();
