/*
 * Joins a shell folder, the vendor folder and the optional parts into one path, making the folders
 * on request.
 */
#include "interpreter/params/settings_path.h"

#include "base/dara_log.h"
#include "platform/shell/shell_folders.h"

int get_settings_path(int folder, const char* sub_folder, int create, const char* file_name,
                      std::string* path) {
    if (!path) return SETTINGS_PATH_NO_FOLDER;
    std::string result;
    if (shell_folder_path(folder, 0, &result) != SHELL_OK) return SETTINGS_PATH_NO_FOLDER;
    if (result.empty() || result.back() != '/') result += '/';
    result += kSettingsVendorFolder;
    if (sub_folder && sub_folder[0]) {
        result += '/';
        result += sub_folder;
    }
    int status = SETTINGS_PATH_OK;
    // Comes before the file name is appended, or a folder would be made under the file's own name;
    // the path is finished even if this fails.
    if (create && shell_make_folders(result) != SHELL_OK) {
        log_report(300, "Couldn't create settings folder %s\n", result.c_str());
        status = SETTINGS_PATH_NO_CREATE;
    }
    if (file_name && file_name[0]) {
        result += '/';
        result += file_name;
    }
    *path = result;
    return status;
}
