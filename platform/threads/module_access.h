#pragma once

#include <cstdint>
#include <string>

// Who may use a touch module: the rule every program of the toolkit follows
// before it writes to a module or reads it. No I/O and no clock here; the
// lock file itself is platform/threads/module_lock.h.
//
// The rule:
// - A module is named by where every process reaches it (the device file of a
//   HID module, the USB port a bridge is claimed at, the address and port a
//   TCP bridge answers at as connected), never by how a user named it; behind
//   a virtual bench the bench's socket is part of the name, so benches side by
//   side never share a module.
// - A flash (any command of the reflash engine) needs the module alone: it
//   takes the module's lock exclusively. A reader (Quorin) needs only that no
//   flash runs: readers share the lock among themselves.
// - Only a lock taken now lets the work start. A lock held by another process,
//   a lock file that cannot be opened or locked, and a device whose claim is
//   refused by another opener all mean "in use": the program ends at once,
//   never waits and never goes on without the lock.
namespace platform {

enum class ModuleUse { kRead, kFlash };
enum class ModuleLockMode { kShared, kExclusive };

// What the module's lock answered to one try without waiting.
enum class ModuleLockAnswer {
    kTaken,          // this process holds it now
    kHeldElsewhere,  // another holder's mode excludes ours
    kUnusable,       // no lock folder, or the lock file could not be opened or locked
};

// What the device said when it was reached (before the lock was tried).
enum class ModuleReach {
    kReached,          // connected, or bound to a device that is there
    kClaimedElsewhere, // the device refused us because another opener has it
    kUnknownLocation,  // reached, but the library cannot say where
};

enum class ModuleVerdict { kGo, kInUse };

ModuleLockMode LockModeFor(ModuleUse use);

// The reach a device library's Tplx_GetModuleLocation result stands for: 0
// reached, 512 (target is busy) claimed by another opener, anything else an
// unknown location.
ModuleReach ReachFromLocationResult(uint32_t result);

// The verdict for a process that reached the module as `reach` and, when the
// location was known, got `answer` from its lock. An unknown location is judged
// on the lock of the name the caller falls back to (its answer given here).
ModuleVerdict DecideModuleUse(ModuleReach reach, ModuleLockAnswer answer);

// The lock's name for a module reached at `location` ("hid <device>",
// "usb <port>", "tcp <address>:<port>"), with the bench's socket when one
// plays the hardware (empty: real hardware).
std::string ModuleLockKey(const std::string& location, const std::string& bench);

}  // namespace platform
