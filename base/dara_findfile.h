// Finds a file in a ';'-separated list of folders.
#pragma once

#include <cstddef>

// Tries folder + '/' + name for each non-empty entry in order and answers 1
// with the first path that exists (a folder of that name counts) in `out`.
// Answers 0 when none does; `out` then holds the last path tried, or is
// untouched when the list held no entry. A path that does not fit in
// `capacity` bytes is skipped.
int find_file_on_path(const char* name, const char* folders, char* out, std::size_t capacity);
