// The console window: when the program waits for a key at the end (only in
// a console window of its own with all three standard streams on it), and
// how its messages are broken to the window's width.
#include "console.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using draft2srt::console_state;

// One row of the table: the console_state braces hold a number and three flags. Going by the rows'
// descriptions, the number counts the processes on the console, and the flags say whether input,
// output and errors are each on it.
struct wait_case {
    const char* what;
    console_state console;
    bool waits;
};

// Only the first row waits, with a count of 1 and all three flags set. A count of 0, 2 or 3, or
// any one flag cleared, gives false.
TEST(WaitsForKey, OnlyInAConsoleOfItsOwnWithNothingRedirected) {
    const wait_case cases[] = {
        {"double-click: a console of its own", {1, true, true, true}, true},
        {"started from cmd or PowerShell: the shell shares the console", {2, true, true, true}, false},
        {"cmd /c from a shell: three processes", {3, true, true, true}, false},
        {"no console at all", {0, false, false, false}, false},
        {"own console, input redirected from NUL", {1, false, true, true}, false},
        {"own console, output to a pipe or file", {1, true, false, true}, false},
        {"own console, errors to a file", {1, true, true, false}, false},
        {"own console, nothing on it", {1, false, false, false}, false},
        {"shared console, input redirected", {2, false, true, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(draft2srt::waits_for_key(c.console), c.waits) << c.what;
}

}  // namespace

namespace {

using draft2srt::wrap_lines;

// The lines of wrap_lines' result, joined by "|" for a readable table.
std::string wrapped(const std::string& text, std::size_t width) {
    // wrap_lines is asked for "\n" line ends, so every line end in its result becomes "|": those
    // it inserts and the text's own. The "ab\ncd\r\nef" row shows that the CR of a CR LF does not
    // survive.
    std::string s = wrap_lines(text, width, "\n");
    for (char& c : s)
        if (c == '\n') c = '|';
    return s;
}

// width is the window's width in columns. A line may fill at most width - 1 of them.
struct wrap_case {
    const char* what;
    std::string text;
    std::size_t width;
    std::string lines;  // joined by "|"
};

// Worked cases: "abcd efgh" is 9 columns and fits a width of 10, while "abcd efghi" is 10 and
// breaks at the space. At width 11 the Chinese row gets 10 columns, which is five characters of
// two columns each.
TEST(WrapLines, FillAtMostOneColumnLessThanTheWindowAndBreakWhereAReaderExpects) {
    const wrap_case cases[] = {
        {"fits: unchanged", "draft2srt: error", 80, "draft2srt: error"},
        {"exactly width - 1 columns fit", "abcd efgh", 10, "abcd efgh"},
        {"width columns do not", "abcd efghi", 10, "abcd|efghi"},
        {"at spaces, never inside a word", "draft2srt: error: cannot write", 16,
         "draft2srt:|error: cannot|write"},
        {"the spaces at a break are dropped", "aaa   bbb", 6, "aaa|bbb"},
        {"and after a word of one letter", "a    bbbbbbbb", 6, "a|bbbbb|bbb"},
        {"a window one column wide: a character a line, a wide one too", "ab字", 1, "a|b|字"},
        {"two characters wider than the window: one a line", "字字", 1, "字|字"},
        {"Chinese counts two columns a character", "这个文件夹里另一个程序正在运行", 11,
         "这个文件夹|里另一个程|序正在运行"},
        {"after Chinese punctuation", "json。请把", 8, "json。|请把"},
        {"never inside a name that holds Chinese", "写入了 纯文本.txt 和 字幕.srt", 16,
         "写入了|纯文本.txt 和|字幕.srt"},
        {"a path with Chinese folders only after a backslash", "在 Z:\\tmp\\视频项目\\第一集 里", 20,
         "在|Z:\\tmp\\视频项目\\|第一集 里"},
        {"Chinese after a space in a folder's name still breaks, so the line is filled",
         "文件夹 D:\\剪辑 新的视频项目 里另一个程序正在运行", 31,
         "文件夹 D:\\剪辑 新的视频项目 里|另一个程序正在运行"},
        {"nor inside a name whose only ASCII is its first letter", "一二 B站视频项目", 12,
         "一二|B站视频项目"},
        {"never before closing punctuation", "一二三四，五六", 9, "一二三|四，五六"},
        {"never after an opening bracket", "一二三（四五", 9, "一二三|（四五"},
        {"never before a closing bracket", "一二三（四五）六", 13, "一二三（四|五）六"},
        {"a path longer than a line after a backslash", "in C:\\Users\\someone\\Videos\\project", 20,
         "in|C:\\Users\\someone\\|Videos\\project"},
        {"a path that fits the next line stays whole", "in C:\\Users\\someone", 17, "in|C:\\Users\\someone"},
        {"a word longer than a line, where nothing else will do", "abcdefghij", 5, "abcd|efgh|ij"},
        {"its own line ends kept", "ab\ncd\r\nef", 80, "ab|cd|ef"},
        {"an empty line kept", "\nab\n", 80, "|ab|"},
    };
    for (const wrap_case& c : cases) EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.what;
}

// Width 5 leaves 4 columns, so "aaa bbb" breaks at its space. The text's own "\n" also comes out
// as the asked "\r\n".
TEST(WrapLines, GiveTheLineEndAsked) { EXPECT_EQ(wrap_lines("aaa bbb\nc", 5, "\r\n"), "aaa\r\nbbb\r\nc"); }

// Each wide range at both its ends, and the characters just outside.
TEST(Columns, EachWideRangeFromItsFirstToItsLastCharacter) {
    using draft2srt::columns;
    // The inclusive first and last code points of each range expected to take two columns.
    const std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F}, {0x2018, 0x2019}, {0x201C, 0x201D},   {0x2026, 0x2026}, {0x2190, 0x21FF},
        {0x2E80, 0x303E}, {0x3040, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
        {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
    };
    // Each end must count 2 and the code point just outside it 1, so no two ranges may touch:
    // 0x2019 and 0x201C leave 0x201A and 0x201B narrow. A failure prints the code point in hex.
    for (const auto& [first, last] : wide) {
        EXPECT_EQ(columns(first), 2) << std::hex << static_cast<unsigned long>(first);
        EXPECT_EQ(columns(last), 2) << std::hex << static_cast<unsigned long>(last);
        EXPECT_EQ(columns(first - 1), 1) << std::hex << static_cast<unsigned long>(first - 1);
        EXPECT_EQ(columns(last + 1), 1) << std::hex << static_cast<unsigned long>(last + 1);
    }
}

TEST(Columns, WideAndFullWidthCharactersTakeTwo) {
    using draft2srt::columns;
    for (const char32_t c : {U'字', U'，', U'（', U'“', U'→', U'…', U'가', U'Ａ'})
        EXPECT_EQ(columns(c), 2) << static_cast<unsigned long>(c);
    // The narrow ones include a backslash, an accented Latin letter and U+FF71, which lies past
    // the 0xFF00 to 0xFF60 range.
    for (const char32_t c : {U'a', U' ', U'\\', U'é', U'ｱ'})
        EXPECT_EQ(columns(c), 1) << static_cast<unsigned long>(c);
}

}  // namespace
