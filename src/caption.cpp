#include "caption.hpp"

#include <cstring>

namespace draft2srt {

namespace {

constexpr std::string_view open_mark = "000>";
constexpr std::string_view close_mark = "</size";

// Offset of the first "000>" in line, or npos. Styled content is full of
// zeros ("1.000000") and has few '>', so the '>' are looked for.
std::size_t find_open(std::string_view line) {
    std::size_t from = open_mark.size() - 1;
    while (from < line.size()) {
        const void* gt = std::memchr(line.data() + from, '>', line.size() - from);
        if (gt == nullptr) return std::string_view::npos;
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(gt) - line.data());
        if (line.compare(i - 3, 3, "000") == 0) return i - 3;
        from = i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void append_caption(std::string& out, std::string_view content) {
    std::size_t pos = 0;
    const std::size_t n = content.size();
    while (pos < n) {
        const void* nl = std::memchr(content.data() + pos, '\n', n - pos);
        const std::size_t line_end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - content.data()) : n;
        const std::string_view line = content.substr(pos, line_end - pos);
        // On one line the leftmost "000>" opens the match and the greedy
        // capture runs to the last "</size"; after it the line holds no
        // further "</size", so a line gives at most one capture.
        const std::size_t a = find_open(line);
        if (a != std::string_view::npos) {
            const std::size_t b = line.rfind(close_mark);
            if (b != std::string_view::npos && b >= a + open_mark.size()) {
                out.append(line.substr(a + open_mark.size(), b - a - open_mark.size()));
            }
        }
        pos = line_end + 1;
    }
}

std::string extract_caption(std::string_view content) {
    std::string out;
    append_caption(out, content);
    return out;
}

}  // namespace draft2srt
