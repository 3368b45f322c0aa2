/*
 * Tests the file layer's error wording, its descriptor-owning handle, init_streams, the folder
 * lock and files_beginning. Helpers read descriptor state through fcntl and count open descriptors
 * through /proc/self/fd. A test takes that count before and after a call to show the call left
 * nothing open. Fixtures derived from TempFolder each get a fresh folder from mkdtemp, which
 * TearDown removes with everything in it.
 */
#include "file_io.hpp"

#include "console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

using draft2srt::files_beginning;
using draft2srt::folder_lock;
using draft2srt::init_streams;
using draft2srt::lock_timeout;
using draft2srt::system_handle;
using draft2srt::work_folder;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// fcntl with F_GETFD returns -1 for a number that is not an open descriptor, so this tells open
// from closed without touching the file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

std::size_t open_descriptors() {
    // The iterator's own descriptor is listed too, but it is listed in every count, so a
    // difference between two counts still shows a leak.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// ------------------------------------------------------------ error_code_reason

// An error code is worded by its value where it is the system's or the C
// library's (the tool's own cause where it has one), by its own message
// where it is of another kind.
TEST(ErrorCodeReason, TheSystemsCodesGetTheToolsCausesAndOthersTheirMessage) {
    // An empty text means the tool words this cause itself.
    struct code_case {
        std::error_code ec;
        draft2srt::cause why;
        std::string text;
    };
    // A future category code is neither the system's nor the C library's, so its own message is
    // expected.
    const std::error_code broken = std::make_error_code(std::future_errc::broken_promise);
    const code_case cases[] = {
        {{EACCES, std::generic_category()}, draft2srt::cause::access_denied, ""},
        {{EACCES, std::system_category()}, draft2srt::cause::access_denied, ""},
        {{EXDEV, std::system_category()}, draft2srt::cause::system, "Invalid cross-device link"},
        {broken, draft2srt::cause::system, broken.message()},
    };
    for (const code_case& c : cases) {
        const draft2srt::reason r = draft2srt::error_code_reason(c.ec);
        // The category name and value identify the failing row.
        EXPECT_EQ(r.why, c.why) << c.ec.category().name() << " " << c.ec.value();
        EXPECT_EQ(r.text, c.text) << c.ec.category().name() << " " << c.ec.value();
    }
}

// ------------------------------------------------------------ system_handle

TEST(SystemHandle, AMoveHandsTheDescriptorOnAndItIsClosedOnce) {
    const int a = open_null(), b = open_null();
    {
        system_handle h(a);
        system_handle moved(std::move(h));
        // A moved-from handle holds nothing, so its destructor closes nothing.
        EXPECT_FALSE(h);
        EXPECT_EQ(moved.get(), a);
        system_handle other(b);
        other = std::move(moved);  // closes b, takes a
        EXPECT_FALSE(moved);
        EXPECT_FALSE(is_open(b));
        ASSERT_TRUE(is_open(a));
        EXPECT_EQ(other.get(), a);
    }
    // Only other held a when the block ended, so a was closed by exactly one destructor.
    EXPECT_FALSE(is_open(a));
}

TEST(SystemHandle, ResetClosesTheOldOneAndReleaseGivesItUp) {
    const int a = open_null(), b = open_null();
    system_handle h(a);
    h.reset(b);
    EXPECT_FALSE(is_open(a));
    // release returns b without closing it, which is why the test closes b itself below.
    EXPECT_EQ(h.release(), b);
    EXPECT_FALSE(h);
    h.reset();  // holds none: closes nothing
    EXPECT_TRUE(is_open(b));
    ::close(b);
}

// ------------------------------------------------------------ init_streams

// In a child process: closed standard streams are open after init_streams,
// read-only, so that no file the tool opens can take their numbers.
TEST(InitStreams, GivesEachClosedStandardStreamAReadOnlyStandIn) {
    // Each set runs in a forked child, so the test process keeps its own streams.
    for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 2}, {0, 1, 2}}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const int fd : closed) ::close(fd);
            init_streams();
            for (const int fd : {0, 1, 2}) {
                // The exit code names the check and the stream: 12 means stream 2 is still closed,
                // and 20 means stream 0 is not read-only.
                if (!is_open(fd)) ::_exit(10 + fd);
            }
            for (const int fd : closed) {
                if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) ::_exit(20 + fd);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "closed " << closed.size() << " from fd " << closed.front() << ": exit "
            << WEXITSTATUS(status);
    }
}

// A folder of the test's own, removed after it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX of this buffer in place, so tmpl holds the created path
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "file_io_test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// ------------------------------------------------------------ folder_lock

class FolderLock : public TempFolder {};

// Two opens of one folder: flock tells their locks apart, as it does two
// processes'.
TEST_F(FolderLock, IsHeldUntilDestroyedThenLetGoWithNothingLeftOpen) {
    const work_folder one(dir_), two(dir_);
    // Counted after both folders are open, so only descriptors the locks leave behind can change
    // the count.
    const std::size_t before = open_descriptors();
    int waits = 0;
    {
        const folder_lock first(one, 0ms, [] {});
        ASSERT_TRUE(first.locked());
        // With a zero timeout, the held lock makes the wait callback run once, and then
        // lock_timeout is thrown.
        EXPECT_THROW(folder_lock(two, 0ms, [&] { ++waits; }), lock_timeout);
        EXPECT_EQ(waits, 1);
    }
    {
        // The first lock is released by now, so this one succeeds without a wait.
        const folder_lock again(two, 0ms, [&] { ++waits; });
        EXPECT_TRUE(again.locked());
        EXPECT_EQ(waits, 1);  // not waited for
    }
    EXPECT_EQ(open_descriptors(), before);
}

// ------------------------------------------------------------ files_beginning

class FilesBeginning : public TempFolder {};

TEST_F(FilesBeginning, ListsRegularFilesPastThePrefixSortedAndLeavesNothingOpen) {
    // a.json has nothing past the prefix and is left out; a.jsonb is listed because the match is a
    // plain prefix, not an extension.
    for (const char* name : {"a.json.txt", "a.json", "a.jsonb", "b.json.txt", "a.json.a"})
        std::ofstream(dir_ / name) << "x";
    // The directory and the dangling link are left out; the link to a regular file is listed.
    fs::create_directory(dir_ / "a.json.d");
    fs::create_symlink("a.json.txt", dir_ / "a.json.link");
    fs::create_symlink("missing", dir_ / "a.json.dangling");
    const work_folder dir(dir_);
    const std::size_t before = open_descriptors();
    EXPECT_EQ(files_beginning(dir, "a.json"),
              (std::vector<std::string>{"a.json.a", "a.json.link", "a.json.txt", "a.jsonb"}));
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
