#pragma once

#include <sys/types.h>

#include <string>

// Folders the programs and libraries keep their own files in (lock files,
// logs): only a folder of the user's own that nobody else can write to is
// used, so no one else can plant or read files there.
namespace platform {

// Creates the folder (0700) when missing and opens it. Refuses a folder that is
// a symbolic link, not a folder, owned by another user than `owner`, or
// writable by group or others (someone else may have put files there); narrows
// the mode of an own folder to 0700. `kind` names the folder in the reason
// ("lock folder", "log folder"). Returns the folder's descriptor (the caller
// closes it) or -1 with the reason in `error`.
int OpenPrivateFolder(const std::string& path, uid_t owner, const std::string& kind, std::string* error);

}  // namespace platform
