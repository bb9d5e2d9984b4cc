// A HID call that waits for another thread's call on the same handle still ends
// by its own time-out, through the flat functions: power off, power on, reopen
// and a mode change while another thread reads a silent module for 10 s, or with no
// time-out; and a read with no time-out whose request the silent module lost
// returns with its registers once the module answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flat_handle.h"

namespace call_turns_test {

using kelvotest::FlatHandle;
using kelvotest::MsSince;
using Clock = kelvotest::FlatClock;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCallTimeoutMs = 1000;
// What a loaded machine may add to a call's own time.
constexpr long long kSlackMs = 1000;
constexpr uint32_t kLongReadMs = 10000;
// Once the module answers again, a read with no time-out returns within this.
constexpr long long kAnswersAgainBoundMs = 10000;

// A flat call on a thread of its own, waited for with a bound: a call that
// never returns fails the test instead of hanging it.
class Call {
  public:
    explicit Call(std::function<EError()> call)
        : thread_([this, call] {
              const auto start = Clock::now();
              const EError rc = call();
              std::lock_guard<std::mutex> guard(lock_);
              result_ = rc;
              ms_ = MsSince(start);
              done_ = true;
              changed_.notify_all();
          }) {}
    ~Call() { thread_.join(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool Returned(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, within, [&] { return done_; });
    }
    EError Result() {
        std::lock_guard<std::mutex> guard(lock_);
        return result_;
    }
    long long Ms() {
        std::lock_guard<std::mutex> guard(lock_);
        return ms_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    EError result_ = ESuccess;
    long long ms_ = 0;
    std::thread thread_;
};

enum class Other { kPowerOff, kPowerOn, kReopen, kMode };

const char* Name(Other other) {
    static const char* const kNames[] = {"power off", "power on", "reopen", "mode"};
    return kNames[static_cast<int>(other)];
}

EError Run(FlatHandle& o, Other other) {
    switch (other) {
        case Other::kPowerOff:
            return o.flat->Tplx_PowerOff(o.handle, 0, kCallTimeoutMs);
        case Other::kPowerOn:
            return o.flat->Tplx_PowerOn(o.handle, 0, kCallTimeoutMs);
        case Other::kReopen:
            return o.flat->Tplx_SetTargetOptionAsUInteger32(o.handle, 0, 1, 1, kCallTimeoutMs);
        case Other::kMode:
            return o.flat->Tplx_SetTargetOptionAsUInteger32(o.handle, 0, 2, 1, kCallTimeoutMs);
    }
    return ESuccess;
}

// One thread reads a silent module (its request is lost); another makes the
// call, which ends within its own time-out. The silence then ends; the reader
// returns (a reader with no time-out with its registers, unless the power-off
// ended its read), and the handle reads again.
void CallDuringLongRead(FlatHandle& o, Other other, uint32_t readerTimeoutMs) {
    SCOPED_TRACE(Name(other));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-silence 0 60000"), "ok");
    std::vector<uint8_t> data(11, 0xEE);
    bool ended = false;
    {
        Call reader([&] { return o.Read(kBase + 40, data.data(), 11, readerTimeoutMs); });
        // The reader's request goes out at once; the call comes well after.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            Call call([&] { return Run(o, other); });
            const bool returned = call.Returned(std::chrono::milliseconds(kCallTimeoutMs + kLongReadMs + 2000));
            if (!returned) {
                ADD_FAILURE() << "the call did not return";
                o.bench.Control("hid-silence 0 off");
                o.flat->Tplx_Destroy(o.handle);
                ended = true;
            } else {
                EXPECT_LT(call.Ms(), kCallTimeoutMs + kSlackMs);
                if (other == Other::kPowerOff) {
                    EXPECT_EQ(call.Result(), ESuccess);
                }
            }
        }
        ASSERT_EQ(o.bench.Control("hid-silence 0 off"), "ok");
        const bool unlimited = readerTimeoutMs == TIMEOUT_INFINITE;
        const auto bound = std::chrono::milliseconds(unlimited ? kAnswersAgainBoundMs : readerTimeoutMs + kSlackMs);
        if (!reader.Returned(bound)) {
            ADD_FAILURE() << "the reader did not return";
            if (!ended) o.flat->Tplx_Destroy(o.handle);
            ended = true;
        } else if (unlimited && other != Other::kPowerOff) {
            EXPECT_EQ(reader.Result(), ESuccess);
            for (uint32_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
        }
    }
    if (ended) return;
    // Powered again where the call left it off.
    if (other == Other::kPowerOff || other == Other::kPowerOn) {
        ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, kCallTimeoutMs), ESuccess);
    }
    EXPECT_TRUE(o.ReadsPattern(kBase + 90, 7, 3000));
    EXPECT_TRUE(o.ReadsPattern(kBase + 120, 70, 1000));
}

void EachCallDuringLongRead(uint32_t readerTimeoutMs, bool bridgeLite = false) {
    orvane::test::VbenchScenario scenario = kelvotest::PatternScenario();
    // The bridge-lite adapter sends a power report before it closes.
    if (bridgeLite) scenario.hid_devices[0].kind = "bridge-lite";
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    for (Other other : {Other::kPowerOff, Other::kPowerOn, Other::kReopen, Other::kMode}) {
        CallDuringLongRead(o, other, readerTimeoutMs);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, PowerAndReopenEndByTheirTimeOutDuringAnotherThreadsLongRead) {
    EachCallDuringLongRead(kLongReadMs);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, PowerAndReopenEndByTheirTimeOutDuringAnotherThreadsReadWithoutTimeOut) {
    EachCallDuringLongRead(TIMEOUT_INFINITE);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, OnABridgeLiteAdapterPowerAndReopenEndByTheirTimeOutDuringAnotherThreadsRead) {
    EachCallDuringLongRead(TIMEOUT_INFINITE, true);
}

// In step, a read with no time-out sends its request into a silence; the
// module answers again 3 s later. The read returns with its registers, and the
// handle's other reads (one waiting for it meanwhile) work.
KELVO_FLAT_CHILD_TEST(HidCallTurns, AReadWithoutTimeOutWhoseRequestWasLostReturnsOnceTheModuleAnswers) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-silence 0 3000"), "ok");
    std::vector<uint8_t> data(11, 0xEE);
    bool returned = false;
    {
        Call reader([&] { return o.Read(kBase + 40, data.data(), 11, TIMEOUT_INFINITE); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Another read waits for its turn, and gives up within its own time.
        uint8_t other[5];
        const auto start = Clock::now();
        EXPECT_EQ(o.Read(kBase + 60, other, sizeof other, 500), EErrorReadTimeout);
        EXPECT_LT(MsSince(start), 500 + kSlackMs);
        returned = reader.Returned(std::chrono::milliseconds(3000 + kAnswersAgainBoundMs));
        if (!returned) o.flat->Tplx_Destroy(o.handle);
        ASSERT_TRUE(returned) << "the read did not return once the module answered";
        EXPECT_EQ(reader.Result(), ESuccess);
    }
    for (uint32_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 90 + 10 * i), 7, 1000));
    o.flat->Tplx_Destroy(o.handle);
}

}  // namespace call_turns_test
