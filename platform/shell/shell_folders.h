// Per-user folders in place of the Windows shell folders, and folder creation.
//
// The application-data folders of the original platform (common, local and
// roaming) all become the user's data folder ($XDG_DATA_HOME, by default
// ~/.local/share); configuration goes to $XDG_CONFIG_HOME (~/.config) and
// caches to $XDG_CACHE_HOME (~/.cache). A variable that is unset, empty or not
// an absolute path is ignored, as the XDG base directory rules say.
#pragma once

#include <string>

enum shell_folder {
    SHELL_FOLDER_DATA = 0,
    SHELL_FOLDER_CONFIG = 1,
    SHELL_FOLDER_CACHE = 2,
    // The application-data folders of the original platform.
    SHELL_FOLDER_COMMON_APPDATA = SHELL_FOLDER_DATA,
    SHELL_FOLDER_LOCAL_APPDATA = SHELL_FOLDER_DATA,
    SHELL_FOLDER_APPDATA = SHELL_FOLDER_DATA,
};

enum shell_status {
    SHELL_OK = 0,
    SHELL_ERR_NO_FOLDER = 1,  // unknown folder id, or no home folder to derive it from
    SHELL_ERR_CREATE = 2,     // a folder could not be made (or the path names something else)
    SHELL_ERR_UNSAFE = 3,     // the private temporary folder is not ours or not private
};

// The path of `folder` (no trailing '/') in `path`. With `create` set the
// folder and its missing parents are made; failing that answers
// SHELL_ERR_CREATE with the path still filled in.
int shell_folder_path(int folder, int create, std::string* path);

// Makes `path` and its missing parents with std::filesystem (the path is taken
// as it stands; nothing in it is interpreted). SHELL_OK when the folder exists
// afterwards, SHELL_ERR_CREATE when it cannot be made or is not a folder.
int shell_make_folders(const std::string& path);
