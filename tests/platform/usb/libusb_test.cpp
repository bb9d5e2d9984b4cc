// The libusb backend on a machine without a bridge: what can run without hardware.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/usb/device.h"
#include "platform/usb/libusb_status.h"

namespace platform {
namespace libusb_test {

// Neither a vendor nor a product anyone ships.
const std::vector<UsbDeviceId> kNoSuchIds = {{0xFFFE, 0xFFFE}};

// libusb may be unusable in a sandbox; then every call must say so, not crash.
bool Unavailable(const UsbResult& r) {
    return r.status == UsbStatus::kNoLibrary;
}

TEST(UsbLibusb, EnumerationFindsNoMatchingDeviceCleanly) {
    auto backend = MakeLibusbBackend();
    std::vector<UsbDeviceInfo> devices(1);  // cleared by the call
    const UsbResult r = backend->Enumerate(kNoSuchIds, devices);
    if (Unavailable(r)) GTEST_SKIP() << "libusb cannot be initialised here";
    ASSERT_TRUE(r.Ok()) << UsbStatusName(r.status);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(r.length, 0u);

    // Whatever the machine has: every path has the documented form.
    ASSERT_TRUE(backend->Enumerate({}, devices).Ok());
    for (const UsbDeviceInfo& info : devices) EXPECT_EQ(info.path.rfind("usb:", 0), 0u) << info.path;
}

TEST(UsbLibusb, OpeningAPathThatNamesNoDeviceGivesNotFound) {
    auto backend = MakeLibusbBackend();
    for (const char* path : {"usb:250-9.9.9", "usb:", "vhw-usb:1-1", "", "/dev/bus/usb/001/001"}) {
        std::unique_ptr<UsbDevice> device;
        const UsbResult r = backend->Open(path, device);
        if (Unavailable(r)) GTEST_SKIP() << "libusb cannot be initialised here";
        EXPECT_EQ(r.status, UsbStatus::kNotFound) << path << ": " << UsbStatusName(r.status);
        EXPECT_EQ(device, nullptr);
    }
}

TEST(UsbLibusb, HotplugWatchStartsAndStopsWithoutDevices) {
    auto backend = MakeLibusbBackend();
    int calls = 0;
    UsbResult r;
    auto watch = backend->WatchHotplug(
        kNoSuchIds, [&](UsbHotplugEvent, const UsbDeviceInfo&) { ++calls; }, &r);
    if (Unavailable(r) || r.status == UsbStatus::kNotSupported) GTEST_SKIP() << UsbStatusName(r.status);
    ASSERT_NE(watch, nullptr) << UsbStatusName(r.status);
    // A second watch shares the context and its event thread; both end cleanly in any order.
    auto second = backend->WatchHotplug(kNoSuchIds, [](UsbHotplugEvent, const UsbDeviceInfo&) {});
    ASSERT_NE(second, nullptr);
    watch->Stop();
    watch->Stop();  // idempotent
    second.reset();
    watch.reset();
    EXPECT_EQ(calls, 0);
    // The context was released with its last user; a new one is made on demand.
    std::vector<UsbDeviceInfo> devices;
    EXPECT_TRUE(backend->Enumerate(kNoSuchIds, devices).Ok());
}

TEST(UsbLibusb, ContextIsSharedAcrossThreadsAndBackends) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                auto backend = MakeLibusbBackend();
                std::vector<UsbDeviceInfo> devices;
                auto watch = backend->WatchHotplug(kNoSuchIds, [](UsbHotplugEvent, const UsbDeviceInfo&) {});
                const UsbResult r = backend->Enumerate(kNoSuchIds, devices);
                if (!r.Ok() && !Unavailable(r)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(UsbLibusbStatus, LibusbErrorsMapToTheirStatus) {
    const std::pair<int, UsbStatus> table[] = {
        {LIBUSB_SUCCESS, UsbStatus::kOk},
        {LIBUSB_ERROR_NO_DEVICE, UsbStatus::kDisconnected},
        {LIBUSB_ERROR_ACCESS, UsbStatus::kAccessDenied},
        {LIBUSB_ERROR_BUSY, UsbStatus::kBusy},
        {LIBUSB_ERROR_TIMEOUT, UsbStatus::kTimedOut},
        {LIBUSB_ERROR_NOT_FOUND, UsbStatus::kNotFound},
        {LIBUSB_ERROR_INVALID_PARAM, UsbStatus::kInvalidArgument},
        {LIBUSB_ERROR_NOT_SUPPORTED, UsbStatus::kNotSupported},
        {LIBUSB_ERROR_PIPE, UsbStatus::kIoError},
        {LIBUSB_ERROR_IO, UsbStatus::kIoError},
        {LIBUSB_ERROR_OTHER, UsbStatus::kIoError},
    };
    for (const auto& [error, status] : table) EXPECT_EQ(UsbStatusFromLibusb(error), status) << error;
}

TEST(UsbLibusbStatus, TransferEndsMapToResultsWithTheirLength) {
    struct Case {
        int transferStatus;
        UsbStatus status;
    };
    const Case table[] = {
        {LIBUSB_TRANSFER_COMPLETED, UsbStatus::kOk},
        {LIBUSB_TRANSFER_TIMED_OUT, UsbStatus::kTimedOut},
        {LIBUSB_TRANSFER_CANCELLED, UsbStatus::kCancelled},
        {LIBUSB_TRANSFER_NO_DEVICE, UsbStatus::kDisconnected},
        {LIBUSB_TRANSFER_STALL, UsbStatus::kIoError},
        {LIBUSB_TRANSFER_OVERFLOW, UsbStatus::kIoError},
        {LIBUSB_TRANSFER_ERROR, UsbStatus::kIoError},
    };
    for (const Case& c : table) {
        const UsbResult r = UsbResultOfTransfer(c.transferStatus, 17);
        EXPECT_EQ(r.status, c.status) << c.transferStatus;
        EXPECT_EQ(r.length, 17u);  // bytes moved before a time-out or cancel count too
        EXPECT_EQ(r.systemError != 0, c.status != UsbStatus::kOk);
    }
    EXPECT_EQ(UsbResultOfTransfer(LIBUSB_TRANSFER_COMPLETED, -1).length, 0u);
}

}  // namespace
}  // namespace platform
