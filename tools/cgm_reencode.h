// cgmconv reencode's run: a binary metafile written again through the CGM
// writer (see cgm_reencode.cpp).
#pragma once

#include <cstdio>
#include <vector>

struct ReencodeCounts {
    long through = 0, copied = 0, unchanged = 0;  // elements through writers, copied, left out as unchanged
    int metafiles = 0;                            // metafiles written
};

// Writes the binary metafile in `data` (and each metafile joined behind it)
// again into `out`; `source` names the input in messages, which go to
// `messages` (none when null). True when every element was written.
bool cgm_reencode(std::vector<unsigned char> data, const char* source, const char* out, const char* profile,
                  std::FILE* messages, ReencodeCounts* counts);
