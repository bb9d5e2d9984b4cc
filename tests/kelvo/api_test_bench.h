#pragma once

// A virtual bench with HID touch devices for the interface-class tests: the
// library's HID backend goes to it and no configuration file is in force.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "kelvo/config.h"
#include "kelvo/hid/backend.h"
#include "platform/hid/device.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace kelvotest {

class ApiBench {
  public:
    bool Start(const orvane::test::VbenchScenario& scenario) {
        if (!bench_.Start(scenario)) return false;
        kelvo::SetConfigurationFolderForTesting(folder_.path());
        kelvo::SetHidBackendForTesting(platform::MakeVirtualHidBackend(bench_.virtual_hw_path()));
        return true;
    }
    ~ApiBench() {
        kelvo::SetHidBackendForTesting(nullptr);
        kelvo::SetConfigurationFolderForTesting({});
    }

    orvane::test::VbenchProcess& bench() { return bench_; }

    // The "hid N" reply as name -> value.
    std::map<std::string, std::string> HidState(size_t index = 0) {
        std::map<std::string, std::string> out;
        std::istringstream words(bench_.Control("hid " + std::to_string(index)));
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) out[word.substr(0, equals)] = word.substr(equals + 1);
        }
        return out;
    }

    bool Command(const std::string& command) { return bench_.Control(command).rfind("ok", 0) == 0; }

  private:
    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"kelvo-api"};
};

// Polls a condition for up to five seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kelvotest
