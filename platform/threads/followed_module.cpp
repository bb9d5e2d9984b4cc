#include "platform/threads/followed_module.h"

namespace platform {

ModuleVerdict FollowedModule::Claim(ModuleReach reach, const std::string& location, bool acceptHeldHere,
                                    std::string* why) {
    Release();
    return Add(reach, location, acceptHeldHere, why);
}

ModuleVerdict FollowedModule::Follow(ModuleReach reach, const std::string& location, bool acceptHeldHere,
                                     std::string* why) {
    switch (NextFollowStep(paths_, reach, location)) {
        case FollowStep::kKeep:
            return ModuleVerdict::kGo;
        case FollowStep::kRefuse:
            if (why) *why = "the device " + location + " is claimed by another program";
            return ModuleVerdict::kInUse;
        case FollowStep::kClaim:
            break;
    }
    return Add(reach, location, acceptHeldHere, why);
}

ModuleVerdict FollowedModule::Add(ModuleReach reach, const std::string& location, bool acceptHeldHere,
                                  std::string* why) {
    auto file = std::make_unique<ModuleLockFile>();
    const ModuleVerdict verdict = ClaimModule(reach, location, *file, acceptHeldHere, why);
    if (verdict != ModuleVerdict::kGo) return verdict;
    paths_.push_back(location);
    files_.push_back(std::move(file));
    return verdict;
}

void FollowedModule::Release() {
    files_.clear();
    paths_.clear();
}

bool FollowedModule::held() const {
    for (const auto& file : files_) {
        if (file->held()) return true;
    }
    return false;
}

}  // namespace platform
