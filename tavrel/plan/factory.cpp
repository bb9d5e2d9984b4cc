/*
 * Turns a factory code into a test ready to run: MakeTestObject builds the object, HandOverLimits
 * finds the code's row in kFactoryTable and passes on the limits of the test id named there, and
 * CreateTest applies the settings and appends the test to the runner. Factory codes and test ids
 * are two separate numberings; TestCodeOf leads from id to code, and the table's limitId leads
 * back. A change to a code therefore has to keep the table and both switches in step. Limits of
 * the pairs kind are passed by address, so the LimitHolder must outlive the tests.
 */
#include "tavrel/plan/factory.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "tavrel/plan/runner.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/plan/test_names.h"
#include "tavrel/tests/attention.h"
#include "tavrel/tests/config_id.h"
#include "tavrel/tests/extended_high_resistance.h"
#include "tavrel/tests/full_raw.h"
#include "tavrel/tests/gpio.h"
#include "tavrel/tests/guard_pin.h"
#include "tavrel/tests/high_resistance.h"
#include "tavrel/tests/thqa.h"
#include "tavrel/tests/trx.h"

namespace {

using Pellumo::ConfigFile::LimitHolder;

// How a code's limits reach its test.
enum class LimitSource { kNone, kPairs, kCommonBytes, kFirstRow, kExtended };

struct FactoryEntry {
    int32_t code;
    int32_t limitId;    // the test id whose limits the test takes
    LimitSource source;
    const char* limitName;  // a common limit's name
    size_t values;          // first-row values handed over; 0 for the whole row
};

// The row for code 42 reads: take the limits of test id 12, and of their first row the first 8
// values. Code 37 has 0 there and so takes its row at whatever length it has.
constexpr FactoryEntry kFactoryTable[] = {
    {3, 8, LimitSource::kPairs, nullptr, 0},
    {12, 9, LimitSource::kPairs, nullptr, 0},
    {23, 10, LimitSource::kNone, nullptr, 0},
    {26, 1, LimitSource::kCommonBytes, "ID", 0},
    {31, 13, LimitSource::kExtended, nullptr, 0},
    {37, 18, LimitSource::kFirstRow, nullptr, 0},
    {42, 12, LimitSource::kFirstRow, nullptr, 8},
    {43, 11, LimitSource::kFirstRow, nullptr, 8},
    {44, 4, LimitSource::kCommonBytes, "Blob", 0},
    {50, 19, LimitSource::kFirstRow, nullptr, 13},
};

// Null for a code without a row, which HandOverLimits treats as a test that needs no limits.
const FactoryEntry* FindEntry(int32_t code) {
    for (const FactoryEntry& entry : kFactoryTable) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// Used for messages only. An id that is not registered appears as its number, so 20 gives "20".
std::string LimitTestName(int32_t id) {
    for (const TestName& name : TestNameRegistry()) {
        if (name.id == id) return name.name;
    }
    return std::to_string(id);
}

// The extended high-resistance test: its inner capture takes the full raw
// capacitance pairs (id 8), the test itself the value matrix of id 13 and,
// when the workbook holds one, the reference image of id 0.
bool HandOverExtendedLimits(IBaseTest& test, const LimitHolder* limits, std::string& message) {
    // Without a holder the three lookups give null, so the code below reports missing limits
    // instead of reaching through a null pointer.
    const auto fullRaw = limits != nullptr ? limits->FindSensorLimit(8) : nullptr;
    const auto extended = limits != nullptr ? limits->FindSensorLimit(13) : nullptr;
    const auto reference = limits != nullptr ? limits->FindSensorLimit(0) : nullptr;
    auto* extendedTest = dynamic_cast<ExtendedHighResistanceTest*>(&test);
    // The pairs belong to the inner capture, not to the outer test. An object of another type
    // takes the pairs itself, and the matrix and the reference are then not handed over.
    IBaseTest& capture = extendedTest != nullptr ? static_cast<IBaseTest&>(extendedTest->CaptureTest()) : test;
    if (fullRaw) capture.SetLimit(&fullRaw->pairs);
    if (extendedTest != nullptr) {
        if (extended) extendedTest->SetExtendedLimits(extended->values);
        if (reference) extendedTest->SetReference(reference->values);
    }
    // The checks come after the hand-over, so a limit that was found is in the test even when the
    // other is missing. With both missing, the message names id 13 only. A missing reference image
    // is no error and is not reported.
    if (!extended) {
        message = "Limits of " + LimitTestName(13) + " are missing";
        return false;
    }
    if (!fullRaw) {
        message = "Limits of " + LimitTestName(8) + " are missing";
        return false;
    }
    return true;
}

}  // namespace

// Examples: 255.9 gives 255, 256 gives 0, -1.5 becomes -1 and gives 255, and 3e9 is clamped to
// 2147483647 and gives 255. The clamp has to come before the cast, because converting a double
// outside the range of int32_t is undefined behaviour.
uint8_t LimitByte(double value) {
    constexpr double kLowest = std::numeric_limits<int32_t>::min();
    constexpr double kHighest = std::numeric_limits<int32_t>::max();
    const double clamped = value < kLowest ? kLowest : value > kHighest ? kHighest : value;
    return static_cast<uint8_t>(static_cast<int32_t>(clamped) & 0xFF);
}

// Tests that take limits in their constructor get null or empty ones here; HandOverLimits supplies
// the real ones afterwards. Codes 42 and 43 share one class and differ only in the flag passed to
// it.
std::unique_ptr<IBaseTest> MakeTestObject(int32_t code, const TestSettings& settings) {
    switch (code) {
        case 3: return std::make_unique<FullRawCapacitanceTest>(settings, nullptr);
        case 12: return std::make_unique<HighResistanceTest>(settings, nullptr);
        case 23: return std::make_unique<AttentionTest>();
        case 26: return std::make_unique<ConfigIDTest>();
        case 31:
            return std::make_unique<ExtendedHighResistanceTest>(settings, nullptr, Pellumo::ConfigFile::Matrix{},
                                                                nullptr);
        case 37: return std::make_unique<TRXTests>(settings, std::vector<uint8_t>{});
        case 42: return std::make_unique<GPIOTest>(settings, false, std::vector<uint8_t>{});
        case 43: return std::make_unique<GPIOTest>(settings, true, std::vector<uint8_t>{});
        case 44: return std::make_unique<THQATest>();
        case 50: return std::make_unique<GuardPinShortTest>(settings, std::vector<uint8_t>{});
        default: return nullptr;
    }
}

// Works by the source in the code's table row: named common bytes, the extended set, pairs, or the
// first row of the value matrix turned into bytes. On the byte paths a missing limit sets an empty
// list.
bool HandOverLimits(IBaseTest& test, int32_t code, const LimitHolder* limits, std::string& message) {
    const FactoryEntry* entry = FindEntry(code);
    if (entry == nullptr || entry->source == LimitSource::kNone) return true;
    const std::string name = LimitTestName(entry->limitId);
    if (entry->source == LimitSource::kCommonBytes) {
        const auto limit = limits != nullptr ? limits->FindCommonLimit(entry->limitId, entry->limitName) : nullptr;
        if (!limit) {
            message = "Limit '" + std::string(entry->limitName) + "' of " + name + " is missing";
            test.SetExpectedData({});
            return false;
        }
        test.SetExpectedData(limit->GetBytes());
        return true;
    }
    if (entry->source == LimitSource::kExtended) return HandOverExtendedLimits(test, limits, message);
    const auto sensor = limits != nullptr ? limits->FindSensorLimit(entry->limitId) : nullptr;
    if (!sensor) {
        message = "Limits of " + name + " are missing";
        if (entry->source == LimitSource::kFirstRow) test.SetExpectedData({});
        return false;
    }
    if (entry->source == LimitSource::kPairs) {
        // The address of the pairs is handed over, not a copy; replacing the holder while the test
        // exists would leave the test with a dangling pointer.
        test.SetLimit(&sensor->pairs);
        return true;
    }
    const Pellumo::ConfigFile::Matrix& values = sensor->values;
    // Both checks come before values[0] is touched, so a matrix without rows counts as 0 values.
    const size_t available = values.rows > 0 && !values.values.empty() ? values.values[0].size() : 0;
    // For code 50, wanted is 13: a row of 20 gives its first 13 values, and a row of 10 gives all
    // 10 and is reported as short below.
    const size_t wanted = entry->values == 0 ? available : entry->values;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < wanted && i < available; ++i) {
        const double value = values.values[0][i];
        if (std::isnan(value)) {
            // No byte stands for a cell that holds no number: the test gets none, so it fails.
            message = "Limits of " + name + ": the cell in row 1, column " + std::to_string(i + 1) +
                      " is not a number";
            test.SetExpectedData({});
            return false;
        }
        bytes.push_back(LimitByte(value));
    }
    test.SetExpectedData(bytes);
    // The second condition is for whole-row entries: with an empty row both counts are 0, so the
    // first comparison alone would accept it.
    if (available < wanted || available == 0) {
        message = "Limits of " + name + " hold " + std::to_string(available) + " values; " +
                  std::to_string(wanted) + " needed";
        return false;
    }
    return true;
}

// The ids here are those of the configuration. PrintTestPlan skips an item whose id gives 0, such
// as id 2, without a message.
int32_t TestCodeOf(int32_t testId) {
    switch (testId) {
        case 1: return 26;
        case 4: return 44;
        case 8: return 3;
        case 9: return 12;
        case 10: return 23;
        case 11: return 43;
        case 12: return 42;
        case 13: return 31;
        case 18: return 37;
        case 19: return 50;
        default: return 0;
    }
}

void CreateTest(TestRunner& runner, int32_t code, const TestSettings& settings, std::ostream& out) {
    std::unique_ptr<IBaseTest> test = MakeTestObject(code, settings);
    if (!test) return;
    std::string message;
    // A runner whose limits are not created yet passes null here, which is reported like a missing
    // limit.
    if (!HandOverLimits(*test, code, runner.limits.get(), message)) out << message << "\n";
    test->ApplySettings(settings);
    runner.tests.push_back(std::move(test));
}

void CreateTest(TestRunner& runner, int32_t code, const TestSettings& settings) {
    CreateTest(runner, code, settings, std::cout);
}
