/*
 * Checks a mutex that is known by name and kept as a lock file, so threads and separate processes
 * that use the same name exclude each other. The first tests cover how a name becomes a file name,
 * the next ones which folder may hold the lock files and which are refused, and the last ones who
 * may acquire and release. The fixture points XDG_RUNTIME_DIR at a fresh folder before each test
 * body, so the mutexes here and in the helper processes meet in the same place. A helper reports
 * its state as one printed line, which the tests read before they go on.
 */
#include "platform/threads/named_mutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/platform/child_process.h"

namespace platform {
namespace threads_named_mutex_test {

namespace fs = std::filesystem;

// Every test gets its own runtime folder, which helper processes inherit.
class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/orvane-named-mutex-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of TearDown.
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
    }
    // SetUp does not create this folder. It appears when the code under test first needs it, which
    // leaves tests free to put something else in its place beforehand.
    std::string Folder() const { return runtime_ + "/orvane"; }

    std::string runtime_;
};

template <typename F>
auto OnOtherThread(F f) {
    // The result type must be default constructible, since the thread assigns it later. The join
    // makes reading it safe. The thread is gone on return, so a callback that acquires a mutex
    // must release it itself.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

TEST(NamedMutexFileNameTest, OutsideNamesCannotLeaveOrHideInTheFolder) {
    struct Case {
        std::string name, file;
    };
    // Only a leading dot is escaped, while slashes, backslashes, control bytes and non-ASCII bytes
    // are escaped wherever they stand. "../../etc/passwd" thus turns its first dot into %2E and
    // each slash into %2F, leaving a single path component. The percent sign is escaped too, or
    // "50%" and "50%25" would share a file. The name with a NUL is given its length, 5, because
    // construction from a plain literal would stop at the NUL.
    const Case cases[] = {
        {"Mutex", "Mutex.lock"},
        {"Load Tplx Library Mutex", "Load Tplx Library Mutex.lock"},
        {"TplxApi_OutputDebugString", "TplxApi_OutputDebugString.lock"},
        {"a/b", "a%2Fb.lock"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.lock"},
        {"..", "%2E..lock"},
        {".hidden", "%2Ehidden.lock"},
        {"Global\\Name", "Global%5CName.lock"},
        {"50%", "50%25.lock"},
        {std::string("nul\0x", 5), "nul%00x.lock"},
        {"line\nbreak\x7f", "line%0Abreak%7F.lock"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9.lock"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NamedMutexFileName(c.name), c.file) << c.name;
}

TEST(NamedMutexFileNameTest, LongNamesAreShortenedButStayDistinct) {
    // Escaping turns each slash into three characters, so the first name would need 3000 plus the
    // suffix, far beyond the 255 allowed below. The second differs only in its last character, so
    // merely cutting the end off would make the two collide.
    const std::string a(1000, '/'), b = std::string(999, '/') + "x";
    const std::string fa = NamedMutexFileName(a), fb = NamedMutexFileName(b);
    EXPECT_LE(fa.size(), 255u);
    EXPECT_EQ(fa.find('/'), std::string::npos);
    EXPECT_NE(fa, fb);
    // The result must be repeatable, or two users of one long name would lock different files.
    EXPECT_EQ(NamedMutexFileName(a), fa);
}

TEST_F(NamedMutexTest, LockFileLivesInThePrivateRuntimeFolder) {
    NamedMutex mutex("../../escape");
    ASSERT_TRUE(mutex.Valid()) << mutex.Error();
    EXPECT_EQ(fs::path(mutex.Path()).parent_path(), fs::path(Folder()));
    struct stat st {};
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(NamedMutexFolder(nullptr), Folder());
}

TEST_F(NamedMutexTest, EmptyNameIsRefused) {
    NamedMutex mutex("");
    EXPECT_FALSE(mutex.Valid());
    EXPECT_FALSE(mutex.Error().empty());
    // A mutex without a lock file reports failure and not a timeout, so a caller can tell that
    // waiting longer won't help.
    EXPECT_EQ(mutex.Acquire(0), NamedMutexWait::kFailed);
    EXPECT_FALSE(mutex.Release());
}

// Without a runtime folder (unset, relative, or naming no folder) the locks
// live under the user's own cache folder, never in a shared folder another
// user could prepare.
TEST_F(NamedMutexTest, FallsBackToTheCacheFolderWithoutARuntimeFolder) {
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    // The value is copied because later setenv calls may invalidate the pointer from getenv.
    // Afterwards the pointer serves only to tell a variable that was set from one that was not.
    const std::string keptCache = savedCache ? savedCache : "";
    const std::string cache = runtime_ + "/cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string fallback = cache + "/orvane/locks";
    const std::string absent = runtime_ + "/absent";
    // The last value is an absolute path that is never created, so a well-formed path alone is not
    // enough to be chosen.
    for (const char* value : {"relative/dir", "", absent.c_str()}) {
        setenv("XDG_RUNTIME_DIR", value, 1);
        EXPECT_EQ(NamedMutexFolder(nullptr), fallback) << value;
    }
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(NamedMutexFolder(nullptr), fallback);
    struct stat st {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    NamedMutex mutex("Mutex");
    EXPECT_TRUE(mutex.Valid()) << mutex.Error();

    // A lock folder others may write to is refused, and so is every mutex in it.
    ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
    std::string error;
    // The same path was accepted above, so this shows that its mode is checked again on a later
    // call, not remembered as good.
    EXPECT_EQ(NamedMutexFolder(&error), "");
    EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
    NamedMutex refused("Other");
    EXPECT_FALSE(refused.Valid());
    chmod(fallback.c_str(), 0700);

    // Without XDG_CACHE_HOME the home folder's .cache.
    unsetenv("XDG_CACHE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";
    // Pointing HOME at the test's own folder keeps the default cache path away from the user's
    // real one and lets TearDown remove it.
    setenv("HOME", runtime_.c_str(), 1);
    EXPECT_EQ(NamedMutexFolder(nullptr), runtime_ + "/.cache/orvane/locks");
    if (savedHome) setenv("HOME", keptHome.c_str(), 1);
    if (savedCache) setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

// While the runtime folder is set, its lock folder is the only one: one that
// is refused (others may write to it, or a link stands in its place) is never
// passed over for the cache folder, and the refusal says why.
TEST_F(NamedMutexTest, ARefusedRuntimeLockFolderIsNotPassedOverForTheCacheFolder) {
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    const std::string keptCache = savedCache ? savedCache : "";
    const std::string cache = runtime_ + "/cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string elsewhere = runtime_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string reason;
        // An ASSERT macro returns from the function it stands in, so these must return void. A
        // failure in one ends only that lambda, and the checks after the call still run.
        void (*make)(const std::string& folder, const std::string& elsewhere);
    } cases[] = {
        {"writable by others", "lock folder is writable by group or others: ",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             // mkdir's mode is reduced by the umask, so only an explicit chmod is sure to give
             // 0777.
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         }},
        {"a symbolic link", "lock folder is a symbolic link: ",
         [](const std::string& folder, const std::string& target) {
             // The target is the user's own folder with no access for others, so the link itself
             // is the only ground for refusal.
             ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case made. For a symbolic link this removes the link and not
        // its target, so the target is still there for the check that it stayed empty.
        fs::remove_all(Folder());
        c.make(Folder(), elsewhere);
        std::string error;
        EXPECT_EQ(NamedMutexFolder(&error), "");
        EXPECT_EQ(error, c.reason + Folder() + " (no named mutex can be taken)");
        NamedMutex refused("Mutex");
        EXPECT_FALSE(refused.Valid());
        EXPECT_NE(refused.Error().find(c.reason), std::string::npos) << refused.Error();
        // Falling back would have created this folder, so its absence shows that the cache path
        // was not even prepared.
        EXPECT_FALSE(fs::exists(cache)) << "fell back to the cache folder";
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    fs::remove_all(Folder());
    if (savedCache) {
        setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
}

TEST_F(NamedMutexTest, LockFolderOfAnotherUserOrASymlinkIsRefused) {
    std::string error;
    const std::string mine = runtime_ + "/mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0777), 0);
    chmod(mine.c_str(), 0777);
    EXPECT_EQ(OpenLockFolder(mine, geteuid(), &error), -1) << "others may have written there";
    chmod(mine.c_str(), 0755);
    // With 0755 others can read but could not have put anything inside, so the folder is accepted
    // and narrowed, unlike the 0777 one. The caller owns the returned descriptor and closes it.
    int fd = OpenLockFolder(mine, geteuid(), &error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "an own folder is narrowed to 0700";

    // Asking for a different owner makes one's own folder look foreign, so this check works
    // without root.
    EXPECT_EQ(OpenLockFolder(mine, geteuid() + 1, &error), -1);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;

    const std::string link = runtime_ + "/link";
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    // The target has just been accepted for the same owner, so opening through the link fails
    // because of the link.
    EXPECT_EQ(OpenLockFolder(link, geteuid(), &error), -1);

    EXPECT_EQ(OpenLockFolder("relative", geteuid(), &error), -1);

    // Giving a folder to another user needs privileges, so this part is skipped for ordinary
    // users.
    if (geteuid() == 0) {
        // As root, a folder really owned by someone else.
        const std::string theirs = runtime_ + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(OpenLockFolder(theirs, 0, &error), -1);
    }
}

TEST_F(NamedMutexTest, OwnerThreadAcquiresRecursivelyOtherThreadsWait) {
    NamedMutex mutex("Mutex");
    ASSERT_TRUE(mutex.Valid()) << mutex.Error();
    NamedMutex second("Mutex");  // another handle on the same name
    EXPECT_EQ(mutex.Acquire(0), NamedMutexWait::kAcquired);
    // The holds of both handles add up for the owning thread: two after this line, one after the
    // first release, when other threads still time out, and none after the second, when a further
    // release returns false.
    EXPECT_EQ(second.Acquire(0), NamedMutexWait::kAcquired);
    EXPECT_TRUE(second.HeldByCurrentThread());
    EXPECT_EQ(OnOtherThread([&] { return mutex.Acquire(20); }), NamedMutexWait::kTimedOut);
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Release(); })) << "only the owner releases";
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(OnOtherThread([&] { return second.Acquire(0); }), NamedMutexWait::kTimedOut);
    EXPECT_TRUE(second.Release());
    EXPECT_FALSE(mutex.Release());
    EXPECT_FALSE(mutex.HeldByCurrentThread());
    EXPECT_EQ(OnOtherThread([&] { return mutex.Acquire(0) == NamedMutexWait::kAcquired && mutex.Release(); }),
              true);
}

TEST_F(NamedMutexTest, WaitingThreadGetsTheMutexWhenTheOwnerReleases) {
    NamedMutex mutex("handover");
    ASSERT_EQ(mutex.Acquire(0), NamedMutexWait::kAcquired);
    // The value -1 means the waiter's Acquire has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        result = static_cast<int>(mutex.Acquire(10000));
        // The waiter has to release on its own thread, because no other thread may do it.
        if (result == static_cast<int>(NamedMutexWait::kAcquired)) mutex.Release();
    });
    // Gives the waiter time to start blocking. If it starts late the next check still holds, since
    // the mutex is not released until after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(mutex.Release());
    waiter.join();
    EXPECT_EQ(result, static_cast<int>(NamedMutexWait::kAcquired));
}

TEST_F(NamedMutexTest, ThreadsTakeTurns) {
    NamedMutex mutex("turns");
    long counter = 0;  // plain: only the named mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(mutex.Acquire(10000), NamedMutexWait::kAcquired);
                ++counter;
                ASSERT_TRUE(mutex.Release());
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads add 200 each. Two overlapping increments could lose one and leave less than
    // 800.
    EXPECT_EQ(counter, 800);
}

TEST_F(NamedMutexTest, AnotherProcessHoldingTheMutexKeepsUsOutUntilItReleases) {
    const std::string name = "Load Tplx Library Mutex";
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("named_mutex_holder", {name}));
    std::string line;
    // Reading this line first ensures that the helper already holds the mutex when the attempts
    // below are made.
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");

    NamedMutex mutex(name);
    ASSERT_TRUE(mutex.Valid()) << mutex.Error();
    EXPECT_EQ(mutex.Acquire(0), NamedMutexWait::kTimedOut);
    EXPECT_EQ(mutex.Acquire(50), NamedMutexWait::kTimedOut);

    holder.CloseStdin();  // lets the holder release and end
    ASSERT_TRUE(holder.ReadLine(&line));
    EXPECT_EQ(line, "RELEASED");
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(mutex.Acquire(5000), NamedMutexWait::kAcquired);

    // And the other way round: our hold keeps the other process out.
    test_support::ChildProcess contender;
    ASSERT_TRUE(contender.Start("named_mutex_holder", {name, "100"}));
    ASSERT_TRUE(contender.ReadLine(&line));
    EXPECT_EQ(line, "BUSY");
    // The contender has ended before our release, so it cannot be what keeps the next process out.
    EXPECT_EQ(contender.Wait(), 4);
    EXPECT_TRUE(mutex.Release());

    // Released here means free for other processes too.
    test_support::ChildProcess next;
    ASSERT_TRUE(next.Start("named_mutex_holder", {name, "5000"}));
    ASSERT_TRUE(next.ReadLine(&line));
    EXPECT_EQ(line, "LOCKED");
    next.CloseStdin();
    EXPECT_EQ(next.Wait(), 0);
}

TEST_F(NamedMutexTest, MutexOfAKilledProcessIsFreeAgain) {
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("named_mutex_holder", {"Mutex"}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");
    NamedMutex mutex("Mutex");
    EXPECT_EQ(mutex.Acquire(0), NamedMutexWait::kTimedOut);
    // The helper gets no chance to release, so the acquire below succeeds only if the hold ends
    // with the process. The check before it shows that the mutex really was held.
    holder.Kill();
    EXPECT_EQ(holder.Wait(), -1);
    EXPECT_EQ(mutex.Acquire(5000), NamedMutexWait::kAcquired);
    EXPECT_TRUE(mutex.Release());
}

}  // namespace
}  // namespace platform
