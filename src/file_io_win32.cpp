// The system layer on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <vector>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_text;
using detail::fail_write;

namespace {

std::string last_error_text(DWORD err) {
    wchar_t* buf = nullptr;
    const auto format = [&](DWORD language) {
        return FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, err, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    };
    // English where Windows has its messages in English, as the rest of the
    // line is; otherwise in the language of this Windows.
    DWORD n = format(MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT));
    if (n == 0) n = format(0);
    std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
    if (buf) LocalFree(buf);
    while (!w.empty() &&
           (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.' || w.back() == L'\u3002'))
        w.pop_back();
    return path_text(fs::path(w));
}

// A Windows handle, closed when it goes out of scope.
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~unique_handle() { reset(); }
    unique_handle(unique_handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    unique_handle& operator=(unique_handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() noexcept {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct pending_file {
    fs::path target;
    fs::path temp;
    // The existing target, opened for DELETE with full sharing from the check
    // until just before its rename: no program can open it without delete
    // sharing in between, so a replace that was checked cannot fail on that.
    unique_handle held;
    unique_handle file;     // the temporary file, open until it has its name
    bool created = false;   // the temporary file exists
    bool nameless = false;  // ... marked for deletion: it goes when its handle does
};

// The files of the replace under way, for the console control handler: a
// Ctrl+C, Ctrl+Break or a closed window while the files are written removes
// the temporary files, and waits for renames under way to finish, so that
// the old pair or the new pair stands.
CRITICAL_SECTION& replace_lock() {
    static struct lock {
        lock() { InitializeCriticalSection(&cs); }
        CRITICAL_SECTION cs;
    } l;
    return l.cs;
}
std::vector<pending_file>* replacing = nullptr;

class replace_guard {
public:
    replace_guard() { EnterCriticalSection(&replace_lock()); }
    ~replace_guard() { LeaveCriticalSection(&replace_lock()); }
    replace_guard(const replace_guard&) = delete;
    replace_guard& operator=(const replace_guard&) = delete;
};

void remove_temps(std::vector<pending_file>& files) noexcept {
    for (auto& f : files) {
        if (!f.created) continue;
        // A nameless file vanishes with its handle; a named one is removed by
        // name first (its handle allows that), for the case that closing fails.
        if (!f.nameless) DeleteFileW(f.temp.c_str());
        f.file.reset();
        f.created = false;
    }
}

BOOL WINAPI on_console_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    // Entered and never left: no rename starts after this, and one under
    // way finishes first. The process then ends as the event ends it.
    EnterCriticalSection(&replace_lock());
    if (replacing) {
        for (auto& f : *replacing) {
            if (f.created && !f.nameless) DeleteFileW(f.temp.c_str());
        }
    }
    return FALSE;
}

bool set_delete_disposition(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Checks the target before anything is written: a folder, anything that is
// not a regular file, a read-only file and a file held open by a program that
// does not allow it to be replaced are refused. The target stays open, with
// delete access and full sharing, until its rename.
void check_target(pending_file& f, const std::string& name) {
    // Opening for attributes and delete access never waits, not even on a
    // pipe or a device; a folder opens too (backup semantics), to be named.
    unique_handle h(CreateFileW(f.target.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return;  // a new file
        // The attributes, where they can still be read, say more than the
        // refusal (a folder in use, a read-only file locked down).
        const DWORD attrs = GetFileAttributesW(f.target.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            fail_write(name, "it is a folder");
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
            fail_write(name, "it is read-only");
        if (err == ERROR_SHARING_VIOLATION) {
            throw io_error("cannot replace " + name + ": it is open in another program");
        }
        fail_write(name, last_error_text(err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) {
        if (GetFileType(h.get()) != FILE_TYPE_DISK) fail_write(name, "it is not a regular file");
        fail_write(name, last_error_text(GetLastError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail_write(name, "it is a folder");
    if (GetFileType(h.get()) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
        fail_write(name, "it is not a regular file");
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) fail_write(name, "it is read-only");
    f.held = std::move(h);
}

void write_temp(pending_file& f, const output_file& out) {
    unique_handle h;
    for (int attempt = 0; attempt < 100; ++attempt) {
        f.temp = f.target.parent_path() / utf8_path(detail::temp_name(out.name, GetCurrentProcessId()));
        h = unique_handle(CreateFileW(f.temp.c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!h) fail_write(out.name, last_error_text(GetLastError()));
    {
        const replace_guard lock;
        f.file = std::move(h);
        f.created = true;
        // Nameless until complete: should the process be killed, the file
        // goes with its handle. Where the file system cannot do that, the
        // file keeps its name and is removed on failure.
        f.nameless = set_delete_disposition(f.file.get(), true);
    }
    out.write([&](std::string_view piece) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD done = 0;
            if (!WriteFile(f.file.get(), p, chunk, &done, nullptr)) {
                fail_write(out.name, last_error_text(GetLastError()));
            }
            if (done == 0) fail_write(out.name, errno_text(ENOSPC));
            p += done;
            left -= done;
        }
    });
    if (!FlushFileBuffers(f.file.get())) fail_write(out.name, last_error_text(GetLastError()));
}

// FILE_RENAME_INFO as both rename calls take it: with a DWORD of flags for
// FileRenameInfoEx, or ReplaceIfExists (the same bytes when it is 1) for
// FileRenameInfo.
struct rename_info {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
};
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
constexpr DWORD replace_if_exists = 1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS, and TRUE
constexpr DWORD posix_semantics = 2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS

// Gives the temporary file the target's name, through its own handle.
// First with POSIX semantics, which replace a target that is open with
// delete sharing (ours), so the target is held to the last moment; where
// the system does not offer that, the target is let go just before.
void rename_over(pending_file& f, const std::string& name) {
    if (f.nameless && !set_delete_disposition(f.file.get(), false)) {
        fail_write(name, last_error_text(GetLastError()));
    }
    f.nameless = false;
    // A name alone renames the file within its folder: the temporary file
    // lies beside its target.
    const std::wstring to = f.target.filename().wstring();
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(offsetof(rename_info, name) + bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<rename_info*>(buf.data());
    info->name_bytes = static_cast<DWORD>(bytes);
    std::copy(to.begin(), to.end(), info->name);
    const DWORD size = static_cast<DWORD>(buf.size());
    info->flags = replace_if_exists | posix_semantics;
    if (!f.held || !SetFileInformationByHandle(f.file.get(), file_rename_info_ex, info, size)) {
        f.held.reset();
        info->flags = replace_if_exists;
        if (!SetFileInformationByHandle(f.file.get(), FileRenameInfo, info, size)) {
            fail_write(name, last_error_text(GetLastError()));
        }
    }
    f.held.reset();
    f.created = false;  // it is the target now
    // Make the new name durable, as a write-through move would.
    FlushFileBuffers(f.file.get());
    f.file.reset();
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

void replace_files(const fs::path& dir, const std::vector<output_file>& files,
                   const std::vector<fs::path>& keep) {
    std::vector<pending_file> pending(files.size());
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        pending[i].target = detail::resolve_target(dir / utf8_path(files[i].name), files[i].name);
        check_target(pending[i], files[i].name);
        targets.push_back(pending[i].target);
    }
    detail::check_distinct(targets, files, keep);
    {
        const replace_guard lock;
        replacing = &pending;
    }
    try {
        for (std::size_t i = 0; i < files.size(); ++i) write_temp(pending[i], files[i]);
        // The renames under the lock: a stop waits for the pair.
        const replace_guard lock;
        for (std::size_t i = 0; i < files.size(); ++i) rename_over(pending[i], files[i].name);
        replacing = nullptr;
    } catch (...) {
        const replace_guard lock;
        remove_temps(pending);
        replacing = nullptr;
        throw;
    }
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
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        throw io_error("cannot write to standard output: standard output is not open");
    }
    if (!write_handle(STD_OUTPUT_HANDLE, s)) {
        throw io_error("cannot write to standard output: " + last_error_text(GetLastError()));
    }
}

void write_stderr(std::string_view s) noexcept {
    try {
        write_handle(STD_ERROR_HANDLE, s);
    } catch (...) {}
}

void init_process() noexcept {
    replace_lock();
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

}  // namespace draft2srt
