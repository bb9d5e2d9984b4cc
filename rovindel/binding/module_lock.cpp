#include "rovindel/binding/module_lock.h"

#include "rovindel/binding/device_library.h"

namespace rovindel {

namespace {

constexpr uint32_t kLocationSize = 512;

}  // namespace

std::string FallbackModuleLocation(int libraryIndex, const std::string& serialNumber,
                                   const std::string& networkAddress, const std::string& port) {
    std::string name = "named ";
    name += DeviceLibraryName(libraryIndex);
    if (!serialNumber.empty()) {
        name += " serial " + serialNumber;
    } else if (!networkAddress.empty() && !port.empty()) {
        name += " at " + networkAddress + ":" + port;
    } else {
        name += " first device";
    }
    return name;
}

bool ModuleLock::Take(const TplxFunctions& functions, TplxHandle handle, const std::string& fallbackLocation,
                      bool callersHandle) {
    char text[kLocationSize] = {};
    uint32_t result = EErrorNotImplemented;
    if (functions.GetModuleLocation != nullptr) result = functions.GetModuleLocation(handle, text, sizeof text);
    const platform::ModuleReach reach = platform::ReachFromLocationResult(result);
    location_ = reach == platform::ModuleReach::kUnknownLocation ? fallbackLocation : std::string(text);
    reason_.clear();
    verdict_ = platform::ClaimModule(reach, location_, file_, callersHandle, &reason_);
    return verdict_ == platform::ModuleVerdict::kGo;
}

}  // namespace rovindel
