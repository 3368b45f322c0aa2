// A small Windows program for the tests under Wine, built with the cross
// compiler:
//   wine_helper hold FILE        opens FILE as a player or an editor may,
//                                without delete sharing, prints "held" and
//                                keeps it open until its standard input ends;
//   wine_helper hold-shared FILE the same with delete sharing, as a virus
//                                scanner or an indexer opens a file;
//   wine_helper hold-alone FILE  the same with no sharing at all, as an
//                                editor may hold its draft;
//   wine_helper no-stdout PROGRAM
//                                runs PROGRAM with no standard output handle
//                                at all and exits with its exit code;
//   wine_helper lock FOLDER      takes the lock that draft2srt takes on
//                                FOLDER, prints "held" and keeps it until its
//                                standard input ends;
//   wine_helper rename FROM TO   renames FROM to TO, prints "renamed" or
//                                "refused" and the error, exits 0 or 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void say(const char* s) {
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, static_cast<DWORD>(strlen(s)), &done, nullptr);
}

// Until standard input ends.
void wait_for_end_of_input() {
    char buf[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {}
}

int hold(const wchar_t* file, DWORD share) {
    const HANDLE h =
        CreateFileW(file, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        say("cannot open\r\n");
        return 1;
    }
    say("held\r\n");
    wait_for_end_of_input();
    CloseHandle(h);
    return 0;
}

// The mutex named as draft2srt names a folder's lock: after the folder's
// volume serial number and file number. The folder itself is not kept open.
int lock(const wchar_t* folder) {
    const HANDLE h =
        CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!known) {
        say("cannot open\r\n");
        return 1;
    }
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"Local\\draft2srt-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    const HANDLE m = CreateMutexW(nullptr, TRUE, name);
    if (!m) {
        say("cannot lock\r\n");
        return 1;
    }
    say("held\r\n");
    wait_for_end_of_input();
    ReleaseMutex(m);
    CloseHandle(m);
    return 0;
}

int rename(const wchar_t* from, const wchar_t* to) {
    if (MoveFileExW(from, to, 0)) {
        say("renamed\r\n");
        return 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "refused %lu\r\n", static_cast<unsigned long>(GetLastError()));
    say(text);
    return 1;
}

int without_stdout(const wchar_t* program) {
    std::wstring cmd = L"\"" + std::wstring(program) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = nullptr;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(si.hStdInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 120;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 121;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    constexpr DWORD read_write = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0) return hold(argv[2], read_write);
    if (argc == 3 && std::wcscmp(argv[1], L"hold-shared") == 0)
        return hold(argv[2], read_write | FILE_SHARE_DELETE);
    if (argc == 3 && std::wcscmp(argv[1], L"hold-alone") == 0) return hold(argv[2], 0);
    if (argc == 3 && std::wcscmp(argv[1], L"no-stdout") == 0) return without_stdout(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"lock") == 0) return lock(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"rename") == 0) return rename(argv[2], argv[3]);
    return 2;
}
