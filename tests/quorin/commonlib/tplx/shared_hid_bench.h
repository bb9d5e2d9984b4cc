#pragma once

// The one bench every HID-library test of the reader uses. The HID library
// keeps the bench it found first for as long as the process runs (a loaded
// C++ library is not unloaded), so a second bench would never be seen; tests
// bring this one back to its start state (Restore) before they use it.

#include <gtest/gtest.h>

#include <optional>

#include "kelvo/kelvo_test_env.h"
#include "support/vbench_process.h"
#include "tests/quorin/rmi4/flash_modules.h"

namespace commonlib::tplx::test {

// HID device 0 on USB, device 1 on I2C (unplugged at start), no bridge.
// Devices 2, 3 and 4, on USB and unplugged at start, carry modules with an
// F34 of version 0, 1 and 2.
inline orvane::test::VbenchScenario HidScenario() {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchHid usb;
    usb.vendor_id = 0x1209;  // the maker's id the HID library looks for
    usb.product_id = 0x7A13;
    usb.version = 0x0321;
    orvane::test::VbenchHid i2c = usb;
    i2c.bus = "i2c";
    i2c.plugged = false;
    scenario.hid_devices = {usb, i2c};
    for (uint8_t version : {0, 1, 2}) {
        orvane::test::VbenchHid flash = usb;
        flash.plugged = false;
        flash.module = rmi4_flash_modules::FlashModule(version, 2);
        scenario.hid_devices.push_back(flash);
    }
    return scenario;
}

// Inline, so every test file of the program shares the one static bench.
inline orvane::test::VbenchProcess& SharedHidBench() {
    static orvane::test::VbenchProcess bench;
    if (!bench.running()) bench.Start(HidScenario());
    return bench;
}

// A test on the shared bench: restored before each test and found through
// ORVANE_VIRTUAL_HW, with the fixed hardware waits shortened.
class SharedHidBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench.running()) << bench.error();
        ASSERT_TRUE(bench.Restore());
        hardware_.emplace("ORVANE_VIRTUAL_HW", bench.virtual_hw_path());
    }

    orvane::test::VbenchProcess& bench = SharedHidBench();

  private:
    kelvotest::ScopedEnv scale_{"ORVANE_SLEEP_SCALE", "0.02"};
    std::optional<kelvotest::ScopedEnv> hardware_;
};

}  // namespace commonlib::tplx::test
