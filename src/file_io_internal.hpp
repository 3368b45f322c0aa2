// What the portable part of the system layer (file_io.cpp) asks of each
// platform's part (file_io_posix.cpp, file_io_win32.cpp): the steps of
// replacing a file, each a system call or two. The order of the steps, the
// undo and the waiting for other programs are the portable part's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"

namespace draft2srt::detail {

// The reason for an errno value.
reason errno_reason(int err);

// Throws io_error: writing NAME failed for that reason.
[[noreturn]] void fail_write(const std::string& name, reason why);

// A fresh hidden name beside NAME: ".NAME.XXXXXXXXXXXXXXXX" and a suffix,
// temp_suffix for a new file while it is written, aside_suffix for an old
// file moved out of the way while the new one takes its place.
inline constexpr std::string_view temp_suffix = ".tmp";
inline constexpr std::string_view aside_suffix = ".old";
std::string hidden_name(const std::string& name, std::uint64_t pid, std::string_view suffix);

// The suffix of file where it is a hidden name that hidden_name gives beside
// NAME (temp_suffix or aside_suffix), otherwise empty.
std::string_view hidden_suffix(std::string_view file, const std::string& name);

// Paths below are as work_folder::entry gives them: on POSIX systems
// relative to the folder's descriptor, on Windows absolute.

// Where p points, when it is a symbolic link; nothing otherwise. Throws
// io_error (writing NAME) where the link cannot be read.
std::optional<std::filesystem::path> link_at(const work_folder& dir, const std::filesystem::path& p,
                                             const std::string& name);

// The name in dir of the file that to (a link's text, read from dir) leads
// to, where that is a file right in dir; nothing where it leads anywhere
// else (another folder, a subfolder, dir itself).
std::optional<std::string> name_in(const work_folder& dir, const std::filesystem::path& to);

// Creates an empty file named name in dir, where no file has that name;
// false where it cannot.
bool create_new(const work_folder& dir, const std::string& name) noexcept;

// True where the names a and b in dir are one file, or would be once made:
// two spellings of one name on a file system that takes them for one (upper
// and lower case on FAT, exFAT, NTFS, and folders that fold case).
bool one_file(const work_folder& dir, const std::string& a, const std::string& b);

// The names of the regular files in dir (a link counts as what it points
// to with through_links, never without) for which wanted is true. Nothing
// where the folder cannot be listed.
std::vector<std::string> files_in(const work_folder& dir, const std::function<bool(std::string_view)>& wanted,
                                  bool through_links);

// Removes the file named name in dir; false where that fails.
bool remove_file(const work_folder& dir, const std::string& name) noexcept;

// Something (a file, a folder, a link to nothing) has that name in dir.
bool name_taken(const work_folder& dir, const std::string& name) noexcept;

// The time of the last change of the file's content, in the system's units;
// 0 where it cannot be told.
std::int64_t modified_time(const work_folder& dir, const std::string& name) noexcept;

// Renames from to to, both in dir; false where that fails.
bool rename_in(const work_folder& dir, const std::string& from, const std::string& to) noexcept;

// What a step that another program can hold up came to: done, or refused
// for now because another program has the file open (a virus scanner, an
// indexer, a player), so that it is worth trying again in a moment.
enum class step { done, held };

// One new file on its way to its target in dir. Each step throws io_error
// (io_step::write and the reason) on any failure but a holder, or
// folder_gone where dir was removed meanwhile.
class staged_file {
public:
    // target: the name in dir of the file to replace (out's own, or the file
    // in dir that its link leads to).
    staged_file(const work_folder& dir, const output_file& out, const std::string& target);
    // Removes the new file wherever it was not put in place. An old file
    // under its hidden name that was not put back is kept.
    ~staged_file();
    staged_file(staged_file&&) noexcept;
    staged_file& operator=(staged_file&&) = delete;

    const std::string& name() const;
    // The name in dir of the file that is replaced: once checked, where the
    // target is a link, the file it points to.
    std::string target() const;
    // The target exists (known once checked).
    bool replacing() const;

    // Refuses, before anything is written, a target that could not be
    // replaced: not a regular file, or one this user may not replace.
    step check();
    // Writes the new file in full beside the target, nameless where the
    // system allows, and starts putting it on disk.
    void stage();
    // Waits until the new file's bytes are on disk.
    void flush();
    // Gives the complete new file its temporary name.
    void name_new();
    // Swaps the new file and the target in one step; false where the file
    // system cannot. The old file then has the hidden name.
    bool exchange();
    // Moves the old target to a hidden name of its own.
    step set_aside();
    // Renames the new file over the target (or to it, where there is none).
    step put_in_place();
    // Undoes a placement: moves the old file from its hidden name back over
    // the new one. The new file is gone then; stage() writes it again.
    step put_back();
    // Undoes the placement of a file that had no old one: removes it.
    step remove_new();
    // After a step on it met a holder: true while another program still has
    // the target open, so that trying again now would meet it again.
    bool still_held() const;
    // The hidden name that holds the old file, for a message.
    std::string old_name() const;
    // Removes the old file, once every new file is in place; false, with
    // the reason in why, where it could not.
    bool remove_old(reason& why);

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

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

// Makes the renames in dir durable, where the system needs that (names:
// the files replaced, for the message).
void flush_folder(const work_folder& dir, const std::vector<std::string>& names);

// The platform's folder lock (folder_lock): opened once, tried as often as
// needed, and let go before it closes.
enum class lock_try { taken, busy, unsupported };
// What to lock dir by; none where it cannot be locked.
system_handle open_folder_lock(const work_folder& dir) noexcept;
lock_try try_folder_lock(const system_handle& lock) noexcept;
void unlock_folder(const system_handle& lock) noexcept;

}  // namespace draft2srt::detail
