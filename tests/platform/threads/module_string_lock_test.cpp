// The lock on what a module says it is: its key, when a name is claimed, and
// its holds within one process, which a claim never meets half let go.
#include "platform/threads/module_string_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/followed_module.h"
#include "platform/threads/module_access.h"
#include "platform/threads/module_lock.h"
#include "tests/platform/child_process.h"
#include "tests/platform/threads/module_lock_tries.h"

namespace platform {
namespace threads_module_string_lock_test {

using module_lock_tries::Try;
using module_lock_tries::TryName;

// What a module says it is names a lock of its own (on the bench, with the
// bench), never one of a path's; a module that names itself not at all has none.
TEST(ModuleStringLockTest, AModulesNameIsALockOfItsOwnBesideItsPaths) {
    EXPECT_EQ(ModuleNameLockKey("vid=1209 pid=0001 serial=ABC", ""), "module identity vid=1209 pid=0001 serial=ABC");
    EXPECT_EQ(ModuleNameLockKey("vid=1209 pid=0001 serial=ABC", "/tmp/b/vhw.sock"),
              "module identity vid=1209 pid=0001 serial=ABC on /tmp/b/vhw.sock");
    EXPECT_EQ(ModuleNameLockKey("", ""), "");
    EXPECT_EQ(ModuleNameLockKey("", "/tmp/b/vhw.sock"), "");
    EXPECT_NE(ModuleNameLockKey("vid=1209 pid=0001 serial=ABC", "/tmp/a"),
              ModuleNameLockKey("vid=1209 pid=0001 serial=ABC", "/tmp/b"));
    // No location a library reports (nor the fallback names) spells a name's key.
    for (const char* location : {"hid vid=1209 pid=0001 serial=ABC", "named vid=1209 pid=0001 serial=ABC"}) {
        EXPECT_NE(ModuleLockKey(location, ""), ModuleNameLockKey("vid=1209 pid=0001 serial=ABC", "")) << location;
    }
}

// A name is claimed only when there is one and its lock is not held yet.
TEST(ModuleStringLockTest, ANameIsClaimedOnceAndOnlyWhenTheModuleHasOne) {
    const std::vector<std::string> none, one = {"vid=1209 pid=0001 serial=A"};
    EXPECT_FALSE(NameToClaim(none, ""));
    EXPECT_FALSE(NameToClaim(one, ""));
    EXPECT_TRUE(NameToClaim(none, "vid=1209 pid=0001 serial=A"));
    EXPECT_FALSE(NameToClaim(one, "vid=1209 pid=0001 serial=A"));
    EXPECT_TRUE(NameToClaim(one, "vid=1209 pid=0001 serial=B"));
}

// A module that names itself is held by its name from the first claim to the
// release, at whatever path it comes back: another process that reaches it at
// a path nobody holds is refused by the name, and takes no path's lock. Two
// holders in this process of modules that carry one name share its lock,
// which stays held until both let go; another process holding the name
// refuses a first claim, which then holds nothing.
TEST(ModuleStringLockTest, AModulesNameIsHeldFromTheFirstClaimToTheReleaseWherePathsAreFree) {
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

// Holds the last holder's release of one lock file between letting go of it
// and closing it, until the claims under test have returned (or a while has
// passed: a claim that waits for the close cannot say it returned).
struct ReleaseGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::string path;  // the file whose release is held
    bool closing = false;
    int claimsReturned = 0;
    int claims = 0;
};

ReleaseGate& Gate() {
    static ReleaseGate gate;
    return gate;
}

void HoldRelease(const std::string& path) {
    ReleaseGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    if (path != gate.path) return;
    gate.closing = true;
    gate.changed.notify_all();
    gate.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return gate.claimsReturned == gate.claims; });
}

// The last holder of a name lets go on one thread; before its file has closed,
// two claims of the name come on two others. Each claim goes ahead and holds
// the name: another process is refused it until both have let go.
TEST(ModuleStringLockTest, ClaimsThatMeetTheLastHoldersReleaseHoldTheName) {
    const std::string name = "vid=1209 pid=0001 serial=RELEASE-RACE";
    std::string folderError;
    const std::string folder = ModuleLockFolder(&folderError);
    ASSERT_FALSE(folder.empty()) << folderError;
    ReleaseGate& gate = Gate();
    gate.path = folder + (folder.back() == '/' ? "" : "/") +
                ModuleLockFileName(ModuleNameLockKey(name, ResolvedBenchPath()));
    gate.claims = 2;
    FollowedModule last;
    std::string why;
    ASSERT_EQ(last.Claim(ModuleReach::kReached, "hid race-last", name, false, &why), ModuleVerdict::kGo) << why;
    SetModuleLockReleaseHook(&HoldRelease);
    std::thread releasing([&] { last.Release(); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.closing; }));
    }
    FollowedModule claimed[2];
    ModuleVerdict verdicts[2] = {ModuleVerdict::kCannotLock, ModuleVerdict::kCannotLock};
    std::string reasons[2];
    std::vector<std::thread> claims;
    for (int i = 0; i < 2; ++i) {
        claims.emplace_back([&, i] {
            verdicts[i] = claimed[i].Claim(ModuleReach::kReached, "hid race-" + std::to_string(i), name, false,
                                           &reasons[i]);
            const std::lock_guard<std::mutex> lock(gate.mutex);
            ++gate.claimsReturned;
            gate.changed.notify_all();
        });
    }
    for (std::thread& claim : claims) claim.join();
    releasing.join();
    SetModuleLockReleaseHook(nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(verdicts[i], ModuleVerdict::kGo) << reasons[i];
        EXPECT_EQ(claimed[i].names(), std::vector<std::string>{name});
    }
    for (int i = 0; i < 2; ++i) {
        test_support::ChildProcess other;
        EXPECT_EQ(TryName(other, name), "BUSY") << "the name is held by " << 2 - i << " claims here";
        other.Wait();
        claimed[i].Release();
    }
    test_support::ChildProcess other;
    EXPECT_EQ(TryName(other, name), "LOCKED");
    other.CloseStdin();
    EXPECT_EQ(other.Wait(), 0);
}

}  // namespace threads_module_string_lock_test
}  // namespace platform
