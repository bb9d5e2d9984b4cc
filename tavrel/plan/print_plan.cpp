/*
 * Prints the configured items and options, loads the two limit files and fills the runner with
 * tests for the enabled items. The order matters: the old tests go before the limits they point
 * into, and the new limits are loaded before CreateTest hands them out. A limit file that fails to
 * load is reported, but the plan goes on and the tests are still created.
 */
#include <algorithm>
#include <iostream>
#include <map>

#include "tavrel/common/text.h"
#include "tavrel/plan/runner.h"

namespace {

// Configured paths may be written with Windows separators.
std::string LocalPath(std::string path) {
    // For example, limits\sensor becomes limits/sensor; a path without backslashes stays as it is.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

int32_t PrintTestPlan(TestRunner& runner, std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration,
                      std::ostream& out) {
    // Stored even when null: the runner is then left without tests, and RunGroupTest returns None
    // at once.
    runner.configuration = configuration;
    // A plan replaces an earlier one whole: its tests point into the old limits.
    runner.tests.clear();
    if (!configuration) return 4096;
    const Pellumo::ConfigFile::TestItemsSettings& items = configuration->TestItems;

    out << "\n" << "Test items: \n" << "  Test phase " << items.Phase << "\n";
    std::map<int32_t, TestSettings> settingsById;
    for (const auto& item : items.Items.Items()) {
        out << "  " << item->Name << ": \n"
            << "    Enable: " << (item->Enable ? 1 : 0) << "\n"
            << "    Disable interrupt: " << (item->DisableInterrupt ? 1 : 0) << "\n"
            << "    Disable Cbc: " << (item->DisableCbc ? 1 : 0) << "\n"
            << "    Set no sleep: " << (item->SetNoSleep ? 1 : 0) << "\n"
            << "    Reset at the end: " << (item->ResetAtTheEnd ? 1 : 0) << "\n"
            << "    Timeout (sec): " << item->TimeoutSecond << "\n";
        // Keyed by id, so when two items share an id the later one's settings replace the earlier
        // one's, and both tests are created with them below.
        settingsById[item->Id] = SettingsOf(*item);
    }
    const auto& options = configuration->Options.Values();
    if (const auto pause = options.find("PauseAtTheEnd"); pause != options.end()) {
        out << "Option 'PauseAtTheEnd': " << (ParseBool(pause->second) ? 1 : 0) << "\n";
    }
    if (const auto approval = options.find("TakeUserApprovalToExecute"); approval != options.end()) {
        out << "Option 'TakeUserApprovalToExecute': " << (ParseBool(approval->second) ? 1 : 0) << "\n";
    }
    out << "\n";

    runner.limits = std::make_unique<Pellumo::ConfigFile::LimitHolder>();
    if (!runner.limits->LoadSensorLimits(LocalPath(configuration->TestLimit.SensorTest))) {
        out << runner.limits->ErrorText() << "\n";
    }
    if (!runner.limits->LoadCommonLimits(LocalPath(configuration->TestLimit.CommonTest))) {
        out << runner.limits->ErrorText() << "\n";
    }
    out << "\n\n";

    // A second pass over the items, because the limits had to be loaded first. The tests run later
    // in the order they are appended here.
    for (const auto& item : items.Items.Items()) {
        if (!item->Enable) continue;
        const int32_t code = TestCodeOf(item->Id);
        if (code != 0) CreateTest(runner, code, settingsById[item->Id], out);
    }
    out.flush();
    // Judged by the items listed, not by the tests created: a list whose items are all disabled
    // still returns 0.
    return items.Items.Empty() ? 4096 : 0;
}

int32_t PrintTestPlan(TestRunner& runner, std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration) {
    return PrintTestPlan(runner, std::move(configuration), std::cout);
}
