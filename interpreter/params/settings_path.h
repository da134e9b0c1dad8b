// Paths of per-user settings files under the shell folders.
#pragma once

#include <string>

enum {
    SETTINGS_PATH_OK = 0,
    SETTINGS_PATH_NO_FOLDER = 3,  // the shell folder's path cannot be had; no path is made
    SETTINGS_PATH_NO_CREATE = 4,  // a folder could not be made; the path is made all the same
};

// The vendor folder that holds every product's settings folder.
constexpr const char* kSettingsVendorFolder = "Tavrin Software Technology";

// Builds <shell folder>/Tavrin Software Technology/<sub_folder>[/<file_name>]
// in `path` (`folder` is a shell_folder id, platform/shell/shell_folders.h).
// With `create` set the shell folder, the vendor folder and the sub-folder are
// made when missing. A null or empty sub-folder or file name adds no level.
int get_settings_path(int folder, const char* sub_folder, int create, const char* file_name,
                      std::string* path);
