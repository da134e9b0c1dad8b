// A fresh private folder for one test, removed at its end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class TestDir {
public:
    TestDir() {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        std::string tmpl = (base / "lumbrel-test-XXXXXX").string();
        if (char* made = mkdtemp(tmpl.data())) path_ = made;
    }
    ~TestDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
