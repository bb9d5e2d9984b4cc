/*
 * Builds a child's environment by copying the inherited entries whose names are neither shard
 * variables nor overridden, then appending the overrides.
 */
#include "support/child_environment.h"

#include <cstring>

extern char** environ;

namespace testsupport {
namespace {

bool SameName(const char* entry, const std::string& item) {
    // The comparison includes the equals sign, so "PATH=x" matches "PATH=/bin" but not
    // "PATHS=/bin". An item without one matches nothing.
    const size_t equals = item.find('=');
    return equals != std::string::npos && std::strncmp(entry, item.c_str(), equals + 1) == 0;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    static const std::vector<std::string> kShardVariables = {"GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=",
                                                             "GTEST_SHARD_STATUS_FILE="};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool dropped = false;
        for (const auto& item : kShardVariables) dropped = dropped || SameName(*entry, item);
        for (const auto& item : overrides) dropped = dropped || SameName(*entry, item);
        if (!dropped) environment.emplace_back(*entry);
    }
    // The inherited entries of these names are already gone, so no older value can shadow an
    // override.
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

}  // namespace testsupport
