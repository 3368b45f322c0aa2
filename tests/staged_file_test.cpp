// The primitives of the file layer, where a single one holds something the
// whole sequence cannot show.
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
using test_files::Folder;
using test_files::read_file;
using test_files::write_file;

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

}  // namespace
