#include "console.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#endif
#include <string_view>
#include <vector>

#include "file_io.hpp"

namespace draft2srt {

bool waits_for_key(const console_state& c) { return c.processes == 1 && c.input && c.output && c.error; }

int columns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) ||  // Hangul Jamo
                      c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2026 ||
                      (c >= 0x2190 && c <= 0x21FF) ||                 // arrows
                      (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||  // CJK, kana, Yi
                      (c >= 0xAC00 && c <= 0xD7A3) ||                 // Hangul
                      (c >= 0xF900 && c <= 0xFAFF) ||                 // CJK compatibility
                      (c >= 0xFE30 && c <= 0xFE4F) ||                 // CJK compatibility forms
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||  // full-width
                      (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

namespace {

struct glyph {
    std::size_t at, size;  // its bytes in the text
    char32_t c;
    int cols;
};

// The text's characters; a byte that begins no valid sequence stands alone.
std::vector<glyph> glyphs(std::string_view s) {
    std::vector<glyph> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i + n > s.size()) n = 1;
        char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back({i, n, c, columns(c)});
        i += n;
    }
    return out;
}

// What a line never begins with, what it never ends with, and the Chinese
// punctuation beside which it may break (as those two rules allow).
constexpr std::u32string_view closing = U"，。、：；！？）」”’…,.:;!?)";
constexpr std::u32string_view opening = U"（「“‘(";
constexpr std::u32string_view chinese_punctuation = U"，。、：；！？（）「」“”‘’…→";

bool one_of(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// For each glyph, whether it belongs to a name: a run between spaces and
// Chinese punctuation that holds a letter, digit or sign of ASCII, such as
// 字幕.srt or a folder's path. Chinese text breaks between any two
// characters, a name never (but after a slash).
std::vector<bool> names(const std::vector<glyph>& g) {
    std::vector<bool> in_name(g.size(), false);
    std::size_t from = 0;
    for (std::size_t i = 0; i <= g.size(); ++i) {
        if (i < g.size() && g[i].c != ' ' && !one_of(chinese_punctuation, g[i].c)) continue;
        bool ascii = false;
        for (std::size_t k = from; k < i; ++k) ascii = ascii || g[k].c < 0x80;
        for (std::size_t k = from; k < i; ++k) in_name[k] = ascii;
        from = i + 1;
    }
    return in_name;
}

// How good a place it is to break before glyph i: 0 never, 1 after a slash
// (only for a path longer than a line), 2 at a space, beside Chinese
// punctuation or between Chinese characters.
int break_before(const std::vector<glyph>& g, const std::vector<bool>& in_name, std::size_t i) {
    const glyph& a = g[i - 1];
    const glyph& b = g[i];
    if (b.c == ' ') return 0;  // spaces go at the end of a line, not the start
    if (one_of(closing, b.c) || one_of(opening, a.c)) return 0;
    if (a.c == ' ') return 2;
    if (one_of(chinese_punctuation, a.c) || one_of(chinese_punctuation, b.c)) return 2;
    if (a.cols == 2 && b.cols == 2 && !in_name[i]) return 2;
    if (a.c == '\\' || a.c == '/') return 1;
    return 0;
}

// One line of text (no line end in it), broken to fit.
void wrap_line(std::string_view s, std::size_t width, std::string_view eol, std::string& out) {
    const std::size_t limit = width > 1 ? width - 1 : 1;
    const std::vector<glyph> g = glyphs(s);
    const std::vector<bool> in_name = names(g);
    std::size_t start = 0;  // glyph that begins the current line
    while (start < g.size()) {
        std::size_t cols = 0, end = start, best = 0, best_at = start;
        while (end < g.size() && cols + static_cast<std::size_t>(g[end].cols) <= limit) {
            cols += static_cast<std::size_t>(g[end].cols);
            ++end;
            if (end < g.size()) {
                const int q = break_before(g, in_name, end);
                if (q != 0 && static_cast<std::size_t>(q) >= best) {
                    best = static_cast<std::size_t>(q);
                    best_at = end;
                }
            }
        }
        if (end == start) end = start + 1;  // a character wider than the window
        // The rest fits, or trailing spaces alone overflow.
        std::size_t rest = end;
        while (rest < g.size() && g[rest].c == ' ') ++rest;
        if (rest == g.size()) {
            out.append(s.substr(g[start].at, g[end - 1].at + g[end - 1].size - g[start].at));
            break;
        }
        const std::size_t cut = best_at > start ? best_at : end;
        std::size_t last = cut;  // the spaces before the break are dropped
        while (last > start + 1 && g[last - 1].c == ' ') --last;
        out.append(s.substr(g[start].at, g[last - 1].at + g[last - 1].size - g[start].at));
        out.append(eol);
        start = cut;
        while (start < g.size() && g[start].c == ' ') ++start;
    }
}

}  // namespace

std::string wrap_lines(std::string_view text, std::size_t width, std::string_view eol) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        wrap_line(line, width, eol, out);
        if (nl == std::string_view::npos) break;
        out.append(eol);
        text.remove_prefix(nl + 1);
    }
    return out;
}

#ifndef _WIN32
// A terminal window on a POSIX system belongs to its shell, never to this
// program alone (console_win32.cpp holds the Windows side).
own_window::own_window() = default;
own_window::~own_window() = default;
void own_window::show(std::string_view) const {}
std::string fit_for_stderr(std::string text) { return text; }

namespace {

// Writes all of s to fd, retrying short writes and interruptions. Returns 0,
// or the errno of the failure.
int write_fully(int fd, std::string_view s) noexcept {
    for (std::size_t done = 0; done < s.size();) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ENOSPC;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

void init_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Opened read-only: a write to it fails as a write to a closed
            // stream would, and no output file can land on this number.
            system_handle nul(::open("/dev/null", O_RDONLY));
            if (nul.get() == fd) {
                (void)nul.release();  // it took the free number itself
            } else if (nul) {
                ::dup2(static_cast<int>(nul.get()), fd);
            }
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

void write_stdout(std::string_view s) {
    if (const int err = write_fully(STDOUT_FILENO, s)) {
        // A closed stream has a read-only stand-in (init_streams).
        if (err == EBADF) throw io_error(io_step::write_stdout, "", {cause::stdout_closed, ""});
        throw io_error(io_step::write_stdout, "", error_code_reason({err, std::generic_category()}));
    }
}

void write_stderr(std::string_view s) noexcept { write_fully(STDERR_FILENO, s); }
#endif

}  // namespace draft2srt
