#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads/named_mutex.h"

// One engine at a time on a module of this machine. A flash spans many device
// library calls, power cycles and resets, during which the device itself may
// be let go (a HID device is closed while powered off), so the device's own
// open refusal cannot keep a second process off it: the engine holds a named
// mutex for the module from its first command until it lets the device go,
// and an engine that finds it held ends at once instead of waiting.
namespace rovindel {

// How the engine reaches its module: the library it drives and, when given,
// the bridge's serial number or the network address and port. Without either
// the library takes its first device, which is what the name then stands for.
// Behind a virtual bench (ORVANE_VIRTUAL_HW) the bench's socket is named too.
std::string ModuleLockName(int libraryIndex, const std::string& serialNumber, const std::string& networkAddress,
                           const std::string& port);

class ModuleLock {
  public:
    enum class Outcome {
        kHeld,       // this engine has the module
        kInUse,      // another engine (process or thread) has it
        kUnguarded,  // the lock file cannot be used: the work goes on unordered
    };

    ModuleLock() = default;
    ~ModuleLock();
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

    // Tries once for the named module, without waiting. Taking a lock that is
    // held already releases that one first.
    Outcome Take(const std::string& name);
    // Lets the module go; nothing when none is held.
    void Release();

    bool held() const { return held_; }
    // The lock file of the last Take (empty when it could not be opened).
    const std::string& path() const { return path_; }

  private:
    std::unique_ptr<platform::NamedMutex> mutex_;
    std::string path_;
    bool held_ = false;
};

}  // namespace rovindel
