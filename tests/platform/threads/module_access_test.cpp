// The rule of who may use a module, alone and over every short sequence of
// takes and releases by three processes on the one lock file.
#include "platform/threads/module_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/threads/module_lock.h"

namespace platform {
namespace threads_module_access_test {

TEST(ModuleAccessTest, AFlashTakesTheModuleAloneAndReadersShareIt) {
    EXPECT_EQ(LockModeFor(ModuleUse::kFlash), ModuleLockMode::kExclusive);
    EXPECT_EQ(LockModeFor(ModuleUse::kRead), ModuleLockMode::kShared);
}

// Only a lock taken lets the work start; a device claimed elsewhere is in use
// whatever the lock said.
TEST(ModuleAccessTest, OnlyATakenLockOnAModuleNotClaimedElsewhereLetsTheWorkStart) {
    for (ModuleReach reach : {ModuleReach::kReached, ModuleReach::kClaimedElsewhere, ModuleReach::kUnknownLocation}) {
        for (ModuleLockAnswer answer :
             {ModuleLockAnswer::kTaken, ModuleLockAnswer::kHeldElsewhere, ModuleLockAnswer::kUnusable}) {
            const bool go = reach != ModuleReach::kClaimedElsewhere && answer == ModuleLockAnswer::kTaken;
            EXPECT_EQ(DecideModuleUse(reach, answer), go ? ModuleVerdict::kGo : ModuleVerdict::kInUse)
                << static_cast<int>(reach) << " " << static_cast<int>(answer);
        }
    }
}

TEST(ModuleAccessTest, TheLibrarysLocationResultSaysHowTheModuleWasReached) {
    EXPECT_EQ(ReachFromLocationResult(0), ModuleReach::kReached);
    EXPECT_EQ(ReachFromLocationResult(512), ModuleReach::kClaimedElsewhere);
    for (uint32_t other : {201u, 28u, 30u, 1u}) EXPECT_EQ(ReachFromLocationResult(other), ModuleReach::kUnknownLocation);
}

TEST(ModuleAccessTest, TheKeyIsTheLocationAndTheBench) {
    EXPECT_EQ(ModuleLockKey("hid /dev/hidraw3", ""), "module hid /dev/hidraw3");
    EXPECT_EQ(ModuleLockKey("tcp 10.0.0.7:10001", "/tmp/b/vhw.sock"), "module tcp 10.0.0.7:10001 on /tmp/b/vhw.sock");
    EXPECT_NE(ModuleLockKey("usb usb:1-2", "/tmp/a"), ModuleLockKey("usb usb:1-2", "/tmp/b"));
}

// Three processes (each its own open of the lock file, as flock tells them
// apart) take the module for a read or a flash, or let it go, in every order
// up to four steps: a flash is granted only when nobody else holds the module,
// a read only when no flash does, and a refused take leaves nothing held.
TEST(ModuleAccessTest, OverEverySequenceOfTakesAndReleasesAFlashIsAloneAndReadersShare) {
    char pattern[] = "/tmp/orvane-module-access-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/locks";
    constexpr int kProcesses = 3, kSteps = 4, kOperations = 3;  // take for a read, take for a flash, release
    enum class Holds { kNothing, kRead, kFlash };
    int sequences = 0;
    std::array<int, kSteps> step{};
    for (int length = 1; length <= kSteps; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i) total *= kProcesses * kOperations;
        for (int n = 0; n < total; ++n) {
            std::array<ModuleLockFile, kProcesses> files;
            std::array<Holds, kProcesses> holds{};
            int rest = n;
            for (int i = 0; i < length; ++i, rest /= kProcesses * kOperations) step[i] = rest % (kProcesses * kOperations);
            for (int i = 0; i < length; ++i) {
                const int process = step[i] / kOperations, operation = step[i] % kOperations;
                if (operation == 2) {
                    files[process].Release();
                    holds[process] = Holds::kNothing;
                    continue;
                }
                const ModuleUse use = operation == 0 ? ModuleUse::kRead : ModuleUse::kFlash;
                files[process].Release();
                holds[process] = Holds::kNothing;
                bool others = false, otherFlash = false;
                for (int p = 0; p < kProcesses; ++p) {
                    if (p == process) continue;
                    others = others || holds[p] != Holds::kNothing;
                    otherFlash = otherFlash || holds[p] == Holds::kFlash;
                }
                const bool grantable = use == ModuleUse::kFlash ? !others : !otherFlash;
                const ModuleLockAnswer answer = files[process].Take("module m", LockModeFor(use), folder);
                const ModuleVerdict verdict = DecideModuleUse(ModuleReach::kReached, answer);
                ASSERT_EQ(verdict == ModuleVerdict::kGo, grantable)
                    << "sequence " << n << " of length " << length << ", step " << i << ": " << files[process].reason();
                ASSERT_EQ(files[process].held(), grantable);
                if (grantable) holds[process] = use == ModuleUse::kFlash ? Holds::kFlash : Holds::kRead;
            }
            ++sequences;
        }
    }
    EXPECT_GT(sequences, 0);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

}  // namespace threads_module_access_test
}  // namespace platform
