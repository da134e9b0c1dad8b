// The thumbnailer's drawing (lumbrel-thumbnailer, and fuzz_thumbnail in
// process): the first picture of a metafile through cgmrender's run, or the
// first page of a TIFF file through the TIFF page view, fitted into SIZE x
// SIZE pixels with its proportions kept, written as a PNG into the output
// file itself (see lumbrel_thumbnailer.cpp for the program around it).
#pragma once

#include <string>

// Draws `input` (a path or a file:// address) into `output` at `size`
// (1 to 4096). Answers 0 when the thumbnail was written, 1 when the file was
// refused (the reason in `reason`, or on standard error when it is null); an
// output file the run created is then removed, and one the caller made is
// left as it was. The drawing run's log goes nowhere (a hook of its own that
// counts warnings).
int thumbnail_file(const std::string& input, const std::string& output, int size,
                   std::string* reason = nullptr);

// Undoes an output that is not whole yet: removes the work file and an
// output this run created, or empties the caller's file while the picture is
// being copied into it. Async-signal-safe: the program's handlers of limits
// and fatal signals call it.
void thumbnail_undo_output();
