// The portable part of the system layer.
#include <chrono>
#include <system_error>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path utf8_path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

namespace detail {

std::string errno_text(int err) { return std::generic_category().message(err); }

void fail_write(const std::string& name, const std::string& why) {
    throw io_error("cannot write " + name + ": " + why);
}

std::string temp_name(const std::string& name, std::uint64_t pid) {
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (pid << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, x >>= 4) hex[static_cast<std::size_t>(i)] = digits[x & 15];
    return "." + name + "." + hex + ".tmp";
}

fs::path resolve_target(const fs::path& p, const std::string& name) {
    fs::path cur = p;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(cur, ec);
        if (ec || !fs::is_symlink(st)) return cur;
        const fs::path to = fs::read_symlink(cur, ec);
        if (ec) fail_write(name, ec.message());
        cur = to.is_absolute() ? to : cur.parent_path() / to;
    }
    fail_write(name, errno_text(ELOOP));
}

namespace {

// True when a and b are one file: both exist and are the same file, or
// they name the same place.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    std::error_code eca, ecb;
    const fs::path ca = fs::weakly_canonical(a, eca), cb = fs::weakly_canonical(b, ecb);
    return !eca && !ecb && ca == cb;
}

}  // namespace

void check_distinct(const std::vector<fs::path>& targets, const std::vector<output_file>& files,
                    const std::vector<fs::path>& keep) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(targets[i], targets[j])) {
                fail_write(files[i].name, "it is the same file as " + files[j].name);
            }
        }
        for (const fs::path& k : keep) {
            if (same_file(targets[i], k))
                fail_write(files[i].name, "it is the same file as " + path_text(k.filename()));
        }
    }
}

std::vector<folder_group> group_by_folder(const std::vector<fs::path>& targets,
                                          const std::vector<output_file>& files) {
    std::vector<folder_group> groups;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const fs::path folder = targets[i].parent_path();
        std::size_t k = 0;
        while (k < groups.size() && groups[k].folder != folder) ++k;
        if (k == groups.size()) {
            groups.push_back({folder, files[i].name});
        } else {
            groups[k].names += " and " + files[i].name;
        }
    }
    return groups;
}

}  // namespace detail

}  // namespace draft2srt
