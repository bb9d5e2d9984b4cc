// The module lock file: directly in the folder the setting names (the tests'
// stand-in for the system's shared folder), an absolute path with no link in
// it, never someone else's folder; lock files every user can open whatever
// the umask, whole before they have their name, never followed through a link
// or waited on as a FIFO; held by one process at a time, released by a holder
// that dies; one file for every spelling of the bench.
#include "platform/threads/module_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/forked_child.h"
#include "support/program_run.h"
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
// folder and the setting and says why, and no lock is taken anywhere else: a
// relative path (programs resolve it against different working folders), a
// link in any part of the path (a trailing "link/" too) or the folder itself.
TEST_F(ModuleLockTest, TheSettingsFolderIsUsedOnlyWhenSound) {
    const std::string real = root_ + "/real", link = root_ + "/link", file = root_ + "/file",
                      open = root_ + "/open", missing = root_ + "/missing";
    ASSERT_EQ(mkdir(real.c_str(), 01777), 0);
    ASSERT_EQ(chmod(real.c_str(), 01777), 0);
    ASSERT_EQ(mkdir((real + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    // The real folder as this test's working folder would reach it, and a link to its parent.
    const std::string relative = std::filesystem::relative(real, std::filesystem::current_path()).string();
    const std::string parentLink = root_ + "/up";
    ASSERT_EQ(symlink(root_.c_str(), parentLink.c_str()), 0);
    struct Case {
        std::string folder;
        std::string why;
    };
    std::vector<Case> cases = {{link, "it is a symbolic link"},
                               {link + "/", "it is a symbolic link"},
                               {link + "/.", "it is a symbolic link"},
                               {link + "/sub", "its path passes through a symbolic link (" + link + ")"},
                               {parentLink + "/real/", "its path passes through a symbolic link (" + parentLink + ")"},
                               {relative, "it is not an absolute path"},
                               {"./" + relative, "it is not an absolute path"},
                               {file, "it is not a folder"},
                               {missing, "it does not exist"},
                               {missing + "/sub", "it does not exist"},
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
    EXPECT_TRUE(std::filesystem::is_empty(real + "/sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(real), std::filesystem::directory_iterator()), 1)
        << "a lock file landed in " << real;
    // A private folder and a sticky one open to all are sound, spelt with a
    // doubled slash or a trailing one too.
    for (const std::string& sound : {folder_, real, root_ + "//real", real + "/"}) {
        setenv("ORVANE_LOCK_DIR", sound.c_str(), 1);
        ModuleLockFile lock;
        EXPECT_EQ(lock.Take("module m"), ModuleLockAnswer::kTaken) << lock.reason();
        EXPECT_EQ(lock.path(), sound + (sound.back() == '/' ? "" : "/") + ModuleLockFileName("module m"));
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

// A file at the lock's name that is not open to every user was made by no
// maker of lock files (they name only whole ones): an older build's or a
// hand's, which no wait frees. Whatever its mode and owner, it cannot be
// locked (waiting does not help), for its owner and for any other user alike,
// the reason naming the file and who must remove it; it is never locked as it
// is, and once removed the lock is taken again.
TEST_F(ModuleLockTest, ALockFileNotOpenToEveryUserIsLeftOverAndCannotBeLocked) {
    struct Case {
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = {{0644, 0}, {0600, 0}, {0000, 0}, {0777, 0}, {0644, 65534}};
    const std::string key = ModuleLockKey("hid m", ResolvedBenchPath());
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + OctalMode(c.mode) + " owner " + std::to_string(c.owner));
        const int planted = ::open(FileOf(key).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(fchmod(planted, c.mode), 0);
        if (c.owner != geteuid() && fchown(planted, c.owner, c.owner) != 0) {
            close(planted);
            unlink(FileOf(key).c_str());
            continue;  // not root: only files of our own
        }
        close(planted);
        const std::string expected = "the module lock file " + FileOf(key) + " (in the module lock folder " + folder_ +
                                     " (ORVANE_LOCK_DIR)) is not open to every user (mode " + OctalMode(c.mode) +
                                     ", owner " + std::to_string(c.owner) +
                                     "), so no process is making it: it was left by an older build or by hand, "
                                     "and waiting does not help; its owner or root must remove it";
        for (int attempt = 0; attempt < 2; ++attempt) {
            ModuleLockFile lock;
            EXPECT_EQ(lock.Take(key), ModuleLockAnswer::kUnusable);
            EXPECT_FALSE(lock.held());
            EXPECT_EQ(lock.reason(), expected);
            std::string why;
            EXPECT_EQ(ClaimModule(ModuleReach::kReached, "hid m", lock, false, &why), ModuleVerdict::kCannotLock);
            EXPECT_EQ(why, expected);
        }
        struct stat st {};
        ASSERT_EQ(lstat(FileOf(key).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "the file was changed";
        ASSERT_EQ(unlink(FileOf(key).c_str()), 0);
        ModuleLockFile next;
        EXPECT_EQ(next.Take(key), ModuleLockAnswer::kTaken) << next.reason();
        next.Release();
        ASSERT_EQ(unlink(FileOf(key).c_str()), 0);
    }
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return;
    // Another user, who cannot open it at all, is told the same.
    const int planted = ::open(FileOf(key).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(planted, 0);
    close(planted);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
    const auto other = [](const std::string& key) {
        return testsupport::RunProgramAt("/usr/bin/setpriv",
                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          std::string(ORVANE_BIN_DIR) + "/module_lock_holder", key},
                                         {}, std::chrono::seconds(60));
    };
    const testsupport::ProgramRun refused = other(key);
    EXPECT_EQ(refused.exitStatus, 3) << refused.out << refused.err;
    EXPECT_EQ(refused.out, "UNUSABLE the module lock file " + FileOf(key) + " (in the module lock folder " + folder_ +
                               " (ORVANE_LOCK_DIR)) is not open to every user (mode 0600, owner 0), so no process "
                               "is making it: it was left by an older build or by hand, and waiting does not "
                               "help; its owner or root must remove it\n");
    // A file root made is whole: the other user locks it.
    {
        ModuleLockFile mine;
        ASSERT_EQ(mine.Take("module n"), ModuleLockAnswer::kTaken) << mine.reason();
    }
    const testsupport::ProgramRun locked = other("module n");
    EXPECT_EQ(locked.exitStatus, 0) << locked.out << locked.err;
    EXPECT_EQ(locked.out.rfind("LOCKED " + FileOf("module n"), 0), 0u) << locked.out;
}

// The lock file's maker stopped for good at each step of its take (killed as
// it enters or leaves each system call, an umask of 077 in force): before each
// step and after its death the lock's name is free or names a whole file (a
// regular file open to every user), and another process then takes the lock.
TEST_F(ModuleLockTest, AMakerKilledAtAnyStepLeavesTheNameFreeOrWhole) {
    const auto freeOrWhole = [](const std::string& path) -> std::string {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : "cannot be examined";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        if ((st.st_mode & 07777) != 0666) return "mode " + std::to_string(st.st_mode & 07777);
        return "";
    };
    bool ranToTheEnd = false;
    for (int killAt = 1; killAt < 5000 && !ranToTheEnd; ++killAt) {
        SCOPED_TRACE("killed at stop " + std::to_string(killAt));
        const std::string key = "module killed at " + std::to_string(killAt);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            umask(077);
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) orvane::test::ExitForkedChild(99);
            raise(SIGSTOP);
            ModuleLockFile lock;
            orvane::test::ExitForkedChild(lock.Take(key) == ModuleLockAnswer::kTaken ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "no ptrace here";
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
        int stops = 0, signal = 0;
        for (;;) {
            ASSERT_EQ(ptrace(PTRACE_SYSCALL, child, nullptr, signal), 0);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                ranToTheEnd = true;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                break;
            }
            signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
            if (signal != 0) continue;
            ASSERT_EQ(freeOrWhole(FileOf(key)), "") << "met at stop " << stops;
            if (++stops == killAt) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
        }
        EXPECT_EQ(freeOrWhole(FileOf(key)), "");
        ModuleLockFile next;
        EXPECT_EQ(next.Take(key), ModuleLockAnswer::kTaken) << next.reason();
    }
    EXPECT_TRUE(ranToTheEnd);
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

// A test program locks in a folder of its own, never the system's (the key
// from ORVANE_TEST_LOCK_KEY when the test below starts it).
TEST(TestProgramLockFolderTest, ATestProgramLocksInAFolderOfItsOwn) {
    const char* key = getenv("ORVANE_TEST_LOCK_KEY");
    ModuleLockFile lock;
    ASSERT_EQ(lock.Take(key != nullptr ? key : "module of a test program"), ModuleLockAnswer::kTaken) << lock.reason();
    const char* folder = getenv("ORVANE_LOCK_DIR");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(lock.path().rfind(std::string(folder) + "/", 0), 0u) << lock.path();
    for (const char* system : {"/run/lock", "/tmp"}) EXPECT_STRNE(folder, system);
}

// A test program that cannot make its lock folder (TMPDIR missing, or a file)
// ends at once saying so, and leaves no lock in the system's folder.
TEST(TestProgramLockFolderTest, WithAnUnusableTmpdirATestProgramEndsAndLocksNothingInTheSystemsFolder) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    char pattern[] = "/tmp/orvane-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, file = folder + "/file";
    close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string key = "module of a test program " + std::to_string(getpid());
    const auto run = [&](const std::string& tmpdir) {
        return testsupport::RunProgramAt(
            self, {"--gtest_filter=TestProgramLockFolderTest.ATestProgramLocksInAFolderOfItsOwn"},
            {"ORVANE_LOCK_DIR=", "TMPDIR=" + tmpdir, "ORVANE_TEST_LOCK_KEY=" + key, "GTEST_TOTAL_SHARDS=1",
             "GTEST_SHARD_INDEX=0"},
            std::chrono::seconds(120));
    };
    const auto leftInTheSystemsFolder = [&] {
        std::string left;
        for (const std::string system : {"/run/lock", "/tmp"}) {
            const std::string path = system + "/" + ModuleLockFileName(key);
            if (unlink(path.c_str()) == 0) left += path + " ";
        }
        return left;
    };
    for (const std::string& tmpdir : {folder + "/missing", file}) {
        SCOPED_TRACE("TMPDIR=" + tmpdir);
        const testsupport::ProgramRun ended = run(tmpdir);
        EXPECT_EQ(ended.exitStatus, 70) << ended.out << ended.err;
        EXPECT_NE(ended.err.find("This test program cannot make its own module lock folder " + tmpdir +
                                 "/orvane-test-locks-"),
                  std::string::npos)
            << ended.err;
        EXPECT_EQ(leftInTheSystemsFolder(), "");
    }
    // A usable one: the program locks there, and its folder goes with it.
    const testsupport::ProgramRun ended = run(folder);
    EXPECT_EQ(ended.exitStatus, 0) << ended.out << ended.err;
    EXPECT_EQ(leftInTheSystemsFolder(), "");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace threads_module_lock_test
}  // namespace platform
