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
//   TCP bridge answers at as connected), never by how a user named it nor by
//   the environment. A device the virtual bench plays (a HID device, a USB
//   port, a kernel-driver device: every location but a TCP one) is reached
//   through the bench's socket, which by its resolved path is part of its
//   name, so two benches' devices of one name are two modules; a TCP bridge is
//   a real socket whoever reaches it, bench or not, and is named by its
//   address and port alone. The lock file's name is a hash of the name.
// - Lock files live directly in a folder the system keeps for every user:
//   /run/lock, else /tmp, the first that is a real folder, owned by root,
//   writable by every user and sticky (so no user removes another's lock
//   file). ORVANE_LOCK_DIR names another folder instead (and then only that
//   one): an absolute path, so every program finds one folder whatever its
//   working folder; a folder owned by root or by the caller, sticky when users
//   other than its owner may write it. No part of a folder's path is a
//   symbolic link (a link could be changed under a holder, or be read as
//   another folder).
// - A module that says what it is is locked by that name too, before its
//   path: platform/threads/module_string_lock.h states when and how.
// - A lock file is whole (open to every user) before it has its name, so one
//   met otherwise at the name is being made by no process: it was left by an
//   older build or by hand, and waiting never frees it. It cannot be locked:
//   its owner or root must remove it.
// - Only a lock taken now, or one this process holds already for the module
//   (a program whose step hands its own handle to the reflash engine), lets
//   the work start. Nothing waits. A lock held by another process and a device
//   claimed by another opener mean "in use": waiting helps. A lock that cannot
//   be taken (no sound folder, a lock file that cannot be opened or made, is
//   not a regular file, not open to every user or cannot be locked) means
//   waiting does not help.
namespace platform {

// What was found at a folder offered for lock files, its path walked from the
// root one part at a time without following links.
struct LockFolderFacts {
    bool exists = false;
    std::string linkedPart;  // the first part before the folder that is a symbolic link ("" none)
    bool isLink = false;     // the folder itself is one
    bool isFolder = false;
    uint32_t owner = 0;
    uint32_t mode = 0;  // permission bits, sticky bit included
};

enum class LockFolderSource {
    kSystem,   // /run/lock or /tmp
    kSetting,  // named by ORVANE_LOCK_DIR
};

// Empty when a folder may be named by this path at all: an absolute one.
std::string LockFolderPathFault(const std::string& path);

// Empty when lock files may live in the folder for `user`; else why not.
std::string LockFolderFault(const LockFolderFacts& facts, LockFolderSource source, uint32_t user);

// How a lock file found at its name stands. Its maker makes it open to every
// user (mode 0666) before it gives it the name; a file at the name with any
// other mode was made otherwise (by an older build, by hand) and no process is
// making it: it is unusable until removed.
enum class LockFileState {
    kWhole,            // a regular file open to every user, opened
    kNotWhole,         // a regular file not open to every user (mode not 0666)
    kNotARegularFile,  // a link, FIFO, folder or device at the name
    kCannotOpen,       // a whole file this process was not let open
};

// The state of the file at the name: what it is (not following a link), its
// permission bits, and whether this process could open it.
LockFileState JudgeLockFile(bool isRegular, uint32_t mode, bool opened);

// What the module's lock answered to one try without waiting.
enum class ModuleLockAnswer {
    kTaken,          // this process holds it now, through this try
    kHeldHere,       // this process held it already (only when the try accepts that)
    kHeldElsewhere,  // another process holds it
    kUnusable,       // no sound folder, or the lock file could not be made, opened, used or locked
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

// Whether a module reached at `location` is one the bench plays when one is
// set: every location but a TCP bridge's ("tcp <address>:<port>").
bool BenchPlaysLocation(const std::string& location);

// The lock's name for a module reached at `location` ("hid <device>",
// "usb <port>", "tcp <address>:<port>"), with the bench's socket (its
// resolved path; empty: real hardware) when the bench plays that location.
std::string ModuleLockKey(const std::string& location, const std::string& bench);

// The lock file's name in the folder for `key`: "orvane-module-<hash>.lock".
std::string ModuleLockFileName(const std::string& key);

// Permission bits with the sticky bit, as four octal digits ("1777").
std::string OctalMode(uint32_t mode);

// What the refusing program had done to the module when it was refused: the
// refusal says it, so a program never calls "untouched" a module it wrote.
enum class ModuleRefusalMoment {
    kBeforeAnyWrite,  // at the first claim: nothing was written, the module is left untouched
    kAfterWrites,     // reached again at a path held already: what was written stays written
    kAfterMove,       // back at another path after a reset: what was written stays written
};

// The line a program prints for a refusal (`verdict` not kGo) with its cause,
// saying what the program had done to the module (`moment`) and that nothing
// more is sent to it; whether waiting helps depends on `verdict` alone. The
// cause is shown with its control characters escaped (it may name the module
// by the string the module gave).
std::string ModuleRefusalText(ModuleVerdict verdict, const std::string& why, ModuleRefusalMoment moment);

}  // namespace platform
