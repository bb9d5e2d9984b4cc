// The GPIO opens and shorts tests against bench modules: healthy pins pass,
// an open or shorted pin fails with its pin number in the log.

#include <gtest/gtest.h>

#include <sstream>

#include "sensor/sensor_bench.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/gpio.h"

namespace gpio_test {

using namespace sensor_bench;

// The opens flag picks which of the two tests runs, and expected holds one value per pin. It also
// decides which pins are judged: high ones for shorts, low ones for opens.
struct GpioCase {
    const char* name;
    bool opens;
    Module module;
    std::vector<uint8_t> expected;
    int32_t result;
    const char* failures;  // the log's list when it fails
};

class GpioTest : public ::testing::TestWithParam<GpioCase> {};

TEST_P(GpioTest, JudgesThePinsItLooksAt) {
    const GpioCase& c = GetParam();
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    GPIOTest test(TestSettings{}, c.opens, c.expected);
    std::ostringstream out;
    // One line break for each of the two pauses of the opens test. The shorts test asks nothing
    // and leaves them unread.
    std::istringstream enter("\n\n");
    test.SetConsole(out, enter);
    const SensorBench::FrameRun run = bench->Execute(test, c.module);
    EXPECT_EQ(run.code, c.result) << run.log;
    EXPECT_NE(run.log.find(std::string("\t\tName: ") + (c.opens ? "GpioOpens" : "GpioShorts")), std::string::npos);
    // For the case whose capture fails the list is empty, so this checks just that the "Failed on
    // : " line is there.
    if (c.result == kResultFail) {
        EXPECT_NE(run.log.find(std::string("Failed on : ") + c.failures), std::string::npos) << run.log;
    }
    if (c.opens) {
        // The whole output is compared, which fixes the order as well as the wording: the pins are
        // grounded first and opened second.
        EXPECT_EQ(out.str(),
                  "\n\n Connect the GPIO pins to ground.\nPress Enter to continue . . . \n"
                  "\n Open the GPIO pins.\nPress Enter to continue . . . \n");
    } else {
        EXPECT_EQ(out.str(), "");
    }
}

const std::vector<uint8_t> kAllLow(8, 0), kAllHigh(8, 1);

// The faulty module has pin 2 shorted and pin 1 open. In ShortedPinNotJudged the expected value at
// index 2 is 0, so the same short that fails the case before it goes unjudged and the run passes.
INSTANTIATE_TEST_SUITE_P(
    Pins, GpioTest,
    ::testing::Values(GpioCase{"ShortsHealthy", false, kHealthy, kAllHigh, kResultPass, ""},
                      GpioCase{"ShortedPin", false, kPinFaults, kAllHigh, kResultFail, "C2"},
                      // Only the pins expected high are judged by the shorts test.
                      GpioCase{"ShortedPinNotJudged", false, kPinFaults, {1, 1, 0, 1, 1, 1, 1, 1}, kResultPass, ""},
                      GpioCase{"OpensHealthy", true, kHealthy, kAllLow, kResultPass, ""},
                      GpioCase{"OpenPin", true, kPinFaults, kAllLow, kResultFail, "C1"},
                      // Opens with every pin expected high: nothing is judged.
                      GpioCase{"OpensNothingJudged", true, kPinFaults, kAllHigh, kResultPass, ""},
                      GpioCase{"CaptureFails", false, kStuckCommand, kAllHigh, kResultFail, ""}),
    [](const ::testing::TestParamInfo<GpioCase>& info) { return info.param.name; });

TEST(GpioCaptureTest, AFailedCaptureIsNotJudgedAndSaysWhy) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    GPIOTest test(TestSettings{}, false, kAllHigh);
    const SensorBench::FrameRun run = bench->Execute(test, kStuckCommand);
    EXPECT_EQ(run.code, kResultFail);
    // A failed capture must not be read as eight low pins, which would list every pin as shorted.
    // The failure list stays empty and the log gives the reason instead.
    EXPECT_TRUE(test.GetFailures().empty());
    EXPECT_NE(run.log.find("GpioShorts: The device did not complete report type 27 (result 4099)"), std::string::npos)
        << run.log;
}

}  // namespace gpio_test
