#pragma once

#include <string>

#include "platform/threads/module_access.h"

// The lock file of a module (the rule: platform/threads/module_access.h).
// Lock files lie directly in the system's shared lock folder (or the folder
// ORVANE_LOCK_DIR names), one per module. The folder is opened one part of
// its path at a time without following a link. A lock file is made whole
// first, readable and writable by every user whatever the umask, under a
// temporary name of its own in the folder, and then linked to its name (which
// fails when another's is there: that one is used); so a file at the name is
// always whole, and a maker that dies leaves at most its temporary file (one
// at the name that is not open to every user was left otherwise, and is
// refused: see the rule). It
// is opened without following links and without blocking, used only when
// regular, and locked with flock without waiting: a holder that dies releases
// the lock with its descriptor; the descriptor is not inherited by child
// processes. Lock files are never removed: one removed while another process
// opens it would give two holders.
namespace platform {

// The folder lock files live in, checked as the rule says; empty with the
// reason (which folder, the setting that named it, and why) in `error`.
std::string ModuleLockFolder(std::string* error);

// The bench's socket (ORVANE_VIRTUAL_HW) by its resolved path, so every
// spelling of it and every link to it names one bench; empty without a bench.
std::string ResolvedBenchPath();

class ModuleLockFile {
  public:
    ModuleLockFile() = default;
    ~ModuleLockFile();
    ModuleLockFile(const ModuleLockFile&) = delete;
    ModuleLockFile& operator=(const ModuleLockFile&) = delete;

    // Tries once, without waiting, to lock the file for `key` exclusively.
    // With `acceptHeldHere`, a lock this process holds already (through
    // another descriptor, as a program holds a module whose handle it lends to
    // the reflash engine) answers kHeldHere, and nothing more is held. Releases
    // a lock this object held before.
    ModuleLockAnswer Take(const std::string& key, bool acceptHeldHere = false);
    void Release();

    bool held() const { return fd_ >= 0; }
    // The lock file of the last Take (empty when no folder could be used).
    const std::string& path() const { return path_; }
    // Why the last Take was neither kTaken nor kHeldHere: the file, its
    // folder and the cause.
    const std::string& reason() const { return reason_; }

  private:
    int fd_ = -1;
    std::string path_;
    std::string reason_;
};

// Tests only: `hook` runs in every ModuleLockFile::Release that lets a lock
// go, with the lock file's path, just before its descriptor closes (null:
// none).
void SetModuleLockReleaseHook(void (*hook)(const std::string& path));

// Claims the module for a use: unless the device was claimed elsewhere, takes
// the lock named ModuleLockKey(location, ResolvedBenchPath()) into `file`
// (accepting a lock this process holds already when `acceptHeldHere`), then
// judges by the rule. Anything but kGo leaves nothing held and says why in
// `why`.
ModuleVerdict ClaimModule(ModuleReach reach, const std::string& location, ModuleLockFile& file,
                          bool acceptHeldHere, std::string* why);

}  // namespace platform
