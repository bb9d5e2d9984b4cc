#pragma once

#include <string>
#include <vector>

// The lock on what a module says it is (a HID module's serial number string,
// with its vendor and product ID: its "name"), beside the lock on the path it
// is reached at (platform/threads/module_access.h). No I/O and no clock here;
// the locks are held by platform/threads/followed_module.h.
//
// The rule:
// - The name is locked only where it tells the module apart: the HID library
//   gives it (TPLX_TARGET_OPTION_MODULE_NAME) only when the module gave a
//   serial string of its own (told by a flag, never by its text: the
//   library's placeholder for "none" is a string a module may carry) and no
//   other module of its product present when its handle was bound carries the
//   same string; its reopen then finds the module by that string. Otherwise
//   the name is "" and nothing is locked by it: the reopen follows the
//   module's location, and two modules that share one string run side by side
//   under two programs.
// - A named module is locked by its name before its path, at the first claim,
//   and the name's lock is held as long as the path's (until the module is let
//   go). The name does not change when a reset makes the module come back at
//   another path, so no moment is left unclaimed while it is away: another
//   program that reaches it there, at any moment, meets the name's lock.
// - A module without a name is locked by its paths alone, with the window
//   that leaves: between its arrival at a new path and its holder's reopen it
//   is unclaimed. Its holder's reopen does not find it elsewhere (nothing
//   tells it from another module there) and fails; the holder then sends it
//   nothing more and says it was not found after its reset.
// - A reopen that finds the module under a name not held yet (one that came
//   to tell it apart) takes that name's lock before the new path's.
// - Within one process a name's lock is shared: every holder of this library
//   that claims a name held already stands on that hold, which lasts until the
//   last of them lets go; the last one's file closes before any later claim
//   of the name is judged, so a claim never stands on a hold that is ending.
//   A name's lock another part of the process holds (the reflash engine's
//   library under a production run) is stood on too.
namespace platform {

// The lock's name for the module that names itself `name`
// ("vid=1209 pid=0001 serial=ABC"), with the bench's socket (its resolved
// path; empty: real hardware) as ModuleLockKey; empty when `name` is "".
std::string ModuleNameLockKey(const std::string& name, const std::string& bench);

// Whether the module reached again under `name` ("" none) needs that name's
// lock taken, the names whose locks are held being `held`.
bool NameToClaim(const std::vector<std::string>& held, const std::string& name);

}  // namespace platform
