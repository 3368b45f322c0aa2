// The system layer: reading a file, replacing files all or nothing. It knows
// files and folders, not drafts: it reports the file and the cause, and its
// callers word them. Portable part file_io.cpp, each platform's in
// file_io_posix.cpp or file_io_win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace draft2srt {

// An open file, folder or other object of the system's: a file descriptor,
// or on Windows a HANDLE. Closed when destroyed or reset; moves, never copies.
class system_handle {
public:
    static constexpr std::intptr_t none = -1;
    system_handle() = default;
    explicit system_handle(std::intptr_t h) noexcept : h_(h) {}
    ~system_handle() { reset(); }
    system_handle(system_handle&& o) noexcept : h_(o.release()) {}
    system_handle& operator=(system_handle&& o) noexcept {
        reset(o.release());
        return *this;
    }

    std::intptr_t get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != none; }
    // Gives up ownership.
    [[nodiscard]] std::intptr_t release() noexcept { return std::exchange(h_, none); }
    // Closes the one held (in each platform's file) and takes h.
    void reset(std::intptr_t h = none) noexcept;

private:
    std::intptr_t h_ = none;
};

// Why the system refused: a cause the tool words itself, or the system's text.
enum class cause : unsigned char {
    system,  // text: the system's words
    access_denied,
    not_permitted,
    not_found,
    no_space,
    read_only_fs,
    device_error,
    too_large,
    link_loop,
    held,  // another program has the file open
    folder,
    not_regular,
    read_only,    // the file's read-only attribute
    other_owner,  // another user's file in a folder where only owners may replace
    same_file,    // text: the other file's name
    dangling_link,
    link_unfollowed,  // a link the system cannot tell the file of
    link_outside,     // text: where a link leads, out of the working folder
    path_too_long,    // text: the system's words
    stdout_closed,
    folder_gone,  // the working folder was moved away or deleted during the run
};
struct reason {
    cause why = cause::system;
    std::string text;
};

// The reason for a system error reported as an error_code.
reason error_code_reason(const std::error_code& ec);

// The step that failed, on the file named: open is a file that could not be
// opened for reading (not_found, folder, not_regular, path_too_long or
// another cause), read a read of an open one.
enum class io_step : unsigned char { open, read, write, replace, flush, write_stdout };

// What a failed replace could not undo, for the message.
struct left_behind {
    enum class kind : unsigned char { written, replaced, old_kept } what;
    std::string file;     // an output
    std::string kept_as;  // where its old contents are, for replaced and old_kept
};

// A failure of the system while reading or writing. The caller words it
// (file names the file, or for a folder flush the files in it); what() is a
// short technical summary.
struct io_error : std::runtime_error {
    io_error(io_step s, std::string f, reason r, bool placed = false);
    io_step step;
    std::string file;
    reason why;
    std::vector<left_behind> left;
    std::vector<std::string> flushed;  // for a folder flush: the files replaced in it
    bool placed = false;               // an output was put in place, or may have been
};

// The folder was removed while the run worked in it (its link count fell to
// 0, or a file made in it vanished): nothing written there can be found.
// placed: files were put in place in it before.
struct folder_gone : io_error {
    explicit folder_gone(bool placed = false)
        : io_error(io_step::write, "", {cause::folder_gone, ""}, placed) {}
};

// A folder held open for the whole run. On POSIX systems its files are
// reached through its descriptor, so they land in this folder whatever is
// renamed meanwhile; on Windows the open folder cannot be renamed or removed,
// and names are given by path.
class work_folder {
public:
    // Opens dir ("." for the working folder). One that cannot be read (mode
    // 0333) is opened only to reach its files: it cannot be locked, flushed or
    // listed. Throws io_error where it cannot be opened at all.
    explicit work_folder(const std::filesystem::path& dir);
    work_folder(const work_folder&) = delete;
    work_folder& operator=(const work_folder&) = delete;

    // The folder's path as it was opened (on Windows made absolute).
    const std::filesystem::path& path() const { return path_; }
    // The descriptor, or on Windows the handle (-1 where none could be had).
    std::intptr_t handle() const { return handle_.get(); }
    // Opened for reading: it can be locked, flushed and listed.
    bool readable() const { return readable_; }
    // The folder was removed (never on Windows, where it cannot be).
    bool removed() const noexcept;

private:
    std::filesystem::path path_;
    system_handle handle_;
    bool readable_ = false;
};

// Something (a file, a folder, a link) has that name in dir, or the system
// cannot tell that nothing has.
bool name_present(const work_folder& dir, const std::string& name) noexcept;

// The names of the regular files in dir whose names begin with prefix and
// go on after it, sorted.
std::vector<std::string> files_beginning(const work_folder& dir, std::string_view prefix);

// UTF-8 text of a path, for messages.
std::string path_text(const std::filesystem::path& p);

// A path from UTF-8 text.
std::filesystem::path utf8_path(std::string_view s);

// What tells one state of a file from another: which file (volume and
// number), its size, and its times of last change of content and of any change.
struct file_stamp {
    std::uint64_t volume = 0, id = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // in the system's units
    bool operator==(const file_stamp&) const = default;
};

// A file opened for reading. Refuses at once anything that is not a regular
// file (a folder, a FIFO, a device), so the caller never blocks; throws
// io_error (io_step::open). Closed when destroyed.
class input_file {
public:
    // The file name_utf8 in dir; throws folder_gone where it is not found
    // because dir was removed.
    input_file(const work_folder& dir, std::string_view name_utf8);
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Reads up to n bytes; returns 0 at the end of the file. Throws io_error
    // with the system's reason.
    std::size_t read(char* dst, std::size_t n);

    // What the open file is now: which file, its size and its times.
    file_stamp stamp() const;

    // True where its file system's times show every change of its contents
    // at once (fine times, set at each write, on a local drive); where they
    // may not, only its bytes can tell a change.
    bool times_tell() const;

private:
    system_handle handle_;
};

// Takes the next piece of a file's bytes.
using byte_sink = std::function<void(std::string_view)>;

struct output_file {
    std::string name;  // file name in the folder, UTF-8
    // Gives the sink the exact bytes to write, piece by piece. It may be
    // called more than once, and gives the same bytes each time.
    std::function<void(const byte_sink&)> write;
};

// What a run tells of the hidden files beside an output besides its own
// temporaries: an old file of its own that could not be removed once the new
// ones were in (with the reason); old ones that an earlier failed run kept
// under hidden names, one put back where the output was missing, or the
// others left where they are (all of one output in one note); what a killed
// run left, removed. A put-back file is told as soon as it is back, before
// anything is written: the same run then replaces it, unless it fails before
// that output is in place.
struct io_note {
    enum class kind : unsigned char { not_removed, put_back, left, removed } what;
    std::string file;               // an output
    std::vector<std::string> kept;  // the hidden files, in the output's folder
    reason why;                     // for not_removed
};
using note_sink = std::function<void(const io_note&)>;

// Replaces the files in dir with the given contents, all or nothing: every
// file is first written in full beside its target and flushed to disk, and
// only then put in place; should a later one fail to go in place, the
// earlier ones are put back. On a failure before that, no target is touched
// and nothing is left behind. A file that another program holds open is
// waited for a moment. A replaced file keeps its permission bits. Every file
// made, renamed or removed is in dir: a target that is a symbolic link to
// another file of dir has that file replaced, and stays a link; a link that
// leads out of dir is refused (cause::link_outside) before anything is
// written, and so is a target that is the same file as another target, or as
// a file named in keep (the inputs). Failures are io_error: io_step::write
// with the reason, or io_step::replace with cause::held for a file another
// program holds open.
//
// An old file that cannot be removed once all the new ones are in is told
// to note, and the replace counts as done.
//
// With clear_leftovers, it also tidies what earlier runs left beside the
// targets. Before anything is written, the newest old file kept under a
// hidden name is put back where its target is missing, and the other old
// files kept so are told to note (they stay); once the files are in place,
// the hidden temporary files that were there before are removed, and told
// to note. Only a caller that knows no other run works in dir (under a
// folder_lock) may ask for that.
//
// Where dir is removed meanwhile (before the files are in place, or after),
// folder_gone is thrown, and nothing is said of files kept in it.
void replace_files(const work_folder& dir, const std::vector<output_file>& files,
                   const std::vector<std::string>& keep = {}, bool clear_leftovers = false,
                   const note_sink& note = {});

// The folder stayed locked by another process for the whole wait.
struct lock_timeout : std::runtime_error {
    lock_timeout() : std::runtime_error("lock_timeout") {}
};

// An exclusive lock on a folder, so that one process at a time works in it,
// held until destroyed and gone with the process however it ends. Where
// another holds it, on_wait is called once and it is waited for up to limit,
// then lock_timeout is thrown. Where the folder cannot be locked (unreadable,
// or on NFS or CIFS), locked() is false.
class folder_lock {
public:
    folder_lock(const work_folder& dir, std::chrono::milliseconds limit,
                const std::function<void()>& on_wait);
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    bool locked() const { return locked_; }

private:
    system_handle handle_;  // a descriptor of the folder, or on Windows a mutex
    bool locked_ = false;
};

// Sets up the process for the file layer: a stop removes the run's
// temporary files first, and writes fail with errors, not signals. The
// standard streams are set up before (init_streams, console.hpp), so that no
// file the tool opens takes their numbers.
void init_process() noexcept;

}  // namespace draft2srt
