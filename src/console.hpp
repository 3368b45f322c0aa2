// The console window a double-click gives the program, which closes the
// moment the program ends: there, and only there, the program says what it
// did and waits for a key. From a terminal or a script it never waits.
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

// Valid UTF-8 text in lines of at most width - 1 columns (a full row moves
// the cursor on by itself), each ended by eol as its own line ends are. Lines
// break at spaces, beside Chinese punctuation or between Chinese characters;
// never inside a name (字幕.srt, a path, but after a slash where it is longer
// than a line), before closing punctuation (，。）」) or after opening (（「).
std::string wrap_lines(std::string_view text, std::size_t width, std::string_view eol);

// The program's console window, when it has one of its own (waits_for_key),
// waits for a key when destroyed, after all other output.
class own_window {
public:
    own_window();
    ~own_window();
    own_window(const own_window&) = delete;
    own_window& operator=(const own_window&) = delete;

    // Shows text (UTF-8, lines ended by "\n") on the window itself, not on
    // standard output, fitted to its width; nothing without a window.
    void show(std::string_view text) const;

private:
#ifdef _WIN32
    bool present_ = false;  // the window is the program's own (waits_for_key)
#endif
};

// Sets up the standard streams: a closed one gets a stand-in, so that no
// file the tool opens takes its number (and nothing meant for it lands in
// that file), and a write to a pipe whose reader has gone fails with an
// error, not a signal. First thing in the process.
void init_streams() noexcept;

// Writes all of s to standard output; throws io_error (io_step::write_stdout)
// on failure.
void write_stdout(std::string_view s);

// Writes s to standard error, as well as it can.
void write_stderr(std::string_view s) noexcept;

// Text for standard error, fitted to the console window's width where
// standard error is a console (on Windows); unchanged anywhere else.
std::string fit_for_stderr(std::string text);

}  // namespace draft2srt
