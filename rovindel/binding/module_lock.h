#pragma once

#include <string>

#include "platform/threads/module_access.h"
#include "platform/threads/followed_module.h"
#include "rovindel/binding/tplx_functions.h"

// One engine at a time on a module of this machine, whoever starts it. A flash
// spans many device library calls, power cycles and resets, during which the
// device itself may be let go (a HID device is closed while powered off), so
// the device's own open refusal cannot keep a second process off it: once it
// has a handle (its own or its caller's) and before it touches the module,
// the engine takes the module's locks, named after what the library says the
// module is (a HID module's serial string where it tells the module apart,
// which stays the same while the module is away at its resets:
// platform/threads/module_string_lock.h) and where it says the handle reaches
// it (platform/threads/module_access.h), and holds them until it lets the
// device go. A module in use, or whose lock cannot be
// taken, ends the command at once. A reopen may find the module at another
// path (a HID module that left the bus at its reset): that path's lock is
// taken before the module is used there, and every lock is kept until the
// device is let go.
namespace rovindel {

// What the lock is named after when the library cannot say where its handle
// reaches the module: the library and the bridge's serial number or network
// address and port, else the library's first device.
std::string FallbackModuleLocation(int libraryIndex, const std::string& serialNumber,
                                   const std::string& networkAddress, const std::string& port);

class ModuleLock {
  public:
    // Asks the library where `handle` reaches its module and claims it. A
    // caller's handle (`callersHandle`) may reach a module the caller holds
    // already: that lock stands for the engine's. True when the module may be
    // used; false with the verdict and why in verdict() and reason().
    bool Take(const TplxFunctions& functions, TplxHandle handle, const std::string& fallbackLocation,
              bool callersHandle);
    // After a reopen of `handle`: claims the path the library says it reaches
    // the module at now, unless claimed already. False as Take.
    bool Follow(const TplxFunctions& functions, TplxHandle handle, bool callersHandle);
    // Lets the module go; nothing when none is held.
    void Release() { file_.Release(); }

    bool held() const { return file_.held(); }
    const std::string& location() const { return location_; }
    const std::string& reason() const { return reason_; }
    // What the engine had done to the module when the last Follow was refused.
    platform::ModuleRefusalMoment followMoment() const { return followMoment_; }
    platform::ModuleVerdict verdict() const { return verdict_; }

  private:
    platform::FollowedModule file_;
    std::string location_;
    std::string reason_;
    platform::ModuleVerdict verdict_ = platform::ModuleVerdict::kGo;
    platform::ModuleRefusalMoment followMoment_ = platform::ModuleRefusalMoment::kAfterWrites;
};

}  // namespace rovindel
