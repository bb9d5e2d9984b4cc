// The platform's kernel-driver backend against the real bench: both sides are written
// from the protocol document alone, so this checks that they agree on the wire.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel_driver/device.h"
#include "support/vbench_process.h"

namespace platform {
namespace kernel_driver_virtual_bench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchProcess;

// One bridge on the kernel driver. Its number 1234 comes back from the enumeration as the string
// "1234".
const char* kScenario = R"(
[bridge]
serial_number = 1234
usb_driver = kernel
)";

// Tries the condition at once and then about every millisecond for five seconds. The condition may
// run many times, so one with side effects, like the repeated cancel below, must bear that.
template <typename Predicate>
bool Eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class DriverOverBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench_.StartWithText(kScenario)) << bench_.error();
        backend_ = MakeVirtualDriverBackend(bench_.virtual_hw_path());
    }
    // Opens the single device the scenario defines. It returns a value and so can't use ASSERT;
    // the empty check keeps devices[0] from being read when the enumeration found nothing, and
    // callers assert the result.
    std::unique_ptr<DriverDevice> OpenFirst() {
        std::vector<DriverDeviceInfo> devices;
        EXPECT_TRUE(backend_->Enumerate(devices).Ok());
        EXPECT_EQ(devices.size(), 1u);
        if (devices.empty()) return nullptr;
        std::unique_ptr<DriverDevice> device;
        EXPECT_TRUE(backend_->Open(devices[0].path, true, device).Ok());
        return device;
    }
    // Declared before backend_, so the backend goes first and the bench after it.
    VbenchProcess bench_;
    std::unique_ptr<DriverBackend> backend_;
};

TEST_F(DriverOverBenchTest, EnumeratesOpensAndTalksThroughThePipes) {
    std::vector<DriverDeviceInfo> devices;
    ASSERT_TRUE(backend_->Enumerate(devices).Ok());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "vhw-kd:1-1");
    EXPECT_EQ(devices[0].serialNumber, "1234");
    std::unique_ptr<DriverDevice> device;
    ASSERT_TRUE(backend_->Open(devices[0].path, true, device).Ok());
    std::unique_ptr<DriverDevice> second;
    // The first handle is still open, so a second open of the same device is refused; a path with
    // no device gives kNotFound instead.
    EXPECT_EQ(backend_->Open(devices[0].path, true, second).status, DriverStatus::kBusy);
    EXPECT_EQ(backend_->Open("vhw-kd:9-9", true, second).status, DriverStatus::kNotFound);

    EXPECT_EQ(device->OpenPipe("PIPE02").status, DriverStatus::kNotFound);
    ASSERT_TRUE(device->OpenPipe(kDriverPipeIn).Ok());
    ASSERT_TRUE(device->OpenPipe(kDriverPipeOut).Ok());
    // The array holds two bytes, the newline and the terminating zero, so the length of 1 below
    // sends the newline alone.
    const char line[] = "\n";
    ASSERT_EQ(device->Write({reinterpret_cast<const uint8_t*>(line), 1}, 1000).length, 1u);
    uint8_t reply[64];
    const DriverResult r = device->Read(reply, 2000);
    ASSERT_TRUE(r.Ok());
    // The reply carries no terminating zero, so the string is built from the length the read
    // returned.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), r.length), "<ok/>\n");

    // An output smaller than what the driver gives is refused, never overrun.
    uint8_t record[132] = {};
    EXPECT_EQ(device->Ioctl(kDriverIoctlIdentify, {}, {record, 100}).status, DriverStatus::kRefused);
    const DriverResult identify = device->Ioctl(kDriverIoctlIdentify, {}, record);
    ASSERT_TRUE(identify.Ok());
    EXPECT_EQ(identify.length, 132u);
    EXPECT_EQ(record[0], 18);
}

TEST_F(DriverOverBenchTest, CancelEndsAReadAndEventsReachTheHandler) {
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->OpenPipe(kDriverPipeIn).Ok());
    // The timeout is the largest 32-bit value, so the read won't end by itself during the test. A
    // future from std::async waits for its task when destroyed, which is why the read must be
    // ended before a failed assert leaves the test.
    auto read = std::async(std::launch::async, [&] {
        uint8_t buffer[64];
        return device->Read(buffer, 0xFFFFFFFF).status;
    });
    // A cancel ends the transfers waiting at the bench; one sent before the read got there finds
    // none, so it is sent again until the read has ended.
    const bool ended = Eventually([&] {
        device->CancelPipe(kDriverPipeIn);
        // Gives the read 10 ms to end after each cancel before the next is sent.
        return read.wait_for(10ms) == std::future_status::ready;
    });
    if (!ended) device->Close();  // ends the read, so the test fails rather than hangs
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.get(), DriverStatus::kCancelled);

    std::mutex mutex;
    std::vector<DriverEvent> events;
    device->SetEventHandler([&](const DriverEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    });
    // Connected after the handler is set, so the first interrupt already has somewhere to go.
    ASSERT_TRUE(device->ConnectInterrupt().Ok());
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"x\"/>"));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    uint8_t block[64];
    // The event just says that data is there; the data is fetched by this call and ends in a
    // newline that the text sent didn't have.
    const DriverResult data = device->Ioctl(kDriverIoctlInterruptRead, {}, block);
    ASSERT_TRUE(data.Ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), data.length), "<trace msg=\"x\"/>\n");

    ASSERT_EQ(bench_.Control("usb-event 0 text hi"), "ok");
    ASSERT_EQ(bench_.Control("usb-unplug 0"), "ok");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        // back() needs a non-empty vector, which the earlier wait for the first event has made
        // sure of.
        return events.back().kind == DriverEvent::Kind::kRemoved;
    }));
    {
        std::lock_guard lock(mutex);
        // At least the interrupt, the text event and the removal. The text is found from the end,
        // one before the removal, so further interrupt events ahead of it do no harm.
        ASSERT_GE(events.size(), 3u);
        const DriverEvent& text = events[events.size() - 2];
        EXPECT_EQ(text.kind, DriverEvent::Kind::kCustom);
        EXPECT_EQ(std::string(text.data.begin(), text.data.end()), "hi\n");
        EXPECT_EQ(text.guid[0], 0xBC);
    }
    EXPECT_EQ(device->Ioctl(kDriverIoctlDeviceQuery, {}, block).status, DriverStatus::kDisconnected);
    // The handler refers to mutex and events, which are declared after device and so destroyed
    // before it; it is taken off while they still exist.
    device->SetEventHandler(nullptr);
    device->Close();
}

TEST(DriverWithoutBenchTest, NoBackendWithoutTheBench) {
    const char* saved = getenv("ORVANE_VIRTUAL_HW");
    // Copied because the pointer from getenv may no longer be valid once the environment changes.
    const std::string keep = saved ? saved : "";
    unsetenv("ORVANE_VIRTUAL_HW");
    // An EXPECT, so the variable is put back even when this fails. If it wasn't set before, it
    // stays unset.
    EXPECT_EQ(MakeDriverBackend(), nullptr);
    if (saved) setenv("ORVANE_VIRTUAL_HW", keep.c_str(), 1);
}

}  // namespace kernel_driver_virtual_bench_test
}  // namespace platform
