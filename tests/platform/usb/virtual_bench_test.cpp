// The platform's virtual USB backend against the real bench: both sides are written
// from the protocol document alone, so this checks that they agree on the wire.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/device.h"
#include "support/vbench_process.h"

namespace platform {
namespace usb_virtual_bench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Bit 7 of a USB endpoint address is the direction: 0x01 is endpoint 1 towards the device and 0x81
// is endpoint 1 towards the host, so command lines and their replies share an endpoint number.
// 0x82 is a second IN endpoint.
constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kInterruptIn = 0x82;
// Matches on the vendor alone. Enumerate and WatchHotplug get the same list, so both select the
// same bridge.
const std::vector<UsbDeviceId> kBridges = {{0x1209, UsbDeviceId::kAnyProduct}};

// Tests `done` before looking at the clock, so a condition that already holds returns without a
// sleep, and `done` runs at least once. It may have side effects: the cancel test below sends a
// cancel on each round.
template <typename Predicate>
bool Eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class UsbOverBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bench has to run before the backend is made, because the socket path comes from it.
        // A failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(bench_.Start(VbenchScenario{})) << bench_.error();
        backend_ = MakeVirtualUsbBackend(bench_.virtual_hw_path());
    }

    // Takes the path from an enumeration instead of assuming one. With no device, or more than
    // one, it returns null, so each caller asserts the pointer before using it.
    std::unique_ptr<UsbDevice> OpenBridge() {
        std::vector<UsbDeviceInfo> devices;
        EXPECT_TRUE(backend_->Enumerate(kBridges, devices).Ok());
        if (devices.size() != 1) return nullptr;
        std::unique_ptr<UsbDevice> device;
        const UsbResult r = backend_->Open(devices[0].path, device);
        EXPECT_TRUE(r.Ok()) << UsbStatusName(r.status);
        return device;
    }

    // Sends the bytes exactly as given; the caller supplies the newline that ends a command.
    static UsbResult WriteLine(UsbDevice& device, const std::string& line) {
        return device.Write(kBulkOut, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()),
                            1000);
    }

    // Reads 64-byte packets until a whole reply line has come.
    static std::string ReadLine(UsbDevice& device, size_t* reads = nullptr) {
        std::string got;
        std::array<uint8_t, 64> packet{};
        while (got.find('\n') == std::string::npos) {
            const UsbResult r = device.Read(kBulkIn, packet, 2000);
            // Ends the loop on an error instead of asking forever. The status name goes into the
            // returned text, so the caller's comparison fails and shows the reason, for example
            // "<ok<" followed by the name and ">".
            if (!r.Ok()) return got + "<" + UsbStatusName(r.status) + ">";
            // Only the first r.length bytes belong to this packet; the rest of the array may still
            // hold bytes of an earlier, longer one.
            got.append(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(r.length));
            if (reads) ++*reads;
        }
        return got;
    }

    // Declared before the backend so that it is destroyed after it: the bench still runs while the
    // backend goes.
    VbenchProcess bench_;
    std::unique_ptr<UsbBackend> backend_;
};

TEST_F(UsbOverBenchTest, EnumeratesTheBridgeWithItsIdentity) {
    std::vector<UsbDeviceInfo> devices;
    ASSERT_TRUE(backend_->Enumerate(kBridges, devices).Ok());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "vhw-usb:1-1");
    EXPECT_EQ(devices[0].vendorId, 0x1209);
    EXPECT_EQ(devices[0].productId, 0x0001);
    EXPECT_EQ(devices[0].bcdDevice, 0x0125);
    EXPECT_EQ(devices[0].manufacturer, "Vbench");
    EXPECT_EQ(devices[0].product, "Vbench Hbx bridge");
    EXPECT_EQ(devices[0].serialNumber, "1234");
    // `devices` still holds the bridge from the first call, so an empty result also shows that
    // Enumerate replaces the list and does not append to it.
    ASSERT_TRUE(backend_->Enumerate({{0x1209, 0x0002}}, devices).Ok());
    EXPECT_TRUE(devices.empty());
}

TEST_F(UsbOverBenchTest, AnswersCommandLinesOverTheBulkPipes) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Endpoints().size(), 3u);
    EXPECT_EQ(device->Endpoints()[2].address, kInterruptIn);
    EXPECT_EQ(device->Endpoints()[2].type, UsbTransferType::kInterrupt);

    UsbResult w = WriteLine(*device, "\n");
    ASSERT_TRUE(w.Ok()) << UsbStatusName(w.status);
    // The newline counts as a written byte, so even an empty command has length 1.
    EXPECT_EQ(w.length, 1u);
    EXPECT_EQ(ReadLine(*device), "<ok/>\n");

    ASSERT_TRUE(WriteLine(*device, "identify\n").Ok());
    size_t reads = 0;
    const std::string identify = ReadLine(*device, &reads);
    // rfind with position 0 can match only at the start of the string, which makes this a prefix
    // test.
    EXPECT_EQ(identify.rfind("<identify ", 0), 0u) << identify;
    EXPECT_NE(identify.find("serialNumber=\"1234\""), std::string::npos) << identify;
    EXPECT_EQ(identify.back(), '\n');
    // Rounds up: a reply of 130 bytes gives (130 + 63) / 64 = 3 reads at least. More are allowed,
    // since a packet may be shorter than 64 bytes.
    EXPECT_GE(reads, (identify.size() + 63) / 64);  // in 64-byte packets
}

TEST_F(UsbOverBenchTest, ReadWithNothingReadyTimesOutAtTheBench) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::array<uint8_t, 64> packet{};
    const UsbResult r = device->Read(kBulkIn, packet, 50);
    EXPECT_EQ(r.status, UsbStatus::kTimedOut);
    EXPECT_EQ(r.systemError, 8);
    EXPECT_EQ(r.length, 0u);
    // The pipe is still good.
    ASSERT_TRUE(WriteLine(*device, "\n").Ok());
    EXPECT_EQ(ReadLine(*device), "<ok/>\n");
}

TEST_F(UsbOverBenchTest, CancelFromAnotherThreadEndsABlockedRead) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<bool> done{false};
    UsbResult result;
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        // 0xFFFFFFFF is a wait without a time limit, so a cancel that does not work leaves the
        // read blocked and cannot pass as a time-out.
        result = device->Read(kBulkIn, packet, 0xFFFFFFFF);
        done = true;
    });
    // Cancel until the read has been seen by the bench and ended (a cancel that comes
    // before the read reaches the bench has nothing to end).
    ASSERT_TRUE(Eventually([&] {
        device->CancelEndpoint(kBulkIn);
        return done.load();
    }));
    // `result` is a plain object written by the reader; the join makes it valid to read here.
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::kCancelled);
    // Several cancels may have been sent after the one that ended the read. None of them may end
    // this later exchange.
    ASSERT_TRUE(WriteLine(*device, "\n").Ok());
    EXPECT_EQ(ReadLine(*device), "<ok/>\n");
}

TEST_F(UsbOverBenchTest, InterruptStreamCarriesUnsolicitedLinesAndStops) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    // The callback runs on another thread than the test body, so both sides take this lock around
    // `text` and `largest`.
    std::mutex lock;
    std::string text;
    size_t largest = 0;
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult& r, std::span<const uint8_t> data) {
                                           std::lock_guard<std::mutex> guard(lock);
                                           if (!r.Ok()) return;
                                           text.append(data.begin(), data.end());
                                           largest = std::max(largest, data.size());
                                       })
                    .Ok());
    // 12 + 100 + 3 characters and the newline make 116 bytes, which cannot fit one 64-byte piece,
    // so the callback has to deliver the line in at least two.
    const std::string line = "<trace msg=\"" + std::string(100, 'x') + "\"/>";
    ASSERT_TRUE(bench_.SendUnsolicited(line));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return text.find('\n') != std::string::npos;
    }));
    // The lock is taken only after the stop. A callback still running needs that lock, so a stop
    // that waits for it while holding the lock would hang.
    device->StopInputStream(kInterruptIn);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(text, line + "\n");
    EXPECT_LE(largest, 64u);
}

TEST_F(UsbOverBenchTest, UnplugEndsABlockedReadAndTheStreamAndReachesTheWatch) {
    std::mutex lock;
    std::vector<std::pair<UsbHotplugEvent, std::string>> events;
    auto watch = backend_->WatchHotplug(kBridges, [&](UsbHotplugEvent event, const UsbDeviceInfo& info) {
        std::lock_guard<std::mutex> guard(lock);
        // A removal has to name the device although it is already gone; a missing serial number
        // shows up as "?" in the comparison below.
        events.emplace_back(event, info.serialNumber.value_or("?"));
    });
    ASSERT_NE(watch, nullptr);
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<int> streamEnd{-1};
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult& r, std::span<const uint8_t>) {
                                           if (!r.Ok()) streamEnd = static_cast<int>(r.status);
                                       })
                    .Ok());
    UsbResult result;
    std::atomic<bool> started{false};
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        started = true;
        result = device->Read(kBulkIn, packet, 0xFFFFFFFF);
    });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // `started` is set just before Read is called, so it proves only that the thread runs, not
    // that the bench has the request.
    std::this_thread::sleep_for(20ms);  // let the read reach the bench; either way it must end
    ASSERT_EQ(bench_.Control("usb-unplug 0").rfind("ok", 0), 0u);
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::kDisconnected);
    EXPECT_TRUE(Eventually([&] { return streamEnd == static_cast<int>(UsbStatus::kDisconnected); }));
    // The open device stays dead after the removal: a new transfer is refused as well, not just
    // those that were waiting.
    EXPECT_EQ(WriteLine(*device, "\n").status, UsbStatus::kDisconnected);
    device->Close();

    ASSERT_EQ(bench_.Control("usb-plug 0").rfind("ok", 0), 0u);
    // Two events are expected, not three: the bridge was already plugged in when the watch began,
    // and that is not reported as an arrival.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return events.size() == 2;
    }));
    watch->Stop();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(events[0], std::make_pair(UsbHotplugEvent::kRemoval, std::string("1234")));
        EXPECT_EQ(events[1], std::make_pair(UsbHotplugEvent::kArrival, std::string("1234")));
    }
    // The re-plugged bridge opens at the same path and answers.
    device = OpenBridge();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Info().path, "vhw-usb:1-1");
    ASSERT_TRUE(WriteLine(*device, "\n").Ok());
    EXPECT_EQ(ReadLine(*device), "<ok/>\n");
}

}  // namespace
}  // namespace platform
