#pragma once

#include <cstdint>
#include <string>

// Who may use a touch module: the rule every program of the toolkit follows
// before its first write to a module. No I/O and no clock here; the lock file
// itself is platform/threads/module_lock.h.
//
// The rule:
// - One program at a time uses a module, whatever its user, environment or
//   name for the module: reading registers writes page selects, so every use
//   (a flash, a production run, a read) takes the module's lock exclusively
//   before its first write to the module and holds it until its last.
// - A module is named by where every process reaches it (the device file of a
//   HID module, the USB port a bridge is claimed at, the address and port a
//   TCP bridge answers at as connected), never by how a user named it; behind
//   a virtual bench the bench's socket, by its resolved path, is part of the
//   name. The lock file's name is a hash of that name.
// - Lock files live directly in a folder the system keeps for every user:
//   /run/lock, else /tmp, the first that is a real folder (not a link), owned
//   by root, writable by every user and sticky (so no user removes another's
//   lock file). ORVANE_LOCK_DIR names another folder instead (and then only
//   that one): a real folder owned by root or by the caller, sticky when users
//   other than its owner may write it.
// - Only a lock taken now, or one this process holds already for the module
//   (a program whose step hands its own handle to the reflash engine), lets
//   the work start. Nothing waits. A lock held by another process and a device
//   claimed by another opener mean "in use": waiting helps. A lock that cannot
//   be taken (no sound folder, a lock file that cannot be opened, is not a
//   regular file or cannot be locked) means waiting does not help.
namespace platform {

// What lstat found at a folder offered for lock files.
struct LockFolderFacts {
    bool exists = false;
    bool isLink = false;
    bool isFolder = false;
    uint32_t owner = 0;
    uint32_t mode = 0;  // permission bits, sticky bit included
};

enum class LockFolderSource {
    kSystem,   // /run/lock or /tmp
    kSetting,  // named by ORVANE_LOCK_DIR
};

// Empty when lock files may live in the folder for `user`; else why not.
std::string LockFolderFault(const LockFolderFacts& facts, LockFolderSource source, uint32_t user);

// What the module's lock answered to one try without waiting.
enum class ModuleLockAnswer {
    kTaken,          // this process holds it now, through this try
    kHeldHere,       // this process held it already (only when the try accepts that)
    kHeldElsewhere,  // another process holds it
    kUnusable,       // no sound folder, or the lock file could not be opened or locked
};

// What the device said when it was reached (before the lock was tried).
enum class ModuleReach {
    kReached,           // connected, or bound to a device that is there
    kClaimedElsewhere,  // the device refused us because another opener has it
    kUnknownLocation,   // reached, but the library cannot say where
};

enum class ModuleVerdict {
    kGo,
    kInUse,       // another process has the module: waiting helps
    kCannotLock,  // the lock cannot be taken: waiting does not help
};

// The reach a device library's Tplx_GetModuleLocation result stands for: 0
// reached, 512 (target is busy) claimed by another opener, anything else an
// unknown location.
ModuleReach ReachFromLocationResult(uint32_t result);

// The verdict for a process that reached the module as `reach` and, unless the
// device was claimed elsewhere, got `answer` from its lock. An unknown
// location is judged on the lock of the name the caller falls back to.
ModuleVerdict DecideModuleUse(ModuleReach reach, ModuleLockAnswer answer);

// The lock's name for a module reached at `location` ("hid <device>",
// "usb <port>", "tcp <address>:<port>"), with the bench's socket (its
// resolved path) when one plays the hardware (empty: real hardware).
std::string ModuleLockKey(const std::string& location, const std::string& bench);

// The lock file's name in the folder for `key`: "orvane-module-<hash>.lock".
std::string ModuleLockFileName(const std::string& key);

// The line a program prints for a refusal (`verdict` not kGo) with its cause.
std::string ModuleRefusalText(ModuleVerdict verdict, const std::string& why);

}  // namespace platform
