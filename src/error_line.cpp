#include "error_line.hpp"

#include <cstddef>

#include "utf8.hpp"

namespace draft2srt {

namespace {

// Appends prefix and the byte c as two hexadecimal digits.
void append_hex(std::string& out, std::string_view prefix, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += prefix;
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Appends valid UTF-8 text with its control characters escaped: C0 controls
// and DEL as \n, \t, \r or \xNN, C1 controls and the line and paragraph
// separators (U+2028, U+2029) as \uXXXX.
void append_escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        const auto third = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex(out, "\\x", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            append_hex(out, "\\u00", next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            out += third == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
}

}  // namespace

std::string error_line(std::string_view message, std::string_view prefix) {
    std::string line(prefix);
    // Bytes that are not UTF-8 (from a folder's name, say) are shown as \xNN,
    // so the line is always valid UTF-8.
    while (!message.empty()) {
        const std::size_t bad = find_invalid_utf8(message);
        append_escaped(line, message.substr(0, bad));
        if (bad == std::string_view::npos) break;
        append_hex(line, "\\x", static_cast<unsigned char>(message[bad]));
        message.remove_prefix(bad + 1);
    }
    return line + line_end;
}

std::string error_lines(const bilingual& message) {
    return error_line(message.zh, "draft2srt: 错误：") + error_line(message.en);
}

}  // namespace draft2srt
