#pragma once

// Whether a thread of this process is blocked in a wait, from /proc: a test that
// must know a thread has entered a call (and is waiting inside it) waits for
// that instead of sleeping.

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orvane::test {

// True when thread `tid` of this process is asleep (state S): it signalled and then
// blocked, so it is inside the call it was about to make.
inline bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream text;
    text << stat.rdbuf();
    const std::string line = text.str();
    // The state follows the command name, which is in parentheses and may hold anything.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace orvane::test
