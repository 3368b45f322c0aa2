// The system layer on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_text;
using detail::fail_write;

namespace {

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

// A C runtime file descriptor, closed when it goes out of scope.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) _close(fd_);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    // Closes now; returns 0 or the errno of the failure.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return _close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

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

void write_temp(pending_file& f, const output_file& out) {
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.temp = f.target.parent_path() / utf8_path(detail::temp_name(out.name, GetCurrentProcessId()));
        fd = _wopen(f.temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) fail_write(out.name, errno_text(errno));
    unique_fd file(fd);
    f.created = true;
    const char* p = out.contents.data();
    std::size_t left = out.contents.size();
    while (left > 0) {
        const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        const int n = _write(file.get(), p, chunk);
        if (n <= 0) fail_write(out.name, errno_text(n < 0 ? errno : ENOSPC));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (_commit(file.get()) != 0) fail_write(out.name, errno_text(errno));
    if (const int err = file.close()) fail_write(out.name, errno_text(err));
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

void replace_files(const fs::path& dir, const std::vector<output_file>& files, const std::vector<fs::path>& keep) {
    std::vector<pending_file> pending(files.size());
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        pending[i].target = detail::resolve_target(dir / utf8_path(files[i].name), files[i].name);
        check_target(pending[i], files[i].name);
        targets.push_back(pending[i].target);
    }
    detail::check_distinct(targets, files, keep);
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
    // MOVEFILE_WRITE_THROUGH has already made each rename durable.
}

input_file::input_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        throw open_error(open_error::kind::not_found, errno_text(ENOENT));
    }
    if (!ec && fs::is_directory(st)) throw open_error(open_error::kind::folder, "it is a folder");
    if (!ec && !fs::is_regular_file(st)) {
        throw open_error(open_error::kind::not_regular, "it is not a regular file");
    }
    fd_ = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) {
        const int err = errno;
        throw open_error(err == ENOENT ? open_error::kind::not_found : open_error::kind::other,
                         errno_text(err));
    }
}

input_file::~input_file() {
    if (fd_ >= 0) _close(fd_);
}

std::size_t input_file::read(char* dst, std::size_t n) {
    const unsigned want = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int got = _read(fd_, dst, want);
    if (got < 0) throw io_error(errno_text(errno));
    return static_cast<std::size_t>(got);
}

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

}  // namespace draft2srt
