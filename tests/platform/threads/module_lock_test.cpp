// The module lock file: a folder every user shares, made sticky and open to
// all, never a link or someone else's folder; lock files every user can open
// whatever the umask, never followed through a link or waited on as a FIFO;
// held across processes, shared by readers, released by a holder that dies.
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

#include "platform/threads/named_mutex.h"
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
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string FileOf(const std::string& key) const { return folder_ + "/" + NamedMutexFileName(key); }

    // Another process trying the key in the folder: its first line.
    std::string Try(test_support::ChildProcess& other, const std::string& key, const char* mode) {
        if (!other.Start("module_lock_holder", {key, mode, folder_})) return "not started";
        std::string line;
        other.ReadLine(&line);
        return line.substr(0, line.find(' '));
    }

    std::string root_, folder_;
};

TEST_F(ModuleLockTest, TheFolderIsMadeStickyAndOpenToAllWhateverTheUmask) {
    const mode_t saved = umask(077);
    std::string error;
    const int fd = OpenSharedLockFolder(folder_, &error);
    umask(saved);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    struct stat st {};
    ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(ModuleLockTest, ALinkAFileOrAFolderNotOpenToAllIsRefusedAsTheFolder) {
    ASSERT_EQ(mkdir((root_ + "/real").c_str(), 01777), 0);
    ASSERT_EQ(chmod((root_ + "/real").c_str(), 01777), 0);
    ASSERT_EQ(symlink((root_ + "/real").c_str(), folder_.c_str()), 0);
    std::string error;
    EXPECT_LT(OpenSharedLockFolder(folder_, &error), 0);
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;

    const std::string file = root_ + "/file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_LT(OpenSharedLockFolder(file, &error), 0);

    const std::string closed = root_ + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    EXPECT_LT(OpenSharedLockFolder(closed, &error), 0);
    EXPECT_NE(error.find("not sticky and open to every user"), std::string::npos) << error;

    // Someone else's folder: its owner could remove lock files under their holders.
    if (geteuid() == 0) {
        const std::string theirs = root_ + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 01777), 0);
        ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_LT(OpenSharedLockFolder(theirs, &error), 0);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    }

    // A take in a refused folder is unusable, never a lock elsewhere.
    ModuleLockFile lock;
    EXPECT_EQ(lock.Take("module m", ModuleLockMode::kExclusive, folder_), ModuleLockAnswer::kUnusable);
    EXPECT_FALSE(lock.held());
}

TEST_F(ModuleLockTest, LockFilesAreOpenToEveryUserWhateverTheUmask) {
    const mode_t saved = umask(077);
    ModuleLockFile lock;
    const ModuleLockAnswer answer = lock.Take("module m", ModuleLockMode::kExclusive, folder_);
    umask(saved);
    ASSERT_EQ(answer, ModuleLockAnswer::kTaken) << lock.reason();
    EXPECT_EQ(lock.path(), FileOf("module m"));
    struct stat st {};
    ASSERT_EQ(lstat(lock.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// Whatever stands at the lock file's name that is no regular file makes the
// lock unusable at once: a link is not followed, a FIFO is not waited on.
TEST_F(ModuleLockTest, ALinkAFifoOrAFolderAtTheNameIsUnusableAndNotFollowed) {
    std::string error;
    const int fd = OpenSharedLockFolder(folder_, &error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    const std::string target = root_ + "/target";
    ASSERT_EQ(symlink(target.c_str(), FileOf("module link").c_str()), 0);
    ASSERT_EQ(mkfifo(FileOf("module fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(FileOf("module folder").c_str(), 0777), 0);
    for (const char* key : {"module link", "module fifo", "module folder"}) {
        SCOPED_TRACE(key);
        ModuleLockFile lock;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Take(key, ModuleLockMode::kShared, folder_), ModuleLockAnswer::kUnusable);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.reason().empty());
    }
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
}

TEST_F(ModuleLockTest, AcrossProcessesReadersShareAndAFlashIsAlone) {
    ModuleLockFile reader;
    ASSERT_EQ(reader.Take("module m", ModuleLockMode::kShared, folder_), ModuleLockAnswer::kTaken) << reader.reason();
    {
        test_support::ChildProcess otherReader, flash;
        EXPECT_EQ(Try(otherReader, "module m", "shared"), "LOCKED");
        EXPECT_EQ(Try(flash, "module m", "exclusive"), "BUSY");
        EXPECT_EQ(flash.Wait(), 4);
        // Another module is not held up.
        test_support::ChildProcess elsewhere;
        EXPECT_EQ(Try(elsewhere, "module n", "exclusive"), "LOCKED");
    }
    reader.Release();
    test_support::ChildProcess holder;
    ASSERT_EQ(Try(holder, "module m", "exclusive"), "LOCKED");
    ModuleLockFile mine;
    EXPECT_EQ(mine.Take("module m", ModuleLockMode::kShared, folder_), ModuleLockAnswer::kHeldElsewhere);
    EXPECT_EQ(mine.Take("module m", ModuleLockMode::kExclusive, folder_), ModuleLockAnswer::kHeldElsewhere);
    EXPECT_FALSE(mine.held());
    // A holder that dies lets the module go with its descriptor.
    holder.Kill();
    holder.Wait();
    EXPECT_EQ(mine.Take("module m", ModuleLockMode::kExclusive, folder_), ModuleLockAnswer::kTaken) << mine.reason();
}

// The verdict for a claim: the device claimed elsewhere takes no lock at all.
TEST_F(ModuleLockTest, AClaimTakesTheLockOnlyWhenTheDeviceWasReached) {
    std::string why;
    ModuleLockFile file;
    UseModuleLockFolderForTests(folder_);
    EXPECT_EQ(ClaimModule(ModuleUse::kFlash, ModuleReach::kClaimedElsewhere, "usb usb:1-1", file, &why),
              ModuleVerdict::kInUse);
    EXPECT_EQ(why, "the device usb usb:1-1 is claimed by another program");
    EXPECT_FALSE(file.held());
    EXPECT_EQ(ClaimModule(ModuleUse::kRead, ModuleReach::kReached, "usb usb:1-1", file, &why), ModuleVerdict::kGo);
    EXPECT_TRUE(file.held());
    ModuleLockFile other;
    EXPECT_EQ(ClaimModule(ModuleUse::kFlash, ModuleReach::kReached, "usb usb:1-1", other, &why),
              ModuleVerdict::kInUse);
    EXPECT_NE(why.find("is held by another process"), std::string::npos) << why;
    UseModuleLockFolderForTests("");
}

}  // namespace threads_module_lock_test
}  // namespace platform
