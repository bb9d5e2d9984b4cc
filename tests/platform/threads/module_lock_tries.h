#pragma once

#include <string>

#include "platform/threads/module_access.h"
#include "platform/threads/module_lock.h"
#include "platform/threads/module_string_lock.h"
#include "tests/platform/child_process.h"

// Another process's first word ("LOCKED", "BUSY", ...) trying a module's lock.
namespace platform::module_lock_tries {

inline std::string TryKey(test_support::ChildProcess& other, const std::string& key) {
    if (!other.Start("module_lock_holder", {key})) return "not started";
    std::string line;
    other.ReadLine(&line);
    return line.substr(0, line.find(' '));
}

// The lock of the path `location`.
inline std::string Try(test_support::ChildProcess& other, const std::string& location) {
    return TryKey(other, ModuleLockKey(location, ResolvedBenchPath()));
}

// The lock of the module named `name`.
inline std::string TryName(test_support::ChildProcess& other, const std::string& name) {
    return TryKey(other, ModuleNameLockKey(name, ResolvedBenchPath()));
}

}  // namespace platform::module_lock_tries
