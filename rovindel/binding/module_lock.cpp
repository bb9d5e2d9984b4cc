#include "rovindel/binding/module_lock.h"

#include <cstdlib>

#include "platform/debug/output.h"
#include "rovindel/binding/device_library.h"

namespace rovindel {

std::string ModuleLockName(int libraryIndex, const std::string& serialNumber, const std::string& networkAddress,
                           const std::string& port) {
    std::string name = "Reflash module ";
    name += DeviceLibraryName(libraryIndex);
    if (!serialNumber.empty()) {
        name += " serial " + serialNumber;
    } else if (!networkAddress.empty() && !port.empty()) {
        name += " at " + networkAddress + ":" + port;
    } else {
        name += " first device";
    }
    // A bench's modules are its own: benches side by side never share a lock.
    if (const char* bench = std::getenv("ORVANE_VIRTUAL_HW"); bench != nullptr && bench[0] != '\0') {
        name += " on ";
        name += bench;
    }
    return name;
}

ModuleLock::~ModuleLock() {
    Release();
}

ModuleLock::Outcome ModuleLock::Take(const std::string& name) {
    Release();
    mutex_ = std::make_unique<platform::NamedMutex>(name);
    path_ = mutex_->Path();
    switch (mutex_->Acquire(0)) {
        case platform::NamedMutexWait::kAcquired:
            held_ = true;
            return Outcome::kHeld;
        case platform::NamedMutexWait::kTimedOut:
            mutex_.reset();
            return Outcome::kInUse;
        case platform::NamedMutexWait::kFailed:
            break;
    }
    const std::string why = mutex_->Error().empty() ? "the lock file " + path_ + " cannot be locked" : mutex_->Error();
    platform::OutputDebugString("Reflash - module lock not held: " + why + "\n");
    platform::ReportGoingOnWithoutNamedMutexes("Reflash", why);
    mutex_.reset();
    return Outcome::kUnguarded;
}

void ModuleLock::Release() {
    if (held_ && mutex_) mutex_->Release();
    held_ = false;
    mutex_.reset();
}

}  // namespace rovindel
