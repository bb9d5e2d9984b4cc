/*
 * Decides from the reach and the held locations whether a module reached again needs a new lock,
 * and which moment a refusal should report.
 */
#include "platform/threads/module_follow.h"

#include <algorithm>

namespace platform {

FollowStep NextFollowStep(const std::vector<std::string>& held, ModuleReach reach, const std::string& location) {
    switch (reach) {
        case ModuleReach::kClaimedElsewhere:
            return FollowStep::kRefuse;
        case ModuleReach::kUnknownLocation:
            return FollowStep::kKeep;
        case ModuleReach::kReached:
            break;
    }
    return std::find(held.begin(), held.end(), location) != held.end() ? FollowStep::kKeep : FollowStep::kClaim;
}

ModuleRefusalMoment FollowRefusalMoment(const std::vector<std::string>& held, ModuleReach reach,
                                        const std::string& location) {
    // Only a module reached at a location not in held counts as moved; one claimed elsewhere
    // yields kAfterWrites even when its location is new.
    return NextFollowStep(held, reach, location) == FollowStep::kClaim ? ModuleRefusalMoment::kAfterMove
                                                                       : ModuleRefusalMoment::kAfterWrites;
}

}  // namespace platform
