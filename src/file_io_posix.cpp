// The system layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_reason;
using detail::fail_write;

namespace {

int native(const system_handle& h) { return static_cast<int>(h.get()); }

// A file descriptor as the calls take it.
class unique_fd : public system_handle {
public:
    explicit unique_fd(int fd = -1) : system_handle(fd) {}
    int get() const { return native(*this); }
    // Closes now; returns 0 or the errno of the failure.
    int close() {
        const int fd = static_cast<int>(release());
        return ::close(fd) == 0 ? 0 : errno;
    }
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
// remove, and the folder they are named in. Slots are set before the file is
// made and cleared after it is gone or renamed; the handler only reads them.
constexpr std::size_t max_cleanup = 8;
std::atomic<const char*> cleanup_paths[max_cleanup];
std::atomic<int> cleanup_dir{AT_FDCWD};
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
    for (auto& slot : cleanup_paths) {
        if (const char* p = slot.load()) ::unlinkat(cleanup_dir.load(), p, 0);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered once this handler returns: ends as the signal would
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// "." for the folder itself, where a path names it by its parent alone.
const char* at(const fs::path& p) { return p.empty() ? "." : p.c_str(); }

int dir_fd(const work_folder& dir) { return static_cast<int>(dir.handle()); }

}  // namespace

void system_handle::reset(std::intptr_t h) noexcept {
    if (h_ != none) ::close(static_cast<int>(h_));
    h_ = h;
}

// Opened for reading where it can be, so that it can be locked and
// flushed; otherwise with O_PATH, which is enough to reach the files in it.
work_folder::work_folder(const fs::path& dir) : path_(dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    readable_ = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw io_error(io_step::read, ".", errno_reason(errno));
    handle_.reset(fd);
}

fs::path work_folder::entry(std::string_view name_utf8) const { return utf8_path(name_utf8); }

// A folder that has been removed keeps its inode while it is open, with no
// link to it.
bool work_folder::removed() const noexcept {
    struct stat st {};
    return ::fstat(native(handle_), &st) == 0 && st.st_nlink == 0;
}

// ------------------------------------------------------------ the steps

namespace detail {

namespace {

sigset_t placing_saved_mask;

}  // namespace

std::optional<fs::path> link_at(const work_folder& dir, const fs::path& p, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd(dir), at(p), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd(dir), at(p), to.data(), to.size());
        if (n < 0) fail_write(name, errno_reason(errno));
        if (static_cast<std::size_t>(n) < to.size()) {
            to.resize(static_cast<std::size_t>(n));
            return fs::path(to);
        }
        to.resize(to.size() * 2);  // it grew meanwhile
    }
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// A link's text names a file right in dir where it is a bare name, or where
// the folder part of it (".", "../P", an absolute path) opens as dir itself.
std::optional<std::string> name_in(const work_folder& dir, const fs::path& to) {
    const fs::path file = to.filename();
    if (file.empty() || file == "." || file == "..") return std::nullopt;
    if (to.has_parent_path()) {
        const unique_fd parent(
            ::openat(dir_fd(dir), to.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat there {};
        struct stat here {};
        if (parent.get() < 0 || ::fstat(parent.get(), &there) != 0 || ::fstat(dir_fd(dir), &here) != 0 ||
            !same_inode(there, here))
            return std::nullopt;
    }
    return path_text(file);
}

bool create_new(const work_folder& dir, const std::string& name) noexcept {
    const unique_fd fd(::openat(dir_fd(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return fd.get() >= 0;
}

// Listed through a descriptor of its own (a listing moves the one it reads
// through), opened from the folder's.
std::vector<std::string> files_in(const work_folder& dir, const std::function<bool(std::string_view)>& wanted,
                                  bool through_links) {
    std::vector<std::string> names;
    if (!dir.readable()) return names;
    unique_fd fd(::openat(dir_fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd.get()), ::closedir);
    if (!d) return names;
    (void)fd.release();  // the listing's now
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name = e->d_name;
        if (!wanted(name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, through_links ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            names.emplace_back(name);
    }
    return names;
}

bool remove_file(const work_folder& dir, const std::string& name) noexcept {
    return ::unlinkat(dir_fd(dir), name.c_str(), 0) == 0;
}

bool name_taken(const work_folder& dir, const std::string& name) noexcept {
    struct stat st {};
    return ::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::int64_t modified_time(const work_folder& dir, const std::string& name) noexcept {
    struct stat st {};
    if (::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool rename_in(const work_folder& dir, const std::string& from, const std::string& to) noexcept {
    return ::renameat(dir_fd(dir), from.c_str(), dir_fd(dir), to.c_str()) == 0;
}

// Every signal that can be held back is held while the outputs are put in
// place, so that a run stopped then ends with the old pair or the new one.
placing_guard::placing_guard() {
    sigset_t set;
    sigfillset(&set);
    ::sigprocmask(SIG_BLOCK, &set, &placing_saved_mask);
}

placing_guard::~placing_guard() { ::sigprocmask(SIG_SETMASK, &placing_saved_mask, nullptr); }

// While it is written the new file has no name (O_TMPFILE) where the file
// system allows, otherwise a temporary name beside the target; it gets that
// name only when everything is in it.
struct staged_file::impl {
    const work_folder* dir = nullptr;
    const output_file* out = nullptr;
    fs::path target;         // its name in the folder
    bool replacing = false;  // the target exists
    struct stat old {};      // the target, when replacing
    unique_fd fd;
    std::string temp;  // the new file's temporary name, once there is one
    std::size_t slot = max_cleanup;
    std::string old_at;  // where the old file is while it is out of the way

    const std::string& name() const { return out->name; }

    int dfd() const { return dir_fd(*dir); }
    // The system's reason, or that the folder was removed meanwhile. A file
    // of the run's own that vanished is no sign of that by itself: another
    // run that reaches the folder by another path (a FUSE view of it) may
    // have taken it for a leftover.
    [[noreturn]] void fail(int err) const {
        if (dir->removed()) throw folder_gone();
        fail_write(name(), errno_reason(err));
    }

    std::string hidden_path(std::string_view suffix) const {
        return hidden_name(name(), static_cast<std::uint64_t>(::getpid()), suffix);
    }

    // The new file's temporary name, listed for the signal handler to remove.
    void give_name(const std::string& path) {
        cleanup_dir.store(dfd());
        temp = path;
        for (std::size_t i = 0; i < max_cleanup; ++i) {
            const char* none = nullptr;
            if (cleanup_paths[i].compare_exchange_strong(none, temp.c_str())) {
                slot = i;
                break;
            }
        }
    }
    // The temporary name no longer stands for a new file of ours.
    void drop_name() {
        if (slot < max_cleanup) cleanup_paths[slot].store(nullptr);
        slot = max_cleanup;
        temp.clear();
    }

    void open_named();
    void keep_owner_and_mode();
    void fill();
};

staged_file::staged_file(const work_folder& dir, const output_file& out, const std::string& target)
    : p_(std::make_unique<impl>()) {
    p_->dir = &dir;
    p_->out = &out;
    p_->target = utf8_path(target);
}

staged_file::staged_file(staged_file&&) noexcept = default;

staged_file::~staged_file() {
    if (!p_) return;
    if (!p_->temp.empty()) ::unlinkat(p_->dfd(), p_->temp.c_str(), 0);
    p_->drop_name();
}

const std::string& staged_file::name() const { return p_->name(); }

std::string staged_file::target() const { return path_text(p_->target); }

bool staged_file::replacing() const { return p_->replacing; }

// Refuses a target that may not be replaced: something other than a regular
// file (never opened, so a FIFO cannot make the run wait), a file the running
// user may not write, or, in a folder where only a file's owner may replace
// it (the sticky bit, as /tmp has), another user's file.
step staged_file::check() {
    impl& f = *p_;
    if (::fstatat(f.dfd(), f.target.c_str(), &f.old, 0) != 0) {
        if (errno == ENOENT) return step::done;
        f.fail(errno);
    }
    if (S_ISDIR(f.old.st_mode)) fail_write(f.name(), {cause::folder, ""});
    if (!S_ISREG(f.old.st_mode)) fail_write(f.name(), {cause::not_regular, ""});
    if (::faccessat(f.dfd(), f.target.c_str(), W_OK, AT_EACCESS) != 0) f.fail(errno);
    struct stat dir {};
    const uid_t me = ::geteuid();
    if (me != 0 && f.old.st_uid != me && ::fstat(f.dfd(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
        dir.st_uid != me) {
        fail_write(f.name(), {cause::other_owner, ""});
    }
    f.replacing = true;
    return step::done;
}

// Opens a new file under a fresh temporary name beside the target.
void staged_file::impl::open_named() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        give_name(hidden_path(temp_suffix));  // before it exists: a signal may come at any time
        const int nfd = ::openat(dfd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nfd >= 0) {
            fd.reset(nfd);
            return;
        }
        const int err = errno;
        drop_name();
        if (err != EEXIST) fail(err);
    }
    fail(EEXIST);
}

// Gives the new file the owner, group and mode of the file it replaces,
// where they differ, as far as this user may set them (root always; an
// ordinary user at most a group of their own).
void staged_file::impl::keep_owner_and_mode() {
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) fail(errno);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Before the mode: a change of owner can clear set-id bits.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            if (errno != EPERM) fail(errno);
            if (::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) fail(errno);
        }
        if (::fstat(fd.get(), &now) != 0) fail(errno);
    }
    if ((now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        fail(errno);
    }
}

// Gives the open new file all its bytes, and starts writing them to disk,
// so that the disk works while the next file is made.
void staged_file::impl::fill() {
    if (replacing) keep_owner_and_mode();
    // Writeback is started every few megabytes, and for the rest at the
    // end: it is only a start, fsync is what counts.
    constexpr off_t step = off_t{4} << 20;
    off_t written = 0, started = 0;
    auto start_writeback = [this, &written, &started] {
#ifdef SYNC_FILE_RANGE_WRITE
        ::sync_file_range(fd.get(), started, written - started, SYNC_FILE_RANGE_WRITE);
#endif
        started = written;
    };
    out->write([&](std::string_view piece) {
        if (const int err = write_fully(fd.get(), piece)) fail(err);
        written += static_cast<off_t>(piece.size());
        if (written - started >= step) start_writeback();
    });
    if (written > started) start_writeback();
}

// A nameless new file in the target's folder where the file system (and the
// kernel) has them, otherwise one under a temporary name.
void staged_file::stage() {
    impl& f = *p_;
#ifdef O_TMPFILE
    const int fd = ::openat(f.dfd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        f.fd.reset(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        f.fail(errno);
    }
#endif
    if (f.fd.get() < 0) f.open_named();
    f.fill();
}

void staged_file::flush() {
    if (::fsync(p_->fd.get()) != 0) p_->fail(errno);
}

// Gives a complete nameless file its temporary name, and closes it. Where
// the system offers no way to name it (no /proc, and no privilege to link a
// descriptor), the file is written once more under a name.
void staged_file::name_new() {
    impl& f = *p_;
    if (f.temp.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(f.fd.get());
        for (int attempt = 0;; ++attempt) {
            f.give_name(f.hidden_path(temp_suffix));
            int r = ::linkat(AT_FDCWD, proc.c_str(), f.dfd(), f.temp.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
            if (r != 0 && errno == ENOENT)
                r = ::linkat(f.fd.get(), "", f.dfd(), f.temp.c_str(), AT_EMPTY_PATH);
#endif
            if (r == 0) break;
            const int err = errno;
            f.drop_name();
            if (err == EEXIST && attempt < 100) continue;
            if (err != ENOENT && err != EPERM) f.fail(err);
            f.open_named();
            f.fill();
            flush();
            break;
        }
    }
    if (const int err = f.fd.close()) f.fail(err);
}

// Where the file system cannot swap two files, renameat2 says so with
// EINVAL (or, on older kernels and some file systems, ENOSYS or EOPNOTSUPP).
bool staged_file::exchange() {
#ifdef RENAME_EXCHANGE
    impl& f = *p_;
    if (::renameat2(f.dfd(), f.temp.c_str(), f.dfd(), f.target.c_str(), RENAME_EXCHANGE) == 0) {
        f.old_at = f.temp;  // the temporary name holds the old file now
        f.drop_name();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) f.fail(errno);
#endif
    return false;
}

step staged_file::set_aside() {
    impl& f = *p_;
    const std::string aside = f.hidden_path(aside_suffix);
    if (::renameat(f.dfd(), f.target.c_str(), f.dfd(), aside.c_str()) != 0) f.fail(errno);
    f.old_at = aside;
    return step::done;
}

step staged_file::put_in_place() {
    impl& f = *p_;
    if (::renameat(f.dfd(), f.temp.c_str(), f.dfd(), f.target.c_str()) != 0) f.fail(errno);
    f.drop_name();
    return step::done;
}

step staged_file::put_back() {
    impl& f = *p_;
    if (::renameat(f.dfd(), f.old_at.c_str(), f.dfd(), f.target.c_str()) != 0) f.fail(errno);
    f.old_at.clear();
    return step::done;
}

// No other program can keep a file from being replaced here.
bool staged_file::still_held() const { return false; }

step staged_file::remove_new() {
    if (::unlinkat(p_->dfd(), p_->target.c_str(), 0) != 0) p_->fail(errno);
    return step::done;
}

std::string staged_file::old_name() const { return path_text(fs::path(p_->old_at).filename()); }

bool staged_file::remove_old(reason& why) {
    if (::unlinkat(p_->dfd(), p_->old_at.c_str(), 0) != 0) {
        why = errno_reason(errno);
        return false;
    }
    p_->old_at.clear();
    return true;
}

// Through the folder's descriptor. One opened only to reach its files (mode
// 0333) cannot be flushed: nothing more can be done for durability there.
void flush_folder(const work_folder& dir, const std::vector<std::string>& names) {
    if (!dir.readable()) return;
    // Some file systems cannot sync a folder at all; that is no failure.
    if (::fsync(dir_fd(dir)) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        const int err = errno;
        if (dir.removed()) throw folder_gone();
        io_error e(io_step::flush, "", errno_reason(err));
        e.flushed = names;
        throw e;
    }
}

// The folder's own open file, where it was opened for reading (one opened
// with O_PATH takes no lock): a lock on it is the folder's for the whole run.
system_handle open_folder_lock(const work_folder& dir) noexcept {
    if (!dir.readable()) return {};
    return system_handle(::fcntl(dir_fd(dir), F_DUPFD_CLOEXEC, 0));
}

// flock on a folder fails on file systems without such locks (NFS, CIFS).
lock_try try_folder_lock(const system_handle& lock) noexcept {
    for (;;) {
        if (::flock(native(lock), LOCK_EX | LOCK_NB) == 0) return lock_try::taken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? lock_try::busy : lock_try::unsupported;
    }
}

void unlock_folder(const system_handle& lock) noexcept { ::flock(native(lock), LOCK_UN); }

}  // namespace detail

input_file::input_file(const work_folder& dir, std::string_view name_utf8) {
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the file
    // is checked to be a regular one before anything is read.
    const fs::path path = dir.entry(name_utf8);
    unique_fd fd(::openat(dir_fd(dir), path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT && dir.removed()) throw folder_gone();
        struct stat link {};
        if (err == ENOENT && ::fstatat(dir_fd(dir), path.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            throw open_error(open_error::kind::other, {cause::dangling_link, ""});
        }
        const auto k = err == ENOENT         ? open_error::kind::not_found
                       : err == ENAMETOOLONG ? open_error::kind::path_too_long
                                             : open_error::kind::other;
        throw open_error(k, errno_reason(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw open_error(open_error::kind::other, errno_reason(errno));
    if (S_ISDIR(st.st_mode)) throw open_error(open_error::kind::folder, {cause::folder, ""});
    if (!S_ISREG(st.st_mode)) throw open_error(open_error::kind::not_regular, {cause::not_regular, ""});
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    handle_ = std::move(fd);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(native(handle_), dst, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw io_error(io_step::read, "", errno_reason(errno));
    }
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// The local file systems that keep times in nanoseconds and set them at
// every write. FAT, exFAT and NTFS drivers, FUSE (exfat-fuse keeps whole
// seconds and no change time), network file systems and overlayfs (whose
// times are its layers') are not among them. Nor is a file whose change
// time has no part below a second: the system sets that time, no program
// can, so it shows a file system that keeps whole seconds (ext4 with
// 128-byte inodes, as older mke2fs made small ones, and ext2 and ext3).
bool input_file::times_tell() const {
#ifdef __linux__
    const int fd = static_cast<int>(handle_.get());
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0 || st.st_ctim.tv_nsec == 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // F2FS
        case 0x2FC12FC1:  // ZFS
        case 0xCA451A4E:  // bcachefs
            return true;
        default:
            return false;
    }
#else
    return false;
#endif
}

file_stamp input_file::stamp() const {
    struct stat st {};
    if (::fstat(native(handle_), &st) != 0) throw io_error(io_step::read, "", errno_reason(errno));
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

reason error_code_reason(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return errno_reason(ec.value());
    return {cause::system, ec.message()};
}

void write_stdout(std::string_view s) {
    if (const int err = write_fully(STDOUT_FILENO, s)) {
        throw io_error(io_step::write_stdout, "", errno_reason(err));
    }
}

void write_stderr(std::string_view s) noexcept { write_fully(STDERR_FILENO, s); }

void init_process() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Opened read-only: a write to it fails as a write to a closed
            // stream would, and no output file can land on this number.
            unique_fd nul(::open("/dev/null", O_RDONLY));
            if (nul.get() == fd) {
                (void)nul.release();  // it took the free number itself
            } else if (nul.get() >= 0) {
                ::dup2(nul.get(), fd);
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
