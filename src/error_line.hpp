// The error line: how main reports a failed run on standard error.
#pragma once

#include <string>
#include <string_view>

namespace draft2srt {

// The error report for a failed run: "draft2srt: error: " and the message
// on one line, then the line end. Control characters (from a folder's name,
// say) are escaped as \n, \t, \r, \xNN or \uXXXX, and bytes that are not
// UTF-8 as \xNN.
std::string error_line(std::string_view message);

}  // namespace draft2srt
