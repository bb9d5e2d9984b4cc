#pragma once

#include <string>
#include <vector>

#include "platform/threads/module_access.h"

// What a program does when it reaches its module again after a reopen (a
// reset may bring a USB module back at another path). No I/O and no clock;
// the locks themselves are platform/threads/followed_module.h.
//
// The rule:
// - A module stays its holder's wherever it comes back: the holder keeps the
//   lock of every path it reached the module at until it lets the module go,
//   and takes the lock of a new path before its first use of the module there.
// - A path whose lock the holder has already (or whose lock another part of
//   this process holds for it) needs nothing more.
// - A library that cannot say where the module is now leaves the name the
//   first claim fell back to: nothing more to take.
// - A device another opener claimed while it was away is in use: the holder
//   stops using it, whatever locks it holds.
// - What the module says it is (its name) is held throughout where it has
//   one: platform/threads/module_string_lock.h.
namespace platform {

enum class FollowStep {
    kKeep,    // the path is covered by a lock held already
    kClaim,   // a new path: take its lock before the module is used there
    kRefuse,  // the device is another opener's now
};

// The step for a module reached again as `reach` at `location`, the paths
// whose locks are held (or stood for) being `held`.
FollowStep NextFollowStep(const std::vector<std::string>& held, ModuleReach reach, const std::string& location);

// What the holder had done to a module it is refused on when reached again as
// `reach` at `location` (the words of ModuleRefusalText): a reopen comes after
// the holder wrote the module, so never "untouched"; a path not held before
// means the module came back at another path after a reset.
ModuleRefusalMoment FollowRefusalMoment(const std::vector<std::string>& held, ModuleReach reach,
                                        const std::string& location);

}  // namespace platform
