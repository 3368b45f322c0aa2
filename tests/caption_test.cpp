// extract_caption: the caption rule, on a table of contents.
#include "caption.hpp"

#include <gtest/gtest.h>

#include <string>

using draft2srt::extract_caption;

namespace {

struct caption_case {
    const char* what;
    std::string content;
    std::string want;
};

TEST(ExtractCaption, CutsTheCaption) {
    const caption_case cases[] = {
        caption_case{"one styled run", "<size=8.000000>今天</size>", "今天"},
        caption_case{"typical mark-up",
                     "<font id=\"\" path=\"C:/fonts/a.ttf\"><color=(1.000000, 1.000000, 1.000000, "
                     "1.000000)><size=8.000000>今天我们来聊一下</size></color></font>",
                     "今天我们来聊一下"},
        caption_case{"two runs on one line: greedy to the last </size",
                     "<size=8.000000>A</size><size=9.000000>B</size>", "A</size><size=9.000000>B"},
        caption_case{"two runs on two lines are joined", "<size=8.000000>A</size>\n<size=9.000000>B</size>",
                     "AB"},
        caption_case{"</size only beyond a line feed", "<size=8.000000>A\nB</size>", ""},
        caption_case{"no 000> at all", "plain text</size>", ""},
        caption_case{"empty content", "", ""},
        caption_case{"four zeros before >", "<size=8.0000>X</size>", "X"},
        caption_case{"empty capture", "<size=8.000000></size>", ""},
        caption_case{"empty capture then a second line", "<size=8.000000></size>\n000>Y</size", "Y"},
        caption_case{"carriage return stays", "000>A\rB</size", "A\rB"},
        caption_case{"CR LF: the CR is part of the first line", "000>A</size>\r\n000>B</size", "AB"},
        caption_case{"U+2028 does not end a line", "000>A\u2028B</size", "A\u2028B"},
        caption_case{"later 000> inside the capture", "000>A000>B</size", "A000>B"},
        caption_case{"</size before 000> on the line", "</size 000>A", ""},
        caption_case{"</size before and after", "</size000>A</size", "A"},
        caption_case{"closing marker right after opening", "000></size", ""},
        caption_case{"markers overlap nothing: 000</size>", "000</size>", ""},
        caption_case{"three lines, middle without match", "000>A</size\nnone\n000>C</size", "AC"},
        caption_case{"empty lines and a trailing line feed", "\n\n000>A</size\n", "A"},
        caption_case{"NUL bytes are ordinary", std::string("000>A\0B</size", 13), std::string("A\0B", 3)}};
    for (const caption_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extract_caption(c.content), c.want) << c.what;
    }
}

TEST(ExtractCaptionLong, IsLinearOnAHundredMegabyteLine) {
    std::string big = "000>";
    big.append(100u << 20, 'x');
    big += "</size";
    EXPECT_EQ(extract_caption(big).size(), 100u << 20);
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "000>";
    EXPECT_EQ(extract_caption(many), "");  // no </size: nothing, and fast
}

}  // namespace
