// Faults of the system around the program: a full disk, a file size limit,
// a read-only folder, missing permissions, and every system call of the
// write path failing in turn. Each case checks that the program fails with
// one clear line, prints nothing on standard output, leaves no temporary
// file, and leaves each output either exactly as it was or completely new.
//
// Mounts run inside a private mount namespace (unshare -m), so nothing
// leaks out of a test. Cases that need root, or a tool that is missing, are
// skipped with the reason.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>

#include "drives.hpp"
#include "e2e_support.hpp"

using namespace e2e;
using test_files::drive;

namespace {

std::string big_caption(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "字幕abc";
    return s;
}

// A draft with one caption, and the files it must give.
struct expected_outputs {
    std::string json, text, srt;
};

expected_outputs one_caption(const std::string& caption) {
    return {draft(seg(0, 1000), text(caption)), caption + "，\r\n",
            "1\r\n00:00:00,000 --> 00:00:00,001\r\n" + caption + "\r\n\r\n\r\n"};
}

bool have(const char* tool) {
    return run_command("/", {"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}).status == 0;
}

bool can_unshare() {
    static const int ok =
        geteuid() == 0 && have("unshare") && run_command("/", {"unshare", "-m", "true"}).status == 0;
    return ok;
}

// The cases that trace the program with strace: skipped without it, and in a
// sanitizer build, whose runtime makes system calls of its own.
class Traced : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef DRAFT2SRT_SANITIZED
        GTEST_SKIP() << "the sanitizer runtime makes system calls of its own";
#endif
        if (!have("strace")) GTEST_SKIP() << "needs strace";
    }
};
using TracedFaults = Traced;
using TracedRuns = Traced;
using HeldFolder = Traced;

// How a project folder stands before a run: with the outputs of an earlier
// export, or with the draft alone.
enum class start_state { old_outputs, no_outputs };

// Lays out a project folder: the draft, and the old outputs if it has them.
void lay_out(const fs::path& dir, const expected_outputs& e, start_state st = start_state::old_outputs) {
    fs::create_directories(dir);
    write_file(dir / draft_json, e.json);
    if (st == start_state::old_outputs) write_old_outputs(dir);
}

// The checks every faulty run must pass. after is a copy of the project
// folder as the run left it: each output is as it was (old, or absent) or
// new, the two are a pair, and nothing else is left beside them.
void expect_nothing_lost(const fs::path& after, const result& r, const expected_outputs& e,
                         const std::string& reason, const std::string& what,
                         start_state st = start_state::old_outputs) {
    SCOPED_TRACE(what);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(english(r.err).find(reason), std::string::npos) << r.err;
    const bool had_old = st == start_state::old_outputs;
    const std::string absent = "(no file)";
    auto content = [&](const fs::path& p) { return fs::exists(after / p) ? read_file(after / p) : absent; };
    const std::string t = content(transcript), s = content(subtitles);
    EXPECT_TRUE(t == (had_old ? old_text : absent) || t == e.text)
        << "torn transcript: " << t.size() << " bytes";
    EXPECT_TRUE(s == (had_old ? old_srt : absent) || s == e.srt)
        << "torn subtitles: " << s.size() << " bytes";
    EXPECT_EQ(t == e.text, s == e.srt) << "the outputs are not a pair";
    std::set<std::string> want = {"draft_content.json"};
    if (t != absent) want.insert("纯文本.txt");
    if (s != absent) want.insert("字幕.srt");
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(after)) names.insert(f.path().filename().string());
    EXPECT_EQ(names, want);
}

// Runs the program in a project folder mounted as the script sets up, in a
// private mount namespace, and copies what the run left into after.
// The script sees $P (the project, to be mounted over), $S (its prepared
// contents), $EXE; it must leave the working directory in $P.
result run_mounted(const Folder& f, const std::string& mount_script) {
    const std::string script =
        "set -e; " + mount_script + "; cd \"$P\"; set +e; \"$EXE\"; st=$?; cp -a \"$P\"/. \"$A\"/; exit $st";
    fs::create_directories(f / "after");
    return run_command(f.path(),
                       {"unshare", "-m", "--propagation", "private", "bash", "-c", script, "_",
                        (f / "project").string(), (f / "prepared").string(), exe(), (f / "after").string()},
                       stdout_mode::file);
}

std::string with_vars(const std::string& body) { return "P=$1; S=$2; EXE=$3; A=$4; " + body; }

// A full disk and a read-only folder, made with mounts.
TEST(Faults, MountedFoldersThatRefuseTheWriteLeaveTheOldFiles) {
    if (!can_unshare()) GTEST_SKIP() << "needs root and unshare";
    struct mount_case {
        const char* what;
        std::size_t caption_bytes;
        std::string mount;
        std::string reason;
    };
    const std::vector<mount_case> cases = {
        // The draft fits in the 64 KiB file system, the new transcript does not.
        {"full disk", 30000, "mount -t tmpfs -o size=64k tmpfs \"$P\"; cp -a \"$S\"/. \"$P\"/",
         "cannot write 纯文本.txt: No space left on device"},
        {"read-only folder", 1,
         "cp -a \"$S\"/. \"$P\"/; mount --bind \"$P\" \"$P\"; mount -o remount,ro,bind \"$P\"",
         "cannot write 纯文本.txt: Read-only file system"},
    };
    for (const mount_case& c : cases) {
        Folder f;
        const expected_outputs e = one_caption(big_caption(c.caption_bytes));
        lay_out(f / "prepared", e);
        fs::create_directories(f / "project");
        const result r = run_mounted(f, with_vars(c.mount));
        expect_nothing_lost(f / "after", r, e, c.reason, c.what);
        EXPECT_EQ(read_file(f / "after" / transcript), old_text) << c.what;
        EXPECT_EQ(read_file(f / "after" / subtitles), old_srt) << c.what;
    }
}

TEST(Faults, TheFileSizeLimitFailsTheWriteWithoutASignal) {
    // The transcript fits under the limit, the subtitle file does not: the
    // write fails with EFBIG (SIGXFSZ is ignored) and neither file changes.
    Folder f;
    const expected_outputs e = one_caption(big_caption(2010));
    ASSERT_LT(e.text.size(), 2048u);
    ASSERT_GT(e.srt.size(), 2048u);
    lay_out(f / "project", e);
    const result r = run_command(f / "project", {"bash", "-c", "ulimit -f 2; exec \"$0\"", exe()});
    expect_nothing_lost(f / "project", r, e, "cannot write 字幕.srt: File too large", "ulimit -f");
    EXPECT_EQ(read_file(f / "project" / transcript), old_text);
    EXPECT_EQ(read_file(f / "project" / subtitles), old_srt);
}

// A project of one caption in f/project, with a copy of the program beside
// it that another user may run.
expected_outputs lay_out_for_nobody(const Folder& f) {
    const expected_outputs e = one_caption("A");
    lay_out(f / "project", e);
    fs::permissions(f.path(), fs::perms(0755));
    fs::permissions(f / "project", fs::perms(0755));
    fs::copy_file(exe(), f / "draft2srt");
    fs::permissions(f / "draft2srt", fs::perms(0755));
    return e;
}

// That copy run in f/project as the user nobody.
result run_as_nobody(const Folder& f) {
    return run_command(f / "project", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       (f / "draft2srt").string()});
}

// As another user: a folder that user cannot write to, a draft that user
// cannot read, outputs that their owner made read-only.
TEST(Faults, PermissionDenied) {
    if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    struct perm_case {
        const char* what;
        bool draft_unreadable, folder_theirs, outputs_read_only, sticky_shared;
        std::string reason;
    };
    const std::vector<perm_case> cases = {
        {"folder not writable", false, false, false, false, "cannot write 纯文本.txt: Permission denied"},
        {"draft not readable", true, false, false, false,
         "cannot read draft_content.json: Permission denied"},
        {"outputs read-only", false, true, true, false, "cannot write 纯文本.txt: Permission denied"},
        // Writable by all, in a folder where only a file's owner may replace
        // it: refused before anything is written, and the message says why.
        {"another user's outputs in a sticky shared folder", false, false, false, true,
         "cannot write 纯文本.txt: it belongs to another user, and in this folder only a file's owner may "
         "replace it"},
    };
    for (const perm_case& c : cases) {
        Folder f;
        const expected_outputs e = lay_out_for_nobody(f);
        if (c.draft_unreadable) fs::permissions(f / "project" / draft_json, fs::perms(0));
        if (c.folder_theirs) {
            for (const fs::path& p : {f / "project", f / "project" / transcript, f / "project" / subtitles}) {
                ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
            }
        }
        if (c.sticky_shared) {
            fs::permissions(f / "project", fs::perms(01777));
            fs::permissions(f / "project" / transcript, fs::perms(0666));
            fs::permissions(f / "project" / subtitles, fs::perms(0666));
        }
        if (c.outputs_read_only) {
            fs::permissions(f / "project" / transcript, fs::perms(0444));
            fs::permissions(f / "project" / subtitles, fs::perms(0444));
        }
        const result r = run_as_nobody(f);
        expect_nothing_lost(f / "project", r, e, c.reason, c.what);
        EXPECT_EQ(read_file(f / "project" / transcript), old_text) << c.what;
        EXPECT_EQ(read_file(f / "project" / subtitles), old_srt) << c.what;
    }
}

// The sticky rule's other side: in a sticky folder of the user's own, the
// user may replace anyone's file, root's outputs (writable by all) too.
TEST(Faults, InTheirOwnStickyFolderAUserReplacesAnotherUsersOutputs) {
    if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    Folder f;
    const expected_outputs e = lay_out_for_nobody(f);
    ASSERT_EQ(chown((f / "project").c_str(), 65534, 65534), 0);
    fs::permissions(f / "project", fs::perms(01777));
    fs::permissions(f / "project" / transcript, fs::perms(0666));
    fs::permissions(f / "project" / subtitles, fs::perms(0666));
    const result r = run_as_nobody(f);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f / "project" / transcript), e.text);
    EXPECT_EQ(read_file(f / "project" / subtitles), e.srt);
}

// A replaced file keeps its owner, group and mode where the running user may
// set them (root always); an ordinary user still replaces a file of someone
// else's that it may write, and the new file is then its own.
TEST(Faults, AReplacedFileKeepsItsOwnerWherePossible) {
    if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    struct owner_case {
        const char* what;
        bool as_nobody;
        uid_t uid_before;
        gid_t gid_before;
        uid_t uid_after;
        gid_t gid_after;
    };
    for (const owner_case& c :
         {owner_case{"root over another user's files", false, 65534, 65534, 65534, 65534},
          owner_case{"root over its own files of another group", false, 0, 65534, 0, 65534},
          owner_case{"root over another user's files of its group", false, 65534, 0, 65534, 0},
          owner_case{"an ordinary user over root's files", true, 0, 0, 65534, 65534}}) {
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f / "project", e);
        fs::permissions(f.path(), fs::perms(0755));
        fs::permissions(f / "project", fs::perms(0777));
        fs::copy_file(exe(), f / "draft2srt");
        fs::permissions(f / "draft2srt", fs::perms(0755));
        for (const fs::path& p : {f / "project" / transcript, f / "project" / subtitles}) {
            ASSERT_EQ(chown(p.c_str(), c.uid_before, c.gid_before), 0);
            fs::permissions(p, fs::perms(0646));
        }
        std::vector<std::string> argv = {(f / "draft2srt").string()};
        if (c.as_nobody)
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const result r = run_command(f / "project", argv);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(f / "project" / transcript), e.text) << c.what;
        for (const fs::path& p : {f / "project" / transcript, f / "project" / subtitles}) {
            struct stat st {};
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.uid_after) << c.what;
            EXPECT_EQ(st.st_gid, c.gid_after) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0646u) << c.what;
        }
    }
}

// One system call of a probe run, as strace -y shows it.
struct traced_call {
    std::string name;
    std::string fd_path;  // the path of its first argument's descriptor, if any
    std::string line;     // as strace shows it
};

// The calls of the given kinds that the program makes once it runs (after
// the dynamic loader, which the program cannot answer for, marked by its
// getcwd), in order, in a folder that starts as st. before counts the calls
// of that kind made earlier.
std::vector<traced_call> trace_calls(const expected_outputs& e, const std::string& call, start_state st,
                                     fs::path& folder, int& before) {
    Folder probe;
    lay_out(probe.path(), e, st);
    folder = probe.path();
    const fs::path log = probe / "trace.log";
    EXPECT_EQ(run_command(probe.path(), {"strace", "-f", "-qq", "-y", "-o", log.string(), "-e",
                                         "trace=" + call + ",getcwd", exe()})
                  .status,
              0);
    std::vector<traced_call> calls;
    bool started = false;
    before = 0;
    std::istringstream lines(read_file(log));
    for (std::string l; std::getline(lines, l);) {
        const std::size_t open = l.find('(');
        if (open == std::string::npos) continue;
        std::size_t name_at = l.find(' ');  // after the pid
        name_at = name_at == std::string::npos || name_at > open ? 0 : name_at + 1;
        while (name_at < open && l[name_at] == ' ') ++name_at;
        const std::string name = l.substr(name_at, open - name_at);
        if (name == "getcwd") {
            started = true;
            continue;
        }
        if (name != call) continue;
        if (!started) {
            ++before;
            continue;
        }
        traced_call c{name, "", l};
        const std::size_t lt = l.find('<', open), gt = l.find('>', open);
        if (lt == open + 2 || lt == open + 3) c.fd_path = l.substr(lt + 1, gt - lt - 1);
        calls.push_back(c);
    }
    return calls;
}

// What a run with one failing system call must end in.
enum class sweep_outcome {
    pair,      // failed cleanly, or succeeded where the failure changes nothing
    succeeds,  // the program works around the failure: the run succeeds
};

struct sweep_row {
    std::string call;
    const char* err;     // as strace names it
    const char* reason;  // in the message, when the run fails
    start_state start;
    sweep_outcome outcome;
};

// Every call of the write path's system calls that the program makes fails
// in turn, one row at a time: the call, its error, and how the folder
// starts. Whatever fails, nothing is lost: each output is old or new and
// the two are a pair, both old or both new, and nothing else is left. A
// failure that touches the new files' safety on disk (flushing or closing
// one of them, flushing the folder) must fail the run. A file system that
// cannot exchange two files (renameat2 refused as unknown or unsupported)
// is no failure at all.
TEST_F(TracedFaults, EverySystemCallOfTheWritePathFailingInTurn) {
    constexpr auto old = start_state::old_outputs, none = start_state::no_outputs;
    constexpr auto pair = sweep_outcome::pair, succeeds = sweep_outcome::succeeds;
    constexpr const char* eio = "Input/output error";
    const std::vector<sweep_row> rows = {
        {"openat", "EIO", eio, old, pair},
        {"read", "EIO", eio, old, pair},
        {"write", "EIO", eio, old, pair},
        {"fchmod", "EIO", eio, old, pair},
        {"fsync", "EIO", eio, old, pair},
        {"close", "EIO", eio, old, pair},
        {"renameat", "EIO", eio, old, pair},
        {"renameat2", "EIO", eio, old, pair},
        {"linkat", "EIO", eio, old, pair},
        // No /proc, or no right to name a descriptor: written once more
        // under a name.
        {"linkat", "ENOENT", nullptr, old, succeeds},
        {"linkat", "EPERM", nullptr, old, succeeds},
        {"newfstatat", "EIO", eio, old, pair},
        {"faccessat2", "EIO", eio, old, pair},
        {"renameat2", "EINVAL", nullptr, old, succeeds},
        {"renameat2", "ENOSYS", nullptr, old, succeeds},
        {"renameat2", "EOPNOTSUPP", nullptr, old, succeeds},
        {"openat", "EIO", eio, none, pair},
        {"write", "EIO", eio, none, pair},
        {"fsync", "EIO", eio, none, pair},
        {"close", "EIO", eio, none, pair},
        {"renameat", "EIO", eio, none, pair},
        {"linkat", "EIO", eio, none, pair},
        {"newfstatat", "EIO", eio, none, pair},
        // A file system that cannot lock a folder: the run goes on unlocked.
        {"flock", "EINVAL", nullptr, old, succeeds},
        {"flock", "ENOLCK", nullptr, old, succeeds},
        {"flock", "EOPNOTSUPP", nullptr, old, succeeds},
    };
    const expected_outputs e = one_caption("今天");
    int injected = 0, must_fail = 0;
    for (const sweep_row& row : rows) {
        fs::path probe_folder;
        int before = 0;
        const std::vector<traced_call> calls = trace_calls(e, row.call, row.start, probe_folder, before);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const int when = before + static_cast<int>(k) + 1;
            Folder f;
            lay_out(f.path(), e, row.start);
            const result r = run_command(
                f.path(),
                {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + row.call, "-e",
                 "inject=" + row.call + ":error=" + row.err + ":when=" + std::to_string(when), exe()});
            ++injected;
            const std::string what = row.call + " #" + std::to_string(when) + " on " + calls[k].fd_path +
                                     " with " + row.err + (row.start == none ? ", no old outputs" : "");
            const std::string& p = calls[k].fd_path;
            const bool output_side =
                p.rfind(probe_folder.string(), 0) == 0 && p.find("draft_content.json") == std::string::npos;
            const bool folder = p == probe_folder.string();
            if ((row.call == "fsync" && output_side) || (row.call == "close" && output_side && !folder)) {
                ++must_fail;
                EXPECT_NE(r.status, 0) << what << ": the failure was swallowed";
            }
            if (row.call == "fsync" && folder) {
                // Both files are in place by then: the message names them both.
                EXPECT_NE(
                    r.err.find("cannot write 纯文本.txt and 字幕.srt: Input/output error while flushing the "
                               "folder (the files were replaced)"),
                    std::string::npos)
                    << what << ": " << r.err;
            }
            if (row.outcome == succeeds) {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            }
            if (r.status == 0) {
                // The failed call was one whose failure changes nothing, and
                // is not told: a lock that cannot be had is no other run.
                EXPECT_EQ(r.err, "") << what;
                EXPECT_EQ(read_file(f / transcript), e.text) << what;
                EXPECT_EQ(read_file(f / subtitles), e.srt) << what;
                EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}))
                    << what;
                continue;
            }
            expect_nothing_lost(f.path(), r, e, row.reason, what, row.start);
        }
    }
    EXPECT_GT(injected, 20);
    EXPECT_GE(must_fail, 10);  // in each start: two files flushed and closed, one folder flushed
}

// Some file systems cannot flush a folder at all (they refuse fsync on one
// as invalid or unsupported, or are read-only there): the files are in
// place and flushed, so that is no failure, and nothing is said.
TEST_F(TracedFaults, AFolderThatCannotBeFlushedIsNoFailure) {
    const expected_outputs e = one_caption("今天");
    fs::path probe_folder;
    int before = 0;
    const std::vector<traced_call> calls =
        trace_calls(e, "fsync", start_state::old_outputs, probe_folder, before);
    int when = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].fd_path == probe_folder.string()) when = before + static_cast<int>(k) + 1;
    }
    ASSERT_NE(when, 0) << "no flush of the folder";
    for (const char* err : {"EINVAL", "EOPNOTSUPP", "EROFS"}) {
        Folder f;
        lay_out(f.path(), e);
        const result r = run_command(
            f.path(), {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                       "inject=fsync:error=" + std::string(err) + ":when=" + std::to_string(when), exe()});
        EXPECT_EQ(r.status, 0) << err << ": " << r.err;
        EXPECT_EQ(r.err, "") << err;
        EXPECT_EQ(read_file(f / transcript), e.text) << err;
        EXPECT_EQ(read_file(f / subtitles), e.srt) << err;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << err;
    }
}

// The program's process under strace (a child of it that runs the program;
// strace may start others of its own first), once there is one.
pid_t traced_child(pid_t tracer) {
    const fs::path program = fs::canonical(exe());
    const std::string task =
        "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    for (int i = 0; i < 6000; ++i) {  // 30 s: strace starts slowly on a loaded machine
        std::istringstream in(read_file(task));
        for (pid_t pid = 0; in >> pid;) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return pid;
        }
        usleep(5000);
    }
    return 0;
}

// True once the process has a file open in dir other than the draft (or a
// folder it locks): it is writing an output.
bool writing_in(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (!ec && to.rfind(dir.string() + "/", 0) == 0 &&
            to.find("draft_content.json") == std::string::npos && !fs::is_directory(to, ec)) {
            return true;
        }
    }
    return false;
}

// Starts argv in dir with no core files, standard input and output on
// /dev/null and standard error to err, with SIGHUP ignored if asked (as
// nohup starts a program).
pid_t start_in(const fs::path& dir, std::vector<std::string> argv, bool ignore_hup,
               const fs::path& err = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(200);
        const rlimit no_core{0, 0};  // SIGQUIT would leave a core file in the folder
        setrlimit(RLIMIT_CORE, &no_core);
        if (ignore_hup) signal(SIGHUP, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err_fd, 2);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(201);
    }
    return pid;
}

// A run stopped by a signal while it writes the new files (one write held
// back for a while by strace, the signal sent meanwhile) ends as the signal
// ends a process, with the old files as they were and nothing else left:
// with nameless new files, and with named ones where the file system has
// no nameless files (strace refuses O_TMPFILE for that run).
// Which openat calls of a run make the nameless files, counted as strace
// counts.
std::vector<int> nameless_opens(const expected_outputs& e,
                                const std::function<void(const fs::path&)>& arrange = {}) {
    Folder probe;
    lay_out(probe.path(), e);
    if (arrange) arrange(probe.path());
    const fs::path log = probe / "trace.log";
    EXPECT_EQ(
        run_command(probe.path(), {"strace", "-qq", "-o", log.string(), "-e", "trace=openat", exe()}).status,
        0);
    std::vector<int> calls;
    std::istringstream lines(read_file(log));
    int k = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("openat(") == std::string::npos) continue;
        ++k;
        if (l.find("O_TMPFILE") != std::string::npos) calls.push_back(k);
    }
    EXPECT_EQ(calls.size(), 2u);
    return calls;
}

// strace's when= for both nameless opens that nameless_opens found, where
// both fail: the named open after the first one shifts the second by one.
std::string both_nameless(const std::vector<int>& nameless) {
    return std::to_string(nameless[0]) + ".." + std::to_string(nameless[1] + 1) + "+" +
           std::to_string(nameless[1] + 1 - nameless[0]);
}

// A file system or a kernel without nameless files refuses O_TMPFILE, with
// EOPNOTSUPP (the file system), EISDIR (a kernel from before them) or
// EINVAL: the new files are made under hidden names instead, and the run
// succeeds with nothing of its own left.
TEST_F(TracedFaults, WithoutNamelessFilesTheRunMakesNamedOnes) {
    const expected_outputs e = one_caption("今天");
    const std::vector<int> nameless = nameless_opens(e);
    ASSERT_EQ(nameless.size(), 2u);
    for (const std::string err : {"EOPNOTSUPP", "EISDIR", "EINVAL"}) {
        Folder f;
        lay_out(f.path(), e);
        const result r =
            run_command(f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                   "inject=openat:error=" + err + ":when=" + both_nameless(nameless), exe()});
        EXPECT_EQ(r.status, 0) << err << ": " << r.err;
        EXPECT_EQ(r.out, "完全一致\n") << err;
        EXPECT_EQ(read_file(f / transcript), e.text) << err;
        EXPECT_EQ(read_file(f / subtitles), e.srt) << err;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"})) << err;
    }
}

// Runs the program in f with its write number write_no held back for a
// while by strace, sends it sig meanwhile, and returns how it ended (a wait
// status). With named, the file system has no nameless files: strace
// refuses O_TMPFILE (nameless: the calls that nameless_opens found).
int stop_while_writing(const Folder& f, int sig, int write_no, bool named, const std::vector<int>& nameless,
                       const std::string& what) {
    std::vector<std::string> argv = {
        "strace", "-qq",
        "-o",     "/dev/null",
        "-e",     "trace=write,openat",
        "-e",     "inject=write:delay_enter=3000000:when=" + std::to_string(write_no)};
    if (named) {
        argv.push_back("-e");
        argv.push_back("inject=openat:error=EOPNOTSUPP:when=" + both_nameless(nameless));
    }
    argv.push_back(exe());
    const pid_t tracer = start_in(f.path(), argv, false);
    const pid_t child = traced_child(tracer);
    EXPECT_NE(child, 0) << what;
    bool writing = false;
    for (int i = 0; i < 2000 && !(writing = writing_in(child, f.path())); ++i) usleep(1000);
    EXPECT_TRUE(writing) << what;
    if (named) {
        // In the folder, or beside a link's target in a folder within it.
        bool temp_seen = false;
        for (int i = 0; i < 2000 && !temp_seen; ++i) {
            std::error_code ec;
            for (const auto& n : fs::recursive_directory_iterator(f.path(), ec))
                temp_seen |= n.path().filename().string().find(".tmp") != std::string::npos;
            if (!temp_seen) usleep(1000);
        }
        EXPECT_TRUE(temp_seen) << what << ": no named temporary file while writing";
    }
    kill(child, sig);
    int st = 0;
    waitpid(tracer, &st, 0);
    return st;
}

// A run stopped by a signal while it writes the new files ends as the
// signal ends a process, with the old files as they were and nothing else
// left: with nameless new files, and with named ones where the file system
// has no nameless files.
TEST_F(TracedFaults, AStopWhileWritingLeavesNothingBehind) {
    const expected_outputs e = one_caption("今天");
    const std::vector<int> nameless = nameless_opens(e);
    ASSERT_EQ(nameless.size(), 2u);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        for (const int write_no : {1, 2}) {
            for (const bool named : {false, true}) {
                const std::string what = std::string(strsignal(sig)) + " in write " +
                                         std::to_string(write_no) +
                                         (named ? ", named temporary files" : ", nameless new files");
                Folder f;
                lay_out(f.path(), e);
                const int st = stop_while_writing(f, sig, write_no, named, nameless, what);
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << what << ": status " << st;
                EXPECT_EQ(read_file(f / transcript), old_text) << what;
                EXPECT_EQ(read_file(f / subtitles), old_srt) << what;
                EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}))
                    << what;
            }
        }
    }
}

// What no program can catch (SIGKILL) leaves the temporary files of a file
// system without nameless files behind; the next run clears them, and only
// files of exactly their pattern.
TEST_F(TracedFaults, AKilledRunsTemporaryFilesAreClearedByTheNextRun) {
    const expected_outputs e = one_caption("今天");
    const std::vector<int> nameless = nameless_opens(e);
    ASSERT_EQ(nameless.size(), 2u);
    // Names close to the pattern that are not the tool's, and one that is
    // but is a folder: all kept.
    const std::set<std::string> others = {".纯文本.txt.0123456789abcdef.bak",
                                          ".纯文本.txt.0123456789ABCDEF.tmp", ".字幕.srt.0123456789abcde.tmp",
                                          "纯文本.txt.0123456789abcdef.tmp",
                                          ".字幕.srt.0123456789abcdef.tmp.x"};
    const std::string folder_like = ".字幕.srt.fedcba9876543210.old";
    for (const int write_no : {1, 3}) {
        const std::string what = "killed in write " + std::to_string(write_no);
        Folder f;
        lay_out(f.path(), e);
        for (const std::string& n : others) write_file(f / n, "not the tool's");
        fs::create_directory(f / folder_like);
        const int st = stop_while_writing(f, SIGKILL, write_no, true, nameless, what);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << what << ": status " << st;
        std::size_t left = 0;
        for (const auto& n : f.names()) left += n.find(".tmp") != std::string::npos && !others.count(n);
        EXPECT_GE(left, 1u) << what << ": the killed run left nothing to clear";
        const result r = run_command(f.path(), {exe()});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(read_file(f / transcript), e.text) << what;
        std::set<std::string> want = others;
        want.insert({"draft_content.json", "纯文本.txt", "字幕.srt", folder_like});
        EXPECT_EQ(f.names(), want) << what;
    }
}

// A signal that was ignored when the program started (under nohup, say)
// stays ignored: SIGHUP while the new files are written does not stop it.
TEST_F(TracedFaults, ASignalIgnoredFromTheStartStaysIgnored) {
    const expected_outputs e = one_caption("今天");
    Folder f;
    lay_out(f.path(), e);
    const pid_t tracer = start_in(f.path(),
                                  {"strace", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                                   "inject=write:delay_enter=1000000:when=1", exe()},
                                  true);
    const pid_t child = traced_child(tracer);
    ASSERT_NE(child, 0);
    bool writing = false;
    for (int i = 0; i < 2000 && !(writing = writing_in(child, f.path())); ++i) usleep(1000);
    EXPECT_TRUE(writing);
    kill(child, SIGHUP);
    int st = 0;
    waitpid(tracer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    EXPECT_EQ(read_file(f / transcript), e.text);
    EXPECT_EQ(read_file(f / subtitles), e.srt);
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}));
}

// When the second rename fails and swapping the first file back fails too,
// the message says what stands where, so the old transcript can be found.
TEST_F(TracedFaults, AnUndoThatFailsTooIsNamedInTheMessage) {
    Folder f;
    const expected_outputs e = one_caption("A");
    lay_out(f.path(), e);
    const result r = run_command(
        f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat,renameat2", "-e",
                   "inject=renameat:error=EIO", "-e", "inject=renameat2:error=EIO:when=2", exe()});
    EXPECT_EQ(r.status, 1);
    std::string kept;
    for (const auto& n : f.names()) {
        if (n.rfind(".纯文本.txt.", 0) == 0) kept = n;
    }
    ASSERT_NE(kept, "");
    EXPECT_EQ(read_file(f / kept), old_text);
    EXPECT_EQ(
        english(r.err),
        "draft2srt: error: cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one "
        "is kept as " +
            kept + "; check the drive, or copy the project folder to another drive and run it there\n");
}

// Where the file system cannot exchange two files, the old transcript is
// first moved to a hidden name of its own, so that it can be put back should
// a later step fail. Where putting it back fails too, the message names the
// file that holds it. Renames, in order: the old transcript aside (1), the
// new one in place (2), the new subtitles in place (3), the old transcript
// back (4).
TEST_F(TracedFaults, WithoutAnExchangeTheOldTranscriptIsSetAsideAndPutBack) {
    struct aside_case {
        const char* what;
        const char* failing_renames;  // strace's when= for EIO
        const char* message;          // then, where the old transcript is kept, its name
        bool transcript_new, transcript_kept;
    };
    const aside_case cases[] = {
        {"the subtitles fail: the old transcript is put back", "3",
         "cannot write 字幕.srt: Input/output error", false, false},
        {"the subtitles fail and so does putting back", "3..4+1",
         "cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one is kept as ", true,
         true},
        {"the new transcript fails: the old one is put back", "2",
         "cannot write 纯文本.txt: Input/output error", false, false},
        {"the new transcript fails and so does putting back", "2..3+1",
         "cannot write 纯文本.txt: Input/output error; the old 纯文本.txt is kept as ", false, true},
    };
    for (const aside_case& c : cases) {
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        const result r = run_command(
            f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat,renameat2", "-e",
                       "inject=renameat2:error=EINVAL", "-e",
                       std::string("inject=renameat:error=EIO:when=") + c.failing_renames, exe()});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        std::string kept;
        for (const auto& n : f.names()) {
            if (n.rfind(".纯文本.txt.", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".old") == 0)
                kept = n;
        }
        EXPECT_EQ(english(r.err),
                  "draft2srt: error: " + std::string(c.message) + kept +
                      "; check the drive, or copy the project folder to another drive and run "
                      "it there\n")
            << c.what;
        std::set<std::string> names = {"draft_content.json", "字幕.srt"};
        if (c.transcript_kept) {
            ASSERT_NE(kept, "") << c.what;
            EXPECT_EQ(read_file(f / kept), old_text) << c.what;
            names.insert(kept);
        }
        if (!c.transcript_kept || c.transcript_new) names.insert("纯文本.txt");
        if (!c.transcript_kept || c.transcript_new) {
            EXPECT_EQ(read_file(f / transcript), c.transcript_new ? e.text : old_text) << c.what;
        }
        EXPECT_EQ(read_file(f / subtitles), old_srt) << c.what;
        EXPECT_EQ(f.names(), names) << c.what;
    }
}

// With no old outputs, the new transcript goes in first; where the
// subtitles then fail and taking the new transcript back fails too, the
// message says it was written, and it stays. Renames: the transcript in
// (1), the subtitles in (2); the first removal takes the transcript back.
TEST_F(TracedFaults, ANewTranscriptThatCannotBeTakenBackIsSaidToBeWritten) {
    Folder f;
    const expected_outputs e = one_caption("A");
    lay_out(f.path(), e, start_state::no_outputs);
    const result r = run_command(
        f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat,unlinkat", "-e",
                   "inject=renameat:error=EIO:when=2", "-e", "inject=unlinkat:error=EIO:when=1", exe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        english(r.err),
        "draft2srt: error: cannot write 字幕.srt: Input/output error; 纯文本.txt was written; check the "
        "drive, or copy the project folder to another drive and run it there\n");
    EXPECT_EQ(read_file(f / transcript), e.text);
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt"}));
}

// The hidden files beside the outputs in dir, with their suffix.
std::vector<std::string> hidden_in(const fs::path& dir, const std::string& suffix) {
    std::vector<std::string> v;
    for (const auto& n : Folder::names_in(dir)) {
        if (n[0] == '.' && n.size() > suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            v.push_back(n);
    }
    return v;
}

// A file that an error names as keeping the old transcript is the user's:
// the next run puts it back where the transcript is missing (and then
// replaces the pair as any run does), or leaves it where it is and says so.
// Renames: with an exchange, the subtitles in (1), the old transcript back
// (2) and under a name of its own (3); without, the old transcript aside
// (1), the new one in (2), the new subtitles in (3), the old transcript
// back (4).
TEST_F(TracedFaults, AFileNamedAsKeepingTheOldTranscriptIsNeverRemovedSilently) {
    struct kept_case {
        const char* what;
        bool exchange;
        const char* failing_renames;
        const char* message;  // then the kept file's name
        bool put_back;        // by the next run, else left there
    };
    const kept_case cases[] = {
        {"swapped, the subtitles fail and so does swapping back", true, "1..2",
         "cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one is kept as ",
         false},
        {"set aside, the subtitles fail and so does putting back", false, "3..4+1",
         "cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one is kept as ",
         false},
        {"set aside, the transcript fails and so does putting back", false, "2..3+1",
         "cannot write 纯文本.txt: Input/output error; the old 纯文本.txt is kept as ", true},
    };
    for (const kept_case& c : cases) {
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        std::vector<std::string> argv = {"strace",    "-qq", "-o",
                                         "/dev/null", "-e",  "trace=renameat,renameat2"};
        if (!c.exchange) argv.insert(argv.end(), {"-e", "inject=renameat2:error=EINVAL"});
        argv.insert(argv.end(),
                    {"-e", std::string("inject=renameat:error=EIO:when=") + c.failing_renames, exe()});
        const result failed = run_command(f.path(), argv);
        EXPECT_EQ(failed.status, 1) << c.what;
        const std::vector<std::string> kept = hidden_in(f.path(), ".old");
        ASSERT_EQ(kept.size(), 1u) << c.what << ": " << failed.err;
        EXPECT_EQ(english(failed.err).rfind("draft2srt: error: " + std::string(c.message) + kept[0] + ";", 0),
                  0u)
            << c.what << ": " << failed.err;
        EXPECT_EQ(read_file(f / kept[0]), old_text) << c.what;

        const result next = run_command(f.path(), {exe()});
        EXPECT_EQ(next.status, 0) << c.what;
        EXPECT_EQ(next.out, "完全一致\n") << c.what;
        EXPECT_EQ(read_file(f / transcript), e.text) << c.what;
        EXPECT_EQ(read_file(f / subtitles), e.srt) << c.what;
        std::set<std::string> names = {"draft_content.json", "纯文本.txt", "字幕.srt"};
        if (c.put_back) {
            EXPECT_EQ(english_notes(next.err),
                      "draft2srt: 纯文本.txt was missing: the old copy " + kept[0] +
                          ", left by an earlier export that failed, was replaced by the "
                          "new 纯文本.txt\n\n")
                << c.what;
        } else {
            EXPECT_EQ(
                english_notes(next.err),
                "draft2srt: the folder still holds an old copy of 纯文本.txt, " + kept[0] +
                    ", left by an earlier export that failed; you may delete it if you do not need it\n\n")
                << c.what;
            EXPECT_EQ(read_file(f / kept[0]), old_text) << c.what;
            names.insert(kept[0]);
        }
        EXPECT_EQ(f.names(), names) << c.what;
    }
}

// Where the transcript was missing and a kept old one was put back, the
// note says it is back only where it is still the output once the run has
// failed; where the new transcript went in and could not be taken back, it
// was replaced, and the error says where the old one is kept. Renames: the
// put-back (1), the subtitles in (2), the old transcript back (3).
TEST_F(TracedFaults, APutBackFileIsSaidBackOnlyWhereItStaysTheOutput) {
    struct put_back_case {
        const char* what;
        const char* failing_renames;
        const char* note;  // the English note, after the kept file's name
        bool back;         // 纯文本.txt holds the put-back file
    };
    const put_back_case cases[] = {
        {"the subtitles fail: the transcript is swapped back", "2", ", was put back as 纯文本.txt\n", true},
        {"the subtitles fail and so does swapping back", "2..3", ", was replaced by the new 纯文本.txt\n",
         false},
    };
    const std::string put_back = ".纯文本.txt.0123456789abcdef.old";
    for (const put_back_case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        fs::rename(f / transcript, f / fs::path(put_back));
        const result r = run_command(
            f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                       std::string("inject=renameat:error=EIO:when=") + c.failing_renames, exe()});
        EXPECT_EQ(r.status, 1);
        const std::size_t error = std::min(r.err.find("draft2srt: 错误："), r.err.size());
        EXPECT_EQ(english_notes(r.err.substr(0, error)),
                  "draft2srt: 纯文本.txt was missing: the old copy " + put_back +
                      ", left by an earlier export that failed" + c.note + "\n")
            << r.err;
        EXPECT_EQ(read_file(f / transcript), c.back ? old_text : e.text);
        EXPECT_EQ(r.err.find("kept as ") == std::string::npos, c.back) << r.err;
    }
}

// Once both new files are in, an old file that cannot be removed is said,
// naming the hidden file that holds it, and the run still succeeds; the next
// run leaves that file and says so again.
TEST_F(TracedFaults, AnOldFileThatCannotBeRemovedIsSaidAndTheRunSucceeds) {
    for (const bool exchange : {true, false}) {
        const std::string what = exchange ? "swapped" : "set aside";
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        std::vector<std::string> argv = {"strace", "-qq",
                                         "-o",     "/dev/null",
                                         "-e",     "trace=unlinkat,renameat2",
                                         "-e",     "inject=unlinkat:error=EIO:when=1"};
        if (!exchange) argv.insert(argv.end(), {"-e", "inject=renameat2:error=EINVAL"});
        argv.push_back(exe());
        const result r = run_command(f.path(), argv);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, "完全一致\n") << what;
        EXPECT_EQ(read_file(f / transcript), e.text) << what;
        EXPECT_EQ(read_file(f / subtitles), e.srt) << what;
        const std::vector<std::string> kept = hidden_in(f.path(), ".old");
        ASSERT_EQ(kept.size(), 1u) << what << ": " << r.err;
        EXPECT_EQ(read_file(f / kept[0]), old_text) << what;
        EXPECT_EQ(english_notes(r.err),
                  "draft2srt: 纯文本.txt was replaced, but the old one could not be removed "
                  "(Input/output error); it is left as " +
                      kept[0] + ", which you may delete\n\n")
            << what;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt", kept[0]}))
            << what;
        const result next = run_command(f.path(), {exe()});
        EXPECT_EQ(next.status, 0) << what;
        EXPECT_NE(
            english_notes(next.err).find("the folder still holds an old copy of 纯文本.txt, " + kept[0]),
            std::string::npos)
            << what << next.err;
        EXPECT_EQ(read_file(f / kept[0]), old_text) << what;
    }
}

// An output that is a link is told from the other files by an empty hidden
// file made under the name it leads to: one that cannot be removed at once
// is removed as the run's own, and never left in the folder.
TEST_F(TracedFaults, ALinksProbeThatCannotBeRemovedAtOnceIsNotLeft) {
    Folder f;
    const expected_outputs e = one_caption("A");
    write_file(f / draft_json, e.json);
    write_file(f / "real.txt", old_text);
    fs::create_symlink("real.txt", f / transcript);
    // The removal of the probe, by its number among the run's removals.
    const fs::path log = f / "trace.log";
    ASSERT_EQ(
        run_command(f.path(), {"strace", "-f", "-qq", "-o", log.string(), "-e", "trace=unlinkat", exe()})
            .status,
        0);
    int when = 0, n = 0;
    std::istringstream lines(read_file(log));
    for (std::string l; std::getline(lines, l) && when == 0;) {
        if (l.find("unlinkat(") == std::string::npos) continue;
        ++n;
        if (l.find("\".real.txt.") != std::string::npos) when = n;
    }
    ASSERT_NE(when, 0) << read_file(log);
    fs::remove(log);
    write_file(f / "real.txt", old_text);
    const result r =
        run_command(f.path(), {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                               "inject=unlinkat:error=EIO:when=" + std::to_string(when), exe()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f / "real.txt"), e.text);
    EXPECT_EQ(read_file(f / subtitles), e.srt);
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "real.txt", "字幕.srt"}));
}

// Where an old transcript could be given neither its place back nor a kept
// name of its own, the message names its temporary name. Nothing on disk
// tells that file from a killed run's: the next run removes it, and says
// so, naming it. Renames: the subtitles in (1), the old transcript back
// (2), under a kept name (3).
TEST_F(TracedFaults, ATemporaryFileThatAMessageNamedIsRemovedWithANote) {
    Folder f;
    const expected_outputs e = one_caption("A");
    lay_out(f.path(), e);
    const result failed = run_command(f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat",
                                                 "-e", "inject=renameat:error=EIO:when=1..3", exe()});
    EXPECT_EQ(failed.status, 1);
    const std::vector<std::string> kept = hidden_in(f.path(), ".tmp");
    ASSERT_EQ(kept.size(), 1u) << failed.err;
    EXPECT_EQ(read_file(f / kept[0]), old_text);
    EXPECT_EQ(
        english(failed.err),
        "draft2srt: error: cannot write 字幕.srt: Input/output error; 纯文本.txt was replaced, the old one "
        "is kept as " +
            kept[0] + "; check the drive, or copy the project folder to another drive and run it there\n");
    const result next = run_command(f.path(), {exe()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(
        english_notes(next.err),
        "draft2srt: removed what an earlier run that did not finish left of 纯文本.txt: " + kept[0] + "\n\n");
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}));
}

// Where the folder cannot be locked (flock refused, as on NFS or CIFS), the
// run goes on unlocked and leaves what a killed run seems to have left
// alone, unsaid: another run may be writing it right now.
TEST_F(TracedFaults, AnUnlockedRunLeavesLeftoversAlone) {
    for (const char* err : {"ENOLCK", "EINVAL"}) {
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        const std::string temp = ".纯文本.txt.0123456789abcdef.tmp", old = ".字幕.srt.0123456789abcdef.old";
        write_file(f / fs::path(temp), "another run's");
        write_file(f / fs::path(old), "kept");
        const result r = run_command(f.path(), {"strace", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                                std::string("inject=flock:error=") + err, exe()});
        EXPECT_EQ(r.status, 0) << err << ": " << r.err;
        EXPECT_EQ(r.err, "") << err;
        EXPECT_EQ(read_file(f / transcript), e.text) << err;
        EXPECT_EQ(read_file(f / fs::path(temp)), "another run's") << err;
        EXPECT_EQ(read_file(f / fs::path(old)), "kept") << err;
    }
}

// A file of the run's own that vanishes while the folder stays (another run
// reaching the folder by a second path, a FUSE view of it, where the locks
// of the two paths do not meet, took it for a leftover) is no sign that the
// folder was moved or deleted, and is not said to be: the subtitles' new
// file is removed while the run is held at putting it in place.
TEST_F(TracedFaults, AFileOfTheRunsOwnRemovedByAnotherIsNotTakenForTheFolderGone) {
    Folder f, logs;
    const expected_outputs e = one_caption("A");
    lay_out(f.path(), e);
    const pid_t tracer = start_in(f.path(),
                                  {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                                   "inject=renameat:delay_enter=1500000:when=1", exe()},
                                  false, logs / "err");
    const pid_t child = traced_child(tracer);
    ASSERT_NE(child, 0);
    bool held = false;
    for (int i = 0; i < 3000 && !held; ++i) {
        held = !hidden_in(f.path(), ".tmp").empty() &&
               hidden_in(f.path(), ".tmp")[0].rfind(".字幕.srt.", 0) == 0;
        if (!held) usleep(1000);
    }
    ASSERT_TRUE(held);
    for (const std::string& t : hidden_in(f.path(), ".tmp")) {
        if (t.rfind(".字幕.srt.", 0) == 0) fs::remove(f / fs::path(t));
    }
    int st = 0;
    waitpid(tracer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "status " << st;
    EXPECT_EQ(english(read_file(logs / "err")),
              "draft2srt: error: cannot write 字幕.srt: No such file or directory\n");
    EXPECT_EQ(read_file(f / transcript), old_text);
    EXPECT_EQ(read_file(f / subtitles), old_srt);
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}));
}

// Out of memory is said in words, with where the read stopped, as the
// system refuses memory (a limit on the address space, here) rather than
// stopping the process.
TEST(Faults, OutOfMemoryIsSaidInWords) {
#ifdef DRAFT2SRT_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime reserves far more address space than the limit";
#endif
    Folder f;
    const expected_outputs e = one_caption(big_caption(80u << 20));
    lay_out(f.path(), e);
    const result r = run_command(f.path(), {"bash", "-c", "ulimit -v 60000; exec \"$0\"", exe()});
    EXPECT_EQ(r.status, 1);
    // Both lines whole, the byte it stopped at (which depends on the
    // system's allocator) as N.
    const auto masked = [](std::string s) {
        for (const auto& [before, after] :
             {std::pair<std::string, std::string>{"第 ", " 字节"}, {"byte ", ""}}) {
            const std::size_t at = s.find(before);
            if (at == std::string::npos) continue;
            std::size_t end = at + before.size();
            while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
            if (end > at + before.size() && s.compare(end, after.size(), after) == 0)
                s.replace(at, end + after.size() - at, "N");
        }
        return s;
    };
    EXPECT_EQ(
        masked(r.err),
        "draft2srt: 错误：读取草稿 draft_content.json "
        "需要的内存超过了系统能提供的。请关掉其他程序，再运行一次。"
        "（供技术支持参考：停在N，第 1 条字幕处）\n"
        "draft2srt: error: draft_content.json: reading it needs more memory than the system could give: it "
        "stopped at N, in text material 1; close other programs and run again\n");
    EXPECT_EQ(read_file(f / transcript), old_text);
    EXPECT_EQ(read_file(f / subtitles), old_srt);
}

// A file that cannot be JSON from its first bytes (zeros, here: a damaged
// file of 1 GiB) is refused without being read through: the draft is read
// a few times, for its first chunk and the error's position, not 8,192.
TEST_F(TracedFaults, AFileOfZerosIsRefusedWithoutReadingItThrough) {
    Folder f;
    write_old_outputs(f.path());
    { std::ofstream out(f / draft_json, std::ios::binary); }
    fs::resize_file(f / draft_json, std::uintmax_t{1} << 30);  // sparse: no disk space taken
    Folder logs;
    const result r = run_command(
        f.path(), {"strace", "-qq", "-y", "-o", (logs / "trace").string(), "-e", "trace=read", exe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        english(r.err),
        "draft2srt: error: draft_content.json: line 1, column 1: syntax error; save the project again in "
        "the editor, then run again\n");
    std::istringstream lines(read_file(logs / "trace"));
    int reads = 0;
    for (std::string l; std::getline(lines, l);) reads += l.find("draft_content.json") != std::string::npos;
    EXPECT_LE(reads, 4);
}

// A file system that refuses fchmod (or fchown) is asked only where the mode
// (or the owner) of the old file differs from the new one's: a re-export
// over files of the usual mode goes through; one that would have to change
// a mode fails with both old files kept.
TEST_F(TracedFaults, TheModeIsSetOnlyWhereItDiffers) {
    for (const auto& [mode, refused] : {std::pair{0644, false}, std::pair{0640, true}}) {
        Folder f;
        const expected_outputs e = one_caption("A");
        lay_out(f.path(), e);
        fs::permissions(f / transcript, fs::perms(mode));
        fs::permissions(f / subtitles, fs::perms(mode));
        const result r = run_command(f.path(),
                                     {"strace", "-qq", "-o", "/dev/null", "-e", "trace=fchmod,fchown", "-e",
                                      "inject=fchmod,fchown:error=EPERM", exe()},
                                     stdout_mode::file, 022);
        const std::string what = "old files of mode " + std::to_string(mode);
        if (!refused) {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(read_file(f / transcript), e.text) << what;
            EXPECT_EQ(read_file(f / subtitles), e.srt) << what;
            continue;
        }
        expect_nothing_lost(f.path(), r, e, "cannot write 纯文本.txt: Operation not permitted", what);
        EXPECT_EQ(read_file(f / transcript), old_text) << what;
    }
}

// Two runs in one folder while the draft is saved between them: the first
// is held at each rename (by strace), the editor saves the draft meanwhile,
// and a second run is started. The second waits for the first, says so,
// then reads the draft afresh: the pair is the new draft's, whole.
TEST_F(TracedRuns, ASecondRunInTheFolderWaitsForTheFirstAndReadsTheDraftAfresh) {
    const expected_outputs first = one_caption("第一稿"), second = one_caption("第二稿");
    Folder f;
    lay_out(f.path(), first);
    const pid_t tracer = start_in(f.path(),
                                  {"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat,renameat2", "-e",
                                   "inject=renameat,renameat2:delay_enter=700000", exe()},
                                  false);
    // Held at its first rename once its new files have their names.
    bool named = false;
    for (int i = 0; i < 5000 && !named; ++i) {
        for (const auto& n : f.names()) named |= n.find(".tmp") != std::string::npos;
        if (!named) usleep(1000);
    }
    ASSERT_TRUE(named) << "the first run never got to its renames";
    // The editor saves: a new file renamed over the draft.
    write_file(f / "draft.new", second.json);
    fs::rename(f / "draft.new", f / draft_json);
    const result b = run_command(f.path(), {exe()});
    int st = 0;
    waitpid(tracer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "first run: status " << st;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err,
              "draft2srt: 这个文件夹里另一个 draft2srt 正在运行，等它结束后再继续……\n"
              "draft2srt: waiting for another draft2srt in this folder to finish\n");
    EXPECT_EQ(b.out, "完全一致\n");
    EXPECT_EQ(read_file(f / transcript), second.text);
    EXPECT_EQ(read_file(f / subtitles), second.srt);
    EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}));
}

// A draft saved while it is read is refused and nothing is written:
// rewritten in place (the same length, as an editor may save it), seen by
// its modification time, and where that was put back afterwards, by its
// change time; replaced by a new file, seen by its identity; a draft that
// is a link, replaced by a folder, seen by what now stands at its name (the
// file it was read from is unchanged); cut short in the middle of a
// character, a failure the first read shows (with no second read to see the
// change), seen all the same. On an exFAT drive, whose times cannot tell
// (and whose files cannot be links), and on ext4 with 128-byte inodes, whose
// times are whole seconds, each is seen by the draft's bytes, read again:
// the draft is laid out at the start of a second, so that the save falls in
// the same second. The read is held up by strace at a read of the draft.
TEST_F(TracedRuns, ADraftSavedWhileItIsReadIsRefused) {
    // The number of the read (from 1) that is the draft's nth.
    const auto draft_read = [](const expected_outputs& e, int nth) {
        fs::path probe;
        int before = 0;
        const std::vector<traced_call> reads =
            trace_calls(e, "read", start_state::old_outputs, probe, before);
        for (std::size_t k = 0; k < reads.size(); ++k) {
            if (reads[k].fd_path.find("draft_content.json") != std::string::npos && --nth == 0)
                return before + int(k) + 1;
        }
        return 0;
    };
    // On ext4 the draft is saved before its first read; on exFAT between its
    // first and second reads, of a caption that begins in the first chunk
    // and ends in the second: read through, it would be half of each draft.
    const expected_outputs small_was = one_caption("第一稿"), small_now = one_caption("第二稿");
    const std::string filler = big_caption(std::size_t{1} << 17);  // the size of the reads
    const expected_outputs big_was = one_caption("第一稿" + filler + "第一稿"),
                           big_now = one_caption("第二稿" + filler + "第二稿");
    ASSERT_EQ(small_was.json.size(), small_now.json.size());
    ASSERT_EQ(big_was.json.size(), big_now.json.size());
    const int small_hold = draft_read(small_was, 1), big_hold = draft_read(big_was, 2);
    ASSERT_NE(small_hold, 0);
    ASSERT_NE(big_hold, 0);
    enum class save {
        in_place,
        in_place_mtime_put_back,
        replaced,
        link_replaced_by_folder,
        cut_in_a_character
    };
    const drive exfat(drive::kind::exfat), ext4_128(drive::kind::ext4_128_inodes);
    Folder here;
    for (const drive* coarse : {static_cast<const drive*>(nullptr), &exfat, &ext4_128}) {
        const bool coarse_times = coarse != nullptr;  // whose times cannot tell
        const std::string drive_name = coarse == &exfat ? "exFAT" : "ext4 with 128-byte inodes";
        if (coarse && !coarse->why_not().empty()) {
            // Said, not failed: the cases above have run.
            std::cerr << "[ NOTE     ] not tried on " << drive_name << ": " << coarse->why_not() << "\n";
            RecordProperty(drive_name, "not tried: " + coarse->why_not());
            continue;
        }
        for (const save how : {save::in_place, save::in_place_mtime_put_back, save::replaced,
                               save::link_replaced_by_folder, save::cut_in_a_character}) {
            const bool link = how == save::link_replaced_by_folder;
            if (coarse == &exfat && link) continue;
            const std::string what = (coarse_times ? drive_name + ", " : "") +
                                     (how == save::in_place                  ? "rewritten in place"
                                      : how == save::in_place_mtime_put_back ? "modification time put back"
                                      : how == save::replaced                ? "replaced by a new file"
                                      : link                                 ? "a link replaced by a folder"
                                                                             : "cut in a character");
            const bool mtime_put_back = how == save::in_place_mtime_put_back;
            const expected_outputs& was = coarse_times ? big_was : small_was;
            const expected_outputs& now = coarse_times ? big_now : small_now;
            const int hold_at = coarse_times ? big_hold : small_hold;
            const fs::path dir =
                (coarse_times ? coarse->path() : here.path()) / ("case" + std::to_string(int(how)));
            if (coarse_times) {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                usleep(static_cast<useconds_t>((1000000000 - now.tv_nsec) / 1000 + 10000));
            }
            lay_out(dir, was);
            if (link) {
                fs::rename(dir / draft_json, dir / "real.json");
                fs::create_symlink("real.json", dir / draft_json);
            }
            const fs::path read_from = link ? dir / "real.json" : dir / draft_json;
            struct stat old_st {};
            ASSERT_EQ(stat((dir / draft_json).c_str(), &old_st), 0);
            Folder logs;
            const pid_t tracer =
                start_in(dir,
                         {"strace", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e",
                          "inject=read:delay_enter=1000000:when=" + std::to_string(hold_at), exe()},
                         false, logs / "err");
            const pid_t child = traced_child(tracer);
            ASSERT_NE(child, 0) << what;
            const std::string proc = "/proc/" + std::to_string(child);
            std::string draft_fd;  // the draft's descriptor in the run, once it is open
            for (int i = 0; i < 5000 && draft_fd.empty(); ++i) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
                    if (fs::read_symlink(e.path(), ec) == read_from) draft_fd = e.path().filename().string();
                }
                if (draft_fd.empty()) usleep(1000);
            }
            ASSERT_FALSE(draft_fd.empty()) << what;
            if (coarse_times) {
                // Saved only once the first chunk is read (its position past
                // 0), however slowly a loaded machine runs the program: a save
                // before it would be read whole, twice, and rightly exported.
                const auto position = [&] {
                    std::istringstream info(read_file(proc + "/fdinfo/" + draft_fd));
                    std::string key;
                    long long pos = 0;
                    info >> key >> pos;  // "pos:" comes first
                    return pos;
                };
                for (int i = 0; i < 5000 && position() == 0; ++i) usleep(1000);
                ASSERT_GT(position(), 0) << what;
            }
            usleep(20000);  // a little later than the start of the read, within the held read
            if (how == save::replaced) {
                // Read to its end, the open file is the old draft, whole; but it
                // is no longer the draft.
                write_file(dir / "draft.new", now.json);
                fs::rename(dir / "draft.new", dir / draft_json);
            } else if (link) {
                fs::remove(dir / draft_json);
                fs::create_directory(dir / draft_json);
            } else if (how == save::cut_in_a_character) {
                // Read now, it is not valid UTF-8 at its end.
                write_file(dir / draft_json, now.json.substr(0, now.json.find("第二稿") + 1));
            } else {
                std::ofstream out(dir / draft_json, std::ios::binary | std::ios::in | std::ios::out);
                out << now.json;
            }
            if (mtime_put_back) {
                const timespec times[2] = {old_st.st_atim, old_st.st_mtim};
                ASSERT_EQ(utimensat(AT_FDCWD, (dir / draft_json).c_str(), times, 0), 0);
                struct stat st {};
                ASSERT_EQ(stat((dir / draft_json).c_str(), &st), 0);
                ASSERT_EQ(st.st_mtim.tv_nsec, old_st.st_mtim.tv_nsec);
                ASSERT_EQ(st.st_size, old_st.st_size);
            }
            int st = 0;
            waitpid(tracer, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << what << ": status " << st;
            EXPECT_EQ(read_file(dir / transcript), old_text) << what;
            EXPECT_EQ(read_file(dir / subtitles), old_srt) << what;
            std::set<std::string> names = {"draft_content.json", "纯文本.txt", "字幕.srt"};
            if (link) names.insert("real.json");
            EXPECT_EQ(Folder::names_in(dir), names) << what;
            EXPECT_EQ(
                english(read_file(logs / "err")),
                "draft2srt: error: draft_content.json changed while it was read (is the editor saving it?); "
                "run again\n")
                << what;
        }
    }
}

// Where a file system's times cannot tell a save, the draft is read twice:
// on an overlay, whose times are its layers'; on ext4 with 128-byte inodes,
// whose change times have no part below a second. On ext4 with the inodes
// of today (/tmp here), once.
TEST_F(TracedRuns, WhereTimesCannotTellTheDraftIsReadTwice) {
    const drive overlay(drive::kind::overlay), ext4_128(drive::kind::ext4_128_inodes);
    struct place {
        const char* what;
        const drive* d;
        int reads;  // of the draft's bytes
    };
    for (const place& p : {place{"ext4 of today", nullptr, 1}, place{"an overlay", &overlay, 2},
                           place{"ext4 with 128-byte inodes", &ext4_128, 2}}) {
        if (p.d && !p.d->why_not().empty()) {
            std::cerr << "[ NOTE     ] not tried on " << p.what << ": " << p.d->why_not() << "\n";
            RecordProperty(p.what, "not tried: " + p.d->why_not());
            continue;
        }
        Folder here, logs;
        const fs::path dir = (p.d ? p.d->path() : here.path()) / "project";
        const expected_outputs e = one_caption("A");
        lay_out(dir, e);
        const result r = run_command(
            dir, {"strace", "-qq", "-y", "-o", (logs / "trace").string(), "-e", "trace=read", exe()});
        EXPECT_EQ(r.status, 0) << p.what << ": " << r.err;
        EXPECT_EQ(read_file(dir / transcript), e.text) << p.what;
        std::istringstream lines(read_file(logs / "trace"));
        int reads = 0;
        for (std::string l; std::getline(lines, l);) {
            const std::size_t eq = l.rfind(" = ");
            reads += l.find("draft_content.json>") != std::string::npos && eq != std::string::npos &&
                     std::atol(l.c_str() + eq + 3) > 0;
        }
        EXPECT_EQ(reads, p.reads) << p.what;
    }
}

// The limits of the lock, as an unprivileged user (root reads any folder):
// a folder that may be written but not read cannot be locked, and the run
// goes on unlocked.
TEST(Runs, AFolderThatCannotBeReadIsExportedUnlocked) {
    if (geteuid() != 0 || !have("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    Folder f;
    const expected_outputs e = lay_out_for_nobody(f);
    for (const fs::path& p : {f / "project", f / "project" / transcript, f / "project" / subtitles}) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    fs::permissions(f / "project", fs::perms(0333));
    const result r = run_as_nobody(f);
    fs::permissions(f / "project", fs::perms(0755));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(f / "project" / transcript), e.text);
    EXPECT_EQ(read_file(f / "project" / subtitles), e.srt);
}

// ------------------------------------------------------------ the folder held

// What is done to the project folder while a run is held at one of its steps:
// renamed; renamed, and another project's folder renamed to its name; removed
// with everything in it.
enum class folder_move { renamed, swapped, removed };

// The number of a system call the run can be held at.
long call_number(const std::string& call) {
    const std::pair<const char*, long> calls[] = {
        {"read", SYS_read},         {"fsync", SYS_fsync},         {"linkat", SYS_linkat},
        {"openat", SYS_openat},     {"renameat2", SYS_renameat2}, {"renameat", SYS_renameat},
        {"unlinkat", SYS_unlinkat},
    };
    for (const auto& [name, number] : calls) {
        if (call == name) return number;
    }
    return -1;
}

// True once pid has stood for a while at the entry of system call number,
// stopped by its tracer: it is held there, not passing through.
bool held_at(pid_t pid, long number) {
    int steady = 0;
    for (int i = 0; i < 4000 && steady < 30; ++i) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t end = stat.rfind(')');
        std::istringstream sc(read_file("/proc/" + std::to_string(pid) + "/syscall"));
        long now = -2;
        sc >> now;
        const bool at = end != std::string::npos && stat.compare(end, 3, ") t") == 0 && now == number;
        steady = at ? steady + 1 : 0;
        usleep(5000);
    }
    return steady >= 30;
}

// Every step of a run that touches the folder: its opening of the draft, its
// first read of it,
// the flushes, the naming of the new files, the renames and the removal of
// the old transcript, each as strace counts it (when=).
struct held_step {
    std::string call;
    int when;
};
std::vector<held_step> folder_steps(const expected_outputs& e) {
    std::vector<held_step> steps;
    for (const std::string call :
         {"openat", "read", "fsync", "linkat", "renameat2", "renameat", "unlinkat"}) {
        fs::path probe;
        int before = 0;
        const std::vector<traced_call> calls = trace_calls(e, call, start_state::old_outputs, probe, before);
        const bool draft_only = call == "openat" || call == "read";
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const std::string& of = call == "openat" ? calls[k].line : calls[k].fd_path;
            if (draft_only && of.find("draft_content.json") == std::string::npos) continue;
            steps.push_back({call, before + static_cast<int>(k) + 1});
            if (draft_only) break;
        }
    }
    return steps;
}

// The folder renamed, or swapped with another project's, while the run is
// held at any of its steps: the pair lands in the folder whose draft was
// read, under its new name, and the other project keeps its own files. The
// folder removed at any step: the run says so, and nothing is written
// anywhere else.
TEST_F(HeldFolder, AFolderMovedOrRemovedAtAnyStepOfTheRun) {
    const expected_outputs mine = one_caption("本项目"), theirs = one_caption("另一个项目");
    const std::vector<held_step> steps = folder_steps(mine);
    ASSERT_GE(steps.size(), 9u);  // an open, a read, three flushes, two names, two renames, a removal
    for (const folder_move move : {folder_move::renamed, folder_move::swapped, folder_move::removed}) {
        for (const held_step& at : steps) {
            const std::string what = std::string(move == folder_move::renamed   ? "renamed"
                                                 : move == folder_move::swapped ? "swapped"
                                                                                : "removed") +
                                     " at " + at.call + " #" + std::to_string(at.when);
            Folder f, logs;
            const fs::path proj = f / "proj", moved = f / "proj-A", other = f / "other";
            lay_out(proj, mine);
            lay_out(other, theirs);
            write_file(other / transcript, "their transcript\r\n");
            const pid_t tracer = start_in(
                proj,
                {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + at.call, "-e",
                 "inject=" + at.call + ":delay_enter=1500000:when=" + std::to_string(at.when), exe()},
                false, logs / "err");
            const pid_t child = traced_child(tracer);
            ASSERT_NE(child, 0) << what;
            EXPECT_TRUE(held_at(child, call_number(at.call))) << what << ": never held there";
            if (move == folder_move::removed) {
                fs::remove_all(proj);
            } else {
                fs::rename(proj, moved);
                if (move == folder_move::swapped) fs::rename(other, proj);
            }
            int st = 0;
            waitpid(tracer, &st, 0);
            const std::set<std::string> pair = {"draft_content.json", "纯文本.txt", "字幕.srt"};
            if (move == folder_move::removed) {
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << what << ": status " << st;
                EXPECT_EQ(english(read_file(logs / "err")),
                          "draft2srt: error: the project folder was moved or deleted while the export ran\n")
                    << what;
                EXPECT_EQ(f.names(), std::set<std::string>{"other"}) << what;
            } else {
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << what << ": status " << st;
                EXPECT_EQ(read_file(logs / "err"), "") << what;
                EXPECT_EQ(read_file(moved / transcript), mine.text) << what;
                EXPECT_EQ(read_file(moved / subtitles), mine.srt) << what;
                EXPECT_EQ(Folder::names_in(moved), pair) << what;
            }
            const fs::path theirs_now = move == folder_move::swapped ? proj : other;
            EXPECT_EQ(read_file(theirs_now / draft_json), theirs.json) << what;
            EXPECT_EQ(read_file(theirs_now / transcript), "their transcript\r\n") << what;
            EXPECT_EQ(read_file(theirs_now / subtitles), old_srt) << what;
            EXPECT_EQ(Folder::names_in(theirs_now), pair) << what;
        }
    }
}

}  // namespace
