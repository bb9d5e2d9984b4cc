// A HID call that waits for another thread's call on the same handle still ends
// by its own time-out, through the flat functions, and does what it says:
// power off, power on, reopen and a mode change while another thread reads a
// silent module for 10 s, or with no time-out. A power-off ends the read (30),
// sends the bridge-lite adapter's power report and closes the device; the
// others fail by their time-out and leave the device as it was, the read going
// on. And a read with no time-out whose request the silent module lost returns
// with its registers once the module answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flat_call.h"
#include "flat_handle.h"
#include "support/timing.h"

namespace call_turns_test {

using kelvotest::FlatHandle;
using kelvotest::MsSince;
using Call = kelvotest::FlatCall;
using Clock = kelvotest::FlatClock;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCallTimeoutMs = 1000;
// What a loaded machine may add to a call's own time.
constexpr long long kSlackMs = 1000;
constexpr uint32_t kLongReadMs = 10000;
// Once the module answers again, a read with no time-out returns within this.
constexpr long long kAnswersAgainBoundMs = 10000;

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

// What the call returns while the other thread's read holds the device past
// the call's time-out: a power-off waits that long, then ends the read and
// succeeds; the others give up (38 for power-on and reopen, which open the
// device; 7 for the mode's feature report).
EError Expected(Other other) {
    switch (other) {
        case Other::kPowerOff:
            return ESuccess;
        case Other::kPowerOn:
        case Other::kReopen:
            return EErrorFileAccessDenied;
        case Other::kMode:
            return EErrorWriteTimeout;
    }
    return ESuccess;
}

// The bench's state of the device shows `field` (e.g. "opens=0"), waited for
// a while: the bench hears a close a moment after the library made it.
::testing::AssertionResult DeviceShows(FlatHandle& o, const std::string& field) {
    std::string state;
    const bool shown = orvane::test::WaitUntil(
        [&] {
            state = o.bench.Control("hid 0") + " ";
            return state.find(" " + field + " ") != std::string::npos;
        },
        std::chrono::seconds(3));
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device's state is not " << field << ": " << state;
}

// The state the call leaves the device in: closed after a power-off (and, on
// the bridge-lite adapter, unpowered), else open on the module as before, in
// the mode it had.
void CheckDeviceLeft(FlatHandle& o, Other other, bool bridgeLite) {
    if (other == Other::kPowerOff) {
        EXPECT_TRUE(DeviceShows(o, "opens=0"));
        if (bridgeLite) {
            EXPECT_TRUE(DeviceShows(o, "powered=no"));
        }
        return;
    }
    EXPECT_TRUE(DeviceShows(o, "opens=1"));
    EXPECT_TRUE(DeviceShows(o, "powered=yes"));
    EXPECT_TRUE(DeviceShows(o, "mode=0"));
}

// One thread reads a silent module (its request is lost); another makes the
// call, which ends within its own time-out with its code. A power-off ends the
// read with 30 at once; any other call leaves it waiting: a read with 10 s then
// ends by its own time-out (the module stays silent), one with no time-out
// returns with its registers once the module answers again. The handle then
// reads again.
void CallDuringLongRead(FlatHandle& o, Other other, uint32_t readerTimeoutMs, bool bridgeLite) {
    SCOPED_TRACE(Name(other));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_TRUE(DeviceShows(o, "opens=1"));
    ASSERT_EQ(o.bench.Control("hid-silence 0 60000"), "ok");
    const bool unlimited = readerTimeoutMs == TIMEOUT_INFINITE;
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
                EXPECT_EQ(call.Result(), Expected(other));
                EXPECT_LT(call.Ms(), kCallTimeoutMs + kSlackMs);
                // A call that gives up has waited out its time-out.
                if (call.Result() != ESuccess) {
                    EXPECT_GE(call.Ms(), kCallTimeoutMs - 10);
                }
            }
        }
        if (!ended) {
            CheckDeviceLeft(o, other, bridgeLite);
            // The power-off ended the read; else a read with 10 s still waits
            // for the silent module.
            if (other == Other::kPowerOff) {
                EXPECT_TRUE(reader.Returned(std::chrono::milliseconds(kSlackMs)))
                    << "the power-off returned, the read under way did not";
            } else if (!unlimited) {
                EXPECT_FALSE(reader.Returned(std::chrono::milliseconds(0)));
            }
        }
        // The module stays silent for a read with 10 s: it can only time out.
        if (unlimited || other == Other::kPowerOff) {
            ASSERT_EQ(o.bench.Control("hid-silence 0 off"), "ok");
        }
        const auto bound = std::chrono::milliseconds(unlimited ? kAnswersAgainBoundMs : readerTimeoutMs + kSlackMs);
        if (!reader.Returned(bound)) {
            ADD_FAILURE() << "the reader did not return";
            if (!ended) o.flat->Tplx_Destroy(o.handle);
            ended = true;
        } else if (other == Other::kPowerOff) {
            EXPECT_EQ(reader.Result(), EErrorInvalidHandle);
        } else if (unlimited) {
            EXPECT_EQ(reader.Result(), ESuccess);
            for (uint32_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
        } else {
            EXPECT_EQ(reader.Result(), EErrorReadTimeout);
            EXPECT_GE(reader.Ms(), readerTimeoutMs - 10);
        }
        o.bench.Control("hid-silence 0 off");
    }
    if (ended) return;
    // Powered again where the call left it off; the device opens again.
    if (other == Other::kPowerOff) {
        ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, kCallTimeoutMs), ESuccess);
        EXPECT_TRUE(DeviceShows(o, "opens=1"));
        EXPECT_TRUE(DeviceShows(o, "powered=yes"));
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
        CallDuringLongRead(o, other, readerTimeoutMs, bridgeLite);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, DuringAnotherThreadsLongReadAPowerOffEndsItAndPowerOnReopenAndModeFailByTheirTimeOut) {
    EachCallDuringLongRead(kLongReadMs);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, DuringAnotherThreadsReadWithoutTimeOutAPowerOffEndsItAndPowerOnReopenAndModeFailByTheirTimeOut) {
    EachCallDuringLongRead(TIMEOUT_INFINITE);
}

KELVO_FLAT_CHILD_TEST(HidCallTurns, OnABridgeLiteAdapterAPowerOffEndsAnotherThreadsReadAndPowersTheModuleOff) {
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
