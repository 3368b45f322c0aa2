// The console window a double-click gives the program. Explorer starts the
// program in a console of its own that closes the moment the program ends,
// so the result would flash past unread: in that case, and only then, the
// program asks for a key before it ends. Started from a terminal, a script
// or another program, it never waits.
#pragma once

namespace draft2srt {

// What the program can see of its console at the end of a run.
struct console_state {
    unsigned long processes = 0;  // processes attached to the console; 0 without one
    bool input = false;           // standard input is the console
    bool output = false;          // standard output is the console
    bool error = false;           // standard error is the console
};

// True when the console is the program's alone (no shell shares it) and all
// three standard streams are that console: a start from Explorer or a
// shortcut. Any redirection or pipe means another program is in charge.
bool waits_for_key(const console_state& c);

// Shows "按任意键关闭窗口 (press any key to close this window)" after an
// empty line and waits for one key press when waits_for_key() holds for the
// program's console; does nothing otherwise, and always on POSIX systems.
void wait_for_key_if_alone() noexcept;

// Calls wait_for_key_if_alone() when it goes out of scope, after the run's
// every other output and after the exit status is settled.
struct key_wait_at_end {
    key_wait_at_end() = default;
    key_wait_at_end(const key_wait_at_end&) = delete;
    key_wait_at_end& operator=(const key_wait_at_end&) = delete;
    ~key_wait_at_end() { wait_for_key_if_alone(); }
};

}  // namespace draft2srt
