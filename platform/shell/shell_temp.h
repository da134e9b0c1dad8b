// The private temporary folder in place of the system's shared one.
#pragma once

#include <string>

// The folder "lumbrel-<uid>" under $TMPDIR (when absolute) or /tmp, made with
// mode 0700 when missing. An existing folder is used only when it is a real
// folder (not a link) owned by the user; its mode is then narrowed to 0700.
// Answers SHELL_OK with the path, SHELL_ERR_CREATE when it cannot be made,
// SHELL_ERR_UNSAFE when something else or someone else's folder is there.
int shell_private_temp_folder(std::string* path);
