// Outputs a run writes by name (a picture, a page, a copy): a write that
// fails removes its file only when this run made it, a regular file that the
// name did not give before. A device (/dev/full, /dev/null), a pipe, a link
// or a file that was already there is left where it is.
#pragma once

#include <sys/types.h>

#include <cstdio>

// What the name gave before the writer opened it, and what the run made.
struct output_note {
    int taken = 1;  // the name gave something (a file, a link, a device) before the run
    int made = 0;   // the run made a regular file there: its identity below
    dev_t device = 0;
    ino_t inode = 0;
};

// Notes whether `path` is taken; called before the writer opens it.
void output_note_before(output_note* note, const char* path);
// Notes the file the writer opened at `path` (by name, links not followed):
// the run made it when the name was free before and now gives a regular file.
void output_note_opened(output_note* note, const char* path);
// Removes the file at `path` when the run made it and the name still gives
// that regular file: true when it was removed.
bool output_remove_made(const output_note* note, const char* path);

// Opens `path` for writing as open(2) with O_CREAT (the flags given, O_TRUNC
// among them when wanted): made exclusively when the name is free, so that
// `note` knows the run made it; else the file that is there is opened. The
// descriptor, or -1 with errno.
int output_open(const char* path, int flags, mode_t mode, output_note* note);
// The same as a stdio stream for writing ("wb"), truncated: null with errno.
std::FILE* output_fopen(const char* path, output_note* note);
