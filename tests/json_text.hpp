// A text as a JSON string writes it, for the tests and the fuzz target of
// the caption cut made from a content's text.
#pragma once

#include <string>
#include <string_view>

namespace json_text_check {

// Appends s to out as a JSON string's text (no quotes around it) with
// escapes of one character only: \" \\ \n \r \t \b \f, and with slashes
// every '/' as \/. False where a byte would need a \u escape (another
// control character).
inline bool json_text(std::string_view s, bool slashes, std::string& out) {
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '/':
                out += slashes ? "\\/" : "/";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) return false;
                out += c;
        }
    }
    return true;
}

}  // namespace json_text_check
