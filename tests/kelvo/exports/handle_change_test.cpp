// What a HID device still owes outlives the handle and the device object that
// asked for it, through the flat functions: a read gives up while the module's
// report for it comes late; a new handle on the device (or the handle's device
// replaced for HID over I2C) then reads other registers of the same length and
// gets its own bytes, never the late report's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flat_handle.h"

namespace handle_change_test {

using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;

enum class Change { kNewHandle, kConfigHidOverI2C };

void Apply(FlatHandle& o, Change change) {
    if (change == Change::kNewHandle) {
        o.flat->Tplx_Destroy(o.handle);
        o.handle = nullptr;
        ASSERT_EQ(o.flat->Tplx_CreateByTplxType(eTplxConnectionUsb, &o.handle), ESuccess);
        ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    } else {
        // A powered handle on a device that is not HID over I2C: powered off,
        // its device replaced by one of the SPB report form, powered on again.
        ASSERT_EQ(o.flat->Tplx_ConfigHidOverI2C(o.handle, 0, static_cast<ERmiAddress>(0), static_cast<EPullups>(0),
                                                static_cast<EPullups>(0), static_cast<EI2CSpeed>(0), eAttentionLow,
                                                1000),
                  ESuccess);
    }
}

// The module's reports come 400 ms, then 700 ms late; the first read gives up
// long before, and the handle or its device changes at once.
void LateReportThenChange(const orvane::test::VbenchScenario& scenario, Change change) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    for (const uint32_t slowMs : {400u, 700u}) {
        SCOPED_TRACE(slowMs);
        EXPECT_TRUE(o.ReadsPattern(kBase, 12, 3000));
        ASSERT_EQ(o.bench.Control("hid-slow 0 " + std::to_string(slowMs)), "ok");
        uint8_t gaveUp[kCount];
        EXPECT_EQ(o.Read(kBase + 3, gaveUp, kCount, 200), EErrorReadTimeout);
        Apply(o, change);
        if (::testing::Test::HasFatalFailure()) return;
        // Time enough for the late report, a catch-up and its own reply.
        std::vector<uint8_t> data(kCount, 0xEE);
        ASSERT_EQ(o.Read(kBase + 100, data.data(), kCount, 6000), ESuccess);
        for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 100 + i)) << i;
        ASSERT_EQ(o.bench.Control("hid-slow 0 0"), "ok");
        EXPECT_TRUE(o.ReadsPattern(kBase + 130, kCount, 3000));
    }
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidHandleChange, ANewHandleNeverTakesTheLateReportOfTheHandleBeforeOnACountingModule) {
    LateReportThenChange(kelvotest::PatternScenario(), Change::kNewHandle);
}

KELVO_FLAT_CHILD_TEST(HidHandleChange, ANewHandleNeverTakesTheLateReportOfTheHandleBeforeOnACountZeroModule) {
    LateReportThenChange(kelvotest::CountZeroPatternScenario(), Change::kNewHandle);
}

KELVO_FLAT_CHILD_TEST(HidHandleChange, ADeviceReplacedForHidOverI2CNeverTakesTheLateReportOfTheOneBefore) {
    LateReportThenChange(kelvotest::PatternScenario(), Change::kConfigHidOverI2C);
}

// On a module whose count byte says 0, answering in 150 ms: a one-byte read
// gives up, its report late. The next read's catch-up pair meets that report
// first: as the pair's first answer its zero padding would repeat, so no pair
// can tell, and the read fails, the pair's own answers later still. The handle
// goes with them to come: the next handle gets back in step before it takes a
// report, and reads its own registers.
KELVO_FLAT_CHILD_TEST(HidHandleChange, ANewHandleNeverTakesTheLateReportsOfOneWhoseCatchUpCouldNotTell) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::CountZeroPatternScenario()));
    ASSERT_EQ(o.bench.Control("hid-slow 0 150"), "ok");
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 3000));
    EXPECT_TRUE(o.ReadsPattern(kBase + 20, 12, 3000));
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late 450"), "ok");
    uint8_t gaveUp[kCount];
    EXPECT_EQ(o.Read(kBase + 3, gaveUp, 1, 300), EErrorReadTimeout);
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late 1500"), "ok");
    EXPECT_EQ(o.Read(kBase + 40, gaveUp, kCount, 3000), EErrorUsbReadFailed);
    Apply(o, Change::kNewHandle);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<uint8_t> data(kCount, 0xEE);
    ASSERT_EQ(o.Read(kBase + 100, data.data(), kCount, 6000), ESuccess);
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 100 + i)) << i;
    EXPECT_TRUE(o.ReadsPattern(kBase + 130, kCount, 3000));
    o.flat->Tplx_Destroy(o.handle);
}

}  // namespace handle_change_test
