#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Mutexes known by name to every process of the user: programs and libraries
// that may run side by side (loading a device library, opening a controller)
// order themselves through them. Each name is a file under
// $XDG_RUNTIME_DIR/orvane/ (when XDG_RUNTIME_DIR is unset or names no folder,
// $XDG_CACHE_HOME/orvane/locks/, else ~/.cache/orvane/locks/: folders only the
// user can create) locked with flock, so a holder that dies releases it with
// its last descriptor. A folder refused as unsafe is never passed over for
// another: then no named mutex can be taken.
namespace platform {

enum class NamedMutexWait { kAcquired, kTimedOut, kFailed };

// The file name for a mutex name. Names come from outside, so anything other
// than ASCII letters, digits, space, '_', '-' and '.' (and a leading '.') is
// percent-encoded: no name can reach outside the folder or hide a file. Very
// long names are shortened and made unique with a hash. Empty for an empty name.
std::string NamedMutexFileName(std::string_view name);

// OpenPrivateFolder for a lock folder (files/private_folder.h): the folder's
// descriptor, or -1 with the reason in `error`.
int OpenLockFolder(const std::string& path, uid_t owner, std::string* error);

// The folder the named mutexes of this user live in, following the rule above.
// Empty with the reason in `error` when no usable folder exists.
std::string NamedMutexFolder(std::string* error);

// Says once per process, on the standard error stream, that `program` goes on
// without its named mutexes and why (`reason`, which names the folder): the
// debug output is off by default, and work done without the lock (another
// process may use the same device meanwhile) must not pass unnoticed. Later
// calls say nothing.
void ReportGoingOnWithoutNamedMutexes(const std::string& program, const std::string& reason);

// One handle on a named mutex. Ownership belongs to a thread, as with the
// toolkit's original mutexes: the owning thread may acquire again (each acquire
// needs its release), other threads of the process wait like other processes
// do. All handles of a process on one name share the one lock file. Release
// before the owning thread ends: a thread that ends holding it leaves it held
// for the rest of the process (other processes get it when the process ends).
class NamedMutex {
  public:
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the name is empty or the lock file could not be opened.
    bool Valid() const { return shared_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The lock file, empty when not valid.
    std::string Path() const;

    // Waits at most the given milliseconds (0xFFFFFFFF: no limit, 0: try once).
    // kFailed when the handle is not valid or the lock file fails.
    NamedMutexWait Acquire(uint32_t milliseconds);

    // Releases one acquire of the calling thread; false when it holds none.
    bool Release();

    bool HeldByCurrentThread() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string error_;
};

}  // namespace platform
