// What the portable part of the system layer (file_io.cpp) asks of each
// platform's part (file_io_posix.cpp, file_io_win32.cpp): a few primitives,
// each a system call or two. The sequence that replaces a pair of files, the
// undo, the waiting for other programs and the leftovers are the portable
// part's, written once over them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"

namespace draft2srt::detail {

// The reason for an errno value, and for an error code of the system's own
// (on POSIX systems an errno value, on Windows a GetLastError() value).
reason errno_reason(int err);
reason system_reason(int err);

// A fresh hidden name beside NAME: ".NAME.XXXXXXXXXXXXXXXX" and a suffix,
// temp_suffix for a new file while it is written, aside_suffix for an old
// file moved out of the way while the new one takes its place.
inline constexpr std::string_view temp_suffix = ".tmp";
inline constexpr std::string_view aside_suffix = ".old";
std::string hidden_name(const std::string& name, std::uint64_t pid, std::string_view suffix);

// The suffix of file where it is a hidden name that hidden_name gives beside
// NAME (temp_suffix or aside_suffix), otherwise empty.
std::string_view hidden_suffix(std::string_view file, const std::string& name);

// What a primitive came to: done; refused for now because another program
// has the file open (a virus scanner, an indexer, a player), so that it is
// worth trying again in a moment; refused as the name is taken; not offered
// by this system or file system; or failed, for the reason given.
struct result {
    enum class kind : unsigned char { done, held, exists, unsupported, failed } what = kind::done;
    reason why;  // for failed and held
    bool done() const { return what == kind::done; }
};
inline result failed(reason why) { return {result::kind::failed, std::move(why)}; }
// Held by another program, as every primitive says it.
inline const result held_result{result::kind::held, {cause::held, ""}};

// A file the sequence works on: its name in the folder (empty while a new
// file has none) and, while it is open, its handle. A new file of the run's
// own under a temporary name is in the stop list (slot) until it is renamed
// or removed: a stop signal or a console stop removes it first.
struct file_ref {
    std::string name;
    system_handle h;
    int slot = -1;
    bool nameless = false;                   // Windows: marked for deletion until complete
    std::uint64_t written = 0, started = 0;  // bytes written, and sent on to the disk
};

// A target as it was checked: whether it exists, what a new file takes
// from it (POSIX: owner, group and mode), and on Windows its handle, held
// until it is replaced.
struct old_file {
    bool exists = false;
    std::uint32_t mode = 0;
    std::uint64_t uid = 0, gid = 0;
    file_ref file;  // name: where the old file is now
};

// The primitives. Names are in the work folder; a failure is a result,
// never an exception.
class file_system {
public:
    virtual ~file_system() = default;
    // Where the name is a symbolic link: the name in dir of the file it leads
    // to (to), where that is a file right in dir; a link that leads anywhere
    // else is refused (cause::link_outside, with where it leads).
    virtual result link_at(const work_folder& dir, const std::string& name,
                           std::optional<std::string>& to) = 0;
    // Checks the file to be replaced: refuses one that is not a regular file
    // or may not be replaced by this user.
    virtual result inspect(const work_folder& dir, const std::string& target, old_file& old) = 0;
    // Creates a new file for writing: under f.name, where no file has it
    // (exists where one has), or with an empty name, one with no name at all
    // (unsupported where the file system has none).
    virtual result create(const work_folder& dir, file_ref& f) = 0;
    virtual result write(file_ref& f, std::string_view bytes) = 0;
    // Gives the new file the owner, group and mode of the old one, as far as
    // this user may.
    virtual result copy_attributes(file_ref& f, const old_file& old) = 0;
    // Starts writing what was written since the last start to disk.
    virtual void start_writeback(file_ref& f) noexcept = 0;
    // Waits until the file's bytes are on disk.
    virtual result flush(file_ref& f) = 0;
    // The complete new file gets the name (a nameless one: unsupported
    // where the system offers no way to name it, exists where it is taken),
    // and where renames go by name, is closed.
    virtual result name(const work_folder& dir, file_ref& f, const std::string& name) = 0;
    // Swaps the files a and b (their names change places); unsupported
    // where the file system cannot.
    virtual result exchange(const work_folder& dir, file_ref& a, file_ref& b) = 0;
    // Renames f to `to`, over a file there; by its handle where it is open.
    // holder: the old file at `to`, held open by us, let go where the
    // rename needs that.
    virtual result rename(const work_folder& dir, file_ref& f, const std::string& to, file_ref* holder) = 0;
    // Removes f (where it is open, by its handle: it goes once no program has
    // it open).
    virtual result remove(const work_folder& dir, file_ref& f) = 0;
    // After a step met a holder: true while another program still has name
    // open, so that trying again now would meet it again.
    virtual bool still_held(const work_folder& dir, const std::string& name) = 0;
    // Something (a file, a folder, a link to nothing) has that name.
    virtual bool exists(const work_folder& dir, const std::string& name) = 0;
    // The regular files in dir (a link counts as what it points to with
    // through_links, never without) for which wanted is true. Nothing where
    // the folder cannot be listed.
    virtual std::vector<std::string> list(const work_folder& dir,
                                          const std::function<bool(std::string_view)>& wanted,
                                          bool through_links) = 0;
    // The time of the last change of the file's content, in the system's
    // units; 0 where it cannot be told.
    virtual std::int64_t modified(const work_folder& dir, const std::string& name) = 0;
    // Makes the renames in dir durable, where the system needs that.
    virtual result flush_folder(const work_folder& dir) = 0;
};

// The platform's primitives.
file_system& system_files();

// The names of the run's new files while they have one, and their folder,
// for a stop (a signal, a console stop) to remove them. A name is listed
// before its file is made (a stop may come at any time), and taken off
// once it no longer stands for a new file of the run's own.
inline constexpr std::size_t stop_slots = 8;
extern std::atomic<const char*> stop_names[stop_slots];
extern std::atomic<const work_folder*> stop_folder;
void list_for_stop(const work_folder& dir, file_ref& f) noexcept;
void unlist(file_ref& f) noexcept;

// The running process's number, for hidden names.
std::uint64_t process_id() noexcept;

// A new file of the run's own is given up: removed where it has a name,
// without a word, and closed; f is empty then.
void discard(const work_folder& dir, file_ref& f) noexcept;

// Replaces the files as replace_files does, over the primitives of fs.
void replace_files_over(file_system& fs, const work_folder& dir, const std::vector<output_file>& files,
                        const std::vector<std::string>& keep, bool clear_leftovers, const note_sink& note);

// True where the names a and b in dir are one file, or would be once made:
// two spellings of one name on a file system that takes them for one (upper
// and lower case on FAT, exFAT, NTFS, and folders that fold case).
bool one_file(file_system& fs, const work_folder& dir, const std::string& a, const std::string& b);

// While one lives (one at a time), nothing stops the process between two
// steps of putting the files in place: signals are held back on POSIX
// systems, and a console stop on Windows waits for it to end.
class placing_guard {
public:
    placing_guard();
    ~placing_guard();
    placing_guard(const placing_guard&) = delete;
    placing_guard& operator=(const placing_guard&) = delete;
};

// The platform's folder lock (folder_lock): opened once, tried as often as
// needed, and let go before it closes.
enum class lock_try { taken, busy, unsupported };
// What to lock dir by; none where it cannot be locked.
system_handle open_folder_lock(const work_folder& dir) noexcept;
lock_try try_folder_lock(const system_handle& lock) noexcept;
void unlock_folder(const system_handle& lock) noexcept;

}  // namespace draft2srt::detail
