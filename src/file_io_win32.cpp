// The system layer on Windows.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <vector>

#include "file_io_internal.hpp"

namespace draft2srt {

namespace fs = std::filesystem;
using detail::errno_reason;

namespace {

// The tool's own cause where it has one, otherwise the system's words.
reason last_error_reason(DWORD err) {
    static const std::pair<DWORD, int> own[] = {
        {ERROR_ACCESS_DENIED, EACCES}, {ERROR_FILE_NOT_FOUND, ENOENT},   {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_DISK_FULL, ENOSPC},     {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_FILE_TOO_LARGE, EFBIG}};
    for (const auto& [e, posix] : own) {
        if (e == err) return errno_reason(posix);
    }
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return {cause::held, ""};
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
    return {cause::system, path_text(fs::path(w))};
}

// A name in the folder as the calls take it: a full path.
fs::path entry(const work_folder& dir, std::string_view name_utf8) {
    return dir.path() / utf8_path(name_utf8);
}

HANDLE native(const system_handle& h) { return h ? reinterpret_cast<HANDLE>(h.get()) : nullptr; }

// A handle a call gave. The calls fail with either INVALID_HANDLE_VALUE or
// null: both hold none.
system_handle owned(HANDLE h) {
    return system_handle(h ? reinterpret_cast<std::intptr_t>(h) : system_handle::none);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file or folder at p as it stands, opened with the access given.
system_handle open_existing(const fs::path& p, DWORD access, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS,
                            DWORD share = share_all) {
    return owned(CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// FileRenameInfoEx reads FILE_RENAME_INFO's first DWORD as its flags;
// FileRenameInfo reads its first byte as ReplaceIfExists, TRUE where the
// flags are replace_if_exists alone. Not every SDK's headers declare them.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD replace_if_exists = 1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD posix_semantics = 2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS

// Renames the file open as h to the full path `to` (Wine takes a bare name
// in the working folder), over a file there. With posix, also over a target
// open with delete sharing, where the volume offers that. Returns 0 or the
// error.
DWORD rename_handle(HANDLE h, const fs::path& to, bool posix) {
    const std::wstring name = to.wstring();
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(name.begin(), name.end(), info->FileName);
    const DWORD flags = replace_if_exists | (posix ? posix_semantics : 0);
    std::memcpy(buf.data(), &flags, sizeof flags);
    const auto kind = posix ? file_rename_info_ex : FileRenameInfo;
    return SetFileInformationByHandle(h, kind, info, static_cast<DWORD>(buf.size())) ? 0 : GetLastError();
}

// True when another program holds the file at p open: a sharing violation,
// or access denied where the file itself could be opened for deletion (so
// that the refusal came from its being open, not from its permissions).
bool held_by_another(DWORD err, const fs::path& p) {
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return true;
    if (err != ERROR_ACCESS_DENIED) return false;
    return static_cast<bool>(open_existing(p, DELETE));
}

// The full name the system gives the file open as h, or empty.
fs::path final_name(HANDLE h) {
    std::wstring buf(32768, L'\0');  // the longest path Windows has
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return fs::path(buf);
}

// A name the system gives, as a person reads it: without the \\?\ it begins with.
std::string shown(const fs::path& p) {
    std::wstring w = p.wstring();
    if (w.starts_with(L"\\\\?\\UNC\\")) w.erase(2, 6);  // \\?\UNC\server to \\server
    if (w.starts_with(L"\\\\?\\")) w.erase(0, 4);
    return path_text(fs::path(w));
}

// Which folder p is: its volume and its number there, or nothing where unknown.
std::optional<std::pair<DWORD, std::uint64_t>> folder_id(const fs::path& p) {
    const system_handle h = open_existing(p, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || !GetFileInformationByHandle(native(h), &info)) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A symbolic link or junction at path itself (a name surrogate); any other
// reparse point, such as a cloud storage placeholder, is a plain file.
bool is_link(const fs::path& path) {
    const system_handle h =
        open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!h || !GetFileInformationByHandleEx(native(h), FileAttributeTagInfo, &tag, sizeof tag)) return false;
    constexpr DWORD name_surrogate = 0x20000000;  // IsReparseTagNameSurrogate
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag.ReparseTag & name_surrogate);
}

}  // namespace

void system_handle::reset(std::intptr_t h) noexcept {
    if (h_ != none) CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = h;
}

// Held open without delete sharing, as Windows holds a working folder on a
// fixed drive, so that on removable media too it cannot be renamed or
// removed while files in it are made and renamed. It reads the folder: a
// handle for attributes alone would be passed over by the sharing check.
work_folder::work_folder(const fs::path& dir) : path_(dir) {
    std::error_code ec;
    const fs::path full = fs::absolute(dir, ec);
    if (!ec) path_ = full;
    handle_ = open_existing(path_, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS,
                            FILE_SHARE_READ | FILE_SHARE_WRITE);
    readable_ = static_cast<bool>(handle_);
}

bool work_folder::removed() const noexcept { return false; }

// ------------------------------------------------------------ the primitives

namespace detail {

namespace {

result error_result(DWORD err) { return failed(last_error_reason(err)); }

// done, held (another program has the file at p open), or a failure.
result outcome(DWORD err, const fs::path& p) {
    if (err == 0) return {};
    if (held_by_another(err, p)) return held_result;
    return error_result(err);
}

// The new files being written, for the console control handler: every
// console event (Ctrl+C, Ctrl+Break, a closed window, a logoff, a shutdown)
// while the files are written removes those that have a name, and waits for
// the steps of putting them in place to finish, so that the old pair or the
// new pair stands.
SRWLOCK placing_lock = SRWLOCK_INIT;  // nothing to set up, and it cannot fail
BOOL WINAPI on_console_stop(DWORD) {
    // Taken and never let go: no step starts after this, and one under way
    // finishes first. The process then ends as the event ends it; a
    // nameless file goes with its handle.
    AcquireSRWLockExclusive(&placing_lock);
    if (const work_folder* dir = stop_folder.load()) {
        for (auto& slot : stop_names) {
            if (const char* p = slot.load()) DeleteFileW(entry(*dir, p).c_str());
        }
    }
    return FALSE;
}

bool set_delete_disposition(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Renames by handle where the file is open, so that it is the very file
// that was checked or written, wherever another program has it open.
class windows_files final : public file_system {
public:
    // The file that opening name leads to, as the system names the handle:
    // another name, or one in another folder, is a link's file. Wine shows a
    // Unix link as the file it points to, not as a link, and there the
    // handle's name is all that tells. A link whose file cannot be named that
    // way, or does not exist, is refused.
    result link_at(const work_folder& dir, const std::string& name, std::optional<std::string>& to) override {
        to.reset();
        const fs::path path = entry(dir, name);
        const system_handle h = open_existing(path, FILE_READ_ATTRIBUTES);
        if (!h) {
            const DWORD err = GetLastError();
            const bool gone = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
            // Anything but a link to nothing is for inspect to tell.
            return gone && is_link(path) ? failed({cause::dangling_link, ""}) : result{};
        }
        // A folder, a device or a read-only file is refused by inspect, as any.
        BY_HANDLE_FILE_INFORMATION info{};
        constexpr DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
        if (GetFileType(native(h)) != FILE_TYPE_DISK || !GetFileInformationByHandle(native(h), &info) ||
            (info.dwFileAttributes & refused))
            return {};
        const fs::path file = final_name(native(h));
        if (file.empty()) return is_link(path) ? failed({cause::link_unfollowed, ""}) : result{};
        // Its folder with the separator kept: \\?\E: alone would be the volume, not its root folder.
        const auto here = folder_id(dir.path());
        if (!here || here != folder_id(fs::path(file).remove_filename()))
            return failed({cause::link_outside, shown(file)});
        const std::wstring a = path.filename().wstring(), b = file.filename().wstring();
        if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) != CSTR_EQUAL)
            to = path_text(file.filename());
        return {};
    }

    // A folder, anything that is not a regular file and a read-only file are
    // refused; a file held open by a program that does not allow it to be
    // replaced is held. The target stays open, with delete access and full
    // sharing, until it is replaced: no program can open it without delete
    // sharing in between, so a replace that was checked cannot fail on that.
    result inspect(const work_folder& dir, const std::string& target, old_file& old) override {
        old = {};
        old.file.name = target;
        const fs::path path = entry(dir, target);
        // Opening for attributes and delete access never waits, not even on a
        // pipe or a device; a folder opens too (backup semantics), to be named.
        system_handle h = open_existing(path, DELETE | FILE_READ_ATTRIBUTES);
        if (!h) {
            const DWORD err = GetLastError();
            if (err == ERROR_FILE_NOT_FOUND) return {};  // a new file
            // The attributes, where they can still be read, say more than the
            // refusal (a folder in use, a read-only file locked down).
            const DWORD attrs = GetFileAttributesW(path.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
                return failed({cause::folder, ""});
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
                return failed({cause::read_only, ""});
            if (err == ERROR_SHARING_VIOLATION) return held_result;
            return error_result(err);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool disk = GetFileType(native(h)) == FILE_TYPE_DISK;
        if (!GetFileInformationByHandle(native(h), &info))
            return disk ? error_result(GetLastError()) : failed({cause::not_regular, ""});
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failed({cause::folder, ""});
        if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) return failed({cause::not_regular, ""});
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return failed({cause::read_only, ""});
        old.file.h = std::move(h);
        old.exists = true;
        return {};
    }

    // Marked for deletion until complete: should the process be killed, the
    // file goes with its handle. Where the file system cannot do that, the
    // file keeps its name and is removed on failure. No file has no name.
    result create(const work_folder& dir, file_ref& f) override {
        if (f.name.empty()) return {result::kind::unsupported, {}};
        system_handle h = owned(CreateFileW(entry(dir, f.name).c_str(), GENERIC_WRITE | DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h && GetLastError() == ERROR_FILE_EXISTS)
            return {result::kind::exists, last_error_reason(ERROR_FILE_EXISTS)};
        if (!h) return error_result(GetLastError());
        f.h = std::move(h);
        f.nameless = set_delete_disposition(native(f.h), true);
        list_for_stop(dir, f);
        return {};
    }

    result write(file_ref& f, std::string_view bytes) override {
        for (DWORD done = 0; !bytes.empty(); bytes.remove_prefix(done)) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            if (!WriteFile(native(f.h), bytes.data(), chunk, &done, nullptr))
                return error_result(GetLastError());
            if (done == 0) return failed(errno_reason(ENOSPC));
        }
        return {};
    }

    result copy_attributes(file_ref&, const old_file&) override { return {}; }
    void start_writeback(file_ref&) noexcept override {}

    result flush(file_ref& f) override {
        return FlushFileBuffers(native(f.h)) ? result{} : error_result(GetLastError());
    }

    // Its name it has: it is only no longer marked for deletion.
    result name(const work_folder&, file_ref& f, const std::string&) override {
        if (f.nameless && !set_delete_disposition(native(f.h), false)) return error_result(GetLastError());
        f.nameless = false;
        return {};
    }

    result exchange(const work_folder&, file_ref&, file_ref&) override {
        return {result::kind::unsupported, {}};
    }

    // First with POSIX semantics while the old file at `to` is still held by
    // us: that replaces a target that is open with delete sharing, where the
    // volume offers it (NTFS). Elsewhere the old file is let go just before.
    result rename(const work_folder& dir, file_ref& f, const std::string& to, file_ref* holder) override {
        const fs::path dest = entry(dir, to);
        DWORD err = ERROR_INVALID_PARAMETER;
        if (f.h && holder && holder->h) err = rename_handle(native(f.h), dest, true);
        if (err != 0 && holder) holder->h.reset();
        if (err != 0 && f.h) err = rename_handle(native(f.h), dest, false);
        if (err != 0 && !f.h)
            err = MoveFileExW(entry(dir, f.name).c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING)
                      ? 0
                      : GetLastError();
        // Moved to a hidden name of the tool's, f is what another program may hold.
        const bool hidden = to[0] == '.' && (to.ends_with(temp_suffix) || to.ends_with(aside_suffix));
        const result r = outcome(err, hidden ? entry(dir, f.name) : dest);
        if (!r.done()) return r;
        unlist(f);
        // Make the new name durable, as a write-through move would.
        if (f.h) FlushFileBuffers(native(f.h));
        f.name = to;
        return r;
    }

    // An open file through its handle: it goes now, or where another
    // program still has it open, as soon as that program lets go.
    result remove(const work_folder& dir, file_ref& f) override {
        if (f.h ? !set_delete_disposition(native(f.h), true) : !DeleteFileW(entry(dir, f.name).c_str()))
            return outcome(GetLastError(), entry(dir, f.name));
        unlist(f);
        f.h.reset();
        return {};
    }

    // Opening it with no sharing at all fails while any other program has it
    // open (with any access to its contents).
    bool still_held(const work_folder& dir, const std::string& name) override {
        return !open_existing(entry(dir, name), GENERIC_READ, FILE_ATTRIBUTE_NORMAL, 0) &&
               GetLastError() == ERROR_SHARING_VIOLATION;
    }

    bool exists(const work_folder& dir, const std::string& name) override {
        if (GetFileAttributesW(entry(dir, name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD err = GetLastError();
        return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
    }

    std::vector<std::string> list(const work_folder& dir, const std::function<bool(std::string_view)>& wanted,
                                  bool through_links) override {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path(), ec)) {
            const std::string name = path_text(e.path().filename());
            if (wanted(name) && (through_links || !e.is_symlink(ec)) && e.is_regular_file(ec))
                names.push_back(name);
        }
        return names;
    }

    std::int64_t modified(const work_folder& dir, const std::string& name) override {
        std::error_code ec;
        const auto t = fs::last_write_time(entry(dir, name), ec);
        return ec ? 0 : static_cast<std::int64_t>(t.time_since_epoch().count());
    }

    // Each new file was flushed under its new name as it was put in place.
    result flush_folder(const work_folder&) override { return {}; }
};

}  // namespace

file_system& system_files() {
    static windows_files files;
    return files;
}

reason system_reason(int err) { return last_error_reason(static_cast<DWORD>(err)); }

std::uint64_t process_id() noexcept { return GetCurrentProcessId(); }

// A nameless file vanishes with its handle; a named one is removed by name
// first (its handle allows that), for the case that closing fails.
void discard(const work_folder& dir, file_ref& f) noexcept {
    try {
        if (f.slot >= 0 && !f.nameless) DeleteFileW(entry(dir, f.name).c_str());
    } catch (...) {}
    unlist(f);
    f = {};
}

placing_guard::placing_guard() { AcquireSRWLockExclusive(&placing_lock); }

placing_guard::~placing_guard() { ReleaseSRWLockExclusive(&placing_lock); }

// A named mutex, named after the folder's volume and file number: one folder
// has many paths (drive letters, links, short names), but one number. It
// goes with the last process that holds it, however that ends.
system_handle open_folder_lock(const work_folder& dir) noexcept {
    const auto id = folder_id(dir.path());
    if (!id) return {};
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"Local\\draft2srt-%08lx-%016llx",
             static_cast<unsigned long>(id->first), static_cast<unsigned long long>(id->second));
    return owned(CreateMutexW(nullptr, FALSE, name));
}

// An abandoned mutex (its holder was killed) is taken as any other.
lock_try try_folder_lock(const system_handle& lock) noexcept {
    switch (WaitForSingleObject(native(lock), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            return lock_try::taken;
        case WAIT_TIMEOUT:
            return lock_try::busy;
        default:
            return lock_try::unsupported;
    }
}

void unlock_folder(const system_handle& lock) noexcept { ReleaseMutex(native(lock)); }

}  // namespace detail

// Opened with read, write and delete sharing: a program that saves the file
// meanwhile, even by replacing it, is not stopped by this read.
input_file::input_file(const work_folder& dir, std::string_view name_utf8) {
    handle_ = open_existing(entry(dir, name_utf8), GENERIC_READ,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!handle_) {
        const DWORD err = GetLastError();
        reason why = last_error_reason(err);
        if (err == ERROR_FILENAME_EXCED_RANGE) why.why = cause::path_too_long;
        throw io_error(io_step::open, "", why);
    }
    // A folder opens too (backup semantics), to be told as one.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(native(handle_)) != FILE_TYPE_DISK)
        throw io_error(io_step::open, "", {cause::not_regular, ""});
    if (!GetFileInformationByHandle(native(handle_), &info))
        throw io_error(io_step::open, "", last_error_reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw io_error(io_step::open, "", {cause::folder, ""});
}

std::size_t input_file::read(char* dst, std::size_t n) {
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(native(handle_), dst, want, &got, nullptr)) {
        throw io_error(io_step::read, "", last_error_reason(GetLastError()));
    }
    return got;
}

// The times from GetFileInformationByHandleEx, in 100 ns: _fstat gives
// whole seconds only.
// NTFS and ReFS on a local drive set the write and change times at every
// write, in 100 ns; FAT drives keep 2 s (exFAT 10 ms) and set them when the
// writer closes the file, and a network share's times are the server's.
bool input_file::times_tell() const {
    const HANDLE h = native(handle_);
    wchar_t fs_name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, fs_name, MAX_PATH + 1))
        return false;
    if (std::wcscmp(fs_name, L"NTFS") != 0 && std::wcscmp(fs_name, L"ReFS") != 0) return false;
    FILE_REMOTE_PROTOCOL_INFO remote{};
    return !GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &remote, sizeof remote);
}

file_stamp input_file::stamp() const {
    const HANDLE h = native(handle_);
    BY_HANDLE_FILE_INFORMATION id{};
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO size{};
    if (!GetFileInformationByHandle(h, &id) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &size, sizeof size)) {
        throw io_error(io_step::read, "", last_error_reason(GetLastError()));
    }
    return {id.dwVolumeSerialNumber, (std::uint64_t{id.nFileIndexHigh} << 32) | id.nFileIndexLow,
            static_cast<std::uint64_t>(size.EndOfFile.QuadPart), times.LastWriteTime.QuadPart,
            times.ChangeTime.QuadPart};
}

void init_process() noexcept { SetConsoleCtrlHandler(detail::on_console_stop, TRUE); }

}  // namespace draft2srt
