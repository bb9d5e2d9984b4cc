// The transmitter/receiver short test against bench modules.

#include <gtest/gtest.h>

#include "sensor/sensor_bench.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/trx.h"

namespace trx_test {

using namespace sensor_bench;

// The healthy module measures 0 on the pins, so the 1 expected at pin 35 would be a mismatch if
// that pin were judged. The pass shows that pins outside both electrode lists are skipped.
TEST(TrxShortTest, HealthyElectrodesPassAndUnusedPinsAreNotJudged) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    std::vector<uint8_t> expected(100, 0);
    // Pins 32-39 are neither transmitters (2-31) nor receivers (40-57).
    expected[35] = 1;
    TRXTests test(TestSettings{}, expected);
    const SensorBench::FrameRun run = bench->Execute(test, kHealthy);
    EXPECT_EQ(run.code, kResultPass) << run.log;
    EXPECT_NE(run.log.find("Bin #: 37\t\tName: TRxToTRxAndTRxToVddTest\nTest Result: Pass"), std::string::npos);
    // The measured bits come in whole bytes: 13 x 8 = 104, four more than the 100 expected values.
    EXPECT_EQ(test.MeasuredBits().size(), 104u);
}

// Pin 10 lies among the transmitters 2-31, so unlike pin 35 above it is judged. The log names it
// C10 and the failure list holds it as {0, 10}.
TEST(TrxShortTest, AShortedElectrodePinFails) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    TRXTests test(TestSettings{}, std::vector<uint8_t>(100, 0));
    const SensorBench::FrameRun run = bench->Execute(test, kPinFaults);
    EXPECT_EQ(run.code, kResultFail);
    EXPECT_NE(run.log.find("Failed on : C10"), std::string::npos) << run.log;
    EXPECT_EQ(test.GetFailures(), (Failures{{0, 10}}));
}

// Judging is limited to listed electrodes, so empty lists would leave no pin to fail and the run
// would look like a pass. The test must notice this and fail with its own message.
TEST(TrxShortTest, ADeviceWithoutElectrodeListsFailsInsteadOfPassingUnjudged) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    TRXTests test(TestSettings{}, std::vector<uint8_t>(100, 0));
    const SensorBench::FrameRun run = bench->Execute(test, kNoElectrodeLists);
    EXPECT_EQ(run.code, kResultFail);
    EXPECT_NE(run.log.find("TRxToTRxAndTRxToVddTest: The device names no transmitter or receiver electrodes: no pin "
                           "can be judged"),
              std::string::npos)
        << run.log;
}

}  // namespace trx_test
