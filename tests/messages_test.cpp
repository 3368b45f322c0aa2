// The message table: every text in both languages, filled in alike, and
// listed as it stands in the users' guide and in doc/formats.md.
#include "messages.hpp"

#include "file_io.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace draft2srt;

// The placeholders {1} … {9} of a text, in order.
std::multiset<char> placeholders(std::string_view s) {
    std::multiset<char> found;
    for (std::size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == '{' && s[i + 2] == '}' && s[i + 1] >= '1' && s[i + 1] <= '9') found.insert(s[i + 1]);
    return found;
}

bool has_chinese(std::string_view s) {
    // Every CJK ideograph and full-width sign is encoded from E3 80 80 on.
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0xE3) return true;
    return false;
}

TEST(Messages, EveryOneHasBothLanguagesWithTheSameArguments) {
    std::set<std::string_view> names;
    for (const message_row& r : message_table()) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(names.insert(r.name).second) << "a second row of that name";
        EXPECT_FALSE(r.en.empty());
        EXPECT_EQ(placeholders(r.zh), placeholders(r.en));
        EXPECT_TRUE(has_chinese(r.zh)) << r.zh;
        // The Chinese line ends its sentences with Chinese punctuation.
        EXPECT_EQ(r.zh.find("; "), std::string_view::npos) << r.zh;
    }
}

// The Chinese sentence is in the words a video maker's Windows uses, with
// the technical detail only in the brackets at its end, marked for support.
// The pieces of that detail (json_*, position) are never a sentence.
TEST(Messages, TheChineseSentenceHasNoJargonOutsideItsSupportDetail) {
    const std::set<msg> detail = {msg::json_syntax,    msg::json_extra_data, msg::json_too_deep,
                                  msg::json_surrogate, msg::json_hex_digit,  msg::position};
    const std::string_view unwanted[] = {"编辑器",   "字节",     "代理项",   "十六进制", "嵌套",
                                         "文档结束", "没有权限", "磁盘满了", "主人",     "\""};
    for (const message_row& r : message_table()) {
        if (detail.count(r.id)) continue;
        SCOPED_TRACE(r.name);
        std::string_view sentence = r.zh;
        if (const std::size_t at = sentence.rfind("（供技术支持参考："); at != std::string_view::npos) {
            EXPECT_TRUE(sentence.ends_with("）")) << "the detail stands at the end: " << r.zh;
            sentence = sentence.substr(0, at);
        }
        for (const std::string_view w : unwanted) {
            EXPECT_EQ(sentence.find(w), std::string_view::npos) << w << " in " << r.zh;
        }
    }
}

// File names the file layer gives as a list are joined in each language's
// way: a failed folder flush names both files, a note several kept files.
TEST(Messages, ListsOfFilesAreJoinedInEachLanguage) {
    io_error flush(io_step::flush, "", {cause::device_error, ""});
    flush.flushed = {"纯文本.txt", "字幕.srt"};
    const bilingual f = word(flush);
    EXPECT_EQ(f.zh,
              "纯文本.txt 和 字幕.srt 已经替换好了，但把文件夹的改动写到磁盘上时出错：读写磁盘时出错。");
    EXPECT_EQ(f.en,
              "cannot write 纯文本.txt and 字幕.srt: Input/output error while flushing the folder (the files "
              "were replaced)");
    const bilingual n = word(io_note{io_note::kind::left, "字幕.srt", {".a.old", ".b.old"}, {}});
    EXPECT_NE(n.zh.find(".a.old、.b.old（"), std::string::npos) << n.zh;
    EXPECT_NE(n.en.find(".a.old, .b.old, left"), std::string::npos) << n.en;
}

// Kept old files of one output are one note, with their number where there
// are several; a put-back file is said to be back, or, where this run then
// replaced it, to be replaced by the new file.
TEST(Messages, NotesOfKeptFilesSayTheirNumberAndWhatBecameOfThem) {
    struct note_case {
        io_note note;
        bool replaced;
        const char* zh;
        const char* en;
    };
    const note_case cases[] = {
        {{io_note::kind::left, "纯文本.txt", {".a.old"}, {}},
         false,
         "文件夹里还有一个旧的 纯文本.txt 备份 .a.old（之前某次导出失败时留下的），不需要的话可以放心删除。",
         "the folder still holds an old copy of 纯文本.txt, .a.old, left by an earlier export that failed; "
         "you "
         "may delete it if you do not need it"},
        {{io_note::kind::left, "纯文本.txt", {".a.old", ".b.old", ".c.old"}, {}},
         false,
         "文件夹里还有 3 个旧的 纯文本.txt "
         "备份：.a.old、.b.old、.c.old（之前导出失败时留下的），不需要的话可以放心删除。",
         "the folder still holds 3 old copies of 纯文本.txt, .a.old, .b.old, .c.old, left by earlier exports "
         "that failed; you may delete them if you do not need them"},
        {{io_note::kind::put_back, "纯文本.txt", {".a.old"}, {}},
         false,
         "文件夹里原来没有 纯文本.txt，已经把之前某次导出失败时留下的旧备份 .a.old 放回原处，改名为 "
         "纯文本.txt。",
         "纯文本.txt was missing: the old copy .a.old, left by an earlier export that failed, was put back "
         "as "
         "纯文本.txt"},
        {{io_note::kind::put_back, "纯文本.txt", {".a.old"}, {}},
         true,
         "文件夹里原来没有 纯文本.txt，之前某次导出失败时留下的旧备份 .a.old 已经换成了这次新写好的 "
         "纯文本.txt。",
         "纯文本.txt was missing: the old copy .a.old, left by an earlier export that failed, was replaced "
         "by "
         "the new 纯文本.txt"},
    };
    for (const note_case& c : cases) {
        const bilingual t = word(c.note, c.replaced);
        EXPECT_EQ(t.zh, c.zh);
        EXPECT_EQ(t.en, c.en);
    }
}

TEST(Messages, ArgumentsAreFilledInEachLanguage) {
    const bilingual t = say(msg::too_many_texts, {{"5", "5 entries"}, same("4"), same("5")});
    EXPECT_EQ(t.zh,
              "草稿里的字幕比第 2 条轨道上的片段多：有 5 条字幕，只有 4 个片段，第 5 条字幕没有时间。"
              "请在剪辑软件里检查第 2 条轨道，保存项目后再运行。");
    EXPECT_EQ(t.en,
              "draft_content.json: materials.texts has 5 entries but tracks[1].segments has 4: text 5 has no "
              "segment; check the second track in the video editor");
    // Arguments are put in as they are, braces and all.
    EXPECT_EQ(say(msg::reason_system, {same("{2} 100%")}).en, "{2} 100%");
    EXPECT_EQ(say(msg::position, {same("3"), same("12")}).zh, "第 3 行第 12 列");
}

// ---------------------------------------------- the guide and doc/formats.md

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A template as the documents show it: "…" for each argument.
std::string shown(std::string_view t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == '}') {
            out += "…";
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

// Where each kind of message begins, with its heading in both languages.
const std::map<msg, std::pair<std::string, std::string>> headings = {
    {msg::working_folder_unknown, {"运行和文件夹", "The run and the folder"}},
    {msg::draft_not_found, {"草稿", "The draft"}},
    {msg::json_syntax, {"草稿损坏时的具体问题", "What is wrong in a damaged draft"}},
    {msg::write_failed, {"写文件", "Writing the files"}},
    {msg::reason_access_denied, {"原因", "Reasons"}},
    {msg::advice_copy_elsewhere, {"怎么办", "What to do"}},
    {msg::window_agreed, {"窗口里的结束语", "What the window says at the end"}},
};

// The guide's list: a heading for each kind, then each message in Chinese
// and in English, indented; CR LF line ends, as Notepad wants them.
std::string guide_list() {
    std::string s = "\r\n";
    for (const message_row& r : message_table()) {
        if (const auto h = headings.find(r.id); h != headings.end())
            s += "【" + h->second.first + " " + h->second.second + "】\r\n\r\n";
        s += "  " + shown(r.zh) + "\r\n  " + shown(r.en) + "\r\n\r\n";
    }
    return s;
}

// doc/formats.md's table of every message.
std::string formats_list() {
    std::string s = "| message | 中文 | English |\n|---|---|---|\n";
    for (const message_row& r : message_table())
        s += "| `" + std::string(r.name) + "` | " + shown(r.zh) + " | " + shown(r.en) + " |\n";
    return s;
}

// Checks that the part of the file between the two marker lines is want;
// with DRAFT2SRT_UPDATE_DOCS set, puts it there instead.
void expect_section(const std::string& path, const std::string& begin, const std::string& end,
                    const std::string& want) {
    std::string doc = read_all(path);
    const std::size_t from = doc.find(begin);
    const std::size_t to = doc.find(end);
    ASSERT_NE(from, std::string::npos) << path << " lacks " << begin;
    ASSERT_NE(to, std::string::npos) << path << " lacks " << end;
    ASSERT_LT(from, to);
    const std::size_t body = from + begin.size();
    if (std::getenv("DRAFT2SRT_UPDATE_DOCS")) {
        doc.replace(body, to - body, want);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
        return;
    }
    EXPECT_EQ(doc.substr(body, to - body), want)
        << path << " does not list the messages as src/messages.cpp has them; DRAFT2SRT_UPDATE_DOCS=1 "
        << "build/debug/tests/unit_tests --gtest_filter='Messages.*' writes them in";
}

const std::string source = DRAFT2SRT_SOURCE_DIR;

TEST(Messages, TheGuideListsEveryOneAsItIsAndOpensInAnyNotepad) {
    const std::string path = source + "/packaging/使用说明.txt";
    expect_section(path, "Every message the program shows is listed below.）\r\n", "（信息列表到此为止。",
                   guide_list());
    const std::string guide = read_all(path);
    // Its Chinese half quotes with “…”, and says nothing of hidden files or
    // of clearing a kept old transcript: neither is what the program does.
    const std::string chinese = guide.substr(0, guide.find("draft2srt user's guide"));
    EXPECT_EQ(chinese.find('"'), std::string::npos) << "an ASCII quote in the Chinese half";
    for (const std::string untrue : {"隐藏文件", "自动清除", "自动删除"})
        EXPECT_EQ(guide.find(untrue), std::string::npos) << untrue;
    EXPECT_NE(guide.find("可以放心删除"), std::string::npos) << "a kept old transcript may be deleted";
    // UTF-8 with a byte-order mark and CR LF line ends: a Notepad that
    // guesses the encoding guesses right.
    EXPECT_EQ(guide.rfind("\xEF\xBB\xBF", 0), 0u);
    for (std::size_t i = guide.find('\n'); i != std::string::npos; i = guide.find('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && guide[i - 1] == '\r') << "a line feed without CR at byte " << i;
    }
}

TEST(Messages, DocFormatsListsEveryOneAsItIs) {
    expect_section(source + "/doc/formats.md", "<!-- every message, from src/messages.cpp -->\n",
                   "<!-- end of every message -->", formats_list());
}

}  // namespace
