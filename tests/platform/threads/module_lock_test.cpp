// The module lock file: directly in the folder the setting names (the tests'
// stand-in for the system's shared folder), never a link or someone else's
// folder; lock files every user can open whatever the umask, never followed
// through a link or waited on as a FIFO; held by one process at a time,
// released by a holder that dies; one file for every spelling of the bench.
#include "platform/threads/module_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/child_process.h"

namespace platform {
namespace threads_module_lock_test {

using namespace std::chrono_literals;

class ModuleLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-module-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ + "/locks";
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        const char* saved = getenv("ORVANE_LOCK_DIR");
        hadSetting_ = saved != nullptr;
        if (saved != nullptr) savedSetting_ = saved;
        setenv("ORVANE_LOCK_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (hadSetting_) {
            setenv("ORVANE_LOCK_DIR", savedSetting_.c_str(), 1);
        } else {
            unsetenv("ORVANE_LOCK_DIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string FileOf(const std::string& key) const { return folder_ + "/" + ModuleLockFileName(key); }

    // Another process trying the key in the folder: its first word.
    std::string Try(test_support::ChildProcess& other, const std::string& key) {
        if (!other.Start("module_lock_holder", {key})) return "not started";
        std::string line;
        other.ReadLine(&line);
        return line.substr(0, line.find(' '));
    }

    std::string root_, folder_, savedSetting_;
    bool hadSetting_ = false;
};

// A folder the setting names is used only when sound; a refusal names the
// folder and the setting and says why, and no lock is taken anywhere else.
TEST_F(ModuleLockTest, TheSettingsFolderIsUsedOnlyWhenSound) {
    const std::string real = root_ + "/real", link = root_ + "/link", file = root_ + "/file",
                      open = root_ + "/open", missing = root_ + "/missing";
    ASSERT_EQ(mkdir(real.c_str(), 01777), 0);
    ASSERT_EQ(chmod(real.c_str(), 01777), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    struct Case {
        std::string folder;
        const char* why;
    };
    std::vector<Case> cases = {{link, "it is a symbolic link"},
                               {file, "it is not a folder"},
                               {missing, "it does not exist"},
                               {open, "other users may write it but it has no sticky bit (mode 0777)"}};
    if (geteuid() == 0) {
        const std::string theirs = root_ + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 01777), 0);
        ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({theirs, "it belongs to another user (owner 65534)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        setenv("ORVANE_LOCK_DIR", c.folder.c_str(), 1);
        ModuleLockFile lock;
        EXPECT_EQ(lock.Take("module m"), ModuleLockAnswer::kUnusable);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.reason(), "the module lock folder " + c.folder + " (ORVANE_LOCK_DIR) cannot be used: " + c.why);
        std::string error;
        EXPECT_EQ(ModuleLockFolder(&error), "");
        EXPECT_EQ(error, lock.reason());
    }
    // A private folder and a sticky one open to all are sound.
    for (const std::string& sound : {folder_, real}) {
        setenv("ORVANE_LOCK_DIR", sound.c_str(), 1);
        ModuleLockFile lock;
        EXPECT_EQ(lock.Take("module m"), ModuleLockAnswer::kTaken) << lock.reason();
        EXPECT_EQ(lock.path(), sound + "/" + ModuleLockFileName("module m"));
    }
}

TEST_F(ModuleLockTest, LockFilesAreOpenToEveryUserWhateverTheUmask) {
    const mode_t saved = umask(077);
    ModuleLockFile lock;
    const ModuleLockAnswer answer = lock.Take("module m");
    umask(saved);
    ASSERT_EQ(answer, ModuleLockAnswer::kTaken) << lock.reason();
    EXPECT_EQ(lock.path(), FileOf("module m"));
    struct stat st {};
    ASSERT_EQ(lstat(lock.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// Whatever stands at the lock file's name that is no regular file makes the
// lock unusable at once, the reason naming the file and its folder: a link is
// not followed, a FIFO is not waited on.
TEST_F(ModuleLockTest, ALinkAFifoOrAFolderAtTheNameIsUnusableAndNotFollowed) {
    const std::string target = root_ + "/target";
    ASSERT_EQ(symlink(target.c_str(), FileOf("module link").c_str()), 0);
    ASSERT_EQ(mkfifo(FileOf("module fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(FileOf("module folder").c_str(), 0777), 0);
    for (const char* key : {"module link", "module fifo", "module folder"}) {
        SCOPED_TRACE(key);
        ModuleLockFile lock;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Take(key), ModuleLockAnswer::kUnusable);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(lock.held());
        EXPECT_NE(lock.reason().find(FileOf(key)), std::string::npos) << lock.reason();
        EXPECT_NE(lock.reason().find("the module lock folder " + folder_), std::string::npos) << lock.reason();
    }
    ModuleLockFile link;
    link.Take("module link");
    EXPECT_NE(link.reason().find("it is a symbolic link"), std::string::npos) << link.reason();
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
}

TEST_F(ModuleLockTest, OneProcessAtATimeHoldsAModuleAndADeadHolderLetsItGo) {
    ModuleLockFile mine;
    ASSERT_EQ(mine.Take("module m"), ModuleLockAnswer::kTaken) << mine.reason();
    {
        test_support::ChildProcess other;
        EXPECT_EQ(Try(other, "module m"), "BUSY");
        EXPECT_EQ(other.Wait(), 4);
        // Another module is not held up.
        test_support::ChildProcess elsewhere;
        EXPECT_EQ(Try(elsewhere, "module n"), "LOCKED");
    }
    mine.Release();
    test_support::ChildProcess holder;
    ASSERT_EQ(Try(holder, "module m"), "LOCKED");
    // Accepting a lock this process holds never takes another process's.
    for (const bool acceptHeldHere : {false, true}) {
        EXPECT_EQ(mine.Take("module m", acceptHeldHere), ModuleLockAnswer::kHeldElsewhere);
        EXPECT_FALSE(mine.held());
        EXPECT_EQ(mine.reason(), "the module lock " + FileOf("module m") + " is held by another process");
    }
    // A holder that dies lets the module go with its descriptor.
    holder.Kill();
    holder.Wait();
    EXPECT_EQ(mine.Take("module m"), ModuleLockAnswer::kTaken) << mine.reason();
}

// A second open in this process is refused like any other holder's unless it
// accepts this process's own lock; then it holds nothing of its own.
TEST_F(ModuleLockTest, ALockThisProcessHoldsIsAcceptedOnlyWhenAskedFor) {
    ModuleLockFile first, second;
    ASSERT_EQ(first.Take("module m"), ModuleLockAnswer::kTaken) << first.reason();
    EXPECT_EQ(second.Take("module m"), ModuleLockAnswer::kHeldElsewhere);
    EXPECT_EQ(second.Take("module m", true), ModuleLockAnswer::kHeldHere) << second.reason();
    EXPECT_FALSE(second.held());
    first.Release();
    EXPECT_EQ(second.Take("module m", true), ModuleLockAnswer::kTaken) << second.reason();
    EXPECT_TRUE(second.held());
}

// The verdict for a claim: the device claimed elsewhere takes no lock at all;
// the bench is named by its resolved path, so every spelling of it and a link
// to it name one module.
TEST_F(ModuleLockTest, AClaimNamesTheBenchByItsResolvedPath) {
    const std::string socket = root_ + "/h.sock", link = root_ + "/link.sock";
    close(::open(socket.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(symlink(socket.c_str(), link.c_str()), 0);
    const char* savedBench = getenv("ORVANE_VIRTUAL_HW");
    const std::string bench = savedBench != nullptr ? savedBench : "";
    std::string why;
    ModuleLockFile file;
    setenv("ORVANE_VIRTUAL_HW", socket.c_str(), 1);
    EXPECT_EQ(ResolvedBenchPath(), socket);
    EXPECT_EQ(ClaimModule(ModuleReach::kClaimedElsewhere, "usb usb:1-1", file, false, &why), ModuleVerdict::kInUse);
    EXPECT_EQ(why, "the device usb usb:1-1 is claimed by another program");
    EXPECT_FALSE(file.held());
    EXPECT_EQ(ClaimModule(ModuleReach::kReached, "usb usb:1-1", file, false, &why), ModuleVerdict::kGo);
    EXPECT_TRUE(file.held());
    EXPECT_EQ(file.path(), FileOf(ModuleLockKey("usb usb:1-1", socket)));
    for (const std::string& spelling : {root_ + "//h.sock", root_ + "/./h.sock", link}) {
        SCOPED_TRACE(spelling);
        setenv("ORVANE_VIRTUAL_HW", spelling.c_str(), 1);
        EXPECT_EQ(ResolvedBenchPath(), socket);
        ModuleLockFile other;
        EXPECT_EQ(ClaimModule(ModuleReach::kReached, "usb usb:1-1", other, false, &why), ModuleVerdict::kInUse);
        EXPECT_NE(why.find("is held by another process"), std::string::npos) << why;
    }
    if (savedBench != nullptr) {
        setenv("ORVANE_VIRTUAL_HW", bench.c_str(), 1);
    } else {
        unsetenv("ORVANE_VIRTUAL_HW");
    }
}

}  // namespace threads_module_lock_test
}  // namespace platform
