#include "console.hpp"

namespace draft2srt {

bool waits_for_key(const console_state& c) { return c.processes == 1 && c.input && c.output && c.error; }

#ifndef _WIN32
// A terminal window on a POSIX system belongs to its shell, never to this
// program alone (console_win32.cpp holds the Windows side).
void wait_for_key_if_alone() noexcept {}
#endif

}  // namespace draft2srt
