// The platform's virtual HID backend against the real bench: both sides are written
// from the protocol document alone, so this checks that they agree on the wire.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hid/device.h"
#include "support/vbench_process.h"

namespace hid_virtual_bench_test {

using orvane::test::VbenchHid;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// HID usage pages from 0xFF00 up are vendor-defined, so this value tells the vendor collection
// from the finger and pen ones.
constexpr uint16_t kVendorPage = 0xFF00;

// Each test starts its own bench process and a backend joined to it by the virtual hardware path,
// so an unplug in one test leaves the others untouched.
class HidOverBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        // With the bridges cleared, the one HID device below is what the scenario sets up.
        scenario.bridges.clear();
        VbenchHid device;
        device.serial_number = "S42";
        VbenchModule module;
        module.reset_interrupt = false;  // no attention pending from power-up
        device.module = module;
        scenario.hid_devices = {device};
        // A fatal failure in SetUp keeps the test body from running, so the tests use backend_
        // without checking it again.
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        backend_ = platform::MakeVirtualHidBackend(bench_.virtual_hw_path());
        ASSERT_NE(backend_, nullptr);
    }

    // The vendor collection's path, from a fresh enumeration.
    std::string VendorPath() {
        // The checks here are EXPECTs because a function that returns a value can't use ASSERT.
        // With no vendor collection the path comes back empty, and the caller's own ASSERT on Open
        // ends the test.
        std::vector<platform::HidDeviceInfo> devices;
        EXPECT_TRUE(backend_->Enumerate(devices).Ok());
        for (const auto& info : devices) {
            if (info.usagePage == kVendorPage) return info.path;
        }
        return {};
    }

    // Declared before backend_, so the backend is destroyed while the bench object still exists.
    VbenchProcess bench_;
    std::unique_ptr<platform::HidBackend> backend_;
};

TEST_F(HidOverBenchTest, EnumeratesEveryCollectionWithItsIdentity) {
    std::vector<platform::HidDeviceInfo> devices;
    ASSERT_TRUE(backend_->Enumerate(devices).Ok());
    ASSERT_EQ(devices.size(), 3u);  // vendor, finger and pen collections
    const platform::HidDeviceInfo* vendor = nullptr;
    for (const auto& info : devices) {
        EXPECT_EQ(info.vendorId, 0x1209);
        EXPECT_EQ(info.productId, 0x0001);
        EXPECT_EQ(info.busType, platform::kHidBusUsb);
        EXPECT_EQ(info.serialNumber.value_or(""), "S42");
        // The pointer goes into devices, so the vector must not change until the last check
        // through it.
        if (info.usagePage == kVendorPage) vendor = &info;
    }
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->product.value_or(""), "Vbench HID touch");
    EXPECT_EQ(vendor->caps.OutputReportByteLength(), 64);
    EXPECT_EQ(vendor->caps.InputReportByteLength(), 64);
}

TEST_F(HidOverBenchTest, WritesARegisterAndReadsItBack) {
    std::unique_ptr<platform::HidNode> node;
    ASSERT_TRUE(backend_->Open(VendorPath(), platform::HidOpenMode::kReadWrite, node).Ok());

    // RMI form: [0x09, count, address low, address high, data...].
    const std::vector<uint8_t> write = {0x09, 2, 0x00, 0x04, 0xAB, 0xCD};
    ASSERT_TRUE(node->WriteOutput(write, 1000).Ok());
    // The same count and address as the write, under request id 0x0A: the bytes 0x00, 0x04 are
    // address 0x0400, low byte first. The two zeros fill the data places.
    const std::vector<uint8_t> request = {0x0A, 2, 0x00, 0x04, 0, 0};
    ASSERT_TRUE(node->WriteOutput(request, 1000).Ok());

    std::array<uint8_t, 64> input{};
    platform::HidResult read = node->ReadInput(input, 2000);
    ASSERT_TRUE(read.Ok()) << platform::HidStatusName(read.status);
    EXPECT_EQ(read.length, 64u);
    EXPECT_EQ(input[0], 0x0B);
    EXPECT_EQ(input[1], 2);
    EXPECT_EQ(input[2], 0xAB);
    EXPECT_EQ(input[3], 0xCD);
    // Id and count take bytes 0 and 1 and the two data bytes take 2 and 3, so byte 4 is the first
    // of the padding.
    EXPECT_EQ(input[4], 0);  // zero-padded to the input length
}

TEST_F(HidOverBenchTest, UnplugEndsReadsAndReachesTheWatch) {
    std::unique_ptr<platform::HidNode> node;
    ASSERT_TRUE(backend_->Open(VendorPath(), platform::HidOpenMode::kReadWrite, node).Ok());

    // These three outlive the watch, being declared before it: its callback holds references to
    // them.
    std::mutex lock;
    std::condition_variable changed;
    int removals = 0;
    auto watch = backend_->WatchHotplug([&](platform::HidHotplugEvent event, const platform::HidDeviceInfo&) {
        std::lock_guard<std::mutex> guard(lock);
        if (event == platform::HidHotplugEvent::kRemoval) ++removals;
        changed.notify_all();
    });
    ASSERT_NE(watch, nullptr);

    // rfind with position 0 matches at the start alone, so this accepts an answer that begins with
    // "ok", whatever follows.
    EXPECT_EQ(bench_.Control("hid-unplug 0").rfind("ok", 0), 0u);
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is tested before the first wait, so removals that came in before this
        // point still count.
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return removals == 3; }))
            << removals;  // one removal per collection
    }
    std::array<uint8_t, 64> input{};
    // The node was opened before the unplug and is still held, so this shows that an open node
    // learns of the loss as well as the watch.
    EXPECT_EQ(node->ReadInput(input, 2000).status, platform::HidStatus::kDisconnected);
    watch->Stop();
}

}  // namespace
