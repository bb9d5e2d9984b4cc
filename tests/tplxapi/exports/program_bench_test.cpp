// The bridge firmware update through the flat functions of the shipped library, against the
// virtual bench.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "flat_tplx.h"
#include "support/firmware_records.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace program_bench_test {

constexpr int kOptionAddress = 13;  // the socket stream's "host:port"

// Collects what the update's worker thread reports so the test thread can wait for it. The mutex
// guards both codes and progress; codes is a list so that a second end reported before the check
// would show up.
struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EError> codes;
    unsigned progress = 0;

    // Static, so it can be passed as a plain function pointer, with the Ends object coming back
    // through context. Kind 1 records an end and its code, kind 2 counts one progress step.
    static void Callback(void* context, int kind, unsigned, unsigned, EError code) {
        auto* self = static_cast<Ends*>(context);
        // Told under the lock: once a waiter has seen the end, the worker no longer touches this.
        std::lock_guard lock(self->mutex);
        if (kind == 1) self->codes.push_back(code);
        if (kind == 2) ++self->progress;
        self->changed.notify_all();
    }
    // Returns true at once if the end came before the call. Progress wakes the waiter too, but the
    // predicate sends it back to sleep until a code is stored; after 20 seconds without one the
    // result is false.
    bool Wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !codes.empty(); });
    }
};

class FlatProgram : public ::testing::Test, protected tplxtest::FlatTplx {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();
        ASSERT_TRUE(bench_.Start(orvane::test::VbenchScenario{})) << bench_.error();
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &h_), ESuccess);
        // The port is known only once the bench runs, so Start has to come first.
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        ASSERT_EQ(Tplx_SetStreamOption(h_, kOptionAddress, address.c_str()), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the handle goes while the bench is still up.
        // Both checks matter when SetUp stopped early.
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }
    std::string Version() {
        uint16_t type = 0;
        uint32_t major = 0, minor = 0, protocolMajor = 0, protocolMinor = 0;
        char info[128] = {};
        if (Tplx_Identify(h_, &type, &major, &minor, &protocolMajor, &protocolMinor, info) != ESuccess)
            return "failed";
        return std::to_string(major) + "." + std::to_string(minor);
    }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"flat-program"};
    TplxHandle h_ = nullptr;
};

TEST_F(FlatProgram, UpdatesTheBridgeAndReportsTheEnd) {
    const std::string path = folder_ / "fw.hex";
    // The third part of 1.33.1 does not show in Version(), which joins only major and minor, hence
    // "1.33" below.
    testsupport::WriteWholeFile(path, orvane::test::IntelHexFirmware("1.33.1", 4));
    EXPECT_STREQ(Tplx_GetProgramControllerError(h_), "Program controller was stopped");
    Ends ends;
    ASSERT_TRUE(Tplx_StartProgramController(h_, path.c_str(), &ends, &Ends::Callback));
    ASSERT_TRUE(ends.Wait());
    EXPECT_EQ(ends.codes, std::vector<EError>{ESuccess});
    EXPECT_EQ(ends.progress, 6u);
    EXPECT_STREQ(Tplx_GetProgramControllerError(h_), "");
    EXPECT_EQ(Version(), "1.33");
}

TEST_F(FlatProgram, FailuresGiveFalseOrTheirCode) {
    const std::string missing = folder_ / "none.hex";
    // A file that cannot be opened fails in the start call itself, so no callback is needed.
    EXPECT_FALSE(Tplx_StartProgramController(h_, missing.c_str(), nullptr, nullptr));
    EXPECT_EQ(std::string(Tplx_GetProgramControllerError(h_)), "Cannot open file " + missing + ": No such file or directory");

    const std::string bad = folder_ / "bad.hex";
    // This file opens, so the start succeeds and the bad content is reported through the callback
    // instead.
    testsupport::WriteWholeFile(bad, "reset\n");
    Ends ends;
    ASSERT_TRUE(Tplx_StartProgramController(h_, bad.c_str(), &ends, &Ends::Callback));
    ASSERT_TRUE(ends.Wait());
    EXPECT_EQ(ends.codes, std::vector<EError>{EErrorFileIo});
    EXPECT_STREQ(Tplx_GetProgramControllerError(h_), "Line 1 of the hex file is not a firmware record");
    // Cancelling after the run has ended still returns true, and replaces the hex file error with
    // the stopped text.
    EXPECT_TRUE(Tplx_CancelProgramController(h_));
    EXPECT_STREQ(Tplx_GetProgramControllerError(h_), "Program controller was stopped");
}

}  // namespace program_bench_test
