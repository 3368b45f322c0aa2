// Helpers for the tests that run the built program: fresh folders, running
// it there with captured output, small drafts.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drafts.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace e2e {

const fs::path transcript = fs::path(u8"纯文本.txt");
const fs::path subtitles = fs::path(u8"字幕.srt");
const fs::path draft_json = "draft_content.json";

// Output files that a project already has before a run, to be kept.
const std::string old_text = "old transcript, kept\r\n";
const std::string old_srt = "1\r\n00:00:00,000 --> 00:00:01,000\r\nold\r\n\r\n\r\n";

// The program under test: the native build, or with DRAFT2SRT_WINE_EXE set,
// that Windows program run under Wine.
std::string wine_exe() {
    const char* e = std::getenv("DRAFT2SRT_WINE_EXE");
    return e ? e : "";
}
std::string exe() { return wine_exe().empty() ? DRAFT2SRT_EXE : wine_exe(); }
std::string runner() { return wine_exe().empty() ? "" : "wine"; }
bool native() { return runner().empty(); }
// The working folder as the program names it: under Wine, the Unix folder
// appears on drive Z:.
std::string shown_dir(const fs::path& p) {
    if (native()) return p.string();
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The agreement message ends with the platform's line end.
std::string agreement() { return native() ? "完全一致\n" : "完全一致\r\n"; }

using test_files::read_file;
using test_files::write_file;

struct result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// The English line of an error report on standard error, with its line
// end: the report is the Chinese line ("draft2srt: 错误：", with Chinese
// words), then the English line ("draft2srt: error: "). Anything else comes
// back whole and marked, so that no comparison with it holds.
std::string english(const std::string& err) {
    const std::string eol = native() ? "\n" : "\r\n";
    const std::size_t first = err.find(eol);
    if (first == std::string::npos || err.rfind("draft2srt: 错误：", 0) != 0 ||
        err.find("\xE4") == std::string::npos)
        return "(no Chinese line first) " + err;
    const std::string rest = err.substr(first + eol.size());
    if (rest.rfind("draft2srt: error: ", 0) != 0 || rest.find(eol) != rest.size() - eol.size())
        return "(no one English line second) " + err;
    return rest;
}

// The English lines of the notes a run told on standard error, each with
// "\n": each note is a Chinese line, then an English one. An empty line
// (the one that ends the notes) comes back as "\n".
std::string english_notes(const std::string& err) {
    const std::string eol = native() ? "\n" : "\r\n";
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
        if (err.compare(at, eol.size(), eol) == 0) {
            out += "\n";
            at += eol.size();
            continue;
        }
        const std::size_t zh_end = err.find(eol, at);
        const std::size_t en_end = zh_end == std::string::npos ? zh_end : err.find(eol, zh_end + eol.size());
        if (en_end == std::string::npos) return "(not two lines a note) " + err;
        const std::string zh = err.substr(at, zh_end - at),
                          en = err.substr(zh_end + eol.size(), en_end - zh_end - eol.size());
        if (zh.rfind("draft2srt: ", 0) != 0 || zh.find('\xE4') == std::string::npos)
            return "(no Chinese line first) " + err;
        if (en.rfind("draft2srt: ", 0) != 0) return "(no English line second) " + err;
        out += en + "\n";
        at = en_end + eol.size();
    }
    return out;
}

// Where the program's standard output goes: a file that is read back, no
// stream at all, /dev/full, or a pipe whose reader has already gone.
enum class stdout_mode { file, closed, full, broken_pipe };

// Runs argv (searched on PATH) in dir under the given umask, with standard
// input from /dev/null and standard output and error captured.
result run_command(const fs::path& dir, std::vector<std::string> argv, stdout_mode mode = stdout_mode::file,
                   mode_t mask = 022) {
    static int serial = 0;
    const fs::path cap = fs::temp_directory_path() /
                         ("draft2srt-cap-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(cap);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(200);
        const int in = open("/dev/null", O_RDONLY);
        int out = -1;
        if (mode == stdout_mode::file) out = open((cap / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (mode == stdout_mode::full) out = open("/dev/full", O_WRONLY);
        if (mode == stdout_mode::broken_pipe) {
            int p[2];
            if (pipe(p) != 0) _exit(203);
            close(p[0]);
            out = p[1];
            signal(SIGPIPE, SIG_DFL);  // as a shell would start it
        }
        const int err = open((cap / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || (mode != stdout_mode::closed && out < 0)) _exit(202);
        dup2(in, 0);
        dup2(err, 2);
        if (out >= 0) dup2(out, 1);
        else close(1);
        for (const int fd : {in, out, err})
            if (fd > 2) close(fd);
        umask(mask);
        // A fault that has the program print or write without end fails
        // its test at 4 GiB, rather than fill the disk the suite runs on.
        const rlimit most{rlim_t{4} << 30, rlim_t{4} << 30};
        setrlimit(RLIMIT_FSIZE, &most);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(201);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(cap / "out");
    r.err = read_file(cap / "err");
    fs::remove_all(cap);
    return r;
}

// Runs the program under test in dir with the given arguments.
result run_in(const fs::path& dir, const std::vector<std::string>& args = {},
              stdout_mode mode = stdout_mode::file, mode_t mask = 022) {
    std::vector<std::string> argv;
    std::istringstream words(runner());
    for (std::string w; words >> w;) argv.push_back(w);
    argv.push_back(exe());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(dir, argv, mode, mask);
}

// Gives dir the output files of an earlier export.
void write_old_outputs(const fs::path& dir) {
    write_file(dir / transcript, old_text);
    write_file(dir / subtitles, old_srt);
}

using test_files::Folder;

using drafts::draft;
using drafts::seg;
using drafts::text;

}  // namespace e2e
