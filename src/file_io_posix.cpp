// The system layer on Linux: POSIX calls, and Linux's own where a promise
// needs them (O_PATH, O_TMPFILE named through /proc, renameat2, fstatfs).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <system_error>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_reason;

namespace {

int native(const system_handle& h) { return static_cast<int>(h.get()); }

extern "C" void on_stop_signal(int sig) {
    if (const work_folder* dir = detail::stop_folder.load()) {
        for (auto& slot : detail::stop_names) {
            if (const char* p = slot.load()) ::unlinkat(static_cast<int>(dir->handle()), p, 0);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered once this handler returns: ends as the signal would
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int dir_fd(const work_folder& dir) { return static_cast<int>(dir.handle()); }

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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

// A folder that has been removed keeps its inode while it is open, with no
// link to it.
bool work_folder::removed() const noexcept {
    struct stat st {};
    return ::fstat(native(handle_), &st) == 0 && st.st_nlink == 0;
}

// ------------------------------------------------------------ the primitives

namespace detail {

namespace {

sigset_t placing_saved_mask;

result errno_result(int err) { return failed(errno_reason(err)); }
result done_or_errno(bool ok) { return ok ? result{} : errno_result(errno); }

// Renames go by name; nothing holds a file against them.
class posix_files final : public file_system {
public:
    // A link's text names a file right in dir where it is a bare name, or
    // where the folder part of it (".", "../P", an absolute path) opens as
    // dir itself.
    result link_at(const work_folder& dir, const std::string& name, std::optional<std::string>& to) override {
        to.reset();
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(dir_fd(dir), name.c_str(), text.data(), text.size());
        if (n < 0) return {};  // no link (or nothing) there: inspect tells what is
        if (static_cast<std::size_t>(n) == text.size()) return errno_result(ENAMETOOLONG);
        text.resize(static_cast<std::size_t>(n));
        const fs::path link(text), file = link.filename();
        const result outside = failed({cause::link_outside, text});
        if (file.empty() || file == "." || file == "..") return outside;
        if (link.has_parent_path()) {
            const system_handle parent(
                ::openat(dir_fd(dir), link.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat there {};
            struct stat here {};
            if (!parent || ::fstat(native(parent), &there) != 0 || ::fstat(dir_fd(dir), &here) != 0 ||
                there.st_dev != here.st_dev || there.st_ino != here.st_ino)
                return outside;
        }
        to = path_text(file);
        return {};
    }

    // Refuses a target that may not be replaced: something other than a
    // regular file (never opened, so a FIFO cannot make the run wait), a file
    // the running user may not write, or, in a folder where only a file's
    // owner may replace it (the sticky bit, as /tmp has), another user's file.
    result inspect(const work_folder& dir, const std::string& target, old_file& old) override {
        struct stat st {};
        old = {};
        old.file.name = target;
        if (::fstatat(dir_fd(dir), target.c_str(), &st, 0) != 0) {
            return errno == ENOENT ? result{} : errno_result(errno);
        }
        if (S_ISDIR(st.st_mode)) return failed({cause::folder, ""});
        if (!S_ISREG(st.st_mode)) return failed({cause::not_regular, ""});
        if (::faccessat(dir_fd(dir), target.c_str(), W_OK, AT_EACCESS) != 0) return errno_result(errno);
        struct stat folder {};
        const uid_t me = ::geteuid();
        if (me != 0 && st.st_uid != me && ::fstat(dir_fd(dir), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            folder.st_uid != me) {
            return failed({cause::other_owner, ""});
        }
        old.exists = true;
        old.mode = st.st_mode & 07777;
        old.uid = st.st_uid;
        old.gid = st.st_gid;
        return {};
    }

    // A nameless file in the folder (O_TMPFILE) where the file system and
    // the kernel have them.
    result create(const work_folder& dir, file_ref& f) override {
        int fd = -1;
        if (f.name.empty()) {
            fd = ::openat(dir_fd(dir), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
                return {result::kind::unsupported, {}};
            if (fd < 0) return errno_result(errno);
        } else {
            list_for_stop(dir, f);
            fd = ::openat(dir_fd(dir), f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                unlist(f);  // leaves errno as it is
                return errno == EEXIST ? result{result::kind::exists, errno_reason(EEXIST)}
                                       : errno_result(errno);
            }
        }
        f.h.reset(fd);
        return {};
    }

    // All of them, retrying short writes and interruptions.
    result write(file_ref& f, std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(native(f.h), bytes.data(), bytes.size());
            if (n == 0) return errno_result(ENOSPC);
            if (n < 0 && errno != EINTR) return errno_result(errno);
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Where they differ, as far as this user may set them (root always; an
    // ordinary user at most a group of their own).
    result copy_attributes(file_ref& f, const old_file& old) override {
        const int fd = native(f.h);
        struct stat now {};
        if (::fstat(fd, &now) != 0) return errno_result(errno);
        if (now.st_uid != old.uid || now.st_gid != old.gid) {
            // Before the mode: a change of owner can clear set-id bits.
            if (::fchown(fd, static_cast<uid_t>(old.uid), static_cast<gid_t>(old.gid)) != 0) {
                if (errno != EPERM) return errno_result(errno);
                if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.gid)) != 0 && errno != EPERM)
                    return errno_result(errno);
            }
            if (::fstat(fd, &now) != 0) return errno_result(errno);
        }
        if ((now.st_mode & 07777) != old.mode && ::fchmod(fd, old.mode) != 0) return errno_result(errno);
        return {};
    }

    // Only a start: fsync is what counts.
    void start_writeback(file_ref& f) noexcept override {
        ::sync_file_range(native(f.h), static_cast<off_t>(f.started),
                          static_cast<off_t>(f.written - f.started), SYNC_FILE_RANGE_WRITE);
    }

    result flush(file_ref& f) override { return done_or_errno(::fsync(native(f.h)) == 0); }

    // A nameless file is named through /proc; then the file is closed.
    result name(const work_folder& dir, file_ref& f, const std::string& name) override {
        if (f.name.empty()) {
            const std::string proc = "/proc/self/fd/" + std::to_string(native(f.h));
            f.name = name;
            list_for_stop(dir, f);
            if (::linkat(AT_FDCWD, proc.c_str(), dir_fd(dir), f.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                const int err = errno;
                unlist(f);
                f.name.clear();
                if (err == EEXIST) return {result::kind::exists, errno_reason(err)};
                if (err == ENOENT || err == EPERM) return {result::kind::unsupported, errno_reason(err)};
                return errno_result(err);
            }
        }
        const int fd = static_cast<int>(f.h.release());
        return done_or_errno(::close(fd) == 0);
    }

    // Where the file system cannot swap two files, renameat2 says so with
    // EINVAL (or, on older kernels and some file systems, ENOSYS or
    // EOPNOTSUPP).
    result exchange(const work_folder& dir, file_ref& a, file_ref& b) override {
        if (::renameat2(dir_fd(dir), a.name.c_str(), dir_fd(dir), b.name.c_str(), RENAME_EXCHANGE) == 0) {
            unlist(a);
            std::swap(a.name, b.name);
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno_result(errno);
        return {result::kind::unsupported, {}};
    }

    result rename(const work_folder& dir, file_ref& f, const std::string& to, file_ref*) override {
        if (::renameat(dir_fd(dir), f.name.c_str(), dir_fd(dir), to.c_str()) != 0) return errno_result(errno);
        unlist(f);
        f.name = to;
        return {};
    }

    result remove(const work_folder& dir, file_ref& f) override {
        if (::unlinkat(dir_fd(dir), f.name.c_str(), 0) != 0) return errno_result(errno);
        unlist(f);
        return {};
    }

    bool still_held(const work_folder&, const std::string&) override { return false; }

    bool exists(const work_folder& dir, const std::string& name) override {
        struct stat st {};
        return ::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    // Listed through a descriptor of its own (a listing moves the one it
    // reads through), opened from the folder's.
    std::vector<std::string> list(const work_folder& dir, const std::function<bool(std::string_view)>& wanted,
                                  bool through_links) override {
        std::vector<std::string> names;
        system_handle fd(::openat(dir_fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return names;
        const std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(native(fd)), ::closedir);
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

    std::int64_t modified(const work_folder& dir, const std::string& name) override {
        struct stat st {};
        if (::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        return nanoseconds(st.st_mtim);
    }

    // Through the folder's descriptor. One opened only to reach its files
    // (mode 0333) cannot be flushed, and some file systems cannot sync a
    // folder at all: nothing more can be done for durability there.
    result flush_folder(const work_folder& dir) override {
        if (!dir.readable() || ::fsync(dir_fd(dir)) == 0) return {};
        return errno == EINVAL || errno == ENOTSUP || errno == EROFS ? result{} : errno_result(errno);
    }
};

}  // namespace

file_system& system_files() {
    static posix_files files;
    return files;
}

reason system_reason(int err) { return errno_reason(err); }

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

void discard(const work_folder& dir, file_ref& f) noexcept {
    if (f.slot >= 0) ::unlinkat(dir_fd(dir), f.name.c_str(), 0);
    unlist(f);
    f = {};
}

// Every signal that can be held back is held while the outputs are put in
// place, so that a run stopped then ends with the old pair or the new one.
placing_guard::placing_guard() {
    sigset_t set;
    sigfillset(&set);
    ::sigprocmask(SIG_BLOCK, &set, &placing_saved_mask);
}

placing_guard::~placing_guard() { ::sigprocmask(SIG_SETMASK, &placing_saved_mask, nullptr); }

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
    const std::string path(name_utf8);
    handle_.reset(::openat(dir_fd(dir), path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = native(handle_);
    if (!handle_) {
        const int err = errno;
        if (err == ENOENT && dir.removed()) throw folder_gone();
        struct stat link {};
        if (err == ENOENT && ::fstatat(dir_fd(dir), path.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            throw io_error(io_step::open, "", {cause::dangling_link, ""});
        }
        reason why = errno_reason(err);
        if (err == ENAMETOOLONG) why.why = cause::path_too_long;
        throw io_error(io_step::open, "", why);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw io_error(io_step::open, "", errno_reason(errno));
    if (S_ISDIR(st.st_mode)) throw io_error(io_step::open, "", {cause::folder, ""});
    if (!S_ISREG(st.st_mode)) throw io_error(io_step::open, "", {cause::not_regular, ""});
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(native(handle_), dst, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw io_error(io_step::read, "", errno_reason(errno));
    }
}

// The local file systems that keep times in nanoseconds and set them at
// every write. FAT, exFAT and NTFS drivers, FUSE (exfat-fuse keeps whole
// seconds and no change time), network file systems and overlayfs (whose
// times are its layers') are not among them. Nor is a file whose change
// time has no part below a second: the system sets that time, no program
// can, so it shows a file system that keeps whole seconds (ext4 with
// 128-byte inodes, as older mke2fs made small ones, and ext2 and ext3).
bool input_file::times_tell() const {
    const int fd = static_cast<int>(handle_.get());
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(fd, &fs) != 0 || ::fstat(fd, &st) != 0 || st.st_ctim.tv_nsec == 0) return false;
    // ext2, ext3 and ext4; XFS; Btrfs; tmpfs; F2FS; ZFS; bcachefs.
    static const unsigned long trusted[] = {0xEF53,     0x58465342, 0x9123683E, 0x01021994,
                                            0xF2F52010, 0x2FC12FC1, 0xCA451A4E};
    return std::find(std::begin(trusted), std::end(trusted), static_cast<unsigned long>(fs.f_type)) !=
           std::end(trusted);
}

file_stamp input_file::stamp() const {
    struct stat st {};
    if (::fstat(native(handle_), &st) != 0) throw io_error(io_step::read, "", errno_reason(errno));
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

void init_process() noexcept {
    // A write past the file size limit fails with an error that is reported
    // like any other.
    ::signal(SIGXFSZ, SIG_IGN);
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
