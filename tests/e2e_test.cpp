// End-to-end: runs the built program in fresh folders on small drafts and
// checks the bytes it leaves, what it prints and how it exits.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>

#include "e2e_support.hpp"
#include "member_cases.hpp"

using namespace e2e;

namespace {

// ------------------------------------------------------------------ success

struct ok_case {
    const char* what;
    std::string json;
    std::string text, srt;
    bool agree;
};

// Longer than the 256 KiB pieces the subtitle file is written in.
const std::string long_caption = [] {
    std::string s;
    while (s.size() < (300u << 10)) s += "长字幕";
    return s;
}();

// The end-to-end tables repeat unit cases on purpose: here they run the built
// program, and under Wine the Windows one, whose file layer is other code.
TEST(Exports, WritesBothFilesByteForByte) {
    const ok_case cases[] = {
        ok_case{
            "two captions, counts agree",
            draft(seg(0, 1500000) + "," + seg(1500000, 2500000), text("今天我们") + "," + text("来聊一下")),
            "今天我们，来聊一下，\r\n",
            "1\r\n00:00:00,000 --> 00:00:01,500\r\n今天我们\r\n\r\n"
            "2\r\n00:00:01,500 --> 00:00:04,000\r\n来聊一下\r\n\r\n\r\n",
            true},
        ok_case{"one segment more than texts",
                draft(seg(0, 1000000) + "," + seg(1000000, 1000000), text("A")), "A，\r\n",
                "1\r\n00:00:00,000 --> 00:00:01,000\r\nA\r\n\r\n\r\n", false},
        ok_case{"no segments and no texts", draft("", ""), "\r\n", "\r\n", true},
        ok_case{"segments but no texts", draft(seg(0, 1), ""), "\r\n", "\r\n", false},
        ok_case{"a text without a caption", draft(seg(0, 1000), "{\"content\":\"plain\"}"), "，\r\n",
                "1\r\n00:00:00,000 --> 00:00:00,001\r\n\r\n\r\n\r\n", true},
        ok_case{"fractional times, long hours",
                draft("{\"target_timerange\":{\"start\":360000000000.5,\"duration\":1500.25}}", text("x")),
                "x，\r\n", "1\r\n100:00:00,000 --> 100:00:00,001\r\nx\r\n\r\n\r\n", true},
        ok_case{"a caption longer than one write piece stays in its cue",
                draft(seg(0, 1000) + "," + seg(1000, 1000), text("A") + "," + text(long_caption)),
                "A，" + long_caption + "，\r\n",
                "1\r\n00:00:00,000 --> 00:00:00,001\r\nA\r\n\r\n"
                "2\r\n00:00:00,001 --> 00:00:00,002\r\n" +
                    long_caption + "\r\n\r\n\r\n",
                true},
        ok_case{"three tracks: only the second is read",
                "{\"materials\":{\"texts\":[" + text("B") + "]},\"tracks\":[{\"segments\":[" + seg(5, 5) +
                    "]},{\"segments\":[" + seg(2000000, 1000000) + "]},{\"segments\":[" + seg(7, 7) + "]}]}",
                "B，\r\n", "1\r\n00:00:02,000 --> 00:00:03,000\r\nB\r\n\r\n\r\n", true}};
    for (const ok_case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        write_file(f / draft_json, c.json);
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.agree ? agreement() : "") << c.what;
        EXPECT_EQ(read_file(f / transcript), c.text) << c.what;
        EXPECT_EQ(read_file(f / subtitles), c.srt) << c.what;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}))
            << c.what;
    }
}

TEST(Export, BundledExampleGivesTheFilesShippedBesideIt) {
    Folder f;
    const fs::path example = fs::path(EXAMPLES_DIR);
    fs::copy_file(example / draft_json, f / draft_json);
    const result r = run_in(f.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, agreement());
    EXPECT_EQ(read_file(f / transcript), read_file(example / "expected" / transcript));
    EXPECT_EQ(read_file(f / subtitles), read_file(example / "expected" / subtitles));
}

TEST(Export, WorksInAFolderNamedWithChineseCharactersAndSpaces) {
    Folder f;
    const fs::path dir = f / fs::path(u8"视频") / fs::path(u8"项目 1");
    fs::create_directories(dir);
    write_file(dir / draft_json, draft(seg(0, 1000), text("字幕")));
    const result r = run_in(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, agreement());
    EXPECT_EQ(read_file(dir / transcript), "字幕，\r\n");
    EXPECT_EQ(read_file(dir / subtitles), "1\r\n00:00:00,000 --> 00:00:00,001\r\n字幕\r\n\r\n\r\n");

    // An error names that folder correctly too.
    fs::remove(dir / draft_json);
    const result missing = run_in(dir);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("not found in " + shown_dir(dir) + ":"), std::string::npos) << missing.err;
}

TEST(Export, ArgumentsAreIgnored) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    const result r = run_in(f.path(), {"--help", "other.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, agreement());
    EXPECT_EQ(read_file(f / transcript), "A，\r\n");
}

TEST(Export, ReplacesExistingFilesWholeAndKeepsTheirPermissions) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_file(f / transcript, std::string(10000, 'o'));
    write_file(f / subtitles, std::string(10000, 'o'));
    fs::permissions(f / transcript, fs::perms(0640));
    const result r = run_in(f.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f / transcript), "A，\r\n");
    EXPECT_EQ(read_file(f / subtitles), "1\r\n00:00:00,000 --> 00:00:00,001\r\nA\r\n\r\n\r\n");
    if (native()) {
        EXPECT_EQ(fs::status(f / transcript).permissions(), fs::perms(0640));
        EXPECT_EQ(fs::status(f / subtitles).permissions(), fs::perms(0644));
    }
}

TEST(Export, NewFilesGetTheUsualPermissions) {
    if (!native()) GTEST_SKIP() << "permission bits are a POSIX matter";
    for (const auto& [mask, perms] : {std::pair{mode_t{022}, 0644}, std::pair{mode_t{002}, 0664}}) {
        Folder f;
        write_file(f / draft_json, draft("", ""));
        ASSERT_EQ(run_in(f.path(), {}, stdout_mode::file, mask).status, 0);
        EXPECT_EQ(fs::status(f / transcript).permissions(), fs::perms(perms)) << "umask " << mask;
        EXPECT_EQ(fs::status(f / subtitles).permissions(), fs::perms(perms)) << "umask " << mask;
    }
}

// An output that is a link to another file of the project folder has that
// file replaced, and stays a link, however the link spells the way there:
// a bare name, through ".", back in through the folder's parent, by an
// absolute path, through a chain of links. Each form, for the transcript,
// with the subtitles linked by another form to a second file.
TEST(Export, AnOutputLinkedToAnotherFileOfTheFolderReplacesThatFile) {
    if (!native()) GTEST_SKIP() << "symbolic links are a POSIX matter";
    struct link_case {
        const char* what;
        std::function<fs::path(const Folder&)> to;  // what the transcript's link says
    };
    const link_case cases[] = {
        {"a bare name", [](const Folder&) { return fs::path("real.txt"); }},
        {"through .", [](const Folder&) { return fs::path("./real.txt"); }},
        {"back in through the parent",
         [](const Folder& f) { return ".." / f.path().filename() / "real.txt"; }},
        {"an absolute path", [](const Folder& f) { return f / "real.txt"; }},
        {"a chain of links",
         [](const Folder& f) {
             fs::create_symlink("real.txt", f / "mid.txt");
             return fs::path("mid.txt");
         }},
    };
    for (const link_case& c : cases) {
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_file(f / "real.txt", "old");
        write_file(f / "real.srt", "old");
        fs::create_symlink(c.to(f), f / transcript);
        fs::create_symlink("./real.srt", f / subtitles);
        const auto before = f.names();
        const result r = run_in(f.path());
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_TRUE(fs::is_symlink(f / transcript)) << c.what;
        EXPECT_TRUE(fs::is_symlink(f / subtitles)) << c.what;
        EXPECT_EQ(read_file(f / "real.txt"), "A，\r\n") << c.what;
        EXPECT_EQ(read_file(f / "real.srt"), "1\r\n00:00:00,000 --> 00:00:00,001\r\nA\r\n\r\n\r\n") << c.what;
        EXPECT_EQ(f.names(), before) << c.what;
    }
}

// The run writes in the project folder only: an output that is a link
// leading anywhere else (another folder, a subfolder, by a relative or an
// absolute path, at the end of a chain that begins in the folder, to a
// file that does not exist yet, to a folder) is refused before anything is written, the
// file it points to untouched and nothing made beside it or in the folder.
TEST(RefusesFile, AnOutputLinkedOutOfTheProjectFolderIsRefused) {
    if (!native()) GTEST_SKIP() << "symbolic links are a POSIX matter";
    struct out_case {
        const char* what;
        fs::path link;                              // the output that is a link
        std::function<fs::path(const Folder&)> to;  // what it says
        fs::path target;                            // the file it leads to, under the test's folder
    };
    const auto outer = [](const Folder& f) { return f.path().parent_path(); };
    const out_case cases[] = {
        {"another folder, relative", transcript, [](const Folder&) { return fs::path("../home/notes.txt"); },
         "home/notes.txt"},
        {"another folder, absolute", subtitles,
         [&](const Folder& f) { return outer(f) / "home" / "notes.txt"; }, "home/notes.txt"},
        {"a subfolder", transcript, [](const Folder&) { return fs::path("subs/P.txt"); }, "P/subs/P.txt"},
        {"a subfolder, by ./", subtitles, [](const Folder&) { return fs::path("./subs/P.txt"); },
         "P/subs/P.txt"},
        {"a chain out of the folder", transcript,
         [](const Folder& f) {
             fs::create_symlink("../home/notes.txt", f / "P" / "mid.txt");
             return fs::path("mid.txt");
         },
         "home/notes.txt"},
        {"a file that does not exist, elsewhere", subtitles,
         [](const Folder&) { return fs::path("../home/new.srt"); }, "home/new.srt"},
        // No file at all: the folder itself, or the one above it.
        {"the folder itself", transcript, [](const Folder&) { return fs::path("."); }, "absent"},
        {"the folder itself, by ./", subtitles, [](const Folder&) { return fs::path("./"); }, "absent"},
        {"the folder above", transcript, [](const Folder&) { return fs::path(".."); }, "absent"},
    };
    for (const out_case& c : cases) {
        Folder f;
        const fs::path p = f / "P";
        fs::create_directories(p / "subs");
        fs::create_directories(f / "home");
        write_file(f / "home" / "notes.txt", "my notes");
        write_file(p / "subs" / "P.txt", "my transcript");
        const std::string json = draft(seg(0, 1000), text("A"));
        write_file(p / draft_json, json);
        write_old_outputs(p);
        fs::remove(p / c.link);
        fs::create_symlink(c.to(f), p / c.link);
        const auto before = Folder::names_in(p), home = Folder::names_in(f / "home"),
                   subs = Folder::names_in(p / "subs");
        const bool existed = fs::exists(f / c.target);
        const std::string old_target = existed ? read_file(f / c.target) : "";
        // The message names the link that leads out, the last of a chain.
        fs::path shown = fs::read_symlink(p / c.link);
        if (fs::is_symlink(p / shown)) shown = fs::read_symlink(p / shown);
        const result r = run_in(p);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        const std::string name = c.link == transcript ? "纯文本.txt" : "字幕.srt";
        EXPECT_EQ(english(r.err), "draft2srt: error: cannot write " + name + ": it is a link to " +
                                      shown.string() +
                                      ", outside the project folder, and draft2srt writes only in the "
                                      "project folder; remove the link, or move the file it points to into "
                                      "the project folder, then run again\n")
            << c.what;
        EXPECT_NE(r.err.find("只在项目文件夹里写文件"), std::string::npos) << c.what << r.err;
        EXPECT_EQ(fs::exists(f / c.target), existed) << c.what;
        if (existed) {
            EXPECT_EQ(read_file(f / c.target), old_target) << c.what;
        }
        EXPECT_EQ(Folder::names_in(p), before) << c.what;
        EXPECT_EQ(Folder::names_in(f / "home"), home) << c.what;
        EXPECT_EQ(Folder::names_in(p / "subs"), subs) << c.what;
        const fs::path other = c.link == transcript ? subtitles : transcript;
        EXPECT_EQ(read_file(p / other), other == transcript ? old_text : old_srt) << c.what;
        EXPECT_EQ(read_file(p / draft_json), json) << c.what;
    }
}

// Every mode bit of a replaced file stays, the set-id and sticky bits too.
TEST(Export, AReplacedFileKeepsEveryModeBit) {
    if (!native()) GTEST_SKIP() << "permission bits are a POSIX matter";
    for (const int mode : {0600, 0755, 04755, 02644, 01644}) {
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        write_old_outputs(f.path());
        fs::permissions(f / transcript, fs::perms(mode));
        fs::permissions(f / subtitles, fs::perms(mode));
        ASSERT_EQ(fs::status(f / transcript).permissions(), fs::perms(mode)) << std::oct << mode;
        const result r = run_in(f.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(f / transcript), "A，\r\n");
        EXPECT_EQ(fs::status(f / transcript).permissions(), fs::perms(mode)) << std::oct << mode;
        EXPECT_EQ(fs::status(f / subtitles).permissions(), fs::perms(mode)) << std::oct << mode;
    }
}

// ---------------------------------------------------------------- leftovers

// A run clears what a killed run left beside its outputs: regular files
// named exactly .NAME.XXXXXXXXXXXXXXXX.tmp (NAME an output's name, 16
// lower-case hex digits), and says which it removed, each output's
// together. An old output kept as .NAME.XXXXXXXXXXXXXXXX.old may be one a
// message named to the user: it stays, and the run says so, several of one
// output together. Each part of the pattern and each kind of file has a
// case that is kept beside those that go: all in one folder, in one run.
TEST(Leftovers, OnlyRegularFilesOfExactlyTheHiddenPatternAreCleared) {
    const std::string hex = "0123456789abcdef";
    struct name_case {
        std::string name;
        bool cleared;
    };
    const std::vector<name_case> names = {
        {".纯文本.txt." + hex + ".tmp", true},
        {".纯文本.txt.fedcba9876543210.old", false},  // said, below
        {".字幕.srt.a0b1c2d3e4f56789.tmp", true},
        {".字幕.srt." + hex + ".old", false},
        {".字幕.srt.1234567890abcdef.old", false},
        // the dot
        {"纯文本.txt." + hex + ".tmp", false},
        {"_纯文本.txt." + hex + ".tmp", false},
        // the output's own name
        {".纯文本.doc." + hex + ".tmp", false},  // another of the same length
        {".纯文本.txs." + hex + ".tmp", false},
        {".\xE6\xBA\xAF文本.txt." + hex + ".tmp", false},  // its first byte changed
        {".draft_content.json." + hex + ".tmp", false},
        {".纯文本.txt_" + hex + ".tmp", false},
        // the 16 hex digits: one short, one over, upper case, and each
        // neighbour of the digit ranges ('/' cannot be in a name)
        {".纯文本.txt.0123456789abcde.tmp", false},
        {".纯文本.txt.0123456789abcdef0.tmp", false},
        {".纯文本.txt.0123456789ABCDEF.tmp", false},
        {".纯文本.txt.:123456789abcdef.tmp", false},
        {".纯文本.txt.`123456789abcdef.tmp", false},
        {".纯文本.txt.0123456789abcdeg.tmp", false},
        // each suffix
        {".纯文本.txt." + hex + ".bak", false},
        {".纯文本.txt." + hex + ".TMP", false},
        {".纯文本.txt." + hex + ".tmq", false},
        {".纯文本.txt." + hex + ".olc", false},
        {".纯文本.txt." + hex + "_tmp", false},
        {".字幕.srt." + hex + ".tm", false},
        {".字幕.srt." + hex + ".tmp.x", false},
        {".字幕.srt." + hex + ".oldx", false},
    };
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_old_outputs(f.path());
    std::set<std::string> kept = {"draft_content.json", "纯文本.txt", "字幕.srt"};
    for (const name_case& c : names) {
        write_file(f / fs::path(c.name), "a leftover? " + c.name);
        if (!c.cleared) kept.insert(c.name);
    }
    // Of the pattern, but not regular files: an empty folder, a link to a
    // file and a link to nothing.
    const std::string folder = ".字幕.srt.3333333333333333.tmp", to_file = ".纯文本.txt.1111111111111111.tmp",
                      to_nothing = ".字幕.srt.2222222222222222.old";
    fs::create_directory(f / fs::path(folder));
    kept.insert(folder);
    if (native()) {
        write_file(f / "linked.txt", "kept");
        fs::create_symlink("linked.txt", f / fs::path(to_file));
        fs::create_symlink("nothing.txt", f / fs::path(to_nothing));
        kept.insert({"linked.txt", to_file, to_nothing});
    }
    // The two old subtitle files, in either order (they were made in one
    // moment): said together.
    fs::last_write_time(
        f / fs::path(".字幕.srt.1234567890abcdef.old"),
        fs::last_write_time(f / fs::path(".字幕.srt." + hex + ".old")) - std::chrono::seconds(5));
    const result r = run_in(f.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f / transcript), "A，\r\n");
    EXPECT_EQ(f.names(), kept);
    const std::string eol = "\n";
    EXPECT_EQ(
        english_notes(r.err),
        "draft2srt: the folder still holds an old copy of 纯文本.txt, .纯文本.txt.fedcba9876543210.old, left "
        "by an earlier export that failed; you may delete it if you do not need it" +
            eol + "draft2srt: the folder still holds 2 old copies of 字幕.srt, .字幕.srt." + hex +
            ".old, .字幕.srt.1234567890abcdef.old, left by earlier exports that failed; you may delete them "
            "if "
            "you do not need them" +
            eol +
            "draft2srt: removed what an earlier run that did not finish left of 纯文本.txt: .纯文本.txt." +
            hex + ".tmp" + eol +
            "draft2srt: removed what an earlier run that did not finish left of 字幕.srt: "
            ".字幕.srt.a0b1c2d3e4f56789.tmp" +
            eol + eol);
    for (const name_case& c : names) {
        if (!c.cleared) {
            EXPECT_EQ(read_file(f / fs::path(c.name)), "a leftover? " + c.name);
        }
    }
    if (native()) {
        EXPECT_TRUE(fs::is_symlink(f / fs::path(to_file)));
        EXPECT_EQ(read_file(f / "linked.txt"), "kept");
    }
}

// Where an output is missing and several old versions of it are kept under
// hidden names (two runs failed twice over), the newest is put back before
// anything is written, and said; the others stay, and are said together.
TEST(Leftovers, TheNewestKeptOldFileIsPutBackWhereItsOutputIsMissing) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_file(f / subtitles, "old subtitles");
    const std::vector<std::string> kept = {".纯文本.txt.1111111111111111.old",
                                           ".纯文本.txt.2222222222222222.old",
                                           ".纯文本.txt.3333333333333333.old"};
    // Made newest first, then given times oldest first: neither the order
    // of making nor that of the names tells the newest.
    const auto now = fs::file_time_type::clock::now();
    const int age[] = {20, 5, 10};  // seconds: the second is the newest
    for (std::size_t i = 0; i < kept.size(); ++i) {
        write_file(f / fs::path(kept[i]), "version " + std::to_string(i));
        fs::last_write_time(f / fs::path(kept[i]), now - std::chrono::seconds(age[i]));
    }
    const result r = run_in(f.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(english_notes(r.err),
              "draft2srt: 纯文本.txt was missing: the old copy " + kept[1] +
                  ", left by an earlier export that failed, was replaced by the new 纯文本.txt\n"
                  "draft2srt: the folder still holds 2 old copies of 纯文本.txt, " +
                  kept[2] + ", " + kept[0] +
                  ", left by earlier exports that failed; you may delete them if you do not need them\n\n");
    EXPECT_EQ(read_file(f / transcript), "A，\r\n");
    EXPECT_EQ(f.names(),
              (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt", kept[0], kept[2]}));
    EXPECT_EQ(read_file(f / fs::path(kept[0])), "version 0");
    EXPECT_EQ(read_file(f / fs::path(kept[2])), "version 2");
}

// A kept old file is said by a run that then fails as well: it is said
// before anything is written.
TEST(Leftovers, AKeptOldFileIsSaidByARunThatFailsToo) {
    Folder f;
    write_file(f / draft_json, draft(seg(0, 1000), text("A")));
    write_old_outputs(f.path());
    fs::remove(f / subtitles);
    fs::create_directory(f / subtitles);
    const std::string kept = ".纯文本.txt.0123456789abcdef.old";
    write_file(f / fs::path(kept), "kept");
    const result r = run_in(f.path());
    EXPECT_EQ(r.status, 1);
    const std::string eol = native() ? "\n" : "\r\n";
    const std::size_t error = r.err.find("draft2srt: 错误：");
    ASSERT_NE(error, std::string::npos) << r.err;
    EXPECT_EQ(english_notes(r.err.substr(0, error)),
              "draft2srt: the folder still holds an old copy of 纯文本.txt, " + kept +
                  ", left by an earlier export that failed; you may delete it if you do not need it\n\n");
    EXPECT_EQ(
        english(r.err.substr(error)),
        "draft2srt: error: cannot write 字幕.srt: it is a folder; rename it or move it away, then run again" +
            eol);
    EXPECT_EQ(read_file(f / fs::path(kept)), "kept");
}

// Where the transcript is missing and an old one is kept, the note says
// what the run came to: put back where the run fails before the transcript
// goes in (the old one is the output then), replaced by the new one where
// it went in. Either way the notes are said once, then a blank line before
// what follows: the agreement on standard output, or the error.
TEST(Leftovers, APutBackFileIsSaidAsTheRunLeavesIt) {
    struct put_back_case {
        const char* what;
        bool subtitles_folder;   // 字幕.srt is a folder: the run fails
        std::string transcript;  // then 纯文本.txt holds
        std::string note;        // the English line of the note
        bool said_put_back;      // the Chinese line says it is back in its place
    };
    const std::string kept = ".纯文本.txt.0123456789abcdef.old";
    const put_back_case cases[] = {
        {"the run succeeds", false, "A，\r\n",
         "draft2srt: 纯文本.txt was missing: the old copy " + kept +
             ", left by an earlier export that failed, was replaced by the new 纯文本.txt\n",
         false},
        {"the run fails before the transcript goes in", true, "kept",
         "draft2srt: 纯文本.txt was missing: the old copy " + kept +
             ", left by an earlier export that failed, was put back as 纯文本.txt\n",
         true},
    };
    for (const put_back_case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1000), text("A")));
        if (c.subtitles_folder) {
            fs::create_directory(f / subtitles);
        } else {
            write_file(f / subtitles, old_srt);
        }
        write_file(f / fs::path(kept), "kept");
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, c.subtitles_folder ? 1 : 0) << r.err;
        EXPECT_EQ(r.out, c.subtitles_folder ? "" : agreement());
        const std::size_t error = std::min(r.err.find("draft2srt: 错误："), r.err.size());
        const std::string notes = r.err.substr(0, error);
        EXPECT_EQ(english_notes(notes), c.note + "\n");
        EXPECT_EQ(notes.find("放回原处") != std::string::npos, c.said_put_back) << notes;
        EXPECT_EQ(read_file(f / transcript), c.transcript);
        EXPECT_FALSE(fs::exists(f / fs::path(kept)));
    }
}

// ------------------------------------------------------------------ failure

struct bad_case {
    const char* what;
    std::string json;     // draft bytes; see also the setups below
    std::string message;  // the whole error line, after "draft2srt: error: "
    std::string chinese;  // what the Chinese line says of it
};

void expect_failure_kept_old_files(const Folder& f, const result& r, const std::string& message,
                                   const char* what) {
    EXPECT_NE(r.status, 0) << what;
    EXPECT_EQ(r.out, "") << what;
    const std::string eol = "\n";
    EXPECT_EQ(english_notes(r.err), "draft2srt: error: " + message + eol) << what;
    EXPECT_EQ(read_file(f / transcript), old_text) << what;
    EXPECT_EQ(read_file(f / subtitles), old_srt) << what;
}

const std::string P = "draft_content.json: ";
// What the English line says to do about a damaged or incomplete draft.
const std::string again = "; save the project again in the editor, then run again";
const std::string not_a_draft =
    "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store "
    "its project in an encoded form, or it is another program's file); saving the project again will "
    "not change that";

// Repeats unit cases on purpose, for the built programs (see Exports): the
// damaged drafts, and every draft whose members cannot be used.
TEST(Refuses, AnUnusableDraftAndLeavesOldFilesAlone) {
    const bad_case cases[] = {
        bad_case{
            "syntax error", "{\n  \"tracks\": [,]\n}", P + "line 2, column 14: syntax error" + again,
            "已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 2 行第 14 "
            "列，语法错误）"},
        bad_case{"cut short", draft(seg(0, 1), text("A")).substr(0, 60),
                 P + "line 1, column 61: the document ends too early (is the file cut short?)" + again,
                 "不完整，在中途就结束了"},
        bad_case{"invalid UTF-8", "{\"a\":\"\xE4\xBB\"}", P + "not valid UTF-8 at byte 6" + again,
                 "里面有不是 UTF-8 的内容。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 6 "
                 "字节）"},
        // Not JSON from the first byte: no draft at all, and no saving helps;
        // zero bytes where it should begin are what a power cut leaves.
        bad_case{
            "an encoded draft", "eyJ0cmFja3MiOlt7fSx7InNlZ21lbnRzIjpbXX1dfQ==", not_a_draft,
            "draft_content.json 不是 draft2srt 能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式"},
        bad_case{"binary bytes", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), not_a_draft,
                 "重新保存也不会改变这一点"},
        bad_case{"a draft of zero bytes", std::string(4096, '\0'),
                 P + "line 1, column 1: syntax error" + again, "已损坏，不是有效的草稿"},
        bad_case{"byte-order mark", "\xEF\xBB\xBF" + draft("", ""),
                 P + "the file begins with an invisible mark (a byte-order mark) that a draft must not have; "
                     "open it in "
                     "Notepad, choose File, Save as, set Encoding to \"UTF-8\" (not \"UTF-8 with BOM\") and "
                     "save it",
                 "看不见的标记（BOM）"},
        bad_case{"empty file", "", P + "the file is empty" + again, "是一个空文件"},
        bad_case{"UTF-16 with a byte-order mark", std::string("\xFF\xFE{\0}\0", 6),
                 P + "the file is UTF-16 text; save the draft as UTF-8", "是 UTF-16 编码的文本"},
        bad_case{"UTF-16 without a byte-order mark",
                 std::string("{\0\"\0a\0\"\0:\0"
                             "1\0}\0",
                             14),
                 P + "the file is UTF-16 text; save the draft as UTF-8", "是 UTF-16 编码的文本"},
        bad_case{"nested far too deep", "{\"a\":" + std::string(1000000, '['),
                 P + "line 1, column 10005: nested deeper than 10000 levels" + again,
                 "（供技术支持参考：第 1 行第 10005 列，嵌套超过 10000 层）"}};
    std::vector<bad_case> all(std::begin(cases), std::end(cases));
    for (const member_cases::member_case& c : member_cases::table) {
        all.push_back({c.what, c.json, c.en, c.zh.empty() ? c.where : c.zh});
    }
    for (const bad_case& c : all) {
        SCOPED_TRACE(c.what);
        Folder f;
        write_file(f / draft_json, c.json);
        write_old_outputs(f.path());
        const result r = run_in(f.path());
        expect_failure_kept_old_files(f, r, c.message, c.what);
        EXPECT_NE(r.err.find(c.chinese), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(f.names(), (std::set<std::string>{"draft_content.json", "纯文本.txt", "字幕.srt"}))
            << c.what;
    }
}

TEST(RefusesFile, MissingDraftNamesTheFolder) {
    Folder f;
    write_old_outputs(f.path());
    const result r = run_in(f.path());
    expect_failure_kept_old_files(
        f, r,
        "draft_content.json not found in " + shown_dir(f.path()) + ": run draft2srt in the project's folder",
        "missing");
}

TEST(RefusesFile, AMissingDraftBesideOneWithAnExtensionWindowsHidesSaysHowToRenameIt) {
    // Explorer shows draft_content.json.txt as draft_content.json. A name
    // with more than one extension more, or a longer one than file types
    // have, is not taken for it.
    struct sibling_case {
        const char* file;
        bool named;
    };
    for (const sibling_case& c :
         {sibling_case{"draft_content.json.txt", true}, sibling_case{"draft_content.json.json", true},
          sibling_case{"draft_content.json.bak.txt", false},
          sibling_case{"draft_content.json.backup", false}}) {
        Folder f;
        write_old_outputs(f.path());
        write_file(f / c.file, draft(seg(0, 1000), text("A")));
        const std::string plain = "draft_content.json not found in " + shown_dir(f.path()) +
                                  ": run draft2srt in the project's folder";
        const std::string named =
            "draft_content.json not found in " + shown_dir(f.path()) + ", but " + c.file +
            " is there: Windows hides its last extension, so it looks like "
            "draft_content.json; first make File Explorer show extensions (Windows 10: View, tick File name "
            "extensions; Windows 11: View, Show, File name extensions), then rename it to draft_content.json";
        const result r = run_in(f.path());
        expect_failure_kept_old_files(f, r, c.named ? named : plain, c.file);
        // Renamed with its extensions still hidden, it would get the same
        // name again: the Chinese hint shows them first, then renames.
        if (c.named) {
            const std::size_t show = r.err.find("请先让文件资源管理器显示扩展名（Windows 10：");
            EXPECT_NE(show, std::string::npos) << r.err;
            const std::size_t rename = r.err.find("改名为 draft_content.json");
            EXPECT_NE(rename, std::string::npos) << r.err;
            EXPECT_LT(show, rename) << r.err;
        }
    }
}

// Among other names that begin like the draft's, in whatever order the
// folder lists them, the hint names the first draft with a hidden extension
// by name; a folder of that name is not a draft.
TEST(RefusesFile, TheRenamedDraftIsFoundAmongOtherNamesAndNeverIsAFolder) {
    struct among_case {
        std::vector<std::string> files, folders;
        const char* named;  // or nullptr: the plain message
    };
    const std::vector<among_case> cases = {
        {{"draft_content.json.bak.txt", "draft_content.json.txt"}, {}, "draft_content.json.txt"},
        {{"draft_content.json.txt", "draft_content.json.unknown"}, {}, "draft_content.json.txt"},
        {{"draft_content.json.txt", "draft_content.json.backup", "draft_content.json.json"},
         {},
         "draft_content.json.json"},
        {{}, {"draft_content.json.txt"}, nullptr},
        {{"draft_content.json.txt"}, {"draft_content.json.aaa"}, "draft_content.json.txt"},
        {{"draft_content.json.Zz9"}, {}, "draft_content.json.Zz9"},  // the last of each kind of character
    };
    for (const among_case& c : cases) {
        std::string what;
        for (const auto& n : c.files) what += n + " ";
        for (const auto& n : c.folders) what += n + "/ ";
        Folder f;
        write_old_outputs(f.path());
        for (const auto& n : c.files) write_file(f / n, draft(seg(0, 1000), text("A")));
        for (const auto& n : c.folders) fs::create_directory(f / n);
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, 1) << what;
        if (c.named) {
            EXPECT_NE(
                r.err.find(std::string(", but ") + c.named + " is there: Windows hides its last extension"),
                std::string::npos)
                << what << r.err;
        } else {
            EXPECT_NE(r.err.find("draft_content.json not found in " + shown_dir(f.path()) +
                                 ": run draft2srt in the project's folder"),
                      std::string::npos)
                << what << r.err;
        }
        EXPECT_EQ(read_file(f / transcript), old_text) << what;
    }
}

TEST(RefusesFile, ADraftThatIsAFolderOrAFifoFailsAtOnce) {
    for (const bool fifo : {false, true}) {
        if (fifo && !native()) continue;
        Folder f;
        if (fifo) {
            ASSERT_EQ(mkfifo((f / draft_json).c_str(), 0644), 0);
        } else {
            fs::create_directory(f / draft_json);
        }
        write_old_outputs(f.path());
        const result r = run_in(f.path());
        expect_failure_kept_old_files(
            f, r,
            std::string(fifo ? "cannot read draft_content.json: it is not a regular file"
                             : "cannot read draft_content.json: it is a folder") +
                "; rename it or move it away, then run again",
            fifo ? "fifo" : "folder");
    }
}

// Something other than a regular file at an output's path is refused before
// anything is written, and is never opened: a FIFO does not make the run
// wait, a device behind a link is not written to.
TEST(RefusesFile, AnOutputThatIsNotARegularFileTouchesNothing) {
    struct output_case {
        const char* what;
        bool posix_only, root_only;
        std::function<void(const Folder&)> lay_out;  // makes 字幕.srt (or what it points to)
        std::string message;
    };
    const std::vector<output_case> cases = {
        {"a folder", false, false, [](const Folder& f) { fs::create_directory(f / subtitles); },
         "cannot write 字幕.srt: it is a folder; rename it or move it away, then run again"},
        {"a FIFO", true, false, [](const Folder& f) { ASSERT_EQ(mkfifo((f / subtitles).c_str(), 0644), 0); },
         "cannot write 字幕.srt: it is not a regular file; rename it or move it away, then run again"},
        {"a link to a device node", true, true,
         [](const Folder& f) {
             ASSERT_EQ(mknod((f / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             fs::create_symlink("null", f / subtitles);
         },
         "cannot write 字幕.srt: it is not a regular file; rename it or move it away, then run again"},
    };
    for (const output_case& c : cases) {
        if (c.posix_only && !native()) continue;
        if (c.root_only && geteuid() != 0) continue;
        Folder f;
        write_file(f / draft_json, draft(seg(0, 1), text("A")));
        write_file(f / transcript, old_text);
        c.lay_out(f);
        const auto before = f.names();
        const result r = run_in(f.path());
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(english(r.err), "draft2srt: error: " + c.message + (native() ? "\n" : "\r\n")) << c.what;
        EXPECT_EQ(read_file(f / transcript), old_text) << c.what;
        EXPECT_EQ(f.names(), before) << c.what;
        const fs::file_type type = fs::status(f / subtitles).type();
        EXPECT_NE(type, fs::file_type::regular) << c.what;
    }
}

// An output that is, through a link, the other output or the draft would
// have one file overwrite another: refused before anything is written.
TEST(RefusesFile, AnOutputThatIsTheSameFileAsAnotherIsRefused) {
    if (!native()) GTEST_SKIP() << "symbolic links are a POSIX matter";
    struct same_case {
        const char* what;
        fs::path link, to;
        std::string message;
    };
    for (const same_case& c :
         {same_case{"subtitles linked to the transcript", subtitles, transcript,
                    "cannot write 字幕.srt: it is the same file as 纯文本.txt"},
          same_case{"transcript linked to the draft", transcript, draft_json,
                    "cannot write 纯文本.txt: it is the same file as draft_content.json"},
          same_case{"both linked to one missing file", subtitles, "missing.txt",
                    "cannot write 字幕.srt: it is the same file as 纯文本.txt"},
          same_case{"both linked to one missing file, spelt two ways", subtitles, "./missing.txt",
                    "cannot write 字幕.srt: it is the same file as 纯文本.txt"},
          same_case{"both linked to one file, spelt two ways", subtitles, "./kept.txt",
                    "cannot write 字幕.srt: it is the same file as 纯文本.txt"}}) {
        Folder f;
        const std::string json = draft(seg(0, 1), text("A"));
        write_file(f / draft_json, json);
        write_old_outputs(f.path());
        if (c.to.filename() == "missing.txt" || c.to.filename() == "kept.txt") {
            if (c.to.filename() == "kept.txt") write_file(f / "kept.txt", "kept");
            fs::remove(f / transcript);
            fs::create_symlink(c.to.filename(), f / transcript);
        }
        fs::remove(f / c.link);
        fs::create_symlink(c.to, f / c.link);
        const auto before = f.names();
        const std::string old_to = fs::exists(f / c.to) ? read_file(f / c.to) : "(none)";
        const result r = run_in(f.path());
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(english(r.err), "draft2srt: error: " + c.message + "; remove the link, then run again\n")
            << c.what;
        EXPECT_EQ(read_file(f / draft_json), json) << c.what;
        EXPECT_EQ(fs::exists(f / c.to) ? read_file(f / c.to) : "(none)", old_to) << c.what;
        EXPECT_EQ(f.names(), before) << c.what;
    }
}

TEST(RefusesFile, ADraftThatIsALinkToNothingSaysSo) {
    if (!native()) GTEST_SKIP() << "symbolic links are a POSIX matter";
    Folder f;
    fs::create_symlink("elsewhere/draft_content.json", f / draft_json);
    const result r = run_in(f.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(english(r.err),
              "draft2srt: error: cannot read draft_content.json: it is a link to a file that does not exist; "
              "remove "
              "the link, then run again\n");
}

TEST(RefusesFile, AWorkingFolderThatWasDeletedSaysSo) {
    if (!native()) GTEST_SKIP() << "a POSIX process can stand in a deleted folder";
    Folder f;
    const result r =
        run_command(f.path(), {"bash", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\"", exe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(english(r.err),
              "draft2srt: error: cannot tell the working folder: No such file or directory (was it moved or "
              "deleted?)\n");
}

TEST(RefusesFile, AFolderNameWithControlCharactersStaysOnOneLine) {
    if (!native()) GTEST_SKIP() << "such names do not reach a Windows program";
    Folder f;
    const fs::path dir = f /
                         "a\nb\tc\x01"
                         "d";
    fs::create_directory(dir);
    const result r = run_in(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(english(r.err), "draft2srt: error: draft_content.json not found in " + f.path().string() +
                                  "/a\\nb\\tc\\x01d: run draft2srt in the project's folder\n");
}

// Folders made, entered and removed one level at a time (the whole path is
// past what the system takes at once): names of the given lengths under
// dir, then the program run in the deepest, with the given draft there
// (none if empty).
result run_in_deep_folder(const fs::path& dir, const std::vector<std::size_t>& lengths,
                          const std::string& json) {
    std::string make = "set -e; ";
    for (const std::size_t n : lengths)
        make += "d=$(printf 'a%.0s' $(seq " + std::to_string(n) + ")); mkdir $d; cd $d; ";
    if (!json.empty()) make += "printf %s \"$2\" > draft_content.json; ";
    const std::string script = make + "set +e; \"$0\"; st=$?; cd \"$1\" && rm -rf a*; exit $st";
    return run_command(dir, {"bash", "-c", script, exe(), dir.string(), json});
}

// On Linux the folder's files are reached through its descriptor, so the
// length of its path does not matter: far past what the system takes at
// once, the draft is read and the pair written.
TEST(WorkingFolder, APathPastTheSystemsLimitIsExported) {
    if (!native()) GTEST_SKIP() << "made with POSIX paths";
    Folder f;
    const result far = run_in_deep_folder(f.path(), std::vector<std::size_t>(40, 250), draft("", ""));
    EXPECT_EQ(far.status, 0) << far.err;
    EXPECT_EQ(far.err, "");
    EXPECT_EQ(far.out, agreement());
}

TEST(StandardOutput, AFailedWriteOfTheMessageIsAnError) {
    struct stdout_case {
        stdout_mode mode;
        std::string message;  // natively
        std::string windows;  // the Windows program under Wine: the system's words, its line end cut off
    };
    for (const stdout_case& c :
         {stdout_case{stdout_mode::full, "No space left on device", "No space left on device"},
          stdout_case{stdout_mode::closed, "standard output is not open", "Invalid handle"},
          stdout_case{stdout_mode::broken_pipe, "Broken pipe", "Pipe not connected"}}) {
        const std::string& message = native() ? c.message : c.windows;
        Folder f;
        write_file(f / draft_json, draft("", ""));
        const result r = run_in(f.path(), {}, c.mode);
        EXPECT_EQ(r.status, 1) << message;  // an error, not a signal
        EXPECT_EQ(english(r.err), "draft2srt: error: cannot write to standard output: " + message +
                                      (native() ? "\n" : "\r\n"));
        // The files were written in full before the message.
        EXPECT_EQ(read_file(f / transcript), "\r\n");
    }
}

}  // namespace
