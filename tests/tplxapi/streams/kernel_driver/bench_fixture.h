#pragma once

// A bench whose bridges are bound to the maker's kernel driver, with the WinUSB and
// kernel-driver transports registered in-process against it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/usb/device.h"
#include "support/vbench_process.h"
#include "tplxapi/streams/kernel_driver/registration.h"
#include "tplxapi/streams/kernel_driver/stream.h"
#include "tplxapi/streams/usb/winusb_registration.h"

namespace kernel_driver_bench {

// The scenario with every bridge bound to the kernel driver.
inline std::string KernelDriverScenario(const orvane::test::VbenchScenario& scenario = {}) {
    std::string text = scenario.Text();
    for (size_t at = text.find("[bridge]"); at != std::string::npos; at = text.find("[bridge]", at + 1))
        text.insert(at + 8, "\nusb_driver = kernel");
    return text;
}

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class KernelDriverBench : public ::testing::Test {
  protected:
    void SetUp() override { StartBench(orvane::test::VbenchScenario{}); }
    void TearDown() override {
        Unregister();
        unsetenv("ORVANE_VIRTUAL_HW");
        EXPECT_EQ(CUsb::Notifier().RegisteredCount(), 0u);
    }
    // (Re)starts the bench on a scenario and registers the transports against it.
    void StartBench(const orvane::test::VbenchScenario& scenario) {
        if (bench_.running()) {
            Unregister();
            bench_.Stop();
        }
        ASSERT_TRUE(bench_.StartWithText(KernelDriverScenario(scenario))) << bench_.error();
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
        RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});
        RegisterKernelDriverTransport();
    }
    static void Unregister() {
        UnregisterKernelDriverTransport();
        UnregisterWinUsbTransport();
    }

    orvane::test::VbenchProcess bench_;
};

}  // namespace kernel_driver_bench
