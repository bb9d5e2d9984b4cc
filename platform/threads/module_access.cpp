#include "platform/threads/module_access.h"

namespace platform {

ModuleLockMode LockModeFor(ModuleUse use) {
    return use == ModuleUse::kFlash ? ModuleLockMode::kExclusive : ModuleLockMode::kShared;
}

ModuleReach ReachFromLocationResult(uint32_t result) {
    constexpr uint32_t kReached = 0, kTargetIsBusy = 512;
    if (result == kReached) return ModuleReach::kReached;
    return result == kTargetIsBusy ? ModuleReach::kClaimedElsewhere : ModuleReach::kUnknownLocation;
}

ModuleVerdict DecideModuleUse(ModuleReach reach, ModuleLockAnswer answer) {
    if (reach == ModuleReach::kClaimedElsewhere) return ModuleVerdict::kInUse;
    return answer == ModuleLockAnswer::kTaken ? ModuleVerdict::kGo : ModuleVerdict::kInUse;
}

std::string ModuleLockKey(const std::string& location, const std::string& bench) {
    std::string key = "module " + location;
    if (!bench.empty()) key += " on " + bench;
    return key;
}

}  // namespace platform
