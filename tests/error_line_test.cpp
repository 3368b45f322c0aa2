/*
 * Checks that error_line puts the English tag before a message and the platform line end after it,
 * escaping whatever would split the line or break UTF-8, and that error_lines gives the Chinese
 * line first, then the English one, both escaped the same way.
 */
#include "error_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.hpp"

namespace {

// The error line is one line of valid UTF-8 whatever a folder's name holds.
TEST(ErrorLine, EscapesWhatWouldBreakTheLine) {
    struct c {
        const char* what;
        std::string message, shown;
    };
    const std::vector<c> cases = {
        {"plain text and Chinese stay", "not found in /视频/项目 1", "not found in /视频/项目 1"},
        {"line feed, tab, carriage return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"other C0 controls and DEL",
         std::string("a\x01"
                     "b\x1b"
                     "c\x7f",
                     6),
         "a\\x01b\\x1Bc\\x7F"},
        {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
        {"C1 controls",
         "a\xc2\x85"
         "b\xc2\x9f",
         "a\\u0085b\\u009F"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"other characters that begin E2 80 stay: quotes, an ellipsis", "“只读”…", "“只读”…"},
        {"bytes that are not UTF-8",
         "bad\xff"
         "x\xe4\xbb",
         "bad\\xFFx\\xE4\\xBB"},
        {"a backslash stays", "C:\\视频", "C:\\视频"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(draft2srt::error_line(k.message), "draft2srt: error: " + k.shown + draft2srt::line_end)
            << k.what;
    }
}

// An error is the Chinese line, then the English line, each escaped alike.
TEST(ErrorLines, AreTheChineseLineThenTheEnglishLine) {
    const std::string eol = draft2srt::line_end;
    EXPECT_EQ(
        draft2srt::error_lines({"找不到 /视频/a\nb", "not found in /视频/a\nb"}),
        "draft2srt: 错误：找不到 /视频/a\\nb" + eol + "draft2srt: error: not found in /视频/a\\nb" + eol);
}

}  // namespace
