// A module followed from path to path: the rule over every short sequence of
// reopens, then the locks themselves against another process.
#include "platform/threads/module_follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/threads/followed_module.h"
#include "tests/platform/child_process.h"
#include "tests/platform/threads/module_lock_tries.h"

namespace platform {
namespace threads_module_follow_test {

using module_lock_tries::Try;

struct Reopen {
    ModuleReach reach;
    std::string location;
};

// Every sequence of up to five reopens (the module found back at its first
// path, at one of two others, nowhere the library can name, or claimed by
// another opener), after a first claim at "a": a path is claimed only the
// first time it is reached, every path reached is covered once the step is
// taken, the first path stays held throughout, and a device claimed elsewhere
// is always refused.
TEST(ModuleFollowTest, OverEverySequenceEveryPathReachedIsHeldAndNoneTwice) {
    const std::vector<Reopen> kinds = {{ModuleReach::kReached, "a"},
                                       {ModuleReach::kReached, "b"},
                                       {ModuleReach::kReached, "c"},
                                       {ModuleReach::kUnknownLocation, ""},
                                       {ModuleReach::kClaimedElsewhere, "b"}};
    constexpr int kLongest = 5;
    int sequences = 0;
    for (int length = 1; length <= kLongest; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i) total *= static_cast<int>(kinds.size());
        for (int n = 0; n < total; ++n) {
            std::vector<std::string> held = {"a"};
            int rest = n;
            for (int i = 0; i < length; ++i, rest /= static_cast<int>(kinds.size())) {
                const Reopen& reopen = kinds[static_cast<size_t>(rest) % kinds.size()];
                const bool known = std::find(held.begin(), held.end(), reopen.location) != held.end();
                const FollowStep step = NextFollowStep(held, reopen.reach, reopen.location);
                // A refusal there never calls the module untouched, and says it moved only at a new path.
                const ModuleRefusalMoment moment = FollowRefusalMoment(held, reopen.reach, reopen.location);
                const std::string where = "sequence " + std::to_string(n) + " of length " + std::to_string(length) +
                                          ", step " + std::to_string(i);
                ASSERT_NE(moment, ModuleRefusalMoment::kBeforeAnyWrite) << where;
                ASSERT_EQ(moment == ModuleRefusalMoment::kAfterMove, reopen.reach == ModuleReach::kReached && !known)
                    << where;
                if (reopen.reach == ModuleReach::kClaimedElsewhere) {
                    ASSERT_EQ(step, FollowStep::kRefuse) << where;
                    continue;
                }
                ASSERT_NE(step, FollowStep::kRefuse) << where;
                ASSERT_EQ(step == FollowStep::kClaim, reopen.reach == ModuleReach::kReached && !known) << where;
                if (step == FollowStep::kClaim) held.push_back(reopen.location);
                if (reopen.reach == ModuleReach::kReached) {
                    ASSERT_NE(std::find(held.begin(), held.end(), reopen.location), held.end()) << where;
                }
                ASSERT_EQ(held.front(), "a") << where;
            }
            ++sequences;
        }
    }
    EXPECT_EQ(sequences, 5 + 25 + 125 + 625 + 3125);
}

// Followed to a second path, the module is held at both until released; a
// path another process holds is refused as in use, saying whose lock, and the
// paths held so far stay held.
TEST(ModuleFollowTest, EveryPathFollowedToIsHeldUntilReleaseAndAPathHeldElsewhereIsRefused) {
    const std::string first = "hid follow-test-first", second = "hid follow-test-second",
                      third = "hid follow-test-third";
    FollowedModule module;
    std::string why;
    ASSERT_EQ(module.Claim(ModuleReach::kReached, first, "", false, &why), ModuleVerdict::kGo) << why;
    ASSERT_EQ(module.Follow(ModuleReach::kReached, first, "", false, &why), ModuleVerdict::kGo) << why;
    ASSERT_EQ(module.Follow(ModuleReach::kReached, second, "", false, &why), ModuleVerdict::kGo) << why;
    EXPECT_EQ(module.paths(), (std::vector<std::string>{first, second}));
    for (const std::string& path : {first, second}) {
        test_support::ChildProcess other;
        EXPECT_EQ(Try(other, path), "BUSY") << path;
        other.CloseStdin();
        other.Wait();
    }

    test_support::ChildProcess holder;
    ASSERT_EQ(Try(holder, third), "LOCKED");
    EXPECT_EQ(module.Follow(ModuleReach::kReached, third, "", false, &why), ModuleVerdict::kInUse);
    EXPECT_NE(why.find(" is held by another process"), std::string::npos) << why;
    EXPECT_EQ(module.Follow(ModuleReach::kClaimedElsewhere, second, "", false, &why), ModuleVerdict::kInUse);
    EXPECT_EQ(why, "the device " + second + " is claimed by another program");
    EXPECT_TRUE(module.held());
    EXPECT_EQ(module.paths(), (std::vector<std::string>{first, second}));
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);

    module.Release();
    EXPECT_FALSE(module.held());
    for (const std::string& path : {first, second}) {
        test_support::ChildProcess other;
        EXPECT_EQ(Try(other, path), "LOCKED") << path;
        other.CloseStdin();
        EXPECT_EQ(other.Wait(), 0);
    }
}

}  // namespace threads_module_follow_test
}  // namespace platform
