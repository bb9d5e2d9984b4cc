#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/threads/module_access.h"
#include "platform/threads/module_follow.h"
#include "platform/threads/module_lock.h"

// The locks one program holds on the module it uses: the lock of the path it
// first reached the module at and, after each reopen that found the module at
// another path, that path's too (the rule: platform/threads/module_follow.h).
// All are held until Release: a module that moves back must not find an old
// path free for another program.
namespace platform {

class FollowedModule {
  public:
    FollowedModule() = default;
    FollowedModule(const FollowedModule&) = delete;
    FollowedModule& operator=(const FollowedModule&) = delete;

    // The first claim, as ClaimModule; releases whatever was held before.
    ModuleVerdict Claim(ModuleReach reach, const std::string& location, bool acceptHeldHere, std::string* why);
    // After a reopen: the module was reached again as `reach` at `location`.
    // A new path's lock is taken (accepting one this process holds already
    // when `acceptHeldHere`); anything but kGo says why in `why` and keeps the
    // locks held so far, so the caller stops using the module and lets it go.
    ModuleVerdict Follow(ModuleReach reach, const std::string& location, bool acceptHeldHere, std::string* why);
    void Release();

    // Whether this object holds a lock itself (not only stands on this process's).
    bool held() const;
    // Every path claimed, first one first.
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    ModuleVerdict Add(ModuleReach reach, const std::string& location, bool acceptHeldHere, std::string* why);

    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<ModuleLockFile>> files_;
};

}  // namespace platform
