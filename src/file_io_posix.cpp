// The system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct pending_file {
    fs::path target;
    fs::path temp;
    bool created = false;
};

void remove_temps(std::vector<pending_file>& files) noexcept {
    for (auto& f : files) {
        if (f.created) {
            ::unlink(f.temp.c_str());
            f.created = false;
        }
    }
}

void write_temp(pending_file& f, const output_file& out) {
    struct stat old {};
    const bool replacing = ::stat(f.target.c_str(), &old) == 0;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.temp = f.target.parent_path() / utf8_path(detail::temp_name(out.name, static_cast<std::uint64_t>(getpid())));
        fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) fail_write(out.name, errno_text(errno));
    unique_fd file(fd);
    f.created = true;
    if (replacing && ::fchmod(file.get(), old.st_mode & 07777) != 0) fail_write(out.name, errno_text(errno));
    if (const int err = write_fully(file.get(), out.contents)) fail_write(out.name, errno_text(err));
    if (::fsync(file.get()) != 0) fail_write(out.name, errno_text(errno));
    if (const int err = file.close()) fail_write(out.name, errno_text(err));
}

void check_target(const pending_file& f, const std::string& name) {
    struct stat st {};
    if (::stat(f.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fail_write(name, "it is a folder");
    }
}

void rename_over(const pending_file& f, const std::string& name) {
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) fail_write(name, errno_text(errno));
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

void replace_files(const fs::path& dir, const std::vector<output_file>& files) {
    std::vector<pending_file> pending(files.size());
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        pending[i].target = detail::resolve_target(dir / utf8_path(files[i].name), files[i].name);
        check_target(pending[i], files[i].name);
        targets.push_back(pending[i].target);
    }
    try {
        for (std::size_t i = 0; i < files.size(); ++i) write_temp(pending[i], files[i]);
        for (std::size_t i = 0; i < files.size(); ++i) {
            rename_over(pending[i], files[i].name);
            pending[i].created = false;
        }
    } catch (...) {
        remove_temps(pending);
        throw;
    }
    // Make the renames durable: flush each folder that holds a target once.
    for (const auto& g : detail::group_by_folder(targets, files)) sync_folder(g.folder, g.names);
}

input_file::input_file(const fs::path& path) {
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the file
    // is checked to be a regular one before anything is read.
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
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
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace draft2srt
