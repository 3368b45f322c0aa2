#include "caption.hpp"

#include <cstring>

namespace draft2srt {

void append_caption(std::string& out, std::string_view content) {
    static constexpr std::string_view open = "000>";
    static constexpr std::string_view close = "</size";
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
        const std::size_t a = line.find(open);
        if (a != std::string_view::npos) {
            const std::size_t b = line.rfind(close);
            if (b != std::string_view::npos && b >= a + open.size()) {
                out.append(line.substr(a + open.size(), b - a - open.size()));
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
