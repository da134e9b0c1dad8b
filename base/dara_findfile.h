// Finds a file in a ';'-separated list of folders.
#pragma once

#include <cstddef>

// Tries folder + '/' + name for each absolute entry in order and answers 1
// with the first path that exists (a folder of that name counts) in `out`.
// A relative entry (a word such as "winfontreg", which stands for the
// system's fonts, or a folder named relative to the working folder) is passed
// over: the files a run reads never come from the folder it was started in.
// Answers 0 when none does; `out` then holds the last path tried, or is
// untouched when the list held no entry. A path that does not fit in
// `capacity` bytes is skipped.
int find_file_on_path(const char* name, const char* folders, char* out, std::size_t capacity);
