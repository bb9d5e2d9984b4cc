#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/config/settings.h"
#include "tavrel/limits/holder.h"
#include "tavrel/runner/base_test.h"

// The tests of the run, created once from the configuration and run in that
// order on every device. One per process (see TheTestRunner).
struct TestRunner {
    std::vector<std::unique_ptr<IBaseTest>> tests;
    std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration;
    std::unique_ptr<Pellumo::ConfigFile::LimitHolder> limits;
};

// The process's runner: created on first use, destroyed by DestroyTestRunner.
TestRunner& TheTestRunner();
bool TestRunnerExists();
// Deletes every test, drops the configuration and the limits.
void DestroyTestRunner();

// The last group result: 0 None, 1 Pass, 2 Fail. Read by the signal thread too.
std::atomic<int32_t>& OverallResult();

// Set when the program is asked to end: the group run starts no further test
// and fails the device whose tests it cut short.
std::atomic<bool>& StopRequested();

// The settings of a listed test item.
TestSettings SettingsOf(const Pellumo::ConfigFile::TestItem& item);

// Prints the test plan, loads the limits and creates each enabled test.
// 0 when the configuration lists a test item, else 4096.
int32_t PrintTestPlan(TestRunner& runner, std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration,
                      std::ostream& out);
int32_t PrintTestPlan(TestRunner& runner, std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration);

// The factory's code of a test id; 0 for ids that have no test.
int32_t TestCodeOf(int32_t testId);

// Creates the test of the code with its limits and settings and appends it to
// the runner; codes without a test create nothing. A limit the test needs that
// is missing or short is reported on `out`; the test is still created and then
// fails on the missing data rather than being left out of the group.
void CreateTest(TestRunner& runner, int32_t code, const TestSettings& settings, std::ostream& out);
void CreateTest(TestRunner& runner, int32_t code, const TestSettings& settings);

// Runs the runner's tests on the device in order and stores the group result
// in OverallResult: any fail fails the group; it passes when a test passed and
// none failed. 0 at once (nothing logged, OverallResult kept) when the
// configuration's test items are disabled.
int32_t RunGroupTest(TestRunner& runner, const std::string& serialNumber, std::ostream& console, LogBuffer& log,
                     bool colour);
int32_t RunGroupTest(const std::string& serialNumber);
