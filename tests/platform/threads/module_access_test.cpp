// The rule of who may use a module: its parts alone, then over every short
// sequence of takes, nested takes and releases by three real processes on one
// lock file.
#include "platform/threads/module_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/threads/module_lock.h"
#include "support/forked_child.h"

namespace platform {
namespace threads_module_access_test {

LockFolderFacts Folder(uint32_t owner, uint32_t mode) {
    LockFolderFacts facts;
    facts.exists = true;
    facts.isFolder = true;
    facts.owner = owner;
    facts.mode = mode;
    return facts;
}

// The system's folder must be root's, open to all and sticky; a folder named
// by the setting may be private, but never another user's, a link, or open to
// others without the sticky bit.
TEST(ModuleAccessTest, AFolderIsJudgedByWhereItWasNamed) {
    LockFolderFacts link = Folder(0, 01777);
    link.isLink = true;
    LockFolderFacts file = Folder(0, 01777);
    file.isFolder = false;
    constexpr uint32_t kMe = 1000, kOther = 1001;
    struct Case {
        const char* what;
        LockFolderFacts facts;
        const char* system;   // the fault as the system's folder ("" sound)
        const char* setting;  // the fault as the setting's folder
    };
    const Case cases[] = {
        {"root's, 1777", Folder(0, 01777), "", ""},
        {"missing", LockFolderFacts{}, "it does not exist", "it does not exist"},
        {"a link", link, "it is a symbolic link", "it is a symbolic link"},
        {"a file", file, "it is not a folder", "it is not a folder"},
        {"root's, 0777", Folder(0, 0777), "it is not writable by every user with the sticky bit (mode 0777)",
         "other users may write it but it has no sticky bit (mode 0777)"},
        {"root's, 0755", Folder(0, 0755), "it is not writable by every user with the sticky bit (mode 0755)", ""},
        {"root's, 1775", Folder(0, 01775), "it is not writable by every user with the sticky bit (mode 1775)", ""},
        {"mine, 1777", Folder(kMe, 01777), "it is not owned by root (owner 1000)", ""},
        {"mine, 0700", Folder(kMe, 0700), "it is not owned by root (owner 1000)", ""},
        {"mine, 0770", Folder(kMe, 0770), "it is not owned by root (owner 1000)",
         "other users may write it but it has no sticky bit (mode 0770)"},
        {"another user's, 1777", Folder(kOther, 01777), "it is not owned by root (owner 1001)",
         "it belongs to another user (owner 1001)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LockFolderFault(c.facts, LockFolderSource::kSystem, kMe), c.system) << c.what;
        EXPECT_EQ(LockFolderFault(c.facts, LockFolderSource::kSetting, kMe), c.setting) << c.what;
    }
    // Root's own private folder, named by the setting, is root's to use.
    EXPECT_EQ(LockFolderFault(Folder(0, 0700), LockFolderSource::kSetting, 0), "");
}

// A lock taken now, or one this process holds already, lets the work start;
// another process's lock or claim is "in use" (waiting helps); a lock that
// cannot be taken is not (waiting does not).
TEST(ModuleAccessTest, TheVerdictSaysWhetherWaitingHelps) {
    for (ModuleReach reach : {ModuleReach::kReached, ModuleReach::kClaimedElsewhere, ModuleReach::kUnknownLocation}) {
        for (ModuleLockAnswer answer : {ModuleLockAnswer::kTaken, ModuleLockAnswer::kHeldHere,
                                        ModuleLockAnswer::kHeldElsewhere, ModuleLockAnswer::kUnusable}) {
            ModuleVerdict expected = ModuleVerdict::kCannotLock;
            if (reach == ModuleReach::kClaimedElsewhere || answer == ModuleLockAnswer::kHeldElsewhere) {
                expected = ModuleVerdict::kInUse;
            } else if (answer == ModuleLockAnswer::kTaken || answer == ModuleLockAnswer::kHeldHere) {
                expected = ModuleVerdict::kGo;
            }
            EXPECT_EQ(DecideModuleUse(reach, answer), expected)
                << static_cast<int>(reach) << " " << static_cast<int>(answer);
        }
    }
}

// Whether waiting helps follows the verdict; "untouched" only a refusal before
// any write may say, and one after a move says where the module went.
TEST(ModuleAccessTest, TheRefusalSaysWhetherToTryAgainAndWhatWasWritten) {
    EXPECT_EQ(ModuleRefusalText(ModuleVerdict::kInUse, "why", ModuleRefusalMoment::kBeforeAnyWrite),
              "The module is in use by another process (why); it was left untouched. Try again when that process "
              "has ended.");
    EXPECT_EQ(ModuleRefusalText(ModuleVerdict::kCannotLock, "why", ModuleRefusalMoment::kBeforeAnyWrite),
              "The module's lock cannot be taken (why); it was left untouched. Waiting does not help: the lock "
              "folder or file must be set right first.");
    EXPECT_EQ(ModuleRefusalText(ModuleVerdict::kInUse, "why", ModuleRefusalMoment::kAfterMove),
              "The module came back at another path after a reset and is in use there by another process (why); "
              "what was written to it before stays written, and nothing more is sent to it. Try again when that "
              "process has ended.");
    EXPECT_EQ(ModuleRefusalText(ModuleVerdict::kCannotLock, "why", ModuleRefusalMoment::kAfterMove),
              "The module came back at another path after a reset and its lock there cannot be taken (why); what "
              "was written to it before stays written, and nothing more is sent to it. Waiting does not help: the "
              "lock folder or file must be set right first.");
    EXPECT_EQ(ModuleRefusalText(ModuleVerdict::kInUse, "why", ModuleRefusalMoment::kAfterWrites),
              "The module is in use by another process (why); what was written to it before stays written, and "
              "nothing more is sent to it. Try again when that process has ended.");
    for (const ModuleVerdict verdict : {ModuleVerdict::kInUse, ModuleVerdict::kCannotLock}) {
        for (const ModuleRefusalMoment moment : {ModuleRefusalMoment::kAfterWrites, ModuleRefusalMoment::kAfterMove}) {
            const std::string text = ModuleRefusalText(verdict, "why", moment);
            EXPECT_EQ(text.find("untouched"), std::string::npos) << text;
            EXPECT_EQ(text.find("Try again") != std::string::npos, verdict == ModuleVerdict::kInUse) << text;
            EXPECT_EQ(text.find("Waiting does not help") != std::string::npos, verdict == ModuleVerdict::kCannotLock)
                << text;
        }
    }
}

TEST(ModuleAccessTest, TheLibrarysLocationResultSaysHowTheModuleWasReached) {
    EXPECT_EQ(ReachFromLocationResult(0), ModuleReach::kReached);
    EXPECT_EQ(ReachFromLocationResult(512), ModuleReach::kClaimedElsewhere);
    for (uint32_t other : {201u, 28u, 30u, 1u}) EXPECT_EQ(ReachFromLocationResult(other), ModuleReach::kUnknownLocation);
}

// A bench's device is named with the bench (two benches' "hid vhw:hid-0" are
// two modules); a TCP bridge by its address and port alone, bench set or not.
TEST(ModuleAccessTest, TheKeyIsTheLocationWithTheBenchOnlyForWhatTheBenchPlays) {
    struct Case {
        const char* location;
        const char* bench;
        const char* key;
    };
    const Case cases[] = {
        {"hid /dev/hidraw3", "", "module hid /dev/hidraw3"},
        {"hid vhw:hid-0", "/tmp/b/vhw.sock", "module hid vhw:hid-0 on /tmp/b/vhw.sock"},
        {"usb vhw-usb:1", "/tmp/b/vhw.sock", "module usb vhw-usb:1 on /tmp/b/vhw.sock"},
        {"named TplxApi.dll first device", "/b", "module named TplxApi.dll first device on /b"},
        {"tcp 10.0.0.7:10001", "/tmp/b/vhw.sock", "module tcp 10.0.0.7:10001"},
        {"tcp 10.0.0.7:10001", "", "module tcp 10.0.0.7:10001"},
        {"tcpx 1", "/b", "module tcpx 1 on /b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModuleLockKey(c.location, c.bench), c.key) << c.location << " / " << c.bench;
        EXPECT_EQ(BenchPlaysLocation(c.location), std::string(c.location).rfind("tcp ", 0) != 0) << c.location;
    }
    EXPECT_NE(ModuleLockKey("usb usb:1-2", "/tmp/a"), ModuleLockKey("usb usb:1-2", "/tmp/b"));
    EXPECT_EQ(ModuleLockKey("tcp 127.0.0.1:7", "/tmp/a"), ModuleLockKey("tcp 127.0.0.1:7", "/tmp/b"));
    const std::string name = ModuleLockFileName("module hid /dev/hidraw3");
    EXPECT_EQ(name.size(), std::string("orvane-module-0123456789abcdef.lock").size()) << name;
    EXPECT_EQ(name.rfind("orvane-module-", 0), 0u) << name;
    EXPECT_EQ(name, ModuleLockFileName("module hid /dev/hidraw3"));
    EXPECT_NE(name, ModuleLockFileName("module hid /dev/hidraw4"));
}

// A folder named by the setting is an absolute path, the same folder from
// every working folder; a link in any part of it is refused before anything
// else is looked at.
TEST(ModuleAccessTest, AFoldersPathIsAbsoluteWithNoLinkInIt) {
    for (const char* relative : {"", "locks", "./locks", "../locks", "locks/", "~/locks"}) {
        EXPECT_EQ(LockFolderPathFault(relative), "it is not an absolute path") << relative;
    }
    for (const char* absolute : {"/", "/run/lock", "/tmp/x/", "//tmp/./x"}) {
        EXPECT_EQ(LockFolderPathFault(absolute), "") << absolute;
    }
    LockFolderFacts throughLink = Folder(0, 01777);
    throughLink.linkedPart = "/tmp/link";
    for (LockFolderSource source : {LockFolderSource::kSystem, LockFolderSource::kSetting}) {
        EXPECT_EQ(LockFolderFault(throughLink, source, 0), "its path passes through a symbolic link (/tmp/link)");
        throughLink.exists = false;
        EXPECT_EQ(LockFolderFault(throughLink, source, 0), "its path passes through a symbolic link (/tmp/link)");
        throughLink.exists = true;
    }
}

// A lock file at its name is used only when whole: a regular file open to
// every user. One not open to every user is being made by nobody (makers name
// only whole files), and anything else at the name is unusable too.
TEST(ModuleAccessTest, OnlyAWholeLockFileIsUsed) {
    struct Case {
        bool regular;
        uint32_t mode;
        bool opened;
        LockFileState state;
    };
    const Case cases[] = {
        {true, 0666, true, LockFileState::kWhole},
        {true, 0666, false, LockFileState::kCannotOpen},
        {true, 0600, true, LockFileState::kNotWhole},
        {true, 0600, false, LockFileState::kNotWhole},
        {true, 0644, false, LockFileState::kNotWhole},
        {true, 0000, false, LockFileState::kNotWhole},
        {true, 0777, true, LockFileState::kNotWhole},
        {true, 04666, true, LockFileState::kNotWhole},
        {false, 0666, true, LockFileState::kNotARegularFile},
        {false, 0600, false, LockFileState::kNotARegularFile},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeLockFile(c.regular, c.mode, c.opened), c.state) << c.regular << " " << c.mode << " " << c.opened;
    }
}

// One process of the sequence test: it takes (after letting go of all it
// held), takes again accepting its own lock, or lets go, as told through a
// pipe, and answers with the lock's answer and what it holds.
class LockProcess {
  public:
    bool Start(const std::string& key) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            Serve(key, toChild[0], fromChild[1]);
            orvane::test::ExitForkedChild(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        return true;
    }
    ~LockProcess() {
        if (pid_ <= 0) return;
        close(to_);
        close(from_);
        waitpid(pid_, nullptr, 0);
    }

    struct Reply {
        ModuleLockAnswer answer = ModuleLockAnswer::kUnusable;
        bool holds = false;  // through either of its lock files
    };
    bool Ask(char command, Reply* reply) {
        char answer[2];
        if (write(to_, &command, 1) != 1 || read(from_, answer, 2) != 2) return false;
        reply->answer = static_cast<ModuleLockAnswer>(answer[0]);
        reply->holds = answer[1] != 0;
        return true;
    }

  private:
    static void Serve(const std::string& key, int in, int out) {
        ModuleLockFile own, nested;
        char command;
        while (read(in, &command, 1) == 1) {
            ModuleLockAnswer answer = ModuleLockAnswer::kUnusable;
            if (command == 'T') {
                own.Release();
                nested.Release();
                answer = own.Take(key);
            } else if (command == 'N') {
                answer = nested.Take(key, true);
            } else {
                own.Release();
                nested.Release();
            }
            const char reply[2] = {static_cast<char>(answer), static_cast<char>(own.held() || nested.held())};
            if (write(out, reply, 2) != 2) break;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Three processes take the module, take it again accepting their own lock (a
// program lending its handle to the reflash engine), or let it go, in every
// order up to four steps: a take is granted only when no other process holds
// the module, a nested take also when this process holds it (and then holds
// nothing more), and a refused take leaves nothing held.
TEST(ModuleAccessTest, OverEverySequenceOneProcessAtATimeHoldsTheModule) {
    char pattern[] = "/tmp/orvane-module-access-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const char* saved = getenv("ORVANE_LOCK_DIR");
    const std::string savedFolder = saved != nullptr ? saved : "";
    setenv("ORVANE_LOCK_DIR", pattern, 1);
    constexpr int kProcesses = 3, kSteps = 4, kOperations = 3;
    constexpr char kCommands[kOperations] = {'T', 'N', 'R'};
    std::array<LockProcess, kProcesses> processes;
    for (LockProcess& process : processes) ASSERT_TRUE(process.Start("module m"));
    int sequences = 0;
    std::array<int, kSteps> step{};
    std::array<bool, kProcesses> own{}, nested{};
    for (int length = 1; length <= kSteps; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i) total *= kProcesses * kOperations;
        for (int n = 0; n < total; ++n) {
            LockProcess::Reply reply;
            // Each sequence starts with nothing held (what held something lets go).
            for (int p = 0; p < kProcesses; ++p) {
                if (own[p] || nested[p]) {
                    ASSERT_TRUE(processes[p].Ask('R', &reply));
                }
            }
            own = {};
            nested = {};
            int rest = n;
            for (int i = 0; i < length; ++i, rest /= kProcesses * kOperations) step[i] = rest % (kProcesses * kOperations);
            for (int i = 0; i < length; ++i) {
                const int p = step[i] / kOperations;
                const char command = kCommands[step[i] % kOperations];
                bool others = false;
                for (int q = 0; q < kProcesses; ++q) others = others || (q != p && (own[q] || nested[q]));
                ModuleLockAnswer expected = ModuleLockAnswer::kUnusable;
                if (command == 'T') {
                    own[p] = !others;
                    nested[p] = false;
                    expected = others ? ModuleLockAnswer::kHeldElsewhere : ModuleLockAnswer::kTaken;
                } else if (command == 'N') {
                    nested[p] = !own[p] && !others;
                    expected = own[p]   ? ModuleLockAnswer::kHeldHere
                               : others ? ModuleLockAnswer::kHeldElsewhere
                                        : ModuleLockAnswer::kTaken;
                } else {
                    own[p] = nested[p] = false;
                }
                ASSERT_TRUE(processes[p].Ask(command, &reply));
                const std::string where = "sequence " + std::to_string(n) + " of length " + std::to_string(length) +
                                          ", step " + std::to_string(i);
                ASSERT_EQ(reply.holds, own[p] || nested[p]) << where;
                if (command == 'R') continue;
                ASSERT_EQ(reply.answer, expected) << where;
                const bool go = command == 'T' ? !others : own[p] || !others;
                ASSERT_EQ(DecideModuleUse(ModuleReach::kReached, reply.answer) == ModuleVerdict::kGo, go) << where;
                if (!go) {
                    ASSERT_EQ(DecideModuleUse(ModuleReach::kReached, reply.answer), ModuleVerdict::kInUse) << where;
                }
            }
            ++sequences;
        }
    }
    EXPECT_EQ(sequences, 9 + 81 + 729 + 6561);
    if (saved != nullptr) {
        setenv("ORVANE_LOCK_DIR", savedFolder.c_str(), 1);
    } else {
        unsetenv("ORVANE_LOCK_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

}  // namespace threads_module_access_test
}  // namespace platform
