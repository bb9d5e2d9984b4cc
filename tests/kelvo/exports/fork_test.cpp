// A child forked from a process that has a HID handle open on a device,
// through the flat functions: the child's own handle on the device reads its
// own registers, as another process's would, and the child ends with exit()
// at once, whatever it did; the parent's handle reads on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "flat_handle.h"

// Set in a forked child of this program.
static volatile int forkedChild = 0;

// LeakSanitizer asks this before its check at exit. A child forked from a
// process with threads inherits the runtime's records of threads it does not
// have: the check then reports what their stacks held (false leaks) or waits
// for good on an allocator lock one of them held at the fork. So a forked child
// ends without that check; every other sanitizer check stays on in it, and the
// parent's leak check is kept.
extern "C" int __lsan_is_turned_off(void);
extern "C" int __lsan_is_turned_off(void) {
    return forkedChild;
}

namespace fork_test {

using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;

// What the child does before exit().
enum class Child {
    // Nothing with the library.
    kNothing,
    // Makes a handle of its own, reads and destroys it.
    kReadsAndDestroys,
    // Makes a handle of its own and reads; the handle is still open at exit().
    kReadsAndLeavesItOpen,
};

const char* Name(Child child) {
    static const char* const kNames[] = {"nothing", "reads and destroys its handle", "reads, its handle left open"};
    return kNames[static_cast<int>(child)];
}

// The child's exit status: 0, or what went wrong.
enum ChildResult : int { kDone = 0, kNotMade = 10, kWrongBytes = 11, kReadFailed = 20 };

int RunChild(FlatHandle& o, Child what) {
    if (what == Child::kNothing) return kDone;
    TplxHandle handle = o.OpenAnother();
    if (handle == nullptr) return kNotMade;
    for (uint16_t address : {kBase + 30, kBase + 60}) {
        std::vector<uint8_t> data(kCount, 0xEE);
        const EError rc = o.ReadOn(handle, address, data.data(), kCount, 2000);
        // 26: timed out (6).
        if (rc != ESuccess) return kReadFailed + static_cast<int>(rc % 30);
        for (uint32_t i = 0; i < kCount; ++i) {
            if (data[i] != kelvotest::PatternValue(address + i)) return kWrongBytes;
        }
    }
    if (what == Child::kReadsAndDestroys) o.flat->Tplx_Destroy(handle);
    return kDone;
}

// Waits for the child at most the seconds; kills it after that.
bool EndsWithin(pid_t child, std::chrono::seconds most, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        const pid_t waited = waitpid(child, status, WNOHANG);
        if (waited == child) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

#if defined(__SANITIZE_THREAD__)
// Its runtime ends a child forked from a threaded process at the first thread
// the child starts; the other builds run this test.
TEST(HidFork, AChildReadsWithAHandleOfItsOwnAndEndsWhileTheParentsLives) {
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a forked child";
}
#else
KELVO_FLAT_CHILD_TEST(HidFork, AChildReadsWithAHandleOfItsOwnAndEndsWhileTheParentsLives) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    ASSERT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    uint16_t address = kBase + 100;
    for (const Child what : {Child::kNothing, Child::kReadsAndDestroys, Child::kReadsAndLeavesItOpen}) {
        SCOPED_TRACE(Name(what));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            forkedChild = 1;
            std::exit(RunChild(o, what));
        }
        int status = 0;
        // Its reads take a few round trips; its exit waits for nothing.
        ASSERT_TRUE(EndsWithin(child, std::chrono::seconds(20), &status)) << "the child did not end";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), kDone);
        // The parent's handle reads on.
        EXPECT_TRUE(o.ReadsPattern(address, kCount, 2000));
        address = static_cast<uint16_t>(address + 10);
    }
    o.flat->Tplx_Destroy(o.handle);
}

#endif

}  // namespace fork_test
