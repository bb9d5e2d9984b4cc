// The test factory: codes, limit hand-over (with a workbook written by xlwt and
// a common-limit file) and the limit-to-byte conversion, and the test plan printout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tavrel/plan/factory.h"
#include "tavrel/plan/runner.h"
#include "tavrel/tests/extended_high_resistance.h"

namespace factory_test {

using namespace Pellumo::ConfigFile;

// Notes what the factory hands over.
class CapturingTest : public ICommonTest {
  public:
    int32_t Run(const std::string&) override { return 1; }
    // Keeps the address and copies nothing, so a test can check that it was handed the holder's
    // own pairs.
    void SetLimit(const PairMatrix* limit) override { limit_ = limit; }
    void SetExpectedData(std::vector<uint8_t> bytes) override {
        expected = bytes;
        // Tells an empty list that was handed over from no call at all, which would leave the
        // vector empty just the same.
        expectedSet = true;
    }
    const PairMatrix* Limit() const { return limit_; }

    std::vector<uint8_t> expected;
    bool expectedSet = false;
};

// Worked values: 300 is 0x12C, whose low byte 0x2C is 44, and -1 has 0xFF as its low byte. 1e300
// is clamped to the largest int, 0x7FFFFFFF, which ends in 0xFF, and -1e300 to the smallest,
// 0x80000000, which ends in 0x00.
TEST(LimitByteTest, TruncatesTowardZeroKeepsTheLowByteAndClampsWhatNoIntHolds) {
    const struct {
        double value;
        uint8_t byte;
    } cases[] = {
        {13.9, 13},    {-1.0, 0xFF},   {300.0, 44},  {-0.9, 0},
        {1e300, 0xFF}, {-1e300, 0x00},
        {std::numeric_limits<double>::infinity(), 0xFF},
    };
    for (const auto& c : cases) EXPECT_EQ(LimitByte(c.value), c.byte) << c.value;
}

TEST(FactoryCodesTest, TestIdsMapToTheirCodesAndOthersToNone) {
    const std::vector<std::pair<int32_t, int32_t>> codes = {
        {1, 26}, {4, 44}, {8, 3}, {9, 12}, {10, 23}, {11, 43}, {12, 42}, {13, 31}, {18, 37}, {19, 50}};
    // The range runs past both ends of the table and through its gaps, so ids such as -1, 2 and 20
    // are checked to give 0.
    for (int32_t id = -1; id <= 20; ++id) {
        int32_t expected = 0;
        for (const auto& [known, code] : codes) {
            if (known == id) expected = code;
        }
        EXPECT_EQ(TestCodeOf(id), expected) << id;
    }
    const std::vector<std::pair<int32_t, std::string>> made = {
        {3, "FullRawCapacitanceTest"}, {12, "HighResistanceTest"},   {23, "AttentionTest"},
        {26, "ConfigIDTest"},          {31, "ExtendedHighResistanceTest"}, {37, "TRxToTRxAndTRxToVddTest"},
        {42, "GpioShorts"},            {43, "GpioOpens"},            {44, "ThqaTest"},
        {50, "GuardPinShort"}};
    for (const auto& [code, name] : made) {
        auto test = MakeTestObject(code);
        ASSERT_NE(test, nullptr) << code;
        EXPECT_EQ(test->GetName(), name);
        EXPECT_EQ(test->Code(), code);
    }
    // Code 0 is what TestCodeOf gives for an id it does not know, so such an id ends in a null
    // pointer here and not in a test object.
    EXPECT_EQ(MakeTestObject(0), nullptr);
    EXPECT_EQ(MakeTestObject(99), nullptr);
}

class HandOverTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, because writing the workbook starts a Python
    // process. The tests share the loaded holder and must leave it unchanged; it is passed to them
    // as a pointer to const.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempFolder("tavrel-factory");
        const std::string workbook = *folder_ / "limits.xls";
        const std::string command = std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + workbook;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // ThqaTest is given a limit under another name on purpose: the missing-limit test needs an
        // entry that exists but has no 'Blob'.
        testsupport::WriteWholeFile(*folder_ / "common.xml", R"(<?xml version="1.0"?>
<CommonTestLimit>
  <Test Name="ConfigIDTest"><Limit Name="ID" Type="ByteArray" Value="01020AFF"/></Test>
  <Test Name="ThqaTest"><Limit Name="Other" Type="ByteArray" Value="00"/></Test>
</CommonTestLimit>
)");
        holder_ = new LimitHolder;
        ASSERT_TRUE(holder_->LoadSensorLimits(workbook)) << holder_->ErrorText();
        ASSERT_TRUE(holder_->LoadCommonLimits(*folder_ / "common.xml")) << holder_->ErrorText();
    }
    static void TearDownTestSuite() {
        // Both pointers start as null, so this also holds when the setup stopped at a failed
        // assertion before the holder was made.
        delete holder_;
        delete folder_;
    }

    static testsupport::TempFolder* folder_;
    static LimitHolder* holder_;
};

testsupport::TempFolder* HandOverTest::folder_ = nullptr;
LimitHolder* HandOverTest::holder_ = nullptr;

TEST_F(HandOverTest, EachCodeGetsItsLimits) {
    std::string message;
    CapturingTest raw;
    EXPECT_TRUE(HandOverLimits(raw, 3, holder_, message)) << message;
    // Sensor limits are looked up by test id, not by code: id 8 is the one that maps to code 3.
    EXPECT_EQ(raw.Limit(), &holder_->FindSensorLimit(8)->pairs);

    CapturingTest shorts;
    EXPECT_TRUE(HandOverLimits(shorts, 42, holder_, message)) << message;
    EXPECT_EQ(shorts.expected.size(), 8u);

    CapturingTest guard;
    EXPECT_TRUE(HandOverLimits(guard, 50, holder_, message)) << message;
    // Code 50 gets thirteen bytes, all zero but the last, which is 13.
    std::vector<uint8_t> thirteen(13, 0);
    thirteen[12] = 13;
    EXPECT_EQ(guard.expected, thirteen);

    CapturingTest configId;
    EXPECT_TRUE(HandOverLimits(configId, 26, holder_, message)) << message;
    // The Value text is read as hex digits, two to a byte: 01020AFF gives four bytes.
    EXPECT_EQ(configId.expected, (std::vector<uint8_t>{0x01, 0x02, 0x0A, 0xFF}));

    CapturingTest attention;
    EXPECT_TRUE(HandOverLimits(attention, 23, holder_, message));
    // Code 23 takes no limits: the call succeeds without handing over any bytes or pairs.
    EXPECT_FALSE(attention.expectedSet);
    EXPECT_EQ(attention.Limit(), nullptr);
}

TEST_F(HandOverTest, TheExtendedTestsCaptureTakesTheFullRawPairsAndTheTestItsOwnSheets) {
    TestSettings settings;
    settings.AskForUserInputs = 1;
    auto made = MakeTestObject(31, settings);
    // The factory returns the base type; the cast reaches the accessors of the extended test and
    // fails the assertion below if code 31 makes another type.
    auto* test = dynamic_cast<ExtendedHighResistanceTest*>(made.get());
    ASSERT_NE(test, nullptr);
    std::string message;
    EXPECT_TRUE(HandOverLimits(*test, 31, holder_, message)) << message;
    // The inner capture test gets the pairs of id 8, the same ones code 3 is given, while the
    // outer test gets its own limits and reference.
    EXPECT_EQ(test->CaptureTest().GetLimit(), &holder_->FindSensorLimit(8)->pairs);
    // The last column of the extended sheet holds one limit per transmitter.
    ASSERT_FALSE(test->TransmitterLimits().empty());
    EXPECT_EQ(test->TransmitterLimits()[0], 101);
    ASSERT_NE(test->Reference(), nullptr);

    auto bare = MakeTestObject(31, settings);
    EXPECT_FALSE(HandOverLimits(*bare, 31, nullptr, message));
    EXPECT_EQ(message, "Limits of ExtendedHighResistanceTest are missing");
}

TEST_F(HandOverTest, AByteLimitCellThatHoldsNoNumberIsReportedAndTheTestGetsNothingToPassOn) {
    // Row 1 of the GpioOpens sheet: 10, 20, "2.5", "text", 50, 60, 70, 80.
    CapturingTest opens;
    std::string message;
    // The text "2.5" in column 3 passes as a number; the first cell refused is "text" in column 4.
    // The message counts rows and columns from 1.
    EXPECT_FALSE(HandOverLimits(opens, 43, holder_, message));
    EXPECT_EQ(message, "Limits of GpioOpens: the cell in row 1, column 4 is not a number");
    // The setter is called, but with an empty list: the bytes already read from columns 1 to 3 are
    // not passed on as a shorter limit.
    EXPECT_TRUE(opens.expectedSet);
    EXPECT_TRUE(opens.expected.empty());
}

TEST_F(HandOverTest, AMissingLimitIsReportedAndTheTestGetsNothingToPassOn) {
    // Only the first case has a holder, whose ThqaTest entry lacks the limit asked for. The rest
    // pass null, which is reported with the same messages as a missing limit and not followed.
    const struct {
        int32_t code;
        const LimitHolder* limits;
        std::string message;
    } cases[] = {
        {44, holder_, "Limit 'Blob' of ThqaTest is missing"},
        {26, nullptr, "Limit 'ID' of ConfigIDTest is missing"},
        {3, nullptr, "Limits of FullRawCapacitanceTest are missing"},
        {42, nullptr, "Limits of GpioShorts are missing"},
        {37, nullptr, "Limits of TRxToTRxAndTRxToVddTest are missing"},
    };
    for (const auto& c : cases) {
        // A new test object for each case, so nothing handed over in an earlier one can hide a
        // result.
        CapturingTest test;
        std::string message;
        EXPECT_FALSE(HandOverLimits(test, c.code, c.limits, message)) << c.code;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(test.Limit(), nullptr);
        EXPECT_TRUE(test.expected.empty());
    }
}

TEST(TestPlanTest, PrintsEveryItemAndOptionAndCreatesTheEnabledTestsInListOrder) {
    auto configuration = std::make_shared<QubrikConfigFile>();
    configuration->TestItems.Phase = 2;
    auto add = [&](int32_t id, const char* name, bool enable, int32_t timeout) {
        TestItem item;
        item.Id = id;
        item.Name = name;
        item.Enable = enable;
        item.TimeoutSecond = timeout;
        // The flags not set here keep their defaults, which the plan prints as 1: both disable
        // flags and the reset at the end.
        item.SetNoSleep = false;
        configuration->TestItems.Items.Add(item);
    };
    // Id 2 has no test code, so this item is printed in the plan although it is enabled and no
    // test is made for it.
    add(2, "MoraineIDTest", true, 30);
    add(10, "AttentionTest", true, 5);
    add(8, "FullRawCapacitanceTest", false, 30);
    add(1, "ConfigIDTest", true, 7);
    // The value True is printed as 1 and no as 0. The options come out in name order, so the one
    // inserted second is printed first.
    configuration->Options.Insert("TakeUserApprovalToExecute", "True");
    configuration->Options.Insert("PauseAtTheEnd", "no");

    TestRunner runner;
    std::ostringstream out;
    EXPECT_EQ(PrintTestPlan(runner, configuration, out), 0);
    // The percent sign marks the place of the Enable digit, which the lambda below fills in for
    // each item.
    const std::string item = ": \n    Enable: %\n    Disable interrupt: 1\n    Disable Cbc: 1\n    Set no sleep: 0\n"
                             "    Reset at the end: 1\n    Timeout (sec): ";
    auto entry = [&](const std::string& name, int enable, int timeout) {
        std::string text = "  " + name + item + std::to_string(timeout) + "\n";
        text[text.find('%')] = static_cast<char>('0' + enable);
        return text;
    };
    const std::string expected = "\nTest items: \n  Test phase 2\n" + entry("MoraineIDTest", 1, 30) +
                                 entry("AttentionTest", 1, 5) + entry("FullRawCapacitanceTest", 0, 30) +
                                 entry("ConfigIDTest", 1, 7) +
                                 "Option 'PauseAtTheEnd': 0\nOption 'TakeUserApprovalToExecute': 1\n\n";
    // Only the start is compared, because the messages of the limit loads follow it.
    EXPECT_EQ(out.str().substr(0, expected.size()), expected);
    // Both limit paths are empty: each load's error, then two empty lines; the ID limit is missing.
    EXPECT_NE(out.str().find("\n\n\nLimit 'ID' of ConfigIDTest is missing\n"), std::string::npos) << out.str();
    // Four items leave two tests: id 2 has no code and id 8 is disabled. ConfigIDTest is created
    // even though its limit was reported missing.
    ASSERT_EQ(runner.tests.size(), 2u);
    EXPECT_EQ(runner.tests[0]->GetName(), "AttentionTest");
    EXPECT_EQ(runner.tests[1]->GetName(), "ConfigIDTest");
    EXPECT_EQ(runner.configuration, configuration);

    // A second plan replaces the first.
    std::ostringstream again;
    PrintTestPlan(runner, configuration, again);
    // Were the tests added to those of the first plan, there would be four.
    EXPECT_EQ(runner.tests.size(), 2u);

    // No item at all: 4096, and no test.
    TestRunner empty;
    std::ostringstream none;
    EXPECT_EQ(PrintTestPlan(empty, std::make_shared<QubrikConfigFile>(), none), 4096);
    EXPECT_TRUE(empty.tests.empty());
}

}  // namespace factory_test
