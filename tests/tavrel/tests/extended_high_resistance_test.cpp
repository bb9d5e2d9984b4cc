// The extended high resistance test against bench modules: a reference
// collected from a healthy sensor, the operator's prompts, the button
// exclusions and the faults it catches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "sensor/sensor_bench.h"
#include "tavrel/log/buffer.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/extended_high_resistance.h"

namespace extended_high_resistance_test {

using namespace sensor_bench;
using Pellumo::ConfigFile::Matrix;
using Pellumo::ConfigFile::PairMatrix;

// One row and one column more than the 36 x 64 cells of FullRawLimits: the extra ones hold the
// electrode limits.
constexpr int kLimitRows = 37, kLimitColumns = 65;

// The sheet's shape: pixel limits in the body, a transmitter limit per row in
// the last column and a receiver limit per column in the last row.
Matrix ExtendedLimits(double pixel, double electrode) {
    Matrix limit(kLimitRows, kLimitColumns);
    for (int i = 0; i < kLimitRows; ++i) {
        for (int j = 0; j < kLimitColumns; ++j) {
            // The corner cell belongs to both edges and gets the electrode value too.
            const bool edge = i == kLimitRows - 1 || j == kLimitColumns - 1;
            limit.values[static_cast<size_t>(i)][static_cast<size_t>(j)] = edge ? electrode : pixel;
        }
    }
    return limit;
}

// The limits of the full raw run inside each capture, as an {upper, lower} pair per cell. They are
// wide enough for the healthy module, so a failure in these tests comes from the extended
// judgement.
PairMatrix FullRawLimits() {
    PairMatrix limit(36, 64);
    for (auto& row : limit.pairs) {
        for (auto& pair : row) pair = {2.5, 1.5};
    }
    return limit;
}

// Each test gets fresh streams and strings, but the bench and the log buffer are single instances
// shared by the whole program, so their state carries over from one test to the next.
class ExtendedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = SensorBench::Get();
        ASSERT_NE(bench_, nullptr);
        // Text left in the shared log by an earlier test would otherwise satisfy or break the
        // searches made here.
        LogBuffer::Instance().Consume();
    }

    // A null reference gives a test that must collect one first or fail. The pixel limit acts as a
    // floor and the electrode limit as a ceiling: a deviation of 0.0 lies above -0.1 and below
    // 0.1, so the default limits pass a healthy sensor, while 1.0 and -1.0 turn the same zeros
    // into failures.
    std::unique_ptr<ExtendedHighResistanceTest> Make(const Matrix* reference, uint8_t ask = 0,
                                                     const Matrix& limit = ExtendedLimits(-0.1, 0.1)) {
        TestSettings settings;
        settings.AskForUserInputs = ask;
        auto test = std::make_unique<ExtendedHighResistanceTest>(settings, &fullRawLimit_, limit, reference);
        // Prompts and answers go through the fixture's streams, so a run never waits for a
        // keyboard and its questions can be read back afterwards.
        test->SetConsole(prompts_, answers_);
        return test;
    }

    // Keeps the console and log text of the latest run; a second call replaces both, so check them
    // before running again.
    int32_t Execute(ExtendedHighResistanceTest& test, Module module) {
        const SensorBench::FrameRun run = bench_->Execute(test, module);
        console_ = run.console;
        log_ = run.log;
        return run.code;
    }

    // A reference averaged from two captures of the healthy sensor.
    void Collect(ExtendedHighResistanceTest& test) {
        // CollectReference is called directly here and not through the bench's Execute, so the
        // bench has to be put on the healthy module by hand.
        bench_->Reset(kHealthy);
        testing::internal::CaptureStdout();
        ASSERT_EQ(test.CollectReference(bench_->Serial(kHealthy), 2), kResultPass);
        testing::internal::GetCapturedStdout();
        // The two captures write log text of their own. It is dropped so that later searches see
        // the judged run alone.
        LogBuffer::Instance().Consume();
    }

    SensorBench* bench_ = nullptr;
    // The tested object is given the address of this matrix, so it lives in the fixture and
    // outlasts the object made in the test body.
    const PairMatrix fullRawLimit_ = FullRawLimits();
    std::ostringstream prompts_;
    std::istringstream answers_;
    std::string console_;
    std::string log_;
};

TEST_F(ExtendedTest, ACollectedReferenceIsTheRoundedAverageAndAHealthySensorPasses) {
    auto test = Make(nullptr);
    // A fatal failure inside Collect leaves that helper and not the caller. This wrapper stops the
    // test too, before it uses a reference that was never collected.
    ASSERT_NO_FATAL_FAILURE(Collect(*test));
    ASSERT_NE(test->Reference(), nullptr);
    EXPECT_EQ(test->Reference()->rows, kRows);
    EXPECT_EQ(test->Reference()->columns, kColumns);
    EXPECT_NEAR(test->Reference()->At(0, 0), kBase, 0.021);

    EXPECT_EQ(Execute(*test, kHealthy), kResultPass);
    EXPECT_NE(log_.find("Bin #: 31\t\tName: ExtendedHighResistanceTest\nTest Result: Pass"), std::string::npos) << log_;
    // Every capture is a full raw capacitance run of its own.
    EXPECT_NE(log_.find("Name: FullRawCapacitanceTest\nTest Result: Pass"), std::string::npos) << log_;
    EXPECT_NE(log_.find("TxROE"), std::string::npos);
    // Reference and image both come from the healthy module, so no deviation remains.
    for (double deviation : test->TransmitterDeviations()) EXPECT_DOUBLE_EQ(deviation, 0.0);
}

TEST_F(ExtendedTest, AHighResistanceLineFailsItsTransmitterAndItsFarPixels) {
    auto test = Make(nullptr);
    ASSERT_NO_FATAL_FAILURE(Collect(*test));
    EXPECT_EQ(Execute(*test, kHighResistance), kResultFail);
    ASSERT_EQ(test->TransmitterDeviations().size(), static_cast<size_t>(kRows));
    // The vector is indexed by image row: row 7 is electrode 9, because the transmitters start at
    // 2. The deviation must exceed 0.1, the electrode limit that Make sets by default.
    EXPECT_GT(test->TransmitterDeviations()[7], 0.1);
    // Transmitter 7 (electrode 9) as the electrode itself, once; its far pixels as cells.
    const Failures& failures = test->GetFailures();
    // A column of -1 marks a failure of the transmitter itself. Counting, where a plain search
    // would do for presence, also catches an entry listed twice.
    EXPECT_EQ(std::count(failures.begin(), failures.end(), std::make_pair(9, -1)), 1);
    // The last receiver is 40 + 18 - 1 = 57, the R57 looked for in the log below.
    EXPECT_EQ(std::count(failures.begin(), failures.end(), std::make_pair(9, kFirstReceiver + kColumns - 1)), 1);
    // The electrode stands after its pixels and closes the list, hence the line break in the
    // searched text.
    EXPECT_NE(log_.find("T9-R57, T9\n"), std::string::npos) << log_;
    // The second search starts one character past the first hit, so finding nothing proves that
    // the pixel is listed once.
    EXPECT_EQ(log_.find("T9-R57", log_.find("T9-R57") + 1), std::string::npos) << log_;
    EXPECT_NE(log_.find("Test Result: Fail"), std::string::npos);
}

// Comparisons with NaN are false, so a check that looks for a value beyond its limit would find no
// fault. The cases put one NaN into each kind of limit and into the reference, and each must fail
// on a sensor that is otherwise healthy.
TEST_F(ExtendedTest, AValueThatIsNotANumberNeverPasses) {
    auto collector = Make(nullptr);
    ASSERT_NO_FATAL_FAILURE(Collect(*collector));
    // A copy, so that each case can spoil its own image and the last run can still use the
    // untouched one.
    const Matrix reference = *collector->Reference();
    struct Case {
        const char* what;
        int row, column;  // in the limit sheet, or (-1, -1): in the reference
    };
    const Case cases[] = {{"pixel limit", 0, 0},
                          {"transmitter limit", 0, kLimitColumns - 1},
                          {"receiver limit", kLimitRows - 1, 0},
                          {"reference", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Limit and image are made anew for each case, so one case's NaN cannot cause the next
        // one's failure. Both are declared before the test object that uses them and so outlive
        // it.
        Matrix limit = ExtendedLimits(-0.1, 0.1);
        Matrix image = reference;
        if (c.row >= 0) {
            limit.values[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)] = std::nan("");
        } else {
            image.values[0][0] = std::nan("");
        }
        auto test = Make(&image, 0, limit);
        EXPECT_EQ(Execute(*test, kHealthy), kResultFail);
    }
    // The same sensor with numbers everywhere passes.
    auto test = Make(&reference);
    // The control run: with the same reference and limits but no NaN it passes, so the failures
    // above come from the NaN alone.
    EXPECT_EQ(Execute(*test, kHealthy), kResultPass);
}

TEST_F(ExtendedTest, ButtonElectrodesAreLeftOutByElectrodeNumber) {
    // Limits no pixel and no electrode can meet: only the button's row,
    // column and pixel (transmitter 5 at row 3, receiver 42 at column 2) pass.
    auto test = Make(nullptr, 0, ExtendedLimits(1.0, -1.0));
    ASSERT_NO_FATAL_FAILURE(Collect(*test));
    EXPECT_EQ(Execute(*test, kHealthy), kResultFail);
    const Failures& failures = test->GetFailures();
    auto has = [&](int row, int column) {
        return std::find(failures.begin(), failures.end(), std::make_pair(row, column)) != failures.end();
    };
    EXPECT_FALSE(has(5, 42));  // the button's pixel
    // The neighbours on the button's transmitter and on its receiver still fail. Just the crossing
    // pixel is left out of the pixel check, not the whole row or column.
    EXPECT_TRUE(has(5, 43));
    EXPECT_TRUE(has(6, 42));
    // Electrode failures name the electrode alone (receiver r as (-1, r), transmitter t as (t, -1)),
    // each once; the button's electrodes are left out.
    auto count = [&](int row, int column) { return std::count(failures.begin(), failures.end(), std::make_pair(row, column)); };
    EXPECT_EQ(count(-1, 42), 0);
    EXPECT_EQ(count(-1, 43), 1);
    EXPECT_EQ(count(5, -1), 0);
    EXPECT_EQ(count(6, -1), 1);
    // These are 2 + 30 - 1 = 31 and 40 + 18 - 1 = 57. The image's last row and column hold
    // ordinary pixels and must not be mixed up with the electrode limits, which sit in the last
    // row and column of the larger sheet.
    const int lastTransmitter = kFirstTransmitter + kRows - 1, lastReceiver = kFirstReceiver + kColumns - 1;
    EXPECT_EQ(count(lastTransmitter, 43), 1);  // a pixel, once
    EXPECT_EQ(count(6, lastReceiver), 1);
}

// Make leaves AskForUserInputs at 0, so the missing reference cannot be asked for and the run must
// fail with no prompt.
TEST_F(ExtendedTest, WithoutAReferenceOrAQuestionItFailsWithoutCapturing) {
    auto test = Make(nullptr);
    EXPECT_EQ(Execute(*test, kHealthy), kResultFail);
    EXPECT_EQ(prompts_.str(), "");
    // A capture would leave this name in the log, as the healthy run in the first test shows.
    EXPECT_EQ(log_.find("FullRawCapacitanceTest"), std::string::npos) << log_;
}

// The answers are read in order from one text: first the reply to the collection question, then
// the number of samples. An empty shown text means that no further prompt is checked.
struct PromptCase {
    const char* name;
    std::string answers;
    int32_t result;
    bool collected;
    const char* shown;  // a text the prompts must show, if any
};

class ExtendedPromptTest : public ExtendedTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(ExtendedPromptTest, TheOperatorsAnswersDecideTheCollection) {
    const PromptCase& c = GetParam();
    answers_.str(c.answers);
    auto test = Make(nullptr, 1);
    // With no reference at the start, a successful collection is enough for a pass even on this
    // module. With a reference already held, the same module fails, as
    // ADeviceThatDoesNotMeasureIsLoggedAsNotMeasured shows.
    EXPECT_EQ(Execute(*test, kNotMeasured), c.result);
    EXPECT_EQ(test->Reference() != nullptr, c.collected);
    EXPECT_NE(prompts_.str().find("Reference image is not available, \n\t enter 'yes' to collect refernce image"),
              std::string::npos);
    if (c.shown[0] != '\0') {
        EXPECT_NE(prompts_.str().find(c.shown), std::string::npos) << prompts_.str();
    }
}

// The name function turns each case's name into part of the test name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExtendedPromptTest,
    ::testing::Values(
        // Query 10 says the device does not take the measurement: the collection decides.
        PromptCase{"CapitalYesCollects", "YES\n2\n", kResultPass, true, "Enter the number of samples"},
        PromptCase{"OneLetterIsNo", "y\n", kResultFail, false, ""},
        PromptCase{"ZeroSamples", "yes\n0\n", kResultFail, false, "Invalid number of samples, exiting test execution."},
        PromptCase{"NoDigits", "yes\nabc\n", kResultFail, false, "Invalid number of samples"}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return info.param.name; });

TEST_F(ExtendedTest, ADeviceThatDoesNotMeasureIsLoggedAsNotMeasured) {
    auto test = Make(nullptr);
    ASSERT_NO_FATAL_FAILURE(Collect(*test));
    EXPECT_EQ(Execute(*test, kNotMeasured), kResultFail);
    EXPECT_NE(log_.find("ExtendedHighResistanceTest: Not measured"), std::string::npos) << log_;
    // Without a measurement there is nothing to compare, so no deviations may appear beside the
    // failure.
    EXPECT_TRUE(test->TransmitterDeviations().empty());
}

TEST_F(ExtendedTest, AReferenceSmallerThanTheImageFailsWithItsMessage) {
    // The image is 30 x 18, so a 10 x 10 reference has no value for most of its pixels.
    const Matrix small(10, 10);
    auto test = Make(&small);
    EXPECT_EQ(Execute(*test, kHealthy), kResultFail);
    EXPECT_NE(prompts_.str().find("The reference baseline is not enough for this test."), std::string::npos);
}

TEST_F(ExtendedTest, CapturesOfAnotherSizeOrWithoutAnImageLeaveNoReference) {
    auto test = Make(nullptr);
    bench_->Reset(kShortReport);
    testing::internal::CaptureStdout();
    // The Collect helper does not fit here, since it selects the healthy module and demands a
    // pass.
    EXPECT_EQ(test->CollectReference(bench_->Serial(kShortReport), 2), kResultFail);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(test->Reference(), nullptr);
    // Samples are counted from 1 in the message, so this names the first of the two captures asked
    // for.
    EXPECT_NE(console.find("Reference sample 1 gave no image: no reference image"), std::string::npos) << console;
}

TEST_F(ExtendedTest, StaleDeviationsOfAnEarlierDeviceAreNotKept) {
    auto test = Make(nullptr);
    ASSERT_NO_FATAL_FAILURE(Collect(*test));
    EXPECT_EQ(Execute(*test, kHighResistance), kResultFail);
    // Shows that the first run did fill the deviations; without this check, the empty lists after
    // the failed capture would prove nothing about clearing them.
    ASSERT_FALSE(test->TransmitterDeviations().empty());
    EXPECT_EQ(Execute(*test, kShortReport), kResultFail);
    EXPECT_TRUE(test->TransmitterDeviations().empty());
    EXPECT_TRUE(test->ReceiverDeviations().empty());
}

}  // namespace extended_high_resistance_test
