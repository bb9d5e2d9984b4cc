#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::test {

// Ends a child forked by a test without the sanitizers' exit checks: the child
// inherits the parent's threads as the runtime saw them (a thread that has ended but
// that the parent joins later), and a report about them in the child is no fault of
// the code under test.
[[noreturn]] inline void ExitForkedChild(int code) {
    syscall(SYS_exit_group, code);
    _exit(code);
}

}  // namespace orvane::test
