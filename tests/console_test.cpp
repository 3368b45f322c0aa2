// When the program waits for a key at the end: only in a console window of
// its own with all three standard streams on it.
#include "console.hpp"

#include <gtest/gtest.h>

namespace {

using draft2srt::console_state;

struct wait_case {
    const char* what;
    console_state console;
    bool waits;
};

TEST(WaitsForKey, OnlyInAConsoleOfItsOwnWithNothingRedirected) {
    const wait_case cases[] = {
        {"double-click: a console of its own", {1, true, true, true}, true},
        {"started from cmd or PowerShell: the shell shares the console", {2, true, true, true}, false},
        {"cmd /c from a shell: three processes", {3, true, true, true}, false},
        {"no console at all", {0, false, false, false}, false},
        {"own console, input redirected from NUL", {1, false, true, true}, false},
        {"own console, output to a pipe or file", {1, true, false, true}, false},
        {"own console, errors to a file", {1, true, true, false}, false},
        {"own console, nothing on it", {1, false, false, false}, false},
        {"shared console, input redirected", {2, false, true, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(draft2srt::waits_for_key(c.console), c.waits) << c.what;
}

}  // namespace
