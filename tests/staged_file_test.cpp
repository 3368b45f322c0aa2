// The steps of putting a file in place, one by one: a file placed and then
// taken back (as while another program holds the next one) leaves the old
// file where it was and the new one ready to be placed again.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "drives.hpp"
#include "file_io_internal.hpp"
#include "temp_folder.hpp"

namespace {

using draft2srt::output_file;
using draft2srt::work_folder;
using draft2srt::detail::staged_file;
using draft2srt::detail::step;
using test_files::Folder;
using test_files::read_file;
using test_files::write_file;

TEST(StagedFile, APlacedFileTakenBackLeavesTheOldOneAndIsPlacedAgain) {
    enum class how { exchange, set_aside, no_old_file };
    for (const how h : {how::exchange, how::set_aside, how::no_old_file}) {
        const char* what = h == how::exchange ? "swapped" : h == how::set_aside ? "set aside" : "no old file";
        Folder f;
        if (h != how::no_old_file) write_file(f / "out.txt", "old");
        const work_folder dir(f.path());
        int round = 0;
        const output_file out{"out.txt",
                              [&round](const draft2srt::byte_sink& s) { s("new " + std::to_string(round)); }};
        staged_file s(dir, out, "out.txt");
        ASSERT_EQ(s.check(), step::done) << what;
        for (; round < 2; ++round) {
            s.stage();
            s.flush();
            s.name_new();
            if (h == how::exchange) {
                ASSERT_TRUE(s.exchange()) << what << ": a file system that cannot swap";
            } else if (h == how::set_aside) {
                ASSERT_EQ(s.set_aside(), step::done) << what;
                ASSERT_EQ(s.put_in_place(), step::done) << what;
            } else {
                ASSERT_EQ(s.put_in_place(), step::done) << what;
            }
            EXPECT_EQ(read_file(f / "out.txt"), "new " + std::to_string(round)) << what;
            if (round == 1) break;
            // Taken back: the old file in its place (or none), and nothing else.
            ASSERT_EQ(h == how::no_old_file ? s.remove_new() : s.put_back(), step::done) << what;
            EXPECT_FALSE(s.still_held()) << what;
            if (h == how::no_old_file) {
                EXPECT_EQ(f.names(), (std::set<std::string>{})) << what;
            } else {
                EXPECT_EQ(f.names(), (std::set<std::string>{"out.txt"})) << what;
                EXPECT_EQ(read_file(f / "out.txt"), "old") << what;
            }
        }
        if (h != how::no_old_file) {
            draft2srt::reason why;
            EXPECT_TRUE(s.remove_old(why)) << what;
        }
        EXPECT_EQ(f.names(), (std::set<std::string>{"out.txt"})) << what;
    }
}

// Two names are one file where the file system takes them for one: on
// exFAT, upper and lower case, whether the file exists or not (exfat-fuse
// gives the two spellings different file numbers); on ext4, never. The
// check leaves nothing behind.
TEST(StagedFile, TwoSpellingsAreOneFileWhereTheFileSystemFoldsCase) {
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
            EXPECT_TRUE(draft2srt::detail::one_file(dir, "x.txt", "x.txt")) << what;
            EXPECT_EQ(draft2srt::detail::one_file(dir, "x.txt", "X.TXT"), folds) << what;
            EXPECT_FALSE(draft2srt::detail::one_file(dir, "x.txt", "y.txt")) << what;
            EXPECT_EQ(Folder::names_in(at), exists ? std::set<std::string>{"x.txt"} : std::set<std::string>{})
                << what;
        }
    }
}

}  // namespace
