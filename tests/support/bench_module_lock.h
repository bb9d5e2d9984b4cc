#pragma once

// Another process holding the lock of a bench module, as a program that
// reached the module first would: the tests of programs that follow a module
// to the path its reset moves it to.
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/threads/module_access.h"
#include "support/vbench_process.h"
#include "tests/platform/child_process.h"

namespace testsupport {

// The lock name the programs use for the bench's module reached at
// `location` ("hid vhw:hid-0-moved-1"): the bench by its resolved socket path.
inline std::string BenchModuleLockKey(const orvane::test::VbenchProcess& bench, const std::string& location) {
    char resolved[PATH_MAX];
    const std::string socket = bench.virtual_hw_path();
    return platform::ModuleLockKey(location, realpath(socket.c_str(), resolved) != nullptr ? resolved : socket);
}

// Starts `holder` (module_lock_holder) on that lock: its first line, "LOCKED <file>" once it holds it.
inline std::string HoldBenchModuleLock(test_support::ChildProcess& holder, const orvane::test::VbenchProcess& bench,
                                       const std::string& location) {
    if (!holder.Start("module_lock_holder", {BenchModuleLockKey(bench, location)})) return "not started";
    std::string line;
    holder.ReadLine(&line);
    return line;
}

}  // namespace testsupport
