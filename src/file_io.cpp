// The portable part of the system layer: how a pair of files is replaced,
// both or neither, over the platform's steps (file_io_internal.hpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;

reason error_code_reason(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return detail::errno_reason(ec.value());
    if (ec.category() == std::system_category()) return detail::system_reason(ec.value());
    return {cause::system, ec.message()};
}

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

std::string summary(io_step s, const std::string& file, const reason& r) {
    static const char* const steps[] = {"open",    "read",  "write",
                                        "replace", "flush", "write to standard output"};
    return std::string(steps[static_cast<int>(s)]) + " " + file + ": cause " +
           std::to_string(static_cast<int>(r.why)) + (r.text.empty() ? "" : " (" + r.text + ")");
}

}  // namespace

io_error::io_error(io_step s, std::string f, reason r, bool p)
    : std::runtime_error(summary(s, f, r)), step(s), file(std::move(f)), why(std::move(r)), placed(p) {}

std::vector<std::string> files_beginning(const work_folder& dir, std::string_view prefix) {
    std::vector<std::string> names = detail::system_files().list(
        dir,
        [prefix](std::string_view name) {
            return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
        },
        true);
    std::sort(names.begin(), names.end());
    return names;
}

bool name_present(const work_folder& dir, const std::string& name) noexcept {
    return detail::system_files().exists(dir, name);
}

fs::path utf8_path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

namespace detail {

// The causes users most often meet have the tool's own words; the C
// library's text stands for the rest.
reason errno_reason(int err) {
    static const std::pair<int, cause> own[] = {{EACCES, cause::access_denied}, {EPERM, cause::not_permitted},
                                                {ENOENT, cause::not_found},     {ENOSPC, cause::no_space},
                                                {EROFS, cause::read_only_fs},   {EIO, cause::device_error},
                                                {EFBIG, cause::too_large},      {ELOOP, cause::link_loop}};
    for (const auto& [e, c] : own) {
        if (e == err) return {c, ""};
    }
    return {cause::system, std::generic_category().message(err)};
}

std::string hidden_name(const std::string& name, std::uint64_t pid, std::string_view suffix) {
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (pid << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(x));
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

std::atomic<const char*> stop_names[stop_slots];
std::atomic<const work_folder*> stop_folder{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

void list_for_stop(const work_folder& dir, file_ref& f) noexcept {
    stop_folder.store(&dir);
    for (std::size_t i = 0; i < stop_slots && f.slot < 0; ++i) {
        const char* none = nullptr;
        if (stop_names[i].compare_exchange_strong(none, f.name.c_str())) f.slot = static_cast<int>(i);
    }
}

void unlist(file_ref& f) noexcept {
    if (f.slot >= 0) stop_names[f.slot].store(nullptr);
    f.slot = -1;
}

// Told by the names, not by file numbers (exfat-fuse numbers one file
// differently by each spelling): an empty hidden file is made under a fresh
// name from a, and the same name from b looked for while it is open.
bool one_file(file_system& sys, const work_folder& dir, const std::string& a, const std::string& b) {
    if (a == b) return true;
    file_ref probe{hidden_name(a, 0, temp_suffix), {}};
    const std::string probe_b = "." + b + probe.name.substr(1 + a.size());
    if (!sys.create(dir, probe).done()) return false;  // nothing can be written here either
    const bool one = sys.exists(dir, probe_b);
    if (!sys.remove(dir, probe).done()) discard(dir, probe);
    return one;
}

namespace {

// How long a file that another program holds open is waited for, in all,
// and how often it is tried meanwhile. A virus scanner or an indexer looks
// at a new file for a moment; a player or an editor holds it for good.
constexpr auto holder_wait = std::chrono::seconds(2);
constexpr auto holder_retry = std::chrono::milliseconds(50);
// Writeback is started every few megabytes, and for the rest at the end.
constexpr std::uint64_t writeback_step = std::uint64_t{4} << 20;

// One output on its way: its target (the name in dir that is replaced),
// the old file there and the new one, and whether it went in place so that
// it can be undone (swapped with the old file, which has the hidden name
// then, or put in place after the old file was moved to a hidden name). A
// new file not put in place is removed when it goes.
struct staged {
    const work_folder& dir;
    file_system& sys;
    const output_file& out;
    std::string target;
    old_file old;
    file_ref fresh;
    bool placed = false;
    staged(const work_folder& d, file_system& f, const output_file& o, std::string t)
        : dir(d), sys(f), out(o), target(std::move(t)) {}
    ~staged() { discard(dir, fresh); }
    staged(const staged&) = delete;

    const std::string& name() const { return out.name; }
    // The new file went in (its rename gave it the target's name); else,
    // where placed, only the old one was set aside.
    bool new_in() const { return fresh.name == target; }
    std::string hidden(std::string_view suffix) const {
        return hidden_name(name(), static_cast<std::uint64_t>(process_id()), suffix);
    }
    // Throws what a primitive came to, but done: folder_gone where the folder
    // was removed meanwhile (a file of the run's own that vanished is no sign
    // of that by itself: another run that reaches the folder by another path
    // may have taken it for a leftover).
    void must(const result& r) const {
        if (r.done()) return;
        if (dir.removed()) throw folder_gone();
        throw io_error(r.what == result::kind::held ? io_step::replace : io_step::write, name(), r.why);
    }
    // True where it was done, false where another program held the file.
    bool done_or_held(const result& r) const {
        if (r.what == result::kind::held) return false;
        must(r);
        return true;
    }
};

// Runs the step until it is done; while another program holds the file, tries
// again for holder_wait, then refuses.
template <class Step>
void wait_out_holders(const staged& f, Step&& s) {
    const auto until = std::chrono::steady_clock::now() + holder_wait;
    while (!f.done_or_held(s())) {
        if (std::chrono::steady_clock::now() >= until) f.must(held_result);
        std::this_thread::sleep_for(holder_retry);
    }
}

// ------------------------------------------------------------ checking

// The name in dir that writing the output name replaces: name itself, or
// where it is a link, the file of dir that its chain of links leads to
// (which need not exist yet). A link that leads out of dir is refused.
std::string resolve_target(file_system& sys, const work_folder& dir, const std::string& name) {
    std::string cur = name;
    for (int hops = 0; hops <= 40; ++hops) {  // 40 links, as the system follows in a path
        std::optional<std::string> to;
        if (const result r = sys.link_at(dir, cur, to); !r.done())
            throw io_error(io_step::write, name, r.why);
        if (!to) return cur;
        cur = *to;
    }
    throw io_error(io_step::write, name, errno_reason(ELOOP));
}

// Refuses targets that are one and the same file: two of them, or one of
// them and an input. Only names a link led to can be so: the tool's own
// names are distinct on every file system.
void check_distinct(file_system& sys, const work_folder& dir, const std::vector<std::unique_ptr<staged>>& st,
                    const std::vector<std::string>& keep) {
    for (std::size_t i = 0; i < st.size(); ++i) {
        const bool linked = st[i]->target != st[i]->name();
        for (std::size_t j = 0; j < i; ++j) {
            if ((linked || st[j]->target != st[j]->name()) &&
                one_file(sys, dir, st[i]->target, st[j]->target))
                throw io_error(io_step::write, st[i]->name(), {cause::same_file, st[j]->name()});
        }
        for (const std::string& k : keep) {
            std::string input;
            try {
                input = resolve_target(sys, dir, k);
            } catch (const io_error&) {
                continue;  // an input that leads out of dir is no file of it
            }
            if ((linked || input != k) && one_file(sys, dir, st[i]->target, input))
                throw io_error(io_step::write, st[i]->name(), {cause::same_file, k});
        }
    }
}

// Checks every target before anything is written.
std::vector<std::unique_ptr<staged>> checked(file_system& sys, const work_folder& dir,
                                             const std::vector<output_file>& files,
                                             const std::vector<std::string>& keep) {
    std::vector<std::unique_ptr<staged>> st;
    for (const output_file& out : files) {
        st.push_back(std::make_unique<staged>(dir, sys, out, resolve_target(sys, dir, out.name)));
        staged& s = *st.back();
        wait_out_holders(s, [&] { return sys.inspect(dir, s.target, s.old); });
    }
    check_distinct(sys, dir, st, keep);
    return st;
}

// ------------------------------------------------------------ staging

// Writes the new file in full beside the target: nameless where the file
// system has such files (a killed run leaves nothing), else under a fresh
// temporary name; and starts putting it on disk, so that the disk works
// while the next file is made.
void stage(staged& s, bool named = false) {
    discard(s.dir, s.fresh);
    result r = named ? result{result::kind::unsupported, {}} : s.sys.create(s.dir, s.fresh);
    for (int attempt = 0; r.what == result::kind::unsupported || r.what == result::kind::exists; ++attempt) {
        if (attempt == 100) break;
        s.fresh.name = s.hidden(temp_suffix);
        r = s.sys.create(s.dir, s.fresh);
    }
    s.must(r);
    if (s.old.exists) s.must(s.sys.copy_attributes(s.fresh, s.old));
    file_ref& f = s.fresh;
    s.out.write([&](std::string_view piece) {
        s.must(s.sys.write(f, piece));
        f.written += piece.size();
        if (f.written - f.started >= writeback_step) s.sys.start_writeback(f), f.started = f.written;
    });
    if (f.written > f.started) s.sys.start_writeback(f), f.started = f.written;
}

// Gives a complete new file its temporary name. Where the system offers no
// way to name a nameless one (no /proc), it is written once more under a
// name.
void name_new(staged& s) {
    for (int attempt = 0;; ++attempt) {
        const result r = s.sys.name(s.dir, s.fresh, s.hidden(temp_suffix));
        if (r.done()) return;
        if (r.what == result::kind::exists && attempt < 100) continue;
        if (r.what != result::kind::unsupported) s.must(r);
        stage(s, true);
        s.must(s.sys.flush(s.fresh));
    }
}

// ------------------------------------------------------------ placing

// Renames the new file over the target: over the old file, held by us
// where the system holds it (let go where the rename needs that).
result put_in_place(staged& s) {
    const bool over = s.old.exists && s.old.file.name == s.target;
    const result r = s.sys.rename(s.dir, s.fresh, s.target, over ? &s.old.file : nullptr);
    if (r.done()) s.fresh.h.reset();
    return r;
}

// Takes a placed file back off its target, the old file (if any) back in
// its place: the undo of its placement, also where only the old file was set
// aside. The new file is gone then, or stays a temporary one.
result take_back(staged& s) {
    const result r =
        s.old.exists ? s.sys.rename(s.dir, s.old.file, s.target, nullptr) : s.sys.remove(s.dir, s.fresh);
    if (r.done()) s.placed = false;
    return r;
}

// Puts s in place so that it can be undone: swapped with the old file where
// the file system can (an output is never missing), else the old file set
// aside first. False where a step meets a holder: s may have its old file set
// aside then, to be taken back.
bool place_undoably(staged& s) {
    if (s.old.exists) {
        const result x = s.sys.exchange(s.dir, s.fresh, s.old.file);
        if (x.what != result::kind::unsupported) {
            s.must(x);
            s.fresh.h.reset();
            return s.placed = true;
        }
        if (!s.done_or_held(s.sys.rename(s.dir, s.old.file, s.hidden(aside_suffix), nullptr))) return false;
        s.placed = true;
    }
    if (!s.done_or_held(put_in_place(s))) return false;
    return s.placed = true;
}

// Puts every file in place, all but the last so that they can be undone,
// the last over its target. Where a step meets a holder, what was placed is
// taken back, so that the old files stand while the holder is waited for:
// the file held, and how many were taken back (the first ones).
std::pair<const staged*, std::size_t> place_all(std::vector<std::unique_ptr<staged>>& st) {
    for (std::size_t i = 0; i < st.size(); ++i) {
        staged& s = *st[i];
        if (i + 1 < st.size() ? place_undoably(s) : s.done_or_held(put_in_place(s))) continue;
        for (std::size_t j = i + 1; j-- > 0;) {
            if (st[j]->placed) wait_out_holders(*st[j], [&] { return take_back(*st[j]); });
        }
        return {&s, i};
    }
    return {nullptr, 0};
}

// Puts the files in place under guard; while another program holds one,
// waits for it with the old files in place (and the guard let go, so that a
// stop then ends the run at once), for holder_wait in all, then refuses. A
// step that placed nothing yet is simply tried again; files that were taken
// back are written again, and placed again only once the holder seems to
// have let go, so that the old pair is not replaced and put back again and
// again.
void place_files(std::vector<std::unique_ptr<staged>>& st, std::optional<placing_guard>& guard) {
    const auto until = std::chrono::steady_clock::now() + holder_wait;
    for (auto held = place_all(st); held.first; held = place_all(st)) {
        guard.reset();
        for (std::size_t i = 0; i < held.second; ++i) {
            stage(*st[i]);
            st[i]->must(st[i]->sys.flush(st[i]->fresh));
        }
        do {
            if (std::chrono::steady_clock::now() >= until) held.first->must(held_result);
            std::this_thread::sleep_for(holder_retry);
        } while (held.second > 0 && held.first->sys.still_held(held.first->dir, held.first->target));
        guard.emplace();
        for (std::size_t i = 0; i < held.second; ++i) name_new(*st[i]);
    }
}

// ------------------------------------------------------------ undo

// The name of an old file kept under a hidden name of s's, for a message:
// one with aside_suffix, for a later run never takes such a file for a
// leftover of its own. An old file that a swap left under a temporary name
// is renamed so first, where that can be done.
std::string kept_name(staged& s) {
    // Where the rename fails, it keeps the name it has.
    if (hidden_suffix(s.old.file.name, s.name()) == temp_suffix)
        s.sys.rename(s.dir, s.old.file, s.hidden(aside_suffix), nullptr);
    return s.old.file.name;
}

// Undoes a placement as well as it can; adds what could not be undone to
// the failure's account. Sets gone where that finds the folder removed.
void undo(staged& s, io_error& failure, bool& gone) noexcept {
    try {
        try {
            wait_out_holders(s, [&] { return take_back(s); });
            return;
        } catch (const folder_gone&) {
            gone = true;
            return;
        } catch (const std::exception&) {}
        if (!s.old.exists) return failure.left.push_back({left_behind::kind::written, s.name(), ""});
        failure.left.push_back(
            {s.new_in() ? left_behind::kind::replaced : left_behind::kind::old_kept, s.name(), kept_name(s)});
    } catch (const std::exception&) {
        // No memory for the account: the failure is still reported.
    }
}

// After a failure to place them: puts back what was placed, and throws the
// failure on, with what could not be undone (folder_gone where the folder
// was removed: nothing is kept anywhere then).
[[noreturn]] void undo_all(const work_folder& dir, std::vector<std::unique_ptr<staged>>& st, io_error& e) {
    bool gone = dynamic_cast<const folder_gone*>(&e) != nullptr;
    bool any = false;
    for (std::size_t i = st.size(); i-- > 0;) {
        if (!st[i]->placed) continue;
        any = any || st[i]->new_in();
        undo(*st[i], e, gone);
    }
    if (gone || dir.removed()) throw folder_gone(true);
    e.placed = any || !e.left.empty();
    throw;
}

// ------------------------------------------------------------ old files and leftovers

void tell(const note_sink& note, io_note n) {
    if (note && (n.what == io_note::kind::not_removed || !n.kept.empty())) note(n);
}

// Once every file is in place: removes the old files, telling of each that
// stays.
void remove_old_files(const work_folder& dir, std::vector<std::unique_ptr<staged>>& st,
                      const note_sink& note) {
    for (const auto& s : st) {
        if (!s->old.exists || s->old.file.name == s->target) continue;
        const result r = s->sys.remove(dir, s->old.file);
        // In a folder that was removed meanwhile nothing is left to tell of.
        if (!r.done() && !dir.removed()) {
            tell(note, {io_note::kind::not_removed, s->name(), {kept_name(*s)}, r.why});
        }
    }
}

// The temporary files that a killed run left beside each output, found
// before anything is written.
using leftovers = std::vector<std::vector<std::string>>;

// The regular files in dir under a hidden name of output name with the
// given suffix, newest first.
std::vector<std::string> hidden_files(file_system& sys, const work_folder& dir, const std::string& name,
                                      std::string_view suffix) {
    std::vector<std::string> found = sys.list(
        dir, [&](std::string_view file) { return hidden_suffix(file, name) == suffix; }, false);
    std::sort(found.begin(), found.end(),
              [&](const auto& a, const auto& b) { return sys.modified(dir, a) > sys.modified(dir, b); });
    return found;
}

// Before anything is written: where an output is missing (a run failed
// twice over or was killed between steps), puts its newest old version kept
// under a hidden name back, so that the old pair stands whatever this run
// comes to; tells of the other old versions kept, which stay, and finds the
// temporary files a killed run left, to be removed once the new files are in.
leftovers look_for_leftovers(file_system& sys, const work_folder& dir, const std::vector<output_file>& files,
                             const note_sink& note) {
    leftovers found;
    for (const output_file& out : files) {
        std::vector<std::string> kept = hidden_files(sys, dir, out.name, aside_suffix);
        file_ref newest{kept.empty() ? "" : kept.front(), {}};
        if (!kept.empty() && !sys.exists(dir, out.name) &&
            sys.rename(dir, newest, out.name, nullptr).done()) {
            tell(note, {io_note::kind::put_back, out.name, {kept.front()}, {}});
            kept.erase(kept.begin());
        }
        tell(note, {io_note::kind::left, out.name, kept, {}});
        found.push_back(hidden_files(sys, dir, out.name, temp_suffix));
    }
    return found;
}

// Once the files are in place: removes the temporary files a killed run
// left, telling of each (one a message named as keeping an old version may
// be among them: nothing on disk tells them apart).
void remove_leftovers(file_system& sys, const work_folder& dir, const std::vector<output_file>& files,
                      const leftovers& found, const note_sink& note) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::string> removed;
        for (const std::string& t : found[i]) {
            file_ref f{t, {}};
            if (sys.remove(dir, f).done()) removed.push_back(t);
        }
        tell(note, {io_note::kind::removed, files[i].name, removed, {}});
    }
}

}  // namespace

// ------------------------------------------------------------ the sequence

// Every file is checked, then written in full and flushed beside its target,
// and only then are they put in place (place_files); if that fails, what
// was placed is put back. The old files go once all the new ones are in.
void replace_files_over(file_system& sys, const work_folder& dir, const std::vector<output_file>& files,
                        const std::vector<std::string>& keep, bool clear_leftovers, const note_sink& note) {
    leftovers found;
    if (clear_leftovers) found = look_for_leftovers(sys, dir, files, note);
    std::vector<std::unique_ptr<staged>> st = checked(sys, dir, files, keep);
    for (auto& s : st) stage(*s);
    for (auto& s : st) s->must(sys.flush(s->fresh));
    std::optional<placing_guard> guard(std::in_place);
    for (auto& s : st) name_new(*s);
    try {
        place_files(st, guard);
    } catch (io_error& e) {
        if (!guard) guard.emplace();
        undo_all(dir, st, e);
    }
    remove_old_files(dir, st, note);
    if (const result r = sys.flush_folder(dir); !r.done()) {
        if (dir.removed()) throw folder_gone(true);
        io_error e(io_step::flush, "", r.why, true);
        for (const output_file& f : files) e.flushed.push_back(f.name);
        throw e;
    }
    if (clear_leftovers) {
        try {
            remove_leftovers(sys, dir, files, found, note);
        } catch (const std::exception&) {
            // What is left stays for the next run.
        }
    }
    // Removed once the files were in: they went with it.
    if (dir.removed()) throw folder_gone(true);
}

}  // namespace detail

void replace_files(const work_folder& dir, const std::vector<output_file>& files,
                   const std::vector<std::string>& keep, bool clear_leftovers, const note_sink& note) {
    detail::replace_files_over(detail::system_files(), dir, files, keep, clear_leftovers, note);
}

folder_lock::folder_lock(const work_folder& dir, std::chrono::milliseconds limit,
                         const std::function<void()>& on_wait)
    : handle_(detail::open_folder_lock(dir)) {
    if (!handle_) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    detail::lock_try t = detail::try_folder_lock(handle_);
    if (t == detail::lock_try::busy) on_wait();
    for (; t == detail::lock_try::busy; t = detail::try_folder_lock(handle_)) {
        if (std::chrono::steady_clock::now() >= until) throw lock_timeout();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    locked_ = t == detail::lock_try::taken;
    if (!locked_) handle_.reset();
}

folder_lock::~folder_lock() {
    if (locked_) detail::unlock_folder(handle_);
}

}  // namespace draft2srt
