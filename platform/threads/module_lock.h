#pragma once

#include <string>

#include "platform/threads/module_access.h"

// The lock file of a module (the rule: platform/threads/module_access.h), in a
// folder every user of the machine shares, so that every user, environment and
// program meets on one file per module: /run/lock/orvane, or /tmp/orvane-locks
// where /run/lock is absent. The folder is made sticky and writable by all, as
// /tmp is; it is used only when it is a real folder (not a link), sticky, and
// owned by root or by this user. Lock files are opened without following
// links, only when they are regular files, and made readable and writable by
// every user whatever the umask. flock: a holder that dies releases the lock
// with its descriptor; the descriptor is not inherited by child processes.
namespace platform {

// The shared folder, checked as above; empty with the reason in `error`.
std::string ModuleLockFolder(std::string* error);

// Test programs that run the engine in-process against stand-in libraries
// (which cannot say where a module is) keep their locks in a folder of their
// own, so test programs running side by side never meet. Not an environment
// setting: no program run can be pointed elsewhere.
void UseModuleLockFolderForTests(const std::string& path);

// Opens (creating it when missing) the shared folder at `path` as above; its
// descriptor or -1 with the reason in `error`.
int OpenSharedLockFolder(const std::string& path, std::string* error);

class ModuleLockFile {
  public:
    ModuleLockFile() = default;
    ~ModuleLockFile();
    ModuleLockFile(const ModuleLockFile&) = delete;
    ModuleLockFile& operator=(const ModuleLockFile&) = delete;

    // Tries once, without waiting, to lock the file for `key` in `folder` (the
    // shared folder when empty). Releases a lock this object held before.
    ModuleLockAnswer Take(const std::string& key, ModuleLockMode mode, const std::string& folder = {});
    void Release();

    bool held() const { return fd_ >= 0; }
    // The lock file of the last Take (empty when no folder could be used).
    const std::string& path() const { return path_; }
    // Why the last Take was not kTaken.
    const std::string& reason() const { return reason_; }

  private:
    int fd_ = -1;
    std::string path_;
    std::string reason_;
};

// Claims the module for `use`: unless the device was claimed elsewhere, takes
// the lock named ModuleLockKey(location, the bench of ORVANE_VIRTUAL_HW) into
// `file`, then judges by the rule. Anything but kGo leaves nothing held and
// says why in `why`.
ModuleVerdict ClaimModule(ModuleUse use, ModuleReach reach, const std::string& location, ModuleLockFile& file,
                          std::string* why);

}  // namespace platform
