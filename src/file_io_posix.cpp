// The system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_text;
using detail::fail_write;

namespace {

// A file descriptor, closed when it goes out of scope.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    // Takes fd in place of the one held.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives up ownership.
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; returns 0 or the errno of the failure.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all of s to fd, retrying short writes and interruptions. Returns 0,
// or the errno of the failure.
int write_fully(int fd, std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Named temporary files that exist right now, for the signal handler to
// remove. Slots are set before the file is made and cleared after it is
// gone or renamed; the handler only reads them.
constexpr std::size_t max_cleanup = 8;
std::atomic<const char*> cleanup_paths[max_cleanup];
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
    for (auto& slot : cleanup_paths) {
        if (const char* p = slot.load()) ::unlink(p);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered once this handler returns: ends as the signal would
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds every signal that can be held back while the outputs are put in
// place, so that a run stopped then ends with both new files in place, not
// one of each.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigfillset(&set);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

// One new file on its way to its target. While it is written it has no
// name (O_TMPFILE) where the file system allows, otherwise a temporary name
// beside the target; it gets that name only when everything is in it.
struct staged_file {
    const output_file* out = nullptr;
    fs::path target;
    bool replacing = false;  // the target exists
    struct stat old {};      // the target, when replacing
    unique_fd fd;
    std::string temp;  // the temporary name, once there is one
    std::size_t slot = max_cleanup;
    bool holds_old = false;  // swapped: temp now names the old file

    const std::string& name() const { return out->name; }

    // "cannot write NAME: " and the system's reason; a path the system
    // cannot take is named as the cause.
    [[noreturn]] void fail(int err) const {
        if (err == ENAMETOOLONG) {
            fail_write(name(), "the folder's path is too long for this system (" +
                                   std::to_string(path_text(target.parent_path()).size()) + " bytes)");
        }
        fail_write(name(), errno_text(err));
    }

    void give_name(const std::string& path) {
        temp = path;
        for (std::size_t i = 0; i < max_cleanup; ++i) {
            const char* none = nullptr;
            if (cleanup_paths[i].compare_exchange_strong(none, temp.c_str())) {
                slot = i;
                break;
            }
        }
    }
    // The temporary name no longer stands for a file of ours to remove.
    void drop_name() {
        if (slot < max_cleanup) cleanup_paths[slot].store(nullptr);
        slot = max_cleanup;
        temp.clear();
    }
    // A temporary file that is one of the new files goes with it; one that
    // holds an old file (an undo that failed) is kept.
    ~staged_file() {
        if (holds_old) return;
        if (!temp.empty()) ::unlink(temp.c_str());
        drop_name();
    }
};

std::string temp_path(const staged_file& f) {
    return path_text(f.target.parent_path() /
                     utf8_path(detail::temp_name(f.name(), static_cast<std::uint64_t>(::getpid()))));
}

// Refuses a target that may not be replaced, before anything is written:
// something other than a regular file (never opened, so a FIFO cannot make
// the run wait), or a file the running user may not write.
void check_target(staged_file& f) {
    if (::stat(f.target.c_str(), &f.old) != 0) {
        if (errno == ENOENT) return;
        f.fail(errno);
    }
    if (S_ISDIR(f.old.st_mode)) fail_write(f.name(), "it is a folder");
    if (!S_ISREG(f.old.st_mode)) fail_write(f.name(), "it is not a regular file");
    if (::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) f.fail(errno);
    f.replacing = true;
}

// Opens a nameless new file in the target's folder. False where the file
// system (or the kernel) has no nameless files.
bool open_nameless(staged_file& f) {
#ifdef O_TMPFILE
    const int fd = ::open(f.target.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        f.fd.reset(fd);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) f.fail(errno);
#else
    (void)f;
#endif
    return false;
}

// Opens a new file under a fresh temporary name beside the target.
void open_named(staged_file& f) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.give_name(temp_path(f));  // before it exists: a signal may come at any time
        const int fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            f.fd.reset(fd);
            return;
        }
        const int err = errno;
        f.drop_name();
        if (err != EEXIST) f.fail(err);
    }
    f.fail(EEXIST);
}

// Keeps the owner and group of the file it replaces, as far as this user may
// set them (root always; an ordinary user at most a group of their own).
void keep_owner(staged_file& f) {
    if (f.old.st_uid == ::geteuid() && f.old.st_gid == ::getegid()) return;
    if (::fchown(f.fd.get(), f.old.st_uid, f.old.st_gid) == 0) return;
    if (errno == EPERM && ::fchown(f.fd.get(), static_cast<uid_t>(-1), f.old.st_gid) == 0) return;
    if (errno != EPERM) f.fail(errno);
}

// Gives the open new file its owner and mode and all its bytes, and starts
// writing them to disk, so that the disk works while the next file is made.
void fill(staged_file& f) {
    if (f.replacing) {
        keep_owner(f);  // before the mode: a change of owner can clear set-id bits
        if (::fchmod(f.fd.get(), f.old.st_mode & 07777) != 0) f.fail(errno);
    }
    // Writeback is started every few megabytes, and for the rest at the
    // end: it is only a start, fsync is what counts.
    constexpr off_t step = off_t{4} << 20;
    off_t written = 0, started = 0;
    auto start_writeback = [&f, &written, &started] {
#ifdef SYNC_FILE_RANGE_WRITE
        ::sync_file_range(f.fd.get(), started, written - started, SYNC_FILE_RANGE_WRITE);
#endif
        started = written;
    };
    f.out->write([&](std::string_view piece) {
        if (const int err = write_fully(f.fd.get(), piece)) f.fail(err);
        written += static_cast<off_t>(piece.size());
        if (written - started >= step) start_writeback();
    });
    if (written > started) start_writeback();
}

// Waits until all the new file's bytes are on disk.
void flush(staged_file& f) {
    if (::fsync(f.fd.get()) != 0) f.fail(errno);
}

void write_new(staged_file& f) {
    if (!open_nameless(f)) open_named(f);
    fill(f);
}

// Gives a complete nameless file its temporary name, and closes it. Where
// the system offers no way to name it (no /proc, and no privilege to link a
// descriptor), the file is written once more under a name.
void name_new(staged_file& f) {
    if (f.temp.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(f.fd.get());
        for (int attempt = 0;; ++attempt) {
            f.give_name(temp_path(f));
            int r = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, f.temp.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
            if (r != 0 && errno == ENOENT)
                r = ::linkat(f.fd.get(), "", AT_FDCWD, f.temp.c_str(), AT_EMPTY_PATH);
#endif
            if (r == 0) break;
            const int err = errno;
            f.drop_name();
            if (err == EEXIST && attempt < 100) continue;
            if (err != ENOENT && err != EPERM) f.fail(err);
            open_named(f);
            fill(f);
            flush(f);
            break;
        }
    }
    if (const int err = f.fd.close()) f.fail(err);
}

// Swaps the new file with its target, or renames it over the target where
// the file system cannot swap (or when there is nothing to swap with).
// Returns true when swapped: the temporary name then holds the old file.
bool swap_in(staged_file& f, bool allow_swap) {
#ifdef RENAME_EXCHANGE
    if (allow_swap && f.replacing) {
        if (::renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.target.c_str(), RENAME_EXCHANGE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) f.fail(errno);
    }
#else
    (void)allow_swap;
#endif
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) f.fail(errno);
    return false;
}

// Puts a file that was put in place back as it was, as well as it can:
// swapped back and removed, or (for a target that did not exist) removed.
// Returns what could not be undone, for the message, or "".
std::string undo(staged_file& f) noexcept {
#ifdef RENAME_EXCHANGE
    if (f.holds_old) {
        if (::renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.target.c_str(), RENAME_EXCHANGE) == 0) {
            f.holds_old = false;  // the temporary name holds the new file again
            return "";
        }
        return "; " + f.name() + " was replaced, the old one is kept as " +
               path_text(fs::path(f.temp).filename());
    }
#endif
    if (f.replacing) return "; " + f.name() + " was replaced";
    if (::unlink(f.target.c_str()) != 0) return "; " + f.name() + " was written";
    return "";
}

void sync_folder(const fs::path& dir, const std::string& names) {
    const unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;  // nothing more can be done for durability
    // Some file systems cannot sync a folder at all; that is no failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        throw io_error("cannot write " + names + ": " + errno_text(errno) +
                       " while flushing the folder (the files were replaced)");
    }
}

}  // namespace

void replace_files(const fs::path& dir, const std::vector<output_file>& files,
                   const std::vector<fs::path>& keep) {
    std::vector<staged_file> staged(files.size());
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        staged[i].out = &files[i];
        staged[i].target = detail::resolve_target(dir / utf8_path(files[i].name), files[i].name);
        check_target(staged[i]);
        targets.push_back(staged[i].target);
    }
    detail::check_distinct(targets, files, keep);
    for (auto& f : staged) write_new(f);
    for (auto& f : staged) flush(f);
    {
        const signals_held held;
        for (auto& f : staged) name_new(f);
        // Every file but the last is swapped with its target, so that a
        // failure on a later one can swap it back: the pair stays a pair.
        std::size_t done = 0;
        try {
            for (; done < staged.size(); ++done) {
                staged_file& f = staged[done];
                f.holds_old = swap_in(f, done + 1 < staged.size());
                if (!f.holds_old) f.drop_name();
            }
        } catch (const io_error& e) {
            std::string left;
            for (std::size_t i = done; i-- > 0;) left += undo(staged[i]);
            if (left.empty()) throw;
            throw io_error(e.what() + left);
        }
        // All are in place: the old files go.
        for (auto& f : staged) {
            if (f.holds_old) {
                ::unlink(f.temp.c_str());
                f.holds_old = false;
                f.drop_name();
            }
        }
        // Make the renames durable: flush each folder that holds a target once.
        for (const auto& g : detail::group_by_folder(targets, files)) sync_folder(g.folder, g.names);
    }
}

input_file::input_file(const fs::path& path) {
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the file
    // is checked to be a regular one before anything is read.
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        struct stat link {};
        if (err == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            throw open_error(open_error::kind::other, "it is a link to a file that does not exist");
        }
        const auto k = err == ENOENT         ? open_error::kind::not_found
                       : err == ENAMETOOLONG ? open_error::kind::path_too_long
                                             : open_error::kind::other;
        throw open_error(k, errno_text(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw open_error(open_error::kind::other, errno_text(errno));
    if (S_ISDIR(st.st_mode)) throw open_error(open_error::kind::folder, "it is a folder");
    if (!S_ISREG(st.st_mode)) throw open_error(open_error::kind::not_regular, "it is not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd.release();
}

input_file::~input_file() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw io_error(errno_text(errno));
    }
}

void write_stdout(std::string_view s) {
    if (const int err = write_fully(STDOUT_FILENO, s)) {
        throw io_error("cannot write to standard output: " + errno_text(err));
    }
}

void write_stderr(std::string_view s) noexcept { write_fully(STDERR_FILENO, s); }

void init_process() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Opened read-only: a write to it fails as a write to a closed
            // stream would, and no output file can land on this number.
            const int nul = ::open("/dev/null", O_RDONLY);
            if (nul >= 0 && nul != fd) {
                ::dup2(nul, fd);
                ::close(nul);
            }
        }
    }
    // A write past the file size limit, or to a pipe whose reader has gone,
    // fails with an error that is reported like any other.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // A run stopped while writing removes its temporary files first. A
    // signal that was ignored when the program started stays ignored.
    for (const int sig : stop_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_stop_signal;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace draft2srt
