// The private temporary folder in place of the system's shared one.
#pragma once

#include <string>

// The folder "lumbrel-<uid>" under $TMPDIR (when absolute) or /tmp, made with
// mode 0700 when missing. An existing folder is used only when it is a real
// folder (not a link) owned by the user; its mode is then narrowed to 0700.
// Answers SHELL_OK with the path, SHELL_ERR_CREATE when it cannot be made,
// SHELL_ERR_UNSAFE when something else or someone else's folder is there.
int shell_private_temp_folder(std::string* path);

// Removes the private temporary folder when this process made it and nothing
// is left in it: a run that must leave nothing behind (a tool, a thumbnail)
// calls it at its end. A folder that was there before, or that holds another
// process's files, stays.
void shell_private_temp_folder_release();

// An unnamed scratch file open for reading and writing (mode 0600): made with
// O_TMPFILE in $TMPDIR (when absolute) or /tmp, so that no name ever appears
// and nothing is left when the process ends, however it ends; where the file
// system has no unnamed files, made in the private folder and unlinked at
// once. Answers the descriptor (close-on-exec), or -1.
int shell_scratch_file();
