#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/threads/module_access.h"
#include "platform/threads/module_follow.h"
#include "platform/threads/module_lock.h"
#include "platform/threads/module_string_lock.h"

// The locks one program holds on the module it uses: the lock of its name,
// when it has one, the lock of the path it first reached the module at and,
// after each reopen that found the module at another path, that path's too,
// all held until Release (a module that moves back must not find an old path
// free for another program). The rules: platform/threads/module_access.h,
// platform/threads/module_follow.h and, for the name,
// platform/threads/module_string_lock.h.
namespace platform {

class FollowedModule {
  public:
    FollowedModule() = default;
    ~FollowedModule() { Release(); }
    FollowedModule(const FollowedModule&) = delete;
    FollowedModule& operator=(const FollowedModule&) = delete;

    // The first claim: the lock of the module's `name` ("" when it names
    // itself not at all), then its path's as ClaimModule; releases whatever
    // was held before. Anything but kGo says why in `why` and holds nothing.
    ModuleVerdict Claim(ModuleReach reach, const std::string& location, const std::string& name,
                        bool acceptHeldHere, std::string* why);
    // After a reopen: the module was reached again as `reach` at `location`
    // under `name`. A new name's lock, then a new path's, is taken (for the
    // path, accepting one this process holds already when `acceptHeldHere`);
    // anything but kGo says why in `why` and keeps the locks held so far, so
    // the caller stops using the module and lets it go.
    ModuleVerdict Follow(ModuleReach reach, const std::string& location, const std::string& name,
                         bool acceptHeldHere, std::string* why);
    void Release();

    // Whether this object holds a lock itself (not only stands on this process's).
    bool held() const;
    // Every path claimed, first one first.
    const std::vector<std::string>& paths() const { return paths_; }
    // Every name claimed.
    const std::vector<std::string>& names() const { return names_; }

  private:
    ModuleVerdict Add(ModuleReach reach, const std::string& location, bool acceptHeldHere, std::string* why);
    ModuleVerdict AddName(const std::string& name, std::string* why);

    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<ModuleLockFile>> files_;
    std::vector<std::string> names_;
    // Null where another part of this process holds the name's lock.
    std::vector<std::shared_ptr<ModuleLockFile>> nameFiles_;
};

}  // namespace platform
