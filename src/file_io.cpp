#include "file_io.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace draft2srt {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path utf8_path(std::string_view s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

#ifdef _WIN32
std::string last_error_text(DWORD err) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    return path_text(fs::path(w));
}
#endif

std::uint64_t temp_seed() {
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const std::uint64_t pid = GetCurrentProcessId();
#else
    const auto pid = static_cast<std::uint64_t>(getpid());
#endif
    std::uint64_t x = now ^ (pid << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

[[noreturn]] void fail_write(const std::string& name, const std::string& why) {
    throw io_error("cannot write " + name + ": " + why);
}

// The file that writing to p really replaces: p itself, or for a symbolic
// link, what it points to (followed link by link, so a link to a file that
// does not exist yet creates that file).
fs::path resolve_target(const fs::path& p, const std::string& name) {
    fs::path cur = p;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(cur, ec);
        if (ec || !fs::is_symlink(st)) return cur;
        const fs::path to = fs::read_symlink(cur, ec);
        if (ec) fail_write(name, ec.message());
        cur = to.is_absolute() ? to : cur.parent_path() / to;
    }
    fail_write(name, errno_text(ELOOP));
}

struct pending_file {
    fs::path target;
    fs::path temp;
    bool created = false;
};

void remove_temps(std::vector<pending_file>& files) noexcept {
    for (auto& f : files) {
        if (f.created) {
            std::error_code ec;
            fs::remove(f.temp, ec);
            f.created = false;
        }
    }
}

#ifdef _WIN32

void write_temp(pending_file& f, const output_file& out) {
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.temp = f.target.parent_path() /
                 utf8_path("." + out.name + "." + hex(temp_seed()) + ".tmp");
        fd = _wopen(f.temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) fail_write(out.name, errno_text(errno));
    f.created = true;
    const char* p = out.contents.data();
    std::size_t left = out.contents.size();
    while (left > 0) {
        const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        const int n = _write(fd, p, chunk);
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            _close(fd);
            fail_write(out.name, errno_text(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (_commit(fd) != 0) {
        const int err = errno;
        _close(fd);
        fail_write(out.name, errno_text(err));
    }
    if (_close(fd) != 0) fail_write(out.name, errno_text(errno));
}

void check_target(const pending_file& f, const std::string& name) {
    std::error_code ec;
    if (fs::is_directory(f.target, ec)) fail_write(name, "it is a folder");
}

void rename_over(const pending_file& f, const std::string& name) {
    if (!MoveFileExW(f.temp.c_str(), f.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_write(name, last_error_text(GetLastError()));
    }
}

void sync_folder(const fs::path&, const std::string&) {
    // MOVEFILE_WRITE_THROUGH has already made each rename durable.
}

#else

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

void write_temp(pending_file& f, const output_file& out) {
    struct stat old {};
    const bool replacing = ::stat(f.target.c_str(), &old) == 0;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.temp = f.target.parent_path() /
                 utf8_path("." + out.name + "." + hex(temp_seed()) + ".tmp");
        fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) fail_write(out.name, errno_text(errno));
    f.created = true;
    try {
        if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
            fail_write(out.name, errno_text(errno));
        }
        if (const int err = write_fully(fd, out.contents)) fail_write(out.name, errno_text(err));
        if (::fsync(fd) != 0) fail_write(out.name, errno_text(errno));
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) fail_write(out.name, errno_text(errno));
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

void sync_folder(const fs::path& dir, const std::string& name) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // nothing more can be done for durability
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; that is no failure.
    if (r != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) {
        throw io_error("cannot write " + name + ": " + errno_text(err) +
                       " while flushing the folder (the files were replaced)");
    }
}

#endif

}  // namespace

void replace_files(const fs::path& dir, const std::vector<output_file>& files) {
    std::vector<pending_file> pending(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        pending[i].target = resolve_target(dir / utf8_path(files[i].name), files[i].name);
        check_target(pending[i], files[i].name);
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
    std::vector<fs::path> folders;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path folder = pending[i].target.parent_path();
        std::size_t k = 0;
        while (k < folders.size() && folders[k] != folder) ++k;
        if (k == folders.size()) {
            folders.push_back(folder);
            names.push_back(files[i].name);
        } else {
            names[k] += " and " + files[i].name;
        }
    }
    for (std::size_t k = 0; k < folders.size(); ++k) sync_folder(folders[k], names[k]);
}

#ifdef _WIN32

input_file::input_file(const fs::path& path, const std::string& shown_dir) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        throw io_error("draft_content.json not found in " + shown_dir +
                       ": run draft2srt in the project's folder");
    }
    if (!ec && fs::is_directory(st)) throw io_error("cannot read draft_content.json: it is a folder");
    if (!ec && !fs::is_regular_file(st)) {
        throw io_error("cannot read draft_content.json: it is not a regular file");
    }
    fd_ = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) throw io_error("cannot read draft_content.json: " + errno_text(errno));
}

input_file::~input_file() {
    if (fd_ >= 0) _close(fd_);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    const unsigned want = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int got = _read(fd_, dst, want);
    if (got < 0) throw io_error("cannot read draft_content.json: " + errno_text(errno));
    return static_cast<std::size_t>(got);
}

namespace {

bool write_handle(DWORD which, std::string_view s) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // A console shows UTF-16 correctly whatever its code page.
        const int wn = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        std::wstring w(static_cast<std::size_t>(wn), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), wn);
        DWORD done = 0;
        return WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr) != 0;
    }
    std::size_t off = 0;
    while (off < s.size()) {
        DWORD done = 0;
        if (!WriteFile(h, s.data() + off, static_cast<DWORD>(s.size() - off), &done, nullptr)) return false;
        off += done;
    }
    return true;
}

}  // namespace

void write_stdout(std::string_view s) {
    if (!write_handle(STD_OUTPUT_HANDLE, s)) {
        throw io_error("cannot write to standard output: " + last_error_text(GetLastError()));
    }
}

void write_stderr(std::string_view s) noexcept {
    try {
        write_handle(STD_ERROR_HANDLE, s);
    } catch (...) {
    }
}

void init_process() noexcept {}

#else

input_file::input_file(const fs::path& path, const std::string& shown_dir) {
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the file
    // is checked to be a regular one before anything is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        if (err == ENOENT) {
            throw io_error("draft_content.json not found in " + shown_dir +
                           ": run draft2srt in the project's folder");
        }
        throw io_error("cannot read draft_content.json: " + errno_text(err));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw io_error("cannot read draft_content.json: " + errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw io_error(S_ISDIR(st.st_mode) ? "cannot read draft_content.json: it is a folder"
                                           : "cannot read draft_content.json: it is not a regular file");
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

input_file::~input_file() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw io_error("cannot read draft_content.json: " + errno_text(errno));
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

#endif

}  // namespace draft2srt
