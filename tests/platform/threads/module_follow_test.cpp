// A module followed from path to path: the rule over every short sequence of
// reopens, then the locks themselves against another process.
#include "platform/threads/module_follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/threads/followed_module.h"
#include "tests/platform/child_process.h"

namespace platform {
namespace threads_module_follow_test {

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

// Another process's first word trying the lock of `location`.
std::string Try(test_support::ChildProcess& other, const std::string& location) {
    if (!other.Start("module_lock_holder", {ModuleLockKey(location, ResolvedBenchPath())})) return "not started";
    std::string line;
    other.ReadLine(&line);
    return line.substr(0, line.find(' '));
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

// A name is claimed only when there is one and its lock is not held yet.
TEST(ModuleFollowTest, ANameIsClaimedOnceAndOnlyWhenTheModuleHasOne) {
    const std::vector<std::string> none, one = {"vid=1209 pid=0001 serial=A"};
    EXPECT_FALSE(NameToClaim(none, ""));
    EXPECT_FALSE(NameToClaim(one, ""));
    EXPECT_TRUE(NameToClaim(none, "vid=1209 pid=0001 serial=A"));
    EXPECT_FALSE(NameToClaim(one, "vid=1209 pid=0001 serial=A"));
    EXPECT_TRUE(NameToClaim(one, "vid=1209 pid=0001 serial=B"));
}

// Another process's first word trying the lock of the module named `name`.
std::string TryName(test_support::ChildProcess& other, const std::string& name) {
    if (!other.Start("module_lock_holder", {ModuleNameLockKey(name, ResolvedBenchPath())})) return "not started";
    std::string line;
    other.ReadLine(&line);
    return line.substr(0, line.find(' '));
}

// A module that names itself is held by its name from the first claim to the
// release, at whatever path it comes back: another process that reaches it at
// a path nobody holds is refused by the name, and takes no path's lock. Two
// holders in this process of modules that carry one name share its lock,
// which stays held until both let go; another process holding the name
// refuses a first claim, which then holds nothing.
TEST(ModuleFollowTest, AModulesNameIsHeldFromTheFirstClaimToTheReleaseWherePathsAreFree) {
    const std::string name = "vid=1209 pid=0001 serial=FOLLOW-TEST", first = "hid name-test-first",
                      moved = "hid name-test-moved", twin = "hid name-test-twin";
    FollowedModule module;
    std::string why;
    ASSERT_EQ(module.Claim(ModuleReach::kReached, first, name, false, &why), ModuleVerdict::kGo) << why;
    EXPECT_EQ(module.names(), std::vector<std::string>{name});
    {
        // Away and back at a path nobody holds yet: its name is still held.
        test_support::ChildProcess other;
        EXPECT_EQ(TryName(other, name), "BUSY");
        other.Wait();
        FollowedModule elsewhere;
        ASSERT_EQ(elsewhere.Claim(ModuleReach::kReached, moved, "", false, &why), ModuleVerdict::kGo) << why;
    }
    ASSERT_EQ(module.Follow(ModuleReach::kReached, moved, name, false, &why), ModuleVerdict::kGo) << why;
    EXPECT_EQ(module.paths(), (std::vector<std::string>{first, moved}));
    EXPECT_EQ(module.names(), std::vector<std::string>{name});

    // A second module carrying the name, used by this process too.
    FollowedModule second;
    ASSERT_EQ(second.Claim(ModuleReach::kReached, twin, name, false, &why), ModuleVerdict::kGo) << why;
    module.Release();
    {
        test_support::ChildProcess other;
        EXPECT_EQ(TryName(other, name), "BUSY") << "the name went with the first holder";
        other.Wait();
    }
    second.Release();
    EXPECT_FALSE(second.held());

    test_support::ChildProcess holder;
    ASSERT_EQ(TryName(holder, name), "LOCKED");
    FollowedModule refused;
    EXPECT_EQ(refused.Claim(ModuleReach::kReached, first, name, false, &why), ModuleVerdict::kInUse);
    EXPECT_NE(why.find("of the module named " + name + " (held wherever the module is reached) is held by another "
                       "process"),
              std::string::npos)
        << why;
    EXPECT_FALSE(refused.held());
    EXPECT_TRUE(refused.paths().empty());
    {
        // The refused claim never took the path's lock, even for a moment.
        test_support::ChildProcess other;
        EXPECT_EQ(Try(other, first), "LOCKED");
        other.CloseStdin();
        EXPECT_EQ(other.Wait(), 0);
    }
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
    ASSERT_EQ(refused.Claim(ModuleReach::kReached, first, name, false, &why), ModuleVerdict::kGo) << why;
    EXPECT_TRUE(refused.held());
}

}  // namespace threads_module_follow_test
}  // namespace platform
