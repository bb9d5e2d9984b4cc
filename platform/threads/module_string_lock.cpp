#include "platform/threads/module_string_lock.h"

#include <algorithm>

namespace platform {

std::string ModuleNameLockKey(const std::string& name, const std::string& bench) {
    if (name.empty()) return {};
    // Only the bench's devices name themselves while a bench is set: its name is part of theirs.
    std::string key = "module identity " + name;
    if (!bench.empty()) key += " on " + bench;
    return key;
}

bool NameToClaim(const std::vector<std::string>& held, const std::string& name) {
    return !name.empty() && std::find(held.begin(), held.end(), name) == held.end();
}

}  // namespace platform
