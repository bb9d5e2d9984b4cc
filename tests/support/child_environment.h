#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The environment a test hands a program it starts: its own, with each
// "NAME=value" of `overrides` set over the entry of that name. CTest's shard
// variables are left out: a test program started again as a child runs the
// tests its filter names, not its parent's shard of them.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides);

}  // namespace testsupport
