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
//                                at all and exits with its exit code.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void say(const char* s) {
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, static_cast<DWORD>(strlen(s)), &done, nullptr);
}

int hold(const wchar_t* file, DWORD share) {
    const HANDLE h =
        CreateFileW(file, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        say("cannot open\r\n");
        return 1;
    }
    say("held\r\n");
    char buf[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {}
    CloseHandle(h);
    return 0;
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
    return 2;
}
