// The console window on Windows (see console.hpp).
#include <windows.h>

#include <string>
#include <system_error>

#include "console.hpp"
#include "file_io.hpp"
#include "messages.hpp"

namespace draft2srt {

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool is_console(DWORD which) { return is_console(GetStdHandle(which)); }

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

// The visible window's width in columns (not the buffer's), or 0.
std::size_t window_width(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
    const int w = info.srWindow.Right - info.srWindow.Left + 1;
    return w > 0 ? static_cast<std::size_t>(w) : 0;
}

std::wstring wide(std::string_view s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The console itself, whatever the standard handles are.
class console_out {
public:
    console_out()
        : h_(reinterpret_cast<std::intptr_t>(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                         OPEN_EXISTING, 0, nullptr))) {}

    void write(std::string_view text) const {
        if (!h_) return;
        const HANDLE h = reinterpret_cast<HANDLE>(h_.get());
        const std::size_t width = window_width(h);
        const std::wstring w = wide(width ? wrap_lines(text, width, "\r\n") : std::string(text));
        DWORD done = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    }

private:
    system_handle h_;  // INVALID_HANDLE_VALUE is none
};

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

void wait_for_key() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const bilingual p = say(msg::key_prompt);
    console_out().write("\n" + p.zh + " (" + p.en + ")");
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
    console_out().write("\n");
}

}  // namespace

own_window::own_window() : present_(waits_for_key(current_console())) {}

own_window::~own_window() {
    if (!present_) return;
    try {
        wait_for_key();
    } catch (...) {
        // Out of memory for the prompt: the window closes unprompted.
    }
}

void own_window::show(std::string_view text) const {
    if (present_) console_out().write(text);
}

namespace {

// To a console as UTF-16, which it shows correctly whatever its code page;
// to anything else as it is.
bool write_handle(DWORD which, std::string_view s) {
    const HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    DWORD done = 0;
    if (is_console(h)) {
        const std::wstring w = wide(s);
        return WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr) != 0;
    }
    for (std::size_t off = 0; off < s.size(); off += done) {
        if (!WriteFile(h, s.data() + off, static_cast<DWORD>(s.size() - off), &done, nullptr)) return false;
    }
    return true;
}

}  // namespace

// A closed standard handle is none, and is refused as such.
void init_streams() noexcept {}

void write_stdout(std::string_view s) {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        throw io_error(io_step::write_stdout, "", {cause::stdout_closed, ""});
    }
    if (!write_handle(STD_OUTPUT_HANDLE, s)) {
        const std::error_code err(static_cast<int>(GetLastError()), std::system_category());
        throw io_error(io_step::write_stdout, "", error_code_reason(err));
    }
}

void write_stderr(std::string_view s) noexcept {
    try {
        write_handle(STD_ERROR_HANDLE, s);
    } catch (...) {}
}

std::string fit_for_stderr(std::string text) {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(h)) return text;
    const std::size_t width = window_width(h);
    return width ? wrap_lines(text, width, "\r\n") : text;
}

}  // namespace draft2srt
