// Valid and invalid UTF-8, each with the offset of its first bad sequence:
// the table that every check of UTF-8 is held to (find_invalid_utf8, and
// the JSON reader's check in strings).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utf8_cases {

struct utf8_case {
    std::string bytes;
    std::size_t bad;  // npos if it is valid
};

inline constexpr std::size_t ok = std::string_view::npos;

inline const std::vector<utf8_case> table = {
    {"plain", ok},
    {"\xE4\xBB\x8A\xE5\xA4\xA9", ok},  // 今天
    {"\xF0\x9F\x98\x80", ok},          // U+1F600
    {"\xF4\x8F\xBF\xBF", ok},          // U+10FFFF
    {"\xEF\xBB\xBF", ok},              // U+FEFF is valid text
    {"ab\xC0\x80", 2},                 // overlong NUL
    {"ab\xC1\xBF", 2},                 // overlong
    {"\xE0\x80\xAF", 0},               // overlong three bytes
    {"\xF0\x80\x80\xAF", 0},           // overlong four bytes
    {"x\xED\xA0\x80", 1},              // surrogate U+D800
    {"x\xED\xBF\xBF", 1},              // surrogate U+DFFF
    {"\xF4\x90\x80\x80", 0},           // past U+10FFFF
    {"\xF5\x80\x80\x80", 0},
    {"\xFF", 0},
    {"a\x80", 1},      // stray continuation
    {"a\xE4\xBB", 1},  // cut short at the end
    {"a\xE4\xBB"
     "b",
     1},  // cut short by an ASCII byte
};

}  // namespace utf8_cases
