// What only the program itself shows, held whole: the lines it prints where
// the working folder, the draft's file or standard output fail it, and
// every errno the file layer words, injected (with strace) at each kind of
// system call of the write path, with the outputs left a pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "errno_words.hpp"
#include "hidden_names.hpp"

using namespace e2e;

namespace {

bool have_strace() {
    static const bool ok = run_command("/", {"sh", "-c", "command -v strace >/dev/null"}).status == 0;
    return ok;
}

// The cases that inject faults with strace: skipped without it, and in a
// sanitizer build, whose runtime makes system calls of its own.
class Injected : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef DRAFT2SRT_SANITIZED
        GTEST_SKIP() << "the sanitizer runtime makes system calls of its own";
#endif
        if (!have_strace()) GTEST_SKIP() << "needs strace";
    }
};

const std::string caption_draft = draft(seg(0, 1000), text("今天"));
const std::string new_text = "今天，\r\n", new_srt = "1\r\n00:00:00,000 --> 00:00:00,001\r\n今天\r\n\r\n\r\n";

// Standard error but for what strace says of itself.
std::string program_err(const result& r) {
    std::string out;
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("strace: ", 0) != 0) out += l + "\n";
    return out;
}

// The program under strace with one system call made to fail as args say.
std::vector<std::string> injected(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"strace", "-qq", "-o", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(exe());
    return argv;
}

struct edge_case {
    const char* what;
    std::string script;               // a shell line that starts the program ("$0"), or empty
    std::vector<std::string> strace;  // or what strace injects
    stdout_mode out = stdout_mode::file;
    std::string err;  // standard error, whole
};

// Where the program, not the export, meets the failure: the working folder
// gone or refused, the draft's file refused, standard output failing.
TEST_F(Injected, TheProgramsOwnFailuresPrintTheirTwoExactLines) {
    const std::string Z = "draft2srt: 错误：", E = "draft2srt: error: ";
    using errno_words::check_en;
    using errno_words::check_zh;
    using errno_words::copy_en;
    using errno_words::copy_zh;
    // clang-format off
    const edge_case cases[] = {
        {"the working folder deleted before the start",
         "mkdir gone && cd gone && rmdir ../gone && exec \"$0\"", {}, stdout_mode::file,
         Z + "无法确定程序所在的文件夹：找不到这个文件或文件夹（它是不是被移动或删除了？）。请在项目文件夹里重新运行 draft2srt。\n" +
         E + "cannot tell the working folder: No such file or directory (was it moved or deleted?)\n"},
        {"the working folder refused", "", {"-P", ".", "-e", "trace=openat", "-e", "inject=openat:error=EACCES"},
         stdout_mode::file,
         Z + "无法打开程序所在的文件夹：拒绝访问。" + copy_zh + "\n" +
         E + "cannot open the working folder: Permission denied; " + copy_en + "\n"},
        {"the working folder unreadable on a failing disk", "",
         {"-P", ".", "-e", "trace=openat", "-e", "inject=openat:error=EIO"}, stdout_mode::file,
         Z + "无法打开程序所在的文件夹：读写磁盘时出错。" + check_zh + "\n" +
         E + "cannot open the working folder: Input/output error; " + check_en + "\n"},
        {"the draft refused", "", {"-P", "draft_content.json", "-e", "trace=openat", "-e", "inject=openat:error=EACCES"},
         stdout_mode::file,
         Z + "无法读取草稿 draft_content.json：拒绝访问。" + copy_zh + "\n" +
         E + "cannot read draft_content.json: Permission denied; " + copy_en + "\n"},
        // The folder's path, /tmp/draft2srt-e2e-XXXXXX, is 25 bytes long.
        {"the draft's path too long for the system", "",
         {"-P", "draft_content.json", "-e", "trace=openat", "-e", "inject=openat:error=ENAMETOOLONG"},
         stdout_mode::file,
         Z + "项目文件夹的路径太长，系统无法处理。请把项目文件夹移到更靠上的位置（例如直接放在 D:\\ 下），或者把路径中的文件夹名改短。（供技术支持参考：路径长 25 字节）\n" +
         E + "the working folder's path is too long for this system (25 bytes); move the project folder higher up, or shorten its folders' names\n"},
        {"the draft unreadable on a failing disk", "",
         {"-P", "draft_content.json", "-e", "trace=read", "-e", "inject=read:error=EIO"}, stdout_mode::file,
         Z + "无法读取草稿 draft_content.json：读写磁盘时出错。" + check_zh + "\n" +
         E + "cannot read draft_content.json: Input/output error; " + check_en + "\n"},
        {"standard output closed", "exec \"$0\"", {}, stdout_mode::closed,
         Z + "无法写入标准输出：标准输出没有打开。两个文件都已经写好了。\n" +
         E + "cannot write to standard output: standard output is not open\n"},
        {"standard output full", "exec \"$0\"", {}, stdout_mode::full,
         Z + "无法写入标准输出：磁盘空间不足。两个文件都已经写好了。\n" +
         E + "cannot write to standard output: No space left on device\n"},
        {"standard output a pipe no one reads", "exec \"$0\"", {}, stdout_mode::broken_pipe,
         Z + "无法写入标准输出：系统报告了一个错误（供技术支持参考：Broken pipe）。两个文件都已经写好了。\n" +
         E + "cannot write to standard output: Broken pipe\n"},
    };
    // clang-format on
    for (const edge_case& c : cases) {
        Folder f;
        write_file(f / draft_json, caption_draft);
        const result r = c.strace.empty() ? run_command(f.path(), {"bash", "-c", c.script, exe()}, c.out)
                                          : run_command(f.path(), injected(c.strace), c.out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(program_err(r), c.err) << c.what;
    }
}

// How a run with one system call failing ends: refused with the old pair,
// with the new pair in and a message (the folder's flush) or a note (the
// old transcript left), or the new pair and nothing said (a failure the
// program works around, or one that only keeps it from tidying).
enum class ending { refused, flushed, note, unsaid };

struct call_case {
    const char* what;
    std::string call;  // the system call
    // What its traced line holds: the first such call in the project folder
    // fails. A new file is nameless ("(deleted)"), or where the file system
    // has no such files, has a temporary name.
    std::vector<std::string> match;
    ending end;
    std::string file = "纯文本.txt";              // the file a refusal names
    std::vector<std::string> worked_around = {};  // errnos that end unsaid instead
};

bool holds_any(const std::string& line, const std::vector<std::string>& parts) {
    for (const std::string& p : parts)
        if (line.find(p) != std::string::npos) return true;
    return false;
}

// The calls of the given name the program makes, as strace shows them
// (with descriptors as paths), in order.
std::vector<std::string> traced(const fs::path& dir, const std::string& call) {
    const fs::path log = dir.parent_path() / (dir.filename().string() + ".log");
    run_command(dir, {"strace", "-qq", "-y", "-o", log.string(), "-e", "trace=" + call, exe()});
    std::vector<std::string> calls;
    std::istringstream lines(read_file(log));
    for (std::string l; std::getline(lines, l);)
        if (l.rfind(call + "(", 0) == 0) calls.push_back(l);
    fs::remove(log);
    return calls;
}

// A project folder as each run finds it: the draft, the old outputs and an
// old transcript an earlier failed run kept.
const std::string kept = ".纯文本.txt.00000000000000a1.old";

// The hidden names a run makes, with their random part as X's (the kept
// copy as it is).
std::string without_random_names(const std::string& s) { return hidden_names::masked(s, kept); }
void lay_out(const fs::path& p) {
    write_file(p / draft_json, caption_draft);
    write_old_outputs(p);
    write_file(p / kept, "kept");
}

// Every errno the file layer words, at the first call of each kind the
// write path makes in the project folder: the message says the cause and
// what to do about it, in both languages, and nothing is lost.
TEST_F(Injected, EveryErrnoAtEachSystemCallOfTheWritePathIsSaidWithItsCauseAndItsAdvice) {
    const std::string kept_zh = "文件夹里还有一个旧的 纯文本.txt 备份 " + kept +
                                "（之前某次导出失败时留下的），不需要的话可以放心删除。",
                      kept_en =
                          "the folder still holds an old copy of 纯文本.txt, " + kept +
                          ", left by an earlier export that failed; you may delete it if you do not need it";
    const std::string kept_note = "draft2srt: " + kept_zh + "\ndraft2srt: " + kept_en + "\n";
    // clang-format off
    const call_case calls[] = {
        // A folder that cannot be locked is exported unlocked, and what
        // earlier runs left is left alone; one that cannot be listed shows none.
        {"lock: the folder", "flock", {"LOCK_EX"}, ending::unsaid},
        {"list: the folder", "openat", {"O_DIRECTORY"}, ending::unsaid},
        {"open: checking the old file", "faccessat2", {"W_OK"}, ending::refused},
        {"open: creating the new file", "openat", {"O_TMPFILE"}, ending::refused},
        {"write", "write", {"(deleted)", ".tmp"}, ending::refused},
        {"flush: the new file", "fsync", {"(deleted)", ".tmp"}, ending::refused},
        // No /proc, or no right to name a descriptor: written again under a name.
        {"link: naming the new file", "linkat", {"/proc/self/fd"}, ending::refused, "纯文本.txt", {"ENOENT", "EPERM"}},
        {"close: the named new file", "close", {"(deleted)", ".tmp"}, ending::refused},
        {"rename: swapping the new file in", "renameat2", {"RENAME_EXCHANGE"}, ending::refused},
        {"rename: the last one over its target", "renameat", {".srt"}, ending::refused, "字幕.srt"},
        {"remove: the old file, once the pair is in", "unlinkat", {".tmp"}, ending::note},
        // A read-only file system has nothing to make durable.
        {"flush: the folder, once the pair is in", "fsync", {}, ending::flushed, "", {"EROFS"}},
    };
    // clang-format on
    int runs = 0;
    for (const call_case& c : calls) {
        Folder probe;
        lay_out(probe.path());
        const std::vector<std::string> seen = traced(probe.path(), c.call);
        // The first call of the kind in the project folder (the folder
        // itself for its flush), not on the draft.
        const std::string folder = "<" + probe.path().string();
        int when = 0;
        for (std::size_t i = 0; i < seen.size() && when == 0; ++i) {
            const std::string& l = seen[i];
            const bool in_folder = c.match.empty() ? l.find(folder + ">)") != std::string::npos
                                                   : l.find(folder) != std::string::npos;
            if (in_folder && l.find("draft_content.json") == std::string::npos &&
                (c.match.empty() || holds_any(l, c.match)) && l.rfind("openat(AT_FDCWD", 0) != 0)
                when = static_cast<int>(i) + 1;
        }
        ASSERT_GT(when, 0) << c.what << ": no such call";
        for (const errno_words::errno_case& w : errno_words::table) {
            const std::string what =
                std::string(c.what) + " (" + c.call + " #" + std::to_string(when) + "), " + w.name;
            Folder f;
            lay_out(f.path());
            const result r = run_command(f.path(), injected({"-e", "trace=" + c.call, "-e",
                                                             "inject=" + c.call + ":error=" + w.name +
                                                                 ":when=" + std::to_string(when)}));
            ++runs;
            ending end = c.end;
            for (const std::string& e : c.worked_around)
                if (e == w.name) end = ending::unsaid;
            std::string want;
            std::set<std::string> names = {"draft_content.json", "纯文本.txt", "字幕.srt", kept};
            switch (end) {
                case ending::refused:
                    want = kept_note + "\n" + errno_words::refused(w, c.file);
                    break;
                case ending::flushed:
                    want = kept_note + "\n" + errno_words::flush_failed(w);
                    break;
                case ending::note:
                    want = kept_note + errno_words::not_removed(w, ".纯文本.txt.XXXXXXXXXXXXXXXX.old") + "\n";
                    names.insert(".纯文本.txt.XXXXXXXXXXXXXXXX.old");
                    break;
                case ending::unsaid:
                    // The kept copy is told where the folder is locked and listed.
                    want = c.call == "flock" || c.call == "openat" ? "" : kept_note + "\n";
                    break;
            }
            EXPECT_EQ(without_random_names(program_err(r)), want) << what;
            EXPECT_EQ(r.status, end == ending::refused || end == ending::flushed ? 1 : 0) << what;
            // Both or neither: the old pair where the run was refused, else the new one.
            const bool refused = end == ending::refused;
            EXPECT_EQ(read_file(f / transcript), refused ? old_text : new_text) << what;
            EXPECT_EQ(read_file(f / subtitles), refused ? old_srt : new_srt) << what;
            std::set<std::string> left;
            for (const std::string& n : f.names()) left.insert(without_random_names(n));
            EXPECT_EQ(left, names) << what;
        }
    }
    EXPECT_EQ(runs, static_cast<int>(std::size(calls) * errno_words::table.size()));
}

}  // namespace
