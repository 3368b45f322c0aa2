// extract_caption: the caption rule, on a table of contents; and the same
// rule cut from a content's text as a JSON string writes it.
#include "caption.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json_text.hpp"

using draft2srt::extract_caption;
using json_text_check::json_text;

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

std::string cut_escaped(const std::string& text) {
    std::string out;
    draft2srt::append_caption_escaped(out, text);
    return out;
}

// Every content as each way of writing it gives what extract_caption gives,
// whatever stands before it (the scans go sixteen bytes at a time).
void expect_same_cut(const std::string& content) {
    for (const bool slashes : {false, true}) {
        std::string text;
        if (!json_text(content, slashes, text)) return;
        for (const std::string lead : {"", "x", "0000000", "\\\"abcdefghijklmnopqrstuvwxyz\\\\\\n"}) {
            const std::string full = lead + text;  // the lead is written as text already
            std::string decoded;
            // The lead decoded by hand: it holds only \", \\ and \n.
            for (std::size_t i = 0; i < lead.size(); ++i) {
                if (lead[i] != '\\') {
                    decoded += lead[i];
                    continue;
                }
                const char e = lead[++i];
                decoded += e == 'n' ? '\n' : e;
            }
            ASSERT_EQ(cut_escaped(full), extract_caption(decoded + content))
                << "content: " << content << "\ntext: " << full;
        }
    }
}

TEST(CaptionEscaped, CutsAsTheDecodedContentIsCut) {
    const std::string table[] = {
        "<font id=\"\" path=\"C:/fonts/a.ttf\"><color=(1.000000, 1.000000, 1.000000, "
        "1.000000)><size=8.000000>今天我们来聊一下</size></color></font>",
        "<font id=\"\"><size=8.000000>A</size></font>\n<font id=\"\"><size=8.000000>B</size></font>",
        "<size=8.000000>A</size><size=9.000000>B</size>",
        "<size=8.000000>A\nB</size>",
        "000>A\\nB</size",   // a backslash and an n: no line's end
        "000>A\\\nB</size",  // a backslash, then a line's end
        "000>A\\\\\nB</size\n000>C</size",
        "000>\"q\"\t\r\b\f</size",  // escapes in the caption: decoded
        "000>A</size\\",
        "000>A<\\/size",  // a backslash before the slash: no mark
        "\\000>A</size",
        "00\n0>A</size",
        "000\n>A</size",
        "000>A<\n/size",
        "000>A</si\nze",
        "000>A</size\n",
        "\n\n000>A</size\n",
        "\n",
        "",
        "000></size",
        "</size 000>A",
        "</size000>A</size",
        "000>A000>B</size",
        "0000000000000000000000>A</size</size</size</size</size</size",
        "x000>0123456789abcdef0123456789abcdef</size>0123456789abcdef",
        "000>0123456789abcde</siz",
        "000>A</sizx",  // a mark's first five bytes: no mark
        "000>A<\\/sizx",
        "000>0123456789abcdef</size",
        "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<000>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>></size<<<<<<<<<<<<<<<<<<<<<<<<",
        "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\n000>A</size",
    };
    for (const std::string& c : table) expect_same_cut(c);
}

TEST(CaptionEscaped, AgreesOnGeneratedContents) {
    // Contents made of the marks' bytes, line feeds, backslashes, quotes,
    // slashes and others, of every length up to 80.
    const std::vector<std::string> bits = {"0",  "000>", ">",   "<",  "</size", "/",  "size",
                                           "\n", "\\",   "\\n", "\"", "x",      "中", "\t"};
    std::mt19937 rng(35);
    for (int i = 0; i < 20000; ++i) {
        std::string c;
        const std::size_t n = rng() % 40;
        for (std::size_t k = 0; k < n; ++k) c += bits[rng() % bits.size()];
        expect_same_cut(c);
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
