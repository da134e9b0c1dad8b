// The band files' names and creation. Both band files are made exclusively
// (mode 0600) under a name that starts with "SW", the local time as hhmmss and
// a point and ends with a random tail, and are removed from the folder at
// once, so no band file is ever left behind, even by a crash.
#pragma once

#include <cstddef>
#include <cstdio>

// "SW" + hhmmss of the current local time + "." into out (at least 10 bytes).
void swr_band_file_prefix(char* out, std::size_t capacity);

// Data flag set: opens a band data file and answers its descriptor (-1 on
// failure; its writes and reads go straight to the system). Data flag clear: answers the handle -1
// and sets *stream to a binary read/write stream (null on failure). The name
// made goes to name_out (cut to capacity) when it is given; the file is no
// longer in the folder when this returns.
int swr_create_temp_file(const char* folder, const char* prefix, char* name_out, std::size_t name_capacity,
                         int data_flag, std::FILE** stream);
