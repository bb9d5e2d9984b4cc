/*
 * Holds the state the whole process shares: the one TestRunner, the last group result and the stop
 * flag. The result and the flag are atomics, so threads can read and set them without a lock. The
 * runner has no lock of its own, so its callers must keep its creation, use and destruction from
 * overlapping.
 */
#include "tavrel/plan/runner.h"

namespace {

std::unique_ptr<TestRunner>& RunnerSlot() {
    static std::unique_ptr<TestRunner> runner;
    return runner;
}

}  // namespace

// After DestroyTestRunner the next call makes a new, empty runner; references from before are then
// dangling.
TestRunner& TheTestRunner() {
    std::unique_ptr<TestRunner>& runner = RunnerSlot();
    if (!runner) runner = std::make_unique<TestRunner>();
    return *runner;
}

bool TestRunnerExists() {
    return RunnerSlot() != nullptr;
}

void DestroyTestRunner() {
    std::unique_ptr<TestRunner>& runner = RunnerSlot();
    if (!runner) return;
    // The tests point into the limits: they go first.
    runner->tests.clear();
    runner->configuration.reset();
    runner->limits.reset();
    runner.reset();
}

std::atomic<int32_t>& OverallResult() {
    static std::atomic<int32_t> result{0};
    return result;
}

std::atomic<bool>& StopRequested() {
    static std::atomic<bool> stop{false};
    return stop;
}

TestSettings SettingsOf(const Pellumo::ConfigFile::TestItem& item) {
    TestSettings settings;
    settings.DisableCbc = item.DisableCbc ? 1 : 0;
    settings.ResetAtTheEnd = item.ResetAtTheEnd ? 1 : 0;
    settings.DisableInterrupt = item.DisableInterrupt ? 1 : 0;
    settings.SetNoSleep = item.SetNoSleep ? 1 : 0;
    settings.AskForUserInputs = item.AskForUserInputs ? 1 : 0;
    settings.TimeoutSecond = item.TimeoutSecond;
    return settings;
}
