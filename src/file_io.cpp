// The portable part of the system layer: how a pair of files is replaced,
// both or neither, over the platform's steps (file_io_internal.hpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

bool name_present(const work_folder& dir, const std::string& name) noexcept {
    return detail::name_taken(dir, name);
}

fs::path utf8_path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

namespace detail {

// The causes users most often meet have the tool's own words; the C
// library's text stands for the rest.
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

std::string_view hidden_suffix(std::string_view file, const std::string& name) {
    constexpr std::size_t digits = 16;
    const std::size_t stem = 1 + name.size() + 1;  // ".NAME."
    if (file.size() != stem + digits + temp_suffix.size() || file[0] != '.' ||
        file.substr(1, name.size()) != name || file[stem - 1] != '.') {
        return {};
    }
    for (const char c : file.substr(stem, digits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    const std::string_view suffix = file.substr(stem + digits);
    return suffix == temp_suffix || suffix == aside_suffix ? suffix : std::string_view{};
}

// Told by the names, not by file numbers (exfat-fuse numbers one file
// differently by each spelling): an empty hidden file is made under a fresh
// name from a, and the same name from b looked for.
bool one_file(const work_folder& dir, const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string probe_a = hidden_name(a, 0, temp_suffix);
    const std::string probe_b = "." + b + probe_a.substr(1 + a.size());
    if (!create_new(dir, probe_a)) return false;  // nothing can be written here either
    const bool one = name_taken(dir, probe_b);
    remove_file(dir, probe_a);
    return one;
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

// Moves f's old file back from its hidden name, once its new file could not
// go in place. Where that fails, failure (or, with none, that failure
// itself) says where the old file is.
void restore_aside(staged_file& f, io_error* failure) {
    try {
        wait_out_holders(f, [&] { return f.put_back(); });
    } catch (const folder_gone&) {
        throw;
    } catch (io_error& e) {
        (failure ? *failure : e).left.push_back({left_behind::kind::old_kept, f.name(), f.old_name()});
        if (!failure) throw;
    }
}

// Puts f in place so that it can be undone; nothing, with f as it was,
// where a step meets a holder.
std::optional<placed> place_undoably(staged_file& f) {
    if (!f.replacing()) {
        if (f.put_in_place() == step::held) return std::nullopt;
        return placed::new_file;
    }
    if (f.exchange()) return placed::exchanged;
    if (f.set_aside() == step::held) return std::nullopt;
    step s = step::held;
    try {
        s = f.put_in_place();
    } catch (io_error& e) {
        restore_aside(f, &e);
        throw;
    }
    if (s == step::held) {
        restore_aside(f, nullptr);
        return std::nullopt;
    }
    return placed::set_aside;
}

// Takes a placed file back off its target, the old file (if any) back in
// its place: the undo of its placement.
step take_back(staged_file& f, placed how) { return how == placed::new_file ? f.remove_new() : f.put_back(); }

// Where placing the files met a holder: the file held, and how many placed
// before it were taken back (the first ones), to be written again.
struct held_up {
    const staged_file* file = nullptr;
    std::size_t taken_back = 0;
};

// Puts every file in place, all but the last so that they can be undone
// (done says how), the last over its target. Where a step meets a holder,
// what was placed is taken back, so that the old files stand while the
// holder is waited for.
held_up place_all(std::vector<staged_file>& staged, std::vector<placed>& done) {
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (i + 1 < staged.size()) {
            if (const std::optional<placed> how = place_undoably(staged[i])) {
                done.push_back(*how);
                continue;
            }
        } else if (staged[i].put_in_place() == step::done) {
            break;
        }
        const held_up held{&staged[i], done.size()};
        for (; !done.empty(); done.pop_back()) {
            staged_file& f = staged[done.size() - 1];
            wait_out_holders(f, [&] { return take_back(f, done.back()); });
        }
        return held;
    }
    return {};
}

// Puts the files in place under guard; while another program holds one,
// waits for it with the old files in place (and the guard let go, so that a
// stop then ends the run at once), for holder_wait in all, then refuses. A
// step that placed nothing yet is simply tried again; files that were taken
// back are written again, and placed again only once the holder seems to
// have let go, so that the old pair is not replaced and put back again and
// again.
void place_files(std::vector<staged_file>& staged, std::vector<placed>& done,
                 std::optional<detail::placing_guard>& guard) {
    const auto until = std::chrono::steady_clock::now() + holder_wait;
    for (held_up held = place_all(staged, done); held.file; held = place_all(staged, done)) {
        guard.reset();
        for (std::size_t i = 0; i < held.taken_back; ++i) {
            staged[i].stage();
            staged[i].flush();
        }
        do {
            if (std::chrono::steady_clock::now() >= until) {
                throw io_error(io_step::replace, held.file->name(), {cause::held, ""});
            }
            std::this_thread::sleep_for(holder_retry);
        } while (held.taken_back > 0 && held.file->still_held());
        guard.emplace();
        for (std::size_t i = 0; i < held.taken_back; ++i) staged[i].name_new();
    }
}

// The name of an old file kept under a hidden name of f's, for a message:
// one with aside_suffix, for a later run never takes such a file for a
// leftover of its own. An old file that a swap left under a temporary name
// is renamed so first, where that can be done.
std::string kept_name(const work_folder& dir, const staged_file& f) {
    const std::string old = f.old_name();
    if (detail::hidden_suffix(old, f.name()) != detail::temp_suffix) return old;
    try {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string aside = detail::hidden_name(f.name(), 0, detail::aside_suffix);
            if (detail::name_taken(dir, aside)) continue;
            return detail::rename_in(dir, old, aside) ? aside : old;
        }
    } catch (const std::exception&) {
        // It keeps the name it has.
    }
    return old;
}

// Undoes a placement as well as it can; adds what could not be undone to
// the failure's account. Sets gone where that finds the folder removed.
void undo(const work_folder& dir, staged_file& f, placed how, io_error& failure, bool& gone) noexcept {
    try {
        try {
            wait_out_holders(f, [&] { return take_back(f, how); });
            return;
        } catch (const folder_gone&) {
            gone = true;
            return;
        } catch (const std::exception&) {}
        if (how == placed::new_file) {
            failure.left.push_back({left_behind::kind::written, f.name(), ""});
        } else {
            failure.left.push_back({left_behind::kind::replaced, f.name(), kept_name(dir, f)});
        }
    } catch (const std::exception&) {
        // No memory for the account: the failure is still reported.
    }
}

// The name in dir that writing the output name replaces: name itself, or
// where it is a link, the file of dir that its chain of links leads to
// (which need not exist yet). A link that leads out of dir is refused, or
// with quiet, ends the chain: nothing.
std::optional<std::string> resolve_target(const work_folder& dir, const std::string& name,
                                          bool quiet = false) {
    std::string cur = name;
    for (int hops = 0; hops < 40; ++hops) {
        const std::optional<fs::path> to = detail::link_at(dir, dir.entry(cur), name);
        if (!to) return cur;
        const std::optional<std::string> in = detail::name_in(dir, *to);
        if (!in && quiet) return std::nullopt;
        if (!in) detail::fail_write(name, {cause::link_outside, path_text(*to)});
        cur = *in;
    }
    if (quiet) return std::nullopt;
    detail::fail_write(name, detail::errno_reason(ELOOP));
}

// Refuses targets that are one and the same file: two of them, or one of
// them and an input. Only names a link led to can be so: the tool's own
// names are distinct on every file system.
void check_distinct(const work_folder& dir, const std::vector<std::string>& targets,
                    const std::vector<output_file>& files, const std::vector<std::string>& keep) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const bool linked = targets[i] != files[i].name;
        for (std::size_t j = 0; j < i; ++j) {
            if ((linked || targets[j] != files[j].name) && detail::one_file(dir, targets[i], targets[j]))
                detail::fail_write(files[i].name, {cause::same_file, files[j].name});
        }
        for (const std::string& k : keep) {
            const std::optional<std::string> input = resolve_target(dir, k, true);
            if (input && (linked || *input != k) && detail::one_file(dir, targets[i], *input))
                detail::fail_write(files[i].name, {cause::same_file, k});
        }
    }
}

void tell(const note_sink& note, io_note n) {
    if (note && (n.what == io_note::kind::not_removed || !n.kept.empty())) note(n);
}

// What earlier runs left beside the outputs, found before anything is
// written: for each output, its old versions kept under hidden names (newest
// first) and its hidden temporary files.
struct leftovers {
    std::vector<std::vector<std::string>> kept, temps;
};

// The regular files in dir under a hidden name of output name with the
// given suffix, newest first.
std::vector<std::string> hidden_files(const work_folder& dir, const std::string& name,
                                      std::string_view suffix) {
    std::vector<std::string> found = detail::files_in(
        dir, [&](std::string_view file) { return detail::hidden_suffix(file, name) == suffix; }, false);
    std::vector<std::pair<std::int64_t, std::string>> timed;
    for (std::string& f : found) timed.emplace_back(detail::modified_time(dir, f), std::move(f));
    std::sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> names;
    for (auto& t : timed) names.push_back(std::move(t.second));
    return names;
}

// Before anything is written: where an output is missing (a run failed
// twice over or was killed between steps), puts its newest old version kept
// under a hidden name back, so that the old pair stands whatever this run
// comes to; tells of the other old versions kept, which stay, and finds the
// temporary files a killed run left, to be removed once the new files are in.
leftovers look_for_leftovers(const work_folder& dir, const std::vector<output_file>& files,
                             const note_sink& note) {
    leftovers found;
    for (const output_file& out : files) {
        std::vector<std::string> kept = hidden_files(dir, out.name, detail::aside_suffix);
        if (!kept.empty() && !detail::name_taken(dir, out.name) &&
            detail::rename_in(dir, kept.front(), out.name)) {
            tell(note, {io_note::kind::put_back, out.name, {kept.front()}, {}});
            kept.erase(kept.begin());
        }
        tell(note, {io_note::kind::left, out.name, kept, {}});
        found.kept.push_back(std::move(kept));
        found.temps.push_back(hidden_files(dir, out.name, detail::temp_suffix));
    }
    return found;
}

// Once the files are in place: removes the temporary files a killed run
// left, telling of each (one a message named as keeping an old version may
// be among them: nothing on disk tells them apart).
void remove_leftovers(const work_folder& dir, const std::vector<output_file>& files, const leftovers& found,
                      const note_sink& note) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::string> removed;
        for (const std::string& t : found.temps[i]) {
            if (detail::remove_file(dir, t)) removed.push_back(t);
        }
        tell(note, {io_note::kind::removed, files[i].name, removed, {}});
    }
}

// Checks every target before anything is written.
std::vector<staged_file> checked(const work_folder& dir, const std::vector<output_file>& files,
                                 const std::vector<std::string>& keep) {
    std::vector<staged_file> staged;
    std::vector<std::string> targets;
    staged.reserve(files.size());
    for (const output_file& out : files) {
        staged.emplace_back(dir, out, *resolve_target(dir, out.name));
        wait_out_holders(staged.back(), [&] { return staged.back().check(); });
        targets.push_back(staged.back().target());
    }
    check_distinct(dir, targets, files, keep);
    return staged;
}

// After a failure to place them: puts back what was placed, and throws the
// failure on, with what could not be undone (folder_gone where the folder
// was removed: nothing is kept anywhere then).
[[noreturn]] void undo_all(const work_folder& dir, std::vector<staged_file>& staged,
                           const std::vector<placed>& done, io_error& e) {
    bool gone = dynamic_cast<const folder_gone*>(&e) != nullptr;
    for (std::size_t i = done.size(); i-- > 0;) undo(dir, staged[i], done[i], e, gone);
    if (gone || dir.removed()) {
        folder_gone g;
        g.placed = true;
        throw g;
    }
    e.placed = !done.empty() || !e.left.empty();
    throw;
}

// Once every file is in place: removes the old files, telling of each that
// stays.
void remove_old_files(const work_folder& dir, std::vector<staged_file>& staged,
                      const std::vector<placed>& done, const note_sink& note) {
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (done[i] != placed::exchanged && done[i] != placed::set_aside) continue;
        reason why;
        // In a folder that was removed meanwhile nothing is left to tell of.
        if (!staged[i].remove_old(why) && !dir.removed()) {
            const std::string old = kept_name(dir, staged[i]);
            tell(note, {io_note::kind::not_removed, staged[i].name(), {old}, why});
        }
    }
}

}  // namespace

// Every file is checked, then written in full and flushed beside its target,
// and only then are they put in place (place_files); if that fails, what
// was placed is put back. The old files go once all the new ones are in.
void replace_files(const work_folder& dir, const std::vector<output_file>& files,
                   const std::vector<std::string>& keep, bool clear_leftovers, const note_sink& note) {
    leftovers found;
    if (clear_leftovers) found = look_for_leftovers(dir, files, note);
    std::vector<staged_file> staged = checked(dir, files, keep);
    for (staged_file& f : staged) f.stage();
    for (staged_file& f : staged) f.flush();
    std::optional<detail::placing_guard> guard;
    guard.emplace();
    for (staged_file& f : staged) f.name_new();
    std::vector<placed> done;
    try {
        place_files(staged, done, guard);
    } catch (io_error& e) {
        if (!guard) guard.emplace();
        undo_all(dir, staged, done, e);
    }
    remove_old_files(dir, staged, done, note);
    try {
        std::vector<std::string> names;
        for (const output_file& f : files) names.push_back(f.name);
        detail::flush_folder(dir, names);
    } catch (io_error& e) {
        e.placed = true;
        throw;
    }
    if (clear_leftovers) {
        try {
            remove_leftovers(dir, files, found, note);
        } catch (const std::exception&) {
            // What is left stays for the next run.
        }
    }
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
    if (!handle_) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    detail::lock_try t = detail::try_folder_lock(handle_);
    if (t == detail::lock_try::busy) on_wait();
    for (; t == detail::lock_try::busy; t = detail::try_folder_lock(handle_)) {
        if (std::chrono::steady_clock::now() >= until) {
            throw lock_timeout("another process has kept the folder locked for " +
                               std::to_string(limit.count() / 1000) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    locked_ = t == detail::lock_try::taken;
    if (!locked_) handle_.reset();
}

folder_lock::~folder_lock() {
    if (locked_) detail::unlock_folder(handle_);
}

}  // namespace draft2srt
