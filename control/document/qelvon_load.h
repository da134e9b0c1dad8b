// Helpers of document loading that the tests reach directly.
#pragma once

#include <string>

// The document kind by a file's first bytes: 1 TIFF (49 49 2A 00 or
// 4D 4D 00 2A), 0 anything else, -1 undecided (fewer than four bytes read,
// or the file does not open).
int qelvon_first_bytes_kind(const std::u16string& path);

// The kind a name's extension gives when the first bytes cannot decide: 1
// for "tif" and "tiff", else 0. The extension is the text after the last
// '.', or the last three characters without one, in any case.
int qelvon_extension_kind(const std::u16string& name);
