// The portable part of the system layer: how a pair of files is replaced,
// both or neither, over the platform's steps (file_io_internal.hpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

std::string summary(io_step s, const std::string& file, const reason& r) {
    static const char* const steps[] = {"read", "write", "replace", "flush", "write to standard output"};
    return std::string(steps[static_cast<int>(s)]) + " " + file + ": cause " +
           std::to_string(static_cast<int>(r.why)) + (r.text.empty() ? "" : " (" + r.text + ")");
}

}  // namespace

io_error::io_error(io_step s, std::string f, reason r)
    : std::runtime_error(summary(s, f, r)), step(s), file(std::move(f)), why(std::move(r)) {}

std::vector<std::string> files_beginning(const work_folder& dir, std::string_view prefix) {
    std::vector<std::string> names = detail::files_in(
        dir,
        [prefix](std::string_view name) {
            return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
        },
        true);
    std::sort(names.begin(), names.end());
    return names;
}

fs::path utf8_path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

namespace detail {

// The causes a user most often meets have words of the tool's own, the same
// on every system; the C library's text stands for the rest.
reason errno_reason(int err) {
    switch (err) {
        case EACCES:
            return {cause::access_denied, ""};
        case EPERM:
            return {cause::not_permitted, ""};
        case ENOENT:
            return {cause::not_found, ""};
        case ENOSPC:
            return {cause::no_space, ""};
        case EROFS:
            return {cause::read_only_fs, ""};
        case EIO:
            return {cause::device_error, ""};
        case EFBIG:
            return {cause::too_large, ""};
        case ELOOP:
            return {cause::link_loop, ""};
        default:
            return {cause::system, std::generic_category().message(err)};
    }
}

void fail_write(const std::string& name, reason why) { throw io_error(io_step::write, name, std::move(why)); }

std::string hidden_name(const std::string& name, std::uint64_t pid, std::string_view suffix) {
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (pid << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, x >>= 4) hex[static_cast<std::size_t>(i)] = digits[x & 15];
    return "." + name + "." + hex + std::string(suffix);
}

bool is_hidden_name(std::string_view file, const std::string& name) {
    constexpr std::size_t digits = 16;
    const std::size_t stem = 1 + name.size() + 1;  // ".NAME."
    if (file.size() != stem + digits + temp_suffix.size() || file[0] != '.' ||
        file.substr(1, name.size()) != name || file[stem - 1] != '.') {
        return false;
    }
    for (const char c : file.substr(stem, digits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const std::string_view suffix = file.substr(stem + digits);
    return suffix == temp_suffix || suffix == aside_suffix;
}

fs::path resolve_target(const work_folder& dir, const fs::path& p, const std::string& name) {
    fs::path cur = p;
    for (int hops = 0; hops < 40; ++hops) {
        const std::optional<fs::path> to = link_at(dir, cur, name);
        if (!to) return cur;
        cur = to->is_absolute() ? *to : cur.parent_path() / *to;
    }
    fail_write(name, errno_reason(ELOOP));
}

void check_distinct(const work_folder& dir, const std::vector<fs::path>& targets,
                    const std::vector<output_file>& files, const std::vector<fs::path>& keep) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(dir, targets[i], targets[j])) {
                fail_write(files[i].name, {cause::same_file, files[j].name});
            }
        }
        for (const fs::path& k : keep) {
            if (same_file(dir, targets[i], k))
                fail_write(files[i].name, {cause::same_file, path_text(k.filename())});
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

namespace {

using detail::staged_file;
using detail::step;

// How long a file that another program holds open is waited for, in all,
// and how often it is tried meanwhile. A virus scanner or an indexer looks
// at a new file for a moment; a player or an editor holds it for good.
constexpr auto holder_wait = std::chrono::seconds(2);
constexpr auto holder_retry = std::chrono::milliseconds(50);

// Runs the step until it is done; while another program holds the file, tries
// again for holder_wait, then refuses.
template <class Step>
void wait_out_holders(const staged_file& f, Step&& s) {
    const auto until = std::chrono::steady_clock::now() + holder_wait;
    while (s() == step::held) {
        if (std::chrono::steady_clock::now() >= until) {
            throw io_error(io_step::replace, f.name(), {cause::held, ""});
        }
        std::this_thread::sleep_for(holder_retry);
    }
}

// How a file went in place, so that it can be undone.
enum class placed {
    new_file,   // there was no old file
    exchanged,  // swapped with the old file, which has the hidden name
    set_aside,  // the old file was moved to a hidden name first
};

// Puts f in place so that it can be undone.
placed place_undoably(staged_file& f) {
    if (!f.replacing()) {
        wait_out_holders(f, [&] { return f.put_in_place(); });
        return placed::new_file;
    }
    if (f.exchange()) return placed::exchanged;
    wait_out_holders(f, [&] { return f.set_aside(); });
    try {
        wait_out_holders(f, [&] { return f.put_in_place(); });
    } catch (io_error& e) {
        try {
            wait_out_holders(f, [&] { return f.put_back(); });
        } catch (const folder_gone&) {
            throw;
        } catch (const io_error&) {
            e.left.push_back({left_behind::kind::old_kept, f.name(), f.old_name()});
        }
        throw;
    }
    return placed::set_aside;
}

// Undoes a placement as well as it can; adds what could not be undone to
// the failure's account. Sets gone where that finds the folder removed.
void undo(staged_file& f, placed how, io_error& failure, bool& gone) noexcept {
    try {
        try {
            if (how == placed::new_file) {
                wait_out_holders(f, [&] { return f.remove_new(); });
            } else {
                wait_out_holders(f, [&] { return f.put_back(); });
            }
            return;
        } catch (const folder_gone&) {
            gone = true;
            return;
        } catch (const std::exception&) {}
        if (how == placed::new_file) {
            failure.left.push_back({left_behind::kind::written, f.name(), ""});
        } else {
            failure.left.push_back({left_behind::kind::replaced, f.name(), f.old_name()});
        }
    } catch (const std::exception&) {
        // No memory for the account: the failure is still reported.
    }
}

// Removes, beside the targets, the regular files under a hidden name of
// theirs: what a run killed on a file system without nameless files left.
void remove_leftovers(const work_folder& dir, const std::vector<output_file>& files) noexcept {
    try {
        const auto leftover = [&files](std::string_view file) {
            return std::any_of(files.begin(), files.end(), [file](const output_file& out) {
                return detail::is_hidden_name(file, out.name);
            });
        };
        for (const std::string& file : detail::files_in(dir, leftover, false)) detail::remove_file(dir, file);
    } catch (const std::exception&) {
        // What is left stays for the next run.
    }
}

}  // namespace

// Every file is checked, then written in full and flushed beside its target,
// and only then are they put in place: every file but the last so that it
// can be undone (swapped with its target, or its target first moved to a
// hidden name), the last one over its target, and if that fails the others
// are put back. The old files go once all the new ones are in place.
void replace_files(const work_folder& dir, const std::vector<output_file>& files,
                   const std::vector<std::string>& keep, bool clear_leftovers) {
    std::vector<staged_file> staged;
    std::vector<fs::path> targets;
    staged.reserve(files.size());
    for (const output_file& out : files) {
        targets.push_back(detail::resolve_target(dir, dir.entry(out.name), out.name));
        staged.emplace_back(dir, out, targets.back());
        wait_out_holders(staged.back(), [&] { return staged.back().check(); });
    }
    std::vector<fs::path> inputs;
    for (const std::string& k : keep) inputs.push_back(dir.entry(k));
    detail::check_distinct(dir, targets, files, inputs);
    for (staged_file& f : staged) f.stage();
    for (staged_file& f : staged) f.flush();
    const detail::placing_guard guard;
    for (staged_file& f : staged) f.name_new();
    std::vector<placed> done;
    try {
        for (std::size_t i = 0; i + 1 < staged.size(); ++i) done.push_back(place_undoably(staged[i]));
        if (!staged.empty()) {
            wait_out_holders(staged.back(), [&] { return staged.back().put_in_place(); });
        }
    } catch (io_error& e) {
        // In a folder that was removed nothing is kept anywhere: that is
        // the whole cause.
        bool gone = dynamic_cast<const folder_gone*>(&e) != nullptr;
        for (std::size_t i = done.size(); i-- > 0;) undo(staged[i], done[i], e, gone);
        if (gone || dir.removed()) {
            folder_gone g;
            g.placed = true;
            throw g;
        }
        e.placed = !done.empty() || !e.left.empty();
        throw;
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (done[i] == placed::exchanged || done[i] == placed::set_aside) staged[i].remove_old();
    }
    try {
        for (const auto& g : detail::group_by_folder(targets, files))
            detail::flush_folder(dir, g.folder, g.names);
    } catch (io_error& e) {
        e.placed = true;
        throw;
    }
    if (clear_leftovers) remove_leftovers(dir, files);
    // Removed once the files were in: they went with it.
    if (dir.removed()) {
        folder_gone g;
        g.placed = true;
        throw g;
    }
}

folder_lock::folder_lock(const work_folder& dir, std::chrono::milliseconds limit,
                         const std::function<void()>& on_wait)
    : handle_(detail::open_folder_lock(dir)) {
    if (handle_ == -1) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    detail::lock_try t = detail::try_folder_lock(handle_);
    if (t == detail::lock_try::busy) on_wait();
    for (; t == detail::lock_try::busy; t = detail::try_folder_lock(handle_)) {
        if (std::chrono::steady_clock::now() >= until) {
            detail::close_folder_lock(handle_, false);
            handle_ = -1;
            throw lock_timeout("another process has kept the folder locked for " +
                               std::to_string(limit.count() / 1000) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    locked_ = t == detail::lock_try::taken;
    if (!locked_) {
        detail::close_folder_lock(handle_, false);
        handle_ = -1;
    }
}

folder_lock::~folder_lock() {
    if (handle_ != -1) detail::close_folder_lock(handle_, locked_);
}

}  // namespace draft2srt
