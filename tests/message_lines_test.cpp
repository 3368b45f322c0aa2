// What the tool prints on standard error, held whole: every message, for
// each cause and step it comes from, as the two lines (Chinese, then
// English) a run prints; and every errno the file layer words, at each kind
// of step, with its cause and its advice, the outputs left a pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console.hpp"
#include "drafts.hpp"
#include "errno_words.hpp"
#include "error_line.hpp"
#include "export_run.hpp"
#include "file_io_internal.hpp"
#include "hidden_names.hpp"
#include "messages.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace draft2srt;
using detail::file_ref;
using detail::file_system;
using detail::old_file;
using detail::result;
using test_files::Folder;
using test_files::read_file;
using test_files::write_file;

// The folder as messages name it (the run is told this; the real path is a
// temporary one).
const std::string shown = "D:\\剪辑\\我的项目";
const std::string transcript = transcript_name, subtitles = subtitles_name, draft = draft_name;
const std::string old_text = "old text", old_srt = "old srt";

// ------------------------------------------------------------ capturing

// What f printed on standard error, standard output going to out (or to a
// file that is thrown away).
std::string stderr_of(const std::function<void()>& f, int out = -1) {
    // Both stdio streams are flushed before the descriptors move, so text buffered earlier goes to
    // the real streams and not into this capture.
    std::fflush(stdout);
    std::fflush(stderr);
    // Two anonymous temporary files: one holds what goes to standard error, and the other takes
    // standard output when the caller gives no descriptor. Both are removed when closed.
    FILE* err_file = std::tmpfile();
    FILE* out_file = std::tmpfile();
    // Copies of descriptors 2 and 1, kept so that restore can put the real streams back once f is
    // done.
    const int saved_err = ::dup(2), saved_out = ::dup(1);
    ::dup2(fileno(err_file), 2);
    ::dup2(out >= 0 ? out : fileno(out_file), 1);
    // Points descriptors 2 and 1 back at the saved copies, then closes the copies. It runs on both
    // the normal and the throwing path, so a failing f never leaves later tests writing into this
    // capture.
    const auto restore = [&] {
        ::dup2(saved_err, 2);
        ::dup2(saved_out, 1);
        ::close(saved_err);
        ::close(saved_out);
    };
    // A throw from f is passed on only after the streams are restored; its output is then not
    // returned.
    try {
        f();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // The capture is read back from its start, byte by byte, after the streams are restored.
    // Anything f wrote to descriptor 2 is therefore complete in the file.
    std::string text;
    std::rewind(err_file);
    for (int c; (c = std::fgetc(err_file)) != EOF;) text += static_cast<char>(c);
    // Closing each temporary file also deletes it. out_file is closed even when the caller's
    // descriptor was used instead.
    std::fclose(err_file);
    std::fclose(out_file);
    return text;
}

// The hidden names a run makes, with their random part as X's.
std::string without_random_names(const std::string& s) { return hidden_names::masked(s); }

// A whole run in the folder, in process, as main has it: the error it ends
// with printed as main prints it, after anything the run printed itself.
void run_export(const work_folder& dir) {
    // Only tool_error is caught here. Any other exception leaves the run and fails the test
    // through gtest.
    try {
        export_run(dir, shown);
    } catch (const tool_error& e) {
        // The error is printed after whatever the run itself wrote, so notes come before the error
        // lines, as the table expects.
        write_stderr(error_lines(e.text));
    }
}

// ------------------------------------------------------------ a failing file system

// Stands in for the system's primitives: passes every call on to them but
// the ones a rule names, by the primitive and its calls (from 1), which
// fail with why (or as held by another program) and are not made.
class scripted_files final : public file_system {
public:
    // One failing stretch of a primitive: calls first to last of it, counted from 1. With the
    // defaults, {"write"} fails every write.
    struct rule {
        std::string primitive;
        int first = 1, last = INT_MAX;  // the calls of it that fail
    };
    // Every rule is checked on every call, so several rules, on the same primitive or on different
    // ones, can be active at once.
    std::vector<rule> rules;
    // The reason every failing call reports, unless held is set.
    reason why;
    // When set, failing calls report detail::held_result in place of why, as if another program
    // had the file open.
    bool held = false;
    // When set, exchange always answers unsupported, so the run has to take another way to swap
    // the files.
    bool no_exchange = false;
    // The number of calls made so far of each primitive, failing or not; tests read it to check
    // that a step was reached.
    std::map<std::string, int> calls;

    // Each call is counted before the rules are checked, so call numbers run on across the whole
    // replacement. With the rule {"rename", 2, 3}, the first rename passes, the second and third
    // fail, and the fourth passes again.
    bool fails(const std::string& p) {
        const int n = ++calls[p];
        for (const rule& r : rules)
            if (r.primitive == p && n >= r.first && n <= r.last) return true;
        return false;
    }
    // Chooses the failing result: detail::held_result when held is set, else detail::failed with
    // why.
    result refused() const { return held ? detail::held_result : detail::failed(why); }

// #call turns the method name into the counter key, so a rule's primitive string must spell the
// method exactly. A failing call returns at once and the real primitive is never made, so nothing
// on disk changes for it.
#define D2S_PASS(call, ...)             \
    if (fails(#call)) return refused(); \
    return real.call(__VA_ARGS__)

    result link_at(const work_folder& d, const std::string& n, std::optional<std::string>& to) override {
        D2S_PASS(link_at, d, n, to);
    }
    result inspect(const work_folder& d, const std::string& t, old_file& o) override {
        D2S_PASS(inspect, d, t, o);
    }
    result create(const work_folder& d, file_ref& f) override { D2S_PASS(create, d, f); }
    result write(file_ref& f, std::string_view b) override { D2S_PASS(write, f, b); }
    result copy_attributes(file_ref& f, const old_file& o) override { D2S_PASS(copy_attributes, f, o); }
    // start_writeback is noexcept and returns nothing, so it is never counted and cannot be made
    // to fail.
    void start_writeback(file_ref& f) noexcept override { real.start_writeback(f); }
    result flush(file_ref& f) override { D2S_PASS(flush, f); }
    result name(const work_folder& d, file_ref& f, const std::string& n) override { D2S_PASS(name, d, f, n); }
    result exchange(const work_folder& d, file_ref& a, file_ref& b) override {
        // The unsupported answer is given before fails() is called, so with no_exchange set the
        // exchange counter stays at zero and no exchange rule applies.
        if (no_exchange) return {result::kind::unsupported, {}};
        D2S_PASS(exchange, d, a, b);
    }
    result rename(const work_folder& d, file_ref& f, const std::string& to, file_ref* h) override {
        D2S_PASS(rename, d, f, to, h);
    }
    result remove(const work_folder& d, file_ref& f) override { D2S_PASS(remove, d, f); }
    // still_held, exists and modified pass straight through: they are neither counted nor made to
    // fail.
    bool still_held(const work_folder& d, const std::string& n) override { return real.still_held(d, n); }
    bool exists(const work_folder& d, const std::string& n) override { return real.exists(d, n); }
    std::vector<std::string> list(const work_folder& d, const std::function<bool(std::string_view)>& w,
                                  bool links) override {
        // A failing listing does not report an error: it returns an empty list, so the run finds
        // no leftovers at all.
        if (fails("list")) return {};
        return real.list(d, w, links);
    }
    std::int64_t modified(const work_folder& d, const std::string& n) override { return real.modified(d, n); }
    result flush_folder(const work_folder& d) override { D2S_PASS(flush_folder, d); }
#undef D2S_PASS

private:
    // The real primitives that every call is passed on to when no rule fails it.
    file_system& real = detail::system_files();
};

// The new pair, each file's bytes given by a writer that feeds them to the sink. The later checks
// look for "new text" and "new srt" to tell whether the new files went in.
std::vector<output_file> new_pair() {
    return {{transcript, [](const byte_sink& s) { s("new text"); }},
            {subtitles, [](const byte_sink& s) { s("new srt"); }}};
}

// The old pair, holding old_text and old_srt, which a refused run must leave as it was.
void lay_old_outputs(const fs::path& p) {
    write_file(p / transcript, old_text);
    write_file(p / subtitles, old_srt);
}

// The pair replaced over sys in dir as a run replaces it, what it tells
// and the error it ends with printed as a run prints them.
void replace_over(scripted_files& sys, const work_folder& dir) {
    // Notes the run gives along the way are worded and gathered here, so they can be printed as
    // one block before any error.
    std::string notes;
    try {
        detail::replace_files_over(sys, dir, new_pair(), {draft}, true,
                                   [&](const io_note& n) { notes += plain_lines(word(n)); });
        // The expected lines show the notes ending with one empty line. When there are no notes,
        // nothing is printed.
        if (!notes.empty()) write_stderr(notes + line_end);
    } catch (const io_error& e) {
        // On an io_error the notes gathered so far are still printed first, then the worded error
        // as two lines.
        if (!notes.empty()) write_stderr(notes + line_end);
        write_stderr(error_lines(word(e)));
    }
}

// ------------------------------------------------------------ every message

// How a case runs: lays out the project folder, runs, and gives what was
// printed on standard error.
using runner = std::function<std::string(const Folder&)>;

// An export in the folder laid out so.
runner exported(std::function<void(const fs::path&)> lay_out) {
    // The case's folder is laid out first, and only then is the work_folder opened on it and the
    // export run with standard error captured.
    return [lay_out](const Folder& f) {
        lay_out(f.path());
        const work_folder dir(f.path());
        return stderr_of([&] { run_export(dir); });
    };
}

// An export of the given draft in a folder with the old outputs.
runner exported_draft(const std::string& json) {
    // The draft is written as given, even empty or not JSON, beside an old pair for the run to
    // replace.
    return exported([json](const fs::path& p) {
        write_file(p / draft, json);
        lay_old_outputs(p);
    });
}

// The pair replaced over the old pair (or, without old_outputs, none) by
// primitives failing as configure sets them up.
runner faulty(std::function<void(scripted_files&)> configure, bool old_outputs = true) {
    // The draft holds only "{}" because replace_over never reads it; it is there so the draft's
    // name is in the folder.
    return [configure, old_outputs](const Folder& f) {
        write_file(f / draft, "{}");
        if (old_outputs) lay_old_outputs(f.path());
        // A fresh scripted_files is set up for each run, so call counts never carry over from one
        // case to the next.
        const work_folder dir(f.path());
        scripted_files sys;
        configure(sys);
        // The random part of the hidden names the run makes is masked, so the expected lines can
        // hold .纯文本.txt.XXXXXXXXXXXXXXXX.old.
        return without_random_names(stderr_of([&] { replace_over(sys, dir); }));
    };
}

// Primitives that fail at the given calls of one, with errno err.
std::function<void(scripted_files&)> failing(std::vector<scripted_files::rule> rules, int err) {
    // The rules and reason are copied into the capture, so the configurer can run long after this
    // call returns.
    return [rules, err](scripted_files& s) {
        s.rules = rules;
        s.why = detail::errno_reason(err);
    };
}
// The same with a cause the primitives give of their own (read-only and
// unfollowed links on Windows, another user's file where the run is not root's).
std::function<void(scripted_files&)> failing(std::vector<scripted_files::rule> rules, cause c) {
    // The cause is given with an empty detail string; only the cause is set.
    return [rules, c](scripted_files& s) {
        s.rules = rules;
        s.why = {c, ""};
    };
}

// Old copies of an output that earlier runs kept, each made the given
// number of hours ago.
void kept_copies(const fs::path& p, const std::string& output,
                 const std::vector<std::pair<std::string, int>>& copies) {
    // Each copy is named with fourteen zeros before its tag as the random part. For output 字幕.srt
    // and tag "a1", the name is .字幕.srt.00000000000000a1.old.
    for (const auto& [tag, hours] : copies) {
        const fs::path file = p / ("." + output + ".00000000000000" + tag + ".old");
        write_file(file, "kept " + tag);
        // Each copy's time is set back by its hours. With {"a1", 3}, {"b2", 1} and {"c3", 2},
        // newest first is b2, c3, a1, the order the table expects.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    }
}

// A draft the export accepts: one segment from 0 lasting 1000, and the one caption 你好. It is used
// wherever a case needs the draft itself to pass.
const std::string good_draft = drafts::draft(drafts::seg(0, 1000), drafts::text("你好"));

// A draft whose second track holds the one given segment, and one caption.
std::string one_segment(const std::string& start, const std::string& duration) {
    // Start and duration are given as strings, so values past the range of an integer can be
    // written into the draft as they stand.
    return drafts::draft(drafts::seg(start, duration), drafts::text("你好"));
}

// The English error prefix. The two below are the Chinese error prefix and the prefix of notes,
// which both languages share.
const std::string E = "draft2srt: error: ";
const std::string Z = "draft2srt: 错误：";
const std::string N = "draft2srt: ";

// The English words of a Chinese line but for the names it may hold: the
// program's, the files' and the folder's, Windows, UTF-8 and UTF-16, BOM;
// and for the detail for support, in brackets.
std::string english_words(std::string zh) {
    zh = hidden_names::left_out(zh);
    // Longer names come before the ones they contain: draft_content.json.txt before
    // draft_content.json, and draft2srt.exe before draft2srt. Otherwise the short name would be
    // cut out first and leave "txt" or "exe" behind as English letters.
    for (const std::string& name :
         std::vector<std::string>{"draft2srt: 错误：", "draft2srt: ", "draft_content.json.txt",
                                  "draft_content.json", "draft2srt.exe", "draft2srt", "/tmp/elsewhere.txt",
                                  shown, "Windows", "UTF-16", "UTF-8", "BOM"}) {
        // Every occurrence is replaced, not only the first, because one message can name a file
        // several times.
        for (std::size_t at; (at = zh.find(name)) != std::string::npos;) zh.replace(at, name.size(), " ");
    }
    // The support detail is cut out from its opening full-width bracket to its closing one, or to
    // the end if it is never closed. It may hold English, as in "materials.texts[0]: expected an
    // object".
    const std::string detail = "（供技术支持参考：";
    for (std::size_t at; (at = zh.find(detail)) != std::string::npos;) {
        const std::size_t end = zh.find("）", at);
        zh.erase(at, end == std::string::npos ? std::string::npos : end + std::string("）").size() - at);
    }
    // Only ASCII letters are kept. Digits, punctuation and Chinese characters never count as
    // English words, so "第 6 字节" leaves nothing behind.
    std::string words;
    for (const char c : zh)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) words += c;
    // The outputs' names, as in 纯文本.txt and 字幕.srt.
    for (const std::string ext : {"txt", "srt"})
        for (std::size_t at; (at = words.find(ext)) != std::string::npos;) words.erase(at, ext.size());
    // An empty result means the line held no English words beyond the allowed names and details.
    return words;
}

// One row of the message table: a label for failures, how to run the case, and the exact lines
// expected.
struct line_case {
    const char* what;
    runner run;
    // An empty string in the list stands for the blank line that ends a block of notes.
    std::vector<std::string> lines;  // standard error, line by line
};

// Each line gets its own newline, so an empty entry gives a blank line and an empty list gives "".
// That is what a run that prints nothing must match, as in "a start at the lowest value".
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// Every message a run can end with or tell on the way, from the input or
// the fault that gives it: exactly the lines printed, in both languages.
TEST(MessageLines, EachCauseAndStepPrintsItsTwoExactLines) {
    // clang-format off
    const line_case cases[] = {
        // the draft
        {"no draft", exported([](const fs::path&) {}),
         {Z + "在文件夹 D:\\剪辑\\我的项目 里找不到草稿 draft_content.json。请把 draft2srt.exe 放进有 draft_content.json 的项目文件夹里再运行。",
          E + "draft_content.json not found in D:\\剪辑\\我的项目: run draft2srt in the project's folder"}},
        {"a draft renamed with an extension Windows hides",
         exported([](const fs::path& p) { write_file(p / "draft_content.json.txt", good_draft); }),
         {Z + "在文件夹 D:\\剪辑\\我的项目 里找不到 draft_content.json，但有一个 draft_content.json.txt：Windows 隐藏了它最后的扩展名，所以它看起来就是 draft_content.json。请先让文件资源管理器显示扩展名（Windows 10：点“查看”，勾选“文件扩展名”；Windows 11：点“查看”→“显示”→“文件扩展名”），再把它改名为 draft_content.json。",
          E + "draft_content.json not found in D:\\剪辑\\我的项目, but draft_content.json.txt is there: Windows hides its last extension, so it looks like draft_content.json; first make File Explorer show extensions (Windows 10: View, tick File name extensions; Windows 11: View, Show, File name extensions), then rename it to draft_content.json"}},
        {"the draft is a folder", exported([](const fs::path& p) { fs::create_directory(p / draft); }),
         {Z + "无法读取草稿 draft_content.json：同名的是一个文件夹。请把它改名或移走，再运行一次。",
          E + "cannot read draft_content.json: it is a folder; rename it or move it away, then run again"}},
        {"the draft is a FIFO", exported([](const fs::path& p) { ::mkfifo((p / draft).c_str(), 0644); }),
         {Z + "无法读取草稿 draft_content.json：同名的不是普通的文件。请把它改名或移走，再运行一次。",
          E + "cannot read draft_content.json: it is not a regular file; rename it or move it away, then run again"}},
        {"the draft is a link to nothing",
         exported([](const fs::path& p) { fs::create_symlink("gone.json", p / draft); }),
         {Z + "无法读取草稿 draft_content.json：它是一个链接，指向的文件不存在。请删掉这个链接，再运行一次。",
          E + "cannot read draft_content.json: it is a link to a file that does not exist; remove the link, then run again"}},
        {"the draft is a link to itself",
         exported([](const fs::path& p) { fs::create_symlink(draft, p / draft); }),
         {Z + "无法读取草稿 draft_content.json：它经过的链接太多，或者几个链接互相指向，找不到真正的文件。请删掉这个链接，再运行一次。",
          E + "cannot read draft_content.json: Too many levels of symbolic links; remove the link, then run again"}},
        {"an empty draft", exported_draft(""),
         {Z + "草稿 draft_content.json 是一个空文件。请在剪辑软件里打开项目、重新保存，再运行一次。",
          E + "draft_content.json: the file is empty; save the project again in the editor, then run again"}},
        {"a byte-order mark", exported_draft("\xEF\xBB\xBF" + good_draft),
         {Z + "草稿 draft_content.json 的开头多了一个看不见的标记（BOM），草稿不能有它。请用记事本打开它，点“文件”→“另存为”，把“编码”选为“UTF-8”（不要选“带有 BOM 的 UTF-8”），保存后再运行。",
          E + "draft_content.json: the file begins with an invisible mark (a byte-order mark) that a draft must not have; open it in Notepad, choose File, Save as, set Encoding to \"UTF-8\" (not \"UTF-8 with BOM\") and save it"}},
        {"a UTF-16 LE mark alone", exported_draft("\xFF\xFE"),
         {Z + "草稿 draft_content.json 是 UTF-16 编码的文本。请把它另存为 UTF-8 编码，再运行。",
          E + "draft_content.json: the file is UTF-16 text; save the draft as UTF-8"}},
        {"a UTF-16 BE mark alone", exported_draft("\xFE\xFF"),
         {Z + "草稿 draft_content.json 是 UTF-16 编码的文本。请把它另存为 UTF-8 编码，再运行。",
          E + "draft_content.json: the file is UTF-16 text; save the draft as UTF-8"}},
        {"UTF-16 without a mark", exported_draft(std::string("{\0\"\0", 4)),
         {Z + "草稿 draft_content.json 是 UTF-16 编码的文本。请把它另存为 UTF-8 编码，再运行。",
          E + "draft_content.json: the file is UTF-16 text; save the draft as UTF-8"}},
        {"not JSON from the first byte", exported_draft("PK\x03\x04"),
         {Z + "draft_content.json 不是 draft2srt 能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式，也可能它是别的程序的文件。在剪辑软件里重新保存也不会改变这一点。",
          E + "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store its project in an encoded form, or it is another program's file); saving the project again will not change that"}},
        {"JSON that is an array", exported_draft("[]"),
         {Z + "draft_content.json 不是 draft2srt 能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式，也可能它是别的程序的文件。在剪辑软件里重新保存也不会改变这一点。",
          E + "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store its project in an encoded form, or it is another program's file); saving the project again will not change that"}},
        {"an object with neither tracks nor materials", exported_draft("{\"version\":3}"),
         {Z + "draft_content.json 不是 draft2srt 能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式，也可能它是别的程序的文件。在剪辑软件里重新保存也不会改变这一点。",
          E + "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store its project in an encoded form, or it is another program's file); saving the project again will not change that"}},
        {"bytes that are not UTF-8", exported_draft("{\"a\":\"\xFF\"}"),
         {Z + "草稿 draft_content.json 已损坏：里面有不是 UTF-8 的内容。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 6 字节）",
          E + "draft_content.json: not valid UTF-8 at byte 6; save the project again in the editor, then run again"}},
        {"a syntax error before a zero byte and bad UTF-8", exported_draft(std::string("{\"a\":1,,\0\"\xE4", 11)),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 1 行第 8 列，语法错误）",
          E + "draft_content.json: line 1, column 8: syntax error; save the project again in the editor, then run again"}},
        {"cut short", exported_draft("{\"tracks\":[\n{"),
         {Z + "草稿 draft_content.json 不完整，在中途就结束了（可能还没保存完，或者复制时被截断了）。请在剪辑软件里重新保存项目，或重新复制项目文件夹，再运行一次。（供技术支持参考：第 2 行第 2 列）",
          E + "draft_content.json: line 2, column 2: the document ends too early (is the file cut short?); save the project again in the editor, then run again"}},
        {"a syntax error", exported_draft("{\n  \"a\" 1}"),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 2 行第 7 列，语法错误）",
          E + "draft_content.json: line 2, column 7: syntax error; save the project again in the editor, then run again"}},
        {"text after the document", exported_draft("{} x"),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 1 行第 4 列，文档结束后还有多余的内容）",
          E + "draft_content.json: line 1, column 4: unexpected text after the end of the document; save the project again in the editor, then run again"}},
        {"nested too deep", exported_draft("{\"a\":" + std::string(10000, '[')),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 1 行第 10005 列，嵌套超过 10000 层）",
          E + "draft_content.json: line 1, column 10005: nested deeper than 10000 levels; save the project again in the editor, then run again"}},
        {"an unpaired surrogate", exported_draft("{\"a\":\"\\uDC00\"}"),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 1 行第 12 列，\\u 转义里有不成对的代理项）",
          E + "draft_content.json: line 1, column 12: \\u escape with an unpaired surrogate; save the project again in the editor, then run again"}},
        {"a \\u escape without four hex digits", exported_draft("{\"a\":\"\\u12G4\"}"),
         {Z + "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 1 行第 11 列，\\u 转义后面不是四位十六进制数字）",
          E + "draft_content.json: line 1, column 11: \\u escape without four hex digits; save the project again in the editor, then run again"}},
        {"no tracks", exported_draft("{\"materials\":{\"texts\":[]}}"),
         {Z + "草稿 draft_content.json 里没有轨道。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：缺少 tracks）",
          E + "draft_content.json: the draft has no tracks (missing: tracks); save the project again in the video editor, then run again"}},
        {"a segment without its duration", exported_draft(drafts::draft("{\"target_timerange\":{\"start\":1}}", "")),
         {Z + "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段没有时长。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：缺少 tracks[1].segments[0].target_timerange.duration）",
          E + "draft_content.json: segment 1 of track 2 has no duration (missing: tracks[1].segments[0].target_timerange.duration); save the project again in the video editor, then run again"}},
        {"a caption of the wrong kind", exported_draft(drafts::draft(drafts::seg(0, 1), "7")),
         {Z + "草稿 draft_content.json 里第 1 条字幕的格式不对。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：materials.texts[0]: expected an object, found a number）",
          E + "draft_content.json: caption 1 is not of the kind the export reads (materials.texts[0]: expected an object, found a number); save the project again in the video editor, then run again"}},
        {"a start below the range", exported_draft(one_segment("-9223372036854775809", "0")),
         {Z + "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段的开始时间超出了能处理的范围。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：tracks[1].segments[0].target_timerange.start: the time value is not a finite number within 2^63 microseconds）",
          E + "draft_content.json: the start of segment 1 of track 2 is out of range (tracks[1].segments[0].target_timerange.start: the time value is not a finite number within 2^63 microseconds); save the project again in the video editor, then run again"}},
        {"a start at the lowest value", exported_draft(one_segment("-9223372036854775808.0", "0")), {}},
        {"an end past the range", exported_draft(one_segment("9223372036854775807", "1")),
         {Z + "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段的结束时间太晚了：开始时间加上时长超出了能处理的范围。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：tracks[1].segments[0].target_timerange: start plus duration is more than 2^63 microseconds）",
          E + "draft_content.json: segment 1 of track 2 ends out of range (tracks[1].segments[0].target_timerange: start plus duration is more than 2^63 microseconds); save the project again in the video editor, then run again"}},
        {"one track", exported_draft(drafts::draft_of("[{\"segments\":[]}]", "{\"texts\":[]}")),
         {Z + "草稿的时间线上不到两条轨道，而字幕的时间取自第 2 条轨道：这个项目可能还没有字幕。请先在剪辑软件里加上字幕，保存项目后再运行。（供技术支持参考：tracks has 1 entry）",
          E + "draft_content.json: tracks has 1 entry, but the captions are timed by the second track; add the captions in the video editor, save the project, then run again"}},
        {"more captions than segments",
         exported_draft(drafts::draft(drafts::seg(0, 1), drafts::text("A") + "," + drafts::text("B"))),
         {Z + "草稿里的字幕比第 2 条轨道上的片段多：有 2 条字幕，只有 1 个片段，第 2 条字幕没有时间。请在剪辑软件里检查第 2 条轨道，保存项目后再运行。",
          E + "draft_content.json: materials.texts has 2 entries but tracks[1].segments has 1: text 2 has no segment; check the second track in the video editor"}},
        // the folder and the run
        {"the folder removed before the draft is opened", [](const Folder& f) {
             // The work_folder is made while the folder exists, and the folder is removed only
             // after that, so the run starts on a folder that is already gone.
             write_file(f / draft, good_draft);
             const work_folder dir(f.path());
             fs::remove_all(f.path());
             return stderr_of([&] { run_export(dir); });
         },
         {Z + "导出过程中项目文件夹被移动或删除了。请确认项目文件夹还在，再在里面运行一次。",
          E + "the project folder was moved or deleted while the export ran"}},
        {"another run holds the folder for a moment", [](const Folder& f) {
             // The folder is locked from a separate descriptor before the run starts, so the run
             // finds it held.
             write_file(f / draft, good_draft);
             const int other = ::open(f.path().c_str(), O_RDONLY | O_DIRECTORY);
             ::flock(other, LOCK_EX);
             const work_folder dir(f.path());
             const std::string printed = stderr_of([&] {
                 // The run goes on its own thread so this one can watch the capture and release
                 // the lock while the run waits.
                 std::thread run([&] { run_export(dir); });
                 // Let go once the run says it waits (standard error is a file here).
                 for (int i = 0; i < 6000 && read_file("/proc/self/fd/2").find("waiting") == std::string::npos;
                      ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 ::close(other);
                 // Closing the other descriptor releases the lock. The run then goes on and
                 // finishes, so only its two waiting lines are expected.
                 run.join();
             });
             return printed;
         },
         {N + "这个文件夹里另一个 draft2srt 正在运行，等它结束后再继续……",
          N + "waiting for another draft2srt in this folder to finish"}},
        {"standard output full", [](const Folder& f) {
             // /dev/full as standard output makes every write to it fail with ENOSPC. The files
             // are already in by then, as the expected message says.
             write_file(f / draft, good_draft);
             const work_folder dir(f.path());
             const int full = ::open("/dev/full", O_WRONLY);
             const std::string printed = stderr_of([&] { run_export(dir); }, full);
             ::close(full);
             return printed;
         },
         {Z + "无法写入标准输出：磁盘空间不足。两个文件都已经写好了。",
          E + "cannot write to standard output: No space left on device"}},
        {"standard output closed (a read-only stand-in)", [](const Folder& f) {
             // A descriptor opened only for reading stands as standard output. Writes to it fail
             // with EBADF, which the run words as standard output not being open.
             write_file(f / draft, good_draft);
             const work_folder dir(f.path());
             const int closed = ::open("/dev/null", O_RDONLY);
             const std::string printed = stderr_of([&] { run_export(dir); }, closed);
             ::close(closed);
             return printed;
         },
         {Z + "无法写入标准输出：标准输出没有打开。两个文件都已经写好了。",
          E + "cannot write to standard output: standard output is not open"}},
        // the outputs, as the folder has them
        {"an output that is a folder", exported([](const fs::path& p) {
             // The run fails on 字幕.srt, so only that file's message is expected.
             write_file(p / draft, good_draft);
             fs::create_directory(p / subtitles);
         }),
         {Z + "无法写入 字幕.srt：同名的是一个文件夹。请把它改名或移走，再运行一次。",
          E + "cannot write 字幕.srt: it is a folder; rename it or move it away, then run again"}},
        {"an output that is a FIFO", exported([](const fs::path& p) {
             // A FIFO in place of 纯文本.txt is refused as not a regular file.
             write_file(p / draft, good_draft);
             ::mkfifo((p / transcript).c_str(), 0644);
         }),
         {Z + "无法写入 纯文本.txt：同名的不是普通的文件。请把它改名或移走，再运行一次。",
          E + "cannot write 纯文本.txt: it is not a regular file; rename it or move it away, then run again"}},
        {"an output linked out of the folder", exported([](const fs::path& p) {
             // The link points to an absolute path outside the folder; that path is cut out of the
             // Chinese line before the language check.
             write_file(p / draft, good_draft);
             fs::create_symlink("/tmp/elsewhere.txt", p / transcript);
         }),
         {Z + "无法写入 纯文本.txt：它是一个链接，指向项目文件夹以外的 /tmp/elsewhere.txt，而 draft2srt 只在项目文件夹里写文件。请删掉这个链接，或者把它指向的文件移进项目文件夹，再运行一次。",
          E + "cannot write 纯文本.txt: it is a link to /tmp/elsewhere.txt, outside the project folder, and draft2srt writes only in the project folder; remove the link, or move the file it points to into the project folder, then run again"}},
        {"the outputs linked to one file by two spellings", exported([](const fs::path& p) {
             // "x.txt" and "./x.txt" differ as text but name the same file, so the check has to
             // compare the files the links lead to, not the link texts. x.txt itself is never
             // written.
             write_file(p / draft, good_draft);
             fs::create_symlink("x.txt", p / transcript);
             fs::create_symlink("./x.txt", p / subtitles);
         }),
         {Z + "无法写入 字幕.srt：它通过链接和 纯文本.txt 是同一个文件。请删掉这个链接，再运行一次。",
          E + "cannot write 字幕.srt: it is the same file as 纯文本.txt; remove the link, then run again"}},
        {"an output linked to the draft", exported([](const fs::path& p) {
             // 字幕.srt links to the draft, so writing it would overwrite the draft the export
             // reads.
             write_file(p / draft, good_draft);
             fs::create_symlink(draft, p / subtitles);
         }),
         {Z + "无法写入 字幕.srt：它通过链接和 draft_content.json 是同一个文件。请删掉这个链接，再运行一次。",
          E + "cannot write 字幕.srt: it is the same file as draft_content.json; remove the link, then run again"}},
        {"an output linked to itself", exported([](const fs::path& p) {
             // A link to its own name makes the system report too many levels of symbolic links,
             // and that errno text appears in the English line.
             write_file(p / draft, good_draft);
             fs::create_symlink(transcript, p / transcript);
         }),
         {Z + "无法写入 纯文本.txt：它经过的链接太多，或者几个链接互相指向，找不到真正的文件。请删掉这个链接，再运行一次。",
          E + "cannot write 纯文本.txt: Too many levels of symbolic links; remove the link, then run again"}},
        // what a run tells of what earlier runs left
        {"an old copy kept", exported([](const fs::path& p) {
             // Both outputs exist, so the old copy is only reported, and a blank line ends the
             // note.
             write_file(p / draft, good_draft);
             lay_old_outputs(p);
             write_file(p / ".纯文本.txt.00000000000000a1.old", "kept");
         }),
         {N + "文件夹里还有一个旧的 纯文本.txt 备份 .纯文本.txt.00000000000000a1.old（之前某次导出失败时留下的），不需要的话可以放心删除。",
          N + "the folder still holds an old copy of 纯文本.txt, .纯文本.txt.00000000000000a1.old, left by an earlier export that failed; you may delete it if you do not need it",
          ""}},
        {"three old copies kept, said newest first", exported([](const fs::path& p) {
             // The three copies are made at different ages, so the expected order, newest first,
             // comes from their times and not their tags.
             write_file(p / draft, good_draft);
             lay_old_outputs(p);
             kept_copies(p, subtitles, {{"a1", 3}, {"b2", 1}, {"c3", 2}});
         }),
         {N + "文件夹里还有 3 个旧的 字幕.srt 备份：.字幕.srt.00000000000000b2.old、.字幕.srt.00000000000000c3.old、.字幕.srt.00000000000000a1.old（之前导出失败时留下的），不需要的话可以放心删除。",
          N + "the folder still holds 3 old copies of 字幕.srt, .字幕.srt.00000000000000b2.old, .字幕.srt.00000000000000c3.old, .字幕.srt.00000000000000a1.old, left by earlier exports that failed; you may delete them if you do not need them",
          ""}},
        {"the newest of two old copies put back", exported([](const fs::path& p) {
             // 纯文本.txt is missing, with copies aged 1 and 2 hours. The newer copy, a1, is the one
             // reported as replaced by the new file; b2 stays and is reported as still held.
             write_file(p / draft, good_draft);
             write_file(p / subtitles, old_srt);
             kept_copies(p, transcript, {{"a1", 1}, {"b2", 2}});
         }),
         {N + "文件夹里原来没有 纯文本.txt，之前某次导出失败时留下的旧备份 .纯文本.txt.00000000000000a1.old 已经换成了这次新写好的 纯文本.txt。",
          N + "纯文本.txt was missing: the old copy .纯文本.txt.00000000000000a1.old, left by an earlier export that failed, was replaced by the new 纯文本.txt",
          N + "文件夹里还有一个旧的 纯文本.txt 备份 .纯文本.txt.00000000000000b2.old（之前某次导出失败时留下的），不需要的话可以放心删除。",
          N + "the folder still holds an old copy of 纯文本.txt, .纯文本.txt.00000000000000b2.old, left by an earlier export that failed; you may delete it if you do not need it",
          ""}},
        {"an old copy put back and replaced", exported([](const fs::path& p) {
             // With only one copy kept, it is reported as replaced and none is left to report.
             write_file(p / draft, good_draft);
             write_file(p / subtitles, old_srt);
             write_file(p / ".纯文本.txt.00000000000000a1.old", "kept");
         }),
         {N + "文件夹里原来没有 纯文本.txt，之前某次导出失败时留下的旧备份 .纯文本.txt.00000000000000a1.old 已经换成了这次新写好的 纯文本.txt。",
          N + "纯文本.txt was missing: the old copy .纯文本.txt.00000000000000a1.old, left by an earlier export that failed, was replaced by the new 纯文本.txt",
          ""}},
        {"an old copy put back by a run that fails", exported([](const fs::path& p) {
             // The folder named 字幕.srt makes the run fail. The copy is still put back as 纯文本.txt
             // first, so the note comes before the blank line and the error.
             write_file(p / draft, good_draft);
             fs::create_directory(p / subtitles);
             write_file(p / ".纯文本.txt.00000000000000a1.old", "kept");
         }),
         {N + "文件夹里原来没有 纯文本.txt，已经把之前某次导出失败时留下的旧备份 .纯文本.txt.00000000000000a1.old 放回原处，改名为 纯文本.txt。",
          N + "纯文本.txt was missing: the old copy .纯文本.txt.00000000000000a1.old, left by an earlier export that failed, was put back as 纯文本.txt",
          "",
          Z + "无法写入 字幕.srt：同名的是一个文件夹。请把它改名或移走，再运行一次。",
          E + "cannot write 字幕.srt: it is a folder; rename it or move it away, then run again"}},
        {"a killed run's temporary file", exported([](const fs::path& p) {
             // A leftover .tmp name is removed and reported before the run's own files are
             // written.
             write_file(p / draft, good_draft);
             lay_old_outputs(p);
             write_file(p / ".字幕.srt.00000000000000a1.tmp", "killed");
         }),
         {N + "上次没有完成的运行留下的 字幕.srt 临时文件 .字幕.srt.00000000000000a1.tmp 已经删掉了。",
          N + "removed what an earlier run that did not finish left of 字幕.srt: .字幕.srt.00000000000000a1.tmp",
          ""}},
        // the outputs, as the system refuses them
        {"a full disk while writing", faulty(failing({{"write"}}, ENOSPC)),
         {Z + "无法写入 纯文本.txt：磁盘空间不足。请在这个磁盘上腾出一些空间，再运行一次。",
          E + "cannot write 纯文本.txt: No space left on device; free some space on the drive, then run again"}},
        {"a file too large", faulty(failing({{"write"}}, EFBIG)),
         {Z + "无法写入 纯文本.txt：文件太大，这个磁盘放不下。请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
          E + "cannot write 纯文本.txt: File too large; check the drive, or copy the project folder to another drive and run it there"}},
        {"a read-only disk at the check", faulty(failing({{"inspect"}}, EROFS)),
         {Z + "无法写入 纯文本.txt：这个磁盘是只读的（或有写保护）。请把项目文件夹复制到“文档”或桌面等你能写入的地方，在那里运行。",
          E + "cannot write 纯文本.txt: Read-only file system; copy the project folder to a place you may write to (Documents, the desktop) and run it there"}},
        {"permission denied creating the file", faulty(failing({{"create"}}, EACCES)),
         {Z + "无法写入 纯文本.txt：拒绝访问。请把项目文件夹复制到“文档”或桌面等你能写入的地方，在那里运行。",
          E + "cannot write 纯文本.txt: Permission denied; copy the project folder to a place you may write to (Documents, the desktop) and run it there"}},
        {"not permitted to give the attributes", faulty(failing({{"copy_attributes"}}, EPERM)),
         {Z + "无法写入 纯文本.txt：系统不允许这样做。请把项目文件夹复制到“文档”或桌面等你能写入的地方，在那里运行。",
          E + "cannot write 纯文本.txt: Operation not permitted; copy the project folder to a place you may write to (Documents, the desktop) and run it there"}},
        {"a device error flushing the file", faulty(failing({{"flush"}}, EIO)),
         {Z + "无法写入 纯文本.txt：读写磁盘时出错。请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
          E + "cannot write 纯文本.txt: Input/output error; check the drive, or copy the project folder to another drive and run it there"}},
        {"an error the tool has no words for", faulty(failing({{"rename", 1, 1}}, EXDEV)),
         {Z + "无法写入 字幕.srt：系统报告了一个错误（供技术支持参考：Invalid cross-device link）。",
          E + "cannot write 字幕.srt: Invalid cross-device link"}},
        {"the file read-only", faulty(failing({{"inspect"}}, cause::read_only)),
         {Z + "无法写入 纯文本.txt：它被设为只读。请在文件资源管理器里右键单击它，选择“属性”，取消勾选“只读”，再运行一次。",
          E + "cannot write 纯文本.txt: it is read-only; right-click it, choose Properties, clear Read-only, then run again"}},
        {"another user's file in a sticky folder", faulty(failing({{"inspect"}}, cause::other_owner)),
         {Z + "无法写入 纯文本.txt：它属于另一个用户，而在这个文件夹里只有文件的所有者才能替换它。请把项目文件夹复制到你自己的文件夹里，在那里运行。",
          E + "cannot write 纯文本.txt: it belongs to another user, and in this folder only a file's owner may replace it; copy the project folder into a folder of your own and run it there"}},
        {"a link the system cannot follow", faulty(failing({{"link_at"}}, cause::link_unfollowed)),
         {Z + "无法写入 纯文本.txt：它是一个链接，但系统无法确定它指向的是哪个文件。请删掉这个链接，再运行一次。",
          E + "cannot write 纯文本.txt: it is a link, and the system cannot tell which file it points to; remove the link, then run again"}},
        {"held by another program", faulty([](scripted_files& s) {
             // Every inspect fails, but as a file held by another program, so the message says
             // replace, not write.
             s.rules = {{"inspect"}};
             s.held = true;
         }),
         {Z + "无法替换 纯文本.txt：它正被另一个程序（播放器、剪辑软件）打开着。请在那个程序里关掉它，再运行一次。",
          E + "cannot replace 纯文本.txt: it is open in another program; close it there, then run again"}},
        {"the folder's flush fails once the pair is in", faulty(failing({{"flush_folder"}}, EIO)),
         {Z + "纯文本.txt 和 字幕.srt 已经替换好了，但把文件夹的改动写到磁盘上时出错：读写磁盘时出错。",
          E + "cannot write 纯文本.txt and 字幕.srt: Input/output error while flushing the folder (the files were replaced)"}},
        {"an old file that cannot be removed", faulty(failing({{"remove"}}, EACCES)),
         {N + "纯文本.txt 已经替换好了，但旧文件没能删掉（拒绝访问），还留在 .纯文本.txt.XXXXXXXXXXXXXXXX.old 里，可以把它删掉。",
          N + "纯文本.txt was replaced, but the old one could not be removed (Permission denied); it is left as .纯文本.txt.XXXXXXXXXXXXXXXX.old, which you may delete",
          ""}},
        {"a new file placed and not taken back", faulty(failing({{"rename", 2}, {"remove"}}, EIO), false),
         {Z + "无法写入 字幕.srt：读写磁盘时出错。纯文本.txt 已经写入了。请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
          E + "cannot write 字幕.srt: Input/output error; 纯文本.txt was written; check the drive, or copy the project folder to another drive and run it there"}},
        {"a file replaced and not taken back", faulty(failing({{"rename", 1, 2}}, EIO)),
         {Z + "无法写入 字幕.srt：读写磁盘时出错。纯文本.txt 已被替换，旧的保存在 .纯文本.txt.XXXXXXXXXXXXXXXX.old 里。请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
          E + "cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one is kept as .纯文本.txt.XXXXXXXXXXXXXXXX.old; check the drive, or copy the project folder to another drive and run it there"}},
        {"an old file set aside and not put back", faulty([](scripted_files& s) {
             // Renames 2 and 3 fail, and with exchange unavailable the run has to swap by renames.
             // The old 纯文本.txt ends up kept under a hidden .old name.
             failing({{"rename", 2, 3}}, EIO)(s);
             s.no_exchange = true;
         }),
         {Z + "无法写入 纯文本.txt：读写磁盘时出错。旧的 纯文本.txt 保存在 .纯文本.txt.XXXXXXXXXXXXXXXX.old 里。请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
          E + "cannot write 纯文本.txt: Input/output error; the old 纯文本.txt is kept as .纯文本.txt.XXXXXXXXXXXXXXXX.old; check the drive, or copy the project folder to another drive and run it there"}},
    };
    // clang-format on
    for (const line_case& c : cases) {
        // Each case gets a fresh Folder, so nothing one case lays out or leaves behind reaches the
        // next.
        Folder f;
        const std::string printed = c.run(f);
        // The whole of standard error is compared at once, so any extra, missing or reordered line
        // fails the case.
        EXPECT_EQ(printed, joined_lines(c.lines)) << c.what;
        // Each message is a Chinese line, then an English one (a blank line
        // ends the notes); the Chinese line has no English words.
        bool chinese = true;
        for (const std::string& l : c.lines) {
            if (l.empty()) continue;
            if (chinese) {
                EXPECT_EQ(english_words(l), "") << c.what << ": " << l;
            }
            chinese = !chinese;
        }
    }
}

// Another run that holds the folder for longer than a run waits: the run
// says once that it waits, then gives up with the old pair as it was. (It
// waits the whole limit, a minute: a test of its own, beside the table.)
TEST(MessageLines, ARunThatWaitsPastTheLimitGivesUpInTwoExactLines) {
    // The run here waits its whole limit, which the expected message gives as 60 seconds.
    const Folder f;
    write_file(f / draft, good_draft);
    write_file(f / transcript, "old transcript");
    const int other = ::open(f.path().c_str(), O_RDONLY | O_DIRECTORY);
    // The lock must be taken, or the run would not wait and the expected lines could not hold.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const work_folder dir(f.path());
    // The lock is held for the whole run, so the run gives up while the other descriptor still has
    // the folder.
    const std::string printed = stderr_of([&] { run_export(dir); });
    ::close(other);
    EXPECT_EQ(printed,
              joined_lines({N + "这个文件夹里另一个 draft2srt 正在运行，等它结束后再继续……",
                            N + "waiting for another draft2srt in this folder to finish",
                            Z + "这个文件夹里另一个 draft2srt 过了 60 秒还没有结束。请等它结束后再运行一次。",
                            E + "another draft2srt in this folder has not finished within 60 s; run "
                                "again once it has"}));
    // A run that gives up must leave the old transcript untouched.
    EXPECT_EQ(read_file(f / transcript), "old transcript");
    // Only the draft and the old transcript may remain: no temporary file and no new 字幕.srt.
    EXPECT_EQ(f.names(), (std::set<std::string>{draft, transcript}));
}

// ------------------------------------------------------------ every errno at every step

// How a run with one step failing ends: refused with the old pair, or with
// the new pair in and a message (the folder's flush), or a note (an old
// file left), or nothing said.
enum class ending { refused, flushed, note, unsaid };

// One step of the replacement made to fail: the rule picks the primitive and the call.
struct step_case {
    const char* what;
    scripted_files::rule rule;
    // How the run must end when that call fails.
    ending end;
    // Which output the refusal names. With call numbers, the same primitive fails on the first
    // output or on the second.
    std::string file = transcript;  // the file a refusal names
    // Makes the run swap by renames, which the three rename rows with it set depend on.
    bool no_exchange = false;
    // When false, the folder has no old pair, so a refusal must leave no output at all.
    bool old_outputs = true;
};

TEST(MessageLines, EveryErrnoAtEveryStepIsSaidWithItsCauseAndItsAdvice) {
    // A flush rule of {2, 2} lets the first file's flush pass and fails the second, so the refusal
    // names 字幕.srt. The remove rule of {2, 2} fails only the leftover's removal, which is never
    // said.
    const step_case steps[] = {
        {"link: reading an output's link", {"link_at", 1, 1}, ending::refused},
        {"open: checking the old file", {"inspect", 1, 1}, ending::refused},
        {"open: the second output's old file", {"inspect", 2, 2}, ending::refused, subtitles},
        {"open: creating the new file", {"create", 1, 1}, ending::refused},
        {"open: creating the second new file", {"create", 2, 2}, ending::refused, subtitles},
        {"write", {"write", 1, 1}, ending::refused},
        {"write: the old file's owner and mode", {"copy_attributes", 1, 1}, ending::refused},
        {"flush: the new file", {"flush", 2, 2}, ending::refused, subtitles},
        {"link: naming the new file", {"name", 1, 1}, ending::refused},
        {"rename: swapping the new file in", {"exchange", 1, 1}, ending::refused},
        {"rename: the last one over its target", {"rename", 1, 1}, ending::refused, subtitles},
        {"rename: the old file set aside", {"rename", 1, 1}, ending::refused, transcript, true},
        {"rename: the new file after the old one was set aside",
         {"rename", 2, 2},
         ending::refused,
         transcript,
         true},
        {"rename: a new file where there was none",
         {"rename", 1, 1},
         ending::refused,
         transcript,
         false,
         false},
        {"remove: the old file, once the pair is in", {"remove", 1, 1}, ending::note},
        {"remove: a killed run's temporary file", {"remove", 2, 2}, ending::unsaid},
        {"flush: the folder, once the pair is in", {"flush_folder", 1, 1}, ending::flushed},
        // A listing that fails finds nothing: the leftover stays, unsaid.
        {"list: the folder", {"list", 1, INT_MAX}, ending::unsaid},
    };
    // A killed run's temporary file, and its name as a run's own hidden names are shown here.
    const std::string leftover = ".字幕.srt.00000000000000a1.tmp",
                      leftover_shown = without_random_names(leftover);
    // Every worded errno is tried at every step, so each errno's cause and advice are checked
    // wherever a step can fail.
    for (const errno_words::errno_case& w : errno_words::table) {
        for (const step_case& st : steps) {
            // The label joins the step and the errno's English words, so a failing pair can be
            // told apart in the output.
            const std::string what = std::string(st.what) + ", " + w.en;
            Folder f;
            // Each pair gets a fresh folder with the draft, the old pair unless the step drops it,
            // and a killed run's leftover.
            write_file(f / draft, "{}");
            if (st.old_outputs) lay_old_outputs(f.path());
            write_file(f / leftover, "killed");
            const work_folder dir(f.path());
            scripted_files sys;
            // One rule per run: only the chosen call of the chosen primitive fails, with the
            // errno's reason.
            sys.rules = {st.rule};
            sys.why = detail::errno_reason(w.err);
            sys.no_exchange = st.no_exchange;
            // Masked as in faulty, so the hidden .old name can be compared as X's.
            const std::string printed = without_random_names(stderr_of([&] { replace_over(sys, dir); }));
            // By default the folder must end with the draft, both outputs and the leftover. Each
            // ending below changes this where its run adds or removes a file.
            std::set<std::string> names = {draft, transcript, subtitles, leftover_shown};
            std::string want;
            switch (st.end) {
                // The refusal's two lines come from errno_words::refused for the named file and
                // the errno.
                case ending::refused:
                    want = errno_words::refused(w, st.file);
                    // Without an old pair, a refused run must not leave either new file behind, so
                    // only the draft and the leftover remain.
                    if (!st.old_outputs) names = {draft, leftover_shown};
                    break;
                case ending::flushed:
                    // The pair is in, but the folder's flush failed, so the message says the files
                    // were replaced.
                    want = errno_words::flush_failed(w);
                    break;
                case ending::note:
                    // The note for the old file that could not be removed comes first, then the
                    // note for the leftover, which is still removed, then the blank line that ends
                    // the notes.
                    want = errno_words::not_removed(w, ".纯文本.txt.XXXXXXXXXXXXXXXX.old") + N +
                           "上次没有完成的运行留下的 字幕.srt 临时文件 " + leftover_shown +
                           " 已经删掉了。\n" + N +
                           "removed what an earlier run that did not finish left of 字幕.srt: " +
                           leftover_shown + "\n\n";
                    // The leftover was removed in this case, so it must be gone from the folder.
                    names.erase(leftover_shown);
                    break;
                // Nothing is printed. Either the leftover's removal failed without a word, or the
                // listing failed, so the leftover was never found.
                case ending::unsaid:
                    break;
            }
            EXPECT_EQ(printed, want) << what;
            // Without this check, a step the run never reaches would leave nothing printed, and
            // the refused or unsaid case could pass without the failure ever happening.
            EXPECT_GE(sys.calls[st.rule.primitive], st.rule.first) << what << ": the step was never reached";
            // Both or neither: the old pair where the run was refused, else the new one.
            const bool refused = st.end == ending::refused;
            // With no old pair and a refusal there is no file to read, so the contents are checked
            // only when an output must exist.
            if (st.old_outputs || !refused) {
                // Both files must agree: both old after a refusal, both new otherwise. A mix would
                // mean only one output was replaced.
                EXPECT_EQ(read_file(f / transcript), refused ? old_text : "new text") << what;
                EXPECT_EQ(read_file(f / subtitles), refused ? old_srt : "new srt") << what;
            }
            std::set<std::string> left;
            // Names in the folder are masked as the expected names are, so a random .old name can
            // be matched.
            for (const std::string& n : f.names()) left.insert(without_random_names(n));
            // Only the note ending leaves the old transcript under its hidden .old name, so that
            // name is expected only there.
            if (st.end == ending::note) names.insert(".纯文本.txt.XXXXXXXXXXXXXXXX.old");
            EXPECT_EQ(left, names) << what;
        }
    }
}

}  // namespace
