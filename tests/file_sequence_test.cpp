// The sequence that replaces a pair of files, run in process over the
// system's primitives with one of them failing: whatever fails, each output
// is old or new, the two are a pair, and nothing of the run's own is left;
// the cause the system gave is the cause the message says.
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "drives.hpp"
#include "file_io_internal.hpp"
#include "messages.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using draft2srt::io_error;
using draft2srt::io_note;
using draft2srt::output_file;
using draft2srt::reason;
using draft2srt::work_folder;
using draft2srt::detail::file_ref;
using draft2srt::detail::file_system;
using draft2srt::detail::old_file;
using draft2srt::detail::result;
using test_files::Folder;
using test_files::read_file;
using test_files::write_file;

// Stands in for the system's primitives: passes every call on to them, but
// the one numbered fail_at (from 1) of those that can fail, which fails with
// why as the system would refuse it, and is not made. The queries (whether a
// name is taken, a listing, a time) are passed on uncounted.
class failing_files final : public file_system {
public:
    int fail_at = 0, calls = 0;
    std::string fail_first;  // or the first call of this primitive
    reason why;
    std::string failed;  // the primitive that failed
    // What a file system may lack, as FAT does: a swap, nameless files, or
    // (no /proc) a way to name one.
    bool no_exchange = false, no_nameless = false, no_naming = false;
    // With held, the call fails as held by another program, for a moment.
    bool held = false;
    // New files put in place (renamed or swapped to an output's name) with
    // bytes written since they were last flushed.
    std::set<const file_ref*> unflushed;
    int placed_unflushed = 0;
    // New files put in place, flushed or not, whatever became of them after.
    std::set<const file_ref*> written;
    int placed_new = 0;
    int wrong_holder = 0;  // renames told to let go of a file not at their target
    // With a folder to watch: after a call held, whether the outputs were
    // seen holding old_pair again (the old texts, or "" where absent) at a
    // later call.
    fs::path watched;
    std::pair<std::string, std::string> old_pair;
    bool held_pending = false, old_pair_back = false;

    void look() {
        if (!held_pending) return;
        const auto text = [&](const char* name) {
            const fs::path p = watched / fs::path(reinterpret_cast<const char8_t*>(name));
            return fs::exists(p) ? read_file(p) : std::string();
        };
        if (std::pair{text("纯文本.txt"), text("字幕.srt")} == old_pair)
            old_pair_back = true, held_pending = false;
    }

#define D2S_PASS(call, ...)                                                            \
    look();                                                                            \
    if (++calls == fail_at || (failed.empty() && fail_first == #call)) {               \
        failed = #call;                                                                \
        held_pending = held && !watched.empty();                                       \
        return held ? draft2srt::detail::held_result : draft2srt::detail::failed(why); \
    }                                                                                  \
    return real.call(__VA_ARGS__)

    result link_at(const work_folder& d, const std::string& n, std::optional<std::string>& to) override {
        D2S_PASS(link_at, d, n, to);
    }
    result inspect(const work_folder& d, const std::string& t, old_file& o) override {
        D2S_PASS(inspect, d, t, o);
    }
    result create(const work_folder& d, file_ref& f) override {
        if (no_nameless && f.name.empty()) return {result::kind::unsupported, {}};
        D2S_PASS(create, d, f);
    }
    result write(file_ref& f, std::string_view b) override {
        unflushed.insert(&f);
        written.insert(&f);
        D2S_PASS(write, f, b);
    }
    result copy_attributes(file_ref& f, const old_file& o) override { D2S_PASS(copy_attributes, f, o); }
    void start_writeback(file_ref& f) noexcept override { real.start_writeback(f); }
    result flush(file_ref& f) override {
        const result r = pass_flush(f);
        if (r.done()) unflushed.erase(&f);
        return r;
    }
    result pass_flush(file_ref& f) { D2S_PASS(flush, f); }
    result name(const work_folder& d, file_ref& f, const std::string& n) override {
        if (no_naming && f.name.empty()) return {result::kind::unsupported, {}};
        D2S_PASS(name, d, f, n);
    }
    result exchange(const work_folder& d, file_ref& a, file_ref& b) override {
        if (no_exchange) return {result::kind::unsupported, {}};
        placed_unflushed += unflushed.count(&a) > 0;
        const result r = pass_exchange(d, a, b);
        placed_new += r.done() && written.count(&a) > 0;
        return r;
    }
    result pass_exchange(const work_folder& d, file_ref& a, file_ref& b) { D2S_PASS(exchange, d, a, b); }
    result rename(const work_folder& d, file_ref& f, const std::string& to, file_ref* h) override {
        placed_unflushed += to[0] != '.' && unflushed.count(&f) > 0;
        // Only the old file still at `to` may be let go for the rename.
        wrong_holder += h && h->name != to;
        const result r = pass_rename(d, f, to, h);
        placed_new += r.done() && to[0] != '.' && written.count(&f) > 0;
        return r;
    }
    result pass_rename(const work_folder& d, file_ref& f, const std::string& to, file_ref* h) {
        D2S_PASS(rename, d, f, to, h);
    }
    result remove(const work_folder& d, file_ref& f) override { D2S_PASS(remove, d, f); }
    bool still_held(const work_folder& d, const std::string& n) override { return real.still_held(d, n); }
    bool exists(const work_folder& d, const std::string& n) override { return real.exists(d, n); }
    std::vector<std::string> list(const work_folder& d, const std::function<bool(std::string_view)>& w,
                                  bool links) override {
        return real.list(d, w, links);
    }
    std::int64_t modified(const work_folder& d, const std::string& n) override { return real.modified(d, n); }
    result flush_folder(const work_folder& d) override { D2S_PASS(flush_folder, d); }
#undef D2S_PASS

private:
    file_system& real = draft2srt::detail::system_files();
};

const std::string transcript = "纯文本.txt", subtitles = "字幕.srt";

std::vector<output_file> new_pair() {
    return {{transcript, [](const draft2srt::byte_sink& s) { s("new text"); }},
            {subtitles, [](const draft2srt::byte_sink& s) { s("new srt"); }}};
}

// How the folder starts.
struct start_case {
    const char* what;
    bool old_outputs;
    bool leftovers;  // a killed run's temporary file and an old file an earlier run kept
    bool no_exchange = false, no_nameless = false, no_naming = false;
};

// Every primitive that can fail fails in turn, the k-th call for every k
// until a run makes fewer calls: a failure before the pair is in leaves the
// old pair (or none) and nothing of the run's own; a failure once both are
// in (removing an old file or a leftover, flushing the folder) leaves the
// new pair, an old file it could not remove said in a note. The cause is
// the one the system gave. Kept old files stay whatever happens, and a
// killed run's temporary file goes only once the new pair is in.
TEST(FileSequence, EveryPrimitiveFailingInTurnLeavesTheOldPairOrTheNew) {
    const std::string tmp = ".纯文本.txt.0123456789abcdef.tmp", kept = ".字幕.srt.0123456789abcdef.old";
    const start_case starts[] = {
        {"old outputs", true, false},
        {"no outputs", false, false},
        {"old outputs and leftovers", true, true},
        {"old outputs, no swap and no nameless files", true, false, true, true},
        {"no outputs, no nameless files", false, false, false, true},
        {"old outputs and leftovers, no swap and no way to name a nameless file", true, true, true, false,
         true},
    };
    for (const start_case& st : starts) {
        int failures = 0;
        for (int k = 1;; ++k) {
            const std::string what = std::string(st.what) + ", call " + std::to_string(k);
            Folder f;
            if (st.old_outputs) write_file(f / transcript, "old text"), write_file(f / subtitles, "old srt");
            if (st.leftovers) write_file(f / tmp, "killed"), write_file(f / kept, "kept");
            const work_folder dir(f.path());
            failing_files sys;
            sys.fail_at = k;
            sys.why = draft2srt::detail::errno_reason(EIO);
            sys.no_exchange = st.no_exchange, sys.no_nameless = st.no_nameless, sys.no_naming = st.no_naming;
            std::vector<io_note> notes;
            const std::vector<output_file> files = new_pair();
            bool placed = true;
            const int failed_before = failures;
            try {
                draft2srt::detail::replace_files_over(sys, dir, files, {}, true,
                                                      [&](const io_note& n) { notes.push_back(n); });
            } catch (const io_error& e) {
                ++failures;
                EXPECT_EQ(e.why.why, draft2srt::cause::device_error) << what << ": " << sys.failed;
                EXPECT_TRUE(e.left.empty()) << what << ": " << sys.failed;
                // The folder's flush comes once both new files are in.
                placed = sys.failed == "flush_folder";
                // Put in place and taken back is not "left as it was"; an old
                // file only set aside and put back is.
                EXPECT_EQ(e.placed, placed || sys.placed_new > 0) << what << ": " << sys.failed;
            }
            EXPECT_EQ(sys.placed_unflushed, 0) << what << ": a new file put in place before it was flushed";
            EXPECT_EQ(sys.wrong_holder, 0) << what;
            if (sys.calls < k) {
                EXPECT_EQ(sys.failed, "") << what;
                EXPECT_GT(failures, 10) << st.what;
                break;
            }
            std::set<std::string> want;
            if (placed) {
                EXPECT_EQ(read_file(f / transcript), "new text") << what << ": " << sys.failed;
                EXPECT_EQ(read_file(f / subtitles), "new srt") << what << ": " << sys.failed;
                want = {transcript, subtitles};
            } else if (st.old_outputs) {
                EXPECT_EQ(read_file(f / transcript), "old text") << what << ": " << sys.failed;
                EXPECT_EQ(read_file(f / subtitles), "old srt") << what << ": " << sys.failed;
                want = {transcript, subtitles};
            }
            if (st.leftovers) want.insert(kept);
            bool tmp_removed = false;
            for (const io_note& n : notes) {
                if (n.what == io_note::kind::not_removed) want.insert(n.kept.begin(), n.kept.end());
                if (n.what == io_note::kind::removed) tmp_removed = n.kept == std::vector<std::string>{tmp};
            }
            if (st.leftovers && !tmp_removed) want.insert(tmp);
            EXPECT_EQ(f.names(), want) << what << ": " << sys.failed;
            // Only the removal of the killed run's file, once the pair is in,
            // may fail unsaid: it stays for the next run.
            if (st.leftovers && failures == failed_before && !tmp_removed) {
                EXPECT_EQ(sys.failed, "remove") << what;
            }
        }
    }
}

// The cause a primitive's failure had is the cause the message says, in the
// tool's words where it has them and in the system's where not.
TEST(FileSequence, EachSystemErrorIsSaidAsItsCause) {
    struct cause_case {
        int err;
        draft2srt::cause why;
        const char* zh;
        const char* en;
    };
    const cause_case cases[] = {
        {EACCES, draft2srt::cause::access_denied, "拒绝访问", "Permission denied"},
        {EPERM, draft2srt::cause::not_permitted, "系统不允许这样做", "Operation not permitted"},
        {ENOENT, draft2srt::cause::not_found, "找不到这个文件或文件夹", "No such file or directory"},
        {ENOSPC, draft2srt::cause::no_space, "磁盘空间不足", "No space left on device"},
        {EROFS, draft2srt::cause::read_only_fs, "这个磁盘是只读的", "Read-only file system"},
        {EIO, draft2srt::cause::device_error, "读写磁盘时出错", "Input/output error"},
        {EFBIG, draft2srt::cause::too_large, "文件太大", "File too large"},
        {EXDEV, draft2srt::cause::system, "Invalid cross-device link", "Invalid cross-device link"},
    };
    for (const cause_case& c : cases) {
        for (const std::string call : {"inspect", "create", "write", "rename"}) {
            const std::string what = std::string(c.en) + " in " + call;
            Folder f;
            write_file(f / transcript, "old text");
            const work_folder dir(f.path());
            failing_files sys;
            sys.fail_first = call;
            sys.why = draft2srt::detail::errno_reason(c.err);
            try {
                draft2srt::detail::replace_files_over(sys, dir, new_pair(), {}, false, {});
                ADD_FAILURE() << what << ": no failure";
            } catch (const io_error& e) {
                EXPECT_EQ(e.why.why, c.why) << what;
                // The subtitles are the first new file renamed: the transcript is swapped.
                EXPECT_EQ(e.file, call == "rename" ? subtitles : transcript) << what;
                const draft2srt::bilingual said = draft2srt::word(e);
                EXPECT_NE(said.zh.find(c.zh), std::string::npos) << what << ": " << said.zh;
                EXPECT_NE(said.en.find(c.en), std::string::npos) << what << ": " << said.en;
            }
            EXPECT_EQ(sys.failed, call) << what;
            EXPECT_EQ(f.names(), std::set<std::string>{transcript}) << what;
            EXPECT_EQ(read_file(f / transcript), "old text") << what;
        }
    }
}

// A primitive refused for a moment because another program holds the file
// (as a virus scanner does on Windows), each in turn: a check or a rename is
// tried again, with the old pair in place meanwhile (a file placed before
// is taken back, written again and placed again), and the run succeeds;
// any other refused step fails the run with the old pair. Either way
// nothing of the run's own is left.
TEST(FileSequence, EveryPrimitiveHeldInTurnIsWaitedOutWithTheOldPairInPlace) {
    for (const bool no_exchange : {false, true}) {
        for (const bool old_outputs : {true, false}) {
            int waited = 0;
            for (int k = 1;; ++k) {
                const std::string what = std::string(old_outputs ? "old outputs" : "no outputs") +
                                         (no_exchange ? ", no swap" : "") + ", call " + std::to_string(k);
                Folder f;
                if (old_outputs) write_file(f / transcript, "old text"), write_file(f / subtitles, "old srt");
                const work_folder dir(f.path());
                failing_files sys;
                sys.fail_at = k;
                sys.held = true;
                sys.no_exchange = no_exchange;
                sys.watched = f.path();
                if (old_outputs) sys.old_pair = {"old text", "old srt"};
                std::vector<io_note> notes;
                bool ok = true;
                try {
                    draft2srt::detail::replace_files_over(sys, dir, new_pair(), {}, true,
                                                          [&](const io_note& n) { notes.push_back(n); });
                } catch (const io_error& e) {
                    ok = false;
                    EXPECT_EQ(e.why.why, draft2srt::cause::held) << what << ": " << sys.failed;
                    EXPECT_TRUE(e.left.empty()) << what;
                }
                if (sys.calls < k) {
                    EXPECT_GE(waited, 3) << what;
                    break;
                }
                EXPECT_EQ(sys.placed_unflushed, 0) << what;
                // The folder's flush and the old files' removal come once
                // both new files are in.
                const bool waits = sys.failed == "inspect" || sys.failed == "rename";
                const bool placed = waits || sys.failed == "remove" || sys.failed == "flush_folder";
                waited += waits;
                // Put back before the holder is waited for.
                EXPECT_TRUE(!waits || sys.old_pair_back) << what << ": " << sys.failed;
                EXPECT_EQ(ok, placed && sys.failed != "flush_folder") << what << ": " << sys.failed;
                std::set<std::string> want;
                if (placed) {
                    EXPECT_EQ(read_file(f / transcript), "new text") << what << ": " << sys.failed;
                    EXPECT_EQ(read_file(f / subtitles), "new srt") << what << ": " << sys.failed;
                    want = {transcript, subtitles};
                } else if (old_outputs) {
                    EXPECT_EQ(read_file(f / transcript), "old text") << what << ": " << sys.failed;
                    EXPECT_EQ(read_file(f / subtitles), "old srt") << what << ": " << sys.failed;
                    want = {transcript, subtitles};
                }
                for (const io_note& n : notes) want.insert(n.kept.begin(), n.kept.end());
                EXPECT_EQ(f.names(), want) << what << ": " << sys.failed;
            }
        }
    }
}

// A chain of links is followed as far as the system follows one in a path
// (40 links), to a file of the folder; one link more is refused as a loop,
// before anything is written.
TEST(FileSequence, AChainOfFortyLinksIsFollowedAndOneMoreRefused) {
    for (const int links : {40, 41}) {
        const std::string what = std::to_string(links) + " links";
        Folder f;
        write_file(f / "real.txt", "old text");
        for (int i = links; i >= 1; --i) {
            const std::string to = i == links ? "real.txt" : "l" + std::to_string(i + 1);
            fs::create_symlink(to, f / (i == 1 ? transcript : "l" + std::to_string(i)));
        }
        const std::set<std::string> before = f.names();
        const work_folder dir(f.path());
        failing_files sys;
        std::vector<output_file> one = new_pair();
        one.pop_back();
        try {
            draft2srt::detail::replace_files_over(sys, dir, one, {}, false, {});
            EXPECT_EQ(links, 40) << what << ": followed";
            EXPECT_EQ(read_file(f / "real.txt"), "new text") << what;
        } catch (const io_error& e) {
            EXPECT_EQ(links, 41) << what << ": " << e.what();
            EXPECT_EQ(e.why.why, draft2srt::cause::link_loop) << what;
            EXPECT_EQ(read_file(f / "real.txt"), "old text") << what;
        }
        EXPECT_TRUE(fs::is_symlink(f / transcript)) << what;
        EXPECT_EQ(f.names(), before) << what;
    }
}

// Two names are one file where the file system takes them for one: on
// exFAT, upper and lower case, whether the file exists or not (exfat-fuse
// gives the two spellings different file numbers); on ext4, never. The
// check leaves nothing behind.
TEST(FileSequence, TwoSpellingsAreOneFileWhereTheFileSystemFoldsCase) {
    const test_files::drive exfat(test_files::drive::kind::exfat);
    Folder here;
    for (const bool folds : {false, true}) {
        if (folds && !exfat.why_not().empty()) {
            std::cerr << "[ NOTE     ] not tried on exFAT: " << exfat.why_not() << "\n";
            continue;
        }
        const std::filesystem::path at = folds ? exfat.path() : here.path();
        for (const bool exists : {false, true}) {
            const std::string what =
                std::string(folds ? "exFAT" : "ext4") + (exists ? ", existing" : ", new");
            if (exists) write_file(at / "x.txt", "x");
            const work_folder dir(at);
            EXPECT_TRUE(draft2srt::detail::one_file(draft2srt::detail::system_files(), dir, "x.txt", "x.txt"))
                << what;
            EXPECT_EQ(draft2srt::detail::one_file(draft2srt::detail::system_files(), dir, "x.txt", "X.TXT"),
                      folds)
                << what;
            EXPECT_FALSE(
                draft2srt::detail::one_file(draft2srt::detail::system_files(), dir, "x.txt", "y.txt"))
                << what;
            EXPECT_EQ(Folder::names_in(at), exists ? std::set<std::string>{"x.txt"} : std::set<std::string>{})
                << what;
        }
    }
}

// The system's create tells a name that is taken, worth trying another
// one, from a failure, said with its cause; a file it did not make is not
// the run's: giving it up (as a stop does) leaves it where it is.
TEST(FileSequence, CreatingTellsATakenNameFromAFailureAndNeitherIsTheRunsOwn) {
    Folder f;
    write_file(f / "taken.tmp", "someone else's");
    const work_folder dir(f.path());
    file_system& sys = draft2srt::detail::system_files();
    file_ref taken{"taken.tmp", {}}, too_long{std::string(300, 'a'), {}};
    EXPECT_EQ(sys.create(dir, taken).what, result::kind::exists);
    const result r = sys.create(dir, too_long);
    EXPECT_EQ(r.what, result::kind::failed);
    EXPECT_EQ(r.why.text, "File name too long");
    draft2srt::detail::discard(dir, taken);
    draft2srt::detail::discard(dir, too_long);
    EXPECT_EQ(read_file(f / "taken.tmp"), "someone else's");
    EXPECT_EQ(f.names(), std::set<std::string>{"taken.tmp"});
}

}  // namespace
