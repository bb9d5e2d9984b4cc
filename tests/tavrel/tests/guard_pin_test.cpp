// The guard-pin short test against bench modules.

#include <gtest/gtest.h>

#include "sensor/sensor_bench.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/guard_pin.h"

namespace guard_pin_test {

using namespace sensor_bench;

// Thirteen expected bytes stand for thirteen guard pins, and 0 means that the pin is not shorted.
TEST(GuardPinShortTest, HealthyGuardPinsPassWithAFullPassMap) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    GuardPinShortTest test(TestSettings{}, std::vector<uint8_t>(13, 0));
    const SensorBench::FrameRun run = bench->Execute(test, kHealthy);
    EXPECT_EQ(run.code, kResultPass);
    EXPECT_NE(run.log.find("Bin #: 50\t\tName: GuardPinShort\nTest Result: Pass"), std::string::npos) << run.log;
    // One flag per expected byte, and a false flag is a pin measured as not shorted.
    EXPECT_EQ(test.MeasuredPins(), std::vector<bool>(13, false));
}

TEST(GuardPinShortTest, AShortedGuardPinFailsWithItsLabel) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    GuardPinShortTest test(TestSettings{}, std::vector<uint8_t>(13, 0));
    const SensorBench::FrameRun run = bench->Execute(test, kPinFaults);
    EXPECT_EQ(run.code, kResultFail);
    EXPECT_NE(run.log.find("Failed on : Guard Pin- 4  "), std::string::npos) << run.log;
    // The flag at index 4 belongs to the pin that the log labels 4, so labels count from 0.
    EXPECT_TRUE(test.MeasuredPins()[4]);
}

TEST(GuardPinShortTest, TheByteIsComparedNotTheBit) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    std::vector<uint8_t> expected(13, 0);
    // A set pin measures as 1. Taken as a truth value, 2 would also count as set and match;
    // compared as bytes, 1 and 2 differ and the pin fails.
    expected[4] = 2;
    GuardPinShortTest test(TestSettings{}, expected);
    EXPECT_EQ(bench->Execute(test, kPinFaults).code, kResultFail);
    // Failures are stored as {0, pin}. The other twelve pins measure 0 as expected and add no
    // entry.
    EXPECT_EQ(test.GetFailures(), (Failures{{0, 4}}));
}

}  // namespace guard_pin_test
