// The full raw capacitance and high resistance tests against bench modules:
// a healthy sensor passes, each injected fault fails with its cells in the log.

#include <gtest/gtest.h>

#include <string>

#include "sensor/sensor_bench.h"
#include "tavrel/log/buffer.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/full_raw.h"
#include "tavrel/tests/high_resistance.h"

namespace full_raw_test {

using namespace sensor_bench;
using Pellumo::ConfigFile::PairMatrix;

// The upper limit comes first in each pair and the lower second. Swapped arguments would give a
// range that no value can meet.
PairMatrix Limits(int rows, int columns, double upper, double lower) {
    PairMatrix limit(rows, columns);
    for (auto& row : limit.pairs) {
        for (auto& pair : row) pair = {upper, lower};
    }
    return limit;
}

// The failures of a whole transmitter row as the log writes them.
std::string RowFailures(int transmitter) {
    std::string text;
    // Takes the electrode number, not the row index. For transmitter 6 the result runs from T6-R40
    // to T6-R57, 18 entries with a comma and a space between them.
    for (int k = 0; k < kColumns; ++k) {
        text += (k == 0 ? "" : ", ") + std::string("T") + std::to_string(transmitter) + "-R" +
                std::to_string(kFirstReceiver + k);
    }
    return text;
}

// Serves both image tests, full raw and high resistance, since Execute takes their common base
// type.
class ImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = SensorBench::Get();
        ASSERT_NE(bench_, nullptr);
        // The log buffer is shared by the whole program, so earlier text has to go before a search
        // can speak for this test.
        LogBuffer::Instance().Consume();
    }

    // Runs the whole frame; the console text lands in console_, the log in log_.
    int32_t Execute(IBaseTest& test, Module module) {
        const SensorBench::FrameRun run = bench_->Execute(test, module);
        console_ = run.console;
        log_ = run.log;
        return run.code;
    }

    SensorBench* bench_ = nullptr;
    std::string console_;
    std::string log_;
    // Larger than the 30 x 18 image of the bench. Spare limit cells do no harm, while too few make
    // the test fail, as CellsBeyondTheLimitMatrixFailWithAMessage shows.
    const PairMatrix fullRawLimit_ = Limits(36, 64, 2.5, 1.5);
};

TEST_F(ImageTest, AHealthySensorPassesTheFullRawCapacitanceTest) {
    FullRawCapacitanceTest test(TestSettings{}, &fullRawLimit_);
    EXPECT_EQ(Execute(test, kHealthy), kResultPass);
    EXPECT_NE(console_.find("FullRawCapacitanceTest test result on device " + bench_->Serial(kHealthy) + ": Pass"),
              std::string::npos)
        << console_;
    EXPECT_NE(log_.find("Bin #: 3\t\tName: FullRawCapacitanceTest\nTest Result: Pass"), std::string::npos) << log_;
    ASSERT_NE(test.Image(), nullptr);
    EXPECT_EQ(test.Image()->rows, kRows);
    EXPECT_EQ(test.Image()->columns, kColumns);
    // Row 29 and column 17 are the last cell of the 30 x 18 image, so a report that was read short
    // or shifted would show here.
    EXPECT_NEAR(test.Image()->At(29, 17), kBase, 0.021);
    EXPECT_TRUE(test.GetFailures().empty());
}

// The failures text is searched for directly behind "Failed on : ", so a partial list must be the
// beginning of the logged one.
struct FaultCase {
    const char* name;
    Module module;
    std::string failures;  // the log's list, or a part of it
};

class FullRawFaultTest : public ImageTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FullRawFaultTest, FailsOnTheFaultyCellsAsElectrodes) {
    FullRawCapacitanceTest test(TestSettings{}, &fullRawLimit_);
    EXPECT_EQ(Execute(test, GetParam().module), kResultFail);
    EXPECT_NE(log_.find("Test Result: Fail"), std::string::npos) << log_;
    EXPECT_NE(log_.find("Failed on : " + GetParam().failures), std::string::npos) << log_;
}

// The open transmitter fails all 18 cells of its row. The shorted receivers 42 and 43 fail on one
// transmitter after another, and the list runs row by row, so T2 gives both its cells before T3
// begins.
INSTANTIATE_TEST_SUITE_P(Faults, FullRawFaultTest,
                         ::testing::Values(FaultCase{"OpenTransmitter", kOpenTransmitter, RowFailures(6)},
                                           FaultCase{"ShortedReceivers", kShortedReceivers, "T2-R42, T2-R43, T3-R42"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The same module fails the high resistance test below and the extended one. This pins down that
// the range from 1.5 to 2.5 does not notice the fault.
TEST_F(ImageTest, AHighResistanceLineStaysWithinTheFullRawLimits) {
    FullRawCapacitanceTest test(TestSettings{}, &fullRawLimit_);
    EXPECT_EQ(Execute(test, kHighResistance), kResultPass);
}

TEST_F(ImageTest, AShortReportFailsWithoutJudgingAnything) {
    FullRawCapacitanceTest test(TestSettings{}, &fullRawLimit_);
    EXPECT_EQ(Execute(test, kShortReport), kResultFail);
    // 30 rows x 18 columns x 2 bytes per cell make 1080 bytes.
    const std::string message = "Could not read the 1080 bytes of report type 20 (result 4)";
    EXPECT_NE(console_.find(message), std::string::npos) << console_;
    EXPECT_NE(log_.find("FullRawCapacitanceTest: " + message), std::string::npos) << log_;
    // The result is a failure with no failed cells. ImageCaptured tells this case apart from an
    // image that was judged.
    EXPECT_TRUE(test.GetFailures().empty());
    EXPECT_FALSE(test.ImageCaptured());
}

TEST_F(ImageTest, NoRowsOrColumnsFailInsteadOfPassingAnEmptyImage) {
    FullRawCapacitanceTest test(TestSettings{}, &fullRawLimit_);
    testing::internal::CaptureStdout();
    // Bypasses the bench and names a device that does not exist, so both sizes stay 0. A loop over
    // no cells finds no failure, which is why an empty image needs its own check. Stdout is
    // captured by hand, as the bench's Execute is not used.
    EXPECT_EQ(test.Execute("NO-SUCH-DEVICE"), kResultFail);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("The sensor reports 0 rows and 0 columns: there is no image to judge"), std::string::npos)
        << console;
}

TEST_F(ImageTest, CellsBeyondTheLimitMatrixFailWithAMessage) {
    const PairMatrix small = Limits(20, kColumns, 2.5, 1.5);
    FullRawCapacitanceTest test(TestSettings{}, &small);
    EXPECT_EQ(Execute(test, kHealthy), kResultFail);
    // The limits cover 20 of 30 rows, so 10 rows x 18 columns = 180 cells have no limit, and each
    // of them counts as failed.
    ASSERT_EQ(test.GetFailures().size(), static_cast<size_t>(10 * kColumns));
    // The first uncovered row is index 20, electrode 2 + 20 = 22, at the first receiver, 40.
    EXPECT_EQ(test.GetFailures().front(), std::make_pair(kFirstTransmitter + 20, kFirstReceiver));
    EXPECT_NE(log_.find("the limits cover 20 x 18 cells of 30 x 18"), std::string::npos) << log_;
}

TEST_F(ImageTest, AHealthySensorPassesTheHighResistanceTest) {
    // This test judges a single row of three values, here against a range from 0.0 to 1.0.
    const PairMatrix limit = Limits(1, 3, 1.0, 0.0);
    HighResistanceTest test(TestSettings{}, &limit);
    EXPECT_EQ(Execute(test, kHealthy), kResultPass);
    ASSERT_NE(test.Image(), nullptr);
    // A healthy value of 0.5 lies in the middle of the range, well clear of both limits.
    EXPECT_DOUBLE_EQ(test.Image()->At(0, 2), 0.5);
    EXPECT_NE(log_.find("Bin #: 12\t\tName: HighResistanceTest\nTest Result: Pass"), std::string::npos) << log_;
}

TEST_F(ImageTest, AHighResistanceLineFailsTheHighResistanceTest) {
    const PairMatrix limit = Limits(1, 3, 1.0, 0.0);
    HighResistanceTest test(TestSettings{}, &limit);
    EXPECT_EQ(Execute(test, kHighResistance), kResultFail);
    // These cells are named by row and column index, not by electrode, because the three values do
    // not belong to transmitter and receiver crossings.
    EXPECT_NE(log_.find("Failed on : R0-C0, R0-C1, R0-C2"), std::string::npos) << log_;
}

TEST_F(ImageTest, AStuckCommandFailsTheHighResistanceTestWithItsMessage) {
    const PairMatrix limit = Limits(1, 3, 1.0, 0.0);
    HighResistanceTest test(TestSettings{}, &limit);
    EXPECT_EQ(Execute(test, kStuckCommand), kResultFail);
    EXPECT_NE(log_.find("HighResistanceTest: The device did not complete report type 4 (result 4099)"),
              std::string::npos)
        << log_;
    // No report means no values, so the run fails without blaming a cell.
    EXPECT_TRUE(test.GetFailures().empty());
}

}  // namespace full_raw_test
