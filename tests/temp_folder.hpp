// A fresh folder under /tmp for a test, removed with everything in it, and
// whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace test_files {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/draft2srt-e2e-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

    // Names of everything in the folder.
    std::set<std::string> names() const { return names_in(path_); }
    // The names of the files in dir.
    static std::set<std::string> names_in(const fs::path& dir) {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }

private:
    fs::path path_;
};

}  // namespace test_files
