// The console wait on Windows (see console.hpp).
#include <windows.h>

#include "console.hpp"

namespace draft2srt {

namespace {

bool is_console(DWORD which) {
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

console_state current_console() {
    DWORD ids[4];
    console_state c;
    // Returns the number of attached processes, also when more than fit.
    c.processes = GetConsoleProcessList(ids, 4);
    c.input = is_console(STD_INPUT_HANDLE);
    c.output = is_console(STD_OUTPUT_HANDLE);
    c.error = is_console(STD_ERROR_HANDLE);
    return c;
}

// Shift, Ctrl, Alt, the Windows keys and the lock keys alone do not count as
// "any key": they are often pressed on the way to another one.
bool is_modifier(WORD vk) {
    switch (vk) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_APPS:
            return true;
        default:
            return false;
    }
}

}  // namespace

void wait_for_key_if_alone() noexcept {
    if (!waits_for_key(current_console())) return;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    static const wchar_t prompt[] = L"\r\n按任意键关闭窗口 (press any key to close this window)";
    DWORD done = 0;
    WriteConsoleW(out, prompt, static_cast<DWORD>(sizeof prompt / sizeof prompt[0] - 1), &done, nullptr);
    // Keys pressed while the export ran are not the answer to this prompt.
    // Without processed input, Ctrl+C is a key like any other here.
    DWORD mode = 0;
    const bool have_mode = GetConsoleMode(in, &mode) != 0;
    SetConsoleMode(in, 0);
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &rec, 1, &got) || got == 0) break;
        if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown &&
            !is_modifier(rec.Event.KeyEvent.wVirtualKeyCode)) {
            break;
        }
    }
    if (have_mode) SetConsoleMode(in, mode);
    WriteConsoleW(out, L"\r\n", 2, &done, nullptr);
}

}  // namespace draft2srt
