// Handles of one process on one HID device share one stream of the device's
// data reports, heard through the connection of the first handle opened.
// Through the flat functions: when that handle goes (destroyed, powered off)
// while another handle's read waits for its answer, the read still gets its
// own registers, and the handles left, and those made later, go on reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "flat_call.h"
#include "flat_handle.h"

namespace handle_going_test {

using kelvotest::FlatCall;
using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;
// The module's pace: the first handle goes well before the read's answer comes.
constexpr uint32_t kPaceMs = 600;
constexpr auto kGoesAfter = std::chrono::milliseconds(150);

// The first handle (o.handle) goes by `go` while the second handle's read waits.
void ReadGoesOnWhenTheFirstHandleGoes(const std::function<void(FlatHandle&)>& go) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    TplxHandle second = o.OpenAnother();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    ASSERT_EQ(o.bench.Control("hid-slow 0 " + std::to_string(kPaceMs)), "ok");
    std::vector<uint8_t> data(kCount, 0xEE);
    {
        FlatCall reader([&] { return o.ReadOn(second, kBase + 40, data.data(), kCount, 5000); });
        std::this_thread::sleep_for(kGoesAfter);
        go(o);
        ASSERT_TRUE(reader.Returned(std::chrono::seconds(10)));
        EXPECT_EQ(reader.Result(), ESuccess);
    }
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
    EXPECT_TRUE(o.ReadsPatternOn(second, kBase + 60, kCount, 3000));
    // A handle made now shares the device with the one left.
    TplxHandle third = o.OpenAnother();
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(o.ReadsPatternOn(third, kBase + 80, kCount, 3000));
    EXPECT_TRUE(o.ReadsPatternOn(second, kBase + 100, kCount, 3000));
    o.flat->Tplx_Destroy(third);
    o.flat->Tplx_Destroy(second);
    if (o.handle != nullptr) o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidHandleGoing, AReadGetsItsOwnRegistersWhenTheFirstHandleIsDestroyedUnderIt) {
    ReadGoesOnWhenTheFirstHandleGoes([](FlatHandle& o) {
        o.flat->Tplx_Destroy(o.handle);
        o.handle = nullptr;
    });
}

KELVO_FLAT_CHILD_TEST(HidHandleGoing, AReadGetsItsOwnRegistersWhenTheFirstHandleIsPoweredOffUnderIt) {
    ReadGoesOnWhenTheFirstHandleGoes([](FlatHandle& o) {
        EXPECT_EQ(o.flat->Tplx_PowerOff(o.handle, 0, 1000), ESuccess);
    });
}

// The first handle changes its device object for HID over I2C (its reports'
// form) while the second reads: the second's read still gets its own registers.
KELVO_FLAT_CHILD_TEST(HidHandleGoing, AReadGetsItsOwnRegistersWhenTheFirstHandleChangesItsDevice) {
    ReadGoesOnWhenTheFirstHandleGoes([](FlatHandle& o) {
        EXPECT_EQ(o.flat->Tplx_ConfigHidOverI2C(o.handle, 0, static_cast<ERmiAddress>(0), static_cast<EPullups>(0),
                                                static_cast<EPullups>(0), static_cast<EI2CSpeed>(0), eAttentionLow,
                                                1000),
                  ESuccess);
    });
}

}  // namespace handle_going_test
