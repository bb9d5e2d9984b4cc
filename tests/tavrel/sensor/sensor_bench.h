#pragma once

// The sensor scenario's bench, identified once per test program through the HID library.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor/sensor_scenario.h"
#include "support/vbench_process.h"
#include "tavrel/runner/base_test.h"

namespace sensor_bench {

class SensorBench {
  public:
    // Started and identified on first use; null (with a test failure) when that failed.
    static SensorBench* Get();

    const std::string& Serial(Module module) const { return serials_[module]; }
    // Back to the power-on register image, as after a reset.
    void Reset(Module module);
    orvane::test::VbenchProcess& bench() { return bench_; }
    static std::string Where(Module module) { return "hid:" + std::to_string(static_cast<size_t>(module)); }
    std::vector<uint8_t> Peek(Module module, uint16_t address, size_t count);

    // The whole run frame of a test on a freshly reset module, with what it
    // printed and what it appended to the log (which is then emptied).
    struct FrameRun {
        int32_t code = 0;
        std::string console;
        std::string log;
    };
    FrameRun Execute(IBaseTest& test, Module module);

  private:
    bool Start();

    orvane::test::VbenchProcess bench_;
    std::vector<std::string> serials_ = std::vector<std::string>(kModuleCount);
};

}  // namespace sensor_bench
