/*
 * Joins fixed relative paths to a folder and tests them on disk in order; a file system error
 * gives an empty string, not an exception.
 */
#include "base/install_paths.h"

#include <filesystem>
#include <system_error>

std::string dara_program_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return {};
    return exe.parent_path().string();
}

std::string dara_stroke_font_folder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return {};
    static const char* const kCandidates[] = {
        "../share/lumbrel/fonts",     // a program in PREFIX/bin
        "../../share/lumbrel/fonts",  // lumbrelpro and the control in PREFIX/lib/lumbrel
        "../fonts",                   // a program of the build tree in build/bin or build/tools
    };
    for (const char* relative : kCandidates) {
        // Works on the text alone: /opt/x/bin with the first candidate gives
        // /opt/x/share/lumbrel/fonts.
        const std::filesystem::path path = (std::filesystem::path(folder) / relative).lexically_normal();
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) continue;
        std::string text = path.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        // Ends the search: once a folder is found, later candidates are not tried.
        if (text.find(';') != std::string::npos) return {};
        return text;
    }
    return {};
}
