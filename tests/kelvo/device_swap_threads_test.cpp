// A HID handle shared by threads: a device swap (configuring HID over I2C)
// waits for the calls in flight on the old device and never frees it under them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "api_test_bench.h"
#include "kelvo/api_handle.h"

namespace device_swap_threads_test {

using kelvotest::ApiBench;
using orvane::test::VbenchHid;
using orvane::test::VbenchScenario;

constexpr uint32_t kTimeoutMs = 500;
constexpr uint16_t kPdtEntry = 0x00E9;

TEST(HidHandleThreads, DeviceSwapInALoopUnderFourCallingThreads) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    ApiBench bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.bench().error();
    CTplxApi* handle = kelvo::CreateHandleOnFirstDevice();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->PowerOn(kTimeoutMs), ESuccess);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                uint8_t entry[6] = {};
                uint32_t count = 0;
                switch ((t + calls.load()) % 4) {
                    case 0:
                        handle->PowerOn(kTimeoutMs);
                        break;
                    case 1:
                        handle->PowerOff();
                        break;
                    case 2:
                        handle->PulseResetPin(1, ePulseLevelLow);
                        break;
                    default:
                        handle->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs);
                        EXPECT_LE(count, 6u);
                        break;
                }
                ++calls;
            }
        });
    }
    // Twelve swaps at least, and on until the threads have made calls among them (a loaded
    // machine may not run them at first).
    for (int swap = 0; swap < 12 || (calls.load() < 12 && swap < 2000); ++swap) {
        // Each call swaps the device: the record keeps its own target type.
        const EError rc = handle->ConfigHidOverI2C(eAttentionLow, kTimeoutMs);
        (void)rc;  // the SPB dialect may not suit the module; only safety counts
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_NE(handle->DeviceForTesting(), nullptr);
    delete handle;
}

}  // namespace
