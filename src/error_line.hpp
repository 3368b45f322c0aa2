// The error line: how main reports a failed run on standard error.
#pragma once

#include <string>
#include <string_view>

#include "messages.hpp"

namespace draft2srt {

// One line of the error report: prefix and the message, then the line end.
// Control characters (from a folder's name, say) are escaped as \n, \t,
// \r, \xNN or \uXXXX, and bytes that are not UTF-8 as \xNN.
std::string error_line(std::string_view message, std::string_view prefix = "draft2srt: error: ");

// The error report for a failed run: the Chinese line ("draft2srt: 错误："),
// then the English line ("draft2srt: error: ").
std::string error_lines(const bilingual& message);

}  // namespace draft2srt
