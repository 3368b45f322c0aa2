// The Windows program under Wine, where Windows differs from POSIX systems.
//
// On a console: a console of its own (as after a double-click) waits for a
// key after the run; a shared console, a redirected input and a pipe never
// wait. Wine gives a program started on a pseudo-terminal a console of its
// own; through "cmd /c" the program shares cmd's console; without a
// terminal it has none.
//
// Its outputs: a target that another program holds open for good, a
// read-only one and one that is not a regular file are refused with both
// old files kept; a holder that lets go soon is waited for; no standard
// output handle at all is reported as such. A small
// helper (wine_helper.cpp, cross-built) holds files open and starts the
// program without standard output.
//
// These cases need DRAFT2SRT_WINE_EXE and are skipped without it.
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

using namespace e2e;

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string prompt = "按任意键关闭窗口 (press any key to close this window)";

// The program's path as cmd sees it (Wine shows the Unix root as Z:).
std::string windows_path(const std::string& unix_path) {
    std::string s = "Z:" + unix_path;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

enum class start { alone, through_cmd };

// The program started on a pseudo-terminal of its own, in dir.
class on_terminal {
public:
    // columns: the window's width; by default wide enough that no message
    // is broken.
    on_terminal(const fs::path& dir, start how, bool input_from_null = false, unsigned short columns = 400) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(200);
            if (input_from_null) {
                const int nul = open("/dev/null", O_RDONLY);
                dup2(nul, 0);
                close(nul);
            }
            std::vector<std::string> argv = {"wine"};
            if (how == start::through_cmd) {
                argv.insert(argv.end(), {"cmd", "/c", windows_path(wine_exe())});
            } else {
                argv.push_back(wine_exe());
            }
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execvp(cargv[0], cargv.data());
            _exit(201);
        }
    }
    ~on_terminal() {
        if (status_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    on_terminal(const on_terminal&) = delete;
    on_terminal& operator=(const on_terminal&) = delete;

    bool started() const { return pid_ > 0; }

    // Everything the program has shown on the terminal so far.
    const std::string& screen() const { return screen_; }

    // Reads the terminal until text appears or the time is up.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = clock_type::now() + limit;
        while (screen_.find(text) == std::string::npos) {
            if (clock_type::now() >= end || !read_some(end)) return false;
        }
        return true;
    }

    // Reads the terminal until the program has ended or the time is up;
    // returns its exit status, or -1 while it still runs.
    int wait_for_exit(std::chrono::milliseconds limit) {
        const auto end = clock_type::now() + limit;
        for (;;) {
            if (status_ < 0) {
                int st = 0;
                if (waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (status_ >= 0) {
                while (read_some(clock_type::now() + 200ms)) {}
                return status_;
            }
            if (clock_type::now() >= end) return -1;
            read_some(std::min(end, clock_type::now() + 100ms));
        }
    }

    void press_key() { type("x"); }
    // Types on the terminal, as a user at the keyboard would ("\x03" is Ctrl+C).
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Kills the program at once, as the Task Manager's End task would.
    void kill_now() { kill(pid_, SIGKILL); }

private:
    // Reads what arrives before the deadline; false once the terminal has
    // nothing more to give.
    bool read_some(clock_type::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        screen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
};

class OnAConsole : public ::testing::Test {
protected:
    void SetUp() override {
        if (wine_exe().empty())
            GTEST_SKIP() << "set DRAFT2SRT_WINE_EXE to run the Windows program under Wine";
    }
};

const auto start_limit = 60s;  // a cold Wine start can take a while on a busy machine

TEST_F(OnAConsole, OfItsOwnShowsTheResultAndWaitsForAKey) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("字幕")));
    on_terminal t(f.path(), start::alone);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_text(prompt, start_limit)) << t.screen();
    EXPECT_NE(t.screen().find("完全一致"), std::string::npos) << t.screen();
    EXPECT_LT(t.screen().find("完全一致"), t.screen().find(prompt)) << t.screen();
    // The files are in place before the wait: closing the window loses nothing.
    EXPECT_EQ(read_file(f / transcript), "字幕，\r\n");
    EXPECT_EQ(read_file(f / subtitles), "1\r\n00:00:00,000 --> 00:00:00,001\r\n字幕\r\n\r\n\r\n");
    EXPECT_EQ(t.wait_for_exit(3s), -1) << "ended without a key: " << t.screen();
    t.press_key();
    EXPECT_EQ(t.wait_for_exit(start_limit), 0) << t.screen();
}

TEST_F(OnAConsole, TwoRunsInOneFolderGoOneAfterTheOtherAndNeitherWaitsOnTheOthersWindow) {
    // Two double-clicks at once: one run waits for the other, which lets go
    // of the folder before it waits for its key; both end at their prompt.
    std::string caption;
    while (caption.size() < 4'000'000) caption += "字幕abc";
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text(caption)));
    on_terminal a(f.path(), start::alone), b(f.path(), start::alone);
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_TRUE(a.wait_for_text(prompt, start_limit)) << a.screen();
    ASSERT_TRUE(b.wait_for_text(prompt, start_limit)) << b.screen();
    for (on_terminal* t : {&a, &b}) {
        EXPECT_NE(t->screen().find("完全一致"), std::string::npos) << t->screen();
        EXPECT_EQ(t->screen().find("error"), std::string::npos) << t->screen();
        t->press_key();
        EXPECT_EQ(t->wait_for_exit(start_limit), 0) << t->screen();
    }
    EXPECT_TRUE(read_file(f / transcript) == caption + "，\r\n");
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}));
    // The one that started second (where they met) said once that it waited.
    const std::string waiting = "waiting for another draft2srt in this folder to finish";
    auto said = [&](const on_terminal& t) {
        std::size_t n = 0;
        for (std::size_t at = t.screen().find(waiting); at != std::string::npos;
             at = t.screen().find(waiting, at + 1))
            ++n;
        return n;
    };
    EXPECT_LE(said(a) + said(b), 1u) << a.screen() << "\n" << b.screen();
}

TEST_F(OnAConsole, OfItsOwnShowsAnErrorNamingAChineseFolderAndWaits) {
    Folder f;
    const fs::path dir = f / fs::path(u8"视频") / fs::path(u8"项目 1");
    fs::create_directories(dir);
    on_terminal t(dir, start::alone);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_text(prompt, start_limit)) << t.screen();
    const std::string error = "draft2srt: error: draft_content.json not found in " + shown_dir(dir) +
                              ": run draft2srt in the project's folder";
    EXPECT_NE(t.screen().find(error), std::string::npos) << t.screen();
    EXPECT_EQ(t.wait_for_exit(3s), -1) << "ended without a key: " << t.screen();
    t.press_key();
    EXPECT_EQ(t.wait_for_exit(start_limit), 1) << t.screen();
}

bool has_temp_file(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".tmp") return true;
    }
    return false;
}

// Waits until dir has a temporary file (an export is writing), or has none.
bool wait_for_temp_file(const fs::path& dir, bool present, std::chrono::milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (has_temp_file(dir) != present) {
        if (clock_type::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(OnAConsole, StoppedWhileWritingLeavesTheOldPairAndNoTemporaryFile) {
    // One caption of 40 MB: the temporary files stand for a good while.
    std::string caption;
    while (caption.size() < 40'000'000) caption += "字幕abc字幕abc";
    const std::string json = draft(seg(0, 1000), text(caption));
    for (const bool ctrl_c : {true, false}) {
        const char* what = ctrl_c ? "Ctrl+C" : "killed";
        Folder f;
        write_file(f / draft_json, json);
        write_old_outputs(f.path());
        on_terminal t(f.path(), start::alone);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(wait_for_temp_file(f.path(), true, start_limit)) << what << ": " << t.screen();
        if (ctrl_c) {
            t.type("\x03");
        } else {
            t.kill_now();
        }
        // Under Wine a program stopped by Ctrl+C ends with status 0; on
        // Windows it is STATUS_CONTROL_C_EXIT. Either way it ends, and
        // never reaches the wait for a key.
        EXPECT_NE(t.wait_for_exit(start_limit), -1) << what << ": " << t.screen();
        EXPECT_EQ(t.screen().find(prompt), std::string::npos) << what << ": " << t.screen();
        // Even a killed process leaves no temporary file: it was marked for
        // deletion as soon as it was made. (The Wine server closes a killed
        // process's files a moment later, longer on a busy machine.) A kill
        // in the instant between making it and marking it leaves it, and
        // the next run clears it.
        const bool cleared = wait_for_temp_file(f.path(), false, 10s);
        // The old pair, or (had the renames begun) the new pair.
        const std::string text_now = read_file(f / transcript);
        if (text_now == old_text) {
            EXPECT_EQ(read_file(f / subtitles), old_srt) << what;
        } else {
            // (compared as a whole: a failure would print 40 MB otherwise)
            EXPECT_TRUE(text_now == caption + "，\r\n") << what;
            EXPECT_TRUE(read_file(f / subtitles) ==
                        "1\r\n00:00:00,000 --> 00:00:00,001\r\n" + caption + "\r\n\r\n\r\n")
                << what;
        }
        if (!cleared) {
            EXPECT_EQ(run_in(f.path()).status, 0) << what;
        }
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << what;
    }
}

TEST_F(OnAConsole, SharedOrWithInputRedirectedNeverWaits) {
    struct never_case {
        const char* what;
        start how;
        bool input_from_null;
    };
    for (const never_case& c : {never_case{"shared with cmd", start::through_cmd, false},
                                never_case{"own console, input from NUL", start::alone, true}}) {
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        on_terminal t(f.path(), c.how, c.input_from_null);
        ASSERT_TRUE(t.started()) << c.what;
        // No key is ever sent: a program that waited would run into the limit.
        EXPECT_EQ(t.wait_for_exit(start_limit), 0) << c.what << ": " << t.screen();
        EXPECT_NE(t.screen().find("完全一致"), std::string::npos) << c.what << ": " << t.screen();
        EXPECT_EQ(t.screen().find(prompt), std::string::npos) << c.what << ": " << t.screen();
        // Nor does it say more than the agreement message: that is for a
        // window of its own.
        EXPECT_EQ(t.screen().find("in this folder"), std::string::npos) << c.what << ": " << t.screen();
        EXPECT_EQ(read_file(f / transcript), "A，\r\n") << c.what;
    }
}

TEST_F(OnAConsole, NoneWithOutputToAPipeNeverWaitsAndWritesUtf8) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(f.path().c_str()) != 0) _exit(200);
        const int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 2);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        close(nul);
        execlp("wine", "wine", wine_exe().c_str(), static_cast<char*>(nullptr));
        _exit(201);
    }
    close(fds[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // A Wine service started with the program may hold the pipe open: read
    // what is there, without waiting for its end.
    std::string out;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) break;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    EXPECT_EQ(out, "完全一致\r\n");
}

// ------------------------------------------------------------ the outputs

std::string helper() { return DRAFT2SRT_WINE_HELPER; }

class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (wine_exe().empty())
            GTEST_SKIP() << "set DRAFT2SRT_WINE_EXE to run the Windows program under Wine";
    }
};

const std::string new_text = "A，\r\n";
const std::string held_reason = "it is open in another program; close it there, then run again";
const std::string new_srt = "1\r\n00:00:00,000 --> 00:00:00,001\r\nA\r\n\r\n\r\n";

// Both old files as they were, nothing else in the folder, and the one
// error line.
void expect_refused(const Folder& f, const result& r, const std::string& message, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(english(r.err), "draft2srt: error: " + message + "\r\n") << what;
    EXPECT_EQ(read_file(f / transcript), old_text) << what;
    EXPECT_EQ(read_file(f / subtitles), old_srt) << what;
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << what;
}

// How another program holds a file open: without delete sharing (a player,
// an editor), with it (a virus scanner, an indexer), or with no sharing at
// all (an editor that keeps its draft to itself).
enum class sharing { none, with_delete, exclusive };

// The helper holding a file open, in dir, until it is destroyed or let go.
class holder {
public:
    holder(const fs::path& dir, const fs::path& file, sharing share = sharing::none)
        : holder(dir, file,
                 share == sharing::none          ? "hold"
                 : share == sharing::with_delete ? "hold-shared"
                                                 : "hold-alone") {}
    // The helper in another of its modes (see wine_helper.cpp) that says
    // "held".
    holder(const fs::path& dir, const fs::path& file, const char* mode) {
        int in[2], out[2];
        // Not inherited by programs started meanwhile (the run under test), so
        // that closing its input here is the end of it.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(200);
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execlp("wine", "wine", helper().c_str(), mode, file.c_str(), static_cast<char*>(nullptr));
            _exit(201);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~holder() { let_go(); }
    // Its standard input ends: it lets go of the file and exits.
    void let_go() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        to_ = from_ = pid_ = -1;
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // True once the helper says it holds the file.
    bool holding() {
        std::string said;
        const auto end = clock_type::now() + start_limit;
        while (said.find("held") == std::string::npos && clock_type::now() < end) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char buf[64];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return false;
            said.append(buf, static_cast<std::size_t>(n));
        }
        return said.find("held") != std::string::npos;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

TEST_F(Outputs, AFileHeldOpenByAnotherProgramLeavesBothOldFiles) {
    for (const fs::path& held : {subtitles, transcript}) {
        const std::u8string u8 = held.u8string();
        const std::string name(u8.begin(), u8.end());
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        {
            holder h(f.path(), held);
            ASSERT_TRUE(h.holding()) << name;
            expect_refused(f, run_in(f.path()), "cannot replace " + name + ": " + held_reason, name);
        }
        // Once the other program has let go, the export goes through.
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(read_file(f / transcript), new_text) << name;
        EXPECT_EQ(read_file(f / subtitles), new_srt) << name;
    }
}

TEST_F(Outputs, ASubtitleFileHeldWithDeleteSharingLeavesBothOldFiles) {
    // The check lets it through, as it may be replaced; the replace itself is
    // refused while the file is open, and the transcript is put back.
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_old_outputs(f.path());
    holder h(f.path(), subtitles, sharing::with_delete);
    ASSERT_TRUE(h.holding());
    expect_refused(f, run_in(f.path()), "cannot replace 字幕.srt: " + held_reason, "held");
}

// The process running the program under test in dir, or 0.
pid_t program_in(const fs::path& dir) {
    const std::string name = fs::path(wine_exe()).filename().string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        if (fs::read_symlink(e.path() / "cwd", ec) != dir) continue;
        if (read_file(e.path() / "cmdline").find(name) == std::string::npos) continue;
        return static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    }
    return 0;
}

// True while a process runs the program under test in dir.
bool program_running_in(const fs::path& dir) { return program_in(dir) != 0; }

TEST_F(Outputs, ADraftHeldByAnotherProgramSaysSoAndWhatToDo) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_old_outputs(f.path());
    holder h(f.path(), draft_json, sharing::exclusive);
    ASSERT_TRUE(h.holding());
    expect_refused(f, run_in(f.path()), "cannot read draft_content.json: " + held_reason, "held draft");
}

TEST_F(Outputs, AHolderThatLetsGoSoonIsWaitedFor) {
    // As a virus scanner looks at a file: it lets go 300 ms after the run has
    // started writing, and the run goes through.
    for (const sharing share : {sharing::with_delete, sharing::none}) {
        const std::string what = share == sharing::none ? "without delete sharing" : "with delete sharing";
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        holder h(f.path(), subtitles, share);
        ASSERT_TRUE(h.holding()) << what;
        auto run = std::async(std::launch::async, [&] { return run_in(f.path()); });
        // With delete sharing the file is waited on once the new files are
        // written (one is seen beside it); without, from the check, soon
        // after the program has started.
        bool started = false;
        for (int i = 0; i < 5000 && !started; ++i) {
            if (share == sharing::with_delete) {
                for (const auto& n : f.names()) started |= n.find(".tmp") != std::string::npos;
            } else {
                started = program_running_in(f.path());
            }
            if (!started) usleep(1000);
        }
        EXPECT_TRUE(started) << what;
        usleep(300000);
        h.let_go();
        const result r = run.get();
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(read_file(f / transcript), new_text) << what;
        EXPECT_EQ(read_file(f / subtitles), new_srt) << what;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << what;
    }
}

// While 字幕.srt is held with delete sharing (it cannot be replaced in one
// step then, as on FAT drives), the run waits with the old pair in place:
// the new transcript may stand beside the old subtitles for a moment, at
// most once, before the wait. After the holder lets go, the new pair; a
// kill during the wait leaves the old pair, and a hidden new file or two
// that the next run clears.
TEST_F(Outputs, WhileAHolderIsWaitedForTheOldPairStaysInPlace) {
    for (const bool kill_it : {false, true}) {
        const char* what = kill_it ? "killed during the wait" : "the holder lets go";
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        holder h(f.path(), subtitles, sharing::with_delete);
        ASSERT_TRUE(h.holding()) << what;
        auto run = std::async(std::launch::async, [&] { return run_in(f.path()); });
        bool started = false;
        for (int i = 0; i < 5000 && !started; ++i) {
            for (const auto& n : f.names()) started |= n.find(".tmp") != std::string::npos;
            if (!started) usleep(1000);
        }
        ASSERT_TRUE(started) << what;
        // About a second of samples of the pair, well within the wait.
        // A spell is a run of samples that are not the old pair: the new
        // transcript, or for an instant none, beside the old subtitles.
        int samples = 0, spells = 0;
        bool off = false;
        for (const auto end = clock_type::now() + std::chrono::milliseconds(1000); clock_type::now() < end;) {
            const bool off_now = read_file(f / transcript) != old_text || read_file(f / subtitles) != old_srt;
            if (off_now && !off) ++spells;
            off = off_now;
            ++samples;
            usleep(2000);
        }
        EXPECT_GT(samples, 50) << what;
        EXPECT_LE(spells, 1) << what;
        EXPECT_FALSE(off) << what << ": the old pair at the end of the wait";
        if (kill_it) {
            const pid_t pid = program_in(f.path());
            ASSERT_GT(pid, 0) << what;
            kill(pid, SIGKILL);
            run.get();
            EXPECT_EQ(read_file(f / transcript), old_text) << what;
            EXPECT_EQ(read_file(f / subtitles), old_srt) << what;
        }
        h.let_go();
        const result r = kill_it ? run_in(f.path()) : run.get();
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(read_file(f / transcript), new_text) << what;
        EXPECT_EQ(read_file(f / subtitles), new_srt) << what;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << what;
    }
}

TEST_F(Outputs, ATargetThatCannotBeReplacedIsRefusedBeforeEither) {
    struct target_case {
        const char* what;
        fs::path file;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const auto read_only = [](const fs::path& p) { fs::permissions(p, fs::perms(0444)); };
    const auto fifo = [](const fs::path& p) {
        fs::remove(p);
        ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    };
    const auto device = [](const fs::path& p) {
        fs::remove(p);
        fs::create_symlink("/dev/null", p);
    };
    const target_case cases[] = {
        // A file without write bits is read-only to Wine.
        {"read-only subtitles", subtitles, read_only,
         "cannot write 字幕.srt: it is read-only; right-click it, choose Properties, clear Read-only, then "
         "run again"},
        {"read-only transcript", transcript, read_only,
         "cannot write 纯文本.txt: it is read-only; right-click it, choose Properties, clear Read-only, then "
         "run "
         "again"},
        {"subtitles a FIFO, never waited on", subtitles, fifo,
         "cannot write 字幕.srt: it is not a regular file; rename it or move it away, then run again"},
        {"subtitles a device", subtitles, device,
         "cannot write 字幕.srt: it is not a regular file; rename it or move it away, then run again"},
    };
    for (const auto& c : cases) {
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        c.make(f / c.file);
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(english(r.err), "draft2srt: error: " + c.reason + "\r\n") << c.what;
        const fs::path other = c.file == subtitles ? transcript : subtitles;
        EXPECT_EQ(read_file(f / other), other == transcript ? old_text : old_srt) << c.what;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}))
            << c.what;
    }
}

// An output that is a symbolic link to another file of the folder: Wine
// shows a Unix link as the file it points to, and the program finds that
// file through its handle. The file pointed to is replaced, both or
// neither, and the link stays a link; nothing else is left. With the other
// output held open (refused at its check without delete sharing; at its
// replace, after the transcript went in and was put back, with it), both
// old files stand. A link into a subfolder is refused before anything is
// written, the file it points to untouched.
TEST_F(Outputs, AnOutputThatIsALinkHasTheFileItPointsToReplacedAndStaysALink) {
    struct link_case {
        const char* what;
        fs::path link;
        bool other_held;
        sharing share;
        fs::path to;  // the file the link points to
    };
    const link_case cases[] = {
        {"transcript a link", transcript, false, sharing::none, "real"},
        {"subtitles a link", subtitles, false, sharing::none, "real"},
        {"transcript a link, subtitles held with delete sharing", transcript, true, sharing::with_delete,
         "real"},
        {"subtitles a link, transcript held", subtitles, true, sharing::none, "real"},
        // Told from the link's own name by all of its name, not the first letters.
        {"transcript a link to a longer name", transcript, false, sharing::none, "纯文本（旧）.txt"},
        {"transcript a link into a subfolder", transcript, false, sharing::none, fs::path("subs") / "real"},
        {"subtitles a link into a subfolder", subtitles, false, sharing::none, fs::path("subs") / "real"},
    };
    for (const link_case& c : cases) {
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        fs::create_directory(f / "subs");
        const std::string old = read_file(f / c.link);
        fs::rename(f / c.link, f / c.to);
        fs::create_symlink(c.to, f / c.link);
        const fs::path other = c.link == transcript ? subtitles : transcript;
        const std::string other_old = read_file(f / other);
        const bool outside = c.to.has_parent_path();
        result r;
        if (outside) {
            r = run_in(f.path());
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(english(r.err), "draft2srt: error: cannot write " + c.link.string() +
                                          ": it is a link to " + windows_path((f / c.to).string()) +
                                          ", outside the project folder, and draft2srt writes only in the "
                                          "project folder; remove the link, or move the file it points to "
                                          "into the project folder, then run again\r\n")
                << c.what;
        } else if (c.other_held) {
            holder h(f.path(), other, c.share);
            ASSERT_TRUE(h.holding()) << c.what;
            r = run_in(f.path());
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(english(r.err),
                      "draft2srt: error: cannot replace " + other.string() + ": " + held_reason + "\r\n")
                << c.what;
        } else {
            r = run_in(f.path());
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        }
        EXPECT_TRUE(fs::is_symlink(f / c.link)) << c.what;
        EXPECT_EQ(fs::read_symlink(f / c.link), c.to) << c.what;
        const bool kept = c.other_held || outside;
        const std::string want = c.link == transcript ? new_text : new_srt;
        const std::string want_other = c.link == transcript ? new_srt : new_text;
        EXPECT_EQ(read_file(f / c.to), kept ? old : want) << c.what;
        EXPECT_EQ(read_file(f / other), kept ? other_old : want_other) << c.what;
        std::set<std::string> names = {"draft_content.json", "纯文本.txt", "字幕.srt", "subs"};
        if (!outside) names.insert(c.to.string());
        EXPECT_EQ(f.names(), names) << c.what;
        std::set<std::string> in_subs;
        for (const auto& e : fs::directory_iterator(f / "subs")) in_subs.insert(e.path().filename().string());
        EXPECT_EQ(in_subs, outside ? std::set<std::string>{"real"} : std::set<std::string>{}) << c.what;
    }
}

// A project folder at the root of a drive (a USB stick's E:\): the system
// names its files E:\…, whose folder is E:\, not the volume E: alone, so
// old outputs, and an output linked to another file there, are replaced as
// in any folder, run after run.
TEST_F(Outputs, AProjectAtTheRootOfADriveIsExportedOverItsOldOutputs) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    for (const bool linked : {false, true}) {
        const char* what = linked ? "the transcript a link" : "old outputs";
        Folder f;
        const fs::path drive = fs::path(prefix) / "dosdevices" / "p:";
        fs::remove(drive);
        fs::create_symlink(f.path(), drive);
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        if (linked) {
            fs::rename(f / transcript, f / "real");
            fs::create_symlink("real", f / transcript);
        }
        const result first = run_in(f.path()), again = run_in(f.path());
        fs::remove(drive);
        for (const result& r : {first, again}) {
            EXPECT_EQ(r.status, 0) << what << ": " << english(r.err);
            EXPECT_EQ(r.out, "完全一致\r\n") << what;
        }
        EXPECT_EQ(read_file(f / (linked ? fs::path("real") : transcript)), new_text) << what;
        EXPECT_EQ(read_file(f / subtitles), new_srt) << what;
        EXPECT_EQ(fs::is_symlink(f / transcript), linked) << what;
    }
}

TEST_F(Outputs, NoStandardOutputHandleIsReportedAsSuch) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    const result r = run_command(f.path(), {"wine", helper(), "no-stdout", windows_path(wine_exe())});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(english(r.err),
              "draft2srt: error: cannot write to standard output: standard output is not open\r\n");
    // The files were written in full before the message.
    EXPECT_EQ(read_file(f / transcript), new_text);
    EXPECT_EQ(read_file(f / subtitles), new_srt);
}

// ------------------------------------------------- what a window shows

// The lines a console shows, from what Wine writes to its terminal: the
// cursor's escape sequences left out, lines split at their ends.
std::vector<std::string> screen_lines(const std::string& screen) {
    std::string text;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
        } else if (screen[i] != '\r') {
            text += screen[i];
        }
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Columns a line takes: every character past ASCII in the tool's messages
// is Chinese or full-width, two columns.
std::size_t columns_of(const std::string& line) {
    std::size_t n = 0;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            n += 1;
        } else if (b >= 0xC0) {
            n += 2;
        }
    }
    return n;
}

bool word_character(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Why narrow is not wide broken into lines where a reader expects, or "":
// each line of wide stands in narrow as consecutive lines that, put side by
// side, give it again, parting at spaces (which go) or between characters
// that are not both letters or digits of one word.
std::string badly_broken(const std::vector<std::string>& wide, const std::vector<std::string>& narrow) {
    std::size_t j = 0;
    for (const std::string& w : wide) {
        std::string rest = w;
        do {
            if (j == narrow.size()) return "missing: " + rest;
            const std::string& n = narrow[j++];
            if (columns_of(n) > 79) return "wider than the window: " + n;
            if (rest.compare(0, n.size(), n) != 0) return "not the next piece of \"" + w + "\": " + n;
            rest.erase(0, n.size());
            if (rest.empty()) break;
            if (rest[0] == ' ') {
                rest.erase(0, rest.find_first_not_of(' '));
            } else if (n.empty() || (word_character(static_cast<unsigned char>(n.back())) &&
                                     word_character(static_cast<unsigned char>(rest[0])))) {
                return "a word broken: " + n + " / " + rest;
            }
        } while (!rest.empty());
    }
    return j == narrow.size() ? "" : "more lines: " + narrow[j];
}

// The window of a double-click, 80 columns wide, in a project folder whose
// long Chinese name makes messages longer than a line: each outcome a user
// meets says in both languages what was done, and its lines, compared with
// the same run in a window too wide to break anything, fit and break where
// a reader expects.
TEST_F(Outputs, AWindowOfItsOwnSaysWhatWasDoneInBothLanguagesInLinesThatFit) {
    struct window_case {
        const char* what;
        std::string json;     // the draft, or empty for none
        bool hold_subtitles;  // another program holds 字幕.srt open
        int status;
        std::vector<std::string> said;  // on the screen, in this order
        // After a failure, what it says of the outputs as the run left them
        // (nullptr: nothing); its other such lines it never says.
        const char* left;
        int outputs = 2;                // 纯文本.txt, then 字幕.srt, stand before the run
        std::string kept = {};          // a kept old transcript's name, or none
        sharing share = sharing::none;  // how 字幕.srt is held, if it is
        // The project folder's name, and the columns of the widest line it
        // must fill in the 80-column window (0: not checked).
        std::string folder = "二〇二六年十二月 旅行视频 第一集 最终版本 (剪辑好的项目文件夹)";
        std::size_t widest = 0;
    };
    // A name longer than a line, where nothing breaks it but the edge of the
    // window: cut where the line is full, between "abc" and "-".
    std::string endless;
    for (int i = 0; i < 30; ++i) endless += "abc-";
    const std::string two = draft(seg(0, 1000) + "," + seg(1000, 1000), text("甲") + "," + text("乙"));
    const char* both = "原有的 纯文本.txt 和 字幕.srt 都保持原样，没有改动。";
    const char* one = "原有的 纯文本.txt 保持原样，没有改动；字幕.srt 没有写入。";
    const char* none = "纯文本.txt 和 字幕.srt 都没有写入。";
    const window_case cases[] = {
        {"equal counts",
         two,
         false,
         0,
         {"完全一致", "完全一致：导出了 2 条字幕，第二条轨道上正好也有 2 个片段，一一对应。",
          "All agree: exported 2 captions, one for each of the 2 segments on the second track.",
          "纯文本.txt 和 字幕.srt 已经写好，在这个文件夹里：",
          "纯文本.txt and 字幕.srt are written, in this folder:"},
         nullptr},
        {"fewer captions than segments",
         draft(seg(0, 1000) + "," + seg(1000, 1000) + "," + seg(2000, 1000), text("甲") + "," + text("乙")),
         false,
         0,
         {"注意：导出了 2 条字幕，但第二条轨道上有 3 个片段，最后 1 个片段没有字幕",
          "Note: exported 2 captions, but the second track has 3 segments: the last 1 segment has no caption",
          "纯文本.txt 和 字幕.srt 已经写好，在这个文件夹里：",
          "纯文本.txt and 字幕.srt are written, in this folder:"},
         nullptr},
        {"no draft",
         "",
         false,
         1,
         {"draft2srt: 错误：在文件夹", "draft2srt: error: draft_content.json not found in"},
         both},
        {"a draft cut short",
         two.substr(0, 40),
         false,
         1,
         {"draft2srt: 错误：草稿 draft_content.json 不完整", "the document ends too early", both,
          "The 纯文本.txt and 字幕.srt already there were left as they were."},
         both},
        {"a draft cut short, neither output there",
         two.substr(0, 40),
         false,
         1,
         {"draft2srt: 错误：草稿 draft_content.json 不完整", "the document ends too early", none,
          "Neither 纯文本.txt nor 字幕.srt was written."},
         none,
         0},
        {"a draft cut short, only the transcript there",
         two.substr(0, 40),
         false,
         1,
         {"draft2srt: 错误：草稿 draft_content.json 不完整", "the document ends too early", one,
          "The 纯文本.txt already there was left as it was; 字幕.srt was not written."},
         one,
         1},
        // The note, once, and a blank line before what follows it.
        {"a kept old transcript",
         two,
         false,
         0,
         {"文件夹里还有一个旧的 纯文本.txt 备份 .纯文本.txt.0123456789abcdef.old",
          "you may delete it if you do not need it\n\n完全一致\n\n完全一致："},
         nullptr,
         2,
         ".纯文本.txt.0123456789abcdef.old"},
        {"more captions than segments",
         draft(seg(0, 1000), text("甲") + "," + text("乙")),
         false,
         1,
         {"草稿里的字幕比第 2 条轨道上的片段多：有 2 条字幕，只有 1 个片段", "text 2 has no segment"},
         both},
        {"an output held by another program",
         two,
         true,
         1,
         {"draft2srt: 错误：无法替换 字幕.srt：它正被另一个程序",
          "draft2srt: error: cannot replace 字幕.srt: it is open in another program"},
         both},
        // The new transcript was in place for a moment and taken back before
        // the wait: the old pair stood through it, the same files as before.
        {"an output held with delete sharing",
         two,
         true,
         1,
         {"draft2srt: error: cannot replace 字幕.srt: it is open in another program"},
         both,
         2,
         "",
         sharing::with_delete},
        {"a folder's name longer than a line is cut with the line filled to one column short of the window",
         two,
         false,
         0,
         {"完全一致：导出了 2 条字幕", "All agree: exported 2 captions"},
         nullptr,
         2,
         "",
         sharing::none,
         "旅行" + endless,
         79},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const fs::path dir = f / fs::path(c.folder);
        fs::create_directories(dir);
        if (!c.json.empty()) write_file(dir / draft_json, c.json);
        std::unique_ptr<holder> h;
        if (c.hold_subtitles) {
            write_file(dir / subtitles, old_srt);
            h = std::make_unique<holder>(dir, subtitles, c.share);
            ASSERT_TRUE(h->holding());
        }
        // The run in a window of the given width: its lines and its status.
        // Once, on a loaded machine, Wine gave a run a console that showed
        // nothing at all (no text, at most the terminal's escape sequences),
        // not even the prompt, and the run ended with the status this case
        // expects: a run that shows nothing is tried once more, and said so
        // in the log. A program that shows nothing twice fails.
        auto shown = [&](unsigned short width) {
            for (int attempt = 1;; ++attempt) {
                fs::remove(dir / transcript);
                if (c.outputs >= 1) write_file(dir / transcript, old_text);
                if (!c.hold_subtitles && c.outputs == 2) write_file(dir / subtitles, old_srt);
                if (!c.kept.empty()) write_file(dir / fs::path(c.kept), "kept");
                on_terminal t(dir, start::alone, false, width);
                EXPECT_TRUE(t.started());
                const bool prompted = t.wait_for_text("press any key to close this window", start_limit);
                const std::vector<std::string> seen = screen_lines(t.screen());
                const bool blank = std::all_of(seen.begin(), seen.end(), [](const std::string& l) {
                    return l.find_first_not_of(' ') == std::string::npos;
                });
                if (!prompted && blank && attempt == 1) {
                    const int status = t.wait_for_exit(start_limit);
                    std::cerr << c.what << ", width " << width << ": a blank console (status " << status
                              << "), run again\n";
                    continue;
                }
                EXPECT_TRUE(prompted) << t.screen();
                const std::string screen = t.screen();  // before the key, which the terminal may echo
                t.press_key();
                EXPECT_EQ(t.wait_for_exit(start_limit), c.status) << t.screen();
                return screen_lines(screen);
            }
        };
        const std::vector<std::string> wide = shown(400), lines = shown(80);
        std::string text;
        for (const std::string& l : wide) text += l + "\n";
        EXPECT_EQ(badly_broken(wide, lines), "") << text;
        if (c.widest != 0) {
            std::size_t widest = 0;
            for (const std::string& l : lines) widest = std::max(widest, columns_of(l));
            EXPECT_EQ(widest, c.widest) << text;
        }
        // A file's name is never broken, not even between its Chinese
        // characters.
        auto count = [](const std::vector<std::string>& ls, const std::string& name) {
            std::size_t n = 0;
            for (const std::string& l : ls)
                for (std::size_t at = l.find(name); at != std::string::npos; at = l.find(name, at + 1)) ++n;
            return n;
        };
        for (const std::string name : {"纯文本.txt", "字幕.srt", "draft_content.json"})
            EXPECT_EQ(count(lines, name), count(wide, name)) << name << " broken:\n" << text;
        std::size_t at = 0;
        for (const std::string& s : c.said) {
            const std::size_t found = text.find(s, at);
            EXPECT_NE(found, std::string::npos) << "not said (in order): " << s << "\n" << text;
            if (found != std::string::npos) at = found + s.size();
        }
        for (const char* l : {both, one, none})
            EXPECT_EQ(text.find(l) != std::string::npos, c.left == l) << l << " in:\n" << text;
        if (!c.kept.empty()) {
            EXPECT_EQ(count(wide, c.kept), 2u) << "the note said once, in each language:\n" << text;
        }
        if (c.status == 0) {
            // The folder is named once, on a line of its own, after the lines
            // that lead to it.
            const std::string folder = shown_dir(dir);
            EXPECT_EQ(std::count(wide.begin(), wide.end(), folder), 1) << "the folder on a line of its own:\n"
                                                                       << text;
            EXPECT_EQ(text.find(folder), text.rfind(folder)) << "the folder named once:\n" << text;
            EXPECT_GT(text.find(folder), text.find("in this folder:")) << text;
        } else {
            if (c.outputs >= 1) {
                EXPECT_EQ(read_file(dir / transcript), old_text);
            }
            if (c.outputs == 2) {
                EXPECT_EQ(read_file(dir / subtitles), old_srt);
            }
            EXPECT_EQ(fs::exists(dir / transcript), c.outputs >= 1);
            EXPECT_EQ(fs::exists(dir / subtitles), c.outputs == 2);
        }
    }
}

// ------------------------------------------------------------ the folder held

// The program under Wine in dir, started and left to run, with its standard
// error in err.
pid_t start_program(const fs::path& dir, const fs::path& err) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(200);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err_fd, 2);
        execlp("wine", "wine", wine_exe().c_str(), static_cast<char*>(nullptr));
        _exit(201);
    }
    return pid;
}

// While a run works in its folder, another program cannot rename the folder:
// Windows holds a process's working folder open without delete sharing, and
// the program holds it open so too. The run is held at the folder's lock,
// which the helper takes first; once it is let go, the run goes through, in
// the folder it started in, and the folder can be renamed again.
TEST_F(Outputs, TheFolderCannotBeRenamedWhileTheRunWorksInIt) {
    Folder f, logs;
    const fs::path proj = f / "proj";
    fs::create_directories(proj);
    write_file(proj / draft_json, draft(seg(0, 1000), text("A")));
    write_old_outputs(proj);
    holder lock(f.path(), "proj", "lock");
    ASSERT_TRUE(lock.holding());
    const pid_t run = start_program(proj, logs / "err");
    const std::string waiting =
        "draft2srt: 这个文件夹里另一个 draft2srt 正在运行，等它结束后再继续……\r\n"
        "draft2srt: waiting for another draft2srt in this folder to finish\r\n";
    bool held = false;
    for (const auto end = clock_type::now() + start_limit; !held && clock_type::now() < end;) {
        held = read_file(logs / "err") == waiting;
        if (!held) usleep(10000);
    }
    EXPECT_TRUE(held) << read_file(logs / "err");
    const result refused = run_command(f.path(), {"wine", helper(), "rename", "proj", "proj-A"});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.out.rfind("refused", 0), 0u) << refused.out;
    EXPECT_TRUE(fs::exists(proj / draft_json));
    lock.let_go();
    int st = 0;
    waitpid(run, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << ": " << read_file(logs / "err");
    EXPECT_EQ(read_file(logs / "err"), waiting);
    EXPECT_EQ(read_file(proj / transcript), new_text);
    EXPECT_EQ(read_file(proj / subtitles), new_srt);
    const result renamed = run_command(f.path(), {"wine", helper(), "rename", "proj", "proj-A"});
    EXPECT_EQ(renamed.status, 0) << renamed.out;
    EXPECT_TRUE(fs::exists(f / "proj-A" / draft_json));
}

}  // namespace
