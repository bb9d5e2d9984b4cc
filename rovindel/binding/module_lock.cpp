/*
 * Claims a module under the location and name the device library reports for a handle. Take makes
 * the first claim and Follow repeats the query after a reopen; both pass the answers to file_ and
 * leave the outcome in verdict_ and reason_. The helpers tolerate a library that lacks either
 * query.
 */
#include "rovindel/binding/module_lock.h"

#include "platform/threads/module_follow.h"
#include "rovindel/binding/device_library.h"

namespace rovindel {

namespace {

constexpr uint32_t kLocationSize = 512;

// Where the library says `handle` reaches its module; the location text only when reached.
platform::ModuleReach Locate(const TplxFunctions& functions, TplxHandle handle, std::string* location) {
    char text[kLocationSize] = {};
    // A library without the entry is treated as if it had answered "not implemented", so both
    // cases go through the same mapping below.
    uint32_t result = EErrorNotImplemented;
    if (functions.GetModuleLocation != nullptr) result = functions.GetModuleLocation(handle, text, sizeof text);
    const platform::ModuleReach reach = platform::ReachFromLocationResult(result);
    // When the location is unknown the caller's string keeps what it held before: the fallback
    // name in Take, the last accepted location in Follow.
    if (reach != platform::ModuleReach::kUnknownLocation) *location = text;
    return reach;
}

// What the module behind `handle` says it is ("" when it names itself not at all).
std::string Name(const TplxFunctions& functions, TplxHandle handle) {
    const char* name = nullptr;
    // The entry is tested before it is called, and the returned pointer before it is used, since a
    // std::string must not be built from null.
    if (functions.GetTargetOptionAsString == nullptr ||
        functions.GetTargetOptionAsString(handle, 0, TPLX_TARGET_OPTION_MODULE_NAME, &name, 0) != ESuccess ||
        name == nullptr) {
        return {};
    }
    return name;
}

}  // namespace

// The serial number wins over the network address, and an address counts only with its port. Row 0
// with serial "A1" gives "named TplxApi.dll serial A1"; row 0 with an address but neither serial
// nor port gives "named TplxApi.dll first device".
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
    location_ = fallbackLocation;
    const platform::ModuleReach reach = Locate(functions, handle, &location_);
    reason_.clear();
    verdict_ = file_.Claim(reach, location_, Name(functions, handle), callersHandle, &reason_);
    return verdict_ == platform::ModuleVerdict::kGo;
}

bool ModuleLock::Follow(const TplxFunctions& functions, TplxHandle handle, bool callersHandle) {
    // Works on a copy, so a refused follow leaves location_ at the last accepted place.
    std::string location = location_;
    const platform::ModuleReach reach = Locate(functions, handle, &location);
    reason_.clear();
    // Worked out before the claim below, from the paths held up to now. It is set on every call
    // but describes a refusal, so it matters only when this returns false.
    followMoment_ = platform::FollowRefusalMoment(file_.paths(), reach, location);
    verdict_ = file_.Follow(reach, location, Name(functions, handle), callersHandle, &reason_);
    if (verdict_ == platform::ModuleVerdict::kGo) location_ = location;
    return verdict_ == platform::ModuleVerdict::kGo;
}

}  // namespace rovindel
