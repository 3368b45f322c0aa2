// The console window a double-click gives the program. Explorer starts the
// program in a console of its own that closes the moment the program ends,
// so the result would flash past unread: in that case, and only then, the
// program says in words what it did and asks for a key before it ends.
// Started from a terminal, a script or another program, it never waits and
// says nothing more than the agreement message or the error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Columns a character takes on a console: two for wide and full-width ones
// (Chinese, full-width punctuation, and the quotation marks and arrows a
// Chinese console font draws wide), one for the rest.
int columns(char32_t c);

// Text broken into lines that each fill at most width - 1 columns (a full
// row would move the cursor on by itself), joined by eol. Lines break at
// spaces, beside Chinese punctuation or between Chinese characters, never
// inside a word or a name (字幕.srt, a folder's path), never before closing
// punctuation (，。、：；！？）」) or after opening (（「); a path longer
// than a line breaks after a slash or backslash. The text is valid UTF-8;
// its own line ends ("\n" or "\r\n") are kept as eol.
std::string wrap_lines(std::string_view text, std::size_t width, std::string_view eol);

// The program's console window, when it has one of its own (waits_for_key).
// Closing it waits for a key, after the run's every other output and after
// the exit status is settled.
class own_window {
public:
    own_window();
    ~own_window();
    own_window(const own_window&) = delete;
    own_window& operator=(const own_window&) = delete;

    // A console of the program's own; always false on POSIX systems.
    bool present() const { return present_; }

    // Shows text (UTF-8, lines ended by "\n") on the console itself, never
    // through standard output, fitted to the window's width; nothing when
    // there is no window of the program's own.
    void show(std::string_view text) const;

private:
    bool present_ = false;
};

// Text for standard error, fitted to the console window's width where
// standard error is a console (on Windows); unchanged anywhere else.
std::string fit_for_stderr(std::string text);

}  // namespace draft2srt
