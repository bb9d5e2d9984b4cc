#pragma once

// A virtual bench for the library devices: the device libraries loaded by the
// devices find its bridges and HID devices through ORVANE_VIRTUAL_HW, and the
// fixed waits for real hardware are shortened.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/kelvo_test_env.h"
#include "quorin/commonlib/device/interface.h"
#include "support/vbench_process.h"

namespace commonlib::tplx::test {

// The words of a control reply ("ok a=1 b=2") as name -> value.
inline std::map<std::string, std::string> ControlState(orvane::test::VbenchProcess& bench,
                                                       const std::string& command) {
    std::map<std::string, std::string> out;
    std::istringstream words(bench.Control(command));
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) out[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return out;
}

// A bench of the test's own for the bridge library, which finds the bench anew
// with every controller it creates.
class DeviceBench : public ::testing::Test {
  protected:
    void Start(const orvane::test::VbenchScenario& scenario) {
        ASSERT_TRUE(bench.Start(scenario)) << bench.error();
        hardware_.emplace("ORVANE_VIRTUAL_HW", bench.virtual_hw_path());
    }
    std::map<std::string, std::string> State(const std::string& command) { return ControlState(bench, command); }

    orvane::test::VbenchProcess bench;

  private:
    kelvotest::ScopedEnv scale_{"ORVANE_SLEEP_SCALE", "0.02"};
    std::optional<kelvotest::ScopedEnv> hardware_;
};

inline std::vector<uint8_t> ReadBytes(Device& device, uint16_t address, uint16_t count, Result& result,
                                      uint32_t timeoutMs = 1000) {
    std::vector<uint8_t> bytes(count);
    RegisterRequest request{address, count, bytes.data()};
    result = device.read(&request, timeoutMs);
    return bytes;
}

// The default module's F01 entry: query 0x00, command 0x15, control 0x16,
// data 0x18, one interrupt source, function 0x01.
inline const std::vector<uint8_t> kDefaultF01Entry{0x00, 0x15, 0x16, 0x18, 0x01, 0x01};

}  // namespace commonlib::tplx::test
